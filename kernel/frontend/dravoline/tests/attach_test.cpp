// Attach: the two demodulator records, the shared reset line and the first
// chip initialisation.
#include <gtest/gtest.h>

#include "chip_fixture.h"
#include "torvane/kshim.h"

extern "C" {
#include "atbm78x_frontend.h"
}

namespace dravoline_test {
namespace {

using torvane::kshim::LogContains;
using torvane::ksim::Board;
using torvane::ksim::GpioOp;

// Attach takes the device mutex itself.
class AttachTest : public ChipTest {
 protected:
  AttachTest() : ChipTest(0xa8, false) {}
  void SetUp() override {
    ChipTest::SetUp();
    Board::Get().Reset();
    // The driver keeps its device state and demodulator records in globals that outlive a test.
    // Clearing them puts the attach index back to 0, so each test's first attach gets record 0.
    // Module init follows, or the clearing would wipe anything it writes there.
    std::memset(&atbm78x_dev, 0, sizeof atbm78x_dev);
    std::memset(atbm78x_demod_list, 0, sizeof atbm78x_demod_list);
    ASSERT_EQ(torvane::kshim::ModuleInit("dravoline"), 0);
    std::memset(&cfg_, 0, sizeof cfg_);
    cfg_.i2c_adap = bus_.adapter();
    cfg_.i2c_addr = 0x80;
    cfg_.reset = {21, 0, 0, 0, 0};
    // A pin of -1 marks a line as absent; only pin 21 is made valid below.
    cfg_.ant_power = {-1, 0, 0, 0, 0};
    cfg_.lnb_en = {-1, 0, 0, 0, 0};
    cfg_.lnb_sel = {-1, 0, 0, 0, 0};
    Board::Get().SetGpioValid(21);
  }
  // Drops configuration requests and other pins, keeping the order, so the tests can count the
  // drives of the reset line alone.
  std::vector<GpioOp> ResetOps() {
    std::vector<GpioOp> out;
    for (const auto& op : Board::Get().GpioOps())
      if (op.kind != GpioOp::kConfig && op.pin == 21) out.push_back(op);
    return out;
  }
  struct demod_config cfg_;
};

TEST_F(AttachTest, FirstAttachResetsInitialisesAndHandsOverTheBus) {
  struct dvb_frontend* fe = atbm7821_attach(&cfg_);
  ASSERT_NE(fe, nullptr);
  auto* demod = static_cast<struct atbm78x_demod*>(fe->demodulator_priv);
  EXPECT_EQ(demod, &atbm78x_demod_list[0]);
  EXPECT_TRUE(demod->reseted);
  EXPECT_TRUE(demod->inited);
  EXPECT_EQ(demod->cur_plp_id, 65535u);
  EXPECT_EQ(demod->chip.ui8ATBM78xSlaveAddress, 0x80);
  // The configured 0x80 is the 8-bit form of the address; the bus carries the 7-bit one, 0x80 >> 1
  // = 0x40.
  EXPECT_EQ(bus_.Addresses().front(), 0x40);
  EXPECT_EQ(demod->chip.gATBM78xPowerOnInited, 1);
  EXPECT_STREQ(fe->ops.info.name, "ATBM78x DVB-C/C2/T/T2/S/S2");
  EXPECT_EQ(fe->ops.delsys[6], 254);
  // Drive value (0), 10 ms, drive the inverse, then 20 ms more.
  auto ops = ResetOps();
  ASSERT_EQ(ops.size(), 2u);
  EXPECT_EQ(ops[0].value, 0);
  EXPECT_EQ(ops[1].value, 1);
  // Simulated time in nanoseconds: the 10 ms between the two drives.
  EXPECT_EQ(ops[1].at_ns - ops[0].at_ns, 10000000);
  std::vector<std::string> labels;
  for (const auto& op : Board::Get().GpioOps())
    if (op.kind == GpioOp::kConfig) labels.push_back(op.label);
  EXPECT_EQ(labels, (std::vector<std::string>{"atbm78x_reset"}));  // the others are not valid pins
  EXPECT_TRUE(LogContains("ATBM78X: [VEXO] atbm7821_attach [id = 0, total attach: 1] OK"));
}

TEST_F(AttachTest, ReleaseByInputWhenDirIs1) {
  cfg_.reset = {21, 1, 5, 0, 0};
  ASSERT_NE(atbm7821_attach(&cfg_), nullptr);
  auto ops = ResetOps();
  // One operation more than in the plain case, because the pin is turned to input before its value
  // is set to 1.
  ASSERT_EQ(ops.size(), 3u);
  EXPECT_EQ(ops[0].kind, GpioOp::kOutput);
  EXPECT_EQ(ops[0].value, 0);
  EXPECT_EQ(ops[1].kind, GpioOp::kInput);
  EXPECT_EQ(ops[2].kind, GpioOp::kSet);
  EXPECT_EQ(ops[2].value, 1);
}

TEST_F(AttachTest, SecondDemodulatorOnTheSameResetLineIsNotPulsedAgain) {
  ASSERT_NE(atbm7821_attach(&cfg_), nullptr);
  // Taken before the second attach, which uses the same pin. An unchanged count afterwards shows
  // that the second record is marked as reset without another pulse, which would also have reset
  // the first demodulator.
  size_t after_first = ResetOps().size();
  struct dvb_frontend* fe = atbm7821_attach(&cfg_);
  ASSERT_NE(fe, nullptr);
  auto* demod = static_cast<struct atbm78x_demod*>(fe->demodulator_priv);
  EXPECT_EQ(demod->id, 1);
  EXPECT_TRUE(demod->reseted);
  EXPECT_EQ(ResetOps().size(), after_first);
  EXPECT_EQ(demod->chip.gstATBM78xDvbConfig.ui8DualDemod, 1);
}

TEST_F(AttachTest, ThirdAttachOverflowsAndCountStays) {
  ASSERT_NE(atbm7821_attach(&cfg_), nullptr);
  ASSERT_NE(atbm7821_attach(&cfg_), nullptr);
  EXPECT_EQ(atbm7821_attach(&cfg_), nullptr);
  EXPECT_TRUE(LogContains("ATBM78X: atbm7821_attach: attach index(2) overflow MAX_DEMOD_NUM(2)"));
  // The refused attach must not advance the index, and its error path has to release the mutex, or
  // the next user of the device would block.
  EXPECT_EQ(atbm78x_dev.index, 2);
  EXPECT_FALSE(mutex_is_locked(&atbm78x_dev.mutex));
}

TEST_F(AttachTest, BadDescriptionsAndInvalidResetPin) {
  EXPECT_EQ(atbm7821_attach(nullptr), nullptr);
  cfg_.i2c_adap = nullptr;
  EXPECT_EQ(atbm7821_attach(&cfg_), nullptr);
  // The null description and the null adapter end in the same message, hence two.
  EXPECT_EQ(torvane::kshim::LogCount("or i2c_adap"), 2);
  cfg_.i2c_adap = bus_.adapter();
  // Pin 99 was never made valid on the board, so the reset is skipped with a log line.
  cfg_.reset.pin = 99;
  struct dvb_frontend* fe = atbm7821_attach(&cfg_);
  ASSERT_NE(fe, nullptr);  // a failed reset does not fail the attach
  EXPECT_FALSE(static_cast<struct atbm78x_demod*>(fe->demodulator_priv)->reseted);
  EXPECT_TRUE(LogContains("ATBM78X: ATBM78x_hardware_reset: reset gpio invalid"));
}

TEST_F(AttachTest, FailedPowerOnKeepsTheAttachButNotInited) {
  // Set before the attach so that the power-on itself fails. Its status 2 passes through both log
  // messages.
  demod_.faults().FailAll(true);
  struct dvb_frontend* fe = atbm7821_attach(&cfg_);
  ASSERT_NE(fe, nullptr);
  EXPECT_FALSE(static_cast<struct atbm78x_demod*>(fe->demodulator_priv)->inited);
  EXPECT_TRUE(LogContains("ATBM78X: ATBM78x_demod_init: ATBM78xPowerOnInit fail, ret 2"));
  EXPECT_TRUE(LogContains("ATBM78X: atbm7821_attach: ATBM78x_demod_init fail, ret 2"));
  // The record stays taken although the chip did not come up, so a further attach would get the
  // second one.
  EXPECT_EQ(atbm78x_dev.index, 1);
}

}  // namespace
}  // namespace dravoline_test
