// Shared set-up of the IKavriSound servant tests: the servant started as the
// program starts it and clients in binder domains of their own.
#pragma once

#include <aidl/vendor/torvane/hardware/kavrisound/BnKavriSoundClient.h>
#include <aidl/vendor/torvane/hardware/kavrisound/IKavriSound.h>
#include <android/binder_manager.h>
#include <torvane/binder_domain.h>

#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "KavriSound.h"
#include "effect_test_env.h"
#include "method_table.h"

namespace servicetest {

using aidl::vendor::torvane::hardware::kavrisound::BnKavriSoundClient;
using aidl::vendor::torvane::hardware::kavrisound::IKavriSound;
using torvane::binder::Domain;
using torvane::binder::ScopedDomain;

inline constexpr const char* kInstance = "vendor.torvane.hardware.kavrisound.IKavriSound/default";

// A client's callback object: records events, may fail or run a hook.
class Client : public BnKavriSoundClient {
 public:
  ndk::ScopedAStatus onKavriSoundEvent(int32_t event, const std::vector<int32_t>& data) override {
    std::function<void()> hook;
    {
      std::lock_guard<std::mutex> lock(mu_);
      events_.emplace_back(event, data);
      hook = hook_;
    }
    if (hook) hook();
    if (fail.load()) return ndk::ScopedAStatus::fromExceptionCode(EX_TRANSACTION_FAILED);
    return ndk::ScopedAStatus::ok();
  }
  std::vector<std::pair<int32_t, std::vector<int32_t>>> events() {
    std::lock_guard<std::mutex> lock(mu_);
    return events_;
  }
  void setHook(std::function<void()> hook) {
    std::lock_guard<std::mutex> lock(mu_);
    hook_ = std::move(hook);
  }
  std::atomic<bool> fail{false};

 private:
  std::mutex mu_;
  std::vector<std::pair<int32_t, std::vector<int32_t>>> events_;
  std::function<void()> hook_;
};

// The servant started as the program starts it: constructed, the audio
// server present, init, registered.
struct Running {
  explicit Running(effecttest::server::ServiceDelays delays = {}) : domain("kavrisound", 1041, 3001) {
    effecttest::server::startServices(delays);
    ScopedDomain in(domain);
    servant = ndk::SharedRefBase::make<KavriSound>();
    // As in the program, the servant lives until the process ends.
    static auto* kept = new std::vector<std::shared_ptr<KavriSound>>();
    kept->push_back(servant);
    servant->init();
    EXPECT_EQ(AServiceManager_addService(servant->asBinder().get(), kInstance), EX_NONE);
  }
  Domain domain;
  std::shared_ptr<KavriSound> servant;
};

inline std::shared_ptr<IKavriSound> Connect(const Domain& d) {
  ScopedDomain in(d);
  ndk::SpAIBinder binder(AServiceManager_checkService(kInstance));
  return IKavriSound::fromBinder(binder);
}

inline std::shared_ptr<Client> MakeClient(const Domain& d) {
  ScopedDomain in(d);
  return ndk::SharedRefBase::make<Client>();
}

}  // namespace servicetest
