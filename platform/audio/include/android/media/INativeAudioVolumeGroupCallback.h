// Told by the audio policy when the volume of a volume group changes.
#pragma once

#include <utils/Errors.h>
#include <utils/RefBase.h>

#include <cstdint>

namespace android::media {

struct AudioVolumeGroupChangeEvent {
  int32_t groupId = 0;
  int32_t flags = 0;
};

class INativeAudioVolumeGroupCallback : public virtual RefBase {
 public:
  ~INativeAudioVolumeGroupCallback() override = default;
  virtual status_t onAudioVolumeGroupChanged(const AudioVolumeGroupChangeEvent& event) = 0;
};

}  // namespace android::media
