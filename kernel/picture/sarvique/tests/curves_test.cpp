// sarvique's curve builders one stage at a time: the S-curve's gain by
// spread and its mean bands, the blend rate, the extension points and the
// black/white extension, the histogram cross curve's crossings and resampling.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "torvane/kshim.h"

extern "C" {
#include "sarvique.h"
}

namespace {

using Curve = std::array<s32, DNLP_CURVE_NUM>;
using Hist = std::array<u32, DNLP_CURVE_NUM>;

constexpr u32 kHd = 1920 * 1080;

// Every stage runs unfiltered (a scene-change frame) unless a test says so;
// the parameter words and tables come back after each test.
class CurvesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::memcpy(param_, param_for_dnlp, sizeof(param_));
    std::memcpy(c_gain_, c_hist_gain, sizeof(c_gain_));
    dnlp_scn_chg = 1;
    dnlp_curves_reset();
  }
  void TearDown() override {
    std::memcpy(param_for_dnlp, param_, sizeof(param_));
    std::memcpy(c_hist_gain, c_gain_, sizeof(c_gain_));
    for (int k = 0; k < DNLP_CURVE_NUM; k++) clsh_scvbld[k] = 16 * k;
    dnlp_scn_chg = 0;
    dnlp_curves_reset();
  }
  s32 Gain(s32 var) {
    Curve c{};
    Getgmscurve_apl_var(c.data(), 2048, var, 4, 4);
    return ro_scurv_gain;
  }
  Curve Cross(const Hist& h, s32 bgn = 4, s32 end = 59) {
    Curve c{};
    u32 sum = 0;
    for (int i = 0; i < 64; i++) sum += h[i];
    get_hist_cross_curve(c.data(), h.data(), sum, bgn, end);
    return c;
  }
  s32 param_[DNLP_PARAM_NUM];
  int c_gain_[DNLP_CURVE_NUM];
};

// A table point l through the gain 256 and unity point gains: exact above the
// identity; below it the two truncations toward zero lift it by up to 2.
s32 Scaled(s32 l, int k) {
  s32 x = l - 16 * k;
  return 16 * k + (x >= 0 ? x : std::min(x + 2, 0));
}

Hist Weighted(u32 total, const std::vector<u32>& w) {
  Hist h{};
  u32 ws = 0, used = 0;
  for (u32 v : w) ws += v;
  for (int i = 0; i < 64; i++) used += h[i] = u32(uint64_t(total) * w[i] / ws);
  h[0] += total - used;
  return h;
}

TEST_F(CurvesTest, GainBySpreadFollowsTheTableAndIsContinuous) {
  struct Row {
    s32 var, gain;
  } rows[] = {{0, 16},      {4, 40},     {8, 64},     {127, 384},  {128, 384},
              {639, 273},   {640, 272},  {768, 256},  {2559, 96},  {2560, 96},
              {8192, 96}};
  for (const auto& r : rows) EXPECT_EQ(Gain(r.var), r.gain) << "var " << r.var;
  // Across each change of step the gain moves by at most one table step's share.
  for (s32 b : {128, 640, 2560}) EXPECT_LE(std::abs(Gain(b) - Gain(b - 1)), 2) << "at " << b;
  Gain(8192);
  EXPECT_EQ(ro_var_d8, 8192 >> 3);
}

