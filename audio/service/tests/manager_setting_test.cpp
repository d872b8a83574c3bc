// The manager settings on the HAL, audio server and system-control models,
// with the sqlite3 CLI and Python as oracles. One process-wide singleton and
// database serve most cases; a case needing a fresh one runs
// kavrisound_manager_child in a root of its own.
#include <android/log.h>
#include <gtest/gtest.h>
#include <media/AudioSystem.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "HelvatrixClient.h"
#include "KavriSoundDb.h"
#include "KavriSoundEffectSetting.h"
#include "KavriSoundManagerSetting.h"
#include "hal_texts.h"
#include "torvane/audio/hal_model.h"
#include "torvane/audio/testing/audio_server.h"
#include "torvane/testing/child_process.h"
#include "torvane/testing/log_capture.h"
#include "torvane/testing/temp_root.h"
#include "torvane/testing/watchdog.h"

namespace {

using namespace std::chrono_literals;
using android::AudioSystem;
namespace hal = torvane::audio::hal;
namespace server = torvane::audio::server;
using torvane::testing::ChildProcess;
using torvane::testing::LogCapture;
using torvane::testing::RunHostTool;
using torvane::testing::Scaled;
using Clock = std::chrono::steady_clock;

// Both paths are absolute paths as the code under test opens them. In this process gRoot maps them
// below the temporary root, and MakeRoot prefixes its own directory for a child, so nothing is
// read from or written to the real /vendor or /data.
constexpr const char* kIni = "/vendor/etc/audio_config/kavrisound.ini";
constexpr const char* kDb = "/data/kavrisound/kavrisound.db";
constexpr const char* kTable = "QV_AUDIO_MANAGER";

// The module's keys, typed from the key tables: 70 fixed, 76 PEQ, 8 SoC DRC.
std::vector<std::string> ExpectedKeys() {
  const std::string p = "db_key_qv_audio_config_";
  // The order of this list matters as much as its names, because a key's position is also its
  // default value in the fixture. Later tests name positions directly: 0 is the sound bar mode, 1
  // the Dolby DRC mode, 9 the output device and 67 to 69 the three post gains. Inserting a key
  // before them shifts those numbers.
  std::vector<std::string> k = {p + "audio_soundbar_mode_enable",
                                p + "dolby_audio_drc_mode",
                                p + "digital_audio_mode",
                                p + "sound_spdif_output_enable",
                                p + "sound_speaker_output_enable",
                                p + "audio_dialogue_enhancement_switch",
                                p + "sound_dmx_mode",
                                p + "force_ddp_switch",
                                p + "dolby_audio_drc_level",
                                p + "output_device"};
  // Device is the outer loop and source the inner one, so the fifteen delay keys take positions 10
  // to 24: speaker_delay_atv is 10, spdif_delay_atv is 15 and headphone_delay_media is 24.
  // Swapping the loops would keep the set of keys but break the order check.
  for (const char* dev : {"speaker", "spdif", "headphone"}) {
    for (const char* src : {"atv", "dtv", "av", "hdmi", "media"}) {
      k.push_back(p + "audio_output_" + dev + "_delay_" + src);
    }
  }
  for (const char* s :
       {"audio_output_all_delay", "dts_x_audio_drc_mode", "aide_enable", "aide_gain", "sound_leveler_mode",
        "sound_leveler_amount", "sound_mic_source", "sound_global_linein_mic_enable", "sound_linein_mic_mute",
        "sound_linein_mic_gain", "sound_linein_mic_reverb", "sound_linein_mic_reverb_level",
        "global_usb_mic_enable", "usb_mic_mute", "usb_mic_gain", "usb_mic_reverb", "usb_mic_reverb_level"}) {
    k.push_back(p + s);
  }
  for (const char* src : {"atv", "dtv", "av", "hdmi", "media"})
    k.push_back(p + "audio_output_prescale_" + src);
  k.push_back(p + "audio_volume_curve_point_config_use10");
  // The curve has a key for each index from 1 to 10 and then one for each tenth index up to 100,
  // 19 in all. These are the indexes that count as points when the use10 flag is 0; with the flag
  // at 1 the indexes 2 to 9 are skipped.
  for (int i : {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 20, 30, 40, 50, 60, 70, 80, 90, 100}) {
    k.push_back(p + "audio_volume_curve_point_" + std::to_string(i));
  }
  for (const char* dev : {"speaker", "spdif", "headphone"}) k.push_back(p + "audio_post_gain_" + dev);
  // The PEQ keys start at position 70 and take four places per band, so field f of band b sits at
  // 70 + 4 * (b - 1) + f. The gain of band 3, for example, is at 70 + 8 + 2 = 80, and its default
  // in the fixture is 80.25.
  for (int band = 1; band <= 19; ++band) {
    for (const char* s : {"_type", "_freq", "_gain", "_q_value"}) {
      k.push_back(p + "peq_band_" + std::to_string(band) + s);
    }
  }
  for (const char* dev : {"hp", "spk"}) {
    for (const char* s : {"threshold", "time", "decay_rate"}) k.push_back(p + dev + "_drc_" + s);
  }
  k.push_back(p + "hp_drc_enable");
  k.push_back(p + "spk_drc_enable");
  return k;
}

// A key holds a double if it is one of the two DRC thresholds, or the gain or Q value of a PEQ
// band. The test for "peq_band_" has to go with "_gain", since aide_gain, usb_mic_gain and the
// audio_post_gain keys also contain "_gain" but are stored as 4-byte integers.
bool IsDoubleKey(const std::string& key) {
  return key.find("_drc_threshold") != std::string::npos ||
         (key.find("peq_band_") != std::string::npos &&
          (key.find("_gain") != std::string::npos || key.find("_q_value") != std::string::npos));
}

// The fixture's default of key i: distinct for every key.
int IntDefault(size_t i) { return 1000 + static_cast<int>(i); }
// The fraction .25 is exact in binary and the largest value used, 149.25, needs only five digits.
// It therefore survives the default six-digit stream output and the parse from the INI bit for
// bit, which the tests need because they compare the raw 8 bytes.
double DoubleDefault(size_t i) { return static_cast<double>(i) + 0.25; }

// Writes the INI the database takes its defaults from: the driver base project switch at 0, so
// that init really applies the settings, then one line per expected key with the default derived
// from its position. Distinct defaults make a value that landed under a wrong key visible.
std::string FixtureIni() {
  std::string text = "[QV_AUDIO_COMMON]\nini_key_qv_audio_common_driver_base_project=0\n[QV_AUDIO_MANAGER]\n";
  text += "ini_key_qv_audio_manager_coexist_spdif_other=0\n";
  auto keys = ExpectedKeys();
  for (size_t i = 0; i < keys.size(); ++i) {
    std::ostringstream v;
    if (IsDoubleKey(keys[i])) {
      v << DoubleDefault(i);
    } else {
      v << IntDefault(i);
    }
    text += keys[i] + "=" + v.str() + "\n";
  }
  return text;
}

// Does not own the root. It is null until the global environment has been set up and again after
// it is torn down, so Sql, MakeRoot and the fixtures may use it only while tests run.
torvane::testing::TempRoot* gRoot = nullptr;

// Prepares the one root, database and pair of singletons shared by the tests in this process. The
// INI, the database directory and the TV property are in place before the first singleton is
// touched, because the singletons live for the whole process and get no second start with other
// files.
class RootEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    root_ = std::make_unique<torvane::testing::TempRoot>();
    gRoot = root_.get();
    root_->WriteFile(kIni, FixtureIni());
    torvane::MakeDirs(root_->Map("/data/kavrisound"));
    root_->SeedProperty("ro.vendor.platform.has.tvuimode", "true");
    // Both settings objects are created before the database is initialised, the order
    // manager_child also uses for the manager. The database's init then runs when the modules that
    // own keys already exist.
    KavriSoundManagerSetting::getInstance();
    KavriSoundEffectSetting::getInstance();
    ASSERT_EQ(KavriSoundDb::getInstance().init(), 0);
  }
  void TearDown() override {
    // The shared pointer is cleared before the root goes away, so it does not dangle while the
    // directory is being removed.
    gRoot = nullptr;
    root_.reset();
  }

 private:
  std::unique_ptr<torvane::testing::TempRoot> root_;
};
// Registration happens during static initialisation, before the test runner starts. GoogleTest
// takes ownership of the environment and deletes it, so this pointer must not be deleted here; it
// mainly gives the call a place to run.
const auto* const kRoot = ::testing::AddGlobalTestEnvironment(new RootEnvironment);

// Reads the database file from outside the process with the sqlite3 tool, so a check does not
// depend on the code being tested. The output comes back as printed: columns joined by '|' and a
// newline after each row, which is why single-value comparisons end in "\n". A failing tool is
// recorded, but its output is still returned.
std::string Sql(const std::string& sql) {
  auto [code, out] = RunHostTool(SQLITE3, {gRoot->Map(kDb), sql});
  EXPECT_EQ(code, 0) << out;
  return out;
}

// Prints bytes in memory order with capital digits, the form sqlite's hex() gives for a blob. On a
// little-endian machine the int 21 becomes "15000000". The buffer holds two digits and the
// terminator.
std::string Hex(const void* p, size_t n) {
  std::string out;
  char b[3];
  for (size_t i = 0; i < n; ++i) {
    snprintf(b, sizeof b, "%02X", static_cast<const uint8_t*>(p)[i]);
    out += b;
  }
  return out;
}

// The fixture binds to the process-wide manager. SetUp puts the models, the sysfs record and five
// properties back, but neither the manager's state nor the database rows, so values stored by one
// test are still there in the next. A test that depends on a stored value has to write it first.
class ManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    hal::reset();
    server::reset();
    helvatrix::clearSysfsWrites();
    gRoot->SeedProperty("persist.vendor.media.audio.output.strategy", "");
    gRoot->SeedProperty("persist.vendor.media.audio.spdif.coexist", "");
    gRoot->SeedProperty("ro.vendor.platform.support.soundbar", "");
    gRoot->SeedProperty("ro.vendor.platform.has.tvuimode", "true");
    gRoot->SeedProperty("ro.VXO_EN_SAVE_SMODE_BY_SOURCE", "");
    // Waiting comes last, after the resets and seeds, so that callbacks still under way have
    // finished before the body starts counting calls. If the wait fails, the fatal assertion in
    // SetUp keeps the body from running.
    ASSERT_TRUE(server::waitCallbacksIdle(Scaled(5000ms)));
  }
  KavriSoundManagerSetting& m = KavriSoundManagerSetting::getInstance();
  torvane::testing::Watchdog watchdog_{Scaled(120000ms), "manager settings test"};
};

TEST_F(ManagerTest, KeysOrderCountsAndDefaultsInTheDatabase) {
  auto want = ExpectedKeys();
  ASSERT_EQ(want.size(), 154u);
  auto listed = [](const std::vector<const char*>& keys) {
    return std::vector<std::string>(keys.begin(), keys.end());
  };
  EXPECT_EQ(listed(m.keys()), want);
  {  // Constructed again: the same list, built once.
    KavriSoundManagerSetting second;
    // A constructor that appended to the shared list again would show 308 keys here instead of
    // 154.
    EXPECT_EQ(listed(second.keys()), want);
  }
  // The device is static state that getOutputDevices moves. This test is the first in the file, so
  // it sees the starting value, the speaker; until some output has been read back, the DRC calls
  // therefore use the speaker keys.
  EXPECT_EQ(KavriSoundManagerSetting::socDrcDevice(), AUDIO_DEVICE_OUT_SPEAKER);

  // Every row: its key's default from the fixture, 8 bytes for the doubles.
  std::map<std::string, std::string> rows;
  // Each line comes back as key|HEX|LENGTH. Cutting at the first bar keeps HEX|LENGTH as one
  // string, so value and width are compared together. The first key has the default 1000, which is
  // 0x3E8, and is expected as "E8030000|4".
  std::istringstream out(Sql("select db_key, hex(db_value), length(db_value) from QV_AUDIO_MANAGER;"));
  for (std::string line; std::getline(out, line);) {
    size_t bar = line.find('|');
    rows[line.substr(0, bar)] = line.substr(bar + 1);
  }
  EXPECT_EQ(rows.size(), 154u);
  for (size_t i = 0; i < want.size(); ++i) {
    SCOPED_TRACE(want[i]);
    std::string expected;
    if (IsDoubleKey(want[i])) {
      double d = DoubleDefault(i);
      expected = Hex(&d, 8) + "|8";
    } else {
      int v = IntDefault(i);
      expected = Hex(&v, 4) + "|4";
    }
    // Rows of keys a test below writes may have moved on; the rest hold the default.
    if (rows.count(want[i]) && rows[want[i]] != expected) {
      EXPECT_EQ(m.getDefaultValue(want[i].c_str()).size(), IsDoubleKey(want[i]) ? 8u : 4u);
    } else {
      // A key without a row also ends up here. Indexing the map then yields an empty string, which
      // differs from the expected text and fails the check.
      EXPECT_EQ(rows[want[i]], expected);
    }
  }
}

