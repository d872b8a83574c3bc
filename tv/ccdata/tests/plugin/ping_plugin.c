/* A debug plugin: "load" adds the commands "ping" and "pong", "unload"
 * takes them away again. */
#include <string.h>

#include "ccdataserver/ds_connection.h"

/* Puts two static command records on the connection's plugin list at load and unlinks them at
   unload. Both share one handler, which answers five bytes, "pong" and its NUL, or nothing when
   the buffer is smaller. */
static int ping(struct ds_connection_s* conn, const char* payload, int len, char* answer, int size) {
  (void)conn;
  (void)payload;
  (void)len;
  if (size < 5) return 0;
  memcpy(answer, "pong", 5);
  return 5;
}

/* The list links these records themselves, so they need static storage. */
static struct ds_cmd_s cmds[2] = {
    {.name = "ping", .usage = "ping", .handler = ping},
    {.name = "pong", .usage = "pong <anything>", .handler = ping},
};

__attribute__((visibility("default"))) void load(struct ds_connection_s* conn) {
  for (int i = 0; i < 2; ++i) ds_list_add_tail(&conn->plugin_cmds, &cmds[i].link);
}

__attribute__((visibility("default"))) void unload(struct ds_connection_s* conn) {
  (void)conn;
  for (int i = 0; i < 2; ++i) ds_list_del(&cmds[i].link);
}
