/*
 * Turns a condition that holds at compile time into a build failure.
 */
#ifndef TVN_SHIM_LINUX_BUILD_BUG_H
#define TVN_SHIM_LINUX_BUILD_BUG_H
#ifndef __cplusplus
#include <assert.h>
#endif
#define BUILD_BUG_ON(cond) static_assert(!(cond), #cond)
#endif
