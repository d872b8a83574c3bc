/* Spinlocks map to shim mutexes (same deadlock detection); no IRQ state. */
#ifndef TVN_SHIM_LINUX_SPINLOCK_H
#define TVN_SHIM_LINUX_SPINLOCK_H
#include <linux/mutex.h>
typedef struct {
  struct mutex m;
} spinlock_t;
#define DEFINE_SPINLOCK(n) spinlock_t n = {{#n, 0}}
#define spin_lock_init(l) tvn_shim_mutex_init(&(l)->m, #l)
#define spin_lock(l) mutex_lock(&(l)->m)
#define spin_unlock(l) mutex_unlock(&(l)->m)
#define spin_lock_irqsave(l, flags) ((void)(flags), mutex_lock(&(l)->m))
#define spin_unlock_irqrestore(l, flags) ((void)(flags), mutex_unlock(&(l)->m))
#endif
