// Conversions between native_handle_t and the AIDL NativeHandle.
#pragma once

#include <aidl/android/hardware/common/NativeHandle.h>
#include <cutils/native_handle.h>

namespace android {

// A NativeHandle holding duplicates of the handle's descriptors and a copy of
// its integers; the handle is left as it was. Null gives an empty one.
aidl::android::hardware::common::NativeHandle dupToAidl(const native_handle_t* handle);
// Moves the handle's descriptors into a NativeHandle and frees the handle
// (without closing them). REQUIRES: a handle from native_handle_create.
aidl::android::hardware::common::NativeHandle makeToAidl(native_handle_t* handle);
// A new native_handle_t with duplicates of the descriptors (the caller
// closes and deletes it), or null when a dup fails.
native_handle_t* dupFromAidl(const aidl::android::hardware::common::NativeHandle& handle);
// Moves the descriptors out of `handle` into a new native_handle_t.
native_handle_t* makeFromAidl(aidl::android::hardware::common::NativeHandle* handle);

}  // namespace android
