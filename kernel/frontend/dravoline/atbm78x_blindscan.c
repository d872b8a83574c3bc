// SPDX-License-Identifier: GPL-2.0
/*
 * Satellite blind scan: steps the tuner over the range, collects the symbol-
 * rate detector's candidates at each step, tunes each candidate, confirms the
 * lock and stores the transponder; reports search points (0x110), progress
 * (0x210) and transponders found (0x410) as frontend events, and switches a
 * single-cable system with a channel change at every tuning.
 *
 * One scan at a time: the state is module-wide. The scan runs on the
 * frontend's scan thread; the frontend's step hooks give it the device mutex
 * for each step. Stop only clears the state byte, which every loop reads.
 */
#include "atbm78x.h"
#include "atbm78x_frontend.h"

#include <linux/kernel.h>
#include <linux/string.h>

// Holds the scan range, the work position, the re-check counters and the transponder table. The
// stored transponders sit at indexes below u32ValidChannelNumber, and the slot at that index is
// the scratch slot for the lock being read.
ATBM78xDvbSxChannelScanParams gATBM78xDvbSxScanParams;
// Candidates gathered by the symbol scans. u32BlindScanCheckedSignalIndex walks through this list,
// and a new symbol scan is made when it reaches u32ScanedSignalNum.
stATBM78xBlindScanedSignal gATBM78xScanedAllSymbols;
// Nonzero while a scan may run. It is written and read through WRITE_ONCE and READ_ONCE because a
// stop can come from another thread while the scan loops are polling it.
volatile u8 ATBM78xDvbSxBlindScanState;
u8 ATBM78xDvbSxBlindScanMode;

// Candidates up to this far outside the requested range are still tuned, since the detector's
// frequency estimate is corrected by the locked offset afterwards.
#define ATBM78x_BS_RANGE_MARGIN_KHZ 2000
// Upper limit on how far the edge of a found transponder can push the next symbol scan forward.
#define ATBM78x_BS_MAX_SYMBOL_GAP_KHZ 40000
// The backward search for repeats ends at the first list entry farther away than this.
#define ATBM78x_BS_REPEAT_WINDOW_KHZ 20000
// Highest channel centre passed to the version 2 command; higher values are lowered to it.
#define ATBM78x_EN50607_MAX_CENTRE_MHZ 2147

static ATBM78xDvbSxChannelScanParams *const bs = &gATBM78xDvbSxScanParams;

static bool ATBM78xBsRunning(void)
{
	return READ_ONCE(ATBM78xDvbSxBlindScanState) != 0;
}

// Queues a frontend event. Callers fill bs_find_freq and bs_find_sr first, because these fields
// carry the event's data and their meaning depends on the status.
static void ATBM78xBsEvent(u32 status)
{
	if (bs->data)
		dvb_frontend_add_event(&bs->data->fe, (enum fe_status)status);
}

// Puts the whole module state back to defaults and marks the scan as running. Range, symbol rates,
// step and step hooks must be set after this call, since it overwrites them with 950 to 2150 MHz,
// 20 MHz steps and no hooks.
ATBM78x_STATUS ATBM78xDvbSxBlindScanInit(struct atbm78x_demod *data)
{
	int i;

	bs->u32TunerLPF = 2000000;
	bs->ui32ScanedValidChannelNum = 0;
	bs->u32ValidChannelNumber = 0;
	bs->u32PreTunedSymbolRateHz = 2000000;
	bs->u32MinSymbolRateHz = 999000;
	bs->i32CFOLimitKHz = 12000;
	bs->u32MaxCarrierOffsetKHz = 12000;
	bs->u32MaxSymbolRateHz = 45000000;
	bs->u8SingalInLockingState = 0;
	bs->i32SpectrumRangeLimit = 40000;
	bs->u8SignalRequiredCheckTimes = 0;
	bs->u32BlindScanCheckedSignalIndex = 0;
	bs->u32ScanPreCheckedFreqKHz = 950000;
	bs->u32ScanStartFrequencyKHz = 950000;
	bs->u32ScanStopFrequencyKHz = 2150000;
	bs->u32BlindScanStepKHz = 20000;
	bs->u32CurrentTunedFreKHz = 950000;
	bs->u32CurrentSymbolScanFreKHz = 950000;
	bs->u32CurrentWorkFreKHzProcessed = 950000;
	for (i = 0; i < ATBM78x_BLINDSCAN_CHANNELS; i++) {
		stATBM78xDvbSxChannel *ch = &bs->ATBM78xDvbSxChannel[i];

		memset(ch, 0, sizeof(*ch));
		ch->stDvbSxSignalPrams.DVBSxType = ATBM78x_DVBSX_MODE_DVBS;
		ch->stDvbSxSignalPrams.DVBSxModu = ATBM78x_DVBS_UNKNOWN_MODU;
		ch->stDvbSxSignalPrams.DVBSCodeRate = ATBM78x_DVBS_CODE_RATE_UNKNOWN;
		ch->stDvbSxSignalPrams.DVBS2CodeRate = 0;
		ch->stDvbSxSignalPrams.DVBS2XCodeRate = ATBM78x_DVBS2X_CODE_RATE_UNKNOWN;
	}
	memset(&gATBM78xScanedAllSymbols, 0, sizeof(gATBM78xScanedAllSymbols));
	bs->u8FirstfrequencyScaned = 0;
	bs->pFuncTunerSetFrequency = ATBM78xDvbsSetTunerFrequency;
	bs->pFuncTunerLockStatus = ATBM78xDvbsTunerLockFlag;
	bs->pFuncStepBegin = NULL;
	bs->pFuncStepEnd = NULL;
	WRITE_ONCE(bs->data, data);
	gScanedParams.u8ScanedSymbolNum = 0;
	WRITE_ONCE(ATBM78xDvbSxBlindScanState, 1);
	// Starting at the range start leaves no gap to skip before the first transponder is found.
	bs->u32MaxSignalRightRangeFreqKHz = bs->u32ScanStartFrequencyKHz;
	return ATBM78x_SUCCESSFUL;
}

