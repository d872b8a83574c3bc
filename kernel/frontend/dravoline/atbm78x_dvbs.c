// SPDX-License-Identifier: GPL-2.0
/*
 * Satellite layer (DVB-S/S2/S2X): the mode set and symbol-rate programming,
 * the lock check (with a forced-offset search for rates below 980 kBd), the
 * locking flags, symbol-rate and offset readbacks, the signal parameters with
 * the MODCOD tables, input streams, SNR, BER, PER and signal quality, the
 * symbol-rate scanner with the automatic symbol-rate search, and the AGC
 * tuning aids.
 */
#include "atbm78x.h"

#include <linux/kernel.h>
#include <linux/string.h>

// Programs the satellite demodulator for a symbol rate, waits for lock and reads back what was
// received. Rates and offsets become register words relative to the ADC clock, and the scanner's
// results are decoded with the same scaling. A mode set stores the rate in the shared tuner input,
// where the lock check and the settling check find it. When the rate is unknown, the automatic
// search runs the chip's scanner, decodes its results into gScanedParams, sorts them by carrier
// offset and tries them one at a time through the ordinary mode set and lock check.
u8 ATBM78xDVBSxBlindScanUnicableEnable;
u8 ATBM78xDVBSxBlindScanUnicableCount;
u32 gATBM78xSymbolRateUsedK;
stBlindScanCheckedParams gScanedParams;

#define ATBM78x_SMALL_SYMBOL_HZ 980000
// Above this limit the functions that program the rate return 0 without writing the rate
// registers, so their 0 does not prove that a rate was set.
#define ATBM78x_DVBSX_MAX_PROGRAMMED_K 46000

/* Constellation and S2 code rate per DVB-S2 MODCOD - 1. */
static const u8 S2_Mod_CodeRate_table[28][2] = {
	{ 0, 1 }, { 0, 2 }, { 0, 3 }, { 0, 4 }, { 0, 5 }, { 0, 6 }, { 0, 7 }, { 0, 8 }, { 0, 9 },
	{ 0, 10 }, { 0, 11 }, { 1, 5 }, { 1, 6 }, { 1, 7 }, { 1, 9 }, { 1, 10 }, { 1, 11 },
	{ 2, 6 }, { 2, 7 }, { 2, 8 }, { 2, 9 }, { 2, 10 }, { 2, 11 }, { 3, 7 }, { 3, 8 },
	{ 3, 9 }, { 3, 10 }, { 3, 11 },
};

/* Constellation and S2X code rate per S2X index. */
static const u8 S2X_Mod_CodeRate_table[26][2] = {
	{ 0, 1 }, { 0, 2 }, { 0, 5 }, { 1, 6 }, { 1, 7 }, { 1, 10 }, { 1, 14 }, { 1, 16 },
	{ 2, 3 }, { 2, 4 }, { 2, 6 }, { 2, 7 }, { 2, 8 }, { 2, 8 }, { 2, 9 }, { 2, 10 },
	{ 2, 12 }, { 2, 14 }, { 2, 16 }, { 2, 19 }, { 2, 20 }, { 3, 12 }, { 4, 21 }, { 3, 15 },
	{ 3, 17 }, { 3, 19 },
};

/* LDPC information block length: S2 index 0..27, then 28 + S2X index. */
static const u16 ui16PBCHLenTable[54] = {
	16200, 21600, 25920, 32400, 38880, 43200, 48600, 51840, 54000, 57600, 58320,
	38880, 43200, 48600, 54000, 57600, 58320, 43200, 48600, 51840, 54000, 57600,
	58320, 48600, 51840, 54000, 57600, 58320,
	18720, 29160, 35640, 36000, 37440, 41400, 45000, 46800, 32400, 34560, 36000,
	37440, 38880, 38880, 40320, 41400, 43200, 45000, 46800, 50400, 55440, 43200,
	46080, 46080, 47520, 50400,
};

/* Reference SNR (dB x 10) of the quality figure, indexed like the block lengths. */
static const s16 DVBS2_S2xMode[54] = {
	-21, -12, -3, 11, 24, 33, 41, 47, 52, 63, 65, 55, 65, 81, 94, 100, 110, 93, 108,
	116, 122, 134, 139, 135, 148, 152, 172, 174,
	0, 6, 18, 49, 55, 67, 74, 78, 63, 71, 72, 79, 84, 88, 87, 89, 76, 98, 103, 112,
	125, 117, 125, 125, 129, 138,
};

static const u8 ATBM78xSmallSymbolDVBSxRegs[] = {
	0x2d, 0x11, 0x03, 0x2d, 0x12, 0x05, 0x2d, 0x13, 0x04, 0x2d, 0x14, 0x02, 0x2d, 0x15, 0x01,
	0x0a, 0x4d, 0x0a, 0x15, 0x5c, 0x03, 0x15, 0x6a, 0x01, 0x15, 0x6b, 0x01, 0x2d, 0x48, 0x01,
	0x2a, 0xda, 0x01, 0x2a, 0xd7, 0x80, 0x2a, 0xd6, 0x80, 0x2a, 0xd5, 0x80, 0x2a, 0xd4, 0x80,
	0x2a, 0xd3, 0x80, 0x67, 0x2c, 0xbc, 0x67, 0x2d, 0x00, 0x67, 0x00, 0xbc, 0x67, 0x01, 0x00,
	0x18, 0x2b, 0x01,
};

struct atbm78x_reg_value {
	u8 base, offset, value;
};

static ATBM78x_DVBSX_TUNER_INPUT *ATBM78xSxInput(void)
{
	return &gpstATBM78xChip->gstATBM78xDvbConfig.DvbSxTunerInput;
}

static void ATBM78xWriteValues(const struct atbm78x_reg_value *regs, size_t n)
{
	size_t i;

	// Tables are written in array order and may name a register twice: the mode table writes 2a:00
	// first as 0x0b and later as 8, and the later value stays.
	for (i = 0; i < n; i++)
		ATBM78xWrite(regs[i].base, regs[i].offset, regs[i].value);
}

// Lowest byte at the lowest offset: 0x02aaa0 as 3 bytes at 0x92 goes out as 0xa0, 0xaa and 0x02.
static ATBM78x_STATUS ATBM78xSxWriteLE(u8 base, u8 offset, u32 value, int bytes)
{
	ATBM78x_STATUS status = 0;
	int i;

	for (i = 0; i < bytes; i++)
		status |= ATBM78xWrite(base, (u8)(offset + i), (u8)(value >> (8 * i)));
	return status;
}

static u8 ATBM78xSxChipID(ATBM78x_STATUS *status)
{
	u8 id = 0;

	*status |= ATBM78xChipID(&id);
	return id;
}

// The clock is 24000 x nfb / (2 x nadc) kHz. Rounding adds half the divisor first: nfb 80 and nadc
// 7 give 137143 with it and 137142 without. A divider of 0 yields 120000 instead of a division by
// zero.
ATBM78x_STATUS ATBM78xDVBSxAdcClockKHz(bool round, u32 *clock_khz)
{
	ATBM78x_STATUS status;
	u8 nfb = 0, nadc = 0;

	status = ATBM78xRead(0x06, 0x06, &nfb);
	status |= ATBM78xRead(0x06, 0x20, &nadc);
	nadc &= 0x1f;
	if (!nadc)
		*clock_khz = 120000;
	else if (round)
		*clock_khz = (24000 * (u32)nfb + nadc) / (2 * (u32)nadc);
	else
		*clock_khz = 24000 * (u32)nfb / nadc / 2;
	return status;
}

// Covers the same seven registers that ATBM78xSetDvbSxSymbolScan10M changes first, which is why
// leaving the scan and the short mode set share this table.
static const struct atbm78x_reg_value ATBM78xSxQuickRegs[] = {
	{ 0x09, 0xa6, 0 }, { 0x15, 0x59, 1 }, { 0x15, 0x95, 0 }, { 0x00, 0x09, 0x10 },
	{ 0x00, 0x0a, 0 }, { 0x00, 0x14, 0x1c }, { 0x00, 0x15, 0x1f },
};

