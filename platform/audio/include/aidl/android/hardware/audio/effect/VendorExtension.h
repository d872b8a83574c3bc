// android.hardware.audio.effect.VendorExtension: a parameter, id or
// capability of a vendor's own, carried as a parcelable the framework does
// not know (usually a DefaultExtension).
#pragma once

#include <android/binder_parcelable_utils.h>
#include <torvane/audio/aidl_support.h>

#include <string>

namespace aidl::android::hardware::audio::effect {

struct VendorExtension {
  static constexpr const char* descriptor = "android.hardware.audio.effect.VendorExtension";
  static const ::ndk::parcelable_stability_t _aidl_stability = ::ndk::STABILITY_VINTF;

  ::ndk::AParcelableHolder extension{::ndk::STABILITY_VINTF};

  bool operator==(const VendorExtension& o) const { return extension == o.extension; }
  std::string toString() const {
    return torvane::generated::StructToString("VendorExtension", {{"extension", extension.toString()}});
  }
};

}  // namespace aidl::android::hardware::audio::effect
