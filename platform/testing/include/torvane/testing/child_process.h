// Child processes for end-to-end tests, and a stand-in for init that
// creates a service's control sockets and passes them down.
#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace torvane::testing {

class ChildProcess {
 public:
  ChildProcess() = default;
  ~ChildProcess();  // kills (SIGKILL) and reaps a child still running
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // Starts program with args. When TORVANE_EMULATOR is set (tests running
  // under qemu-user), the program runs through it. env entries are added to
  // (or replace) this process's environment; keep_fds stay open in the
  // child under the same numbers. stdout and stderr go to files whose text
  // Output() returns.
  bool Start(const std::string& program, const std::vector<std::string>& args,
             const std::map<std::string, std::string>& env = {}, const std::vector<int>& keep_fds = {});

  int pid() const { return pid_; }
  // Waits up to timeout; the wait status, or nullopt on time-out.
  std::optional<int> Wait(std::chrono::milliseconds timeout);
  // Exit code when the child exited normally, -signal when killed, nullopt on time-out.
  std::optional<int> WaitExit(std::chrono::milliseconds timeout);
  void Signal(int sig);
  bool Running();
  std::string Output() const;

 private:
  int pid_ = -1;
  std::string out_path_;
};

// Plays init for one service: its control sockets live at the mapped
// "/dev/socket/<name>" and reach the child as ANDROID_SOCKET_<name>.
class FakeInit {
 public:
  ~FakeInit();
  // Creates, binds and (for stream and seqpacket sockets) listens. The fd, or -1.
  int CreateSocket(const std::string& name, int type);
  const std::map<std::string, std::string>& env() const { return env_; }
  std::vector<int> fds() const;
  // Closes init's copies after the child started, as init does.
  void CloseSockets();

 private:
  std::map<std::string, std::string> env_;
  std::map<std::string, int> sockets_;
};

}  // namespace torvane::testing