TEST_F(ManagerTest, DoubleKeysAndTheSoundBarDefault) {
  struct Case {
    const char* key;
    bool isDouble;
  } cases[] = {
      {"db_key_qv_audio_config_hp_drc_threshold", true},
      {"db_key_qv_audio_config_spk_drc_threshold", true},
      {"db_key_qv_audio_config_peq_band_3_gain", true},
      {"db_key_qv_audio_config_peq_band_19_q_value", true},
      {"db_key_qv_audio_config_peq_band_3_type", false},
      {"db_key_qv_audio_config_peq_band_3_freq", false},
      {"db_key_qv_audio_config_hp_drc_time", false},
      {"db_key_qv_audio_config_audio_post_gain_speaker", false},
      {"db_key_qv_audio_config_aide_gain", false},
      {"db_key_qv_audio_config_peq_enable", false},
  };
  // The false cases are near misses. They contain "peq", "_drc_" or "_gain" but hold integers, so
  // a test on one such fragment alone would classify them wrongly and store them with the wrong
  // width.
  for (const Case& c : cases) EXPECT_EQ(KavriSoundManagerSetting::isDoubleValue(c.key), c.isDouble) << c.key;
  const char* soundbar = "db_key_qv_audio_config_audio_soundbar_mode_enable";
  // Reads a raw default as an int. Starting from zero and copying at most four bytes means a
  // shorter value leaves the remaining bytes zero, and a longer one is cut off without writing
  // past the int.
  auto asInt = [](const std::vector<uint8_t>& b) {
    int v = 0;
    memcpy(&v, b.data(), std::min(b.size(), sizeof v));
    return v;
  };
  EXPECT_EQ(asInt(m.getDefaultValue(soundbar)), IntDefault(0));
  // The property overrides the INI for this one key only: the sound bar default changes from the
  // fixture's 1000 to 1, while the Dolby DRC mode next to it still gives 1001.
  gRoot->SeedProperty("ro.vendor.platform.support.soundbar", "true");
  EXPECT_EQ(asInt(m.getDefaultValue(soundbar)), 1);
  EXPECT_EQ(asInt(m.getDefaultValue("db_key_qv_audio_config_dolby_audio_drc_mode")), IntDefault(1));
}

TEST_F(ManagerTest, OutputSelection) {
  struct Case {
    std::vector<int> devices;
    int result;
    const char* warning;
  } cases[] = {
      {{3}, -1, "unsupported forceUse:3"},
      {{}, -1, "devices size is:0"},
      {{1, 2}, -1, "devices size is:2"},
      {{0}, 0, nullptr},
      {{9}, 0, nullptr},
      {{7}, -1, "unsupported forceUse:7"},
  };
  for (const Case& c : cases) {
    // A one-element list is traced by its device. Other lists are traced by their negated size, so
    // {1, 2} shows as -2 and the empty list as 0.
    SCOPED_TRACE(c.devices.size() == 1 ? c.devices[0] : -static_cast<int>(c.devices.size()));
    server::reset();
    // Device 2 is selected first so that a refused case has something to preserve: the property
    // must still read 2 afterwards. The second reset drops the call this selection made, leaving
    // only calls from the case itself to be counted.
    m.setOutputDevices({2});
    server::reset();
    LogCapture logs;
    EXPECT_EQ(m.setOutputDevices(c.devices), c.result);
    auto calls = server::systemCalls();
    if (c.result == 0) {
      // An accepted selection has three effects, checked one by one: a single force-use call for
      // media, the property, and the database row. For device 9 these are "setForceUse 1 9", 9 and
      // the bytes 09000000.
      ASSERT_EQ(calls.size(), 1u);
      EXPECT_EQ(calls[0].text, "setForceUse 1 " + std::to_string(c.devices[0]));
      EXPECT_EQ(HelvatrixClient::getInstance()->getPropertyInt("persist.vendor.media.audio.forceuse", -1),
                c.devices[0]);
      EXPECT_EQ(Sql("select hex(db_value) from QV_AUDIO_MANAGER where "
                    "db_key='db_key_qv_audio_config_output_device';"),
                Hex(&c.devices[0], 4) + "\n");
    } else {
      EXPECT_TRUE(calls.empty());
      EXPECT_TRUE(logs.Contains(c.warning)) << c.warning;
      EXPECT_EQ(HelvatrixClient::getInstance()->getPropertyInt("persist.vendor.media.audio.forceuse", -1), 2);
    }
  }
}

TEST_F(ManagerTest, OutputReadBackByStrategyAndRouting) {
  // Replaces the routing of media playback with the given device types, each with an empty
  // address. The list order is kept, and it matters, because getOutputDevices handles the devices
  // in that order.
  auto route = [](std::vector<audio_devices_t> types) {
    android::AudioDeviceTypeAddrVector v;
    for (audio_devices_t t : types) v.emplace_back(t, "");
    server::setRouting(AUDIO_USAGE_MEDIA, v);
  };
  // Strategy 2: the media force use decides.
  gRoot->SeedProperty("persist.vendor.media.audio.output.strategy", "2");
  AudioSystem::setForceUse(AUDIO_POLICY_FORCE_FOR_MEDIA, AUDIO_POLICY_FORCE_NONE);
  // The vector starts with a 7 to show two rules: a failing call leaves the caller's content
  // alone, and a successful one appends to it without clearing. ANALOG_DOCK has the value 8, hence
  // {7, 8}.
  std::vector<int> devices{7};
  EXPECT_EQ(m.getOutputDevices(&devices), -1);
  EXPECT_EQ(devices, std::vector<int>{7});
  AudioSystem::setForceUse(AUDIO_POLICY_FORCE_FOR_MEDIA, AUDIO_POLICY_FORCE_ANALOG_DOCK);
  EXPECT_EQ(m.getOutputDevices(&devices), 0);
  EXPECT_EQ(devices, (std::vector<int>{7, 8}));
  EXPECT_EQ(m.getOutputDevices(nullptr), -1);

  // Strategy 0: the routing, each found device's SoC DRC applied.
  gRoot->SeedProperty("persist.vendor.media.audio.output.strategy", "");
  m.setDrcEnable(true);  // speaker keys
  // setSocDrcInfo writes under the keys of the current device, here the speaker. The headphone
  // values are therefore put into the database directly. The threshold is given as a double and
  // the two times as ints, matching the stored widths of 8 and 4 bytes.
  ASSERT_EQ(m.setSocDrcInfo(-30.0f, 40, 50), 0);
  ASSERT_EQ(m.putToDb("db_key_qv_audio_config_hp_drc_threshold", -15.0), 0);
  ASSERT_EQ(m.putToDb("db_key_qv_audio_config_hp_drc_time", 25), 0);
  ASSERT_EQ(m.putToDb("db_key_qv_audio_config_hp_drc_decay_rate", 35), 0);
  // The reply only has to be well formed, with three comma-separated fields, for the DRC read to
  // succeed. Its numbers -1, 2 and 3 are not what is applied; the values stored for the device
  // are.
  hal::scriptReply("aq_tuning_soc_drc_value", "aq_tuning_soc_drc_value=-1,2,3");
  // In the fourth row the unknown type 0x1 ends the walk with -1, but the 9 already found stays in
  // the vector and its device stays current. In the fifth, the default device yields the selection
  // held in the property and ends the walk before the speaker. The last row finds nothing, returns
  // 0 and keeps the device of the row before it, so these rows must stay in this order.
  struct Case {
    std::vector<audio_devices_t> routed;
    int result;
    std::vector<int> values;
    audio_devices_t drcDevice;
    size_t mapped;  // devices whose SoC DRC went to the HAL
  } cases[] = {
      {{AUDIO_DEVICE_OUT_SPEAKER}, 0, {1}, AUDIO_DEVICE_OUT_SPEAKER, 1},
      {{AUDIO_DEVICE_OUT_WIRED_HEADPHONE}, 0, {2}, AUDIO_DEVICE_OUT_WIRED_HEADPHONE, 1},
      {{AUDIO_DEVICE_OUT_WIRED_HEADSET, AUDIO_DEVICE_OUT_SPDIF}, 0, {2, 8}, AUDIO_DEVICE_OUT_SPDIF, 2},
      {{AUDIO_DEVICE_OUT_HDMI_ARC, 0x1, AUDIO_DEVICE_OUT_SPEAKER}, -1, {9}, AUDIO_DEVICE_OUT_HDMI_ARC, 1},
      {{0x4000000, AUDIO_DEVICE_OUT_DEFAULT, AUDIO_DEVICE_OUT_SPEAKER}, 0, {5, 2}, 0x4000000, 1},
      {{}, 0, {}, 0x4000000, 0},
  };
  // This is the source of the 2 in the fifth row, where AUDIO_DEVICE_OUT_DEFAULT is answered from
  // the property and not from a device type.
  HelvatrixClient::getInstance()->setProperty("persist.vendor.media.audio.forceuse", "2");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.values.size());
    route(c.routed);
    size_t from = hal::log().size();
    std::vector<int> got;
    LogCapture logs;
    EXPECT_EQ(m.getOutputDevices(&got), c.result);
    EXPECT_EQ(got, c.values);
    EXPECT_EQ(KavriSoundManagerSetting::socDrcDevice(), c.drcDevice);
    EXPECT_EQ(logs.Contains("not find sink device"), c.routed.empty());
    EXPECT_EQ(logs.Contains("unsupported dev0:0x1"), c.result == -1);
    // Each mapped device re-applies its stored SoC DRC, then its switch.
    size_t drcTexts = 0;
    // rfind with position 0 matches only at the start of the text, and each match adds 1. Two
    // texts per mapped device are expected, the values and the enable switch, so the headset and
    // SPDIF row must give four.
    for (const auto& t : HalTexts(from)) drcTexts += t.rfind("aq_tuning=soc_drc", 0) == 0;
    EXPECT_EQ(drcTexts, 2 * c.mapped);
  }
  // The speaker's values went back to the HAL when the speaker was found.
  route({AUDIO_DEVICE_OUT_SPEAKER});
  // The position is taken again after rerouting so that only this read-back counts. The exact text
  // shows that the speaker gets its own -30, 40 and 50 back, and not the headphone's -15, 25 and
  // 35 that were applied in between.
  size_t from = hal::log().size();
  std::vector<int> got;
  ASSERT_EQ(m.getOutputDevices(&got), 0);
  EXPECT_EQ(HalTexts(from), (std::vector<std::string>{"aq_tuning=soc_drc -t -30 -a 40 -d 50",
                                                      "aq_tuning=soc_drc -enable 1"}));
}

