// SPDX-License-Identifier: GPL-2.0
/*
 * Local-contrast hooks (node patch of one block, temporal filter of all
 * blocks' nodes with a global scene test and an OSD detector in two bands)
 * and the frequency meter's sharpness score.
 */
#include <linux/kernel.h>
#include <linux/math64.h>
#include <linux/module.h>
#include <linux/printk.h>
#include <linux/string.h>

#include "sarvique.h"

// Reshapes one block's local-contrast nodes from a 16-bin histogram, smooths a whole grid of nodes
// over time, and turns frequency-meter counts into a 0..100 score. The init functions fetch the
// driver's parameter blocks and install the hooks; until then the hooks find a null block and
// return at once. Outside mode 6 the temporal filter runs the OSD detector before the scene test,
// which leaves flagged rows out of its sum, and both results then pick the filter weights. OSD
// flags, hold counters and scene history are globals carried from frame to frame.
enum { YMINV, MINBV, PKBV, MAXBV, YMAXV, YPKBV };
// Indices into tune_param. The three ratios are in 1/1024 of the histogram total.
enum { PK_LO_RATIO, PK_HI_RATIO, BLACK_RATIO, TUNE_RSV, MINBV_TH, PKBV_TH, BLACK_COUNT };
enum { OSD_ABOVE, OSD_BELOW };

static struct lc_hook_block *p_lc_drv_param;
static struct fmeter_hook_block *p_fmeter_drv_param;

/* Per band: OSD flag (previous, current) and hold counter in frames. */
int osd_flag[2][2];
int osd_frm_cnt[2];
int cur_scene_change_flag;
// Four-frame histories; index 3 is the current frame and index 2 the one before.
s32 scene_dif[4], frm_dif[4], valid_blk_num[4];
int osd_hist_cnt;

/* A driver integer behind the block (0 when the driver left it unset). */
static s32 lc_word(const s32 *p)
{
	return p ? *p : 0;
}

static s32 lc_smul(s32 a, s32 b)
{
	// Multiplying as unsigned makes an overflow wrap instead of being undefined.
	return (s32)((u32)a * (u32)b);
}

