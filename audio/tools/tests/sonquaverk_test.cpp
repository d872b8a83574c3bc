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
#include <functional>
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
constexpr char kVxIniProperty[] = "vendor.media.audiohal.vxini";

// A missing file yields an empty string, not a failure, so a run that wrote no log compares equal
// to an empty list of expected lines.
std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Writes the four bytes lowest first, as a little-endian record holds them: 96 becomes "60000000".
// The scripts and the expected records both use it, so they share one byte order. The buffer has
// room for the eight digits and the terminator.
std::string Hex32(uint32_t v) {
  char b[9];
  std::snprintf(b, sizeof(b), "%02x%02x%02x%02x", v & 0xFF, v >> 8 & 0xFF, v >> 16 & 0xFF, v >> 24);
  return b;
}

// The four simple effects served; the balance effect reports 51 levels and
// the gains i + 0.5.
std::string ServingScript(int levels = 51) {
  std::string s;
  // TVN_TOOL_VIRTUALX itself is left out, so by default command 4 finds no effect; VirtualxScript
  // adds its line.
  for (int i = 0; i < tvneffect::TVN_TOOL_VIRTUALX; ++i)
    s += "effect " + std::string(tvneffect::tvnToolEffectUuids[i]) + "\n";
  const std::string balance = tvneffect::tvnToolEffectUuids[tvneffect::TVN_TOOL_BALANCE];
  // Parameter 2 answers with the level count. It can be set apart from the table, which keeps 51
  // entries, to test a count of 0 or one past the table.
  s += "param " + balance + " " + Hex32(2) + " " + Hex32(static_cast<uint32_t>(levels)) + "\n";
  std::string table;
  for (int i = 0; i < 51; ++i) {
    float g = static_cast<float>(i) + 0.5f;
    uint32_t bits;
    // Copies the float's bits so that Hex32 can write them as raw bytes; entry 5, for example,
    // holds 5.5.
    std::memcpy(&bits, &g, 4);
    table += Hex32(bits);
  }
  s += "param " + balance + " " + Hex32(3) + " " + table + "\n";
  return s;
}

// What one run left behind, gathered by RunTool before its temporary root goes out of scope. Tests
// compare the parsed fields and print output when a comparison fails.
struct Result {
  // Lies outside the 0 to 255 of a real exit status, so it marks a run that gave no exit code in
  // time.
  int exit = -1000;
  std::vector<std::string> lines;       // the tool's own lines (log lines dropped)
  std::string output;                   // everything, for failure messages
  std::vector<std::string> hal;         // mirrored HAL log lines
  std::vector<std::string> effects;     // the server model's effect log lines
  std::optional<std::string> property;  // the Virtual:X test INI property, if set
};

// Files put under the path root before the run, by device path.
using Files = std::vector<std::pair<std::string, std::string>>;

// Prepares a fresh root, starts the tool with TORVANE_ROOT pointing at it, waits for the exit,
// then sorts the traces into a Result. Each call makes its own root, so one case does not see
// another's files. With no input given, the standard input is left as ChildProcess sets it up; an
// empty string instead gives a file that ends at once.
Result RunTool(const std::vector<std::string>& args, const std::optional<std::string>& input = std::nullopt,
               const std::string& script = ServingScript(), const Files& files = {},
               const std::function<void(const TempRoot&)>& inspect = nullptr) {
  TempRoot root;
  root.WriteFile(kScriptPath, script);
  for (const auto& [path, content] : files) root.WriteFile(path, content);
  ChildProcess child;
  if (input) {
    root.WriteFile("/stdin", *input);
    child.SetStdin(root.Map("/stdin"));
  }
  Result r;
  // EXPECT, not ASSERT: this function returns a value, and the ASSERT macros need a void function.
  EXPECT_TRUE(child.Start(SONQUAVERK, args, {{"TORVANE_ROOT", root.path()}}));
  std::optional<int> code = child.WaitExit(torvane::testing::Scaled(30s));
  r.exit = code.value_or(-1000);
  r.output = child.Output();
  std::istringstream out(r.output);
  for (std::string line; std::getline(out, line);) {
    // The program's path is replaced before the filter below, so golden pages do not depend on the
    // build directory; sizeof less one is the literal's length without its terminator.
    for (size_t at; (at = line.find(SONQUAVERK)) != std::string::npos;)
      line.replace(at, sizeof(SONQUAVERK) - 1, "sonquaverk");
    // Kept are lines that begin with the tool's prefix, and empty lines; a golden page can
    // therefore match only if it holds nothing else. The rest stays visible in output.
    if (line.rfind("[AudioEffect]", 0) == 0 || line.empty()) r.lines.push_back(line);
  }
  std::istringstream hal(Slurp(root.Map(kHalLog)));
  for (std::string line; std::getline(hal, line);) r.hal.push_back(line);
  std::istringstream effects(Slurp(root.Map(kEffectLog)));
  for (std::string line; std::getline(effects, line);) r.effects.push_back(line);
  std::ifstream property(root.Map(std::string("/dev/__properties__/") + kVxIniProperty));
  // Without the file r.property has no value, which differs from a property set to an empty text.
  if (property) std::getline(property, r.property.emplace());
  // Called while root is still in scope, so the callback can read the files the run left there.
  if (inspect) inspect(root);
  return r;
}

