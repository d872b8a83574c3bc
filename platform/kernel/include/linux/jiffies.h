/*
 * Derives ticks from the virtual clock at 1000 per second, so one jiffy is one millisecond and
 * conversions pass numbers through.
 */
#ifndef TVN_SHIM_LINUX_JIFFIES_H
#define TVN_SHIM_LINUX_JIFFIES_H
#include <linux/ktime.h>
#define HZ 1000
#define jiffies ((unsigned long)ktime_to_ms(ktime_get()))
static inline unsigned int jiffies_to_msecs(unsigned long j) { return (unsigned int)j; }
static inline unsigned long msecs_to_jiffies(unsigned int m) { return m; }
/* The unsigned difference is read as signed, so order survives counter wraparound while the two
   values lie less than half the range apart. */
#define time_after(a, b) ((long)((b) - (a)) < 0)
#define time_before(a, b) time_after(b, a)
#endif
