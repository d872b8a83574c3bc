// android.media.audio.common.AudioDeviceType: the kind of an audio device
// (the subset this tree names).
#pragma once

#include <cstdint>
#include <string>

namespace aidl::android::media::audio::common {

enum class AudioDeviceType : int32_t {
  NONE = 0,
  IN_DEFAULT = 1,
  IN_DEVICE = 6,
  IN_MICROPHONE = 8,
  IN_TV_TUNER = 12,
  OUT_DEFAULT = 133,
  OUT_DEVICE = 139,
  OUT_FM = 140,
  OUT_HEADPHONE = 141,
  OUT_HEADSET = 142,
  OUT_SPEAKER = 147,
};

inline std::string toString(AudioDeviceType t) {
  switch (t) {
    case AudioDeviceType::NONE:
      return "NONE";
    case AudioDeviceType::IN_DEFAULT:
      return "IN_DEFAULT";
    case AudioDeviceType::IN_DEVICE:
      return "IN_DEVICE";
    case AudioDeviceType::IN_MICROPHONE:
      return "IN_MICROPHONE";
    case AudioDeviceType::IN_TV_TUNER:
      return "IN_TV_TUNER";
    case AudioDeviceType::OUT_DEFAULT:
      return "OUT_DEFAULT";
    case AudioDeviceType::OUT_DEVICE:
      return "OUT_DEVICE";
    case AudioDeviceType::OUT_FM:
      return "OUT_FM";
    case AudioDeviceType::OUT_HEADPHONE:
      return "OUT_HEADPHONE";
    case AudioDeviceType::OUT_HEADSET:
      return "OUT_HEADSET";
    case AudioDeviceType::OUT_SPEAKER:
      return "OUT_SPEAKER";
  }
  return std::to_string(static_cast<int32_t>(t));
}

}  // namespace aidl::android::media::audio::common