ATBM78x_STATUS ATBM78xSetDvbSxRegs(u8 bypass_agc)
{
	static const struct atbm78x_reg_value regs[] = {
		{ 0x08, 0x1e, 6 }, { 0x08, 0x1c, 0x0e }, { 0x09, 0x6e, 0x50 }, { 0x09, 0xb6, 0x20 },
		{ 0x15, 0x3f, 0 }, { 0x00, 0x2b, 1 }, { 0x00, 0x09, 0x10 }, { 0x00, 0x0a, 0 },
		{ 0x00, 0x14, 0x0c }, { 0x00, 0x40, 0 }, { 0x00, 0x41, 0x20 }, { 0x00, 0x42, 0 },
		{ 0x00, 0x43, 0xff }, { 0x29, 0x15, 0 }, { 0x29, 0x16, 0 }, { 0x09, 0xa6, 0 },
		{ 0x95, 0x21, 8 }, { 0x2d, 0x49, 1 }, { 0x16, 0xc4, 0x3c }, { 0x18, 0x8f, 0x72 },
		{ 0x95, 0x60, 0 }, { 0x95, 0x61, 8 }, { 0x17, 0x44, 4 }, { 0x17, 0x46, 0x10 },
		{ 0x17, 0x4c, 0x10 }, { 0x17, 0x4e, 0x40 }, { 0x17, 0x53, 0xbe }, { 0x17, 0x58, 0x20 },
		{ 0x17, 0xc3, 0x80 }, { 0x17, 0xc4, 0 }, { 0x17, 0xfd, 0 },
	};
	u8 v = 0;

	ATBM78xWrite(0x10, 0x2a, bypass_agc ? 1 : 0);
	ATBM78xWriteValues(regs, ARRAY_SIZE(regs));
	if (ATBM78xSxInput()->ui8SxIFAgcPolarity == 1) {
		ATBM78xRead(0x00, 0x20, &v);
		ATBM78xWrite(0x00, 0x20, v | 0x02);
	}
	return 0;
}

// Two paths lead to the same tail. The short one, for a chip already running in satellite mode,
// clears 00:04 around the clock set-up and rewrites seven registers; the full one, which small
// rates always take, also sets the TS output, the pins and the base table. Both then program the
// rate, the IQ swap and the TS clock mode, and finish with 00:04 at 1 and an update pulse.
ATBM78x_STATUS ATBM78xSetDvbSxMode(u32 symbol_rate_hz)
{
	static const struct atbm78x_reg_value tail[] = {
		{ 0x00, 0x09, 0x10 }, { 0x00, 0x0a, 0 }, { 0x00, 0x2b, 1 }, { 0x08, 0x1c, 0x0e },
		{ 0x08, 0x1e, 6 }, { 0x09, 0x6e, 0x50 }, { 0x09, 0xb6, 0x20 }, { 0x0a, 0xf0, 4 },
		{ 0x29, 0x15, 0 }, { 0x29, 0x16, 0 }, { 0x2a, 0x00, 0x0b }, { 0x2a, 0x0d, 0x5a },
		{ 0x2a, 0xd1, 7 }, { 0x2a, 0xf4, 0xff }, { 0x2a, 0xf5, 3 }, { 0x2a, 0xf6, 0xff },
		{ 0x2a, 0xf7, 3 }, { 0x67, 0x0d, 0x10 }, { 0x67, 0x16, 0x10 }, { 0x95, 0x21, 8 },
		{ 0x2a, 0x00, 8 }, { 0x2a, 0x46, 0x48 }, { 0x2a, 0x4a, 0x48 }, { 0x2a, 0x4c, 0xa0 },
		{ 0x09, 0x9f, 0x14 }, { 0x09, 0x93, 0xec }, { 0x09, 0xa0, 0x1a }, { 0x09, 0x94, 0xe6 },
		{ 0x09, 0xa1, 0x1a }, { 0x09, 0x95, 0xe6 }, { 0x2a, 0x5e, 0xf0 }, { 0x2a, 0x62, 0xf0 },
		{ 0x2a, 0x63, 0x20 }, { 0x10, 0x09, 0x80 }, { 0x10, 0x0a, 0x20 }, { 0x10, 0x0b, 4 },
		{ 0x10, 0x0c, 1 }, { 0x29, 0x12, 1 }, { 0x29, 0x14, 2 }, { 0x2a, 0x54, 0x10 },
		{ 0x2a, 0x55, 0x1a }, { 0x2d, 0x56, 1 }, { 0x2a, 0xda, 3 }, { 0x29, 0x33, 0 },
		{ 0x29, 0x34, 4 }, { 0x29, 0x35, 4 }, { 0x10, 0x04, 0xcf },
	};
	stATBM78xDvbConfig *c = &gpstATBM78xChip->gstATBM78xDvbConfig;
	ATBM78x_STATUS status = 0, clock;
	u8 done = 0, sat = 0, adc = 0, v = 0;

	// The lock check, the settling check and the AGC wait take the rate from here instead of a
	// parameter.
	c->DvbSxTunerInput.ui32SymbolRateHz = symbol_rate_hz;
	c->ui8ConfigDVBType = ATBM78x_DVB_TYPE_SATELLITE;
	status |= ATBM78xRead(0x00, 0x04, &done);
	status |= ATBM78xRead(0x00, 0x2b, &sat);
	status |= ATBM78xRead(0x06, 0x20, &adc);
	if (done == 1 && sat == 1 && symbol_rate_hz >= ATBM78x_SMALL_SYMBOL_HZ && !(adc & 0x08)) {
		ATBM78xWrite(0x00, 0x04, 0);
		clock = ATBM78xSetSysClkClockDVBSx();
		// A bad clock parameter ends the mode set at once; other errors are added to the status
		// and the sequence goes on.
		if (clock == ATBM78x_BAD_PARAMETER)
			return clock;
		status |= clock;
		ATBM78xWrite(0x00, 0x04, 1);
		ATBM78xWriteValues(ATBM78xSxQuickRegs, ARRAY_SIZE(ATBM78xSxQuickRegs));
	} else {
		ATBM78xWrite(0x00, 0x03, 1);
		clock = ATBM78xSetSysClkClockDVBSx();
		if (clock == ATBM78x_BAD_PARAMETER)
			return clock;
		status |= clock;
		status |= ATBM78xSetTSMode(c->stMPEGTSMode);
		status |= ATBM78xSetGpioPins();
		ATBM78xSetDvbSxRegs(0);
	}
	// Must follow the clock set-up: the rate words are computed from the ADC clock registers, so
	// changing the clock afterwards would make them wrong.
	ATBM78xDVBSxSetSymbolRate(symbol_rate_hz / 1000);
	status |= ATBM78xSwapIQ(c->DvbSxTunerInput.ui8IQSwapMode ? 1 : 0);
	if (c->stMPEGTSMode.ui8DVBSxTSClockVariableMode == 1) {
		status |= ATBM78xWrite(0x00, 0x3c, 0x70);
		status |= ATBM78xRead(0x06, 0x06, &v);
		status |= ATBM78xWrite(0x18, 0x9e, v & 0x7f);
		status |= ATBM78xSetTSVarThresh(v & 0x7f);
		status |= ATBM78xRead(0x06, 0x0a, &v);
		status |= ATBM78xWrite(0x18, 0x9f, v & 0x1f);
	} else {
		status |= ATBM78xWrite(0x00, 0x3c, 0);
	}
	ATBM78xWriteValues(tail, ARRAY_SIZE(tail));
	ATBM78xWrite(0x02, 0x0d, u8ATBM78xSoftwareVersion);
	ATBM78xWrite(0x02, 0x0e, u8ATBM78xSoftwareSEVersion);
	ATBM78xWrite(0x00, 0x04, 1);
	ATBM78xUpdatePulse();
	return status;
}

ATBM78x_STATUS ATBM78xSetDvbSxModeOnly(void)
{
	return ATBM78xSetDvbSxMode(45000000);
}

// Writes the rate as a fraction of the ADC clock, scaled by 2^20. 27500 kBd at 120000 kHz gives
// 240298. The shift needs 64 bits, since 27500 x 2^20 is already about 2.9e10.
ATBM78x_STATUS ATBM78xSetSymbolRatePoint(u32 symbol_rate_k)
{
	ATBM78x_STATUS status;
	u32 adc = 0;

	if (symbol_rate_k > ATBM78x_DVBSX_MAX_PROGRAMMED_K)
		return 0;
	status = ATBM78xDVBSxAdcClockKHz(false, &adc);
	status |= ATBM78xSxWriteLE(0x15, 0x92, (u32)ATBM78xDivide64((u64)symbol_rate_k << 20, adc), 3);
	status |= ATBM78xWrite(0x09, 0x0d, 0);
	status |= ATBM78xWrite(0x09, 0x0e, 0);
	status |= ATBM78xWrite(0x09, 0x0f, 0);
	return status;
}

/* The carrier offset word: F x 2^15 / A, rounded toward zero. */
static s32 ATBM78xSxCfoWord(s32 cfo_khz, u32 adc_khz)
{
	return (s32)ATBM78xDivideS64((s64)cfo_khz * 32768, adc_khz);
}

