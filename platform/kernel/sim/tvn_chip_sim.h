/* SPDX-License-Identifier: GPL-2.0 */
/*
 * The register-level core of the simulated front-end chips: the ATBM78xx
 * demodulator and the RDA5815M satellite tuner as their registers and I2C
 * message shapes make them, with the demodulator's tuner gate, indirect
 * cable window, DiSEqC block, L1-part2 byte queue and, on a planted sky, its
 * symbol-rate detector and lock registers.
 *
 * One C file for both worlds: the user-space chip models (sim.cpp, the
 * classes of torvane/ksim.h) wrap it, adding their scripting and logs
 * through the hooks, and the simulated I2C adapter module (tvn-i2c-sim)
 * serves its chips from it. It uses only kernel headers that the user-space
 * shim provides too. Nothing here locks: the caller serialises each chip.
 */
#ifndef TVN_CHIP_SIM_H
#define TVN_CHIP_SIM_H

#include <linux/i2c.h>
#include <linux/types.h>

#define TVN_SIM_DEMOD_ID 0xa8
#define TVN_SIM_REGS 65536	/* base << 8 | offset */
#define TVN_SIM_REPLY_MAX 8	/* DiSEqC reply bytes, 66:26..2d */
#define TVN_SIM_L1_MAX 4096	/* L1-part2 bytes queued */
#define TVN_SIM_SKY_MAX 8	/* planted transponders */
#define TVN_SIM_PLL_PER_MHZ 87381	/* the tuner's PLL word per MHz: 2^21 / 24 */

/* Hooks of a demodulator; any may be NULL. */
struct tvn_sim_demod_hooks {
	void *ctx;
	/* Once per register access, before it is done: false stops it, *ret the transfer's result. */
	bool (*access)(void *ctx, u16 reg, int num, int *ret);
	/* A write was stored. */
	void (*written)(void *ctx, u16 reg, u8 value);
	/* The value a read of reg returns when the model gives value. */
	u8 (*read)(void *ctx, u16 reg, u8 value);
	/* The cable window stored word at addr. */
	void (*cable_stored)(void *ctx, u16 addr, u32 word);
	/*
	 * The word the cable latch loads for addr; *word holds the stored one
	 * (0 when none, known false). False leaves 15:08..0b as they are.
	 */
	bool (*cable_word)(void *ctx, u16 addr, u32 *word, bool known);
};

struct tvn_sim_tuner;

/* A planted satellite sky: DVB-S (4) and DVB-S2 (5) transponders. */
struct tvn_sim_transponder {
	u32 khz, kbaud, standard;
};

struct tvn_sim_sky {
	struct tvn_sim_transponder tp[TVN_SIM_SKY_MAX];
	unsigned int n;
	u32 adc_khz;	/* the ADC clock the detector scales by; 0 for 102000 */
};

struct tvn_sim_demod {
	u8 regs[TVN_SIM_REGS];
	struct tvn_sim_demod_hooks hooks;

	/* The cable core's 32-bit registers behind 15:01..0b, with a bit each for known. */
	u32 cable[65536];
	u8 cable_known[65536 / 8];

	/* The DiSEqC block (66:xx), once enabled. */
	bool diseqc_on, diseqc_started;
	s64 diseqc_start_at;	/* ktime ns of the last start pulse */
	s64 diseqc_idle_at;	/* 66:23 reads busy before, idle_status from then on */
	u8 diseqc_idle_status;
	u8 reply[TVN_SIM_REPLY_MAX];
	unsigned int reply_len;
	int reply_count;	/* the count the status reports; -1 reply_len */
	bool reply_parity_error, reply_once;

	/* The L1-part2 byte queue: each strobe (13:08 = 1) shows the next byte at 13:0a. */
	bool l1_on;
	u8 l1[TVN_SIM_L1_MAX];
	unsigned int l1_len, l1_pos;

	/* The sky the detector sees through its tuner, when planted. */
	const struct tvn_sim_sky *sky;
	const struct tvn_sim_tuner *sky_tuner;
	u8 entries[TVN_SIM_SKY_MAX][6];
};

