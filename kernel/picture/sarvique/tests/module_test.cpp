// sarvique over the kernel shim and the fake media driver: load and unload
// with and without blocks, the module parameters, the refresh hook, the DNLP
// frame step's paths that do not depend on the curve builders, the scene
// check, final selection and level adjustment, the local-contrast hooks and
// the frequency meter.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "torvane/kmedia.h"
#include "torvane/kshim.h"

extern "C" {
#include "sarvique.h"
}

namespace {

namespace kshim = torvane::kshim;
using torvane::kmedia::FakeMediaDriver;
using torvane::kmedia::ServePictureBlocks;
using Hist = std::array<uint32_t, DNLP_CURVE_NUM>;

constexpr uint32_t kHd = 1920 * 1080;
constexpr uint32_t k4k = 3840 * 2160;

// Histogram with `total` pixels spread over bins [lo, hi].
Hist Spread(uint32_t total, int lo, int hi) {
  Hist h{};
  int n = hi - lo + 1;
  for (int i = lo; i <= hi; i++) h[i] = total / n;
  h[lo] += total - (total / n) * n;
  return h;
}

// Luma sum on the 8-bit scale consistent with the histogram (bin centre).
uint32_t LumaSum(const Hist& h) {
  uint64_t s = 0;
  for (int i = 0; i < 64; i++) s += uint64_t(h[i]) * (4 * i + 2);
  return uint32_t(s);
}

class SarviqueTest : public ::testing::Test {
 protected:
  void SetUp() override {
    kshim::Reset();
    std::memcpy(saved_param_, param_for_dnlp, sizeof(saved_param_));
    std::memcpy(saved_ble_, ble_whe_par, sizeof(saved_ble_));
    std::memcpy(saved_tgt_, ve_dnlp_tgt, sizeof(saved_tgt_));
    std::memcpy(saved_tgt10_, ve_dnlp_tgt_10b, sizeof(saved_tgt10_));
    ServePictureBlocks(&dnlp_, &lc_, &fm_);
    dnlp_.dnlp_drv_flag = &flag_;
  }
  void TearDown() override {
    if (driver_) driver_->Unload("sarvique");
    ServePictureBlocks(nullptr, nullptr, nullptr);
    std::memcpy(param_for_dnlp, saved_param_, sizeof(saved_param_));
    std::memcpy(ble_whe_par, saved_ble_, sizeof(saved_ble_));
    std::memcpy(ve_dnlp_tgt, saved_tgt_, sizeof(saved_tgt_));
    std::memcpy(ve_dnlp_tgt_10b, saved_tgt10_, sizeof(saved_tgt10_));
    for (int k = 0; k < DNLP_CURVE_NUM; k++) line121[k] = 16 * k;
    force_sarvique_en = 0;
    menu_chg_en = false;
    rbase = 32;
  }
  void Load() {
    driver_ = std::make_unique<FakeMediaDriver>(nullptr);
    ASSERT_EQ(driver_->Load("sarvique"), 0);
  }
  // The driver's frame: inputs through the stored pointers, then the hooks.
  void Frame(const Hist& h, uint32_t total, bool refresh = false) {
    auto* in = static_cast<struct sarvique_input_param*>(dnlp_.input);
    std::copy(h.begin(), h.end(), in->pre_0_gamma);
    *in->ve_dnlp_luma_sum = LumaSum(h);
    if (refresh) dnlp_.refresh();
    dnlp_.frame(total);
  }
  std::vector<int> Tgt() { return {ve_dnlp_tgt, ve_dnlp_tgt + DNLP_CURVE_NUM}; }
  std::vector<int> Tgt10() { return {ve_dnlp_tgt_10b, ve_dnlp_tgt_10b + DNLP_CURVE_NUM}; }

