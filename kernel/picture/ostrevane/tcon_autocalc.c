// SPDX-License-Identifier: GPL-2.0
/*
 * The algorithm hook's auto-calculation: parse the panel descriptor, build
 * one TCON descriptor per panel mode, match each to the driver's stored
 * panel modes, program timing, cell map and control words, and refresh the
 * matched mode's key-storage header. Everything is freed again by
 * tcon_autocalc_remove; only ready, two-mode and quick-set outlive a run.
 */
#define pr_fmt(fmt) "ostrevane: " fmt

#include <linux/kernel.h>
#include <linux/list.h>
#include <linux/slab.h>
#include <linux/string.h>

#include "tcon_autocalc.h"

/* --- register rows ---------------------------------------------------------- */

u32 tcon_field_value(u32 mask, u32 field)
{
	// Moves field up to the lowest set bit of mask: mask 0x00fff000 with field 5 gives 0x5000. The
	// zero test is needed because __builtin_ctz(0) is undefined. A field wider than the mask is
	// not cut here.
	return mask ? field << __builtin_ctz(mask) : 0;
}

/*
 * The one row write of every setter: the driver's masked update when the
 * descriptor takes the quick path, and the matched mode's stored table word
 * when the register lies inside the table. A row without register (mask 0)
 * changes nothing and makes no call.
 */
void tcon_reg_row_write(struct tcon_desc *desc, u32 reg, u32 mask, u32 value)
{
	struct tcon_plugin_block *blk;
	struct tcon_core_reg_entry *m;

	// A descriptor without a matched mode is skipped even on the quick path, and so is one whose
	// blk is not yet set.
	if (!desc || !desc->blk || !desc->match || !mask)
		return;
	blk = desc->blk;
	m = desc->match;
	// The two writes are independent: the live register is touched just for the quick path, while
	// the stored table is updated either way.
	if (desc->quick_set == 1 && blk->reg_update_bits)
		blk->reg_update_bits(blk, 32, reg, mask, value);
	// table_size is in bytes and reg counts 32-bit words, so 4096 bytes cover registers 0 to 1023.
	// Bits outside the mask are kept: word 0xffffffff, mask 0xff0 and value 0x120 give 0xfffff12f.
	if (m->table && reg < m->table_size / 4)
		m->table[reg] = (m->table[reg] & ~mask) | (value & mask);
}

void tcon_reg_fields_write(struct tcon_desc *desc, const struct tcon_reg_field *fields,
			   const u32 *vals, unsigned int n)
{
	unsigned int i;

	// fields and vals run in parallel, vals[i] being the unshifted value for fields[i]. Rows are
	// written in array order, so a later row wins where two overlap.
	for (i = 0; i < n; i++)
		tcon_reg_row_write(desc, fields[i].reg, fields[i].mask,
				   tcon_field_value(fields[i].mask, vals[i]));
}

/* --- CRC-32 (IEEE 802.3 / zlib), four bits at a time ------------------------ */

static const u32 crc32_nibble_tbl[16] = {
	0x00000000, 0x1db71064, 0x3b6e20c8, 0x26d930ac, 0x76dc4190, 0x6b6b51f4,
	0x4db26158, 0x5005713c, 0xedb88320, 0xf00f9344, 0xd6d6a3e8, 0xcb61b38c,
	0x9b64c2b0, 0x86d3d2d4, 0xa00ae278, 0xbdbdf21c,
};

/* crc is the running value (0 to start); returns the complemented CRC. */
u32 CalCRC32(u32 crc, const u8 *data, u32 len)
{
	u32 i;

	// Undoes the complement of the previous result, so a buffer can be fed in pieces by passing
	// the last return value as crc.
	crc = ~crc;
	for (i = 0; i < len; i++) {
		// The low half of the byte goes first, then the high half, as the reflected form of this
		// CRC needs; swapping the two lines would change every checksum.
		crc = (crc >> 4) ^ crc32_nibble_tbl[(crc ^ data[i]) & 0xf];
		crc = (crc >> 4) ^ crc32_nibble_tbl[(crc ^ (data[i] >> 4)) & 0xf];
	}
	// With len 0 the two complements cancel and crc comes back unchanged.
	return ~crc;
}

/* --- flags ---------------------------------------------------------------- */

