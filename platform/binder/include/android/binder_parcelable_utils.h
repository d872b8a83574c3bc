// Included by generated parcelables; the helpers they use live in
// binder_parcel_utils.h and binder_interface_utils.h.
//
// AParcelableHolder: a field of a generated parcelable that carries one
// parcelable of a type the holder's owner does not know (an extension). The
// held value lives in a parcel of its own: its interface descriptor, then the
// value as it would be written to a parcel. The holder has a stability: it
// takes only parcelables at least as stable as itself.
#pragma once

#include <android/binder_interface_utils.h>
#include <android/binder_parcel_utils.h>

#include <cstring>
#include <optional>
#include <string>

namespace ndk {

class AParcelableHolder {
 public:
  AParcelableHolder() = delete;
  explicit AParcelableHolder(parcelable_stability_t stability) : mStability(stability) {}
  AParcelableHolder(const AParcelableHolder& other) : mStability(other.mStability) { copyFrom(other); }
  AParcelableHolder(AParcelableHolder&& other) noexcept = default;
  AParcelableHolder& operator=(const AParcelableHolder& other) {
    if (this != &other) {
      mStability = other.mStability;
      mParcel.reset();
      copyFrom(other);
    }
    return *this;
  }
  AParcelableHolder& operator=(AParcelableHolder&& other) noexcept = default;
  ~AParcelableHolder() = default;

  parcelable_stability_t getStability() const { return mStability; }

  // Holds a copy of p. STATUS_BAD_VALUE, and nothing held, when p is less
  // stable than the holder (a local parcelable in a VINTF holder).
  template <typename T>
  binder_status_t setParcelable(const T& p) {
    if (T::_aidl_stability < mStability) return STATUS_BAD_VALUE;
    ScopedAParcel parcel(AParcel_create());
    binder_status_t st = ndk::AParcel_writeString(parcel.get(), std::string(T::descriptor));
    if (st == STATUS_OK) st = p.writeToParcel(parcel.get());
    if (st != STATUS_OK) return st;
    mParcel = std::move(parcel);
    return STATUS_OK;
  }

  // A copy of the held value into *ret: nullopt when nothing is held;
  // STATUS_BAD_VALUE (and nullopt) when the held value is of another type.
  template <typename T>
  binder_status_t getParcelable(std::optional<T>* ret) const {
    *ret = std::nullopt;
    if (mParcel.get() == nullptr) return STATUS_OK;
    AParcel_setDataPosition(mParcel.get(), 0);
    std::string descriptor;
    binder_status_t st = ndk::AParcel_readString(mParcel.get(), &descriptor);
    if (st != STATUS_OK) return st;
    if (descriptor != T::descriptor) return STATUS_BAD_VALUE;
    T value;
    if ((st = value.readFromParcel(mParcel.get())) != STATUS_OK) return st;
    *ret = std::move(value);
    return STATUS_OK;
  }

  void reset() { mParcel.reset(); }
  bool empty() const { return mParcel.get() == nullptr; }

  // As a field of its owner: an int32 length (0 when empty), then the bytes.
  binder_status_t writeToParcel(AParcel* parcel) const {
    int32_t size = mParcel.get() == nullptr ? 0 : AParcel_getDataSize(mParcel.get());
    binder_status_t st = AParcel_writeInt32(parcel, size);
    if (st != STATUS_OK || size == 0) return st;
    return AParcel_appendFrom(mParcel.get(), parcel, 0, size);
  }
  binder_status_t readFromParcel(const AParcel* parcel) {
    ReadGuard guard(parcel);
    int32_t size = 0;
    binder_status_t st = AParcel_readInt32(parcel, &size);
    if (st != STATUS_OK) return st;
    int32_t start = AParcel_getDataPosition(parcel);
    if (size < 0 || size > AParcel_getDataSize(parcel) - start) return guard(STATUS_BAD_VALUE);
    if (size == 0) {
      mParcel.reset();
      return STATUS_OK;
    }
    ScopedAParcel held(AParcel_create());
    if ((st = AParcel_appendFrom(parcel, held.get(), start, size)) != STATUS_OK) return guard(st);
    if ((st = AParcel_setDataPosition(parcel, start + size)) != STATUS_OK) return guard(st);
    mParcel = std::move(held);
    return STATUS_OK;
  }

  // Equal when both hold the same bytes (or both nothing) at the same stability.
  bool operator==(const AParcelableHolder& rhs) const {
    if (mStability != rhs.mStability) return false;
    int32_t a = mParcel.get() == nullptr ? 0 : AParcel_getDataSize(mParcel.get());
    int32_t b = rhs.mParcel.get() == nullptr ? 0 : AParcel_getDataSize(rhs.mParcel.get());
    if (a != b) return false;
    if (a == 0) return true;
    std::string x(static_cast<size_t>(a), '\0'), y(static_cast<size_t>(b), '\0');
    if (AParcel_marshal(mParcel.get(), reinterpret_cast<uint8_t*>(x.data()), 0, x.size()) != STATUS_OK ||
        AParcel_marshal(rhs.mParcel.get(), reinterpret_cast<uint8_t*>(y.data()), 0, y.size()) != STATUS_OK) {
      return false;  // holds binders or descriptors: not comparable as bytes
    }
    return x == y;
  }
  bool operator!=(const AParcelableHolder& rhs) const { return !(*this == rhs); }

  std::string toString() const {
    return empty() ? "ParcelableHolder{empty}"
                   : "ParcelableHolder{" + std::to_string(AParcel_getDataSize(mParcel.get())) + " bytes}";
  }

 private:
  void copyFrom(const AParcelableHolder& other) {
    if (other.mParcel.get() == nullptr) return;
    ScopedAParcel parcel(AParcel_create());
    if (AParcel_appendFrom(other.mParcel.get(), parcel.get(), 0, AParcel_getDataSize(other.mParcel.get())) ==
        STATUS_OK) {
      mParcel = std::move(parcel);
    }
  }

  parcelable_stability_t mStability;
  ScopedAParcel mParcel;
};

}  // namespace ndk
