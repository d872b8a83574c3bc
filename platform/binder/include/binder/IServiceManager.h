// The service manager through the object API: the same registry as
// AServiceManager_*.
#pragma once

#include <binder/IBinder.h>
#include <utils/String16.h>

namespace android {

class IServiceManager : public virtual RefBase {
 public:
  // Does not wait: null when nothing is registered under the name.
  virtual sp<IBinder> checkService(const String16& name) const = 0;
  // Waits a few seconds for the service, then gives null.
  virtual sp<IBinder> getService(const String16& name) const = 0;
  // Blocks until the service is registered.
  virtual sp<IBinder> waitForService(const String16& name) = 0;
  virtual status_t addService(const String16& name, const sp<IBinder>& service, bool allowIsolated = false,
                              int dumpsysFlags = 0) = 0;
  virtual bool isDeclared(const String16& name) = 0;

 protected:
  ~IServiceManager() override = default;
};

sp<IServiceManager> defaultServiceManager();

}  // namespace android
