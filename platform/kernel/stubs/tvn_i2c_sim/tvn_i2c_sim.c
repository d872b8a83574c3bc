// SPDX-License-Identifier: GPL-2.0
/*
 * A simulated I2C adapter for the front-end drivers in the test VM. Its chips
 * are the shared register-level core of platform/kernel/sim (tvn_chip_sim.c,
 * the same C file as the user-space models'): two demodulators at 7-bit 0x40
 * and 0x70 (the board's address bytes 0x80, an 8-bit one, and 0x70), each
 * with a satellite tuner at 0x18 and 0x19 behind the demodulator's I2C gate
 * (01:03 = 1), with the cable window, the DiSEqC block (busy for the time on
 * air), the L1-part2 byte queue and, on the first demodulator, the
 * symbol-rate detector over a planted sky. Debian's i2c-stub speaks SMBus
 * only; these chips need plain transfers.
 *
 * debugfs tvn_i2c_sim/:
 *   reg    "DEMOD BASE OFFSET VALUE" (hex) sets a demodulator register, e.g.
 *          the lock flags a scenario wants;
 *   tp     "KHZ KBAUD STANDARD" (4 DVB-S, 5 DVB-S2) plants a transponder;
 *   reply  "DEMOD BYTE..." (hex, at most 8) is the DiSEqC reply of that
 *          demodulator's next transmission with the reply enabled; no bytes
 *          clear it;
 *   l1     "DEMOD HEX" queues an L1-part2 block (its bytes as hex digits),
 *          reported decoded.
 */
#include <linux/debugfs.h>
#include <linux/errno.h>
#include <linux/i2c.h>
#include <linux/kernel.h>
#include <linux/module.h>
#include <linux/mutex.h>
#include <linux/slab.h>
#include <linux/string.h>
#include <linux/uaccess.h>
#include <linux/vmalloc.h>

#include "tvn_chip_sim.h"

#define SIM_DEMODS 2

struct sim_chips {
	u16 addr, tuner_addr;
	struct tvn_sim_demod *demod;
	struct tvn_sim_tuner tuner;
};

static struct sim_chips sim_chips[SIM_DEMODS] = {
	{ .addr = 0x40, .tuner_addr = 0x18 },
	{ .addr = 0x70, .tuner_addr = 0x19 },
};
static struct tvn_sim_sky sim_sky;
static DEFINE_MUTEX(sim_lock);
static struct dentry *sim_debugfs;

static int sim_master_xfer(struct i2c_adapter *adap, struct i2c_msg *msgs, int num)
{
	int i, ret = -ENXIO;

	if (num < 1)
		return -EINVAL;
	mutex_lock(&sim_lock);
	for (i = 0; i < SIM_DEMODS; i++) {
		struct sim_chips *c = &sim_chips[i];

		if (msgs[0].addr == c->addr)
			ret = tvn_sim_demod_xfer(c->demod, msgs, num);
		else if (msgs[0].addr == c->tuner_addr && tvn_sim_gate_open(c->demod))
			ret = tvn_sim_tuner_xfer(&c->tuner, msgs, num);
	}
	mutex_unlock(&sim_lock);
	return ret; /* -ENXIO: nobody answered, e.g. the gate is closed */
}

static u32 sim_functionality(struct i2c_adapter *adap)
{
	return I2C_FUNC_I2C;
}

static const struct i2c_algorithm sim_algorithm = {
	.master_xfer = sim_master_xfer,
	.functionality = sim_functionality,
};

static struct i2c_adapter sim_adapter = {
	.owner = THIS_MODULE,
	.name = "tvn-i2c-sim",
	.algo = &sim_algorithm,
};

/* A debugfs file that takes writes only, served by sim_<name>_write. */
#define SIM_WRITE_FOPS(name)                                       \
	static const struct file_operations sim_##name##_fops = { \
		.owner = THIS_MODULE,                              \
		.write = sim_##name##_write,                       \
	}

/* A debugfs write as a string; the caller kfrees it. */
static char *sim_user_text(const char __user *ubuf, size_t len, size_t max)
{
	if (!len || len > max)
		return ERR_PTR(-EINVAL);
	return memdup_user_nul(ubuf, len);
}

static ssize_t sim_reg_write(struct file *file, const char __user *ubuf, size_t len, loff_t *pos)
{
	unsigned int demod, base, offset, value;
	char *buf = sim_user_text(ubuf, len, 31);
	int n;

	if (IS_ERR(buf))
		return PTR_ERR(buf);
	n = sscanf(buf, "%x %x %x %x", &demod, &base, &offset, &value);
	kfree(buf);
	if (n != 4 || demod >= SIM_DEMODS || base > 0xff || offset > 0xff || value > 0xff)
		return -EINVAL;
	mutex_lock(&sim_lock);
	sim_chips[demod].demod->regs[base << 8 | offset] = value;
	mutex_unlock(&sim_lock);
	return len;
}

SIM_WRITE_FOPS(reg);

