// The DAP, DPE and Virtual:X proxies, and the coordinator's sound and dual
// effect modes through them. Records are read back by oracle/effect_meaning.py.
#include <gtest/gtest.h>

#include "KavriSoundEffectKeys.h"
#include "TvnAudioEffectDap.h"
#include "TvnAudioEffectDpe.h"
#include "TvnAudioEffectVirtualX.h"
#include "effect_test_env.h"
#include "torvane/testing/log_capture.h"

using namespace effecttest;
using torvane::testing::LogCapture;
using V = std::vector<std::string>;

namespace {

// The two version keys are spelled out because they start with "ini_key_", while Key() below can
// build "db_key_" names.
constexpr const char* kDapVersion = "ini_key_qv_audio_effect_dap_version";
constexpr const char* kVxVersion = "ini_key_qv_audio_effect_virtualx_version";

std::string Key(const char* suffix) { return std::string("db_key_qv_audio_effect_") + suffix; }

// Reads the setting through the service instead of a proxy getter, so a test can tell what was
// stored from what a getter answers. The suffix gets the Key() prefix, so pass "dap_mode", not the
// full key.
int Stored(KavriSoundEffectSetting& s, const char* suffix) { return s.getIntFromDb(Key(suffix).c_str()); }

// The cast is unchecked, so T must match the slot: the tests here use 6 for DAP, 4 for DPE and 7
// for Virtual:X. An empty slot comes back as null, which is what the ASSERT_NE checks after it
// catch. The caller does not own the pointer.
template <typename T>
T* Proxy(KavriSoundEffectSetting& s, int slot) {
  return static_cast<T*>(s.slot(slot).get());
}

// The lines of one effect ("dap", "dpe" or "vx").
V Only(const V& lines, const std::string& kind) {
  // rfind with position 0 is a starts-with test, and the added space makes the whole first word
  // match. The order of the lines is kept, which the order checks depend on.
  V out;
  for (const auto& line : lines)
    if (line.rfind(kind + " ", 0) == 0) out.push_back(line);
  return out;
}

// Builds the four little-endian bytes of an int by shifting, so the result does not depend on the
// host's byte order; 300 gives 2C 01 00 00 in hex. The cast to unsigned comes first so that a
// negative value also shifts predictably.
std::vector<uint8_t> Le(int v) {
  uint32_t u = static_cast<uint32_t>(v);
  return {static_cast<uint8_t>(u), static_cast<uint8_t>(u >> 8), static_cast<uint8_t>(u >> 16),
          static_cast<uint8_t>(u >> 24)};
}

// Stored 2.4 settings of the DAP tests.
std::map<std::string, int> Dap24Defaults(std::map<std::string, int> extra = {}) {
  // The cutoff is split over two keys: 1 in the X100 key and 50 in the X1 key make 1 x 100 + 50 =
  // 150.
  std::map<std::string, int> v = {
      {kDapVersion, 1},
      {kVxVersion, 4},
      {Key("dap_2_4_profile"), 1},
      {Key("dap_2_4_surround_virtualizer_mode"), 2},
      {Key("dap_2_4_surround_virtualizer_boost"), 9},
      {Key("dap_2_4_dialogue_enhancer_enable"), 1},
      {Key("dap_2_4_bass_enhancer_enable"), 1},
      {Key("dap_2_4_bass_enhancer_boost"), 300},
      {Key("dap_2_4_bass_enhancer_cutoffX100"), 1},
      {Key("dap_2_4_bass_enhancer_cutoffX1"), 50},
      {Key("dap_2_4_bass_enhancer_width"), 4},
      {Key("dap_2_4_mi_steering"), 1},
      {Key("dap_2_4_surround_decoder_enable"), 0},
      {Key("dap_2_4_leveler_mode"), 2},
      {Key("dap_2_4_leveler_strength"), 7},
  };
  // Applied after the base values, so an entry in extra replaces the one with the same key.
  for (const auto& [k, x] : extra) v[k] = x;
  return UsableDefaults(v);
}

}  // namespace

// ---- DAP 2.4 ------------------------------------------------------------------------

