// brunelox over the kernel shim and the fake media driver: load and unload
// (lines, results, hook slot), the parameters, the hook's paths that do not
// depend on the curve (null block, gain shift, unity gains, chroma gains),
// and the C's EOTF lookup and gain sampling.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "torvane/kmedia.h"
#include "torvane/kshim.h"

extern "C" {
#include "hdr10_tmo.h"
#include "tvn_media_hdr10.h"
}

namespace {

namespace kshim = torvane::kshim;
using torvane::kmedia::FakeMediaDriver;
using torvane::kmedia::TmoOut;

// 2,073,600 pixels, the same frame size the fixture puts in hist_hsize and hist_vsize.
constexpr int kPixels = 1920 * 1080;

// Spreads the frame evenly: 2,073,600 / 128 = 16,200 per bin with no remainder, so the bins add up
// to the full pixel count.
std::vector<uint32_t> FlatHist() {
  std::vector<uint32_t> h(TMO_HDR_HIST_NUM, kPixels / TMO_HDR_HIST_NUM);
  return h;
}

// Each test gets a new fixture object, so block_ starts zeroed. As a member it also outlives the
// FakeMediaDriver that the test bodies create on their stack with a pointer to it.
class BruneloxTest : public ::testing::Test {
 protected:
  void SetUp() override {
    kshim::Reset();
    block_.eotf_lut = tvn_media_pq_eotf;
    block_.base_curve = tvn_media_base_curve;
    block_.hist_hsize = 1920;
    block_.hist_vsize = 1080;
    block_.reg_display_e = 692;
    block_.reg_lum_ref = 164;
    block_.tmo_en = 1;
    // A shift of 8 makes unity gain 1 << 8 = 256.
    block_.ogain_shift = 8;
  }
  tmo_param_block block_{};
};

// Follows the hook slot through a whole life: filled by the load, null again after the unload,
// with no driver fault on the way.
TEST_F(BruneloxTest, LoadStoresTheHookAndUnloadClearsIt) {
  FakeMediaDriver driver(&block_);
  ASSERT_EQ(driver.Load("brunelox"), 0);
  EXPECT_NE(block_.hook, nullptr);
  EXPECT_TRUE(kshim::LogContains("brunelox: brunelox_driver_init insmod ok. v2.0_2025-07-31\n"));
  driver.Unload("brunelox");
  EXPECT_EQ(block_.hook, nullptr);
  EXPECT_TRUE(kshim::LogContains("brunelox: brunelox_driver_exit ok\n"));
  EXPECT_TRUE(driver.Faults().empty());
  EXPECT_EQ(kshim::ModuleInfo("brunelox", "description"), "TVN hdr10_tmo algorithm");
}

TEST_F(BruneloxTest, LoadWithoutABlockFailsWithMinusOne) {
  FakeMediaDriver driver(nullptr);
  EXPECT_EQ(driver.Load("brunelox"), -1);
  EXPECT_EQ(kshim::LogCount("brunelox: init failed\n"), 1);
  // Emptied so that the exit line found below must come from the unload.
  kshim::ClearLog();
  driver.Unload("brunelox");  // nothing to clear, the exit line still prints
  EXPECT_TRUE(kshim::LogContains("brunelox: brunelox_driver_exit ok\n"));
}

TEST_F(BruneloxTest, ParametersAreUnsignedAtZeroWithMode0664) {
  for (const char* name : {"hdr10_tmo_debug", "soft_clip_en"}) {
    EXPECT_EQ(kshim::GetParam("brunelox", name), "0") << name;
    EXPECT_EQ(kshim::ParamPerm("brunelox", name), 0664u) << name;
  }
  // Fails when a parameter is added, as a reminder to extend the name list above.
  EXPECT_EQ(kshim::ParamNames("brunelox").size(), 2u);
}

// One table row per way the hook can finish without computing a curve. Unity is 1 << shift, so
// shift 8 wants 256 and shift 10 wants 1024. A shift of 0 is written back to the block as 6 and
// gives 64. A shift of 40 is used as 16, giving 65536, while the block keeps 40.
TEST_F(BruneloxTest, HookPathsWithoutTheCurve) {
  struct Row {
    const char* name;
    int32_t tmo_en, tmo_model, ogain_shift;
    bool null_block, has_tables;
    int32_t want_gain;      // every ogain word (-7: untouched)
    int32_t want_shift;     // the block's ogain_shift afterwards
  };
  const Row rows[] = {
      {"null block: nothing written", 1, 0, 8, true, true, -7, 8},
      {"tmo_en 0: unity", 0, 0, 8, false, true, 256, 8},
      {"ogain_shift 0 becomes 6, unity 64", 0, 0, 0, false, true, 64, 6},
      {"model 1 with tmo_en 0: unity", 0, 1, 8, false, true, 256, 8},
      {"model 3 with tmo_en 0: unity", 0, 3, 10, false, true, 1024, 10},
      {"no driver tables: unity", 2, 0, 8, false, false, 256, 8},
      {"shift above 16 counts as 16", 0, 0, 40, false, true, 65536, 40},
  };
  FakeMediaDriver driver(&block_);
  ASSERT_EQ(driver.Load("brunelox"), 0);
  auto hist = FlatHist();
  uint16_t vpp[TMO_VPP_HIST_NUM] = {};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    // The row's values are set again on each pass because the hook may have changed the block: the
    // shift-0 row leaves ogain_shift at 6.
    block_.tmo_en = r.tmo_en;
    block_.tmo_model = r.tmo_model;
    block_.ogain_shift = r.ogain_shift;
    block_.eotf_lut = r.has_tables ? tvn_media_pq_eotf : nullptr;
    TmoOut out;
    // Prefilled with -7, which none of the paths writes, so untouched words can be told from
    // written ones.
    ASSERT_TRUE(r.null_block ? driver.CallHdr10With(nullptr, out, hist.data(), vpp, -7)
                             : driver.CallHdr10(out, hist.data(), vpp, -7));
    // The output holds the TMO_OGAIN_NUM gain words first and the chroma gains behind them. The
    // chroma words are 1023 on every path except the null block, where they too stay at -7.
    for (int i = 0; i < TMO_OGAIN_NUM; i++) ASSERT_EQ(out[i], r.want_gain) << i;
    for (int i = TMO_OGAIN_NUM; i < TMO_OUT_NUM; i++) ASSERT_EQ(out[i], r.null_block ? -7 : 1023) << i;
    EXPECT_EQ(block_.ogain_shift, r.want_shift);
  }
  driver.Unload("brunelox");
  EXPECT_TRUE(driver.Faults().empty());
}

