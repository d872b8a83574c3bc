// SPDX-License-Identifier: GPL-2.0
/*
 * Single-cable commands: the outdoor unit's channel change in the EN 50494
 * (E0 10 5A, PIN form 5C) and EN 50607 (70) layouts, the power-off, signal-on,
 * configuration and LO-frequency commands with their PIN (MDU) forms, and the
 * two senders over the DiSEqC engine's single-cable path.
 */
#include "atbm78x.h"

#include <linux/kernel.h>
#include <linux/string.h>

// Builds single-cable command bytes in a buffer the caller owns and hands them to the DiSEqC
// engine. The two channel-change layouts and the PIN variant of the first only fill the buffer, so
// their caller sends it; power-off, signal-on, configuration and LO-frequency commands fill and
// send in one call. Every E0 10 command starts from the same five-byte base, which a PIN step then
// turns into six bytes. The builders read the parameters passed to them, while this global is
// filled by the scan setter at the end.
ATBM78x_UNICABLE_PARAMS gATBM78xUnicableParams;

/* Satellite positions, input banks, standard/wide-band, user-band slots -> number. */
const strATBM78x_UNICABLE_CONFGI_NB ConfigNb_Table[ATBM78x_UNICABLE_CONFIG_ROWS] = {
	{ 1, 4, 0, 2, 0x10 }, { 1, 4, 0, 4, 0x11 }, { 1, 4, 0, 6, 0x12 }, { 1, 4, 0, 8, 0x13 },
	{ 1, 2, 1, 2, 0x14 }, { 1, 2, 1, 4, 0x15 }, { 1, 2, 1, 6, 0x16 }, { 1, 2, 1, 8, 0x17 },
	{ 2, 8, 0, 2, 0x18 }, { 2, 8, 0, 4, 0x19 }, { 2, 8, 0, 6, 0x1a }, { 2, 8, 0, 8, 0x1b },
	{ 2, 4, 1, 2, 0x1c }, { 2, 4, 1, 4, 0x1d }, { 2, 4, 1, 6, 0x1e }, { 2, 4, 1, 8, 0x1f },
};

// Lies outside the table's 0x10 to 0x1f, so it can't be taken for a real configuration number.
#define ATBM78x_UNICABLE_NO_CONFIG 0xff

// Writes all six bytes and resets the length to 5, so nothing from an earlier use of the buffer
// survives. A PIN must therefore be added after this call, never before it.
static void ATBM78xUnicableSet(stATBM78x_UNICABLE_COMMAND *cmd, u8 b2, u8 b3, u8 b4)
{
	cmd->u8UnicableCmd[0] = 0xe0;
	cmd->u8UnicableCmd[1] = 0x10;
	cmd->u8UnicableCmd[2] = b2;
	cmd->u8UnicableCmd[3] = b3;
	cmd->u8UnicableCmd[4] = b4;
	cmd->u8UnicableCmd[5] = 0;
	cmd->length = 5;
}

/* The PIN form: another command byte and the PIN as sixth byte. */
static void ATBM78xUnicablePin(stATBM78x_UNICABLE_COMMAND *cmd, u8 b2, u8 pin)
{
	cmd->u8UnicableCmd[2] = b2;
	cmd->u8UnicableCmd[5] = pin;
	cmd->length = 6;
}

static void ATBM78xUnicableLogChange(const ATBM78x_UNICABLE_PARAMS *p)
{
	atbm78x_dbg("\n ATBM78xDebug Channel_Change UB:%d Bank:%d, UBFreq:%dMHz, ScanFreq:%dMHz\n",
		    p->UserBand, p->Bank, p->UserBandFrequencyMHz, p->u32ChannelCenterFrequencyMHz);
}

static void ATBM78xUnicableLogCommand(const stATBM78x_UNICABLE_COMMAND *cmd)
{
	atbm78x_dbg("ATBM78xDebug send unicable len:%d cmd:%x %x %x %x %x\n", cmd->length,
		    cmd->u8UnicableCmd[0], cmd->u8UnicableCmd[1], cmd->u8UnicableCmd[2],
		    cmd->u8UnicableCmd[3], cmd->u8UnicableCmd[4]);
}

// Only fills cmd; the caller sends it. UserBand counts from 1 and goes into the top three bits of
// the fourth byte, the bank into the next three, and the upper two bits of the 10-bit tuning word
// into the rest. For 1200 MHz on user band 1 at 1210 MHz, bank 0: 2410 / 4 = 602, minus 350 gives
// 252, so the bytes are e0 10 5a 00 fc.
ATBM78x_STATUS ATBM78xDVBSxUnicableODU_Channel_Change(stATBM78x_UNICABLE_COMMAND *cmd,
						      const ATBM78x_UNICABLE_PARAMS *p)
{
	/* The tuning word in 16-bit arithmetic, as the switch computes it. */
	u16 t = (u16)((u16)(p->u32ChannelCenterFrequencyMHz + p->UserBandFrequencyMHz) / 4 - 350);

	ATBM78xUnicableLogChange(p);
	ATBM78xUnicableSet(cmd, 0x5a,
			   (u8)((u8)(p->UserBand - 1) << 5 | (p->Bank & 7) << 2 | ((t >> 8) & 3)),
			   (u8)t);
	ATBM78xUnicableLogCommand(cmd);
	return ATBM78x_SUCCESSFUL;
}

