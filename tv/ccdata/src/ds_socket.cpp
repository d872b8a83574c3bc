// The socket transport: the unix and TCP servers, their accept thread, and
// the socket operations and threads of a connection.

#include "ccdataserver/ds_socket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "ds_internal.h"
#include "torvane/paths.h"

namespace {

// Serves clients over a unix and a TCP socket. A start function binds and listens, then
// StartServer passes the descriptor and an eventfd to ds_server_start along with server_task,
// which polls both and leaves a new client to AcceptOne. That fills a connection's function
// pointers with the operations here; start_connection runs a writer and a reader thread, both
// looping in RunConnectionThread. The loops test running or active, and an eventfd write or a
// socket shutdown wakes them early. Waits are bounded by kWaitMs, so a missed wake just delays the
// end.
constexpr int kBacklog = 20;
constexpr int kWaitMs = 1000;             // every wait re-checks active / running at least this often
constexpr int kAcceptBackoffMinMs = 100;  // after a failed accept, doubling while failures go on
constexpr int kAcceptBackoffMaxMs = 1000;

ds_server_s g_unix_server = {};
ds_server_s g_ip_server = {};
uint32_t g_ip_address = 0;  // network order; 0 until set: loopback
// Tells an address set to 0, which is INADDR_ANY, from one not set, which means loopback.
bool g_ip_address_set = false;

int64_t NowMs() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<int64_t>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

// poll, retried on EINTR with the time left.
int PollRetry(pollfd* fds, nfds_t n, int timeout_ms) {
  // The deadline is fixed once, so repeated signals can't stretch the wait: with 1000 ms asked and
  // a signal after 300, the next poll gets 700.
  int64_t deadline = NowMs() + timeout_ms;
  for (;;) {
    int r = poll(fds, n, timeout_ms);
    if (r >= 0 || errno != EINTR) return r;
    int64_t left = deadline - NowMs();
    timeout_ms = left > 0 ? static_cast<int>(left) : 0;
  }
}

void NameThread(const char* prefix, int fd) {
  char name[16];  // the platform's 15 characters and the NUL
  snprintf(name, sizeof(name), "%s%d", prefix, fd);
  pthread_setname_np(pthread_self(), name);
}

// --- server operations ---

int init_server(ds_server_s* server, int listen_fd, int wake_fd) {
  server->listen_fd = listen_fd;
  server->wake_fd = wake_fd;
  return 0;
}

void deinit_server(ds_server_s* server) {
  if (server->listen_fd >= 0) close(server->listen_fd);
  if (server->wake_fd >= 0) close(server->wake_fd);
  server->listen_fd = -1;
  server->wake_fd = -1;
}

void stop_server(ds_server_s* server) {
  uint64_t one = 1;
  // The eventfd turns readable and nothing here reads it, so server_task's poll returns at once
  // instead of after up to kWaitMs.
  if (server->wake_fd >= 0 && write(server->wake_fd, &one, sizeof(one)) != sizeof(one)) {
    DS_LOGE("wake fd[%d] write failed, err(%d:%s)", server->wake_fd, errno, strerror(errno));
  }
}

// --- connection operations ---

int init_connection(ds_connection_s* conn, void* arg) {
  // The descriptor travels in the pointer's value, not behind it, as AcceptOne packs it. The
  // connection owns it from here and deinit_connection closes it.
  conn->fd = static_cast<int32_t>(reinterpret_cast<intptr_t>(arg));
  return 0;
}

void deinit_connection(ds_connection_s* conn) {
  if (conn->fd >= 0) close(conn->fd);
  conn->fd = -1;
}

// Waits up to kWaitMs for events on the connection's socket: 1 ready, 0
// time-out, -1 wait error.
int WaitSocket(ds_connection_s* conn, short events) {
  pollfd p = {conn->fd, events, 0};
  int r = PollRetry(&p, 1, kWaitMs);
  if (r < 0) return -1;
  if (r == 0) return 0;
  // poll reports a descriptor that isn't open as an event, not as a failure. POLLERR and POLLHUP
  // count as ready, so the recv or send that follows fetches the real error or the EOF.
  if (p.revents & POLLNVAL) return -1;
  return 1;
}

// One read of up to count bytes, after a bounded wait: 0 when nothing came
// within it, so the intake re-checks active.
int do_read(ds_connection_s* conn, void* buf, int count) {
  int w = WaitSocket(conn, POLLIN);
  if (w < 0) return -1;
  if (w == 0) return 0;
  for (;;) {
    // Without MSG_DONTWAIT a readiness that came to nothing would block here past the bounded
    // wait; with it, EAGAIN becomes 0, the same as a time-out.
    ssize_t n = recv(conn->fd, buf, count, MSG_DONTWAIT);
    if (n > 0) return static_cast<int>(n);
    if (n == 0) {
      DS_LOGI("fd[%d] EOF", conn->fd);
      return -1;
    }
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return 0;
    DS_LOGE("fd[%d] read error, err(%d:%s)", conn->fd, errno, strerror(errno));
    return -1;
  }
}

// Writes the whole count, waiting for room in bounded polls that re-check
// active; a closed peer is a failure, never a signal.
int do_write(ds_connection_s* conn, const void* buf, int count) {
  auto* p = static_cast<const uint8_t*>(buf);
  int sent = 0;
  while (sent < count) {
    // Sends first and polls once the socket buffer is full. Of 10 bytes with 4 taken, the next
    // call offers the 6 from p + 4.
    ssize_t n = send(conn->fd, p + sent, count - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      sent += static_cast<int>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      // A time-out of WaitSocket isn't a failure: send is tried again, and active is tested before
      // the next wait.
      if (!ds::Load(conn->active) || WaitSocket(conn, POLLOUT) < 0) return -1;
      continue;
    }
    if (n < 0) DS_LOGE("fd[%d] write error, err(%d:%s)", conn->fd, errno, strerror(errno));
    return -1;
  }
  return count;
}

// The loop of both connection threads: wait for the socket, run one pass,
// end on DS_ERR_CLOSED or a wait error, clean up.
void RunConnectionThread(ds_connection_s* conn, const char* prefix, const char* role, short events,
                         int (*pass)(ds_connection_s*)) {
  int fd = conn->fd;
  NameThread(prefix, fd);
  DS_LOGI("connection fd[%d] session(%s) started", fd, role);
  while (ds::Load(conn->active)) {
    int w = WaitSocket(conn, events);
    if (w < 0) break;
    // shutdown also makes the socket ready, so active is tested again before a pass runs on a
    // stopped connection.
    if (w == 0 || !ds::Load(conn->active)) continue;
    if (pass(conn) == DS_ERR_CLOSED) break;
  }
  ds_connection_cleanup(conn);
  ds::Names names(conn);
  DS_LOGI("connection to [%s] fd[%d] session(%s) finished", names.client, fd, role);
}

void* connection_write_task(void* arg) {
  RunConnectionThread(static_cast<ds_connection_s*>(arg), "DAConnW-", "write", POLLOUT,
                      ds_connection_manage_data_out);
  return nullptr;
}

void* connection_read_task(void* arg) {
  RunConnectionThread(static_cast<ds_connection_s*>(arg), "DAConnR-", "read", POLLIN,
                      ds_connection_manage_data_in);
  return nullptr;
}

// Ends both threads' waits at once: active is already 0, and a shut-down
// socket wakes every poll on it.
void WakeConnection(ds_connection_s* conn) {
  // active goes first: a thread woken by the shutdown tests it right away and would otherwise run
  // another pass. The socket is shut down, not closed, so its number can't be reused while the
  // threads still poll it.
  ds::Store(conn->active, 0);
  ds_rb_set_flag(&conn->rb, DS_RB_FLAG_STOP);
  if (conn->fd >= 0) shutdown(conn->fd, SHUT_RDWR);
}

int start_connection(ds_connection_s* conn) {
  int one = 1;
  if (setsockopt(conn->fd, SOL_SOCKET, SO_KEEPALIVE, &one, sizeof(one)) != 0) {
    DS_LOGE("setsockopt SO_KEEPALIVE failed. err(%d/%s)", errno, strerror(errno));
  }
  // Seconds: a silent TCP peer is probed after 20, then at 3 second steps, so a vanished client
  // ends the connection though it sent no FIN.
  int idle = 20, interval = 3;  // failures ignored: unix sockets have no TCP options
  setsockopt(conn->fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof(idle));
  setsockopt(conn->fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof(interval));
  // A nonzero return leaves no thread behind: if the reader can't be made, the writer is already
  // running and has to be woken and joined.
  int err = pthread_create(&conn->writer, nullptr, connection_write_task, conn);
  if (err != 0) return err;
  err = pthread_create(&conn->reader, nullptr, connection_read_task, conn);
  if (err != 0) {
    WakeConnection(conn);
    pthread_join(conn->writer, nullptr);
  }
  return err;
}

// Needs a connection whose start succeeded, as it joins both threads, and a caller that is neither
// of them. The block ends the first names before the joins; both threads make a ds::Names of their
// own on the way out.
void stop_connection(ds_connection_s* conn) {
  {
    ds::Names names(conn);
    DS_LOGI("connection closing... fd[%d] dev[%s] cli[%s]", conn->fd, names.dev, names.client);
  }
  WakeConnection(conn);
  pthread_join(conn->writer, nullptr);
  pthread_join(conn->reader, nullptr);
  ds::Names names(conn);
  DS_LOGI("connection closed, fd[%d] dev[%s] cli[%s]", conn->fd, names.dev, names.client);
}

// --- accept thread ---

// Accept failures (descriptors running out, above all) back off instead of
// spinning on a listening socket that stays readable, and log at most one
// line a second.
struct AcceptBackoff {
  // 100, 200, 400, 800, then 1000 ms for failures in a row; 0 after a success.
  int delay_ms = 0;
  int64_t resume_ms = 0;
  int suppressed = 0;
  // One interval before zero, so the first failure is logged even with a clock that has just
  // started.
  int64_t last_log_ms = -kAcceptBackoffMaxMs;
};

void AcceptOne(ds_server_s* server, AcceptBackoff* b) {
  int fd = accept4(server->listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
  if (fd < 0) {
    // Saved, because the calls below may change errno before it is logged.
    int err = errno;
    if (err == EINTR || err == EAGAIN || err == EWOULDBLOCK || err == ECONNABORTED) return;
    int64_t now = NowMs();
    b->delay_ms = b->delay_ms == 0 ? kAcceptBackoffMinMs : std::min(2 * b->delay_ms, kAcceptBackoffMaxMs);
    b->resume_ms = now + b->delay_ms;
    if (now - b->last_log_ms >= kAcceptBackoffMaxMs) {
      DS_LOGE("accept error, err(%d:%s)", err, strerror(err));
      if (b->suppressed > 0) DS_LOGE("accept error repeated %d times", b->suppressed);
      b->suppressed = 0;
      b->last_log_ms = now;
    } else {
      ++b->suppressed;
    }
    return;
  }
  b->delay_ms = 0;
  DS_LOGI("connection fd[%d], start session... ", fd);
  ds_connection_s* conn = ds_connection_create();
  if (conn == nullptr) {
    DS_LOGE("memory fail");
    close(fd);
    return;
  }
  conn->init = init_connection;
  conn->deinit = deinit_connection;
  conn->start = start_connection;
  conn->stop = stop_connection;
  conn->read = do_read;
  conn->write = do_write;
  if (ds_connection_start(server, conn, reinterpret_cast<void*>(static_cast<intptr_t>(fd))) != 0) {
    DS_LOGE("connection fd[%d], session start fail", fd);
  }
}

void* server_task(void* arg) {
  auto* server = static_cast<ds_server_s*>(arg);
  int listen_fd = server->listen_fd;
  NameThread("DAServer-", listen_fd);
  DS_LOGI("daserver fd[%d] accepting connections....", listen_fd);
  AcceptBackoff backoff;
  while (ds::Load(server->running)) {
    pollfd fds[2] = {{server->wake_fd, POLLIN | POLLERR, 0}, {listen_fd, POLLIN | POLLERR, 0}};
    int64_t now = NowMs();
    // While backing off, poll gets the wake descriptor alone: the listening socket stays readable
    // with the client still queued and would end the wait at once. A stop still gets through.
    bool backing_off = backoff.resume_ms > now;
    int timeout = backing_off ? static_cast<int>(backoff.resume_ms - now) : kWaitMs;
    int r = poll(fds, backing_off ? 1 : 2, timeout);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) {
      DS_LOGE("daserver fd[%d] poll error, err(%d:%s)", listen_fd, errno, strerror(errno));
      break;
    }
    if (r > 0 && !ds::Load(server->running)) break;
    if (r > 0 && !backing_off && (fds[1].revents & (POLLIN | POLLERR))) AcceptOne(server, &backoff);
    ds_server_cleanup_connections(server, 0);
  }
  ds_server_cleanup_connections(server, 1);
  // Cleared after the cleanup: when a poll error ended the loop, running is still set until here
  // and the start functions refuse a new server meanwhile.
  ds::Store(server->running, 0);
  DS_LOGI("daserver fd[%d] exit", listen_fd);
  return nullptr;
}

int StartServer(ds_server_s* server, int listen_fd) {
  int wake_fd = eventfd(0, EFD_CLOEXEC);
  if (wake_fd < 0) {
    DS_LOGE("eventfd fail, err(%d:%s)", errno, strerror(errno));
    // listen_fd belongs to this function from the call on, so a failure here closes it and the
    // callers just return.
    close(listen_fd);
    return -1;
  }
  server->init = init_server;
  server->deinit = deinit_server;
  server->stop = stop_server;
  // 0 is a valid descriptor, so the fields of a zeroed record have to be -1 for deinit_server to
  // skip them until init_server stores the real ones.
  server->listen_fd = -1;
  server->wake_fd = -1;
  // On a thread failure ds_server_start's deinit closes both descriptors.
  return ds_server_start(server, listen_fd, wake_fd, server_task);
}

}  // namespace

