#ifndef TVN_SHIM_LINUX_COMPILER_H
#define TVN_SHIM_LINUX_COMPILER_H
#include <linux/types.h>
#define likely(x) __builtin_expect(!!(x), 1)
#define unlikely(x) __builtin_expect(!!(x), 0)
/* Marked accesses: relaxed atomics, so that tsan sees them as the kernel's are meant. */
#define READ_ONCE(x) __atomic_load_n(&(x), __ATOMIC_RELAXED)
#define WRITE_ONCE(x, v) __atomic_store_n(&(x), (v), __ATOMIC_RELAXED)
#endif
