// Control commands, the other received message types and the log dump.

#include <dlfcn.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "ds_internal.h"

namespace {

// Runs the text commands that arrive in control messages and takes in the other received message
// types. process_control_msg looks for a command first in kCommands, then in the connection's
// plugin_cmds list, and the handler writes its answer and returns the length, where 0 makes the
// caller send "ko". The handlers share the connection's state: buf_lock orders reader and ring
// changes, text_lock guards the names and params. A src_para command has to come before src_set,
// because its text is handed over when the reader starts. Data messages go to the buffer that
// debug_load sized.
std::mutex g_plugin_dir_lock;
std::string g_plugin_dir;  // empty: no plugin loads

// The length counts the NUL, so "ok" gives 3. A text that does not fit is not cut but gives 0.
int Answer(char* answer, int size, const char* text) {
  int n = static_cast<int>(strlen(text)) + 1;
  if (n > size) return 0;
  memcpy(answer, text, n);
  return n;
}
int Ok(char* answer, int size) { return Answer(answer, size, "ok"); }
int Ko(char* answer, int size) { return Answer(answer, size, "ko"); }

// Appends text at *pos of answer, cut so the text stays NUL-terminated
// inside the buffer. False when fewer than 2 bytes were left.
bool Append(char* answer, int size, int* pos, const char* text) {
  // Two bytes are one character plus the NUL. With size 10 and pos 7, "abcd" is cut to "ab" and
  // pos becomes 9; the next call finds one byte left and returns false.
  if (size - *pos < 2) return false;
  int room = size - *pos - 1;
  int n = static_cast<int>(strlen(text));
  if (n > room) n = room;
  memcpy(answer + *pos, text, n);
  *pos += n;
  answer[*pos] = '\0';
  return true;
}

// The payload as a NUL-terminated text of at most len bytes.
std::string PayloadText(const char* payload, int len) {
  if (payload == nullptr || len <= 0) return {};
  return std::string(payload, strnlen(payload, len));
}

// n bounds the read, so src needs no NUL within it. dst must hold DS_TEXT_SIZE bytes; longer text
// is cut to leave room for the NUL.
void CopyText(char* dst, const char* src, size_t n) {
  size_t len = strnlen(src, n);
  if (len > DS_TEXT_SIZE - 1) len = DS_TEXT_SIZE - 1;
  memcpy(dst, src, len);
  dst[len] = '\0';
}

int cmd_help(ds_connection_s* conn, const char* payload, int len, char* answer, int size);
int cmd_src_para(ds_connection_s* conn, const char* payload, int len, char* answer, int size);
int cmd_rb_en(ds_connection_s* conn, const char* payload, int len, char* answer, int size);
int cmd_src_set(ds_connection_s* conn, const char* payload, int len, char* answer, int size);
int cmd_src_unset(ds_connection_s* conn, const char* payload, int len, char* answer, int size);
int cmd_stat(ds_connection_s* conn, const char* payload, int len, char* answer, int size);
int cmd_debug_load(ds_connection_s* conn, const char* payload, int len, char* answer, int size);
int cmd_debug_unload(ds_connection_s* conn, const char* payload, int len, char* answer, int size);

// Both src_para names share one handler because it stores the whole command text, name included.
const ds_cmd_s kCommands[] = {
    {{}, "help", "help", cmd_help},
    {{}, "src_para_vbi_type", "src_para_vbi_type <type>", cmd_src_para},
    {{}, "src_para_userdata_vid", "src_para_userdata_vid <vid>", cmd_src_para},
    {{}, "rb_en", "rb_en <size>", cmd_rb_en},
    {{}, "src_set", "src_set <device>:<client>", cmd_src_set},
    {{}, "src_unset", "src_unset", cmd_src_unset},
    {{}, "stat", "stat", cmd_stat},
    {{}, "debug_load", "debug_load <plugin> [size]", cmd_debug_load},
    {{}, "debug_unload", "debug_unload", cmd_debug_unload},
};

// A prefix match: "rb_en 4096" matches "rb_en", and so does any text that goes on after the name.
// An empty name is refused, as it would match every text. strnlen allows for a name that fills its
// array without a NUL.
bool Matches(const ds_cmd_s& cmd, const std::string& text) {
  size_t n = strnlen(cmd.name, sizeof(cmd.name));
  return n > 0 && text.compare(0, n, cmd.name, n) == 0;
}

int cmd_help(ds_connection_s* conn, const char*, int, char* answer, int size) {
  int pos = Ok(answer, size);
  if (pos == 0) return 0;
  // The answer holds two NUL-terminated texts, "ok" and then the list from byte 3.
  int text = pos;
  answer[text] = '\0';
  for (const ds_cmd_s& cmd : kCommands) {
    std::string line = std::string(cmd.usage) + "\n";
    if (!Append(answer, size, &pos, line.c_str())) break;
  }
  for (ds_list_head* n = conn->plugin_cmds.next; n != nullptr && n != &conn->plugin_cmds; n = n->next) {
    const auto* cmd = reinterpret_cast<const ds_cmd_s*>(n);
    std::string line = std::string(cmd->usage, strnlen(cmd->usage, sizeof(cmd->usage))) + "\n";
    if (!Append(answer, size, &pos, line.c_str())) break;
  }
  // The closing NUL is counted too: after "help\n" alone pos is 8 and the length 9. Append keeps
  // pos below size, so the sum stays within the buffer.
  return pos + 1;
}

// Each call replaces the stored text, so a vid command after a vbi_type command leaves only the
// vid one. A reader already running is not touched.
int cmd_src_para(ds_connection_s* conn, const char* payload, int len, char* answer, int size) {
  std::string text = PayloadText(payload, len);
  pthread_mutex_lock(&conn->text_lock);
  CopyText(conn->params, text.c_str(), text.size());
  pthread_mutex_unlock(&conn->text_lock);
  return Ok(answer, size);
}

int cmd_rb_en(ds_connection_s* conn, const char* payload, int len, char* answer, int size) {
  std::string text = PayloadText(payload, len);
  int n = 0;
  // %i also takes hex and octal, so "rb_en 0x1000" asks for 4096. Zero and negative sizes are
  // refused before the ring is touched.
  if (sscanf(text.c_str(), "rb_en %i", &n) != 1 || n < 1) return Ko(answer, size);
  // Holding buf_lock keeps the writer out of the ring while its storage is
  // replaced; the replacement itself is one step under the ring's lock.
  pthread_mutex_lock(&conn->buf_lock);
  int r = ds::RingReplace(&conn->rb, n);
  pthread_mutex_unlock(&conn->buf_lock);
  DS_LOGI("rb_en size[%d] %s", n, r == 0 ? "ok" : "failed");
  return r == 0 ? Ok(answer, size) : Ko(answer, size);
}

int cmd_src_set(ds_connection_s* conn, const char* payload, int len, char* answer, int size) {
  std::string text = PayloadText(payload, len);
  // Skips the 8 characters of "src_set ". From "src_set dev0:cc" this leaves "dev0:cc", which
  // splits into "dev0" and "cc". The first colon divides, so a client may contain more of them.
  std::string arg = text.size() > 8 ? text.substr(8) : std::string();
  size_t colon = arg.find(':');
  // Cut to what conn->dev can hold, so the name the reader starts with equals the stored one that
  // a later stop uses.
  std::string dev =
      arg.substr(0, colon == std::string::npos ? arg.size() : colon).substr(0, DS_TEXT_SIZE - 1);
  std::string client =
      colon == std::string::npos ? std::string() : arg.substr(colon + 1).substr(0, DS_TEXT_SIZE - 1);
  DS_LOGI("cmd[src_set]: dev[%s] client[%s]", dev.c_str(), client.c_str());
  // Checked before the old reader is stopped: a command without a colon leaves the current source
  // attached.
  if (colon == std::string::npos) {
    DS_LOGE("bad command");
    return Ko(answer, size);
  }
  pthread_mutex_lock(&conn->buf_lock);
  // One device at a time: leave the old one first, as "src_unset" does, so
  // the clean-up (which detaches from dev) never misses a reader.
  ds::Names old(conn);
  if (old.dev[0] != '\0') ds_reader_stop(old.dev, &ds_data_fn, conn);
  char params[DS_TEXT_SIZE];
  // Names has already released text_lock, which it takes itself. Here the lock nests inside
  // buf_lock, and params is copied out so that the reader starts without text_lock held.
  pthread_mutex_lock(&conn->text_lock);
  CopyText(conn->dev, dev.c_str(), dev.size());
  CopyText(conn->client, client.c_str(), client.size());
  memcpy(params, conn->params, sizeof(params));
  pthread_mutex_unlock(&conn->text_lock);
  int r = ds_reader_start(dev.c_str(), params, &ds_data_fn, conn);
  pthread_mutex_unlock(&conn->buf_lock);
  return r < 0 ? Ko(answer, size) : Ok(answer, size);
}

int cmd_src_unset(ds_connection_s* conn, const char*, int, char* answer, int size) {
  ds::Names names(conn);
  DS_LOGI("cmd[src_unset]: dev[%s] client[%s]", names.dev, names.client);
  pthread_mutex_lock(&conn->buf_lock);
  ds_reader_stop(names.dev, &ds_data_fn, conn);
  pthread_mutex_unlock(&conn->buf_lock);
  pthread_mutex_lock(&conn->text_lock);
  // The next src_set starts with empty params unless a src_para command comes first. dev and
  // client keep their values and still show in "stat".
  conn->params[0] = '\0';
  pthread_mutex_unlock(&conn->text_lock);
  return Ok(answer, size);
}

// text_lock is held throughout so that dev and client belong together. The ring figures come from
// separate calls and may be from slightly different moments.
void StatLine(ds_connection_s* c, char* line, size_t size) {
  pthread_mutex_lock(&c->text_lock);
  int32_t rb_size = 0;
  pthread_mutex_lock(&c->rb.lock);
  rb_size = c->rb.size;
  pthread_mutex_unlock(&c->rb.lock);
  snprintf(line, size,
           "\t[%s]-[%s] fd[%d] active[%d] rb(avai/size)[%#zx/%#zx] flag[%#x] data(in/out)[%llx/%llx]\n",
           c->dev, c->client, c->fd, ds::Load(c->active), static_cast<size_t>(ds_rb_avail(&c->rb)),
           static_cast<size_t>(rb_size), ds_rb_get_flag_timeout(&c->rb, 0),
           static_cast<unsigned long long>(ds::Load(c->bytes_in)),
           static_cast<unsigned long long>(ds::Load(c->bytes_out)));
  pthread_mutex_unlock(&c->text_lock);
}

int cmd_stat(ds_connection_s* conn, const char*, int, char* answer, int size) {
  int pos = Ok(answer, size);
  if (pos == 0) return 0;
  answer[pos] = '\0';
  if (!Append(answer, size, &pos, "conns:\n")) DS_LOGE("resp not enough");
  ds_server_s* server = conn->server;
  if (server != nullptr) {
    // Stopping and reaping unlink a connection under this lock before freeing it, so holding it
    // keeps every listed record alive while its line is made.
    pthread_mutex_lock(&server->conns_lock);
    for (ds_list_head* n = server->conns.next; n != nullptr && n != &server->conns; n = n->next) {
      char line[1024];
      StatLine(reinterpret_cast<ds_connection_s*>(n), line, sizeof(line));
      if (!Append(answer, size, &pos, line)) DS_LOGE("resp not enough");
    }
    pthread_mutex_unlock(&server->conns_lock);
  }
  return pos + 1;
}

// Zeroing the sizes along with the pointer makes process_data_msg ignore data until the next sized
// debug_load.
void FreeDebugBuffer(ds_connection_s* conn) {
  free(conn->dbg_buf);
  conn->dbg_buf = nullptr;
  conn->dbg_size = 0;
  conn->dbg_fill = 0;
}

void UnloadPlugin(ds_connection_s* conn) {
  if (conn->plugin_lib == nullptr) return;
  using entry_fn = void (*)(ds_connection_s*);
  // Must run before dlclose, since its code lives in the library. A plugin without "unload" is
  // simply closed.
  if (auto unload = reinterpret_cast<entry_fn>(dlsym(conn->plugin_lib, "unload"))) unload(conn);
  dlclose(conn->plugin_lib);
  conn->plugin_lib = nullptr;
}

// A plugin name is one bare file name of the plugin folder.
bool SafePluginName(const char* name) {
  return name[0] != '\0' && strchr(name, '/') == nullptr && strcmp(name, ".") != 0 && strcmp(name, "..") != 0;
}

int cmd_debug_load(ds_connection_s* conn, const char* payload, int len, char* answer, int size) {
  std::string text = PayloadText(payload, len);
  char name[512] = {};
  int dbg_size = 0;
  // The field count picks the job. "debug_load x 4096" gives 2 and only allocates a buffer, with
  // the name unused; "debug_load x" gives 1 and loads a plugin. The width 511 leaves room for the
  // NUL.
  int fields = sscanf(text.c_str(), "debug_load %511s %i", name, &dbg_size);
  if (fields == 2) {
    if (dbg_size < 1) return Ko(answer, size);
    FreeDebugBuffer(conn);  // a new buffer replaces the old one
    conn->dbg_buf = static_cast<uint8_t*>(malloc(dbg_size));
    conn->dbg_size = conn->dbg_buf != nullptr ? dbg_size : 0;
    conn->dbg_fill = 0;
    // Dispose calls this hook after the threads are stopped, so the buffer goes with the
    // connection even if no debug_unload came.
    conn->cleanup_hook = debug_unload;
    return Ok(answer, size);
  }
  if (fields != 1) return Ko(answer, size);
  std::string dir;
  {
    // The folder is copied so that dlopen and the plugin's own code run without this lock.
    std::lock_guard<std::mutex> lock(g_plugin_dir_lock);
    dir = g_plugin_dir;
  }
  if (dir.empty() || !SafePluginName(name)) {
    DS_LOGE("plugin[%s] refused", name);
    return Ko(answer, size);
  }
  UnloadPlugin(conn);  // the old plugin's commands leave with it
  std::string path = dir + "/" + name;
  // The old plugin is already gone here, so a failed open leaves the connection with none.
  void* lib = dlopen(path.c_str(), RTLD_LAZY | RTLD_LOCAL);
  if (lib == nullptr) {
    const char* err = dlerror();
    DS_LOGE("dlopen fail, err(%s)", err != nullptr ? err : "unknown");
    return Ko(answer, size);
  }
  conn->plugin_lib = lib;
  conn->cleanup_hook = debug_unload;
  using entry_fn = void (*)(ds_connection_s*);
  if (auto load = reinterpret_cast<entry_fn>(dlsym(lib, "load"))) load(conn);
  return Ok(answer, size);
}

int cmd_debug_unload(ds_connection_s* conn, const char*, int, char* answer, int size) {
  debug_unload(conn);
  return Ok(answer, size);
}

}  // namespace

