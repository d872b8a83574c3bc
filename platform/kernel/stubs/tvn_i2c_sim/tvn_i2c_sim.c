// SPDX-License-Identifier: GPL-2.0
/*
 * A simulated I2C adapter for the front-end drivers in the test VM: two
 * demodulator models (byte registers base:offset; a write [base, offset,
 * value], a read [base, offset] + read 1; chip id 0xa8 at 00:00) at 7-bit
 * 0x40 and 0x70 (the board's address bytes 0x80, an 8-bit one, and 0x70), each with a satellite tuner model (8-bit registers, writes
 * [reg, data...] with auto-increment, reads [reg] + read n; identity 0x58
 * 0xf8) at 0x18 and 0x19 behind the demodulator's I2C gate (01:03 = 1).
 * Debian's i2c-stub speaks SMBus only; these chips need plain transfers.
 * debugfs tvn_i2c_sim/reg: a write "DEMOD BASE OFFSET VALUE" (hex) sets a
 * demodulator register, e.g. the lock flags a scenario wants.
 */
#include <linux/debugfs.h>
#include <linux/errno.h>
#include <linux/i2c.h>
#include <linux/module.h>
#include <linux/mutex.h>
#include <linux/slab.h>
#include <linux/uaccess.h>
#include <linux/vmalloc.h>

#define SIM_DEMODS 2

struct sim_demod {
	u16 addr;
	u16 tuner_addr;
	u8 *regs; /* 64 KiB, base << 8 | offset */
	u8 tuner[256];
};

static struct sim_demod sim_demods[SIM_DEMODS] = {
	{ .addr = 0x40, .tuner_addr = 0x18 },
	{ .addr = 0x70, .tuner_addr = 0x19 },
};
static DEFINE_MUTEX(sim_lock);
static struct dentry *sim_debugfs;

static int sim_demod_xfer(struct sim_demod *d, struct i2c_msg *msgs, int num)
{
	if (num == 1 && !(msgs[0].flags & I2C_M_RD) && msgs[0].len == 3) {
		d->regs[msgs[0].buf[0] << 8 | msgs[0].buf[1]] = msgs[0].buf[2];
		return num;
	}
	if (num == 2 && !(msgs[0].flags & I2C_M_RD) && msgs[0].len == 2 && (msgs[1].flags & I2C_M_RD) &&
	    msgs[1].len == 1) {
		msgs[1].buf[0] = d->regs[msgs[0].buf[0] << 8 | msgs[0].buf[1]];
		return num;
	}
	return -EOPNOTSUPP;
}

static int sim_tuner_xfer(struct sim_demod *d, struct i2c_msg *msgs, int num)
{
	int i, j;
	u8 reg = 0;

	if (d->regs[0x0103] != 1)
		return -ENXIO; /* the gate is closed: nobody answers */
	for (i = 0; i < num; i++) {
		struct i2c_msg *m = &msgs[i];

		if (m->flags & I2C_M_RD) {
			for (j = 0; j < m->len; j++)
				m->buf[j] = d->tuner[(u8)(reg + j)];
		} else if (m->len) {
			reg = m->buf[0];
			for (j = 1; j < m->len; j++)
				d->tuner[(u8)(reg + j - 1)] = m->buf[j];
		}
	}
	return num;
}

static int sim_master_xfer(struct i2c_adapter *adap, struct i2c_msg *msgs, int num)
{
	int i, ret = -ENXIO;

	if (num < 1)
		return -EINVAL;
	mutex_lock(&sim_lock);
	for (i = 0; i < SIM_DEMODS; i++) {
		if (msgs[0].addr == sim_demods[i].addr)
			ret = sim_demod_xfer(&sim_demods[i], msgs, num);
		else if (msgs[0].addr == sim_demods[i].tuner_addr)
			ret = sim_tuner_xfer(&sim_demods[i], msgs, num);
	}
	mutex_unlock(&sim_lock);
	return ret;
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

static ssize_t sim_reg_write(struct file *file, const char __user *ubuf, size_t len, loff_t *pos)
{
	unsigned int demod, base, offset, value;
	char buf[32];

	if (len >= sizeof(buf))
		return -EINVAL;
	if (copy_from_user(buf, ubuf, len))
		return -EFAULT;
	buf[len] = 0;
	if (sscanf(buf, "%x %x %x %x", &demod, &base, &offset, &value) != 4 || demod >= SIM_DEMODS ||
	    base > 0xff || offset > 0xff || value > 0xff)
		return -EINVAL;
	mutex_lock(&sim_lock);
	sim_demods[demod].regs[base << 8 | offset] = value;
	mutex_unlock(&sim_lock);
	return len;
}

static const struct file_operations sim_reg_fops = {
	.owner = THIS_MODULE,
	.write = sim_reg_write,
};

static int __init sim_init(void)
{
	int i, ret;

	for (i = 0; i < SIM_DEMODS; i++) {
		sim_demods[i].regs = vzalloc(65536);
		if (!sim_demods[i].regs) {
			ret = -ENOMEM;
			goto fail;
		}
		sim_demods[i].regs[0x0000] = 0xa8;
		sim_demods[i].regs[0x1591] = 0x80; /* the symbol-rate detector: done, nothing found */
		sim_demods[i].regs[0x6623] = 0x01; /* the DiSEqC block: idle */
		sim_demods[i].tuner[0x00] = 0x58;
		sim_demods[i].tuner[0x01] = 0xf8;
	}
	ret = i2c_add_adapter(&sim_adapter);
	if (!ret) {
		sim_debugfs = debugfs_create_dir("tvn_i2c_sim", NULL);
		debugfs_create_file("reg", 0200, sim_debugfs, NULL, &sim_reg_fops);
		return 0;
	}
fail:
	for (i = 0; i < SIM_DEMODS; i++)
		vfree(sim_demods[i].regs);
	return ret;
}

static void __exit sim_exit(void)
{
	int i;

	debugfs_remove_recursive(sim_debugfs);
	i2c_del_adapter(&sim_adapter);
	for (i = 0; i < SIM_DEMODS; i++)
		vfree(sim_demods[i].regs);
}

module_init(sim_init);
module_exit(sim_exit);

MODULE_DESCRIPTION("simulated I2C adapter with the demodulator and satellite tuner models");
MODULE_LICENSE("GPL");
