// SPDX-License-Identifier: GPL-2.0
/*
 * Satellite layer, not built yet: its mode sets are refused with one log
 * line and its readbacks are neutral.
 */
#include "atbm78x.h"

#include <linux/kernel.h>
#include <linux/string.h>

static ATBM78x_STATUS ATBM78xDVBSxRefused(const char *what)
{
	pr_err("%s: DVB-S/S2 reception is not available in this driver\n", what);
	return ATBM78x_BAD_PARAMETER;
}

ATBM78x_STATUS ATBM78xSetDvbSxModeOnly(void)
{
	return ATBM78xDVBSxRefused(__func__);
}

ATBM78x_STATUS ATBM78xSetDvbSxMode(u32 symbol_rate_hz)
{
	return ATBM78xDVBSxRefused(__func__);
}

ATBM78x_STATUS ATBM78xDVBSxChannelLockCheck(u8 *lock)
{
	*lock = 0;
	return ATBM78x_SUCCESSFUL;
}

ATBM78x_STATUS ATBM78xDVBSxGetLockingStatus(stATBM78x_LOCKING_STATUS *status)
{
	memset(status, 0, sizeof(*status));
	return ATBM78x_SUCCESSFUL;
}

ATBM78x_STATUS ATBM78xDVBSxModeDetected(u8 *mode)
{
	*mode = 255;
	return ATBM78x_SUCCESSFUL;
}

ATBM78x_STATUS ATBM78xGetDVBSxSignalParams(ATBM78x_DVBSx_SIGNAL_PARAMS *params)
{
	memset(params, 0, sizeof(*params));
	params->DVBSxModu = 4;
	params->DVBSxType = 255;
	params->DVBSCodeRate = 5;
	params->DVBS2CodeRate = 12;
	params->DVBS2XCodeRate = 21;
	return ATBM78x_SUCCESSFUL;
}

ATBM78x_STATUS ATBM78xGetDVBSxLockedCFO(s32 *cfo_khz)
{
	*cfo_khz = 0;
	return ATBM78x_SUCCESSFUL;
}

ATBM78x_STATUS ATBM78xGetDVBSxSNR(s32 *snr_x10)
{
	*snr_x10 = 0;
	return ATBM78x_SUCCESSFUL;
}

ATBM78x_STATUS ATBM78xGetDVBSxBER(u32 *ber)
{
	*ber = 0;
	return ATBM78x_SUCCESSFUL;
}

ATBM78x_STATUS ATBM78xGetDVBSxPER(u32 *per)
{
	*per = 1000000000u;
	return ATBM78x_SUCCESSFUL;
}

ATBM78x_STATUS ATBM78xGetDVBSxSignalQuality(u8 *sqi)
{
	*sqi = 0;
	return ATBM78x_SUCCESSFUL;
}
