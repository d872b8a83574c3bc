// The transport-independent connection core: message intake and output,
// connection life, servers and the reaping of ended connections.

#include <cstdlib>
#include <cstring>

#include "ds_internal.h"

namespace {

constexpr int kMaxDiscardLen = 65536;  // longer (or negative) lengths end the connection

void FreeRecord(ds_connection_s* conn) {
  pthread_mutex_lock(&conn->buf_lock);
  free(conn->out_buf);
  conn->out_buf = nullptr;
  ds_rb_deinit(&conn->rb);
  pthread_mutex_unlock(&conn->buf_lock);
  free(conn->dbg_buf);
  pthread_mutex_destroy(&conn->buf_lock);
  pthread_mutex_destroy(&conn->text_lock);
  pthread_mutex_destroy(&conn->send_lock);
  pthread_mutex_destroy(&conn->rb.lock);
  pthread_mutex_destroy(&conn->rb.block_lock);
  pthread_cond_destroy(&conn->rb.cond);
  free(conn);
}

// Unlinked connections: stop (joins the threads), clean-up hook, transport
// release, free.
void Dispose(ds_connection_s* conn) {
  if (conn->stop != nullptr) conn->stop(conn);
  if (conn->cleanup_hook != nullptr) conn->cleanup_hook(conn);
  if (conn->deinit != nullptr) conn->deinit(conn);
  FreeRecord(conn);
}

// Reads exactly want bytes, continuing short reads while the connection is
// active. DS_ERR_SOFT when nothing came at all (and idle_ok), DS_ERR_CLOSED
// when the connection ended first; *got tells how much had arrived.
int ReadExact(ds_connection_s* conn, uint8_t* buf, int want, bool idle_ok, int* got) {
  *got = 0;
  while (*got < want) {
    int n = conn->read != nullptr ? conn->read(conn, buf + *got, want - *got) : -1;
    if (n < 0) return DS_ERR_CLOSED;
    if (n == 0) {
      if (*got == 0 && idle_ok) return DS_ERR_SOFT;
      if (!ds::Load(conn->active)) return DS_ERR_CLOSED;
      continue;
    }
    *got += n > want - *got ? want - *got : n;
  }
  return 0;
}

int WriteAll(ds_connection_s* conn, const void* data, int count) {
  const uint8_t* p = static_cast<const uint8_t*>(data);
  int sent = 0;
  while (sent < count) {
    int n = conn->write != nullptr ? conn->write(conn, p + sent, count - sent) : 0;
    if (n < 0) return DS_ERR_CLOSED;
    if (n == 0) return 0;  // the transport dropped it; the connection goes on
    sent += n;
  }
  return 0;
}

}  // namespace

namespace ds {

Names::Names(ds_connection_s* conn) {
  pthread_mutex_lock(&conn->text_lock);
  memcpy(dev, conn->dev, sizeof(dev));
  memcpy(client, conn->client, sizeof(client));
  pthread_mutex_unlock(&conn->text_lock);
}

int SendMessage(ds_connection_s* conn, int32_t type, const void* payload, int32_t len) {
  ds_msg_header_s h = {DS_MSG_MAGIC, type, len};
  // Answers leave from the reader thread, data and events from the writer:
  // a message goes out whole, never interleaved with another.
  pthread_mutex_lock(&conn->send_lock);
  int r;
  if (len > 0 && len <= DS_CONN_BLOCK_MAX_SIZE) {
    // Header and payload in one write: one system call per message.
    uint8_t whole[DS_MSG_MAX_SIZE];
    memcpy(whole, &h, sizeof(h));
    memcpy(whole + sizeof(h), payload, len);
    r = WriteAll(conn, whole, static_cast<int>(sizeof(h)) + len);
  } else {
    r = WriteAll(conn, &h, sizeof(h));
    if (r == 0 && len > 0) r = WriteAll(conn, payload, len);
  }
  pthread_mutex_unlock(&conn->send_lock);
  return r < 0 ? DS_ERR_CLOSED : 0;
}

}  // namespace ds

