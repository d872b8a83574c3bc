// SPDX-License-Identifier: GPL-2.0
/*
 * The timing generator of the gate-on-array signals: the standard timing
 * units (ten, nine fields each), the GPIO output multiplexer, the polarity
 * selectors and the line counter, programmed per TCON descriptor from its
 * signal list and GOA values.
 */
#define pr_fmt(fmt) "ostrevane: " fmt

#include <linux/kernel.h>
#include <linux/list.h>
#include <linux/math64.h>
#include <linux/slab.h>
#include <linux/string.h>

#include "tcon_autocalc.h"

// Times in the descriptor count in these units, 741 to a scan line, so 1482 is two lines.
#define TCON_LINE_UNITS 741
// Width of a CK pulse in the same time units, about a fifth of a line.
#define TCON_CK_WIDTH 148
// Ceiling of the CK fall edge. The largest remainder, 740, converts to 4995, so a fall late in its
// line is held at 4967.
#define TCON_H_EDGE_MAX 4967

/* Timing-generator parameters, in their log order. */
struct tcon_dtmg {
	s32 tcon_valid, gen_mod, gate_mod, chg_mod, frq_mod, ck_mod, ck_cnt, lc_cnt;
	s32 t[17];		/* t1 to t16; t[0] unused */
	s32 isp_ctl3, isp_ctl5;
};

/* One programmed signal of the run. */
struct tcon_tmg_unit {
	struct list_head list;
	u32 gpio;		/* TCON_GPIO_NONE: no output */
	u32 kind;		/* 0 std unit, 1 CK unit */
	u32 std_unit;
	u32 ck_unit;
	u32 type;
	u8 pol_flag;
	union {
		struct tcon_std_unit std;
		struct tcon_pol_sel sel;
	};
};

// The quotient gives whole lines and the remainder is scaled by 6.75 to horizontal clocks: 6661 is
// 8 lines and 733 units, hence 4947 clocks. Division truncates toward zero, so -100 gives 0 lines
// and -675 clocks.
void tcon_time_split(int t, int *lines, int *h)
{
	*lines = t / TCON_LINE_UNITS;
	*h = (t % TCON_LINE_UNITS) * 675 / 100;
}

/*
 * Std unit u: its pair p = u / 2 shares one mode/cycle register (0x335 + 9p,
 * low byte for the even unit, high byte for the odd one); the even unit's
 * vertical, horizontal and pattern registers lie 4, 3 and 1 below it, the
 * odd unit's 1, 2 and 4 above.
 */
int tcon_set_std_unit(struct tcon_desc *desc, const struct tcon_std_unit *u)
{
	struct tcon_reg_field f[9];
	u32 v[9];
	u32 mreg, vreg, hreg, preg, sh;

	if (!u || u->unit >= TCON_STD_UNITS)
		return -1;
	// Unit 3 belongs to pair 1: mode register 0x33e with its fields in the high byte, then 0x33f,
	// 0x340 and 0x342. Unit 2 uses the low byte of 0x33e and 0x33a, 0x33b and 0x33d.
	mreg = 0x335 + 9 * (u->unit / 2);
	if (u->unit & 1) {
		vreg = mreg + 1;
		hreg = mreg + 2;
		preg = mreg + 4;
		sh = 8;
	} else {
		vreg = mreg - 4;
		hreg = mreg - 3;
		preg = mreg - 1;
		sh = 0;
	}
	// The order of f must match that of v below, since field i takes value i. The mode register
	// appears twice because mode and pattern cycle are separate nibbles of the unit's byte.
	f[0] = (struct tcon_reg_field){ 0x30e, 1u << u->unit };
	f[1] = (struct tcon_reg_field){ mreg, 0xfu << sh };
	f[2] = (struct tcon_reg_field){ vreg, 0x7fff };
	f[3] = (struct tcon_reg_field){ vreg, 0x7fffu << 15 };
	f[4] = (struct tcon_reg_field){ hreg, 0x7fff };
	f[5] = (struct tcon_reg_field){ hreg, 0x7fffu << 15 };
	f[6] = (struct tcon_reg_field){ preg, 0xffff };
	f[7] = (struct tcon_reg_field){ preg, 0xffffu << 16 };
	f[8] = (struct tcon_reg_field){ mreg, 0xf0u << sh };
	v[0] = u->enable;
	v[1] = u->mode;
	v[2] = u->vstart;
	v[3] = u->vend;
	v[4] = u->h_rise_edge;
	v[5] = u->h_fall_edge;
	v[6] = u->rise_pattern;
	v[7] = u->fall_pattern;
	v[8] = u->pattern_cycle;
	tcon_reg_fields_write(desc, f, v, 9);
	return 0;
}

