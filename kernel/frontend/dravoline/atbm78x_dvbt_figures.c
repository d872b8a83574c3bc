// SPDX-License-Identifier: GPL-2.0
/*
 * DVB-T/T2 signal figures: SNR, BER, PER and error counts, the error-count
 * windows, carrier and sampling offsets, and the NorDig quality (SQI) and
 * strength (SSI) indicators. Each dispatcher (DVBTx in its name) picks the T2
 * variant when the T2 sync register reads 1, else the T one when the T sync
 * register does, else answers neutrally.
 */
#include "atbm78x.h"

#include <linux/kernel.h>

// Error ratios here are integers scaled by this factor, so 1000000000 means a ratio of one and
// 1000000 means 10^-3.
#define ATBM78x_E9 1000000000u

// Reference SNR in tenths of a dB, indexed by constellation and then code rate. The raw register
// fields can exceed both dimensions, so they have to be range-checked before the lookup.
static const u32 NordigDVBTdBx10[3][5] = {
	{ 51, 69, 79, 89, 97 }, { 108, 131, 146, 156, 160 }, { 165, 187, 202, 216, 225 },
};
// Indexed by hierarchy - 1, constellation - 1 and code rate. Hierarchy 0 and constellation 0 have
// no row and must be turned away first.
static const u32 NordigHierHpDVBTdBx10[3][2][5] = {
	{ { 91, 120, 136, 150, 166 }, { 109, 141, 157, 194, 206 } },
	{ { 68, 91, 104, 119, 127 }, { 85, 110, 128, 150, 160 } },
	{ { 58, 79, 91, 103, 121 }, { 80, 93, 116, 130, 129 } },
};
static const u32 NordigHierLpDVBTdBx10[3][2][5] = {
	{ { 125, 143, 153, 163, 169 }, { 167, 191, 209, 225, 237 } },
	{ { 150, 172, 184, 191, 201 }, { 185, 212, 236, 247, 259 } },
	{ { 195, 214, 225, 237, 247 }, { 219, 242, 256, 269, 278 } },
};
// Rows are the T2 constellations 0 to 3 and columns the code rates 0 to 7. Columns 6 and 7 are
// reached only when the S1 field reads 3 or 4.
static const u16 ui32PSnrNordigX10[4][8] = {
	{ 35, 47, 56, 66, 72, 77, 10, 20 },
	{ 87, 101, 114, 125, 133, 138, 40, 50 },
	{ 130, 148, 162, 177, 187, 194, 130, 130 },
	{ 170, 194, 208, 229, 243, 251, 170, 170 },
};
// Reference levels in dBm, flattened as constellation x 5 + rate. Constellation 1 with rate 2 is
// entry 7, which is -84.
static const s32 i32DvbtPref[15] = {
	-93, -91, -90, -89, -88, -87, -85, -84, -83, -82, -82, -80, -78, -77, -76,
};
// The same idea with six rates per constellation, so the index is constellation x 6 + rate.
static const s32 i32Dvbt2Pref[24] = {
	-96, -95, -94, -93, -92, -92, -91, -89, -88, -87, -86, -86,
	-86, -85, -83, -82, -81, -80, -82, -80, -78, -76, -75, -74,
};
static const u16 ui16PBCHLenTable[2][8] = {
	{ 7200, 9720, 10800, 11880, 12600, 13320, 5400, 6480 },
	{ 32400, 38880, 43200, 48600, 51840, 54000, 32400, 32400 },
};

/* The carrier-offset columns of the bandwidth-type table. */
struct ATBM78xCfoScale {
	// In each row period equals multiplier / 1000 and fine_divisor equals divisor x 1024. The
	// coarse and fine offset parts therefore rest on the same ratio, and a changed row has to keep
	// both relations.
	u32 multiplier, divisor; /* K: x multiplier, then / divisor */
	u32 period;		 /* elementary-period denominator */
	u32 fine_divisor;
};

static const struct ATBM78xCfoScale *ATBM78xCfoScaleOf(u8 type)
{
	// The row is the stored bandwidth type. Types above 5 share the last row, which keeps the
	// lookup inside the table.
	static const struct ATBM78xCfoScale scales[6] = {
		{ 131000, 71, 131, 72704 }, { 40000, 7, 40, 7168 }, { 48000, 7, 48, 7168 },
		{ 8000, 1, 8, 1024 },	    { 64000, 7, 64, 7168 }, { 80000, 7, 80, 7168 },
	};

	return &scales[min_t(u32, type, 5)];
}

static u8 ATBM78xReadByte(ATBM78x_STATUS *status, u8 base, u8 offset)
{
	// Preset so that the value is defined even if the read leaves it untouched. The status is ORed
	// rather than assigned, so a run of reads can be checked once at its end and an early failure
	// is not lost.
	u8 v = 0;

	*status |= ATBM78xRead(base, offset, &v);
	return v;
}

