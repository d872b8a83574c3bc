// Time of one DNLP refresh plus frame call (defaults with dnlp_en 1) over a
// 1000-frame 3840x2160 sequence, of each curve builder stage on its own (on
// each frame's histogram and statistics), of the local-contrast curve filter over 96
// blocks plus 96 node patches, and of the meter's score, against a baseline
// measured in the same run: copying the call's inputs and outputs and one
// pass over the histogram. Median and worst per call, as a share of a 60 Hz
// frame and as a ratio to the baseline.
#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

#include "torvane/kmedia.h"
#include "torvane/kshim.h"

extern "C" {
#include "sarvique.h"
}
#undef min
#undef max

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kFrames = 1000;
// Every timing is repeated this often and the smallest value kept per frame, so a one-off
// interruption drops out; the worst column is then the slowest frame, not the slowest single call.
constexpr int kRounds = 5;
constexpr double kFrameNs = 1e9 / 60;
constexpr uint32_t kTotal = 3840 * 2160;

double Ns(Clock::duration d) { return std::chrono::duration<double, std::nano>(d).count(); }

// Takes ns by value, so the sort leaves the caller's per-frame order alone. With 1000 entries the
// median is element 500, the upper of the two middle ones. A base of 0 leaves out the ratio.
void Report(const char* name, std::vector<double> ns, double base) {
  std::sort(ns.begin(), ns.end());
  double median = ns[ns.size() / 2], worst = ns.back();
  std::printf("%-22s median %7.0f ns (%.4f %% of a 60 Hz frame)  worst %7.0f ns (%.4f %%)", name,
              median, 100 * median / kFrameNs, worst, 100 * worst / kFrameNs);
  if (base > 0) std::printf("  median %.1fx baseline", median / base);
  std::printf("\n");
}

using Hist = std::array<uint32_t, DNLP_CURVE_NUM>;

// The fixed seed makes the sequence repeatable. Frames come in scenes: a scene keeps one random
// bin shape, and each of its frames varies the bins by up to 5 %.
std::vector<Hist> MakeSequence() {
  std::mt19937 rng(2160);
  std::vector<Hist> frames(kFrames);
  std::vector<double> shape(64);
  int left = 0;
  for (Hist& h : frames) {
    // left is tested before it drops, so a drawn 50 holds the shape for 51 frames: the one that
    // draws it and 50 more.
    if (left-- <= 0) {
      left = std::uniform_int_distribution<int>(50, 200)(rng);
      int lo = std::uniform_int_distribution<int>(0, 40)(rng);
      // lo is at most 40, so lo + 8 stays inside the 64 bins. At least nine neighbouring bins are
      // filled, which keeps the divisor sum above zero.
      int hi = std::uniform_int_distribution<int>(lo + 8, 63)(rng);
      for (int i = 0; i < 64; i++)
        shape[i] = i >= lo && i <= hi ? std::uniform_real_distribution<double>(0.2, 1)(rng) : 0;
    }
    double sum = 0;
    std::vector<double> w(64);
    for (int i = 0; i < 64; i++)
      sum += w[i] = shape[i] * std::uniform_real_distribution<double>(0.95, 1.05)(rng);
    uint32_t used = 0;
    int top = 0;
    h.fill(0);
    for (int i = 0; i < 64; i++) {
      h[i] = static_cast<uint32_t>(kTotal * (w[i] / sum));
      used += h[i];
      if (h[i]) top = i;
    }
    // The cast truncates each bin, so the counts can fall short of kTotal. The rest goes to the
    // highest nonempty bin, so the histogram adds up to the count passed to frame().
    h[top] += kTotal - used;
  }
  return frames;
}

// Bin i weighs 4 * i + 2, so bin 10 weighs 42. The sum is formed in 64 bits, and its largest value
// here, 8294400 * 254 = 2106777600, fits the 32 bits returned.
uint32_t LumaSum(const Hist& h) {
  uint64_t s = 0;
  for (int i = 0; i < 64; i++) s += uint64_t(h[i]) * (4 * i + 2);
  return static_cast<uint32_t>(s);
}

}  // namespace