int tcon_set_gpiomux(struct tcon_desc *desc, const struct tcon_gpiomux *m)
{
	u32 n, sel_mask;

	if (!m || m->gpio > 15)
		return -1;
	n = m->gpio;
	// Eight GPIOs share a selector register, four bits each. GPIO 12 is entry 4 of the second
	// register, so its mask covers bits 19 to 16.
	sel_mask = 0xfu << (4 * (n & 7));
	// Bit n of 0x304 chooses between the CK and the std selector of GPIO n. It is rewritten for
	// either kind, so a pin that used a CK unit before returns to its std unit.
	tcon_reg_row_write(desc, 0x304, 1u << n, tcon_field_value(1u << n, m->kind == 1));
	if (m->kind == 1)
		tcon_reg_row_write(desc, n < 8 ? 0x302 : 0x303, sel_mask,
				   tcon_field_value(sel_mask, m->ck_unit));
	else if (m->kind == 0)
		tcon_reg_row_write(desc, n < 8 ? 0x300 : 0x301, sel_mask,
				   tcon_field_value(sel_mask, m->std_unit));
	return 0;
}

int tcon_set_pol_unit(struct tcon_desc *desc, const struct tcon_pol_sel *p)
{
	// Three selectors lie side by side in 0x30d. The fourth is the low nibble of 0x312, which also
	// holds the line counter's enable and count, so these writes have to stay masked.
	static const struct tcon_reg_field pol_sel[4] = {
		{ 0x30d, 0xfu << 14 }, { 0x30d, 0xfu << 18 }, { 0x30d, 0xfu << 22 }, { 0x312, 0xf },
	};
	u32 v;

	if (!p || p->pol >= ARRAY_SIZE(pol_sel))
		return -1;
	v = p->std_unit;
	tcon_reg_fields_write(desc, &pol_sel[p->pol], &v, 1);
	return 0;
}

int tcon_set_lc(struct tcon_desc *desc, const struct tcon_lc *lc)
{
	static const struct tcon_reg_field lc_reg[2] = { { 0x312, 1u << 25 }, { 0x312, 0x7ffu << 11 } };
	u32 v[2];

	if (!lc)
		return -1;
	v[0] = lc->enable;
	v[1] = lc->count;
	tcon_reg_fields_write(desc, lc_reg, v, 2);
	return 0;
}

/* --- one run ------------------------------------------------------------- */

struct tcon_tmg_run {
	struct tcon_desc *desc;
	struct list_head units;
	struct tcon_dtmg p;
};

/* Lowest std unit that no std-kind record uses (selectors count as unit 0); 16 when none. */
static u32 lcd_tcon_get_unused_std(const struct tcon_tmg_run *run)
{
	const struct tcon_tmg_unit *t;
	u32 used = 0, i;

	// Only committed records are on the list, so a unit must be committed before the next one is
	// asked for, or both would get the same number.
	list_for_each_entry(t, &run->units, list)
		if (t->kind == 0)
			used |= 1u << t->std_unit;
	for (i = 0; i < TCON_STD_UNITS; i++)
		if (!(used & (1u << i)))
			return i;
	return TCON_STD_NONE;
}

