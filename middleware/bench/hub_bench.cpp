// Message hub figures: broadcast throughput through the queue (one and four
// publishers, ten listeners) against a direct sendMsg broadcast, and the
// delivery latency of a message posted to an idle hub against a bare
// condition-variable wake.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "MwMsgHub.h"

namespace {

constexpr int kListeners = 10;

class CountingListener : public IMwModuleMsgListener {
 public:
  explicit CountingListener(std::atomic<long>* total) : total_(total) {}
  bool onMsg(uint32_t, void*, uint32_t, bool) override {
    total_->fetch_add(1, std::memory_order_relaxed);
    return false;  // every listener sees every message
  }

 private:
  std::atomic<long>* total_;
};

struct Setup {
  MwMsgHub hub;
  std::atomic<long> delivered{0};
  std::vector<CountingListener> listeners;
  Setup() {
    listeners.reserve(kListeners);
    for (int i = 0; i < kListeners; ++i) listeners.emplace_back(&delivered);
    for (auto& l : listeners) hub.registerHandler(&l);
  }
  ~Setup() {
    for (auto& l : listeners) hub.unregisterHandler(&l);
  }
};

// Baseline: a synchronous broadcast to the same ten listeners.
void BM_SendMsgDirect(benchmark::State& state) {
  Setup s;
  uint32_t payload[4] = {1, 2, 3, 4};
  for (auto _ : state) s.hub.sendMsg(1, payload, sizeof(payload), false);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SendMsgDirect);

// Messages posted by N publishers and delivered by the reader to ten
// listeners; an iteration ends when all are delivered.
void BM_PostThroughput(benchmark::State& state) {
  const int publishers = static_cast<int>(state.range(0));
  const int batch = static_cast<int>(state.range(1));
  Setup s;
  uint32_t payload[4] = {1, 2, 3, 4};
  long expected = 0;
  for (auto _ : state) {
    expected += static_cast<long>(batch) * kListeners;
    std::vector<std::thread> pubs;
    for (int p = 0; p < publishers; ++p) {
      pubs.emplace_back([&, p] {
        for (int i = p; i < batch; i += publishers) s.hub.postMsg(i, payload, sizeof(payload), false);
      });
    }
    for (auto& t : pubs) t.join();
    while (s.delivered.load(std::memory_order_relaxed) < expected) std::this_thread::yield();
  }
  state.SetItemsProcessed(state.iterations() * batch);
}
BENCHMARK(BM_PostThroughput)
    ->Args({1, 20000})
    ->Args({4, 20000})
    ->Args({1, 100})
    ->Args({4, 100})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// Mean, median and 99th percentile of latencies in microseconds.
struct Spread {
  double mean, p50, p99;
};
Spread spreadOf(std::vector<double> us) {
  std::sort(us.begin(), us.end());
  double sum = 0;
  for (double v : us) sum += v;
  auto at = [&](double q) { return us[static_cast<size_t>(q * static_cast<double>(us.size() - 1))]; };
  return {sum / static_cast<double>(us.size()), at(0.5), at(0.99)};
}

// Random pauses between samples, so that they land at every point of any
// period the waiting side may have (a fixed pause can lock into phase).
class Pauses {
 public:
  void pause() { std::this_thread::sleep_for(std::chrono::microseconds(dist_(rng_))); }

 private:
  std::mt19937 rng_{12345};
  std::uniform_int_distribution<int> dist_{1000, 14000};
};

// Baseline for the idle latency: a thread asleep on a condition variable is
// woken, and the waker sees it run, exactly as the hub's delivery is seen.
std::vector<double> bareWakeSamples(int n) {
  std::mutex mu;
  std::condition_variable cv;
  long posted = 0;
  bool quit = false;
  std::atomic<long> seen{0};
  std::thread waiter([&] {
    std::unique_lock<std::mutex> lock(mu);
    for (long done = 0;;) {
      cv.wait(lock, [&] { return posted > done || quit; });
      if (quit) return;
      done = posted;
      seen.store(done, std::memory_order_relaxed);
    }
  });
  Pauses pauses;
  std::vector<double> us;
  for (long i = 1; i <= n; ++i) {
    pauses.pause();
    auto start = std::chrono::steady_clock::now();
    {
      std::lock_guard<std::mutex> lock(mu);
      posted = i;
    }
    cv.notify_one();
    while (seen.load(std::memory_order_relaxed) < i) std::this_thread::yield();
    us.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
  }
  {
    std::lock_guard<std::mutex> lock(mu);
    quit = true;
  }
  cv.notify_one();
  waiter.join();
  return us;
}

// One message posted to an idle hub: time until a listener has it, next to
// a bare condition-variable wake measured in the same run (counters in us;
// x_bare is the ratio of the means, p99_x_bare of the 99th percentiles).
void BM_PostLatencyIdle(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  Setup s;
  Pauses pauses;
  std::vector<double> us;
  long expected = 0;
  for (auto _ : state) {  // one iteration of n samples; its time is their mean
    for (int i = 0; i < n; ++i) {
      pauses.pause();
      expected += kListeners;
      auto start = std::chrono::steady_clock::now();
      s.hub.postMsg(1, nullptr, 0, false);
      while (s.delivered.load(std::memory_order_relaxed) < expected) std::this_thread::yield();
      us.push_back(
          std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
    }
    state.SetIterationTime(spreadOf(us).mean / 1e6);
  }
  Spread hub = spreadOf(us);
  Spread bare = spreadOf(bareWakeSamples(n));
  state.counters["mean_us"] = hub.mean;
  state.counters["p50_us"] = hub.p50;
  state.counters["p99_us"] = hub.p99;
  state.counters["bare_mean_us"] = bare.mean;
  state.counters["bare_p99_us"] = bare.p99;
  state.counters["x_bare"] = hub.mean / bare.mean;
  state.counters["p99_x_bare"] = hub.p99 / bare.p99;
}
BENCHMARK(BM_PostLatencyIdle)->Arg(300)->UseManualTime()->Iterations(1)->Unit(benchmark::kMicrosecond);

// Baseline for the latency: the same delivery by sendMsg.
void BM_SendLatency(benchmark::State& state) {
  Setup s;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    s.hub.sendMsg(1, nullptr, 0, false);
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
}
BENCHMARK(BM_SendLatency)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
