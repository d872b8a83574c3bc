// SPDX-License-Identifier: GPL-2.0
/*
 * HDR10 tone-mapping plug-in of the media driver tvn_media: installs its hook
 * in the driver's HDR10 block at load and clears it at unload. Per frame the
 * hook computes the model's 149 gains, blends them over time (scene changes
 * and tmo_en changes restart the blend) and writes them with 65 chroma gains.
 * Model 0 blends its own gains; models 1 to 3 start from preset curves and
 * filter towards the model curve or the force curve, reseeding from presets
 * after a scene change.
 */
#include <linux/kernel.h>
#include <linux/math64.h>
#include <linux/module.h>
#include <linux/moduleparam.h>
#include <linux/printk.h>
#include <linux/string.h>

#include "hdr10_tmo.h"

// Works as a countdown: each frame that prints its dump lowers it by one, so writing 3 logs the
// next three frames and then goes quiet.
unsigned int hdr10_tmo_debug;
module_param(hdr10_tmo_debug, uint, 0664);
static unsigned int soft_clip_en;
module_param(soft_clip_en, uint, 0664);

// Point j of the 2^q equal steps that divide the octave starting at 2^e. G(11, 1, 2) is 2048 + 512
// = 2560.
#define G(e, j, q) ((1ull << (e)) + (j) * (1ull << ((e) - (q))))
#define OCT4(e) G(e, 0, 2), G(e, 1, 2), G(e, 2, 2), G(e, 3, 2)
#define OCT8(e) G(e, 0, 3), G(e, 1, 3), G(e, 2, 3), G(e, 3, 3), \
		G(e, 4, 3), G(e, 5, 3), G(e, 6, 3), G(e, 7, 3)
// 149 rising points: 8 single ones, 9 octaves of 4, 11 octaves of 8, one of 16 and the end point.
// The last is 2^32, which is why the table needs 64-bit entries.
const u64 tmo_grid[TMO_OGAIN_NUM] = {
	0, 1ull << 4, 1ull << 5, 1ull << 6, 1ull << 7, 1ull << 8, 1ull << 9, 1ull << 10,
	OCT4(11), OCT4(12), OCT4(13), OCT4(14), OCT4(15), OCT4(16), OCT4(17), OCT4(18), OCT4(19),
	OCT8(20), OCT8(21), OCT8(22), OCT8(23), OCT8(24), OCT8(25), OCT8(26), OCT8(27),
	OCT8(28), OCT8(29), OCT8(30),
	G(31, 0, 4), G(31, 1, 4), G(31, 2, 4), G(31, 3, 4), G(31, 4, 4), G(31, 5, 4),
	G(31, 6, 4), G(31, 7, 4), G(31, 8, 4), G(31, 9, 4), G(31, 10, 4), G(31, 11, 4),
	G(31, 12, 4), G(31, 13, 4), G(31, 14, 4), G(31, 15, 4),
	1ull << 32,
};
#undef OCT8
#undef OCT4
#undef G

/* Module state: it lives from load to unload (the hook is never re-entered). */
static bool first_frame;
// Both the history of the blend and the result: it is copied over the first 149 outputs at the end
// of each frame.
static s32 blend_gain[TMO_OGAIN_NUM];
static s32 blend_gain_iir_16x[TMO_OGAIN_NUM];	/* models 1 to 3: 16 x the filtered gain */
static s32 sc_flag_cnt;				/* frames left with tmo_sc_alpha */
// The tmo_en value last acted on. A different value in the block restarts the blend once and is
// then stored here.
static s32 tmo_en_chg = 1;
static u32 pre_hist[TMO_HDR_HIST_NUM];
static u32 pre_frm_maxl;
static s32 force_curve[TMO_OGAIN_NUM];	/* filled by the force-gain model only */
// Stands in for a null histogram, so the statistics can index it without checks.
static const u32 empty_hist[TMO_HDR_HIST_NUM];
static const u16 empty_vpp[TMO_VPP_HIST_NUM];

