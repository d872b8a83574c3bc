// The satellite road end to end on the real layers: select DVB-S2, tune an
// 8PSK transponder at 27.5 MBd to lock, read its parameters, then a switch
// command, a single-cable command and a tone burst as timed sequences of
// LNB GPIOs and DiSEqC block writes.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "chip_fixture.h"

namespace dravoline_test {
namespace {

using torvane::ksim::Board;
using torvane::ksim::TraceEvent;

constexpr int64_t kMs = 1000000;
constexpr int kLnbEn = 40, kLnbSel = 41;

class SatelliteEndToEnd : public FrontendTest {
 protected:
  SatelliteEndToEnd() : FrontendTest(0xa8) {}
  void SetUp() override {
    FrontendTest::SetUp();
    Board::Get().Reset();
    demod = static_cast<struct atbm78x_demod*>(fe_->demodulator_priv);
    demod->config.lnb_en = {kLnbEn, 0, 1, 0, 0};   // 1 switches the supply off
    demod->config.lnb_sel = {kLnbSel, 0, 1, 0, 0};  // 1 selects 13 V
    Board::Get().SetGpioValid(kLnbEn);
    Board::Get().SetGpioValid(kLnbSel);
  }
  // Events from `from` on: LNB select levels and the DiSEqC control writes
  // that start a transmission or change the tone, as offsets in ms from the
  // first one.
  std::vector<std::pair<int64_t, std::string>> Sequence(int64_t from) const {
    std::vector<std::pair<int64_t, std::string>> out;
    int tone = -1;
    for (const TraceEvent& e : torvane::ksim::MergedTrace(demod_, [](const RegWrite& w) {
           return w.base == 0x66 && w.offset == 0x00;
         })) {
      std::string what;
      if (e.what == "gpio 41=0") {
        what = "18 V";
      } else if (e.what == "gpio 41=1") {
        what = "13 V";
      } else if (e.what.rfind("66:00=", 0) == 0) {
        unsigned v = std::stoul(e.what.substr(6), nullptr, 16);
        int on = (v & 0x18) == 0x18;
        if (v & 0x04) {
          what = (v & 0x01) ? "burst start" : "start";
        } else if (on != tone) {
          what = on ? "tone on" : "tone off";
        }
        tone = on;
      }
      if (e.at_ns >= from && !what.empty()) out.push_back({e.at_ns, what});
    }
    const int64_t first = out.empty() ? 0 : out.front().first;
    for (auto& [t, w] : out) t = (t - first) / kMs;
    return out;
  }
  struct atbm78x_demod* demod = nullptr;
};

TEST_F(SatelliteEndToEnd, TuneLockParametersAndSwitching) {
  torvane::ksim::FrontendPlayer player(fe_);
  ASSERT_EQ(player.SetProperty(17, SYS_DVBS2), 0);
  demod_.Set(0x00, 0x19, 1);  // awake
  torvane::ksim::DiseqcBlock block(demod_);
  // A DVB-S2 8PSK 3/4 signal (header 56) that locks 100 ms into the check.
  auto& c = fe_->dtv_property_cache;
  c.delivery_system = SYS_DVBS2;
  c.frequency = 1210000;
  c.symbol_rate = 27500000;
  int64_t t0 = torvane::kshim::NowNs();
  demod_.Set(0x29, 0xff, 2);
  demod_.Set(0x2c, 0x28, 56);
  demod_.Set(0x2c, 0x14, 0x14);
  demod_.SetValueAt(0x2b, 0x0d, t0 + 150 * kMs, 2);
  demod_.SetValueAt(0x2c, 0x17, t0 + 150 * kMs, 1);
  demod_.SetValueAt(0x17, 0xec, t0 + 200 * kMs, 1);
  demod_.SetValueAt(0x18, 0x2a, t0 + 200 * kMs, 1);
  EXPECT_EQ(player.Tune(), 0);
  EXPECT_TRUE(player.status() & FE_HAS_LOCK);
  EXPECT_EQ(demod->actual_delivery_system, SYS_DVBS2);
  EXPECT_EQ(demod->modulation, PSK_8);
  EXPECT_EQ(demod->chip.gstATBM78xDvbConfig.DvbSxTunerInput.ui32SymbolRateHz, 27500000u);

  dtv_property p;
  std::memset(&p, 0, sizeof p);
  p.cmd = 17;
  ASSERT_EQ(player.GetProperty(&p), 0);
  EXPECT_EQ(p.u.data, uint32_t(SYS_DVBS2));
  EXPECT_EQ(p.reserved[0], uint32_t(PSK_8));
  EXPECT_EQ(p.reserved[1], 0u);
  EXPECT_EQ(p.reserved[2], 7u);  // DVB-S2 3/4

  // 18 V, tone on, then a committed-switch command.
  ASSERT_EQ(fe_->ops.set_voltage(fe_, SEC_VOLTAGE_18), 0);
  ASSERT_EQ(fe_->ops.set_tone(fe_, SEC_TONE_ON), 0);
  EXPECT_TRUE(block.ToneOn());
  torvane::kshim::AdvanceNs(100 * kMs);
  int64_t from = torvane::kshim::NowNs();
  dvb_diseqc_master_cmd cmd = {{0xe0, 0x10, 0x38, 0xf3}, 4};
  EXPECT_EQ(fe_->ops.diseqc_send_master_cmd(fe_, &cmd), 0);
  EXPECT_EQ(Sequence(from), (std::vector<std::pair<int64_t, std::string>>{
                                {0, "tone off"}, {15, "start"}, {112, "tone on"}}));
  EXPECT_EQ(block.Starts().back().message, (std::vector<uint8_t>{0xe0, 0x10, 0x38, 0xf3}));
  EXPECT_TRUE(block.ToneOn());

  // A single-cable channel change: 15 ms after the tone, 18 V; 4 ms; the send
  // (10 ms, start, 2 + 20 + 60 ms); 2 ms; 13 V; 15 ms; the tone again.
  torvane::kshim::AdvanceNs(100 * kMs);
  from = torvane::kshim::NowNs();
  dvb_diseqc_master_cmd uc = {{0xe0, 0x10, 0x5a, 0x2c, 0x80}, 5};
  EXPECT_EQ(fe_->ops.diseqc_send_master_cmd(fe_, &uc), 0);
  EXPECT_EQ(Sequence(from), (std::vector<std::pair<int64_t, std::string>>{
                                {0, "tone off"}, {15, "18 V"}, {29, "start"}, {113, "13 V"}, {128, "tone on"}}));

  // DiSEqC 2.x: a reply of six bytes, of which the slave-reply call hands at most four.
  torvane::kshim::AdvanceNs(100 * kMs);
  block.ScriptReply({0xe4, 1, 2, 3, 4, 5});
  dvb_diseqc_master_cmd ask = {{0xe2, 0x31, 0x40}, 3};
  EXPECT_EQ(fe_->ops.diseqc_send_master_cmd(fe_, &ask), 0);
  EXPECT_TRUE(block.Starts().back().reply_enabled);
  EXPECT_EQ(demod->diseqc_len, 6);
  dvb_diseqc_slave_reply reply = {};
  EXPECT_EQ(fe_->ops.diseqc_recv_slave_reply(fe_, &reply), 0);
  EXPECT_EQ(reply.msg_len, 4);
  EXPECT_EQ(std::vector<uint8_t>(reply.msg, reply.msg + 4), (std::vector<uint8_t>{0xe4, 1, 2, 3}));
  // An EN 50607 ODU command with reply goes out bidirectional, after 10 ms.
  torvane::kshim::AdvanceNs(100 * kMs);
  block.ScriptReply({0x7b, 0x01});
  dvb_diseqc_master_cmd odu = {{0x7b, 0x00, 0x00, 0x00}, 4};
  EXPECT_EQ(fe_->ops.diseqc_send_master_cmd(fe_, &odu), 0);
  EXPECT_TRUE(block.Starts().back().reply_enabled);
  EXPECT_EQ(demod->diseqc_len, 2);
  EXPECT_EQ(demod->diseqc_reply[1], 0x01);

  // Tone burst B alone.
  torvane::kshim::AdvanceNs(100 * kMs);
  from = torvane::kshim::NowNs();
  EXPECT_EQ(fe_->ops.diseqc_send_burst(fe_, SEC_MINI_B), 0);
  auto s = block.Starts().back();
  EXPECT_TRUE(s.message.empty());
  EXPECT_TRUE(s.burst && s.burst_b);
  EXPECT_EQ(Sequence(from).back().second, "burst start");
}

}  // namespace
}  // namespace dravoline_test