// Moves the symbol-scan position to the new start as well, because the loop in
// ATBM78xDvbSxBlindScanProcess tests that position against the stop frequency. The values are
// taken without an order check; with stop not above start the progress ratio reads 0.
ATBM78x_STATUS ATBM78xSetDvbSxBlindScanParams(u32 start_khz, u32 stop_khz)
{
	bs->u32ScanStartFrequencyKHz = start_khz;
	bs->u32ScanStopFrequencyKHz = stop_khz;
	bs->u32CurrentSymbolScanFreKHz = start_khz;
	return ATBM78x_SUCCESSFUL;
}

// The maximum is also the symbol rate the tuner is set up for during each symbol scan, so it
// decides the bandwidth requested there.
ATBM78x_STATUS ATBM78xSetDvbSxBlindScanParamsSymbolRange(u32 min_hz, u32 max_hz)
{
	bs->u32MinSymbolRateHz = min_hz;
	bs->u32MaxSymbolRateHz = max_hz;
	return ATBM78x_SUCCESSFUL;
}

ATBM78x_STATUS ATBM78xSetDvbSxBlindScanParamsBlindScanStep(u32 step_khz)
{
	// The step is the smallest advance between two symbol scans. With 0 and no transponder edge
	// ahead, the scan position would stand still and the main loop would not reach the stop
	// frequency. The previous step stays in force when 0 is refused.
	if (!step_khz) {
		pr_err("blind scan step of 0 kHz refused\n");
		return ATBM78x_BAD_PARAMETER;
	}
	bs->u32BlindScanStepKHz = step_khz;
	return ATBM78x_SUCCESSFUL;
}

// Turns on the channel change in ATBM78xDvbsSetTunerFrequency. The flag is what matters for
// tuning: ATBM78xBsUnicableTune refills these three fields from the device's singlecable_param
// each time.
ATBM78x_STATUS ATBM78xDvbSxUnicableFlagEnable(const ATBM78x_UNICABLE_PARAMS *params)
{
	gATBM78xUnicableParams.UserBand = params->UserBand;
	gATBM78xUnicableParams.Bank = params->Bank;
	gATBM78xUnicableParams.UserBandFrequencyMHz = params->UserBandFrequencyMHz;
	ATBM78xDVBSxBlindScanUnicableEnable = 1;
	return ATBM78x_SUCCESSFUL;
}

ATBM78x_STATUS ATBM78xDvbSxUnicableFlagDisable(void)
{
	ATBM78xDVBSxBlindScanUnicableEnable = 0;
	return ATBM78x_SUCCESSFUL;
}

// Tells the progress calculation which of two passes is running: pass 2 starts at 50 percent,
// other values start at 0. It has an effect only while the single-cable flag is set.
ATBM78x_STATUS ATBM78xDvbSxUnicableSetCount(u8 pass)
{
	ATBM78xDVBSxBlindScanUnicableCount = pass;
	return ATBM78x_SUCCESSFUL;
}

// Returns without waiting for the scan thread. A step in progress may still finish some of its
// work before the cleared state is noticed.
ATBM78x_STATUS ATBM78xDvbSxBlindScanStop(void)
{
	WRITE_ONCE(ATBM78xDvbSxBlindScanMode, 0);
	WRITE_ONCE(ATBM78xDvbSxBlindScanState, 0);
	return ATBM78x_SUCCESSFUL;
}

// Default lock callback: it reports lock without reading the tuner, so settling time has to come
// from the sleeps around the tuning.
ATBM78x_STATUS ATBM78xDvbsTunerLockFlag(u8 *lock)
{
	*lock = 1;
	return ATBM78x_SUCCESSFUL;
}

/* The channel change of the current tuning, sent through the frontend's hook. */
static ATBM78x_STATUS ATBM78xBsUnicableTune(struct atbm78x_demod *d, u32 center_khz, u32 symbol_rate)
{
	const struct dvbsx_singlecable_parameters *sc = &d->singlecable_param;
	ATBM78x_UNICABLE_PARAMS *p = &gATBM78xUnicableParams;
	stATBM78x_UNICABLE_COMMAND cmd = {};
	ATBM78x_STATUS st;

	p->UserBand = (u8)sc->userband;
	p->Bank = (u8)sc->bank;
	p->UncommittedSwitches = sc->uncommitted;
	p->CommittedSwitches = sc->committed;
	// Rounds to the nearest MHz, so 1236540 kHz becomes 1237. ATBM78xBsFinalFrequency rounds the
	// same way, which keeps the locked offset relative to the centre requested here.
	p->u32ChannelCenterFrequencyMHz = (center_khz + 500) / 1000;
	p->UserBandFrequencyMHz = sc->frequency / 1000;
	atbm78x_dbg("ATBM78xDebug Unicable Tune u32CenterFrequencyk:%d Symbolrate:%d\n", center_khz,
		    symbol_rate);
	atbm78x_dbg("ATBM78xDebug Unicable Tune u32ChannelCenterFrequencyMHz:%d UserBand:%d Bank:%d UserBandFrequencyMHz:%d\n",
		    p->u32ChannelCenterFrequencyMHz, p->UserBand, p->Bank, p->UserBandFrequencyMHz);
	if (sc->version == 2) {
		// Rounding and the margin above the range can give more than the limit: a centre of
		// 2151000 kHz would be 2151 and is sent as 2147.
		if (p->u32ChannelCenterFrequencyMHz > ATBM78x_EN50607_MAX_CENTRE_MHZ)
			p->u32ChannelCenterFrequencyMHz = ATBM78x_EN50607_MAX_CENTRE_MHZ;
		st = ATBM78xDVBSxUnicable2ODU_Channel_Change(&cmd, p);
		if (st) {
			printk(KERN_INFO "ATBM78X: ATBM78xDVBSxUnicable2ODU_Channel_Change fail %d\n", st);
			return st;
		}
	} else if (sc->version == 1) {
		st = ATBM78xDVBSxUnicableODU_Channel_Change(&cmd, p);
		if (st) {
			printk(KERN_INFO "ATBM78X: ATBM78xDVBSxUnicableODU_Channel_Change fail %d\n", st);
			return st;
		}
	} else {
		printk(KERN_INFO "ATBM78X: not support singlecable ver %d\n", sc->version);
		return ATBM78x_UNICABLE_VERSION_UNSUPPORTED;
	}
	// After a stop the command is built but not sent, and the function still returns success. The
	// same happens when the frontend has not set the send hook.
	if (ATBM78xBsRunning() && d->singlecable_send_cmd) {
		struct dvb_diseqc_master_cmd m = {};
		int ret;

		// Both the copy and the length are cut to the message buffer, so a longer command cannot
		// run past m.msg.
		memcpy(m.msg, cmd.u8UnicableCmd, min_t(size_t, cmd.length, sizeof(m.msg)));
		m.msg_len = min_t(u8, cmd.length, sizeof(m.msg));
		ret = d->singlecable_send_cmd(&d->fe, &m);
		if (ret) {
			printk(KERN_INFO "ATBM78X: singlecable_send_cmd fail %d\n", ret);
			return (ATBM78x_STATUS)ret;
		}
	}
	return ATBM78x_SUCCESSFUL;
}

