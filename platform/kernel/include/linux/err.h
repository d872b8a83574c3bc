/*
 * Carries a negative errno inside a pointer: the top 4095 addresses (-4095 to -1) count as errors,
 * while NULL does not, except in IS_ERR_OR_NULL.
 */
#ifndef TVN_SHIM_LINUX_ERR_H
#define TVN_SHIM_LINUX_ERR_H
#include <linux/compiler.h>
#define MAX_ERRNO 4095
#define IS_ERR_VALUE(x) unlikely((unsigned long)(void *)(x) >= (unsigned long)-MAX_ERRNO)
static inline void *ERR_PTR(long error) { return (void *)error; }
static inline long PTR_ERR(const void *ptr) { return (long)ptr; }
static inline bool IS_ERR(const void *ptr) { return IS_ERR_VALUE((unsigned long)ptr); }
static inline bool IS_ERR_OR_NULL(const void *ptr) { return !ptr || IS_ERR_VALUE((unsigned long)ptr); }
#endif
