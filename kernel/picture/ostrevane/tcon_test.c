// SPDX-License-Identifier: GPL-2.0
/*
 * ostrevane test operations: the gamma (ACC) LUT through the register
 * window 0x600/0x700, flat gamma levels, the pre-pattern test colour, the
 * OD two-colour pattern on the vertical-sync list and the VAC level sweep.
 */
#define pr_fmt(fmt) "ostrevane: " fmt

#include <linux/delay.h>
#include <linux/kernel.h>
#include <linux/mutex.h>
#include <linux/slab.h>
#include <linux/string.h>

#include "ostrevane.h"

// Drives the gamma, test colour and measuring registers from state kept in tcon_op and
// tcon_od_pattern. ostrevane_test_init has to run first: it picks the register variant and LUT
// size by chip type. Gamma values go into shadow arrays segment by segment, and a separate end
// command copies them to the hardware in six half banks; tcon_gamma_lut_check compares the two.
// The OD pattern swaps two colours from a vertical-sync callback. The OD pattern, the test colour
// and the level sweep use the same pre-pattern registers, so they disturb one another when mixed.
#define TCON_LUT_SEL 0x600
#define TCON_LUT_WIN 0x700
#define TCON_VAC_LEVELS 1024

typedef int (*tcon_pre_ctrl_fn)(struct tcon_plugin_block *blk, int on);
typedef int (*tcon_pre_set_fn)(struct tcon_plugin_block *blk, u32 r, u32 g, u32 b);
typedef void (*tcon_od_set_fn)(struct tcon_plugin_block *blk);

struct tcon_op_state {
	// Bit 12 of register 0x231, kept between enable and disable by the q7r variant.
	u32 pre_pat_save;
	// First and last level of the latest LUT write; tcon_gamma_lut_check compares just this range.
	u32 lut_lvl_st;
	u32 lut_lvl_ed;
	// Number of LUT levels for this chip type, 256 or 1024.
	u32 lut_lvl_num;
	u32 *lut_r;
	u32 *lut_g;
	u32 *lut_b;
	tcon_pre_ctrl_fn pre_pattern_ctrl;
	tcon_pre_set_fn pre_pattern_set;
};

/*
 * The OD pattern: changed under tcon_vs_lock (the vertical-sync callback
 * reads it there); starts and stops are serialised by tcon_od_mutex, so
 * at most one "od_pattern" callback is on the list.
 */
struct tcon_od_pattern_state {
	u8 period;
	u8 phase;
	u8 frm_cnt;
	u8 en;
	u32 cur[3];
	u32 pre[3];
	tcon_od_set_fn high_set;
	tcon_od_set_fn low_set;
	tcon_od_set_fn next_set;
};

static struct tcon_op_state tcon_op;
static struct tcon_od_pattern_state tcon_od_pattern;
static DEFINE_MUTEX(tcon_od_mutex);
// Levels staged so far per colour. The end command requires the three to be equal.
static u32 local_gamma_res_r, local_gamma_res_g, local_gamma_res_b;

/* One half bank of the LUT window: its select value, colour and parity. */
struct tcon_lut_half {
	u32 sel;
	char colour;	/* 'r', 'g', 'b' */
	u32 odd;
	const char *acc_name;	/* end command's select log */
	const char *flat_name;	/* flat levels' entry log */
};

// Even and odd levels live in separate banks behind the same window, and each select value has a
// single bit set. Level n sits at window offset n / 2: level 5 of blue is offset 2 with select 2.
static const struct tcon_lut_half tcon_lut_halves[] = {
	{ 1, 'b', 0, "acc_b_low", "bl" },
	{ 2, 'b', 1, "acc_b_high", "bh" },
	{ 4, 'g', 0, "acc_g_low", "gl" },
	{ 8, 'g', 1, "acc_g_high", "gh" },
	{ 16, 'r', 0, "acc_r_low", "rl" },
	{ 32, 'r', 1, "acc_r_high", "rh" },
};

