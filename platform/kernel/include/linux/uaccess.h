/*
 * copy_to_user/copy_from_user: plain copies, with fault injection
 * (tvn_shim_uaccess_fail_after) and a refused null user pointer.
 */
#ifndef TVN_SHIM_LINUX_UACCESS_H
#define TVN_SHIM_LINUX_UACCESS_H
#include <linux/types.h>
#ifdef __cplusplus
extern "C" {
#endif
unsigned long copy_to_user(void __user *to, const void *from, unsigned long n);
unsigned long copy_from_user(void *to, const void __user *from, unsigned long n);
#ifdef __cplusplus
}
#endif
#endif
