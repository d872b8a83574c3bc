#ifndef TVN_SHIM_LINUX_SLAB_H
#define TVN_SHIM_LINUX_SLAB_H
#include <linux/types.h>
#define GFP_KERNEL 0u
#define GFP_ATOMIC 1u
#ifdef __cplusplus
extern "C" {
#endif
/* A GFP_KERNEL allocation in atomic context is recorded as a fault. */
void *kmalloc(size_t size, gfp_t flags);
void *kzalloc(size_t size, gfp_t flags);
void kfree(const void *p);
char *kstrdup(const char *s, gfp_t flags);
void *kmemdup(const void *src, size_t len, gfp_t flags);
#ifdef __cplusplus
}
#endif
#define kcalloc(n, size, flags) kzalloc((n) * (size), flags)
#endif
