/* SPDX-License-Identifier: GPL-2.0 */
/*
 * The sarvique plug-in's shared state: the DNLP tables the driver reaches
 * through its block, the frame step's stages and the local-contrast and
 * frequency-meter hooks. All arithmetic is signed 32-bit with truncating
 * division; a zero divisor gives 0.
 */
#ifndef SARVIQUE_H
#define SARVIQUE_H

#include <linux/types.h>
#include <tvndvb/tvn_media.h>

#define DNLP_HIST_NUM 64
#define DNLP_NODE_NUM 33	/* nodes of the cross curve, one per two bins */
#define DNLP_XROSS_NUM 9	/* crossing slots: 8 found and the closing one */

/* Indices of param_for_dnlp. */
enum dnlp_param_word {
	DNLP_EN = 0,
	DNLP_CHG_CHK_EN = 1,
	DNLP_PARAM_CHG = 3,
	DNLP_SMHIST_CK = 4,
	DNLP_MVREFLSH = 5,
	DNLP_DBG_I2R = 7,
	DNLP_CUVBLD_MIN = 8,
	DNLP_CUVBLD_MAX = 9,
	DNLP_SCHG_SFT = 10,
	DNLP_BBD_RATIO_LOW = 11,
	DNLP_BBD_RATIO_HIG = 12,
	DNLP_RGN_LIM_EN = 13,
	DNLP_BLK_CCTR = 15,
	DNLP_BRGT_CTRL = 16,
	DNLP_BRGT_RANGE = 17,
	DNLP_BRGHT_ADD = 18,
	DNLP_BRGHT_MAX = 19,
	DNLP_DBG_ADJAVG = 20,
	DNLP_AUTO_RNG = 21,
	DNLP_LOWRANGE = 22,
	DNLP_HGHRANGE = 23,
	DNLP_SBGNBND = 27,
	DNLP_SENDBND = 28,
	DNLP_CLASHBGN = 29,
	DNLP_CLASHEND = 30,
	DNLP_MTDBLD_RATE = 35,
	DNLP_ADPMTD_LBND = 36,
	DNLP_ADPMTD_HBND = 37,
	DNLP_BLKEXT_OFST = 38,
	DNLP_WHTEXT_OFST = 39,
	DNLP_BLKEXT_RATE = 40,
	DNLP_WHTEXT_RATE = 41,
	DNLP_BWEXT_DIV4X_MIN = 42,
	DNLP_RGN_BGN = 43,
	DNLP_RGN_END = 44,
	DNLP_DBG_MAP = 45,
	DNLP_FINAL_GAIN = 46,
	DNLP_SCURV_TH = 51,
	DNLP_ADPMTD_EN = 56,
	DNLP_CLAHE_METHOD = 57,
	DNLP_BLE_EN = 58,
	DNLP_NORM = 59,
	DNLP_SCN_CHG_TH = 60,
	DNLP_STEP_TH = 61,
	DNLP_IIR_STEP_MUX = 62,
	DNLP_SINGLE_BIN_BW = 63,
	DNLP_SINGLE_BIN_METHOD = 64,
	DNLP_MAX_SLOP_1ST = 65,
	DNLP_MAX_SLOP_MID = 66,
	DNLP_MAX_SLOP_FIN = 67,
	DNLP_MIN_SLOP_1ST = 68,
	DNLP_MIN_SLOP_MID = 69,
	DNLP_MIN_SLOP_FIN = 70,
	DNLP_TREND_WHT_EXPAND_MODE = 71,
	DNLP_TREND_BLK_EXPAND_MODE = 72,
	DNLP_VE_HIST_CUR_GAIN = 73,
	DNLP_VE_HIST_CUR_GAIN_PRECISE = 74,
	DNLP_MONO_BINRANG_ST = 75,
	DNLP_MONO_BINRANG_ED = 76,
	DNLP_C_HIST_GAIN_BASE = 77,
	DNLP_S_HIST_GAIN_BASE = 78,
	DNLP_MVREFLSH_OFFSET = 79,
	DNLP_LUMA_AVG_TH = 80,
};

/* Bits of dnlp_dbg_i2r that enable a stage's temporal filter. */
#define DNLP_I2R_HIST 0x01
#define DNLP_I2R_CLASH 0x08
#define DNLP_I2R_BLEND 0x10
#define DNLP_I2R_BLKWHT 0x40

