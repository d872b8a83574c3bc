/* The block walk of both frame forms, on several threads.
 *
 * Blocks are independent: each starts at its own header-table entry and
 * writes its own part of the planes. Workers, the calling thread among them,
 * take whole block rows from a shared counter, each with its own workspace,
 * block buffer and scratch. What a walk on the calling thread alone would
 * leave is rebuilt afterwards: each worker marks the parts of its workspace
 * by the last block that wrote them, and the latest writer of each part wins
 * in sblk; lines are buffered per worker with their block numbers and
 * printed in block order. A walk on one thread works in sblk itself. */
#define _GNU_SOURCE
#include <pthread.h>
#include <sched.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "internal.h"

static int g_walk_threads; /* 0: chosen per frame */

void tlqx_set_decode_threads(int n) {
  g_walk_threads = n < 0 ? 0 : n > TLQX_MAX_WALK_THREADS ? TLQX_MAX_WALK_THREADS : n;
}

static int cpu_count(void) {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) return CPU_COUNT(&set);
  long n = sysconf(_SC_NPROCESSORS_ONLN);
  return n > 0 ? (int)n : 1;
}

/* Below this many blocks per thread a thread costs more than it saves. */
#define BLOCKS_PER_THREAD 1024

int tlqx_walk_threads(int64_t blocks, int rows) {
  int n = g_walk_threads;
  if (n == 0) {
    n = cpu_count();
    if (n > blocks / BLOCKS_PER_THREAD) n = (int)(blocks / BLOCKS_PER_THREAD);
    if (n > TLQX_MAX_WALK_THREADS) n = TLQX_MAX_WALK_THREADS;
  }
  if (n > rows) n = rows;
  return n < 1 ? 1 : n;
}

typedef struct walk {
  const tlqx_frame_info* info;
  const tlqx_source* src;
  tlqx_sink* sink;
  int64_t count;
  int rows;
  atomic_int next_row;
} walk;

typedef struct walker {
  walk* w;
  tlqx_ctx ctx;
  tlqx_marks marks;
  tlqx_log log;
  uint16_t* bb;
  void* scratch;
  tlqx_sblk ws;
  uint16_t own_bb[4 * 16 * 32];
} walker;

static void decode_rows(walker* k) {
  walk* w = k->w;
  const tlqx_frame_info* info = w->info;
  const tlqx_source* src = w->src;
  int mbw = info->mbw;
  for (;;) {
    int mby = atomic_fetch_add_explicit(&w->next_row, 1, memory_order_relaxed);
    if (mby >= w->rows) return;
    int64_t first = (int64_t)mby * mbw;
    int end = w->count - first < mbw ? (int)(w->count - first) : mbw;
    for (int mbx = 0; mbx < end; mbx++) {
      uint32_t entry = src->header_table[tlqx_header_index(mbx, mby, mbw)];
      const uint8_t* body =
          src->uaddr != NULL ? (const uint8_t*)(uintptr_t)src->uaddr[first + mbx] : src->body;
      k->ctx.block = first + mbx;
      tlqx_decode_block(&k->ctx, info, entry, body, src->body_size, k->bb);
      w->sink->block(w->sink, k->scratch, info, k->ctx.ws, mbx, mby, k->bb);
    }
    if (end == mbw && w->sink->row_done != NULL) w->sink->row_done(w->sink, k->scratch, info, mby);
  }
}

static void* worker_main(void* arg) {
  decode_rows(arg);
  return NULL;
}

static void clear_marks(tlqx_marks* m) {
  m->est = m->luma = m->chroma = -1;
  for (int i = 0; i < 12; i++) m->sub[i] = m->node16[i] = m->node20[i] = -1;
}

/* The workspace whose mark at byte offset `at` of tlqx_marks is the latest,
 * or null when no worker wrote that part. */
static const tlqx_sblk* latest(walker** all, int n, size_t at) {
  int64_t best = -1;
  const tlqx_sblk* ws = NULL;
  for (int k = 0; k < n; k++) {
    int64_t m;
    memcpy(&m, (const char*)&all[k]->marks + at, sizeof m);
    if (m > best) {
      best = m;
      ws = all[k]->ctx.ws;
    }
  }
  return ws;
}

#define MARK(field) offsetof(tlqx_marks, field)

