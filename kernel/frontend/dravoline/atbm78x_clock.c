// SPDX-License-Identifier: GPL-2.0
/*
 * ATBM78xx chip layer: clock generator setup per standard, power-on, output
 * pin roles, standby and wake-up, and the millisecond time base.
 */
#include "atbm78x.h"

#include <linux/kernel.h>
#include <linux/math64.h>

#include <tvndvb/torvane_dvb.h>

/* PLL divider bytes per mode: N_FB, N_TS, N_SYS and the standard's fourth. */
static const u8 ClkModeList[3][4] = {
	{ 0x29, 0x4c, 0x44, 0x46 },
	{ 0x32, 0x50, 0x45, 0x48 },
	{ 0x33, 0x4e, 0x45, 0x48 },
};
// Row order follows the mode number. The low five bits of the fourth byte are the ADC divider that
// ATBMWagtailDVBSxClkSet divides by, so a new row must keep them non-zero; the present rows give
// 4, 5, 6 and 4.
static const u8 DVBSxClkModeList[4][4] = {
	{ 0x29, 0x48, 0x44, 0x44 },
	{ 0x2a, 0x48, 0x44, 0x45 },
	{ 0x33, 0x4a, 0x45, 0x46 },
	{ 0x28, 0x06, 0x04, 0x04 },
};
// The first three bytes go to the same registers as in the other two tables, but the fourth goes
// to 0x0c here, against 0x24 for terrestrial and 0x20 for satellite. Rows can't be moved between
// tables.
static const u8 DVBCxClkModeList[4][4] = {
	{ 0x2a, 0x52, 0x47, 0x55 },
	{ 0x32, 0x56, 0x4a, 0x59 },
	{ 0x34, 0x58, 0x48, 0x5a },
	{ 0x28, 0x0f, 0x04, 0x14 },
};

/*
 * Satellite modes whose system and ADC clocks are known. Modes 0 and 1 have
 * divider bytes but no known clocks, and the satellite layer divides by the
 * ADC clock: they are refused.
 */
static int ATBM78xDVBSxClkModeKnown(u32 mode)
{
	return mode == WAGTAIL_CLOCK_DVBSX_MODE_3 || mode == WAGTAIL_CLOCK_DVBSX_MODE_4;
}

// Folds the bus result into the caller's status while returning the id, so a set-up can branch on
// the chip and still report a failed read at its end.
static u8 ATBM78xReadChipID(ATBM78x_STATUS *status)
{
	u8 id = 0;

	*status |= ATBM78xChipID(&id);
	return id;
}

// Only records the mode; no register changes until ATBM78xSetSysClkClockDVBSx next runs. A refused
// mode leaves the previous one in force.
ATBM78x_STATUS ATBM78xSetWagtailDVBSxClkMode(u8 mode)
{
	if (mode >= ARRAY_SIZE(DVBSxClkModeList)) {
		pr_err("dvbs_clock_mode %u out of range 0..3, keeping mode %d\n", mode,
		       (int)gpstATBM78xChip->WagtailDVBSxClkMode);
		return ATBM78x_BAD_PARAMETER;
	}
	if (!ATBM78xDVBSxClkModeKnown(mode)) {
		pr_err("dvbs_clock_mode %u not supported (no system/ADC clock for it), keeping mode %d\n",
		       mode, (int)gpstATBM78xChip->WagtailDVBSxClkMode);
		return ATBM78x_BAD_PARAMETER;
	}
	gpstATBM78xChip->WagtailDVBSxClkMode = (WAGTAIL_DVBSX_CLOCK_MODE)mode;
	return ATBM78x_SUCCESSFUL;
}

// Every row of the cable table is accepted, unlike the satellite setter, which also asks for known
// clocks. The dividers reach the chip at the next ATBM78xSetSysClkClockDVBC.
ATBM78x_STATUS ATBM78xSetWagtailDVBCxClkMode(u8 mode)
{
	if (mode >= ARRAY_SIZE(DVBCxClkModeList)) {
		pr_err("dvbc_clock_mode %u out of range 0..3, keeping mode %d\n", mode,
		       (int)gpstATBM78xChip->WagtailDVBCxClkMode);
		return ATBM78x_BAD_PARAMETER;
	}
	gpstATBM78xChip->WagtailDVBCxClkMode = (WAGTAIL_DVBCX_CLOCK_MODE)mode;
	return ATBM78x_SUCCESSFUL;
}

