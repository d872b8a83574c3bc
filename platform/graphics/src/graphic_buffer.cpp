// Graphics buffers over memfd: the allocator makes one memfd per buffer,
// the mapper duplicates its descriptor on import and maps it on lock.
#include <fcntl.h>
#include <log/log.h>
#include <sys/mman.h>
#include <torvane/graphics_testing.h>
#include <ui/GraphicBufferAllocator.h>
#include <ui/GraphicBufferMapper.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>

#undef LOG_TAG
#define LOG_TAG "gralloc"

namespace torvane::graphics {
namespace {

// What a lock must remember so that unlock or freeBuffer can undo it: munmap needs the same
// address and length that mmap was given.
struct Mapping {
  void* address;
  size_t length;
};

// Process-wide state behind the allocator, the mapper and the test seam; mu guards the other three
// fields.
struct State {
  std::mutex mu;
  // A recorded handle pointer stays here after its buffer is freed, so it is good for comparing
  // but must not be followed then.
  std::vector<RecordedCall> calls;
  std::map<Call, bool> failing;
  // Live CPU mappings, keyed by handle address and not by buffer. A buffer and an import of it are
  // therefore locked independently, each with its own mapping.
  std::map<const native_handle_t*, Mapping> locked;
};

State& S() {
  static State* state = new State;  // never destroyed: buffers may outlive statics
  return *state;
}

RecordedCall NewCall(Call kind) {
  RecordedCall call;
  call.call = kind;
  return call;
}

// Records the call; false when it is set to fail.
bool Record(RecordedCall call) {
  // Takes mu itself, and std::mutex is not recursive, so a caller must not hold it. That is why
  // lock, unlock and freeBuffer record first and lock afterwards.
  std::lock_guard<std::mutex> lock(S().mu);
  bool fail = S().failing[call.call];
  // The call is stored whether or not it is set to fail, so tests see refused calls too.
  S().calls.push_back(std::move(call));
  return !fail;
}

int BytesPerPixel(int32_t format) {
  switch (format) {
    case android::PIXEL_FORMAT_RGB_888:
      return 3;
    case android::PIXEL_FORMAT_RGB_565:
      return 2;
    default:
      return 4;
  }
}

// Skips the single descriptor in data[0]. Valid only for a handle that IsGraphicsBuffer accepts;
// the callers check that first.
const int* Ints(const native_handle_t* h) { return h->data + 1; }

size_t BufferBytes(const native_handle_t* h) {
  const int* v = Ints(h);
  // Must give the size that allocate gave the memfd, since lock maps this many bytes. An 8x4
  // RGBA_8888 buffer with stride 8 has 8 * 4 * 4 = 128. The casts come before the product so that
  // it is not computed in int.
  return static_cast<size_t>(v[kStride]) * static_cast<size_t>(v[kHeight]) *
         static_cast<size_t>(BytesPerPixel(v[kFormat]));
}

void CloseAndDelete(buffer_handle_t handle) {
  native_handle_t* h = const_cast<native_handle_t*>(handle);
  // Closing comes first because it reads the descriptors out of the memory that the delete
  // releases; the delete alone would leave them open.
  native_handle_close(h);
  native_handle_delete(h);
}

}  // namespace

std::vector<RecordedCall> RecordedCalls() {
  std::lock_guard<std::mutex> lock(S().mu);
  return S().calls;
}

void ResetGraphics() {
  std::lock_guard<std::mutex> lock(S().mu);
  // The locked map is left alone: a buffer mapped before the reset can still be unlocked or freed
  // afterwards.
  S().calls.clear();
  S().failing.clear();
}

void SetFailing(Call call, bool failing) {
  std::lock_guard<std::mutex> lock(S().mu);
  S().failing[call] = failing;
}

}  // namespace torvane::graphics

