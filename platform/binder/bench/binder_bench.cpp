// Costs of a call and of a queue transfer, next to their baselines: a call
// on the local object against one through proxy, parcel and binder thread;
// a queue write+read against a plain memcpy of the same bytes.
#include <android/binder_manager.h>
#include <benchmark/benchmark.h>
#include <fmq/AidlMessageQueue.h>
#include <torvane/binder_domain.h>

#include <cstring>
#include <vector>

#include "../tests/echo_interface.h"

namespace {

class Echo : public aidl::torvane::test::BnEcho {
  ndk::ScopedAStatus echo(const std::string& s, std::string* out) override {
    *out = s;
    return ndk::ScopedAStatus::ok();
  }
  ndk::ScopedAStatus reverse(const std::vector<int32_t>&, std::vector<int32_t>*) override { return ok(); }
  ndk::ScopedAStatus post(int32_t) override { return ok(); }
  ndk::ScopedAStatus posted(std::vector<int32_t>*) override { return ok(); }
  ndk::ScopedAStatus setCallback(const std::shared_ptr<aidl::torvane::test::IEchoCallback>&) override {
    return ok();
  }
  ndk::ScopedAStatus whoCalls(aidl::torvane::test::Caller*) override { return ok(); }
  ndk::ScopedAStatus fail(int32_t, const std::string&) override { return ok(); }
  ndk::ScopedAStatus readFd(const ndk::ScopedFileDescriptor&, std::string*) override { return ok(); }
  static ndk::ScopedAStatus ok() { return ndk::ScopedAStatus::ok(); }
};

// Baselines: a direct call on the local object (what fromBinder gives in
// one domain), and the proxy's parcels run on the calling thread.
void BM_DirectCall(benchmark::State& state) {
  auto service = ndk::SharedRefBase::make<Echo>();
  auto echo = aidl::torvane::test::IEcho::fromBinder(service->asBinder());
  std::string out;
  for (auto _ : state) echo->echo("hello, binder", &out);
}
BENCHMARK(BM_DirectCall);

void BM_LocalTransact(benchmark::State& state) {
  auto service = ndk::SharedRefBase::make<Echo>();
  auto echo = ndk::SharedRefBase::make<aidl::torvane::test::BpEcho>(service->asBinder());
  std::string out;
  for (auto _ : state) echo->echo("hello, binder", &out);
}
BENCHMARK(BM_LocalTransact);

void BM_CrossDomainCall(benchmark::State& state) {
  torvane::binder::Domain server("bench-server");
  {
    torvane::binder::ScopedDomain in(server);
    auto service = ndk::SharedRefBase::make<Echo>();
    AServiceManager_addService(service->asBinder().get(), "bench");
  }
  auto echo = aidl::torvane::test::IEcho::fromBinder(ndk::SpAIBinder(AServiceManager_checkService("bench")));
  std::string out;
  for (auto _ : state) echo->echo("hello, binder", &out);
  torvane::binder::ResetServiceManager();
}
BENCHMARK(BM_CrossDomainCall);

constexpr size_t kChunk = 4096;

void BM_Memcpy(benchmark::State& state) {
  // In and out, as the queue copies.
  std::vector<int8_t> a(kChunk, 1), ring(kChunk * 4), b(kChunk);
  for (auto _ : state) {
    std::memcpy(ring.data(), a.data(), kChunk);
    benchmark::DoNotOptimize(ring.data());
    std::memcpy(b.data(), ring.data(), kChunk);
    benchmark::DoNotOptimize(b.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kChunk));
}
BENCHMARK(BM_Memcpy);

void BM_FmqWriteRead(benchmark::State& state) {
  using Queue = android::AidlMessageQueue<int8_t, android::SynchronizedReadWrite>;
  Queue writer(kChunk * 4, true);
  Queue reader(writer.dupeDesc());
  std::vector<int8_t> a(kChunk, 1), b(kChunk);
  for (auto _ : state) {
    writer.write(a.data(), kChunk);
    reader.read(b.data(), kChunk);
    benchmark::DoNotOptimize(b.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kChunk));
}
BENCHMARK(BM_FmqWriteRead);

}  // namespace

BENCHMARK_MAIN();