int tcon_autocalc_get_ready_flag(struct tcon_plugin_block *blk)
{
	// Set at the end of every tcon_autocalc_init, also when no descriptor was built, and not
	// cleared by tcon_autocalc_remove.
	return tcon_info.ready;
}

void tcon_update_quick_set_reg(unsigned int value)
{
	// Reduced to 0 or 1 because tcon_reg_row_write compares with 1. The value takes effect at the
	// next run, when tcon_desc_match copies it into the matching descriptor.
	tcon_info.quick_set = value ? 1 : 0;
}

/* A mode without a frame-rate range fits every rate; with one, first <= rate <= second. */
bool tcon_fr_fits(const u16 *pair, u32 rate)
{
	// Both ends count: the range 50 to 60 takes 60 and refuses 61.
	return !pair || (pair[0] <= rate && rate <= pair[1]);
}

/* --- descriptors ---------------------------------------------------------- */

const struct tcon_gpio_entry *tcon_find_gpio(const struct tcon_desc *desc, u32 type, u32 num)
{
	// num tells apart pins of one type, such as the two CK pins 0 and 1. The entry returned
	// belongs to the descriptor and goes away with it.
	const struct tcon_gpio_entry *g;

	list_for_each_entry(g, &desc->gpio_list, list)
		if (g->type == type && g->num == num)
			return g;
	return NULL;
}

const struct tcon_signal *tcon_find_signal(const struct tcon_desc *desc, u32 type)
{
	// Looks at the type alone, so the first signal of that type is returned; NULL also covers a
	// signal dropped for lack of memory.
	const struct tcon_signal *s;

	list_for_each_entry(s, &desc->signal_list, list)
		if (s->type == type)
			return s;
	return NULL;
}

// The memory is zeroed, so counters such as cpv_num start at 0, and table pointers start as NULL,
// which tcon_free_desc relies on. The caller links the result into a list and owns it until then.
struct tcon_desc *tcon_alloc_desc(void)
{
	struct tcon_desc *desc = kzalloc(sizeof(*desc), GFP_KERNEL);

	if (!desc)
		return NULL;
	// Zeroed heads are not valid empty lists; walking or adding to one before this would follow a
	// null pointer.
	INIT_LIST_HEAD(&desc->cof_list);
	INIT_LIST_HEAD(&desc->gpio_list);
	INIT_LIST_HEAD(&desc->signal_list);
	INIT_LIST_HEAD(&desc->list);
	return desc;
}

static void tcon_free_list(struct list_head *head)
{
	struct list_head *pos, *n;

	// The safe form fetches the next node first, since the current one is freed inside the loop.
	list_for_each_safe(pos, n, head) {
		list_del(pos);
		/* Each entry of the three lists starts with its link. */
		kfree(pos);
	}
}

// Frees what the descriptor owns. blk and match point into the driver's data and are left alone.
// Half-built descriptors are fine here because kfree accepts NULL. The caller must have unlinked
// desc already.
static void tcon_free_desc(struct tcon_desc *desc)
{
	tcon_free_list(&desc->cof_list);
	tcon_free_list(&desc->gpio_list);
	tcon_free_list(&desc->signal_list);
	kfree(desc->cmd_tbl);
	kfree(desc->dmy_tbl);
	kfree(desc);
}

// Indexed by pixel_mode 0 to 5, in the order of tcon_pix_name. Each row is one order of three
// channels, repeated four times with 3 added each time: GBR is 1, 2, 0, then 4, 5, 3 and so on.
static const u8 tcon_pix_mapping[6][12] = {
	{ 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11 },
	{ 0, 2, 1, 3, 5, 4, 6, 8, 7, 9, 11, 10 },
	{ 1, 0, 2, 4, 3, 5, 7, 6, 8, 10, 9, 11 },
	{ 1, 2, 0, 4, 5, 3, 7, 8, 6, 10, 11, 9 },
	{ 2, 0, 1, 5, 3, 4, 8, 6, 7, 11, 9, 10 },
	{ 2, 1, 0, 5, 4, 3, 8, 7, 6, 11, 10, 9 },
};

