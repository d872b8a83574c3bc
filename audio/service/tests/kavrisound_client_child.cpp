// A client process of the audio service: registers a callback object,
// prints "registered" and every event it gets, and waits to be killed
// (at most two minutes).
#include <aidl/vendor/torvane/hardware/kavrisound/BnKavriSoundClient.h>
#include <aidl/vendor/torvane/hardware/kavrisound/IKavriSound.h>
#include <android/binder_manager.h>
#include <android/binder_process.h>
#include <unistd.h>

#include <cstdio>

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

int main() {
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
  auto client = ndk::SharedRefBase::make<PrintingClient>();
  int32_t result = -1;
  if (!service->registerClient(client, &result).isOk() || result != 0) return 3;
  printf("registered\n");
  fflush(stdout);
  sleep(120);
  return 0;
}
