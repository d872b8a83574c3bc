// The reader registry: one reader per open device, the attach and detach of
// connections, delivery and the connections' data callbacks.

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "ds_internal.h"
#include "ds_reader_internal.h"
#include "torvane/chardev.h"

extern "C" {
// Bounds of the link-time type table; each module sees its own.
extern const ds_reader_check_fn __start_ds_readers[] __attribute__((visibility("hidden")));
// The linker supplies these two bounds for a section whose name is a valid C identifier, so the
// section must keep such a name.
extern const ds_reader_check_fn __stop_ds_readers[] __attribute__((visibility("hidden")));
}

namespace {

// One attachment to a reader. The link must stay the first member, since the list walks cast a
// node pointer straight to callback_entry. An entry is on one of the reader's two lists at a time,
// waiting_cbs or active_cbs.
struct callback_entry {
  ds_list_head link;
  ds_data_fn_s fn;
  void* context;
};

// Guards g_readers and the whole start and stop of a reader. Where both locks are needed, this one
// is taken before a reader's cb_lock. Deliver takes cb_lock alone, so a reader thread can be
// joined while this lock is held.
pthread_mutex_t inst_list_lock = PTHREAD_MUTEX_INITIALIZER;
ds_list_head g_readers = {&g_readers, &g_readers};

// The caller holds inst_list_lock, and must keep it while using the result, because ds_reader_stop
// may free the reader once the lock is released.
ds_reader_s* FindReader(const char* path) {
  for (ds_list_head* n = g_readers.next; n != &g_readers; n = n->next) {
    auto* r = reinterpret_cast<ds_reader_s*>(n);
    if (strcmp(r->path, path) == 0) return r;
  }
  return nullptr;
}

// Asks the check functions in table order; the first one that accepts the path decides the type,
// and null means none did.
const ds_reader_ops_s* FindType(const char* path) {
  for (const ds_reader_check_fn* check = __start_ds_readers; check < __stop_ds_readers; ++check) {
    if (const ds_reader_ops_s* ops = (*check)(path)) return ops;
  }
  return nullptr;
}

// An attachment is identified by its data function and context. The ready function is not
// compared, so two attachments that differ only there count as the same. The caller holds cb_lock.
callback_entry* FindEntry(ds_list_head* list, const ds_data_fn_s* fn, void* context) {
  for (ds_list_head* n = list->next; n != list; n = n->next) {
    auto* e = reinterpret_cast<callback_entry*>(n);
    if (e->fn.data == fn->data && e->context == context) return e;
  }
  return nullptr;
}

// The reader's thread: named after its device ("DAReader-vbi"), since a
// new thread would otherwise carry the name of the connection thread that
// attached first; then the type's read task.
void* ReaderMain(void* arg) {
  auto* r = static_cast<ds_reader_s*>(arg);
  const char* base = strrchr(r->path, '/');
  char name[16];  // the platform's 15 characters and the NUL
  snprintf(name, sizeof(name), "DAReader-%.6s", base != nullptr ? base + 1 : r->path);
  pthread_setname_np(pthread_self(), name);
  return r->read_task(r);
}

// Needs a reader whose thread was joined or never created, because the thread uses the descriptors
// and the lock. Callback entries are not freed here.
void ReleaseReader(ds_reader_s* r) {
  if (r->dev_fd >= 0) torvane::chardev::Close(r->dev_fd);
  if (r->stop_fd >= 0) close(r->stop_fd);
  pthread_mutex_destroy(&r->cb_lock);
  free(r);
}

// The connection's ring needs storage before data lands: the default size
// unless "rb_en" set one. False when there is still none.
bool EnsureRing(ds_connection_s* conn, const char* fn_name) {
  int r = ds::RingSetupIfEmpty(&conn->rb, DS_RB_DEFAULT_SIZE);
  if (r == 1) {
    ds::Names names(conn);
    __android_log_print(ANDROID_LOG_INFO, DS_LOG_TAG,
                        "%s:%d no explicit setting for ringbuffer, use default size[%d], dev[%s], cli[%s]",
                        fn_name, __LINE__, DS_RB_DEFAULT_SIZE, names.dev, names.client);
  }
  return r >= 0;
}

}  // namespace

