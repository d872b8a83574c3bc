// The legacy (C) audio effect types: UUIDs, descriptors, parameter records,
// buffer configurations, the control interface and its commands.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <system/audio.h>

#ifdef __cplusplus
extern "C" {
#endif

// A UUID in its C form: time low, time mid, time high and version, clock
// sequence, six node bytes.
typedef struct effect_uuid_s {
  uint32_t timeLow;
  uint16_t timeMid;
  uint16_t timeHiAndVersion;
  uint16_t clockSeq;
  uint8_t node[6];
} effect_uuid_t;

// A parameter record: status, parameter size, value size, then the
// parameter bytes padded to a multiple of 4, then the value bytes.
typedef struct effect_param_s {
  int32_t status;
  uint32_t psize;
  uint32_t vsize;
  char data[];
} effect_param_t;

#define EFFECT_STRING_LEN_MAX 64

typedef struct effect_descriptor_s {
  effect_uuid_t type;  // the kind of effect (its API)
  effect_uuid_t uuid;  // this implementation
  uint32_t apiVersion;
  uint32_t flags;
  uint16_t cpuLoad;      // 0.1 MIPS
  uint16_t memoryUsage;  // KiB
  char name[EFFECT_STRING_LEN_MAX];
  char implementor[EFFECT_STRING_LEN_MAX];
} effect_descriptor_t;

typedef struct audio_buffer_s {
  size_t frameCount;
  union {
    void* raw;
    float* f32;
    int32_t* s32;
    int16_t* s16;
    uint8_t* u8;
  };
} audio_buffer_t;

typedef int32_t (*buffer_function_t)(void* cookie, audio_buffer_t* buffer);

typedef struct buffer_provider_s {
  buffer_function_t getBuffer;
  buffer_function_t releaseBuffer;
  void* cookie;
} buffer_provider_t;

typedef struct buffer_config_s {
  audio_buffer_t buffer;
  uint32_t samplingRate;
  uint32_t channels;
  buffer_provider_t bufferProvider;
  uint8_t format;
  uint8_t accessMode;
  uint16_t mask;
} buffer_config_t;

typedef struct effect_config_s {
  buffer_config_t inputCfg;
  buffer_config_t outputCfg;
} effect_config_t;

// The control interface of one effect instance; a handle points at a
// pointer to it.
struct effect_interface_s;
typedef struct effect_interface_s** effect_handle_t;

struct effect_interface_s {
  int32_t (*process)(effect_handle_t self, audio_buffer_t* inBuffer, audio_buffer_t* outBuffer);
  int32_t (*command)(effect_handle_t self, uint32_t cmdCode, uint32_t cmdSize, void* pCmdData,
                     uint32_t* replySize, void* pReplyData);
  int32_t (*get_descriptor)(effect_handle_t self, effect_descriptor_t* pDescriptor);
  int32_t (*process_reverse)(effect_handle_t self, audio_buffer_t* inBuffer, audio_buffer_t* outBuffer);
};

enum effect_command_e {
  EFFECT_CMD_INIT = 0,
  EFFECT_CMD_SET_CONFIG = 1,
  EFFECT_CMD_RESET = 2,
  EFFECT_CMD_ENABLE = 3,
  EFFECT_CMD_DISABLE = 4,
  EFFECT_CMD_SET_PARAM = 5,
  EFFECT_CMD_SET_PARAM_DEFERRED = 6,
  EFFECT_CMD_SET_PARAM_COMMIT = 7,
  EFFECT_CMD_GET_PARAM = 8,
};

#ifdef __cplusplus
}  // extern "C"

#if UINTPTR_MAX == 0xffffffffu
static_assert(sizeof(buffer_config_t) == 32, "the platform's 32-bit buffer configuration");
static_assert(sizeof(effect_config_t) == 64, "the platform's 32-bit effect configuration");
#endif

static_assert(sizeof(effect_uuid_t) == 16, "the platform's 16-byte UUID");
static_assert(sizeof(effect_param_t) == 12, "12-byte record header");

// Bytes n rounded up to a multiple of 4.
constexpr uint32_t effect_param_pad4(uint32_t n) { return (n + 3u) & ~3u; }
#endif
