// Sets of device types, as the audio policy passes them.
#pragma once

#include <system/audio.h>

#include <set>

namespace android {

using DeviceTypeSet = std::set<audio_devices_t>;

}  // namespace android
