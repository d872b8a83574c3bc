// Parcelling of the AIDL common types (structured parcelables: an int32
// size, then the fields).
#include <aidl/android/hardware/common/NativeHandle.h>
#include <aidl/android/hardware/common/fmq/GrantorDescriptor.h>
#include <aidlcommonsupport/NativeHandle.h>
#include <fcntl.h>

namespace {

// Moves native handles and grantor records in and out of parcels, and converts handles to and from
// the C native_handle_t. Both parcelables share one frame: the writer returns to fill in the
// length once the fields are out, and the reader uses that length to stop early or to skip a
// longer tail. The conversions either duplicate descriptors or move them, so who must close a
// descriptor afterwards depends on which one was called.
template <typename ReadFields>
binder_status_t ReadStructured(const AParcel* parcel, ReadFields fields) {
  int32_t start = AParcel_getDataPosition(parcel);
  int32_t size = 0;
  binder_status_t st = AParcel_readInt32(parcel, &size);
  if (st != STATUS_OK) return st;
  // The size counts its own four bytes, so anything below 4 is malformed. The subtraction catches
  // overflow before start + size is computed.
  if (size < 4 || start > INT32_MAX - size || start + size > AParcel_getDataSize(parcel))
    return STATUS_BAD_VALUE;
  // With start 8 and size 12, two int32 fields bring the position to 20; done() turns true and an
  // int64 field after them keeps the value it had.
  auto done = [&] { return AParcel_getDataPosition(parcel) - start >= size; };
  if ((st = fields(done)) != STATUS_OK) return st;
  // Landing on start + size skips trailing fields this reader does not know, so the next value is
  // read from the right place.
  return AParcel_setDataPosition(parcel, start + size);
}

template <typename WriteFields>
binder_status_t WriteStructured(AParcel* parcel, WriteFields fields) {
  int32_t start = AParcel_getDataPosition(parcel);
  binder_status_t st = AParcel_writeInt32(parcel, 0);
  if (st == STATUS_OK) st = fields();
  if (st != STATUS_OK) return st;
  int32_t end = AParcel_getDataPosition(parcel);
  AParcel_setDataPosition(parcel, start);
  // The length replaces the 0 written first: start 8 and end 28 give 20. The position must then go
  // back to the end, or the next write would land on the fields.
  AParcel_writeInt32(parcel, end - start);
  return AParcel_setDataPosition(parcel, end);
}

}  // namespace

namespace aidl::android::hardware::common {

const char* NativeHandle::descriptor = "android.hardware.common.NativeHandle";

binder_status_t NativeHandle::readFromParcel(const AParcel* parcel) {
  return ReadStructured(parcel, [&](auto done) {
    binder_status_t st = STATUS_OK;
    if (!done() && (st = ::ndk::AParcel_readData(parcel, &fds)) != STATUS_OK) return st;
    if (!done() && (st = ::ndk::AParcel_readData(parcel, &ints)) != STATUS_OK) return st;
    return st;
  });
}

binder_status_t NativeHandle::writeToParcel(AParcel* parcel) const {
  return WriteStructured(parcel, [&] {
    binder_status_t st = ::ndk::AParcel_writeData(parcel, fds);
    return st != STATUS_OK ? st : ::ndk::AParcel_writeData(parcel, ints);
  });
}

NativeHandle NativeHandle::dup() const {
  NativeHandle copy;
  for (const auto& fd : fds) copy.fds.push_back(fd.dup());
  copy.ints = ints;
  return copy;
}

}  // namespace aidl::android::hardware::common

namespace aidl::android::hardware::common::fmq {

const char* GrantorDescriptor::descriptor = "android.hardware.common.fmq.GrantorDescriptor";

binder_status_t GrantorDescriptor::readFromParcel(const AParcel* parcel) {
  return ReadStructured(parcel, [&](auto done) {
    binder_status_t st = STATUS_OK;
    if (!done() && (st = AParcel_readInt32(parcel, &fdIndex)) != STATUS_OK) return st;
    if (!done() && (st = AParcel_readInt32(parcel, &offset)) != STATUS_OK) return st;
    if (!done() && (st = AParcel_readInt64(parcel, &extent)) != STATUS_OK) return st;
    return st;
  });
}

binder_status_t GrantorDescriptor::writeToParcel(AParcel* parcel) const {
  return WriteStructured(parcel, [&] {
    binder_status_t st = AParcel_writeInt32(parcel, fdIndex);
    if (st == STATUS_OK) st = AParcel_writeInt32(parcel, offset);
    if (st == STATUS_OK) st = AParcel_writeInt64(parcel, extent);
    return st;
  });
}

}  // namespace aidl::android::hardware::common::fmq

namespace android {

using aidl::android::hardware::common::NativeHandle;

NativeHandle dupToAidl(const native_handle_t* handle) {
  NativeHandle out;
  if (handle == nullptr) return out;
  for (int i = 0; i < handle->numFds; ++i) {
    out.fds.emplace_back(fcntl(handle->data[i], F_DUPFD_CLOEXEC, 0));
  }
  out.ints.assign(handle->data + handle->numFds, handle->data + handle->numFds + handle->numInts);
  return out;
}

// Consumes the handle: the result owns its descriptors, and native_handle_delete frees the struct
// without closing them.
NativeHandle makeToAidl(native_handle_t* handle) {
  NativeHandle out;
  if (handle == nullptr) return out;
  for (int i = 0; i < handle->numFds; ++i) out.fds.emplace_back(handle->data[i]);
  out.ints.assign(handle->data + handle->numFds, handle->data + handle->numFds + handle->numInts);
  native_handle_delete(handle);
  return out;
}

namespace {
native_handle_t* FromAidl(const NativeHandle& handle, bool dup) {
  native_handle_t* out =
      native_handle_create(static_cast<int>(handle.fds.size()), static_cast<int>(handle.ints.size()));
  if (out == nullptr) return nullptr;
  for (size_t i = 0; i < handle.fds.size(); ++i) {
    int fd = handle.fds[i].get();
    if (dup) fd = fd < 0 ? -1 : fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (dup && fd < 0 && handle.fds[i].get() >= 0) {
      // Cutting numFds to i makes the close cover only the slots filled so far. If the third of
      // three duplications fails, i is 2 and slots 0 and 1 are closed.
      out->numFds = static_cast<int>(i);
      native_handle_close(out);
      native_handle_delete(out);
      return nullptr;
    }
    out->data[i] = fd;
  }
  for (size_t i = 0; i < handle.ints.size(); ++i) out->data[handle.fds.size() + i] = handle.ints[i];
  return out;
}
}  // namespace

native_handle_t* dupFromAidl(const NativeHandle& handle) { return FromAidl(handle, true); }

// The source gives up its descriptors only once the native handle exists; on failure it still owns
// them and is left unchanged.
native_handle_t* makeFromAidl(NativeHandle* handle) {
  native_handle_t* out = FromAidl(*handle, false);
  if (out != nullptr) {
    for (auto& fd : handle->fds) fd.release();
    handle->fds.clear();
    handle->ints.clear();
  }
  return out;
}

}  // namespace android