static void tcon_desc_oc(struct tcon_desc *desc, const struct dccd_oc_attr *oc)
{
	// Indexed by gate_mode. Together with pair, which is gate_mode + 1, the product stays 12: 1 x
	// 12, 2 x 6, 3 x 4.
	static const u8 port[3] = { 12, 6, 4 };

	desc->protocol = oc->protocol;
	desc->ver_major = oc->prot_major_ver;
	desc->ver_minor = oc->prot_minor_ver;
	desc->gate_mode = oc->gate_mode;
	desc->source_mode = oc->source_mode;
	desc->pixel_mode = oc->pix_mode;
	desc->h_scan = oc->lh_scan_dir;
	desc->v_scan = oc->v_scan_dir;
	desc->v_pol = oc->pol;
	// One past the last name in tcon_pol_name, so the descriptor log shows it as UNKNOWN.
	desc->h_pol = 6;
	// Keeps the index inside port[]. For other gate modes pair and port stay 0 from the
	// allocation.
	if (oc->gate_mode <= 2) {
		desc->pair = oc->gate_mode + 1;
		desc->port = port[oc->gate_mode];
	}
}

// Bytes per command that count as valid: the panel's own length for two protocols, a fixed 2 for
// two others and 0 for the rest.
static u32 tcon_cmd_len(u32 protocol, u32 byte_len)
{
	switch (protocol) {
	case TCON_PROT_CSPI:
	case TCON_PROT_ISP:
		return byte_len;
	case TCON_PROT_CMPI:
	case TCON_PROT_CEDS:
		return 2;
	default:
		return 0;
	}
}

/* Command and dummy tables; false when they could not be allocated. */
static bool tcon_desc_cof_tables(struct tcon_desc *desc, const struct dccd_cof_info *cof)
{
	unsigned int i;

	// Skipped for a count of 0, where kcalloc would return a special non-NULL pointer; cmd_tbl
	// stays NULL instead.
	if (cof->cmd_dif_num) {
		desc->cmd_tbl = kcalloc(cof->cmd_dif_num, TCON_CMD_SLOT, GFP_KERNEL);
		if (!desc->cmd_tbl)
			return false;
	}
	if (cof->dmy_num) {
		// Each dummy entry is a pair, start and end channel, hence twice the count.
		desc->dmy_tbl = kmemdup(cof->dmy, cof->dmy_num * 2, GFP_KERNEL);
		if (!desc->dmy_tbl) {
			kfree(desc->cmd_tbl);
			// Cleared after the free, because tcon_free_desc will later free cmd_tbl again for
			// this descriptor.
			desc->cmd_tbl = NULL;
			return false;
		}
	}
	// Commands sit at fixed steps of TCON_CMD_SLOT whatever their length. A missing command leaves
	// its slot zeroed, so the numbering of the others does not move.
	for (i = 0; i < cof->cmd_dif_num; i++)
		if (cof->cmd_tbl[i])
			memcpy(desc->cmd_tbl + i * TCON_CMD_SLOT, cof->cmd_tbl[i], cof->cmd_byte_len);
	// Set after both allocations have worked; on failure the lengths stay 0 and loops over the
	// tables do nothing.
	desc->cmd_tbl_len = cof->cmd_dif_num;
	desc->dmy_tbl_len = cof->dmy_num;
	// Needs desc->protocol, so tcon_desc_oc has to run on the descriptor before this.
	desc->cmd_len = tcon_cmd_len(desc->protocol, cof->cmd_byte_len);
	return true;
}

static void tcon_desc_cof(struct tcon_desc *desc, const struct dccd_cof_info *cof)
{
	static const u8 gline[6] = { 0, 1, 0, 1, 0, 1 };
	unsigned int i;

	desc->cof_num = cof->cof_num;
	for (i = 0; i < cof->cof_num; i++) {
		struct tcon_cof_entry *e = kzalloc(sizeof(*e), GFP_KERNEL);

		if (!e) {
			pr_err("error: dccd alloc cof%d desc fail\n", i);
			// Just this chip is skipped. The later ones keep their own index, and cof_num still
			// gives the full count.
			continue;
		}
		e->index = i;
		// The panel data counts selections from 1, the descriptor from 0. A selection of 0 wraps
		// to 0xffffffff in the subtraction.
		e->cmd_sel = (u32)cof->cmd_sel[i] - 1;
		e->dmy_sel = (u32)cof->dmy_sel[i] - 1;
		list_add_tail(&e->list, &desc->cof_list);
	}
	// Two entries per gate line: 2, 4 or 6 bytes for gate modes 0, 1 and 2.
	if (desc->source_mode == TCON_SRC_FLIP && desc->gate_mode <= 2)
		memcpy(desc->flip_gline, gline, 2 * (desc->gate_mode + 1));
	// Fills the first mapping row for gate mode 0 and the six three-colour pixel modes; in other
	// cases the mapping stays zero here.
	if (desc->gate_mode == 0 && desc->pixel_mode < ARRAY_SIZE(tcon_pix_mapping))
		memcpy(desc->mapping[0], tcon_pix_mapping[desc->pixel_mode], 12);
}

