// SPDX-License-Identifier: GPL-2.0
/*
 * The stand-in's TCON side: the driver-owned tcon_plugin_block with its
 * configuration, base timing and buffers, a register file in kernel memory
 * behind the five register callbacks (the LUT window 0x600/0x700 banked),
 * the debug node /sys/class/tvn_tcon/tcon/ostrevane forwarding show and
 * store to the plug-in's hooks, and a 1 kHz hard-IRQ hrtimer calling the
 * vertical-sync hook. `valid` is set 50 ms after load;
 * debugfs tvn_media/tcon_valid re-arms it (write N: valid 0 now, 1 after
 * N ms; -1 never), tcon_vsync counts hook calls, tcon_hooks reads
 * "installed" while any of the five hooks is set, else "none".
 * As with the real driver, a show or store must not overlap the plug-in's
 * unload (the hrtimer's calls are waited for by the plug-in's RCU grace
 * period: they run in hard IRQ).
 *
 * For the auto-calculation the block carries a small panel descriptor
 * (3840 x 2160, CSPI, gate mode 0, two COFs of 720 channels) and one stored
 * 3840 x 2160 mode (key-storage header and a 0x500-word register table).
 * debugfs tcon_alg: write N to set the quick-set flag through the command
 * hook and run the algorithm hook N times; read for the last run's result,
 * the ready flag, a few registers and table words, the header fields and
 * whether the header's CRC-32 equals the kernel's crc32 of the data block.
 */
#include <linux/atomic.h>
#include <linux/crc32.h>
#include <linux/debugfs.h>
#include <linux/device.h>
#include <linux/fs.h>
#include <linux/hrtimer.h>
#include <linux/kstrtox.h>
#include <linux/module.h>
#include <linux/spinlock.h>
#include <linux/workqueue.h>

#include <tvndvb/tvn_media.h>

#include "tvn_media_tcon.h"

#define TCON_REGS 0x2000
#define TCON_LUT_SEL 0x600
#define TCON_LUT_WIN 0x700
#define TCON_LUT_HALF 512

/* ms after load until the block is valid (the stand-ins take no parameters). */
#define TCON_VALID_MS 50

static struct tcon_plugin_block tcon_blk;
static struct tcon_config tcon_cfg;
static struct tcon_base_timing tcon_timing;
static struct tcon_axi_mem tcon_axi[2];
static u32 tcon_buf0[64], tcon_buf1[64];

static DEFINE_SPINLOCK(tcon_reg_lock);
static u32 tcon_regs[TCON_REGS];
static u32 tcon_lut[6][TCON_LUT_HALF];

static struct hrtimer tcon_vsync_timer;
static atomic_t tcon_vsync_calls = ATOMIC_INIT(0);
static struct delayed_work tcon_valid_work;
static struct class *tcon_class;
static struct device *tcon_dev;

void *tvn_lcd_tcon_get_fw(void)
{
	return &tcon_blk;
}
EXPORT_SYMBOL(tvn_lcd_tcon_get_fw);

/* The register a TCON index names (the LUT window by the selected bank); lock held. */
static u32 *tcon_slot(unsigned int reg)
{
	static u32 dummy;
	int half;

	if (reg >= TCON_LUT_WIN && reg < TCON_LUT_WIN + TCON_LUT_HALF) {
		half = ffs(tcon_regs[TCON_LUT_SEL]) - 1;
		if (half >= 0 && half < 6 && tcon_regs[TCON_LUT_SEL] == (1u << half))
			return &tcon_lut[half][reg - TCON_LUT_WIN];
	}
	if (reg < TCON_REGS)
		return &tcon_regs[reg];
	dummy = 0;
	return &dummy;
}

static u32 tcon_mask(unsigned int start, unsigned int len)
{
	if (start >= 32 || !len)
		return 0;
	return (len >= 32 ? ~0u : ((1u << len) - 1)) << start;
}

static unsigned int tcon_reg_read(struct tcon_plugin_block *blk, unsigned int bus, unsigned int reg)
{
	unsigned long flags;
	u32 v;

	spin_lock_irqsave(&tcon_reg_lock, flags);
	v = *tcon_slot(reg);
	spin_unlock_irqrestore(&tcon_reg_lock, flags);
	return v;
}

static void tcon_reg_update(unsigned int reg, u32 mask, u32 val)
{
	unsigned long flags;
	u32 *slot;

	spin_lock_irqsave(&tcon_reg_lock, flags);
	slot = tcon_slot(reg);
	*slot = (*slot & ~mask) | (val & mask);
	spin_unlock_irqrestore(&tcon_reg_lock, flags);
}

