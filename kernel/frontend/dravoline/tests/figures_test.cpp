// DVB-T/T2 signal figures: the fine carrier-offset quotient for every 14-bit
// value, SNR per chip id, BER validity and windows, the window sizes, the
// carrier-offset sign, the NorDig SQI and SSI branches, the dispatchers, and
// the dynamic and port checks.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>

#include "chip_fixture.h"

namespace dravoline_test {
namespace {

using torvane::kshim::LogContains;

class FiguresTest : public ChipTest {
 protected:
  explicit FiguresTest(uint8_t chip_id = 0xa8) : ChipTest(chip_id) {}
  void Set24(uint8_t base, uint8_t hi, uint8_t mid, uint8_t lo, uint32_t v) {
    demod_.Set(base, hi, static_cast<uint8_t>(v >> 16));
    demod_.Set(base, mid, static_cast<uint8_t>(v >> 8));
    demod_.Set(base, lo, static_cast<uint8_t>(v));
  }
  // A DVB-T SNR of 13.8 dB on chip 0xa8 (signal 6, noise 1).
  void TSnr(uint32_t signal, uint32_t noise) {
    Set24(0x11, 0xdd, 0xdc, 0xdb, signal);
    Set24(0x11, 0xe3, 0xe2, 0xe1, noise);
  }
};

TEST_F(FiguresTest, FineOffsetQuotientTruncatesAsTheRealOneForEveryFourteenBitValue) {
  for (int32_t f = -8192; f < 8192; ++f)
    ASSERT_EQ(ATBM78xFineCfoPart(f), static_cast<int32_t>(std::trunc(f * 1000.0 / (4096.0 * M_PI)))) << f;
}

TEST_F(FiguresTest, SnrPerChipId) {
  TSnr(6, 1);
  u32 snr = 0;
  EXPECT_EQ(ATBM78xGetDVBTSNR(&snr), 0);
  EXPECT_EQ(snr, 138u);  // 0xa8: k = 4, log10 of 240 is 23.8 dB
  demod_.Set(0x00, 0x00, 0xa4);
  EXPECT_EQ(ATBM78xGetDVBTSNR(&snr), 0);
  EXPECT_EQ(snr, 168u);  // k = 8: 480
  TSnr(0, 1);
  EXPECT_EQ(ATBM78xGetDVBTSNR(&snr), 0);
  EXPECT_EQ(snr, 0u);  // no signal power: 0
  Set24(0x11, 0x5c, 0x5b, 0x5a, 6);
  Set24(0x11, 0x62, 0x61, 0x60, 1);
  EXPECT_EQ(ATBM78xGetDVBT2SNR(&snr), 0);
  EXPECT_EQ(snr, 138u);  // T2: k = 4 on every chip
}

TEST_F(FiguresTest, BerValidityAndZeroWindows) {
  u32 ber = 0, per = 7, count = 7;
  EXPECT_EQ(ATBM78xGetDVBTBER(&ber), 0);
  EXPECT_EQ(ber, 0u);  // zero window
  struct Case {
    uint8_t code_rate, fec, s1;
    u32 ber;
  } cases[] = {
      {3, 1, 0, 0},            // 3/4 normal frames: valid, zero window
      {6, 1, 0, 100000000u},   // 1/3 on a base signal: invalid
      {6, 1, 3, 0},            // 1/3 on T2-Lite: valid
      {3, 2, 0, 100000000u},   // reserved FEC length
      {3, 1, 2, 100000000u},   // S1 bit 1 on a base profile rate
  };
  for (Case c : cases) {
    demod_.Set(0x0c, 0x38, c.code_rate);
    demod_.Set(0x0c, 0x2e, c.fec);
    demod_.Set(0x0b, 0x05, c.s1);
    EXPECT_EQ(ATBM78xGetDVBT2BER(&ber), 0);
    EXPECT_EQ(ber, c.ber) << int{c.code_rate} << "/" << int{c.fec} << "/" << int{c.s1};
  }
  demod_.Set(0x0c, 0x38, 3);
  demod_.Set(0x0b, 0x05, 0);
  demod_.Set(0x18, 0x16, 100);
  demod_.Set(0x18, 0x1f, 243);
  EXPECT_EQ(ATBM78xGetDVBT2BER(&ber), 0);
  EXPECT_EQ(ber, 243ull * 1000000000u / (100 * 48600));
  EXPECT_EQ(ATBM78xGetDVBTPER(&per), 0);
  EXPECT_EQ(per, 0u);
  demod_.Set(0x17, 0xc3, 10);
  demod_.Set(0x17, 0xd3, 25);
  EXPECT_EQ(ATBM78xGetDVBT2PostBCHBlockENum(&count), 0);
  EXPECT_EQ(count, 10u);  // never more than the window
}

TEST_F(FiguresTest, WindowSizesAtFiveHundredMilliseconds) {
  // FEC locked; a 20000 kbit/s stream (13298 bytes of 188 in the bit counter).
  demod_.Set(0x95, 0x37, 1);
  demod_.Set(0x88, 0x6d, 1);
  Set24(0x18, 0x8e, 0x8d, 0x8c, 13298);
  demod_.Set(0x28, 0x2c, 1);
  EXPECT_EQ(ATBM78xSetDVBTBerPerWindow(500), 0);
  // 13297 packets a second; the period applies twice: a quarter of them.
  EXPECT_EQ(demod_.Get(0x95, 0x21) << 8 | demod_.Get(0x95, 0x20), 3324);
  // T2 at 3/4 with normal frames: half of the 411 blocks a second.
  demod_.Set(0x88, 0x6d, 0);
  demod_.Set(0x88, 0x6c, 1);
  demod_.Set(0x17, 0xec, 1);
  demod_.Set(0x0c, 0x38, 3);
  demod_.Set(0x0c, 0x2e, 1);
  EXPECT_EQ(ATBM78xSetDVBT2BerPerWindow(500), 0);
  EXPECT_EQ(demod_.Get(0x17, 0xc4) << 8 | demod_.Get(0x17, 0xc3), 205);
  EXPECT_EQ(demod_.Get(0x18, 0x17) << 8 | demod_.Get(0x18, 0x16), 205);
  // A window already larger stays.
  demod_.Set(0x17, 0xc4, 0x10);
  demod_.ClearWrites();
  ATBM78xSetDVBT2BerPerWindow(500);
  EXPECT_EQ(demod_.Get(0x17, 0xc4), 0x10);
}

TEST_F(FiguresTest, CarrierOffsetSignFollowsTheSpectrum) {
  chip_.u8sDVBTxBandwidth = 4;  // 8 MHz: x 64000, then / 7
  // raw = -(2^26): |raw| x 64000 / 26986074949 / 7 = 22 kHz
  uint32_t raw = static_cast<uint32_t>(-(1 << 26));
  demod_.Set(0x88, 0x68, static_cast<uint8_t>(raw >> 28));
  demod_.Set(0x11, 0x86, static_cast<uint8_t>((raw >> 24) & 0x0f));
  demod_.Set(0x11, 0x85, static_cast<uint8_t>(raw >> 16));
  demod_.Set(0x11, 0x84, static_cast<uint8_t>(raw >> 8));
  demod_.Set(0x11, 0x83, static_cast<uint8_t>(raw));
  struct Case {
    uint8_t iq_swap, flag;
    s32 cfo;
  } cases[] = {{0, 0, 22}, {1, 1, 22}, {1, 0, -22}, {0, 1, -22}};
  for (Case c : cases) {
    chip_.gstATBM78xDvbConfig.DvbTxTunerInput.ui8IQSwapMode = c.iq_swap;
    demod_.Set(0x88, 0x6f, c.flag);
    s32 cfo = 0;
    EXPECT_EQ(ATBM78xGetDVBTCFO(&cfo), 0);
    EXPECT_EQ(cfo, c.cfo) << int{c.iq_swap} << int{c.flag};
  }
}

TEST_F(FiguresTest, DvbTQualityBranches) {
  demod_.Set(0x28, 0x22, 2);  // 64QAM, not hierarchical
  demod_.Set(0x18, 0x2a, 1);  // FEC lock: with no errors the BER part is 100
  struct Case {
    uint8_t hp_rate;
    uint32_t signal, noise;
    u8 sqi;
  } cases[] = {
      {0, 6, 1, 52},     // SNR 13.8 vs 16.5 dB: 43, reported 52
      {2, 57, 4, 50},    // SNR 17.6 vs 20.2 dB: 44, reported 50
      {0, 6000, 1, 100}, // far above the reference
      {0, 1, 100, 0},    // far below
  };
  for (Case c : cases) {
    demod_.Set(0x28, 0x24, c.hp_rate);
    TSnr(c.signal, c.noise);
    u8 sqi = 77;
    EXPECT_EQ(ATBM78xGetDVBTSigalQuality(&sqi), 0);
    EXPECT_EQ(sqi, c.sqi) << int{c.hp_rate} << " " << c.signal;
  }
  // A pre-RS BER of exactly 10^-7 gives a BER part of 100.
  TSnr(6000, 1);
  demod_.Set(0x95, 0x61, 6127 >> 8);
  demod_.Set(0x95, 0x60, 6127 & 0xff);
  demod_.Set(0x95, 0x62, 1);
  demod_.Set(0x18, 0x2a, 0);
  u8 sqi = 0;
  EXPECT_EQ(ATBM78xGetDVBTSigalQuality(&sqi), 0);
  EXPECT_EQ(sqi, 100);
  // Hierarchical QPSK, or an LP rate above 4, has no reference: SQI 0, status 0.
  demod_.Set(0x28, 0x23, 1);
  demod_.Set(0x28, 0x22, 0);
  sqi = 9;
  EXPECT_EQ(ATBM78xGetDVBTSigalQuality(&sqi), 0);
  EXPECT_EQ(sqi, 0);
  demod_.Set(0x28, 0x22, 1);
  demod_.Set(0x28, 0x2b, 1);
  demod_.Set(0x28, 0x25, 5);
  sqi = 9;
  EXPECT_EQ(ATBM78xGetDVBTSigalQuality(&sqi), 0);
  EXPECT_EQ(sqi, 0);
  demod_.Set(0x28, 0x25, 1);
  EXPECT_EQ(ATBM78xGetDVBTSigalQuality(&sqi), 0);
  EXPECT_GT(sqi, 0);
}

TEST_F(FiguresTest, DvbT2QualityBranches) {
  demod_.Set(0x0c, 0x2f, 2);  // 64QAM
  demod_.Set(0x0c, 0x38, 3);  // 3/4: reference 17.7 dB
  demod_.Set(0x0c, 0x2e, 1);
  Set24(0x11, 0x5c, 0x5b, 0x5a, 6000);
  Set24(0x11, 0x62, 0x61, 0x60, 1);
  u8 sqi = 0;
  EXPECT_EQ(ATBM78xGetDVBT2SignalQuality(&sqi), 0);
  EXPECT_EQ(sqi, 100);
  // Within +-3 dB and a BER above 1.01e-4: 0 whatever the margin.
  Set24(0x11, 0x5c, 0x5b, 0x5a, 57);
  Set24(0x11, 0x62, 0x61, 0x60, 4);  // 17.6 dB
  demod_.Set(0x18, 0x16, 1);
  demod_.Set(0x18, 0x1f, 6);  // 6 x 10^9 / 48600 = 123456
  sqi = 9;
  EXPECT_EQ(ATBM78xGetDVBT2SignalQuality(&sqi), 0);
  EXPECT_EQ(sqi, 0);
  demod_.Set(0x18, 0x1f, 0);  // error free: (300 - 10) / 6 = 48
  EXPECT_EQ(ATBM78xGetDVBT2SignalQuality(&sqi), 0);
  EXPECT_EQ(sqi, 48);
  demod_.Set(0x0c, 0x2f, 4);
  EXPECT_EQ(ATBM78xGetDVBT2SignalQuality(&sqi), ATBM78x_FAILED);  // no such constellation
  EXPECT_EQ(sqi, 0);
}

TEST_F(FiguresTest, SignalStrengthBranches) {
  demod_.Set(0x88, 0x6d, 1);  // DVB-T
  demod_.Set(0x28, 0x22, 2);
  demod_.Set(0x28, 0x24, 2);  // 64QAM 3/4: reference -78 dBm
  struct Case {
    s8 rssi;
    u8 ssi;
  } cases[] = {{-91, 0}, {-43, 100}, {-44, 99}, {-58, 90}, {-59, 86}, {-78, 10}, {-79, 9}, {-93, 0}};
  for (Case c : cases) {
    u8 ssi = 77;
    EXPECT_EQ(ATBM78xGetDVBTxSignalStrength(&ssi, c.rssi), 0);
    EXPECT_EQ(ssi, c.ssi) << int{c.rssi};
  }
  demod_.Set(0x88, 0x6d, 0);  // nothing synchronised: 0
  u8 ssi = 77;
  EXPECT_EQ(ATBM78xGetDVBTxSignalStrength(&ssi, -50), 0);
  EXPECT_EQ(ssi, 0);
  s8 dbm = 0;
  EXPECT_EQ(ATBM78xGetTxRSSIdBm(&dbm), 0);
  EXPECT_EQ(dbm, -100);
}

TEST_F(FiguresTest, DispatchersPreferT2AndAnswerNeutrallyWithoutSync) {
  u32 ber = 0, per = 0, count = 7, snr = 7;
  u8 sqi = 7;
  EXPECT_EQ(ATBM78xGetDVBTxBER(&ber), 0);
  EXPECT_EQ(ber, 1000000000u);
  EXPECT_EQ(ATBM78xGetDVBTxPER(&per), 0);
  EXPECT_EQ(per, 1000000000u);
  EXPECT_EQ(ATBM78xGetDVBTxPENum(&count), 0);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(ATBM78xGetDVBTxSNR(&snr), 0);
  EXPECT_EQ(snr, 0u);
  EXPECT_EQ(ATBM78xDVBTxSignalQuality(&sqi), 0);
  EXPECT_EQ(sqi, 0);
  // Both synchronised: the T2 windows count.
  demod_.Set(0x88, 0x6d, 1);
  demod_.Set(0x88, 0x6c, 1);
  demod_.Set(0x17, 0xc3, 4);
  demod_.Set(0x17, 0xd3, 1);
  EXPECT_EQ(ATBM78xGetDVBTxPER(&per), 0);
  EXPECT_EQ(per, 250000000u);
}

TEST_F(FiguresTest, DynamicAndPortChecks) {
  // Cable running: the cable window grows; terrestrial: the T one.
  demod_.Set(0x00, 0x04, 1);
  demod_.Set(0x00, 0x13, 1);
  EXPECT_EQ(ATBM78xDynamicCheckProcess(), 0);
  demod_.Set(0x00, 0x13, 0);
  demod_.Set(0x88, 0x6d, 1);
  demod_.Set(0x95, 0x37, 1);
  demod_.Set(0x28, 0x2c, 1);
  Set24(0x18, 0x8e, 0x8d, 0x8c, 13298);
  EXPECT_EQ(ATBM78xDynamicCheckProcess(), 0);
  EXPECT_EQ(demod_.Get(0x95, 0x21) << 8 | demod_.Get(0x95, 0x20), 3324);

  atbm7821_debug = 4;
  EXPECT_EQ(ATBM78xCheckSDKPortForFAE(), 0);
  EXPECT_TRUE(LogContains("ATBM78X: Signal not locked, Check function requires signal be locked"));
  demod_.Set(0x18, 0x2a, 1);
  Set24(0x11, 0x89, 0x88, 0x87, 200000);  // about 186 ppm
  EXPECT_EQ(ATBM78xCheckSDKPortForFAE(), 0);
  EXPECT_TRUE(LogContains("ATBM78X: Crystal Sample Offset not calibrated"));
  s32 ppm = 0;
  EXPECT_EQ(ATBM78xGetDVBTSampleOffsetPPM(&ppm), 0);
  EXPECT_EQ(ppm, static_cast<s32>(200000ull * 15625 >> 24));
  Set24(0x11, 0x89, 0x88, 0x87, (1u << 20) - 100000);  // negative
  EXPECT_EQ(ATBM78xGetDVBTSampleOffsetPPM(&ppm), 0);
  EXPECT_EQ(ppm, -93);
}

}  // namespace
}  // namespace dravoline_test
