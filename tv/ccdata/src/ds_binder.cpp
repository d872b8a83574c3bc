// The binder service and its queue transport: CCDataServer (the binder
// object and the callbacks of its clients), CCDataService (the connection
// list and the transport's server record) and CCDataConnection (one client's
// two byte queues and its core connection record).

#include <android/binder_ibinder.h>
#include <android/log.h>
#include <fmq/AidlMessageQueue.h>
#include <fmq/EventFlag.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <new>
#include <set>
#include <vector>

#include "ccdataserver/CCDataServer.h"
#include "ds_internal.h"

#define CCDS_LOGI(...) __android_log_print(ANDROID_LOG_INFO, "CCDS", __VA_ARGS__)
#define CCDS_LOGE(...) __android_log_print(ANDROID_LOG_ERROR, "CCDS", __VA_ARGS__)
#define CCDSS_LOGI(...) __android_log_print(ANDROID_LOG_INFO, "CCDSS", __VA_ARGS__)
#define CCDSS_LOGE(...) __android_log_print(ANDROID_LOG_ERROR, "CCDSS", __VA_ARGS__)

namespace aidl::vendor::torvane::hardware::ccdataserver {

namespace {

using Queue = ::android::AidlMessageQueue<int8_t, ::android::SynchronizedReadWrite>;
using ::ndk::ScopedAStatus;

// Event flag bits of both queues: the reader sets kReadDone after each read
// (a writer waiting for room waits for it), the writer sets kDataWritten.
constexpr uint32_t kReadDone = 0x1;
constexpr uint32_t kDataWritten = 0x2;
constexpr int64_t kQueueWaitNs = 100 * 1000 * 1000;

ScopedAStatus ServiceError(int32_t code, const char* message) {
  return ScopedAStatus::fromServiceSpecificErrorWithMessage(code, message);
}

// The process that made a binder call, from the binder driver.
struct Caller {
  pid_t pid;
  uid_t uid;
  static Caller Current() { return {AIBinder_getCallingPid(), AIBinder_getCallingUid()}; }
  bool operator==(const Caller& o) const { return pid == o.pid && uid == o.uid; }
};

// One byte queue with its event flag, made by the server.
struct ByteQueue {
  std::unique_ptr<Queue> queue;
  ::android::hardware::EventFlag* flag = nullptr;

  ~ByteQueue() {
    if (flag != nullptr) ::android::hardware::EventFlag::deleteEventFlag(&flag);
  }
};

}  // namespace

class CCDataConnection {
 public:
  explicit CCDataConnection(Caller owner);
  ~CCDataConnection();
  CCDataConnection(const CCDataConnection&) = delete;
  CCDataConnection& operator=(const CCDataConnection&) = delete;

  static CCDataConnection* Of(ds_connection_s* conn) {
    return static_cast<CCDataConnection*>(conn->transport);
  }

  // The queues are each set once, under the service's lock, and read by the
  // connection's threads without it; they live as long as the connection.
  std::atomic<ByteQueue*> mOutQueue{nullptr};  // server to client
  std::atomic<ByteQueue*> mInQueue{nullptr};   // client to server
  ds_connection_s* mConn = nullptr;
  int64_t mId = 0;
  const Caller mOwner;
};

class CCDataService {
 public:
  CCDataService();
  ~CCDataService();
  CCDataService(const CCDataService&) = delete;
  CCDataService& operator=(const CCDataService&) = delete;

  // Starts the connection and lists it: its id, or 0 (the connection is
  // then already destroyed).
  int64_t addConnection(CCDataConnection* connection);
  // Removes and stops the connection; an id that is not listed changes
  // nothing. The caller-checked form is for clients' calls, the other for
  // the death path, whose ids come from the server's own map.
  int removeConnection(int64_t id, const Caller& caller);
  int removeConnection(int64_t id);
  // The listed connection with this id that belongs to the caller, or null.
  // The caller holds mLock while it uses the connection.
  CCDataConnection* getConnection(int64_t id, const Caller& caller);

  std::mutex mLock;  // mConnections and every use of a connection looked up from it

 private:
  int Remove(int64_t id, const Caller* caller);

