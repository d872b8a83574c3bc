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
 *
 * The sky: tvn_i2c_sim/tp takes planted transponders ("KHZ KBAUD STANDARD",
 * 4 DVB-S, 5 DVB-S2). At each DSP start and rate programming the first
 * demodulator's symbol-rate detector reports the transponders within 20 MHz
 * of its tuner (the PLL word at 87381 a MHz, the 24 MHz crystal), encoded
 * at the 102 MHz ADC clock of the default clock mode; its lock registers
 * report lock while the tuner is within 5 MHz of one and the demodulator
 * runs at its rate (1 %).
 */
#include <linux/debugfs.h>
#include <linux/errno.h>
#include <linux/math64.h>
#include <linux/i2c.h>
#include <linux/module.h>
#include <linux/mutex.h>
#include <linux/slab.h>
#include <linux/string.h>
#include <linux/uaccess.h>
#include <linux/vmalloc.h>

#define SIM_DEMODS 2

#define SIM_TPS 8
#define SIM_ADC_MHZ 102
#define SIM_PLL_PER_MHZ 87381

struct sim_tp {
	u32 khz, kbaud, standard;
};

struct sim_demod {
	u16 addr;
	u16 tuner_addr;
	u8 *regs; /* 64 KiB, base << 8 | offset */
	u8 tuner[256];
	u8 entries[SIM_TPS][6]; /* the detector's entries at the current tuning */
};

static struct sim_tp sim_tps[SIM_TPS];
static unsigned int sim_ntps;

static struct sim_demod sim_demods[SIM_DEMODS] = {
	{ .addr = 0x40, .tuner_addr = 0x18 },
	{ .addr = 0x70, .tuner_addr = 0x19 },
};
static DEFINE_MUTEX(sim_lock);
static struct dentry *sim_debugfs;

static s64 sim_round_div(s64 n, s64 d)
{
	return div_s64(n + (n < 0 ? -d / 2 : d / 2), d);
}

/* A detector entry for an offset (kHz) and rate (kBd), inverse of the chip's scaling. */
static void sim_encode(u8 *b, s32 cfo_khz, u32 kbaud)
{
	u32 raw = (u32)sim_round_div((s64)cfo_khz * 245760, 15000 * SIM_ADC_MHZ) & 0x7fff;
	u32 word = (u32)sim_round_div((s64)kbaud * 1966080, 1875 * SIM_ADC_MHZ);
	u32 coarse = (u32)sim_round_div((s64)kbaud * 245760, 15000 * SIM_ADC_MHZ);

	b[0] = word;
	b[1] = word >> 8;
	b[2] = ((word >> 16) & 7) | (raw & 0x1f) << 3;
	b[3] = raw >> 5;
	b[4] = ((raw >> 13) & 3) | (coarse & 0x3f) << 2;
	b[5] = coarse >> 6;
}

/* The sky as the first demodulator sees it now (entries and lock registers). */
static void sim_sky_update(struct sim_demod *d)
{
	u8 *r = d->regs;
	u32 word = (u32)d->tuner[7] << 24 | d->tuner[8] << 16 | d->tuner[9] << 8 | d->tuner[10];
	s32 tuner_khz = (s32)((word + SIM_PLL_PER_MHZ / 2) / SIM_PLL_PER_MHZ) * 1000;
	u32 rate = r[0x1555] | r[0x1556] << 8 | r[0x1557] << 16 | (u32)(r[0x1558] & 3) << 24;
	const struct sim_tp *hit = NULL;
	unsigned int i, n = 0;
	s32 cfo = 0;
	s16 v;

	if (!sim_ntps)
		return;
	for (i = 0; i < sim_ntps; i++) {
		const struct sim_tp *t = &sim_tps[i];
		s32 off = (s32)t->khz - tuner_khz;
		u64 want = (u64)t->kbaud * 1000;

		if (abs(off) < 20000)
			sim_encode(d->entries[n++], off, t->kbaud);
		if (abs(off) < 5000 && rate * 100ULL >= want * 99 && rate * 100ULL <= want * 101)
			hit = t, cfo = off;
	}
	r[0x1591] = 0x80 | n;
	r[0x2b0d] = hit ? 2 : 0;
	r[0x2c17] = hit ? 1 : 0;
	r[0x29ff] = hit ? (hit->standard == 5 ? 2 : 1) : 0;
	r[0x2c28] = hit && hit->standard == 5 ? 56 : 0;
	r[0x9537] = hit && hit->standard != 5;
	r[0x17ec] = hit && hit->standard == 5;
	r[0x182a] = hit != NULL;
	v = (s16)sim_round_div(-(s64)cfo * 65536, SIM_ADC_MHZ * 1000);
	r[0x2b0c] = (u16)v >> 8;
	r[0x2b0b] = (u8)v;
}

static int sim_demod_xfer(struct sim_demod *d, struct i2c_msg *msgs, int num)
{
	if (num == 1 && !(msgs[0].flags & I2C_M_RD) && msgs[0].len == 3) {
		u16 reg = msgs[0].buf[0] << 8 | msgs[0].buf[1];

		d->regs[reg] = msgs[0].buf[2];
		if (d == &sim_demods[0] && (reg == 0x0005 || reg == 0x1558))
			sim_sky_update(d);
		if (reg == 0x158a && msgs[0].buf[2] < SIM_TPS)
			memcpy(&d->regs[0x158b], d->entries[msgs[0].buf[2]], 6);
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

static ssize_t sim_tp_write(struct file *file, const char __user *ubuf, size_t len, loff_t *pos)
{
	struct sim_tp tp;
	char buf[40];

	if (len >= sizeof(buf))
		return -EINVAL;
	if (copy_from_user(buf, ubuf, len))
		return -EFAULT;
	buf[len] = 0;
	if (sscanf(buf, "%u %u %u", &tp.khz, &tp.kbaud, &tp.standard) != 3 || !tp.kbaud)
		return -EINVAL;
	mutex_lock(&sim_lock);
	if (sim_ntps >= SIM_TPS) {
		mutex_unlock(&sim_lock);
		return -ENOSPC;
	}
	sim_tps[sim_ntps++] = tp;
	mutex_unlock(&sim_lock);
	return len;
}

static const struct file_operations sim_tp_fops = {
	.owner = THIS_MODULE,
	.write = sim_tp_write,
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
		debugfs_create_file("tp", 0200, sim_debugfs, NULL, &sim_tp_fops);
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
