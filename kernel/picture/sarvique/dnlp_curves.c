// SPDX-License-Identifier: GPL-2.0
/*
 * The DNLP curve builders of the frame step: the S-curve chosen by the mean
 * and scaled by the spread, the histogram cross curve, the black and white
 * extension points, the blend of the two curves and the black/white
 * extension with the brightness offset. Work arrays are module statics;
 * nothing is allocated per frame.
 *
 * The cross curve's signed 32-bit steps stay exact while the histogram total
 * is below 2^24 (the largest slope numerator is about (total / 2) << 8); a
 * 3840x2160 frame is 8.3 M. Larger totals wrap, as the module's arithmetic
 * does, without touching memory outside the arrays.
 */
#include <linux/kernel.h>
#include <linux/module.h>
#include <linux/printk.h>
#include <linux/string.h>

#include "sarvique.h"

/* Filter states of the builders (x16 forms, identity at load; plain points). */
s32 pre_scurve[DNLP_CURVE_NUM];
s32 pre_clash_curve[DNLP_CURVE_NUM];
s32 pre_clsh_scvbld[DNLP_CURVE_NUM];
s32 bwext_curv[DNLP_CURVE_NUM];
s32 pre_blk_wht_ext[2];

/*
 * Work arrays of the cross curve (the nodes, classes and crossings are
 * module-wide for inspection) and of the black/white extension.
 */
static s32 curv_121n_node[DNLP_NODE_NUM];
s32 curv_hist_node[DNLP_NODE_NUM];
static s32 hist_lpf[DNLP_NODE_NUM];
static s32 adp_thrd_local[DNLP_NODE_NUM];
// Class of each node: -1 at or below its local threshold, 2 rising towards the next node, 1
// falling, 0 flat. close_crossings and expansion_marks later overwrite classes to steer the runs,
// so the values after a frame are not the pure classification.
s32 trend[DNLP_NODE_NUM - 1];
// Parallel arrays, one entry per crossing in rising node order: the node, the slope with 256 as
// unity, and the peak position code. Unused entries hold -1, 256 and 0.
s32 xross_xidx[DNLP_XROSS_NUM], xross_slop[DNLP_XROSS_NUM], xross_ofst[DNLP_XROSS_NUM];
static s32 o_curv_tmp[DNLP_CURVE_NUM], o_curv_lpf[DNLP_CURVE_NUM];

/* Lift of the first crossing node by the black-protection code -2..1. */
static const s32 blk_prot_lift[4] = { 12, 8, 0, -8 };

/* Arithmetic shift by a count that may reach the word size. */
static s32 shr_s32(s32 v, s32 n)
{
	return v >> (n > 31 ? 31 : n);
}

// Negative arguments cast to u32 count as very large, so the other value wins: min_u32((u32)-3,
// 59) is 59.
static u32 min_u32(u32 a, u32 b)
{
	return a < b ? a : b;
}

void dnlp_curves_reset(void)
{
	int i;

	for (i = 0; i < DNLP_CURVE_NUM; i++) {
		pre_scurve[i] = 16 * i;
		pre_clash_curve[i] = 16 * i;
		pre_clsh_scvbld[i] = 16 * i;
		bwext_curv[i] = 16 * i;
	}
	pre_blk_wht_ext[0] = 0;
	pre_blk_wht_ext[1] = 0;
}

/* The spread's gain: linear interpolation in gain_var_lut49. */
static s32 scurve_gain(s32 var)
{
	// The table is sampled every 8 up to 128, every 32 up to 640 and every 128 up to 2560; the
	// index offsets 12 and 27 join the segments at entries 16 and 32. A var of 200 gives idx 18
	// and frac 8, so entries 18 and 19 weigh 24 and 8 of 32. From 2560 on, entry 47 counts alone.
	s32 e, frac, idx;

	if (var < 128) {
		e = 3;
		frac = var & 7;
		idx = var >> 3;
	} else if (var < 640) {
		e = 5;
		frac = var & 31;
		idx = (var >> 5) + 12;
	} else if (var < 2560) {
		e = 7;
		frac = var & 127;
		idx = (var >> 7) + 27;
	} else {
		e = 7;
		frac = 0;
		idx = 47;
	}
	return dnlp_add(dnlp_add(dnlp_mul(gain_var_lut49[idx], (1 << e) - frac),
			 dnlp_mul(gain_var_lut49[idx + 1], frac)), 1 << (e - 1)) >> e;
}

