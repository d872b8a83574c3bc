// SPDX-License-Identifier: GPL-2.0
/*
 * DNLP dynamic contrast plug-in of the media driver tvn_media: at load it
 * points the driver's DNLP block at its tables and hooks; per frame it turns
 * the driver's 64-bin luma histogram into a 65-point tone curve (8-bit and
 * 10-bit) with temporal filtering that a scene change resets. The module
 * also holds the local-contrast filter and the frequency meter.
 */
#include <linux/kernel.h>
#include <linux/math64.h>
#include <linux/module.h>
#include <linux/moduleparam.h>
#include <linux/printk.h>
#include <linux/string.h>

#include "sarvique.h"

#define SARVIQUE_VERSION "v2025.04.03.1"

// Identity curve in 10-bit scale, point k at 16 * k. It has 65 entries, one for each curve point,
// so it has to change together with DNLP_CURVE_NUM.
#define IDENT16 \
	0, 16, 32, 48, 64, 80, 96, 112, 128, 144, 160, 176, 192, 208, 224, 240, \
	256, 272, 288, 304, 320, 336, 352, 368, 384, 400, 416, 432, 448, 464, 480, 496, \
	512, 528, 544, 560, 576, 592, 608, 624, 640, 656, 672, 688, 704, 720, 736, 752, \
	768, 784, 800, 816, 832, 848, 864, 880, 896, 912, 928, 944, 960, 976, 992, 1008, 1024

// Starts as the identity 4 * k; the last point is 255 because 256 does not fit in a byte.
u8 ve_dnlp_tgt[DNLP_CURVE_NUM] = {
	0, 4, 8, 12, 16, 20, 24, 28, 32, 36, 40, 44, 48, 52, 56, 60,
	64, 68, 72, 76, 80, 84, 88, 92, 96, 100, 104, 108, 112, 116, 120, 124,
	128, 132, 136, 140, 144, 148, 152, 156, 160, 164, 168, 172, 176, 180, 184, 188,
	192, 196, 200, 204, 208, 212, 216, 220, 224, 228, 232, 236, 240, 244, 248, 252, 255,
};
s32 ve_dnlp_tgt_10b[DNLP_CURVE_NUM] = { IDENT16 };
// The driver reaches this array through sarvique_input_param. The frame step works on it in place,
// so after a frame it holds reduced and filtered bins, not the raw counts.
u32 pre_0_gamma[DNLP_CURVE_NUM];
u32 pre_1_gamma[DNLP_CURVE_NUM];
u32 ntstcnt;
u32 ve_dnlp_luma_sum;
s32 rbase = 32;

// Shared with the driver through the hook block. The frame step reads its settings here, and
// dnlp3_param_refrsh() writes the DNLP_PARAM_CHG word back into it.
s32 param_for_dnlp[DNLP_PARAM_NUM] = {
	0, 0, 2, 0, 0, 5, 5, 255, 5, 32,		/* 0..9 */
	1, 16, 128, 1, 0, 8, 48, 16, 32, 0,		/* 10..19 */
	0, 0, 18, 18, 30, 40, 0, 4, 4, 4,		/* 20..29 */
	59, 16, 120, 24, 32, 40, 19, 20, 2, 1,		/* 30..39 */
	32, 16, 16, 4, 59, 0, 8, 36, 19, 10,		/* 40..49 */
	20, 32, 48, 112, 176, 240, 0, 1, 1, 10,		/* 50..59 */
	48, 1, 1, 2, 1, 614, 400, 614, 77, 144,		/* 60..69 */
	77, 2, 2, 8, 8, 7, 26, 128, 128, 0,		/* 70..79 */
	50,						/* 80 */
};
// Black enable, end and slope, then bright enable, start and slope. Slopes are in 64ths, so 128
// means 2.0; both adjustments start switched off.
s32 ble_whe_par[DNLP_BLE_NUM] = { 0, 300, 128, 0, 800, 128 };

