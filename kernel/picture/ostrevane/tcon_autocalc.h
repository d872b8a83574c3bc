/* SPDX-License-Identifier: GPL-2.0 */
/*
 * The panel-descriptor auto-calculation: the DCCD descriptor's records, the
 * TCON descriptor built per panel mode, and the steps that program the
 * timing generator, the data path and the control words from it. Every
 * register change goes through one row write (tcon_reg_rows_write) to the
 * hardware (quick_set 1) and to the matched mode's stored register table.
 */
#ifndef TCON_AUTOCALC_H
#define TCON_AUTOCALC_H

#include <linux/list.h>
#include <linux/types.h>
#include <tvndvb/tvn_media.h>

#include "ostrevane.h"

/* --- DCCD descriptor records ------------------------------------------------ */

#define DCCD_MAGIC 0x0D0C0C0D
#define DCCD_HEADER_LEN 12
#define DCCD_NAME_MAX 18
#define DCCD_COF_MAX 24
#define DCCD_CMD_TBL_MAX 5
#define DCCD_DMY_MAX 3
#define TCON_CMD_SLOT 56

#define DCCD_ID_PRODUCT 0x01
#define DCCD_ID_PANEL_BASIC 0x80
#define DCCD_ID_PANEL_INTF 0x81
#define DCCD_ID_LS 0x87
#define DCCD_ID_COF 0x88
#define DCCD_ID_OC_ATTR 0x89
#define DCCD_ID_GOA 0x8a

/* Every record starts with its block's id and version. */
struct dccd_rec_head {
	u8 id;
	u8 ver_minor;
	u8 ver_major;
};

struct dccd_product_info {
	struct dccd_rec_head h;
	char manufacturer[7];
	u32 serial_num;
	u32 product_ver;
	u8 week;
	u8 year;		/* since 1990 */
	u8 name_len;		/* as stored, at most DCCD_NAME_MAX */
	char name[DCCD_NAME_MAX + 1];
};

struct dccd_panel_basic {
	struct dccd_rec_head h;
	u16 hactive, hblank, hfp, hsync_width;
	u8 hsync_pol;
	u16 vactive, vblank, vfp, vsync_width;
	u8 vsync_pol;
	u32 pclk;		/* kHz */
	u8 colorspace, databits;
	u8 hsr_flag, dlg_flag;
};

struct dccd_panel_intf {
	struct dccd_rec_head h;
	u8 width, height;	/* cm */
	u8 interface;
	u8 ss_freq_max, ss_adj_pos, ss_adj_neg, gam_conv;
};

struct dccd_ls_info {
	struct dccd_rec_head h;
	u8 ck_num;
	u8 rst_func;
	u8 rst_en;		/* always 0 */
};

struct dccd_cof_info {
	struct dccd_rec_head h;
	u8 cof_num;
	u8 cmd_dif_num;
	u8 dmy_num;
	u8 cmd_byte_len;
	u8 *cmd_tbl[DCCD_CMD_TBL_MAX];	/* cmd_byte_len bytes each, NULL if not allocated */
	u8 cmd_sel[DCCD_COF_MAX];	/* 1-based */
	u8 dmy[DCCD_DMY_MAX][2];	/* s_dmy_chn, e_dmy_chn */
	u8 dmy_sel[DCCD_COF_MAX];	/* 1-based */
};

struct dccd_oc_attr {
	struct dccd_rec_head h;
	u8 pol, protocol;
	u8 prot_major_ver, prot_minor_ver;
	u8 gate_mode, source_mode;
	u8 pix_mode, lh_scan_dir, rh_scan_dir, v_scan_dir;
};

#define DCCD_GOA_TIMING_LEN 35

struct dccd_goa_timing {
	struct list_head list;
	u16 hactive, vactive;
	u16 tp_period, tp_h_time;
	u16 ck1_f_2_tp;
	u8 data_out_mode;
	u16 ck_period, ck_h_time, ck_shift_time, ck1_r_2_stv_r, stv_h_time;
	u8 lc_fr_cycle;
	u16 ck_each_num;
	u8 stv_r_2_lc, predmy_line;
	u16 rst_2_ck4, rst_h_time;
	u8 stv2_en, stv2_p1_h_time;
	u16 stv2_p2_h_time, stv2_p1_r_2_vblank, stv_r_2_stv2_p2_r, stv3_h_time;
};

struct dccd_goa_info {
	struct dccd_rec_head h;
	u8 timing_num;		/* timings the block holds */
	struct list_head timings;	/* those that were allocated, in block order */
};

struct dccd_info {
	u8 *base;		/* copy of the 12 header bytes */
	struct dccd_product_info *product;
	struct dccd_panel_basic *basic;
	struct dccd_panel_intf *intf;
	struct dccd_ls_info *ls;
	struct dccd_cof_info *cof;
	struct dccd_oc_attr *oc;
	struct dccd_goa_info *goa;
	u8 crc;			/* the raw checksum byte */
	u8 valid;
	struct tcon_plugin_block *blk;
};

extern struct dccd_info *dccd_info;

