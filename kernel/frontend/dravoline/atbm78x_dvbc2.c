// SPDX-License-Identifier: GPL-2.0
/*
 * DVB-C2 services on the cable core (mode set, detection, lock check, the
 * L1-part2 signalling reader, data slice and PLP selection, readbacks) and the
 * cable blind-scan manager over a frequency list or range. Nothing in this
 * driver calls them: they complete the chip layer.
 */
#include "atbm78x.h"

#include <linux/kernel.h>
#include <linux/string.h>

// Parses DVB-C2 signalling from the chip's byte queue, selects slices and PLPs, reads quality
// figures and steps a cable scan through frequencies. The parser pulls fields of odd width through
// one bit accumulator into private buffers and copies them to these globals after the last field
// was read without a bus error, so a failed parse leaves the previous one in place. The scan works
// on one shared manager: an init call stores the request, scan calls tune through the caller's two
// callbacks, and flags there let another thread stop the scan.
L1SigPart2Data_t L1SigPart2Data;
// Records of successive slices follow each other and are tied to their slice by DSLICE_ID. The
// first u32DsliceNumPLPCount entries are valid; the rest, and fields that were not transmitted,
// keep the 0xff bytes of the parser's memset.
DsliceNumPlp_t DsliceNumPLPList[ATBM78x_C2_PLPS_MAX];
u32 u32DsliceNumPLPCount;
BOOL blDVBC2SymbolRateAutoDetected = 1;

/* The parse in progress; it becomes the last complete parse only when whole. */
static L1SigPart2Data_t L1SigPart2DataTmp;
static DsliceNumPlp_t DsliceNumPLPListTmp[ATBM78x_C2_PLPS_MAX];

/* LDPC information block length by FEC type (short, normal) and code rate. */
static const u16 ui16PBCHLenTable[2][8] = {
	{ 10800, 11880, 12600, 13320, 14400, 0, 0, 0 },
	{ 43200, 48600, 51840, 54000, 58320, 0, 0, 0 },
};

/* --- Set-up, detection and lock --------------------------------------------- */

ATBM78x_STATUS ATBM78xSetDVBCxMode(u32 bandwidth_khz, u32 frequency_khz)
{
	stATBM78xDvbConfig *cfg = &gpstATBM78xChip->gstATBM78xDvbConfig;
	u8 id = 0;

	cfg->DvbCTunerInput.ui8BandwidthType = 4;
	cfg->ui8ConfigDVBType = ATBM78x_DVB_TYPE_CABLE_C2;
	return ATBM78xChipID(&id) | ATBM78xSetDVBCMode(ATBM78x_DVBC_AUTO_QAM);
}

// Two probes run in turn and the second wins: bit 5 of DVB-C register 0x0008 means plain cable,
// then bit 0 of 13:10 on an A8 or A6 chip replaces that with C2. Without either bit the mode stays
// 255.
ATBM78x_STATUS ATBM78xDVBCxModeDetected(u8 *mode)
{
	ATBM78x_STATUS status, st;
	u32 word = 0;
	u8 id = 0, l1 = 0;

	*mode = 255;
	st = ATBM78xDVBCRead(0x0008, &word);
	if (!st && (word & BIT(5)))
		*mode = ATBM78x_DVB_TYPE_CABLE;
	status = st | ATBM78xChipID(&id);
	if (id == ATBM78X_CHIP_ID_A8 || id == ATBM78X_CHIP_ID_A6) {
		status |= ATBM78xRead(0x13, 0x10, &l1);
		if (l1 & 1)
			*mode = ATBM78x_DVB_TYPE_CABLE_C2;
	}
	return status;
}

// The limits count polls with a 37 ms pause in between. Sync must show by poll 8, after 259 ms of
// pauses, and L1 by poll 21, after 740 ms; the whole check sleeps at most 39 x 37 = 1443 ms.
#define ATBM78x_C2_LOCK_POLLS 40
#define ATBM78x_C2_SYNC_POLLS 8
#define ATBM78x_C2_L1_POLLS 21
#define ATBM78x_C2_POLL_MS 37

// Sync and L1 are remembered once seen, while the FEC and TS bits must both be set in the same
// poll. Giving up returns 0 with *lock at 0; a nonzero return means a register read failed, not
// that the channel is unlocked.
ATBM78x_STATUS ATBM78xDVBC2ChannelLockCheck(u8 *lock)
{
	ATBM78x_STATUS status;
	bool sync = false, l1 = false;
	u8 v, fec, ts;
	int poll;

	*lock = 0;
	for (poll = 1; poll <= ATBM78x_C2_LOCK_POLLS; poll++) {
		status = ATBM78xRead(0x88, 0x20, &v);
		if (status)
			return status;
		if (v == 1)
			sync = true;
		if (!sync) {
			if (poll >= ATBM78x_C2_SYNC_POLLS)
				return 0;
		} else {
			status = ATBM78xRead(0x13, 0x10, &v);
			if (status)
				return status;
			if (v & 1)
				l1 = true;
			status = ATBM78xRead(0x18, 0x2a, &fec) | ATBM78xRead(0x17, 0xec, &ts);
			if (status)
				return status;
			// Tested before the lock bits: from poll 21 on a missing L1 ends the check even if FEC
			// and TS are set, whereas up to poll 20 those two bits suffice without L1.
			if (!l1 && poll >= ATBM78x_C2_L1_POLLS)
				return 0;
			if ((fec & 1) && (ts & 1)) {
				*lock = 1;
				return 0;
			}
		}
		if (poll < ATBM78x_C2_LOCK_POLLS)
			ATBM78xSleep(ATBM78x_C2_POLL_MS);
	}
	return 0;
}

