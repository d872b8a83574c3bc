// SPDX-License-Identifier: GPL-2.0
/*
 * Terrestrial layer and its signal figures, not built yet: the mode set is
 * refused with one log line and the readbacks are neutral.
 */
#include "atbm78x.h"

#include <linux/kernel.h>
#include <linux/string.h>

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
