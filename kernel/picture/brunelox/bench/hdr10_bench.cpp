// Time of one HDR10 hook call (model 0, tmo_en 1, debug off) over a
// 1000-frame 3840x2160 sequence, against a baseline measured in the same run:
// copying the call's inputs and outputs (block, both histograms, 214 words)
// and one pass summing the histogram. Median and worst per call, as a share
// of a 60 Hz frame and as a ratio to the baseline.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

#include "torvane/kmedia.h"
#include "torvane/kshim.h"

extern "C" {
#include "tvn_media_hdr10.h"
}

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

}  // namespace

int main() {
  std::vector<Frame> frames = MakeSequence();
  tmo_param_block block{};
  FakeMediaDriver driver(&block);
  if (driver.Load("brunelox") != 0) return 1;
  Frame fixed;
  tvn_media_hdr10_fixed_frame(&block, fixed.hist, fixed.vpp);  // the documented tuning
  block.hist_hsize = 3840;
  block.hist_vsize = 2160;
  block.tmo_en = 1;
  block.tmo_model = 0;

  std::vector<double> hook(kFrames, 1e18), base(kFrames, 1e18);
  double hook_worst_call = 0;
  int worst_round = 0, worst_frame = 0, over_budget = 0, over_10us = 0;
  TmoOut out{}, copy_out{};
  tmo_param_block copy_block;
  Frame copy_frame;
  volatile uint64_t sink = 0;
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
      base[i] = std::min(base[i], Ns(t1 - t0));
      hook[i] = std::min(hook[i], Ns(t2 - t1));
      over_budget += Ns(t2 - t1) > kFrameNs * 0.002;
      over_10us += Ns(t2 - t1) > 10000;
      if (Ns(t2 - t1) > hook_worst_call) {
        hook_worst_call = Ns(t2 - t1);
        worst_round = round;
        worst_frame = i;
      }
    }
  }
  driver.Unload("brunelox");
  std::vector<double> sorted_base = base;
  std::sort(sorted_base.begin(), sorted_base.end());
  std::printf("HDR10 hook, model 0, tmo_en 1, %d frames of 3840x2160, best of %d rounds per frame\n", kFrames,
              kRounds);
  Report("baseline", base, 0);
  Report("hook", hook, sorted_base[kFrames / 2]);
  std::printf("hook      worst single call %.0f ns (%.4f %%), round %d frame %d (preemption or a cold cache)\n",
              hook_worst_call, 100 * hook_worst_call / kFrameNs, worst_round, worst_frame);
  std::printf("budget: 0.2 %% of a frame = %.0f ns; calls over it %d, over 10 us %d, of %d\n",
              kFrameNs * 0.002, over_budget, over_10us, kFrames * kRounds);
  return sink == 42 ? 2 : 0;
}
