// SPDX-License-Identifier: GPL-2.0
/*
 * Cable layer, not built yet: the mode set is refused with one log line and
 * the readbacks are neutral.
 */
#include "atbm78x.h"

#include <linux/kernel.h>

ATBM78x_STATUS ATBM78xSetDVBCMode(ATBM78x_DVBC_MODE_TYPE mode)
{
	pr_err("%s: DVB-C reception is not available in this driver\n", __func__);
	return ATBM78x_BAD_PARAMETER;
}

ATBM78x_STATUS ATBM78xDVBCChannelLockCheck(u8 *lock)
{
	*lock = 0;
	return ATBM78x_SUCCESSFUL;
}

ATBM78x_STATUS ATBM78xGetDVBCCarrierOffset(s32 *cfo_khz)
{
	*cfo_khz = 0;
	return ATBM78x_SUCCESSFUL;
}

ATBM78x_STATUS ATBM78xGetDVBCQAM(u8 *qam)
{
	*qam = ATBM78x_DVBC_UNKNOWN;
	return ATBM78x_SUCCESSFUL;
}

ATBM78x_STATUS ATBM78xGetDVBCSymbolRate(u32 *symbol_rate_kbd)
{
	*symbol_rate_kbd = 0;
	return ATBM78x_SUCCESSFUL;
}

ATBM78x_STATUS ATBM78xGetDVBCSNR(s32 *snr_x10)
{
	*snr_x10 = 0;
	return ATBM78x_SUCCESSFUL;
}

ATBM78x_STATUS ATBM78xGetDVBCSignalQuality(u8 *sqi)
{
	*sqi = 0;
	return ATBM78x_SUCCESSFUL;
}

ATBM78x_STATUS ATBM78xGetDVBCBER(u32 *ber)
{
	*ber = 0;
	return ATBM78x_SUCCESSFUL;
}

ATBM78x_STATUS ATBM78xGetDVBCPER(u32 *per)
{
	*per = 0;
	return ATBM78x_SUCCESSFUL;
}

ATBM78x_STATUS ATBM78xGetDVBCPENum(u32 *errors)
{
	*errors = 0;
	return ATBM78x_SUCCESSFUL;
}

ATBM78x_STATUS ATBM78xDVBCPerOptProcess(void)
{
	return ATBM78x_SUCCESSFUL;
}
