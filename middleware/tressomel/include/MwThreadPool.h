// A pool of worker threads that run member functions of an owner object.
// At most kMaxRunning workers run at once; further ones wait in a FIFO until
// the scheduler thread, which wakes every 10 ms, reaps an ended worker and
// starts the oldest waiting one.
//
// Workers returned by createThread belong to the pool: callers may suspend,
// resume, exit or exitAndJoin them, never delete them. The scheduler deletes
// a worker once its loop has ended and no caller is inside exitAndJoin on
// it, so a worker is ended by exactly one owner; a worker stopped while
// still pending is never started. After exit (without join)
// the pointer may be reaped at any time; after exitAndJoin returns it must
// not be used again.
#pragma once

#include <pthread.h>
#include <time.h>

#include <deque>
#include <map>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

#include "MwThread.h"

template <typename T>
class MwThreadPool : public IMwThreadEvt {
 public:
  typedef void (T::*WorkFn)(MwThread* worker, const void* userData);
  static constexpr size_t kMaxRunning = 10;
  static constexpr long kSchedulerPeriodMs = 10;

  // owner: the object the work functions run on; null means the pool itself
  // (T derives from MwThreadPool<T>).
  explicit MwThreadPool(T* owner = nullptr);
  // Called by a worker's own thread when its loop ends.
  void onMwThreadExit(MwThread* worker) override;
  ~MwThreadPool() override;

  // A worker running fn(worker, userData) back to back (loop) or once and
  // then once per resume; pending when kMaxRunning already run. Null while
  // the pool is stopping or when the worker cannot be allocated.
  MwThread* createThread(WorkFn fn, const void* userData, bool loop);

  size_t runningCount();  // entries of the running table, ended ones not yet reaped included
  size_t pendingCount();

 protected:
  // Stops the pool: no new workers, scheduler stopped, pending workers
  // deleted, running ones stopped, joined and deleted. An owner deriving
  // from the pool calls it first in its destructor, while its members still
  // live; idempotent.
  void stopPool();
  void beginStop();

 private:
  class Scheduler : public MwThread {
   public:
    explicit Scheduler(MwThreadPool* pool) : MwThread(nullptr, nullptr, nullptr), mPool(pool) {}
    ~Scheduler() override;
    using MwThread::run;
    void run(const void* userData) override;

   private:
    MwThreadPool* mPool;
  };

  template <typename U>
  class Runable : public MwThread {
   public:
    Runable(MwThreadPool* pool, const void* userData) : MwThread(nullptr, userData, pool), mPool(pool) {}
    ~Runable() override { stopAndJoin(); }
    using MwThread::run;
    void run(const void* userData) override;

   private:
    MwThreadPool* mPool;
  };

  struct Entry {
    WorkFn fn;
    bool alive;
  };

  static void sleepMs(long ms) {
    timespec ts{ms / 1000, (ms % 1000) * 1000000L};
    nanosleep(&ts, nullptr);
  }
  T* target() {
    if (mOwner != nullptr) return mOwner;
    if constexpr (std::is_base_of_v<MwThreadPool<T>, T>) {
      return static_cast<T*>(this);
    } else {
      return nullptr;
    }
  }
  bool stopping();
  void scheduleStep();

  std::map<MwThread*, Entry> mRunning;
  std::deque<std::pair<MwThread*, std::pair<WorkFn, bool>>> mPending;
  pthread_mutex_t mRunningLock;
  pthread_mutex_t mPendingLock;
  pthread_mutex_t mStateLock;
  pthread_cond_t mStateCond;
  Scheduler* mScheduler = nullptr;
  T* mOwner;
  bool mStopping = false;
  bool mStopped = false;  // stopPool has run
};

template <typename T>
MwThreadPool<T>::MwThreadPool(T* owner) : mOwner(owner) {
  pthread_mutex_init(&mRunningLock, nullptr);
  pthread_mutex_init(&mPendingLock, nullptr);
  pthread_mutex_init(&mStateLock, nullptr);
  pthread_cond_init(&mStateCond, nullptr);
  Scheduler* s = new (std::nothrow) Scheduler(this);
  pthread_mutex_lock(&mStateLock);
  mScheduler = s;
  pthread_mutex_unlock(&mStateLock);
  if (s != nullptr) s->run(MwThread::kLoop);
}

template <typename T>
MwThreadPool<T>::~MwThreadPool() {
  stopPool();
  pthread_cond_destroy(&mStateCond);
  pthread_mutex_destroy(&mStateLock);
  pthread_mutex_destroy(&mPendingLock);
  pthread_mutex_destroy(&mRunningLock);
}

template <typename T>
bool MwThreadPool<T>::stopping() {
  pthread_mutex_lock(&mStateLock);
  bool s = mStopping;
  pthread_mutex_unlock(&mStateLock);
  return s;
}

template <typename T>
void MwThreadPool<T>::beginStop() {
  pthread_mutex_lock(&mStateLock);
  mStopping = true;
  pthread_mutex_unlock(&mStateLock);
}

