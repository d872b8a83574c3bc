// The single-cable commands and the symbol-rate scanner on the demodulator
// model, against the words of scan_words.py.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <vector>

#include "chip_fixture.h"

namespace dravoline_test {
namespace {

#include "scan_words.inc"

using torvane::kshim::LogContains;

// Drives the single-cable command builders and the symbol-rate scanner against the register model,
// comparing bytes, register writes and decoded values with literals and the included word tables.
// Builder tests read the finished command from the caller's struct and, where it is sent, from the
// message block too. Scanner tests plant detector registers, run one scanner step and read the
// global gScanedParams or the model's write log. Because the scanner and the single-cable code
// keep state in globals, each test sets or clears what it depends on before the call under test.
class ScanChipTest : public SatChipTest {
 protected:
  // The single-cable flag and parameters are globals that outlive a fixture, so they are cleared
  // here; otherwise one test's band or bank would show up in the next.
  void SetUp() override {
    SatChipTest::SetUp();
    ATBM78xDVBSxBlindScanUnicableEnable = 0;
    std::memset(&gATBM78xUnicableParams, 0, sizeof gATBM78xUnicableParams);
  }
  void TearDown() override {
    // DetectorEntriesDecodeAsTheEncoderSays leaves the flag at its last row's value, so it is put
    // back to 0 for whatever test runs next.
    ATBM78xDVBSxBlindScanUnicableEnable = 0;
    SatChipTest::TearDown();
  }
  // The detector reports these entries: 15:91 done with the count, and a
  // write of the index to 15:8a shows that entry at 15:8b..90.
  void PlantEntries(std::vector<std::vector<uint8_t>> entries, uint8_t count_reg) {
    // The callback reads entries_ through this, so a later call swaps the entries and needs no
    // second hook. That is why the early return below comes after the new data and the count
    // register are stored.
    entries_ = std::move(entries);
    demod_.Set(0x15, 0x91, count_reg);
    if (hooked_) return;
    hooked_ = true;
    // The callback holds this, so the model must see no more writes once entries_ is destroyed.
    demod_.OnWrite([this](torvane::ksim::DemodModel& m, uint8_t base, uint8_t offset, uint8_t value) {
      // An index past the last planted entry leaves 15:8b..90 as they were, so a scanner that
      // reads too far sees the previous entry again.
      if (base != 0x15 || offset != 0x8a || value >= entries_.size()) return;
      // Six bytes are read without a size check, so each planted entry must hold at least six.
      for (int j = 0; j < 6; ++j) m.Set(0x15, static_cast<uint8_t>(0x8b + j), entries_[value][j]);
    });
  }
  std::vector<uint8_t> SentMessage() const {
    // Gives the message of the latest start, or an empty vector when nothing was sent, which
    // matches no expected command.
    auto starts = block_.Starts();
    return starts.empty() ? std::vector<uint8_t>{} : starts.back().message;
  }
  std::vector<std::vector<uint8_t>> entries_;
  bool hooked_ = false;
};

// --- Single-cable commands --------------------------------------------------

TEST_F(ScanChipTest, ChannelChangeBuildersMatchTheEncoder) {
  // Each row names its builder by standard: 1 and 2 pick the two plain forms, and any other value
  // picks the PIN form, which alone uses w.pin.
  for (const auto& w : kUnicableWords) {
    ATBM78x_UNICABLE_PARAMS p = {};
    p.UserBand = w.ub;
    p.Bank = w.bank;
    p.u32ChannelCenterFrequencyMHz = w.centre;
    p.UserBandFrequencyMHz = w.ub_mhz;
    p.UncommittedSwitches = w.uncommitted;
    p.CommittedSwitches = w.committed;
    stATBM78x_UNICABLE_COMMAND cmd = {};
    ATBM78x_STATUS st = w.standard == 1   ? ATBM78xDVBSxUnicableODU_Channel_Change(&cmd, &p)
                        : w.standard == 2 ? ATBM78xDVBSxUnicable2ODU_Channel_Change(&cmd, &p)
                                          : ATBM78xDVBSxUnicableODU_Channel_Change_MDU(&cmd, &p, w.pin);
    SCOPED_TRACE(testing::Message() << "standard " << w.standard << " ub " << int(w.ub) << " centre "
                                    << w.centre);
    EXPECT_EQ(st, w.result);
    EXPECT_EQ(cmd.length, w.length);
    // Result and length are checked for refused rows too; the bytes are compared only when the
    // builder accepted the input.
    if (w.result == 0) {
      EXPECT_EQ(std::vector<uint8_t>(cmd.u8UnicableCmd, cmd.u8UnicableCmd + cmd.length),
                std::vector<uint8_t>(w.bytes, w.bytes + w.length));
    }
  }
  EXPECT_TRUE(block_.Starts().empty());  // the channel-change builders send nothing
}

TEST_F(ScanChipTest, SentCommandsAndTheirPinForms) {
  // The two configurations differ only in their first member, 2 against 3. The first finds a table
  // row and ends in 0x1e; the second finds none and ends in 0xff, yet the builder still returns 0.
  const strATBM78x_UNICABLE_CONFGI_NB some = {2, 4, 1, 6, 0};
  const strATBM78x_UNICABLE_CONFGI_NB none = {3, 4, 1, 6, 0};
  struct Case {
    const char* name;
    std::function<ATBM78x_STATUS(stATBM78x_UNICABLE_COMMAND*)> build;
    std::vector<uint8_t> bytes;
  } cases[] = {
      {"power off", [](auto* c) { return ATBM78xDVBSxUnicableODU_PowerOff(c, 3); }, {0xe0, 0x10, 0x5a, 0x60, 0x00}},
      {"signal on", [](auto* c) { return ATBM78xDVBSxUnicableODU_UBxSignal_ON(c); }, {0xe0, 0x10, 0x5b, 0x00, 0x00}},
      {"config", [&](auto* c) { return ATBM78xDVBSxUnicableODU_Config(c, 2, some); }, {0xe0, 0x10, 0x5b, 0x41, 0x1e}},
      {"config, no row", [&](auto* c) { return ATBM78xDVBSxUnicableODU_Config(c, 2, none); },
       {0xe0, 0x10, 0x5b, 0x41, 0xff}},
      {"LO", [](auto* c) { return ATBM78xDVBSxUnicableODU_LoFreq(c, 1, ATBM78x_UNICABLE_LO_10600); },
       {0xe0, 0x10, 0x5b, 0x22, 0x04}},
      {"power off PIN", [](auto* c) { return ATBM78xDVBSxUnicableODU_PowerOff_MDU(c, 3, 0x99); },
       {0xe0, 0x10, 0x5c, 0x60, 0x00, 0x99}},
      {"signal on PIN", [](auto* c) { return ATBM78xDVBSxUnicableODU_UBxSignal_ON_MDU(c, 0x01); },
       {0xe0, 0x10, 0x5d, 0x00, 0x00, 0x01}},
      {"config PIN", [&](auto* c) { return ATBM78xDVBSxUnicableODU_Config_MDU(c, 7, some, 0xfe); },
       {0xe0, 0x10, 0x5d, 0xe1, 0x1e, 0xfe}},
      {"config PIN, no row", [&](auto* c) { return ATBM78xDVBSxUnicableODU_Config_MDU(c, 7, none, 0xfe); },
       {0xe0, 0x10, 0x5d, 0xe1, 0xff, 0xfe}},
      {"LO PIN", [](auto* c) { return ATBM78xDVBSxUnicableODU_LoFreq_MDU(c, 0, ATBM78x_UNICABLE_LO_WB_13450, 7); },
       {0xe0, 0x10, 0x5d, 0x02, 0x14, 0x07}},
  };
  // The band sits in the top three bits of the fourth byte: band 3 gives 0x60, and band 2 with low
  // bits 1 gives 0x41. The PIN forms change 5a/5b to 5c/5d and append the PIN as a sixth byte.
  for (const auto& c : cases) {
    stATBM78x_UNICABLE_COMMAND cmd = {};
    EXPECT_EQ(c.build(&cmd), 0) << c.name;
    EXPECT_EQ(std::vector<uint8_t>(cmd.u8UnicableCmd, cmd.u8UnicableCmd + cmd.length), c.bytes) << c.name;
    // SentMessage returns the latest start, and neighbouring cases have different bytes, so a case
    // that sent nothing would be compared with its predecessor's message and fail.
    EXPECT_EQ(SentMessage(), c.bytes) << c.name;  // on the bus as built
  }
}

TEST_F(ScanChipTest, ConfigurationNumberIsTheLastMatchingRow) {
  for (const auto& row : ConfigNb_Table) {
    stATBM78x_UNICABLE_COMMAND cmd = {};
    strATBM78x_UNICABLE_CONFGI_NB cfg = row;
    cfg.u8ConfigNb = 0;  // the fifth byte does not select
    ATBM78xDVBSxUnicableODU_Config(&cmd, 0, cfg);
    // The expected number comes from the row itself, so rows that agree in their other fields must
    // also agree in this number for the loop to pass.
    EXPECT_EQ(cmd.u8UnicableCmd[4], row.u8ConfigNb);
  }
}

TEST_F(ScanChipTest, SendersRefuseOversizedCommandsAndKeepAtMostSixReplyBytes) {
  // The length of 7 is what gets refused, and it must be refused before any start reaches the
  // message block.
  stATBM78x_UNICABLE_COMMAND cmd = {{0xe0, 0x10, 0x5a, 0, 0xfc}, 7};
  EXPECT_EQ(ATBM78xDVBSxSendUnicableCommand(&cmd), ATBM78x_FAILED);
  EXPECT_TRUE(block_.Starts().empty());

  // Eight reply bytes are scripted so that the limit shows: six are kept and Rxlength says 6, not
  // 8.
  block_.ScriptReply({1, 2, 3, 4, 5, 6, 7, 8});
  stATBM78x_UNICABLE_BIDIR_COMMAND bidir = {{0x7b, 0x01, 0x02, 0x03}, 4, {}, 0};
  EXPECT_EQ(ATBM78xDVBSxSendUnicableBiDirCommand(&bidir), 0);
  EXPECT_EQ(bidir.Rxlength, 6);
  EXPECT_EQ(std::vector<uint8_t>(bidir.u8UnicableRxBuffer, bidir.u8UnicableRxBuffer + 6),
            (std::vector<uint8_t>{1, 2, 3, 4, 5, 6}));
  // Exactly one start also proves that the refused command above added none; the assertion guards
  // the index on the next line.
  ASSERT_EQ(block_.Starts().size(), 1u);
  EXPECT_TRUE(block_.Starts()[0].reply_enabled);
}

TEST_F(ScanChipTest, ParamsForScanStoreBandFrequencyAndBank) {
  // The arguments are band, frequency in MHz, then bank. SetUp zeroed the struct, so the values
  // checked below can only come from this call.
  ATBM78xSetUnicableParamsForScan(4, 1420, 6);
  EXPECT_EQ(gATBM78xUnicableParams.UserBand, 4);
  EXPECT_EQ(gATBM78xUnicableParams.UserBandFrequencyMHz, 1420u);
  EXPECT_EQ(gATBM78xUnicableParams.Bank, 6);
}

// --- Symbol-rate scanner ------------------------------------------------------

TEST_F(ScanChipTest, DetectorEntriesDecodeAsTheEncoderSays) {
  for (const auto& e : kScanEntries) {
    // The decoded values depend on the ADC clock, the IQ swap mode and the single-cable flag as
    // well as on the six bytes, so every row sets all of them before the read.
    chip_.gstATBM78xDvbConfig.ui32DVBSAdcClkKHz = e.adc_khz;
    chip_.gstATBM78xDvbConfig.DvbSxTunerInput.ui8IQSwapMode = e.iq_swap;
    ATBM78xDVBSxBlindScanUnicableEnable = e.unicable;
    PlantEntries({std::vector<uint8_t>(e.b, e.b + 6)}, 0x81);
    ASSERT_EQ(ATBM78xGetScanedSymbols(), 0);
    SCOPED_TRACE(testing::Message() << e.adc_khz << " kHz, iq " << int(e.iq_swap) << " single-cable "
                                    << int(e.unicable) << ", offset " << e.cfo);
    // Stops here if no entry was stored, since slot 0 would then hold leftovers from an earlier
    // row.
    ASSERT_EQ(gScanedParams.u8ScanedSymbolNum, 1);
    const auto& s = gScanedParams.ScanedSymbols[0];
    EXPECT_EQ(s.i32ScanedCFO, e.cfo);
    EXPECT_EQ(s.u32CoarseSymbolRateKHz, e.coarse);
    EXPECT_EQ(s.u32SymbolRateKHz, e.rate);
    EXPECT_EQ(s.u32absCFO, static_cast<uint32_t>(std::abs(e.cfo)));
  }
}

// The top bit of 15:91 means done and the low seven hold the count: 0x82 is done with two, 0x80
// done with none. 0x05 lacks the top bit, so the scanner polls 150 times, then returns 0 with an
// empty list.
TEST_F(ScanChipTest, DetectorCountPollsAndBounds) {
  const std::vector<uint8_t> entry(kScanEntries[0].b, kScanEntries[0].b + 6);
  struct Case {
    const char* name;
    uint8_t reg;
    int entries;
    int polls;
  } cases[] = {
      {"two", 0x82, 2, 1},
      {"0xff counts as none", 0xff, 0, 1},
      {"done with none", 0x80, 0, 1},
      {"60 kept to 50", 0x80 | 60, ATBM78x_SCANED_SYMBOLS_MAX, 1},
      {"never done", 0x05, 0, 150},
  };
  for (const auto& c : cases) {
    // Sixty entries are planted in every case, so the count register and the scanner's own limit
    // decide the result, not a shortage of entries.
    PlantEntries(std::vector<std::vector<uint8_t>>(60, entry), c.reg);
    gScanedParams.u8ScanedSymbolNum = 9;  // a stale scan is cleared
    // The model's read counter runs on across cases, so the polls are taken as a difference.
    int before = demod_.Reads(0x15, 0x91);
    ASSERT_EQ(ATBM78xGetScanedSymbols(), 0) << c.name;
    EXPECT_EQ(gScanedParams.u8ScanedSymbolNum, c.entries) << c.name;
    EXPECT_EQ(demod_.Reads(0x15, 0x91) - before, c.polls) << c.name;
  }
}

TEST_F(ScanChipTest, ZeroAdcClockSkipsTheStepWithALine) {
  chip_.gstATBM78xDvbConfig.ui32DVBSAdcClkKHz = 999;  // below 1 MHz: M = 0
  // Emptying the log first makes the check below mean that the refused step wrote no register at
  // all.
  demod_.ClearWrites();
  EXPECT_EQ(ATBM78xSetDvbSxSymbolScan10M(), ATBM78x_BAD_PARAMETER);
  EXPECT_TRUE(demod_.Writes().empty());
  // A finished detector with a valid entry is planted, so the refusal can only come from the
  // clock.
  PlantEntries({std::vector<uint8_t>(kScanEntries[0].b, kScanEntries[0].b + 6)}, 0x81);
  EXPECT_EQ(ATBM78xGetScanedSymbols(), ATBM78x_BAD_PARAMETER);
  EXPECT_EQ(gScanedParams.u8ScanedSymbolNum, 0);
  EXPECT_TRUE(LogContains("satellite ADC clock is 0"));
}

TEST_F(ScanChipTest, ScanSetUpWords) {
  // Seeded with the top bit set: the set-up must clear just that bit, 0xaa to 0x2a, and keep the
  // rest.
  demod_.Set(0x15, 0x34, 0xaa);
  demod_.Set(0x06, 0x23, 0x5c);
  ASSERT_EQ(ATBM78xSetDvbSxSymbolScan(), 0);
  // 0x60000 / 102 = 3855 = 0x0f0f; 0x10000 - 3855 = 0xf0f1.
  auto w = WritesFrom(0x09, 0xa6);
  // The order counts as well as the values. Both 16-bit words go low byte first, so 0xf0f1 appears
  // as 0xf1 then 0xf0, and 00:05 is pulsed 1 then 0 at the end.
  std::vector<RegWrite> expected = {W(0x09, 0xa6, 1), W(0x15, 0x59, 0), W(0x15, 0x95, 0), W(0x00, 0x09, 0),
                                    W(0x00, 0x0a, 0), W(0x00, 0x14, 0), W(0x00, 0x15, 0), W(0x15, 0x20, 0x0f),
                                    W(0x15, 0x21, 0x0f), W(0x15, 0x22, 0xf1), W(0x15, 0x23, 0xf0),
                                    W(0x15, 0x34, 0x2a), W(0x00, 0x05, 1), W(0x00, 0x05, 0)};
  EXPECT_EQ(w, expected);
  // The analog reset around the clock keeps 06:23.
  EXPECT_EQ(demod_.Get(0x06, 0x23), 0x5c);
  EXPECT_EQ(demod_.Get(0x00, 0x04), 1);
}

TEST_F(ScanChipTest, SortByAbsoluteOffsetLeavesTheCoarseRate) {
  gScanedParams = {};
  const int32_t cfo[] = {-900, 300, -100, 2000};
  for (int i = 0; i < 4; ++i) {
    auto& e = gScanedParams.ScanedSymbols[i];
    e.i32ScanedCFO = cfo[i];
    e.u32absCFO = std::abs(cfo[i]);
    e.u32SymbolRateKHz = 1000 + i;
    e.u32CoarseSymbolRateKHz = 50 + i;
  }
  gScanedParams.u8ScanedSymbolNum = 4;
  ATBM78xSortSymbolRateAndCFO();
  // Only offset and rate move. Slot 0 ends with -100 and rate 1002, which came from slot 2, but
  // keeps coarse rate 50, so after sorting a coarse rate no longer belongs to the rate beside it.
  const int32_t sorted[] = {-100, 300, -900, 2000};
  const uint32_t rates[] = {1002, 1001, 1000, 1003};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(gScanedParams.ScanedSymbols[i].i32ScanedCFO, sorted[i]);
    EXPECT_EQ(gScanedParams.ScanedSymbols[i].u32SymbolRateKHz, rates[i]);
    EXPECT_EQ(gScanedParams.ScanedSymbols[i].u32CoarseSymbolRateKHz, 50u + i);
  }
}

TEST_F(ScanChipTest, AutomaticSearchTriesDistinctRatesInRange) {
  // Rates out of 1991..45099 and near-repeats (within rate / 900) are skipped;
  // nothing locks, so each candidate gets a mode set and the result is 45000.
  gScanedParams = {};
  // 27520 is 20 from 27500, inside 27520 / 900 = 30, and is skipped. 27531 is 31 away and is
  // tried, although it is only 11 from 27520: skipped rates do not count as neighbours.
  const uint32_t rates[] = {1990, 27500, 27520, 45100, 3000, 27531};
  for (int i = 0; i < 6; ++i) gScanedParams.ScanedSymbols[i].u32SymbolRateKHz = rates[i];
  gScanedParams.u8ScanedSymbolNum = 6;
  demod_.ClearWrites();
  // Starts at a value that is neither locked nor unlocked, so the 0 below must have been written
  // by the call.
  uint8_t lock = 9;
  ATBM78xAutoSymbolLockLoopCheck(&lock);
  EXPECT_EQ(lock, 0);
  // One rate programming (15:55..58, Bd) per candidate, in the entries' order.
  std::vector<uint32_t> tried;
  auto w = demod_.Writes();
  for (size_t i = 0; i + 3 < w.size(); ++i)
    if (w[i].base == 0x15 && w[i].offset == 0x55)
      tried.push_back(w[i].value | w[i + 1].value << 8 | w[i + 2].value << 16 | uint32_t(w[i + 3].value) << 24);
  // The four bytes are joined low byte first, so 27500 kBd appears as e0 9d a3 01, which is
  // 27500000 Bd.
  EXPECT_EQ(tried, (std::vector<uint32_t>{27500000, 3000000, 27531000}));
}

}  // namespace
}  // namespace dravoline_test