/* --- Data slice and PLP ----------------------------------------------------- */

ATBM78x_STATUS ATBM78xDVBC2SwitchPLPDsliceAutoMode(u8 on)
{
	return ATBM78xWrite(0x13, 0x90, on) | ATBM78xWrite(0x13, 0x91, on) | ATBM78xUpdatePulse();
}

// Clears both auto flags before the id is written, so choosing a slice also ends the automatic
// choice of the PLP, and the other way round. The flags are not turned on again here.
static ATBM78x_STATUS ATBM78xDVBC2Select(u8 offset, u8 id)
{
	ATBM78x_STATUS status = ATBM78xDVBC2SwitchPLPDsliceAutoMode(0);

	return status | ATBM78xWrite(0x13, offset, id) | ATBM78xUpdatePulse();
}

ATBM78x_STATUS ATBM78xDVBC2SetDsliceID(u8 id)
{
	return ATBM78xDVBC2Select(0x14, id);
}

ATBM78x_STATUS ATBM78xDVBC2SetPLPID(u8 id)
{
	return ATBM78xDVBC2Select(0x15, id);
}

// Folds a failed read into 0, so the readbacks built on it cannot tell an error from a register
// that holds 0.
static u8 ATBM78xDVBC2ReadOr0(u8 base, u8 offset)
{
	u8 v = 0;

	return ATBM78xRead(base, offset, &v) ? 0 : v;
}

u8 ATBM78xDVBC2GetDsliceId(void)
{
	return ATBM78xDVBC2ReadOr0(0x13, 0x26);
}

u8 ATBM78xDVBC2GetPLPId(void)
{
	return ATBM78xDVBC2ReadOr0(0x13, 0x33);
}

u16 ATBM78xDVBC2GetBandWidth(void)
{
	return ATBM78xDVBC2ReadOr0(0x13, 0x1d) | ATBM78xDVBC2ReadOr0(0x13, 0x1e) << 8;
}

/* Carriers between data-slice positions by guard interval; 0 when reserved. */
static s64 ATBM78xDVBC2PositionCarriers(u8 guard_interval)
{
	if (guard_interval == DVBC2_GI_1_128)
		return 24;
	if (guard_interval == DVBC2_GI_1_64)
		return 12;
	if (atbm7821_debug >= 4)
		pr_info("GI value reserved or unknown\n");
	return 0;
}

/* Positions in carriers of 125/56 kHz, each term truncated. */
static s32 ATBM78xDVBC2SliceKHz(u32 start, s32 tune_pos, s64 dx)
{
	if (tune_pos > 500000 && atbm7821_debug >= 4)
		pr_info("DataSlice value out of range\n");
	// The two terms are truncated separately. A start of 448 carriers, position 10 and guard
	// interval 1/128 give 448 x 125 / 56 = 1000 plus 10 x 24 x 125 / 56 = 535, so 1535 kHz.
	return (s32)(ATBM78xDivideS64((s64)start * 125, 56) +
		     ATBM78xDivideS64((s64)tune_pos * dx * 125, 56));
}

ATBM78x_STATUS ATBM78xDVBC2GetDataSliceTunePosKHz(u32 start, s32 tune_pos, u8 guard_interval, s32 *khz)
{
	*khz = ATBM78xDVBC2SliceKHz(start, tune_pos, ATBM78xDVBC2PositionCarriers(guard_interval));
	return ATBM78x_SUCCESSFUL;
}

// Differs from ATBM78xDVBC2GetDataSliceTunePosKHz for a reserved guard interval: there the start
// term alone remains, here the result is 0.
ATBM78x_STATUS ATBM78xDVBC2GetDataSliceTuneOffset(u32 start, s32 tune_pos, u8 guard_interval, s32 *khz)
{
	s64 dx = ATBM78xDVBC2PositionCarriers(guard_interval);

	*khz = dx ? ATBM78xDVBC2SliceKHz(start, tune_pos, dx) : 0;
	return ATBM78x_SUCCESSFUL;
}

/* --- L1-part2 signalling ------------------------------------------------------- */

/*
 * The byte queue behind 13:08 (strobe) and 13:0a (next byte) as a bit queue:
 * a 32-bit accumulator filled from the top and the number of bits it holds.
 */