namespace ds {

// Polling the stop descriptor as well lets ds_reader_stop cut a wait short. Timeout, poll error
// and stop all return 0, and the read loops then come back to their Running check.
int WaitDevice(ds_reader_s* r, int timeout_ms) {
  pollfd fds[2] = {{r->dev_fd, POLLIN | POLLERR, 0}, {r->stop_fd, POLLIN, 0}};
  int n = poll(fds, 2, timeout_ms);
  if (n <= 0) return 0;
  if (fds[1].revents != 0) return 0;
  return (fds[0].revents & (POLLIN | POLLERR | POLLHUP)) != 0 ? 1 : 0;
}

bool Running(const ds_reader_s* r) { return Load(r->running) != 0; }

// The lock is held across the callbacks, so a callback must not start or stop its own reader. For
// pieces of 72 and 100 bytes, each entry gets two data calls and then ready with 172.
void Deliver(ds_reader_s* r, const Piece* pieces, int count, bool block, const char* log_fn) {
  size_t total = 0;
  for (int i = 0; i < count; ++i) total += pieces[i].size;
  pthread_mutex_lock(&r->cb_lock);
  // Entries join only between units, so a new connection never begins in the middle of one.
  while (!ListEmpty(&r->waiting_cbs)) {
    ds_list_head* n = r->waiting_cbs.next;
    ds_list_del(n);
    ds_list_add_tail(&r->active_cbs, n);
  }
  for (ds_list_head* n = r->active_cbs.next; n != &r->active_cbs; n = n->next) {
    auto* e = reinterpret_cast<callback_entry*>(n);
    for (int i = 0; i < count; ++i) e->fn.data(pieces[i].bytes, pieces[i].size, e->context);
    if (e->fn.ready != nullptr) e->fn.ready(block ? 1 : 0, total, e->context);
    if (log_fn != nullptr) {
      __android_log_print(ANDROID_LOG_INFO, DS_LOG_TAG, "%s:%d userdata: %zd+%d", log_fn, __LINE__,
                          static_cast<ssize_t>(pieces[0].size), static_cast<int>(total - pieces[0].size));
    }
  }
  pthread_mutex_unlock(&r->cb_lock);
}

void* MapBelow4G(size_t size) {
  void* p = MAP_FAILED;
#if defined(MAP_32BIT) && UINTPTR_MAX > 0xffffffffu
  // The drivers take 32-bit buffer addresses.
  p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_32BIT, -1, 0);
#else
  p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
#endif
  // mmap reports failure as MAP_FAILED, which is not null.
  return p == MAP_FAILED ? nullptr : p;
}

uint32_t Address32(const void* p) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p)); }

}  // namespace ds