static void merge_workspaces(walker** all, int n) {
  const tlqx_sblk* s;
  if ((s = latest(all, n, MARK(est))) != NULL) {
    memcpy(sblk.est, s->est, sizeof sblk.est);
    memcpy(sblk.est_sum, s->est_sum, sizeof sblk.est_sum);
  }
  for (int i = 0; i < 12; i++) {
    if ((s = latest(all, n, MARK(sub) + i * sizeof(int64_t))) != NULL) {
      sblk.actual[i] = s->actual[i];
      sblk.header_bits[i] = s->header_bits[i];
      sblk.mode[i] = s->mode[i];
      sblk.type[i] = s->type[i];
      memcpy(sblk.nbits[i], s->nbits[i], sizeof sblk.nbits[i]);
      memcpy(sblk.zcd[i], s->zcd[i], sizeof sblk.zcd[i]);
      sblk.node[i][0] = s->node[i][0];
    }
    if ((s = latest(all, n, MARK(node16) + i * sizeof(int64_t))) != NULL)
      memcpy(&sblk.node[i][1], &s->node[i][1], 16 * sizeof(uint16_t));
    if ((s = latest(all, n, MARK(node20) + i * sizeof(int64_t))) != NULL)
      memcpy(&sblk.node[i][17], &s->node[i][17], 4 * sizeof(uint16_t));
  }
  if ((s = latest(all, n, MARK(luma))) != NULL) sblk.luma_interleave_mode = s->luma_interleave_mode;
  if ((s = latest(all, n, MARK(chroma))) != NULL) sblk.chroma_interleave_mode = s->chroma_interleave_mode;
}

/* Prints the buffered lines of all workers in block order and frees them. */
static void flush_logs(walker** all, int n) {
  size_t at[TLQX_MAX_WALK_THREADS] = {0};
  for (;;) {
    int who = -1;
    int64_t best = 0;
    for (int k = 0; k < n; k++) {
      const tlqx_log* log = &all[k]->log;
      if (at[k] >= log->len) continue;
      int64_t block;
      memcpy(&block, log->buf + at[k], sizeof block);
      if (who < 0 || block < best) {
        best = block;
        who = k;
      }
    }
    if (who < 0) break;
    const char* rec = all[who]->log.buf + at[who];
    uint32_t len;
    memcpy(&len, rec + sizeof(int64_t), sizeof len);
    fputs(rec + sizeof(int64_t) + sizeof len, stdout);
    at[who] += sizeof(int64_t) + sizeof len + len + 1;
  }
  for (int k = 0; k < n; k++) free(all[k]->log.buf);
}

void tlqx_walk_blocks(const tlqx_frame_info* info, const tlqx_source* src, int64_t count, tlqx_sink* sink,
                      uint16_t* bb0) {
  if (count <= 0 || info->mbw <= 0) return;
  int rows = (int)((count + info->mbw - 1) / info->mbw);
  int n = tlqx_walk_threads(count, rows);
  /* The walk record and every worker on cache lines of their own: a line
   * one worker writes and another reads would bounce between them. */
  size_t head = (sizeof(walk) + 63) & ~(size_t)63;
  size_t stride = (sizeof(walker) + sink->scratch_bytes + 63) & ~(size_t)63;
  void* mem = NULL;
  if (n > 1 && posix_memalign(&mem, 64, head + (size_t)n * stride) != 0) mem = NULL;
  walk alone;
  walk* w = mem != NULL ? (walk*)mem : &alone;
  w->info = info;
  w->src = src;
  w->sink = sink;
  w->count = count;
  w->rows = rows;
  atomic_init(&w->next_row, 0);
  if (mem == NULL) {
    /* On the calling thread alone, in sblk itself, printing at once. */
    walker self;
    memset(&self, 0, sizeof self);
    self.w = w;
    self.ctx.ws = &sblk;
    self.bb = bb0;
    self.scratch = sink->scratch0;
    decode_rows(&self);
    return;
  }
  memset((uint8_t*)mem + head, 0, (size_t)n * stride);
  walker* all[TLQX_MAX_WALK_THREADS];
  for (int k = 0; k < n; k++) {
    walker* h = (walker*)((uint8_t*)mem + head + (size_t)k * stride);
    h->w = w;
    h->ctx.ws = &h->ws;
    h->ctx.log = &h->log;
    h->ctx.marks = &h->marks;
    clear_marks(&h->marks);
    h->bb = h->own_bb;
    h->scratch = (uint8_t*)h + sizeof(walker);
    all[k] = h;
  }
  pthread_t tid[TLQX_MAX_WALK_THREADS];
  int started = 0;
  /* One that cannot start leaves its rows to the others. */
  while (started + 1 < n && pthread_create(&tid[started], NULL, worker_main, all[started + 1]) == 0)
    started++;
  decode_rows(all[0]); /* the calling thread is worker 0 */
  for (int k = 0; k < started; k++) pthread_join(tid[k], NULL);
  merge_workspaces(all, started + 1);
  flush_logs(all, started + 1);
  free(mem);
}
