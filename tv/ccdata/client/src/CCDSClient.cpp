// CCDSClient: the binder client of the caption data server.

#include "caldrovent/CCDSClient.h"

#include <android/binder_manager.h>
#include <android/log.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <set>
#include <string>
#include <thread>

#define CCDSA_LOGI(...) __android_log_print(ANDROID_LOG_INFO, "CCDSA", __VA_ARGS__)
#define CCDSA_LOGE(...) __android_log_print(ANDROID_LOG_ERROR, "CCDSA", __VA_ARGS__)

using aidl::vendor::torvane::hardware::ccdataserver::ICCDataServer;

namespace {

using MQDesc = aidl::android::hardware::common::fmq::MQDescriptor<
    int8_t, aidl::android::hardware::common::fmq::SynchronizedReadWrite>;

// With the 200 ms pause after each failed attempt, 20 attempts give up after about 4 s (20 x 200
// ms) while the service is not declared.
constexpr int kConnectAttempts = 20;
constexpr auto kConnectPause = std::chrono::milliseconds(200);
constexpr int32_t kQueueSize = 10240;
constexpr size_t kHeaderSize = 12;
// Event flag bits of both queues (the server uses the same): set by a
// queue's reader after each read, and by its writer after each write.
constexpr uint32_t kReadDone = 0x1;
constexpr uint32_t kDataWritten = 0x2;
// 100 ms in nanoseconds: the longest single wait in ReadExactly, and so about how long a blocked
// read takes to notice that the service died.
constexpr int64_t kStepNs = 100 * 1000 * 1000;

// Steady clock, so that setting the wall clock neither shortens nor stretches a read deadline.
int64_t NowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Clients alive in this process: a death notification for a client being
// destroyed finds it gone instead of using freed memory.
std::mutex g_live_mu;
// Use only with g_live_mu held. Where both locks are needed, g_live_mu is taken before mLock, as
// in onBinderDied; the reverse order could deadlock.
std::set<const CCDSClient*>& Live() {
  static auto* live = new std::set<const CCDSClient*>;  // never destroyed: binder threads outlive main()
  return *live;
}

}  // namespace

// Counted per client, not per server: one server death seen by two live clients adds 2.
std::atomic<int32_t> CCDSClient::mDeathCount{0};

ndk::ScopedAStatus CCDSClient::CCDSCallback::onDataReady() {
  onData();
  return ndk::ScopedAStatus::ok();
}

void CCDSClient::CCDSCallback::onData() {}

CCDSClient::CCDSClient() {
  CCDSA_LOGI("initializing...");
  {
    // Must come before Connect, which hands this to the death link as cookie: onBinderDied ignores
    // a cookie that is not in the set.
    std::lock_guard<std::mutex> lock(g_live_mu);
    Live().insert(this);
  }
  if (Connect()) {
    prepareMQ(kQueueSize, false);
    prepareMQ(kQueueSize, true);
  }
}

CCDSClient::~CCDSClient() {
  CCDSA_LOGI("~CCDSClient.");
  {
    // Comes first in the teardown. onBinderDied holds g_live_mu for its whole run, so this waits
    // for one in progress, and a later one no longer finds the client.
    std::lock_guard<std::mutex> lock(g_live_mu);
    Live().erase(this);
  }
  std::shared_ptr<ICCDataServer> service;
  {
    std::lock_guard<std::mutex> lock(mLock);
    // Taken out under the lock so that the binder calls below run without it. Null when Connect
    // failed or the service died, and then there is nothing to unlink or disconnect.
    service.swap(mService);
    mReadingQueue.reset();
    mWritingQueue.reset();
  }
  if (service != nullptr) {
    // Unlinking needs the same recipient and cookie as the link, so the recipient is released only
    // at the end of the destructor.
    if (AIBinder_unlinkToDeath(service->asBinder().get(), mDeathRecipient.get(), this) != STATUS_OK) {
      CCDSA_LOGE("transaction failed in unlinkToDeath.");
    }
    int32_t result = 0;
    if (!service->disconnect(mConnectionId, &result).isOk()) CCDSA_LOGE("transaction failed in disconnect.");
    service.reset();
  }
  mCallback.reset();
  CCDSA_LOGI("Destroyed.");
  mDeathRecipient.set(nullptr);
}