s32 dnlp_scurv_low[DNLP_CURVE_NUM] = {
	0, 14, 26, 37, 48, 60, 74, 91, 112, 138, 166, 196, 224, 249, 271, 292, 312, 332,
	352, 372, 392, 412, 433, 453, 472, 491, 509, 527, 544, 561, 578, 594, 608, 621,
	633, 644, 656, 669, 683, 697, 712, 727, 741, 755, 768, 781, 793, 805, 816, 827,
	839, 851, 864, 878, 892, 906, 920, 933, 945, 956, 968, 980, 993, 1008, 1024,
};
s32 dnlp_scurv_mid1[DNLP_CURVE_NUM] = {
	0, 12, 22, 31, 40, 49, 58, 68, 80, 94, 110, 127, 144, 162, 180, 198, 216, 235,
	254, 274, 296, 319, 343, 368, 392, 416, 440, 464, 488, 513, 537, 561, 584, 605,
	624, 642, 660, 677, 695, 712, 728, 744, 760, 776, 792, 809, 825, 841, 856, 869,
	881, 893, 904, 916, 928, 940, 952, 963, 973, 983, 992, 1001, 1009, 1016, 1024,
};
s32 dnlp_scurv_mid2[DNLP_CURVE_NUM] = {
	0, 6, 11, 17, 24, 32, 41, 51, 64, 79, 95, 112, 128, 143, 157, 171, 184, 198,
	213, 229, 248, 269, 293, 318, 344, 370, 396, 422, 448, 475, 501, 527, 552, 576,
	598, 620, 640, 660, 678, 696, 712, 727, 740, 754, 768, 783, 800, 816, 832, 847,
	861, 874, 888, 902, 916, 930, 944, 957, 970, 981, 992, 1002, 1010, 1018, 1024,
};
s32 dnlp_scurv_hgh1[DNLP_CURVE_NUM] = {
	0, 11, 23, 35, 48, 61, 75, 89, 104, 120, 136, 152, 168, 184, 200, 216, 232, 248,
	265, 281, 296, 310, 323, 337, 352, 368, 386, 403, 420, 436, 451, 465, 480, 495,
	511, 528, 544, 560, 576, 592, 608, 624, 640, 656, 672, 688, 704, 720, 736, 752,
	768, 784, 800, 816, 831, 847, 864, 882, 900, 920, 940, 961, 982, 1003, 1024,
};
s32 dnlp_scurv_hgh2[DNLP_CURVE_NUM] = {
	0, 4, 10, 20, 32, 46, 61, 76, 92, 108, 123, 138, 152, 166, 179, 193, 208, 224,
	240, 256, 272, 286, 300, 314, 328, 343, 359, 376, 392, 408, 424, 440, 456, 472,
	488, 504, 520, 536, 552, 568, 584, 600, 616, 632, 648, 665, 681, 697, 712, 726,
	739, 753, 768, 784, 802, 821, 840, 859, 879, 899, 920, 943, 967, 994, 1024,
};
s32 gain_var_lut49[49] = {
	16, 64, 128, 192, 256, 320, 384,
	384, 384, 384, 384, 384, 384, 384, 384, 384, 384, 384, 384, 384, 384, 384, 384, 384, 384,
	368, 352, 352, 336, 320, 304, 288, 272, 256, 240, 224, 208, 192, 176, 160, 144, 128, 112,
	96, 96, 96, 96, 96, 96,
};
s32 wext_gain[48] = {
	256, 256, 256, 256, 256, 256, 256, 256,
	248, 240, 232, 224, 216, 208, 200, 192, 184, 176, 168, 160, 152, 144, 136, 128,
	124, 120, 116, 112, 108, 104, 100, 96, 92, 88, 84, 80, 76, 72, 68, 64,
	60, 56, 52, 48, 44, 40, 36, 32,
};
s32 adp_thrd[33] = {
	13, 13, 13, 13, 13, 13, 13, 14, 14, 14, 14, 14, 15, 15, 15, 15, 15,
	14, 14, 14, 14, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 4,
};
s32 reg_blk_boost_12[13] = { 0, 8, 24, 40, 48, 28, 12, 8, 5, 3, 2, 0, 0 };
s32 reg_adp_ofset_20[20] = { 0, 0, 1, 2, 3, 3, 4, 5, 6, 7, 8, 8, 7, 6, 5, 4, 3, 2, 1, 0 };
s32 reg_mono_protect[6] = { 307, 332, 358, 371, 460, 560 };
s32 reg_trend_wht_expand_lut8[9] = { 0, 2, 4, 6, 5, 4, 3, 2, 0 };

s32 gmscurve[DNLP_CURVE_NUM] = { IDENT16 };
s32 clash_curve[DNLP_CURVE_NUM] = { IDENT16 };
s32 clsh_scvbld[DNLP_CURVE_NUM] = { IDENT16 };
s32 blkwht_ebld[DNLP_CURVE_NUM] = { IDENT16 };
s32 line121[DNLP_CURVE_NUM] = { IDENT16 };
s32 ro_luma_avg4, ro_var_d8, ro_scurv_gain, ro_blk_wht_ext0, ro_blk_wht_ext1, ro_dnlp_brightness;
// Cleared at the start of each frame and set by curve_rfrsh_chk_v2(). While it is set, the
// temporal filters load the new value instead of blending.
u8 dnlp_scn_chg;
s32 dnlp_bld_lvl;

