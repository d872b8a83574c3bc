// Publish/subscribe hub of the middleware: numbered messages go to every
// registered listener, at once (sendMsg) or through a queue that the hub's
// reader thread delivers in posting order (postMsg).
#pragma once

#include <pthread.h>
#include <stdint.h>

#include <deque>
#include <set>
#include <vector>

#include "MwThreadPool.h"

// Implemented by the middleware's modules.
class IMwModuleMsgListener {
 public:
  // True when the listener consumed the message: later listeners are not called.
  virtual bool onMsg(uint32_t id, void* data, uint32_t length, bool flag) = 0;
  virtual ~IMwModuleMsgListener() = default;
};

class IMsgPublisher {
 public:
  virtual ~IMsgPublisher() = default;
  virtual void registerHandler(IMwModuleMsgListener* listener) = 0;
  virtual void unregisterHandler(IMwModuleMsgListener* listener) = 0;
  virtual bool sendMsg(uint32_t id, void* data, uint32_t length, bool flag) = 0;
  virtual bool postMsg(uint32_t id, void* data, uint32_t length) = 0;
  virtual bool postMsg(uint32_t id, void* data, uint32_t length, bool flag) = 0;
};

class MwMsgHub : public MwThreadPool<MwMsgHub>, public IMsgPublisher {
 public:
  static constexpr long kReaderPeriodMs = 10;  // longest idle wait of the reader

  MwMsgHub();
  // Stops the reader and every worker, drops undelivered messages.
  ~MwMsgHub() override;

  // Null is ignored; a second registration keeps one entry.
  void registerHandler(IMwModuleMsgListener* listener) override;
  // Null or unknown is ignored. Returns once no other thread is delivering
  // to the listener, so it may be destroyed right after. A listener's own
  // callback may unregister it (that delivery is not waited for); it must
  // not unregister a listener whose callback in turn waits for it.
  void unregisterHandler(IMwModuleMsgListener* listener) override;
  // Calls the listeners in ascending pointer order until one returns true.
  // False when none is registered, else true.
  bool sendMsg(uint32_t id, void* data, uint32_t length, bool flag) override;
  // Queues a copy of the payload (null data or length 0: no payload) with flag true.
  bool postMsg(uint32_t id, void* data, uint32_t length) override;
  // False when the payload copy cannot be allocated (nothing is queued).
  bool postMsg(uint32_t id, void* data, uint32_t length, bool flag) override;

  // One step of the reader: delivers the oldest message; with none queued,
  // first waits for a post, at most 10 ms.
  void msgReader(MwThread* self, const void* userData);

  // Waits while the queue is empty, at most maxMs; a post, or the start of
  // the hub's destruction, ends the wait early. True when a message is
  // queued on return.
  bool waitForMessage(long maxMs);
  // Threads inside that wait, the reader's included.
  int queueWaiters();

  size_t queuedCount();

  struct InnerMsg {
    uint32_t id;
    void* data;  // the hub's copy, or null
    uint32_t length;
    bool flag;
  };

 private:
  struct Delivery {
    IMwModuleMsgListener* listener;
    pthread_t thread;
  };

  bool waitQueuedLocked(long maxMs);

  std::set<IMwModuleMsgListener*> mListeners;
  std::deque<InnerMsg> mQueue;
  pthread_mutex_t mListenerLock;
  pthread_mutex_t mQueueLock;
  // Under mQueueLock: broadcast by postMsg while someone waits, and once
  // when destruction begins (mClosing).
  pthread_cond_t mQueued;
  int mQueueWaiters = 0;
  bool mClosing = false;
  MwThread* mReader = nullptr;
  // Deliveries in progress, under mListenerLock; mDeliveryDone is signalled
  // as each ends.
  std::vector<Delivery> mDeliveries;
  pthread_cond_t mDeliveryDone;
};