// A golden page: the tool's lines with the program named "sonquaverk".
std::vector<std::string> Golden(const std::string& name) {
  std::vector<std::string> lines;
  std::istringstream in(Slurp(std::string(GOLDEN_DIR) + "/" + name));
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// With at most two words the tool prints help or nothing at all. Indexes 0 to 3 give their own
// page and status 0, an index without a page prints nothing and still ends with 0, and a word that
// is no number prints the general page and ends with 255.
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
  // With three or more words the tool prints this line first, before it judges them, so the help
  // pages expected here follow it.
  const std::string start = "[AudioEffect] start...";
  std::vector<std::string> badIndex5 = {start, "[AudioEffect] EffectIndex = 5 is invalid"};
  std::vector<std::string> badIndexMinus = {start, "[AudioEffect] EffectIndex = -1 is invalid"};
  std::vector<std::string> general = Golden("general.txt");
  general.insert(general.begin(), start);
  std::vector<std::string> balanceHelp = Golden("help_0.txt");
  balanceHelp.insert(balanceHelp.begin(), start);
  // Two bands where parameter 2 of effect 2 takes five: the bands that were read are echoed, then
  // the help page follows.
  std::vector<std::string> hpeqShort = {start, "[AudioEffect] EffectIndex:2, ParamIndex:2, ParamBand:1",
                                        "[AudioEffect] EffectIndex:2, ParamIndex:2, ParamBand:2"};
  for (const std::string& l : Golden("help_2.txt")) hpeqShort.push_back(l);
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> lines;
  };
  // The page depends on how far parsing came: an unreadable effect index gives the general page,
  // while a bad parameter index or value after a readable 0 gives that effect's own page. The
  // indexes 5 and -1 get a single line that names the index.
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

// Runs commands for the four simple effects from the command line and, where input is given, from
// the tool's loop. The full list of printed lines is compared, so the order of echo, creation
// message, result and prompt is part of the check.
TEST(Sonquaverk, SimpleEffectCommands) {
  struct Case {
    std::vector<std::string> args;
    std::string input;
    std::vector<std::string> lines;  // without the "[AudioEffect] " prefix
    int exit;
    // HAL log lines; empty when the command must not reach the audio HAL.
    std::vector<std::string> hal;
  };
  const std::string p = "Please enter param: <EffectIndex> <ParamIndex> <ParamValue/ParamScale>";
  // Printed once the input ends, spelled as the tool spells it.
  const std::string e = "Erorr input! Pls Retry!";
  // A refused value for effects 0, 1 and 2 ends the run with 255 and no prompt, while effect 3
  // reports the failure and prompts again. Bands are read into a signed byte's range: 266 is 256 +
  // 10, is echoed as 10 and passes, whereas 11 and -11 are refused. For the gains, value 10 takes
  // entry 10 / 2 = 5, which holds 5.5 and goes to the right; 60 takes entry 30, which holds 30.5
  // and goes to the left; 500 is held to entry 50.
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
    // The input is passed even when empty, so the loop meets the end of input after the first
    // command instead of waiting.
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
  // The command line makes the first instance; a typed line may bring a second one. Creation order
  // ties each instance in the effect log to its flag.
  struct Case {
    std::vector<std::string> args;
    std::string input;
    std::vector<bool> disabled;  // per created effect, in creation order
  };
  // In the second case the refused 101 goes to an instance of its own although effect 0 is already
  // held, which is why two flags are listed. In the third the second instance belongs to another
  // effect.
  const Case cases[] = {
      {{"0", "0", "50"}, "", {true}},                  // end of input
      {{"0", "0", "50"}, "0 0 101\n", {true, false}},  // a refused level
      {{"1", "0", "50"}, "0 3 0\n", {true, false}},    // a refused parameter index
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args[1] + " " + c.args[2] + " / " + c.input);
    Result r = RunTool(c.args, c.input);
    // Only the case without typed input ends normally; the other two end on a refused command.
    EXPECT_EQ(r.exit, c.input.empty() ? 0 : kFailure) << r.output;
    std::vector<std::string> ids;
    for (const std::string& line : r.effects) {
      // "create " is seven characters long, so the id is the word from position 7 up to the next
      // space.
      if (line.rfind("create ", 0) == 0) ids.push_back(line.substr(7, line.find(' ', 7) - 7));
    }
    ASSERT_EQ(ids.size(), c.disabled.size()) << r.output;
    for (size_t i = 0; i < ids.size(); ++i) {
      std::vector<std::string> own;
      for (const std::string& line : r.effects) {
        std::istringstream words(line);
        std::string event, of, value;
        // A log line reads as event, instance id and value; a line without a value leaves that
        // word empty.
        words >> event >> of >> value;
        // Only enable keeps its value, so that "enable 0" can be told from "enable 1"; other
        // events are reduced to their name.
        if (of == ids[i]) own.push_back(event == "enable" ? event + " " + value : event);
      }
      // Fewer than three events would mean the instance was not taken through its whole life;
      // stopping here also keeps own.back() from an empty list.
      ASSERT_GE(own.size(), 3u) << "effect " << ids[i];
      EXPECT_EQ(own.back(), "release") << "effect " << ids[i];
      // Both directions are checked: a held instance must have been disabled, and a refused one
      // must not have been.
      EXPECT_EQ(std::find(own.begin(), own.end(), "enable 0") != own.end(), c.disabled[i])
          << "effect " << ids[i];
    }
  }
}

