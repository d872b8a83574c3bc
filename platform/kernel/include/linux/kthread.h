/*
 * Kernel threads run on real threads: kthread_create makes one stopped,
 * wake_up_process starts it, kthread_stop joins it.
 */
#ifndef TVN_SHIM_LINUX_KTHREAD_H
#define TVN_SHIM_LINUX_KTHREAD_H
#include <linux/err.h>
#include <linux/sched.h>
#ifdef __cplusplus
extern "C" {
#endif
struct task_struct *kthread_create(int (*fn)(void *data), void *data, const char *namefmt, ...)
    __attribute__((format(printf, 3, 4)));
int wake_up_process(struct task_struct *t);
struct task_struct *kthread_run(int (*fn)(void *data), void *data, const char *namefmt, ...)
    __attribute__((format(printf, 3, 4)));
int kthread_stop(struct task_struct *t);
bool kthread_should_stop(void);
#ifdef __cplusplus
}
#endif
#endif