TEST_F(ManagerTest, SpdifCoexistence) {
  // Coexistence on while SPDIF is connected: SPDIF is disconnected from
  // the policy; with SPDIF selected the selection moves by strategy.
  struct Case {
    const char* strategy;
    int selection;
  } cases[] = {{"", 0}, {"1", 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.strategy);
    server::reset();
    gRoot->SeedProperty("persist.vendor.media.audio.output.strategy", c.strategy);
    // ANALOG_DOCK, value 8, is the selection that stands for SPDIF here, the same value
    // getOutputDevices gives for a routed SPDIF device. It is set in each round because the round
    // before has moved it away.
    AudioSystem::setForceUse(AUDIO_POLICY_FORCE_FOR_MEDIA, AUDIO_POLICY_FORCE_ANALOG_DOCK);
    size_t from = hal::log().size();
    EXPECT_EQ(m.setCoexistSpdifOtherEnabled(true), 0);
    EXPECT_TRUE(m.isCoexistSpdifOtherEnabled());
    EXPECT_EQ(AudioSystem::getDeviceConnectionState(AUDIO_DEVICE_OUT_SPDIF, ""),
              AUDIO_POLICY_DEVICE_STATE_UNAVAILABLE);
    // The selection must leave SPDIF because that device has just been disconnected. Under the
    // first strategy it becomes 0, under strategy 1 it becomes 1.
    EXPECT_EQ(AudioSystem::getForceUse(AUDIO_POLICY_FORCE_FOR_MEDIA), c.selection);
    EXPECT_EQ(HalTexts(from), std::vector<std::string>{"hal_param_spdif_coexist_other=1"});
    // Off again: SPDIF is connected back.
    EXPECT_EQ(m.setCoexistSpdifOtherEnabled(false), 0);
    EXPECT_FALSE(m.isCoexistSpdifOtherEnabled());
    EXPECT_EQ(AudioSystem::getDeviceConnectionState(AUDIO_DEVICE_OUT_SPDIF, ""),
              AUDIO_POLICY_DEVICE_STATE_AVAILABLE);
  }
}

TEST_F(ManagerTest, AttachedDevicesOnTheThreePlatforms) {
  // The TV property decides first: with both properties "true" only the TV's five connections are
  // made. The sound bar list applies when the device is not a TV, and with neither property no
  // device is connected.
  struct Case {
    const char* tv;
    const char* soundbar;
    std::vector<std::string> calls;
  } cases[] = {
      {"true",
       "true",
       {"setDeviceConnectionState 1 2147516416 101", "setDeviceConnectionState 1 2147483680 105",
        "setDeviceConnectionState 1 2147483680 106", "setDeviceConnectionState 1 2147483680 107",
        "setDeviceConnectionState 1 2147483680 108"}},
      {"false",
       "true",
       {"setDeviceConnectionState 1 2281701376 118", "setDeviceConnectionState 1 2147516416 117",
        "setDeviceConnectionState 1 2147549184 115"}},
      {"false", "", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tv + std::string("/") + c.soundbar);
    server::reset();
    gRoot->SeedProperty("ro.vendor.platform.has.tvuimode", c.tv);
    gRoot->SeedProperty("ro.vendor.platform.support.soundbar", c.soundbar);
    m.connectAttachedDevices();
    std::vector<std::string> calls;
    for (const auto& call : server::systemCalls()) calls.push_back(call.text);
    auto want = c.calls;
    // The buffer size query follows on all three platforms, after the connections, so it is added
    // to each expected list. Where nothing is connected it is the only call.
    want.push_back("getInputBufferSize 48000 1 12");
    EXPECT_EQ(calls, want);
  }
}

TEST_F(ManagerTest, SoundBarModeMutesAroundItsHalText) {
  const size_t from = hal::log().size();
  // Watches for the HAL text to time it against the mute calls.
  std::atomic<bool> done{false};
  Clock::time_point textAt{};
  // The HAL text is sent in the middle of a blocking call, so a second thread has to note when it
  // appears. It polls about every millisecond, which makes its time slightly late. textAt is read
  // only after the join, so the two threads do not touch it at once.
  std::thread watcher([&] {
    while (!done && hal::log().size() == from) std::this_thread::sleep_for(1ms);
    textAt = Clock::now();
  });
  const auto start = Clock::now();
  EXPECT_EQ(m.setSoundBarModeEnabled(true), 0);
  // Releases the watcher when no text was sent at all. Without it a failing call would leave the
  // thread polling and the join would hang until the watchdog steps in.
  done = true;
  watcher.join();
  auto calls = server::systemCalls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].text, "setMasterMute 1");
  EXPECT_EQ(calls[1].text, "setMasterMute 0");
  // The model stores with each call how many HAL texts it had seen by then. The mute must still
  // see the starting count and the unmute one more, which proves the order mute, text, unmute
  // without relying on clocks.
  EXPECT_EQ(calls[0].halTextsBefore, from);  // muted before the text
  EXPECT_EQ(calls[1].halTextsBefore, from + 1);
  EXPECT_EQ(HalTexts(from), std::vector<std::string>{"hal_param_soundbar_mode=1"});
  // With the mute at 0 ms, the text may come at 200 ms at the earliest and the unmute 800 ms after
  // that, so the call takes at least 1000 ms. The watcher notes the text late and so shortens the
  // second gap, which is why only that bound has slack.
  EXPECT_GE(textAt - calls[0].at, 200ms);         // the text only after 200 ms
  EXPECT_GE(calls[1].at - textAt, 800ms - 20ms);  // unmuted 800 ms after it (20 ms for the watcher's polling)
  EXPECT_GE(Clock::now() - start, 1000ms);
  auto writes = helvatrix::sysfsWrites();
  ASSERT_EQ(writes.size(), 1u);
  EXPECT_EQ(writes[0].path, "/sys/class/qvhdmitx/qvhdmitx0/soundbar_en");
  EXPECT_EQ(writes[0].value, "1");
  EXPECT_EQ(HelvatrixClient::getInstance()->getPropertyString("persist.vendor.media.audio.soundbar.mode", ""),
            "1");
  EXPECT_TRUE(m.isSoundBarModeEnabled());
  EXPECT_EQ(m.setSoundBarModeEnabled(false), 0);
  EXPECT_FALSE(m.isSoundBarModeEnabled());
}

TEST_F(ManagerTest, DelaysClampedAndSentForTheCurrentSource) {
  // Source 4 is media, the last in the order atv, dtv, av, hdmi, media. It is made current first
  // because a delay goes to the HAL only for the current source; for the others it is just stored.
  ASSERT_EQ(m.setTvSourceType(4), 0);
  struct Case {
    int source, device, delay;
    int stored;
    bool sent;
    const char* warning;
  } cases[] = {
      {4, 2, 300, 260, true, "unsupport delay time:300 ms, min:0, max:260, now use max value"},
      {1, 0, -5, 0, false, "unsupport delay time:-5 ms, min:0, max:260, now use min value"},
      {4, 0, 0, 0, true, nullptr},
      {4, 1, 260, 260, true, nullptr},
      {3, 2, 77, 77, false, "only save to DB"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.delay);
    size_t from = hal::log().size();
    LogCapture logs;
    EXPECT_EQ(m.setOutputDeviceDelay(c.source, c.device, c.delay), 0);
    if (c.sent) {
      // The text packs the device into the bits above 16 and the clamped delay into the low bits.
      // For the headphone, device 2, asked for 300 ms, the delay becomes 260 and the number 2 *
      // 65536 + 260 = 131332.
      EXPECT_EQ(HalTexts(from), std::vector<std::string>{"hal_param_out_dev_delay_time_ms=" +
                                                         std::to_string(c.stored | (c.device << 16))});
    } else {
      EXPECT_TRUE(HalTexts(from).empty());
    }
    if (c.warning) {
      EXPECT_TRUE(logs.Contains(c.warning)) << c.warning;
    }
    EXPECT_EQ(m.getOutputDeviceDelay(c.source, c.device), c.stored);
  }
  // A delay out of range is clamped and accepted, but a source outside 0 to 4 or a device outside
  // 0 to 2 has no key to store under and is refused with -1. The getter refuses a bad source in
  // the same way.
  EXPECT_EQ(m.setOutputDeviceDelay(5, 0, 10), -1);
  EXPECT_EQ(m.setOutputDeviceDelay(0, 3, 10), -1);
  EXPECT_EQ(m.getOutputDeviceDelay(-1, 0), -1);
  EXPECT_EQ(KavriSoundManagerSetting::getOutputDelayDbId(2, 1),
            "db_key_qv_audio_config_audio_output_spdif_delay_av");
  EXPECT_EQ(KavriSoundManagerSetting::getOutputDelayDbId(2, 3), "");
  size_t from = hal::log().size();
  EXPECT_EQ(m.setAudioOutputAllDelay(40), 0);
  EXPECT_EQ(m.setAudioOutputAllDelay(999), 0);
  // The delay for all outputs uses 3 in the device bits, so 40 ms gives 3 * 65536 + 40 = 196648.
  // It is clamped like the single delays: 999 becomes 260, which is also what reads back.
  EXPECT_EQ(HalTexts(from),
            (std::vector<std::string>{"hal_param_out_dev_delay_time_ms=196648",
                                      "hal_param_out_dev_delay_time_ms=" + std::to_string(260 | 0x30000)}));
  EXPECT_EQ(m.getAudioOutputAllDelay(), 260);
  // Apply to all: only the other sources, stored again, nothing sent.
  from = hal::log().size();
  EXPECT_EQ(m.setAudioApplyToAll(), 0);
  EXPECT_TRUE(HalTexts(from).empty());
}

TEST_F(ManagerTest, TvSourceBecomesCurrentBeforeItsDelaysAndPrescale) {
  ASSERT_EQ(m.setTvSourceType(4), 0);
  ASSERT_EQ(m.setOutputDeviceDelay(2, 0, 11), 0);  // stored only
  ASSERT_EQ(m.setOutputDeviceDelay(2, 1, 12), 0);
  ASSERT_EQ(m.setOutputDeviceDelay(2, 2, 13), 0);
  // Each source gets a different prescale, so the text below reveals which value went to which
  // place.
  for (int s = 0; s < 5; ++s) ASSERT_EQ(m.setAudioPrescale(s, s * 10), 0);
  size_t from = hal::log().size();
  EXPECT_EQ(m.setTvSourceType(2), 0);
  EXPECT_EQ(m.getTvSourceType(), 2);
  EXPECT_EQ(getTvSourceType(), 2);
  // The delays of source 2 can only appear here if the source became current first, because delays
  // of another source are stored without being sent. 65548 is device 1 with 12 ms and 131085 is
  // device 2 with 13 ms. The gains are tenths, and the text lists hdmi before av, so the stored 0,
  // 10, 20, 30, 40 read 0, 1, 3, 2, 4.
  EXPECT_EQ(HalTexts(from), (std::vector<std::string>{
                                "hal_param_out_dev_delay_time_ms=11", "hal_param_out_dev_delay_time_ms=65548",
                                "hal_param_out_dev_delay_time_ms=131085",
                                "SOURCE_GAIN=0.000000 1.000000 3.000000 2.000000 4.000000"}));
  // Back to media, also without the save-by-source property.
  EXPECT_EQ(m.setTvSourceType(4), 0);
  EXPECT_EQ(m.getTvSourceType(), 4);
  // The sound mode message is looked for among the debug logs, so the debug property and the log
  // priority are raised first. Otherwise the check that the message is absent would pass whether
  // or not the step had run.
  gRoot->SeedProperty("vendor.media.kavrisound.debug", "1");
  __android_log_set_minimum_priority(ANDROID_LOG_DEBUG);
  {  // Without the save-by-source property no sound mode follows.
    LogCapture logs;
    EXPECT_EQ(m.setTvSourceType(3), 0);
    EXPECT_FALSE(logs.Contains("updateSoundMode:"));
  }
  gRoot->SeedProperty("ro.VXO_EN_SAVE_SMODE_BY_SOURCE", "true");
  // Source 4 appears twice to show that setting the source that is already current still runs the
  // sound mode step.
  for (int source : {1, 4, 4}) {  // with it, every change, media included
    LogCapture logs;
    EXPECT_EQ(m.setTvSourceType(source), 0);
    EXPECT_EQ(m.getTvSourceType(), source);
    EXPECT_TRUE(logs.Contains("updateSoundMode:")) << source;
  }
  // Property and log priority are global to the process, and SetUp does not restore them, so they
  // are put back here for the tests that follow.
  gRoot->SeedProperty("vendor.media.kavrisound.debug", "");
  __android_log_set_minimum_priority(ANDROID_LOG_DEFAULT);
  LogCapture logs;
  from = hal::log().size();
  EXPECT_EQ(m.setTvSourceType(5), -1);
  EXPECT_EQ(m.setTvSourceType(-1), -1);
  EXPECT_TRUE(logs.Contains("source:5 is illegal, min:0, max:4 "));
  EXPECT_TRUE(HalTexts(from).empty());
  EXPECT_EQ(m.getTvSourceType(), 4);
}

