// android.media.audio.common.AudioPort as the audio client library passes it
// to the audio policy: a port's id, name, direction and, for a device port,
// the device (kind, connection, address). The device description is the
// one of the effect HAL types.
#pragma once

#include <aidl/android/media/audio/common/AudioDeviceDescription.h>

#include <cstdint>
#include <string>

namespace android::media::audio::common {

using ::aidl::android::media::audio::common::AudioDeviceDescription;
using ::aidl::android::media::audio::common::AudioDeviceType;

struct AudioDevice {
  AudioDeviceDescription type;
  std::string address;
};

struct AudioPortDeviceExt {
  AudioDevice device;
};

struct AudioPortMixExt {
  int32_t handle = 0;
};

struct AudioPortExt {
  enum class Tag { unspecified, device, mix, session };
  Tag tag = Tag::unspecified;
  AudioPortDeviceExt device;
  AudioPortMixExt mix;
  int32_t session = 0;
};

struct AudioPort {
  int32_t id = 0;
  std::string name;
  bool isInput = false;  // the port's direction as the conversion was told
  AudioPortExt ext;
};

}  // namespace android::media::audio::common
