// android::GraphicBufferAllocator: allocates and frees graphics buffers.
//
// Here a buffer is a memfd of stride x height pixels (bytes per pixel from
// the format, 4 when unknown) in a native handle of one descriptor and the
// integers the buffer extension library reads (width, height, stride,
// format, usage).
#pragma once

#include <cutils/native_handle.h>
#include <ui/PixelFormat.h>
#include <utils/Errors.h>

#include <cstdint>
#include <string>

namespace android {

class GraphicBufferAllocator {
 public:
  static GraphicBufferAllocator& get();

  // A new buffer in *handle (the caller frees it with free) and its stride
  // in pixels; NO_MEMORY or BAD_VALUE on failure, *handle untouched.
  status_t allocate(uint32_t width, uint32_t height, PixelFormat format, uint32_t layerCount, uint64_t usage,
                    buffer_handle_t* handle, uint32_t* stride, std::string requestorName);
  // Closes the buffer's descriptors and deletes the handle.
  status_t free(buffer_handle_t handle);

 private:
  GraphicBufferAllocator() = default;
};

}  // namespace android