/* Hooks of a tuner; any may be NULL. */
struct tvn_sim_tuner_hooks {
	void *ctx;
	bool (*access)(void *ctx, u16 reg, int num, int *ret);
	void (*written)(void *ctx, u16 reg, u8 value);
	u8 (*read)(void *ctx, u16 reg, u8 value);
};

struct tvn_sim_tuner {
	u8 regs[256];
	struct tvn_sim_tuner_hooks hooks;
};

/* A demodulator with chip id at 00:00, every other register 0, no block modelled. */
void tvn_sim_demod_init(struct tvn_sim_demod *d, u8 chip_id);
/*
 * One transfer: a write [base, offset, value], or a read [base, offset] then
 * a read of 1. num on success, another shape -EOPNOTSUPP.
 */
int tvn_sim_demod_xfer(struct tvn_sim_demod *d, struct i2c_msg *msgs, int num);
/* Whether the I2C repeater to the tuner is open (01:03 = 1). */
bool tvn_sim_gate_open(const struct tvn_sim_demod *d);

/* The cable word at addr; false (word 0) when none was stored. */
bool tvn_sim_cable_word(const struct tvn_sim_demod *d, u16 addr, u32 *word);
void tvn_sim_set_cable_word(struct tvn_sim_demod *d, u16 addr, u32 word);

/*
 * The DiSEqC block: idle (66:23 bit 0) until the start pulse (66:00 bit 2),
 * then busy for the transmission's time on air, then idle again; with the
 * reply enabled (66:02 bit 6) and one set, the idle status carries its count
 * and parity and 66:26.. its bytes.
 */
void tvn_sim_diseqc_enable(struct tvn_sim_demod *d);
/*
 * The reply of the next transmissions with reply enabled (of the next one
 * only when once); count < 0 reports n bytes. n = 0 clears it.
 */
void tvn_sim_diseqc_set_reply(struct tvn_sim_demod *d, const u8 *bytes, unsigned int n,
			      bool parity_error, int count, bool once);
/* Time on air of a message of n bytes (1.5 ms a bit, 9 bits a byte), or of a tone burst (n = 0). */
s64 tvn_sim_diseqc_air_ns(unsigned int n);

/*
 * Queues an L1-part2 block (at most TVN_SIM_L1_MAX bytes); with decoded, the
 * decoder also reports it done without error (13:10 = 1, 13:11 = 0), else
 * its status is left as it is.
 */
void tvn_sim_l1_plant(struct tvn_sim_demod *d, const u8 *bytes, unsigned int n, bool decoded);

/*
 * The symbol-rate detector on a sky seen through tuner: at each DSP start
 * (00:05) and rate programming (15:58) it reports the transponders within
 * 20 MHz of the tuner (its PLL word to the nearest MHz), entries encoded at
 * the sky's ADC clock; the lock registers report lock while the tuner is
 * within 5 MHz of one and the rate is programmed within 1 % of its rate.
 * A write of 15:8a = n shows entry n at 15:8b..90. An empty sky leaves the
 * lock registers as they are (a scenario may set them). The sky and tuner
 * are read at each of those writes and must outlive the attachment; a NULL
 * sky or tuner detaches it.
 */
void tvn_sim_sky_attach(struct tvn_sim_demod *d, const struct tvn_sim_sky *sky,
			const struct tvn_sim_tuner *tuner);

/* A tuner with its identity 0x58 0xf8 at 00, 01. */
void tvn_sim_tuner_init(struct tvn_sim_tuner *t);
/*
 * The PLL word of a tuning to mhz in 07..0a, as the tuner's driver writes it
 * with its 24 MHz crystal (TVN_SIM_PLL_PER_MHZ a MHz).
 */
void tvn_sim_tuner_set_mhz(struct tvn_sim_tuner *t, u32 mhz);
/* A write [reg, data...] (auto-increment) or [reg] then a read of n: num, else -EOPNOTSUPP. */
int tvn_sim_tuner_xfer(struct tvn_sim_tuner *t, struct i2c_msg *msgs, int num);

#endif
