// android.hardware.audio.effect.DefaultExtension: a vendor extension that is
// just bytes.
#pragma once

#include <android/binder_parcel_utils.h>
#include <android/binder_parcelable_utils.h>
#include <torvane/audio/aidl_support.h>

#include <cstdint>
#include <string>
#include <vector>

namespace aidl::android::hardware::audio::effect {

// Carries an opaque byte vector through a binder parcel. The vector is all that is written for
// this type, so the read and write methods must change together.
struct DefaultExtension {
  static constexpr const char* descriptor = "android.hardware.audio.effect.DefaultExtension";
  static const ::ndk::parcelable_stability_t _aidl_stability = ::ndk::STABILITY_VINTF;

  std::vector<uint8_t> bytes;

  binder_status_t readFromParcel(const AParcel* parcel) {
    // Reading goes into a temporary that is moved over only on STATUS_OK: a failed read leaves the
    // earlier bytes as they were and hands the error status to the caller.
    std::vector<uint8_t> tmp;
    binder_status_t st = ::ndk::AParcel_readData(parcel, &tmp);
    if (st == STATUS_OK) bytes = std::move(tmp);
    return st;
  }
  binder_status_t writeToParcel(AParcel* parcel) const { return ::ndk::AParcel_writeData(parcel, bytes); }

  bool operator==(const DefaultExtension&) const = default;
  std::string toString() const {
    return torvane::generated::StructToString("DefaultExtension",
                                              {{"bytes", torvane::generated::ToString(bytes)}});
  }
};

}  // namespace aidl::android::hardware::audio::effect