// Programs a rate and a carrier offset together. 15:95 and 15:3f become 1, the opposite of what
// ATBM78xDVBSxSetSymbolRate writes, and 15:59 becomes 1, so ATBM78xGetDVBSxSymbolRate then returns
// the programmed rate.
ATBM78x_STATUS ATBM78xForceSymbolRateandCFO(u32 symbol_rate_k, s32 cfo_khz)
{
	ATBM78x_STATUS status;
	u32 adc = 0;
	u16 word;

	status = ATBM78xDVBSxAdcClockKHz(false, &adc);
	status |= ATBM78xWrite(0x09, 0xa6, 0);
	status |= ATBM78xWrite(0x15, 0x59, 1);
	status |= ATBM78xWrite(0x15, 0x95, 1);
	status |= ATBM78xSetSymbolRatePoint(symbol_rate_k);
	status |= ATBM78xWrite(0x15, 0x3f, 1);
	status |= ATBM78xWrite(0x09, 0x0c, 3);
	// Stored as 16-bit two's complement, low byte first: -1000 kHz at 120000 kHz gives -273, or
	// 0xfeef, so 0xef goes to 09:91 and 0xfe to 09:92.
	word = (u16)ATBM78xSxCfoWord(cfo_khz, adc);
	status |= ATBM78xWrite(0x09, 0x91, word & 0xff);
	status |= ATBM78xWrite(0x09, 0x92, word >> 8);
	status |= ATBM78xWrite(0x0a, 0x72, 1);
	status |= ATBM78xWrite(0x09, 0xb0, 0);
	return status | ATBM78xUpdatePulse();
}

// Writes a known rate in Hz at 15:55 and as a fraction of the ADC clock at 15:92, then further
// words scaled by that clock. It uses the rounded clock, ATBM78xSetSymbolRatePoint the truncated
// one, so their words can differ slightly.
ATBM78x_STATUS ATBM78xDVBSxSetSymbolRate(u32 symbol_rate_k)
{
	ATBM78x_STATUS status = 0;
	u32 adc = 0, l;
	u8 v = 0, gain;

	if (symbol_rate_k > ATBM78x_DVBSX_MAX_PROGRAMMED_K)
		return 0;
	status |= ATBM78xSxWriteLE(0x15, 0x55, symbol_rate_k * 1000, 4);
	status |= ATBM78xWrite(0x15, 0x59, 1);
	status |= ATBM78xWrite(0x15, 0x3f, 0);
	status |= ATBM78xWrite(0x15, 0x95, 0);
	status |= ATBM78xDVBSxAdcClockKHz(true, &adc);
	status |= ATBM78xSxWriteLE(0x15, 0x92, (u32)ATBM78xDivide64((u64)symbol_rate_k << 20, adc), 3);
	l = (u32)ATBM78xDivide64(393216000, adc);
	status |= ATBM78xWrite(0x15, 0x20, l & 0xff);
	status |= ATBM78xWrite(0x15, 0x21, (l >> 8) & 0xff);
	// 65536000 is 1000 x 65536, so the mask leaves 65536 - l, the 16-bit negative of the word just
	// written. At 120000 kHz l is 3276 and this is 62260.
	status |= ATBM78xSxWriteLE(0x15, 0x22, (65536000 - l) & 0xffff, 2);
	ATBM78xWrite(0x2a, 0x56, 0x80);
	ATBM78xWrite(0x2a, 0x57, 0x10);
	if (symbol_rate_k <= 5000)
		gain = 0xc0;
	else if (symbol_rate_k <= 30000)
		gain = 0xaa;
	else if (symbol_rate_k <= 45000)
		gain = 0x9e;
	else
		gain = 0xa0;
	status |= ATBM78xWrite(0x15, 0x34, gain);
	status |= ATBM78xWrite(0x15, 0x82, 8);
	status |= ATBM78xRead(0x00, 0x14, &v);
	status |= ATBM78xWrite(0x00, 0x14, v | 0x10);
	status |= ATBM78xWrite(0x15, 0x83, 0x3f);
	status |= ATBM78xSxWriteLE(0x15, 0x7c, (u32)ATBM78xDivide64(308021000, adc), 2);
	status |= ATBM78xSxWriteLE(0x15, 0x7e, (u32)ATBM78xDivide64(701237000, adc), 2);
	// Comes after the general writes because it overrides some of them:
	// ATBM78xForceSymbolRateandCFO sets 15:3f and 15:95 to 1 after they were cleared above.
	// Without the chip flag a small rate keeps the general settings.
	if (symbol_rate_k < 980 && gpstATBM78xChip->u8ATBM78xDVBSx255kSupport) {
		status |= ATBM78xForceSymbolRateandCFO(symbol_rate_k, 0);
		status |= ATBM78xWriteRegArray(ATBM78xSmallSymbolDVBSxRegs,
					       ARRAY_SIZE(ATBM78xSmallSymbolDVBSxRegs));
	}
	status |= ATBM78xWrite(0x09, 0xa6, 0);
	return status | ATBM78xUpdatePulse();
}

// Clearing 15:59 switches the rate readback from the programmed value to the detected one. In the
// scale of ATBM78xSetSymbolRatePoint the start word 0x02aaa0 is about 20000 kBd at 120000 kHz.
ATBM78x_STATUS ATBM78xSetDvbSxSymbolAuto(void)
{
	ATBM78xWrite(0x09, 0xa6, 0);
	ATBM78xWrite(0x15, 0x59, 0);
	ATBM78xWrite(0x15, 0x95, 0);
	ATBM78xWrite(0x15, 0x92, 0xa0);
	ATBM78xWrite(0x15, 0x93, 0xaa);
	ATBM78xWrite(0x15, 0x94, 0x02);
	ATBM78xUpdatePulse();
	return 0;
}

// The words at 15:20 to 15:23 and bit 7 of 15:34 stay as the scan left them until
// ATBM78xDVBSxSetSymbolRate programs a rate.
ATBM78x_STATUS ATBM78xSetDvbSxNoneSymbolScan(void)
{
	ATBM78xWriteValues(ATBM78xSxQuickRegs, ARRAY_SIZE(ATBM78xSxQuickRegs));
	return 0;
}

ATBM78x_STATUS ATBM78xSetDVBSx255kEnableDisable(u8 enable)
{
	gpstATBM78xChip->u8ATBM78xDVBSx255kSupport = enable ? 1 : 0;
	return 0;
}

// PLL and frame sync can each be reported by either of two registers, and one is enough. The flags
// are momentary; ATBM78xDVBSxChannelLockCheck does the remembering.
ATBM78x_STATUS ATBM78xDVBSxGetLockingStatus(stATBM78x_LOCKING_STATUS *s)
{
	ATBM78x_STATUS status = 0;
	u8 pll1 = 0, pll2 = 0, timing = 0, sync1 = 0, sync2 = 0;

	s->u8TimingLockFlag = s->u8PLLLockFlag = s->u8SyncLockFlag = 0;
	s->u8FecLockFlag = s->u8TSLockFlag = 0;
	status |= ATBM78xRead(0x2c, 0x05, &pll1);
	status |= ATBM78xRead(0x2c, 0x3f, &pll2);
	status |= ATBM78xRead(0x2b, 0x0d, &timing);
	status |= ATBM78xRead(0x2c, 0x17, &sync1);
	status |= ATBM78xRead(0x2c, 0x18, &sync2);
	s->u8PLLLockFlag = (pll1 & 3) == 3 || (pll2 & 3) == 3;
	s->u8TimingLockFlag = (timing & 3) == 2;
	s->u8SyncLockFlag = (sync1 & 3) == 1 || (sync2 & 7) == 4;
	status |= ATBM78xFECLockFlag(&s->u8FecLockFlag);
	status |= ATBM78xTSLockFlag(&s->u8TSLockFlag);
	return status;
}

/* Readings the settling check takes, 10 ms apart. */
static int ATBM78xSxRateReadings(u32 rate_hz)
{
	if (rate_hz < 3500000)
		return 50;
	if (rate_hz < 6000000)
		return 40;
	return 20;
}

