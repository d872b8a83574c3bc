/*
 * Collects messages from liblog and libbase in one list that tests can search. The two installed
 * loggers carry no state of their own, so they find the live capture through g_capture and hand
 * each line to Add. Add and the readers share mu_, so threads may log while a test looks.
 */
#include "torvane/testing/log_capture.h"

#include <android-base/logging.h>

#include <atomic>
#include <cstdio>
#include <thread>

namespace torvane::testing {
namespace {

// Null while no capture is alive; the loggers then drop the line. Atomic because logging threads
// read it while a test thread sets it.
std::atomic<LogCapture*> g_capture{nullptr};

void LiblogSink(const struct __android_logger_data* d, const char* message) {
  if (LogCapture* c = g_capture.load()) c->Add(d->priority, d->tag ? d->tag : "", message ? message : "");
}

int ToPriority(android::base::LogSeverity s) {
  switch (s) {
    case android::base::VERBOSE:
      return ANDROID_LOG_VERBOSE;
    case android::base::DEBUG:
      return ANDROID_LOG_DEBUG;
    case android::base::INFO:
      return ANDROID_LOG_INFO;
    case android::base::WARNING:
      return ANDROID_LOG_WARN;
    case android::base::ERROR:
      return ANDROID_LOG_ERROR;
    // Both of libbase's fatal severities, with and without abort, end up here.
    default:
      return ANDROID_LOG_FATAL;
  }
}

}  // namespace

LogCapture::LogCapture(bool echo) : echo_(echo) {
  // Set before the loggers are installed, so the first line they receive already has a place to
  // go.
  g_capture.store(this);
  __android_log_set_logger(LiblogSink);
  android::base::SetLogger([](android::base::LogId, android::base::LogSeverity sev, const char* tag,
                              const char*, unsigned int, const char* message) {
    if (LogCapture* c = g_capture.load()) c->Add(ToPriority(sev), tag ? tag : "", message ? message : "");
  });
}

// The pointer is cleared first, so a logger call that starts later no longer reaches this object.
// Both libraries then go to their stderr loggers, whatever was installed before the capture.
LogCapture::~LogCapture() {
  g_capture.store(nullptr);
  __android_log_set_logger(__android_log_stderr_logger);
  android::base::SetLogger(android::base::StderrLogger);
}

void LogCapture::Add(int priority, const char* tag, const char* message) {
  if (echo_) fprintf(stderr, "[%d] %s: %s\n", priority, tag, message);
  std::lock_guard<std::mutex> lock(mu_);
  lines_.push_back({priority, tag, message});
}

std::vector<LogLine> LogCapture::Lines() const {
  std::lock_guard<std::mutex> lock(mu_);
  // A copy made under the lock, so callers can walk it while other threads add lines.
  return lines_;
}

bool LogCapture::Contains(const std::string& text) const {
  std::lock_guard<std::mutex> lock(mu_);
  for (const LogLine& l : lines_) {
    if (l.message.find(text) != std::string::npos) return true;
  }
  return false;
}

bool LogCapture::WaitFor(const std::string& text, std::chrono::milliseconds timeout) const {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  // Contains takes and frees the mutex on each round, which lets logging threads add lines between
  // polls. A message captured earlier counts at once.
  while (!Contains(text)) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

void LogCapture::Clear() {
  std::lock_guard<std::mutex> lock(mu_);
  lines_.clear();
}

}  // namespace torvane::testing
