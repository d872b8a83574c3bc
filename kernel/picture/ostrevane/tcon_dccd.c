// SPDX-License-Identifier: GPL-2.0
/*
 * The DCCD panel descriptor: a 12-byte header, tagged data blocks and a
 * checksum byte that makes all bytes add up to 0. Parsed into dccd_info on
 * each run of the auto-calculation and freed at its end. Every read stays
 * inside the data-block region and inside its block's own length: a block
 * that leaves the region ends the walk, a block too short for its fields is
 * refused, and the rest of the descriptor still counts.
 */
#define pr_fmt(fmt) "ostrevane: " fmt

#include <linux/kernel.h>
#include <linux/list.h>
#include <linux/slab.h>
#include <linux/string.h>

#include "tcon_autocalc.h"

// Turns the raw descriptor into one heap record per block type, all owned by this shared pointer.
// tcon_dccd_init drops the previous result, checks magic and length, and walks the blocks; a
// switch hands each known block to its parser. A parser checks the payload length, fills a new
// record and only then replaces the old one. Block order matters in one place: the GOA parser uses
// the panel basic record already stored. The pointer is set once parsing is over, and
// tcon_dccd_remove frees everything.
struct dccd_info *dccd_info;

// Joins single bytes, so p needs no alignment and the CPU's byte order plays no part: 0x38, 0x04
// gives 0x0438, that is 1080.
static inline u16 dccd_le16(const u8 *p)
{
	return p[0] | (p[1] << 8);
}

static inline u32 dccd_le32(const u8 *p)
{
	// The cast keeps a top byte of 0x80 or more from being shifted into the sign bit of an int.
	return p[0] | (p[1] << 8) | (p[2] << 16) | ((u32)p[3] << 24);
}

static bool dccd_verbose(const struct dccd_info *info)
{
	return info->blk && (READ_ONCE(info->blk->dbg_level) & TCON_DBG_VERBOSE);
}

// The version byte holds major in the high nibble and minor in the low one: 0x12 is 1.2.
static void dccd_rec_head_fill(struct dccd_rec_head *h, const u8 *blk)
{
	h->id = blk[0];
	h->ver_minor = blk[1] & 0xf;
	h->ver_major = blk[1] >> 4;
}

/* Payload bytes (after the 3-byte block header). */
static inline unsigned int dccd_blk_len(const u8 *blk)
{
	return blk[2];
}

// Reads as many payload bytes as the block's own length says, so the caller must have checked that
// the block fits, as dccd_walk_blocks does.
void dccd_dump_data_info(const u8 *blk)
{
	if (!blk)
		return;
	pr_info("id=%#x, ver=%d.%d, len=%d, data list:\n", blk[0], blk[1] >> 4, blk[1] & 0xf,
		dccd_blk_len(blk));
	tcon_log_hex_lines(blk + 3, dccd_blk_len(blk), false);
}

int dccd_product_info_parser(struct dccd_info *info, const u8 *blk)
{
	struct dccd_product_info *rec;
	unsigned int n;

	if (!info || !blk)
		return -1;
	// The fixed part is 17 bytes, blk[3] to blk[19], and the last of them is the name length. The
	// first test must stay first, since it proves that blk[19] belongs to the block. A 5-character
	// name needs a length of at least 22.
	if (dccd_blk_len(blk) < 17 || dccd_blk_len(blk) < 17 + blk[19])
		return -1;
	rec = kzalloc(sizeof(*rec), GFP_KERNEL);
	if (!rec) {
		pr_err("error: product info alloc fail!\n");
		return -1;
	}
	dccd_rec_head_fill(&rec->h, blk);
	memcpy(rec->manufacturer, blk + 3, 6);
	rec->serial_num = dccd_le32(blk + 9);
	rec->product_ver = dccd_le32(blk + 13);
	rec->week = blk[17];
	rec->year = blk[18];
	// A longer name is cut, not refused. dccd_print_info prints it with %s, so the array needs a
	// zero after DCCD_NAME_MAX characters; kzalloc provides it if there is room.
	n = min_t(unsigned int, blk[19], DCCD_NAME_MAX);
	rec->name_len = n;
	memcpy(rec->name, blk + 20, n);
	// Freed only now that the new record is complete: a repeated block replaces the earlier one,
	// while a refused block or a failed allocation leaves it in place. The other parsers follow
	// the same order.
	kfree(info->product);
	info->product = rec;
	return 0;
}