// Mixes the two S-curve tables around the mean, then scales each point's distance from the
// identity by its own gain and by the spread's gain. It also publishes the gain base and filter
// settings to module variables, and needs var in the scale of scurve_gain.
void Getgmscurve_apl_var(s32 *curve, s32 luma_avg4, s32 var, s32 sbgnbnd, s32 sendbnd)
{
	static const s32 *const tables[5] = { dnlp_scurv_low, dnlp_scurv_mid1, dnlp_scurv_mid2,
					      dnlp_scurv_hgh1, dnlp_scurv_hgh2 };
	const s32 *th = &param_for_dnlp[DNLP_SCURV_TH];
	s32 gain, o, base, l, d;
	int k, j;

	var = dnlp_clamp(var, 0, 8192);
	ro_var_d8 = var >> 3;
	s_hist_gain_base = param_for_dnlp[DNLP_S_HIST_GAIN_BASE];
	IIR_step_mux = param_for_dnlp[DNLP_IIR_STEP_MUX];
	step_Th = dnlp_mul(param_for_dnlp[DNLP_STEP_TH], 16);
	gain = scurve_gain(var);
	ro_scurv_gain = gain;
	o = (luma_avg4 >= 4096 ? 4080 : luma_avg4) >> 4;
	base = s_hist_gain_base;
	for (k = 0; k < DNLP_CURVE_NUM; k++) {
		l = 16 * k;
		// Both bounds are exclusive: with sbgnbnd and sendbnd 4, points 5 to 59 use the tables and
		// the others stay on the identity.
		if ((u32)k > (u32)sbgnbnd && (u32)k < 64u - (u32)sendbnd) {
			if (o < th[0]) {
				l = dnlp_scurv_low[k];
			} else if (o >= th[4]) {
				l = dnlp_scurv_hgh2[k];
			} else {
				s32 span, wa, wb;

				/* The band [th[j], th[j + 1]) that holds o. */
				j = o < th[1] ? 0 : (o < th[2] ? 1 : (o < th[3] ? 2 : 3));
				// o has passed the tests against both edges, so span is at least 1. With edges 30
				// and 60 and o = 40 the lower table weighs 20 and the upper 10 of 30. At an edge
				// one table has the full weight, so neighbouring bands meet without a jump.
				span = dnlp_sub(th[j + 1], th[j]);
				wa = dnlp_mul(tables[j][k], dnlp_sub(th[j + 1], o));
				wb = dnlp_mul(tables[j + 1][k], dnlp_sub(o, th[j]));
				l = dnlp_sdiv(dnlp_add(dnlp_add(wa, wb), span / 2), span);
			}
		}
		/* The table's distance from the identity, scaled per point, then by the gain. */
		d = dnlp_mul(dnlp_sub(l, 16 * k), s_hist_gain[k]);
		d = dnlp_sdiv(dnlp_add(d, base / 2), base);
		d = dnlp_sdiv(dnlp_add(dnlp_mul(gain, d), 128), 256);
		curve[k] = dnlp_clamp(dnlp_add(16 * k, d), 0, 1023);
	}
	for (k = 0; k < DNLP_CURVE_NUM; k++)
		curve[k] = dnlp_filter16(&pre_scurve[k], curve[k], 0);
	if (dnlp_printk & 0x1000)
		pr_info("dnlp: scurve var %d gain %d mean %d: %d %d %d\n", var, gain, o, curve[16],
			curve[32], curve[48]);
}

// Black takes the smaller of the first used bin and the low average, white the larger of the last
// used bin and the high average. Bin 20 with a low average of 500 gives min(320, 500) = 320, held
// to 256. A zero rate puts its point at 0 or 1008. Only entries 0 and 2 of lmh_avg are read.
void cal_bwext_param(s32 *blk_wht_ext, s32 hst_bgn, s32 hst_end, const s32 *lmh_avg)
{
	s32 blk = 0, wht = 1008;

	if (param_for_dnlp[DNLP_BLKEXT_RATE])
		blk = dnlp_clamp((s32)min_u32(16u * (u32)hst_bgn, (u32)lmh_avg[0]), 0, 256);
	if (param_for_dnlp[DNLP_WHTEXT_RATE])
		wht = dnlp_clamp((s32)max(16u * (u32)hst_end, (u32)lmh_avg[2]), 768, 1008);
	blk_wht_ext[0] = dnlp_filter(&pre_blk_wht_ext[0], blk);
	blk_wht_ext[1] = dnlp_filter(&pre_blk_wht_ext[1], wht);
	if (dnlp_printk & 0x8000)
		pr_info("dnlp: bw ext points %d %d\n", blk_wht_ext[0], blk_wht_ext[1]);
}

// The S-curve's share in 64ths. Towards dark or bright means it falls by the gentler of two ramps:
// in proportion to the distance from the end, or 4 per step. With m = 64, lb = 8 and a = 4 they
// give 32 and 48, so 48 is used. hb = 0 turns the bright ramp off and avoids the division by it.
s32 dnlp_adp_mtdrate(s32 luma_avg)
{
	s32 m = param_for_dnlp[DNLP_MTDBLD_RATE], a = luma_avg;
	s32 lb = param_for_dnlp[DNLP_ADPMTD_LBND], hb = param_for_dnlp[DNLP_ADPMTD_HBND];
	s32 rate, np, q;

	if (!param_for_dnlp[DNLP_ADPMTD_EN]) {
		rate = m;
	} else if (a < lb) {
		np = max(dnlp_sub(m, dnlp_mul(4, dnlp_sub(lb, a))), 0);
		q = (s32)dnlp_udiv((u32)dnlp_add(dnlp_mul(a, m), lb / 2), (u32)lb);
		rate = max(q, np);
	} else if (hb == 0 || a <= dnlp_sub(64, hb)) {
		rate = m;
	} else {
		np = max(dnlp_sub(m, dnlp_mul(4, dnlp_sub(a, dnlp_sub(64, hb)))), 0);
		q = (s32)dnlp_udiv((u32)dnlp_add(dnlp_mul(64 - a, m), hb / 2), (u32)hb);
		rate = max(q, np);
	}
	if (dnlp_printk & 0x10000)
		pr_info("dnlp: blend rate %d (mean %d)\n", rate, a);
	return rate;
}

