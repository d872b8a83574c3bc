// android.hardware.audio.common.SourceMetadata: what the playback tracks of
// a stream are, reduced to the fields this tree models (gain).
#pragma once

#include <torvane/audio/aidl_support.h>

#include <string>
#include <vector>

namespace aidl::android::hardware::audio::common {

struct PlaybackTrackMetadata {
  float gain = 0;

  bool operator==(const PlaybackTrackMetadata&) const = default;
  std::string toString() const {
    return torvane::generated::StructToString("PlaybackTrackMetadata",
                                              {{"gain", torvane::generated::ToString(gain)}});
  }
};

struct SourceMetadata {
  std::vector<PlaybackTrackMetadata> tracks;

  bool operator==(const SourceMetadata&) const = default;
  std::string toString() const {
    return torvane::generated::StructToString("SourceMetadata",
                                              {{"tracks", torvane::generated::ToString(tracks)}});
  }
};

}  // namespace aidl::android::hardware::audio::common
