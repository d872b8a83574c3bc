// The effect settings coordinator on the audio server and HAL models: the
// configuration the HAL gives, which slots exist, start, reset, reload,
// dump, sound modes and the effect modes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>

#include "KavriSoundClient.h"
#include "KavriSoundEffectKeys.h"
#include "KavriSoundManagerSetting.h"
#include "TvnAudioEffect.h"
#include "effect_test_env.h"
#include "torvane/testing/log_capture.h"

using namespace effecttest;
using torvane::testing::LogCapture;
using torvane::testing::Scaled;
using torvane::testing::WaitUntil;

namespace {

// Goes through the service's own database getter, so a check made with it sees the stored setting,
// not what the effect was sent.
int StoredInt(KavriSoundEffectSetting& s, const std::string& key) { return s.getIntFromDb(key.c_str()); }

// The HAL log holds other texts beside the queries, such as the aq_tuning ones the sound mode test
// counts. Only entries flagged as get are kept, in log order, so callers can check the sequence.
std::vector<hal::Entry> Queries() {
  std::vector<hal::Entry> out;
  for (const hal::Entry& e : hal::log())
    if (e.get) out.push_back(e);
  return out;
}

// Matches the whole query text, not a prefix. Each comparison adds 0 or 1.
int CountQueries(const std::string& key) {
  int n = 0;
  for (const hal::Entry& e : Queries()) n += e.text == key;
  return n;
}

// dump writes to a file descriptor, so the text goes through a real file under the test's root.
// O_TRUNC drops the text of an earlier call, and the descriptor is closed before the file is
// opened again for reading.
std::string DumpText(KavriSoundEffectSetting& s, const torvane::testing::TempRoot& root) {
  std::string path = root.Map("/data/dump.txt");
  int fd = open(path.c_str(), O_CREAT | O_TRUNC | O_RDWR, 0600);
  EXPECT_GE(fd, 0);
  s.dump(fd, nullptr, 0);
  close(fd);
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

// Each reply rule, and the 19 queries in their order.
SERVICE_TEST(EffectConfig, ValueRulesAndQueryOrder) {
  Set set;
  KavriSoundEffectSetting& s = set.service();
  struct Case {
    int id;
    const char* key;
    const char* reply;
    int want;
  } cases[] = {
      {0, "Effect_EQ_Audio_Config", "1", 5},
      {0, "Effect_EQ_Audio_Config", "5", 5},
      {0, "Effect_EQ_Audio_Config", "7", 7},
      {0, "Effect_EQ_Audio_Config", "9", 9},
      {0, "Effect_EQ_Audio_Config", "3", 0},
      {0, "Effect_EQ_Audio_Config", "", 0},
      {1, "Effect_Balance_Audio_Config", "1", 1},
      {1, "Effect_Balance_Audio_Config", "2", 0},
      {5, "Dolby_MS12_Audio_Config", "", -1},
      {5, "Dolby_MS12_Audio_Config", "N", -1},
      {5, "Dolby_MS12_Audio_Config", "X", 1},
      {5, "Dolby_MS12_Audio_Config", "Z", 2},
      {5, "Dolby_MS12_Audio_Config", "Y", 0},
      {17, "OTT_Dolby_MS12_Audio_Config", "", -1},
      {17, "OTT_Dolby_MS12_Audio_Config", "N", -1},
      {17, "OTT_Dolby_MS12_Audio_Config", "X", 1},
      {17, "OTT_Dolby_MS12_Audio_Config", "Z", 0},
      {18, "Global_Mic_Device_Type_Config", "12abc", 12},
      {18, "Global_Mic_Device_Type_Config", "abc", 0},
      {18, "Global_Mic_Device_Type_Config", "", 0},
      {15, "Effect_Ai_Aq_Config", "1", 1},
  };
  // One service serves all rows and reads the whole configuration again for each. A reply repeats
  // its key before the value: "Effect_EQ_Audio_Config=1" is read back as 5 under id 0. Replies of
  // earlier rows may stay scripted, since a row checks only its own id.
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.key) + "=" + c.reply);
    hal::scriptReply(c.key, std::string(c.key) + "=" + c.reply);
    s.readAudioConfigFromHal();
    EXPECT_EQ(s.getEffectFunctionConfig(c.id), c.want);
  }
  // The ids run from 0 to 18. One outside that range answers 0, not the -1 that the two MS12 ids
  // use for an empty or "N" reply.
  EXPECT_EQ(s.getEffectFunctionConfig(19), 0);
  EXPECT_EQ(s.getEffectFunctionConfig(-1), 0);

  // Drops the scripted replies and the queries logged by the loop above. Without it the log would
  // hold the queries of every row's read, and the count of 19 below would fail.
  hal::reset();
  s.readAudioConfigFromHal();
  // The index here is the place in the query sequence, not the config id. Dolby_MS12_Audio_Config
  // has id 5 but is asked at index 17, and the microphone type has id 18 but is asked at index 16.
  const char* order[] = {"Effect_EQ_Audio_Config",
                         "Effect_Balance_Audio_Config",
                         "Effect_TrebleBass_Audio_Config",
                         "Effect_DPE_Audio_Config",
                         "Effect_VirtualSurround_Audio_Config",
                         "Dolby_DRC_Audio_Config",
                         "Dts_DRC_Audio_Config",
                         "Engineer_Mode_Audio_Config",
                         "Audio_Latency_Config",
                         "Force_DDP_Config",
                         "Dts_Virtualx_Audio_Config",
                         "Tvn_Peq_Audio_Config",
                         "Passthrough_Audio_Config",
                         "Effect_Ai_De_Config",
                         "Effect_Ai_Aq_Config",
                         "Effect_Volume_Eq_Config",
                         "Global_Mic_Device_Type_Config",
                         "Dolby_MS12_Audio_Config",
                         "OTT_Dolby_MS12_Audio_Config"};
  auto queries = Queries();
  ASSERT_EQ(queries.size(), 19u);
  for (size_t i = 0; i < 19; ++i) {
    EXPECT_EQ(queries[i].text, order[i]) << i;
    // Configuration queries name no output, so their handle is 0. The readiness queries at
    // start-up carry the track's output instead.
    EXPECT_EQ(queries[i].io, 0);
  }
  // Unanswered: 0, and -1 for the two MS12 ids.
  EXPECT_EQ(s.getEffectFunctionConfig(0), 0);
  EXPECT_EQ(s.getEffectFunctionConfig(5), -1);
  EXPECT_EQ(s.getEffectFunctionConfig(17), -1);
}

