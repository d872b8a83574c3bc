// Shared vocabulary of the effect framework: internal result codes and the
// names of the HAL types it works with.
#pragma once

#include <aidl/android/hardware/audio/effect/BnEffect.h>
#include <aidl/android/hardware/audio/effect/IEffect.h>

#include <string>

namespace torvane::effect {

using ::aidl::android::hardware::audio::effect::BnEffect;
using ::aidl::android::hardware::audio::effect::CommandId;
using ::aidl::android::hardware::audio::effect::Descriptor;
using ::aidl::android::hardware::audio::effect::IEffect;
using ::aidl::android::hardware::audio::effect::Parameter;
using ::aidl::android::hardware::audio::effect::State;

// Result of a framework step (binder methods turn them into statuses).
enum class RetCode {
  SUCCESS = 0,
  ERROR_ILLEGAL_PARAMETER = 1,
  ERROR_THREAD = 2,
  ERROR_NULL_POINTER = 3,
  ERROR_ALIGNMENT = 4,
  ERROR_BLOCK_SIZE = 5,
  ERROR_EFFECT_LIB = 6,
  ERROR_EVENT_FLAG = 7,
};

std::string toString(RetCode code);

}  // namespace torvane::effect
