// A device as a type and an address (empty for built-in devices).
#pragma once

#include <system/audio.h>

#include <string>

namespace android {

struct AudioDeviceTypeAddr {
  AudioDeviceTypeAddr() = default;
  AudioDeviceTypeAddr(audio_devices_t type, const std::string& address) : mType(type), mAddress(address) {}

  audio_devices_t mType = AUDIO_DEVICE_NONE;
  std::string mAddress;
};

}  // namespace android
