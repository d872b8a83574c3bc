// The satellite tuner: power-on per crystal, tuning, I2C retries, lock,
// sleep and wake-up, the signal-level estimate, the state dump, two tuners.
#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "tuner_fixture.h"

namespace torvane::ksim {
// Drives the attached tuner operations, and some chip-layer calls directly, against a register
// model of the chip on a simulated bus. Each test attaches a frontend, sets registers or injects
// faults, makes the call, then compares the model's write log, read counts, delays and kernel log
// with expected values. Register sequences are written as hex text and parsed into write records,
// so order and repeats count. Direct chip-layer calls go through Locked, because that layer
// expects the module mutex to be held. The printer here makes a mismatch readable as the same hex
// text.
inline void PrintTo(const TunerModel::Write& w, std::ostream* os) {
  char text[8];
  std::snprintf(text, sizeof text, "%02x=%02x", w.reg, w.value);
  *os << text;
}
}  // namespace torvane::ksim

namespace kelmarine_test {
namespace {

using torvane::kshim::LogContains;
using torvane::kshim::LogCount;
using Writes = std::vector<torvane::ksim::TunerModel::Write>;

// "04=c1 2b=95 ..." as the tuner's write log.
Writes Golden(const std::string& text) {
  // Both numbers are hex. A malformed item fails the test at once by name but is still pushed, so
  // the list keeps its length.
  Writes out;
  std::istringstream in(text);
  std::string item;
  while (in >> item) {
    unsigned reg = 0, value = 0;
    EXPECT_EQ(std::sscanf(item.c_str(), "%x=%x", &reg, &value), 2) << item;
    out.push_back({static_cast<uint8_t>(reg), static_cast<uint8_t>(value)});
  }
  return out;
}

// The power-on sequence around the crystal block, as written down for the chip.
const char kPowerOnHead[] = "04=04 04=05 1a=13 41=53 38=9b 39=15 3a=00 3b=00 3c=0c 0c=e2 2e=6f";
// 120 writes; with the 11 of the head and the 10 of the crystal block they make the 141 expected
// below. Some registers come twice with different values, such as 18=4b and later 18=0c, so the
// order is part of the check.
const char kPowerOnTail[] =
    "2f=57 0d=70 18=4b 30=ff 5c=ff 65=00 70=3f 71=3f 53=a8 46=21 47=84 48=10 49=08 60=80 61=80 6a=08 "
    "6b=63 69=f8 57=64 05=aa 06=aa 15=ae 4a=67 4b=77 4f=40 5b=20 "
    "16=0c 18=0c 30=1c 5c=2c 6c=3c 6e=3c "
    "1b=7c 1d=bd 1f=bd 21=be 23=be 25=fe 27=ff 29=ff b3=ff b5=ff "
    "17=f0 19=f0 31=f0 5d=f0 6d=f0 6f=f1 "
    "1c=f5 1e=35 20=79 22=9d 24=be 26=be 28=be 2a=cf b4=df b6=0f "
    "b7=15 b9=6c bb=63 bd=5a bf=5a c1=55 c3=55 c5=47 a3=53 a5=4f a7=4e a9=4e ab=54 ad=31 af=43 b1=9f "
    "b8=6c ba=92 bc=8a be=8a c0=82 c2=93 c4=85 c6=77 a4=82 a6=7e a8=7d aa=6f ac=65 ae=43 b0=9f b2=f0 "
    "81=92 82=b4 83=b3 84=ac 85=ba 86=bc 87=af 88=a2 89=ac 8a=a9 8b=9b 8c=7d 8d=74 8e=9f 8f=f0 "
    "90=15 91=39 92=30 93=27 94=29 95=0d 96=10 97=1e 98=1a 99=19 9a=19 9b=32 9c=1f 9d=31 9e=43";

TEST_F(TunerTest, PowerOnWritesTheCrystalBlockOfItsCrystal) {
  // 30 MHz has no attach code: it is kept from the parameter by an unknown one.
  struct Case {
    unsigned short xtal;
    uint8_t code;
    const char* block;
  } cases[] = {
      {24000, 1, "72=08 73=00 74=80 75=07 76=10 77=9a 79=04 7a=b0 7b=00 7c=00"},
      {27000, 2, "72=07 73=10 74=71 75=06 76=40 77=89 79=04 7a=2a 7b=aa 7c=ab"},
      {30000, 200, "72=06 73=60 74=66 75=05 76=a0 77=7b 79=03 7a=c0 7b=00 7c=00"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.xtal);
    // Set before the attach: codes 1 and 2 overwrite it with the same value, while code 200 leaves
    // it, which is how 30000 gets into the record.
    RDA5815M_Xtal = c.xtal;
    cfg_.xtal = c.code;
    // Attaching again in each round zeroes the record and clears the write log, so init runs the
    // full sequence for the new crystal.
    struct rda5815m_device* dev = Attach();
    torvane::kshim::ClearDelays();
    EXPECT_EQ(fe_.ops.tuner_ops.init(&fe_), 0);
    Writes want = Golden(std::string(kPowerOnHead) + " " + c.block + " " + kPowerOnTail);
    EXPECT_EQ(want.size(), 141u);
    EXPECT_EQ(tuner_.Writes(), want);
    EXPECT_EQ(dev->inited, 1);
    EXPECT_TRUE(LogContains("[rda5815m] rda5815m_init OK."));
    // 1 ms before, 10 ms after, as 1 ms busy waits.
    EXPECT_EQ(torvane::kshim::Delays().size(), 11u);
    EXPECT_EQ(fe_.ops.tuner_ops.init(&fe_), 0);  // inited: nothing again
    EXPECT_EQ(tuner_.Writes().size(), 141u);
  }
}

TEST_F(TunerTest, CrystalsWithoutChipDataAreRefusedWithoutAWrite) {
  // Attach accepts these codes; the refusal comes only when an operation needs the chip data.
  for (uint8_t code : {0, 3}) {  // 16 and 28.8 MHz
    SCOPED_TRACE(code);
    cfg_.xtal = code;
    struct rda5815m_device* dev = Attach();
    EXPECT_EQ(fe_.ops.tuner_ops.init(&fe_), -1);
    // init and set_config share one power-on step, so both fail alike. inited stays 0 after the
    // first failure, which is why the second call tries again instead of returning early.
    EXPECT_EQ(fe_.ops.tuner_ops.set_config(&fe_, nullptr), -1);
    fe_.dtv_property_cache.frequency = 1550000;
    fe_.dtv_property_cache.symbol_rate = 27500000;
    // Tuning is refused as well, by the check of RDA5815mSet's result, which is logged on its own
    // line.
    EXPECT_EQ(fe_.ops.tuner_ops.set_params(&fe_), -1);
    EXPECT_TRUE(tuner_.Writes().empty());
    EXPECT_EQ(dev->inited, 0);
    EXPECT_TRUE(LogContains(code ? "RDA5815mInitial: no chip data for a 28800 kHz crystal, nothing written"
                                 : "RDA5815mInitial: no chip data for a 16000 kHz crystal, nothing written"));
    EXPECT_TRUE(LogContains("[rda5815m] RDA5815mInitial error -1."));
    EXPECT_TRUE(LogContains("[rda5815m] RDA5815mSet error -1."));
  }
}

TEST_F(TunerTest, FailedFirstPowerOnWriteStopsTheSequence) {
  Attach();
  tuner_.faults().FailRegister(0x04, 4);  // all four attempts of 04=04
  EXPECT_EQ(fe_.ops.tuner_ops.init(&fe_), -1);
  EXPECT_TRUE(tuner_.Writes().empty());
  // Three lines for four failed attempts: the last one is not followed by another try. The -5 is
  // -EIO.
  EXPECT_EQ(LogCount("RDA5815M_I2C_Write_Len: error in write rda5815m(addr: 0x18, reg: 0x4), 1 byte(s) should "
                     "be write, ret -5, try again!!!"),
            3);
  EXPECT_TRUE(LogContains("[rda5815m] RDA5815mInitial error -1."));
  EXPECT_FALSE(LogContains("rda5815m_init OK"));
}

TEST_F(TunerTest, TransfersRetryFourTimesAndNeedAnAdapter) {
  struct rda5815m_device* dev = Attach();
  struct Case {
    const char* name;
    int failures;
    int result;
    // One line per failed attempt that is followed by another. Three failures and four failures
    // both give 3 lines; only the result tells them apart.
    int retry_lines;
  } cases[] = {{"once", 1, 1, 1}, {"three times", 3, 1, 3}, {"four times", 4, 0, 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    torvane::kshim::ClearLog();
    tuner_.faults().FailRegister(0x0b, c.failures);
    EXPECT_EQ(Locked([&] { return RDA5815mWriteReg(dev, 0x0b, 0x56); }), c.result);
    EXPECT_EQ(LogCount("error in write rda5815m(addr: 0x18, reg: 0xb), 1 byte(s) should be write, ret -5"),
              c.retry_lines);
    tuner_.faults().FailRegister(0x03, c.failures);
    // A marker value: after four failed attempts the caller's variable must still hold 0x77, so a
    // failed read does not write through the pointer.
    uint8_t v = 0x77;
    tuner_.Set(0x03, 0x03);
    EXPECT_EQ(Locked([&] { return RDA5815mReadReg(dev, 0x03, &v); }), c.result);
    EXPECT_EQ(v, c.result ? 0x03 : 0x77);
    EXPECT_EQ(LogCount("RDA5815M_I2C_Read_Len: error in read rda5815m(addr: 0x18), 1 byte(s) should be read, ret "
                       "-5, try again!!!"),
              c.retry_lines);
  }
  torvane::kshim::ClearLog();
  // One short transfer costs one attempt and the second succeeds, hence the result 1. The -121 in
  // the log is -EREMOTEIO.
  tuner_.faults().ShortAccessAt(1);  // a short transfer is a failed attempt too
  EXPECT_EQ(Locked([&] { return RDA5815mWriteReg(dev, 0x0b, 0x57); }), 1);
  EXPECT_TRUE(LogContains("reg: 0xb), 1 byte(s) should be write, ret -121, try again!!!"));

  // Without an adapter both directions return 0 and log their own error line.
  dev->tuner_client.adapter = nullptr;
  EXPECT_EQ(Locked([&] { return RDA5815mWriteReg(dev, 0x0b, 0x56); }), 0);
  uint8_t v = 0;
  EXPECT_EQ(Locked([&] { return RDA5815mReadReg(dev, 0x03, &v); }), 0);
  EXPECT_TRUE(LogContains("RDA5815M_I2C_Write_Len: tuner i2c adpter NULL error."));
  EXPECT_TRUE(LogContains("RDA5815M_I2C_Read_Len: tuner i2c adpter NULL error."));
}

TEST_F(TunerTest, TuningWritesThePllWordAndTheFilter) {
  struct rda5815m_device* dev = Attach();
  fe_.ops.info.type = FE_QPSK;  // frequencies in kHz
  fe_.dtv_property_cache.frequency = 1550000;
  fe_.dtv_property_cache.symbol_rate = 27500000;
  torvane::kshim::ClearDelays();
  EXPECT_EQ(fe_.ops.tuner_ops.set_params(&fe_), 0);
  // Registers 07 to 0a together hold 0x0812a8a6, or 135440550, which is 1550 x 87381; 87381 is
  // 2^21 / 24 rounded down, for the 24 MHz crystal. The writes to 04 and 2b come in pairs around
  // the PLL word and the filter: c1 then c3, 95 then 97.
  EXPECT_EQ(tuner_.Writes(), Golden("04=c1 2b=95 07=08 08=12 09=a8 0a=a6 0b=56 04=c3 2b=97"));
  EXPECT_EQ(torvane::kshim::Delays().size(), 5u);  // 5 ms as 1 ms busy waits
  EXPECT_EQ(dev->RF_MHz, 1550u);
  EXPECT_EQ(dev->SymbolRate_Kbps, 27500u);
  EXPECT_EQ(dev->inited, 1);

  // Symbol rates in symbols per second. A rate of 0 is accepted and gives the same filter value as
  // 1000000.
  struct Case {
    uint32_t symbol_rate;
    uint8_t filter;
  } cases[] = {{60000000, 0x68}, {1000000, 0x44}, {0, 0x44}};
  for (Case c : cases) {
    tuner_.ClearWrites();
    fe_.dtv_property_cache.symbol_rate = c.symbol_rate;
    EXPECT_EQ(fe_.ops.tuner_ops.set_params(&fe_), 0);
    EXPECT_EQ(tuner_.Get(0x0b), c.filter) << c.symbol_rate;
  }

  fe_.ops.info.type = FE_OFDM;  // any other type: Hz
  fe_.dtv_property_cache.frequency = 1550000000;
  EXPECT_EQ(fe_.ops.tuner_ops.set_params(&fe_), 0);
  EXPECT_EQ(dev->RF_MHz, 1550u);
  // set_frequency always takes Hz: 1000000000 / 1000000 gives 1000, which reaches sfPLL while
  // RF_MHz keeps 1550.
  EXPECT_EQ(fe_.ops.tuner_ops.set_frequency(&fe_, 1000000000), 0);
  EXPECT_EQ(dev->RF_MHz, 1550u);  // set_frequency leaves it
  EXPECT_EQ(dev->sfPLL, 1000u);

  // Four failures use up all attempts of one write. The log shows the chip layer's 255, while the
  // operation itself returns -1.
  tuner_.faults().FailRegister(0x04, 4);
  EXPECT_EQ(fe_.ops.tuner_ops.set_params(&fe_), -1);
  EXPECT_TRUE(LogContains("[rda5815m] RDA5815mSet error 255."));
}

TEST_F(TunerTest, LockNeedsBothLowBitsWithinAHundredReads) {
  Attach();
  uint32_t status = 0;
  // Only one of the two lock bits is set, so the poll runs through all of its 100 reads before it
  // gives up.
  tuner_.Set(0x03, 0x01);
  EXPECT_EQ(fe_.ops.tuner_ops.get_status(&fe_, &status), 0);
  EXPECT_EQ(status, static_cast<uint32_t>(FE_TIMEDOUT));
  EXPECT_EQ(tuner_.Reads(0x03), 100);
  // 0x02 lacks the other bit, and 0x07 shows that higher bits are ignored. The third read ends the
  // poll, which makes 100 + 3 = 103 reads in total.
  tuner_.ScriptReads(0x03, {0x00, 0x02, 0x07});
  EXPECT_EQ(fe_.ops.tuner_ops.get_status(&fe_, &status), 0);
  EXPECT_EQ(status, static_cast<uint32_t>(FE_HAS_LOCK));
  EXPECT_EQ(tuner_.Reads(0x03), 103);
  // The PLL locks 3 ms after the tuning on the virtual clock.
  tuner_.SetValueAt(0x03, torvane::kshim::NowNs() + 3000000, 0x03);
  // The poll ends before the virtual clock has reached the 3 ms, so this call still times out; the
  // one after AdvanceNs finds the lock.
  EXPECT_EQ(fe_.ops.tuner_ops.get_status(&fe_, &status), 0);
  EXPECT_EQ(status, static_cast<uint32_t>(FE_TIMEDOUT));
  torvane::kshim::AdvanceNs(3000000);
  EXPECT_EQ(fe_.ops.tuner_ops.get_status(&fe_, &status), 0);
  EXPECT_EQ(status, static_cast<uint32_t>(FE_HAS_LOCK));
}

TEST_F(TunerTest, SleepAndWakeUpToggleTheRunBit) {
  struct rda5815m_device* dev = Attach();
  dev->inited = 1;
  // The run bit is bit 7: sleep turns 0xc3 into 0x43 and wake-up turns it back, with the other
  // bits kept.
  tuner_.Set(0x04, 0xc3);
  EXPECT_EQ(fe_.ops.tuner_ops.sleep(&fe_), 0);
  EXPECT_EQ(tuner_.Writes(), Golden("04=43"));
  EXPECT_EQ(dev->suspended, 1);
  EXPECT_EQ(dev->inited, 0);
  EXPECT_TRUE(LogContains("[rda5815m] rda5815m_sleep ret 0 OK."));

  // Sleeping a suspended tuner touches no register.
  tuner_.ClearWrites();
  // Set by hand to show that a second sleep clears inited even though it skips the chip.
  dev->inited = 1;
  torvane::kshim::ClearLog();
  EXPECT_EQ(fe_.ops.tuner_ops.suspend(&fe_), 0);
  EXPECT_TRUE(tuner_.Writes().empty());
  EXPECT_EQ(tuner_.Reads(0x04), 1);  // only the first sleep read it
  EXPECT_EQ(dev->inited, 0);
  EXPECT_TRUE(LogContains("[rda5815m] rda5815m_suspend ret 0 OK."));

  EXPECT_EQ(fe_.ops.tuner_ops.resume(&fe_), 0);
  EXPECT_EQ(tuner_.Writes(), Golden("04=c3"));
  EXPECT_EQ(dev->suspended, 0);
  EXPECT_TRUE(LogContains("[rda5815m] rda5815m_resume ret 0 OK."));

  // A chip answering 0 or 0xff has nothing to do; a failed read keeps the flags.
  tuner_.ClearWrites();
  tuner_.Set(0x04, 0xff);
  fe_.ops.tuner_ops.release(&fe_);
  // With 0xff in the register nothing is written and the chip layer answers 1, which still counts
  // as success, so the release marks the tuner suspended.
  EXPECT_TRUE(tuner_.Writes().empty());
  EXPECT_TRUE(LogContains("[rda5815m] rda5815m_release ret 1 OK."));
  // The flags are put back by hand, because a tuner still marked suspended would skip the chip and
  // never meet the fault.
  dev->suspended = 0;
  dev->inited = 1;
  // Eight failures cover two calls of four attempts each: the sleep here and the resume below.
  tuner_.faults().FailRegister(0x04, 8);
  EXPECT_EQ(fe_.ops.tuner_ops.sleep(&fe_), -1);
  EXPECT_TRUE(LogContains("[rda5815m] RDA5815m_Sleep error 2."));
  EXPECT_EQ(dev->inited, 1);
  EXPECT_EQ(dev->suspended, 0);
  // Without this the resume would return 0 without reading the chip.
  dev->suspended = 1;
  EXPECT_EQ(fe_.ops.tuner_ops.resume(&fe_), -1);
  EXPECT_TRUE(LogContains("[rda5815m] RDA5815m_Wakeup error 2."));
  EXPECT_EQ(dev->suspended, 1);
}

TEST_F(TunerTest, RunningStatusAndIdentity) {
  struct rda5815m_device* dev = Attach();
  // 0x00 and 0xff count as no usable answer and give 1. Otherwise bit 7 decides: clear gives 2,
  // set gives 3.
  struct Case {
    uint8_t reg04;
    int status;
  } cases[] = {{0x00, 1}, {0xff, 1}, {0x43, 2}, {0xc3, 3}};
  for (Case c : cases) {
    tuner_.Set(0x04, c.reg04);
    EXPECT_EQ(Locked([&] { return RDA5815m_RunningStatus(dev); }), c.status) << int{c.reg04};
  }
  EXPECT_EQ(Locked([&] { return RDA5815m_CheckExist(dev); }), 0);
  // Register 01 alone gives 2, and with register 00 matching as well the answer becomes 1; with
  // neither it was 0.
  tuner_.Set(0x01, 0xf7);
  EXPECT_EQ(Locked([&] { return RDA5815m_CheckExist(dev); }), 2);
  tuner_.Set(0x00, 0x57);
  EXPECT_EQ(Locked([&] { return RDA5815m_CheckExist(dev); }), 1);
}

TEST_F(TunerTest, SignalLevelFromGainStageBandAndVga) {
  struct rda5815m_device* dev = Attach();
  // Stage code fab (gain stage 10): d16 = 0xbe, d17 = 0x0e.
  tuner_.Set(0x16, 0xbe);
  tuner_.Set(0x17, 0x0e);
  tuner_.Set(0xb7, 128);
  dev->sfPLL = 1550;
  // In tenths of a dB, 541 for the gain stage plus 150 for the VGA make 691; divided by 10 and
  // negated that is -69.
  EXPECT_EQ(Locked([&] { return L1_RF_RDA5815m_RSSI(dev); }), -69);
  s16 strength = 0;
  EXPECT_EQ(fe_.ops.tuner_ops.get_strength(&fe_, &strength), 0);
  EXPECT_EQ(strength, -69);

  // vga 6 gives 7 tenths: band 0 (552) -> 55, band 1 (553) -> 56 dB.
  tuner_.Set(0xb7, 6);
  // The rows sit on both sides of each limit. Frequencies outside 950 to 2150 MHz give 1, a value
  // that the rows inside the range do not produce; 999 and 1000 MHz fall into different bands.
  struct Case {
    unsigned long mhz;
    int dbm;
  } cases[] = {{949, 1}, {950, -55}, {999, -55}, {1000, -56}, {2099, -53}, {2100, -52}, {2150, -52}, {2151, 1}};
  for (Case c : cases) {
    dev->sfPLL = c.mhz;
    EXPECT_EQ(Locked([&] { return L1_RF_RDA5815m_RSSI(dev); }), c.dbm) << c.mhz;
  }
  // An unknown stage code is stage 0; failed reads count as 0.
  dev->sfPLL = 1550;
  tuner_.Set(0x16, 0x00);
  tuner_.Set(0x17, 0x00);
  tuner_.Set(0xb7, 0);
  // The total is negative here, so the negated result is positive: -50 / 10 becomes 5.
  EXPECT_EQ(Locked([&] { return L1_RF_RDA5815m_RSSI(dev); }), 5);  // -50 / 10

  rda5815m_debug = 1;
  tuner_.Set(0x16, 0xbe);
  tuner_.Set(0x17, 0x0e);
  tuner_.Set(0xb7, 128);
  Locked([&] { return L1_RF_RDA5815m_RSSI(dev); });
  EXPECT_TRUE(LogContains("data16=0xbe data17=0xe stage_code=fab RDA5815m_Gain_Stage_10=0xfab"));
  EXPECT_TRUE(LogContains("RSSI = gain[6][10] + vga_gain = -541 + -150 = -69 vga=128 total_gain=69,ssi_num=0"));
  bool alert = false;
  for (const auto& line : torvane::kshim::Log())
    if (line.text.rfind("st1=3 pre=3 st2=2 post=2 i2v=2 filter=3", 0) == 0) alert = line.level == 1;
  EXPECT_TRUE(alert);
}

TEST_F(TunerTest, StateDumpInItsFourForms) {
  struct rda5815m_device* dev = Attach();
  dev->RF_MHz = 1550;
  dev->SymbolRate_Kbps = 27500;
  auto calc_regs = fe_.ops.tuner_ops.calc_regs;
  uint8_t buf[RDA5815M_STATE_TEXT_MAX];
  // The fill pattern shows whether anything was written: the two calls that follow must return 0
  // and leave the first byte at 0xaa.
  std::memset(buf, 0xaa, sizeof buf);
  EXPECT_EQ(calc_regs(&fe_, buf, 0), 0);
  EXPECT_EQ(calc_regs(nullptr, buf, 16), 0);
  EXPECT_EQ(buf[0], 0xaa);

  int n = calc_regs(nullptr, buf, 0);
  std::string text(reinterpret_cast<char*>(buf));
  EXPECT_EQ(n, static_cast<int>(text.size()));
  // Compared as a prefix up to the adapter's "0x", since the pointer text after it varies. The
  // spelling must match the driver's text exactly.
  EXPECT_EQ(text.rfind("[RDA5815M state]:\ninited: 0, suspended: 0\npll_state: 0 (unlocked)\nFrequncy: 1550 MHz\n"
                       "SymbolRate: 27500 Kbps\nXtal: 24 MHz\nXTAL_CAP: 30\ni2c address: 0x18, adapter: 0x",
                       0),
            0u)
      << text;
  EXPECT_NE(text.find("\nVERSION: RDA5815M_v1.6.3\ntuner release version: V2.09 ("), std::string::npos);

  torvane::kshim::ClearLog();
  EXPECT_EQ(calc_regs(nullptr, nullptr, 0), 0);
  EXPECT_EQ(LogCount("[RDA5815M state]:"), 1);
  EXPECT_TRUE(LogContains("Frequncy: 1550 MHz"));
  // Ten lines for the ten fields of one block, so the free second record adds none.
  EXPECT_EQ(torvane::kshim::Log().size(), 10u);
}

TEST_F(TunerTest, StateDumpFitsItsBoundWithEveryFieldAtItsWidest) {
  struct rda5815m_device* dev = Attach();
  dev->inited = 255;
  dev->suspended = 255;
  // The longest text %ld can print on a 64-bit long: a minus sign and 19 digits.
  dev->RF_MHz = static_cast<unsigned long>(LONG_MIN);
  dev->SymbolRate_Kbps = static_cast<unsigned long>(LONG_MIN);
  dev->Xtal = 65535;
  dev->XTAL_CAP = 255;
  dev->tuner_client.addr = 0xffff;
  // The extra 64 zeroed bytes keep the string terminated for the check, whatever length the dump
  // has.
  char buf[RDA5815M_STATE_TEXT_MAX + 64];
  std::memset(buf, 0, sizeof buf);
  int n = fe_.ops.tuner_ops.calc_regs(nullptr, reinterpret_cast<uint8_t*>(buf), 0);
  std::string text(buf);
  EXPECT_EQ(n, static_cast<int>(text.size()));
  EXPECT_NE(text.find("tuner release version: V2.09 ("), std::string::npos) << text;
  // No usable adapter has the widest address: count its text at the widest
  // this word size prints ("0x" and two digits a byte).
  size_t at = text.find("adapter: 0x") + 11, end = text.find('\n', at);
  int widest_pointer = 2 + 2 * static_cast<int>(sizeof(void*));
  // The printed pointer text is swapped for the widest one in the count. The sum must stay below
  // the bound, because the NUL needs the last place.
  EXPECT_LT(n - static_cast<int>(end - at) + widest_pointer, RDA5815M_STATE_TEXT_MAX) << text;
}

TEST_F(TunerTest, TwoFrontendsHaveTheirOwnTunerAndAThirdIsRefused) {
  struct dvb_frontend fe2, fe3;
  std::memset(&fe2, 0, sizeof fe2);
  std::memset(&fe3, 0, sizeof fe3);
  torvane::ksim::TunerModel tuner2;
  bus_.Attach(0x0d, &tuner2);
  struct rda5815m_device* dev = Attach();
  struct tuner_config cfg2 = cfg_;
  cfg2.i2c_addr = 0x0d;
  cfg2.xtal = 2;
  ASSERT_EQ(rda5815m_attach(&fe2, &cfg2), &fe2);
  EXPECT_NE(fe2.tuner_priv, dev);
  // Both records are taken by now, so the third frontend gets NULL even though its config is
  // valid.
  EXPECT_EQ(rda5815m_attach(&fe3, &cfg2), nullptr);
  EXPECT_TRUE(LogContains("[rda5815m] rda5815m_attach: no tuner record left, 2 frontends are attached"));
  EXPECT_EQ(rda5815m_attach(&fe_, &cfg_), &fe_);  // the same frontend again keeps its record
  EXPECT_EQ(fe_.tuner_priv, dev);

  // Each powers on its own chip with its own crystal.
  EXPECT_EQ(fe_.ops.tuner_ops.init(&fe_), 0);
  // The repeated attach of fe_ has just set the module's crystal parameter back to 24000. The 27
  // MHz block in the second chip therefore shows that init uses the crystal stored in the record.
  EXPECT_EQ(fe2.ops.tuner_ops.init(&fe2), 0);
  EXPECT_EQ(tuner_.Get(0x7a), 0xb0);   // 24 MHz block
  EXPECT_EQ(tuner2.Get(0x7a), 0x2a);   // 27 MHz block
  EXPECT_EQ(tuner2.Writes().size(), 141u);

  torvane::kshim::ClearLog();
  fe_.ops.tuner_ops.calc_regs(nullptr, nullptr, 0);
  EXPECT_EQ(LogCount("[RDA5815M state]:"), 2);
  EXPECT_TRUE(LogContains("i2c address: 0x18"));
  EXPECT_TRUE(LogContains("i2c address: 0xd"));
}

TEST_F(TunerTest, SetConfigPowersOnOnceAndOtherOperationsAreInert) {
  struct rda5815m_device* dev = Attach();
  // Forced on, to show that a successful power-on through set_config clears it.
  dev->suspended = 1;
  // FE_QAM has the value 1 seen in the log line. The unsupported type is only reported; the
  // power-on still runs.
  fe_.ops.info.type = FE_QAM;
  EXPECT_EQ(fe_.ops.tuner_ops.set_config(&fe_, nullptr), 0);
  EXPECT_TRUE(LogContains("[rda5815m] rda5815m_set_config: unsupport mode: 1."));
  EXPECT_TRUE(LogContains("[rda5815m] rda5815m_set_config OK."));
  EXPECT_EQ(dev->suspended, 0);
  EXPECT_EQ(tuner_.Writes().size(), 141u);
  // inited is set now, so the count stays at 141 writes.
  EXPECT_EQ(fe_.ops.tuner_ops.set_config(&fe_, nullptr), 0);
  EXPECT_EQ(tuner_.Writes().size(), 141u);

  // Values such as 7 and 9 are markers: get_if_frequency overwrites its argument with 0, while
  // get_frequency and get_rf_strength leave theirs as they were.
  uint32_t freq = 7;
  EXPECT_EQ(fe_.ops.tuner_ops.get_if_frequency(&fe_, &freq), 0);
  EXPECT_EQ(freq, 0u);
  EXPECT_EQ(fe_.ops.tuner_ops.get_if_frequency(&fe_, nullptr), 0);
  freq = 7;
  EXPECT_EQ(fe_.ops.tuner_ops.get_frequency(&fe_, &freq), 0);
  EXPECT_EQ(freq, 7u);
  uint16_t rf = 9;
  EXPECT_EQ(fe_.ops.tuner_ops.get_rf_strength(&fe_, &rf), 0);
  EXPECT_EQ(rf, 9);
  EXPECT_TRUE(LogContains("[rda5815m] rda5815m_get_rf_strength: please use get_strength."));
}

TEST_F(TunerTest, TheModulePinsItselfOnceItsCallbackIsRegistered) {
  EXPECT_EQ(torvane::kshim::ModuleRefs("kelmarine"), 1);
  // The reference the module took on itself at start makes the unload fail with -EBUSY, so the
  // exit function is not run and its log line is absent.
  EXPECT_EQ(torvane::kshim::ModuleUnload("kelmarine"), -EBUSY);
  EXPECT_FALSE(LogContains("driver removed ok"));
}

}  // namespace
}  // namespace kelmarine_test
