// The composer's property, sysfs and graphics-buffer helpers.
#include <cutils/properties.h>
#include <fcntl.h>
#include <log/log.h>
#include <palvo/ComposerHelpers.h>
#include <qvgralloc_ext.h>
#include <ui/GraphicBufferAllocator.h>
#include <ui/GraphicBufferMapper.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#undef LOG_TAG
// Defined after the includes and the #undef, so it replaces a tag that a header may have set. The
// ALOG macros below expand it where they are used.
#define LOG_TAG "PalvoHwc"

namespace {

// Gralloc usage bits.
constexpr uint64_t kUsageCpuReadWriteOften = 0x33;
constexpr uint64_t kUsageTexture = 0x100;
// Two usage bits in one constant: 0x200 for the render target and 0x800 for the overlay.
constexpr uint64_t kUsageRenderTargetAndOverlay = 0xA00;
constexpr uint64_t kUsageFramebuffer = 0x1000;
constexpr uint64_t kUsageProtected = 0x4000;

// Looks the service object up on first use and keeps the reference. Initialising a function's
// static variable is thread-safe in C++, so callers need no lock.
android::GraphicBufferAllocator& Allocator() {
  static android::GraphicBufferAllocator& allocator = android::GraphicBufferAllocator::get();
  return allocator;
}

android::GraphicBufferMapper& Mapper() {
  static android::GraphicBufferMapper& mapper = android::GraphicBufferMapper::get();
  return mapper;
}

// Duplicates the file descriptors and copies the integers, so the result is independent of the
// source and needs its own CloseAndDelete. It is null when the copy fails.
native_handle* Clone(const native_handle* handle) { return native_handle_clone(handle); }

// The order matters: closing reads the descriptors out of the handle, and deleting frees only the
// memory that holds them.
void CloseAndDelete(native_handle* handle) {
  native_handle_close(handle);
  native_handle_delete(handle);
}

}  // namespace

bool sys_get_bool_prop(const char* key, bool defaultValue) { return property_get_bool(key, defaultValue); }

// Returns the length of the text, 0 when the property is unset. `value` must have room for
// PROPERTY_VALUE_MAX bytes, since no size is passed along.
int sys_get_string_prop(const char* key, char* value) { return property_get(key, value, ""); }

int sys_get_string_prop_default(const char* key, char* value, const char* defaultValue) {
  return property_get(key, value, defaultValue);
}

int sys_set_prop(const char* key, const char* value) { return property_set(key, value); }

// True only when the whole text went out in one write; a short write counts as failure and is not
// continued.
bool sys_set_valid_mode(const char* path, const char* mode) {
  ALOGD("set %s, outputmode:%s\n", path, mode);
  int fd = open(path, O_WRONLY | O_CLOEXEC);
  if (fd < 0) {
    ALOGE("sys_set_valid_mode, open %s fail.", path);
    return false;
  }
  size_t length = strlen(mode);
  ssize_t written = write(fd, mode, length);
  close(fd);
  // The sign is tested first, because -1 cast to size_t would become the largest value.
  if (written >= 0 && static_cast<size_t>(written) == length) {
    ALOGD("valid mode is true!\n");
    return true;
  }
  ALOGE("valid mode is false!\n");
  return false;
}

