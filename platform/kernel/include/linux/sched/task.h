/* References on a task: the task stays valid until the last put. */
#ifndef TVN_SHIM_LINUX_SCHED_TASK_H
#define TVN_SHIM_LINUX_SCHED_TASK_H
#include <linux/sched.h>
#ifdef __cplusplus
extern "C" {
#endif
struct task_struct *get_task_struct(struct task_struct *t);
void put_task_struct(struct task_struct *t);
#ifdef __cplusplus
}
#endif
#endif
