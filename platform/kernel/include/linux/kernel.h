/*
 * Supplies the arithmetic, limit and diagnostic helpers that kernel-style code expects, as macros
 * over plain C plus a few functions. The macros work on whatever types they are given, while the
 * warning and bug checks hand the condition's result, text and location to shim functions.
 */
#ifndef TVN_SHIM_LINUX_KERNEL_H
#define TVN_SHIM_LINUX_KERNEL_H
#include_next <linux/kernel.h>
#include <limits.h>
#include <stdarg.h>
#include <stdio.h>
#include <linux/compiler.h>
#include <linux/printk.h>
#include <linux/types.h>

#ifndef ARRAY_SIZE
#define ARRAY_SIZE(a) (sizeof(a) / sizeof((a)[0]))
#endif
/* The constant is unsigned long, so n must be below that type's width. */
#define BIT(n) (1UL << (n))
#define U8_MAX ((u8)~0U)
#define U16_MAX ((u16)~0U)
#define U32_MAX ((u32)~0U)
#define S32_MAX ((s32)(U32_MAX >> 1))
/* The chosen argument is evaluated twice, so pass expressions without side effects; max, min_t,
   max_t and clamp share this rule. */
#define min(a, b) ((a) < (b) ? (a) : (b))
#define max(a, b) ((a) > (b) ? (a) : (b))
/* Both sides are cast before comparing, so a negative value with an unsigned t compares as a large
   one. */
#define min_t(t, a, b) ((t)(a) < (t)(b) ? (t)(a) : (t)(b))
#define max_t(t, a, b) ((t)(a) > (t)(b) ? (t)(a) : (t)(b))
/* For positive integers: 10 by 4 gives 13 / 4 = 3, while 8 by 4 gives 11 / 4 = 2. The sum n + d -
   1 must fit its type. */
#define DIV_ROUND_UP(n, d) (((n) + (d) - 1) / (d))
#define clamp(v, lo, hi) min(max(v, lo), hi)
#define clamp_val(v, lo, hi) clamp(v, lo, hi)
#define swap(a, b)                  \
  do {                              \
    __typeof__(a) tvn_swap_ = (a);  \
    (a) = (b);                      \
    (b) = tvn_swap_;                \
  } while (0)
#ifndef __cplusplus
/* The kernel's abs: any signed integer type. */
#define abs(x)                               \
  ({                                         \
    __typeof__(x) tvn_abs_ = (x);            \
    tvn_abs_ < 0 ? -tvn_abs_ : tvn_abs_;     \
  })
#endif
#ifndef container_of
/* Steps back from a member's address to the start of its enclosing object, so ptr must point at
   that very member. */
#define container_of(ptr, type, member) ((type *)((char *)(ptr) - offsetof(type, member)))
#endif
#define WARN_ON(cond) tvn_shim_warn_on(!!(cond), #cond, __FILE__, __LINE__)
#define WARN_ON_ONCE(cond) WARN_ON(cond)
#define BUG_ON(cond) tvn_shim_bug_on(!!(cond), #cond, __FILE__, __LINE__)
#ifdef __cplusplus
extern "C" {
#endif
/* Like snprintf, but returns what it wrote (without the NUL), as the kernel's does. */
int scnprintf(char *buf, size_t size, const char *fmt, ...) __attribute__((format(printf, 3, 4)));
/* The kernel's rules: base 0 or 16 takes "0x", one trailing newline; -EINVAL, -ERANGE. */
int kstrtouint(const char *s, unsigned int base, unsigned int *res);
int kstrtoint(const char *s, unsigned int base, int *res);
int tvn_shim_warn_on(int cond, const char *text, const char *file, int line);
void tvn_shim_bug_on(int cond, const char *text, const char *file, int line);
#ifdef __cplusplus
}
#endif
#endif
