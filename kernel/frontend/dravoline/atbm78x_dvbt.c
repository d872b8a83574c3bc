// SPDX-License-Identifier: GPL-2.0
/*
 * Terrestrial layer (DVB-T/T2): the mode set and scan mode, the IF, rate and
 * front-end filter words (shared with cable), the T2 profiles and PLP
 * control, mode detection, the parameter, channel and manual lock checks,
 * the scan-support flags and the T and T2 parameter readbacks.
 */
#include "atbm78x.h"

#include <linux/kernel.h>
#include <linux/string.h>

/* No row of the filter has chip data here: a set-up that needs one is refused. */
static const stATBM78xFilterRow ATBM78xBandWidthFilterRows[ATBM78x_FILTER_ROWS];
// The rows are reached through this pointer with indexes 0 to 9, so a table put in its place needs
// all ATBM78x_FILTER_ROWS entries. ATBM78xSetBandWidthPara() and ATBM78xSetDVBTxMode() test a
// row's present flag before anything is written.
const stATBM78xFilterRow *gpATBM78xBandWidthFilter = ATBM78xBandWidthFilterRows;

// Both tables are indexed by ATBM78xFilterIndex(): two entries per bandwidth type, the even one
// for a 24 MHz demodulator clock and the odd one for any other. Type 2 at 30400 kHz, for example,
// gives index 5, so filter mode 2 and bandwidth mode 2.
static const u8 ui8DvbxFilterMod[ATBM78x_FILTER_ROWS] = { 2, 2, 2, 2, 2, 2, 2, 2, 1, 0 };
static const u8 ui8DvbxBWMode[ATBM78x_FILTER_ROWS] = { 4, 4, 3, 3, 2, 2, 1, 1, 0, 0 };

#define ATBM78x_BANDWIDTH_8M 4

/* Rate-word numerator and denominator per terrestrial bandwidth type. */
static void ATBM78xBandwidthRatio(u8 type, u32 *numerator, u32 *denominator)
{
	// From type 1 on the fractions are 7 / (8 x MHz): 7/40 for 5 MHz, 7/48 for 6 MHz, 1/8 (7/56)
	// for 7 MHz and 7/64 for 8 MHz. A type beyond the table falls back to 7/80.
	static const u32 ratios[5][2] = { { 71, 131 }, { 7, 40 }, { 7, 48 }, { 1, 8 }, { 7, 64 } };

	*numerator = type < 5 ? ratios[type][0] : 7;
	*denominator = type < 5 ? ratios[type][1] : 80;
}

static bool ATBM78xClockIs24M(u32 clock_khz)
{
	// Any clock whose whole-MHz part is 24 counts, so 24999 kHz passes and 30400 kHz does not.
	return clock_khz >= 24000 && clock_khz <= 24999;
}

/* Filter table index of a bandwidth type; 2 x type above 9 is replaced by 8. */
static int ATBM78xFilterIndex(u8 type, u32 clock_khz)
{
	// This test keeps the result within 0 to 9, the range of the ten-entry tables. Type 4 still
	// yields 8 or 9 by clock, while type 5 and above yield 8 whatever the clock is.
	if (2 * (u32)type > 9)
		return 8;
	return 2 * type + (ATBM78xClockIs24M(clock_khz) ? 0 : 1);
}

static ATBM78x_STATUS ATBM78xWriteLE(u8 base, u8 offset, u64 value, int bytes)
{
	// The low byte goes to the lowest offset, and bits of value above the given byte count are
	// dropped. A failed write does not stop the rest; its status is ORed into the result.
	ATBM78x_STATUS status = 0;
	int i;

	for (i = 0; i < bytes; i++)
		status |= ATBM78xWrite(base, (u8)(offset + i), (u8)(value >> (8 * i)));
	return status;
}

ATBM78x_STATUS ATBM78xSetFreqAndRateRatio(stATBM78xDvbConfig *config)
{
	// Which tuner input supplies the IF depends on ui8ConfigDVBType, so the type and the clock
	// have to be stored in config before this call. Types other than terrestrial and
	// ATBM78x_DVB_TYPE_CABLE use a fixed 24000 kHz.
	u32 clock = config->ui32DemodClkKHz, if_khz, x;
	ATBM78x_STATUS status = 0;
	u64 ratio;

	if (ATBM78xIsTerrestrialType(config->ui8ConfigDVBType))
		if_khz = config->DvbTxTunerInput.u32IFFrequencyKHz;
	else if (config->ui8ConfigDVBType == ATBM78x_DVB_TYPE_CABLE)
		if_khz = config->DvbCTunerInput.u32IFFrequencyKHz;
	else
		if_khz = 24000;
	// An IF at or above the clock is folded down by one clock period: 36000 kHz at a 30400 kHz
	// clock becomes 5600. An IF equal to the clock becomes 0, and so does the ratio.
	x = if_khz >= clock ? if_khz - clock : if_khz;
	// The word is x / clock as a fraction scaled by 2^36. The shift is done in 64 bits, and for x
	// below the clock the result stays under 2^36, so the five bytes hold it.
	ratio = ATBM78xDivide64((u64)x << 36, clock);
	status |= ATBM78xWriteLE(0x0a, 0x00, ratio, 5);
	// This is the unfolded IF in MHz with 16 fraction bits, since kHz x 32768 / 500 equals kHz x
	// 65536 / 1000; the 248 rounds to about the nearest step. 5000 kHz gives 327680, or 0x050000.
	status |= ATBM78xWriteLE(0x0a, 0xbc, ATBM78xDivide64((u64)if_khz * 32768 + 248, 500), 3);
	return status;
}

// Tells which filter row a configuration needs, or -1 for none. No row is needed for 8 MHz, for
// cable on chips other than A8 and A6, or for the remaining DVB types, so callers must test for a
// negative result before indexing.
int ATBM78xBandWidthFilterRow(const stATBM78xDvbConfig *config, u8 chip_id)
{
	u32 clock = config->ui32DemodClkKHz;
	u8 type;

	if (ATBM78xIsTerrestrialType(config->ui8ConfigDVBType))
		type = config->DvbTxTunerInput.ui8BandwidthType;
	else if ((config->ui8ConfigDVBType == ATBM78x_DVB_TYPE_CABLE ||
		  config->ui8ConfigDVBType == ATBM78x_DVB_TYPE_CABLE_C2) &&
		 (chip_id == ATBM78X_CHIP_ID_A8 || chip_id == ATBM78X_CHIP_ID_A6))
		type = config->DvbCTunerInput.ui8BandwidthType;
	else
		return -1;
	// 8 MHz is excluded here, so row 8 is returned only for types above 4 and row 9 not at all.
	return type == ATBM78x_BANDWIDTH_8M ? -1 : ATBM78xFilterIndex(type, clock);
}

static ATBM78x_STATUS ATBM78xWriteFilterRow(int idx)
{
	// The caller must already have checked that idx is not negative and that the row is present.
	const stATBM78xFilterRow *row = &gpATBM78xBandWidthFilter[idx];
	ATBM78x_STATUS status = 0;
	int k;

	// Coefficient k takes two neighbouring registers, low byte first: k = 0 uses offsets 0x09 and
	// 0x0a, k = 1 uses 0x0b and 0x0c.
	for (k = 0; k < ATBM78x_FILTER_TAPS; k++) {
		u16 c = (u16)row->coefficient[k];

		status |= ATBM78xWrite(0x0a, (u8)(0x09 + 2 * k), (u8)c);
		status |= ATBM78xWrite(0x0a, (u8)(0x0a + 2 * k), (u8)(c >> 8));
	}
	return status;
}

