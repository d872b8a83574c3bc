// A satellite tuner chip on a simulated bus, with the module started and its
// tuner records cleared before each test.
#pragma once

#include <gtest/gtest.h>

#include <cstring>

#include "torvane/kshim.h"
#include "torvane/ksim.h"

extern "C" {
#include "rda5815m.h"
}

namespace kelmarine_test {

class TunerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    torvane::kshim::Reset();
    std::memset(rda5815m_devp, 0, sizeof rda5815m_devp);
    RDA5815M_Xtal = 24000;
    RDA5815M_XTAL_CAP = 30;
    rda5815m_debug = 0;
    ASSERT_EQ(torvane::kshim::ModuleInit("kelmarine"), 0);
    bus_.Attach(0x18, &tuner_);
    std::memset(&fe_, 0, sizeof fe_);
    std::memset(&cfg_, 0, sizeof cfg_);
    cfg_.i2c_adap = bus_.adapter();
    cfg_.i2c_addr = 0x18;
    cfg_.xtal = 1;
    cfg_.xtal_cap = 0x11e;
  }
  void TearDown() override { EXPECT_EQ(torvane::kshim::Warnings(), 0); }

  // Attaches fe_ and returns its tuner record.
  struct rda5815m_device* Attach() {
    EXPECT_EQ(rda5815m_attach(&fe_, &cfg_), &fe_);
    tuner_.ClearWrites();
    return static_cast<struct rda5815m_device*>(fe_.tuner_priv);
  }

  torvane::ksim::I2cBus bus_;
  torvane::ksim::TunerModel tuner_;
  struct dvb_frontend fe_;
  struct tuner_config cfg_;
};

// Runs the chip-layer call with the module mutex held, as the operations do.
template <typename F>
auto Locked(F f) {
  mutex_lock(&rda5815m_mutex);
  auto result = f();
  mutex_unlock(&rda5815m_mutex);
  return result;
}

}  // namespace kelmarine_test
