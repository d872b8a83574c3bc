// android::GraphicBufferMapper: imports buffers another process (or
// allocator) made, and maps them for the CPU.
#pragma once

#include <cutils/native_handle.h>
#include <ui/PixelFormat.h>
#include <ui/Rect.h>
#include <utils/Errors.h>

#include <cstdint>

namespace android {

class GraphicBufferMapper {
 public:
  static GraphicBufferMapper& get();

  // A handle of this process for the buffer behind rawHandle (its own
  // descriptors), checked against the given description; BAD_VALUE when
  // rawHandle is not a buffer or does not match.
  status_t importBuffer(buffer_handle_t rawHandle, uint32_t width, uint32_t height, uint32_t layerCount,
                        PixelFormat format, uint64_t usage, uint32_t stride, buffer_handle_t* outHandle);
  // Releases a handle importBuffer returned.
  status_t freeBuffer(buffer_handle_t handle);
  // Maps the buffer and gives the address of its first pixel; BAD_VALUE for
  // bounds outside the buffer or a buffer locked already.
  status_t lock(buffer_handle_t handle, uint32_t usage, const Rect& bounds, void** vaddr);
  status_t unlock(buffer_handle_t handle);

 private:
  GraphicBufferMapper() = default;
};

}  // namespace android