// Default tuning callback for symbol scans and candidate checks. It returns failure when no device
// is set, and a failed channel change returns before the tuner is touched.
ATBM78x_STATUS ATBM78xDvbsSetTunerFrequency(u32 center_khz, u32 symbol_rate)
{
	struct atbm78x_demod *d = bs->data;
	struct dtv_frontend_properties *c;
	/*
	 * The tuner is set to whole MHz, the centre rounded: the final frequency
	 * of a candidate adds the locked offset to that, so a tuner that drops
	 * the fraction (as the satellite tuner does) reports it right.
	 */
	u32 tune_khz = (center_khz + 500) / 1000 * 1000;
	ATBM78x_STATUS st;

	if (!d)
		return ATBM78x_FAILED;
	// With a single-cable system the wanted centre travels in the channel change, while the tuner
	// itself goes to the fixed user band frequency. The change comes first so that the tuner is
	// set to a band already being switched to the right channel.
	if (ATBM78xDVBSxBlindScanUnicableEnable) {
		st = ATBM78xBsUnicableTune(d, center_khz, symbol_rate);
		if (st)
			return st;
		tune_khz = d->singlecable_param.frequency;
	}
	c = &d->fe.dtv_property_cache;
	c->frequency = tune_khz;
	c->bandwidth_hz = symbol_rate;
	c->symbol_rate = symbol_rate;
	if (d->fe.ops.tuner_ops.set_params) {
		// The tuner's I2C bus is reached through the demodulator, so the path is opened just for
		// set_params and closed right after it.
		ATBM78xTunerI2CViaDemodOn();
		d->fe.ops.tuner_ops.set_params(&d->fe);
		ATBM78xTunerI2CViaDemodOff();
	}
	// Once the scan is stopped, the search point is neither stored nor reported, though the tuner
	// has been set.
	if (ATBM78xBsRunning()) {
		d->bs_find_freq = tune_khz;
		d->bs_find_sr = symbol_rate;
		if (ATBM78xDVBSxBlindScanUnicableEnable)
			printk(KERN_INFO "ATBM78X: Update search TP: [%d KHz, %d KHz, %d bps]\n", tune_khz,
			       center_khz, symbol_rate);
		else
			printk(KERN_INFO "ATBM78X: Update search TP: [%d KHz, %d bps]\n", tune_khz, symbol_rate);
		ATBM78xBsEvent(ATBM78x_EVENT_SEARCH_POINT);
	}
	return ATBM78x_SUCCESSFUL;
}

/* --- Candidates -------------------------------------------------------------- */

u32 ATBM78xAddChannel(u32 tuner_khz)
{
	stATBM78xBlindScanedSignal *all = &gATBM78xScanedAllSymbols;
	u32 added = 0, i;
	int k;

	for (i = 0; i < gScanedParams.u8ScanedSymbolNum && ATBM78xBsRunning(); i++) {
		s32 f = (s32)tuner_khz + gScanedParams.ScanedSymbols[i].i32ScanedCFO;
		s32 s = (s32)gScanedParams.ScanedSymbols[i].u32SymbolRateKHz;
		bool repeat = false;

		atbm78x_dbg("u32FindIter%d\n", i);
		// Searches from the newest entry back, since repeats come from overlapping neighbouring
		// scan points and therefore lie near the end of the list.
		for (k = (int)all->u32ScanedSignalNum - 1; k >= 0; k--) {
			s32 ef = (s32)all->ScanedSignalList[k].u32ScanedFreqKHz;
			s32 es = (s32)all->ScanedSignalList[k].u32SymbolRateKHz;

			if (abs(f - ef) > ATBM78x_BS_REPEAT_WINDOW_KHZ)
				break;
			atbm78x_dbg("NewSymbolrate%d PreSavedSymbolrate:%d\n", s, es);
			atbm78x_dbg("u32SymbolRFFreq%d Iterfreq:%d\n", f, ef);
			// The rate tolerance grows with the rate: at 27500 kSps entries match when they differ
			// by less than 30 kSps and less than 8000 kHz. At 1000 kSps the integer division gives
			// 1, so the rates must be equal and the frequencies less than 500 kHz apart.
			if (abs(s - es) < s / 900 && abs(f - ef) < min(s / 2, 8000)) {
				repeat = true;
				printk(KERN_INFO "ATBM78X: Delete repeat symbol frequency:%d Symbolrate:%d\n", f, s);
				break;
			}
		}
		// Drops repeats, rates outside 991 to 45099 kSps, frequencies that are not positive, and
		// whatever arrives after the list is full.
		if (repeat || s < 991 || s > 45099 || f <= 0 ||
		    all->u32ScanedSignalNum >= ATBM78x_BLINDSCAN_SIGNALS)
			continue;
		all->ScanedSignalList[all->u32ScanedSignalNum].u32ScanedFreqKHz = (u32)f;
		all->ScanedSignalList[all->u32ScanedSignalNum].u32SymbolRateKHz = (u32)s;
		all->u32ScanedSignalNum++;
		added++;
		printk(KERN_INFO "ATBM78X: Add founded new signal frequency:%d Symbolrate:%d\n", f, s);
	}
	return added;
}

