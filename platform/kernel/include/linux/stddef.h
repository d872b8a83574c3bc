#ifndef TVN_SHIM_LINUX_STDDEF_H
#define TVN_SHIM_LINUX_STDDEF_H
#include_next <linux/stddef.h>
#include <stddef.h>
#endif
