// android.hardware.common.fmq.GrantorDescriptor: one region of a queue's
// shared memory (which descriptor, where, how long).
#pragma once

#include <android/binder_interface_utils.h>
#include <android/binder_parcel_utils.h>

#include <cstdint>

namespace aidl::android::hardware::common::fmq {

class GrantorDescriptor {
 public:
  static const char* descriptor;  // "android.hardware.common.fmq.GrantorDescriptor"
  static const ::ndk::parcelable_stability_t _aidl_stability = ::ndk::STABILITY_VINTF;

  int32_t fdIndex = 0;
  int32_t offset = 0;
  int64_t extent = 0;

  binder_status_t readFromParcel(const AParcel* parcel);
  binder_status_t writeToParcel(AParcel* parcel) const;
  bool operator==(const GrantorDescriptor& o) const {
    return fdIndex == o.fdIndex && offset == o.offset && extent == o.extent;
  }
};

}  // namespace aidl::android::hardware::common::fmq
