// Shared between the parts of our libbinder_ndk: the parcel and status
// representations and the hooks the parcel needs from the binder core.
#pragma once

#include <android-base/unique_fd.h>
#include <android/binder_ibinder.h>
#include <android/binder_parcel.h>
#include <android/binder_status.h>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct AStatus {
  binder_exception_t exception = EX_NONE;
  int32_t service_specific = 0;
  binder_status_t status = STATUS_OK;
  std::string message;
};

namespace torvane::binder {

// Object records in the parcel's bytes.
constexpr uint32_t kObjectBinder = 0x73622a85;  // a binder written in its own domain
constexpr uint32_t kObjectHandle = 0x73682a85;  // a binder written through a proxy
constexpr uint32_t kObjectFd = 0x66642a85;
constexpr size_t kObjectSize = 16;

// REQUIRES for the binder helpers: a non-null binder.
// The local object behind a binder (itself or a proxy's target), with a new
// strong reference.
AIBinder* AcquireNode(AIBinder* binder);
// `node` as seen by the calling thread's domain, with a new strong reference.
AIBinder* ViewInCurrentDomain(AIBinder* node);

}  // namespace torvane::binder

struct AParcel {
  struct Object {
    uint32_t type = 0;
    AIBinder* node = nullptr;  // owns a strong reference; null for a null binder
    android::base::unique_fd fd;
  };

  AParcel() = default;
  AParcel(const AParcel&) = delete;
  AParcel& operator=(const AParcel&) = delete;
  ~AParcel() { Clear(); }

  void Clear();
  // Appends or overwrites at pos; clears object records the bytes overlap.
  void Write(const void* bytes, size_t size);
  // Copies `size` bytes at pos into out and advances, or fails untouched.
  binder_status_t Read(void* out, size_t size) const;
  size_t remaining() const { return pos < data.size() ? data.size() - pos : 0; }

  std::vector<uint8_t> data;
  mutable size_t pos = 0;
  std::map<size_t, Object> objects;  // by byte offset
  const AIBinder* target = nullptr;  // the binder this call parcel was prepared for
};

namespace torvane::binder {
binder_status_t WriteString(AParcel* parcel, std::optional<std::string_view> s);
binder_status_t ReadString(const AParcel* parcel, std::optional<std::string>* s);
}  // namespace torvane::binder
