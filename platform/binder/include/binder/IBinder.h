// The object binder API: IBinder, the base of local objects (BBinder) and of
// handles to objects elsewhere. Our subset: identity, liveness, ping, and
// the service manager lookup in IServiceManager.h. The same binders as the
// NDK's: a service registered through either API is found through both.
#pragma once

#include <utils/Errors.h>
#include <utils/RefBase.h>
#include <utils/String16.h>
#include <utils/StrongPointer.h>

namespace android {

class BBinder;
class BpBinder;

class IBinder : public virtual RefBase {
 public:
  enum {
    FIRST_CALL_TRANSACTION = 0x00000001,
    LAST_CALL_TRANSACTION = 0x00ffffff,
    FLAG_ONEWAY = 0x00000001,
  };

  // The interface the object implements ("" for a plain token).
  virtual const String16& getInterfaceDescriptor() const = 0;
  virtual bool isBinderAlive() const = 0;
  virtual status_t pingBinder() = 0;
  // This object when it is local, else null.
  virtual BBinder* localBinder() { return nullptr; }
  // This handle when the object is elsewhere, else null.
  virtual BpBinder* remoteBinder() { return nullptr; }

 protected:
  IBinder() = default;
  ~IBinder() override = default;
};

}  // namespace android