extern "C" {

int socket_server_start_unix(const char* path) {
  if (path == nullptr) return -1;
  // Comes before the unlink, which would take the socket file from under the running server.
  if (ds::Load(g_unix_server.running)) {
    DS_LOGE("unix server already running");
    return -1;
  }
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    DS_LOGE("open socket fail");
    return -1;
  }
  std::string host_path = torvane::MapPath(path);
  sockaddr_un addr = {};
  addr.sun_family = AF_UNIX;
  // A path that does not fit whole is refused: a cut path would unlink and
  // bind another file.
  if (host_path.empty() || host_path.size() >= sizeof(addr.sun_path)) {
    DS_LOGE("bind error, err(%d:%s)", ENAMETOOLONG, strerror(ENAMETOOLONG));
    close(fd);
    return -1;
  }
  memcpy(addr.sun_path, host_path.c_str(), host_path.size());
  // The NUL isn't counted: a path of 4 bytes after the 2-byte family gives 6. A zero byte still
  // follows, as addr is zeroed and the path is shorter than sun_path.
  socklen_t len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + host_path.size());
  // bind fails with EADDRINUSE on a file left by an earlier run.
  unlink(host_path.c_str());
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), len) != 0) {
    DS_LOGE("bind error, err(%d:%s)", errno, strerror(errno));
    close(fd);
    return -1;
  }
  DS_LOGI("socket ready.");
  if (listen(fd, kBacklog) != 0) {
    DS_LOGE("listen error, err(%d:%s)", errno, strerror(errno));
    close(fd);
    return -1;
  }
  return StartServer(&g_unix_server, fd);
}

