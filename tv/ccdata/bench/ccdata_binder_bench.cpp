// The binder transport between two processes against the unix socket and
// a plain socketpair, in one run: the round trip of one "stat" (client on
// libcaldrovent, server in the test host), and streaming one device to one
// client. The server sees an unsignalled client write only when its 100 ms
// queue wait ends: the binder round trip is bound by that wait.

#include <benchmark/benchmark.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "caldrovent/dataserver_client.h"
#include "test_host.h"
#include "test_transport.h"
#include "torvane/testing/temp_root.h"

namespace {

using Clock = std::chrono::steady_clock;

// One host for the whole run (the binder endpoint of a process is made once).
struct Setup {
  Setup() {
    root = std::make_unique<torvane::testing::TempRoot>();
    ok = host.Start(*root, {"--binder", "1"});
    setenv("CCDATASERVER_SOCKET", root->Map("/run/ccdataserver.sock").c_str(), 1);
  }
  std::unique_ptr<torvane::testing::TempRoot> root;
  ccdata::testing::TestHost host;
  bool ok = false;
};
// Destroyed at exit, which ends the host.
Setup& TheSetup() {
  static Setup s;
  return s;
}

// The next message of type want: its size, or -1.
int Next(ds_connection_s* h, int32_t want, uint8_t* buf, uint32_t size) {
  auto deadline = Clock::now() + std::chrono::seconds(10);
  while (Clock::now() < deadline) {
    int n = dataserver_read_message(h, buf, size, 200);
    if (n < -2) return -1;
    if (n < 12) continue;
    int32_t type;
    memcpy(&type, buf + 4, 4);
    if (type == want) return n;
  }
  return -1;
}

void StatRoundTrip(benchmark::State& state, bool binder) {
  if (!TheSetup().ok) {
    state.SkipWithError("test host did not start");
    return;
  }
  ds_connection_s* h = binder ? dataserver_connect() : dataserver_connect_socket();
  std::vector<uint8_t> stat = ccdata::testing::Control("stat");
  static uint8_t buf[8192];
  for (auto _ : state) {
    if (dataserver_write_message(h, stat.data(), static_cast<uint32_t>(stat.size())) <= 0 ||
        Next(h, 2, buf, sizeof(buf)) < 0) {
      state.SkipWithError("no answer");
      break;
    }
  }
  dataserver_disconnect(h);
}
void BM_StatRoundTripBinder(benchmark::State& state) { StatRoundTrip(state, true); }
void BM_StatRoundTripUnix(benchmark::State& state) { StatRoundTrip(state, false); }
BENCHMARK(BM_StatRoundTripBinder)->Iterations(20)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_StatRoundTripUnix)->Iterations(2000)->Unit(benchmark::kMicrosecond);

// The same sizes over a socketpair to a forked child that answers.
void BM_SocketpairRoundTrip(benchmark::State& state) {
  int sv[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) {
    state.SkipWithError("socketpair");
    return;
  }
  constexpr size_t kAsk = 17, kAnswer = 200;
  pid_t child = fork();
  if (child == 0) {
    close(sv[0]);
    char in[kAsk], out[kAnswer] = {};
    for (;;) {
      size_t got = 0;
      while (got < kAsk) {
        ssize_t r = read(sv[1], in + got, kAsk - got);
        if (r <= 0) _exit(0);
        got += r;
      }
      if (write(sv[1], out, kAnswer) != static_cast<ssize_t>(kAnswer)) _exit(0);
    }
  }
  close(sv[1]);
  char ask[kAsk] = {}, answer[kAnswer];
  for (auto _ : state) {
    if (write(sv[0], ask, kAsk) != static_cast<ssize_t>(kAsk)) break;
    size_t got = 0;
    while (got < kAnswer) {
      ssize_t r = read(sv[0], answer + got, kAnswer - got);
      if (r <= 0) break;
      got += r;
    }
  }
  close(sv[0]);
  waitpid(child, nullptr, 0);
}
BENCHMARK(BM_SocketpairRoundTrip)->Iterations(20000)->Unit(benchmark::kMicrosecond);

// One client reads the host's block source ("/dev/vbi") for two seconds.
void Stream(benchmark::State& state, bool binder) {
  if (!TheSetup().ok) {
    state.SkipWithError("test host did not start");
    return;
  }
  ds_connection_s* h = binder ? dataserver_connect() : dataserver_connect_socket();
  std::vector<uint8_t> src = ccdata::testing::Control("src_set /dev/vbi:bench");
  static uint8_t buf[8192];
  dataserver_write_message(h, src.data(), static_cast<uint32_t>(src.size()));
  Next(h, 2, buf, sizeof(buf));
  int64_t messages = 0, bytes = 0;
  for (auto _ : state) {
    auto end = Clock::now() + std::chrono::seconds(2);
    while (Clock::now() < end) {
      int n = dataserver_read_message(h, buf, sizeof(buf), 100);
      if (n < -2) break;
      if (n > 12) {
        ++messages;
        bytes += n - 12;
      }
    }
  }
  state.counters["messages/s"] = benchmark::Counter(static_cast<double>(messages) / 2);
  state.counters["payload MB/s"] = benchmark::Counter(static_cast<double>(bytes) / 2 / 1e6);
  dataserver_disconnect(h);
}
void BM_StreamToBinderClient(benchmark::State& state) { Stream(state, true); }
void BM_StreamToUnixClient(benchmark::State& state) { Stream(state, false); }
BENCHMARK(BM_StreamToBinderClient)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StreamToUnixClient)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
