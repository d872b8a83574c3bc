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
/* Here max is the array's capacity, while num points to the count of elements in use. */
void tvn_shim_register_param_array(const char *module, const char *name, const char *type,
                                   void *addr, unsigned int max, int *num, unsigned int perm);
void tvn_shim_register_param_desc(const char *module, const char *name, const char *text);
#ifdef __cplusplus
}
#endif
/* The constructor runs before main, so parameters are already registered when a test starts. The
   variable must be declared above this line because its address is taken, and its name becomes
   part of the function's name, so one file can register it only once. The type is passed on as
   text. */
#define module_param(name, type, perm)                                                      \
  static void __attribute__((constructor)) tvn_shim_param_##name(void) {                    \
    tvn_shim_register_param(KBUILD_MODNAME, #name, #type, &name, perm);                     \
  }
/* Arrays: shown and set as comma lists; *nump holds the element count. */
#define module_param_array(name, type, nump, perm)                                          \
  static void __attribute__((constructor)) tvn_shim_param_##name(void) {                    \
    tvn_shim_register_param_array(KBUILD_MODNAME, #name, #type, name,                       \
                                  sizeof(name) / sizeof(name[0]), nump, perm);              \
  }
/* A separate function prefix lets a description sit beside module_param for the same name; that
   name is only turned into text here, so it must match the parameter's spelling. */
#define MODULE_PARM_DESC(name, text)                                                        \
  static void __attribute__((constructor)) tvn_shim_desc_##name(void) {                     \
    tvn_shim_register_param_desc(KBUILD_MODNAME, #name, text);                              \
  }
#endif
