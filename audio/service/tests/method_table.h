// The second method table of IKavriSound (oracle/kavrisound_methods.txt),
// transcribed apart from the generator's input and kept as test data: code,
// name, argument types and result, one method a row in code order.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace servicetest {

struct MethodRow {
  int code;
  std::string name;
  std::vector<std::string> argTypes;  // empty for "-"
  std::string result;
};

inline std::vector<MethodRow> Methods() {
  std::ifstream in(std::string(ORACLE_DIR) + "/kavrisound_methods.txt");
  std::vector<MethodRow> rows;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::vector<std::string> f;
    std::stringstream ss(line);
    std::string part;
    while (std::getline(ss, part, '\t')) f.push_back(part);
    EXPECT_EQ(f.size(), 4u) << line;
    if (f.size() != 4) continue;
    MethodRow row{std::stoi(f[0]), f[1], {}, f[3]};
    if (f[2] != "-") {
      std::stringstream as(f[2]);
      std::string arg;
      while (std::getline(as, arg, ',')) {
        size_t b = arg.find_first_not_of(' ');
        row.argTypes.push_back(arg.substr(b, arg.find(' ', b) - b));
      }
    }
    rows.push_back(row);
  }
  return rows;
}

}  // namespace servicetest