SERVICE_TEST(Dap24, SettersPackAndStore) {
  Set set(Dap24Defaults(), FullConfig());
  KavriSoundEffectSetting& s = set.service();
  ASSERT_EQ(s.init(), 0);
  auto* dap = Proxy<TvnAudioEffectDap>(s, 6);
  ASSERT_NE(dap, nullptr);
  EXPECT_EQ(dap->name(), "Dap2.4");
  // The proxy is called directly from here on, so the test holds the slot's lock itself. A
  // std::mutex is not recursive: a service call that takes this same lock must not be made while
  // it is held.
  std::lock_guard<std::mutex> lock(s.slotLock(6));

  // The rows run in order against one service and build on each other, so moving or removing one
  // changes what later rows expect. Row 2003 leaves 2 in the hundreds key, which is why 2004 with
  // 7 sends 2 x 100 + 7 = 207, and why 207 stays in the rows after it.
  struct Case {
    int id;
    int value;
    V sent;
    const char* key;  // stored under (null: nothing stored)
    int stored;
  } cases[] = {
      // The cutoff in hundreds: 2 x 100 + the stored 50.
      {2003, 2, {"dap 8 enable=1 boost=300 cutoff=250 width=4"}, "dap_2_4_bass_enhancer_cutoffX100", 2},
      {2004, 7, {"dap 8 enable=1 boost=300 cutoff=207 width=4"}, "dap_2_4_bass_enhancer_cutoffX1", 7},
      {2002, 1000, {"dap 8 enable=1 boost=1000 cutoff=207 width=4"}, "dap_2_4_bass_enhancer_boost", 1000},
      {1008, 0, {"dap 8 enable=0 boost=1000 cutoff=207 width=4"}, "dap_2_4_bass_enhancer_enable", 0},
      {2005, 6, {"dap 8 enable=0 boost=1000 cutoff=207 width=6"}, "dap_2_4_bass_enhancer_width", 6},
      {1004, 2, {"dap 4 bytes 2 9", "dap 13 1"}, "dap_2_4_surround_virtualizer_mode", 2},
      {1004, 0, {"dap 4 bytes 0 9", "dap 13 0"}, "dap_2_4_surround_virtualizer_mode", 0},
      {2000, 5, {"dap 4 bytes 0 5", "dap 13 0"}, "dap_2_4_surround_virtualizer_boost", 5},
      {1007, 0, {"dap 7 0"}, "dap_2_4_dialogue_enhancer_enable", 0},
      {1012, 3, {"dap 12 3"}, "dap_2_4_mi_steering", 3},
      {1013, 1, {"dap 13 1"}, "dap_2_4_surround_decoder_enable", 1},
      {1015, 1, {"dap 15 bytes 1 7"}, "dap_2_4_leveler_mode", 1},
      {2006, 8, {"dap 15 bytes 1 8"}, "dap_2_4_leveler_strength", 8},
      {1000, 3, {"dap 0 3"}, "dap_2_4_profile", 3},
      // Profile 5 re-sends the stored settings; the dialogue enhancer as a pair.
      {1000,
       5,
       {"dap 0 5", "dap 4 bytes 0 5", "dap 7 bytes 0 255", "dap 8 enable=0 boost=1000 cutoff=207 width=6",
        "dap 12 3", "dap 13 1", "dap 15 bytes 1 8"},
       "dap_2_4_profile",
       5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.id) + "=" + std::to_string(c.value));
    set.clearRecords();
    EXPECT_EQ(dap->setDapParam(c.id, c.value), 0);
    EXPECT_EQ(set.meanings(), c.sent);
    EXPECT_EQ(Stored(s, c.key), c.stored);
  }
  // The setter took 2 for this id, but the getter answers in full units: 2 x 100 = 200. Id 2004
  // reads back as it was written.
  EXPECT_EQ(dap->getDapParam(2003), 200);
  EXPECT_EQ(dap->getDapParam(2004), 7);
  EXPECT_EQ(dap->getDapParam(1000), 5);

  // Ids that map to nothing: -1, a warning, nothing sent or stored.
  for (int id : {2001, 2, 13, 1001, 2007, 300, -1}) {
    SCOPED_TRACE(id);
    set.clearRecords();
    // A new capture for each id keeps a warning from an earlier round from satisfying this one.
    LogCapture logs;
    EXPECT_EQ(dap->setDapParam(id, 1), -1);
    EXPECT_TRUE(logs.Contains("DAP id:" + std::to_string(id) + " is not supported"));
    EXPECT_TRUE(set.meanings().empty());
  }
  EXPECT_EQ(dap->getDapParam(2001), -1);
  EXPECT_EQ(dap->getDapParam(300), -1);
  // A request the effect refuses still answers 0 (and is stored).
  torvane::audio::server::failCall("setParameter", -22, 1);
  EXPECT_EQ(dap->setDapParam(1012, 2), 0);
  EXPECT_EQ(Stored(s, "dap_2_4_mi_steering"), 2);
}

// First boot: profiles 0 to 5 in turn, then the effect's own.
SERVICE_TEST(Dap24, FirstBootSweep) {
  Set set(Dap24Defaults(), FullConfig());
  // The effect will answer 3 when asked for parameter 0, its profile. This has to be scripted
  // before init, which reads it. existingDatabase() is not called, and that is what makes this a
  // first boot.
  server::scriptParameter(Set::Uuid(kSlots[6].type), Le(0), Le(3));
  KavriSoundEffectSetting& s = set.service();
  ASSERT_EQ(s.init(), 0);
  V want = {"dap 0 0", "dap 0 1", "dap 0 2", "dap 0 3", "dap 0 4", "dap 0 5", "dap 0 3"};
  V dapInit;
  for (const auto& line : Only(set.meanings(), "dap"))
    if (line.rfind("dap 0 ", 0) == 0) dapInit.push_back(line);
  // The sweep, then the sound mode's profile (mode 1: 6).
  ASSERT_GE(dapInit.size(), want.size());
  // Compares just the leading lines, because the sound mode adds its own profile line after the
  // sweep.
  EXPECT_EQ(V(dapInit.begin(), dapInit.begin() + static_cast<long>(want.size())), want);
  EXPECT_EQ(dapInit.back(), "dap 0 6");
}

