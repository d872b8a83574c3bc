// SPDX-License-Identifier: GPL-2.0
/*
 * Stand-in for the SoC's media driver tvn_media: owns the five plug-in
 * blocks (zeroed; the HDR10 block with the driver tables it points to) and
 * exports their getters. For the test VM a debugfs file runs the installed
 * HDR10 hook once on fixed inputs and logs a checksum of its 214 words:
 *   echo 1 > /sys/kernel/debug/tvn_media/hdr10_frame     the model-0 frame
 *   echo 2 > /sys/kernel/debug/tvn_media/hdr10_frame     the model-2 frame
 *   cat /sys/kernel/debug/tvn_media/hdr10_hook      "installed" or "none"
 *   echo 1 > /sys/kernel/debug/tvn_media/dnlp_frame      the DNLP, local-contrast and
 *                                                         meter hooks on fixed inputs
 * The TCON side (block, register file, debug node, vertical sync) is in
 * tvn_media_tcon.c. Frames run one at a time. Like the real driver's, they must not overlap the
 * plug-in's unload: the test VM's scenarios never run both at once.
 */
#include <linux/debugfs.h>
#include <linux/export.h>
#include <linux/fs.h>
#include <linux/module.h>
#include <linux/mutex.h>
#include <linux/string.h>
#include <linux/uaccess.h>

#include <tvndvb/tvn_media.h>

#include "tvn_media_dnlp.h"
#include "tvn_media_hdr10.h"
#include "tvn_media_tcon.h"

/* The DNLP, local-contrast and meter blocks (zeroed; the DNLP flag byte set at init). */
#define TVN_MEDIA_BLOCK_BYTES 4096
static u64 dnlp_block[TVN_MEDIA_BLOCK_BYTES / 8];
static u64 lc_block[TVN_MEDIA_BLOCK_BYTES / 8];
static u64 fmeter_block[TVN_MEDIA_BLOCK_BYTES / 8];
static struct tmo_param_block tmo_block;

static DEFINE_MUTEX(frame_lock);
static struct tmo_param_block frame_block;
static s32 frame_out[TMO_OUT_NUM];
static u32 frame_hist[TMO_HDR_HIST_NUM];
static u16 frame_vpp[TMO_VPP_HIST_NUM];
static struct dentry *debug_dir;

void *tmo_fw_param_get(void)
{
	return &tmo_block;
}
EXPORT_SYMBOL(tmo_fw_param_get);

void *dnlp_drv_param_get(void)
{
	return dnlp_block;
}
EXPORT_SYMBOL(dnlp_drv_param_get);

void *lc_drv_param_get(void)
{
	return lc_block;
}
EXPORT_SYMBOL(lc_drv_param_get);

void *fmeter_drv_param_get(void)
{
	return fmeter_block;
}
EXPORT_SYMBOL(fmeter_drv_param_get);

static ssize_t hdr10_frame_write(struct file *file, const char __user *buf, size_t len,
				 loff_t *ppos)
{
	tmo_hook_fn hook;
	char cmd[4] = "";

	if (copy_from_user(cmd, buf, min(len, sizeof(cmd) - 1)))
		return -EFAULT;
	if (cmd[0] != '1' && cmd[0] != '2')
		return -EINVAL;
	mutex_lock(&frame_lock);
	hook = READ_ONCE(tmo_block.hook);
	if (!hook) {
		mutex_unlock(&frame_lock);
		pr_info("tvn_media: hdr10 frame: no hook installed\n");
		return -ENODEV;
	}
	/* The frame's own block: the driver's words, then the fixed inputs. */
	frame_block = tmo_block;
	if (cmd[0] == '2')
		tvn_media_hdr10_model2_frame(&frame_block, frame_hist, frame_vpp);
	else
		tvn_media_hdr10_fixed_frame(&frame_block, frame_hist, frame_vpp);
	memset(frame_out, 0, sizeof(frame_out));
	hook(frame_out, &frame_block, frame_hist, frame_vpp);
	pr_info("tvn_media: hdr10 frame checksum %08x\n", tvn_media_hdr10_checksum(frame_out));
	mutex_unlock(&frame_lock);
	return len;
}

