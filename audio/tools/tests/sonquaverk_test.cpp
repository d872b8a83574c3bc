// The tuning tool as a program: each case starts the real binary (through
// the preset's emulator on armhf) with its arguments and standard input
// under a path root whose audio server script serves the four simple
// effects, and checks its standard output, exit status and the mirrored
// audio HAL log.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <torvane/testing/child_process.h>
#include <torvane/testing/temp_root.h>
#include <torvane/testing/watchdog.h>
#include <tvneffect/vocabulary.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace sonquaverk::testing {
namespace {

using namespace std::chrono_literals;
using torvane::testing::ChildProcess;
using torvane::testing::TempRoot;

constexpr char kScriptPath[] = "/data/vendor/audioserver/model.script";
constexpr char kHalLog[] = "/data/vendor/audiohal/parameters.log";
constexpr char kEffectLog[] = "/data/vendor/audioserver/effects.log";  // the server model's
constexpr int kFailure = 255;                                          // main's -1

std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string Hex32(uint32_t v) {
  char b[9];
  std::snprintf(b, sizeof(b), "%02x%02x%02x%02x", v & 0xFF, v >> 8 & 0xFF, v >> 16 & 0xFF, v >> 24);
  return b;
}

// The four simple effects served; the balance effect reports 51 levels and
// the gains i + 0.5.
std::string ServingScript(int levels = 51) {
  std::string s;
  for (int i = 0; i < tvneffect::TVN_TOOL_VIRTUALX; ++i)
    s += "effect " + std::string(tvneffect::tvnToolEffectUuids[i]) + "\n";
  const std::string balance = tvneffect::tvnToolEffectUuids[tvneffect::TVN_TOOL_BALANCE];
  s += "param " + balance + " " + Hex32(2) + " " + Hex32(static_cast<uint32_t>(levels)) + "\n";
  std::string table;
  for (int i = 0; i < 51; ++i) {
    float g = static_cast<float>(i) + 0.5f;
    uint32_t bits;
    std::memcpy(&bits, &g, 4);
    table += Hex32(bits);
  }
  s += "param " + balance + " " + Hex32(3) + " " + table + "\n";
  return s;
}

struct Result {
  int exit = -1000;
  std::vector<std::string> lines;    // the tool's own lines (log lines dropped)
  std::string output;                // everything, for failure messages
  std::vector<std::string> hal;      // mirrored HAL log lines
  std::vector<std::string> effects;  // the server model's effect log lines
};

Result RunTool(const std::vector<std::string>& args, const std::optional<std::string>& input = std::nullopt,
               const std::string& script = ServingScript()) {
  TempRoot root;
  root.WriteFile(kScriptPath, script);
  ChildProcess child;
  if (input) {
    root.WriteFile("/stdin", *input);
    child.SetStdin(root.Map("/stdin"));
  }
  Result r;
  EXPECT_TRUE(child.Start(SONQUAVERK, args, {{"TORVANE_ROOT", root.path()}}));
  std::optional<int> code = child.WaitExit(torvane::testing::Scaled(30s));
  r.exit = code.value_or(-1000);
  r.output = child.Output();
  std::istringstream out(r.output);
  for (std::string line; std::getline(out, line);) {
    for (size_t at; (at = line.find(SONQUAVERK)) != std::string::npos;)
      line.replace(at, sizeof(SONQUAVERK) - 1, "sonquaverk");
    if (line.rfind("[AudioEffect]", 0) == 0 || line.empty()) r.lines.push_back(line);
  }
  std::istringstream hal(Slurp(root.Map(kHalLog)));
  for (std::string line; std::getline(hal, line);) r.hal.push_back(line);
  std::istringstream effects(Slurp(root.Map(kEffectLog)));
  for (std::string line; std::getline(effects, line);) r.effects.push_back(line);
  return r;
}

// A golden page: the tool's lines with the program named "sonquaverk".
std::vector<std::string> Golden(const std::string& name) {
  std::vector<std::string> lines;
  std::istringstream in(Slurp(std::string(GOLDEN_DIR) + "/" + name));
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST(Sonquaverk, HelpPages) {
  struct Case {
    std::vector<std::string> args;
    const char* golden;  // null: prints nothing
    int exit;
  };
  const Case cases[] = {
      {{}, "general.txt", 0},   {{"0"}, "help_0.txt", 0},      {{"1"}, "help_1.txt", 0},
      {{"2"}, "help_2.txt", 0}, {{"3", "x"}, "help_3.txt", 0}, {{"4"}, nullptr, 0},
      {{"7"}, nullptr, 0},      {{"-1"}, nullptr, 0},          {{"x"}, "general.txt", kFailure},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.empty() ? "(none)" : c.args[0]);
    Result r = RunTool(c.args);
    EXPECT_EQ(r.exit, c.exit) << r.output;
    EXPECT_EQ(r.lines, c.golden ? Golden(c.golden) : std::vector<std::string>{}) << r.output;
  }
}

// Refused before anything is created.
TEST(Sonquaverk, BadCommandLines) {
  const std::string start = "[AudioEffect] start...";
  std::vector<std::string> badIndex5 = {start, "[AudioEffect] EffectIndex = 5 is invalid"};
  std::vector<std::string> badIndexMinus = {start, "[AudioEffect] EffectIndex = -1 is invalid"};
  std::vector<std::string> general = Golden("general.txt");
  general.insert(general.begin(), start);
  std::vector<std::string> balanceHelp = Golden("help_0.txt");
  balanceHelp.insert(balanceHelp.begin(), start);
  std::vector<std::string> hpeqShort = {start, "[AudioEffect] EffectIndex:2, ParamIndex:2, ParamBand:1",
                                        "[AudioEffect] EffectIndex:2, ParamIndex:2, ParamBand:2"};
  for (const std::string& l : Golden("help_2.txt")) hpeqShort.push_back(l);
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {{"5", "0", "0"}, badIndex5},   {{"-1", "0", "0"}, badIndexMinus}, {{"zero", "0", "0"}, general},
      {{"0", "x", "0"}, balanceHelp}, {{"0", "0", "much"}, balanceHelp}, {{"2", "2", "1", "2"}, hpeqShort},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args[1] + " " + c.args[2]);
    Result r = RunTool(c.args);
    EXPECT_EQ(r.exit, kFailure) << r.output;
    EXPECT_EQ(r.lines, c.lines) << r.output;
  }
}