// The record is zeroed and not yet on the run's list. The caller owns it until tcon_tmg_commit
// links it.
static struct tcon_tmg_unit *tcon_tmg_new(struct tcon_tmg_run *run, u32 gpio, u32 type, u32 unit)
{
	struct tcon_tmg_unit *t = kzalloc(sizeof(*t), GFP_KERNEL);

	if (!t)
		return NULL;
	t->gpio = gpio;
	t->kind = 0;
	t->type = type;
	t->std_unit = unit;
	t->std.unit = unit;
	t->std.enable = 1;
	return t;
}

/* Routes the record's GPIO (when it has one) to its std unit, writes the unit, keeps the record. */
static void tcon_tmg_commit(struct tcon_tmg_run *run, struct tcon_tmg_unit *t)
{
	if (t->gpio != TCON_GPIO_NONE) {
		struct tcon_gpiomux m = { .gpio = t->gpio, .kind = 0, .std_unit = t->std_unit };

		tcon_set_gpiomux(run->desc, &m);
	}
	tcon_set_std_unit(run->desc, &t->std);
	// From here the list owns the record, and tcon_timing_init frees it at the end of the run.
	list_add_tail(&t->list, &run->units);
}

/* A std unit for the first GPIO entry of (type, num); NULL when there is none. */
static struct tcon_tmg_unit *tcon_tmg_for_gpio(struct tcon_tmg_run *run, u32 type, u32 num)
{
	const struct tcon_gpio_entry *g = tcon_find_gpio(run->desc, type, num);
	u32 unit;

	if (!g)
		return NULL;
	unit = lcd_tcon_get_unused_std(run);
	if (unit == TCON_STD_NONE)
		return NULL;
	return tcon_tmg_new(run, g->gpio, type, unit);
}

static u32 tcon_ck_vlines(const struct tcon_desc *desc, u32 ck_cnt)
{
	// The cast comes first so that the whole product is computed in 64 bits. With 2 CKs, a count
	// of 1 and 1080 of 2160 lines the result is 1.
	u64 n = (u64)desc->ck_num * ck_cnt * desc->cond.vact;

	return desc->hw_vsize ? (u32)div_u64(n, desc->hw_vsize) : 0;
}

/* The first (num 0) and second (num 1) CK outputs from their rise and fall times. */
static void lcd_tcon_tmg_cpv1_ck_set(struct tcon_tmg_run *run, const int *rise, const int *fall,
			      u32 ck_cnt)
{
	u32 num;

	for (num = 0; num < 2; num++) {
		// A CK number without a GPIO entry is skipped and uses up no unit, and the other output is
		// still set.
		struct tcon_tmg_unit *t = tcon_tmg_for_gpio(run, TCON_SIG_CK, num);
		int rl, rh, fl, fh;

		if (!t)
			continue;
		tcon_time_split(rise[num], &rl, &rh);
		tcon_time_split(fall[num], &fl, &fh);
		// In gate modes 1 and 2 the edges are all zero and vend is just the line count from
		// tcon_ck_vlines.
		if (run->desc->gate_mode != 0)
			rl = rh = fl = fh = 0;
		t->std.mode = 0;
		t->std.vstart = rl;
		t->std.vend = rl + tcon_ck_vlines(run->desc, ck_cnt);
		t->std.h_rise_edge = rh;
		t->std.h_fall_edge = min(fh, TCON_H_EDGE_MAX);
		t->std.rise_pattern = 1;
		t->std.fall_pattern = 1;
		t->std.pattern_cycle = 0;
		tcon_tmg_commit(run, t);
	}
}

static int tcon_dtmg_fail(void)
{
	pr_err("error: Update dtmg message fail, pls check...\n");
	return -1;
}