static u32 *tcon_shadow(char colour)
{
	return colour == 'r' ? tcon_op.lut_r : colour == 'g' ? tcon_op.lut_g : tcon_op.lut_b;
}

/* --- pre-pattern ----------------------------------------------------------- */

static int tcon_pre_pattern_ctrl_gam_q7r(struct tcon_plugin_block *blk, int on)
{
	if (on) {
		// Read before the next line clears the bit, because disabling writes this value back.
		tcon_op.pre_pat_save = tcon_get_bits(blk, 0x231, 12, 1);
		if (tcon_set_bits(blk, 0x231, 0, 12, 1) && tcon_set_bits(blk, 0x201, 0, 26, 4))
			tcon_set_bits(blk, 0x201, 1, 31, 1);
	} else if (tcon_set_bits(blk, 0x201, 0, 31, 1)) {
		tcon_set_bits(blk, 0x231, tcon_op.pre_pat_save, 12, 1);
	}
	return 0;
}

static int tcon_pre_pattern_ctrl_gam(struct tcon_plugin_block *blk, int on)
{
	if (on) {
		// The enable bit 31 comes last and is written only if the field write before it reported
		// success. The function returns 0 in either case.
		if (tcon_set_bits(blk, 0x201, 0, 26, 4))
			tcon_set_bits(blk, 0x201, 1, 31, 1);
	} else {
		tcon_set_bits(blk, 0x201, 0, 31, 1);
	}
	return 0;
}

static int tcon_pre_pattern_set_gam_q7r(struct tcon_plugin_block *blk, u32 r, u32 g, u32 b)
{
	// Three 12-bit colours do not fit into one 32-bit register, so blue goes to 0x231, in the bits
	// below the one that the enable function saves.
	if (tcon_set_bits(blk, 0x204, r, 0, 12) && tcon_set_bits(blk, 0x204, g, 12, 12))
		tcon_set_bits(blk, 0x231, b, 0, 12);
	return 0;
}

static int tcon_pre_pattern_set_gam(struct tcon_plugin_block *blk, u32 r, u32 g, u32 b)
{
	// Three 10-bit fields share the register: red at bit 0, green at 10, blue at 20.
	if (tcon_set_bits(blk, 0x204, r, 0, 10) && tcon_set_bits(blk, 0x204, g, 10, 10))
		tcon_set_bits(blk, 0x204, b, 20, 10);
	return 0;
}

/* --- OD pattern ------------------------------------------------------------ */

static void tcon_od_pattern_high_set(struct tcon_plugin_block *blk);

// Shows the pre colour and makes the high setter next; that one shows cur and points back here.
// The two therefore alternate for as long as the callback runs.
static void tcon_od_pattern_low_set(struct tcon_plugin_block *blk)
{
	struct tcon_od_pattern_state *od = &tcon_od_pattern;

	if (tcon_op.pre_pattern_set)
		tcon_op.pre_pattern_set(blk, od->pre[0], od->pre[1], od->pre[2]);
	od->phase = 1;
	od->next_set = od->high_set;
}

static void tcon_od_pattern_high_set(struct tcon_plugin_block *blk)
{
	struct tcon_od_pattern_state *od = &tcon_od_pattern;

	if (tcon_op.pre_pattern_set)
		tcon_op.pre_pattern_set(blk, od->cur[0], od->cur[1], od->cur[2]);
	od->phase = 0;
	od->next_set = od->low_set;
}

/* The "od_pattern" vertical-sync callback (under tcon_vs_lock). */
int tcon_od_pattern_isr_handler(struct tcon_plugin_block *blk)
{
	struct tcon_od_pattern_state *od = &tcon_od_pattern;

	if (!od->en)
		return 0;
	// The colour changes on every (period + 1)th call: with period 2 the counter goes 0, 1, 2 and
	// the next call switches. Period 0 switches on each call.
	if (od->frm_cnt == od->period) {
		od->frm_cnt = 0;
		if (od->next_set)
			od->next_set(blk);
	} else {
		od->frm_cnt++;
	}
	return 0;
}

