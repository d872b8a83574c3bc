/*
 * Filters and formats log messages and writes each to the Android log in one call. PrintLog
 * compares the priority with an atomic level shared by all threads, expands the arguments into a
 * stack buffer and hands the text to AndroidPrintLog, which adds prefix and colour. Calling
 * AndroidPrintLog directly skips the filter.
 */
#include "MwLog.h"

#include <android/log.h>
#include <stdarg.h>
#include <stdio.h>

std::atomic<int> MwLog::mPrintLevel{MW_LOG_UNKNOWN};

int MwLog::PrintLog(LOG_PRIO prio, const char* tag, const char* func, int line, const char* fmt, ...) {
  // At level 5, priority 4 returns -1 here and priority 5 goes on.
  if (tag == nullptr || static_cast<int>(prio) < mPrintLevel.load(std::memory_order_relaxed)) return -1;
  if (fmt == nullptr) return -1;
  char buf[1024] = {};
  va_list ap;
  va_start(ap, fmt);
  int n = vsnprintf(buf, sizeof(buf), fmt, ap);
  va_end(ap);
  // A result of 1024 or more only means the text was cut; a negative one is a formatting error.
  if (n < 0) return -1;
  AndroidPrintLog(prio, tag, func, line, buf);
  return 0;
}

int MwLog::AndroidPrintLog(LOG_PRIO prio, const char* tag, const char* func, int line, const char* text) {
  const char* colour = nullptr;
  int level = prio;
  switch (prio) {
    case MW_LOG_INFO:
      colour = "\033[36m";
      break;
    case MW_LOG_WARN:
      colour = "\033[35m";
      break;
    case MW_LOG_ERROR:
    case MW_LOG_FATAL:
      colour = "\033[31m";
      break;
    case MW_LOG_DEFAULT:
    case MW_LOG_VERBOSE:
    case MW_LOG_DEBUG:
      break;
    default:
      level = MW_LOG_UNKNOWN;
      break;
  }
  if (func == nullptr) func = "";
  if (text == nullptr) text = "";
  // Composed here rather than by __android_log_print, whose own 1024-byte
  // buffer would cut a full-length message after its prefix.
  char buf[1024 + 256];
  // With 1023 characters of text, 9 of colour codes and 4 of punctuation, 243 of the 1279 usable
  // ones remain for function name and line number.
  if (colour != nullptr) {
    snprintf(buf, sizeof(buf), "%s[%s:%d] %s\033[0m", colour, func, line, text);
  } else {
    snprintf(buf, sizeof(buf), "[%s:%d] %s", func, line, text);
  }
  return __android_log_write(level, tag, buf);
}

int MwLog::SetPrintLevel(LOG_PRIO level) {
  int v = static_cast<int>(level);
  if (v < MW_LOG_UNKNOWN || v > MW_LOG_FATAL) return -1;
  mPrintLevel.store(v, std::memory_order_relaxed);
  return 0;
}

int MwLog::GetPrintLevel(LOG_PRIO& level) {
  level = static_cast<LOG_PRIO>(mPrintLevel.load(std::memory_order_relaxed));
  return 0;
}