/* Sorts the recent part of the candidates (the new ones and 5 before) by frequency. */
static void ATBM78xSortScanValidSymbolRateFreq(u32 added)
{
	stATBM78xBlindScanedSignal *all = &gATBM78xScanedAllSymbols;
	u32 total = all->u32ScanedSignalNum, from, i, j, min;

	if (total < 2)
		return;
	// The comparison comes before the subtraction because the values are unsigned. With 12 entries
	// of which 3 are new, sorting starts at index 4; with 6 entries it starts at 0.
	from = total > added + 5 ? total - added - 5 : 0;
	for (i = from; i + 1 < total && ATBM78xBsRunning(); i++) {
		min = i;
		for (j = i + 1; j < total; j++)
			if (all->ScanedSignalList[j].u32ScanedFreqKHz < all->ScanedSignalList[min].u32ScanedFreqKHz)
				min = j;
		if (min != i)
			swap(all->ScanedSignalList[i], all->ScanedSignalList[min]);
	}
}

// Tunes for the maximum symbol rate so that carriers of different widths fit the requested
// bandwidth. The DSP is held while the tuner moves and started again before the detector is read.
// Errors are collected in status without cutting the sequence short.
ATBM78x_STATUS ATBM78xScanSignals(u32 tuner_khz)
{
	ATBM78x_STATUS status;

	status = ATBM78xSetDvbSxSymbolScan();
	status |= ATBM78xHoldDSP();
	atbm78x_dbg("ATBM78xScanSignals tune frequency %d, symbolrate %d\n", tuner_khz,
		    bs->u32MaxSymbolRateHz);
	status |= bs->pFuncTunerSetFrequency(tuner_khz, bs->u32MaxSymbolRateHz);
	ATBM78xSleep(50);
	status |= ATBM78xStartDSP();
	ATBM78xSleep(50);
	status |= ATBM78xGetScanedSymbols();
	ATBM78xSortScanValidSymbolRateFreq(ATBM78xAddChannel(tuner_khz));
	return status;
}

/* --- Transponder table ------------------------------------------------------- */

/* Half the occupied band of a stored transponder: nearer counts as the same. */
static u32 ATBM78xBsAdjacentOffsetKHz(const stATBM78xDvbSxChannel *ch)
{
	// 27/40 is half of 1.35 and 23/40 is half of 1.15, the occupied bandwidth per symbol for DVB-S
	// and for the other types. Dividing by 40000 also turns Hz into kHz.
	u32 k = ch->stDvbSxSignalPrams.DVBSxType == ATBM78x_DVBSX_MODE_DVBS ? 27 : 23;
	u32 spread = ch->u32SymbolRateHz * k;

	// A DVB-S carrier of 27.5 MSps gives 742500000 / 40000 = 18562 kHz. Slow carriers get at least
	// 1000 kHz, which for DVB-S applies below about 1.48 MSps.
	return spread < 40040000 ? 1000 : spread / 40000;
}

// Tells whether a frequency falls inside a transponder already stored. A distance exactly equal to
// the half band counts as a different transponder.
ATBM78x_STATUS ATBM78xDvbSxBlindScanVerifyChannel(u32 center_khz, u8 *exists)
{
	u32 i;

	*exists = 0;
	// Reporting a full table as "exists" makes the callers skip the candidate. It also keeps the
	// scratch slot used by ATBM78xBsReadLocked inside the array.
	if (bs->u32ValidChannelNumber + 1 >= ATBM78x_BLINDSCAN_CHANNELS) {
		*exists = 1;
		return ATBM78x_SUCCESSFUL;
	}
	for (i = 0; i < bs->u32ValidChannelNumber; i++) {
		const stATBM78xDvbSxChannel *ch = &bs->ATBM78xDvbSxChannel[i];
		u32 aci = ATBM78xBsAdjacentOffsetKHz(ch);

		if (abs((s32)center_khz - (s32)ch->u32FrequencyKHz) < (s32)aci) {
			atbm78x_dbg("Skip i32CenterFrequency:%d ,i32IterCenterFreq:%d i32MinAciOffsetKHz %d\n\n",
				    center_khz, ch->u32FrequencyKHz, aci);
			*exists = 1;
			break;
		}
	}
	return ATBM78x_SUCCESSFUL;
}

// Adds the locked offset to the whole MHz the tuner was really set to, not to the requested
// centre. With centre 1236540 and offset -320 the tuner stood at 1237000, so the result is
// 1236680.
static u32 ATBM78xBsFinalFrequency(s32 locked_cfo_khz, u32 center_khz)
{
	return (u32)(locked_cfo_khz + (s32)(1000 * ((center_khz + 500) / 1000)));
}

/* Reads what a lock found into the next free slot. */
static ATBM78x_STATUS ATBM78xBsReadLocked(s32 *cfo_khz, u32 *rate_hz)
{
	stATBM78xDvbSxChannel *slot = &bs->ATBM78xDvbSxChannel[bs->u32ValidChannelNumber];
	ATBM78x_STATUS status;

	status = ATBM78xGetDVBSxLockedCFO(cfo_khz);
	status |= ATBM78xGetDVBSxSymbolRate(rate_hz);
	// The slot is filled before it is known whether the lock will be kept. Since the count does
	// not move here, a rejected result is simply overwritten by the next lock.
	status |= ATBM78xGetDVBSxSignalParams(&slot->stDvbSxSignalPrams);
	return status;
}

// Completes the slot whose signal parameters ATBM78xBsReadLocked has already written, then counts
// it. The caller must have checked for room and repeats.
static void ATBM78xBsStore(u32 freq_khz, u32 rate_hz)
{
	stATBM78xDvbSxChannel *slot = &bs->ATBM78xDvbSxChannel[bs->u32ValidChannelNumber];

	slot->u32FrequencyKHz = freq_khz;
	slot->u32SymbolRateHz = rate_hz;
	slot->stDvbSxSignalPrams.DVBSxSymbolRateHz = rate_hz;
	bs->u32ValidChannelNumber++;
}