template <typename T>
void MwThreadPool<T>::stopPool() {
  pthread_mutex_lock(&mStateLock);
  mStopping = true;
  bool done = mStopped;
  mStopped = true;
  Scheduler* s = mScheduler;
  pthread_mutex_unlock(&mStateLock);
  if (done) return;

  if (s != nullptr) {
    s->exitAndJoin();
    delete s;  // clears mScheduler
  }

  pthread_mutex_lock(&mPendingLock);
  std::deque<std::pair<MwThread*, std::pair<WorkFn, bool>>> pending;
  pending.swap(mPending);
  pthread_mutex_unlock(&mPendingLock);
  for (auto& p : pending) delete p.first;

  // Stopping workers take the running lock to report their end: stop them
  // with no pool lock held.
  pthread_mutex_lock(&mRunningLock);
  std::vector<MwThread*> running;
  running.reserve(mRunning.size());
  for (auto& e : mRunning) running.push_back(e.first);
  mRunning.clear();
  pthread_mutex_unlock(&mRunningLock);
  for (MwThread* w : running) {
    w->exitAndJoin();
    delete w;
  }
}

template <typename T>
MwThread* MwThreadPool<T>::createThread(WorkFn fn, const void* userData, bool loop) {
  if (fn == nullptr || stopping()) return nullptr;
  Runable<T>* w = new (std::nothrow) Runable<T>(this, userData);
  if (w == nullptr) return nullptr;
  pthread_mutex_lock(&mRunningLock);
  bool inserted = false;
  if (mRunning.size() < kMaxRunning) {
    mRunning.emplace(w, Entry{fn, true});
    inserted = true;
  }
  pthread_mutex_unlock(&mRunningLock);
  if (inserted) {
    if (!w->runUnlessStopped(loop ? MwThread::kLoop : MwThread::kAutoPause)) onMwThreadExit(w);
  } else {
    pthread_mutex_lock(&mPendingLock);
    mPending.emplace_back(w, std::make_pair(fn, loop));
    pthread_mutex_unlock(&mPendingLock);
  }
  return w;
}

template <typename T>
void MwThreadPool<T>::onMwThreadExit(MwThread* worker) {
  pthread_mutex_lock(&mRunningLock);
  auto it = mRunning.find(worker);
  if (it != mRunning.end()) it->second.alive = false;
  pthread_mutex_unlock(&mRunningLock);
}

template <typename T>
size_t MwThreadPool<T>::runningCount() {
  pthread_mutex_lock(&mRunningLock);
  size_t n = mRunning.size();
  pthread_mutex_unlock(&mRunningLock);
  return n;
}

template <typename T>
size_t MwThreadPool<T>::pendingCount() {
  pthread_mutex_lock(&mPendingLock);
  size_t n = mPending.size();
  pthread_mutex_unlock(&mPendingLock);
  return n;
}

template <typename T>
void MwThreadPool<T>::scheduleStep() {
  if (stopping()) return;

  // Reap ended workers; one that a caller is still joining is left for the
  // next round, so it is never deleted under that caller.
  pthread_mutex_lock(&mRunningLock);
  for (auto it = mRunning.begin(); it != mRunning.end();) {
    if (!it->second.alive && !it->first->joinInProgress()) {
      MwThread* w = it->first;
      it = mRunning.erase(it);
      delete w;  // its loop has ended; it needs the running lock no more
    } else {
      ++it;
    }
  }
  pthread_mutex_unlock(&mRunningLock);

  for (;;) {
    pthread_mutex_lock(&mPendingLock);
    if (mPending.empty()) {
      pthread_mutex_unlock(&mPendingLock);
      break;
    }
    pthread_mutex_lock(&mRunningLock);
    bool room = mRunning.size() < kMaxRunning;
    if (!room) {
      pthread_mutex_unlock(&mRunningLock);
      pthread_mutex_unlock(&mPendingLock);
      break;
    }
    auto next = mPending.front();
    mPending.pop_front();
    mRunning.emplace(next.first, Entry{next.second.first, true});
    pthread_mutex_unlock(&mRunningLock);
    pthread_mutex_unlock(&mPendingLock);
    // A worker its caller stopped while it waited is never started: it is
    // marked ended and reaped next round.
    if (!next.first->runUnlessStopped(next.second.second ? MwThread::kLoop : MwThread::kAutoPause)) {
      onMwThreadExit(next.first);
    }
  }

  sleepMs(kSchedulerPeriodMs);
}

template <typename T>
MwThreadPool<T>::Scheduler::~Scheduler() {
  stopAndJoin();
  pthread_mutex_lock(&mPool->mStateLock);
  if (mPool->mScheduler == this) mPool->mScheduler = nullptr;
  pthread_cond_broadcast(&mPool->mStateCond);
  pthread_mutex_unlock(&mPool->mStateLock);
}

template <typename T>
void MwThreadPool<T>::Scheduler::run(const void*) {
  mPool->scheduleStep();
}

template <typename T>
template <typename U>
void MwThreadPool<T>::Runable<U>::run(const void* userData) {
  pthread_mutex_lock(&mPool->mRunningLock);
  auto it = mPool->mRunning.find(this);
  if (it == mPool->mRunning.end()) {
    pthread_mutex_unlock(&mPool->mRunningLock);
    return;
  }
  WorkFn fn = it->second.fn;
  pthread_mutex_unlock(&mPool->mRunningLock);
  U* target = mPool->target();
  if (target != nullptr) (target->*fn)(this, userData);
}