static struct {
	u32 acc;
	u32 count;
	ATBM78x_STATUS status; /* OR of the queue's accesses since the read set-up */
} ATBM78xL1Bits;

// Takes the next n bits, first bit highest, and fetches bytes while too few are held. An n outside
// 1 to 32 returns all ones and consumes nothing. A bus error does not show in the return value: it
// goes into ATBM78xL1Bits.status, which ATBM78xDVBC2L1DataParse tests after the last field.
u32 ATBM78xDVBC2L1ReadBits(u8 n)
{
	u32 value;
	u8 b = 0;

	if (n < 1 || n > 32)
		return (u32)-1;
	while (ATBM78xL1Bits.count < n) {
		// With more than 24 bits held, another byte does not fit into the 32-bit word.
		if (ATBM78xL1Bits.count > 24)
			return (u32)-1;
		ATBM78xL1Bits.status |= ATBM78xWrite(0x13, 0x08, 1) | ATBM78xWrite(0x13, 0x08, 0);
		ATBM78xL1Bits.status |= ATBM78xRead(0x13, 0x0a, &b);
		// The byte goes directly below the bits already held. After the 2-bit guard interval 6
		// bits are left; the 10-bit frame length then fetches one byte, shifts it by 24 - 6 = 18,
		// takes 10 of the 14 bits and leaves 4.
		ATBM78xL1Bits.acc |= (u32)b << (24 - ATBM78xL1Bits.count);
		ATBM78xL1Bits.count += 8;
	}
	value = n == 32 ? ATBM78xL1Bits.acc : ATBM78xL1Bits.acc >> (32 - n);
	// Shifting a 32-bit value by 32 is undefined in C, so a full-width read empties the word
	// explicitly.
	ATBM78xL1Bits.acc = n == 32 ? 0 : ATBM78xL1Bits.acc << n;
	ATBM78xL1Bits.count -= n;
	if (ATBM78xL1Bits.count < 32)
		ATBM78xL1Bits.acc &= ~(0xffffffffu >> ATBM78xL1Bits.count);
	return value;
}

ATBM78x_STATUS ATBM78xDVBC2L1ReadInit(void)
{
	// Drops leftover bits and the error status of an earlier parse; the parser's final status test
	// relies on this.
	memset(&ATBM78xL1Bits, 0, sizeof(ATBM78xL1Bits));
	return ATBM78xWrite(0x13, 0x09, 1) | ATBM78xWrite(0x13, 0x07, 1) | ATBM78xWrite(0x13, 0x05, 0) |
	       ATBM78xWrite(0x13, 0x06, 0) | ATBM78xWrite(0x13, 0x07, 0);
}

u8 ATBM78xDVBC2L1RegReadyCheck(void)
{
	return (ATBM78xDVBC2ReadOr0(0x13, 0x10) & 1) && !(ATBM78xDVBC2ReadOr0(0x13, 0x11) & 1);
}

u8 ATBM78xDVBC2L1RegErrorCheck(void)
{
	return ATBM78xDVBC2ReadOr0(0x13, 0x11) & 1;
}

/* A signed field of n bits. */
static s16 ATBM78xL1Signed(u8 n)
{
	u32 v = ATBM78xDVBC2L1ReadBits(n);

	// Two's complement: a set top bit subtracts 2^n. With n = 9, 0x1ff becomes 511 - 512 = -1 and
	// 0x100 becomes -256.
	return (s16)(v & BIT(n - 1) ? (s32)v - (1 << n) : (s32)v);
}