// The sources are tried in turn: the programmed rate if 15:59 is nonzero, else a detector result
// if 15:4a counts one, else the bytes at 15:55 on an A8 chip with timing lock. If none applies,
// the rate stays 0 and that alone is not an error.
ATBM78x_STATUS ATBM78xGetDVBSxSymbolRate(u32 *rate_hz)
{
	ATBM78x_STATUS status = 0;
	u8 manual = 0, n = 0, id = 0, mode = 0, h = 0, m = 0, x = 0, l = 0, t = 0, b[4] = { 0 };
	bool second;
	int i;

	*rate_hz = 0;
	status |= ATBM78xRead(0x15, 0x59, &manual);
	// These bytes hold the rate that ATBM78xDVBSxSetSymbolRate wrote, so this is no measurement.
	// Two bits of the top byte make it 26 bits wide, enough for 67108863 Hz.
	if (manual) {
		for (i = 0; i < 4; i++)
			status |= ATBM78xRead(0x15, 0x55 + i, &b[i]);
		*rate_hz = b[0] | b[1] << 8 | b[2] << 16 | (u32)(b[3] & 3) << 24;
		return status;
	}
	status |= ATBM78xLatchOn();
	status |= ATBM78xRead(0x15, 0x4a, &n);
	status |= ATBM78xChipID(&id);
	status |= ATBM78xRead(0x15, 0x4d, &mode);
	second = mode == 2 && n >= 2;
	status |= ATBM78xRead(0x15, second ? 0x45 : 0x43, &h);
	status |= ATBM78xRead(0x15, second ? 0x44 : 0x42, &m);
	status |= ATBM78xRead(0x15, second ? 0x49 : 0x47, &x);
	status |= ATBM78xRead(0x15, second ? 0x48 : 0x46, &l);
	status |= ATBM78xLatchOff();
	// The 26 bits are spread as 8, 8, 2 and 8: h = 104, m = 231, x = 1 and l = 224 make 27262976 +
	// 236544 + 256 + 224 = 27500000 Hz.
	if (n & 7) {
		*rate_hz = (u32)h << 18 | (u32)m << 10 | (u32)(x & 3) << 8 | l;
	} else if (id == ATBM78X_CHIP_ID_A8) {
		status |= ATBM78xRead(0x2b, 0x0d, &t);
		if ((t & 3) == 2) {
			for (i = 0; i < 4; i++)
				status |= ATBM78xRead(0x15, 0x55 + i, &b[i]);
			*rate_hz = b[0] | b[1] << 8 | b[2] << 16 | (u32)(b[3] & 3) << 24;
		}
	}
	return status;
}

// Waits until the reading is less than 1 percent off the expected rate, for 22000000 less than
// 220000, or the readings run out. The last reading is returned either way, so the caller must
// compare it to learn whether the rate settled.
ATBM78x_STATUS ATBM78xBlindScanDVBSxCheckSymbolRate(u32 *rate_hz)
{
	u32 expected = ATBM78xSxInput()->ui32SymbolRateHz, reading = 0;
	int n = ATBM78xSxRateReadings(expected), i;
	ATBM78x_STATUS status = 0;

	for (i = 0; i < n; i++) {
		status |= ATBM78xGetDVBSxSymbolRate(&reading);
		if (abs((s64)reading - (s64)expected) < expected / 100)
			break;
		ATBM78xSleep(10);
	}
	*rate_hz = reading;
	return status;
}

// The limits are polls, not milliseconds. Below 10 MBd a fixed part plus a part that grows as the
// rate falls is divided by the 10 ms poll: 5000000 gives 36 polls for frame sync, 24 for timing
// and 54 in total, 1000000 gives 140, 80 and 230. Rate 0 is caught before the divisions.
void ATBM78xDVBSxLockPollLimits(u32 rate_hz, u32 *frame_sync, u32 *timing, u32 *total)
{
	u32 b = rate_hz >= 5000000 ? 120 : 200;

	if (rate_hz > 19999999) {
		*frame_sync = 24, *total = 26, *timing = 18;
	} else if (rate_hz >= 10000000) {
		*frame_sync = 24, *total = 36, *timing = 20;
	} else if (!rate_hz) {
		*frame_sync = *total = *timing = 0;
	} else {
		*frame_sync = (b + 10 * (120000000 / rate_hz)) / 10;
		*timing = (b + 10 * (60000000 / rate_hz)) / 10;
		*total = (b + 10 * (210000000 / rate_hz)) / 10;
	}
}

/* The forced-offset search of a small symbol rate; true when TS locked. */
static bool ATBM78xSxSmallRateSearch(u32 rate_hz, u8 *lock)
{
	static const s32 offsets[] = { 0, 1000, 500, -500, -1000 };
	stATBM78x_LOCKING_STATUS s;
	u32 reading = 0;
	int i, j;

	// Offsets are in kHz, zero first. One offset costs up to ten waits of 200 ms on top of the
	// settling check, so a fruitless search of the five can take over 10 s.
	for (i = 0; i < ARRAY_SIZE(offsets); i++) {
		ATBM78xForceSymbolRateandCFO(rate_hz / 1000, offsets[i]);
		ATBM78xBlindScanDVBSxCheckSymbolRate(&reading);
		if (!reading)
			continue;
		for (j = 0; j < 10; j++) {
			ATBM78xDVBSxGetLockingStatus(&s);
			if (s.u8TSLockFlag) {
				*lock = s.u8TSLockFlag;
				return true;
			}
			ATBM78xSleep(200);
		}
	}
	return false;
}

// Polls until FEC lock, or TS lock with timing and frame sync seen, or until a deadline. Timing
// and frame sync are remembered, so a flag that flickers counts once seen. Giving up is no error:
// *lock stays 0 and the status tells only about register accesses.
ATBM78x_STATUS ATBM78xDVBSxChannelLockCheck(u8 *lock)
{
	ATBM78x_DVBSX_TUNER_INPUT *in = ATBM78xSxInput();
	u32 rate = in->ui32SymbolRateHz, frame_limit, timing_limit, total, i, delay = 10;
	bool timing_seen = false, frame_seen = false;
	stATBM78x_LOCKING_STATUS s;
	ATBM78x_STATUS status = 0;
	s32 snr = 0;
	u16 agc = 0;

	*lock = 0;
	if (rate < 198000 || rate > 45100000) {
		if (atbm7821_debug >= 3)
			pr_info("Error! symbol rate not in valid range");
		// Used for the poll limits and by later readers of the shared rate; the chip's rate
		// registers are not written here.
		rate = 5000000;
		in->ui32SymbolRateHz = rate;
	} else if (rate < ATBM78x_SMALL_SYMBOL_HZ) {
		if (ATBM78xSxSmallRateSearch(rate, lock))
			return 0;
	}
	ATBM78xDVBSxLockPollLimits(rate, &frame_limit, &timing_limit, &total);
	for (i = 0;; i++) {
		status |= ATBM78xDVBSxGetLockingStatus(&s);
		status |= ATBM78xSignalIFAGC(&agc);
		status |= ATBM78xGetDVBSxSNR(&snr);
		if (atbm7821_debug >= 4)
			pr_info("ATBM78x TimingFlag = %d FrameSyncFlag:%d, FECLockFlag:%d IFagc:%d  SNRx10:%d Iter:%d\n ",
				s.u8TimingLockFlag, s.u8SyncLockFlag, s.u8FecLockFlag, agc, snr, i);
		// From poll 6 on, a fast signal with timing, frame sync and more than 4.9 dB gets 20 ms
		// instead of 10 ms between polls, which lengthens the wait without raising the poll limit.
		// The seen flags are those of earlier polls.
		if (i >= 6 && timing_seen && rate > 10000000 && frame_seen && snr > 49)
			delay = 20;
		timing_seen |= s.u8TimingLockFlag;
		frame_seen |= s.u8SyncLockFlag;
		if (i > timing_limit && !timing_seen) {
			if (atbm7821_debug >= 4)
				pr_info("u32TimingUnSyncCounttime out u8Iter = %d\n ", i);
			break;
		}
		if (i > frame_limit && !frame_seen) {
			if (atbm7821_debug >= 4)
				pr_info("Frame sync lock time out u8Iter = %d\n ", i);
			break;
		}
		if (s.u8FecLockFlag) {
			*lock = 1;
			break;
		}
		if (s.u8TSLockFlag && timing_seen && frame_seen) {
			*lock = 1;
			if (atbm7821_debug >= 4)
				pr_info("ATBM78xDebug TS lock.\n");
			break;
		}
		ATBM78xSleep(delay);
		if (i + 1 >= total) {
			if (atbm7821_debug >= 4)
				pr_info("SymbolRate: %d  u8Iter = %d\n ", rate, i + 1);
			break;
		}
	}
	return status;
}

// 0 and 3 give 255, which callers treat as unknown. S2X has no value of its own: it is handled as
// DVB-S2 and told apart by its header index.
static u8 ATBM78xSxStandard(ATBM78x_STATUS *status)
{
	u8 v = 0;

	*status |= ATBM78xRead(0x29, 0xff, &v);
	switch (v & 3) {
	case 1:
		return ATBM78x_DVBSX_MODE_DVBS;
	case 2:
		return ATBM78x_DVBSX_MODE_DVBS2;
	default:
		return 255;
	}
}

