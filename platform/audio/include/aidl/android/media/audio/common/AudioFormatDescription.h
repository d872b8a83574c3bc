// android.media.audio.common.AudioFormatDescription: a format as its type,
// PCM sample type and encoding name.
#pragma once

#include <aidl/android/media/audio/common/AudioFormatType.h>
#include <aidl/android/media/audio/common/PcmType.h>
#include <torvane/audio/aidl_support.h>

#include <string>

namespace aidl::android::media::audio::common {

struct AudioFormatDescription {
  AudioFormatType type = AudioFormatType::DEFAULT;
  PcmType pcm = PcmType::DEFAULT;
  std::string encoding;

  bool operator==(const AudioFormatDescription&) const = default;
  std::string toString() const {
    using torvane::generated::ToString;
    return torvane::generated::StructToString(
        "AudioFormatDescription", {{"type", ToString(type)}, {"pcm", ToString(pcm)}, {"encoding", encoding}});
  }
};

}  // namespace aidl::android::media::audio::common
