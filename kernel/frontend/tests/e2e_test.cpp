// Both front-end modules together, as the DVB core drives them: the attach
// flow, the satellite switch powering the tuner through the demodulator's
// I2C gate, dvb-core's tune and polls on the virtual clock, and two
// demodulators with their own chips and tuners used from two threads.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <thread>
#include <utility>
#include <vector>

#include "standard_double.h"
#include "torvane/kshim.h"
#include "torvane/ksim.h"
#include "torvane/testing/watchdog.h"

extern "C" {
#include <linux/jiffies.h>

#include "atbm78x_frontend.h"
#undef pr_fmt  // each module's header sets its own log prefix
#include "rda5815m.h"
}

namespace {

using dravoline_test::Double;
using torvane::ksim::Board;
using torvane::ksim::DemodModel;
using torvane::ksim::FrontendPlayer;
using torvane::ksim::TunerGate;
using torvane::ksim::TunerModel;
using LockOrder = std::pair<std::string, std::string>;

// One demodulator with its satellite tuner behind its I2C gate.
struct Board1 {
  Board1(uint8_t demod_addr, uint8_t tuner_addr) : demod_addr(demod_addr), tuner_addr(tuner_addr) {}
  uint8_t demod_addr, tuner_addr;
  DemodModel demod{0xa8};
  TunerModel tuner;
  // Stays below demod and tuner: members are built in declaration order, and this initialiser uses
  // both of them.
  TunerGate gate{demod, tuner};
};

class FrontendEndToEndTest : public ::testing::Test {
 protected:
  void SetUp() override {
    torvane::kshim::Reset();
    Board::Get().Reset();
    // The modules keep their devices in globals that outlive a test. They are zeroed before
    // ModuleInit so that each test attaches into empty tables; the first test relies on this when
    // it expects its tuner in slot 0 of rda5815m_devp.
    std::memset(&atbm78x_dev, 0, sizeof atbm78x_dev);
    std::memset(atbm78x_demod_list, 0, sizeof atbm78x_demod_list);
    std::memset(rda5815m_devp, 0, sizeof rda5815m_devp);
    ASSERT_EQ(torvane::kshim::ModuleInit("dravoline"), 0);
    ASSERT_EQ(torvane::kshim::ModuleInit("kelmarine"), 0);
    ASSERT_TRUE(torvane::kshim::SetParam("dravoline", "i2c_repeater", "1"));
    Double().Reset();
  }
  void TearDown() override {
    torvane::kshim::SetParam("dravoline", "i2c_repeater", "0");
    // Checked after the body of each test, so a kernel warning raised anywhere in it fails that
    // test even when its own expectations hold.
    EXPECT_EQ(torvane::kshim::Warnings(), 0);
  }

  struct dvb_frontend* Attach(Board1& b, uint8_t ts_out_mode) {
    bus_.Attach(b.demod_addr, &b.demod);
    // The tuner's address is answered by the gate, not by the tuner model, so a tuner transfer has
    // to pass the demodulator's repeater to arrive. The bus is given pointers into b, so b must
    // live as long as the frontend is used.
    bus_.Attach(b.tuner_addr, &b.gate);
    struct demod_config cfg = {};
    cfg.id = QV_DTV_DEMOD_ATBM7821;
    cfg.i2c_adap = bus_.adapter();
    cfg.i2c_addr = b.demod_addr;
    cfg.ts_out_mode = ts_out_mode;
    cfg.reset = cfg.ant_power = cfg.lnb_en = cfg.lnb_sel = {-1, 0, 0, 0, 0};
    cfg.tuner1.id = QV_TUNER_RDA5815M;
    cfg.tuner1.i2c_adap = bus_.adapter();
    cfg.tuner1.i2c_addr = b.tuner_addr;
    cfg.tuner1.xtal = 1;
    return Board::Get().AttachFrontend(cfg);
  }
  int Select(struct dvb_frontend* fe, uint32_t mode) {
    // ATBM78x_enter_mode is called directly here instead of through the frontend operations, so
    // the caller takes the device mutex. The tuner's mutex is then taken inside it, which is the
    // one nesting that both tests expect from LockOrders.
    mutex_lock(&atbm78x_dev.mutex);
    int ret = ATBM78x_enter_mode(fe, mode);
    mutex_unlock(&atbm78x_dev.mutex);
    return ret;
  }