// Polls a slow carrier up to ten times. FEC lock ends the wait; timing lock seen in at least one
// poll sets signal alone, which tells the caller that more time may bring a lock.
ATBM78x_STATUS ATBM78xDvbSxBlindScanPreCheckSignal(u32 symbol_rate_hz, u8 *fec_lock, u8 *signal)
{
	stATBM78x_LOCKING_STATUS ls;
	ATBM78x_STATUS status = 0;
	int i;

	*fec_lock = *signal = 0;
	if (symbol_rate_hz < 1200000)
		ATBM78xSleep(100);
	for (i = 0; i < 10 && ATBM78xBsRunning(); i++) {
		status |= ATBM78xDVBSxGetLockingStatus(&ls);
		if (ls.u8TimingLockFlag)
			*signal = 1;
		if (ls.u8FecLockFlag) {
			*fec_lock = *signal = 1;
			atbm78x_dbg("ATBM78xDvbSxBlindScanPreCheckSignal locked\n");
			break;
		}
		ATBM78xSleep(50);
	}
	return status;
}

// Checks one candidate from tuning to storing. It ends in one of three ways: stored with
// new_channel set, dropped, or left in the locking state with a number of re-checks for the
// following steps.
ATBM78x_STATUS ATBM78xDvbSxBlindScanOneChannel(u32 center_khz, u32 symbol_rate_k, u8 *new_channel)
{
	ATBM78x_STATUS status = 0, steps;
	u32 measured = 0, final_khz = center_khz;
	s32 coarse = 0, locked_cfo = 0, snr = 0;
	u8 exists = 0, tuner_lock = 0, locked = 0, fec = 0, signal = 0;

	*new_channel = 0;
	bs->u8SignalRequiredCheckTimes = 0;
	bs->u8SingalInLockingState = 0;
	if (bs->u32BlindScanCheckedSignalIndex >= gATBM78xScanedAllSymbols.u32ScanedSignalNum)
		return ATBM78x_SUCCESSFUL;
	// The margin is added rather than subtracted from the start to avoid unsigned wrap. For 950000
	// to 2150000 kHz, centres from 948000 to 2152000 are accepted.
	if (center_khz + ATBM78x_BS_RANGE_MARGIN_KHZ < bs->u32ScanStartFrequencyKHz ||
	    center_khz > bs->u32ScanStopFrequencyKHz + ATBM78x_BS_RANGE_MARGIN_KHZ) {
		atbm78x_dbg("Freq is out of scan range(start:%d,end:%d,center:%d).\n",
			    bs->u32ScanStartFrequencyKHz, bs->u32ScanStopFrequencyKHz, center_khz);
		return ATBM78x_FAILED;
	}
	// Checking the table before tuning saves the whole tune and lock wait for candidates inside a
	// known transponder.
	ATBM78xDvbSxBlindScanVerifyChannel(center_khz, &exists);
	if (exists)
		return ATBM78x_SUCCESSFUL;

	// Errors of the tuning sequence are kept apart from status: if one occurs the measurements are
	// skipped, locked stays 0 and nothing is stored.
	steps = ATBM78xHoldDSP();
	steps |= bs->pFuncTunerSetFrequency(center_khz, symbol_rate_k * 1000);
	steps |= ATBM78xSleep(10);
	steps |= bs->pFuncTunerLockStatus(&tuner_lock);
	steps |= ATBM78xStartDSP();
	steps |= ATBM78xSleep(50);
	ATBM78xSetDvbSxMode(symbol_rate_k * 1000);
	ATBM78xUpdatePulse();
	steps |= ATBM78xSleep(50);
	if (steps) {
		printk(KERN_INFO "ATBM78X: ChannelExist:%d !\n", 0);
	} else {
		status |= ATBM78xBlindScanDVBSxCheckSymbolRate(&measured);
		status |= ATBM78xGetDVBSxCoarseCFO(&coarse);
		// Saved for ATBM78xDvbSxBlindScanCheckAgain, which takes the centre from here and chooses
		// its number of polls from the measured rate.
		bs->u32ScanPreCheckedFreqKHz = center_khz;
		bs->u32PreTunedSymbolRateHz = measured;
		printk(KERN_INFO "ATBM78X: Scan Tune:FreqS: %d SymbolRate: %d  CoarseCFO:%d \n", center_khz,
		       measured, coarse);
		// The measured rate, not the detector's estimate, picks the path: above 2 MSps the normal
		// lock check, above 990 kSps the longer polling, and below that, including 0, no lock.
		if (measured > 2000000) {
			status |= ATBM78xDVBSxChannelLockCheck(&locked);
		} else if (measured > 990000) {
			if (measured < bs->u32MinSymbolRateHz) {
				printk(KERN_INFO "ATBM78X: Symbol less than Min value limited will not be received!\n");
				return status;
			}
			status |= ATBM78xDvbSxBlindScanPreCheckSignal(measured, &fec, &signal);
			if (!fec) {
				// Timing lock without FEC lock returns early and leaves the tuner where it is, so
				// the main loop can look again. Slower carriers get more re-checks: 1.1 MSps gets
				// 3, 1.5 MSps gets 2 and 1.9 MSps gets 1.
				if (signal) {
					bs->u8SingalInLockingState = 1;
					bs->u8SignalRequiredCheckTimes =
						measured < 1200000 ? 3 : measured < 1800000 ? 2 : 1;
				}
				printk(KERN_INFO "ATBM78X: Demodulator not locked!\n");
				return status;
			}
			locked = 1;
		} else {
			printk(KERN_INFO "ATBM78X: Demodulator not locked!\n");
		}
		printk(KERN_INFO "ATBM78X: Step2:Freq: %d Symbol rate: %d CFO:%d u8DemodLockedFlag:%d\n",
		       center_khz, measured, coarse, locked);
		if (!locked) {
			status |= ATBM78xGetDVBSxCoarseCFO(&coarse);
			status |= ATBM78xGetDVBSxSymbolRate(&measured);
			printk(KERN_INFO "ATBM78X: Step3:Result of TuneAgain:Freq: %d Symbol rate: %d CoarseCFO:%d u8DemodLockedFlag:%d \n",
			       center_khz, measured, coarse, locked);
		} else {
			const ATBM78x_DVBSx_SIGNAL_PARAMS *p =
				&bs->ATBM78xDvbSxChannel[bs->u32ValidChannelNumber].stDvbSxSignalPrams;

			status |= ATBM78xBsReadLocked(&locked_cfo, &measured);
			status |= ATBM78xGetDVBSxSNR(&snr);
			final_khz = ATBM78xBsFinalFrequency(locked_cfo, center_khz);
			printk(KERN_INFO "ATBM78X: ATBM78xDebug Step3:Result of TuneAgain:Freq = Tune+LockedCF0: %d Symbol rate: %d LockedCFO:%d u8DemodLockedFlag:%d snrx10:%d\n",
			       final_khz, measured, locked_cfo, locked, snr);
			printk(KERN_INFO "ATBM78X: ATBM78xDebug Params Type:%d Mode:%d S_Cr:%d S2Cr:%d\n",
			       p->DVBSxType, p->DVBSxModu, p->DVBSCodeRate, p->DVBS2CodeRate);
		}
	}
	/* A full table makes the verify report the channel as found. */
	ATBM78xDvbSxBlindScanVerifyChannel(final_khz, &exists);
	// The second check is needed because the offset moves the frequency. With a 27.5 MSps DVB-S
	// transponder stored at 1200000, a candidate at 1219000 passes the first check, but an offset
	// of -5000 puts it at 1214000, inside the 18562 kHz half band.
	if (exists || !locked)
		return status;
	ATBM78xBsStore(final_khz, measured);
	*new_channel = 1;
	printk(KERN_INFO "ATBM78X: Scan Save channel:FinalFreq: %d i32LockedCFO:%d, Symbol rate: %d u32ValidChannelNumber:%d\n",
	       final_khz, locked_cfo, measured, bs->u32ValidChannelNumber);
	return status;
}

