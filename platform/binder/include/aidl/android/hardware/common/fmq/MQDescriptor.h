// android.hardware.common.fmq.MQDescriptor<T, Flavor>: everything another
// party needs to map a fast message queue: the regions (grantors), the
// descriptors holding them, the element size and the flavour.
#pragma once

#include <aidl/android/hardware/common/NativeHandle.h>
#include <aidl/android/hardware/common/fmq/GrantorDescriptor.h>
#include <aidl/android/hardware/common/fmq/SynchronizedReadWrite.h>
#include <aidl/android/hardware/common/fmq/UnsynchronizedWrite.h>
#include <android/binder_interface_utils.h>
#include <android/binder_parcel_utils.h>

#include <vector>

namespace aidl::android::hardware::common::fmq {

// Carries a queue's description through a parcel as one record that starts with its own length.
// writeToParcel reserves the length, writes the fields and then fills it in; readFromParcel uses
// it to tell which fields are present and where the record ends. Neither T nor Flavor is written,
// so both sides must already agree on them. The type can be moved but not copied, because its
// handle owns file descriptors.
template <typename T, typename Flavor>
class MQDescriptor {
 public:
  static const ::ndk::parcelable_stability_t _aidl_stability = ::ndk::STABILITY_VINTF;

  std::vector<GrantorDescriptor> grantors;
  ::aidl::android::hardware::common::NativeHandle handle;
  int32_t quantum = 0;
  int32_t flags = 0;

  MQDescriptor() = default;
  MQDescriptor(MQDescriptor&&) = default;
  MQDescriptor& operator=(MQDescriptor&&) = default;

  // A structured parcelable: an int32 size, then the fields in order.
  binder_status_t readFromParcel(const AParcel* parcel) {
    int32_t start = AParcel_getDataPosition(parcel);
    int32_t size = 0;
    binder_status_t st = AParcel_readInt32(parcel, &size);
    if (st != STATUS_OK) return st;
    // The size includes its own four bytes, so less than 4 is impossible. Comparing start with
    // INT32_MAX - size keeps the sum from overflowing. With start 8 and size 40, the parcel must
    // hold at least 48 bytes.
    if (size < 4 || start > INT32_MAX - size || start + size > AParcel_getDataSize(parcel)) {
      return STATUS_BAD_VALUE;
    }
    // Checked before each field, so a shorter record simply ends early and the remaining members
    // keep the values they had before the call.
    auto done = [&] { return AParcel_getDataPosition(parcel) - start >= size; };
    if (!done() && (st = ::ndk::AParcel_readData(parcel, &grantors)) != STATUS_OK) return st;
    if (!done() && (st = ::ndk::AParcel_readData(parcel, &handle)) != STATUS_OK) return st;
    if (!done() && (st = ::ndk::AParcel_readData(parcel, &quantum)) != STATUS_OK) return st;
    if (!done() && (st = ::ndk::AParcel_readData(parcel, &flags)) != STATUS_OK) return st;
    // Jumps to the declared end, skipping any extra fields a longer record carries, so whatever
    // follows is read from the right place.
    return AParcel_setDataPosition(parcel, start + size);
  }
  binder_status_t writeToParcel(AParcel* parcel) const {
    int32_t start = AParcel_getDataPosition(parcel);
    binder_status_t st = AParcel_writeInt32(parcel, 0);
    if (st == STATUS_OK) st = ::ndk::AParcel_writeData(parcel, grantors);
    if (st == STATUS_OK) st = ::ndk::AParcel_writeData(parcel, handle);
    if (st == STATUS_OK) st = ::ndk::AParcel_writeData(parcel, quantum);
    if (st == STATUS_OK) st = ::ndk::AParcel_writeData(parcel, flags);
    if (st != STATUS_OK) return st;
    int32_t end = AParcel_getDataPosition(parcel);
    // Goes back to fill in the zero placeholder, then returns to the end so later writes append. A
    // record from 8 to 60 stores 52.
    AParcel_setDataPosition(parcel, start);
    AParcel_writeInt32(parcel, end - start);
    return AParcel_setDataPosition(parcel, end);
  }
};

}  // namespace aidl::android::hardware::common::fmq