// Blends the low, high and peak outputs towards their input positions by how the histogram is
// peaked. The inputs are copied first, so later steps and the log still see the original values
// after nodes is written.
void lc_tune_nodes_patch(int *nodes, int *hist, int pos1, int pos2)
{
	struct lc_hook_block *blk = p_lc_drv_param;
	const s32 *tp;
	s32 ymin = nodes[YMINV], minbv = nodes[MINBV], pkbv = nodes[PKBV];
	s32 maxbv = nodes[MAXBV], ymax = nodes[YMAXV], ypk = nodes[YPKBV];
	s32 h = 0, idx, q, pv, r = 0, s = 0, v, w, x = 0, z, wgt = 0, den, thd_black;
	int j;

	if (!blk || !blk->tune_param)
		return;
	tp = blk->tune_param;
	if (lc_word(blk->lc_dbg_level) == 10) {
		pr_info("minBV_org=%d yminV_org=%d pkBV_org=%d ypkBV_org=%d maxBV_org=%d ymaxV_org=%d\n",
			minbv, ymin, pkbv, ypk, maxbv, ymax);
		*blk->lc_dbg_level = 0;
	}
	for (j = 0; j < 16; j++)
		h = (s32)((u32)h + (u32)hist[j]);

	/* Main peak; an empty first bin starts at the peak input's bin. */
	idx = 0;
	q = max(hist[0], 0);
	if (hist[0] <= 0)
		idx = dnlp_clamp((s32)((u32)pkbv + 32u) >> 6, 0, 15);
	for (j = 1; j < 16; j++) {
		if (hist[j] > q) {
			q = hist[j];
			idx = j;
		}
	}
	pv = hist[idx];
	// Adding both neighbours measures the peak's mass rather than one bin; peaks in the two
	// outermost bins at either end stay single.
	if (idx >= 2 && idx <= 13)
		pv = (s32)((u32)pv + (u32)hist[idx - 1] + (u32)hist[idx + 1]);

	// The second peak must lie outside the main peak and its direct neighbours. If no such bin is
	// positive, s stays 0 and the test below rejects r.
	for (j = 0; j < 16; j++) {
		if (abs(j - idx) > 1 && hist[j] > s) {
			s = hist[j];
			r = j;
		}
	}
	v = hist[r];
	if (r >= 2 && r <= 13)
		v = (s32)((u32)v + (u32)hist[r - 1] + (u32)hist[r + 1]);
	w = abs(idx - r);

	// A second peak counts only with at least a quarter of the main mass and three bins of
	// distance. Distance 3 gives x = 24, and 8 or more gives the full 64. With ymax 900 and maxbv
	// 964, x = 24 moves ymaxV to 924.
	if (s != 0 && v >= pv / 4 && w >= 3)
		x = min(8 * w, 64);
	nodes[YMAXV] = (s32)((u32)ymax + (u32)dnlp_sdiv(lc_smul(x, (s32)((u32)maxbv - (u32)ymax)), 64));

	z = lc_smul(tp[PK_LO_RATIO], h) >> 10;
	// The weight ramps from 0 at the low ratio to 1024 at the high one. With h = 1000 and ratios
	// 256 and 512, z is 250 and den 250, so a peak of 375 gives 512, half way. Equal ratios make
	// den 0 and the weight 0.
	if (z < q) {
		den = (s32)((u32)(lc_smul(tp[PK_HI_RATIO], h) >> 10) - (u32)z);
		wgt = min(dnlp_sdiv((s32)(((u32)q - (u32)z) << 10), den), 1024);
	}
	nodes[YMINV] = (s32)((u32)ymin +
			     (u32)dnlp_sdiv(lc_smul((s32)((u32)minbv - (u32)ymin), wgt), 1024));
	nodes[YPKBV] = (s32)((u32)ypk +
			     (u32)dnlp_sdiv(lc_smul(wgt, (s32)((u32)pkbv - (u32)ypk)), 1024));

	thd_black = lc_smul(tp[BLACK_RATIO], h) >> 10;
	// Runs after the blend because it replaces the blended values outright with the block's own
	// dark positions.
	if (tp[BLACK_COUNT] >= thd_black) {
		if (pkbv < tp[PKBV_TH])
			nodes[YPKBV] = pkbv;
		if (minbv < tp[MINBV_TH])
			nodes[YMINV] = minbv;
	}
	if (lc_word(blk->lc_dbg_level) == 12 && lc_word(blk->lc_dbg_pos_en) &&
	    pos1 == lc_word(blk->lc_dbg_pos1) && pos2 == lc_word(blk->lc_dbg_pos2)) {
		pr_info("black_count=%x thd_black=%x amount %x\n", tp[BLACK_COUNT], thd_black, h);
		pr_info("pos:%d %d yminV_org=%d yminV=%d ymaxV_org=%d ymaxV=%d\n", pos1, pos2,
			ymin, nodes[YMINV], ymax, nodes[YMAXV]);
		pr_info("ypkBV_org=%d ypkBV=%d\n", ypk, nodes[YPKBV]);
	}
}

static bool lc_in_rows(s32 r, const s32 *st, const s32 *ed)
{
	return r >= lc_word(st) && r <= lc_word(ed);
}