/* One data slice and its PLP records (appended at *plps); false past 255 records. */
static bool ATBM78xL1ReadSlice(DsliceInfo_t *d, bool wide, u32 *plps)
{
	u32 i;

	// Order and widths must match the signalling exactly, because the queue has no field marks: an
	// optional field wrongly read or skipped shifts what follows. Fields that the slice or PLP
	// type leaves out keep their 0xff bytes.
	d->DSLICE_ID = ATBM78xDVBC2L1ReadBits(8);
	d->DSLICE_TUNE_POS = ATBM78xDVBC2L1ReadBits(wide ? 14 : 13);
	d->DSLICE_OFFSET_LEFT = ATBM78xL1Signed(wide ? 9 : 8);
	d->DSLICE_OFFSET_RIGHT = ATBM78xL1Signed(wide ? 9 : 8);
	d->DSLICE_TI_DEPTH = ATBM78xDVBC2L1ReadBits(2);
	d->DSLICE_TYPE = ATBM78xDVBC2L1ReadBits(1);
	if (d->DSLICE_TYPE == 1)
		d->FEC_HEADER_TYPE = ATBM78xDVBC2L1ReadBits(1);
	d->DSLICE_CONST_CONF = ATBM78xDVBC2L1ReadBits(1);
	d->DSLICE_LEFT_NOTCH = ATBM78xDVBC2L1ReadBits(1);
	d->DSLICE_NUM_PLP = ATBM78xDVBC2L1ReadBits(8);
	for (i = 0; i < d->DSLICE_NUM_PLP; i++) {
		DsliceNumPlp_t *p;

		// Tested before a record is claimed, so the index stays inside DsliceNumPLPListTmp. The
		// count runs over the slices of one parse, not per slice.
		if (*plps >= ATBM78x_C2_PLPS_MAX)
			return false;
		p = &DsliceNumPLPListTmp[(*plps)++];
		p->DSLICE_ID = d->DSLICE_ID;
		p->PLP_ID = ATBM78xDVBC2L1ReadBits(8);
		p->PLP_BUNDLED = ATBM78xDVBC2L1ReadBits(1);
		p->PLP_TYPE = ATBM78xDVBC2L1ReadBits(2);
		p->PLP_PAYLOAD_TYPE = ATBM78xDVBC2L1ReadBits(5);
		if (p->PLP_TYPE == 0 || p->PLP_TYPE == 1)
			p->PLP_GROUP_ID = ATBM78xDVBC2L1ReadBits(8);
		if (d->DSLICE_TYPE == 0) {
			p->PLP_START = ATBM78xDVBC2L1ReadBits(14);
			p->PLP_FEC_TYPE = ATBM78xDVBC2L1ReadBits(1);
			p->PLP_MOD = ATBM78xDVBC2L1ReadBits(3);
			p->PLP_COD = ATBM78xDVBC2L1ReadBits(3);
		}
		p->PSI_SI_REPROCESSING = ATBM78xDVBC2L1ReadBits(1);
		if (p->PSI_SI_REPROCESSING == 0) {
			p->transport_stream_id = ATBM78xDVBC2L1ReadBits(16);
			p->original_network_id = ATBM78xDVBC2L1ReadBits(16);
		}
		p->RESERVED_1 = ATBM78xDVBC2L1ReadBits(8);
	}
	d->RESERVED_2 = ATBM78xDVBC2L1ReadBits(8);
	return true;
}

// Returns the number of PLP records, common ones included, or -1 when the chip is not ready, there
// are too many records or a bus access failed. The fixed header takes 104 bits, 13 whole bytes, so
// the first slice starts on a byte boundary.
int ATBM78xDVBC2L1DataParse(void)
{
	L1SigPart2Data_t *t = &L1SigPart2DataTmp;
	u32 plps = 0, i, notches;
	bool wide;
	u8 last;

	ATBM78xDVBC2L1ReadInit();
	if (!ATBM78xDVBC2L1RegReadyCheck())
		return -1;
	memset(t, 0xff, sizeof(*t));
	memset(DsliceNumPLPListTmp, 0xff, sizeof(DsliceNumPLPListTmp));

	t->NETWORK_ID = ATBM78xDVBC2L1ReadBits(16);
	t->C2_SYSTEM_ID = ATBM78xDVBC2L1ReadBits(16);
	t->START_FREQUENCY = ATBM78xDVBC2L1ReadBits(24);
	t->C2_BANDWIDTH = ATBM78xDVBC2L1ReadBits(16);
	t->GUARD_INTERVAL = ATBM78xDVBC2L1ReadBits(2);
	t->C2_FRAME_LENGTH = ATBM78xDVBC2L1ReadBits(10);
	t->L1_PART2_CHANGE_COUNTER = ATBM78xDVBC2L1ReadBits(8);
	t->NUM_DSLICE = ATBM78xDVBC2L1ReadBits(8);
	t->NUM_NOTCH = ATBM78xDVBC2L1ReadBits(4);
	// A nonzero guard interval widens tune positions and notch starts from 13 to 14 bits, and
	// slice offsets and notch widths from 8 to 9.
	wide = t->GUARD_INTERVAL != 0;
	for (i = 0; i < t->NUM_DSLICE; i++) {
		if (!ATBM78xL1ReadSlice(&t->DsliceList[i], wide, &plps)) {
			pr_err("C2 signalling with more than %d PLP records refused\n", ATBM78x_C2_PLPS_MAX);
			return -1;
		}
	}
	/* Every notch record is read, to keep the bit position; 15 are stored. */
	notches = t->NUM_NOTCH;
	for (i = 0; i < notches; i++) {
		NumNotchInfo_t n;

		n.NOTCH_START = ATBM78xDVBC2L1ReadBits(wide ? 14 : 13);
		n.NOTCH_WIDTH = ATBM78xDVBC2L1ReadBits(wide ? 9 : 8);
		n.RESERVED_3 = ATBM78xDVBC2L1ReadBits(8);
		if (i < ATBM78x_C2_NOTCHES_MAX)
			t->NumNotchList[i] = n;
	}
	t->NUM_NOTCH = min_t(u32, notches, ATBM78x_C2_NOTCHES_MAX);
	t->RESERVED_TONE = ATBM78xDVBC2L1ReadBits(1);
	t->RESERVED_4 = ATBM78xDVBC2L1ReadBits(16);
	// One lost byte spoils the fields after it, so a single failed access since
	// ATBM78xDVBC2L1ReadInit rejects the parse before the globals are touched.
	if (ATBM78xL1Bits.status) {
		pr_err("C2 signalling read failed, last parse kept\n");
		return -1;
	}

	memcpy(&L1SigPart2Data, t, sizeof(L1SigPart2Data));
	memcpy(DsliceNumPLPList, DsliceNumPLPListTmp, sizeof(DsliceNumPLPList));
	u32DsliceNumPLPCount = plps;
	/* A common PLP does not count as one of its slice's data PLPs. */
	last = 0;
	for (i = 0; i < plps; i++) {
		u32 k;

		if (DsliceNumPLPList[i].PLP_TYPE != 0)
			continue;
		// The first slice with the record's id takes the decrement. A slice with 3 PLPs, one of
		// type 0, ends with DSLICE_NUM_PLP at 2 while u32DsliceNumPLPCount still counts 3, so walk
		// DsliceNumPLPList by DSLICE_ID and not by these per-slice counts.
		for (k = 0; k < L1SigPart2Data.NUM_DSLICE; k++) {
			if (L1SigPart2Data.DsliceList[k].DSLICE_ID == DsliceNumPLPList[i].DSLICE_ID) {
				last = (u8)k;
				break;
			}
		}
		if (L1SigPart2Data.DsliceList[last].DSLICE_NUM_PLP)
			L1SigPart2Data.DsliceList[last].DSLICE_NUM_PLP--;
	}
	return (int)plps;
}