int dccd_panel_basic_parser(struct dccd_info *info, const u8 *blk)
{
	struct dccd_panel_basic *rec;

	if (!info || !blk)
		return -1;
	// 22 payload bytes end at blk[24], the last byte read below. Reading a further field means
	// raising this limit too.
	if (dccd_blk_len(blk) < 22)
		return -1;
	rec = kzalloc(sizeof(*rec), GFP_KERNEL);
	if (!rec) {
		pr_err("error: panel basic alloc fail!\n");
		return -1;
	}
	dccd_rec_head_fill(&rec->h, blk);
	rec->hactive = dccd_le16(blk + 3);
	rec->hblank = dccd_le16(blk + 5);
	rec->hfp = dccd_le16(blk + 7);
	// Width and polarity share one 16-bit word, with polarity in bit 15: 0x8020 is width 32 and
	// polarity 1. The vertical sync word is split the same way.
	rec->hsync_width = dccd_le16(blk + 9) & 0x7fff;
	rec->hsync_pol = dccd_le16(blk + 9) >> 15;
	rec->vactive = dccd_le16(blk + 11);
	rec->vblank = dccd_le16(blk + 13);
	rec->vfp = dccd_le16(blk + 15);
	rec->vsync_width = dccd_le16(blk + 17) & 0x7fff;
	rec->vsync_pol = dccd_le16(blk + 17) >> 15;
	rec->pclk = dccd_le32(blk + 19);
	rec->colorspace = blk[23] >> 4;
	rec->databits = blk[23] & 0xf;
	rec->hsr_flag = (blk[24] >> 1) & 1;
	rec->dlg_flag = blk[24] & 1;
	kfree(info->basic);
	info->basic = rec;
	return 0;
}

int dccd_panel_intf_parser(struct dccd_info *info, const u8 *blk)
{
	struct dccd_panel_intf *rec;

	if (!info || !blk)
		return -1;
	// The last byte read is blk[10], which is payload byte 8; blk[5] is not stored.
	if (dccd_blk_len(blk) < 8)
		return -1;
	rec = kzalloc(sizeof(*rec), GFP_KERNEL);
	if (!rec)
		return -1;
	dccd_rec_head_fill(&rec->h, blk);
	rec->width = blk[3];
	rec->height = blk[4];
	rec->interface = blk[6];
	rec->ss_freq_max = blk[7];
	rec->ss_adj_pos = blk[8];
	rec->ss_adj_neg = blk[9];
	rec->gam_conv = blk[10];
	kfree(info->intf);
	info->intf = rec;
	return 0;
}

int dccd_ls_info_parser(struct dccd_info *info, const u8 *blk)
{
	struct dccd_ls_info *rec;

	if (!info || !blk)
		return -1;
	if (dccd_blk_len(blk) < 2)
		return -1;
	rec = kzalloc(sizeof(*rec), GFP_KERNEL);
	if (!rec)
		return -1;
	dccd_rec_head_fill(&rec->h, blk);
	rec->ck_num = blk[3] & 0x1f;
	// Takes bits 6:2 of the byte; bits 1:0 and bit 7 are dropped.
	rec->rst_func = (blk[4] >> 2) & 0x1f;
	rec->rst_en = 0;
	kfree(info->ls);
	info->ls = rec;
	return 0;
}