/* Three registers, high byte first, as one 24-bit value. */
static u32 ATBM78xRead24(ATBM78x_STATUS *status, u8 base, u8 hi, u8 mid, u8 lo)
{
	// C does not fix the order in which the operands of | are evaluated, so the three registers
	// may be read in any order.
	return (u32)ATBM78xReadByte(status, base, hi) << 16 |
	       (u32)ATBM78xReadByte(status, base, mid) << 8 | ATBM78xReadByte(status, base, lo);
}

/* Which variant a dispatcher runs: 3 T2, 2 T, 0 none (the read status in *status). */
static u8 ATBM78xTxVariant(ATBM78x_STATUS *status)
{
	// Collected locally and then assigned, not ORed, to the caller's variable. That is why the
	// dispatchers can pass a status they have not initialised.
	ATBM78x_STATUS s = 0;
	u8 t = ATBM78xReadByte(&s, 0x88, 0x6d), t2 = ATBM78xReadByte(&s, 0x88, 0x6c);

	*status = s;
	if (s)
		return 0;
	// T2 is tested first and wins if both sync registers read 1.
	if (t2 == 1)
		return ATBM78x_DVBTX_MODE_DVBT2;
	return t == 1 ? ATBM78x_DVBTX_MODE_DVBT : 0;
}

/* 10 log10(signal x 10 x k / noise) - 10 dB, in dB x 10; 0 below that. */
static u32 ATBM78xSnrOf(u32 signal, u32 noise, u32 k)
{
	u32 v;

	// A zero noise would divide by zero and a zero signal has no logarithm, so both give 0.
	if (!signal || !noise)
		return 0;
	// The extra factor 10 adds 10 dB, which the next line takes off again; it saves a decimal
	// digit that the integer quotient would lose. Signal 1000, noise 10 and k 4 give 4000, about
	// 360 in tenths of a dB, and so 260 or 26.0 dB.
	v = ATBM78xLog10ConvertdBx10((u32)ATBM78xDivide64((u64)signal * 10 * k, noise));
	return v < 100 ? 0 : v - 100;
}

ATBM78x_STATUS ATBM78xGetDVBTSNR(u32 *snr_x10)
{
	ATBM78x_STATUS status = 0;
	u32 noise, signal, k;
	u8 id = 0;

	status |= ATBM78xChipID(&id);
	// Signal and noise are read inside one latch pair so that they belong together. Read errors
	// are only collected until the latch is released; an early return in between would leave it
	// on.
	status |= ATBM78xLatchOn();
	noise = ATBM78xRead24(&status, 0x11, 0xe3, 0xe2, 0xe1);
	signal = ATBM78xRead24(&status, 0x11, 0xdd, 0xdc, 0xdb);
	status |= ATBM78xLatchOff();
	// The scale depends on the chip: 8 instead of 4 raises the result by about 3 dB for the same
	// registers.
	k = (id == 0xa2 || id == ATBM78X_CHIP_ID_A8) ? 4 : 8;
	*snr_x10 = status ? 0 : ATBM78xSnrOf(signal, noise, k);
	return status;
}

ATBM78x_STATUS ATBM78xGetDVBT2SNR(u32 *snr_x10)
{
	ATBM78x_STATUS status = 0;
	u32 noise, signal;

	status |= ATBM78xLatchOn();
	signal = ATBM78xRead24(&status, 0x11, 0x5c, 0x5b, 0x5a);
	noise = ATBM78xRead24(&status, 0x11, 0x62, 0x61, 0x60);
	status |= ATBM78xLatchOff();
	*snr_x10 = status ? 0 : ATBM78xSnrOf(signal, noise, 4);
	return status;
}

ATBM78x_STATUS ATBM78xGetDVBTBER(u32 *ber)
{
	ATBM78x_STATUS status = 0;
	u32 window, errors;

	status |= ATBM78xLatchOn();
	// One window unit stands for 1632 bits in the division below. A window of 1000 with 1632
	// errors gives 1000000, a BER of 10^-3. The result is stored even after a failed read, so
	// callers must look at the status before using it.
	window = (u32)ATBM78xReadByte(&status, 0x95, 0x61) << 8 | ATBM78xReadByte(&status, 0x95, 0x60);
	errors = ATBM78xRead24(&status, 0x95, 0x64, 0x63, 0x62);
	status |= ATBM78xLatchOff();
	*ber = (u32)ATBM78xDivide64((u64)errors * ATBM78x_E9, (u64)window * 1632);
	return status;
}

/*
 * The LDPC information block length of the T2 PLP, 0 for a code rate and
 * FEC length combination the chip does not decode.
 */
