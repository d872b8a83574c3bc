// EffectThread: the worker of one effect instance. It sleeps while stopped
// and otherwise calls process() over and over; process() itself blocks
// until there is work.
#pragma once

#include <tvneffect/effect_types.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

namespace torvane::effect {

class EffectThread {
 public:
  EffectThread() = default;
  virtual ~EffectThread();
  EffectThread(const EffectThread&) = delete;
  EffectThread& operator=(const EffectThread&) = delete;

  // Starts the thread, stopped, named by the first 14 characters of name
  // and at nice value priority. A no-op when it already exists.
  RetCode createThread(const std::string& name, int priority = 0);
  // Ends the loop and joins the thread. REQUIRES: process() returns (the
  // caller wakes it).
  RetCode destroyThread();
  RetCode startThread();
  RetCode stopThread();
  RetCode startDraining();
  RetCode finishDraining();

  // One step of work, called on the thread while it runs.
  virtual void process() = 0;

  // Steps the thread has finished. A caller that saw it grow knows the
  // worker has acted on every wake it had taken before.
  uint64_t completedSteps() const { return mSteps.load(std::memory_order_acquire); }

 private:
  void threadLoop();

  std::mutex mThreadMutex;
  std::condition_variable mCv;
  bool mStop = true;
  bool mExit = false;
  bool mDraining = false;
  std::thread mThread;
  int mPriority = 0;
  std::string mName;
  std::atomic<uint64_t> mSteps{0};
};

}  // namespace torvane::effect
