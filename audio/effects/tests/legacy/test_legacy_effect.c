/*
 * A legacy effect library for tests, written from the legacy effect library
 * interface alone. It appends one line per event to the file named by
 * TEST_LEGACY_EFFECT_LOG: "load" and "unload" (so tests count its loads),
 * "create <session> <io>", "command <code> <size> <payload hex>", "process
 * <frames>", "release". TEST_LEGACY_EFFECT_SCRIPT holds comma-separated
 * answers: "ret<code>=N" (the command's result), "status<code>=N" (the
 * 4-byte reply status, or a GET reply's record status), "getvsize=N" (the
 * value size a GET reply declares), "getreplysize=N" (the reply size it
 * reports), "create=N", "release=N".
 *
 * Variants by definition: TLE_TAG, TLE_VERSION, TLE_NO_SYMBOL.
 */
#include <hardware/audio_effect.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#ifndef TLE_TAG
#define TLE_TAG AUDIO_EFFECT_LIBRARY_TAG
#endif
#ifndef TLE_VERSION
#define TLE_VERSION EFFECT_LIBRARY_API_VERSION
#endif

static void Log(const char* fmt, const char* extra, long a, long b, long c) {
  const char* path = getenv("TEST_LEGACY_EFFECT_LOG");
  if (path == NULL) return;
  FILE* f = fopen(path, "a");
  if (f == NULL) return;
  fprintf(f, fmt, a, b, c);
  if (extra != NULL) fputs(extra, f);
  fputc('\n', f);
  fclose(f);
}

/* The scripted answer for key, or fallback. */
static long Scripted(const char* key, long fallback) {
  const char* script = getenv("TEST_LEGACY_EFFECT_SCRIPT");
  size_t n = strlen(key);
  for (const char* p = script; p != NULL && *p != '\0';) {
    if (strncmp(p, key, n) == 0 && p[n] == '=') return strtol(p + n + 1, NULL, 0);
    p = strchr(p, ',');
    if (p != NULL) ++p;
  }
  return fallback;
}

static long ScriptedFor(const char* what, uint32_t code, long fallback) {
  char key[32];
  snprintf(key, sizeof(key), "%s%u", what, code);
  return Scripted(key, fallback);
}

__attribute__((constructor)) static void OnLoad(void) { Log("load", NULL, 0, 0, 0); }
__attribute__((destructor)) static void OnUnload(void) { Log("unload", NULL, 0, 0, 0); }

static int32_t Process(effect_handle_t self, audio_buffer_t* in, audio_buffer_t* out) {
  (void)self;
  (void)out;
  Log("process %ld", NULL, in != NULL ? (long)in->frameCount : -1L, 0, 0);
  return 0;
}

static void AnswerGet(const effect_param_t* request, uint32_t* replySize, void* reply) {
  uint32_t room = *replySize;
  uint32_t psize = request->psize;
  uint32_t vsize = (uint32_t)Scripted("getvsize", (long)request->vsize);
  uint32_t total = 12 + ((psize + 3) & ~3u) + vsize;
  if (total > room) total = room; /* writes only what the caller gave room for */
  char* out = reply;
  memset(out, 0, room);
  effect_param_t header = {(int32_t)ScriptedFor("status", EFFECT_CMD_GET_PARAM, 0), psize, vsize};
  if (room >= sizeof(header)) memcpy(out, &header, sizeof(header));
  for (uint32_t i = 12; i < total && i - 12 < psize; ++i) out[i] = request->data[i - 12];
  for (uint32_t i = 12 + ((psize + 3) & ~3u), k = 0; i < total; ++i, ++k) out[i] = (char)(0x40 + k % 64);
  *replySize = (uint32_t)Scripted("getreplysize", (long)total);
}

static int32_t Command(effect_handle_t self, uint32_t code, uint32_t size, void* data, uint32_t* replySize,
                       void* reply) {
  (void)self;
  static const char kHex[] = "0123456789abcdef";
  char* hex = calloc(1, 2 * (size_t)size + 2);
  if (hex == NULL) return -12;
  hex[0] = ' ';
  for (uint32_t i = 0; data != NULL && i < size; ++i) {
    uint8_t b = ((const uint8_t*)data)[i];
    hex[1 + 2 * i] = kHex[b >> 4];
    hex[2 + 2 * i] = kHex[b & 15];
  }
  Log("command %ld %ld", size > 0 && data != NULL ? hex : NULL, (long)code, (long)size, 0);
  free(hex);
  int32_t ret = (int32_t)ScriptedFor("ret", code, 0);
  if (ret != 0) return ret;
  if (code == EFFECT_CMD_GET_PARAM) {
    if (data == NULL || size < 12 || replySize == NULL || reply == NULL) return -22;
    AnswerGet(data, replySize, reply);
    return 0;
  }
  if (replySize != NULL && reply != NULL && *replySize >= 4) {
    int32_t status = (int32_t)ScriptedFor("status", code, 0);
    memcpy(reply, &status, sizeof(status));
    *replySize = 4;
  }
  return 0;
}

static int32_t GetDescriptor(effect_handle_t self, effect_descriptor_t* d) {
  (void)self;
  memset(d, 0, sizeof(*d));
  d->apiVersion = EFFECT_LIBRARY_API_VERSION;
  snprintf(d->name, sizeof(d->name), "%s", "Test legacy effect");
  snprintf(d->implementor, sizeof(d->implementor), "%s", "Torvane tests");
  return 0;
}

static const struct effect_interface_s kInterface = {Process, Command, GetDescriptor, NULL};

typedef struct {
  const struct effect_interface_s* itfe;
} TestEffect;

static int32_t CreateEffect(const effect_uuid_t* uuid, int32_t session, int32_t io, effect_handle_t* handle) {
  (void)uuid;
  Log("create %ld %ld", NULL, (long)session, (long)io, 0);
  int32_t ret = (int32_t)Scripted("create", 0);
  if (ret != 0) return ret;
  TestEffect* effect = malloc(sizeof(*effect));
  if (effect == NULL) return -12;
  effect->itfe = &kInterface;
  *handle = (effect_handle_t)effect;
  return 0;
}

static int32_t ReleaseEffect(effect_handle_t handle) {
  Log("release", NULL, 0, 0, 0);
  int32_t ret = (int32_t)Scripted("release", 0);
  if (ret == 0) free(handle);
  return ret;
}

#ifndef TLE_NO_SYMBOL
__attribute__((visibility("default"))) audio_effect_library_t AUDIO_EFFECT_LIBRARY_INFO_SYM = {
    TLE_TAG, TLE_VERSION, "Test legacy effect", "Torvane tests", CreateEffect, ReleaseEffect, NULL};
#else
__attribute__((visibility("default"))) audio_effect_library_t TestLibraryInfo = {
    TLE_TAG, TLE_VERSION, "Test legacy effect", "Torvane tests", CreateEffect, ReleaseEffect, NULL};
#endif
