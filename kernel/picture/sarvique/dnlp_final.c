// SPDX-License-Identifier: GPL-2.0
/*
 * DNLP scene-change check (blend level of every temporal filter of the
 * frame), final curve selection with its filter, and the black/bright level
 * adjustment of the 8-bit output.
 */
#include <linux/kernel.h>
#include <linux/printk.h>
#include <linux/string.h>

#include "sarvique.h"

/* Eight-entry histories, entry 7 the newest. */
s32 tLumAvg[8], tAvgDif[8], HstDif[8], ScnDif[8], tmaxbin[8], tmaxbin_index[8];
// The last frame's bins as curve_rfrsh_chk_v2() saw them, before that frame's black-bar reduction
// and temporal filter changed them in place.
u32 pre_ihst_norm[DNLP_HIST_NUM];
// Filter memory of the final curves in x16 form: 8-bit level 100 is held as 1600, so the blend
// keeps four fraction bits from frame to frame.
s32 pst_0_gamma[DNLP_CURVE_NUM], pst_0_gamma_10b[DNLP_CURVE_NUM];
s32 adj_curve[1025], adj_curve_64[DNLP_CURVE_NUM];

// Drops the oldest entry. Entry 7 still holds the previous value afterwards, so the caller has to
// overwrite it within the same frame.
static void shift_history(s32 *t)
{
	memmove(t, t + 1, 7 * sizeof(*t));
}

static u32 udiff(u32 a, u32 b)
{
	return a > b ? a - b : b - a;
}

