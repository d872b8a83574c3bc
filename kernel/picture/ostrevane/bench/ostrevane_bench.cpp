// Time of one vertical-sync hook call with "cmpr_collect" and an OD pattern
// (period 0: a colour change every sync) on the list, against a baseline
// measured in the same run: the two callbacks' register work called directly
// (the same register callbacks) plus one empty irqsave lock pair. Median and
// worst per call over rounds of calls; the hook runs in hard IRQ, so the
// budget is 1 us.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "torvane/kmedia.h"
#include "torvane/kshim.h"

extern "C" {
#include <linux/spinlock.h>

#include "ostrevane.h"
}
#undef min
#undef max

namespace {

using Clock = std::chrono::steady_clock;
namespace kshim = torvane::kshim;
using torvane::kmedia::FakeTconDriver;
using torvane::kmedia::TconRegisters;

constexpr int kCalls = 20000;
constexpr int kRounds = 5;  // each call index keeps its best round

DEFINE_SPINLOCK(g_base_lock);

// The baseline: what the two callbacks do through the register callbacks
// (cmpr_collect: two field reads; the OD colour: three field writes), and
// one irqsave lock pair.
void Baseline(tcon_plugin_block* blk, uint32_t colour) {
  unsigned long flags;
  spin_lock_irqsave(&g_base_lock, flags);
  spin_unlock_irqrestore(&g_base_lock, flags);
  if (blk->reg_get_bits(blk, 32, 0x263, 31, 1)) blk->reg_get_bits(blk, 32, 0x267, 0, 24);
  blk->reg_set_bits(blk, 32, 0x204, colour, 0, 12);
  blk->reg_set_bits(blk, 32, 0x204, colour, 12, 12);
  blk->reg_set_bits(blk, 32, 0x231, colour, 0, 12);
}

struct Figures {
  double median, worst;
};

template <typename F>
Figures Time(F&& call) {
  std::vector<double> best(kCalls, 1e18);
  for (int r = 0; r < kRounds; ++r)
    for (int i = 0; i < kCalls; ++i) {
      auto t0 = Clock::now();
      call(i);
      double ns = std::chrono::duration<double, std::nano>(Clock::now() - t0).count();
      best[i] = std::min(best[i], ns);
    }
  std::vector<double> sorted = best;
  std::sort(sorted.begin(), sorted.end());
  return {sorted[sorted.size() / 2], sorted.back()};
}

}  // namespace

int main() {
  tcon_config cfg{};
  cfg.config_size = sizeof(cfg);
  cfg.chip_type = 10;
  char buf0[16], buf1[16];
  tcon_plugin_block blk{};
  blk.para_ver = TCON_PARA_VER;
  blk.para_size = sizeof(blk);
  blk.valid = 1;
  blk.tcon_state = 1;
  blk.data_buf0 = buf0;
  blk.data_buf1 = buf1;
  blk.config = &cfg;
  FakeTconDriver driver(&blk);
  TconRegisters regs(&blk);
  regs.Set(0x263, 1u << 31);
  regs.Set(0x267, 12345);
  if (kshim::ModuleInit("ostrevane") != 0) return 1;
  kshim::RunDueWork();
  static const char kStart[] = "od pattern 0 10 20 30 40 50 60";
  blk.debug_store_hook(&blk, kStart, sizeof(kStart) - 1);
  tcon_vsync_fn hook = blk.vsync_hook;
  if (!hook) return 1;

  Figures base{}, vs{};
  for (int rep = 0; rep < 2; ++rep) {  // interleaved twice, the better of each kept
    regs.ClearLog();
    Figures b = Time([&](int i) { Baseline(&blk, static_cast<uint32_t>(i)); });
    regs.ClearLog();
    Figures h = Time([&](int) { hook(&blk); });
    if (rep == 0 || b.median < base.median) base = b;
    if (rep == 0 || h.median < vs.median) vs = h;
  }
  regs.ClearLog();
  static const char kStop[] = "od pattern stop";
  blk.debug_store_hook(&blk, kStop, sizeof(kStop) - 1);
  kshim::ModuleExit("ostrevane");

  std::printf("%-34s %10s %10s\n", "vertical-sync hook (ns per call)", "median", "worst");
  std::printf("%-34s %10.0f %10.0f\n", "hook: cmpr_collect + od_pattern", vs.median, vs.worst);
  std::printf("%-34s %10.0f %10.0f\n", "baseline: callbacks + lock pair", base.median, base.worst);
  std::printf("%-34s %10.2f %10.2f\n", "ratio", vs.median / base.median, vs.worst / base.worst);
  std::printf("budget 1000 ns: median %s, worst %s\n", vs.median < 1000 ? "met" : "MISSED",
              vs.worst < 1000 ? "met" : "MISSED");
  return 0;
}
