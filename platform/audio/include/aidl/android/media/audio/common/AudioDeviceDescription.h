// android.media.audio.common.AudioDeviceDescription: a device kind and the
// connection it is reached through ("" for built-in devices).
#pragma once

#include <aidl/android/media/audio/common/AudioDeviceType.h>
#include <torvane/audio/aidl_support.h>

#include <string>

namespace aidl::android::media::audio::common {

struct AudioDeviceDescription {
  AudioDeviceType type = AudioDeviceType::NONE;
  std::string connection;

  static inline const std::string CONNECTION_ANALOG = "analog";
  static inline const std::string CONNECTION_BT_A2DP = "bt-a2dp";
  static inline const std::string CONNECTION_HDMI = "hdmi";
  static inline const std::string CONNECTION_HDMI_ARC = "hdmi-arc";
  static inline const std::string CONNECTION_HDMI_EARC = "hdmi-earc";
  static inline const std::string CONNECTION_SPDIF = "spdif";
  static inline const std::string CONNECTION_USB = "usb";

  bool operator==(const AudioDeviceDescription&) const = default;
  std::string toString() const {
    return torvane::generated::StructToString(
        "AudioDeviceDescription", {{"type", torvane::generated::ToString(type)}, {"connection", connection}});
  }
};

}  // namespace aidl::android::media::audio::common
