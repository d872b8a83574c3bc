// The simulated hardware: bus routing, the chip models' protocols and fault
// injection, and the torvane-dvb board.
#include <gtest/gtest.h>

#include <cerrno>

#include "torvane/kshim.h"
#include "torvane/ksim.h"

namespace {

using torvane::ksim::Board;
using torvane::ksim::DemodModel;
using torvane::ksim::GpioOp;
using torvane::ksim::I2cBus;
using torvane::ksim::TunerModel;

// Sends bytes as one write message. The result is the number of messages completed, so 1 is a
// whole write, 0 a short one and a negative errno a refusal. The vector is taken by value because
// i2c_msg wants a pointer to writable data.
int WriteBytes(I2cBus& bus, uint16_t addr, std::vector<uint8_t> bytes) {
  struct i2c_msg msg = {addr, 0, static_cast<uint16_t>(bytes.size()), bytes.data()};
  return i2c_transfer(bus.adapter(), &msg, 1);
}

// Writes the register address, then reads n bytes into out, both in one transfer. A whole read
// therefore returns 2, and 1 means that only the address message went through.
int ReadBytes(I2cBus& bus, uint16_t addr, std::vector<uint8_t> reg, uint8_t* out, uint16_t n) {
  struct i2c_msg msgs[2] = {{addr, 0, static_cast<uint16_t>(reg.size()), reg.data()}, {addr, I2C_M_RD, n, out}};
  return i2c_transfer(bus.adapter(), msgs, 2);
}

TEST(KsimBusTest, RoutesBySevenBitAddress) {
  I2cBus bus;
  DemodModel demod;
  TunerModel tuner;
  bus.Attach(0x40, &demod);
  bus.Attach(0x0c, &tuner);
  EXPECT_EQ(WriteBytes(bus, 0x40, {0x01, 0x03, 0x01}), 1);
  EXPECT_EQ(demod.Get(0x01, 0x03), 1);
  EXPECT_EQ(WriteBytes(bus, 0x0c, {0x04, 0xc1}), 1);
  EXPECT_EQ(tuner.Get(0x04), 0xc1);
  EXPECT_EQ(WriteBytes(bus, 0x41, {0, 0, 0}), -ENXIO);   // nobody there
  EXPECT_EQ(WriteBytes(bus, 0x80, {0, 0, 0}), -EINVAL);  // an 8-bit address on the wire
  uint8_t v = 0;
  // Each message names an attached chip, but one transfer may not mix two addresses.
  struct i2c_msg mixed[2] = {{0x40, 0, 1, &v}, {0x0c, I2C_M_RD, 1, &v}};
  EXPECT_EQ(i2c_transfer(bus.adapter(), mixed, 2), -EINVAL);
  EXPECT_EQ(i2c_transfer(nullptr, mixed, 1), -ENODEV);
  // The log holds one address for each transfer that reached the bus, refused ones included. The
  // mixed transfer appears once, under its first message's address, and the call without an
  // adapter leaves no entry.
  EXPECT_EQ(bus.Addresses(), (std::vector<uint16_t>{0x40, 0x0c, 0x41, 0x80, 0x40}));
}

TEST(KsimBusTest, DemodAnswersOnlyItsMessageShapes) {
  I2cBus bus;
  DemodModel demod(0xa6);
  bus.Attach(0x40, &demod);
  uint8_t v = 0;
  EXPECT_EQ(ReadBytes(bus, 0x40, {0x00, 0x00}, &v, 1), 2);
  EXPECT_EQ(v, 0xa6);
  // Two bytes are a register address without a value, which the demod refuses as a write.
  EXPECT_EQ(WriteBytes(bus, 0x40, {0x00, 0x05}), -EOPNOTSUPP);
  uint8_t two[2];
  EXPECT_EQ(ReadBytes(bus, 0x40, {0x00, 0x00}, two, 2), -EOPNOTSUPP);
  // Refused shapes count as accesses too: one good read and two refusals make 3.
  EXPECT_EQ(demod.accesses(), 3);
}

TEST(KsimBusTest, FaultsByAccessNumberRegisterAndAll) {
  I2cBus bus;
  DemodModel demod;
  bus.Attach(0x40, &demod);
  demod.faults().FailAccessAt(2);
  EXPECT_EQ(WriteBytes(bus, 0x40, {0, 1, 1}), 1);
  EXPECT_EQ(WriteBytes(bus, 0x40, {0, 1, 2}), -EIO);
  EXPECT_EQ(WriteBytes(bus, 0x40, {0, 1, 3}), 1);
  // The key joins the two address bytes, so 0x0001 is {0, 1}. The count of 2 is used up by
  // accesses to that register alone: the write to {0, 2} passes in between, and the second failure
  // still comes.
  demod.faults().FailRegister(0x0001, 2);
  EXPECT_EQ(WriteBytes(bus, 0x40, {0, 1, 4}), -EIO);
  EXPECT_EQ(WriteBytes(bus, 0x40, {0, 2, 4}), 1);
  EXPECT_EQ(WriteBytes(bus, 0x40, {0, 1, 5}), -EIO);
  EXPECT_EQ(WriteBytes(bus, 0x40, {0, 1, 6}), 1);
  demod.faults().FailAll(true);
  EXPECT_EQ(WriteBytes(bus, 0x40, {0, 1, 7}), -EIO);
  demod.faults().FailAll(false);
  EXPECT_EQ(demod.Get(0, 1), 6);
  // The failures are the writes of 2, 4, 5 and 7 to {0, 1}. The four logged writes are 1, 3 and 6
  // there and the 4 sent to {0, 2}.
  EXPECT_EQ(demod.faults().failures(), 4);
  EXPECT_EQ(demod.Writes().size(), 4u);  // failed writes are not logged
}

TEST(KsimBusTest, ShortTransfersReportOneMessageFewerAndDoNothing) {
  I2cBus bus;
  DemodModel demod;
  TunerModel tuner;
  bus.Attach(0x40, &demod);
  bus.Attach(0x0c, &tuner);
  demod.Set(0x18, 0x2a, 0x5a);
  demod.faults().ShortAccessAt(1);
  EXPECT_EQ(WriteBytes(bus, 0x40, {0x00, 0x05, 0x01}), 0);
  EXPECT_EQ(demod.Get(0x00, 0x05), 0);
  uint8_t v = 0x77;
  // The count starts at the call: one access has already been made, yet 1 still means the next
  // one.
  demod.faults().ShortAccessAt(1);
  EXPECT_EQ(ReadBytes(bus, 0x40, {0x18, 0x2a}, &v, 1), 1);
  EXPECT_EQ(v, 0x77);
  EXPECT_EQ(ReadBytes(bus, 0x40, {0x18, 0x2a}, &v, 1), 2);  // the next access is whole again
  EXPECT_EQ(v, 0x5a);
  // Neither the short write nor the value placed with Set() is logged as a write.
  EXPECT_TRUE(demod.Writes().empty());
  EXPECT_EQ(demod.faults().failures(), 2);

  uint8_t id[2] = {};
  tuner.faults().ShortAccessAt(1);
  EXPECT_EQ(ReadBytes(bus, 0x0c, {0x00}, id, 2), 1);
  EXPECT_EQ(id[0], 0);
}

TEST(KsimBusTest, TunerWritesAutoIncrementAndReadsSeveralBytes) {
  I2cBus bus;
  TunerModel tuner;
  bus.Attach(0x0c, &tuner);
  // The first byte is the starting register; the four values after it land in 0x07 to 0x0a.
  EXPECT_EQ(WriteBytes(bus, 0x0c, {0x07, 0x08, 0x12, 0xa8, 0xa6}), 1);
  EXPECT_EQ(tuner.Writes(), (std::vector<TunerModel::Write>{{0x07, 0x08}, {0x08, 0x12}, {0x09, 0xa8}, {0x0a, 0xa6}}));
  uint8_t id[2] = {};
  EXPECT_EQ(ReadBytes(bus, 0x0c, {0x00}, id, 2), 2);
  EXPECT_EQ(id[0], 0x58);
  EXPECT_EQ(id[1], 0xf8);
  tuner.faults().FailRegister(0x03);
  uint8_t v = 0;
  EXPECT_EQ(ReadBytes(bus, 0x0c, {0x03}, &v, 1), -EIO);
}

// A status value timed before a transmission gives way to the block's own
// busy and idle changes; one timed within the transmission holds until idle.
TEST(KsimBusTest, DiseqcBlockTakesOverFromEarlierTimedStatus) {
  torvane::kshim::Reset();
  I2cBus bus;
  DemodModel demod;
  torvane::ksim::DiseqcBlock block(demod);
  bus.Attach(0x40, &demod);
  // Gives the status byte, or -1 when the read fails, a value no byte can have.
  auto status = [&] {
    uint8_t v = 0;
    return ReadBytes(bus, 0x40, {0x66, 0x23}, &v, 1) == 2 ? v : -1;
  };
  const int64_t t0 = torvane::kshim::NowNs(), air = torvane::ksim::DiseqcBlock::AirTimeNs(1);
  demod.SetValueAt(0x66, 0x23, t0, 0x00);  // busy from now on
  EXPECT_EQ(status(), 0x00);
  torvane::kshim::AdvanceNs(1000);
  EXPECT_EQ(WriteBytes(bus, 0x40, {0x66, 0x01, 0x01}), 1);
  // This write starts the transmission, as the single entry in Starts() confirms, so its air time
  // runs from t0 + 1000.
  EXPECT_EQ(WriteBytes(bus, 0x40, {0x66, 0x00, 0x04}), 1);  // a one-byte message
  ASSERT_EQ(block.Starts().size(), 1u);
  demod.SetValueAt(0x66, 0x23, t0 + 1000 + air / 2, 0x80);
  // Times are offsets from t0 and must ascend, because the loop advances the clock by the
  // difference from now. The block shows busy at the start, the timed 0x80 takes over halfway, and
  // idle (0x01) replaces it at the end.
  struct Case {
    int64_t at;
    int status;
  } cases[] = {{1000, 0x00}, {1000 + air / 2, 0x80}, {1000 + air, 0x01}};
  for (const auto& c : cases) {
    torvane::kshim::AdvanceNs(t0 + c.at - torvane::kshim::NowNs());
    EXPECT_EQ(status(), c.status) << c.at;
  }
}

TEST(KsimBoardTest, GpiosNeedToBeValidAndRecordWhatWasDone) {
  Board& board = Board::Get();
  // The board is shared by the whole process, so earlier tests' pins and records must be cleared
  // first.
  board.Reset();
  board.SetGpioValid(12);
  struct gpio_config cfg = {12, 1, 0, 0, 0};
  EXPECT_TRUE(tvn_gpio_is_valid(12));
  EXPECT_FALSE(tvn_gpio_is_valid(13));
  EXPECT_EQ(tvn_demod_gpio_config(&cfg, "atbm78x_reset"), 0);
  EXPECT_EQ(tvn_gpio_direction_output(12, 1), 0);
  torvane::kshim::AdvanceNs(10000000);
  EXPECT_EQ(tvn_gpio_direction_input(12), 0);
  tvn_gpio_set_value(12, 0);
  EXPECT_EQ(tvn_gpio_direction_output(13, 1), -EINVAL);
  auto ops = board.GpioOps();
  // Config, output, input and set are recorded; the refused call on pin 13 is not.
  ASSERT_EQ(ops.size(), 4u);
  EXPECT_EQ(ops[0].kind, GpioOp::kConfig);
  EXPECT_EQ(ops[0].label, "atbm78x_reset");
  EXPECT_EQ(ops[2].at_ns - ops[1].at_ns, 10000000);
  EXPECT_EQ(board.GpioLevel(12), 0);
  EXPECT_EQ(board.GpioLevel(13), -1);
}

TEST(KsimBoardTest, TimeBaseAndFrontendEvents) {
  Board::Get().Reset();
  struct timespec64 a, b;
  tvn_ktime_get_ts(&a);
  torvane::kshim::AdvanceNs(1500000000);
  tvn_ktime_get_ts(&b);
  // The nanosecond difference may be negative, as from 0.7 s to 2.2 s, where 2 s less 0.5 s gives
  // 1.5 s.
  EXPECT_EQ((b.tv_sec - a.tv_sec) * 1000000000 + (b.tv_nsec - a.tv_nsec), 1500000000);
  struct dvb_frontend fe {};
  fe.dtv_property_cache.frequency = 1234000;
  fe.dtv_property_cache.symbol_rate = 27500000;
  dvb_frontend_add_event(&fe, static_cast<enum fe_status>(0x410));
  auto events = Board::Get().Events();
  // The call passes no tuning values; the event takes them from the frontend's property cache.
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].status, 0x410);
  EXPECT_EQ(events[0].frequency, 1234000u);
  EXPECT_EQ(events[0].symbol_rate, 27500000u);
}

}  // namespace
