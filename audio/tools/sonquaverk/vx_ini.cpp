/*
 * Runs a chosen test case from an INI file against an effect. The walk reads one line at a time
 * and moves only forward through its states, from the lines before the common section to the end
 * of one block. It hands setting lines to SetParamForFileLine, which parses a line, looks its
 * option up and passes a record to the caller's send function. A refused line is reported and the
 * walk goes on. The file stays the caller's to close.
 */
#include "vx_ini.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>

#include "console.h"

namespace sonquaverk {
namespace {

bool Holds(const char* line, const char* text) { return std::strstr(line, text) != nullptr; }

void RemoveSpaces(std::string& s) {
  std::string kept;
  for (char c : s) {
    if (std::isspace(static_cast<unsigned char>(c)) == 0) kept += c;
  }
  s = kept;
}

// A case header: "case_" with a number N and, anywhere, "~" with a number
// M. It selects its block for N, or for N < case <= M.
bool SelectsCase(const char* line, int testCase) {
  const char* at = std::strstr(line, "case_");
  int first = 0;
  // For "[case_2 ~ 4]" first is 2 and last is 4, %d skipping the blank, so cases 2, 3 and 4 select
  // the block.
  if (at == nullptr || std::sscanf(at + 5, "%d", &first) != 1) return false;
  if (first == testCase) return true;
  const char* tilde = std::strchr(line, '~');
  int last = 0;
  if (tilde == nullptr || std::sscanf(tilde + 1, "%d", &last) != 1) return false;
  return first < testCase && last >= testCase;
}

// Reads one line whole (any length), its line break kept.
class LineReader {
 public:
  explicit LineReader(std::FILE* file) : file_(file) {}
  ~LineReader() { std::free(line_); }
  LineReader(const LineReader&) = delete;
  LineReader& operator=(const LineReader&) = delete;
  // getline reuses and may move the buffer, so a returned line holds only until the next call.
  const char* next() { return getline(&line_, &room_, file_) < 0 ? nullptr : line_; }

 private:
  std::FILE* file_;
  char* line_ = nullptr;
  size_t room_ = 0;
};

}  // namespace

int SetParamForFileLine(const VxParamSender& send, const char* line) {
  static const char kFunction[] = "set_param_for_file_cmd_line";
  const char* eq = line != nullptr ? std::strchr(line, '=') : nullptr;
  if (line == nullptr || std::strlen(line) <= 3 || eq == nullptr) {
    Text("%s() Invalid setting line:%s\n", kFunction, line != nullptr ? line : "(null)");
    return -1;
  }
  // The name before the first "=", the value up to the next one.
  const char* valueEnd = std::strchr(eq + 1, '=');
  std::string name(line, eq);
  std::string value = valueEnd != nullptr ? std::string(eq + 1, valueEnd) : std::string(eq + 1);
  // Measured before spaces are removed, so blanks, a trailing remark and the line break count: "30
  // ; louder" and its break take 13 of the 15.
  if (name.size() > kVxIniNameRoom || value.size() > kVxIniValueRoom) {
    Text("%s() Invalid setting line:%s\n", kFunction, line);
    return -1;
  }
  RemoveSpaces(name);
  // With the spaces gone, the loop below cuts back to the last digit: "30;louder" becomes "30",
  // and a value without digits becomes empty.
  RemoveSpaces(value);
  while (!value.empty() && std::isdigit(static_cast<unsigned char>(value.back())) == 0) value.pop_back();
  const VXCmd* cmd = get_VXCmd_from_param_name(name.c_str());
  if (cmd == nullptr) {
    Text("[Failed] Not find VxCmd for ParamName:%s\n", name.c_str());
    return -1;
  }
  // Cleared, so an integer option with no number sends 0.
  Virtualx_param_s param = {};
  init_effect_param_data(&param, cmd->paramIndex, value.c_str());
  int status = send(param);
  Text("[setParameter] [%s] [%s=%s]\n", status == 0 ? "OK" : "NG", name.c_str(), value.c_str());
  return status == 0 ? 0 : -1;
}

int WalkVxIniFile(std::FILE* file, int testCase, const VxParamSender& send) {
  enum class At { kBeforeCommon, kCommon, kCases, kBlock, kEverything };
  At at = At::kBeforeCommon;
  int applied = 0;
  LineReader lines(file);
  for (const char* line; (line = lines.next()) != nullptr;) {
    switch (at) {
      case At::kBeforeCommon:
        if (Holds(line, "common")) at = At::kCommon;
        break;
      case At::kCommon:
        if (Holds(line, "#")) {
          Text("[Test case %d] load common setting done!\n", testCase);
          at = testCase == kVxAllLinesCase ? At::kEverything : At::kCases;
        } else {
          SetParamForFileLine(send, line);
        }
        break;
      case At::kCases:
        if (SelectsCase(line, testCase)) at = At::kBlock;
        break;
      case At::kBlock:
        if (Holds(line, "#")) return applied;
        SetParamForFileLine(send, line);
        // Counts the lines handed on, refused and blank ones included.
        ++applied;
        break;
      case At::kEverything:
        SetParamForFileLine(send, line);
        break;
    }
  }
  return applied;
}

}  // namespace sonquaverk
