// SPDX-License-Identifier: GPL-2.0
/*
 * Cable layer (DVB-C annex A/C): the mode set per chip id, the cable core's
 * carrier search, timing loop and QAM set-up, the lock check and every
 * readback (symbol rate, carrier offset, QAM, spectrum, SNR, BER, PER, SQI).
 * The cable core's 32-bit registers are reached through ATBM78xDVBCRead/Write.
 */
#include "atbm78x.h"

#include <linux/kernel.h>

/* Register tables of the mode set: 0xa4, then 0xa8 and 0xa6. */
static const u8 pszMLiteDVBCInternalReg[] = {
	0x00, 0x09, 0x00, 0x00, 0x0a, 0x00, 0x00, 0x13, 0x01, 0x00, 0x14, 0x03, 0x00, 0x19, 0x01,
	0x0a, 0x72, 0x00, 0x0a, 0xb9, 0x05, 0x0a, 0xed, 0x01, 0x0a, 0xfb, 0x03, 0x15, 0x00, 0x01,
	0x15, 0x3a, 0x00, 0x15, 0x3f, 0x00, 0x15, 0x4c, 0x02, 0x88, 0x10, 0x5e, 0x88, 0x11, 0x02,
	0x95, 0x20, 0x00, 0x95, 0x21, 0x80, 0x0a, 0x83, 0x50, 0x09, 0x52, 0x2a, 0x09, 0x53, 0x2a,
	0x0a, 0x87, 0x40, 0x0a, 0x5f, 0x38,
};

static const u8 pszATBM78xDVBCInternalReg[] = {
	0x00, 0x13, 0x01, 0x09, 0xf7, 0x01, 0x0a, 0x6f, 0xe8, 0x0a, 0x70, 0x02, 0x0a, 0x75, 0xfa,
	0x0a, 0x76, 0x14, 0x0a, 0x78, 0xfa, 0x0a, 0x83, 0x40, 0x0a, 0xb2, 0x20, 0x0a, 0xb3, 0x20,
	0x0a, 0xb8, 0x80, 0x0a, 0xb9, 0x05, 0x0a, 0xcf, 0x28, 0x13, 0x90, 0x01, 0x13, 0x91, 0x01,
	0x17, 0xc3, 0x80, 0x17, 0xc4, 0x00, 0x18, 0x16, 0x00, 0x18, 0x17, 0x02, 0x18, 0x18, 0x00,
	0x18, 0x55, 0x20, 0x88, 0x00, 0x00,
};

/* Reference SNR (dB x 10) of the quality index, 16QAM to 256QAM. */
static const u32 DVBCSNRx10dB[5] = { 172, 198, 228, 259, 291 };

#define ATBM78X_CHIP_ID_A2 0xa2

/* Cable core registers. */
#define DVBC_STATUS 0x0008
#define DVBC_IF_WORD 0x0118
#define DVBC_CARRIER 0x011c
#define DVBC_LOG2_DECIMATION 0x0124
#define DVBC_TIMING_RATE 0x0210
#define DVBC_TIMING_ERROR 0x0218
#define DVBC_QAM_CONSTANT 0x03cc
#define DVBC_AFC 0x03c0
#define DVBC_MER 0x03c4
#define DVBC_QAM 0x03d0

#define DVBC_STATUS_TIMING BIT(2)
#define DVBC_STATUS_FEC BIT(5)

// Each of the five named modes is 768 plus one bit of its own, from 8 for 16QAM to 128 for 256QAM.
// A mode that is none of them gets 1016, which is 768 with all five bits set.
static u32 ATBM78xDVBCQamConstant(ATBM78x_DVBC_MODE_TYPE mode)
{
	switch (mode) {
	case ATBM78x_DVBC_16QAM:
		return 776;
	case ATBM78x_DVBC_32QAM:
		return 784;
	case ATBM78x_DVBC_64QAM:
		return 800;
	case ATBM78x_DVBC_128QAM:
		return 832;
	case ATBM78x_DVBC_256QAM:
		return 896;
	default:
		return 1016;
	}
}

