// SPDX-License-Identifier: GPL-2.0
/*
 * ostrevane core: load checks, the delayed install on the system workqueue,
 * unload, the vertical-sync callback list, the command hook and the debug
 * node's store (command parser) and show (answers).
 */
#define pr_fmt(fmt) "ostrevane: " fmt

#include <linux/delay.h>
#include <linux/kernel.h>
#include <linux/list.h>
#include <linux/math64.h>
#include <linux/mm.h>
#include <linux/module.h>
#include <linux/rcupdate.h>
#include <linux/slab.h>
#include <linux/spinlock.h>
#include <linux/string.h>
#include <linux/workqueue.h>

#include "ostrevane.h"
#include "tcon_autocalc.h"

// Limit on requeues of the install work while the block is not yet valid. With TCON_PROBE_DELAY of
// 3 jiffies this adds up to 12001 * 3 = 36003 jiffies, about 36 s at HZ=1000 and about 144 s at
// HZ=250.
#define TCON_PROBE_MAX 12001
#define TCON_PROBE_DELAY 3	/* jiffies */

// Codes that the store leaves in tcon_dbg.cmd so that the next show knows which answer to print.
// The value 0 is kept for "no command yet", so a new code must be nonzero and needs a case in the
// show or in tcon_answer_prefix().
#define TCON_CMD_HELP 1
#define TCON_CMD_INFO 2
#define TCON_CMD_GAMMA_INIT 3
#define TCON_CMD_GAMMA_CHECK 4
#define TCON_CMD_GAMMA_PATTERN 5
#define TCON_CMD_GAMMA_LUT 6
#define TCON_CMD_GAMMA_SET 7
#define TCON_CMD_GAMMA_TEST 8
#define TCON_CMD_GAMMA_IMPORT 9
#define TCON_CMD_VAC 10
#define TCON_CMD_OD_MEM 20
#define TCON_CMD_OD_PATTERN 21
#define TCON_CMD_OD_STOP 22
#define TCON_CMD_CMPR 23
#define TCON_CMD_DBG 251
#define TCON_CMD_ERROR 252

// The values index words[] in tcon_status_show(); 3 is unused and has an empty string there. A new
// status needs a matching slot.
enum tcon_dbg_status {
	TCON_ST_BUSY = 0,
	TCON_ST_DONE = 1,
	TCON_ST_ERROR = 2,
	TCON_ST_DISABLED = 4,
};

// Heap node owned by tcon_vs_head from add until del or clear. The name is the key for removal.
// func runs with tcon_vs_lock held and interrupts off, so it must not sleep or add or remove
// nodes.
struct tcon_vs_node {
	struct list_head list;
	char name[TCON_VS_NAME_LEN];
	int (*func)(struct tcon_plugin_block *blk);
};

/* The debug node's last command (no lock: a show may see a store half done). */
struct tcon_dbg_state {
	u32 cmd;
	u32 status;
	u32 rsv[2];
};

// Written by the vertical-sync handler and copied out for the show, both under tcon_vs_lock. The
// frame sizes are in bytes.
struct tcon_cmpr_info {
	u32 en;
	u32 num_p1;
	u64 frame_max;
	u64 frame_cur;
};

static void ostrevane_probe_work(struct work_struct *work);

static DECLARE_DELAYED_WORK(ostrevane_dly_work, ostrevane_probe_work);
// Needs no lock: init resets it before queueing the work, and afterwards only the work itself
// changes it.
static unsigned int fw_probe_cnt;
static LIST_HEAD(tcon_vs_head);
// Guards tcon_vs_head and also cmpr_info. It is taken from the vertical-sync path, hence the
// irqsave variants everywhere.
static DEFINE_SPINLOCK(tcon_vs_lock);
static struct tcon_dbg_state tcon_dbg;
static struct tcon_cmpr_info cmpr_info;
struct tcon_info tcon_info = { .desc_list = LIST_HEAD_INIT(tcon_info.desc_list) };

// Rounds up to a multiple of 16: 0 stays 0, 16 stays 16 and 17 becomes 32. Values above 0xfffffff0
// wrap around to 0.
unsigned int tcon_data_size_align(unsigned int n)
{
	return (n + 15) & ~15u;
}

int ostrevane_info_print(void)
{
	return 0;
}

/* --- vertical-sync list --------------------------------------------------- */

int tcon_vs_list_add(struct tcon_plugin_block *blk, int (*func)(struct tcon_plugin_block *blk),
		     const char *name)
{
	struct tcon_vs_node *node;
	unsigned long flags;
	size_t n;

	// Allocated before the lock is taken, because GFP_KERNEL may sleep. This also limits the
	// function to process context.
	node = kzalloc(sizeof(*node), GFP_KERNEL);
	if (!node)
		return -1;
	// An overlong name is cut to TCON_VS_NAME_LEN - 1 characters, which leaves room for the
	// terminator.
	n = strnlen(name, TCON_VS_NAME_LEN - 1);
	memcpy(node->name, name, n);
	node->name[n] = '\0';
	node->func = func;
	spin_lock_irqsave(&tcon_vs_lock, flags);
	// Inserted at the head, so the newest callback runs first. Names are not checked for
	// duplicates: adding the same one twice makes its function run twice per sync.
	list_add(&node->list, &tcon_vs_head);
	spin_unlock_irqrestore(&tcon_vs_lock, flags);
	return 0;
}

