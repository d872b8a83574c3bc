// A shared memory region handed to the audio server (a static track's
// buffer). The audio client library only passes it on; no track here uses
// one.
#pragma once

#include <utils/RefBase.h>

#include <cstddef>

namespace android {

class IMemory : public virtual RefBase {
 public:
  virtual void* unsecurePointer() const = 0;
  virtual size_t size() const = 0;
};

}  // namespace android
