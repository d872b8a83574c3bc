// The object binder subset over the NDK core. An object-API binder handed to
// the service manager (or to AIBinder_fromPlatformBinder) gets an NDK binder
// of a private class whose user data holds it; an NDK binder seen through
// the object API is wrapped in a BpBinder.
#define LOG_TAG "binder"

#include <android/binder_auto_utils.h>
#include <android/binder_libbinder.h>
#include <android/binder_manager.h>
#include <binder/Binder.h>
#include <binder/IServiceManager.h>
#include <log/log.h>
#include <torvane/binder_domain.h>
#include <utils/String8.h>

#include <map>
#include <mutex>
#include <string>

namespace android {

const String16& BBinder::getInterfaceDescriptor() const {
  static const String16* empty = new String16();
  return *empty;
}

// An NDK binder as an IBinder.
class BpBinder : public IBinder {
 public:
  explicit BpBinder(ndk::SpAIBinder binder)
      : binder_(std::move(binder)),
        descriptor_(String16(torvane::binder::DescriptorOf(binder_.get()).c_str())) {}
  const String16& getInterfaceDescriptor() const override { return descriptor_; }
  bool isBinderAlive() const override { return AIBinder_isAlive(binder_.get()); }
  status_t pingBinder() override { return AIBinder_ping(binder_.get()); }
  BpBinder* remoteBinder() override { return this; }
  AIBinder* ndk() const { return binder_.get(); }

 private:
  ndk::SpAIBinder binder_;
  String16 descriptor_;
};

namespace {

struct Holder {
  sp<IBinder> binder;
};

void* OnCreate(void* args) { return new Holder{static_cast<IBinder*>(args)}; }
void OnDestroy(void* data) { delete static_cast<Holder*>(data); }
binder_status_t OnTransact(AIBinder*, transaction_code_t, const AParcel*, AParcel*) {
  return STATUS_UNKNOWN_TRANSACTION;  // object-API transactions are not modelled
}

// One class per descriptor, for the life of the process.
const AIBinder_Class* ClassFor(const String16& descriptor) {
  static std::mutex mu;
  static auto* classes = new std::map<std::string, AIBinder_Class*>;
  std::string name = String8(descriptor).c_str();
  std::lock_guard<std::mutex> lock(mu);
  AIBinder_Class*& c = (*classes)[name];
  if (c == nullptr) c = AIBinder_Class_define(name.c_str(), OnCreate, OnDestroy, OnTransact);
  return c;
}

bool IsHolderClass(const AIBinder_Class* clazz) {
  return clazz != nullptr && ClassFor(String16(AIBinder_Class_getDescriptor(clazz))) == clazz;
}

class ServiceManager : public IServiceManager {
 public:
  sp<IBinder> checkService(const String16& name) const override {
    return Wrap(AServiceManager_checkService(String8(name).c_str()));
  }
  sp<IBinder> getService(const String16& name) const override {
    return Wrap(AServiceManager_getService(String8(name).c_str()));
  }
  sp<IBinder> waitForService(const String16& name) override {
    return Wrap(AServiceManager_waitForService(String8(name).c_str()));
  }
  status_t addService(const String16& name, const sp<IBinder>& service, bool, int) override {
    ndk::SpAIBinder binder(AIBinder_fromPlatformBinder(service));
    if (binder.get() == nullptr) {
      ALOGE("addService: null binder for %s", String8(name).c_str());
      return BAD_VALUE;
    }
    return AServiceManager_addService(binder.get(), String8(name).c_str()) == EX_NONE ? OK : UNKNOWN_ERROR;
  }
  bool isDeclared(const String16& name) override { return AServiceManager_isDeclared(String8(name).c_str()); }

 private:
  static sp<IBinder> Wrap(AIBinder* binder) {
    return AIBinder_toPlatformBinder(ndk::SpAIBinder(binder).get());
  }
};

}  // namespace

sp<IServiceManager> defaultServiceManager() {
  static sp<IServiceManager>* manager = new sp<IServiceManager>(new ServiceManager);
  return *manager;
}

}  // namespace android

AIBinder* AIBinder_fromPlatformBinder(const android::sp<android::IBinder>& binder) {
  if (binder == nullptr) return nullptr;
  if (android::BpBinder* remote = binder->remoteBinder()) {
    AIBinder_incStrong(remote->ndk());
    return remote->ndk();
  }
  // Each call makes a new NDK binder; the holder keeps the object alive.
  return AIBinder_new(android::ClassFor(binder->getInterfaceDescriptor()), binder.get());
}

android::sp<android::IBinder> AIBinder_toPlatformBinder(AIBinder* binder) {
  if (binder == nullptr) return nullptr;
  if (!AIBinder_isRemote(binder) && android::IsHolderClass(AIBinder_getClass(binder))) {
    return static_cast<android::Holder*>(AIBinder_getUserData(binder))->binder;
  }
  AIBinder_incStrong(binder);
  return android::sp<android::IBinder>(new android::BpBinder(ndk::SpAIBinder(binder)));
}
