// The C++ base classes generated NDK interfaces build on: SharedRefBase
// (objects owned through std::shared_ptr from birth), ICInterface,
// BnCInterface (the local object's side) and BpCInterface (the proxy's).
#pragma once

#include <android/binder_auto_utils.h>
#include <android/binder_ibinder.h>

#include <memory>
#include <mutex>
#include <utility>

namespace ndk {

// Stability of a generated parcelable: which partitions may exchange it.
enum parcelable_stability_t {
  STABILITY_LOCAL,
  STABILITY_VINTF,
};

// A base whose objects always live in a shared_ptr: create them with make,
// and get further owners with ref.
class SharedRefBase {
 public:
  SharedRefBase() = default;
  SharedRefBase(const SharedRefBase&) = delete;
  SharedRefBase& operator=(const SharedRefBase&) = delete;
  virtual ~SharedRefBase() = default;

  // REQUIRES: the object was created with make (or is not yet owned).
  template <typename T = SharedRefBase>
  std::shared_ptr<T> ref() {
    std::shared_ptr<SharedRefBase> owner;
    std::call_once(mFlagThis, [&] {
      owner = std::shared_ptr<SharedRefBase>(this);
      mThis = owner;
    });
    if (owner == nullptr) owner = mThis.lock();
    return std::static_pointer_cast<T>(owner);
  }
  template <typename T = SharedRefBase>
  std::shared_ptr<const T> ref() const {
    return const_cast<SharedRefBase*>(this)->ref<T>();
  }

  template <typename T, typename... Args>
  static std::shared_ptr<T> make(Args&&... args) {
    T* t = new T(std::forward<Args>(args)...);
    return t->template ref<T>();
  }

 private:
  std::once_flag mFlagThis;
  std::weak_ptr<SharedRefBase> mThis;
};

// Every interface, local or proxy.
class ICInterface : public SharedRefBase {
 public:
  // The binder standing for this object (the proxy's binder, or the local
  // one, created on first use).
  virtual SpAIBinder asBinder() = 0;
  virtual bool isRemote() = 0;
  virtual binder_status_t dump(int /*fd*/, const char** /*args*/, uint32_t /*numArgs*/) { return STATUS_OK; }
  virtual binder_status_t handleShellCommand(int /*in*/, int /*out*/, int /*err*/, const char** /*argv*/,
                                             uint32_t /*argc*/) {
    return STATUS_OK;
  }

  // The class of an interface's local binders: their user data owns a
  // reference to the ICInterface passed as AIBinder_new's args.
  static AIBinder_Class* defineClass(const char* interfaceDescriptor, AIBinder_Class_onTransact onTransact);
  // The local object behind `binder`, or null for proxies and foreign classes.
  static std::shared_ptr<ICInterface> asInterface(AIBinder* binder);
};

// The local side of interface INTERFACE: subclasses implement the methods,
// and the generated stub supplies createBinder.
template <typename INTERFACE>
class BnCInterface : public INTERFACE {
 public:
  SpAIBinder asBinder() override {
    std::lock_guard<std::mutex> lock(mMutex);
    SpAIBinder binder = mWeakBinder.promote();
    if (binder.get() == nullptr) {
      binder = createBinder();
      mWeakBinder = ScopedAIBinder_Weak(AIBinder_Weak_new(binder.get()));
    }
    return binder;
  }
  bool isRemote() override { return false; }

 protected:
  // A new binder of the interface's class whose user data refers to this.
  virtual SpAIBinder createBinder() = 0;

 private:
  std::mutex mMutex;
  ScopedAIBinder_Weak mWeakBinder;
};

// The proxy side: holds the binder calls are sent to.
template <typename INTERFACE>
class BpCInterface : public INTERFACE {
 public:
  explicit BpCInterface(const SpAIBinder& binder) : mBinder(binder) {}
  SpAIBinder asBinder() override { return mBinder; }
  bool isRemote() override { return AIBinder_isRemote(mBinder.get()); }
  binder_status_t dump(int fd, const char** args, uint32_t numArgs) override {
    return AIBinder_dump(mBinder.get(), fd, args, numArgs);
  }

 private:
  SpAIBinder mBinder;
};

}  // namespace ndk