void dnlp_clsh_sbld(s32 rate)
{
	int k;

	// Needs both curves of this frame. Rate 64 is the S-curve alone, 0 the cross curve alone;
	// cross 400 and S 500 at rate 16 give (400 * 48 + 500 * 16 + 32) >> 6 = 425.
	for (k = 0; k < DNLP_CURVE_NUM; k++) {
		s32 v = dnlp_add(dnlp_mul(clash_curve[k], dnlp_sub(64, rate)),
				 dnlp_add(dnlp_mul(gmscurve[k], rate), 32));

		clsh_scvbld[k] = dnlp_filter16(&pre_clsh_scvbld[k], v >> 6, DNLP_I2R_BLEND);
	}
	if (dnlp_printk & 0x20000)
		pr_info("dnlp: blend %d %d %d\n", clsh_scvbld[16], clsh_scvbld[32], clsh_scvbld[48]);
}

/* v, replaced by floor when it is at most floor as an unsigned number. */
static s32 ufloor(s32 v, s32 floor)
{
	return (u32)v <= (u32)floor ? floor : v;
}

// Adds four linear ramps to the blended curve, in a quarter scale where point k lies at 4 * k. The
// dark offset grows from st2 to lft4 and fades to zero at mid4; the bright one grows from mid4 to
// rgh4 and fades out at ed2. dnlp_clsh_sbld must have filled clsh_scvbld for this frame.
void dnlp_blkwht_bld(const s32 *blk_wht_ext, s32 brightness, s32 mean8, s32 luma_avg,
		     s32 hst_bgn, s32 hst_end, s32 rgn_bgn, s32 rgn_end)
{
	s32 blk4 = blk_wht_ext[0] >> 2, wht4 = blk_wht_ext[1] >> 2;
	s32 div = param_for_dnlp[DNLP_BWEXT_DIV4X_MIN];
	s32 ed, st, ed2, st2, mid4, rgh4, lft4, d_head, d_left, d_right, d_tail, wg, bg;
	s32 wht_lvl, blk_lvl;
	s32 lo = 16 * rgn_bgn, hi = 16 * rgn_end;
	bool ble = param_for_dnlp[DNLP_BLE_EN] != 0;
	int k;

	BLE_en = ble;
	memset(o_curv_tmp, 0, sizeof(o_curv_tmp));
	memset(o_curv_lpf, 0, sizeof(o_curv_lpf));
	ed = (s32)min_u32((u32)dnlp_add(hst_end, param_for_dnlp[DNLP_WHTEXT_OFST]), (u32)rgn_end);
	st = ufloor(dnlp_sub(hst_bgn, param_for_dnlp[DNLP_BLKEXT_OFST]), rgn_bgn);
	mid4 = mean8;
	if (mid4 > wht4)
		mid4 = wht4;
	if (mid4 < blk4)
		mid4 = blk4;
	// A bright ramp shorter than div is stretched, but not past the region: with mid4 210, wht4
	// 224, div 32 and rgn_end 59, rgh4 is min(242, 236) = 236. The dark side below mirrors this.
	if (dnlp_sub(wht4, mid4) >= div)
		rgh4 = wht4;
	else
		rgh4 = (s32)min_u32((u32)dnlp_add(mid4, div), (u32)(4 * rgn_end));
	ed2 = ed;
	if (dnlp_sub(4 * ed, rgh4) < div)
		ed2 = (s32)(min_u32((u32)dnlp_add(rgh4, div), (u32)(4 * rgn_end)) >> 2);
	if (dnlp_sub(mid4, blk4) >= div)
		lft4 = blk4;
	else
		lft4 = ufloor(dnlp_sub(mid4, div), 4 * rgn_bgn);
	st2 = st;
	if (dnlp_sub(lft4, dnlp_mul(4, st)) < div)
		st2 = (s32)((u32)ufloor(dnlp_sub(lft4, div), 4 * rgn_bgn) >> 2);
	// Flooring the ramp lengths at div bounds the steepness and, for a positive div, keeps the
	// divisor off zero.
	d_head = max(dnlp_sub(lft4, dnlp_mul(4, st)), div);
	d_left = max(dnlp_sub(mid4, blk4), div);
	d_right = max(dnlp_sub(wht4, mid4), div);
	d_tail = max(dnlp_sub(4 * ed, rgh4), div);
	wht_lvl = clsh_scvbld[dnlp_clamp(blk_wht_ext[1] >> 4, 0, 64)];
	blk_lvl = clsh_scvbld[dnlp_clamp(blk_wht_ext[0] >> 4, 0, 64)];
	// The bright gain grows with the room left between the curve at the white point and the range
	// end; the dark gain with the curve's height over the range start at the black point. Either
	// is zero once the curve has reached its end.
	wg = dnlp_mul(max(dnlp_sub(16 * ed, wht_lvl), 0),
		      dnlp_mul(param_for_dnlp[DNLP_WHTEXT_RATE],
			       wext_gain[dnlp_clamp(luma_avg, 0, 47)]) >> 8);
	bg = dnlp_sub(0, dnlp_mul(max(dnlp_sub(blk_lvl, dnlp_mul(16, st)), 0),
				  param_for_dnlp[DNLP_BLKEXT_RATE]));
	for (k = 0; k < DNLP_CURVE_NUM - 1; k++) {
		s32 x = 4 * k, t, span, gain, delta = 0;

		if (x <= lft4) {
			t = dnlp_mul(4, dnlp_sub(k, st2));
			span = d_head;
			gain = bg;
		} else if (x < mid4) {
			t = dnlp_sub(mid4, x);
			span = d_left;
			gain = bg;
		} else if (x < rgh4) {
			t = dnlp_sub(x, mid4);
			span = d_right;
			gain = wg;
		} else {
			t = dnlp_sub(dnlp_mul(4, ed2), x);
			span = d_tail;
			gain = wg;
		}
		// Points outside st2 to ed2 have t below 1 and get no offset. For t = 16, gain = -640 and
		// span = 32 the offset is -320 / 64 = -5.
		if (t >= 1)
			delta = dnlp_sdiv(dnlp_mul(t, gain), span) / 64;
		// With BLE off the brightness is left out too, not only the extension.
		if (ble)
			o_curv_tmp[k] = dnlp_clamp(dnlp_add(dnlp_add(clsh_scvbld[k], delta), brightness),
						   0, 1023);
		else
			o_curv_tmp[k] = dnlp_clamp(clsh_scvbld[k], 0, 1023);
	}
	o_curv_tmp[64] = 1023;
	o_curv_tmp[0] = 0;
	for (k = 0; k < DNLP_CURVE_NUM; k++) {
		if (k <= rgn_bgn || k > rgn_end) {
			o_curv_lpf[k] = 16 * k;
			blkwht_ebld[k] = 16 * k;
			continue;
		}
		o_curv_lpf[k] = dnlp_clamp(o_curv_tmp[k], lo, hi);
		// Without the filter, or on a scene change, the state is reloaded with 16 times the new
		// curve, so later filtering starts from this frame rather than from an old scene.
		if ((param_for_dnlp[DNLP_DBG_I2R] & DNLP_I2R_BLKWHT) && !dnlp_scn_chg) {
			blkwht_ebld[k] = dnlp_clamp(dnlp_filter16(&bwext_curv[k], o_curv_lpf[k],
								  DNLP_I2R_BLKWHT), lo, hi);
		} else {
			blkwht_ebld[k] = o_curv_lpf[k];
			bwext_curv[k] = 16 * o_curv_lpf[k];
		}
	}
	if (dnlp_printk & 0x40000)
		pr_info("dnlp: bw ext st %d/%d lft %d mid %d rgh %d ed %d/%d gains %d %d\n", st, st2,
			lft4, mid4, rgh4, ed, ed2, bg, wg);
}

