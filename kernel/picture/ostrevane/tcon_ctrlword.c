// SPDX-License-Identifier: GPL-2.0
/*
 * Control words of the source driver chips, dispatched per interface
 * protocol: the COFs' channel counts from their commands (before timing
 * setup) and, for CSPI and ISP, the common command bytes, the extension
 * bytes and the per-channel override bytes (after the cell map).
 */
#define pr_fmt(fmt) "ostrevane: " fmt

#include <linux/kernel.h>
#include <linux/list.h>
#include <linux/string.h>

#include "tcon_autocalc.h"

// Looks up a descriptor's protocol in one table and calls the functions found there.
// tcon_ctrlword_check_desc runs the channel-count reader where there is one, and
// tcon_ctrlword_init runs the command handler. The CSPI/ISP handler ANDs the COF commands into a
// common one, notes per COF the bits that the common one lacks, and collects both in a
// tcon_cmd_rec. tcon_set_cmd_cspi_isp then flattens that record into an array whose order must
// match the register field table.
#define BITS TCON_BITS

// Maps command byte n, counted from 1, to the lowest bit of its field in a register of three
// bytes: byte 5 gives 11. These are the low ends of the CMD_BYTE_3 fields, so the two must change
// together. Outside 1 to 12 the result is -1.
int tcon_cspi_isp_cmd_get_spos(int n)
{
	static const int spos[12] = { 0, 11, 22, 0, 11, 22, 0, 11, 22, 0, 11, 22 };

	return n >= 1 && n <= 12 ? spos[n - 1] : -1;
}

// Here n runs through three groups of eight with gaps between them: 2-9 stay as they are, 10-17
// become 11-18 and 18-25 become 22-29. So 17 gives 18, but 18 gives 22.
int tcon_ceds_epi_cmd_get_spos(int n)
{
	if (n < 2)
		return -1;
	if (n <= 9)
		return n;
	if (n <= 17)
		return n + 1;
	if (n <= 25)
		return n + 4;
	return -1;
}

// The same three groups, but counted from 0: 7 stays 7, 8 becomes 11 and 16 becomes 22. Above 23
// the result is -1; there is no lower check, so a negative n comes back unchanged.
int tcon_cmpi_cmd_get_spos(int n)
{
	if (n < 8)
		return n;
	if (n <= 15)
		return n + 3;
	if (n <= 23)
		return n + 6;
	return -1;
}

static const struct tcon_cmd_data tcon_cmd_data_tbl[] = {
	{ TCON_PROT_CSPI, tcon_cspi_isp_cmd_handler, tcon_cspi_isp_cmd_get_spos,
	  tcon_cspi_get_chn_num },
	{ TCON_PROT_ISP, tcon_cspi_isp_cmd_handler, tcon_cspi_isp_cmd_get_spos, NULL },
	{ TCON_PROT_CEDS, NULL, tcon_ceds_epi_cmd_get_spos, NULL },
	{ TCON_PROT_EPI, NULL, tcon_ceds_epi_cmd_get_spos, NULL },
	{ TCON_PROT_CMPI, NULL, tcon_cmpi_cmd_get_spos, NULL },
	{ TCON_PROT_CHPI, NULL, NULL, NULL },
	{ TCON_PROT_USIT, NULL, NULL, NULL },
	{ TCON_PROT_MLVDS, NULL, NULL, NULL },
};

/* The descriptor's protocol entry; NULL (with the error line for an unknown protocol). */
static const struct tcon_cmd_data *tcon_cmd_data_find(const struct tcon_desc *desc)
{
	unsigned int i;

	if (!desc)
		return NULL;
	for (i = 0; i < ARRAY_SIZE(tcon_cmd_data_tbl); i++)
		if (tcon_cmd_data_tbl[i].protocol == desc->protocol)
			return &tcon_cmd_data_tbl[i];
	pr_err("error: Invalid control word cmd data\n");
	return NULL;
}

// Does no range check: the caller must first compare cmd_sel with cmd_tbl_len, which counts whole
// slots, not bytes.
static const u8 *tcon_cof_cmd(const struct tcon_desc *desc, const struct tcon_cof_entry *c)
{
	return desc->cmd_tbl + c->cmd_sel * TCON_CMD_SLOT;
}

// Takes each COF's channel count from bits of its own command. For version 3.1 the index is bit 5
// of cmd[7] above bits 5:4 of cmd[2]: cmd[7] = 0x20 and cmd[2] = 0x10 give 4 | 1 = 5, so 864.
// Otherwise bits 6:5 of cmd[2] choose: 0x40 gives 2, so 960.
void tcon_cspi_get_chn_num(struct tcon_desc *desc)
{
	static const u32 cspi_3_1_tbl[8] = { 720, 726, 960, 966, 576, 864, 0, 0 };
	static const u32 cspi_tbl[4] = { 720, 726, 960, 966 };
	struct tcon_cof_entry *c;

	if (!desc->cmd_tbl)
		return;
	list_for_each_entry(c, &desc->cof_list, list) {
		const u8 *cmd;

		// Ends the walk, so this COF and those after it keep the chn_num they had.
		if (c->cmd_sel >= desc->cmd_tbl_len)
			break;
		cmd = tcon_cof_cmd(desc, c);
		if (desc->ver_major == 3 && desc->ver_minor == 1)
			c->chn_num = cspi_3_1_tbl[((cmd[7] >> 3) & 4) | ((cmd[2] >> 4) & 3)];
		else
			c->chn_num = cspi_tbl[(cmd[2] >> 5) & 3];
	}
}

