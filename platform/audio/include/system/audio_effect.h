// The legacy (C) audio effect types the effect parameter records use.
#pragma once

#include <stdint.h>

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

#ifdef __cplusplus
}  // extern "C"

static_assert(sizeof(effect_uuid_t) == 16, "the platform's 16-byte UUID");
static_assert(sizeof(effect_param_t) == 12, "12-byte record header");

// Bytes n rounded up to a multiple of 4.
constexpr uint32_t effect_param_pad4(uint32_t n) { return (n + 3u) & ~3u; }
#endif
