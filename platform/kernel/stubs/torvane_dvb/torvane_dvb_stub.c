// SPDX-License-Identifier: GPL-2.0
/*
 * Stand-in for the maker's DVB core module torvane-dvb: the attach-callback
 * registry by type, a table of board GPIOs with a history of what was done
 * to them (pin, direction, level, time), and the time base on ktime.
 * debugfs torvane_dvb/: "callbacks" (the registered types), "gpio" (the
 * history, one line an operation), and "attach": a write runs the DVB core's
 * attach flow with a built-in board on the simulated adapter (tvn-i2c-sim):
 * two demodulators (type 14) at the 8-bit addresses 0x80 and 0x70 sharing one
 * reset GPIO, each with a satellite tuner (type 28) at its own address; the
 * frontends are registered with dvb-core, which must be loaded.
 * "cmd" takes the calls user space makes of an attached frontend (its index
 * in the board): "set FE CMD VALUE" and "get FE CMD" (properties), "status
 * FE", "snr FE", "ber FE", "strength FE", "dump FE" (the driver's status
 * dump), "sleep FE" (through dvb-core: its frontend thread stops first),
 * "init FE", "tune FE FREQ RATE" (RATE is the symbol rate and the bandwidth,
 * in Bd and Hz; dvb-core's frontend thread makes the re_tune call and then
 * polls; the answer is the re_tune call's), "diseqc FE WORD" (a 4-byte master
 * command, first byte the word's top), "reply FE" (the DiSEqC slave reply:
 * length and bytes), "burst FE B"; "result" reads the last
 * answer. Demodulator n drives its LNB supply on GPIOs 6 + 2n (enable) and
 * 7 + 2n (13 V select).
 * "hold FE" makes FE's LNB-voltage call at its present voltage; the driver
 * runs it with its device mutex held, and its first GPIO operation waits
 * here until "release FE" (at most TVN_HOLD_BOUND), so that a test orders
 * other callers behind that mutex. The write of the hold returns when it
 * ends: -ETIMEDOUT when its bound released it, -ENOLCK when the call made no
 * GPIO operation. debugfs "hold" reads "held FE" while it waits, else "free".
 */
#include <linux/debugfs.h>
#include <linux/errno.h>
#include <linux/export.h>
#include <linux/i2c.h>
#include <linux/jiffies.h>
#include <linux/ktime.h>
#include <linux/module.h>
#include <linux/mutex.h>
#include <linux/sched.h>
#include <linux/seq_file.h>
#include <linux/spinlock.h>
#include <linux/string.h>
#include <linux/timekeeping.h>
#include <linux/uaccess.h>
#include <linux/wait.h>

#include <tvndvb/torvane_dvb.h>

#include "dvb_core_standin.h"

#define TVN_TYPES 64
#define TVN_GPIOS 64
#define TVN_GPIO_HISTORY 256

static DEFINE_MUTEX(tvn_lock);
static tvn_demod_attach_cb tvn_demod_cbs[TVN_TYPES];
static tvn_tuner_attach_cb tvn_tuner_cbs[TVN_TYPES];

struct tvn_gpio_op {
	s64 at_ns;
	int pin;
	char dir; /* 'c' configured, 'o' output, 'i' input, 's' set */
	int level;
};
static struct tvn_gpio_op tvn_history[TVN_GPIO_HISTORY];
static unsigned int tvn_history_len; /* operations recorded; the ring keeps the last */
static struct dentry *tvn_debugfs;

int demod_attach_register_cb(int type, tvn_demod_attach_cb cb)
{
	if (type < 0 || type >= TVN_TYPES)
		return -EINVAL;
	mutex_lock(&tvn_lock);
	tvn_demod_cbs[type] = cb;
	mutex_unlock(&tvn_lock);
	return 0;
}
EXPORT_SYMBOL(demod_attach_register_cb);

int tuner_attach_register_cb(int type, tvn_tuner_attach_cb cb)
{
	if (type < 0 || type >= TVN_TYPES)
		return -EINVAL;
	mutex_lock(&tvn_lock);
	tvn_tuner_cbs[type] = cb;
	mutex_unlock(&tvn_lock);
	return 0;
}
EXPORT_SYMBOL(tuner_attach_register_cb);

/* A call that holds the driver's device mutex: see "hold" above. */
#define TVN_HOLD_BOUND (3 * HZ) /* below the test VM's 5 s hung-task bound */

