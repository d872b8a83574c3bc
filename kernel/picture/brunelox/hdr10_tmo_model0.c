// SPDX-License-Identifier: GPL-2.0
/*
 * HDR10 model 0: a 13-point tone curve over the 10-bit PQ codes, bent from
 * the frame's statistics and the display peak, linearised through the
 * driver's EOTF table and sampled as gain = output / input at the 149 nodes.
 * The curve operations (EOTF lookup, knee smoothing, builds A and B, oo_gain)
 * serve the other models too.
 */
#include <linux/kernel.h>
#include <linux/math64.h>
#include <linux/printk.h>
#include <linux/string.h>

#include "hdr10_tmo.h"

const s64 point_x_init[TMO_POINT_NUM] = {
	0, 128, 256, 384, 512, 576, 640, 704, 768, 832, 896, 960, 1024
};

/* One curve under construction (module-static: the hook is never re-entered). */
static struct {
	s64 px[TMO_POINT_NUM];
	s64 py[TMO_POINT_NUM];
	s64 pn[TMO_POINT_NUM];	/* pn[k + 1]: pixels of segment k */
} curve;

static s64 abs64(s64 v)
{
	return v < 0 ? -v : v;
}

/* Linear light (2^28 = 10000 cd/m2) of a code with 8 fraction bits. */
s64 tmo_eotf(const u32 *lut, s64 c256)
{
	s64 e, d, c;
	s64 j;

	c256 = min_t(s64, max_t(s64, c256, 0), 1024 * 256);
	c = c256 >> 8;
	if (c256 < 16 * 256) {
		/* entries 0..16 are codes 0..16 */
		e = lut[c];
		d = (s64)lut[c + 1] - e;
		return e + ((((d * (c256 & 255)) >> 2) + 32) >> 6);
	}
	/* entry 14 + c / 8 is code c for c = 16, 24 .. 1024 */
	j = min_t(s64, c >> 3, 127);
	e = lut[j + 14];
	d = (s64)lut[j + 15] - e;
	return e + ((((d * (c256 - j * 2048)) >> 5) + 32) >> 6);
}

static void knee_blend(s64 *y, int k, s32 w)
{
	y[k] = (y[k + 1] * w + y[k] * (128 - w)) >> 7;
}

static void knee_smooth(s64 *y, int f, s32 w0, s32 w1, s32 w2, s32 w3)
{
	if (f < 5)
		return;
	if (f >= 10) {
		knee_blend(y, 10, w3);
		knee_blend(y, 9, w2);
		y[7] = (y[9] * w1 + y[7] * (128 - w1)) >> 7;
		y[8] = (y[8] + y[7]) >> 1;
		y[5] = (y[7] * w0 + y[5] * (128 - w0)) >> 7;
		y[6] = (y[5] + y[7]) >> 1;
		return;
	}
	if (f >= 8)
		knee_blend(y, 8, w3);
	if (f >= 7)
		knee_blend(y, 7, w2);
	if (f >= 6)
		knee_blend(y, 6, w1);
	knee_blend(y, 5, w0);
}

/*
 * tmo_en 2 (and the single-bin curve with its own words): the middle point
 * weighted towards the display, a line to the top, the knee smoothed.
 * Returns the knee index f.
 */
int tmo_reference_curve(s64 *y, s64 d, s64 r, s64 a, s64 s, const s32 *w)
{
	int k, f = 11;

	y[4] = (y[4] * a + tmo_div(y[4] * d * (128 - a), r)) >> 7;
	y[2] = (y[4] * s + tmo_div(y[2] * d * (128 - s), r)) >> 7;
	y[12] = tmo_div(d * 262144, r);
	y[1] = y[2] >> 1;
	y[3] = (y[2] + y[4]) >> 1;
	for (k = 5; k <= 12; k++)
		y[k] = y[4] + tmo_div((y[12] - y[4]) * (point_x_init[k] - 512), 512);
	for (k = 4; k <= 11; k++)
		if (point_x_init[k] <= r && r <= point_x_init[k + 1])
			f = k;
	knee_smooth(y, f, w[0], w[1], w[2], w[3]);
	return f;
}