TEST_F(CurvesTest, MeanBandsPickAndInterpolateTheTables) {
  // var 768 gives the gain 256: the curve is the table itself inside the bands.
  Curve c{};
  struct Row {
    s32 mean;  // o, the 8-bit mean
    const s32* a;
    const s32* b;
    s32 ta, tb;
  } rows[] = {{0, dnlp_scurv_low, nullptr, 0, 0},     {31, dnlp_scurv_low, nullptr, 0, 0},
              {240, dnlp_scurv_hgh2, nullptr, 0, 0},  {255, dnlp_scurv_hgh2, nullptr, 0, 0},
              {32, dnlp_scurv_low, dnlp_scurv_mid1, 32, 48},
              {40, dnlp_scurv_low, dnlp_scurv_mid1, 32, 48},
              {176, dnlp_scurv_hgh1, dnlp_scurv_hgh2, 176, 240},
              {200, dnlp_scurv_hgh1, dnlp_scurv_hgh2, 176, 240}};
  for (const auto& r : rows) {
    Getgmscurve_apl_var(c.data(), r.mean * 16, 768, 4, 4);
    for (int k = 5; k < 60; k++) {
      s32 want = r.a[k];
      if (r.b) want = (r.a[k] * (r.tb - r.mean) + r.b[k] * (r.mean - r.ta) + (r.tb - r.ta) / 2) /
                      (r.tb - r.ta);
      ASSERT_EQ(c[k], std::min(Scaled(want, k), 1023)) << "mean " << r.mean << " point " << k;
    }
    // sbgnbnd 4 and sendbnd 4: points 0..4 and 60..63 keep the identity, 64 is clamped.
    for (int k : {0, 1, 4, 60, 63}) EXPECT_EQ(c[k], 16 * k) << "mean " << r.mean;
    EXPECT_EQ(c[64], 1023);
  }
}

TEST_F(CurvesTest, SCurveFilterFollowsTheBlendLevelWithoutAnEnableBit) {
  Curve c{};
  param_for_dnlp[DNLP_DBG_I2R] = 0;
  dnlp_scn_chg = 0;
  dnlp_bld_lvl = 32;  // the new value alone
  Getgmscurve_apl_var(c.data(), 0, 768, 4, 4);
  EXPECT_EQ(c[20], dnlp_scurv_low[20]);
  dnlp_bld_lvl = 0;  // the state alone
  Getgmscurve_apl_var(c.data(), 240 * 16, 768, 4, 4);
  EXPECT_EQ(c[20], dnlp_scurv_low[20]);
}

TEST_F(CurvesTest, BlendRate) {
  struct Row {
    s32 en, rate, lb, hb, mean, want;
  } rows[] = {
      {0, 40, 19, 20, 0, 40},   // not adaptive
      {1, 40, 19, 20, 0, 0},    // mean 0: max(0, 40 - 76) = 0, the cross curve alone
      {1, 40, 19, 20, 10, 21},  // (400 + 9) / 19 = 21 above 40 - 36 = 4
      {1, 40, 19, 20, 18, 37},  // max((720 + 9) / 19 = 38 ... ) see below
      {1, 40, 19, 20, 30, 40},  // the middle
      {1, 40, 19, 0, 63, 40},   // hb 0
      {1, 40, 19, 20, 54, 20},  // (10 * 40 + 10) / 20 = 20 above 40 - 40
      {1, 40, 0, 20, 0, 40},    // lb 0: the mean is not below it
  };
  rows[3].want = std::max<s32>((18 * 40 + 9) / 19, 40 - 4);
  for (const auto& r : rows) {
    param_for_dnlp[DNLP_ADPMTD_EN] = r.en;
    param_for_dnlp[DNLP_MTDBLD_RATE] = r.rate;
    param_for_dnlp[DNLP_ADPMTD_LBND] = r.lb;
    param_for_dnlp[DNLP_ADPMTD_HBND] = r.hb;
    EXPECT_EQ(dnlp_adp_mtdrate(r.mean), r.want) << "mean " << r.mean << " lb " << r.lb;
  }
}