// An effect profile of 7 or more becomes 0, with the warning.
SERVICE_TEST(Dap24, FirstBootProfileOutOfRange) {
  Set set(Dap24Defaults(), FullConfig());
  server::scriptParameter(Set::Uuid(kSlots[6].type), Le(0), Le(9));
  KavriSoundEffectSetting& s = set.service();
  LogCapture logs;
  ASSERT_EQ(s.init(), 0);
  EXPECT_TRUE(logs.Contains("DAP 2.4 profile mode:9 invalid, set the default:0. id:1000"));
  V sent = Only(set.meanings(), "dap");
  ASSERT_GE(sent.size(), 7u);
  // Entries 0 to 5 are the sweep, one line for each profile, so entry 6 is the profile chosen
  // afterwards. The index holds because profile 5 does not re-send the stored settings during the
  // sweep, as it does through setDapParam.
  EXPECT_EQ(sent[6], "dap 0 0");
}

// An ordinary boot with the user profile re-sends the stored settings (the
// dialogue enhancer as an int here).
SERVICE_TEST(Dap24, OrdinaryBootUserProfile) {
  // Sound mode 7 maps to profile 5 as well (see SoundModeTable), so the sound mode step of init
  // agrees with the stored user profile.
  Set set(Dap24Defaults({{Key("dap_2_4_profile"), 5}, {Key("sound_mode"), 7}}), FullConfig());
  set.existingDatabase();
  KavriSoundEffectSetting& s = set.service();
  ASSERT_EQ(s.init(), 0);
  V sent = Only(set.meanings(), "dap");
  // The decoder line is "dap 13 0", from the decoder's own key, although the stored virtualizer
  // mode is 2. Setting mode 2 through id 1004 sends "dap 13 1" instead, so the replay is not the
  // same as calling the setters one by one. The cutoff is 1 x 100 + 50 = 150.
  V want = {"dap 0 5",  "dap 4 bytes 2 9", "dap 7 1",         "dap 8 enable=1 boost=300 cutoff=150 width=4",
            "dap 12 1", "dap 13 0",        "dap 15 bytes 2 7"};
  ASSERT_GE(sent.size(), want.size());
  EXPECT_EQ(V(sent.begin(), sent.begin() + static_cast<long>(want.size())), want);
}

// ---- DAP 1.3.2 ----------------------------------------------------------------------

SERVICE_TEST(Dap132, ReadsAndWritesByMode) {
  // DAP version 0 puts the 1.3.2 proxy in slot 6, where version 1 puts 2.4. The stored dap_vl of
  // 11 differs from the 33 scripted for parameter 5, so a read shows which source it used.
  Set set(UsableDefaults({{kDapVersion, 0}, {Key("dap_mode"), 1}, {Key("dap_geq"), 5}, {Key("dap_vl"), 11}}),
          FullConfig({{"Dts_Virtualx_Audio_Config", "0"}}));
  set.existingDatabase();
  server::scriptParameter(Set::Uuid(kDap132Type), Le(5), Le(33));
  server::scriptParameter(Set::Uuid(kDap132Type), Le(2), {1, 2, 3, 4, 5});
  KavriSoundEffectSetting& s = set.service();
  ASSERT_EQ(s.init(), 0);
  auto* dap = Proxy<TvnAudioEffectDap>(s, 6);
  ASSERT_NE(dap, nullptr);
  EXPECT_EQ(dap->name(), "Dap1.3.2");
  std::lock_guard<std::mutex> lock(s.slotLock(6));
  EXPECT_EQ(Stored(s, "dap_mode"), 1);

  // Mode 1: reads come from the effect, writes are sent but not stored.
  EXPECT_EQ(dap->getDapParam(5), 33);
  set.clearRecords();
  EXPECT_EQ(dap->setDapParam(5, 7), 0);
  EXPECT_EQ(set.meanings(), V{"dap 5 7"});
  EXPECT_EQ(Stored(s, "dap_vl"), 11);
  // The band write rebuilds the five bytes from the effect's bands.
  set.clearRecords();
  // Ids above 256 address one band: 258 - 256 = 2 is the zero-based index, so the third of the
  // bytes 1 2 3 4 5 becomes 9. The effect takes the five bands as one value, so the other four
  // must be read first and sent back unchanged.
  EXPECT_EQ(dap->setDapParam(258, 9), 0);
  EXPECT_EQ(set.meanings(), V{"dap 2 bytes 1 2 9 4 5"});

  // Once the effect reports the user mode, writes are stored.
  server::scriptParameter(Set::Uuid(kDap132Type), Le(1), Le(4));
  // Nothing in this test has stored mode 4 yet, so it is the effect's answer for parameter 1 that
  // turns storing on.
  EXPECT_EQ(dap->setDapParam(5, 8), 0);
  EXPECT_EQ(Stored(s, "dap_vl"), 8);
  EXPECT_EQ(dap->setDapParam(257, 6), 0);
  // The band keys count from one: id 257 is index 1 and is stored as band2.
  EXPECT_EQ(Stored(s, "dap_geq_band2"), 6);

  // Stored user mode: reads come from the store; an unknown id reads -1.
  s.putToDb(Key("dap_mode").c_str(), 4);
  // The effect is still scripted to answer 33 for this parameter, so 8 can come from the store
  // alone.
  EXPECT_EQ(dap->getDapParam(5), 8);
  EXPECT_EQ(dap->getDapParam(257), 6);
  EXPECT_EQ(dap->getDapParam(300), -1);
  EXPECT_EQ(dap->getDapParam(2), -1);
}