// Goes through all DCCD_CMD_TBL_MAX pointers whatever cmd_dif_num says. Unused entries are NULL
// from kzalloc, and kfree ignores NULL.
static void dccd_cof_free(struct dccd_cof_info *rec)
{
	unsigned int i;

	if (!rec)
		return;
	for (i = 0; i < DCCD_CMD_TBL_MAX; i++)
		kfree(rec->cmd_tbl[i]);
	kfree(rec);
}

// The payload is packed without padding: three count bytes, the command tables, a 4-bit command
// selector per COF, two bytes per dummy pair, then a 2-bit dummy selector per COF. The offset p
// moves through these parts in that order, so the loops below cannot be swapped.
int dccd_cof_info_parser(struct dccd_info *info, const u8 *blk)
{
	unsigned int cof_num, tbl_num, dmy_num, cmd_len, need, p, i;
	struct dccd_cof_info *rec;

	if (!info || !blk)
		return -1;
	if (dccd_blk_len(blk) < 3)
		return -1;
	cof_num = blk[3];
	tbl_num = blk[4] & 0xf;
	dmy_num = (blk[4] >> 4) & 0x3;
	cmd_len = blk[5];
	/* What the records hold: 24 COFs, 5 tables, 56-byte commands. */
	if (cof_num > DCCD_COF_MAX || tbl_num > DCCD_CMD_TBL_MAX || cmd_len > TCON_CMD_SLOT)
		return -1;
	// Bytes after the three counts. With 6 COFs, 2 tables of 12 bytes and 1 dummy pair this is 24
	// + 3 + 2 + 2 = 31, so the block length must be at least 34. The limits above keep the sum
	// small, so it cannot overflow.
	need = tbl_num * cmd_len + DIV_ROUND_UP(cof_num, 2) + dmy_num * 2 + DIV_ROUND_UP(cof_num, 4);
	if (dccd_blk_len(blk) < 3 + need)
		return -1;
	rec = kzalloc(sizeof(*rec), GFP_KERNEL);
	if (!rec) {
		pr_err("error: cof info alloc fail!\n");
		return -1;
	}
	dccd_rec_head_fill(&rec->h, blk);
	rec->cof_num = cof_num;
	rec->cmd_dif_num = tbl_num;
	rec->dmy_num = dmy_num;
	rec->cmd_byte_len = cmd_len;
	p = 6;
	// A failed copy leaves a NULL entry and the record is still accepted, so readers have to test
	// cmd_tbl[i], as dccd_print_info does.
	for (i = 0; i < tbl_num; i++, p += cmd_len)
		rec->cmd_tbl[i] = cmd_len ? kmemdup(blk + p, cmd_len, GFP_KERNEL) : NULL;
	// Two selectors per byte, low nibble first: COF 3 is the high nibble of the second byte. The
	// value is stored as it comes, without comparing it with tbl_num.
	for (i = 0; i < cof_num; i++)
		rec->cmd_sel[i] = (blk[p + i / 2] >> (4 * (i & 1))) & 0xf;
	p += DIV_ROUND_UP(cof_num, 2);
	for (i = 0; i < dmy_num; i++, p += 2) {
		rec->dmy[i][0] = blk[p];
		rec->dmy[i][1] = blk[p + 1];
	}
	// Four selectors per byte, lowest bits first: COF 5 is bits 3:2 of the second byte.
	for (i = 0; i < cof_num; i++)
		rec->dmy_sel[i] = (blk[p + i / 4] >> (2 * (i & 3))) & 0x3;
	dccd_cof_free(info->cof);
	info->cof = rec;
	return 0;
}

