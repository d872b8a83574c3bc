// The satellite blind scan on the real layers over a planted sky: the scan's
// candidates, checks and table, its events and progress, and the scan thread
// of the frontend (start, stop, two single-cable passes, its locking).
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <string>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "scan_sky.h"  // before the kernel headers, as its standard headers must be
#include "chip_fixture.h"
#include "torvane/testing/watchdog.h"

extern "C" {
#include <linux/delay.h>
#include <linux/kthread.h>
}

namespace dravoline_test {
namespace {

using torvane::kshim::LogContains;
using torvane::ksim::Board;
using torvane::testing::Scaled;
using torvane::testing::WaitUntil;
using torvane::testing::Watchdog;
using namespace std::chrono_literals;

ScanSky* g_sky = nullptr;

// The tuner of the frontend: tells the sky where it is.
int SkyTunerSetParams(struct dvb_frontend* fe) {
  if (g_sky) g_sky->Tune(fe->dtv_property_cache.frequency);
  return 0;
}

class BlindScanTest : public FrontendTest {
 protected:
  BlindScanTest() : FrontendTest(0xa8) {}
  void SetUp() override {
    FrontendTest::SetUp();
    Board::Get().Reset();
    demod = static_cast<struct atbm78x_demod*>(fe_->demodulator_priv);
    fe_->ops.tuner_ops.set_params = SkyTunerSetParams;
    ASSERT_EQ(Select(SYS_DVBS2), 0);
    sky = std::make_unique<ScanSky>(demod_, demod->chip.gstATBM78xDvbConfig.ui32DVBSAdcClkKHz);
    g_sky = sky.get();
    ATBM78xDVBSxBlindScanUnicableEnable = 0;
  }
  void TearDown() override {
    // A scan still running is stopped and joined, as the module's release does.
    if (demod->blind_scantask) fe_->ops.release(fe_);
    g_sky = nullptr;
    FrontendTest::TearDown();
  }
  int Set(uint32_t cmd, uint32_t data) {
    struct dtv_property p = {};
    p.cmd = cmd;
    p.u.data = data;
    return fe_->ops.set_property(fe_, &p);
  }
  void Range(uint32_t start, uint32_t stop) {
    Set(ATBM78X_PROP_BLIND_SCAN_MIN_FREQ, start);
    Set(ATBM78X_PROP_BLIND_SCAN_MAX_FREQ, stop);
    Set(ATBM78X_PROP_BLIND_SCAN_MIN_SR, 1000000);
    Set(ATBM78X_PROP_BLIND_SCAN_MAX_SR, 45000000);
  }
  // Waits for the scan's end; the mutex then orders the thread's last writes
  // before the test's reads.
  bool WaitScanEnd() {
    bool ended = WaitUntil([&] { return !READ_ONCE(demod->blind_scan); }, Scaled(20000ms));
    mutex_lock(&atbm78x_dev.mutex);
    mutex_unlock(&atbm78x_dev.mutex);
    return ended;
  }
  std::vector<int> EventKinds() {
    std::vector<int> out;
    for (const auto& e : Board::Get().Events()) out.push_back(e.status);
    return out;
  }
  // Runs the chip layer's scan on this thread, with the mutex per step as
  // the thread takes it.
  void ScanHere(uint32_t start, uint32_t stop) {
    mutex_lock(&atbm78x_dev.mutex);
    ATBM78xDvbSxBlindScanInit(demod);
    ATBM78xSetDvbSxBlindScanParams(start, stop);
    ATBM78xSetDvbSxBlindScanParamsSymbolRange(1000000, 45000000);
    gATBM78xDvbSxScanParams.pFuncStepBegin = [](struct atbm78x_demod*) { mutex_lock(&atbm78x_dev.mutex); };
    gATBM78xDvbSxScanParams.pFuncStepEnd = [](struct atbm78x_demod*) { mutex_unlock(&atbm78x_dev.mutex); };
    mutex_unlock(&atbm78x_dev.mutex);
    ATBM78xDvbSxBlindScanStart();
  }
  // Runs f with the device mutex held and this demodulator's chip selected.
  template <typename F>
  auto Locked(F f) {
    mutex_lock(&atbm78x_dev.mutex);
    gpstATBM78xChip = &demod->chip;
    auto r = f();
    mutex_unlock(&atbm78x_dev.mutex);
    return r;
  }