static u32 ATBM78xT2BlockLength(ATBM78x_STATUS *status, u8 *code_rate)
{
	u8 cr = ATBM78xReadByte(status, 0x0c, 0x38) & 7;
	u8 fec = ATBM78xReadByte(status, 0x0c, 0x2e) & 3;
	u8 s1 = ATBM78xReadByte(status, 0x0b, 0x05);
	// S1 values 3 and 4 admit the two extra code rates 6 and 7.
	bool lite = (s1 & 7) == 3 || (s1 & 7) == 4;

	if (code_rate)
		*code_rate = cr;
	// FEC types 2 and 3 have no table row. Rates 0 to 5 pass when bit 1 of S1 is clear; S1 value 3
	// has that bit set and passes only through the lite branch. FEC type 1 with rate 3 gives
	// 48600.
	if (fec > 1 || !((cr <= 5 && !(s1 & 0x02)) || (lite && cr <= 7)))
		return 0;
	return ui16PBCHLenTable[fec][cr];
}

ATBM78x_STATUS ATBM78xGetDVBT2BER(u32 *ber)
{
	// Errors from the block length reads and from the latched counters are kept apart: only the
	// latter replace the figure with the fallback, while the return value carries both.
	ATBM78x_STATUS status = 0, latched = 0;
	u32 block = ATBM78xT2BlockLength(&status, NULL), window, errors;

	// A zero length would make the divisor below zero. The fallback means a BER of 0.1, far above
	// the limit at which the T2 quality calculation gives up.
	if (!block) {
		*ber = 100000000u;
		return status;
	}
	latched |= ATBM78xLatchOn();
	// The window is 20 bits wide, counted in blocks, and is multiplied by the block length to get
	// bits. 100 blocks of 48600 bits with 4860 errors give 1000000, or 10^-3.
	window = (u32)(ATBM78xReadByte(&latched, 0x18, 0x18) & 15) << 16 |
		 (u32)ATBM78xReadByte(&latched, 0x18, 0x17) << 8 | ATBM78xReadByte(&latched, 0x18, 0x16);
	errors = ATBM78xRead24(&latched, 0x18, 0x21, 0x20, 0x1f);
	latched |= ATBM78xLatchOff();
	if (latched)
		*ber = 100000000u;
	else
		*ber = (u32)ATBM78xDivide64((u64)errors * ATBM78x_E9, (u64)window * block);
	return status | latched;
}

/* Window and errors of the T (packets) or T2 (blocks) error counters, latched. */
static ATBM78x_STATUS ATBM78xTxPackets(bool t2, u32 *window, u32 *errors)
{
	ATBM78x_STATUS status = 0;

	// The T and T2 windows read here are the same registers that the window setters below enlarge,
	// so a new window changes the base of both the ratio and the count.
	status |= ATBM78xLatchOn();
	if (t2) {
		*window = (u32)ATBM78xReadByte(&status, 0x17, 0xc4) << 8 |
			  ATBM78xReadByte(&status, 0x17, 0xc3);
		*errors = (u32)ATBM78xReadByte(&status, 0x17, 0xd4) << 8 |
			  ATBM78xReadByte(&status, 0x17, 0xd3);
	} else {
		*window = (u32)ATBM78xReadByte(&status, 0x95, 0x21) << 8 |
			  ATBM78xReadByte(&status, 0x95, 0x20);
		*errors = (u32)ATBM78xReadByte(&status, 0x95, 0x27) << 8 |
			  ATBM78xReadByte(&status, 0x95, 0x26);
	}
	return status | ATBM78xLatchOff();
}

static ATBM78x_STATUS ATBM78xTxPER(bool t2, u32 *per)
{
	u32 window, errors;
	// 5 errors in a window of 1000 give 5000000. The product needs 64 bits, since a 16-bit count
	// times 10^9 does not fit in 32.
	ATBM78x_STATUS status = ATBM78xTxPackets(t2, &window, &errors);

	*per = (u32)ATBM78xDivide64((u64)errors * ATBM78x_E9, window);
	return status;
}

static ATBM78x_STATUS ATBM78xTxErrors(bool t2, u32 *count)
{
	u32 window, errors;
	// The count is capped at the window, so it never reports more errors than units examined.
	ATBM78x_STATUS status = ATBM78xTxPackets(t2, &window, &errors);

	*count = min(errors, window);
	return status;
}

ATBM78x_STATUS ATBM78xGetDVBTPER(u32 *per)
{
	return ATBM78xTxPER(false, per);
}

ATBM78x_STATUS ATBM78xGetDVBT2PostBCHBlockER(u32 *per)
{
	return ATBM78xTxPER(true, per);
}

ATBM78x_STATUS ATBM78xGetDVBTPENum(u32 *count)
{
	return ATBM78xTxErrors(false, count);
}

ATBM78x_STATUS ATBM78xGetDVBT2PostBCHBlockENum(u32 *count)
{
	return ATBM78xTxErrors(true, count);
}

