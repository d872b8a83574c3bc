// BnEffect: version, hash and the binder class of IEffect.
#include <aidl/android/hardware/audio/effect/BnEffect.h>
#include <android/binder_ibinder.h>

namespace aidl::android::hardware::audio::effect {

namespace {

// Handles no transaction at all, so a call sent to this binder as a transaction is answered with
// STATUS_UNKNOWN_TRANSACTION.
binder_status_t OnTransact(AIBinder*, transaction_code_t, const AParcel*, AParcel*) {
  return STATUS_UNKNOWN_TRANSACTION;
}

AIBinder_Class* EffectClass() {
  // A local static is initialised once, on first use and safely across threads, so all effect
  // binders share one class.
  static AIBinder_Class* clazz = ::ndk::ICInterface::defineClass(IEffect::descriptor, OnTransact);
  return clazz;
}

}  // namespace

::ndk::ScopedAStatus BnEffect::getInterfaceVersion(int32_t* version) {
  *version = IEffect::version;
  return ::ndk::ScopedAStatus::ok();
}

::ndk::ScopedAStatus BnEffect::getInterfaceHash(std::string* hash) {
  *hash = IEffect::hash;
  return ::ndk::ScopedAStatus::ok();
}

::ndk::SpAIBinder BnEffect::createBinder() {
  // AIBinder_new() hands this pointer to the class's create hook, which ties the binder to this
  // object. SpAIBinder takes over the new reference and drops it when it goes out of scope.
  return ::ndk::SpAIBinder(AIBinder_new(EffectClass(), static_cast<void*>(this)));
}

}  // namespace aidl::android::hardware::audio::effect
