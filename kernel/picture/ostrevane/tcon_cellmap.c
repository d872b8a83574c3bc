// SPDX-License-Identifier: GPL-2.0
/*
 * The point-to-point data path: the five register setters (P2P settings,
 * line buffer, channel insertion, channel mapping, flip) and the cell map
 * that computes their records from a TCON descriptor's COFs. Channels run
 * in groups of 12; a COF of 12k - 3 or 12k - 6 channels gets 3 or 6
 * inserted. The records hold 12 COFs: a descriptor with more is refused.
 */
#define pr_fmt(fmt) "ostrevane: " fmt

#include <linux/kernel.h>
#include <linux/list.h>
#include <linux/string.h>

#include "tcon_autocalc.h"

// Turns a panel descriptor's COF list, dummy channels, scan direction and gate and source modes
// into five register records. Control enters at tcon_p2p_cellmap_init, which clears one struct
// tcon_cellmap, lets the helpers fill it and then hands each record to its setter. The dummy step
// runs before the flip step because the group shift it returns feeds the flip codes. Each setter
// flattens its record into an array whose order must match its field table row for row. Records
// share registers (P2P and line buffer 0x118 and 0x119, insertion and mapping 0x106 and 0x108), so
// the field masks must stay disjoint.
#define BITS TCON_BITS

/* --- setters ------------------------------------------------------------- */

static const struct tcon_reg_field tcon_p2p_setting_reg[34] = {
	{ 0x117, BITS(7, 5) }, { 0x117, BITS(4, 0) }, { 0x118, BITS(29, 29) },
	{ 0x118, BITS(28, 28) }, { 0x117, BITS(19, 8) }, { 0x119, BITS(11, 0) },
	{ 0x118, BITS(11, 0) }, { 0x4c9, BITS(11, 0) },
	{ 0x4c9, BITS(15, 12) }, { 0x4c9, BITS(19, 16) }, { 0x4c9, BITS(23, 20) },
	{ 0x4c9, BITS(27, 24) }, { 0x4c9, BITS(31, 28) }, { 0x4ca, BITS(3, 0) },
	{ 0x4ca, BITS(7, 4) }, { 0x4ca, BITS(11, 8) }, { 0x4ca, BITS(15, 12) },
	{ 0x4ca, BITS(19, 16) }, { 0x4ca, BITS(23, 20) }, { 0x4ca, BITS(27, 24) },
	{ 0, 0 }, { 0, 0 }, { 0, 0 }, { 0, 0 },
	{ 0x45c, BITS(9, 0) }, { 0x461, BITS(23, 20) }, { 0x4b3, BITS(11, 0) },
	{ 0x451, BITS(6, 6) }, { 0x451, BITS(5, 5) }, { 0x451, BITS(4, 4) },
	{ 0x451, BITS(3, 3) }, { 0x451, BITS(2, 2) }, { 0x451, BITS(1, 1) },
	{ 0x451, BITS(0, 0) },
};

// Index i of v belongs to row i of tcon_p2p_setting_reg, so a field added or moved in one has to
// change in the other, along with the count 34. A NULL record returns -1 before any write.
int tcon_set_p2p(struct tcon_desc *desc, const struct tcon_p2p_rec *r)
{
	u32 v[34];
	int i;

	if (!r)
		return -1;
	v[0] = r->pair;
	v[1] = r->port;
	v[2] = r->gate2;
	v[3] = r->gate1;
	v[4] = r->rev_mask0;
	v[5] = r->rsv6;
	v[6] = r->rev_mask1;
	v[7] = r->rsv10;
	for (i = 0; i < 12; i++)
		v[8 + i] = r->chn_order[i];
	// These four rows have mask 0 and select no bits. They hold places 20 to 23 so that group_cnt
	// still meets its 0x45c row at 24.
	for (i = 0; i < 4; i++)
		v[20 + i] = r->rsv24[i];
	v[24] = r->group_cnt;
	v[25] = r->padding;
	v[26] = r->short_mask;
	for (i = 0; i < 7; i++)
		v[27 + i] = r->prot_sel[i];
	tcon_reg_fields_write(desc, tcon_p2p_setting_reg, v, 34);
	return 0;
}

