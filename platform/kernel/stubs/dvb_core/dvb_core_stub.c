// SPDX-License-Identifier: GPL-2.0
/*
 * Stand-in for the platform's dvb-core.
 *
 * Events: the frontend events (status word and a frequency), the last
 * DVB_CORE_EVENTS of them, one a line in debugfs dvb_core/events. The
 * drivers raise them with dvb_frontend_add_event (blind-scan events); the
 * frontend thread raises one for each change of the status it reads.
 *
 * Frontend thread: for a frontend registered by torvane-dvb (dvb_core_hooks),
 * as dvb-core runs it for a hardware-algorithm frontend. A tune starts it,
 * or wakes the running one: it calls the tune operation with re_tune, then
 * again without re_tune (the driver reads the status) each time the delay
 * that the call before returned has passed, until a new tune (re_tune again),
 * a sleep or the frontend's unregistration stops it. debugfs
 * dvb_core/frontends shows each registered frontend, one a line:
 *   <id> polling|idle tunes <n> polls <n> status 0x<s> delay <ms>
 */
#include <linux/debugfs.h>
#include <linux/export.h>
#include <linux/jiffies.h>
#include <linux/kthread.h>
#include <linux/module.h>
#include <linux/mutex.h>
#include <linux/seq_file.h>
#include <linux/spinlock.h>
#include <linux/wait.h>

#include "dvb_core_standin.h"

#define DVB_CORE_EVENTS 256
#define DVB_CORE_FRONTENDS 4
/* The delay until the driver gives one (it leaves it while a blind scan runs). */
#define DVB_CORE_FIRST_DELAY (3 * HZ)
/* How long a tune waits for its re_tune call (a satellite lock check may take 3 s). */
#define DVB_CORE_TUNE_WAIT (10 * HZ)

struct dvb_core_event {
	u32 status;
	u32 frequency;
};

static DEFINE_SPINLOCK(dvb_core_lock);
static struct dvb_core_event dvb_core_events[DVB_CORE_EVENTS];
static unsigned int dvb_core_count; /* events raised; the ring keeps the last */
static struct dentry *dvb_core_debugfs;

struct dvb_core_fe {
	struct dvb_frontend *fe; /* NULL: a free slot */
	struct mutex lock;	 /* serialises the thread's start and stop */
	struct task_struct *thread; /* while it runs; under lock */
	wait_queue_head_t wake;	    /* the thread waits here for its delay, a tune or its stop */
	wait_queue_head_t done;	    /* tunes wait here for their re_tune call */
	spinlock_t state_lock;	    /* the fields below */
	unsigned long asked;	    /* tunes asked */
	unsigned long served;	    /* tunes served by a re_tune call (or ended by a stop) */
	int tune_ret;		    /* the last re_tune call's result and status */
	enum fe_status tune_status;
	enum fe_status status;	    /* the last status a call gave */
	unsigned int tunes, polls;  /* calls with and without re_tune */
	unsigned int delay;	    /* the last delay, jiffies */
};

static DEFINE_MUTEX(dvb_core_fes_lock); /* registration */
static struct dvb_core_fe dvb_core_fes[DVB_CORE_FRONTENDS];

static void dvb_core_record(u32 status, u32 frequency)
{
	unsigned long flags;
	struct dvb_core_event *e;

	spin_lock_irqsave(&dvb_core_lock, flags);
	e = &dvb_core_events[dvb_core_count++ % DVB_CORE_EVENTS];
	e->status = status;
	e->frequency = frequency;
	spin_unlock_irqrestore(&dvb_core_lock, flags);
}

/*
 * Called by the drivers, also with their own locks held: it only records,
 * with the frontend's cached frequency.
 */
void dvb_frontend_add_event(struct dvb_frontend *fe, enum fe_status status)
{
	dvb_core_record(status, fe ? fe->dtv_property_cache.frequency : 0);
}
EXPORT_SYMBOL(dvb_frontend_add_event);

/* The thread's event for a new status, with the frequency get_frontend reports (no lock held). */
static void dvb_core_status_event(struct dvb_frontend *fe, enum fe_status status)
{
	struct dtv_frontend_properties p = {};
	u32 frequency = fe->dtv_property_cache.frequency;

	if (fe->ops.get_frontend && !fe->ops.get_frontend(fe, &p))
		frequency = p.frequency;
	dvb_core_record(status, frequency);
}

static bool dvb_core_tune_asked(struct dvb_core_fe *f)
{
	bool asked;

	spin_lock(&f->state_lock);
	asked = f->asked != f->served;
	spin_unlock(&f->state_lock);
	return asked;
}