static void tcon_add_gpio(struct tcon_desc *desc, u32 gpio, u32 type, u32 num, bool *fail)
{
	struct tcon_gpio_entry *g;

	// fail is sticky: after one failed allocation the calls that follow do nothing, so the caller
	// can add all its pins and test the flag once.
	if (*fail)
		return;
	g = kzalloc(sizeof(*g), GFP_KERNEL);
	if (!g) {
		*fail = true;
		return;
	}
	g->gpio = gpio;
	g->type = type;
	g->num = num;
	list_add_tail(&g->list, &desc->gpio_list);
}

static void tcon_add_signal(struct tcon_desc *desc, u32 type, u32 num, u32 cycle, u32 high,
			    u32 shift)
{
	struct tcon_signal *s = kzalloc(sizeof(*s), GFP_KERNEL);

	// A signal that cannot be allocated is left out without a message; tcon_desc_signals checks
	// for that before it uses the CK signal.
	if (!s)
		return;
	s->type = type;
	s->num = num;
	s->cycle_time = cycle;
	s->high_time = high;
	s->shift_time = shift;
	list_add_tail(&s->list, &desc->signal_list);
}

static void tcon_desc_signals(struct tcon_desc *desc, const struct dccd_goa_info *goa,
			      const struct dccd_ls_info *ls)
{
	// found is kept apart from the loop cursor because after a full pass without a hit the cursor
	// does not point at a real entry.
	const struct dccd_goa_timing *t, *found = NULL;
	const struct tcon_gpio_entry *g;
	const struct tcon_signal *s;

	list_for_each_entry(t, &goa->timings, list) {
		if (t->hactive == desc->cond.hact && t->vactive == desc->cond.vact) {
			found = t;
			break;
		}
	}
	// Without a timing for exactly this size the descriptor gets no signals and its clock fields
	// stay 0. The half-height mode therefore needs a timing entry of its own.
	if (!found)
		return;
	t = found;
	tcon_add_signal(desc, TCON_SIG_STV, 1, 1, t->stv_h_time, 0);
	tcon_add_signal(desc, TCON_SIG_CK, ls->ck_num, t->ck_period, t->ck_h_time, t->ck_shift_time);
	tcon_add_signal(desc, TCON_SIG_LC, 1, t->lc_fr_cycle, 0, 1);
	tcon_add_signal(desc, TCON_SIG_TP, 1, t->tp_period, t->tp_h_time, 0);
	if (ls->rst_en)
		tcon_add_signal(desc, TCON_SIG_RST, 1, 1, t->rst_h_time, 0);
	desc->ck_num = ls->ck_num;
	desc->ck_each_num = t->ck_each_num;
	desc->ck1_f_2_tp_f = t->ck1_f_2_tp;
	desc->ck1_r_2_stv_r = t->ck1_r_2_stv_r;
	desc->rst_r_2_ck4_f = t->rst_2_ck4;
	desc->stv_r_2_lc1_r = t->stv_r_2_lc;
	desc->predmy_line = t->predmy_line;
	desc->outmode = 0;

	s = tcon_find_signal(desc, TCON_SIG_CK);
	// cpv_num is the number of CK pins, so it must be counted before this function runs. When the
	// panel has a different number of clocks, CK pin 0 becomes the rising sample pin and CK pin 1
	// the falling one: with 8 clocks on two pins these are GPIO 2 and 3.
	if (s && s->num != desc->cpv_num) {
		g = tcon_find_gpio(desc, TCON_SIG_CK, 0);
		if (g)
			desc->ck_r_sample_gpio = g->gpio;
		g = tcon_find_gpio(desc, TCON_SIG_CK, 1);
		if (g)
			desc->ck_f_sample_gpio = g->gpio;
		desc->ck_r_sample_mode = 0;
	}
}

