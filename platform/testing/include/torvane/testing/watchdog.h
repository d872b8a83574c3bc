// Bounds for every wait in a test.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace torvane::testing {

// Ends the test process with a message when still armed after its bound:
// a hung test fails instead of hanging CI. Child processes registered with
// KillOnExpiry() are killed first.
class Watchdog {
 public:
  Watchdog(std::chrono::milliseconds bound, std::string what);
  ~Watchdog();  // disarms
  Watchdog(const Watchdog&) = delete;
  Watchdog& operator=(const Watchdog&) = delete;

  static void KillOnExpiry(int pid);
  static void ForgetPid(int pid);

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool disarmed_ = false;
  std::thread thread_;
};

// Polls pred every millisecond or so until it holds or timeout passes.
bool WaitUntil(const std::function<bool()>& pred, std::chrono::milliseconds timeout);

// Scales a bound for slow runs (sanitizers, qemu): TORVANE_TIME_SCALE, default 1.
std::chrono::milliseconds Scaled(std::chrono::milliseconds bound);

}  // namespace torvane::testing