static int dvb_core_fe_thread(void *data)
{
	struct dvb_core_fe *f = data;
	struct dvb_frontend *fe = f->fe;
	unsigned int delay = DVB_CORE_FIRST_DELAY;
	enum fe_status status = 0, last = 0;

	while (!kthread_should_stop()) {
		unsigned long asked;
		bool re_tune;
		int ret;

		spin_lock(&f->state_lock);
		asked = f->asked;
		re_tune = asked != f->served;
		spin_unlock(&f->state_lock);
		if (re_tune) {
			/* A new tune: its first status is an event whatever came before. */
			status = 0;
			last = 0;
		}
		ret = fe->ops.tune(fe, re_tune, 0, &delay, &status);
		if (status != last) {
			dvb_core_status_event(fe, status);
			last = status;
		}
		spin_lock(&f->state_lock);
		if (re_tune) {
			f->tunes++;
			f->served = asked;
			f->tune_ret = ret;
			f->tune_status = status;
		} else {
			f->polls++;
		}
		f->status = status;
		f->delay = delay;
		spin_unlock(&f->state_lock);
		if (re_tune)
			wake_up_all(&f->done);
		/* Interruptible: a thread waiting for its next poll is not a hung task. */
		wait_event_interruptible_timeout(f->wake,
						 kthread_should_stop() || dvb_core_tune_asked(f),
						 max(delay, 1U));
	}
	return 0;
}

/* Stops f's thread, with f->lock held; tunes still waiting end with -EINTR. */
static void dvb_core_fe_stop(struct dvb_core_fe *f)
{
	if (!f->thread)
		return;
	kthread_stop(f->thread);
	f->thread = NULL;
	spin_lock(&f->state_lock);
	if (f->served != f->asked) {
		f->served = f->asked;
		f->tune_ret = -EINTR;
		f->tune_status = 0;
	}
	spin_unlock(&f->state_lock);
	wake_up_all(&f->done);
}

static struct dvb_core_fe *dvb_core_fe_of(struct dvb_frontend *fe)
{
	return fe ? fe->frontend_priv : NULL;
}

static int dvb_core_fe_register(struct dvb_frontend *fe)
{
	struct dvb_core_fe *f;
	int i, ret = -ENOSPC;

	if (!fe || !fe->ops.tune)
		return -EINVAL;
	mutex_lock(&dvb_core_fes_lock);
	if (dvb_core_fe_of(fe)) {
		ret = -EBUSY;
		goto out;
	}
	for (i = 0; i < DVB_CORE_FRONTENDS; i++) {
		f = &dvb_core_fes[i];
		if (f->fe)
			continue;
		spin_lock(&f->state_lock);
		f->asked = 0;
		f->served = 0;
		f->tune_ret = 0;
		f->tune_status = 0;
		f->status = 0;
		f->tunes = 0;
		f->polls = 0;
		f->delay = 0;
		spin_unlock(&f->state_lock);
		f->fe = fe;
		fe->id = i;
		fe->frontend_priv = f;
		ret = 0;
		break;
	}
out:
	mutex_unlock(&dvb_core_fes_lock);
	return ret;
}

static void dvb_core_fe_unregister(struct dvb_frontend *fe)
{
	struct dvb_core_fe *f;

	mutex_lock(&dvb_core_fes_lock);
	f = dvb_core_fe_of(fe);
	if (f) {
		mutex_lock(&f->lock);
		dvb_core_fe_stop(f);
		mutex_unlock(&f->lock);
		fe->frontend_priv = NULL;
		f->fe = NULL;
	}
	mutex_unlock(&dvb_core_fes_lock);
}

static int dvb_core_fe_tune(struct dvb_frontend *fe, enum fe_status *status)
{
	struct dvb_core_fe *f = dvb_core_fe_of(fe);
	struct task_struct *thread;
	unsigned long ticket;
	long left;
	int ret;

	if (!f)
		return -ENODEV;
	mutex_lock(&f->lock);
	spin_lock(&f->state_lock);
	ticket = ++f->asked;
	spin_unlock(&f->state_lock);
	if (f->thread) {
		wake_up(&f->wake);
	} else {
		thread = kthread_run(dvb_core_fe_thread, f, "dvb-core-fe%d", fe->id);
		if (IS_ERR(thread)) {
			spin_lock(&f->state_lock);
			f->served = f->asked;
			spin_unlock(&f->state_lock);
			mutex_unlock(&f->lock);
			return PTR_ERR(thread);
		}
		f->thread = thread;
	}
	mutex_unlock(&f->lock);
	left = wait_event_interruptible_timeout(f->done, (long)(READ_ONCE(f->served) - ticket) >= 0,
						DVB_CORE_TUNE_WAIT);
	if (left < 0)
		return left;
	if (!left)
		return -ETIMEDOUT;
	spin_lock(&f->state_lock);
	ret = f->tune_ret;
	*status = f->tune_status;
	spin_unlock(&f->state_lock);
	return ret;
}