// Which slots exist, per configuration; the DAP rule in init and in
// setAudioEffectEnabled alike.
SERVICE_TEST(EffectConfig, ExistenceRules) {
  Set set;
  KavriSoundEffectSetting& s = set.service();
  struct Case {
    std::map<std::string, std::string> config;
    int slot;
    bool exists;
  } cases[] = {
      {{{"Effect_EQ_Audio_Config", "1"}}, 0, true},
      {{{"Effect_EQ_Audio_Config", "3"}}, 0, false},
      {{{"Effect_Balance_Audio_Config", "1"}}, 1, true},
      {{{"Effect_Balance_Audio_Config", "0"}}, 1, false},
      {{{"Effect_TrebleBass_Audio_Config", "1"}}, 2, true},
      {{{"Effect_VirtualSurround_Audio_Config", "1"}}, 3, true},
      {{{"Effect_DPE_Audio_Config", "1"}}, 4, true},
      {{{"Tvn_Peq_Audio_Config", "1"}}, 5, true},
      {{{"Tvn_Peq_Audio_Config", "0"}}, 5, false},
      {{{"Dts_Virtualx_Audio_Config", "1"}}, 7, true},
      {{{"dolby_ms12_enable", "1"}, {"Dolby_MS12_Audio_Config", "X"}, {"OTT_Dolby_MS12_Audio_Config", "N"}},
       6,
       true},
      {{{"dolby_ms12_enable", "1"}, {"Dolby_MS12_Audio_Config", "Z"}, {"OTT_Dolby_MS12_Audio_Config", ""}},
       6,
       true},
      {{{"dolby_ms12_enable", "1"}, {"Dolby_MS12_Audio_Config", "X"}, {"OTT_Dolby_MS12_Audio_Config", "X"}},
       6,
       false},
      {{{"dolby_ms12_enable", "0"}, {"Dolby_MS12_Audio_Config", "X"}, {"OTT_Dolby_MS12_Audio_Config", "N"}},
       6,
       false},
      {{{"dolby_ms12_enable", "1"}, {"Dolby_MS12_Audio_Config", "N"}, {"OTT_Dolby_MS12_Audio_Config", "N"}},
       6,
       false},
  };
  // The reset makes each row stand alone: keys the row doesn't name go unanswered. The existence
  // rule needs only the configuration just read, so init is never called here.
  for (const Case& c : cases) {
    std::string what;
    for (const auto& [k, v] : c.config) what += k + "=" + v + " ";
    SCOPED_TRACE(what);
    hal::reset();
    for (const auto& [k, v] : c.config) hal::scriptReply(k, k + "=" + v);
    s.readAudioConfigFromHal();
    EXPECT_EQ(s.slotShouldExist(c.slot), c.exists);
    // In these rows the DAP slot needs dolby_ms12_enable at 1, an MS12 reply of X or Z, and an OTT
    // reply that reads as -1 ("N" or empty). X with OTT X is refused, because the OTT value is
    // then 1.
    if (c.slot == KavriSoundEffectSetting::kSlotDap) {
      // The same rule when a client switches the slot on.
      EXPECT_EQ(s.setAudioEffectEnabled(6, true), c.exists ? 0 : -1);
      EXPECT_EQ(s.isAudioEffectEnabled(6), c.exists);
      // Empties the slot for the next row. A slot left over from an accepted row would make
      // isAudioEffectEnabled true in a row that expects a refusal.
      s.setAudioEffectEnabled(6, false);
    }
  }
}

