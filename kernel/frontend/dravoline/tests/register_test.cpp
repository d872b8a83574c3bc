// Register access, fixed-point helpers and chip controls of the chip layer.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <random>

#include "chip_fixture.h"

namespace dravoline_test {
namespace {

using torvane::kshim::LogContains;

// Drives the chip layer's functions against a simulated demodulator on a simulated bus. A test
// loads registers with demod_.Set, calls a function, then compares its status, its outputs and the
// ordered list from demod_.Writes(). The functions take no chip argument: slave address, adapter
// and DVB type come from chip_, so a test steers them by editing that struct. Expected lists hold
// writes but not reads.
class RegisterTest : public ChipTest {};

// An address byte with bit 7 set is halved to get the bus address, and one below 0x80 is used as
// it stands: 0x80 gives 0x40 and 0xd0 gives 0x68, while 0x40 and 0x38 pass through.
TEST_F(RegisterTest, AddressByteWithBit7IsAnEightBitAddress) {
  struct Case {
    uint8_t byte;
    uint16_t bus;
  };
  for (Case c : {Case{0x80, 0x40}, Case{0x40, 0x40}, Case{0x38, 0x38}, Case{0xd0, 0x68}}) {
    SCOPED_TRACE(c.byte);
    torvane::ksim::DemodModel chip;
    bus_.Attach(c.bus, &chip);
    chip_.ui8ATBM78xSlaveAddress = c.byte;
    EXPECT_EQ(ATBM78xWrite(0x12, 0x34, 0x56), 0);
    EXPECT_EQ(bus_.Addresses().back(), c.bus);
    EXPECT_EQ(chip.Get(0x12, 0x34), 0x56);
    bus_.Detach(c.bus);
  }
  bus_.Attach(0x40, &demod_);
}

TEST_F(RegisterTest, ReadsAndWritesOneRegisterPerTransfer) {
  demod_.Set(0x18, 0x2a, 0x5a);
  uint8_t v = 0;
  EXPECT_EQ(ATBM78xRead(0x18, 0x2a, &v), 0);
  EXPECT_EQ(v, 0x5a);
  EXPECT_EQ(ATBM78xI2CWrite(0x26, 0x25, 0xff), 0);
  EXPECT_EQ(demod_.Writes(), (std::vector<RegWrite>{W(0x26, 0x25, 0xff)}));
  EXPECT_EQ(demod_.accesses(), 2);
}

TEST_F(RegisterTest, FailedAccessesReportStatus2AndKeepTheDestination) {
  demod_.Set(0x00, 0x13, 0x01);
  // The count starts when the failure is armed, so 1 means the next access. Arming it again
  // further down hits the write in the same way.
  demod_.faults().FailAccessAt(1);
  uint8_t v = 0x77;
  EXPECT_EQ(ATBM78xRead(0x00, 0x13, &v), ATBM78x_I2C_ERROR);
  EXPECT_EQ(v, 0x77);
  EXPECT_TRUE(LogContains("ATBM78X: ATBM78xI2CRead: slave addr 0x40 read reg(0x0, 0x13) error, ret -5"));

  demod_.faults().FailAccessAt(1);
  EXPECT_EQ(ATBM78xWrite(0x00, 0x05, 1), ATBM78x_I2C_ERROR);
  EXPECT_EQ(demod_.Get(0x00, 0x05), 0);
  EXPECT_TRUE(LogContains("I2CWrite: slave addr 0x40 write reg error, ret -5"));

  EXPECT_EQ(ATBM78xRead(0x00, 0x00, nullptr), ATBM78x_I2C_ERROR);
  EXPECT_TRUE(LogContains("ui8pData == null"));

  chip_.i2c_adap_atbm = nullptr;
  EXPECT_EQ(ATBM78xWrite(0x00, 0x05, 1), ATBM78x_I2C_ERROR);
  EXPECT_TRUE(LogContains("i2c_adap_atbm == null"));
  // The read and the write that failed on the bus make two; the calls with a null destination and
  // a null adapter return their error before any transfer.
  EXPECT_EQ(demod_.accesses(), 2);
}

// A transfer that moves fewer messages than it was given is a failed access
// (-EREMOTEIO): status 2, the destination kept, the access's error line.
TEST_F(RegisterTest, ShortTransfersAreFailedAccesses) {
  demod_.Set(0x00, 0x13, 0x01);
  uint8_t byte = 0x77, bytes[3] = {0x00, 0x05, 0x01};
  struct Case {
    const char* name;
    std::function<ATBM78x_STATUS()> access;
    const char* line;
  } cases[] = {
      {"write", [] { return ATBM78xWrite(0x00, 0x05, 1); },
       "ATBM78X: I2CWrite: slave addr 0x40 write reg error, ret -121"},
      {"read", [&] { return ATBM78xRead(0x00, 0x13, &byte); },
       "ATBM78X: ATBM78xI2CRead: slave addr 0x40 read reg(0x0, 0x13) error, ret -121"},
      {"generic write", [&] { return I2CWrite(0x80, bytes, 3); },
       "ATBM78X: I2CWrite: slave addr 0x80 write reg error, ret -121"},
  };
  atbm7821_debug = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    torvane::kshim::ClearLog();
    demod_.faults().ShortAccessAt(1);
    EXPECT_EQ(c.access(), ATBM78x_I2C_ERROR);
    EXPECT_TRUE(LogContains(c.line));
    EXPECT_EQ(torvane::kshim::LogCount("transfer of"), 1);  // the bus layer's one debug line
  }
  EXPECT_EQ(byte, 0x77);
  EXPECT_EQ(demod_.Get(0x00, 0x05), 0);
  EXPECT_TRUE(demod_.Writes().empty());
  EXPECT_EQ(ATBM78xRead(0x00, 0x13, &byte), 0);  // the next access is whole again
  EXPECT_EQ(byte, 0x01);
}

// Both writes of the call reach the bus, and a failure of the second still gives an error status,
// so an error does not mean that the chip is unchanged.
TEST_F(RegisterTest, MultiAccessOperationsOrStatusesAndGoOn) {
  demod_.faults().FailAccessAt(2);
  EXPECT_EQ(ATBM78xEnableTSOutput(), ATBM78x_I2C_ERROR);
  EXPECT_EQ(demod_.Get(0x26, 0x25), 0xff);  // the first write went through
  EXPECT_EQ(demod_.accesses(), 2);
}

// The length is in bytes and three bytes make one write: 5 gives one write and drops the two left
// over, 6 gives two. The length is signed; zero, negative or too short lengths write nothing and
// still return 0.
TEST_F(RegisterTest, RegisterArraysSkipATrailingIncompleteTriple) {
  const uint8_t table[] = {0x15, 0x01, 0xaa, 0x15, 0x02, 0xbb};
  struct Case {
    int length;
    size_t writes;
  };
  for (Case c : {Case{5, 1}, Case{6, 2}, Case{0, 0}, Case{-3, 0}, Case{2, 0}}) {
    SCOPED_TRACE(c.length);
    demod_.ClearWrites();
    EXPECT_EQ(ATBM78xWriteRegArray(table, c.length), 0);
    EXPECT_EQ(demod_.Writes().size(), c.writes);
  }
}

// Address and data go out low byte first: 0x1234 puts 0x34 in register 0x01 and 0x12 in 0x02, and
// the bytes d4, c3, b2, a1 fill 0x04 to 0x07. Register 0x03 goes to 1 after all of them are in
// place, then back to 0.
TEST_F(RegisterTest, CableInternalRegistersGoThroughTheIndirectWindow) {
  EXPECT_EQ(ATBM78xDVBCWrite(0x1234, 0xa1b2c3d4), 0);
  EXPECT_EQ(demod_.Writes(),
            (std::vector<RegWrite>{W(0x15, 0x03, 0), W(0x15, 0x01, 0x34), W(0x15, 0x02, 0x12),
                                   W(0x15, 0x04, 0xd4), W(0x15, 0x05, 0xc3), W(0x15, 0x06, 0xb2),
                                   W(0x15, 0x07, 0xa1), W(0x15, 0x03, 1), W(0x15, 0x03, 0)}));
  demod_.ClearWrites();
  demod_.Set(0x15, 0x08, 0x78);
  demod_.Set(0x15, 0x09, 0x56);
  demod_.Set(0x15, 0x0a, 0x34);
  demod_.Set(0x15, 0x0b, 0x12);
  uint32_t v = 0;
  // The read keeps 0x03 at 0, toggles 0x01/0x0d instead and builds the value from 0x08 to 0x0b,
  // low byte first: 78, 56, 34, 12 give 0x12345678.
  EXPECT_EQ(ATBM78xDVBCRead(8, &v), 0);
  EXPECT_EQ(v, 0x12345678u);
  EXPECT_EQ(demod_.Writes(), (std::vector<RegWrite>{W(0x15, 0x03, 0), W(0x15, 0x01, 8), W(0x15, 0x02, 0),
                                                    W(0x01, 0x0d, 1), W(0x01, 0x0d, 0)}));
}

// The repeater flag lives in software: setting it touches no register, and until it is set the
// gate calls return 0 without an access. A return of 0 therefore does not prove that the gate
// moved.
TEST_F(RegisterTest, TunerGateNeedsTheRepeaterFlag) {
  EXPECT_EQ(ATBM78xTunerI2CViaDemodOn(), 0);
  EXPECT_EQ(ATBM78xTunerI2CViaDemodOff(), 0);
  EXPECT_EQ(demod_.accesses(), 0);
  EXPECT_EQ(ATBM78xEnableRepeater(1), 0);
  EXPECT_EQ(demod_.accesses(), 0);
  EXPECT_EQ(ATBM78xTunerI2CViaDemodOn(), 0);
  EXPECT_EQ(demod_.Get(0x01, 0x03), 1);
  EXPECT_EQ(ATBM78xTunerI2CViaDemodOff(), 0);
  EXPECT_EQ(demod_.Writes(), (std::vector<RegWrite>{W(0x01, 0x03, 1), W(0x01, 0x03, 0)}));
}

// Two registers pick the sequence: 0x00/0x2b at 1 means satellite; with it at 0, 0x00/0x13 at 1
// means cable and 0 terrestrial. Register 0x00/0x05 gets 0 first, then come the standard's own
// writes, then 1, 0, 1, 0. A start so ends with that register at 0, while a hold leaves it at 1.
TEST_F(RegisterTest, DspStartFollowsTheRunningStandard) {
  const std::vector<RegWrite> tail = {W(0x00, 0x05, 1), W(0x00, 0x05, 0), W(0x00, 0x05, 1), W(0x00, 0x05, 0)};
  struct Case {
    const char* name;
    uint8_t r2b, r13;
    std::vector<RegWrite> middle;
  } cases[] = {
      {"satellite", 1, 0, {W(0x18, 0x11, 4), W(0x18, 0x10, 0), W(0x17, 0xc3, 0x20), W(0x17, 0xc4, 0)}},
      {"cable", 0, 1, {W(0x95, 0x20, 0), W(0x95, 0x21, 0x20)}},
      {"terrestrial", 0, 0,
       {W(0x95, 0x20, 0), W(0x95, 0x21, 0x08), W(0x17, 0xc3, 0x20), W(0x17, 0xc4, 0), W(0x18, 0x17, 4),
        W(0x18, 0x16, 0)}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    demod_.ClearWrites();
    demod_.Set(0x00, 0x2b, c.r2b);
    demod_.Set(0x00, 0x13, c.r13);
    EXPECT_EQ(ATBM78xStartDSP(), 0);
    std::vector<RegWrite> want = {W(0x00, 0x05, 0)};
    want.insert(want.end(), c.middle.begin(), c.middle.end());
    want.insert(want.end(), tail.begin(), tail.end());
    EXPECT_EQ(demod_.Writes(), want);
  }
  demod_.ClearWrites();
  EXPECT_EQ(ATBM78xHoldDSP(), 0);
  EXPECT_EQ(demod_.Writes(), (std::vector<RegWrite>{W(0x00, 0x05, 1)}));
}

TEST_F(RegisterTest, TsOutputAndTsModeFlags) {
  uint8_t on = 9;
  EXPECT_EQ(ATBM78xSetTSOutputOnOff(1), 0);
  EXPECT_EQ(ATBM78xGetTSOutputOnOff(&on), 0);
  EXPECT_EQ(on, 1);
  demod_.Set(0x26, 0x26, 0x08);  // enables outside the low three bits
  EXPECT_EQ(ATBM78xGetTSOutputOnOff(&on), 0);
  EXPECT_EQ(on, 0);
  EXPECT_EQ(ATBM78xSetTSOutputOnOff(0), 0);
  EXPECT_EQ(demod_.Get(0x26, 0x25), 0);

  uint8_t flag = 9;
  // The register holds the inverse of the flag: flag 0 is stored as 1 in 0x18/0x01. A nonzero flag
  // such as 7 reads back as 1.
  EXPECT_EQ(ATBM78xSetTSModeFlag(0), 0);
  EXPECT_EQ(demod_.Get(0x18, 0x01), 1);
  EXPECT_EQ(ATBM78xGetTSModeFlag(&flag), 0);
  EXPECT_EQ(flag, 0);
  EXPECT_EQ(ATBM78xSetTSModeFlag(7), 0);
  EXPECT_EQ(ATBM78xGetTSModeFlag(&flag), 0);
  EXPECT_EQ(flag, 1);
}

TEST_F(RegisterTest, TsModeForSerialAndParallelTransfer) {
  ATBM78x_MPEGTSMode mode{};
  mode.ui8OutputEdge = 1;
  mode.ui8SPIClockConstantOutput = 1;
  mode.ui8TSSSISyncWidth = 1;
  mode.ui8TSSSIOutputSelection = 0;
  EXPECT_EQ(ATBM78xSetTSMode(mode), 0);
  EXPECT_EQ(demod_.Writes(),
            (std::vector<RegWrite>{W(0x18, 0x02, 1), W(0x18, 0x03, 1), W(0x26, 0x24, 0x05), W(0x26, 0x25, 0xff),
                                   W(0x26, 0x26, 0x07), W(0x17, 0xb0, 1), W(0x18, 0x01, 1), W(0x18, 0x04, 0),
                                   W(0x26, 0x27, 0), W(0x26, 0x29, 3)}));

  // A second model replaces the first at address 0x40, so the sequence for transfer type 1 starts
  // from an empty write log. It is shorter: it writes 0 to 0x18/0x01 and leaves 0x26/0x24 to
  // 0x26/0x27 alone.
  torvane::ksim::DemodModel other(0x11);
  bus_.Attach(0x40, &other);
  mode.ui8TSTransferType = 1;
  mode.ui8TSSPIMSBSelection = 0;
  EXPECT_EQ(ATBM78xSetTSMode(mode), 0);
  EXPECT_EQ(other.Writes(), (std::vector<RegWrite>{W(0x18, 0x02, 1), W(0x18, 0x03, 1), W(0x18, 0x01, 0),
                                                   W(0x18, 0x04, 1), W(0x26, 0x29, 3)}));
  bus_.Attach(0x40, &demod_);
}

// The lock comes from up to five reads of 0x18/0x2a. Two with bit 0 set are enough and need not be
// adjacent: 1,0,0,0,1 locks, 1,0,0,0,0 does not. A failed read ends the count. Failing at access 2
// leaves one set read, hence no lock; failing at access 3 leaves two, so the flag is 1 while the
// status still reports the error.
TEST_F(RegisterTest, TsLockNeedsTwoSetReadsBeforeAnyFailure) {
  struct Case {
    std::vector<uint8_t> reads;
    int fail_at;  // access number that fails, 0: none
    uint8_t lock;
    ATBM78x_STATUS status;
  } cases[] = {
      {{1, 0, 0, 0, 1}, 0, 1, 0},
      {{1, 0, 0, 0, 0}, 0, 0, 0},
      {{0, 0, 0, 0, 0}, 0, 0, 0},
      {{3, 1, 1, 1, 1}, 0, 1, 0},
      {{2, 2, 2, 2, 2}, 0, 0, 0},  // bit 0 only
      {{1, 1, 1, 1, 1}, 2, 0, ATBM78x_I2C_ERROR},
      {{1, 1, 1, 1, 1}, 3, 1, ATBM78x_I2C_ERROR},
  };
  for (const auto& c : cases) {
    demod_.ScriptReads(0x18, 0x2a, c.reads);
    if (c.fail_at) demod_.faults().FailAccessAt(c.fail_at);
    uint8_t lock = 9;
    int before = demod_.Reads(0x18, 0x2a);
    EXPECT_EQ(ATBM78xTSLockFlag(&lock), c.status);
    EXPECT_EQ(lock, c.lock);
    demod_.faults().Clear();
    // Drain what a failed access left in the script.
    while (demod_.Reads(0x18, 0x2a) - before < 5) {
      uint8_t v;
      ATBM78xRead(0x18, 0x2a, &v);
    }
  }
}

// The value changes at 300 ms, so 299 ms of sleep is too early and 1 ms more is enough. The second
// check also limits the flag call itself: waits of 1 ms inside it would already reach the lock
// there.
TEST_F(RegisterTest, TsLockAppearsAtItsTimeOnTheVirtualClock) {
  demod_.SetValueAt(0x18, 0x2a, torvane::kshim::NowNs() + 300 * 1000000ll, 0x01);
  uint8_t lock = 9;
  EXPECT_EQ(ATBM78xTSLockFlag(&lock), 0);
  EXPECT_EQ(lock, 0);
  EXPECT_EQ(ATBM78xSleep(299), 0);
  EXPECT_EQ(ATBM78xTSLockFlag(&lock), 0);
  EXPECT_EQ(lock, 0);
  EXPECT_EQ(ATBM78xSleep(1), 0);
  EXPECT_EQ(ATBM78xTSLockFlag(&lock), 0);
  EXPECT_EQ(lock, 1);
}

// The rate is errors * 10^9 / packets: 5 * 10^9 / 10000 = 500000. Both counters are 20 bits wide,
// low byte first, packets in 0x90 to 0x92 and errors in 0x93 to 0x95. The high nibble of the last
// byte is masked, so 0xa0 adds nothing to the errors.
TEST_F(RegisterTest, PacketErrorRateFromLatchedCounters) {
  // packets 10000 (0x002710, high nibble masked), errors 5
  demod_.Set(0x18, 0x90, 0x10);
  demod_.Set(0x18, 0x91, 0x27);
  demod_.Set(0x18, 0x92, 0xf0);
  demod_.Set(0x18, 0x93, 5);
  demod_.Set(0x18, 0x95, 0xa0);
  uint32_t per = 0, errors = 0;
  EXPECT_EQ(ATBM78xGetPER(&per), 0);
  EXPECT_EQ(per, 500000u);
  EXPECT_EQ(demod_.Writes(), (std::vector<RegWrite>{W(0x01, 0x0d, 1), W(0x01, 0x0d, 0)}));
  EXPECT_EQ(ATBM78xGetPERNum(&errors), 0);
  EXPECT_EQ(errors, 5u);

  demod_.Set(0x18, 0x90, 0);
  demod_.Set(0x18, 0x91, 0);
  demod_.Set(0x18, 0x92, 0);
  EXPECT_EQ(ATBM78xGetPER(&per), 0);
  // A packet count of zero is reported as a rate of 1, that is 10^9, instead of being divided by.
  EXPECT_EQ(per, 1000000000u);

  // Every error: the full 20-bit counts give exactly 10^9.
  for (uint8_t r : {0x90, 0x91, 0x93, 0x94}) demod_.Set(0x18, r, 0xff);
  demod_.Set(0x18, 0x92, 0x0f);
  demod_.Set(0x18, 0x95, 0x0f);
  EXPECT_EQ(ATBM78xGetPER(&per), 0);
  EXPECT_EQ(per, 1000000000u);
}

TEST_F(RegisterTest, CountersAndAgc) {
  demod_.Set(0x10, 0x28, 0x34);
  demod_.Set(0x10, 0x29, 0xfe);
  uint16_t agc = 0;
  EXPECT_EQ(ATBM78xSignalIFAGC(&agc), 0);
  EXPECT_EQ(agc, 0x234);
  demod_.Set(0x18, 0x8c, 0xe8);
  demod_.Set(0x18, 0x8d, 0x03);  // 1000 -> 1504 kbit
  uint32_t kbits = 0;
  EXPECT_EQ(ATBM78xTSBitAccu(&kbits), 0);
  // 1000 transport packets of 188 bytes are 1000 * 188 * 8 = 1504000 bits, or 1504 kbit.
  EXPECT_EQ(kbits, 1504u);
  demod_.Set(0x18, 0x9e, 0x85);
  demod_.Set(0x00, 0x3d, 0);
  EXPECT_EQ(ATBM78xTSAdaptiveClockRateKHz(), 0u);
  demod_.Set(0x00, 0x3d, 40);
  EXPECT_EQ(ATBM78xTSAdaptiveClockRateKHz(), 5u * 24000 / 40);
}

// A role turns into a 4-bit code, and the selector says which half of the register takes it: 1 the
// high nibble, 0 the low one. The other half is kept, so TS lock on turns 0x05 into 0x85. The
// satellite AGC role is ignored for type 2 and writes 3 for type 5. One write goes out even when
// the value stays the same.
TEST_F(RegisterTest, OutputPinRolesWriteTheirNibble) {
  struct Case {
    ATBM78x_GPIO_PIN_TYPE role;
    uint8_t type, high, on, before, after;
  } cases[] = {
      {ATBM78x_PIN_IF_AGC_S, 2, 0, 1, 0x50, 0x50},  // satellite AGC while terrestrial: unchanged
      {ATBM78x_PIN_IF_AGC_S, 5, 0, 1, 0x50, 0x53},
      {ATBM78x_PIN_IF_AGC_T, 0, 1, 1, 0x05, 0x15},
      {ATBM78x_PIN_TS_LOCK, 255, 1, 1, 0x05, 0x85},
      {ATBM78x_PIN_TS_LOCK, 255, 1, 0, 0xf5, 0x05},
      {ATBM78x_PIN_FEC_LOCK, 255, 0, 0, 0x5f, 0x50},
      {ATBM78x_PIN_AGC_FREEZE, 3, 0, 1, 0x00, 0x05},
      {ATBM78x_PIN_TS_ERROR, 255, 2, 1, 0x12, 0x12},  // nibble selector other than 0/1
      {ATBM78x_PIN_RESERVED, 255, 1, 0, 0xff, 0xff},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.role));
    demod_.ClearWrites();
    chip_.gstATBM78xDvbConfig.ui8ConfigDVBType = c.type;
    demod_.Set(0x00, 0x37, c.before);
    EXPECT_EQ(ATBM78xSetGPOProperty(c.role, 0x0037, c.high, c.on), 0);
    EXPECT_EQ(demod_.Writes(), (std::vector<RegWrite>{W(0x00, 0x37, c.after)}));
  }
}

