// RAII owners of the NDK binder objects: SpAIBinder, ScopedAParcel,
// ScopedAStatus, ScopedAIBinder_DeathRecipient, ScopedAIBinder_Weak,
// ScopedFileDescriptor.
#pragma once

#include <android/binder_ibinder.h>
#include <android/binder_parcel.h>
#include <android/binder_status.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <string>
#include <utility>

namespace ndk {

// A strong reference to a binder (or null).
class SpAIBinder {
 public:
  SpAIBinder() = default;
  // Not explicit, so nullptr can be passed or returned where an SpAIBinder is expected. A raw
  // AIBinder* must be wrapped by name, because wrapping takes over a reference.
  SpAIBinder(std::nullptr_t) {}
  // Takes over one strong reference the caller holds.
  explicit SpAIBinder(AIBinder* binder) : mBinder(binder) {}
  SpAIBinder(const SpAIBinder& other) : mBinder(other.mBinder) {
    // Every owner drops one reference when it is destroyed, so a copy has to add its own.
    if (mBinder != nullptr) AIBinder_incStrong(mBinder);
  }
  // The reference changes hands without touching the count: release leaves `other` null, and its
  // destructor then drops nothing.
  SpAIBinder(SpAIBinder&& other) noexcept : mBinder(other.release()) {}
  SpAIBinder& operator=(const SpAIBinder& other) {
    if (this != &other) {
      // The new reference is added before set drops the old one. If two objects share a binder
      // with a count of 2, it goes to 3 and back to 2, so it cannot reach zero midway.
      if (other.mBinder != nullptr) AIBinder_incStrong(other.mBinder);
      set(other.mBinder);
    }
    return *this;
  }
  SpAIBinder& operator=(SpAIBinder&& other) noexcept {
    if (this != &other) set(other.release());
    return *this;
  }
  ~SpAIBinder() { set(nullptr); }

  AIBinder* get() const { return mBinder; }
  // Gives the reference up without dropping it: the caller now owes the AIBinder_decStrong.
  AIBinder* release() {
    AIBinder* b = mBinder;
    mBinder = nullptr;
    return b;
  }
  // Drops the held reference and takes over `binder`'s.
  void set(AIBinder* binder) {
    // The member is switched before the old reference goes. Dropping the last one can run the
    // object's onDestroy, and code reached from there that looks at this owner finds the new
    // value, not the dying binder.
    AIBinder* old = mBinder;
    mBinder = binder;
    if (old != nullptr) AIBinder_decStrong(old);
  }
  // For out parameters. REQUIRES: nothing held (it would leak).
  AIBinder** getR() { return &mBinder; }

  bool operator==(const SpAIBinder& rhs) const { return mBinder == rhs.mBinder; }
  bool operator!=(const SpAIBinder& rhs) const { return mBinder != rhs.mBinder; }
  // Ordering is left to AIBinder_lt instead of comparing the pointers here, which lets an
  // SpAIBinder serve as the key of a std::map or std::set.
  bool operator<(const SpAIBinder& rhs) const { return AIBinder_lt(mBinder, rhs.mBinder); }

 private:
  AIBinder* mBinder = nullptr;
};

namespace impl {

// Owns one T*, freed with Destroy.
template <typename T, void (*Destroy)(T*)>
class ScopedAResource {
 public:
  explicit ScopedAResource(T* t = nullptr) : mT(t) {}
  ~ScopedAResource() { reset(); }
  // Not copyable: T has no reference count here, so two owners would each call Destroy on the same
  // pointer.
  ScopedAResource(const ScopedAResource&) = delete;
  ScopedAResource& operator=(const ScopedAResource&) = delete;
  ScopedAResource(ScopedAResource&& other) noexcept : mT(other.release()) {}
  ScopedAResource& operator=(ScopedAResource&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }

  T* get() const { return mT; }
  // For in/out parameters (AIBinder_transact takes the parcel from here and
  // puts the reply here). REQUIRES: empty when used as an out parameter.
  T** getR() { return &mT; }
  // After this the destructor has nothing to free, and the caller must free the pointer in the way
  // that suits T.
  T* release() {
    T* t = mT;
    mT = nullptr;
    return t;
  }
  void set(T* t) { reset(t); }
  // Takes ownership of `t` and frees what was held; called without an argument it just empties the
  // owner. REQUIRES: `t` is not the pointer already held, which would be destroyed and yet kept.
  void reset(T* t = nullptr) {
    T* old = mT;
    mT = t;
    if (old != nullptr) Destroy(old);
  }

 private:
  T* mT;
};

}  // namespace impl

class ScopedAParcel : public impl::ScopedAResource<AParcel, AParcel_delete> {
 public:
  explicit ScopedAParcel(AParcel* p = nullptr) : ScopedAResource(p) {}
  // Moving is inherited from the base and leaves the source null. Copying stays impossible because
  // the base cannot be copied.
  ScopedAParcel(ScopedAParcel&&) = default;
  ScopedAParcel& operator=(ScopedAParcel&&) = default;
};

class ScopedAStatus : public impl::ScopedAResource<AStatus, AStatus_delete> {
 public:
  explicit ScopedAStatus(AStatus* a = nullptr) : ScopedAResource(a) {}
  ScopedAStatus(ScopedAStatus&&) = default;
  ScopedAStatus& operator=(ScopedAStatus&&) = default;