// Removes at most one node, the newest with that name, and returns -1 if there is none. blk is not
// used, so NULL is fine.
int tcon_vs_list_del(struct tcon_plugin_block *blk, const char *name)
{
	struct tcon_vs_node *node, *found = NULL;
	unsigned long flags;

	spin_lock_irqsave(&tcon_vs_lock, flags);
	list_for_each_entry(node, &tcon_vs_head, list) {
		if (!strncmp(node->name, name, TCON_VS_NAME_LEN)) {
			found = node;
			list_del(&node->list);
			break;
		}
	}
	spin_unlock_irqrestore(&tcon_vs_lock, flags);
	// The walkers hold the lock for their whole walk, so once the node is unlinked and the lock
	// dropped nobody can still reach it. When nothing matched, this is kfree(NULL), a no-op.
	kfree(found);
	return found ? 0 : -1;
}

/* Unlinks every node under the lock, frees them after it. */
static void tcon_vs_list_clear(void)
{
	struct tcon_vs_node *node, *next;
	unsigned long flags;
	LIST_HEAD(gone);

	spin_lock_irqsave(&tcon_vs_lock, flags);
	// The _safe form is needed because each node moves to another list while the walk is still
	// going.
	list_for_each_entry_safe(node, next, &tcon_vs_head, list) {
		list_del(&node->list);
		list_add(&node->list, &gone);
	}
	spin_unlock_irqrestore(&tcon_vs_lock, flags);
	list_for_each_entry_safe(node, next, &gone, list)
		kfree(node);
}

// Runs fn while no vertical-sync callback can run, which gives a consistent view of data those
// callbacks write. fn must not sleep, and must not call the list functions, since they take the
// same lock.
void tcon_vs_locked(void (*fn)(void *arg), void *arg)
{
	unsigned long flags;

	spin_lock_irqsave(&tcon_vs_lock, flags);
	fn(arg);
	spin_unlock_irqrestore(&tcon_vs_lock, flags);
}

int ostrevane_vs_isr(struct tcon_plugin_block *blk)
{
	struct tcon_vs_node *node;
	unsigned long flags;
	int cnt = 0;

	// dbg_level can change at any moment through the debug node, hence READ_ONCE. TCON_DBG_VS_OFF
	// silences every callback while leaving the list and the hook in place.
	if (!blk || !READ_ONCE(blk->valid) || (READ_ONCE(blk->dbg_level) & TCON_DBG_VS_OFF))
		return 0;
	// Held across the callbacks, so removing a node waits until a running pass is over and its
	// function is not called afterwards. The price is that interrupts stay off for as long as the
	// callbacks take.
	spin_lock_irqsave(&tcon_vs_lock, flags);
	list_for_each_entry(node, &tcon_vs_head, list) {
		if (node->func) {
			node->func(blk);
			cnt++;
		}
	}
	spin_unlock_irqrestore(&tcon_vs_lock, flags);
	// Printed after the unlock to keep the locked section short.
	if (READ_ONCE(blk->dbg_level) & TCON_DBG_VS_COUNT)
		pr_info("%s: run func cnt: %d\n", __func__, cnt);
	return 0;
}

/* --- frame-compression statistics ------------------------------------------ */

static const char *const tcon_ddrif_err_names[] = {
	"rd_addr_ff_cnt_err", "dwaff_cnt_err", "axi_towrite_cnt_err", "axi_toread_cnt_err",
	"pack_wr_full", "dwaff_err", "unpk2dec_err",
};

/* Runs under tcon_vs_lock. */
static int tcon_cmpr_collect_isr_handler(struct tcon_plugin_block *blk)
{
	u32 on;

	if (!blk->reg_get_bits)
		return 0;
	// Bit 31 of register 0x263 tells whether compression is on. While it is off the last figures
	// stay as they were.
	on = blk->reg_get_bits(blk, 32, 0x263, 31, 1);
	if (!on)
		return 0;
	// Starts the statistics the first time compression is seen on. en is not cleared when it goes
	// off again, so frame_max covers everything since that first time.
	if (!cmpr_info.en) {
		cmpr_info.en = on;
		cmpr_info.num_p1 = 0;
		cmpr_info.frame_max = 0;
		cmpr_info.frame_cur = 0;
	}
	cmpr_info.num_p1 = tcon_get_bits(blk, 0x267, 0, 24);
	// The count is in units of 16 bytes: num_p1 = 100000 gives 1600000 bytes, which the show
	// prints as 1600 KB. The cast makes the multiplication 64 bits wide.
	cmpr_info.frame_cur = (u64)cmpr_info.num_p1 * 16;
	if (cmpr_info.frame_max < cmpr_info.frame_cur)
		cmpr_info.frame_max = cmpr_info.frame_cur;
	return 0;
}

int tcon_cmpr_collect_register(struct tcon_plugin_block *blk)
{
	// The name is the key that tcon_cmpr_collect_unregister() uses for removal, so the two strings
	// must stay the same.
	return tcon_vs_list_add(blk, tcon_cmpr_collect_isr_handler, "cmpr_collect");
}

int tcon_cmpr_collect_unregister(void)
{
	// The result is dropped, so unregistering a handler that is not on the list also counts as
	// success.
	tcon_vs_list_del(NULL, "cmpr_collect");
	return 0;
}

static void tcon_cmpr_copy(void *arg)
{
	*(struct tcon_cmpr_info *)arg = cmpr_info;
}