static ssize_t hdr10_hook_read(struct file *file, char __user *buf, size_t len, loff_t *ppos)
{
	const char *state = READ_ONCE(tmo_block.hook) ? "installed\n" : "none\n";

	return simple_read_from_buffer(buf, len, ppos, state, strlen(state));
}

/* The DNLP, local-contrast and meter blocks' hooks, table pointers and the flag byte. */
static u8 dnlp_flag;

static ssize_t picture_hooks_read(struct file *file, char __user *buf, size_t len,
				  loff_t *ppos)
{
	struct dnlp_hook_block *d = (struct dnlp_hook_block *)dnlp_block;
	struct lc_hook_block *l = (struct lc_hook_block *)lc_block;
	struct fmeter_hook_block *f = (struct fmeter_hook_block *)fmeter_block;
	bool tables = READ_ONCE(d->output) || READ_ONCE(d->input) || READ_ONCE(d->rw_tables) ||
		      READ_ONCE(d->ro_values) || READ_ONCE(d->param) || READ_ONCE(d->ble) ||
		      READ_ONCE(d->dbg_print);
	char text[96];
	int n;

	n = scnprintf(text, sizeof(text), "dnlp %s tables %s flag %u lc %s fmeter %s\n",
		      READ_ONCE(d->frame) && READ_ONCE(d->refresh) ? "installed" : "none",
		      tables ? "set" : "clear", READ_ONCE(dnlp_flag),
		      READ_ONCE(l->curve_iir) && READ_ONCE(l->nodes_patch) ? "installed" : "none",
		      READ_ONCE(f->score) ? "installed" : "none");
	return simple_read_from_buffer(buf, len, ppos, text, n);
}

/* The driver's local-contrast arrays and meter counts for the fixed-input run. */
static struct tvn_media_lc_driver lc_driver;

static ssize_t dnlp_frame_write(struct file *file, const char __user *buf, size_t len,
				loff_t *ppos)
{
	struct tvn_media_dnlp_result r;
	char cmd[4] = "";

	if (copy_from_user(cmd, buf, min(len, sizeof(cmd) - 1)))
		return -EFAULT;
	if (cmd[0] != '1')
		return -EINVAL;
	mutex_lock(&frame_lock);
	r = tvn_media_dnlp_run_with((struct dnlp_hook_block *)dnlp_block,
				    (struct lc_hook_block *)lc_block,
				    (struct fmeter_hook_block *)fmeter_block, &lc_driver);
	pr_info("tvn_media: picture checksums %s\n", r.text);
	mutex_unlock(&frame_lock);
	return len;
}

static const struct file_operations dnlp_frame_fops = {
	.owner = THIS_MODULE,
	.write = dnlp_frame_write,
};

static const struct file_operations picture_hooks_fops = {
	.owner = THIS_MODULE,
	.read = picture_hooks_read,
};

static const struct file_operations hdr10_frame_fops = {
	.owner = THIS_MODULE,
	.write = hdr10_frame_write,
};

static const struct file_operations hdr10_hook_fops = {
	.owner = THIS_MODULE,
	.read = hdr10_hook_read,
};

static int __init tvn_media_init(void)
{
	tvn_media_hdr10_tables(&tmo_block);
	debug_dir = debugfs_create_dir("tvn_media", NULL);
	debugfs_create_file("hdr10_frame", 0200, debug_dir, NULL, &hdr10_frame_fops);
	debugfs_create_file("hdr10_hook", 0444, debug_dir, NULL, &hdr10_hook_fops);
	dnlp_flag = 1;
	((struct dnlp_hook_block *)dnlp_block)->dnlp_drv_flag = &dnlp_flag;
	debugfs_create_file("picture_hooks", 0444, debug_dir, NULL, &picture_hooks_fops);
	debugfs_create_file("dnlp_frame", 0200, debug_dir, NULL, &dnlp_frame_fops);
	if (tvn_media_tcon_init(debug_dir)) {
		debugfs_remove(debug_dir);
		return -ENOMEM;
	}
	return 0;
}

static void __exit tvn_media_exit(void)
{
	tvn_media_tcon_exit();
	debugfs_remove(debug_dir);
}

module_init(tvn_media_init);
module_exit(tvn_media_exit);

MODULE_DESCRIPTION("tvn_media stand-in for module builds and the test VM");
MODULE_LICENSE("GPL");