/* OSD test of one band: rows st..ed of a rows x cols grid. */
static void osd_det_func(struct lc_hook_block *blk, int band, const int *hist, s32 n_pix,
			 int rows, int cols)
{
	s32 st = lc_word(band == OSD_ABOVE ? blk->osd_above_st : blk->osd_below_st);
	s32 ed = lc_word(band == OSD_ABOVE ? blk->osd_above_ed : blk->osd_below_ed);
	s32 th = lc_word(blk->osd_bin_th), lim;
	int r, c, flag;

	osd_hist_cnt = 0;
	for (r = max(st, 0); r <= ed && r < rows; r++) {
		for (c = 0; c < cols; c++) {
			// The block's first histogram word as a share of 1023. The added 1 keeps the divisor
			// nonzero for an empty histogram.
			s32 pct = dnlp_sdiv(lc_smul(hist[(r * cols + c) * LC_HIST_WORDS], 1023),
					    (s32)((u32)n_pix + 1u));

			if (pct > th)
				osd_hist_cnt++;
			if (lc_word(blk->lc_dbg_level) == 2)
				pr_info("v2-1:osd_hist_cnt:%d, min_bin_percent:%d, (th:%d)\n",
					osd_hist_cnt, pct, th);
		}
	}
	// The limit is the band's block count less a tolerance: 2 rows of 12 columns with osd_cnt_th 4
	// give 20, so 21 matching blocks raise the flag.
	lim = (s32)((u32)lc_smul((s32)((u32)ed - (u32)st + 1u), cols) -
		    (u32)lc_word(blk->osd_cnt_th));
	flag = osd_hist_cnt > lim;
	osd_flag[band][1] = flag;
	// Either edge, OSD appearing or vanishing, reloads the hold, counted as 60 frames per second.
	if (flag != osd_flag[band][0] && lc_word(blk->osd_hold_en))
		osd_frm_cnt[band] = lc_smul(lc_word(blk->osd_hold_sec), 60);
	if (lc_word(blk->lc_dbg_flag) == 10 || lc_word(blk->lc_dbg_level) == 2) {
		pr_info("osd_log v2:osd_flag_cnt[0]:%d,osd_flag_cnt[1]:%d,osd_flag:%d,frm_cnt:%d\n",
			osd_flag[band][0], osd_flag[band][1], flag, osd_frm_cnt[band]);
		if (osd_frm_cnt[band] <= 0 && blk->lc_dbg_flag)
			*blk->lc_dbg_flag = 0;
	}
}

// Compares the mean peak-node difference of this frame with that of the last one, so steady motion
// does not trigger it. For example, 9600 over 95 valid blocks gives 100, 960 before gives 10, and
// the change of 90 is tested against scene_change_th. It must run once per filtered frame, since
// it shifts the histories.
static int global_scene_change(struct lc_hook_block *blk, const int *nodes, int rows, int cols)
{
	s32 sum = 0, osd = 0, osd_rows = 0, a, b;
	int r, c, i;

	for (i = 0; i < 3; i++) {
		scene_dif[i] = scene_dif[i + 1];
		frm_dif[i] = frm_dif[i + 1];
		valid_blk_num[i] = valid_blk_num[i + 1];
	}
	scene_dif[3] = 0;
	for (r = 0; r < rows; r++) {
		bool below = osd_flag[OSD_BELOW][1] &&
			     lc_in_rows(r, blk->osd_below_st, blk->osd_below_ed);
		bool above = osd_flag[OSD_ABOVE][1] &&
			     lc_in_rows(r, blk->osd_above_st, blk->osd_above_ed);

		for (c = 0; c < cols; c++) {
			int k = (r * cols + c) * LC_NODE_WORDS + PKBV;
			// lc_curve_pre holds the previous filtered output, not the previous raw nodes.
			s32 d = dnlp_abs(dnlp_sub(nodes[k], blk->lc_curve_pre[k]));

			sum = (s32)((u32)sum + (u32)d);
			if (below)
				osd = (s32)((u32)osd + (u32)d);
			if (above)
				osd = (s32)((u32)osd + (u32)d);
		}
		if (above)
			osd_rows = dnlp_add(dnlp_sub(lc_word(blk->osd_above_ed),
						     lc_word(blk->osd_above_st)), 1);
		else if (below)
			osd_rows = dnlp_add(dnlp_sub(lc_word(blk->osd_below_ed),
						     lc_word(blk->osd_below_st)), 1);
	}
	frm_dif[3] = (s32)((u32)sum - (u32)osd);
	valid_blk_num[3] = lc_smul(cols, dnlp_sub(rows, osd_rows));
	if (lc_word(blk->lc_dbg_level) == 4)
		pr_info("#vnum_osd = %d;\n valid %d %d\n", osd_rows, valid_blk_num[2],
			valid_blk_num[3]);
	a = dnlp_sdiv(frm_dif[3], dnlp_add(valid_blk_num[3], 1));
	b = dnlp_sdiv(frm_dif[2], dnlp_add(valid_blk_num[2], 1));
	scene_dif[3] = dnlp_abs(dnlp_sub(a, b));
	if (scene_dif[3] <= lc_word(blk->scene_change_th))
		return 0;
	if (lc_word(blk->lc_dbg_level) == 1)
		pr_info("%s scene_dif/scene_change_th = %d/%d\n", "global_scene_change",
			scene_dif[3], lc_word(blk->scene_change_th));
	if (lc_word(blk->lc_dbg_flag)) {
		for (i = 0; i < 4; i++)
			pr_info("scene_dif %d frm_dif %d valid_blk_num %d\n", scene_dif[i],
				frm_dif[i], valid_blk_num[i]);
		pr_info("scene_change_flag =%d\n\n", 1);
	}
	return 1;
}

