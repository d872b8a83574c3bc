// A satellite blind scan through both modules on the real layers: the scan
// thread tunes the RDA5815M driver behind the demodulator's I2C gate, and the
// sky reads the tuner model's PLL word to know where the tuner is.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <utility>
#include <vector>

#include "scan_sky.h"  // before the kernel headers, as its standard headers must be
#include "torvane/kshim.h"
#include "torvane/ksim.h"
#include "torvane/testing/watchdog.h"

extern "C" {
#include "atbm78x_frontend.h"
#undef pr_fmt  // each module's header sets its own log prefix
#include "rda5815m.h"
}

namespace {

using dravoline_test::ScanSky;
using dravoline_test::Transponder;
using torvane::ksim::Board;
using torvane::ksim::DemodModel;
using torvane::ksim::TunerGate;
using torvane::ksim::TunerModel;
using namespace std::chrono_literals;

uint32_t PllWord(const TunerModel& t) {
  return uint32_t(t.Get(0x07)) << 24 | t.Get(0x08) << 16 | t.Get(0x09) << 8 | t.Get(0x0a);
}

TEST(ScanEndToEnd, BlindScanThroughTheTunerDriverFindsThePlantedSky) {
  torvane::testing::Watchdog dog(torvane::testing::Scaled(60000ms), "scan through both modules");
  torvane::kshim::Reset();
  Board::Get().Reset();
  std::memset(&atbm78x_dev, 0, sizeof atbm78x_dev);
  std::memset(atbm78x_demod_list, 0, sizeof atbm78x_demod_list);
  std::memset(rda5815m_devp, 0, sizeof rda5815m_devp);
  ASSERT_EQ(torvane::kshim::ModuleInit("dravoline"), 0);
  ASSERT_EQ(torvane::kshim::ModuleInit("kelmarine"), 0);
  ASSERT_TRUE(torvane::kshim::SetParam("dravoline", "i2c_repeater", "1"));
  torvane::ksim::I2cBus bus;
  DemodModel demod(0xa8);
  TunerModel tuner;
  TunerGate gate(demod, tuner);
  bus.Attach(0x40, &demod);
  bus.Attach(0x18, &gate);
  struct demod_config cfg = {};
  cfg.id = QV_DTV_DEMOD_ATBM7821;
  cfg.i2c_adap = bus.adapter();
  cfg.i2c_addr = 0x40;
  cfg.reset = cfg.ant_power = cfg.lnb_en = cfg.lnb_sel = {-1, 0, 0, 0, 0};
  cfg.tuner1.id = QV_TUNER_RDA5815M;
  cfg.tuner1.i2c_adap = bus.adapter();
  cfg.tuner1.i2c_addr = 0x18;
  cfg.tuner1.xtal = 1;
  struct dvb_frontend* fe = Board::Get().AttachFrontend(cfg);
  ASSERT_NE(fe, nullptr);
  auto* d = static_cast<struct atbm78x_demod*>(fe->demodulator_priv);
  struct dtv_property p = {};
  p.cmd = ATBM78X_PROP_DELIVERY_SYSTEM;
  p.u.data = SYS_DVBS2;
  ASSERT_EQ(fe->ops.set_property(fe, &p), 0);

  // The PLL word per MHz of this crystal, from one tuning at 1000 MHz.
  fe->dtv_property_cache.frequency = 1000000;
  fe->dtv_property_cache.symbol_rate = 27500000;
  mutex_lock(&atbm78x_dev.mutex);
  gpstATBM78xChip = &d->chip;
  ATBM78xTunerI2CViaDemodOn();
  fe->ops.tuner_ops.set_params(fe);
  ATBM78xTunerI2CViaDemodOff();
  mutex_unlock(&atbm78x_dev.mutex);
  const uint32_t per_mhz = PllWord(tuner) / 1000;
  ASSERT_GT(per_mhz, 0u);
  ASSERT_EQ(PllWord(tuner), per_mhz * 1000);
  ASSERT_EQ(per_mhz, uint32_t{TVN_SIM_PLL_PER_MHZ});  // the word the sky reads the tuner's place from

  // The DSP starts after each tuning: the sky follows the tuner model's PLL word.
  ScanSky sky(demod, tuner, d->chip.gstATBM78xDvbConfig.ui32DVBSAdcClkKHz);
  const std::vector<Transponder> planted = {{1100000, 27500, 5}, {1210000, 22000, 4}, {1750000, 30000, 5}};
  sky.Plant(planted);

  const uint32_t props[][2] = {{ATBM78X_PROP_BLIND_SCAN_MIN_FREQ, 1000000},
                               {ATBM78X_PROP_BLIND_SCAN_MAX_FREQ, 1800000},
                               {ATBM78X_PROP_BLIND_SCAN_MIN_SR, 1000000},
                               {ATBM78X_PROP_BLIND_SCAN_MAX_SR, 45000000},
                               {ATBM78X_PROP_BLIND_SCAN_START, 0}};
  for (const auto& [cmd, value] : props) {
    p.cmd = cmd;
    p.u.data = value;
    ASSERT_EQ(fe->ops.set_property(fe, &p), 0) << cmd;
  }
  ASSERT_TRUE(torvane::testing::WaitUntil([&] { return !READ_ONCE(d->blind_scan); },
                                          torvane::testing::Scaled(30000ms)));
  mutex_lock(&atbm78x_dev.mutex);  // orders the thread's last writes before the reads
  mutex_unlock(&atbm78x_dev.mutex);
  ASSERT_EQ(ATBM78xGetDvbSxScanLockChannelNumber(), planted.size());
  for (size_t i = 0; i < planted.size(); ++i) {
    stATBM78xDvbSxChannel ch;
    ATBM78xGetDvbSxBlindScanResult(&ch, static_cast<uint32_t>(i));
    // The tuner truncates to MHz; the scan tunes the candidate rounded to MHz.
    EXPECT_NEAR(ch.u32FrequencyKHz, planted[i].freq_khz, 2) << i;
  }
  EXPECT_EQ(d->bs_find_freq, 100u);
  EXPECT_EQ(gate.closed_transfers(), 0);  // every tuning went through the open gate
  using LockOrder = std::pair<std::string, std::string>;
  EXPECT_EQ(torvane::kshim::LockOrders(), (std::vector<LockOrder>{{"&atbm78x_dev.mutex", "rda5815m_mutex"}}));
  p.cmd = ATBM78X_PROP_BLIND_SCAN_STOP;
  EXPECT_EQ(fe->ops.set_property(fe, &p), -EBUSY);  // ended by itself: joined here
  EXPECT_EQ(d->blind_scantask, nullptr);
  torvane::kshim::SetParam("dravoline", "i2c_repeater", "0");
  EXPECT_EQ(torvane::kshim::Warnings(), 0);
}

}  // namespace
