// Shared helpers of the dumper's tests.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "elf_object.h"
#include "memory_object.h"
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

// A process memory made of recorded ranges (address -> bytes), as a
// snapshot of a stopped ARM process would give.
class SnapshotMemory {
 public:
  SnapshotMemory() { base_.ops = &kOps; }
  void Add(uint64_t address, std::string bytes) { ranges_[address] = std::move(bytes); }
  void AddWords(uint64_t address, const std::vector<uint32_t>& words) {
    Add(address, std::string(reinterpret_cast<const char*>(words.data()), words.size() * 4));
  }
  dumper_memory* memory() { return &base_; }

 private:
  static size_t Read(dumper_memory* m, uint64_t offset, void* destination, size_t length) {
    auto* self = reinterpret_cast<SnapshotMemory*>(m);
    size_t done = 0;
    while (done < length) {
      uint64_t at = offset + done;
      auto it = self->ranges_.upper_bound(at);
      if (it == self->ranges_.begin()) break;
      --it;
      if (at - it->first >= it->second.size()) break;
      size_t n = std::min<size_t>(length - done, it->second.size() - (at - it->first));
      memcpy(static_cast<char*>(destination) + done, it->second.data() + (at - it->first), n);
      done += n;
    }
    return done;
  }
  static void Release(dumper_memory*) {}
  static constexpr dumper_memory_ops kOps = {Read, Release};
  dumper_memory base_;  // first member: the object is its own memory
  std::map<uint64_t, std::string> ranges_;
};

// A heap copy of bytes as a buffer memory object (released by its owner).
inline dumper_memory* BufferOf(const std::string& bytes) {
  void* data = malloc(bytes.size() == 0 ? 1 : bytes.size());
  memcpy(data, bytes.data(), bytes.size());
  return buffer_memory_create(data, bytes.size());
}

// A path of this test process's own under the test temp folder (tests run
// in parallel processes).
inline std::string TempPath(const std::string& name) {
  return testing::TempDir() + "/" + std::to_string(getpid()) + "-" + name;
}

// What write puts into a fresh file of this test process.
inline std::string WrittenBy(const std::function<int(int)>& write) {
  std::string path = TempPath("written");
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  EXPECT_EQ(write(fd), 0);
  close(fd);
  return ReadFile(path);
}

inline std::string Fixture(const std::string& name) { return std::string(QUIBRA_FIXTURES_DIR) + "/" + name; }

// A test name from a file name parameter.
inline std::string FileParamName(const testing::TestParamInfo<const char*>& info) {
  std::string name = info.param;
  for (char& c : name)
    if (!isalnum(static_cast<unsigned char>(c))) c = '_';
  return name;
}

// An ELF object over a whole file.
struct FileElf {
  explicit FileElf(const std::string& path) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st;
    EXPECT_TRUE(fd >= 0 && fstat(fd, &st) == 0) << path;
    if (fd >= 0) {
      EXPECT_EQ(file_window_create(fd, static_cast<uint64_t>(st.st_size), 0, kAllOfFile, &memory), 0);
      close(fd);
    }
    if (memory != nullptr) result = elf_find_sections(memory, nullptr, &elf);
  }
  ~FileElf() {
    elf_release(elf);
    memory_release(memory);
  }
  dumper_memory* memory = nullptr;
  dumper_elf* elf = nullptr;
  int result = -1;
};

}  // namespace quibra_test