  torvane::ksim::I2cBus bus_;
};

// Markers the double's mode sets leave in a chip's write log.
std::vector<uint8_t> Markers(const DemodModel& demod) {
  std::vector<uint8_t> out;
  // The offset of a marker write is the marker itself, so the result lists the mode sets of this
  // chip in the order they happened.
  for (const auto& w : demod.Writes())
    if (w.base == dravoline_test::kMarkerBase) out.push_back(w.offset);
  return out;
}

TEST_F(FrontendEndToEndTest, AttachSelectSatelliteTuneAndPoll) {
  Board1 b(0x40, 0x18);
  struct dvb_frontend* fe = Attach(b, 0);
  ASSERT_NE(fe, nullptr);
  EXPECT_EQ(fe->tuner_priv, &rda5815m_devp[0]);
  EXPECT_STREQ(fe->ops.tuner_ops.info.name, "rda5815m");

  ASSERT_EQ(Select(fe, SYS_DVBS2), 0);
  EXPECT_EQ(b.tuner.Writes().size(), 141u);  // the tuner's power-on, through the open gate
  EXPECT_EQ(b.demod.Get(0x01, 0x03), 0);      // closed again
  EXPECT_EQ(Markers(b.demod), (std::vector<uint8_t>{dravoline_test::kMarkerSatellite}));

  auto& c = fe->dtv_property_cache;
  c.frequency = 1550000;  // kHz on a satellite frontend
  c.symbol_rate = 27500000;
  // The scripted answers have to be in place before Tune, because the lock check and the detected
  // mode are asked for during the tune.
  Double().Script("ATBM78xDVBSxChannelLockCheck", {1});
  Double().Script("ATBM78xDVBSxModeDetected", {ATBM78x_DVBSX_MODE_DVBS2});
  b.demod.Set(0x18, 0x2a, 1);  // TS locked
  // Drops the 141 power-on writes, so that the exact comparison below sees the writes of this tune
  // alone.
  b.tuner.ClearWrites();
  FrontendPlayer player(fe);
  int64_t start = torvane::kshim::NowNs();
  EXPECT_EQ(player.Tune(), 0);
  // 0x1f is all five lock bits of fe_status: signal, carrier, Viterbi, sync and lock (1 + 2 + 4 +
  // 8 + 16).
  EXPECT_EQ(player.status(), 0x1f);
  EXPECT_EQ(player.delay(), msecs_to_jiffies(750));
  EXPECT_EQ(Double().Count("ATBM78xSetDvbSxMode(27500000)"), 1);
  // The tuning example: 1550 MHz at 27500 kBd.
  std::vector<TunerModel::Write> tuning = {{0x04, 0xc1}, {0x2b, 0x95}, {0x07, 0x08}, {0x08, 0x12}, {0x09, 0xa8},
                                           {0x0a, 0xa6}, {0x0b, 0x56}, {0x04, 0xc3}, {0x2b, 0x97}};
  // Order counts as well as values. Registers 0x07 to 0x0a hold the PLL word, high byte first:
  // 0x0812a8a6 is 135440550, which is 1550 MHz times 87381.
  EXPECT_EQ(b.tuner.Writes(), tuning);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(player.Poll(), 0);
    EXPECT_EQ(player.status(), 0x1f);
    EXPECT_EQ(player.delay(), msecs_to_jiffies(83));
  }
  // The tune's own waits (5 ms tuner, 50 + 50 ms), then 750 + 2 x 83 ms of polling.
  EXPECT_GE(torvane::kshim::NowNs() - start, (105 + 750 + 166) * 1000000LL);
  EXPECT_EQ(b.gate.closed_transfers(), 0);
  // The list must match exactly: a second pair in the reverse order would mean that two threads
  // could deadlock on these mutexes.
  EXPECT_EQ(torvane::kshim::LockOrders(), (std::vector<LockOrder>{{"&atbm78x_dev.mutex", "rda5815m_mutex"}}));
}

