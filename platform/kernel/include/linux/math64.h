/* 64-bit division helpers, as the kernel's (exact, any architecture). */
#ifndef TVN_SHIM_LINUX_MATH64_H
#define TVN_SHIM_LINUX_MATH64_H
#include <linux/types.h>
/* The remainder is below the 32-bit divisor, so the cast loses nothing. */
static inline u64 div_u64_rem(u64 dividend, u32 divisor, u32 *remainder) {
  *remainder = (u32)(dividend % divisor);
  return dividend / divisor;
}
static inline u64 div_u64(u64 dividend, u32 divisor) { return dividend / divisor; }
static inline s64 div_s64(s64 dividend, s32 divisor) { return dividend / divisor; }
static inline u64 div64_u64(u64 dividend, u64 divisor) { return dividend / divisor; }
static inline s64 div64_s64(s64 dividend, s64 divisor) { return dividend / divisor; }
/* Widening a first keeps the full product: 65536 * 65536 gives 4294967296, where a 32-bit multiply
   would wrap to 0. */
static inline u64 mul_u32_u32(u32 a, u32 b) { return (u64)a * b; }
#endif
