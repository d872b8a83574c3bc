#ifndef TVN_SHIM_LINUX_LOCKDEP_H
#define TVN_SHIM_LINUX_LOCKDEP_H
#include <linux/kernel.h>
#include <linux/mutex.h>
#endif
