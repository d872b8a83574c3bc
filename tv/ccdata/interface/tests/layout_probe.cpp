// Compiled only for its class-layout dump (GCC -fdump-lang-class), which
// cmake/check_interface_layout.py reads: every generated class used here gets its vtable.
#include <aidl/vendor/torvane/hardware/ccdataserver/BnCCDataCallback.h>
#include <aidl/vendor/torvane/hardware/ccdataserver/BnCCDataServer.h>
#include <aidl/vendor/torvane/hardware/ccdataserver/BpCCDataCallback.h>
#include <aidl/vendor/torvane/hardware/ccdataserver/BpCCDataServer.h>

namespace layout_probe {

using namespace aidl::vendor::torvane::hardware::ccdataserver;

std::vector<std::shared_ptr<ndk::ICInterface>> All() {
  return {ndk::SharedRefBase::make<BpCCDataServer>(ndk::SpAIBinder()),
          ndk::SharedRefBase::make<BpCCDataCallback>(ndk::SpAIBinder()),
          ndk::SharedRefBase::make<ICCDataServerDefault>(),
          ndk::SharedRefBase::make<ICCDataCallbackDefault>()};
}
BnCCDataServer* AsStub(ICCDataServer* i) { return static_cast<BnCCDataServer*>(i); }
BnCCDataCallback* AsStub(ICCDataCallback* i) { return static_cast<BnCCDataCallback*>(i); }

}  // namespace layout_probe
