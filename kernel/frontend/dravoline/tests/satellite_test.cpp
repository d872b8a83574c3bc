// The satellite layer and the DiSEqC engine on the demodulator model, with
// the DiSEqC block model behind 66:xx.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "chip_fixture.h"

namespace dravoline_test {
namespace {

#include "sat_words.inc"

using torvane::kshim::Delays;
using torvane::kshim::NowNs;

// Drives the DiSEqC engine and the satellite layer against a register model: a case plants
// register values with Set, calls one driver function, then checks its status, its out-parameters
// and the registers or writes left behind. Time is virtual, so sleeps and polls are checked
// exactly by reading the clock before and after a call. The DiSEqC block model records each start
// pulse with its message and burst, and that record grows through a test, which is why cases step
// the clock on and look at the newest entry. Several tests walk a table on one fixture, so state
// left by one row or step is the starting point of the next.
constexpr int64_t kMs = 1000000;

// --- DiSEqC engine ---------------------------------------------------------

TEST_F(SatChipTest, ClockDividersAndDefaultDelays) {
  // The clock call has to fill the divider registers with nothing but the fixture's default clock;
  // other clocks are covered by the kDiseqcClocks rows in WordsAgreeWithTheModel.
  ASSERT_EQ(ATBM78xDiseqcSetClock(), 0);
  EXPECT_EQ(demod_.Get(0x66, 0x05), 0x98);
  EXPECT_EQ(demod_.Get(0x66, 0x06), 0x05);
  EXPECT_EQ(demod_.Get(0x66, 0x08), 45);
  EXPECT_EQ(demod_.Get(0x06, 0x23) & 0x03, 0x03);
  ATBM78x_DISEQC_PARAM p = {};
  // The two delays are in ms but scale differently: 15 ms gives 43 before a message and 11 before
  // the continuous tone. 90 and 350 ms are the last values that still fit; one more saturates at
  // 255 instead of wrapping. Zero ms still programs 2 and 1, not 0.
  struct Case {
    uint16_t before_msg, before_cont;
    uint8_t r03, r04;
  } cases[] = {{15, 15, 43, 11}, {90, 350, 250, 242}, {91, 351, 255, 255}, {0, 0, 2, 1}};
  for (const auto& c : cases) {
    p.write_params.delayBeforeDiseqc = c.before_msg;
    p.write_params.delayBeforeCont = c.before_cont;
    EXPECT_EQ(ATBM78xDiseqcDelaySet(&p.write_params), 0);
    EXPECT_EQ(demod_.Get(0x66, 0x03), c.r03) << c.before_msg;
    EXPECT_EQ(demod_.Get(0x66, 0x04), c.r04) << c.before_cont;
  }
}

// Each row breaks at most one of the three conditions, so the reaction can be tied to it. A
// missing configuration or a non-satellite mode leads to a full mode set, while standby with a
// valid configuration leads only to a wake-up.
TEST_F(SatChipTest, SatelliteModeOrWakeUpBeforeTheBlockIsUsed) {
  struct Case {
    const char* name;
    uint8_t config_done, sat, awake;
    bool mode_set, wake_up;
  } cases[] = {
      {"ready", 1, 1, 1, false, false},
      {"not configured", 0, 1, 1, true, false},
      {"not satellite", 1, 0, 1, true, false},
      {"standby", 1, 1, 0, false, true},
  };
  for (const auto& c : cases) {
    // Values planted with Set do not enter the write log: the ready row plants 1 in 00:2b and
    // still expects no such write. What the log holds after this point therefore comes from the
    // driver.
    demod_.ClearWrites();
    demod_.Set(0x00, 0x04, c.config_done);
    demod_.Set(0x00, 0x2b, c.sat);
    demod_.Set(0x00, 0x19, c.awake);
    ATBM78xDiseqcSetClock();
    auto w = demod_.Writes();
    bool configured = std::count(w.begin(), w.end(), W(0x00, 0x2b, 1)) > 0;
    bool woke = std::count(w.begin(), w.end(), W(0x00, 0x19, 1)) > 0;
    EXPECT_EQ(configured, c.mode_set) << c.name;
    EXPECT_EQ(woke, c.wake_up) << c.name;
    if (c.mode_set) {
      // The implied mode set has no tuning request to take a rate from, so it leaves 45 MBd in the
      // chip state. A caller that wants another rate has to set it afterwards.
      EXPECT_EQ(chip_.gstATBM78xDvbConfig.DvbSxTunerInput.ui32SymbolRateHz, 45000000u) << c.name;
    }
  }
}

// The level goes into a different register per chip, and the neighbouring bits must survive. For
// 1.05 V the code 4 lands in bits 4-6 of 06:23 on 0xa8 (0xf3 becomes 0x43, bits 0-1 kept) and in
// bits 3-5 of 06:11 on 0xa4 (0xc7 becomes 0xe7).
TEST_F(SatChipTest, ToneLevelPerChipId) {
  struct Case {
    uint8_t id;
    ATBM78x_DISEQC_TONE_LEVEL level;
    uint8_t reg, before, after;
  } cases[] = {
      {0xa8, ATBM78x_TONE_LEVEL_1DOT05V, 0x23, 0xf3, 0x43},
      {0xa8, ATBM78x_TONE_LEVEL_3DOT3V, 0x23, 0xf3, 0x0b},
      {0xa8, ATBM78x_TONE_LEVEL_0DOT65V, 0x23, 0xf3, 0x03},
      {0xa6, ATBM78x_TONE_LEVEL_1DOT35V, 0x23, 0x01, 0x71},
      {0xa4, ATBM78x_TONE_LEVEL_1DOT05V, 0x11, 0xc7, 0xe7},
      {0xa4, ATBM78x_TONE_LEVEL_3DOT3V, 0x11, 0xff, 0xc7},
  };
  for (const auto& c : cases) {
    demod_.Set(0x00, 0x00, c.id);
    demod_.Set(0x06, c.reg, c.before);
    EXPECT_EQ(ATBM78xSetToneLevel(c.level), 0);
    EXPECT_EQ(demod_.Get(0x06, c.reg), c.after) << std::hex << int(c.id) << " level " << c.level;
  }
}

// Runs the five ways to send on one block and compares what reached the block with what the mode
// promises: message bytes, burst, start timing and whether the tone is left running.
TEST_F(SatChipTest, TransmissionPerMode) {
  const uint8_t msg[3] = {0xe0, 0x10, 0x38};
  struct Case {
    const char* name;
    int kind;  // 0 message, 1 message + tone, 2 burst + message + tone, 3 burst alone, 4 single cable
    bool tone_after;
    // Sleeps in ms, in call order, counted from the start of the call. A burst alone lacks the 60
    // ms step because it carries no message, and the single-cable mode puts 10 ms in front.
    std::vector<int64_t> trigger_sleeps;
    size_t bytes;
    bool burst;
  } cases[] = {
      {"message only", 0, false, {2, 20, 60}, 3, false},
      {"message then tone", 1, true, {2, 20, 60}, 3, false},
      {"message, burst, tone", 2, true, {2, 20, 60}, 3, true},
      {"burst only", 3, false, {2, 20}, 0, true},
      {"single cable", 4, false, {10, 2, 20, 60}, 3, false},
  };
  for (const auto& c : cases) {
    torvane::kshim::AdvanceNs(500 * kMs);  // the block is idle again
    int64_t from = NowNs();
    ATBM78x_STATUS st = 0;
    switch (c.kind) {
      case 0: st = ATBM78xSendDiseqc(msg, 3); break;
      case 1: st = ATBM78xSendDiseqcContTone(msg, 3, 1); break;
      case 2: st = ATBM78xSendDiseqcBurstToneContTone(msg, 3, 1, 1); break;
      case 3: st = ATBM78xSendToneBurst(1); break;
      case 4: st = ATBM78xSendDiseqcForUnicable(msg, 3); break;
    }
    EXPECT_EQ(st, 0) << c.name;
    auto starts = block_.Starts();
    ASSERT_FALSE(starts.empty()) << c.name;
    const auto& s = starts.back();
    // The start record is not cleared between rows, so without this time check a mode that sent
    // nothing would be judged by the start of the row before it.
    EXPECT_GE(s.at_ns, from) << c.name;
    EXPECT_EQ(s.message.size(), c.bytes) << c.name;
    EXPECT_EQ(s.burst, c.burst) << c.name;
    if (c.burst) {
      EXPECT_TRUE(s.burst_b) << c.name;
    }
    auto sleeps = SleepsSince(from);
    // The trigger's sleeps; modes with a tone or burst after the message wait
    // for the block with polls only.
    ASSERT_GE(sleeps.size(), c.trigger_sleeps.size()) << c.name;
    // Only the leading sleeps are compared, so a mode may sleep again later without failing here.
    // The size check above keeps the iterator range inside the vector.
    EXPECT_EQ(std::vector<int64_t>(sleeps.begin(), sleeps.begin() + c.trigger_sleeps.size()), c.trigger_sleeps)
        << c.name;
    EXPECT_EQ(block_.ToneOn(), c.tone_after) << c.name;
    if (c.kind == 4) {
      // This row shortens the delay before the message: the register holds 8, where 15 ms would
      // give 43 as in ClockDividersAndDefaultDelays.
      EXPECT_EQ(demod_.Get(0x66, 0x03), 8) << "2 ms before a single-cable message";
    }
  }
}

TEST_F(SatChipTest, ContinuousToneOnAndOff) {
  // On comes before off so that switching off has a running tone to stop; the empty start record
  // at the end covers both calls.
  EXPECT_EQ(ATBM78xSetContinuousTone(1), 0);
  EXPECT_TRUE(block_.ToneOn());
  EXPECT_EQ(ATBM78xSetContinuousTone(0), 0);
  EXPECT_FALSE(block_.ToneOn());
  EXPECT_TRUE(block_.Starts().empty());  // the tone needs no start pulse
}

// A refused length must not pulse the start bit, because the block would then send the message of
// the previous call once more. With a positioner drive as that message, the dish would move again.
TEST_F(SatChipTest, BadLengthsAreRefusedAndTheOldMessageIsNotResent) {
  const uint8_t pos[3] = {0xe0, 0x31, 0x6b};  // a positioner drive
  ASSERT_EQ(ATBM78xSendDiseqc(pos, 3), 0);
  ASSERT_EQ(block_.Starts().size(), 1u);
  uint8_t reply[8] = {}, len = 0;
  // Lengths just outside what the senders take, one below and one above. Four senders times two
  // lengths makes eight refusals, after which the start count must still be the 1 from the valid
  // send.
  for (uint8_t n : {0, 9}) {
    // A busy block also ends in ATBM78x_FAILED, as BusyBlockExhaustsTheWait shows. Letting it go
    // idle first makes sure the failure comes from the length.
    torvane::kshim::AdvanceNs(500 * kMs);
    EXPECT_EQ(ATBM78xSendDiseqc(pos, n), ATBM78x_FAILED) << int(n);
    EXPECT_EQ(ATBM78xSendDiseqcForUnicable(pos, n), ATBM78x_FAILED) << int(n);
    EXPECT_EQ(ATBM78xSendDiseqcContTone(pos, n, 1), ATBM78x_FAILED) << int(n);
    EXPECT_EQ(ATBM78xSendDiseqcWithReply(pos, n, reply, &len), ATBM78x_FAILED) << int(n);
  }
  EXPECT_EQ(block_.Starts().size(), 1u);
  EXPECT_TRUE(torvane::kshim::LogContains("DiSEqC message of 0 bytes refused"));
}

TEST_F(SatChipTest, BusyBlockExhaustsTheWait) {
  // From now on the status register reads 0 whatever the block model does, which freezes it in the
  // busy state for the rest of the test.
  demod_.SetValueAt(0x66, 0x23, NowNs(), 0x00);  // never idle
  const uint8_t msg[3] = {0xe0, 0x10, 0x38};
  int before = demod_.Reads(0x66, 0x23);
  EXPECT_EQ(ATBM78xSendToneBurst(0), ATBM78x_FAILED);
  // One wait is bounded at 500 status reads, and the call then gives up instead of hanging.
  // Changing the poll limit in the driver changes this number.
  EXPECT_EQ(demod_.Reads(0x66, 0x23) - before, 500);
  EXPECT_EQ(ATBM78xSetContinuousTone(1), ATBM78x_FAILED);
  EXPECT_EQ(ATBM78xSendDiseqc(msg, 3), ATBM78x_FAILED);  // it goes on, then the sequence's own wait fails
  EXPECT_TRUE(block_.Starts().empty());
  BOOL busy = 0;
  // The two queries report the same condition differently: this one succeeds and puts busy in its
  // out-parameter, whereas ATBM78xCheckDiSEqCState turns busy into a failure status.
  EXPECT_EQ(ATBM78xGetDiseqcBusyInfo(&busy), 0);
  EXPECT_EQ(busy, 1u);
  EXPECT_EQ(ATBM78xCheckDiSEqCState(), ATBM78x_FAILED);
}

TEST_F(SatChipTest, ReplyCountParityAndBytes) {
  const uint8_t msg[3] = {0xe2, 0x10, 0x00};
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    // Byte count the block reports, scripted apart from the bytes so that the two can disagree.
    // With -1 the count follows the bytes, as the rows with three bytes and one byte show.
    int count;
    bool parity;
    uint8_t expect_len;
  } cases[] = {
      {"three bytes", {0xe4, 0x12, 0x34}, -1, false, 3},
      {"parity error passed", {0xe5}, -1, true, 1},
      {"nine reported as eight", {1, 2, 3, 4, 5, 6, 7, 8}, 9, false, 8},
      {"none", {}, 0, false, 0},
  };
  for (const auto& c : cases) {
    torvane::kshim::AdvanceNs(500 * kMs);
    block_.ScriptReply(c.bytes, c.parity, c.count);
    uint8_t reply[8] = {}, len = 0;
    // The status is 0 in every row, even with no reply or a parity error, so callers have to look
    // at len to learn whether anything came back. A reported count of 9 is cut to 8, which keeps
    // the copy inside the eight-byte reply buffer.
    EXPECT_EQ(ATBM78xSendDiseqcWithReply(msg, 3, reply, &len), 0) << c.name;
    ASSERT_EQ(len, c.expect_len) << c.name;
    EXPECT_TRUE(std::equal(reply, reply + len, c.bytes.begin())) << c.name;
    EXPECT_TRUE(block_.Starts().back().reply_enabled) << c.name;
    ATBM78x_DISEQC_PARAM p = {};
    ATBM78x_DISEQC_REPLY_INFO info = {};
    p.read_params.NoOfBytesToRead = 8;
    p.write_params.NoOfBytesToSend = 3;
    p.write_params.delayBeforeCont = 15;
    // ATBM78xSendDiseqcWithReply has no way to report parity, so the request is repeated one level
    // down, where the reply info carries the flag. The scripted reply is not set again; it still
    // applies to this second request.
    if (c.parity) {
      torvane::kshim::AdvanceNs(500 * kMs);
      EXPECT_EQ(ATBM78xDiseqcReadRequest(&p, &info), 0);
      EXPECT_EQ(info.parityError, 1u);
    }
  }
  // The single-cable twin triggers after 10 ms.
  torvane::kshim::AdvanceNs(500 * kMs);
  int64_t from = NowNs();
  uint8_t reply[8] = {}, len = 0;
  block_.ScriptReply({0x7b});
  const uint8_t uc[4] = {0x7b, 0x00, 0x00, 0x00};
  EXPECT_EQ(ATBM78xSendDiseqcForUnicableBiDir(uc, 4, reply, &len), 0);
  EXPECT_EQ(len, 1);
  // An ordinary send starts with a 2 ms sleep; a first sleep of 10 shows that the two-way
  // single-cable call uses the longer trigger too.
  EXPECT_EQ(SleepsSince(from).front(), 10);
}

TEST_F(SatChipTest, DefaultReadParameters) {
  ATBM78x_DISEQC_READ_PARAM r;
  ATBM78x_DISEQC_REPLY_INFO info;
  // Filling both structures with 0xff means that the expected zeros, the 8 and the 0x20 can only
  // come from the call, not from memory that happened to be clear.
  std::memset(&r, 0xff, sizeof r);
  std::memset(&info, 0xff, sizeof info);
  ATBM78xDefaultsDiseqcReadParameters(&r, &info);
  EXPECT_EQ(r.DirPinByDiseqc, 1u);
  EXPECT_EQ(r.DirPinPolarity, 1u);
  EXPECT_EQ(r.NoOfBytesToRead, 8);
  EXPECT_EQ(r.MagThreshold, 0x20);
  EXPECT_EQ(r.binaryModulation, 0u);
  EXPECT_EQ(info.receivedBytesCount, 0);
}

// --- the words of the Python model (sat_words.py) --------------------------

TEST_F(SatChipTest, WordsAgreeWithTheModel) {
  // Reads a multi-byte register word with the lowest offset as the least significant byte: bytes
  // 0x11 and 0x02 at offsets n and n + 1 give 0x0211.
  auto le = [this](uint8_t base, uint8_t offset, int bytes) {
    uint32_t v = 0;
    for (int i = 0; i < bytes; ++i) v |= uint32_t(demod_.Get(base, uint8_t(offset + i))) << (8 * i);
    return v;
  };
  // The rate word depends on 06:06 and 06:20 as well as on the rate, so both are planted before
  // the call.
  for (const auto& r : kSatRateWords) {
    demod_.Set(0x06, 0x06, r.nfb);
    demod_.Set(0x06, 0x20, r.reg20);
    ASSERT_EQ(ATBM78xDVBSxSetSymbolRate(r.kbd), 0);
    EXPECT_EQ(le(0x15, 0x92, 3), r.word) << int(r.nfb) << "/" << int(r.reg20) << " " << r.kbd;
    EXPECT_EQ(le(0x15, 0x20, 2), r.l) << r.kbd;
    EXPECT_EQ(le(0x15, 0x22, 2), r.rest) << r.kbd;
    EXPECT_EQ(le(0x15, 0x7c, 2), r.w7c) << r.kbd;
    EXPECT_EQ(le(0x15, 0x7e, 2), r.w7e) << r.kbd;
    // Writes the same three bytes at 15:92 that were just compared with r.word, so the checks on
    // the first call have to be finished before this one.
    ASSERT_EQ(ATBM78xSetSymbolRatePoint(r.kbd), 0);
    EXPECT_EQ(le(0x15, 0x92, 3), r.point) << r.kbd;
  }
  for (const auto& r : kSatPollLimits) {
    // The out-parameters come in the order frame, timing, total; the comparison below lists the
    // table fields in the same order.
    uint32_t f = 0, t = 0, n = 0;
    ATBM78xDVBSxLockPollLimits(r.rate, &f, &t, &n);
    EXPECT_EQ(std::vector<uint32_t>({f, t, n}), std::vector<uint32_t>({r.frame, r.timing, r.total})) << r.rate;
  }
  for (const auto& r : kSatCfoWords) {
    demod_.Set(0x06, 0x06, r.nfb);
    demod_.Set(0x06, 0x20, r.reg20);
    // The symbol rate stays at 1000 kBd in all rows, which leaves the offset in kHz and the two
    // planted clock registers as the inputs that vary.
    ASSERT_EQ(ATBM78xForceSymbolRateandCFO(1000, r.khz), 0);
    EXPECT_EQ(le(0x09, 0x91, 2), r.word) << r.khz;
  }
  for (const auto& r : kSatOffsets) {
    chip_.gstATBM78xDvbConfig.ui32DVBSAdcClkKHz = r.adc;
    // The signed value is split into bytes through uint16_t, so -6425 becomes 0xe6e7 and is stored
    // as 0xe6 and 0xe7. It goes into both register pairs, which lets the locked and the coarse
    // readout be checked from one input at one ADC clock.
    demod_.Set(0x2b, 0x0c, uint16_t(r.v) >> 8);
    demod_.Set(0x2b, 0x0b, uint16_t(r.v) & 0xff);
    demod_.Set(0x09, 0xc2, uint16_t(r.v) >> 8);
    demod_.Set(0x09, 0xc1, uint16_t(r.v) & 0xff);
    s32 locked = 0, coarse = 0;
    ASSERT_EQ(ATBM78xGetDVBSxLockedCFO(&locked), 0);
    ASSERT_EQ(ATBM78xGetDVBSxCoarseCFO(&coarse), 0);
    EXPECT_EQ(locked, r.locked) << r.v << " at " << r.adc;
    EXPECT_EQ(coarse, r.coarse) << r.v << " at " << r.adc;
  }
  for (const auto& r : kDiseqcClocks) {
    // Replaces the clock kept in the chip state, from which ATBM78xDiseqcSetClock derives all
    // three dividers.
    chip_.gATBM78xDiseqcClockKHz = r.khz;
    ASSERT_EQ(ATBM78xDiseqcSetClock(), 0);
    EXPECT_EQ(demod_.Get(0x66, 0x05), r.low) << r.khz;
    EXPECT_EQ(demod_.Get(0x66, 0x06), r.high) << r.khz;
    EXPECT_EQ(demod_.Get(0x66, 0x08), r.div1408) << r.khz;
  }
  for (const auto& r : kDiseqcDelays) {
    ATBM78x_DISEQC_WRITE_PARAM w = {};
    // One value feeds both delays, yet the two registers are expected to differ because each has
    // its own scale.
    w.delayBeforeDiseqc = w.delayBeforeCont = r.ms;
    ATBM78xDiseqcDelaySet(&w);
    EXPECT_EQ(demod_.Get(0x66, 0x03), r.before_msg) << r.ms;
    EXPECT_EQ(demod_.Get(0x66, 0x04), r.before_cont) << r.ms;
  }
}

// --- satellite layer -------------------------------------------------------

TEST_F(SatChipTest, ModeSetQuickAndFullPath) {
  struct Case {
    const char* name;
    uint8_t config_done, sat, adc;
    uint32_t rate;
    bool full;
  } cases[] = {
      {"configured", 1, 1, 0x05, 27500000, false},
      {"not configured", 0, 1, 0x05, 27500000, true},
      {"small rate", 1, 1, 0x05, 979999, true},
      {"adc bit 3", 1, 1, 0x0c, 27500000, true},
  };
  for (const auto& c : cases) {
    demod_.ClearWrites();
    demod_.Set(0x00, 0x04, c.config_done);
    demod_.Set(0x00, 0x2b, c.sat);
    demod_.Set(0x06, 0x20, c.adc);
    EXPECT_EQ(ATBM78xSetDvbSxMode(c.rate), 0) << c.name;
    auto w = demod_.Writes();
    // The write of 1 to 00:03 is the mark of the full path; the registers checked below must end
    // up the same on either path.
    EXPECT_EQ(std::count(w.begin(), w.end(), W(0x00, 0x03, 1)) > 0, c.full) << c.name;
    EXPECT_EQ(demod_.Get(0x10, 0x04), 0xcf) << c.name;
    EXPECT_EQ(demod_.Get(0x00, 0x04), 1) << c.name;
    EXPECT_EQ(chip_.gstATBM78xDvbConfig.ui8ConfigDVBType, ATBM78x_DVB_TYPE_SATELLITE);
    uint32_t r = demod_.Get(0x15, 0x55) | demod_.Get(0x15, 0x56) << 8 | demod_.Get(0x15, 0x57) << 16 |
                 uint32_t(demod_.Get(0x15, 0x58)) << 24;
    // The rate is programmed in whole kBd, so the remainder is dropped: 979999 Bd reads back as
    // 979000, while 27500000 is unchanged.
    EXPECT_EQ(r, c.rate / 1000 * 1000) << c.name;
  }
  // A clock mode without known clocks is refused before the rate is programmed.
  chip_.WagtailDVBSxClkMode = WAGTAIL_CLOCK_DVBSX_MODE_1;
  demod_.ClearWrites();
  EXPECT_EQ(ATBM78xSetDvbSxMode(27500000), ATBM78x_BAD_PARAMETER);
  for (const auto& w : demod_.Writes()) EXPECT_NE(w.base, 0x15) << "no rate words";
  // Puts back a clock mode that is accepted, so that the next check depends on the rate limit
  // alone.
  chip_.WagtailDVBSxClkMode = WAGTAIL_CLOCK_DVBSX_MODE_3;
  // Above 46000 kBd nothing is programmed.
  demod_.ClearWrites();
  // A rate above the limit is ignored with status 0, so a caller cannot tell from the status that
  // the old rate is still programmed.
  EXPECT_EQ(ATBM78xDVBSxSetSymbolRate(46001), 0);
  EXPECT_TRUE(demod_.Writes().empty());
}

TEST_F(SatChipTest, LockPollLimits) {
  struct Case {
    uint32_t rate;
    // The columns are in the order frame, total, timing, while the function hands out frame,
    // timing, total. Keep this in mind when adding rows.
    uint32_t frame, total, timing;
  } cases[] = {{27500000, 24, 26, 18}, {20000000, 24, 26, 18}, {19999999, 24, 36, 20}, {10000000, 24, 36, 20},
               {5000000, 36, 54, 24},  {2000000, 80, 125, 50}, {4999999, 44, 62, 32}};
  for (const auto& c : cases) {
    uint32_t f = 0, t = 0, n = 0;
    ATBM78xDVBSxLockPollLimits(c.rate, &f, &t, &n);
    EXPECT_EQ(f, c.frame) << c.rate;
    EXPECT_EQ(n, c.total) << c.rate;
    EXPECT_EQ(t, c.timing) << c.rate;
  }
}

// The check returns status 0 whether or not it locks; the answer is in the out-parameter. The
// times fit polls of 10 ms against the limits in LockPollLimits: at 27.5 MBd, 190 ms is one poll
// past the timing limit of 18, 250 ms one past the frame limit of 24, and 260 ms the full 26.
TEST_F(SatChipTest, LockCheckTable) {
  struct Case {
    const char* name;
    uint32_t rate;
    bool timing, frame, fec, ts;
    uint8_t lock;
    int64_t ms;  // virtual time the check took
  } cases[] = {
      {"FEC at the first poll", 27500000, false, false, true, false, 1, 0},
      {"TS with timing and frame sync", 27500000, true, true, false, true, 1, 0},
      {"no timing at 27.5 MBd", 27500000, false, true, false, false, 0, 190},
      {"no frame sync at 27.5 MBd", 27500000, true, false, false, false, 0, 250},
      {"never locks at 27.5 MBd", 27500000, true, true, false, false, 0, 260},
      {"no timing at 5 MBd", 5000000, false, true, false, false, 0, 250},
      {"out of range: 5 MBd limits", 50000000, false, true, false, false, 0, 250},
  };
  for (const auto& c : cases) {
    chip_.gstATBM78xDvbConfig.DvbSxTunerInput.ui32SymbolRateHz = c.rate;
    demod_.Set(0x2b, 0x0d, c.timing ? 2 : 0);
    demod_.Set(0x2c, 0x17, c.frame ? 1 : 0);
    // With DVB-S as the standard, the FEC lock is taken from 95:37, the register planted in the
    // next line; for DVB-S2 it would come from 17:ec.
    demod_.Set(0x29, 0xff, 1);  // DVB-S
    demod_.Set(0x95, 0x37, c.fec ? 1 : 0);
    SetTsLock(c.ts);
    int64_t from = NowNs();
    // A start value that is neither 0 nor 1 exposes a path that returns without writing the
    // result.
    uint8_t lock = 9;
    EXPECT_EQ(ATBM78xDVBSxChannelLockCheck(&lock), 0) << c.name;
    EXPECT_EQ(lock, c.lock) << c.name;
    EXPECT_EQ((NowNs() - from) / kMs, c.ms) << c.name;
  }
  // The last row asked for 50 MBd, so finding 5 MBd here shows that the check overwrites an
  // out-of-range rate in the chip state as well as using its limits.
  EXPECT_EQ(chip_.gstATBM78xDvbConfig.DvbSxTunerInput.ui32SymbolRateHz, 5000000u);
}

TEST_F(SatChipTest, ForcedOffsetSearchBelow980kBd) {
  // Without timing or frame sync the normal polling cannot lock, which leaves the forced search as
  // the only thing that differs between the two rates.
  demod_.Set(0x2b, 0x0d, 0);
  demod_.Set(0x2c, 0x17, 0);
  for (uint32_t rate : {979999u, 980000u}) {
    demod_.ClearWrites();
    chip_.gstATBM78xDvbConfig.DvbSxTunerInput.ui32SymbolRateHz = rate;
    uint8_t lock = 9;
    ATBM78xDVBSxChannelLockCheck(&lock);
    EXPECT_EQ(lock, 0);
    auto w = demod_.Writes();
    // Each forced offset writes 1 to 15:95 once, so the count is the number of offsets tried: all
    // five at 979999 Bd, none at 980000.
    EXPECT_EQ(std::count(w.begin(), w.end(), W(0x15, 0x95, 1)), rate < 980000 ? 5 : 0) << rate;
  }
  // The rate settles and TS locks at the third offset (+500 kHz).
  chip_.gstATBM78xDvbConfig.DvbSxTunerInput.ui32SymbolRateHz = 900000;
  demod_.Set(0x15, 0x59, 1);  // forced: the readback is the programmed rate
  // 900000 is 0x0dbba0, stored low byte first as 0xa0, 0xbb and 0x0d. The readback then equals the
  // requested rate, which is what lets the search regard the rate as settled.
  demod_.Set(0x15, 0x55, 900000 & 0xff);
  demod_.Set(0x15, 0x56, (900000 >> 8) & 0xff);
  demod_.Set(0x15, 0x57, 900000 >> 16);
  demod_.ClearWrites();
  int64_t from = NowNs();
  // TS lock appears only after 4200 ms, when two offsets have been used up and the third is being
  // tried. The elapsed time checked below shows that the search stops at that moment instead of
  // finishing all five.
  demod_.SetValueAt(0x18, 0x2a, from + 4200 * kMs, 1);
  uint8_t lock = 0;
  EXPECT_EQ(ATBM78xDVBSxChannelLockCheck(&lock), 0);
  EXPECT_EQ(lock, 1);
  auto w = demod_.Writes();
  EXPECT_EQ(std::count(w.begin(), w.end(), W(0x15, 0x95, 1)), 3);
  EXPECT_EQ((NowNs() - from) / kMs, 4200);
}

TEST_F(SatChipTest, ModcodEdges) {
  struct Case {
    uint8_t id, standard, header;
    // Expected enum values. Type 5 is DVB-S2 and 255 no known standard; modulation 4, s2 12 and
    // s2x 21 are what a field holds when nothing matches. Header 56 gives 8PSK (1) with DVB-S2
    // rate 7, so the s2x field stays at 21.
    uint32_t type, modu, s2, s2x;
  } cases[] = {
      {0xa8, 2, 4, 5, 0, 1, 21},     {0xa8, 2, 113, 5, 3, 11, 21}, {0xa8, 2, 132, 5, 0, 12, 1},
      {0xa8, 2, 183, 5, 3, 12, 19},  {0xa8, 2, 176, 5, 4, 12, 21}, {0xa8, 2, 177, 5, 4, 12, 21},
      {0xa8, 2, 56, 5, 1, 7, 21},    {0xa8, 2, 120, 5, 4, 12, 21}, {0xa4, 2, 56, 5, 4, 12, 21},
      {0xa8, 3, 56, 255, 4, 12, 21},
  };
  for (const auto& c : cases) {
    demod_.Set(0x00, 0x00, c.id);
    demod_.Set(0x29, 0xff, c.standard);
    demod_.Set(0x2c, 0x28, c.header);
    // Left uninitialised, so the call has to fill each field compared below, including the ones
    // for which there is no match.
    ATBM78x_DVBSx_SIGNAL_PARAMS p;
    EXPECT_EQ(ATBM78xGetDVBSxSignalParams(&p), 0);
    EXPECT_EQ(p.DVBSxType, c.type) << int(c.header);
    EXPECT_EQ(p.DVBSxModu, c.modu) << int(c.header);
    EXPECT_EQ(p.DVBS2CodeRate, c.s2) << int(c.header);
    EXPECT_EQ(p.DVBS2XCodeRate, c.s2x) << int(c.header);
  }
  // DVB-S code rates from the puncturing word.
  demod_.Set(0x00, 0x00, 0xa8);
  demod_.Set(0x29, 0xff, 1);
  // The raw codes have gaps, but the six rates map to consecutive values 0 to 5.
  for (auto [c, rate] : std::vector<std::pair<uint8_t, uint32_t>>{{1, 0}, {2, 1}, {11, 2}, {12, 3}, {25, 4}, {26, 5}}) {
    demod_.Set(0x2c, 0x15, c);
    ATBM78x_DVBSx_SIGNAL_PARAMS p;
    ATBM78xGetDVBSxSignalParams(&p);
    EXPECT_EQ(p.DVBSxType, 4);
    EXPECT_EQ(p.DVBSxModu, 0u);
    EXPECT_EQ(p.DVBSCodeRate, rate) << int(c);
  }
}

TEST_F(SatChipTest, InputStreamsAtMostEightSorted) {
  const uint8_t ids[10] = {9, 3, 200, 1, 7, 7, 0, 42, 5, 6};
  for (int i = 0; i < 10; ++i) demod_.Set(0x18, uint8_t(0x7e + i), ids[i]);
  // The loop above runs from 18:7e to 18:87 and so also writes 18:86, which would read 5. The
  // count has to be planted after it.
  demod_.Set(0x18, 0x86, 10);
  uint8_t list[8], n = 0;
  EXPECT_EQ(ATBM78xGetDVBSxISI(list, &n), 0);
  ASSERT_EQ(n, 8);
  // Only the first eight planted ids are taken, which drops 5 and 6, and they are then sorted. The
  // repeated 7 stays twice, so the list is not a set.
  EXPECT_EQ(std::vector<uint8_t>(list, list + 8), (std::vector<uint8_t>{0, 1, 3, 7, 7, 9, 42, 200}));
  demod_.Set(0x18, 0x86, 0);
  EXPECT_EQ(ATBM78xGetDVBSxISI(list, &n), 0);
  EXPECT_EQ(n, 0);
  demod_.ClearWrites();
  EXPECT_EQ(ATBM78xSetDVBSxISI(7), 0);
  // The comparison covers order as well as content: the id and its enable must be in place before
  // 00:05 is pulsed to 1 and back to 0.
  EXPECT_EQ(demod_.Writes(), (std::vector<RegWrite>{W(0x18, 0x89, 7), W(0x18, 0x8a, 1), W(0x00, 0x05, 1),
                                                    W(0x00, 0x05, 0)}));
}

TEST_F(SatChipTest, OffsetSignWithSingleCable) {
  struct Case {
    int16_t v;
    bool unicable;
    uint8_t iq;
    int32_t cfo;
  } cases[] = {
      {6425, false, 1, -9999}, {-6425, false, 1, 9999}, {6425, true, 1, 9999},
      {-6425, true, 1, 9999},  {6425, true, 0, -9999},  {0, false, 0, 0},
  };
  for (const auto& c : cases) {
    demod_.Set(0x2b, 0x0c, uint16_t(c.v) >> 8);
    demod_.Set(0x2b, 0x0b, uint16_t(c.v) & 0xff);
    ATBM78xDVBSxBlindScanUnicableEnable = c.unicable;
    chip_.gstATBM78xDvbConfig.DvbSxTunerInput.ui8IQSwapMode = c.iq;
    // Starts at 1 so that the row expecting 0 passes only if the call writes the result.
    s32 cfo = 1;
    EXPECT_EQ(ATBM78xGetDVBSxLockedCFO(&cfo), 0);
    EXPECT_EQ(cfo, c.cfo) << c.v << " " << c.unicable << " " << int(c.iq);
  }
  // The flag is a global outside chip_, so it is cleared here to keep the last row's setting from
  // reaching later tests.
  ATBM78xDVBSxBlindScanUnicableEnable = 0;
}

// The register word is scaled so that 1024 stands for 10 and 10240 for 100 before the logarithm.
// DVB-S2 on 0xa8 doubles the word first, so 5120 gives the same result as 10240 does on 0xa4.
TEST_F(SatChipTest, SnrPerStandardAndChipId) {
  struct Case {
    uint8_t id, standard;
    uint16_t v;
    int32_t snr;
  } cases[] = {
      {0xa8, 1, 0, 0},
      {0xa8, 1, 1024, 2 * (int32_t(ATBM78xLog10ConvertdBx10(10)) - int32_t(ATBM78xLog10ConvertdBx10(10)))},
      {0xa8, 1, 10240, 2 * (int32_t(ATBM78xLog10ConvertdBx10(100)) - int32_t(ATBM78xLog10ConvertdBx10(10)))},
      {0xa8, 2, 5120, 2 * (int32_t(ATBM78xLog10ConvertdBx10(100)) - int32_t(ATBM78xLog10ConvertdBx10(10)))},
      {0xa4, 2, 10240, 2 * (int32_t(ATBM78xLog10ConvertdBx10(100)) - int32_t(ATBM78xLog10ConvertdBx10(10)))},
  };
  for (const auto& c : cases) {
    demod_.Set(0x00, 0x00, c.id);
    demod_.Set(0x29, 0xff, c.standard);
    demod_.Set(0x2c, 0x14, c.v >> 8);
    demod_.Set(0x2c, 0x13, c.v & 0xff);
    s32 snr = -1;
    EXPECT_EQ(ATBM78xGetDVBSxSNR(&snr), 0);
    EXPECT_EQ(snr, c.snr) << std::hex << int(c.id) << " " << c.v;
  }
  // The table builds its expectations with the driver's own logarithm, so this line pins the
  // absolute figure: (200 - 100) x 2 = 200.
  EXPECT_EQ(2 * (int32_t(ATBM78xLog10ConvertdBx10(100)) - int32_t(ATBM78xLog10ConvertdBx10(10))), 200);
}

TEST_F(SatChipTest, BerPerStandardAndChipId) {
  // DVB-S: window 100, 1632 errors -> 10^9 x 1632 / (100 x 1632) = 10^7.
  demod_.Set(0x29, 0xff, 1);
  demod_.Set(0x95, 0x21, 0);
  demod_.Set(0x95, 0x20, 100);
  demod_.Set(0x95, 0x69, 0);
  demod_.Set(0x95, 0x23, 1632 >> 8);
  demod_.Set(0x95, 0x22, 1632 & 0xff);
  u32 ber = 0;
  EXPECT_EQ(ATBM78xGetDVBSxBER(&ber), 0);
  EXPECT_EQ(ber, 10000000u);
  // DVB-S2 8PSK 3/4 (header 56, block length 48600): window 10, 486 errors -> 10^6.
  demod_.Set(0x29, 0xff, 2);
  demod_.Set(0x2c, 0x28, 56);
  demod_.Set(0x18, 0x10, 10);
  demod_.Set(0x18, 0x19, 486 & 0xff);
  demod_.Set(0x18, 0x1a, 486 >> 8);
  EXPECT_EQ(ATBM78xGetDVBSxBER(&ber), 0);
  EXPECT_EQ(ber, 1000000u);
  // A window of zero would be a division by zero; the call reports an error rate of 0 with status
  // 0 instead.
  demod_.Set(0x18, 0x10, 0);  // zero window
  EXPECT_EQ(ATBM78xGetDVBSxBER(&ber), 0);
  EXPECT_EQ(ber, 0u);
  demod_.Set(0x00, 0x00, 0xa4);
  EXPECT_EQ(ATBM78xGetDVBSxBER(&ber), 0);
  // The result counts errors per 10^9 bits, so this value is the top of the scale, a ratio of 1,
  // returned on 0xa4 from the same registers that gave 0 on 0xa8.
  EXPECT_EQ(ber, 1000000000u);
}

// The score depends on the chip, on the SNR against the reference of the current modulation and
// code rate, and on the FEC and TS locks. Far above the reference, losing TS lowers 100 to 40 and
// losing FEC to 18; below it, the locked score is 40 and the unlocked one 5.
TEST_F(SatChipTest, SignalQualityBranches) {
  // DVB-S2 QPSK 1/2 (header 16, reference 11); SNR 200 from v = 10240 x 2 / 2.
  struct Case {
    const char* name;
    uint8_t id;
    uint16_t v;  // SNR register word (0: SNR 0)
    bool fec, ts;
    uint32_t packets, errors;
    uint8_t sqi;
  } cases[] = {
      {"other chip", 0xa4, 5120, true, true, 100, 0, 0},
      {"far above, no errors", 0xa8, 5120, true, true, 100, 0, 100},
      {"far above, some errors", 0xa8, 5120, true, true, 1000, 1, 100},
      {"far above, many errors", 0xa8, 5120, true, true, 10, 5, 100},
      {"TS unlocked", 0xa8, 5120, true, false, 100, 0, 40},
      {"FEC unlocked", 0xa8, 5120, false, true, 100, 0, 18},
      {"below reference, locked", 0xa8, 0, true, true, 100, 0, 40},
      {"below reference, unlocked", 0xa8, 0, false, false, 100, 0, 5},
  };
  for (const auto& c : cases) {
    demod_.Set(0x00, 0x00, c.id);
    demod_.Set(0x29, 0xff, 2);
    demod_.Set(0x2c, 0x28, 16);
    demod_.Set(0x2c, 0x14, c.v >> 8);
    demod_.Set(0x2c, 0x13, c.v & 0xff);
    demod_.Set(0x17, 0xec, c.fec);
    // The same two settings as in FecLockSatelliteRows; they make the FEC lock come from the
    // satellite registers, here 17:ec because the standard is DVB-S2.
    demod_.Set(0x00, 0x2b, 1);
    demod_.Set(0x00, 0x13, 0);
    SetTsLock(c.ts);
    demod_.Set(0x18, 0x90, c.packets);
    demod_.Set(0x18, 0x93, c.errors);
    // Starts at a value no row expects, so the 0 for the other chip has to be written by the call.
    u8 sqi = 77;
    EXPECT_EQ(ATBM78xGetDVBSxSignalQuality(&sqi), 0) << c.name;
    EXPECT_EQ(sqi, c.sqi) << c.name;
  }
}

TEST_F(SatChipTest, FecLockSatelliteRows) {
  struct Case {
    uint8_t standard, s_lock, s2_lock, lock;
  } cases[] = {{1, 1, 0, 1}, {1, 0, 1, 0}, {2, 0, 1, 1}, {2, 1, 0, 0}, {0, 1, 1, 0}, {3, 1, 1, 0}};
  demod_.Set(0x00, 0x13, 0);
  demod_.Set(0x00, 0x2b, 1);
  for (const auto& c : cases) {
    demod_.Set(0x29, 0xff, c.standard);
    demod_.Set(0x95, 0x37, c.s_lock);
    demod_.Set(0x17, 0xec, c.s2_lock);
    u8 lock = 9;
    EXPECT_EQ(ATBM78xFECLockFlag(&lock), 0);
    EXPECT_EQ(lock, c.lock) << int(c.standard);
  }
}

// The special settings and the forced rate need both the switch on and a rate below 980 kBd. Of
// the four combinations only on with 900 may produce them.
TEST_F(SatChipTest, SmallSymbolRateSwitch) {
  for (uint8_t on : {0, 1}) {
    ATBM78xSetDVBSx255kEnableDisable(on);
    EXPECT_EQ(chip_.u8ATBM78xDVBSx255kSupport, on);
    for (uint32_t kbd : {900u, 980u}) {
      demod_.ClearWrites();
      EXPECT_EQ(ATBM78xDVBSxSetSymbolRate(kbd), 0);
      auto w = demod_.Writes();
      bool small = std::count(w.begin(), w.end(), W(0x67, 0x2c, 0xbc)) && std::count(w.begin(), w.end(), W(0x18, 0x2b, 1));
      EXPECT_EQ(small, on && kbd < 980) << int(on) << " " << kbd;
      EXPECT_EQ(std::count(w.begin(), w.end(), W(0x15, 0x95, 1)) > 0, on && kbd < 980) << "forced rate";
    }
  }
  // The loop leaves the switch at 1, and an argument of 7 must not be stored as it is.
  ATBM78xSetDVBSx255kEnableDisable(7);
  EXPECT_EQ(chip_.u8ATBM78xDVBSx255kSupport, 1);
}

// The rate comes from one of three places. A rate programmed by hand (15:59) wins; otherwise a
// detected one is used, chosen by the count in 15:4a and the mode in 15:4d. With none detected,
// 0xa8 falls back to the programmed rate if timing is locked, and in the remaining rows the result
// is 0. A count of 8 is treated as none.
TEST_F(SatChipTest, SymbolRateReadback) {
  struct Case {
    const char* name;
    uint8_t id, manual, n, mode, timing;
    uint32_t rate;
  } cases[] = {
      {"programmed by hand", 0xa8, 1, 0, 0, 0, 27500000},
      {"first detected", 0xa8, 0, 1, 0, 0, (0x1au << 18) | (0x3bu << 10) | (2u << 8) | 0x11},
      {"second detected in mode 2", 0xa8, 0, 2, 2, 0, (0x05u << 18) | (0x06u << 10) | (3u << 8) | 0x07},
      {"none, timing lock on 0xa8", 0xa8, 0, 8, 0, 2, 27500000},
      {"none, no timing lock", 0xa8, 0, 0, 0, 0, 0},
      {"none on 0xa4", 0xa4, 0, 0, 0, 2, 0},
  };
  for (const auto& c : cases) {
    demod_.Set(0x00, 0x00, c.id);
    demod_.Set(0x15, 0x55, 27500000 & 0xff);
    demod_.Set(0x15, 0x56, (27500000 >> 8) & 0xff);
    demod_.Set(0x15, 0x57, (27500000 >> 16) & 0xff);
    demod_.Set(0x15, 0x58, 0xfc | (27500000 >> 24));  // only bits 0..1 count
    demod_.Set(0x15, 0x59, c.manual);
    demod_.Set(0x15, 0x4a, c.n);
    demod_.Set(0x15, 0x4d, c.mode);
    // Both detected rates are planted in all rows, so the selecting registers alone decide which
    // one is returned.
    for (auto [reg, v] : std::vector<std::pair<uint8_t, uint8_t>>{
             {0x43, 0x1a}, {0x42, 0x3b}, {0x47, 0x02}, {0x46, 0x11}, {0x45, 0x05}, {0x44, 0x06}, {0x49, 0x03}, {0x48, 0x07}})
      demod_.Set(0x15, reg, v);
    demod_.Set(0x2b, 0x0d, c.timing);
    u32 rate = 1;
    EXPECT_EQ(ATBM78xGetDVBSxSymbolRate(&rate), 0) << c.name;
    EXPECT_EQ(rate, c.rate) << c.name;
  }
}

// A direction is reported only on 0xa8, in satellite mode and with TS locked. The last three rows
// remove one of these each while 29:ff holds 1, a value that otherwise means normal.
TEST_F(SatChipTest, Spectrum) {
  struct Case {
    uint8_t id, ts, sat, v;
    ATBM78x_DVBSx_SIGNAL_SPECTRUM spectrum;
  } cases[] = {
      {0xa8, 1, 1, 1, ATBM78x_DVBSx_SPECTRUM_NORMAL},   {0xa8, 1, 1, 2, ATBM78x_DVBSx_SPECTRUM_NORMAL},
      {0xa8, 1, 1, 4, ATBM78x_DVBSx_SPECTRUM_INVERSE},  {0xa8, 1, 1, 0x1f, ATBM78x_DVBSx_SPECTRUM_INVERSE},
      {0xa8, 1, 1, 3, ATBM78x_DVBSx_SPECTRUM_UNKNOWN},  {0xa8, 0, 1, 1, ATBM78x_DVBSx_SPECTRUM_UNKNOWN},
      {0xa8, 1, 0, 1, ATBM78x_DVBSx_SPECTRUM_UNKNOWN},  {0xa4, 1, 1, 1, ATBM78x_DVBSx_SPECTRUM_UNKNOWN},
  };
  for (const auto& c : cases) {
    demod_.Set(0x00, 0x00, c.id);
    SetTsLock(c.ts);
    demod_.Set(0x00, 0x2b, c.sat);
    demod_.Set(0x29, 0xff, c.v);
    // Starts as normal so that the unknown rows pass only if the call overwrites it.
    ATBM78x_DVBSx_SIGNAL_SPECTRUM sp = ATBM78x_DVBSx_SPECTRUM_NORMAL;
    EXPECT_EQ(ATBM78xGetDvbSxSpectrum(&sp), 0);
    EXPECT_EQ(sp, c.spectrum) << std::hex << int(c.id) << " " << int(c.v);
  }
}

TEST_F(SatChipTest, PerformancePatches) {
  // DVB-S on 0xa8: the DVB-S set unless 2c:55 reads 2.
  demod_.Set(0x29, 0xff, 1);
  demod_.Set(0x2c, 0x55, 0);
  EXPECT_EQ(ATBM78xDVBSCnPerformancePatch(), 0);
  EXPECT_EQ(demod_.Get(0x29, 0x30), 9);
  demod_.ClearWrites();
  demod_.Set(0x2c, 0x55, 2);
  EXPECT_EQ(ATBM78xDVBSCnPerformancePatch(), 0);
  EXPECT_TRUE(demod_.Writes().empty());
  // DVB-S2: the other set unless 2c:55 reads 5.
  demod_.Set(0x29, 0xff, 2);
  // 2c:55 still holds the 2 that stopped the DVB-S set; for DVB-S2 only 5 does that, so this call
  // writes its values.
  EXPECT_EQ(ATBM78xDVBSCnPerformancePatch(), 0);
  EXPECT_EQ(demod_.Get(0x29, 0x30), 0x15);
  // The DPLL patch: 0xa8, DVB-S2 8PSK, 2c:55 non-zero and 2a:54 not yet 0x82.
  demod_.Set(0x2c, 0x28, 56);  // 8PSK 3/4
  demod_.Set(0x2a, 0x54, 0x10);
  // The non-zero condition on 2c:55 is met by the 2 left from the steps above.
  EXPECT_EQ(ATBM78xDVBSxDPLLTrackingSpeedPatch(), 0);
  EXPECT_EQ(demod_.Get(0x2a, 0x54), 0x82);
  EXPECT_EQ(demod_.Get(0x2a, 0xda), 2);
  // The first run left 0x82, which by itself would stop the patch. Putting 0x10 back makes QPSK
  // the only reason for nothing to happen.
  demod_.Set(0x2a, 0x54, 0x10);
  demod_.Set(0x2c, 0x28, 16);  // QPSK: nothing
  EXPECT_EQ(ATBM78xDVBSxDPLLTrackingSpeedPatch(), 0);
  EXPECT_EQ(demod_.Get(0x2a, 0x54), 0x10);
  // The AGC check toggles the power target on a jump of 51 or more.
  demod_.Set(0x10, 0x04, 0xcf);
  // The first step is 61 - 10 = 51, exactly the threshold, and the second only 9. A second toggle
  // would bring the target back to 0xcf, so the 0x8f below means exactly one.
  demod_.ScriptReads(0x10, 0x28, {10, 61, 70});
  EXPECT_EQ(ATBM78xDVBSxCheckAGC(), 0);
  EXPECT_EQ(demod_.Get(0x10, 0x04), 0x8f);
}

TEST_F(SatChipTest, OutputModesAndHelpers) {
  demod_.Set(0x06, 0x23, 0x03);
  // On this chip the pad mode sits in bits 2-3 of 06:23: 3 for binary, 0 for tone and 2 for 3.3 V
  // tone. The three calls run in a row, so each must clear what the one before set.
  EXPECT_EQ(ATBM78xSetBinaryMode(1), 0);
  EXPECT_EQ(demod_.Get(0x06, 0x23) & 0x0c, 0x0c);
  EXPECT_EQ(ATBM78xSetToneMode(), 0);
  EXPECT_EQ(demod_.Get(0x06, 0x23) & 0x0c, 0x00);
  EXPECT_EQ(ATBM78xSetTone3Dot3VMode(), 0);
  EXPECT_EQ(demod_.Get(0x06, 0x23) & 0x0c, 0x08);
  demod_.Set(0x00, 0x00, 0xa4);
  demod_.Set(0x06, 0x11, 0x00);
  EXPECT_EQ(ATBM78xSetBinaryMode(0), 0);
  EXPECT_EQ(demod_.Get(0x06, 0x11), 0xc0);
  // Binary modulation in the message path sets the pads and 66:01 bits 4-5.
  ATBM78x_DISEQC_PARAM p = {};
  p.diseqcModulation_e = ATBM78x_DISEQC_BIN_INVERTED;
  EXPECT_EQ(ATBM78xDiseqcModulationSet(&p), 0);
  EXPECT_EQ(demod_.Get(0x66, 0x01) & 0x30, 0x20);
  // One past the accepted modulations. The cast gets the value through the type system, and the
  // driver has to reject it itself, as with the output mode 6 below.
  p.diseqcModulation_e = static_cast<ATBM78x_DISEQC_MODULATION_MOD_E>(3);
  EXPECT_EQ(ATBM78xDiseqcModulationSet(&p), ATBM78x_FAILED);
  p.out_params.diseqc_mod_e = static_cast<ATBM78x_DISEQC_MOD>(6);
  EXPECT_EQ(ATBM78xDiseqcSatControl(&p), ATBM78x_FAILED);
  p.out_params.diseqc_mod_e = ATBM78x_ONLY_GPIO;
  EXPECT_EQ(ATBM78xDiseqcSatControl(&p), 0);
  u8 v = 0;
  EXPECT_EQ(ATBM78xWriteRegister16(0x6609, 0x5a), 0);
  EXPECT_EQ(ATBM78xReadRegister16(0x6609, &v), 0);
  EXPECT_EQ(v, 0x5a);
  demod_.ClearWrites();
  u8 lnb = 9;
  // Or-ing the statuses makes a single failure show as non-zero. The operands run in no fixed
  // order, which does not matter here because none of them may write a demodulator register.
  EXPECT_EQ(ATBM78xDiSEqCPower18V() | ATBM78xDiSEqCPower13V() | ATBM78xDiSEqCPowerOff() | ATBM78xSetLNBByGPIO(1) |
                ATBM78xGetLNBStatusFromGPIO(&lnb),
            0);
  EXPECT_EQ(lnb, 0);
  EXPECT_TRUE(demod_.Writes().empty());
}

// The register at 03:02 combines the tuner's IQ swap with the single-cable direction: with the
// swap at 1, inverse clears it to 0 and normal gives 1 again. The chosen direction is also kept in
// the chip state.
TEST_F(SatChipTest, UnicableSpectrumAndAgcTarget) {
  chip_.gstATBM78xDvbConfig.DvbSxTunerInput.ui8IQSwapMode = 1;
  EXPECT_EQ(ATBM78xUnicableSpectrumSet(ATBM78x_UNICABLE_SPECTRUM_INVERSE), 0);
  EXPECT_EQ(chip_.gATBM78xDVBSxUnicableSpectrumInverse, 1);
  EXPECT_EQ(demod_.Get(0x03, 0x02), 0);
  EXPECT_EQ(ATBM78xUnicableSpectrumSet(ATBM78x_UNICABLE_SPECTRUM_NORMAL), 0);
  EXPECT_EQ(chip_.gATBM78xDVBSxUnicableSpectrumInverse, 0);
  EXPECT_EQ(demod_.Get(0x03, 0x02), 1);
  // The target flips between two values, and anything else, such as 0x12, goes to 0xcf, the value
  // a satellite mode set leaves there.
  for (auto [before, after] : std::vector<std::pair<uint8_t, uint8_t>>{{0xcf, 0x8f}, {0x8f, 0xcf}, {0x12, 0xcf}}) {
    demod_.Set(0x10, 0x04, before);
    EXPECT_EQ(ATBM78xChangeTarget(), 0);
    EXPECT_EQ(demod_.Get(0x10, 0x04), after);
  }
}

}  // namespace
}  // namespace dravoline_test
