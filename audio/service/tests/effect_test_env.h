// Shared set-up of the effect settings tests.
//
// The coordinator lives once per process, so every case that needs a fresh
// service is a SERVICE_TEST: run by ctest, each case is its own process
// anyway; run in one process, a case after the first re-runs itself in a
// child process (this binary with a filter naming it).
#pragma once

#include <gtest/gtest.h>
#include <system/audio_effect.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "KavriSoundDb.h"
#include "KavriSoundEffectSetting.h"
#include "torvane/audio/effect_uuid.h"
#include "torvane/audio/hal_model.h"
#include "torvane/audio/testing/audio_server.h"
#include "torvane/paths.h"
#include "torvane/testing/child_process.h"
#include "torvane/testing/temp_root.h"
#include "torvane/testing/watchdog.h"

namespace effecttest {

using namespace std::chrono_literals;
namespace hal = torvane::audio::hal;
namespace server = torvane::audio::server;

// The service slots' identities, typed from the effect identity table.
struct SlotId {
  const char* name;
  const char* type;
  const char* impl;  // "" for any implementation
};
inline constexpr SlotId kSlots[8] = {
    {"Hpeq", "ce2c14af-84df-4c36-acf5-87e428ed05fc", ""},
    {"Balance", "7cb34dc0-242e-11e6-bb63-0002a5d5c51b", ""},
    {"TrebleBass", "7e282240-242e-11e6-bb63-0002a5d5c51b", ""},
    {"VirtualSurround", "c656ec6f-d6be-4e7f-854b-1218077f3915", ""},
    {"DPE", "f70bcbf4-7457-11ec-b4f0-020017000b7b", ""},
    {"TvnPeq", "c70c903c-f239-6be4-5365-231c3feb135c", "2484df0d-4586-8a71-7c92-74b6543df8e6"},
    {"DAP", "34033483-c5e9-4ff6-8b6b-0002a5d5c51b", ""},
    {"VirtualX", "5112a99e-b8b9-4c5e-91fd-a804d29c36b2", "61821587-ce3c-4aac-9122-86d874ea1fb1"},
};
inline constexpr const char* kDap132Type = "3337b21d-c8e6-4bbd-8f24-698ade8491b9";
// The UUID the server is asked for: the implementation's, else the type's.
inline const char* AskedUuid(int slot) { return *kSlots[slot].impl ? kSlots[slot].impl : kSlots[slot].type; }

// The 102 fixed keys of "QV_AUDIO_EFFECT", in list order, typed from the
// key tables.
inline constexpr const char* kFixedKeys[102] = {
    "db_key_qv_audio_effect_sound_mode",
    "db_key_qv_audio_effect_balance",
    "db_key_qv_audio_effect_treblebass_bass",
    "db_key_qv_audio_effect_treblebass_treble",
    "db_key_qv_audio_effect_virtualsurround_enable",
    "db_key_qv_audio_effect_dpe_enabled",
    "db_key_qv_audio_effect_dpe_inputgain",
    "db_key_qv_audio_effect_dpe_pre_eq",
    "db_key_qv_audio_effect_dpe_pre_eq_band0",
    "db_key_qv_audio_effect_dpe_pre_eq_band0_cutofffrequency",
    "db_key_qv_audio_effect_dpe_pre_eq_band0_gain",
    "db_key_qv_audio_effect_dpe_pre_eq_band1",
    "db_key_qv_audio_effect_dpe_pre_eq_band1_cutofffrequency",
    "db_key_qv_audio_effect_dpe_pre_eq_band1_gain",
    "db_key_qv_audio_effect_dpe_pre_eq_band2",
    "db_key_qv_audio_effect_dpe_pre_eq_band2_cutofffrequency",
    "db_key_qv_audio_effect_dpe_pre_eq_band2_gain",
    "db_key_qv_audio_effect_dpe_mbc",
    "db_key_qv_audio_effect_dpe_mbc_band0",
    "db_key_qv_audio_effect_dpe_mbc_band0_cutoffFrequency",
    "db_key_qv_audio_effect_dpe_mbc_band0_attacktime",
    "db_key_qv_audio_effect_dpe_mbc_band0_releasetime",
    "db_key_qv_audio_effect_dpe_mbc_band0_ratio",
    "db_key_qv_audio_effect_dpe_mbc_band0_threshold",
    "db_key_qv_audio_effect_dpe_mbc_band0_kneewidth",
    "db_key_qv_audio_effect_dpe_mbc_band0_noisegate_threshold",
    "db_key_qv_audio_effect_dpe_mbc_band0_expander_ratio",
    "db_key_qv_audio_effect_dpe_mbc_band0_pre_gain",
    "db_key_qv_audio_effect_dpe_mbc_band0_post_gain",
    "db_key_qv_audio_effect_dpe_mbc_band1",
    "db_key_qv_audio_effect_dpe_mbc_band1_cutoffFrequency",
    "db_key_qv_audio_effect_dpe_mbc_band1_attacktime",
    "db_key_qv_audio_effect_dpe_mbc_band1_releasetime",
    "db_key_qv_audio_effect_dpe_mbc_band1_ratio",
    "db_key_qv_audio_effect_dpe_mbc_band1_threshold",
    "db_key_qv_audio_effect_dpe_mbc_band1_kneewidth",
    "db_key_qv_audio_effect_dpe_mbc_band1_noisegate_threshold",
    "db_key_qv_audio_effect_dpe_mbc_band1_expander_ratio",
    "db_key_qv_audio_effect_dpe_mbc_band1_pre_gain",
    "db_key_qv_audio_effect_dpe_mbc_band1_post_gain",
    "db_key_qv_audio_effect_dpe_mbc_band2",
    "db_key_qv_audio_effect_dpe_mbc_band2_cutoffFrequency",
    "db_key_qv_audio_effect_dpe_mbc_band2_attacktime",
    "db_key_qv_audio_effect_dpe_mbc_band2_releasetime",
    "db_key_qv_audio_effect_dpe_mbc_band2_ratio",
    "db_key_qv_audio_effect_dpe_mbc_band2_threshold",
    "db_key_qv_audio_effect_dpe_mbc_band2_kneewidth",
    "db_key_qv_audio_effect_dpe_mbc_band2_noisegate_threshold",
    "db_key_qv_audio_effect_dpe_mbc_band2_expander_ratio",
    "db_key_qv_audio_effect_dpe_mbc_band2_pre_gain",
    "db_key_qv_audio_effect_dpe_mbc_band2_post_gain",
    "db_key_qv_audio_effect_dpe_post_eq",
    "db_key_qv_audio_effect_dpe_post_eq_band0",
    "db_key_qv_audio_effect_dpe_post_eq_band0_cutofffrequency",
    "db_key_qv_audio_effect_dpe_post_eq_band0_gain",
    "db_key_qv_audio_effect_dpe_post_eq_band1",
    "db_key_qv_audio_effect_dpe_post_eq_band1_cutofffrequency",
    "db_key_qv_audio_effect_dpe_post_eq_band1_gain",
    "db_key_qv_audio_effect_dpe_post_eq_band2",
    "db_key_qv_audio_effect_dpe_post_eq_band2_cutofffrequency",
    "db_key_qv_audio_effect_dpe_post_eq_band2_gain",
    "db_key_qv_audio_effect_dpe_limiter",
    "db_key_qv_audio_effect_dpe_limiter_attacktime",
    "db_key_qv_audio_effect_dpe_limiter_releasetime",
    "db_key_qv_audio_effect_dpe_limiter_ratio",
    "db_key_qv_audio_effect_dpe_limiter_threshold",
    "db_key_qv_audio_effect_dpe_limiter_post_gain",
    "db_key_qv_audio_effect_dpe_limiter_off_threshold",
    "db_key_qv_audio_effect_dap_mode",
    "db_key_qv_audio_effect_dap_geq",
    "db_key_qv_audio_effect_dap_post_gain",
    "db_key_qv_audio_effect_dap_vl",
    "db_key_qv_audio_effect_dap_vl_amount",
    "db_key_qv_audio_effect_dap_de",
    "db_key_qv_audio_effect_dap_de_amount",
    "db_key_qv_audio_effect_dap_surround",
    "db_key_qv_audio_effect_dap_surround_boost",
    "db_key_qv_audio_effect_dap_geq_band1",
    "db_key_qv_audio_effect_dap_geq_band2",
    "db_key_qv_audio_effect_dap_geq_band3",
    "db_key_qv_audio_effect_dap_geq_band4",
    "db_key_qv_audio_effect_dap_geq_band5",
    "db_key_qv_audio_effect_dap_2_4_profile",
    "db_key_qv_audio_effect_dap_2_4_surround_virtualizer_mode",
    "db_key_qv_audio_effect_dap_2_4_surround_virtualizer_boost",
    "db_key_qv_audio_effect_dap_2_4_dialogue_enhancer_enable",
    "db_key_qv_audio_effect_dap_2_4_bass_enhancer_enable",
    "db_key_qv_audio_effect_dap_2_4_bass_enhancer_boost",
    "db_key_qv_audio_effect_dap_2_4_bass_enhancer_cutoffX100",
    "db_key_qv_audio_effect_dap_2_4_bass_enhancer_cutoffX1",
    "db_key_qv_audio_effect_dap_2_4_bass_enhancer_width",
    "db_key_qv_audio_effect_dap_2_4_mi_steering",
    "db_key_qv_audio_effect_dap_2_4_surround_decoder_enable",
    "db_key_qv_audio_effect_dap_2_4_leveler_mode",
    "db_key_qv_audio_effect_dap_2_4_leveler_strength",
    "db_key_qv_audio_effect_virtualx_mode",
    "db_key_qv_audio_effect_virtualx_truvolume_hd_enabled",
    "db_key_qv_audio_effect_virtualx_dialog_clarity_mode",
    "db_key_qv_audio_effect_virtualx_virtual_surround",
    "db_key_qv_audio_effect_dual_sound_effect_mode",
    "db_key_qv_audio_effect_basic_effect_mode",
    "db_key_qv_audio_effect_ai_sound_enable",
};

// Every key of the module: the fixed ones, then the 54 HPEQ band keys.
inline std::vector<std::string> AllKeys() {
  std::vector<std::string> keys(std::begin(kFixedKeys), std::end(kFixedKeys));
  for (int m = 0; m < 6; ++m)
    for (int b = 0; b < 9; ++b)
      keys.push_back("db_key_qv_audio_effect_hpeq_mode" + std::to_string(m) + "_band" + std::to_string(b));
  return keys;
}

// Defaults: every key distinct (index + 1000), except where `values` says.
inline std::map<std::string, int> Defaults(const std::map<std::string, int>& values = {}) {
  std::map<std::string, int> all;
  std::vector<std::string> keys = AllKeys();
  for (size_t i = 0; i < keys.size(); ++i) all[keys[i]] = static_cast<int>(1000 + i);
  for (const auto& [k, v] : values) all[k] = v;
  return all;
}

// Defaults a running set can use: a valid sound mode, dual mode 3, the AI
// mode off, steps inside 0..100.
inline std::map<std::string, int> UsableDefaults(std::map<std::string, int> values = {}) {
  std::map<std::string, int> base = {
      {"db_key_qv_audio_effect_sound_mode", 1},
      {"db_key_qv_audio_effect_balance", 50},
      {"db_key_qv_audio_effect_treblebass_bass", 40},
      {"db_key_qv_audio_effect_treblebass_treble", 60},
      {"db_key_qv_audio_effect_virtualsurround_enable", 1},
      {"db_key_qv_audio_effect_dual_sound_effect_mode", 3},
      {"db_key_qv_audio_effect_basic_effect_mode", 0},
      {"db_key_qv_audio_effect_ai_sound_enable", 0},
  };
  for (int m = 0; m < 6; ++m)
    for (int b = 0; b < 9; ++b)
      base["db_key_qv_audio_effect_hpeq_mode" + std::to_string(m) + "_band" + std::to_string(b)] = m * 10 + b;
  for (const auto& [k, v] : values) base[k] = v;
  return Defaults(base);
}

// Configuration replies of a set with every slot but DAP and Virtual:X.
inline std::map<std::string, std::string> BasicConfig(std::map<std::string, std::string> values = {}) {
  std::map<std::string, std::string> base = {
      {"Effect_EQ_Audio_Config", "1"},         {"Effect_Balance_Audio_Config", "1"},
      {"Effect_TrebleBass_Audio_Config", "1"}, {"Effect_VirtualSurround_Audio_Config", "1"},
      {"Effect_DPE_Audio_Config", "1"},        {"Tvn_Peq_Audio_Config", "1"},
      {"Dolby_MS12_Audio_Config", "N"},        {"Dts_Virtualx_Audio_Config", "0"},
      {"OTT_Dolby_MS12_Audio_Config", "N"},
  };
  for (const auto& [k, v] : values) base[k] = v;
  return base;
}

// A set with every slot: MS12 in the HAL, DAP and Virtual:X configured.
inline std::map<std::string, std::string> FullConfig(std::map<std::string, std::string> values = {}) {
  std::map<std::string, std::string> base = BasicConfig({{"dolby_ms12_enable", "1"},
                                                         {"Dolby_MS12_Audio_Config", "X"},
                                                         {"OTT_Dolby_MS12_Audio_Config", "N"},
                                                         {"Dts_Virtualx_Audio_Config", "1"}});
  for (const auto& [k, v] : values) base[k] = v;
  return base;
}

inline std::atomic<bool> gServiceUsed{false};

// True when the case ran (and was checked) in a child process instead.
inline bool RunInChildIfUsed(const std::string& testName) {
  if (!gServiceUsed.load()) return false;
  char self[4096] = {};
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  EXPECT_GT(n, 0);
  torvane::testing::ChildProcess child;
  EXPECT_TRUE(child.Start(self, {"--gtest_filter=" + testName}));
  auto code = child.WaitExit(240s);  // scaled by WaitExit
  EXPECT_EQ(code, std::optional<int>(0)) << child.Output();
  return true;
}

#define SERVICE_TEST(suite, name)                               \
  static void suite##_##name##_Body();                          \
  TEST(suite, name) {                                           \
    if (effecttest::RunInChildIfUsed(#suite "." #name)) return; \
    torvane::testing::Watchdog watchdog(200s, #name);           \
    suite##_##name##_Body();                                    \
  }                                                             \
  static void suite##_##name##_Body()

// One set for the case: a path root with the database folder and the INI,
// the models reset, the slots' effects allowed, the HAL answering `config`
// and every readiness key "1".
class Set {
 public:
  explicit Set(const std::map<std::string, int>& defaults = UsableDefaults(),
               const std::map<std::string, std::string>& config = BasicConfig(),
               const std::string& extraIni = "") {
    gServiceUsed = true;
    torvane::MakeDirs(root_.Map("/data/kavrisound"));
    std::string ini = extraIni + "[QV_AUDIO_EFFECT]\n";
    for (const auto& [k, v] : defaults) ini += k + "=" + std::to_string(v) + "\n";
    root_.WriteFile(KavriSoundDb::kVendorIniPath, ini);
    root_.WriteFile(server::kEffectLogPath, "");
    server::reset();
    hal::reset();
    for (int s = 0; s < 8; ++s) server::allowEffect(Uuid(AskedUuid(s)));
    server::allowEffect(Uuid(kDap132Type));
    for (const auto& [k, v] : config) hal::scriptReply(k, k + "=" + v);
    for (const SlotId& s : kSlots) {
      std::string key = std::string("tvn_effect_") + s.name;
      hal::scriptReply(key, key + "=1");
    }
  }

  static effect_uuid_t Uuid(const char* text) { return *torvane::audio::parseEffectUuid(text); }

  // The coordinator, its table made on first use.
  KavriSoundEffectSetting& service() {
    KavriSoundEffectSetting& s = KavriSoundEffectSetting::getInstance();
    if (!dbReady_) {
      dbReady_ = true;
      EXPECT_EQ(KavriSoundDb::getInstance().init(), 0);
    }
    return s;
  }

  const torvane::testing::TempRoot& root() const { return root_; }
  // Makes the database file before the service opens it: not a first boot.
  void existingDatabase() const {
    auto [code, out] = torvane::testing::RunHostTool(
        SQLITE3, {root_.Map(KavriSoundDb::kDbPath),
                  "create table QV_AUDIO_EFFECT(db_key text primary key, db_value blob);"});
    EXPECT_EQ(code, 0) << out;
  }
  void seedProperty(const char* name, const char* value) { root_.SeedProperty(name, value); }

  // Every record the scripted effects were sent, decoded by the Python
  // oracle, one line each (see oracle/effect_records.py).
  std::vector<std::string> records() const { return oracleLines("effect_records.py", mark_); }
  // What each record to the DPE, DAP and Virtual:X effects means (see
  // oracle/effect_meaning.py), in the order sent.
  std::vector<std::string> meanings() const { return oracleLines("effect_meaning.py", meaningMark_); }
  // Records sent to one slot's effect: "param=.. value=.." parts only.
  std::vector<std::string> recordsOf(int slot) const {
    std::string uuid = AskedUuid(slot);
    std::vector<std::string> out;
    for (const std::string& line : records()) {
      if (line.rfind(uuid + " ", 0) != 0) continue;
      size_t p = line.find("param=");
      out.push_back(p == std::string::npos ? line : line.substr(p));
    }
    return out;
  }
  // Later calls of records() see only what is sent from now on.
  void clearRecords() {
    mark_ = meaningMark_ = 0;
    mark_ = records().size();
    meaningMark_ = meanings().size();
  }

 private:
  torvane::testing::TempRoot root_;
  std::vector<std::string> oracleLines(const char* script, size_t skip) const {
    auto [code, out] = torvane::testing::RunHostTool(
        PYTHON3, {std::string(ORACLE_DIR) + "/" + script, root_.Map(server::kEffectLogPath)});
    EXPECT_EQ(code, 0) << out;
    std::vector<std::string> lines;
    size_t seen = 0;
    size_t at = 0;
    while (at < out.size()) {
      size_t nl = out.find('\n', at);
      if (nl == std::string::npos) nl = out.size();
      if (nl > at && seen++ >= skip) lines.push_back(out.substr(at, nl - at));
      at = nl + 1;
    }
    return lines;
  }

  bool dbReady_ = false;
  size_t mark_ = 0;
  size_t meaningMark_ = 0;
};

// "param=<4 LE bytes of p> value=<hex>" as the oracle prints a record.
inline std::string Le32(int v) {
  char b[9];
  uint32_t u = static_cast<uint32_t>(v);
  snprintf(b, sizeof b, "%02x%02x%02x%02x", u & 0xff, (u >> 8) & 0xff, (u >> 16) & 0xff, u >> 24);
  return b;
}
inline std::string IntRecord(int param, int value) {
  return "param=" + Le32(param) + " value=" + Le32(value);
}
inline std::string BytesRecord(int param, const std::string& valueHex) {
  return "param=" + Le32(param) + " value=" + valueHex;
}

}  // namespace effecttest
