/*
 * Checks how a service gets its control socket: FakeInit makes the socket, the child inherits it
 * with its environment, and the test connects as a client and reads the greeting. The second test
 * calls android_get_control_socket in this process, with ANDROID_SOCKET_ variables set by hand to
 * values it must refuse.
 */
#include <cutils/sockets.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include "torvane/testing/child_process.h"
#include "torvane/testing/temp_root.h"
#include "torvane/testing/watchdog.h"

using namespace std::chrono_literals;
using torvane::testing::ChildProcess;
using torvane::testing::FakeInit;
using torvane::testing::TempRoot;
using torvane::testing::Watchdog;

namespace {

TEST(ControlSockets, InitPassesASocketToTheChild) {
  TempRoot root;
  Watchdog dog(60s, "control socket hand-down");
  FakeInit init;
  ASSERT_GE(init.CreateSocket("demo", SOCK_STREAM), 0);
  struct stat st;
  ASSERT_EQ(stat(root.Map("/dev/socket/demo").c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));

  ChildProcess child;
  ASSERT_TRUE(child.Start(CHILD_PROGRAM, {"control-socket", "demo"}, init.env(), init.fds()));
  // Comes after Start, which is given these descriptors to pass on.
  init.CloseSockets();

  int fd = socket_local_client("demo", ANDROID_SOCKET_NAMESPACE_RESERVED, SOCK_STREAM);
  ASSERT_GE(fd, 0);
  // Zeroed, and read one byte short of its size, so buf stays a terminated string even when read
  // fails.
  char buf[64] = {};
  ssize_t n = read(fd, buf, sizeof buf - 1);
  close(fd);
  EXPECT_STREQ(buf, "hello from child");
  EXPECT_GT(n, 0);
  EXPECT_EQ(child.WaitExit(30s), 0) << child.Output();
}

TEST(ControlSockets, RefusesMissingOrWrongDescriptors) {
  TempRoot root;
  unsetenv("ANDROID_SOCKET_nothing");
  EXPECT_EQ(android_get_control_socket("nothing"), -1);

  // An open descriptor with a well-formed number, so just its kind is wrong.
  int pipefd[2];
  ASSERT_EQ(pipe(pipefd), 0);
  setenv("ANDROID_SOCKET_notsock", std::to_string(pipefd[0]).c_str(), 1);
  EXPECT_EQ(android_get_control_socket("notsock"), -1);  // not a socket
  close(pipefd[0]);
  close(pipefd[1]);

  // Starts with digits, so a parser that stops at the first letter would take it for 12.
  setenv("ANDROID_SOCKET_junk", "12abc", 1);
  EXPECT_EQ(android_get_control_socket("junk"), -1);

  // A socket bound under another name is not this service's.
  FakeInit init;
  int fd = init.CreateSocket("other", SOCK_STREAM);
  ASSERT_GE(fd, 0);
  setenv("ANDROID_SOCKET_mine", std::to_string(fd).c_str(), 1);
  EXPECT_EQ(android_get_control_socket("mine"), -1);
  // The same descriptor under its own name is accepted, so the refusal above was about the name.
  setenv("ANDROID_SOCKET_other", std::to_string(fd).c_str(), 1);
  EXPECT_EQ(android_get_control_socket("other"), fd);
  for (const char* n :
       {"ANDROID_SOCKET_notsock", "ANDROID_SOCKET_junk", "ANDROID_SOCKET_mine", "ANDROID_SOCKET_other"}) {
    unsetenv(n);
  }
}

}  // namespace
