// The IKavriSound servant's costs: a setter's round trip (proxy, stub,
// effect record, database put) next to a flag read (code 82) in the same
// run; and the program's time from the audio services appearing to its
// registration, the effects' readiness answered at once.
#include <aidl/vendor/torvane/hardware/kavrisound/IKavriSound.h>
#include <android/binder_manager.h>
#include <benchmark/benchmark.h>
#include <sys/stat.h>
#include <torvane/binder_domain.h>

#include <chrono>
#include <thread>

#include "KavriSound.h"
#include "effect_test_env.h"

namespace {

using aidl::vendor::torvane::hardware::kavrisound::IKavriSound;
using torvane::binder::Domain;
using torvane::binder::ScopedDomain;
constexpr const char* kInstance = "vendor.torvane.hardware.kavrisound.IKavriSound/default";

// One servant for the run, in a domain of its own; the caller in another.
struct Bench {
  Bench() : service("kavrisound", 1041, 3001), app("app", 10057, 4242) {
    torvane::audio::server::startServices();
    {
      ScopedDomain in(service);
      servant = ndk::SharedRefBase::make<KavriSound>();
      servant->init();
      registerKavriSound(servant);
    }
    ScopedDomain in(app);
    proxy = IKavriSound::fromBinder(ndk::SpAIBinder(AServiceManager_checkService(kInstance)));
  }
  effecttest::Set set;  // made first: the root, the INI, the models
  Domain service;
  Domain app;
  std::shared_ptr<KavriSound> servant;
  std::shared_ptr<IKavriSound> proxy;
};

Bench& B() {
  static Bench* bench = new Bench();
  return *bench;
}

void BM_SetBalanceRoundTrip(benchmark::State& state) {
  Bench& b = B();
  ScopedDomain in(b.app);
  int i = 0;
  for (auto _ : state) {
    int32_t r = -1;
    b.proxy->AudioEffect_setBalance(i++ % 100, &r);
    if (r != 0) state.SkipWithError("setBalance failed");
  }
}
BENCHMARK(BM_SetBalanceRoundTrip)->MinTime(1.0);

void BM_IsBasicEffectEnabled(benchmark::State& state) {
  Bench& b = B();
  ScopedDomain in(b.app);
  for (auto _ : state) {
    bool on = false;
    b.proxy->AudioEffect_isBasicEffectEnabled(&on);
    benchmark::DoNotOptimize(on);
  }
}
BENCHMARK(BM_IsBasicEffectEnabled)->MinTime(1.0);

// The real program under a root of its own; the services appear 300 ms
// after it starts, so the time measured is registration minus that.
void BM_ServicesToRegistration(benchmark::State& state) {
  constexpr auto kServicesAfter = std::chrono::milliseconds(300);
  for (auto _ : state) {
    torvane::testing::TempRoot root;
    torvane::MakeDirs(root.Map("/data/kavrisound"));
    root.WriteFile(KavriSoundDb::kVendorIniPath, "[QV_AUDIO_EFFECT]\n");
    std::string script = "services 300 300\n";
    for (int s = 0; s < 8; ++s) {
      std::string key = std::string("tvn_effect_") + effecttest::kSlots[s].name;
      script += std::string("effect ") + effecttest::AskedUuid(s) + "\nreply " + key + " " + key + "=1\n";
    }
    for (const auto& [k, v] : effecttest::BasicConfig()) script += "reply " + k + " " + k + "=" + v + "\n";
    root.WriteFile(torvane::audio::server::kScriptPath, script);
    const std::string registered =
        root.Map("/dev/socket/binder/services/vendor.torvane.hardware.kavrisound.IKavriSound%2fdefault");
    torvane::testing::ChildProcess program;
    auto start = std::chrono::steady_clock::now();
    if (!program.Start(SERVICE_PROGRAM, {})) {
      state.SkipWithError("cannot start the program");
      return;
    }
    struct stat st;
    while (stat(registered.c_str(), &st) != 0) {
      if (std::chrono::steady_clock::now() - start > std::chrono::seconds(30)) {
        state.SkipWithError("never registered");
        return;
      }
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    auto took = std::chrono::steady_clock::now() - start - kServicesAfter;
    state.SetIterationTime(std::chrono::duration<double>(took).count());
  }
}
BENCHMARK(BM_ServicesToRegistration)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
