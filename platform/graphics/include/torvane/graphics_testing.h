// Test seam of the graphics-buffer stand-in: every call of the allocator
// and the mapper is recorded with its arguments, and any of them can be
// made to fail.
#pragma once

#include <cutils/native_handle.h>
#include <ui/Rect.h>

#include <cstdint>
#include <string>
#include <vector>

namespace torvane::graphics {

enum class Call { kAllocate, kFree, kImport, kFreeBuffer, kLock, kUnlock };

struct RecordedCall {
  Call call;
  const native_handle_t* handle = nullptr;  // the handle passed (or made, for kAllocate)
  uint32_t width = 0;
  uint32_t height = 0;
  int32_t format = 0;
  uint64_t usage = 0;
  std::string requestor;
  android::Rect bounds;
};

std::vector<RecordedCall> RecordedCalls();
// Forgets the record and every failure set.
void ResetGraphics();
// Calls of this kind fail (returning BAD_VALUE, nothing done) while set.
void SetFailing(Call call, bool failing);

// The buffer's layout in its handle: one descriptor, then these integers.
inline constexpr int kBufferMagic = 0x47425546;  // "GBUF"
enum BufferInt { kMagic, kWidth, kHeight, kStride, kFormat, kUsageLow, kUsageHigh, kBufferInts };

inline bool IsGraphicsBuffer(const native_handle_t* h) {
  return h != nullptr && h->numFds == 1 && h->numInts == kBufferInts && h->data[1 + kMagic] == kBufferMagic;
}

}  // namespace torvane::graphics
