/*
 * Delivers messages to registered listeners, either on the caller's thread or from a queue emptied
 * by one pool worker. postMsg copies the payload and wakes a waiting reader; msgReader takes the
 * oldest entry, passes it to sendMsg and then frees the copy. mListenerLock guards the listeners
 * and the deliveries in progress, mQueueLock the queue and its waiters; sendMsg holds neither
 * while it calls a listener.
 */
#include "MwMsgHub.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <algorithm>

template class MwThreadPool<MwMsgHub>;

MwMsgHub::MwMsgHub() : MwThreadPool<MwMsgHub>(nullptr) {
  pthread_mutex_init(&mListenerLock, nullptr);
  pthread_mutex_init(&mQueueLock, nullptr);
  pthread_condattr_t attr;
  pthread_condattr_init(&attr);
  // waitQueuedLocked takes its deadline from the monotonic clock, so the condition must measure
  // time on the same one.
  pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
  pthread_cond_init(&mQueued, &attr);
  pthread_condattr_destroy(&attr);
  pthread_cond_init(&mDeliveryDone, nullptr);
  // Created last, because the reader uses the queue lock and condition as soon as it starts.
  mReader = createThread(&MwMsgHub::msgReader, nullptr, true);
}

MwMsgHub::~MwMsgHub() {
  beginStop();
  if (mReader != nullptr) mReader->exit();
  // A reader waiting for a post sees the exit now, not at the end of its wait.
  pthread_mutex_lock(&mQueueLock);
  mClosing = true;
  pthread_cond_broadcast(&mQueued);
  pthread_mutex_unlock(&mQueueLock);
  if (mReader != nullptr) mReader->exitAndJoin();
  // Every worker runs member functions of this hub: all must end while its
  // members still live.
  stopPool();
  pthread_mutex_lock(&mQueueLock);
  for (InnerMsg& m : mQueue) free(m.data);
  mQueue.clear();
  pthread_mutex_unlock(&mQueueLock);
  pthread_cond_destroy(&mDeliveryDone);
  pthread_cond_destroy(&mQueued);
  pthread_mutex_destroy(&mQueueLock);
  pthread_mutex_destroy(&mListenerLock);
}

void MwMsgHub::registerHandler(IMwModuleMsgListener* listener) {
  if (listener == nullptr) return;
  pthread_mutex_lock(&mListenerLock);
  mListeners.insert(listener);
  pthread_mutex_unlock(&mListenerLock);
}

void MwMsgHub::unregisterHandler(IMwModuleMsgListener* listener) {
  if (listener == nullptr) return;
  pthread_t self = pthread_self();
  pthread_mutex_lock(&mListenerLock);
  // Erased before the wait: sendMsg looks the listener up again under this lock, so no new
  // delivery to it begins unless it is registered again.
  mListeners.erase(listener);
  for (;;) {
    bool busy = std::any_of(mDeliveries.begin(), mDeliveries.end(), [&](const Delivery& d) {
      // Counting this thread's own delivery would make a callback that unregisters its listener
      // wait for itself.
      return d.listener == listener && !pthread_equal(d.thread, self);
    });
    if (!busy) break;
    pthread_cond_wait(&mDeliveryDone, &mListenerLock);
  }
  pthread_mutex_unlock(&mListenerLock);
}

