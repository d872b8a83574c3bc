// SPDX-License-Identifier: GPL-2.0
/*
 * DiSEqC engine: the demodulator's bus master on the LNB cable. It derives the
 * 22 kHz carrier from the DiSEqC clock, frames messages with tone burst and
 * continuous tone, drives binary or tone output at a set level and receives
 * DiSEqC 2.x replies. The LNB supply is switched by the frontend (board GPIOs).
 */
#include "atbm78x.h"

#include <linux/kernel.h>
#include <linux/string.h>

#define DISEQC_BASE 0x66
// As used below: bit 0 enables the tone burst and bit 1 selects its value, bit 2 is the start
// pulse, bits 3 and 4 govern the continuous tone, and bits 5 and 6 are set up for reception.
#define DISEQC_CTRL 0x00
// Shared register: the low nibble is the message length and bits 4 and 5 the modulation, so each
// writer must preserve the other's part.
#define DISEQC_COUNT 0x01
#define DISEQC_RX_SETUP 0x02
#define DISEQC_DELAY_MSG 0x03
#define DISEQC_DELAY_CONT 0x04
#define DISEQC_DIV_LOW 0x05
#define DISEQC_DIV_HIGH 0x06
#define DISEQC_MAG 0x07
#define DISEQC_DIV_1408K 0x08
// First of eight consecutive message bytes, 0x09 to 0x10.
#define DISEQC_MSG 0x09
#define DISEQC_RX_CTRL 0x13
// Bit 0 reads 1 when the block is idle, bit 2 flags a parity error and bits 3 to 6 count the
// received bytes. Bit 1 also ends the wait for a reply.
#define DISEQC_STATUS 0x23
#define DISEQC_RX_BYTES 0x26

// A count of status reads, not a time: how long a full wait lasts depends on the speed of the bus.
#define DISEQC_BUSY_POLLS 500

/* One module-wide scratch record: the chip layer runs one transmission at a time. */
static ATBM78x_DISEQC_PARAM diseqc_params;