namespace android {

using torvane::graphics::Call;
using torvane::graphics::RecordedCall;
namespace g = torvane::graphics;

GraphicBufferAllocator& GraphicBufferAllocator::get() {
  static GraphicBufferAllocator* allocator = new GraphicBufferAllocator;
  return *allocator;
}

status_t GraphicBufferAllocator::allocate(uint32_t width, uint32_t height, PixelFormat format,
                                          uint32_t layerCount, uint64_t usage, buffer_handle_t* handle,
                                          uint32_t* stride, std::string requestorName) {
  RecordedCall call = g::NewCall(Call::kAllocate);
  call.width = width;
  call.height = height;
  call.format = format;
  call.usage = usage;
  call.requestor = requestorName;
  // The limits also bound the size computed below: 16384 * 16384 * 4 is 2^30 bytes, which fits
  // size_t and off_t even at 32 bits. A refused request is recorded without a handle.
  if (handle == nullptr || width == 0 || height == 0 || width > 16384 || height > 16384 || layerCount != 1) {
    g::Record(std::move(call));
    return BAD_VALUE;
  }
  native_handle_t* h = nullptr;
  int fd = -1;
  size_t bytes = static_cast<size_t>(width) * height * static_cast<size_t>(g::BytesPerPixel(format));
  auto fail = [&](const char* what) {
    // The message is logged before close, which could overwrite errno.
    ALOGE("allocate %ux%u: %s: %s", width, height, what, strerror(errno));
    if (fd >= 0) close(fd);
    if (h != nullptr) native_handle_delete(h);
    return NO_MEMORY;
  };
  if ((fd = memfd_create("gralloc-buffer", MFD_CLOEXEC)) < 0) return fail("memfd_create");
  // ftruncate extends the empty memfd with zeros, so a new buffer starts out all zero.
  if (ftruncate(fd, static_cast<off_t>(bytes)) != 0) return fail("ftruncate");
  if ((h = native_handle_create(1, g::kBufferInts)) == nullptr) return fail("native_handle_create");
  h->data[0] = fd;
  int* v = h->data + 1;
  v[g::kMagic] = g::kBufferMagic;
  v[g::kWidth] = static_cast<int>(width);
  v[g::kHeight] = static_cast<int>(height);
  // Rows carry no padding, so the stride equals the width. BufferBytes depends on this to arrive
  // at the size used here.
  v[g::kStride] = static_cast<int>(width);
  v[g::kFormat] = format;
  // The 64-bit usage is split over two ints: 0x100000033 is kept as 0x33 in the low word and 1 in
  // the high word.
  v[g::kUsageLow] = static_cast<int>(usage & 0xffffffffu);
  v[g::kUsageHigh] = static_cast<int>(usage >> 32);
  call.handle = h;
  // Recorded only now so that the record can hold the new handle. A failure set by a test thus
  // comes after the buffer exists, which has to be released again before returning; *handle has
  // not been written yet.
  if (!g::Record(std::move(call))) {
    g::CloseAndDelete(h);
    return BAD_VALUE;
  }
  *handle = h;
  if (stride != nullptr) *stride = width;
  return OK;
}

status_t GraphicBufferAllocator::free(buffer_handle_t handle) {
  RecordedCall call = g::NewCall(Call::kFree);
  call.handle = handle;
  // Record stands first in the condition so that calls with a bad handle are recorded as well. On
  // refusal nothing is closed and the handle stays with the caller.
  if (!g::Record(std::move(call)) || !g::IsGraphicsBuffer(handle)) return BAD_VALUE;
  g::CloseAndDelete(handle);
  return OK;
}

GraphicBufferMapper& GraphicBufferMapper::get() {
  static GraphicBufferMapper* mapper = new GraphicBufferMapper;
  return *mapper;
}

status_t GraphicBufferMapper::importBuffer(buffer_handle_t rawHandle, uint32_t width, uint32_t height,
                                           uint32_t layerCount, PixelFormat format, uint64_t usage,
                                           uint32_t stride, buffer_handle_t* outHandle) {
  RecordedCall call = g::NewCall(Call::kImport);
  call.handle = rawHandle;
  call.width = width;
  call.height = height;
  call.format = format;
  call.usage = usage;
  if (!g::Record(std::move(call)) || !g::IsGraphicsBuffer(rawHandle) || outHandle == nullptr ||
      layerCount != 1) {
    return BAD_VALUE;
  }
  const int* v = g::Ints(rawHandle);
  // Width, height, stride and format must all equal what the handle says; usage is recorded but
  // takes no part in the match.
  if (static_cast<uint32_t>(v[g::kWidth]) != width || static_cast<uint32_t>(v[g::kHeight]) != height ||
      static_cast<uint32_t>(v[g::kStride]) != stride || v[g::kFormat] != format) {
    return BAD_VALUE;
  }
  native_handle_t* h = native_handle_create(1, g::kBufferInts);
  if (h == nullptr) return NO_MEMORY;
  // The duplicate refers to the same memfd, so both handles reach the same pixels while each
  // closes its own descriptor. Either one can be freed first.
  h->data[0] = fcntl(rawHandle->data[0], F_DUPFD_CLOEXEC, 0);
  if (h->data[0] < 0) {
    native_handle_delete(h);
    return NO_MEMORY;
  }
  // Copies the magic number along with the description, which makes the new handle pass
  // IsGraphicsBuffer.
  std::copy(v, v + g::kBufferInts, h->data + 1);
  *outHandle = h;
  return OK;
}

status_t GraphicBufferMapper::freeBuffer(buffer_handle_t handle) {
  RecordedCall call = g::NewCall(Call::kFreeBuffer);
  call.handle = handle;
  if (!g::Record(std::move(call)) || !g::IsGraphicsBuffer(handle)) return BAD_VALUE;
  {
    std::lock_guard<std::mutex> lock(g::S().mu);
    auto it = g::S().locked.find(handle);
    if (it != g::S().locked.end()) {
      // Unmapping and erasing come before the handle is deleted. A stale entry would make a later
      // handle at the same address look locked.
      munmap(it->second.address, it->second.length);
      g::S().locked.erase(it);
    }
  }
  g::CloseAndDelete(handle);
  return OK;
}

status_t GraphicBufferMapper::lock(buffer_handle_t handle, uint32_t usage, const Rect& bounds, void** vaddr) {
  RecordedCall call = g::NewCall(Call::kLock);
  call.handle = handle;
  call.usage = usage;
  call.bounds = bounds;
  if (!g::Record(std::move(call)) || !g::IsGraphicsBuffer(handle) || vaddr == nullptr) return BAD_VALUE;
  const int* v = g::Ints(handle);
  // Right and bottom are exclusive, so they may equal the width and height: on an 8x4 buffer (0,
  // 0, 8, 4) passes and (0, 0, 9, 4) does not. An empty rectangle inside the buffer is accepted.
  if (bounds.left < 0 || bounds.top < 0 || bounds.right > v[g::kWidth] || bounds.bottom > v[g::kHeight] ||
      bounds.left > bounds.right || bounds.top > bounds.bottom) {
    return BAD_VALUE;
  }
  std::lock_guard<std::mutex> lock(g::S().mu);
  // The check and the insertion below happen under one hold of mu, so two threads cannot both map
  // the same handle.
  if (g::S().locked.count(handle) != 0) return BAD_VALUE;
  size_t length = g::BufferBytes(handle);
  // The whole buffer is mapped whatever the bounds, and the address is that of pixel (0, 0), not
  // of the bounds' corner. MAP_SHARED makes writes visible through every other handle of the
  // buffer.
  void* address = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED, handle->data[0], 0);
  if (address == MAP_FAILED) return NO_MEMORY;
  g::S().locked[handle] = {address, length};
  *vaddr = address;
  return OK;
}

status_t GraphicBufferMapper::unlock(buffer_handle_t handle) {
  RecordedCall call = g::NewCall(Call::kUnlock);
  call.handle = handle;
  if (!g::Record(std::move(call))) return BAD_VALUE;
  std::lock_guard<std::mutex> lock(g::S().mu);
  auto it = g::S().locked.find(handle);
  // The lookup compares only the pointer, so a null, foreign or unlocked handle is refused without
  // being read.
  if (it == g::S().locked.end()) return BAD_VALUE;
  munmap(it->second.address, it->second.length);
  g::S().locked.erase(it);
  return OK;
}

}  // namespace android