// Start-up: every slot on the FM track's session and output, one
// readiness query each, five silent writes, then each slot's init; a
// second init does nothing.
SERVICE_TEST(EffectStart, SlotsOnTheEffectTrack) {
  Set set;
  // The FM port comes second and has its own id, so a service that simply took the first port
  // would select 41 and fail the check for 77.
  server::setPorts({server::devicePort(41, AUDIO_DEVICE_OUT_SPEAKER, "speaker"),
                    server::devicePort(77, AUDIO_DEVICE_OUT_FM, "fm")});
  // Debug output is enabled before the service is made and before init, so that debug lines can
  // reach the capture. The order of the silent writes and the slot inits is read from the log
  // further down.
  set.seedProperty("vendor.media.kavrisound.debug", "true");
  __android_log_set_minimum_priority(ANDROID_LOG_DEBUG);
  KavriSoundEffectSetting& s = set.service();
  LogCapture logs;
  ASSERT_EQ(s.init(), 0);

  auto tracks = server::tracks();
  ASSERT_EQ(tracks.size(), 1u);
  const auto& track = tracks[0];
  EXPECT_EQ(track.selectedDevice, 77);
  EXPECT_EQ(track.stream, AUDIO_STREAM_MUSIC);
  EXPECT_TRUE(track.started);
  // Five writes of 768 bytes each, 3840 in all.
  EXPECT_EQ(track.bytesWritten, 5u * 768u);
  EXPECT_EQ(s.effectSession(), track.session);
  EXPECT_EQ(s.effectIoHandle(), track.output);

  auto effects = server::effects();
  std::vector<int> expected = {0, 1, 2, 3, 4, 5};  // no DAP, no Virtual:X
  ASSERT_EQ(effects.size(), expected.size());
  // Comparing by position also checks that effects are created in slot order. The UUID is a plain
  // C struct without an equality operator, hence the memcmp.
  for (size_t i = 0; i < effects.size(); ++i) {
    SCOPED_TRACE(kSlots[expected[i]].name);
    effect_uuid_t want = Set::Uuid(AskedUuid(expected[i]));
    EXPECT_EQ(memcmp(&effects[i].uuid, &want, sizeof want), 0);
    EXPECT_EQ(effects[i].session, track.session);
    EXPECT_EQ(effects[i].io, track.output);
    EXPECT_TRUE(effects[i].enabled);
    EXPECT_EQ(CountQueries(std::string("tvn_effect_") + kSlots[expected[i]].name), 1);
  }
  // The same log also holds the configuration queries, whose handle is 0, so only the texts with
  // the readiness prefix are compared with the track's output.
  for (const hal::Entry& e : Queries()) {
    if (e.text.rfind("tvn_effect_", 0) == 0) {
      EXPECT_EQ(e.io, track.output) << e.text;
    }
  }
  EXPECT_FALSE(s.isAudioEffectEnabled(6));
  EXPECT_FALSE(s.isAudioEffectEnabled(7));

  // The silent writes come before the first slot's init.
  auto lines = logs.Lines();
  // Both indexes start at lines.size(), meaning not found, and keep their first match. If the
  // silent write line is missing, the comparison below fails. A missing init line would pass it,
  // but the check for each slot's success message catches that.
  size_t pushed = lines.size(), firstInit = lines.size();
  for (size_t i = 0; i < lines.size(); ++i) {
    if (pushed == lines.size() && lines[i].message.find("pushTrackWithMutePCM") != std::string::npos &&
        lines[i].message.find("done!") != std::string::npos)
      pushed = i;
    if (firstInit == lines.size() && lines[i].message.find("init effect:") != std::string::npos)
      firstInit = i;
  }
  EXPECT_LT(pushed, firstInit);
  for (int slot : expected)
    EXPECT_TRUE(logs.Contains(std::string("init effect:") + kSlots[slot].name + " success")) << slot;

  // Balance got its stored value, treble/bass both steps.
  EXPECT_EQ(set.recordsOf(1).back(), IntRecord(0, 50));
  auto tb = set.recordsOf(2);
  // Parameter 0 is bass and 1 is treble. The records are searched rather than matched by position,
  // because this slot also receives others, such as its on/off switch on parameter 2.
  EXPECT_NE(std::find(tb.begin(), tb.end(), IntRecord(0, 40)), tb.end());
  EXPECT_NE(std::find(tb.begin(), tb.end(), IntRecord(1, 60)), tb.end());

  // The counts are taken before the second init, so that an extra effect, track or parameter
  // record would show.
  size_t recordCount = set.records().size();
  logs.Clear();
  EXPECT_EQ(s.init(), 0);
  EXPECT_TRUE(logs.Contains("zentavolic effect is initialized."));
  EXPECT_EQ(server::effects().size(), expected.size());
  EXPECT_EQ(server::tracks().size(), 1u);
  EXPECT_EQ(set.records().size(), recordCount);
}