TEST_F(BruneloxTest, NullHistogramsCountAsAnEmptyFrame) {
  FakeMediaDriver driver(&block_);
  ASSERT_EQ(driver.Load("brunelox"), 0);
  TmoOut with_null, with_zero;
  std::vector<uint32_t> zero(TMO_HDR_HIST_NUM, 0);
  block_.tmo_en = 2;  // no blending: each frame stands alone
  // The VPP histogram is null in both calls, so the HDR histogram is the sole difference between
  // the two frames.
  ASSERT_TRUE(driver.CallHdr10(with_null, nullptr, nullptr));
  ASSERT_TRUE(driver.CallHdr10(with_zero, zero.data(), nullptr));
  EXPECT_EQ(with_null, with_zero);
  driver.Unload("brunelox");
}

// Tests the fake driver itself, not the plug-in: a stale hook has to be noticed by it.
TEST_F(BruneloxTest, FakeDriverReportsACallAfterExit) {
  FakeMediaDriver driver(&block_);
  ASSERT_EQ(driver.Load("brunelox"), 0);
  // Saved before the unload, which clears the slot.
  tmo_hook_fn hook = block_.hook;
  driver.Unload("brunelox");
  block_.hook = hook;  // a plug-in that left its hook behind
  TmoOut out;
  auto hist = FlatHist();
  // The call still goes through and returns true; the misuse is recorded in Faults() instead.
  EXPECT_TRUE(driver.CallHdr10(out, hist.data(), nullptr));
  ASSERT_EQ(driver.Faults().size(), 1u);
  EXPECT_NE(driver.Faults()[0].find("after the plug-in's exit"), std::string::npos);
}

