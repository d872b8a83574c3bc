// MD5 as RFC 1321 defines it: four rounds of sixteen steps per 64-byte
// block, little-endian words.

#include "md5.h"

#include <string.h>

namespace {

// Computes MD5 digests, either in one call or over data that arrives in pieces. md5_init sets the
// start state, md5_update feeds whole blocks to md5_transform and keeps the remainder in the
// context, and md5_final pads, adds the bit count and writes the digest. Between calls, block
// holds the last length % 64 bytes not yet hashed, and both later functions depend on that.
inline uint32_t Rotate(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

inline uint32_t Load(const unsigned char* p) {
  // Each byte is widened before its shift, so a high byte of 0x80 or more does not overflow a
  // signed int. Reading by bytes also works at any alignment and on either byte order.
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

constexpr uint32_t kSine[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};

}  // namespace

// One step: a = b + ((a + f(b, c, d) + x[k] + t) <<< s). The 64 steps are
// written out so that the compiler keeps the state in registers (the loop
// form runs at half the speed).
#define MD5_STEP(f, a, b, c, d, k, t, s) \
  a += f(b, c, d) + x[k] + t;            \
  a = b + Rotate(a, s)
// Picks the bits of c where b is 1 and those of d where b is 0, without needing a NOT. MD5_G does
// the same with d choosing between b and c.
#define MD5_F(b, c, d) (d ^ (b & (c ^ d)))
#define MD5_G(b, c, d) (c ^ (d & (b ^ c)))
#define MD5_H(b, c, d) (b ^ c ^ d)
#define MD5_I(b, c, d) (c ^ (b | ~d))

void md5_transform(uint32_t state[4], const unsigned char block[64]) {
  uint32_t x[16];
  for (int i = 0; i < 16; ++i) x[i] = Load(block + 4 * i);
  uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
// Four steps rename the variables once around, so the next use starts again with a, b, c, d in
// their own roles. i is the number of the first step.
#define MD5_ROUND(f, k0, k1, k2, k3, i, s0, s1, s2, s3) \
  MD5_STEP(f, a, b, c, d, k0, kSine[i], s0);            \
  MD5_STEP(f, d, a, b, c, k1, kSine[i + 1], s1);        \
  MD5_STEP(f, c, d, a, b, k2, kSine[i + 2], s2);        \
  MD5_STEP(f, b, c, d, a, k3, kSine[i + 3], s3)
  MD5_ROUND(MD5_F, 0, 1, 2, 3, 0, 7, 12, 17, 22);
  MD5_ROUND(MD5_F, 4, 5, 6, 7, 4, 7, 12, 17, 22);
  MD5_ROUND(MD5_F, 8, 9, 10, 11, 8, 7, 12, 17, 22);
  MD5_ROUND(MD5_F, 12, 13, 14, 15, 12, 7, 12, 17, 22);
  // From here the words are no longer taken in order: step i uses word (5i + 1) % 16 in this
  // round, (3i + 5) % 16 in the third and 7i % 16 in the fourth. Step 17 thus takes word 6.
  MD5_ROUND(MD5_G, 1, 6, 11, 0, 16, 5, 9, 14, 20);
  MD5_ROUND(MD5_G, 5, 10, 15, 4, 20, 5, 9, 14, 20);
  MD5_ROUND(MD5_G, 9, 14, 3, 8, 24, 5, 9, 14, 20);
  MD5_ROUND(MD5_G, 13, 2, 7, 12, 28, 5, 9, 14, 20);
  MD5_ROUND(MD5_H, 5, 8, 11, 14, 32, 4, 11, 16, 23);
  MD5_ROUND(MD5_H, 1, 4, 7, 10, 36, 4, 11, 16, 23);
  MD5_ROUND(MD5_H, 13, 0, 3, 6, 40, 4, 11, 16, 23);
  MD5_ROUND(MD5_H, 9, 12, 15, 2, 44, 4, 11, 16, 23);
  MD5_ROUND(MD5_I, 0, 7, 14, 5, 48, 6, 10, 15, 21);
  MD5_ROUND(MD5_I, 12, 3, 10, 1, 52, 6, 10, 15, 21);
  MD5_ROUND(MD5_I, 8, 15, 6, 13, 56, 6, 10, 15, 21);
  MD5_ROUND(MD5_I, 4, 11, 2, 9, 60, 6, 10, 15, 21);
#undef MD5_ROUND
  state[0] += a;
  state[1] += b;
  state[2] += c;
  state[3] += d;
}

void md5_init(md5_context* context) {
  context->state[0] = 0x67452301;
  context->state[1] = 0xefcdab89;
  context->state[2] = 0x98badcfe;
  context->state[3] = 0x10325476;
  context->length = 0;
}

void md5_update(md5_context* context, const void* data, size_t size) {
  const unsigned char* p = static_cast<const unsigned char*>(data);
  // Taken before length grows, as it tells how many bytes are already waiting in block.
  size_t used = static_cast<size_t>(context->length % 64);
  context->length += size;
  if (used != 0) {
    // With 60 bytes waiting and 100 new ones, 4 complete the block, 64 are hashed straight from
    // the input and 32 are kept.
    size_t n = 64 - used < size ? 64 - used : size;
    memcpy(context->block + used, p, n);
    p += n;
    size -= n;
    if (used + n < 64) return;
    md5_transform(context->state, context->block);
  }
  for (; size >= 64; p += 64, size -= 64) md5_transform(context->state, p);
  memcpy(context->block, p, size);
}

void md5_final(md5_context* context, unsigned char digest[16]) {
  // Saved first, because the padding passes through md5_update and would be counted too.
  const uint64_t bits = context->length * 8;
  static const unsigned char kPad[64] = {0x80};
  size_t used = static_cast<size_t>(context->length % 64);
  // Padding stops 8 bytes short of a block end. 3 waiting bytes get 53, making 56; 60 get 60,
  // making 120. The length is 1 to 64, so the 0x80 byte is always included and kPad is long
  // enough.
  md5_update(context, kPad, used < 56 ? 56 - used : 120 - used);
  unsigned char tail[8];
  for (int i = 0; i < 8; ++i) tail[i] = static_cast<unsigned char>(bits >> (8 * i));
  md5_update(context, tail, sizeof tail);
  // Lowest byte first: a state word of 0x67452301 is written as 01 23 45 67.
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) digest[4 * i + j] = static_cast<unsigned char>(context->state[i] >> (8 * j));
}

void md5_digest(const void* data, size_t size, unsigned char digest[16]) {
  md5_context context;
  md5_init(&context);
  md5_update(&context, data, size);
  md5_final(&context, digest);
}
