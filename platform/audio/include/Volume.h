// The audio policy's volume helpers: which one device of a set carries the
// volume of a stream played on all of them.
#pragma once

#include <media/AudioContainers.h>
#include <system/audio.h>

namespace android {

class Volume {
 public:
  // One device of the set: the speaker first, then a digital link to an
  // amplifier (HDMI eARC, HDMI ARC, SPDIF), headphones, a wired headset, then
  // the lowest type; AUDIO_DEVICE_NONE for an empty set.
  static audio_devices_t getDeviceForVolume(const DeviceTypeSet& deviceTypes);
};

}  // namespace android