// Builds the descriptors in passes over the list: sizes, then panel attributes, chip tables, pins
// and last the signals. Later passes read what earlier ones stored, so their order matters.
// Returns -1 when there is no basic panel data; missing optional parts just leave their fields at
// zero.
int tcon_dccd_get_desc(struct tcon_info *info)
{
	const struct dccd_panel_basic *pb;
	struct tcon_desc *desc;
	bool fail = false;
	int i, modes = 1;

	if (!info || !dccd_info || !dccd_info->basic)
		return -1;
	pb = dccd_info->basic;
	if (pb->hsr_flag || pb->dlg_flag) {
		// Set here but not reset when neither flag is present, so it holds across runs.
		info->two_mode = 1;
		modes = 2;
	}
	for (i = 0; i < modes; i++) {
		// If one mode cannot be allocated the other is still built, and index keeps the mode
		// number.
		desc = tcon_alloc_desc();
		if (!desc)
			continue;
		desc->index = i;
		desc->cond.hact = pb->hactive;
		// The second mode has half the lines at twice the rate: a 3840x2160 panel gives 3840x2160
		// at 60 and 3840x1080 at 120. hw_hsize and hw_vsize keep the full panel size in both.
		desc->cond.vact = i ? pb->vactive / 2 : pb->vactive;
		desc->cond.fr = i ? 120 : 60;
		desc->hw_hsize = pb->hactive;
		desc->hw_vsize = pb->vactive;
		list_add_tail(&desc->list, &info->desc_list);
	}
	if (dccd_info->oc)
		list_for_each_entry(desc, &info->desc_list, list)
			tcon_desc_oc(desc, dccd_info->oc);
	if (dccd_info->cof) {
		list_for_each_entry(desc, &info->desc_list, list) {
			// Running out of memory ends the pass: this descriptor and the ones after it go on
			// without chip data.
			if (!tcon_desc_cof_tables(desc, dccd_info->cof))
				break;
			tcon_desc_cof(desc, dccd_info->cof);
		}
	}
	// Pins and signals need both parts, so one alone is not used; the descriptors built so far
	// still count as success.
	if (!dccd_info->goa || !dccd_info->ls)
		return 0;
	list_for_each_entry(desc, &info->desc_list, list) {
		struct tcon_gpio_entry *g;

		tcon_add_gpio(desc, 1, TCON_SIG_STV, 0, &fail);
		tcon_add_gpio(desc, 2, TCON_SIG_CK, 0, &fail);
		tcon_add_gpio(desc, 3, TCON_SIG_CK, 1, &fail);
		tcon_add_gpio(desc, 4, TCON_SIG_LC, 0, &fail);
		if (dccd_info->ls->rst_en)
			tcon_add_gpio(desc, 5, TCON_SIG_RST, 0, &fail);
		// Counted from the list instead of assumed to be 2, so it agrees with the pins that were
		// really added.
		list_for_each_entry(g, &desc->gpio_list, list)
			desc->cpv_num += g->type == TCON_SIG_CK;
		// Later descriptors get no pins then, but the signal pass below still runs for all of
		// them.
		if (fail)
			break;
	}
	// A separate pass, since the signals look up the pins and compare against cpv_num.
	list_for_each_entry(desc, &info->desc_list, list)
		tcon_desc_signals(desc, dccd_info->goa, dccd_info->ls);
	return 0;
}

/* --- descriptor log ------------------------------------------------------- */

static const char *const tcon_prot_name[] = { "MLVDS", "CSPI", "CMPI", "ISP",
					      "EPI", "CEDS", "CHPI", "USIT" };
static const char *const tcon_gate_name[] = { "SINGLE", "DUAL", "TRI", "HALF" };
static const char *const tcon_src_name[] = { "STRIP", "FLIP" };
static const char *const tcon_pix_name[] = {
	"RGB", "RBG", "GRB", "GBR", "BRG", "BGR", "WRGB", "RGBW", "WRBG",
	"RBGW", "WGRB", "GRBW", "WGBR", "GBRW", "WBRG", "BRGW", "WBGR", "BGRW",
};
static const char *const tcon_hscan_name[] = { "L2R", "R2L" };
static const char *const tcon_vscan_name[] = { "U2D", "D2U" };
static const char *const tcon_pol_name[] = { "COLUMN", "ROW", "FRAME", "DOT", "1+2DOT", "6+1DOT" };
const char *const tcon_signal_name[6] = { "STV", "CK", "LC", "RST", "POL", "TP" };