void ATBMWagtailDVBTxClkSet(WAGTAIL_DVBTX_CLOCK_MODE mode)
{
	ATBM78x_STATUS status = 0;
	// The unsigned copy turns a negative enum value into a huge one, so the single upper bound
	// below covers both ends before the table is indexed.
	u32 m = (u32)mode;

	if (m >= ARRAY_SIZE(ClkModeList)) {
		pr_err("terrestrial clock mode %u out of range 0..2\n", m);
		return;
	}
	// Stored ahead of the chip check, so the mode is remembered on other chip ids too, where no
	// divider is written.
	gpstATBM78xChip->WagtailDVBTxClkMode = mode;
	if (ATBM78xReadChipID(&status) != ATBM78X_CHIP_ID_A8)
		return;
	ATBM78xWrite(0x06, 0x06, ClkModeList[m][0]);
	ATBM78xWrite(0x06, 0x0a, ClkModeList[m][1]);
	ATBM78xWrite(0x06, 0x0b, ClkModeList[m][2]);
	ATBM78xWrite(0x06, 0x24, ClkModeList[m][3]);
}

void ATBMWagtailDVBCxClkSet(WAGTAIL_DVBCX_CLOCK_MODE mode)
{
	ATBM78x_STATUS status = 0;
	u32 m = (u32)mode;

	if (m >= ARRAY_SIZE(DVBCxClkModeList)) {
		pr_err("cable clock mode %u out of range 0..3\n", m);
		return;
	}
	gpstATBM78xChip->WagtailDVBCxClkMode = mode;
	if (ATBM78xReadChipID(&status) != ATBM78X_CHIP_ID_A8)
		return;
	ATBM78xWrite(0x06, 0x06, DVBCxClkModeList[m][0]);
	ATBM78xWrite(0x06, 0x0a, DVBCxClkModeList[m][1]);
	ATBM78xWrite(0x06, 0x0b, DVBCxClkModeList[m][2]);
	ATBM78xWrite(0x06, 0x0c, DVBCxClkModeList[m][3]);
}

// Writes the divider bytes, then three values derived from the resulting ADC clock in kHz. Unlike
// the terrestrial and cable versions it does not store the mode, and it reads the symbol rate from
// the shared configuration, which must therefore be filled in before the call.
void ATBMWagtailDVBSxClkSet(WAGTAIL_DVBSX_CLOCK_MODE mode)
{
	ATBM78x_STATUS status = 0;
	u32 m = (u32)mode, clk, v;
	u8 n_adc;

	if (m >= ARRAY_SIZE(DVBSxClkModeList)) {
		pr_err("satellite clock mode %u out of range 0..3\n", m);
		return;
	}
	if (ATBM78xReadChipID(&status) != ATBM78X_CHIP_ID_A8)
		return;
	ATBM78xWrite(0x06, 0x06, DVBSxClkModeList[m][0]);
	ATBM78xWrite(0x06, 0x0a, DVBSxClkModeList[m][1]);
	ATBM78xWrite(0x06, 0x0b, DVBSxClkModeList[m][2]);
	ATBM78xWrite(0x06, 0x20, DVBSxClkModeList[m][3]);
	n_adc = DVBSxClkModeList[m][3] & 0x1f;
	// A 24000 kHz reference times the first byte, divided by the ADC divider and by two. Row 2:
	// 0x33 is 51 and 0x46 & 0x1f is 6, so 51 * 24000 / 6 / 2 = 102000 kHz. Row 3 gives 40 * 24000
	// / 4 / 2 = 120000 kHz.
	clk = (u32)DVBSxClkModeList[m][0] * 24000 / n_adc / 2;

	/* Low symbol rates: a slower clock. */
	if (gpstATBM78xChip->u8ATBM78xDVBSx255kSupport && m == WAGTAIL_CLOCK_DVBSX_MODE_3 &&
	    gpstATBM78xChip->gstATBM78xDvbConfig.DvbSxTunerInput.ui32SymbolRateHz < 980000) {
		// Replaces the four bytes just written. The same formula still holds: 0x28 is 40 and the
		// divider is 8, so 40 * 24000 / 8 / 2 = 60000 kHz, the value set by hand below.
		ATBM78xWrite(0x06, 0x06, 0x28);
		ATBM78xWrite(0x06, 0x0a, 0x0c);
		ATBM78xWrite(0x06, 0x0b, 0x08);
		ATBM78xWrite(0x06, 0x20, 0x08);
		clk = 60000;
	}

	// The numerator is 2^23 * 1000 and needs 64 bits. At 102000 kHz the result is 82241 (0x14141).
	// At 60000 kHz it would be 139810, more than 17 bits hold, so it is capped at 0x1ffff.
	v = (u32)min_t(u64, div_u64(8388608000ULL, clk), 0x1ffff);
	ATBM78xWrite(0x09, 0xb1, (u8)v);
	ATBM78xWrite(0x09, 0xb2, (u8)(v >> 8));
	ATBM78xWrite(0x09, 0xb3, (u8)(v >> 16));

	// The clock in MHz scaled by 32768: 102000 kHz gives 3342336 (0x330000), written low byte
	// first. The top byte keeps six bits, and 120000 kHz (0x3c0000) still fits.
	v = (u32)div_u64((u64)clk * 32768, 1000);
	ATBM78xWrite(0x09, 0xbe, (u8)v);
	ATBM78xWrite(0x09, 0xbf, (u8)(v >> 8));
	ATBM78xWrite(0x09, 0xc0, (u8)((v >> 16) & 0x3f));

	// The same clock in Hz as a 28-bit number, low byte first: 102000 kHz becomes 102000000, or
	// 0x06146580, so the last register gets 0x06.
	v = clk * 1000;
	ATBM78xWrite(0x15, 0x86, (u8)v);
	ATBM78xWrite(0x15, 0x87, (u8)(v >> 8));
	ATBM78xWrite(0x15, 0x88, (u8)(v >> 16));
	ATBM78xWrite(0x15, 0x89, (u8)((v >> 24) & 0x0f));
}