/* Maximum level (top-down share reg_lum_ref) and mean 10-bit code of a frame. */
static void get_avglum_frm_maxl(const struct tmo_param_block *blk, const u32 *hist,
				u32 *frm_maxl, s32 *avg_lum, s32 hsize, s32 vsize)
{
	s64 pixels = (s64)hsize * vsize;
	// reg_lum_ref is a share in units of 1/16384. The product is taken in 64 bits because 3840 x
	// 2160 pixels times such a share can pass 32 bits.
	s64 t = (pixels * blk->reg_lum_ref) >> 14;
	s64 acc = 0, w = 0;
	u32 maxl = 1023;
	int i;

	for (i = 127; i >= 0; i--) {
		if (acc < t)
			acc += hist[i];
		// maxl follows the index down while nothing has been counted, so with t above zero it
		// stops one bin above the highest filled one. If that is bin 100, the result is 8 * 101 =
		// 808. A filled bin 127 leaves 1023, and an empty histogram ends at 0, which is raised to
		// 8 below.
		if (!acc)
			maxl = 8 * i;
		// A bin spans 8 codes and counts at its middle, so bin 0 weighs 4 and bin 127 weighs 1020.
		w += (s64)hist[i] * (8 * i + 4);
	}
	*frm_maxl = max_t(u32, maxl, 8);
	*avg_lum = pixels ? (s32)(div64_s64(w * 64, pixels) >> 6) : 0;
}

/* The two fullest bins; status 2 when they hold tmo_sp_th % and bin 0 leads, 1 otherwise. */
static void special_pattern_detection(const struct tmo_param_block *blk, const u32 *hist,
				      struct tmo_sp_record *sp)
{
	u32 v1 = 0, v2 = 0;
	s64 sum = 0;
	int i;

	sp->first = 0;
	sp->second = 0;
	for (i = 0; i < TMO_HDR_HIST_NUM; i++) {
		sum += hist[i];
		// The comparison is strict, so among equal counts the lowest bin stays first. The bin it
		// displaces moves down to second place.
		if (hist[i] > v1) {
			v2 = v1;
			sp->second = sp->first;
			v1 = hist[i];
			sp->first = i;
		} else if (hist[i] > v2) {
			v2 = hist[i];
			sp->second = i;
		}
	}
	// Multiplying both sides avoids dividing by the sum. An empty histogram compares 0 with 0 and
	// falls through to the else branch, where first is 0, so it gets status 2.
	if (((s64)v1 + v2) * 100 < sum * blk->tmo_sp_th)
		sp->status = 0;
	else
		sp->status = sp->first == 0 ? 2 : 1;
}

/* hist_diff ~ diff * 1024 / sum in 32 bits; totals below 16 count as no change. */
static u32 hist_diff_norm(u32 diff, u32 sum)
{
	int s, k;

	if (sum < 16)
		return 0;
	// Both numbers are shifted down before the reciprocal is taken, to stay within 32 bits. For
	// 8294400 pixels s is 6: the reciprocal is 2^30 / 129600 = 8285, and a diff of 4147200 gives
	// 64800 * 8285, which comes out as 512, half of 1024.
	if (sum >= 0x10000) {
		s = sum >= (1u << 24) ? 8 : sum > 0x3FFFFF ? 6 : sum > 0xFFFFF ? 4 : sum > 0x3FFFF ? 2 : 0;
		return ((diff >> s) * ((1u << 30) / (sum >> s)) + 0x2000) >> 20;
	}
	// Small totals go the other way: diff is scaled up by k bits and the reciprocal down by the
	// same k, so the result keeps the scale of the branch above.
	k = sum >= (1u << 14) ? 2 : sum >= (1u << 12) ? 4 : sum >= (1u << 10) ? 6 :
	    sum >= 256 ? 8 : sum >= 64 ? 10 : 12;
	return ((diff << k) * ((1u << (30 - k)) / sum) + 0x2000) >> 20;
}

