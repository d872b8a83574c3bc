// The effect proxies: record forms, the simple effects' bounds and stored
// values, the HPEQ defaults and bands.
#include <gtest/gtest.h>

#include "TvnAudioEffect.h"
#include "effect_test_env.h"
#include "torvane/testing/log_capture.h"
#include "torvane/testing/watchdog.h"

using namespace effecttest;
using torvane::testing::LogCapture;

namespace {

template <typename T>
T* Proxy(KavriSoundEffectSetting& s, int slot) {
  return static_cast<T*>(s.slot(slot).get());
}

bool Has(const std::vector<std::string>& v, const std::string& x) {
  return std::find(v.begin(), v.end(), x) != v.end();
}

}  // namespace

// A 4-byte parameter with a 4-byte value is 20 bytes, with the 9 HPEQ band
// bytes 25; the value starts at byte 16 either way.
SERVICE_TEST(EffectProxy, RecordForms) {
  Set set;
  KavriSoundEffectSetting& s = set.service();
  ASSERT_EQ(s.init(), 0);
  bool sawInt = false, sawBands = false;
  for (const std::string& line : set.records()) {
    if (line.rfind(kSlots[4].type, 0) == 0) continue;  // DPE records join several ints (its own test)
    if (line.find("param=03000000 ") != std::string::npos && line.rfind(kSlots[0].type, 0) == 0) {
      EXPECT_NE(line.find("total=25 psize=4 vsize=9 at=16"), std::string::npos) << line;
      sawBands = true;
    } else {
      EXPECT_NE(line.find("total=20 psize=4 vsize=4 at=16"), std::string::npos) << line;
      sawInt = true;
    }
  }
  EXPECT_TRUE(sawInt);
  EXPECT_TRUE(sawBands);
}