static void lc_band_weights(struct lc_hook_block *blk, s32 *wt, int band, int rows, int cols,
			    s32 alpha)
{
	s32 st = lc_word(band == OSD_ABOVE ? blk->osd_above_st : blk->osd_below_st);
	s32 ed = lc_word(band == OSD_ABOVE ? blk->osd_above_ed : blk->osd_below_ed);
	// The band is widened by one row on each side and clipped to the grid: rows 6..7 of 8 become
	// 5..7.
	int r, c, lo = st <= 0 ? 0 : st - 1, hi = ed >= rows - 1 ? rows - 1 : ed + 1;

	for (r = lo; r <= hi; r++)
		for (c = 0; c < cols; c++)
			wt[r * cols + c] = alpha;
}

static void lc_dump(struct lc_hook_block *blk, const char *fmt, int rows, int cols)
{
	int r, c;

	if (lc_word(blk->lc_dbg_level) != 12 || !lc_word(blk->lc_dbg_pos_en))
		return;
	for (r = 0; r < rows; r++)
		for (c = 0; c < cols; c++) {
			int k = (r * cols + c) * LC_NODE_WORDS + YPKBV;

			pr_info("%s ypkBV[%d][%d]=%d, ypkBVpre[%d][%d]=%d\n", fmt, r, c,
				blk->lc_curve[k], r, c, blk->lc_curve_pre[k]);
		}
}

