#ifndef TVN_SHIM_LINUX_INIT_H
#define TVN_SHIM_LINUX_INIT_H
#include <linux/module.h>
#endif
