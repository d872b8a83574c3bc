// SPDX-License-Identifier: GPL-2.0
/*
 * FEC lock of the standard the chip runs: cable from the cable core's
 * status word, satellite and terrestrial from their decoders' lock bits.
 */
#include "atbm78x.h"

ATBM78x_STATUS ATBM78xFECLockFlag(u8 *lock)
{
	ATBM78x_STATUS status = 0;
	u8 cable = 0, sat = 0, mode = 255, a = 0, b = 0;
	u32 word = 0;

	*lock = 0;
	status |= ATBM78xRead(0x00, 0x13, &cable);
	status |= ATBM78xRead(0x00, 0x2b, &sat);
	if (cable & 0x01) {
		status |= ATBM78xDVBCRead(0x0008, &word);
		*lock = (word >> 5) & 1;
	} else if (sat & 0x01) {
		status |= ATBM78xDVBSxModeDetected(&mode);
		if (mode == ATBM78x_DVBSX_MODE_DVBS) {
			status |= ATBM78xRead(0x95, 0x37, &a);
			*lock = a & 1;
		} else if (mode == ATBM78x_DVBSX_MODE_DVBS2) {
			status |= ATBM78xRead(0x17, 0xec, &a);
			*lock = a & 1;
		}
	} else {
		status |= ATBM78xDVBTxModeDetected(&mode);
		if (status)
			return status;
		if (mode == ATBM78x_DVBTX_MODE_DVBT) {
			status |= ATBM78xRead(0x28, 0x2c, &a);
			status |= ATBM78xRead(0x95, 0x37, &b);
			*lock = (a & 1) && (b & 1);
		} else if (mode == ATBM78x_DVBTX_MODE_DVBT2) {
			status |= ATBM78xRead(0x17, 0xec, &a);
			*lock = a & 1;
		}
	}
	return status;
}
