// Child processes for end-to-end tests, and a stand-in for init that
// creates a service's control sockets and passes them down.
#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <utility>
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

  // Standard input of the next Start: this file instead of /dev/null.
  void SetStdin(std::string path) { stdin_path_ = std::move(path); }
  // The next Start runs a program of this machine (python3, a shell tool)
  // directly, also when the tests run under TORVANE_EMULATOR.
  void SetHostProgram() { host_program_ = true; }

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
  std::string stdin_path_ = "/dev/null";
  bool host_program_ = false;
};

// Runs a program of this machine (see SetHostProgram) and waits up to
// timeout: its exit code (-1 when it cannot start, -1000 on time-out) and
// output.
std::pair<int, std::string> RunHostTool(const std::string& program, const std::vector<std::string>& args,
                                        std::chrono::milliseconds timeout = std::chrono::seconds(60));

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