int dccd_oc_attr_parser(struct dccd_info *info, const u8 *blk)
{
	struct dccd_oc_attr *rec;

	if (!info || !blk)
		return -1;
	if (dccd_blk_len(blk) < 4)
		return -1;
	rec = kzalloc(sizeof(*rec), GFP_KERNEL);
	if (!rec) {
		pr_err("error: oc attr alloc fail!\n");
		return -1;
	}
	dccd_rec_head_fill(&rec->h, blk);
	rec->pol = blk[3] >> 4;
	rec->protocol = blk[3] & 0xf;
	rec->prot_major_ver = blk[4] >> 4;
	rec->prot_minor_ver = blk[4] & 0xf;
	rec->gate_mode = blk[5] >> 4;
	rec->source_mode = blk[5] & 0xf;
	// One byte holds four fields: 0x0d gives pix_mode 1, lh_scan_dir 1, rh_scan_dir 0 and
	// v_scan_dir 1.
	rec->pix_mode = blk[6] >> 3;
	rec->lh_scan_dir = (blk[6] >> 2) & 1;
	rec->rh_scan_dir = (blk[6] >> 1) & 1;
	rec->v_scan_dir = blk[6] & 1;
	kfree(info->oc);
	info->oc = rec;
	return 0;
}

static void dccd_goa_free(struct dccd_goa_info *rec)
{
	struct dccd_goa_timing *t, *tmp;

	if (!rec)
		return;
	// The _safe form is needed because the body frees the entry that the loop would otherwise step
	// on from.
	list_for_each_entry_safe(t, tmp, &rec->timings, list) {
		list_del(&t->list);
		kfree(t);
	}
	kfree(rec);
}

// p must have at least 35 readable bytes, as the last field ends at p[34]. The caller checks the
// block against DCCD_GOA_TIMING_LEN per timing, so that constant must not be smaller.
static void dccd_goa_timing_fill(struct dccd_goa_timing *t, const u8 *p)
{
	t->tp_period = dccd_le16(p + 0);
	t->tp_h_time = dccd_le16(p + 2);
	// A 15-bit value whose low 7 bits share a byte with data_out_mode: p[4] = 0x85 and p[5] = 0x02
	// give 5 + 256 = 261, with mode 1.
	t->ck1_f_2_tp = (p[4] & 0x7f) | (p[5] << 7);
	t->data_out_mode = p[4] >> 7;
	t->ck_period = dccd_le16(p + 6);
	t->ck_h_time = dccd_le16(p + 8);
	t->ck_shift_time = dccd_le16(p + 10);
	t->ck1_r_2_stv_r = dccd_le16(p + 12);
	t->stv_h_time = dccd_le16(p + 14);
	t->lc_fr_cycle = p[16];
	t->ck_each_num = dccd_le16(p + 17);
	t->stv_r_2_lc = p[19];
	t->predmy_line = p[20];
	t->rst_2_ck4 = dccd_le16(p + 21);
	t->rst_h_time = dccd_le16(p + 23);
	t->stv2_en = p[25] >> 7;
	t->stv2_p1_h_time = p[25] & 0x7f;
	t->stv2_p2_h_time = dccd_le16(p + 27);
	t->stv2_p1_r_2_vblank = dccd_le16(p + 29);
	t->stv_r_2_stv2_p2_r = dccd_le16(p + 31);
	t->stv3_h_time = dccd_le16(p + 33);
}

/*
 * One timing per panel mode: 1, plus one each for hsr_flag and dlg_flag.
 * Without a panel basic record there is one timing of size 0 x 0, which
 * matches no mode.
 */