/* One (base, offset, value) step of a clock sequence. */
struct atbm78x_reg_step {
	u8 base;
	u8 offset;
	u8 value;
};

// A failed write does not stop the sequence: the remaining steps still go out and the failure
// shows in the combined status.
static ATBM78x_STATUS ATBM78xWriteSteps(const struct atbm78x_reg_step *steps, size_t n)
{
	ATBM78x_STATUS status = 0;
	size_t i;

	for (i = 0; i < n; i++)
		status |= ATBM78xWrite(steps[i].base, steps[i].offset, steps[i].value);
	return status;
}

/* Loop-filter pulses and PLL restart, common to the three standards. */
static const struct atbm78x_reg_step pll_kick[] = { { 0x06, 0x21, 0x7b }, { 0x06, 0x21, 0x73 } };

/* Steps the terrestrial and cable set-ups share, before and after their own. */
static const struct atbm78x_reg_step txc_pre[] = {
	{ 0x06, 0x01, 0 }, { 0x06, 0x00, 0 }, { 0x06, 0x02, 0 }, { 0x06, 0x03, 0 },
	{ 0x06, 0x31, 0 }, { 0x06, 0x23, 0 }, { 0x06, 0x09, 0x48 }, { 0x06, 0x08, 0x10 },
	{ 0x06, 0x11, 0 }, { 0x06, 0x12, 0 }, { 0x06, 0x13, 0 },
};
// Order matters inside the list, since 0x32 is written 1 and then 0 as a pulse, and register 0x01,
// cleared at the start of txc_pre, gets its final value last.
static const struct atbm78x_reg_step txc_end[] = {
	{ 0x06, 0x08, 0x28 }, { 0x06, 0x32, 1 }, { 0x06, 0x32, 0 }, { 0x06, 0x01, 0x05 },
};

/* After the standard's divider bytes: its own steps, the PLL kick, its end steps. */
static ATBM78x_STATUS ATBM78xFinishClockSetup(const struct atbm78x_reg_step *post, size_t npost,
					      const struct atbm78x_reg_step *end, size_t nend)
{
	// The caller must have written the opening steps and divider bytes already. The waits on both
	// sides of the kick keep it apart from the writes before and after it.
	ATBM78x_STATUS status = ATBM78xWriteSteps(post, npost);

	ATBM78xSleep(5);
	status |= ATBM78xWriteSteps(pll_kick, ARRAY_SIZE(pll_kick));
	ATBM78xSleep(5);
	status |= ATBM78xWriteSteps(end, nend);
	return status;
}