// Returns 0 on success, not a length, and -1 on failure. With `raw` the bytes stay as read and no
// zero is added, so the caller must supply a zeroed buffer or end the text itself. Otherwise line
// breaks are removed and the text is terminated: the four bytes 'a', zero, 'b', newline become "a
// b".
int sysfs_get_string_ex(const char* path, char* buffer, int size, bool raw) {
  if (buffer == nullptr) {
    ALOGE("buf is NULL");
    return -1;
  }
  if (size < 1) {
    ALOGE("readSysFs, %s: buffer size %d", path, size);
    return -1;
  }
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    ALOGE("readSysFs, open %s fail.", path);
    return -1;
  }
  // One read only; content beyond `size` bytes is left out.
  ssize_t n = read(fd, buffer, static_cast<size_t>(size));
  if (n < 0) {
    ALOGE("read error: %s, %s\n", path, strerror(errno));
    close(fd);
    return -1;
  }
  if (!raw) {
    // In place: the cleaned text never runs ahead of the bytes read.
    ssize_t j = 0;
    for (ssize_t k = 0; k < n; ++k) {
      char c = buffer[k];
      if (c == '\r' || c == '\n') continue;
      if (c == '\0') {
        // A zero as the very last byte is taken as a terminator and dropped. Others separate
        // pieces of text and become spaces, so that they don't cut the string short.
        if (k == n - 1) break;
        c = ' ';
      }
      buffer[j++] = c;
    }
    // When the read filled the buffer and nothing was removed, j equals size. The last character
    // then gives way to the terminator: "abcd" with size 4 becomes "abc".
    if (j >= size) j = size - 1;
    buffer[j] = '\0';
  }
  close(fd);
  return 0;
}

namespace {

// Reads into a zeroed buffer of `size` bytes and copies it to `out` with a
// bounded string copy, so `out` ends in at least one zero byte.
int ReadBounded(const char* path, char* out, int size, bool raw) {
  // Checked here because both the vector's size and out[size - 1] below depend on a positive size.
  if (out == nullptr || size < 1) {
    ALOGE("readSysFs, %s: no room (size %d)", path, size);
    return -1;
  }
  std::vector<char> text(static_cast<size_t>(size), '\0');
  int result = sysfs_get_string_ex(path, text.data(), size, raw);
  // A raw read may have filled all bytes, so the last is sacrificed before the string copy. After
  // a failed open the buffer is still all zero, and `out` becomes the empty text.
  text.back() = '\0';
  strncpy(out, text.data(), static_cast<size_t>(size));
  out[size - 1] = '\0';
  return result;
}

}  // namespace

int sysfs_get_string(const char* path, char* out, int size) { return ReadBounded(path, out, size, false); }

// Keeps line breaks, but the string copy still stops at the first zero byte.
int sysfs_get_string_original(const char* path, char* out, int size) {
  return ReadBounded(path, out, size, true);
}

int sysfs_set_string(const char* path, const char* value) {
  // Opened for reading too, so the node must permit both directions.
  int fd = open(path, O_RDWR | O_CLOEXEC);
  if (fd < 0) {
    ALOGE(" open file [%s] error:%s", path, strerror(errno));
    return -1;
  }
  size_t length = strlen(value);
  ssize_t written = write(fd, value, length);
  // Saved before close, which may overwrite errno.
  int error = errno;
  close(fd);
  if (written < 0 || static_cast<size_t>(written) != length) {
    ALOGE("setSysfsStr %s= %s: %s", path, value, written < 0 ? strerror(error) : "short write");
    return -1;
  }
  ALOGI("setSysfsStr %s= %s\n", path, value);
  return 0;
}

// The default is returned only if the read fails; text without a leading number gives 0. Line
// breaks are gone before parsing, so "12" and "34" on two lines read as 1234.
int sysfs_get_int(const char* path, int defaultValue) {
  char text[64] = {};
  if (sysfs_get_string_ex(path, text, sizeof text, false) != 0) return defaultValue;
  text[sizeof text - 1] = '\0';
  int value = static_cast<int>(strtol(text, nullptr, 10));
  ALOGD("sysfs(%s) read int32_t (%d)", path, value);
  return value;
}