// Has to run before the frame's temporal filters: it sets dnlp_scn_chg, which makes them restart,
// and returns the blend level they use. The six histories move one step per call, so a second call
// in one frame would compare the frame with itself.
s32 curve_rfrsh_chk_v2(u32 hist_total, s32 base, int *single_bin, int *dominant_bin)
{
	const s32 *p = param_for_dnlp;
	const u32 *h = pre_0_gamma;
	u32 lum, change, c, diff_sum = 0, pair_max = 0, max_v = 0, rec = 0, norm, hd, sd, shifted;
	s32 bld, sh = 0, m = 0, u;
	int i;

	shift_history(tLumAvg);
	shift_history(tAvgDif);
	shift_history(HstDif);
	shift_history(ScnDif);
	shift_history(tmaxbin);
	shift_history(tmaxbin_index);
	// These module parameters are reloaded from the driver's words on each call, so a value
	// written to them from outside lasts only until the next check.
	NORM = p[DNLP_NORM];
	scn_chg_th = p[DNLP_SCN_CHG_TH];
	single_bin_bw = p[DNLP_SINGLE_BIN_BW];
	single_bin_method = p[DNLP_SINGLE_BIN_METHOD];

	// Rounded mean luma per pixel, then a rounded division by 8. A sum of 6400000 over 100000
	// pixels gives 64, and (64 + 4) >> 3 stores 8.
	lum = (dnlp_udiv(ve_dnlp_luma_sum + hist_total / 2, hist_total) + 4) >> 3;
	tLumAvg[7] = (s32)lum;
	change = udiff((u32)tLumAvg[6], lum);
	tAvgDif[7] = (s32)change;
	c = change << dnlp_shift(p[DNLP_SCHG_SFT]);
	if (c < change)
		c = change;
	if ((s32)c > base)
		bld = p[DNLP_CUVBLD_MIN];
	else if ((s32)c < p[DNLP_CUVBLD_MIN])
		bld = p[DNLP_CUVBLD_MIN];
	else if ((s32)c >= p[DNLP_CUVBLD_MAX])
		bld = p[DNLP_CUVBLD_MAX];
	else
		bld = (s32)c;

	// Picks an even shift that brings the total to at least 0x10000, so the reciprocal below stays
	// within 0x4000 and keeps its precision. Negative values stand for a left shift. A 1920x1080
	// total of 2073600 takes shift 4 and becomes 129600.
	if (hist_total >= 0x1000000)
		sh = 8;
	else if (hist_total > 0x3fffff)
		sh = 6;
	else if (hist_total > 0xfffff)
		sh = 4;
	else if (hist_total > 0x3ffff)
		sh = 2;
	else if (hist_total >= 0x10000)
		sh = 0;
	else if (hist_total >= 0x4000)
		sh = -2;
	else if (hist_total >= 0x1000)
		sh = -4;
	else if (hist_total >= 0x400)
		sh = -6;
	else if (hist_total > 0xff)
		sh = -8;
	else if (hist_total > 0x3f)
		sh = -10;
	else if (hist_total > 0xf)
		sh = -12;
	if (hist_total >= 0x10000)
		norm = 0x40000000u / (hist_total >> sh);
	else if (hist_total > 0xf)
		norm = (1u << (30 + sh)) / hist_total;
	else
		norm = 0;

	for (i = 0; i < DNLP_HIST_NUM; i++) {
		diff_sum += udiff(h[i], pre_ihst_norm[i]);
		pre_ihst_norm[i] = h[i];
		// The strict comparison keeps the lowest bin on a tie. rec is taken before pair_max grows,
		// so it covers pairs up to the one ending at the peak, not the pair that starts there.
		if (h[i] > max_v) {
			max_v = h[i];
			m = i;
			rec = pair_max;
		}
		if (h[i] + h[i + 1] > pair_max)
			pair_max = h[i] + h[i + 1];
	}

	shifted = sh >= 0 ? diff_sum >> sh : diff_sum << -sh;
	// Difference as a share of the total, with 65536 for 1.0. For 2073600 pixels norm is 8285; a
	// difference of 207360 becomes 12960 after the shift and gives 6554, one tenth.
	hd = (shifted * norm + 0x2000) >> 14;
	HstDif[7] = (s32)hd;
	// Compares this frame's difference with the last one's, so steady motion with similar
	// differences scores low and a sudden jump scores high.
	sd = udiff((u32)HstDif[6], hd) >> dnlp_shift(NORM);
	ScnDif[7] = (s32)sd;

	*single_bin = 0;
	// Becomes 1 when two neighbouring bins hold nearly the whole frame. With width 2 the tolerance
	// is 1/64: of 6400 pixels, 6301 in the pair are enough, as (6301 + 100) / 6401 is 1.
	if (single_bin_method == 1)
		*single_bin = dnlp_sdiv((s32)(pair_max + (hist_total >>
						       dnlp_shift(dnlp_add(single_bin_bw, 4)))),
					(s32)(hist_total + 1));
	tmaxbin[7] = (s32)rec;
	tmaxbin_index[7] = m;

	dnlp_scn_chg = sd > (u32)scn_chg_th || *single_bin == 1 || p[DNLP_PARAM_CHG] != 0;

	*dominant_bin = 0;
	u = dnlp_sdiv((s32)(8u * hist_total), 10);
	// Needs more than 80% of the total in two frames running, with the peak moving by at most one
	// bin. It then cancels the scene change, even one raised by a parameter change.
	if (tmaxbin[7] > u && tmaxbin[6] > u && abs(tmaxbin_index[7] - tmaxbin_index[6]) <= 1) {
		*dominant_bin = 1;
		dnlp_scn_chg = 0;
	}
	return bld;
}

static const s32 *final_source(void)
{
	switch (param_for_dnlp[DNLP_DBG_MAP]) {
	case 1: case 2: case 3: case 6: case 7:
		return line121;
	case 4:
		return clash_curve;
	case 5:
		return clsh_scvbld;
	case 8:
		return NULL;
	case 10:
		return gmscurve;
	default:
		return blkwht_ebld;
	}
}

