// The binder transport between real processes: the test host serves a
// CCDataServer (and its sockets) in a child; clients are this process (on
// libcaldrovent) and client programs (ccdata_client_tool).

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "caldrovent/CCDSClient.h"
#include "caldrovent/dataserver_client.h"
#include "raw_client.h"
#include "test_host.h"
#include "test_transport.h"
#include "torvane/testing/child_process.h"
#include "torvane/testing/temp_root.h"
#include "torvane/testing/watchdog.h"

namespace {

using ccdata::testing::Control;
using ccdata::testing::RawClient;
using ccdata::testing::TestHost;
using ccdata::testing::WireMessage;
using torvane::testing::ChildProcess;
using torvane::testing::Scaled;
using torvane::testing::WaitUntil;
using torvane::testing::Watchdog;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr int kHostPool = 4;  // the test host's binder pool
constexpr int kOwnPool = 15;  // the binder runtime's default pool

// One path root for the whole program: a process makes its binder endpoint
// once.
torvane::testing::TempRoot* g_root = nullptr;
class RootEnvironment : public testing::Environment {
 public:
  void SetUp() override { g_root = new torvane::testing::TempRoot; }
  void TearDown() override {
    delete g_root;
    g_root = nullptr;
  }
};
const auto* const kEnvironment = testing::AddGlobalTestEnvironment(new RootEnvironment);

int Entries(const std::string& dir) {
  int n = 0;
  std::error_code ec;
  for (auto it = std::filesystem::directory_iterator(dir, ec);
       !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    ++n;
  }
  return n;
}
// Threads of a process, and how many of them are binder pool threads
// ("binder:<domain>_<n>", started on demand up to the pool's size).
struct ThreadCount {
  int all = 0;
  int pool = 0;
};
ThreadCount Threads(int pid) {
  ThreadCount c;
  std::error_code ec;
  std::string dir = "/proc/" + std::to_string(pid) + "/task";
  for (auto it = std::filesystem::directory_iterator(dir, ec);
       !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    std::ifstream comm(it->path() / "comm");
    std::string name;
    std::getline(comm, name);
    ++c.all;
    c.pool += name.rfind("binder:", 0) == 0 && name.rfind("binder:rd_", 0) != 0 && name != "binder:accept";
  }
  return c;
}
// No more threads than before, but for pool threads started meanwhile.
bool ThreadsSettled(int pid, ThreadCount before, int pool_size) {
  return Threads(pid).all <= before.all + (pool_size - before.pool);
}
int Fds(int pid) { return Entries("/proc/" + std::to_string(pid) + "/fd"); }

int Write(ds_connection_s* h, const std::vector<uint8_t>& bytes) {
  return dataserver_write_message(h, bytes.data(), static_cast<uint32_t>(bytes.size()));
}

// Reads messages into `out` until pred holds or timeout.
bool ReadUntil(ds_connection_s* h, const std::function<bool(const std::vector<WireMessage>&)>& pred,
               std::chrono::milliseconds timeout, std::vector<WireMessage>* out) {
  auto deadline = Clock::now() + Scaled(timeout);
  uint8_t buf[6000];
  while (!pred(*out)) {
    if (Clock::now() >= deadline) return false;
    int n = dataserver_read_message(h, buf, sizeof(buf), 100);
    if (n < -2) return false;
    if (n < 12) continue;
    WireMessage m;
    memcpy(&m.magic, buf, 4);
    memcpy(&m.type, buf + 4, 4);
    m.payload.assign(buf + 12, buf + n);
    out->push_back(std::move(m));
  }
  return true;
}

std::string Ask(ds_connection_s* h, const std::string& text) {
  if (Write(h, Control(text)) <= 0) return "";
  std::vector<WireMessage> got;
  auto answered = [](const std::vector<WireMessage>& m) { return !m.empty() && m.back().type == 2; };
  if (!ReadUntil(h, answered, 5s, &got)) return "";
  return got.back().text();
}

// Sequence numbers of the block source follow each other, except after an
// overflow event.
void ExpectInOrder(const std::vector<WireMessage>& msgs, const char* who) {
  int64_t last = -1;
  int data = 0;
  for (const auto& m : msgs) {
    if (m.type == 3) {
      last = -1;
      continue;
    }
    if (m.type != 0) continue;
    ASSERT_EQ(52u, m.payload.size()) << who;
    uint32_t seq;
    memcpy(&seq, m.payload.data(), 4);
    if (last >= 0) {
      ASSERT_EQ(last + 1, static_cast<int64_t>(seq)) << who;
    }
    last = seq;
    ++data;
  }
  EXPECT_GT(data, 100) << who;
}

class BinderProcessTest : public testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(host_.Start(*g_root, {"--binder", "1"})) << host_.child.Output(); }
  std::string HostLog() { return host_.child.Output(); }
  int HostCount(const std::string& text) {
    std::string out = HostLog();
    int n = 0;
    for (size_t at = out.find(text); at != std::string::npos; at = out.find(text, at + 1)) ++n;
    return n;
  }

  Watchdog watchdog_{120s, "binder between processes"};
  TestHost host_;
};