static int scene_change_detect(const struct tmo_param_block *blk, const u32 *hist, u32 frm_maxl)
{
	// Limits for model 0. A pixel that changes bins counts twice in diff, once where it left and
	// once where it arrived, so 682 of 1024 is passed when about a third of the pixels have moved.
	u32 hist_th = 682, maxl_th = 16, maxl_diff, diff = 0, sum = 0, hist_diff;
	int i, ret;

	if (blk->tmo_model != 0) {
		hist_th = blk->tmo_sc_hist_th;
		maxl_th = blk->tmo_sc_maxl_th;
	}
	maxl_diff = pre_frm_maxl > frm_maxl ? pre_frm_maxl - frm_maxl : frm_maxl - pre_frm_maxl;
	pre_frm_maxl = frm_maxl;
	// The peak level has been stored by now but pre_hist has not, so the next real histogram is
	// compared with the last one that was seen.
	if (!hist) {
		if (hdr10_tmo_debug)
			pr_info("%s: hdr hist null.\n", __func__);
		return 0;
	}
	for (i = 0; i < TMO_HDR_HIST_NUM; i++) {
		// The subtraction is done unsigned and then read as signed, so that the next line can take
		// the absolute difference without 64-bit arithmetic.
		s32 d = (s32)(pre_hist[i] - hist[i]);

		diff += d < 0 ? -(u32)d : (u32)d;
		sum += hist[i];
		pre_hist[i] = hist[i];
	}
	if (!sum) {
		if (hdr10_tmo_debug)
			pr_info("%s: sum = 0, no hist\n", __func__);
		return 0;
	}
	hist_diff = hist_diff_norm(diff, sum);
	ret = hist_diff > hist_th && maxl_diff <= maxl_th;
	if (hdr10_tmo_debug)
		pr_info("%s:sum=0x%x, hist_diff=%d, tmo_sc_hist_th=%d, maxl_diff=%d, ret=%d\n",
			__func__, sum, (int)hist_diff, (int)hist_th, (int)maxl_diff, ret);
	memcpy(pre_hist, hist, sizeof(pre_hist));
	pre_frm_maxl = frm_maxl;
	return ret;
}

/* Values as rows of `per` ("%d, " between, `end` after the last of a full row). */
static void print_rows(const s32 *v, int n, int per, const char *full_end)
{
	// Room for 16 values of at most 13 characters, the length of ", -2147483648". A row must
	// therefore not ask for more than 16; scnprintf would cut a longer one short.
	char line[16 * 13 + 4];
	int i, len;

	while (n > 0) {
		int cnt = min(n, per);

		len = 0;
		for (i = 0; i < cnt; i++)
			len += scnprintf(line + len, sizeof(line) - len, i ? ", %d" : "%d", v[i]);
		pr_info("%s%s", line, cnt == per ? full_end : "\n");
		v += cnt;
		n -= cnt;
	}
}

static void hdr10_tmo_gain_print(const s32 *ogain, const s32 *force, const s32 *blend,
				 const s32 *cgain)
{
	pr_info("----------- ogain lut[149]----------\n");
	print_rows(ogain, TMO_OGAIN_NUM, 10, ",\n");
	pr_info("-----------force ogain lut[149]----------\n");
	print_rows(force, TMO_OGAIN_NUM, 10, ",\n");
	pr_info("-----------blend ogain lut[149]----------\n");
	print_rows(blend, TMO_OGAIN_NUM, 10, ",\n");
	pr_info("\n");
	pr_info("----------- cgain[65] -----------\n");
	print_rows(cgain, TMO_CGAIN_NUM, 10, "\n");
}

static void print_hists(const u32 *hdr_hist, const u16 *vpp_hist)
{
	s32 row[16];
	int r, i;

	pr_info("--------hdr hist[128]---------\n");
	for (r = 0; r < 8; r++) {
		for (i = 0; i < 16; i++)
			row[i] = hdr_hist[16 * r + i];
		print_rows(row, 16, 16, ",\n");
	}
	pr_info("--------vpp hist[64]---------\n");
	for (r = 0; r < 8; r++) {
		for (i = 0; i < 8; i++)
			row[i] = vpp_hist[8 * r + i];
		print_rows(row, 8, 8, "\n");
	}
}

static void seed(const s32 *curve, int i)
{
	// The two arrays have to be set together: the filter continues from the 16x copy, so a preset
	// written to blend_gain alone would be gone on the next filtered frame.
	blend_gain[i] = curve[i];
	blend_gain_iir_16x[i] = (s32)(16u * (u32)curve[i]);
}

