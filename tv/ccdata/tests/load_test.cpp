// The bounded load and fault suite: many clients, slow readers, disconnects,
// stops under load. Counts shrink on the slow presets (TORVANE_TIME_SCALE).

#include <android/log.h>
#include <poll.h>
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <thread>

#include "ccdataserver/ds_message.h"
#include "ccdataserver/ds_socket.h"
#include "device_models.h"
#include "raw_client.h"
#include "server_fixture.h"
#include "torvane/testing/temp_root.h"
#include "torvane/testing/watchdog.h"

namespace {

using ccdata::testing::BoundPort;
using ccdata::testing::Control;
using ccdata::testing::CountFds;
using ccdata::testing::CountThreads;
using ccdata::testing::Installed;
using ccdata::testing::RawClient;
using ccdata::testing::VbiModel;
using ccdata::testing::WireMessage;
using torvane::testing::Scaled;
using torvane::testing::WaitUntil;
using namespace std::chrono_literals;

const std::string kOk("ok", 3);

// Counts log lines instead of keeping them: under load the servers log a
// line per dropped unit.
std::atomic<long> g_lines{0};
std::atomic<long> g_errors{0};
void CountingLogger(const struct __android_logger_data* d, const char*) {
  ++g_lines;
  if (d->priority >= ANDROID_LOG_ERROR) ++g_errors;
}

int Scale(int n) {
  const char* s = getenv("TORVANE_TIME_SCALE");
  int scale = s != nullptr ? atoi(s) : 1;
  return scale > 1 ? std::max(1, n / scale) : n;
}

long RssKb() {
  std::ifstream status("/proc/self/status");
  std::string key;
  long value = 0;
  while (status >> key) {
    if (key == "VmRSS:") {
      status >> value;
      return value;
    }
    status.ignore(1 << 20, '\n');
  }
  return 0;
}

class Load : public ::testing::Test {
 protected:
  void SetUp() override {
    __android_log_set_logger(CountingLogger);
    rlimit rl;
    getrlimit(RLIMIT_NOFILE, &rl);
    rl.rlim_cur = rl.rlim_max;
    setrlimit(RLIMIT_NOFILE, &rl);
    torvane::testing::MakeDirs(root_.path() + "/run");
    vbi_->SetEndless(1);
    ASSERT_EQ(socket_server_start_unix(ccdata::testing::kSocketPath), 0);
    port_ = StartIp();
    ASSERT_GT(port_, 0);
  }
  void TearDown() override {
    socket_server_stop_unix();
    socket_server_stop_ip();
    __android_log_set_logger(__android_log_stderr_logger);
  }
  // The port, found by binding through the library and asking the kernel
  // which port the listener holds.
  int StartIp() {
    int port = -1;
    {
      torvane::testing::LogCapture log;
      if (socket_server_start_ip(0) == 0) port = BoundPort(log);
    }
    // After the capture: leaving it puts the stderr logger back.
    __android_log_set_logger(CountingLogger);
    return port;
  }
  RawClient Client(int i) {
    RawClient c;
    bool ok = i % 3 == 2
                  ? c.ConnectTcp(port_)
                  : WaitUntil([&] { return c.ConnectUnix(root_.Map(ccdata::testing::kSocketPath)); }, 5s);
    EXPECT_TRUE(ok);
    return c;
  }
  // Back to the baseline: every connection gone, its threads and descriptors too.
  bool Settled(int threads, int fds, std::chrono::milliseconds bound) {
    return WaitUntil([&] { return CountThreads() == threads && CountFds() == fds; }, bound);
  }