// Looks again at a slow carrier without tuning, so the demodulator must still be on the candidate
// that ATBM78xDvbSxBlindScanOneChannel left there.
ATBM78x_STATUS ATBM78xDvbSxBlindScanCheckAgain(u32 center_khz, u8 *new_channel)
{
	u32 rate = bs->u32PreTunedSymbolRateHz, measured = 0, final_khz = center_khz;
	// Slower carriers are polled longer: 1.5 MSps gets 15 polls and 1.1 MSps gets 20.
	int polls = rate > 3000000 ? 8 : rate > 2000000 ? 10 : rate > 1200000 ? 15 : 20, i;
	stATBM78x_LOCKING_STATUS ls;
	ATBM78x_STATUS status = 0;
	u8 frame = 0, locked = 0, exists = 0;
	s32 cfo = 0;

	*new_channel = 0;
	bs->u32ScanPreCheckedFreqKHz = center_khz;
	for (i = 0; i < polls; i++) {
		status |= ATBM78xDVBSxGetLockingStatus(&ls);
		if (ls.u8SyncLockFlag)
			frame = 1;
		if (ls.u8FecLockFlag) {
			locked = 1;
			break;
		}
		ATBM78xSleep(50);
	}
	if (locked) {
		status |= ATBM78xGetDVBSxLockedCFO(&cfo);
		// A lock more than 8000 kHz from the centre is treated as no lock. An accepted one is read
		// again after a short wait, and that later offset is the one stored.
		if (abs(cfo) <= 8000) {
			ATBM78xSleep(50);
			status |= ATBM78xBsReadLocked(&cfo, &measured);
			bs->u8SingalInLockingState = 0;
			final_khz = ATBM78xBsFinalFrequency(cfo, center_khz);
			printk(KERN_INFO "ATBM78X: CheckAgain Result of TuneAgain:Freq = Tune+LockedCF0: %d Symbol rate: %d LockedCFO:%d u8DemodLockedFlag:%d\n",
			       final_khz, measured, cfo, locked);
		} else {
			printk(KERN_INFO "ATBM78X: Locked CFO:%d  > 8000K Skip\n", cfo);
			locked = 0;
		}
	}
	if (!locked) {
		status |= ATBM78xGetDVBSxCoarseCFO(&cfo);
		status |= ATBM78xGetDVBSxSymbolRate(&measured);
		// Another attempt needs frame sync seen in this round. Starting from 3, the counter goes
		// to 2 and 1 with the flag still set, then to 0, which clears it and lets the scan move
		// on. Without frame sync the candidate is given up at once.
		if (frame && bs->u8SignalRequiredCheckTimes) {
			bs->u8SignalRequiredCheckTimes--;
			bs->u8SingalInLockingState = bs->u8SignalRequiredCheckTimes != 0;
		} else {
			bs->u8SingalInLockingState = 0;
		}
		printk(KERN_INFO "ATBM78X: CheckAgain Result of TuneAgain:Freq: %d Symbol rate: %d CoarseCFO:%d u8DemodLockedFlag:%d \n",
		       center_khz, measured, cfo, locked);
	}
	ATBM78xDvbSxBlindScanVerifyChannel(final_khz, &exists);
	if (exists) {
		printk(KERN_INFO "ATBM78X: ChannelExist:%d ,DemodLockedFlag:%d\n", exists, locked);
		return status;
	}
	if (locked && bs->u32ValidChannelNumber < ATBM78x_BLINDSCAN_CHANNELS_STORED) {
		ATBM78xBsStore(final_khz, measured);
		*new_channel = 1;
		printk(KERN_INFO "ATBM78X: Scan Save channel:FinalFreq: %d,i32LockedCFO:%d, Symbol rate: %d u32ValidChannelNumber:%d\n",
		       final_khz, cfo, measured, bs->u32ValidChannelNumber);
	}
	return status;
}

/* --- Main loop and progress ------------------------------------------------------ */

u32 ATBM78xGetDvbSxBlindScanProcessRatio(void)
{
	u32 start = bs->u32ScanStartFrequencyKHz, stop = bs->u32ScanStopFrequencyKHz;
	u32 processed = bs->u32CurrentWorkFreKHzProcessed, done, span;

	// Also keeps the span from being zero in the division below.
	if (stop <= start)
		return 0;
	done = processed > start ? processed - start : 0;
	span = stop - start;
	// Two passes share the scale. At 1550000 in a range of 950000 to 2150000 the result is 50
	// percent without single cable, 25 in the first pass and 75 in the second.
	if (ATBM78xDVBSxBlindScanUnicableEnable) {
		if (ATBM78xDVBSxBlindScanUnicableCount == 2)
			done += span;
		span *= 2;
	}
	atbm78x_dbg("ATBM78xDebug process Ratio %d %d\n", done, span);
	// The work position can lie beyond the stop frequency, so the result is capped at 100.
	return min_t(u32, (u32)ATBM78xDivide64((u64)done * 100, span), 100);
}

