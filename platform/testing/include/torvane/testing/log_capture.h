// Captures log lines written through liblog and libbase while alive.
#pragma once

#include <android/log.h>

#include <chrono>
#include <mutex>
#include <string>
#include <vector>

namespace torvane::testing {

struct LogLine {
  int priority;  // android_LogPriority
  std::string tag;
  std::string message;
};

class LogCapture {
 public:
  // Installs the capture as liblog's and libbase's logger. Lines still go to
  // stderr when echo is true. One capture at a time.
  explicit LogCapture(bool echo = false);
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<LogLine> Lines() const;
  // True when some captured message contains text.
  bool Contains(const std::string& text) const;
  // Waits up to timeout for a message containing text.
  bool WaitFor(const std::string& text, std::chrono::milliseconds timeout) const;
  void Clear();

  void Add(int priority, const char* tag, const char* message);

 private:
  bool echo_;
  mutable std::mutex mu_;
  std::vector<LogLine> lines_;
};

}  // namespace torvane::testing