TEST_F(CurvesTest, ExtensionPointsAndTheBlackWhiteExtension) {
  s32 lmh[4] = {120, 500, 900, 0};
  s32 ext[2];
  // Both rates 0: points 0 and 1008; only the brightness is added inside the region.
  param_for_dnlp[DNLP_BLKEXT_RATE] = 0;
  param_for_dnlp[DNLP_WHTEXT_RATE] = 0;
  cal_bwext_param(ext, 3, 60, lmh);
  EXPECT_EQ(ext[0], 0);
  EXPECT_EQ(ext[1], 1008);
  dnlp_blkwht_bld(ext, 7, 128, 32, 3, 60, 4, 59);
  for (int k = 0; k < DNLP_CURVE_NUM; k++) {
    s32 want = (k <= 4 || k > 59) ? 16 * k : std::clamp(16 * k + 7, 64, 944);
    ASSERT_EQ(blkwht_ebld[k], want) << "point " << k;
  }
  // With rates: the black point is min(16 hstBgn, low mean) within 0..256, the
  // white point max(16 hstEnd, high mean) within 768..1008.
  param_for_dnlp[DNLP_BLKEXT_RATE] = 32;
  param_for_dnlp[DNLP_WHTEXT_RATE] = 16;
  struct Row {
    s32 bgn, end, low, high, blk, wht;
  } rows[] = {{3, 60, 120, 900, 48, 960}, {10, 40, 120, 700, 120, 768},
              {30, 63, 400, 1020, 256, 1008}, {0, 64, 0, 0, 0, 1008}};
  for (const auto& r : rows) {
    s32 l[4] = {r.low, 0, r.high, 0};
    cal_bwext_param(ext, r.bgn, r.end, l);
    EXPECT_EQ(ext[0], r.blk) << r.bgn;
    EXPECT_EQ(ext[1], r.wht) << r.end;
  }
  // The extension pulls below the mean down and pushes above it up; over the
  // whole range point 0 is 0 and point 64 is 1023.
  s32 points[2] = {48, 960};
  dnlp_blkwht_bld(points, 0, 128, 32, 0, 63, 0, 64);
  EXPECT_LT(blkwht_ebld[16], 16 * 16);
  EXPECT_GT(blkwht_ebld[48], 16 * 48);
  EXPECT_EQ(blkwht_ebld[0], 0);
  EXPECT_EQ(blkwht_ebld[64], 1023);
  // dnlp_ble_en 0: the blend clamped to the region, no extension, no brightness.
  param_for_dnlp[DNLP_BLE_EN] = 0;
  dnlp_blkwht_bld(ext, 7, 128, 32, 3, 60, 4, 59);
  EXPECT_FALSE(BLE_en);
  for (int k = 0; k < DNLP_CURVE_NUM; k++)
    ASSERT_EQ(blkwht_ebld[k], (k <= 4 || k > 59) ? 16 * k : std::clamp(16 * k, 64, 944)) << k;
  param_for_dnlp[DNLP_BLE_EN] = 1;
}

TEST_F(CurvesTest, FlatHistogramHasNoCrossingAndAClosingOne) {
  Hist h{};
  for (int i = 0; i < 64; i++) h[i] = kHd / 64;
  struct Row {
    s32 bgn, end, closing;
  } rows[] = {{4, 59, 30}, {0, 64, 32}};
  for (const auto& r : rows) {
    Cross(h, r.bgn, r.end);
    // Every node flat; the crossing at node 1 marks nodes 2 and 3 falling.
    for (int j = 0; j < 32; j++) ASSERT_EQ(trend[j], j == 2 || j == 3 ? 1 : 0) << "node " << j;
    EXPECT_EQ(xross_xidx[0], 1);  // ve_dnlp_no_cross_start_bin
    EXPECT_EQ(xross_xidx[1], r.closing);
    EXPECT_EQ(xross_slop[1], 128);
    EXPECT_EQ(xross_xidx[2], -1);
  }
}

TEST_F(CurvesTest, ClashRangeBoundsTheShapedPoints) {
  Hist h = Weighted(kHd, [] {
    std::vector<u32> w(64, 1);
    w[12] = w[13] = 80;
    w[44] = 60;
    return w;
  }());
  Curve lim = Cross(h, 4, 59);
  for (int k = 0; k < DNLP_CURVE_NUM; k++)
    if (k <= 4 || k >= 59) {
      EXPECT_EQ(lim[k], 16 * k) << k;
    }
  int shaped = 0;
  for (int k = 5; k < 59; k++) shaped += lim[k] != 16 * k;
  EXPECT_GT(shaped, 40);
  Curve full = Cross(h, 0, 64);
  EXPECT_EQ(curv_hist_node[0] - 4, (curv_hist_node[1] - 48 + 1) >> 1);  // reference node 0 is 4
  EXPECT_EQ(full[0], 0);
  EXPECT_EQ(full[64], 1024);
  EXPECT_NE(full[1], 16);
  EXPECT_NE(full[63], 1008);
}