extern "C" {

ds_connection_s* ds_connection_create(void) {
  auto* conn = static_cast<ds_connection_s*>(calloc(1, sizeof(ds_connection_s)));
  if (conn == nullptr) return nullptr;
  ds_list_init(&conn->plugin_cmds);
  pthread_mutex_init(&conn->buf_lock, nullptr);
  pthread_mutex_init(&conn->text_lock, nullptr);
  pthread_mutex_init(&conn->send_lock, nullptr);
  _ds_rb_init(&conn->rb);
  return conn;
}

int ds_connection_start(ds_server_s* server, ds_connection_s* conn, void* arg) {
  conn->server = server;
  if (conn->init != nullptr && conn->init(conn, arg) != 0) return -1;
  if (conn->start != nullptr) {
    ds::Store(conn->active, 1);
    int err = conn->start(conn);
    if (err != 0) {
      ds::Store(conn->active, 0);
      int fd = conn->fd;
      if (conn->deinit != nullptr) conn->deinit(conn);
      FreeRecord(conn);
      DS_LOGE("connection fd[%d], failed to start session due to thread failure, err(%d)", fd, err);
      return err;
    }
  }
  if (server != nullptr) {
    pthread_mutex_lock(&server->conns_lock);
    if (server->conns.next == nullptr) ds_list_init(&server->conns);
    ds_list_add_tail(&server->conns, &conn->link);
    pthread_mutex_unlock(&server->conns_lock);
  }
  return 0;
}

int ds_connection_stop(ds_connection_s* conn) {
  if (conn == nullptr) return 0;
  if (ds_server_s* server = conn->server) {
    pthread_mutex_lock(&server->conns_lock);
    ds::ListUnlink(&conn->link);
    pthread_mutex_unlock(&server->conns_lock);
  }
  Dispose(conn);
  return 0;
}

int ds_connection_cleanup(ds_connection_s* conn) {
  DS_LOGI("connection [%p] cleanup", conn);
  ds::Store(conn->active, 0);
  char dev[DS_TEXT_SIZE];
  pthread_mutex_lock(&conn->text_lock);
  memcpy(dev, conn->dev, sizeof(dev));
  pthread_mutex_unlock(&conn->text_lock);
  // buf_lock also orders this detach against a "src_set" of the other thread.
  pthread_mutex_lock(&conn->buf_lock);
  ds_reader_stop(dev, &ds_data_fn, conn);
  free(conn->out_buf);
  conn->out_buf = nullptr;
  ds_rb_deinit(&conn->rb);
  pthread_mutex_unlock(&conn->buf_lock);
  return 0;
}

int ds_connection_manage_data_in(ds_connection_s* conn) {
  uint8_t msg[DS_MSG_BUF_SIZE] = {};
  char answer[DS_MSG_BUF_SIZE] = {};
  int got = 0;
  int r = ReadExact(conn, msg, DS_MSG_HEADER_SIZE, true, &got);
  if (r == DS_ERR_SOFT) return DS_ERR_SOFT;
  if (r < 0) {
    if (got > 0) DS_LOGE("invalid msg, ignore. n[%d]", got);
    return DS_ERR_CLOSED;
  }
  ds_msg_header_s h;
  memcpy(&h, msg, sizeof(h));
  char magic[32];
  d2s(magic, sizeof(magic), msg, 4);
  DS_LOGI("sess[%p] fd[%d]: recv(%d) msg[m:%s t:%d, l:%d]", conn, conn->fd, DS_MSG_HEADER_SIZE, magic, h.type,
          h.len);

  if (h.len < 0 || h.len > kMaxDiscardLen) {
    DS_LOGE("invalid msg length[%d], connection ends", h.len);
    return DS_ERR_CLOSED;
  }
  uint8_t* payload = msg + DS_MSG_HEADER_SIZE;
  bool too_long = h.len > DS_MSG_MAX_RECV_PAYLOAD;
  if (too_long) {
    // Read and dropped in pieces that fit the receive buffer, keeping the
    // stream in step.
    for (int left = h.len; left > 0;) {
      int piece = left < DS_MSG_MAX_RECV_PAYLOAD ? left : DS_MSG_MAX_RECV_PAYLOAD;
      if (ReadExact(conn, payload, piece, false, &got) < 0) {
        DS_LOGE("invalid msg, ignore");
        return DS_ERR_CLOSED;
      }
      left -= piece;
    }
    DS_LOGE("msg too long[%d], max[%d], dropped", h.len, DS_MSG_MAX_RECV_PAYLOAD);
    memset(payload, 0, DS_MSG_MAX_RECV_PAYLOAD + 1);
  } else if (h.len > 0 && ReadExact(conn, payload, h.len, false, &got) < 0) {
    DS_LOGE("invalid msg, ignore");
    return DS_ERR_CLOSED;
  }

  switch (h.type) {
    case DS_MSG_DATA:
      if (!too_long) process_data_msg(conn, payload, h.len);
      return 0;
    case DS_MSG_CONTROL:
      break;
    case DS_MSG_RESPONSE:
      process_response_msg(conn, payload);
      return 0;
    case DS_MSG_EVENT:
      process_event_msg(conn, payload);
      return 0;
    default:
      DS_LOGE("unknown msg type[%d]", h.type);
      return 0;
  }

  int len = too_long
                ? 0
                : process_control_msg(conn, reinterpret_cast<char*>(payload), h.len, answer, sizeof(answer));
  if (len > static_cast<int>(sizeof(answer))) len = sizeof(answer);
  if (len <= 0) {
    DS_LOGE("failed to process control msg");
    return ds::SendMessage(conn, DS_MSG_RESPONSE, "ko", 3);
  }
  return ds::SendMessage(conn, DS_MSG_RESPONSE, answer, len);
}

int ds_connection_manage_data_out(ds_connection_s* conn) {
  // The pass waits up to 10 ms for news, but not while data is already
  // stored: a backlog drains at the transport's pace, not 5248 bytes per wait.
  uint32_t flags = ds_rb_get_flag_timeout(&conn->rb, 0);
  if ((flags & DS_RB_FLAG_OVERFLOW) || ds_rb_avail(&conn->rb) == 0)
    flags = ds_rb_get_flag_timeout(&conn->rb, 10);
  if (flags & DS_RB_FLAG_STOP) return 0;
  // Overflow first: a first unit that does not fit never sets DATA.
  if (flags & DS_RB_FLAG_OVERFLOW) return ds::SendMessage(conn, DS_MSG_EVENT, DS_EVENT_OVERFLOW, 12);
  if (!(flags & DS_RB_FLAG_DATA)) return DS_ERR_SOFT;

  // The whole pass holds buf_lock, so "rb_en" or the clean-up cannot replace
  // the storage between taking a block's size and reading its bytes.
  pthread_mutex_lock(&conn->buf_lock);
  int32_t size = 0;
  if (flags & DS_RB_FLAG_BLOCK) {
    ds_rb_dequeue_block(&conn->rb, &size);
    if (size > DS_CONN_BLOCK_MAX_SIZE) {
      pthread_mutex_unlock(&conn->buf_lock);
      DS_LOGE("DS_CONN_BUF_MAX_SIZE(%d) is not suitable for block mode, meet(%zd)", DS_CONN_BLOCK_MAX_SIZE,
              static_cast<ssize_t>(size));
      return DS_ERR_CLOSED;
    }
  } else {
    size = ds_rb_avail(&conn->rb);
    if (size > DS_CONN_BUF_MAX_SIZE) size = DS_CONN_BUF_MAX_SIZE;
  }
  if (size <= 0) {
    pthread_mutex_unlock(&conn->buf_lock);
    return 0;
  }
  if (conn->out_buf == nullptr) {
    conn->out_buf = static_cast<uint8_t*>(malloc(DS_CONN_BLOCK_MAX_SIZE));
    if (conn->out_buf == nullptr) {
      pthread_mutex_unlock(&conn->buf_lock);
      DS_LOGE("memory fail");
      return DS_ERR_CLOSED;
    }
  }
  int n = ds_rb_read(&conn->rb, conn->out_buf, size);
  int r = n > 0 ? ds::SendMessage(conn, DS_MSG_DATA, conn->out_buf, n) : 0;
  pthread_mutex_unlock(&conn->buf_lock);
  if (r < 0) return DS_ERR_CLOSED;
  ds::Add(conn->bytes_out, n);
  return 0;
}

int ds_server_start(ds_server_s* server, int listen_fd, int wake_fd, ds_server_thread_fn fn) {
  pthread_mutex_init(&server->conns_lock, nullptr);
  ds_list_init(&server->conns);
  if (server->init != nullptr && server->init(server, listen_fd, wake_fd) != 0) return -1;
  ds::Store(server->running, 1);
  int err = pthread_create(&server->thread, nullptr, fn, server);
  if (err != 0) {
    ds::Store(server->running, 0);
    server->thread = 0;
    DS_LOGE("failed to start server due to thread failure. err(%d)", err);
    if (server->deinit != nullptr) server->deinit(server);
    return err;
  }
  return 0;
}

int ds_server_stop(ds_server_s* server) {
  ds::Store(server->running, 0);
  if (server->stop != nullptr) server->stop(server);
  DS_LOGI("server stopping...");
  if (server->thread != 0) {
    pthread_join(server->thread, nullptr);
    server->thread = 0;
  }
  if (server->deinit != nullptr) server->deinit(server);
  DS_LOGI("server stopped.");
  return 0;
}

int ds_server_cleanup_connections(ds_server_s* server, int32_t all) {
  ds_list_head victims;
  ds_list_init(&victims);
  // Unlinked under the list lock, stopped outside it: a stop joins threads
  // that may be waiting for this lock ("stat").
  pthread_mutex_lock(&server->conns_lock);
  if (server->conns.next != nullptr) {
    for (ds_list_head* n = server->conns.next; n != &server->conns;) {
      ds_list_head* next = n->next;
      auto* conn = reinterpret_cast<ds_connection_s*>(n);
      if (all != 0 || ds::Load(conn->active) == 0) {
        ds_list_del(n);
        ds_list_add_tail(&victims, n);
      }
      n = next;
    }
  }
  pthread_mutex_unlock(&server->conns_lock);
  while (!ds::ListEmpty(&victims)) {
    ds_list_head* n = victims.next;
    ds_list_del(n);
    Dispose(reinterpret_cast<ds_connection_s*>(n));
  }
  return 0;
}

}  // extern "C"
