// android.hardware.common.NativeHandle: file descriptors and integers
// passed together (a native_handle_t in AIDL form).
#pragma once

#include <android/binder_interface_utils.h>
#include <android/binder_parcel_utils.h>

#include <cstdint>
#include <vector>

namespace aidl::android::hardware::common {

class NativeHandle {
 public:
  static const char* descriptor;  // "android.hardware.common.NativeHandle"
  static const ::ndk::parcelable_stability_t _aidl_stability = ::ndk::STABILITY_VINTF;

  std::vector<::ndk::ScopedFileDescriptor> fds;
  std::vector<int32_t> ints;

  NativeHandle() = default;
  NativeHandle(NativeHandle&&) = default;
  NativeHandle& operator=(NativeHandle&&) = default;

  binder_status_t readFromParcel(const AParcel* parcel);
  binder_status_t writeToParcel(AParcel* parcel) const;
  // A copy holding duplicates of the descriptors (-1 where dup fails).
  NativeHandle dup() const;
};

}  // namespace aidl::android::hardware::common