/* The chip's TS variable-clock set-up shared by the standards' mode sets. */
static ATBM78x_STATUS ATBM78xDVBCTSClock(const stATBM78xDvbConfig *cfg)
{
	ATBM78x_STATUS status = 0;
	u8 nfb = 0, nts = 0;

	if (cfg->stMPEGTSMode.ui8DVBTxCTSClockVariableMode != 1)
		return ATBM78xWrite(0x00, 0x3c, 0);
	status |= ATBM78xWrite(0x00, 0x3c, 4);
	status |= ATBM78xRead(0x06, 0x06, &nfb);
	status |= ATBM78xWrite(0x18, 0x9e, nfb & 0x7f);
	status |= ATBM78xSetTSVarThresh(nfb & 0x7f);
	status |= ATBM78xRead(0x06, 0x0a, &nts);
	status |= ATBM78xWrite(0x18, 0x9f, nts & 0x1f);
	return status;
}

// Has three ways out before the full programming: chip not yet powered on, same mode and rate
// already running, and no filter data for this chip. Errors are ORed into status and do not stop
// the sequence, so a failed write still lets the later steps run.
ATBM78x_STATUS ATBM78xSetDVBCMode(ATBM78x_DVBC_MODE_TYPE mode)
{
	stATBM78xChip *chip = gpstATBM78xChip;
	stATBM78xDvbConfig *cfg = &chip->gstATBM78xDvbConfig;
	ATBM78x_STATUS status = 0;
	u8 id = 0, done = 0, cable = 0, r20 = 0;
	int row;

	cfg->ui8ConfigDVBType = ATBM78x_DVB_TYPE_CABLE;
	// Before power-on only the cable type is recorded, and success is returned without touching
	// the chip.
	if (!chip->gATBM78xPowerOnInited)
		return ATBM78x_SUCCESSFUL;
	status |= ATBM78xRead(0x00, 0x00, &id);
	status |= ATBM78xRead(0x00, 0x04, &done);
	status |= ATBM78xRead(0x00, 0x13, &cable);
	// Register 0x04 is written 1 at the end of a mode set, so together with the cable bit it shows
	// that a cable set-up has run through. If mode and symbol rate also match, the core keeps its
	// words and only the system clock is set again, with 0x04 held at 0 meanwhile.
	if (done == 1 && (cable & 0x01) && cfg->DvbcModu == mode &&
	    chip->u32DVBCProgrammedSymbolRateK == cfg->DvbCTunerInput.u32SymbolRateK) {
		status |= ATBM78xWrite(0x00, 0x04, 0);
		status |= ATBM78xSetSysClkClockDVBC();
		status |= ATBM78xWrite(0x00, 0x04, 1);
		return status | ATBM78xUpdatePulse();
	}
	row = ATBM78xBandWidthFilterRow(cfg, id);
	// Tested before the first write, so a refused set leaves both the chip and the stored mode as
	// they were. A negative row skips the test.
	if (row >= 0 && !gpATBM78xBandWidthFilter[row].present) {
		pr_err("%s: DVB-C on chip 0x%02x needs front-end filter row %d, which has no chip data; nothing written\n",
		       __func__, id, row);
		return status | ATBM78x_BAD_PARAMETER;
	}

	// Must be stored before ATBM78xDVBCSet runs, which picks the QAM constant from this field.
	cfg->DvbcModu = mode;
	status |= ATBM78xChipID(&id);
	status |= ATBM78xWrite(0x00, 0x03, 1);
	status |= ATBM78xSetSysClkClockDVBC();
	status |= ATBM78xWrite(0x00, 0x04, 0);
	status |= ATBM78xWrite(0x01, 0x02, 1);
	status |= ATBM78xWrite(0x10, 0xfb, 0);
	status |= ATBM78xSetFreqAndRateRatio(cfg);
	status |= ATBM78xSetBandWidthPara(cfg);
	if (id == ATBM78X_CHIP_ID_A4) {
		status |= ATBM78xWriteRegArray(pszMLiteDVBCInternalReg, sizeof(pszMLiteDVBCInternalReg));
		status |= ATBM78xWrite(0x15, 0x11, 1);
		status |= ATBM78xWrite(0x15, 0x12, 0);
		status |= ATBM78xWrite(0x00, 0x16, 1);
	} else if (id == ATBM78X_CHIP_ID_A8 || id == ATBM78X_CHIP_ID_A6) {
		status |= ATBM78xWriteRegArray(pszATBM78xDVBCInternalReg,
					       sizeof(pszATBM78xDVBCInternalReg));
		status |= ATBM78xWrite(0x00, 0x16, 1);
		status |= ATBM78xWrite(0x00, 0x2a, 0);
	}
	status |= ATBM78xSetTSMode(cfg->stMPEGTSMode);
	status |= ATBM78xSetGpioPins();
	status |= ATBM78xDVBCSet(cfg);
	if (id == ATBM78X_CHIP_ID_A4 || id == ATBM78X_CHIP_ID_A2) {
		status |= ATBM78xWrite(0x15, 0x00, 1);
		status |= ATBM78xWrite(0x03, 0x03, 1);
	}
	if (id == ATBM78X_CHIP_ID_A4)
		status |= ATBM78xWrite(0x06, 0x41, 4);
	status |= ATBM78xWrite(0x17, 0xd8, 0x0f);
	status |= ATBM78xWrite(0x18, 0x8f, 0x72);
	if (id == ATBM78X_CHIP_ID_A4) {
		status |= ATBM78xWrite(0x00, 0x09, 0x10);
		status |= ATBM78xWrite(0x00, 0x2a, 1);
	}
	if (id == ATBM78X_CHIP_ID_A8 || id == ATBM78X_CHIP_ID_A6) {
		status |= ATBM78xWrite(0x88, 0x2b, 1);
		status |= ATBM78xWrite(0x15, 0x38, 0);
		status |= ATBM78xWrite(0x15, 0x39, 6);
	}
	if (id == ATBM78X_CHIP_ID_A8) {
		status |= ATBM78xWrite(0x00, 0x40, 0xae);
		status |= ATBM78xWrite(0x00, 0x41, 4);
		status |= ATBM78xDVBCTSClock(cfg);
	}
	// Read-modify-write, so the other bits of 0x20 survive. With another polarity value the
	// register is left as it is.
	if (cfg->DvbCTunerInput.ui8CxIFAgcPolarity == 1) {
		status |= ATBM78xRead(0x00, 0x20, &r20);
		status |= ATBM78xWrite(0x00, 0x20, r20 | 0x02);
	}
	status |= ATBM78xSwapIQ(cfg->DvbCTunerInput.ui8IQSwapMode == 1 ? 1 : 0);
	status |= ATBM78xWrite(0x10, 0x0c, 2);
	status |= ATBM78xWrite(0x02, 0x0d, u8ATBM78xSoftwareVersion);
	status |= ATBM78xWrite(0x02, 0x0e, u8ATBM78xSoftwareSEVersion);
	status |= ATBM78xWrite(0x00, 0x04, 1);
	return status | ATBM78xUpdatePulse();
}

