/*
 * Work items on the shim's system workqueue, driven by the virtual clock:
 * nothing runs by itself; a test runs the due items with
 * torvane::kshim::RunDueWork (or advances to the next one with
 * RunNextWork). Delays are in jiffies (HZ 1000: one jiffy is 1 ms).
 */
#ifndef TVN_SHIM_LINUX_WORKQUEUE_H
#define TVN_SHIM_LINUX_WORKQUEUE_H
#include <linux/jiffies.h>
#include <linux/kernel.h>
#include <linux/types.h>
struct work_struct;
typedef void (*work_func_t)(struct work_struct *work);
struct work_struct {
  work_func_t func;
};
struct delayed_work {
  struct work_struct work;
};
struct workqueue_struct;
#ifdef __cplusplus
extern "C" {
#endif
extern struct workqueue_struct *system_wq;
/* false when the item was already queued (as the kernel's). */
bool queue_delayed_work(struct workqueue_struct *wq, struct delayed_work *dwork, unsigned long delay);
/* Dequeues the item and waits for a run in progress; true when it was queued. */
bool cancel_delayed_work_sync(struct delayed_work *dwork);
bool delayed_work_pending(struct delayed_work *dwork);
#ifdef __cplusplus
}
#endif
#define INIT_DELAYED_WORK(dw, fn) ((dw)->work.func = (fn))
#define DECLARE_DELAYED_WORK(n, fn) struct delayed_work n = {{(fn)}}
#define schedule_delayed_work(dw, delay) queue_delayed_work(system_wq, (dw), (delay))
#define to_delayed_work(w) container_of(w, struct delayed_work, work)
#endif