  // Runs op on another thread while the scan stands in a step holding the
  // device mutex: op blocks behind it, then the scan goes on. op's result.
  int AgainstPausedScan(const std::function<int()>& op) {
    std::atomic<int> ret{1};
    std::thread t([&] { ret = op(); });
    EXPECT_TRUE(WaitUntil([&] { return torvane::kshim::MutexWaiters(&atbm78x_dev.mutex) >= 1; }, Scaled(10000ms)));
    sky->Resume();
    t.join();
    return ret;
  }
  // Starts a scan over the band that stands at its n-th tuning.
  void StartPausedScan(size_t n) {
    Range(950000, 2150000);
    sky->PauseAtTune(n);
    ASSERT_EQ(Set(ATBM78X_PROP_BLIND_SCAN_START, 0), 0);
    ASSERT_TRUE(sky->WaitPaused());
  }

  struct atbm78x_demod* demod = nullptr;
  std::unique_ptr<ScanSky> sky;
};

// --- The scan itself -----------------------------------------------------------

TEST_F(BlindScanTest, FullBandFindsEveryPlantedTransponder) {
  const std::vector<Transponder> planted = {
      {1010000, 27500, 4}, {1050000, 22000, 5}, {1403000, 30000, 5}, {1730000, 2000, 4}, {2100000, 43000, 5}};
  sky->Plant(planted);
  Watchdog dog(Scaled(60000ms), "full-band scan");
  auto wall = std::chrono::steady_clock::now();
  ScanHere(950000, 2150000);
  EXPECT_LT(std::chrono::steady_clock::now() - wall, Scaled(10000ms));
  ASSERT_EQ(ATBM78xGetDvbSxScanLockChannelNumber(), planted.size());
  for (size_t i = 0; i < planted.size(); ++i) {
    stATBM78xDvbSxChannel ch;
    ATBM78xGetDvbSxBlindScanResult(&ch, static_cast<uint32_t>(i));
    SCOPED_TRACE(planted[i].freq_khz);
    EXPECT_NEAR(ch.u32FrequencyKHz, planted[i].freq_khz, 2);
    EXPECT_NEAR(ch.u32SymbolRateHz, planted[i].rate_ksps * 1000.0, planted[i].rate_ksps * 10.0);
    EXPECT_EQ(ch.stDvbSxSignalPrams.DVBSxType, planted[i].standard);
  }
  // Each 0x410 is followed by a progress event 0x210 later on.
  auto kinds = EventKinds();
  int found = 0;
  for (size_t i = 0; i < kinds.size(); ++i) {
    if (kinds[i] != ATBM78x_EVENT_CHANNEL_FOUND) continue;
    ++found;
    EXPECT_NE(std::find(kinds.begin() + static_cast<long>(i), kinds.end(), ATBM78x_EVENT_PROGRESS), kinds.end());
  }
  EXPECT_EQ(found, static_cast<int>(planted.size()));
  EXPECT_EQ(ATBM78xDvbSxBlindCompletedFlag(), 1);
}

TEST_F(BlindScanTest, CandidateRangeEdges) {
  struct Case {
    uint32_t centre;
    ATBM78x_STATUS result;
    bool tuned;
  } cases[] = {{947999, ATBM78x_FAILED, false}, {948000, 0, true}, {1052000, 0, true}, {1052001, ATBM78x_FAILED, false}};
  for (const auto& c : cases) {
    Locked([&] {
      ATBM78xDvbSxBlindScanInit(demod);
      ATBM78xSetDvbSxBlindScanParams(950000, 1050000);
      gATBM78xScanedAllSymbols.u32ScanedSignalNum = 1;  // one candidate to examine
      return 0;
    });
    size_t before = sky->Tunes().size();
    uint8_t found = 9;
    EXPECT_EQ(Locked([&] { return ATBM78xDvbSxBlindScanOneChannel(c.centre, 27500, &found); }), c.result)
        << c.centre;
    EXPECT_EQ(sky->Tunes().size() > before, c.tuned) << c.centre;
    EXPECT_EQ(found, 0);
  }
}

TEST_F(BlindScanTest, AlreadyFoundWithinTheAdjacentChannelOffset) {
  struct Case {
    int standard;
    uint32_t rate_hz;
    int32_t offset_khz;
    uint8_t exists;
  } cases[] = {
      {4, 27500000, 18561, 1}, {4, 27500000, 18562, 0}, {4, 27500000, -18561, 1}, {5, 27500000, 15811, 1},
      {5, 27500000, 15812, 0}, {4, 1000000, 999, 1},     {4, 1000000, 1000, 0},    {5, 4000000, 999, 1},
  };
  for (const auto& c : cases) {
    Locked([&] { return ATBM78xDvbSxBlindScanInit(demod); });
    auto& ch = gATBM78xDvbSxScanParams.ATBM78xDvbSxChannel[0];
    ch.u32FrequencyKHz = 1200000;
    ch.u32SymbolRateHz = c.rate_hz;
    ch.stDvbSxSignalPrams.DVBSxType = static_cast<u8>(c.standard);
    gATBM78xDvbSxScanParams.u32ValidChannelNumber = 1;
    uint8_t exists = 9;
    ATBM78xDvbSxBlindScanVerifyChannel(1200000 + c.offset_khz, &exists);
    EXPECT_EQ(exists, c.exists) << c.standard << " " << c.rate_hz << " " << c.offset_khz;
  }
  // A full table (255 stored) counts everything as found.
  gATBM78xDvbSxScanParams.u32ValidChannelNumber = ATBM78x_BLINDSCAN_CHANNELS_STORED;
  uint8_t exists = 0;
  ATBM78xDvbSxBlindScanVerifyChannel(2000000, &exists);
  EXPECT_EQ(exists, 1);
}

TEST_F(BlindScanTest, CandidatesRepeatsAndRateLimits) {
  Locked([&] { return ATBM78xDvbSxBlindScanInit(demod); });
  auto entry = [](int32_t cfo, uint32_t rate) {
    stBlindScanSymbolParams e = {};
    e.i32ScanedCFO = cfo;
    e.u32SymbolRateKHz = rate;
    return e;
  };
  // Tuner at 1200 MHz: a repeat within rate / 900 and 8 MHz of a collected
  // one, rates out of 991..45099, a near-repeat with another rate.
  const stBlindScanSymbolParams entries[] = {entry(0, 27500),    entry(100, 27510), entry(5000, 990),
                                             entry(6000, 45100), entry(9000, 991),  entry(100, 27000)};
  gScanedParams = {};
  for (size_t i = 0; i < std::size(entries); ++i) gScanedParams.ScanedSymbols[i] = entries[i];
  gScanedParams.u8ScanedSymbolNum = std::size(entries);
  EXPECT_EQ(ATBM78xAddChannel(1200000), 3u);
  const auto& all = gATBM78xScanedAllSymbols;
  ASSERT_EQ(all.u32ScanedSignalNum, 3u);
  EXPECT_EQ(all.ScanedSignalList[1].u32ScanedFreqKHz, 1209000u);
  EXPECT_EQ(all.ScanedSignalList[2].u32SymbolRateKHz, 27000u);
  EXPECT_TRUE(LogContains("Delete repeat symbol frequency:1200100 Symbolrate:27510"));
  // The same scan again adds nothing.
  EXPECT_EQ(ATBM78xAddChannel(1200000), 0u);
}

TEST_F(BlindScanTest, RatesBelowTheMinimumAreNotReceived) {
  sky->Plant({{1200000, 995, 4}});
  Locked([&] {
    ATBM78xDvbSxBlindScanInit(demod);
    ATBM78xSetDvbSxBlindScanParams(950000, 2150000);
    gATBM78xScanedAllSymbols.u32ScanedSignalNum = 1;
    return 0;
  });
  uint8_t found = 9;
  Locked([&] { return ATBM78xDvbSxBlindScanOneChannel(1200000, 995, &found); });
  EXPECT_EQ(found, 0);
  EXPECT_TRUE(LogContains("Symbol less than Min value limited will not be received!"));
  EXPECT_EQ(gATBM78xDvbSxScanParams.u32ValidChannelNumber, 0u);
}

TEST_F(BlindScanTest, ResultGetterDefaultsOutsideTheStoredCount) {
  sky->Plant({{1100000, 27500, 5}});
  ScanHere(1050000, 1150000);
  ASSERT_EQ(ATBM78xGetDvbSxScanLockChannelNumber(), 1u);
  for (uint32_t index : {1u, 255u, 256u, 300u}) {
    stATBM78xDvbSxChannel ch;
    ATBM78xGetDvbSxBlindScanResult(&ch, index);
    EXPECT_EQ(ch.u32FrequencyKHz, 950000u) << index;
    EXPECT_EQ(ch.u32SymbolRateHz, 450000000u) << index;
    EXPECT_EQ(ch.stDvbSxSignalPrams.DVBSxType, 255) << index;
    EXPECT_EQ(ch.stDvbSxSignalPrams.DVBS2XCodeRate, 21u) << index;
  }
}

TEST_F(BlindScanTest, ProgressRule) {
  Locked([&] { return ATBM78xDvbSxBlindScanInit(demod); });
  auto& p = gATBM78xDvbSxScanParams;
  struct Case {
    uint32_t start, stop, processed;
    uint8_t unicable, pass;
    uint32_t pct;
  } cases[] = {
      {950000, 950000, 2000000, 0, 1, 0},    {950000, 2150000, 900000, 0, 1, 0},  {950000, 2150000, 1550000, 0, 1, 50},
      {950000, 2150000, 2150000, 0, 1, 100}, {950000, 2150000, 950000, 1, 2, 50}, {950000, 2150000, 2150000, 1, 1, 50},
      {950000, 2150000, 1550000, 1, 2, 75},
  };
  for (const auto& c : cases) {
    p.u32ScanStartFrequencyKHz = c.start;
    p.u32ScanStopFrequencyKHz = c.stop;
    p.u32CurrentWorkFreKHzProcessed = c.processed;
    ATBM78xDVBSxBlindScanUnicableEnable = c.unicable;
    ATBM78xDVBSxBlindScanUnicableCount = c.pass;
    EXPECT_EQ(ATBM78xGetDvbSxBlindScanProcessRatio(), c.pct) << c.start << ".." << c.stop << " at " << c.processed;
  }
  ATBM78xDVBSxBlindScanUnicableEnable = 0;
}

TEST_F(BlindScanTest, SingleCableTuningCommands) {
  // The channel change per tuning: EN 50607 clamps the centre to 2147 MHz,
  // an unknown version gives 234 and tunes nothing.
  struct Case {
    uint32_t version, centre_khz;
    ATBM78x_STATUS result;
    std::vector<uint8_t> sent;
  } cases[] = {
      {2, 2150000, 0, {0x70, 0x07, 0xff, 0x00}},        // 2147 - 100 = 2047
      {2, 1100400, 0, {0x70, 0x03, 0xe8, 0x00}},        // rounds to 1100
      {1, 1200000, 0, {0xe0, 0x10, 0x5a, 0x00, 0xfc}},  // user band 1210 MHz
      {3, 1200000, ATBM78x_UNICABLE_VERSION_UNSUPPORTED, {}},
  };
  for (const auto& c : cases) {
    std::vector<std::vector<uint8_t>> sent;
    static std::vector<std::vector<uint8_t>>* g_sent;
    g_sent = &sent;
    demod->singlecable_param = {c.version, 1, 1210000, 0, 0, 0};
    demod->singlecable_send_cmd = [](struct dvb_frontend*, struct dvb_diseqc_master_cmd* m) {
      g_sent->emplace_back(m->msg, m->msg + m->msg_len);
      return 0;
    };
    size_t tunes = sky->Tunes().size();
    ATBM78x_STATUS st = Locked([&] {
      ATBM78xDvbSxBlindScanInit(demod);
      ATBM78xDVBSxBlindScanUnicableEnable = 1;
      ATBM78x_STATUS r = ATBM78xDvbsSetTunerFrequency(c.centre_khz, 27500000);
      ATBM78xDVBSxBlindScanUnicableEnable = 0;
      return r;
    });
    EXPECT_EQ(st, c.result) << c.version;
    if (c.sent.empty()) {
      EXPECT_TRUE(sent.empty());
      EXPECT_EQ(sky->Tunes().size(), tunes);
    } else {
      ASSERT_EQ(sent.size(), 1u) << c.version;
      EXPECT_EQ(sent[0], c.sent) << c.version;
      ASSERT_GT(sky->Tunes().size(), tunes);
      EXPECT_EQ(sky->Tunes().back(), 1210000u);  // the tuner sits at the user band
    }
  }
  demod->singlecable_send_cmd = nullptr;
}

TEST_F(BlindScanTest, ZeroStepIsRefused) {
  Locked([&] { return ATBM78xDvbSxBlindScanInit(demod); });
  EXPECT_EQ(ATBM78xSetDvbSxBlindScanParamsBlindScanStep(0), ATBM78x_BAD_PARAMETER);
  EXPECT_EQ(gATBM78xDvbSxScanParams.u32BlindScanStepKHz, 20000u);
}

// --- The scan thread -----------------------------------------------------------

TEST_F(BlindScanTest, ThreadRunsOnePassAndEndsAt100) {
  sky->Plant({{1000000, 27500, 5}});
  Range(950000, 1050000);
  Watchdog dog(Scaled(30000ms), "scan thread");
  ASSERT_EQ(Set(ATBM78X_PROP_BLIND_SCAN_START, 0), 0);
  ASSERT_TRUE(WaitScanEnd());
  auto kinds = EventKinds();
  ASSERT_FALSE(kinds.empty());
  EXPECT_EQ(kinds.back(), ATBM78x_EVENT_PROGRESS);
  EXPECT_EQ(demod->bs_find_freq, 100u);
  EXPECT_EQ(std::count(kinds.begin(), kinds.end(), ATBM78x_EVENT_CHANNEL_FOUND), 1);
  EXPECT_TRUE(LogContains("force 100% to upper layer"));
  EXPECT_TRUE(LogContains("cur blind scan_time 1"));
  EXPECT_FALSE(LogContains("cur blind scan_time 2"));
  // The ended thread is joined by the next stop, which finds no scan.
  EXPECT_EQ(Set(ATBM78X_PROP_BLIND_SCAN_STOP, 0), -EBUSY);
  EXPECT_EQ(demod->blind_scantask, nullptr);
}

TEST_F(BlindScanTest, SingleCableRunsTwoPassesWithOppositeIq) {
  Range(950000, 1000000);
  Set(110, 2);
  Set(111, 0);
  Set(112, 1210000);
  auto& iq = demod->chip.gstATBM78xDvbConfig.DvbSxTunerInput.ui8IQSwapMode;
  const uint8_t before = iq;
  const std::string param = torvane::kshim::GetParam("dravoline", "dvbs_iq_swap");
  Watchdog dog(Scaled(30000ms), "single-cable scan thread");
  ASSERT_EQ(Set(ATBM78X_PROP_BLIND_SCAN_START, 0), 0);
  ASSERT_TRUE(WaitScanEnd());
  EXPECT_TRUE(LogContains("cur blind scan_time 1, iq_swap " + std::to_string(before)));
  EXPECT_TRUE(LogContains("cur blind scan_time 2, iq_swap " + std::to_string(before ^ 1)));
  EXPECT_EQ(iq, before);
  EXPECT_EQ(torvane::kshim::GetParam("dravoline", "dvbs_iq_swap"), param);
  EXPECT_EQ(demod->singlecable_param.version, 0u);
  EXPECT_EQ(demod->singlecable_send_cmd, nullptr);
  EXPECT_EQ(ATBM78xDVBSxBlindScanUnicableEnable, 0);
  EXPECT_EQ(EventKinds().back(), ATBM78x_EVENT_PROGRESS);
}

TEST_F(BlindScanTest, StopMidScanJoinsWithoutTheFinalEvent) {
  sky->Plant({{1300000, 27500, 5}});
  Watchdog dog(Scaled(30000ms), "stop mid-scan");
  StartPausedScan(3);
  EXPECT_EQ(AgainstPausedScan([&] { return Set(ATBM78X_PROP_BLIND_SCAN_STOP, 0); }), 0);
  EXPECT_FALSE(demod->blind_scan);
  EXPECT_EQ(demod->blind_scantask, nullptr);
  EXPECT_FALSE(LogContains("force 100%"));
  EXPECT_LT(sky->Tunes().size(), 6u);  // the scan ended at its next check
  EXPECT_EQ(demod->singlecable_param.version, 0u);
}

TEST_F(BlindScanTest, SecondStartsAndStopsWithoutAScanAreBusy) {
  EXPECT_EQ(Set(ATBM78X_PROP_BLIND_SCAN_STOP, 0), -EBUSY);
  EXPECT_TRUE(LogContains("blind scan has not started yet"));
  Watchdog dog(Scaled(30000ms), "second start");
  StartPausedScan(2);
  EXPECT_EQ(AgainstPausedScan([&] { return Set(ATBM78X_PROP_BLIND_SCAN_START, 0); }), -EBUSY);
  EXPECT_TRUE(LogContains("blind scan has been started"));
  EXPECT_EQ(Set(ATBM78X_PROP_BLIND_SCAN_STOP, 0), 0);
  EXPECT_EQ(Set(ATBM78X_PROP_BLIND_SCAN_STOP, 0), -EBUSY);
  // A range that runs backwards is refused.
  Range(1500000, 1000000);
  EXPECT_EQ(Set(ATBM78X_PROP_BLIND_SCAN_START, 0), -EINVAL);
  EXPECT_FALSE(demod->blind_scan);
}

TEST_F(BlindScanTest, ThreadCreationFailure) {
  Range(950000, 1000000);
  torvane::kshim::FailKthreadCreateAt(1);
  EXPECT_EQ(Set(ATBM78X_PROP_BLIND_SCAN_START, 0), -ENOMEM);
  EXPECT_FALSE(demod->blind_scan);
  EXPECT_EQ(demod->blind_scantask, nullptr);
  EXPECT_TRUE(LogContains("start blind thread fail"));
}

TEST_F(BlindScanTest, StopWhileTheThreadWaitsForTheMutex) {
  Watchdog dog(Scaled(30000ms), "stop while the scan waits for the mutex");
  StartPausedScan(2);
  // This thread takes the mutex once the paused step ends; the scan thread
  // then waits for it at its next step, and the stop waits behind both.
  std::thread locker([&] {
    mutex_lock(&atbm78x_dev.mutex);
    WaitUntil([&] { return torvane::kshim::MutexWaiters(&atbm78x_dev.mutex) >= 2; }, Scaled(10000ms));
    mutex_unlock(&atbm78x_dev.mutex);
  });
  ASSERT_TRUE(WaitUntil([&] { return torvane::kshim::MutexWaiters(&atbm78x_dev.mutex) >= 1; }, Scaled(10000ms)));
  sky->Resume();
  ASSERT_TRUE(WaitUntil([&] { return torvane::kshim::MutexWaiters(&atbm78x_dev.mutex) >= 1; }, Scaled(10000ms)));
  std::atomic<int> stop_ret{1};
  std::thread stopper([&] { stop_ret = Set(ATBM78X_PROP_BLIND_SCAN_STOP, 0); });
  locker.join();
  stopper.join();
  EXPECT_EQ(stop_ret, 0);
  EXPECT_EQ(demod->blind_scantask, nullptr);
  EXPECT_EQ(ATBM78xDvbSxBlindScanState, 0);
}

TEST_F(BlindScanTest, AStopThatJoinsUnderTheMutexIsReportedTheMendedOneIsNot) {
  Watchdog dog(Scaled(30000ms), "stop under the mutex");
  StartPausedScan(2);
  torvane::kshim::SetDeadlockMode(torvane::kshim::DeadlockMode::kRecord);
  // The stop as it once was: under the device mutex it ends the scan and
  // joins the thread, which by then waits for that mutex.
  std::atomic<int> literal{1};
  std::thread stopper([&] {
    mutex_lock(&atbm78x_dev.mutex);
    WRITE_ONCE(demod->blind_scan, false);
    ATBM78xDvbSxBlindScanStop();
    WaitUntil([&] { return torvane::kshim::MutexWaiters(&atbm78x_dev.mutex) >= 1; }, Scaled(10000ms));
    literal = kthread_stop(demod->blind_scantask);
    mutex_unlock(&atbm78x_dev.mutex);
  });
  ASSERT_TRUE(WaitUntil([&] { return torvane::kshim::MutexWaiters(&atbm78x_dev.mutex) >= 1; }, Scaled(10000ms)));
  sky->Resume();
  stopper.join();
  EXPECT_EQ(literal, -EDEADLK);
  ASSERT_EQ(torvane::kshim::Deadlocks().size(), 1u);
  EXPECT_NE(torvane::kshim::Deadlocks()[0].find("joins thread"), std::string::npos);
  // The driver's stop joins with the mutex released: the thread ends.
  EXPECT_EQ(Set(ATBM78X_PROP_BLIND_SCAN_STOP, 0), -EBUSY);  // already asked to end; joined here
  EXPECT_EQ(demod->blind_scantask, nullptr);
  EXPECT_EQ(torvane::kshim::Deadlocks().size(), 1u);
}

TEST_F(BlindScanTest, OperationsFromAnotherThreadDuringAScan) {
  // Status, quality reads, properties, DiSEqC and get_frontend meet the scan
  // on the bus; every transfer asserts the device mutex (a warning fails the test).
  sky->Plant({{1000000, 27500, 5}, {1500000, 22000, 4}});
  Range(950000, 2150000);
  sky->SetTuneDelay(std::chrono::microseconds(200));
  Watchdog dog(Scaled(60000ms), "operations during a scan");
  ASSERT_EQ(Set(ATBM78X_PROP_BLIND_SCAN_START, 0), 0);
  int rounds = 0;
  while (READ_ONCE(demod->blind_scan) && rounds < 200) {
    enum fe_status status;
    u16 snr, strength;
    u32 ber;
    fe_->ops.read_status(fe_, &status);
    fe_->ops.read_snr(fe_, &snr);
    fe_->ops.read_signal_strength(fe_, &strength);
    fe_->ops.read_ber(fe_, &ber);
    struct dtv_property p = {};
    p.cmd = ATBM78X_PROP_DELIVERY_SYSTEM;
    fe_->ops.get_property(fe_, &p);
    struct dtv_frontend_properties props = {};
    fe_->ops.get_frontend(fe_, &props);
    fe_->ops.set_tone(fe_, SEC_TONE_OFF);
    ++rounds;
  }
  ASSERT_TRUE(WaitScanEnd());
  EXPECT_GT(rounds, 0);
  EXPECT_EQ(ATBM78xGetDvbSxScanLockChannelNumber(), 2u);
}

TEST_F(BlindScanTest, OnTheOrderedClockAStatusReadAndAStopMeetTheScanAtTheSameStep) {
  // With the ordered clock this thread and the scan thread take turns by
  // virtual deadline, so a read and a stop at 300 ms land at the same tuner
  // step on every run.
  sky->Plant({{1300000, 27500, 5}});
  Range(950000, 2150000);
  Watchdog dog(Scaled(60000ms), "ordered clock during a scan");
  struct Run {
    std::vector<uint32_t> at_read, at_stop;
    int64_t stop_at_ns;
  };
  auto run = [&] {
    Run r;
    sky->ClearTunes();
    torvane::kshim::SetClockMode(torvane::kshim::ClockMode::kOrdered);
    const int64_t t0 = torvane::kshim::NowNs();
    EXPECT_EQ(Set(ATBM78X_PROP_BLIND_SCAN_START, 0), 0);
    msleep(300);
    enum fe_status status;
    EXPECT_EQ(fe_->ops.read_status(fe_, &status), 0);
    r.at_read = sky->Tunes();
    msleep(300);
    EXPECT_EQ(Set(ATBM78X_PROP_BLIND_SCAN_STOP, 0), 0);
    r.at_stop = sky->Tunes();
    r.stop_at_ns = torvane::kshim::NowNs() - t0;
    torvane::kshim::SetClockMode(torvane::kshim::ClockMode::kPerCall);
    EXPECT_EQ(demod->blind_scantask, nullptr);
    return r;
  };
  const Run first = run();
  const Run second = run();
  EXPECT_FALSE(first.at_read.empty());
  EXPECT_LT(first.at_read.size(), first.at_stop.size());
  EXPECT_FALSE(LogContains("force 100%"));  // both stops came mid-scan
  EXPECT_EQ(first.at_read, second.at_read);
  EXPECT_EQ(first.at_stop, second.at_stop);
  EXPECT_EQ(first.stop_at_ns, second.stop_at_ns);
}

TEST_F(BlindScanTest, SleepReleaseAndSwitchStopTheScanFirst) {
  struct Case {
    const char* name;
    std::function<int()> take_away;
  } cases[] = {
      {"sleep", [&] { return fe_->ops.sleep(fe_); }},
      {"delivery-system switch", [&] { return Set(ATBM78X_PROP_DELIVERY_SYSTEM, SYS_DVBT); }},
      {"release", [&] { return fe_->ops.release(fe_), 0; }},
  };
  for (const auto& c : cases) {
    if (!demod->inited) fe_->ops.init(fe_);
    ASSERT_EQ(Select(SYS_DVBS2), 0) << c.name;
    sky->ClearTunes();
    Watchdog dog(Scaled(30000ms), c.name);
    StartPausedScan(2);
    EXPECT_EQ(AgainstPausedScan(c.take_away), 0) << c.name;
    EXPECT_FALSE(demod->blind_scan) << c.name;
    EXPECT_EQ(demod->blind_scantask, nullptr) << c.name;
    EXPECT_EQ(ATBM78xDvbSxBlindScanState, 0) << c.name;
    EXPECT_LT(sky->Tunes().size(), 5u) << c.name;
  }
}

}  // namespace
}  // namespace dravoline_test