static DEFINE_SPINLOCK(tvn_hold_lock);
static DECLARE_WAIT_QUEUE_HEAD(tvn_hold_wait);
/* Under tvn_hold_lock: */
static struct task_struct *tvn_hold_task; /* the holding call, until its GPIO operation */
static int tvn_hold_fe = -1;		   /* its frontend; -1: no hold */
static bool tvn_held;			   /* its GPIO operation waits */
static bool tvn_hold_freed;		   /* "release" came */
static int tvn_hold_outcome;		   /* 0, -ETIMEDOUT, -EINTR, or -ENOLCK: not reached */

/* In the holding call's GPIO operation: waits for "release" or the bound. */
static void tvn_hold_here(void)
{
	long left;
	int fe;

	spin_lock(&tvn_hold_lock);
	if (tvn_hold_task != current) {
		spin_unlock(&tvn_hold_lock);
		return;
	}
	tvn_hold_task = NULL;
	tvn_held = true;
	fe = tvn_hold_fe;
	spin_unlock(&tvn_hold_lock);
	pr_info("torvane-dvb: frontend %d holds the device mutex\n", fe);
	left = wait_event_interruptible_timeout(tvn_hold_wait, READ_ONCE(tvn_hold_freed),
						TVN_HOLD_BOUND);
	spin_lock(&tvn_hold_lock);
	tvn_held = false;
	tvn_hold_outcome = left > 0 ? 0 : left ? -EINTR : -ETIMEDOUT;
	spin_unlock(&tvn_hold_lock);
	pr_info("torvane-dvb: frontend %d releases the device mutex%s\n", fe,
		left ? "" : " (bound reached)");
}

static void tvn_gpio_record(int pin, char dir, int level)
{
	struct tvn_gpio_op *op;

	if (READ_ONCE(tvn_hold_task) == current)
		tvn_hold_here();
	mutex_lock(&tvn_lock);
	op = &tvn_history[tvn_history_len++ % TVN_GPIO_HISTORY];
	op->at_ns = ktime_get_ns();
	op->pin = pin;
	op->dir = dir;
	op->level = level;
	mutex_unlock(&tvn_lock);
}

int tvn_gpio_is_valid(int pin)
{
	return pin >= 0 && pin < TVN_GPIOS;
}
EXPORT_SYMBOL(tvn_gpio_is_valid);

int tvn_demod_gpio_config(struct gpio_config *cfg, const char *label)
{
	if (!cfg || !tvn_gpio_is_valid(cfg->pin))
		return -EINVAL;
	tvn_gpio_record(cfg->pin, 'c', cfg->value);
	return 0;
}
EXPORT_SYMBOL(tvn_demod_gpio_config);

int tvn_gpio_direction_output(int pin, int value)
{
	if (!tvn_gpio_is_valid(pin))
		return -EINVAL;
	tvn_gpio_record(pin, 'o', value);
	return 0;
}
EXPORT_SYMBOL(tvn_gpio_direction_output);

int tvn_gpio_direction_input(int pin)
{
	if (!tvn_gpio_is_valid(pin))
		return -EINVAL;
	tvn_gpio_record(pin, 'i', -1);
	return 0;
}
EXPORT_SYMBOL(tvn_gpio_direction_input);

void tvn_gpio_set_value(int pin, int value)
{
	if (tvn_gpio_is_valid(pin))
		tvn_gpio_record(pin, 's', value);
}
EXPORT_SYMBOL(tvn_gpio_set_value);

void tvn_ktime_get_ts(struct timespec64 *ts)
{
	ktime_get_ts64(ts);
}
EXPORT_SYMBOL(tvn_ktime_get_ts);

static int tvn_callbacks_show(struct seq_file *m, void *unused)
{
	int i;

	mutex_lock(&tvn_lock);
	for (i = 0; i < TVN_TYPES; i++) {
		if (tvn_demod_cbs[i])
			seq_printf(m, "demod %d\n", i);
		if (tvn_tuner_cbs[i])
			seq_printf(m, "tuner %d\n", i);
	}
	mutex_unlock(&tvn_lock);
	return 0;
}
DEFINE_SHOW_ATTRIBUTE(tvn_callbacks);