// Reads dnlp_scn_chg and dnlp_bld_lvl, so the scene check and the curve builders must have run for
// this frame.
void curv_selection(int single_bin, int dominant_bin)
{
	const s32 *src = final_source();
	s32 gain = param_for_dnlp[DNLP_FINAL_GAIN];
	s32 shift, base, bld = dnlp_bld_lvl;
	int k;

	for (k = 0; k < DNLP_CURVE_NUM; k++) {
		s32 id = 16 * k, l = src ? src[k] : id;

		// Gain counts in eighths around the identity line. At id 256 with curve value 320 and gain
		// 12, the offset 64 becomes 96 and the point 352.
		if (gain != 8)
			l = id + dnlp_sdiv((s32)((u32)gain * ((u32)l - (u32)id) + 4u), 8);
		if (!single_bin) {
			ve_dnlp_tgt_10b[k] = dnlp_clamp(l, 0, 1023);
			ve_dnlp_tgt[k] = dnlp_clamp((s32)((u32)l + 2u) >> 2, 0, 255);
		} else {
			ve_dnlp_tgt_10b[k] = min(id, 1023);
			ve_dnlp_tgt[k] = min(4 * k, 255);
		}
	}

	shift = param_for_dnlp[DNLP_MVREFLSH];
	if (ro_luma_avg4 <= param_for_dnlp[DNLP_LUMA_AVG_TH])
		shift = (s32)((u32)shift + (u32)param_for_dnlp[DNLP_MVREFLSH_OFFSET]);
	// The limit of 30 keeps 1 << shift a positive 32-bit value.
	shift = dnlp_clamp(shift, 0, 30);
	dnlp_final_mvreflsh = shift;
	FBASE = 1 << shift;
	base = FBASE;

	// With the blend bit off and no change pending, neither branch runs: the curve goes out
	// unfiltered and the filter memory stays as it was.
	if (!dnlp_scn_chg && !menu_chg_en && (param_for_dnlp[DNLP_DBG_I2R] & DNLP_I2R_BLEND)) {
		for (k = 0; k < DNLP_CURVE_NUM; k++) {
			s32 s8 = dnlp_iir16(ve_dnlp_tgt[k], pst_0_gamma[k], bld, base, shift);
			s32 s10 = dnlp_iir16(ve_dnlp_tgt_10b[k], pst_0_gamma_10b[k], bld, base, shift);

			pst_0_gamma[k] = s8;
			pst_0_gamma_10b[k] = s10;
			if (!dominant_bin) {
				s8 = dnlp_clamp(s8, 0, 4080);
				s10 = dnlp_clamp(s10, 0, 16368);
			}
			/* 8-bit output clamped so an overshoot never wraps to black. */
			ve_dnlp_tgt[k] = dnlp_clamp(dnlp_add(s8, 8) >> 4, 0, 255);
			ve_dnlp_tgt_10b[k] = dnlp_clamp(dnlp_add(s10, 8) >> 4, 0, 1023);
		}
	} else if (dnlp_scn_chg || menu_chg_en) {
		for (k = 0; k < DNLP_CURVE_NUM; k++) {
			pst_0_gamma[k] = 16 * ve_dnlp_tgt[k];
			pst_0_gamma_10b[k] = 16 * ve_dnlp_tgt_10b[k];
		}
	}
	if (menu_chg_en)
		menu_chg_en = false;
	if (dnlp_printk & 0x80000)
		pr_info("dnlp: final map %d gain %d shift %d single %d dominant %d\n",
			param_for_dnlp[DNLP_DBG_MAP], gain, shift, single_bin, dominant_bin);
}

/* The black end's reference point, kept inside the curve. */
static s32 end_point(void)
{
	return ve_dnlp_tgt[dnlp_clamp(ble_whe_par[1] / 16, 0, 64)];
}