/* The ADC rate words of filter index idx (the inverse only at 30.4 MHz). */
static ATBM78x_STATUS ATBM78xWriteFSADC(int idx, u32 clock)
{
	// Entry 0 belongs to 24 MHz and entry 1 to 30.4 MHz; the parity of the filter index picks
	// between them. The rate words are the MHz value times 65536 (24 x 65536 = 1572864), the
	// inverses about 2^21 divided by the MHz value.
	static const u32 fsadc[2] = { 1572864, 1992300 }, inv_fsadc[2] = { 87381, 68985 };
	ATBM78x_STATUS status = 0;

	// The 2 placed at bit 16 shares the third byte with the top of the inverse. For 68985
	// (0x10d79) the word becomes 0x30d79, written as 0x79, 0x0d, 0x03.
	if (clock == 30400)
		status |= ATBM78xWriteLE(0x0a, 0xc2, inv_fsadc[idx & 1] | (2u << 16), 3);
	status |= ATBM78xWriteLE(0x0a, 0xbf, fsadc[idx & 1], 3);
	return status;
}

ATBM78x_STATUS ATBM78xSetBandWidthPara(stATBM78xDvbConfig *config)
{
	u32 clock = config->ui32DemodClkKHz, numerator, denominator;
	u8 type_code = config->ui8ConfigDVBType, id = 0, type;
	ATBM78x_STATUS status;
	int row, idx;
	u64 rate;

	// The chip ID comes first because the need for a filter row depends on it for cable.
	status = ATBM78xRead(0x00, 0x00, &id);
	row = ATBM78xBandWidthFilterRow(config, id);
	// The refusal comes before the first write and before u8sDVBTxBandwidth is updated, so neither
	// the registers nor the stored bandwidth change when chip data is absent.
	if (row >= 0 && !gpATBM78xBandWidthFilter[row].present) {
		pr_err("%s: no chip data for front-end filter row %d, nothing written\n", __func__, row);
		return status | ATBM78x_BAD_PARAMETER;
	}
	if (ATBM78xIsTerrestrialType(type_code)) {
		type = config->DvbTxTunerInput.ui8BandwidthType;
		gpstATBM78xChip->u8sDVBTxBandwidth = type;
		// idx is computed separately from row because 8 MHz has no filter row (row is -1) but
		// still needs its entries, 8 or 9, in the mode and rate tables.
		idx = ATBM78xFilterIndex(type, clock);
		if (row >= 0)
			status |= ATBM78xWriteFilterRow(row);
		status |= ATBM78xWrite(0x0a, 0xfb, ui8DvbxFilterMod[idx]);
		status |= ATBM78xWriteFSADC(idx, clock);
		status |= ATBM78xWrite(0x0a, 0xb9, ui8DvbxBWMode[idx]);
		ATBM78xBandwidthRatio(type, &numerator, &denominator);
	} else if (type_code == ATBM78x_DVB_TYPE_CABLE || type_code == ATBM78x_DVB_TYPE_CABLE_C2) {
		type = config->DvbCTunerInput.ui8BandwidthType;
		// Only these two chips take their cable filter from the shared rows. At 8 MHz row is -1,
		// and only the rate words after the branch are written.
		if (id == ATBM78X_CHIP_ID_A8 || id == ATBM78X_CHIP_ID_A6) {
			idx = ATBM78xFilterIndex(type, clock);
			if (row >= 0) {
				status |= ATBM78xWriteFilterRow(row);
				status |= ATBM78xWrite(0x0a, 0xb9, ui8DvbxBWMode[idx]);
				status |= ATBM78xWriteLE(0x0a, 0xbf, (idx & 1) ? 1992300 : 1572864, 3);
			}
		} else {
			// Other chips need the index just for its parity, which selects the 24 MHz or the 30.4
			// MHz rate words.
			idx = ATBM78xClockIs24M(clock) ? 8 : 9;
		}
		status |= ATBM78xWriteFSADC(idx, clock);
		// For cable only type 2 (6 MHz) goes on to the rate word and the filter mode below; every
		// other width is finished here.
		if (type != 2)
			return status;
		numerator = 7;
		denominator = 48;
	} else {
		return status;
	}
	// The result is clock in MHz x numerator / denominator, scaled by 2^27. At 24000 kHz and 8 MHz
	// (7/64) that is 2.625 x 2^27 = 0x15000000. The largest ratio, 71/131, still fits the four
	// bytes at 30400 kHz.
	rate = ATBM78xDivide64(ATBM78xDivide64((u64)clock * numerator << 27, denominator), 1000);
	status |= ATBM78xWriteLE(0x0a, 0x05, rate, 4);
	// Terrestrial set-ups have already written this register from ui8DvbxFilterMod, so only the 6
	// MHz cable case sets it here.
	if (!ATBM78xIsTerrestrialType(type_code))
		status |= ATBM78xWrite(0x0a, 0xfb, 2);
	return status;
}

ATBM78x_STATUS ATBM78xSwapIQ(u8 swap)
{
	// The value goes to the register unchanged; ATBM78xSetDVBTxMode() reduces its configuration
	// field to 0 or 1 before calling.
	return ATBM78xWrite(0x03, 0x02, swap);
}

ATBM78x_STATUS ATBM78xSetADC(u8 value)
{
	return ATBM78xWrite(0x03, 0x00, value);
}


// These are upper limits on the number of polls. The parameter check sleeps 30 between polls and
// the channel check 50, and most of their exits come well before the limit.
#define ATBM78x_T_SYNC_POLLS_PARAMS 40
#define ATBM78x_T_SYNC_POLLS_CHANNEL 60

/* Sets (or clears) bits of a register, read-modify-write. */
static ATBM78x_STATUS ATBM78xSetBits(u8 base, u8 offset, u8 bits, bool set)
{
	// Bits outside the mask keep their value, which lets the PLP decode switches change one bit of
	// registers that the mode set wrote as whole bytes.
	ATBM78x_STATUS status;
	u8 v = 0;

	status = ATBM78xRead(base, offset, &v);
	return status | ATBM78xWrite(base, offset, set ? (u8)(v | bits) : (u8)(v & ~bits));
}

/* Bandwidth type of a channel width in kHz; any other width is type 0. */
static u8 ATBM78xBandwidthType(u32 bandwidth_khz)
{
	// Only exact widths match, so 1700 and 7999 both give type 0, whose rate ratio is 71/131.
	switch (bandwidth_khz) {
	case 5000:
		return 1;
	case 6000:
		return 2;
	case 7000:
		return 3;
	case 8000:
		return 4;
	default:
		return 0;
	}
}

/* The 46 triples written at a 30.4 MHz demodulator clock. */
static const u8 atbmdvbtx30Dot4M[] = {
	0x0a, 0xbf, 0x66, 0x0a, 0xc0, 0x66, 0x0a, 0xc1, 0x1e, 0x0a, 0xc2, 0x79, 0x0a, 0xc3, 0x0d,
	0x0a, 0xc4, 0x03, 0x0a, 0xcf, 0x20, 0x0a, 0xb8, 0x64, 0x0a, 0x75, 0xc8, 0x0a, 0x73, 0x12,
	0x0a, 0x74, 0x05, 0x0a, 0x76, 0x10, 0x0a, 0x78, 0xe0, 0x0a, 0x79, 0xc8,
	/* sixteen 16-bit values, low byte first: 100, 150, ... 700, 0x32ee, 800, 850 */
	0x0a, 0x88, 0x64, 0x0a, 0x89, 0x00, 0x0a, 0x8a, 0x96, 0x0a, 0x8b, 0x00,
	0x0a, 0x8c, 0xc8, 0x0a, 0x8d, 0x00, 0x0a, 0x8e, 0xfa, 0x0a, 0x8f, 0x00,
	0x0a, 0x90, 0x2c, 0x0a, 0x91, 0x01, 0x0a, 0x92, 0x5e, 0x0a, 0x93, 0x01,
	0x0a, 0x94, 0x90, 0x0a, 0x95, 0x01, 0x0a, 0x96, 0xc2, 0x0a, 0x97, 0x01,
	0x0a, 0x98, 0xf4, 0x0a, 0x99, 0x01, 0x0a, 0x9a, 0x26, 0x0a, 0x9b, 0x02,
	0x0a, 0x9c, 0x58, 0x0a, 0x9d, 0x02, 0x0a, 0x9e, 0x8a, 0x0a, 0x9f, 0x02,
	0x0a, 0xa0, 0xbc, 0x0a, 0xa1, 0x02, 0x0a, 0xa2, 0xee, 0x0a, 0xa3, 0x32,
	0x0a, 0xa4, 0x20, 0x0a, 0xa5, 0x03, 0x0a, 0xa6, 0x52, 0x0a, 0xa7, 0x03,
};