  dnlp_hook_block dnlp_{};
  lc_hook_block lc_{};
  fmeter_hook_block fm_{};
  uint8_t flag_ = 1;
  std::unique_ptr<FakeMediaDriver> driver_;
  s32 saved_param_[DNLP_PARAM_NUM];
  s32 saved_ble_[DNLP_BLE_NUM];
  u8 saved_tgt_[DNLP_CURVE_NUM];
  s32 saved_tgt10_[DNLP_CURVE_NUM];
};

std::vector<int> Identity8() {
  std::vector<int> v;
  for (int k = 0; k < 65; k++) v.push_back(std::min(4 * k, 255));
  return v;
}
std::vector<int> Identity10() {
  std::vector<int> v;
  for (int k = 0; k < 65; k++) v.push_back(std::min(16 * k, 1023));
  return v;
}

TEST_F(SarviqueTest, LoadFillsTheBlocksAndUnloadClearsHooksTablesAndFlag) {
  Load();
  EXPECT_TRUE(kshim::LogContains("tvn_sarvique_init insmod ok. version = v2025.04.03.1\n"));
  EXPECT_EQ(dnlp_.param, param_for_dnlp);
  EXPECT_EQ(dnlp_.ble, ble_whe_par);
  EXPECT_EQ(dnlp_.frame, dnlp_frame_main);
  EXPECT_EQ(dnlp_.refresh, dnlp3_param_refrsh);
  auto* out = static_cast<struct sarvique_output_param*>(dnlp_.output);
  EXPECT_EQ(out->ve_dnlp_tgt, ve_dnlp_tgt);
  auto* rw = static_cast<struct dnlp_dbg_rw_param*>(dnlp_.rw_tables);
  EXPECT_EQ(rw->table[0], dnlp_scurv_low);
  EXPECT_EQ(rw->table[13], s_hist_gain);
  auto* ro = static_cast<struct dnlp_dbg_ro_param*>(dnlp_.ro_values);
  EXPECT_EQ(ro->value[9], blkwht_ebld);
  EXPECT_EQ(*static_cast<struct dnlp_dbg_print*>(dnlp_.dbg_print)->dnlp_printk, 0u);
  EXPECT_EQ(lc_.nodes_patch, lc_tune_nodes_patch);
  EXPECT_EQ(lc_.curve_iir, lc_fw_curve_iir);
  EXPECT_EQ(fm_.score, fmeter_cal_score);

  driver_->Unload("sarvique");
  driver_.reset();
  EXPECT_TRUE(kshim::LogContains("tvn_sarvique_exit ok.\n"));
  EXPECT_EQ(flag_, 0);
  EXPECT_EQ(dnlp_.frame, nullptr);
  EXPECT_EQ(dnlp_.refresh, nullptr);
  EXPECT_EQ(dnlp_.output, nullptr);
  EXPECT_EQ(dnlp_.param, nullptr);
  EXPECT_EQ(dnlp_.dbg_print, nullptr);
  EXPECT_EQ(dnlp_.dnlp_drv_flag, &flag_);  // the driver's own pointer stays
  EXPECT_EQ(lc_.curve_iir, nullptr);
  EXPECT_EQ(fm_.score, nullptr);
}

TEST_F(SarviqueTest, LoadWithoutBlocksStillSucceedsAndLogsEachFailure) {
  ServePictureBlocks(nullptr, nullptr, nullptr);
  Load();
  EXPECT_TRUE(kshim::LogContains("sarvique_init: init failed\n"));
  EXPECT_TRUE(kshim::LogContains("lc_alg_init: init failed\n"));
  EXPECT_TRUE(kshim::LogContains("fmeter_alg_init: init failed\n"));
  EXPECT_EQ(sarvique_exit(), 0);
  EXPECT_EQ(lc_alg_exit(), 0);
  EXPECT_EQ(fmeter_alg_exit(), 0);
  EXPECT_EQ(lc_fw_curve_iir(nullptr, nullptr, 1, 1, 0), 0);  // no block: returns at once
}

TEST_F(SarviqueTest, TablesStartAtTheirInitialValues) {
  EXPECT_EQ(Tgt(), [] { auto v = Identity8(); v[64] = 255; return v; }());
  for (int k = 0; k < 65; k++) {
    EXPECT_EQ(ve_dnlp_tgt_10b[k], 16 * k);
    EXPECT_EQ(gmscurve[k], 16 * k);
    EXPECT_EQ(line121[k], 16 * k);
    EXPECT_EQ(c_hist_gain[k], 128);
  }
  const std::vector<std::pair<int, int>> words = {
      {2, 2},   {5, 5},    {7, 255}, {9, 32},  {12, 128}, {13, 1},   {30, 59},  {31, 16},
      {34, 32}, {43, 4},   {44, 59}, {46, 8},  {51, 32},  {55, 240}, {57, 1},   {60, 48},
      {65, 614}, {70, 77}, {76, 26}, {78, 128}, {79, 0},  {80, 50}};
  for (auto [w, v] : words) EXPECT_EQ(param_for_dnlp[w], v) << "word " << w;
  EXPECT_EQ(std::vector<int>(ble_whe_par, ble_whe_par + 6),
            (std::vector<int>{0, 300, 128, 0, 800, 128}));
  EXPECT_EQ(gain_var_lut49[6], 384);
  EXPECT_EQ(gain_var_lut49[25], 368);
  EXPECT_EQ(gain_var_lut49[48], 96);
  EXPECT_EQ(wext_gain[8], 248);
  EXPECT_EQ(wext_gain[23], 128);
  EXPECT_EQ(wext_gain[47], 32);
  EXPECT_EQ(rbase, 32);
}

TEST_F(SarviqueTest, ParametersHaveTypesDefaultsModeAndDescriptions) {
  Load();
  const std::vector<std::pair<std::string, std::string>> defaults = {
      {"single_bin_bw", "2"}, {"single_bin_method", "1"}, {"menu_chg_en", "0"},
      {"print_en", "0"}, {"print_en_2", "0"}, {"print_en_3", "0"}, {"BLE_en", "1"},
      {"IIR_step_mux", "1"}, {"step_Th", "1"}, {"scn_chg_th", "48"}, {"NORM", "10"},
      {"ve_hist_cur_gain", "8"}, {"ve_hist_cur_gain_precise", "8"}, {"FBASE", "32"},
      {"dnlp_final_mvreflsh", "5"}, {"clahe_method", "1"}, {"force_sarvique_en", "0"},
      {"ve_dnlp_slow_end", "2"}, {"ve_dnlp_almst_wht", "63"},
      {"ve_dnlp_adpalpha_lrate", "32"}, {"ve_dnlp_adpalpha_hrate", "32"},
      {"ve_dnlp_lgst_ratio", "100"}, {"ve_dnlp_lgst_dst", "30"},
      {"ve_dnlp_no_cross_start_bin", "1"}, {"ve_dnlp_ponce", "1"}, {"dnlp_printk", "0"},
      {"c_hist_gain_base", "128"}, {"s_hist_gain_base", "128"}};
  for (const auto& [name, value] : defaults) {
    EXPECT_EQ(kshim::GetParam("sarvique", name), value) << name;
    EXPECT_EQ(kshim::ParamPerm("sarvique", name), 0664u) << name;
  }
  std::string all128;
  for (int k = 0; k < 65; k++) all128 += k ? ",128" : "128";
  EXPECT_EQ(kshim::GetParam("sarvique", "c_hist_gain"), all128);
  EXPECT_EQ(kshim::GetParam("sarvique", "s_hist_gain"), all128);
  EXPECT_EQ(kshim::ParamNames("sarvique").size(), defaults.size() + 2);

  EXPECT_EQ(kshim::ParamDesc("sarvique", "ve_dnlp_almst_wht"), "define the white scence");
  EXPECT_EQ(kshim::ParamDesc("sarvique", "ve_dnlp_lgst_ratio"),
            "dnlp: define it ratio to larget bin num for th to 2nd bin");
  EXPECT_EQ(kshim::ParamDesc("sarvique", "ve_dnlp_lgst_dst"), "dnlp: two maximum bins' distance");
  EXPECT_EQ(kshim::ParamDesc("sarvique", "ve_dnlp_no_cross_start_bin"),
            "dnlp: when no cross point found, use it as start bin, range 0~3");
  EXPECT_EQ(kshim::ParamDesc("sarvique", "NORM"), "NORM");

  // An array write sets a prefix and the count; a bad element stores nothing.
  EXPECT_TRUE(kshim::SetParam("sarvique", "s_hist_gain", "1,2,3"));
  EXPECT_EQ(kshim::GetParam("sarvique", "s_hist_gain"), "1,2,3");
  EXPECT_FALSE(kshim::SetParam("sarvique", "s_hist_gain", "4,x"));
  EXPECT_EQ(s_hist_gain[0], 1);
  EXPECT_FALSE(kshim::SetParam("sarvique", "s_hist_gain", all128 + ",128"));
  EXPECT_TRUE(kshim::SetParam("sarvique", "s_hist_gain", all128));
  EXPECT_EQ(kshim::GetParam("sarvique", "s_hist_gain"), all128);
}

TEST_F(SarviqueTest, RefreshComparesWatchedWordsOnlyWhenEnabled) {
  Load();
  param_for_dnlp[DNLP_CHG_CHK_EN] = 1;
  // The copies start at zero: the first check after load sees a change.
  dnlp3_param_refrsh();
  EXPECT_EQ(param_for_dnlp[DNLP_PARAM_CHG], 1);
  dnlp3_param_refrsh();
  EXPECT_EQ(param_for_dnlp[DNLP_PARAM_CHG], 0);
  struct Row {
    int word;
    int value;
    int changed;
  };
  // Watched words raise the flag; unwatched ones do not.
  const std::vector<Row> rows = {{5, 6, 1},   {12, 100, 1}, {15, 9, 1},  {30, 58, 1},
                                 {32, 1, 1},  {42, 15, 1},  {50, 21, 1}, {65, 600, 1},
                                 {80, 51, 1}, {0, 1, 0},    {2, 9, 0},   {13, 0, 0},
                                 {14, 1, 0},  {31, 1, 0},   {34, 1, 0},  {43, 5, 0},
                                 {44, 50, 0}, {51, 1, 0},   {56, 1, 0},  {57, 0, 0},
                                 {64, 0, 0}};
  for (const auto& r : rows) {
    int old = param_for_dnlp[r.word];
    param_for_dnlp[r.word] = r.value;
    dnlp3_param_refrsh();
    EXPECT_EQ(param_for_dnlp[DNLP_PARAM_CHG], r.changed) << "word " << r.word;
    dnlp3_param_refrsh();
    EXPECT_EQ(param_for_dnlp[DNLP_PARAM_CHG], 0) << "word " << r.word;
    param_for_dnlp[r.word] = old;
    dnlp3_param_refrsh();
  }
  // A module parameter is watched too.
  ASSERT_TRUE(kshim::SetParam("sarvique", "ve_dnlp_lgst_dst", "31"));
  dnlp3_param_refrsh();
  EXPECT_EQ(param_for_dnlp[DNLP_PARAM_CHG], 1);
  // dnlp_smhist_ck 2 keeps only its truth value: changed on every call.
  param_for_dnlp[DNLP_SMHIST_CK] = 2;
  for (int i = 0; i < 3; i++) {
    dnlp3_param_refrsh();
    EXPECT_EQ(param_for_dnlp[DNLP_PARAM_CHG], 1);
  }
  param_for_dnlp[DNLP_SMHIST_CK] = 0;
  dnlp3_param_refrsh();
  // With the check off the copies still follow: turning it on sees no change.
  param_for_dnlp[DNLP_CHG_CHK_EN] = 0;
  param_for_dnlp[DNLP_PARAM_CHG] = 7;
  param_for_dnlp[16] = 40;
  dnlp3_param_refrsh();
  EXPECT_EQ(param_for_dnlp[DNLP_PARAM_CHG], 7);
  param_for_dnlp[DNLP_CHG_CHK_EN] = 1;
  dnlp3_param_refrsh();
  EXPECT_EQ(param_for_dnlp[DNLP_PARAM_CHG], 0);
  kshim::SetParam("sarvique", "ve_dnlp_lgst_dst", "30");
}

TEST_F(SarviqueTest, AlgorithmOffGivesTheIdentity8BitAndKeeps10Bit) {
  Load();
  ve_dnlp_tgt_10b[64] = 5;  // point 64 takes no part in the ordering
  ve_dnlp_tgt[3] = 99;
  Frame(Spread(kHd, 10, 50), kHd);
  auto id = Identity8();
  id[64] = 255;
  EXPECT_EQ(Tgt(), id);
  EXPECT_EQ(ve_dnlp_tgt_10b[64], 5);
}

TEST_F(SarviqueTest, InvalidFramesLeaveTheOutputsUntouched) {
  Load();
  param_for_dnlp[DNLP_EN] = 1;
  ve_dnlp_tgt[5] = 77;
  ve_dnlp_tgt_10b[5] = 333;
  // Luma sum 0.
  auto* in = static_cast<struct sarvique_input_param*>(dnlp_.input);
  *in->ve_dnlp_luma_sum = 0;
  dnlp_.frame(kHd);
  EXPECT_EQ(ve_dnlp_tgt[5], 77);
  // Largest bin below 56 pixels.
  dnlp_printk = 0x20;
  Frame(Spread(55 * 64, 0, 63), 55 * 64);
  EXPECT_EQ(ve_dnlp_tgt[5], 77);
  EXPECT_EQ(ve_dnlp_tgt_10b[5], 333);
  EXPECT_TRUE(kshim::LogContains("WARNING: invalid hist @ step 0.6: [55 3025 0]\n"));
  dnlp_printk = 0;
}

TEST_F(SarviqueTest, SceneChangeFrameGivesTheSelectedCurveUnfiltered) {
  Load();
  param_for_dnlp[DNLP_EN] = 1;
  param_for_dnlp[DNLP_DBG_MAP] = 8;
  // The first frame is a scene change (the histogram difference is large).
  Frame(Spread(kHd, 10, 50), kHd);
  EXPECT_EQ(dnlp_scn_chg, 1);
  EXPECT_EQ(Tgt(), Identity8());
  EXPECT_EQ(Tgt10(), Identity10());
  EXPECT_EQ(pst_0_gamma[64], 16 * 255);
  // Final gain 0 gives the identity for any source (line121 stands in for one).
  param_for_dnlp[DNLP_DBG_MAP] = 1;
  for (int k = 0; k < 65; k++) line121[k] = 16 * k + 50;
  param_for_dnlp[DNLP_FINAL_GAIN] = 0;
  menu_chg_en = true;  // unfiltered
  Frame(Spread(kHd, 40, 60), kHd);
  EXPECT_EQ(ve_dnlp_tgt_10b[20], 320);
  // Gain 16 doubles the distance from the identity before clamping.
  param_for_dnlp[DNLP_FINAL_GAIN] = 16;
  menu_chg_en = true;
  Frame(Spread(kHd, 0, 20), kHd);
  EXPECT_EQ(ve_dnlp_tgt_10b[20], 420);
  EXPECT_EQ(ve_dnlp_tgt_10b[62], 1023);  // 992 + 100, clamped
}

TEST_F(SarviqueTest, FinalFilterFollowsTheBlendLevelAndMenuChangeResetsIt) {
  Load();
  param_for_dnlp[DNLP_EN] = 1;
  param_for_dnlp[DNLP_DBG_MAP] = 1;  // line121: the identity
  Hist h = Spread(kHd, 20, 40);
  // Frame 1 differs from the empty history, frame 2's difference of
  // differences is a scene change too; frame 3 is steady.
  for (int i = 0; i < 3; i++) Frame(h, kHd);
  EXPECT_EQ(dnlp_scn_chg, 0);
  EXPECT_EQ(Tgt10(), Identity10());
  // A source curve away from the state is approached by bld/32 a frame.
  for (int k = 0; k < 65; k++) line121[k] = 512;
  Frame(h, kHd);
  EXPECT_EQ(dnlp_bld_lvl, 5);
  // s10 = (5*16*512 + 16 + 27*0) >> 5 = 1280; (1280 + 8) >> 4 = 80
  EXPECT_EQ(ve_dnlp_tgt_10b[0], 80);
  // k = 10: (5*16*512 + 16 + 27*16*160) >> 5 = 3440; (3440 + 8) >> 4 = 215
  EXPECT_EQ(ve_dnlp_tgt_10b[10], 215);
  EXPECT_EQ(ve_dnlp_tgt_10b[32], 512);  // state already there
  // menu_chg_en: unfiltered once, then cleared.
  menu_chg_en = true;
  Frame(h, kHd);
  EXPECT_EQ(ve_dnlp_tgt_10b[0], 512);
  EXPECT_FALSE(menu_chg_en);
  EXPECT_EQ(pst_0_gamma_10b[0], 16 * 512);
}

TEST_F(SarviqueTest, SingleBinFrameSelectsTheIdentity) {
  Load();
  param_for_dnlp[DNLP_EN] = 1;
  param_for_dnlp[DNLP_DBG_MAP] = 1;
  for (int k = 0; k < 65; k++) line121[k] = 700;
  Hist h{};
  h[30] = kHd / 2;
  h[31] = kHd - kHd / 2;
  Frame(h, kHd);
  EXPECT_EQ(dnlp_scn_chg, 1);
  EXPECT_EQ(Tgt10(), Identity10());
}

TEST_F(SarviqueTest, DominantBinTwoFramesRunningIsNoSceneChange) {
  Load();
  param_for_dnlp[DNLP_EN] = 1;
  param_for_dnlp[DNLP_SINGLE_BIN_METHOD] = 0;
  param_for_dnlp[DNLP_NORM] = 0;
  param_for_dnlp[DNLP_SCN_CHG_TH] = 0;
  Hist a{}, b{};
  a[20] = kHd * 9 / 10;
  a[21] = kHd - a[20];
  b[20] = kHd * 9 / 10 - 1000;
  b[21] = kHd - b[20];
  Frame(a, kHd);
  Frame(b, kHd);  // histogram changed enough for a scene change...
  EXPECT_EQ(dnlp_scn_chg, 0);  // ...but the dominant bin held
}

TEST_F(SarviqueTest, LevelAdjustmentClipsTheEnds) {
  Load();
  param_for_dnlp[DNLP_EN] = 1;
  param_for_dnlp[DNLP_DBG_MAP] = 8;
  ble_whe_par[0] = 1;
  ble_whe_par[3] = 1;
  Frame(Spread(kHd, 10, 50), kHd);
  // a = 300 - 64*300/128 = 150, b = 800 + (65536 - 51200)/128 = 912.
  EXPECT_EQ(ve_dnlp_tgt[9], 0);  // 144 < a
  EXPECT_EQ(adj_curve[150], 0);
  EXPECT_EQ(adj_curve[300], 300);
  // f = (256 - 150) * 128 >> 6 = 212; 212 * 64 / 256 = 53, below tgt[18] = 72.
  EXPECT_EQ(ve_dnlp_tgt[16], 53);
  EXPECT_EQ(ve_dnlp_tgt[57], 255);  // 912 = b: inside the bright ramp, min(.., 255)
  EXPECT_EQ(ve_dnlp_tgt[58], 255);  // 928 > b
  EXPECT_EQ(adj_curve[1024], 1023);
  EXPECT_EQ(ve_dnlp_tgt[30], 120);  // middle untouched
}

TEST_F(SarviqueTest, OutputIsSortedExceptTheLastPoint) {
  Load();
  param_for_dnlp[DNLP_EN] = 1;
  param_for_dnlp[DNLP_DBG_MAP] = 1;
  line121[10] = 100;  // dips below its predecessor
  line121[64] = 0;
  Frame(Spread(kHd, 10, 50), kHd);
  EXPECT_TRUE(std::is_sorted(ve_dnlp_tgt_10b, ve_dnlp_tgt_10b + 64));
  EXPECT_TRUE(std::is_sorted(ve_dnlp_tgt, ve_dnlp_tgt + 64));
  EXPECT_EQ(ve_dnlp_tgt_10b[64], 0);
}

TEST_F(SarviqueTest, MirrorsAreRewrittenEveryFrame) {
  Load();
  param_for_dnlp[DNLP_EN] = 1;
  ASSERT_TRUE(kshim::SetParam("sarvique", "NORM", "3"));
  ASSERT_TRUE(kshim::SetParam("sarvique", "step_Th", "5"));
  Frame(Spread(kHd, 10, 50), kHd);
  EXPECT_EQ(NORM, 10);
  EXPECT_EQ(step_Th, 16);
  EXPECT_EQ(FBASE, 32);
}

TEST_F(SarviqueTest, BlackBarBinOutsideTheHistogramIsNotTouched) {
  Load();
  param_for_dnlp[DNLP_EN] = 1;
  for (int b : {-1, 63, 1000}) {
    param_for_dnlp[DNLP_RGN_BGN] = b;
    Frame(Spread(k4k, 0, 63), k4k);  // no read or write outside the 65 words
  }
  // At lumSum near 0x400000 the mean stays right (64-bit average).
  param_for_dnlp[DNLP_RGN_BGN] = 4;
  param_for_dnlp[DNLP_RGN_LIM_EN] = 0;
  Hist h{};
  h[63] = 0x400000 / 63 + 1;
  h[62] = 100;
  Frame(h, h[63] + 100);
  EXPECT_GT(ro_luma_avg4, 240);
}

TEST_F(SarviqueTest, BlackBarCutIsAveragedOverEightFrames) {
  Load();
  param_for_dnlp[DNLP_EN] = 1;
  param_for_dnlp[DNLP_DBG_I2R] = 255 & ~DNLP_I2R_HIST;  // histogram unfiltered
  Hist h = Spread(kHd - 500000, 10, 50);
  h[4] = 500000;
  // lo = max(h5 + h6, (kHd*16 + 128) >> 8 = 129600); cut = 500000 - 129600.
  for (int i = 0; i < 3; i++) Frame(h, kHd);
  EXPECT_EQ(pre_0_gamma[4], 129600u);
  h[4] += 80000;
  h[30] -= 80000;
  Frame(h, kHd);
  EXPECT_EQ(dnlp_scn_chg, 0);
  // avg = (450400 + 7 * 370400 + 4) >> 3 = 380400
  EXPECT_EQ(pre_0_gamma[4], 580000u - 380400u);
}

// The spread, band widths and small totals as the frame step hands them on:
// the spread through ro_var_d8, the low band's mean through the black point.
TEST_F(SarviqueTest, SpreadCapBandWidthsAndSmallTotals) {
  Load();
  param_for_dnlp[DNLP_EN] = 1;
  param_for_dnlp[DNLP_SINGLE_BIN_METHOD] = 0;
  param_for_dnlp[DNLP_SCN_CHG_TH] = 0x7fffffff;
  param_for_dnlp[DNLP_RGN_LIM_EN] = 0;
  // A dark frame, then a bright one the filtered mean lags behind: the spread
  // about that mean passes 8192 and is capped.
  Frame(Spread(kHd, 0, 1), kHd);
  Frame(Spread(kHd, 62, 63), kHd);
  EXPECT_EQ(dnlp_scn_chg, 0);
  EXPECT_EQ(ro_var_d8, 8192 >> 3);

  // Band widths: two small groups at bins 5 and 12 below the picture (bins 20..40).
  struct Row {
    int lowrange, black_point;
  } rows[] = {
      {8, 80},    // low band bins 4..7: (16*5*1000 + 500) / 1001
      {18, 136},  // bins 4..17: (16*17000 + 1000) / 2001
      {0, 0},     // clamped to 2: bins 4..1, an empty band
      {40, 256},  // clamped to 31: the band reaches the picture, min(16*20, mean) > 256
  };
  param_for_dnlp[DNLP_RGN_LIM_EN] = 1;
  for (const auto& r : rows) {
    param_for_dnlp[DNLP_LOWRANGE] = r.lowrange;
    param_for_dnlp[DNLP_PARAM_CHG] = 1;  // a scene change: the points unfiltered
    Hist h = Spread(kHd - 2000, 20, 40);
    h[5] = h[12] = 1000;
    Frame(h, kHd);
    EXPECT_EQ(ro_blk_wht_ext0, r.black_point) << "lowrange " << r.lowrange;
  }
  param_for_dnlp[DNLP_PARAM_CHG] = 0;

  // Totals of 15 and less have no normaliser: the histogram difference is 0.
  for (uint32_t total : {15u, 16u}) {
    Hist h{};
    h[30] = total;
    Frame(h, total);
    EXPECT_EQ(HstDif[7] == 0, total <= 15) << total;
  }
}

TEST_F(SarviqueTest, BlendLevelAndDefaultBrightness) {
  Load();
  param_for_dnlp[DNLP_EN] = 1;
  Frame(Spread(kHd, 30, 34), kHd);  // lum = ((130 + 4) >> 3) = 16
  // Default brightness: 4*32 + ((0*c*r + 8192) >> 13) - 128 = 1.
  EXPECT_EQ(ro_dnlp_brightness, 1);
  struct Row {
    int lo, hi, lum, bld;
  };
  // c = |change| << 1; above rbase 32 gives the minimum 5, else c in 5..32.
  const std::vector<Row> rows = {
      {40, 44, 21, 10}, {60, 63, 31, 20}, {0, 3, 1, 5},
      {0, 3, 1, 5},     {4, 7, 3, 5},     {35, 39, 19, 32},
  };
  for (const auto& r : rows) {
    Frame(Spread(kHd, r.lo, r.hi), kHd);
    EXPECT_EQ(dnlp_bld_lvl, r.bld) << r.lo << ".." << r.hi << " lum " << r.lum;
  }
}

// Local contrast.
struct LcFixture {
  s32 curve[LC_CURVE_WORDS] = {}, pre[LC_CURVE_WORDS] = {};
  s64 acc[LC_BLOCK_MAX * LC_NODE_WORDS] = {};
  s32 iir_shift = 5, below_st = 7, below_ed = 7, above_st = 0, above_ed = 0, cnt_th = 0;
  s32 hold_en = 1, hold_sec = 2, scene_th = 1000, alpha_norm = 8, alpha_osd = 1, bin_th = 500;
  s32 dbg_level = 0, dbg_flag = 0, pos_en = 0, pos1 = 0, pos2 = 0, iir_en = 1;
  s32 tune[7] = {100, 500, 200, 0, 64, 128, 0};
  void Attach(lc_hook_block& b) {
    b.lc_curve = curve;
    b.lc_curve_pre = pre;
    b.iir_shift = &iir_shift;
    b.osd_below_st = &below_st;
    b.osd_below_ed = &below_ed;
    b.osd_above_st = &above_st;
    b.osd_above_ed = &above_ed;
    b.osd_cnt_th = &cnt_th;
    b.osd_hold_en = &hold_en;
    b.osd_hold_sec = &hold_sec;
    b.scene_change_th = &scene_th;
    b.alpha_norm = &alpha_norm;
    b.alpha_osd = &alpha_osd;
    b.osd_bin_th = &bin_th;
    b.lc_dbg_level = &dbg_level;
    b.lc_dbg_flag = &dbg_flag;
    b.lc_dbg_pos_en = &pos_en;
    b.lc_dbg_pos2 = &pos2;
    b.lc_dbg_pos1 = &pos1;
    b.curve_iir_en = &iir_en;
    b.iir_acc = acc;
    b.tune_param = tune;
  }
};

// Driver integers and node words at their extremes: the hooks return, stay
// inside the arrays and keep the arithmetic defined (the sanitizer builds watch).
TEST_F(SarviqueTest, LocalContrastTakesExtremeDriverIntegers) {
  LcFixture f;
  f.Attach(lc_);
  Load();
  const s32 extremes[] = {0, -1, 1, 31, 64, 96, 0x7fffffff, -0x7fffffff - 1};
  s32* ints[] = {&f.iir_shift, &f.below_st,  &f.below_ed,   &f.above_st, &f.above_ed,
                 &f.cnt_th,    &f.hold_en,   &f.hold_sec,   &f.scene_th, &f.alpha_norm,
                 &f.alpha_osd, &f.bin_th,    &f.dbg_level,  &f.iir_en};
  std::vector<int> hist(LC_BLOCK_MAX * LC_HIST_WORDS), nodes(LC_CURVE_WORDS);
  uint32_t state = 99;
  auto next = [&state] { return state = state * 1103515245u + 12345u; };
  for (int round = 0; round < 300; round++) {
    for (s32* v : ints) *v = (next() >> 8) % 3 ? *v : extremes[(next() >> 8) % 8];
    for (s32& t : f.tune) t = (next() >> 8) % 3 ? t : extremes[(next() >> 8) % 8];
    for (int& v : hist) v = (next() >> 8) % 50 ? int(next() % 5000) : extremes[(next() >> 8) % 8];
    for (int& v : nodes) v = (next() >> 8) % 50 ? int(next() % 1024) : extremes[(next() >> 8) % 8];
    for (int b = 0; b < LC_BLOCK_MAX; b++)
      lc_.nodes_patch(&nodes[b * 6], &hist[b * LC_HIST_WORDS], b / 12, b % 12);
    int rows = int((next() >> 8) % 14) - 1, cols = int((next() >> 8) % 14) - 1;
    lc_.curve_iir(hist.data(), nodes.data(), rows, cols, (next() >> 8) % 4 ? 0 : 6);
  }
  f.dbg_level = 0;
}

TEST_F(SarviqueTest, NodePatchRows) {
  LcFixture f;
  f.Attach(lc_);
  Load();
  struct Row {
    std::array<int, 16> hist;
    std::array<int, 6> in, out;
  };
  // nodes: yminV, minBV, pkBV, maxBV, ymaxV, ypkBV
  const std::vector<Row> rows = {
      // Empty histogram: peak from pkBV, no second peak, ymaxV and ypkBV
      // stay; black protection (count 0 >= 0) puts yminV at minBV < 64.
      {{}, {10, 20, 300, 900, 800, 310}, {20, 20, 300, 900, 800, 310}},
      // Two peaks 8 bins apart: ymaxV moves fully (X = 64) to maxBV; the main
      // peak carries the whole count, so yminV and ypkBV move to their inputs.
      {{0, 0, 1000, 0, 0, 0, 0, 0, 0, 0, 1000, 0, 0, 0, 0, 0},
       {10, 20, 300, 900, 800, 310},
       {20, 20, 300, 900, 900, 300}},
  };
  for (const auto& r : rows) {
    std::array<int, 6> n = r.in;
    std::array<int, 16> h = r.hist;
    lc_.nodes_patch(n.data(), h.data(), 0, 0);
    EXPECT_EQ(n, r.out);
  }
  // A peak input past the last bin, or negative, indexes inside the histogram.
  for (int pk : {5000, -700}) {
    std::array<int, 6> n = {10, 20, pk, 900, 800, 310};
    std::array<int, 16> h{};
    lc_.nodes_patch(n.data(), h.data(), 0, 0);
    EXPECT_EQ(n[4], 800);  // ymaxV
  }
}

TEST_F(SarviqueTest, CurveFilterPassesThroughSceneChangesAndHoldsOsdBands) {
  LcFixture f;
  f.Attach(lc_);
  Load();
  std::vector<int> hist(LC_BLOCK_MAX * LC_HIST_WORDS, 0);
  for (int b = 0; b < 96; b++) hist[b * LC_HIST_WORDS + 1] = 1000;
  std::vector<int> nodes(LC_CURVE_WORDS, 0);
  for (int i = 0; i < 96 * 6; i++) nodes[i] = 400;
  // Off: the output is the stored curve.
  f.iir_en = 0;
  for (int i = 0; i < LC_CURVE_WORDS; i++) f.curve[i] = i;
  auto out = nodes;
  lc_.curve_iir(hist.data(), out.data(), 8, 12, 0);
  EXPECT_EQ(out[100], 100);
  // A grid larger than 96 blocks passes through the same way.
  f.iir_en = 1;
  out = nodes;
  lc_.curve_iir(hist.data(), out.data(), 9, 12, 0);
  EXPECT_EQ(out[100], 100);
  // Scene change (threshold 0): weights are the base, the output is the input.
  f.scene_th = 0;
  out = nodes;
  lc_.curve_iir(hist.data(), out.data(), 8, 12, 0);
  EXPECT_EQ(out[100], 400);
  EXPECT_EQ(f.pre[100], 400);
  // Mode 6 keeps alpha_norm even on a scene change.
  for (int i = 0; i < 96 * 6; i++) nodes[i] = 800;
  out = nodes;
  lc_.curve_iir(hist.data(), out.data(), 8, 12, 6);
  EXPECT_GT(out[100], 400);
  EXPECT_LT(out[100], 800);
  // The lower OSD band turns on: its rows use alpha_osd for 120 frames.
  f.scene_th = 1 << 30;
  f.cnt_th = 1;  // all 12 blocks of the row must pass: 12 > 12 - 1
  for (int c = 0; c < 12; c++) hist[(7 * 12 + c) * LC_HIST_WORDS] = 100000;
  for (int i = 0; i < 96 * 6; i++) nodes[i] = 0;
  out = nodes;
  lc_.curve_iir(hist.data(), out.data(), 8, 12, 0);
  int osd_row = (6 * 12) * 6, plain_row = 0;
  int step_osd = f.pre[osd_row], step_plain = f.pre[plain_row];
  EXPECT_GT(step_osd, step_plain);  // alpha_osd 1 moves slower than alpha_norm 8
}

TEST_F(SarviqueTest, FrequencyMeterScoreRows) {
  fmeter_counts cnt{};
  int level = 0;
  fm_.fm_cnt = &cnt;
  fm_.fm_dbg_level = &level;
  Load();
  struct Row {
    u32 h0, h1, h2;
    int w, h;
    u32 score;
    u8 d0, d1, d2;
    u32 lvl;
  };
  const std::vector<Row> rows = {
      {0, 0, 0, 1920, 1080, 0, 0, 0, 0, 0},
      {1000, 0, 0, 1920, 1080, 100, 0, 0, 1, 10},
      {57, 0, 943, 1920, 1080, 57, 7, 5, 0, 5},
      {0, 100, 900, 1920, 1080, 33, 3, 3, 0, 3},
      {4294967295u, 4294967295u, 10, 1920, 1080, 100, 0, 0, 1, 10},
      {5000000, 0, 5000000, 1920, 1080, 100, 0, 0, 1, 10},
  };
  for (const auto& r : rows) {
    cnt.fmeter0_hcnt[0] = r.h0;
    cnt.fmeter0_hcnt[1] = r.h1;
    cnt.fmeter0_hcnt[2] = r.h2;
    fm_.score(r.w, r.h);
    EXPECT_EQ(fm_.fmeter0_score, r.score) << r.h0 << " " << r.h1 << " " << r.h2;
    EXPECT_EQ(fm_.score_digit0, r.d0);
    EXPECT_EQ(fm_.score_digit1, r.d1);
    EXPECT_EQ(fm_.score_digit2, r.d2);
    EXPECT_EQ(fm_.score_level, r.lvl);
  }
  // 3840x2160 picks meter 1.
  cnt.fmeter1_hcnt[0] = 57;
  cnt.fmeter1_hcnt[2] = 943;
  cnt.fmeter0_hcnt[0] = 0;
  fm_.score(3840, 2160);
  EXPECT_EQ(fm_.score_digit0, 7);
  level = 2;
  fm_.score(3840, 2160);
  EXPECT_TRUE(kshim::LogContains("fmeter1_score = 57\n"));
}

}  // namespace