// Varies what the server model serves or refuses. A refused track is only reported and the command
// goes on; an effect that cannot be created ends the run with 255, and so does a refused gain.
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
  // A "fail" line names a call and the status it returns, as -22 shows up again in the track
  // message. A level count of 80 is reported as 51, the table's size, while with 0 levels setting
  // the gain fails. Effect 4 with parameter 0 runs into type 12: the missing row is reported, and
  // the status is still 0.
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
       {"start...", "effect 4 is enabled", "param_index_to_param_type() Error, Unsupport paramIndex:0",
        "get_vx_cmd_table_from_paramType() Invalid paramType:12[AudioEffect] get_VXCmd_from_param_index() "
        "Can't find VX_Cmd_Param table!",
        ">>main() [1274] Not find VXCmd for ParamIndex:0", p, e},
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
  // Input from a file cannot show whether a prompt appears before the answer is read, so a script
  // plays the terminal. It makes the checks itself and its exit status is the result; its output
  // is printed on failure.
  auto [code, output] = torvane::testing::RunHostTool("/usr/bin/python3",
                                                      {std::string(TEST_DIR) + "/pty_prompt.py", SONQUAVERK},
                                                      torvane::testing::Scaled(120s));
  EXPECT_EQ(code, 0) << output;
}

// Virtual:X on a terminal: "4 --geq-enable 1", "4 217 1", then "4 97
// t-geq.ini" and the case number typed at its prompt.
TEST(SonquaverkVirtualx, PromptsOnATerminal) {
  auto [code, output] = torvane::testing::RunHostTool(
      "/usr/bin/python3", {std::string(TEST_DIR) + "/pty_prompt.py", SONQUAVERK, "virtualx"},
      torvane::testing::Scaled(120s));
  EXPECT_EQ(code, 0) << output;
}

// ---- Virtual:X -------------------------------------------------------------

const std::string kVirtualxUuid = tvneffect::tvnToolEffectUuids[tvneffect::TVN_TOOL_VIRTUALX];
// Expected lines of the Virtual:X tests, without the prefix that Prefixed puts on.
const std::string kPrompt = "Please enter param: <EffectIndex> <ParamIndex> <ParamValue/ParamScale>";
const std::string kEnded = "Erorr input! Pls Retry!";

// The Virtual:X effect served by the server model's scripted engine (which
// logs every record it is sent); `ini` its answer to parameter 99.
std::string VirtualxScript(std::optional<int> ini = std::nullopt) {
  std::string s = ServingScript() + "effect " + kVirtualxUuid + "\n";
  // Without an answer given, parameter 99 has no line in the script; the tests of the 98 command
  // pass the module number the effect is to claim.
  if (ini) s += "param " + kVirtualxUuid + " " + Hex32(99) + " " + Hex32(static_cast<uint32_t>(*ini)) + "\n";
  return s;
}