static int tcon_cmpr_dbg_show(struct tcon_plugin_block *blk, char *buf)
{
	struct tcon_cmpr_info ci;
	int len, i;
	u32 err;

	// Takes a snapshot, so that the maximum and the current size belong together and the slow
	// formatting happens without the lock.
	tcon_vs_locked(tcon_cmpr_copy, &ci);
	// KB here means 1000 bytes. div_u64 is used because a plain 64-bit division does not link in
	// 32-bit kernels.
	len = scnprintf(buf, PAGE_SIZE,
			"cmpr en        = %u\nframe max bytes= %llu (%llu KB)\n"
			"frame cur bytes= %llu (%llu KB)\nnum_p1         = %u\n\n",
			ci.en, ci.frame_max, div_u64(ci.frame_max, 1000), ci.frame_cur,
			div_u64(ci.frame_cur, 1000), ci.num_p1);
	if (!blk->reg_get_bits)
		return len;
	// Seven error bits, where bit i belongs to tcon_ddrif_err_names[i]. A value of 0x05 prints
	// rd_addr_ff_cnt_err and axi_towrite_cnt_err.
	err = blk->reg_get_bits(blk, 32, 0x266, 0, 7) & 0x7f;
	if (!err)
		return len;
	len += scnprintf(buf + len, PAGE_SIZE - len, "ddrif_err occurred:\n");
	for (i = 0; i < ARRAY_SIZE(tcon_ddrif_err_names); i++)
		if (err & (1u << i))
			len += scnprintf(buf + len, PAGE_SIZE - len, "%s\n", tcon_ddrif_err_names[i]);
	len += scnprintf(buf + len, PAGE_SIZE - len, "\n");
	return len;
}

void tcon_cmpr_clr_ddrif_err(struct tcon_plugin_block *blk)
{
	// Pulses bit 27 of register 0x262: high for at least 30 ms, then low again. The wait and the
	// second write are skipped if the first call returns 0. Because of msleep this may only be
	// called where sleeping is allowed.
	if (tcon_set_bits(blk, 0x262, 1, 27, 1)) {
		msleep(30);
		tcon_set_bits(blk, 0x262, 0, 27, 1);
	}
	pr_info("cmpr clr ddrif_err done\n");
}

/* --- command hook ---------------------------------------------------------- */

static int ostrevane_alg_cmd_handler(struct tcon_plugin_block *blk, unsigned int cmd, void *arg)
{
	u32 *word = arg;

	// Compares the whole command and not just its low byte: 0x101 is routed here because its low
	// byte is set, but ends in the default case.
	switch (cmd) {
	case 1:
		// A NULL argument stands for 0.
		tcon_update_quick_set_reg(word ? *word : 0);
		return 0;
	case 2:
		if (word)
			*word = tcon_info.ready;
		return 0;
	default:
		return -22;
	}
}

// lut_bit is the position of the table in ctrl_mask, ctrl_val and lut_valid; reg and bit locate
// its enable bit in the registers. The two positions are unrelated: "acc" is bit 4 in the masks
// but bit 14 of register 0x222.
struct tcon_lut_demo {
	unsigned int lut_bit;
	const char *name;
	unsigned int reg;
	unsigned int bit;
};

static const struct tcon_lut_demo tcon_lut_demos[] = {
	{ 0, "vac", 0x2a1, 23 },
	{ 1, "demura", 0x190, 30 },
	{ 2, "dither", 0x222, 15 },
	{ 4, "acc", 0x222, 14 },
	{ 8, "od", 0x240, 1 },
	{ 9, "lod", 0x150, 1 },
};

// On chip type 10 the "vac" switch is in this register, at the same bit 23 but with the opposite
// polarity.
#define TCON_VAC_REG_CHIP10 0x1511

static void tcon_lut_demo(struct tcon_plugin_block *blk, struct tcon_ctrl_param *p,
			  u32 lut_valid, u32 chip_type)
{
	int i;

	if (!(blk->tcon_state & 1)) {
		pr_info("%s: tcon disabled, lut demo operate failed\n", "ostrevane_ctrl_cmd_handler");
		return;
	}
	for (i = 0; i < ARRAY_SIZE(tcon_lut_demos); i++) {
		const struct tcon_lut_demo *d = &tcon_lut_demos[i];
		u32 mask = 1u << d->lut_bit;
		unsigned int reg = d->reg;
		bool inverted = false;
		u32 v;

		// An entry is handled only if the caller asked for it and the configuration marks it
		// valid; the others keep both their register and their bit in ctrl_val.
		if (!(p->ctrl_mask & lut_valid & mask))
			continue;
		if (d->lut_bit == 0 && chip_type == 10) {
			reg = TCON_VAC_REG_CHIP10;
			inverted = true;
		}
		if (p->ctrl_type == TCON_CTRL_DEMO_GET) {
			// Without a register reader the answer is 0, and the inversion is not applied to it.
			v = 0;
			if (blk->reg_get_bits) {
				v = blk->reg_get_bits(blk, 32, reg, d->bit, 1) ? 1 : 0;
				if (inverted)
					v = !v;
			}
			// Replaces only this entry's bit. Reading "acc" as on with ctrl_val = 0x1 gives 0x11.
			p->ctrl_val = (p->ctrl_val & ~mask) | (v << d->lut_bit);
		} else {
			v = (p->ctrl_val >> d->lut_bit) & 1;
			// Only the register gets the inverted value; the log below shows the logical one the
			// caller asked for.
			tcon_set_bits(blk, reg, inverted ? !v : v, d->bit, 1);
			pr_info("%s demo: %d\n", d->name, v);
		}
	}
}

// The action is chosen by p->ctrl_type; cmd is not looked at. Answers go back through p->ctrl_val,
// and an unknown type is only logged while the return value stays 0.
static int ostrevane_ctrl_cmd_handler(struct tcon_plugin_block *blk, unsigned int cmd,
				      struct tcon_ctrl_param *p)
{
	struct tcon_config *cfg = blk->config;
	// Without a configuration the masks are 0, so the queries answer 0 and the demo types touch no
	// register.
	u32 lut_valid = cfg ? cfg->lut_valid : 0;
	u32 lut_mask2 = cfg ? cfg->lut_mask2 : 0;
	u32 chip_type = cfg ? cfg->chip_type : 0;
	bool verbose = READ_ONCE(blk->dbg_level) & TCON_DBG_VERBOSE;

