// A device as a type and an address (empty for built-in devices).
#pragma once

#include <system/audio.h>

#include <string>
#include <vector>

namespace android {

struct AudioDeviceTypeAddr {
  AudioDeviceTypeAddr() = default;
  AudioDeviceTypeAddr(audio_devices_t type, const std::string& address) : mType(type), mAddress(address) {}

  audio_devices_t mType = AUDIO_DEVICE_NONE;
  std::string mAddress;
};

using AudioDeviceTypeAddrVector = std::vector<AudioDeviceTypeAddr>;

}  // namespace android
