/*
 * Waits for a path to appear or vanish by polling stat against a steady clock, which changes to
 * the system time do not disturb.
 */
#include <fs_mgr/file_wait.h>
#include <sys/stat.h>

#include <thread>

namespace android {
namespace fs_mgr {
namespace {

template <typename Done>
bool PollUntil(std::chrono::milliseconds timeout, Done done) {
  using Clock = std::chrono::steady_clock;
  // milliseconds::max() (or anything beyond a year) waits without limit.
  const bool forever = timeout >= std::chrono::hours(24 * 365);
  // Adding milliseconds::max() to the present time would overflow, hence the separate case.
  const Clock::time_point deadline = forever ? Clock::time_point::max() : Clock::now() + timeout;
  for (;;) {
    // Checked before the deadline, so even a zero timeout tests the condition once.
    if (done()) return true;
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

bool Exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

}  // namespace

bool WaitForFile(const std::string& path, const std::chrono::milliseconds relative_timeout) {
  return PollUntil(relative_timeout, [&] { return Exists(path); });
}

bool WaitForFileDeleted(const std::string& path, const std::chrono::milliseconds relative_timeout) {
  return PollUntil(relative_timeout, [&] { return !Exists(path); });
}

}  // namespace fs_mgr
}  // namespace android