int dccd_goa_info_parser(struct dccd_info *info, const u8 *blk)
{
	const struct dccd_panel_basic *pb;
	struct dccd_goa_info *rec;
	struct dccd_goa_timing *t;
	unsigned int num, i;

	if (!info || !blk)
		return -1;
	// Uses the panel basic record as it stands now. A basic block that comes later in the
	// descriptor changes neither the number of timings nor their sizes.
	pb = info->basic;
	num = 1 + (pb ? pb->hsr_flag + pb->dlg_flag : 0);
	if (dccd_blk_len(blk) < num * DCCD_GOA_TIMING_LEN)
		return -1;
	rec = kzalloc(sizeof(*rec), GFP_KERNEL);
	if (!rec) {
		pr_err("error: goa info alloc fail!\n");
		return -1;
	}
	dccd_rec_head_fill(&rec->h, blk);
	INIT_LIST_HEAD(&rec->timings);
	rec->timing_num = num;
	for (i = 0; i < num; i++) {
		t = kzalloc(sizeof(*t), GFP_KERNEL);
		if (!t) {
			pr_err("error: timing[%d] alloc fail!\n", i);
			// timing_num keeps the planned number although this entry is missing, so readers
			// should walk the list instead of counting up to timing_num.
			continue;
		}
		dccd_goa_timing_fill(t, blk + 3 + DCCD_GOA_TIMING_LEN * i);
		if (pb) {
			t->hactive = pb->hactive;
			// Timings after the first get half the lines: for a 3840x2160 panel they are
			// 3840x1080. With both flags set, the second and third have the same size.
			t->vactive = i ? pb->vactive >> 1 : pb->vactive;
		}
		list_add_tail(&t->list, &rec->timings);
	}
	dccd_goa_free(info->goa);
	info->goa = rec;
	return 0;
}

static int dccd_parse_block(struct dccd_info *info, const u8 *blk)
{
	switch (blk[0]) {
	case DCCD_ID_PRODUCT:
		return dccd_product_info_parser(info, blk);
	case DCCD_ID_PANEL_BASIC:
		return dccd_panel_basic_parser(info, blk);
	case DCCD_ID_PANEL_INTF:
		return dccd_panel_intf_parser(info, blk);
	case DCCD_ID_LS:
		return dccd_ls_info_parser(info, blk);
	case DCCD_ID_COF:
		return dccd_cof_info_parser(info, blk);
	case DCCD_ID_OC_ATTR:
		return dccd_oc_attr_parser(info, blk);
	case DCCD_ID_GOA:
		return dccd_goa_info_parser(info, blk);
	default:
		return 1;	/* no parser */
	}
}

// Must name the same ids as the switch in dccd_parse_block. An id added only to the switch is
// skipped before it gets there; one added only here is logged as a parse error.
static bool dccd_has_parser(u8 id)
{
	return id == DCCD_ID_PRODUCT || id == DCCD_ID_PANEL_BASIC || id == DCCD_ID_PANEL_INTF ||
	       id == DCCD_ID_LS || id == DCCD_ID_COF || id == DCCD_ID_OC_ATTR || id == DCCD_ID_GOA;
}

/* Walks the data-block region [12, end): a block that leaves it ends the walk. */
static void dccd_walk_blocks(struct dccd_info *info, const u8 *data, unsigned int end)
{
	unsigned int off = DCCD_HEADER_LEN;

	while (off < end) {
		const u8 *blk = data + off;

		// The first test proves that the three header bytes lie in the region before the length
		// byte is used. blk[0] may be printed on failure because off is below end.
		if (off + 3 > end || off + 3 + dccd_blk_len(blk) > end) {
			pr_err("error: DCCD parse id=%#x error, skip\n", blk[0]);
			return;
		}
		if (!dccd_has_parser(blk[0])) {
			pr_info("id=%#x skip\n", blk[0]);
		} else {
			if (dccd_verbose(info))
				dccd_dump_data_info(blk);
			// A refused block is only logged. Its length was checked above, so the walk can still
			// step over it to the next one.
			if (dccd_parse_block(info, blk))
				pr_err("error: DCCD parse id=%#x error, skip\n", blk[0]);
		}
		// An empty block still moves off by 3, so the loop always ends. A 22-byte payload at
		// offset 12 puts the next block at 37.
		off += 3 + dccd_blk_len(blk);
	}
}