/* After a scene change: the model's gains or a preset by average luminance. */
static void reseed(int *out, const struct tmo_param_block *blk, bool case_a,
		   const struct tmo_sp_record *sp, s32 avg, u32 limit)
{
	const s32 *curve = NULL;
	s32 lo = blk->sc_lum_th_lo, hi = blk->sc_lum_th_hi, dark = blk->sp_dark_lum_th;
	int i;

	// For special patterns and model 3 the model's own gains are the fallback: the loop below
	// seeds them first and then lets a preset overwrite them if one was chosen.
	if (case_a) {
		if (sp->status == 1 && lo < avg && avg < hi)
			curve = force_ootf_lut_fst_frame_1000nit;
		else if (sp->status == 1 && avg >= hi)
			curve = force_ootf_lut_fst_frame_wht_clp_80;
		else if (sp->status == 2 && avg < dark)
			curve = force_ootf_lut_special_pat_2;
	} else if (avg < dark) {
		curve = force_ootf_lut_special_pat_2;
	} else if (lo < avg && avg < hi) {
		curve = force_ootf_lut_fst_frame_1000nit;
	} else if (avg >= hi) {
		curve = force_ootf_lut_fst_frame_wht_clp_80;
	} else if (blk->reg_display_e < 692) {
		curve = force_curve;
	}
	for (i = 0; i < TMO_OGAIN_NUM; i++) {
		if ((u32)out[i] > limit)
			out[i] = limit;
		if (case_a)
			seed(out, i);
		if (curve)
			seed(curve, i);
	}
}

/* The temporal filter of models 1 to 3, then the gains limited. */
static void models13_filter(int *out, const struct tmo_param_block *blk, bool case_a,
			    const struct tmo_sp_record *sp, s32 avg, u32 alpha, u32 k, u32 limit)
{
	s32 *iir = blend_gain_iir_16x;
	int i;

	if (case_a) {
		bool hold = (sp->status == 2 && avg < blk->sp2_hold_lum_th) ||
			    (sp->status == 1 && avg > blk->sp1_hold_lum_th);
		bool dark = sp->status == 2 && avg < blk->sp_dark_lum_th;

		// An alpha of 256 gives the new gains a weight of 4096 - 16 * 256 = 0, so the filter
		// stands still at its present state.
		if (hold)
			alpha = 256;
		for (i = 0; i < TMO_OGAIN_NUM; i++) {
			// A held filter could never leave zero by itself, so empty entries are filled from a
			// preset first.
			if (hold && !iir[i]) {
				iir[i] = 16 * force_ootf_lut_fst_frame_1000nit[i];
				out[i] = force_ootf_lut_fst_frame_1000nit[i];
			}
			if (hold && dark) {
				iir[i] = 16 * force_ootf_lut_special_pat_2[i];
				out[i] = force_ootf_lut_special_pat_2[i];
			}
			// The new gain is brought to the 16x scale by its weight. With alpha 128, a gain of
			// 1000 and a state of 8000 (gain 500), the state becomes 12000, which is gain 750.
			iir[i] = (s32)(((4096 - 16 * alpha) * (u32)out[i] + alpha * (u32)iir[i] + 128) >> 8);
		}
	} else if (blk->tmo_model == 1) {
		for (i = 0; i < TMO_OGAIN_NUM; i++) {
			// k is the model curve's share out of 256 and the force curve gets the rest. The mix
			// is then raised to the 16x scale of the filter state.
			u32 m = (((u32)out[i] * k + (u32)force_curve[i] * (256 - k) + 128) >> 8) * 16;

			iir[i] = (s32)((m * (256 - alpha) + alpha * (u32)iir[i] + 128) >> 8);
		}
	} else if (blk->tmo_model == 2) {
		for (i = 0; i < TMO_OGAIN_NUM; i++) {
			if (avg <= 9)
				iir[i] = 16 * force_ootf_lut_special_pat_2[i];
			else
				iir[i] = (s32)(((4096 - 16 * alpha) * (u32)force_curve[i] +
						alpha * (u32)iir[i] + 128) >> 8);
		}
	}
	for (i = 0; i < TMO_OGAIN_NUM; i++)
		blend_gain[i] = (s32)min_t(u32, limit, ((u32)iir[i] + 8) >> 4);
}

