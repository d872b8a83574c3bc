// A demodulator chip on a simulated bus, with a fresh chip record selected
// for the chip layer before each test. The chip layer runs with the device mutex
// held, as the frontend operations run it: the fixture holds it through each
// test (unless the test's own calls take it) and fails a test that warned.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <ostream>
#include <vector>

#include "torvane/kshim.h"
#include "torvane/ksim.h"

extern "C" {
#include "atbm78x.h"
#include "atbm78x_frontend.h"
}

namespace torvane::ksim {
inline void PrintTo(const RegWrite& w, std::ostream* os) {
  char text[16];
  std::snprintf(text, sizeof text, "%02x:%02x=%02x", w.base, w.offset, w.value);
  *os << text;
}
}  // namespace torvane::ksim

namespace dravoline_test {

using torvane::ksim::RegWrite;

inline RegWrite W(uint8_t base, uint8_t offset, uint8_t value) { return {base, offset, value, 0}; }

class ChipTest : public ::testing::Test {
 protected:
  explicit ChipTest(uint8_t chip_id = 0xa8, bool hold_device_mutex = true)
      : demod_(chip_id), hold_device_mutex_(hold_device_mutex) {}
  void SetUp() override {
    torvane::kshim::Reset();
    if (hold_device_mutex_) mutex_lock(&atbm78x_dev.mutex);
    bus_.Attach(0x40, &demod_);
    ATBM78xChipInit(&chip_, bus_.adapter(), 0x40);
    gpstATBM78xChip = &chip_;
    atbm7821_debug = 0;
  }
  void TearDown() override {
    chip_.i2c_adap_atbm = nullptr;
    gpstATBM78xChip = nullptr;
    if (hold_device_mutex_) mutex_unlock(&atbm78x_dev.mutex);
    EXPECT_EQ(torvane::kshim::Warnings(), 0);  // e.g. chip access without the device mutex
  }

  // Writes from the first write of base:offset on (the whole log when absent).
  std::vector<RegWrite> WritesFrom(uint8_t base, uint8_t offset) const {
    auto all = demod_.Writes();
    for (size_t i = 0; i < all.size(); ++i)
      if (all[i].base == base && all[i].offset == offset)
        return std::vector<RegWrite>(all.begin() + static_cast<long>(i), all.end());
    return all;
  }
  std::vector<RegWrite> WritesOf(uint8_t base) const {
    std::vector<RegWrite> out;
    for (const auto& w : demod_.Writes())
      if (w.base == base) out.push_back(w);
    return out;
  }

  torvane::ksim::I2cBus bus_;
  torvane::ksim::DemodModel demod_;
  stATBM78xChip chip_;
  bool hold_device_mutex_;
};

// An attached frontend of the module over this chip, with the real layers.
class FrontendTest : public ChipTest {
 protected:
  explicit FrontendTest(uint8_t chip_id) : ChipTest(chip_id, false) {}
  void SetUp() override {
    ChipTest::SetUp();
    std::memset(&atbm78x_dev, 0, sizeof atbm78x_dev);
    std::memset(atbm78x_demod_list, 0, sizeof atbm78x_demod_list);
    ASSERT_EQ(torvane::kshim::ModuleInit("dravoline"), 0);
    struct demod_config cfg = {};
    cfg.i2c_adap = bus_.adapter();
    cfg.i2c_addr = 0x40;
    cfg.reset = cfg.ant_power = cfg.lnb_en = cfg.lnb_sel = {-1, 0, 0, 0, 0};
    fe_ = atbm7821_attach(&cfg);
    ASSERT_NE(fe_, nullptr);
  }
  // The delivery-system switch, with the device mutex held as its callers hold it.
  int Select(uint32_t mode) {
    mutex_lock(&atbm78x_dev.mutex);
    int ret = ATBM78x_enter_mode(fe_, mode);
    mutex_unlock(&atbm78x_dev.mutex);
    return ret;
  }
  struct dvb_frontend* fe_ = nullptr;
};

// A chip configured for satellite reception and awake, with the DiSEqC block
// model behind 66:xx: the DiSEqC clock set-up does not have to run a mode set.
class SatChipTest : public ChipTest {
 protected:
  explicit SatChipTest(uint8_t id = 0xa8) : ChipTest(id) {}
  void SetUp() override {
    ChipTest::SetUp();
    // Configured for satellite reception and awake: the DiSEqC clock set-up
    // does not have to run a mode set first.
    demod_.Set(0x00, 0x04, 1);
    demod_.Set(0x00, 0x2b, 1);
    demod_.Set(0x00, 0x19, 1);
    chip_.gATBM78xDiseqcClockKHz = 63000;
    chip_.gstATBM78xDvbConfig.DemodDiSEqCOutputMode = ATBM78x_DISEQC_22KHZ;
    chip_.gstATBM78xDvbConfig.DemodDiSEqCOutputToneLevel = ATBM78x_TONE_LEVEL_1DOT05V;
    chip_.gstATBM78xDvbConfig.ui32DVBSAdcClkKHz = 102000;
  }
  // Sleeps (ms) asked for since `from` on the virtual clock.
  std::vector<int64_t> SleepsSince(int64_t from) const {
    std::vector<int64_t> out;
    for (const auto& d : torvane::kshim::Delays())
      if (d.at_ns >= from) out.push_back(d.min_us / 1000);
    return out;
  }
  void SetTsLock(bool on) { demod_.Set(0x18, 0x2a, on ? 1 : 0); }
  torvane::ksim::DiseqcBlock block_{demod_};
};

}  // namespace dravoline_test