ATBM78x_STATUS ATBM78xDVBSxModeDetected(u8 *mode)
{
	ATBM78x_STATUS status = 0;

	*mode = ATBM78xSxStandard(&status);
	if (status)
		*mode = 255;
	return status;
}

/*
 * Index of a physical-layer header into the block-length and reference tables
 * (S2 0..27, S2X 28..53); -1 for another header.
 */
static int ATBM78xSxModcodIndex(u8 header)
{
	// The low two bits of an S2 header and the low bit of an S2X header do not change the index: 4
	// to 7 give 0 and 113 gives 27, then 132 and 133 give 28 and 183 gives 53.
	// S2X_Mod_CodeRate_table starts at index 28, so its users subtract 28.
	if (header >= 4 && header <= 113)
		return header / 4 - 1;
	if (header >= 132 && header <= 183)
		return 28 + header / 2 - 66;
	return -1;
}

static ATBM78x_STATUS ATBM78xSxHeaderIndex(int *index)
{
	ATBM78x_STATUS status = 0;
	u8 h = 0;

	*index = -1;
	if (ATBM78xSxChipID(&status) != ATBM78X_CHIP_ID_A8 || status)
		return status;
	status |= ATBM78xRead(0x2c, 0x28, &h);
	if (!status)
		*index = ATBM78xSxModcodIndex(h);
	return status;
}

/* DVB-S code rate of the puncturing word c (bits 0..5 of 2c:15). */
static u32 ATBM78xSxDvbsCodeRate(u8 c)
{
	// The values come in runs, 0 to 1, 2 to 7, 8 to 11, 12 to 17 and 18 to 25, and the results 0
	// to 4 also index DvbsSNR in ATBM78xSxReferenceSNR.
	if (c < 2)
		return 0;
	if (c < 8)
		return 1;
	if (c < 12)
		return 2;
	if (c < 18)
		return 3;
	if (c < 26)
		return 4;
	return ATBM78x_DVBS_CODE_RATE_UNKNOWN;
}

// ids must have room for 8 bytes, which are cleared whatever is found. A larger stream count is
// cut to 8 and the ids are sorted: 5, 3, 9 comes back as 3, 5, 9.
ATBM78x_STATUS ATBM78xGetDVBSxISI(u8 *ids, u8 *count)
{
	ATBM78x_STATUS status;
	u8 n = 0, i, j;

	*count = 0;
	memset(ids, 0, 8);
	status = ATBM78xRead(0x18, 0x86, &n);
	if (status || !n)
		return status;
	n = min_t(u8, n, 8);
	for (i = 0; i < n; i++)
		status |= ATBM78xRead(0x18, 0x7e + i, &ids[i]);
	for (i = 1; i < n; i++)
		for (j = i; j > 0 && ids[j - 1] > ids[j]; j--)
			swap(ids[j - 1], ids[j]);
	*count = n;
	return status;
}

ATBM78x_STATUS ATBM78xSetDVBSxISI(u8 id)
{
	ATBM78x_STATUS status;

	status = ATBM78xWrite(0x18, 0x89, id);
	status |= ATBM78xWrite(0x18, 0x8a, 1);
	return status | ATBM78xUpdatePulse();
}

ATBM78x_STATUS ATBM78xGetDVBSxSignalParams(ATBM78x_DVBSx_SIGNAL_PARAMS *p)
{
	ATBM78x_STATUS status = 0, rate_status;
	u8 id, ts = 0, standard, h = 0, c = 0;
	u32 rate = 0;
	int k;

	memset(p, 0, sizeof(*p));
	// Unknown is set explicitly because 0 is a valid modulation and DVB-S code rate, so the memset
	// alone would look like a reading.
	p->DVBSxType = 255;
	p->DVBSxModu = ATBM78x_DVBS_UNKNOWN_MODU;
	p->DVBSCodeRate = ATBM78x_DVBS_CODE_RATE_UNKNOWN;
	p->DVBS2CodeRate = ATBM78x_DVBS2_CODE_RATE_UNKNOWN;
	p->DVBS2XCodeRate = ATBM78x_DVBS2X_CODE_RATE_UNKNOWN;
	id = ATBM78xSxChipID(&status);
	status |= ATBM78xRead(0x18, 0x2a, &ts);
	if (!ts)
		status |= ATBM78xRead(0x18, 0x2a, &ts);
	standard = ATBM78xSxStandard(&status);
	id = ATBM78xSxChipID(&status);
	if (status)
		return status;
	if (standard == ATBM78x_DVBSX_MODE_DVBS2) {
		p->DVBSxType = ATBM78x_DVBSX_MODE_DVBS2;
		if (id == ATBM78X_CHIP_ID_A8) {
			status |= ATBM78xRead(0x2c, 0x28, &h);
			// An index below 28 fills DVBS2CodeRate, one from 28 on fills DVBS2XCodeRate, and the
			// other stays unknown, so a caller can tell S2X by which is set. Chips other than the
			// A8 leave modulation and code rate unknown.
			k = status ? -1 : ATBM78xSxModcodIndex(h);
			if (k >= 0 && k < 28) {
				p->DVBSxModu = S2_Mod_CodeRate_table[k][0];
				p->DVBS2CodeRate = S2_Mod_CodeRate_table[k][1];
			} else if (k >= 28) {
				p->DVBSxModu = S2X_Mod_CodeRate_table[k - 28][0];
				p->DVBS2XCodeRate = S2X_Mod_CodeRate_table[k - 28][1];
			}
		}
		rate_status = ATBM78xGetDVBSxSymbolRate(&rate);
		if (!rate_status)
			p->DVBSxSymbolRateHz = rate;
		status |= rate_status;
		status |= ATBM78xGetDVBSxISI(p->u8DVBSxIsiIdList, &p->u8DVBSxISINumber);
	} else if (standard == ATBM78x_DVBSX_MODE_DVBS) {
		p->DVBSxType = ATBM78x_DVBSX_MODE_DVBS;
		p->DVBSxModu = ATBM78x_DVBS_QPSK;
		status |= ATBM78xRead(0x2c, 0x15, &c);
		p->DVBSCodeRate = ATBM78xSxDvbsCodeRate(c & 63);
		rate_status = ATBM78xGetDVBSxSymbolRate(&rate);
		if (!rate_status)
			p->DVBSxSymbolRateHz = rate;
		status |= rate_status;
	}
	return status;
}

/* The single-cable sign rule of the blind scan: the IQ swap decides. */
static s32 ATBM78xSxUnicableSign(s32 magnitude)
{
	return ATBM78xSxInput()->ui8IQSwapMode ? magnitude : -magnitude;
}

static s16 ATBM78xSxReadS16(u8 base, u8 high, u8 low, ATBM78x_STATUS *status)
{
	u8 h = 0, l = 0;

	*status |= ATBM78xLatchOn();
	*status |= ATBM78xRead(base, high, &h);
	*status |= ATBM78xRead(base, low, &l);
	*status |= ATBM78xLatchOff();
	return (s16)((u16)h << 8 | l);
}

ATBM78x_STATUS ATBM78xGetDVBSxLockedCFO(s32 *cfo_khz)
{
	u32 adc = gpstATBM78xChip->gstATBM78xDvbConfig.ui32DVBSAdcClkKHz;
	ATBM78x_STATUS status = 0;
	// The magnitude is scaled first and then gets the opposite sign: v = 1092 at 120000 kHz gives
	// 1092 x 120000 / 65536 = 1999, and so -1999 kHz.
	s16 v = ATBM78xSxReadS16(0x2b, 0x0c, 0x0b, &status);
	s32 m = (s32)ATBM78xDivide64((u64)abs(v) * adc, 65536);

	*cfo_khz = v > 0 ? -m : m;
	if (ATBM78xDVBSxBlindScanUnicableEnable)
		*cfo_khz = ATBM78xSxUnicableSign(m);
	return status;
}

ATBM78x_STATUS ATBM78xGetDVBSxCoarseCFO(s32 *cfo_khz)
{
	u32 adc = gpstATBM78xChip->gstATBM78xDvbConfig.ui32DVBSAdcClkKHz;
	ATBM78x_STATUS status = 0;
	s16 v;
	s64 w;

	ATBM78xSxChipID(&status);
	v = ATBM78xSxReadS16(0x09, 0xc2, 0xc1, &status);
	// Works out to v x adc / 32768 kHz, since 120000 / (100 x 1200) is 1, with truncation at the
	// single steps: v = 273 at 120000 kHz gives 999. Unlike the locked offset, the sign is kept
	// and the scale is 2^15, not 2^16.
	w = ATBM78xDivideS64((s64)v * 120000, 32768) * (adc / 100);
	*cfo_khz = (s32)ATBM78xDivideS64(w, 1200);
	if (ATBM78xDVBSxBlindScanUnicableEnable)
		*cfo_khz = ATBM78xSxUnicableSign(abs(*cfo_khz));
	return status;
}

