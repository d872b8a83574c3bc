/* Device readers: one open device and one read thread per device path,
 * delivering to every attached connection through a callback pair. */
#ifndef CCDATASERVER_DS_READER_H
#define CCDATASERVER_DS_READER_H

#include <pthread.h>
#include <stddef.h>
#include <stdint.h>

#include "ccdataserver/ds_message.h"

#ifdef __cplusplus
extern "C" {
#endif

struct ds_reader_s;

/* A callback pair: data (bytes, count, context) for each piece of a unit,
 * then ready (block, count, context) once per unit; block is nonzero when the
 * unit is one whole block. */
struct ds_data_fn_s {
  void (*data)(const void* bytes, size_t count, void* context);
  void (*ready)(int block, size_t count, void* context);
};

typedef void* (*ds_read_task_fn)(void* reader);

struct ds_reader_ops_s {
  ds_read_task_fn read_task;
  int (*set)(struct ds_reader_s* reader, const char* params); /* may be null */
  void (*close)(struct ds_reader_s* reader);                  /* may be null */
};

/* Returns the type's operations when path is its device path, else null.
 * Types register a pointer to their check function in the link-time section
 * "ds_readers" (DS_READER_REGISTER). */
typedef const struct ds_reader_ops_s* (*ds_reader_check_fn)(const char* path);

#define DS_READER_REGISTER(check) \
  __attribute__((used, retain,    \
                 section("ds_readers"))) static const ds_reader_check_fn ds_reader_entry_##check = check

struct ds_reader_s {
  struct ds_list_head link; /* next, prev: the global reader list */
  char path[256];
  int32_t dev_fd;
  int32_t stop_fd;
  struct ds_list_head active_cbs;
  struct ds_list_head waiting_cbs;
  pthread_mutex_t cb_lock; /* both lists; held during every delivery */
  pthread_t thread;
  int32_t running; /* atomic */
  ds_read_task_fn read_task;
  int32_t vid;
};

DS_EXPORT extern const struct ds_data_fn_s ds_data_fn;
DS_EXPORT extern int32_t ds_random_block_size; /* "/dev/random" read size, default 512 */

DS_EXPORT int ds_reader_start(const char* path, const char* params, const struct ds_data_fn_s* fn,
                              void* context);
DS_EXPORT int ds_reader_stop(const char* path, const struct ds_data_fn_s* fn, void* context);
DS_EXPORT void ds_data_callback(const void* bytes, size_t count, void* conn);
DS_EXPORT void ds_data_ready(int block, size_t count, void* conn);

DS_EXPORT const struct ds_reader_ops_s* ds_vbi_reader_check(const char* path);
DS_EXPORT const struct ds_reader_ops_s* ds_random_reader_check(const char* path);
DS_EXPORT const struct ds_reader_ops_s* ds_userdata_reader_check(const char* path);
DS_EXPORT const struct ds_reader_ops_s* ds_userdata_mediaproxy_reader_check(const char* path);

/* Device requests, as the drivers define them. */
#define VBI_IOC_START 0x5805u
#define VBI_IOC_SET_TYPE 0x40045803u
#define USERDATA_IOC_AVAILABLE_VDECS 0x8004535cu
#define USERDATA_IOC_FLUSH_USERDATA 0x80045356u
#define USERDATA_IOC_READ 0x80045357u
#define MEDIAPROXY_IOC_SET_FIFO_LEN 0x40046d04u
#define MEDIAPROXY_IOC_SUBSCRIBE 0x40046d03u
#define MEDIAPROXY_IOC_CONNECT 0x40046d00u
#define MEDIAPROXY_IOC_SET_VID 0x40046d05u
#define MEDIAPROXY_IOC_READ 0xc0186d07u
#define MEDIAPROXY_IOC_DISCONNECT 0x40046d01u

#define DS_VBI_RECORD_SIZE 52
#define DS_VBI_READ_SIZE 2600
#define DS_USERDATA_BUF_SIZE 5124
#define DS_MEDIAPROXY_BUF_SIZE 6144
#define DS_MEDIAPROXY_PAYLOAD_OFFSET 536
#define DS_MEDIAPROXY_MSG_USERDATA 0x200
#define DS_MEDIAPROXY_ROLE 2
#define DS_MEDIAPROXY_FIFO_LEN 64

/* The user-data descriptor: the READ request's argument and the head of
 * every user-data block. Buffer addresses are 32-bit. */
struct ds_userdata_desc_s {
  uint32_t word;
  uint32_t vid;
  uint32_t buf_size;
  uint32_t payload_len;
  uint32_t buf_addr;
  uint32_t driver[13]; /* bytes 20..71; the word at byte 44 > 1 while more records are pending */
};

/* The media proxy read request. */
struct ds_mediaproxy_req_s {
  uint32_t msg_type;
  uint32_t reserved1;
  uint32_t buf_size;
  uint32_t reserved3;
  uint32_t buf_addr;
  uint32_t reserved5;
};

#ifdef __cplusplus
}
#endif

#endif /* CCDATASERVER_DS_READER_H */