// A binder client and a socket client read the same device, opened once;
// "stat" over binder lists both, the binder one with descriptor 0.
TEST_F(BinderProcessTest, BinderAndSocketClientsShareADevice) {
  ds_connection_s* h = dataserver_connect();
  ASSERT_NE(nullptr, h);
  EXPECT_EQ(std::string("ok", 3), Ask(h, "src_set /dev/vbi:binder").substr(0, 3));
  RawClient s;
  ASSERT_TRUE(s.ConnectUnix(g_root->Map("/run/ccdataserver.sock")));
  EXPECT_EQ(std::string("ok", 3), s.Command("src_set /dev/vbi:socket").substr(0, 3));

  std::vector<WireMessage> from_binder, from_socket;
  std::thread socket_reader([&] {
    s.ReadUntil([&](const WireMessage&) { return from_socket.size() >= 400; }, Scaled(20s), &from_socket);
  });
  ReadUntil(
      h, [](const std::vector<WireMessage>& m) { return m.size() >= 400; }, 20s, &from_binder);
  socket_reader.join();
  ExpectInOrder(from_binder, "binder");
  ExpectInOrder(from_socket, "socket");
  std::string stat = Ask(h, "stat");
  EXPECT_NE(std::string::npos, stat.find("fd[0]")) << stat;
  EXPECT_NE(std::string::npos, stat.find("binder")) << stat;
  EXPECT_EQ(1, HostCount("reader[/dev/vbi] not found, new started")) << HostLog();
  EXPECT_EQ(0, dataserver_disconnect(h));
  // The host ends at once on SIGTERM, its registered service still alive.
  host_.child.Signal(SIGTERM);
  EXPECT_EQ(std::optional<int>(0), host_.child.WaitExit(Scaled(5s))) << HostLog();
}

// SIGKILL of a client process that registered its callback removes its
// connection.
TEST_F(BinderProcessTest, KilledClientProcessIsRemoved) {
  ChildProcess client;
  ASSERT_TRUE(
      client.Start(CCDATA_CLIENT_TOOL, {"binder", "/dev/vbi", "hold"}, {{"TORVANE_ROOT", g_root->path()}}));
  Watchdog::KillOnExpiry(client.pid());
  ASSERT_TRUE(WaitUntil([&] { return client.Output().find("stat -> ") != std::string::npos; }, 20s))
      << client.Output();
  EXPECT_NE(std::string::npos, client.Output().find("fd[0]")) << client.Output();
  client.Signal(SIGKILL);
  EXPECT_TRUE(client.WaitExit(10s).has_value());
  Watchdog::ForgetPid(client.pid());
  EXPECT_TRUE(WaitUntil([&] { return HostCount("died found.") == 1; }, 10s)) << HostLog() << client.Output();
  EXPECT_TRUE(WaitUntil([&] { return HostCount("aidlserver: [0] connections alive.") == 1; }, 10s))
      << HostLog();
  EXPECT_TRUE(WaitUntil([&] { return HostCount("reader[/dev/vbi] stopped") == 1; }, 10s)) << HostLog();
}

// SIGKILL of the server: a read in progress returns -3 within a step, the
// death is counted once, and later reads give -3.
TEST_F(BinderProcessTest, KilledServerEndsReads) {
  ds_connection_s* h = dataserver_connect();
  ASSERT_NE(nullptr, h);
  ASSERT_EQ(std::string("ok", 3), Ask(h, "help").substr(0, 3));
  int32_t deaths = CCDSClient::mDeathCount.load();
  std::atomic<int> result{1};
  std::atomic<bool> done{false};
  std::thread reader([&] {
    uint8_t buf[64];
    result = dataserver_read_message(h, buf, sizeof(buf), 0);
    done = true;
  });
  std::this_thread::sleep_for(200ms);
  EXPECT_FALSE(done.load());
  host_.child.Signal(SIGKILL);
  auto killed = Clock::now();
  EXPECT_TRUE(WaitUntil([&] { return done.load(); }, 3s));
  reader.join();
  EXPECT_LT(Clock::now() - killed, Scaled(3s));
  EXPECT_EQ(-3, result.load());
  EXPECT_EQ(deaths + 1, CCDSClient::mDeathCount.load());
  uint8_t buf[64];
  EXPECT_EQ(-3, dataserver_read_message(h, buf, sizeof(buf), 100));
  EXPECT_EQ(0, dataserver_disconnect(h));
}

// 50 connect and disconnect cycles leave both processes' threads and
// descriptors where they were (binder pool threads aside: they start on
// demand, up to the pool's size).
TEST_F(BinderProcessTest, ConnectAndDisconnectCycles) {
  auto cycle = [] {
    ds_connection_s* h = dataserver_connect();
    ASSERT_NE(nullptr, h);
    ASSERT_EQ(std::string("ok", 3), Ask(h, "help").substr(0, 3));
    ASSERT_EQ(0, dataserver_disconnect(h));
  };
  cycle();  // binder threads and connections to the host are made once
  const int host = host_.child.pid();
  ASSERT_TRUE(WaitUntil([&] { return HostCount("~CCDataConnection") == 1; }, 5s));
  ThreadCount host_threads = Threads(host), own_threads = Threads(getpid());
  int host_fds = Fds(host), own_fds = Fds(getpid());
  for (int i = 0; i < 50; ++i) {
    cycle();
    if (HasFatalFailure()) return;
  }
  // Every connection was destroyed (its threads joined first).
  EXPECT_TRUE(WaitUntil([&] { return HostCount("~CCDataConnection") == 51; }, 10s));
  EXPECT_TRUE(
      WaitUntil([&] { return ThreadsSettled(host, host_threads, kHostPool) && Fds(host) == host_fds; }, 10s))
      << Threads(host).all << " threads (was " << host_threads.all << "), " << Fds(host) << " fds (was "
      << host_fds << ")";
  EXPECT_TRUE(WaitUntil(
      [&] { return ThreadsSettled(getpid(), own_threads, kOwnPool) && Fds(getpid()) <= own_fds; }, 10s))
      << Threads(getpid()).all << " threads (was " << own_threads.all << "), " << Fds(getpid())
      << " fds (was " << own_fds << ")";
}

}  // namespace
