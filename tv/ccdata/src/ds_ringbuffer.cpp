// The byte ring buffer of a connection.

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "ds_internal.h"

namespace {

// The length of one unit whose bytes are in the ring. The ring itself stores no boundaries, so
// this list carries them in arrival order. The link must stay first for the cast in
// ds_rb_dequeue_block.
struct block_node {
  ds_list_head link;
  int32_t size;
};

// Callers hold rb->lock, so the order is lock, then block_lock. Queueing and dequeueing take
// block_lock alone. A list head that is still null is initialised instead of walked.
void FreeBlocks(ds_rb_s* rb) {
  pthread_mutex_lock(&rb->block_lock);
  if (rb->blocks.next != nullptr) {
    while (rb->blocks.next != &rb->blocks) {
      ds_list_head* n = rb->blocks.next;
      ds_list_del(n);
      free(n);
    }
  } else {
    ds_list_init(&rb->blocks);
  }
  pthread_mutex_unlock(&rb->block_lock);
}

// Copies n bytes between the ring at *pos and flat, wrapping once at size.
void WrapCopy(ds_rb_s* rb, int32_t* pos, uint8_t* flat, int32_t n, bool to_ring) {
  int32_t p = *pos;
  int32_t first = n;
  // With size 10, position 7 and 5 bytes, 3 go up to the end and 2 to the start, and the position
  // becomes 2. The callers make sure that storage exists and that n does not exceed the size.
  if (p + n > rb->size) first = rb->size - p;
  if (to_ring) {
    memcpy(rb->buf + p, flat, first);
    memcpy(rb->buf, flat + first, n - first);
  } else {
    memcpy(flat, rb->buf + p, first);
    memcpy(flat + first, rb->buf, n - first);
  }
  *pos = (p + n) % rb->size;
}

int32_t Avail(const ds_rb_s* rb) {
  int32_t n = rb->wr - rb->rd;
  return n < 0 ? n + rb->size : n;
}

// One byte always stays unused, so that equal positions can only mean empty. With size 8, rd 2 and
// wr 5, 3 bytes are available and 4 are free, 7 together.
int32_t Free(const ds_rb_s* rb) {
  int32_t n = rb->rd - rb->wr;
  if (n <= 0) n += rb->size;
  return n - 1;
}

}  // namespace