/* The wrapping sum of four bins. */
static s32 sum4(const u32 *h, int a, int b, int c, int d)
{
	return dnlp_add(dnlp_add((s32)h[a], (s32)h[b]), dnlp_add((s32)h[c], (s32)h[d]));
}

/* Peak position code around bin k (-3..1) and the largest value met. */
static s32 peak_code(const u32 *h, int k, s32 *max3)
{
	// Codes -2, -1, 0 and 1 name bins k - 1 to k + 2, and -3 means none is positive. Ties keep the
	// lower bin: 5, 9, 9, 2 gives code -1 and a maximum of 9.
	static const s32 codes[3] = { -1, 0, 1 };
	s32 code = -3, v = (s32)h[dnlp_clamp(k - 1, 0, 63)];
	int i;

	if (v > 0)
		code = -2;
	else
		v = 0;
	for (i = 0; i < 3; i++) {
		s32 c = (s32)h[dnlp_clamp(k + i, 0, 63)];

		if (c > v) {
			code = codes[i];
			v = c;
		}
	}
	*max3 = v;
	return code;
}

/* The slope limit of a sharp isolated peak inside the mono-protect range. */
static s32 mono_limit(s32 max3, s32 m4)
{
	// The tests run from the highest ratio of max3 to m4 down (3, 2.5, 2, 1.75, 1.5, 1.25), so
	// their order must stay. With m4 = 100 a peak of 260 takes the second limit; 1024 is a slope
	// of 4.
	if (max3 > dnlp_mul(3, m4))
		return reg_mono_protect[0];
	if (max3 > dnlp_add(dnlp_mul(2, m4), m4 >> 1))
		return reg_mono_protect[1];
	if (max3 > dnlp_mul(2, m4))
		return reg_mono_protect[2];
	if (max3 > dnlp_sub(dnlp_mul(2, m4), m4 >> 2))
		return reg_mono_protect[3];
	if (max3 > dnlp_add(m4, m4 >> 1))
		return reg_mono_protect[4];
	if (max3 > dnlp_add(m4, m4 >> 2))
		return reg_mono_protect[5];
	return 1024;
}

