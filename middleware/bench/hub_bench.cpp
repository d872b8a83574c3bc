// Message hub figures: broadcast throughput through the queue (one and four
// publishers, ten listeners) against a direct sendMsg broadcast, and the
// delivery latency of a message posted to an idle hub.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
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

// One message posted to an idle hub: time until a listener has it. The
// reader sleeps 10 ms whenever the queue is empty.
void BM_PostLatencyIdle(benchmark::State& state) {
  Setup s;
  long expected = 0;
  for (auto _ : state) {
    std::this_thread::sleep_for(std::chrono::microseconds(3700));  // land at varying points of the poll
    expected += kListeners;
    auto start = std::chrono::steady_clock::now();
    s.hub.postMsg(1, nullptr, 0, false);
    while (s.delivered.load(std::memory_order_relaxed) < expected) std::this_thread::yield();
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
}
BENCHMARK(BM_PostLatencyIdle)->UseManualTime()->Iterations(200)->Unit(benchmark::kMicrosecond);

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