int tmo_model_reference_curve(const struct tmo_param_block *blk, s64 *y)
{
	const s32 w[4] = { blk->reg_knee_w0, blk->reg_knee_w1, blk->reg_knee_w2, blk->reg_knee_w3 };

	return tmo_reference_curve(y, blk->reg_display_e, blk->reg_lum_ref, blk->reg_middle_a,
				   blk->reg_low_s, w);
}

/*
 * Build A, the straight knee: o is h's segment, j is m's; top = D·t·256 /
 * top_div; points below the knee lie on the line through (line_x, y[o+1]),
 * points between the knee and j rise by (top − y[o+1]) / slope_div; limit
 * (when positive) caps top and the knee point. Returns o.
 */
static int build_a_knee(const struct tmo_param_block *blk, s64 *y, s64 h, s64 m, s64 d,
			s64 top_div, s64 line_x, s64 slope_div, s64 limit)
{
	const s64 *px = point_x_init;
	int k, o = 0, j = 12;
	s64 t = 1024, top, knee;

	for (k = 1; k <= 12; k++) {
		if (px[k - 1] <= h && h <= px[k])
			o = k - 1;
		if (px[k - 1] <= m && m <= px[k]) {
			j = k;
			t = px[k];
			break;
		}
	}
	top = tmo_div(d * t * 256, top_div);
	knee = (top * blk->reg_knee_ratio) >> 10;
	if (limit > 0) {
		top = min(top, limit);
		knee = min(knee, limit);
	}
	y[j] = top;
	y[o + 1] = knee;
	for (k = 1; k <= 12; k++) {
		if (k == o + 1 || k == j)
			continue;
		if (k <= o)
			y[k] = tmo_div(px[k] * y[o + 1], line_x);
		else if (k < j)
			y[k] = y[o + 1] + tmo_div((top - y[o + 1]) * (px[k] - px[o + 1]), slope_div);
		else
			y[k] = top;
	}
	return o;
}

static int build_a(const struct tmo_param_block *blk, s64 *y, s64 h, s64 m, s64 d)
{
	return build_a_knee(blk, y, h, m, d, m, h, m - h, 0);
}

/* y[k] moves by a pixel-count imbalance towards its lower or upper neighbour. */
static void move_point(s64 *y, int k, s64 below, s64 lo_cnt, s64 hi_cnt, s64 s_dn, s64 s_up)
{
	s64 sum = lo_cnt + hi_cnt, delta = hi_cnt - lo_cnt;

	if (!sum)
		return;
	if (delta >= 0)
		y[k] -= tmo_div((y[k] - below) * delta * 64 * s_dn, sum) >> 13;
	else
		y[k] += tmo_div((y[k + 1] - y[k]) * -delta * 64 * s_up, sum) >> 13;
}