  std::vector<CCDataConnection*> mConnections;  // oldest first
  ds_server_s mServer;
  std::atomic<int64_t> mNextId{1};
};

namespace {

// --- queue transport operations of the core's connection record ---

int init_connection(ds_connection_s* conn, void* arg) {
  conn->transport = arg;
  return 0;
}

void deinit_connection(ds_connection_s* conn) {
  delete CCDataConnection::Of(conn);
  conn->transport = nullptr;
}

void* read_task(void* arg) {
  auto* conn = static_cast<ds_connection_s*>(arg);
  CCDSS_LOGI("ds connection [%p] task(read) started", conn);
  while (ds::Load(conn->active)) {
    if (ds_connection_manage_data_in(conn) == DS_ERR_CLOSED) break;
  }
  ds_connection_cleanup(conn);
  ds::Names names(conn);
  CCDSS_LOGI("ds connection to [%s] [%p] task(read) finished", names.client, conn);
  return nullptr;
}

void* write_task(void* arg) {
  auto* conn = static_cast<ds_connection_s*>(arg);
  CCDSS_LOGI("ds connection [%p] task(write) started", conn);
  while (ds::Load(conn->active)) {
    if (ds_connection_manage_data_out(conn) == DS_ERR_CLOSED) break;
  }
  ds_connection_cleanup(conn);
  ds::Names names(conn);
  CCDSS_LOGI("ds connection to [%s] [%p] task(write) finished", names.client, conn);
  return nullptr;
}

// Ends both threads' waits: active is 0, STOP wakes the writer's ring wait,
// and the queues' flags wake a read waiting for data and a write waiting
// for room.
void WakeConnection(ds_connection_s* conn) {
  ds::Store(conn->active, 0);
  ds_rb_set_flag(&conn->rb, DS_RB_FLAG_STOP);
  CCDataConnection* c = CCDataConnection::Of(conn);
  if (ByteQueue* q = c->mOutQueue.load(std::memory_order_acquire)) q->flag->wake(kReadDone);
  if (ByteQueue* q = c->mInQueue.load(std::memory_order_acquire)) q->flag->wake(kDataWritten);
}

int start_connection(ds_connection_s* conn) {
  int err = pthread_create(&conn->reader, nullptr, read_task, conn);
  if (err == 0) {
    err = pthread_create(&conn->writer, nullptr, write_task, conn);
    if (err != 0) {
      WakeConnection(conn);
      pthread_join(conn->reader, nullptr);
    }
  }
  if (err != 0) {
    CCDSS_LOGE("start ds connection fail");
    return -1;
  }
  CCDSS_LOGI("start ds connection ok");
  return 0;
}

void stop_connection(ds_connection_s* conn) {
  CCDataConnection* c = CCDataConnection::Of(conn);
  {
    ds::Names names(conn);
    CCDSS_LOGI("ds connection closing... conn[%p], Conn[%p], dev[%s] cli[%s]", conn, c, names.dev,
               names.client);
  }
  WakeConnection(conn);
  pthread_join(conn->writer, nullptr);
  pthread_join(conn->reader, nullptr);
  ds::Names names(conn);
  CCDSS_LOGI("ds connection closed conn[%p], Conn[%p], dev[%s] cli[%s]", conn, c, names.dev, names.client);
}

// At most count bytes (all of them when the queue can hold them) within one
// wait of 100 ms; 0 on time-out. Clients signal no event bit when they write,
// so their bytes are seen at the latest when the wait ends.
int do_read(ds_connection_s* conn, void* buf, int count) {
  ByteQueue* q = CCDataConnection::Of(conn)->mInQueue.load(std::memory_order_acquire);
  if (q == nullptr) {
    // No queue yet: idle at one wake-up per 100 ms.
    timespec pause = {0, kQueueWaitNs};
    nanosleep(&pause, nullptr);
    return 0;
  }
  size_t n = std::min(static_cast<size_t>(count), q->queue->getQuantumCount());
  if (n == 0) return 0;
  if (!q->queue->readBlocking(static_cast<int8_t*>(buf), n, kReadDone, kDataWritten, kQueueWaitNs, q->flag)) {
    return 0;
  }
  return static_cast<int>(n);
}

// Writes count bytes (in pieces of the queue's size when it is smaller),
// waiting for room in steps of 100 ms while the connection is active: a
// client that stops reading holds the writer only until the stop.
int do_write(ds_connection_s* conn, const void* buf, int count) {
  ByteQueue* q = CCDataConnection::Of(conn)->mOutQueue.load(std::memory_order_acquire);
  if (q == nullptr) return 0;
  size_t n = std::min(static_cast<size_t>(count), q->queue->getQuantumCount());
  if (n == 0) return 0;
  while (ds::Load(conn->active)) {
    if (q->queue->writeBlocking(static_cast<const int8_t*>(buf), n, kReadDone, kDataWritten, kQueueWaitNs,
                                q->flag)) {
      return static_cast<int>(n);
    }
  }
  return 0;
}

// --- the transport's idle server thread ---

// Process-wide state below is never destroyed: a registered service, its
// idle thread and binder threads outlive main(), and exit must not destroy a
// condition variable they wait on or a set they look up.

// The idle threads of all binder server records wait here, so that a stop
// ends their 1-second pause at once.
struct IdleWait {
  std::mutex mu;
  std::condition_variable cv;
};
IdleWait& Idle() {
  static auto* idle = new IdleWait;
  return *idle;
}

void WakeIdleServers(ds_server_s*) {
  std::lock_guard<std::mutex> lock(Idle().mu);
  Idle().cv.notify_all();
}

// Servers alive in this process: a death notification still queued when its
// server is destroyed finds it gone instead of using freed memory.
std::mutex g_servers_mu;
std::set<const CCDataServer*>& Servers() {
  static auto* servers = new std::set<const CCDataServer*>;
  return *servers;
}

void* server_task(void* arg) {
  auto* server = static_cast<ds_server_s*>(arg);
  CCDSS_LOGI("ds server thread enter, accepting connections...");
  std::unique_lock<std::mutex> lock(Idle().mu);
  while (ds::Load(server->running)) {
    Idle().cv.wait_for(lock, std::chrono::seconds(1));
  }
  lock.unlock();
  ds::Store(server->running, 0);
  CCDSS_LOGI("ds server thread exit.");
  return nullptr;
}

}  // namespace

// --- CCDataConnection ---

CCDataConnection::CCDataConnection(Caller owner) : mOwner(owner) {
  CCDSS_LOGI("new CCDataConnection");
  mConn = ds_connection_create();
  if (mConn == nullptr) return;
  mConn->init = init_connection;
  mConn->deinit = deinit_connection;
  mConn->start = start_connection;
  mConn->stop = stop_connection;
  mConn->read = do_read;
  mConn->write = do_write;
}

CCDataConnection::~CCDataConnection() {
  CCDSS_LOGI("~CCDataConnection");
  delete mOutQueue.exchange(nullptr);
  delete mInQueue.exchange(nullptr);
}

// --- CCDataService ---

CCDataService::CCDataService() {
  memset(&mServer, 0, sizeof(mServer));
  mServer.stop = WakeIdleServers;
  if (ds_server_start(&mServer, 0, 0, server_task) != 0) CCDSS_LOGE("ds server_start failed.");
}

CCDataService::~CCDataService() {
  CCDSS_LOGI("ds server closing...");
  // Every connection first: their threads use the server record.
  std::vector<CCDataConnection*> left;
  {
    std::lock_guard<std::mutex> lock(mLock);
    left.swap(mConnections);
  }
  for (CCDataConnection* c : left) ds_connection_stop(c->mConn);
  ds_server_stop(&mServer);
  CCDSS_LOGI("ds server closed.");
}

int64_t CCDataService::addConnection(CCDataConnection* connection) {
  CCDSS_LOGI("Server[%p], add Conn[%p]", &mServer, connection);
  connection->mId = mNextId.fetch_add(1);
  if (ds_connection_start(&mServer, connection->mConn, connection) != 0) {
    // The core has destroyed the connection through deinit_connection.
    CCDSS_LOGE("Conn [%p], session start fail", connection);
    return 0;
  }
  std::lock_guard<std::mutex> lock(mLock);
  mConnections.push_back(connection);
  CCDSS_LOGE("Conn [%p], session started", connection);
  return connection->mId;
}

int CCDataService::Remove(int64_t id, const Caller* caller) {
  CCDSS_LOGI("Server[%p], rm Conn[%#llx]", &mServer, static_cast<unsigned long long>(id));
  std::lock_guard<std::mutex> lock(mLock);
  auto it = std::find_if(mConnections.begin(), mConnections.end(), [&](CCDataConnection* c) {
    return c->mId == id && (caller == nullptr || c->mOwner == *caller);
  });
  if (it == mConnections.end()) return 0;
  CCDataConnection* c = *it;
  mConnections.erase(std::remove(mConnections.begin(), mConnections.end(), c), mConnections.end());
  ds_connection_stop(c->mConn);  // joins its threads, then destroys c
  return 0;
}

int CCDataService::removeConnection(int64_t id, const Caller& caller) { return Remove(id, &caller); }

int CCDataService::removeConnection(int64_t id) { return Remove(id, nullptr); }

CCDataConnection* CCDataService::getConnection(int64_t id, const Caller& caller) {
  for (CCDataConnection* c : mConnections) {
    if (c->mId == id && c->mOwner == caller) return c;
  }
  return nullptr;
}

// --- CCDataServer ---

CCDataServer::CCDataServer() : mService(std::make_shared<CCDataService>()) {
  mDeathRecipient.set(AIBinder_DeathRecipient_new(onBinderDied));
  AIBinder_DeathRecipient_setOnUnlinked(mDeathRecipient.get(), onCallbackUnlinked);
  std::lock_guard<std::mutex> lock(g_servers_mu);
  Servers().insert(this);
  CCDS_LOGI("aidlserver: CCDataServer created.");
}

CCDataServer::~CCDataServer() {
  {
    std::lock_guard<std::mutex> lock(g_servers_mu);
    Servers().erase(this);
  }
  // Unlinks every callback before the service goes.
  mDeathRecipient.set(nullptr);
}

ScopedAStatus CCDataServer::connect(int64_t* id) {
  CCDS_LOGI("aidlserver: connect in");
  *id = 0;
  auto* connection = new (std::nothrow) CCDataConnection(Caller::Current());
  if (connection == nullptr) return ServiceError(-3, "Bad connection");
  if (connection->mConn == nullptr) {
    delete connection;
    return ServiceError(-3, "Bad connection");
  }
  int64_t added = mService->addConnection(connection);
  if (added == 0) return ServiceError(-3, "Bad connection");
  *id = added;
  CCDS_LOGI("aidlserver: connection [%#llx], start session... ", static_cast<unsigned long long>(added));
  return ScopedAStatus::ok();
}

ScopedAStatus CCDataServer::disconnect(int64_t id, int32_t* result) {
  CCDS_LOGI("aidlserver: disconnect in");
  *result = 0;
  Caller caller = Caller::Current();
  {
    // Another process's id is unknown here: its callback stays.
    std::lock_guard<std::mutex> lock(mService->mLock);
    if (mService->getConnection(id, caller) == nullptr) return ScopedAStatus::ok();
  }
  rmCallback(id);
  mService->removeConnection(id, caller);
  return ScopedAStatus::ok();
}

ScopedAStatus CCDataServer::Prepare(const char* method, bool writing, int64_t id, int32_t size, MQDesc* desc,
                                    int32_t* result) {
  CCDS_LOGI("aidlserver: %s[%#llx], size[%#x]", method, static_cast<unsigned long long>(id), size);
  *result = -1;
  std::lock_guard<std::mutex> lock(mService->mLock);
  CCDataConnection* c = mService->getConnection(id, Caller::Current());
  if (c == nullptr) {
    CCDS_LOGE("aidl_server: bad cId");
    return ServiceError(-3, "Bad connection");
  }
  std::atomic<ByteQueue*>& slot = writing ? c->mOutQueue : c->mInQueue;
  if (slot.load(std::memory_order_acquire) != nullptr) {
    CCDS_LOGE("aidl_server: %s MQ ready, twice call.", writing ? "DataWrite" : "DataRead");
    return ServiceError(-1, "Operation failed");
  }
  auto* q = new (std::nothrow) ByteQueue;
  if (q != nullptr && size > 0) {
    q->queue.reset(new (std::nothrow) Queue(static_cast<size_t>(size), true));
    if (q->queue != nullptr && q->queue->isValid() &&
        ::android::hardware::EventFlag::createEventFlag(q->queue->getEventFlagWord(), &q->flag) !=
            ::android::OK) {
      q->flag = nullptr;
    }
  }
  if (q == nullptr || q->queue == nullptr || !q->queue->isValid() || q->flag == nullptr) {
    CCDS_LOGE("aidl_server: DataMQ is invalid");
    delete q;
    return ServiceError(-1, "memory fail");
  }
  *desc = q->queue->dupeDesc();
  slot.store(q, std::memory_order_release);
  *result = 0;
  return ScopedAStatus::ok();
}

ScopedAStatus CCDataServer::prepareForReading(int64_t id, int32_t size, MQDesc* desc, int32_t* result) {
  return Prepare("prepareForReading", false, id, size, desc, result);
}

ScopedAStatus CCDataServer::prepareForWriting(int64_t id, int32_t size, MQDesc* desc, int32_t* result) {
  return Prepare("prepareForWriting", true, id, size, desc, result);
}

ScopedAStatus CCDataServer::setCallback(int64_t id, const std::shared_ptr<ICCDataCallback>& callback) {
  std::lock_guard<std::mutex> lock(mLock);
  CCDS_LOGI("aidlserver: setCallback[%#llx]", static_cast<unsigned long long>(id));
  if (callback == nullptr) {
    CCDS_LOGE("aidlserver: null callback refused");
    return ScopedAStatus::fromExceptionCode(EX_NULL_POINTER);
  }
  {
    std::lock_guard<std::mutex> service_lock(mService->mLock);
    if (mService->getConnection(id, Caller::Current()) == nullptr) {
      CCDS_LOGE("aidl_server: bad cId");
      return ServiceError(-3, "Bad connection");
    }
  }
  auto old = mCallbacks.find(id);
  if (old != mCallbacks.end() && old->second != nullptr) {
    AIBinder_unlinkToDeath(old->second->asBinder().get(), mDeathRecipient.get(), this);
  }
  mCallbacks[id] = callback;
  binder_status_t st = AIBinder_linkToDeath(callback->asBinder().get(), mDeathRecipient.get(), this);
  if (st == STATUS_OK) {
    CCDS_LOGI("linkToDeath ok.");
  } else {
    CCDS_LOGE("failed to linkToDeath.");
  }
  return ScopedAStatus::fromStatus(st);
}

void CCDataServer::rmCallback(int64_t id) {
  std::lock_guard<std::mutex> lock(mLock);
  auto it = mCallbacks.find(id);
  if (it == mCallbacks.end()) return;
  if (AIBinder_unlinkToDeath(it->second->asBinder().get(), mDeathRecipient.get(), this) == STATUS_OK) {
    CCDS_LOGI("unlinkToDeath ok.");
  } else {
    CCDS_LOGE("failed to unlinkToDeath.");
  }
  mCallbacks.erase(it);
}

void CCDataServer::handleClientDeath() {
  std::lock_guard<std::mutex> lock(mLock);
  for (auto it = mCallbacks.begin(); it != mCallbacks.end();) {
    if (AIBinder_isAlive(it->second->asBinder().get())) {
      ++it;
      continue;
    }
    int64_t id = it->first;
    CCDS_LOGI("aidlserver: connection [%llx] died found.", static_cast<unsigned long long>(id));
    it = mCallbacks.erase(it);
    mService->removeConnection(id);
  }
  CCDS_LOGI("aidlserver: [%d] connections alive.", static_cast<int>(mCallbacks.size()));
}

void CCDataServer::onBinderDied(void* cookie) {
  CCDS_LOGI("aidlserver: connection [??] died, searching...");
  std::shared_ptr<CCDataServer> server;
  {
    // A server being destroyed is still listed until its destructor runs,
    // but can no longer be referenced.
    std::lock_guard<std::mutex> lock(g_servers_mu);
    auto* s = static_cast<CCDataServer*>(cookie);
    if (Servers().count(s) != 0) server = s->ref<CCDataServer>();
  }
  if (server != nullptr) server->handleClientDeath();
}

void CCDataServer::onCallbackUnlinked(void*) {}

}  // namespace aidl::vendor::torvane::hardware::ccdataserver