void dnlp_curve_refine(void)
{
	const s32 *p = ble_whe_par;
	s32 blk_adj_en = p[0], blk_end = p[1], blk_slp = p[2];
	s32 brt_adj_en = p[3], brt_start = p[4], brt_slp = p[5];
	s32 a, b, i;
	int k;

	if (!param_for_dnlp[DNLP_EN] && !force_sarvique_en) {
		for (k = 0; k < DNLP_CURVE_NUM; k++)
			ve_dnlp_tgt[k] = min(4 * k, 255);
	}
	// Points where the sloped ends meet 0 and 1024, slopes being in 64ths. Black end 300 with
	// slope 128 gives a = 300 - 150 = 150; bright start 800 with slope 128 gives b = 800 + 112 =
	// 912.
	a = (s32)((u32)blk_end - (u32)dnlp_sdiv((s32)(64u * (u32)blk_end), blk_slp));
	b = (s32)((u32)brt_start +
		  (u32)dnlp_sdiv((s32)(65536u - 64u * (u32)brt_start), brt_slp));
	b = min(b, 1024);

	for (i = 0; i <= 1024; i++) {
		s32 f;
		int region;

		if (blk_end < i && i < brt_start) {
			f = i;
			region = 0;
		} else if (a <= i && i <= blk_end) {
			f = (s32)((u32)(i - max(a, 0)) * (u32)blk_slp) >> 6;
			region = 1;
		} else if (i < a) {
			f = 0;
			region = 2;
		} else if (brt_start <= i && i <= b) {
			f = (s32)((u32)brt_start +
				  ((u32)((s32)(((u32)i - (u32)brt_start) * (u32)brt_slp) >> 6)));
			region = 3;
		} else {
			f = 1023;
			region = 4;
		}
		if (f >= 1024)
			f = 1023;
		adj_curve[i] = f;
		// adj_curve gets all 1025 levels, but only multiples of 16 fall on a point of the output
		// curve.
		if (i % 16)
			continue;
		k = i / 16;
		switch (region) {
		// Scales the point by f / i. With black end 300 and slope 128, level 224 has f = 148, so
		// an output of 56 becomes 37. The black end's own point is the last one changed here, so
		// earlier points are capped by its unadjusted value.
		case 1:
			/* Kept in 0..255: a negative slope must not wrap to a bright level. */
			if (blk_adj_en)
				ve_dnlp_tgt[k] = dnlp_clamp(min(dnlp_sdiv((s32)((u32)f * ve_dnlp_tgt[k]),
								    max(i, 1)), end_point()), 0, 255);
			break;
		case 2:
			if (blk_adj_en)
				ve_dnlp_tgt[k] = 0;
			break;
		case 3:
			if (brt_adj_en)
				ve_dnlp_tgt[k] = dnlp_clamp(dnlp_sdiv((s32)((u32)f * ve_dnlp_tgt[k]),
								  max(i, 1)), 0, 255);
			break;
		case 4:
			if (brt_adj_en)
				ve_dnlp_tgt[k] = 255;
			break;
		}
		adj_curve_64[k] = f;
	}
	if (dnlp_printk & 0x200000)
		pr_info("dnlp: level adjustment a %d b %d\n", a, b);
}

void dnlp_final_reset(void)
{
	int k;

	memset(tLumAvg, 0, sizeof(tLumAvg));
	memset(tAvgDif, 0, sizeof(tAvgDif));
	memset(HstDif, 0, sizeof(HstDif));
	memset(ScnDif, 0, sizeof(ScnDif));
	memset(tmaxbin, 0, sizeof(tmaxbin));
	memset(tmaxbin_index, 0, sizeof(tmaxbin_index));
	memset(pre_ihst_norm, 0, sizeof(pre_ihst_norm));
	// Identity curves in the x16 form of the filter: 16 * 4k for 8 bits and 16 * 16k for 10 bits.
	for (k = 0; k < DNLP_CURVE_NUM; k++) {
		pst_0_gamma[k] = 64 * k;
		pst_0_gamma_10b[k] = 256 * k;
	}
}