struct sarvique_output_param {
	u8 *ve_dnlp_tgt;
	s32 *ve_dnlp_tgt_10b;
};

struct sarvique_input_param {
	u32 *pre_0_gamma;
	u32 *pre_1_gamma;
	u32 *ntstcnt;
	u32 *ve_dnlp_luma_sum;
	s32 *rbase;
	bool *menu_chg_en;
};

struct dnlp_dbg_rw_param {
	s32 *table[14];
};

struct dnlp_dbg_ro_param {
	s32 *value[10];
};

struct dnlp_dbg_print {
	unsigned int *dnlp_printk;
};

/* Tables and values (module globals, reached by the driver). */
extern u8 ve_dnlp_tgt[DNLP_CURVE_NUM];
extern s32 ve_dnlp_tgt_10b[DNLP_CURVE_NUM];
extern u32 pre_0_gamma[DNLP_CURVE_NUM];
extern u32 pre_1_gamma[DNLP_CURVE_NUM];
extern u32 ntstcnt;
extern u32 ve_dnlp_luma_sum;
extern s32 rbase;
extern s32 param_for_dnlp[DNLP_PARAM_NUM];
extern s32 ble_whe_par[DNLP_BLE_NUM];
extern s32 dnlp_scurv_low[DNLP_CURVE_NUM], dnlp_scurv_mid1[DNLP_CURVE_NUM],
	dnlp_scurv_mid2[DNLP_CURVE_NUM], dnlp_scurv_hgh1[DNLP_CURVE_NUM],
	dnlp_scurv_hgh2[DNLP_CURVE_NUM];
extern s32 gain_var_lut49[49], wext_gain[48];
extern s32 adp_thrd[33], reg_blk_boost_12[13], reg_adp_ofset_20[20], reg_mono_protect[6],
	reg_trend_wht_expand_lut8[9];
extern s32 gmscurve[DNLP_CURVE_NUM], clash_curve[DNLP_CURVE_NUM], clsh_scvbld[DNLP_CURVE_NUM],
	blkwht_ebld[DNLP_CURVE_NUM], line121[DNLP_CURVE_NUM];
extern s32 ro_luma_avg4, ro_var_d8, ro_scurv_gain, ro_blk_wht_ext0, ro_blk_wht_ext1,
	ro_dnlp_brightness;
extern u8 dnlp_scn_chg;
extern s32 dnlp_bld_lvl;
extern struct sarvique_output_param sarvique_output_param;
extern struct sarvique_input_param sarvique_input_param;
extern struct dnlp_dbg_rw_param dnlp_dbg_rw_param;
extern struct dnlp_dbg_ro_param dnlp_dbg_ro_param;
extern struct dnlp_dbg_print dnlp_dbg_print;

/* Module parameters. */
extern int single_bin_bw, single_bin_method, IIR_step_mux, step_Th, scn_chg_th, NORM;
extern int ve_hist_cur_gain, ve_hist_cur_gain_precise, FBASE, dnlp_final_mvreflsh;
extern int clahe_method, force_sarvique_en, c_hist_gain_base, s_hist_gain_base;
extern int ve_dnlp_ponce, ve_dnlp_no_cross_start_bin;
extern bool menu_chg_en, BLE_en;
extern unsigned int dnlp_printk;
extern int c_hist_gain[DNLP_CURVE_NUM], s_hist_gain[DNLP_CURVE_NUM];

/* States of the final selection (for inspection and tests). */
extern s32 pst_0_gamma[DNLP_CURVE_NUM], pst_0_gamma_10b[DNLP_CURVE_NUM];
extern s32 adj_curve[1025], adj_curve_64[DNLP_CURVE_NUM];

/* States carried between frames (module-wide for inspection and tests). */
extern u32 tmp_sum[7];
extern s32 hist_state[DNLP_CURVE_NUM];
extern s32 pre_brightness, pre_luma_avg4;
extern s32 tLumAvg[8], tAvgDif[8], HstDif[8], ScnDif[8], tmaxbin[8], tmaxbin_index[8];
extern u32 pre_ihst_norm[DNLP_HIST_NUM];
extern int osd_flag[2][2], osd_frm_cnt[2], cur_scene_change_flag, osd_hist_cnt;
extern s32 scene_dif[4], frm_dif[4], valid_blk_num[4];

int sarvique_init(void);
int sarvique_exit(void);
void dnlp3_param_refrsh(void);
int dnlp_frame_main(unsigned int hist_total);