int socket_server_stop_unix(void) {
  DS_LOGI("unix server closing...");
  ds_server_stop(&g_unix_server);
  DS_LOGI("unix server closed.");
  return 0;
}

void socket_server_set_ip_address(uint32_t address_in_network_order) {
  g_ip_address = address_in_network_order;
  g_ip_address_set = true;
}

int socket_server_start_ip(int32_t port) {
  if (ds::Load(g_ip_server.running)) {
    DS_LOGE("ip server already running");
    return -1;
  }
  // Must follow the running test: emptying the list of a live server would lose its connections.
  ds_list_init(&g_ip_server.conns);
  ds::Store(g_ip_server.running, 0);
  g_ip_server.listen_fd = -1;
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    DS_LOGE("open socket fail");
    return -1;
  }
  int one = 1;
  if (setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &one, sizeof(one)) != 0) {
    DS_LOGE("setsockopt fail");
    close(fd);
    return -1;
  }
  sockaddr_in addr = {};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = g_ip_address_set ? g_ip_address : htonl(INADDR_LOOPBACK);
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
    DS_LOGE("bind fail");
    close(fd);
    return -1;
  }
  DS_LOGI("socket ready.");
  if (listen(fd, kBacklog) != 0) {
    DS_LOGE("listen fail");
    close(fd);
    return -1;
  }
  sockaddr_in bound = {};
  socklen_t bound_len = sizeof(bound);
  getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &bound_len);
  char text[INET_ADDRSTRLEN] = "?";
  inet_ntop(AF_INET, &bound.sin_addr, text, sizeof(text));
  DS_LOGI("ip server bound to %s:%d", text, ntohs(bound.sin_port));
  return StartServer(&g_ip_server, fd);
}

int socket_server_stop_ip(void) {
  DS_LOGI("ip server closing...");
  ds_server_stop(&g_ip_server);
  DS_LOGI("ip server closed.");
  return 0;
}

}  // extern "C"
