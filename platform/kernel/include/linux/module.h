/*
 * Module entry points and information. module_init/module_exit register the
 * functions under KBUILD_MODNAME so that a test calls them by module name
 * (tvn_shim_module_init("dravoline")); MODULE_* strings are kept too.
 */
#ifndef TVN_SHIM_LINUX_MODULE_H
#define TVN_SHIM_LINUX_MODULE_H
#include <linux/export.h>
#include <linux/kernel.h>
#include <linux/moduleparam.h>
#include <linux/types.h>

#ifndef KBUILD_MODNAME
#error "KBUILD_MODNAME must name the module"
#endif
#ifdef __cplusplus
extern "C" {
#endif
/* A module and its reference count (rmmod is refused while it is held). */
struct module {
  const char *name;
  int refs;
};
struct module *tvn_shim_this_module(const char *name);
void __module_get(struct module *m);
bool try_module_get(struct module *m);
void module_put(struct module *m);
void tvn_shim_register_module_init(const char *module, int (*fn)(void));
void tvn_shim_register_module_exit(const char *module, void (*fn)(void));
void tvn_shim_register_module_info(const char *module, const char *key, const char *value);
#ifdef __cplusplus
}
#endif

/* Section markers mean nothing here (and would clash with C++ library names). */
#ifndef __cplusplus
#define __init
#define __exit
#endif

#define THIS_MODULE (tvn_shim_this_module(KBUILD_MODNAME))
#define module_init(fn)                                                                     \
  static void __attribute__((constructor)) tvn_shim_init_##fn(void) {                       \
    tvn_shim_register_module_init(KBUILD_MODNAME, fn);                                      \
  }
#define module_exit(fn)                                                                     \
  static void __attribute__((constructor)) tvn_shim_exit_##fn(void) {                       \
    tvn_shim_register_module_exit(KBUILD_MODNAME, fn);                                      \
  }
#define TVN_SHIM_MODINFO(key, value, tag)                                                   \
  static void __attribute__((constructor)) tvn_shim_modinfo_##tag(void) {                   \
    tvn_shim_register_module_info(KBUILD_MODNAME, key, value);                              \
  }
#define MODULE_LICENSE(v) TVN_SHIM_MODINFO("license", v, license)
#define MODULE_DESCRIPTION(v) TVN_SHIM_MODINFO("description", v, description)
#define MODULE_VERSION(v) TVN_SHIM_MODINFO("version", v, version)
#define MODULE_AUTHOR(v) TVN_SHIM_MODINFO("author", v, author)
#define MODULE_SOFTDEP(v) TVN_SHIM_MODINFO("softdep", v, softdep)
#endif
