// The servers in a separate process (the test host): the Python peer's
// framing checks, and running out of descriptors.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "raw_client.h"
#include "test_host.h"
#include "torvane/testing/child_process.h"
#include "torvane/testing/temp_root.h"
#include "torvane/testing/watchdog.h"

namespace {

using ccdata::testing::RawClient;
using Host = ccdata::testing::TestHost;
using torvane::testing::ChildProcess;
using torvane::testing::Scaled;
using torvane::testing::WaitUntil;
using namespace std::chrono_literals;

TEST(Process, PythonPeerFraming) {
  torvane::testing::Watchdog dog(600s, "python framing");
  torvane::testing::TempRoot root;
  Host host;
  ASSERT_TRUE(host.Start(root));
  // The host's own Python, never through the emulator of an armhf run.
  std::string unix_path = root.Map("/run/ccdataserver.sock");
  std::string port = std::to_string(host.port), streams = std::to_string(CCDATA_RANDOM_STREAMS);
  const char* argv[] = {"/usr/bin/python3", CCDATA_PEER,  "framing",   "--unix",        unix_path.c_str(),
                        "--port",           port.c_str(), "--streams", streams.c_str(), nullptr};
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    execv(argv[0], const_cast<char* const*>(argv));
    _exit(127);
  }
  torvane::testing::Watchdog::KillOnExpiry(pid);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  torvane::testing::Watchdog::ForgetPid(pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  host.child.Signal(SIGTERM);
  auto host_code = host.child.WaitExit(Scaled(20s));
  ASSERT_TRUE(host_code.has_value());
  EXPECT_EQ(*host_code, 0);
}

int CountLines(const std::string& text, const std::string& what) {
  int n = 0;
  for (size_t pos = text.find(what); pos != std::string::npos; pos = text.find(what, pos + 1)) ++n;
  return n;
}

// 100 clients against a host limited to 64 descriptors: accepting fails,
// backs off with few log lines, and resumes by itself when clients leave.
TEST(Process, DescriptorExhaustion) {
  torvane::testing::Watchdog dog(120s, "descriptor exhaustion");
  torvane::testing::TempRoot root;
  Host host;
  ASSERT_TRUE(host.Start(root, {"--nofile", "64"}));
  std::string path = root.Map("/run/ccdataserver.sock");
  std::vector<RawClient> clients(100);
  // Each client retries while the backlog is full, a little while: once the
  // host runs out, the backlog stays full and the rest give up.
  auto t0 = std::chrono::steady_clock::now();
  int connected = 0;
  for (auto& c : clients) connected += WaitUntil([&] { return c.ConnectUnix(path); }, 100ms);
  EXPECT_GT(connected, 64);
  ASSERT_TRUE(WaitUntil([&] { return host.child.Output().find("accept error") != std::string::npos; }, 10s));
  std::this_thread::sleep_for(3s);
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  int lines = CountLines(host.child.Output(), "accept error, err(");
  EXPECT_LE(lines, 3 + static_cast<int>(1.5 * seconds)) << lines << " lines in " << seconds << " s";
  clients.clear();
  RawClient late;
  ASSERT_TRUE(WaitUntil(
      [&] {
        if (!late.ConnectUnix(path)) return false;
        return late.Command("help", 2s).rfind(std::string("ok", 3), 0) == 0;
      },
      20s));
  host.child.Signal(SIGTERM);
  EXPECT_TRUE(host.child.WaitExit(Scaled(20s)).has_value());
}

}  // namespace