// Takes a short path when the chip already runs terrestrial reception at this bandwidth, and
// otherwise does the full register set-up. The demodulator clock, TS mode, IQ swap and AGC
// polarity come from the stored configuration, which must be filled in beforehand.
ATBM78x_STATUS ATBM78xSetDVBTxMode(u32 bandwidth_khz)
{
	stATBM78xChip *chip = gpstATBM78xChip;
	stATBM78xDvbConfig *cfg = &chip->gstATBM78xDvbConfig;
	u8 id = 0, done = 0, sat = 0, cable = 0, type = ATBM78xBandwidthType(bandwidth_khz);
	u8 r20 = 0, nfb = 0, nts = 0;
	ATBM78x_STATUS status = 0;
	int row;

	// Before power-on initialisation nothing is written and the result is still success, so
	// success alone does not prove that the mode was set.
	if (!chip->gATBM78xPowerOnInited)
		return ATBM78x_SUCCESSFUL;
	status |= ATBM78xRead(0x00, 0x00, &id);
	status |= ATBM78xRead(0x00, 0x04, &done);
	status |= ATBM78xRead(0x00, 0x2b, &sat);
	status |= ATBM78xRead(0x00, 0x13, &cable);
	// Register 0x00/0x04 reads 1 once an earlier set-up has finished. With bit 0 clear in both
	// 0x2b and 0x13 and the same bandwidth type stored, the filter and rate words need no rewrite.
	if (done == 1 && !(sat & 0x01) && !(cable & 0x01) &&
	    cfg->DvbTxTunerInput.ui8BandwidthType == type) {
		// The flag is dropped to 0 for the clock change and raised again afterwards.
		status |= ATBM78xWrite(0x00, 0x04, 0);
		status |= ATBM78xSetSysClkClockDVBTx();
		status |= ATBM78xWrite(0x00, 0x04, 1);
		// This and the next write replace the 0 and 0xff that ATBM78xSetDVBTxScanMode() leaves in
		// the same registers, so a normal mode set at the same bandwidth ends scan mode.
		status |= ATBM78xWrite(0x18, 0x65, 1);
		status |= ATBM78xWrite(0x17, 0xf8, 8);
		status |= ATBM78xSetAutoPLPT2();
		return status | ATBM78xSetDVBT2BaseProfile();
	}
	// The same row test as in ATBM78xSetBandWidthPara(), made here ahead of the configuration
	// update. A refused call thus leaves the stored bandwidth describing what the chip really
	// runs, which the short-path test relies on.
	row = type == ATBM78x_BANDWIDTH_8M ? -1 : ATBM78xFilterIndex(type, cfg->ui32DemodClkKHz);
	if (row >= 0 && !gpATBM78xBandWidthFilter[row].present) {
		pr_err("%s: DVB-T/T2 at %u kHz needs front-end filter row %d, which has no chip data; nothing written\n",
		       __func__, bandwidth_khz, row);
		return status | ATBM78x_BAD_PARAMETER;
	}

	// Type and bandwidth must be stored before the calls below, because the IF, rate and filter
	// code reads them from cfg and not from arguments.
	cfg->DvbTxTunerInput.ui8BandwidthType = type;
	cfg->ui8ConfigDVBType = ATBM78x_DVB_TYPE_TERRESTRIAL;
	/* This block's statuses are not part of the result. */
	ATBM78xWrite(0x00, 0x03, 1);
	ATBM78xSetSysClkClockDVBTx();
	ATBM78xSetFreqAndRateRatio(cfg);
	ATBM78xSetTSMode(cfg->stMPEGTSMode);
	ATBM78xSetGpioPins();
	ATBM78xSwapIQ(cfg->DvbTxTunerInput.ui8IQSwapMode ? 1 : 0);
	ATBM78xWrite(0x00, 0x16, 0);
	ATBM78xWrite(0x00, 0x2a, 3);
	status |= ATBM78xWrite(0x0f, 0x78, 0);
	if (id == ATBM78X_CHIP_ID_A8) {
		status |= ATBM78xWrite(0x72, 0x2e, 0);
		status |= ATBM78xWrite(0x88, 0x2f, 0xff);
		status |= ATBM78xWrite(0x0f, 0x79, 0x20);
		// With the variable TS clock, the low 7 bits of 0x06/0x06 are copied to 0x18/0x9e and also
		// passed on as the threshold; the low 5 bits of 0x06/0x0a go to 0x18/0x9f.
		if (cfg->stMPEGTSMode.ui8DVBTxCTSClockVariableMode == 1) {
			status |= ATBM78xWrite(0x00, 0x3c, 3);
			status |= ATBM78xRead(0x06, 0x06, &nfb);
			status |= ATBM78xWrite(0x18, 0x9e, nfb & 0x7f);
			status |= ATBM78xSetTSVarThresh(nfb & 0x7f);
			status |= ATBM78xRead(0x06, 0x0a, &nts);
			status |= ATBM78xWrite(0x18, 0x9f, nts & 0x1f);
			status |= ATBM78xWrite(0x18, 0x9c, 0x95);
		} else {
			status |= ATBM78xWrite(0x00, 0x3c, 0);
		}
	}
	// Only polarity 1 touches the register, setting bit 1 and keeping the others; any other
	// setting leaves it as it is.
	if (cfg->DvbTxTunerInput.ui8TxIFAgcPolarity == 1) {
		status |= ATBM78xRead(0x00, 0x20, &r20);
		status |= ATBM78xWrite(0x00, 0x20, r20 | 0x02);
	}
	status |= ATBM78xWrite(0x95, 0x20, 0);
	status |= ATBM78xWrite(0x95, 0x21, 0x20);
	status |= ATBM78xWrite(0x18, 0x16, 0);
	status |= ATBM78xWrite(0x18, 0x17, 4);
	status |= ATBM78xWrite(0x18, 0x18, 0);
	status |= ATBM78xSetBandWidthPara(cfg);
	// This must follow ATBM78xSetBandWidthPara(), since the table overwrites the rate words at
	// 0xbf to 0xc4 and the write after it replaces the filter mode. The rate word changes from
	// 1992300 to 0x1e6666 (1992294).
	if (cfg->ui32DemodClkKHz == 30400) {
		status |= ATBM78xWriteRegArray(atbmdvbtx30Dot4M, sizeof(atbmdvbtx30Dot4M));
		status |= ATBM78xWrite(0x0a, 0xfb, 0);
	}
	status |= ATBM78xWrite(0x88, 0x31, 0x60);
	status |= ATBM78xWrite(0x88, 0x2f, 0xb7);
	status |= ATBM78xWrite(0x18, 0x8f, 0x72);
	status |= ATBM78xWrite(0x17, 0xbb, 0xf1);
	status |= ATBM78xWrite(0x17, 0xf9, 2);
	status |= ATBM78xSetBits(0x17, 0xd9, 0x2e, true);
	status |= ATBM78xWrite(0x17, 0xdb, 0x20);
	status |= ATBM78xWrite(0x17, 0xdd, 0x20);
	status |= ATBM78xWrite(0x17, 0xdf, 0x20);
	status |= ATBM78xWrite(0x28, 0x12, 1);
	status |= ATBM78xWrite(0x0e, 0x7e, 0x12);
	status |= ATBM78xWrite(0x72, 0x20, 0x13);
	status |= ATBM78xWrite(0x10, 0x0c, 2);
	status |= ATBM78xWrite(0x02, 0x0d, u8ATBM78xSoftwareVersion);
	status |= ATBM78xWrite(0x02, 0x0e, u8ATBM78xSoftwareSEVersion);
	status |= ATBM78xWrite(0x00, 0x3e, 0);
	status |= ATBM78xWrite(0x0e, 0x12, 2);
	status |= ATBM78xWrite(0x0e, 0x0e, 2);
	status |= ATBM78xWrite(0x72, 0x06, 0x30);
	status |= ATBM78xWrite(0x72, 0x07, 0x55);
	status |= ATBM78xWrite(0x0e, 0x16, 0x80);
	status |= ATBM78xWrite(0x17, 0x30, 0);
	status |= ATBM78xWrite(0x17, 0x50, 0xc0);
	status |= ATBM78xWrite(0x17, 0x51, 0);
	status |= ATBM78xWrite(0x17, 0x52, 1);
	status |= ATBM78xWrite(0x0f, 0x70, 2);
	status |= ATBM78xWrite(0x17, 0x53, 0xaa);
	// Raised only after the registers above are loaded; the next call reads this flag to decide
	// whether the short path is allowed.
	status |= ATBM78xWrite(0x00, 0x04, 1);
	status |= ATBM78xUpdatePulse();
	return status | ATBM78xSetDVBT2BaseProfile();
}