extern "C" {

void _ds_rb_init(ds_rb_s* rb) {
  if (ds::Load(rb->inited)) return;
  // Called before the record is shared (ds_connection_create); the check
  // above only spares repeated set-ups.
  pthread_condattr_t attr;
  pthread_condattr_init(&attr);
  // The deadlines from ds_get_timespec_timeout use the same clock; with the default realtime clock
  // the timed wait would compare unrelated times.
  pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
  pthread_cond_init(&rb->cond, &attr);
  pthread_condattr_destroy(&attr);
  pthread_mutex_init(&rb->lock, nullptr);
  pthread_mutex_init(&rb->block_lock, nullptr);
  pthread_mutex_lock(&rb->lock);
  ds_list_init(&rb->blocks);
  rb->flags = 0;
  ds::Store(rb->inited, 1);
  pthread_mutex_unlock(&rb->lock);
}

int ds_rb_init(ds_rb_s* rb, int32_t size) {
  _ds_rb_init(rb);
  uint8_t* buf = size > 0 ? static_cast<uint8_t*>(malloc(size)) : nullptr;
  pthread_mutex_lock(&rb->lock);
  uint8_t* old = rb->buf;
  rb->rd = rb->wr = 0;
  rb->buf = buf;
  if (buf != nullptr) {
    rb->size = size;
    // The queued lengths describe bytes of the previous storage, so they go with it.
    FreeBlocks(rb);
  }
  pthread_mutex_unlock(&rb->lock);
  free(old);  // a caller that skipped ds_rb_deinit loses no memory
  return buf == nullptr ? -1 : 0;
}

// Only the storage goes; the locks and the condition stay usable, so the ring can be set up again.
int ds_rb_deinit(ds_rb_s* rb) {
  _ds_rb_init(rb);
  pthread_mutex_lock(&rb->lock);
  if (rb->buf != nullptr) {
    free(rb->buf);
    rb->buf = nullptr;
    rb->size = rb->rd = rb->wr = 0;
    rb->flags = 0;
    FreeBlocks(rb);
  }
  pthread_mutex_unlock(&rb->lock);
  return 0;
}

int ds_rb_empty(ds_rb_s* rb) {
  pthread_mutex_lock(&rb->lock);
  int e = rb->rd == rb->wr;
  pthread_mutex_unlock(&rb->lock);
  return e;
}

int ds_rb_free(ds_rb_s* rb) {
  pthread_mutex_lock(&rb->lock);
  int n = rb->buf == nullptr ? 0 : Free(rb);
  pthread_mutex_unlock(&rb->lock);
  return n;
}

int ds_rb_avail(ds_rb_s* rb) {
  pthread_mutex_lock(&rb->lock);
  int n = rb->buf == nullptr ? 0 : Avail(rb);
  pthread_mutex_unlock(&rb->lock);
  return n;
}

// Does not wait: it returns what is there, up to count, and 0 when the ring is empty or has no
// storage.
int ds_rb_read(ds_rb_s* rb, void* dst, int32_t count) {
  if (count <= 0 || dst == nullptr) return 0;
  pthread_mutex_lock(&rb->lock);
  int32_t n = 0;
  if (rb->buf != nullptr) {
    n = count < Avail(rb) ? count : Avail(rb);
    WrapCopy(rb, &rb->rd, static_cast<uint8_t*>(dst), n, false);
  }
  pthread_mutex_unlock(&rb->lock);
  return n;
}

// Writes only as much as fits and returns that count, so a caller that needs all or nothing checks
// ds_rb_free first, as ds_data_callback does.
int ds_rb_write(ds_rb_s* rb, const void* src, int32_t count) {
  if (count <= 0 || src == nullptr) return 0;
  pthread_mutex_lock(&rb->lock);
  int32_t n = 0;
  if (rb->buf != nullptr) {
    n = count < Free(rb) ? count : Free(rb);
    WrapCopy(rb, &rb->wr, const_cast<uint8_t*>(static_cast<const uint8_t*>(src)), n, true);
  }
  pthread_mutex_unlock(&rb->lock);
  return n;
}

int ds_rb_set_flag(ds_rb_s* rb, uint32_t bits) {
  _ds_rb_init(rb);
  pthread_mutex_lock(&rb->lock);
  rb->flags |= bits;
  pthread_cond_signal(&rb->cond);
  pthread_mutex_unlock(&rb->lock);
  return 0;
}

// Any non-zero wait means one wait of at most 10 ms, not a duration. The flags are returned
// without being cleared.
uint32_t ds_rb_get_flag_timeout(ds_rb_s* rb, int32_t wait) {
  _ds_rb_init(rb);
  pthread_mutex_lock(&rb->lock);
  if (wait != 0) {
    // One wait: the caller looks at the flags whatever woke it.
    timespec deadline;
    ds_get_timespec_timeout(10, &deadline);
    pthread_cond_timedwait(&rb->cond, &rb->lock, &deadline);
  }
  uint32_t flags = rb->flags;
  pthread_mutex_unlock(&rb->lock);
  return flags;
}

int ds_rb_queue_block(ds_rb_s* rb, int32_t size) {
  auto* n = static_cast<block_node*>(malloc(sizeof(block_node)));
  if (n == nullptr) return -1;
  n->size = size;
  pthread_mutex_lock(&rb->block_lock);
  ds_list_add_tail(&rb->blocks, &n->link);
  pthread_mutex_unlock(&rb->block_lock);
  return 0;
}

// Gives the oldest length first. With nothing queued, it returns -1 and sets the size to 0.
int ds_rb_dequeue_block(ds_rb_s* rb, int32_t* size) {
  pthread_mutex_lock(&rb->block_lock);
  block_node* n = nullptr;
  if (rb->blocks.next != nullptr && rb->blocks.next != &rb->blocks) {
    n = reinterpret_cast<block_node*>(rb->blocks.next);
    ds_list_del(&n->link);
  }
  pthread_mutex_unlock(&rb->block_lock);
  *size = n == nullptr ? 0 : n->size;
  free(n);
  return n == nullptr ? -1 : 0;
}

int ds_get_timespec_timeout(int32_t ms, timespec* out) {
  clock_gettime(CLOCK_MONOTONIC, out);
  out->tv_sec += ms / 1000;
  out->tv_nsec += static_cast<long>(ms % 1000) * 1000000L;
  // For 1500 ms from 0.7 s, the nanoseconds reach 1.2 billion and one second is carried, giving
  // 2.2 s. A negative ms is handled by the second loop, which borrows a second.
  while (out->tv_nsec >= 1000000000L) {
    out->tv_nsec -= 1000000000L;
    out->tv_sec += 1;
  }
  while (out->tv_nsec < 0) {
    out->tv_nsec += 1000000000L;
    out->tv_sec -= 1;
  }
  return 0;
}

}  // extern "C"

namespace ds {

// Flags and blocks are left as they are, unlike in RingReplace, because there was no storage to
// replace.
int RingSetupIfEmpty(ds_rb_s* rb, int32_t size) {
  _ds_rb_init(rb);
  pthread_mutex_lock(&rb->lock);
  int result = 0;
  if (rb->buf == nullptr) {
    // Allocated under the lock: a concurrent "rb_en" then sees either no
    // storage or this one, and nothing is lost in between.
    rb->buf = static_cast<uint8_t*>(malloc(size));
    rb->rd = rb->wr = 0;
    if (rb->buf != nullptr) rb->size = size;
    result = rb->buf != nullptr ? 1 : -1;
  }
  pthread_mutex_unlock(&rb->lock);
  return result;
}

int RingReplace(ds_rb_s* rb, int32_t size) {
  _ds_rb_init(rb);
  // Allocated before the lock and the old storage freed after it, so readers and writers wait only
  // for the swap.
  uint8_t* buf = static_cast<uint8_t*>(malloc(size));
  pthread_mutex_lock(&rb->lock);
  uint8_t* old = rb->buf;
  rb->buf = buf;
  rb->size = buf != nullptr ? size : 0;
  rb->rd = rb->wr = 0;
  rb->flags = 0;
  FreeBlocks(rb);
  pthread_mutex_unlock(&rb->lock);
  free(old);
  return buf == nullptr ? -1 : 0;
}

bool ListEmpty(const ds_list_head* head) { return head->next == nullptr || head->next == head; }

// Lets a caller unlink without knowing whether the node was ever on a list.
void ListUnlink(ds_list_head* node) {
  if (node->next == nullptr || node->next == node) return;
  ds_list_del(node);
}

}  // namespace ds