// Result of the crossing search. num is the index of the last crossing, not a count, so -1 means
// none. first_lift is the smoothed height at the first crossing, second_peak the largest at later
// ones, and valid the last node above its threshold.
struct xross_state {
	s32 num, first_lift, second_peak, prot, valid, first_slope;
};

static void find_crossings(const u32 *h, s32 total, int c, int b, struct xross_state *xs)
{
	s32 F = total >> 6, M = 8, H, A, B, max3, code;
	int N, s;

	xs->num = -1;
	xs->first_lift = -1;
	xs->second_peak = -1;
	xs->prot = -3;
	xs->valid = 0;
	xs->first_slope = 0;
	// M keeps the last nonzero class, so flat nodes between a rise and a fall do not hide the
	// peak. A crossing is a fall after a rise, or a node that is not rising after a low one when
	// the next node falls.
	for (N = c; N < b; N++) {
		if (N == 0)
			M = trend[0];
		else if (trend[N - 1])
			M = trend[N - 1];
		H = hist_lpf[N];
		// N of at least 2 keeps bin 2 * N - 3 inside the histogram, and the limit on num leaves
		// one slot for the closing entry of close_crossings.
		if (N >= 2 && xs->num + 1 < DNLP_XROSS_NUM - 1 &&
		    ((trend[N] == 1 && M == 2) ||
		     (trend[N] <= 0 && M == -1 && trend[min(N + 1, 31)] == 1))) {
			s = xs->num + 1;
			xross_xidx[s] = N;
			if (s == 0)
				xs->first_lift = H;
			code = peak_code(h, 2 * N, &max3);
			if (xs->num == 0 && N <= 3 && max3 > dnlp_add(dnlp_mul(3, H), H >> 2))
				xs->prot = code;
			A = dnlp_add(H, sum4(h, 2 * N - 3, 2 * N - 2, min(2 * N + 3, 63),
					     min(2 * N + 4, 63)) >> 2) >> 2;
			B = F < A ? F : max(A, adp_thrd_local[N]);
			xross_ofst[s] = (max3 > dnlp_mul(2, B) && N < 29) ? code : -3;
			// Slope of the peak against the local reference B: a height of 400 over B = 199 gives
			// 400 * 256 / 200 = 512, twice unity. The added 1 avoids dividing by zero.
			xross_slop[s] = dnlp_sdiv(dnlp_mul(max(H, hist_lpf[N + 1]), 256),
						  dnlp_add(B, 1));
			if (N >= param_for_dnlp[DNLP_MONO_BINRANG_ST] &&
			    N <= param_for_dnlp[DNLP_MONO_BINRANG_ED])
				xross_slop[s] = min(xross_slop[s],
						    mono_limit(max3, max(dnlp_mul(4, F), H)));
			if (s > 0)
				xs->second_peak = max(xs->second_peak, H);
			xs->num++;
		}
		if (N == c)
			xs->first_slope = dnlp_sdiv(dnlp_mul(H, 256),
						    dnlp_add(adp_thrd_local[c], 1));
		if (H > adp_thrd_local[N])
			xs->valid = N;
	}
}

static void close_crossings(int b, struct xross_state *xs)
{
	s32 i, j, n;

	if (xs->num < 0) {
		xross_xidx[0] = dnlp_clamp(ve_dnlp_no_cross_start_bin, 0, 3);
		xs->num = 0;
	} else {
		/* White expansion of the last crossing. */
		i = xross_xidx[xs->num];
		n = i > 22 && i < b - 1 ? reg_trend_wht_expand_lut8[i - 23] : -1;
		if (n >= 0 && trend[i] >= 0) {
			// Moves the crossing up by at most n nodes, stopping before a low node or the range
			// end, and marks the nodes passed as rising. From node 25 with n = 2 and nothing in
			// the way it ends at 27.
			for (j = 1;; i++, j++) {
				trend[i] = 2;
				if (trend[i + 1] < 0 || j > n || i + 1 >= b - 1)
					break;
			}
			xross_xidx[xs->num] = i;
			if (j > 1)
				xross_ofst[xs->num] = -2;
		}
	}
	// A last crossing well below the end gets a closing one with half slope, so the runs also
	// cover the bright nodes. Its place follows the last node above threshold: valid 16 gives node
	// 26.
	if (xross_xidx[xs->num] < b - 5) {
		xs->num = min(xs->num + 1, DNLP_XROSS_NUM - 1);
		xross_slop[xs->num] = 128;
		if (xs->valid >= 22)
			xross_xidx[xs->num] = b;
		else if (xs->valid >= 14)
			xross_xidx[xs->num] = xs->valid + 10;
		else
			xross_xidx[xs->num] = 23;
	}
}

