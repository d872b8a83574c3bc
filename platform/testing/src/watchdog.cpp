/*
 * Bounds the time a test may take, by a thread that ends the process and by polling with a
 * deadline. Each Watchdog has its own lock and flag, while the set of child pids is shared by the
 * whole process under g_pids_mu.
 */
#include "torvane/testing/watchdog.h"

#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <set>

namespace torvane::testing {
namespace {

std::mutex g_pids_mu;
// Callers hold g_pids_mu while they use the set.
std::set<int>& Pids() {
  static std::set<int> pids;
  return pids;
}

}  // namespace

Watchdog::Watchdog(std::chrono::milliseconds bound, std::string what) {
  bound = Scaled(bound);
  thread_ = std::thread([this, bound, what = std::move(what)] {
    std::unique_lock<std::mutex> lock(mu_);
    // The flag is tested under mu_ before sleeping too, so a disarm that comes before the wait is
    // not lost.
    if (cv_.wait_for(lock, bound, [this] { return disarmed_; })) return;
    fprintf(stderr, "watchdog: '%s' still running after %lld ms: failing the test\n", what.c_str(),
            static_cast<long long>(bound.count()));
    {
      std::lock_guard<std::mutex> pids_lock(g_pids_mu);
      for (int pid : Pids()) kill(pid, SIGKILL);
    }
    fflush(stderr);
    // Ends the process without running destructors or exit handlers, which could block on the hung
    // test.
    _exit(86);
  });
}

Watchdog::~Watchdog() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    disarmed_ = true;
  }
  cv_.notify_all();
  // The thread uses this object's members, so it must finish before they are destroyed.
  thread_.join();
}

void Watchdog::KillOnExpiry(int pid) {
  std::lock_guard<std::mutex> lock(g_pids_mu);
  Pids().insert(pid);
}

void Watchdog::ForgetPid(int pid) {
  std::lock_guard<std::mutex> lock(g_pids_mu);
  Pids().erase(pid);
}

bool WaitUntil(const std::function<bool()>& pred, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + Scaled(timeout);
  // pred runs before the clock is read, so it is tried at least once even with a timeout of 0.
  while (!pred()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::microseconds(500));
  }
  return true;
}

std::chrono::milliseconds Scaled(std::chrono::milliseconds bound) {
  // Read once, at the first call; later changes to the variable have no effect. "3" turns 50 ms
  // into 150 ms, while "0", negative or non-numeric text gives 1.
  static const long scale = [] {
    const char* s = getenv("TORVANE_TIME_SCALE");
    long v = s ? strtol(s, nullptr, 10) : 1;
    return v > 0 ? v : 1;
  }();
  return bound * scale;
}

}  // namespace torvane::testing