// Loads the cable core between a 1 and a final 0 in register 0x0004. DvbcModu, the IF, the symbol
// rate and the demodulator clock must be in config beforehand. A demodulator clock of 24000 kHz
// counts as 48000 here, while 30400 is used unchanged.
ATBM78x_STATUS ATBM78xDVBCSet(stATBM78xDvbConfig *config)
{
	stATBM78xChip *chip = gpstATBM78xChip;
	u32 clock, if_khz = config->DvbCTunerInput.u32IFFrequencyKHz;
	u32 rate = config->DvbCTunerInput.u32SymbolRateK;
	ATBM78x_STATUS status = 0;

	status |= ATBM78xDVBCWrite(0x0004, 1);
	status |= ATBM78xDVBCWrite(0x0100, 1);
	status |= ATBM78xDVBCWrite(0x0104, 1);
	status |= ATBM78xDVBCWrite(0x0304, 5);
	if (config->ui32DemodClkKHz == 30400)
		clock = 30400;
	else if (config->ui32DemodClkKHz == 24000)
		clock = 48000;
	else
		clock = 0;
	// Kept because the symbol rate and carrier offset readbacks need the same clock to turn
	// register words back into kHz.
	chip->u32DVBCInternalOSCFreq = clock;
	// The word is the distance between IF and clock as a fraction of the clock, scaled by 2^27.
	// The subtraction may wrap in u32; the cast to s32 restores the sign before abs. With an IF of
	// 7600 and a clock of 30400 the distance is 22800, or 0.75, giving 0x06000000. The sign is
	// lost here, and ATBM78xGetDVBCCarrierOffset has to supply it again.
	status |= ATBM78xDVBCWrite(DVBC_IF_WORD,
				   (u32)ATBM78xDivide64((u64)abs((s32)(if_khz - clock)) << 27, clock));
	status |= ATBM78xDVBCSetCarrier(clock, rate);
	status |= ATBM78xDVBCSetSymbolRate(clock, rate);
	status |= ATBM78xDVBCWrite(DVBC_QAM_CONSTANT, ATBM78xDVBCQamConstant(config->DvbcModu));
	status |= ATBM78xDVBCWrite(0x0364, 14);
	status |= ATBM78xDVBCWrite(0x0394, 199);
	status |= ATBM78xDVBCWrite(0x039c, 54);
	status |= ATBM78xDVBCWrite(0x020c, 16);
	status |= ATBM78xDVBCWrite(0x0204, 1024);
	status |= ATBM78xDVBCWrite(0x0004, 0);
	chip->u32DVBCProgrammedSymbolRateK = rate;
	return status;
}

