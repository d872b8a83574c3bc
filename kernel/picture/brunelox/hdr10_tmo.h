/* SPDX-License-Identifier: GPL-2.0 */
/*
 * HDR10 tone-mapping plug-in: shared declarations of the frame flow
 * (hdr10_tmo.c), the curve models (hdr10_tmo_model0.c: model 0 and the curve
 * operations; hdr10_tmo_model13.c: models 1 to 3 and the soft clip;
 * hdr10_tmo_force.c: the force gain curve) and the fixed-point helpers and
 * tables (hdr10_tmo_fixed.c).
 */
#ifndef BRUNELOX_HDR10_TMO_H
#define BRUNELOX_HDR10_TMO_H

#include <linux/kernel.h>
#include <linux/math64.h>
#include <linux/types.h>

#include <tvndvb/tvn_media.h>

#define TMO_POINT_NUM 13
#define TMO_UNITY_MAX_SHIFT 16

/* Frames still to dump (module parameter); the curve models print while set. */
extern unsigned int hdr10_tmo_debug;

/* The 149 gain nodes, 2^32 = 10000 cd/m2. */
extern const u64 tmo_grid[TMO_OGAIN_NUM];

/* 64-bit truncating division; a zero divisor gives 0. */
static inline s64 tmo_div(s64 a, s64 b)
{
	return b ? div64_s64(a, b) : 0;
}

/* a * b wrapping in 64 bits: products of driver words may overflow. */
static inline s64 mul_wrap(s64 a, s64 b)
{
	return (s64)((u64)a * (u64)b);
}

/* The gains' fixed-point position as the models use it (0..16). */
static inline int tmo_gain_shift(const struct tmo_param_block *blk)
{
	return min_t(int, max_t(int, blk->ogain_shift, 0), TMO_UNITY_MAX_SHIFT);
}

/* Special-pattern record: the two fullest histogram bins and the status. */
struct tmo_sp_record {
	int first;	/* index of the fullest bin */
	int second;	/* index of the second fullest bin */
	int status;	/* 0 none, 1 one or two bins dominate, 2 bin 0 dominates */
};

#define TMO_SOFT_NUM 49
#define TMO_PEAK (1ll << 28)

extern const s64 point_x_init[TMO_POINT_NUM];
extern const s32 force_ootf_lut4[TMO_OGAIN_NUM];
extern const s32 force_ootf_lut_fst_frame[TMO_OGAIN_NUM];
extern const s32 force_ootf_lut_fst_frame_1000nit[TMO_OGAIN_NUM];
extern const s32 force_ootf_lut_special_pat_2[TMO_OGAIN_NUM];
extern const s32 force_ootf_lut_fst_frame_wht_clp_80[TMO_OGAIN_NUM];
extern const s64 ox_e[TMO_OGAIN_NUM];
extern const u32 pow_lut[33];
extern const s32 soft_curve[101];

int tmo_log2_squaring(u64 x, int n, u32 *frac, u32 *rest);
s64 fixed_log2(u64 x, u8 n, u8 b);
u64 fixed_exp2_16(u32 x, u8 n, s8 c);
s64 pqoetf(s64 x);

s64 tmo_eotf(const u32 *lut, s64 c256);
void tmo_curve_start(const struct tmo_param_block *blk, s64 *px, s64 *py);
void tmo_linearise_out(const u32 *lut, s64 *py, s64 d, int s);
void tmo_unity(int *out, const struct tmo_param_block *blk);
int tmo_reference_curve(s64 *y, s64 d, s64 r, s64 a, s64 s, const s32 *w);
int tmo_model_reference_curve(const struct tmo_param_block *blk, s64 *y);
int tmo_adaptive_curve(const struct tmo_param_block *blk, s64 *y, s32 hsize, s32 vsize,
		       const u32 *hist, bool models13);
s32 tmo_sample_gain(const s64 *px, const s64 *py, int n, s64 x, int shift);
s32 oo_gain(const s64 *px, const s64 *py, s64 x, int shift);
void dynamic_tmo(int *out, struct tmo_param_block *blk, s32 hsize, s32 vsize,
		 const u32 *hdr_hist);
void dynamic_tmo_model(int *out, struct tmo_param_block *blk, s32 hsize, s32 vsize,
		       const u32 *hdr_hist, const struct tmo_sp_record *sp, bool soft_clip_on);
void soft_clip(const struct tmo_param_block *blk, s64 *y2, s64 *x2, s64 *py, const s64 *px,
	       int knee);
void force_ogain_model(const struct tmo_param_block *blk, s32 *force, const u32 *hdr_hist,
		       const u16 *vpp_hist);

#endif
