// The socket servers in this process: the wire, the connection's life, the
// accept thread, and the mended faults (EINTR, SIGPIPE, zero window, long
// paths, the default bind address).

#include <arpa/inet.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <thread>

#include "server_fixture.h"

namespace {

using ccdata::testing::Control;
using ccdata::testing::RawClient;
using ccdata::testing::SocketServerTest;
using ccdata::testing::ThreadsNamed;
using ccdata::testing::WireMessage;
using torvane::testing::Scaled;
using torvane::testing::WaitUntil;
using namespace std::chrono_literals;

const std::string kOk("ok", 3);

std::vector<uint8_t> Bytes(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

int StatLines(RawClient& c) {
  std::string a = c.Command("stat");
  int n = 0;
  for (char ch : a) n += ch == '\t';
  return n;
}

TEST_F(SocketServerTest, SrcUnsetAnswerBytes) {
  ASSERT_TRUE(StartUnix());
  RawClient c = Unix();
  std::vector<uint8_t> m = ccdata::testing::Header(1, 9);
  for (char ch : std::string("src_unset")) m.push_back(static_cast<uint8_t>(ch));
  ASSERT_TRUE(c.Send(m));
  std::vector<WireMessage> got;
  ASSERT_TRUE(c.ReadUntil([](const WireMessage&) { return true; }, Scaled(5s), &got));
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].magic, 0x64617372u);
  EXPECT_EQ(got[0].type, 2);
  EXPECT_EQ(got[0].payload, Bytes(kOk));
}

TEST_F(SocketServerTest, SplitHeaderAfterAWaitKeepsTheConnection) {
  ASSERT_TRUE(StartUnix());
  RawClient c = Unix();
  std::vector<uint8_t> m = Control("src_unset");
  ASSERT_TRUE(c.Send(std::vector<uint8_t>(m.begin(), m.begin() + 5)));
  std::this_thread::sleep_for(1500ms);  // longer than one wait of the server
  EXPECT_FALSE(log_.Contains("invalid msg"));
  ASSERT_TRUE(c.Send(std::vector<uint8_t>(m.begin() + 5, m.end())));
  std::vector<WireMessage> got;
  ASSERT_TRUE(c.ReadUntil([](const WireMessage& w) { return w.type == 2; }, Scaled(5s), &got));
  EXPECT_EQ(got.back().payload, Bytes(kOk));
  // Five bytes and a close: the partial header is logged when the connection ends.
  RawClient d = Unix();
  ASSERT_TRUE(d.Send(std::vector<uint8_t>(m.begin(), m.begin() + 5)));
  std::this_thread::sleep_for(50ms);
  d.Close();
  EXPECT_TRUE(log_.WaitFor("invalid msg, ignore. n[5]", Scaled(5s)));
}

TEST_F(SocketServerTest, ClosedClientLeavesStatWithinASecond) {
  ASSERT_TRUE(StartUnix());
  ASSERT_TRUE(StartIp());
  RawClient a = Unix(), b = Tcp();
  ASSERT_EQ(a.Command("src_set /dev/vbi:a").substr(0, 3), kOk);
  ASSERT_TRUE(WaitUntil([&] { return StatLines(a) == 1; }, 2s));
  // The two servers keep separate lists (a connection joins its list just
  // after its threads start).
  EXPECT_TRUE(WaitUntil([&] { return StatLines(b) == 1; }, 2s));
  RawClient c = Unix();
  ASSERT_TRUE(WaitUntil([&] { return StatLines(a) == 2; }, 2s));
  c.Close();
  auto t0 = std::chrono::steady_clock::now();
  ASSERT_TRUE(WaitUntil([&] { return StatLines(a) == 1; }, 3s));
  EXPECT_LT(std::chrono::steady_clock::now() - t0, Scaled(1500ms));
  EXPECT_TRUE(log_.Contains("cleanup"));
}