bool CCDSClient::Connect() {
  std::string name = std::string(ICCDataServer::descriptor) + "/default";
  std::shared_ptr<ICCDataServer> service;
  for (int left = kConnectAttempts; left >= 1; --left) {
    // Asked first because waitForService blocks until the service registers; for an undeclared
    // name the attempts would never run out.
    if (AServiceManager_isDeclared(name.c_str())) {
      CCDSA_LOGI("try getService, timeout:%d", left);
      service = ICCDataServer::fromBinder(ndk::SpAIBinder(AServiceManager_waitForService(name.c_str())));
    } else {
      CCDSA_LOGI("CCDataServer not declared.");
    }
    if (service != nullptr) break;
    std::this_thread::sleep_for(kConnectPause);
  }
  if (service == nullptr) {
    CCDSA_LOGE("fromBinder failed.");
    return false;
  }
  int64_t id = 0;
  if (!service->connect(&id).isOk()) {
    CCDSA_LOGE("connect failed.");
    return false;
  }
  CCDSA_LOGI("server connected, connection:%#llx", static_cast<unsigned long long>(id));
  CCDSA_LOGI("got CCDataServer");
  CCDSA_LOGI("linkToDeath...");
  mDeathRecipient.set(AIBinder_DeathRecipient_new(onBinderDied));
  AIBinder_DeathRecipient_setOnUnlinked(mDeathRecipient.get(), onCallbackUnlinked);
  if (AIBinder_linkToDeath(service->asBinder().get(), mDeathRecipient.get(), this) == STATUS_OK) {
    CCDSA_LOGI("linkToDeath ok.");
  } else {
    CCDSA_LOGE("failed to linkToDeath.");
  }
  {
    std::lock_guard<std::mutex> lock(mLock);
    mService = service;
    mConnectionId = id;
  }
  mCallback = ndk::SharedRefBase::make<CCDSCallback>();
  service->setCallback(id, mCallback);  // status ignored: a client without it is removed by disconnect only
  return true;
}

// Runs after Connect, whose connection id it passes on. The binder call is made without mLock;
// only the finished queue is stored under it. A read already under way keeps the queue it copied.
void CCDSClient::prepareMQ(int32_t size, bool reading) {
  std::shared_ptr<ICCDataServer> service;
  {
    std::lock_guard<std::mutex> lock(mLock);
    service = mService;
  }
  if (service == nullptr) return;
  MQDesc desc;
  int32_t result = -1;
  // The server names the directions from its own side: the queue this client reads is the one the
  // server writes, hence prepareForWriting for reading.
  ndk::ScopedAStatus status = reading ? service->prepareForWriting(mConnectionId, size, &desc, &result)
                                      : service->prepareForReading(mConnectionId, size, &desc, &result);
  const char* which = reading ? "reading" : "writing";
  if (!status.isOk() || result != 0) CCDSA_LOGE("prepare %s MQ failed.", which);
  // The server made the queue and may already have written: keep its
  // positions.
  auto queue = std::make_shared<Queue>(desc, false);
  // An invalid queue is stored all the same; ReadMessage and WriteMessage test isValid and return
  // 0.
  if (!queue->isValid()) CCDSA_LOGE("Invalid %s MQ", which);
  std::lock_guard<std::mutex> lock(mLock);
  (reading ? mReadingQueue : mWritingQueue) = std::move(queue);
}

bool CCDSClient::ServiceAlive() {
  std::lock_guard<std::mutex> lock(mLock);
  return mService != nullptr;
}

// With a capacity of 10240, a payload of 25000 bytes is read as 10240, 10240 and 4520. Pieces
// already read stay consumed when a later one times out.
int CCDSClient::ReadExactly(const std::shared_ptr<Queue>& q, int8_t* out, size_t n, int64_t timeout_ns) {
  const int64_t deadline = timeout_ns > 0 ? NowNs() + timeout_ns : 0;
  const size_t capacity = q->getQuantumCount();
  size_t got = 0;
  while (got < n) {
    int64_t step = kStepNs;
    if (deadline != 0) {
      int64_t left = deadline - NowNs();
      if (left <= 0) return -2;
      step = std::min(step, left);
    }
    // In pieces the queue can hold: a longer message arrives in parts.
    size_t piece = std::min(n - got, capacity);
    // Takes the whole piece or nothing, and on success sets kReadDone to wake a writer waiting for
    // room.
    if (q->readBlocking(out + got, piece, kReadDone, kDataWritten, step)) {
      got += piece;
      continue;
    }
    // Checked only after a wait without success, so bytes already in the queue are still delivered
    // after the service died.
    if (!ServiceAlive()) return -3;
  }
  return 0;
}