// Also used on the failure path, where some records are still NULL; kzalloc and the NULL checks
// make a half-built info acceptable here.
static void dccd_info_free(struct dccd_info *info)
{
	if (!info)
		return;
	kfree(info->base);
	kfree(info->product);
	kfree(info->basic);
	kfree(info->intf);
	kfree(info->ls);
	dccd_cof_free(info->cof);
	kfree(info->oc);
	dccd_goa_free(info->goa);
	kfree(info);
}

static const char *const dccd_databits_name[] = { "6 bits", "8 bits", "10 bits", "12 bits" };
static const char *const dccd_intf_name[] = { "V BY ONE", "LVDS", "P2P" };

// v comes from the descriptor and may exceed the table. The callers pass the table sizes as plain
// numbers, so a longer table needs its call changed too.
static const char *dccd_name(const char *const *names, unsigned int n, unsigned int v)
{
	return v < n ? names[v] : "UNKNOWN";
}

static void dccd_print_info(const struct dccd_info *info)
{
	// The header copy is used without a NULL test; tcon_dccd_init allocates it before anything can
	// be printed.
	const u8 *b = info->base;

	pr_info("-------dccd base info------\n");
	pr_info("  magic=%#x\n", dccd_le32(b));
	pr_info("  version=%d.%d\n", b[4] >> 4, b[4] & 0xf);
	pr_info("  port_idx=%d, port_type=%d\n", b[5] & 0xf, b[5] >> 6);
	pr_info("  dev_type=%d, capability1=%d\n", b[6] >> 4, b[6] & 0xf);
	pr_info("  capability2=%d, capability3=%d, capability4=%d\n", b[7], b[8], b[9]);
	pr_info("  left len=%d, crc=%#x\n", dccd_le16(b + 10), info->crc);
	if (info->product) {
		const struct dccd_product_info *p = info->product;

		pr_info("-------product info------\n");
		// The field is six raw bytes without a guaranteed terminator, hence the precision.
		pr_info("  manufacturer=%.6s\n", p->manufacturer);
		pr_info("  serial_num=%u\n", p->serial_num);
		pr_info("  product_ver=%u\n", p->product_ver);
		pr_info("  week=%d\n", p->week);
		pr_info("  year=%d (%d)\n", p->year, p->year + 1990);
		pr_info("  name=%s\n", p->name);
	}
	if (info->basic) {
		const struct dccd_panel_basic *p = info->basic;

		pr_info("-------panel basic info------\n");
		pr_info("  hactive=%d\n", p->hactive);
		pr_info("  hblank=%d\n", p->hblank);
		pr_info("  hfp=%d\n", p->hfp);
		pr_info("  hsync_width=%d\n", p->hsync_width);
		pr_info("  hsync_pol=%d\n", p->hsync_pol);
		pr_info("  vactive=%d\n", p->vactive);
		pr_info("  vblank=%d\n", p->vblank);
		pr_info("  vfp=%d\n", p->vfp);
		pr_info("  vsync_width=%d\n", p->vsync_width);
		pr_info("  vsync_pol=%d\n", p->vsync_pol);
		pr_info("  pclk=%dkHz\n", p->pclk);
		pr_info("  colorspace=%d\n", p->colorspace);
		pr_info("  databits=%s\n", dccd_name(dccd_databits_name, 4, p->databits));
		pr_info("  hsr_flag=%d\n", p->hsr_flag);
		pr_info("  dlg_flag=%d\n", p->dlg_flag);
	}
	if (info->intf) {
		const struct dccd_panel_intf *p = info->intf;

		pr_info("-------interface info------\n");
		pr_info("  width=%dcm\n", p->width);
		pr_info("  height=%dcm\n", p->height);
		pr_info("  interface=%s\n", dccd_name(dccd_intf_name, 3, p->interface));
		pr_info("  ss freq max=%dkHz\n", p->ss_freq_max);
		pr_info("  ss adj positive=%d\n", p->ss_adj_pos);
		pr_info("  ss adj negative=%d\n", p->ss_adj_neg);
		pr_info("  gam conv=%d\n", p->gam_conv);
	}
	if (info->ls) {
		pr_info("-------levelshift info------\n");
		pr_info("  ck_num=%d\n", info->ls->ck_num);
		pr_info("  rst_func=%d\n", info->ls->rst_func);
		pr_info("  rst_en=%d\n", info->ls->rst_en);
	}
	if (info->cof) {
		const struct dccd_cof_info *p = info->cof;
		unsigned int i, j;

		pr_info("-------cof info------\n");
		pr_info("  cof_num=%d\n", p->cof_num);
		pr_info("  cmd_dif_num=%d\n", p->cmd_dif_num);
		pr_info("  dmy_num=%d\n", p->dmy_num);
		pr_info("  cmd_byte_len=%d\n", p->cmd_byte_len);
		for (i = 0; i < p->cmd_dif_num; i++) {
			// Each byte prints as a space and two digits, three characters, plus one for the final
			// zero.
			char line[TCON_CMD_SLOT * 3 + 1];
			unsigned int n = 0;

			line[0] = '\0';
			for (j = 0; p->cmd_tbl[i] && j < p->cmd_byte_len; j++)
				n += scnprintf(line + n, sizeof(line) - n, " %02x", p->cmd_tbl[i][j]);
			pr_info("  cmd[%d]:%s\n", i, line);
		}
		for (i = 0; i < p->cof_num; i++)
			pr_info("  cof[%d]: cmd_sel=%d, dmy_sel=%d\n", i, p->cmd_sel[i], p->dmy_sel[i]);
		for (i = 0; i < p->dmy_num; i++)
			pr_info("  dmy[%d]: s_dmy_chn=%d, e_dmy_chn=%d\n", i, p->dmy[i][0], p->dmy[i][1]);
	}
	if (info->oc) {
		const struct dccd_oc_attr *p = info->oc;

		pr_info("-------oc attr------\n");
		pr_info("  pol=%d\n", p->pol);
		pr_info("  protocol=%d\n", p->protocol);
		pr_info("  prot_ver=%d.%d\n", p->prot_major_ver, p->prot_minor_ver);
		pr_info("  gate_mode=%d\n", p->gate_mode);
		pr_info("  source_mode=%d\n", p->source_mode);
		pr_info("  pix_mode=%d\n", p->pix_mode);
		pr_info("  lh_scan_dir=%d\n", p->lh_scan_dir);
		pr_info("  rh_scan_dir=%d\n", p->rh_scan_dir);
		pr_info("  v_scan_dir=%d\n", p->v_scan_dir);
	}
	if (info->goa) {
		const struct dccd_goa_timing *t;
		int i = 0;

		pr_info("-------goa info------\n");
		list_for_each_entry(t, &info->goa->timings, list) {
			pr_info("Timing[%d]  -->\n", i++);
			pr_info("  resolution=%dx%d\n", t->hactive, t->vactive);
			pr_info("  tp_period=%d, tp_h_time=%d\n", t->tp_period, t->tp_h_time);
			pr_info("  ck1_f_2_tp=%d, data_out_mode=%d\n", t->ck1_f_2_tp, t->data_out_mode);
			pr_info("  ck_period=%d, ck_h_time=%d, ck_shift_time=%d\n", t->ck_period,
				t->ck_h_time, t->ck_shift_time);
			pr_info("  ck1_r_2_stv_r=%d, stv_h_time=%d\n", t->ck1_r_2_stv_r, t->stv_h_time);
			pr_info("  lc_fr_cycle=%d, ck_each_num=%d\n", t->lc_fr_cycle, t->ck_each_num);
			pr_info("  stv_r_2_lc=%d, predmy_line=%d\n", t->stv_r_2_lc, t->predmy_line);
			pr_info("  rst_2_ck4=%d, rst_h_time=%d\n", t->rst_2_ck4, t->rst_h_time);
			pr_info("  stv2_en=%d, stv2_p1_h_time=%d, stv2_p2_h_time=%d\n", t->stv2_en,
				t->stv2_p1_h_time, t->stv2_p2_h_time);
			pr_info("  stv2_p1_r_2_vblank=%d, stv_r_2_stv2_p2_r=%d, stv3_h_time=%d\n",
				t->stv2_p1_r_2_vblank, t->stv_r_2_stv2_p2_r, t->stv3_h_time);
		}
	}
}