static void tcon_reg_write(struct tcon_plugin_block *blk, unsigned int bus, unsigned int reg,
			   unsigned int val)
{
	tcon_reg_update(reg, ~0u, val);
}

static void tcon_reg_set_bits(struct tcon_plugin_block *blk, unsigned int bus, unsigned int reg,
			      unsigned int val, unsigned int start, unsigned int len)
{
	if (start < 32)
		tcon_reg_update(reg, tcon_mask(start, len), val << start);
}

static unsigned int tcon_reg_get_bits(struct tcon_plugin_block *blk, unsigned int bus,
				      unsigned int reg, unsigned int start, unsigned int len)
{
	u32 mask = tcon_mask(start, len);

	return mask ? (tcon_reg_read(blk, bus, reg) & mask) >> start : 0;
}

static void tcon_reg_update_bits(struct tcon_plugin_block *blk, unsigned int bus,
				 unsigned int reg, unsigned int mask, unsigned int val)
{
	tcon_reg_update(reg, mask, val);
}

static enum hrtimer_restart tcon_vsync_fire(struct hrtimer *t)
{
	tcon_vsync_fn hook = READ_ONCE(tcon_blk.vsync_hook);

	if (hook) {
		hook(&tcon_blk);
		atomic_inc(&tcon_vsync_calls);
	}
	hrtimer_forward_now(t, ms_to_ktime(1));
	return HRTIMER_RESTART;
}

static void tcon_valid_fn(struct work_struct *work)
{
	WRITE_ONCE(tcon_blk.valid, 1);
}

static void tcon_arm_valid(int ms)
{
	cancel_delayed_work_sync(&tcon_valid_work);
	WRITE_ONCE(tcon_blk.valid, 0);
	if (ms >= 0)
		schedule_delayed_work(&tcon_valid_work, msecs_to_jiffies(ms));
}

static ssize_t ostrevane_show(struct device *dev, struct device_attribute *attr, char *buf)
{
	tcon_show_fn show = READ_ONCE(tcon_blk.debug_show_hook);

	if (!show)
		return sysfs_emit(buf, "none\n");
	return show(&tcon_blk, buf);
}

static ssize_t ostrevane_store(struct device *dev, struct device_attribute *attr,
			       const char *buf, size_t count)
{
	tcon_store_fn store = READ_ONCE(tcon_blk.debug_store_hook);

	if (!store)
		return -ENODEV;
	return store(&tcon_blk, buf, count);
}
static DEVICE_ATTR_RW(ostrevane);

static ssize_t tcon_valid_write(struct file *file, const char __user *ubuf, size_t len,
				loff_t *ppos)
{
	int ms, rc;

	rc = kstrtoint_from_user(ubuf, len, 10, &ms);
	if (rc)
		return rc;
	tcon_arm_valid(ms);
	return len;
}

static ssize_t tcon_vsync_read(struct file *file, char __user *ubuf, size_t len, loff_t *ppos)
{
	char text[16];
	int n = scnprintf(text, sizeof(text), "%d\n", atomic_read(&tcon_vsync_calls));

	return simple_read_from_buffer(ubuf, len, ppos, text, n);
}

static ssize_t tcon_hooks_read(struct file *file, char __user *ubuf, size_t len, loff_t *ppos)
{
	bool any = READ_ONCE(tcon_blk.vsync_hook) || READ_ONCE(tcon_blk.alg_hook) ||
		   READ_ONCE(tcon_blk.debug_show_hook) || READ_ONCE(tcon_blk.debug_store_hook) ||
		   READ_ONCE(tcon_blk.cmd_hook);
	const char *state = any ? "installed\n" : "none\n";

	return simple_read_from_buffer(ubuf, len, ppos, state, strlen(state));
}

static const struct file_operations tcon_valid_fops = {
	.owner = THIS_MODULE,
	.write = tcon_valid_write,
};

static const struct file_operations tcon_vsync_fops = {
	.owner = THIS_MODULE,
	.read = tcon_vsync_read,
};

static const struct file_operations tcon_hooks_fops = {
	.owner = THIS_MODULE,
	.read = tcon_hooks_read,
};

/* --- the panel descriptor and the stored mode ------------------------------ */