int tcon_ctrlword_check_desc(struct tcon_desc *desc)
{
	const struct tcon_cmd_data *entry = tcon_cmd_data_find(desc);

	if (!entry)
		return -1;
	// A protocol without a reader still succeeds; its chn_num values are left alone.
	if (entry->get_chn_num)
		entry->get_chn_num(desc);
	return 0;
}

int tcon_ctrlword_init(struct tcon_desc *desc)
{
	const struct tcon_cmd_data *entry = tcon_cmd_data_find(desc);

	if (!entry)
		return -1;
	// Known protocols with a NULL handler end here, so -1 does not by itself mean an unknown
	// protocol.
	if (!entry->handler) {
		pr_err("error: un-complete ctrl word handler...\n");
		return -1;
	}
	return entry->handler(desc, entry);
}

#define CMD_BYTE_3(r) { r, BITS(7, 0) }, { r, BITS(18, 11) }, { r, BITS(29, 22) }
#define CMD_EXT_3(r) { r, BITS(7, 0) }, { r, BITS(15, 8) }, { r, BITS(23, 16) }
#define CMD_OFS_2(r) { r, BITS(23, 12) }, { r, BITS(11, 0) }

// Entry i receives v[i] of tcon_set_cmd_cspi_isp: 0-11 command bytes, 12-35 extension bytes, 36
// ext_len, 37-51 the first override slot, 52-66 the second. In the override registers the even
// channel sits in the upper 12 bits.
static const struct tcon_reg_field tcon_cmd_cspi_isp_reg[67] = {
	CMD_BYTE_3(0x477), CMD_BYTE_3(0x478), CMD_BYTE_3(0x475), CMD_BYTE_3(0x476),
	CMD_EXT_3(0x47b), CMD_EXT_3(0x47c), CMD_EXT_3(0x47d), CMD_EXT_3(0x47e),
	CMD_EXT_3(0x47f), CMD_EXT_3(0x480), CMD_EXT_3(0x481), CMD_EXT_3(0x482),
	{ 0x45c, BITS(16, 13) },
	{ 0x4d0, BITS(12, 12) }, { 0x4d0, BITS(9, 9) }, { 0x4d2, BITS(23, 12) },
	CMD_OFS_2(0x4df), CMD_OFS_2(0x4e0), CMD_OFS_2(0x4e1),
	CMD_OFS_2(0x4e2), CMD_OFS_2(0x4e3), CMD_OFS_2(0x4e4),
	{ 0x4d0, BITS(11, 11) }, { 0x4d0, BITS(8, 8) }, { 0x4d2, BITS(11, 0) },
	CMD_OFS_2(0x4e5), CMD_OFS_2(0x4e6), CMD_OFS_2(0x4e7),
	CMD_OFS_2(0x4e8), CMD_OFS_2(0x4e9), CMD_OFS_2(0x4ea),
};

int tcon_set_cmd_cspi_isp(struct tcon_desc *desc, const struct tcon_cmd_rec *r)
{
	u32 v[67];
	int i;

	if (!r)
		return -1;
	for (i = 0; i < 12; i++)
		v[i] = r->byte[i];
	for (i = 0; i < 24; i++)
		v[12 + i] = r->ext[i];
	v[36] = r->ext_len;
	v[37] = r->byte_123_ofs1_en;
	v[38] = r->byte_456_ofs1_en;
	v[39] = r->ofs1_shift;
	for (i = 0; i < 12; i++)
		v[40 + i] = r->ofs1_ch[i];
	v[52] = r->byte_123_ofs2_en;
	v[53] = r->byte_456_ofs2_en;
	v[54] = r->ofs2_shift;
	for (i = 0; i < 12; i++)
		v[55 + i] = r->ofs2_ch[i];
	tcon_reg_fields_write(desc, tcon_cmd_cspi_isp_reg, v, 67);
	return 0;
}

static void tcon_cmd_print(const struct tcon_cmd_rec *r)
{
	int i;

	pr_info("CSPI/ISP cmd print:\n");
	for (i = 0; i < 12; i++)
		pr_info("  byte[%02d] = %#x\n", i + 1, r->byte[i]);
	pr_info("  ext_len = %d\n", r->ext_len);
	pr_info("  byte_123_ofs1_en = %d\n", r->byte_123_ofs1_en);
	pr_info("  byte_123_ofs2_en = %d\n", r->byte_123_ofs2_en);
	pr_info("  byte_456_ofs1_en = %d\n", r->byte_456_ofs1_en);
	pr_info("  byte_456_ofs2_en = %d\n", r->byte_456_ofs2_en);
	pr_info("  ofs1_shift = %d\n", r->ofs1_shift);
	pr_info("  ofs2_shift = %d\n", r->ofs2_shift);
	for (i = 0; i < 12; i++)
		pr_info("  ofs1_ch%d_override = %#x\n", i, r->ofs1_ch[i]);
	for (i = 0; i < 12; i++)
		pr_info("  ofs2_ch%d_override = %#x\n", i, r->ofs2_ch[i]);
}

