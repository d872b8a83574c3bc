// The INI reader on arbitrary file contents, with every conversion of every key.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "inicpp.h"

// Writes each input to a temporary file named after the process, parses it and pushes the
// resulting keys through conversion and trimming; results are not compared, so a failure shows as
// a crash or sanitizer report.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string path = "/tmp/ini_fuzzer." + std::to_string(getpid()) + ".ini";
  FILE* f = fopen(path.c_str(), "wb");
  if (!f) return 0;
  fwrite(data, 1, size, f);
  fclose(f);
  inicpp::IniManager ini(path);
  ini.parse();
  for (const auto& [name, sec] : ini.sections()) {
    inicpp::section copy = ini[name];
    for (const auto& [key, node] : copy.values) {
      (void)copy.toInt(key);
      (void)copy.toDouble(key);
      // trimEdges edits in place, hence the copy.
      std::string text = node.value;
      inicpp::IniManager::trimEdges(text);
    }
  }
  (void)ini["no such section"].toInt("k");
  return 0;
}
