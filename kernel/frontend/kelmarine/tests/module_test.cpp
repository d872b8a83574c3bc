// Module start, parameters and attach of the satellite tuner driver.
#include <gtest/gtest.h>

#include "tuner_fixture.h"

namespace kelmarine_test {
namespace {

using torvane::kshim::LogContains;

using KelmarineTest = TunerTest;

// Checks, against a simulated kernel and board, that module start registers the attach callback
// and default parameters, and that attach fills a tuner record from the config without bus traffic
// or refuses bad arguments.
TEST_F(KelmarineTest, StartRegistersTheAttachUnderTunerType28) {
  EXPECT_EQ(torvane::ksim::Board::Get().TunerCallback(QV_TUNER_RDA5815M), &rda5815m_attach);
  EXPECT_TRUE(LogContains("[rda5815m] rda5815m_tuner_init: tuner release version: V2.09 ("));
  EXPECT_EQ(torvane::kshim::ModuleInfo("kelmarine", "license"), "GPL");
  EXPECT_EQ(torvane::kshim::GetParam("kelmarine", "RDA5815M_XTAL_CAP"), "30");
  EXPECT_EQ(torvane::kshim::GetParam("kelmarine", "RDA5815M_Xtal"), "24000");
  EXPECT_EQ(torvane::kshim::GetParam("kelmarine", "rda5815m_debug"), "0");
  torvane::kshim::ModuleExit("kelmarine");
  EXPECT_TRUE(LogContains("[rda5815m] rda5815m_tuner_exit: driver removed ok."));
}

TEST_F(KelmarineTest, AttachTakesTheCrystalAndAddressWithoutTouchingTheChip) {
  struct Case {
    uint8_t code;
    // The order matters: codes 4 and 200 are unknown and expect 28800 only because code 3 left it
    // in the parameter just before.
    unsigned short xtal;
  } cases[] = {{0, 16000}, {1, 24000}, {2, 27000}, {3, 28800}, {4, 28800}, {200, 28800}};
  for (Case c : cases) {
    cfg_.xtal = c.code;
    EXPECT_EQ(rda5815m_attach(&fe_, &cfg_), &fe_);
    EXPECT_EQ(RDA5815M_Xtal, c.xtal) << static_cast<int>(c.code);
  }
  EXPECT_TRUE(LogContains("[rda5815m] rda5815m_attach nonsupport xtal 200, use default [28MHz]."));
  // The fixture passes 0x11e, and attach keeps the low byte.
  EXPECT_EQ(RDA5815M_XTAL_CAP, 0x1e);
  EXPECT_EQ(fe_.tuner_priv, &rda5815m_devp[0]);
  EXPECT_EQ(rda5815m_devp[0].tuner_client.addr, 0x18);
  EXPECT_STREQ(fe_.ops.tuner_ops.info.name, "rda5815m");
  EXPECT_EQ(fe_.ops.tuner_ops.info.frequency_max_hz, 2300000000u);
  // No address was used on the bus: the chip is first accessed by a later operation.
  EXPECT_TRUE(bus_.Addresses().empty());
  EXPECT_TRUE(LogContains("[VEXO][rda5815m] rda5815m_attach done."));
}

TEST_F(KelmarineTest, AttachRefusesMissingFrontendOrAdapter) {
  EXPECT_EQ(rda5815m_attach(nullptr, &cfg_), nullptr);
  EXPECT_EQ(rda5815m_attach(&fe_, nullptr), nullptr);
  cfg_.i2c_adap = nullptr;
  EXPECT_EQ(rda5815m_attach(&fe_, &cfg_), nullptr);
  // One line for each refusal: no frontend, no config, no adapter.
  EXPECT_EQ(torvane::kshim::LogCount("[rda5815m] rda5815m_attach NULL pointer of fe or i2c_adap."), 3);
  EXPECT_EQ(fe_.tuner_priv, nullptr);
}

}  // namespace
}  // namespace kelmarine_test