ATBM78x_STATUS ATBM78xSetDVBTBerPerWindow(u32 period_ms)
{
	ATBM78x_STATUS status = 0;
	u32 window, rate = 0, pps, w;
	u8 lock = 0;

	// Without FEC lock the window registers are left alone and the function returns just the lock
	// query's status.
	status |= ATBM78xFECLockFlag(&lock);
	if (!lock)
		return status;
	window = (u32)ATBM78xReadByte(&status, 0x95, 0x21) << 8 | ATBM78xReadByte(&status, 0x95, 0x20);
	status |= ATBM78xTSBitAccu(&rate);
	// The upper bound also keeps rate x 1000 x 32 below within 32 bits.
	rate = clamp_val(rate, 6000u, 31600u);
	period_ms = min_t(u32, period_ms, 4000);
	// This equals rate x 1000 / 1504, split up to stay in 32-bit arithmetic. A rate of 24128 gives
	// 16042 packets per second; a period of 500 ms then gives 8021 and, applied again, 4010.
	pps = rate * 1000 * 32 / 47 / 1024;
	/* The period applies twice, as the chip's vendor sizes this window. */
	w = min_t(u32, pps * period_ms / 1000, 65535);
	w = min_t(u32, w * period_ms / 1000, 65535);
	// The window only ever grows: a shorter period given later does not shrink it. The cap at
	// 65535 makes the value fit the two registers.
	if (window < w) {
		status |= ATBM78xWrite(0x95, 0x21, (u8)(w >> 8));
		status |= ATBM78xWrite(0x95, 0x20, (u8)w);
	}
	return status;
}

ATBM78x_STATUS ATBM78xSetDVBT2BerPerWindow(u32 period_ms)
{
	ATBM78x_STATUS status = 0;
	u32 blocks, ber_window, rate = 0, block, w;
	u8 lock = 0;

	status |= ATBM78xFECLockFlag(&lock);
	if (!lock)
		return status;
	blocks = (u32)ATBM78xReadByte(&status, 0x17, 0xc4) << 8 | ATBM78xReadByte(&status, 0x17, 0xc3);
	status |= ATBM78xTSBitAccu(&rate);
	block = ATBM78xT2BlockLength(&status, NULL);
	// The fallback length keeps the division below from dividing by zero when the code rate and
	// FEC combination is refused.
	if (!block)
		block = 51840;
	period_ms = min_t(u32, period_ms, 4000);
	// Blocks per second, then scaled by the period once, unlike the T window. A rate of 40000 with
	// 48600-bit blocks gives 823, and 500 ms gives 411. The result stays within 32 to 65535.
	w = min_t(u32, rate * 1000 / block, 32768);
	w = max_t(u32, min_t(u32, w * period_ms / 1000, 65535), 32);
	if (blocks < w) {
		status |= ATBM78xWrite(0x17, 0xc4, (u8)(w >> 8));
		status |= ATBM78xWrite(0x17, 0xc3, (u8)w);
	}
	// The BER counter has its own window, compared separately with the same target, so either one
	// may be raised without the other.
	ber_window = (u32)ATBM78xReadByte(&status, 0x18, 0x17) << 8 | ATBM78xReadByte(&status, 0x18, 0x16);
	if (ber_window < w) {
		status |= ATBM78xWrite(0x18, 0x17, (u8)(w >> 8));
		status |= ATBM78xWrite(0x18, 0x16, (u8)w);
	}
	return status;
}

/* The coarse offset magnitude m scaled to kHz by the bandwidth's columns. */
static s32 ATBM78xCfoScaled(u32 m)
{
	const struct ATBM78xCfoScale *s = ATBM78xCfoScaleOf(gpstATBM78xChip->u8sDVBTxBandwidth);

	// Both divisions truncate, and the sign is left to the callers so that positive and negative
	// offsets round alike. With multiplier 64000 and divisor 7, m = 26986075 gives 64 and then 9
	// kHz.
	return (s32)((u32)ATBM78xDivide64((u64)m * s->multiplier, 26986074949ull) / s->divisor);
}

static bool ATBM78xSpectrumNormal(u8 flag_register_bit)
{
	const stATBM78xDvbConfig *cfg = &gpstATBM78xChip->gstATBM78xDvbConfig;

	// Normal means that the IQ swap setting and the chip's flag agree: both on or both off.
	return (cfg->DvbTxTunerInput.ui8IQSwapMode == 1) == (flag_register_bit & 0x01);
}

