// SPDX-License-Identifier: GPL-2.0
#include <asm/div64.h>
#include <linux/delay.h>
#include <linux/kernel.h>
#include <linux/kthread.h>
#include <linux/module.h>
#include <linux/mutex.h>

#include "kshim_module.h"

// Gives the shim's tests a module to load and drive, with four typed parameters, logging entry
// points, and helpers for locks, a thread, division and module references. The lock helpers run
// the caller's function between their two acquisitions, so a test can hold two threads there until
// each owns one mutex. Parameters and sample_inits are plain globals that tests also read
// directly.
int sample_level = 3;
module_param(sample_level, int, 0644);
bool sample_flag = 1;
module_param(sample_flag, bool, 0444);
unsigned char sample_byte = 7;
module_param(sample_byte, byte, 0644);
unsigned short sample_ushort = 24000;
module_param(sample_ushort, ushort, 0644);
int sample_inits;

static DEFINE_MUTEX(lock_a);
static DEFINE_MUTEX(lock_b);

struct mutex *sample_lock_a(void)
{
	return &lock_a;
}

void sample_take_ab(void (*between)(void))
{
	mutex_lock(&lock_a);
	between();
	mutex_lock(&lock_b);
	mutex_unlock(&lock_b);
	mutex_unlock(&lock_a);
}

void sample_take_ba(void (*between)(void))
{
	mutex_lock(&lock_b);
	between();
	mutex_lock(&lock_a);
	mutex_unlock(&lock_a);
	mutex_unlock(&lock_b);
}

static DEFINE_MUTEX(count_lock);

static int sample_count(int *count, int add)
{
	int now;

	mutex_lock(&count_lock);
	*count += add;
	now = *count;
	mutex_unlock(&count_lock);
	return now;
}

static int sample_thread(void *data)
{
	int *loops = data;

	while (!kthread_should_stop()) {
		sample_count(loops, 1);
		msleep(100);
	}
	// Adding 0 reads the total under the lock; it becomes kthread_stop's result.
	return sample_count(loops, 0);
}

int sample_thread_run(int loops)
{
	struct task_struct *t;
	int count = 0;

	t = kthread_run(sample_thread, &count, "sample-%d", loops);
	while (sample_count(&count, 0) < loops)
		schedule();
	// The thread writes to count on this stack frame, so it must have ended before the return.
	return kthread_stop(t);
}

u64 sample_do_div(u64 n, u32 base, u32 *rem)
{
	*rem = do_div(n, base);
	// do_div has replaced n with the quotient and returned the remainder.
	return n;
}

static int __init sample_init(void)
{
	sample_inits++;
	pr_info("sample: init level %d\n", sample_level);
	printk("sample: no level");
	pr_cont(" continued\n");
	pr_err("sample: an error\n");
	return 0;
}

static void __exit sample_exit(void)
{
	pr_info("sample: exit\n");
}

module_init(sample_init);
module_exit(sample_exit);
MODULE_LICENSE("GPL");

void sample_pin(void)
{
	__module_get(THIS_MODULE);
}

void sample_unpin(void)
{
	module_put(THIS_MODULE);
}