TEST_F(CurvesTest, GainsScaleTheDistanceFromTheIdentity) {
  Hist h = Weighted(kHd, [] {
    std::vector<u32> w(64, 2);
    w[20] = 100;
    w[40] = 50;
    return w;
  }());
  Curve unity = Cross(h);
  // Unity gains give the resampled node curve itself (below the identity the
  // two truncations toward zero lift a point by up to 2).
  int above = 0;
  for (int k = 5; k < 59; k++) {
    s32 g = (k & 1) ? curv_hist_node[k >> 1]
                    : (curv_hist_node[k / 2 - 1] + curv_hist_node[k / 2] + 1) >> 1;
    ASSERT_EQ(unity[k], Scaled(g, k)) << k;
    above += g > 16 * k;
  }
  EXPECT_GT(above, 10);
  // Gain 2, per point or overall, doubles the distance above the identity.
  for (int k = 0; k < DNLP_CURVE_NUM; k++) c_hist_gain[k] = 256;
  Curve doubled = Cross(h);
  for (int k = 0; k < DNLP_CURVE_NUM; k++) c_hist_gain[k] = 128;
  param_for_dnlp[DNLP_VE_HIST_CUR_GAIN] = 16;
  Curve overall = Cross(h);
  EXPECT_EQ(ve_hist_cur_gain, 16);
  for (int k = 0; k < DNLP_CURVE_NUM; k++) {
    if (unity[k] <= 16 * k) continue;
    ASSERT_EQ(doubled[k] - 16 * k, 2 * (unity[k] - 16 * k)) << k;
    ASSERT_EQ(overall[k], doubled[k]) << k;
  }
  // Zero bases give a zero quotient: the identity.
  param_for_dnlp[DNLP_C_HIST_GAIN_BASE] = 0;
  Curve ident = Cross(h);
  for (int k = 0; k < DNLP_CURVE_NUM; k++) ASSERT_EQ(ident[k], 16 * k);
}

TEST_F(CurvesTest, NinthCrossingIsIgnoredAndTheClosingOneTakesSlotEight) {
  std::vector<u32> w(64, 1);
  for (int i = 0; i < 64; i += 6) w[i] = 40;
  Cross(Weighted(kHd, w));
  const s32 want[DNLP_XROSS_NUM] = {2, 5, 8, 11, 14, 17, 20, 23, 30};
  for (int s = 0; s < DNLP_XROSS_NUM; s++) EXPECT_EQ(xross_xidx[s], want[s]) << "slot " << s;
  EXPECT_EQ(xross_slop[8], 128);
}

TEST_F(CurvesTest, SinglePeakSlopeIsLimitedInTheMonoProtectRange) {
  std::vector<u32> w(64, 1);
  w[30] = 30 * 64;  // node 15, inside 7..26
  Cross(Weighted(kHd, w));
  EXPECT_EQ(xross_xidx[0], 14);
  EXPECT_EQ(xross_slop[0], reg_mono_protect[0]);
  // Outside the range the slope is the peak's own.
  param_for_dnlp[DNLP_MONO_BINRANG_ED] = 10;
  Cross(Weighted(kHd, w));
  EXPECT_GT(xross_slop[0], 1024);
}