/* --- Readbacks ------------------------------------------------------------------ */

static u32 ATBM78xRead24(u8 base, u8 high, u8 mid, u8 low, u8 high_mask, ATBM78x_STATUS *status)
{
	u8 h = 0, m = 0, l = 0;

	*status |= ATBM78xRead(base, high, &h) | ATBM78xRead(base, mid, &m) | ATBM78xRead(base, low, &l);
	return (u32)(h & high_mask) << 16 | (u32)m << 8 | l;
}

ATBM78x_STATUS ATBM78xDVBC2GetSNR(u32 *snr_x10)
{
	ATBM78x_STATUS status;
	u32 signal, noise;

	*snr_x10 = 0;
	status = ATBM78xLatchOn();
	signal = ATBM78xRead24(0x11, 0x5c, 0x5b, 0x5a, 0xff, &status);
	noise = ATBM78xRead24(0x11, 0x62, 0x61, 0x60, 0xff, &status);
	status |= ATBM78xLatchOff();
	// A zero on either side leaves the result at 0, which also avoids a division by zero. A signal
	// of 1000000 over noise of 40000 passes 4 x 25 = 100 to the logarithm.
	if (signal && noise)
		*snr_x10 = ATBM78xLog10ConvertdBx10((u32)ATBM78xDivide64((u64)signal * 4, noise));
	return status;
}

ATBM78x_STATUS ATBM78xDVBC2GetPreBCHBER(u32 *ber)
{
	ATBM78x_STATUS status = 0;
	u32 window, errors, len = 43200;
	u8 c = 0, fec = 0;

	*ber = 0;
	status |= ATBM78xRead(0x17, 0x75, &c);
	status |= ATBM78xRead(0x13, 0x3a, &fec);
	c &= 7;
	// Values 0, 6 and 7 have no length in the table and keep the default of 43200.
	if (c >= 1 && c <= 5)
		len = ui16PBCHLenTable[fec & 1][c - 1];
	status |= ATBM78xLatchOn();
	window = ATBM78xRead24(0x18, 0x18, 0x17, 0x16, 0x0f, &status);
	errors = ATBM78xRead24(0x18, 0x21, 0x20, 0x1f, 0xff, &status);
	status |= ATBM78xLatchOff();
	// An empty window returns success with a rate of 0. Otherwise blocks times block length is the
	// number of bits checked, and the result counts in units of 1e-9: 216 errors in 10 blocks of
	// 43200 bits give 500000, or 5e-4.
	if (status || !window)
		return status;
	*ber = (u32)ATBM78xDivide64((u64)errors * 1000000000, (u64)window * len);
	return status;
}

ATBM78x_STATUS ATBM78xGetDVBC2PostBCHBlockER(u32 *ber)
{
	return ATBM78xGetDVBT2PostBCHBlockER(ber);
}

ATBM78x_STATUS ATBM78xDVBC2GetSampleOffsetPPM(s32 *ppm)
{
	return ATBM78xGetDVBTSampleOffsetPPM(ppm);
}

ATBM78x_STATUS ATBM78xDVBC2GetCarrierOffset(s32 *cfo_khz)
{
	*cfo_khz = 0;
	pr_err("C2 carrier offset not supported\n");
	return ATBM78x_FAILED;
}

/* --- Cable blind scan ----------------------------------------------------------------- */

ATBM78xDVBCxBlindScanMgr_t BlindScanMgr;