ATBM78x_STATUS ATBM78xDVBSxUnicable2ODU_Channel_Change(stATBM78x_UNICABLE_COMMAND *cmd,
						       const ATBM78x_UNICABLE_PARAMS *p)
{
	u32 c = p->u32ChannelCenterFrequencyMHz;
	// Values below 10 go out unchanged; others are sent as MHz minus 100. From 10 to 99 the
	// unsigned subtraction wraps to a huge number, which the range check below refuses.
	u32 t = c < 10 ? c : c - 100;

	ATBM78xUnicableLogChange(p);
	// The limits match the field widths: five bits for the band less one, eleven for the tuning
	// word, four for each switch number. The highest centre is thus 2147 MHz (2047, or 7ff). A
	// refusal leaves cmd untouched, so its old contents must not be sent.
	if (p->UserBand < 1 || p->UserBand > 32 || p->UncommittedSwitches > 15 ||
	    p->CommittedSwitches > 15 || t >= 2048)
		return ATBM78x_FAILED;
	cmd->u8UnicableCmd[0] = 0x70;
	// Band and top tuning bits share this byte: 1100 MHz on band 1 gives 1000, or 3e8, sent as 70
	// 03 e8 00 with both switches at 0.
	cmd->u8UnicableCmd[1] = (u8)((p->UserBand - 1) << 3 | t >> 8);
	cmd->u8UnicableCmd[2] = (u8)t;
	cmd->u8UnicableCmd[3] = (u8)(p->UncommittedSwitches << 4 | p->CommittedSwitches);
	// These two bytes are not sent, as the length is 4, but the log call prints five bytes and
	// would otherwise show stale data.
	cmd->u8UnicableCmd[4] = cmd->u8UnicableCmd[5] = 0;
	cmd->length = 4;
	ATBM78xUnicableLogCommand(cmd);
	return ATBM78x_SUCCESSFUL;
}

ATBM78x_STATUS ATBM78xDVBSxUnicableODU_Channel_Change_MDU(stATBM78x_UNICABLE_COMMAND *cmd,
							  const ATBM78x_UNICABLE_PARAMS *p, u8 pin)
{
	ATBM78x_STATUS status = ATBM78xDVBSxUnicableODU_Channel_Change(cmd, p);

	// Runs after the plain form is complete: it replaces 5a with 5c, keeps the band, bank and
	// tuning bytes, and raises the length to 6.
	ATBM78xUnicablePin(cmd, 0x5c, pin);
	return status;
}

/* The configuration number of the last matching row, 0xff when none matches. */
static u8 ATBM78xUnicableConfigNb(strATBM78x_UNICABLE_CONFGI_NB config)
{
	u8 nb = ATBM78x_UNICABLE_NO_CONFIG;
	int i;

	// All four fields must match; two positions, four banks, wide-band and six slots give 0x1e,
	// for example.
	for (i = 0; i < ATBM78x_UNICABLE_CONFIG_ROWS; i++) {
		const strATBM78x_UNICABLE_CONFGI_NB *r = &ConfigNb_Table[i];

		if (r->u8NumberOfSatPos == config.u8NumberOfSatPos &&
		    r->u8NumberOfInputBanks == config.u8NumberOfInputBanks &&
		    r->u8StardardOrWBRF == config.u8StardardOrWBRF &&
		    r->u8NumberOfUBSlots == config.u8NumberOfUBSlots)
			nb = r->u8ConfigNb;
	}
	return nb;
}

// Here ub is shifted as given, without the minus one of the channel change, so 0 selects the first
// band. The tuning bits stay 0.
ATBM78x_STATUS ATBM78xDVBSxUnicableODU_PowerOff(stATBM78x_UNICABLE_COMMAND *cmd, u8 ub)
{
	ATBM78xUnicableSet(cmd, 0x5a, (u8)(ub << 5), 0);
	return ATBM78xDVBSxSendUnicableCommand(cmd);
}

ATBM78x_STATUS ATBM78xDVBSxUnicableODU_UBxSignal_ON(stATBM78x_UNICABLE_COMMAND *cmd)
{
	ATBM78xUnicableSet(cmd, 0x5b, 0, 0);
	return ATBM78xDVBSxSendUnicableCommand(cmd);
}