// Yields "UNKNOWN" for a value outside the table. v is evaluated twice, so it must have no side
// effects.
#define TCON_NAME(tbl, v) ((v) < ARRAY_SIZE(tbl) ? (tbl)[v] : "UNKNOWN")

static void tcon_log_bytes(const char *head, const u8 *p, unsigned int n)
{
	// Three characters per byte, a space and two digits, plus the terminator: enough for one whole
	// command slot.
	char line[TCON_CMD_SLOT * 3 + 1];
	unsigned int i, len = 0;

	// With n of 0 the loop writes nothing, so the line needs its terminator here; scnprintf
	// returns what it really stored, so len cannot pass the buffer's end.
	line[0] = '\0';
	for (i = 0; i < n; i++)
		len += scnprintf(line + len, sizeof(line) - len, " %02x", p[i]);
	pr_info("%s%s\n", head, line);
}

void tcon_log_hex_lines(const u8 *p, u32 n, bool offsets)
{
	char head[16];
	u32 i;

	// Sixteen bytes per line with a shorter last one: 20 bytes print as 16 and 4.
	for (i = 0; i < n; i += 16) {
		head[0] = '\0';
		if (offsets)
			scnprintf(head, sizeof(head), " %04x: ", i);
		tcon_log_bytes(head, p + i, min_t(u32, 16, n - i));
	}
}

static void tcon_desc_print(const struct tcon_desc *d)
{
	const struct tcon_cof_entry *c;
	const struct tcon_gpio_entry *g;
	const struct tcon_signal *s;
	unsigned int i, rows, n;
	char head[32];

	pr_info("Tcon Desc[%d] -->\n", d->index);
	pr_info("  protocol   =%s\n", TCON_NAME(tcon_prot_name, d->protocol));
	pr_info("  version    =%d.%d\n", d->ver_major, d->ver_minor);
	pr_info("  quick_set  =%d\n", d->quick_set);
	pr_info("  hw_hsize   =%d\n", d->hw_hsize);
	pr_info("  hw_vsize   =%d\n", d->hw_vsize);
	pr_info("  cond.hact  =%d\n", d->cond.hact);
	pr_info("  cond.vact  =%d\n", d->cond.vact);
	pr_info("  cond.fr    =%d\n", d->cond.fr);
	if (d->match && d->match->header)
		pr_info("  match info =%dx%d@(%d~%d)hz\n", d->match->header->hact,
			d->match->header->vact, d->match->fr_pair ? d->match->fr_pair[0] : 0,
			d->match->fr_pair ? d->match->fr_pair[1] : 0);
	else
		pr_info("  match info =NULL\n");
	pr_info("  port       =%d\n", d->port);
	pr_info("  pair       =%d\n", d->pair);
	pr_info("  gate mode  =%s\n", TCON_NAME(tcon_gate_name, d->gate_mode));
	pr_info("  source mode=%s\n", TCON_NAME(tcon_src_name, d->source_mode));
	pr_info("  pixel mode =%s\n", TCON_NAME(tcon_pix_name, d->pixel_mode));
	pr_info("  h scan     =%s\n", TCON_NAME(tcon_hscan_name, d->h_scan));
	pr_info("  v scan     =%s\n", TCON_NAME(tcon_vscan_name, d->v_scan));
	pr_info("  h pol      =%s\n", TCON_NAME(tcon_pol_name, d->h_pol));
	pr_info("  v pol      =%s\n", TCON_NAME(tcon_pol_name, d->v_pol));
	pr_info("  cof num    =%d\n", d->cof_num);
	if (d->source_mode == TCON_SRC_FLIP) {
		// The same sizes as tcon_desc_cof fills: two entries for each gate line of the mode.
		n = d->gate_mode == 2 ? 6 : d->gate_mode == 1 ? 4 : 2;
		tcon_log_bytes("  flip_gline =", d->flip_gline, n);
	}
	pr_info("  cmd len    =%d\n", d->cmd_len);
	pr_info("  cmd tbl len=%d\n", d->cmd_tbl_len);
	pr_info("  dmy tbl len=%d\n", d->dmy_tbl_len);
	rows = d->gate_mode == 2 ? 3 : d->gate_mode == 1 ? 2 : 1;
	for (i = 0; i < rows; i++) {
		scnprintf(head, sizeof(head), "  mapping[%d]= ", i);
		tcon_log_bytes(head, d->mapping[i], 12);
	}
	list_for_each_entry(c, &d->cof_list, list)
		pr_info("    cof[%02d] - chn_num=%d, cmd_sel=%d, dmy_sel=%d\n", c->index, c->chn_num,
			c->cmd_sel, c->dmy_sel);
	// Steps by the slot size but prints cmd_len bytes, so a protocol whose length is 0 shows the
	// label with nothing behind it.
	for (i = 0; i < d->cmd_tbl_len; i++) {
		scnprintf(head, sizeof(head), "    cmd_tbl[%d]=", i);
		tcon_log_bytes(head, d->cmd_tbl + i * TCON_CMD_SLOT, d->cmd_len);
	}
	for (i = 0; i < d->dmy_tbl_len; i++)
		pr_info("  dmy_tbl[%d]: s_dmy_chn=%d, e_dmy_chn=%d\n", i, d->dmy_tbl[2 * i],
			d->dmy_tbl[2 * i + 1]);
	list_for_each_entry(g, &d->gpio_list, list)
		pr_info("    GPIOH%d-->%s%d\n", g->gpio, TCON_NAME(tcon_signal_name, g->type), g->num);
	list_for_each_entry(s, &d->signal_list, list)
		pr_info("    %s: num=%d, cycle_time=%d, high_time=%d, shift_time=%d\n",
			TCON_NAME(tcon_signal_name, s->type), s->num, s->cycle_time, s->high_time,
			s->shift_time);
	pr_info("  cpv_num=%d, ck_num=%d, ck_each_num=%d\n", d->cpv_num, d->ck_num, d->ck_each_num);
	pr_info("  ck1_f_2_tp_f=%d, ck1_r_2_stv_r=%d, rst_r_2_ck4_f=%d\n", d->ck1_f_2_tp_f,
		d->ck1_r_2_stv_r, d->rst_r_2_ck4_f);
	pr_info("  stv_r_2_lc1_r=%d, predmy_line=%d, outmode=%d\n", d->stv_r_2_lc1_r,
		d->predmy_line, d->outmode);
	pr_info("  ck_r_sample_gpio=%d, ck_f_sample_gpio=%d\n", d->ck_r_sample_gpio,
		d->ck_f_sample_gpio);
	pr_info("  ck_r_sample_mode=%d, ck_f_sample_mode=%d\n", d->ck_r_sample_mode,
		d->ck_f_sample_mode);
	pr_info("<< Tcon Desc[%d] end >>\n", d->index);
}

