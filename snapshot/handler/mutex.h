// A mutex that clang's thread-safety analysis knows (libstdc++'s std::mutex
// carries no annotations), its scoped lock, and the annotation macros; with
// other compilers the macros are empty. The handler's state says with
// GUARDED_BY which mutex guards it and its functions with REQUIRES which
// mutex they need held; clang's -Wthread-safety checks both.
#pragma once

#include <condition_variable>
#include <mutex>

#if defined(__clang__)
#define TORVANE_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define TORVANE_THREAD_ANNOTATION(x)
#endif
#define CAPABILITY(x) TORVANE_THREAD_ANNOTATION(capability(x))
#define SCOPED_CAPABILITY TORVANE_THREAD_ANNOTATION(scoped_lockable)
#define GUARDED_BY(x) TORVANE_THREAD_ANNOTATION(guarded_by(x))
#define REQUIRES(...) TORVANE_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define ACQUIRE(...) TORVANE_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define RELEASE(...) TORVANE_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define EXCLUDES(...) TORVANE_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))

namespace torvane {
namespace snapshot {

class CAPABILITY("mutex") Mutex {
 public:
  void lock() ACQUIRE() { mu_.lock(); }
  void unlock() RELEASE() { mu_.unlock(); }
  std::mutex& native() { return mu_; }

 private:
  std::mutex mu_;
};

// Holds a Mutex for its scope. Wait() waits on a condition variable with the
// mutex held before and after, as the analysis sees it; write the condition
// as a loop around it (a predicate lambda is checked on its own, without the
// lock).
class SCOPED_CAPABILITY MutexLock {
 public:
  explicit MutexLock(Mutex& mu) ACQUIRE(mu) : lock_(mu.native()) {}
  ~MutexLock() RELEASE() {}
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;

  void Wait(std::condition_variable& cv) { cv.wait(lock_); }
  template <typename Duration>
  std::cv_status WaitFor(std::condition_variable& cv, Duration d) {
    return cv.wait_for(lock_, d);
  }

 private:
  std::unique_lock<std::mutex> lock_;
};

}  // namespace snapshot
}  // namespace torvane