/* Steps 2 to 4: parameters from the descriptor and its signal list. */
static int tcon_dtmg_update(struct tcon_tmg_run *run)
{
	// Runs parallel to need[], entry for entry. The order also decides which message appears when
	// several signals are absent.
	static const char *const missing[] = { "no lc msg", "no stv msg", "no ck msg", "no tp msg" };
	static const u32 need[] = { TCON_SIG_LC, TCON_SIG_STV, TCON_SIG_CK, TCON_SIG_TP };
	const struct tcon_desc *d = run->desc;
	const struct tcon_signal *s;
	struct tcon_dtmg *p = &run->p;
	unsigned int i;

	p->gate_mod = d->gate_mode;
	if (d->gate_mode > 2)
		return tcon_dtmg_fail();
	p->ck_cnt = d->ck_each_num;
	// Checked from the most specific pairing down. Only modes 0 and 1 lead to CK outputs in
	// tcon_tmg_units.
	if (d->ck_num == 10 && d->cpv_num == 10)
		p->ck_mod = 3;
	else if (d->ck_num == 8 && d->cpv_num == 8)
		p->ck_mod = 2;
	else if (d->ck_num == 2 && d->cpv_num == 8 && d->ck_r_sample_mode == 0 &&
		 d->ck_f_sample_mode == 1)
		p->ck_mod = 1;
	else
		p->ck_mod = 0;
	// All four lookups have to succeed here because the code below dereferences their results
	// without another check. RST is optional and leaves t11 and t12 at zero.
	for (i = 0; i < ARRAY_SIZE(need); i++) {
		if (!tcon_find_signal(d, need[i])) {
			pr_err("error: %s\n", missing[i]);
			return tcon_dtmg_fail();
		}
	}
	s = tcon_find_signal(d, TCON_SIG_LC);
	p->lc_cnt = p->t[6] = s->cycle_time;
	s = tcon_find_signal(d, TCON_SIG_STV);
	p->t[1] = s->high_time;
	s = tcon_find_signal(d, TCON_SIG_CK);
	p->t[3] = s->high_time;
	p->t[4] = s->cycle_time;
	p->t[5] = s->shift_time;
	s = tcon_find_signal(d, TCON_SIG_TP);
	p->t[7] = s->cycle_time;
	p->t[8] = s->high_time;
	p->t[2] = d->ck1_r_2_stv_r;
	p->t[9] = d->ck1_f_2_tp_f;
	p->t[10] = d->stv_r_2_lc1_r;
	s = tcon_find_signal(d, TCON_SIG_RST);
	if (s) {
		p->t[11] = s->high_time;
		p->t[12] = d->rst_r_2_ck4_f;
	}
	return 0;
}

static int tcon_ck_offset(const struct tcon_desc *d, const struct tcon_dtmg *p)
{
	int offset;

	if (d->gate_mode != 0)
		return 0;
	offset = 6661;
	// With isp_ctl3 = 50 and isp_ctl5 = 30 the additions are (3400 - 1360) / 100 = 20 and (1980 -
	// 1320) / 100 = 6, so the offset becomes 6687.
	if (p->isp_ctl3 >= 21)
		offset += (68 * p->isp_ctl3 - 1360) / 100;
	if (p->isp_ctl5 >= 10)
		offset += (66 * p->isp_ctl5 - 1320) / 100;
	return offset;
}

