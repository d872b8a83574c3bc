// SPDX-License-Identifier: GPL-2.0
/*
 * FEC lock of the standard the chip runs (cable from the cable core's status
 * word, satellite and terrestrial from their decoders' lock bits), and the
 * periodic checks that act on the running standard.
 */
#include "atbm78x.h"

#include <linux/kernel.h>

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

/* Sizes the error-count windows of the running standard to 500 ms of stream. */
ATBM78x_STATUS ATBM78xDynamicCheckProcess(void)
{
	ATBM78x_STATUS status = 0;
	u8 done = 0, id = 0, sat = 0, cable = 0;

	status |= ATBM78xRead(0x00, 0x04, &done);
	status |= ATBM78xRead(0x00, 0x00, &id);
	if (!(done & 0x01))
		return status;
	status |= ATBM78xRead(0x00, 0x2b, &sat);
	status |= ATBM78xRead(0x00, 0x13, &cable);
	if (cable & 0x01)
		return status | ATBM78xUpdateDVBCBerPerWinWithPeroid(500);
	if (sat & 0x01)
		return status;
	return status | ATBM78xUpdateDVBTxBerPerWinWithPeroid(500);
}

/* Checks on a locked terrestrial signal that the crystal's sampling offset is calibrated. */
ATBM78x_STATUS ATBM78xCheckSDKPortForFAE(void)
{
	ATBM78x_STATUS status = 0;
	u8 lock = 0, sat = 0, cable = 0;
	s32 ppm = 0;

	status |= ATBM78xTSLockFlag(&lock);
	status |= ATBM78xRead(0x00, 0x2b, &sat);
	status |= ATBM78xRead(0x00, 0x13, &cable);
	if (!lock) {
		if (atbm7821_debug >= 4)
			pr_info("Signal not locked, Check function requires signal be locked\n");
		return status;
	}
	if ((cable & 0x01) || (sat & 0x01))
		return status;
	status |= ATBM78xGetDVBTxSampleOffsetPPM(&ppm);
	if ((ppm < -100 || ppm > 100) && atbm7821_debug >= 4)
		pr_info("Crystal Sample Offset not calibrated\n");
	return status;
}