bool MwMsgHub::sendMsg(uint32_t id, void* data, uint32_t length, bool flag) {
  std::vector<IMwModuleMsgListener*> listeners;
  pthread_mutex_lock(&mListenerLock);
  if (mListeners.empty()) {
    pthread_mutex_unlock(&mListenerLock);
    return false;
  }
  // The callbacks run from this copy with the lock released, so they may register or unregister
  // listeners themselves.
  listeners.assign(mListeners.begin(), mListeners.end());
  pthread_mutex_unlock(&mListenerLock);

  pthread_t self = pthread_self();
  for (IMwModuleMsgListener* l : listeners) {
    // A listener unregistered since the copy is skipped; one still
    // registered is marked busy so that unregisterHandler waits for it.
    pthread_mutex_lock(&mListenerLock);
    bool registered = mListeners.count(l) != 0;
    if (registered) mDeliveries.push_back({l, self});
    pthread_mutex_unlock(&mListenerLock);
    if (!registered) continue;

    bool consumed = l->onMsg(id, data, length, flag);

    pthread_mutex_lock(&mListenerLock);
    for (auto it = mDeliveries.begin(); it != mDeliveries.end(); ++it) {
      if (it->listener == l && pthread_equal(it->thread, self)) {
        // Only one entry goes: when a callback sends again, the same listener and thread can be
        // listed twice.
        mDeliveries.erase(it);
        break;
      }
    }
    pthread_cond_broadcast(&mDeliveryDone);
    pthread_mutex_unlock(&mListenerLock);
    if (consumed) break;
  }
  return true;
}

bool MwMsgHub::postMsg(uint32_t id, void* data, uint32_t length) { return postMsg(id, data, length, true); }

bool MwMsgHub::postMsg(uint32_t id, void* data, uint32_t length, bool flag) {
  InnerMsg m{};
  // Null data with length 8 is queued as null with length 0, since the length is set only together
  // with a copy.
  if (data != nullptr && length != 0) {
    m.data = malloc(length);
    if (m.data == nullptr) return false;
    memcpy(m.data, data, length);
    m.length = length;
  }
  m.id = id;
  m.flag = flag;
  pthread_mutex_lock(&mQueueLock);
  mQueue.push_back(m);
  if (mQueueWaiters > 0) pthread_cond_broadcast(&mQueued);
  pthread_mutex_unlock(&mQueueLock);
  return true;
}

int MwMsgHub::queueWaiters() {
  pthread_mutex_lock(&mQueueLock);
  int n = mQueueWaiters;
  pthread_mutex_unlock(&mQueueLock);
  return n;
}

size_t MwMsgHub::queuedCount() {
  pthread_mutex_lock(&mQueueLock);
  size_t n = mQueue.size();
  pthread_mutex_unlock(&mQueueLock);
  return n;
}

// REQUIRES: mQueueLock held.
bool MwMsgHub::waitQueuedLocked(long maxMs) {
  timespec deadline;
  clock_gettime(CLOCK_MONOTONIC, &deadline);
  deadline.tv_sec += maxMs / 1000;
  deadline.tv_nsec += (maxMs % 1000) * 1000000L;
  // For example, 995000000 ns plus 10 ms gives 1005000000, which becomes one more second and
  // 5000000 ns.
  if (deadline.tv_nsec >= 1000000000L) {
    deadline.tv_sec += 1;
    deadline.tv_nsec -= 1000000000L;
  }
  ++mQueueWaiters;
  while (mQueue.empty() && !mClosing) {
    if (pthread_cond_timedwait(&mQueued, &mQueueLock, &deadline) == ETIMEDOUT) break;
  }
  --mQueueWaiters;
  return !mQueue.empty();
}

// Leaves the message in the queue, so the reader may already have taken it when the caller acts on
// true.
bool MwMsgHub::waitForMessage(long maxMs) {
  pthread_mutex_lock(&mQueueLock);
  bool queued = waitQueuedLocked(maxMs);
  pthread_mutex_unlock(&mQueueLock);
  return queued;
}

void MwMsgHub::msgReader(MwThread*, const void*) {
  pthread_mutex_lock(&mQueueLock);
  // Returning on an empty queue lets MwThread::loop check for an exit request between waits.
  if (!waitQueuedLocked(kReaderPeriodMs)) {
    pthread_mutex_unlock(&mQueueLock);
    return;
  }
  InnerMsg m = mQueue.front();
  mQueue.pop_front();
  pthread_mutex_unlock(&mQueueLock);
  sendMsg(m.id, m.data, m.length, m.flag);
  // The payload lives only until sendMsg returns; a listener that needs it longer must copy it.
  free(m.data);
}
