// INI test runs: which lines of a test file reach the effect for a case
// number, and how one setting line becomes a record.
#include <gtest/gtest.h>
#include <vx_ini.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "captured_console.h"

namespace sonquaverk::testing {
namespace {

// "id=int" or "id:'text'" for a record; checks the record's sizes.
std::string Describe(const Virtualx_param_s& p) {
  // These checks run inside the sender, so each record that a walk or a line sends is tested for
  // its header, whatever the test itself compares.
  EXPECT_EQ(p.status, 0);
  EXPECT_EQ(p.psize, 4u);
  if (IsVxIntParam(p.cmd)) {
    EXPECT_EQ(p.vsize, 4u);
    return std::to_string(p.cmd) + "=" + std::to_string(VxIntValue(p));
  }
  EXPECT_EQ(p.vsize, 16u);
  // The length is limited to 16 because a text that fills the value area has no terminating zero.
  return std::to_string(p.cmd) + ":'" +
         std::string(reinterpret_cast<const char*>(p.data),
                     strnlen(reinterpret_cast<const char*>(p.data), 16)) +
         "'";
}

// Records every record sent; refuses the ids in `refused`.
struct Recorder {
  // Records in the order they arrive, refused ones included.
  std::vector<std::string> sent;
  std::vector<int32_t> refused;
  // The returned function keeps a pointer to this Recorder, which must therefore stay alive and in
  // place for as long as the sender is in use.
  VxParamSender sender() {
    return [this](Virtualx_param_s& p) {
      // Noted before the refusal check, so a refused id still appears in sent; tests can tell a
      // line that was refused from one that never became a record.
      sent.push_back(Describe(p));
      for (int32_t id : refused) {
        if (p.cmd == id) return -22;
      }
      return 0;
    };
  }
};

struct Walked {
  int applied;
  std::vector<std::string> sent;
  std::string printed;
};

// Runs one walk over text as if it were a file and returns the count, the records and the printed
// messages together. Ids in refused get -22 from the sender.
Walked Walk(const std::string& text, int testCase, std::vector<int32_t> refused = {}) {
  // The stream reads the string's own buffer, so text must outlive it; mode "r" means that the
  // buffer is not written despite the cast.
  std::FILE* file = fmemopen(const_cast<char*>(text.data()), text.size(), "r");
  EXPECT_NE(file, nullptr);
  Recorder recorder;
  recorder.refused = std::move(refused);
  CapturedConsole out;
  int applied = WalkVxIniFile(file, testCase, recorder.sender());
  std::fclose(file);
  return {applied, recorder.sent, out.text()};
}

// Each part has its own mark in the results. "--geq-enable" (275) and "--mbhl-ac-en" (109) stand
// after a closing "#" line and outside any block, so a normal case must never send them. Volume 60
// or 50 tells which block was taken, as case 5 fits both headers.
const std::string kCasesFile =
    "; Virtual:X test cases\n"
    "[common]\n"
    "--mbhl-en = 1\n"
    "--qv-ui-vx-mode=2\n"
    "# end of common\n"
    "--geq-enable=1\n"
    "[case_5]\n"
    "--mbhl-volume=60\n"
    "#\n"
    "[case_3 ~ 7]\n"
    "--mbhl-volume=50\n"
    "--mbhl-cp-en=1\n"
    "# end\n"
    "--mbhl-ac-en=1\n";

// The count covers the lines of the chosen block only: case 5 sends three records but counts 1,
// and case 2 matches no block, sends the two common ones and counts 0. Both ends of "3 ~ 7" belong
// to the range.
TEST(VxIniWalk, CommonSectionThenTheFirstSelectedBlock) {
  const std::vector<std::string> common = {"100:'1'", "96=2"};
  const std::vector<std::string> range = {"100:'1'", "96=2", "103:'50'", "107:'1'"};
  struct Case {
    int testCase;
    int applied;
    std::vector<std::string> sent;
  };
  const Case cases[] = {
      {5, 1, {"100:'1'", "96=2", "103:'60'"}},  // case_5 comes first; the range block is not applied
      {3, 2, range},
      {4, 2, range},
      {7, 2, range},
      {2, 0, common},
      {8, 0, common},
      {0, 0, common},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.testCase);
    Walked w = Walk(kCasesFile, c.testCase);
    EXPECT_EQ(w.applied, c.applied);
    EXPECT_EQ(w.sent, c.sent);
  }
  Walked w = Walk(kCasesFile, 5);
  EXPECT_EQ(w.printed,
            "[AudioEffect] [setParameter] [OK] [--mbhl-en=1]\n"
            "[AudioEffect] [setParameter] [OK] [--qv-ui-vx-mode=2]\n"
            "[AudioEffect] [Test case 5] load common setting done!\n"
            "[AudioEffect] [setParameter] [OK] [--mbhl-volume=60]\n");
}

// Case 666 hands on every line after the common section, headers and
// comment lines included (reported and skipped); nothing is counted.
TEST(VxIniWalk, Case666AppliesEveryRemainingLine) {
  Walked w = Walk(kCasesFile, kVxAllLinesCase);
  EXPECT_EQ(w.applied, 0);
  EXPECT_EQ(w.sent, (std::vector<std::string>{"100:'1'", "96=2", "275:'1'", "103:'60'", "103:'50'", "107:'1'",
                                              "109:'1'"}));
  const std::string invalid = "[AudioEffect] set_param_for_file_cmd_line() Invalid setting line:";
  EXPECT_NE(w.printed.find(invalid + "[case_5]\n"), std::string::npos) << w.printed;
  EXPECT_NE(w.printed.find(invalid + "[case_3 ~ 7]\n"), std::string::npos) << w.printed;
  EXPECT_NE(w.printed.find(invalid + "#\n"), std::string::npos) << w.printed;
  EXPECT_NE(w.printed.find(invalid + "# end\n"), std::string::npos) << w.printed;
}

// Bad lines are reported and skipped; the rest of the file still applies.
TEST(VxIniWalk, BadLinesAreSkipped) {
  // The name is 69 characters and the value below 300 digits, beyond the limits of 63 and 15. Each
  // must be dropped as one whole line, without leftovers read as further settings.
  const std::string longName = "--mbhl-en" + std::string(60, 'x') + "=1\n";
  const std::string longLine = "--mbhl-volume=" + std::string(300, '7') + "\n";
  const std::string file = "[common]\n#\n[case_1]\n--mbhl-en=1\nab\n--mbhl-cp-en=1\n" + longName + longLine +
                           "--mbhl-volume 5\n--nothing=3\n--mbhl-ac-en=0\n#\n";
  Walked w = Walk(file, 1, {107});
  // Lines are counted when handed on, not when they succeed: the 8 include five lines that give no
  // record and the refused 107.
  EXPECT_EQ(w.applied, 8);  // every line of the block handed on
  EXPECT_EQ(w.sent, (std::vector<std::string>{"100:'1'", "107:'1'", "109:'0'"}));
  EXPECT_NE(w.printed.find("[AudioEffect] [setParameter] [NG] [--mbhl-cp-en=1]\n"), std::string::npos);
  EXPECT_NE(w.printed.find("[AudioEffect] [setParameter] [OK] [--mbhl-ac-en=0]\n"), std::string::npos);
}

// A file with no common line applies nothing; one whose common section
// never ends applies it whole.
TEST(VxIniWalk, FilesWithoutTheirMarkers) {
  Walked none = Walk("--mbhl-en=1\n[case_1]\n--mbhl-en=0\n#\n", 1);
  EXPECT_EQ(none.sent, std::vector<std::string>{});
  EXPECT_EQ(none.printed, "");
  // The file ends without a closing "#" and without a final line break, and its last line must
  // still be applied. The count stays 0 because no case block was reached.
  Walked open = Walk("[common]\n--mbhl-en=1\n--mbhl-cp-en=1", 1);
  EXPECT_EQ(open.sent, (std::vector<std::string>{"100:'1'", "107:'1'"}));
  EXPECT_EQ(open.applied, 0);
}

TEST(VxIniLine, SettingLines) {
  struct Case {
    const char* what;
    std::string line;
    int result;
    std::vector<std::string> sent;
    std::string printed;
  };
  const std::string invalid = "[AudioEffect] set_param_for_file_cmd_line() Invalid setting line:";
  // "--mbhl-en" has 9 characters, and 54 spaces bring it to 63, the longest name accepted. The
  // limit applies to the raw text before "=", spaces included: one more space is refused although
  // the trimmed name would be just as short.
  const std::string name63 = "--mbhl-en" + std::string(54, ' ');
  // The value is cut down to its digits, so "2x;" becomes 2 and "on" becomes an empty text that is
  // still sent and returns 0. The message for an invalid line repeats it with its own line break
  // and adds another, hence the double one where the line had one. "--mbhl" prints one message
  // less than "--bogus" because its group is known and only the row is absent.
  const Case cases[] = {
      {"spaced", "  --mbhl-en = 1 \n", 0, {"100:'1'"}, "[AudioEffect] [setParameter] [OK] [--mbhl-en=1]\n"},
      {"int, trailing non-digits",
       "--qv-ui-vx-mode=2x;\r\n",
       0,
       {"96=2"},
       "[AudioEffect] [setParameter] [OK] [--qv-ui-vx-mode=2]\n"},
      {"no digit", "--mbhl-en = on\n", 0, {"100:''"}, "[AudioEffect] [setParameter] [OK] [--mbhl-en=]\n"},
      {"second = ends the value",
       "--mbhl-en=1=2\n",
       0,
       {"100:'1'"},
       "[AudioEffect] [setParameter] [OK] [--mbhl-en=1]\n"},
      {"name of 63", name63 + "=1\n", 0, {"100:'1'"}, "[AudioEffect] [setParameter] [OK] [--mbhl-en=1]\n"},
      {"value of 15",
       "--mbhl-en=123456789012345",
       0,
       {"100:'123456789012345'"},
       "[AudioEffect] [setParameter] [OK] [--mbhl-en=123456789012345]\n"},
      {"3 characters", "a=\n", -1, {}, invalid + "a=\n\n"},
      {"no =", "--mbhl-en 1\n", -1, {}, invalid + "--mbhl-en 1\n\n"},
      {"name of 64", name63 + " =1\n", -1, {}, invalid + name63 + " =1\n\n"},
      {"value of 16", "--mbhl-en=1234567890123456", -1, {}, invalid + "--mbhl-en=1234567890123456\n"},
      {"unknown",
       "--bogus = 1\n",
       -1,
       {},
       "[AudioEffect] get_VXCmd_from_param_name() can not get param_type from paramName:--bogus\n"
       "[AudioEffect] [Failed] Not find VxCmd for ParamName:--bogus\n"},
      {"no row", "--mbhl = 1\n", -1, {}, "[AudioEffect] [Failed] Not find VxCmd for ParamName:--mbhl\n"},
      {"refused",
       "--mbhl-cp-en=1\n",
       -1,
       {"107:'1'"},
       "[AudioEffect] [setParameter] [NG] [--mbhl-cp-en=1]\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Recorder recorder;
    recorder.refused = {107};
    CapturedConsole out;
    EXPECT_EQ(SetParamForFileLine(recorder.sender(), c.line.c_str()), c.result);
    EXPECT_EQ(recorder.sent, c.sent);
    EXPECT_EQ(out.text(), c.printed);
  }
  // Null needs its own call, as the cases hold their lines in std::string.
  Recorder recorder;
  CapturedConsole out;
  EXPECT_EQ(SetParamForFileLine(recorder.sender(), nullptr), -1);
  EXPECT_EQ(out.text(), invalid + "(null)\n");
  EXPECT_TRUE(recorder.sent.empty());
}

}  // namespace
}  // namespace sonquaverk::testing
