// android.media.audio.common.AudioMode: the telephony mode of the device.
#pragma once

#include <cstdint>
#include <string>

namespace aidl::android::media::audio::common {

enum class AudioMode : int32_t {
  SYS_RESERVED_INVALID = -2,
  SYS_RESERVED_CURRENT = -1,
  NORMAL = 0,
  RINGTONE = 1,
  IN_CALL = 2,
  IN_COMMUNICATION = 3,
  CALL_SCREEN = 4,
  SYS_RESERVED_CALL_REDIRECT = 5,
  SYS_RESERVED_COMMUNICATION_REDIRECT = 6,
};

inline std::string toString(AudioMode m) {
  switch (m) {
    case AudioMode::SYS_RESERVED_INVALID:
      return "SYS_RESERVED_INVALID";
    case AudioMode::SYS_RESERVED_CURRENT:
      return "SYS_RESERVED_CURRENT";
    case AudioMode::NORMAL:
      return "NORMAL";
    case AudioMode::RINGTONE:
      return "RINGTONE";
    case AudioMode::IN_CALL:
      return "IN_CALL";
    case AudioMode::IN_COMMUNICATION:
      return "IN_COMMUNICATION";
    case AudioMode::CALL_SCREEN:
      return "CALL_SCREEN";
    case AudioMode::SYS_RESERVED_CALL_REDIRECT:
      return "SYS_RESERVED_CALL_REDIRECT";
    case AudioMode::SYS_RESERVED_COMMUNICATION_REDIRECT:
      return "SYS_RESERVED_COMMUNICATION_REDIRECT";
  }
  return std::to_string(static_cast<int32_t>(m));
}

}  // namespace aidl::android::media::audio::common
