// BBinder: a local binder object. Used as a token (identity only) and as the
// base of simple services registered with the service manager.
#pragma once

#include <binder/IBinder.h>

namespace android {

class BBinder : public IBinder {
 public:
  BBinder() = default;
  const String16& getInterfaceDescriptor() const override;
  bool isBinderAlive() const override { return true; }
  status_t pingBinder() override { return NO_ERROR; }
  BBinder* localBinder() override { return this; }

 protected:
  ~BBinder() override = default;
};

}  // namespace android
