// Costs of a call and of a queue transfer, next to their baselines: a call
// on the local object against one through proxy, parcel and binder thread;
// a queue write+read against a plain memcpy of the same bytes. Between
// processes (with the test peer in a child): a two-way call against a round
// trip of the same bytes over a plain unix socketpair to a child; one-way
// calls per second; a 4 KiB queue write read by the peer against the
// memcpys.
#include <android/binder_manager.h>
#include <android/binder_parcel_utils.h>
#include <benchmark/benchmark.h>
#include <fmq/AidlMessageQueue.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <torvane/binder_domain.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <thread>
#include <vector>

#include "../tests/echo_interface.h"
#include "../tests/peer_control.h"

extern char** environ;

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

// ---- between processes ----

using namespace torvane::binder::peer;
using PeerQueue = android::AidlMessageQueue<int8_t, android::SynchronizedReadWrite>;
constexpr char kInstance[] = "torvane.test.IEcho/bench";
constexpr char kText[] = "hello, binder";
// The frames of echo(kText): request and reply, header included.
constexpr size_t kCallFrame = 136, kReplyFrame = 76;

// The peer process, started once for the program under its own path root.
struct Peer {
  Peer() {
    char root[] = "/tmp/binder-bench.XXXXXX";
    root_ = mkdtemp(root);
    setenv("TORVANE_ROOT", root_.c_str(), 1);
    std::string peer = BINDER_PEER;
    const char* argv[] = {peer.c_str(), "serve", kInstance, nullptr};
    posix_spawn(&pid_, argv[0], nullptr, nullptr, const_cast<char**>(argv), environ);
    for (int i = 0; i < 2000 && control_.get() == nullptr; ++i) {
      control_.set(AServiceManager_checkService((std::string(kInstance) + "/control").c_str()));
      if (control_.get() == nullptr) usleep(5000);
    }
    echo_ = aidl::torvane::test::IEcho::fromBinder(ndk::SpAIBinder(AServiceManager_checkService(kInstance)));
    static AIBinder_Class* clazz = AIBinder_Class_define(
        kControlDescriptor, [](void* a) { return a; }, [](void*) {},
        [](AIBinder*, transaction_code_t, const AParcel*, AParcel*) -> binder_status_t {
          return STATUS_UNKNOWN_TRANSACTION;
        });
    if (control_.get() != nullptr) AIBinder_associateClass(control_.get(), clazz);
  }
  ~Peer() {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    std::filesystem::remove_all(root_);
  }
  binder_status_t Control(Code code, const std::function<void(AParcel*)>& write,
                          const std::function<void(const AParcel*)>& read) {
    ndk::ScopedAParcel in, out;
    AIBinder_prepareTransaction(control_.get(), in.getR());
    write(in.get());
    binder_status_t st = AIBinder_transact(control_.get(), code, in.getR(), out.getR(), 0);
    if (st == STATUS_OK) read(out.get());
    return st;
  }

  std::string root_;
  pid_t pid_ = -1;
  ndk::SpAIBinder control_;
  std::shared_ptr<aidl::torvane::test::IEcho> echo_;
};

// Killed at exit, with its root.
Peer& ThePeer() {
  static Peer peer;
  return peer;
}

void BM_SocketpairRoundTrip(benchmark::State& state) {
  int sv[2];
  socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv);
  pid_t child = fork();
  if (child == 0) {
    close(sv[0]);
    std::vector<char> buf(kCallFrame);
    while (recv(sv[1], buf.data(), kCallFrame, MSG_WAITALL) == static_cast<ssize_t>(kCallFrame)) {
      if (send(sv[1], buf.data(), kReplyFrame, MSG_NOSIGNAL) != static_cast<ssize_t>(kReplyFrame)) break;
    }
    _exit(0);
  }
  close(sv[1]);
  std::vector<char> buf(kCallFrame, 'x');
  for (auto _ : state) {
    send(sv[0], buf.data(), kCallFrame, MSG_NOSIGNAL);
    recv(sv[0], buf.data(), kReplyFrame, MSG_WAITALL);
  }
  close(sv[0]);
  waitpid(child, nullptr, 0);
}
BENCHMARK(BM_SocketpairRoundTrip)->UseRealTime();

void BM_ProcessTwoWayCall(benchmark::State& state) {
  auto& echo = ThePeer().echo_;
  if (!echo) return state.SkipWithError("no peer");
  std::string out;
  for (auto _ : state) {
    if (!echo->echo(kText, &out).isOk()) return state.SkipWithError("call failed");
  }
}
BENCHMARK(BM_ProcessTwoWayCall)->UseRealTime();

void BM_ProcessOneWayCall(benchmark::State& state) {
  auto& echo = ThePeer().echo_;
  if (!echo) return state.SkipWithError("no peer");
  int32_t seq = 0;
  for (auto _ : state) echo->post(seq++);
  std::vector<int32_t> posted;
  echo->posted(&posted);  // all delivered before the next run
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ProcessOneWayCall)->UseRealTime();

// Written here, read by the peer in 4 KiB pieces, against BM_Memcpy. Blocking (range 1): each
// side sleeps on the event flag when the 8 KiB ring is full or empty, so a
// futex wake between processes bounds it. Polling (range 0): both sides
// retry the non-blocking calls through a 64 KiB ring, so the copies and the
// cache lines moving between the two processes bound it.
void BM_ProcessFmqWriteRead(benchmark::State& state) {
  const bool blocking = state.range(0) == 1;
  Peer& peer = ThePeer();
  aidl::android::hardware::common::fmq::MQDescriptor<int8_t, android::SynchronizedReadWrite> desc;
  peer.Control(
      kQueueCreate, [&](AParcel* p) { AParcel_writeInt32(p, blocking ? 2 * kChunk : 16 * kChunk); },
      [&](const AParcel* p) { ndk::AParcel_readData(p, &desc); });
  PeerQueue queue(desc, false);
  if (!queue.isValid()) return state.SkipWithError("no queue");
  constexpr int64_t kTimeout = 5'000'000'000;
  const int64_t total = state.max_iterations * static_cast<int64_t>(kChunk);
  std::thread reader([&] {
    peer.Control(
        kQueueDrain,
        [&](AParcel* p) {
          AParcel_writeInt64(p, total);
          AParcel_writeInt64(p, blocking ? kTimeout : -kTimeout);
        },
        [](const AParcel*) {});
  });
  std::vector<int8_t> chunk(kChunk, 1);
  for (auto _ : state) {
    if (blocking) {
      queue.writeBlocking(chunk.data(), kChunk, kTimeout);
    } else {
      for (int spins = 0; !queue.write(chunk.data(), kChunk);) {
        if (++spins % 64 == 0) sched_yield();
      }
    }
  }
  reader.join();
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kChunk));
}
BENCHMARK(BM_ProcessFmqWriteRead)->Arg(0)->Arg(1)->Iterations(50000)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
