// System properties, libcutils' interface, over the shared property store.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define PROP_NAME_MAX 32
#define PROP_VALUE_MAX 92
#define PROPERTY_KEY_MAX PROP_NAME_MAX
#define PROPERTY_VALUE_MAX PROP_VALUE_MAX

// Copies the value (or default_value when unset) into value, which holds
// PROPERTY_VALUE_MAX bytes, always NUL-terminated; returns its length.
int property_get(const char* key, char* value, const char* default_value);

// Same truth words as android::base::GetBoolProperty; returns 0 or 1.
int8_t property_get_bool(const char* key, int8_t default_value);

// Decimal, 0x hex or 0 octal; default_value when unset, unparsable or out of range.
int64_t property_get_int64(const char* key, int64_t default_value);
int32_t property_get_int32(const char* key, int32_t default_value);

// 0 on success, negative on failure.
int property_set(const char* key, const char* value);

#ifdef __cplusplus
}
#endif