#define LBUF_R3(r) { r, BITS(9, 0) }, { r, BITS(19, 10) }, { r, BITS(29, 20) }

// The three write addresses fill 0x112 with widths of 10, 11 and 11 bits. The twelve read
// addresses are 10 bits each, three per register: r_addr[4] is bits 19..10 of 0x114.
static const struct tcon_reg_field tcon_lbuf_reg[18] = {
	{ 0x118, BITS(31, 31) }, { 0x118, BITS(27, 24) }, { 0x119, BITS(27, 24) },
	{ 0x112, BITS(9, 0) }, { 0x112, BITS(20, 10) }, { 0x112, BITS(31, 21) },
	LBUF_R3(0x113), LBUF_R3(0x114), LBUF_R3(0x115), LBUF_R3(0x116),
};

int tcon_set_lbuf(struct tcon_desc *desc, const struct tcon_lbuf_rec *r)
{
	u32 v[18];
	int i;

	if (!r)
		return -1;
	v[0] = r->w_option;
	v[1] = r->w_predmy_num;
	v[2] = r->w_postdmy_num;
	for (i = 0; i < 3; i++)
		v[3 + i] = r->w_addr[i];
	for (i = 0; i < 12; i++)
		v[6 + i] = r->r_addr[i];
	tcon_reg_fields_write(desc, tcon_lbuf_reg, v, 18);
	return 0;
}

/* Entries 2k and 2k + 1: mode in 0x106, num and pos in the two halves of 0x100 + k. */
#define INSERT_2(k)                                                                          \
	{ 0x106, BITS(4 * (k) + 1, 4 * (k)) }, { 0x100 + (k), BITS(15, 14) },                \
	{ 0x100 + (k), BITS(13, 0) }, { 0x106, BITS(4 * (k) + 3, 4 * (k) + 2) },             \
	{ 0x100 + (k), BITS(31, 30) }, { 0x100 + (k), BITS(29, 16) }

// Example: entry 5 is the second half of k = 2, so its mode is bits 11..10 of 0x106, its num bits
// 31..30 and its pos bits 29..16 of 0x102.
static const struct tcon_reg_field tcon_insert_reg[37] = {
	{ 0x108, BITS(31, 31) },
	INSERT_2(0), INSERT_2(1), INSERT_2(2), INSERT_2(3), INSERT_2(4), INSERT_2(5),
};

int tcon_set_insert(struct tcon_desc *desc, const struct tcon_insert_rec *r)
{
	u32 v[37];
	int i;

	if (!r)
		return -1;
	v[0] = r->insert_after_flip;
	for (i = 0; i < 12; i++) {
		v[1 + 3 * i] = r->p[i].mode;
		v[2 + 3 * i] = r->p[i].num;
		v[3 + 3 * i] = r->p[i].pos;
	}
	tcon_reg_fields_write(desc, tcon_insert_reg, v, 37);
	return 0;
}

#define MAPPING_5(r) \
	{ r, BITS(5, 0) }, { r, BITS(11, 6) }, { r, BITS(17, 12) }, { r, BITS(23, 18) }, { r, BITS(29, 24) }

// Five 6-bit entries per register, with the 36th alone in 0x134. Example: a_p[12] is the third
// entry of the third register, bits 17..12 of 0x109.
static const struct tcon_reg_field tcon_mapping_reg[37] = {
	{ 0x106, BITS(31, 31) },
	MAPPING_5(0x107), MAPPING_5(0x108), MAPPING_5(0x109), MAPPING_5(0x10a),
	MAPPING_5(0x12e), MAPPING_5(0x12f), MAPPING_5(0x130),
	{ 0x134, BITS(5, 0) },
};

