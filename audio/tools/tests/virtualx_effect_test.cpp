// The Virtual:X functions against an effect of the audio server model in
// this process: the current row and record, what is sent and reported, the
// module files and the test INI check.
#include <cutils/properties.h>
#include <gtest/gtest.h>
#include <media/AudioEffect.h>
#include <torvane/audio/testing/audio_server.h>
#include <torvane/testing/temp_root.h>
#include <tvneffect/vocabulary.h>
#include <virtualx.h>

#include <cstring>
#include <string>
#include <vector>

#include "captured_console.h"

namespace sonquaverk::testing {
namespace {

namespace server = torvane::audio::server;
using android::AudioEffect;
using android::sp;

class VirtualxEffect : public ::testing::Test {
 protected:
  void SetUp() override {
    server::reset();
    uuid_ = tvneffect::ToEffectUuid(tvneffect::tvnToolEffectUuids[tvneffect::TVN_TOOL_VIRTUALX]);
    server::allowEffect(uuid_);
    android::content::AttributionSourceState source;
    source.packageName = "virtualx_effect_test";
    effect_ = new AudioEffect(source);
    ASSERT_EQ(effect_->set(nullptr, &uuid_), android::OK);
  }
  // The records the effect was sent, each as its bytes.
  std::vector<std::vector<uint8_t>> sent() {
    std::vector<server::EffectState> effects = server::effects();
    return effects.empty() ? std::vector<std::vector<uint8_t>>{} : effects[0].records;
  }
  // Runs set_param_from_cmd_line on "sonquaverk 4 <args...>".
  int CommandLine(std::vector<std::string> args) {
    args.insert(args.begin(), {"sonquaverk", "4"});
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    return set_param_from_cmd_line(effect_, static_cast<int>(argv.size()), argv.data());
  }

  torvane::testing::TempRoot root_;
  effect_uuid_t uuid_{};
  sp<AudioEffect> effect_;
};

std::vector<uint8_t> Words(std::vector<int32_t> words, const std::string& text = "") {
  std::vector<uint8_t> out(words.size() * 4);
  std::memcpy(out.data(), words.data(), out.size());
  if (!text.empty() || words[2] == 16) {
    std::string value = text;
    value.resize(16, '\0');
    out.insert(out.end(), value.begin(), value.end());
  }
  return out;
}

// A failed input clears the row that an earlier one found, so nothing is
// sent for it; a found row is sent once per call, and refusals print NG.
TEST_F(VirtualxEffect, CurrentRowAndRecord) {
  CapturedConsole out;
  EXPECT_EQ(Virtualx_effect_func(effect_, 0), -1);
  EXPECT_EQ(CommandLine({"--mbhl-en", "1"}), 100);
  EXPECT_EQ(Virtualx_effect_func(nullptr, 100), -1);
  EXPECT_EQ(Virtualx_effect_func(effect_, 100), 0);
  EXPECT_EQ(CommandLine({"--bogus", "1"}), -1);
  EXPECT_EQ(Virtualx_effect_func(effect_, 100), -1);
  EXPECT_EQ(CommandLine({"96", "7"}), 96);
  server::failCall("setParameter", android::BAD_VALUE, 1);
  EXPECT_EQ(Virtualx_effect_func(effect_, 96), 0);  // refused: reported, no failure
  EXPECT_EQ(Virtualx_effect_func(effect_, 96), 0);
  EXPECT_EQ(out.text(),
            "[AudioEffect] Warning, VxCmd is NULL!\n"
            "[AudioEffect] Invalid gAudioEffect = NULL\n"
            "[AudioEffect] ->[OK] ParamIndex:100 ParamValType:CStr --mbhl-en = 1\n"
            "[AudioEffect] get_VXCmd_from_param_name() can not get param_type from paramName:--bogus\n"
            "[AudioEffect] >>main() parse <ParamIndex> Failed! paramIndexBuf:--bogus\n"
            "[AudioEffect] Warning, VxCmd is NULL!\n"
            "[AudioEffect] ->[NG] ParamIndex:96 ParamValType:Int --qv-ui-vx-mode = 7\n"
            "[AudioEffect] ->[OK] ParamIndex:96 ParamValType:Int --qv-ui-vx-mode = 7\n");
  EXPECT_EQ(sent(),
            (std::vector<std::vector<uint8_t>>{Words({0, 4, 16, 100}, "1"), Words({0, 4, 4, 96, 7})}));
}

TEST_F(VirtualxEffect, ModuleFiles) {
  const char* const files[] = {"t-virtualx.ini", "t-mbhl.ini", "t-loudness.ini", "t-geq.ini",
                               "t-aeq.ini",      "t-ild.ini",  "t-eil.ini"};
  for (int m = 0; m < 7; ++m) EXPECT_STREQ(module_id_to_ini(m), files[m]) << m;
  for (int m : {7, -1}) {
    CapturedConsole out;
    EXPECT_EQ(module_id_to_ini(m), nullptr);
    EXPECT_EQ(out.text(), "[AudioEffect] Error, Not support module: " + std::to_string(m) + "\n");
  }
}

// The property carries the module in decimal; parameter 99 must answer it.
TEST_F(VirtualxEffect, TestIniPropertyAndCheck) {
  CapturedConsole out;
  EXPECT_EQ(set_virtualx_lib_ini_prop(5), 0);
  char value[PROPERTY_VALUE_MAX];
  property_get("vendor.media.audiohal.vxini", value, "");
  EXPECT_STREQ(value, "5");
  EXPECT_EQ(check_virtualx_ini_type(effect_, 5), -1);  // never answered: status only, value 0
  EXPECT_EQ(check_virtualx_ini_type(effect_, 0), 0);
  server::failCall("getParameter", android::DEAD_OBJECT, 1);
  EXPECT_EQ(check_virtualx_ini_type(effect_, 0), -1);  // a failed read answers -1
  EXPECT_EQ(check_virtualx_ini_type(nullptr, 0), -1);
  EXPECT_EQ(out.text(),
            "[AudioEffect] ++[OK] property_set() test INI:5\n"
            "[AudioEffect] Error:1180 Virtual load INI:0 != Test Module INI:5\n"
            "[AudioEffect] Error:1180 Virtual load INI:-1 != Test Module INI:0\n"
            "[AudioEffect] Error:1180 Virtual load INI:-1 != Test Module INI:0\n");
}

}  // namespace
}  // namespace sonquaverk::testing
