// android.media.audio.common.AudioSource: the use case of a capture stream.
#pragma once

#include <cstdint>
#include <string>

namespace aidl::android::media::audio::common {

enum class AudioSource : int32_t {
  SYS_RESERVED_INVALID = -1,
  DEFAULT = 0,
  MIC = 1,
  VOICE_UPLINK = 2,
  VOICE_DOWNLINK = 3,
  VOICE_CALL = 4,
  CAMCORDER = 5,
  VOICE_RECOGNITION = 6,
  VOICE_COMMUNICATION = 7,
  REMOTE_SUBMIX = 8,
  UNPROCESSED = 9,
  VOICE_PERFORMANCE = 10,
  ECHO_REFERENCE = 1997,
  FM_TUNER = 1998,
  HOTWORD = 1999,
  ULTRASOUND = 2000,
};

inline std::string toString(AudioSource s) {
  switch (s) {
    case AudioSource::SYS_RESERVED_INVALID:
      return "SYS_RESERVED_INVALID";
    case AudioSource::DEFAULT:
      return "DEFAULT";
    case AudioSource::MIC:
      return "MIC";
    case AudioSource::VOICE_UPLINK:
      return "VOICE_UPLINK";
    case AudioSource::VOICE_DOWNLINK:
      return "VOICE_DOWNLINK";
    case AudioSource::VOICE_CALL:
      return "VOICE_CALL";
    case AudioSource::CAMCORDER:
      return "CAMCORDER";
    case AudioSource::VOICE_RECOGNITION:
      return "VOICE_RECOGNITION";
    case AudioSource::VOICE_COMMUNICATION:
      return "VOICE_COMMUNICATION";
    case AudioSource::REMOTE_SUBMIX:
      return "REMOTE_SUBMIX";
    case AudioSource::UNPROCESSED:
      return "UNPROCESSED";
    case AudioSource::VOICE_PERFORMANCE:
      return "VOICE_PERFORMANCE";
    case AudioSource::ECHO_REFERENCE:
      return "ECHO_REFERENCE";
    case AudioSource::FM_TUNER:
      return "FM_TUNER";
    case AudioSource::HOTWORD:
      return "HOTWORD";
    case AudioSource::ULTRASOUND:
      return "ULTRASOUND";
  }
  return std::to_string(static_cast<int32_t>(s));
}

}  // namespace aidl::android::media::audio::common