int tcon_set_mapping(struct tcon_desc *desc, const struct tcon_mapping_rec *r)
{
	u32 v[37];
	int i;

	if (!r)
		return -1;
	v[0] = r->enable;
	for (i = 0; i < 36; i++)
		v[1 + i] = r->a_p[i];
	tcon_reg_fields_write(desc, tcon_mapping_reg, v, 37);
	return 0;
}

/* Group k of register r: fdmy_sel, ldmy_sel, shift. */
#define FLIP_GROUP(r, k) \
	{ r, BITS(14 + 3 * (k), 12 + 3 * (k)) }, { r, BITS(23 + 3 * (k), 21 + 3 * (k)) }, \
	{ r, BITS(3 + 4 * (k), 4 * (k)) }

// The three a groups go to 0x110 and the three b groups to 0x111 with the same layout, which is
// why the setter walks six groups in one loop.
static const struct tcon_reg_field tcon_flip_reg[22] = {
	{ 0x10f, BITS(31, 30) }, { 0x10f, BITS(3, 0) }, { 0x10f, BITS(7, 4) }, { 0x10f, BITS(11, 8) },
	FLIP_GROUP(0x110, 0), FLIP_GROUP(0x110, 1), FLIP_GROUP(0x110, 2),
	FLIP_GROUP(0x111, 0), FLIP_GROUP(0x111, 1), FLIP_GROUP(0x111, 2),
};

int tcon_set_flip(struct tcon_desc *desc, const struct tcon_flip_rec *r)
{
	u32 v[22];
	int i;

	if (!r)
		return -1;
	v[0] = r->mode;
	for (i = 0; i < 3; i++)
		v[1 + i] = r->l_patt[i];
	for (i = 0; i < 6; i++) {
		const struct tcon_flip_group *g = i < 3 ? &r->a[i] : &r->b[i - 3];

		v[4 + 3 * i] = g->fdmy_sel;
		v[5 + 3 * i] = g->ldmy_sel;
		v[6 + 3 * i] = g->shift;
	}
	tcon_reg_fields_write(desc, tcon_flip_reg, v, 22);
	return 0;
}

/* --- cell map ------------------------------------------------------------ */

static const u8 flip_map_tbl[13] = { 0, 1, 2, 3, 5, 6, 7, 9, 10, 11, 13, 14, 15 };
// Inverse of flip_map_tbl, which skips the codes 4, 8 and 12; those give -1 here. The two tables
// must be changed together.
static const s8 flip_unmap_tbl[16] = { 0, 1, 2, 3, -1, 4, 5, 6, -1, 7, 8, 9, -1, 10, 11, 12 };

// Turns a shift of 0 to 12 into its register code, for example 7 into 9. A larger shift gives 255,
// which tcon_flip_unmap reports as -1.
static u8 tcon_flip_map(unsigned int idx)
{
	return idx < ARRAY_SIZE(flip_map_tbl) ? flip_map_tbl[idx] : 255;
}

static int tcon_flip_unmap(unsigned int v)
{
	return v < ARRAY_SIZE(flip_unmap_tbl) ? flip_unmap_tbl[v] : -1;
}

struct tcon_cellmap {
	struct tcon_p2p_rec p2p;
	struct tcon_lbuf_rec lbuf;
	struct tcon_insert_rec ins;
	struct tcon_mapping_rec map;
	struct tcon_flip_rec flip;
	// Channels inserted per COF, by COF index: 0, 3 or 6. The COF walk fills it and the totals
	// pass reads it back.
	u8 inset[TCON_CELL_COF_MAX];
	// Used by the debug print alone; no register is written from it.
	bool flip_on;
};

/* The COF's dummy entry (s_dmy_chn, e_dmy_chn), or NULL. */
static const u8 *tcon_cof_dmy(const struct tcon_desc *d, const struct tcon_cof_entry *c)
{
	// dmy_sel is 0-based and an entry takes two bytes, so selection 3 points at byte 6. The bound
	// check keeps the pointer inside the table.
	return d->dmy_tbl && c->dmy_sel < d->dmy_tbl_len ? d->dmy_tbl + 2 * c->dmy_sel : NULL;
}