// First boot: the user mode is selected and the effect's own values stored.
SERVICE_TEST(Dap132, FirstBootStoresTheEffectsValues) {
  Set set(UsableDefaults({{kDapVersion, 0}, {Key("dap_mode"), 2}}),
          FullConfig({{"Dts_Virtualx_Audio_Config", "0"}}));
  // Parameter 3 answers 5 and the others 40 plus their number, so 4 to 10 answer 44 to 50. The
  // values all differ, so storing one under a neighbour's key would fail the checks below.
  for (int p = 3; p <= 11; ++p)
    server::scriptParameter(Set::Uuid(kDap132Type), Le(p), Le(p == 3 ? 5 : 40 + p));
  server::scriptParameter(Set::Uuid(kDap132Type), Le(2), {21, 22, 23, 24, 25});
  KavriSoundEffectSetting& s = set.service();
  ASSERT_EQ(s.init(), 0);
  EXPECT_EQ(Stored(s, "dap_geq"), 5);
  const char* keys[] = {"dap_post_gain", "dap_vl",       "dap_vl_amount",     "dap_de",
                        "dap_de_amount", "dap_surround", "dap_surround_boost"};
  // keys[i] belongs to parameter 4 + i, hence 40 + 4 + i: dap_post_gain holds 44 and
  // dap_surround_boost 50. The array must stay in parameter order.
  for (int i = 0; i < 7; ++i) EXPECT_EQ(Stored(s, keys[i]), 44 + i) << keys[i];
  for (int b = 1; b <= 5; ++b)
    EXPECT_EQ(Stored(s, ("dap_geq_band" + std::to_string(b)).c_str()), 20 + b) << b;
  // The user mode selected for this boot is sent but not stored; the configured mode 2 is still
  // there afterwards.
  EXPECT_EQ(Stored(s, "dap_mode"), 2);
  V sent = Only(set.meanings(), "dap");
  ASSERT_GE(sent.size(), 2u);
  EXPECT_EQ(sent.front(), "dap 1 4");
}

// ---- DPE ------------------------------------------------------------------------------

namespace {
std::map<std::string, int> DpeDefaults(std::map<std::string, int> extra = {}) {
  std::map<std::string, int> v;
  // Every DPE key starts at 0, so each one has a default and the records below hold known numbers
  // wherever nothing is set.
  for (const auto& e : kavrisound::kDpeKeys) v[e.key] = 0;
  v[Key("dpe_enabled")] = 1;
  v[Key("dpe_inputgain")] = 3;
  v[Key("dpe_pre_eq_band1")] = 1;
  v[Key("dpe_pre_eq_band1_cutofffrequency")] = 800;
  v[Key("dpe_post_eq_band0")] = 1;
  v[Key("dpe_post_eq_band0_gain")] = -2;
  v[Key("dpe_mbc_band2")] = 1;
  // Gives the ten values of this band 0, 10, 20 up to 90, so a record shows at once which position
  // a write changed. It relies on the order of kDpeKeys; BlockRecords asserts that entry 36 is the
  // first of them.
  for (int k = 0; k < 10; ++k) v[kavrisound::kDpeKeys[36 + k].key] = 10 * k;  // band 2 of the MBC
  v[Key("dpe_limiter")] = 1;
  v[Key("dpe_limiter_attacktime")] = 5;
  v[Key("dpe_limiter_releasetime")] = 50;
  v[Key("dpe_limiter_ratio")] = 4;
  v[Key("dpe_limiter_threshold")] = -50;
  v[Key("dpe_limiter_post_gain")] = 2;
  v[Key("dpe_limiter_off_threshold")] = -200;
  for (const auto& [k, x] : extra) v[k] = x;
  return UsableDefaults(v);
}
}  // namespace