// A pin needs function 4 in its nibble and its level in a bit of 0x00/0x30. GPO4 and GPO5 share
// 0x00/0x37, which goes from 0x99 to 0x44, and their levels are bits 7 and 6, together 0xc0.
TEST_F(RegisterTest, PlainOutputPinsSetFunctionAndLevel) {
  demod_.Set(0x00, 0x30, 0x00);
  demod_.Set(0x00, 0x37, 0x99);
  EXPECT_EQ(ATBM78xSetGPIOHighLowGPO4(1), 0);
  EXPECT_EQ(ATBM78xSetGPIOHighLowGPO5(1), 0);
  EXPECT_EQ(demod_.Get(0x00, 0x37), 0x44);
  EXPECT_EQ(demod_.Get(0x00, 0x30), 0xc0);
  EXPECT_EQ(ATBM78xSetGPIOHighLowGPO4(0), 0);
  EXPECT_EQ(demod_.Get(0x00, 0x30), 0x40);
  EXPECT_EQ(ATBM78xSetGPIOHighLowGPOStatus(1), 0);
  EXPECT_EQ(ATBM78xSetGPIOHighLowGPO2(1), 0);
  EXPECT_EQ(demod_.Get(0x00, 0x30), 0x45);
  EXPECT_EQ(demod_.Get(0x00, 0x23) >> 4, 4);
  EXPECT_EQ(demod_.Get(0x00, 0x21) >> 4, 4);
}

