// Requests for the dumper's standard input, well-formed or broken on purpose.
#pragma once

#include <sys/types.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "dumper.h"

namespace quibra_test {

struct RequestSpec {
  pid_t pid = 0;
  pid_t crashed_tid = 0;
  int32_t api_level = 30;
  int64_t crash_time_us = 1700000000123456;
  int64_t start_time_us = 1699999990000000;
  int32_t utc_offset = 0;
  int32_t options[kOptionCount] = {};
  int signal = SIGSEGV;
  int signal_code = 1;  // SEGV_MAPERR
  std::array<std::string, kRequestStrings> strings;
  // Broken requests: lengths written instead of the strings' own, and the
  // request cut after this many bytes.
  std::optional<std::array<uint32_t, kRequestStrings>> lengths;
  std::optional<size_t> cut_at;
};

// A spec for process pid (its tid the crashed one) whose six output files
// are created in dir, with device strings of its own.
RequestSpec DefaultRequest(const std::string& dir, pid_t pid);
std::string OutputPath(const std::string& dir, int index);  // F1 is index 0

// The request's bytes: the 1008-byte block and the strings.
std::string BuildRequest(const RequestSpec& spec);

}  // namespace quibra_test