SERVICE_TEST(Dpe, BlockRecords) {
  Set set(DpeDefaults(), BasicConfig());
  KavriSoundEffectSetting& s = set.service();
  ASSERT_EQ(s.init(), 0);
  ASSERT_EQ(std::string(kavrisound::kDpeKeys[36].key), Key("dpe_mbc_band2_cutoffFrequency"));
  auto* dpe = Proxy<TvnAudioEffectDpe>(s, 4);
  ASSERT_NE(dpe, nullptr);
  std::lock_guard<std::mutex> lock(s.slotLock(4));
  // Rows share one service and see the values stored by earlier rows: the -4 written by 10011 is
  // still in the record of 100100. In 11023, 110 picks the MBC, 2 the band and 3 the zero-based
  // value, so 30 turns into 7 and the whole band is sent again. The limiter threshold is stored in
  // tenths: -100 goes out as -10. Blocks are still sent after the row that turns DPE off.
  struct Case {
    int id;
    int value;
    V sent;
    const char* key;
  } cases[] = {
      {48, 1, {"dpe 48 0 5 1 3 1 3 1 3 1"}, "dpe_enabled"},
      {48, 0, {"dpe 48 -1 5 0 3 0 3 0 3 0"}, "dpe_enabled"},
      {32, 6, {"dpe 32 flag=0 6", "dpe 32 flag=1 6"}, "dpe_inputgain"},
      {64, 1, {"dpe 64 flag=0 1 1 3", "dpe 64 flag=1 1 1 3"}, "dpe_pre_eq"},
      {80, 0, {"dpe 80 flag=0 0 0 3", "dpe 80 flag=1 0 0 3"}, "dpe_mbc"},
      {96, 2, {"dpe 96 flag=0 0 0 3", "dpe 96 flag=1 0 0 3"}, "dpe_post_eq"},
      {10011,
       -4,
       {"dpe 69 flag=0 band=1 1 800 -4", "dpe 69 flag=1 band=1 1 800 -4"},
       "dpe_pre_eq_band1_gain"},
      {100100, 0, {"dpe 69 flag=0 band=1 0 800 -4", "dpe 69 flag=1 band=1 0 800 -4"}, "dpe_pre_eq_band1"},
      {11023,
       7,
       {"dpe 85 flag=0 band=2 1 0 10 20 7 40 50 60 70 80 90",
        "dpe 85 flag=1 band=2 1 0 10 20 7 40 50 60 70 80 90"},
       "dpe_mbc_band2_ratio"},
      {1200,
       500,
       {"dpe 101 flag=0 band=0 1 500 -2", "dpe 101 flag=1 band=0 1 500 -2"},
       "dpe_post_eq_band0_cutofffrequency"},
      {12021, 3, {"dpe 101 flag=0 band=2 0 0 3", "dpe 101 flag=1 band=2 0 0 3"}, "dpe_post_eq_band2_gain"},
      {13004,
       -100,
       {"dpe 112 flag=0 1 1 1 5 50 4 -10 2", "dpe 112 flag=1 1 1 1 5 50 4 -10 2"},
       "dpe_limiter_threshold"},
      {112, 0, {"dpe 112 flag=0 0 0 1 5 50 4 -10 2", "dpe 112 flag=1 0 0 1 5 50 4 -10 2"}, "dpe_limiter"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.id) + "=" + std::to_string(c.value));
    set.clearRecords();
    EXPECT_EQ(dpe->setDpeParam(c.id, c.value), 0);
    EXPECT_EQ(set.meanings(), c.sent);
    // The store and the getter keep the value as given, even where the record differs: 96 with 2
    // sends the block as off, yet 2 is stored and read back.
    EXPECT_EQ(Stored(s, c.key), c.value);
    EXPECT_EQ(dpe->getDpeParam(c.id), c.value);
  }
  // The MBC record is 44 value bytes; every band record has a 12-byte parameter.
  bool sawMbc = false;
  for (const auto& line : set.records()) {
    // 55 is 85 in hex, the MBC band block, with its low byte first. Twelve parameter bytes are
    // three ints (block, flag, band), and 44 value bytes are eleven ints: the band's switch and
    // its ten values.
    if (line.find("param=55000000") == std::string::npos) continue;
    EXPECT_NE(line.find("psize=12 vsize=44"), std::string::npos) << line;
    sawMbc = true;
  }
  EXPECT_FALSE(sawMbc);  // cleared before the last cases

  // Ids of no block: -1, "invalid id", nothing sent or stored.
  for (int id : {12000, 13006, 13007, 999, 10002, 100300, 0}) {
    SCOPED_TRACE(id);
    set.clearRecords();
    LogCapture logs;
    EXPECT_EQ(dpe->setDpeParam(id, 500), -1);
    EXPECT_TRUE(logs.Contains("invalid id:" + std::to_string(id)));
    EXPECT_TRUE(set.meanings().empty());
  }
  EXPECT_EQ(Stored(s, "dpe_limiter_off_threshold"), -200);
  // An unknown id reads 0 here, where the DAP getter answers -1, so a caller cannot tell it from a
  // stored 0.
  EXPECT_EQ(dpe->getDpeParam(12000), 0);
  EXPECT_EQ(dpe->setDpeToDb(12000, 1), -1);
}

// With DPE on, init sends every block in its order; with DPE off only the
// enable record.
SERVICE_TEST(Dpe, InitOrder) {
  Set set(DpeDefaults(), BasicConfig());
  KavriSoundEffectSetting& s = set.service();
  ASSERT_EQ(s.init(), 0);
  std::lock_guard<std::mutex> lock(s.slotLock(4));
  auto* dpe = Proxy<TvnAudioEffectDpe>(s, 4);
  // Drops what the service's own init sent, so the records below come from the proxy's init alone.
  set.clearRecords();
  ASSERT_EQ(dpe->init(), 0);
  // Reduces each line to its block, flag and band, so the test checks order without depending on
  // values. "dpe 69 flag=0 band=1 1 800 -4" becomes "dpe 69 flag=0 band=1". The enable line has
  // neither mark, so it is cut at the first space after position 4, giving "dpe 48".
  V heads;
  for (const auto& line : set.meanings()) {
    size_t mark = line.find("band=");
    if (mark == std::string::npos) mark = line.find("flag=");
    // "dpe P flag=F band=B", "dpe P flag=F", or the enable's "dpe 48".
    heads.push_back(line.substr(0, mark == std::string::npos ? line.find(' ', 4) : line.find(' ', mark)));
  }
  V want = {"dpe 48"};
  auto twice = [&want](const std::string& head) {
    want.push_back(head + " flag=0");
    want.push_back(head + " flag=1");
  };
  for (const char* h : {"dpe 32", "dpe 64", "dpe 80", "dpe 96", "dpe 112"}) twice(h);
  // A band is sent whole for each of its values, so one record pair repeats: twice for an EQ band
  // (cutoff and gain), ten times for an MBC band. The post EQ bands (101) come before the MBC
  // bands (85), although the MBC switch (80) precedes the post EQ switch (96).
  for (int b = 0; b < 3; ++b)
    for (int k = 0; k < 2; ++k) {
      want.push_back("dpe 69 flag=0 band=" + std::to_string(b));
      want.push_back("dpe 69 flag=1 band=" + std::to_string(b));
    }
  for (int b = 0; b < 3; ++b)
    for (int k = 0; k < 2; ++k) {
      want.push_back("dpe 101 flag=0 band=" + std::to_string(b));
      want.push_back("dpe 101 flag=1 band=" + std::to_string(b));
    }
  for (int b = 0; b < 3; ++b)
    for (int k = 0; k < 10; ++k) {
      want.push_back("dpe 85 flag=0 band=" + std::to_string(b));
      want.push_back("dpe 85 flag=1 band=" + std::to_string(b));
    }
  // Five more pairs for the limiter match its attack, release, ratio, threshold and post gain.
  // With the pair sent among the switches it appears six times in all.
  for (int k = 0; k < 5; ++k) twice("dpe 112");
  EXPECT_EQ(heads, want);

  // Writing straight to the store sends nothing, so the single record that follows comes from
  // init.
  s.putToDb(Key("dpe_enabled").c_str(), 0);
  set.clearRecords();
  LogCapture logs;
  ASSERT_EQ(dpe->init(), 0);
  EXPECT_EQ(set.meanings(), V{"dpe 48 -1 5 0 3 0 3 0 3 0"});
  EXPECT_TRUE(logs.Contains("DPE is disabled, no extra settings needed!"));
}

