// Fuzzes the Virtual:X INI walk and its setting-line parser: the first byte
// chooses the case number (some of 0..7, or 666) and whether the effect
// refuses, the rest is the test file.
#include <console.h>
#include <vx_ini.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static std::FILE* sink = std::fopen("/dev/null", "w");
  sonquaverk::SetConsole(sink);
  if (size == 0) return 0;
  const int testCase = (data[0] & 0x7F) == 0x7F ? sonquaverk::kVxAllLinesCase : data[0] & 7;
  const bool refuse = (data[0] & 0x80) != 0;
  std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  size_t sent = 0;
  sonquaverk::VxParamSender send = [&](sonquaverk::Virtualx_param_s& p) {
    // A record is whole: psize 4, vsize 4 or 16, a known id.
    if (p.psize != 4 || (p.vsize != 4 && p.vsize != 16) || p.cmd < 0) __builtin_trap();
    ++sent;
    return refuse ? -22 : 0;
  };
  if (!text.empty()) {
    std::FILE* file = fmemopen(text.data(), text.size(), "r");
    if (file != nullptr) {
      int applied = sonquaverk::WalkVxIniFile(file, testCase, send);
      if (applied < 0) __builtin_trap();
      std::fclose(file);
    }
  }
  // Each line on its own, as a C string.
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    end = end == std::string::npos ? text.size() : end + 1;
    std::string line = text.substr(at, end - at);
    line.resize(std::strlen(line.c_str()));  // up to an embedded NUL
    sonquaverk::SetParamForFileLine(send, line.c_str());
    at = end;
  }
  return 0;
}