/* Steps 5 to 10 for CSPI and ISP: CK outputs, STV, polarity, LC. */
static void tcon_tmg_units(struct tcon_tmg_run *run)
{
	struct tcon_desc *d = run->desc;
	struct tcon_dtmg *p = &run->p;
	struct tcon_tmg_unit *t;
	int x, dd, y, z, yl = 0, yh = 0, zl = 0, zh = 0, diff, i;
	int rise[2], fall[2];
	u32 pol_unit;

	p->chg_mod = 0;
	// Bytes 3 and 5 of the first command table feed the offset, so they must be read before
	// tcon_ck_offset runs. Without a table both stay 0 and the base offset applies.
	if (d->cmd_tbl && d->cmd_tbl_len) {
		p->isp_ctl3 = d->cmd_tbl[3];
		p->isp_ctl5 = d->cmd_tbl[5];
	}
	// x is the reference for the remaining edges. With t9 = 0 and t3 = 5328, x is 6661 and dd is
	// 1333, so the first CK runs from 1333 to 1481.
	x = p->t[9] + tcon_ck_offset(d, p);
	dd = x - p->t[3];
	if (p->ck_mod == 0 || p->ck_mod == 1) {
		rise[0] = dd;
		fall[0] = dd + TCON_CK_WIDTH;
		// In ck_mod 0 the second pulse starts at x; in ck_mod 1 it ends there.
		rise[1] = p->ck_mod == 0 ? x : x - TCON_CK_WIDTH;
		fall[1] = p->ck_mod == 0 ? x + TCON_CK_WIDTH : x;
		lcd_tcon_tmg_cpv1_ck_set(run, rise, fall, p->ck_cnt);
	}

	// STV rises t2 before the first CK and stays high for t1: with t2 = 300 and t1 = 741 it runs
	// from 1033 to 1774.
	y = x - p->t[3] - p->t[2];
	z = y + p->t[1];
	if (z > y && d->gate_mode == 0) {
		tcon_time_split(y, &yl, &yh);
		tcon_time_split(z, &zl, &zh);
	}
	t = tcon_tmg_for_gpio(run, TCON_SIG_STV, 0);
	if (t) {
		diff = zl - yl;
		t->std.mode = 0;
		t->std.vstart = yl;
		t->std.vend = zl;
		t->std.h_rise_edge = yh;
		t->std.h_fall_edge = zh;
		t->std.rise_pattern = 1;
		t->std.fall_pattern = diff >= 0 && diff < 32 ? 1u << diff : 0;
		t->std.pattern_cycle = diff;
		tcon_tmg_commit(run, t);
	}

	/* Polarity helpers on the fixed units 5 and 7, then the selectors. */
	t = tcon_tmg_new(run, TCON_GPIO_NONE, TCON_SIG_POL, 5);
	// Running out of memory here skips the polarity part only; LC and the line counter are still
	// programmed.
	if (!t)
		goto lc;
	t->std.mode = 5;
	t->std.vstart = yl;
	t->std.vend = yl + 2200;
	t->std.h_rise_edge = 100;
	t->std.h_fall_edge = 100;
	t->std.rise_pattern = 1;
	t->std.fall_pattern = 4;
	t->std.pattern_cycle = 3;
	tcon_tmg_commit(run, t);
	t = tcon_tmg_new(run, TCON_GPIO_NONE, TCON_SIG_POL, 7);
	if (!t)
		goto lc;
	t->std.mode = 11;
	t->std.vstart = yl;
	t->std.vend = yl;
	t->std.h_rise_edge = yh;
	tcon_tmg_commit(run, t);
	// Other v_pol values leave the four selectors unwritten, although units 5 and 7 are already
	// set up.
	if (d->v_pol == 0 || d->v_pol == 2)
		pol_unit = 7;
	else if (d->v_pol == 4)
		pol_unit = 5;
	else
		goto lc;
	for (i = 0; i < 4; i++) {
		t = kzalloc(sizeof(*t), GFP_KERNEL);
		if (!t)
			goto lc;
		t->gpio = TCON_GPIO_NONE;
		t->type = TCON_SIG_POL;
		// Marks sel as the live member of the union, which tells the printer not to read std.
		t->pol_flag = 1;
		t->sel.pol = i;
		t->sel.std_unit = pol_unit;
		tcon_set_pol_unit(d, &t->sel);
		list_add_tail(&t->list, &run->units);
	}

lc:
	// Coming last, the search sees units 5 and 7 as taken. After two CKs and STV on units 0 to 2,
	// LC gets unit 3.
	t = tcon_tmg_for_gpio(run, TCON_SIG_LC, 0);
	if (t) {
		t->std.mode = 9;
		t->std.vstart = yl;
		t->std.vend = yl;
		t->std.h_rise_edge = yh;
		tcon_tmg_commit(run, t);
	}
	{
		struct tcon_lc lc = { .enable = 1, .count = p->lc_cnt };

		// The counter is enabled whether or not LC has a GPIO.
		tcon_set_lc(d, &lc);
	}
}