// Silent below debug level 4, so callers have to rely on the returned status and not on the log.
#define diseqc_err(fmt, ...)                          \
	do {                                          \
		if (atbm7821_debug >= 4)              \
			pr_err(fmt, ##__VA_ARGS__);   \
	} while (0)

static ATBM78x_STATUS DiseqcRead(u8 offset, u8 *v)
{
	return ATBM78xRead(DISEQC_BASE, offset, v);
}

static ATBM78x_STATUS DiseqcWrite(u8 offset, u8 v)
{
	return ATBM78xWrite(DISEQC_BASE, offset, v);
}

/* Read-modify-write of the control register; a failure logs `failed`. */
static ATBM78x_STATUS DiseqcCtrlUpdate(u8 clear, u8 set, const char *failed)
{
	ATBM78x_STATUS status;
	u8 v = 0;

	status = DiseqcRead(DISEQC_CTRL, &v);
	// Clearing comes before setting, so a bit present in both masks ends up set.
	// ATBM78xDisableBurstContOff relies on this for bit 4.
	status |= DiseqcWrite(DISEQC_CTRL, (v & ~clear) | set);
	if (status && failed)
		diseqc_err("%s", failed);
	return status;
}

static bool DiseqcChipIs(u8 a, u8 b)
{
	u8 id = 0;

	ATBM78xChipID(&id);
	return id == a || id == b;
}

/*
 * Reads the status until the block is idle; *polls counts the reads of the
 * call so far (a wait goes on counting from an earlier one). A failed read
 * ends the wait at once. True when idle.
 */
static bool DiseqcWaitIdle(int *polls, ATBM78x_STATUS *status)
{
	u8 v = 0;

	while (*polls < DISEQC_BUSY_POLLS) {
		ATBM78x_STATUS s = DiseqcRead(DISEQC_STATUS, &v);

		(*polls)++;
		if (s) {
			*status |= s;
			// Only a failed read is added to *status. Running out of polls also returns false but
			// leaves *status unchanged, so test the return value and not the status alone.
			return false;
		}
		if (v & 0x01)
			return true;
	}
	return false;
}

// For callers that need just a yes or no: a bus failure and a time-out both come back as false.
static bool DiseqcIdle(void)
{
	ATBM78x_STATUS status = 0;
	int polls = 0;

	return DiseqcWaitIdle(&polls, &status);
}

// The high byte is the base and the low byte the offset: 0x0623 reads offset 0x23 of base 0x06.
ATBM78x_STATUS ATBM78xReadRegister16(u16 address, u8 *value)
{
	return ATBM78xRead((u8)(address >> 8), (u8)address, value);
}

ATBM78x_STATUS ATBM78xWriteRegister16(u16 address, u8 value)
{
	return ATBM78xWrite((u8)(address >> 8), (u8)address, value);
}

// Brings the chip into a state where DiSEqC can work, resets the shared record to its defaults and
// programs the carrier dividers. It wipes message, framing and byte count, so operations must fill
// in diseqc_params after this call.
ATBM78x_STATUS ATBM78xDiseqcSetClock(void)
{
	stATBM78xDvbConfig *c = &gpstATBM78xChip->gstATBM78xDvbConfig;
	ATBM78x_STATUS status = 0;
	u8 config_done = 0, sat = 0, awake = 0, v = 0;
	u32 clk, w;

	status |= ATBM78xRead(0x00, 0x04, &config_done);
	status |= ATBM78xRead(0x00, 0x2b, &sat);
	status |= ATBM78xRead(0x00, 0x19, &awake);
	// Standby is looked at only if the chip is already configured for satellite; otherwise the
	// full satellite set-up runs in place of a plain wake-up.
	if (config_done != 1 || sat != 1) {
		pr_info("In unknown stateor Suspended once(u8ModeReg %d, u8ConfigdoneReg%d) , DiSEqC used, Set DVB-S/S2 mode before DiSEqC operation\n",
			sat, config_done);
		status |= ATBM78xSetDvbSxMode(45000000);
	} else if (awake == 0) {
		pr_info("In standby state, DiSEqC was used, wakeup before DiSEqC operation\n");
		status |= ATBM78xStandByWakeUp();
	}
	memset(&diseqc_params, 0, sizeof(diseqc_params));
	diseqc_params.write_params.delayBeforeDiseqc = 15;
	diseqc_params.write_params.delayBeforeCont = 15;
	diseqc_params.diseqcModulation_e = c->DemodDiSEqCOutputMode;
	diseqc_params.diseqcOutputToneLevel = c->DemodDiSEqCOutputToneLevel;

	/* The clock is refreshed by the satellite set-up above: read it after. */
	clk = gpstATBM78xChip->gATBM78xDiseqcClockKHz;
	// Divides by twice 22 kHz, rounded to nearest. With a 61200 kHz clock, (61200000 + 22000) /
	// 44000 = 1391, or 0x56f: 0x6f goes to the low register and 0x05 to the high one.
	w = (1000 * clk + 22000) / 44000;
	status |= DiseqcWrite(DISEQC_DIV_LOW, w & 0xff);
	if (!status)
		status |= DiseqcWrite(DISEQC_DIV_HIGH, (w >> 8) & 0xff);
	// Rounded the same way for 1408 kHz: a 61200 kHz clock gives 61904000 / 1408000 = 43.
	if (!status)
		status |= DiseqcWrite(DISEQC_DIV_1408K, (u8)((1000 * clk + 704000) / 1408000));
	status |= ATBM78xRead(0x06, 0x23, &v);
	status |= ATBM78xWrite(0x06, 0x23, v | 0x03);
	return status;
}

// The level lives in different places by chip: bits 3 to 5 of 0x11 on A4, the high nibble of 0x23
// on A8 and A6. Other ids change only the shared record.
ATBM78x_STATUS ATBM78xSetToneLevel(ATBM78x_DISEQC_TONE_LEVEL level)
{
	ATBM78x_STATUS status = 0;
	u8 id = 0, v = 0;

	diseqc_params.diseqcOutputToneLevel = level;
	status |= ATBM78xChipID(&id);
	if (id == ATBM78X_CHIP_ID_A4) {
		status |= ATBM78xRead(0x06, 0x11, &v);
		// The field is emptied first, so a level above 1.35 V leaves it at zero instead of keeping
		// the old setting.
		v &= ~0x38;
		if (level <= ATBM78x_TONE_LEVEL_1DOT35V)
			v |= (u8)(level << 3);
		status |= ATBM78xWrite(0x06, 0x11, v);
	} else if (id == ATBM78X_CHIP_ID_A8 || id == ATBM78X_CHIP_ID_A6) {
		status |= ATBM78xRead(0x06, 0x23, &v);
		// The low nibble survives, including bit 3. That bit selects 3.3 V and is not cleared here
		// when a lower level is chosen; DiseqcBinaryPads(false) does that beforehand.
		v &= 0x0f;
		if (level >= ATBM78x_TONE_LEVEL_0DOT75V && level <= ATBM78x_TONE_LEVEL_1DOT35V)
			v |= (u8)(level << 4);
		else if (level == ATBM78x_TONE_LEVEL_3DOT3V)
			v |= 0x08;
		status |= ATBM78xWrite(0x06, 0x23, v);
	}
	return status;
}

/* The binary output pads on (binary modulation) or off (22 kHz tone). */
static ATBM78x_STATUS DiseqcBinaryPads(bool on)
{
	ATBM78x_STATUS status = 0;
	u8 v = 0;

	if (DiseqcChipIs(ATBM78X_CHIP_ID_A4, 0xa2)) {
		status |= ATBM78xRead(0x06, 0x11, &v);
		status |= ATBM78xWrite(0x06, 0x11, on ? v | 0xc0 : v & 0x3f);
	} else if (DiseqcChipIs(ATBM78X_CHIP_ID_A8, ATBM78X_CHIP_ID_A6)) {
		status |= ATBM78xRead(0x06, 0x23, &v);
		status |= ATBM78xWrite(0x06, 0x23, on ? v | 0x0c : v & 0xf3);
	}
	return status;
}

ATBM78x_STATUS ATBM78xDiseqcModulationSet(ATBM78x_DISEQC_PARAM *params)
{
	// Indexed by the modulation value and merged into bits 4 and 5 of the count register; the
	// order must match the enum.
	static const u8 bits[] = { 0x10, 0x00, 0x20 };
	ATBM78x_STATUS status = 0;
	u8 v = 0;

	if ((u32)params->diseqcModulation_e >= ARRAY_SIZE(bits)) {
		diseqc_err("Error in ATBM78x_DiseqcModulationInit: no valid DiSEqC modulation mode\n");
		return ATBM78x_FAILED;
	}
	status |= DiseqcRead(DISEQC_COUNT, &v);
	status |= DiseqcWrite(DISEQC_COUNT, (v & ~0x30) | bits[params->diseqcModulation_e]);
	if (params->diseqcModulation_e == ATBM78x_DISEQC_22KHZ) {
		// The pads must be switched off before the level is set: on A8 and A6 switching them off
		// clears bits 2 and 3 of 0x23, and the 3.3 V level is bit 3. The other way round that
		// level would be lost.
		status |= DiseqcBinaryPads(false);
		status |= ATBM78xSetToneLevel(params->diseqcOutputToneLevel);
	} else {
		status |= DiseqcBinaryPads(true);
	}
	if (status)
		diseqc_err("Error in ATBM78xDiseqcModulationSet\n");
	return status;
}

ATBM78x_STATUS ATBM78xDiseqcDelaySet(ATBM78x_DISEQC_WRITE_PARAM *params)
{
	ATBM78x_STATUS status = 0;
	u8 v;

	// About 2.75 register steps per unit: the default 15 gives (4125 + 250) / 100 = 43, the
	// single-cable value 2 gives 8, and the limit of 90 gives 250, which still fits the byte.
	// Larger values saturate at 255 without failing the call.
	if (params->delayBeforeDiseqc <= 90) {
		v = (u8)((params->delayBeforeDiseqc * 275 + 250) / 100);
	} else {
		v = 255;
		diseqc_err("Error in ATBM78xDiseqcDelaySet: delayBeforeDiseqc value out of limit");
	}
	status |= DiseqcWrite(DISEQC_DELAY_MSG, v);
	// A coarser scale for the pause before the continuous tone: 15 gives (103125 + 15000) / 10000
	// = 11, and the limit of 350 gives 242.
	if (params->delayBeforeCont <= 350) {
		v = (u8)((params->delayBeforeCont * 6875 + 15000) / 10000);
	} else {
		v = 255;
		diseqc_err("Error in ATBM78xDiseqcDelaySet: delayBeforeCont value out of limit\n");
	}
	status |= DiseqcWrite(DISEQC_DELAY_CONT, v);
	if (status)
		diseqc_err("Error in ATBM78x_DiseqcDelayInit\n");
	return status;
}

// Clears the burst, start and continuous tone bits in one write and leaves the receive bits 5 and
// 6 alone.
ATBM78x_STATUS ATBM78xDisableContAndBurst(void)
{
	return DiseqcCtrlUpdate(0x1f, 0, "DisableContAndBurst: failed\n");
}

// Silences the line before the modulation changes, then sets the delays. Continuous tone and burst
// are off afterwards, and the steps that follow must switch on what the framing needs.
ATBM78x_STATUS ATBM78xDiseqcSet(ATBM78x_DISEQC_PARAM *params)
{
	ATBM78x_STATUS status;

	status = ATBM78xDisableContAndBurst();
	status |= ATBM78xDiseqcModulationSet(params);
	status |= ATBM78xDiseqcDelaySet(&params->write_params);
	if (status)
		diseqc_err("Error in ATBM78x_DiseqcDelayInit failed\n");
	return status;
}

// Loads the message without sending it; DiseqcTrigger does that. The length goes in last, and only
// if every byte was written, so a partly loaded message never gets its count.
ATBM78x_STATUS ATBM78xWriteDiseqcBuffer(ATBM78x_DISEQC_WRITE_PARAM *params)
{
	ATBM78x_STATUS status = 0;
	u8 n = params->NoOfBytesToSend, v = 0, i;

	if (n < 1 || n > 8) {
		diseqc_err("Error in ATBM78x_WriteDiseqcBuffer failed as number of DiSEqC Bytes out of valid range\n");
		diseqc_err("Error in ATBM78xWriteDiseqcBuffer: failed\n");
		return ATBM78x_FAILED;
	}
	for (i = 0; i < n && !status; i++)
		status |= DiseqcWrite(DISEQC_MSG + i, params->TransmitByte[i]);
	if (!status)
		status |= DiseqcRead(DISEQC_COUNT, &v);
	// The high nibble carries the modulation set by ATBM78xDiseqcModulationSet and has to be kept.
	if (!status)
		status |= DiseqcWrite(DISEQC_COUNT, (v & 0xf0) | n);
	if (status) {
		diseqc_err("Error in ATBM78xWriteDiseqcBuffer: failed\n");
		return ATBM78x_FAILED;
	}
	return 0;
}

/* Start pulse, then the message's time on air (none for a tone burst alone). */
static ATBM78x_STATUS DiseqcTrigger(const ATBM78x_DISEQC_PARAM *params, bool single_cable)
{
	ATBM78x_STATUS status;
	u8 v = 0;

	if (single_cable)
		ATBM78xSleep(10);
	status = DiseqcRead(DISEQC_CTRL, &v);
	// The start bit is raised, held for a short wait and dropped by rewriting the value read
	// beforehand, so the burst and tone bits prepared by the caller stay in place.
	status |= DiseqcWrite(DISEQC_CTRL, v | 0x04);
	ATBM78xSleep(2);
	status |= DiseqcWrite(DISEQC_CTRL, v & ~0x04);
	ATBM78xSleep(20);
	// Operations that send only a burst leave the byte count at zero from the reset of the record,
	// and so skip this longer wait.
	if (params->write_params.NoOfBytesToSend)
		ATBM78xSleep(60);
	if (status)
		diseqc_err("Error trigger DiSEqC operation\n");
	return status;
}

ATBM78x_STATUS ATBM78xTriggerCommand(ATBM78x_DISEQC_PARAM *params)
{
	return DiseqcTrigger(params, false);
}

ATBM78x_STATUS ATBM78xTriggerCommandUnicable(ATBM78x_DISEQC_PARAM *params)
{
	return DiseqcTrigger(params, true);
}

// Bit 3 is set in all cases and bit 4 carries the tone state, reversed for inverted binary: there
// a set bit 4 means off. A contToneVal other than 1 counts as off.
ATBM78x_STATUS ATBM78xSetAnalogueDishTone(ATBM78x_DISEQC_PARAM *params)
{
	ATBM78x_STATUS status = 0;
	bool on = params->out_params.contToneVal == 1;
	u8 v = 0;
	int polls = 0;

	status |= DiseqcRead(DISEQC_CTRL, &v);
	switch (params->diseqcModulation_e) {
	case ATBM78x_DISEQC_22KHZ:
	case ATBM78x_DISEQC_BIN:
		v = on ? v | 0x18 : (v | 0x08) & ~0x10;
		break;
	case ATBM78x_DISEQC_BIN_INVERTED:
		v = on ? (v | 0x08) & ~0x10 : v | 0x18;
		break;
	default:
		diseqc_err("Error in ATBM78xSetAnalogueDishTone: No valid modulation mode or Acknowledge of Busy check\n");
		return ATBM78x_FAILED;
	}
	// In the framed modes a message may still be going out, so the tone change waits for the
	// block. Pure continuous tone has no message and is written straight away.
	if (params->out_params.diseqc_mod_e != ATBM78x_CONT_TONE &&
	    !DiseqcWaitIdle(&polls, &status)) {
		diseqc_err("Error in ATBM78xSetAnalogueDishTone: No valid modulation mode or Acknowledge of Busy check\n");
		return status;
	}
	status |= DiseqcWrite(DISEQC_CTRL, v);
	if (status)
		diseqc_err("Error in ATBM78xSetAnalogueDishTone: No valid modulation mode or Acknowledge of Busy check\n");
	return status;
}

// Second half of a transmission, after the trigger: message-only framing needs nothing more, the
// continuous modes get their tone, and a burst just waits for the block to go idle.
ATBM78x_STATUS ATBM78xDiseqcBackwardsCompatible(ATBM78x_DISEQC_PARAM *params)
{
	switch (params->out_params.diseqc_mod_e) {
	case ATBM78x_DISEQC_ONLY:
		return 0;
	case ATBM78x_DISEQC_CONT_AND_BURST:
	case ATBM78x_DISEQC_CONT:
		return ATBM78xSetAnalogueDishTone(params);
	case ATBM78x_DISEQC_BURST:
		params->out_params.diseqc_mod_e = ATBM78x_ONLY_GPIO;
		DiseqcIdle();
		params->out_params.diseqc_mod_e = ATBM78x_DISEQC_BURST;
		return 0;
	default:
		diseqc_err("Error in ATBM78xDiseqcBackwardsCompatible\n");
		return ATBM78x_FAILED;
	}
}

// Turns the framing mode into register work: sets up burst and tone bits, waits for idle,
// triggers, then applies the tone that follows. The message must already be in the buffer.
static ATBM78x_STATUS DiseqcSatControl(ATBM78x_DISEQC_PARAM *params, bool single_cable)
{
	ATBM78x_DISEQC_MOD mode = params->out_params.diseqc_mod_e;
	ATBM78x_STATUS status = 0;
	int polls = 0;

	if ((u32)mode > ATBM78x_ONLY_GPIO) {
		diseqc_err("Error in ATBM78xDiseqcSatControl: no valid DiSEqC mode\n");
		return ATBM78x_FAILED;
	}
	if (mode == ATBM78x_ONLY_GPIO)
		return 0;
	// A steady tone needs no start pulse, so it is set directly and the burst bit is cleared.
	if (mode == ATBM78x_CONT_TONE) {
		status = ATBM78xSetAnalogueDishTone(params);
		status |= ATBM78xDisableToneburst();
		return status;
	}
	if (mode == ATBM78x_DISEQC_ONLY || mode == ATBM78x_DISEQC_CONT) {
		if (ATBM78xDisableBurstContOff(params))
			return ATBM78x_FAILED;
	} else {
		ATBM78xSwitchOffContTone(params);
		// This wait and the one further down share one counter, so both together get at most 500
		// status reads.
		if (!DiseqcWaitIdle(&polls, &status))
			return ATBM78x_FAILED;
		if (ATBM78xSetToneburst(params))
			return ATBM78x_FAILED;
	}
	if (!DiseqcWaitIdle(&polls, &status))
		return ATBM78x_FAILED;
	// The trigger comes first because the continuous tone has to follow the message; switched on
	// earlier it would overlap it on the cable.
	status |= DiseqcTrigger(params, single_cable);
	status |= ATBM78xDiseqcBackwardsCompatible(params);
	return status;
}

ATBM78x_STATUS ATBM78xDiseqcSatControl(ATBM78x_DISEQC_PARAM *params)
{
	return DiseqcSatControl(params, false);
}

ATBM78x_STATUS ATBM78xDiseqcSatControlUnicable(ATBM78x_DISEQC_PARAM *params)
{
	return DiseqcSatControl(params, true);
}

// Set-up, buffer load and transmission run in that order, and the first failure ends the chain, so
// nothing is triggered with a half-prepared block.
static ATBM78x_STATUS DiseqcControl(ATBM78x_DISEQC_PARAM *params, bool single_cable)
{
	ATBM78x_STATUS status;

	status = ATBM78xDiseqcSet(params);
	if (!status)
		status = ATBM78xWriteDiseqcBuffer(&params->write_params);
	if (!status)
		status = DiseqcSatControl(params, single_cable);
	if (status)
		diseqc_err("Failed in DiseqcBurstToneContTone transmission\n");
	return status;
}

ATBM78x_STATUS ATBM78xDiseqcControl(ATBM78x_DISEQC_PARAM *params)
{
	return DiseqcControl(params, false);
}

ATBM78x_STATUS ATBM78xDiseqcControlUnicable(ATBM78x_DISEQC_PARAM *params)
{
	return DiseqcControl(params, true);
}

/* Single updates of the control register. */
ATBM78x_STATUS ATBM78xSwitchOffContTone(ATBM78x_DISEQC_PARAM *params)
{
	// Inverted binary signals "off" with bit 4 set, the other modulations with it clear; bit 3 is
	// set either way.
	if (params->diseqcModulation_e == ATBM78x_DISEQC_BIN_INVERTED)
		return DiseqcCtrlUpdate(0, 0x18, "ATBM78xSwitchOffContTone: failed\n");
	return DiseqcCtrlUpdate(0x10, 0x08, "ATBM78xSwitchOffContTone: failed\n");
}

/* Burst off and continuous tone off. */
ATBM78x_STATUS ATBM78xDisableBurstContOff(ATBM78x_DISEQC_PARAM *params)
{
	// Worked through for inverted binary: a control value of 0x13 loses bits 0 and 4, giving 0x02,
	// and then gains 0x18, giving 0x1a. Bit 4 is set again on purpose, as that is the off state
	// there.
	return DiseqcCtrlUpdate(0x11, params->diseqcModulation_e == ATBM78x_DISEQC_BIN_INVERTED ? 0x18 : 0x08,
				NULL);
}

// Bit 0 enables the burst in both cases; bit 1 chooses between the two, set for a non-zero
// toneBurstVal.
ATBM78x_STATUS ATBM78xSetToneburst(ATBM78x_DISEQC_PARAM *params)
{
	if (params->out_params.toneBurstVal)
		return DiseqcCtrlUpdate(0, 0x03, "ATBM78xSetToneburst: failed\n");
	return DiseqcCtrlUpdate(0x02, 0x01, "ATBM78xSetToneburst: failed\n");
}

ATBM78x_STATUS ATBM78xDisableToneburst(void)
{
	return DiseqcCtrlUpdate(0x01, 0, "ATBM78x DisableToneburst failed\n");
}

// Sends a burst on its own after a reply exchange, for ATBM78xDiseqcReadRequest. The control
// register is read back, and the trigger is skipped if the burst bit did not stick.
ATBM78x_STATUS ATBM78xToneburstValueSet(ATBM78x_DISEQC_PARAM *params)
{
	ATBM78x_STATUS status;
	u8 v = 0, s = 0;

	status = ATBM78xSetToneburst(params);
	status |= DiseqcRead(DISEQC_CTRL, &v);
	if (!status && (v & 0x01)) {
		if (DiseqcRead(DISEQC_STATUS, &s) == 0)
			status |= DiseqcTrigger(params, params->Unicable_used == 1);
		else
			status |= ATBM78x_FAILED;
	}
	if (status)
		diseqc_err("ATBM78xToneburstValueSet: DiSEqC is still busy, no new transmission allowed\n");
	return status;
}

/* The idle wait every public operation starts with; false after its log line. */
static bool DiseqcPrepare(void)
{
	// Resets diseqc_params, so callers fill in framing and message after DiseqcPrepare, never
	// before.
	ATBM78xDiseqcSetClock();
	if (DiseqcIdle())
		return true;
	diseqc_err("DiSEqC state Check failed\n");
	return false;
}

// ATBM78xDiseqcSet already drops any tone or burst. Switching on then goes through the CONT_TONE
// path, which writes the tone bit without a trigger.
ATBM78x_STATUS ATBM78xSetContinuousTone(BOOL on)
{
	ATBM78x_STATUS status;

	if (!DiseqcPrepare())
		return ATBM78x_FAILED;
	status = ATBM78xDiseqcSet(&diseqc_params);
	if (on) {
		diseqc_params.out_params.diseqc_mod_e = ATBM78x_CONT_TONE;
		diseqc_params.out_params.contToneVal = 1;
		if (!status)
			status = ATBM78xDiseqcSatControl(&diseqc_params);
	} else {
		status |= ATBM78xSwitchOffContTone(&diseqc_params);
	}
	if (status)
		diseqc_err("Start continuous Tone  failed\n");
	return status;
}

ATBM78x_STATUS ATBM78xSendToneBurst(BOOL burst_b)
{
	ATBM78x_STATUS status;
	u8 v = 0;

	if (!DiseqcPrepare())
		return ATBM78x_FAILED;
	diseqc_params.out_params.toneBurstVal = burst_b;
	diseqc_params.out_params.diseqc_mod_e = ATBM78x_DISEQC_BURST;
	status = ATBM78xDiseqcSet(&diseqc_params);
	status |= DiseqcRead(DISEQC_COUNT, &v);
	// A zero length keeps an earlier message in the buffer from going out with the burst, while
	// the modulation bits stay.
	status |= DiseqcWrite(DISEQC_COUNT, v & 0xf0);
	if (!status)
		status = ATBM78xDiseqcSatControl(&diseqc_params);
	if (status)
		diseqc_err("Send Tone Burst failed\n");
	return status;
}

/*
 * A message of 1..8 bytes in the given framing. A length outside that range is
 * refused before anything goes out: the stored message of an earlier call
 * (a positioner command, say) must never be sent again.
 */
static ATBM78x_STATUS DiseqcSend(const u8 *bytes, u8 n, ATBM78x_DISEQC_MOD mode, BOOL burst,
				 BOOL cont, bool single_cable)
{
	ATBM78x_STATUS status;

	// Tested ahead of DiseqcPrepare, so a refused call neither wakes the chip nor touches the
	// shared record.
	if (!bytes || n < 1 || n > 8) {
		pr_err("DiSEqC message of %d bytes refused (1 to 8)\n", bytes ? n : 0);
		return ATBM78x_FAILED;
	}
	DiseqcPrepare();
	diseqc_params.out_params.diseqc_mod_e = mode;
	diseqc_params.out_params.toneBurstVal = burst;
	diseqc_params.out_params.contToneVal = cont;
	memcpy(diseqc_params.write_params.TransmitByte, bytes, n);
	diseqc_params.write_params.NoOfBytesToSend = n;
	// Shortens the pause before the message from the default 15 to 2, which means a register value
	// of 8 instead of 43.
	if (single_cable)
		diseqc_params.write_params.delayBeforeDiseqc = 2;
	status = DiseqcControl(&diseqc_params, single_cable);
	if (status)
		diseqc_err("Failed in DiSEqC only transmission\n");
	return status;
}

ATBM78x_STATUS ATBM78xSendDiseqc(const u8 *bytes, u8 n)
{
	return DiseqcSend(bytes, n, ATBM78x_DISEQC_ONLY, 0, 0, false);
}

ATBM78x_STATUS ATBM78xSendDiseqcContTone(const u8 *bytes, u8 n, BOOL cont)
{
	return DiseqcSend(bytes, n, ATBM78x_DISEQC_CONT, 0, cont, false);
}

// The message and burst go out with the trigger, and the continuous tone is applied afterwards.
// ATBM78xSendDiseqcContTone does the same without the burst.
ATBM78x_STATUS ATBM78xSendDiseqcBurstToneContTone(const u8 *bytes, u8 n, BOOL burst, BOOL cont)
{
	return DiseqcSend(bytes, n, ATBM78x_DISEQC_CONT_AND_BURST, burst, cont, false);
}

ATBM78x_STATUS ATBM78xSendDiseqcForUnicable(const u8 *bytes, u8 n)
{
	return DiseqcSend(bytes, n, ATBM78x_DISEQC_ONLY, 0, 0, true);
}

// Prepares the receiver; ATBM78xDiseqcReadRequest then starts the exchange. Control bits 5 and 6
// become 0x40 for binary and 0x60 for tone reception.
ATBM78x_STATUS ATBM78xDiseqcReadInit(ATBM78x_DISEQC_READ_PARAM *read)
{
	ATBM78x_STATUS status = 0;
	u8 v = 0;

	status |= DiseqcRead(DISEQC_CTRL, &v);
	status |= DiseqcWrite(DISEQC_CTRL, (v & ~0x60) | (read->binaryModulation ? 0x40 : 0x60));
	status |= DiseqcRead(DISEQC_RX_SETUP, &v);
	v &= ~0x70;
	if (read->binaryModulation && read->readBinInvert)
		v |= 0x40;
	// The direction bits work in the negative: the defaults of 1 for both fields leave 0x20 and
	// 0x10 clear.
	if (read->DirPinByDiseqc != 1)
		v |= 0x20;
	if (read->DirPinPolarity != 1)
		v |= 0x10;
	status |= DiseqcWrite(DISEQC_RX_SETUP, v);
	status |= DiseqcRead(DISEQC_RX_CTRL, &v);
	status |= DiseqcWrite(DISEQC_RX_CTRL, (v & 0x07) | 0x58);
	status |= DiseqcWrite(DISEQC_MAG, read->MagThreshold);
	if (status)
		diseqc_err("Error in ATBM78x_DiseqcReadInit: failed\n");
	return status;
}

// Same conversion as in ATBM78xDiseqcDelaySet, so 15 gives 11; keep the two in step.
static u8 DiseqcContDelayWord(u16 ms)
{
	return (u8)((ms * 6875 + 15000) / 10000);
}

// Sends the message already in the buffer, polls for the answer, and only then adds the burst and
// continuous tone the framing asks for. Expects ATBM78xWriteDiseqcBuffer and ATBM78xDiseqcReadInit
// to have run.
ATBM78x_STATUS ATBM78xDiseqcReadRequest(ATBM78x_DISEQC_PARAM *params, ATBM78x_DISEQC_REPLY_INFO *reply)
{
	ATBM78x_DISEQC_MOD mode = params->out_params.diseqc_mod_e;
	ATBM78x_STATUS status = 0;
	u8 count = params->read_params.NoOfBytesToRead, v = 0, s = 0, i;
	bool received = false;
	int polls = 0;

	if (mode == ATBM78x_CONT_TONE || mode == ATBM78x_ONLY_GPIO) {
		diseqc_err("Error in ATBM78xDiseqcReadRequest: DiSEqC transmission is not selected\n");
		return ATBM78x_FAILED;
	}
	if (params->write_params.NoOfBytesToSend > 8) {
		diseqc_err("Error in ATBM78xDiseqcReadRequest: number of DiSEq Bytes is not valid\n");
		return ATBM78x_FAILED;
	}
	memset(reply, 0, sizeof(*reply));
	if (count < 1 || count > 8) {
		diseqc_err("Error in ATBM78xDiseqcReadRequest: Number of DiSEqC Bytes is invalid, force using max value 8\n ");
		count = 8;
	}
	status |= DiseqcRead(DISEQC_CTRL, &v);
	// Burst and continuous tone are off while the reply is awaited, with bit 4 set again for
	// inverted binary, where that means no tone.
	v = (v & ~0x11) | 0x08;
	if (params->diseqcModulation_e == ATBM78x_DISEQC_BIN_INVERTED)
		v |= 0x10;
	status |= DiseqcWrite(DISEQC_CTRL, v);
	status |= DiseqcRead(DISEQC_RX_CTRL, &v);
	// Raises and drops bit 2 of the receive control before the expected length is written, keeping
	// the other bits from ATBM78xDiseqcReadInit.
	status |= DiseqcWrite(DISEQC_RX_CTRL, v | 0x04);
	status |= DiseqcWrite(DISEQC_RX_CTRL, v & ~0x04);
	status |= DiseqcRead(DISEQC_RX_SETUP, &v);
	status |= DiseqcWrite(DISEQC_RX_SETUP, count | (v & 0xb0) | 0x40);
	// A temporary delay for the duration of the exchange. The value derived from delayBeforeCont
	// is written back below, whether or not the block became idle.
	status |= DiseqcWrite(DISEQC_DELAY_CONT, 0x7c);
	if (DiseqcWaitIdle(&polls, &status)) {
		status |= DiseqcTrigger(params, params->Unicable_used == 1);
		// Starts a fresh budget of reads, and stops on a bus failure or once either of the two low
		// status bits is set.
		for (polls = 0; polls < DISEQC_BUSY_POLLS; polls++) {
			ATBM78x_STATUS st = DiseqcRead(DISEQC_STATUS, &s);

			status |= st;
			if (st || (s & 0x03))
				break;
		}
		if (!(s & 0x01))
			status |= DiseqcWrite(DISEQC_DELAY_CONT, 0);
		// Means no bus error so far, not that bytes arrived; a silent device still counts as
		// received here and shows up as a byte count of zero.
		received = !status;
	} else {
		diseqc_err("ATBM78x_DiseqcReadRequest Error: DiSEqC is still busy, no new transmission allowed\n");
	}
	polls = 0;
	DiseqcWaitIdle(&polls, &status);
	if (params->write_params.delayBeforeCont <= 350) {
		// Ten steps above the normal delay: 15 gives 21, and the maximum of 350 gives 252, which
		// still fits the register.
		status |= DiseqcWrite(DISEQC_DELAY_CONT,
				      10 + DiseqcContDelayWord(params->write_params.delayBeforeCont));
	} else {
		diseqc_err("Error in ATBM78x_DiseqcReadRequest delayBeforeDiseqc should not more than 350ms\n");
		status |= DiseqcWrite(DISEQC_DELAY_CONT, 255);
	}
	if (received) {
		if (mode == ATBM78x_DISEQC_CONT_AND_BURST || mode == ATBM78x_DISEQC_BURST)
			status |= ATBM78xToneburstValueSet(params);
		if (mode == ATBM78x_DISEQC_BURST)
			DiseqcIdle();
		if (mode == ATBM78x_DISEQC_CONT_AND_BURST || mode == ATBM78x_DISEQC_CONT)
			status |= ATBM78xSetAnalogueDishTone(params);
	}
	status |= DiseqcRead(DISEQC_STATUS, &s);
	reply->parityError = (s >> 2) & 1;
	// The field can read up to 15 but the reply holds eight bytes, hence the cap. A status of 0x19
	// means idle, no parity error and three bytes.
	reply->receivedBytesCount = min_t(u8, (s >> 3) & 0x0f, 8);
	for (i = 0; i < reply->receivedBytesCount; i++)
		status |= DiseqcRead(DISEQC_RX_BYTES + i, &reply->receivedBytes[i]);
	if (status) {
		diseqc_err("ATBM78x_DiseqcReadRequest: failed\n");
		return ATBM78x_FAILED;
	}
	return 0;
}

// Starting values for a tone reply of up to eight bytes. The caller overrides binaryModulation
// afterwards, and the cleared reply means an exchange refused early reads as zero bytes received.
void ATBM78xDefaultsDiseqcReadParameters(ATBM78x_DISEQC_READ_PARAM *read, ATBM78x_DISEQC_REPLY_INFO *reply)
{
	read->DirPinByDiseqc = 1;
	read->DirPinPolarity = 1;
	read->NoOfBytesToRead = 8;
	read->MagThreshold = 0x20;
	read->binaryModulation = 0;
	read->readBinInvert = 0;
	memset(reply, 0, sizeof(*reply));
}

// Message-only framing with a reply. The transmit side is set up and loaded first, then the
// receiver, and the read request triggers the whole exchange.
static ATBM78x_STATUS DiseqcSendWithReply(const u8 *bytes, u8 n, u8 *reply_bytes, u8 *reply_len,
					  bool single_cable)
{
	ATBM78x_DISEQC_READ_PARAM *read = &diseqc_params.read_params;
	ATBM78x_DISEQC_REPLY_INFO reply;
	ATBM78x_STATUS status;
	bool idle;
	u8 v = 0;

	idle = DiseqcPrepare();
	diseqc_params.out_params.diseqc_mod_e = ATBM78x_DISEQC_ONLY;
	if (!bytes || n < 1 || n > 8) {
		diseqc_err("Error DiSEqC command\n");
		return ATBM78x_FAILED;
	}
	memcpy(diseqc_params.write_params.TransmitByte, bytes, n);
	diseqc_params.write_params.NoOfBytesToSend = n;
	// Read by ATBM78xDiseqcReadRequest to choose the trigger with the extra wait.
	diseqc_params.Unicable_used = single_cable;
	status = ATBM78xDiseqcSet(&diseqc_params);
	if (status || ATBM78xWriteDiseqcBuffer(&diseqc_params.write_params)) {
		diseqc_err("Failed in DiSEqC with reply operation\n");
		return ATBM78x_FAILED;
	}
	ATBM78xDefaultsDiseqcReadParameters(read, &reply);
	// Taken from the record, whose modulation DiseqcPrepare has just reloaded from the
	// configuration, so reception matches transmission.
	read->binaryModulation = diseqc_params.diseqcModulation_e == ATBM78x_DISEQC_BIN ||
				 diseqc_params.diseqcModulation_e == ATBM78x_DISEQC_BIN_INVERTED;
	status |= ATBM78xRead(0x06, 0x23, &v);
	status |= ATBM78xWrite(0x06, 0x23, v | 0x01);
	status |= ATBM78xDiseqcReadInit(read);
	status |= ATBM78xDiseqcReadRequest(&diseqc_params, &reply);
	// Without received bytes both outputs stay untouched, so callers should preset *reply_len. The
	// buffer must have room for eight bytes, and it can be filled even when the returned status
	// reports a failure.
	if (reply.receivedBytesCount >= 1 && reply.receivedBytesCount <= 8) {
		memcpy(reply_bytes, reply.receivedBytes, reply.receivedBytesCount);
		*reply_len = reply.receivedBytesCount;
	}
	// A block that was busy at the start does not stop the exchange, but the call is reported as
	// failed.
	if (!idle)
		status |= ATBM78x_FAILED;
	if (status)
		diseqc_err("Failed in DiSEqC with reply operation\n");
	return status;
}

ATBM78x_STATUS ATBM78xSendDiseqcWithReply(const u8 *bytes, u8 n, u8 *reply, u8 *reply_len)
{
	return DiseqcSendWithReply(bytes, n, reply, reply_len, false);
}

ATBM78x_STATUS ATBM78xSendDiseqcForUnicableBiDir(const u8 *bytes, u8 n, u8 *reply, u8 *reply_len)
{
	return DiseqcSendWithReply(bytes, n, reply, reply_len, true);
}

ATBM78x_STATUS ATBM78xSetBinaryMode(BOOL inverted)
{
	DiseqcPrepare();
	// Only the value 1 selects inverted output; 0 or 2 gives plain binary.
	diseqc_params.diseqcModulation_e = inverted == 1 ? ATBM78x_DISEQC_BIN_INVERTED : ATBM78x_DISEQC_BIN;
	return DiseqcBinaryPads(true);
}

ATBM78x_STATUS ATBM78xSetToneMode(void)
{
	DiseqcPrepare();
	diseqc_params.diseqcModulation_e = ATBM78x_DISEQC_22KHZ;
	atbm78x_dbg("ATBM78xSetToneMode \n");
	return DiseqcBinaryPads(false);
}

ATBM78x_STATUS ATBM78xSetTone3Dot3VMode(void)
{
	ATBM78x_STATUS status;
	u8 v = 0;

	pr_info("ATBM78xSetTone3Dot3VMode \n");
	status = ATBM78xSetToneMode();
	if (DiseqcChipIs(ATBM78X_CHIP_ID_A8, ATBM78X_CHIP_ID_A6)) {
		// Has to follow ATBM78xSetToneMode, which clears bit 3 of this register when it switches
		// the binary pads off.
		status |= ATBM78xRead(0x06, 0x23, &v);
		status |= ATBM78xWrite(0x06, 0x23, v | 0x08);
	}
	return status;
}

ATBM78x_STATUS ATBM78xGetDiseqcBusyInfo(BOOL *busy)
{
	u8 v = 0;

	// An unreadable status is reported as busy, so a caller polling *busy alone will not start a
	// transmission on a failing bus.
	if (DiseqcRead(DISEQC_STATUS, &v)) {
		*busy = 1;
		return ATBM78x_I2C_ERROR;
	}
	*busy = !(v & 0x01);
	return 0;
}

// More than a query: through ATBM78xDiseqcSetClock it can wake the chip or start the satellite
// set-up, and it resets the shared record. Unlike DiseqcPrepare it logs a failure at any debug
// level.
ATBM78x_STATUS ATBM78xCheckDiSEqCState(void)
{
	ATBM78xDiseqcSetClock();
	if (DiseqcIdle())
		return 0;
	pr_err("DiSEqC state Check failed\n");
	return ATBM78x_FAILED;
}

/* The LNB supply is switched by the frontend through board GPIOs. */
ATBM78x_STATUS ATBM78xDiSEqCPower18V(void)
{
	return 0;
}

ATBM78x_STATUS ATBM78xDiSEqCPower13V(void)
{
	return 0;
}

ATBM78x_STATUS ATBM78xDiSEqCPowerOff(void)
{
	return 0;
}

// Accepts any level and reports success without touching the chip, so success here says nothing
// about the voltage on the cable.
ATBM78x_STATUS ATBM78xSetLNBByGPIO(u8 level)
{
	return 0;
}

// Reports a constant 0 without reading any pin.
ATBM78x_STATUS ATBM78xGetLNBStatusFromGPIO(u8 *status)
{
	*status = 0;
	return 0;
}