static int tvn_gpio_show(struct seq_file *m, void *unused)
{
	unsigned int i, first;

	mutex_lock(&tvn_lock);
	first = tvn_history_len > TVN_GPIO_HISTORY ? tvn_history_len - TVN_GPIO_HISTORY : 0;
	for (i = first; i < tvn_history_len; i++) {
		const struct tvn_gpio_op *op = &tvn_history[i % TVN_GPIO_HISTORY];

		seq_printf(m, "%lld pin %d %c %d\n", op->at_ns, op->pin, op->dir, op->level);
	}
	mutex_unlock(&tvn_lock);
	return 0;
}
DEFINE_SHOW_ATTRIBUTE(tvn_gpio);

#define TVN_BOARD_RESET_PIN 5

static struct demod_config tvn_board[2];
static struct dvb_frontend *tvn_fes[2];
static const struct dvb_core_hooks *tvn_core; /* dvb-core, held from the attach on */
static DEFINE_SPINLOCK(tvn_result_lock);
static char tvn_result[64];

static int tvn_find_sim(struct device *dev, void *data)
{
	struct i2c_adapter *adap = i2c_verify_adapter(dev);

	if (!adap || strcmp(adap->name, "tvn-i2c-sim"))
		return 0;
	*(struct i2c_adapter **)data = adap;
	return 1;
}

static void tvn_board_gpio_off(struct gpio_config *g)
{
	g->pin = -1;
}

static ssize_t tvn_attach_write(struct file *file, const char __user *buf, size_t len, loff_t *pos)
{
	struct i2c_adapter *found = NULL, *adap;
	tvn_demod_attach_cb demod_cb;
	tvn_tuner_attach_cb tuner_cb;
	int i;

	if (tvn_core)
		return len; /* the board is attached once */
	i2c_for_each_dev(&found, tvn_find_sim);
	if (!found)
		return -ENODEV;
	mutex_lock(&tvn_lock);
	demod_cb = tvn_demod_cbs[QV_DTV_DEMOD_ATBM7821];
	tuner_cb = tvn_tuner_cbs[QV_TUNER_RDA5815M];
	mutex_unlock(&tvn_lock);
	if (!demod_cb)
		return -ENODEV;
	/* Both held for the frontends' lifetime: neither goes away under them. */
	tvn_core = symbol_get(dvb_core_hooks);
	if (!tvn_core) {
		pr_err("torvane-dvb: no dvb-core to register the frontends with\n");
		return -ENODEV;
	}
	adap = i2c_get_adapter(found->nr);
	if (!adap) {
		symbol_put(dvb_core_hooks);
		tvn_core = NULL;
		return -ENODEV;
	}
	for (i = 0; i < ARRAY_SIZE(tvn_board); i++) {
		struct demod_config *cfg = &tvn_board[i];
		struct dvb_frontend *fe, *tuned = NULL;

		memset(cfg, 0, sizeof(*cfg));
		cfg->id = QV_DTV_DEMOD_ATBM7821;
		cfg->i2c_adap = adap;
		cfg->i2c_addr = i ? 0x70 : 0x80;
		cfg->ts_out_mode = i;
		cfg->reset.pin = TVN_BOARD_RESET_PIN;
		tvn_board_gpio_off(&cfg->ant_power);
		cfg->lnb_en.pin = 6 + 2 * i;
		cfg->lnb_sel.pin = 7 + 2 * i;
		tvn_board_gpio_off(&cfg->other);
		cfg->tuner1.id = QV_TUNER_RDA5815M;
		cfg->tuner1.i2c_adap = adap;
		cfg->tuner1.i2c_addr = 0x18 + i;
		cfg->tuner1.xtal = 1;
		tvn_board_gpio_off(&cfg->tuner1.reset);
		tvn_board_gpio_off(&cfg->tuner1.power);
		fe = demod_cb(cfg);
		if (fe && tvn_core->fe_register(fe)) {
			pr_err("torvane-dvb: dvb-core refused demod %d\n", i);
			fe = NULL;
		}
		tvn_fes[i] = fe;
		if (fe && tuner_cb)
			tuned = tuner_cb(fe, &cfg->tuner1);
		pr_info("torvane-dvb: board demod %d at 0x%02x %s, tuner at 0x%02x %s\n", i, cfg->i2c_addr,
			fe ? "attached" : "failed", cfg->tuner1.i2c_addr, tuned ? "attached" : "failed");
	}
	return len;
}

static const struct file_operations tvn_attach_fops = {
	.owner = THIS_MODULE,
	.write = tvn_attach_write,
};