	if (!p)
		return -1;
	if (verbose)
		pr_info("%s: ctrl_mask=0x%x, ctrl_type=0x%x, ctrl_val=0x%x, lut_valid=0x%x\n",
			__func__, p->ctrl_mask, p->ctrl_type, p->ctrl_val, lut_valid & 0xffffff);
	switch (p->ctrl_type) {
	case TCON_CTRL_NONE:
		break;
	case TCON_CTRL_VALID:
		p->ctrl_val = p->ctrl_mask & lut_valid & 0xffffff;
		break;
	case TCON_CTRL_MASK2:
		p->ctrl_val = p->ctrl_mask & lut_mask2 & 0xffffff;
		break;
	case TCON_CTRL_DEMO_SET:
	case TCON_CTRL_DEMO_GET:
		tcon_lut_demo(blk, p, lut_valid, chip_type);
		break;
	default:
		pr_err("error: %s: invalid ctrl_type\n", __func__);
		break;
	}
	if (verbose)
		pr_info("%s: done: ctrl_mask=0x%x, ctrl_type=0x%x, ctrl_val=0x%x, lut_valid=0x%x\n",
			__func__, p->ctrl_mask, p->ctrl_type, p->ctrl_val, lut_valid & 0xffffff);
	return 0;
}

static int ostrevane_chk_cmd_handler(struct tcon_plugin_block *blk, unsigned int cmd, void *arg)
{
	pr_info("check timing:\n");
	pr_info("check timing...todo\n");
	pr_info("check mem:\n");
	pr_info("check mem...todo\n");
	pr_info("check multi_lut:\n");
	pr_info("check multi_lut...todo\n");
	return 0;
}

int ostrevane_cmd_handler(struct tcon_plugin_block *blk, unsigned int cmd, void *arg)
{
	if (!blk || !READ_ONCE(blk->valid))
		return -1;
	// The lowest nonzero group decides: the low byte first, then bits 8-11, then bits 12-15. So
	// 0x1100 goes to the control handler, while 0 and 0x10000 match nothing and return -14.
	if (cmd & 0xff)
		return ostrevane_alg_cmd_handler(blk, cmd, arg);
	if (cmd & 0xf00)
		return ostrevane_ctrl_cmd_handler(blk, cmd, arg);
	if (cmd & 0xf000)
		return ostrevane_chk_cmd_handler(blk, cmd, arg);
	return -14;
}

/* The panel-descriptor auto-calculation; everything it built is freed again. */
int ostrevane_alg(struct tcon_plugin_block *blk)
{
	int ret;

	if (!blk || !READ_ONCE(blk->valid))
		return 0;
	ret = tcon_autocalc_init(blk);
	// Runs after a failed init as well; the caller still gets the result of init.
	tcon_autocalc_remove(blk);
	return ret;
}

/* --- debug node: store ----------------------------------------------------- */

struct tcon_tokens {
	// The entries point into the store's private copy of the input, so they are valid only until
	// that copy is freed.
	char **tok;
	unsigned int n;
};

// Returns NULL past the last token, which lets callers test for optional or missing arguments
// without looking at the count.
static const char *tcon_tok(const struct tcon_tokens *t, unsigned int i)
{
	return i < t->n ? t->tok[i] : NULL;
}

/* Parses tokens first..first+n-1 (all present) into out; false on any failure. */
static bool tcon_parse_uints(const struct tcon_tokens *t, unsigned int first, unsigned int n,
			     unsigned int base, unsigned int *out)
{
	unsigned int i;

	// On failure the earlier elements of out may already be written, so callers use the array only
	// after true.
	for (i = 0; i < n; i++) {
		const char *s = tcon_tok(t, first + i);

		if (!s || kstrtouint(s, base, &out[i]))
			return false;
	}
	return true;
}

static u32 tcon_result(int rc)
{
	return rc ? TCON_ST_ERROR : TCON_ST_DONE;
}

// Sets the status itself when bit 0 of tcon_state is clear. Callers then return -1, which keeps
// the store from overwriting it.
static bool tcon_enabled(struct tcon_plugin_block *blk)
{
	if (blk->tcon_state & 1)
		return true;
	tcon_dbg.status = TCON_ST_DISABLED;
	pr_err("error: tcon is dsiabled\n");
	return false;
}

// Turns the channel word into a number with the colour in the high nibble and the digit in the low
// one: "r0" is 0x00, "g1" is 0x10 | 1 = 0x11, "b2" is 0x22. "end" gives 0x30 and returns 1,
// meaning that no values follow. Any other word gives 0xff.
static int tcon_lut_channel(const char *word, unsigned int *channel)
{
	static const char colours[] = { 'r', 'g', 'b' };
	int i;

	if (!strcmp(word, "end")) {
		*channel = 0x30;
		return 1;
	}
	for (i = 0; i < ARRAY_SIZE(colours); i++) {
		// The tests run left to right and stop at the first mismatch, so a one-letter word is not
		// read past its terminator. The last test rejects longer words such as "r01".
		if (word[0] == colours[i] && word[1] >= '0' && word[1] <= '3' && !word[2]) {
			*channel = (i << 4) | (word[1] - '0');
			return 0;
		}
	}
	*channel = 0xff;
	return 0;
}

