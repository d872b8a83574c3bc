// What stands behind one AudioEffect in the audio server model: an engine
// per effect. LibraryEffectEngine runs a real effect library; the engines
// are made from the effect registry (effect_registry.h).
#pragma once

#include <aidl/android/hardware/audio/effect/Descriptor.h>
#include <system/audio_effect.h>
#include <utils/Errors.h>

#include <cstddef>

namespace torvane::audio {

class EffectEngine {
 public:
  virtual ~EffectEngine() = default;
  virtual const ::aidl::android::hardware::audio::effect::Descriptor& descriptor() const = 0;
  virtual android::status_t setEnabled(bool enabled) = 0;
  virtual bool enabled() const = 0;
  // A whole record of `size` bytes.
  virtual android::status_t setParameter(const effect_param_t* record, size_t size) = 0;
  // Fills the record's status, value size and value; its psize and vsize
  // are the room.
  virtual android::status_t getParameter(effect_param_t* record, size_t size) = 0;
  // One buffer of interleaved floats through the effect, when asked.
  virtual android::status_t process(const float* in, float* out, size_t floats) = 0;
};

}  // namespace torvane::audio