/* Dummy channels at both ends of the scan; returns the group shift. */
static unsigned int tcon_cellmap_dummy(const struct tcon_desc *d, struct tcon_cellmap *m, bool r2l)
{
	const struct tcon_cof_entry *first, *last;
	const u8 *sd, *ed;
	unsigned int pre, post;

	if (!d->dmy_tbl_len || list_empty(&d->cof_list))
		return 0;
	first = list_first_entry(&d->cof_list, struct tcon_cof_entry, list);
	last = list_last_entry(&d->cof_list, struct tcon_cof_entry, list);
	// Right to left, the scan begins at the last COF, and that COF's end dummies come first; so
	// both the COF and the byte within its entry swap.
	sd = tcon_cof_dmy(d, r2l ? last : first);
	ed = tcon_cof_dmy(d, r2l ? first : last);
	if (!sd || !ed)
		return 0;
	pre = r2l ? sd[1] : sd[0];
	post = r2l ? ed[0] : ed[1];
	// Whole groups of 12 go to the line buffer and the rest becomes the shift. Example: pre = 18
	// gives w_predmy_num 1 and a returned shift of 6.
	if (pre >= 12 || post >= 12) {
		m->lbuf.w_option = 1;
		m->lbuf.w_predmy_num = pre / 12;
		m->lbuf.w_postdmy_num = post / 12;
	}
	return pre % 12;
}

// With source flip, the even flip_gline entries feed the a groups and the odd ones the b groups,
// each added to the dummy shift before coding: s = 6 and a gline of 1 give 7, coded 9. Without it,
// a nonzero shift still has to be applied, through the a groups only. If there is neither, the
// record stays zero and flip mode 0 is written.
static void tcon_cellmap_flip(const struct tcon_desc *d, struct tcon_cellmap *m, unsigned int s)
{
	struct tcon_flip_rec *f = &m->flip;
	u8 mode = d->gate_mode < 3 ? d->gate_mode + 1 : 0;
	int i;

	if (d->source_mode == TCON_SRC_FLIP) {
		f->mode = mode;
		for (i = 0; i < 3; i++) {
			f->l_patt[i] = 10;
			f->a[i].shift = tcon_flip_map(s + d->flip_gline[2 * i]);
			f->b[i].shift = tcon_flip_map(s + d->flip_gline[2 * i + 1]);
		}
		m->flip_on = true;
	} else if (s) {
		f->mode = mode;
		for (i = 0; i < 3; i++)
			f->a[i].shift = tcon_flip_map(s);
		m->flip_on = true;
	}
}

