// The buffer extension library's getters, reading the integers the
// allocator stand-in keeps in each buffer handle.
#include <qvgralloc_ext.h>
#include <torvane/graphics_testing.h>

namespace {

namespace g = torvane::graphics;

// The which argument is a BufferInt index. With one descriptor, kWidth (1) reads data[2], after
// the descriptor and the magic number.
int Int(const native_handle_t* h, int which) {
  return qv_gralloc_is_valid_graphic_buffer(h) ? h->data[h->numFds + which] : 0;
}

}  // namespace

bool qv_gralloc_is_valid_graphic_buffer(const native_handle_t* h) { return g::IsGraphicsBuffer(h); }

int qv_gralloc_get_width(const native_handle_t* h) { return Int(h, g::kWidth); }
int qv_gralloc_get_height(const native_handle_t* h) { return Int(h, g::kHeight); }
int qv_gralloc_get_stride_in_pixel(const native_handle_t* h) { return Int(h, g::kStride); }
int qv_gralloc_get_format(const native_handle_t* h) { return Int(h, g::kFormat); }

uint64_t qv_gralloc_get_consumer_usage(const native_handle_t* h) {
  // Each half passes through uint32_t before widening. Otherwise a low word with its top bit set
  // would be sign-extended and fill the upper 32 bits with ones.
  return static_cast<uint64_t>(static_cast<uint32_t>(Int(h, g::kUsageLow))) |
         static_cast<uint64_t>(static_cast<uint32_t>(Int(h, g::kUsageHigh))) << 32;
}