int single_bin_bw = 2;
module_param(single_bin_bw, int, 0664);
MODULE_PARM_DESC(single_bin_bw, "single_bin_bw");
int single_bin_method = 1;
module_param(single_bin_method, int, 0664);
MODULE_PARM_DESC(single_bin_method, "single_bin_method");
// One-shot request, reachable both as a module parameter and through sarvique_input_param.
// curv_selection() loads the new curve unblended and then clears it.
bool menu_chg_en;
module_param(menu_chg_en, bool, 0664);
MODULE_PARM_DESC(menu_chg_en, "menu_chg_en");
static bool print_en, print_en_2, print_en_3;
module_param(print_en, bool, 0664);
MODULE_PARM_DESC(print_en, "print_en");
module_param(print_en_2, bool, 0664);
MODULE_PARM_DESC(print_en_2, "print_en_2");
module_param(print_en_3, bool, 0664);
MODULE_PARM_DESC(print_en_3, "print_en_3");
bool BLE_en = true;
module_param(BLE_en, bool, 0664);
MODULE_PARM_DESC(BLE_en, "BLE_en");
int IIR_step_mux = 1;
module_param(IIR_step_mux, int, 0664);
MODULE_PARM_DESC(IIR_step_mux, "IIR_step_mux");
int step_Th = 1;
module_param(step_Th, int, 0664);
MODULE_PARM_DESC(step_Th, "step_Th");
int scn_chg_th = 48;
module_param(scn_chg_th, int, 0664);
MODULE_PARM_DESC(scn_chg_th, "scn_chg_th");
int NORM = 10;
module_param(NORM, int, 0664);
MODULE_PARM_DESC(NORM, "NORM");
int ve_hist_cur_gain = 8;
module_param(ve_hist_cur_gain, int, 0664);
MODULE_PARM_DESC(ve_hist_cur_gain, "ve_hist_cur_gain");
int ve_hist_cur_gain_precise = 8;
module_param(ve_hist_cur_gain_precise, int, 0664);
MODULE_PARM_DESC(ve_hist_cur_gain_precise, "ve_hist_cur_gain_precise");
int FBASE = 32;
module_param(FBASE, int, 0664);
MODULE_PARM_DESC(FBASE, "FBASE");
int dnlp_final_mvreflsh = 5;
module_param(dnlp_final_mvreflsh, int, 0664);
MODULE_PARM_DESC(dnlp_final_mvreflsh, "dnlp_final_mvreflsh");
// Overwritten from the driver's parameter word at the start of each frame.
int clahe_method = 1;
module_param(clahe_method, int, 0664);
MODULE_PARM_DESC(clahe_method, "clahe_method");
// A nonzero value runs the full frame step even when the driver's DNLP_EN word is 0.
int force_sarvique_en;
module_param(force_sarvique_en, int, 0664);
MODULE_PARM_DESC(force_sarvique_en, "force_sarvique_en");
// This and the five static parameters after it take effect through watched_params(): a new value
// is reported as a parameter change, which in turn counts as a scene change.
static int ve_dnlp_slow_end = 2;
module_param(ve_dnlp_slow_end, int, 0664);
MODULE_PARM_DESC(ve_dnlp_slow_end, "ve_dnlp_slow_end");
static int ve_dnlp_almst_wht = 63;
module_param(ve_dnlp_almst_wht, int, 0664);
MODULE_PARM_DESC(ve_dnlp_almst_wht, "define the white scence");
static int ve_dnlp_adpalpha_lrate = 32;
module_param(ve_dnlp_adpalpha_lrate, int, 0664);
MODULE_PARM_DESC(ve_dnlp_adpalpha_lrate, "ve_dnlp_adpalpha_lrate");
static int ve_dnlp_adpalpha_hrate = 32;
module_param(ve_dnlp_adpalpha_hrate, int, 0664);
MODULE_PARM_DESC(ve_dnlp_adpalpha_hrate, "ve_dnlp_adpalpha_hrate");
static int ve_dnlp_lgst_ratio = 100;
module_param(ve_dnlp_lgst_ratio, int, 0664);
MODULE_PARM_DESC(ve_dnlp_lgst_ratio,
		 "dnlp: define it ratio to larget bin num for th to 2nd bin");
static int ve_dnlp_lgst_dst = 30;
module_param(ve_dnlp_lgst_dst, int, 0664);
MODULE_PARM_DESC(ve_dnlp_lgst_dst, "dnlp: two maximum bins' distance");
int ve_dnlp_no_cross_start_bin = 1;
module_param(ve_dnlp_no_cross_start_bin, int, 0664);
MODULE_PARM_DESC(ve_dnlp_no_cross_start_bin,
		 "dnlp: when no cross point found, use it as start bin, range 0~3");
// With value 1, dnlp_finish() clears dnlp_printk after one pass, so a debug mask logs a single
// frame instead of flooding the kernel log.
int ve_dnlp_ponce = 1;
module_param(ve_dnlp_ponce, int, 0664);
MODULE_PARM_DESC(ve_dnlp_ponce, "ve_dnlp_ponce");
unsigned int dnlp_printk;
module_param(dnlp_printk, uint, 0664);
MODULE_PARM_DESC(dnlp_printk, "dnlp_printk");
int c_hist_gain[DNLP_CURVE_NUM] = { [0 ... DNLP_CURVE_NUM - 1] = 128 };
static int c_hist_gain_num = DNLP_CURVE_NUM;
module_param_array(c_hist_gain, int, &c_hist_gain_num, 0664);
MODULE_PARM_DESC(c_hist_gain, "c_hist_gain");
int c_hist_gain_base = 128;
module_param(c_hist_gain_base, int, 0664);
MODULE_PARM_DESC(c_hist_gain_base, "c_hist_gain_base");
int s_hist_gain[DNLP_CURVE_NUM] = { [0 ... DNLP_CURVE_NUM - 1] = 128 };
static int s_hist_gain_num = DNLP_CURVE_NUM;
module_param_array(s_hist_gain, int, &s_hist_gain_num, 0664);
MODULE_PARM_DESC(s_hist_gain, "s_hist_gain");
int s_hist_gain_base = 128;
module_param(s_hist_gain_base, int, 0664);
MODULE_PARM_DESC(s_hist_gain_base, "s_hist_gain_base");

