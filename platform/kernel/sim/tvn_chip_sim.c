// SPDX-License-Identifier: GPL-2.0
/* The register-level core of the simulated front-end chips (tvn_chip_sim.h). */
#include "tvn_chip_sim.h"

#include <linux/errno.h>
#include <linux/kernel.h>
#include <linux/ktime.h>
#include <linux/math64.h>
#include <linux/string.h>

// Models a demodulator and a tuner as arrays of register bytes with side effects. A demodulator
// write passes the access hook, is stored in regs, is shown to the written hook and then reaches
// demod_written, where the cable window, DiSEqC, byte queue and sky code react to trigger
// registers. They leave their results in regs, so a later read mostly returns a stored byte; the
// DiSEqC status is instead worked out from the clock at read time. Init clears all state, so
// hooks, replies, queues and skies are set up after it. The sky code reads the tuner's PLL bytes
// straight from its register array.
#define R(base, offset) ((u16)((base) << 8 | (offset)))

#define DISEQC_CTRL R(0x66, 0x00)
#define DISEQC_SETUP R(0x66, 0x01)
#define DISEQC_RX_SETUP R(0x66, 0x02)
#define DISEQC_TX_BYTES R(0x66, 0x09)
#define DISEQC_STATUS R(0x66, 0x23)
#define DISEQC_RX_BYTES R(0x66, 0x26)

#define CABLE_ADDR_LO R(0x15, 0x01)
#define CABLE_ADDR_HI R(0x15, 0x02)
#define CABLE_STORE R(0x15, 0x03)
#define CABLE_WORD_IN R(0x15, 0x04)
#define CABLE_WORD_OUT R(0x15, 0x08)
#define CABLE_LATCH R(0x01, 0x0d)

#define L1_STROBE R(0x13, 0x08)
#define L1_BYTE R(0x13, 0x0a)
#define L1_DECODED R(0x13, 0x10)
#define L1_ERROR R(0x13, 0x11)

#define DSP_START R(0x00, 0x05)
#define RATE_TOP R(0x15, 0x58)
#define DETECTOR_SELECT R(0x15, 0x8a)
#define DETECTOR_ENTRY R(0x15, 0x8b)
#define DETECTOR_STATUS R(0x15, 0x91)

#define SKY_ADC_KHZ 102000
#define SKY_WINDOW_KHZ 20000
#define SKY_PULL_IN_KHZ 5000

void tvn_sim_demod_init(struct tvn_sim_demod *d, u8 chip_id)
{
	memset(d, 0, sizeof(*d));
	d->regs[0x0000] = chip_id;
	// Zero would be a valid reported count, so the cleared field needs -1 to mean "use reply_len".
	d->reply_count = -1;
}

bool tvn_sim_gate_open(const struct tvn_sim_demod *d)
{
	// The whole byte is compared: 3 counts as closed. tvn_sim_tuner_xfer does not check the gate,
	// so the code that routes transfers has to.
	return d->regs[R(0x01, 0x03)] == 1;
}

bool tvn_sim_cable_word(const struct tvn_sim_demod *d, u16 addr, u32 *word)
{
	// One bit per address tells a stored 0 from a word that was not stored: address 19 is bit 3 of
	// byte 2.
	bool known = d->cable_known[addr / 8] & (1 << (addr % 8));

	*word = known ? d->cable[addr] : 0;
	return known;
}

void tvn_sim_set_cable_word(struct tvn_sim_demod *d, u16 addr, u32 word)
{
	d->cable[addr] = word;
	d->cable_known[addr / 8] |= 1 << (addr % 8);
}

/*
 * A write of 15:03 = 1 stores 15:04..07 at the address in 15:01/02; the latch
 * 01:0d = 1 loads that address's word into 15:08..0b.
 */
static void cable_window(struct tvn_sim_demod *d, u16 reg, u8 value)
{
	const u8 *r = d->regs;
	u16 addr = r[CABLE_ADDR_LO] | r[CABLE_ADDR_HI] << 8;
	u32 word;
	bool known;
	int i;

	if (reg == CABLE_STORE && value == 1) {
		// Lowest byte first: 78 56 34 12 in 15:04..07 gives 0x12345678. The cast keeps the top
		// byte from being shifted into an int's sign bit.
		word = r[CABLE_WORD_IN] | r[CABLE_WORD_IN + 1] << 8 | r[CABLE_WORD_IN + 2] << 16 |
		       (u32)r[CABLE_WORD_IN + 3] << 24;
		tvn_sim_set_cable_word(d, addr, word);
		if (d->hooks.cable_stored)
			d->hooks.cable_stored(d->hooks.ctx, addr, word);
	} else if (reg == CABLE_LATCH && value == 1) {
		known = tvn_sim_cable_word(d, addr, &word);
		// With a hook, its answer alone decides, even for an unknown address; without one, an
		// unknown word leaves the output registers alone.
		if (d->hooks.cable_word ? !d->hooks.cable_word(d->hooks.ctx, addr, &word, known) : !known)
			return;
		for (i = 0; i < 4; i++)
			d->regs[CABLE_WORD_OUT + i] = (u8)(word >> (8 * i));
	}
}

