// android.hardware.audio.effect.CommandId: the commands IEffect::command
// takes; 256 and up are left to vendors.
#pragma once

#include <cstdint>
#include <string>

namespace aidl::android::hardware::audio::effect {

// Numbers the effect commands in two blocks with a gap between them, and turns a number into text.
enum class CommandId : int32_t {
  START = 0,
  STOP = 1,
  RESET = 2,
  VENDOR_COMMAND_0 = 256,
  VENDOR_COMMAND_1 = 257,
  VENDOR_COMMAND_2 = 258,
  VENDOR_COMMAND_3 = 259,
  VENDOR_COMMAND_4 = 260,
  VENDOR_COMMAND_5 = 261,
  VENDOR_COMMAND_6 = 262,
  VENDOR_COMMAND_7 = 263,
  VENDOR_COMMAND_8 = 264,
  VENDOR_COMMAND_9 = 265,
};

inline std::string toString(CommandId id) {
  switch (id) {
    case CommandId::START:
      return "START";
    case CommandId::STOP:
      return "STOP";
    case CommandId::RESET:
      return "RESET";
    default:
      break;
  }
  int32_t v = static_cast<int32_t>(id);
  // The suffix is the offset from 256: 258 gives VENDOR_COMMAND_2 and 265 gives VENDOR_COMMAND_9.
  // A value without an enumerator, such as 3 or 266, comes out as its plain decimal number.
  if (v >= 256 && v <= 265) return "VENDOR_COMMAND_" + std::to_string(v - 256);
  return std::to_string(v);
}

}  // namespace aidl::android::hardware::audio::effect