TEST(Sonquaverk, SimpleEffectCommands) {
  struct Case {
    std::vector<std::string> args;
    std::string input;
    std::vector<std::string> lines;  // without the "[AudioEffect] " prefix
    int exit;
    std::vector<std::string> hal;
  };
  const std::string p = "Please enter param: <EffectIndex> <ParamIndex> <ParamValue/ParamScale>";
  const std::string e = "Erorr input! Pls Retry!";
  const Case cases[] = {
      {{"0", "0", "100"},
       "",
       {"start...", "EffectIndex:0, ParamIndex:0, Paramvalue:100", "effect 0 is enabled",
        "Balance: Level size = 51", "Balance: Level is 100 -> 100", p, e},
       0,
       {}},
      {{"0", "0", "101"},
       "",
       {"start...", "EffectIndex:0, ParamIndex:0, Paramvalue:101", "effect 0 is enabled",
        "Balance: Level size = 51", "Balance: Level gParamValue = 101 invalid", "Balance Test failed"},
       kFailure,
       {}},
      {{"0", "1", "0"},
       "",
       {"start...", "EffectIndex:0, ParamIndex:1, Paramvalue:0", "effect 0 is enabled",
        "Balance: Level size = 51", "Balance: Status is 0 -> Disable", p, e},
       0,
       {}},
      {{"0", "3", "0"},
       "",
       {"start...", "EffectIndex:0, ParamIndex:3, Paramvalue:0", "effect 0 is enabled",
        "Balance: Level size = 51", "Balance: ParamIndex = 3 invalid", "Balance Test failed"},
       kFailure,
       {}},
      {{"2", "2", "1", "2", "3", "4", "11"},
       "",
       {"start...", "EffectIndex:2, ParamIndex:2, ParamBand:1", "EffectIndex:2, ParamIndex:2, ParamBand:2",
        "EffectIndex:2, ParamIndex:2, ParamBand:3", "EffectIndex:2, ParamIndex:2, ParamBand:4",
        "EffectIndex:2, ParamIndex:2, ParamBand:11", "effect 2 is enabled", "Hpeq:gParamBand[4] = 11 invalid",
        "HPEQ Test failed"},
       kFailure,
       {}},
      {{"2", "2", "1", "2", "3", "4", "266"},
       "",
       {"start...", "EffectIndex:2, ParamIndex:2, ParamBand:1", "EffectIndex:2, ParamIndex:2, ParamBand:2",
        "EffectIndex:2, ParamIndex:2, ParamBand:3", "EffectIndex:2, ParamIndex:2, ParamBand:4",
        "EffectIndex:2, ParamIndex:2, ParamBand:10", "effect 2 is enabled", p, e},
       0,
       {}},
      {{"2", "2", "1", "2", "3", "4", "-11"},
       "",
       {"start...", "EffectIndex:2, ParamIndex:2, ParamBand:1", "EffectIndex:2, ParamIndex:2, ParamBand:2",
        "EffectIndex:2, ParamIndex:2, ParamBand:3", "EffectIndex:2, ParamIndex:2, ParamBand:4",
        "EffectIndex:2, ParamIndex:2, ParamBand:-11", "effect 2 is enabled",
        "Hpeq:gParamBand[4] = -11 invalid", "HPEQ Test failed"},
       kFailure,
       {}},
      {{"2", "1", "7"},
       "",
       {"start...", "EffectIndex:2, ParamIndex:1, Paramvalue:7", "effect 2 is enabled",
        "Hpeq:gParamValue = 7 invalid", "HPEQ Test failed"},
       kFailure,
       {}},
      {{"1", "0", "40"},
       "",
       {"start...", "EffectIndex:1, ParamIndex:0, Paramvalue:40", "effect 1 is enabled",
        "TrebleBass: Bass is 40 -> 40 level", p, e},
       0,
       {}},
      {{"1", "2", "2"},
       "",
       {"start...", "EffectIndex:1, ParamIndex:2, Paramvalue:2", "effect 1 is enabled",
        "TrebleBass: Status gParamValue = 2 invalid", "TrebleBass Test failed"},
       kFailure,
       {}},
      // GEQ failures leave the loop running; typed bands after them.
      {{"3", "1", "9"},
       "3 2 1 -2 3 -4 5 -6 7 -8 266\n",
       {"start...", "EffectIndex:3, ParamIndex:1, Paramvalue:9", "effect 3 is enabled", "GEQ Test failed", p,
        "EffectIndex:3, ParamIndex:2, ParamBand:1", "EffectIndex:3, ParamIndex:2, ParamBand:-2",
        "EffectIndex:3, ParamIndex:2, ParamBand:3", "EffectIndex:3, ParamIndex:2, ParamBand:-4",
        "EffectIndex:3, ParamIndex:2, ParamBand:5", "EffectIndex:3, ParamIndex:2, ParamBand:-6",
        "EffectIndex:3, ParamIndex:2, ParamBand:7", "EffectIndex:3, ParamIndex:2, ParamBand:-8",
        "EffectIndex:3, ParamIndex:2, ParamBand:10", "effect 3 is enabled", p, e},
       0,
       {}},
      {{"3", "1", "4"},
       "3 2 1 2 3 4 5 6 7 8 -10 3 2 0 0 0 0 0 11 0 0 0\n",
       {"start...",
        "EffectIndex:3, ParamIndex:1, Paramvalue:4",
        "effect 3 is enabled",
        "GEQ: mode is 4 -> 4",
        p,
        "EffectIndex:3, ParamIndex:2, ParamBand:1",
        "EffectIndex:3, ParamIndex:2, ParamBand:2",
        "EffectIndex:3, ParamIndex:2, ParamBand:3",
        "EffectIndex:3, ParamIndex:2, ParamBand:4",
        "EffectIndex:3, ParamIndex:2, ParamBand:5",
        "EffectIndex:3, ParamIndex:2, ParamBand:6",
        "EffectIndex:3, ParamIndex:2, ParamBand:7",
        "EffectIndex:3, ParamIndex:2, ParamBand:8",
        "EffectIndex:3, ParamIndex:2, ParamBand:-10",
        "effect 3 is enabled",
        p,
        "EffectIndex:3, ParamIndex:2, ParamBand:0",
        "EffectIndex:3, ParamIndex:2, ParamBand:0",
        "EffectIndex:3, ParamIndex:2, ParamBand:0",
        "EffectIndex:3, ParamIndex:2, ParamBand:0",
        "EffectIndex:3, ParamIndex:2, ParamBand:0",
        "EffectIndex:3, ParamIndex:2, ParamBand:11",
        "EffectIndex:3, ParamIndex:2, ParamBand:0",
        "EffectIndex:3, ParamIndex:2, ParamBand:0",
        "EffectIndex:3, ParamIndex:2, ParamBand:0",
        "effect 3 is enabled",
        "Geq:gParamBands[5] = 11 invalid",
        "GEQ Test failed",
        p,
        e},
       0,
       {}},
      // USB and Bluetooth balance: entry v/2 (0 for negatives, the last
      // for values past the table), right below half the levels.
      {{"0", "4", "10"},
       "",
       {"start...", "EffectIndex:0, ParamIndex:4, Paramvalue:10", "effect 0 is enabled",
        "Balance: Level size = 51", p, e},
       0,
       {"0\tset\tUSB_GAIN_RIGHT=5.500000 1.000000"}},
      {{"0", "4", "50"},
       "",
       {"start...", "EffectIndex:0, ParamIndex:4, Paramvalue:50", "effect 0 is enabled",
        "Balance: Level size = 51", p, e},
       0,
       {"0\tset\tUSB_GAIN_LEFT=25.500000 1.000000"}},
      {{"0", "4", "-3"},
       "",
       {"start...", "EffectIndex:0, ParamIndex:4, Paramvalue:-3", "effect 0 is enabled",
        "Balance: Level size = 51", p, e},
       0,
       {"0\tset\tUSB_GAIN_RIGHT=0.500000 1.000000"}},
      {{"0", "4", "500"},
       "",
       {"start...", "EffectIndex:0, ParamIndex:4, Paramvalue:500", "effect 0 is enabled",
        "Balance: Level size = 51", p, e},
       0,
       {"0\tset\tUSB_GAIN_LEFT=50.500000 1.000000"}},
      {{"0", "5", "10"},
       "",
       {"start...", "EffectIndex:0, ParamIndex:5, Paramvalue:10", "effect 0 is enabled",
        "Balance: Level size = 51", "blrg.left_gain is 1.000000 right gain is 5.500000[AudioEffect] " + p, e},
       0,
       {"0\tset\tBT_GAIN_RIGHT=5.500000 1.000000"}},
      {{"0", "5", "60"},
       "",
       {"start...", "EffectIndex:0, ParamIndex:5, Paramvalue:60", "effect 0 is enabled",
        "Balance: Level size = 51", "blrg.left_gain is 30.500000 right gain is 1.000000[AudioEffect] " + p,
        e},
       0,
       {"0\tset\tBT_GAIN_LEFT=30.500000 1.000000"}},
      // Two balance commands: the level count is read once.
      {{"0", "0", "10"},
       "0 0 20\n",
       {"start...", "EffectIndex:0, ParamIndex:0, Paramvalue:10", "effect 0 is enabled",
        "Balance: Level size = 51", "Balance: Level is 10 -> 10", p,
        "EffectIndex:0, ParamIndex:0, Paramvalue:20", "effect 0 is enabled", "Balance: Level is 20 -> 20", p,
        e},
       0,
       {}},
      // Unreadable words are skipped; a bad index in the loop goes on.
      {{"1", "1", "5"},
       "what 9 0\n1 1 6\n",
       {"start...", "EffectIndex:1, ParamIndex:1, Paramvalue:5", "effect 1 is enabled",
        "TrebleBass: Treble is 5 -> 5 level", p, p, "EffectIndex = 9 is invalid", p,
        "EffectIndex:1, ParamIndex:1, Paramvalue:6", "effect 1 is enabled",
        "TrebleBass: Treble is 6 -> 6 level", p, e},
       0,
       {}},
  };
  for (const Case& c : cases) {
    std::string name;
    for (const std::string& a : c.args) name += a + " ";
    SCOPED_TRACE(name + "< " + c.input);
    Result r = RunTool(c.args, c.input);
    std::vector<std::string> expected;
    for (const std::string& l : c.lines) expected.push_back("[AudioEffect] " + l);
    EXPECT_EQ(r.exit, c.exit) << r.output;
    EXPECT_EQ(r.lines, expected) << r.output;
    EXPECT_EQ(r.hal, c.hal) << r.output;
  }
}

