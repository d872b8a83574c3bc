// Internals shared by the server library's sources.
#pragma once

#include <android/log.h>

#include <cstdint>

#include "ccdataserver/ds_connection.h"
#include "ccdataserver/ds_message.h"
#include "ccdataserver/ds_reader.h"

#define DS_LOG_TAG "ccdataserver"
#define DS_LOGI(fmt, ...) \
  __android_log_print(ANDROID_LOG_INFO, DS_LOG_TAG, "%s:%d " fmt, __func__, __LINE__, ##__VA_ARGS__)
#define DS_LOGE(fmt, ...) \
  __android_log_print(ANDROID_LOG_ERROR, DS_LOG_TAG, "%s:%d " fmt, __func__, __LINE__, ##__VA_ARGS__)

// Layouts the wire, the drivers and plugins rely on.
static_assert(sizeof(ds_msg_header_s) == 12);
static_assert(sizeof(ds_userdata_desc_s) == 72);
static_assert(offsetof(ds_userdata_desc_s, driver) + 6 * 4 == 44);
static_assert(sizeof(ds_mediaproxy_req_s) == 24);
static_assert(offsetof(ds_cmd_s, name) == 2 * sizeof(void*));
static_assert(offsetof(ds_cmd_s, usage) == offsetof(ds_cmd_s, name) + 64);
static_assert(offsetof(ds_cmd_s, handler) == offsetof(ds_cmd_s, usage) + 128);
#if defined(__arm__)
static_assert(sizeof(ds_cmd_s) == 204);
#endif

namespace ds {

// Fields that one thread writes and others poll keep their plain types (the
// record layout is shared with plugins) and are reached atomically.
template <typename T>
inline T Load(const T& v) {
  return __atomic_load_n(&v, __ATOMIC_ACQUIRE);
}
template <typename T>
inline void Store(T& v, T value) {
  __atomic_store_n(&v, value, __ATOMIC_RELEASE);
}
inline void Add(uint64_t& v, uint64_t n) { __atomic_fetch_add(&v, n, __ATOMIC_RELAXED); }

// Ring buffer set-ups beyond the record's own functions.
// Sets up storage of size bytes when the ring has none: 1 created, 0 it had
// storage, -1 allocation failure. Atomic against other set-ups.
int RingSetupIfEmpty(ds_rb_s* rb, int32_t size);
// Replaces the storage, positions, flags and blocks in one step: 0, or -1
// when the allocation failed (the ring is then left without storage).
int RingReplace(ds_rb_s* rb, int32_t size);

// Sends one message: header {magic, type, len} then len bytes. 0, or
// DS_ERR_CLOSED when a write failed.
int SendMessage(ds_connection_s* conn, int32_t type, const void* payload, int32_t len);

// A copy of a connection's device and client names, for log lines on
// threads other than the connection's own.
struct Names {
  explicit Names(ds_connection_s* conn);
  char dev[DS_TEXT_SIZE];
  char client[DS_TEXT_SIZE];
};

bool ListEmpty(const ds_list_head* head);
void ListUnlink(ds_list_head* node);  // also for a node never linked (null or self links)

}  // namespace ds