// The pointers are matched by position, as in the three structures that follow, so their order has
// to agree with the structure in sarvique.h.
struct sarvique_output_param sarvique_output_param = { ve_dnlp_tgt, ve_dnlp_tgt_10b };
struct sarvique_input_param sarvique_input_param = {
	pre_0_gamma, pre_1_gamma, &ntstcnt, &ve_dnlp_luma_sum, &rbase, &menu_chg_en,
};
struct dnlp_dbg_rw_param dnlp_dbg_rw_param = { {
	dnlp_scurv_low, dnlp_scurv_mid1, dnlp_scurv_mid2, dnlp_scurv_hgh1, dnlp_scurv_hgh2,
	gain_var_lut49, wext_gain, adp_thrd, reg_blk_boost_12, reg_adp_ofset_20,
	reg_mono_protect, reg_trend_wht_expand_lut8, c_hist_gain, s_hist_gain,
} };
struct dnlp_dbg_ro_param dnlp_dbg_ro_param = { {
	&ro_luma_avg4, &ro_var_d8, &ro_scurv_gain, &ro_blk_wht_ext0, &ro_blk_wht_ext1,
	&ro_dnlp_brightness, gmscurve, clash_curve, clsh_scvbld, blkwht_ebld,
} };
struct dnlp_dbg_print dnlp_dbg_print = { &dnlp_printk };

/* Frame-to-frame state. */
u32 tmp_sum[7];
// Filter memory of the histogram bins, x16, used by dnlp_filter16().
s32 hist_state[DNLP_CURVE_NUM];
s32 pre_brightness;
s32 pre_luma_avg4;

/* Watched parameter words and module parameters, with their previous copies. */
static const unsigned char watched_words[] = {
	4, 5, 6, 7, 8, 9, 10, 11, 12, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27,
	28, 29, 30, 32, 33, 35, 36, 37, 38, 39, 40, 41, 42, 45, 46, 47, 48, 49, 50,
	65, 66, 67, 68, 69, 70, 71, 72, 73, 74, 75, 76, 77, 78, 79, 80,
};
// Must equal the number of slots watched_params() fills, as it sizes both the stack copy and the
// saved copy.
#define WATCHED_PARAMS 14
static s32 prev_words[ARRAY_SIZE(watched_words)];
static s32 prev_params[WATCHED_PARAMS];

// Each value keeps a fixed slot, because the refresh compares slot by slot with the previous call.
static void watched_params(s32 *v)
{
	v[0] = ve_dnlp_lgst_ratio;
	v[1] = ve_dnlp_lgst_dst;
	v[2] = ve_dnlp_almst_wht;
	v[3] = ve_dnlp_slow_end;
	v[4] = ve_dnlp_adpalpha_lrate;
	v[5] = ve_dnlp_adpalpha_hrate;
	v[6] = clahe_method;
	v[7] = BLE_en;
	v[8] = NORM;
	v[9] = scn_chg_th;
	v[10] = step_Th;
	v[11] = IIR_step_mux;
	v[12] = single_bin_bw;
	v[13] = single_bin_method;
}

/* The previous copies start at zero, so the first check after load sees a change. */
static void refresh_reset(void)
{
	memset(prev_words, 0, sizeof(prev_words));
	memset(prev_params, 0, sizeof(prev_params));
}

// Compares the watched words and module parameters with the copies from the previous call. The
// copies are updated even while the check is disabled, so enabling it later does not report
// changes made in between.
void dnlp3_param_refrsh(void)
{
	s32 cur[WATCHED_PARAMS];
	bool changed = false;
	size_t i;

	watched_params(cur);
	for (i = 0; i < ARRAY_SIZE(watched_words); i++) {
		s32 v = param_for_dnlp[watched_words[i]];

		if (v != prev_words[i])
			changed = true;
		/* The two check words keep only their truth value. */
		if (watched_words[i] == DNLP_SMHIST_CK || watched_words[i] == DNLP_DBG_ADJAVG)
			v = !!v;
		prev_words[i] = v;
	}
	for (i = 0; i < WATCHED_PARAMS; i++) {
		if (cur[i] != prev_params[i])
			changed = true;
		prev_params[i] = cur[i];
	}
	// With the check disabled the change word keeps whatever value it had, so the driver can set
	// it itself.
	if (param_for_dnlp[DNLP_CHG_CHK_EN])
		param_for_dnlp[DNLP_PARAM_CHG] = changed;
}