// Fake AVL: the limiter stays on, its switch picks the threshold.
SERVICE_TEST(Dpe, FakeAvl) {
  // The limiter switch is stored as 0, so the test starts on the off threshold. The property has
  // to be seeded before the service is created.
  Set set(DpeDefaults({{Key("dpe_limiter"), 0}}), BasicConfig());
  set.seedProperty("ro.VXO_EN_FAKE_AVL", "true");
  KavriSoundEffectSetting& s = set.service();
  ASSERT_EQ(s.init(), 0);
  ASSERT_TRUE(s.isFakeAvl());
  std::lock_guard<std::mutex> lock(s.slotLock(4));
  auto* dpe = Proxy<TvnAudioEffectDpe>(s, 4);
  EXPECT_EQ(dpe->getDpeParam(13004), -200);  // the off threshold
  // This getter answers the normal threshold even while the switch is off.
  EXPECT_EQ(dpe->getDpeParamForFakeAvl(13004), -50);

  set.clearRecords();
  // With the switch off, a threshold write goes to the off threshold's key and leaves the normal
  // one at -50. The record carries it divided by ten, -7.
  EXPECT_EQ(dpe->setDpeParam(13004, -70), 0);
  EXPECT_EQ(Stored(s, "dpe_limiter_off_threshold"), -70);
  EXPECT_EQ(Stored(s, "dpe_limiter_threshold"), -50);
  EXPECT_EQ(set.meanings(), (V{"dpe 112 flag=0 0 0 1 5 50 4 -7 2", "dpe 112 flag=1 0 0 1 5 50 4 -7 2"}));

  set.clearRecords();
  // The record says on although 0 was given; the 0 goes to the store and selects the off
  // threshold, -70 / 10 = -7. Writing 1 below switches to the normal one, -50 / 10 = -5, and the
  // getter for 13004 follows.
  EXPECT_EQ(dpe->setDpeParam(112, 0), 0);
  EXPECT_EQ(set.meanings(), (V{"dpe 112 flag=0 1 1 1 5 50 4 -7 2", "dpe 112 flag=1 1 1 1 5 50 4 -7 2"}));
  EXPECT_EQ(Stored(s, "dpe_limiter"), 0);

  set.clearRecords();
  EXPECT_EQ(dpe->setDpeParam(112, 1), 0);
  EXPECT_EQ(set.meanings(), (V{"dpe 112 flag=0 1 1 1 5 50 4 -5 2", "dpe 112 flag=1 1 1 1 5 50 4 -5 2"}));
  EXPECT_EQ(Stored(s, "dpe_limiter"), 1);
  EXPECT_EQ(dpe->getDpeParam(13004), -50);
}

// ---- Virtual:X ------------------------------------------------------------------------