ATBM78x_STATUS ATBM78xSetDVBTxScanMode(u32 bandwidth_khz)
{
	// Scan mode is the normal mode with two registers changed afterwards. A refused bandwidth ends
	// the call before those writes; other error bits are carried along in the result.
	ATBM78x_STATUS status = ATBM78xSetDVBTxMode(bandwidth_khz);

	if (status & ATBM78x_BAD_PARAMETER)
		return status;
	status |= ATBM78xWrite(0x18, 0x65, 0);
	status |= ATBM78xWrite(0x17, 0xf8, 0xff);
	return status | ATBM78xUpdatePulse();
}

/* The PLP windows, the profile block, all inside one DSP hold. */
static ATBM78x_STATUS ATBM78xT2Profile(const u8 (*block)[3], int n)
{
	// Each row of block is register base, offset and value. A base of 0xff marks a row to leave
	// out, which lets a caller drop a register for one chip without a second table.
	ATBM78x_STATUS status = 0;
	int i;

	status |= ATBM78xWrite(0x17, 0xc3, 0x20);
	status |= ATBM78xWrite(0x17, 0xc4, 0);
	status |= ATBM78xWrite(0x18, 0x17, 4);
	status |= ATBM78xWrite(0x18, 0x16, 0);
	// Only the profile rows lie between this 1 and the closing 0. A failing row does not end the
	// loop, so the write that releases the hold is still reached.
	status |= ATBM78xWrite(0x00, 0x05, 1);
	for (i = 0; i < n; i++)
		if (block[i][0] != 0xff)
			status |= ATBM78xWrite(block[i][0], block[i][1], block[i][2]);
	return status | ATBM78xWrite(0x00, 0x05, 0);
}

/* Base or lite: 0x88/0x0a and 0x08/0x22 depend on the chip (0xff base: skipped). */
static ATBM78x_STATUS ATBM78xT2SingleProfile(u8 pattern, u8 r07, u8 r08, u8 r0822, u8 r17d8)
{
	ATBM78x_STATUS status;
	u8 id = 0, a4;

	status = ATBM78xChipID(&id);
	// On the A4 chip 0x88/0x0a gets 2 instead of 7, and the 0x08/0x22 row gets base 0xff, so
	// ATBM78xT2Profile() skips it.
	a4 = id == ATBM78X_CHIP_ID_A4;
	{
		const u8 block[][3] = {
			{ 0x88, 0x02, pattern }, { 0x88, 0x03, pattern }, { 0x88, 0x04, pattern },
			{ 0x88, 0x05, pattern }, { 0x88, 0x0a, a4 ? 2 : 7 }, { 0x88, 0x06, pattern },
			{ 0x88, 0x07, r07 },	 { 0x88, 0x08, r08 },	  { a4 ? 0xff : 0x08, 0x22, r0822 },
			{ 0x17, 0xd8, r17d8 },
		};

		return status | ATBM78xT2Profile(block, ARRAY_SIZE(block));
	}
}

ATBM78x_STATUS ATBM78xSetDVBT2BaseProfile(void)
{
	// The first argument fills the five registers 0x88/0x02 to 0x06: 8 for base here and 0x23 for
	// lite below.
	return ATBM78xT2SingleProfile(8, 0x1a, 0x2c, 0x23, 0x1f);
}

ATBM78x_STATUS ATBM78xSetDVBT2LiteProfile(void)
{
	return ATBM78xT2SingleProfile(0x23, 2, 0x29, 1, 0x3f);
}

ATBM78x_STATUS ATBM78xSetDVBT2BaseAndLiteProfile(void)
{
	// The combined profile keeps the base values except for 0x23 in 0x88/0x03, 0x12 in 0x08/0x22
	// and the lite value 0x3f in 0x17/0xd8. The table is the same for every chip, so no ID is
	// read.
	static const u8 block[][3] = {
		{ 0x88, 0x02, 8 },    { 0x88, 0x03, 0x23 }, { 0x88, 0x04, 8 },    { 0x88, 0x05, 8 },
		{ 0x88, 0x0a, 7 },    { 0x88, 0x06, 8 },    { 0x88, 0x07, 0x1a }, { 0x88, 0x08, 0x2c },
		{ 0x08, 0x22, 0x12 }, { 0x17, 0xd8, 0x3f },
	};

	return ATBM78xT2Profile(block, ARRAY_SIZE(block));
}

/* The PLP windows and the update pulse after a PLP selection. */
static ATBM78x_STATUS ATBM78xPLPWindows(void)
{
	// Only the four window registers are written here. Both callers issue ATBM78xUpdatePulse()
	// themselves, after their own selection registers are set.
	ATBM78x_STATUS status = 0;

	status |= ATBM78xWrite(0x17, 0xc3, 0x20);
	status |= ATBM78xWrite(0x17, 0xc4, 0);
	status |= ATBM78xWrite(0x18, 0x17, 4);
	status |= ATBM78xWrite(0x18, 0x16, 0);
	return status;
}

ATBM78x_STATUS ATBM78xSetAutoPLPT2(void)
{
	ATBM78x_STATUS status = ATBM78xPLPWindows();

	// 0 in this register means automatic choice and 1 a fixed PLP. ATBM78xGetSignalParamsT2()
	// reads the same bit to work out the active PLP ID.
	status |= ATBM78xWrite(0x24, 0x03, 0);
	status |= ATBM78xUpdatePulse();
	if (status && atbm7821_debug >= 4)
		pr_info("Error in set auto PLP receiving mode\n");
	return status;
}

ATBM78x_STATUS ATBM78xSetPLPForMultiPLPDVBT2(u8 plp_id)
{
	ATBM78x_STATUS status = 0;

	// The ID is written before the switch to fixed selection, so that the mode does not come on
	// with an older ID in place.
	status |= ATBM78xWrite(0x24, 0x02, plp_id);
	status |= ATBM78xWrite(0x24, 0x03, 1);
	status |= ATBM78xPLPWindows();
	return status | ATBM78xUpdatePulse();
}