// A HAL that never says "1" costs 100 queries for the slot, which is kept.
SERVICE_TEST(EffectStart, ReadinessNeverAnswered) {
  Set set(UsableDefaults(), {{"Effect_EQ_Audio_Config", "1"}});
  // The HAL does answer here, but with 0, which doesn't end the polling. In the normal start-up
  // test one query per slot is enough.
  hal::scriptReply("tvn_effect_Hpeq", "tvn_effect_Hpeq=0");
  KavriSoundEffectSetting& s = set.service();
  ASSERT_EQ(s.init(), 0);
  EXPECT_EQ(CountQueries("tvn_effect_Hpeq"), 100);
  EXPECT_TRUE(s.isAudioEffectEnabled(0));
  EXPECT_FALSE(set.recordsOf(0).empty());  // its init still ran
}

// Without an FM port the track still starts, on the default device.
SERVICE_TEST(EffectStart, NoFmPort) {
  Set set(UsableDefaults(), {{"Effect_Balance_Audio_Config", "1"}});
  server::setPorts({server::devicePort(41, AUDIO_DEVICE_OUT_SPEAKER, "speaker")});
  KavriSoundEffectSetting& s = set.service();
  ASSERT_EQ(s.init(), 0);
  ASSERT_EQ(server::tracks().size(), 1u);
  EXPECT_EQ(server::tracks()[0].selectedDevice, 0);
  EXPECT_TRUE(s.isAudioEffectEnabled(1));
}

// reset: defaults back, slots by the new configuration, HPEQ re-seeded
// from the effect, the stored sound mode applied.
SERVICE_TEST(EffectLifecycle, Reset) {
  Set set;
  std::vector<uint8_t> table(30);
  // The 30 bytes are six modes of five bands, each a signed byte. Entry 0 is -10, which travels as
  // 0xf6. Mode 3 band 2 is entry 3 * 5 + 2 = 17 and holds 7.
  for (size_t i = 0; i < table.size(); ++i) table[i] = static_cast<uint8_t>(static_cast<int8_t>(i - 10));
  server::scriptParameter(Set::Uuid(kSlots[0].type), {4, 0, 0, 0}, table);
  KavriSoundEffectSetting& s = set.service();
  ASSERT_EQ(s.init(), 0);
  auto* balance = static_cast<TvnAudioEffectBalance*>(s.slot(1).get());
  ASSERT_NE(balance, nullptr);
  // Three values are moved off what reset should give, so that it has something to undo: balance
  // 90 must return to 50, sound mode 4 to 1, and the band value 99 to 7 from the effect's table.
  // The raw balance pointer isn't used again, since reset empties that slot.
  balance->setBalance(90);
  s.setSoundMode(4);
  s.putToDb("db_key_qv_audio_effect_hpeq_mode3_band2", 99);

  // The set now has no balance effect.
  hal::scriptReply("Effect_Balance_Audio_Config", "Effect_Balance_Audio_Config=0");
  set.clearRecords();
  ASSERT_EQ(s.reset(), 0);
  EXPECT_FALSE(s.isAudioEffectEnabled(1));
  EXPECT_EQ(StoredInt(s, "db_key_qv_audio_effect_balance"), 50);
  EXPECT_EQ(s.getSoundMode(), 1);
  // HPEQ stored the effect's table (5 bands) and got the standard mode.
  EXPECT_EQ(StoredInt(s, "db_key_qv_audio_effect_hpeq_mode3_band2"), static_cast<int8_t>(3 * 5 + 2 - 10));
  // The table has five bands per mode, so bands 5 to 8 have no entry in it and are stored as 0.
  EXPECT_EQ(StoredInt(s, "db_key_qv_audio_effect_hpeq_mode3_band7"), 0);
  auto hpeq = set.recordsOf(0);
  EXPECT_NE(std::find(hpeq.begin(), hpeq.end(), IntRecord(5, 1)), hpeq.end());
  // Parameter 2 carries the HPEQ mode. The default sound mode 1 maps to HPEQ mode 0.
  EXPECT_NE(std::find(hpeq.begin(), hpeq.end(), IntRecord(2, 0)), hpeq.end());
  EXPECT_FALSE(s.isNeedUpdateEffect());
  // Slots that stay are kept (one effect each), none was made twice.
  int alive = 0;
  // The server's list keeps released effects with alive false, so the flags are summed instead of
  // taking the list size. Six slots less balance leaves five; a slot rebuilt without releasing its
  // old effect would raise the sum.
  for (const auto& e : server::effects()) alive += e.alive;
  EXPECT_EQ(alive, 5);
}

