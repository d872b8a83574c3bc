// libcaldrovent within one process: binder handles against a CCDataServer
// in another domain, socket handles against the server's unix socket and
// against the Python peer's scripted server.
#include <android/binder_manager.h>
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/un.h>
#include <torvane/binder_domain.h>
#include <torvane/paths.h>
#include <torvane/testing/child_process.h>
#include <torvane/testing/log_capture.h>
#include <torvane/testing/temp_root.h>
#include <torvane/testing/watchdog.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "caldrovent/CCDSClient.h"
#include "caldrovent/dataserver_client.h"
#include "ccdataserver/CCDataServer.h"
#include "ccdataserver/ds_socket.h"
#include "test_transport.h"

namespace {

using aidl::vendor::torvane::hardware::ccdataserver::CCDataServer;
using aidl::vendor::torvane::hardware::ccdataserver::ICCDataServer;
using ccdata::testing::Control;
using ccdata::testing::Header;
using torvane::binder::Domain;
using torvane::binder::ScopedDomain;
using torvane::testing::ChildProcess;
using torvane::testing::LogCapture;
using torvane::testing::Scaled;
using torvane::testing::WaitUntil;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Checks what the connect, read, write and disconnect calls report: a size for a message moved, -1
// for a bad handle, -2 when the time limit passes, -3 when the connection or the buffer cannot
// serve the call. Tests send a control message with Write and pick the type 2 answer out of the
// incoming messages with Response. Binder tests connect and disconnect inside the client's domain
// while the server lives in its own; socket tests steer the client through CCDATASERVER_SOCKET.
// Much of the evidence is log text, so a LogCapture has to exist before the calls it judges.
const std::string kInstance = std::string(ICCDataServer::descriptor) + "/default";

// Sends the bytes as they are, header included, and returns the library's own result. A test may
// therefore pass something that is no message, such as the 4096 sevens written to a closed server.
int Write(ds_connection_s* h, const std::vector<uint8_t>& bytes) {
  return dataserver_write_message(h, bytes.data(), static_cast<uint32_t>(bytes.size()));
}

// Reads until a response arrives: its text, or "" after timeout.
std::string Response(ds_connection_s* h, std::chrono::milliseconds timeout = 5s) {
  // The deadline covers the whole wait. Single reads last at most 200 ms, so -2 from one of them
  // just leads to the next round, while anything below -2 ends the wait early.
  auto deadline = Clock::now() + Scaled(timeout);
  // Holds the 12-byte header and a payload of 5680 bytes, the block limit seen in the connection
  // tests (5692 in all), so that a data message arriving first does not end the wait with -3.
  uint8_t buf[6000];
  while (Clock::now() < deadline) {
    int n = dataserver_read_message(h, buf, sizeof(buf), 200);
    if (n < -2) return "";
    int32_t type = 0;
    if (n >= 12) memcpy(&type, buf + 4, 4);
    // Built from pointer and length, so NUL bytes inside the answer survive. An answer is "ok", a
    // NUL and then perhaps text, which is why callers compare the first 3 bytes.
    if (n >= 12 && type == 2) return std::string(reinterpret_cast<char*>(buf) + 12, n - 12);
  }
  return "";
}

// Members are destroyed in reverse order: the server reference and the domains go first, then the
// log capture, and the watchdog last, so it still guards a teardown that hangs.
class BinderClientTest : public testing::Test {
 protected:
  void SetUp() override {
    torvane::binder::ResetServiceManager();
    torvane::binder::SetDeclaredInstances({kInstance});
    // The server is created and registered inside its own domain, so that killing that domain in
    // ServerDeath looks like a server death to the client. The scope ends with SetUp.
    ScopedDomain in(*server_domain_);
    server_ = ndk::SharedRefBase::make<CCDataServer>();
    ASSERT_EQ(EX_NONE, AServiceManager_addService(server_->asBinder().get(), kInstance.c_str()));
  }
  void TearDown() override { torvane::binder::ResetServiceManager(); }
  // The domain is entered for the connect call alone; reads and writes on the returned handle run
  // outside this scope.
  ds_connection_s* Connect() {
    ScopedDomain in(client_domain_);
    return dataserver_connect();
  }
  // Expects 0 even when the server has already died, as at the end of ServerDeath.
  void Disconnect(ds_connection_s* h) {
    ScopedDomain in(client_domain_);
    EXPECT_EQ(0, dataserver_disconnect(h));
  }