TEST_F(SocketServerTest, StopsWakeTheAcceptThreadAtOnce) {
  torvane::testing::Watchdog dog(30s, "stops");
  for (int round = 0; round < 2; ++round) {  // and both restart on the same path and port
    ASSERT_TRUE(StartUnix());
    ASSERT_TRUE(StartIp());
    int port = port_;
    RawClient a = Unix(), b = Tcp();
    ASSERT_EQ(a.Command("src_set /dev/vbi:a").substr(0, 3), kOk);
    ASSERT_EQ(b.Command("help").substr(0, 3), kOk);
    std::this_thread::sleep_for(200ms);
    auto t0 = std::chrono::steady_clock::now();
    socket_server_stop_unix();
    unix_running_ = false;
    socket_server_stop_ip();
    ip_running_ = false;
    EXPECT_LT(std::chrono::steady_clock::now() - t0, Scaled(700ms));
    EXPECT_TRUE(a.WaitClosed(Scaled(2s)));
    EXPECT_TRUE(b.WaitClosed(Scaled(2s)));
    // Joined; under qemu-user a joined thread leaves /proc a moment later.
    EXPECT_TRUE(
        WaitUntil([] { return ThreadsNamed("DAServer-").empty() && ThreadsNamed("DAConn").empty(); }, 1s));
    if (round == 1) break;
    // The same port again.
    ASSERT_EQ(socket_server_start_ip(port), 0);
    ip_running_ = true;
    socket_server_stop_ip();
    ip_running_ = false;
  }
}

