// Script-file mode: a program of its own follows the audio server model's
// script (effects, answers, HAL replies, services, a restart); the mirrored
// HAL log, read here and by a Python decoder written apart, shows what it
// sent.
#include <binder/IServiceManager.h>
#include <gtest/gtest.h>
#include <torvane/audio/hal_model.h>
#include <torvane/audio/testing/audio_server.h>
#include <torvane/testing/child_process.h>
#include <torvane/testing/temp_root.h>
#include <torvane/testing/watchdog.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using torvane::testing::ChildProcess;
using torvane::testing::Scaled;
using torvane::testing::WaitUntil;
using torvane::testing::Watchdog;

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

bool Has(const std::vector<std::string>& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

TEST(AudioScriptTest, ChildFollowsTheScriptFile) {
  torvane::testing::TempRoot root;
  Watchdog watchdog(Scaled(120000ms), "script-file mode");
  constexpr int kRecords = 40;
  root.WriteFile(torvane::audio::server::kScriptPath,
                 "program audio_model_child\n"
                 "effect 12345678-1234-11ee-8000-0242ac120002\n"
                 "param 12345678-1234-11ee-8000-0242ac120002 09000000 2a000000\n"
                 "fail setEnabled -38 1\n"
                 "reply child_ready child_ready=yes\n"
                 "reply@77 tvn_effect_vx tvn_effect_vx=1\n"
                 "services 0 0\n"
                 "restart 300\n"
                 "program some_tool\n"
                 "effect 87654321-4321-11ee-8000-0242ac120003\n");
  ChildProcess child;
  ASSERT_TRUE(child.Start(AUDIO_MODEL_CHILD, {std::to_string(kRecords)}));
  Watchdog::KillOnExpiry(child.pid());
  ASSERT_TRUE(WaitUntil(
      [&] { return child.Output().find("services again") != std::string::npos || !child.Running(); },
      Scaled(60000ms)))
      << child.Output();
  // The child's services, seen from this process through the path root.
  EXPECT_TRUE(WaitUntil(
      [] {
        return android::defaultServiceManager()->checkService(android::String16("media.audio_flinger")) !=
               nullptr;
      },
      Scaled(10000ms)));
  root.WriteFile("/data/vendor/audioserver/release", "");
  ASSERT_EQ(child.WaitExit(Scaled(30000ms)), 0) << child.Output();

  std::vector<std::string> out = Lines(child.Output());
  EXPECT_TRUE(Has(out, "create-allowed 0"));
  EXPECT_TRUE(Has(out, "create-other -2"));  // allowed only for another program
  EXPECT_TRUE(Has(out, "enable -38 0"));
  EXPECT_TRUE(Has(out, "records " + std::to_string(kRecords)));
  EXPECT_TRUE(Has(out, "get 0 0 2a000000"));
  EXPECT_TRUE(Has(out, "reply77 tvn_effect_vx=1"));
  EXPECT_TRUE(Has(out, "reply0 child_ready=yes"));
  EXPECT_TRUE(Has(out, "after-restart -32"));
  std::vector<std::string> printed;
  for (const std::string& l : out) {
    if (l.rfind("0 record ", 0) == 0) printed.push_back(l);
    EXPECT_EQ(l.rfind("set-failed", 0), std::string::npos) << l;
  }
  ASSERT_EQ(printed.size(), static_cast<size_t>(kRecords));

  // The mirrored log, decoded apart: the records, then the texts on handle 77
  // and the global read, in order.
  auto [rc, decoded] = torvane::testing::RunHostTool(
      "/usr/bin/python3",
      {std::string(ORACLE_DIR) + "/hal_log.py", root.Map(torvane::audio::hal::kMirrorPath), "effect_child"});
  ASSERT_EQ(rc, 0) << decoded;
  std::vector<std::string> want = printed;
  want.push_back("77 set hal_param_child=1");
  want.push_back("77 get tvn_effect_vx");
  want.push_back("0 get child_ready");
  EXPECT_EQ(Lines(decoded), want);
}

}  // namespace