ATBM78x_STATUS ATBM78xSetDVBT2DisablePLPDecode(void)
{
	ATBM78x_STATUS status = 0;

	// The two bits always move in opposite directions. From the values of the mode set, 0x02 and
	// 0xf1, disabling gives 0x0a and 0xf0, and ATBM78xSetDVBT2EnablePLPDecode() brings back 0x02
	// and 0xf1.
	status |= ATBM78xSetBits(0x0f, 0x70, 0x08, true);
	status |= ATBM78xSetBits(0x17, 0xbb, 0x01, false);
	return status | ATBM78xUpdatePulse();
}

ATBM78x_STATUS ATBM78xSetDVBT2EnablePLPDecode(void)
{
	ATBM78x_STATUS status = 0;

	status |= ATBM78xSetBits(0x0f, 0x70, 0x08, false);
	status |= ATBM78xSetBits(0x17, 0xbb, 0x01, true);
	return status | ATBM78xUpdatePulse();
}

ATBM78x_STATUS ATBM78xDVBTxModeDetected(u8 *mode)
{
	// T2 is examined last and wins if both flags read 1. A failed read of the T flag leaves the
	// mode at 255 even when the T2 flag is set.
	ATBM78x_STATUS t_status, t2_status;
	u8 t = 0, t2 = 0;

	*mode = 255;
	t_status = ATBM78xRead(0x88, 0x6d, &t);
	if (!t_status && t == 1)
		*mode = ATBM78x_DVBTX_MODE_DVBT;
	t2_status = ATBM78xRead(0x88, 0x6c, &t2);
	if (!t_status && !t2_status && t2 == 1)
		*mode = ATBM78x_DVBTX_MODE_DVBT2;
	return t_status | t2_status;
}

/* What one poll of a lock check learns of the synchronisation. */
struct ATBM78xSync {
	// Keeps the last standard seen; both lock checks start it at 255, which matches neither
	// branch.
	u8 mode;
	// Stays set once any poll has found T or T2, even if a later poll finds neither.
	bool synced;
	// Also kept across polls: the detector has shown activity, which earns the signal some more
	// polls before the check gives up.
	bool t2_maybe;
};

static ATBM78x_STATUS ATBM78xPollSync(struct ATBM78xSync *s)
{
	ATBM78x_STATUS status = 0;
	u8 t2 = 0, t = 0, detector = 0;

	status |= ATBM78xRead(0x88, 0x6c, &t2);
	status |= ATBM78xRead(0x88, 0x6d, &t);
	status |= ATBM78xRead(0x88, 0x71, &detector);
	// T takes precedence when both flags are 1, and the mode is left alone when neither is, so a
	// short dropout does not reset it.
	if (t == 1)
		s->mode = ATBM78x_DVBTX_MODE_DVBT;
	else if (t2 == 1)
		s->mode = ATBM78x_DVBTX_MODE_DVBT2;
	s->synced |= t == 1 || t2 == 1;
	s->t2_maybe |= (detector & 0x03) != 0;
	return status;
}

ATBM78x_STATUS ATBM78xDVBTxSignalParamsLockCheck(u8 *lock)
{
	// The result is in *lock, not in the return value: several paths return success with *lock
	// still 0. The sync state and the TPS flag build up over the polls, starting afresh with each
	// call.
	struct ATBM78xSync sync = { .mode = 255 };
	ATBM78x_STATUS status = 0, slept = 0;
	bool tps = false;
	u8 a, b, c, d;
	int n;

	*lock = 0;
	for (n = 0; n < ATBM78x_T_SYNC_POLLS_PARAMS; n++) {
		status |= ATBM78xPollSync(&sync);
		// Without sync the check ends at the 12th poll if the detector has shown nothing either,
		// and at the 19th poll at the latest.
		if (n >= 18 && !sync.synced)
			return status;
		if (n >= 11 && !sync.synced && !sync.t2_maybe)
			return status;
		// Cleared on each poll so that bits from an earlier poll cannot count as a lock.
		a = b = c = d = 0;
		if (sync.mode == ATBM78x_DVBTX_MODE_DVBT) {
			status |= ATBM78xRead(0x28, 0x2c, &a);
			status |= ATBM78xRead(0x95, 0x37, &b);
			tps |= a & 0x01;
			// A T signal that has not shown its TPS bit in any of 31 polls is given up as no lock.
			if (n >= 30 && !tps)
				return ATBM78x_SUCCESSFUL;
			if (b & 0x01) {
				// status gathers the errors of all polls so far, so a lock is reported only if no
				// read has failed since the call began.
				if (status)
					return status;
				*lock = 1;
				return ATBM78x_SUCCESSFUL;
			}
		} else if (sync.mode == ATBM78x_DVBTX_MODE_DVBT2) {
			status |= ATBM78xRead(0x0b, 0x01, &a);
			status |= ATBM78xRead(0x0b, 0x02, &b);
			status |= ATBM78xRead(0x18, 0x2a, &c);
			status |= ATBM78xRead(0x24, 0x04, &d);
			// T2 needs bit 0 of both 0x0b/0x02 and 0x24/0x04; the latter is also what
			// ATBM78xGetSignalParamsT2() requires before it reads the PLP list.
			if ((b & 0x01) && (d & 0x01)) {
				if (status)
					return status;
				*lock = 1;
				return ATBM78x_SUCCESSFUL;
			}
			if (n >= 30 && a == 0)
				return status;
		}
		slept = ATBM78xSleep(30);
	}
	return slept | status;
}

ATBM78x_STATUS ATBM78xDVBTxChannelLockCheck(u8 *lock)
{
	struct ATBM78xSync sync = { .mode = 255 };
	ATBM78x_STATUS s = 0;
	bool tps = false, l1 = false;
	u8 a, b, c, d;
	int n;

	*lock = 0;
	for (n = 0; n < ATBM78x_T_SYNC_POLLS_CHANNEL; n++) {
		s |= ATBM78xPollSync(&sync);
		// The limits are tighter than in the parameter check: the 8th poll with no sign of a
		// signal, the 12th with detector activity only.
		if (n >= 11 && !sync.synced)
			return s;
		if (n >= 7 && !sync.synced && !sync.t2_maybe)
			return s;
		a = b = c = d = 0;
		if (sync.mode == ATBM78x_DVBTX_MODE_DVBT) {
			s |= ATBM78xRead(0x28, 0x2c, &a);
			s |= ATBM78xRead(0x95, 0x37, &b);
			tps |= a & 0x01;
			// T ends at the 15th poll without TPS and in any case at the 41st, before the lock bit
			// is looked at again. Only T2 can use all 60 polls.
			if ((n >= 14 && !tps) || n >= 40)
				return ATBM78x_SUCCESSFUL;
			if (b & 0x01) {
				if (s)
					return s;
				*lock = 1;
				return ATBM78x_SUCCESSFUL;
			}
		} else if (sync.mode == ATBM78x_DVBTX_MODE_DVBT2) {
			s |= ATBM78xRead(0x0b, 0x01, &a);
			s |= ATBM78xRead(0x0b, 0x02, &b);
			s |= ATBM78xRead(0x18, 0x2a, &c);
			s |= ATBM78xRead(0x17, 0xec, &d);
			// Bit 0 of 0x0b/0x01 alone is not a lock: it sets l1, and polling goes on until
			// 0x18/0x2a also shows bit 0.
			if ((a & 0x01) && !s) {
				l1 = true;
				if (c & 0x01) {
					*lock = 1;
					return ATBM78x_SUCCESSFUL;
				}
			} else if (!(a & 0x01) && (b & 0x01) && !s) {
				// Bit 0 of 0x0b/0x02 is enough to remember that L1 was seen, which switches off
				// the early exit at the 17th poll.
				l1 = true;
			} else if (a & 0x01) {
				// This branch is reached with the bit set only if s holds an error, so the error
				// is returned here.
				return s;
			} else if (n >= 16 && !l1) {
				return s;
			}
		}
		s |= ATBM78xSleep(50);
	}
	return s;
}

