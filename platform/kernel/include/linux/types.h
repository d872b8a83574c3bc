/* User-space kernel shim: kernel integer types on top of the real uapi types. */
#ifndef TVN_SHIM_LINUX_TYPES_H
#define TVN_SHIM_LINUX_TYPES_H
#include_next <linux/types.h>
#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

typedef __u8 u8;
typedef __u16 u16;
typedef __u32 u32;
typedef __u64 u64;
typedef __s8 s8;
typedef __s16 s16;
typedef __s32 s32;
typedef __s64 s64;
typedef s64 time64_t;
typedef s64 ktime_t;
typedef u32 gfp_t;

#define __user
#define __iomem
#define __maybe_unused __attribute__((unused))
#define __always_unused __attribute__((unused))
#endif