// With the per-source flag, reset stores the mode for sources 0 to 4; the
// sound mode is read and written per source.
SERVICE_TEST(EffectLifecycle, SoundModePerSource) {
  Set set;
  // Seeded before the service is made, so the flag is already in place whenever the service reads
  // it.
  set.seedProperty("ro.VXO_EN_SAVE_SMODE_BY_SOURCE", "true");
  KavriSoundEffectSetting& s = set.service();
  KavriSoundManagerSetting::getInstance().setTvSourceType(2);
  ASSERT_EQ(s.init(), 0);
  EXPECT_TRUE(s.isSaveSoundModeBySource());
  EXPECT_EQ(s.setSoundMode(3), 0);
  // The digit at the end of the key is the source, not the mode: source 2 holds mode 3. The key
  // without a digit keeps its default of 1.
  EXPECT_EQ(StoredInt(s, "db_key_qv_audio_effect_sound_mode2"), 3);
  EXPECT_EQ(StoredInt(s, "db_key_qv_audio_effect_sound_mode"), 1);
  KavriSoundManagerSetting::getInstance().setTvSourceType(4);
  EXPECT_EQ(s.getSoundMode(), 0);  // no value yet for source 4
  KavriSoundManagerSetting::getInstance().setTvSourceType(2);
  EXPECT_EQ(s.getSoundMode(), 3);
  ASSERT_EQ(s.reset(), 0);
  for (int source = 0; source <= 4; ++source)
    EXPECT_EQ(StoredInt(s, "db_key_qv_audio_effect_sound_mode" + std::to_string(source)), 1) << source;
}

// The audio server restarts: reloadAudio releases the old effects and
// builds every slot on a new track's session, each initialised again.
SERVICE_TEST(EffectLifecycle, ReloadAfterServerRestart) {
  Set set;
  KavriSoundEffectSetting& s = set.service();
  ASSERT_EQ(s.init(), 0);
  // Kept from before the restart, to prove that the reload moved to a new session.
  int oldSession = s.effectSession();
  server::restart();
  // The reload must not start until the restart has been counted, because this test expects it to
  // find that the audio server died.
  ASSERT_TRUE(WaitUntil([] { return server::restarts() == 1; }, Scaled(10s)));
  set.clearRecords();
  LogCapture logs;
  ASSERT_EQ(s.reloadAudio(), 0);
  EXPECT_TRUE(logs.Contains("audioserver died, start reinitialization..."));
  EXPECT_NE(s.effectSession(), oldSession);
  int alive = 0;
  // Released effects stay in the list and are skipped. Exactly six alive, all on the new session,
  // shows that the old set was let go and not doubled.
  for (const auto& e : server::effects()) {
    if (!e.alive) continue;
    ++alive;
    EXPECT_EQ(e.session, s.effectSession());
  }
  EXPECT_EQ(alive, 6);
  for (int slot = 0; slot < 6; ++slot)
    EXPECT_TRUE(logs.Contains(std::string("init effect:") + kSlots[slot].name + " success")) << slot;
  EXPECT_EQ(set.recordsOf(1).back(), IntRecord(0, 50));
}

// The whole text is compared, so a changed label, width or order fails. The configuration columns
// show converted values: EQ is 5, and the unanswered MS12 ids are -1. The microphone type and
// mAiDeConfig are set here so that their columns differ from 0. The mode's name comes from
// soundMode2Str, so renaming a mode there doesn't break this test.
SERVICE_TEST(EffectLifecycle, DumpText) {
  Set set(UsableDefaults(),
          BasicConfig({{"Global_Mic_Device_Type_Config", "3"}, {"Effect_Ai_De_Config", "1"}}));
  KavriSoundEffectSetting& s = set.service();
  ASSERT_EQ(s.init(), 0);
  const std::string golden =
      "------------------------ KavriSoundEffectSetting ------------------------\n"
      "Hpeq: 1\nBalance: 1\nTrebleBass: 1\nVirtualSurround: 1\nDPE: 1\nTvnPeq: 1\nDAP: 0\nVirtualX: 0\n"
      "mDolbyMS12AudioConfig:                         -1 | mDtsVirtualxAudioConfig:                   0\n"
      "mEffectBalanceAudioConfig:                      1 | mEffectTrebleBassAudioConfig:              1\n"
      "mEffectVirtualSurroundAudioConfig:              1 | mEffectDPEAudioConfig:                     1\n"
      "mEffectEQAudioConfig:                           5 | mEffectDolbyDRCAudioConfig:                0\n"
      "mEffectDtsDRCAudioConfig:                       0 | mAudioLatencyConfig:                       0\n"
      "mForceDDPConfig:                                0 | mEffectEngineerModeConfig:                 0\n"
      "mPassthroughConfig:                             0 | mAiDeConfig:                               1\n"
      "mAiAQConfig:                                    0 | mAiVolumeEqConfig:                         0\n"
      "mOttMs12Config:                                -1 | mGlobalMicDeviceTypeConfig:                3\n"
      "mSoundMode:                            " +
      KavriSoundEffect::soundMode2Str(1) + "   | mAISoundModeEnabled:                       0\n";
  EXPECT_EQ(DumpText(s, set.root()), golden);
}

