/* LSB-first bit reader over a bounded byte array. A read past the bound
 * yields 0 and leaves the position invalid (-1); later reads yield 0. */
#ifndef PEXO_BITREADER_H
#define PEXO_BITREADER_H

#include <stdint.h>
#include <string.h>

typedef struct bitreader {
  const uint8_t* data;
  int64_t nbytes;
  int64_t bound; /* in bits */
  int64_t pos;   /* -1 once a read failed */
} bitreader;

static inline void br_init(bitreader* b, const uint8_t* data, int64_t nbytes, int64_t pos) {
  if (nbytes < 0 || data == NULL) nbytes = 0;
  if (nbytes > INT64_MAX / 8) nbytes = INT64_MAX / 8;
  b->data = data;
  b->nbytes = nbytes;
  b->bound = nbytes * 8;
  b->pos = pos < 0 ? -1 : pos;
}

/* Reads n bits (0..32). */
static inline uint32_t br_read(bitreader* b, int n) {
  if (b->pos < 0) return 0;
  if (n <= 0) return 0;
  if (n > 32 || n > b->bound - b->pos) {
    b->pos = -1;
    return 0;
  }
  int64_t byte = b->pos >> 3;
  unsigned shift = (unsigned)(b->pos & 7);
  uint64_t w = 0;
  if (byte + 8 <= b->nbytes) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    memcpy(&w, b->data + byte, 8);
#else
    for (int k = 0; k < 8; k++) w |= (uint64_t)b->data[byte + k] << (8 * k);
#endif
  } else {
    /* Near the end: only the bytes that exist (the bound keeps the field inside). */
    for (int k = 0; byte + k < b->nbytes && k < 8; k++) w |= (uint64_t)b->data[byte + k] << (8 * k);
  }
  b->pos += n;
  return (uint32_t)((w >> shift) & ((n == 32) ? 0xFFFFFFFFull : ((1ull << n) - 1)));
}

static inline int32_t br_read_signed(bitreader* b, int n) {
  uint32_t v = br_read(b, n);
  if (n > 0 && n < 32 && (v & (1u << (n - 1)))) return (int32_t)v - (int32_t)(1u << n);
  return (int32_t)v;
}

static inline void br_skip(bitreader* b, int n) { (void)br_read(b, n); }

#endif
