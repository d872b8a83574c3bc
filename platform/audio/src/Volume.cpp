/*
 * Picks the one device that stands for a whole set when volume is looked up, by walking a fixed
 * priority list.
 */
#include <Volume.h>

namespace android {

audio_devices_t Volume::getDeviceForVolume(const DeviceTypeSet& deviceTypes) {
  if (deviceTypes.empty()) return AUDIO_DEVICE_NONE;
  static constexpr audio_devices_t kPriority[] = {
      AUDIO_DEVICE_OUT_SPEAKER, AUDIO_DEVICE_OUT_HDMI_EARC,       AUDIO_DEVICE_OUT_HDMI_ARC,
      AUDIO_DEVICE_OUT_SPDIF,   AUDIO_DEVICE_OUT_WIRED_HEADPHONE, AUDIO_DEVICE_OUT_WIRED_HEADSET,
  };
  // The list order decides, not the set's: speaker plus wired headset gives the speaker. A set
  // with no listed device falls back to its first element, which exists because the empty set has
  // already returned.
  for (audio_devices_t device : kPriority) {
    if (deviceTypes.count(device) != 0) return device;
  }
  return *deviceTypes.begin();
}

}  // namespace android