static u8 tcon_dccd_bytes[] = {
	0x0d, 0x0c, 0x0c, 0x0d, 0x10, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
	/* panel basic: 3840 x 2160 */
	0x80, 0x10, 22, 0x00, 0x0f, 0x30, 0x02, 0xb0, 0x00, 0x58, 0x00, 0x70, 0x08, 0x5a, 0x00,
	0x08, 0x00, 0x0a, 0x00, 0x50, 0x10, 0x09, 0x00, 0x02, 0x00,
	/* output control: CSPI 3.0, gate mode 0, STRIP, RGB, L2R */
	0x89, 0x10, 4, 0x01, 0x30, 0x00, 0x00,
	/* level shifter: two CKs */
	0x87, 0x10, 2, 0x02, 0x00,
	/* COFs: two of one 3-byte command (720 channels) */
	0x88, 0x10, 8, 2, 0x01, 3, 0x5a, 0x0f, 0x11, 0x11, 0x00,
	/* GOA: one timing */
	0x8a, 0x10, 35, 0xe5, 0x02, 0x3c, 0x00, 0x64, 0x00, 0xca, 0x05, 0xf4, 0x01, 0xe5, 0x02,
	0x2c, 0x01, 0xe5, 0x02, 0x02, 0x01, 0x00, 0x05, 0x03, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
	0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
	0x00,	/* checksum, set at init */
};
static struct tcon_dccd_data tcon_dccd = { sizeof(tcon_dccd_bytes), 0, tcon_dccd_bytes };

#define TCON_MODE_WORDS 0x500
#define TCON_HDR_WORDS (sizeof(struct tcon_pelquist_header) / 4)
static u32 tcon_mode_data[TCON_HDR_WORDS + TCON_MODE_WORDS];
static struct tcon_core_reg_entry tcon_mode;
static int tcon_alg_result;

static void tcon_dccd_setup(void)
{
	struct tcon_pelquist_header *h = (struct tcon_pelquist_header *)tcon_mode_data;
	unsigned int i, n = sizeof(tcon_dccd_bytes);
	u8 sum = 0;

	tcon_dccd_bytes[10] = (n - 12) & 0xff;	/* left len: the blocks and the checksum */
	tcon_dccd_bytes[11] = (n - 12) >> 8;
	for (i = 0; i + 1 < n; i++)
		sum += tcon_dccd_bytes[i];
	tcon_dccd_bytes[n - 1] = -sum;
	h->hact = 3840;
	h->vact = 2160;
	h->block_size = sizeof(tcon_mode_data);
	h->header_size = sizeof(*h);
	h->block_type = 1;
	memcpy(h->name, "standin", 8);
	tcon_mode.data = (u8 *)tcon_mode_data;
	tcon_mode.header = h;
	tcon_mode.table = tcon_mode_data + TCON_HDR_WORDS;
	tcon_mode.table_size = TCON_MODE_WORDS * 4;
	tcon_mode.list.next = &tcon_cfg.match_list;
	tcon_mode.list.prev = &tcon_cfg.match_list;
	tcon_cfg.match_list.next = &tcon_mode.list;
	tcon_cfg.match_list.prev = &tcon_mode.list;
	tcon_blk.dccd_data = &tcon_dccd;
}

static ssize_t tcon_alg_write(struct file *file, const char __user *ubuf, size_t len,
			      loff_t *ppos)
{
	tcon_alg_fn alg = READ_ONCE(tcon_blk.alg_hook);
	tcon_cmd_fn cmd = READ_ONCE(tcon_blk.cmd_hook);
	u32 one = 1;
	int n, rc;

	rc = kstrtoint_from_user(ubuf, len, 10, &n);
	if (rc)
		return rc;
	if (!alg || !cmd)
		return -ENODEV;
	cmd(&tcon_blk, 1, &one);
	while (n-- > 0) {
		tcon_alg_result = alg(&tcon_blk);
		cond_resched();
	}
	return len;
}

static ssize_t tcon_alg_read(struct file *file, char __user *ubuf, size_t len, loff_t *ppos)
{
	const struct tcon_pelquist_header *h = tcon_mode.header;
	tcon_cmd_fn cmd = READ_ONCE(tcon_blk.cmd_hook);
	u32 ready = 0, crc, r113, r45c;
	unsigned long flags;
	char text[256];
	int n;

	if (cmd)
		cmd(&tcon_blk, 2, &ready);
	crc = h->block_size > 4 ? ~crc32_le(~0u, tcon_mode.data + 4, h->block_size - 4) : 0;
	spin_lock_irqsave(&tcon_reg_lock, flags);
	r113 = tcon_regs[0x113];
	r45c = tcon_regs[0x45c];
	spin_unlock_irqrestore(&tcon_reg_lock, flags);
	n = scnprintf(text, sizeof(text),
		      "result=%d ready=%u reg_113=%#x table_113=%#x reg_45c=%#x table_45c=%#x "
		      "block_ctrl=%#x dccd_flag=%u dccd_crc=%#x crc_ok=%d\n",
		      tcon_alg_result, ready, r113, tcon_mode.table[0x113], r45c,
		      tcon_mode.table[0x45c], h->block_ctrl, h->dccd_flag, h->dccd_crc,
		      h->crc32 == crc && crc != 0);
	return simple_read_from_buffer(ubuf, len, ppos, text, n);
}

