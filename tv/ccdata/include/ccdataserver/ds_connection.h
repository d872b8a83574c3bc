/* Caption data server connections, servers and control commands.
 *
 * This is also the header of debug plugins: a plugin exports "load" and
 * "unload", each taking the connection, and may link ds_cmd_s records into
 * the connection's plugin_cmds list in "load" (and must unlink them in
 * "unload"). Field order and layout are part of that interface. */
#ifndef CCDATASERVER_DS_CONNECTION_H
#define CCDATASERVER_DS_CONNECTION_H

#include <pthread.h>
#include <stdint.h>

#include "ccdataserver/ds_message.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Return codes of the core: > 0 bytes, 0 nothing (or done), -1 soft failure
 * (try again), -2 time-out, -3 the connection is over. */
#define DS_ERR_SOFT (-1)
#define DS_ERR_TIMEOUT (-2)
#define DS_ERR_CLOSED (-3)

#define DS_TEXT_SIZE 256

struct ds_server_s;
struct ds_connection_s;

/* A control command: handler(connection, payload, payload length, answer
 * buffer, answer size) returns the answer length in bytes. */
typedef int (*ds_cmd_handler_fn)(struct ds_connection_s* conn, const char* payload, int len, char* answer,
                                 int size);

struct ds_cmd_s {
  union {
    struct ds_list_head link;
    struct {
      struct ds_list_head* next;
      struct ds_list_head* prev;
    };
  };
  char name[64];   /* matched as a prefix of the payload */
  char usage[128]; /* shown by "help" */
  ds_cmd_handler_fn handler;
};

struct ds_connection_s {
  union {
    struct ds_list_head link; /* place in the server's connection list */
    struct {
      struct ds_list_head* next;
      struct ds_list_head* prev;
    };
  };
  uint8_t* out_buf;   /* staging buffer of data messages, allocated on first use */
  uint64_t bytes_in;  /* written into the ring buffer by the device reader (atomic) */
  uint64_t bytes_out; /* payload bytes sent in data messages (atomic) */
  uint8_t* dbg_buf;   /* debug data buffer ("debug_load <plugin> <size>") */
  uint32_t dbg_size;
  uint32_t dbg_fill;
  struct ds_server_s* server;
  void* plugin_lib;                                   /* plugin loaded by "debug_load", or null */
  struct ds_list_head plugin_cmds;                    /* ds_cmd_s records added by the plugin */
  void (*cleanup_hook)(struct ds_connection_s* conn); /* run when the connection is stopped */
  pthread_t writer;
  pthread_t reader;
  int32_t active; /* 1 while running; 0 ends both threads (atomic) */
  char dev[DS_TEXT_SIZE];
  char client[DS_TEXT_SIZE];
  char params[DS_TEXT_SIZE];
  /* Transport operations; each may be null. */
  int (*init)(struct ds_connection_s* conn, void* arg);
  void (*deinit)(struct ds_connection_s* conn);
  int (*start)(struct ds_connection_s* conn);
  void (*stop)(struct ds_connection_s* conn);
  /* > 0 bytes read, 0 nothing (after at most one bounded wait), < 0 over. */
  int (*read)(struct ds_connection_s* conn, void* buf, int count);
  /* >= 0 written, < 0 over. */
  int (*write)(struct ds_connection_s* conn, const void* buf, int count);
  int32_t fd;
  void* transport;
  struct ds_rb_s rb;
  pthread_mutex_t buf_lock;  /* out_buf and the ring's storage against clean-up and "rb_en" */
  pthread_mutex_t text_lock; /* dev, client and params against "stat" on other threads */
  pthread_mutex_t send_lock; /* one whole message at a time: answers (reader) and data (writer) */
};

struct ds_server_s {
  struct ds_list_head conns; /* oldest first, under conns_lock */
  pthread_t thread;
  int32_t running; /* atomic */
  int (*init)(struct ds_server_s* server, int listen_fd, int wake_fd);
  void (*deinit)(struct ds_server_s* server);
  void (*stop)(struct ds_server_s* server);
  int32_t listen_fd;
  int32_t wake_fd;
  pthread_mutex_t conns_lock; /* every change and walk of conns */
};

typedef void* (*ds_server_thread_fn)(void* server);

DS_EXPORT struct ds_connection_s* ds_connection_create(void);
DS_EXPORT int ds_connection_start(struct ds_server_s* server, struct ds_connection_s* conn, void* arg);
DS_EXPORT int ds_connection_stop(struct ds_connection_s* conn);
DS_EXPORT int ds_connection_cleanup(struct ds_connection_s* conn);
DS_EXPORT int ds_connection_manage_data_in(struct ds_connection_s* conn);
DS_EXPORT int ds_connection_manage_data_out(struct ds_connection_s* conn);
DS_EXPORT int ds_server_start(struct ds_server_s* server, int listen_fd, int wake_fd, ds_server_thread_fn fn);
DS_EXPORT int ds_server_stop(struct ds_server_s* server);
DS_EXPORT int ds_server_cleanup_connections(struct ds_server_s* server, int32_t all);

/* Control commands and the other received message types. */
DS_EXPORT int process_control_msg(struct ds_connection_s* conn, const char* payload, int len, char* answer,
                                  int size);
DS_EXPORT int process_data_msg(struct ds_connection_s* conn, const uint8_t* payload, int len);
DS_EXPORT int process_response_msg(struct ds_connection_s* conn, const uint8_t* payload);
DS_EXPORT int process_event_msg(struct ds_connection_s* conn, const uint8_t* payload);
/* Hex then printable dump of bytes for log lines: "72 73 61 64rsad". */
DS_EXPORT int d2s(char* text, int size, const uint8_t* bytes, int count);
/* Frees the debug buffer and unloads the plugin; the connection's clean-up hook. */
DS_EXPORT void debug_unload(struct ds_connection_s* conn);

/* Folder that "debug_load <plugin>" loads plugins from; null or empty (the
 * default) refuses every load. The text is copied. */
DS_EXPORT void ds_server_set_plugin_dir(const char* dir);

/* List helpers for plugins. */
static inline void ds_list_init(struct ds_list_head* head) {
  head->next = head;
  head->prev = head;
}
static inline void ds_list_add_tail(struct ds_list_head* head, struct ds_list_head* node) {
  node->prev = head->prev;
  node->next = head;
  head->prev->next = node;
  head->prev = node;
}
static inline void ds_list_del(struct ds_list_head* node) {
  node->prev->next = node->next;
  node->next->prev = node->prev;
  node->next = node;
  node->prev = node;
}

#ifdef __cplusplus
}
#endif

#endif /* CCDATASERVER_DS_CONNECTION_H */