ATBM78x_STATUS ATBM78xGetDvbSxSpectrum(ATBM78x_DVBSx_SIGNAL_SPECTRUM *spectrum)
{
	ATBM78x_STATUS status = 0;
	u8 ts = 0, sat = 0, v = 0;

	*spectrum = ATBM78x_DVBSx_SPECTRUM_UNKNOWN;
	if (ATBM78xSxChipID(&status) != ATBM78X_CHIP_ID_A8)
		return status;
	status |= ATBM78xTSLockFlag(&ts);
	status |= ATBM78xRead(0x00, 0x2b, &sat);
	// Without TS lock in satellite mode the spectrum is reported as unknown, with no error of its
	// own.
	if (status || !ts || !(sat & 1))
		return status;
	status |= ATBM78xRead(0x29, 0xff, &v);
	v &= 15;
	if (v == 1 || v == 2)
		*spectrum = ATBM78x_DVBSx_SPECTRUM_NORMAL;
	else if (v >= 4)
		*spectrum = ATBM78x_DVBSx_SPECTRUM_INVERSE;
	return status;
}

// Applies the polarity on top of the configured IQ swap: inverse sends the opposite of
// ui8IQSwapMode, normal sends the setting itself. The stored setting does not change, so repeating
// a call does not flip the spectrum back.
ATBM78x_STATUS ATBM78xUnicableSpectrumSet(eATBM78x_DVBSx_UNICABLE_SEPCTRUM_POLARITY polarity)
{
	u8 swap = ATBM78xSxInput()->ui8IQSwapMode;

	if (polarity == ATBM78x_UNICABLE_SPECTRUM_INVERSE) {
		gpstATBM78xChip->gATBM78xDVBSxUnicableSpectrumInverse = 1;
		if (atbm7821_debug >= 4)
			pr_info("ATBM78xUnicableSpectrumSet unicable Inverse\n");
		return ATBM78xSwapIQ(swap == 0);
	}
	gpstATBM78xChip->gATBM78xDVBSxUnicableSpectrumInverse = 0;
	if (atbm7821_debug >= 4)
		pr_info("ATBM78xUnicableSpectrumSet unicable normal\n");
	return ATBM78xSwapIQ(swap != 0);
}

ATBM78x_STATUS ATBM78xGetDVBSxSNR(s32 *snr_x10)
{
	ATBM78x_STATUS status = 0;
	u8 standard, id, h = 0, l = 0;
	u32 v;

	*snr_x10 = 0;
	standard = ATBM78xSxStandard(&status);
	id = ATBM78xSxChipID(&status);
	status |= ATBM78xLatchOn();
	status |= ATBM78xRead(0x2c, 0x14, &h);
	status |= ATBM78xRead(0x2c, 0x13, &l);
	status |= ATBM78xLatchOff();
	v = (u32)h << 8 | l;
	if (!v)
		return status;
	// An S2 reading on the A8 is doubled first. The formula then comes to 20 log10(v / 1024) in
	// tenths of a dB, as 5 / 512 and the subtracted value for 10 together divide by 1024: v =
	// 10240 gives 100 for the logarithm and a result of 200, or 20 dB.
	if (id == ATBM78X_CHIP_ID_A8 && standard == ATBM78x_DVBSX_MODE_DVBS2)
		v *= 2;
	*snr_x10 = 2 * ((s32)ATBM78xLog10ConvertdBx10(v * 5 / 512) -
			(s32)ATBM78xLog10ConvertdBx10(10));
	return status;
}

// Stays at 1e9, a rate of 1.0 in units of 1e-9, when the chip is not an A8 or a read failed.
// Otherwise errors are divided by window x 1632 bits: 3342 errors in a window of 2048 give 999899,
// about 1e-3.
ATBM78x_STATUS ATBM78xGetDVBSBER(u32 *ber)
{
	ATBM78x_STATUS status = 0;
	u8 w0 = 0, w1 = 0, e0 = 0, e1 = 0, e2 = 0, id;
	u32 window, errors;

	*ber = 1000000000u;
	id = ATBM78xSxChipID(&status);
	if (id != ATBM78X_CHIP_ID_A8)
		return status;
	status |= ATBM78xLatchOn();
	status |= ATBM78xRead(0x95, 0x21, &w1);
	status |= ATBM78xRead(0x95, 0x20, &w0);
	status |= ATBM78xRead(0x95, 0x69, &e2);
	status |= ATBM78xRead(0x95, 0x23, &e1);
	status |= ATBM78xRead(0x95, 0x22, &e0);
	status |= ATBM78xLatchOff();
	window = (u32)w1 << 8 | w0;
	errors = (u32)e2 << 16 | (u32)e1 << 8 | e0;
	if (!status)
		*ber = (u32)ATBM78xDivide64((u64)errors * 1000000000u, (u64)window * 1632);
	return status;
}

// Like the DVB-S figure, but the bits per window unit are the block length for the received
// header: 69 errors in 16 blocks of 43200 bits give 99826, about 1e-4. A failed access on an A8
// gives 0, so check the status first.
ATBM78x_STATUS ATBM78xGetDVBS2BER(u32 *ber)
{
	ATBM78x_STATUS status = 0;
	u8 w0 = 0, w1 = 0, w2 = 0, e0 = 0, e1 = 0, e2 = 0;
	u32 window, errors, length = 1;
	int k;

	*ber = 1000000000u;
	if (ATBM78xSxChipID(&status) != ATBM78X_CHIP_ID_A8)
		return status;
	status |= ATBM78xSxHeaderIndex(&k);
	if (k >= 0)
		length = ui16PBCHLenTable[k];
	status |= ATBM78xLatchOn();
	status |= ATBM78xRead(0x18, 0x12, &w2);
	status |= ATBM78xRead(0x18, 0x11, &w1);
	status |= ATBM78xRead(0x18, 0x10, &w0);
	status |= ATBM78xRead(0x18, 0x1b, &e2);
	status |= ATBM78xRead(0x18, 0x1a, &e1);
	status |= ATBM78xRead(0x18, 0x19, &e0);
	status |= ATBM78xLatchOff();
	window = (u32)(w2 & 15) << 16 | (u32)w1 << 8 | w0;
	errors = (u32)e2 << 16 | (u32)e1 << 8 | e0;
	*ber = status ? 0 : (u32)ATBM78xDivide64((u64)errors * 1000000000u, (u64)window * length);
	return status;
}

ATBM78x_STATUS ATBM78xGetDVBSxBER(u32 *ber)
{
	ATBM78x_STATUS status = 0;
	u8 standard = ATBM78xSxStandard(&status);

	*ber = 1000000000u;
	if (status)
		return status;
	if (standard == ATBM78x_DVBSX_MODE_DVBS)
		return ATBM78xGetDVBSBER(ber);
	if (standard == ATBM78x_DVBSX_MODE_DVBS2)
		return ATBM78xGetDVBS2BER(ber);
	return status;
}

ATBM78x_STATUS ATBM78xGetDVBSxPER(u32 *per)
{
	*per = 1000000000u;
	return ATBM78xGetPER(per);
}

/* Reference SNR of the signal's code rate (dB x 10); 0 when unknown. */
static s32 ATBM78xSxReferenceSNR(u8 standard, ATBM78x_STATUS *status)
{
	static const s16 DvbsSNR[] = { 33, 51, 61, 71, 77 };
	u8 c = 0;
	int k;

	if (standard == ATBM78x_DVBSX_MODE_DVBS) {
		*status |= ATBM78xRead(0x2c, 0x15, &c);
		k = ATBM78xSxDvbsCodeRate(c & 63);
		return k < ARRAY_SIZE(DvbsSNR) ? DvbsSNR[k] : 0;
	}
	*status |= ATBM78xSxHeaderIndex(&k);
	return k >= 0 ? DVBS2_S2xMode[k] : 0;
}