// Sound modes through the HPEQ slot (no DAP or Virtual:X slot here).
SERVICE_TEST(EffectSoundMode, ThroughHpeq) {
  Set set;
  KavriSoundEffectSetting& s = set.service();
  ASSERT_EQ(s.init(), 0);
  // The first boot stored the effect's (empty) table: store bands to see.
  for (int m = 0; m < 6; ++m)
    for (int b = 0; b < 9; ++b)
      s.putToDb(TvnAudioEffectHpeq::eqModeBandNumberToDbId(m, b).c_str(), m * 10 + b);
  // Indexed by sound mode. Modes 1 to 5 and 7 map to HPEQ modes 0 to 5. Modes 0 and 6 have no HPEQ
  // mode of their own: they fall back to 0 and log a message, which the last check of the loop
  // expects for those two alone.
  const int hpeqMode[8] = {0, 0, 1, 2, 3, 4, 0, 5};
  for (int mode = 0; mode < 8; ++mode) {
    SCOPED_TRACE(mode);
    set.clearRecords();
    LogCapture logs;
    EXPECT_EQ(s.setSoundMode(mode), 0);
    auto hpeq = set.recordsOf(0);
    ASSERT_GE(hpeq.size(), 2u);
    EXPECT_EQ(hpeq[0], IntRecord(2, hpeqMode[mode]));
    // The nine stored bands of that mode follow.
    std::string bands;
    char b[3];
    for (int band = 0; band < 9; ++band) {
      // Each band was stored as mode * 10 + band, so the bytes tell which mode was read. Sound
      // mode 4 is HPEQ mode 3, whose band 2 is 32, written as "20". The largest value is 58, so
      // two digits and the terminator fit the buffer.
      snprintf(b, sizeof b, "%02x", hpeqMode[mode] * 10 + band);
      bands += b;
    }
    EXPECT_EQ(hpeq.back(), BytesRecord(3, bands));
    EXPECT_EQ(s.getSoundMode(), mode);
    EXPECT_EQ(logs.Contains("Not support SoundMode:"), mode == 0 || mode == 6);
  }
  set.clearRecords();
  LogCapture logs;
  // An illegal mode is refused before anything is stored or sent. The stored mode is still 7, from
  // the last pass of the loop.
  EXPECT_EQ(s.setSoundMode(8), -1);
  EXPECT_TRUE(logs.Contains("mode:8 is illegal, min:0, max:7"));
  EXPECT_EQ(s.getSoundMode(), 7);
  EXPECT_TRUE(set.records().empty());
  EXPECT_EQ(s.setSoundMode(-1), -1);

  // AI mode on: the mode is applied but the stored mode stays 0.
  ASSERT_EQ(s.setAISoundModeEnable(true), 0);
  EXPECT_EQ(s.getSoundMode(), 0);
  EXPECT_TRUE(s.isAISoundModeEnabled());
  set.clearRecords();
  EXPECT_EQ(s.setSoundMode(3), 0);
  // Sound mode 3 reaches the effect as HPEQ mode 2, although getSoundMode goes on answering 0.
  EXPECT_EQ(set.recordsOf(0).front(), IntRecord(2, 2));
  EXPECT_EQ(s.getSoundMode(), 0);
  ASSERT_EQ(s.setAISoundModeEnable(false), 0);
  EXPECT_FALSE(s.isAISoundModeEnabled());
  auto log = hal::log();
  int aiTexts = 0;
  // Switching AI mode on and then off must send the HAL one text each, so the two together make 2.
  for (const auto& e : log)
    aiTexts += e.text == "aq_tuning=aiaq -enable 1" || e.text == "aq_tuning=aiaq -enable 0";
  EXPECT_EQ(aiTexts, 2);
}

