/*
 * Mutexes on real threads. The shim keeps a wait-for graph: a lock that
 * would close a cycle is reported as a deadlock instead of hanging (see
 * tvn_shim_set_deadlock_mode); tvn_shim_mutex_held_by_me answers "does this
 * thread hold it".
 */
#ifndef TVN_SHIM_LINUX_MUTEX_H
#define TVN_SHIM_LINUX_MUTEX_H
#include <linux/types.h>
#ifdef __cplusplus
extern "C" {
#endif
struct mutex {
  const char *name;
  void *impl; /* created on first use */
};
void tvn_shim_mutex_init(struct mutex *m, const char *name);
void mutex_lock(struct mutex *m);
int mutex_lock_interruptible(struct mutex *m);
int mutex_trylock(struct mutex *m);
void mutex_unlock(struct mutex *m);
int mutex_is_locked(struct mutex *m);
void mutex_destroy(struct mutex *m);
int tvn_shim_mutex_held_by_me(struct mutex *m);
#ifdef __cplusplus
}
#endif
#define mutex_init(m) tvn_shim_mutex_init((m), #m)
#define DEFINE_MUTEX(n) struct mutex n = {#n, 0}
#define lockdep_assert_held(m) WARN_ON(!tvn_shim_mutex_held_by_me(m))
#endif
