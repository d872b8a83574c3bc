// SPDX-License-Identifier: GPL-2.0
/*
 * HDR10 force gain curve: force_ootf_lut4 scaled, held above a highlight
 * floor picked by how much of the picture sits at the top of the 64-bin
 * histogram, and (models 1 and 2) stretched below a display-dependent top
 * node so that the output reaches that node's output.
 */
#include <linux/kernel.h>
#include <linux/math64.h>
#include <linux/printk.h>

#include "hdr10_tmo.h"

#define TMO_BANDS 10

/* Display band 0..9 of the display peak's code. */
static int display_band(s32 d)
{
	static const s32 top[TMO_BANDS - 1] = { 592, 635, 667, 691, 711, 728, 743, 757, 769 };
	int v;

	for (v = 0; v < TMO_BANDS - 1; v++)
		if (d <= top[v])
			return v;
	return TMO_BANDS - 1;
}

/* First node of the top stretch: 95 at code 594 up to 113 at 770. */
static int top_start_node(s32 d)
{
	if (d < 594)
		return 95;
	if (d <= 636)
		return 95 + ((4 * d - 68) % 256) * 191 / 8192;
	if (d <= 692)
		return 99 + (((6 * d - 3816) % 65536) >> 3) * 9363 / 65536;
	if (d > 770)
		return 113;
	return 105 + (((8 * d - 5536) % 65536) >> 1) * 26887 / (1 << 20);
}

/* The highlight floor from min_pos_idx m and the band's floors f[0..3]. */
static s32 highlight_floor(const struct tmo_param_block *blk, const s32 *f, s64 m)
{
	s64 i0 = blk->force_clip_idx0, i1 = blk->force_clip_idx1;

	if (!blk->force_clip_en)
		return blk->force_clip_default;
	if (m <= i0)
		return f[0];
	if (m >= blk->force_clip_idx2)
		return f[3];
	/* both halves divide by the first interval; equal breakpoints give 0 */
	if (m < i1)
		return (s32)(f[0] - tmo_div((m - i0) * ((s64)f[0] - f[1]), i1 - i0));
	return (s32)(f[1] - tmo_div((m - i1) * ((s64)f[1] - f[2]), i1 - i0));
}

void force_ogain_model(const struct tmo_param_block *blk, s32 *force, const u32 *hdr_hist,
		       const u16 *vpp_hist)
{
	static const s32 no_floors[4];
	const s32 *floors;
	u32 h64[TMO_VPP_HIST_NUM], n = 0, t;
	s64 sum = 0, acc = 0, avg, min_pos = 0, z, h, cap;
	bool m12 = blk->tmo_model == 1 || blk->tmo_model == 2;
	int i, v, r, b;
	s32 l;

	if (!blk->tmo_en)
		return;
	if (hdr10_tmo_debug)
		pr_info("hdr_hist_sel = %d\n", blk->hdr_hist_sel);
	v = display_band(blk->reg_display_e);
	floors = blk->force_clip_table ? blk->force_clip_table + 4 * v : no_floors;
	for (i = 0; i < TMO_VPP_HIST_NUM; i++) {
		h64[i] = blk->hdr_hist_sel ? hdr_hist[2 * i] + hdr_hist[2 * i + 1] : vpp_hist[i];
		n += h64[i];
		sum += (s64)i * h64[i];
	}
	avg = n >= 2 ? div64_s64(sum, n) : sum;
	t = ((u32)blk->force_hl_ratio * n) >> 10;
	/* the first index from the top where the running share reaches t */
	for (i = TMO_VPP_HIST_NUM - 1; i >= 0; i--) {
		acc += h64[i];
		if (acc > 0 && acc >= t) {
			min_pos = i;
			break;
		}
	}
	l = highlight_floor(blk, floors, min_pos);
	if (hdr10_tmo_debug)
		pr_info("avg_luma = %lld, min_pos_idx = %lld, highlight_lut_clip = %d\n", avg, min_pos, l);

	for (i = 0; i < TMO_OGAIN_NUM; i++) {
		s32 e = force[i];

		if (m12)
			force[i] = e = (s32)(((s64)force_ootf_lut4[i] * blk->force_gain_scale + 128) >> 8);
		if ((u32)e < (u32)l)
			force[i] = e = l;
		if (blk->force_post_en) {
			s32 p = (s32)(((s64)e * blk->force_post_scale + 128) >> 8);

			force[i] = (u32)l > (u32)p ? l : p;
		}
	}

	r = top_start_node(blk->reg_display_e);
	if (!blk->force_top_en || !m12 || !blk->force_top_node || !blk->force_top_scale)
		return;
	b = blk->force_top_node[v];
	/* a top node outside the 149 gains: no stretch */
	if (b <= r || b >= TMO_OGAIN_NUM)
		return;
	z = tmo_div(mul_wrap(mul_wrap((s64)tmo_grid[b], force[b]), 1024),
		    max_t(s64, mul_wrap((s64)tmo_grid[r], force[r]), 1));
	h = blk->force_top_scale[v];
	cap = mul_wrap((s64)(tmo_grid[b] >> 4), force[b]);
	for (i = 1; i <= max(1, b - 2); i++) {
		s64 x = (s64)(tmo_grid[i] >> 4);
		s64 g = mul_wrap(x, mul_wrap(mul_wrap(force[i], z), h) >> 18);

		force[i] = (s32)tmo_div(min(g, cap), max_t(s64, x, 1));
	}
}
