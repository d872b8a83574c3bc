/* SPDX-License-Identifier: GPL-2.0 */
/*
 * The stand-in media driver's HDR10 inputs, shared with the user-space build
 * that computes the same frame: the driver tables (a PQ EOTF table from the
 * published SMPTE ST 2084 EOTF, code c for c/1024, 2^28 = 10000 cd/m2; an
 * identity base curve; the force curve's three tables per display band),
 * two fixed frames (model 0 and model 2, tuning and a 1920x1080 histogram)
 * and the checksum of the hook's 214 output words.
 */
#ifndef TVN_MEDIA_HDR10_H
#define TVN_MEDIA_HDR10_H

#include <tvndvb/tvn_media.h>

/* Entries 0..16: codes 0..16; entry 14 + c / 8: code c for c = 16, 24 .. 1024. */
static u32 tvn_media_pq_eotf[TMO_EOTF_LUT_NUM] = {
	0, 1, 4, 7, 12, 17,
	24, 31, 39, 49, 59, 71,
	83, 97, 111, 127, 144, 320,
	578, 931, 1392, 1977, 2701, 3582,
	4638, 5891, 7362, 9076, 11058, 13337,
	15942, 18907, 22266, 26058, 30324, 35106,
	40454, 46418, 53052, 60415, 68572, 77590,
	87542, 98508, 110570, 123821, 138356, 154282,
	171708, 190757, 211556, 234243, 258967, 285886,
	315170, 347002, 381578, 419105, 459810, 503932,
	551729, 603476, 659470, 720026, 785484, 856207,
	932584, 1015032, 1103997, 1199956, 1303424, 1414947,
	1535113, 1664552, 1803938, 1953994, 2115494, 2289267,
	2476202, 2677251, 2893435, 3125848, 3375662, 3644136,
	3932616, 4242547, 4575481, 4933078, 5317122, 5729526,
	6172341, 6647771, 7158178, 7706100, 8294261, 8925586,
	9603216, 10330526, 11111139, 11948953, 12848153, 13813241,
	14849055, 15960799, 17154072, 18434897, 19809755, 21285624,
	22870015, 24571018, 26397348, 28358395, 30464279, 32725910,
	35155053, 37764399, 40567642, 43579559, 46816107, 50294518,
	54033406, 58052888, 62374710, 67022388, 72021358, 77399146,
	83185550, 89412833, 96115952, 103332784, 111104394, 119475320,
	128493881, 138212527, 148688209, 159982795, 172163524, 185303500,
	199482248, 214786307, 231309901, 249155666, 268435456,
};

static s32 tvn_media_base_curve[TMO_BASE_CURVE_NUM] = {
	0, 128, 256, 384, 512, 576, 640, 704, 768, 832, 896, 960, 1024
};

/*
 * The force curve's tables, one row per display band (band 0: codes up to
 * 592, about 200 cd/m2; band 9: from 770, 1000 cd/m2 and up). The top node
 * lies five nodes above the band's start node (95 at 594 .. 113 at 770), so
 * the stretch always applies; brighter bands stretch a little more (1/256);
 * the highlight floors {f0..f3} fall as more of the picture sits at the top
 * and are lower for brighter panels, which need less lift.
 */
static s32 tvn_media_force_top_node[10] = { 100, 101, 103, 105, 107, 109, 110, 111, 112, 118 };
static s32 tvn_media_force_top_scale[10] = { 240, 244, 248, 252, 256, 260, 264, 268, 272, 276 };
static s32 tvn_media_force_clip_table[10 * 4] = {
	600, 450, 350, 300,	580, 435, 340, 292,	560, 420, 330, 284,
	540, 405, 320, 276,	520, 390, 310, 268,	500, 375, 300, 260,
	480, 360, 290, 252,	460, 345, 280, 244,	440, 330, 270, 236,
	420, 315, 260, 228,
};

static inline void tvn_media_hdr10_tables(struct tmo_param_block *blk)
{
	blk->eotf_lut = tvn_media_pq_eotf;
	blk->base_curve = tvn_media_base_curve;
	blk->force_top_node = tvn_media_force_top_node;
	blk->force_top_scale = tvn_media_force_top_scale;
	blk->force_clip_table = tvn_media_force_clip_table;
}

/*
 * The fixed frame: a 500 cd/m2 panel, model 0 with its adaptive curve, and a
 * histogram of 1920x1080 pixels over bins 0..111 growing towards the top, so
 * that the highlight is well above the panel (build B runs).
 */
