// The IKavriSound servant's costs: a setter's round trip (proxy, stub,
// effect record, database put) next to a flag read (code 82) in the same
// run; and the program's time from the audio services appearing to its
// registration, the effects' readiness answered at once.
#include <aidl/vendor/torvane/hardware/kavrisound/IKavriSound.h>
#include <android/binder_manager.h>
#include <benchmark/benchmark.h>
#include <sys/stat.h>
#include <torvane/binder_domain.h>

#include <algorithm>
#include <chrono>
#include <optional>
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

// The real program under a root of its own; its audio server model
// registers the services 300 ms after it starts. Timed: from the later of
// the audio policy service appearing (seen in the service folder) and the
// program starting its wait (its "start waiting" line, after the servant's
// tables are filled) to the program's registration. The counter
// construction_ms is the time from the start to that line. Argument 0: a
// set that is not a TV (its init applies the sound bar mode, with the
// master mute held about a second); 1: a TV ("ro.vendor.platform.has.tvuimode").
void BM_ServicesToRegistration(benchmark::State& state) {
  using Clock = std::chrono::steady_clock;
  double constructionMs = 0;
  for (auto _ : state) {
    torvane::testing::TempRoot root;
    torvane::MakeDirs(root.Map("/data/kavrisound"));
    root.WriteFile(KavriSoundDb::kVendorIniPath, "[QV_AUDIO_EFFECT]\n");
    if (state.range(0) == 1) root.SeedProperty("ro.vendor.platform.has.tvuimode", "true");
    std::string script = "services 300 300\n";
    for (int s = 0; s < 8; ++s) {
      std::string key = std::string("tvn_effect_") + effecttest::kSlots[s].name;
      script += std::string("effect ") + effecttest::AskedUuid(s) + "\nreply " + key + " " + key + "=1\n";
    }
    for (const auto& [k, v] : effecttest::BasicConfig()) script += "reply " + k + " " + k + "=" + v + "\n";
    root.WriteFile(torvane::audio::server::kScriptPath, script);
    const std::string services = root.Map("/dev/socket/binder/services/");
    const std::string policy = services + "media.audio_policy";
    const std::string registered = services + "vendor.torvane.hardware.kavrisound.IKavriSound%2fdefault";
    torvane::testing::ChildProcess program;
    const auto start = Clock::now();
    if (!program.Start(SERVICE_PROGRAM, {})) {
      state.SkipWithError("cannot start the program");
      return;
    }
    std::optional<Clock::time_point> appeared, waiting;
    struct stat st;
    while (stat(registered.c_str(), &st) != 0) {
      const auto now = Clock::now();
      if (now - start > std::chrono::seconds(60)) {
        state.SkipWithError("never registered");
        return;
      }
      if (!appeared && stat(policy.c_str(), &st) == 0) appeared = now;
      if (!waiting && program.Output().find("start waiting for audioserver...") != std::string::npos)
        waiting = now;
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    const auto end = Clock::now();
    if (!waiting && program.Output().find("start waiting for audioserver...") != std::string::npos)
      waiting = end;
    if (!appeared || !waiting) {
      state.SkipWithError("no policy service or no wait line seen");
      return;
    }
    constructionMs += std::chrono::duration<double, std::milli>(*waiting - start).count();
    state.SetIterationTime(std::chrono::duration<double>(end - std::max(*appeared, *waiting)).count());
  }
  state.counters["construction_ms"] = benchmark::Counter(constructionMs, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_ServicesToRegistration)
    ->Arg(0)
    ->Arg(1)
    ->Iterations(5)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