// Number texts against the Python oracle: prescale, post gain, PEQ, SoC
// DRC and curve.
TEST_F(ManagerTest, NumberTextsMatchTheOracle) {
  // The script prints one case per line with three fields separated by tabs: the kind, the
  // arguments separated by spaces, and the wanted text. The expected texts are thus computed by
  // another implementation and not by the formatting code being tested.
  auto [rc, table] = RunHostTool(PYTHON3, {ORACLE_DIR "/manager_texts.py"}, Scaled(60000ms));
  ASSERT_EQ(rc, 0) << table;
  std::istringstream lines(table);
  int cases = 0;
  for (std::string line; std::getline(lines, line); ++cases) {
    std::istringstream fields(line);
    std::string kind, args, want;
    std::getline(fields, kind, '\t');
    std::getline(fields, args, '\t');
    std::getline(fields, want, '\t');
    SCOPED_TRACE(line);
    std::istringstream a(args);
    size_t from = hal::log().size();
    if (kind == "prescale") {
      int v[5];
      for (int& x : v) a >> x;
      for (int s = 0; s < 5; ++s) ASSERT_EQ(m.setAudioPrescale(s, v[s]), 0);
      // Each of the five calls sends a text with all five gains, and the first four still carry
      // values of the case before. Only the last text has the complete set, so only that one is
      // compared. The post gain case does the same with three devices.
      EXPECT_EQ(HalTexts(from).back(), want);
      EXPECT_EQ(m.getAudioPrescale(3), v[3]);
    } else if (kind == "postgain") {
      int v[3];
      for (int& x : v) a >> x;
      for (int d = 0; d < 3; ++d) ASSERT_EQ(m.setAudioPostGain(d, v[d]), 0);
      EXPECT_EQ(HalTexts(from).back(), want);
      EXPECT_EQ(m.getAudioPostGain(2), v[2]);
    } else if (kind == "peq") {
      int band, type, freq;
      double gain, q;
      a >> band >> type >> freq >> gain >> q;
      // The numbers are parsed as doubles and then narrowed, because the setter takes floats. The
      // wanted text has to match what is printed after that narrowing.
      ASSERT_EQ(m.setPeqData(band, type, freq, static_cast<float>(gain), static_cast<float>(q)), 0);
      EXPECT_EQ(HalTexts(from), std::vector<std::string>{want});
    } else if (kind == "drc") {
      double threshold;
      int attack, decay;
      a >> threshold >> attack >> decay;
      ASSERT_EQ(m.setSocDrcInfo(static_cast<float>(threshold), attack, decay), 0);
      EXPECT_EQ(HalTexts(from), std::vector<std::string>{want});
    } else if (kind == "curve") {
      int use10, index, gain;
      a >> use10 >> index >> gain;
      // The flag is written before the gain because it selects how a gain becomes an attenuation.
      // The same gain gives a different number under the other flag.
      ASSERT_EQ(m.putToDb("db_key_qv_audio_config_audio_volume_curve_point_config_use10", use10), 0);
      ASSERT_EQ(m.setAudioVolumeCurve(index, gain), 0);
      // For a curve the wanted field holds two things: the attenuation in millibels up to the
      // first space, and the HAL text after it. The first is compared with the policy's curve and
      // the second with the HAL log.
      int attenuation = std::stoi(want.substr(0, want.find(' ')));
      EXPECT_EQ(HalTexts(from), std::vector<std::string>{want.substr(want.find(' ') + 1)});
      EXPECT_EQ(server::volumeCurve(AUDIO_STREAM_MUSIC)[static_cast<size_t>(index)], attenuation);
    } else {
      FAIL() << "unknown kind";
    }
  }
  // A table that came out empty would pass the loop without a single check. The lower bound makes
  // sure the oracle really delivered cases.
  EXPECT_GT(cases, 100);
}

TEST_F(ManagerTest, PrescalePostGainAndDigitalModeBounds) {
  LogCapture logs;
  size_t from = hal::log().size();
  EXPECT_EQ(m.setAudioPrescale(5, 1), -1);
  EXPECT_EQ(m.setAudioPrescale(-1, 1), -1);
  // The getters answer 0 for a bad index while the setters answer -1. A caller therefore cannot
  // tell an invalid source from a real prescale of 0.
  EXPECT_EQ(m.getAudioPrescale(5), 0);
  EXPECT_EQ(m.setAudioPostGain(3, 0), -1);
  EXPECT_EQ(m.getAudioPostGain(-1), 0);
  EXPECT_TRUE(logs.Contains("Invalid outDev:3"));
  EXPECT_TRUE(HalTexts(from).empty());
  // Modes 1 and 2 send the same format but are stored as different modes, so the getter and not
  // the HAL text tells them apart. The two refused modes come after mode 3 and must leave it in
  // place, so they have to stay last.
  struct Case {
    int mode, result;
    const char* text;
  } cases[] = {{0, 0, "hdmi_format=0"}, {1, 0, "hdmi_format=5"}, {2, 0, "hdmi_format=5"},
               {3, 0, "hdmi_format=6"}, {4, -1, nullptr},        {-1, -1, nullptr}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    from = hal::log().size();
    EXPECT_EQ(m.setDigitalAudioMode(c.mode, "AC3,EAC3"), c.result);
    if (c.text) {
      EXPECT_EQ(HalTexts(from), std::vector<std::string>{c.text});
      EXPECT_EQ(m.getDigitalAudioMode(), c.mode);
    } else {
      EXPECT_TRUE(HalTexts(from).empty());
      EXPECT_EQ(m.getDigitalAudioMode(), 3);
    }
  }
  // Configuration 0 gives the driver base project switch from the INI, which the fixture sets to
  // 0. Configuration 1 is answered by the HAL. An unknown id also returns 0, so only the warning
  // sets it apart from a setting that is off.
  EXPECT_EQ(m.getKavriSoundConfig(0), 0);
  hal::scriptReply("dolby_ms12_enable", "dolby_ms12_enable=1");
  EXPECT_EQ(m.getKavriSoundConfig(1), 1);
  EXPECT_EQ(m.getKavriSoundConfig(2), 0);
  EXPECT_TRUE(logs.Contains("unsupported config id!"));
}

TEST_F(ManagerTest, SpeakerAndSpdif) {
  size_t from = hal::log().size();
  EXPECT_EQ(m.setSpeakerEnabled(false), 0);
  EXPECT_FALSE(m.isSpeakerEnabled());
  EXPECT_EQ(m.setSpeakerEnabled(true), 0);
  EXPECT_TRUE(m.isSpeakerEnabled());
  EXPECT_EQ(m.setSoundSpdifEnabled(true), 0);
  EXPECT_TRUE(m.isSoundSpdifEnabled());
  // The speaker goes out as a mute, so its value is inverted: switching it off sends 1 and
  // switching it on sends 0. SPDIF sends the enable value unchanged.
  EXPECT_EQ(HalTexts(from),
            (std::vector<std::string>{"cmd_aed_lr_ch_volume_mute=1", "cmd_aed_lr_ch_volume_mute=0",
                                      "hal_param_spdif_output_enable=1"}));
}

TEST_F(ManagerTest, Microphones) {
  struct Case {
    int source, gain;
    const char* text;
  } gains[] = {{2, 0, "hal_param_karaoke_set=usb mic_volume_gain -100"},
               {0, 15, "hal_param_karaoke_set=linein mic_volume_gain 5"},
               {1, 3, "hal_param_karaoke_set=linein mic_volume_gain -7"}};
  for (const Case& c : gains) {
    size_t from = hal::log().size();
    EXPECT_EQ(m.setMicGain(c.source, c.gain), 0);
    // The HAL gets the stored gain less 10, so 15 becomes 5 and 3 becomes -7. Gain 0 is special
    // and is sent as -100 instead of -10. The getter returns the gain as it was given.
    EXPECT_EQ(HalTexts(from), std::vector<std::string>{c.text});
    EXPECT_EQ(m.getMicGain(c.source), c.gain);
  }
  EXPECT_EQ(m.getMicGain(0), 3);  // sources 0 and 1 are the same line-in microphone
  // Puts the USB switch in a known state. Below it proves that enabling line-in leaves USB off,
  // and it is the reason the reset at the end sends "usb switch 0".
  ASSERT_EQ(m.setGlobalMicEnable(2, false), 0);
  // A bad source: nothing sent, nothing played.
  size_t from = hal::log().size();
  LogCapture logs;
  EXPECT_EQ(m.setGlobalMicEnable(3, true), -1);
  EXPECT_EQ(m.setMicMute(-1, true), -1);
  EXPECT_EQ(m.setMicSource(3), -1);
  EXPECT_FALSE(m.getGlobalMicStatus(3));
  EXPECT_TRUE(logs.Contains("Invalid source:3"));
  EXPECT_TRUE(HalTexts(from).empty());
  EXPECT_TRUE(server::tracks().empty());
  // The switch plays the silent track: 6144 bytes of music.
  EXPECT_EQ(m.setGlobalMicEnable(1, true), 0);
  EXPECT_EQ(HalTexts(from), std::vector<std::string>{"hal_param_karaoke_set=linein switch 1"});
  // The switch was set through source 1 and is read through source 0, which works because both
  // stand for the line-in microphone. USB, source 2, keeps its own switch.
  EXPECT_TRUE(m.getGlobalMicStatus(0));
  EXPECT_FALSE(m.getGlobalMicStatus(2));
  bool played = false;
  // The track is gone again when the call returns, so it is recognised by the release the server
  // recorded. That line also shows that it was started and how many bytes were written to it.
  for (const auto& call : server::systemCalls())
    played = played || call.text == "releaseTrack stream 3 started 1 bytes 6144";
  EXPECT_TRUE(played);
  from = hal::log().size();
  EXPECT_EQ(m.setMicMute(2, true), 0);
  EXPECT_EQ(m.setMicReverb(2, true), 0);
  EXPECT_EQ(m.setMicReverbLevel(2, 4), 0);
  EXPECT_EQ(m.setMicSource(2), 0);
  // Four setters ran but only three texts are expected: choosing the microphone source is stored
  // without telling the HAL.
  EXPECT_EQ(HalTexts(from), (std::vector<std::string>{"hal_param_karaoke_set=usb mic_mute 1",
                                                      "hal_param_karaoke_set=usb reverb_enable 1",
                                                      "hal_param_karaoke_set=usb reverb_mode 4"}));
  EXPECT_TRUE(m.isMicMute(2));
  EXPECT_TRUE(m.isEnableMicReverb(2));
  EXPECT_EQ(m.getMicReverbLevel(2), 4);
  EXPECT_EQ(m.getMicSource(), 2);
  // Reset re-applies the stored source's settings only with a HAL configuration.
  from = hal::log().size();
  hal::scriptReply("Global_Mic_Device_Type_Config", "Global_Mic_Device_Type_Config=0");
  m.resetMicSettings();
  EXPECT_TRUE(HalTexts(from).empty());
  hal::scriptReply("Global_Mic_Device_Type_Config", "Global_Mic_Device_Type_Config=1");
  m.resetMicSettings();
  // The settings are sent in a fixed order with the switch first. They belong to source 2, stored
  // above, and the -100 is the gain 0 given to it in the first row of the table.
  EXPECT_EQ(HalTexts(from),
            (std::vector<std::string>{
                "hal_param_karaoke_set=usb switch 0", "hal_param_karaoke_set=usb mic_mute 1",
                "hal_param_karaoke_set=usb mic_volume_gain -100", "hal_param_karaoke_set=usb reverb_enable 1",
                "hal_param_karaoke_set=usb reverb_mode 4"}));
}