extern "C" {

const ds_data_fn_s ds_data_fn = {ds_data_callback, ds_data_ready};

// If a reader already runs for the path, it only gains a waiting entry and params are ignored.
// Otherwise the type's set function gets params and a thread is started. Holding inst_list_lock
// throughout keeps two callers from opening one device twice.
int ds_reader_start(const char* path, const char* params, const ds_data_fn_s* fn, void* context) {
  DS_LOGI("dev[%s], cb[%p:%p]", path != nullptr ? path : "null", fn, context);
  if (path == nullptr || fn == nullptr || fn->data == nullptr) {
    DS_LOGE("incorrect parameter");
    return -1;
  }
  auto* entry = static_cast<callback_entry*>(calloc(1, sizeof(callback_entry)));
  if (entry == nullptr) {
    DS_LOGE("no memory");
    return -1;
  }
  entry->fn = *fn;
  entry->context = context;

  pthread_mutex_lock(&inst_list_lock);
  if (ds_reader_s* r = FindReader(path)) {
    pthread_mutex_lock(&r->cb_lock);
    bool found = FindEntry(&r->active_cbs, fn, context) != nullptr || FindEntry(&r->waiting_cbs, fn, context);
    if (found) {
      free(entry);
    } else {
      ds_list_add_tail(&r->waiting_cbs, &entry->link);
    }
    pthread_mutex_unlock(&r->cb_lock);
    DS_LOGI("reader[%s] found, data callback (%s)", path, found ? "found" : "added");
    pthread_mutex_unlock(&inst_list_lock);
    return 0;
  }

  // The type decides before anything is opened: client text never opens a
  // path that is not one of the known devices.
  const ds_reader_ops_s* ops = FindType(path);
  if (ops == nullptr) {
    DS_LOGE("device[%s] is not supported yet", path);
    pthread_mutex_unlock(&inst_list_lock);
    free(entry);
    return -1;
  }
  auto* r = static_cast<ds_reader_s*>(calloc(1, sizeof(ds_reader_s)));
  if (r == nullptr) {
    DS_LOGE("no memory");
    pthread_mutex_unlock(&inst_list_lock);
    free(entry);
    return -1;
  }
  r->stop_fd = -1;
  r->dev_fd = torvane::chardev::Open(path, O_RDWR | O_NONBLOCK);
  if (r->dev_fd < 0) {
    int err = errno;
    DS_LOGE("can not open device[%s], err(%d:%s)", path, err, strerror(err));
    pthread_mutex_unlock(&inst_list_lock);
    free(r);
    free(entry);
    return -1;
  }
  // The record came zeroed from calloc and its last path byte is never written, so the copy stays
  // terminated.
  strncpy(r->path, path, sizeof(r->path) - 1);
  ds_list_init(&r->active_cbs);
  ds_list_init(&r->waiting_cbs);
  pthread_mutex_init(&r->cb_lock, nullptr);
  // Runs before the thread exists, so the read task finds its settings already in place.
  if (ops->set != nullptr) ops->set(r, params != nullptr ? params : "");
  r->read_task = ops->read_task;
  ds_list_add_tail(&r->waiting_cbs, &entry->link);
  // Set before the thread is created; otherwise the read task could see 0 and leave its loop at
  // once.
  ds::Store(r->running, 1);
  r->stop_fd = eventfd(0, EFD_CLOEXEC);
  // pthread_create returns its error code instead of setting errno, so both failures are brought
  // together in err.
  int err = r->stop_fd < 0 ? errno : pthread_create(&r->thread, nullptr, ReaderMain, r);
  if (err != 0) {
    DS_LOGE("reader[%s] thread start failed, err(%d)", path, err);
    ReleaseReader(r);
    pthread_mutex_unlock(&inst_list_lock);
    free(entry);
    return -1;
  }
  ds_list_add_tail(&g_readers, &r->link);
  DS_LOGI("reader[%s] not found, new started", path);
  pthread_mutex_unlock(&inst_list_lock);
  return 0;
}

// Returns 0 even when nothing was attached. After it returns, the removed entry gets no more
// calls, since removal needs the cb_lock that Deliver holds while calling.
int ds_reader_stop(const char* path, const ds_data_fn_s* fn, void* context) {
  DS_LOGI("dev[%s], cb[%p:%p]", path != nullptr ? path : "null", fn, context);
  if (path == nullptr || fn == nullptr) return 0;
  pthread_mutex_lock(&inst_list_lock);
  ds_reader_s* r = FindReader(path);
  if (r == nullptr) {
    pthread_mutex_unlock(&inst_list_lock);
    return 0;
  }
  pthread_mutex_lock(&r->cb_lock);
  if (callback_entry* e = FindEntry(&r->active_cbs, fn, context)) {
    ds_list_del(&e->link);
    free(e);
    DS_LOGI("reader[%s] found, data callback removed", path);
  }
  // The entry is still here if no unit was delivered since it was attached.
  if (callback_entry* e = FindEntry(&r->waiting_cbs, fn, context)) {
    ds_list_del(&e->link);
    free(e);
    DS_LOGI("reader[%s] found, data callback(waiting) removed", path);
  }
  bool idle = ds::ListEmpty(&r->active_cbs) && ds::ListEmpty(&r->waiting_cbs);
  // Must be released before the join below: the reader thread may be waiting for it in Deliver and
  // could then never finish.
  pthread_mutex_unlock(&r->cb_lock);
  if (idle) {
    ds_list_del(&r->link);
    // Cleared before the wake-up, so the woken thread sees 0. Nothing reads the eventfd, so it
    // stays readable and later waits end at once too.
    ds::Store(r->running, 0);
    uint64_t one = 1;
    if (write(r->stop_fd, &one, sizeof(one)) != sizeof(one)) DS_LOGE("reader[%s] wake failed", path);
    // With inst_list_lock still held, a start for the same path waits until this device is closed.
    pthread_join(r->thread, nullptr);
    // The read task has ended by now, but the device is still open for the type's last requests.
    if (const ds_reader_ops_s* ops = FindType(path); ops != nullptr && ops->close != nullptr) ops->close(r);
    ReleaseReader(r);
    DS_LOGI("reader[%s] stopped, due to no callback", path);
  }
  pthread_mutex_unlock(&inst_list_lock);
  return 0;
}

// Runs on the reader's thread. A piece is stored whole or dropped whole, never cut to fit.
void ds_data_callback(const void* bytes, size_t count, void* context) {
  auto* conn = static_cast<ds_connection_s*>(context);
  if (!EnsureRing(conn, __func__)) {
    ds::Names names(conn);
    DS_LOGE("data lost[%zd], ringbuffer not ready for connection dev[%s] cli[%s]",
            static_cast<ssize_t>(count), names.dev, names.client);
    return;
  }
  // Free space is checked and the bytes written under one lock hold each,
  // but only this thread writes, so the space cannot shrink in between.
  size_t free_bytes = static_cast<size_t>(ds_rb_free(&conn->rb));
  if (free_bytes < count) {
    ds_rb_set_flag(&conn->rb, DS_RB_FLAG_OVERFLOW);
    ds::Names names(conn);
    DS_LOGE("data lost, ringbuffer overflow, free[%zd] data[%zd], dev[%s] cli[%s]",
            static_cast<ssize_t>(free_bytes), static_cast<ssize_t>(count), names.dev, names.client);
    return;
  }
  int n = ds_rb_write(&conn->rb, bytes, static_cast<int32_t>(count));
  ds::Add(conn->bytes_in, static_cast<uint64_t>(n));
}

void ds_data_ready(int block, size_t count, void* context) {
  auto* conn = static_cast<ds_connection_s*>(context);
  if (!EnsureRing(conn, __func__)) {
    ds::Names names(conn);
    DS_LOGE("block lost[%zd], ringbuffer not ready for connection dev[%s] cli[%s]",
            static_cast<ssize_t>(count), names.dev, names.client);
    return;
  }
  // A dropped piece leaves the ring without the full unit, so no block length is queued that its
  // bytes would not match.
  if (ds_rb_get_flag_timeout(&conn->rb, 0) & DS_RB_FLAG_OVERFLOW) return;
  if (block == 0) {
    ds_rb_set_flag(&conn->rb, DS_RB_FLAG_DATA);
    return;
  }
  // Queued before the flags are raised, so a thread woken by DS_RB_FLAG_BLOCK finds the length in
  // the list.
  ds_rb_queue_block(&conn->rb, static_cast<int32_t>(count));
  ds_rb_set_flag(&conn->rb, DS_RB_FLAG_DATA | DS_RB_FLAG_BLOCK);
}

}  // extern "C"
