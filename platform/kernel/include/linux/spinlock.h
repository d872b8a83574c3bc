/*
 * Spinlocks map to shim mutexes (same deadlock detection). spin_lock_irqsave
 * also marks the thread as in atomic context until the matching restore:
 * anything that sleeps there (msleep, a GFP_KERNEL allocation, a mutex) is
 * recorded as a fault (torvane::kshim::AtomicFaults).
 */
#ifndef TVN_SHIM_LINUX_SPINLOCK_H
#define TVN_SHIM_LINUX_SPINLOCK_H
#include <linux/mutex.h>
typedef struct {
  struct mutex m;
} spinlock_t;
#ifdef __cplusplus
extern "C" {
#endif
void tvn_shim_spin_lock(spinlock_t *l, int irqsave);
void tvn_shim_spin_unlock(spinlock_t *l, int irqsave);
/* Hard-IRQ entry and exit of a test's interrupt pump: atomic context. */
void tvn_shim_atomic_enter(void);
void tvn_shim_atomic_exit(void);
int tvn_shim_in_atomic(void);
#ifdef __cplusplus
}
#endif
#define DEFINE_SPINLOCK(n) spinlock_t n = {{#n, 0}}
#define spin_lock_init(l) tvn_shim_mutex_init(&(l)->m, #l)
#define spin_lock(l) tvn_shim_spin_lock((l), 0)
#define spin_unlock(l) tvn_shim_spin_unlock((l), 0)
#define spin_lock_irqsave(l, flags) ((void)(flags = 0), tvn_shim_spin_lock((l), 1))
#define spin_unlock_irqrestore(l, flags) ((void)(flags), tvn_shim_spin_unlock((l), 1))
#endif