struct tcon_od_start {
	const unsigned int *values;
	u8 period;
	u8 en;
};

// Run through tcon_vs_locked, so the callback never sees half-changed colours. With values NULL,
// only en changes.
static void tcon_od_apply(void *arg)
{
	struct tcon_od_start *s = arg;
	struct tcon_od_pattern_state *od = &tcon_od_pattern;

	if (s->values) {
		// values holds six numbers, the pre colour first and then cur.
		memcpy(od->pre, s->values, sizeof(od->pre));
		memcpy(od->cur, s->values + 3, sizeof(od->cur));
		od->period = s->period;
		// Starting at the full count makes the next callback show the pre colour at once. It also
		// keeps the counter from lying above a newly shortened period, where the equality test
		// would miss it.
		od->frm_cnt = s->period;
		od->next_set = od->low_set;
	}
	od->en = s->en;
}

// A first start goes in steps: store the colours with en at 0, add the callback, switch the
// pre-pattern on, then set en. Until that last step the callback returns early. The period is cut
// to 8 bits, so 256 acts as 0.
int tcon_od_set_pattern(struct tcon_plugin_block *blk, const unsigned int *values,
			unsigned int period)
{
	struct tcon_od_start s = { values, period & 0xff, 0 };
	int rc = 0;

	if (!values) {
		pr_err("error: %s: pattern data is null\n", __func__);
		return -1;
	}
	if (!tcon_od_pattern.high_set || !tcon_od_pattern.low_set || !tcon_op.pre_pattern_ctrl ||
	    !tcon_op.pre_pattern_set)
		return -1;
	mutex_lock(&tcon_od_mutex);
	if (tcon_od_pattern.en) {
		/* Running: the one callback takes the new colours and period. */
		s.en = 1;
		tcon_vs_locked(tcon_od_apply, &s);
		goto out;
	}
	tcon_vs_locked(tcon_od_apply, &s);
	// On failure en is still 0, so a later call starts from the beginning.
	if (tcon_vs_list_add(blk, tcon_od_pattern_isr_handler, "od_pattern")) {
		rc = -1;
		goto out;
	}
	pr_info("od set pattern: start\n");
	tcon_op.pre_pattern_ctrl(blk, 1);
	// Keeps the colours already stored; this last step only sets en.
	s.values = NULL;
	s.en = 1;
	tcon_vs_locked(tcon_od_apply, &s);
out:
	mutex_unlock(&tcon_od_mutex);
	return rc;
}

int tcon_od_stop_pattern(struct tcon_plugin_block *blk)
{
	struct tcon_od_start s = { NULL, 0, 0 };

	mutex_lock(&tcon_od_mutex);
	if (tcon_od_pattern.en) {
		// Clearing en first stops the callback from writing another colour while the pre-pattern
		// is being switched off and the callback removed.
		tcon_vs_locked(tcon_od_apply, &s);
		if (tcon_op.pre_pattern_ctrl)
			tcon_op.pre_pattern_ctrl(blk, 0);
		tcon_vs_list_del(blk, "od_pattern");
		pr_info("od set pattern: stop\n");
	} else {
		pr_info("od test pattern is not start, no need stop, return\n");
	}
	mutex_unlock(&tcon_od_mutex);
	return 0;
}

/* --- set-up ---------------------------------------------------------------- */

int ostrevane_test_init(struct tcon_plugin_block *blk)
{
	// Without a config the chip type counts as 0, which selects the 10-bit functions and 1024
	// levels.
	u32 chip = blk->config ? blk->config->chip_type : 0;

	if (chip == 7 || chip == 10) {
		tcon_op.pre_pattern_ctrl = tcon_pre_pattern_ctrl_gam_q7r;
		tcon_op.pre_pattern_set = tcon_pre_pattern_set_gam_q7r;
	} else {
		tcon_op.pre_pattern_ctrl = tcon_pre_pattern_ctrl_gam;
		tcon_op.pre_pattern_set = tcon_pre_pattern_set_gam;
	}
	tcon_od_pattern.high_set = tcon_od_pattern_high_set;
	tcon_od_pattern.low_set = tcon_od_pattern_low_set;
	tcon_op.lut_lvl_num = (chip == 3 || chip == 8) ? 256 : 1024;
	return 0;
}