const u32 DefaultFreqList[ATBM78x_DVBC_DEFAULT_FREQS] = {
	52500, 60500, 68500, 80000, 88000,
	115000, 123000, 131000, 139000, 147000, 155000, 163000, 171000, 179000, 187000,
	195000, 203000, 211000, 219000, 227000, 235000, 243000, 251000, 259000, 267000,
	275000, 283000, 291000, 299000, 307000, 315000, 323000, 331000, 339000, 347000,
	355000, 363000, 371000, 379000, 387000, 395000, 403000, 411000, 419000, 427000,
	435000, 443000, 451000, 459000,
	474000, 482000, 490000, 498000, 506000, 514000, 522000, 530000, 538000, 546000,
	554000, 562000, 570000, 578000, 586000, 594000, 602000, 610000, 618000, 626000,
	634000, 642000, 650000, 658000, 666000, 674000, 682000, 690000, 698000, 706000,
	714000, 722000, 730000, 738000, 746000, 754000, 762000, 770000, 778000, 786000,
	794000, 802000, 810000, 818000, 826000, 834000, 842000, 850000, 858000, 866000,
};

#define ATBM78x_DVBC_SCAN_WAITS 50
#define ATBM78x_DVBC_SCAN_WAIT_MS 100
#define ATBM78x_DVBC_RANGE_SLICE_MS 600
#define ATBM78x_DVBC_LIST_SLICE_MS 700

static ATBM78xDVBCxBlindScanMgr_t *const mgr = &BlindScanMgr;

/*
 * Asks a scan to end and waits until it is idle. A time-sliced scan between
 * its calls has nobody to end it: it is set idle at once.
 */
static ATBM78x_STATUS ATBM78xDVBCxBlindScanAbort(void)
{
	ATBM78x_STATUS status = 0;
	int i;

	WRITE_ONCE(mgr->ScanAbort, 1);
	if (!READ_ONCE(mgr->ScanInCall))
		WRITE_ONCE(mgr->ScanState, ATBM78x_BLINDSCAN_STATE_IDLE);
	// A running call sets the state idle itself once its loop meets ScanAbort, but it finishes a
	// tune already under way first. The wait is bounded at 50 pauses of 100 ms, 5 s.
	for (i = 0; READ_ONCE(mgr->ScanState) != ATBM78x_BLINDSCAN_STATE_IDLE; i++) {
		if (i >= ATBM78x_DVBC_SCAN_WAITS)
			return ATBM78x_FAILED;
		status |= ATBM78xSleep(ATBM78x_DVBC_SCAN_WAIT_MS);
	}
	return status;
}

// The request is copied, so the caller's structure need not outlive the call, but the two
// callbacks must. A running scan is stopped before the copy because its loops read StartParam as
// they go. A scan_block of 1 makes ATBM78xDVBCxBlindScan run to the end; other values make it
// return after a time slice.
ATBM78x_STATUS ATBM78xDVBCxBlindScanInit(const ATBM78xDVBCxBlindScan_t *request, u32 scan_block)
{
	ATBM78x_STATUS status;

	if (!request || !request->pFuncTunerSetFrequency || !request->pFuncTunerLockStatus)
		return ATBM78x_FAILED;
	status = ATBM78xDVBCxBlindScanAbort();
	if (status == ATBM78x_FAILED)
		return status;
	mgr->StartParam = *request;
	mgr->TunerLockTimeMs = 50;
	mgr->CurScanIndex = 0;
	mgr->CurScanFreq = request->param.Mode1.FrequencyKHz[0]; /* a range's start */
	mgr->ScanBlock = scan_block;
	WRITE_ONCE(mgr->ScanState, ATBM78x_BLINDSCAN_STATE_IDLE);
	return status;
}

// Errors are collected instead of returned at once, so the DSP is started again and the tuner's
// I2C path closed even when a callback fails. The channel check runs only if those steps succeeded
// and the tuner reports lock; otherwise *lock stays 0.
ATBM78x_STATUS ATBM78xDVBCxBlindScanDVBCTuneFreq(u32 frequency_khz, u32 bandwidth_khz, u8 *lock)
{
	const ATBM78xDVBCxBlindScan_t *req = &mgr->StartParam;
	ATBM78x_STATUS status;
	u8 tuner_lock = 0, channel_lock = 0;

	*lock = 0;
	status = ATBM78xHoldDSP();
	status |= ATBM78xTunerI2CViaDemodOn();
	status |= req->pFuncTunerSetFrequency(frequency_khz, bandwidth_khz);
	status |= ATBM78xSleep(mgr->TunerLockTimeMs);
	status |= req->pFuncTunerLockStatus(&tuner_lock);
	status |= ATBM78xStartDSP();
	status |= ATBM78xTunerI2CViaDemodOff();
	if (status || !tuner_lock)
		return status;
	status |= ATBM78xHoldDSP();
	status |= ATBM78xStartDSP();
	status |= ATBM78xDVBCChannelLockCheck(&channel_lock);
	*lock = channel_lock == 1;
	return status;
}

