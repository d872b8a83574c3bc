// The service program's start-up: the binder thread pool, the servant (its
// settings database made before the audio server is awaited), the wait for
// the audio server, init, registration, then serving.
#define LOG_TAG "KavriSound"

#include <android/binder_manager.h>
#include <android/binder_process.h>
#include <binder/IServiceManager.h>
#include <log/log.h>
#include <time.h>
#include <unistd.h>

#include <string>

#include "KavriSound.h"
#include "kavrisound_log.h"

// Asks for the service every 100 ms with no time limit, so start-up stays here until it appears. A
// null name returns at once without waiting.
void waitAudioService(const char* name) {
  if (name == nullptr) {
    KS_LOGE("server name is NULL");
    return;
  }
  timespec start{};
  clock_gettime(CLOCK_MONOTONIC, &start);
  android::sp<android::IServiceManager> sm = android::defaultServiceManager();
  const android::String16 service(name);
  while (sm->checkService(service) == nullptr) usleep(100000);
  timespec end{};
  clock_gettime(CLOCK_MONOTONIC, &end);
  // The nanosecond part may be negative and then corrects the seconds: from 1.9 s to 3.1 s gives
  // 2000 - 800 = 1200 ms.
  long long ms = (end.tv_sec - start.tv_sec) * 1000LL + (end.tv_nsec - start.tv_nsec) / 1000000;
  KS_LOGI("success, waited for %lld ms for %s", ms, name);
}

void registerKavriSound(const std::shared_ptr<KavriSound>& service) {
  const std::string instance = std::string(KavriSound::descriptor) + "/default";
  binder_status_t status = AServiceManager_addService(service->asBinder().get(), instance.c_str());
  if (status != STATUS_OK) {
    // Ends the process, since clients could not find a service that has no entry.
    LOG_ALWAYS_FATAL("Check failed: status == STATUS_OK Failed to add KavriSound Factory, status=%d", status);
  }
}

int kavriSoundServiceMain() {
  ABinderProcess_setThreadPoolMaxThreadCount(16);
  ABinderProcess_startThreadPool();
  std::shared_ptr<KavriSound> service = ::ndk::SharedRefBase::make<KavriSound>();
  KS_LOGI("start waiting for audioserver...");
  waitAudioService("media.audio_flinger");
  waitAudioService("media.audio_policy");
  // init() comes before registration so that no client can find the service by name before it is
  // set up.
  service->init();
  registerKavriSound(service);
  // The main thread joins the pool here and serves calls too, which keeps the process alive.
  ABinderProcess_joinThreadPool();
  return 0;
}