/* --- the run ------------------------------------------------------------- */

static void tcon_desc_match(struct tcon_desc *desc, struct tcon_plugin_block *blk)
{
	struct tcon_list_link *head = &blk->config->match_list, *pos;
	const struct tcon_base_timing *bt = blk->base_timing;
	const struct tcon_pelquist_header *h;

	// A zeroed head means that no list was set up, which counts as no stored modes.
	if (!head->next)
		return;
	for (pos = head->next; pos && pos != head; pos = pos->next) {
		struct tcon_core_reg_entry *e = container_of(pos, struct tcon_core_reg_entry, list);

		if (!e->header || e->header->hact != desc->cond.hact ||
		    e->header->vact != desc->cond.vact || !tcon_fr_fits(e->fr_pair, desc->cond.fr))
			continue;
		// The walk goes on after a hit, so when several stored modes fit, the last one is used.
		desc->match = e;
	}
	// quick_set stays 0 then, so later row writes go at most to the stored table.
	if (!bt || !desc->match)
		return;
	h = desc->match->header;
	if (bt->hsize == h->hact && bt->vsize == h->vact &&
	    tcon_fr_fits(desc->match->fr_pair, bt->frame_rate))
		desc->quick_set = tcon_info.quick_set;
}

static void tcon_header_refresh(const struct tcon_desc *desc)
{
	const struct tcon_core_reg_entry *m = desc->match;
	struct tcon_pelquist_header *h;
	int crc;

	// Covers a descriptor that found no stored mode, so the error line also appears for a panel
	// mode the driver has no table for.
	if (!m || !m->data || !m->header) {
		pr_err("error: TCON Desc[%d] update header info fail\n", desc->index);
		return;
	}
	h = m->header;
	if (tcon_info.two_mode == 1)
		h->block_ctrl = 0xd0;
	h->dccd_flag = tcon_dccd_is_valid();
	crc = tcon_dccd_get_crc();
	// A negative return carries no CRC and is stored as 0.
	h->dccd_crc = crc < 0 ? 0 : crc;
	// Computed after the other fields are set, and without the first four bytes of the data. The
	// size test keeps the length from going below zero; blocks of 4 bytes or less get 0.
	h->crc32 = h->block_size > 4 ? CalCRC32(0, m->data + 4, h->block_size - 4) : 0;
}

