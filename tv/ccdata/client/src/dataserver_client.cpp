// libcaldrovent's handles: the exported functions, the socket operations
// and the binder operations.

#include "caldrovent/dataserver_client.h"

#include <android/log.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <thread>

#include "caldrovent/CCDSClient.h"
#include "torvane/paths.h"

// Gives callers one opaque handle over two transports, a stream socket (Unix or TCP) or a binder
// client. A connect function builds the handle and stores the read, write and free operations of
// its transport in it; the exported read, write and disconnect functions check the handle and then
// call through those pointers. Socket reads take the 12-byte header first and use its length to
// fetch the payload, so one successful call yields one whole message. Results are byte counts, or
// -1 for bad arguments, -2 for a time-out and -3 for a failure on sockets. Disconnecting deletes
// the handle, so it must be the last call on it.
#define CCDSC_LOGI(fmt, ...) \
  __android_log_print(ANDROID_LOG_INFO, "CCDSC", "%s:%d " fmt, __func__, __LINE__, ##__VA_ARGS__)
#define CCDSC_LOGE(fmt, ...) \
  __android_log_print(ANDROID_LOG_ERROR, "CCDSC", "%s:%d " fmt, __func__, __LINE__, ##__VA_ARGS__)

// The client's handle. Opaque to callers; never seen by the server library.
struct ds_connection_s {
  uint32_t magic;
  int (*read)(ds_connection_s* handle, void* buffer, uint32_t size, int32_t timeout_ms);
  int (*write)(ds_connection_s* handle, const void* bytes, uint32_t count);
  int (*free)(ds_connection_s* handle);
  int32_t fd;                      // socket handles; 0 for binder handles
  android::sp<CCDSClient> client;  // binder handles
};
#if defined(__arm__)
// Six 4-byte fields on 32-bit ARM: magic, three function pointers, fd and the single pointer
// inside sp.
static_assert(sizeof(ds_connection_s) == 24, "the handle is 24 bytes on the device");
#endif

namespace {

constexpr uint32_t kHandleMagic = 0x64617372;  // "rsad"
constexpr size_t kHeaderSize = 12;
constexpr int kConnectWindowMs = 1000;
constexpr auto kConnectPause = std::chrono::milliseconds(100);
constexpr int kWriteWaitMs = 1000;
constexpr char kDefaultSocket[] = "/run/ccdataserver.sock";

// The steady clock keeps deadlines right when the wall clock is changed.
int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// poll for one event, retried on EINTR with the time left (negative: no
// limit). 1 ready, 0 time-out, -1 error.
int PollOne(int fd, short events, int timeout_ms, short* revents) {
  const int64_t deadline = timeout_ms > 0 ? NowMs() + timeout_ms : 0;
  for (;;) {
    pollfd p = {fd, events, 0};
    int r = poll(&p, 1, timeout_ms);
    if (r >= 0) {
      *revents = p.revents;
      return r;
    }
    if (errno != EINTR) return -1;
    // Zero and negative limits are passed to poll again unchanged. A 1000 ms wait interrupted
    // after 300 ms resumes with 700; once the deadline has passed, one last poll runs without
    // waiting.
    if (timeout_ms > 0) {
      int64_t left = deadline - NowMs();
      timeout_ms = left > 0 ? static_cast<int>(left) : 0;
    }
  }
}

// --- socket operations ---

// Exactly n bytes; each wait for input is bounded by timeout_ms (0: no
// wait, negative: no limit). 0, -2 when a wait ends without data, -3 on
// failure or end of stream.
int ReadBytes(int fd, uint8_t* out, size_t n, int32_t timeout_ms) {
  size_t got = 0;
  while (got < n) {
    short revents = 0;
    int w = PollOne(fd, POLLIN, timeout_ms, &revents);
    if (w == 0) return -2;
    if (w < 0) return -3;
    // A hang-up reported together with POLLIN still goes on to read, so bytes that arrived before
    // the peer closed are not lost.
    if (!(revents & POLLIN)) return -3;  // error or hang-up without input
    ssize_t r = read(fd, out + got, n - got);
    if (r < 0) {
      // Going round again polls anew, with the full timeout_ms for the new wait.
      if (errno == EAGAIN || errno == EINTR) continue;
      return -3;
    }
    if (r == 0) return -3;
    got += static_cast<size_t>(r);
  }
  return 0;
}

int socket_read_message(ds_connection_s* handle, void* buffer, uint32_t size, int32_t timeout_ms) {
  // Tested before the header check, so a zero size is a harmless 0 instead of an insufficient
  // buffer; the exported function lets a null buffer through in this case.
  if (size == 0) return 0;
  if (size < kHeaderSize) {
    CCDSC_LOGE("insufficient buffer, required[%zd] now[%zd]\n", static_cast<ssize_t>(kHeaderSize),
               static_cast<ssize_t>(size));
    return -3;
  }
  auto* bytes = static_cast<uint8_t*>(buffer);
  int r = ReadBytes(handle->fd, bytes, kHeaderSize, timeout_ms);
  if (r < 0) {
    if (r == -3) CCDSC_LOGE("read msg head fail (%d)\n", r);
    return r;
  }
  int32_t len = 0;
  // The length follows the 4-byte magic and 4-byte type. memcpy avoids any alignment demand on the
  // caller's buffer, and the value is taken in host byte order, which matches the little-endian
  // wire format on little-endian machines.
  memcpy(&len, bytes + 8, sizeof(len));
  if (len < 0) {
    // Refused before anything more is read.
    CCDSC_LOGE("invalid msg length[%d]\n", len);
    return -3;
  }
  if (len == 0) return static_cast<int>(kHeaderSize);
  // Summed in 64 bits because 12 + len can pass INT_MAX: a len of 2147483635 gives exactly INT_MAX
  // and goes on, 2147483636 is refused.
  const int64_t total = static_cast<int64_t>(kHeaderSize) + len;
  if (total > INT_MAX) {
    // Its size could not be returned.
    CCDSC_LOGE("invalid msg length[%d]\n", len);
    return -3;
  }
  // The header counts towards size, so a 1024-byte buffer takes at most 1012 payload bytes.
  if (static_cast<int64_t>(size) < total) {
    CCDSC_LOGE("insufficient buffer, required[%zd] now[%zd]\n", static_cast<ssize_t>(total),
               static_cast<ssize_t>(size));
    return -3;
  }
  r = ReadBytes(handle->fd, bytes + kHeaderSize, static_cast<size_t>(len), timeout_ms);
  if (r < 0) {
    CCDSC_LOGE("read msg body fail (size:%d), err(%d)\n", len, r);
    return r;
  }
  return static_cast<int>(total);
}

int socket_write_message(ds_connection_s* handle, const void* bytes, uint32_t count) {
  if (count == 0) return 0;
  // The count is returned as an int, so a larger one would come back looking like an error.
  if (count > INT_MAX) {
    CCDSC_LOGE("message too long (%u)\n", count);
    return -3;
  }
  const auto* p = static_cast<const uint8_t*>(bytes);
  size_t sent = 0;
  while (sent < count) {
    short revents = 0;
    // The one-second limit applies to each wait, not to the message; a slow peer that keeps
    // accepting bytes can hold the call longer.
    int w = PollOne(handle->fd, POLLOUT, kWriteWaitMs, &revents);
    if (w == 0) return -2;
    if (w < 0 || !(revents & POLLOUT)) return -3;
    // MSG_NOSIGNAL: a closed server is a failed write, not a SIGPIPE.
    ssize_t r = send(handle->fd, p + sent, count - sent, MSG_NOSIGNAL);
    if (r < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) continue;
      return -3;
    }
    sent += static_cast<size_t>(r);
  }
  return static_cast<int>(count);
}

int socket_disconnect(ds_connection_s* handle) {
  if (handle->fd < 0) return 0;
  close(handle->fd);
  handle->magic = 0;
  handle->client.clear();
  delete handle;
  return 0;
}

// Takes ownership of fd: it is closed here if the handle cannot be allocated, so callers return
// the result without cleaning up.
ds_connection_s* NewSocketHandle(int fd) {
  auto* handle = new (std::nothrow) ds_connection_s{
      kHandleMagic, socket_read_message, socket_write_message, socket_disconnect, fd, nullptr};
  if (handle == nullptr) {
    CCDSC_LOGE("memory fail\n");
    close(fd);
  }
  return handle;
}

// Connects, retrying every 100 ms within about one second of refusals.
bool ConnectWithRetries(int fd, const sockaddr* addr, socklen_t len, int64_t start_ms) {
  for (;;) {
    if (connect(fd, addr, len) == 0) return true;
    if (errno == EISCONN) return true;
    CCDSC_LOGE("connect fail, retry...\n");
    // Tested after an attempt, so at least one is made. A refusal at 950 ms still pauses and tries
    // again near 1050 ms, where another refusal ends the loop. The caller closes fd on false.
    if (NowMs() - start_ms > kConnectWindowMs) return false;
    std::this_thread::sleep_for(kConnectPause);
  }
}

// --- binder operations ---

int idl_read_message(ds_connection_s* handle, void* buffer, uint32_t size, int32_t timeout_ms) {
  if (size == 0) return 0;
  if (handle->client == nullptr) return -3;
  int r = handle->client->ReadMessage(buffer, size, timeout_ms);
  // -1 and -2 are returned without a log line, so a caller polling with short time-outs does not
  // flood the log.
  if (r < -2) CCDSC_LOGE("read msg fail (%d)\n", r);
  return r;
}

int idl_write_message(ds_connection_s* handle, const void* bytes, uint32_t count) {
  if (count == 0) return 0;
  if (handle->client == nullptr) return -3;
  return handle->client->WriteMessage(bytes, count);
}

int idl_disconnect(ds_connection_s* handle) {
  handle->client.clear();  // the last reference disconnects from a live service
  handle->magic = 0;
  delete handle;
  return 0;
}

// Reads through the pointer, so the handle must still be allocated.
bool ValidHandle(const ds_connection_s* handle) {
  if (handle == nullptr || handle->magic != kHandleMagic) {
    CCDSC_LOGE("bad parameter\n");
    return false;
  }
  return true;
}

}  // namespace

extern "C" {

ds_connection_s* dataserver_connect(void) {
  auto* handle = new (std::nothrow)
      ds_connection_s{kHandleMagic, idl_read_message, idl_write_message, idl_disconnect, 0, nullptr};
  if (handle == nullptr) {
    CCDSC_LOGE("memory fail\n");
    return nullptr;
  }
  // Nothing here asks the client whether it reached a service, so a non-null handle does not prove
  // a connection.
  handle->client = new CCDSClient();
  return handle;
}

ds_connection_s* dataserver_connect_socket(void) {
  std::string path;
  // A set variable is used as it stands, without MapPath; if set but empty, it is refused below
  // rather than replaced by the default.
  if (const char* env = getenv("CCDATASERVER_SOCKET")) {
    path = env;
  } else {
    path = torvane::MapPath(kDefaultSocket);
    CCDSC_LOGI("env CCDATASERVER_SOCKET not found, use default:\"%s\"\n", path.c_str());
  }
  int64_t start = NowMs();
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    CCDSC_LOGE("open socket fail\n");
    return nullptr;
  }
  sockaddr_un addr = {};
  addr.sun_family = AF_UNIX;
  // A path that does not fit whole would name another socket: refused.
  if (path.empty() || path.size() >= sizeof(addr.sun_path)) {
    CCDSC_LOGE("socket path too long (%zu)\n", path.size());
    close(fd);
    return nullptr;
  }
  memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  // Counts the family field, the path and its terminating zero: the unmapped default of 22
  // characters gives 2 + 22 + 1 = 25 on Linux.
  socklen_t len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size() + 1);
  if (!ConnectWithRetries(fd, reinterpret_cast<sockaddr*>(&addr), len, start)) {
    close(fd);
    return nullptr;
  }
  return NewSocketHandle(fd);
}