/* Module unload: the vertical-sync list is gone; the shadows go too. */
void ostrevane_test_exit(void)
{
	kfree(tcon_op.lut_r);
	kfree(tcon_op.lut_g);
	kfree(tcon_op.lut_b);
	// Also clears the function pointers, so the pattern functions return -1 until
	// ostrevane_test_init runs again.
	memset(&tcon_op, 0, sizeof(tcon_op));
	memset(&tcon_od_pattern, 0, sizeof(tcon_od_pattern));
	local_gamma_res_r = 0;
	local_gamma_res_g = 0;
	local_gamma_res_b = 0;
}

/* --- gamma LUT ------------------------------------------------------------- */

static bool tcon_shadows_ready(void)
{
	return tcon_op.lut_r && tcon_op.lut_g && tcon_op.lut_b;
}

// Arrays that already exist are kept with their contents. If one allocation fails, the earlier
// ones stay, and the next call tries only those still missing.
int tcon_gamma_lut_mem_init(struct tcon_plugin_block *blk)
{
	u32 **lut[] = { &tcon_op.lut_r, &tcon_op.lut_g, &tcon_op.lut_b };
	int i;

	for (i = 0; i < ARRAY_SIZE(lut); i++) {
		if (*lut[i])
			continue;
		*lut[i] = kzalloc(TCON_LUT_LEVELS_MAX * sizeof(u32), GFP_KERNEL);
		if (!*lut[i])
			return -1;
	}
	pr_info("%s: ok\n", __func__);
	return 0;
}

// Allocates the shadows on first use, so the gamma functions need no separate set-up call.
static int tcon_gamma_mem_ready(struct tcon_plugin_block *blk, const char *caller)
{
	if (tcon_shadows_ready() || !tcon_gamma_lut_mem_init(blk))
		return 0;
	pr_err("error: %s: memory error\n", caller);
	return -1;
}

static void tcon_lut_select(struct tcon_plugin_block *blk, u32 sel, const char *name, bool log)
{
	tcon_wr(blk, TCON_LUT_SEL, sel);
	if (log) {
		if (name)
			pr_info("%s: write 0x600 = 0x%x, readback 0x%x\n", name, sel,
				tcon_rd(blk, TCON_LUT_SEL));
		else
			pr_info("write 0x600 = 0x%x, readback 0x%x\n", sel,
				tcon_rd(blk, TCON_LUT_SEL));
	}
}

static int tcon_gamma_lut_end(struct tcon_plugin_block *blk)
{
	u32 dbg = READ_ONCE(blk->dbg_level);
	bool reg_log = dbg & TCON_DBG_REG;
	u32 count = local_gamma_res_r;
	int i;
	u32 k;

	// Refuses to touch the hardware unless red, green and blue were staged with the same number of
	// levels.
	if (local_gamma_res_r != local_gamma_res_g || local_gamma_res_r != local_gamma_res_b) {
		pr_err("error: tcon: invalid acc local_level_res (r:%d, g:%d, b:%d)\n",
		       local_gamma_res_r, local_gamma_res_g, local_gamma_res_b);
		return -1;
	}
	// A chip with 256 levels takes segment 0 only; a second segment makes the count 512, which is
	// refused here.
	if (count > tcon_op.lut_lvl_num) {
		pr_err("error: tcon: invalid acc local_level_res: %d\n", count);
		return -1;
	}
	tcon_op.lut_lvl_st = 0;
	tcon_op.lut_lvl_ed = count - 1;
	for (i = 0; i < ARRAY_SIZE(tcon_lut_halves); i++) {
		const struct tcon_lut_half *h = &tcon_lut_halves[i];
		const u32 *lut = tcon_shadow(h->colour);

		tcon_lut_select(blk, h->sel, h->acc_name, reg_log);
		for (k = 0; k < count / 2; k++) {
			// Window offset k holds level 2k in an even bank and 2k + 1 in an odd one: k = 3
			// writes level 6, then level 7 in the other bank.
			u32 level = 2 * k + h->odd;

			tcon_wr(blk, TCON_LUT_WIN + k, lut[level]);
			if (reg_log)
				pr_info("lut[%d]=%d, readback 0x%03x = %d\n", level, lut[level],
					TCON_LUT_WIN + k, tcon_rd(blk, TCON_LUT_WIN + k));
		}
		if (h->odd)
			tcon_lut_select(blk, 0, NULL, false);
	}
	if (dbg & TCON_DBG_VERBOSE)
		pr_info("%s: level %d~%d done\n", "tcon_gamma_lut_set", tcon_op.lut_lvl_st,
			tcon_op.lut_lvl_ed);
	return 0;
}

