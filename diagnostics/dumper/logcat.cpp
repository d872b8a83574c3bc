// Log extracts of the crashed process and of all processes, read from the
// platform's logcat tool ("/system/bin/logcat", under the path root).

#include <errno.h>
#include <stdio.h>
#include <string.h>

#include <string>

#include "dumper.h"
#include "torvane/paths.h"

namespace {

struct Buffer {
  const char* name;
  char priority;
};
// Written in this order: main, system, events.
constexpr Buffer kMain{"main", 'D'}, kSystem{"system", 'W'}, kEvents{"events", 'I'};

// Runs command and writes its output lines; with a filter only the lines
// holding it. A command that cannot be started writes nothing.
int CopyCommandOutput(int fd, const char* command, const char* filter) {
  FILE* pipe = popen(command, "r");
  if (pipe == nullptr) return 0;
  int result = 0;
  char line[1024];
  while (fgets(line, sizeof line, pipe) != nullptr) {
    if (filter != nullptr && strstr(line, filter) == nullptr) continue;
    result = write_string(fd, line);
    if (result != 0) break;
  }
  pclose(pipe);
  return result;
}

// The command texts are 128 bytes on the device; here the path root's
// length is added so that a mapped logcat path is never cut.
std::string LogcatPath() { return torvane::MapPath("/system/bin/logcat"); }

}  // namespace

int write_logcat_buffer(int fd, const char* buffer, char priority, pid_t pid, int api_level, int lines) {
  char pid_filter[32] = "";
  char grep[32] = "";
  unsigned count;
  if (api_level >= 24) {
    snprintf(pid_filter, sizeof pid_filter, "--pid %d ", pid);
    count = static_cast<unsigned>(lines);
  } else {
    // Fractions dropped; through a 64-bit integer so that an odd negative
    // count converts as the unsigned count above does.
    count = static_cast<unsigned>(static_cast<int64_t>(lines * 1.5));
    snprintf(grep, sizeof grep, " %d ", pid);
  }
  std::string logcat = LogcatPath();
  std::string command(128 + logcat.size(), '\0');
  snprintf(command.data(), command.size(), "%s -b %s -d -v threadtime -t %u %s*:%c", logcat.c_str(), buffer,
           count, pid_filter, priority);
  int result = write_format(fd, "\n--------- tail end of log %s (%s)\n", buffer, command.c_str());
  if (result != 0) return result;
  return CopyCommandOutput(fd, command.c_str(), api_level > 23 ? nullptr : grep);
}

int write_logcat_buffer_all(int fd, const char* buffer, char priority, int lines) {
  std::string logcat = LogcatPath();
  std::string command(128 + logcat.size(), '\0');
  snprintf(command.data(), command.size(), "%s -b %s -d -v threadtime -t %u *:%c", logcat.c_str(), buffer,
           static_cast<unsigned>(lines), priority);
  int result = write_format(fd, "\n\n--------- tail end of log %s (%s)\n", buffer, command.c_str());
  if (result != 0) return result;
  return CopyCommandOutput(fd, command.c_str(), nullptr);
}

namespace {

// The extracts of the three buffers whose counts are not 0, under title.
template <typename WriteBuffer>
int WriteExtracts(int fd, const char* title, int system_lines, int events_lines, int main_lines,
                  WriteBuffer write_buffer) {
  if (system_lines == 0 && events_lines == 0 && main_lines == 0) return 0;
  int result = write_string(fd, title);
  const struct {
    Buffer buffer;
    int lines;
  } order[] = {{kMain, main_lines}, {kSystem, system_lines}, {kEvents, events_lines}};
  for (const auto& b : order) {
    if (result == 0 && b.lines != 0) result = write_buffer(b.buffer, b.lines);
  }
  if (result == 0) result = write_string(fd, "\n");
  return result;
}

}  // namespace

int write_logcat_of_pid(int fd, pid_t pid, int api_level, int system_lines, int events_lines,
                        int main_lines) {
  return WriteExtracts(fd, "\nlogcat of crash pid :\n", system_lines, events_lines, main_lines,
                       [&](const Buffer& b, int lines) {
                         return write_logcat_buffer(fd, b.name, b.priority, pid, api_level, lines);
                       });
}

int write_logcat_of_all(int fd, int system_lines, int events_lines, int main_lines) {
  return WriteExtracts(
      fd, "logcat of all pid:\n", system_lines, events_lines, main_lines,
      [&](const Buffer& b, int lines) { return write_logcat_buffer_all(fd, b.name, b.priority, lines); });
}