// Both words use the 2^27-per-clock scale of the IF word. The step is 1/20 of the symbol rate and
// the start three times that: at 6875 kBd, 343.75 kHz and 1031.25 kHz. The shifts need 64 bits,
// since 6875 << 27 is far beyond 32.
ATBM78x_STATUS ATBM78xDVBCSetCarrier(u32 clock_khz, u32 symbol_rate_k)
{
	u64 step = ATBM78xDivide64((u64)symbol_rate_k << 27, 20 * (u64)clock_khz);
	u64 start = ATBM78xDivide64(3 * ((u64)symbol_rate_k << 27), 20 * (u64)clock_khz);
	ATBM78x_STATUS status = 0;

	status |= ATBM78xDVBCWrite(0x03b4, (u32)start);
	status |= ATBM78xDVBCWrite(0x03b0, (u32)step);
	status |= ATBM78xDVBCWrite(0x0388, 20);
	status |= ATBM78xDVBCWrite(0x038c, 39);
	status |= ATBM78xDVBCWrite(0x0348, 4);
	return status;
}

// Finds how often the symbol rate can be doubled while four times the result still fits in the
// clock, by dividing a logarithmic difference by that of 2. For 3000 kBd at 30400 kHz the ratio
// 30400 / 12000 is about 2.5, so n is 1 and r is 6000.
ATBM78x_STATUS ATBM78xDVBCSetSymbolRate(u32 clock_khz, u32 symbol_rate_k)
{
	static const u32 afc[4] = { 1, 4, 7, 10 };
	u32 d, n, r;
	ATBM78x_STATUS status = 0;

	/* Unsigned on purpose: a negative difference wraps to a large d. */
	d = (ATBM78xLog10ConvertdB(clock_khz) -
	     (ATBM78xLog10ConvertdB(4) + ATBM78xLog10ConvertdB(symbol_rate_k))) /
	    ATBM78xLog10ConvertdB(2);
	// The limit of 3 also keeps n inside the four entries of afc.
	n = min_t(u32, d, 3);
	r = symbol_rate_k << n;
	// The rate word is r / clock scaled by 2^17, and 0x0214 gets the reciprocal scaled by 1024.
	// For r = 6000 at 30400 kHz they are about 25869 and 5188. ATBM78xGetDVBCSymbolRate reverses
	// the first with the n stored below, so the two must change together.
	status |= ATBM78xDVBCWrite(DVBC_TIMING_RATE,
				   (u32)ATBM78xDivide64((u64)r << 17, clock_khz));
	status |= ATBM78xDVBCWrite(0x0214, (u32)ATBM78xDivide64(1024 * (u64)clock_khz, r));
	status |= ATBM78xDVBCWrite(0x0128, afc[n]);
	status |= ATBM78xDVBCWrite(DVBC_LOG2_DECIMATION, n);
	status |= ATBM78xDVBCWrite(0x03bc, 4u << n);
	return status;
}

