/* Kernel time on the shim's virtual clock (nanoseconds since start). */
#ifndef TVN_SHIM_LINUX_KTIME_H
#define TVN_SHIM_LINUX_KTIME_H
#include <linux/time64.h>
#ifdef __cplusplus
extern "C" {
#endif
ktime_t ktime_get(void);
void ktime_get_ts64(struct timespec64 *ts);
#ifdef __cplusplus
}
#endif
static inline s64 ktime_to_ms(ktime_t t) { return t / 1000000; }
static inline s64 ktime_to_ns(ktime_t t) { return t; }
#endif
