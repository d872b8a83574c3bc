/*
 * Splits a time into seconds and nanoseconds and gives the unit conversion factors.
 */
#ifndef TVN_SHIM_LINUX_TIME64_H
#define TVN_SHIM_LINUX_TIME64_H
#include <linux/types.h>
struct timespec64 {
  time64_t tv_sec;
  long tv_nsec;
};
#define NSEC_PER_SEC 1000000000L
#define NSEC_PER_MSEC 1000000L
#define USEC_PER_MSEC 1000L
#define MSEC_PER_SEC 1000L
#endif
