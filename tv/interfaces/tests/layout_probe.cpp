// Compiled only for its class-layout dump (GCC -fdump-lang-class), which
// cmake/check_interface_layout.py reads: every generated class used here
// gets its vtable.
#include <aidl/vendor/torvane/hardware/tvserver/BnTvServer.h>
#include <aidl/vendor/torvane/hardware/tvserver/BnTvServerCallback.h>
#include <aidl/vendor/torvane/hardware/tvserver/BpTvServer.h>
#include <aidl/vendor/torvane/hardware/tvserver/BpTvServerCallback.h>

namespace layout_probe {

using namespace aidl::vendor::torvane::hardware::tvserver;

std::vector<std::shared_ptr<ndk::ICInterface>> All() {
  return {ndk::SharedRefBase::make<BpTvServer>(ndk::SpAIBinder()),
          ndk::SharedRefBase::make<BpTvServerCallback>(ndk::SpAIBinder()),
          ndk::SharedRefBase::make<ITvServerDefault>(), ndk::SharedRefBase::make<ITvServerCallbackDefault>()};
}
BnTvServer* AsStub(ITvServer* i) { return static_cast<BnTvServer*>(i); }
BnTvServerCallback* AsStub(ITvServerCallback* i) { return static_cast<BnTvServerCallback*>(i); }

}  // namespace layout_probe
