/* Frontend glue of the ATBM78xx demodulator driver. */
#ifndef DRAVOLINE_ATBM78X_FRONTEND_H
#define DRAVOLINE_ATBM78X_FRONTEND_H

#include "atbm78x.h"

#include <linux/list.h>
#include <linux/mutex.h>
#include <linux/types.h>

#include <tvndvb/dvb_frontend.h>
#include <tvndvb/torvane_dvb.h>

#ifdef __cplusplus
extern "C" {
#endif

#define MAX_DEMOD_NUM 2
#define ATBM78X_DRIVER_VERSION "V2.16"

struct task_struct;

struct atbm78x_device {
	struct list_head demod_list;
	u8 index;
	struct mutex mutex;
};

/* Single-cable settings of the property commands 110-115. */
struct dvbsx_singlecable_parameters {
	u32 version; /* 0 off, 1 EN 50494, 2 EN 50607 */
	u32 userband; /* 1-based */
	u32 frequency; /* user-band frequency, kHz */
	u32 bank;
	u32 uncommitted;
	u32 committed;
};

/* Property commands of this frontend (dtv_property.cmd). */
#define ATBM78X_PROP_DELIVERY_SYSTEM 17
#define ATBM78X_PROP_PLP_ID 43
#define ATBM78X_PROP_ANT_POWER 61
#define ATBM78X_PROP_TS_INPUT 100
#define ATBM78X_PROP_BLIND_SCAN_START 101
#define ATBM78X_PROP_BLIND_SCAN_STOP 102
#define ATBM78X_PROP_BLIND_SCAN_MIN_FREQ 103
#define ATBM78X_PROP_BLIND_SCAN_MAX_FREQ 104
#define ATBM78X_PROP_BLIND_SCAN_MIN_SR 105
#define ATBM78X_PROP_BLIND_SCAN_MAX_SR 106
#define ATBM78X_PROP_NOT_HANDLED 95

struct atbm78x_demod {
	struct list_head list;
	struct atbm78x_device *priv;
	struct dvb_frontend fe;
	struct demod_config config;
	u8 id;
	enum fe_delivery_system delivery_system;
	enum fe_delivery_system actual_delivery_system;
	u32 cur_frequency;
	u32 cur_bandwidth;
	u32 cur_plp_id;
	enum fe_modulation modulation;
	u32 symbol_rate;
	bool tuned;
	bool inited;
	bool suspended;
	bool reseted;
	bool ant_voltage;
	u8 diseqc_reply[12]; /* the last DiSEqC reply, for diseqc_recv_slave_reply */
	u8 diseqc_len;
	u32 bs_min_freq; /* kHz */
	u32 bs_max_freq;
	u32 bs_min_sr; /* Bd */
	u32 bs_max_sr;
	u32 bs_find_freq;
	u32 bs_find_sr;
	bool blind_scan; /* a scan runs: set by start, cleared by stop or the scan's end */
	/*
	 * The scan thread, with a reference from creation to its join: it stays
	 * set while a stop waits for the thread (bs_joining) and after a scan
	 * that ended by itself, until the next start, stop or release joins it.
	 */
	struct task_struct *blind_scantask;
	bool bs_joining;
	/* The single-cable hook of the scan: the DiSEqC master command. */
	int (*singlecable_send_cmd)(struct dvb_frontend *fe, struct dvb_diseqc_master_cmd *cmd);
	struct dvbsx_singlecable_parameters singlecable_param;
	/*
	 * The satellite parameters of the last lock: get_property 17 returns the
	 * code rate in reserved[2], the DVB-S one (DVBSCodeRate) on DVB-S, else the
	 * DVB-S2 one (DVBS2CodeRate, 12 "unknown" for an S2X MODCOD).
	 */
	ATBM78x_DVBSx_SIGNAL_PARAMS dvbsx_params;
	ATBM78x_DVBT_PARAMS dvbt_params;
	ATBM78x_DVBT2_PARAMS dvbt2_params;
	u8 dvbc_tune_cnt; /* locked cable polls since the last PER optimisation */
	stATBM78xChip chip; /* this demodulator's chip-layer state */
};

extern struct atbm78x_device atbm78x_dev;
extern struct atbm78x_demod atbm78x_demod_list[MAX_DEMOD_NUM];

struct dvb_frontend *atbm7821_attach(const struct demod_config *cfg);
int ATBM78x_demod_init(struct atbm78x_demod *demod);
int ATBM78x_hardware_reset(struct atbm78x_demod *demod);
/* Called with the device mutex held. */
int ATBM78x_enter_mode(struct dvb_frontend *fe, u32 mode);
void ATBM78x_set_lnb_power(struct atbm78x_demod *demod, int voltage);

#ifdef __cplusplus
}
#endif
#endif
