// A latch that a test opens once; threads held on it go on when it opens.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "torvane/testing/watchdog.h"

namespace torvane::testing {

class Latch {
 public:
  void Open() {
    std::lock_guard<std::mutex> lock(mu_);
    open_ = true;
    cv_.notify_all();
  }
  // Waits until opened or the bound (scaled as WaitUntil's) has passed;
  // true when opened.
  bool Wait(std::chrono::milliseconds bound) {
    std::unique_lock<std::mutex> lock(mu_);
    return cv_.wait_for(lock, Scaled(bound), [&] { return open_; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool open_ = false;
};

}  // namespace torvane::testing
