/*
 * Builds the byte stream a dumper reads: a fixed block, then the strings end to end. A test takes
 * a spec from DefaultRequest, changes fields to suit and passes it to BuildRequest. The same path
 * makes broken requests, through lengths that disagree with the strings or an early cut.
 */
#include "request_writer.h"

#include <cstring>
#include <fstream>

namespace quibra_test {

std::string OutputPath(const std::string& dir, int index) { return dir + "/f" + std::to_string(index + 1); }

RequestSpec DefaultRequest(const std::string& dir, pid_t pid) {
  RequestSpec spec;
  spec.pid = pid;
  spec.crashed_tid = pid;
  for (int i = 0; i < kOutputFiles; ++i) {
    spec.strings[i] = OutputPath(dir, i);
    // The temporary stream creates the file, or empties an old one, and closes it at once.
    std::ofstream(spec.strings[i], std::ios::trunc);
  }
  spec.strings[STR_OS_VERSION] = "11";
  spec.strings[STR_KERNEL_VERSION] = "Linux version 6.12.0 (builder@torvane)";
  spec.strings[STR_ABI_LIST] = "armeabi-v7a,armeabi";
  spec.strings[STR_MANUFACTURER] = "Torvane";
  spec.strings[STR_BRAND] = "Torvane";
  spec.strings[STR_MODEL] = "TV-4K-55";
  spec.strings[STR_FINGERPRINT] = "torvane/tv4k/tv4k:11/RTV1.201/42:user/release-keys";
  spec.strings[STR_APP_ID] = "org.torvane.launcher";
  spec.strings[STR_APP_VERSION] = "3.2.1";
  return spec;
}

std::string BuildRequest(const RequestSpec& spec) {
  dumper_request block;
  memset(&block, 0, sizeof block);
  block.crashed_tid = spec.crashed_tid;
  siginfo_t info;
  memset(&info, 0, sizeof info);
  info.si_signo = spec.signal;
  info.si_code = spec.signal_code;
  memcpy(block.siginfo, &info, sizeof info);
  block.crash_time_us = spec.crash_time_us;
  block.api_level = spec.api_level;
  block.pid = spec.pid;
  block.start_time_us = spec.start_time_us;
  block.utc_offset = spec.utc_offset;
  memcpy(block.options, spec.options, sizeof block.options);
  for (int i = 0; i < kRequestStrings; ++i) {
    // Replaced lengths change only the block; the strings still follow whole.
    block.string_lengths[i] =
        spec.lengths ? (*spec.lengths)[i] : static_cast<uint32_t>(spec.strings[i].size());
  }
  std::string bytes(reinterpret_cast<const char*>(&block), sizeof block);
  // Nothing separates the strings, so string_lengths alone tells where each one ends.
  for (const std::string& s : spec.strings) bytes += s;
  // Only shortens: 0 gives an empty request, and a cut past the end changes nothing.
  if (spec.cut_at && *spec.cut_at < bytes.size()) bytes.resize(*spec.cut_at);
  return bytes;
}

}  // namespace quibra_test