// Repeats the 0x0364 write of ATBM78xDVBCSet. The constellation itself is chosen there, through
// the QAM constant.
ATBM78x_STATUS ATBM78xDVBCSetQAM(void)
{
	return ATBM78xDVBCWrite(0x0364, 14);
}

// Polls every 20 ms and reports lock only on the FEC bit. The return value carries register
// errors, so a missing lock shows only in *lock.
ATBM78x_STATUS ATBM78xDVBCChannelLockCheck(u8 *lock)
{
	ATBM78x_STATUS status;
	u32 word = 0, polls, i, t;
	bool symbol = false, timing = false;
	u8 cable = 0, detected = 0;

	*lock = 0;
	status = ATBM78xRead(0x00, 0x13, &cable);
	if (status || cable != 1)
		return status;
	// Less than one poll interval would give zero polls, so it ends here with *lock at 0.
	if (dvbc_tune_timeout < 20)
		return status;
	polls = (u32)dvbc_tune_timeout / 20;
	for (i = 0; i < polls; i++) {
		t = i * 20;
		detected = 0;
		status |= ATBM78xRead(0x15, 0x4a, &detected);
		status |= ATBM78xDVBCRead(DVBC_STATUS, &word);
		// Sticky, like timing below: one sighting in any poll is enough to pass the matching early
		// timeout, even if the signal drops out again.
		symbol |= detected != 0;
		if (word & DVBC_STATUS_FEC) {
			*lock = 1;
			return status;
		}
		timing |= (word & DVBC_STATUS_TIMING) != 0;
		// Gives up early on an empty channel. The FEC test comes first, so a lock seen in this
		// poll wins over both timeouts. The time t counts only the sleeps, not the register reads.
		if (t >= (u32)dvbc_tune_symbol_timeout && !symbol)
			return status;
		if (t >= (u32)dvbc_tune_lock_timeout && !timing)
			return status;
		ATBM78xSleep(20);
	}
	return status;
}

// A single reading without waiting. It asks for the timing bit rather than the FEC bit, so it can
// report 1 before ATBM78xDVBCChannelLockCheck would.
ATBM78x_STATUS ATBM78xDVBCSyncLockFlag(u8 *lock)
{
	ATBM78x_STATUS status = 0;
	u8 cable = 0, detected = 0;
	u32 word = 0;

	status |= ATBM78xRead(0x00, 0x13, &cable);
	status |= ATBM78xRead(0x15, 0x4a, &detected);
	status |= ATBM78xDVBCRead(DVBC_STATUS, &word);
	*lock = cable == 1 && detected != 0 && (word & DVBC_STATUS_TIMING);
	return status;
}

/* Rounds x / 10^6 half away from zero. */
static s64 ATBM78xRoundMillionth(s64 x)
{
	s64 half = x < 0 ? -500000 : 500000;

	return ATBM78xDivideS64(x + half, 1000000);
}