// Basic effects follow the dual mode; the dual mode without either slot.
SERVICE_TEST(EffectModes, BasicAndDual) {
  Set set;
  KavriSoundEffectSetting& s = set.service();
  ASSERT_EQ(s.init(), 0);
  // Dual mode 3 and six basic slots: the basic effects are on.
  EXPECT_EQ(s.getOnBasicEffectCount(), 6);
  EXPECT_TRUE(s.isBasicEffectEnabled());
  EXPECT_EQ(StoredInt(s, "db_key_qv_audio_effect_basic_effect_mode"), 1);
  auto tb = set.recordsOf(2);
  EXPECT_NE(std::find(tb.begin(), tb.end(), IntRecord(2, 1)), tb.end());

  set.clearRecords();
  EXPECT_EQ(s.setBasicEffectEnabled(false), 0);
  // Comparing the full list shows that switching off sends one record per slot and no bands or
  // steps. The switch is parameter 0 for HPEQ but parameter 2 for treble/bass, where 0 is the bass
  // step.
  EXPECT_EQ(set.recordsOf(0), std::vector<std::string>{IntRecord(0, 0)});
  EXPECT_EQ(set.recordsOf(2), std::vector<std::string>{IntRecord(2, 0)});
  EXPECT_EQ(StoredInt(s, "db_key_qv_audio_effect_basic_effect_mode"), 0);
  EXPECT_FALSE(s.isBasicEffectEnabled());

  // The mode is already 3, so 1 is written straight to the database to make the next step visible.
  // With neither slot present the call fails, yet it still puts the stored mode back to 3.
  s.putToDb("db_key_qv_audio_effect_dual_sound_effect_mode", 1);
  LogCapture logs;
  EXPECT_EQ(s.setDualEffectMode(0), -1);
  EXPECT_TRUE(logs.Contains("mode:0 VX and DAP is NULL!"));
  EXPECT_EQ(StoredInt(s, "db_key_qv_audio_effect_dual_sound_effect_mode"), 3);
  EXPECT_EQ(s.getDualEffectMode(), 3);

  EXPECT_EQ(s.setAudioEffectEnabled(8, true), -1);
  EXPECT_TRUE(logs.Contains("effectId:8 is illegal, min:0, max:7"));
  EXPECT_EQ(s.setAudioEffectEnabled(-1, false), -1);
  EXPECT_FALSE(s.isAudioEffectEnabled(8));
}

// A slot a client switches on gets its stored settings at once.
SERVICE_TEST(EffectModes, EnabledSlotIsInitialised) {
  Set set(UsableDefaults(), {{"Effect_EQ_Audio_Config", "1"}});
  KavriSoundEffectSetting& s = set.service();
  ASSERT_EQ(s.init(), 0);
  EXPECT_FALSE(s.isAudioEffectEnabled(1));
  EXPECT_EQ(s.setAudioEffectEnabled(1, true), 0);
  // One record only: the new slot's own init sends the stored balance, and no other call is
  // needed.
  EXPECT_EQ(set.recordsOf(1), std::vector<std::string>{IntRecord(0, 50)});
  // Switching on an existing slot changes nothing.
  EXPECT_EQ(s.setAudioEffectEnabled(1, true), 0);
  EXPECT_EQ(set.recordsOf(1).size(), 1u);
  EXPECT_EQ(s.setAudioEffectEnabled(1, false), 0);
  EXPECT_FALSE(s.isAudioEffectEnabled(1));
  // Destroying a slot that is already empty counts as success.
  EXPECT_EQ(s.destroyAudioEffect(1), 0);
}