ATBM78x_STATUS ATBM78xGetDVBTCFO(s32 *cfo_khz)
{
	ATBM78x_STATUS status = 0;
	u8 b83, b84, b85, b86, b68;
	bool normal;
	u32 raw;
	s32 c;

	*cfo_khz = 0;
	status |= ATBM78xLatchOn();
	b86 = ATBM78xReadByte(&status, 0x11, 0x86);
	b85 = ATBM78xReadByte(&status, 0x11, 0x85);
	b84 = ATBM78xReadByte(&status, 0x11, 0x84);
	b83 = ATBM78xReadByte(&status, 0x11, 0x83);
	b68 = ATBM78xReadByte(&status, 0x88, 0x68);
	status |= ATBM78xLatchOff();
	if (status)
		return status;
	// Four bits from bank 0x88 sit on top of 28 bits from bank 0x11, forming a full 32-bit
	// two's-complement number, so no separate sign extension is needed.
	raw = (u32)(b68 & 0x0f) << 28 | (u32)(b86 & 0x0f) << 24 | (u32)b85 << 16 | (u32)b84 << 8 | b83;
	c = ATBM78xCfoScaled((u32)abs((s32)raw));
	normal = ATBM78xSpectrumNormal(ATBM78xReadByte(&status, 0x88, 0x6f));
	if (atbm7821_debug >= 4)
		pr_info("ATBM78xDebug DVB-T spectrum %s\n", normal ? "normal" : "inverted");
	// In a normal spectrum the reported offset has the opposite sign to the register value, and an
	// inverted one keeps it. The T2 function uses the reverse convention, so the two sign rules
	// cannot be shared.
	if ((s32)raw < 0)
		*cfo_khz = normal ? c : -c;
	else
		*cfo_khz = normal ? -c : c;
	return status;
}

/*
 * trunc(f x 1000 / (4096 pi)) for a 14-bit f, with pi as 1146408 / 364913
 * (1.6e-12 off): every 14-bit f truncates as the real quotient does.
 */
s32 ATBM78xFineCfoPart(s32 f)
{
	// The numerator exceeds 32 bits for large f, hence the 64-bit division. f = 8191 gives 636.
	return (s32)ATBM78xDivideS64((s64)f * 1000 * 364913, 4096LL * 1146408);
}

ATBM78x_STATUS ATBM78xGetDVBT2CFO(s32 *cfo_khz)
{
	const struct ATBM78xCfoScale *s = ATBM78xCfoScaleOf(gpstATBM78xChip->u8sDVBTxBandwidth);
	ATBM78x_STATUS status = 0;
	u8 b07, b08, b09, b0a, f_hi, f_lo;
	s32 coarse, rst, raw, f, d;
	s8 whole;
	bool normal;

	*cfo_khz = 0;
	status |= ATBM78xLatchOn();
	b0a = ATBM78xReadByte(&status, 0x11, 0x0a);
	b09 = ATBM78xReadByte(&status, 0x11, 0x09);
	b08 = ATBM78xReadByte(&status, 0x11, 0x08);
	b07 = ATBM78xReadByte(&status, 0x11, 0x07);
	status |= ATBM78xLatchOff();
	// The latch is released and taken again, so the coarse and the fine registers come from two
	// separate latched readings.
	status |= ATBM78xLatchOn();
	f_hi = ATBM78xReadByte(&status, 0x88, 0x88);
	f_lo = ATBM78xReadByte(&status, 0x88, 0x87);
	whole = (s8)ATBM78xReadByte(&status, 0x88, 0x89);
	status |= ATBM78xLatchOff();
	if (status)
		return status;
	raw = (s32)((u32)(b0a & 0x0f) << 24 | (u32)b09 << 16 | (u32)b08 << 8 | b07);
	// Sign extension of a 28-bit number: 0x0fffffff becomes -1. Here the top nibble is not
	// available from another register as it is for T.
	if (raw & BIT(27))
		raw -= 1 << 28;
	coarse = ATBM78xCfoScaled((u32)abs(raw));
	if (raw < 0)
		coarse = -coarse;
	// Six bits of the high byte and all of the low byte make a 14-bit signed value, from -8192 to
	// 8191, the range the fine conversion expects.
	f = (s32)((u32)(f_hi & 63) << 8 | f_lo);
	if (f & BIT(13))
		f -= 1 << 14;
	// d counts thousandths of a whole step. With whole = 2 and f = 4096 the fine part is 318 and d
	// is 2318; period 64 and fine divisor 7168 then turn it into 20 kHz.
	d = whole * 1000 + ATBM78xFineCfoPart(f);
	rst = (s32)ATBM78xDivideS64((s64)s->period * d, s->fine_divisor);
	// This read follows the status check above, so if it fails an offset is still stored and the
	// error shows only in the returned status.
	normal = ATBM78xSpectrumNormal(ATBM78xReadByte(&status, 0x88, 0x70));
	*cfo_khz = normal ? coarse + rst : -(coarse + rst);
	if (atbm7821_debug >= 4) {
		pr_info("ATBM78xDebug DVB-T2 spectrum %s\n", normal ? "normal" : "inverted");
		pr_info("ATBM78xDebug DVB-T2 i32Rst=%d i32DataC=%d\n", coarse, rst);
	}
	return status;
}