extern "C" {

int process_control_msg(ds_connection_s* conn, const char* payload, int len, char* answer, int size) {
  char dump[256];
  d2s(dump, sizeof(dump), reinterpret_cast<const uint8_t*>(payload), len);
  DS_LOGI("cmd[%s]", dump);
  std::string text = PayloadText(payload, len);
  // Built-in commands win over plugin ones. Because names match as prefixes, a plugin command
  // called "statistics" would be answered by "stat".
  for (const ds_cmd_s& cmd : kCommands) {
    if (Matches(cmd, text)) return cmd.handler(conn, payload, len, answer, size);
  }
  for (ds_list_head* n = conn->plugin_cmds.next; n != nullptr && n != &conn->plugin_cmds; n = n->next) {
    const auto* cmd = reinterpret_cast<const ds_cmd_s*>(n);
    if (cmd->handler != nullptr && Matches(*cmd, text)) return cmd->handler(conn, payload, len, answer, size);
  }
  return 0;
}

int process_data_msg(ds_connection_s* conn, const uint8_t* payload, int len) {
  if (conn->dbg_buf == nullptr || len <= 0) return 0;
  // dbg_fill stays at or below dbg_size, so this cannot wrap. With size 100 and fill 60, a message
  // of 50 exceeds the 40 left and drops the whole buffer, while one of 40 fills it exactly and
  // releases it below.
  uint32_t left = conn->dbg_size - conn->dbg_fill;
  if (static_cast<uint32_t>(len) > left) {
    DS_LOGE("dbg overflow");
    FreeDebugBuffer(conn);
    return 0;
  }
  memcpy(conn->dbg_buf + conn->dbg_fill, payload, len);
  conn->dbg_fill += len;
  DS_LOGI("xxx left:%d, size:%zd", static_cast<int>(conn->dbg_size - conn->dbg_fill),
          static_cast<ssize_t>(len));
  if (conn->dbg_fill == conn->dbg_size) FreeDebugBuffer(conn);
  return 0;
}

// Responses and events are accepted and dropped; no answer goes back.
int process_response_msg(ds_connection_s*, const uint8_t*) { return 0; }
int process_event_msg(ds_connection_s*, const uint8_t*) { return 0; }

// Writes the bytes as hex, then as characters with '.' for unprintable ones: 6f 6b becomes "6f
// 6bok". A count of n needs 4n - 1 characters plus the NUL, so a 256-byte buffer shows 64 bytes in
// full.
int d2s(char* text, int size, const uint8_t* bytes, int count) {
  if (text == nullptr || size <= 0) return 0;
  text[0] = '\0';
  int pos = 0;
  auto put = [&](const char* piece) {
    int n = static_cast<int>(strlen(piece));
    // The strict comparison keeps a byte for the NUL, which is copied with each piece. A piece
    // that does not fit is skipped whole, though a shorter one after it may still go in.
    if (pos + n < size) {
      memcpy(text + pos, piece, n + 1);
      pos += n;
    }
  };
  char scratch[8];
  for (int i = 0; bytes != nullptr && i < count; ++i) {
    snprintf(scratch, sizeof(scratch), i + 1 < count ? "%.2x " : "%.2x", bytes[i]);
    put(scratch);
  }
  for (int i = 0; bytes != nullptr && i < count; ++i) {
    scratch[0] = bytes[i] >= 0x20 && bytes[i] <= 0x7e ? static_cast<char>(bytes[i]) : '.';
    scratch[1] = '\0';
    put(scratch);
  }
  return 0;
}

// Serves both the command and the clean-up hook. A second call finds null pointers and does
// nothing.
void debug_unload(ds_connection_s* conn) {
  FreeDebugBuffer(conn);
  UnloadPlugin(conn);
}

void ds_server_set_plugin_dir(const char* dir) {
  std::lock_guard<std::mutex> lock(g_plugin_dir_lock);
  // Null or an empty text turns plugin loading off; plugins already loaded stay.
  g_plugin_dir = dir != nullptr ? dir : "";
}

}  // extern "C"