/* Temporal filters of the frame step (x16 and plain forms). */
s32 dnlp_filter16(s32 *state, s32 x, s32 enable_bit)
{
	s32 base = rbase;

	// Passes x through and loads the memory with it in x16 form, so that blending later resumes
	// from the current value and not from an old scene. An enable_bit of 0 means the filter has no
	// off switch besides a scene change.
	if (dnlp_scn_chg || (enable_bit && !(param_for_dnlp[DNLP_DBG_I2R] & enable_bit))) {
		*state = (s32)((u32)x * 16u);
		return x;
	}
	*state = dnlp_iir16(x, *state, dnlp_bld_lvl, base,
			    dnlp_shift(param_for_dnlp[DNLP_MVREFLSH]));
	// Rounds the x16 memory back to a plain value while the memory keeps the fraction: 1000 is
	// returned as 1008 >> 4 = 63.
	return dnlp_add(*state, 8) >> 4;
}

s32 dnlp_filter(s32 *prev, s32 x)
{
	// The plain form has no extra fraction bits: the returned value itself is the memory for the
	// next frame.
	if (!dnlp_scn_chg)
		x = dnlp_iir(x, *prev, dnlp_bld_lvl, rbase,
			     dnlp_shift(param_for_dnlp[DNLP_MVREFLSH]));
	*prev = x;
	return x;
}

/* Black-bar reduction of bin b (a driver word; outside 0..62 no reduction). */
static void dnlp_refine_bin0(u32 *h, u32 total)
{
	s32 b = param_for_dnlp[DNLP_RGN_BGN];
	u32 lo, cut, avg, lim;
	int i;

	// The upper limit is 62 because h[b + 2] is read below, and 64 is the last index of the array.
	if (b < 0 || b > 62)
		return;
	// The bin may keep the larger of a share of the total, in 256ths, and the sum of its two upper
	// neighbours. With a total of 25600 and a low ratio of 26 the share is 2600; neighbours
	// summing to 3000 raise it to 3000.
	lo = (total * (u32)param_for_dnlp[DNLP_BBD_RATIO_LOW] + 128) >> 8;
	if (h[b + 1] + h[b + 2] > lo)
		lo = h[b + 1] + h[b + 2];
	cut = 0;
	if (h[b] > lo) {
		// Limits how much is removed. A bin of 9000 over a floor of 3000 asks for 6000, but a high
		// ratio of 50 on a total of 25600 allows 5000.
		lim = (total * (u32)param_for_dnlp[DNLP_BBD_RATIO_HIG] + 128) >> 8;
		cut = min(h[b] - lo, lim);
	}
	// A scene change fills the whole history with the new cut, so the reduction applies at once
	// instead of building up over several frames.
	if (dnlp_scn_chg) {
		for (i = 0; i < 7; i++)
			tmp_sum[i] = cut;
		avg = cut;
	} else {
		// Rounded mean of the new cut and seven stored values. The mean, not the raw cut, goes
		// back into the history, which smooths further: after an all-zero history a cut of 800
		// starts at 804 >> 3 = 100.
		avg = cut + 4;
		for (i = 0; i < 7; i++)
			avg += tmp_sum[i];
		avg >>= 3;
		for (i = 0; i < 6; i++)
			tmp_sum[i] = tmp_sum[i + 1];
		tmp_sum[6] = avg;
	}
	// The bins are unsigned, so a cut larger than the bin has to end at 0 and not wrap to a huge
	// count.
	h[b] = h[b] < avg ? 0 : h[b] - avg;
	if (dnlp_printk & 0x4)
		pr_info("dnlp: bin %d cut %u avg %u\n", b, cut, avg);
}

/* Mean bin index x64 of a luma sum over a pixel count, in 64 bits. */
static s32 dnlp_mean64(u32 lum, u32 n)
{
	// Small sums get four more bits in the division, dropped afterwards. Dividing by n + 1 avoids
	// a division by zero and lands slightly low: sum 32000 over 1000 pixels gives 2045, not 2048.
	if (lum <= 0x400000)
		return (s32)(div64_u64(((u64)lum << 10) + n / 2, (u64)n + 1) >> 4);
	return (s32)div64_u64(((u64)lum << 6) + n / 2, (u64)n + 1);
}

static s32 band_mean(u64 s, u32 n)
{
	// Mean bin index x16. An empty band gives 0, as the divisor is then 1.
	return (s32)div64_u64(16 * s + n / 2, (u64)n + 1);
}

// Bubble sort into ascending order, so that the curve never falls between points 0 and 63; point
// 64 is not moved. Exactly one of the two pointers is given and the other is NULL. A curve already
// in order costs one pass.
static void dnlp_sort(u8 *u8v, s32 *s32v)
{
	int pass, i;
	bool swapped;

	for (pass = 0; pass < 63; pass++) {
		swapped = false;
		for (i = 0; i < 63 - pass; i++) {
			if (u8v ? u8v[i] > u8v[i + 1] : s32v[i] > s32v[i + 1]) {
				if (u8v) {
					u8 t = u8v[i];

					u8v[i] = u8v[i + 1];
					u8v[i + 1] = t;
				} else {
					s32 t = s32v[i];

					s32v[i] = s32v[i + 1];
					s32v[i + 1] = t;
				}
				swapped = true;
			}
		}
		if (!swapped)
			break;
	}
}

