// The stand-in of the DTV client library and the DTV server behind it, in
// one process: clients register with the server, which answers requests from
// a table, delivers notifications from its own thread and writes transport
// stream packets into a fast message queue.
#define LOG_TAG "morvelink"

#include <DTVKitAidlClient.h>
#include <fmq/AidlMessageQueue.h>
#include <log/log.h>
#include <sys/mman.h>
#include <torvane/dtvkit_server.h>
#include <unistd.h>

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

namespace torvane::dtvkit {
namespace {

using Queue = android::AidlMessageQueue<int8_t, aidl::android::hardware::common::fmq::SynchronizedReadWrite>;
constexpr size_t kPacket = 188;
constexpr uint32_t kWritten = 1;  // the writer's bit
// A writer waits for kRead and wakes kWritten. A reader has to use the same two masks the other
// way round, or both sides sleep until they time out.
constexpr uint32_t kRead = 2;     // the reader's bit

// Process-wide and never freed: the notification thread and the bridge's
// listener thread may still run while the process exits.
struct Server {
  // Guards everything down to thread_started. The queue fields have their own lock, and no
  // function here holds both, so there is no lock order to keep.
  std::mutex mu;
  bool reachable = true;
  std::map<std::string, std::string> answers;
  std::vector<std::pair<std::string, std::string>> requests;
  // Keyed by the client's address: connect adds the entry with a null listener, setListener fills
  // it, and the client's destructor erases it.
  std::map<const DTVKitAidlClient*, std::shared_ptr<DTVKitListener>> listeners;

  // Shared by two kinds of waiter, the loop waiting for work and WaitIdle waiting for its end.
  // That is why it is signalled with notify_all: notify_one could wake the wrong one.
  std::condition_variable work_cv;
  std::deque<std::function<void()>> work;
  // True from the moment an item is taken until it has run. An empty deque alone would let
  // WaitIdle return during the last delivery.
  bool busy = false;
  bool thread_started = false;

  std::mutex queue_mu;
  Queue* queue = nullptr;  // replaced queues are kept: a reader may still map them
  bool broken_descriptor = false;
  int getqueue_calls = 0;
};

Server& server() {
  static Server* s = new Server;
  return *s;
}

void NotifyLoop() {
  Server& s = server();
  std::unique_lock<std::mutex> lock(s.mu);
  for (;;) {
    s.work_cv.wait(lock, [&] { return !s.work.empty(); });
    std::function<void()> fn = std::move(s.work.front());
    s.work.pop_front();
    s.busy = true;
    // The item runs unlocked because it takes mu itself, through Listeners(), and a listener may
    // call request() or Notify(). The mutex is not recursive, so holding it here would deadlock.
    lock.unlock();
    fn();
    lock.lock();
    s.busy = false;
    s.work_cv.notify_all();
  }
}

// Starts the notification thread with the first item. The new thread blocks on mu until this
// function has queued the item and returned.
void Post(std::function<void()> fn) {
  Server& s = server();
  std::lock_guard<std::mutex> lock(s.mu);
  if (!s.thread_started) {
    std::thread(NotifyLoop).detach();
    s.thread_started = true;
  }
  s.work.push_back(std::move(fn));
  s.work_cv.notify_all();
}

// Copies the shared pointers so that callbacks run without the lock and a listener stays alive
// during its call, even if its client goes away. It is called at delivery, so a listener set after
// Notify but before the delivery still gets the notification.
std::vector<std::shared_ptr<DTVKitListener>> Listeners() {
  Server& s = server();
  std::lock_guard<std::mutex> lock(s.mu);
  std::vector<std::shared_ptr<DTVKitListener>> out;
  for (auto& [client, listener] : s.listeners) {
    if (listener) out.push_back(listener);
  }
  return out;
}

}  // namespace

void SetReachable(bool reachable) {
  std::lock_guard<std::mutex> lock(server().mu);
  server().reachable = reachable;
}

void SetAnswer(const std::string& resource, const std::string& answer) {
  std::lock_guard<std::mutex> lock(server().mu);
  server().answers[resource] = answer;
}

std::vector<std::pair<std::string, std::string>> Requests() {
  std::lock_guard<std::mutex> lock(server().mu);
  return server().requests;
}

void ForgetListeners() {
  std::vector<std::shared_ptr<DTVKitListener>> released;  // released outside the lock
  {
    std::lock_guard<std::mutex> lock(server().mu);
    // Moving leaves a null pointer in the map. The client stays registered, is skipped by
    // Listeners(), and can set a new listener later.
    for (auto& [client, listener] : server().listeners) released.push_back(std::move(listener));
  }
}

void Notify(parcel_s parcel) {
  Post([parcel = std::move(parcel)] {
    for (const auto& listener : Listeners()) listener->notify(parcel);
    // Closed once, after the last listener and also when there is none. A listener that needs the
    // memory after notify returns must map it or duplicate the descriptor during the call.
    if (parcel.mem_fd >= 0) close(parcel.mem_fd);
  });
}

void NotifyServerState(int state) {
  Post([state] {
    for (const auto& listener : Listeners()) listener->notifyServerState(state);
  });
}

void RunOnNotifyThread(std::function<void()> fn) { Post(std::move(fn)); }

bool WaitIdle(std::chrono::milliseconds timeout) {
  Server& s = server();
  std::unique_lock<std::mutex> lock(s.mu);
  // Called on the notification thread itself this can only time out, since busy stays true while
  // that item runs.
  return s.work_cv.wait_for(lock, timeout, [&] { return s.work.empty() && !s.busy; });
}

int MakeSharedMemory(const void* data, size_t given, size_t size) {
  int fd = memfd_create("dtvkit-subtitle", MFD_CLOEXEC);
  if (fd < 0) return -1;
  // ftruncate supplies the zero bytes, and the copy is cut to the smaller length: 10 given bytes
  // with size 4096 leave 4086 zeros, and with size 4 only 4 are copied. With given at 0, data is
  // not read.
  if (ftruncate(fd, static_cast<off_t>(size)) != 0 ||
      (given > 0 &&
       pwrite(fd, data, std::min(given, size), 0) != static_cast<ssize_t>(std::min(given, size)))) {
    close(fd);
    return -1;
  }
  return fd;
}

bool CreateQueue(size_t bytes, bool event_flag_word) {
  auto* queue = new Queue(bytes, event_flag_word);
  // An invalid queue is dropped before the lock is taken, so an earlier queue stays in use after a
  // failure.
  if (!queue->isValid()) {
    delete queue;
    return false;
  }
  std::lock_guard<std::mutex> lock(server().queue_mu);
  server().queue = queue;
  return true;
}

void BreakQueueDescriptor(bool broken) {
  std::lock_guard<std::mutex> lock(server().queue_mu);
  server().broken_descriptor = broken;
}

bool WritePackets(const uint8_t* data, size_t length, std::chrono::milliseconds timeout) {
  Queue* queue;
  {
    std::lock_guard<std::mutex> lock(server().queue_mu);
    // Only the pointer is read under the lock. A blocking write that held queue_mu would stop
    // getQueue, which a reader needs before it can make room. This works because replaced queues
    // are not deleted. The queue type allows one writer, so calls must not overlap.
    queue = server().queue;
  }
  if (queue == nullptr) return false;
  const auto* bytes = reinterpret_cast<const int8_t*>(data);
  const int64_t timeout_ns = std::chrono::duration_cast<std::chrono::nanoseconds>(timeout).count();
  // Whole packets only: a length of 400 writes at 0 and 188, then stops because 376 + 188 is over
  // 400, and the last 24 bytes are ignored. The timeout applies to each packet, not to the whole
  // call.
  for (size_t pos = 0; pos + kPacket <= length; pos += kPacket) {
    // Without the event-flag word there is nothing to wait on, so write() fails at once when the
    // queue is full. Packets written before a failure stay in the queue.
    bool ok = queue->getEventFlagWord() != nullptr
                  ? queue->writeBlocking(bytes + pos, kPacket, kRead, kWritten, timeout_ns)
                  : queue->write(bytes + pos, kPacket);
    if (!ok) return false;
  }
  return true;
}

size_t QueueAvailableToRead() {
  std::lock_guard<std::mutex> lock(server().queue_mu);
  return server().queue ? server().queue->availableToRead() : 0;
}

int GetQueueCalls() {
  std::lock_guard<std::mutex> lock(server().queue_mu);
  return server().getqueue_calls;
}

}  // namespace torvane::dtvkit