int tcon_dccd_init(struct tcon_plugin_block *blk);
int tcon_dccd_get_crc(void);
int tcon_dccd_is_valid(void);
void tcon_dccd_remove(void);
int dccd_product_info_parser(struct dccd_info *info, const u8 *blk);
int dccd_panel_basic_parser(struct dccd_info *info, const u8 *blk);
int dccd_panel_intf_parser(struct dccd_info *info, const u8 *blk);
int dccd_ls_info_parser(struct dccd_info *info, const u8 *blk);
int dccd_cof_info_parser(struct dccd_info *info, const u8 *blk);
int dccd_oc_attr_parser(struct dccd_info *info, const u8 *blk);
int dccd_goa_info_parser(struct dccd_info *info, const u8 *blk);
void dccd_dump_data_info(const u8 *blk);

/* --- TCON descriptor ---------------------------------------------------------- */

enum tcon_protocol {
	TCON_PROT_MLVDS = 0,
	TCON_PROT_CSPI = 1,
	TCON_PROT_CMPI = 2,
	TCON_PROT_ISP = 3,
	TCON_PROT_EPI = 4,
	TCON_PROT_CEDS = 5,
	TCON_PROT_CHPI = 6,
	TCON_PROT_USIT = 7,
};

enum tcon_signal_type {
	TCON_SIG_STV = 0,
	TCON_SIG_CK = 1,
	TCON_SIG_LC = 2,
	TCON_SIG_RST = 3,
	TCON_SIG_POL = 4,
	TCON_SIG_TP = 5,
};

#define TCON_SRC_FLIP 1
#define TCON_SCAN_R2L 1
#define TCON_GPIO_NONE 16
#define TCON_STD_UNITS 10
#define TCON_STD_NONE 16
#define TCON_CELL_COF_MAX 12

struct tcon_cof_entry {
	struct list_head list;
	u32 index;
	u32 chn_num;
	u32 dmy_sel;		/* 0-based */
	u32 cmd_sel;		/* 0-based */
};

struct tcon_gpio_entry {
	struct list_head list;
	u32 gpio;
	u32 type;		/* enum tcon_signal_type */
	u32 num;
};

struct tcon_signal {
	struct list_head list;
	u32 type;
	u32 num;
	u32 cycle_time;
	u32 high_time;
	u32 shift_time;
};

struct tcon_desc {
	u32 protocol;
	u8 ver_major, ver_minor;
	u8 port, pair;
	u32 gate_mode;
	u32 source_mode;
	u32 pixel_mode;
	u32 h_scan, v_scan;
	u32 h_pol, v_pol;
	u8 cof_num;
	struct list_head cof_list;
	u8 *dmy_tbl;		/* dmy_tbl_len entries of 2 bytes */
	u32 dmy_tbl_len;
	u8 *cmd_tbl;		/* cmd_tbl_len slots of TCON_CMD_SLOT bytes */
	u32 cmd_tbl_len;
	u32 cmd_len;
	u8 flip_gline[6];
	u8 mapping[3][12];
	struct list_head gpio_list;
	struct list_head signal_list;
	u32 ck_each_num, ck1_f_2_tp_f, ck1_r_2_stv_r, rst_r_2_ck4_f, stv_r_2_lc1_r, predmy_line;
	u32 cpv_num, ck_num;
	u32 ck_r_sample_gpio, ck_f_sample_gpio, ck_r_sample_mode, ck_f_sample_mode;
	u32 outmode;
	struct {
		u32 hact, vact, fr;
	} cond;
	u32 hw_hsize, hw_vsize;
	u8 index;
	struct tcon_core_reg_entry *match;
	u8 quick_set;
	struct tcon_plugin_block *blk;
	struct list_head list;
};


extern const char *const tcon_signal_name[6];
/* Logs n bytes as " %02x" items, 16 per line (each line after its offset " %04x: " if asked). */
void tcon_log_hex_lines(const u8 *p, u32 n, bool offsets);
const struct tcon_gpio_entry *tcon_find_gpio(const struct tcon_desc *desc, u32 type, u32 num);
const struct tcon_signal *tcon_find_signal(const struct tcon_desc *desc, u32 type);

int tcon_autocalc_init(struct tcon_plugin_block *blk);
void tcon_autocalc_remove(struct tcon_plugin_block *blk);
int tcon_dccd_get_desc(struct tcon_info *info);
struct tcon_desc *tcon_alloc_desc(void);
int tcon_autocalc_get_ready_flag(struct tcon_plugin_block *blk);
void tcon_update_quick_set_reg(unsigned int value);
u32 CalCRC32(u32 crc, const u8 *data, u32 len);
bool tcon_fr_fits(const u16 *pair, u32 rate);

/* --- register rows -------------------------------------------------------- */

struct tcon_reg_row {
	u32 reg;
	u32 mask;
	u32 value;
};

/* The mask of bits hi..lo. */
#define TCON_BITS(hi, lo) ((u32)(((1ull << ((hi) - (lo) + 1)) - 1) << (lo)))