// Scores the SNR's distance from the reference of the received code rate, then adds for the packet
// error rate and applies the locks. With a reference of 65 and an SNR of 75, both dB x 10, no
// packet errors and both locks the result is 10 + 50 + 15 + 2 = 77. Other chips and an unknown
// standard give 0.
ATBM78x_STATUS ATBM78xGetDVBSxSignalQuality(u8 *sqi)
{
	ATBM78x_STATUS status = 0;
	u8 standard, fec = 0, ts = 0;
	s32 ref, snr = 0, q;
	u32 per = 0;

	*sqi = 0;
	if (ATBM78xSxChipID(&status) != ATBM78X_CHIP_ID_A8)
		return status;
	standard = ATBM78xSxStandard(&status);
	if (standard == 255)
		return status;
	ref = ATBM78xSxReferenceSNR(standard, &status);
	status |= ATBM78xGetDVBSxSNR(&snr);
	if (atbm7821_debug >= 3)
		pr_info("ATBM78xDebug SNRx10 = %d!\n", snr);
	status |= ATBM78xGetDVBSxPER(&per);
	status |= ATBM78xFECLockFlag(&fec);
	status |= ATBM78xTSLockFlag(&ts);
	// More than 0.5 dB below the reference the error rate is ignored and the locks decide: both
	// give 40, otherwise 10.
	if (snr + 5 < ref) {
		q = ts && fec ? 40 : 10;
	} else {
		if (snr - ref > 49)
			q = 100;
		else if (snr - ref >= 0)
			q = snr - ref + 50;
		else
			q = 45;
		q += per == 0 ? 15 : per < 10000000 ? 10 : 5;
		q = min(q, 98) + 2;
		// A missing lock overrides the score; the FEC test comes last so that it wins over the TS
		// test.
		if (!ts)
			q = 40;
		if (!fec)
			q = 20;
	}
	// Low scores are pushed down further: 20 becomes 18, while 10 becomes 8 and then 5.
	if (q < 25) {
		q -= 2;
		if (q < 15)
			q -= 3;
	}
	*sqi = (u8)q;
	return status;
}

/* AGC power target 0xcf <-> 0x8f; another value becomes 0xcf. */
/* --- Symbol-rate scanner ------------------------------------------------ */

/* The satellite ADC clock in MHz of the scanner's formulas; 0 is refused. */
static u32 ATBM78xSxScanClockMHz(const char *func)
{
	// Whole MHz, so 137142 kHz counts as 137. Callers divide by the result or scale with it and
	// must stop on 0.
	u32 mhz = gpstATBM78xChip->gstATBM78xDvbConfig.ui32DVBSAdcClkKHz / 1000;

	if (!mhz)
		pr_err("%s: satellite ADC clock is 0, step skipped\n", func);
	return mhz;
}

ATBM78x_STATUS ATBM78xSetDvbSxSymbolScan10M(void)
{
	ATBM78x_STATUS status = 0;
	u32 mhz = ATBM78xSxScanClockMHz(__func__), l;
	u8 v = 0;

	if (!mhz)
		return ATBM78x_BAD_PARAMETER;
	status |= ATBM78xWrite(0x09, 0xa6, 1);
	status |= ATBM78xWrite(0x15, 0x59, 0);
	status |= ATBM78xWrite(0x15, 0x95, 0);
	status |= ATBM78xWrite(0x00, 0x09, 0);
	status |= ATBM78xWrite(0x00, 0x0a, 0);
	status |= ATBM78xWrite(0x00, 0x14, 0);
	status |= ATBM78xWrite(0x00, 0x15, 0);
	// The same word ATBM78xDVBSxSetSymbolRate derives, here from MHz: 0x60000 / 120 = 3276,
	// followed by its 16-bit negative 62260.
	l = 0x60000 / mhz;
	status |= ATBM78xSxWriteLE(0x15, 0x20, l, 2);
	status |= ATBM78xSxWriteLE(0x15, 0x22, 0x10000 - l, 2);
	status |= ATBM78xRead(0x15, 0x34, &v);
	status |= ATBM78xWrite(0x15, 0x34, v & 0x7f);
	status |= ATBM78xUpdatePulse();
	return status;
}

// On a chip not yet running in satellite mode the clock is left alone and only the scan registers
// are written. ATBM78xGetScanedSymbols collects the results afterwards.
ATBM78x_STATUS ATBM78xSetDvbSxSymbolScan(void)
{
	ATBM78x_STATUS status = 0;
	u8 done = 0, sat = 0, keep = 0;

	status |= ATBM78xRead(0x00, 0x04, &done);
	status |= ATBM78xRead(0x00, 0x2b, &sat);
	if (done == 1 && sat == 1) {
		/* Re-apply the clock (an analog reset), keeping 06:23. */
		status |= ATBM78xRead(0x06, 0x23, &keep);
		status |= ATBM78xWrite(0x00, 0x04, 0);
		status |= ATBM78xSetSysClkClockDVBSx();
		status |= ATBM78xWrite(0x00, 0x04, 1);
		status |= ATBM78xWrite(0x06, 0x23, keep);
		atbm78x_dbg("ATBM78xDebug analog reset!\n");
	}
	return status | ATBM78xSetDvbSxSymbolScan10M();
}

/* A detector entry's six bytes as offset (kHz) and rates (kBd), clock M MHz. */
static void ATBM78xSxDecodeScanEntry(const u8 *b, u32 m, stBlindScanSymbolParams *e)
{
	// The offset is 15 bits wide with its sign in bit 14, hence the subtraction of 0x8000 below. A
	// raw value of 100 at 120 MHz decodes to 732 kHz.
	s32 raw = (s32)((b[4] & 3) << 13 | b[3] << 5 | b[2] >> 3);
	u32 coarse = ((u32)b[5] * 64 + (b[4] >> 2)) * 1875 + 128;
	u32 word = (u32)(b[2] & 7) << 16 | (u32)b[1] << 8 | b[0];

	if (raw & 0x4000)
		raw -= 0x8000;
	if (ATBM78xDVBSxBlindScanUnicableEnable)
		raw = ATBM78xSxUnicableSign(abs(raw));
	/* C division truncates toward zero, as the offset wants. */
	e->i32ScanedCFO = raw * 1875 / 256 * (s32)m * 8 / 15 / 64;
	e->u32CoarseSymbolRateKHz = coarse / 256 * m * 8 / 15 / 64;
	// Inverse of the word in ATBM78xSetSymbolRatePoint, rounded before the clock is applied: word
	// 240298 at 120 MHz gives (450558750 + 8192) / 16384 = 27500, times 120 / 120.
	e->u32SymbolRateKHz = m * ((word * 1875 + 8192) / 16384) / 120;
	e->u32absCFO = abs(e->i32ScanedCFO);
}

// Waits for the detector, then fills gScanedParams. Bit 7 of 15:91 says done and the low seven
// bits count the results. The wait ends after 150 polls, about 1.5 s; running out leaves an empty
// list and is not reported as an error, so look at u8ScanedSymbolNum.
ATBM78x_STATUS ATBM78xGetScanedSymbols(void)
{
	ATBM78x_STATUS status = 0;
	u32 mhz, polls = 0, count, i;
	u8 reg = 0, b[6];
	int j;

	for (;;) {
		status |= ATBM78xRead(0x15, 0x91, &reg);
		if (reg & 0x80) {
			atbm78x_dbg("ATBM78xGetScanedSymbols bw_det_done bwreg:0x%x time:%d*10ms\n", reg, polls);
			break;
		}
		if (++polls >= 150)
			break;
		ATBM78xSleep(10);
	}
	atbm78x_dbg("ATBM78xGetScanedSymbols bwreg:0x%x time:%d*10ms\n", reg, polls);
	// Cleared before the early returns, so a scan without results does not leave those of an
	// earlier one.
	memset(&gScanedParams, 0, sizeof(gScanedParams));
	// 0xff is treated as no result, not as 127 entries.
	count = reg == 0xff ? 0 : reg & 0x7f;
	if (!(reg & 0x80) || !count)
		return status;
	mhz = ATBM78xSxScanClockMHz(__func__);
	if (!mhz)
		return status | ATBM78x_BAD_PARAMETER;
	count = min_t(u32, count, ATBM78x_SCANED_SYMBOLS_MAX);
	for (i = 0; i < count; i++) {
		stBlindScanSymbolParams *e = &gScanedParams.ScanedSymbols[i];

		status |= ATBM78xWrite(0x15, 0x8a, (u8)i);
		for (j = 0; j < 6; j++)
			status |= ATBM78xRead(0x15, 0x8b + j, &b[j]);
		ATBM78xSxDecodeScanEntry(b, mhz, e);
		gScanedParams.u8ScanedSymbolNum++;
		atbm78x_dbg("ATBM78xGetScanedSymbols u32SymbolBW(reg value): %d\n",
			    (b[2] & 7) << 16 | b[1] << 8 | b[0]);
		atbm78x_dbg("ATBM78xGetScanedSymbols ui8Value: 0x%x time*10:%d\n", reg, polls);
		atbm78x_dbg("CFO:%d symbol rate: %d\n", e->i32ScanedCFO, e->u32SymbolRateKHz);
	}
	ATBM78xSleep(10);
	return status;
}