/* Writes x into channel ch of a slot's overrides (two channels each with pair 2). */
static void tcon_cmd_override(u16 *slot, u32 pair, u32 ch, u8 x)
{
	if (pair == 1) {
		slot[ch] = x;
	} else {
		slot[2 * ch] = x;
		slot[2 * ch + 1] = x;
	}
}

/* Step 4: the bytes in which a COF's command differs from the common one. */
static void tcon_cmd_overrides(const struct tcon_desc *desc, const struct tcon_cmd_data *entry,
			       const u8 *common, struct tcon_cmd_rec *r)
{
	const struct tcon_cof_entry *c;
	bool seen = false, slot2_used = false;
	// The enable flags cover bytes 1-3 and 4-6, so differences beyond the sixth byte are not
	// looked at.
	u32 k, len = min_t(u32, desc->cmd_len, 6);

	for (k = 0; k < len; k++) {
		list_for_each_entry(c, &desc->cof_list, list) {
			u8 *ofs1_en, *ofs2_en;
			u32 ch;
			u8 x;

			if (c->cmd_sel >= desc->cmd_tbl_len) {
				pr_err("error: cof[%d] cmd_sel(%d) >= cmd_tbl_len(%d)\n", c->index,
				       c->cmd_sel, desc->cmd_tbl_len);
				continue;
			}
			// common is the AND of the commands, so the XOR leaves the bits this COF has in
			// addition: 0x35 against a common 0x31 gives 0x04.
			x = tcon_cof_cmd(desc, c)[k] ^ common[k];
			if (!x)
				continue;
			// Right-to-left scanning mirrors the index: with 6 COFs, index 1 becomes channel 4. An
			// index beyond cof_num wraps to a huge value, which the slot check below refuses.
			ch = desc->h_scan == TCON_SCAN_R2L ? desc->cof_num - 1 - c->index : c->index;
			// Must come before the slot check, which divides by pair.
			if (desc->pair != 1 && desc->pair != 2)
				continue;
			/* A slot holds 12 channels: 12 COFs with pair 1, 6 with pair 2. */
			if (ch >= 12 / desc->pair) {
				pr_err("error: cof[%d] override channel %d beyond the slot\n", c->index, ch);
				continue;
			}
			ofs1_en = k <= 2 ? &r->byte_123_ofs1_en : &r->byte_456_ofs1_en;
			ofs2_en = k <= 2 ? &r->byte_123_ofs2_en : &r->byte_456_ofs2_en;
			if (!seen) {
				*ofs1_en = 1;
				r->ofs1_shift = entry->get_spos(k + 1);
			} else if (!slot2_used) {
				*ofs2_en = 1;
				r->ofs2_shift = entry->get_spos(k + 1);
				slot2_used = true;
			}
			seen = true;
			if (*ofs1_en)
				tcon_cmd_override(r->ofs1_ch, desc->pair, ch, x);
			else if (*ofs2_en)
				tcon_cmd_override(r->ofs2_ch, desc->pair, ch, x);
		}
	}
}

// Relies on cmd_len being at most TCON_CMD_SLOT, the size of common. Without a command table the
// command bytes and overrides are written to the registers as zeros.
int tcon_cspi_isp_cmd_handler(struct tcon_desc *desc, const struct tcon_cmd_data *entry)
{
	u32 len = desc->cmd_len, num = desc->cmd_tbl_len, t, b, n;
	u8 common[TCON_CMD_SLOT] = { 0 };
	struct tcon_cmd_rec r;

	memset(&r, 0, sizeof(r));
	if (num && len && desc->cmd_tbl) {
		memcpy(common, desc->cmd_tbl, TCON_CMD_SLOT);
		for (t = 1; t < num; t++) {
			const u8 *tbl = desc->cmd_tbl + t * TCON_CMD_SLOT;

			// Bytes from len onward are not ANDed and keep the first command's values.
			for (b = 0; b < len; b++)
				common[b] &= tbl[b];
		}
	}
	/* byte[1] to byte[12] are common[0] to common[11]. */
	memcpy(r.byte, common, sizeof(r.byte));
	if (len >= 14) {
		// n is len - 12, limited to 24: a length of 20 gives 8 extension bytes and ext_len 3,
		// counted in groups of three.
		n = min_t(u32, len - 13, 23) + 1;
		memcpy(r.ext, common + 12, n);
		r.ext_len = DIV_ROUND_UP(n, 3);
	}
	// A single command is itself the common one, so there is nothing to override.
	if (num >= 2 && len && desc->cmd_tbl)
		tcon_cmd_overrides(desc, entry, common, &r);
	tcon_set_cmd_cspi_isp(desc, &r);
	if (desc->blk && (READ_ONCE(desc->blk->dbg_level) & TCON_DBG_REG))
		tcon_cmd_print(&r);
	return 0;
}