static const struct file_operations tcon_alg_fops = {
	.owner = THIS_MODULE,
	.read = tcon_alg_read,
	.write = tcon_alg_write,
};

int tvn_media_tcon_init(struct dentry *debug_dir)
{
	tcon_cfg.config_size = sizeof(tcon_cfg);
	tcon_cfg.chip_type = 10;
	tcon_cfg.if_type = 2;
	tcon_cfg.lut_valid = 0x317;
	tcon_cfg.axi_cnt = ARRAY_SIZE(tcon_axi);
	tcon_axi[0].mem_paddr = 0x3c000000;
	tcon_axi[0].mem_size = 0x800000;
	tcon_axi[1].mem_paddr = 0x3d000000;
	tcon_axi[1].mem_size = 0x100000;
	tcon_cfg.axi = tcon_axi;
	tcon_cfg.match_list.next = &tcon_cfg.match_list;
	tcon_cfg.match_list.prev = &tcon_cfg.match_list;
	tcon_timing = (struct tcon_base_timing){ 1, 3840, 2160, 4400, 2250, 60, 594000000,
						 1188000000, 80, 3920, 40, 2200, 70, 30,
						 44, 148, 88, 5, 36, 4 };
	tcon_blk.para_ver = TCON_PARA_VER;
	tcon_blk.para_size = sizeof(tcon_blk);
	tcon_blk.installed_flag = 1;
	tcon_blk.tcon_state = 1;
	tcon_blk.data_buf0 = tcon_buf0;
	tcon_blk.data_buf1 = tcon_buf1;
	tcon_blk.config = &tcon_cfg;
	tcon_blk.base_timing = &tcon_timing;
	tcon_blk.reg_read = tcon_reg_read;
	tcon_blk.reg_write = tcon_reg_write;
	tcon_blk.reg_set_bits = tcon_reg_set_bits;
	tcon_blk.reg_get_bits = tcon_reg_get_bits;
	tcon_blk.reg_update_bits = tcon_reg_update_bits;
	tcon_dccd_setup();

	tcon_class = class_create("tvn_tcon");
	if (IS_ERR(tcon_class))
		return PTR_ERR(tcon_class);
	tcon_dev = device_create(tcon_class, NULL, MKDEV(0, 0), NULL, "tcon");
	if (IS_ERR(tcon_dev)) {
		class_destroy(tcon_class);
		return PTR_ERR(tcon_dev);
	}
	if (device_create_file(tcon_dev, &dev_attr_ostrevane)) {
		device_destroy(tcon_class, MKDEV(0, 0));
		class_destroy(tcon_class);
		return -ENOMEM;
	}
	debugfs_create_file("tcon_valid", 0200, debug_dir, NULL, &tcon_valid_fops);
	debugfs_create_file("tcon_vsync", 0444, debug_dir, NULL, &tcon_vsync_fops);
	debugfs_create_file("tcon_hooks", 0444, debug_dir, NULL, &tcon_hooks_fops);
	debugfs_create_file("tcon_alg", 0600, debug_dir, NULL, &tcon_alg_fops);

	INIT_DELAYED_WORK(&tcon_valid_work, tcon_valid_fn);
	tcon_arm_valid(TCON_VALID_MS);
	hrtimer_init(&tcon_vsync_timer, CLOCK_MONOTONIC, HRTIMER_MODE_REL_HARD);
	tcon_vsync_timer.function = tcon_vsync_fire;
	hrtimer_start(&tcon_vsync_timer, ms_to_ktime(1), HRTIMER_MODE_REL_HARD);
	return 0;
}

void tvn_media_tcon_exit(void)
{
	hrtimer_cancel(&tcon_vsync_timer);
	cancel_delayed_work_sync(&tcon_valid_work);
	device_remove_file(tcon_dev, &dev_attr_ostrevane);
	device_destroy(tcon_class, MKDEV(0, 0));
	class_destroy(tcon_class);
}
