// The C register core of the chip models on its own: the blocks that only the
// simulated adapter module turns on (the L1-part2 queue, the one-shot DiSEqC
// reply, the detector over a planted sky) and the DiSEqC busy period's edges.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "torvane/kshim.h"

extern "C" {
#include "tvn_chip_sim.h"
}

namespace {

using torvane::kshim::AdvanceNs;

class ChipSimTest : public ::testing::Test {
 protected:
  void SetUp() override {
    torvane::kshim::Reset();
    tvn_sim_demod_init(d_.get(), TVN_SIM_DEMOD_ID);
    tvn_sim_tuner_init(&tuner_);
  }
  int Write(uint8_t base, uint8_t offset, uint8_t value) {
    uint8_t buf[3] = {base, offset, value};
    struct i2c_msg msg = {0x40, 0, 3, buf};
    return tvn_sim_demod_xfer(d_.get(), &msg, 1);
  }
  int Read(uint8_t base, uint8_t offset) {
    uint8_t reg[2] = {base, offset}, v = 0;
    struct i2c_msg msgs[2] = {{0x40, 0, 2, reg}, {0x40, I2C_M_RD, 1, &v}};
    int ret = tvn_sim_demod_xfer(d_.get(), msgs, 2);
    return ret == 2 ? v : -1;
  }
  // A DiSEqC transmission of n message bytes with the reply enabled.
  void Start(uint8_t n) {
    Write(0x66, 0x01, n);
    Write(0x66, 0x02, 0x40);
    Write(0x66, 0x00, 0x04);
  }
  std::unique_ptr<tvn_sim_demod> d_{new tvn_sim_demod};
  tvn_sim_tuner tuner_;
};

TEST_F(ChipSimTest, L1QueueShowsOneBytePerStrobeThenZero) {
  Write(0x13, 0x08, 1);
  EXPECT_EQ(Read(0x13, 0x0a), 0);  // nothing planted: the register stays as it is
  const uint8_t block[] = {0x12, 0x34, 0x56};
  tvn_sim_l1_plant(d_.get(), block, sizeof block, true);
  EXPECT_EQ(Read(0x13, 0x10), 1);
  EXPECT_EQ(Read(0x13, 0x11), 0);
  std::vector<int> seen;
  for (int i = 0; i < 4; ++i) {
    Write(0x13, 0x08, 1);
    seen.push_back(Read(0x13, 0x0a));
    Write(0x13, 0x08, 0);  // no strobe: no byte taken
  }
  EXPECT_EQ(seen, (std::vector<int>{0x12, 0x34, 0x56, 0}));
  // A block planted while the decoder reports not done leaves that status.
  Write(0x13, 0x10, 0);
  tvn_sim_l1_plant(d_.get(), block, sizeof block, false);
  EXPECT_EQ(Read(0x13, 0x10), 0);
  Write(0x13, 0x08, 1);
  EXPECT_EQ(Read(0x13, 0x0a), 0x12);
}

TEST_F(ChipSimTest, DiseqcBusyForTheTimeOnAirThenIdleWithTheReply) {
  tvn_sim_diseqc_enable(d_.get());
  EXPECT_EQ(Read(0x66, 0x23), 0x01);
  const uint8_t reply[] = {0xe4, 0x5a};
  tvn_sim_diseqc_set_reply(d_.get(), reply, sizeof reply, false, -1, true);
  struct Case {
    const char* name;
    int64_t after_ns;
    int status;
  } cases[] = {
      {"at the start", 0, 0x00},
      {"a nanosecond before the end", 4 * 9 * 1500000 - 1, 0x00},
      {"at the end: idle, reply of 2", 4 * 9 * 1500000, 0x01 | 0x02 | 2 << 3},
  };
  Start(4);
  int64_t from = torvane::kshim::NowNs();
  for (const auto& c : cases) {
    AdvanceNs(from + c.after_ns - torvane::kshim::NowNs());
    EXPECT_EQ(Read(0x66, 0x23), c.status) << c.name;
  }
  EXPECT_EQ(Read(0x66, 0x26), 0xe4);
  EXPECT_EQ(Read(0x66, 0x27), 0x5a);
  // The reply was the next transmission's only.
  Start(4);
  AdvanceNs(tvn_sim_diseqc_air_ns(4));
  EXPECT_EQ(Read(0x66, 0x23), 0x01);
}

// Detector entry bytes as the decoder's scaling reads them back (floating
// point, an ADC clock of m MHz).
std::vector<int> Entry(int32_t cfo_khz, uint32_t rate_k, double m = 102) {
  long raw = std::lround(cfo_khz * 256.0 * 15 * 64 / (1875.0 * m * 8)) & 0x7fff;
  long word = std::lround(rate_k * 120.0 * 16384 / (m * 1875.0));
  long coarse = std::lround(rate_k * 256.0 * 15 * 64 / (1875.0 * m * 8));
  return {int(word & 0xff), int(word >> 8 & 0xff), int((word >> 16 & 7) | (raw & 0x1f) << 3),
          int(raw >> 5 & 0xff), int((raw >> 13 & 3) | (coarse & 0x3f) << 2), int(coarse >> 6 & 0xff)};
}

TEST_F(ChipSimTest, DetectorReportsThePlantedSkyAroundTheTuner) {
  tvn_sim_sky sky = {};
  sky.tp[0] = {1010000, 27500, 5};  // DVB-S2, 3 MHz above the tuner
  sky.tp[1] = {1050000, 22000, 4};  // 43 MHz away: outside the window
  sky.n = 2;
  tvn_sim_sky_attach(d_.get(), &sky, &tuner_);
  EXPECT_EQ(Read(0x15, 0x91), 0x80);
  uint32_t pll = 1007 * 87381;
  for (int i = 0; i < 4; ++i) tuner_.regs[7 + i] = uint8_t(pll >> (24 - 8 * i));
  // Lock within 1 % of the rate, strictly.
  struct Case {
    uint32_t rate;
    bool locks;
  } cases[] = {{20000000, false}, {27224999, false}, {27225000, false}, {27225001, true},
               {27774999, true},  {27775000, false}, {27500000, true}};
  for (const auto& c : cases) {
    Write(0x15, 0x55, uint8_t(c.rate));
    Write(0x15, 0x56, uint8_t(c.rate >> 8));
    Write(0x15, 0x57, uint8_t(c.rate >> 16));
    Write(0x15, 0x58, uint8_t(c.rate >> 24));
    EXPECT_EQ(Read(0x15, 0x91), 0x81);
    EXPECT_EQ(Read(0x18, 0x2a), c.locks ? 1 : 0) << "TS lock at " << c.rate;
    EXPECT_EQ(Read(0x29, 0xff), c.locks ? 2 : 0) << "DVB-S2 at " << c.rate;
  }
  // The entry and the locked offset at the sky's ADC clock: -3 MHz x 65536 / clock.
  for (uint32_t adc_khz : {0u, 102000u, 120000u}) {
    sky.adc_khz = adc_khz;
    const double clock_khz = adc_khz ? adc_khz : 102000;
    Write(0x00, 0x05, 0);  // a DSP start
    Write(0x15, 0x8a, 0);
    std::vector<int> entry;
    for (int i = 0; i < 6; ++i) entry.push_back(Read(0x15, uint8_t(0x8b + i)));
    EXPECT_EQ(entry, Entry(3000, 27500, clock_khz / 1000)) << adc_khz;
    EXPECT_EQ(int16_t(Read(0x2b, 0x0c) << 8 | Read(0x2b, 0x0b)), std::lround(-3000 * 65536.0 / clock_khz))
        << adc_khz;
  }
}

TEST_F(ChipSimTest, ATunerThatNoDriverProgramsStandsWhereItIsSet) {
  // The word the sky reads back to the nearest MHz, as the tuner's driver writes it.
  tvn_sim_tuner_set_mhz(&tuner_, 1210);
  EXPECT_EQ(uint32_t(tuner_.regs[7]) << 24 | tuner_.regs[8] << 16 | tuner_.regs[9] << 8 | tuner_.regs[10],
            1210u * 87381);
  tvn_sim_sky sky = {};
  sky.tp[0] = {1200000, 27500, 4};
  sky.n = 1;
  tvn_sim_sky_attach(d_.get(), &sky, &tuner_);
  Write(0x00, 0x05, 0);
  EXPECT_EQ(Read(0x15, 0x91), 0x81);  // 10 MHz below: in the window
  tvn_sim_tuner_set_mhz(&tuner_, 1300);
  EXPECT_EQ(Read(0x15, 0x91), 0x81);  // the detector runs again at the next DSP start
  Write(0x00, 0x05, 0);
  EXPECT_EQ(Read(0x15, 0x91), 0x80);
}

}  // namespace
