/* SPDX-License-Identifier: GPL-2.0 */
/*
 * The TCON plug-in ostrevane: the debug node, the vertical-sync callback
 * list and the test operations the node runs. Every register access goes
 * through the driver's callbacks in the block; a missing callback skips its
 * access, a missing read reads 0.
 */
#ifndef OSTREVANE_H
#define OSTREVANE_H

#include <linux/list.h>
#include <linux/types.h>
#include <tvndvb/tvn_media.h>

#define OSTREVANE_VER "20250714.00"
#define TCON_VS_NAME_LEN 32
#define TCON_DBG_TOKENS 512
#define TCON_LUT_LEVELS_MAX 1024

/* Hooks installed in the block. */
int ostrevane_vs_isr(struct tcon_plugin_block *blk);
int ostrevane_alg(struct tcon_plugin_block *blk);
int ostrevane_debug_show(struct tcon_plugin_block *blk, char *buf);
int ostrevane_debug_store(struct tcon_plugin_block *blk, const char *buf, size_t count);
int ostrevane_cmd_handler(struct tcon_plugin_block *blk, unsigned int cmd, void *arg);

/* Vertical-sync list: callbacks run in interrupt context under tcon_vs_lock. */
int tcon_vs_list_add(struct tcon_plugin_block *blk, int (*func)(struct tcon_plugin_block *blk),
		     const char *name);
int tcon_vs_list_del(struct tcon_plugin_block *blk, const char *name);
int tcon_cmpr_collect_register(struct tcon_plugin_block *blk);
int tcon_cmpr_collect_unregister(void);
void tcon_cmpr_clr_ddrif_err(struct tcon_plugin_block *blk);
/* Runs fn(blk) under tcon_vs_lock (the vertical-sync callbacks' lock). */
void tcon_vs_locked(void (*fn)(void *arg), void *arg);

unsigned int tcon_data_size_align(unsigned int n);
int ostrevane_info_print(void);

/*
 * The auto-calculation's state: the descriptors of the current run (empty
 * between runs) and the flags that outlive a run: ready, the two-mode flag
 * (the panel has a 120 Hz mode) and quick-set (set by algorithm command 1).
 */
struct tcon_info {
	struct list_head desc_list;
	u8 ready;
	u8 two_mode;
	u8 quick_set;
};
extern struct tcon_info tcon_info;

/* Test operations (0 or -1). */
int ostrevane_test_init(struct tcon_plugin_block *blk);
void ostrevane_test_exit(void);
int tcon_gamma_lut_mem_init(struct tcon_plugin_block *blk);
int tcon_gamma_lut_check(struct tcon_plugin_block *blk);
int tcon_gamma_lut_set(struct tcon_plugin_block *blk, unsigned int channel, unsigned int count,
		       const unsigned int *values);
int tcon_gamma_set(struct tcon_plugin_block *blk, unsigned int lo, unsigned int hi,
		   unsigned int r, unsigned int g, unsigned int b);
int tcon_gamma_pattern_set(struct tcon_plugin_block *blk, unsigned int bit_width, unsigned int r,
			   unsigned int g, unsigned int b);
int tcon_vac_test(struct tcon_plugin_block *blk);
int tcon_od_mem_test(struct tcon_plugin_block *blk);
int tcon_od_set_pattern(struct tcon_plugin_block *blk, const unsigned int *values,
			unsigned int period);
int tcon_od_stop_pattern(struct tcon_plugin_block *blk);
int tcon_od_pattern_isr_handler(struct tcon_plugin_block *blk);

/* Register access through the driver's callbacks. */
static inline unsigned int tcon_rd(struct tcon_plugin_block *blk, unsigned int reg)
{
	return blk->reg_read ? blk->reg_read(blk, 32, reg) : 0;
}

static inline void tcon_wr(struct tcon_plugin_block *blk, unsigned int reg, unsigned int val)
{
	if (blk->reg_write)
		blk->reg_write(blk, 32, reg, val);
}

/* false when the callback is missing (a sequence of fields stops there). */
static inline bool tcon_set_bits(struct tcon_plugin_block *blk, unsigned int reg,
				 unsigned int val, unsigned int start, unsigned int len)
{
	if (!blk->reg_set_bits)
		return false;
	blk->reg_set_bits(blk, 32, reg, val, start, len);
	return true;
}

static inline unsigned int tcon_get_bits(struct tcon_plugin_block *blk, unsigned int reg,
					 unsigned int start, unsigned int len)
{
	return blk->reg_get_bits ? blk->reg_get_bits(blk, 32, reg, start, len) : 0;
}

#endif
