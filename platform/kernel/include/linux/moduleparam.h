/*
 * Module parameters are plain globals; module_param registers each in a name
 * table (tvn_shim_param_set/get by name, as writing /sys/module/.../parameters).
 */
#ifndef TVN_SHIM_LINUX_MODULEPARAM_H
#define TVN_SHIM_LINUX_MODULEPARAM_H
#include <linux/types.h>
#ifdef __cplusplus
extern "C" {
#endif
void tvn_shim_register_param(const char *module, const char *name, const char *type, void *addr,
                             unsigned int perm);
#ifdef __cplusplus
}
#endif
#define module_param(name, type, perm)                                                      \
  static void __attribute__((constructor)) tvn_shim_param_##name(void) {                    \
    tvn_shim_register_param(KBUILD_MODNAME, #name, #type, &name, perm);                     \
  }
#define MODULE_PARM_DESC(name, text)
#endif
