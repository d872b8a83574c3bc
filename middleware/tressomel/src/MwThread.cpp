/*
 * Runs a task repeatedly on a system thread that can be paused, stopped and started again. start
 * joins any earlier thread and creates a new one in loop, which calls task until mExit is set and
 * then reports to the event listener. mMutex guards the flags and the join bookkeeping and is
 * released while the task itself runs, so control calls can come from other threads or from the
 * task.
 */
#include "MwThread.h"

#include "MwLog.h"

MwThread::MwThread(Callback callback, const void* userData, IMwThreadEvt* evt)
    : mCallback(callback), mUserData(userData), mEvt(evt) {
  pthread_mutex_init(&mMutex, nullptr);
  pthread_cond_init(&mCond, nullptr);
  pthread_cond_init(&mJoinCond, nullptr);
}

MwThread::~MwThread() {
  stopAndJoin();
  // A caller still leaving exitAndJoin touches the mutex once more.
  pthread_mutex_lock(&mMutex);
  while (mJoinCallers > 0) pthread_cond_wait(&mJoinCond, &mMutex);
  pthread_mutex_unlock(&mMutex);
  pthread_cond_destroy(&mJoinCond);
  pthread_cond_destroy(&mCond);
  pthread_mutex_destroy(&mMutex);
}

void MwThread::requestExitLocked() {
  if (!mExit) {
    mExit = true;
    // task waits for as long as mPaused is set, so a paused loop would sleep through the signal if
    // this stayed true.
    mPaused = false;
    pthread_cond_signal(&mCond);
  }
}

bool MwThread::stopRequested() {
  pthread_mutex_lock(&mMutex);
  bool r = mStopRequested;
  pthread_mutex_unlock(&mMutex);
  return r;
}

// One thread joins; others wait for it to finish, so the system thread is
// joined exactly once whoever asks.
void MwThread::joinThread() {
  pthread_mutex_lock(&mMutex);
  while (mJoining) pthread_cond_wait(&mJoinCond, &mMutex);
  if (!mStarted) {
    pthread_mutex_unlock(&mMutex);
    return;
  }
  mJoining = true;
  pthread_t tid = mThreadId;
  pthread_mutex_unlock(&mMutex);

  // Joined without the mutex, because the loop needs it to read mExit and finish.
  pthread_join(tid, nullptr);

  pthread_mutex_lock(&mMutex);
  mStarted = false;
  mJoining = false;
  pthread_cond_broadcast(&mJoinCond);
  pthread_mutex_unlock(&mMutex);
}

void MwThread::stopAndJoin() {
  pthread_mutex_lock(&mMutex);
  requestExitLocked();
  pthread_mutex_unlock(&mMutex);
  joinThread();
}

void MwThread::run(unsigned flags) { start(flags, false); }

bool MwThread::runUnlessStopped(unsigned flags) { return start(flags, true); }

bool MwThread::start(unsigned flags, bool unlessStopped) {
  stopAndJoin();

  pthread_mutex_lock(&mMutex);
  if (unlessStopped && mStopRequested) {
    pthread_mutex_unlock(&mMutex);
    return false;
  }
  mStopRequested = false;
  mExit = false;
  mAutoPause = (flags & kAutoPause) != 0;
  mPaused = (flags & kStartPaused) != 0;
  // Created with the mutex held: the new thread blocks on its first check of mExit until mThreadId
  // and mStarted are written.
  int err = pthread_create(&mThreadId, nullptr, &MwThread::loop, this);
  if (err != 0) {
    mExit = true;
  } else {
    mStarted = true;
  }
  pthread_mutex_unlock(&mMutex);
  if (err != 0) MwLog::PrintLog(MW_LOG_ERROR, nullptr, __func__, __LINE__, "pthread_create failed: %d", err);
  return err == 0;
}

// A task call already under way is not interrupted; the pause takes effect at the next one.
void MwThread::suspend() {
  pthread_mutex_lock(&mMutex);
  if (!mExit && !mPaused) mPaused = true;
  pthread_mutex_unlock(&mMutex);
}

void MwThread::resume() {
  pthread_mutex_lock(&mMutex);
  if (!mExit && mPaused) {
    mPaused = false;
    pthread_cond_signal(&mCond);
  }
  pthread_mutex_unlock(&mMutex);
}

void MwThread::exit() {
  pthread_mutex_lock(&mMutex);
  if (mExit && !mStarted) mStopRequested = true;
  requestExitLocked();
  pthread_mutex_unlock(&mMutex);
}

void MwThread::exitAndJoin() {
  pthread_mutex_lock(&mMutex);
  if (mExit && !mStarted) mStopRequested = true;
  requestExitLocked();
  // Counted before the mutex is released, so that joinInProgress and the destructor see this
  // caller until it has left.
  ++mJoinCallers;
  pthread_mutex_unlock(&mMutex);

  joinThread();

  pthread_mutex_lock(&mMutex);
  if (--mJoinCallers == 0) pthread_cond_broadcast(&mJoinCond);
  pthread_mutex_unlock(&mMutex);
}

bool MwThread::joinInProgress() {
  pthread_mutex_lock(&mMutex);
  bool busy = mJoinCallers > 0 || mJoining;
  pthread_mutex_unlock(&mMutex);
  return busy;
}

void MwThread::run(const void*) {}

void* MwThread::loop(void* self) {
  MwThread* t = static_cast<MwThread*>(self);
  for (;;) {
    pthread_mutex_lock(&t->mMutex);
    bool stop = t->mExit;
    pthread_mutex_unlock(&t->mMutex);
    if (stop) break;
    t->task();
  }
  // The last use of the object by its own thread; the owner may delete it afterwards, and the
  // destructor joins.
  if (t->mEvt != nullptr) t->mEvt->onMwThreadExit(t);
  return nullptr;
}

void MwThread::task() {
  pthread_mutex_lock(&mMutex);
  while (mPaused) pthread_cond_wait(&mCond, &mMutex);
  // Checked again after the pause, since an exit request also ends that wait and must not lead to
  // another task call.
  if (mExit) {
    pthread_mutex_unlock(&mMutex);
    return;
  }
  // Set before the call, not after it: with kAutoPause, a resume that arrives during the task
  // clears the flag and gives one more run instead of being lost.
  mPaused = mAutoPause;
  pthread_mutex_unlock(&mMutex);
  if (mCallback != nullptr) {
    mCallback(mUserData);
  } else {
    run(mUserData);
  }
}