static void tcon_header_print(const struct tcon_desc *desc)
{
	const struct tcon_core_reg_entry *m = desc->match;
	const struct tcon_pelquist_header *h;

	if (!m || !m->header || !m->table) {
		pr_err("error: Invalid core reg table\n");
		return;
	}
	h = m->header;
	pr_info("pelquist header:\n");
	pr_info("  crc32       = 0x%08x\n", h->crc32);
	pr_info("  block_size  = %d\n", h->block_size);
	pr_info("  header_size = %d\n", h->header_size);
	pr_info("  chipid      = %d\n", h->chipid);
	pr_info("  resolution  = %dx%d\n", h->hact, h->vact);
	pr_info("  block_type  = 0x%02x\n", h->block_type);
	pr_info("  block_ctrl  = 0x%02x\n", h->block_ctrl);
	pr_info("  dccd_flag   = %d\n", h->dccd_flag);
	pr_info("  dccd_crc    = 0x%02x\n", h->dccd_crc);
	// Printed with a maximum length, because a name that fills its field has no terminator.
	pr_info("  name        = %.*s\n", TCON_KS_NAME_LEN, h->name);
	pr_info("  version     = %.*s\n", TCON_KS_VERSION_LEN, h->version);
	pr_info("core reg table size=%d\n", m->table_size);
	pr_info("core reg table:\n");
	tcon_log_hex_lines((const u8 *)m->table, m->table_size, true);
}

int tcon_autocalc_init(struct tcon_plugin_block *blk)
{
	struct tcon_desc *desc;
	u32 dbg;

	// Clears the previous run first, so this can be called again at any time. It relies on
	// desc_list having been initialised before the first call.
	tcon_autocalc_remove(blk);
	if (tcon_dccd_init(blk) == 0)
		tcon_dccd_get_desc(&tcon_info);
	// Having no panel data, block or configuration is not an error: the run counts as done, and
	// ready is set so that callers do not wait for it. The result of tcon_dccd_get_desc is not
	// needed, as an empty list says the same.
	if (list_empty(&tcon_info.desc_list) || !blk || !blk->config) {
		tcon_info.ready = 1;
		return 0;
	}
	list_for_each_entry(desc, &tcon_info.desc_list, list)
		tcon_desc_match(desc, blk);
	// Read once, so a level changed in the middle of the run cannot give a mix of log styles
	// between descriptors.
	dbg = READ_ONCE(blk->dbg_level);
	list_for_each_entry(desc, &tcon_info.desc_list, list) {
		tcon_ctrlword_check_desc(desc);
		// Until this is set tcon_reg_row_write ignores the descriptor, so it has to come before
		// the three setup calls below.
		desc->blk = blk;
		if (dbg & TCON_DBG_VERBOSE)
			tcon_desc_print(desc);
		tcon_timing_init(desc);
		tcon_p2p_cellmap_init(desc);
		tcon_ctrlword_init(desc);
		// After the setters, so that the CRC is taken once their table writes are done.
		tcon_header_refresh(desc);
		if (dbg & TCON_DBG_REG)
			tcon_header_print(desc);
	}
	tcon_info.ready = 1;
	return 0;
}

// Works on an empty list and with a null blk, which tcon_autocalc_init depends on, as it calls
// this before checking blk. The flags in tcon_info are not touched.
void tcon_autocalc_remove(struct tcon_plugin_block *blk)
{
	struct tcon_desc *desc, *n;

	// The panel data can go first because the descriptors hold copies of its command and dummy
	// tables, not pointers into it.
	tcon_dccd_remove();
	list_for_each_entry_safe(desc, n, &tcon_info.desc_list, list) {
		list_del(&desc->list);
		tcon_free_desc(desc);
	}
}