/* Build B: the histogram's segment counts shape the curve around h; returns o. */
static int build_b(const struct tmo_param_block *blk, s64 *y, const u32 *hist, s64 h, s64 d,
		    s64 a)
{
	const s64 *px = point_x_init;
	s64 *pn = curve.pn;
	s64 y12, base4, r, dy, z, div;
	int k, i, o = 11, lo;

	for (k = 0; k < 12; k++) {
		int first = k < 4 ? 16 * k : 8 * (k + 4), n = k < 4 ? 16 : 8;

		pn[k + 1] = 0;
		for (i = first; i < first + n; i++)
			pn[k + 1] += hist[i];
	}
	for (k = 0; k < 12; k++)
		if (px[k] <= h && h <= px[k + 1])
			o = k;
	if (hdr10_tmo_debug)
		for (k = 0; k < 12; k++)
			pr_info("point_num[%d] = %lld, \n", k + 1, pn[k + 1]);

	/* A sparse highlight segment walks h down, never below segment 0. */
	if (pn[o] < blk->reg_sparse_cnt) {
		while (h > d && o > 0) {
			s64 v = pn[o - 1];

			h -= 64;
			o--;
			if (v >= blk->reg_sparse_cnt)
				break;
		}
	}

	y[4] = (y[4] * a + tmo_div(px[4] * d * (128 - a) * 256, h)) >> 7;
	move_point(y, 4, y[3], pn[4], pn[5] + pn[6], blk->reg_middle_s, blk->reg_middle_s_up);
	if (hdr10_tmo_debug)
		pr_info("point_y[4] = %lld, middle_a = %d, point_y[3] = %lld, point_y[5] = %lld, point_num[6] = %lld, reg_middle_s= %d\n",
			y[4], (int)a, y[3], y[5], pn[6], blk->reg_middle_s);

	y12 = tmo_div(d * 1024 * 256, h);
	base4 = (s32)((u32)blk->base_curve[4] << 8);
	r = tmo_div(y[4] * 1024, base4);
	lo = max(o - 1, 0);
	for (k = 1; k <= 12; k++) {
		if (px[k] < 512) {
			if (base4)
				y[k] = (y[k] * r) >> 10;
		} else if (px[k] > 512 && px[k] < h) {
			y[k] = y[4] + tmo_div((d * 256 - y[4]) * (px[k] - 512), h - 512);
		} else if (px[k] > h) {
			y[k] = y[lo] + tmo_div((y12 - y[lo]) * (px[k] - px[lo]), 1024 - px[lo]);
		}
	}

	move_point(y, 3, y[2], pn[3], pn[4], blk->reg_low_s, blk->reg_low_s);
	move_point(y, 1, 0, pn[1], pn[2], blk->reg_low_s, blk->reg_low_s);
	move_point(y, 2, y[1], pn[2], pn[3], blk->reg_low_s, blk->reg_low_s);

	if (o < 5)
		return o;
	for (k = 5; k < o; k++) {
		s64 sum = pn[k] + pn[k + 1], step;

		if (!sum)
			continue;
		step = tmo_div(abs64(pn[k] - pn[k + 1]) * 256, sum) * blk->reg_high_s;
		if (blk->reg_high_s_mode == 2 || (blk->reg_high_s_mode == 1 && pn[k] >= pn[k + 1]))
			y[k] += (step * (y[k + 1] - y[k])) >> 15;
		else if (blk->reg_high_s_mode == 1)
			y[k] -= (step * (y[k] - y[k - 1])) >> 15;
	}
	dy = abs64(y[o] - 256 * d);
	if (pn[o] < pn[o + 1]) {
		div = (s64)blk->reg_top_dn_div * d;
		z = div ? tmo_div(h * 64 * dy, div) >> 6 : 256;
	} else {
		div = h * 64 * dy;
		z = div ? tmo_div((s64)blk->reg_top_up_num * d * 65536, div) : 256;
	}
	z = min_t(s64, z, 256);
	y[o] -= (z * blk->reg_top_s * (y[o] - y[o - 1])) >> 15;
	return o;
}

static s32 slope(s32 g, s32 s, s32 l, s32 m)
{
	return (s32)((u32)g * (u32)s * 128u) / (l + m);
}

/* h between L and M by the slope v: (M·v + (8192 − v)·L) >> 13 in 32 bits. */
static s32 knee_mix(s32 hi, s32 lo, s32 v)
{
	return (s32)((u32)hi * (u32)v + (u32)(8192 - v) * (u32)lo) >> 13;
}