// Clears 0x01/0x0c, then on the A8 chip runs the opening steps, the dividers of the stored mode
// and the closing steps. On other chip ids only that first write and the recorded DiSEqC clock
// take effect.
ATBM78x_STATUS ATBM78xSetSysClkClockDVBTx(void)
{
	// Register 0x24 is left out on purpose: ATBMWagtailDVBTxClkSet has just put the mode's fourth
	// byte there, and a constant here would overwrite it. The satellite list omits 0x20 and the
	// cable list 0x0c for the same reason.
	static const struct atbm78x_reg_step post[] = {
		{ 0x06, 0x07, 0 }, { 0x06, 0x09, 0x41 }, { 0x06, 0x0c, 0x19 }, { 0x06, 0x0e, 0x08 },
		{ 0x06, 0x0f, 0 }, { 0x06, 0x10, 0x44 }, { 0x06, 0x17, 0 }, { 0x06, 0x19, 0x20 },
		{ 0x06, 0x1b, 0x0c }, { 0x06, 0x20, 0x44 },
	};
	ATBM78x_STATUS status = 0;

	status |= ATBM78xWrite(0x01, 0x0c, 0);
	ATBM78xSleep(1);
	if (ATBM78xReadChipID(&status) == ATBM78X_CHIP_ID_A8) {
		status |= ATBM78xWriteSteps(txc_pre, ARRAY_SIZE(txc_pre));
		ATBMWagtailDVBTxClkSet(gpstATBM78xChip->WagtailDVBTxClkMode);
		status |= ATBM78xFinishClockSetup(post, ARRAY_SIZE(post), txc_end, ARRAY_SIZE(txc_end));
	}
	// Kept in the shared chip record for ATBM78xDiseqcSetClock, which derives the 22 kHz carrier
	// from it. Each standard's set-up must update it along with the clocks.
	gpstATBM78xChip->gATBM78xDiseqcClockKHz = 63000;
	return status;
}

// Besides programming the clock generator, this publishes the system and ADC clocks the satellite
// layer calculates with. The registers and these published values have to change together.
ATBM78x_STATUS ATBM78xSetSysClkClockDVBSx(void)
{
	static const struct atbm78x_reg_step pre[] = {
		{ 0x06, 0x01, 0 }, { 0x06, 0x00, 0 }, { 0x06, 0x02, 0x08 }, { 0x06, 0x03, 0 },
		{ 0x06, 0x31, 0xa0 }, { 0x06, 0x09, 0x48 }, { 0x06, 0x08, 0x10 }, { 0x06, 0x11, 0 },
		{ 0x06, 0x12, 0 }, { 0x06, 0x13, 0 },
	};
	static const struct atbm78x_reg_step post[] = {
		{ 0x06, 0x07, 0 }, { 0x06, 0x09, 0x41 }, { 0x06, 0x0c, 0x84 }, { 0x06, 0x0e, 0x08 },
		{ 0x06, 0x0f, 0 }, { 0x06, 0x10, 0x44 }, { 0x06, 0x17, 0 }, { 0x06, 0x19, 0x20 },
		{ 0x06, 0x1b, 0x0c }, { 0x06, 0x24, 0x86 },
	};
	static const struct atbm78x_reg_step end[] = {
		{ 0x06, 0x08, 0x28 }, { 0x06, 0x32, 1 }, { 0x06, 0x32, 0 }, { 0x06, 0x24, 0x86 },
		{ 0x06, 0x07, 0x14 }, { 0x06, 0x01, 0x55 },
	};
	ATBM78x_STATUS status = 0;
	u32 mode = (u32)gpstATBM78xChip->WagtailDVBSxClkMode;

	// Checked before the first register write, so a refused mode leaves both the chip and the
	// recorded clocks as they were.
	if (!ATBM78xDVBSxClkModeKnown(mode)) {
		pr_err("satellite clock mode %u not supported (no system/ADC clock for it)\n",
		       mode);
		return ATBM78x_BAD_PARAMETER;
	}
	status |= ATBM78xWrite(0x01, 0x0c, 0);
	if (ATBM78xReadChipID(&status) == ATBM78X_CHIP_ID_A8) {
		ATBM78xSleep(1);
		status |= ATBM78xWriteSteps(pre, ARRAY_SIZE(pre));
		ATBMWagtailDVBSxClkSet(gpstATBM78xChip->WagtailDVBSxClkMode);
		status |= ATBM78xFinishClockSetup(post, ARRAY_SIZE(post), end, ARRAY_SIZE(end));
	} else {
		ATBM78xSleep(1);
	}
	// Recorded for every chip id, not just A8. The 102000 kHz ADC clock matches what the divider
	// bytes of this mode work out to, and the DiSEqC clock is half the system clock in both
	// branches.
	if (mode == WAGTAIL_CLOCK_DVBSX_MODE_3) {
		gpstATBM78xChip->gstATBM78xDvbConfig.ui32DVBSSysClkKHz = 122400;
		gpstATBM78xChip->gstATBM78xDvbConfig.ui32DVBSAdcClkKHz = 102000;
		gpstATBM78xChip->gATBM78xDiseqcClockKHz = 61200;
	} else {
		gpstATBM78xChip->gstATBM78xDvbConfig.ui32DVBSSysClkKHz = 120000;
		gpstATBM78xChip->gstATBM78xDvbConfig.ui32DVBSAdcClkKHz = 120000;
		gpstATBM78xChip->gATBM78xDiseqcClockKHz = 60000;
	}
	ATBM78xSleep(1);
	return status;
}

