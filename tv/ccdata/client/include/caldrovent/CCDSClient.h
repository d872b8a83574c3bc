// The binder side of libcaldrovent: finds the caption data service,
// connects, makes the two byte queues and registers a callback so that the
// server notices this process's death.
#pragma once

#include <aidl/vendor/torvane/hardware/ccdataserver/BnCCDataCallback.h>
#include <aidl/vendor/torvane/hardware/ccdataserver/ICCDataServer.h>
#include <android/binder_auto_utils.h>
#include <fmq/AidlMessageQueue.h>
#include <utils/RefBase.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>

#include "caldrovent/dataserver_client.h"

class CALDROVENT_EXPORT CCDSClient : public android::RefBase {
 public:
  using Queue = android::AidlMessageQueue<int8_t, android::SynchronizedReadWrite>;

  class CALDROVENT_EXPORT CCDSCallback
      : public aidl::vendor::torvane::hardware::ccdataserver::BnCCDataCallback {
   public:
    ndk::ScopedAStatus onDataReady() override;
    // Called by onDataReady; does nothing here.
    virtual void onData();
  };

  // Connects and prepares both queues (10240 bytes each); a failure leaves
  // a client whose reads and writes give -3 (no service) or 0 (no queues).
  CCDSClient();
  ~CCDSClient() override;

  // Up to 20 attempts 200 ms apart to find the service, then connect, link
  // to its death and register the callback.
  bool Connect();
  // Makes the reading (server-to-client) or writing queue; replaces an
  // earlier one, and leaves none when the server refuses.
  void prepareMQ(int32_t size, bool reading);
  // One whole message: 12 + payload bytes, 0 without a reading queue, -2
  // when the header (or then the payload) did not come within timeout_ms
  // (0 or negative: no limit), -3 on failure or once the service died. The
  // wait re-checks the service every 100 ms and holds no lock.
  int ReadMessage(void* buffer, size_t size, int32_t timeout_ms);
  // Without blocking: count, 0 without a writing queue, -3 without room or
  // service.
  int WriteMessage(const void* bytes, size_t count);

  static void onBinderDied(void* cookie);
  static void onCallbackUnlinked(void* cookie);

  // Service deaths seen in this process.
  static std::atomic<int32_t> mDeathCount;

 private:
  // Reads exactly n bytes within timeout_ns (0: no limit) in waits of at
  // most 100 ms: 0, -2 on time-out, -3 when the service died.
  int ReadExactly(const std::shared_ptr<Queue>& q, int8_t* out, size_t n, int64_t timeout_ns);
  bool ServiceAlive();

  std::mutex mLock;  // mService and the queues
  std::shared_ptr<aidl::vendor::torvane::hardware::ccdataserver::ICCDataServer> mService;
  int64_t mConnectionId = 0;
  ndk::ScopedAIBinder_DeathRecipient mDeathRecipient;
  std::shared_ptr<Queue> mWritingQueue;  // client to server
  std::shared_ptr<Queue> mReadingQueue;  // server to client
  std::shared_ptr<CCDSCallback> mCallback;
};