  torvane::testing::Watchdog watchdog_{60s, "binder client test"};
  LogCapture log_;
  std::unique_ptr<Domain> server_domain_ = std::make_unique<Domain>("ccdataserver", 1000, 600);
  Domain client_domain_{"ccdclient", 10050, 700};
  std::shared_ptr<CCDataServer> server_;
};

TEST_F(BinderClientTest, CommandsAndAnswersThroughTheQueues) {
  ds_connection_s* h = Connect();
  ASSERT_NE(nullptr, h);
  EXPECT_TRUE(log_.Contains("try getService, timeout:20"));
  EXPECT_TRUE(log_.Contains("linkToDeath ok."));
  std::vector<uint8_t> help = Control("help");
  // Success is the size of the whole message, not of its payload: "help" gives 12 + 4 + 1 = 17.
  EXPECT_EQ(static_cast<int>(help.size()), Write(h, help));
  EXPECT_EQ(std::string("ok", 3), Response(h).substr(0, 3));
  std::string stat;
  ASSERT_GT(Write(h, Control("stat")), 0);
  stat = Response(h);
  EXPECT_NE(std::string::npos, stat.find("fd[0]")) << stat;
  Disconnect(h);
  // This line may be logged after the disconnect call has returned, so it is waited for instead of
  // checked at once.
  EXPECT_TRUE(log_.WaitFor("Destroyed.", Scaled(5s)));
  EXPECT_TRUE(log_.Contains("aidlserver: disconnect in"));
}

TEST_F(BinderClientTest, TimeOutsAndSmallBuffers) {
  ds_connection_s* h = Connect();
  uint8_t buf[64];
  auto t0 = Clock::now();
  EXPECT_EQ(-2, dataserver_read_message(h, buf, sizeof(buf), 300));
  auto took = Clock::now() - t0;
  // The lower bound is fixed, 10 ms under the limit asked for; the upper one is scaled, since a
  // slow machine can only make the read longer.
  EXPECT_GE(took, 290ms);
  EXPECT_LT(took, Scaled(1500ms));
  EXPECT_EQ(0, dataserver_read_message(h, buf, 0, 300));
  // One byte less than a header is refused by size alone: the read above has just shown that no
  // message is waiting.
  EXPECT_EQ(-3, dataserver_read_message(h, buf, 11, 300));
  EXPECT_TRUE(log_.Contains("Insufficient buffer, required[12] now[11]"));
  EXPECT_EQ(0, dataserver_write_message(h, buf, 0));
  // More than the writing queue holds: no room.
  std::vector<uint8_t> big(20000, 1);
  EXPECT_EQ(-3, Write(h, big));
  Disconnect(h);
}

// A message whose answer does not fit the buffer: -3 with both sizes.
TEST_F(BinderClientTest, AnswerLargerThanTheBuffer) {
  ds_connection_s* h = Connect();
  ASSERT_GT(Write(h, Control("help")), 0);
  uint8_t buf[20];
  int r = 0;
  auto deadline = Clock::now() + Scaled(5s);
  // -2 says that the answer has not arrived yet. The first other result ends the loop; with room
  // for 8 payload bytes after the header, that has to be the refusal.
  while ((r = dataserver_read_message(h, buf, sizeof(buf), 200)) == -2 && Clock::now() < deadline) {
  }
  EXPECT_EQ(-3, r);
  EXPECT_TRUE(log_.Contains("Insufficient buffer, required["));
  EXPECT_TRUE(log_.Contains("read msg fail (-3)\n"));
  Disconnect(h);
}

TEST_F(BinderClientTest, BadHandles) {
  ds_connection_s* h = Connect();
  uint8_t buf[64];
  EXPECT_EQ(-1, dataserver_read_message(nullptr, buf, sizeof(buf), 10));
  EXPECT_EQ(-1, dataserver_write_message(nullptr, buf, 4));
  EXPECT_EQ(-1, dataserver_disconnect(nullptr));
  uint32_t magic;
  // The handle starts with a magic word that the calls verify. It is saved here because the handle
  // must become valid again before it can be released.
  memcpy(&magic, h, sizeof(magic));
  uint32_t wrong = 0x12345678;
  memcpy(reinterpret_cast<void*>(h), &wrong, sizeof(wrong));
  // Drops what the calls with a null handle logged, so the "bad parameter" below can only come
  // from the wrong magic.
  log_.Clear();
  EXPECT_EQ(-1, dataserver_write_message(h, buf, 4));
  EXPECT_TRUE(log_.Contains("bad parameter\n"));
  EXPECT_EQ(-1, dataserver_read_message(h, buf, sizeof(buf), 10));
  EXPECT_EQ(-1, dataserver_disconnect(h));
  // The refused disconnect left the connection in place; without the old magic the last Disconnect
  // would be refused too and the connection would stay open.
  memcpy(reinterpret_cast<void*>(h), &magic, sizeof(magic));
  Disconnect(h);
}

// The server dies: a read in progress (no time limit) returns -3 within one
// wait step, later reads and writes give -3, and the death is counted once.
TEST_F(BinderClientTest, ServerDeath) {
  ds_connection_s* h = Connect();
  // The counter is static and carries over from earlier tests, so the checks compare with this
  // starting value.
  int32_t deaths = CCDSClient::mDeathCount.load();
  // 1 stands for "still reading": a message is at least 12 bytes long and failures are negative,
  // so the read does not return it here.
  std::atomic<int> in_progress{1};
  std::atomic<int64_t> returned_at{0};
  std::thread reader([&] {
    uint8_t buf[64];
    // On a binder handle 0 means no time limit. On a socket handle 0 returns at once and -1 waits
    // without limit, see ScriptedServerCases.
    in_progress = dataserver_read_message(h, buf, sizeof(buf), 0);
    // Stored after the result, so a nonzero time tells the main thread that in_progress is final.
    returned_at = Clock::now().time_since_epoch().count();
  });
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(1, in_progress.load());
  auto killed = Clock::now();
  server_domain_->Kill();
  ASSERT_TRUE(WaitUntil([&] { return returned_at.load() != 0; }, 2s));
  reader.join();
  EXPECT_EQ(-3, in_progress.load());
  EXPECT_LT(Clock::time_point(Clock::duration(returned_at.load())) - killed, Scaled(1s));
  EXPECT_EQ(deaths + 1, CCDSClient::mDeathCount.load());
  EXPECT_TRUE(log_.Contains("binder/server died, cookie:"));
  uint8_t buf[64];
  EXPECT_EQ(-3, dataserver_read_message(h, buf, sizeof(buf), 100));
  EXPECT_EQ(-3, Write(h, Control("help")));
  Disconnect(h);
  // Disconnecting from a server already dead must not count as a second death.
  EXPECT_EQ(deaths + 1, CCDSClient::mDeathCount.load());
}

// Not declared: about 4 s of attempts once, then a handle whose reads and
// writes give -3.
TEST(BinderClientUndeclared, GivesUpAfterAboutFourSeconds) {
  torvane::testing::Watchdog watchdog(60s, "undeclared service");
  // Nothing is declared after the reset, so the lookup fails on each attempt until the client
  // gives up.
  torvane::binder::ResetServiceManager();
  LogCapture log;
  auto t0 = Clock::now();
  ds_connection_s* h = dataserver_connect();
  auto took = Clock::now() - t0;
  // Unlike dataserver_connect_socket, which returns null on failure, the binder connect hands out
  // a handle that still has to be disconnected.
  ASSERT_NE(nullptr, h);
  // About 4 s over the 20 attempts counted below is 200 ms for one; 19 such pauses already make
  // 3800 ms.
  EXPECT_GE(took, 3800ms);
  EXPECT_LT(took, Scaled(8s));
  int not_declared = 0;
  for (const auto& l : log.Lines()) not_declared += l.message == "CCDataServer not declared.";
  EXPECT_EQ(20, not_declared);
  EXPECT_TRUE(log.Contains("fromBinder failed."));
  uint8_t buf[64];
  EXPECT_EQ(-3, dataserver_read_message(h, buf, sizeof(buf), 100));
  EXPECT_EQ(-3, dataserver_write_message(h, buf, 12));
  EXPECT_EQ(0, dataserver_disconnect(h));
}

// --- socket handles ---

class SocketClientTest : public testing::Test {
 protected:
  // The environment belongs to the whole process: a value set outside or left by an earlier test
  // would send the client to another socket.
  void SetUp() override { unsetenv("CCDATASERVER_SOCKET"); }
  void TearDown() override { unsetenv("CCDATASERVER_SOCKET"); }
  // The Python peer's scripted server, named by CCDATASERVER_SOCKET.
  void StartPeer(ChildProcess* peer) {
    // An ASSERT in here leaves this helper only, so callers wrap it in ASSERT_NO_FATAL_FAILURE to
    // stop as well.
    std::string path = root_.path() + "/peer.sock";
    peer->SetHostProgram();
    ASSERT_TRUE(peer->Start("/usr/bin/python3", {CCDATA_PEER, "serve", "--unix", path}));
    torvane::testing::Watchdog::KillOnExpiry(peer->pid());
    // The peer has to be ready before the client is pointed at it, or connection attempts would go
    // into retries and spoil the timing.
    ASSERT_TRUE(WaitUntil([&] { return peer->Output().find("ready") != std::string::npos; }, 20s))
        << peer->Output();
    setenv("CCDATASERVER_SOCKET", path.c_str(), 1);
  }

