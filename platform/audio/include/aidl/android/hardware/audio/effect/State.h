// android.hardware.audio.effect.State: where an effect instance is in its
// life cycle.
#pragma once

#include <cstdint>
#include <string>

namespace aidl::android::hardware::audio::effect {

enum class State : int8_t {
  INIT = 0,
  IDLE = 1,
  PROCESSING = 2,
  DRAINING = 3,
};

inline std::string toString(State s) {
  switch (s) {
    case State::INIT:
      return "INIT";
    case State::IDLE:
      return "IDLE";
    case State::PROCESSING:
      return "PROCESSING";
    case State::DRAINING:
      return "DRAINING";
  }
  return std::to_string(static_cast<int>(s));
}

}  // namespace aidl::android::hardware::audio::effect