/* The sampling offset of a 20-bit two's-complement register triple, in ppm. */
static ATBM78x_STATUS ATBM78xSampleOffset(u8 hi, u8 mid, u8 lo, s32 *ppm)
{
	ATBM78x_STATUS status = 0;
	u32 v, word;
	s32 magnitude;
	u8 b2, b1, b0;

	*ppm = 0;
	status |= ATBM78xLatchOn();
	b2 = ATBM78xReadByte(&status, 0x11, hi);
	b1 = ATBM78xReadByte(&status, 0x11, mid);
	b0 = ATBM78xReadByte(&status, 0x11, lo);
	status |= ATBM78xLatchOff();
	if (status)
		return status;
	// Bit 3 of the high byte is the sign of the 20-bit value; its upper four bits are masked off.
	v = (u32)(b2 & 0x0f) << 16 | (u32)b1 << 8 | b0;
	// The shift below works on the magnitude and the sign is put back afterwards, so both
	// directions truncate towards zero. 107375 gives 100 ppm, and the largest magnitude, 524288,
	// gives 488.
	magnitude = (b2 & 0x08) ? (s32)((1u << 20) - v) : (s32)v;
	*ppm = (s32)(((u64)magnitude * 15625) >> 24);
	if (b2 & 0x08)
		*ppm = -*ppm;
	if (ATBM78xReadByte(&status, 0x18, 0x2a) == 1 && abs(*ppm) <= 499) {
		word = ATBM78xRead24(&status, 0x0a, 0x08, 0x07, 0x06) + (u32)(*ppm * 7 / 5);
		if (atbm7821_debug >= 4)
			pr_info("Registers Set for 24MHz Sample PPM calibration is 0x0a08=0x%x  0x0a07=0x%x 0x0a06=0x%x\n",
				(word >> 16) & 0xff, (word >> 8) & 0xff, word & 0xff);
	}
	return status;
}

ATBM78x_STATUS ATBM78xGetDVBTSampleOffsetPPM(s32 *ppm)
{
	return ATBM78xSampleOffset(0x89, 0x88, 0x87, ppm);
}

ATBM78x_STATUS ATBM78xGetDVBT2SampleOffsetPPM(s32 *ppm)
{
	return ATBM78xSampleOffset(0x0d, 0x0c, 0x0b, ppm);
}

/*
 * The BER part of the DVB-T SQI from the pre-RS BER b (x 10^9): 20 log10 of
 * 10^9 / b, less 40, rounded from the tenths of a dB (the whole-dB logarithm
 * reads 69 for 10^7 and would give 98 where 100 is meant).
 */
static u32 ATBM78xBerPart(u32 b, ATBM78x_STATUS *status)
{
	// The upper limit keeps the quotient at 100 or more, so the unsigned subtraction of 40 cannot
	// wrap. b = 1000 gives 600 tenths of a dB, 1205 / 10 = 120 and a part of 80.
	if (b >= 100)
		return b < 10000000u ? (2 * ATBM78xLog10ConvertdBx10(ATBM78x_E9 / b) + 5) / 10 - 40 : 0;
	// A BER this low may also come from counters that saw nothing, so a status bit decides between
	// full marks and none.
	return (ATBM78xReadByte(status, 0x18, 0x2a) & 0x01) ? 100 : 0;
}

ATBM78x_STATUS ATBM78xGetDVBTSigalQuality(u8 *sqi)
{
	ATBM78x_STATUS status = 0;
	u8 constellation, hierarchy, hp, lp, lp_selected, guard;
	u32 snr = 0, ber = 0, part, reference;
	s32 rel, q;

	*sqi = 0;
	constellation = ATBM78xReadByte(&status, 0x28, 0x22) & 3;
	hierarchy = ATBM78xReadByte(&status, 0x28, 0x23) & 7;
	hp = ATBM78xReadByte(&status, 0x28, 0x24) & 7;
	lp = ATBM78xReadByte(&status, 0x28, 0x25) & 7;
	lp_selected = ATBM78xReadByte(&status, 0x28, 0x2b) & 0x01;
	status |= ATBM78xGetDVBTSNR(&snr);
	// Fields outside the tables end with quality 0 and a success code; the T2 counterpart returns
	// a failure instead.
	if (constellation > 2 || hp > 4 || hierarchy > 3)
		return ATBM78x_SUCCESSFUL;
	// Without hierarchy the HP rate field holds the rate in use. With it, the selected stream
	// decides both the table and which rate field is the column.
	if (hierarchy == 0) {
		reference = NordigDVBTdBx10[constellation][hp];
	} else {
		/* The hierarchical tables hold 16QAM and 64QAM rows of five rates only. */
		if (constellation == 0 || (lp_selected && lp > 4))
			return ATBM78x_SUCCESSFUL;
		reference = lp_selected ? NordigHierLpDVBTdBx10[hierarchy - 1][constellation - 1][lp]
					: NordigHierHpDVBTdBx10[hierarchy - 1][constellation - 1][hp];
	}
	status |= ATBM78xGetDVBTBER(&ber);
	if (status)
		return status;
	part = ATBM78xBerPart(ber, &status);
	guard = ATBM78xReadByte(&status, 0x28, 0x26) & 3;
	// Margin over the reference in tenths of a dB; guard value 3 costs 0.6 dB.
	rel = (s32)snr - (guard == 3 ? 6 : 0) - (s32)reference;
	// A BER part strictly between 0 and 100 earns 0.5 dB of extra margin.
	if (part >= 1 && part <= 99)
		rel += 5;
	// Quality is 0 below -7 dB, the full BER part from +3 dB, and a linear share in between.
	// Constellation 2, rate 1, SNR 162 and part 80 give a margin of -25 + 5 = -20, so 50 x 80 /
	// 100 = 40.
	if (rel < -70)
		q = 0;
	else if (rel < 30)
		q = (rel + 70) * (s32)part / 100;
	else
		q = (s32)part;
	// Correction for constellation 2 only. The bands are exclusive, so a value is raised once: 40
	// becomes 49 and is not raised again by the second band.
	if (constellation == 2 && q >= 3 && q <= 43)
		q += 9;
	else if (constellation == 2 && q >= 44 && q <= 69)
		q += 6;
	*sqi = (u8)clamp_val(q, 0, 100);
	return status;
}