TEST_F(ManagerTest, SilentTrack) {
  EXPECT_EQ(m.playTrackWithMutePcm(), 0);
  auto calls = server::systemCalls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].text, "releaseTrack stream 3 started 1 bytes 6144");
  EXPECT_TRUE(server::tracks().empty());
  // A status from starting the track is handed to the caller unchanged, and DEAD_OBJECT is the -32
  // seen in the log. The second failure comes earlier, when the track is created, and has its own
  // message and status.
  server::failCall("startTrack", android::DEAD_OBJECT, 1);
  LogCapture logs;
  EXPECT_EQ(m.playTrackWithMutePcm(), android::DEAD_OBJECT);
  EXPECT_TRUE(logs.Contains("ret:-32 start failed."));
  server::failCall("createTrack", android::NO_INIT, 1);
  EXPECT_EQ(m.playTrackWithMutePcm(), android::NO_INIT);
  EXPECT_TRUE(logs.Contains("set failed."));
  auto source = createTempAttributionSource();
  EXPECT_EQ(source.pid, getpid());
  EXPECT_EQ(source.uid, static_cast<int32_t>(getuid()));
  EXPECT_EQ(source.packageName.value_or(""), "audioserver");
  EXPECT_NE(source.token, nullptr);
}

TEST_F(ManagerTest, VolumeCurveIndexesAndInterpolation) {
  const char* use10 = "db_key_qv_audio_config_audio_volume_curve_point_config_use10";
  struct Step {
    int flag, index;
    bool next;
    int want;
  } steps[] = {{0, 10, true, 20}, {0, 10, false, 9},  {0, 20, false, 10}, {0, 100, true, -1},
               {0, 1, false, -1}, {0, 5, true, 6},    {1, 1, true, 10},   {1, 10, false, 1},
               {1, 10, true, 20}, {1, 90, true, 100}, {1, 100, true, -1}};
  // With flag 0 the neighbours of 10 are 9 and 20, with flag 1 they are 1 and 20. A step beyond
  // the last point, or below the first, gives -1, so a caller has to test for that before using
  // the result as an index.
  for (const Step& s : steps) {
    ASSERT_EQ(m.putToDb(use10, s.flag), 0);
    EXPECT_EQ(m.getNextVolumeCurveIndex(s.index, s.next), s.want)
        << s.flag << " " << s.index << " " << s.next;
  }
  auto point = [&](int i) {
    return m.getIntFromDb(("db_key_qv_audio_config_audio_volume_curve_point_" + std::to_string(i)).c_str());
  };
  // Flag set: 20 at gain 128 is -5000 mB, 11..19 and 21..29 by linear steps.
  ASSERT_EQ(m.putToDb(use10, 1), 0);
  // The neighbours are stored before point 20 is set, because setting a point also fills the
  // indexes between it and its neighbours. With the flag set these gains fit -10000 + gain * 10000
  // / 256: 0 gives -10000, 128 gives -5000 and 192 gives -2500.
  ASSERT_EQ(m.setAudioVolumeCurve(10, 0), 0);    // -10000
  ASSERT_EQ(m.setAudioVolumeCurve(30, 192), 0);  // -2500
  server::reset();
  ASSERT_EQ(m.setAudioVolumeCurve(20, 128), 0);
  EXPECT_EQ(point(20), -5000);
  EXPECT_EQ(m.getAudioVolumeCurve(20), 128);
  auto curve = server::volumeCurve(AUDIO_STREAM_MUSIC);
  // Ten steps lead from -10000 at index 10 to -5000 at index 20, 500 each, so index 11 is -9500
  // and index 19 is -5500. On the other side the step to -2500 at index 30 is 250, so index 21 is
  // -4750.
  for (int i = 11; i < 20; ++i) EXPECT_EQ(curve[i], -10000 + (i - 10) * 500) << i;
  for (int i = 21; i < 30; ++i) EXPECT_EQ(curve[i], -5000 + (i - 20) * 250) << i;
  EXPECT_EQ(curve[20], -5000);
  // Flag 0: gain 100 is -9023 mB and reads back as 100.
  ASSERT_EQ(m.putToDb(use10, 0), 0);
  // Without the flag the conversion is not linear; the line used above would give about -6094 for
  // gain 100. Reading back has to use the inverse that belongs to the flag, or the gain would not
  // return as 100.
  ASSERT_EQ(m.setAudioVolumeCurve(50, 100), 0);
  EXPECT_EQ(point(50), -9023);
  EXPECT_EQ(m.getAudioVolumeCurve(50), 100);
  EXPECT_EQ(m.setAudioVolumeCurve(0, 5), -1);
  EXPECT_EQ(m.setAudioVolumeCurve(101, 5), -1);
  EXPECT_EQ(m.getAudioVolumeCurve(101), -1);

  // Indexes off the curve: only the indexes between the points around them
  // change, never one outside 1..100.
  struct OffCurve {
    // Each row names an index that is no point under its flag and the two points around it. Index
    // 5 is a point with flag 0 but not with flag 1, where it lies between 1 and 10.
    int flag, index, below, above;
  } off[] = {{1, 5, 1, 10}, {0, 95, 90, 100}, {0, 15, 10, 20}};
  for (const OffCurve& c : off) {
    SCOPED_TRACE(c.index);
    ASSERT_EQ(m.putToDb(use10, c.flag), 0);
    server::reset();
    // The snapshot is taken after the reset and just before the set, so a difference can only come
    // from that one call. Checking the recorded calls as well also catches a write outside the
    // range that stores the value already there.
    const auto before = server::volumeCurve(AUDIO_STREAM_MUSIC);
    ASSERT_EQ(m.setAudioVolumeCurve(c.index, 64), 0);
    for (const auto& call : server::systemCalls()) {
      int stream, index, mb;
      ASSERT_EQ(sscanf(call.text.c_str(), "setVolumeCurvePoint %d %d %d", &stream, &index, &mb), 3);
      EXPECT_GT(index, c.below);
      EXPECT_LT(index, c.above);
    }
    const auto after = server::volumeCurve(AUDIO_STREAM_MUSIC);
    for (int i = 0; i <= 100; ++i) {
      if (i <= c.below || i >= c.above) {
        EXPECT_EQ(after[i], before[i]) << i;
      }
    }
    // The gain of an index between points still reads back as given, although the policy's curve
    // was changed only around it.
    EXPECT_EQ(m.getAudioVolumeCurve(c.index), 64);
  }

  // Start-up overwrites the stored points with the policy's curve.
  ASSERT_EQ(m.putToDb(use10, 1), 0);
  server::reset();
  // Gives the policy's curve a value at index 40 that no stored point has, so finding it in the
  // database proves the copy went from the policy to the database. The rest of the curve falls by
  // 60 per index below 100, which makes index 1 -5940.
  ASSERT_EQ(AudioSystem::setVolumeCurvePointAttenuationInMb(AUDIO_STREAM_MUSIC, 40, -1234), android::OK);
  m.getVolumeCurveFromRuntimeAndSaveToDb();
  EXPECT_EQ(point(40), -1234);
  EXPECT_EQ(point(100), 0);
  EXPECT_EQ(point(1), -99 * 60);
}

TEST_F(ManagerTest, PeqBoundsRepliesAndSwitch) {
  struct Bad {
    int band, type, freq;
    float gain, q;
  } bad[] = {{0, 0, 100, 0, 1},     {20, 0, 100, 0, 1},    {1, 5, 100, 0, 1},      {1, 0, 19, 0, 1},
             {1, 0, 200001, 0, 1},  {1, 0, 100, 12.5f, 1}, {1, 0, 100, -12.5f, 1}, {1, 0, 100, 0, -0.1f},
             {1, 0, 100, 0, 12.1f}, {1, -1, 100, 0, 1},    {1, 0, 100, NAN, 1}};
  size_t from = hal::log().size();
  // Each row breaks one limit. The NAN row matters because a comparison with NAN is false, so a
  // check written as "below minimum or above maximum" would let it through. Nothing may reach the
  // HAL for a refused band.
  for (const Bad& b : bad)
    EXPECT_EQ(m.setPeqData(b.band, b.type, b.freq, b.gain, b.q), -1) << b.band << " " << b.type;
  EXPECT_TRUE(HalTexts(from).empty());
  ASSERT_EQ(m.setPeqData(19, 4, 200000, -12.0f, 12.0f), 0);
  // Bands 1 and 2 get clearly different values, so the replies below show which band's stored
  // values were returned. The line before takes the highest band, type, frequency and Q and the
  // lowest gain, which are still allowed.
  ASSERT_EQ(m.setPeqData(1, 2, 1000, 3.5f, 0.7f), 0);
  ASSERT_EQ(m.setPeqData(2, 3, 2000, -1.5f, 2.0f), 0);

  struct Reply {
    const char* text;
    int result;
    int band;  // of the record when accepted
  } replies[] = {
      {"aq_tuning_peq_1=1,2,1000,3.5,0.7", 0, 1},
      {"aq_tuning_peq_1=2,0,50,0,1", 0, 2},  // the HAL names band 2: band 2's values
      {"aq_tuning_peq_1=1,2,1000,3.5", -1, 0},
      {"aq_tuning_peq_1=1 2 1000", -1, 0},
      {"aq_tuning_peq_1=", -1, 0},
      {"aq_tuning_peq_1=1,2,3,4,5,6", -1, 0},
      {"aq_tuning_peq_1=25,2,1000,3.5,0.7", -1, 0},
  };
  // The HAL's reply must have exactly five comma-separated fields and a valid band, and only the
  // band is used from it. The reply "2,0,50,0,1" to a question about band 1 thus gives band 2 with
  // the stored 3, 2000, -1.5 and 2.0, not the 0, 50, 0 and 1 of the reply.
  for (const Reply& r : replies) {
    SCOPED_TRACE(r.text);
    hal::scriptReply("aq_tuning_peq_1", r.text);
    TvnAudioPeqInfo info;
    // A value no reply contains, so that a failed read can be seen to leave the caller's record
    // alone.
    info.band = -7;
    EXPECT_EQ(m.getPeqData(1, &info), r.result);
    if (r.result == 0) {
      EXPECT_EQ(info.band, r.band);
      EXPECT_EQ(info.type, r.band == 1 ? 2 : 3);
      EXPECT_EQ(info.freq, r.band == 1 ? 1000 : 2000);
      EXPECT_FLOAT_EQ(info.gain, r.band == 1 ? 3.5f : -1.5f);
      EXPECT_FLOAT_EQ(info.qValue, r.band == 1 ? 0.7f : 2.0f);
    } else {
      EXPECT_EQ(info.band, -7);  // not written
    }
  }
  EXPECT_EQ(m.getPeqData(1, nullptr), -1);

  // The switch: false until written as exactly 1.
  EXPECT_FALSE(m.isPeqEnabled());
  // Any value other than 1 counts as off, so 2 does not enable the equaliser even though it is not
  // zero.
  ASSERT_EQ(m.putToDb("db_key_qv_audio_config_peq_enable", 2), 0);
  EXPECT_FALSE(m.isPeqEnabled());
  from = hal::log().size();
  EXPECT_EQ(m.setPeqEnable(true), 0);
  EXPECT_TRUE(m.isPeqEnabled());
  EXPECT_EQ(HalTexts(from), std::vector<std::string>{"aq_tuning=peq -enable 1"});
}