// The channel's high digit is the colour, the low digit the segment of 256 levels: 0x12 fills
// green levels 512 to 767. Nothing reaches the hardware until channel 0x30 arrives. Segment 0
// restarts the colour's level count and any other segment adds 256, so segments must start at 0
// and be sent once each.
int tcon_gamma_lut_set(struct tcon_plugin_block *blk, unsigned int channel, unsigned int count,
		       const unsigned int *values)
{
	bool reg_log = READ_ONCE(blk->dbg_level) & TCON_DBG_REG;
	unsigned int seg = channel & 15;
	const char *name;
	u32 *lut, *res;
	int i;

	if (tcon_gamma_mem_ready(blk, __func__))
		return -1;
	// Handled before the values and count checks because the end command uses neither.
	if (channel == 0x30)
		return tcon_gamma_lut_end(blk);
	if (!values) {
		pr_err("error: tcon: data is NULL\n");
		return -1;
	}
	if (count != 256) {
		pr_err("error: tcon: invalid acc lut size %d\n", count);
		return -1;
	}
	if (channel >= 0x20 && channel <= 0x23) {
		lut = tcon_op.lut_b;
		res = &local_gamma_res_b;
		name = "lut_b";
	} else if (channel >= 0x10 && channel <= 0x13) {
		lut = tcon_op.lut_g;
		res = &local_gamma_res_g;
		name = "lut_g";
	} else if (channel <= 3) {
		lut = tcon_op.lut_r;
		res = &local_gamma_res_r;
		name = "lut_r";
	} else {
		pr_err("error: tcon: invalid acc lut 0x%x\n", channel);
		return -1;
	}
	*res = seg ? *res + 256 : 256;
	if (reg_log)
		pr_info("gamma_sel = 0x%x(%s%d)\n", channel, name, seg);
	for (i = 0; i < 256; i++) {
		lut[seg * 256 + i] = values[i];
		if (reg_log)
			pr_info("lut[%d]=%d\n", seg * 256 + i, values[i]);
	}
	return 0;
}

// Writes one value per colour to levels lo to hi, both included, in the shadow and the hardware
// alike, so a later check has the right values to compare. Levels outside the range keep their
// contents; with lo above hi nothing is written to the LUT.
int tcon_gamma_set(struct tcon_plugin_block *blk, unsigned int lo, unsigned int hi,
		   unsigned int r, unsigned int g, unsigned int b)
{
	u32 dbg = READ_ONCE(blk->dbg_level);
	bool reg_log = dbg & TCON_DBG_REG;
	int i;
	u32 level;

	if (tcon_gamma_mem_ready(blk, __func__))
		return -1;
	tcon_op.lut_lvl_st = lo;
	tcon_op.lut_lvl_ed = hi;
	for (i = 0; i < ARRAY_SIZE(tcon_lut_halves); i++) {
		const struct tcon_lut_half *h = &tcon_lut_halves[i];
		u32 val = h->colour == 'r' ? r : h->colour == 'g' ? g : b;
		u32 *lut = tcon_shadow(h->colour);

		tcon_lut_select(blk, h->sel, NULL, reg_log);
		for (level = h->odd; level < tcon_op.lut_lvl_num; level += 2) {
			u32 reg = TCON_LUT_WIN + level / 2;

			if (level < lo || level > hi)
				continue;
			lut[level] = val;
			tcon_wr(blk, reg, val);
			if (reg_log)
				pr_info("level:%d, %s[%d]=%d, readback 0x%03x = %d\n", level,
					h->flat_name, level / 2, val, reg, tcon_rd(blk, reg));
		}
	}
	tcon_wr(blk, TCON_LUT_SEL, 0);
	if (dbg & TCON_DBG_VERBOSE)
		pr_info("%s: level:%d~%d: r:%d g:%d b:%d done\n", __func__, lo, hi, r, g, b);
	return 0;
}

