// The typed field interface: integers, integer arrays, byte buffers,
// strings, availability, resets and erase.
#include <stdlib.h>
#include <string.h>

#include "brenquil_internal.h"

// The descriptor of idx, or NULL for an index out of range.
static const brenquil_descr_t* field(uint32_t idx) {
  // Runs on every lookup, so a function that starts with field() needs no set-up call; one that
  // reads brenquil_descr directly must call it first.
  brenquil_pre_init();
  return idx < BRENQUIL_FIELD_COUNT ? &brenquil_descr[idx] : NULL;
}

// Checks an element count against the field's count rule.
static int count_fits(const brenquil_descr_t* d, uint32_t n) {
  // With the check on, a field of 6 takes exactly 6 elements; with it off, 0 to 6 pass, so a
  // caller that refuses an empty value must test for zero itself.
  return d->u8_check_count == 1 ? n == d->u32_count : n <= d->u32_count;
}

// Stores the value lowest byte first whatever the host's byte order; 0x01020304 becomes 04 03 02
// 01.
static void put_le32(uint8_t* p, int32_t value) {
  const uint32_t v = (uint32_t)value;
  for (int i = 0; i < 4; ++i) p[i] = (uint8_t)(v >> (8 * i));
}

static int32_t get_le32(const uint8_t* p) {
  return (int32_t)((uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24));
}

int brenquil_set_integer(uint32_t idx, int32_t value) {
  const brenquil_descr_t* d = field(idx);
  if (d == NULL) return 0;
  // A field with the exact-count rule can be set here only if its count is one.
  if (d->u8_check_count == 1 && d->u32_count != 1) return 0;
  uint8_t bytes[4];
  if (d->field_type == CFG_CHAR_8BIT) {
    if (value < -128 || value > 127) return 0;
    bytes[0] = (uint8_t)value;
  } else if (d->field_type == CFG_INT_32BIT) {
    put_le32(bytes, value);
  } else {
    return 0;
  }
  // field_type doubles as the element width, 1 for CFG_CHAR_8BIT and 4 for CFG_INT_32BIT, so it is
  // also the byte length here.
  return _brenquil_write_data(idx, d->field_type, bytes);
}

// Decodes only the first element and touches *value only on success; value may be NULL when just
// the result matters. A byte is zero-extended, so a stored 0xFF reads as 255.
int brenquil_get_integer(uint32_t idx, int32_t* value) {
  const brenquil_descr_t* d = field(idx);
  if (d == NULL) return 0;
  uint32_t len;
  uint8_t* data;
  if (!_brenquil_read_data(idx, &len, &data)) return 0;
  int ok = 1;
  int32_t v = 0;
  if (len == 0) {
    ok = 0;
  } else if (d->field_type == CFG_INT_32BIT && len >= 4) {
    v = get_le32(data);
  } else if (d->field_type == CFG_CHAR_8BIT) {
    v = data[0];
  } else {
    ok = 0;
  }
  free(data);
  if (ok && value != NULL) *value = v;
  return ok;
}

int brenquil_set_integer_array(uint32_t idx, uint32_t n, const int32_t* values) {
  const brenquil_descr_t* d = field(idx);
  if (d == NULL || n == 0 || values == NULL || !count_fits(d, n)) return 0;
  if (d->field_type != CFG_CHAR_8BIT && d->field_type != CFG_INT_32BIT) return 0;
  uint8_t* bytes = malloc((size_t)n * d->field_type);
  if (bytes == NULL) return 0;
  for (uint32_t i = 0; i < n; ++i) {
    if (d->field_type == CFG_INT_32BIT) {
      put_le32(bytes + 4 * i, values[i]);
    } else if (values[i] < -128 || values[i] > 127) {
      free(bytes);
      return 0;
    } else {
      bytes[i] = (uint8_t)values[i];
    }
  }
  int ok = _brenquil_write_data(idx, n * d->field_type, bytes);
  free(bytes);
  return ok;
}