/* The holding call of "hold": 0 once released, else why it did not hold. */
static int tvn_hold(struct dvb_frontend *fe, int index)
{
	int outcome;

	if (!fe->ops.set_voltage)
		return -ENOLCK;
	spin_lock(&tvn_hold_lock);
	if (tvn_hold_fe >= 0) {
		spin_unlock(&tvn_hold_lock);
		return -EBUSY;
	}
	tvn_hold_fe = index;
	tvn_hold_task = current;
	tvn_hold_freed = false;
	tvn_hold_outcome = -ENOLCK;
	spin_unlock(&tvn_hold_lock);
	fe->ops.set_voltage(fe, fe->dtv_property_cache.voltage);
	spin_lock(&tvn_hold_lock);
	tvn_hold_task = NULL;
	tvn_hold_fe = -1;
	outcome = tvn_hold_outcome;
	spin_unlock(&tvn_hold_lock);
	return outcome;
}

/* "release": ends the hold of frontend index; -ESRCH when it holds nothing. */
static int tvn_release(int index)
{
	int ret = -ESRCH;

	spin_lock(&tvn_hold_lock);
	if (tvn_held && tvn_hold_fe == index) {
		WRITE_ONCE(tvn_hold_freed, true);
		ret = 0;
	}
	spin_unlock(&tvn_hold_lock);
	if (!ret)
		wake_up_all(&tvn_hold_wait);
	return ret;
}

/* One call of user space on frontend fe; its answer goes to out (empty: no such call). */
static void tvn_call(const char *verb, struct dvb_frontend *fe, int index, u32 a, u32 b,
		     char *out, size_t size)
{
	struct dtv_property p = {};
	enum fe_status status = 0;
	u16 snr = 0;
	int ret;

	if (!strcmp(verb, "set") && fe->ops.set_property) {
		p.cmd = a;
		p.u.data = b;
		ret = fe->ops.set_property(fe, &p);
		snprintf(out, size, "%d\n", ret);
	} else if (!strcmp(verb, "get") && fe->ops.get_property) {
		p.cmd = a;
		ret = fe->ops.get_property(fe, &p);
		snprintf(out, size, "%d %u\n", ret, p.u.data);
	} else if (!strcmp(verb, "status") && fe->ops.read_status) {
		ret = fe->ops.read_status(fe, &status);
		snprintf(out, size, "%d 0x%x\n", ret, status);
	} else if (!strcmp(verb, "snr") && fe->ops.read_snr) {
		ret = fe->ops.read_snr(fe, &snr);
		snprintf(out, size, "%d %u\n", ret, snr);
	} else if (!strcmp(verb, "tune") && fe->ops.tune) {
		fe->dtv_property_cache.frequency = a;
		fe->dtv_property_cache.symbol_rate = b;
		fe->dtv_property_cache.bandwidth_hz = b;
		ret = tvn_core->fe_tune(fe, &status);
		snprintf(out, size, "%d 0x%x\n", ret, status);
	} else if (!strcmp(verb, "diseqc") && fe->ops.diseqc_send_master_cmd) {
		struct dvb_diseqc_master_cmd cmd = { { a >> 24, a >> 16, a >> 8, a }, 4 };

		ret = fe->ops.diseqc_send_master_cmd(fe, &cmd);
		snprintf(out, size, "%d\n", ret);
	} else if (!strcmp(verb, "reply") && fe->ops.diseqc_recv_slave_reply) {
		struct dvb_diseqc_slave_reply reply = {};
		int i, n;

		ret = fe->ops.diseqc_recv_slave_reply(fe, &reply);
		n = scnprintf(out, size, "%d %d", ret, reply.msg_len);
		for (i = 0; i < reply.msg_len && i < sizeof(reply.msg); i++)
			n += scnprintf(out + n, size - n, " %02x", reply.msg[i]);
		scnprintf(out + n, size - n, "\n");
	} else if (!strcmp(verb, "burst") && fe->ops.diseqc_send_burst) {
		ret = fe->ops.diseqc_send_burst(fe, a ? SEC_MINI_B : SEC_MINI_A);
		snprintf(out, size, "%d\n", ret);
	} else if (!strcmp(verb, "ber") && fe->ops.read_ber) {
		u32 ber = 0;

		ret = fe->ops.read_ber(fe, &ber);
		snprintf(out, size, "%d %u\n", ret, ber);
	} else if (!strcmp(verb, "strength") && fe->ops.read_signal_strength) {
		u16 strength = 0;

		ret = fe->ops.read_signal_strength(fe, &strength);
		snprintf(out, size, "%d %u\n", ret, strength);
	} else if (!strcmp(verb, "dump") && fe->ops.read_status) {
		ret = fe->ops.read_status(NULL, &status); /* no frontend: the driver dumps its state */
		snprintf(out, size, "%d\n", ret);
	} else if (!strcmp(verb, "sleep")) {
		ret = tvn_core->fe_sleep(fe);
		snprintf(out, size, "%d\n", ret);
	} else if (!strcmp(verb, "init") && fe->ops.init) {
		ret = fe->ops.init(fe);
		snprintf(out, size, "%d\n", ret);
	} else if (!strcmp(verb, "release")) {
		snprintf(out, size, "%d\n", tvn_release(index));
	}
}

