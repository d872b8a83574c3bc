// A worker thread that runs one task over and over: paused, resumed,
// stopped and restarted at will.
#pragma once

#include <pthread.h>

class MwThread;

// Told once, from the thread itself, when a loop ends.
class IMwThreadEvt {
 public:
  virtual void onMwThreadExit(MwThread* thread) = 0;
  virtual ~IMwThreadEvt() = default;
};

class MwThread {
 public:
  typedef void (*Callback)(const void* userData);

  // Flags of run(unsigned).
  static constexpr unsigned kAutoPause = 1;  // pause after every task call
  static constexpr unsigned kLoop = 2;       // free-running (the default without 1)
  static constexpr unsigned kStartPaused = 4;

  // A stopped thread object. Without a callback the task is run(const void*).
  explicit MwThread(Callback callback = nullptr, const void* userData = nullptr, IMwThreadEvt* evt = nullptr);
  // Stops a running loop and joins it. Must not run on the thread itself.
  virtual ~MwThread();
  MwThread(const MwThread&) = delete;
  MwThread& operator=(const MwThread&) = delete;

  // (Re)starts the loop: a running one is stopped and joined first.
  void run(unsigned flags);
  void suspend();  // pause before the next task call
  void resume();   // wake a paused loop
  void exit();     // ask the loop to stop, without waiting
  // Asks the loop to stop and waits for the system thread to end. Safe
  // against a concurrent join or destruction wait: only one thread joins.
  void exitAndJoin();

  // The task when there is no callback; this one does nothing.
  virtual void run(const void* userData);

  static void* loop(void* self);
  void task();

  // True while some thread is inside exitAndJoin on this object: an owner
  // that reaps ended threads leaves it alone until then.
  bool joinInProgress();
  // True when exit or exitAndJoin came while no loop ran (an owner holding
  // the object unstarted then must not start it); cleared by run.
  bool stopRequested();
  // run(flags), unless a stop was requested before: then false, nothing started.
  bool runUnlessStopped(unsigned flags);

 protected:
  // For derived destructors: stop and join before the derived part goes.
  void stopAndJoin();

 private:
  void requestExitLocked();
  bool start(unsigned flags, bool unlessStopped);
  void joinThread();

  Callback mCallback;
  const void* mUserData;
  IMwThreadEvt* mEvt;
  pthread_t mThreadId{};
  bool mPaused = false;
  bool mAutoPause = false;
  bool mExit = true;
  pthread_mutex_t mMutex;
  pthread_cond_t mCond;
  // Join bookkeeping, under mMutex.
  bool mStarted = false;  // a system thread was started and not yet joined
  bool mJoining = false;  // a thread is inside pthread_join
  int mJoinCallers = 0;   // threads inside exitAndJoin
  bool mStopRequested = false;
  pthread_cond_t mJoinCond;
};