/* Models 1 to 3 up to the common end; returns the special-pattern status. */
static int models13_frame(int *out, struct tmo_param_block *blk, const u32 *hist,
			  const u32 *hdr_hist, const u16 *vpp)
{
	u32 limit = blk->reg_ogain_16bit ? 65535 : 4095, frm_maxl = 0;
	struct tmo_sp_record sp = { 0 };
	s32 avg = 0, alpha, k;
	bool case_a;
	int i, sc;

	// first_frame is false only until the first call has finished, so this branch serves the
	// second and later frames, and the else branch the first.
	if (first_frame) {
		special_pattern_detection(blk, hist, &sp);
		get_avglum_frm_maxl(blk, hist, &frm_maxl, &avg, blk->hist_hsize, blk->hist_vsize);
		dynamic_tmo_model(out, blk, blk->hist_hsize, blk->hist_vsize, hist, &sp,
				  soft_clip_en != 0);
		if (blk->tmo_en != tmo_en_chg) {
			for (i = 0; i < TMO_OGAIN_NUM; i++)
				seed(force_ootf_lut4, i);
			tmo_en_chg = blk->tmo_en;
			pr_info("%s tmo_en_chg = %d \n", "hdr10_tmo_gen", blk->tmo_en);
		}
	} else {
		/* The first frame after load: a preset by the display's peak. */
		if (blk->reg_display_e <= 593)
			memcpy(blend_gain, force_ootf_lut_fst_frame, sizeof(blend_gain));
		else if ((u32)blk->reg_display_e <= 770)
			memcpy(blend_gain, force_ootf_lut_fst_frame_1000nit, sizeof(blend_gain));
		for (i = 0; i < TMO_OGAIN_NUM; i++) {
			blend_gain_iir_16x[i] = (s32)(16u * (u32)blend_gain[i]);
			out[i] = blend_gain[i];
		}
	}
	// With alpha 0 the new curve has full weight and the history none. A running sc_flag_cnt still
	// replaces this value further down.
	alpha = blk->tmo_en == 2 ? 0 : blk->tmo_alpha;
	if (hdr10_tmo_debug)
		pr_info("alpha = %d\n", alpha);

	case_a = sp.status == 1 || sp.status == 2 || blk->tmo_model == 3;
	if ((blk->tmo_model == 1 || blk->tmo_model == 2) && !sp.status && first_frame)
		force_ogain_model(blk, force_curve, hist, vpp);
	if (case_a)
		k = 256;
	else if (avg <= blk->avg_lum_th0)
		k = blk->avg_lum_alpha0;
	else if (avg >= blk->avg_lum_th2)
		k = blk->avg_lum_alpha3;
	else if (avg > blk->avg_lum_th1)
		k = blk->avg_lum_alpha2;
	else
		k = blk->avg_lum_alpha1;
	if (hdr10_tmo_debug)
		pr_info("avg_lum = %d, avg_lum_alpha = %d\n", avg, k);

	// Runs before the tmo_en test, so the stored histogram and peak stay current while tone
	// mapping is off. It gets the raw pointer, because a null histogram must not be taken for an
	// empty picture.
	sc = scene_change_detect(blk, hdr_hist, frm_maxl);
	if (hdr10_tmo_debug)
		pr_info("sc_flag = %d, sc_flag_cnt = %d\n", sc, sc_flag_cnt);
	if (!blk->tmo_en) {
		for (i = 0; i < TMO_OGAIN_NUM; i++)
			blend_gain[i] = 1 << tmo_gain_shift(blk);
		return sp.status;
	}
	// The reseeded gains go out unfiltered on this frame, and the next ten filtered frames use
	// tmo_sc_alpha.
	if (sc && first_frame) {
		reseed(out, blk, case_a, &sp, avg, limit);
		sc_flag_cnt = 10;
		return sp.status;
	}
	if (!first_frame)
		return sp.status;
	if (sc_flag_cnt >= 1) {
		sc_flag_cnt--;
		alpha = blk->tmo_sc_alpha;
	}
	models13_filter(out, blk, case_a, &sp, avg, alpha, k, limit);
	return sp.status;
}

