/* SPDX-License-Identifier: GPL-2.0 */
/*
 * The stand-in media driver's fixed DNLP, local-contrast and frequency-meter
 * inputs, shared with the user-space build that plays the same calls: a
 * sequence of 1920x1080 frames (bimodal, a shift, a dark cut, a fade back)
 * through the refresh and frame hooks with both level adjustments on; an 8x12
 * grid through the node patch and the curve filter over three frames with an
 * OSD band switching on; the meter for 3840x2160. Each part's result is an
 * FNV-1a checksum of what the driver reads back.
 */
#ifndef TVN_MEDIA_DNLP_H
#define TVN_MEDIA_DNLP_H

#include <tvndvb/tvn_media.h>

#define TVN_DNLP_FRAMES 5
#define TVN_LC_ROWS 8
#define TVN_LC_COLS 12
#define TVN_LC_FRAMES 3

struct tvn_media_dnlp_result {
	u32 dnlp, lc, fmeter;
	char text[80];
};

static inline u32 tvn_media_fnv(u32 h, u32 v)
{
	int b;

	for (b = 0; b < 4; b++)
		h = (h ^ ((v >> (8 * b)) & 0xff)) * 16777619u;
	return h;
}

/* Frame f's histogram (65 words) with its 8-bit luma sum; returns the total. */
static inline u32 tvn_media_dnlp_hist(int f, u32 *h, u32 *luma_sum)
{
	static const u8 peak[TVN_DNLP_FRAMES][2] = {
		{ 12, 44 }, { 14, 46 }, { 3, 8 }, { 6, 20 }, { 10, 40 },
	};
	u32 total = 0, sum = 0;
	int i;

	for (i = 0; i < 65; i++)
		h[i] = 0;
	for (i = 0; i < 64; i++) {
		int d0 = i - peak[f][0], d1 = i - peak[f][1];
		u32 v = 200 + 40000 / (1 + d0 * d0) + 25000 / (1 + d1 * d1);

		h[i] = v;
		total += v;
		sum += v * (4 * i + 2);
	}
	*luma_sum = sum;
	return total;
}

/* Block b's 17-word histogram and six nodes in frame f of the grid. */
static inline void tvn_media_lc_block(int f, int b, s32 *hist, s32 *nodes)
{
	int row = b / TVN_LC_COLS, i;
	u32 x = 2654435761u * (u32)(b + 1) + 40503u * (u32)(f + 1);

	for (i = 0; i < 17; i++) {
		x = x * 1103515245u + 12345u;
		hist[i] = i < 16 ? (s32)((x >> 16) % 500) : 0;
	}
	/* Rows 6 and 7 carry a black OSD band from the second frame on. */
	if (f >= 1 && row >= 6)
		hist[0] = 9000;
	nodes[0] = 64 + (s32)(x % 64);
	nodes[1] = 32 + (s32)((x >> 8) % 64);
	nodes[2] = 300 + (s32)((x >> 4) % 400) + 40 * f;
	nodes[3] = 900 + (s32)((x >> 12) % 100);
	nodes[4] = 850 + (s32)((x >> 3) % 150);
	nodes[5] = 400 + (s32)((x >> 6) % 300);
}

struct tvn_media_lc_driver {
	s32 curve[LC_CURVE_WORDS], pre[LC_CURVE_WORDS];
	s64 acc[LC_BLOCK_MAX * LC_NODE_WORDS];
	s32 ints[19];
	s32 tune[7];
	s32 nodes[LC_CURVE_WORDS];
	s32 hist[LC_BLOCK_MAX * LC_HIST_WORDS];
	struct fmeter_counts counts;
	int fm_dbg;
};