TEST_F(RegisterTest, TsClockThresholdMasks) {
  struct Case {
    uint8_t nvco, type;
    uint32_t thresh;
    bool low_first;
  } cases[] = {
      {44, 0, 0x001ff800, false}, {48, 5, 0x007ffe00, false}, {60, 2, 0x03ffe000, false},
      {51, 5, 0xffffffc0, true},  {50, 2, 0xffff0000, true},  {40, 0, 0xffff0000, true},
      {40, 5, 0x0007ff80, false}, {10, 4, 0x0007ff80, false}, {52, 4, 0x01fffc00, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.nvco);
    demod_.ClearWrites();
    chip_.gstATBM78xDvbConfig.ui8ConfigDVBType = c.type;
    EXPECT_EQ(ATBM78xSetTSVarThresh(c.nvco), 0);
    std::vector<RegWrite> want;
    for (int i = 0; i < 4; ++i) {
      // Byte b belongs in register 0xa0 + b in either order; the flag changes which register is
      // written first. High first, 0x001ff800 sends 00 to 0xa3, 1f to 0xa2, f8 to 0xa1 and 00 to
      // 0xa0.
      int b = c.low_first ? i : 3 - i;
      want.push_back(W(0x18, static_cast<uint8_t>(0xa0 + b), static_cast<uint8_t>(c.thresh >> (8 * b))));
    }
    EXPECT_EQ(demod_.Writes(), want);
  }
}