// Builds the usage mask and allocates a one-layer buffer. For example, framebuffer with CPU access
// and kind 1 gives 0x1000 | 0x33 | 0xA00 = 0x1A33. Protected wins over framebuffer, and a kind
// other than 1 or 2 adds no bits. The caller owns the result and gives it back with
// gralloc_free_dma_buf.
native_handle* gralloc_alloc_dma_buf(int width, int height, int format, bool framebuffer, bool noCpuAccess,
                                     int kind, bool isProtected) {
  uint64_t usage = 0;
  if (isProtected) {
    usage |= kUsageProtected;
  } else if (framebuffer) {
    usage |= kUsageFramebuffer;
  }
  if (!noCpuAccess) usage |= kUsageCpuReadWriteOften;
  if (kind == 1) usage |= kUsageRenderTargetAndOverlay;
  if (kind == 2) usage |= kUsageTexture;

  buffer_handle_t handle = nullptr;
  uint32_t stride = 0;
  // The sizes are tested before the casts, as a negative one would turn into a huge unsigned
  // value.
  if (width <= 0 || height <= 0 ||
      Allocator().allocate(static_cast<uint32_t>(width), static_cast<uint32_t>(height), format, 1, usage,
                           &handle, &stride, "PalvoHwc") != android::OK ||
      handle == nullptr) {
    ALOGE("gralloc_alloc_dma_buf alloc (%dx%d-%d) failed.", width, height, format);
    return nullptr;
  }
  return const_cast<native_handle*>(handle);
}

int gralloc_free_dma_buf(native_handle* handle) {
  if (handle != nullptr) Allocator().free(handle);
  return 0;
}

// Gives the caller a second handle to the same buffer, while the source handle stays the caller's
// own. A graphic buffer is imported through the mapper; other handles, or any handle with
// cloneOnly, are cloned. Release the result with gralloc_unref_dma_buf and the same cloneOnly
// value.
native_handle* gralloc_ref_dma_buf(const native_handle* handle, bool cloneOnly) {
  if (handle == nullptr) return nullptr;
  if (cloneOnly || !qv_gralloc_is_valid_graphic_buffer(handle)) return Clone(handle);
  int width = qv_gralloc_get_width(handle);
  int height = qv_gralloc_get_height(handle);
  buffer_handle_t imported = nullptr;
  if (Mapper().importBuffer(handle, static_cast<uint32_t>(width), static_cast<uint32_t>(height), 1,
                            qv_gralloc_get_format(handle), qv_gralloc_get_consumer_usage(handle),
                            static_cast<uint32_t>(qv_gralloc_get_stride_in_pixel(handle)),
                            &imported) != android::OK ||
      imported == nullptr) {
    ALOGE("gralloc_ref_dma_buf import buffer (%dx%d) failed.", width, height);
    // Falls back to a plain clone, so a refused import still yields a usable handle unless cloning
    // fails as well.
    return Clone(handle);
  }
  return const_cast<native_handle*>(imported);
}

int gralloc_unref_dma_buf(native_handle* handle, bool cloneOnly) {
  if (handle == nullptr) return 0;
  // The mapper's freeBuffer disposes of an imported handle completely, so it must not be closed
  // again. If the mapper refuses it, as for the clone made after a failed import, the handle is
  // closed and deleted here.
  if (cloneOnly || !qv_gralloc_is_valid_graphic_buffer(handle) ||
      Mapper().freeBuffer(handle) != android::OK) {
    CloseAndDelete(handle);
  }
  return 0;
}

// Maps the full buffer for CPU reading and writing. Each successful lock needs a
// gralloc_unlock_dma_buf; on failure there is nothing to unlock.
int gralloc_lock_dma_buf(native_handle* handle, void** address) {
  android::Rect bounds(0, 0, qv_gralloc_get_width(handle), qv_gralloc_get_height(handle));
  if (Mapper().lock(handle, kUsageCpuReadWriteOften, bounds, address) != android::OK) {
    ALOGE("lock buffer failed ");
    return -22;
  }
  return 0;
}

int gralloc_unlock_dma_buf(native_handle* handle) { return Mapper().unlock(handle) == android::OK ? 0 : -22; }

// Only logs. A null text is replaced, since passing null for %s is undefined.
void notify_error_monitor(int a, int b, int c, const char* what) {
  ALOGW("There is no libvandrosket.so for %d, %d, %d, %s", a, b, c, what != nullptr ? what : "(null)");
}
