// Time of one HDR10 hook call (tmo_en 1, debug off; model 0, then models 1
// to 3 with soft_clip_en 0 and 1) over a 1000-frame 3840x2160 sequence, against a baseline measured in the same run:
// copying the call's inputs and outputs (block, both histograms, 214 words)
// and one pass summing the histogram. Median and worst per call, as a share
// of a 60 Hz frame and as a ratio to the baseline.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "torvane/kmedia.h"
#include "torvane/kshim.h"

extern "C" {
#include "hdr10_tmo.h"
#include "tvn_media_hdr10.h"
}
#undef min  // the kernel shim's macros, not wanted beside std::min
#undef max

namespace {

using Clock = std::chrono::steady_clock;
using torvane::kmedia::FakeMediaDriver;
using torvane::kmedia::TmoOut;

constexpr int kFrames = 1000;
constexpr int kRounds = 5;  // the sequence is played this often; each frame keeps its best
constexpr double kFrameNs = 1e9 / 60;

struct Frame {
  uint32_t hist[TMO_HDR_HIST_NUM];
  uint16_t vpp[TMO_VPP_HIST_NUM];
};

// Scenes of 50 to 200 frames: a random shape per scene, small noise per frame.
std::vector<Frame> MakeSequence() {
  std::mt19937 rng(2160);
  std::vector<Frame> frames(kFrames);
  std::vector<double> shape(TMO_HDR_HIST_NUM);
  int left = 0;
  const uint32_t total = 3840 * 2160;
  for (Frame& f : frames) {
    if (left-- <= 0) {
      left = std::uniform_int_distribution<int>(50, 200)(rng);
      int lo = std::uniform_int_distribution<int>(0, 80)(rng);
      int hi = std::uniform_int_distribution<int>(lo + 8, 127)(rng);
      for (int i = 0; i < TMO_HDR_HIST_NUM; i++)
        shape[i] = i >= lo && i <= hi ? std::uniform_real_distribution<double>(0.2, 1)(rng) : 0;
    }
    double sum = 0;
    std::vector<double> w(TMO_HDR_HIST_NUM);
    for (int i = 0; i < TMO_HDR_HIST_NUM; i++)
      sum += w[i] = shape[i] * std::uniform_real_distribution<double>(0.95, 1.05)(rng);
    uint32_t used = 0;
    int top = 0;
    for (int i = 0; i < TMO_HDR_HIST_NUM; i++) {
      f.hist[i] = static_cast<uint32_t>(total * (w[i] / sum));
      used += f.hist[i];
      if (f.hist[i]) top = i;
    }
    f.hist[top] += total - used;
    for (int i = 0; i < TMO_VPP_HIST_NUM; i++) f.vpp[i] = static_cast<uint16_t>(rng());
  }
  return frames;
}

double Ns(Clock::duration d) { return std::chrono::duration<double, std::nano>(d).count(); }

void Report(const char* name, std::vector<double> ns, double baseline_median) {
  std::sort(ns.begin(), ns.end());
  double median = ns[ns.size() / 2], worst = ns.back();
  std::printf("%-9s median %8.0f ns (%.4f %% of a 60 Hz frame)  worst %8.0f ns (%.4f %%)", name, median,
              100 * median / kFrameNs, worst, 100 * worst / kFrameNs);
  if (baseline_median > 0) std::printf("  median %.1fx baseline", median / baseline_median);
  std::printf("\n");
}

struct Result {
  std::vector<double> hook, base;
  double worst_call = 0;
  int worst_round = 0, worst_frame = 0, over_budget = 0, over_10us = 0;
};

// One case: a fresh load, one warm-up frame (models 1 to 3 take a preset on
// their first frame), then the sequence kRounds times.
Result Run(const std::vector<Frame>& frames, int model, int soft_clip_en) {
  tmo_param_block block{};
  FakeMediaDriver driver(&block);
  Result r;
  if (driver.Load("brunelox") != 0) std::exit(1);
  torvane::kshim::SetParam("brunelox", "soft_clip_en", soft_clip_en ? "1" : "0");
  Frame fixed;
  if (model == 0)
    tvn_media_hdr10_fixed_frame(&block, fixed.hist, fixed.vpp);  // the documented tuning
  else
    tvn_media_hdr10_model2_frame(&block, fixed.hist, fixed.vpp);
  block.hist_hsize = 3840;
  block.hist_vsize = 2160;
  block.tmo_en = 1;
  block.tmo_model = model;
  r.hook.assign(kFrames, 1e18);
  r.base.assign(kFrames, 1e18);
  TmoOut out{}, copy_out{};
  tmo_param_block copy_block;
  Frame copy_frame;
  volatile uint64_t sink = 0;
  block.hook(out.data(), &block, const_cast<uint32_t*>(frames[0].hist), const_cast<uint16_t*>(frames[0].vpp));
  for (int round = 0; round < kRounds; round++) {
    for (int i = 0; i < kFrames; i++) {
      const Frame& f = frames[i];
      auto t0 = Clock::now();
      std::memcpy(&copy_block, &block, sizeof block);
      std::memcpy(&copy_frame, &f, sizeof f);
      std::memcpy(copy_out.data(), out.data(), sizeof out);
      uint64_t sum = 0;
      for (uint32_t c : copy_frame.hist) sum += c;
      sink = sink + sum + static_cast<uint64_t>(copy_out[7]) + static_cast<uint64_t>(copy_block.tmo_en);
      auto t1 = Clock::now();
      block.hook(out.data(), &block, const_cast<uint32_t*>(f.hist), const_cast<uint16_t*>(f.vpp));
      auto t2 = Clock::now();
      double ns = Ns(t2 - t1);
      r.base[i] = std::min(r.base[i], Ns(t1 - t0));
      r.hook[i] = std::min(r.hook[i], ns);
      r.over_budget += ns > kFrameNs * 0.002;
      r.over_10us += ns > 10000;
      if (ns > r.worst_call) {
        r.worst_call = ns;
        r.worst_round = round;
        r.worst_frame = i;
      }
    }
  }
  driver.Unload("brunelox");
  return r;
}

// Median ns of `reps` runs of fn (each run `inner` calls), per run.
template <typename Fn>
double Median(Fn fn, int reps = 2001) {
  std::vector<double> ns(reps);
  for (double& v : ns) {
    auto t0 = Clock::now();
    fn();
    v = Ns(Clock::now() - t0);
  }
  std::sort(ns.begin(), ns.end());
  return ns[reps / 2];
}

// The parts of models 1 to 3 that cost most: the 148 samplings of the 13- or
// the 49-point curve and the soft clip with its 24 PQ gamma steps.
void Parts() {
  tmo_param_block block{};
  uint32_t hist[TMO_HDR_HIST_NUM];
  uint16_t vpp[TMO_VPP_HIST_NUM];
  tvn_media_hdr10_model2_frame(&block, hist, vpp);
  s64 px[TMO_POINT_NUM], py[TMO_POINT_NUM], x2[TMO_SOFT_NUM], y2[TMO_SOFT_NUM], pyc[TMO_POINT_NUM];
  for (int k = 0; k < TMO_POINT_NUM; k++) {
    px[k] = tmo_eotf(block.eotf_lut, k < 5 ? 128 * k * 256 : (512 + 64 * (k - 4)) * 256);
    py[k] = (static_cast<s64>(k) << 28) / 12;
  }
  volatile s64 sink = 0;
  double s13 = Median([&] {
    for (int n = 1; n < TMO_OGAIN_NUM; n++) sink = sink + oo_gain(px, py, s64(tmo_grid[n] >> 4), 8);
  });
  s64 codes[TMO_POINT_NUM] = {0, 128, 256, 384, 512, 576, 640, 704, 768, 832, 896, 960, 1024};
  double clip = Median([&] {
    std::memcpy(pyc, py, sizeof py);
    std::memset(x2, 0, sizeof x2);
    std::memset(y2, 0, sizeof y2);
    soft_clip(&block, y2, x2, pyc, codes, 11);
    sink = sink + y2[20];
  });
  double s49 = Median([&] {
    for (int n = 1; n < TMO_OGAIN_NUM; n++)
      sink = sink + tmo_sample_gain(x2, y2, TMO_SOFT_NUM, s64(tmo_grid[n] >> 4), 8);
  });
  double pq = Median([&] {
    for (int j = 1; j < 25; j++) sink = sink + pqoetf((s64(j) << 28) / 24 * 16);
  });
  std::printf("parts: 148 samplings of the 13-point curve %.0f ns, of the 49-point curve %.0f ns; "
              "soft clip (24 PQ gamma steps, 48 EOTF lookups) %.0f ns, of it 24 pqoetf %.0f ns\n",
              s13, s49, clip, pq);
}

}  // namespace