ATBM78x_STATUS ATBM78xDVBTxChannelLockCheckForManual(u8 *lock)
{
	ATBM78x_STATUS status = 0;
	int run;

	// Up to three complete checks, each with its own sync state and poll count; the first clean
	// lock ends the loop. If none locks, the status of the last run is returned, and it may be
	// success.
	for (run = 0; run < 3; run++) {
		status = ATBM78xDVBTxChannelLockCheck(lock);
		if (*lock == 1 && status == 0)
			return ATBM78x_SUCCESSFUL;
	}
	*lock = 0;
	return status;
}

ATBM78x_STATUS ATBM78xDVBTxSignalSyncLockFlag(u8 *flag)
{
	ATBM78x_STATUS status = 0;
	u8 t = 0, detector = 0, x = 0;

	status |= ATBM78xRead(0x88, 0x6d, &t);
	status |= ATBM78xRead(0x88, 0x71, &detector);
	status |= ATBM78xRead(0x88, 0x87, &x);
	// Only detector bit 0 counts here, whereas ATBM78xPollSync() accepts either of the two low
	// bits.
	status |= ATBM78xRead(0x88, 0x88, &x);
	*flag = (detector & 0x01) || t == 1;
	return status;
}

ATBM78x_STATUS ATBM78xDVBTxSignalParamsLockFlag(u8 *flag)
{
	ATBM78x_STATUS status = 0;
	u8 t2 = 0, t = 0, pre = 0, post = 0, fec = 0;

	*flag = 0;
	status |= ATBM78xRead(0x88, 0x6c, &t2);
	status |= ATBM78xRead(0x88, 0x6d, &t);
	// The T2 branch requires the T flag to be off, so T decides when both are set. For T2 any
	// non-zero value of 0x0b/0x01 is enough; for T it is the same 0x95/0x37 bit that the lock
	// checks use.
	if (t2 == 1 && t != 1) {
		status |= ATBM78xRead(0x0b, 0x01, &pre);
		status |= ATBM78xRead(0x0b, 0x02, &post);
		*flag = (post & 0x01) || pre != 0;
	} else if (t == 1) {
		status |= ATBM78xRead(0x95, 0x37, &fec);
		*flag = fec & 0x01;
	}
	return status;
}

ATBM78x_STATUS ATBM78xDVBTxScanSignalNerverLockStart(void)
{
	// Has to run before ATBM78xDVBTxScanSignalCheckLockFlag(), which measures elapsed time from
	// this stamp and collects sync in the flag cleared here.
	gpstATBM78xChip->sDspResetStartTime = (u32)ATBM78xGetCurrentTime();
	gpstATBM78xChip->su8SyncdFlag = 0;
	return ATBM78x_SUCCESSFUL;
}

ATBM78x_STATUS ATBM78xDVBTxScanSignalCheckLockFlag(u8 *never_lock, u8 *fec_lock)
{
	stATBM78xChip *chip = gpstATBM78xChip;
	// Unsigned 32-bit subtraction keeps the difference right when the clock value wraps between
	// the two calls.
	u32 elapsed = (u32)ATBM78xGetCurrentTime() - chip->sDspResetStartTime;
	ATBM78x_STATUS status = 0;
	u8 sync = 0, params = 0, t = 0;

	status |= ATBM78xFECLockFlag(fec_lock);
	status |= ATBM78xDVBTxSignalSyncLockFlag(&sync);
	// Remembered until the next start call, so a sync seen once still counts if it is gone at a
	// later check.
	if (sync == 1)
		chip->su8SyncdFlag = 1;
	status |= ATBM78xDVBTxSignalParamsLockFlag(&params);
	*never_lock = 0;
	// Up to 350 no verdict is given. From 351 to 550 the signal is given up if sync was never
	// seen, or from 380 on if T is flagged without parameters. From 551 on only the parameters
	// count: with sync seen but neither T nor parameters, 400 gives 0 and 551 gives 1.
	if (elapsed >= 351 && elapsed <= 550) {
		if (!chip->su8SyncdFlag)
			*never_lock = 1;
		status |= ATBM78xRead(0x88, 0x6d, &t);
		if (!params && t != 0 && elapsed >= 380)
			*never_lock = 1;
	} else if (elapsed >= 551) {
		*never_lock = !params;
	}
	return status;
}

ATBM78x_STATUS ATBM78xGetDVBTxCellID(u16 *cell_id)
{
	ATBM78x_STATUS status = 0;
	u8 t2 = 0, t = 0, lo = 0, hi = 0;

	*cell_id = 0;
	status |= ATBM78xRead(0x88, 0x6c, &t2);
	status |= ATBM78xRead(0x88, 0x6d, &t);
	// With no standard detected the ID stays 0, and the return comes before the latch is taken, so
	// there is nothing to release.
	if (t2 != 1 && t != 1)
		return status;
	// The latch covers both byte reads, and both branches meet at its release below.
	status |= ATBM78xLatchOn();
	if (t2 == 1) {
		status |= ATBM78xRead(0x0b, 0x15, &lo);
		status |= ATBM78xRead(0x0b, 0x16, &hi);
	} else {
		status |= ATBM78xRead(0x28, 0x28, &lo);
		status |= ATBM78xRead(0x28, 0x29, &hi);
	}
	status |= ATBM78xLatchOff();
	*cell_id = (u16)(hi << 8 | lo);
	return status;
}

ATBM78x_STATUS ATBM78xGetSignalParamsT(ATBM78x_DVBT_PARAMS *p)
{
	stATBM78xDvbConfig *cfg = &gpstATBM78xChip->gstATBM78xDvbConfig;
	ATBM78x_STATUS status = 0, tps_status;
	u8 tps = 0, v = 0, t = 0, swap = 0;

	// The starting values are the "UNKNOWN" positions of the name tables further down, so a field
	// that cannot be read prints as unknown.
	p->DvbtFFTMode = 3;
	p->DvbtGuardInterval = 4;
	p->DvbtConstellation = 3;
	p->DvbtHpCodeRate = 7;
	p->DvbtLpCodeRate = 7;
	p->DvbtHierarchy = 4;
	p->DvbtProfile = 0;
	p->DvbtCellId = 0;
	tps_status = ATBM78xRead(0x28, 0x2c, &tps);
	status |= tps_status;
	if (!tps_status && (tps & 0x01)) {
		status |= ATBM78xRead(0x28, 0x27, &v);
		p->DvbtFFTMode = v & 3;
		status |= ATBM78xRead(0x28, 0x26, &v);
		p->DvbtGuardInterval = v & 3;
		status |= ATBM78xRead(0x28, 0x22, &v);
		p->DvbtConstellation = v & 3;
		status |= ATBM78xRead(0x28, 0x23, &v);
		// Values 4 to 7 all become 4, the "UNKNOWN" entry.
		p->DvbtHierarchy = (v & 7) > 3 ? 4 : (v & 7);
		status |= ATBM78xRead(0x28, 0x24, &v);
		p->DvbtHpCodeRate = v & 7;
		// The LP code rate exists only with hierarchy 1 to 3; otherwise it keeps 7. Bit 0 of
		// 0x28/0x2b, the register ATBM78xSelectHierarchy() writes, tells that the LP stream is
		// selected.
		if (p->DvbtHierarchy >= 1 && p->DvbtHierarchy <= 3) {
			status |= ATBM78xRead(0x28, 0x25, &v);
			p->DvbtLpCodeRate = v & 7;
			status |= ATBM78xRead(0x28, 0x2b, &v);
			if (v & 0x01)
				p->DvbtProfile = 1;
		}
	} else {
		// Without TPS only the FFT size and guard interval can be filled in, from the
		// synchronisation registers, and only if T is flagged.
		status |= ATBM78xRead(0x88, 0x6d, &t);
		if (t & 0x01) {
			status |= ATBM78xRead(0x88, 0x63, &v);
			// This register uses the T2 numbering, where 1 is 2K and 3 is 8K, so the values are
			// mapped to the T numbers 0 and 1. Anything else stays unknown.
			if ((v & 7) == 1)
				p->DvbtFFTMode = 0;
			else if ((v & 7) == 3)
				p->DvbtFFTMode = 1;
			status |= ATBM78xRead(0x88, 0x64, &v);
			if ((v & 7) < 4)
				p->DvbtGuardInterval = v & 7;
		}
	}
	status |= ATBM78xRead(0x88, 0x6f, &swap);
	// The detected swap is combined with the configured one: if both are 1 the result is 0, as the
	// configured swap has already been applied.
	p->DvbtIQSwap = (swap & 0x01) ^ (cfg->DvbTxTunerInput.ui8IQSwapMode == 1);
	status |= ATBM78xGetDVBTxCellID(&p->DvbtCellId);
	return status;
}