TEST_F(SocketServerTest, StaleSocketFileIsReplaced) {
  root_.WriteFile(ccdata::testing::kSocketPath, "stale");
  ASSERT_TRUE(StartUnix());
  struct stat st;
  ASSERT_EQ(stat(socket_path().c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  RawClient c = Unix();
  EXPECT_EQ(c.Command("help").substr(0, 3), kOk);
}

TEST_F(SocketServerTest, PathThatDoesNotFitIsRefusedNotCut) {
  // Mapped, the path is 108 characters: one more than sun_path holds with its NUL.
  std::string dev_path = "/run/";
  dev_path += std::string(108 - root_.path().size() - dev_path.size(), 'p');
  std::string host_path = root_.Map(dev_path);
  ASSERT_EQ(host_path.size(), 108u);
  std::string cut = host_path.substr(0, 107);
  root_.WriteFile(cut.substr(root_.path().size()), "keep");
  EXPECT_EQ(socket_server_start_unix(dev_path.c_str()), -1);
  EXPECT_TRUE(log_.Contains("bind error, err("));
  struct stat st;
  EXPECT_EQ(stat(cut.c_str(), &st), 0);  // the cut name was neither unlinked nor bound
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_NE(stat(host_path.c_str(), &st), 0);
}

TEST_F(SocketServerTest, TcpBindsLoopbackUnlessTold) {
  ASSERT_TRUE(StartIp());
  EXPECT_TRUE(log_.Contains("ip server bound to 127.0.0.1:"));
  socket_server_stop_ip();
  ip_running_ = false;
  socket_server_set_ip_address(htonl(INADDR_ANY));
  ASSERT_TRUE(StartIp());
  EXPECT_TRUE(log_.Contains("ip server bound to 0.0.0.0:"));
  socket_server_stop_ip();
  ip_running_ = false;
  socket_server_set_ip_address(htonl(INADDR_LOOPBACK));
}

TEST_F(SocketServerTest, ThreadsCarryTheirNames) {
  ASSERT_TRUE(StartUnix());
  RawClient c = Unix();
  ASSERT_EQ(c.Command("src_set /dev/vbi:a").substr(0, 3), kOk);
  // The device's reader thread, started by the connection's reader thread,
  // has a name of its own.
  EXPECT_TRUE(WaitUntil(
      [] {
        return ThreadsNamed("DAServer-").size() == 1 && ThreadsNamed("DAConnW-").size() == 1 &&
               ThreadsNamed("DAConnR-").size() == 1 && ThreadsNamed("DAReader-vbi").size() == 1;
      },
      2s));
}

std::atomic<int> g_usr1_taken{0};
void CountingHandler(int) { g_usr1_taken.fetch_add(1, std::memory_order_relaxed); }

// SIGUSR1 without SA_RESTART interrupts the accept thread's and the
// connection threads' waits: they go on. Each round is taken before the
// next is sent (one pending signal absorbs a second) and before the default
// action, which would end the process, comes back.
TEST_F(SocketServerTest, InterruptedWaitsGoOn) {
  struct sigaction sa = {}, old = {};
  sa.sa_handler = CountingHandler;
  sigemptyset(&sa.sa_mask);
  ASSERT_EQ(sigaction(SIGUSR1, &sa, &old), 0);
  ASSERT_TRUE(StartUnix());
  RawClient a = Unix();
  ASSERT_EQ(a.Command("src_set /dev/vbi:a").substr(0, 3), kOk);
  // A new thread carries its creator's name until it names itself: the
  // connection threads start as "DAServer-" twins of the accept thread.
  ASSERT_TRUE(WaitUntil(
      [] {
        return ThreadsNamed("DAServer-").size() == 1 && ThreadsNamed("DAConnW-").size() == 1 &&
               ThreadsNamed("DAConnR-").size() == 1 && ThreadsNamed("DAReader-").size() == 1;
      },
      2s));
  std::vector<int> tids = ThreadsNamed("DAServer-");
  for (int tid : ThreadsNamed("DAConn")) tids.push_back(tid);
  for (int tid : ThreadsNamed("DAReader-")) tids.push_back(tid);
  g_usr1_taken = 0;
  for (int i = 1; i <= 20; ++i) {
    for (int tid : tids) syscall(SYS_tgkill, getpid(), tid, SIGUSR1);
    const int sent = i * static_cast<int>(tids.size());
    ASSERT_TRUE(WaitUntil([&] { return g_usr1_taken.load() == sent; }, 2s));
    std::this_thread::sleep_for(5ms);
  }
  RawClient b = Unix();
  EXPECT_EQ(b.Command("help").substr(0, 3), kOk);
  EXPECT_EQ(a.Command("help").substr(0, 3), kOk);
  sigaction(SIGUSR1, &old, nullptr);
}

// A client that goes away while data is written to it costs only its
// connection: the process keeps SIGPIPE's default action here.
TEST_F(SocketServerTest, ClosedPeerDuringWritesIsAFailureNotASignal) {
  ASSERT_EQ(signal(SIGPIPE, SIG_DFL), SIG_DFL);
  ASSERT_TRUE(StartUnix());
  ASSERT_TRUE(StartIp());
  for (int i = 0; i < 6; ++i) {
    RawClient c = i % 2 ? Tcp() : Unix();
    ASSERT_EQ(c.Command("rb_en 65536"), kOk);
    ASSERT_EQ(c.Command("src_set /dev/vbi:gone"), kOk);
    std::this_thread::sleep_for(30ms);  // writes are under way
    if (i >= 4) {
      c.Reset();
    } else {
      c.Close();
    }
  }
  RawClient d = Unix();
  EXPECT_EQ(d.Command("help").substr(0, 3), kOk);
  ASSERT_TRUE(WaitUntil([&] { return StatLines(d) == 1; }, 3s));
}

// A TCP client that never reads (zero window) does not hold up the stop.
TEST_F(SocketServerTest, StopWithAZeroWindowClient) {
  ASSERT_TRUE(StartIp());
  RawClient c = Tcp();
  c.SetReceiveBuffer(4096);
  ASSERT_EQ(c.Command("rb_en 65536"), kOk);
  ASSERT_EQ(c.Command("src_set /dev/vbi:stuck"), kOk);
  std::this_thread::sleep_for(1500ms);  // the socket's buffers fill; the writer waits for room
  torvane::testing::Watchdog dog(30s, "stop with a zero window");
  auto t0 = std::chrono::steady_clock::now();
  socket_server_stop_ip();
  ip_running_ = false;
  EXPECT_LT(std::chrono::steady_clock::now() - t0, Scaled(2s));
}

}  // namespace
