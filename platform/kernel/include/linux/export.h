#ifndef TVN_SHIM_LINUX_EXPORT_H
#define TVN_SHIM_LINUX_EXPORT_H
/* Exports resolve at link time in user space. */
#define EXPORT_SYMBOL(sym)
#define EXPORT_SYMBOL_GPL(sym)
#endif