// The failure exit disables and drops the held instances; an instance whose
// command failed never became held and is dropped without being disabled.
TEST(Sonquaverk, FailureExitDisablesTheHeldEffects) {
  struct Case {
    std::vector<std::string> args;
    std::string input;
    std::vector<bool> disabled;  // per created effect, in creation order
  };
  const Case cases[] = {
      {{"0", "0", "50"}, "", {true}},                  // end of input
      {{"0", "0", "50"}, "0 0 101\n", {true, false}},  // a refused level
      {{"1", "0", "50"}, "0 3 0\n", {true, false}},    // a refused parameter index
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args[1] + " " + c.args[2] + " / " + c.input);
    Result r = RunTool(c.args, c.input);
    EXPECT_EQ(r.exit, c.input.empty() ? 0 : kFailure) << r.output;
    std::vector<std::string> ids;
    for (const std::string& line : r.effects) {
      if (line.rfind("create ", 0) == 0) ids.push_back(line.substr(7, line.find(' ', 7) - 7));
    }
    ASSERT_EQ(ids.size(), c.disabled.size()) << r.output;
    for (size_t i = 0; i < ids.size(); ++i) {
      std::vector<std::string> own;
      for (const std::string& line : r.effects) {
        std::istringstream words(line);
        std::string event, of, value;
        words >> event >> of >> value;
        if (of == ids[i]) own.push_back(event == "enable" ? event + " " + value : event);
      }
      ASSERT_GE(own.size(), 3u) << "effect " << ids[i];
      EXPECT_EQ(own.back(), "release") << "effect " << ids[i];
      EXPECT_EQ(std::find(own.begin(), own.end(), "enable 0") != own.end(), c.disabled[i])
          << "effect " << ids[i];
    }
  }
}

