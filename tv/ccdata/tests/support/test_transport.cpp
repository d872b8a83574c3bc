#include "test_transport.h"

#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <functional>

namespace ccdata::testing {
namespace {

uint32_t Le32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

// Lowest byte first, whatever the host's order: 0x01020304 becomes 04 03 02 01.
void PutLe32(std::vector<uint8_t>* out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out->push_back(static_cast<uint8_t>(v >> (8 * i)));
}

}  // namespace

// Twelve bytes in the order magic, type, length. len is not checked against anything, so a test
// can announce a length that does not match what follows.
std::vector<uint8_t> Header(int32_t type, int32_t len, uint32_t magic) {
  std::vector<uint8_t> h;
  PutLe32(&h, magic);
  PutLe32(&h, static_cast<uint32_t>(type));
  PutLe32(&h, static_cast<uint32_t>(len));
  return h;
}

std::vector<uint8_t> Control(const std::string& text, bool with_nul) {
  // The closing NUL counts as payload: "abc" with it has a length of 4 and makes a message of 16
  // bytes.
  int32_t len = static_cast<int32_t>(text.size() + (with_nul ? 1 : 0));
  std::vector<uint8_t> m = Header(1, len);
  m.insert(m.end(), text.begin(), text.end());
  if (with_nul) m.push_back(0);
  return m;
}

// Cuts as many whole messages as bytes holds and leaves the remainder in rest, which must be a
// different vector from bytes. Given 30 bytes, where the first message has a length of 4 and the
// second a length of 5, it returns one message and leaves 14 bytes. The magic is passed on
// unchecked for the caller to judge.
std::vector<WireMessage> Parse(const std::vector<uint8_t>& bytes, std::vector<uint8_t>* rest) {
  std::vector<WireMessage> out;
  size_t pos = 0;
  while (bytes.size() - pos >= 12) {
    uint32_t len = Le32(&bytes[pos + 8]);
    // Compares by subtraction, since adding 12 to a huge len could wrap. The loop condition
    // ensures that at least 12 bytes are left.
    if (bytes.size() - pos - 12 < len) break;
    WireMessage m;
    m.magic = Le32(&bytes[pos]);
    m.type = static_cast<int32_t>(Le32(&bytes[pos + 4]));
    m.payload.assign(bytes.begin() + pos + 12, bytes.begin() + pos + 12 + len);
    out.push_back(std::move(m));
    pos += 12 + len;
  }
  if (rest != nullptr) rest->assign(bytes.begin() + pos, bytes.end());
  return out;
}

// --- ScriptedTransport ---

void ScriptedTransport::Attach(ds_connection_s* conn) {
  conn->transport = this;
  conn->read = Read;
  conn->write = Write;
  conn->start = Start;
  conn->deinit = Deinit;
}

ScriptedTransport* ScriptedTransport::Of(ds_connection_s* conn) {
  return static_cast<ScriptedTransport*>(conn->transport);
}

void ScriptedTransport::Push(const std::vector<uint8_t>& bytes) {
  // An empty entry would make Read return 0, which looks the same as a wait without data.
  if (bytes.empty()) return;
  std::lock_guard<std::mutex> lock(mu_);
  reads_.push_back(bytes);
  cv_.notify_all();
}

// Bytes already queued are still delivered; Read reports the close once the queue is empty.
void ScriptedTransport::Close() {
  std::lock_guard<std::mutex> lock(mu_);
  closed_ = true;
  cv_.notify_all();
}

void ScriptedTransport::FailWrites(bool fail) {
  std::lock_guard<std::mutex> lock(mu_);
  fail_writes_ = fail;
}

std::vector<uint8_t> ScriptedTransport::Written() const {
  std::lock_guard<std::mutex> lock(mu_);
  return written_;
}

bool ScriptedTransport::queue_empty() const {
  std::lock_guard<std::mutex> lock(mu_);
  return reads_.empty();
}

// Waits up to 10 ms and returns 0 if nothing came. Entries are not joined: a 12-byte entry read
// with a count of 8 gives 8 bytes, then 4, even if another entry is queued behind it.
int ScriptedTransport::Read(ds_connection_s* conn, void* buf, int count) {
  ScriptedTransport* t = Of(conn);
  std::unique_lock<std::mutex> lock(t->mu_);
  t->cv_.wait_for(lock, std::chrono::milliseconds(10), [t] { return !t->reads_.empty() || t->closed_; });
  if (t->reads_.empty()) return t->closed_ ? -1 : 0;
  std::vector<uint8_t>& front = t->reads_.front();
  int n = std::min<int>(count, static_cast<int>(front.size()));
  memcpy(buf, front.data(), n);
  front.erase(front.begin(), front.begin() + n);
  if (front.empty()) t->reads_.pop_front();
  return n;
}

int ScriptedTransport::Write(ds_connection_s* conn, const void* buf, int count) {
  ScriptedTransport* t = Of(conn);
  std::lock_guard<std::mutex> lock(t->mu_);
  // A failed write records nothing, so Written holds just the bytes that were accepted.
  if (t->fail_writes_) return -1;
  auto* p = static_cast<const uint8_t*>(buf);
  t->written_.insert(t->written_.end(), p, p + count);
  return count;
}

int ScriptedTransport::Start(ds_connection_s* conn) { return Of(conn)->start_error_; }

void ScriptedTransport::Deinit(ds_connection_s* conn) {
  ScriptedTransport* t = Of(conn);
  std::lock_guard<std::mutex> lock(t->mu_);
  ++t->deinits_;
}

// --- SocketpairConnection ---

namespace {

// Returns 0 for a quiet socket, so the reader task gets to check active again. An end of stream,
// where recv gives 0, has to become -1 to be told apart from that.
int SpRead(ds_connection_s* conn, void* buf, int count) {
  pollfd p = {conn->fd, POLLIN, 0};
  if (poll(&p, 1, 10) <= 0) return 0;
  ssize_t n = recv(conn->fd, buf, count, 0);
  return n > 0 ? static_cast<int>(n) : -1;
}

int SpWrite(ds_connection_s* conn, const void* buf, int count) {
  auto* p = static_cast<const uint8_t*>(buf);
  int sent = 0;
  while (sent < count) {
    // Checked on each round, so a stop also ends a write that is stuck because the peer does not
    // read; the poll below delays that by at most 100 ms.
    if (__atomic_load_n(&conn->active, __ATOMIC_ACQUIRE) == 0) return -1;
    pollfd pf = {conn->fd, POLLOUT, 0};
    if (poll(&pf, 1, 100) <= 0) continue;
    ssize_t n = send(conn->fd, p + sent, count - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
    if (n <= 0) return -1;
    sent += static_cast<int>(n);
  }
  return count;
}

// The reader and the writer each call ds_connection_cleanup once on their way out, in whichever
// order they end.
void* SpReaderTask(void* arg) {
  auto* conn = static_cast<ds_connection_s*>(arg);
  while (__atomic_load_n(&conn->active, __ATOMIC_ACQUIRE) != 0) {
    if (ds_connection_manage_data_in(conn) == DS_ERR_CLOSED) break;
  }
  ds_connection_cleanup(conn);
  return nullptr;
}

void* SpWriterTask(void* arg) {
  auto* conn = static_cast<ds_connection_s*>(arg);
  while (__atomic_load_n(&conn->active, __ATOMIC_ACQUIRE) != 0) {
    if (ds_connection_manage_data_out(conn) == DS_ERR_CLOSED) break;
  }
  ds_connection_cleanup(conn);
  return nullptr;
}

// The descriptor travels inside the pointer value itself, so arg is never dereferenced.
int SpInit(ds_connection_s* conn, void* arg) {
  conn->fd = static_cast<int>(reinterpret_cast<intptr_t>(arg));
  return 0;
}

int SpStart(ds_connection_s* conn) {
  int err = pthread_create(&conn->writer, nullptr, SpWriterTask, conn);
  if (err != 0) return err;
  err = pthread_create(&conn->reader, nullptr, SpReaderTask, conn);
  // Without a reader the start has failed, so the writer is joined before the error goes back and
  // no thread is left using conn.
  if (err != 0) {
    __atomic_store_n(&conn->active, 0, __ATOMIC_RELEASE);
    pthread_join(conn->writer, nullptr);
  }
  return err;
}

// Both stop signals are given before the joins, because joining a task that has not been told to
// end could wait forever.
void SpStop(ds_connection_s* conn) {
  __atomic_store_n(&conn->active, 0, __ATOMIC_RELEASE);
  ds_rb_set_flag(&conn->rb, DS_RB_FLAG_STOP);
  pthread_join(conn->writer, nullptr);
  pthread_join(conn->reader, nullptr);
}

void SpDeinit(ds_connection_s* conn) { close(conn->fd); }

}  // namespace

// The connection gets fds[0] and the test keeps fds[1] as peer. conn is set back to null if the
// start fails, so the destructor does not stop a connection that never ran.
bool SocketpairConnection::Start(ds_server_s* server) {
  int fds[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return false;
  peer = fds[1];
  conn = ds_connection_create();
  if (conn == nullptr) return false;
  conn->init = SpInit;
  conn->deinit = SpDeinit;
  conn->start = SpStart;
  conn->stop = SpStop;
  conn->read = SpRead;
  conn->write = SpWrite;
  if (ds_connection_start(server, conn, reinterpret_cast<void*>(static_cast<intptr_t>(fds[0]))) != 0) {
    conn = nullptr;
    return false;
  }
  return true;
}

SocketpairConnection::~SocketpairConnection() {
  if (conn != nullptr) ds_connection_stop(conn);
  if (peer >= 0) close(peer);
}

// Makes a single send call; a partial send counts as failure.
bool SocketpairConnection::Send(const std::vector<uint8_t>& bytes) {
  return send(peer, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
}

std::vector<WireMessage> SocketpairConnection::ReadUntil(
    const std::function<bool(const std::vector<WireMessage>&)>& pred, std::chrono::milliseconds timeout) {
  std::vector<WireMessage> got;
  auto deadline = std::chrono::steady_clock::now() + timeout;
  // pred sees the whole list so far and is asked before the first read, with an empty list. On
  // time-out or close the messages collected up to then are returned.
  while (!pred(got) && std::chrono::steady_clock::now() < deadline) {
    pollfd p = {peer, POLLIN, 0};
    if (poll(&p, 1, 10) <= 0) continue;
    uint8_t buf[65536];
    ssize_t n = recv(peer, buf, sizeof(buf), 0);
    if (n <= 0) break;
    pending.insert(pending.end(), buf, buf + n);
    std::vector<uint8_t> rest;
    for (auto& m : Parse(pending, &rest)) got.push_back(std::move(m));
    pending = std::move(rest);
  }
  return got;
}

std::string SocketpairConnection::Command(const std::string& text, std::chrono::milliseconds timeout) {
  if (!Send(Control(text))) return "";
  std::string answer;
  ReadUntil(
      [&](const std::vector<WireMessage>& msgs) {
        // Goes through the list from the start, so the first type 2 message is the answer.
        // Messages of other types are dropped.
        for (const auto& m : msgs) {
          if (m.type == 2) {
            answer = m.text();
            return true;
          }
        }
        return false;
      },
      timeout);
  return answer;
}

void InitServer(ds_server_s* server) {
  *server = {};
  // The lock and the list are set up after the struct is cleared, as clearing it later would wipe
  // them.
  pthread_mutex_init(&server->conns_lock, nullptr);
  ds_list_init(&server->conns);
}

}  // namespace ccdata::testing
