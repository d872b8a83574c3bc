// The framework helpers on the audio HAL and server models.
#include <cutils/properties.h>
#include <gtest/gtest.h>
#include <media/AudioSystem.h>

#include <memory>
#include <string>
#include <vector>

#include "KavriSoundCommon.h"
#include "torvane/audio/hal_model.h"
#include "torvane/audio/testing/audio_server.h"
#include "torvane/testing/log_capture.h"
#include "torvane/testing/temp_root.h"
#include "torvane/testing/watchdog.h"

namespace {

using namespace std::chrono_literals;
namespace hal = torvane::audio::hal;
namespace server = torvane::audio::server;
using torvane::testing::LogCapture;
using torvane::testing::Scaled;

// One path root for the process: the models live once per process.
class RootEnvironment : public ::testing::Environment {
 public:
  // The root is made here and not in a constructor, because the environment object is already
  // created during static initialization. gtest calls this before the first test and TearDown()
  // after the last one.
  void SetUp() override { root_ = std::make_unique<torvane::testing::TempRoot>(); }
  void TearDown() override { root_.reset(); }

 private:
  std::unique_ptr<torvane::testing::TempRoot> root_;
};
// gtest takes ownership of the environment, so the pointer must not be deleted. The initializer
// runs before main(), early enough for the registration to count.
const auto* const kRoot = ::testing::AddGlobalTestEnvironment(new RootEnvironment);

// Each test starts with both models reset, while the path root stays the same for the whole
// process.
class CommonTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server::reset();
    hal::reset();
  }
  // A member, so it is constructed before SetUp() and also covers the resets, not just the test
  // body.
  torvane::testing::Watchdog watchdog_{Scaled(60000ms), "helper test"};
};

// The number is appended directly to the text: no equals sign is inserted, as the third call with
// its trailing blank shows.
TEST_F(CommonTest, SetParametersSendsTheTextAsIs) {
  setParameters("hal_param_dtv_x=3;y=4");
  setParameters("hal_param_tv_mute=", 1);
  setParameters("picture_mode ", -12);
  auto log = hal::log();
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[0].text, "hal_param_dtv_x=3;y=4");
  EXPECT_EQ(log[1].text, "hal_param_tv_mute=1");
  EXPECT_EQ(log[2].text, "picture_mode -12");
  for (const auto& e : log) {
    // Io 0 is what the model records for a call made without an io handle.
    EXPECT_EQ(e.io, 0);
    EXPECT_FALSE(e.get);
  }
}

// Only the first equals sign separates, so k=a=b gives a=b. A reply without one is returned whole,
// together with a warning.
TEST_F(CommonTest, GetParametersAnswersTheTextAfterTheFirstEquals) {
  struct Case {
    const char* reply;
    const char* want;
    bool warns;
  } cases[] = {
      {"k=v", "v", false},      {"k=a=b", "a=b", false}, {"k=", "", false},
      {"plain", "plain", true}, {"", "", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reply);
    hal::scriptReply("k", c.reply);
    LogCapture logs;
    EXPECT_EQ(getParameters("k"), c.want);
    EXPECT_EQ(logs.Contains(std::string("param:k, not found = in return:") + c.reply), c.warns);
  }
  hal::scriptReply("k", "k=global");
  // The same key can have a reply of its own for one io handle. The two reads below show that
  // neither reply hides the other.
  hal::scriptReply("k", "k=on77", 77);
  EXPECT_EQ(getParameters(77, "k"), "on77");
  EXPECT_EQ(getParameters("k"), "global");
  auto log = hal::log();
  // The table loop above has logged reads too, so only a lower bound is known and the two latest
  // entries are taken from the end.
  ASSERT_GE(log.size(), 2u);
  EXPECT_EQ(log[log.size() - 2].io, 77);
  EXPECT_TRUE(log.back().get);
}

// The value has to be exactly 1: 11 tells a whole comparison from a prefix match.
TEST_F(CommonTest, SupportMs12OnlyForOne) {
  const std::pair<const char*, bool> cases[] = {
      {"dolby_ms12_enable=1", true},
      {"dolby_ms12_enable=0", false},
      {"dolby_ms12_enable=11", false},
      {"dolby_ms12_enable=", false},
      {"", false},
  };
  for (const auto& [reply, want] : cases) {
    hal::scriptReply("dolby_ms12_enable", reply);
    EXPECT_EQ(isSupportMs12(), want) << reply;
  }
}