TEST(Sonquaverk, FailuresOfThePlatform) {
  const std::string p = "Please enter param: <EffectIndex> <ParamIndex> <ParamValue/ParamScale>";
  const std::string e = "Erorr input! Pls Retry!";
  struct Case {
    const char* what;
    std::vector<std::string> args;
    std::string script;
    std::vector<std::string> lines;
    int exit;
  };
  const Case cases[] = {
      {"track refused",
       {"1", "0", "1"},
       ServingScript() + "fail createTrack -22\n",
       {"start...", "EffectIndex:1, ParamIndex:0, Paramvalue:1",
        "[Error:457] AudioTrack::set() fail, ret:-22", "effect 1 is enabled",
        "TrebleBass: Bass is 1 -> 1 level", p, e},
       0},
      {"effect not served",
       {"1", "0", "1"},
       "",
       {"start...", "EffectIndex:1, ParamIndex:0, Paramvalue:1", "set effect parameters failed",
        "create TrebleBass effect failed"},
       kFailure},
      {"Virtual:X not served",
       {"4", "0", "0"},
       ServingScript(),
       {"start...", "set effect parameters failed", "create Virtualx effect failed"},
       kFailure},
      {"Virtual:X served",
       {"4", "0", "0"},
       ServingScript() + "effect " + tvneffect::tvnToolEffectUuids[tvneffect::TVN_TOOL_VIRTUALX] + "\n",
       {"start...", "effect 4 is enabled", p, e},
       0},
      {"gain refused",
       {"0", "4", "10"},
       ServingScript() + "fail setParameters -38\n",
       {"start...", "EffectIndex:0, ParamIndex:4, Paramvalue:10", "effect 0 is enabled",
        "Balance: Level size = 51", "setusbgain: Set gain failed", "Balance Test failed"},
       kFailure},
      {"no levels",
       {"0", "5", "10"},
       ServingScript(0),
       {"start...", "EffectIndex:0, ParamIndex:5, Paramvalue:10", "effect 0 is enabled",
        "Balance: Level size = 0", "setbtgain: Set gain failed", "Balance Test failed"},
       kFailure},
      {"levels past the table",
       {"0", "0", "100"},
       ServingScript(80),
       {"start...", "EffectIndex:0, ParamIndex:0, Paramvalue:100", "effect 0 is enabled",
        "Balance: Level size = 51", "Balance: Level is 100 -> 100", p, e},
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Result r = RunTool(c.args, std::string(), c.script);
    std::vector<std::string> expected;
    for (const std::string& l : c.lines) expected.push_back("[AudioEffect] " + l);
    EXPECT_EQ(r.exit, c.exit) << r.output;
    EXPECT_EQ(r.lines, expected) << r.output;
  }
}

// On a terminal each prompt shows before the tool reads its answer, and
// Ctrl-D ends the loop with status 0 (Python's pty).
TEST(Sonquaverk, PromptsOnATerminal) {
  auto [code, output] = torvane::testing::RunHostTool("/usr/bin/python3",
                                                      {std::string(TEST_DIR) + "/pty_prompt.py", SONQUAVERK},
                                                      torvane::testing::Scaled(120s));
  EXPECT_EQ(code, 0) << output;
}

}  // namespace
}  // namespace sonquaverk::testing
