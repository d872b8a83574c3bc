// Clock setups per standard and chip, power-on, standby and wake-up, and the
// clock-mode parameters of the first chip initialisation.
#include <gtest/gtest.h>

#include "chip_fixture.h"

extern "C" {
#include "atbm78x_frontend.h"
}

namespace dravoline_test {
namespace {

using torvane::kshim::Delays;
using torvane::kshim::LogContains;

// Only the chip-id 0xa8 part differs between the three setups' frames.
std::vector<RegWrite> TerrestrialSetup(std::vector<RegWrite> mode_bytes) {
  // Every setup starts with this fixed run, which zeroes 06:01 before the clock bytes change. The
  // last write of the whole sequence sets 06:01 again, to 0x05. The tests compare whole vectors,
  // so both the order and the values are pinned.
  std::vector<RegWrite> w = {W(0x01, 0x0c, 0),    W(0x06, 0x01, 0),    W(0x06, 0x00, 0),    W(0x06, 0x02, 0),
                             W(0x06, 0x03, 0),    W(0x06, 0x31, 0),    W(0x06, 0x23, 0),    W(0x06, 0x09, 0x48),
                             W(0x06, 0x08, 0x10), W(0x06, 0x11, 0),    W(0x06, 0x12, 0),    W(0x06, 0x13, 0)};
  // The mode-dependent bytes go between the common head and tail. They must land here because the
  // tail's writes to 06:09, 06:21 and 06:32 follow the new clock values.
  w.insert(w.end(), mode_bytes.begin(), mode_bytes.end());
  // The tail writes some registers twice on purpose: 06:21 goes from 0x7b to 0x73, which drops bit
  // 3, and 06:32 is pulsed to 1 and back to 0. Collapsing such a pair to its final value would
  // lose the edge.
  for (RegWrite x : {W(0x06, 0x07, 0), W(0x06, 0x09, 0x41), W(0x06, 0x0c, 0x19), W(0x06, 0x0e, 0x08),
                     W(0x06, 0x0f, 0), W(0x06, 0x10, 0x44), W(0x06, 0x17, 0), W(0x06, 0x19, 0x20),
                     W(0x06, 0x1b, 0x0c), W(0x06, 0x20, 0x44), W(0x06, 0x21, 0x7b), W(0x06, 0x21, 0x73),
                     W(0x06, 0x08, 0x28), W(0x06, 0x32, 1), W(0x06, 0x32, 0), W(0x06, 0x01, 0x05)})
    w.push_back(x);
  return w;
}

class ClockTest : public ChipTest {};

// Power-on uses the terrestrial setup with the bytes listed as "terrestrial 1" in ModeClockBytes,
// the mode a fresh chip record holds. WritesFrom drops whatever was written before the first
// 01:0c. From there the log must match to its end, so a stray write after the setup fails the test
// too.
TEST_F(ClockTest, PowerOnRunsTheTerrestrialSetupOnChipA8) {
  EXPECT_EQ(ATBM78xPowerOnInit(), 0);
  auto want = TerrestrialSetup({W(0x06, 0x06, 0x32), W(0x06, 0x0a, 0x50), W(0x06, 0x0b, 0x45), W(0x06, 0x24, 0x48)});
  // Clearing 00:04 comes after the complete clock setup and is the last write of power-on.
  want.push_back(W(0x00, 0x04, 0));
  EXPECT_EQ(WritesFrom(0x01, 0x0c), want);
  EXPECT_EQ(chip_.gATBM78xPowerOnInited, 1);
  EXPECT_EQ(chip_.gATBM78xDiseqcClockKHz, 63000u);
  // Three waits are expected: one of 1 to 2 ms, then two with a 5 ms minimum. ASSERT on the count
  // keeps the indexing below within the vector.
  auto delays = Delays();
  ASSERT_EQ(delays.size(), 3u);
  EXPECT_EQ(delays[0].min_us, 1000);
  EXPECT_EQ(delays[0].max_us, 2000);
  EXPECT_EQ(delays[1].min_us, 5000);
  EXPECT_EQ(delays[1].max_us, 6000);
  EXPECT_EQ(delays[2].min_us, 5000);
}

// The same fixture with chip id 0xa4, for the paths that branch on the id. The device mutex is
// still held, by the base constructor's default.
class ChipA4Test : public ChipTest {
 protected:
  ChipA4Test() : ChipTest(0xa4) {}
};

// Checks an allow-list rather than an exact sequence: 01:0c, 00:04 and the pin registers 00:21,
// 00:22, 00:23 and 00:37 may be written in any order and number. A write to any other register,
// above all the clock block at base 06, fails and is printed as base:offset=value.
TEST_F(ChipA4Test, PowerOnTouchesOnlyTheClockGateResetAndPins) {
  EXPECT_EQ(ATBM78xPowerOnInit(), 0);
  for (const auto& w : demod_.Writes()) {
    bool allowed = (w.base == 0x01 && w.offset == 0x0c) || (w.base == 0x00 && w.offset == 0x04) ||
                   (w.base == 0x00 && (w.offset == 0x21 || w.offset == 0x22 || w.offset == 0x23 || w.offset == 0x37));
    EXPECT_TRUE(allowed) << testing::PrintToString(w);
  }
  EXPECT_EQ(WritesOf(0x06).size(), 0u);
  EXPECT_EQ(chip_.gATBM78xPowerOnInited, 1);
}

// On this chip a setup still succeeds, but its only write is 01:0c. The log is cleared for each
// setup so that one cannot hide behind another. The cable setup runs last, and 36000 is also what
// the other cable tests end with, so reordering the list may change the final expectation.
TEST_F(ChipA4Test, ClockSetupsStopAfterTheChipId) {
  for (auto setup : {ATBM78xSetSysClkClockDVBTx, ATBM78xSetSysClkClockDVBSx, ATBM78xSetSysClkClockDVBC}) {
    demod_.ClearWrites();
    EXPECT_EQ(setup(), 0);
    EXPECT_EQ(demod_.Writes(), (std::vector<RegWrite>{W(0x01, 0x0c, 0)}));
  }
  EXPECT_EQ(chip_.gATBM78xDiseqcClockKHz, 36000u);
}

// The fault address carries the base in its high byte, so 0x0004 is 00:04, the register power-on
// writes last. The inited flag is set even though the call returns an error, so the flag means
// that power-on was attempted, not that it worked.
TEST_F(ClockTest, PowerOnFailureStillMarksPowerOnAndReportsIt) {
  demod_.faults().FailRegister(0x0004);
  EXPECT_EQ(ATBM78xPowerOnInit(), ATBM78x_I2C_ERROR);
  EXPECT_EQ(chip_.gATBM78xPowerOnInited, 1);
}

// 01:0c is written before the chip id is read, so that one write remains when the read of 00:00
// fails. The error is returned and no base 06 register is touched, yet the DiSEqC clock value in
// the chip record is still the cable one.
TEST_F(ClockTest, FailedChipIdReadSkipsTheChipPart) {
  demod_.faults().FailRegister(0x0000, 1);
  EXPECT_EQ(ATBM78xSetSysClkClockDVBC(), ATBM78x_I2C_ERROR);
  EXPECT_EQ(demod_.Writes(), (std::vector<RegWrite>{W(0x01, 0x0c, 0)}));
  EXPECT_EQ(chip_.gATBM78xDiseqcClockKHz, 36000u);
}

// Besides four clock bytes, each satellite entry holds three values derived from the ADC clock,
// lowest byte first. For mode 2 at 102000 kHz, 09:b1..b3 is 0x014141 = 82241, which is 2^23 / 102
// rounded down. 09:be..c0 is 0x330000 = 102 * 32768, and 15:86..89 is 0x06146580 = 102000000, the
// clock in Hz. A new mode needs all three recomputed.
TEST_F(ClockTest, ModeClockBytes) {
  // The three setters take different enum types. Captureless lambdas convert to one plain function
  // pointer type taking an int, which lets a single table drive them all.
  struct Case {
    const char* name;
    void (*set)(int mode);
    int mode;
    std::vector<RegWrite> bytes;
  } cases[] = {
      {"terrestrial 0", [](int m) { ATBMWagtailDVBTxClkSet(static_cast<WAGTAIL_DVBTX_CLOCK_MODE>(m)); }, 0,
       {W(6, 0x06, 0x29), W(6, 0x0a, 0x4c), W(6, 0x0b, 0x44), W(6, 0x24, 0x46)}},
      {"terrestrial 1", [](int m) { ATBMWagtailDVBTxClkSet(static_cast<WAGTAIL_DVBTX_CLOCK_MODE>(m)); }, 1,
       {W(6, 0x06, 0x32), W(6, 0x0a, 0x50), W(6, 0x0b, 0x45), W(6, 0x24, 0x48)}},
      {"terrestrial 2", [](int m) { ATBMWagtailDVBTxClkSet(static_cast<WAGTAIL_DVBTX_CLOCK_MODE>(m)); }, 2,
       {W(6, 0x06, 0x33), W(6, 0x0a, 0x4e), W(6, 0x0b, 0x45), W(6, 0x24, 0x48)}},
      {"cable 0", [](int m) { ATBMWagtailDVBCxClkSet(static_cast<WAGTAIL_DVBCX_CLOCK_MODE>(m)); }, 0,
       {W(6, 0x06, 0x2a), W(6, 0x0a, 0x52), W(6, 0x0b, 0x47), W(6, 0x0c, 0x55)}},
      {"cable 1", [](int m) { ATBMWagtailDVBCxClkSet(static_cast<WAGTAIL_DVBCX_CLOCK_MODE>(m)); }, 1,
       {W(6, 0x06, 0x32), W(6, 0x0a, 0x56), W(6, 0x0b, 0x4a), W(6, 0x0c, 0x59)}},
      {"cable 2", [](int m) { ATBMWagtailDVBCxClkSet(static_cast<WAGTAIL_DVBCX_CLOCK_MODE>(m)); }, 2,
       {W(6, 0x06, 0x34), W(6, 0x0a, 0x58), W(6, 0x0b, 0x48), W(6, 0x0c, 0x5a)}},
      {"cable 3", [](int m) { ATBMWagtailDVBCxClkSet(static_cast<WAGTAIL_DVBCX_CLOCK_MODE>(m)); }, 3,
       {W(6, 0x06, 0x28), W(6, 0x0a, 0x0f), W(6, 0x0b, 0x04), W(6, 0x0c, 0x14)}},
      {"satellite 2", [](int m) { ATBMWagtailDVBSxClkSet(static_cast<WAGTAIL_DVBSX_CLOCK_MODE>(m)); }, 2,
       {W(6, 0x06, 0x33), W(6, 0x0a, 0x4a), W(6, 0x0b, 0x45), W(6, 0x20, 0x46), W(9, 0xb1, 0x41), W(9, 0xb2, 0x41),
        W(9, 0xb3, 0x01), W(9, 0xbe, 0x00), W(9, 0xbf, 0x00), W(9, 0xc0, 0x33), W(0x15, 0x86, 0x80),
        W(0x15, 0x87, 0x65), W(0x15, 0x88, 0x14), W(0x15, 0x89, 0x06)}},
      // 120000 kHz: 69905 = 0x011111, 3932160 = 0x3c0000, 120000000 = 0x07270e00
      {"satellite 3", [](int m) { ATBMWagtailDVBSxClkSet(static_cast<WAGTAIL_DVBSX_CLOCK_MODE>(m)); }, 3,
       {W(6, 0x06, 0x28), W(6, 0x0a, 0x06), W(6, 0x0b, 0x04), W(6, 0x20, 0x04), W(9, 0xb1, 0x11), W(9, 0xb2, 0x11),
        W(9, 0xb3, 0x01), W(9, 0xbe, 0x00), W(9, 0xbf, 0x00), W(9, 0xc0, 0x3c), W(0x15, 0x86, 0x00),
        W(0x15, 0x87, 0x0e), W(0x15, 0x88, 0x27), W(0x15, 0x89, 0x07)}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    demod_.ClearWrites();
    c.set(c.mode);
    EXPECT_EQ(demod_.Writes(), c.bytes);
  }
  // The setters also store the mode. The enumerator names count from 1 and the values from 0, so
  // DVBTX_MODE_3 is terrestrial mode 2 and DVBCX_MODE_4 is cable mode 3, the last case run for
  // each.
  EXPECT_EQ(chip_.WagtailDVBTxClkMode, WAGTAIL_CLOCK_DVBTX_MODE_3);
  EXPECT_EQ(chip_.WagtailDVBCxClkMode, WAGTAIL_CLOCK_DVBCX_MODE_4);
}

// Terrestrial has three modes, cable and satellite four. The range check must come before the
// table lookup and before any bus access, so even a read would fail this test. The stored modes
// stay at what the chip initialisation gave them: terrestrial 1 and cable 3.
TEST_F(ClockTest, ClockSetsRefuseModesOutsideTheTables) {
  ATBMWagtailDVBTxClkSet(static_cast<WAGTAIL_DVBTX_CLOCK_MODE>(3));
  ATBMWagtailDVBCxClkSet(static_cast<WAGTAIL_DVBCX_CLOCK_MODE>(4));
  ATBMWagtailDVBSxClkSet(static_cast<WAGTAIL_DVBSX_CLOCK_MODE>(200));
  EXPECT_EQ(demod_.accesses(), 0);
  EXPECT_EQ(chip_.WagtailDVBTxClkMode, WAGTAIL_CLOCK_DVBTX_MODE_2);
  EXPECT_EQ(chip_.WagtailDVBCxClkMode, WAGTAIL_CLOCK_DVBCX_MODE_4);
  EXPECT_TRUE(LogContains("ATBM78X: terrestrial clock mode 3 out of range 0..2"));
  EXPECT_TRUE(LogContains("ATBM78X: cable clock mode 4 out of range 0..3"));
  EXPECT_TRUE(LogContains("ATBM78X: satellite clock mode 200 out of range 0..3"));
}

// A fresh chip record holds satellite mode 2, so no mode is chosen here. Unlike the terrestrial
// sequence, this one writes 06:02 = 0x08 and 06:31 = 0xa0, leaves 06:23 alone, and near the end
// writes 06:24 a second time and raises 06:07 from 0 to 0x14 before 06:01 is set.
TEST_F(ClockTest, SatelliteSetupInMode2) {
  EXPECT_EQ(ATBM78xSetSysClkClockDVBSx(), 0);
  std::vector<RegWrite> want = {W(0x01, 0x0c, 0), W(6, 0x01, 0), W(6, 0x00, 0), W(6, 0x02, 0x08), W(6, 0x03, 0),
                                W(6, 0x31, 0xa0), W(6, 0x09, 0x48), W(6, 0x08, 0x10), W(6, 0x11, 0), W(6, 0x12, 0),
                                W(6, 0x13, 0), W(6, 0x06, 0x33), W(6, 0x0a, 0x4a), W(6, 0x0b, 0x45), W(6, 0x20, 0x46),
                                W(9, 0xb1, 0x41), W(9, 0xb2, 0x41), W(9, 0xb3, 0x01), W(9, 0xbe, 0), W(9, 0xbf, 0),
                                W(9, 0xc0, 0x33), W(0x15, 0x86, 0x80), W(0x15, 0x87, 0x65), W(0x15, 0x88, 0x14),
                                W(0x15, 0x89, 0x06), W(6, 0x07, 0), W(6, 0x09, 0x41), W(6, 0x0c, 0x84),
                                W(6, 0x0e, 0x08), W(6, 0x0f, 0), W(6, 0x10, 0x44), W(6, 0x17, 0), W(6, 0x19, 0x20),
                                W(6, 0x1b, 0x0c), W(6, 0x24, 0x86), W(6, 0x21, 0x7b), W(6, 0x21, 0x73),
                                W(6, 0x08, 0x28), W(6, 0x32, 1), W(6, 0x32, 0), W(6, 0x24, 0x86), W(6, 0x07, 0x14),
                                W(6, 0x01, 0x55)};
  EXPECT_EQ(demod_.Writes(), want);
  // The DiSEqC clock is half the system clock, not half the ADC clock: 122400 / 2 = 61200, whereas
  // the ADC clock would give 51000. Only a mode whose two clocks differ can show this.
  EXPECT_EQ(chip_.gstATBM78xDvbConfig.ui32DVBSSysClkKHz, 122400u);
  EXPECT_EQ(chip_.gstATBM78xDvbConfig.ui32DVBSAdcClkKHz, 102000u);
  EXPECT_EQ(chip_.gATBM78xDiseqcClockKHz, 61200u);
  EXPECT_EQ(Delays().size(), 4u);
}

// In mode 3 the system and ADC clocks are equal, and the DiSEqC clock follows as 120000 / 2 =
// 60000.
TEST_F(ClockTest, SatelliteSetupInMode3) {
  ASSERT_EQ(ATBM78xSetWagtailDVBSxClkMode(3), 0);
  EXPECT_EQ(ATBM78xSetSysClkClockDVBSx(), 0);
  EXPECT_EQ(chip_.gstATBM78xDvbConfig.ui32DVBSSysClkKHz, 120000u);
  EXPECT_EQ(chip_.gstATBM78xDvbConfig.ui32DVBSAdcClkKHz, 120000u);
  EXPECT_EQ(chip_.gATBM78xDiseqcClockKHz, 60000u);
}

TEST_F(ClockTest, SatelliteLowSymbolRateWritesTheSlowClock) {
  chip_.u8ATBM78xDVBSx255kSupport = 1;
  chip_.gstATBM78xDvbConfig.DvbSxTunerInput.ui32SymbolRateHz = 900000;
  ATBMWagtailDVBSxClkSet(WAGTAIL_CLOCK_DVBSX_MODE_3);
  EXPECT_EQ(demod_.Writes(),
            (std::vector<RegWrite>{W(6, 0x06, 0x33), W(6, 0x0a, 0x4a), W(6, 0x0b, 0x45), W(6, 0x20, 0x46),
                                   W(6, 0x06, 0x28), W(6, 0x0a, 0x0c), W(6, 0x0b, 0x08), W(6, 0x20, 0x08),
                                   W(9, 0xb1, 0xff), W(9, 0xb2, 0xff), W(9, 0xb3, 0x01), W(9, 0xbe, 0x00),
                                   W(9, 0xbf, 0x00), W(9, 0xc0, 0x1e), W(0x15, 0x86, 0x00), W(0x15, 0x87, 0x87),
                                   W(0x15, 0x88, 0x93), W(0x15, 0x89, 0x03)}));
  demod_.ClearWrites();
  // At 980000 the slow set is skipped, leaving 14 writes instead of 18, so the switch-over lies
  // between 900000 and this rate.
  chip_.gstATBM78xDvbConfig.DvbSxTunerInput.ui32SymbolRateHz = 980000;
  ATBMWagtailDVBSxClkSet(WAGTAIL_CLOCK_DVBSX_MODE_3);
  EXPECT_EQ(demod_.Writes().size(), 14u);
}

// Satellite clock modes 0 and 1 have no known system and ADC clocks (the
// satellite layer divides by the ADC clock): refused, the mode stays.
TEST_F(ClockTest, SatelliteModesWithoutClockDataAreRefused) {
  // Two kinds of refusal have their own log lines: modes within 0..3 that lack clock data, and
  // modes beyond the range. Both return the same error code, so only the log tells them apart.
  struct Case {
    uint8_t mode;
    const char* line;
  } cases[] = {
      {0, "ATBM78X: dvbs_clock_mode 0 not supported (no system/ADC clock for it), keeping mode 2"},
      {1, "ATBM78X: dvbs_clock_mode 1 not supported (no system/ADC clock for it), keeping mode 2"},
      {4, "ATBM78X: dvbs_clock_mode 4 out of range 0..3, keeping mode 2"},
      {255, "ATBM78X: dvbs_clock_mode 255 out of range 0..3, keeping mode 2"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ATBM78xSetWagtailDVBSxClkMode(c.mode), ATBM78x_BAD_PARAMETER);
    // DVBSX_MODE_3 has the value 2, the "mode 2" that the log lines say is kept.
    EXPECT_EQ(chip_.WagtailDVBSxClkMode, WAGTAIL_CLOCK_DVBSX_MODE_3);
    EXPECT_TRUE(LogContains(c.line)) << torvane::kshim::LogText();
  }
  // Even if the stored mode were one of them, the setup refuses before any
  // access and leaves the clocks as they were.
  chip_.WagtailDVBSxClkMode = WAGTAIL_CLOCK_DVBSX_MODE_1;
  EXPECT_EQ(ATBM78xSetSysClkClockDVBSx(), ATBM78x_BAD_PARAMETER);
  EXPECT_EQ(demod_.accesses(), 0);
  // Zero is the value before a satellite setup has run, so the refused setup stored no clock.
  EXPECT_EQ(chip_.gstATBM78xDvbConfig.ui32DVBSAdcClkKHz, 0u);
  EXPECT_EQ(ATBM78xSetWagtailDVBSxClkMode(3), 0);
  EXPECT_EQ(ATBM78xSetWagtailDVBCxClkMode(0), 0);
  EXPECT_EQ(ATBM78xSetWagtailDVBCxClkMode(4), ATBM78x_BAD_PARAMETER);
  // The refused 4 leaves the 0 accepted just before it, which is DVBCX_MODE_1. The access count
  // below is still zero, so these setters only store the mode; the chip sees it at the next clock
  // setup.
  EXPECT_EQ(chip_.WagtailDVBCxClkMode, WAGTAIL_CLOCK_DVBCX_MODE_1);
  EXPECT_EQ(demod_.accesses(), 0);
}

// For cable, 06:0c belongs to the mode bytes and is missing from the tail, while 06:20 and 06:24
// are fixed at 0x45 and 0x88. In the terrestrial setup 06:0c is fixed and 06:24 varies with the
// mode.
TEST_F(ClockTest, CableSetupUsesTheStoredMode) {
  ASSERT_EQ(ATBM78xSetWagtailDVBCxClkMode(1), 0);
  EXPECT_EQ(ATBM78xSetSysClkClockDVBC(), 0);
  std::vector<RegWrite> want = {W(0x01, 0x0c, 0), W(6, 0x01, 0), W(6, 0x00, 0), W(6, 0x02, 0), W(6, 0x03, 0),
                                W(6, 0x31, 0), W(6, 0x23, 0), W(6, 0x09, 0x48), W(6, 0x08, 0x10), W(6, 0x11, 0),
                                W(6, 0x12, 0), W(6, 0x13, 0), W(6, 0x06, 0x32), W(6, 0x0a, 0x56), W(6, 0x0b, 0x4a),
                                W(6, 0x0c, 0x59), W(6, 0x07, 0), W(6, 0x09, 0x41), W(6, 0x0e, 0x08), W(6, 0x0f, 0),
                                W(6, 0x10, 0x44), W(6, 0x17, 0), W(6, 0x19, 0x20), W(6, 0x1b, 0x0c),
                                W(6, 0x20, 0x45), W(6, 0x24, 0x88), W(6, 0x21, 0x7b), W(6, 0x21, 0x73),
                                W(6, 0x08, 0x28), W(6, 0x32, 1), W(6, 0x32, 0), W(6, 0x01, 0x05)};
  EXPECT_EQ(demod_.Writes(), want);
  EXPECT_EQ(chip_.gATBM78xDiseqcClockKHz, 36000u);
}

// Pin roles share registers, two per byte, and each write keeps the other half: 00:21 goes 0x70,
// then 0x7a. The dual setting decides where the last two roles go. With 0 they use 00:37, with 1
// the free halves of 00:22 (0x09 becomes 0x89) and 00:23 (0x80 becomes 0x88), and with 2 they are
// not written.
TEST_F(ClockTest, OutputPinRolesInOrderForSingleAndDualDemodulators) {
  chip_.gstATBM78xDvbConfig.GpioPinConfigs = {ATBM78x_PIN_TS_LOCK, ATBM78x_PIN_FEC_LOCK, ATBM78x_PIN_TS_ERROR,
                                        ATBM78x_PIN_FEC_ERROR, ATBM78x_PIN_TS_LOCK, ATBM78x_PIN_TS_LOCK};
  struct Case {
    uint8_t dual;
    std::vector<RegWrite> writes;
  } cases[] = {
      {0, {W(0, 0x23, 0x80), W(0, 0x21, 0x70), W(0, 0x21, 0x7a), W(0, 0x22, 0x09), W(0, 0x37, 0x80), W(0, 0x37, 0x88)}},
      {1, {W(0, 0x23, 0x80), W(0, 0x21, 0x70), W(0, 0x21, 0x7a), W(0, 0x22, 0x09), W(0, 0x22, 0x89), W(0, 0x23, 0x88)}},
      {2, {W(0, 0x23, 0x80), W(0, 0x21, 0x70), W(0, 0x21, 0x7a), W(0, 0x22, 0x09)}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.dual));
    // The expected bytes build up from zero, so leftovers from the previous case would show up in
    // them.
    for (uint8_t r : {0x21, 0x22, 0x23, 0x37}) demod_.Set(0, r, 0);
    demod_.ClearWrites();
    chip_.gstATBM78xDvbConfig.ui8DualDemod = c.dual;
    EXPECT_EQ(ATBM78xSetGpioPins(), 0);
    EXPECT_EQ(demod_.Writes(), c.writes);
  }
  // Starts from the registers as the last case left them and checks only the final contents, not
  // the order of the writes.
  demod_.ClearWrites();
  EXPECT_EQ(ATBM78xSetGpioPinsHiZ(), 0);
  for (uint8_t r : {0x21, 0x22, 0x23, 0x37}) EXPECT_EQ(demod_.Get(0, r), 0) << static_cast<int>(r);
}

// 06:00 is preset to 0x01 so that the expected 0x03 proves standby sets bit 1 and keeps bit 0.
// Clearing 00:19 marks the chip as asleep, and the wake-up in the second half depends on that
// state.
TEST_F(ClockTest, StandbyAndWakeUpOnChipA8) {
  demod_.Set(0x06, 0x00, 0x01);
  demod_.Set(0x00, 0x19, 1);
  EXPECT_EQ(ATBM78xStandBy(), 0);
  EXPECT_EQ(WritesFrom(0x00, 0x05), (std::vector<RegWrite>{W(0, 0x05, 1), W(1, 0x0c, 0), W(0x26, 0x25, 0),
                                                          W(0x26, 0x26, 0), W(0, 0x19, 0), W(6, 0x00, 0x03)}));
  // 06:1c takes part in standby on chip 0xa4 only; here it is not even read.
  EXPECT_EQ(demod_.Reads(0x06, 0x1c), 0);

  demod_.ClearWrites();
  torvane::kshim::ClearDelays();
  demod_.Set(0x06, 0x30, 0x01);
  EXPECT_EQ(ATBM78xStandByWakeUp(), 0);
  auto writes = demod_.Writes();
  // Only the first four writes and the last one are pinned; those in between may change. 00:05,
  // the first register standby sets, is the last one the wake-up clears.
  ASSERT_GE(writes.size(), 5u);
  EXPECT_EQ(writes[0], W(6, 0x00, 0x01));
  EXPECT_EQ(writes[1], W(0, 0x19, 1));
  EXPECT_EQ(writes[2], W(0x26, 0x25, 0xff));
  EXPECT_EQ(writes[3], W(0x26, 0x26, 0x07));
  EXPECT_EQ(writes.back(), W(0, 0x05, 0));
  EXPECT_EQ(Delays().size(), 1u);

  // Awake now: no write at all.
  demod_.ClearWrites();
  EXPECT_EQ(ATBM78xStandByWakeUp(), 0);
  EXPECT_TRUE(demod_.Writes().empty());
}

// With 00:04 at 1 and 06:30 reading 0, the wake-up waits another 10 ms and reads 06:30 again,
// giving two delays where the previous test had one.
TEST_F(ClockTest, WakeUpWaitsForTheClockWhenTheChipIsInitialised) {
  demod_.Set(0x06, 0x30, 0x00);
  demod_.Set(0x00, 0x04, 0x01);
  EXPECT_EQ(ATBM78xStandByWakeUp(), 0);
  auto delays = Delays();
  ASSERT_EQ(delays.size(), 2u);
  EXPECT_EQ(delays[1].min_us, 10000);
  EXPECT_EQ(demod_.Reads(0x06, 0x30), 2);

  // The same wake-up once more, with its last access (the second read of
  // 06:30) failing: the result says so.
  int accesses = demod_.accesses();
  // The wake-up has set 00:19, and an awake chip is left alone, so it must be cleared before each
  // repeat. One repeat measures the number of bus accesses, and the next fails exactly that
  // access, so the test needs no fixed count when the sequence changes.
  demod_.Set(0x00, 0x19, 0);
  ATBM78xStandByWakeUp();
  int per_wakeup = demod_.accesses() - accesses;
  demod_.Set(0x00, 0x19, 0);
  demod_.faults().FailAccessAt(per_wakeup);
  EXPECT_EQ(ATBM78xStandByWakeUp(), ATBM78x_I2C_ERROR);
}

class ChipA4StandbyTest : public ChipA4Test {};

// Bit 6 of 06:1c is preset to show that only bit 0 changes: 0x40 becomes 0x41 in standby. A
// terrestrial wake-up clears the standby bit in 06:00 but leaves 06:1c at 0x41.
TEST_F(ChipA4StandbyTest, StandbySetsAndSatelliteWakeUpClearsBit0Of061c) {
  demod_.Set(0x06, 0x1c, 0x40);
  EXPECT_EQ(ATBM78xStandBy(), 0);
  EXPECT_EQ(demod_.Get(0x06, 0x1c), 0x41);
  EXPECT_EQ(demod_.Get(0x06, 0x00) & 0x02, 0x02);

  chip_.gstATBM78xDvbConfig.ui8ConfigDVBType = ATBM78x_DVB_TYPE_TERRESTRIAL;
  EXPECT_EQ(ATBM78xStandByWakeUp(), 0);
  EXPECT_EQ(demod_.Get(0x06, 0x1c), 0x41);
  EXPECT_EQ(demod_.Get(0x06, 0x00) & 0x02, 0);

  // Standby has to run again, because a wake-up of a chip that is already awake writes nothing.
  // With the satellite type configured, the wake-up takes 06:1c back to 0x40.
  EXPECT_EQ(ATBM78xStandBy(), 0);
  chip_.gstATBM78xDvbConfig.ui8ConfigDVBType = ATBM78x_DVB_TYPE_SATELLITE;
  EXPECT_EQ(ATBM78xStandByWakeUp(), 0);
  EXPECT_EQ(demod_.Get(0x06, 0x1c), 0x40);
}

// 0x08 is the value the clock setups leave in 06:0e, so 0x09 shows that suspend adds bit 0 without
// disturbing the rest.
TEST_F(ClockTest, SuspendSetsBit0Of060e) {
  demod_.Set(0x06, 0x0e, 0x08);
  EXPECT_EQ(ATBM78xSusPend(), 0);
  EXPECT_EQ(demod_.Get(0x06, 0x0e), 0x09);
  EXPECT_EQ(demod_.Get(0x00, 0x19), 0);
}

TEST_F(ClockTest, CurrentTimeInMillisecondsOnTheDvbCoreTimeBase) {
  int64_t start = torvane::kshim::NowNs();
  torvane::kshim::AdvanceNs(5123456789);
  // The start time is added before the division, since the two remainders can carry into one more
  // millisecond. The count is cut to 32 bits and returned as an int, so it wraps; compare times by
  // difference, as the check below does.
  EXPECT_EQ(ATBM78xGetCurrentTime(), static_cast<int>(static_cast<uint32_t>((start + 5123456789) / 1000000)));
  int before = ATBM78xGetCurrentTime();
  ATBM78xSleep(20);
  EXPECT_EQ(ATBM78xGetCurrentTime() - before, 20);
  // A zero sleep still goes through the delay call, with a range of 0 to 1000 microseconds.
  ATBM78xSleep(0);
  auto d = Delays().back();
  EXPECT_EQ(d.min_us, 0);
  EXPECT_EQ(d.max_us, 1000);
}

// The first chip initialisation hands the clock-mode parameters over; values
// the tables do not cover, or without clock data, are refused with a log line
// and the modes in use stay.
TEST_F(ClockTest, FirstChipInitValidatesTheClockModeParameters) {
  // The record starts zeroed, so the ts_out_order of 1 checked below comes from the
  // initialisation.
  struct atbm78x_demod demod {};
  ASSERT_TRUE(torvane::kshim::SetParam("dravoline", "dvbs_clock_mode", "3"));
  ASSERT_TRUE(torvane::kshim::SetParam("dravoline", "dvbc_clock_mode", "2"));
  EXPECT_EQ(ATBM78x_demod_init(&demod), 0);
  EXPECT_EQ(chip_.WagtailDVBSxClkMode, WAGTAIL_CLOCK_DVBSX_MODE_4);
  EXPECT_EQ(chip_.WagtailDVBCxClkMode, WAGTAIL_CLOCK_DVBCX_MODE_3);
  EXPECT_EQ(demod.config.ts_out_order, 1);
  EXPECT_EQ(chip_.gstATBM78xDvbConfig.ui32DemodClkKHz, 24000u);
  EXPECT_EQ(chip_.gstATBM78xDvbConfig.GpioPinConfigs.GPO1PinAgcDvbS, ATBM78x_PIN_IF_AGC_S);
  EXPECT_EQ(chip_.gstATBM78xDvbConfig.DvbSxTunerInput.ui32SymbolRateHz, 27000000u);

  ASSERT_TRUE(torvane::kshim::SetParam("dravoline", "dvbs_clock_mode", "1"));
  ASSERT_TRUE(torvane::kshim::SetParam("dravoline", "dvbc_clock_mode", "9"));
  // A refused parameter is logged but does not fail the initialisation. Both modes stay at the
  // values accepted by the first call: satellite 3 and cable 2.
  EXPECT_EQ(ATBM78x_demod_init(&demod), 0);
  EXPECT_EQ(chip_.WagtailDVBSxClkMode, WAGTAIL_CLOCK_DVBSX_MODE_4);
  EXPECT_EQ(chip_.WagtailDVBCxClkMode, WAGTAIL_CLOCK_DVBCX_MODE_3);
  EXPECT_TRUE(LogContains("dvbs_clock_mode 1 not supported"));
  EXPECT_TRUE(LogContains("dvbc_clock_mode 9 out of range 0..3, keeping mode 2"));
  EXPECT_TRUE(LogContains("ATBM78X: ATBM78x_demod_init: [id 0] ok."));

  // Puts back the defaults, which ModuleParametersAndStart expects to read.
  ASSERT_TRUE(torvane::kshim::SetParam("dravoline", "dvbs_clock_mode", "2"));
  ASSERT_TRUE(torvane::kshim::SetParam("dravoline", "dvbc_clock_mode", "0"));
}

// Module start initialises the device mutex, so it runs without it held.
class ModuleStartTest : public ChipTest {
 protected:
  ModuleStartTest() : ChipTest(0xa8, false) {}
};

// The reference the module holds on itself makes an unload fail with -EBUSY, and the missing log
// line shows that its exit function was not run.
TEST_F(ModuleStartTest, TheModulePinsItselfOnceItsCallbackIsRegistered) {
  ASSERT_EQ(torvane::kshim::ModuleInit("dravoline"), 0);
  EXPECT_EQ(torvane::kshim::ModuleRefs("dravoline"), 1);
  EXPECT_EQ(torvane::kshim::ModuleUnload("dravoline"), -EBUSY);
  EXPECT_FALSE(LogContains("atbmfrontend_exit"));
}

TEST_F(ModuleStartTest, ModuleParametersAndStart) {
  struct Case {
    const char* name;
    const char* value;
  } cases[] = {{"atbm7821_debug", "0"},      {"dvbt_iq_swap", "0"},        {"dvbc_iq_swap", "0"},
               {"dvbs_iq_swap", "1"},        {"dvbs_agc_polarity", "1"},   {"dvbs_lnb_en", "0"},
               {"dvbs_lnb_sel", "0"},        {"dvbs_clock_mode", "2"},     {"dvbc_clock_mode", "0"},
               {"dvbt2_mplp_retune", "0"},   {"dvbt2_mplp_delay", "800"},  {"dvbt2_t_delay", "500"},
               {"clk_const", "1"},           {"clk_pol", "1"},             {"i2c_repeater", "0"},
               {"tone_level", "4"},          {"dvbc_tune_timeout", "1800"}, {"dvbc_tune_lock_timeout", "600"},
               {"dvbc_tune_symbol_timeout", "100"}};
  // Comparing the count as well as each entry means that a new parameter fails the test until it
  // is added to the table.
  EXPECT_EQ(torvane::kshim::ParamNames("dravoline").size(), std::size(cases));
  for (const auto& c : cases) {
    EXPECT_EQ(torvane::kshim::GetParam("dravoline", c.name), c.value) << c.name;
    EXPECT_EQ(torvane::kshim::ParamPerm("dravoline", c.name), 0644u) << c.name;
  }
  // 256 does not fit in a byte and is refused when the parameter is set. Smaller values outside
  // the tables, such as 9 for dvbc_clock_mode, are accepted at that point and refused by the chip
  // initialisation.
  EXPECT_FALSE(torvane::kshim::SetParam("dravoline", "dvbs_clock_mode", "256"));
  EXPECT_EQ(torvane::kshim::ModuleInfo("dravoline", "license"), "GPL");
  EXPECT_EQ(torvane::kshim::ModuleInfo("dravoline", "version"), "V2.16");
  EXPECT_EQ(torvane::kshim::ModuleInit("dravoline"), 0);
  // Module start must hand the board this exact attach function, since that is how the board
  // reaches the driver.
  EXPECT_EQ(torvane::ksim::Board::Get().DemodCallback(QV_DTV_DEMOD_ATBM7821), &atbm7821_attach);
  EXPECT_TRUE(LogContains("ATBM78X: atbmfrontend_init demod driver version: V2.16 ("));
  // Calls the exit function directly; an ordinary unload would be refused with -EBUSY.
  torvane::kshim::ModuleExit("dravoline");
  EXPECT_TRUE(LogContains("ATBM78X: atbmfrontend_exit: ok."));
}

}  // namespace
}  // namespace dravoline_test
