// The tarnoverd program in child processes under the test's init: modes,
// flags, signals and the socket hand-off between the two boot stages.

#include <android-base/properties.h>
#include <cutils/sockets.h>
#include <errno.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <optional>
#include <sstream>

#include "snapshot/testing/control_client.h"
#include "torvane/testing/child_process.h"
#include "torvane/testing/temp_root.h"
#include "torvane/testing/watchdog.h"

using namespace std::chrono_literals;
using torvane::testing::ChildProcess;
using torvane::testing::FakeInit;
using torvane::testing::Scaled;
using torvane::testing::TempRoot;
using torvane::testing::WaitUntil;
using torvane::testing::Watchdog;

namespace {

using torvane::snapshot::testing::AskOnce;
using torvane::snapshot::testing::TellOnce;

// A missing file reads as "", which lets the tests poll for the indicator before the daemon has
// written it.
std::string Slurp(const std::string& path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

class TarnoverdTest : public ::testing::Test {
 protected:
  // Both the sockets made by the fake init and those a daemon makes itself live in this folder, so
  // it must exist before a child starts.
  void SetUp() override { torvane::testing::MakeDirs(root_.Map("/dev/socket")); }

  // Waits until the daemon (serving a socket it made itself) answers "query".
  bool WaitActive(const std::string& socket = "tarnoverd") {
    // A daemon that is not listening yet only fails the comparison and is asked again, so start-up
    // needs no fixed sleep.
    return WaitUntil([&] { return AskOnce("query", socket, 1s) == "active"; }, Scaled(60s));
  }
  // A signal is handled some time after it is sent, so the child's output is polled for the line,
  // not read once.
  bool WaitOutput(ChildProcess& child, const std::string& text) {
    return WaitUntil([&] { return child.Output().find(text) != std::string::npos; }, Scaled(30s));
  }

  // Declared before root_, so it is built first and destroyed last: the time limit also covers
  // creating and removing the temporary root.
  Watchdog dog_{Scaled(180s), "tarnoverd test"};
  TempRoot root_;
};

TEST_F(TarnoverdTest, ServesInitsSocketAndStops) {
  // The presence of this file makes the daemon see a property service. The next test leaves it
  // out, and there the ready property stays unset.
  root_.WriteFile("/dev/socket/property_service", "");
  FakeInit init;
  ASSERT_GE(init.CreateSocket("tarnoverd", SOCK_STREAM), 0);
  ChildProcess daemon;
  ASSERT_TRUE(daemon.Start(TARNOVERD, {"--user_snapshot"}, init.env(), init.fds()));
  // The child has inherited its own copies by now. With the test's copies closed, the daemon alone
  // keeps the listening socket open.
  init.CloseSockets();

  // No WaitActive is needed here: init's socket already listens before the daemon starts, so an
  // early connection queues until it is accepted.
  EXPECT_EQ(AskOnce("query"), "active");
  EXPECT_EQ(android::base::GetProperty("tarnoverd.ready", ""), "true");
  EXPECT_EQ(AskOnce("supports,second_stage_socket_handoff"), "success");
  EXPECT_EQ(AskOnce("init,system_b,/dev/cow,/dev/src,/dev/base"), "fail");  // no such COW device
  EXPECT_EQ(AskOnce("merge_percent"), "0.000000");
  // The server sends no reply to "stop", so the command is sent with TellOnce and the exit status
  // is the only answer.
  ASSERT_TRUE(TellOnce("stop"));
  EXPECT_EQ(daemon.WaitExit(30s), 0) << daemon.Output();
}

TEST_F(TarnoverdTest, MakesItsOwnSocketAndStopsOnSignals) {
  // Each signal ends the daemon, so each needs a process of its own. The second round uses the
  // same socket name in the same root, so what the first daemon left there must not block it.
  for (int sig : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(strsignal(sig));
    ChildProcess daemon;
    ASSERT_TRUE(daemon.Start(TARNOVERD, {"--user_snapshot", "--socket=tarnoverd_test"}));
    // The wait must come before the signal: one that arrives before the daemon has set up its
    // handling would kill it by default action, and the exit status would not be 0.
    ASSERT_TRUE(WaitActive("tarnoverd_test")) << daemon.Output();
    // Without the property service, the ready property is not set.
    EXPECT_EQ(android::base::GetProperty("tarnoverd.ready", "unset"), "unset");
    daemon.Signal(sig);
    EXPECT_EQ(daemon.WaitExit(30s), 0) << daemon.Output();
  }
}

TEST_F(TarnoverdTest, SigpipeAndSigusr1LeaveItRunning) {
  ChildProcess daemon;
  ASSERT_TRUE(daemon.Start(TARNOVERD, {"--user_snapshot"}));
  ASSERT_TRUE(WaitActive()) << daemon.Output();
  // By default either signal would end the process. Waiting for the log line of each shows that it
  // was taken, and the later query that the server loop still runs.
  daemon.Signal(SIGPIPE);
  EXPECT_TRUE(WaitOutput(daemon, "Received SIGPIPE signal")) << daemon.Output();
  daemon.Signal(SIGUSR1);
  EXPECT_TRUE(WaitOutput(daemon, "Received SIGUSR1, attaching to proxy socket")) << daemon.Output();
  EXPECT_EQ(AskOnce("query"), "active");
  // Like "stop", "detach" ends the server loop, and the program then exits with status 0.
  ASSERT_TRUE(TellOnce("detach"));
  EXPECT_EQ(daemon.WaitExit(30s), 0) << daemon.Output();
}

TEST_F(TarnoverdTest, UserSpaceSnapshotsEnabledByFlagOrProperties) {
  struct Case {
    const char* what;
    std::vector<std::string> args;
    std::map<std::string, std::string> properties;
    bool runs;
  } cases[] = {
      {"nothing", {}, {}, false},
      {"vendor on 12", {}, {{"ro.vendor.build.version.release_or_codename", "12"}}, true},
      {"12 within a longer text", {}, {{"ro.vendor.build.version.release_or_codename", "V12Q"}}, true},
      {"vendor on 13", {}, {{"ro.vendor.build.version.release_or_codename", "13"}}, false},
      {"property", {}, {{"ro.virtual_ab.userspace.snapshots.enabled", "true"}}, true},
      {"property false", {}, {{"ro.virtual_ab.userspace.snapshots.enabled", "false"}}, false},
      {"flag", {"--user_snapshot"}, {}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case gets a fresh root, so a property seeded for one case cannot enable snapshots in
    // the next.
    TempRoot root;
    torvane::testing::MakeDirs(root.Map("/dev/socket"));
    for (const auto& [name, value] : c.properties) root.SeedProperty(name, value);
    ChildProcess daemon;
    ASSERT_TRUE(daemon.Start(TARNOVERD, c.args));
    if (c.runs) {
      EXPECT_TRUE(WaitActive()) << daemon.Output();
      daemon.Signal(SIGTERM);
      EXPECT_EQ(daemon.WaitExit(30s), 0) << daemon.Output();
    } else {
      EXPECT_EQ(daemon.WaitExit(30s), 1) << daemon.Output();
      EXPECT_NE(daemon.Output().find("Userspace snapshots not enabled. No support for legacy snapshots"),
                std::string::npos);
    }
  }
}

TEST_F(TarnoverdTest, BadStartUpsExitWithStatusOne) {
  // The --no_socket argument must split into exactly four fields. "a,b,c" gives three and
  // "a,b,c,d,e" five, and the trailing comma of "a,b,c,d," counts as an empty fifth, although the
  // control server accepts "init,other,c,s,b,". The last case has four fields, passes this check
  // and fails later, when the daemon starts.
  struct Case {
    std::vector<std::string> args;
    const char* message;
  } cases[] = {
      {{"--num_verify_threads=-1"}, "Invalid --num_verify_threads=-1: must be at least 0"},
      {{"--verify_block_size=-1"}, "Invalid --verify_block_size=-1: must be at least 1"},
      {{"--verify_block_size=0"}, "Invalid --verify_block_size=0: must be at least 1"},
      {{"--cow_op_merge_size=-5"}, "Invalid --cow_op_merge_size=-5: must be at least 0"},
      {{"--worker_count=0"}, "Invalid --worker_count=0: must be at least 1"},
      {{"--worker_count=four"}, "worker_count"},
      {{"--no_such_flag"}, "no_such_flag"},
      {{"--no_socket", "a,b,c"}, "Malformed message, expected at least four sub-arguments."},
      {{"--no_socket", "a,b,c,d,e"}, "Malformed message, expected at least four sub-arguments."},
      {{"--no_socket", "a,b,c,d,"}, "Malformed message, expected at least four sub-arguments."},
      {{"--no_socket", "system_b,/dev/cow,/dev/src,/dev/base"}, "Tarnoverd daemon failed to start"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.back());
    // Snapshots are enabled in every case, so an exit with status 1 cannot come from the check for
    // user-space support. The expected message then tells which check stopped the start.
    std::vector<std::string> args = {"--user_snapshot"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    ChildProcess daemon;
    ASSERT_TRUE(daemon.Start(TARNOVERD, args));
    EXPECT_EQ(daemon.WaitExit(30s), 1) << daemon.Output();
    EXPECT_NE(daemon.Output().find(c.message), std::string::npos) << daemon.Output();
  }
}

TEST_F(TarnoverdTest, FlagsCarryTheirDefaultsAndHelpTexts) {
  ChildProcess help;
  ASSERT_TRUE(help.Start(TARNOVERD, {"--helpxml"}));
  // The help run only has to end; its status is not compared. Waiting for the end first makes sure
  // the output read next is complete.
  ASSERT_TRUE(help.WaitExit(30s).has_value());
  const std::string xml = help.Output();
  struct Flag {
    const char* name;
    const char* meaning;
    const char* def;
    const char* type;
  } flags[] = {
      {"socket", "Named socket or socket path.", "tarnoverd", "string"},
      {"no_socket", "If true, no socket is used. Each additional argument is an INIT message.", "false",
       "bool"},
      {"socket_handoff", "If true, perform a socket hand-off with an existing tarnoverd instance, then exit.",
       "false", "bool"},
      {"user_snapshot", "If true, user-space snapshots are used", "false", "bool"},
      {"io_uring", "If true, io_uring feature is enabled", "false", "bool"},
      {"o_direct", "If true, enable direct reads on source device", "false", "bool"},
      {"skip_verification", "If true, skip verification of partitions", "false", "bool"},
      {"cow_op_merge_size", "number of operations to be processed at once", "0", "int32"},
      {"worker_count", "number of worker threads used to serve I/O requests to dm-user", "4", "int32"},
      {"verify_block_size", "block sized used during verification of snapshots", "1048576", "int32"},
      {"num_verify_threads", "number of threads used during verification phase", "3", "int32"},
  };
  for (const Flag& f : flags) {
    SCOPED_TRACE(f.name);
    // Name, meaning and default are matched as one run of text, so a changed help text or default
    // fails here even if the flag still works.
    std::string head = std::string("<name>") + f.name + "</name><meaning>" + f.meaning +
                       "</meaning><default>" + f.def + "</default>";
    size_t at = xml.find(head);
    ASSERT_NE(at, std::string::npos) << xml;
    std::string type = std::string("<type>") + f.type + "</type>";
    // The first type tag after this flag's head must be the expected one. If worker_count became
    // int64, the search for int32 would find a later flag's tag, and the two positions would
    // differ.
    EXPECT_EQ(xml.find(type, at), xml.find("<type>", at));
  }
}

TEST_F(TarnoverdTest, SecondStageHandsTheSocketToTheFirstStage) {
  torvane::testing::MakeDirs(root_.Map("/metadata/ota"));
  FakeInit init;
  ASSERT_GE(init.CreateSocket("tarnoverd", SOCK_STREAM), 0);
  // The types differ on purpose: control clients use a byte stream, while the proxy socket keeps
  // message boundaries and carries the descriptor.
  ASSERT_GE(init.CreateSocket("tarnoverd_proxy", SOCK_SEQPACKET), 0);

  // First stage: no sockets; it says it is alive, then waits for the proxy.
  ChildProcess first;
  // Started without init's environment and descriptors, so the only way it can get the control
  // socket is through the proxy.
  ASSERT_TRUE(first.Start(TARNOVERD, {"--no_socket", "--user_snapshot"}));
  const std::string indicator = root_.Map("/metadata/ota/daemon-alive-indicator");
  ASSERT_TRUE(WaitUntil([&] { return Slurp(indicator) == "1"; }, Scaled(60s))) << first.Output();

  // Second stage: init's sockets; "socket_handoff" wins over "no_socket".
  ChildProcess proxy;
  ASSERT_TRUE(
      proxy.Start(TARNOVERD, {"--socket_handoff", "--no_socket", "--user_snapshot"}, init.env(), init.fds()));
  init.CloseSockets();
  // The proxy ends with status 0 only after the hand-off, so from here on the first stage alone
  // answers on the control socket.
  EXPECT_EQ(proxy.WaitExit(60s), 0) << proxy.Output();
  EXPECT_EQ(android::base::GetProperty("tarnoverd.proxy_ready", ""), "true");

  // The first stage now serves init's control socket.
  EXPECT_EQ(AskOnce("query"), "active") << first.Output();
  // No handler named system_b was set up, and the server turns an empty merge status into this
  // text.
  EXPECT_EQ(AskOnce("getstatus,system_b"), "snapshot-merge-failed");
  ASSERT_TRUE(TellOnce("stop"));
  EXPECT_EQ(first.WaitExit(30s), 0) << first.Output();
}

TEST_F(TarnoverdTest, ProxyWithoutInitsSocketsEndsAtOnce) {
  // The list of sockets grows by one per case, which shows the order of the lookups: the proxy
  // socket first, then the control socket.
  struct Case {
    std::vector<std::string> sockets;
    const char* message;
  } cases[] = {
      {{}, "Proxy could not get android control socket tarnoverd_proxy"},
      {{"tarnoverd_proxy"}, "Proxy could not get android control socket tarnoverd"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    FakeInit init;
    for (const std::string& name : c.sockets) ASSERT_GE(init.CreateSocket(name, SOCK_SEQPACKET), 0);
    ChildProcess proxy;
    ASSERT_TRUE(proxy.Start(TARNOVERD, {"--socket_handoff", "--user_snapshot"}, init.env(), init.fds()));
    auto status = proxy.WaitExit(30s);
    ASSERT_TRUE(status.has_value());
    EXPECT_NE(*status, 0);  // a fatal log line aborts the process
    EXPECT_NE(proxy.Output().find(c.message), std::string::npos) << proxy.Output();
  }
}

TEST_F(TarnoverdTest, FirstStageStopsWhileWaitingForTheSecondStage) {
  torvane::testing::MakeDirs(root_.Map("/metadata/ota"));
  for (bool proxy_socket : {false, true}) {
    SCOPED_TRACE(proxy_socket ? "waiting for the property" : "waiting for the socket");
    // Without this the second round would read the "1" left by the first and send SIGTERM before
    // the new daemon is ready. In the first round there is nothing to remove, so the result is
    // ignored.
    unlink(root_.Map("/metadata/ota/daemon-alive-indicator").c_str());
    FakeInit init;
    // With no proxy socket the daemon waits for it to appear. With the socket present it waits for
    // tarnoverd.proxy_ready, which nobody sets here, so SIGTERM has to end both waits.
    if (proxy_socket) {
      ASSERT_GE(init.CreateSocket("tarnoverd_proxy", SOCK_SEQPACKET), 0);
    }
    ChildProcess first;
    ASSERT_TRUE(first.Start(TARNOVERD, {"--no_socket", "--user_snapshot"}));
    const std::string indicator = root_.Map("/metadata/ota/daemon-alive-indicator");
    ASSERT_TRUE(WaitUntil([&] { return Slurp(indicator) == "1"; }, Scaled(60s))) << first.Output();
    first.Signal(SIGTERM);
    EXPECT_EQ(first.WaitExit(30s), 0) << first.Output();
  }
}

// In a forked child running as another user: connects to the proxy and
// reports whether it was handed a descriptor (1), refused (0) or failed (2).
int StrangerTriesTheProxy(const std::string& path, std::chrono::milliseconds timeout) {
  pid_t pid = fork();
  // The group is changed before the user, because setgid would be refused once root is given up.
  // The child leaves through _exit so that it does not run the test process's exit handlers or
  // destructors, which could remove the shared temporary root.
  if (pid == 0) {
    // Only async-signal-safe calls from here on.
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(2);
    int fd = socket(AF_UNIX, SOCK_SEQPACKET, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // One byte must stay free for the terminating zero that the cleared struct supplies: with a
    // 108-byte sun_path, 107 characters fit and 108 are refused.
    if (path.size() >= sizeof addr.sun_path) _exit(2);
    memcpy(addr.sun_path, path.data(), path.size());
    if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) _exit(2);
    pollfd p{fd, POLLIN, 0};
    // A hang-up also makes poll return 1, so a proxy that closes the connection goes on to
    // recvmsg, which reads end of stream and leads to 0. Only a timeout or an error counts as 2.
    if (poll(&p, 1, static_cast<int>(timeout.count())) != 1) _exit(2);
    char byte;
    iovec iov{&byte, 1};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    ssize_t n = recvmsg(fd, &msg, 0);
    if (n < 0) _exit(2);
    _exit(CMSG_FIRSTHDR(&msg) != nullptr ? 1 : 0);
  }
  if (pid < 0) return 2;
  // The watchdog has to know the child, or a test that expires would leave it running. It is
  // forgotten after the wait, since the number of a reaped child can be used again.
  Watchdog::KillOnExpiry(pid);
  int status = 0;
  // The child may spend the whole timeout in poll, so the parent allows 10 s more: unscaled, 30 s
  // in the child and 40 s here.
  bool done = WaitUntil([&] { return waitpid(pid, &status, WNOHANG) == pid; }, Scaled(timeout) + 10s);
  Watchdog::ForgetPid(pid);
  if (!done) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    return 2;
  }
  // A child ended by a signal has no exit status and counts as failed, not as refused.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 2;
}

TEST_F(TarnoverdTest, ProxyHandsTheSocketOnlyToItsOwnUser) {
  if (geteuid() != 0) GTEST_SKIP() << "playing another user needs root";
  FakeInit init;
  ASSERT_GE(init.CreateSocket("tarnoverd", SOCK_STREAM), 0);
  ASSERT_GE(init.CreateSocket("tarnoverd_proxy", SOCK_SEQPACKET), 0);
  const std::string proxy_path = root_.Map("/dev/socket/tarnoverd_proxy");
  // Let anybody reach the socket, so that only the daemon's own check stands.
  ASSERT_EQ(chmod(root_.path().c_str(), 0755), 0);
  ASSERT_EQ(chmod(proxy_path.c_str(), 0777), 0);
  // Another user needs search permission on every folder above the socket. For
  // /tmp/r/dev/socket/tarnoverd_proxy the loop checks /tmp/r/dev/socket, /tmp/r/dev, /tmp/r and
  // /tmp, then ends on the empty string.
  for (std::string dir = proxy_path.substr(0, proxy_path.rfind('/')); !dir.empty();
       dir = dir.substr(0, dir.rfind('/'))) {
    struct stat st;
    if (stat(dir.c_str(), &st) != 0 || !(st.st_mode & S_IXOTH)) {
      GTEST_SKIP() << dir << " cannot be passed by other users (TMPDIR)";
    }
  }

  ChildProcess proxy;
  ASSERT_TRUE(proxy.Start(TARNOVERD, {"--socket_handoff", "--user_snapshot"}, init.env(), init.fds()));
  init.CloseSockets();
  ASSERT_TRUE(WaitUntil([] { return android::base::GetProperty("tarnoverd.proxy_ready", "") == "true"; },
                        Scaled(60s)))
      << proxy.Output();
  EXPECT_EQ(StrangerTriesTheProxy(proxy_path, Scaled(30s)), 0) << proxy.Output();
  EXPECT_TRUE(WaitOutput(proxy, "Proxy refused a connection from uid 65534")) << proxy.Output();
  // A refused connection must not use up the hand-off: the proxy keeps waiting, and the first
  // stage started next, under the proxy's own user, still gets the socket.
  EXPECT_TRUE(proxy.Running());

  ChildProcess first;
  ASSERT_TRUE(first.Start(TARNOVERD, {"--no_socket", "--user_snapshot"}));
  EXPECT_EQ(proxy.WaitExit(60s), 0) << proxy.Output();
  EXPECT_EQ(AskOnce("query"), "active") << first.Output();
  ASSERT_TRUE(TellOnce("stop"));
  EXPECT_EQ(first.WaitExit(30s), 0) << first.Output();
}

TEST_F(TarnoverdTest, FirstStageRefusesAHandOffWithoutASocket) {
  FakeInit init;  // plays the second stage's proxy itself
  int proxy = init.CreateSocket("tarnoverd_proxy", SOCK_SEQPACKET);
  ASSERT_GE(proxy, 0);
  ChildProcess first;
  ASSERT_TRUE(first.Start(TARNOVERD, {"--no_socket", "--user_snapshot"}));
  // The first stage holds back its connection until this property is set. No proxy runs here, so
  // the test sets it.
  ASSERT_TRUE(android::base::SetProperty("tarnoverd.proxy_ready", "true"));
  pollfd p{proxy, POLLIN, 0};
  ASSERT_EQ(poll(&p, 1, static_cast<int>(Scaled(60s).count())), 1) << first.Output();
  int conn = accept4(proxy, nullptr, nullptr, SOCK_CLOEXEC);
  ASSERT_GE(conn, 0);
  // MSG_NOSIGNAL turns a vanished peer into a failed assertion; otherwise SIGPIPE would end the
  // test program.
  ASSERT_EQ(send(conn, "a", 1, MSG_NOSIGNAL), 1);  // a byte, but no descriptor
  EXPECT_EQ(first.WaitExit(30s), 1) << first.Output();
  EXPECT_NE(first.Output().find("Expected at least one file descriptor from proxy"), std::string::npos);
  close(conn);
}

}  // namespace
