/*
 * The SoC media driver tvn_media as the picture plug-ins see it: getters of
 * driver-owned plug-in blocks (NULL when the driver has none) and the layouts
 * of those blocks. The blocks are the driver's contract: the driver allocates
 * and fills them, a plug-in stores its hooks in them at load and clears them
 * at unload, and the driver calls only installed (non-NULL) hooks, one call
 * at a time per hook, never while the plug-in unloads. Each plug-in's block
 * is declared here; the byte offsets hold where pointers are 4 bytes (the
 * set's 32-bit ARM kernel).
 */
#ifndef TVNDVB_TVN_MEDIA_H
#define TVNDVB_TVN_MEDIA_H

#include <linux/types.h>

#ifdef __cplusplus
#include <cstddef>
#define TVN_MEDIA_STATIC_ASSERT(cond, msg) static_assert(cond, msg)
extern "C" {
#else
#include <linux/stddef.h>
#define TVN_MEDIA_STATIC_ASSERT(cond, msg) _Static_assert(cond, msg)
#endif

void *tvn_lcd_tcon_get_fw(void);
void *tmo_fw_param_get(void);
void *dnlp_drv_param_get(void);
void *lc_drv_param_get(void);
void *fmeter_drv_param_get(void);

/* HDR10 tone mapping: gains per frame, 149 OOTF gains then 65 chroma gains. */
#define TMO_OGAIN_NUM 149
#define TMO_CGAIN_NUM 65
#define TMO_OUT_NUM (TMO_OGAIN_NUM + TMO_CGAIN_NUM)
#define TMO_HDR_HIST_NUM 128
#define TMO_VPP_HIST_NUM 64
#define TMO_EOTF_LUT_NUM 143
#define TMO_BASE_CURVE_NUM 13

struct tmo_param_block;

/*
 * The HDR10 hook: fills out[0..148] (ogain) and out[149..213] (cgain) from
 * the block, the 128-bin luminance histogram (bin i: 10-bit codes 8i..8i+7)
 * and the post-processor's 64-bin histogram. A NULL block writes nothing.
 */
typedef void (*tmo_hook_fn)(int *out, struct tmo_param_block *blk, unsigned int *hdr_hist,
			    unsigned short *vpp_hist);

/*
 * The HDR10 block (tmo_fw_param_get): 96 words of 32 bits, five of them
 * pointers to driver tables, then the hook slot. All words are inputs of the
 * plug-in except ogain_shift, which the hook sets to 6 when it finds 0.
 */
struct tmo_param_block {
	s32 tmo_en;		/* 0 off (unity gains), 1 on, 2 on without blending */
	s32 reg_display_e;	/* display peak, 10-bit PQ code */
	s32 reg_sb_display_e;
	s32 reg_maxl_margin;
	s32 reg_hl_build_th;
	s32 reg_hl_margin;
	s32 reg_fit_maxl_th;
	s32 reg_lum_ref;	/* 0x01c */
	s32 reg_sb_lum_ref;
	s32 reg_knee_ratio;
	s32 reg_skip_bin_idx;
	s32 reg_skip_bin_cnt;
	s32 reg_hl_gap_th0;	/* 0x030 */
	s32 reg_hl_gap_th1;
	s32 reg_hl_disp_ratio;
	s32 reg_avg_margin;
	s32 reg_hl_avg_mix;	/* 0x040 */
	s32 reg_knee_w0;
	s32 reg_knee_w1;
	s32 reg_knee_w2;
	s32 reg_knee_w3;	/* 0x050 */
	s32 reg_sb_knee_w0;
	s32 reg_sb_knee_w1;
	s32 reg_sb_knee_w2;
	s32 reg_sb_knee_w3;	/* 0x060 */
	s32 reg_sparse_cnt;
	s32 reg_hl_gap_th2;
	s32 reg_hl_margin1;
	s32 reg_hl_margin2;	/* 0x070 */
	s32 reg_hl_gap_th3;
	s32 reg_middle_a_th;
	s32 reg_middle_a;
	s32 reg_sb_middle_a;	/* 0x080 */
	s32 reg_middle_a_adj;
	s32 reg_middle_s_up;
	s32 reg_middle_s;
	s32 reg_low_s;		/* 0x090 */
	s32 reg_sb_low_s;
	s32 reg_high_s_mode;
	s32 reg_ogain_16bit;
	s32 reg_top_s;		/* 0x0a0 */
	s32 reg_high_s;
	s32 reg_top_dn_div;
	s32 reg_top_up_num;
	s32 soft_clip_mode;	/* 0x0b0 */
	s32 soft_clip_knee;
	s32 soft_clip_gamma_lo;
	s32 soft_clip_gamma_hi;
	s32 force_hl_ratio;	/* 0x0c0 */
	s32 cgain_slope;
	s32 reg_fit_avg_ratio;
	s32 tmo_alpha;		/* previous gains' weight, 1/256 */
	s32 tmo_model;		/* 0x0d0 */
	s32 force_gain_scale;
	s32 force_clip_default;
	s32 force_override_en;
	s32 force_override_idx;	/* 0x0e0 */
	s32 force_override_val;
	s32 force_post_en;
	s32 force_post_scale;
	s32 force_clip_idx0;	/* 0x0f0 */
	s32 force_clip_idx1;
	s32 force_clip_idx2;
	s32 force_clip_en;
	s32 force_blend_lum_th[6];	/* 0x100 */
	s32 avg_lum_th0;	/* 0x118 */
	s32 avg_lum_th1;
	s32 avg_lum_th2;
	s32 avg_lum_alpha0;
	s32 avg_lum_alpha1;
	s32 avg_lum_alpha2;
	s32 avg_lum_alpha3;	/* 0x130 */
	s32 force_top_en;
	s32 *force_top_node;	/* 10 node indices */
	s32 *force_top_scale;	/* 10 scales, 1/256 */
	s32 tmo_sc_alpha;	/* 0x140 */
	s32 tmo_sc_hist_th;
	s32 tmo_sc_maxl_th;
	s32 *force_clip_table;	/* 10 rows of 4 floors */
	s32 tmo_sp_th;		/* 0x150 */
	s32 sp_dark_lum_th;
	s32 sc_lum_th_lo;
	s32 sc_lum_th_hi;
	s32 sp1_hold_lum_th;	/* 0x160 */
	s32 sp2_hold_lum_th;
	u32 *eotf_lut;		/* TMO_EOTF_LUT_NUM entries, 2^28 = 10000 cd/m2 */
	s32 *base_curve;	/* TMO_BASE_CURVE_NUM points, 10-bit codes */
	s32 hist_hsize;		/* 0x170 */
	s32 hist_vsize;
	s32 ogain_shift;	/* unity gain is 1 << ogain_shift */
	s32 hdr_hist_sel;
	tmo_hook_fn hook;	/* 0x180 */
};

#if defined(__SIZEOF_POINTER__) && __SIZEOF_POINTER__ == 4
#define TMO_ASSERT_OFFSET(field, off) \
	TVN_MEDIA_STATIC_ASSERT(offsetof(struct tmo_param_block, field) == (off), #field " offset")
TMO_ASSERT_OFFSET(reg_display_e, 0x004);
TMO_ASSERT_OFFSET(reg_lum_ref, 0x01c);
TMO_ASSERT_OFFSET(reg_knee_ratio, 0x024);
TMO_ASSERT_OFFSET(reg_knee_w0, 0x044);
TMO_ASSERT_OFFSET(reg_sparse_cnt, 0x064);
TMO_ASSERT_OFFSET(reg_middle_a, 0x07c);
TMO_ASSERT_OFFSET(reg_high_s_mode, 0x098);
TMO_ASSERT_OFFSET(reg_ogain_16bit, 0x09c);
TMO_ASSERT_OFFSET(reg_top_up_num, 0x0ac);
TMO_ASSERT_OFFSET(soft_clip_mode, 0x0b0);
TMO_ASSERT_OFFSET(tmo_alpha, 0x0cc);
TMO_ASSERT_OFFSET(tmo_model, 0x0d0);
TMO_ASSERT_OFFSET(force_clip_en, 0x0fc);
TMO_ASSERT_OFFSET(avg_lum_th0, 0x118);
TMO_ASSERT_OFFSET(avg_lum_alpha3, 0x130);
TMO_ASSERT_OFFSET(force_top_node, 0x138);
TMO_ASSERT_OFFSET(tmo_sc_alpha, 0x140);
TMO_ASSERT_OFFSET(force_clip_table, 0x14c);
TMO_ASSERT_OFFSET(tmo_sp_th, 0x150);
TMO_ASSERT_OFFSET(sp2_hold_lum_th, 0x164);
TMO_ASSERT_OFFSET(eotf_lut, 0x168);
TMO_ASSERT_OFFSET(base_curve, 0x16c);
TMO_ASSERT_OFFSET(hist_hsize, 0x170);
TMO_ASSERT_OFFSET(ogain_shift, 0x178);
TMO_ASSERT_OFFSET(hdr_hist_sel, 0x17c);
TMO_ASSERT_OFFSET(hook, 0x180);
TVN_MEDIA_STATIC_ASSERT(sizeof(struct tmo_param_block) == 0x184, "tmo_param_block size");
#undef TMO_ASSERT_OFFSET
#endif

/*
 * The TCON block (tvn_lcd_tcon_get_fw): the LCD timing controller's state,
 * its configuration and base timing, five register-access callbacks of the
 * driver (the second argument is always 32) and five hooks of the plug-in.
 * The vertical-sync hook runs in the driver's interrupt context; the others
 * in the driver's calling context (the debug node's show and store in the
 * reading or writing task).
 */
struct tcon_plugin_block;

struct tcon_axi_mem {
	u32 mem_paddr;
	u32 mem_size;
};

/* A doubly linked list link of the driver's (the kernel's list_head layout). */
struct tcon_list_link {
	struct tcon_list_link *next, *prev;
};

struct tcon_config {
	u32 config_size;	/* sizeof(struct tcon_config): 36 */
	u32 chip_type;
	u32 if_type;
	u32 lut_valid;		/* low 24 bits: LUT blocks of the panel */
	u32 lut_mask2;
	u8 axi_cnt;
	u8 rsv[3];
	struct tcon_axi_mem *axi;	/* axi_cnt entries */
	struct tcon_list_link match_list;	/* tcon_core_reg_entry.list of each stored mode */
};

struct tcon_base_timing {
	u32 update_flag;
	u32 hsize;
	u32 vsize;
	u32 htotal;
	u32 vtotal;
	u32 frame_rate;		/* Hz */
	u32 pclk;		/* Hz */
	u32 bit_rate;		/* Hz */
	u32 de_hstart;
	u32 de_hend;
	u32 de_vstart;
	u32 de_vend;
	u32 pre_de_h;
	u32 pre_de_v;
	u16 hsw;		/* 0x38 */
	u16 hbp;
	u16 hfp;
	u16 vsw;
	u16 vbp;
	u16 vfp;
};

/*
 * The key-storage header in front of each stored panel mode's data block
 * (the driver's "pelquist header"). The plug-in refreshes block_ctrl,
 * dccd_flag, dccd_crc and crc32 (CRC-32 of the data from offset 4 up to
 * block_size) after it has changed the mode's core-register table.
 */
#define TCON_KS_NAME_LEN 28
#define TCON_KS_VERSION_LEN 8

struct tcon_pelquist_header {
	u32 crc32;
	u16 hact;		/* 0x04 */
	u16 vact;
	u32 block_size;		/* 0x08: bytes of the data block */
	u16 header_size;	/* 0x0c */
	u16 rsv0;
	u16 block_type;		/* 0x10 */
	u16 block_ctrl;
	u8 dccd_flag;		/* 0x14 */
	u8 dccd_crc;
	u8 rsv1[4];
	u16 chipid;		/* 0x1a */
	char name[TCON_KS_NAME_LEN];	/* 0x1c */
	char version[TCON_KS_VERSION_LEN];	/* 0x38 */
};

/*
 * One stored panel mode on the configuration's match_list: its data block
 * (starting with the header), an optional frame-rate range (two u16: first,
 * second) and its core-register table (32-bit words indexed by register).
 */
struct tcon_core_reg_entry {
	u8 *data;
	struct tcon_pelquist_header *header;	/* 0x04 */
	u16 *fr_pair;		/* 0x08: NULL when the mode has no range */
	u32 table_size;		/* 0x0c: bytes */
	u32 *table;		/* 0x10 */
	struct tcon_list_link list;	/* 0x14 */
};

/* The panel descriptor read from the key storage area (dccd_data). */
struct tcon_dccd_data {
	s32 data_size;		/* bytes */
	u32 rsv;
	u8 *data;
};

/* A LUT-control command's record (LUT bits as in lut_valid). */
struct tcon_ctrl_param {
	u32 ctrl_mask;
	u32 ctrl_type;
	u32 ctrl_val;
};

/* LUT-control types of tcon_ctrl_param. */
#define TCON_CTRL_NONE 0
#define TCON_CTRL_VALID 1
#define TCON_CTRL_DEMO_SET 2
#define TCON_CTRL_DEMO_GET 3
#define TCON_CTRL_MASK2 10

typedef unsigned int (*tcon_reg_read_fn)(struct tcon_plugin_block *blk, unsigned int bus,
					 unsigned int reg);
typedef void (*tcon_reg_write_fn)(struct tcon_plugin_block *blk, unsigned int bus,
				  unsigned int reg, unsigned int val);
typedef void (*tcon_reg_set_bits_fn)(struct tcon_plugin_block *blk, unsigned int bus,
				     unsigned int reg, unsigned int val, unsigned int start,
				     unsigned int len);
typedef unsigned int (*tcon_reg_get_bits_fn)(struct tcon_plugin_block *blk, unsigned int bus,
					     unsigned int reg, unsigned int start,
					     unsigned int len);
typedef void (*tcon_reg_update_bits_fn)(struct tcon_plugin_block *blk, unsigned int bus,
					unsigned int reg, unsigned int mask, unsigned int val);

typedef int (*tcon_vsync_fn)(struct tcon_plugin_block *blk);
typedef int (*tcon_alg_fn)(struct tcon_plugin_block *blk);
/* Fills buf (one page) and returns the bytes written. */
typedef int (*tcon_show_fn)(struct tcon_plugin_block *blk, char *buf);
/* Takes the written command; returns count. */
typedef int (*tcon_store_fn)(struct tcon_plugin_block *blk, const char *buf, size_t count);
typedef int (*tcon_cmd_fn)(struct tcon_plugin_block *blk, unsigned int cmd, void *arg);

#define TCON_PARA_VER 3
#define TCON_FW_VER_LEN 20

struct tcon_plugin_block {
	u32 para_ver;		/* 3 */
	u32 para_size;		/* sizeof(struct tcon_plugin_block): 140 */
	u8 valid;		/* nonzero once the driver has filled the block */
	u8 rsv0[3];
	u32 installed_flag;	/* 0x0c */
	u32 tcon_state;		/* bit 0: TCON enabled */
	u32 drv_words[4];	/* 0x14: the driver's */
	char fw_ver[TCON_FW_VER_LEN];	/* 0x24 */
	u8 fw_ready;		/* 0x38 */
	u8 rsv1[3];
	u32 dbg_level;		/* 0x3c */
	void *data_buf0;	/* 0x40 */
	void *data_buf1;
	struct tcon_config *config;
	struct tcon_base_timing *base_timing;
	void *dccd_data;	/* 0x50 */
	u32 drv_word;
	tcon_reg_read_fn reg_read;	/* 0x58 */
	tcon_reg_write_fn reg_write;
	tcon_reg_set_bits_fn reg_set_bits;
	tcon_reg_get_bits_fn reg_get_bits;
	tcon_reg_update_bits_fn reg_update_bits;	/* 0x68 */
	u32 drv_words2[3];
	tcon_vsync_fn vsync_hook;	/* 0x78 */
	tcon_alg_fn alg_hook;
	tcon_show_fn debug_show_hook;
	tcon_store_fn debug_store_hook;
	tcon_cmd_fn cmd_hook;	/* 0x88 */
};

/* dbg_level bits the plug-in reads. */
#define TCON_DBG_VERBOSE (1u << 0)
#define TCON_DBG_REG (1u << 1)
#define TCON_DBG_VS_COUNT (1u << 3)
#define TCON_DBG_VS_OFF (1u << 24)

#if defined(__SIZEOF_POINTER__) && __SIZEOF_POINTER__ == 4
#define TCON_ASSERT_OFFSET(type, field, off) \
	TVN_MEDIA_STATIC_ASSERT(offsetof(struct type, field) == (off), #field " offset")
TCON_ASSERT_OFFSET(tcon_plugin_block, valid, 0x08);
TCON_ASSERT_OFFSET(tcon_plugin_block, installed_flag, 0x0c);
TCON_ASSERT_OFFSET(tcon_plugin_block, tcon_state, 0x10);
TCON_ASSERT_OFFSET(tcon_plugin_block, fw_ver, 0x24);
TCON_ASSERT_OFFSET(tcon_plugin_block, fw_ready, 0x38);
TCON_ASSERT_OFFSET(tcon_plugin_block, dbg_level, 0x3c);
TCON_ASSERT_OFFSET(tcon_plugin_block, data_buf0, 0x40);
TCON_ASSERT_OFFSET(tcon_plugin_block, data_buf1, 0x44);
TCON_ASSERT_OFFSET(tcon_plugin_block, config, 0x48);
TCON_ASSERT_OFFSET(tcon_plugin_block, base_timing, 0x4c);
TCON_ASSERT_OFFSET(tcon_plugin_block, dccd_data, 0x50);
TCON_ASSERT_OFFSET(tcon_plugin_block, reg_read, 0x58);
TCON_ASSERT_OFFSET(tcon_plugin_block, reg_write, 0x5c);
TCON_ASSERT_OFFSET(tcon_plugin_block, reg_set_bits, 0x60);
TCON_ASSERT_OFFSET(tcon_plugin_block, reg_get_bits, 0x64);
TCON_ASSERT_OFFSET(tcon_plugin_block, reg_update_bits, 0x68);
TCON_ASSERT_OFFSET(tcon_plugin_block, vsync_hook, 0x78);
TCON_ASSERT_OFFSET(tcon_plugin_block, alg_hook, 0x7c);
TCON_ASSERT_OFFSET(tcon_plugin_block, debug_show_hook, 0x80);
TCON_ASSERT_OFFSET(tcon_plugin_block, debug_store_hook, 0x84);
TCON_ASSERT_OFFSET(tcon_plugin_block, cmd_hook, 0x88);
TVN_MEDIA_STATIC_ASSERT(sizeof(struct tcon_plugin_block) == 140, "tcon_plugin_block size");
TCON_ASSERT_OFFSET(tcon_config, lut_valid, 0x0c);
TCON_ASSERT_OFFSET(tcon_config, lut_mask2, 0x10);
TCON_ASSERT_OFFSET(tcon_config, axi_cnt, 0x14);
TCON_ASSERT_OFFSET(tcon_config, axi, 0x18);
TCON_ASSERT_OFFSET(tcon_config, match_list, 0x1c);
TVN_MEDIA_STATIC_ASSERT(sizeof(struct tcon_config) == 36, "tcon_config size");
TCON_ASSERT_OFFSET(tcon_base_timing, pre_de_v, 0x34);
TCON_ASSERT_OFFSET(tcon_base_timing, hsw, 0x38);
TCON_ASSERT_OFFSET(tcon_base_timing, hbp, 0x3a);
TCON_ASSERT_OFFSET(tcon_base_timing, vfp, 0x42);
TVN_MEDIA_STATIC_ASSERT(sizeof(struct tcon_ctrl_param) == 12, "tcon_ctrl_param size");
TCON_ASSERT_OFFSET(tcon_core_reg_entry, header, 0x04);
TCON_ASSERT_OFFSET(tcon_core_reg_entry, fr_pair, 0x08);
TCON_ASSERT_OFFSET(tcon_core_reg_entry, table_size, 0x0c);
TCON_ASSERT_OFFSET(tcon_core_reg_entry, table, 0x10);
TCON_ASSERT_OFFSET(tcon_core_reg_entry, list, 0x14);
TCON_ASSERT_OFFSET(tcon_dccd_data, data, 0x08);
TCON_ASSERT_OFFSET(tcon_pelquist_header, hact, 0x04);
TCON_ASSERT_OFFSET(tcon_pelquist_header, vact, 0x06);
TCON_ASSERT_OFFSET(tcon_pelquist_header, block_size, 0x08);
TCON_ASSERT_OFFSET(tcon_pelquist_header, header_size, 0x0c);
TCON_ASSERT_OFFSET(tcon_pelquist_header, block_type, 0x10);
TCON_ASSERT_OFFSET(tcon_pelquist_header, block_ctrl, 0x12);
TCON_ASSERT_OFFSET(tcon_pelquist_header, dccd_flag, 0x14);
TCON_ASSERT_OFFSET(tcon_pelquist_header, dccd_crc, 0x15);
TCON_ASSERT_OFFSET(tcon_pelquist_header, chipid, 0x1a);
TCON_ASSERT_OFFSET(tcon_pelquist_header, name, 0x1c);
TCON_ASSERT_OFFSET(tcon_pelquist_header, version, 0x38);
#undef TCON_ASSERT_OFFSET
#endif

/*
 * DNLP dynamic contrast: the plug-in stores its tables here at load; per
 * frame the driver writes the histogram, luma sum and parameters through
 * them, calls refresh (optional) then frame, and reads the two curves.
 */
#define DNLP_CURVE_NUM 65
#define DNLP_PARAM_NUM 81
#define DNLP_BLE_NUM 6

typedef int (*dnlp_frame_fn)(unsigned int hist_total);
typedef void (*dnlp_refresh_fn)(void);

struct dnlp_hook_block {
	void *output;		/* 2 pointers: 8-bit curve (u8), 10-bit curve (s32) */
	void *input;		/* 6 pointers: hist, hist1, ntstcnt, luma sum, rbase, menu flag */
	void *rw_tables;	/* 14 pointers to tunable tables */
	void *ro_values;	/* 10 pointers to debug values and intermediate curves */
	s32 *param;		/* DNLP_PARAM_NUM words */
	s32 *ble;		/* DNLP_BLE_NUM words: black/bright level adjustment */
	void *dbg_print;	/* 1 pointer, to the debug mask */
	u8 *dnlp_drv_flag;	/* driver-owned byte; the plug-in clears it at exit */
	dnlp_frame_fn frame;	/* 0x20 */
	dnlp_refresh_fn refresh;
};

/* Local contrast: six node words per block, at most 96 blocks. */
#define LC_NODE_WORDS 6
#define LC_BLOCK_MAX 96
#define LC_CURVE_WORDS 580
#define LC_HIST_WORDS 17

typedef void (*lc_nodes_patch_fn)(int *nodes, int *hist, int pos1, int pos2);
typedef int (*lc_curve_iir_fn)(int *hist, int *nodes, int rows, int cols, int mode);

struct lc_hook_block {
	s32 *lc_curve;
	s32 *lc_curve_pre;
	s32 *iir_shift;		/* 0x08 */
	s32 *osd_below_st;
	s32 *osd_below_ed;
	s32 *osd_above_st;
	s32 *osd_above_ed;
	s32 *osd_cnt_th;
	s32 *osd_hold_en;	/* 0x20 */
	s32 *osd_hold_sec;
	s32 *scene_change_th;
	s32 *alpha_norm;
	s32 *alpha_osd;		/* 0x30 */
	s32 *osd_bin_th;
	s32 *lc_dbg_level;
	s32 *lc_dbg_flag;
	s32 *lc_dbg_pos_en;	/* 0x40 */
	s32 *lc_dbg_pos2;
	s32 *lc_dbg_pos1;
	s32 *reserved;
	s32 *curve_iir_en;	/* 0x50 */
	s64 *iir_acc;		/* LC_NODE_WORDS per block */
	s32 *tune_param;	/* 7 words */
	lc_nodes_patch_fn nodes_patch;	/* 0x5c */
	lc_curve_iir_fn curve_iir;
};

struct fmeter_counts {
	u32 fmeter0_hcnt[4];	/* 0x00 */
	u32 rsv0[12];
	u32 fmeter1_hcnt[4];	/* 0x40 */
};

typedef void (*fmeter_score_fn)(int width, int height);

struct fmeter_hook_block {
	struct fmeter_counts *fm_cnt;
	int *fm_dbg_level;
	u32 fmeter0_score;
	u32 fmeter1_score;
	u8 score_digit0;	/* 0x10 */
	u8 score_digit1;
	u8 score_digit2;
	u8 rsv;
	u32 score_level;	/* 0x14 */
	fmeter_score_fn score;	/* 0x18 */
};

#if defined(__SIZEOF_POINTER__) && __SIZEOF_POINTER__ == 4
#define PQ_ASSERT_OFFSET(type, field, off) \
	TVN_MEDIA_STATIC_ASSERT(offsetof(struct type, field) == (off), #field " offset")
PQ_ASSERT_OFFSET(dnlp_hook_block, param, 0x10);
PQ_ASSERT_OFFSET(dnlp_hook_block, dnlp_drv_flag, 0x1c);
PQ_ASSERT_OFFSET(dnlp_hook_block, frame, 0x20);
PQ_ASSERT_OFFSET(dnlp_hook_block, refresh, 0x24);
PQ_ASSERT_OFFSET(lc_hook_block, iir_shift, 0x08);
PQ_ASSERT_OFFSET(lc_hook_block, osd_hold_en, 0x20);
PQ_ASSERT_OFFSET(lc_hook_block, osd_bin_th, 0x34);
PQ_ASSERT_OFFSET(lc_hook_block, lc_dbg_pos1, 0x48);
PQ_ASSERT_OFFSET(lc_hook_block, curve_iir_en, 0x50);
PQ_ASSERT_OFFSET(lc_hook_block, iir_acc, 0x54);
PQ_ASSERT_OFFSET(lc_hook_block, tune_param, 0x58);
PQ_ASSERT_OFFSET(lc_hook_block, nodes_patch, 0x5c);
PQ_ASSERT_OFFSET(lc_hook_block, curve_iir, 0x60);
PQ_ASSERT_OFFSET(fmeter_counts, fmeter1_hcnt, 0x40);
PQ_ASSERT_OFFSET(fmeter_hook_block, fm_dbg_level, 0x04);
PQ_ASSERT_OFFSET(fmeter_hook_block, fmeter1_score, 0x0c);
PQ_ASSERT_OFFSET(fmeter_hook_block, score_digit0, 0x10);
PQ_ASSERT_OFFSET(fmeter_hook_block, score_digit2, 0x12);
PQ_ASSERT_OFFSET(fmeter_hook_block, score_level, 0x14);
PQ_ASSERT_OFFSET(fmeter_hook_block, score, 0x18);
#undef PQ_ASSERT_OFFSET
#endif

#ifdef __cplusplus
}
#endif
#endif