/* The highlight level h between L and M by the frame's branch (32-bit). */
static s32 highlight_tree(const struct tmo_param_block *blk, s32 m, s32 l, s32 avg, s32 g, s32 d)
{
	if (avg - d <= blk->reg_avg_margin) {
		if (g > blk->reg_hl_gap_th2)
			return knee_mix(m, l, slope(g, blk->reg_knee_w1, l, m));
		if (l - d >= blk->reg_hl_margin1 &&
		    (l - d >= blk->reg_hl_margin2 || g >= blk->reg_hl_gap_th3))
			return l;
		if (l >= (s32)((u32)blk->reg_hl_disp_ratio * (u32)d) >> 7)
			return knee_mix(m, l, slope(g, blk->reg_knee_w3, l, m));
		return knee_mix(l, m, slope(g, blk->reg_knee_w2, l, m));
	}
	if (g <= blk->reg_hl_gap_th0) {
		if (g < blk->reg_hl_gap_th1)
			return (s32)((u32)blk->reg_hl_avg_mix * (u32)avg +
				     (u32)(256 - blk->reg_hl_avg_mix) * (u32)l) >> 8;
		return l;
	}
	return knee_mix(m, l, slope(g, blk->reg_knee_w0, l, m));
}

/*
 * tmo_en 1: highlight scan, gate, middle weight, highlight level, build A or
 * B. With models13 the scan and a fitting frame follow models 1 to 3. Returns
 * the knee index: the segment of the build that ran, else 11.
 */
int tmo_adaptive_curve(const struct tmo_param_block *blk, s64 *y, s32 hsize, s32 vsize,
		       const u32 *hist, bool models13)
{
	s64 d = blk->reg_display_e, pixels = (s64)hsize * vsize;
	s64 t = (pixels * blk->reg_lum_ref) >> 14;
	s64 acc = 0, w = 0, avg;
	s32 num = 1020, max_lum = 1023, m, l, a, h;
	int i;

	for (i = 127; i >= 0; i--) {
		bool counted = (s64)hist[i] <= (s64)blk->reg_skip_bin_cnt * 1024 ||
			       i <= blk->reg_skip_bin_idx;

		if (acc < t) {
			if (models13 || counted)
				acc += hist[i];
			num -= 8;
		} else if (models13 && !counted) {
			num -= 8;
		}
		if (!acc)
			max_lum = 8 * i;
		w += (s64)hist[i] * (8 * i + 4);
	}
	avg = pixels ? div64_s64(w * 64, pixels) >> 6 : 0;
	m = max(max_lum, 8);
	l = max(num, 8);
	if (hdr10_tmo_debug)
		pr_info("max_lum = %d, high_light_num = %d, %s = %lld, avg_lum = %d, reg_middle_a = %d, reg_middle_a_adj = %d, reg_display_e = %d \n",
			m, l, models13 ? "sum_light" : "sumlight", w, (s32)avg, blk->reg_middle_a,
			blk->reg_middle_a_adj, blk->reg_display_e);

	if (m - d <= blk->reg_maxl_margin || l - d <= blk->reg_hl_margin) {
		s32 mv, lv, top_div;

		if (!models13) {
			if (max_lum >= 154)
				build_a(blk, y, l, m, d);
			return 11;
		}
		if (max_lum <= blk->reg_fit_maxl_th)
			return 11;
		/* A fitting frame still bent: virtual statistics above the display. */
		mv = d + blk->reg_maxl_margin;
		lv = d + blk->reg_hl_margin;
		h = highlight_tree(blk, mv, lv, (s32)(((s64)blk->reg_fit_avg_ratio * mv) >> 10),
				   blk->reg_maxl_margin - blk->reg_hl_margin, d);
		if (h > mv)
			h = (s32)(819u * l + 205u * mv) >> 10;
		if (hdr10_tmo_debug)
			pr_info("high_light_num = %d\n", h);
		top_div = max(max_lum, 500);
		return build_a_knee(blk, y, h, mv, d, top_div, l, top_div - l, 262144);
	}

	a = blk->reg_middle_a;
	if (m - avg > blk->reg_middle_a_th)
		a = min((s32)((u32)blk->reg_display_e * (u32)(m - avg) *
			      (u32)blk->reg_middle_a_adj) >> 20, 128);
	h = highlight_tree(blk, m, l, avg, m - l, d);
	if (h > m)
		h = (s32)(205u * m + 819u * l) >> 10;
	if (hdr10_tmo_debug)
		pr_info("high_light_num = %d\n", h);

	if (h - d <= blk->reg_hl_build_th)
		return build_a(blk, y, h, m, d);
	return build_b(blk, y, hist, h, d, a);
}