void tvn_sim_diseqc_enable(struct tvn_sim_demod *d)
{
	d->diseqc_on = true;
	d->regs[DISEQC_STATUS] = 0x01;
}

void tvn_sim_diseqc_set_reply(struct tvn_sim_demod *d, const u8 *bytes, unsigned int n,
			      bool parity_error, int count, bool once)
{
	d->reply_len = min_t(unsigned int, n, TVN_SIM_REPLY_MAX);
	if (d->reply_len)
		memcpy(d->reply, bytes, d->reply_len);
	d->reply_parity_error = parity_error;
	d->reply_count = count;
	d->reply_once = once;
}

s64 tvn_sim_diseqc_air_ns(unsigned int n)
{
	// Three bytes take 3 x 9 x 1.5 ms = 40.5 ms; a lone burst takes 12.5 ms.
	return n ? (s64)n * 9 * 1500000 : 12500000;
}

/* The start pulse: busy for the message (and a tone burst after it), then idle with the reply. */
static void diseqc_start(struct tvn_sim_demod *d)
{
	// The low nibble can ask for up to 15 bytes; the message is capped at 8, which bounds the busy
	// time.
	unsigned int n = min_t(unsigned int, d->regs[DISEQC_SETUP] & 0x0f, 8);
	bool burst = d->regs[DISEQC_CTRL] & 0x01;
	u8 idle = 0x01;
	int count;

	if ((d->regs[DISEQC_RX_SETUP] & 0x40) && d->reply_len) {
		count = d->reply_count >= 0 ? d->reply_count : (int)d->reply_len;
		// Bit 0 is idle, bit 1 reply present, bit 2 parity error, bits 3 to 6 the count: three
		// good bytes give 0x1b. The count may be scripted to differ from the bytes copied below.
		idle |= 0x02 | (d->reply_parity_error ? 0x04 : 0) | (count & 0x0f) << 3;
		memcpy(&d->regs[DISEQC_RX_BYTES], d->reply, d->reply_len);
		if (d->reply_once)
			d->reply_len = 0;
	}
	d->diseqc_started = true;
	d->diseqc_idle_status = idle;
	d->diseqc_start_at = ktime_to_ns(ktime_get());
	// The burst is added only after a message, since n = 0 already stands for a burst: three bytes
	// and a burst take 53 ms.
	d->diseqc_idle_at = d->diseqc_start_at + tvn_sim_diseqc_air_ns(n) +
			    (n && burst ? tvn_sim_diseqc_air_ns(0) : 0);
}

static u8 diseqc_status(const struct tvn_sim_demod *d)
{
	if (!d->diseqc_started)
		return d->regs[DISEQC_STATUS];
	// No timer runs; the status flips once the clock reaches diseqc_idle_at, so a polling reader
	// needs something to advance time.
	return ktime_to_ns(ktime_get()) < d->diseqc_idle_at ? 0x00 : d->diseqc_idle_status;
}

void tvn_sim_l1_plant(struct tvn_sim_demod *d, const u8 *bytes, unsigned int n, bool decoded)
{
	d->l1_len = min_t(unsigned int, n, TVN_SIM_L1_MAX);
	if (d->l1_len)
		memcpy(d->l1, bytes, d->l1_len);
	d->l1_pos = 0;
	d->l1_on = true;
	if (decoded) {
		d->regs[L1_DECODED] = 1;
		d->regs[L1_ERROR] = 0;
	}
}

static s64 round_div(s64 n, s32 d)
{
	// Division truncates toward zero, so half the divisor is added with the sign of n: 7 / 2 gives
	// 4 and -7 / 2 gives -4. d must be positive.
	return div_s64(n + (n < 0 ? -d / 2 : d / 2), d);
}

/*
 * A detector entry for an offset (kHz) and rate (kBd) at an ADC clock of m
 * MHz: the inverse of the chip's scaling.
 */