TEST_F(RegisterTest, PassThroughFloatingSetsPinFunctions) {
  demod_.Set(0x00, 0x22, 0x12);
  demod_.Set(0x00, 0x23, 0x34);
  demod_.Set(0x00, 0x30, 0x01);
  EXPECT_EQ(ATBM78xI2CPassThroughFloating(), 0);
  EXPECT_EQ(demod_.Writes(),
            (std::vector<RegWrite>{W(0x00, 0x22, 0x42), W(0x00, 0x23, 0x34), W(0x00, 0x30, 0x31)}));
}

// Pinned from tests/log10_reference.py, an independent model of the same
// 32-bit arithmetic (including its wrap for large inputs).
TEST(Log10Test, BitExactTable) {
  // The plain dB value is the tenths value divided by 10 and cut, not rounded: 48 gives 4 and 598
  // gives 59. The step down from 762 to 750 sits where x * 100 passes 2^32: 42949672 * 100 still
  // fits, 42949673 * 100 does not.
  struct Case {
    uint32_t x, dbx10, db;
  } cases[] = {
      {0u, 0, 0},          {1u, 0, 0},           {2u, 30, 3},           {3u, 48, 4},
      {5u, 70, 7},         {7u, 86, 8},          {10u, 100, 10},        {11u, 104, 10},
      {15u, 118, 11},      {99u, 200, 20},       {100u, 200, 20},       {101u, 200, 20},
      {127u, 210, 21},     {128u, 210, 21},      {1000u, 300, 30},      {1023u, 300, 30},
      {1024u, 300, 30},    {1500u, 318, 31},     {4095u, 360, 36},      {65535u, 480, 48},
      {65536u, 480, 48},   {100000u, 500, 50},   {1000000u, 598, 59},   {10000000u, 698, 69},
      {42949672u, 762, 76}, {42949673u, 750, 75}, {100000000u, 780, 78}, {1073741824u, 900, 90},
      {2147483647u, 900, 90}, {2147483648u, 960, 96}, {4294967295u, 960, 96},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ATBM78xLog10ConvertdBx10(c.x), c.dbx10) << c.x;
    EXPECT_EQ(ATBM78xLog10ConvertdB(c.x), c.db) << c.x;
  }
}

