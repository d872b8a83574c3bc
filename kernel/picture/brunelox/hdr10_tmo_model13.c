// SPDX-License-Identifier: GPL-2.0
/*
 * HDR10 models 1 to 3: model 0's 13-point curve (its own highlight scan and
 * a fitting frame still bent from virtual statistics), outputs with 12 or 16
 * fraction bits, a single-bin curve that pulls the curve towards itself at
 * the dominant bin, a sort, and the soft clip's 49-point curve, which gives
 * the gains when the module parameter soft_clip_en is set. Also the chroma
 * roll-off of cgain 39..64.
 */
#include <linux/kernel.h>
#include <linux/math64.h>
#include <linux/printk.h>
#include <linux/string.h>

#include "hdr10_tmo.h"

/* Work arrays (module-static: the hook is never re-entered). */
static struct {
	s64 px[TMO_POINT_NUM];
	s64 py[TMO_POINT_NUM];
	s64 single[TMO_POINT_NUM];
	s64 x25[25], y25[25];
	s64 x2[TMO_SOFT_NUM], y2[TMO_SOFT_NUM];
} mc;

/* 2^(f / 4096) with 12 fraction bits, f in 0..4095, from pow_lut. */
static s64 exp2_frac12(u32 f)
{
	s64 p0 = pow_lut[f >> 7], p1 = pow_lut[(f >> 7) + 1];

	return ((p0 * 128 + 64 + (p1 - p0) * (f & 0x7F)) >> 7) >> 4;
}

/* (P / 4096)^gamma of a 12-bit PQ code P as a 10-bit code in Q8, quarter steps. */
static s64 pq_gamma(s64 p, s32 gamma)
{
	s32 g = 0, c, e, f;
	s64 n;

	if (p > 0) {
		u32 frac, m;
		int l = tmo_log2_squaring((u64)p, 9, &frac, &m);

		g = (s32)((((s64)l << 21) + ((s64)frac << 12) + (((m & 0x7FFF) >> 11) << 8) + 256) >> 9);
	}
	c = (s32)((u32)gamma * (u32)(g - 0xC000));
	e = c >> 24;
	f = (c >> 12) - e * 4096;
	if (e <= -13)
		return 0;
	n = (e >= 0 && f == 0) ? 4096 : exp2_frac12(f);
	/* beyond code 1024 the lookup clamps: cap the shift */
	return ((n << min(e + 12, 40)) >> 6) & ~63ll;
}

void soft_clip(const struct tmo_param_block *blk, s64 *y2, s64 *x2, s64 *py, const s64 *px,
	       int knee)
{
	const u32 *lut = blk->eotf_lut;
	s32 mode = blk->soft_clip_mode;
	s64 *x25 = mc.x25, *y25 = mc.y25, d;
	int k, j, l, kn, b, n, i = 0, s, start, end, end2;

	/* Knee 12 would carry steps 5 and 6 past the arrays' ends. */
	knee = clamp(knee, 0, 11);
	if (mode) {
		for (k = 1; k < TMO_POINT_NUM; k++)
			py[k] = min(py[k], TMO_PEAK);
		b = mode == 1 ? 12 : knee;
		for (k = 1; k < b; k++)
			py[k] = (py[k - 1] + 2 * py[k] + py[k + 1]) >> 2;
	}
	x25[0] = 0;
	y25[0] = 0;
	for (k = 0; k < 12; k++) {
		x25[2 * k + 1] = (px[k] + px[k + 1]) >> 1;
		x25[2 * k + 2] = px[k + 1];
		y25[2 * k + 2] = py[k + 1];
		y25[2 * k + 1] = k <= 10 ? (9 * py[k] + 6 * py[k + 1] + py[k + 2]) >> 4 :
					   (py[11] + py[12]) >> 1;
	}
	kn = py[knee] < TMO_PEAK ? knee + 1 : knee;
	for (j = 1; j < 25 && j < 2 * kn; j++) {
		s64 p = pqoetf(min_t(s64, y25[j], 0x0FFFFFFF) * 16);
		s32 gamma = (s32)(((s64)blk->soft_clip_gamma_lo * (4096 - 4 * x25[j]) +
				   (s64)blk->soft_clip_gamma_hi * 4 * x25[j]) >> 8);

		y25[j] = tmo_eotf(lut, pq_gamma(p, gamma));
	}
	if (mode) {
		n = mode == 1 ? 24 : 2 * kn;
		for (j = 1; j < n; j++)
			y25[j] = (y25[j - 1] + 2 * y25[j] + y25[j + 1]) >> 2;
	}
	for (k = 0; k < 24; k++) {
		x2[2 * k + 2] = x25[k + 1];
		x2[2 * k + 1] = (x25[k] + x25[k + 1]) >> 1;
	}
	for (k = 1; k <= 24; k++) {
		y2[2 * k] = y25[k];
		if (k <= 22)
			y2[2 * k - 1] = div64_s64(125 * y25[k - 1] + 75 * y25[k] + 15 * y25[k + 1] +
						  y25[k + 2], 216);
		else
			y2[2 * k - 1] = (y25[k - 1] + y25[k]) >> 1;
	}
	for (k = 2; k < 2 * kn; k++)
		y2[2 * k - 2] = (y2[2 * k - 3] + y2[2 * k - 1]) >> 1;

	/* Roll-off along a quarter sine from the knee towards the clip point. */
	for (l = 0; l < 48; l++) {
		if (x2[l] <= blk->soft_clip_knee && blk->soft_clip_knee <= x2[l + 1]) {
			i = l;
			break;
		}
	}
	s = 4 * kn - 2;
	start = max(s, 8);
	end = min(max(i, 4 * kn + 2), 47);
	if (s <= 48) {
		d = (s32)(y2[end] - y2[start]);
		for (l = start; l < TMO_SOFT_NUM; l++) {
			if (l <= end) {
				if (end > start)
					y2[l] = y2[start] +
						((soft_curve[100 * (l - start) / (end - start)] * d) >> 12);
			} else if (mode == 2) {
				y2[l] = TMO_PEAK;
			}
		}
	}
	end2 = min(end, start + 2);
	for (l = start - 2; l < end2; l++)
		y2[l] = (y2[l - 1] + 2 * y2[l] + y2[l + 1]) >> 2;
	for (l = 1; l < TMO_SOFT_NUM; l++) {
		x2[l] = tmo_eotf(lut, x2[l] * 256);
		if (hdr10_tmo_debug)
			pr_info("point_x2[%d] = %lld, point_y2[%d] = %lld\n", l, x2[l], l, y2[l]);
	}
}

