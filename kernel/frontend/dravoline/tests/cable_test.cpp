// The cable layer: its words against an independent Python model of the
// formulas, the mode set per chip id (refused where the front-end filter has
// no chip data), the lock check on the virtual clock, the readbacks and the
// FEC lock of each standard.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "chip_fixture.h"

namespace dravoline_test {
namespace {

using torvane::kshim::LogContains;

// One row of the model: the first three members are set in the configuration, and the words are
// what the registers named in them must hold afterwards.
struct CoreWords {
  uint32_t if_khz, demod_clk, sr;
  uint32_t w0118, w03b4, w03b0, d;
  int n;
  uint32_t w0210, w0214;
};
// The ratio fills five register bytes, more than 32 bits can hold, hence the 64-bit member.
struct RatioWords {
  uint32_t if_khz, clock;
  uint64_t ratio;
  uint32_t word;
};
// The error is signed and goes into its register as the same 32 bits in two's complement, so
// negative errors are covered as well.
struct RateReadback {
  int32_t error;
  uint32_t word;
  int n;
  uint32_t clock;
  int32_t kbd;
};
// The first three members are planted in 0x03c0, 0x011c and 0x0118 in that order. The rest is
// configuration the readback also depends on, including the IQ swap mode.
struct CarrierOffset {
  uint32_t a, b, c, sr, clock;
  int swap;
  int32_t khz;
};
#include "cable_words.inc"

class CableTest : public ChipTest {
 protected:
  // The chip id can be chosen by a derived fixture; the tests on CableTest itself run as 0xa4.
  explicit CableTest(uint8_t chip_id = 0xa4) : ChipTest(chip_id) {}
  void SetUp() override {
    ChipTest::SetUp();
    auto& c = chip_.gstATBM78xDvbConfig;
    c.ui32DemodClkKHz = 24000;
    c.DvbCTunerInput.u32IFFrequencyKHz = 5000;
    c.DvbCTunerInput.u32SymbolRateK = 6875;
    c.DvbCTunerInput.ui8BandwidthType = 255;
    c.DvbCTunerInput.ui8IQSwapMode = 0;
    c.DvbcModu = ATBM78x_DVBC_AUTO_QAM;
    // Without this flag the mode set returns 0 and writes nothing, so most tests here would have
    // no registers to look at.
    chip_.gATBM78xPowerOnInited = 1;
  }
  uint32_t Word(uint16_t addr) const { return demod_.CableWord(addr); }
  stATBM78xDvbConfig& cfg() { return chip_.gstATBM78xDvbConfig; }
  // Joins consecutive byte registers with the lowest offset as the lowest byte. The loop starts at
  // the highest one and shifts it up: 0x34 at the offset and 0x12 after it give 0x1234.
  uint64_t LittleEndian(uint8_t base, uint8_t offset, int bytes) const {
    uint64_t v = 0;
    for (int i = bytes - 1; i >= 0; --i) v = v << 8 | demod_.Get(base, static_cast<uint8_t>(offset + i));
    return v;
  }
};

TEST_F(CableTest, CoreWordsMatchTheModel) {
  for (const CoreWords& w : kCoreWords) {
    SCOPED_TRACE(std::to_string(w.if_khz) + " kHz IF, clock " + std::to_string(w.demod_clk) + ", " +
                 std::to_string(w.sr) + " kBd");
    cfg().ui32DemodClkKHz = w.demod_clk;
    cfg().DvbCTunerInput.u32IFFrequencyKHz = w.if_khz;
    cfg().DvbCTunerInput.u32SymbolRateK = w.sr;
    EXPECT_EQ(ATBM78xDVBCSet(&cfg()), 0);
    EXPECT_EQ(Word(0x0118), w.w0118);
    EXPECT_EQ(Word(0x03b4), w.w03b4);
    EXPECT_EQ(Word(0x03b0), w.w03b0);
    EXPECT_EQ(Word(0x0124), static_cast<uint32_t>(w.n));
    // The expected words follow 1 + 3n, so only rows with n from 0 to 3 fit this lookup; a larger
    // one would read past the vector.
    EXPECT_EQ(Word(0x0128), (std::vector<uint32_t>{1, 4, 7, 10})[w.n]);
    // Doubles with each step of n: 4, 8, 16, 32.
    EXPECT_EQ(Word(0x03bc), 4u << w.n);
    EXPECT_EQ(Word(0x0210), w.w0210);
    EXPECT_EQ(Word(0x0214), w.w0214);
    EXPECT_EQ(Word(0x03cc), 1016u);  // automatic QAM
    // The core clock follows from the demodulator clock: 24000 gives 48000, and the other clock in
    // the table gives 30400. Later readbacks use this stored value.
    EXPECT_EQ(chip_.u32DVBCInternalOSCFreq, w.demod_clk == 24000 ? 48000u : 30400u);
  }
}

TEST_F(CableTest, RatioAndRateWordsMatchTheModel) {
  cfg().ui8ConfigDVBType = ATBM78x_DVB_TYPE_CABLE;
  for (const RatioWords& w : kRatioWords) {
    SCOPED_TRACE(w.if_khz);
    cfg().ui32DemodClkKHz = w.clock;
    cfg().DvbCTunerInput.u32IFFrequencyKHz = w.if_khz;
    EXPECT_EQ(ATBM78xSetFreqAndRateRatio(&cfg()), 0);
    EXPECT_EQ(LittleEndian(0x0a, 0x00, 5), w.ratio);
    EXPECT_EQ(LittleEndian(0x0a, 0xbc, 3), w.word);
  }
  // Worked by hand: 5000 kHz at a 24 MHz clock; the 8 MHz rate word.
  cfg().ui32DemodClkKHz = 24000;
  cfg().DvbCTunerInput.u32IFFrequencyKHz = 5000;
  ATBM78xSetFreqAndRateRatio(&cfg());
  // 5000 / 24000 x 2^36 is 14316557653.3, cut to 0x355555555.
  EXPECT_EQ(LittleEndian(0x0a, 0x00, 5), 0x355555555ull);
  // 5 x 65536, the IF in MHz with 16 fraction bits.
  EXPECT_EQ(LittleEndian(0x0a, 0xbc, 3), 327680u);
  // The configured standard decides which tuner input supplies the bandwidth, so the terrestrial
  // type is set before the terrestrial bandwidth is.
  cfg().ui8ConfigDVBType = ATBM78x_DVB_TYPE_TERRESTRIAL;
  cfg().DvbTxTunerInput.ui8BandwidthType = 4;
  EXPECT_EQ(ATBM78xSetBandWidthPara(&cfg()), 0);
  // 2.625 x 2^27, where 2.625 is 24 MHz over the 64/7 MHz sample rate of an 8 MHz channel.
  EXPECT_EQ(LittleEndian(0x0a, 0x05, 4), 352321536u);
}

TEST_F(CableTest, SymbolRateAndCarrierOffsetReadbacksMatchTheModel) {
  // The readbacks work only while the chip reports cable mode, so this comes before both loops.
  demod_.Set(0x00, 0x13, 1);
  for (const RateReadback& r : kRateReadback) {
    // The clock is set by hand because no mode set runs here to derive it, and the rows use
    // different clocks.
    chip_.u32DVBCInternalOSCFreq = r.clock;
    demod_.SetCableWord(0x0218, static_cast<uint32_t>(r.error));
    demod_.SetCableWord(0x0210, r.word);
    demod_.SetCableWord(0x0124, static_cast<uint32_t>(r.n));
    uint32_t kbd = 0;
    EXPECT_EQ(ATBM78xGetDVBCSymbolRate(&kbd), 0);
    EXPECT_EQ(static_cast<int32_t>(kbd), r.kbd) << r.error << " " << r.word;
  }
  for (const CarrierOffset& o : kCarrierOffsets) {
    chip_.u32DVBCInternalOSCFreq = o.clock;
    cfg().DvbCTunerInput.u32SymbolRateK = o.sr;
    cfg().DvbCTunerInput.ui8IQSwapMode = static_cast<u8>(o.swap);
    demod_.SetCableWord(0x03c0, o.a);
    demod_.SetCableWord(0x011c, o.b);
    demod_.SetCableWord(0x0118, o.c);
    s32 khz = 0;
    EXPECT_EQ(ATBM78xGetDVBCCarrierOffset(&khz), 0);
    EXPECT_EQ(khz, o.khz) << std::hex << o.a << " " << o.b << " " << o.c;
  }
  // Not in cable mode or no programmed rate: the output stays.
  uint32_t kbd = 77;
  // A programmed word of 0 means no rate is set. The call still returns 0, so a caller can tell
  // only by the value it put in beforehand.
  demod_.SetCableWord(0x0210, 0);
  EXPECT_EQ(ATBM78xGetDVBCSymbolRate(&kbd), 0);
  EXPECT_EQ(kbd, 77u);
}

TEST_F(CableTest, ModeSetOnChipA4) {
  // Goes through the whole path, from the configuration to the registers, without a tuner; the
  // checks below sample each stage.
  EXPECT_EQ(ATBM78xSetDVBCMode(ATBM78x_DVBC_64QAM), 0);
  EXPECT_EQ(cfg().ui8ConfigDVBType, ATBM78x_DVB_TYPE_CABLE);
  EXPECT_EQ(cfg().DvbcModu, ATBM78x_DVBC_64QAM);
  EXPECT_EQ(Word(0x03cc), 800u);
  EXPECT_EQ(demod_.Get(0x0a, 0x5f), 0x38);  // the last triple of the 0xa4 table
  EXPECT_EQ(demod_.Get(0x06, 0x41), 4);
  EXPECT_EQ(demod_.Get(0x00, 0x04), 1);
  // 24 x 65536, the clock in MHz with 16 fraction bits.
  EXPECT_EQ(LittleEndian(0x0a, 0xbf, 3), 1572864u);  // filter index 8 at 24 MHz
  EXPECT_TRUE(WritesOf(0x0a).size() > 0);
  // Offsets 0x09 to 0x46 hold the filter coefficients. On this chip the mode set must leave them
  // alone, which is why it works without a filter row.
  for (const auto& w : demod_.Writes()) EXPECT_FALSE(w.base == 0x0a && w.offset >= 0x09 && w.offset <= 0x46);

  // Same QAM, chip in cable mode, same rate: only the clock again.
  demod_.Set(0x00, 0x13, 1);
  // Only the writes of the second call may count; otherwise the cable words of the first would
  // make the next check fail.
  demod_.ClearWrites();
  EXPECT_EQ(ATBM78xSetDVBCMode(ATBM78x_DVBC_64QAM), 0);
  EXPECT_TRUE(demod_.CableWrites().empty());
  EXPECT_EQ(demod_.Writes().back(), W(0x00, 0x05, 0));
  // A changed symbol rate takes the full path.
  cfg().DvbCTunerInput.u32SymbolRateK = 5217;
  EXPECT_EQ(ATBM78xSetDVBCMode(ATBM78x_DVBC_64QAM), 0);
  // Relies on the table's order: entry 2 has to be the 5217 kBd row at the fixture's 24 MHz clock.
  // A row inserted before it would break this test.
  EXPECT_EQ(Word(0x0210), kCoreWords[2].w0210);
  EXPECT_EQ(Word(0x03b4), kCoreWords[2].w03b4);
}

TEST_F(CableTest, NotPoweredOnDoesNothing) {
  chip_.gATBM78xPowerOnInited = 0;
  // Success without any write: the standard is still noted in the configuration, only the hardware
  // is left alone.
  EXPECT_EQ(ATBM78xSetDVBCMode(ATBM78x_DVBC_64QAM), 0);
  EXPECT_TRUE(demod_.Writes().empty());
  EXPECT_EQ(cfg().ui8ConfigDVBType, ATBM78x_DVB_TYPE_CABLE);
}

class CableA8Test : public CableTest {
 protected:
  CableA8Test() : CableTest(0xa8) {}
};

TEST_F(CableA8Test, WithoutFilterDataTheModeSetIsRefusedAndWritesNothing) {
  // The refusal has to come before the first register write, or the chip would be left half
  // configured; the empty write list below checks that.
  EXPECT_EQ(ATBM78xSetDVBCMode(ATBM78x_DVBC_64QAM), ATBM78x_BAD_PARAMETER);
  EXPECT_TRUE(demod_.Writes().empty());
  EXPECT_TRUE(LogContains("ATBM78X: ATBM78xSetDVBCMode: DVB-C on chip 0xa8 needs front-end filter row 8, which has "
                          "no chip data; nothing written"));
}

TEST_F(CableA8Test, FilterRowsAreWrittenWhenTheTableHasThem) {
  // Plainly fake coefficients, to see where a real row would go.
  std::vector<stATBM78xFilterRow> fake(ATBM78x_FILTER_ROWS);
  // Both bytes of coefficient k are k, such as 0x0505 for 5, so each register value tells which
  // coefficient it came from.
  for (int k = 0; k < ATBM78x_FILTER_TAPS; ++k) fake[8].coefficient[k] = static_cast<s16>(0x0100 * k + k);
  fake[8].present = true;
  const stATBM78xFilterRow* real = gpATBM78xBandWidthFilter;
  // The driver reads its table through this global, so it must point back to the real one before
  // the local vector goes away. The check in between is an EXPECT, which does not leave the test
  // early.
  gpATBM78xBandWidthFilter = fake.data();
  EXPECT_EQ(ATBM78xSetDVBCMode(ATBM78x_DVBC_AUTO_QAM), 0);
  gpATBM78xBandWidthFilter = real;
  std::vector<RegWrite> taps;
  for (const auto& w : demod_.Writes())
    if (w.base == 0x0a && w.offset >= 0x09 && w.offset <= 0x46) taps.push_back(w);
  // 0x09 to 0x46 are 62 offsets, two for each coefficient. The assert comes first because the loop
  // indexes the list up to its end.
  ASSERT_EQ(taps.size(), 62u);
  for (int k = 0; k < ATBM78x_FILTER_TAPS; ++k) {
    // Coefficient 5, for example, belongs at 0x13 and 0x14, and the writes must come in ascending
    // order.
    EXPECT_EQ(taps[2 * k], W(0x0a, static_cast<uint8_t>(0x09 + 2 * k), static_cast<uint8_t>(k)));
    EXPECT_EQ(taps[2 * k + 1], W(0x0a, static_cast<uint8_t>(0x0a + 2 * k), static_cast<uint8_t>(k)));
  }
  bool mode_written = false;  // the bandwidth mode of index 8
  for (const auto& w : demod_.Writes()) mode_written |= w == W(0x0a, 0xb9, 0);
  EXPECT_TRUE(mode_written);
}

TEST_F(CableTest, LockCheckGivesUpOnTheVirtualClock) {
  demod_.Set(0x00, 0x13, 1);
  // Sets the three limits as module parameters, runs one check and returns the milliseconds it
  // took on the shim's clock. The arguments are total, symbol and lock limit, which is not the
  // order of the calls below.
  auto check = [&](int total, int symbol, int lock, uint8_t& locked) {
    torvane::kshim::SetParam("dravoline", "dvbc_tune_timeout", std::to_string(total));
    torvane::kshim::SetParam("dravoline", "dvbc_tune_lock_timeout", std::to_string(lock));
    torvane::kshim::SetParam("dravoline", "dvbc_tune_symbol_timeout", std::to_string(symbol));
    int64_t start = torvane::kshim::NowNs();
    EXPECT_EQ(ATBM78xDVBCChannelLockCheck(&locked), 0);
    return (torvane::kshim::NowNs() - start) / 1000000;
  };
  uint8_t locked = 9;
  // A total below one 20 ms poll leaves no time to wait, so the check returns at once with the
  // flag at 0.
  for (int total : {0, 19}) {
    EXPECT_EQ(check(total, 100, 600, locked), 0) << total;
    EXPECT_EQ(locked, 0);
  }
  // The shortest limit that still applies ends the wait: without a symbol that is 100 ms, not the
  // total of 1800.
  EXPECT_EQ(check(1800, 100, 600, locked), 100);  // no symbol
  EXPECT_EQ(locked, 0);
  demod_.Set(0x15, 0x4a, 1);  // a symbol, never timing
  // The lock limit counts from the start of the check and not from the symbol; otherwise this
  // would take longer than 600.
  EXPECT_EQ(check(1800, 100, 600, locked), 600);
  demod_.SetCableWord(0x0008, 0x04);  // timing, never FEC: the whole wait
  EXPECT_EQ(check(1800, 100, 600, locked), 1800);
  EXPECT_EQ(locked, 0);
  demod_.SetCableWord(0x0008, 0x20);  // FEC at the first poll
  EXPECT_EQ(check(1800, 100, 600, locked), 0);
  EXPECT_EQ(locked, 1);
  // Locking after 300 ms of timing lock.
  demod_.SetCableWord(0x0008, 0x04);
  // Schedules the change to 0x24, timing and FEC together, for 300 ms from now. That is a multiple
  // of the poll time, so the elapsed time comes out exact.
  demod_.SetCableWordAt(0x0008, torvane::kshim::NowNs() + 300000000, 0x24);
  EXPECT_EQ(check(1800, 100, 600, locked), 300);
  EXPECT_EQ(locked, 1);
  // The parameters belong to the module and not to this test, so the values 1800, 600 and 100 are
  // put back for whatever runs next.
  torvane::kshim::SetParam("dravoline", "dvbc_tune_timeout", "1800");
  torvane::kshim::SetParam("dravoline", "dvbc_tune_lock_timeout", "600");
  torvane::kshim::SetParam("dravoline", "dvbc_tune_symbol_timeout", "100");
  // Not in cable mode: unlocked at once.
  demod_.Set(0x00, 0x13, 0);
  EXPECT_EQ(check(1800, 100, 600, locked), 0);
  EXPECT_EQ(locked, 0);
}

// DVB-T needs its sync, the TPS and the FEC flag together. When both standards report sync, only
// the T2 FEC flag counts: the last case has everything T needs and still reads unlocked.
TEST_F(CableTest, FecLockOfTheTerrestrialDecoders) {
  struct Case {
    const char* name;
    uint8_t t_sync, t2_sync, tps, t_fec, t2_fec, lock;
  } cases[] = {
      {"T locked", 1, 0, 1, 1, 0, 1},     {"T without TPS", 1, 0, 0, 1, 0, 0},
      {"T2 locked", 0, 1, 0, 0, 1, 1},    {"T2 unlocked", 0, 1, 0, 0, 0, 0},
      {"both synchronised: T2", 1, 1, 1, 1, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    demod_.Set(0x88, 0x6d, c.t_sync);
    demod_.Set(0x88, 0x6c, c.t2_sync);
    demod_.Set(0x28, 0x2c, c.tps);
    demod_.Set(0x95, 0x37, c.t_fec);
    demod_.Set(0x17, 0xec, c.t2_fec);
    uint8_t lock = 9;
    EXPECT_EQ(ATBM78xFECLockFlag(&lock), 0);
    EXPECT_EQ(lock, c.lock);
  }
}

TEST_F(CableTest, PerWindowGrowsWithinItsClamp) {
  demod_.Set(0x00, 0x13, 1);
  demod_.SetCableWord(0x0008, 0x20);  // FEC locked
  struct Case {
    uint32_t period_ms, qam;
    uint8_t before, after;
  } cases[] = {
      {500, 5, 0x20, 48},     // 6875 kBd, q 5, 500 ms: 48
      {4000, 5, 0x20, 0xff},  // 384, clamped to 255
      {60000, 7, 0x20, 0xff}, // the period caps at 4 s
      {500, 1, 0x00, 32},     // 16, raised to the clamp's 32
      {500, 5, 0x40, 0x40},   // a larger window stays
  };
  // The start value is planted anew for each case because the update only ever raises the window.
  // One unit stands for 256 packets, so 48 is a window of 12288.
  for (Case c : cases) {
    demod_.SetCableWord(0x03d0, c.qam);
    demod_.Set(0x95, 0x21, c.before);
    // The programmed symbol rate readback: 6875 kBd at a 48 MHz core clock.
    chip_.u32DVBCInternalOSCFreq = 48000;
    // The window is computed from the symbol rate the chip reports, so the readback words must be
    // in place before the update is called.
    demod_.SetCableWord(0x0210, 18773);
    demod_.SetCableWord(0x0124, 0);
    demod_.SetCableWord(0x0218, 0);
    EXPECT_EQ(ATBM78xUpdateDVBCBerPerWinWithPeroid(c.period_ms), 0);
    EXPECT_EQ(demod_.Get(0x95, 0x21), c.after) << c.period_ms << " " << c.qam;
  }
}

TEST_F(CableTest, SnrSqiBerAndPer) {
  demod_.SetCableWord(0x0008, 0x24);
  demod_.SetCableWord(0x03c4, 1024);
  struct Snr {
    uint32_t q;
    s32 snr;
  } snrs[] = {{3, 350}, {4, 320}, {5, 350}, {6, 320}, {7, 350}, {2, 0}};
  // The constellation's offset lowers the 360: by 10 for 3, 5 and 7, by 40 for 4 and 6. A value of
  // 2 is no known constellation here and gives 0.
  for (Snr s : snrs) {
    demod_.SetCableWord(0x03d0, s.q);
    s32 snr = -1;
    EXPECT_EQ(ATBM78xGetDVBCSNR(&snr), 0);
    // 2 x (log 65536 - log 1024) = 360 before the constellation's offset.
    EXPECT_EQ(snr, s.snr) << s.q;
  }
  // The MER words stay as planted, so the 0 below can only come from the cleared lock bits.
  demod_.SetCableWord(0x0008, 0x00);
  demod_.SetCableWord(0x03d0, 5);
  s32 snr = -1;
  ATBM78xGetDVBCSNR(&snr);
  EXPECT_EQ(snr, 0);  // neither timing nor FEC locked

  // SQI at 64QAM (reference 228) for MER words giving an SNR of 350.
  demod_.SetCableWord(0x0008, 0x24);
  u8 sqi = 0;
  demod_.Set(0x18, 0x2a, 1);  // TS locked
  EXPECT_EQ(ATBM78xGetDVBCSignalQuality(&sqi), 0);
  EXPECT_EQ(sqi, 100);  // rel 122 > 49
  demod_.Set(0x18, 0x2a, 0);
  ATBM78xGetDVBCSignalQuality(&sqi);
  EXPECT_EQ(sqi, 0);  // only while the TS is locked

  // All three start at 7, so a 0 in the checks below has been written by the call.
  uint32_t ber = 7, per = 7, count = 7;
  EXPECT_EQ(ATBM78xGetDVBCBER(&ber), 0);
  EXPECT_EQ(ber, 0u);  // a zero window gives 0, not a division by zero
  EXPECT_EQ(ATBM78xGetDVBCPER(&per), 0);
  EXPECT_EQ(per, 0u);
  // The register counts in units of 256 packets: 0x20 x 256 = 8192.
  demod_.Set(0x95, 0x21, 0x20);  // window 8192
  demod_.Set(0x95, 0x26, 0x10);
  EXPECT_EQ(ATBM78xGetDVBCPER(&per), 0);
  EXPECT_EQ(per, 1953125u);  // 16 x 10^9 / 8192
  EXPECT_EQ(ATBM78xGetDVBCPENum(&count), 0);
  EXPECT_EQ(count, 16u);
  demod_.Set(0x95, 0x22, 0x40);
  EXPECT_EQ(ATBM78xGetDVBCBER(&ber), 0);
  // A coded packet has 204 bytes, 1632 bits. 64 errors in 8192 packets give 4787 in units of
  // 10^-9. The product 64 x 10^9 does not fit 32 bits, hence the 64-bit constants.
  EXPECT_EQ(ber, static_cast<uint32_t>(64ull * 1000000000u / (8192ull * 1632)));
  demod_.SetCableWord(0x0008, 0x04);  // no FEC lock: 32768 errors
  EXPECT_EQ(ATBM78xGetDVBCBER(&ber), 0);
  // Without FEC lock the counter is ignored and a fixed error count takes its place, still divided
  // by the window: 4 x 10^9 / 1632 = 2450980.
  EXPECT_EQ(ber, static_cast<uint32_t>(32768ull * 1000000000u / (8192ull * 1632)));
  s32 dbm = 0;
  EXPECT_EQ(ATBM78xGetDvbCRSSIdBm(&dbm), 0);
  EXPECT_EQ(dbm, -110);
}

TEST_F(CableTest, FecLockPerStandard) {
  struct Case {
    const char* name;
    uint8_t cable, sat;
    uint32_t status_word;
    uint8_t lock;
  } cases[] = {
      {"cable FEC", 1, 0, 0x20, 1},
      {"cable timing only", 1, 0, 0x04, 0},
      {"satellite (no layer yet: no mode)", 0, 1, 0x20, 0},
      {"terrestrial, nothing synchronised", 0, 0, 0x20, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    demod_.Set(0x00, 0x13, c.cable);
    demod_.Set(0x00, 0x2b, c.sat);
    // Both terrestrial FEC flags are on in every case, so the zeros show that the mode and the
    // missing sync decide, not the flags alone.
    demod_.Set(0x95, 0x37, 1);
    demod_.Set(0x17, 0xec, 1);
    demod_.SetCableWord(0x0008, c.status_word);
    uint8_t lock = 9;
    EXPECT_EQ(ATBM78xFECLockFlag(&lock), 0);
    EXPECT_EQ(lock, c.lock);
  }
}

// The cable road of the frontend over the real cable layer on a 0xa4 chip.
class CableFrontendTest : public FrontendTest {
 protected:
  CableFrontendTest() : FrontendTest(0xa4) {}
};

TEST_F(CableFrontendTest, Qam64LocksAtTheFirstPollAndThePerPulseFollowsEverySixthPoll) {
  ASSERT_EQ(Select(SYS_DVBC_ANNEX_A), 0);
  struct dvb_frontend* fe = fe_;
  auto& c = fe->dtv_property_cache;
  // The frontend API takes Hz and symbols per second, while the cable layer below works in kHz and
  // kBd.
  c.frequency = 474000000;
  c.symbol_rate = 6875000;
  c.modulation = QAM_64;
  // Symbol, timing, FEC and TS lock are all planted before tuning, so the lock check succeeds at
  // its first poll and adds no wait.
  demod_.Set(0x15, 0x4a, 1);
  demod_.SetCableWord(0x0008, 0x24);
  demod_.Set(0x18, 0x2a, 1);
  demod_.Set(0x95, 0x21, 0x20);
  demod_.Set(0x95, 0x26, 3);  // packet errors: the PER optimisation has work
  int64_t start = torvane::kshim::NowNs();
  EXPECT_EQ(fe->ops.set_frontend(fe), 0);
  // The 50 ms after the DSP start (no tuner here), no 20 ms lock-check poll.
  int64_t ms = (torvane::kshim::NowNs() - start) / 1000000;
  EXPECT_GE(ms, 50);
  EXPECT_LT(ms, 70);
  // The same word as for a direct 64QAM mode set, which shows that the modulation came through
  // from the property cache.
  EXPECT_EQ(demod_.CableWord(0x03cc), 800u);
  // Counts the writes of 1 to 0x0005 since the last clear. The count is cumulative, so a new pulse
  // shows as a step in the sequence.
  auto pulses = [&] {
    int n = 0;
    for (const auto& w : demod_.Writes()) n += w == W(0x00, 0x05, 1);
    return n;
  };
  // Tuning pulses the same register, so its writes are dropped before the polls are counted.
  demod_.ClearWrites();
  std::vector<int> seen;
  for (int i = 0; i < 12; ++i) {
    enum fe_status status;
    EXPECT_EQ(fe->ops.read_status(fe, &status), 0);
    // 0x1f is all five status bits, from signal to lock: 1 + 2 + 4 + 8 + 16.
    EXPECT_EQ(status, 0x1f);
    seen.push_back(pulses());
  }
  // The count steps at polls 6 and 12. The polls between them must not pulse, although the packet
  // errors are present the whole time.
  EXPECT_EQ(seen, (std::vector<int>{0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 2}));
}

}  // namespace
}  // namespace dravoline_test
