// Satellite control (voltage, tone, burst, DiSEqC master command and reply),
// antenna power and the property commands, over the scripted chip layers.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "glue_fixture.h"

namespace dravoline_test {
namespace {

using torvane::ksim::Board;
using torvane::ksim::GpioOp;

// The operand of sizeof is not evaluated, so the null pointer is not read. The sizes matter below:
// a command holds 6 bytes, so a length of 7 is refused, and a reply holds 4.
static_assert(sizeof(((struct dvb_diseqc_master_cmd*)nullptr)->msg) == 6);
static_assert(sizeof(((struct dvb_diseqc_slave_reply*)nullptr)->msg) == 4);
static_assert(SEC_VOLTAGE_13 == 0 && SEC_VOLTAGE_18 == 1 && SEC_VOLTAGE_OFF == 2);
// SEC_TONE_ON is 0, while the chip call takes 1 for on, so a request and its expected call show
// opposite numbers.
static_assert(SEC_TONE_ON == 0 && SEC_TONE_OFF == 1 && SEC_MINI_A == 0 && SEC_MINI_B == 1);
static_assert(PSK_8 == 9 && APSK_16 == 10 && APSK_32 == 11);

constexpr int kLnbEn = 30, kLnbSel = 31, kAnt = 32;

// Calls the frontend through fe_->ops and checks what it leaves behind: the chip-layer calls that
// Double() notes as strings, the pin levels that Board keeps, and the waits on the virtual clock.
// Double() can also be told which status a chip call returns. Readiness comes from the demod's
// delivery_system, inited and suspended fields, which the tests set by hand.
class SatControlTest : public GlueTest {
 protected:
  void SetUp() override {
    GlueTest::SetUp();
    demod->config.lnb_en = {kLnbEn, 0, 1, 0, 0};   // level 1 switches the supply off
    demod->config.lnb_sel = {kLnbSel, 0, 1, 0, 0};  // level 1 selects 13 V
    Board::Get().SetGpioValid(kLnbEn);
    Board::Get().SetGpioValid(kLnbSel);
  }
  dtv_property Prop(uint32_t cmd, uint32_t data = 0) {
    dtv_property p;
    std::memset(&p, 0, sizeof p);
    p.cmd = cmd;
    p.u.data = data;
    return p;
  }
  int Set(uint32_t cmd, uint32_t data) {
    dtv_property p = Prop(cmd, data);
    return fe_->ops.set_property(fe_, &p);
  }
  int Send(std::vector<uint8_t> bytes) {
    dvb_diseqc_master_cmd cmd = {};
    std::memcpy(cmd.msg, bytes.data(), bytes.size());
    cmd.msg_len = static_cast<uint8_t>(bytes.size());
    return fe_->ops.diseqc_send_master_cmd(fe_, &cmd);
  }
  // Levels driven on the select pin, with their times (ns).
  std::vector<std::pair<int64_t, int>> SelectLevels() const {
    std::vector<std::pair<int64_t, int>> out;
    for (const auto& op : Board::Get().GpioOps())
      if (op.pin == kLnbSel && op.kind == GpioOp::kOutput) out.push_back({op.at_ns, op.value});
    return out;
  }
};

// Tone and voltage return 0 on DVB-C but do nothing: the cache keeps its off values, and the one
// chip call counted is the burst. On DVB-S2 tone and burst both reach the chip, hence 2, and the
// cache takes the new values. Without a system or while suspended, all three are refused before
// the chip.
TEST_F(SatControlTest, ReadinessGate) {
  struct Case {
    const char* name;
    uint32_t system;
    bool suspended;
    int tone, voltage, burst;
    int chip_calls;
  } cases[] = {
      {"no system", 0, false, -ECANCELED, -ECANCELED, -ECANCELED, 0},
      {"DVB-C", SYS_DVBC_ANNEX_A, false, 0, 0, 0, 1},  // the burst does not check the system
      {"suspended", SYS_DVBS, true, -ECANCELED, -ECANCELED, -ECANCELED, 0},
      {"DVB-S2", SYS_DVBS2, false, 0, 0, 0, 2},
  };
  for (const auto& c : cases) {
    Double().Reset();
    demod->delivery_system = static_cast<enum fe_delivery_system>(c.system);
    demod->inited = true;
    demod->suspended = c.suspended;
    fe_->dtv_property_cache.sectone = SEC_TONE_OFF;
    fe_->dtv_property_cache.voltage = SEC_VOLTAGE_OFF;
    EXPECT_EQ(fe_->ops.set_tone(fe_, SEC_TONE_ON), c.tone) << c.name;
    EXPECT_EQ(fe_->ops.set_voltage(fe_, SEC_VOLTAGE_18), c.voltage) << c.name;
    EXPECT_EQ(fe_->ops.diseqc_send_burst(fe_, SEC_MINI_B), c.burst) << c.name;
    EXPECT_EQ(Double().Count("ATBM78xSetContinuousTone(1)") + Double().Count("ATBM78xSendToneBurst(1)"),
              c.chip_calls)
        << c.name;
    bool satellite = c.system == SYS_DVBS2 && !c.suspended;
    EXPECT_EQ(fe_->dtv_property_cache.sectone, satellite ? SEC_TONE_ON : SEC_TONE_OFF) << c.name;
    EXPECT_EQ(fe_->dtv_property_cache.voltage, satellite ? SEC_VOLTAGE_18 : SEC_VOLTAGE_OFF) << c.name;
  }
  EXPECT_EQ(fe_->ops.diseqc_reset_overload(fe_), 0);
  EXPECT_EQ(fe_->ops.enable_high_lnb_voltage(fe_, 1), 0);
}

// A command runs tone off, 15 ms, select pin to 18 V, 4 ms, send, 2 ms, pin to 13 V, tone on, 15
// ms. That makes 36 ms a round, so the pin changes at 15 and 21 ms come again at 51 and 57 ms.
TEST_F(SatControlTest, SingleCableCommandAsATimedSequence) {
  demod->delivery_system = SYS_DVBS2;
  demod->inited = true;
  fe_->dtv_property_cache.sectone = SEC_TONE_ON;
  fe_->dtv_property_cache.voltage = SEC_VOLTAGE_18;
  torvane::kshim::ClearDelays();
  int64_t t0 = torvane::kshim::NowNs();
  // The send is made to fail to show that the voltage and tone steps after it still run and that
  // its status is what the caller gets.
  Double().status["ATBM78xSendDiseqcForUnicable"] = ATBM78x_FAILED;
  // Two commands with the cache at 18 V: both go out at 18 V.
  for (int round = 0; round < 2; ++round)
    EXPECT_EQ(Send({0xe0, 0x10, 0x5a, 0x12, 0x34}), ATBM78x_FAILED);  // the send's status
  EXPECT_EQ(Double().calls, (std::vector<std::string>{
                                "ATBM78xSetContinuousTone(0)", "ATBM78xSendDiseqcForUnicable(5)",
                                "ATBM78xSetContinuousTone(1)", "ATBM78xSetContinuousTone(0)",
                                "ATBM78xSendDiseqcForUnicable(5)", "ATBM78xSetContinuousTone(1)"}));
  std::vector<int64_t> waits;
  for (const auto& d : torvane::kshim::Delays()) waits.push_back(d.min_us / 1000);
  EXPECT_EQ(waits, (std::vector<int64_t>{15, 4, 2, 15, 15, 4, 2, 15}));
  const int64_t ms = 1000000;
  // 18 V after the tone's 15 ms, 13 V after the 4 + 2 ms around the send.
  EXPECT_EQ(SelectLevels(), (std::vector<std::pair<int64_t, int>>{
                                {t0 + 15 * ms, 0}, {t0 + 21 * ms, 1}, {t0 + 51 * ms, 0}, {t0 + 57 * ms, 1}}));
  EXPECT_EQ(fe_->dtv_property_cache.voltage, SEC_VOLTAGE_18);  // the cache is kept
}

// The first byte picks the sender: e2 and e3 expect a reply, 70 and 71 are single-cable, 7a, 7b
// and 7e use the BiDir call, and 7f is plain. For e0 the next two bytes decide as well: e0 10 5a,
// e0 11 5a and e0 00 5b are single-cable, while e0 12 5a and e0 10 5c are plain.
TEST_F(SatControlTest, CommandClasses) {
  demod->delivery_system = SYS_DVBS;
  demod->inited = true;
  // With the tone cached as off, no tone calls surround the send, so each case records exactly one
  // call.
  fe_->dtv_property_cache.sectone = SEC_TONE_OFF;
  struct Case {
    std::vector<uint8_t> msg;
    const char* call;
  } cases[] = {
      {{0xe0, 0x10, 0x38, 0xf0}, "ATBM78xSendDiseqc(4)"},
      {{0xe2, 0x10, 0x00}, "ATBM78xSendDiseqcWithReply(3)"},
      {{0xe3, 0x31, 0x6b, 0x00}, "ATBM78xSendDiseqcWithReply(4)"},
      {{0x70, 0x01, 0x02, 0x03}, "ATBM78xSendDiseqcForUnicable(4)"},
      {{0x71, 0x01, 0x02, 0x03}, "ATBM78xSendDiseqcForUnicable(4)"},
      {{0x7a, 0x01}, "ATBM78xSendDiseqcForUnicableBiDir(2)"},
      {{0x7b, 0x01, 0x02}, "ATBM78xSendDiseqcForUnicableBiDir(3)"},
      {{0x7e, 0x01}, "ATBM78xSendDiseqcForUnicableBiDir(2)"},
      {{0x7f, 0x01}, "ATBM78xSendDiseqc(2)"},
      {{0xe0, 0x00, 0x5b, 0x00}, "ATBM78xSendDiseqcForUnicable(4)"},
      {{0xe0, 0x11, 0x5a, 0x00}, "ATBM78xSendDiseqcForUnicable(4)"},
      {{0xe0, 0x12, 0x5a, 0x00}, "ATBM78xSendDiseqc(4)"},
      {{0xe0, 0x10, 0x5c, 0x00}, "ATBM78xSendDiseqc(4)"},
  };
  for (const auto& c : cases) {
    Double().Reset();
    // Stands for the length of an earlier reply. The reply commands must reset it, and the double
    // supplies no new one.
    demod->diseqc_len = 3;
    EXPECT_EQ(Send(c.msg), 0) << c.call;
    EXPECT_EQ(Double().calls, std::vector<std::string>{c.call});
    if (c.msg[0] == 0xe2 || c.msg[0] == 0xe3) {
      EXPECT_EQ(demod->diseqc_len, 0) << "reply cleared first";
    }
  }
  // A length beyond the message buffer is refused.
  Double().Reset();
  // Built by hand, because Send would copy 7 bytes into the 6-byte msg.
  dvb_diseqc_master_cmd cmd = {};
  cmd.msg_len = 7;
  EXPECT_EQ(fe_->ops.diseqc_send_master_cmd(fe_, &cmd), -EINVAL);
  EXPECT_TRUE(Double().calls.empty());
}

TEST_F(SatControlTest, SlaveReplyAtMostFourBytes) {
  demod->delivery_system = SYS_DVBS2;
  demod->inited = true;
  EXPECT_EQ(fe_->ops.diseqc_recv_slave_reply(fe_, nullptr), -EFAULT);
  // The driver's buffer is filled with 8 bytes but the reply has room for 4: a length of 8 is cut
  // to 4, and 0 gives an empty reply with status 0.
  for (uint8_t len : {0, 2, 4, 8}) {
    for (int i = 0; i < 8; ++i) demod->diseqc_reply[i] = uint8_t(0xa0 + i);
    demod->diseqc_len = len;
    dvb_diseqc_slave_reply r = {};
    r.msg_len = 99;
    EXPECT_EQ(fe_->ops.diseqc_recv_slave_reply(fe_, &r), 0);
    EXPECT_EQ(r.msg_len, std::min<int>(len, 4));
    for (int i = 0; i < r.msg_len; ++i) EXPECT_EQ(r.msg[i], 0xa0 + i);
  }
  demod->delivery_system = SYS_UNDEFINED;
  dvb_diseqc_slave_reply r = {};
  EXPECT_EQ(fe_->ops.diseqc_recv_slave_reply(fe_, &r), -ECANCELED);
}

TEST_F(SatControlTest, AntennaPowerWithASharedPin) {
  demod->delivery_system = SYS_DVBS2;
  demod->inited = true;
  EXPECT_EQ(Set(61, 1), 0);  // invalid pin: logged, nothing driven
  EXPECT_TRUE(torvane::kshim::LogContains("ant power gpio is invalid"));
  Board::Get().SetGpioValid(kAnt);
  demod->config.ant_power = {kAnt, 0, 1, 0, 0};
  // The other demodulator shares the pin and has it on.
  struct atbm78x_demod* other = &atbm78x_demod_list[1];
  other->fe.demodulator_priv = other;
  other->config.ant_power = {kAnt, 0, 1, 0, 0};
  other->ant_voltage = true;
  EXPECT_EQ(Set(61, 1), 0);
  EXPECT_EQ(Board::Get().GpioLevel(kAnt), 1);
  // An off request looks at both demods: the pin stays at 1 while the other one has ant_voltage
  // set, though this demod's own flag is cleared. Once the other flag drops, a repeated off
  // request still drives the pin to 0, so it is not skipped because the own flag is already clear.
  EXPECT_EQ(Set(61, 0), 0);
  EXPECT_EQ(Board::Get().GpioLevel(kAnt), 1);
  EXPECT_FALSE(demod->ant_voltage);
  EXPECT_TRUE(torvane::kshim::LogContains("other demod voltage are on, can not off"));
  other->ant_voltage = false;
  EXPECT_EQ(Set(61, 0), 0);
  EXPECT_EQ(Board::Get().GpioLevel(kAnt), 0);
  other->fe.demodulator_priv = nullptr;
}

// Commands that are not handled return a positive 95, unlike the negative errors. Command 17 works
// without a delivery system, as it sets one, while 110 is refused there. Command 43 returns 0 in
// its three cases, but stores the PLP only on DVB-T2 and reaches the chip only when also tuned.
TEST_F(SatControlTest, SetPropertyTable) {
  struct Case {
    const char* name;
    uint32_t system;
    bool inited, suspended, tuned;
    uint32_t cmd, value;
    int ret;
  } cases[] = {
      {"suspended", SYS_DVBS2, true, true, false, 110, 1, -ECANCELED},
      {"not ready: 110", 0, true, false, false, 110, 1, -ECANCELED},
      {"not ready: 17 switches", 0, true, false, false, 17, SYS_DVBC_ANNEX_A, 0},
      {"43 on T2, tuned", SYS_DVBT2, true, false, true, 43, 0x105, 0},
      {"43 on T2, not tuned", SYS_DVBT2, true, false, false, 43, 7, 0},
      {"43 on DVB-S2", SYS_DVBS2, true, false, true, 43, 7, 0},
      {"107", SYS_DVBS2, true, false, false, 107, 5, 0},
      {"109", SYS_DVBS2, true, false, false, 109, 5, 0},
      {"103 scan start", SYS_DVBS2, true, false, false, 103, 950000, 0},
      {"106 highest rate", SYS_DVBS2, true, false, false, 106, 45000000, 0},
      {"116 not handled", SYS_DVBS2, true, false, false, 116, 0, 95},
      {"44 not handled", SYS_DVBS2, true, false, false, 44, 0, 95},
  };
  for (const auto& c : cases) {
    Double().Reset();
    demod->delivery_system = static_cast<enum fe_delivery_system>(c.system);
    demod->inited = c.inited;
    demod->suspended = c.suspended;
    demod->tuned = c.tuned;
    demod->cur_plp_id = 65535;
    EXPECT_EQ(Set(c.cmd, c.value), c.ret) << c.name;
    if (c.cmd == 17) {
      EXPECT_EQ(demod->delivery_system, c.value) << c.name;
    }
    if (c.cmd == 103) {
      EXPECT_EQ(demod->bs_min_freq, c.value) << c.name;
    }
    if (c.cmd == 106) {
      EXPECT_EQ(demod->bs_max_sr, c.value) << c.name;
    }
    if (c.cmd == 43) {
      bool t2 = c.system == SYS_DVBT2;
      EXPECT_EQ(demod->cur_plp_id, t2 ? c.value : 65535u) << c.name;
      EXPECT_EQ(Double().Count("ATBM78xSetPLPForMultiPLPDVBT2"), t2 && c.tuned) << c.name;
      // 0x105 is kept whole in cur_plp_id, but the chip call gets its low byte, 5.
      if (t2 && c.tuned) {
        EXPECT_EQ(Double().Count("ATBM78xSetPLPForMultiPLPDVBT2(5)"), 1) << c.name;
      }
    }
  }
  // The PLP's failed selection is the result; the same PLP again does nothing.
  demod->delivery_system = SYS_DVBT2;
  demod->tuned = true;
  Double().status["ATBM78xSetPLPForMultiPLPDVBT2"] = 2;
  EXPECT_EQ(Set(43, 9), 2);
  // The id is stored even though its selection failed, so it counts as already selected: this call
  // returns 0 while the double would still report 2.
  EXPECT_EQ(Set(43, 9), 0);
  // Single-cable settings.
  demod->delivery_system = SYS_DVBS2;
  const auto& sc = demod->singlecable_param;
  // The user band is the one value shifted on the way in: 0 is stored as 1. The others are stored
  // as given.
  for (auto [cmd, value] : std::vector<std::pair<uint32_t, uint32_t>>{
           {110, 2}, {111, 0}, {112, 1210000}, {113, 3}, {114, 5}, {115, 6}})
    EXPECT_EQ(Set(cmd, value), 0) << cmd;
  EXPECT_EQ(sc.version, 2u);
  EXPECT_EQ(sc.userband, 1u);
  EXPECT_EQ(sc.frequency, 1210000u);
  EXPECT_EQ(sc.bank, 3u);
  EXPECT_EQ(sc.uncommitted, 5u);
  EXPECT_EQ(sc.committed, 6u);
  torvane::kshim::ClearLog();
  // The power-off message belongs to the change of version from 2 to 0; setting 0 again does not
  // log it a second time.
  EXPECT_EQ(Set(110, 0), 0);
  EXPECT_EQ(torvane::kshim::LogCount("singlecable ODU_poweroff."), 1);
  EXPECT_EQ(Set(110, 0), 0);
  EXPECT_EQ(torvane::kshim::LogCount("singlecable ODU_poweroff."), 1);
}

TEST_F(SatControlTest, GetPropertyTable) {
  demod->config.ts = 2;
  demod->inited = true;
  // Command 100 needs no delivery system, though a suspended demod refuses it too. Command 17 does
  // need one, and the unhandled 44 gives 95 even without it.
  demod->delivery_system = SYS_UNDEFINED;
  dtv_property p = Prop(100);
  EXPECT_EQ(fe_->ops.get_property(fe_, &p), 0);  // allowed before a system
  EXPECT_EQ(p.u.data, 2u);
  p = Prop(44);
  EXPECT_EQ(fe_->ops.get_property(fe_, &p), 95);
  p = Prop(17);
  EXPECT_EQ(fe_->ops.get_property(fe_, &p), -ECANCELED);
  demod->suspended = true;
  p = Prop(100);
  EXPECT_EQ(fe_->ops.get_property(fe_, &p), -ECANCELED);
  demod->suspended = false;

  demod->modulation = PSK_8;
  demod->symbol_rate = 6875;
  // Only the satellite cases report this field as their data; the others report delivery_system. A
  // demod set to SYS_DVBS therefore shows SYS_DVBS2 in both satellite cases.
  demod->actual_delivery_system = SYS_DVBS2;
  demod->dvbt_params.DvbtHpCodeRate = 3;
  demod->dvbt_params.DvbtCellId = 0x1234;
  demod->dvbt2_params.Dvbt2CodeRate = 4;
  demod->dvbt2_params.u8FefType = 1;
  // The two extra words depend on the system: symbol rate and 0 for cable, code rate and cell id
  // for DVB-T, code rate and FEF type for DVB-T2. Satellite gives 0 and a code rate, which
  // DVBSxType picks from the DVB-S2 field, 7, or the DVB-S field, 3.
  struct Case {
    const char* name;
    uint32_t system;
    uint8_t sat_type;
    uint32_t data, r1, r2;
  } cases[] = {
      {"cable", SYS_DVBC_ANNEX_A, 0, SYS_DVBC_ANNEX_A, 6875, 0},
      {"DVB-T", SYS_DVBT, 0, SYS_DVBT, 3, 0x1234},
      {"DVB-T2", SYS_DVBT2, 0, SYS_DVBT2, 4, 1},
      {"DVB-S2 8PSK 3/4", SYS_DVBS, ATBM78x_DVBSX_MODE_DVBS2, SYS_DVBS2, 0, 7},
      {"DVB-S 5/6", SYS_DVBS, ATBM78x_DVBSX_MODE_DVBS, SYS_DVBS2, 0, 3},
  };
  for (const auto& c : cases) {
    demod->delivery_system = static_cast<enum fe_delivery_system>(c.system);
    demod->dvbsx_params.DVBSxType = c.sat_type;
    demod->dvbsx_params.DVBSCodeRate = 3;
    demod->dvbsx_params.DVBS2CodeRate = 7;
    p = Prop(17);
    EXPECT_EQ(fe_->ops.get_property(fe_, &p), 0) << c.name;
    EXPECT_EQ(p.u.data, c.data) << c.name;
    EXPECT_EQ(p.reserved[0], uint32_t(PSK_8)) << c.name;
    EXPECT_EQ(p.reserved[1], c.r1) << c.name;
    EXPECT_EQ(p.reserved[2], c.r2) << c.name;
  }

  // PLP lists.
  demod->delivery_system = SYS_DVBT2;
  auto& t2 = demod->dvbt2_params;
  // With one PLP the active id, 9, is copied out, and with three the ids of the array, 4, 5, 6. A
  // failed copy shows as a count of 0, not as an error status.
  struct Plp {
    const char* name;
    uint8_t count;
    int fail_copy;
    uint32_t reported;
    std::vector<uint8_t> copied;
  } plps[] = {
      {"single PLP", 1, 0, 1, {9}},
      {"three PLPs", 3, 0, 3, {4, 5, 6}},
      {"failed copy", 3, 1, 0, {}},
      {"none", 0, 0, 0, {}},
  };
  for (const auto& c : plps) {
    t2.u8DataPlpNumber = c.count;
    t2.u8ActivePlpId = 9;
    t2.u8DataPlpIdArray[0] = 4, t2.u8DataPlpIdArray[1] = 5, t2.u8DataPlpIdArray[2] = 6;
    uint8_t user[8] = {};
    p = Prop(43);
    p.u.buffer.reserved2 = user;
    torvane::kshim::FailUserCopyAt(c.fail_copy);
    EXPECT_EQ(fe_->ops.get_property(fe_, &p), 0) << c.name;
    EXPECT_EQ(p.u.buffer.reserved1[0], c.reported) << c.name;
    if (!c.fail_copy) {
      EXPECT_EQ(std::vector<uint8_t>(user, user + c.copied.size()), c.copied) << c.name;
    }
  }
  demod->delivery_system = SYS_DVBS2;
  p = Prop(43);
  // On DVB-S2 the count is 0 and the call succeeds, even with no buffer given.
  EXPECT_EQ(fe_->ops.get_property(fe_, &p), 0);
  EXPECT_EQ(p.u.buffer.reserved1[0], 0u);
}

}  // namespace
}  // namespace dravoline_test