ATBM78x_STATUS ATBM78xSetDefaultParamsT2(ATBM78x_DVBT2_PARAMS *p)
{
	// Most values lie at or past the last valid code of their field, so they read as unknown. The
	// cell, network and system IDs, the IQ swap and the PLP ID array are not touched.
	p->Dvbt2PayloadType = 4;
	p->u8FefInterval = 1;
	p->Dvbt2DataPLPType = 8;
	p->Dvbt2Constellation = 8;
	p->Dvbt2CodeRate = 8;
	p->Dvbt2PilotPattern = 16;
	p->Dvbt2SisoMiso = 7;
	p->Dvbt2Version = 3;
	p->Dvbt2FFTMode = 7;
	p->Dvbt2BandwidthExt = 2;
	p->Dvbt2GuardInterval = 7;
	p->Dvbt2StreamType = 2;
	p->Dvbt2BaseOrLiteType = 2;
	p->Dvbt2FecLengthType = 3;
	p->Dvbt2IssyType = 3;
	p->u32FefLength = 0;
	p->u8ConstellationRotation = 0;
	p->u8ActivePlpId = 0;
	p->u8FefType = 0;
	p->u8DataPlpNumber = 0;
	return ATBM78x_SUCCESSFUL;
}

static u8 ATBM78xReadMasked(ATBM78x_STATUS *status, u8 base, u8 offset, u8 mask)
{
	// Handing back the value while ORing the error into *status lets the reads below stand inside
	// expressions without losing a failure.
	u8 v = 0;

	*status |= ATBM78xRead(base, offset, &v);
	return v & mask;
}

ATBM78x_STATUS ATBM78xGetSignalParamsT2(ATBM78x_DVBT2_PARAMS *p)
{
	stATBM78xDvbConfig *cfg = &gpstATBM78xChip->gstATBM78xDvbConfig;
	ATBM78x_STATUS status = 0;
	u8 s1, ready = 0, count, plp_mode, issy, i;

	// The defaults matter for the PLP count and active ID, which stay 0 when the PLP list is not
	// ready. Whether T2 is locked is not tested here; ATBM78xPrintSignalParamsDVBTx() does that
	// before calling.
	ATBM78xSetDefaultParamsT2(p);
	p->Dvbt2FFTMode = ATBM78xReadMasked(&status, 0x88, 0x63, 7);
	p->Dvbt2BandwidthExt = ATBM78xReadMasked(&status, 0x0b, 0x04, 1);
	p->Dvbt2GuardInterval = ATBM78xReadMasked(&status, 0x88, 0x64, 7);
	p->Dvbt2PilotPattern = ATBM78xReadMasked(&status, 0x0b, 0x13, 15);
	s1 = ATBM78xReadMasked(&status, 0x0b, 0x05, 7);
	p->Dvbt2SisoMiso = s1;
	p->Dvbt2Version = min_t(u32, ATBM78xReadMasked(&status, 0x0b, 0x22, 15), 3);
	// S1 values 0 and 1 give 0 (base), 3 and 4 give 1 (lite), and the rest give 2 for neither.
	p->Dvbt2BaseOrLiteType = s1 <= 1 ? 0 : (s1 == 3 || s1 == 4) ? 1 : 2;

	// The latch stays on from here to the return statement, so the multi-byte values and the PLP
	// fields are all read under it.
	status |= ATBM78xLatchOn();
	// C does not fix which of the two reads runs first; the shift, not the order, puts each byte
	// in its place.
	p->Dvbt2CellId = ATBM78xReadMasked(&status, 0x0b, 0x15, 0xff) |
			 ATBM78xReadMasked(&status, 0x0b, 0x16, 0xff) << 8;
	p->Dvbt2NetworkId = ATBM78xReadMasked(&status, 0x0b, 0x17, 0xff) |
			    ATBM78xReadMasked(&status, 0x0b, 0x18, 0xff) << 8;
	p->Dvbt2T2SystemId = ATBM78xReadMasked(&status, 0x0b, 0x19, 0xff) |
			     ATBM78xReadMasked(&status, 0x0b, 0x1a, 0xff) << 8;
	p->u8FefType = ATBM78xReadMasked(&status, 0x0b, 0x72, 15);
	p->u8FefInterval = ATBM78xReadMasked(&status, 0x0b, 0x6e, 0xff);
	p->u32FefLength = ATBM78xReadMasked(&status, 0x0b, 0x6f, 0xff) |
			  (u32)ATBM78xReadMasked(&status, 0x0b, 0x70, 0xff) << 8 |
			  (u32)ATBM78xReadMasked(&status, 0x0b, 0x71, 0xff) << 16;
	status |= ATBM78xRead(0x24, 0x04, &ready);
	if (ready == 1) {
		count = ATBM78xReadMasked(&status, 0x24, 0x05, 0xff);
		p->u8DataPlpNumber = count;
		// The ID of entry i sits at offset i of base 0x23. Array entries from count upwards are
		// not written, so readers must stop at u8DataPlpNumber.
		for (i = 0; i < count; i++)
			p->u8DataPlpIdArray[i] = ATBM78xReadMasked(&status, 0x23, i, 0xff);
		plp_mode = ATBM78xReadMasked(&status, 0x24, 0x03, 1);
		// With a fixed PLP the active ID is the one that was selected; in automatic mode the first
		// ID of the list is reported.
		p->u8ActivePlpId = plp_mode ? ATBM78xReadMasked(&status, 0x24, 0x02, 0xff)
					    : ATBM78xReadMasked(&status, 0x23, 0x00, 0xff);
	}
	p->Dvbt2Constellation = ATBM78xReadMasked(&status, 0x0c, 0x2f, 7);
	p->Dvbt2CodeRate = ATBM78xReadMasked(&status, 0x0c, 0x38, 7);
	p->Dvbt2DataPLPType = ATBM78xReadMasked(&status, 0x0c, 0x30, 7);
	p->Dvbt2PayloadType = ATBM78xReadMasked(&status, 0x0c, 0x3d, 31);
	if (p->Dvbt2PayloadType > 3)
		p->Dvbt2PayloadType = 4;
	p->Dvbt2FecLengthType = ATBM78xReadMasked(&status, 0x0c, 0x2e, 3);
	p->u8ConstellationRotation = ATBM78xReadMasked(&status, 0x0c, 0x3e, 1);
	p->Dvbt2StreamType = ATBM78xReadMasked(&status, 0x17, 0x7a, 1);
	issy = ATBM78xReadMasked(&status, 0x17, 0x84, 1);
	// 0 means no ISSY; otherwise 1 or 2 according to 0x17/0x83, which is read only when ISSY is
	// present.
	p->Dvbt2IssyType = issy ? (ATBM78xReadMasked(&status, 0x17, 0x83, 1) ? 2 : 1) : 0;
	p->Dvbt2IQSwap = ATBM78xReadMasked(&status, 0x88, 0x70, 1) ^
			 (cfg->DvbTxTunerInput.ui8IQSwapMode == 1);
	return status | ATBM78xLatchOff();
}