int main() {
  std::vector<Frame> frames = MakeSequence();
  std::printf("HDR10 hook, tmo_en 1, %d frames of 3840x2160, best of %d rounds per frame; budget 0.2 %% of a "
              "frame = %.0f ns\n", kFrames, kRounds, kFrameNs * 0.002);
  struct Case {
    const char* name;
    int model, soft_clip_en;
  } cases[] = {{"model 0", 0, 0},        {"model 1", 1, 0},        {"model 1 sc", 1, 1}, {"model 2", 2, 0},
               {"model 2 sc", 2, 1},     {"model 3", 3, 0},        {"model 3 sc", 3, 1}};
  for (const Case& c : cases) {
    Result r = Run(frames, c.model, c.soft_clip_en);
    std::vector<double> sorted_base = r.base;
    std::sort(sorted_base.begin(), sorted_base.end());
    std::printf("-- %s (soft_clip_en %d)\n", c.name, c.soft_clip_en);
    Report("baseline", r.base, 0);
    Report("hook", r.hook, sorted_base[kFrames / 2]);
    std::printf("hook      worst single call %.0f ns (%.4f %%), round %d frame %d; over budget %d, over 10 us %d, "
                "of %d\n", r.worst_call, 100 * r.worst_call / kFrameNs, r.worst_round, r.worst_frame,
                r.over_budget, r.over_10us, kFrames * kRounds);
  }
  Parts();
  return 0;
}