  // A null status counts as ok.
  bool isOk() const { return get() == nullptr || AStatus_isOk(get()); }
  // The getters from here to getDescription test for null themselves and answer as for success, in
  // line with isOk.
  binder_exception_t getExceptionCode() const {
    return get() == nullptr ? EX_NONE : AStatus_getExceptionCode(get());
  }
  int32_t getServiceSpecificError() const {
    return get() == nullptr ? 0 : AStatus_getServiceSpecificError(get());
  }
  binder_status_t getStatus() const { return get() == nullptr ? STATUS_OK : AStatus_getStatus(get()); }
  // The text belongs to the status: copy it if it must outlive this object.
  const char* getMessage() const { return get() == nullptr ? "" : AStatus_getMessage(get()); }
  std::string getDescription() const {
    if (get() == nullptr) return "No error";
    const char* d = AStatus_getDescription(get());
    // The description is a separate allocation, so it is copied into the string before being
    // handed back for deletion.
    std::string s = d;
    AStatus_deleteDescription(d);
    return s;
  }

  // Holds a real AStatus, unlike a default-constructed ScopedAStatus, so get() can be given to
  // calls that need a status object.
  static ScopedAStatus ok() { return ScopedAStatus(AStatus_newOk()); }
  static ScopedAStatus fromExceptionCode(binder_exception_t e) {
    return ScopedAStatus(AStatus_fromExceptionCode(e));
  }
  static ScopedAStatus fromExceptionCodeWithMessage(binder_exception_t e, const char* message) {
    return ScopedAStatus(AStatus_fromExceptionCodeWithMessage(e, message));
  }
  static ScopedAStatus fromServiceSpecificError(int32_t error) {
    return ScopedAStatus(AStatus_fromServiceSpecificError(error));
  }
  static ScopedAStatus fromServiceSpecificErrorWithMessage(int32_t error, const char* message) {
    return ScopedAStatus(AStatus_fromServiceSpecificErrorWithMessage(error, message));
  }
  static ScopedAStatus fromStatus(binder_status_t status) {
    return ScopedAStatus(AStatus_fromStatus(status));
  }
};

// Deleting a recipient first unlinks all its links, so this owner must be kept for as long as
// death notifications are wanted.
class ScopedAIBinder_DeathRecipient
    : public impl::ScopedAResource<AIBinder_DeathRecipient, AIBinder_DeathRecipient_delete> {
 public:
  explicit ScopedAIBinder_DeathRecipient(AIBinder_DeathRecipient* a = nullptr) : ScopedAResource(a) {}
  ScopedAIBinder_DeathRecipient(ScopedAIBinder_DeathRecipient&&) = default;
  ScopedAIBinder_DeathRecipient& operator=(ScopedAIBinder_DeathRecipient&&) = default;
};

class ScopedAIBinder_Weak : public impl::ScopedAResource<AIBinder_Weak, AIBinder_Weak_delete> {
 public:
  explicit ScopedAIBinder_Weak(AIBinder_Weak* a = nullptr) : ScopedAResource(a) {}
  ScopedAIBinder_Weak(ScopedAIBinder_Weak&&) = default;
  ScopedAIBinder_Weak& operator=(ScopedAIBinder_Weak&&) = default;
  // Null once the binder is gone.
  SpAIBinder promote() const {
    // AIBinder_Weak_promote returns a new strong reference, which the SpAIBinder takes over
    // without adding another.
    return get() == nullptr ? SpAIBinder() : SpAIBinder(AIBinder_Weak_promote(get()));
  }
};

// Owns a file descriptor (-1 for none).
class ScopedFileDescriptor {
 public:
  explicit ScopedFileDescriptor(int fd = -1) : mFd(fd) {}
  ~ScopedFileDescriptor() { set(-1); }
  ScopedFileDescriptor(const ScopedFileDescriptor&) = delete;
  ScopedFileDescriptor& operator=(const ScopedFileDescriptor&) = delete;
  ScopedFileDescriptor(ScopedFileDescriptor&& other) noexcept : mFd(other.release()) {}
  ScopedFileDescriptor& operator=(ScopedFileDescriptor&& other) noexcept {
    if (this != &other) set(other.release());
    return *this;
  }

  int get() const { return mFd; }
  int release() {
    int fd = mFd;
    mFd = -1;
    return fd;
  }
  // REQUIRES: `fd` is not the descriptor already held, which would be closed and yet kept. Any
  // negative value counts as none and is not closed.
  void set(int fd) {
    int old = mFd;
    mFd = fd;
    if (old >= 0) ::close(old);
  }
  // REQUIRES: nothing held (it would leak).
  int* getR() { return &mFd; }
  // A new owner of a duplicate (-1 when there is none or dup fails).
  ScopedFileDescriptor dup() const {
    // With 0 as the lower bound the kernel picks the lowest free number. The duplicate is
    // close-on-exec, so it does not pass into a program started with exec.
    return ScopedFileDescriptor(mFd >= 0 ? ::fcntl(mFd, F_DUPFD_CLOEXEC, 0) : -1);
  }
  // Comparisons look at the numbers, not at the open file behind them: descriptor 5 and its
  // duplicate 7 are unequal.
  bool operator==(const ScopedFileDescriptor& rhs) const { return mFd == rhs.mFd; }
  bool operator!=(const ScopedFileDescriptor& rhs) const { return mFd != rhs.mFd; }
  bool operator<(const ScopedFileDescriptor& rhs) const { return mFd < rhs.mFd; }

 private:
  int mFd;
};

}  // namespace ndk
