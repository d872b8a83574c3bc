// MD5 (RFC 1321), for the build-id lines' file digests.
#pragma once

#include <stddef.h>
#include <stdint.h>

struct md5_context {
  uint32_t state[4];
  uint64_t length;  // bytes
  unsigned char block[64];
};

// The block function: one 64-byte block into state.
void md5_transform(uint32_t state[4], const unsigned char block[64]);
void md5_init(md5_context* context);
void md5_update(md5_context* context, const void* data, size_t size);
void md5_final(md5_context* context, unsigned char digest[16]);
void md5_digest(const void* data, size_t size, unsigned char digest[16]);
