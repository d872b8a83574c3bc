// The legacy audio types of the platform that the effect client uses
// (sessions, I/O handles, device types).
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
  AUDIO_SESSION_OUTPUT_STAGE = -1,
  AUDIO_SESSION_OUTPUT_MIX = 0,
  AUDIO_SESSION_ALLOCATE = 0,
  AUDIO_SESSION_NONE = 0,
} audio_session_t;

typedef int audio_io_handle_t;
#define AUDIO_IO_HANDLE_NONE 0

typedef uint32_t audio_devices_t;
#define AUDIO_DEVICE_NONE 0u

#ifdef __cplusplus
}
#endif
