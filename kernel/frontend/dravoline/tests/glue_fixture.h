// An attached demodulator frontend over the chip model, with the scripted
// double of the per-standard layers and a recording tuner in its tuner
// operations.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "chip_fixture.h"
#include "standard_double.h"

extern "C" {
#include "atbm78x_frontend.h"
}

namespace dravoline_test {

// What the demodulator asked of its tuner.
struct FakeTuner {
  int set_params = 0, set_config = 0, release = 0, get_strength = 0;
  s16 dbm = 0;
};
inline FakeTuner g_tuner;

inline void InstallFakeTuner(struct dvb_frontend* fe) {
  g_tuner = FakeTuner();
  fe->ops.tuner_ops.set_params = [](struct dvb_frontend*) { return ++g_tuner.set_params, 0; };
  fe->ops.tuner_ops.set_config = [](struct dvb_frontend*, void*) { return ++g_tuner.set_config, 0; };
  fe->ops.tuner_ops.release = [](struct dvb_frontend*) { ++g_tuner.release; };
  fe->ops.tuner_ops.get_strength = [](struct dvb_frontend*, s16* dbm) {
    ++g_tuner.get_strength;
    *dbm = g_tuner.dbm;
    return 0;
  };
}

class GlueTest : public ChipTest {
 protected:
  GlueTest() : ChipTest(0xa8, false) {}
  void SetUp() override {
    ChipTest::SetUp();
    torvane::ksim::Board::Get().Reset();
    std::memset(&atbm78x_dev, 0, sizeof atbm78x_dev);
    std::memset(atbm78x_demod_list, 0, sizeof atbm78x_demod_list);
    ASSERT_EQ(torvane::kshim::ModuleInit("dravoline"), 0);
    for (const char* p : {"i2c_repeater", "dvbt2_mplp_retune", "dvbs_lnb_en", "dvbs_lnb_sel", "atbm7821_debug"})
      ASSERT_TRUE(torvane::kshim::SetParam("dravoline", p, "0"));
    Double().Reset();
    std::memset(&cfg_, 0, sizeof cfg_);
    cfg_.id = QV_DTV_DEMOD_ATBM7821;
    cfg_.code = 0x7821;
    cfg_.i2c_adap = bus_.adapter();
    cfg_.i2c_addr = 0x40;
    cfg_.reset = {21, 0, 0, 0, 0};
    cfg_.ant_power = {-1, 0, 0, 0, 0};
    cfg_.lnb_en = {-1, 0, 0, 0, 0};
    cfg_.lnb_sel = {-1, 0, 0, 0, 0};
    torvane::ksim::Board::Get().SetGpioValid(21);
    fe_ = atbm7821_attach(&cfg_);
    ASSERT_NE(fe_, nullptr);
    demod = static_cast<struct atbm78x_demod*>(fe_->demodulator_priv);
    InstallFakeTuner(fe_);
    demod_.ClearWrites();
    torvane::kshim::ClearLog();
    torvane::kshim::ClearDelays();
  }

  // The delivery-system switch, with the device mutex held as its callers hold it.
  int Select(uint32_t mode, struct dvb_frontend* fe = nullptr) {
    fe = fe ? fe : fe_;
    mutex_lock(&atbm78x_dev.mutex);
    int ret = ATBM78x_enter_mode(fe, mode);
    mutex_unlock(&atbm78x_dev.mutex);
    return ret;
  }
  // Waits of at least ms on the virtual clock since the last ClearDelays.
  int Waits(int64_t ms) const {
    int n = 0;
    for (const auto& d : torvane::kshim::Delays()) n += d.min_us == ms * 1000;
    return n;
  }
  void SetTsLock(bool locked) { demod_.Set(0x18, 0x2a, locked ? 1 : 0); }

  struct demod_config cfg_;
  struct dvb_frontend* fe_ = nullptr;
  struct atbm78x_demod* demod = nullptr;
};

}  // namespace dravoline_test