// Recovers the programmed rate from the timing word, then adds the timing loop's measured error.
// When the chip is not in cable mode or the word is 0, the output is left untouched, so callers
// must initialise it.
ATBM78x_STATUS ATBM78xGetDVBCSymbolRate(u32 *symbol_rate_kbd)
{
	u32 clock = gpstATBM78xChip->u32DVBCInternalOSCFreq;
	u32 error = 0, word = 0, n = 0, programmed;
	ATBM78x_STATUS status = 0;
	u8 cable = 0;
	s64 q;

	status |= ATBM78xDVBCRead(DVBC_TIMING_ERROR, &error);
	status |= ATBM78xDVBCRead(DVBC_TIMING_RATE, &word);
	status |= ATBM78xDVBCRead(DVBC_LOG2_DECIMATION, &n);
	status |= ATBM78xRead(0x00, 0x13, &cable);
	if (cable != 1 || word == 0)
		return status;
	// Capped so that 1u << (16 + n) stays within 32 bits. The later shift can then reach 32, which
	// is why it is done on a u64.
	n = min_t(u32, n, 15);
	// Adding half the divisor rounds to nearest: clock 30400, word 25869 and n = 1 give 3000
	// again. The product is about r << 17, so it fits in u32 as long as r is below 32768.
	programmed = (u32)((u64)(u32)(clock * word + (1u << (16 + n))) >> (17 + n));
	// Keeps the divisor below from becoming 0.
	programmed = max_t(u32, programmed, 1);
	// First the error over 2^37 in millionths, then scaled by clock over the decimated rate. An
	// error of 2^27 gives 976; at clock 30400, rate 3000 and n = 1 that becomes about 4945
	// millionths, which adds 15 kBd.
	q = ATBM78xDivideS64((s64)(s32)error * 1000000, 1LL << 37);
	q = ATBM78xDivideS64(q * clock, (s64)programmed << n);
	*symbol_rate_kbd = (u32)(programmed + ATBM78xRoundMillionth(q * programmed));
	if (atbm7821_debug >= 4)
		pr_info("dProgrammedSymbRate = %d, symbol rate = %d K\n", programmed, *symbol_rate_kbd);
	return status;
}

ATBM78x_STATUS ATBM78xGetDVBCCarrierOffset(s32 *cfo_khz)
{
	const stATBM78xDvbConfig *cfg = &gpstATBM78xChip->gstATBM78xDvbConfig;
	u32 clock = gpstATBM78xChip->u32DVBCInternalOSCFreq;
	u32 rate = cfg->DvbCTunerInput.u32SymbolRateK;
	u32 ra = 0, rb = 0, rc = 0, ma, mb, mc;
	ATBM78x_STATUS status = 0;
	s32 a, b, c, offset, sb;

	status |= ATBM78xDVBCRead(DVBC_AFC, &ra);
	status |= ATBM78xDVBCRead(DVBC_CARRIER, &rb);
	status |= ATBM78xDVBCRead(DVBC_IF_WORD, &rc);
	// Dividing by 1000, 10 and 53687 approximates a division by 2^29, so a is the AFC word times
	// the symbol rate over 2^29. The 13422 below, with two divisions by 100, does the same for
	// 2^27.
	ma = (u32)ATBM78xDivide64((u64)(abs((s32)ra) / 1000) * (rate / 10), 53687);
	a = (s32)ra < 0 ? -(s32)ma : (s32)ma;
	// The carrier word is a signed 27-bit number. Bit 26 is its sign and is copied into the upper
	// five bits, so 0x07ffffff becomes -1.
	sb = (rb & BIT(26)) ? (s32)(rb | 0xf8000000u) : (s32)(rb & 0x07ffffffu);
	mb = (u32)ATBM78xDivide64((u64)(clock / 100) * (abs(sb) / 100), 13422);
	b = sb < 0 ? -(s32)mb : (s32)mb;
	mc = (u32)ATBM78xDivide64((u64)(abs((s32)rc) / 100) * (clock / 100), 13422);
	// The IF word was stored without a sign, so it takes the opposite one to b and the sum leaves
	// only their difference.
	c = b < 0 ? (s32)mc : -(s32)mc;
	// With b = -22790, c = 22800 and a = 0 the sum is 10, reported as -10 kHz unless ui8IQSwapMode
	// is 1.
	offset = b + a + c;
	*cfo_khz = cfg->DvbCTunerInput.ui8IQSwapMode != 1 ? -offset : offset;
	if (atbm7821_debug >= 4)
		pr_info("DVB-C signal Carrier Offset = %d KHz\n", *cfo_khz);
	return status;
}

// The field plus one is the number of bits per symbol: 3 stands for 16QAM and yields 4, 7 for
// 256QAM and yields 8, matching the indexing of DVBCSNRx10dB.
ATBM78x_STATUS ATBM78xGetDVBCQAM(u8 *qam)
{
	ATBM78x_STATUS status;
	u32 word = 0;

	status = ATBM78xDVBCRead(DVBC_QAM, &word);
	*qam = (u8)((word & 7) + 1);
	return status;
}

