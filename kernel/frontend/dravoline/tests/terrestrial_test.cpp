// The terrestrial layer: bandwidth types and the refusal of filter rows
// without chip data, the quick path, the 30.4 MHz table, the lock checks on
// the virtual clock, mode detection, parameter decoding, the scan flags, PLP
// control and profiles; and the frontend's DVB-T road over it.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "chip_fixture.h"

namespace dravoline_test {
namespace {

using torvane::kshim::LogContains;
using torvane::kshim::NowNs;

// Drives the terrestrial layer against a simulated demodulator: a test presets registers in
// demod_, makes a call, then checks the write log, the registers, the configuration in chip_ or
// the time that passed. Delays run on a virtual clock, so give-up times are compared to the
// millisecond. The fixture stores bandwidth type 255, which matches no mode set, so the first one
// takes the full path. Later fixtures reuse this for another chip id, and the last tests enter
// through the frontend's set_frontend instead of calling the layer directly.
class TerrestrialTest : public ChipTest {
 protected:
  explicit TerrestrialTest(uint8_t chip_id = 0xa8) : ChipTest(chip_id) {}
  void SetUp() override {
    ChipTest::SetUp();
    cfg().ui32DemodClkKHz = 24000;
    cfg().DvbTxTunerInput.u32IFFrequencyKHz = 5000;
    cfg().DvbTxTunerInput.ui8BandwidthType = 255;
    chip_.gATBM78xPowerOnInited = 1;
  }
  stATBM78xDvbConfig& cfg() { return chip_.gstATBM78xDvbConfig; }
  // Counts log entries with both offset ends included; a register written twice counts twice.
  int WritesTo(uint8_t base, uint8_t lo, uint8_t hi) const {
    int n = 0;
    for (const auto& w : demod_.Writes()) n += w.base == base && w.offset >= lo && w.offset <= hi;
    return n;
  }
  // The lowest offset is the least significant byte, so the loop starts at the top one and shifts
  // it up. At most 8 bytes fit.
  uint64_t LittleEndian(uint8_t base, uint8_t offset, int bytes) const {
    uint64_t v = 0;
    for (int i = bytes - 1; i >= 0; --i) v = v << 8 | demod_.Get(base, static_cast<uint8_t>(offset + i));
    return v;
  }
  // Milliseconds a lock check took on the virtual clock.
  template <typename F>
  int64_t Timed(F f) {
    int64_t start = NowNs();
    f();
    return (NowNs() - start) / 1000000;
  }
};

// Refused bandwidths must fail before the first register write and before the configuration
// changes. 5, 6 and 7 MHz map to rows 2, 4 and 6; 1.7 MHz, 10 MHz and 0 fall to row 0.
TEST_F(TerrestrialTest, OnlyEightMegahertzHasItsFilterData) {
  struct Case {
    uint32_t khz;
    int row;
  } refused[] = {{1700, 0}, {5000, 2}, {6000, 4}, {7000, 6}, {10000, 0}, {0, 0}};
  for (Case c : refused) {
    SCOPED_TRACE(c.khz);
    demod_.ClearWrites();
    EXPECT_EQ(ATBM78xSetDVBTxMode(c.khz), ATBM78x_BAD_PARAMETER);
    EXPECT_TRUE(demod_.Writes().empty());
    char line[160];
    std::snprintf(line, sizeof line,
                  "ATBM78xSetDVBTxMode: DVB-T/T2 at %u kHz needs front-end filter row %d, which has no chip data; "
                  "nothing written",
                  c.khz, c.row);
    EXPECT_TRUE(LogContains(line)) << line;
    // The stored type decides between the quick and the full path, so a refusal that changed it
    // could make a later call skip a filter that was not written.
    EXPECT_EQ(cfg().DvbTxTunerInput.ui8BandwidthType, 255);
  }
  demod_.ClearWrites();
  EXPECT_EQ(ATBM78xSetDVBTxMode(8000), 0);
  EXPECT_EQ(cfg().ui8ConfigDVBType, ATBM78x_DVB_TYPE_TERRESTRIAL);
  EXPECT_EQ(cfg().DvbTxTunerInput.ui8BandwidthType, 4);
  EXPECT_EQ(chip_.u8sDVBTxBandwidth, 4);
  EXPECT_EQ(WritesTo(0x0a, 0x09, 0x46), 0);  // no coefficients at 8 MHz
  // 352321536 is 0x15000000: offsets 0x05 to 0x07 hold 0 and 0x08 holds 0x15.
  EXPECT_EQ(LittleEndian(0x0a, 0x05, 4), 352321536u);
  EXPECT_EQ(demod_.Get(0x0a, 0xb9), 0);
  EXPECT_EQ(demod_.Get(0x00, 0x04), 1);
  EXPECT_EQ(demod_.Get(0x17, 0xd8), 0x1f);  // the base profile
}

TEST_F(TerrestrialTest, TheQuickPathKeepsTheFilter) {
  ASSERT_EQ(ATBM78xSetDVBTxMode(8000), 0);
  demod_.ClearWrites();
  EXPECT_EQ(ATBM78xSetDVBTxMode(8000), 0);
  EXPECT_EQ(WritesTo(0x0a, 0x00, 0xff), 0);
  // The full path left 0x00/0x04 at 1; the quick path has to drop it to 0 before its other writes.
  EXPECT_EQ(demod_.Writes().front(), W(0x00, 0x04, 0));
  EXPECT_EQ(demod_.Get(0x18, 0x65), 1);
  EXPECT_EQ(demod_.Get(0x17, 0xf8), 8);
  EXPECT_EQ(demod_.Get(0x24, 0x03), 0);  // automatic PLP
  // Another bandwidth takes the full path.
  chip_.gstATBM78xDvbConfig.DvbTxTunerInput.ui8BandwidthType = 3;
  // With the stored type forced to 3, the same 8 MHz request no longer matches its type 4, so the
  // 0x0a bank is written again.
  demod_.ClearWrites();
  EXPECT_EQ(ATBM78xSetDVBTxMode(8000), 0);
  EXPECT_GT(WritesTo(0x0a, 0x00, 0xff), 0);
}

TEST_F(TerrestrialTest, AThirtyPointFourMegahertzClockWritesItsTable) {
  cfg().ui32DemodClkKHz = 30400;
  ASSERT_EQ(ATBM78xSetDVBTxMode(8000), 0);
  std::vector<RegWrite> table;
  auto all = demod_.Writes();
  // The table is found by its ends: 0xbf = 0x66, and 0xa7 = 0x03 exactly 45 entries later. The
  // size test stands before all[i + 45] and keeps that access inside the log.
  for (size_t i = 0; i < all.size(); ++i)
    if (all[i] == W(0x0a, 0xbf, 0x66) && i + 46 <= all.size() && all[i + 45] == W(0x0a, 0xa7, 0x03))
      table.assign(all.begin() + static_cast<long>(i), all.begin() + static_cast<long>(i) + 46);
  // Has to be an ASSERT: without a match the table is empty and the indexed checks below would
  // read past its end.
  ASSERT_EQ(table.size(), 46u);
  EXPECT_EQ(table[13], W(0x0a, 0x79, 0xc8));
  EXPECT_EQ(table[40], W(0x0a, 0xa2, 0xee));  // 0x32ee, as written down for the chip
  EXPECT_EQ(table[41], W(0x0a, 0xa3, 0x32));
  // The inverse ADC word of index 9, with bit 1 of its top byte set.
  EXPECT_EQ(LittleEndian(0x0a, 0xc2, 3), 68985u | 2u << 16);
  EXPECT_EQ(demod_.Get(0x0a, 0xfb), 0);
}

// Each row presets the registers a signal would show and the time after which the check must stop.
// The wait grows with what was recognised: 350 ms for nothing, 700 ms for T sync alone, 2000 ms
// with TPS, 3000 ms for decoded T2.
TEST_F(TerrestrialTest, ChannelLockGivesUpOnTheVirtualClock) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::pair<uint8_t, uint8_t>, uint8_t>> regs;
    int64_t ms;
    uint8_t lock;
  } cases[] = {
      {"empty channel with the T2 detector", {{{0x88, 0x71}, 1}}, 550, 0},
      {"empty channel", {}, 350, 0},
      {"T2 decoded, never locked", {{{0x88, 0x6c}, 1}, {{0x0b, 0x01}, 1}}, 3000, 0},
      {"T2 locked", {{{0x88, 0x6c}, 1}, {{0x0b, 0x01}, 1}, {{0x18, 0x2a}, 1}}, 0, 1},
      {"T locked", {{{0x88, 0x6d}, 1}, {{0x28, 0x2c}, 1}, {{0x95, 0x37}, 1}}, 0, 1},
      {"T without TPS", {{{0x88, 0x6d}, 1}}, 700, 0},
      {"T with TPS, no FEC", {{{0x88, 0x6d}, 1}, {{0x28, 0x2c}, 1}}, 2000, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The simulated chip keeps its values between rows, so all seven registers the table uses are
    // cleared first.
    for (auto reg : {std::pair<uint8_t, uint8_t>{0x88, 0x71}, {0x88, 0x6c}, {0x88, 0x6d}, {0x0b, 0x01},
                     {0x18, 0x2a}, {0x28, 0x2c}, {0x95, 0x37}})
      demod_.Set(reg.first, reg.second, 0);
    for (const auto& [reg, v] : c.regs) demod_.Set(reg.first, reg.second, v);
    // 9 is neither answer, so a check that did not store its result would show.
    uint8_t lock = 9;
    // Giving up is no error: the return value is 0 in the rows without lock too, and the output
    // alone tells them apart.
    EXPECT_EQ(Timed([&] { EXPECT_EQ(ATBM78xDVBTxChannelLockCheck(&lock), 0); }), c.ms);
    EXPECT_EQ(lock, c.lock);
  }
  // A T2 signal that locks 400 ms in.
  demod_.Set(0x88, 0x6d, 0);
  demod_.Set(0x28, 0x2c, 0);
  demod_.Set(0x88, 0x6c, 1);
  demod_.Set(0x0b, 0x01, 1);
  demod_.Set(0x18, 0x2a, 0);
  // The change is scheduled at an absolute time, so it is computed from NowNs() right before the
  // check starts.
  demod_.SetValueAt(0x18, 0x2a, NowNs() + 400000000, 1);
  uint8_t lock = 0;
  // Exactly 400: a poll has to fall on the instant the register changes, and the loop has to stop
  // there instead of waiting out its 3000 ms.
  EXPECT_EQ(Timed([&] { ATBM78xDVBTxChannelLockCheck(&lock); }), 400);
  EXPECT_EQ(lock, 1);
}

// One chip state is built up step by step, so the order counts: no signal, T2, T2 and T together,
// T alone, and last a failing read.
TEST_F(TerrestrialTest, SignalParamsLockCheckAndModeDetection) {
  uint8_t lock = 9, mode = 0;
  EXPECT_EQ(Timed([&] { ATBM78xDVBTxSignalParamsLockCheck(&lock); }), 330);  // 11 polls of 30 ms
  EXPECT_EQ(lock, 0);
  demod_.Set(0x88, 0x6c, 1);
  demod_.Set(0x0b, 0x02, 1);
  demod_.Set(0x24, 0x04, 1);
  EXPECT_EQ(Timed([&] { ATBM78xDVBTxSignalParamsLockCheck(&lock); }), 0);
  EXPECT_EQ(lock, 1);
  EXPECT_EQ(ATBM78xDVBTxModeDetected(&mode), 0);
  EXPECT_EQ(mode, ATBM78x_DVBTX_MODE_DVBT2);
  demod_.Set(0x88, 0x6d, 1);  // both: DVB-T2 wins the detection
  EXPECT_EQ(ATBM78xDVBTxModeDetected(&mode), 0);
  EXPECT_EQ(mode, ATBM78x_DVBTX_MODE_DVBT2);
  demod_.Set(0x88, 0x6c, 0);
  EXPECT_EQ(ATBM78xDVBTxModeDetected(&mode), 0);
  EXPECT_EQ(mode, ATBM78x_DVBTX_MODE_DVBT);
  // The fault address joins base and offset, 0x88 and 0x6d. The output must become 255, because
  // mode still holds DVB-T from the call before and would pass for a valid answer.
  demod_.faults().FailRegister(0x886d, 1);
  EXPECT_EQ(ATBM78xDVBTxModeDetected(&mode), ATBM78x_I2C_ERROR);
  EXPECT_EQ(mode, 255);
}

TEST_F(TerrestrialTest, DvbTParametersDecode) {
  ATBM78x_DVBT_PARAMS p;
  // The fill matches no expected value, so a checked field that the decoder leaves out keeps its
  // 0x55 bytes and fails.
  std::memset(&p, 0x55, sizeof p);
  EXPECT_EQ(ATBM78xGetSignalParamsT(&p), 0);  // nothing decoded: the unknowns
  EXPECT_EQ(p.DvbtFFTMode, 3u);
  EXPECT_EQ(p.DvbtGuardInterval, 4u);
  EXPECT_EQ(p.DvbtConstellation, 3u);
  EXPECT_EQ(p.DvbtHierarchy, 4u);
  EXPECT_EQ(p.DvbtLpCodeRate, 7u);
  EXPECT_EQ(p.DvbtCellId, 0);
  // Offsets 0x25 and 0x2b stay at 3 and 1 for all rows, so LP rate and profile change with the
  // hierarchy alone: 2 lets them through, 0 gives the unknown rate 7 and profile 0, and 5 is out
  // of range, becomes the unknown 4 and is treated like 0 for the rest.
  struct Case {
    uint8_t hierarchy_reg;
    uint32_t hierarchy, lp_rate, profile;
  } cases[] = {{0, 0, 7, 0}, {2, 2, 3, 1}, {5, 4, 7, 0}};
  demod_.Set(0x28, 0x2c, 1);
  demod_.Set(0x28, 0x27, 1);
  demod_.Set(0x28, 0x26, 2);
  demod_.Set(0x28, 0x22, 2);
  // 0x0a must decode as rate 2, so bit 3 is not part of the code rate.
  demod_.Set(0x28, 0x24, 0x0a);
  demod_.Set(0x28, 0x25, 3);
  demod_.Set(0x28, 0x2b, 1);
  for (Case c : cases) {
    demod_.Set(0x28, 0x23, c.hierarchy_reg);
    EXPECT_EQ(ATBM78xGetSignalParamsT(&p), 0);
    EXPECT_EQ(p.DvbtFFTMode, 1u);
    EXPECT_EQ(p.DvbtGuardInterval, 2u);
    EXPECT_EQ(p.DvbtConstellation, 2u);
    EXPECT_EQ(p.DvbtHpCodeRate, 2u);
    EXPECT_EQ(p.DvbtHierarchy, c.hierarchy) << int{c.hierarchy_reg};
    EXPECT_EQ(p.DvbtLpCodeRate, c.lp_rate);
    EXPECT_EQ(p.DvbtProfile, c.profile);
  }
  // Synchronised but TPS not decoded: FFT and guard interval from the sync block.
  demod_.Set(0x28, 0x2c, 0);
  demod_.Set(0x88, 0x6d, 1);
  // The sync block numbers FFT modes differently: its 3 is mode 1, while the TPS register held 1
  // for the same mode.
  demod_.Set(0x88, 0x63, 3);
  demod_.Set(0x88, 0x64, 1);
  // Low byte first: 0x34 here and 0x12 in the next register make 0x1234.
  demod_.Set(0x28, 0x28, 0x34);
  demod_.Set(0x28, 0x29, 0x12);
  EXPECT_EQ(ATBM78xGetSignalParamsT(&p), 0);
  EXPECT_EQ(p.DvbtFFTMode, 1u);
  EXPECT_EQ(p.DvbtGuardInterval, 1u);
  EXPECT_EQ(p.DvbtCellId, 0x1234);
}

TEST_F(TerrestrialTest, DvbT2ParametersAndThePlpList) {
  ATBM78x_DVBT2_PARAMS p;
  std::memset(&p, 0x55, sizeof p);
  demod_.Set(0x0b, 0x22, 7);   // version beyond 1.3.1
  demod_.Set(0x0c, 0x3d, 9);   // payload beyond TS
  demod_.Set(0x0b, 0x05, 3);   // T2-Lite SISO
  demod_.Set(0x24, 0x05, 3);   // a list of three, not ready yet
  // The count of three is already in 0x24/0x05, but until 0x24/0x04 is set the PLP number must be
  // 0, or a caller would use ids that are not there yet.
  EXPECT_EQ(ATBM78xGetSignalParamsT2(&p), 0);
  EXPECT_EQ(p.Dvbt2Version, 3u);
  EXPECT_EQ(p.Dvbt2PayloadType, 4u);
  EXPECT_EQ(p.Dvbt2BaseOrLiteType, 1u);
  EXPECT_EQ(p.u8DataPlpNumber, 0);
  EXPECT_EQ(p.Dvbt2IssyType, 0u);
  demod_.Set(0x24, 0x04, 1);
  demod_.Set(0x23, 0x00, 4);
  demod_.Set(0x23, 0x01, 7);
  demod_.Set(0x23, 0x02, 9);
  demod_.Set(0x17, 0x84, 1);
  demod_.Set(0x17, 0x83, 1);
  EXPECT_EQ(ATBM78xGetSignalParamsT2(&p), 0);
  EXPECT_EQ(p.u8DataPlpNumber, 3);
  EXPECT_EQ(std::vector<uint8_t>(p.u8DataPlpIdArray, p.u8DataPlpIdArray + 3), (std::vector<uint8_t>{4, 7, 9}));
  EXPECT_EQ(p.u8ActivePlpId, 4);  // automatic: the first
  EXPECT_EQ(p.Dvbt2IssyType, 2u);
  // Id 9 is third in the list, so this result cannot come from the automatic rule of taking the
  // first.
  demod_.Set(0x24, 0x03, 1);
  demod_.Set(0x24, 0x02, 9);
  EXPECT_EQ(ATBM78xGetSignalParamsT2(&p), 0);
  EXPECT_EQ(p.u8ActivePlpId, 9);  // manual: the selected one

  atbm7821_debug = 4;
  ATBM78xPrintSignalParamsT2(&p);
  EXPECT_TRUE(LogContains("ATBM78X: DVBT2Version:        = UNKNOWN"));
  EXPECT_TRUE(LogContains("ATBM78X: SisoMiso:            = RESERVED3"));
}

// Pins both limits. Without sync the flag rises after more than 350 ms (350 gives 0, 351 gives 1);
// with T sync but unlocked parameters it rises from 380 ms on (379 gives 0, 380 gives 1).
TEST_F(TerrestrialTest, ScanFlagsOverTime) {
  struct Case {
    int64_t ms;
    uint8_t t_sync;
    uint8_t never_lock;
  } cases[] = {{350, 0, 0}, {351, 0, 1}, {379, 1, 0}, {380, 1, 1}, {550, 1, 1}, {551, 1, 1}};
  for (Case c : cases) {
    SCOPED_TRACE(c.ms);
    // The row before may have left sync at 1; each row starts without it and gains it after the
    // start call.
    demod_.Set(0x88, 0x6d, 0);
    ATBM78xDVBTxScanSignalNerverLockStart();
    demod_.Set(0x88, 0x6d, c.t_sync);  // synchronised, parameters not locked (0x95/0x37 = 0)
    torvane::kshim::AdvanceNs(c.ms * 1000000);
    uint8_t never = 9, fec = 9;
    EXPECT_EQ(ATBM78xDVBTxScanSignalCheckLockFlag(&never, &fec), 0);
    EXPECT_EQ(never, c.never_lock);
  }
  // Parameters locked: never "never locked".
  ATBM78xDVBTxScanSignalNerverLockStart();
  demod_.Set(0x88, 0x6d, 1);
  demod_.Set(0x95, 0x37, 1);
  // 600 ms is past both limits, so the 0 can only come from the locked parameters.
  torvane::kshim::AdvanceNs(600000000);
  uint8_t never = 9, fec = 9;
  ATBM78xDVBTxScanSignalCheckLockFlag(&never, &fec);
  EXPECT_EQ(never, 0);
}

TEST_F(TerrestrialTest, PlpSelectionAndDecodeSwitches) {
  EXPECT_EQ(ATBM78xSetPLPForMultiPLPDVBT2(7), 0);
  // The whole log is compared, so order counts: the id goes in before manual mode is switched on,
  // and 0x00/0x05 is pulsed last, once the new settings are in place.
  EXPECT_EQ(demod_.Writes(), (std::vector<RegWrite>{W(0x24, 0x02, 7), W(0x24, 0x03, 1), W(0x17, 0xc3, 0x20),
                                                    W(0x17, 0xc4, 0), W(0x18, 0x17, 4), W(0x18, 0x16, 0),
                                                    W(0x00, 0x05, 1), W(0x00, 0x05, 0)}));
  // Presetting other bits shows that single bits change: disabling sets bit 3 of 0x0f/0x70 and
  // clears bit 0 of 0x17/0xbb, and enabling undoes both.
  demod_.Set(0x0f, 0x70, 0x02);
  demod_.Set(0x17, 0xbb, 0xf1);
  EXPECT_EQ(ATBM78xSetDVBT2DisablePLPDecode(), 0);
  EXPECT_EQ(demod_.Get(0x0f, 0x70), 0x0a);
  EXPECT_EQ(demod_.Get(0x17, 0xbb), 0xf0);
  EXPECT_EQ(ATBM78xSetDVBT2EnablePLPDecode(), 0);
  EXPECT_EQ(demod_.Get(0x0f, 0x70), 0x02);
  EXPECT_EQ(demod_.Get(0x17, 0xbb), 0xf1);
  EXPECT_EQ(ATBM78xSetDVBT2BerTestOnOff(1), 0);
  EXPECT_EQ(demod_.Get(0x17, 0xd9), 0xc1);
  EXPECT_EQ(ATBM78xSetHierarchyLpT(), 0);
  EXPECT_EQ(demod_.Get(0x28, 0x2b), 1);
}

class TerrestrialA4Test : public TerrestrialTest {
 protected:
  TerrestrialA4Test() : TerrestrialTest(0xa4) {}
};

TEST_F(TerrestrialA4Test, ProfilesSkipTheRegisterTheA4Lacks) {
  EXPECT_EQ(ATBM78xSetDVBT2BaseProfile(), 0);
  EXPECT_EQ(demod_.Get(0x88, 0x0a), 2);
  // Has to be checked before the next call, after which this register holds 0x12.
  EXPECT_EQ(WritesTo(0x08, 0x22, 0x22), 0);
  EXPECT_EQ(ATBM78xSetDVBT2BaseAndLiteProfile(), 0);
  EXPECT_EQ(demod_.Get(0x88, 0x0a), 7);
  EXPECT_EQ(demod_.Get(0x08, 0x22), 0x12);
}

// The frontend's terrestrial road over the real layer.
class TerrestrialFrontendTest : public FrontendTest {
 protected:
  TerrestrialFrontendTest() : FrontendTest(0xa8) {}
};

TEST_F(TerrestrialFrontendTest, DvbTAtEightMegahertzLocksAtTheFirstPoll) {
  ASSERT_EQ(Select(SYS_DVBT), 0);
  fe_->dtv_property_cache.frequency = 602000000;
  // The frontend takes hertz and the layer kilohertz: 8000000 becomes 8000.
  fe_->dtv_property_cache.bandwidth_hz = 8000000;
  demod_.Set(0x88, 0x6d, 1);
  demod_.Set(0x28, 0x2c, 1);
  demod_.Set(0x28, 0x22, 2);  // 64QAM
  demod_.Set(0x95, 0x37, 1);
  demod_.Set(0x18, 0x2a, 1);
  int64_t start = NowNs();
  EXPECT_EQ(fe_->ops.set_frontend(fe_), 0);
  // No tuner: the 50 ms after the DSP start and the set-ups' short waits, no 50 ms lock-check poll.
  EXPECT_LT((NowNs() - start) / 1000000, 100);
  auto* demod = static_cast<struct atbm78x_demod*>(fe_->demodulator_priv);
  EXPECT_EQ(demod->actual_delivery_system, SYS_DVBT);
  EXPECT_EQ(demod->modulation, QAM_64);
  EXPECT_TRUE(torvane::kshim::LogContains("ATBM78X: ATBM78x_set_frontend: DVBT/T2 channel_lock_status 1"));
}

// With the list 4, 7, 9, a wanted id in it is taken (7), and one that is missing falls back to the
// first entry (8 gives 4).
TEST_F(TerrestrialFrontendTest, MultiPlpT2TakesTheWantedOrFirstPlpAndWaits) {
  ASSERT_EQ(Select(SYS_DVBT2), 0);
  auto* demod = static_cast<struct atbm78x_demod*>(fe_->demodulator_priv);
  fe_->dtv_property_cache.bandwidth_hz = 8000000;
  demod_.Set(0x88, 0x6c, 1);
  demod_.Set(0x0b, 0x01, 1);
  demod_.Set(0x0b, 0x02, 1);
  demod_.Set(0x24, 0x04, 1);
  demod_.Set(0x24, 0x05, 3);
  demod_.Set(0x23, 0x00, 4);
  demod_.Set(0x23, 0x01, 7);
  demod_.Set(0x23, 0x02, 9);
  demod_.Set(0x18, 0x2a, 1);
  struct Case {
    uint32_t frequency, wanted;
    uint8_t chosen;
  } cases[] = {{602000000, 7, 7}, {610000000, 8, 4}};
  for (Case c : cases) {
    fe_->dtv_property_cache.frequency = c.frequency;
    demod->cur_plp_id = c.wanted;
    // Drops earlier delays, so that the count below belongs to this tune alone.
    torvane::kshim::ClearDelays();
    EXPECT_EQ(fe_->ops.set_frontend(fe_), 0);
    EXPECT_EQ(demod_.Get(0x24, 0x02), c.chosen);
    EXPECT_EQ(demod_.Get(0x24, 0x03), 1);  // manual PLP
    int mplp = 0;
    // Each 800 ms delay adds 1; a tune that skips or repeats the wait fails.
    for (const auto& d : torvane::kshim::Delays()) mplp += d.min_us == 800000;
    EXPECT_EQ(mplp, 1);
  }
}

TEST_F(TerrestrialFrontendTest, DvbTAtSevenMegahertzIsRefused) {
  ASSERT_EQ(Select(SYS_DVBT), 0);
  fe_->dtv_property_cache.bandwidth_hz = 7000000;
  demod_.ClearWrites();
  EXPECT_EQ(fe_->ops.set_frontend(fe_), -EINVAL);
  // Other writes are tolerated; a refused tune must not touch the 0x0a bank or register 0x00/0x03.
  for (const auto& w : demod_.Writes()) {
    EXPECT_FALSE(w.base == 0x0a || (w.base == 0x00 && w.offset == 0x03)) << int{w.base} << ":" << int{w.offset};
  }
  EXPECT_TRUE(torvane::kshim::LogContains("DVB-T/T2 at 7000 kHz needs front-end filter row 6"));
}

}  // namespace
}  // namespace dravoline_test