// The words are matched exactly and in lower case. Upper-case forms, other numbers and a word with
// a trailing blank count as unknown, and the caller's default is returned.
TEST_F(CommonTest, PropertyTruthWords) {
  struct Case {
    const char* value;
    int want;  // 0 false, 1 true, -1 the default
  } cases[] = {
      {"0", 0},    {"n", 0},  {"no", 0}, {"false", 0}, {"off", 0},   {"1", 1},  {"y", 1},     {"yes", 1},
      {"true", 1}, {"on", 1}, {"Y", -1}, {"N", -1},    {"TRUE", -1}, {"2", -1}, {"yes ", -1}, {"", -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    ASSERT_EQ(property_set("vendor.test.flag", c.value), 0);
    // Both defaults are tried, since a single one could not tell a recognized word from a
    // fall-back with the same result.
    for (bool def : {false, true})
      EXPECT_EQ(getPropertyBoolean("vendor.test.flag", def), c.want < 0 ? def : c.want == 1);
  }
  EXPECT_TRUE(getPropertyBoolean("vendor.test.never.set", true));
  EXPECT_FALSE(getPropertyBoolean("vendor.test.never.set", false));
}

TEST_F(CommonTest, FlagsFollowTheirProperties) {
  EXPECT_FALSE(isAudioDebug());
  property_set("vendor.media.kavrisound.debug", "true");
  EXPECT_TRUE(isAudioDebug());
  // Y is not one of the truth words, so the flag drops back to its default, false. The soundbar
  // property further down gets the same treatment.
  property_set("vendor.media.kavrisound.debug", "Y");
  EXPECT_FALSE(isAudioDebug());
  // Read-only properties are set once per root.
  EXPECT_FALSE(isTvPlatform());
  EXPECT_FALSE(isSoundbarPlatform());
  property_set("ro.vendor.platform.has.tvuimode", "1");
  property_set("ro.vendor.platform.support.soundbar", "Y");
  // The same call answered false a few lines earlier, so the answer is not kept from the first
  // read.
  EXPECT_TRUE(isTvPlatform());
  EXPECT_FALSE(isSoundbarPlatform());
}

TEST_F(CommonTest, DebugLinesOnlyWhileTheDebugPropertyIsTrue) {
  // Opens liblog's own level first. Otherwise verbose lines would be held back whatever the
  // property says, and the loop could not show the property's effect.
  __android_log_set_minimum_priority(ANDROID_LOG_VERBOSE);
  std::vector<audio_port_v7> ports;
  for (const auto& [value, shown] : {std::pair{"Y", false}, std::pair{"y", true}, std::pair{"off", false}}) {
    property_set("vendor.media.kavrisound.debug", value);
    LogCapture logs;
    ASSERT_EQ(listAudioPorts(ports), android::OK);
    EXPECT_EQ(logs.Contains("[listAudioPorts:"), shown) << value;
    EXPECT_EQ(logs.Contains(" numPorts "), shown) << value;
  }
  __android_log_set_minimum_priority(ANDROID_LOG_DEFAULT);
}

// An attempt takes two queries, so the numbers count in pairs: 10 changing queries spoil five
// attempts and the sixth succeeds, while 12 spoil all six and end in -110.
TEST_F(CommonTest, PortsFromTwoQueriesOfOneGeneration) {
  struct Case {
    const char* what;
    int changingQueries;
    android::status_t failure;
    android::status_t want;
  } cases[] = {
      {"stable at once", 0, 0, android::OK},
      {"stable at the sixth attempt", 10, 0, android::OK},
      {"never stable", 12, 0, -110},
      {"failing", 0, android::DEAD_OBJECT, android::DEAD_OBJECT},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    server::changeGenerationOnQueries(c.changingQueries);
    // One failing call is enough, because an error ends the search at once and is not retried like
    // a changed generation.
    if (c.failure != 0) server::failCall("listAudioPorts", c.failure, 1);
    std::vector<audio_port_v7> ports(3);  // whatever it held goes
    LogCapture logs;
    EXPECT_EQ(listAudioPorts(ports), c.want);
    if (c.want == android::OK) {
      auto expected = server::ports();
      ASSERT_EQ(ports.size(), expected.size());
      for (size_t i = 0; i < ports.size(); ++i) {
        EXPECT_EQ(ports[i].id, expected[i].id);
        EXPECT_EQ(ports[i].ext.device.type, expected[i].ext.device.type);
      }
    } else {
      EXPECT_TRUE(ports.empty());
    }
    // With no scripted failure the text searched for ends in 0 and has to be absent, so running
    // out of attempts must not be logged as a call error.
    EXPECT_EQ(logs.Contains("AudioSystem::listAudioPorts error: " + std::to_string(c.failure)),
              c.failure != 0);
    server::changeGenerationOnQueries(0);
  }
}

TEST_F(CommonTest, DeviceConnectionThroughTheAidlPort) {
  // The port is a wired headphone that is not in the model's list yet, so connecting it adds
  // exactly one entry.
  audio_port_v7 spdif = server::devicePort(900, AUDIO_DEVICE_OUT_WIRED_HEADPHONE, "headphone");
  size_t before = server::ports().size();
  EXPECT_EQ(setDeviceConnectionState(spdif, AUDIO_POLICY_DEVICE_STATE_AVAILABLE, false), android::OK);
  EXPECT_EQ(server::ports().size(), before + 1);
  // Connecting a second time is refused, and the count after the disconnect shows that no second
  // entry was left behind.
  EXPECT_EQ(setDeviceConnectionState(spdif, AUDIO_POLICY_DEVICE_STATE_AVAILABLE, false),
            android::INVALID_OPERATION);
  EXPECT_EQ(setDeviceConnectionState(spdif, AUDIO_POLICY_DEVICE_STATE_UNAVAILABLE, false), android::OK);
  EXPECT_EQ(server::ports().size(), before);
  // A failure of the server call is handed to the caller unchanged.
  server::failCall("setDeviceConnectionState", android::DEAD_OBJECT, 1);
  EXPECT_EQ(setDeviceConnectionState(spdif, AUDIO_POLICY_DEVICE_STATE_AVAILABLE, false),
            android::DEAD_OBJECT);
  // A port the conversion cannot describe never reaches the server.
  audio_port_v7 odd = server::devicePort(901, static_cast<audio_devices_t>(0x7ffffff0), "odd");
  EXPECT_NE(setDeviceConnectionState(odd, AUDIO_POLICY_DEVICE_STATE_AVAILABLE, false), android::OK);
  // The unchanged count is the evidence that the refused port was not added.
  EXPECT_EQ(server::ports().size(), before);
}

}  // namespace