SERVICE_TEST(VirtualX, Version1Modes) {
  Set set(UsableDefaults({{kVxVersion, 1}, {Key("virtualx_mode"), 0}}),
          BasicConfig({{"Dts_Virtualx_Audio_Config", "1"}}));
  KavriSoundEffectSetting& s = set.service();
  ASSERT_EQ(s.init(), 0);
  std::lock_guard<std::mutex> lock(s.slotLock(7));
  auto* vx = Proxy<TvnAudioEffectVirtualX>(s, 7);
  ASSERT_NE(vx, nullptr);
  EXPECT_EQ(vx->version(), 1);
  // Version 1 spreads the mode over three switches: mode 1 turns on 0 and 35, mode 2 adds 46. All
  // three are sent for every accepted mode, so going back to a lower mode clears what a higher one
  // set.
  struct Case {
    int mode;
    int result;
    V sent;
  } cases[] = {
      {0, 0, {"vx 0 0", "vx 35 0", "vx 46 0"}},
      {1, 0, {"vx 0 1", "vx 35 1", "vx 46 0"}},
      {2, 0, {"vx 0 1", "vx 35 1", "vx 46 1"}},
      {3, -1, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    set.clearRecords();
    EXPECT_EQ(vx->setDtsVirtualXMode(c.mode), c.result);
    EXPECT_EQ(set.meanings(), c.sent);
  }
  EXPECT_EQ(vx->getDtsVirtualXMode(), 2);  // 3 was not stored
  // TruVolume HD: stored first, also when the effect refuses.
  server::failCall("setParameter", -38, 1);
  EXPECT_EQ(vx->setDtsTruVolumeHdEnabled(true), -38);
  EXPECT_EQ(Stored(s, "virtualx_truvolume_hd_enabled"), 1);
  EXPECT_TRUE(vx->isDtsTruVolumeHdEnabled());
  // A direct write gets a value into the store that the bool setter could not produce. The getter
  // accepts it neither as on nor as off, but warns and answers false.
  s.putToDb(Key("virtualx_truvolume_hd_enabled").c_str(), 2);
  LogCapture logs;
  EXPECT_FALSE(vx->isDtsTruVolumeHdEnabled());
  EXPECT_TRUE(logs.Contains("DTS True Volume HD db value invalid, db:2, return db: 0"));
}

SERVICE_TEST(VirtualX, Version4Switches) {
  // The stored values 3, 2 and 1 differ, so the init check below shows that each parameter is read
  // from its own key.
  Set set(UsableDefaults({{kVxVersion, 4},
                          {Key("virtualx_mode"), 3},
                          {Key("virtualx_dialog_clarity_mode"), 2},
                          {Key("virtualx_virtual_surround"), 1}}),
          BasicConfig({{"Dts_Virtualx_Audio_Config", "1"}}));
  KavriSoundEffectSetting& s = set.service();
  ASSERT_EQ(s.init(), 0);
  std::lock_guard<std::mutex> lock(s.slotLock(7));
  auto* vx = Proxy<TvnAudioEffectVirtualX>(s, 7);
  ASSERT_NE(vx, nullptr);
  // The on/off switch has no default: 0 before any write.
  EXPECT_FALSE(vx->isDtsVirtualXEnabled());

  // init re-sent each setting from its own key.
  set.clearRecords();
  ASSERT_EQ(vx->init(), 0);
  // The main switch, parameter 82, is not among the settings init sends. Bass enhancement (81) was
  // given no value above and goes out as 0.
  EXPECT_EQ(set.meanings(), (V{"vx 96 3", "vx 83 2", "vx 84 1", "vx 81 0"}));

  set.clearRecords();
  // Version 4 sends the mode as one number under parameter 96 and accepts 5, where version 1
  // already refuses 3.
  EXPECT_EQ(vx->setDtsVirtualXMode(5), 0);
  EXPECT_EQ(set.meanings(), V{"vx 96 5"});
  EXPECT_EQ(vx->getDtsVirtualXMode(), 5);

  set.clearRecords();
  EXPECT_EQ(vx->setDtsDialogClarityMode(4), -1);
  EXPECT_EQ(vx->setDtsDialogClarityMode(-1), -1);
  EXPECT_TRUE(set.meanings().empty());
  EXPECT_EQ(vx->getDtsDialogClarityMode(), 2);

  // A refused switch keeps the stored value and returns the status.
  server::failCall("setParameter", -38, 1);
  // These setters send first and store once the effect has accepted, the reverse of TruVolume HD
  // above. failCall is armed again before the next refusal because its count of 1 covers a single
  // call.
  EXPECT_EQ(vx->setDtsVirtualSurroundEnabled(false), -38);
  EXPECT_EQ(Stored(s, "virtualx_virtual_surround"), 1);
  server::failCall("setParameter", -38, 1);
  EXPECT_EQ(vx->setDtsDialogClarityMode(1), -38);
  EXPECT_EQ(Stored(s, "virtualx_dialog_clarity_mode"), 2);

  // Bass enhancement and virtual surround keep their own keys.
  EXPECT_EQ(vx->setDtsBassEnhancementEnabled(true), 0);
  EXPECT_EQ(vx->setDtsVirtualSurroundEnabled(false), 0);
  EXPECT_TRUE(vx->isDtsBassEnhancementEnabled());
  EXPECT_FALSE(vx->isDtsVirtualSurroundEnabled());
  EXPECT_EQ(Stored(s, "virtualx_bass_enhancement"), 1);
  EXPECT_EQ(Stored(s, "virtualx_virtual_surround"), 0);

  EXPECT_EQ(vx->setDtsVirtualXEnabled(true), 0);
  EXPECT_TRUE(vx->isDtsVirtualXEnabled());
  EXPECT_EQ(Stored(s, "virtualx_enabled"), 1);
  // A getter whose effect disagrees warns and answers the store.
  server::scriptParameter(Set::Uuid(kSlots[7].impl), Le(82), Le(0));
  LogCapture logs;
  EXPECT_TRUE(vx->isDtsVirtualXEnabled());
  EXPECT_TRUE(logs.Contains("erro get:0, saved:1"));
}

// No version in the INI: the mode and init refuse, nothing sent or stored.
SERVICE_TEST(VirtualX, UnknownVersion) {
  Set set(UsableDefaults({{Key("virtualx_mode"), 1}}), BasicConfig({{"Dts_Virtualx_Audio_Config", "1"}}));
  KavriSoundEffectSetting& s = set.service();
  // Capturing starts before init because the failure is logged there. The service's init still
  // returns 0 when this one effect fails.
  LogCapture logs;
  ASSERT_EQ(s.init(), 0);
  EXPECT_TRUE(logs.Contains("init effect:VirtualX failed"));
  std::lock_guard<std::mutex> lock(s.slotLock(7));
  auto* vx = Proxy<TvnAudioEffectVirtualX>(s, 7);
  EXPECT_EQ(vx->version(), 0);
  set.clearRecords();
  EXPECT_EQ(vx->setDtsVirtualXMode(4), -1);
  EXPECT_TRUE(logs.Contains("VirtualX version:0 unknown, mode:4 not set"));
  // Reading the mode does not need a known version; it answers the configured 1, which also shows
  // that 4 was not stored.
  EXPECT_EQ(vx->getDtsVirtualXMode(), 1);
  EXPECT_TRUE(set.meanings().empty());
}

// ---- the coordinator through these slots ------------------------------------------------

SERVICE_TEST(EffectModesFull, SoundModeTable) {
  Set set(Dap24Defaults(), FullConfig());
  KavriSoundEffectSetting& s = set.service();
  ASSERT_EQ(s.init(), 0);
  // Both tables are indexed by sound mode: mode 3 gives headphone value 2 and profile 4. Modes 0
  // and 6 log "Not support SoundMode:" yet still return 0, send their entries and are stored.
  const int hpeq[8] = {0, 0, 1, 2, 3, 4, 0, 5};
  const int profile[8] = {6, 6, 1, 4, 0, 2, 3, 5};
  for (int mode = 0; mode < 8; ++mode) {
    SCOPED_TRACE(mode);
    set.clearRecords();
    LogCapture logs;
    EXPECT_EQ(s.setSoundMode(mode), 0);
    EXPECT_EQ(set.recordsOf(0).front(), IntRecord(2, hpeq[mode]));
    V sent = set.meanings();
    ASSERT_GE(sent.size(), 2u);
    EXPECT_EQ(sent.front(), "dap 0 " + std::to_string(profile[mode]));
    EXPECT_EQ(sent.back(), "vx 96 " + std::to_string(mode));
    // Profile 5 makes 1 profile line + 6 settings + 1 Virtual:X line = 8; other profiles send just
    // the first and the last.
    EXPECT_EQ(sent.size(), profile[mode] == 5 ? 8u : 2u);  // the user profile re-sends six settings
    EXPECT_EQ(logs.Contains("Not support SoundMode:"), mode == 0 || mode == 6);
    EXPECT_EQ(s.getSoundMode(), mode);
  }
  set.clearRecords();
  EXPECT_EQ(s.setSoundMode(8), -1);
  EXPECT_TRUE(set.records().empty());
}

// Dual effect modes with both slots; the stored mode restored at start.
SERVICE_TEST(EffectModesFull, DualModesWithBothSlots) {
  Set set(Dap24Defaults({{Key("dual_sound_effect_mode"), 1}}), FullConfig());
  KavriSoundEffectSetting& s = set.service();
  ASSERT_EQ(s.init(), 0);
  // At start: both read off (mode 3), the stored 1 is set again.
  EXPECT_EQ(s.getDualEffectMode(), 1);
  EXPECT_FALSE(s.isBasicEffectEnabled());
  // The mode works as two off bits: bit 0 turns DAP off and bit 1 turns Virtual:X off. Mode 1
  // therefore sends "dap 16 0" and "vx 82 1", and mode 3 turns both off.
  struct Case {
    int mode;
    V sent;
  } cases[] = {
      {0, {"dap 16 1", "vx 82 1"}},
      {1, {"dap 16 0", "vx 82 1"}},
      {2, {"dap 16 1", "vx 82 0"}},
      {3, {"dap 16 0", "vx 82 0"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    set.clearRecords();
    EXPECT_EQ(s.setDualEffectMode(c.mode), 0);
    EXPECT_EQ(set.meanings(), c.sent);
    EXPECT_EQ(Stored(s, "dual_sound_effect_mode"), c.mode);
  }
  EXPECT_EQ(s.setDualEffectMode(4), -1);
  // The refused 4 leaves the 3 stored by the last row.
  EXPECT_EQ(Stored(s, "dual_sound_effect_mode"), 3);
}

// Only the Virtual:X slot: mode 2 turns it off and keeps the previous mode.
SERVICE_TEST(EffectModesFull, DualModeWithOnlyVirtualX) {
  Set set(Dap24Defaults({{Key("dual_sound_effect_mode"), 1}}),
          FullConfig({{"OTT_Dolby_MS12_Audio_Config", "X"}}));
  KavriSoundEffectSetting& s = set.service();
  ASSERT_EQ(s.init(), 0);
  // The config override leaves slot 6 disabled; without this check the missing DAP line below
  // could have another cause.
  ASSERT_FALSE(s.isAudioEffectEnabled(6));
  EXPECT_EQ(s.getDualEffectMode(), 1);
  set.clearRecords();
  EXPECT_EQ(s.setDualEffectMode(2), 0);
  EXPECT_EQ(set.meanings(), V{"vx 82 0"});
  // The call returns 0 although mode 2 is not stored, so success here does not mean that the
  // stored mode changed.
  EXPECT_EQ(Stored(s, "dual_sound_effect_mode"), 1);
}