using torvane::dtvkit::server;

android::sp<DTVKitAidlClient> DTVKitAidlClient::connect(connect_type_t type) {
  std::lock_guard<std::mutex> lock(server().mu);
  if (!server().reachable) {
    ALOGE("DTV server not reachable (connect type %d)", type);
    return nullptr;
  }
  android::sp<DTVKitAidlClient> client = new DTVKitAidlClient;
  // Registered without a listener, so notifications pass this client by until setListener is
  // called. The connect type is used only in the log message.
  server().listeners[client.get()] = nullptr;
  return client;
}

DTVKitAidlClient::~DTVKitAidlClient() {
  std::lock_guard<std::mutex> lock(server().mu);
  // Removes the address before it can be reused by another client. A delivery that has already
  // copied the listener may still call it after this.
  server().listeners.erase(this);
}

void DTVKitAidlClient::setListener(const std::shared_ptr<DTVKitListener>& listener) {
  std::lock_guard<std::mutex> lock(server().mu);
  server().listeners[this] = listener;
}

std::string DTVKitAidlClient::request(const std::string& resource, const std::string& json) {
  std::lock_guard<std::mutex> lock(server().mu);
  // Recorded before the lookup, so requests without a set answer also appear in Requests().
  server().requests.emplace_back(resource, json);
  auto it = server().answers.find(resource);
  return it == server().answers.end() ? std::string() : it->second;
}

int DTVKitAidlClient::getQueue(QueueDescriptor* desc) {
  std::lock_guard<std::mutex> lock(server().queue_mu);
  // Counts every call, including those that return -1.
  ++server().getqueue_calls;
  if (desc == nullptr || server().queue == nullptr) return -1;
  *desc = server().queue->dupeDesc();
  // Only the caller's copy is damaged. The queue itself keeps working, and the call still returns
  // 0, so the reader notices only when it tries to map the descriptor.
  if (server().broken_descriptor && !desc->grantors.empty()) {
    desc->grantors.back().extent = INT32_MAX;  // beyond the shared memory
  }
  return 0;
}