int lc_fw_curve_iir(int *hist, int *nodes, int rows, int cols, int mode)
{
	struct lc_hook_block *blk = p_lc_drv_param;
	s32 wt[LC_BLOCK_MAX];
	s32 shift, base, n_pix = 0;
	int i, j, sc = 0, nblk;

	if (!blk || !blk->lc_curve || !blk->lc_curve_pre)
		return 0;
	/* A grid the weights cannot hold passes through unfiltered. */
	if (!lc_word(blk->curve_iir_en) || !blk->iir_acc || rows < 1 || cols < 1 ||
	    rows * cols > LC_BLOCK_MAX) {
		memcpy(nodes, blk->lc_curve, LC_CURVE_WORDS * sizeof(*nodes));
		return 0;
	}
	nblk = rows * cols;
	// The upper bound keeps 1 << shift within a signed 32-bit word.
	shift = dnlp_clamp(lc_word(blk->iir_shift), 0, 28);
	base = 1 << shift;
	memcpy(blk->lc_curve, nodes, LC_CURVE_WORDS * sizeof(*nodes));
	// The current flags must become the previous ones before detection overwrites them, or no edge
	// would be seen.
	osd_flag[OSD_ABOVE][0] = osd_flag[OSD_ABOVE][1];
	osd_flag[OSD_BELOW][0] = osd_flag[OSD_BELOW][1];
	lc_dump(blk, "before iir", rows, cols);

	if (mode != 6) {
		// The sum of the first sixteen histogram words serves as the pixel count for every block
		// in both bands.
		for (i = 0; i < 16; i++)
			n_pix = (s32)((u32)n_pix + (u32)hist[i]);
		osd_det_func(blk, OSD_ABOVE, hist, n_pix, rows, cols);
		osd_det_func(blk, OSD_BELOW, hist, n_pix, rows, cols);
	}
	sc = global_scene_change(blk, blk->lc_curve, rows, cols);
	if (sc) {
		// Clearing the holds keeps the OSD weight from overriding the full weight below. An OSD
		// still present next frame then counts as a new edge and restarts its hold.
		memset(osd_flag, 0, sizeof(osd_flag));
		memset(osd_frm_cnt, 0, sizeof(osd_frm_cnt));
		if (lc_word(blk->lc_dbg_level) & 1)
			pr_info("%s scene_change_flag = %d\n", "lc_fw_curve_iir", 1);
	}
	cur_scene_change_flag = sc;

	// A weight equal to base drops the old state entirely, so a scene cut takes the new nodes at
	// once. Mode 6 keeps alpha_norm even then.
	for (i = 0; i < nblk; i++)
		wt[i] = (mode != 6 && sc) ? base : lc_word(blk->alpha_norm);
	if (mode != 6) {
		if (osd_frm_cnt[OSD_BELOW] > 0)
			lc_band_weights(blk, wt, OSD_BELOW, rows, cols, lc_word(blk->alpha_osd));
		if (osd_frm_cnt[OSD_ABOVE] > 0)
			lc_band_weights(blk, wt, OSD_ABOVE, rows, cols, lc_word(blk->alpha_osd));
	}

	// The accumulator holds the node scaled by 4 * base, which keeps fractions between frames.
	// With shift 6, weight 16, old value 100 and input 200, 25600 becomes 19200 + 12800 = 32000,
	// which reads back as 125.
	for (i = 0; i < nblk; i++) {
		for (j = 0; j < LC_NODE_WORDS; j++) {
			int k = i * LC_NODE_WORDS + j;
			s64 *acc = &blk->iir_acc[k];
			s64 c = wt[i], x = blk->lc_curve[k];

			*acc = (s64)((u64)((s64)((u64)*acc * (u64)(base - c)) >> shift) +
				     (u64)(4 * c) * (u64)x);
			// Adding 2 << shift, half of the divisor, rounds to nearest.
			blk->lc_curve[k] = (s32)((s64)((u64)*acc + (2ULL << shift)) >> (shift + 2));
			blk->lc_curve_pre[k] = blk->lc_curve[k];
		}
	}
	lc_dump(blk, "after iir", rows, cols);
	memcpy(nodes, blk->lc_curve, LC_CURVE_WORDS * sizeof(*nodes));
	// Counting down after the weights were used lets a hold of 60 cover 60 frames, including the
	// one that loaded it.
	for (i = 0; i < 2; i++)
		if (osd_frm_cnt[i] > 0)
			osd_frm_cnt[i]--;
	return 0;
}

/* Score 0..100 of one meter's counts, in 64 bits so large counts stay exact. */
static u32 fmeter_score_of(const u32 *hcnt)
{
	u64 h0 = hcnt[0], h1 = hcnt[1], all = h0 + h1 + hcnt[2];
	u64 f, g, s;

	if (!all)
		return 0;
	// Both shares are per mille, and the larger score wins. The first two counts together reach
	// 100 at about 30 percent, the first alone at 10 percent. Counts 20, 130 and 850 give f = 150,
	// so g = 50 beats s = 20.
	f = div64_u64((h0 + h1) * 1000, all);
	g = f > 302 ? 100 : div64_u64(f, 3);
	s = min_t(u64, div64_u64(h0 * 1000, all), 100);
	return (u32)max(s, g);
}