// Reads the hardware back and compares it with the shadows. Mismatches are reported in the log
// only: the return value is 0 even then, and -1 means the shadows were never allocated.
int tcon_gamma_lut_check(struct tcon_plugin_block *blk)
{
	bool verbose = READ_ONCE(blk->dbg_level) & TCON_DBG_VERBOSE;
	int i, err_cnt = 0;
	u32 level;

	if (!tcon_shadows_ready()) {
		pr_err("error: %s: memory error\n", __func__);
		return -1;
	}
	for (i = 0; i < ARRAY_SIZE(tcon_lut_halves); i++) {
		const struct tcon_lut_half *h = &tcon_lut_halves[i];
		const u32 *lut = tcon_shadow(h->colour);

		tcon_lut_select(blk, h->sel, NULL, verbose && i > 0);
		for (level = h->odd; level < tcon_op.lut_lvl_num; level += 2) {
			u32 reg = TCON_LUT_WIN + level / 2;
			u32 rd;

			if (level < tcon_op.lut_lvl_st || level > tcon_op.lut_lvl_ed)
				continue;
			rd = tcon_rd(blk, reg);
			if (rd == lut[level])
				continue;
			pr_info("lut_%c[%d]=%d, readback 0x%03x = %d (X)\n", h->colour, level,
				lut[level], reg, rd);
			err_cnt++;
		}
	}
	tcon_wr(blk, TCON_LUT_SEL, 0);
	pr_info("%s: %s(err_cnt:%d)\n", __func__, err_cnt ? "fail" : "ok", err_cnt);
	return 0;
}

/* --- test colour ----------------------------------------------------------- */

int tcon_gamma_pattern_set(struct tcon_plugin_block *blk, unsigned int bit_width, unsigned int r,
			   unsigned int g, unsigned int b)
{
	u32 chip = blk->config ? blk->config->chip_type : 0;
	bool wide = chip == 7 || chip == 10;
	unsigned int shift, mask;

	if (!tcon_op.pre_pattern_ctrl || !tcon_op.pre_pattern_set)
		return -1;
	// Width 0 is the off switch; the colours are ignored.
	if (bit_width == 0) {
		tcon_op.pre_pattern_ctrl(blk, 0);
		pr_info("%s: disable\n", __func__);
		return 0;
	}
	// Aligns the value to the top of the chip's 12-bit or 10-bit field: an 8-bit 0x80 becomes
	// 0x800 on chips 7 and 10, and 0x200 elsewhere. The mask drops excess input bits, so 0x1ff at
	// 8 bits becomes 0xff0 on the wide chips. A width of 12 is refused on the others.
	if (wide && bit_width == 8) {
		shift = 4;
		mask = 0xff0;
	} else if (wide && bit_width == 10) {
		shift = 2;
		mask = 0xffc;
	} else if (wide && bit_width == 12) {
		shift = 0;
		mask = 0xfff;
	} else if (!wide && bit_width == 8) {
		shift = 2;
		mask = 0x3fc;
	} else if (!wide && bit_width == 10) {
		shift = 0;
		mask = 0x3ff;
	} else {
		pr_err("error: gamma_set: invalid bit_width %d\n", bit_width);
		return -1;
	}
	tcon_op.pre_pattern_ctrl(blk, 1);
	tcon_op.pre_pattern_set(blk, (r << shift) & mask, (g << shift) & mask, (b << shift) & mask);
	pr_info("%s: %dbits: 0x%x 0x%x 0x%x (0x%x 0x%x 0x%x)\n", __func__, bit_width, r, g, b,
		(r << shift) & mask, (g << shift) & mask, (b << shift) & mask);
	return 0;
}

