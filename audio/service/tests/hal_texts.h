// The texts the HAL model received (writes only) from entry `from` on.
#pragma once

#include <string>
#include <vector>

#include "torvane/audio/hal_model.h"

inline std::vector<std::string> HalTexts(size_t from = 0) {
  std::vector<std::string> out;
  auto log = torvane::audio::hal::log();
  for (size_t i = from; i < log.size(); ++i) {
    if (!log[i].get) out.push_back(log[i].text);
  }
  return out;
}