// The generic calls: an empty slot, a null value, the bytes the effect
// reports.
SERVICE_TEST(EffectModes, GenericParameters) {
  Set set(UsableDefaults(), {{"Effect_DPE_Audio_Config", "1"}});
  // Six bytes make an answer that isn't a single int, so the read below also shows that the length
  // comes from the effect.
  server::scriptParameter(Set::Uuid(kSlots[4].type), {9, 0, 0, 0}, {1, 2, 3, 4, 5, 6});
  KavriSoundEffectSetting& s = set.service();
  ASSERT_EQ(s.init(), 0);
  std::vector<uint8_t> value;
  EXPECT_EQ(s.getParameter(4, {9, 0, 0, 0}, &value), 0);
  EXPECT_EQ(value, (std::vector<uint8_t>{1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(s.getParameter(4, {9, 0, 0, 0}, nullptr), -1);
  EXPECT_NE(s.getParameter(4, {8, 0, 0, 0}, &value), 0);  // the effect has no answer
  // The vector still held the six bytes of the first read, so this shows that a failed read
  // empties it.
  EXPECT_TRUE(value.empty());
  // This configuration makes no balance effect, so slot 1 is empty and both generic calls answer
  // -1.
  EXPECT_EQ(s.getParameter(1, {0, 0, 0, 0}, &value), -1);
  EXPECT_EQ(s.setParameter(1, {0, 0, 0, 0}, {1, 0, 0, 0}), -1);
  // An empty parameter is refused, while the three-byte value on the next line goes through
  // unpadded. Slot 9 is out of range and also gives -1.
  EXPECT_EQ(s.setParameter(4, {}, {1}), -1);
  EXPECT_EQ(s.setParameter(4, {7, 0, 0, 0}, {1, 2, 3}), 0);
  EXPECT_EQ(set.recordsOf(4).back(), BytesRecord(7, "010203"));
  EXPECT_EQ(s.setParameter(9, {7, 0, 0, 0}, {1}), -1);
}

// The module's table after a first boot: 156 rows of 4 bytes, each its
// key's default, the keys exactly the typed list.
SERVICE_TEST(EffectDatabase, RowsOfTheFirstBoot) {
  auto defaults = Defaults();
  Set set(defaults);
  KavriSoundEffectSetting& s = set.service();
  EXPECT_EQ(s.keys().size(), 156u);
  std::vector<std::string> keys = AllKeys();
  ASSERT_EQ(s.keys().size(), keys.size());
  for (size_t i = 0; i < keys.size(); ++i) EXPECT_EQ(s.keys()[i], keys[i]) << i;

  // An outside tool reads the database file, so the rows are checked as they are on disk and not
  // through the service. The same defaults seed the set and give the expected rows.
  auto [code, out] =
      torvane::testing::RunHostTool(SQLITE3, {set.root().Map(KavriSoundDb::kDbPath),
                                              "select db_key || ' ' || hex(db_value) || ' ' || "
                                              "length(db_value) from QV_AUDIO_EFFECT order by db_key;"});
  ASSERT_EQ(code, 0) << out;
  std::map<std::string, std::string> want;
  for (const auto& [k, v] : defaults) {
    // The values are little-endian, so 50 is stored as 32000000. SQLite's hex() prints capitals,
    // hence the toupper.
    std::string hex = Le32(v);
    for (char& c : hex) c = static_cast<char>(toupper(c));
    want[k] = hex;
  }
  std::string expected;
  // The std::map yields its keys in byte order, which is also the order SQLite's default collation
  // gives for "order by db_key", so the two texts line up row by row.
  for (const auto& [k, hex] : want) expected += k + " " + hex + " 4\n";
  EXPECT_EQ(out, expected);
}

// A server restart and reload while eight threads use the slots.
SERVICE_TEST(EffectConcurrency, ReloadWhileSlotsAreUsed) {
  Set set;
  KavriSoundEffectSetting& s = set.service();
  ASSERT_EQ(s.init(), 0);
  std::atomic<bool> stop{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&s, &stop, t] {
      int i = 0;
      while (!stop.load()) {
        // Adding t starts the threads on different cases, so different calls overlap from the
        // beginning. The increment happens before the body runs: thread 0 starts with case 0 and i
        // already 1.
        switch ((t + i++) % 6) {
          case 0:
            s.setSoundMode(i % 8);
            break;
          case 1: {
            // The lock covers both fetching the effect and using it, because a reload may replace
            // it in between. The slot is fetched again on each pass and may be empty; i % 101
            // keeps the balance within 0 to 100.
            std::lock_guard<std::mutex> lock(s.slotLock(1));
            if (auto e = s.slot(1)) static_cast<TvnAudioEffectBalance*>(e.get())->setBalance(i % 101);
            break;
          }
          case 2:
            s.setParameter(4, {7, 0, 0, 0}, {1});
            break;
          case 3:
            s.getOnBasicEffectCount();
            break;
          case 4:
            s.setAudioEffectEnabled(3, (i & 1) != 0);
            break;
          default:
            s.getDualEffectMode();
        }
      }
    });
  }
  for (int round = 0; round < 3; ++round) {
    server::restart();
    // The restart count is cumulative, so round 0 waits for 1 and round 2 for 3. Each reload
    // begins only after its own restart has been counted.
    ASSERT_TRUE(WaitUntil([round] { return server::restarts() == round + 1; }, Scaled(10s)));
    EXPECT_EQ(s.reloadAudio(), 0);
  }
  // All threads are joined before the effects are counted, so that no slot changes during the
  // check.
  stop = true;
  for (auto& th : threads) th.join();
  int alive = 0;
  for (const auto& e : server::effects()) {
    if (!e.alive) continue;
    ++alive;
    EXPECT_EQ(e.session, s.effectSession());
  }
  // The threads switch slot 3 on and off, so it may be either way when they stop. The other five
  // slots must be alive, and no living effect may remain on an old session.
  EXPECT_GE(alive, 5);
}