/* The COF walk and totals; false when a COF's channel count cannot be grouped. */
static bool tcon_cellmap_cofs(const struct tcon_desc *d, struct tcon_cellmap *m, bool r2l)
{
	const struct tcon_cof_entry *c;
	u32 max = 0, total = 0, any_inset = 0;
	int a = 0, sum = 0;

	list_for_each_entry(c, &d->cof_list, list) {
		const u8 *dmy = tcon_cof_dmy(d, c);
		// Read addresses are stored in scan order: with 6 COFs scanned right to left, COF 0 goes
		// to slot 5.
		u32 i = c->index, r = r2l ? d->cof_num - 1 - i : i;
		int ch = c->chn_num, dd = dmy ? dmy[0] + dmy[1] : 0, inset;

		if (ch % 12 == 0) {
			if (!r2l) {
				m->lbuf.r_addr[r] = a;
				a += ch / 12;
			} else {
				// Right to left, the address is that of the COF's last group, not its first.
				// Starting from -1, two COFs of 960 channels get 79 and 159; left to right they
				// get 0 and 80.
				a = (i == 0 ? -1 : a) + ch / 12;
				m->lbuf.r_addr[r] = a;
			}
			continue;
		}
		if ((ch + 3) % 12 == 0)
			inset = 3;
		else if ((ch + 6) % 12 == 0)
			inset = 6;
		else
			return false;
		m->inset[i] = inset;
		m->ins.p[i].mode = 3;
		m->ins.p[i].num = inset / 3;
		// Left to right, the insertion point follows the COF's own channels, so sum grows before
		// pos is taken. With two 966-channel COFs and no dummies, inset is 6 and num 2; the
		// positions are 966 / 3 = 322 and 1938 / 3 + 4 = 650, and the read addresses 0 and 81.
		if (!r2l) {
			sum += ch - dd;
			m->ins.p[i].pos = sum / 3 + 4 * i;
			m->lbuf.r_addr[r] = a;
			a += ch / 12 + 1;
			sum += inset;
		} else {
			// Right to left, the insertion point precedes the COF's channels, so sum grows
			// afterwards. The same two COFs give positions 0 and 328 and last-group addresses 80
			// and 161; the extra 1 for i > 0 steps past the previous COF's last group.
			m->ins.p[i].pos = sum / 3 + 4 * i;
			a = a + (i ? 1 : 0) + ch / 12;
			m->lbuf.r_addr[r] = a;
			sum += inset + ch - dd;
		}
	}
	// With no COFs max would be 0, yet the formulas below would still give group_cnt 1 and padding
	// 12.
	if (list_empty(&d->cof_list))
		return true;
	list_for_each_entry(c, &d->cof_list, list) {
		max = max(max, c->chn_num);
		total += c->chn_num + m->inset[c->index];
		any_inset |= m->inset[c->index];
	}
	// A maximum of 966 gives group_cnt 82 and padding 6; 960 gives 81 and 12. Padding is thus
	// never 0, even for a multiple of 12.
	m->p2p.group_cnt = max / 12 + (any_inset ? 2 : 1);
	m->p2p.padding = (max / 12 + 1) * 12 - max;
	list_for_each_entry(c, &d->cof_list, list)
		if (c->chn_num < max)
			m->p2p.short_mask |= 1u << c->index;
	m->lbuf.w_addr[0] = 0;
	// total includes the insertions, so it divides evenly by 12. Six COFs of 960 channels give 480
	// for w_addr[1] and, in gate mode 2, 960 for w_addr[2].
	if (d->gate_mode == 1 || d->gate_mode == 2)
		m->lbuf.w_addr[1] = total / 12;
	if (d->gate_mode == 2)
		m->lbuf.w_addr[2] = 2 * (total / 12);
	return true;
}

// Gives the bit of 0x451 to set. CSPI, ISP, CHPI and unknown values share bit 6.
static u8 tcon_prot_select_bit(u32 protocol)
{
	switch (protocol) {
	case TCON_PROT_MLVDS:
		return 0;
	case TCON_PROT_CMPI:
		return 3;
	case TCON_PROT_EPI:
		return 5;
	case TCON_PROT_CEDS:
		return 4;
	case TCON_PROT_USIT:
		return 2;
	default:
		return 6;
	}
}

static void tcon_flip_group_print(const char *name, int k, const struct tcon_flip_group *g)
{
	pr_info("  %s%d: fdmy_sel=%d, ldmy_sel=%d, shift=%d\n", name, k, g->fdmy_sel, g->ldmy_sel,
		tcon_flip_unmap(g->shift));
}