// In each name table the position is the register code and the last entry must stay "UNKNOWN",
// because ATBM78xName() sends every larger value there. The reserved entries keep the later
// positions right.
static const char *const gStrDvbTFFTMode[] = { "2K", "8K", "RESERVED", "UNKNOWN" };
static const char *const gStrDvbTGuardInterval[] = { "1/32", "1/16", "1/8", "1/4", "UNKNOWN" };
static const char *const gStrDvbTConstellation[] = { "QPSK", "16QAM", "64QAM", "UNKNOWN" };
static const char *const gStrDvbTHierarchy[] = { "NONE", "a=1", "a=2", "a=4", "UNKNOWN" };
static const char *const gStrDvbTCodeRate[] = { "1/2",	     "2/3",	  "3/4",	"5/6",
						"7/8",	     "RESERVED5", "RESERVED6", "UNKNOWN" };
// T2 numbers its FFT sizes differently from T: 8K is 3 here but 1 in gStrDvbTFFTMode, so the
// tables cannot be exchanged.
static const char *const gStrDvbT2FFTMode[] = { "1K",  "2K",  "4K",	  "8K",
						"16K", "32K", "RESERVED", "UNKNOWN" };
static const char *const gStrDvbT2GuardInterval[] = { "1/32",	"1/16",	  "1/8",    "1/4",
						      "1/128", "19/128", "19/256", "UNKNOWN" };
static const char *const gStrDvbT2Version[] = { "V1.11", "V1.21", "V1.31", "UNKNOWN" };
static const char *const gStrDvbT2SisoMiso[] = { "SISO",      "MISO",	   "NON-T2",
						 "RESERVED3", "RESERVED4", "RESERVED5",
						 "RESERVED6", "RESERVED7", "UNKNOWN" };
static const char *const gStrDvbT2Constellation[] = { "QPSK",	   "16QAM",	"64QAM",
						      "256QAM",    "RESERVED4", "RESERVED5",
						      "RESERVED6", "RESERVED7", "UNKNOWN" };
static const char *const gStrDvbT2CodeRate[] = { "1/2", "3/5", "2/3", "3/4", "4/5",
						 "5/6", "1/3", "2/5", "UNKNOWN" };

/* The table's name of v, its last ("UNKNOWN") for a value beyond it. */
#define ATBM78xName(table, v) ((table)[min_t(u32, (v), ARRAY_SIZE(table) - 1)])

ATBM78x_STATUS ATBM78xPrintSignalParamsT(const ATBM78x_DVBT_PARAMS *p)
{
	ATBM78xPrintStr("FFT Mode:", ATBM78xName(gStrDvbTFFTMode, p->DvbtFFTMode));
	ATBM78xPrintStr("GuardInterval:", ATBM78xName(gStrDvbTGuardInterval, p->DvbtGuardInterval));
	ATBM78xPrintStr("Constellation:", ATBM78xName(gStrDvbTConstellation, p->DvbtConstellation));
	ATBM78xPrintStr("Hierarchy:", ATBM78xName(gStrDvbTHierarchy, p->DvbtHierarchy));
	ATBM78xPrintStr("HPCodeRate:", ATBM78xName(gStrDvbTCodeRate, p->DvbtHpCodeRate));
	// The same condition under which ATBM78xGetSignalParamsT() reads the LP code rate.
	if (p->DvbtHierarchy >= 1 && p->DvbtHierarchy <= 3)
		ATBM78xPrintStr("LPCodeRate:", ATBM78xName(gStrDvbTCodeRate, p->DvbtLpCodeRate));
	return ATBM78x_SUCCESSFUL;
}

ATBM78x_STATUS ATBM78xPrintSignalParamsT2(const ATBM78x_DVBT2_PARAMS *p)
{
	ATBM78xPrintStr("FFT Mode:", ATBM78xName(gStrDvbT2FFTMode, p->Dvbt2FFTMode));
	ATBM78xPrintStr("GuardInterval:", ATBM78xName(gStrDvbT2GuardInterval, p->Dvbt2GuardInterval));
	ATBM78xPrintStr("DVBT2Version:", ATBM78xName(gStrDvbT2Version, p->Dvbt2Version));
	ATBM78xPrintStr("SisoMiso:", ATBM78xName(gStrDvbT2SisoMiso, p->Dvbt2SisoMiso));
	ATBM78xPrintStr("PLPConstellation:",
			ATBM78xName(gStrDvbT2Constellation, p->Dvbt2Constellation));
	ATBM78xPrintStr("PLPCodeRate:", ATBM78xName(gStrDvbT2CodeRate, p->Dvbt2CodeRate));
	return ATBM78x_SUCCESSFUL;
}

ATBM78x_STATUS ATBM78xPrintSignalParamsDVBTx(ATBM78x_DVB_T_T2_SIGNAL_PARAMS *p)
{
	ATBM78x_STATUS status = 0;
	u8 t2 = 0, t = 0;

	status |= ATBM78xRead(0x88, 0x6c, &t2);
	status |= ATBM78xRead(0x88, 0x6d, &t);
	// A failed read returns before *p is touched. If neither standard is flagged, *p is also left
	// alone although the result is success, so the caller should preset DVBTxType to tell the
	// cases apart.
	if (status)
		return status;
	if (t2 == 1) {
		p->DVBTxType = ATBM78x_DVBTX_MODE_DVBT2;
		status |= ATBM78xGetSignalParamsT2(&p->Dvbt2SignalParams);
		ATBM78xPrintSignalParamsT2(&p->Dvbt2SignalParams);
	} else if (t == 1) {
		p->DVBTxType = ATBM78x_DVBTX_MODE_DVBT;
		status |= ATBM78xGetSignalParamsT(&p->DvbtSignalParams);
		ATBM78xPrintSignalParamsT(&p->DvbtSignalParams);
	}
	return status;
}

/* The LP (1) or HP (0) stream of a hierarchical DVB-T signal. */
static ATBM78x_STATUS ATBM78xSelectHierarchy(u8 lp, const char *error)
{
	ATBM78x_STATUS status = 0;

	// The stream is switched between a 1 and a 0 in 0x00/0x05, the same hold that the T2 profiles
	// use. The releasing 0 is written even if the switch itself fails.
	status |= ATBM78xWrite(0x00, 0x05, 1);
	status |= ATBM78xWrite(0x28, 0x2b, lp);
	status |= ATBM78xWrite(0x00, 0x05, 0);
	if (status && atbm7821_debug >= 4)
		pr_info("%s", error);
	return status;
}

ATBM78x_STATUS ATBM78xSetHierarchyLpT(void)
{
	return ATBM78xSelectHierarchy(1, "Error in set HierarchyLpT\n");
}

ATBM78x_STATUS ATBM78xSetDefaultHierarchyHpT(void)
{
	return ATBM78xSelectHierarchy(0, "Error in set HierarchyHpT\n");
}

ATBM78x_STATUS ATBM78xSetDVBT2BerTestOnOff(u8 on)
{
	ATBM78x_STATUS status = 0;

	status |= ATBM78xWrite(0x18, 0x97, on ? 1 : 0);
	// Off restores the 2 that the mode set writes here.
	status |= ATBM78xWrite(0x17, 0xf9, on ? 0 : 2);
	// The two values differ by the bits 0x2e that ATBM78xSetDVBTxMode() sets in this register:
	// 0xc1 | 0x2e = 0xef. The whole byte is written, so nothing of the former content is kept.
	status |= ATBM78xWrite(0x17, 0xd9, on ? 0xc1 : 0xef);
	return status | ATBM78xUpdatePulse();
}