// Returns a heap array the caller must free, or NULL on failure. *count is filled in before the
// last checks, so test the pointer first and not the count.
int32_t* brenquil_get_integer_array(uint32_t idx, uint32_t* count) {
  const brenquil_descr_t* d = field(idx);
  if (d == NULL) return NULL;
  if (d->field_type != CFG_CHAR_8BIT && d->field_type != CFG_INT_32BIT) return NULL;
  uint32_t len;
  uint8_t* data;
  if (!_brenquil_read_data(idx, &len, &data)) return NULL;
  const uint32_t n = len / d->field_type;
  if (count != NULL) *count = n;
  if (n > d->u32_count) {
    free(data);
    return NULL;
  }
  // An empty field asks for one byte, since malloc(0) may return NULL, which callers would take
  // for a failure.
  int32_t* values = malloc(n > 0 ? (size_t)n * sizeof *values : 1);
  if (values != NULL) {
    for (uint32_t i = 0; i < n; ++i) {
      values[i] = d->field_type == CFG_CHAR_8BIT ? (int32_t)data[i] : get_le32(data + 4 * i);
    }
  }
  free(data);
  return values;
}

int brenquil_set_data_buff(uint32_t idx, uint32_t size, const uint8_t* data) {
  const brenquil_descr_t* d = field(idx);
  if (d == NULL || size == 0 || data == NULL || d->field_type != CFG_CHAR_8BIT) return 0;
  if (d->u8_check_count == 1 && size != d->u32_count) return 0;
  if (size > d->u32_eep_data_len) return 0;
  return _brenquil_write_data(idx, size, data);
}

uint8_t* brenquil_get_data_buff(uint32_t idx, uint32_t* size) {
  if (field(idx) == NULL) return NULL;
  uint32_t len;
  uint8_t* data;
  if (!_brenquil_read_data(idx, &len, &data)) return NULL;
  // The extra byte holds a terminating zero, which lets brenquil_get_string return this buffer as
  // a C string; *size leaves it out. The caller frees the result.
  uint8_t* out = malloc((size_t)len + 1);
  if (out != NULL) {
    memcpy(out, data, len);
    out[len] = 0;
    if (size != NULL) *size = len;
  }
  free(data);
  return out;
}

int brenquil_set_string(uint32_t idx, const char* text) {
  const brenquil_descr_t* d = field(idx);
  if (d == NULL || text == NULL || d->field_type != CFG_CHAR_8BIT) return 0;
  const size_t len = strlen(text);
  // The size_t comparison comes first, so the cast to 32 bits cannot cut off a huge length. The
  // terminator is not stored.
  if (len > d->u32_count || !count_fits(d, (uint32_t)len)) return 0;
  return _brenquil_write_data(idx, (uint32_t)len, (const uint8_t*)text);
}

char* brenquil_get_string(uint32_t idx) {
  const brenquil_descr_t* d = field(idx);
  if (d == NULL || d->field_type != CFG_CHAR_8BIT) return NULL;
  return (char*)brenquil_get_data_buff(idx, NULL);
}

int brenquil_is_available(uint32_t idx) {
  if (field(idx) == NULL) return 0;
  uint32_t len;
  uint8_t* data;
  if (!_brenquil_read_data(idx, &len, &data)) return 0;
  free(data);
  return 1;
}

// Takes one of three ways: a field without a default is erased, a single value goes through
// brenquil_set_integer and its range checks, and anything longer is copied raw, so its default
// must supply u32_eep_data_len bytes.
int brenquil_reset_to_def(uint32_t idx) {
  const brenquil_descr_t* d = field(idx);
  if (d == NULL) return 0;
  if (d->pt_def_value == NULL) return _brenquil_erase_field(idx);
  if (d->u32_count == 1) {
    const int32_t v =
        d->field_type == CFG_CHAR_8BIT ? *(const int8_t*)d->pt_def_value : *(const int32_t*)d->pt_def_value;
    return brenquil_set_integer(idx, v);
  }
  return _brenquil_write_data(idx, d->u32_eep_data_len, d->pt_def_value);
}

// Resets every field of one access class; a failure does not stop the walk.
static int reset_class(uint8_t access) {
  int ok = 1;
  for (uint32_t i = 0; i < BRENQUIL_FIELD_COUNT; ++i) {
    // Access classes are compared for equality, not as bits, so neither reset below touches an
    // ACCESS_FOREVER field.
    if (brenquil_descr[i].u8_access_mask == access && !brenquil_reset_to_def(i)) ok = 0;
  }
  return ok;
}

int brenquil_reset_public(void) {
  brenquil_pre_init();
  return reset_class(ACCESS_USER);
}

int brenquil_reset_factory(void) {
  brenquil_pre_init();
  return reset_class(ACCESS_FACTORY);
}

int brenquil_erase(void) {
  brenquil_pre_init();
  return _brenquil_device_erase();
}