// The hex of a record: status 0, psize 4, vsize, id, then the value bytes.
std::string IntRecord(int32_t id, int32_t v) {
  // Id 96 with value 2 gives 00000000 04000000 04000000 60000000 02000000, the fields in the order
  // of Virtualx_param_s.
  return Hex32(0) + Hex32(4) + Hex32(4) + Hex32(static_cast<uint32_t>(id)) + Hex32(static_cast<uint32_t>(v));
}
std::string TextRecord(int32_t id, const std::string& text) {
  std::string hex = Hex32(0) + Hex32(4) + Hex32(16) + Hex32(static_cast<uint32_t>(id));
  // Exactly 16 value bytes, zeros after a short text. "1" becomes 31 and fifteen 00; a text of 16
  // characters fills the area and leaves no terminator.
  for (size_t i = 0; i < 16; ++i) {
    char b[3];
    // The cast keeps a negative char from widening to eight hex digits, more than b can hold.
    std::snprintf(b, sizeof(b), "%02x", i < text.size() ? static_cast<unsigned char>(text[i]) : 0);
    hex += b;
  }
  return hex;
}

// The records the scripted effect was sent, in order.
std::vector<std::string> SentRecords(const Result& r) {
  std::vector<std::string> sent;
  for (const std::string& line : r.effects) {
    std::istringstream words(line);
    std::string event, id, hex;
    words >> event >> id >> hex;
    // Other events, such as create and enable, are skipped. The instance id is not kept, so
    // records sent to another effect show up here too.
    if (event == "param") sent.push_back(hex);
  }
  return sent;
}

// Adds the tag that the tool puts before its messages, so the expected lists can be written
// without it.
std::vector<std::string> Prefixed(const std::vector<std::string>& lines) {
  std::vector<std::string> out;
  for (const std::string& l : lines) out.push_back("[AudioEffect] " + l);
  return out;
}

const std::string kUnsupport190 = "param_index_to_param_type() Error, Unsupport paramIndex:190";
// The first message has no line break, so the second, with its own prefix, continues on the same
// line. The 12 is kVxParamTypeNone.
const std::string kNoTable =
    "get_vx_cmd_table_from_paramType() Invalid paramType:12[AudioEffect] get_VXCmd_from_param_index() Can't "
    "find VX_Cmd_Param table!";

