#ifndef TVN_SHIM_LINUX_ERRNO_H
#define TVN_SHIM_LINUX_ERRNO_H
#include_next <linux/errno.h>
/* Kernel-internal codes that the uapi header leaves out. */
#define ERESTARTSYS 512
#define ENOTSUPP 524
#endif