static void ATBM78xBsReportProgress(void)
{
	struct atbm78x_demod *d = bs->data;
	u32 pct = ATBM78xGetDvbSxBlindScanProcessRatio();

	if (!d)
		return;
	// In a progress event the frequency field carries the percentage and the symbol rate is 0. The
	// fields are updated even when no event follows, which is the case at 100 percent or after a
	// stop.
	d->bs_find_sr = 0;
	d->bs_find_freq = pct;
	if (pct < 100 && ATBM78xBsRunning()) {
		printk(KERN_INFO "ATBM78X: Update search process: ----------[%d%%]\n", pct);
		ATBM78xBsEvent(ATBM78x_EVENT_PROGRESS);
	}
}

/* Moves the tuner to the next symbol-scan point and collects its candidates. */
static ATBM78x_STATUS ATBM78xBsNextSymbolScan(void)
{
	u32 cur = bs->u32CurrentSymbolScanFreKHz, gap, next;

	gap = bs->u32MaxSignalRightRangeFreqKHz > cur ? bs->u32MaxSignalRightRangeFreqKHz - cur : 0;
	// Advances to the right edge of the last found transponder when that is farther than one step,
	// so its band is not searched again. From 1200000 with the edge at 1233562 the next point is
	// 1233562, not 1220000.
	next = cur + max(min_t(u32, gap, ATBM78x_BS_MAX_SYMBOL_GAP_KHZ), bs->u32BlindScanStepKHz);
	// The first call scans the range start itself; without this the first point would be one step
	// above it.
	if (!bs->u8FirstfrequencyScaned) {
		next = bs->u32ScanStartFrequencyKHz;
		bs->u8FirstfrequencyScaned = 1;
	}
	atbm78x_dbg("u32MaxSignalRightRangeFreqKHz:%d,u32CurrentSymbolScanFreKHz:%d!\n",
		    bs->u32MaxSignalRightRangeFreqKHz, cur);
	atbm78x_dbg("u32TmpSymbolStep:%d,u32SymbolScanStep:%d!\n", gap, bs->u32BlindScanStepKHz);
	bs->u32CurrentSymbolScanFreKHz = next;
	atbm78x_dbg("u32CurrentSymbolScanFreKHz:%d\n", next);
	return ATBM78xScanSignals(next);
}

/* One step of the main loop: a re-check, a symbol scan or a candidate check. */
static ATBM78x_STATUS ATBM78xBsStep(u32 *work_khz)
{
	stATBM78xBlindScanedSignal *all = &gATBM78xScanedAllSymbols;
	ATBM78x_STATUS status = 0;
	u8 found = 0;

	// A pending re-check goes before everything else, because a symbol scan or a new candidate
	// would retune and lose the carrier being waited for.
	if (bs->u8SingalInLockingState) {
		printk(KERN_INFO "ATBM78X: u8SingalInLockingState is true,will check again!\n");
		status |= ATBM78xDvbSxBlindScanCheckAgain(bs->u32ScanPreCheckedFreqKHz, &found);
		if (bs->u8SingalInLockingState) {
			printk(KERN_INFO "ATBM78X: u8SingalInLockingState is true,do next loop!\n");
			return status;
		}
	} else {
		printk(KERN_INFO "ATBM78X: u32BlindScanCheckedSignalIndex:%d,u32ScanedSignalNum:%d!\n",
		       bs->u32BlindScanCheckedSignalIndex, all->u32ScanedSignalNum);
		if (bs->u32BlindScanCheckedSignalIndex >= all->u32ScanedSignalNum) {
			status |= ATBM78xBsNextSymbolScan();
			printk(KERN_INFO "ATBM78X: Scan symbols done!, u32CurrentSymbolScanFreKHz:%d\n",
			       bs->u32CurrentSymbolScanFreKHz);
		}
		// Tested a second time because the symbol scan may have added nothing. The step then ends
		// here, and the next one scans the following point.
		if (bs->u32BlindScanCheckedSignalIndex >= all->u32ScanedSignalNum) {
			printk(KERN_INFO "ATBM78X: All symbol has been checked! Do next freq scan!\n");
			if (bs->u32CurrentWorkFreKHzProcessed < bs->u32CurrentSymbolScanFreKHz)
				bs->u32CurrentWorkFreKHzProcessed = bs->u32CurrentSymbolScanFreKHz;
			ATBM78xBsReportProgress();
			return status;
		}
		*work_khz = all->ScanedSignalList[bs->u32BlindScanCheckedSignalIndex].u32ScanedFreqKHz;
		printk(KERN_INFO "ATBM78X: u32TuneCenterFrequencyKHz:%d, u32TuneCheckSymbolRateKHz:%d, u8SingalInLockingState:%d\n",
		       *work_khz, all->ScanedSignalList[bs->u32BlindScanCheckedSignalIndex].u32SymbolRateKHz,
		       bs->u8SingalInLockingState);
		status |= ATBM78xDvbSxBlindScanOneChannel(
			*work_khz, all->ScanedSignalList[bs->u32BlindScanCheckedSignalIndex].u32SymbolRateKHz,
			&found);
		// Advances before the re-check test, so a candidate in the locking state is continued by
		// ATBM78xDvbSxBlindScanCheckAgain and not started over.
		bs->u32BlindScanCheckedSignalIndex++;
		if (bs->u8SingalInLockingState) {
			printk(KERN_INFO "ATBM78X: Small symbol, require more time!\n");
			return status;
		}
	}

	// After a finished re-check work_khz still holds the candidate's centre from an earlier step,
	// since the caller keeps the variable across steps.
	bs->u32CurrentTunedFreKHz = *work_khz;
	printk(KERN_INFO "ATBM78X: gATBM78xDvbSxScanParams.u32CurrentWorkFreKHz:%d, u8NewChannelFound:%d, u32ValidChannelNumber:%d\n",
	       *work_khz, found, bs->u32ValidChannelNumber);
	if (found) {
		const stATBM78xDvbSxChannel *ch = &bs->ATBM78xDvbSxChannel[bs->u32ValidChannelNumber - 1];
		u32 k = ch->stDvbSxSignalPrams.DVBSxType == ATBM78x_DVBSX_MODE_DVBS ? 27 : 23;

		// Upper edge of the transponder plus 10 MHz, used to place the next symbol scan. For DVB-S
		// at 1205000 kHz with 27.5 MSps it is 1205000 + 18562 + 10000 = 1233562.
		bs->u32MaxSignalRightRangeFreqKHz = ch->u32FrequencyKHz + ch->u32SymbolRateHz * k / 40000 + 10000;
		if (ATBM78xBsRunning() && bs->data) {
			bs->data->bs_find_freq = ch->u32FrequencyKHz;
			bs->data->bs_find_sr = ch->u32SymbolRateHz;
			printk(KERN_INFO "ATBM78X: Update actual TP: **********[%d KHz, %d bps]**********\n",
			       ch->u32FrequencyKHz, ch->u32SymbolRateHz);
			ATBM78xBsEvent(ATBM78x_EVENT_CHANNEL_FOUND);
		}
	} else {
		ATBM78xBsReportProgress();
	}
	// Publishes the count for ATBM78xGetDvbSxScanLockChannelNumber once the new slot is complete.
	bs->ui32ScanedValidChannelNum = bs->u32ValidChannelNumber;
	// Candidates can lie below the current position, so the position only moves up and the
	// reported progress does not run backwards.
	if (bs->u32CurrentWorkFreKHzProcessed < bs->u32CurrentTunedFreKHz)
		bs->u32CurrentWorkFreKHzProcessed = bs->u32CurrentTunedFreKHz;
	atbm78x_dbg("u32CurrentSymbolScanFreKHz:%d,u32StopFrequency:%d,u32BlindScanCheckedSignalIndex:%d,u32ScanedSignalNum:%d,ATBM78xDvbSxBlindScanState:%d\n",
		    bs->u32CurrentSymbolScanFreKHz, bs->u32ScanStopFrequencyKHz,
		    bs->u32BlindScanCheckedSignalIndex, all->u32ScanedSignalNum, ATBM78xDvbSxBlindScanState);
	return status;
}