static u32 tcon_store_gamma_lut(struct tcon_plugin_block *blk, const struct tcon_tokens *t)
{
	unsigned int channel, count, *values;
	int rc;

	if (!tcon_tok(t, 3))
		return TCON_ST_ERROR;
	// Only "w" writes; any other word here is accepted and reported as done without effect.
	if (strcmp(tcon_tok(t, 2), "w"))
		return TCON_ST_DONE;
	if (tcon_lut_channel(tcon_tok(t, 3), &channel))
		return tcon_result(tcon_gamma_lut_set(blk, channel, 0, NULL));
	if (!tcon_tok(t, 4) || kstrtouint(tcon_tok(t, 4), 10, &count))
		return TCON_ST_ERROR;
	/* Every value must be among the tokens before anything is allocated. */
	if (!count || count > 0x3fffffff || t->n < 5 || count > t->n - 5)
		return TCON_ST_ERROR;
	// The values start at token 5. For "gamma lut w r0 3 10 20 30" there are 8 tokens, so a count
	// of up to 8 - 5 = 3 is accepted.
	values = kcalloc(count, sizeof(*values), GFP_KERNEL);
	if (!values)
		return TCON_ST_ERROR;
	if (tcon_parse_uints(t, 5, count, 10, values))
		rc = tcon_gamma_lut_set(blk, channel, count, values);
	else
		rc = -1;
	kfree(values);
	return tcon_result(rc);
}

static u32 tcon_store_gamma(struct tcon_plugin_block *blk, const struct tcon_tokens *t)
{
	const char *op = tcon_tok(t, 1);
	unsigned int v[5];

	if (!op)
		return TCON_ST_ERROR;
	if (!strcmp(op, "init")) {
		// Each branch records its code before parsing its arguments, so that a bad argument is
		// still reported under the right command.
		tcon_dbg.cmd = TCON_CMD_GAMMA_INIT;
		return tcon_result(tcon_gamma_lut_mem_init(blk));
	}
	if (!strcmp(op, "check")) {
		tcon_dbg.cmd = TCON_CMD_GAMMA_CHECK;
		return tcon_result(tcon_gamma_lut_check(blk));
	}
	if (!strcmp(op, "import")) {
		tcon_dbg.cmd = TCON_CMD_GAMMA_IMPORT;
		return TCON_ST_DONE;
	}
	if (!strcmp(op, "lut")) {
		tcon_dbg.cmd = TCON_CMD_GAMMA_LUT;
		return tcon_store_gamma_lut(blk, t);
	}
	if (!strcmp(op, "set")) {
		tcon_dbg.cmd = TCON_CMD_GAMMA_SET;
		if (!tcon_parse_uints(t, 2, 5, 10, v))
			return TCON_ST_ERROR;
		tcon_gamma_set(blk, v[0], v[1], v[2], v[3], v[4]);
		return TCON_ST_DONE;
	}
	if (!strcmp(op, "test")) {
		tcon_dbg.cmd = TCON_CMD_GAMMA_TEST;
		if (!tcon_parse_uints(t, 2, 3, 10, v))
			return TCON_ST_ERROR;
		// A shortened "set" with the first two arguments fixed: "gamma test 1 2 3" does the same
		// as "gamma set 0 1 1 2 3".
		tcon_gamma_set(blk, 0, 1, v[0], v[1], v[2]);
		return TCON_ST_DONE;
	}
	if (!strcmp(op, "pattern")) {
		tcon_dbg.cmd = TCON_CMD_GAMMA_PATTERN;
		if (!tcon_parse_uints(t, 2, 4, 10, v))
			return TCON_ST_ERROR;
		return tcon_result(tcon_gamma_pattern_set(blk, v[0], v[1], v[2], v[3]));
	}
	return TCON_ST_ERROR;
}

static u32 tcon_store_od(struct tcon_plugin_block *blk, const struct tcon_tokens *t)
{
	const char *op = tcon_tok(t, 1);
	unsigned int period, v[6];

	if (!op)
		return TCON_ST_ERROR;
	if (!strcmp(op, "mem")) {
		tcon_dbg.cmd = TCON_CMD_OD_MEM;
		return tcon_result(tcon_od_mem_test(blk));
	}
	if (strcmp(op, "pattern"))
		return TCON_ST_ERROR;
	// Must come before the numeric parsing, which would reject the word "stop" as a bad period.
	if (tcon_tok(t, 2) && !strcmp(tcon_tok(t, 2), "stop")) {
		tcon_dbg.cmd = TCON_CMD_OD_STOP;
		tcon_od_stop_pattern(blk);
		return TCON_ST_DONE;
	}
	tcon_dbg.cmd = TCON_CMD_OD_PATTERN;
	// The period is decimal but the six levels are hexadecimal: in "od pattern 2 ff 0 0 0 0 0" the
	// first level is 255.
	if (!tcon_parse_uints(t, 2, 1, 10, &period) || !tcon_parse_uints(t, 3, 6, 16, v))
		return TCON_ST_ERROR;
	return tcon_result(tcon_od_set_pattern(blk, v, period));
}

