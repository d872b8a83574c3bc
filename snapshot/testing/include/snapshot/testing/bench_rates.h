// For the snapshot benches: a console reporter that also keeps each
// benchmark's throughput, so that a bench can print its table of figures,
// project against baseline, after the runs.
#pragma once

#include <benchmark/benchmark.h>
#include <unistd.h>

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

}  // namespace torvane::snapshot::testing