// Covers single commands from the command line and, in the last two cases, words typed in the
// loop. The printed lines and the bytes that reached the effect are both compared, so a wrong
// encoding shows even when the message looks right.
TEST(SonquaverkVirtualx, ParametersByNameAndById) {
  struct Case {
    std::vector<std::string> args;
    std::string input;
    std::string script;
    std::vector<std::string> lines;
    // Hex records in sending order; empty when the lookup failed or the effect refused the record.
    std::vector<std::string> sent;
  };
  const std::string start = "start...", created = "effect 4 is enabled";
  const std::string longWord(200, 'w');
  // Expected rows follow the table's search rules: "--mbhl-volume-step" stops at "--mbhl-volume",
  // so id 103 is sent; "--qv-ui-vx-surd-mode" gives 84 by name while 83 needs its id; 252 by id is
  // the group 11 row, sent as an integer. A value of 19 characters on the command line is cut to
  // 16, yet in the loop a value of 16 is refused. A typed word that is neither a number nor a
  // known option is reported, and the loop goes on.
  const Case cases[] = {
      {{"4", "--qv-ui-vx-mode", "2"},
       "",
       VirtualxScript(),
       {start, created, "->[OK] ParamIndex:96 ParamValType:Int --qv-ui-vx-mode = 2", kPrompt, kEnded},
       {IntRecord(96, 2)}},
      {{"4", "--mbhl-en", "1"},
       "",
       VirtualxScript(),
       {start, created, "->[OK] ParamIndex:100 ParamValType:CStr --mbhl-en = 1", kPrompt, kEnded},
       {TextRecord(100, "1")}},
      {{"4", "--mbhl-en", "0123456789abcdefXYZ"},  // 16 bytes, no terminator
       "",
       VirtualxScript(),
       {start, created, "->[OK] ParamIndex:100 ParamValType:CStr --mbhl-en = 0123456789abcdef", kPrompt,
        kEnded},
       {TextRecord(100, "0123456789abcdef")}},
      {{"4", "96", "x"},  // an int id with no number sends 0
       "",
       VirtualxScript(),
       {start, created, "->[OK] ParamIndex:96 ParamValType:Int --qv-ui-vx-mode = 0", kPrompt, kEnded},
       {IntRecord(96, 0)}},
      {{"4", "217", "1"},  // found by id only
       "",
       VirtualxScript(),
       {start, created, "->[OK] ParamIndex:217 ParamValType:CStr --multirate-enable = 1", kPrompt, kEnded},
       {TextRecord(217, "1")}},
      {{"4", "83", "3"},  // the second "--qv-ui-vx-surd-mode" row
       "",
       VirtualxScript(),
       {start, created, "->[OK] ParamIndex:83 ParamValType:Int --qv-ui-vx-surd-mode = 3", kPrompt, kEnded},
       {IntRecord(83, 3)}},
      {{"4", "--qv-ui-vx-surd-mode", "3"},
       "",
       VirtualxScript(),
       {start, created, "->[OK] ParamIndex:84 ParamValType:Int --qv-ui-vx-surd-mode = 3", kPrompt, kEnded},
       {IntRecord(84, 3)}},
      {{"4", "252", "1"},
       "",
       VirtualxScript(),
       {start, created, "->[OK] ParamIndex:252 ParamValType:Int --qv-ui-vx-loudness-ctrl = 1", kPrompt,
        kEnded},
       {IntRecord(252, 1)}},
      {{"4", "--mbhl-volume-step", "9"},
       "",
       VirtualxScript(),
       {start, created, "->[OK] ParamIndex:103 ParamValType:CStr --mbhl-volume = 9", kPrompt, kEnded},
       {TextRecord(103, "9")}},
      {{"4", "190", "1"},
       "",
       VirtualxScript(),
       {start, created, kUnsupport190, kNoTable, ">>main() [1274] Not find VXCmd for ParamIndex:190", kPrompt,
        kEnded},
       {}},
      {{"4", "--multirate-enable", "1"},
       "",
       VirtualxScript(),
       {start, created,
        "get_VXCmd_from_param_name() can not get param_type from paramName:--multirate-enable",
        ">>main() parse <ParamIndex> Failed! paramIndexBuf:--multirate-enable", kPrompt, kEnded},
       {}},
      {{"4", "abc", "1"},
       "",
       VirtualxScript(),
       {start, created, ">>main() [1268] <ParamIndex> Failed!", kPrompt, kEnded},
       {}},
      // A refused parameter is reported, and is no failure of the command.
      {{"4", "--qv-ui-vx-mode", "2"},
       "",
       VirtualxScript() + "fail setParameter -22\n",
       {start, created, "->[NG] ParamIndex:96 ParamValType:Int --qv-ui-vx-mode = 2", kPrompt, kEnded},
       {}},
      // Interactive: two words after the index; words past their room are
      // refused whole, and their tails are no command.
      {{"4", "--geq-enable", "1"},
       "4 --mbhl-en 0\n4 " + longWord +
           " 1\n4 --mbhl-en 1234567890123456\n4 x 1\n4 --bogus 1\n4 190 1\n4 300 5\n",
       VirtualxScript(),
       {start,
        created,
        "->[OK] ParamIndex:275 ParamValType:CStr --geq-enable = 1",
        kPrompt,
        "->[OK] ParamIndex:100 ParamValType:CStr --mbhl-en = 0",
        kPrompt,
        ">>scanf() [1026] <ParamIndex> Failed!",
        kPrompt,
        ">>scanf() [1026] <ParamIndex> Failed!",
        kPrompt,
        ">>scanf() [1047] <ParamIndex> Failed!",
        kPrompt,
        "get_VXCmd_from_param_name() can not get param_type from paramName:--bogus",
        ">>scanf() [1034] Can't find <ParamIndex> for ParamName:--bogus",
        kPrompt,
        kUnsupport190,
        kNoTable,
        ">>scanf() [1057] Not find VXCmd for ParamIndex:190",
        kPrompt,
        "->[OK] ParamIndex:300 ParamValType:Int --qv-ui-vx-out-ch = 5",
        kPrompt,
        kEnded},
       {TextRecord(275, "1"), TextRecord(100, "0"), IntRecord(300, 5)}},
      // The end of input after the index: both words missing.
      {{"4", "--geq-enable", "1"},
       "4",
       VirtualxScript(),
       {start, created, "->[OK] ParamIndex:275 ParamValType:CStr --geq-enable = 1", kPrompt, kEnded,
        ">>scanf() [1026] <ParamIndex> Failed!", kPrompt, kEnded},
       {TextRecord(275, "1")}},
  };
  for (const Case& c : cases) {
    std::string name;
    for (const std::string& a : c.args) name += a + " ";
    SCOPED_TRACE(name + "< " + c.input.substr(0, 40));
    Result r = RunTool(c.args, c.input, c.script);
    // Even a failed lookup or a refused record leaves the status at 0.
    EXPECT_EQ(r.exit, 0) << r.output;
    EXPECT_EQ(r.lines, Prefixed(c.lines)) << r.output;
    EXPECT_EQ(SentRecords(r), c.sent) << r.output;
    EXPECT_FALSE(r.property.has_value());
  }
}

// A test file for module 1 (t-mbhl.ini): common lines, then cases.
const std::string kMbhlIni =
    "[common]\n"
    "--mbhl-en = 1\n"
    "#\n"
    "[case_3]\n"
    "--mbhl-volume=30\n"
    "--qv-ui-vx-mode=2\n"
    "#\n";