// Shares txc_pre and txc_end with terrestrial, so a change to either list affects both standards;
// only the divider row and the middle steps differ.
ATBM78x_STATUS ATBM78xSetSysClkClockDVBC(void)
{
	static const struct atbm78x_reg_step post[] = {
		{ 0x06, 0x07, 0 }, { 0x06, 0x09, 0x41 }, { 0x06, 0x0e, 0x08 }, { 0x06, 0x0f, 0 },
		{ 0x06, 0x10, 0x44 }, { 0x06, 0x17, 0 }, { 0x06, 0x19, 0x20 }, { 0x06, 0x1b, 0x0c },
		{ 0x06, 0x20, 0x45 }, { 0x06, 0x24, 0x88 },
	};
	ATBM78x_STATUS status = 0;

	status |= ATBM78xWrite(0x01, 0x0c, 0);
	ATBM78xSleep(1);
	if (ATBM78xReadChipID(&status) == ATBM78X_CHIP_ID_A8) {
		status |= ATBM78xWriteSteps(txc_pre, ARRAY_SIZE(txc_pre));
		ATBMWagtailDVBCxClkSet(gpstATBM78xChip->WagtailDVBCxClkMode);
		status |= ATBM78xFinishClockSetup(post, ARRAY_SIZE(post), txc_end, ARRAY_SIZE(txc_end));
	}
	gpstATBM78xChip->gATBM78xDiseqcClockKHz = 36000;
	return status;
}

// Drives or releases the output pins according to the configured roles, which are only read, so a
// release followed by a new drive restores the same set-up.
static ATBM78x_STATUS ATBM78xApplyPins(u8 on)
{
	const ATBM78x_GPIO_PIN_CONFIGS *pins = &gpstATBM78xChip->gstATBM78xDvbConfig.GpioPinConfigs;
	ATBM78x_STATUS status = 0;

	status |= ATBM78xSetGPOProperty(pins->GPOPinStatus, 0x0023, 1, on);
	status |= ATBM78xSetGPOProperty(pins->GPO2PinRFAgcDvbT, 0x0021, 1, on);
	status |= ATBM78xSetGPOProperty(pins->GPO1PinAgcDvbS, 0x0021, 0, on);
	status |= ATBM78xSetGPOProperty(pins->GPO3PinAgcDvbT, 0x0022, 0, on);
	// With a single demodulator GPO4 and GPO5 use register 0x0037; with two they take the places
	// in 0x0022 and 0x0023 that the calls above leave free. Other values leave both pins alone.
	if (gpstATBM78xChip->gstATBM78xDvbConfig.ui8DualDemod == 0) {
		status |= ATBM78xSetGPOProperty(pins->GPO4PinStatus, 0x0037, 1, on);
		status |= ATBM78xSetGPOProperty(pins->GPO5PinStatus, 0x0037, 0, on);
	} else if (gpstATBM78xChip->gstATBM78xDvbConfig.ui8DualDemod == 1) {
		status |= ATBM78xSetGPOProperty(pins->GPO4PinStatus, 0x0022, 1, on);
		status |= ATBM78xSetGPOProperty(pins->GPO5PinStatus, 0x0023, 0, on);
	}
	return status;
}

ATBM78x_STATUS ATBM78xSetGpioPins(void)
{
	return ATBM78xApplyPins(1);
}

ATBM78x_STATUS ATBM78xSetGpioPinsHiZ(void)
{
	return ATBM78xApplyPins(0);
}

// Leaves the chip on the terrestrial clock. Clearing 0x00/0x04 matters to DiSEqC:
// ATBM78xDiseqcSetClock wants a 1 there and otherwise runs the satellite set-up first.
ATBM78x_STATUS ATBM78xPowerOnInit(void)
{
	ATBM78x_STATUS status = 0;

	ATBM78xSetGpioPins();
	status |= ATBM78xSetSysClkClockDVBTx();
	status |= ATBM78xWrite(0x00, 0x04, 0);
	gpstATBM78xChip->gATBM78xPowerOnInited = 1;
	return status;
}

