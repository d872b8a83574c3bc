#ifndef TVN_SHIM_LINUX_STRING_H
#define TVN_SHIM_LINUX_STRING_H
#include <string.h>
#endif