// Globals, because the hook slot takes a plain function pointer that cannot carry state.
FakeMediaDriver* g_reentry_driver = nullptr;
int g_reentry_depth = 0;

// Calls the driver again from inside the hook. The depth counter lets just the first entry do so:
// the nested call sees 1 and returns, which ends the recursion. The counter is not reset
// afterwards.
void ReenteringHook(int* out, tmo_param_block*, unsigned int* hdr_hist, unsigned short* vpp_hist) {
  if (g_reentry_depth++ == 0) {
    TmoOut inner;
    g_reentry_driver->CallHdr10(inner, hdr_hist, vpp_hist);
  }
  out[0] = 1;
}

TEST_F(BruneloxTest, FakeDriverReportsReentryAndAHookLeftInstalled) {
  FakeMediaDriver driver(&block_);
  ASSERT_EQ(driver.Load("brunelox"), 0);
  g_reentry_driver = &driver;
  // Replaces the plug-in's own hook after the load has stored it.
  block_.hook = ReenteringHook;
  TmoOut out;
  auto hist = FlatHist();
  ASSERT_TRUE(driver.CallHdr10(out, hist.data(), nullptr));
  ASSERT_EQ(driver.Faults().size(), 1u);
  EXPECT_NE(driver.Faults()[0].find("re-entered"), std::string::npos);
  driver.Unload("brunelox");  // clears the slot: no further fault
  EXPECT_EQ(driver.Faults().size(), 1u);
  block_.hook = ReenteringHook;
  driver.Unload("no_such_plugin");  // an exit that leaves its hook behind
  ASSERT_EQ(driver.Faults().size(), 2u);
  EXPECT_NE(driver.Faults()[1].find("still installed after exit"), std::string::npos);
  block_.hook = nullptr;
}

// The EOTF lookup: exact at every code the table holds, never decreasing
// over all 262,145 inputs (the fine branch ends below code 16), clamped
// outside 0..1024.
TEST(BruneloxCurve, EotfLookupIsExactAtTableCodesAndMonotonic) {
  // The table has two spacings: entries 0 to 16 hold codes 0 to 16 one by one, and from there each
  // entry is 8 codes further, at index 14 + c / 8. Code 16 gives entry 16 both ways, code 24 entry
  // 17, code 1024 entry 142. The lookup's input is the code times 256.
  const u32* lut = tvn_media_pq_eotf;
  for (int c = 0; c <= 16; c++) EXPECT_EQ(tmo_eotf(lut, c * 256), lut[c]) << c;
  for (int c = 16; c <= 1024; c += 8) EXPECT_EQ(tmo_eotf(lut, c * 256), lut[14 + c / 8]) << c;
  EXPECT_EQ(lut[142], 1u << 28);
  // Below the smallest result, so that the first value, 0, passes the comparison.
  s64 prev = -1;
  for (s64 c256 = 0; c256 <= 262144; c256++) {
    s64 v = tmo_eotf(lut, c256);
    // ASSERT stops at the first drop; EXPECT could report thousands of failures from one fault.
    ASSERT_GE(v, prev) << c256;
    prev = v;
  }
  EXPECT_EQ(tmo_eotf(lut, -5), 0);
  EXPECT_EQ(tmo_eotf(lut, 262144 + 999), 1 << 28);
  // Codes 16 to 16.25 lie between codes 16 and 24, not beyond code 24.
  for (s64 c256 = 4096; c256 < 4160; c256++) {
    // These 64 inputs are a quarter code, 1/32 of the 2048 inputs between codes 16 and 24, so the
    // result may rise by at most 1/32 of that step. The extra 1 allows for rounding.
    EXPECT_GE(tmo_eotf(lut, c256), lut[16]);
    EXPECT_LE(tmo_eotf(lut, c256), lut[16] + (lut[17] - lut[16]) / 32 + 1);
  }
}