static bool ATBM78xDVBCxSliceOver(u32 slice_ms)
{
	// The unsigned difference stays right when the 32-bit time wraps.
	return mgr->ScanBlock != 1 && (u32)ATBM78xGetCurrentTime() - mgr->ScanStartTime >= slice_ms;
}

/* true when the result array is full. */
static bool ATBM78xDVBCxRecord(ATBM78xDVBCxBlindScanResult_t *results, u32 *count, u32 khz)
{
	results[(*count)++].FrequencyKHz = khz;
	return *count >= mgr->UserBufferNum;
}

/* false when the scan gave back control (time slice over). */
static bool ATBM78xDVBCxRangeScan(ATBM78xDVBCxBlindScanResult_t *results, u32 *count, ATBM78x_STATUS *status)
{
	const ATBM78xDVBCxBlindScanMode2Para_t *p = &mgr->StartParam.param.Mode2;
	u32 bw = mgr->StartParam.BandWidthKHz, half = p->FrequencyStepKHz / 2;
	u32 f = mgr->ScanBlock == 1 ? p->StartFrequencyKHz : mgr->CurScanFreq;
	s32 offset;
	u8 lock;

	for (; f <= p->EndFrequencyKHz; f += p->FrequencyStepKHz) {
		if (READ_ONCE(mgr->ScanAbort))
			break;
		// Saved before the slice test, so the next call resumes with this frequency, not yet
		// tuned. As the test precedes the tune, a call can overrun its 600 ms by up to two tunes.
		mgr->CurScanFreq = f;
		if (ATBM78xDVBCxSliceOver(ATBM78x_DVBC_RANGE_SLICE_MS))
			return false;
		*status |= ATBM78xDVBCxBlindScanDVBCTuneFreq(f, bw, &lock);
		// Limiting the offset to half a step also keeps the loop advancing: after f += offset the
		// next f still lies at least half a step further on.
		if (!lock || ATBM78xGetDVBCCarrierOffset(&offset) || abs(offset) > (s32)half)
			continue;
		*status |= ATBM78xDVBCxBlindScanDVBCTuneFreq(f + offset, bw, &lock);
		if (!lock)
			continue;
		// The grid moves with the carrier found: with a step of 8000, an offset of -500 at 474000
		// records 473500 and goes on at 481500.
		f += offset;
		if (ATBM78xDVBCxRecord(results, count, f))
			break;
	}
	return true;
}

static bool ATBM78xDVBCxListScan(ATBM78xDVBCxBlindScanResult_t *results, u32 *count, ATBM78x_STATUS *status)
{
	const ATBM78xDVBCxBlindScanMode1Para_t *p = &mgr->StartParam.param.Mode1;
	const u32 *list = p->Num ? p->FrequencyKHz : DefaultFreqList;
	u32 n = p->Num ? p->Num : ATBM78x_DVBC_DEFAULT_FREQS;
	u32 i = mgr->ScanBlock == 1 ? 0 : mgr->CurScanIndex;
	u8 lock;

	for (; i < n; i++) {
		if (READ_ONCE(mgr->ScanAbort))
			break;
		if (ATBM78xDVBCxSliceOver(ATBM78x_DVBC_LIST_SLICE_MS))
			return false;
		// Advanced before the tune, so a resumed call starts with the next entry, and the progress
		// figure already counts the one being tuned.
		mgr->CurScanIndex = i + 1;
		*status |= ATBM78xDVBCxBlindScanDVBCTuneFreq(list[i], mgr->StartParam.BandWidthKHz, &lock);
		if (lock && ATBM78xDVBCxRecord(results, count, list[i]))
			break;
	}
	return true;
}