// Sorting comes after the level adjustment because scaling the dark and bright ends can leave
// points out of order. The adjustment touches just the 8-bit curve, while both curves are sorted.
static void dnlp_finish(void)
{
	dnlp_curve_refine();
	dnlp_sort(ve_dnlp_tgt, NULL);
	dnlp_sort(NULL, ve_dnlp_tgt_10b);
	if (dnlp_printk & 0x100000)
		pr_info("dnlp: tgt[0]=%d tgt[32]=%d tgt[64]=%d\n", ve_dnlp_tgt[0],
			ve_dnlp_tgt[32], ve_dnlp_tgt[64]);
	if (ve_dnlp_ponce == 1 && dnlp_printk)
		dnlp_printk = 0;
}

// Runs the whole per-frame path and returns 0 in every case, so the result does not tell whether a
// new curve was made. A rejected histogram leaves the output curves of the previous frame in
// place.
int dnlp_frame_main(unsigned int hist_total)
{
	u32 *h = pre_0_gamma;
	// A bin counts as occupied from 1/256 of the total; bin 0 counts as nearly empty up to 1/512.
	u32 t8 = hist_total >> 8, t9 = hist_total >> 9;
	u32 rgn_sum = 0, lum_sum = 0, max_bin = 0, low_sum = 0, low_lum = 0;
	u32 band_n[3] = { 0 };
	u64 band_s[3] = { 0 }, low_mirror = 0, dif_sum = 0;
	s32 rgn_bgn, rgn_end, hst_bgn = 0, hst_end = 0;
	s32 luma_avg4, low_lavg4, luma_avg, d, r, dl, c, bright, l4, var, w;
	s32 lowrange, hghrange, lmh_avg[4], blk_wht_ext[2];
	/* At most 16, and not below 0: point 0 would read before the nodes. */
	s32 clashbgn = dnlp_clamp(param_for_dnlp[DNLP_CLASHBGN], 0, 16);
	s32 clashend = dnlp_clamp(param_for_dnlp[DNLP_CLASHEND], 49, 64);
	u32 hist_sum = 0;
	int single_bin = 0, dominant_bin = 0, i;

	clahe_method = param_for_dnlp[DNLP_CLAHE_METHOD];
	dnlp_scn_chg = 0;
	if (dnlp_printk & 0x1)
		pr_info("dnlp: en %d force %d\n", param_for_dnlp[DNLP_EN], force_sarvique_en);
	// Switched off, the output becomes the identity curve, set inside dnlp_curve_refine() under
	// the same condition; the black and bright adjustment can still act on it.
	if (!param_for_dnlp[DNLP_EN] && !force_sarvique_en) {
		dnlp_finish();
		return 0;
	}
	// Returns before the scene check, so an empty frame does not enter the histories.
	if (!ve_dnlp_luma_sum) {
		if (dnlp_printk)
			pr_info("WARNING: invalid hist @ step 0.02\n");
		return 0;
	}

	// Goes first because it compares raw bins, and because the black-bar reduction and the filters
	// below depend on its scene-change flag and blend level.
	dnlp_bld_lvl = curve_rfrsh_chk_v2(hist_total, rbase, &single_bin, &dominant_bin);
	if (dnlp_printk & 0x2)
		pr_info("dnlp: scn_chg %d bld_lvl %d\n", dnlp_scn_chg, dnlp_bld_lvl);

	dnlp_refine_bin0(h, hist_total);

	// Filters in place, so everything below works on smoothed bins.
	for (i = 0; i < DNLP_CURVE_NUM; i++)
		h[i] = (u32)dnlp_filter16(&hist_state[i], (s32)h[i], DNLP_I2R_HIST);

	for (i = 0; i < DNLP_HIST_NUM; i++) {
		clash_curve[i] = 16 * i;
		hist_sum += h[i];
		if (h[i] >= t8) {
			// The start is set at the first occupied bin, and only if bin 0 is nearly empty;
			// otherwise it stays 0. The end is one past the last occupied bin. With total 25600,
			// bins 5 to 40 at 100 or more and bin 0 at 10, the result is 5 and 41.
			if (!hst_bgn && !hst_end && h[0] <= t9)
				hst_bgn = i;
			hst_end = i + 1;
		}
	}
	clash_curve[64] = 1024;
	// The limited region covers bins 4 to 58, which leaves the extreme dark and bright bins out of
	// the statistics.
	rgn_bgn = param_for_dnlp[DNLP_RGN_LIM_EN] ? 4 : 0;
	rgn_end = param_for_dnlp[DNLP_RGN_LIM_EN] ? 59 : 64;
	if (dnlp_printk & 0x10)
		pr_info("dnlp: hist bgn %d end %d\n", hst_bgn, hst_end);

	for (i = rgn_bgn; i < rgn_end; i++) {
		rgn_sum += h[i];
		lum_sum += (u32)i * h[i];
		if (h[i] > max_bin)
			max_bin = h[i];
		// Saves the running sums after the lower half, so its mean needs no second loop.
		if (i == 31) {
			low_sum = rgn_sum;
			low_lum = lum_sum;
		}
	}
	// A histogram whose highest bin is below 56 is rejected, unless a parameter change is flagged.
	// The bin filters and scene histories have already moved on by then; just the curve is kept.
	if (max_bin < 56 && !param_for_dnlp[DNLP_PARAM_CHG]) {
		if (dnlp_printk)
			pr_info("WARNING: invalid hist @ step 0.6: [%d %d %d]\n", max_bin, rgn_sum, 0);
		return 0;
	}
	// Both means are bin indexes x64. Below, >> 4 turns them into quarter bins and >> 6 into whole
	// bins.
	luma_avg4 = dnlp_mean64(lum_sum, rgn_sum);
	low_lavg4 = dnlp_mean64(low_lum, low_sum);
	if (dnlp_printk & 0x20)
		pr_info("dnlp: rgn [%d %d) sum %u avg4 %d low %d\n", rgn_bgn, rgn_end, rgn_sum,
			luma_avg4, low_lavg4);

	// r is largest when the mean sits at the DNLP_BRGT_CTRL level and drops to 0 outside the
	// range; c shrinks as the mean rises above that of the lower half. Their product therefore
	// raises brightness only near the chosen level and for frames with little spread.
	d = dnlp_abs(dnlp_sub(luma_avg4, dnlp_mul(16, param_for_dnlp[DNLP_BRGT_CTRL])));
	r = max(dnlp_sub(dnlp_mul(16, param_for_dnlp[DNLP_BRGT_RANGE]), d), 0);
	dl = max(dnlp_sub(luma_avg4, low_lavg4), 0);
	c = max(dnlp_sub(dnlp_mul(16, param_for_dnlp[DNLP_BLK_CCTR]), dl), 0);
	// An added word of 32 is neutral, as 32 * 4 - 128 is 0. With a maximum of 10, c = 64 and r =
	// 128, the product term adds (81920 + 8192) >> 13 = 11.
	bright = (s32)((u32)param_for_dnlp[DNLP_BRGHT_ADD] * 4u +
		       (((u32)param_for_dnlp[DNLP_BRGHT_MAX] * (u32)c * (u32)r + 8192u) >> 13) -
		       128u);
	bright = dnlp_filter(&pre_brightness, bright);
	if (dnlp_printk & 0x80)
		pr_info("dnlp: brightness %d\n", bright);

	// Smoothed only after the brightness was derived from the raw mean, so brightness passes
	// through one temporal filter and not two.
	luma_avg4 = dnlp_filter(&pre_luma_avg4, luma_avg4);
	// In quarter bins; curv_selection() later compares it with its threshold to choose the filter
	// shift.
	ro_luma_avg4 = luma_avg4 >> 4;
	luma_avg = luma_avg4 >> 6;
	if (dnlp_printk & 0x200)
		pr_info("dnlp: luma_avg4 %d\n", luma_avg4);

	l4 = luma_avg4 >> 4;
	for (i = rgn_bgn; i < rgn_end; i++) {
		u32 e = (u32)abs(4 * i - l4);

		// The distance is in quarter bins, so the square is divided by 16 to give whole bins
		// squared. Bin 40 against a mean of 32 has e = 32 and weight 1024 >> 4 = 64, which is 8
		// squared.
		dif_sum += (u64)((e * e) >> 4) * h[i];
	}
	// Dividing by an eighth of the pixel count leaves the variance x8. The + 1 covers small sums,
	// and the cap of 8192 is applied in 64 bits before the value is narrowed.
	var = (s32)min_t(u64, div64_u64(dif_sum, (u64)(rgn_sum / 8) + 1), 8192);
	if (dnlp_printk & 0x400)
		pr_info("dnlp: var %d\n", var);

	// Places the dark and bright bands around the mean. With a word of 10 and mean bin 32, the low
	// band is 22 bins wide and the high band 63 - 32 - 10 = 21. A mean near either end gives that
	// end 2 bins and the other 31.
	if (param_for_dnlp[DNLP_AUTO_RNG]) {
		w = param_for_dnlp[DNLP_AUTO_RNG];
		if (dnlp_add(w, luma_avg) > 64)
			w = 64 - luma_avg;
		if (param_for_dnlp[DNLP_AUTO_RNG] > luma_avg)
			w = luma_avg;
		w = dnlp_clamp(w, 2, 10);
		if (w + 2 >= luma_avg) {
			lowrange = 2;
			hghrange = 31;
		} else if (luma_avg >= 61 - w) {
			lowrange = 31;
			hghrange = 2;
		} else {
			lowrange = dnlp_clamp(luma_avg - w, 2, 31);
			hghrange = dnlp_clamp(63 - luma_avg - w, 2, 31);
		}
	} else {
		lowrange = dnlp_clamp(param_for_dnlp[DNLP_LOWRANGE], 2, 31);
		hghrange = dnlp_clamp(param_for_dnlp[DNLP_HGHRANGE], 2, 31);
	}

	for (i = rgn_bgn; i < rgn_end; i++) {
		// Both widths are at most 31, so the low band ends at bin 30 or earlier and the high band
		// starts at bin 33 or later; they cannot overlap.
		int band = i < lowrange ? 0 : (i > 63 - hghrange ? 2 : 1);

		band_n[band] += h[i];
		band_s[band] += (u64)i * h[i];
		// Weights the low band by its distance from 64, giving a mirrored mean that grows as the
		// content gets darker.
		if (!band)
			low_mirror += (u64)(64 - i) * h[i];
	}
	for (i = 0; i < 3; i++)
		lmh_avg[i] = band_mean(band_s[i], band_n[i]);
	lmh_avg[3] = band_mean(low_mirror, band_n[0]);
	if (dnlp_printk & 0x800)
		pr_info("dnlp: lmh %d %d %d %d (ranges %d %d)\n", lmh_avg[0], lmh_avg[1],
			lmh_avg[2], lmh_avg[3], lowrange, hghrange);

	Getgmscurve_apl_var(gmscurve, luma_avg4, var, param_for_dnlp[DNLP_SBGNBND],
			    param_for_dnlp[DNLP_SENDBND]);
	get_hist_cross_curve(clash_curve, h, hist_sum, clashbgn, clashend);
	clahe_tiir();
	// Fills blk_wht_ext, which has no initial value, so it has to precede dnlp_blkwht_bld() and
	// the two copies below.
	cal_bwext_param(blk_wht_ext, hst_bgn, hst_end, lmh_avg);
	dnlp_clsh_sbld(dnlp_adp_mtdrate(luma_avg));
	ro_blk_wht_ext0 = blk_wht_ext[0];
	ro_blk_wht_ext1 = blk_wht_ext[1];
	ro_dnlp_brightness = bright;
	dnlp_blkwht_bld(blk_wht_ext, bright, luma_avg4 >> 4, luma_avg, hst_bgn, hst_end, rgn_bgn,
			rgn_end);

	// Comes after the curve builders because it picks one of their results, and before
	// dnlp_finish(), which adjusts and sorts what it wrote.
	curv_selection(single_bin, dominant_bin);
	dnlp_finish();
	return 0;
}

