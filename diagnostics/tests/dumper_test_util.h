// Shared helpers of the dumper's tests.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "request_writer.h"
#include "torvane/testing/child_process.h"
#include "torvane/testing/temp_root.h"
#include "torvane/testing/watchdog.h"

namespace quibra_test {

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline void WriteFile(const std::string& path, const std::string& data) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << data;
}

inline std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::stringstream ss(text);
  for (std::string line; std::getline(ss, line);) lines.push_back(line);
  return lines;
}

inline bool UnderEmulator() {
  const char* e = getenv("TORVANE_EMULATOR");
  return e != nullptr && *e != '\0';
}

using torvane::testing::RunHostTool;

struct DumperRun {
  int status;          // exit code, or -signal
  std::string output;  // the dumper's stdout and stderr (its log lines)
};

// Runs program with request on its standard input; env adds variables.
inline DumperRun RunDumper(const std::string& program, const std::string& request, const std::string& dir,
                           const std::map<std::string, std::string>& env = {}) {
  std::string input = dir + "/request";
  WriteFile(input, request);
  torvane::testing::ChildProcess child;
  child.SetStdin(input);
  if (!child.Start(program, {}, env)) return {-1000, "cannot start " + program};
  std::optional<int> rc = child.WaitExit(std::chrono::seconds(60));
  return {rc.value_or(-1000), child.Output()};
}

// A process to name in requests: a sleeping child of the test, killed and
// reaped on destruction. Under qemu-user it runs on the host's shell.
class Sleeper {
 public:
  Sleeper() {
    pid_ = fork();
    if (pid_ == 0) {
      for (;;) pause();
    }
  }
  ~Sleeper() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_;
};

}  // namespace quibra_test