/* The lift of crossing x at node xidx over the reference node. */
static s32 crossing_lift(int x, s32 xidx, const struct xross_state *xs)
{
	s32 v, L = xs->first_lift, I = xs->second_peak;

	if (x != 0 || xidx > 11)
		return 0;
	// The code shifts the table lookup towards the bin that holds the peak, by half a node or a
	// whole one. Entry xidx - 1 exists because the caller skips node 0.
	switch (xross_ofst[0]) {
	case 1:
		v = dnlp_add(reg_blk_boost_12[min(xidx + 1, 11)], reg_blk_boost_12[xidx]) >> 1;
		break;
	case -2:
		v = reg_blk_boost_12[xidx - 1];
		break;
	case -1:
		v = dnlp_add(reg_blk_boost_12[xidx - 1], reg_blk_boost_12[xidx]) >> 1;
		break;
	default:
		v = reg_blk_boost_12[xidx];
		break;
	}
	if (L <= dnlp_mul(2, I)) {
		if (L > dnlp_add(I, I >> 1))
			v = dnlp_sub(v, v >> 2);
		else if (L > I)
			v >>= 1;
		else if (L > dnlp_sub(I, I >> 2))
			v >>= 2;
		else
			v >>= 3;
	}
	if (xs->prot >= -2 && xs->prot <= 1)
		v = blk_prot_lift[xs->prot + 2];
	return v;
}

/* Expansion marks around crossing node xidx (not for the last crossing). */
static void expansion_marks(s32 xidx)
{
	s32 bmode = param_for_dnlp[DNLP_TREND_BLK_EXPAND_MODE];
	s32 wmode = param_for_dnlp[DNLP_TREND_WHT_EXPAND_MODE];

	// Must run before this crossing's crossing_runs: a 2 below the node lengthens the run leading
	// up to it. The 1 set above it acts on the next crossing, whose search for dn passes over
	// nodes of class 1.
	if (bmode >= 1 && xidx >= 3 && xidx <= 28) {
		if (trend[xidx - 1] <= 0)
			trend[xidx - 1] = 2;
		if (bmode >= 2 && trend[xidx - 2] <= 0)
			trend[xidx - 2] = 2;
	}
	if (wmode >= 1 && xidx <= 29) {
		if (trend[xidx + 1] <= 0)
			trend[xidx + 1] = 1;
		if (wmode >= 2 && xidx <= 28 && trend[xidx + 2] <= 0)
			trend[xidx + 2] = 1;
	}
}