/* Gain y/x at x on the n-point linear curve, with `shift` fraction bits, rounded. */
s32 tmo_sample_gain(const s64 *px, const s64 *py, int n, s64 x, int shift)
{
	s64 y = py[n - 1];
	int k;

	if (x < px[0])
		return 0;
	for (k = 0; k < n - 1; k++) {
		if (px[k] <= x && x < px[k + 1]) {
			s64 slope = tmo_div((py[k + 1] - py[k]) * 256, px[k + 1] - px[k]);

			y = py[k] + ((slope * (x - px[k])) >> 8);
			break;
		}
	}
	return (s32)((tmo_div((s64)((u64)y << (shift + 8)), x) + 128) >> 8);
}

s32 oo_gain(const s64 *px, const s64 *py, s64 x, int shift)
{
	return tmo_sample_gain(px, py, TMO_POINT_NUM, x, shift);
}

/* Outputs relative to the display peak d: (L(y) << s) / (L(d·256) >> 16). */
void tmo_linearise_out(const u32 *lut, s64 *py, s64 d, int s)
{
	s64 ld;
	int k;

	d = min_t(s64, max_t(s64, d, 0), 1024);
	ld = max_t(s64, tmo_eotf(lut, d * 256) >> 16, 1);
	for (k = 1; k < TMO_POINT_NUM; k++)
		py[k] = div64_s64(tmo_eotf(lut, py[k]) << s, ld);
}

/* The curve's start: the input codes and the base curve in Q8. */
void tmo_curve_start(const struct tmo_param_block *blk, s64 *px, s64 *py)
{
	int k;

	memcpy(px, point_x_init, sizeof(point_x_init));
	for (k = 0; k < TMO_POINT_NUM; k++)
		py[k] = (s32)((u32)blk->base_curve[k] << 8);
}

void tmo_unity(int *out, const struct tmo_param_block *blk)
{
	int n;

	for (n = 0; n < TMO_OGAIN_NUM; n++)
		out[n] = 1 << tmo_gain_shift(blk);
}

void dynamic_tmo(int *out, struct tmo_param_block *blk, s32 hsize, s32 vsize,
		 const u32 *hdr_hist)
{
	s64 *px = curve.px, *py = curve.py;
	int shift = tmo_gain_shift(blk);
	int k, n;

	/* Without the driver's tables there is no curve: unity gains. */
	if (!blk->eotf_lut || !blk->base_curve) {
		tmo_unity(out, blk);
		return;
	}
	tmo_curve_start(blk, px, py);
	if (blk->tmo_en == 2)
		tmo_model_reference_curve(blk, py);
	else if (blk->tmo_en == 1)
		tmo_adaptive_curve(blk, py, hsize, vsize, hdr_hist, false);

	tmo_linearise_out(blk->eotf_lut, py, blk->reg_display_e, 12);
	for (k = 1; k < TMO_POINT_NUM; k++) {
		px[k] = tmo_eotf(blk->eotf_lut, px[k] * 256);
		if (hdr10_tmo_debug)
			pr_info("point_x[%d] = %lld, point_y[%d] = %lld\n", k, px[k], k, py[k]);
	}
	for (n = 1; n < TMO_OGAIN_NUM; n++)
		out[n] = oo_gain(px, py, (s64)(tmo_grid[n] >> 4), shift);
	out[0] = out[1];
}