const Files kMbhlFiles = {{"/vendor/etc/audio_config/t-mbhl.ini", kMbhlIni}};

// Checks the command that applies one case of a module's INI file: "m:" names the module and "t:"
// the case. Its words are judged twice, before and after the effect is created, so a bad command
// prints two errors with different numbers around the creation message.
TEST(SonquaverkVirtualx, TestCommand) {
  struct Case {
    std::vector<std::string> args;
    std::string script;
    Files files;
    // No value when the words were refused, for then the property must stay unset.
    std::optional<std::string> property;
    std::vector<std::string> lines;
    std::vector<std::string> sent;
  };
  const std::string start = "start...", created = "effect 4 is enabled";
  const std::string usage = "sonquaverk 4 98 m:x t:y";
  // The common section's record comes first, then the case's two in file order; 96 goes out as an
  // integer, the others as text.
  const std::vector<std::string> applied = {TextRecord(100, "1"), TextRecord(103, "30"), IntRecord(96, 2)};
  // The first case ends with "Apply params:2" although three records are sent, because the walk
  // counts only the lines of the case block. In the second the effect claims INI 2 while module 1
  // was asked for: the property is already set, but no setting is sent. Module 7 and case 201 are
  // refused; 201 is one past the highest ordinary case.
  const Case cases[] = {
      {{"4", "98", "m:1", "t:3"},
       VirtualxScript(1),
       kMbhlFiles,
       "1",
       {start, "++[OK] property_set() test INI:1", created, "[Test case 3] Start ...",
        "[setParameter] [OK] [--mbhl-en=1]", "[Test case 3] load common setting done!",
        "[setParameter] [OK] [--mbhl-volume=30]", "[setParameter] [OK] [--qv-ui-vx-mode=2]",
        "[Test case 3] Done! Apply params:2", "[OK] Module: t-mbhl.ini  TestCase: 3 Done!", kPrompt, kEnded},
       applied},
      // The effect loaded another INI: the answer first, then the module.
      {{"4", "98", "m:1", "t:3"},
       VirtualxScript(2),
       kMbhlFiles,
       "1",
       {start, "++[OK] property_set() test INI:1", created,
        "Error:1180 Virtual load INI:2 != Test Module INI:1", "[Error:1255] VirtualX Lib load INI Fail!",
        kPrompt, kEnded},
       {}},
      {{"4", "98", "m:7", "t:3"},
       VirtualxScript(7),
       kMbhlFiles,
       std::nullopt,
       {start, "[Error:1142] Un-support module:7", created, "[Error:1239] Un-support module:7", kPrompt,
        kEnded},
       {}},
      {{"4", "98", "m:1", "t:201"},
       VirtualxScript(1),
       kMbhlFiles,
       std::nullopt,
       {start, "[Error:1146] Un-support module:1", created, "[Error:1243] Un-support module:1", kPrompt,
        kEnded},
       {}},
      {{"4", "99", "m:1", "t:1"},
       VirtualxScript(1),
       kMbhlFiles,
       std::nullopt,
       {start, "[Error:1133] Invalid commnd, pls use below command:", usage, created,
        "[Error:1230] Invalid commnd, pls use below command:", usage, kPrompt, kEnded},
       {}},
      {{"4", "98", "1", "t:1"},
       VirtualxScript(1),
       kMbhlFiles,
       std::nullopt,
       {start, "[Error:1133] Invalid commnd, pls use below command:", usage, created,
        "[Error:1230] Invalid commnd, pls use below command:", usage, kPrompt, kEnded},
       {}},
      {{"4", "abc", "x", "y"},
       VirtualxScript(1),
       kMbhlFiles,
       std::nullopt,
       {start, "[Error:1128] <ParamIndex> Failed!", created, "[Error:1225] <ParamIndex> Failed!", kPrompt,
        kEnded},
       {}},
      // No test file: reported, and no OK line.
      {{"4", "98", "m:0", "t:3"},
       VirtualxScript(0),
       kMbhlFiles,
       "0",
       {start, "++[OK] property_set() test INI:0", created,
        "[Failed] fopen() /vendor/etc/audio_config/t-virtualx.ini", kPrompt, kEnded},
       {}},
  };
  for (const Case& c : cases) {
    std::string name;
    for (const std::string& a : c.args) name += a + " ";
    SCOPED_TRACE(name);
    Result r = RunTool(c.args, std::string(), c.script, c.files);
    EXPECT_EQ(r.exit, 0) << r.output;
    EXPECT_EQ(r.lines, Prefixed(c.lines)) << r.output;
    EXPECT_EQ(r.property, c.property);
    EXPECT_EQ(SentRecords(r), c.sent) << r.output;
    // Exactly one instance may be created, whether or not the command's words were accepted.
    EXPECT_EQ(std::count_if(r.effects.begin(), r.effects.end(),
                            [](const std::string& l) { return l.rfind("create ", 0) == 0; }),
              1);
  }
}