static ssize_t sim_tp_write(struct file *file, const char __user *ubuf, size_t len, loff_t *pos)
{
	struct tvn_sim_transponder tp;
	char *buf = sim_user_text(ubuf, len, 39);
	int n, ret = len;

	if (IS_ERR(buf))
		return PTR_ERR(buf);
	n = sscanf(buf, "%u %u %u", &tp.khz, &tp.kbaud, &tp.standard);
	kfree(buf);
	if (n != 3 || !tp.kbaud)
		return -EINVAL;
	mutex_lock(&sim_lock);
	if (sim_sky.n < TVN_SIM_SKY_MAX)
		sim_sky.tp[sim_sky.n++] = tp;
	else
		ret = -ENOSPC;
	mutex_unlock(&sim_lock);
	return ret;
}

SIM_WRITE_FOPS(tp);

static ssize_t sim_reply_write(struct file *file, const char __user *ubuf, size_t len, loff_t *pos)
{
	unsigned int demod, b[TVN_SIM_REPLY_MAX];
	u8 bytes[TVN_SIM_REPLY_MAX];
	char *buf = sim_user_text(ubuf, len, 63);
	int n, i;

	if (IS_ERR(buf))
		return PTR_ERR(buf);
	n = sscanf(buf, "%x %x %x %x %x %x %x %x %x", &demod, &b[0], &b[1], &b[2], &b[3], &b[4], &b[5],
		   &b[6], &b[7]);
	kfree(buf);
	if (n < 1 || demod >= SIM_DEMODS)
		return -EINVAL;
	for (i = 0; i < n - 1; i++) {
		if (b[i] > 0xff)
			return -EINVAL;
		bytes[i] = b[i];
	}
	mutex_lock(&sim_lock);
	tvn_sim_diseqc_set_reply(sim_chips[demod].demod, bytes, n - 1, false, -1, true);
	mutex_unlock(&sim_lock);
	return len;
}

SIM_WRITE_FOPS(reply);

static ssize_t sim_l1_write(struct file *file, const char __user *ubuf, size_t len, loff_t *pos)
{
	char *buf = sim_user_text(ubuf, len, 2 * TVN_SIM_L1_MAX + 8), *hex;
	unsigned int demod;
	size_t digits;
	u8 *bytes;
	int ret = -EINVAL;

	if (IS_ERR(buf))
		return PTR_ERR(buf);
	hex = strchr(buf, ' ');
	if (!hex || sscanf(buf, "%u", &demod) != 1 || demod >= SIM_DEMODS)
		goto out;
	hex = strim(hex);
	digits = strlen(hex);
	if (!digits || digits % 2 || digits > 2 * TVN_SIM_L1_MAX)
		goto out;
	bytes = kmalloc(digits / 2, GFP_KERNEL);
	ret = -ENOMEM;
	if (!bytes)
		goto out;
	ret = -EINVAL;
	if (!hex2bin(bytes, hex, digits / 2)) {
		mutex_lock(&sim_lock);
		tvn_sim_l1_plant(sim_chips[demod].demod, bytes, digits / 2, true);
		mutex_unlock(&sim_lock);
		ret = len;
	}
	kfree(bytes);
out:
	kfree(buf);
	return ret;
}

SIM_WRITE_FOPS(l1);

static void sim_free(void)
{
	int i;

	for (i = 0; i < SIM_DEMODS; i++)
		vfree(sim_chips[i].demod);
}

static int __init sim_init(void)
{
	int i, ret;

	for (i = 0; i < SIM_DEMODS; i++) {
		struct sim_chips *c = &sim_chips[i];

		c->demod = vmalloc(sizeof(*c->demod));
		if (!c->demod) {
			sim_free();
			return -ENOMEM;
		}
		tvn_sim_demod_init(c->demod, TVN_SIM_DEMOD_ID);
		tvn_sim_diseqc_enable(c->demod);
		c->demod->regs[0x1591] = 0x80; /* the symbol-rate detector: done, nothing found */
		tvn_sim_tuner_init(&c->tuner);
	}
	tvn_sim_sky_attach(sim_chips[0].demod, &sim_sky, &sim_chips[0].tuner);
	ret = i2c_add_adapter(&sim_adapter);
	if (ret) {
		sim_free();
		return ret;
	}
	sim_debugfs = debugfs_create_dir("tvn_i2c_sim", NULL);
	debugfs_create_file("reg", 0200, sim_debugfs, NULL, &sim_reg_fops);
	debugfs_create_file("tp", 0200, sim_debugfs, NULL, &sim_tp_fops);
	debugfs_create_file("reply", 0200, sim_debugfs, NULL, &sim_reply_fops);
	debugfs_create_file("l1", 0200, sim_debugfs, NULL, &sim_l1_fops);
	return 0;
}

static void __exit sim_exit(void)
{
	debugfs_remove_recursive(sim_debugfs);
	i2c_del_adapter(&sim_adapter);
	sim_free();
}

module_init(sim_init);
module_exit(sim_exit);

MODULE_DESCRIPTION("simulated I2C adapter with the demodulator and satellite tuner models");
MODULE_LICENSE("GPL");