/* --- VAC sweep ------------------------------------------------------------- */

int tcon_vac_test(struct tcon_plugin_block *blk)
{
	u32 *hi, *lo, level, h, l;

	if (!blk->data_buf0)
		return -1;
	// Three entries per level, printed as one row for each level at the end.
	hi = kcalloc(TCON_VAC_LEVELS * 3, sizeof(u32), GFP_KERNEL);
	lo = kcalloc(TCON_VAC_LEVELS * 3, sizeof(u32), GFP_KERNEL);
	if (!hi || !lo) {
		kfree(hi);
		kfree(lo);
		return -1;
	}
	// The chain stops at the first write that reports failure, but the sweep below runs
	// regardless.
	if (tcon_set_bits(blk, 0x190, 0, 31, 1) && tcon_set_bits(blk, 0x205, 7, 28, 4) &&
	    tcon_set_bits(blk, 0x206, 0, 0, 6) && tcon_set_bits(blk, 0x206, 1, 10, 1) &&
	    tcon_set_bits(blk, 0x201, 1, 31, 1))
		tcon_set_bits(blk, 0x201, 0, 26, 4);
	for (level = 0; level < TCON_VAC_LEVELS; level++) {
		// 0x100401 has bits 0, 10 and 20 set, so the product repeats the 10-bit level in three
		// fields: level 5 gives 0x501405. Level 1023 just fills the 30 bits.
		tcon_set_bits(blk, 0x204, level * 0x100401, 0, 30);
		// Sleeps between setting a level and sampling it. Over 1024 levels this adds up to more
		// than 30 seconds, and the caller must be allowed to sleep.
		msleep(30);
		pr_info("tcon vac test level: %d\n", level);
		tcon_set_bits(blk, 0x205, 0x2800A, 0, 28);
		h = tcon_rd(blk, 0x226) & 0xfff;
		tcon_rd(blk, 0x227);
		tcon_set_bits(blk, 0x205, 0x2800B, 0, 28);
		l = tcon_rd(blk, 0x226) & 0xfff;
		tcon_rd(blk, 0x227);
		hi[level * 3] = h;
		hi[level * 3 + 1] = h;
		hi[level * 3 + 2] = h;
		lo[level * 3] = l;
		lo[level * 3 + 1] = l;
		lo[level * 3 + 2] = l;
	}
	// Writes fixed values, not saved ones. Clearing bit 31 of 0x201 also switches off a test
	// colour that was on before the sweep.
	if (tcon_set_bits(blk, 0x201, 0, 31, 1) && tcon_set_bits(blk, 0x205, 0, 28, 4) &&
	    tcon_set_bits(blk, 0x206, 0, 10, 1))
		tcon_set_bits(blk, 0x190, 1, 31, 1);
	pr_info("tcon vac test data:\n[level]: RH  \tRL  \tGH  \tGL  \tBH  \tBL  :\n");
	for (level = 0; level < TCON_VAC_LEVELS; level++)
		pr_info("[%4d]:  %4d\t%4d\t%4d\t%4d\t%4d\t%4d\n", level, hi[level * 3],
			lo[level * 3], hi[level * 3 + 1], lo[level * 3 + 1], hi[level * 3 + 2],
			lo[level * 3 + 2]);
	pr_info("\n");
	kfree(hi);
	kfree(lo);
	pr_info("tcon vac test finish\n");
	return 0;
}

int tcon_od_mem_test(struct tcon_plugin_block *blk)
{
	pr_info("todo\n");
	return 0;
}
