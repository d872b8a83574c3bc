// SPDX-License-Identifier: GPL-2.0
/*
 * Terrestrial layer: the IF and rate words and the front-end filter that the
 * cable layer shares. The DVB-T/T2 reception itself and its signal figures
 * are not built yet: the mode set is refused with one log line and the
 * readbacks are neutral.
 */
#include "atbm78x.h"

#include <linux/kernel.h>
#include <linux/string.h>

/* No row of the filter has chip data here: a set-up that needs one is refused. */
static const stATBM78xFilterRow ATBM78xBandWidthFilterRows[ATBM78x_FILTER_ROWS];
const stATBM78xFilterRow *gpATBM78xBandWidthFilter = ATBM78xBandWidthFilterRows;

static const u8 ui8DvbxFilterMod[ATBM78x_FILTER_ROWS] = { 2, 2, 2, 2, 2, 2, 2, 2, 1, 0 };
static const u8 ui8DvbxBWMode[ATBM78x_FILTER_ROWS] = { 4, 4, 3, 3, 2, 2, 1, 1, 0, 0 };

#define ATBM78x_BANDWIDTH_8M 4

/* Rate-word numerator and denominator per terrestrial bandwidth type. */
static void ATBM78xBandwidthRatio(u8 type, u32 *numerator, u32 *denominator)
{
	static const u32 ratios[5][2] = { { 71, 131 }, { 7, 40 }, { 7, 48 }, { 1, 8 }, { 7, 64 } };

	*numerator = type < 5 ? ratios[type][0] : 7;
	*denominator = type < 5 ? ratios[type][1] : 80;
}

static bool ATBM78xClockIs24M(u32 clock_khz)
{
	return clock_khz >= 24000 && clock_khz <= 24999;
}

/* Filter table index of a bandwidth type; 2 x type above 9 is replaced by 8. */
static int ATBM78xFilterIndex(u8 type, u32 clock_khz)
{
	if (2 * (u32)type > 9)
		return 8;
	return 2 * type + (ATBM78xClockIs24M(clock_khz) ? 0 : 1);
}

static ATBM78x_STATUS ATBM78xWriteLE(u8 base, u8 offset, u64 value, int bytes)
{
	ATBM78x_STATUS status = 0;
	int i;

	for (i = 0; i < bytes; i++)
		status |= ATBM78xWrite(base, (u8)(offset + i), (u8)(value >> (8 * i)));
	return status;
}

ATBM78x_STATUS ATBM78xSetFreqAndRateRatio(stATBM78xDvbConfig *config)
{
	u32 clock = config->ui32DemodClkKHz, if_khz, x;
	ATBM78x_STATUS status = 0;
	u64 ratio;

	if (ATBM78xIsTerrestrialType(config->ui8ConfigDVBType))
		if_khz = config->DvbTxTunerInput.u32IFFrequencyKHz;
	else if (config->ui8ConfigDVBType == ATBM78x_DVB_TYPE_CABLE)
		if_khz = config->DvbCTunerInput.u32IFFrequencyKHz;
	else
		if_khz = 24000;
	x = if_khz >= clock ? if_khz - clock : if_khz;
	ratio = ATBM78xDivide64((u64)x << 36, clock);
	status |= ATBM78xWriteLE(0x0a, 0x00, ratio, 5);
	status |= ATBM78xWriteLE(0x0a, 0xbc, ATBM78xDivide64((u64)if_khz * 32768 + 248, 500), 3);
	return status;
}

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
	return type == ATBM78x_BANDWIDTH_8M ? -1 : ATBM78xFilterIndex(type, clock);
}

static ATBM78x_STATUS ATBM78xWriteFilterRow(int idx)
{
	const stATBM78xFilterRow *row = &gpATBM78xBandWidthFilter[idx];
	ATBM78x_STATUS status = 0;
	int k;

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
	static const u32 fsadc[2] = { 1572864, 1992300 }, inv_fsadc[2] = { 87381, 68985 };
	ATBM78x_STATUS status = 0;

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

	status = ATBM78xRead(0x00, 0x00, &id);
	row = ATBM78xBandWidthFilterRow(config, id);
	if (row >= 0 && !gpATBM78xBandWidthFilter[row].present) {
		pr_err("%s: no chip data for front-end filter row %d, nothing written\n", __func__, row);
		return status | ATBM78x_BAD_PARAMETER;
	}
	if (ATBM78xIsTerrestrialType(type_code)) {
		type = config->DvbTxTunerInput.ui8BandwidthType;
		gpstATBM78xChip->u8sDVBTxBandwidth = type;
		idx = ATBM78xFilterIndex(type, clock);
		if (row >= 0)
			status |= ATBM78xWriteFilterRow(row);
		status |= ATBM78xWrite(0x0a, 0xfb, ui8DvbxFilterMod[idx]);
		status |= ATBM78xWriteFSADC(idx, clock);
		status |= ATBM78xWrite(0x0a, 0xb9, ui8DvbxBWMode[idx]);
		ATBM78xBandwidthRatio(type, &numerator, &denominator);
	} else if (type_code == ATBM78x_DVB_TYPE_CABLE || type_code == ATBM78x_DVB_TYPE_CABLE_C2) {
		type = config->DvbCTunerInput.ui8BandwidthType;
		if (id == ATBM78X_CHIP_ID_A8 || id == ATBM78X_CHIP_ID_A6) {
			idx = ATBM78xFilterIndex(type, clock);
			if (row >= 0) {
				status |= ATBM78xWriteFilterRow(row);
				status |= ATBM78xWrite(0x0a, 0xb9, ui8DvbxBWMode[idx]);
				status |= ATBM78xWriteLE(0x0a, 0xbf, (idx & 1) ? 1992300 : 1572864, 3);
			}
		} else {
			idx = ATBM78xClockIs24M(clock) ? 8 : 9;
		}
		status |= ATBM78xWriteFSADC(idx, clock);
		if (type != 2)
			return status;
		numerator = 7;
		denominator = 48;
	} else {
		return status;
	}
	rate = ATBM78xDivide64(ATBM78xDivide64((u64)clock * numerator << 27, denominator), 1000);
	status |= ATBM78xWriteLE(0x0a, 0x05, rate, 4);
	if (!ATBM78xIsTerrestrialType(type_code))
		status |= ATBM78xWrite(0x0a, 0xfb, 2);
	return status;
}

