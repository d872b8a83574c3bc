// Runs a worker thread that calls process() repeatedly while it is neither stopped nor told to
// exit. The control methods change mStop, mExit and mDraining under mThreadMutex and wake the loop
// through mCv. createThread leaves the worker paused, so startThread must follow before any step
// runs.
#define LOG_TAG "AHAL_EffectThread"

#include <log/log.h>
#include <pthread.h>
#include <sys/resource.h>
#include <tvneffect/effect_thread.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace torvane::effect {

namespace {
// The kernel keeps 15 characters of a thread name; the effects use 14.
constexpr size_t kThreadNameLength = 14;
}  // namespace

// Derived members are already destroyed here, so a class whose process() uses them must call
// destroyThread in its own destructor.
EffectThread::~EffectThread() { destroyThread(); }

RetCode EffectThread::createThread(const std::string& name, int priority) {
  if (mThread.joinable()) {
    ALOGW("%s thread already created, no-op", __func__);
    return RetCode::SUCCESS;
  }
  {
    std::lock_guard<std::mutex> lock(mThreadMutex);
    mName = name;
    mPriority = priority;
    mStop = true;
    mExit = false;
  }
  mThread = std::thread(&EffectThread::threadLoop, this);
  ALOGV("%s %s priority %d done", __func__, name.c_str(), priority);
  return RetCode::SUCCESS;
}

RetCode EffectThread::destroyThread() {
  {
    std::lock_guard<std::mutex> lock(mThreadMutex);
    mStop = mExit = true;
  }
  mCv.notify_one();
  // Joins after releasing the mutex, since the worker needs it to see mExit.
  if (mThread.joinable()) mThread.join();
  ALOGV("%s %s", __func__, mName.c_str());
  return RetCode::SUCCESS;
}

RetCode EffectThread::startThread() {
  {
    std::lock_guard<std::mutex> lock(mThreadMutex);
    // A start during a drain cancels the drain and leaves mStop as it was.
    if (mDraining) {
      mDraining = false;
    } else {
      mStop = false;
    }
  }
  mCv.notify_one();
  ALOGV("%s", __func__);
  return RetCode::SUCCESS;
}

RetCode EffectThread::stopThread() {
  {
    std::lock_guard<std::mutex> lock(mThreadMutex);
    mStop = true;
  }
  mCv.notify_one();
  ALOGV("%s", __func__);
  return RetCode::SUCCESS;
}

RetCode EffectThread::startDraining() {
  {
    std::lock_guard<std::mutex> lock(mThreadMutex);
    mDraining = true;
  }
  mCv.notify_one();
  ALOGV("%s", __func__);
  return RetCode::SUCCESS;
}

RetCode EffectThread::finishDraining() {
  {
    std::lock_guard<std::mutex> lock(mThreadMutex);
    mDraining = false;
    mStop = true;
  }
  mCv.notify_one();
  ALOGV("%s", __func__);
  return RetCode::SUCCESS;
}

void EffectThread::threadLoop() {
  std::string name;
  int priority;
  {
    std::lock_guard<std::mutex> lock(mThreadMutex);
    name = mName.substr(0, kThreadNameLength);
    priority = mPriority;
  }
  pthread_setname_np(pthread_self(), name.c_str());
  if (setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), priority) != 0) {
    ALOGW("%s: cannot set nice value %d: %s", name.c_str(), priority, strerror(errno));
  }
  while (true) {
    {
      std::unique_lock<std::mutex> lock(mThreadMutex);
      // The predicate absorbs spurious wakeups and notifications sent before the wait; mExit ends
      // it even while stopped.
      mCv.wait(lock, [&] { return !mStop || mExit; });
      if (mExit) {
        ALOGV("threadLoop EXIT!");
        return;
      }
    }
    // Runs without mThreadMutex so control calls are not held up; a stop takes effect after the
    // current step.
    process();
    mSteps.fetch_add(1, std::memory_order_release);
  }
}

}  // namespace torvane::effect