static void tcon_cellmap_print(const struct tcon_desc *d, const struct tcon_cellmap *m)
{
	const struct tcon_cof_entry *c;
	int i;

	pr_info("p2p cellmap result:\n");
	pr_info("  flip=%d\n", m->flip_on);
	pr_info("  mapping=%d\n", 1);
	list_for_each_entry(c, &d->cof_list, list)
		pr_info("  cof[%02d] inset=%d\n", c->index, m->inset[c->index]);
	pr_info("flip parameters:\n");
	pr_info("  mode=%d\n", m->flip.mode);
	for (i = 0; i < 3; i++)
		pr_info("  l_patt_%d=%#x\n", i, m->flip.l_patt[i]);
	for (i = 0; i < 3; i++)
		tcon_flip_group_print("a", i, &m->flip.a[i]);
	for (i = 0; i < 3; i++)
		tcon_flip_group_print("b", i, &m->flip.b[i]);
	pr_info("mapping parameters:\n");
	pr_info("  enable=%d\n", m->map.enable);
	for (i = 0; i < 36; i++)
		pr_info("  a_p%02d=%d\n", i, m->map.a_p[i]);
	pr_info("insert parameters:\n");
	pr_info("  insert_after_flip=%d\n", m->ins.insert_after_flip);
	for (i = 0; i < 12; i++)
		pr_info("  p%02d: mode=%d, num=%d, pos=%d\n", i, m->ins.p[i].mode, m->ins.p[i].num,
			m->ins.p[i].pos);
	pr_info("line buffer parameters:\n");
	pr_info("  w_option=%d\n", m->lbuf.w_option);
	pr_info("  w_predmy_num=%d\n", m->lbuf.w_predmy_num);
	pr_info("  w_postdmy_num=%d\n", m->lbuf.w_postdmy_num);
	for (i = 0; i < 3; i++)
		pr_info("  w_addr[%d] = %d (%#x)\n", i, m->lbuf.w_addr[i], m->lbuf.w_addr[i]);
	for (i = 0; i < 12; i++)
		pr_info("  r_addr[%d] = %d (%#x)\n", i, m->lbuf.r_addr[i], m->lbuf.r_addr[i]);
}

int tcon_p2p_cellmap_init(struct tcon_desc *desc)
{
	struct tcon_cellmap m;
	bool r2l;
	unsigned int s, i;

	if (!desc)
		return -1;
	if (desc->cof_num > TCON_CELL_COF_MAX) {
		pr_err("error: cellmap: %d cofs, at most %d\n", desc->cof_num, TCON_CELL_COF_MAX);
		return -1;
	}
	// The setters write every field of their records, so whatever the steps below leave unset must
	// be a defined zero.
	memset(&m, 0, sizeof(m));
	r2l = desc->h_scan == TCON_SCAN_R2L;
	m.p2p.pair = desc->pair;
	m.p2p.port = desc->port;
	m.p2p.gate2 = desc->gate_mode == 2;
	m.p2p.gate1 = desc->gate_mode == 1;
	if (desc->cof_num && r2l) {
		// One bit per COF: 6 COFs give 0x3f.
		m.p2p.rev_mask0 = (1u << desc->cof_num) - 1;
		m.p2p.rev_mask1 = m.p2p.rev_mask0;
	}
	for (i = 0; i < 12; i++)
		m.p2p.chn_order[i] = 11 - i;
	// prot_sel runs from bit 6 down, hence the subtraction: EPI is bit 5 and sets prot_sel[1]. The
	// other six entries are written as 0.
	m.p2p.prot_sel[6 - tcon_prot_select_bit(desc->protocol)] = 1;
	m.map.enable = 1;
	// Flattens the 3 by 12 table row by row, so a_p[12] is mapping[1][0].
	memcpy(m.map.a_p, desc->mapping, sizeof(m.map.a_p));
	s = tcon_cellmap_dummy(desc, &m, r2l);
	tcon_cellmap_flip(desc, &m, s);
	tcon_cellmap_cofs(desc, &m, r2l);
	tcon_set_p2p(desc, &m.p2p);
	tcon_set_lbuf(desc, &m.lbuf);
	tcon_set_insert(desc, &m.ins);
	tcon_set_mapping(desc, &m.map);
	tcon_set_flip(desc, &m.flip);
	if (desc->blk && (READ_ONCE(desc->blk->dbg_level) & TCON_DBG_REG))
		tcon_cellmap_print(desc, &m);
	return 0;
}