static void tcon_dtmg_print(const struct tcon_dtmg *p)
{
	int i;

	pr_info("Timing dtmg parameters:\n");
	pr_info("  tcon_valid=%d\n", p->tcon_valid);
	pr_info("  gen_mod   =%d\n", p->gen_mod);
	pr_info("  gate_mod  =%d\n", p->gate_mod);
	pr_info("  chg_mod   =%d\n", p->chg_mod);
	pr_info("  frq_mod   =%d\n", p->frq_mod);
	pr_info("  ck_mod    =%d\n", p->ck_mod);
	pr_info("  ck_cnt    =%d\n", p->ck_cnt);
	pr_info("  lc_cnt    =%d\n", p->lc_cnt);
	for (i = 1; i <= 16; i++)
		pr_info("  t%-2d       =%d\n", i, p->t[i]);
	pr_info("  isp_ctl3  =%d\n", p->isp_ctl3);
	pr_info("  isp_ctl5  =%d\n", p->isp_ctl5);
}

static void tcon_tmg_unit_print(const struct tcon_tmg_unit *t)
{
	const struct tcon_std_unit *u = &t->std;
	// Types from 6 up have no entry in the name table, so they are caught before indexing.
	const char *name = t->type < 6 ? tcon_signal_name[t->type] : "UNKNOWN";

	if (t->pol_flag) {
		pr_info("pol_%d_sel use std_%d\n", t->sel.pol, t->sel.std_unit);
		return;
	}
	if (t->gpio == TCON_GPIO_NONE)
		pr_info("signal(%s) use std_%d:\n", name, t->std_unit);
	else
		pr_info("gpio(%d) as signal(%s) use std_%d:\n", t->gpio, name, t->std_unit);
	pr_info("  enable       =%d\n", u->enable);
	pr_info("  mode         =%d\n", u->mode);
	pr_info("  vstart       =%d\n", u->vstart);
	pr_info("  vend         =%d\n", u->vend);
	pr_info("  h_rise_edge  =%d\n", u->h_rise_edge);
	pr_info("  h_fall_edge  =%d\n", u->h_fall_edge);
	pr_info("  h_rise_delay =%d\n", u->h_rise_delay);
	pr_info("  h_fall_delay =%d\n", u->h_fall_delay);
	pr_info("  rise_pattern =%#x\n", u->rise_pattern);
	pr_info("  fall_pattern =%#x\n", u->fall_pattern);
	pr_info("  pattern_cycle=%d\n", u->pattern_cycle);
}

int tcon_timing_init(struct tcon_desc *desc)
{
	struct tcon_tmg_unit *t, *n;
	struct tcon_tmg_run run;
	u32 dbg;

	if (!desc)
		return -1;
	memset(&run, 0, sizeof(run));
	run.desc = desc;
	INIT_LIST_HEAD(&run.units);
	// Sampled once, so a level changed during the run cannot switch messages on halfway.
	dbg = desc->blk ? READ_ONCE(desc->blk->dbg_level) : 0;
	if (!tcon_dccd_is_valid()) {
		if (dbg & TCON_DBG_VERBOSE)
			pr_info("Timing load auto calc config\n");
		return 0;
	}
	if (dbg & TCON_DBG_VERBOSE)
		pr_info("Timing load dccd config\n");
	run.p.tcon_valid = 1;
	run.p.gen_mod = 0;
	// No record has been allocated at this point, so returning needs no cleanup.
	if (tcon_dtmg_update(&run))
		return -1;
	if (desc->protocol == TCON_PROT_CSPI || desc->protocol == TCON_PROT_ISP)
		tcon_tmg_units(&run);
	else
		run.p.chg_mod = 65535;
	if (dbg & TCON_DBG_VERBOSE)
		tcon_dtmg_print(&run.p);
	// The safe iterator is needed because each record is freed inside the loop. Logging waits
	// until here, so it shows units in commit order.
	list_for_each_entry_safe(t, n, &run.units, list) {
		if (dbg & TCON_DBG_REG)
			tcon_tmg_unit_print(t);
		list_del(&t->list);
		kfree(t);
	}
	return 0;
}
