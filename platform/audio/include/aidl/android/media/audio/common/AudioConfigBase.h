// android.media.audio.common.AudioConfigBase: sample rate, channel layout
// and format of a stream.
#pragma once

#include <aidl/android/media/audio/common/AudioChannelLayout.h>
#include <aidl/android/media/audio/common/AudioFormatDescription.h>
#include <torvane/audio/aidl_support.h>

#include <cstdint>
#include <string>

namespace aidl::android::media::audio::common {

struct AudioConfigBase {
  int32_t sampleRate = 0;
  AudioChannelLayout channelMask;
  AudioFormatDescription format;

  bool operator==(const AudioConfigBase&) const = default;
  std::string toString() const {
    using torvane::generated::ToString;
    return torvane::generated::StructToString("AudioConfigBase", {{"sampleRate", ToString(sampleRate)},
                                                                  {"channelMask", channelMask.toString()},
                                                                  {"format", format.toString()}});
  }
};

}  // namespace aidl::android::media::audio::common
