// A client process of the audio service: registers a callback object,
// prints "registered" and every event it gets, and waits to be killed
// (at most two minutes). With "road" it makes the road test's three calls
// instead, prints their answers and ends.
#include <aidl/vendor/torvane/hardware/kavrisound/BnKavriSoundClient.h>
#include <aidl/vendor/torvane/hardware/kavrisound/IKavriSound.h>
#include <android/binder_manager.h>
#include <android/binder_process.h>
#include <unistd.h>

#include <cstdio>
#include <string>

namespace {

using aidl::vendor::torvane::hardware::kavrisound::BnKavriSoundClient;
using aidl::vendor::torvane::hardware::kavrisound::IKavriSound;

class PrintingClient : public BnKavriSoundClient {
 public:
  ndk::ScopedAStatus onKavriSoundEvent(int32_t event, const std::vector<int32_t>& data) override {
    printf("event %d size %zu\n", event, data.size());
    fflush(stdout);
    return ndk::ScopedAStatus::ok();
  }
};

}  // namespace

int main(int argc, char** argv) {
  ABinderProcess_setThreadPoolMaxThreadCount(2);
  ABinderProcess_startThreadPool();
  const char* instance = "vendor.torvane.hardware.kavrisound.IKavriSound/default";
  ndk::SpAIBinder binder;
  for (int i = 0; i < 300 && binder.get() == nullptr; ++i) {
    binder = ndk::SpAIBinder(AServiceManager_checkService(instance));
    if (binder.get() == nullptr) usleep(100000);
  }
  std::shared_ptr<IKavriSound> service = IKavriSound::fromBinder(binder);
  if (service == nullptr) return 2;
  if (argc > 1 && std::string(argv[1]) == "road") {
    int32_t dap = -1, vx = -1, vs = -1;
    service->AudioEffect_setDapParam(1000, 3, &dap);
    service->AudioEffect_setDtsVirtualXEnabled(true, &vx);
    service->AudioEffect_setVirtualSurroundEnabled(false, &vs);
    printf("AudioEffect_setDapParam(1000, 3) -> %d\n", dap);
    printf("AudioEffect_setDtsVirtualXEnabled(true) -> %d\n", vx);
    printf("AudioEffect_setVirtualSurroundEnabled(false) -> %d\n", vs);
    return dap == 0 && vx == 0 && vs == 0 ? 0 : 1;
  }
  auto client = ndk::SharedRefBase::make<PrintingClient>();
  int32_t result = -1;
  if (!service->registerClient(client, &result).isOk() || result != 0) return 3;
  printf("registered\n");
  fflush(stdout);
  sleep(120);
  return 0;
}