// The low bits of the fourth byte tell the 5b commands apart: 0 for signal-on, 1 here, 2 for the
// LO frequency. With ub 3 this byte is 0x61.
ATBM78x_STATUS ATBM78xDVBSxUnicableODU_Config(stATBM78x_UNICABLE_COMMAND *cmd, u8 ub,
					      strATBM78x_UNICABLE_CONFGI_NB config)
{
	ATBM78xUnicableSet(cmd, 0x5b, (u8)(ub << 5 | 1), ATBM78xUnicableConfigNb(config));
	return ATBM78xDVBSxSendUnicableCommand(cmd);
}

ATBM78x_STATUS ATBM78xDVBSxUnicableODU_LoFreq(stATBM78x_UNICABLE_COMMAND *cmd, u8 ub,
					      ATBM78x_UNICABLE_LO_FREQ_NUMBER_TYPE lo)
{
	ATBM78xUnicableSet(cmd, 0x5b, (u8)(ub << 5 | 2), (u8)lo);
	return ATBM78xDVBSxSendUnicableCommand(cmd);
}

ATBM78x_STATUS ATBM78xDVBSxUnicableODU_PowerOff_MDU(stATBM78x_UNICABLE_COMMAND *cmd, u8 ub, u8 pin)
{
	ATBM78xUnicableSet(cmd, 0x5a, (u8)(ub << 5), 0);
	ATBM78xUnicablePin(cmd, 0x5c, pin);
	return ATBM78xDVBSxSendUnicableCommand(cmd);
}

ATBM78x_STATUS ATBM78xDVBSxUnicableODU_UBxSignal_ON_MDU(stATBM78x_UNICABLE_COMMAND *cmd, u8 pin)
{
	ATBM78xUnicableSet(cmd, 0x5b, 0, 0);
	ATBM78xUnicablePin(cmd, 0x5d, pin);
	return ATBM78xDVBSxSendUnicableCommand(cmd);
}

ATBM78x_STATUS ATBM78xDVBSxUnicableODU_Config_MDU(stATBM78x_UNICABLE_COMMAND *cmd, u8 ub,
						  strATBM78x_UNICABLE_CONFGI_NB config, u8 pin)
{
	ATBM78xUnicableSet(cmd, 0x5b, (u8)(ub << 5 | 1), ATBM78xUnicableConfigNb(config));
	ATBM78xUnicablePin(cmd, 0x5d, pin);
	return ATBM78xDVBSxSendUnicableCommand(cmd);
}

ATBM78x_STATUS ATBM78xDVBSxUnicableODU_LoFreq_MDU(stATBM78x_UNICABLE_COMMAND *cmd, u8 ub,
						  ATBM78x_UNICABLE_LO_FREQ_NUMBER_TYPE lo, u8 pin)
{
	ATBM78xUnicableSet(cmd, 0x5b, (u8)(ub << 5 | 2), (u8)lo);
	ATBM78xUnicablePin(cmd, 0x5d, pin);
	return ATBM78xDVBSxSendUnicableCommand(cmd);
}

ATBM78x_STATUS ATBM78xDVBSxSendUnicableCommand(const stATBM78x_UNICABLE_COMMAND *cmd)
{
	// Keeps the engine from reading past the six-byte array.
	if (cmd->length > sizeof(cmd->u8UnicableCmd)) {
		pr_err("single-cable command of %d bytes refused (1 to 6)\n", cmd->length);
		return ATBM78x_FAILED;
	}
	return ATBM78xSendDiseqcForUnicable(cmd->u8UnicableCmd, cmd->length);
}

/*
 * The engine hands back up to 8 reply bytes; the command's buffer holds 6, so
 * the reply goes through a buffer of the engine's size and at most 6 are kept.
 */
ATBM78x_STATUS ATBM78xDVBSxSendUnicableBiDirCommand(stATBM78x_UNICABLE_BIDIR_COMMAND *cmd)
{
	// len must start at 0, since it is what later tells whether a reply came.
	u8 reply[8], len = 0;
	ATBM78x_STATUS status;

	if (cmd->Txlength > sizeof(cmd->u8UnicableCmd)) {
		pr_err("single-cable command of %d bytes refused (1 to 6)\n", cmd->Txlength);
		return ATBM78x_FAILED;
	}
	status = ATBM78xSendDiseqcForUnicableBiDir(cmd->u8UnicableCmd, cmd->Txlength, reply, &len);
	// Without a reply, Rxlength and the receive buffer keep their former contents. A reply is
	// stored whatever the status says, so callers need to look at both.
	if (len) {
		cmd->Rxlength = min_t(u8, len, sizeof(cmd->u8UnicableRxBuffer));
		memcpy(cmd->u8UnicableRxBuffer, reply, cmd->Rxlength);
	}
	return status;
}

// Sets three fields of the shared parameters; the centre frequency and switch numbers stay as they
// were.
void ATBM78xSetUnicableParamsForScan(u8 ub, u32 ub_freq_mhz, u8 bank)
{
	gATBM78xUnicableParams.UserBand = ub;
	gATBM78xUnicableParams.UserBandFrequencyMHz = ub_freq_mhz;
	gATBM78xUnicableParams.Bank = bank;
}