// Each builder's debug bit logs its stage; without the bit it is silent.
TEST_F(CurvesTest, DebugBitsLogTheirStage) {
  Hist h = Weighted(kHd, std::vector<u32>(64, 1));
  s32 lmh[4] = {100, 500, 900, 0}, ext[2] = {0, 1008};
  Curve c{};
  struct Row {
    unsigned bit;
    void (*stage)(const Hist&, s32*, s32*, Curve&);
  } rows[] = {
      {0x1000, [](const Hist&, s32*, s32*, Curve& c) { Getgmscurve_apl_var(c.data(), 2048, 100, 4, 4); }},
      {0x4000, [](const Hist&, s32*, s32*, Curve&) { clahe_tiir(); }},
      {0x8000, [](const Hist&, s32* lmh, s32* ext, Curve&) { cal_bwext_param(ext, 2, 60, lmh); }},
      {0x10000, [](const Hist&, s32*, s32*, Curve&) { dnlp_adp_mtdrate(20); }},
      {0x20000, [](const Hist&, s32*, s32*, Curve&) { dnlp_clsh_sbld(32); }},
      {0x40000,
       [](const Hist&, s32*, s32* ext, Curve&) { dnlp_blkwht_bld(ext, 0, 128, 32, 2, 60, 4, 59); }},
      {0x1000000, [](const Hist& h, s32*, s32*, Curve& c) {
         get_hist_cross_curve(c.data(), h.data(), kHd, 4, 59);
       }},
      {0x2000000, [](const Hist& h, s32*, s32*, Curve& c) {
         get_hist_cross_curve(c.data(), h.data(), kHd, 4, 59);
       }},
      {0x4000000, [](const Hist& h, s32*, s32*, Curve& c) {
         get_hist_cross_curve(c.data(), h.data(), kHd, 4, 59);
       }},
  };
  for (const auto& r : rows) {
    dnlp_printk = 0;
    torvane::kshim::ClearLog();
    r.stage(h, lmh, ext, c);
    EXPECT_TRUE(torvane::kshim::Log().empty()) << std::hex << r.bit;
    dnlp_printk = r.bit;
    r.stage(h, lmh, ext, c);
    EXPECT_FALSE(torvane::kshim::Log().empty()) << std::hex << r.bit;
  }
  dnlp_printk = 0;
}

// Driver words at their extremes: every frame still gives curves in range,
// sorted below point 64, and touches nothing outside the tables (the
// sanitizer builds watch the arithmetic).
TEST_F(CurvesTest, ExtremeDriverWordsGiveCurvesInRange) {
  const s32 extremes[] = {0, -1, 1, 64, 65, -65, 0x7fffffff, -0x7fffffff - 1};
  s32 saved_ble[DNLP_BLE_NUM], saved_rbase = rbase;
  std::memcpy(saved_ble, ble_whe_par, sizeof(saved_ble));
  Hist h = Weighted(kHd, [] {
    std::vector<u32> w(64, 3);
    w[10] = w[40] = 90;
    return w;
  }());
  uint32_t state = 12345;
  auto next = [&state] { return state = state * 1103515245u + 12345u; };
  for (int round = 0; round < 400; round++) {
    for (int i = 0; i < DNLP_PARAM_NUM; i++)
      param_for_dnlp[i] = (next() >> 8) % 4 ? param_[i] : extremes[(next() >> 8) % 8];
    param_for_dnlp[DNLP_EN] = 1;
    for (int i = 0; i < DNLP_BLE_NUM; i++)
      if ((next() >> 8) % 3 == 0) ble_whe_par[i] = extremes[(next() >> 8) % 8];
    rbase = (next() >> 8) % 5 ? 32 : extremes[(next() >> 8) % 8];
    std::copy(h.begin(), h.end(), pre_0_gamma);
    if (round % 7 == 0) pre_0_gamma[(next() >> 8) % 65] = 0xffffffffu;
    ve_dnlp_luma_sum = 0x12345678;
    dnlp3_param_refrsh();
    dnlp_frame_main(round % 5 ? kHd : 0xffffffffu);
    for (int k = 0; k < DNLP_CURVE_NUM; k++) {
      ASSERT_GE(ve_dnlp_tgt_10b[k], 0) << "round " << round;
      ASSERT_LE(ve_dnlp_tgt_10b[k], 1023) << "round " << round;
    }
    ASSERT_TRUE(std::is_sorted(ve_dnlp_tgt, ve_dnlp_tgt + 64)) << "round " << round;
    ASSERT_TRUE(std::is_sorted(ve_dnlp_tgt_10b, ve_dnlp_tgt_10b + 64)) << "round " << round;
  }
  std::memcpy(ble_whe_par, saved_ble, sizeof(saved_ble));
  rbase = saved_rbase;
}

}  // namespace
