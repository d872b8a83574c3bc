// Virtual:X INI test runs: the walk of a test file (common section, case
// blocks, case 666) and its setting lines ("option = value").
#pragma once

#include <cstdio>
#include <functional>

#include "vx_cmd.h"

namespace sonquaverk {

// Where INI test files live on the device (mapped under the path root).
inline constexpr const char* kVxIniDir = "/vendor/etc/audio_config";
// The case number that applies every line after the common section.
inline constexpr int kVxAllLinesCase = 666;
// Room of an INI line's name and value.
inline constexpr size_t kVxIniNameRoom = 63;
inline constexpr size_t kVxIniValueRoom = 15;

// Sends one record to the effect; the effect's status (0 accepted).
using VxParamSender = std::function<int(Virtualx_param_s&)>;

// One setting line: the name and value between spaces, the value's
// trailing non-digits dropped, sent as a fresh record and reported. 0 when
// the effect accepted it; -1 for a refused, unknown or malformed line (too
// short, no "=", a name over 63 or a value over 15 characters), which sends
// nothing.
int SetParamForFileLine(const VxParamSender& send, const char* line);

// Walks an open test file for `testCase` (0..200, or 666) and hands each
// setting line to SetParamForFileLine: the common section after the first
// line holding "common" up to the first line holding "#", then the first
// selected case block up to its "#" line (or, for 666, every remaining
// line). Prints the end-of-common-section line; returns the count of the
// block's setting lines (none for 666).
int WalkVxIniFile(std::FILE* file, int testCase, const VxParamSender& send);

}  // namespace sonquaverk