// address must already be in network byte order, since it is stored unconverted; port is in host
// order and converted here.
ds_connection_s* dataserver_connect_ip(uint32_t address, int32_t port) {
  int64_t start = NowMs();
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    CCDSC_LOGE("open socket fail\n");
    return nullptr;
  }
  sockaddr_in addr = {};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = address;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  if (!ConnectWithRetries(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr), start)) {
    close(fd);
    return nullptr;
  }
  int one = 1;
  // A failure is only logged, because the connection works without keep-alive.
  if (setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &one, sizeof(one)) != 0) {
    CCDSC_LOGE("setsockopt SO_KEEPALIVE failed. err(%d/%s)\n", errno, strerror(errno));
  }
  // Seconds: probing starts after 20 idle seconds and repeats every 3, while the number of
  // unanswered probes allowed stays at the system's setting.
  int idle = 20, interval = 3;  // failures ignored
  setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof(idle));
  setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof(interval));
  return NewSocketHandle(fd);
}

int dataserver_read_message(ds_connection_s* handle, void* buffer, uint32_t size, int32_t timeout_ms) {
  if (!ValidHandle(handle)) return -1;
  if (buffer == nullptr && size > 0) {
    CCDSC_LOGE("bad parameter\n");
    return -1;
  }
  if (handle->read == nullptr) return -3;
  return handle->read(handle, buffer, size, timeout_ms);
}

int dataserver_write_message(ds_connection_s* handle, const void* bytes, uint32_t count) {
  if (!ValidHandle(handle)) return -1;
  if (bytes == nullptr && count > 0) {
    CCDSC_LOGE("bad parameter\n");
    return -1;
  }
  if (handle->write == nullptr) return -3;
  return handle->write(handle, bytes, count);
}

int dataserver_disconnect(ds_connection_s* handle) {
  if (!ValidHandle(handle)) return -1;
  if (handle->free == nullptr) return 0;
  // The operation deletes the handle itself, so nothing may touch it after this call.
  return handle->free(handle);
}

}  // extern "C"