static inline struct tvn_media_dnlp_result
tvn_media_dnlp_run_with(struct dnlp_hook_block *d, struct lc_hook_block *l,
			struct fmeter_hook_block *m, struct tvn_media_lc_driver *drv)
{
	struct tvn_media_dnlp_result r = { 2166136261u, 2166136261u, 2166136261u, "" };
	s32 **lc_ints[19] = {
		&l->iir_shift, &l->osd_below_st, &l->osd_below_ed, &l->osd_above_st,
		&l->osd_above_ed, &l->osd_cnt_th, &l->osd_hold_en, &l->osd_hold_sec,
		&l->scene_change_th, &l->alpha_norm, &l->alpha_osd, &l->osd_bin_th,
		&l->lc_dbg_level, &l->lc_dbg_flag, &l->lc_dbg_pos_en, &l->lc_dbg_pos2,
		&l->lc_dbg_pos1, &l->reserved, &l->curve_iir_en,
	};
	/* iir_shift 4, lower band rows 6..7, upper 0..0, hold 1 s, weights 6 and 2. */
	static const s32 lc_vals[19] = { 4, 6, 7, 0, 0, 2, 1, 1, 40, 6, 2, 600, 0, 0, 0, 0, 0, 0, 1 };
	static const s32 tune[7] = { 100, 600, 200, 0, 96, 128, 1 };
	int f, i, b;

	if (d->frame && d->refresh && d->input && d->output && d->param && d->ble) {
		u32 **in = (u32 **)d->input;
		void **out = (void **)d->output;
		s32 *p = d->param;
		u32 h[65], luma, total;

		p[0] = 1;		/* dnlp_en */
		p[1] = 1;		/* dnlp_chg_chk_en */
		p[45] = 4;		/* dnlp_dbg_map: the cross curve */
		p[46] = 12;		/* dnlp_final_gain */
		d->ble[0] = 1;		/* blk_adj_en */
		d->ble[3] = 1;		/* brt_adj_en */
		for (f = 0; f < TVN_DNLP_FRAMES; f++) {
			total = tvn_media_dnlp_hist(f, h, &luma);
			for (i = 0; i < 65; i++)
				in[0][i] = h[i];
			*in[3] = luma;
			d->refresh();
			d->frame(total);
			for (i = 0; i < DNLP_CURVE_NUM; i++) {
				r.dnlp = tvn_media_fnv(r.dnlp, ((u8 *)out[0])[i]);
				r.dnlp = tvn_media_fnv(r.dnlp, (u32)((s32 *)out[1])[i]);
			}
		}
	}
	if (l->nodes_patch && l->curve_iir) {
		for (i = 0; i < 19; i++) {
			drv->ints[i] = lc_vals[i];
			*lc_ints[i] = &drv->ints[i];
		}
		for (i = 0; i < 7; i++)
			drv->tune[i] = tune[i];
		l->lc_curve = drv->curve;
		l->lc_curve_pre = drv->pre;
		l->iir_acc = drv->acc;
		l->tune_param = drv->tune;
		for (f = 0; f < TVN_LC_FRAMES; f++) {
			for (b = 0; b < TVN_LC_ROWS * TVN_LC_COLS; b++) {
				s32 *n = &drv->nodes[b * LC_NODE_WORDS];

				tvn_media_lc_block(f, b, &drv->hist[b * LC_HIST_WORDS], n);
				l->nodes_patch(n, &drv->hist[b * LC_HIST_WORDS], b / TVN_LC_COLS,
					       b % TVN_LC_COLS);
			}
			l->curve_iir(drv->hist, drv->nodes, TVN_LC_ROWS, TVN_LC_COLS, 0);
			for (i = 0; i < LC_CURVE_WORDS; i++)
				r.lc = tvn_media_fnv(r.lc, (u32)drv->nodes[i]);
		}
	}
	if (m->score) {
		static const u32 c0[4] = { 120000, 340000, 2100000, 7 };
		static const u32 c1[4] = { 5000001, 2500000, 900000, 9 };

		for (i = 0; i < 4; i++) {
			drv->counts.fmeter0_hcnt[i] = c0[i];
			drv->counts.fmeter1_hcnt[i] = c1[i];
		}
		drv->fm_dbg = 0;
		m->fm_cnt = &drv->counts;
		m->fm_dbg_level = &drv->fm_dbg;
		m->score(3840, 2160);
		r.fmeter = tvn_media_fnv(r.fmeter, m->fmeter0_score);
		r.fmeter = tvn_media_fnv(r.fmeter, m->fmeter1_score);
		r.fmeter = tvn_media_fnv(r.fmeter, m->score_digit0 | m->score_digit1 << 8 |
						   m->score_digit2 << 16);
		r.fmeter = tvn_media_fnv(r.fmeter, m->score_level);
	}
	snprintf(r.text, sizeof(r.text), "dnlp %08x lc %08x fmeter %08x", r.dnlp, r.lc, r.fmeter);
	return r;
}

#endif