void fmeter_cal_score(int width, int height)
{
	struct fmeter_hook_block *blk = p_fmeter_drv_param;
	const u32 *cnt;
	int level, big;
	u32 score;

	if (!blk || !blk->fm_cnt)
		return;
	blk->fmeter0_score = fmeter_score_of(blk->fm_cnt->fmeter0_hcnt);
	blk->fmeter1_score = fmeter_score_of(blk->fm_cnt->fmeter1_hcnt);
	// Exactly 1920x1080 still uses meter 0; exceeding either dimension selects meter 1. Both
	// scores are stored regardless.
	big = width > 1920 || height > 1080;
	score = big ? blk->fmeter1_score : blk->fmeter0_score;
	cnt = big ? blk->fm_cnt->fmeter1_hcnt : blk->fm_cnt->fmeter0_hcnt;
	level = blk->fm_dbg_level ? *blk->fm_dbg_level : 0;
	if (level == 2)
		pr_info("%s = %d\n", big ? "fmeter1_score" : "fmeter0_score", score);
	if (level == 3)
		pr_info("%s = %d,hcnt1 = %d,hcnt2 = %d,hcnt3 = %d\n",
			big ? "fmeter1_hcnt0" : "fmeter0_hcnt0", cnt[0], cnt[1], cnt[2], cnt[3]);
	// The level is in tens and the digits are split for display: 87 gives level 8 and digits 0, 8,
	// 7.
	blk->score_level = score > 109 ? 10 : score / 10;
	blk->score_digit2 = score / 100;
	blk->score_digit1 = (score % 100) / 10;
	blk->score_digit0 = score % 10;
}

// Clears only the module's globals; the accumulators and previous curve in the driver's block keep
// their contents.
void lc_state_reset(void)
{
	memset(osd_flag, 0, sizeof(osd_flag));
	memset(osd_frm_cnt, 0, sizeof(osd_frm_cnt));
	cur_scene_change_flag = 0;
	memset(scene_dif, 0, sizeof(scene_dif));
	memset(frm_dif, 0, sizeof(frm_dif));
	memset(valid_blk_num, 0, sizeof(valid_blk_num));
	osd_hist_cnt = 0;
}

int lc_alg_init(void)
{
	lc_state_reset();
	p_lc_drv_param = lc_drv_param_get();
	if (!p_lc_drv_param) {
		pr_info("lc_alg_init: init failed\n");
		return -1;
	}
	p_lc_drv_param->nodes_patch = lc_tune_nodes_patch;
	p_lc_drv_param->curve_iir = lc_fw_curve_iir;
	return 0;
}
EXPORT_SYMBOL(lc_alg_init);

int lc_alg_exit(void)
{
	// Only the hooks are withdrawn; the block pointer stays set until the next init.
	if (p_lc_drv_param) {
		p_lc_drv_param->nodes_patch = NULL;
		p_lc_drv_param->curve_iir = NULL;
	}
	return 0;
}
EXPORT_SYMBOL(lc_alg_exit);

int fmeter_alg_init(void)
{
	p_fmeter_drv_param = fmeter_drv_param_get();
	if (!p_fmeter_drv_param) {
		pr_info("fmeter_alg_init: init failed\n");
		return -1;
	}
	p_fmeter_drv_param->score = fmeter_cal_score;
	return 0;
}
EXPORT_SYMBOL(fmeter_alg_init);

int fmeter_alg_exit(void)
{
	if (p_fmeter_drv_param)
		p_fmeter_drv_param->score = NULL;
	return 0;
}
EXPORT_SYMBOL(fmeter_alg_exit);