/* The node runs between crossing prev and crossing xidx. */
static void crossing_runs(int x, s32 xidx, s32 prev, s32 slope_p, s32 slope_c)
{
	// Shapes three parts: a run leaving prev with slope_p up to dn, a straight middle, and a run
	// from up to xidx with slope_c. dn equal to up means no middle, and Q is then 0.
	s32 *node = curv_hist_node;
	s32 min_mid = param_for_dnlp[DNLP_MIN_SLOP_MID];
	s32 up = xidx, dn = prev, num1, num2, Q, R, S, U, V, W, step, sub, d1, d2, r1, r2, z, st;
	s32 m, t;

	/*
	 * up and dn are the lowest matching nodes over the whole walked range
	 * [prev, xidx - 1]: the walk does not stop at the first node that does
	 * not match.
	 */
	for (m = xidx - 1; m >= prev; m--) {
		if (m >= 2 && trend[m] == 2)
			up = m;
		if (trend[m] == 2 || (trend[m] <= 0 && m > prev))
			dn = m;
	}
	num2 = xidx - up;
	num1 = dn - prev;
	Q = up - dn;
	if (Q > 0)
		Q++;
	// R and U are the rise per node beyond the identity's 32: slope 512 gives 64 - 32 = 32. S and
	// W estimate the rise of the two runs, and step is what is left for the middle.
	R = (slope_c >> 3) - 32;
	S = num2 > 0 ? dnlp_sub(dnlp_add(dnlp_add(R, R / 2), 32 * num2), shr_s32(R, num2)) : R / 2;
	U = (slope_p >> 3) - 32;
	V = dnlp_sub(dnlp_add(32 * num1, dnlp_mul(2, U)), shr_s32(U, num1));
	W = dn == prev ? 0 : V;
	step = dnlp_sub(dnlp_sub(node[xidx], dnlp_add(S, W)), node[prev]);
	// Among the first three crossings a negative step lifts the crossing node to make room: step
	// -64 with a factor of 16 raises the node by 32 and leaves -32.
	if (x <= 2 && step < 0 && xidx < 20) {
		s32 y = dnlp_mul(step, reg_adp_ofset_20[xidx]) >> 5;

		node[xidx] = dnlp_sub(node[xidx], y);
		step = dnlp_sub(step, y);
	}
	sub = dnlp_sub(dnlp_mul(min_mid, Q) >> 3, step);
	r1 = 256;
	r2 = 256;
	// When the middle falls short of its minimum rise, both runs give up height in proportion. For
	// S = 60, W = 40 and sub = 20 they lose 12 and 8, and both ratios become 204 of 256.
	if (sub >= 1) {
		if (xidx != up && S != 0) {
			d2 = dnlp_sdiv(dnlp_mul(sub, S), dnlp_add(S, W));
			d1 = dnlp_sub(sub, d2);
			r2 = dnlp_sdiv(dnlp_mul(dnlp_sub(S, d2), 256), S);
		} else {
			d1 = sub;
		}
		if (W != 0)
			r1 = dnlp_sdiv(dnlp_mul(dnlp_sub(V, d1), 256), V);
	}
	if (dnlp_printk & 0x2000000)
		pr_info("dnlp: xross %d node %d prev %d up %d dn %d step %d ratios %d %d\n", x, xidx,
			prev, up, dn, step, r1, r2);
	if (up < xidx) {
		z = node[xidx];
		// Walks down from the crossing while the extra rise fades: R = 32 gives steps of 48, 48,
		// 40 and 36.
		for (m = 0; m < num2; m++) {
			st = dnlp_add(32, shr_s32(R, max(m, 1)));
			z = dnlp_sub(z, r2 == 256 ? st : dnlp_mul(st, r2) >> 8);
			node[xidx - 1 - m] = z;
		}
	}
	if (prev < dn - 1) {
		z = node[prev];
		for (t = 0; prev + t <= dn - 1; t++) {
			node[prev + t] = z;
			st = dnlp_add(32, shr_s32(U, t));
			z = dnlp_add(z, r1 == 256 ? st : dnlp_mul(st, r1) >> 8);
			// With no middle the two runs meet at dn, which takes the mean of both values. The
			// downward walk above must already have written node[dn].
			if (Q == 0 && prev + t == dn - 1)
				node[dn] = dnlp_add(dnlp_add(z, node[dn]), 1) >> 1;
		}
	}
	// Straight line from the node before dn to up. With dn = 5, up = 8, node 4 at 150 and node 8
	// at 270, inc is 120 / 4 = 30 and nodes 5 to 7 become 180, 210 and 240. If dn is 0 the line
	// starts from node 0 itself.
	if (Q > 0) {
		s32 start = dn < 1 ? dn + 1 : dn;
		s32 divisor = (dn < 1 && Q != 1) ? Q - 1 : Q;
		s32 base = dn < 1 ? node[0] : node[dn - 1], inc;

		if (start < up) {
			inc = dnlp_sdiv(dnlp_sub(node[up], base), divisor);
			for (m = start; m < up; m++)
				node[m] = dnlp_add(base, dnlp_mul(m - start + 1, inc));
		}
	}
}