ATBM78x_STATUS ATBM78xDvbSxBlindScanProcess(void)
{
	ATBM78x_STATUS status = 0;
	u32 work = bs->u32ScanStartFrequencyKHz;

	atbm78x_dbg("ATBM78xDvbSxBlindScanProcess [id %d]\n", bs->data ? bs->data->id : 0);
	// The extra 10 MHz lets a scan point at or slightly past the stop frequency still have its
	// candidates checked. With 20 MHz steps from 950000 to 2150000, the point at 2150000 is worked
	// through and the one at 2170000 ends the loop.
	while (ATBM78xBsRunning() &&
	       bs->u32CurrentSymbolScanFreKHz < bs->u32ScanStopFrequencyKHz + 10000 &&
	       bs->u32BlindScanCheckedSignalIndex <= gATBM78xScanedAllSymbols.u32ScanedSignalNum) {
		if (bs->pFuncStepBegin)
			bs->pFuncStepBegin(bs->data);
		/* A stop asked while this step waited for its turn ends the scan. */
		if (ATBM78xBsRunning())
			status |= ATBM78xBsStep(&work);
		// Called even when the step was skipped by a stop, so whatever pFuncStepBegin took is
		// given back.
		if (bs->pFuncStepEnd)
			bs->pFuncStepEnd(bs->data);
	}
	// Set after a stop as well as after a full run, so the progress and completion queries treat
	// the range as done.
	bs->u32CurrentWorkFreKHzProcessed = bs->u32ScanStopFrequencyKHz;
	bs->u32CurrentTunedFreKHz = bs->u32ScanStopFrequencyKHz;
	return status;
}

ATBM78x_STATUS ATBM78xDvbSxBlindScanStart(void)
{
	ATBM78x_STATUS status;

	atbm78x_dbg("ATBM78xDvbSxBlindScanStart\n");
	status = ATBM78xDvbSxBlindScanProcess();
	if (status)
		atbm78x_dbg("ATBM78xDvbSxBlindScanStart failed\n");
	return status;
}

// The frequency test is needed because a scan that runs to its end leaves the state byte set.
u8 ATBM78xDvbSxBlindCompletedFlag(void)
{
	return !ATBM78xBsRunning() || bs->u32CurrentTunedFreKHz >= bs->u32ScanStopFrequencyKHz;
}

u32 ATBM78xGetDvbSxScanLockChannelNumber(void)
{
	return bs->ui32ScanedValidChannelNum;
}

// An index past the stored transponders also returns success. The caller can recognise it by
// DVBSxType 255, which is filled in first and replaced only when the index is valid.
ATBM78x_STATUS ATBM78xGetDvbSxBlindScanResult(stATBM78xDvbSxChannel *channel, u32 index)
{
	memset(channel, 0, sizeof(*channel));
	channel->u32FrequencyKHz = 950000;
	channel->u32SymbolRateHz = 450000000;
	channel->stDvbSxSignalPrams.DVBSxType = 255;
	channel->stDvbSxSignalPrams.DVBSxModu = ATBM78x_DVBS_UNKNOWN_MODU;
	channel->stDvbSxSignalPrams.DVBSCodeRate = ATBM78x_DVBS_CODE_RATE_UNKNOWN;
	channel->stDvbSxSignalPrams.DVBS2CodeRate = ATBM78x_DVBS2_CODE_RATE_UNKNOWN;
	channel->stDvbSxSignalPrams.DVBS2XCodeRate = ATBM78x_DVBS2X_CODE_RATE_UNKNOWN;
	if (index < bs->u32ValidChannelNumber && index < ATBM78x_BLINDSCAN_CHANNELS)
		*channel = bs->ATBM78xDvbSxChannel[index];
	return ATBM78x_SUCCESSFUL;
}