ATBM78x_STATUS ATBM78xSwapIQ(u8 swap)
{
	return ATBM78xWrite(0x03, 0x02, swap);
}

ATBM78x_STATUS ATBM78xSetADC(u8 value)
{
	return ATBM78xWrite(0x03, 0x00, value);
}

ATBM78x_STATUS ATBM78xSetDVBTxMode(u32 bandwidth_khz)
{
	pr_err("%s: DVB-T/T2 reception is not available in this driver\n", __func__);
	return ATBM78x_BAD_PARAMETER;
}

ATBM78x_STATUS ATBM78xSetAutoPLPT2(void)
{
	return ATBM78x_SUCCESSFUL;
}

ATBM78x_STATUS ATBM78xSetDVBT2DisablePLPDecode(void)
{
	return ATBM78x_SUCCESSFUL;
}

ATBM78x_STATUS ATBM78xSetDVBT2EnablePLPDecode(void)
{
	return ATBM78x_SUCCESSFUL;
}

ATBM78x_STATUS ATBM78xSetPLPForMultiPLPDVBT2(u8 plp_id)
{
	return ATBM78x_SUCCESSFUL;
}

ATBM78x_STATUS ATBM78xDVBTxSignalParamsLockCheck(u8 *lock)
{
	*lock = 0;
	return ATBM78x_SUCCESSFUL;
}

ATBM78x_STATUS ATBM78xDVBTxModeDetected(u8 *mode)
{
	*mode = 255;
	return ATBM78x_SUCCESSFUL;
}

ATBM78x_STATUS ATBM78xDVBTxChannelLockCheck(u8 *lock)
{
	*lock = 0;
	return ATBM78x_SUCCESSFUL;
}

ATBM78x_STATUS ATBM78xGetSignalParamsT(ATBM78x_DVBT_PARAMS *params)
{
	memset(params, 0, sizeof(*params));
	params->DvbtFFTMode = 3;
	params->DvbtGuardInterval = 4;
	params->DvbtConstellation = 3;
	params->DvbtHpCodeRate = 7;
	params->DvbtLpCodeRate = 7;
	params->DvbtHierarchy = 4;
	params->DvbtProfile = 2;
	return ATBM78x_SUCCESSFUL;
}

ATBM78x_STATUS ATBM78xGetSignalParamsT2(ATBM78x_DVBT2_PARAMS *params)
{
	memset(params, 0, sizeof(*params));
	params->Dvbt2Constellation = 8;
	params->Dvbt2CodeRate = 8;
	return ATBM78x_SUCCESSFUL;
}

ATBM78x_STATUS ATBM78xGetDVBTCFO(s32 *cfo_khz)
{
	*cfo_khz = 0;
	return ATBM78x_SUCCESSFUL;
}

ATBM78x_STATUS ATBM78xGetDVBT2CFO(s32 *cfo_khz)
{
	*cfo_khz = 0;
	return ATBM78x_SUCCESSFUL;
}

ATBM78x_STATUS ATBM78xGetDVBTxSNR(u32 *snr_x10)
{
	*snr_x10 = 0;
	return ATBM78x_SUCCESSFUL;
}

ATBM78x_STATUS ATBM78xGetDVBTxBER(u32 *ber)
{
	*ber = 0;
	return ATBM78x_SUCCESSFUL;
}

ATBM78x_STATUS ATBM78xGetDVBTxPER(u32 *per)
{
	*per = 0;
	return ATBM78x_SUCCESSFUL;
}

ATBM78x_STATUS ATBM78xGetDVBTxPENum(u32 *errors)
{
	*errors = 0;
	return ATBM78x_SUCCESSFUL;
}

ATBM78x_STATUS ATBM78xDVBTxSignalQuality(u8 *sqi)
{
	*sqi = 0;
	return ATBM78x_SUCCESSFUL;
}

ATBM78x_STATUS ATBM78xGetDVBTxSignalStrength(u8 *ssi, s8 rssi_dbm)
{
	*ssi = 0;
	return ATBM78x_SUCCESSFUL;
}