static void sky_encode(u8 *b, s32 cfo_khz, u32 kbaud, s32 m)
{
	// The mask makes a 15-bit two's complement value. At m = 102, +1000 kHz gives 161 and -1000
	// kHz gives 0x7f5f.
	u32 raw = (u32)round_div((s64)cfo_khz * 245760, 15000 * m) & 0x7fff;
	u32 word = (u32)round_div((s64)kbaud * 1966080, 1875 * m);
	u32 coarse = (u32)round_div((s64)kbaud * 245760, 15000 * m);

	b[0] = (u8)word;
	b[1] = (u8)(word >> 8);
	// Fields straddle bytes: 19 bits of word, then 15 of raw, then 14 of coarse, 48 bits in all.
	b[2] = (u8)(((word >> 16) & 7) | (raw & 0x1f) << 3);
	b[3] = (u8)(raw >> 5);
	b[4] = (u8)(((raw >> 13) & 3) | (coarse & 0x3f) << 2);
	b[5] = (u8)(coarse >> 6);
}

/* The sky as the detector sees it now: its entries and the lock registers. */
static void sky_update(struct tvn_sim_demod *d)
{
	const u8 *t = d->sky_tuner->regs;
	u8 *r = d->regs;
	u32 pll = (u32)t[7] << 24 | t[8] << 16 | t[9] << 8 | t[10];
	s32 tuner_khz = (s32)((pll + TVN_SIM_PLL_PER_MHZ / 2) / TVN_SIM_PLL_PER_MHZ) * 1000;
	s32 adc_khz = d->sky->adc_khz ? (s32)d->sky->adc_khz : SKY_ADC_KHZ;
	u32 rate = r[0x1555] | r[0x1556] << 8 | r[0x1557] << 16 | (u32)(r[0x1558] & 3) << 24;
	const struct tvn_sim_transponder *hit = NULL;
	unsigned int i, n = 0;
	s32 cfo = 0;
	s16 v;

	if (!d->sky->n)
		return;
	// Both bounds matter: n comes from the caller, while tp and entries hold TVN_SIM_SKY_MAX
	// elements.
	for (i = 0; i < d->sky->n && i < TVN_SIM_SKY_MAX; i++) {
		const struct tvn_sim_transponder *tp = &d->sky->tp[i];
		s32 off = (s32)tp->khz - tuner_khz;
		u64 want = (u64)tp->kbaud * 1000;
		u64 miss = rate > want ? rate - want : want - rate;

		if (abs(off) < SKY_WINDOW_KHZ)
			sky_encode(d->entries[n++], off, tp->kbaud, adc_khz / 1000);
		/* Within 1 % of the rate, strictly. */
		if (abs(off) < SKY_PULL_IN_KHZ && miss * 100 < want) {
			// The loop goes on after a hit, so the last matching transponder wins.
			hit = tp;
			cfo = off;
		}
	}
	r[DETECTOR_STATUS] = 0x80 | n;
	r[0x2b0d] = hit ? 2 : 0;				/* timing */
	r[0x2c17] = hit ? 1 : 0;				/* frame sync */
	r[0x29ff] = hit ? (hit->standard == 5 ? 2 : 1) : 0;	/* standard */
	r[0x2c28] = hit && hit->standard == 5 ? 56 : 0;		/* 8PSK 3/4 */
	r[0x9537] = hit && hit->standard != 5;			/* DVB-S FEC */
	r[0x17ec] = hit && hit->standard == 5;			/* DVB-S2 FEC */
	r[0x182a] = hit != NULL;				/* TS */
	/* The locked offset: v > 0 reads as -|v| x clock / 65536. */
	v = (s16)round_div(-(s64)cfo * 65536, adc_khz);
	r[0x2b0c] = (u8)((u16)v >> 8);
	r[0x2b0b] = (u8)v;
}

void tvn_sim_sky_attach(struct tvn_sim_demod *d, const struct tvn_sim_sky *sky,
			const struct tvn_sim_tuner *tuner)
{
	// Both pointers are set or both are NULL, so demod_written needs to test only sky before
	// sky_update uses the tuner.
	d->sky = tuner ? sky : NULL;
	d->sky_tuner = d->sky ? tuner : NULL;
	d->regs[DETECTOR_STATUS] = 0x80; /* done, nothing found */
}

