// A scripted double of the per-standard chip layers and of the FEC lock flag
// for the glue's tests: every call is recorded with its argument, answers
// with the status and outputs a test scripted (neutral ones otherwise), and
// each mode set writes one marker register (0xee:<standard>) through the
// register layer, so that the chip it reached shows in that chip's write log.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <vector>

extern "C" {
#include "atbm78x.h"
#include <linux/compiler.h>
}

namespace dravoline_test {

// Marker offsets of the mode sets.
constexpr uint8_t kMarkerBase = 0xee;
constexpr uint8_t kMarkerSatellite = 5, kMarkerTerrestrial = 2, kMarkerCable = 0;

struct StandardDouble {
  void Reset() { *this = StandardDouble(); }
  // The next calls of `name` give these outputs, one each; the last repeats.
  void Script(const std::string& name, std::vector<int64_t> values) {
    outputs[name] = std::deque<int64_t>(values.begin(), values.end());
  }
  int64_t Next(const std::string& name, int64_t neutral);
  // Calls by name ("ATBM78xSetDVBTxMode(8000)" with the argument, when there is one).
  int Count(const std::string& name) const;

  std::map<std::string, uint8_t> status;  // by function name; 0 when absent
  std::map<std::string, std::deque<int64_t>> outputs;
  ATBM78x_DVBSx_SIGNAL_PARAMS sat_params{};
  ATBM78x_DVBT_PARAMS t_params{};
  ATBM78x_DVBT2_PARAMS t2_params{};
  std::vector<std::string> calls;
};

StandardDouble& Double();

}  // namespace dravoline_test