int CCDSClient::ReadMessage(void* buffer, size_t size, int32_t timeout_ms) {
  std::shared_ptr<Queue> q;
  {
    std::lock_guard<std::mutex> lock(mLock);
    if (mService == nullptr) return -3;
    // The copy keeps the queue alive while the read waits without mLock, even if onBinderDied
    // drops the member meanwhile.
    q = mReadingQueue;
  }
  if (q == nullptr || !q->isValid()) return 0;
  // Refused before anything is consumed, so the message stays in the queue and a larger buffer can
  // still fetch it.
  if (size < kHeaderSize) {
    CCDSA_LOGE("Insufficient buffer, required[%zd] now[%zd]", static_cast<ssize_t>(kHeaderSize),
               static_cast<ssize_t>(size));
    return -3;
  }
  // 0 and negative time-outs wait without limit.
  const int64_t timeout_ns = timeout_ms > 0 ? static_cast<int64_t>(timeout_ms) * 1000000 : 0;
  auto* bytes = static_cast<int8_t*>(buffer);
  int r = ReadExactly(q, bytes, kHeaderSize, timeout_ns);
  if (r != 0) return r;
  int32_t len = 0;
  memcpy(&len, bytes + 8, sizeof(len));
  if (len < 0) {
    CCDSA_LOGE("invalid msg length[%d]", len);
    return -3;
  }
  // Added in 64 bits: a length of 2147483647 plus 12 would overflow int32_t, and the total must
  // also fit the int result.
  const int64_t total = static_cast<int64_t>(kHeaderSize) + len;
  if (total > INT32_MAX) {
    CCDSA_LOGE("invalid msg length[%d]", len);
    return -3;
  }
  if (static_cast<int64_t>(size) < total) {
    CCDSA_LOGE("Insufficient buffer, required[%zd] now[%zd]", static_cast<ssize_t>(total),
               static_cast<ssize_t>(size));
    return -3;
  }
  if (len == 0) return static_cast<int>(kHeaderSize);
  r = ReadExactly(q, bytes + kHeaderSize, static_cast<size_t>(len), timeout_ns);
  // A payload time-out becomes -3, not -2: the header is already consumed, so a retry would take
  // payload bytes for a header.
  if (r != 0) {
    CCDSA_LOGE("Too slow transaction, FATAL.");
    return -3;
  }
  return static_cast<int>(total);
}

int CCDSClient::WriteMessage(const void* bytes, size_t count) {
  std::shared_ptr<Queue> q;
  {
    std::lock_guard<std::mutex> lock(mLock);
    if (mService == nullptr) return -3;
    q = mWritingQueue;
  }
  if (q == nullptr || !q->isValid()) return 0;
  // All or nothing: a count above the free room writes no byte, and one above the queue's capacity
  // can never succeed. This write does not set kDataWritten, so it wakes no waiting reader.
  if (count > INT32_MAX || !q->write(static_cast<const int8_t*>(bytes), count)) return -3;
  return static_cast<int>(count);
}

void CCDSClient::onBinderDied(void* cookie) {
  std::lock_guard<std::mutex> live(g_live_mu);
  auto* client = static_cast<CCDSClient*>(cookie);
  // Until this test passes, the cookie is only compared as a pointer, since the client may already
  // be freed.
  if (Live().count(client) == 0) return;
  int32_t count = ++mDeathCount;
  CCDSA_LOGI("binder/server died, cookie:%p count:%d", cookie, count);
  std::lock_guard<std::mutex> lock(client->mLock);
  // From here new reads and writes return -3, and a read in progress does so after its current
  // wait.
  client->mService.reset();
  client->mReadingQueue.reset();
  client->mWritingQueue.reset();
}

// Nothing to release: the cookie is the client itself, not an object allocated for the link.
void CCDSClient::onCallbackUnlinked(void*) {}