/* Runs one tokenised command; returns the status, or -1 to leave it as it is. */
static int tcon_store_dispatch(struct tcon_plugin_block *blk, const struct tcon_tokens *t)
{
	const char *cmd = tcon_tok(t, 0);
	unsigned int level = 0;

	if (!cmd)
		return TCON_ST_ERROR;
	if (!strcmp(cmd, "help")) {
		tcon_dbg.cmd = TCON_CMD_HELP;
		return TCON_ST_DONE;
	}
	if (!strcmp(cmd, "info")) {
		tcon_dbg.cmd = TCON_CMD_INFO;
		return TCON_ST_DONE;
	}
	if (!strcmp(cmd, "dbg")) {
		// The level is read as hex, so "dbg 10" sets 0x10. Without an argument it becomes 0, which
		// turns all debug flags off; a malformed number leaves the old level.
		if (tcon_tok(t, 1) && kstrtouint(tcon_tok(t, 1), 16, &level))
			return TCON_ST_ERROR;
		tcon_dbg.cmd = TCON_CMD_DBG;
		WRITE_ONCE(blk->dbg_level, level);
		pr_info("dbg_level: 0x%x\n", level);
		return TCON_ST_DONE;
	}
	if (!strcmp(cmd, "gamma"))
		return tcon_enabled(blk) ? tcon_store_gamma(blk, t) : -1;
	if (!strcmp(cmd, "vac")) {
		if (!tcon_enabled(blk))
			return -1;
		tcon_dbg.cmd = TCON_CMD_VAC;
		return tcon_result(tcon_vac_test(blk));
	}
	if (!strcmp(cmd, "od"))
		return tcon_enabled(blk) ? tcon_store_od(blk, t) : -1;
	// Unlike gamma, vac and od, this works without the tcon being enabled.
	if (!strcmp(cmd, "cmpr")) {
		tcon_dbg.cmd = TCON_CMD_CMPR;
		if (tcon_tok(t, 1) && !strcmp(tcon_tok(t, 1), "clr"))
			tcon_cmpr_clr_ddrif_err(blk);
		return TCON_ST_DONE;
	}
	return TCON_ST_ERROR;
}

// Returns count in every case, so the writer sees success even for a bad command; the outcome is
// read back through ostrevane_debug_show().
int ostrevane_debug_store(struct tcon_plugin_block *blk, const char *buf, size_t count)
{
	struct tcon_tokens t = { NULL, 0 };
	char *copy, *cur, *tok;
	bool too_many = false;
	int status;

	if (!blk || !buf) {
		pr_err("error: fw or buf is NULL\n");
		tcon_dbg.cmd = TCON_CMD_ERROR;
		return count;
	}
	if (!READ_ONCE(blk->valid))
		return count;
	// One byte more than the input, for the terminator that strsep and the string compares rely
	// on.
	copy = kmalloc(count + 1, GFP_KERNEL);
	t.tok = kcalloc(TCON_DBG_TOKENS, sizeof(*t.tok), GFP_KERNEL);
	if (!copy || !t.tok) {
		tcon_dbg.cmd = TCON_CMD_ERROR;
		goto out;
	}
	memcpy(copy, buf, count);
	copy[count] = '\0';
	tcon_dbg.cmd = 0;
	// A show that runs during a slow command finds this status until the result is stored below.
	tcon_dbg.status = TCON_ST_BUSY;
	cur = copy;
	// Cuts the copy in place at spaces and newlines; tabs do not separate. Neighbouring separators
	// yield empty strings, which are skipped, so "gamma  init\n" gives two tokens.
	while ((tok = strsep(&cur, " \n")) != NULL) {
		if (!*tok)
			continue;
		// One token too many rejects the whole command, so that it is not run with its tail cut
		// off.
		if (t.n == TCON_DBG_TOKENS) {
			too_many = true;
			break;
		}
		t.tok[t.n++] = tok;
	}
	status = too_many ? TCON_ST_ERROR : tcon_store_dispatch(blk, &t);
	// Negative means that tcon_enabled() has already set the status.
	if (status >= 0)
		tcon_dbg.status = status;
	if (status == TCON_ST_ERROR)
		pr_err("error: invalid parameters\n");
out:
	// Freed only after the dispatch, since the tokens point into copy. Either pointer may be NULL
	// after a failed allocation, which kfree accepts.
	kfree(t.tok);
	kfree(copy);
	return count;
}

/* --- debug node: show ------------------------------------------------------ */

static const char tcon_usage[] =
	"Usage:\n"
	"echo info >/sys/class/tvn_tcon/tcon/ostrevane\n"
	"echo dbg_level <level> >/sys/class/tvn_tcon/tcon/ostrevane\n"
	"  set ostrevane debug level with hex value\n"
	"echo gamma pattern <bit_width> <r> <g> <b> >/sys/class/tvn_tcon/tcon/ostrevane\n"
	"  <bit_width>: DEC value\n"
	"  <r/g/b>: HEX value\n"
	"echo vac >/sys/class/tvn_tcon/tcon/ostrevane\n"
	"  test vac rgb level h/l value\n"
	"echo od mem >/sys/class/tvn_tcon/tcon/ostrevane\n"
	"  test od mem\n"
	"echo od pattern <period> <r_pre> <g_pre> <b_pre> <r_cur> <g_cur> <b_cur> "
	">/sys/class/tvn_tcon/tcon/ostrevane\n"
	"echo od pattern stop > /sys/class/tvn_tcon/tcon/ostrevane\n";

// Appends the status word at len, over the previous terminator, and returns the new length. An
// unknown status adds nothing.
static int tcon_status_show(char *buf, int len, u32 status)
{
	static const char *const words[] = { "busy\n", "done\n", "error\n", "", "tcon is disabed\n" };

	if (status >= ARRAY_SIZE(words))
		return len;
	return len + scnprintf(buf + len, PAGE_SIZE - len, "%s", words[status]);
}

