// The work records of the parameter bridge and the legacy converter:
// header, 16 parameter bytes, then 1024 value bytes; a get prepares 512
// value bytes of its 1024. Allocated with malloc, freed on every path.
#pragma once

#include <aidl/android/hardware/audio/effect/Parameter.h>
#include <system/audio_effect.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace torvane::effect {

inline constexpr size_t kSetBufferSize = 1052;
inline constexpr size_t kGetBufferSize = 1036;
inline constexpr uint32_t kParamRoom = 16;
inline constexpr uint32_t kSetValueRoom = 1024;
inline constexpr uint32_t kGetValueRoom = 512;

struct FreeDeleter {
  void operator()(void* p) const { std::free(p); }
};
template <typename T>
using Malloced = std::unique_ptr<T, FreeDeleter>;

// Zeroes the buffer and prepares psize 16 and vsize valueRoom.
inline effect_param_t* Prepare(void* buffer, size_t size, uint32_t valueRoom) {
  std::memset(buffer, 0, size);
  auto* param = static_cast<effect_param_t*>(buffer);
  param->psize = kParamRoom;
  param->vsize = valueRoom;
  return param;
}

// A work record of `size` bytes prepared with `valueRoom`, holding the
// record `param` carries. Null with *status -12 (noMemory logged under
// logTag) or -22 (refused logged).
Malloced<void> ConvertToWorkRecord(const ::aidl::android::hardware::audio::effect::Parameter& param,
                                   size_t size, uint32_t valueRoom, const char* logTag, const char* noMemory,
                                   const char* refused, int* status);

}  // namespace torvane::effect