// Id 97 typed in the loop applies a test file; the case number is asked for.
TEST(SonquaverkVirtualx, TestFileFromTheLoop) {
  // The common section is empty, so no record comes before the case's own. The header selects
  // cases 2 to 4: 3 lies between the ends and 2 is the first number.
  const Files files = {{"/vendor/etc/audio_config/t-geq.ini",
                        "[common]\n#\n[case_2 ~ 4]\n--geq-band0-gain = 5\n--geq-enable=1\n#\n"}};
  // The prompt has no line break, so the next message, prefix included, lands on the same line.
  const std::string asked = "Please enter Test case Num: [AudioEffect] ";
  struct Case {
    const char* what;
    std::vector<std::string> args;
    std::string input;
    std::string script;
    std::vector<std::string> lines;
    int exit;
    std::vector<std::string> sent;
  };
  // Ending the input at the case prompt abandons the file but not the loop, which prompts once
  // more. In the last two cases the run starts with effect 1, so typing 97 has to create the
  // Virtual:X effect first; if that fails, the whole run ends with 255. Their IntRecord(0, 1) is
  // the bass command to effect 1, which the server logs in the same form.
  const Case cases[] = {
      {"case typed",
       {"4", "--geq-enable", "0"},
       "4 97 t-geq.ini\n3\n",
       VirtualxScript(),
       {"start...", "effect 4 is enabled", "->[OK] ParamIndex:275 ParamValType:CStr --geq-enable = 0",
        kPrompt, asked + "[Test case 3] Start ...", "[Test case 3] load common setting done!",
        "[setParameter] [OK] [--geq-band0-gain=5]", "[setParameter] [OK] [--geq-enable=1]",
        "[Test case 3] Done! Apply params:2", kPrompt, kEnded},
       0,
       {TextRecord(275, "0"), TextRecord(278, "5"), TextRecord(275, "1")}},
      {"end of input at the case prompt",
       {"4", "--geq-enable", "0"},
       "4 97 t-geq.ini\n",
       VirtualxScript(),
       {"start...", "effect 4 is enabled", "->[OK] ParamIndex:275 ParamValType:CStr --geq-enable = 0",
        kPrompt, asked + kEnded, "[Failed] Invalid case Num, Exit!", kPrompt, kEnded},
       0,
       {TextRecord(275, "0")}},
      {"no such file",
       {"4", "--geq-enable", "0"},
       "4 97 none.ini\n",
       VirtualxScript(),
       {"start...", "effect 4 is enabled", "->[OK] ParamIndex:275 ParamValType:CStr --geq-enable = 0",
        kPrompt, "[Failed] fopen() /vendor/etc/audio_config/none.ini", kPrompt, kEnded},
       0,
       {TextRecord(275, "0")}},
      // No Virtual:X effect yet: it is created and held first.
      {"effect created first",
       {"1", "0", "1"},
       "4 97 t-geq.ini\n2\n",
       VirtualxScript(),
       {"start...", "EffectIndex:1, ParamIndex:0, Paramvalue:1", "effect 1 is enabled",
        "TrebleBass: Bass is 1 -> 1 level", kPrompt, "effect 4 is enabled", asked + "[Test case 2] Start ...",
        "[Test case 2] load common setting done!", "[setParameter] [OK] [--geq-band0-gain=5]",
        "[setParameter] [OK] [--geq-enable=1]", "[Test case 2] Done! Apply params:2", kPrompt, kEnded},
       0,
       {IntRecord(0, 1), TextRecord(278, "5"), TextRecord(275, "1")}},
      {"effect cannot be created",
       {"1", "0", "1"},
       "4 97 t-geq.ini\n2\n",
       ServingScript(),
       {"start...", "EffectIndex:1, ParamIndex:0, Paramvalue:1", "effect 1 is enabled",
        "TrebleBass: Bass is 1 -> 1 level", kPrompt, "set effect parameters failed",
        "create Virtualx effect failed"},
       kFailure,
       {IntRecord(0, 1)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Result r = RunTool(c.args, c.input, c.script, files);
    EXPECT_EQ(r.exit, c.exit) << r.output;
    EXPECT_EQ(r.lines, Prefixed(c.lines)) << r.output;
    EXPECT_EQ(SentRecords(r), c.sent) << r.output;
  }
}

// ---- End to end: the real Virtual:X library ----------------------------------

// The audio server script that maps the tool's Virtual:X UUID to
// libtesmirelaidl, with the library put where the script names it.
Files RealVirtualx(Files files = {}) {
  // Copies the library's bytes into the root under the path that RealVirtualxScript names; the two
  // paths must stay the same, or the script points at a file that is not there. Files passed in
  // are kept.
  files.emplace_back("/vendor/lib/soundfx/libtesmirelaidl.so", Slurp(TESMIREL_LIBRARY));
  return files;
}
std::string RealVirtualxScript() {
  // Type UUID, implementation UUID and path on one line. There are no "effect" lines, so no
  // scripted engine answers for Virtual:X and the simple effects are not served.
  return std::string("library ") + tvneffect::kVirtualxAidl.typeUuid + " " +
         tvneffect::kVirtualxAidl.implUuid + " /vendor/lib/soundfx/libtesmirelaidl.so\n";
}

// Follows one parameter through the real library to the HAL. The record must arrive between the
// setup=on and setup=off lines, and nothing else may be written.
TEST(SonquaverkVirtualxEndToEnd, ParameterReachesTheHal) {
  Result r = RunTool({"4", "--qv-ui-vx-mode", "2"}, std::nullopt, RealVirtualxScript(), RealVirtualx());
  EXPECT_EQ(r.exit, 0) << r.output;
  EXPECT_EQ(r.lines, Prefixed({"start...", "effect 4 is enabled",
                               "->[OK] ParamIndex:96 ParamValType:Int --qv-ui-vx-mode = 2", kPrompt, kEnded}))
      << r.output;
  EXPECT_EQ(r.hal, (std::vector<std::string>{"0\tset\teffect_virtualx_setup=on",
                                             "0\tset\teffect_virtualx=AAAAAAQAAAAEAAAAYAAAAAIAAAA=",
                                             "0\tset\teffect_virtualx_setup=off"}))
      << r.output;
}

// The property is set before the effect is created; the HAL's Virtual:X
// library loads that INI and answers 99 with it; every setting line then
// reaches the HAL in file order (checked by the log oracle).
TEST(SonquaverkVirtualxEndToEnd, TestCommandAppliesTheFile) {
  // Packs the walk's edge cases into one file: a line before the common section, blanks around a
  // name and value, text after "#", a range header that must not select case 3, a remark after a
  // value, and a later block that must not be reached. "30  ; louder" is cut to "30".
  const std::string ini =
      "; module 1\n"
      "[common]\n"
      "  --mbhl-en = 1 \n"
      "--qv-ui-vx-mode=2\n"
      "# cases\n"
      "[case_1 ~ 2]\n"
      "--mbhl-volume=10\n"
      "#\n"
      "[case_3]\n"
      "--mbhl-volume=30  ; louder\n"
      "--mbhl-cp-en=1\n"
      "--qv-ui-vx-surd-mode = 4\n"
      "#\n"
      "[case_4]\n"
      "--mbhl-volume=40\n";
  std::pair<int, std::string> oracle;
  Result r = RunTool({"4", "98", "m:1", "t:3"}, std::nullopt, RealVirtualxScript(),
                     RealVirtualx({{"/vendor/etc/audio_config/t-mbhl.ini", ini}}), [&](const TempRoot& root) {
                       // Has to run in the callback, as both files it reads lie under the run's
                       // temporary root. It is given the same INI file the tool applied, so no
                       // list of expected records is kept here.
                       oracle = torvane::testing::RunHostTool(
                           "/usr/bin/python3",
                           {std::string(TEST_DIR) + "/oracle/vx_hal_log.py", root.Map(kHalLog),
                            root.Map("/vendor/etc/audio_config/t-mbhl.ini"), "3", "1"},
                           torvane::testing::Scaled(60s));
                     });
  EXPECT_EQ(r.exit, 0) << r.output;
  EXPECT_EQ(r.property, "1");
  EXPECT_EQ(oracle.first, 0) << oracle.second << "\n" << r.output;
  // Looks for single lines instead of comparing the whole list; 3 is the number of setting lines
  // in the case_3 block.
  EXPECT_NE(std::find(r.lines.begin(), r.lines.end(), "[AudioEffect] [Test case 3] Done! Apply params:3"),
            r.lines.end())
      << r.output;
  EXPECT_NE(
      std::find(r.lines.begin(), r.lines.end(), "[AudioEffect] [OK] Module: t-mbhl.ini  TestCase: 3 Done!"),
      r.lines.end())
      << r.output;
}

}  // namespace
}  // namespace sonquaverk::testing
