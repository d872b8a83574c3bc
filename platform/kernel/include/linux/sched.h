/*
 * Declares the scheduling calls around an opaque task type; each use of current calls a function.
 */
#ifndef TVN_SHIM_LINUX_SCHED_H
#define TVN_SHIM_LINUX_SCHED_H
#include <linux/types.h>
struct task_struct;
#ifdef __cplusplus
extern "C" {
#endif
void schedule(void);
int signal_pending(struct task_struct *t);
struct task_struct *tvn_shim_current(void);
#ifdef __cplusplus
}
#endif
#define current tvn_shim_current()
#define cond_resched() schedule()
#endif