/* A register field of a setter's table: register and mask. */
struct tcon_reg_field {
	u16 reg;
	u32 mask;
};

u32 tcon_field_value(u32 mask, u32 field);
void tcon_reg_row_write(struct tcon_desc *desc, u32 reg, u32 mask, u32 value);
/* Places vals[i] into fields[i] and writes every row, in table order. */
void tcon_reg_fields_write(struct tcon_desc *desc, const struct tcon_reg_field *fields,
			   const u32 *vals, unsigned int n);

/* --- timing generator --------------------------------------------------------- */

struct tcon_std_unit {
	u8 unit;
	u8 enable;
	u8 mode;
	u32 vstart, vend;
	u32 h_rise_edge, h_fall_edge;
	u32 h_rise_delay, h_fall_delay;
	u16 rise_pattern, fall_pattern;
	u8 pattern_cycle;
};

struct tcon_gpiomux {
	u32 gpio;
	u32 kind;		/* 0 std unit, 1 CK unit */
	u32 std_unit;
	u32 ck_unit;
};

struct tcon_pol_sel {
	u8 pol;
	u8 std_unit;
};

struct tcon_lc {
	u8 enable;
	u32 count;
};

int tcon_timing_init(struct tcon_desc *desc);
int tcon_set_std_unit(struct tcon_desc *desc, const struct tcon_std_unit *u);
int tcon_set_gpiomux(struct tcon_desc *desc, const struct tcon_gpiomux *m);
int tcon_set_pol_unit(struct tcon_desc *desc, const struct tcon_pol_sel *p);
int tcon_set_lc(struct tcon_desc *desc, const struct tcon_lc *lc);
/* lines and h of a GOA time (741 units per line, 6.75 clocks per unit). */
void tcon_time_split(int t, int *lines, int *h);

/* --- data path ------------------------------------------------------------------ */

struct tcon_p2p_rec {
	u8 pair;
	u8 port;
	u8 gate2;
	u8 gate1;
	u16 rev_mask0;		/* +4 */
	u16 rsv6;
	u16 rev_mask1;		/* +8 */
	u16 rsv10;
	u8 chn_order[12];	/* +12 */
	u8 rsv24[4];
	u16 group_cnt;		/* +28 */
	u16 padding;
	u16 short_mask;		/* +32 */
	u8 prot_sel[7];		/* +34: 0x451 bits 6 down to 0 */
};

struct tcon_lbuf_rec {
	u8 w_option;
	u8 w_predmy_num;
	u8 w_postdmy_num;
	u16 w_addr[3];
	u16 r_addr[12];
};

struct tcon_insert_rec {
	u8 insert_after_flip;
	struct {
		u8 mode;
		u8 num;
		u16 pos;
	} p[12];
};

struct tcon_mapping_rec {
	u8 enable;
	u8 a_p[36];
};

struct tcon_flip_group {
	u8 fdmy_sel;
	u8 ldmy_sel;
	u8 shift;
};

struct tcon_flip_rec {
	u8 mode;
	u8 l_patt[3];
	struct tcon_flip_group a[3];
	struct tcon_flip_group b[3];
};

int tcon_set_p2p(struct tcon_desc *desc, const struct tcon_p2p_rec *r);
int tcon_set_lbuf(struct tcon_desc *desc, const struct tcon_lbuf_rec *r);
int tcon_set_insert(struct tcon_desc *desc, const struct tcon_insert_rec *r);
int tcon_set_mapping(struct tcon_desc *desc, const struct tcon_mapping_rec *r);
int tcon_set_flip(struct tcon_desc *desc, const struct tcon_flip_rec *r);
int tcon_p2p_cellmap_init(struct tcon_desc *desc);

/* --- control words ------------------------------------------------------------- */

struct tcon_cmd_rec {
	u8 byte[12];		/* byte[1] to byte[12] */
	u8 ext[24];
	u8 ext_len;
	u8 byte_123_ofs1_en;
	u8 byte_456_ofs1_en;
	u16 ofs1_shift;
	u16 ofs1_ch[12];
	u8 byte_123_ofs2_en;
	u8 byte_456_ofs2_en;
	u16 ofs2_shift;
	u16 ofs2_ch[12];
};

struct tcon_cmd_data {
	u32 protocol;
	int (*handler)(struct tcon_desc *desc, const struct tcon_cmd_data *entry);
	int (*get_spos)(int n);
	void (*get_chn_num)(struct tcon_desc *desc);
};

int tcon_ctrlword_check_desc(struct tcon_desc *desc);
int tcon_ctrlword_init(struct tcon_desc *desc);
void tcon_cspi_get_chn_num(struct tcon_desc *desc);
int tcon_cspi_isp_cmd_handler(struct tcon_desc *desc, const struct tcon_cmd_data *entry);
int tcon_set_cmd_cspi_isp(struct tcon_desc *desc, const struct tcon_cmd_rec *r);
int tcon_cspi_isp_cmd_get_spos(int n);
int tcon_ceds_epi_cmd_get_spos(int n);
int tcon_cmpi_cmd_get_spos(int n);

#endif