// *count brings in the capacity of results and returns the number found. It restarts at 0 with
// each accepted call, so the results of one time slice must be collected before the next call. A
// time-sliced scan continues by calling again while the state reads scanning.
ATBM78x_STATUS ATBM78xDVBCxBlindScan(ATBM78xDVBCxBlindScanResult_t *results, u32 *count)
{
	const ATBM78xDVBCxBlindScan_t *req = &mgr->StartParam;
	u8 type = gpstATBM78xChip->gstATBM78xDvbConfig.ui8ConfigDVBType;
	ATBM78x_STATUS status = 0;
	bool finished = true;

	if (!results || !count || !*count)
		return ATBM78x_FAILED;
	// A blocking scan in progress refuses a second caller; in time-sliced mode the scanning state
	// is normal here and means the scan continues.
	if (READ_ONCE(mgr->ScanState) == ATBM78x_BLINDSCAN_STATE_SCANNING && mgr->ScanBlock == 1)
		return ATBM78x_FAILED;
	if (type != ATBM78x_DVB_TYPE_CABLE && type != ATBM78x_DVB_TYPE_CABLE_C2)
		return ATBM78x_FAILED;
	if (req->ScanMode != ATBM78x_BLINDSCAN_MODE_1 && req->ScanMode != ATBM78x_BLINDSCAN_MODE_2)
		return ATBM78x_FAILED;
	/* A range that never advances, or a list beyond its array, is refused. */
	if ((req->ScanMode == ATBM78x_BLINDSCAN_MODE_2 && !req->param.Mode2.FrequencyStepKHz) ||
	    (req->ScanMode == ATBM78x_BLINDSCAN_MODE_1 && req->param.Mode1.Num > ATBM78x_DVBC_SCAN_LIST_MAX)) {
		pr_err("cable blind scan request refused\n");
		return ATBM78x_FAILED;
	}
	WRITE_ONCE(mgr->ScanInCall, 1);
	WRITE_ONCE(mgr->ScanState, ATBM78x_BLINDSCAN_STATE_SCANNING);
	WRITE_ONCE(mgr->ScanAbort, 0);
	mgr->UserBufferNum = *count;
	mgr->ScanStartTime = (u32)ATBM78xGetCurrentTime();
	*count = 0;
	if (type == ATBM78x_DVB_TYPE_CABLE) {
		if (req->ScanMode == ATBM78x_BLINDSCAN_MODE_2)
			finished = ATBM78xDVBCxRangeScan(results, count, &status);
		else
			finished = ATBM78xDVBCxListScan(results, count, &status);
	}
	if (finished)
		WRITE_ONCE(mgr->ScanState, ATBM78x_BLINDSCAN_STATE_IDLE);
	WRITE_ONCE(mgr->ScanInCall, 0);
	return ATBM78x_SUCCESSFUL;
}

ATBM78x_STATUS ATBM78xDVBCxBlindScanStop(void)
{
	ATBM78x_STATUS status = ATBM78xDVBCxBlindScanAbort();

	if (status == ATBM78x_FAILED)
		return status;
	mgr->CurScanIndex = 0;
	mgr->CurScanFreq = 0;
	return status;
}

ATBM78x_BlindScan_State_e ATBM78xDVBCxBlindScanStateGet(void)
{
	return READ_ONCE(mgr->ScanState);
}

u32 ATBM78xDVBCxBlindScanProgressGet(void)
{
	const ATBM78xDVBCxBlindScan_t *req = &mgr->StartParam;
	u32 pct = 0;

	if (req->ScanMode == ATBM78x_BLINDSCAN_MODE_2) {
		const ATBM78xDVBCxBlindScanMode2Para_t *p = &req->param.Mode2;

		// Guards the division and the unsigned subtraction, for example when CurScanFreq is 0
		// after a stop. In a range from 474000 to 554000, position 514000 gives 50.
		if (p->EndFrequencyKHz > p->StartFrequencyKHz && mgr->CurScanFreq > p->StartFrequencyKHz)
			pct = (u32)ATBM78xDivide64((u64)(mgr->CurScanFreq - p->StartFrequencyKHz) * 100,
						   p->EndFrequencyKHz - p->StartFrequencyKHz);
	} else if (req->ScanMode == ATBM78x_BLINDSCAN_MODE_1) {
		u32 n = req->param.Mode1.Num ? req->param.Mode1.Num : ATBM78x_DVBC_DEFAULT_FREQS;

		pct = mgr->CurScanIndex * 100 / n;
	}
	return min_t(u32, pct, 100);
}

/* The placeholder tuner callbacks of the frequency detect. */
ATBM78x_STATUS SetDVBCTunerTuneFrequency(u32 frequency_khz, u32 bandwidth_khz)
{
	return ATBM78x_SUCCESSFUL;
}

ATBM78x_STATUS SiLabTunerLockStatus(u8 *lock)
{
	*lock = 1;
	return ATBM78x_SUCCESSFUL;
}

/* Module-wide: the request is too large for the kernel stack. */
static ATBM78xDVBCxBlindScan_t ATBM78xFreqDetectRequest;

ATBM78x_STATUS ATBM78xDVBCFreqDetect(u32 base_khz, u32 *real_khz)
{
	ATBM78xDVBCxBlindScan_t *req = &ATBM78xFreqDetectRequest;

	if (!real_khz)
		return ATBM78x_FAILED;
	*real_khz = base_khz;
	memset(req, 0, sizeof(*req));
	req->ScanMode = ATBM78x_BLINDSCAN_MODE_1;
	req->BandWidthKHz = 8000;
	req->pFuncTunerSetFrequency = SetDVBCTunerTuneFrequency;
	req->pFuncTunerLockStatus = SiLabTunerLockStatus;
	if (ATBM78xDVBCxBlindScanInit(req, 1) == ATBM78x_FAILED)
		return ATBM78x_FAILED;
	ATBM78xHoldDSP();
	ATBM78xTunerI2CViaDemodOn();
	ATBM78xSleep(150);
	ATBM78xTunerI2CViaDemodOff();
	ATBM78xStartDSP();
	return ATBM78x_FAILED;
}