ATBM78x_STATUS ATBM78xStandBy(void)
{
	ATBM78x_STATUS status = 0;
	u8 id, r1c = 0, r00 = 0;

	id = ATBM78xReadChipID(&status);
	status |= ATBM78xSetGpioPinsHiZ();
	status |= ATBM78xWrite(0x00, 0x05, 1);
	status |= ATBM78xWrite(0x01, 0x0c, 0);
	status |= ATBM78xDisableTSOutput();
	// This zero is the standby mark: ATBM78xStandByWakeUp returns early when it reads 1 here, and
	// ATBM78xDiseqcSetClock wakes the chip when it reads 0.
	status |= ATBM78xWrite(0x00, 0x19, 0);
	if (id == ATBM78X_CHIP_ID_A4)
		status |= ATBM78xRead(0x06, 0x1c, &r1c);
	status |= ATBM78xRead(0x06, 0x00, &r00);
	if (id == ATBM78X_CHIP_ID_A4)
		status |= ATBM78xWrite(0x06, 0x1c, r1c | 0x01);
	// Bit 1 is set by read-modify-write so that wake-up can clear it again without disturbing its
	// neighbours. It comes after the outputs have been released and the transport stream stopped.
	status |= ATBM78xWrite(0x06, 0x00, r00 | 0x02);
	return status;
}

// Undoes standby in roughly the reverse order: first the 0x06 block bits, then the awake mark, the
// stream output and the pins. Calling it on an awake chip costs one read and changes nothing.
ATBM78x_STATUS ATBM78xStandByWakeUp(void)
{
	ATBM78x_STATUS status = 0;
	u8 awake = 0, id, r1c = 0, r00 = 0, r30 = 0, r04 = 0;
	u8 type = gpstATBM78xChip->gstATBM78xDvbConfig.ui8ConfigDVBType;

	status |= ATBM78xRead(0x00, 0x19, &awake);
	if (awake == 1)
		return status;
	id = ATBM78xReadChipID(&status);
	if (id == ATBM78X_CHIP_ID_A4)
		status |= ATBM78xRead(0x06, 0x1c, &r1c);
	status |= ATBM78xRead(0x06, 0x00, &r00);
	// An A4 chip waking for a standard other than satellite keeps bit 0 of 0x1c set, as standby
	// left it.
	if (id == ATBM78X_CHIP_ID_A4 && ATBM78xIsSatelliteType(type))
		status |= ATBM78xWrite(0x06, 0x1c, r1c & (u8)~0x01);
	status |= ATBM78xWrite(0x06, 0x00, r00 & (u8)~0x02);
	status |= ATBM78xWrite(0x00, 0x19, 1);
	status |= ATBM78xEnableTSOutput();
	status |= ATBM78xSetGpioPins();
	status |= ATBM78xWrite(0x00, 0x05, 0);
	ATBM78xSleep(1);
	status |= ATBM78xRead(0x06, 0x30, &r30);
	status |= ATBM78xRead(0x00, 0x04, &r04);
	if (!(r30 & 0x01) && (r04 & 0x01)) {
		ATBM78xSleep(10);
		status |= ATBM78xRead(0x06, 0x30, &r30);
	}
	return status;
}

// Standby plus bit 0 of 0x06/0x0e. ATBM78xStandByWakeUp does not touch that register; on the A8
// chip the clock set-ups write 0x08 there, which clears the bit.
ATBM78x_STATUS ATBM78xSusPend(void)
{
	ATBM78x_STATUS status;
	u8 r0e = 0;

	status = ATBM78xStandBy();
	status |= ATBM78xRead(0x06, 0x0e, &r0e);
	status |= ATBM78xWrite(0x06, 0x0e, r0e | 0x01);
	return status;
}

// Milliseconds cut to 32 bits: 5 s and 250000000 ns give 5250. The int turns negative once the
// clock passes 2147483647 ms, about 24.8 days, and wraps after about 49.7, so use differences, not
// absolute values.
int ATBM78xGetCurrentTime(void)
{
	struct timespec64 ts;
	u32 ms;

	tvn_ktime_get_ts(&ts);
	ms = (u32)((u64)ts.tv_sec * 1000) + (u32)(ts.tv_nsec / 1000000);
	return (int)ms;
}