/* What a stored write sets off in the chip's blocks. */
static void demod_written(struct tvn_sim_demod *d, u16 reg, u8 value)
{
	cable_window(d, reg, value);
	if (d->diseqc_on && reg == DISEQC_CTRL && (value & 0x04))
		diseqc_start(d);
	if (d->l1_on && reg == L1_STROBE && value == 1)
		d->regs[L1_BYTE] = d->l1_pos < d->l1_len ? d->l1[d->l1_pos++] : 0;
	// The lower rate bytes trigger nothing, so they must be in place before 15:58 is written.
	if (d->sky && (reg == DSP_START || reg == RATE_TOP))
		sky_update(d);
	if (d->sky && reg == DETECTOR_SELECT && value < TVN_SIM_SKY_MAX)
		memcpy(&d->regs[DETECTOR_ENTRY], d->entries[value], 6);
}

int tvn_sim_demod_xfer(struct tvn_sim_demod *d, struct i2c_msg *msgs, int num)
{
	int ret = -EIO;
	u16 reg;
	u8 value;

	if (num == 1 && !(msgs[0].flags & I2C_M_RD) && msgs[0].len == 3) {
		reg = R(msgs[0].buf[0], msgs[0].buf[1]);
		value = msgs[0].buf[2];
		// A refusing hook stops the write before anything changes; the transfer then returns -EIO
		// unless the hook set ret.
		if (d->hooks.access && !d->hooks.access(d->hooks.ctx, reg, num, &ret))
			return ret;
		d->regs[reg] = value;
		if (d->hooks.written)
			d->hooks.written(d->hooks.ctx, reg, value);
		demod_written(d, reg, value);
		return num;
	}
	if (num == 2 && !(msgs[0].flags & I2C_M_RD) && msgs[0].len == 2 && (msgs[1].flags & I2C_M_RD) &&
	    msgs[1].len == 1) {
		reg = R(msgs[0].buf[0], msgs[0].buf[1]);
		if (d->hooks.access && !d->hooks.access(d->hooks.ctx, reg, num, &ret))
			return ret;
		value = d->diseqc_on && reg == DISEQC_STATUS ? diseqc_status(d) : d->regs[reg];
		// The hook alters only the byte returned, not the register.
		msgs[1].buf[0] = d->hooks.read ? d->hooks.read(d->hooks.ctx, reg, value) : value;
		return num;
	}
	return -EOPNOTSUPP; /* a message shape the chip does not answer */
}

void tvn_sim_tuner_init(struct tvn_sim_tuner *t)
{
	memset(t, 0, sizeof(*t));
	t->regs[0x00] = 0x58;
	t->regs[0x01] = 0xf8;
}

void tvn_sim_tuner_set_mhz(struct tvn_sim_tuner *t, u32 mhz)
{
	// 1200 MHz gives 0x063ffe70, stored as 06 3f fe 70; sky_update rounds that back to 1200 MHz.
	// No hook is called.
	u32 word = mhz * TVN_SIM_PLL_PER_MHZ;
	int i;

	for (i = 0; i < 4; i++)
		t->regs[7 + i] = (u8)(word >> (24 - 8 * i));
}

int tvn_sim_tuner_xfer(struct tvn_sim_tuner *t, struct i2c_msg *msgs, int num)
{
	const struct tvn_sim_tuner_hooks *h = &t->hooks;
	int ret = -EIO, i;
	u8 reg, r;

	if (num == 1 && !(msgs[0].flags & I2C_M_RD) && msgs[0].len >= 1) {
		reg = msgs[0].buf[0];
		if (h->access && !h->access(h->ctx, reg, num, &ret))
			return ret;
		for (i = 1; i < msgs[0].len; i++) {
			// The register number wraps at 8 bits: two bytes written from 0xff land in 0xff and
			// 0x00. The access hook sees only the first register.
			r = (u8)(reg + i - 1);
			t->regs[r] = msgs[0].buf[i];
			if (h->written)
				h->written(h->ctx, r, msgs[0].buf[i]);
		}
		return num;
	}
	if (num == 2 && !(msgs[0].flags & I2C_M_RD) && msgs[0].len == 1 && (msgs[1].flags & I2C_M_RD)) {
		reg = msgs[0].buf[0];
		if (h->access && !h->access(h->ctx, reg, num, &ret))
			return ret;
		for (i = 0; i < msgs[1].len; i++) {
			r = (u8)(reg + i);
			msgs[1].buf[i] = h->read ? h->read(h->ctx, r, t->regs[r]) : t->regs[r];
		}
		return num;
	}
	return -EOPNOTSUPP;
}