/* The single-bin curve: the reference curve on its own words, linearised. */
static void single_bin_basic_curve_gen(const struct tmo_param_block *blk, s64 *y, int s)
{
	const s32 w[4] = { blk->reg_sb_knee_w0, blk->reg_sb_knee_w1, blk->reg_sb_knee_w2,
			   blk->reg_sb_knee_w3 };

	tmo_reference_curve(y, blk->reg_sb_display_e, blk->reg_sb_lum_ref, blk->reg_sb_middle_a,
			    blk->reg_sb_low_s, w);
	tmo_linearise_out(blk->eotf_lut, y, blk->reg_sb_display_e, s);
}

/* Gain (12 fraction bits) taking the adaptive curve to the single-bin curve at
 * the dominant bin; the adaptive curve is made non-decreasing on the way. */
static s64 single_bin_static_gain(const s64 *single, s64 *adaptive, const struct tmo_sp_record *sp)
{
	int l = sp->status == 1 ? sp->first : sp->second;
	int f = 12 * l / 127, next = min(f, 11) + 1, lo = l - 127 * f / 12, k;
	s64 a, b;

	a = single[f] + div64_s64((single[next] - single[f]) * lo, 12);
	for (k = 2; k < TMO_POINT_NUM; k++)
		adaptive[k] = max(adaptive[k], adaptive[k - 1]);
	b = adaptive[f] + div64_s64((adaptive[next] - adaptive[f]) * lo, 12);
	return b ? div64_s64(mul_wrap(a, 4096), b) : 4096;
}

static void sort_curve(s64 *y)
{
	int pass, k;

	for (pass = 0; pass < 12; pass++) {
		bool swapped = false;

		for (k = 0; k < 12; k++) {
			if (y[k] > y[k + 1]) {
				s64 t = y[k];

				y[k] = y[k + 1];
				y[k + 1] = t;
				swapped = true;
			}
		}
		if (!swapped)
			break;
	}
}

void dynamic_tmo_model(int *out, struct tmo_param_block *blk, s32 hsize, s32 vsize,
		       const u32 *hdr_hist, const struct tmo_sp_record *sp, bool soft_clip_on)
{
	s64 *px = mc.px, *py = mc.py;
	int shift = tmo_gain_shift(blk), s = blk->reg_ogain_16bit ? 16 : 12;
	int k, n, knee = 11;
	s32 *cgain = out + TMO_OGAIN_NUM;

	if (!blk->tmo_en)
		return;
	/* Without the driver's tables there is no curve: unity gains. */
	if (!blk->eotf_lut || !blk->base_curve) {
		tmo_unity(out, blk);
		return;
	}
	tmo_curve_start(blk, px, py);
	memcpy(mc.single, py, sizeof(mc.single));
	memset(mc.x2, 0, sizeof(mc.x2));
	memset(mc.y2, 0, sizeof(mc.y2));
	if (sp->status)
		single_bin_basic_curve_gen(blk, mc.single, s);

	if (blk->tmo_en == 2)
		knee = tmo_model_reference_curve(blk, py);
	else if (blk->tmo_en == 1)
		knee = tmo_adaptive_curve(blk, py, hsize, vsize, hdr_hist, true);
	tmo_linearise_out(blk->eotf_lut, py, blk->reg_display_e, s);

	for (n = 39; n < TMO_CGAIN_NUM; n++)
		cgain[n] = max(0, 1024 - ((s32)((u32)(16 * n - 614) * (u32)blk->cgain_slope) >> 10));

	if (blk->tmo_en == 1 && (sp->status == 1 || sp->status == 2)) {
		s64 gain = single_bin_static_gain(mc.single, py, sp);

		for (k = 1; k < TMO_POINT_NUM; k++)
			py[k] = mul_wrap(py[k], gain) >> 12;
	}
	sort_curve(py);
	soft_clip(blk, mc.y2, mc.x2, py, px, knee);

	for (k = 1; k < TMO_POINT_NUM; k++) {
		px[k] = tmo_eotf(blk->eotf_lut, px[k] * 256);
		if (hdr10_tmo_debug)
			pr_info("point_x[%d] = %lld, point_y[%d] = %lld\n", k, px[k], k, py[k]);
	}
	for (n = 1; n < TMO_OGAIN_NUM; n++) {
		s64 x = (s64)(tmo_grid[n] >> 4);

		out[n] = soft_clip_on ? tmo_sample_gain(mc.x2, mc.y2, TMO_SOFT_NUM, x, shift) : oo_gain(px, py, x, shift);
	}
	out[0] = out[1];
}
