// For the snapshot benches: a console reporter that also keeps each
// benchmark's throughput, so that a bench can print its table of figures,
// project against baseline, after the runs.
#pragma once

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace torvane::snapshot::testing {

class RateReporter : public benchmark::ConsoleReporter {
 public:
  // Colours only on a terminal, as Google Benchmark's own main decides.
  RateReporter() : ConsoleReporter(isatty(STDOUT_FILENO) ? OO_Color : OO_None) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs) {
      auto it = r.counters.find("bytes_per_second");
      if (!r.error_occurred && it != r.counters.end()) rates_[r.benchmark_name()] = it->second.value;
      if (!r.error_occurred) {
        for (const auto& [name, c] : r.counters) counters_[r.benchmark_name() + "\n" + name] = c.value;
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }
  // Bytes per second of the named run ("BM_X/1/2/real_time"), 0 when absent.
  double Rate(const std::string& name) const {
    auto it = rates_.find(name);
    return it == rates_.end() ? 0 : it->second;
  }
  // A counter of the named run, 0 when absent.
  double Counter(const std::string& name, const std::string& counter) const {
    auto it = counters_.find(name + "\n" + counter);
    return it == counters_.end() ? 0 : it->second;
  }

 private:
  std::map<std::string, double> rates_;
  std::map<std::string, double> counters_;
};

// One row: figure, project and baseline in MB/s, their ratio. Nothing when
// either run is missing.
inline void PrintRatioRow(const std::string& figure, double project, double baseline, const char* what) {
  if (project <= 0 || baseline <= 0) return;
  printf("%-36s %12.0f %12.0f %8.2f   %s\n", figure.c_str(), project / 1e6, baseline / 1e6,
         project / baseline, what);
}
inline void PrintRatioHeader() {
  printf("\n%-36s %12s %12s %8s   baseline\n", "figure", "project MB/s", "base MB/s", "ratio");
}

// The wall-clock seconds fn takes.
inline double Seconds(const std::function<void()>& fn) {
  const auto t0 = std::chrono::steady_clock::now();
  fn();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Measured work and its baselines interleaved in one run, so that all of
// them see the same machine: every iteration runs each pass once, the first
// one rotated by one per iteration. A pass returns the seconds it measured
// (its own set-up untimed); pass 0 is the project, whose seconds are the
// iteration's time (UseManualTime). Counters, for bytes moved per pass:
// "<name>" bytes per second of each pass over the whole run, and per
// baseline "ratio_<name>" (project rate / baseline rate over the run) and
// "min_<name>", "max_<name>" (the range of the iterations' ratios).
struct Pass {
  std::string name;
  std::function<double()> run;
};
inline void RunInterleaved(benchmark::State& state, const std::vector<Pass>& passes, double bytes) {
  std::vector<std::vector<double>> seconds(passes.size());
  size_t first = 0;
  for (auto _ : state) {
    for (size_t k = 0; k < passes.size(); k++) {
      const size_t i = (first + k) % passes.size();
      seconds[i].push_back(passes[i].run());
    }
    state.SetIterationTime(seconds[0].back());
    first = (first + 1) % passes.size();
  }
  auto total = [](const std::vector<double>& v) {
    double t = 0;
    for (double x : v) t += x;
    return t;
  };
  const double iterations = static_cast<double>(seconds[0].size());
  for (size_t i = 0; i < passes.size(); i++) {
    state.counters[passes[i].name] = iterations * bytes / total(seconds[i]);
    if (i == 0) continue;
    double lo = 1e300, hi = 0;
    for (size_t n = 0; n < seconds[0].size(); n++) {
      lo = std::min(lo, seconds[i][n] / seconds[0][n]);
      hi = std::max(hi, seconds[i][n] / seconds[0][n]);
    }
    state.counters["ratio_" + passes[i].name] = total(seconds[i]) / total(seconds[0]);
    state.counters["min_" + passes[i].name] = lo;
    state.counters["max_" + passes[i].name] = hi;
  }
}

// A row of an interleaved run: the project's pass against one baseline, and
// the range of the iterations' ratios.
inline void PrintInterleavedRow(const RateReporter& r, const std::string& run, const std::string& figure,
                                const std::string& project, const std::string& baseline,
                                const std::string& what) {
  char range[64];
  snprintf(range, sizeof range, " (interleaved; passes %.2f-%.2f)", r.Counter(run, "min_" + baseline),
           r.Counter(run, "max_" + baseline));
  PrintRatioRow(figure, r.Counter(run, project), r.Counter(run, baseline), (what + range).c_str());
}

}  // namespace torvane::snapshot::testing