static inline void tvn_media_hdr10_fixed_frame(struct tmo_param_block *blk, u32 *hist, u16 *vpp)
{
	u32 total = 1920 * 1080, used = 0, weights = 0;
	int i;

	blk->reg_display_e = 692;
	blk->reg_maxl_margin = 16;
	blk->reg_hl_build_th = 64;
	blk->reg_hl_margin = 8;
	blk->reg_lum_ref = 164;
	blk->reg_knee_ratio = 880;
	blk->reg_skip_bin_idx = 120;
	blk->reg_skip_bin_cnt = 64;
	blk->reg_hl_gap_th0 = 96;
	blk->reg_hl_gap_th1 = 32;
	blk->reg_hl_disp_ratio = 150;
	blk->reg_avg_margin = -300;
	blk->reg_hl_avg_mix = 64;
	blk->reg_knee_w0 = 40;
	blk->reg_knee_w1 = 56;
	blk->reg_knee_w2 = 72;
	blk->reg_knee_w3 = 88;
	blk->reg_sparse_cnt = 2000;
	blk->reg_hl_gap_th2 = 200;
	blk->reg_hl_margin1 = 40;
	blk->reg_hl_margin2 = 120;
	blk->reg_hl_gap_th3 = 80;
	blk->reg_middle_a_th = 400;
	blk->reg_middle_a = 96;
	blk->reg_middle_a_adj = 3000;
	blk->reg_middle_s_up = 48;
	blk->reg_middle_s = 64;
	blk->reg_low_s = 32;
	blk->reg_high_s_mode = 1;
	blk->reg_top_s = 96;
	blk->reg_high_s = 64;
	blk->reg_top_dn_div = 4;
	blk->reg_top_up_num = 2;
	blk->tmo_alpha = 224;
	blk->tmo_en = 1;
	blk->tmo_model = 0;
	blk->ogain_shift = 8;
	blk->hist_hsize = 1920;
	blk->hist_vsize = 1080;
	tvn_media_hdr10_tables(blk);
	for (i = 0; i < 112; i++)
		weights += i + 1;
	for (i = 0; i < TMO_HDR_HIST_NUM; i++) {
		hist[i] = i < 112 ? total / weights * (i + 1) : 0;
		used += hist[i];
	}
	hist[111] += total - used;
	for (i = 0; i < TMO_VPP_HIST_NUM; i++)
		vpp[i] = (u16)(i * 37);
}

/*
 * The model-2 frame, played after the model-0 frame (the plug-in's first
 * frame takes a preset): the same picture and curve words, the force curve
 * (scale 1, floors from the band row, the top stretch), the soft clip in
 * mode 2 up to knee code 900 with a slight gamma, 16-bit gains, a scene-change
 * threshold the frame stays below, and average-luminance mix weights.
 */
static inline void tvn_media_hdr10_model2_frame(struct tmo_param_block *blk, u32 *hist, u16 *vpp)
{
	tvn_media_hdr10_fixed_frame(blk, hist, vpp);
	blk->tmo_model = 2;
	blk->reg_ogain_16bit = 1;
	blk->reg_fit_maxl_th = 600;
	blk->reg_fit_avg_ratio = 512;
	blk->soft_clip_mode = 2;
	blk->soft_clip_knee = 900;
	blk->soft_clip_gamma_lo = 272;
	blk->soft_clip_gamma_hi = 240;
	blk->cgain_slope = 512;
	blk->force_hl_ratio = 20;
	blk->force_gain_scale = 256;
	blk->force_clip_en = 1;
	blk->force_clip_idx0 = 20;
	blk->force_clip_idx1 = 40;
	blk->force_clip_idx2 = 60;
	blk->force_top_en = 1;
	blk->avg_lum_th0 = 100;
	blk->avg_lum_th1 = 300;
	blk->avg_lum_th2 = 600;
	blk->avg_lum_alpha0 = 64;
	blk->avg_lum_alpha1 = 128;
	blk->avg_lum_alpha2 = 192;
	blk->avg_lum_alpha3 = 256;
	blk->tmo_sc_alpha = 128;
	blk->tmo_sc_hist_th = 1500;
	blk->tmo_sc_maxl_th = 16;
	blk->tmo_sp_th = 50;
	blk->sp_dark_lum_th = 40;
	blk->sc_lum_th_lo = 200;
	blk->sc_lum_th_hi = 700;
	blk->hdr_hist_sel = 1;
}

/* FNV-1a over the 214 words, each as 4 little-endian bytes. */
static inline u32 tvn_media_hdr10_checksum(const s32 *out)
{
	u32 h = 2166136261u;
	int i, b;

	for (i = 0; i < TMO_OUT_NUM; i++)
		for (b = 0; b < 4; b++)
			h = (h ^ (((u32)out[i] >> (8 * b)) & 0xff)) * 16777619u;
	return h;
}

#endif