ATBM78x_STATUS ATBM78xGetDVBT2SignalQuality(u8 *sqi)
{
	ATBM78x_STATUS status = 0;
	u8 s1, cr, constellation;
	u32 snr = 0, ber = 0;
	s32 reference, q;
	bool lite;

	*sqi = 0;
	s1 = ATBM78xReadByte(&status, 0x0b, 0x05);
	cr = ATBM78xReadByte(&status, 0x0c, 0x38) & 7;
	constellation = ATBM78xReadByte(&status, 0x0c, 0x2f) & 7;
	lite = (s1 & 7) == 3 || (s1 & 7) == 4;
	// Checked before the lookup because both register fields are three bits wide while the table
	// has four rows, and rates 6 and 7 need the lite signalling.
	if (constellation > 3 || !(cr <= 5 || (lite && cr <= 7)))
		return ATBM78x_FAILED;
	reference = ui32PSnrNordigX10[constellation][cr];
	status |= ATBM78xGetDVBT2SNR(&snr);
	// More than 3 dB away from the reference the SNR alone settles the result, and the BER
	// counters are not read.
	if ((s32)snr > reference + 30) {
		q = 100;
	} else if ((s32)snr < reference - 30) {
		q = 0;
	} else {
		status |= ATBM78xGetDVBT2BER(&ber);
		if (ber > 100999)
			return status;
		// At 1.2 dB above the reference, a BER of at most 100 gives 420 / 6 = 70, a higher one 420
		// / 15 = 28.
		q = (300 + ((s32)snr - reference) * 10) / (ber <= 100 ? 6 : 15);
	}
	if (status)
		return status;
	// Order matters: this runs before the cut below 5, so 5 and 6 drop to 3 and 4 and end as 0,
	// while 7 to 9 become 5 to 7.
	if (q >= 5 && q <= 9)
		q -= 2;
	if (q < 5)
		q = 0;
	// Rate 3 is marked down at the low end, more so for smaller values: 10 becomes 3 and 29
	// becomes 24.
	if (cr == 3 && q >= 10 && q <= 29)
		q -= (80 - q) / 10;
	*sqi = (u8)clamp_val(q, 0, 100);
	return status;
}

/* NorDig SSI of a level relative to the reference. */
static u8 ATBM78xSsiOf(s32 prel)
{
	// The segments are tested from the top down and nearly join: 34 gives 99, 20 gives 90, 0 gives
	// 10 and -15 gives 0.
	if (prel >= 35)
		return 100;
	if (prel >= 20)
		return (u8)((2 * prel - 40) / 3 + 90);
	if (prel >= 0)
		return (u8)(4 * prel + 10);
	if (prel >= -15)
		return (u8)((30 + 2 * prel) / 3);
	return 0;
}

ATBM78x_STATUS ATBM78xGetDVBTxSignalStrength(u8 *ssi, s8 rssi_dbm)
{
	ATBM78x_STATUS status;
	u8 variant = ATBM78xTxVariant(&status), constellation, rate, hierarchy;
	u32 idx;

	*ssi = 0;
	// Levels below -90 dBm score 0 before any modulation register is read.
	if (!variant || rssi_dbm < -90)
		return status;
	if (variant == ATBM78x_DVBTX_MODE_DVBT2) {
		constellation = ATBM78xReadByte(&status, 0x0c, 0x2f) & 7;
		rate = ATBM78xReadByte(&status, 0x0c, 0x38) & 7;
		idx = constellation * 6u + rate;
		// The fields are raw, so the flattened index is bounded here, and a larger one leaves the
		// strength at 0.
		if (idx <= 23)
			*ssi = ATBM78xSsiOf(rssi_dbm - i32Dvbt2Pref[idx]);
		return status;
	}
	constellation = ATBM78xReadByte(&status, 0x28, 0x22) & 3;
	rate = ATBM78xReadByte(&status, 0x28, 0x24) & 7;
	hierarchy = ATBM78xReadByte(&status, 0x28, 0x23) & 7;
	// With the LP stream selected, its own rate is used against the first constellation's row,
	// whatever constellation was read.
	if (hierarchy >= 1 && hierarchy <= 3 && (ATBM78xReadByte(&status, 0x28, 0x2b) & 0x01)) {
		rate = ATBM78xReadByte(&status, 0x28, 0x25) & 7;
		constellation = 0;
	}
	// Constellation 1, rate 2 and -60 dBm select -84, a margin of 24, which scores 92.
	idx = constellation * 5u + rate;
	if (idx <= 14)
		*ssi = ATBM78xSsiOf(rssi_dbm - i32DvbtPref[idx]);
	return status;
}

