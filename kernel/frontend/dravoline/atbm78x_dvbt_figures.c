// SPDX-License-Identifier: GPL-2.0
/*
 * DVB-T/T2 signal figures (carrier offsets, SNR, BER, PER, quality and
 * strength), not built yet: neutral readbacks.
 */
#include "atbm78x.h"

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