// Brings the filter memories and histories back to their start values, so a later sarvique_init()
// does not blend with frames from an earlier session.
static void dnlp_state_reset(void)
{
	int i;

	memset(tmp_sum, 0, sizeof(tmp_sum));
	for (i = 0; i < DNLP_CURVE_NUM; i++)
		hist_state[i] = 16 * i;
	pre_brightness = 0;
	pre_luma_avg4 = 0;
	refresh_reset();
	dnlp_curves_reset();
	dnlp_final_reset();
}

// Returns -1 when the driver offers no hook block; the state has been reset by then, but nothing
// is connected.
int sarvique_init(void)
{
	struct dnlp_hook_block *blk = dnlp_drv_param_get();

	dnlp_state_reset();
	if (!blk) {
		pr_info("sarvique_init: init failed\n");
		return -1;
	}
	blk->output = &sarvique_output_param;
	blk->input = &sarvique_input_param;
	blk->rw_tables = &dnlp_dbg_rw_param;
	blk->ro_values = &dnlp_dbg_ro_param;
	blk->param = param_for_dnlp;
	blk->ble = ble_whe_par;
	blk->dbg_print = &dnlp_dbg_print;
	// The frame and refresh hooks are stored last, after the tables they work with.
	blk->frame = dnlp_frame_main;
	blk->refresh = dnlp3_param_refrsh;
	return 0;
}
EXPORT_SYMBOL(sarvique_init);