static void tvn_set_result(const char *answer)
{
	spin_lock(&tvn_result_lock);
	strscpy(tvn_result, answer, sizeof(tvn_result));
	spin_unlock(&tvn_result_lock);
}

static ssize_t tvn_cmd_write(struct file *file, const char __user *ubuf, size_t len, loff_t *pos)
{
	char buf[64], verb[12], answer[sizeof(tvn_result)] = "";
	unsigned int index;
	int a = 0, b = 0, n, ret;

	if (len >= sizeof(buf))
		return -EINVAL;
	if (copy_from_user(buf, ubuf, len))
		return -EFAULT;
	buf[len] = 0;
	n = sscanf(buf, "%11s %u %i %i", verb, &index, &a, &b);
	if (n < 2 || index >= ARRAY_SIZE(tvn_fes) || !tvn_fes[index])
		return -EINVAL;
	/* The hold answers by its write alone: the calls made meanwhile keep "result". */
	if (!strcmp(verb, "hold")) {
		ret = tvn_hold(tvn_fes[index], index);
		return ret ? ret : len;
	}
	tvn_call(verb, tvn_fes[index], index, (u32)a, (u32)b, answer, sizeof(answer));
	if (!answer[0]) {
		tvn_set_result("unknown call\n");
		return -EINVAL;
	}
	tvn_set_result(answer);
	return len;
}

static const struct file_operations tvn_cmd_fops = {
	.owner = THIS_MODULE,
	.write = tvn_cmd_write,
};

static int tvn_result_show(struct seq_file *m, void *unused)
{
	char answer[sizeof(tvn_result)];

	spin_lock(&tvn_result_lock);
	strscpy(answer, tvn_result, sizeof(answer));
	spin_unlock(&tvn_result_lock);
	seq_puts(m, answer);
	return 0;
}
DEFINE_SHOW_ATTRIBUTE(tvn_result);

static int tvn_hold_show(struct seq_file *m, void *unused)
{
	int fe;

	spin_lock(&tvn_hold_lock);
	fe = tvn_held ? tvn_hold_fe : -1;
	spin_unlock(&tvn_hold_lock);
	if (fe >= 0)
		seq_printf(m, "held %d\n", fe);
	else
		seq_puts(m, "free\n");
	return 0;
}
DEFINE_SHOW_ATTRIBUTE(tvn_hold);

static int __init tvn_init(void)
{
	tvn_debugfs = debugfs_create_dir("torvane_dvb", NULL);
	debugfs_create_file("callbacks", 0444, tvn_debugfs, NULL, &tvn_callbacks_fops);
	debugfs_create_file("gpio", 0444, tvn_debugfs, NULL, &tvn_gpio_fops);
	debugfs_create_file("attach", 0200, tvn_debugfs, NULL, &tvn_attach_fops);
	debugfs_create_file("cmd", 0200, tvn_debugfs, NULL, &tvn_cmd_fops);
	debugfs_create_file("result", 0444, tvn_debugfs, NULL, &tvn_result_fops);
	debugfs_create_file("hold", 0444, tvn_debugfs, NULL, &tvn_hold_fops);
	return 0;
}

/*
 * The drivers that attached keep this module loaded, so this runs before any
 * attach; otherwise it gives the frontends back to dvb-core.
 */
static void __exit tvn_exit(void)
{
	int i;

	debugfs_remove_recursive(tvn_debugfs);
	if (!tvn_core)
		return;
	for (i = 0; i < ARRAY_SIZE(tvn_fes); i++)
		if (tvn_fes[i])
			tvn_core->fe_unregister(tvn_fes[i]);
	symbol_put(dvb_core_hooks);
}

module_init(tvn_init);
module_exit(tvn_exit);

MODULE_DESCRIPTION("torvane-dvb stand-in: attach callbacks, board GPIOs, time base");
MODULE_LICENSE("GPL");