int main() {
  dnlp_hook_block dnlp{};
  lc_hook_block lc{};
  fmeter_hook_block fm{};
  static s32 curve[LC_CURVE_WORDS], pre[LC_CURVE_WORDS];
  static s64 acc[LC_BLOCK_MAX * LC_NODE_WORDS];
  // The hook block keeps the addresses of these locals, so they have to stay alive until the
  // module is unloaded at the end of main.
  s32 shift = 5, below_st = 7, below_ed = 7, above_st = 0, above_ed = 0, cnt_th = 0, hold_en = 1;
  s32 hold_sec = 2, scene_th = 1000, alpha_norm = 8, alpha_osd = 4, bin_th = 500, zero = 0, on = 1;
  s32 tune[7] = {100, 500, 200, 0, 64, 128, 0};
  lc.lc_curve = curve;
  lc.lc_curve_pre = pre;
  lc.iir_shift = &shift;
  lc.osd_below_st = &below_st;
  lc.osd_below_ed = &below_ed;
  lc.osd_above_st = &above_st;
  lc.osd_above_ed = &above_ed;
  lc.osd_cnt_th = &cnt_th;
  lc.osd_hold_en = &hold_en;
  lc.osd_hold_sec = &hold_sec;
  lc.scene_change_th = &scene_th;
  lc.alpha_norm = &alpha_norm;
  lc.alpha_osd = &alpha_osd;
  lc.osd_bin_th = &bin_th;
  lc.lc_dbg_level = lc.lc_dbg_flag = lc.lc_dbg_pos_en = &zero;
  lc.lc_dbg_pos1 = lc.lc_dbg_pos2 = &zero;
  lc.curve_iir_en = &on;
  lc.iir_acc = acc;
  lc.tune_param = tune;
  fmeter_counts cnt{};
  int level = 0;
  fm.fm_cnt = &cnt;
  fm.fm_dbg_level = &level;
  torvane::kmedia::ServePictureBlocks(&dnlp, &lc, &fm);
  torvane::kmedia::FakeMediaDriver driver(nullptr);
  // The blocks are served before the load. Nothing in main sets dnlp.input or the refresh, frame,
  // curve_iir, nodes_patch and score callbacks, so they may be used only after the load has
  // succeeded.
  if (driver.Load("sarvique") != 0) return 1;
  param_for_dnlp[DNLP_EN] = 1;
  param_for_dnlp[DNLP_CHG_CHK_EN] = 1;

  std::vector<Hist> seq = MakeSequence();
  std::vector<double> dnlp_ns(kFrames, 1e18), base_ns(kFrames, 1e18);
  auto* in = static_cast<struct sarvique_input_param*>(dnlp.input);
  static u8 out8[DNLP_CURVE_NUM];
  static s32 out10[DNLP_CURVE_NUM];
  // Volatile stores must be kept by the compiler, so the baseline's sums cannot be dropped as
  // unused.
  volatile uint32_t sink = 0;
  for (int round = 0; round < kRounds; round++) {
    for (int f = 0; f < kFrames; f++) {
      // The interval covers the input copy, the luma sum and the output copies as well as the two
      // calls; the baseline repeats those parts without the calls. Nothing here resets the filter
      // states between rounds.
      auto t0 = Clock::now();
      std::memcpy(in->pre_0_gamma, seq[f].data(), sizeof(Hist));
      *in->ve_dnlp_luma_sum = LumaSum(seq[f]);
      dnlp.refresh();
      dnlp.frame(kTotal);
      std::memcpy(out8, ve_dnlp_tgt, sizeof(out8));
      std::memcpy(out10, ve_dnlp_tgt_10b, sizeof(out10));
      auto t1 = Clock::now();
      dnlp_ns[f] = std::min(dnlp_ns[f], Ns(t1 - t0));

      t0 = Clock::now();
      std::memcpy(in->pre_0_gamma, seq[f].data(), sizeof(Hist));
      uint32_t s = LumaSum(seq[f]);
      for (int i = 0; i < DNLP_CURVE_NUM; i++) s += in->pre_0_gamma[i];
      std::memcpy(out8, ve_dnlp_tgt, sizeof(out8));
      std::memcpy(out10, ve_dnlp_tgt_10b, sizeof(out10));
      sink = sink + s;
      t1 = Clock::now();
      base_ns[f] = std::min(base_ns[f], Ns(t1 - t0));
    }
  }
  std::vector<double> sorted = base_ns;
  std::sort(sorted.begin(), sorted.end());
  double base = sorted[sorted.size() / 2];
  Report("baseline", base_ns, 0);
  Report("dnlp refresh+frame", dnlp_ns, base);

  // Each builder on its own, after the frame that gave its inputs.
  const char* stage_names[4] = {"  s-curve", "  cross curve+filter", "  blend (points, rate)",
                                "  black/white ext"};
  std::vector<std::vector<double>> stage_ns(4, std::vector<double>(kFrames, 1e18));
  for (int round = 0; round < kRounds; round++) {
    for (int f = 0; f < kFrames; f++) {
      std::memcpy(in->pre_0_gamma, seq[f].data(), sizeof(Hist));
      *in->ve_dnlp_luma_sum = LumaSum(seq[f]);
      dnlp.refresh();
      dnlp.frame(kTotal);
      // Getgmscurve_apl_var shifts the mean back down by 4, and ro_var_d8 holds var / 8, so the
      // shift restores it but for three lost bits. With lmh and bins 8 and 56 the unfiltered
      // extension points are min(128, 200) = 128 and max(896, 850) = 896, unless their rates are
      // zero.
      s32 la4 = ro_luma_avg4 << 4, var = ro_var_d8 << 3, ext[2], lmh[4] = {200, 500, 850, 0};
      u32 sum = 0;
      for (int i = 0; i < 64; i++) sum += in->pre_0_gamma[i];
      auto t0 = Clock::now();
      // The calls write the module's own curves and filter states, so their order matters: the
      // blend reads gmscurve and the filtered clash_curve, and the extension reads clsh_scvbld and
      // ext.
      Getgmscurve_apl_var(gmscurve, la4, var, 4, 4);
      auto t1 = Clock::now();
      get_hist_cross_curve(clash_curve, in->pre_0_gamma, sum, 4, 59);
      clahe_tiir();
      auto t2 = Clock::now();
      cal_bwext_param(ext, 8, 56, lmh);
      dnlp_clsh_sbld(dnlp_adp_mtdrate(la4 >> 6));
      auto t3 = Clock::now();
      dnlp_blkwht_bld(ext, ro_dnlp_brightness, la4 >> 4, la4 >> 6, 8, 56, 4, 59);
      auto t4 = Clock::now();
      Clock::time_point t[5] = {t0, t1, t2, t3, t4};
      for (int i = 0; i < 4; i++) stage_ns[i][f] = std::min(stage_ns[i][f], Ns(t[i + 1] - t[i]));
    }
  }
  for (int i = 0; i < 4; i++) Report(stage_names[i], stage_ns[i], base);

  std::mt19937 rng(96);
  std::vector<int> hist(LC_BLOCK_MAX * LC_HIST_WORDS), nodes(LC_CURVE_WORDS);
  std::vector<double> lc_ns(kFrames, 1e18), lc_base(kFrames, 1e18);
  for (int round = 0; round < kRounds; round++) {
    for (int f = 0; f < kFrames; f++) {
      for (int& v : hist) v = static_cast<int>(rng() % 4000);
      for (int& v : nodes) v = static_cast<int>(rng() % 1024);
      auto t0 = Clock::now();
      // Blocks lie 12 to a row: b = 17 is row 1, column 5, and its six nodes start at nodes[102].
      for (int b = 0; b < LC_BLOCK_MAX; b++)
        lc.nodes_patch(&nodes[b * 6], &hist[b * LC_HIST_WORDS], b / 12, b % 12);
      lc.curve_iir(hist.data(), nodes.data(), 8, 12, 0);
      auto t1 = Clock::now();
      lc_ns[f] = std::min(lc_ns[f], Ns(t1 - t0));
      t0 = Clock::now();
      std::memcpy(curve, nodes.data(), sizeof(curve));
      uint32_t s = 0;
      for (int v : hist) s += static_cast<uint32_t>(v);
      std::memcpy(nodes.data(), curve, sizeof(curve));
      sink = sink + s;
      t1 = Clock::now();
      lc_base[f] = std::min(lc_base[f], Ns(t1 - t0));
    }
  }
  sorted = lc_base;
  std::sort(sorted.begin(), sorted.end());
  Report("lc baseline", lc_base, 0);
  Report("lc 96 patches+filter", lc_ns, sorted[sorted.size() / 2]);

  std::vector<double> fm_ns(kFrames, 1e18);
  for (int round = 0; round < kRounds; round++) {
    for (int f = 0; f < kFrames; f++) {
      for (int i = 0; i < 4; i++) cnt.fmeter0_hcnt[i] = cnt.fmeter1_hcnt[i] = rng();
      auto t0 = Clock::now();
      fm.score(3840, 2160);
      auto t1 = Clock::now();
      fm_ns[f] = std::min(fm_ns[f], Ns(t1 - t0));
    }
  }
  Report("fmeter score", fm_ns, base);
  // Unloading comes before the blocks are withdrawn and before the locals they point to go out of
  // scope.
  driver.Unload("sarvique");
  torvane::kmedia::ServePictureBlocks(nullptr, nullptr, nullptr);
  return sink == 1 ? 2 : 0;
}
