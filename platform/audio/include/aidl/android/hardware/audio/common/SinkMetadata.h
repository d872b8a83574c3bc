// android.hardware.audio.common.SinkMetadata: what the capture tracks of a
// stream are, reduced to the fields this tree models (source and gain).
#pragma once

#include <aidl/android/media/audio/common/AudioSource.h>
#include <torvane/audio/aidl_support.h>

#include <string>
#include <vector>

namespace aidl::android::hardware::audio::common {

// Plain value types that describe capture tracks, with memberwise comparison and a text form.
// SinkMetadata holds a list of RecordTrackMetadata, and its comparison and text build on those of
// the entries.
struct RecordTrackMetadata {
  ::aidl::android::media::audio::common::AudioSource source =
      ::aidl::android::media::audio::common::AudioSource::DEFAULT;
  float gain = 0;

  // Gains are compared as floats, without tolerance, so a NaN gain makes a track unequal even to
  // itself.
  bool operator==(const RecordTrackMetadata&) const = default;
  std::string toString() const {
    using torvane::generated::ToString;
    return torvane::generated::StructToString("RecordTrackMetadata",
                                              {{"source", ToString(source)}, {"gain", ToString(gain)}});
  }
};

struct SinkMetadata {
  std::vector<RecordTrackMetadata> tracks;

  // Track order counts: the same tracks in another order compare unequal.
  bool operator==(const SinkMetadata&) const = default;
  std::string toString() const {
    return torvane::generated::StructToString("SinkMetadata",
                                              {{"tracks", torvane::generated::ToString(tracks)}});
  }
};

}  // namespace aidl::android::hardware::audio::common