int tcon_dccd_init(struct tcon_plugin_block *blk)
{
	const struct tcon_dccd_data *dd;
	struct dccd_info *info;
	unsigned int left, end, i;
	u32 sum = 0;

	if (!blk) {
		pr_err("error: Invalid tcon fw\n");
		return -1;
	}
	// Done before any check, so a failed run leaves dccd_info NULL and not the result of an
	// earlier descriptor.
	tcon_dccd_remove();
	info = kzalloc(sizeof(*info), GFP_KERNEL);
	if (!info) {
		pr_err("error: dccd alloc fail!\n");
		return -1;
	}
	info->blk = blk;
	dd = blk->dccd_data;
	if (!dd || !dd->data || dd->data_size < 1) {
		pr_err("error: Invalid param\n");
		goto fail;
	}
	if (dd->data_size < 4 || dccd_le32(dd->data) != DCCD_MAGIC) {
		pr_err("error: It's not dccd buffer\n");
		goto fail;
	}
	info->base = kmalloc(DCCD_HEADER_LEN, GFP_KERNEL);
	if (!info->base) {
		pr_err("error: dccd base info alloc fail!\n");
		goto fail;
	}
	// The 16-bit count at offset 10 covers what follows the 12-byte header, checksum included. One
	// block of 25 bytes gives 26: the block fills offsets 12 to 36 and the checksum is at 26 + 11
	// = 37. The buffer must be longer than that offset.
	left = dd->data_size >= DCCD_HEADER_LEN ? dccd_le16(dd->data + 10) : 0;
	if (dd->data_size < DCCD_HEADER_LEN || left + 11 >= dd->data_size) {
		pr_err("error: dccd len not match\n");
		goto fail;
	}
	memcpy(info->base, dd->data, DCCD_HEADER_LEN);
	end = left + 11;	/* the checksum byte */
	info->crc = dd->data[end];
	// The checksum byte is part of the sum. If the other bytes add up to 0x1234, it has to be
	// 0xcc, because 0x34 + 0xcc = 0x100. A mismatch is logged, and parsing goes on.
	for (i = 0; i <= end; i++)
		sum += dd->data[i];
	pr_info("dccd raw crc=%#x, calc crc=%#x\n", info->crc, sum & 0xffff);
	if ((sum & 0xff) == 0)
		pr_info("dccd crc/checksum matched\n");
	else
		pr_err("error: dccd crc/checksum miss-matched\n");
	if (dd->data_size >= 14)
		dccd_walk_blocks(info, dd->data, end);
	info->valid = 1;
	// Set after the walk, so the global never points to a half-filled info.
	dccd_info = info;
	if (dccd_verbose(info))
		dccd_print_info(info);
	return 0;

fail:
	dccd_info_free(info);
	return -1;
}

int tcon_dccd_get_crc(void)
{
	// The stored checksum is a single byte, so -1 cannot be mistaken for one.
	return dccd_info ? dccd_info->crc : -1;
}

int tcon_dccd_is_valid(void)
{
	return dccd_info && dccd_info->valid;
}

// May be called repeatedly, since the pointer is cleared. Record pointers taken from dccd_info are
// invalid afterwards.
void tcon_dccd_remove(void)
{
	dccd_info_free(dccd_info);
	dccd_info = NULL;
}
