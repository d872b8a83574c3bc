// The frontend glue over the scripted double of the standard layers: the
// delivery-system switch, the tune road of each standard, status and quality
// reads, sleep, init and release, the LNB supply and the status dump.
#include <gtest/gtest.h>

#include <linux/dvb/frontend.h>

#include <cstdio>

#include "glue_fixture.h"

extern "C" {
#include <linux/jiffies.h>
}

namespace dravoline_test {
namespace {

using torvane::kshim::LogContains;
using torvane::kshim::LogCount;
using torvane::ksim::Board;
using torvane::ksim::GpioOp;

// The capabilities are the named ones of the real uapi header.
static_assert((FE_CAN_FEC_1_2 | FE_CAN_FEC_2_3 | FE_CAN_FEC_3_4 | FE_CAN_FEC_5_6 | FE_CAN_FEC_7_8 |
               FE_CAN_FEC_AUTO | FE_CAN_QPSK | FE_CAN_QAM_16 | FE_CAN_QAM_32 | FE_CAN_QAM_64 | FE_CAN_QAM_128 |
               FE_CAN_QAM_256 | FE_CAN_QAM_AUTO | FE_CAN_TRANSMISSION_MODE_AUTO | FE_CAN_GUARD_INTERVAL_AUTO |
               FE_CAN_HIERARCHY_AUTO | FE_CAN_RECOVER | FE_CAN_MUTE_TS) == 0xc01bfeae);
// Expected log lines further down spell these values as digits, such as delivery_system 5 for
// SYS_DVBS and delivery_system(3) for SYS_DVBT, so a header with other numbers stops the build
// here.
static_assert(SYS_DVBC_ANNEX_A == 1 && SYS_DVBC_ANNEX_C == 18 && SYS_DVBT == 3 && SYS_DVBT2 == 16 &&
              SYS_DVBS == 5 && SYS_DVBS2 == 6);
static_assert(QPSK == 0 && QAM_16 == 1 && QAM_32 == 2 && QAM_64 == 3 && QAM_128 == 4 && QAM_256 == 5 &&
              QAM_AUTO == 6 && PSK_8 == 9 && APSK_16 == 10 && APSK_32 == 11);
static_assert(FE_QPSK == 0 && FE_QAM == 1 && FE_OFDM == 2);
// The LNB table below carries the voltage as a plain int, so these values are pinned as well.
static_assert(SEC_VOLTAGE_13 == 0 && SEC_VOLTAGE_18 == 1 && SEC_VOLTAGE_OFF == 2 && SEC_TONE_ON == 0);

TEST_F(GlueTest, OperationTableAsTheCoreSeesIt) {
  EXPECT_EQ(fe_->ops.info.caps, static_cast<enum fe_caps>(0xc01bfeae));
  EXPECT_EQ(fe_->ops.get_frontend_algo(fe_), DVBFE_ALGO_HW);
  struct dvb_frontend_tune_settings s = {};
  EXPECT_EQ(fe_->ops.get_tune_settings(fe_, &s), 0);
  EXPECT_EQ(s.min_delay_ms, 300);
  // Starts non-zero, so the 0 expected below must have been written by the call.
  uint32_t ucb = 7;
  EXPECT_EQ(fe_->ops.read_ucblocks(fe_, &ucb), 0);
  EXPECT_EQ(ucb, 0u);
  // The operations have different signatures, so they are cast to one pointer type for a single
  // loop. Their presence is checked here; none of them is called.
  for (const void* op : {(const void*)fe_->ops.diseqc_send_master_cmd, (const void*)fe_->ops.diseqc_recv_slave_reply,
                         (const void*)fe_->ops.diseqc_send_burst, (const void*)fe_->ops.diseqc_reset_overload,
                         (const void*)fe_->ops.set_tone, (const void*)fe_->ops.set_voltage,
                         (const void*)fe_->ops.enable_high_lnb_voltage, (const void*)fe_->ops.set_property,
                         (const void*)fe_->ops.get_property})
    EXPECT_NE(op, nullptr);
}

// Each row enters its current system through the real switch, forgets what that did, and then
// makes the requested switch. The tuner is configured again only when the row crosses between the
// satellite, terrestrial and cable groups or comes from none. A move inside a group, such as T to
// T2, expects neither a configuration nor a release.
TEST_F(GlueTest, DeliverySystemSwitchTable) {
  struct Case {
    const char* name;
    uint32_t current, requested;
    int ret;
    uint32_t after;
    enum fe_type type;
    uint32_t min_hz, max_hz;
    int set_config, release, sat_mode_sets;
    const char* line;
  } cases[] = {
      {"none to S", 0, SYS_DVBS, 0, SYS_DVBS, FE_QPSK, 850000000, 2300000000u, 1, 0, 1,
       "ATBM78X: ATBM78x_enter_mode: set delivery_system 5"},
      {"S2 to S only stores", SYS_DVBS2, SYS_DVBS, 0, SYS_DVBS, FE_QPSK, 850000000, 2300000000u, 0, 0, 0, nullptr},
      {"T to T2 keeps the tuner", SYS_DVBT, SYS_DVBT2, 0, SYS_DVBT2, FE_OFDM, 42000000, 1002000000, 0, 0, 0, nullptr},
      {"T2 to T keeps the tuner", SYS_DVBT2, SYS_DVBT, 0, SYS_DVBT, FE_OFDM, 42000000, 1002000000, 0, 0, 0, nullptr},
      {"none to T", 0, SYS_DVBT, 0, SYS_DVBT, FE_OFDM, 42000000, 1002000000, 1, 0, 0, nullptr},
      {"S to C", SYS_DVBS, SYS_DVBC_ANNEX_A, 0, SYS_DVBC_ANNEX_A, FE_QAM, 42000000, 1002000000, 1, 0, 0, nullptr},
      {"T to leave", SYS_DVBT, TVNDVB_SYS_LEAVE, 0, 0, FE_OFDM, 42000000, 1002000000, 0, 1, 0, nullptr},
      {"same", SYS_DVBT, SYS_DVBT, 0, SYS_DVBT, FE_OFDM, 42000000, 1002000000, 0, 0, 0,
       "ATBM78X: ATBM78x_enter_mode: same delivery_system 3"},
      {"not offered", 0, SYS_DVBC_ANNEX_B, 0, 0, FE_QPSK, 42000000, 1002000000, 0, 0, 0,
       "ATBM78X: [id 0] delivery_system 2 not support"},
  };
  // The fixture puts this parameter back to 0 for each test, so it is raised here before the rows
  // that look for log lines.
  ASSERT_TRUE(torvane::kshim::SetParam("dravoline", "atbm7821_debug", "1"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The rows share one frontend, so what the row before left must be overwritten. The last row
    // depends on it: the refused system leaves the type as set here, FE_QPSK, although the row
    // before ended with FE_OFDM. The frequency range is not reset, and that earlier row already
    // expects the same 42 to 1002 MHz.
    demod->delivery_system = SYS_UNDEFINED;
    fe_->ops.info.type = FE_QPSK;
    // Zero stands for no system selected, so there is nothing to enter first.
    if (c.current) {
      ASSERT_EQ(Select(c.current), 0);
    }
    // Planted as if a channel were tuned, so that a switch which clears the frequency or the tuned
    // flag can be seen to do so.
    demod->cur_frequency = 474000000;
    demod->tuned = true;
    // Drops the calls made while entering the current system, so the counts below belong to the
    // requested switch alone. The tuner callbacks stay installed, because they live in the
    // frontend's operations and not in g_tuner.
    Double().Reset();
    g_tuner = FakeTuner();
    torvane::kshim::ClearLog();
    EXPECT_EQ(Select(c.requested), c.ret);
    EXPECT_EQ(demod->delivery_system, c.after);
    EXPECT_EQ(fe_->ops.info.type, c.type);
    EXPECT_EQ(fe_->ops.info.frequency_min_hz, c.min_hz);
    EXPECT_EQ(fe_->ops.info.frequency_max_hz, c.max_hz);
    EXPECT_EQ(g_tuner.set_config, c.set_config);
    EXPECT_EQ(g_tuner.release, c.release);
    EXPECT_EQ(Double().Count("ATBM78xSetDvbSxModeOnly"), c.sat_mode_sets);
    // Once the tuner has been configured again or released, the remembered frequency no longer
    // describes it and must be 0. The other rows make no claim about it.
    if (c.set_config || c.release) {
      EXPECT_EQ(demod->cur_frequency, 0u);
    }
    // Leaving also forgets the wanted PLP; 65535 is the value that remains when none is chosen.
    if (c.release) {
      EXPECT_FALSE(demod->tuned);
      EXPECT_EQ(demod->cur_plp_id, 65535u);
    }
    if (c.line) {
      EXPECT_TRUE(LogContains(c.line)) << torvane::kshim::LogText();
    }
  }
}

TEST_F(GlueTest, SwitchRefusalsAndAFirstInitialisation) {
  // Forces the named call of the double to return this status. The same code comes back from the
  // switch unchanged and is the 4 in the log line.
  Double().status["ATBM78xSetDvbSxModeOnly"] = ATBM78x_BAD_PARAMETER;
  EXPECT_EQ(Select(SYS_DVBS), ATBM78x_BAD_PARAMETER);
  EXPECT_EQ(demod->delivery_system, 0u);
  EXPECT_TRUE(LogContains("ATBM78X: ATBM78x_enter_mode: ATBM78xSetDvbSxModeOnly fail 4"));
  // The satellite mode is refused before the tuner is touched, so a failed switch leaves both the
  // system and the tuner as they were.
  EXPECT_EQ(g_tuner.set_config, 0);

  // A chip not initialised yet is initialised by the switch; a failing one refuses it.
  demod->inited = false;
  demod_.faults().FailAll(true);
  EXPECT_EQ(Select(SYS_DVBT), ATBM78x_I2C_ERROR);
  EXPECT_TRUE(LogContains("ATBM78X: ATBM78x_enter_mode: ATBM78x_demod_init fail, ret 2"));
  // The flag must stay false after a failed initialisation. The switch below then tries the
  // initialisation again, and would skip it if the flag were already set.
  EXPECT_FALSE(demod->inited);
  demod_.faults().FailAll(false);
  EXPECT_EQ(Select(SYS_DVBT), 0);
  EXPECT_TRUE(demod->inited);
}

// Adds a ready request to the property cache: 474 MHz, 8 MHz wide and no symbol rate. The tests
// select a system, script the answers of the standard layer, and then tune.
class TuneTest : public GlueTest {
 protected:
  void SetUp() override {
    GlueTest::SetUp();
    auto& c = fe_->dtv_property_cache;
    c.frequency = 474000000;
    c.bandwidth_hz = 8000000;
    c.symbol_rate = 0;
  }
  // Clears the recorded calls, waits and register writes, so that checks after it see one tune.
  // Scripts, forced statuses and the tuner counters are kept, so set_params adds up over several
  // calls in a test.
  int SetFrontend() {
    Double().calls.clear();
    torvane::kshim::ClearDelays();
    demod_.ClearWrites();
    return fe_->ops.set_frontend(fe_);
  }
  // Searches the write log and not the register's present value, so a hold that was released again
  // before the tune returned still counts.
  bool Held() const {  // the DSP hold of the tuner step
    for (const auto& w : demod_.Writes())
      if (w.base == 0x00 && w.offset == 0x05 && w.value == 1) return true;
    return false;
  }
};

TEST_F(TuneTest, T2OnTheTunedChannelOnlyChecksTheLock) {
  ASSERT_EQ(Select(SYS_DVBT2), 0);
  // Written directly to equal the cached request, which makes the channel count as already tuned
  // without a first tune.
  demod->cur_frequency = 474000000;
  demod->cur_bandwidth = 8000000;
  Double().Script("ATBM78xDVBTxChannelLockCheck", {1});
  EXPECT_EQ(SetFrontend(), 0);
  // Comparing the whole list also proves what is absent: no mode set and no PLP selection on this
  // short road.
  EXPECT_EQ(Double().calls, (std::vector<std::string>{"ATBM78xDVBTxChannelLockCheck", "ATBM78xFECLockFlag"}));
  EXPECT_EQ(g_tuner.set_params, 0);
  EXPECT_FALSE(Held());
  EXPECT_TRUE(LogContains("ATBM78X: same frequency/bandwidth and mplp tune, will not retune, lock check"));
  EXPECT_TRUE(LogContains("ATBM78X: ATBM78x_set_frontend: DVBT2 channel_lock_status 1"));

  ASSERT_TRUE(torvane::kshim::SetParam("dravoline", "dvbt2_mplp_retune", "1"));
  // With the parameter at 1 the same unchanged request takes the full road. The return value is
  // left unchecked, since this part is about the mode set, the tuner and the hold.
  SetFrontend();
  EXPECT_EQ(Double().Count("ATBM78xSetDVBTxMode(8000)"), 1);
  EXPECT_EQ(g_tuner.set_params, 1);
  EXPECT_TRUE(Held());
}

TEST_F(TuneTest, TheTunerMovesWithTheDspHeldAndTwoFiftyMillisecondWaits) {
  ASSERT_EQ(Select(SYS_DVBT), 0);
  // Nothing is scripted to lock, so the result is ignored and just the steps on the way are
  // checked.
  SetFrontend();
  EXPECT_EQ(g_tuner.set_params, 1);
  EXPECT_TRUE(Held());
  // Waits counts delays of exactly 50000 microseconds, so waits of other lengths on the same road
  // do not disturb the number.
  EXPECT_EQ(Waits(50), 2);
  EXPECT_EQ(Double().calls.front(), "ATBM78xSetDVBTxMode(8000)");
}

TEST_F(TuneTest, T2FoundWhileTIsSelectedIsSkipped) {
  ASSERT_EQ(Select(SYS_DVBT), 0);
  Double().Script("ATBM78xDVBTxSignalParamsLockCheck", {1});
  Double().Script("ATBM78xDVBTxModeDetected", {ATBM78x_DVBTX_MODE_DVBT2});
  // The stream lock is present on purpose: the tune must still fail, and the lock flag must not
  // even be asked for, because the detected standard is the wrong one.
  SetTsLock(true);
  EXPECT_EQ(SetFrontend(), -1);
  // The two 3s come from different enumerations. The first is SYS_DVBT, the second the chip's code
  // for a detected DVB-T2 signal, so equal numbers here still mean a mismatch.
  EXPECT_TRUE(LogContains("ATBM78X: ATBM78x_set_frontend: delivery_system(3) != dvbt_t2_mode(3), skip"));
  EXPECT_EQ(Double().Count("ATBM78xDVBTxChannelLockCheck"), 0);
  EXPECT_EQ(Double().Count("ATBM78xFECLockFlag"), 0);
  EXPECT_EQ(demod->cur_frequency, 0u);
  EXPECT_FALSE(demod->tuned);
  // The detected standard is recorded even though the tune is refused, while the frequency and the
  // tuned flag stay clear.
  EXPECT_EQ(demod->actual_delivery_system, SYS_DVBT2);
}

TEST_F(TuneTest, TwoChannelChecksAndTwoWaitsAtMost) {
  ASSERT_EQ(Select(SYS_DVBT), 0);
  Double().Script("ATBM78xDVBTxSignalParamsLockCheck", {1});
  Double().Script("ATBM78xDVBTxModeDetected", {ATBM78x_DVBTX_MODE_DVBT});
  // Every failed check costs one 500 ms wait. A lock on the first check needs no wait, {0, 1}
  // needs one, and {0, 0} gives up with -1 after two checks and two waits.
  struct Case {
    std::vector<int64_t> locks;
    int ret, checks, waits;
  } cases[] = {{{1}, 0, 1, 0}, {{0, 1}, 0, 2, 1}, {{0, 0}, -1, 2, 2}};
  for (const Case& c : cases) {
    Double().Script("ATBM78xDVBTxChannelLockCheck", c.locks);
    EXPECT_EQ(SetFrontend(), c.ret);
    EXPECT_EQ(Double().Count("ATBM78xDVBTxChannelLockCheck"), c.checks);
    EXPECT_EQ(Waits(500), c.waits);
  }
  // The last row failed to lock, yet the standard detected on the way is still recorded.
  EXPECT_EQ(demod->actual_delivery_system, SYS_DVBT);
  // Without decodable parameters no channel check runs.
  Double().Script("ATBM78xDVBTxSignalParamsLockCheck", {0});
  EXPECT_EQ(SetFrontend(), -1);
  EXPECT_EQ(Double().Count("ATBM78xDVBTxChannelLockCheck"), 0);
}

TEST_F(TuneTest, TheWantedPlpOrTheFirstAndTheMultiPlpWait) {
  ASSERT_EQ(Select(SYS_DVBT2), 0);
  Double().Script("ATBM78xDVBTxModeDetected", {ATBM78x_DVBTX_MODE_DVBT2});
  // The wanted PLP is used if it is in the list, otherwise the first of the list. With a single
  // PLP, or parameters that do not decode, the active id 3 is set instead. The 800 ms wait depends
  // on the number of PLPs and not on decoding, so the last row, with three PLPs, still waits.
  struct Case {
    const char* name;
    std::vector<uint8_t> plps;
    uint32_t wanted;
    int64_t params_lock;
    const char* chosen;
    int mplp_waits;
  } cases[] = {
      {"wanted present", {4, 7, 9}, 7, 1, "ATBM78xSetPLPForMultiPLPDVBT2(7)", 1},
      {"wanted absent", {4, 7, 9}, 8, 1, "ATBM78xSetPLPForMultiPLPDVBT2(4)", 1},
      {"one PLP", {5}, 8, 1, "ATBM78xSetPLPForMultiPLPDVBT2(3)", 0},
      {"not decodable", {4, 7, 9}, 7, 0, "ATBM78xSetPLPForMultiPLPDVBT2(3)", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Double().t2_params = {};
    Double().t2_params.u8DataPlpNumber = static_cast<u8>(c.plps.size());
    std::copy(c.plps.begin(), c.plps.end(), Double().t2_params.u8DataPlpIdArray);
    // The id 3 appears in none of the lists, so a call with 3 can only have taken it from this
    // field.
    Double().t2_params.u8ActivePlpId = 3;
    Double().t2_params.Dvbt2Constellation = 3;
    Double().Script("ATBM78xDVBTxSignalParamsLockCheck", {c.params_lock});
    // The wanted PLP is passed in through this field, the one that leaving the system resets to
    // 65535.
    demod->cur_plp_id = c.wanted;
    // Without this, a frequency remembered from an earlier row could equal the request, and the
    // short road that just checks the lock would skip the PLP selection.
    demod->cur_frequency = 0;
    SetFrontend();
    EXPECT_EQ(Double().Count(c.chosen), 1);
    EXPECT_EQ(Double().Count("ATBM78xSetDVBT2EnablePLPDecode"), 1);
    EXPECT_EQ(Waits(800), c.mplp_waits);
    // Constellation code 3, set above, is reported as QAM_256.
    EXPECT_EQ(demod->modulation, QAM_256);
  }
  // The T2 road starts with automatic PLP and PLP decoding off.
  EXPECT_EQ(Double().calls[1], "ATBM78xSetAutoPLPT2");
  // The list holds the last row's calls alone, since each tune clears it. Index 0 is left to the
  // mode set, so these two steps must follow directly after it.
  EXPECT_EQ(Double().calls[2], "ATBM78xSetDVBT2DisablePLPDecode");
}

// The five explicit sizes map to the chip's codes 4 to 8, three above the frontend's own values:
// QAM_64 is 3 and becomes 6. QAM_AUTO does not follow that step and becomes 3, the automatic mode,
// which is also what a request for QPSK gets.
TEST_F(TuneTest, CableModeFromTheRequestedModulation) {
  ASSERT_EQ(Select(SYS_DVBC_ANNEX_A), 0);
  struct Case {
    enum fe_modulation requested;
    const char* mode_set;
  } cases[] = {{QAM_16, "ATBM78xSetDVBCMode(4)"},  {QAM_32, "ATBM78xSetDVBCMode(5)"},
               {QAM_64, "ATBM78xSetDVBCMode(6)"},  {QAM_128, "ATBM78xSetDVBCMode(7)"},
               {QAM_256, "ATBM78xSetDVBCMode(8)"}, {QAM_AUTO, "ATBM78xSetDVBCMode(3)"},
               {QPSK, "ATBM78xSetDVBCMode(3)"}};
  for (Case c : cases) {
    fe_->dtv_property_cache.modulation = c.requested;
    SetFrontend();
    EXPECT_EQ(Double().Count(c.mode_set), 1) << c.mode_set;
  }
}

// Three tunes in a row: automatic with a known detected size, automatic with an unknown one, and
// finally a fully specified request, for which the values asked for are stored instead of detected
// ones.
TEST_F(TuneTest, CableLockTakesTheDetectedQamAndSymbolRate) {
  ASSERT_EQ(Select(SYS_DVBC_ANNEX_A), 0);
  auto& c = fe_->dtv_property_cache;
  Double().Script("ATBM78xDVBCChannelLockCheck", {1});
  Double().Script("ATBM78xGetDVBCSymbolRate", {6875});
  // The answers are used in order, the first by the first tune and the second by the next.
  Double().Script("ATBM78xGetDVBCQAM", {ATBM78x_DVBC_64QAM, ATBM78x_DVBC_UNKNOWN});
  c.modulation = QAM_AUTO;
  EXPECT_EQ(SetFrontend(), 0);  // the channel lock decides
  EXPECT_EQ(demod->modulation, QAM_64);
  // The layer reports thousands of symbols a second, so 6875 is stored as 6875000.
  EXPECT_EQ(demod->symbol_rate, 6875000u);
  // Planted to differ from the QAM_64 of the first tune, so that an overwrite would be noticed.
  demod->modulation = QAM_16;
  EXPECT_EQ(SetFrontend(), 0);
  EXPECT_EQ(demod->modulation, QAM_16);  // an unknown code leaves it
  c.modulation = QAM_256;
  c.symbol_rate = 5217000;
  SetFrontend();
  EXPECT_EQ(demod->modulation, QAM_256);
  EXPECT_EQ(demod->symbol_rate, 5217000u);
  // A given symbol rate is taken as it is, so the chip is not asked for one.
  EXPECT_EQ(Double().Count("ATBM78xGetDVBCSymbolRate"), 0);
  EXPECT_EQ(Double().Count("ATBM78xGetDVBCSNR"), 1);
  EXPECT_EQ(Double().Count("ATBM78xGetDVBCSignalQuality"), 1);
}

TEST_F(TuneTest, CableRoadSetsTheChipForTheRequestedSymbolRate) {
  ASSERT_EQ(Select(SYS_DVBC_ANNEX_A), 0);
  // A reference into the chip's configuration, so each check below reads the value as the latest
  // tune left it. It is in thousands: 5217000 in the request becomes 5217 here.
  auto& rate = demod->chip.gstATBM78xDvbConfig.DvbCTunerInput.u32SymbolRateK;
  EXPECT_EQ(rate, 6875u);
  fe_->dtv_property_cache.symbol_rate = 5217000;
  SetFrontend();
  EXPECT_EQ(rate, 5217u);
  fe_->dtv_property_cache.symbol_rate = 0;  // not given: the last one stays
  SetFrontend();
  EXPECT_EQ(rate, 5217u);
}

TEST_F(TuneTest, SatelliteRoadDetectsTheStandardAndConstellation) {
  ASSERT_EQ(Select(SYS_DVBS2), 0);
  fe_->dtv_property_cache.symbol_rate = 27500000;
  Double().Script("ATBM78xDVBSxChannelLockCheck", {1});
  Double().Script("ATBM78xDVBSxModeDetected", {ATBM78x_DVBSX_MODE_DVBS});
  Double().sat_params.DVBSxModu = 1;
  EXPECT_EQ(SetFrontend(), 0);
  // Satellite mode setting gets the full symbol rate, whereas the cable configuration keeps it in
  // thousands.
  EXPECT_EQ(Double().calls.front(), "ATBM78xSetDvbSxMode(27500000)");
  // S2 was selected and S was found, and the tune still succeeds. This differs from the
  // terrestrial road, where finding T2 while T is selected fails the tune.
  EXPECT_EQ(demod->actual_delivery_system, SYS_DVBS);
  EXPECT_EQ(demod->modulation, PSK_8);
  EXPECT_TRUE(LogContains("ATBM78X: ATBM78x_set_frontend: dvbs_s2_mode 4(S)"));
  EXPECT_TRUE(demod->tuned);
  EXPECT_EQ(demod->cur_frequency, 474000000u);
}

TEST_F(TuneTest, UnsupportedSystemsAndRefusedModeSetsAreInvalid) {
  EXPECT_EQ(SetFrontend(), -EINVAL);  // none selected: the tuner step, then -22
  EXPECT_EQ(g_tuner.set_params, 1);
  // The tuner step runs before the system is examined, but no call reaches the standard layer when
  // nothing is selected.
  EXPECT_TRUE(Double().calls.empty());

  ASSERT_EQ(Select(SYS_DVBT), 0);
  Double().status["ATBM78xSetDVBTxMode"] = ATBM78x_BAD_PARAMETER;
  // A lock on the stream must not turn a refused mode set into a success: the road ends at that
  // call and returns -EINVAL.
  SetTsLock(true);
  EXPECT_EQ(SetFrontend(), -EINVAL);
  EXPECT_EQ(Double().calls, (std::vector<std::string>{"ATBM78xSetDVBTxMode(8000)"}));
  EXPECT_TRUE(LogContains("ATBM78X: ATBM78x_set_frontend: ATBM78xSetDVBTxMode fail 4"));
  EXPECT_FALSE(demod->tuned);
}

TEST_F(TuneTest, TuneRetunesOrPollsWithItsDelays) {
  // An arbitrary value that shows whether the operation wrote the delay.
  unsigned int delay = 7;
  enum fe_status status = FE_NONE;
  EXPECT_EQ(fe_->ops.tune(fe_, true, 0, &delay, &status), 0);  // nothing selected: untouched
  EXPECT_EQ(delay, 7u);
  ASSERT_EQ(Select(SYS_DVBT), 0);
  Double().Script("ATBM78xDVBTxSignalParamsLockCheck", {1});
  Double().Script("ATBM78xDVBTxModeDetected", {ATBM78x_DVBTX_MODE_DVBT});
  SetTsLock(true);
  EXPECT_EQ(fe_->ops.tune(fe_, true, 0, &delay, &status), 0);
  // 0x1f is all five progress bits together: signal 1, carrier 2, Viterbi 4, sync 8 and lock 16.
  EXPECT_EQ(status, 0x1f);
  // The delay is handed back in jiffies. A retune asks for the next call after 750 ms, a plain
  // poll after 83 ms.
  EXPECT_EQ(delay, msecs_to_jiffies(750));
  EXPECT_EQ(fe_->ops.tune(fe_, false, 0, &delay, &status), 0);
  EXPECT_EQ(delay, msecs_to_jiffies(83));
  SetTsLock(false);
  Double().Script("ATBM78xDVBTxChannelLockCheck", {0});
  // A failed retune passes on the -1 of the tune and also reports FE_TIMEDOUT in the status.
  EXPECT_EQ(fe_->ops.tune(fe_, true, 0, &delay, &status), -1);
  EXPECT_EQ(status, FE_TIMEDOUT);
}

TEST_F(GlueTest, StatusNeedsAReadyChip) {
  // Each row breaks one of the three conditions and keeps the other two, so every condition is
  // shown to refuse the read by itself.
  struct Case {
    bool inited, suspended;
    uint32_t system;
  } cases[] = {{false, false, SYS_DVBT}, {true, true, SYS_DVBT}, {true, false, 0}};
  for (Case c : cases) {
    demod->inited = c.inited;
    demod->suspended = c.suspended;
    demod->delivery_system = static_cast<enum fe_delivery_system>(c.system);
    // A pattern the driver would not report, used to show that a refused read leaves the caller's
    // status alone.
    enum fe_status status = static_cast<enum fe_status>(0x55);
    torvane::kshim::ClearLog();
    EXPECT_EQ(fe_->ops.read_status(fe_, &status), -ECANCELED);
    EXPECT_EQ(status, 0x55);
    char line[128];
    std::snprintf(line, sizeof line, "ATBM78X: ATBM78x_read_status: [id 0] inited(%d)/suspended(%d)/delivery_system(%d)",
                  c.inited, c.suspended, c.system);
    EXPECT_TRUE(LogContains(line)) << line;
    u32 ber = 0;
    u16 v = 0;
    EXPECT_EQ(fe_->ops.read_ber(fe_, &ber), -ECANCELED);
    EXPECT_EQ(fe_->ops.read_snr(fe_, &v), -ECANCELED);
    EXPECT_EQ(fe_->ops.read_signal_strength(fe_, &v), -ECANCELED);
  }
}

TEST_F(GlueTest, CablePerOptimisationOnEverySixthLockedPoll) {
  ASSERT_EQ(Select(SYS_DVBC_ANNEX_A), 0);
  auto& c = fe_->dtv_property_cache;
  c.symbol_rate = 6875000;
  c.modulation = QAM_64;
  enum fe_status status;
  // Returns the running total of optimisation calls. Nothing clears it during this test, so later
  // expectations build on earlier ones.
  auto poll = [&](bool locked) {
    SetTsLock(locked);
    EXPECT_EQ(fe_->ops.read_status(fe_, &status), 0);
    EXPECT_EQ(status, locked ? 0x1f : FE_TIMEDOUT);
    return Double().Count("ATBM78xDVBCPerOptProcess");
  };
  std::vector<int> runs;
  for (int i = 1; i <= 12; ++i) runs.push_back(poll(true));
  // The total rises at the sixth poll and again at the twelfth, so the count starts afresh after
  // each run.
  EXPECT_EQ(runs, (std::vector<int>{0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 2}));
  // An unlocked poll restarts the count.
  for (int i = 0; i < 3; ++i) poll(true);
  // Three locked polls came before this one. Had the count survived it, the third poll of the next
  // loop would have been the sixth and raised the total to 3 too early.
  poll(false);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(poll(true), 2);
  EXPECT_EQ(poll(true), 3);
  // Automatic QAM or no symbol rate: never.
  c.modulation = QAM_AUTO;
  for (int i = 0; i < 12; ++i) EXPECT_EQ(poll(true), 3);
  // The counter is held at 0 while the size is automatic, so polls made in that state are not
  // counted towards a later run.
  EXPECT_EQ(demod->dvbc_tune_cnt, 0);
}

// Satellite takes frequency and symbol rate from the cache, or the found values during a blind
// scan. Cable takes its symbol rate from the demodulator state, 6900000 and not the cached
// 27500000. An unsupported system fills in nothing and still returns 0.
TEST_F(GlueTest, CurrentParametersPerGroup) {
  auto& c = fe_->dtv_property_cache;
  c.frequency = 1550000;
  c.symbol_rate = 27500000;
  demod->symbol_rate = 6900000;
  demod->modulation = QAM_64;
  demod->bs_find_freq = 1234000;
  demod->bs_find_sr = 30000000;
  struct Case {
    uint32_t system;
    bool blind_scan;
    uint32_t frequency, symbol_rate, delsys;
    enum fe_modulation modulation;
  } cases[] = {
      {SYS_DVBS, false, 1550000, 27500000, SYS_DVBS, QAM_64}, {SYS_DVBS2, true, 1234000, 30000000, SYS_DVBS2, QPSK},
      {SYS_DVBT, false, 1550000, 1, SYS_DVBT, QAM_64},       {SYS_DVBC_ANNEX_C, false, 1550000, 6900000, SYS_DVBC_ANNEX_C, QAM_64},
      {SYS_ISDBT, false, 1, 1, SYS_UNDEFINED, QPSK},
  };
  for (Case k : cases) {
    demod->delivery_system = static_cast<enum fe_delivery_system>(k.system);
    demod->blind_scan = k.blind_scan;
    // The two fields set to 1 mark what was not written: DVB-T leaves the symbol rate at 1, and
    // ISDB-T leaves both. QPSK and SYS_UNDEFINED are 0, the value these fields have in an empty
    // structure.
    struct dtv_frontend_properties p = {};
    p.frequency = 1;
    p.symbol_rate = 1;
    EXPECT_EQ(fe_->ops.get_frontend(fe_, &p), 0);
    EXPECT_EQ(p.frequency, k.frequency) << k.system;
    EXPECT_EQ(p.symbol_rate, k.symbol_rate) << k.system;
    EXPECT_EQ(p.delivery_system, k.delsys) << k.system;
    EXPECT_EQ(p.modulation, k.modulation) << k.system;
  }
  demod->blind_scan = false;
}

TEST_F(GlueTest, QualityReadsPerGroup) {
  g_tuner.dbm = -69;
  ASSERT_EQ(Select(SYS_DVBT), 0);
  g_tuner.dbm = -69;
  Double().Script("ATBM78xGetDVBTxBER", {1200});
  Double().Script("ATBM78xDVBTxSignalQuality", {87});
  Double().Script("ATBM78xGetDVBTxSignalStrength.ssi", {40});
  u32 ber = 0;
  u16 v = 0;
  EXPECT_EQ(fe_->ops.read_ber(fe_, &ber), 0);
  EXPECT_EQ(ber, 1200u);
  // Reading the BER also fetches the packet error count once.
  EXPECT_EQ(Double().Count("ATBM78xGetDVBTxPENum"), 1);
  EXPECT_EQ(fe_->ops.read_snr(fe_, &v), 0);
  EXPECT_EQ(v, 87);  // the signal quality, not the SNR
  EXPECT_EQ(fe_->ops.read_signal_strength(fe_, &v), 0);
  // The unsigned result carries the tuner's signed level, so -69 dBm travels as 65467 and must be
  // cast back. The scripted strength of 40 is not what the caller receives.
  EXPECT_EQ(static_cast<s16>(v), -69);
  EXPECT_EQ(Double().Count("ATBM78xGetDVBTxSignalStrength(-69)"), 1);

  ASSERT_EQ(Select(SYS_DVBS), 0);
  Double().Script("ATBM78xGetDVBSxBER", {33});
  Double().Script("ATBM78xGetDVBSxSignalQuality", {60});
  EXPECT_EQ(fe_->ops.read_ber(fe_, &ber), 0);
  EXPECT_EQ(ber, 33u);
  EXPECT_EQ(fe_->ops.read_snr(fe_, &v), 0);
  EXPECT_EQ(v, 60);
  // A tuner without this operation is no error: the read answers 0 with a level of 0.
  fe_->ops.tuner_ops.get_strength = nullptr;
  EXPECT_EQ(fe_->ops.read_signal_strength(fe_, &v), 0);
  EXPECT_EQ(v, 0);

  ASSERT_EQ(Select(SYS_DVBC_ANNEX_A), 0);
  Double().status["ATBM78xGetDVBCSignalQuality"] = ATBM78x_I2C_ERROR;
  // The figure of 70 is scripted beside the failing status, so the 0 expected below proves that it
  // was discarded.
  Double().Script("ATBM78xGetDVBCSignalQuality", {70});
  EXPECT_EQ(fe_->ops.read_snr(fe_, &v), 0);  // a failed read still answers 0, with no figure
  EXPECT_EQ(v, 0);
  EXPECT_TRUE(LogContains("ATBM78X: ATBM78x_read_snr: [id 0] error 2"));

  // The chip is ready but the system belongs to no group, which gives -EINVAL, not the -ECANCELED
  // of a chip that is not ready.
  demod->delivery_system = SYS_ISDBT;
  EXPECT_EQ(fe_->ops.read_ber(fe_, &ber), -EINVAL);
  EXPECT_EQ(fe_->ops.read_snr(fe_, &v), -EINVAL);
}

TEST_F(GlueTest, GateOperationFollowsTheRepeaterFlag) {
  EXPECT_EQ(fe_->ops.i2c_gate_ctrl(fe_, 1), 0);
  EXPECT_TRUE(demod_.Writes().empty());  // i2c_repeater 0: no gate
  demod->chip.gstATBM78xDvbConfig.gUseI2CRepeaterEnable = 1;
  EXPECT_EQ(fe_->ops.i2c_gate_ctrl(fe_, 1), 0);
  EXPECT_EQ(demod_.Get(0x01, 0x03), 1);
  demod_.faults().FailAccessAt(1);
  EXPECT_EQ(fe_->ops.i2c_gate_ctrl(fe_, 0), ATBM78x_I2C_ERROR);
  EXPECT_TRUE(LogContains("ATBM78X: ATBM78x_i2c_gate_ctrl: ATBM78xTunerI2CViaDemodOff fail 2"));
}

TEST_F(GlueTest, SleepInitAndRelease) {
  ASSERT_EQ(Select(SYS_DVBT), 0);
  Board::Get().SetGpioValid(30);
  // The third value is the level that switches the supply off, so sleep must drive pin 30 to 1.
  demod->config.lnb_en = {30, 0, 1, 0, 0};
  auto reset_level = [] { return Board::Get().GpioLevel(21); };
  ASSERT_EQ(reset_level(), 1);  // out of reset

  EXPECT_EQ(fe_->ops.sleep(fe_), 0);
  EXPECT_FALSE(demod->inited);
  EXPECT_TRUE(demod->suspended);
  EXPECT_FALSE(demod->reseted);
  EXPECT_EQ(demod->delivery_system, 0u);
  EXPECT_EQ(fe_->dtv_property_cache.voltage, SEC_VOLTAGE_OFF);
  EXPECT_EQ(Board::Get().GpioLevel(30), 1);  // the LNB supply off
  EXPECT_EQ(reset_level(), 0);              // held in reset
  EXPECT_TRUE(LogContains("ATBM78X: ATBM78x_sleep: [id 0] ok"));
  // The number of GPIO operations so far; a second sleep must not add to it.
  size_t ops = Board::Get().GpioOps().size();
  EXPECT_EQ(fe_->ops.sleep(fe_), 0);  // already asleep: nothing
  EXPECT_EQ(Board::Get().GpioOps().size(), ops);

  demod_.ClearWrites();
  EXPECT_EQ(fe_->ops.init(fe_), 0);
  EXPECT_TRUE(demod->inited);
  EXPECT_FALSE(demod->suspended);
  EXPECT_TRUE(demod->reseted);
  EXPECT_EQ(reset_level(), 1);
  EXPECT_FALSE(demod_.Writes().empty());  // power-on again
  EXPECT_TRUE(LogContains("ATBM78X: ATBM78x_init: [id 0] ok"));
  demod_.ClearWrites();
  EXPECT_EQ(fe_->ops.init(fe_), 0);  // already inited
  EXPECT_TRUE(demod_.Writes().empty());

  // The demodulator state is read again after this call, so the test relies on release leaving it
  // allocated.
  fe_->ops.release(fe_);
  EXPECT_FALSE(demod->reseted);
  EXPECT_EQ(reset_level(), 0);
  EXPECT_TRUE(LogContains("ATBM78X: ATBM78x_release: [id 0] ok"));
  // Set by hand so that the second release again finds a chip marked as out of reset, this time
  // with an invalid pin.
  demod->reseted = true;
  Board::Get().SetGpioValid(21, false);
  fe_->ops.release(fe_);
  EXPECT_TRUE(demod->reseted);  // an invalid reset pin keeps it
  EXPECT_TRUE(LogContains("ATBM78X: ATBM78x_release: reset gpio is invalid"));
}

TEST_F(GlueTest, LnbSupplyTable) {
  Board::Get().SetGpioValid(30);
  Board::Get().SetGpioValid(31);
  // A valid GPIO is used first; with pin -1 the module parameters name a chip pin instead. The
  // enable GPIO goes to its configured level for off and to the opposite for on. The select GPIO
  // takes its configured level for 13 V and the opposite for 18 V. Switching off leaves the select
  // line alone, and a bad pin on one line does not stop the other from being set.
  struct Case {
    const char* name;
    int voltage;
    struct gpio_config en, sel;
    int lnb_en_pin, lnb_sel_pin;
    int en_level, sel_level;  // board levels, -1: not driven
    int pin2, pin4;           // chip pin levels (00:30 bits 2 and 7), -1: not set
    const char* line;
  } cases[] = {
      {"13 V by GPIOs", SEC_VOLTAGE_13, {30, 0, 1, 0, 0}, {31, 0, 1, 0, 0}, 0, 0, 0, 1, -1, -1, nullptr},
      {"18 V by GPIOs", SEC_VOLTAGE_18, {30, 0, 1, 0, 0}, {31, 0, 1, 0, 0}, 0, 0, 0, 0, -1, -1, nullptr},
      {"off by GPIO", SEC_VOLTAGE_OFF, {30, 0, 1, 0, 0}, {31, 0, 1, 0, 0}, 0, 0, 1, -1, -1, -1, nullptr},
      {"13 V by chip pins", SEC_VOLTAGE_13, {-1, 0, 0, 0, 0}, {-1, 0, 0, 0, 0}, 2, 4, -1, -1, 1, 0, nullptr},
      {"18 V by chip pins", SEC_VOLTAGE_18, {-1, 0, 0, 0, 0}, {-1, 0, 0, 0, 0}, 2, 4, -1, -1, 1, 1, nullptr},
      {"off by chip pin", SEC_VOLTAGE_OFF, {-1, 0, 0, 0, 0}, {-1, 0, 0, 0, 0}, 2, 4, -1, -1, 0, -1, nullptr},
      {"bad enable pin", SEC_VOLTAGE_18, {-1, 0, 0, 0, 0}, {-1, 0, 0, 0, 0}, 3, 4, -1, -1, -1, 1,
       "ATBM78X: error LNB EN GPIO pin 3"},
      {"bad select pin", SEC_VOLTAGE_13, {-1, 0, 0, 0, 0}, {-1, 0, 0, 0, 0}, 2, 7, -1, -1, 1, -1,
       "ATBM78X: error LNB SEL GPIO pin 7"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh board makes an undriven pin read -1 again, whatever the row before did; both pins
    // then have to be declared valid once more.
    Board::Get().Reset();
    Board::Get().SetGpioValid(30);
    Board::Get().SetGpioValid(31);
    demod_.Set(0x00, 0x30, 0x00);
    demod_.Set(0x00, 0x21, 0x00);
    demod_.Set(0x00, 0x37, 0x00);
    demod_.ClearWrites();
    torvane::kshim::ClearLog();
    demod->config.lnb_en = c.en;
    demod->config.lnb_sel = c.sel;
    ASSERT_TRUE(torvane::kshim::SetParam("dravoline", "dvbs_lnb_en", std::to_string(c.lnb_en_pin)));
    ASSERT_TRUE(torvane::kshim::SetParam("dravoline", "dvbs_lnb_sel", std::to_string(c.lnb_sel_pin)));
    // The function is called directly and not through a frontend operation, so the test itself
    // takes the device mutex and points the global chip pointer at this demodulator.
    mutex_lock(&atbm78x_dev.mutex);
    gpstATBM78xChip = &demod->chip;
    ATBM78x_set_lnb_power(demod, c.voltage);
    mutex_unlock(&atbm78x_dev.mutex);
    EXPECT_EQ(Board::Get().GpioLevel(30), c.en_level);
    EXPECT_EQ(Board::Get().GpioLevel(31), c.sel_level);
    bool pin2_written = false, pin4_written = false;
    // The level bits read 0 both for a pin driven low and for one left alone. Writes to 00:21 and
    // 00:37 tell the two apart.
    for (const auto& w : demod_.Writes()) {
      pin2_written |= w.base == 0x00 && w.offset == 0x21;
      pin4_written |= w.base == 0x00 && w.offset == 0x37;
    }
    EXPECT_EQ(pin2_written, c.pin2 >= 0);
    EXPECT_EQ(pin4_written, c.pin4 >= 0);
    if (c.pin2 >= 0) {
      EXPECT_EQ((demod_.Get(0x00, 0x30) >> 2) & 1, c.pin2);
    }
    if (c.pin4 >= 0) {
      EXPECT_EQ((demod_.Get(0x00, 0x30) >> 7) & 1, c.pin4);
    }
    if (c.line) {
      EXPECT_TRUE(LogContains(c.line));
    }
  }
  // dir 1: the pin becomes an input set to the level.
  Board::Get().Reset();
  Board::Get().SetGpioValid(30);
  demod->config.lnb_en = {30, 1, 1, 0, 0};
  mutex_lock(&atbm78x_dev.mutex);
  ATBM78x_set_lnb_power(demod, SEC_VOLTAGE_OFF);
  mutex_unlock(&atbm78x_dev.mutex);
  auto ops = Board::Get().GpioOps();
  // Exactly two operations, in this order: the direction first, then the level.
  ASSERT_EQ(ops.size(), 2u);
  EXPECT_EQ(ops[0].kind, GpioOp::kInput);
  EXPECT_EQ(ops[1].kind, GpioOp::kSet);
  EXPECT_EQ(ops[1].value, 1);
}

TEST_F(GlueTest, StatusDumpOfTwoDemodulators) {
  torvane::ksim::DemodModel second(0xa4);
  bus_.Attach(0x38, &second);
  // Copies the first configuration, then changes the address, the code and the first tuner, so the
  // dump can be told apart per demodulator.
  struct demod_config cfg2 = cfg_;
  cfg2.i2c_addr = 0x38;
  cfg2.code = 0x7822;
  cfg2.tuner1.id = QV_TUNER_RDA5815M;
  cfg2.tuner1.i2c_addr = 0x18;
  struct dvb_frontend* fe2 = atbm7821_attach(&cfg2);
  ASSERT_NE(fe2, nullptr);
  ASSERT_EQ(Select(SYS_DVBT), 0);
  SetTsLock(true);
  torvane::kshim::ClearLog();
  // A null frontend asks for a dump of all attached demodulators instead of one status, so no
  // status pointer is needed.
  EXPECT_EQ(fe_->ops.read_status(nullptr, nullptr), 0);
  EXPECT_TRUE(LogContains("ATBM78X: The demod type 14, code 0x7821:"));
  EXPECT_TRUE(LogContains("ATBM78X: The demod type 14, code 0x7822:"));
  EXPECT_EQ(LogCount("ATBM78X: Lock Status: Locked"), 1);
  EXPECT_EQ(LogCount("ATBM78X: Lock Status: Unlocked"), 1);  // the second has no system
  EXPECT_TRUE(LogContains("ATBM78X: ATBM78x_read_CFO: [id 0] CFO KHz 0"));
  EXPECT_TRUE(LogContains("ATBM78X: i2c_addr: 0x38."));
  // The id 28 is the configured tuner type. The zeros come from the fixture clearing the
  // configuration before it was copied.
  EXPECT_TRUE(LogContains("ATBM78X: tuner1 code: 0x0, id: 28, i2c_addr: 0x18, i2c_id: 0, xtal: 0; xtal_cap: 0, "
                          "xtal_mode: 0, lt_out: 0."));
  // The version line appears once for the whole dump, not once per demodulator.
  EXPECT_EQ(LogCount("ATBM78X: demod SDK version: 1.111"), 1);
  EXPECT_TRUE(LogContains("ATBM78X: TVN tuner release version: V2.16 ("));
}

}  // namespace
}  // namespace dravoline_test