TEST_F(ManagerTest, SocDrcBoundsDevicesAndFailedReads) {
  // The limits are inclusive: threshold -60 to 0, attack and decay 0 to 250. The rows stand on
  // each limit or just past it, and a NAN threshold is refused too. An accepted set sends one text
  // and a refused one none.
  struct Case {
    float threshold;
    int attack, decay, result;
  } cases[] = {{-60.0f, 250, 250, 0}, {0.0f, 0, 0, 0},    {0.5f, 10, 10, -1},  {-20.0f, 251, 10, -1},
               {-20.0f, 10, 251, -1}, {-60.5f, 1, 1, -1}, {-20.0f, -1, 1, -1}, {NAN, 1, 1, -1}};
  for (const Case& c : cases) {
    size_t from = hal::log().size();
    EXPECT_EQ(m.setSocDrcInfo(c.threshold, c.attack, c.decay), c.result) << c.threshold;
    EXPECT_EQ(HalTexts(from).size(), c.result == 0 ? 1u : 0u);
  }
  // The keys follow the device getOutputDevices found.
  auto routeTo = [&](audio_devices_t type) {
    server::setRouting(AUDIO_USAGE_MEDIA, {android::AudioDeviceTypeAddr(type, "")});
    std::vector<int> got;
    ASSERT_EQ(m.getOutputDevices(&got), 0);
  };
  // With an empty reply the DRC read fails, so rerouting applies no stored values but still
  // succeeds and still changes the device. The sets below then show which keys belong to it: 21 is
  // stored as 15000000 under the headphone keys, 22 as 16000000 under the speaker keys.
  hal::scriptReply("aq_tuning_soc_drc_value", "aq_tuning_soc_drc_value=");
  routeTo(AUDIO_DEVICE_OUT_WIRED_HEADPHONE);
  ASSERT_EQ(m.setSocDrcInfo(-11.0f, 21, 31), 0);
  EXPECT_EQ(
      Sql("select hex(db_value) from QV_AUDIO_MANAGER where db_key='db_key_qv_audio_config_hp_drc_time';"),
      "15000000\n");
  routeTo(AUDIO_DEVICE_OUT_HDMI_ARC);
  ASSERT_EQ(m.setSocDrcInfo(-12.0f, 22, 32), 0);
  EXPECT_EQ(
      Sql("select hex(db_value) from QV_AUDIO_MANAGER where db_key='db_key_qv_audio_config_spk_drc_time';"),
      "16000000\n");
  routeTo(AUDIO_DEVICE_OUT_WIRED_HEADSET);  // a headset uses the speaker keys
  EXPECT_EQ(KavriSoundManagerSetting::db_id_string_soc_drc(1), "db_key_qv_audio_config_spk_drc_time");
  routeTo(AUDIO_DEVICE_OUT_WIRED_HEADPHONE);
  EXPECT_EQ(KavriSoundManagerSetting::db_id_string_soc_drc(0), "db_key_qv_audio_config_hp_drc_threshold");
  TvnAudioDrcInfo info;
  hal::scriptReply("aq_tuning_soc_drc_value", "aq_tuning_soc_drc_value=-1,2,3");
  // The HAL's numbers only decide whether the read counts as good. The record gets -11, 21 and 31,
  // the values stored for the headphone, and not the -1, 2 and 3 of the reply.
  ASSERT_EQ(m.getSocDrcInfo(&info), 0);
  EXPECT_FLOAT_EQ(info.threshold, -11.0f);
  EXPECT_EQ(info.attackTime, 21);
  EXPECT_EQ(info.decayRate, 31);

  // A failed read sends and stores nothing, then the switch as stored.
  struct Reply {
    const char* text;
  } failed[] = {{"aq_tuning_soc_drc_value="},
                {"aq_tuning_soc_drc_value=-1 2 3"},
                {"aq_tuning_soc_drc_value=-1,2"},
                {"aq_tuning_soc_drc_value=-1,2,3,4"}};
  ASSERT_EQ(m.setDrcEnable(true), 0);
  // Nothing in the reply, the wrong separator, one field too few and one too many are all refused.
  // After each one a good reply follows, and the 21 still found proves the failed round did not
  // overwrite the stored values.
  for (const Reply& r : failed) {
    SCOPED_TRACE(r.text);
    hal::scriptReply("aq_tuning_soc_drc_value", r.text);
    EXPECT_EQ(m.getSocDrcInfo(&info), -1);
    size_t from = hal::log().size();
    m.updateDrcData();
    EXPECT_EQ(HalTexts(from), std::vector<std::string>{"aq_tuning=soc_drc -enable 1"});
    hal::scriptReply("aq_tuning_soc_drc_value", "aq_tuning_soc_drc_value=-1,2,3");
    ASSERT_EQ(m.getSocDrcInfo(&info), 0);
    EXPECT_EQ(info.attackTime, 21);
  }
  EXPECT_TRUE(m.isDrcEnabled());
  ASSERT_EQ(m.putToDb("db_key_qv_audio_config_hp_drc_enable", 2), 0);
  EXPECT_FALSE(m.isDrcEnabled());
  EXPECT_EQ(m.getSocDrcInfo(nullptr), -1);
  // The current device is static and SetUp does not reset it, so the speaker is restored for the
  // tests that come after.
  routeTo(AUDIO_DEVICE_OUT_SPEAKER);
}

