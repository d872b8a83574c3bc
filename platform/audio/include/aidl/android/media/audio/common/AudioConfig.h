// android.media.audio.common.AudioConfig: a stream's base configuration and
// its buffer size in frames. (The offload information of the platform's
// type is not modelled.)
#pragma once

#include <aidl/android/media/audio/common/AudioConfigBase.h>
#include <torvane/audio/aidl_support.h>

#include <cstdint>
#include <string>

namespace aidl::android::media::audio::common {

struct AudioConfig {
  AudioConfigBase base;
  int64_t frameCount = 0;

  bool operator==(const AudioConfig&) const = default;
  std::string toString() const {
    return torvane::generated::StructToString(
        "AudioConfig", {{"base", base.toString()}, {"frameCount", torvane::generated::ToString(frameCount)}});
  }
};

}  // namespace aidl::android::media::audio::common