/* Temporal filters: x16 form (enable_bit 0: no enable bit) and plain form. */
s32 dnlp_filter16(s32 *state, s32 x, s32 enable_bit);
s32 dnlp_filter(s32 *prev, s32 x);

/* Curve builders of the frame step (dnlp_curves.c) and their states. */
extern s32 pre_scurve[DNLP_CURVE_NUM], pre_clash_curve[DNLP_CURVE_NUM];
extern s32 pre_clsh_scvbld[DNLP_CURVE_NUM], bwext_curv[DNLP_CURVE_NUM], pre_blk_wht_ext[2];
extern s32 curv_hist_node[DNLP_NODE_NUM], trend[DNLP_NODE_NUM - 1];
extern s32 xross_xidx[DNLP_XROSS_NUM], xross_slop[DNLP_XROSS_NUM], xross_ofst[DNLP_XROSS_NUM];
void Getgmscurve_apl_var(s32 *curve, s32 luma_avg4, s32 var, s32 sbgnbnd, s32 sendbnd);
void get_hist_cross_curve(s32 *curve, const u32 *h, u32 sum, s32 clashbgn, s32 clashend);
void clahe_tiir(void);
void cal_bwext_param(s32 *blk_wht_ext, s32 hst_bgn, s32 hst_end, const s32 *lmh_avg);
s32 dnlp_adp_mtdrate(s32 luma_avg);
void dnlp_clsh_sbld(s32 rate);
void dnlp_blkwht_bld(const s32 *blk_wht_ext, s32 brightness, s32 mean8, s32 luma_avg,
		     s32 hst_bgn, s32 hst_end, s32 rgn_bgn, s32 rgn_end);
void dnlp_curves_reset(void);

/* Stages of the frame step (dnlp_final.c). */
s32 curve_rfrsh_chk_v2(u32 hist_total, s32 base, int *single_bin, int *dominant_bin);
void curv_selection(int single_bin, int dominant_bin);
void dnlp_curve_refine(void);
void dnlp_final_reset(void);

/* Arithmetic of the module: truncating division, 0 for a zero divisor. */
static inline s32 dnlp_sdiv(s32 a, s32 b)
{
	if (b == 0)
		return 0;
	if (b == -1)
		return (s32)(0u - (u32)a);
	return a / b;
}

/* Wrapping signed 32-bit steps (driver words may be anything). */
static inline s32 dnlp_mul(s32 a, s32 b)
{
	return (s32)((u32)a * (u32)b);
}

static inline s32 dnlp_add(s32 a, s32 b)
{
	return (s32)((u32)a + (u32)b);
}

static inline s32 dnlp_sub(s32 a, s32 b)
{
	return (s32)((u32)a - (u32)b);
}

static inline s32 dnlp_abs(s32 v)
{
	return (s32)(v < 0 ? 0u - (u32)v : (u32)v);
}

static inline u32 dnlp_udiv(u32 a, u32 b)
{
	return b ? a / b : 0;
}

/* A shift count from a driver word, kept inside the word size. */
static inline int dnlp_shift(s32 s)
{
	return s < 0 ? 0 : (s > 31 ? 31 : s);
}

static inline s32 dnlp_clamp(s32 v, s32 lo, s32 hi)
{
	return v < lo ? lo : (v > hi ? hi : v);
}

/* The x16-form temporal filter step with wrapping 32-bit arithmetic. */
static inline s32 dnlp_iir16(s32 x, s32 state, s32 bld, s32 base, int shift)
{
	u32 v = (u32)bld * 16u * (u32)x + (u32)(base >> 1) + ((u32)base - (u32)bld) * (u32)state;

	return (s32)v >> shift;
}

/* The plain-form step. */
static inline s32 dnlp_iir(s32 x, s32 prev, s32 bld, s32 base, int shift)
{
	u32 v = (u32)bld * (u32)x + (u32)(base >> 1) + ((u32)base - (u32)bld) * (u32)prev;

	return (s32)v >> shift;
}

/* Local contrast and frequency meter (lc_fmeter.c). */
int lc_alg_init(void);
int lc_alg_exit(void);
int fmeter_alg_init(void);
int fmeter_alg_exit(void);
void lc_tune_nodes_patch(int *nodes, int *hist, int pos1, int pos2);
int lc_fw_curve_iir(int *hist, int *nodes, int rows, int cols, int mode);
void fmeter_cal_score(int width, int height);
void lc_state_reset(void);

#endif
