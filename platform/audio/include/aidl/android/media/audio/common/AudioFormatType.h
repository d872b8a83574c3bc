// android.media.audio.common.AudioFormatType: PCM, or an encoded stream.
#pragma once

#include <cstdint>
#include <string>

namespace aidl::android::media::audio::common {

enum class AudioFormatType : int8_t {
  DEFAULT = 0,  // unspecified; with an encoding: a non-PCM format
  NON_PCM = DEFAULT,
  PCM = 1,
  SYS_RESERVED_INVALID = -1,
};

inline std::string toString(AudioFormatType t) {
  switch (t) {
    case AudioFormatType::DEFAULT:
      return "DEFAULT";
    case AudioFormatType::PCM:
      return "PCM";
    case AudioFormatType::SYS_RESERVED_INVALID:
      return "SYS_RESERVED_INVALID";
  }
  return std::to_string(static_cast<int>(t));
}

}  // namespace aidl::android::media::audio::common
