// Logging for the middleware modules: one process-wide minimum priority and
// colour-coded lines in the Android log, each prefixed "[function:line] ".
#pragma once

#include <atomic>

// The Android log priorities, passed to the log as they are.
enum LOG_PRIO : int {
  MW_LOG_UNKNOWN = 0,
  MW_LOG_DEFAULT = 1,
  MW_LOG_VERBOSE = 2,
  MW_LOG_DEBUG = 3,
  MW_LOG_INFO = 4,
  MW_LOG_WARN = 5,
  MW_LOG_ERROR = 6,
  MW_LOG_FATAL = 7,
};

class MwLog {
 public:
  // Prints when tag is set and prio is at least the print level. Messages are
  // cut at 1023 characters. 0 printed, -1 not printed.
  static int PrintLog(LOG_PRIO prio, const char* tag, const char* func, int line, const char* fmt, ...)
      __attribute__((format(printf, 5, 6)));
  // Writes one line: info cyan, warn magenta, error and fatal red, 1 to 3
  // plain; any other value plain at priority 0.
  static int AndroidPrintLog(LOG_PRIO prio, const char* tag, const char* func, int line, const char* text);
  // 0, or -1 for a level outside 0 to 7 (the level is kept).
  static int SetPrintLevel(LOG_PRIO level);
  static int GetPrintLevel(LOG_PRIO& level);

 private:
  static std::atomic<int> mPrintLevel;
};

#define MW_LOG(prio, tag, ...) MwLog::PrintLog(prio, tag, __func__, __LINE__, __VA_ARGS__)
#define MW_LOGE(tag, ...) MW_LOG(MW_LOG_ERROR, tag, __VA_ARGS__)
#define MW_LOGW(tag, ...) MW_LOG(MW_LOG_WARN, tag, __VA_ARGS__)
#define MW_LOGI(tag, ...) MW_LOG(MW_LOG_INFO, tag, __VA_ARGS__)
#define MW_LOGD(tag, ...) MW_LOG(MW_LOG_DEBUG, tag, __VA_ARGS__)
