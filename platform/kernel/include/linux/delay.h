/*
 * Delays run on the shim's virtual clock: they advance it at once (no real
 * wait) and are logged, so tests can assert wait lengths and give-up times.
 */
#ifndef TVN_SHIM_LINUX_DELAY_H
#define TVN_SHIM_LINUX_DELAY_H
#include <linux/types.h>
#ifdef __cplusplus
extern "C" {
#endif
void msleep(unsigned int ms);
unsigned long msleep_interruptible(unsigned int ms);
void usleep_range(unsigned long min_us, unsigned long max_us);
void udelay(unsigned long us);
void mdelay(unsigned long ms);
void ndelay(unsigned long ns);
#ifdef __cplusplus
}
#endif
#endif