// Balance, bass and treble: 0..100, stored before they are sent; virtual
// surround stored whatever the effect answers.
SERVICE_TEST(EffectProxy, SimpleEffectBounds) {
  Set set;
  KavriSoundEffectSetting& s = set.service();
  ASSERT_EQ(s.init(), 0);
  auto* balance = Proxy<TvnAudioEffectBalance>(s, 1);
  auto* tb = Proxy<TvnAudioEffectTrebleBass>(s, 2);
  ASSERT_NE(balance, nullptr);
  ASSERT_NE(tb, nullptr);
  struct Case {
    const char* what;
    std::function<int(int)> set;
    const char* key;
    int slot;
    int param;
    int value;
    bool ok;
  } cases[] = {
      {"balance 101", [&](int v) { return balance->setBalance(v); }, "db_key_qv_audio_effect_balance", 1, 0,
       101, false},
      {"balance -1", [&](int v) { return balance->setBalance(v); }, "db_key_qv_audio_effect_balance", 1, 0,
       -1, false},
      {"balance 100", [&](int v) { return balance->setBalance(v); }, "db_key_qv_audio_effect_balance", 1, 0,
       100, true},
      {"balance 0", [&](int v) { return balance->setBalance(v); }, "db_key_qv_audio_effect_balance", 1, 0, 0,
       true},
      {"bass -1", [&](int v) { return tb->setBass(v); }, "db_key_qv_audio_effect_treblebass_bass", 2, 0, -1,
       false},
      {"bass 100", [&](int v) { return tb->setBass(v); }, "db_key_qv_audio_effect_treblebass_bass", 2, 0, 100,
       true},
      {"treble 101", [&](int v) { return tb->setTreble(v); }, "db_key_qv_audio_effect_treblebass_treble", 2,
       1, 101, false},
      {"treble 7", [&](int v) { return tb->setTreble(v); }, "db_key_qv_audio_effect_treblebass_treble", 2, 1,
       7, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    int before = s.getIntFromDb(c.key);
    set.clearRecords();
    LogCapture logs;
    std::lock_guard<std::mutex> lock(s.slotLock(c.slot));
    EXPECT_EQ(c.set(c.value), c.ok ? 0 : -1);
    if (c.ok) {
      EXPECT_EQ(s.getIntFromDb(c.key), c.value);
      EXPECT_EQ(set.recordsOf(c.slot), std::vector<std::string>{IntRecord(c.param, c.value)});
    } else {
      EXPECT_TRUE(logs.Contains("step:" + std::to_string(c.value) + " is illegal, min:0, max:100"));
      EXPECT_EQ(s.getIntFromDb(c.key), before);
      EXPECT_TRUE(set.recordsOf(c.slot).empty());
    }
  }

  // A refused send still changes the stored setting, and says so.
  std::lock_guard<std::mutex> lock(s.slotLock(1));
  server::failCall("setParameter", -38, 1);
  EXPECT_EQ(balance->setBalance(33), -38);
  EXPECT_EQ(s.getIntFromDb("db_key_qv_audio_effect_balance"), 33);
  auto* vs = Proxy<TvnAudioEffectVirtualSurround>(s, 3);
  server::failCall("setParameter", -38, 1);
  EXPECT_EQ(vs->setVirtualSurroundEnabled(false), -38);
  EXPECT_EQ(s.getIntFromDb("db_key_qv_audio_effect_virtualsurround_enable"), 0);
}

// A getter whose effect disagrees warns and answers the stored value.
SERVICE_TEST(EffectProxy, GetterAnswersTheStoredValue) {
  Set set;
  server::scriptParameter(Set::Uuid(kSlots[1].type), {0, 0, 0, 0}, {7, 0, 0, 0});
  server::scriptParameter(Set::Uuid(kSlots[3].type), {0, 0, 0, 0}, {0, 0, 0, 0});
  KavriSoundEffectSetting& s = set.service();
  ASSERT_EQ(s.init(), 0);
  LogCapture logs;
  {
    std::lock_guard<std::mutex> lock(s.slotLock(1));
    EXPECT_EQ(Proxy<TvnAudioEffectBalance>(s, 1)->getBalance(), 50);
  }
  EXPECT_TRUE(logs.Contains("erro get:7, saved:50"));
  std::lock_guard<std::mutex> lock(s.slotLock(3));
  EXPECT_TRUE(Proxy<TvnAudioEffectVirtualSurround>(s, 3)->isVirtualSurroundEnabled());
  EXPECT_TRUE(logs.Contains("erro get:0, saved:1"));
}

// First boot on a 5-band set: the effect's table per mode, bands 5 to 8
// stored 0; the current mode applied.
SERVICE_TEST(EffectProxy, HpeqFirstBootOnFiveBands) {
  Set set;
  std::vector<uint8_t> table(30);
  for (size_t i = 0; i < table.size(); ++i) table[i] = static_cast<uint8_t>(static_cast<int8_t>(-12 + i));
  server::scriptParameter(Set::Uuid(kSlots[0].type), {4, 0, 0, 0}, table);
  KavriSoundEffectSetting& s = set.service();
  ASSERT_TRUE(KavriSoundDb::getInstance().isFirstBoot());
  ASSERT_EQ(s.init(), 0);
  for (int m = 0; m < 6; ++m) {
    for (int b = 0; b < 9; ++b) {
      int want = b < 5 ? -12 + m * 5 + b : 0;
      EXPECT_EQ(s.getIntFromDb(TvnAudioEffectHpeq::eqModeBandNumberToDbId(m, b).c_str()), want)
          << m << " " << b;
    }
  }
  auto hpeq = set.recordsOf(0);
  ASSERT_GE(hpeq.size(), 4u);
  EXPECT_EQ(hpeq[0], IntRecord(0, 1));
  EXPECT_EQ(hpeq[1], IntRecord(1, 5));
  EXPECT_EQ(hpeq[2], IntRecord(5, 1));
  // Sound mode 1 is HPEQ mode 0: its five bands and four zeros.
  EXPECT_TRUE(Has(hpeq, BytesRecord(3,
                                    "f4f5f6f7f8000000"
                                    "00")));
}

// An ordinary boot sends only the enable and the band count; the user
// bands of the current mode.
SERVICE_TEST(EffectProxy, HpeqOrdinaryBootAndUserBands) {
  Set set(UsableDefaults(), BasicConfig({{"Effect_EQ_Audio_Config", "7"}}));
  set.existingDatabase();  // not a first boot
  KavriSoundEffectSetting& s = set.service();
  ASSERT_FALSE(KavriSoundDb::getInstance().isFirstBoot());
  ASSERT_EQ(s.init(), 0);
  std::lock_guard<std::mutex> lock(s.slotLock(0));
  auto* hpeq = Proxy<TvnAudioEffectHpeq>(s, 0);
  set.clearRecords();
  EXPECT_EQ(hpeq->init(), 0);
  EXPECT_EQ(set.recordsOf(0), (std::vector<std::string>{IntRecord(0, 1), IntRecord(1, 7)}));
  EXPECT_EQ(s.getIntFromDb("db_key_qv_audio_effect_hpeq_mode2_band4"), 24);  // the INI's, untouched

  // Sound mode 1 left HPEQ mode 0: band 3 of mode 0 changes.
  set.clearRecords();
  EXPECT_EQ(hpeq->setUserSoundModeParam(3, 4, 7), 0);
  EXPECT_EQ(set.recordsOf(0), std::vector<std::string>{BytesRecord(3, "000102040405060708")});
  EXPECT_EQ(s.getIntFromDb("db_key_qv_audio_effect_hpeq_mode0_band3"), 4);
  EXPECT_EQ(hpeq->getUserSoundModeParam(3), 4);

  set.clearRecords();
  LogCapture logs;
  EXPECT_EQ(hpeq->setUserSoundModeParam(3, 9, 6), -1);
  EXPECT_TRUE(logs.Contains("the EQ band number:6 is invalid!"));
  EXPECT_EQ(hpeq->setUserSoundModeParam(9, 9, 7), -1);
  EXPECT_TRUE(logs.Contains("bandNumber:9 is illegal, min:0, max:8"));
  EXPECT_EQ(hpeq->setSoundMode(6), -1);
  EXPECT_TRUE(set.recordsOf(0).empty());
  EXPECT_EQ(s.getIntFromDb("db_key_qv_audio_effect_hpeq_mode0_band3"), 4);

  // A negative band value travels as a signed byte.
  EXPECT_EQ(hpeq->setUserSoundModeParam(0, -3, 9), 0);
  EXPECT_EQ(set.recordsOf(0).back(), BytesRecord(3, "fd0102040405060708"));
}