TEST_F(FrontendEndToEndTest, TwoDemodulatorsKeepTheirOwnChipsFromTwoThreads) {
  // A deadlock between the two threads would otherwise leave the joins below waiting forever.
  torvane::testing::Watchdog watchdog(torvane::testing::Scaled(std::chrono::seconds(60)), "two demodulators");
  Board1 a(0x40, 0x18), b(0x38, 0x19);
  struct dvb_frontend* fe_a = Attach(a, 0);
  struct dvb_frontend* fe_b = Attach(b, 1);
  ASSERT_NE(fe_a, nullptr);
  ASSERT_NE(fe_b, nullptr);
  EXPECT_NE(fe_a->tuner_priv, fe_b->tuner_priv);
  ASSERT_EQ(Select(fe_a, SYS_DVBC_ANNEX_A), 0);
  ASSERT_EQ(Select(fe_b, SYS_DVBT), 0);
  EXPECT_EQ(a.tuner.Writes().size(), 141u);
  EXPECT_EQ(b.tuner.Writes().size(), 141u);

  // Cable and terrestrial frontends take the frequency in Hz, unlike the satellite test's kHz, so
  // 474000000 here is the 474 MHz expected of the tuner at the end.
  fe_a->dtv_property_cache.frequency = 474000000;
  fe_a->dtv_property_cache.symbol_rate = 6875000;
  fe_a->dtv_property_cache.modulation = QAM_64;
  fe_b->dtv_property_cache.frequency = 602000000;
  fe_b->dtv_property_cache.bandwidth_hz = 8000000;
  // The lambda takes no lock, unlike Select, so keeping the two chips apart is left to the
  // operations themselves. Status and SNR go to locals of each thread, and nothing is checked
  // until both have ended.
  auto run = [](struct dvb_frontend* fe) {
    enum fe_status status;
    u16 snr;
    for (int i = 0; i < 20; ++i) {
      fe->ops.set_frontend(fe);
      fe->ops.read_status(fe, &status);
      fe->ops.read_snr(fe, &snr);
    }
  };
  std::thread ta(run, fe_a), tb(run, fe_b);
  ta.join();
  tb.join();

  auto markers_a = Markers(a.demod), markers_b = Markers(b.demod);
  // Matches the 20 set_frontend calls of each thread. A lost marker, or one of the other kind,
  // would show that a mode set reached the wrong chip.
  EXPECT_EQ(markers_a.size(), 20u);
  EXPECT_EQ(markers_b.size(), 20u);
  for (uint8_t m : markers_a) EXPECT_EQ(m, dravoline_test::kMarkerCable);
  for (uint8_t m : markers_b) EXPECT_EQ(m, dravoline_test::kMarkerTerrestrial);
  auto* da = static_cast<struct atbm78x_demod*>(fe_a->demodulator_priv);
  auto* db = static_cast<struct atbm78x_demod*>(fe_b->demodulator_priv);
  // The transfer type follows the ts_out_mode handed to Attach, 0 for the first frontend and 1 for
  // the second, so a shared configuration would show up here.
  EXPECT_EQ(da->chip.gstATBM78xDvbConfig.stMPEGTSMode.ui8TSTransferType, 0);
  EXPECT_EQ(db->chip.gstATBM78xDvbConfig.stMPEGTSMode.ui8TSTransferType, 1);
  EXPECT_EQ(da->chip.gstATBM78xDvbConfig.ui8DualDemod, 0);
  EXPECT_EQ(db->chip.gstATBM78xDvbConfig.ui8DualDemod, 1);
  EXPECT_EQ(da->chip.ui8ATBM78xSlaveAddress, 0x40);
  EXPECT_EQ(db->chip.ui8ATBM78xSlaveAddress, 0x38);
  // Each tuner was tuned to its own frontend's channel.
  EXPECT_EQ(static_cast<struct rda5815m_device*>(fe_a->tuner_priv)->RF_MHz, 474u);
  EXPECT_EQ(static_cast<struct rda5815m_device*>(fe_b->tuner_priv)->RF_MHz, 602u);
  EXPECT_EQ(a.gate.closed_transfers(), 0);
  EXPECT_EQ(b.gate.closed_transfers(), 0);
  EXPECT_EQ(torvane::kshim::LockOrders(), (std::vector<LockOrder>{{"&atbm78x_dev.mutex", "rda5815m_mutex"}}));
}

}  // namespace
