// Caption data server over its unix socket, each figure against a plain
// socketpair measured in the same run: stream throughput to 1, 10 and 100
// clients, device-to-client latency of 52-byte blocks, idle CPU per
// connection.

#include <android/log.h>
#include <benchmark/benchmark.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

#include "ccdataserver/ds_reader.h"
#include "ccdataserver/ds_socket.h"
#include "device_models.h"
#include "raw_client.h"
#include "torvane/testing/temp_root.h"

namespace {

using ccdata::testing::RawClient;
using ccdata::testing::WireMessage;
using clock_type = std::chrono::steady_clock;

constexpr char kPath[] = "/run/ccdataserver.sock";

void Quiet(const struct __android_logger_data*, const char*) {}

struct Server {
  Server() {
    __android_log_set_logger(Quiet);
    torvane::testing::MakeDirs(root.path() + "/run");
    rlimit rl;
    getrlimit(RLIMIT_NOFILE, &rl);
    rl.rlim_cur = rl.rlim_max;
    setrlimit(RLIMIT_NOFILE, &rl);
    socket_server_start_unix(kPath);
  }
  ~Server() { socket_server_stop_unix(); }
  std::vector<RawClient> Clients(int n, const char* device) {
    std::vector<RawClient> out(n);
    for (auto& c : out) {
      c.ConnectUnix(root.Map(kPath));
      c.Command("rb_en 65536");
      c.Command(std::string("src_set ") + device + ":bench");
    }
    return out;
  }
  torvane::testing::TempRoot root;
};

// Reads everything the clients get for the given time; returns the data
// payload bytes of each.
std::vector<uint64_t> Collect(std::vector<RawClient>& clients, std::chrono::milliseconds duration) {
  std::vector<uint64_t> bytes(clients.size());
  std::vector<pollfd> fds(clients.size());
  auto end = clock_type::now() + duration;
  while (clock_type::now() < end) {
    for (size_t i = 0; i < clients.size(); ++i) fds[i] = {clients[i].fd(), POLLIN, 0};
    if (poll(fds.data(), fds.size(), 10) <= 0) continue;
    for (size_t i = 0; i < clients.size(); ++i) {
      if (!(fds[i].revents & POLLIN)) continue;
      std::vector<WireMessage> got;
      clients[i].Drain(&got);
      for (const auto& m : got) {
        if (m.type == 0) bytes[i] += m.payload.size();
        if (m.type == 3) clients[i].Send(ccdata::testing::Control("rb_en 65536"));
      }
    }
  }
  return bytes;
}

void Report(benchmark::State& state, const std::vector<uint64_t>& bytes, double seconds) {
  uint64_t total = 0;
  for (uint64_t b : bytes) total += b;
  state.counters["MBps_total"] = total / seconds / 1e6;
  state.counters["MBps_per_client"] = total / seconds / 1e6 / bytes.size();
}

// Stream device: 32-bit counters, 60000 bytes a read (a read must fit the
// 65536-byte ring whole; the stream type pauses 100 ms after each read).
void BM_StreamToClients(benchmark::State& state) {
  ccdata::testing::Installed<ccdata::testing::CounterModel> counter("/dev/random");
  ds_random_block_size = 60000;
  Server server;
  auto clients = server.Clients(static_cast<int>(state.range(0)), "/dev/random");
  for (auto _ : state) Report(state, Collect(clients, std::chrono::seconds(2)), 2.0);
  ds_random_block_size = 512;
}
BENCHMARK(BM_StreamToClients)->Arg(1)->Arg(10)->Arg(100)->Iterations(1)->Unit(benchmark::kMillisecond);

// Block device: 52-byte records as fast as the reader takes them.
void BM_BlocksToClients(benchmark::State& state) {
  ccdata::testing::Installed<ccdata::testing::VbiModel> vbi("/dev/vbi");
  vbi->SetEndless(50);
  vbi->SetPace(false);
  Server server;
  auto clients = server.Clients(static_cast<int>(state.range(0)), "/dev/vbi");
  for (auto _ : state) Report(state, Collect(clients, std::chrono::seconds(2)), 2.0);
}
BENCHMARK(BM_BlocksToClients)->Arg(1)->Arg(10)->Arg(100)->Iterations(1)->Unit(benchmark::kMillisecond);

// Baseline: the same kind of bytes through a plain socketpair in 5248-byte writes.
void BM_SocketpairBaseline(benchmark::State& state) {
  int fds[2];
  socketpair(AF_UNIX, SOCK_STREAM, 0, fds);
  std::atomic<bool> stop{false};
  std::thread writer([&] {
    std::vector<uint8_t> chunk(5248, 0x5a);
    while (!stop.load()) {
      pollfd p = {fds[0], POLLOUT, 0};
      if (poll(&p, 1, 10) <= 0) continue;
      if (send(fds[0], chunk.data(), chunk.size(), MSG_DONTWAIT | MSG_NOSIGNAL) < 0 && errno != EAGAIN) break;
    }
  });
  for (auto _ : state) {
    uint64_t total = 0;
    std::vector<uint8_t> buf(65536);
    auto end = clock_type::now() + std::chrono::seconds(2);
    while (clock_type::now() < end) {
      ssize_t n = recv(fds[1], buf.data(), buf.size(), 0);
      if (n <= 0) break;
      total += n;
    }
    state.counters["MBps_total"] = total / 2.0 / 1e6;
  }
  stop = true;
  writer.join();
  close(fds[0]);
  close(fds[1]);
}
BENCHMARK(BM_SocketpairBaseline)->Iterations(1)->Unit(benchmark::kMillisecond);

void Percentiles(benchmark::State& state, std::vector<double>& us) {
  std::sort(us.begin(), us.end());
  if (us.empty()) return;
  state.counters["p50_us"] = us[us.size() / 2];
  state.counters["p99_us"] = us[us.size() * 99 / 100];
}

// Device to client: one 52-byte record pushed into the device model, timed
// until the client holds it; random pauses between samples.
void BM_BlockLatency(benchmark::State& state) {
  ccdata::testing::Installed<ccdata::testing::VbiModel> vbi("/dev/vbi");
  Server server;
  auto clients = server.Clients(1, "/dev/vbi");
  std::mt19937 rng(1);
  std::vector<double> us;
  for (auto _ : state) {
    for (int i = 0; i < 1000; ++i) {
      std::this_thread::sleep_for(std::chrono::microseconds(rng() % 3000));
      auto t0 = clock_type::now();
      vbi->Push(std::vector<uint8_t>(52, static_cast<uint8_t>(i)));
      bool got =
          clients[0].ReadUntil([](const WireMessage& m) { return m.type == 0; }, std::chrono::seconds(1));
      if (got) us.push_back(std::chrono::duration<double, std::micro>(clock_type::now() - t0).count());
    }
  }
  Percentiles(state, us);
}
BENCHMARK(BM_BlockLatency)->Iterations(1)->Unit(benchmark::kMillisecond);

// Baseline: a one-way hop of 52 bytes over a plain socketpair to a waiting thread.
void BM_SocketpairHop(benchmark::State& state) {
  int fds[2];
  socketpair(AF_UNIX, SOCK_STREAM, 0, fds);
  std::mt19937 rng(1);
  std::vector<double> us;
  std::atomic<int64_t> sent_ns{0};
  std::vector<double> hop;
  std::thread reader([&] {
    uint8_t buf[52];
    for (int i = 0; i < 1000; ++i) {
      if (recv(fds[1], buf, sizeof(buf), MSG_WAITALL) != 52) break;
      int64_t now = clock_type::now().time_since_epoch().count();
      hop.push_back((now - sent_ns.load()) / 1000.0);
    }
  });
  for (auto _ : state) {
    uint8_t rec[52] = {};
    for (int i = 0; i < 1000; ++i) {
      std::this_thread::sleep_for(std::chrono::microseconds(rng() % 3000));
      sent_ns = clock_type::now().time_since_epoch().count();
      send(fds[0], rec, sizeof(rec), MSG_NOSIGNAL);
    }
  }
  reader.join();
  Percentiles(state, hop);
  close(fds[0]);
  close(fds[1]);
}
BENCHMARK(BM_SocketpairHop)->Iterations(1)->Unit(benchmark::kMillisecond);

double CpuSeconds() {
  rusage ru;
  getrusage(RUSAGE_SELF, &ru);
  return ru.ru_utime.tv_sec + ru.ru_stime.tv_sec + (ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

// Idle connections: CPU of the whole process per connection, in percent of one core.
void BM_IdleCpuPerConnection(benchmark::State& state) {
  Server server;
  int n = static_cast<int>(state.range(0));
  std::vector<RawClient> clients(n);
  for (auto& c : clients) c.ConnectUnix(server.root.Map(kPath));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  for (auto _ : state) {
    double c0 = CpuSeconds();
    auto t0 = clock_type::now();
    std::this_thread::sleep_for(std::chrono::seconds(2));
    double wall = std::chrono::duration<double>(clock_type::now() - t0).count();
    state.counters["cpu_pct_per_conn"] = (CpuSeconds() - c0) / wall * 100.0 / n;
  }
}
BENCHMARK(BM_IdleCpuPerConnection)->Arg(100)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