// Selection sort by absolute offset, so that ATBM78xAutoSymbolLockLoopCheck tries the smallest
// offset first. Afterwards a coarse rate may stand beside another entry's values. Writing the
// bound as i + 1 < n also works for an empty list, where n - 1 would wrap.
void ATBM78xSortSymbolRateAndCFO(void)
{
	stBlindScanSymbolParams *s = gScanedParams.ScanedSymbols;
	u32 n = gScanedParams.u8ScanedSymbolNum, i, j, min;

	for (i = 0; i + 1 < n; i++) {
		min = i;
		for (j = i + 1; j < n; j++)
			if (s[j].u32absCFO < s[min].u32absCFO)
				min = j;
		if (min != i) {
			/* The coarse rate stays where it was. */
			swap(s[i].i32ScanedCFO, s[min].i32ScanedCFO);
			swap(s[i].u32SymbolRateKHz, s[min].u32SymbolRateKHz);
			swap(s[i].u32absCFO, s[min].u32absCFO);
		}
	}
}

ATBM78x_STATUS ATBM78xAutoSymbolLockLoopCheck(u8 *lock)
{
	u32 candidates[ATBM78x_SCANED_SYMBOLS_MAX], n = 0, i, j;
	ATBM78x_STATUS status = 0;
	u8 locked = 0;

	*lock = 0;
	for (i = 0; i < gScanedParams.u8ScanedSymbolNum; i++) {
		u32 rate = gScanedParams.ScanedSymbols[i].u32SymbolRateKHz;
		bool taken = false;

		if (rate < 1991 || rate > 45099)
			continue;
		// A rate within 1/900 of one already taken counts as the same signal: 27520 after 27500
		// differs by 20, within 27520 / 900 = 30, and is dropped. In a sorted list the entry kept
		// has the smaller offset.
		for (j = 0; j < n && !taken; j++)
			taken = abs((s32)rate - (s32)candidates[j]) <= (s32)(rate / 900);
		if (!taken)
			candidates[n++] = rate;
	}
	for (i = 0; i < n; i++) {
		// A whole mode set is needed per candidate: it stores the rate for the lock check and
		// returns 09:a6 to 0 after the scan.
		status |= ATBM78xSetDvbSxMode(candidates[i] * 1000);
		status |= ATBM78xDVBSxChannelLockCheck(&locked);
		atbm78x_dbg("ATBM78xDebug ATBM78xAutoSymbolLockLoopCheck SymbolRate:%d K lock status:%d!\n",
			    candidates[i], locked);
		if (locked) {
			*lock = 1;
			break;
		}
	}
	return status;
}

// The mode set must come before the scan set-up, because it writes receive values into the scan
// registers. A result of 45000 can also mean that nothing locked; the status does not tell the two
// apart.
ATBM78x_STATUS ATBM78xSetDvbSxAutoSymbolScanMode(u32 *symbol_rate_k)
{
	ATBM78x_STATUS status;
	u32 rate_hz = 0;
	u8 lock = 0;

	status = ATBM78xSetDvbSxMode(45000000);
	status |= ATBM78xSetDvbSxSymbolScan10M();
	status |= ATBM78xGetScanedSymbols();
	ATBM78xSortSymbolRateAndCFO();
	status |= ATBM78xAutoSymbolLockLoopCheck(&lock);
	if (lock) {
		// The mode set leaves 15:59 at 1, so this reads back the rate programmed for the winning
		// candidate.
		status |= ATBM78xGetDVBSxSymbolRate(&rate_hz);
		*symbol_rate_k = rate_hz / 1000;
		return status;
	}
	atbm78x_dbg("ATBM78xDebug ATBM78xSetDvbSxAutoSymbolScanMode unlocked!\n");
	status |= ATBM78xSetDvbSxMode(45000000);
	*symbol_rate_k = 45000;
	return status;
}

/* --- Tuning aids ---------------------------------------------------------- */

ATBM78x_STATUS ATBM78xChangeTarget(void)
{
	ATBM78x_STATUS status;
	u8 v = 0, next;

	status = ATBM78xRead(0x10, 0x04, &v);
	next = v == 0xcf ? 0x8f : 0xcf;
	// No update pulse is sent here; ATBM78xChangeTargetScanMode adds it together with a settling
	// time.
	status |= ATBM78xWrite(0x10, 0x04, next);
	if (atbm7821_debug >= 3)
		pr_info("ATBM78xDebugPrint->power target agc changed to 0x%02x\n", next);
	return status;
}

ATBM78x_STATUS ATBM78xChangeTargetScanMode(void)
{
	ATBM78x_STATUS status;

	status = ATBM78xChangeTarget();
	status |= ATBM78xUpdatePulse();
	if (ATBM78xSxInput()->ui32SymbolRateHz > 5000000) {
		if (atbm7821_debug >= 3)
			pr_info("ATBM78xDebugPrint->power target agc changed  reset DSP and delay 200ms");
		ATBM78xSleep(200);
	} else {
		if (atbm7821_debug >= 3)
			pr_info("ATBM78xDebugPrint->power target agc changed  reset DSP and delay 500ms");
		ATBM78xSleep(500);
	}
	return status;
}

ATBM78x_STATUS ATBM78xDVBSxCheckAGC(void)
{
	ATBM78x_STATUS status = 0;
	u8 done = 0, sat = 0;
	u16 agc[3] = { 0 };
	int i;

	status |= ATBM78xRead(0x00, 0x04, &done);
	status |= ATBM78xRead(0x00, 0x2b, &sat);
	if (done != 1 || sat != 1)
		return status;
	// Neighbouring readings are compared, and a jump of 51 or more toggles the target. 400, 460,
	// 460 toggles once; 400, 460, 400 toggles twice, so a target of 0xcf ends at 0xcf again.
	for (i = 0; i < 3; i++) {
		if (i)
			ATBM78xSleep(2);
		status |= ATBM78xSignalIFAGC(&agc[i]);
		if (i && abs((int)agc[i] - (int)agc[i - 1]) >= 51)
			status |= ATBM78xChangeTarget();
	}
	return status;
}

ATBM78x_STATUS ATBM78xDVBSxDPLLTrackingSpeedPatch(void)
{
	static const struct atbm78x_reg_value regs[] = {
		{ 0x2a, 0x54, 0x82 }, { 0x2a, 0x55, 0x34 }, { 0x29, 0x12, 0x4f }, { 0x29, 0x14, 0x10 },
		{ 0x2a, 0x56, 0xff }, { 0x2a, 0x57, 0xd1 }, { 0x2d, 0x56, 0 }, { 0x2a, 0xda, 2 },
	};
	ATBM78x_DVBSx_SIGNAL_PARAMS p;
	ATBM78x_STATUS status = 0;
	u8 a = 0, b = 0;
	size_t i;

	if (ATBM78xSxChipID(&status) != ATBM78X_CHIP_ID_A8)
		return status;
	status |= ATBM78xGetDVBSxSignalParams(&p);
	if (p.DVBSxType != ATBM78x_DVBSX_MODE_DVBS2 || p.DVBSxModu != ATBM78x_DVBS_8PSK)
		return status;
	status |= ATBM78xRead(0x2c, 0x55, &a);
	status |= ATBM78xRead(0x2a, 0x54, &b);
	// 2a:54 doubles as the mark that the patch is in place: the first table entry writes 0x82
	// there, and the next mode set puts back 0x10, after which the patch has to be applied again.
	if (!a || b == 0x82)
		return status;
	for (i = 0; i < ARRAY_SIZE(regs); i++)
		status |= ATBM78xWrite(regs[i].base, regs[i].offset, regs[i].value);
	return status;
}

ATBM78x_STATUS ATBM78xDVBSCnPerformancePatch(void)
{
	static const u8 dvbs[] = { 2, 1, 9, 4, 4 }, other[] = { 5, 3, 0x15, 0x0a, 0x0a };
	static const u8 offsets[] = { 0x26, 0x27, 0x30, 0x31, 0x32 };
	ATBM78x_STATUS status = 0;
	const u8 *values;
	u8 v = 0, skip, standard;
	bool s;
	int i;

	s = ATBM78xSxChipID(&status) == ATBM78X_CHIP_ID_A8;
	standard = ATBM78xSxStandard(&status);
	// DVB-S on an A8 takes the first value set; another standard, an unknown one or another chip
	// takes the second.
	s = s && standard == ATBM78x_DVBSX_MODE_DVBS;
	values = s ? dvbs : other;
	skip = s ? 2 : 5;
	status |= ATBM78xRead(0x2c, 0x55, &v);
	if (v == skip)
		return status;
	for (i = 0; i < ARRAY_SIZE(offsets); i++)
		status |= ATBM78xWrite(0x29, offsets[i], values[i]);
	return status;
}
