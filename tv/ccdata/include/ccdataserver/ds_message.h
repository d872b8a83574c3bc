/* Caption data messages and the connection ring buffer.
 *
 * Every exchange between the caption data server and a client is a stream of
 * messages: a 12-byte little-endian header, then len payload bytes. */
#ifndef CCDATASERVER_DS_MESSAGE_H
#define CCDATASERVER_DS_MESSAGE_H

#include <pthread.h>
#include <stdint.h>
#include <time.h>

#ifdef __cplusplus
extern "C" {
#endif

#define DS_EXPORT __attribute__((visibility("default")))

#define DS_MSG_MAGIC 0x64617372u /* "rsad" on the wire */

enum {
  DS_MSG_DATA = 0,     /* server to client: device data; client to server: debug buffer bytes */
  DS_MSG_CONTROL = 1,  /* client to server: a text command */
  DS_MSG_RESPONSE = 2, /* server to client: the answer to one control message */
  DS_MSG_EVENT = 3,    /* server to client: "rb_overflow" */
};

struct ds_msg_header_s {
  uint32_t magic;
  int32_t type;
  int32_t len;
};

#define DS_MSG_HEADER_SIZE 12
/* Received messages and control answers live in buffers of this size; a
 * received payload keeps one byte of it 0, so it holds at most 1011 bytes. */
#define DS_MSG_BUF_SIZE 1024
#define DS_MSG_MAX_RECV_PAYLOAD (DS_MSG_BUF_SIZE - DS_MSG_HEADER_SIZE - 1)
/* Stream-mode data messages carry at most this many payload bytes. */
#define DS_CONN_BUF_MAX_SIZE 5248
/* A user-data block: the 72-byte descriptor and up to 5608 payload bytes. */
#define DS_USERDATA_DESC_SIZE 72
#define DS_CONN_BLOCK_MAX_SIZE (DS_USERDATA_DESC_SIZE + 5608)
/* The largest message the server sends. */
#define DS_MSG_MAX_SIZE (DS_MSG_HEADER_SIZE + DS_CONN_BLOCK_MAX_SIZE)

#define DS_EVENT_OVERFLOW "rb_overflow"

/* Ring buffer state bits; only ds_rb_deinit (or a re-initialisation) clears them. */
#define DS_RB_FLAG_DATA 0x1u
#define DS_RB_FLAG_BLOCK 0x10u
#define DS_RB_FLAG_OVERFLOW 0x100u
#define DS_RB_FLAG_STOP 0x1000u

#define DS_RB_DEFAULT_SIZE 4096

/* Intrusive doubly linked circular list; an empty head points to itself. */
struct ds_list_head {
  struct ds_list_head* next;
  struct ds_list_head* prev;
};

/* Byte ring buffer between a device reader and a connection's writer. One
 * byte always stays free, so at most size - 1 bytes are stored. */
struct ds_rb_s {
  uint8_t* buf;
  int32_t size;
  int32_t rd;
  int32_t wr;
  uint32_t flags;
  pthread_cond_t cond;        /* monotonic clock */
  pthread_mutex_t lock;       /* guards buf, size, rd, wr, flags; the mutex of cond */
  struct ds_list_head blocks; /* FIFO of block sizes (block mode) */
  pthread_mutex_t block_lock; /* guards blocks */
  int32_t inited;
};

/* All return 0 (or a count) on success and -1 on failure. */
DS_EXPORT void _ds_rb_init(struct ds_rb_s* rb);
DS_EXPORT int ds_rb_init(struct ds_rb_s* rb, int32_t size);
DS_EXPORT int ds_rb_deinit(struct ds_rb_s* rb);
DS_EXPORT int ds_rb_empty(struct ds_rb_s* rb);
DS_EXPORT int ds_rb_free(struct ds_rb_s* rb);
DS_EXPORT int ds_rb_avail(struct ds_rb_s* rb);
/* Both move at most what is stored (read) or free (write) and return the
 * bytes moved; 0 without storage. */
DS_EXPORT int ds_rb_read(struct ds_rb_s* rb, void* dst, int32_t count);
DS_EXPORT int ds_rb_write(struct ds_rb_s* rb, const void* src, int32_t count);
DS_EXPORT int ds_rb_set_flag(struct ds_rb_s* rb, uint32_t bits);
/* With wait nonzero, waits once for a signal, at most 10 ms. Returns flags. */
DS_EXPORT uint32_t ds_rb_get_flag_timeout(struct ds_rb_s* rb, int32_t wait);
DS_EXPORT int ds_rb_queue_block(struct ds_rb_s* rb, int32_t size);
DS_EXPORT int ds_rb_dequeue_block(struct ds_rb_s* rb, int32_t* size);
/* The monotonic clock now plus ms. */
DS_EXPORT int ds_get_timespec_timeout(int32_t ms, struct timespec* out);

#ifdef __cplusplus
}
#endif

#endif /* CCDATASERVER_DS_MESSAGE_H */
