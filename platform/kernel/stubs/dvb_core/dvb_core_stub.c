// SPDX-License-Identifier: GPL-2.0
/*
 * Stand-in for the platform's dvb-core: keeps the frontend events the
 * drivers raise (status word and the frontend's cached frequency), the last
 * DVB_CORE_EVENTS of them, readable one a line in debugfs dvb_core/events.
 */
#include <linux/debugfs.h>
#include <linux/export.h>
#include <linux/module.h>
#include <linux/seq_file.h>
#include <linux/spinlock.h>

#include <tvndvb/dvb_frontend.h>

#define DVB_CORE_EVENTS 256

struct dvb_core_event {
	u32 status;
	u32 frequency;
};

static DEFINE_SPINLOCK(dvb_core_lock);
static struct dvb_core_event dvb_core_events[DVB_CORE_EVENTS];
static unsigned int dvb_core_count; /* events raised; the ring keeps the last */
static struct dentry *dvb_core_debugfs;

/* Called by the drivers, also with their own locks held: it only records. */
void dvb_frontend_add_event(struct dvb_frontend *fe, enum fe_status status)
{
	unsigned long flags;
	struct dvb_core_event *e;

	spin_lock_irqsave(&dvb_core_lock, flags);
	e = &dvb_core_events[dvb_core_count++ % DVB_CORE_EVENTS];
	e->status = status;
	e->frequency = fe ? fe->dtv_property_cache.frequency : 0;
	spin_unlock_irqrestore(&dvb_core_lock, flags);
}
EXPORT_SYMBOL(dvb_frontend_add_event);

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

static int __init dvb_core_init(void)
{
	dvb_core_debugfs = debugfs_create_dir("dvb_core", NULL);
	debugfs_create_file("events", 0444, dvb_core_debugfs, NULL, &dvb_core_events_fops);
	return 0;
}

static void __exit dvb_core_exit(void)
{
	debugfs_remove_recursive(dvb_core_debugfs);
}

module_init(dvb_core_init);
module_exit(dvb_core_exit);

MODULE_DESCRIPTION("platform dvb-core stand-in: frontend events");
MODULE_LICENSE("GPL");
