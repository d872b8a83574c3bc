/* SPDX-License-Identifier: GPL-2.0 */
/*
 * HDR10 tone-mapping plug-in: shared declarations of the frame flow
 * (hdr10_tmo.c) and the curve models (hdr10_tmo_model0.c).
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

/* The gains' fixed-point position as the models use it (0..16). */
static inline int tmo_gain_shift(const struct tmo_param_block *blk)
{
	return min_t(int, max_t(int, blk->ogain_shift, 0), TMO_UNITY_MAX_SHIFT);
}

s64 tmo_eotf(const u32 *lut, s64 c256);
s32 oo_gain(const s64 *px, const s64 *py, s64 x, int shift);
void dynamic_tmo(int *out, struct tmo_param_block *blk, s32 hsize, s32 vsize,
		 const u32 *hdr_hist);

#endif