static int dvb_core_fe_sleep(struct dvb_frontend *fe)
{
	struct dvb_core_fe *f = dvb_core_fe_of(fe);
	int ret = 0;

	if (!f)
		return -ENODEV;
	mutex_lock(&f->lock);
	dvb_core_fe_stop(f);
	if (fe->ops.sleep)
		ret = fe->ops.sleep(fe);
	mutex_unlock(&f->lock);
	return ret;
}

const struct dvb_core_hooks dvb_core_hooks = {
	.fe_register = dvb_core_fe_register,
	.fe_unregister = dvb_core_fe_unregister,
	.fe_tune = dvb_core_fe_tune,
	.fe_sleep = dvb_core_fe_sleep,
};
EXPORT_SYMBOL_GPL(dvb_core_hooks);

static int dvb_core_events_show(struct seq_file *m, void *unused)
{
	struct dvb_core_event copy[DVB_CORE_EVENTS / 4];
	unsigned int first, i, n = 0, at = 0;
	unsigned long flags;

	/* Copied out in parts: seq_printf may sleep, the lock is a spinlock. */
	do {
		spin_lock_irqsave(&dvb_core_lock, flags);
		first = dvb_core_count > DVB_CORE_EVENTS ? dvb_core_count - DVB_CORE_EVENTS : 0;
		if (at < first)
			at = first;
		for (n = 0; at + n < dvb_core_count && n < ARRAY_SIZE(copy); n++)
			copy[n] = dvb_core_events[(at + n) % DVB_CORE_EVENTS];
		spin_unlock_irqrestore(&dvb_core_lock, flags);
		for (i = 0; i < n; i++)
			seq_printf(m, "0x%x %u\n", copy[i].status, copy[i].frequency);
		at += n;
	} while (n == ARRAY_SIZE(copy));
	return 0;
}
DEFINE_SHOW_ATTRIBUTE(dvb_core_events);

static int dvb_core_frontends_show(struct seq_file *m, void *unused)
{
	int i;

	mutex_lock(&dvb_core_fes_lock);
	for (i = 0; i < DVB_CORE_FRONTENDS; i++) {
		struct dvb_core_fe *f = &dvb_core_fes[i];
		unsigned int tunes, polls, delay;
		enum fe_status status;
		bool running;

		if (!f->fe)
			continue;
		running = READ_ONCE(f->thread);
		spin_lock(&f->state_lock);
		tunes = f->tunes;
		polls = f->polls;
		status = f->status;
		delay = f->delay;
		spin_unlock(&f->state_lock);
		seq_printf(m, "%d %s tunes %u polls %u status 0x%x delay %u\n", i,
			   running ? "polling" : "idle", tunes, polls, status, jiffies_to_msecs(delay));
	}
	mutex_unlock(&dvb_core_fes_lock);
	return 0;
}
DEFINE_SHOW_ATTRIBUTE(dvb_core_frontends);

static int __init dvb_core_init(void)
{
	int i;

	for (i = 0; i < DVB_CORE_FRONTENDS; i++) {
		mutex_init(&dvb_core_fes[i].lock);
		init_waitqueue_head(&dvb_core_fes[i].wake);
		init_waitqueue_head(&dvb_core_fes[i].done);
		spin_lock_init(&dvb_core_fes[i].state_lock);
	}
	dvb_core_debugfs = debugfs_create_dir("dvb_core", NULL);
	debugfs_create_file("events", 0444, dvb_core_debugfs, NULL, &dvb_core_events_fops);
	debugfs_create_file("frontends", 0444, dvb_core_debugfs, NULL, &dvb_core_frontends_fops);
	return 0;
}

/* torvane-dvb holds dvb_core_hooks while it has frontends here: none are left. */
static void __exit dvb_core_exit(void)
{
	int i;

	debugfs_remove_recursive(dvb_core_debugfs);
	for (i = 0; i < DVB_CORE_FRONTENDS; i++)
		WARN_ON(dvb_core_fes[i].fe);
}

module_init(dvb_core_init);
module_exit(dvb_core_exit);

MODULE_DESCRIPTION("platform dvb-core stand-in: frontend events and the frontend thread");
MODULE_LICENSE("GPL");