static int tcon_info_show(struct tcon_plugin_block *blk, char *buf)
{
	struct tcon_config *cfg = blk->config;
	struct tcon_base_timing *bt = blk->base_timing;
	size_t len;
	int i;

	len = scnprintf(buf, PAGE_SIZE,
			"para_ver:    %d\npara_size:   %d\nvalid:       %d\ntcon_state:  0x%08x\n",
			blk->para_ver, blk->para_size, blk->valid, blk->tcon_state);
	// The precision bounds the read to TCON_FW_VER_LEN bytes, so fw_ver need not be terminated.
	len += scnprintf(buf + len, PAGE_SIZE - len,
			 "fw_ver:      %.*s\nfw_ready:    %d\ndbg_level:   0x%x\n",
			 TCON_FW_VER_LEN, blk->fw_ver, blk->fw_ready, READ_ONCE(blk->dbg_level));
	if (!cfg) {
		len += scnprintf(buf + len, PAGE_SIZE - len, "\nconfig is NULL!\n");
		return len;
	}
	len += scnprintf(buf + len, PAGE_SIZE - len,
			 "\nconfig:\nconfig_size:   %d\nchip_type:     %d\nif_type:       %d\n"
			 "axi_cnt:       %d\n",
			 cfg->config_size, cfg->chip_type, cfg->if_type, cfg->axi_cnt);
	for (i = 0; cfg->axi && i < cfg->axi_cnt; i++)
		len += scnprintf(buf + len, PAGE_SIZE - len,
				 "axi[%d] mem_paddr:  0x%lx\naxi[%d] mem_size:   0x%x\n", i,
				 (unsigned long)cfg->axi[i].mem_paddr, i, cfg->axi[i].mem_size);
	if (!bt)
		return len;
	len += scnprintf(buf + len, PAGE_SIZE - len,
			 "\nbase_timing: (update_flag: %d)\nhsize:       %d\nvsize:       %d\n"
			 "htotal:      %d\nvtotal:      %d\nframe_rate:  %dHz\npclk:        %dHz\n"
			 "bit_rate:    %dHz\n\nde_hstart:   %d\nde_hend:     %d\nde_vstart:   %d\n"
			 "de_vend:     %d\npre_de_h:    %d\npre_de_v:    %d\n\nhsw:  %d\nhbp:  %d\n"
			 "hfp:  %d\nvsw:  %d\nvbp:  %d\nvfp:  %d\n",
			 bt->update_flag, bt->hsize, bt->vsize, bt->htotal, bt->vtotal,
			 bt->frame_rate, bt->pclk, bt->bit_rate, bt->de_hstart, bt->de_hend,
			 bt->de_vstart, bt->de_vend, bt->pre_de_h, bt->pre_de_v, bt->hsw, bt->hbp,
			 bt->hfp, bt->vsw, bt->vbp, bt->vfp);
	return len;
}

// NULL means the code has no "prefix plus status" answer; the caller treats such a leftover code
// as invalid.
static const char *tcon_answer_prefix(u32 cmd)
{
	switch (cmd) {
	case TCON_CMD_GAMMA_INIT:
		return "for_tool: gamma mem init: ";
	case TCON_CMD_GAMMA_CHECK:
		return "for_tool: gamma lut check: ";
	case TCON_CMD_GAMMA_PATTERN:
		return "for_tool: gamma pattern: ";
	case TCON_CMD_GAMMA_LUT:
		return "for_tool: gamma lut: ";
	case TCON_CMD_GAMMA_SET:
		return "for_tool: gamma set: ";
	case TCON_CMD_GAMMA_TEST:
		return "for_tool: gamma test: ";
	case TCON_CMD_VAC:
		return "for_tool: vac test: ";
	case TCON_CMD_OD_MEM:
		return "for_tool: od memory test: ";
	case TCON_CMD_OD_PATTERN:
		return "for_tool: od pattern enable: ";
	case TCON_CMD_OD_STOP:
		return "for_tool: od pattern disable: ";
	default:
		return NULL;
	}
}

int ostrevane_debug_show(struct tcon_plugin_block *blk, char *buf)
{
	// Read once at the start, so a store that runs meanwhile cannot change the command between the
	// switch and the prefix lookup.
	u32 cmd = tcon_dbg.cmd, status = tcon_dbg.status;
	const char *prefix;
	int len;

	if (!buf)
		return 0;
	if (!blk || !READ_ONCE(blk->valid))
		return scnprintf(buf, PAGE_SIZE, "for_tool: invalid\n");
	switch (cmd) {
	case 0:
		return scnprintf(buf, PAGE_SIZE, "for_tool: none\n");
	case TCON_CMD_HELP:
		return scnprintf(buf, PAGE_SIZE, "%s\n", tcon_usage);
	case TCON_CMD_INFO:
		return tcon_info_show(blk, buf);
	case TCON_CMD_CMPR:
		return tcon_cmpr_dbg_show(blk, buf);
	case TCON_CMD_DBG:
		len = scnprintf(buf, PAGE_SIZE, "for_tool: dbg_level: %d: ",
				READ_ONCE(blk->dbg_level));
		return tcon_status_show(buf, len, status);
	case TCON_CMD_ERROR:
		return scnprintf(buf, PAGE_SIZE, "for_tool: error\n");
	}
	prefix = tcon_answer_prefix(cmd);
	if (!prefix)
		return scnprintf(buf, PAGE_SIZE, "for_tool: invalid\n");
	len = scnprintf(buf, PAGE_SIZE, "%s", prefix);
	return tcon_status_show(buf, len, status);
}

/* --- load, install, unload ------------------------------------------------- */