ATBM78x_STATUS ATBM78xGetTxRSSIdBm(s8 *dbm)
{
	*dbm = -100;
	return ATBM78x_SUCCESSFUL;
}

/* The dispatchers. */
ATBM78x_STATUS ATBM78xGetDVBTxSNR(u32 *snr_x10)
{
	ATBM78x_STATUS status;
	// The neutral value is stored before branching, so it stands when no variant is found. With
	// neither sync register at 1 the status still reports success, so a caller cannot tell "no
	// signal" from the return value.
	u8 variant = ATBM78xTxVariant(&status);

	*snr_x10 = 0;
	if (variant == ATBM78x_DVBTX_MODE_DVBT2)
		return ATBM78xGetDVBT2SNR(snr_x10);
	return variant ? ATBM78xGetDVBTSNR(snr_x10) : status;
}

ATBM78x_STATUS ATBM78xGetDVBTxBER(u32 *ber)
{
	ATBM78x_STATUS status;
	// The neutral answer is a ratio of one, the worst case, so a missing signal cannot look
	// error-free.
	u8 variant = ATBM78xTxVariant(&status);

	*ber = ATBM78x_E9;
	if (variant == ATBM78x_DVBTX_MODE_DVBT2)
		return ATBM78xGetDVBT2BER(ber);
	return variant ? ATBM78xGetDVBTBER(ber) : status;
}

ATBM78x_STATUS ATBM78xGetDVBTxPER(u32 *per)
{
	ATBM78x_STATUS status;
	u8 variant = ATBM78xTxVariant(&status);

	*per = ATBM78x_E9;
	return variant ? ATBM78xTxPER(variant == ATBM78x_DVBTX_MODE_DVBT2, per) : status;
}

ATBM78x_STATUS ATBM78xGetDVBTxPENum(u32 *errors)
{
	ATBM78x_STATUS status;
	u8 variant = ATBM78xTxVariant(&status);

	*errors = 0;
	return variant ? ATBM78xTxErrors(variant == ATBM78x_DVBTX_MODE_DVBT2, errors) : status;
}

ATBM78x_STATUS ATBM78xUpdateDVBTxBerPerWinWithPeroid(u32 period_ms)
{
	ATBM78x_STATUS status;
	// With no variant in sync no window is touched. Both setters check the FEC lock themselves as
	// well.
	u8 variant = ATBM78xTxVariant(&status);

	if (variant == ATBM78x_DVBTX_MODE_DVBT2)
		return ATBM78xSetDVBT2BerPerWindow(period_ms);
	return variant ? ATBM78xSetDVBTBerPerWindow(period_ms) : status;
}

ATBM78x_STATUS ATBM78xGetDVBTxCarrierOffset(s32 *cfo_khz)
{
	ATBM78x_STATUS status;
	u8 variant = ATBM78xTxVariant(&status);

	*cfo_khz = 0;
	if (variant == ATBM78x_DVBTX_MODE_DVBT2)
		return ATBM78xGetDVBT2CFO(cfo_khz);
	return variant ? ATBM78xGetDVBTCFO(cfo_khz) : status;
}

ATBM78x_STATUS ATBM78xGetDVBTxSampleOffsetPPM(s32 *ppm)
{
	ATBM78x_STATUS status;
	u8 variant = ATBM78xTxVariant(&status);

	*ppm = 0;
	if (variant == ATBM78x_DVBTX_MODE_DVBT2)
		return ATBM78xGetDVBT2SampleOffsetPPM(ppm);
	return variant ? ATBM78xGetDVBTSampleOffsetPPM(ppm) : status;
}

ATBM78x_STATUS ATBM78xDVBTxSignalQuality(u8 *sqi)
{
	ATBM78x_STATUS status;
	u8 variant = ATBM78xTxVariant(&status);

	*sqi = 0;
	if (variant == ATBM78x_DVBTX_MODE_DVBT2)
		return ATBM78xGetDVBT2SignalQuality(sqi);
	return variant ? ATBM78xGetDVBTSigalQuality(sqi) : status;
}