// Without IQ swap the two ones cancel and bit 5 is returned as read; with ui8IQSwapMode at 1 it is
// inverted.
ATBM78x_STATUS ATBM78xGetDVBCSpectrum(u8 *inverted)
{
	const stATBM78xDvbConfig *cfg = &gpstATBM78xChip->gstATBM78xDvbConfig;
	ATBM78x_STATUS status;
	u32 word = 0;

	status = ATBM78xDVBCRead(DVBC_QAM, &word);
	*inverted = 1 ^ ((word >> 5) & 1) ^ (cfg->DvbCTunerInput.ui8IQSwapMode != 1);
	return status;
}

// The result is in tenths of a dB: 20 log10(65536 / mer) less 1 dB for 16, 64 and 256QAM or 4 dB
// for 32 and 128QAM. A mer of 1024 with 64QAM gives about 350. It stays 0 for other field values
// or when neither timing nor FEC is locked. A mer of 0 counts as 1 to keep the logarithm defined.
ATBM78x_STATUS ATBM78xGetDVBCSNR(s32 *snr_x10)
{
	ATBM78x_STATUS status = 0;
	u32 mer = 0, q = 0, word = 0;
	s32 offset;

	status |= ATBM78xDVBCRead(DVBC_MER, &mer);
	status |= ATBM78xDVBCRead(DVBC_QAM, &q);
	status |= ATBM78xDVBCRead(DVBC_STATUS, &word);
	q &= 7;
	*snr_x10 = 0;
	if (q == 3 || q == 5 || q == 7)
		offset = -10;
	else if (q == 4 || q == 6)
		offset = -40;
	else
		return status;
	if (!(word & (DVBC_STATUS_TIMING | DVBC_STATUS_FEC)))
		return status;
	*snr_x10 = offset + 2 * ((s32)ATBM78xLog10ConvertdBx10(65536) -
				 (s32)ATBM78xLog10ConvertdBx10(max_t(u32, mer & 0xffff, 1)));
	return status;
}

// The rate is scaled by 10^9. The window and error bytes are read under one latch so that they
// belong to the same count.
ATBM78x_STATUS ATBM78xGetDVBCBER(u32 *ber)
{
	ATBM78x_STATUS status = 0;
	u8 w0 = 0, w1 = 0, e0 = 0, e1 = 0, e2 = 0;
	u32 word = 0, window, errors;

	status |= ATBM78xDVBCRead(DVBC_STATUS, &word);
	status |= ATBM78xLatchOn();
	status |= ATBM78xRead(0x95, 0x21, &w1);
	status |= ATBM78xRead(0x95, 0x20, &w0);
	status |= ATBM78xRead(0x95, 0x69, &e2);
	status |= ATBM78xRead(0x95, 0x23, &e1);
	status |= ATBM78xRead(0x95, 0x22, &e0);
	status |= ATBM78xLatchOff();
	window = (u32)w1 << 8 | w0;
	// Without FEC lock a fixed error count replaces the counter. With a window of 128 that reads
	// as 156862745, or about 0.157.
	errors = (word & DVBC_STATUS_FEC) ? ((u32)e2 << 16 | (u32)e1 << 8 | e0) : 32768;
	*ber = (u32)ATBM78xDivide64((u64)errors * 1000000000u, (u64)window * 1632);
	return status;
}

/* The packet window and its errors, latched. */
static ATBM78x_STATUS ATBM78xDVBCPackets(u32 *window, u32 *errors)
{
	ATBM78x_STATUS status = 0;
	u8 w0 = 0, w1 = 0, e0 = 0, e1 = 0;

	status |= ATBM78xLatchOn();
	status |= ATBM78xRead(0x95, 0x21, &w1);
	status |= ATBM78xRead(0x95, 0x20, &w0);
	status |= ATBM78xRead(0x95, 0x27, &e1);
	status |= ATBM78xRead(0x95, 0x26, &e0);
	status |= ATBM78xLatchOff();
	*window = (u32)w1 << 8 | w0;
	*errors = (u32)e1 << 8 | e0;
	return status;
}

