/* LSB-first bit reader over a bounded byte array. A read past the bound
 * yields 0 and leaves the position invalid (-1); later reads yield 0.
 *
 * Bits come from a 64-bit cache that is refilled a word at a time while
 * eight bytes remain, byte by byte after that: nothing past the array is
 * ever read. br_read checks every field; br_get is for runs of fields whose
 * total the caller has checked with br_has, so that the hot loops of the
 * block readers carry no per-field checks. */
#ifndef PEXO_BITREADER_H
#define PEXO_BITREADER_H

#include <stdint.h>
#include <string.h>

typedef struct bitreader {
  const uint8_t* next; /* next byte to load into the cache */
  const uint8_t* end;
  uint64_t cache; /* unread bits, least significant first; above `avail` only later bits or 0 */
  int avail;      /* unread bits in the cache */
  int bad;        /* a read failed */
  int64_t bound;  /* in bits */
  int64_t over;   /* bits by which the start lay beyond the bound (nothing is readable) */
} bitreader;

/* Loads bytes until more than 56 bits are cached or the array is used up. */
static inline void br_fill(bitreader* b) {
  if (b->end - b->next >= 8) {
    uint64_t w;
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    memcpy(&w, b->next, 8);
#else
    w = 0;
    for (int k = 0; k < 8; k++) w |= (uint64_t)b->next[k] << (8 * k);
#endif
    b->cache |= w << b->avail;
    b->next += (63 - b->avail) >> 3;
    b->avail |= 56;
  } else {
    while (b->avail <= 56 && b->next < b->end) {
      b->cache |= (uint64_t)*b->next++ << b->avail;
      b->avail += 8;
    }
  }
}

static inline void br_init(bitreader* b, const uint8_t* data, int64_t nbytes, int64_t pos) {
  if (nbytes < 0 || data == NULL) nbytes = 0;
  if (nbytes > INT64_MAX / 8) nbytes = INT64_MAX / 8;
  b->end = data == NULL ? data : data + nbytes;
  b->next = b->end;
  b->cache = 0;
  b->avail = 0;
  b->bad = pos < 0;
  b->bound = nbytes * 8;
  b->over = 0;
  if (b->bad) return;
  if (pos >= b->bound) {
    b->over = pos - b->bound;
    return;
  }
  b->next = data + (pos >> 3);
  int skip = (int)(pos & 7);
  if (skip != 0) {
    br_fill(b);
    b->cache >>= skip;
    b->avail -= skip;
  }
}

/* Bits between the position and the bound (negative when the start lay beyond it). */
static inline int64_t br_left(const bitreader* b) {
  return 8 * (int64_t)(b->end - b->next) + b->avail - b->over;
}

/* The position in bits, or -1 once a read failed. */
static inline int64_t br_pos(const bitreader* b) { return b->bad ? -1 : b->bound - br_left(b); }

/* True when n more bits (n >= 0) can be read. */
static inline int br_has(const bitreader* b, int64_t n) { return !b->bad && n <= br_left(b); }

/* Reads n bits, 0 <= n <= 32, that br_has has vouched for. */
static inline uint32_t br_get(bitreader* b, int n) {
  if (b->avail < n) br_fill(b);
  uint32_t v = (uint32_t)(b->cache & ((1ull << n) - 1));
  b->cache >>= n;
  b->avail -= n;
  return v;
}

/* Reads `count` fields of n bits (0 <= n <= 32) that br_has has vouched for
 * into out, keeping the low 16 bits of each. The fields of one cached word
 * are taken apart independently of each other. */
static inline void br_get_run(bitreader* b, int n, int count, uint16_t* out) {
  if (n == 0) {
    memset(out, 0, (size_t)count * sizeof *out);
    return;
  }
  uint64_t mask = (1ull << n) - 1;
  while (count > 0) {
    br_fill(b);
    int k = b->avail / n;
    if (k > count) k = count;
    uint64_t c = b->cache;
    for (int j = 0; j < k; j++) out[j] = (uint16_t)((c >> (j * n)) & mask);
    b->cache = c >> (k * n);
    b->avail -= k * n;
    out += k;
    count -= k;
  }
}

/* Reads n bits (0..32), checked. */
static inline uint32_t br_read(bitreader* b, int n) {
  if (b->bad || n <= 0) return 0;
  if (n > 32 || n > br_left(b)) {
    b->bad = 1;
    return 0;
  }
  return br_get(b, n);
}

static inline int32_t br_sign(uint32_t v, int n) {
  if (n > 0 && n < 32 && (v & (1u << (n - 1)))) return (int32_t)v - (int32_t)(1u << n);
  return (int32_t)v;
}

static inline int32_t br_read_signed(bitreader* b, int n) { return br_sign(br_read(b, n), n); }

static inline void br_skip(bitreader* b, int n) { (void)br_read(b, n); }

#endif