  torvane::testing::Watchdog watchdog_{60s, "socket client test"};
  torvane::testing::TempRoot root_;
  LogCapture log_;
};

TEST_F(SocketClientTest, FreePathGivesUpAfterAboutOneSecond) {
  auto t0 = Clock::now();
  EXPECT_EQ(nullptr, dataserver_connect_socket());
  auto took = Clock::now() - t0;
  EXPECT_GE(took, 1000ms);
  EXPECT_LT(took, Scaled(2500ms));
  int retries = 0;
  for (const auto& l : log_.Lines())
    retries += l.message.find("connect fail, retry...\n") != std::string::npos;
  // One second of retries about 100 ms apart gives some 10 log lines; the range leaves room for
  // scheduling.
  EXPECT_GE(retries, 9);
  EXPECT_LE(retries, 12);
  EXPECT_TRUE(log_.Contains("env CCDATASERVER_SOCKET not found, use default:\"" +
                            root_.Map("/run/ccdataserver.sock") + "\"\n"));
  // The TCP form the same way, on a port nobody listens on.
  EXPECT_EQ(nullptr, dataserver_connect_ip(htonl(INADDR_LOOPBACK), 1));
}

TEST_F(SocketClientTest, PathThatDoesNotFitIsRefusedNotCut) {
  // 120 characters alone exceed the 108 bytes that a unix socket address has for its path on
  // Linux, whatever the root adds.
  std::string path = root_.path() + "/" + std::string(120, 'p');
  setenv("CCDATASERVER_SOCKET", path.c_str(), 1);
  auto t0 = Clock::now();
  EXPECT_EQ(nullptr, dataserver_connect_socket());
  // Far below the one second of retries: the path is refused before a connection is attempted.
  EXPECT_LT(Clock::now() - t0, Scaled(500ms));
  EXPECT_FALSE(log_.Contains("connect fail, retry...\n"));
}

// Against the server library's own unix and TCP servers.
TEST_F(SocketClientTest, AgainstTheServer) {
  // The server is given the path without the root and binds beneath it, so the directory has to
  // exist there first.
  ASSERT_TRUE(torvane::MakeDirs(root_.Map("/run")));
  ASSERT_EQ(0, socket_server_start_unix("/run/ccdataserver.sock"));
  ds_connection_s* h = dataserver_connect_socket();
  ASSERT_NE(nullptr, h);
  EXPECT_GT(Write(h, Control("help")), 0);
  EXPECT_EQ(std::string("ok", 3), Response(h).substr(0, 3));
  EXPECT_EQ(0, dataserver_disconnect(h));
  socket_server_stop_unix();

  // Port 0 lets the system choose a free port. The log line is where the test learns the number,
  // so it is parsed out below.
  ASSERT_EQ(0, socket_server_start_ip(0));
  int port = 0;
  for (const auto& l : log_.Lines()) {
    size_t at = l.message.find("ip server bound to 127.0.0.1:");
    if (at != std::string::npos)
      port = atoi(l.message.c_str() + at + strlen("ip server bound to 127.0.0.1:"));
  }
  ASSERT_GT(port, 0);
  h = dataserver_connect_ip(htonl(INADDR_LOOPBACK), port);
  ASSERT_NE(nullptr, h);
  EXPECT_GT(Write(h, Control("help")), 0);
  EXPECT_EQ(std::string("ok", 3), Response(h).substr(0, 3));
  EXPECT_EQ(0, dataserver_disconnect(h));
  socket_server_stop_ip();
}

// Against the Python peer's scripted server: each case a connection.
TEST_F(SocketClientTest, ScriptedServerCases) {
  ChildProcess peer;
  ASSERT_NO_FATAL_FAILURE(StartPeer(&peer));
  struct Case {
    const char* name;
    uint32_t size;
    int32_t timeout_ms;
    int want;
    const char* logged;  // null: nothing asked
  } cases[] = {
      {"twelve", 64, 2000, 24, nullptr},
      {"twelve", 20, 2000, -3, "insufficient buffer, required[24] now[20]\n"},
      {"twelve", 11, 2000, -3, "insufficient buffer, required[12] now[11]\n"},
      {"empty", 64, 2000, 12, nullptr},
      {"split", 64, 2000, 16, nullptr},
      {"negative", 4096, 2000, -3, "invalid msg length[-1]\n"},
      {"huge", 4096, 2000, -3, "invalid msg length[2147483647]\n"},
      {"silent", 64, 0, -2, nullptr},
      {"silent", 64, 200, -2, nullptr},
      {"late", 64, -1, 24, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " size " + std::to_string(c.size));
    ds_connection_s* h = dataserver_connect_socket();
    ASSERT_NE(nullptr, h);
    ASSERT_GT(Write(h, Control(c.name)), 0);
    uint8_t buf[4096];
    // The fill pattern makes a write past the message visible: after a 24-byte message buf[24]
    // must still be 0xee.
    memset(buf, 0xee, sizeof(buf));
    // An earlier case may have logged the same text, so each case starts with an empty log before
    // its read.
    log_.Clear();
    auto t0 = Clock::now();
    EXPECT_EQ(c.want, dataserver_read_message(h, buf, c.size, c.timeout_ms));
    auto took = Clock::now() - t0;
    if (c.logged != nullptr) {
      EXPECT_TRUE(log_.Contains(c.logged));
    }
    if (c.want == 12 || c.want == 24) {
      EXPECT_EQ(0, memcmp(buf, "rsad", 4));
      EXPECT_EQ(0xee, buf[c.want]);  // nothing past the message
    }
    if (c.timeout_ms == 0) {
      EXPECT_LT(took, Scaled(100ms));
    }
    if (c.timeout_ms < 0) {
      EXPECT_GE(took, 250ms);  // waited for the late message
    }
    if (std::string(c.name) == "split") {
      EXPECT_EQ(0, memcmp(buf + 12, "abcd", 4));
    }
    EXPECT_EQ(0, dataserver_disconnect(h));
  }
}

// Lives at file scope because a signal handler takes no context argument, and is atomic because
// the handler may interrupt any instruction.
std::atomic<int> g_usr1{0};
void CountUsr1(int) { g_usr1.fetch_add(1); }

// A server that closed: writes fail with -3, SIGPIPE at its default action
// is never raised. Signals without SA_RESTART do not end a wait.
TEST_F(SocketClientTest, ClosedServersAndInterruptedWaits) {
  ChildProcess peer;
  ASSERT_NO_FATAL_FAILURE(StartPeer(&peer));
  // signal returns the previous action, so this also proves that nothing had ignored SIGPIPE
  // before. At the default action a raised SIGPIPE would end the test process.
  ASSERT_EQ(SIG_DFL, signal(SIGPIPE, SIG_DFL));

  ds_connection_s* h = dataserver_connect_socket();
  ASSERT_NE(nullptr, h);
  ASSERT_GT(Write(h, Control("close")), 0);
  std::vector<uint8_t> chunk(4096, 7);
  int r = 0;
  auto deadline = Clock::now() + Scaled(5s);
  // Writes can still succeed until the peer's close is noticed, so the loop goes on to the first
  // one that fails.
  while ((r = Write(h, chunk)) > 0 && Clock::now() < deadline) {
  }
  EXPECT_EQ(-3, r);
  uint8_t buf[64];
  EXPECT_EQ(-3, dataserver_read_message(h, buf, sizeof(buf), 1000));  // end of stream
  EXPECT_EQ(0, dataserver_disconnect(h));

  struct sigaction sa = {}, old = {};
  sa.sa_handler = CountUsr1;
  sigemptyset(&sa.sa_mask);
  // sa_flags stays 0, so a blocking call hit by the signal returns EINTR and the library itself
  // has to resume the wait.
  ASSERT_EQ(0, sigaction(SIGUSR1, &sa, &old));
  h = dataserver_connect_socket();
  ASSERT_NE(nullptr, h);
  ASSERT_GT(Write(h, Control("late")), 0);
  pthread_t reader = pthread_self();
  std::atomic<bool> done{false};
  g_usr1 = 0;
  std::thread signaller([&] {
    while (!done) {
      pthread_kill(reader, SIGUSR1);
      std::this_thread::sleep_for(20ms);
    }
  });
  EXPECT_EQ(24, dataserver_read_message(h, buf, sizeof(buf), -1));
  done = true;
  // The signaller must be gone before the old action returns: a late SIGUSR1 at its default action
  // would kill the process.
  signaller.join();
  // The late answer takes at least 250 ms and a signal goes out about every 20 ms, so some 12 are
  // expected; more than 3 shows that the wait was really interrupted.
  EXPECT_GT(g_usr1.load(), 3);
  sigaction(SIGUSR1, &old, nullptr);
  EXPECT_EQ(0, dataserver_disconnect(h));
}

}  // namespace