// Errors per packet scaled by 10^9: 3 errors in a window of 128 give 23437500.
ATBM78x_STATUS ATBM78xGetDVBCPER(u32 *per)
{
	u32 window, errors;
	ATBM78x_STATUS status = ATBM78xDVBCPackets(&window, &errors);

	*per = (u32)ATBM78xDivide64((u64)errors * 1000000000u, window);
	return status;
}

ATBM78x_STATUS ATBM78xGetDVBCPENum(u32 *count)
{
	u32 window, errors;
	ATBM78x_STATUS status = ATBM78xDVBCPackets(&window, &errors);

	*count = min(errors, window);
	return status;
}

ATBM78x_STATUS ATBM78xGetDVBCSignalQuality(u8 *sqi)
{
	ATBM78x_STATUS status = 0;
	u32 q = 0, per = 0, reference;
	s32 snr = 0, rel;
	u8 ts = 0;
	u16 t;

	status |= ATBM78xDVBCRead(DVBC_QAM, &q);
	status |= ATBM78xGetDVBCPER(&per);
	status |= ATBM78xGetDVBCSNR(&snr);
	status |= ATBM78xTSLockFlag(&ts);
	q &= 7;
	// Field values 0 to 2 have no table entry and would index below it. The SNR is 0 for them as
	// well, so the index ends at 0.
	reference = q <= 2 ? 291 : DVBCSNRx10dB[q - 3];
	rel = snr - (s32)reference;
	if (rel < -30) {
		*sqi = 0;
	} else if (rel > 49) {
		*sqi = ts ? 100 : 0;
	} else {
		// rel is -30 to 49 here, so t runs from 0 to 948 and never goes negative. Meeting the
		// reference exactly gives t = 360 and an index of 51 with TS lock. Without TS lock, larger
		// values are held at 25, which is also what t = 100 to 109 gives.
		t = (u16)(360 + 12 * rel);
		if (t > 109 && !ts)
			*sqi = 25;
		else if (t / 10 == 0)
			*sqi = 0;
		else
			*sqi = (u8)min_t(u32, t / 10 + 15, 100);
	}
	return status;
}

// Sizes the packet window to the period from the measured rate and bits per symbol, and writes
// only its high byte. The multiplications with >> 32 are fixed-point divisions, by about 859.4 and
// 500. At 6875 kBd, 256QAM and 1000 ms the steps are 2048, 64 and then 128.
ATBM78x_STATUS ATBM78xUpdateDVBCBerPerWinWithPeroid(u32 period_ms)
{
	ATBM78x_STATUS status = 0;
	u32 q = 0, rate = 0;
	u8 lock = 0, window_high = 0;
	u64 w;

	status |= ATBM78xFECLockFlag(&lock);
	if (!lock)
		return status;
	status |= ATBM78xRead(0x95, 0x21, &window_high);
	status |= ATBM78xDVBCRead(DVBC_QAM, &q);
	status |= ATBM78xGetDVBCSymbolRate(&rate);
	// Also covers the 0 that remains when the symbol rate readback returns without a value.
	rate = clamp_val(rate, 1000u, 7500u);
	w = ((u64)rate * (32 + ((q * 32) & 0xff)) * 4997781) >> 32;
	w = ((w >> 5) * min_t(u32, period_ms, 4000) * 8589935) >> 32;
	w = clamp_val(w, 32ull, 255ull);
	// The window is only ever enlarged here; a shorter period leaves the present one in place.
	if (w > window_high)
		status |= ATBM78xWrite(0x95, 0x21, (u8)w);
	return status;
}

ATBM78x_STATUS ATBM78xDVBCPerOptProcess(void)
{
	ATBM78x_STATUS status;
	u8 cable = 0;
	u32 per = 0;

	status = ATBM78xRead(0x00, 0x13, &cable);
	if (cable != 1)
		return status;
	status |= ATBM78xGetDVBCPER(&per);
	// The pulse that ends a mode set is sent again only while the current window shows packet
	// errors.
	if (per)
		status |= ATBM78xUpdatePulse();
	return status;
}

ATBM78x_STATUS ATBM78xGetDvbCRSSIdBm(s32 *dbm)
{
	*dbm = -110;
	return ATBM78x_SUCCESSFUL;
}