// Classifies the nodes, finds the histogram's crossings, reshapes the node curve between them and
// resamples it to curve. The result is unfiltered and not clamped; clahe_tiir filters clash_curve,
// and dnlp_blkwht_bld clamps after the blend.
void get_hist_cross_curve(s32 *curve, const u32 *h, u32 sum, s32 clashbgn, s32 clashend)
{
	s32 total = (s32)sum, F, T, H, Hn, sp, sc, gbase, gain, prec, d0;
	s32 mn1 = param_for_dnlp[DNLP_MIN_SLOP_1ST], mx1 = param_for_dnlp[DNLP_MAX_SLOP_1ST];
	s32 mnm = param_for_dnlp[DNLP_MIN_SLOP_MID], mxm = param_for_dnlp[DNLP_MAX_SLOP_MID];
	s32 mnf = param_for_dnlp[DNLP_MIN_SLOP_FIN], mxf = param_for_dnlp[DNLP_MAX_SLOP_FIN];
	struct xross_state xs;
	int j, c, b, x, k;

	ve_hist_cur_gain = param_for_dnlp[DNLP_VE_HIST_CUR_GAIN];
	ve_hist_cur_gain_precise = param_for_dnlp[DNLP_VE_HIST_CUR_GAIN_PRECISE];
	c_hist_gain_base = param_for_dnlp[DNLP_C_HIST_GAIN_BASE];
	memset(trend, 0, sizeof(trend));
	memset(hist_lpf, 0, sizeof(hist_lpf));
	memset(adp_thrd_local, 0, sizeof(adp_thrd_local));
	for (j = 0; j < DNLP_XROSS_NUM; j++) {
		xross_xidx[j] = -1;
		xross_slop[j] = 256;
		xross_ofst[j] = 0;
	}
	for (j = 0; j < DNLP_NODE_NUM - 1; j++)
		curv_121n_node[j] = 32 * j + 16;
	curv_121n_node[DNLP_NODE_NUM - 1] = 1032;
	if (clashbgn != 0 || clashend != 64) {
		curv_121n_node[2] = 68;
		c = 2;
		b = 30;
	} else {
		curv_121n_node[0] = 4;
		c = 0;
		b = 32;
	}
	memcpy(curv_hist_node, curv_121n_node, sizeof(curv_hist_node));

	/* Node classes from the low-passed histogram. */
	F = total >> 6;
	T = dnlp_mul(3, total) >> 12;
	hist_lpf[0] = dnlp_add(dnlp_add(dnlp_mul(2, (s32)h[0]), (s32)h[1]), (s32)h[2]) >> 2;
	for (j = 0; j < DNLP_NODE_NUM - 1; j++) {
		adp_thrd_local[j] = dnlp_mul(F, adp_thrd[j]) >> 6;
		// Node n averages bins 2 * n - 1 to 2 * n + 2; the min() terms repeat bin 63 at the top
		// instead of reading past it.
		hist_lpf[j + 1] = sum4(h, 2 * j + 1, min(2 * j, 61) + 2, min(2 * j, 60) + 3,
				       min(2 * j, 59) + 4) >> 2;
		H = hist_lpf[j];
		Hn = hist_lpf[j + 1];
		// The low test comes first, so a node under its threshold is never rising or falling.
		// Differences up to T count as flat; for a total of 8294400, T is 6075.
		if (H <= adp_thrd_local[j])
			trend[j] = -1;
		else if (H < dnlp_sub(Hn, T))
			trend[j] = 2;
		else if (H > dnlp_add(Hn, T))
			trend[j] = 1;
		else
			trend[j] = 0;
	}
	if (dnlp_printk & 0x1000000)
		pr_info("dnlp: xross mean %d step %d classes %d %d %d %d\n", F, T, trend[2], trend[8],
			trend[16], trend[24]);

	find_crossings(h, total, c, b, &xs);
	close_crossings(b, &xs);

	for (x = 0; x <= xs.num; x++) {
		s32 xidx = xross_xidx[x], prev = x ? xross_xidx[x - 1] : (clashbgn ? 2 : 0);

		if (x != xs.num)
			expansion_marks(xidx);
		if (x == 0) {
			sp = dnlp_clamp(xs.first_slope, mn1, mx1);
			sc = dnlp_clamp(xross_slop[0], mn1, mx1);
		} else {
			sp = dnlp_clamp(xross_slop[x - 1], mnm, mxm);
			// The last two crossings take the final limits, the ones before them the middle
			// limits.
			sc = x < xs.num - 1 ? dnlp_clamp(xross_slop[x], mnm, mxm) :
					      dnlp_clamp(xross_slop[x], mnf, mxf);
		}
		if (xidx == 0)
			continue;
		curv_hist_node[xidx] = dnlp_add(curv_121n_node[xidx], crossing_lift(x, xidx, &xs));
		crossing_runs(x, xidx, prev, sp, sc);
	}
	d0 = dnlp_sub(curv_hist_node[1], curv_121n_node[1]);
	// Node 0 follows node 1 by half its offset, rounded: 9 becomes 5.
	curv_hist_node[0] = curv_121n_node[0] + (dnlp_add(d0, 1) >> 1);

	/* Resampling to the 65 points with the per-point gains. */
	gbase = c_hist_gain_base;
	gain = ve_hist_cur_gain;
	prec = ve_hist_cur_gain_precise;
	for (k = 0; k < DNLP_CURVE_NUM; k++) {
		s32 g = 16 * k, o;

		/* Odd points are nodes; even points the rounded mean of their two. */
		if (k > clashbgn && k < clashend && (k & 1))
			g = curv_hist_node[k >> 1];
		else if (k > clashbgn && k < clashend)
			g = dnlp_add(dnlp_add(curv_hist_node[k / 2 - 1], curv_hist_node[k / 2]),
				     1) >> 1;
		// Two scalings of the distance from the identity, per point and then overall. On identity
		// nodes point 21 reads node 10, 336, and point 20 the mean of 304 and 336, 320, so both
		// distances are zero and no gain can move them.
		o = dnlp_mul(dnlp_sub(g, 16 * k), c_hist_gain[k]);
		o = dnlp_sdiv(dnlp_add(o, gbase / 2), gbase);
		curve[k] = dnlp_add(16 * k, dnlp_sdiv(dnlp_add(dnlp_mul(o, gain), prec / 2), prec));
	}
	if (dnlp_printk & 0x4000000)
		pr_info("dnlp: xross %d crossings, nodes %d %d %d %d\n", xs.num + 1,
			curv_hist_node[1], curv_hist_node[8], curv_hist_node[16], curv_hist_node[24]);
}

/* The cross curve's filter (enable bit 3). */
void clahe_tiir(void)
{
	int k;

	for (k = 0; k < DNLP_CURVE_NUM; k++)
		clash_curve[k] = dnlp_filter16(&pre_clash_curve[k], clash_curve[k], DNLP_I2R_CLASH);
	if (dnlp_printk & 0x4000)
		pr_info("dnlp: clash filter %d %d %d\n", clash_curve[16], clash_curve[32],
			clash_curve[48]);
}
