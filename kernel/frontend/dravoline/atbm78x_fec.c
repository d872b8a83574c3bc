// SPDX-License-Identifier: GPL-2.0
/*
 * FEC lock of the running standard, not built yet: it reads no lock (the TS
 * lock flag still decides a tune's result).
 */
#include "atbm78x.h"

ATBM78x_STATUS ATBM78xFECLockFlag(u8 *lock)
{
	*lock = 0;
	return ATBM78x_SUCCESSFUL;
}