static void hdr10_tmo_gen(int *out, struct tmo_param_block *blk, u32 *hdr_hist, u16 *vpp_hist)
{
	const u32 *hist = hdr_hist ? hdr_hist : empty_hist;
	s32 alpha = blk->tmo_alpha, hsize = blk->hist_hsize, vsize = blk->hist_vsize;
	u32 frm_maxl;
	s32 avg_lum;
	int i, sc, status = 0;

	// The force curve is computed only for some frames, so it is cleared here to keep an earlier
	// frame's curve out of the reseeding and the debug dump.
	memset(force_curve, 0, sizeof(force_curve));
	if (hdr10_tmo_debug)
		print_hists(hist, vpp_hist ? vpp_hist : empty_vpp);
	// The 65 chroma gains follow the 149 luma gains in the same array, so out must hold 214
	// values. They are a constant 1023 for all models.
	for (i = TMO_OGAIN_NUM; i < TMO_OUT_NUM; i++)
		out[i] = 1023;
	if (!blk->ogain_shift)
		blk->ogain_shift = 6;

	if (blk->tmo_model != 0) {
		status = models13_frame(out, blk, hist, hdr_hist, vpp_hist ? vpp_hist : empty_vpp);
		goto end;
	}

	dynamic_tmo(out, blk, hsize, vsize, hist);
	get_avglum_frm_maxl(blk, hist, &frm_maxl, &avg_lum, hsize, vsize);
	// On the first frame the history is set to the model's own gains, so the blend below returns
	// them unchanged instead of fading in from zero.
	if (!first_frame)
		memcpy(blend_gain, out, sizeof(blend_gain));
	if (blk->tmo_en != tmo_en_chg) {
		memcpy(blend_gain, out, sizeof(blend_gain));
		tmo_en_chg = blk->tmo_en;
		pr_info("%s tmo_en_chg = %d \n", __func__, blk->tmo_en);
	}
	if (blk->tmo_en == 2)
		alpha = 0;
	if (hdr10_tmo_debug)
		pr_info("alpha = %d\n", alpha);
	sc = scene_change_detect(blk, hdr_hist, frm_maxl);
	if (sc)
		alpha = 0;
	if (hdr10_tmo_debug)
		pr_info("sc_flag = %d, alpha = %d\n", sc, alpha);

	if (blk->tmo_en == 0) {
		for (i = 0; i < TMO_OGAIN_NUM; i++)
			blend_gain[i] = 1 << tmo_gain_shift(blk);
	} else {
		for (i = 0; i < TMO_OGAIN_NUM; i++) {
			u32 s;

			if ((u32)out[i] > 4095)
				out[i] = 4095;
			// alpha is the weight of the history out of 256. With alpha 192, a new gain of 1000
			// and an old one of 600 give (64000 + 115200) / 256 = 700.
			s = (u32)out[i] * (u32)(256 - alpha) + (u32)blend_gain[i] * (u32)alpha;
			blend_gain[i] = s >= (1u << 20) ? 4095 : (s32)(s >> 8);
		}
	}
end:
	if (hdr10_tmo_debug) {
		pr_info("tmo_en = %d, tmo_model = %d, special_pattern_status = %d\n", blk->tmo_en,
			blk->tmo_model, status);
		hdr10_tmo_gain_print(out, force_curve, blend_gain, out + TMO_OGAIN_NUM);
		hdr10_tmo_debug--;
	}
	// Comes after the dump, which shows the model's gains still in out beside the blended ones.
	// The chroma gains behind them are not touched.
	memcpy(out, blend_gain, sizeof(blend_gain));
	first_frame = true;
}

/* The hook the driver calls once per HDR10 frame. */
static void brunelox(int *out, struct tmo_param_block *blk, unsigned int *hdr_hist,
		     unsigned short *vpp_hist)
{
	if (!blk)
		return;
	hdr10_tmo_gen(out, blk, hdr_hist, vpp_hist);
}

static int __init brunelox_driver_init(void)
{
	struct tmo_param_block *blk = tmo_fw_param_get();

	if (!blk) {
		printk(KERN_INFO "brunelox: init failed\n");
		return -1;
	}
	blk->hook = brunelox;
	printk(KERN_INFO "brunelox: %s insmod ok. v2.0_2025-07-31\n", __func__);
	return 0;
}

static void __exit brunelox_driver_exit(void)
{
	struct tmo_param_block *blk = tmo_fw_param_get();

	// The hook points into this module's code, so it has to be cleared before that code goes away.
	if (blk)
		blk->hook = NULL;
	printk(KERN_INFO "brunelox: %s ok\n", __func__);
}

module_init(brunelox_driver_init);
module_exit(brunelox_driver_exit);

MODULE_DESCRIPTION("TVN hdr10_tmo algorithm");
MODULE_LICENSE("GPL");