// The upper bound is the largest x for which x * 100 fits in 32 bits. The first 2000 rounds walk 1
// to 2000 one by one, and the rest are random with a fixed seed, so a failure repeats.
TEST(Log10Test, CloseToTheTrueValueWhereCallersUseIt) {
  std::mt19937 rng(7);
  std::uniform_int_distribution<uint32_t> dist(1, 42949672);
  for (int i = 0; i < 20000; ++i) {
    uint32_t x = i < 2000 ? static_cast<uint32_t>(i + 1) : dist(rng);
    double want = 100.0 * std::log10(static_cast<double>(x));
    EXPECT_NEAR(static_cast<double>(ATBM78xLog10ConvertdBx10(x)), want, 4.0) << x;  // 0.4 dB
  }
}

st64Data Make64(uint64_t v) { return {static_cast<uint32_t>(v), static_cast<uint32_t>(v >> 32)}; }
uint64_t Value(st64Data d) { return uint64_t{d.ui32High} << 32 | d.ui32Low; }

TEST(Math64Test, DivisionSweep) {
  std::mt19937_64 rng(11);
  std::vector<std::pair<uint64_t, uint64_t>> pairs = {
      {0, 5}, {5, 0}, {3, 7}, {7, 7}, {1ull << 62, 3}, {~0ull, 1}, {~0ull, ~0ull}, {1ull << 40, 1ull << 8},
      {1000000000ull * 0xfffff, 0xfffff}, {123456789012345ull, 1000}};
  for (int i = 0; i < 5000; ++i) {
    // Random bit lengths from 1 to 64 spread the operands over all magnitudes; plain 64-bit draws
    // would nearly all be huge. The shift below stays between 0 and 63, which keeps it defined.
    int bits_a = static_cast<int>(rng() % 64) + 1, bits_b = static_cast<int>(rng() % 64) + 1;
    pairs.push_back({rng() >> (64 - bits_a), rng() >> (64 - bits_b)});
  }
  for (auto [a, b] : pairs) {
    uint64_t q = (a == 0 || b == 0 || a < b) ? 0 : a / b;
    // The short form returns the low 32 bits of the quotient: 2^64 - 1 divided by 1 gives
    // 0xffffffff, where the 64-bit form gives the full value.
    EXPECT_EQ(ATBM78x64Div(Make64(a), Make64(b)), static_cast<uint32_t>(q)) << a << " / " << b;
    st64Data r{1, 1};
    ATBM78x64DivReturn64(&r, Make64(a), Make64(b));
    EXPECT_EQ(Value(r), q) << a << " / " << b;
  }
}