static void ostrevane_probe_work(struct work_struct *work)
{
	struct tcon_plugin_block *blk = tvn_lcd_tcon_get_fw();

	if (!blk)
		return;
	if (!READ_ONCE(blk->valid)) {
		// Polls by queueing itself again instead of sleeping, so no worker is blocked while the
		// block is still invalid. Once the limit is used up the module stays loaded without hooks.
		if (fw_probe_cnt++ < TCON_PROBE_MAX) {
			queue_delayed_work(system_wq, &ostrevane_dly_work, TCON_PROBE_DELAY);
			return;
		}
		if (blk->dbg_level & TCON_DBG_VERBOSE)
			pr_info("fw_valid = 0, load exit\n");
		return;
	}
	// These checks are not retried: returning here ends the install for good until the module is
	// loaded again.
	if (!blk->config || !blk->data_buf0 || !blk->data_buf1)
		return;
	if (blk->config->chip_type < 2 || blk->config->chip_type == 255) {
		pr_info("not support chip_type: %d\n", blk->config->chip_type);
		return;
	}
	memcpy(blk->fw_ver, OSTREVANE_VER, sizeof(OSTREVANE_VER));
	if (blk->base_timing)
		blk->base_timing->update_flag = 0;
	ostrevane_test_init(blk);
	// Comes before the vertical-sync hook is published, so the list is filled before the first
	// pass. The result is ignored: if the allocation fails, the install goes on without
	// compression statistics.
	tcon_cmpr_collect_register(blk);

	// From here on the driver can call in at any time, so everything the handlers depend on has to
	// be set up above.
	WRITE_ONCE(blk->cmd_hook, ostrevane_cmd_handler);
	WRITE_ONCE(blk->fw_ready, 1);
	WRITE_ONCE(blk->alg_hook, ostrevane_alg);
	WRITE_ONCE(blk->vsync_hook, ostrevane_vs_isr);
	WRITE_ONCE(blk->debug_show_hook, ostrevane_debug_show);
	WRITE_ONCE(blk->debug_store_hook, ostrevane_debug_store);
	pr_info("load fw ok, version: %s\n", blk->fw_ver);
}

static int __init ostrevane_init(void)
{
	struct tcon_plugin_block *blk = tvn_lcd_tcon_get_fw();

	if (!blk || !blk->config)
		return -1;
	// The version and the two sizes must match what this module was built with. Otherwise the two
	// sides would disagree about the structure layouts and fields would be read or written at
	// wrong offsets.
	if (blk->para_ver != TCON_PARA_VER) {
		pr_err("error: %s: (%s): para_ver not match: (driver: %d, fw: %d), exit\n",
		       __func__, OSTREVANE_VER, blk->para_ver, TCON_PARA_VER);
		return -1;
	}
	if (blk->para_size != sizeof(struct tcon_plugin_block)) {
		pr_err("error: %s: (%s): para_size not match: (driver: %d, fw: %zu), exit\n",
		       __func__, OSTREVANE_VER, blk->para_size, sizeof(struct tcon_plugin_block));
		return -1;
	}
	if (blk->config->config_size != sizeof(struct tcon_config)) {
		pr_err("error: %s: (%s): config_size not match: (driver: %d, fw: %zu), exit\n",
		       __func__, OSTREVANE_VER, blk->config->config_size,
		       sizeof(struct tcon_config));
		return -1;
	}
	// All state is reset before the work is queued, since the work may start on another CPU at
	// once.
	memset(&tcon_dbg, 0, sizeof(tcon_dbg));
	memset(&cmpr_info, 0, sizeof(cmpr_info));
	INIT_LIST_HEAD(&tcon_info.desc_list);
	tcon_info.ready = 0;
	tcon_info.two_mode = 0;
	tcon_info.quick_set = 0;
	INIT_DELAYED_WORK(&ostrevane_dly_work, ostrevane_probe_work);
	fw_probe_cnt = 0;
	// The install runs asynchronously, so a successful load only means that these checks passed,
	// not that the hooks are in place.
	queue_delayed_work(system_wq, &ostrevane_dly_work, 0);
	return 0;
}

/*
 * Leaves the driver nothing that calls into this module: the install work
 * is cancelled, the hooks are cleared (vertical sync first) and a hook call
 * in flight is waited for, then the list and the LUT shadows are freed.
 */
static void __exit ostrevane_exit(void)
{
	struct tcon_plugin_block *blk = tvn_lcd_tcon_get_fw();

	// Has to come first: the work could otherwise publish the hooks again after they are cleared
	// below. The _sync form waits for a running instance and also stops one that requeues itself.
	cancel_delayed_work_sync(&ostrevane_dly_work);
	if (blk) {
		WRITE_ONCE(blk->vsync_hook, NULL);
		WRITE_ONCE(blk->alg_hook, NULL);
		WRITE_ONCE(blk->debug_show_hook, NULL);
		WRITE_ONCE(blk->debug_store_hook, NULL);
		WRITE_ONCE(blk->cmd_hook, NULL);
		WRITE_ONCE(blk->fw_ready, 0);
		// Waits for callers that fetched a hook inside an RCU read-side section; only then may the
		// data and code behind the hooks go away.
		synchronize_rcu();
	}
	tcon_vs_list_clear();
	ostrevane_test_exit();
	if (!blk || !blk->installed_flag)
		return;
	blk->installed_flag = 0;
	// The size includes the terminator, so the shorter text ends properly over the old version
	// string.
	memcpy(blk->fw_ver, "not installed", sizeof("not installed"));
	pr_info("%s ok\n", __func__);
}

module_init(ostrevane_init);
module_exit(ostrevane_exit);

MODULE_DESCRIPTION("TCON FW for LCD tcon debug");
MODULE_LICENSE("GPL");
MODULE_VERSION(OSTREVANE_VER);