/* Withdraws the hooks first, then the table pointers into this module. */
int sarvique_exit(void)
{
	struct dnlp_hook_block *blk = dnlp_drv_param_get();

	if (!blk)
		return 0;
	// The flag pointer is optional. It is cleared before the hooks are withdrawn.
	if (blk->dnlp_drv_flag)
		*blk->dnlp_drv_flag = 0;
	blk->frame = NULL;
	blk->refresh = NULL;
	blk->output = NULL;
	blk->input = NULL;
	blk->rw_tables = NULL;
	blk->ro_values = NULL;
	blk->param = NULL;
	blk->ble = NULL;
	blk->dbg_print = NULL;
	return 0;
}
EXPORT_SYMBOL(sarvique_exit);

// The result of sarvique_init() is not passed on: without a hook block the module still loads, and
// the local-contrast and frequency-meter parts start anyway.
static int __init tvn_sarvique_init(void)
{
	pr_info("%s insmod ok. version = %s\n", "tvn_sarvique_init", SARVIQUE_VERSION);
	sarvique_init();
	lc_alg_init();
	fmeter_alg_init();
	return 0;
}

// The hook block must let go of its pointers here, because the tables and functions they refer to
// vanish with the module.
static void __exit tvn_sarvique_exit(void)
{
	pr_info("%s ok.\n", "tvn_sarvique_exit");
	sarvique_exit();
	lc_alg_exit();
	fmeter_alg_exit();
}

module_init(tvn_sarvique_init);
module_exit(tvn_sarvique_exit);

MODULE_DESCRIPTION("TVN DNLP, local contrast and frequency meter");
MODULE_LICENSE("GPL");