  torvane::testing::TempRoot root_;
  Installed<VbiModel> vbi_{"/dev/vbi"};
  int port_ = -1;
};

// Per client: records must follow each other, except after an overflow
// event (then "rb_en" resumes the flow).
struct Stream {
  RawClient c;
  uint32_t last = 0;
  bool have_last = false;
  bool gap_allowed = false;
  long records = 0;
  int overflows = 0;
  bool broken = false;
  void Take(const WireMessage& m) {
    if (m.type == 3) {
      if (!gap_allowed) {
        ++overflows;
        c.Send(Control("rb_en 65536"));
      }
      gap_allowed = true;
      return;
    }
    if (m.type != 0) return;
    if (m.payload.size() != 52) {
      broken = true;
      return;
    }
    uint32_t seq;
    memcpy(&seq, m.payload.data(), 4);
    if (have_last && seq != last + 1 && !gap_allowed) broken = true;
    if (have_last && seq <= last) broken = true;
    gap_allowed = false;
    last = seq;
    have_last = true;
    ++records;
  }
};

// True once "stat" (asked over c) shows the connection of client with its
// ring's overflow flag set.
bool Overflowed(RawClient& c, const std::string& client) {
  std::string stat = c.Command("stat");
  size_t at = stat.find("-[" + client + "]");
  if (at == std::string::npos) return false;
  at = stat.find("flag[", at);
  return at != std::string::npos && (strtoul(stat.c_str() + at + 5, nullptr, 16) & DS_RB_FLAG_OVERFLOW) != 0;
}

void ReadAll(std::vector<Stream>& streams, std::chrono::milliseconds duration) {
  auto end = std::chrono::steady_clock::now() + duration;
  std::vector<pollfd> fds(streams.size());
  while (std::chrono::steady_clock::now() < end) {
    for (size_t i = 0; i < streams.size(); ++i) fds[i] = {streams[i].c.fd(), POLLIN, 0};
    if (poll(fds.data(), fds.size(), 10) <= 0) continue;
    for (size_t i = 0; i < streams.size(); ++i) {
      if (!(fds[i].revents & POLLIN)) continue;
      std::vector<WireMessage> got;
      streams[i].c.Drain(&got);
      for (const auto& m : got) streams[i].Take(m);
    }
  }
}

TEST_F(Load, ManyClients) {
  torvane::testing::Watchdog dog(300s, "many clients");
  int threads0 = CountThreads(), fds0 = CountFds();
  const int n = Scale(200) + Scale(100);  // every third over TCP
  std::vector<Stream> streams(n);
  for (int i = 0; i < n; ++i) {
    streams[i].c = Client(i);
    ASSERT_EQ(streams[i].c.Command("rb_en 65536"), kOk) << i;
    ASSERT_EQ(streams[i].c.Command("src_set /dev/vbi:c" + std::to_string(i)), kOk) << i;
  }
  EXPECT_EQ(vbi_->opens(), 1);
  // Baseline + 2 per connection + the device's reader thread.
  EXPECT_TRUE(WaitUntil([&] { return CountThreads() == threads0 + 2 * n + 1; }, 5s))
      << CountThreads() << " threads, baseline " << threads0;
  ReadAll(streams, 2s);
  long total = 0;
  for (int i = 0; i < n; ++i) {
    EXPECT_FALSE(streams[i].broken) << i;
    EXPECT_GT(streams[i].records, 0) << i;
    total += streams[i].records;
  }
  std::string stat = streams[0].c.Command("stat");
  EXPECT_EQ(stat.substr(0, 3), kOk);
  EXPECT_LE(stat.size(), 1024u);
  std::cout << n << " clients, " << total << " records in 2 s\n";
  streams.clear();
  EXPECT_TRUE(Settled(threads0, fds0, 2s)) << CountThreads() << " threads, " << CountFds() << " fds";
}

TEST_F(Load, SlowReaderDoesNotSlowOthers) {
  torvane::testing::Watchdog dog(120s, "slow reader");
  std::vector<Stream> fast(1);
  fast[0].c = Client(0);
  RawClient slow = Client(1);
  RawClient control = Client(3);
  slow.SetReceiveBuffer(4096);
  ASSERT_EQ(fast[0].c.Command("rb_en 65536"), kOk);
  ASSERT_EQ(fast[0].c.Command("src_set /dev/vbi:fast"), kOk);
  ASSERT_EQ(slow.Command("rb_en 65536"), kOk);
  ASSERT_EQ(slow.Command("src_set /dev/vbi:slow"), kOk);
  long rss0 = RssKb();
  uint32_t served0 = vbi_->records_served();
  // The slow one reads nothing meanwhile, until its ring has overflowed:
  // its socket and ring hold some 1500 records, more than 3 s of the
  // device model's output when it runs slowly (qemu under load). Reading
  // goes on after each look, so the fast one has caught up at the end.
  ReadAll(fast, 3s);
  ASSERT_TRUE(WaitUntil(
      [&] {
        bool overflowed = Overflowed(control, "slow");
        ReadAll(fast, 100ms);
        return overflowed;
      },
      30s))
      << vbi_->records_served() - served0 << " records served, no overflow of the slow one";
  uint32_t served = vbi_->records_served() - served0;
  EXPECT_FALSE(fast[0].broken);
  EXPECT_EQ(fast[0].overflows, 0);
  EXPECT_GE(fast[0].records, static_cast<long>(served) * 9 / 10) << served << " served";
  EXPECT_LT(RssKb() - rss0, 64 * 1024);
  std::vector<WireMessage> seen;
  ASSERT_TRUE(slow.ReadUntil([](const WireMessage& m) { return m.type == 3; }, Scaled(10s), &seen));
  EXPECT_EQ(seen.back().text(), std::string("rb_overflow", 12));
  ASSERT_EQ(slow.Command("rb_en 65536"), kOk);
  EXPECT_TRUE(slow.ReadUntil([](const WireMessage& m) { return m.type == 0; }, Scaled(5s)));
}

TEST_F(Load, Disconnects) {
  torvane::testing::Watchdog dog(300s, "disconnects");
  int threads0 = CountThreads(), fds0 = CountFds();
  for (int i = 0; i < Scale(1000); ++i) {
    RawClient c = Client(i);
    c.Close();
  }
  std::vector<uint8_t> m = Control("src_unset");
  for (int i = 0; i < Scale(60); ++i) {
    RawClient c = Client(i);
    switch (i % 4) {
      case 0:  // mid-header
        c.Send(std::vector<uint8_t>(m.begin(), m.begin() + 7));
        c.Close();
        break;
      case 1:  // mid-payload
        c.Send(std::vector<uint8_t>(m.begin(), m.begin() + 15));
        c.Close();
        break;
      default:  // during large writes; a reset on every other one
        c.Send(Control("rb_en 65536"));
        c.Send(Control("src_set /dev/vbi:w"));
        std::this_thread::sleep_for(20ms);
        if (i % 4 == 3) {
          c.Reset();
        } else {
          c.Close();
        }
    }
  }
  EXPECT_TRUE(Settled(threads0, fds0, 3s)) << CountThreads() << " threads, " << CountFds() << " fds";
  RawClient check = Client(0);
  EXPECT_EQ(check.Command("help").substr(0, 3), kOk);
}

TEST_F(Load, StopAndRestartUnderLoad) {
  torvane::testing::Watchdog dog(120s, "stop under load");
  std::vector<RawClient> clients;
  for (int i = 0; i < Scale(50); ++i) {
    clients.push_back(Client(3 * i));  // unix only
    ASSERT_EQ(clients.back().Command("src_set /dev/vbi:s"), kOk);
  }
  std::this_thread::sleep_for(300ms);
  auto t0 = std::chrono::steady_clock::now();
  socket_server_stop_unix();
  EXPECT_LT(std::chrono::steady_clock::now() - t0, Scaled(2s));
  ASSERT_EQ(socket_server_start_unix(ccdata::testing::kSocketPath), 0);
  RawClient again = Client(0);
  EXPECT_EQ(again.Command("help").substr(0, 3), kOk);
  socket_server_stop_ip();
  ASSERT_EQ(socket_server_start_ip(port_), 0);
  RawClient tcp;
  ASSERT_TRUE(tcp.ConnectTcp(port_));
  EXPECT_EQ(tcp.Command("help").substr(0, 3), kOk);
}

}  // namespace