// With the same curve as input and output the ratio is 1, so the gain must be exactly 1 << shift
// at every node from 1 up. Node 0 is left out because its input is zero.
TEST(BruneloxCurve, OoGainOfTheIdentityCurveIsUnity) {
  s64 px[13];
  // The curve points reach 2^28 and the grid reaches 2^32, hence the shift by 4 when grid nodes
  // are passed in below.
  for (int k = 0; k < 13; k++) px[k] = tmo_eotf(tvn_media_pq_eotf, tvn_media_base_curve[k] * 256);
  for (int shift : {0, 6, 8, 12, 16})
    for (int n = 1; n < TMO_OGAIN_NUM; n++)
      ASSERT_EQ(oo_gain(px, px, static_cast<s64>(tmo_grid[n] >> 4), shift), 1 << shift) << n;
  EXPECT_EQ(oo_gain(px, px, -1, 8), 0);  // below the first point
}

TEST(BruneloxCurve, GridNodes) {
  EXPECT_EQ(tmo_grid[0], 0u);
  EXPECT_EQ(tmo_grid[1], 16u);
  EXPECT_EQ(tmo_grid[8], 1u << 11);
  EXPECT_EQ(tmo_grid[44], 1u << 20);
  EXPECT_EQ(tmo_grid[132], 1ull << 31);
  EXPECT_EQ(tmo_grid[148], 1ull << 32);
  // Strict growth also rules out two equal nodes, which would make an empty interval.
  for (int n = 1; n < TMO_OGAIN_NUM; n++) EXPECT_LT(tmo_grid[n - 1], tmo_grid[n]) << n;
}

// Knee indices outside 0..11 (the curve builds give at most 11) clamp to the
// range: 12 gives the result of 11, -3 that of 0, and nothing is written past
// the 49 points.
TEST(BruneloxCurve, SoftClipClampsTheKnee) {
  tmo_param_block block{};
  uint32_t hist[TMO_HDR_HIST_NUM];
  uint16_t vpp[TMO_VPP_HIST_NUM];
  tvn_media_hdr10_model2_frame(&block, hist, vpp);
  const s64 codes[TMO_POINT_NUM] = {0, 128, 256, 384, 512, 576, 640, 704, 768, 832, 896, 960, 1024};
  // Runs soft_clip once with the given knee and hands back all it may have changed. Inputs are
  // rebuilt on each run, so two runs differ in the knee alone.
  auto run = [&](int knee, std::vector<s64>& x2, std::vector<s64>& y2, std::vector<s64>& py) {
    // The guard words sit right behind the array in the same struct, so a write just past the last
    // point lands in them and is seen as a non-zero value.
    struct {
      s64 y2[TMO_SOFT_NUM], guard[4];
    } y = {};
    struct {
      s64 x2[TMO_SOFT_NUM], guard[4];
    } x = {};
    py.resize(TMO_POINT_NUM);
    // A straight line that ends at 12/14 of 2^28, so even the last point stays below full scale.
    for (int k = 0; k < TMO_POINT_NUM; k++) py[k] = (static_cast<s64>(k) << 28) / 14;
    soft_clip(&block, y.y2, x.x2, py.data(), codes, knee);
    for (s64 g : y.guard) EXPECT_EQ(g, 0);
    for (s64 g : x.guard) EXPECT_EQ(g, 0);
    x2.assign(x.x2, x.x2 + TMO_SOFT_NUM);
    y2.assign(y.y2, y.y2 + TMO_SOFT_NUM);
  };
  for (int mode : {1, 2, 3}) {
    block.soft_clip_mode = mode;
    // Covers just above the range, far above it and below it, each paired with the knee it must
    // clamp to.
    for (auto [knee, same_as] : {std::pair{12, 11}, std::pair{40, 11}, std::pair{-3, 0}}) {
      std::vector<s64> x2a, y2a, pya, x2b, y2b, pyb;
      run(knee, x2a, y2a, pya);
      run(same_as, x2b, y2b, pyb);
      EXPECT_EQ(y2a, y2b) << mode << " " << knee;
      EXPECT_EQ(x2a, x2b);
      EXPECT_EQ(pya, pyb);
    }
  }
}

}  // namespace