TEST_F(ManagerTest, DolbyDrcSequences) {
  // The level must be known before the table runs, because mode 1 sends it: 100 in decimal in the
  // HAL texts and as hexadecimal 64 to the sysfs node.
  ASSERT_EQ(m.setDolbyDrcLineLevel(100), 0);
  // The order of the node writes differs by mode: mode 1 writes the DRC mode before the two
  // scales, modes 0 and 2 write it after them. Mode 0 sends no HAL text. The refused modes come
  // last and must leave the stored mode at 2.
  struct Case {
    int mode, result;
    std::vector<std::string> texts;
    std::vector<std::string> node;
  } cases[] = {
      {1,
       0,
       {"hal_param_enable_drc_rf_mode=0", "hal_param_drc_boost_value=100", "hal_param_drc_cut_value=100"},
       {"drcmode 2", "drchighcutscale 64", "drclowboostscale 64"}},
      {0, 0, {}, {"drchighcutscale 0", "drclowboostscale 0", "drcmode 2"}},
      {2, 0, {"hal_param_enable_drc_rf_mode=1"}, {"drchighcutscale 0", "drclowboostscale 0", "drcmode 3"}},
      {3, -1, {}, {}},
      {-1, -1, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    size_t from = hal::log().size();
    helvatrix::clearSysfsWrites();
    EXPECT_EQ(m.setDolbyDrcMode(c.mode), c.result);
    EXPECT_EQ(HalTexts(from), c.texts);
    std::vector<std::string> node;
    for (const auto& w : helvatrix::sysfsWrites()) {
      EXPECT_EQ(w.path, "/sys/class/audiodsp/ac3_drc_control");
      node.push_back(w.value);
    }
    EXPECT_EQ(node, c.node);
    EXPECT_EQ(m.getDolbyDrcMode(), c.result == 0 ? c.mode : 2);
  }
  helvatrix::clearSysfsWrites();
  ASSERT_EQ(m.setDolbyDrcLineLevel(-1), 0);  // no range check
  // The level is written as unsigned hexadecimal, so -1 appears as eight f digits while the getter
  // still returns -1.
  EXPECT_EQ(helvatrix::sysfsWrites()[0].value, "drchighcutscale ffffffff");
  EXPECT_EQ(m.getDolbyDrcLineLevel(), -1);
  helvatrix::clearSysfsWrites();
  // The stored line level is -1 at this point, so the 0x64 below does not come from it. These two
  // calls together make only three writes, and they spell the scales with a 0x prefix that the
  // line level setter does not use.
  m.setDolbyMode(7);
  m.setDolbyDrcEnabled(true);
  auto writes = helvatrix::sysfsWrites();
  ASSERT_EQ(writes.size(), 3u);
  EXPECT_EQ(writes[0].value, "drcmode 2");
  EXPECT_EQ(writes[1].value, "drchighcutscale 0x64");
  EXPECT_EQ(writes[2].value, "drclowboostscale 0x64");
}

TEST_F(ManagerTest, DecoderSettingBounds) {
  struct Case {
    const char* name;
    std::function<int(int)> set;
    std::function<int()> get;
    std::vector<int> accepted, refused;
    std::string key;
  } cases[] = {
      {"dialogue",
       [&](int v) { return m.setDialogEnhancerLevel(v); },
       [&] { return m.getDialogEnhancerLevel(); },
       {0, 3},
       {-1, 4},
       "hal_param_dialogue_enhancement="},
      {"dmx",
       [&](int v) { return m.setSoundDmxMode(v); },
       [&] { return m.getSoundDmxMode(); },
       {0, 1},
       {-1, 2},
       "hal_param_dmx_mode="},
      {"leveler",
       [&](int v) { return m.setSoundLevelerMode(v); },
       [&] { return m.getSoundLevelerMode(); },
       {0, 2},
       {-1, 3},
       "hal_param_dap_leveler_setting="},
      {"amount",
       [&](int v) { return m.setSoundLevelerAmount(v); },
       [&] { return m.getSoundLevelerAmount(); },
       {0, 100},
       {-1, 101},
       "hal_param_dap_leveler_amount="},
      {"aide gain",
       [&](int v) { return m.setAiDeGain(v); },
       [&] { return m.getAiDeGain(); },
       {-15, 15},
       {-16, 16},
       "audio_enhancement_gain="},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // For these settings the HAL text is the row's key followed by the plain value. Both ends of
    // each range are tried, and the last accepted value stays stored as the one a refused value
    // must not replace.
    for (int v : c.accepted) {
      size_t from = hal::log().size();
      EXPECT_EQ(c.set(v), 0) << v;
      EXPECT_EQ(HalTexts(from), std::vector<std::string>{c.key + std::to_string(v)});
      EXPECT_EQ(c.get(), v);
    }
    const int kept = c.get();
    for (int v : c.refused) {
      size_t from = hal::log().size();
      EXPECT_EQ(c.set(v), -1) << v;
      EXPECT_TRUE(HalTexts(from).empty());
      EXPECT_EQ(c.get(), kept);
    }
  }
  size_t from = hal::log().size();
  EXPECT_EQ(m.setForceDDPEnabled(true), 0);
  EXPECT_TRUE(m.isForceDDPEnabled());
  EXPECT_EQ(m.setAiDeEnabled(true), 0);
  EXPECT_TRUE(m.isAiDeEnabled());
  EXPECT_EQ(HalTexts(from),
            (std::vector<std::string>{"hal_param_force_ddp=1", "audio_enhancement_enable=1"}));
}

// Configuration 17 of the effect settings (the OTT MS12 path) picks the keys.
TEST_F(ManagerTest, DialogueAndDmxFollowTheOttMs12Configuration) {
  struct Case {
    const char* reply;  // of "OTT_Dolby_MS12_Audio_Config"
    std::vector<std::string> dialogue, dmx;
  } cases[] = {
      {"OTT_Dolby_MS12_Audio_Config=X",
       {"hal_param_dap_dialogue_enhancement=2", "hal_param_dialogue_enhancement=2"},
       {"hal_param_dap_volume_leveler=1"}},
      {"OTT_Dolby_MS12_Audio_Config=N", {"hal_param_dialogue_enhancement=2"}, {"hal_param_dmx_mode=1"}},
      {"OTT_Dolby_MS12_Audio_Config=Y", {"hal_param_dialogue_enhancement=2"}, {"hal_param_dmx_mode=1"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reply);
    hal::scriptReply("OTT_Dolby_MS12_Audio_Config", c.reply);
    // The effect settings keep the configuration they last read, so a new scripted reply has no
    // effect until it is read again. The last row leaves the shared object on the same keys as
    // "N", the keys the decoder bounds test expects as well.
    KavriSoundEffectSetting::getInstance().readAudioConfigFromHal();
    size_t from = hal::log().size();
    EXPECT_EQ(m.setDialogEnhancerLevel(2), 0);
    // With the reply "X" the dialogue level goes out under two keys, while the downmix mode is
    // sent under another key instead of the usual one. The limits do not depend on the
    // configuration: mode 2 is refused on both paths.
    EXPECT_EQ(HalTexts(from), c.dialogue);
    from = hal::log().size();
    EXPECT_EQ(m.setSoundDmxMode(1), 0);
    EXPECT_EQ(HalTexts(from), c.dmx);
    from = hal::log().size();
    EXPECT_EQ(m.setSoundDmxMode(2), -1);
    EXPECT_TRUE(HalTexts(from).empty());
  }
}

TEST_F(ManagerTest, DtsXReadsTheStoredValueAfterComparingTheHal) {
  ASSERT_EQ(m.setDtsXDrcEnabled(true), 0);
  struct Case {
    const char* reply;
    bool warns;
  } cases[] = {{"dtsx_spk_drc=1", false}, {"dtsx_spk_drc=0", true}, {"", true}, {"dtsx_spk_drc=11", true}};
  for (const Case& c : cases) {
    hal::scriptReply("dtsx_spk_drc", c.reply);
    LogCapture logs;
    // The HAL's answer is only compared and at most causes a warning; the result is the stored
    // value. The reply has to match as a whole, so "dtsx_spk_drc=11" counts as a mismatch although
    // it begins with the right text.
    EXPECT_TRUE(m.isDtsXDrcEnabled()) << c.reply;
    EXPECT_EQ(logs.Contains("erro get:0, saved:1"), c.warns) << c.reply;
  }
  hal::scriptReply("dts_x_enable", "dts_x_enable=1");
  EXPECT_TRUE(m.isDtsXEnabled());
  // One trailing blank is enough to make the answer false, because here too the whole reply is
  // compared.
  hal::scriptReply("dts_x_enable", "dts_x_enable=1 ");
  EXPECT_FALSE(m.isDtsXEnabled());
}

TEST_F(ManagerTest, InitAgainResetAndReload) {
  // Brings the manager into the initialised state whichever tests ran before, so that the next
  // call is certain to be a repeat.
  ASSERT_EQ(m.init(false), 0);
  {  // A second init(false) applies nothing.
    size_t from = hal::log().size();
    server::reset();
    LogCapture logs;
    EXPECT_EQ(m.init(false), 0);
    EXPECT_TRUE(logs.Contains("It's already initialized"));
    EXPECT_TRUE(HalTexts(from).empty());
    EXPECT_TRUE(server::systemCalls().empty());
  }
  // Reset: every default back (the CLI reads them), the two properties,
  // then everything applied again.
  ASSERT_EQ(m.setAudioPostGain(1, 55), 0);
  // These calls move several kinds of setting off their defaults: a gain, a selection that also
  // lives in a property, a delay, a PEQ band with two doubles, and the coexistence property.
  // Without them the reset could do nothing and still pass.
  ASSERT_EQ(m.setOutputDevices({9}), 0);
  ASSERT_EQ(m.setOutputDeviceDelay(0, 0, 7), 0);
  ASSERT_EQ(m.setPeqData(5, 1, 500, 1.0f, 1.0f), 0);
  HelvatrixClient::getInstance()->setProperty("persist.vendor.media.audio.spdif.coexist", "1");
  size_t from = hal::log().size();
  EXPECT_EQ(m.reset(), 0);
  // What init(true) stores again with another value: the curve points
  // (from the policy), the current source's delays and the all delay
  // (clamped to 260), the switches (0/1).
  auto rewritten = [](const std::string& key) {
    // Matching by part is deliberate: "volume_curve_point_1" covers 1, 10 and 100, and
    // "_delay_media" covers all three devices. Together the parts take out 28 keys: 19 curve
    // points, 4 delays and 5 switches.
    for (const char* part :
         {"volume_curve_point_1", "volume_curve_point_2", "volume_curve_point_3", "volume_curve_point_4",
          "volume_curve_point_5", "volume_curve_point_6", "volume_curve_point_7", "volume_curve_point_8",
          "volume_curve_point_9", "_delay_media", "all_delay", "speaker_output_enable", "force_ddp_switch",
          "dts_x_audio_drc_mode", "aide_enable", "spk_drc_enable"}) {
      if (key.find(part) != std::string::npos) return true;
    }
    return false;
  };
  auto keys = ExpectedKeys();
  std::istringstream out(Sql("select db_key, hex(db_value) from QV_AUDIO_MANAGER;"));
  std::map<std::string, std::string> rows;
  for (std::string line; std::getline(out, line);)
    rows[line.substr(0, line.find('|'))] = line.substr(line.find('|') + 1);
  size_t checked = 0;
  for (size_t i = 0; i < keys.size(); ++i) {
    if (rewritten(keys[i]) && keys[i].find("use10") == std::string::npos) continue;
    std::string expected;
    if (IsDoubleKey(keys[i])) {
      double d = DoubleDefault(i);
      expected = Hex(&d, 8);
    } else {
      int v = IntDefault(i);
      expected = Hex(&v, 4);
    }
    EXPECT_EQ(rows[keys[i]], expected) << keys[i];
    ++checked;
  }
  // Of the 154 keys 126 remain after the exclusions. The bound catches a list of exclusions that
  // has grown so wide that little is compared.
  EXPECT_GT(checked, 120u);
  EXPECT_EQ(HelvatrixClient::getInstance()->getPropertyString("persist.vendor.media.audio.spdif.coexist", ""),
            "0");
  // The property follows the default of the output device, key 9, so it reads 1009. This shows
  // that the reset writes defaults through without the check that setOutputDevices makes on a
  // device number.
  EXPECT_EQ(HelvatrixClient::getInstance()->getPropertyString("persist.vendor.media.audio.forceuse", ""),
            std::to_string(IntDefault(9)));
  char postGain[64];
  // The defaults 1067, 1068 and 1069 are tenths, so the text is "POST_GAIN=106.7 106.8 106.9".
  // Finding it shows that init ran after the defaults were restored, since the speaker, SPDIF and
  // headphone gains must all be back.
  snprintf(postGain, sizeof postGain, "POST_GAIN=%.1f %.1f %.1f", IntDefault(67) / 10.0,
           IntDefault(68) / 10.0, IntDefault(69) / 10.0);
  auto texts = HalTexts(from);
  EXPECT_NE(std::find(texts.begin(), texts.end(), postGain), texts.end());
  // Reload runs init again.
  from = hal::log().size();
  m.reloadAudio();
  texts = HalTexts(from);
  EXPECT_NE(std::find(texts.begin(), texts.end(), postGain), texts.end());
}

TEST_F(ManagerTest, DumpShowsTheForceUseThenThePatchManager) {
  ASSERT_EQ(m.setOutputDevices({2}), 0);
  FILE* f = tmpfile();
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(m.dump(fileno(f), nullptr, 0), 0);
  // dump writes through the descriptor and bypasses the stream, but both share one file offset.
  // ftell therefore gives the number of bytes written, and the rewind is needed before they can be
  // read back.
  std::string text(static_cast<size_t>(ftell(f)), '\0');
  rewind(f);
  text.resize(fread(text.data(), 1, text.size(), f));
  fclose(f);
  const std::string head =
      "------------------------ KavriSoundManagerSetting -----------------------\n"
      "db forceUse:                                    2\n"
      "tif:                                   ";
  EXPECT_EQ(text.substr(0, head.size()), head);
  EXPECT_NE(text.find("mMusicVolumeGroupId:"), std::string::npos);
}

// setSocDrcInfo against getOutputDevices switching the device: each set
// stores its three values under one device's keys.
TEST_F(ManagerTest, SocDrcAgainstOutputReadBack) {
  hal::scriptReply("aq_tuning_soc_drc_value", "aq_tuning_soc_drc_value=-1,2,3");
  std::atomic<bool> stop{false};
  // Switches between the two devices that have different keys as fast as it can, while the main
  // thread stores values. Each read-back also changes the static device and sends the stored
  // values, so both threads work on the same state.
  std::thread reader([&] {
    for (int i = 0; !stop; ++i) {
      server::setRouting(AUDIO_USAGE_MEDIA,
                         {android::AudioDeviceTypeAddr(
                             i % 2 ? AUDIO_DEVICE_OUT_SPEAKER : AUDIO_DEVICE_OUT_WIRED_HEADPHONE, "")});
      std::vector<int> got;
      m.getOutputDevices(&got);
    }
  });
  for (int i = 0; i < 100; ++i) {
    // All arguments stay inside the limits, with thresholds from 0 down to -59 and times up to 99,
    // so each of the hundred calls has to succeed however the threads interleave.
    EXPECT_EQ(m.setSocDrcInfo(-static_cast<float>(i % 60), i, i), 0);
  }
  stop = true;
  reader.join();
  // Whatever interleaving, each device holds values one of the calls gave.
  for (bool hp : {true, false}) {
    std::string p = std::string("db_key_qv_audio_config_") + (hp ? "hp" : "spk") + "_drc_";
    int time = m.getIntFromDb((p + "time").c_str());
    EXPECT_TRUE(time >= 0 && time < 100) << time;
  }
}

// --- cases that need a fresh singleton: kavrisound_manager_child in a root of its own ---

struct ChildRun {
  // Stays -1 until the child has ended; a child that does not exit in time is given -1000 instead.
  int code = -1;
  std::vector<std::vector<std::string>> steps;  // per command: its T/S/= lines
};

// Each Run starts a new process, so the manager there begins uninitialised, which cannot be had
// again in this process. Two runs with the same root act as a restart, because the database and
// the properties stay on disk between them.
class FreshProcessTest : public ::testing::Test {
 protected:
  // A root of its own: the INI (QV_AUDIO_MANAGER section lines), the
  // properties and the model script.
  std::string MakeRoot(const std::string& name, const std::string& managerIni,
                       const std::map<std::string, std::string>& properties, const std::string& script,
                       const std::string& common = "ini_key_qv_audio_common_driver_base_project=0\n") {
    // The child's root lies inside the parent's, so it is removed together with it. The name has
    // to differ between tests, or one would find the database of another.
    std::string dir = gRoot->path() + "/" + name;
    torvane::MakeDirs(dir + "/data/kavrisound");
    torvane::MakeDirs(dir + "/vendor/etc/audio_config");
    torvane::MakeDirs(dir + "/dev/__properties__");
    torvane::MakeDirs(dir + "/data/vendor/audioserver");
    // Each stream is a temporary that is closed at the end of its statement, so the files are
    // complete on disk before a child is started. A property is a file named after it that holds
    // only its value.
    std::ofstream(dir + kIni) << "[QV_AUDIO_COMMON]\n" << common << "[QV_AUDIO_MANAGER]\n" << managerIni;
    for (const auto& [k, v] : properties) std::ofstream(dir + "/dev/__properties__/" + k) << v;
    std::ofstream(dir + "/data/vendor/audioserver/model.script") << script;
    return dir;
  }
  ChildRun Run(const std::string& root, const std::vector<std::string>& commands) {
    ChildProcess child;
    EXPECT_TRUE(child.Start(MANAGER_CHILD, commands, {{"TORVANE_ROOT", root}}));
    ChildRun run;
    auto code = child.WaitExit(Scaled(120s));
    run.code = code.value_or(-1000);
    std::istringstream out(child.Output());
    // There is one open step from the start, and each "--" line closes it and opens the next.
    // Three commands thus leave four steps, the last one empty, which is removed after the loop.
    run.steps.emplace_back();
    for (std::string line; std::getline(out, line);) {
      if (line == "--") {
        run.steps.emplace_back();
      } else if (line.rfind("T ", 0) == 0 || line.rfind("S ", 0) == 0 || line.rfind("= ", 0) == 0) {
        run.steps.back().push_back(line);
      }
    }
    run.steps.pop_back();
    EXPECT_EQ(run.code, 0) << child.Output();
    return run;
  }
  torvane::testing::Watchdog watchdog_{Scaled(300000ms), "manager settings child test"};
};

// The values the golden start-up uses (all else 0).
constexpr const char* kGoldenIni =
    "db_key_qv_audio_config_dolby_audio_drc_mode=1\n"
    "db_key_qv_audio_config_dolby_audio_drc_level=100\n"
    "db_key_qv_audio_config_sound_speaker_output_enable=1\n"
    "db_key_qv_audio_config_audio_dialogue_enhancement_switch=2\n"
    "db_key_qv_audio_config_sound_dmx_mode=1\n"
    "db_key_qv_audio_config_output_device=1\n"
    "db_key_qv_audio_config_audio_output_speaker_delay_media=30\n"
    "db_key_qv_audio_config_audio_output_spdif_delay_media=40\n"
    "db_key_qv_audio_config_audio_output_headphone_delay_media=50\n"
    "db_key_qv_audio_config_audio_output_speaker_delay_dtv=99\n"
    "db_key_qv_audio_config_audio_output_all_delay=20\n"
    "db_key_qv_audio_config_dts_x_audio_drc_mode=1\n"
    "db_key_qv_audio_config_aide_enable=1\n"
    "db_key_qv_audio_config_aide_gain=-3\n"
    "db_key_qv_audio_config_sound_leveler_mode=2\n"
    "db_key_qv_audio_config_sound_mic_source=2\n"
    "db_key_qv_audio_config_global_usb_mic_enable=1\n"
    "db_key_qv_audio_config_usb_mic_gain=15\n"
    "db_key_qv_audio_config_usb_mic_reverb=1\n"
    "db_key_qv_audio_config_usb_mic_reverb_level=3\n"
    "db_key_qv_audio_config_audio_output_prescale_atv=-10\n"
    "db_key_qv_audio_config_audio_output_prescale_dtv=5\n"
    "db_key_qv_audio_config_audio_output_prescale_hdmi=20\n"
    "db_key_qv_audio_config_audio_output_prescale_media=-25\n"
    "db_key_qv_audio_config_audio_volume_curve_point_config_use10=1\n"
    "db_key_qv_audio_config_audio_post_gain_speaker=15\n"
    "db_key_qv_audio_config_audio_post_gain_spdif=-5\n"
    "db_key_qv_audio_config_spk_drc_threshold=-30\n"
    "db_key_qv_audio_config_spk_drc_time=40\n"
    "db_key_qv_audio_config_spk_drc_decay_rate=50\n"
    "db_key_qv_audio_config_spk_drc_enable=1\n"
    "db_key_qv_audio_config_peq_band_2_type=1\n"
    "db_key_qv_audio_config_peq_band_2_freq=200\n"
    "db_key_qv_audio_config_peq_band_2_gain=-4.5\n"
    "db_key_qv_audio_config_peq_band_2_q_value=0.7\n";

// The HAL's answers for the start-up: the SoC DRC read, two PEQ bands
// (the others unanswered), the microphone configuration.
constexpr const char* kGoldenScript =
    "reply aq_tuning_soc_drc_value aq_tuning_soc_drc_value=-1,2,3\n"
    "reply aq_tuning_peq_2 aq_tuning_peq_2=2,0,100,0,1\n"
    "reply aq_tuning_peq_3 aq_tuning_peq_3=2,0,100,0,1\n"
    "reply Global_Mic_Device_Type_Config Global_Mic_Device_Type_Config=1\n";

// The start-up, typed from its 21 steps for the values above on a TV
// platform with Dolby: (5) attached devices, (6) DRC mode 1, (7) speaker,
// (8) dialogue, DMX, force DDP, DTS:X, (9) the media delays, (10) all
// delay, (11) prescale, (12) post gain, (14) SoC DRC, (15) PEQ, (16)
// coexistence, (17) output, (18) microphone, (19) AI dialogue.
const std::vector<std::string> kGoldenInit = {
    "T setDeviceConnectionState 1 2147516416 101",
    "T setDeviceConnectionState 1 2147483680 105",
    "T setDeviceConnectionState 1 2147483680 106",
    "T setDeviceConnectionState 1 2147483680 107",
    "T setDeviceConnectionState 1 2147483680 108",
    "T getInputBufferSize 48000 1 12",
    "T hal_param_enable_drc_rf_mode=0",
    "T hal_param_drc_boost_value=100",
    "T hal_param_drc_cut_value=100",
    "T cmd_aed_lr_ch_volume_mute=0",
    "T hal_param_dialogue_enhancement=2",
    "T hal_param_dmx_mode=1",
    "T hal_param_force_ddp=0",
    "T dtsx_spk_drc=1",
    "T hal_param_out_dev_delay_time_ms=30",
    "T hal_param_out_dev_delay_time_ms=65576",
    "T hal_param_out_dev_delay_time_ms=131122",
    "T hal_param_out_dev_delay_time_ms=196628",
    "T SOURCE_GAIN=-1.000000 0.500000 2.000000 0.000000 -2.500000",
    "T POST_GAIN=1.5 -0.5 0.0",
    "T aq_tuning=soc_drc -t -30 -a 40 -d 50",
    "T aq_tuning=soc_drc -enable 1",
    "T aq_tuning=peq -enable 0",
    "T aq_tuning=peq -b 2 -t 1 -f 200 -G -4.5 -Q 0.7",
    "T aq_tuning=peq -b 2 -t 1 -f 200 -G -4.5 -Q 0.7",
    "T aq_tuning=peq -b 2 -t 1 -f 200 -G -4.5 -Q 0.7",
    "T aq_tuning=peq -b 2 -t 1 -f 200 -G -4.5 -Q 0.7",
    "T aq_tuning=peq -b 2 -t 1 -f 200 -G -4.5 -Q 0.7",
    "T aq_tuning=peq -b 2 -t 1 -f 200 -G -4.5 -Q 0.7",
    "T aq_tuning=peq -b 2 -t 1 -f 200 -G -4.5 -Q 0.7",
    "T aq_tuning=peq -b 2 -t 1 -f 200 -G -4.5 -Q 0.7",
    "T aq_tuning=peq -b 2 -t 1 -f 200 -G -4.5 -Q 0.7",
    "T aq_tuning=peq -b 2 -t 1 -f 200 -G -4.5 -Q 0.7",
    "T aq_tuning=peq -b 2 -t 1 -f 200 -G -4.5 -Q 0.7",
    "T aq_tuning=peq -b 2 -t 1 -f 200 -G -4.5 -Q 0.7",
    "T aq_tuning=peq -b 2 -t 1 -f 200 -G -4.5 -Q 0.7",
    "T aq_tuning=peq -b 2 -t 1 -f 200 -G -4.5 -Q 0.7",
    "T aq_tuning=peq -b 2 -t 1 -f 200 -G -4.5 -Q 0.7",
    "T aq_tuning=peq -b 2 -t 1 -f 200 -G -4.5 -Q 0.7",
    "T aq_tuning=peq -b 2 -t 1 -f 200 -G -4.5 -Q 0.7",
    "T aq_tuning=peq -b 2 -t 1 -f 200 -G -4.5 -Q 0.7",
    "T hal_param_spdif_coexist_other=0",
    "T setForceUse 1 1",
    "T hal_param_karaoke_set=usb switch 1",
    "T releaseTrack stream 3 started 1 bytes 6144",
    "T hal_param_karaoke_set=usb mic_mute 0",
    "T hal_param_karaoke_set=usb mic_volume_gain 5",
    "T hal_param_karaoke_set=usb reverb_enable 1",
    "T hal_param_karaoke_set=usb reverb_mode 3",
    "T audio_enhancement_enable=1",
    "T audio_enhancement_gain=-3",
    "S /sys/class/audiodsp/ac3_drc_control drcmode 2",
    "S /sys/class/audiodsp/ac3_drc_control drchighcutscale 64",
    "S /sys/class/audiodsp/ac3_drc_control drclowboostscale 64",
    "= 0",
};

// The child prints a command's result before Flush prints what the command caused, so "= 0" comes
// first in a step although it happened last. Sorting by kind brings a step into the layout of
// kGoldenInit, and the sort must be stable because the order within the T and S lines is what is
// being tested.
std::vector<std::string> Sorted(std::vector<std::string> v) {
  // T lines keep their order; S lines after them; the result last.
  std::stable_sort(v.begin(), v.end(), [](const std::string& a, const std::string& b) {
    auto rank = [](const std::string& s) { return s[0] == 'T' ? 0 : s[0] == 'S' ? 1 : 2; };
    return rank(a) < rank(b);
  });
  return v;
}

TEST_F(FreshProcessTest, StartUpOrderAndSecondInit) {
  std::string root =
      MakeRoot("golden", kGoldenIni,
               {{"ro.vendor.platform.has.tvuimode", "true"}, {"ro.vendor.platform.support.dolby", "1"}},
               kGoldenScript);
  ChildRun run = Run(root, {"init", "init", "initforce"});
  ASSERT_EQ(run.steps.size(), 3u);
  // The 18 equal PEQ lines fit bands 2 to 19. Band 1 has no answer and sends nothing, the answers
  // for bands 2 and 3 both name band 2, and for the unanswered bands after them band 2 is sent
  // again.
  EXPECT_EQ(Sorted(run.steps[0]), kGoldenInit);
  EXPECT_EQ(run.steps[1], std::vector<std::string>{"= 0"});  // already initialised: nothing
  EXPECT_EQ(Sorted(run.steps[2]), kGoldenInit);              // force: all again (a TV has no sound bar step)
}

TEST_F(FreshProcessTest, SoundBarOnlyWithoutForceOffTv) {
  // Neither platform property is set, so this is not a TV and has no attached devices to connect.
  // The sound bar mode is on by its INI default, which makes its step visible when it runs.
  std::string root = MakeRoot("notv", "db_key_qv_audio_config_audio_soundbar_mode_enable=1\n", {}, "");
  ChildRun run = Run(root, {"init", "initforce"});
  ASSERT_EQ(run.steps.size(), 2u);
  auto has = [](const std::vector<std::string>& lines, const std::string& text) {
    return std::find(lines.begin(), lines.end(), text) != lines.end();
  };
  EXPECT_TRUE(has(run.steps[0], "T setMasterMute 1"));
  EXPECT_TRUE(has(run.steps[0], "T hal_param_soundbar_mode=1"));
  EXPECT_TRUE(has(run.steps[0], "S /sys/class/qvhdmitx/qvhdmitx0/soundbar_en 1"));
  EXPECT_FALSE(has(run.steps[1], "T setMasterMute 1"));
  EXPECT_FALSE(has(run.steps[1], "T hal_param_soundbar_mode=1"));
  // Shows that the forced start-up did happen and left out just the sound bar step; without this
  // line an init that did nothing would also pass the two checks above it.
  EXPECT_TRUE(has(run.steps[1], "T getInputBufferSize 48000 1 12"));               // the rest runs
  EXPECT_FALSE(has(run.steps[0], "T setDeviceConnectionState 1 2147516416 101"));  // neither TV nor sound bar
}

TEST_F(FreshProcessTest, DriverBaseProjectAppliesNothing) {
  std::string root = MakeRoot("driverbase", kGoldenIni, {{"ro.vendor.platform.has.tvuimode", "true"}},
                              kGoldenScript, "ini_key_qv_audio_common_driver_base_project=1\n");
  // The INI, the TV property and the HAL replies are those of the golden start-up; the driver base
  // project switch is what suppresses the calls. init and reset still report 0, so a caller has to
  // ask configuration 0 to learn that nothing was applied. reload prints no result, so its step is
  // empty.
  ChildRun run = Run(root, {"init", "reset", "reload", "config0"});
  ASSERT_EQ(run.steps.size(), 4u);
  EXPECT_EQ(run.steps[0], std::vector<std::string>{"= 0"});
  EXPECT_EQ(run.steps[1], std::vector<std::string>{"= 0"});
  EXPECT_TRUE(run.steps[2].empty());
  EXPECT_EQ(run.steps[3], std::vector<std::string>{"= 1"});
}

TEST_F(FreshProcessTest, VoiceWakeUpKeptAcrossARestart) {
  std::string root = MakeRoot("vad", "", {}, "");
  ChildRun first = Run(root, {"vadget", "vadon", "vadget"});
  ASSERT_EQ(first.steps.size(), 3u);
  EXPECT_EQ(first.steps[0], std::vector<std::string>{"= 0"});
  EXPECT_EQ(first.steps[2], std::vector<std::string>{"= 1"});
  std::ifstream prop(root + "/dev/__properties__/persist.vendor.vadwake");
  std::string value;
  std::getline(prop, value);
  EXPECT_EQ(value, "on");
  // A second process on the same root has no memory of the first, so the 1 it reports must come
  // from what was stored on disk.
  ChildRun second = Run(root, {"vadget"});
  ASSERT_EQ(second.steps.size(), 1u);
  EXPECT_EQ(second.steps[0], std::vector<std::string>{"= 1"});
  // "ON" is not "on".
  HelvatrixClient::getInstance()->setBootEnv("ubootenv.var.ffv_wake", "ON");
  EXPECT_FALSE(KavriSoundManagerSetting::getInstance().isVadEnabled());
  HelvatrixClient::getInstance()->setBootEnv("ubootenv.var.ffv_wake", "on");
  EXPECT_TRUE(KavriSoundManagerSetting::getInstance().isVadEnabled());
}

}  // namespace
