// Prints what the INI reader made of each file named on the command line:
// per file a line "FILE path", then "S name" per section and "K key\tvalue"
// per key, in order; names and texts escaped as \xNN outside printable ASCII.
#include <cstdio>
#include <string>

#include "inicpp.h"

namespace {
std::string Escape(const std::string& s) {
  std::string out;
  for (unsigned char c : s) {
    if (c < 0x21 || c > 0x7e || c == '\\') {
      char buf[8];
      snprintf(buf, sizeof(buf), "\\x%02x", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}
}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    inicpp::IniManager ini(argv[i]);
    ini.parse();
    printf("FILE %s\n", argv[i]);
    for (const auto& [name, sec] : ini.sections()) {
      printf("S %s\n", Escape(name).c_str());
      for (const auto& [key, node] : sec.values)
        printf("K %s\t%s\n", Escape(key).c_str(), Escape(node.value).c_str());
    }
  }
  return 0;
}