TEST(Math64Test, ProductsSumsAndComparison) {
  st64Data r{};
  ATBM78x64Mult(&r, 0xffffffffu, 0xffffffffu);
  EXPECT_EQ(Value(r), 0xfffffffe00000001ull);
  r = Make64(0xffffffffull);
  ATBM78x64Add(&r, 1);
  EXPECT_EQ(Value(r), 0x100000000ull);
  EXPECT_EQ(ATBM78x64ComPare(Make64(5), Make64(5)), 1);
  // The comparison means greater or equal. Here the high words must decide, as the low words, 0
  // against 0xffffffff, would give the opposite answer.
  EXPECT_EQ(ATBM78x64ComPare(Make64(1ull << 32), Make64(0xffffffffull)), 1);
  EXPECT_EQ(ATBM78x64ComPare(Make64(4), Make64(5)), 0);
  EXPECT_EQ(ATBM78xFixPow(10, 0), 1u);
  EXPECT_EQ(ATBM78xFixPow(10, 9), 1000000000u);
  uint8_t m = 0;
  ATBM78xMiddleValueu8(0, 0, 9, &m);
  EXPECT_EQ(m, 9);
  ATBM78xMiddleValueu8(3, 9, 5, &m);
  EXPECT_EQ(m, 5);
  ATBM78xMiddleValueu8(7, 1, 4, &m);
  EXPECT_EQ(m, 4);
}

}  // namespace
}  // namespace dravoline_test
