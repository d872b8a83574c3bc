// The IKavriSound servant on the audio models: the servant in a binder domain
// of its own, its clients and the audio server in theirs. The servant and
// its settings live once per process, so each case is a SERVICE_TEST.
#include <aidl/vendor/torvane/hardware/kavrisound/BnKavriSoundClient.h>
#include <aidl/vendor/torvane/hardware/kavrisound/IKavriSound.h>
#include <android/binder_manager.h>
#include <android/binder_parcel.h>
#include <torvane/binder_domain.h>

#include <fstream>
#include <functional>
#include <mutex>
#include <set>
#include <sstream>

#include "KavriSound.h"
#include "KavriSoundManagerSetting.h"
#include "effect_test_env.h"
#include "method_table.h"
#include "service_test_env.h"
#include "torvane/testing/log_capture.h"

namespace {

using namespace effecttest;
using namespace std::chrono_literals;
using aidl::vendor::torvane::hardware::kavrisound::IKavriSound;
using AidlDrcInfo = aidl::vendor::torvane::hardware::kavrisound::TvnAudioDrcInfo;
using AidlPeqInfo = aidl::vendor::torvane::hardware::kavrisound::TvnAudioPeqInfo;
using servicetest::MethodRow;
using servicetest::Methods;
using torvane::binder::Domain;
using torvane::binder::ScopedDomain;
using torvane::testing::LogCapture;
using torvane::testing::WaitUntil;

using servicetest::Client;
using servicetest::Connect;
using servicetest::kInstance;
using servicetest::MakeClient;
using servicetest::Running;

int Register(const Domain& d, const std::shared_ptr<IKavriSound>& service, const std::shared_ptr<Client>& c) {
  ScopedDomain in(d);
  int32_t result = -7;
  EXPECT_TRUE(service->registerClient(c, &result).isOk());
  return result;
}

// The stored value of a key as the sqlite3 CLI reads it (4-byte native int).
int StoredInt(const Set& set, const std::string& table, const std::string& key) {
  auto [code, out] = torvane::testing::RunHostTool(
      SQLITE3, {set.root().Map(KavriSoundDb::kDbPath),
                "select hex(db_value) from " + table + " where db_key='" + key + "';"});
  EXPECT_EQ(code, 0) << out;
  if (out.size() < 8) return INT32_MIN;
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i)
    v = (v << 8) | static_cast<uint32_t>(std::stoul(out.substr(i * 2, 2), nullptr, 16));
  return static_cast<int>(v);
}

std::string DumpText(KavriSound& servant) {
  char path[] = "/tmp/kavrisound_dumpXXXXXX";
  int fd = mkstemp(path);
  EXPECT_GE(fd, 0);
  servant.dump(fd, nullptr, 0);
  lseek(fd, 0, SEEK_SET);
  std::string text;
  char buf[4096];
  ssize_t n;
  while ((n = read(fd, buf, sizeof buf)) > 0) text.append(buf, static_cast<size_t>(n));
  close(fd);
  unlink(path);
  return text;
}

}  // namespace

// The generated interface against the second table: names by code, the
// descriptor, version and hash; then every method called by its code with
// arguments of the second table's types, its status OK, and the codes and
// flags that travelled.
SERVICE_TEST(KavriSoundInterface, SecondTableAgainstGeneratedCode) {
  Set set(UsableDefaults(), FullConfig());
  Running svc;
  Domain app("app", 10057, 4242);
  std::vector<MethodRow> rows = Methods();
  ASSERT_EQ(rows.size(), 121u);
  AIBinder* binder = svc.servant->asBinder().get();
  for (size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(rows[i].code, static_cast<int>(i + 1));
    EXPECT_EQ(torvane::binder::FunctionName(binder, static_cast<transaction_code_t>(rows[i].code)),
              rows[i].name);
  }
  EXPECT_STREQ(IKavriSound::descriptor, "vendor.torvane.hardware.kavrisound.IKavriSound");
  EXPECT_EQ(IKavriSound::TRANSACTION_registerClient, static_cast<uint32_t>(FIRST_CALL_TRANSACTION));
  EXPECT_EQ(IKavriSound::TRANSACTION_AudioManager_getAudioPostGain, FIRST_CALL_TRANSACTION + 120u);
  auto service = Connect(app);
  ASSERT_NE(service, nullptr);
  {
    ScopedDomain in(app);
    int32_t version = 0;
    std::string hash;
    ASSERT_TRUE(service->getInterfaceVersion(&version).isOk());
    ASSERT_TRUE(service->getInterfaceHash(&hash).isOk());
    EXPECT_EQ(version, 1);
    EXPECT_EQ(hash, IKavriSound::hash);
    EXPECT_EQ(hash.size(), 40u);
  }

  torvane::binder::EnableTransactionLog(binder);
  {
    ScopedDomain in(app);
    ndk::SpAIBinder remote(AServiceManager_checkService(kInstance));
    for (const MethodRow& row : rows) {
      AParcel* in = nullptr;
      ASSERT_EQ(AIBinder_prepareTransaction(remote.get(), &in), STATUS_OK);
      for (const std::string& t : row.argTypes) {
        const int32_t ints[1] = {1};
        const int8_t bytes[1] = {1};
        if (t == "int")
          AParcel_writeInt32(in, 1);
        else if (t == "boolean")
          AParcel_writeBool(in, true);
        else if (t == "float")
          AParcel_writeFloat(in, 0.5f);
        else if (t == "String")
          AParcel_writeString(in, "tvn_probe=1", 11);
        else if (t == "int[]")
          AParcel_writeInt32Array(in, ints, 1);
        else if (t == "byte[]")
          AParcel_writeByteArray(in, bytes, 1);
        else if (t == "IKavriSoundClient")
          AParcel_writeStrongBinder(in, nullptr);
        else
          ADD_FAILURE() << row.name << ": type " << t;
      }
      AParcel* out = nullptr;
      ASSERT_EQ(AIBinder_transact(remote.get(), static_cast<transaction_code_t>(row.code), &in, &out, 0),
                STATUS_OK)
          << row.name;
      AStatus* status = nullptr;
      ASSERT_EQ(AParcel_readStatusHeader(out, &status), STATUS_OK) << row.name;
      EXPECT_TRUE(AStatus_isOk(status)) << row.name;
      AStatus_delete(status);
      if (row.result == "boolean") {
        bool b;
        EXPECT_EQ(AParcel_readBool(out, &b), STATUS_OK) << row.name;
      } else if (row.result.rfind("int ", 0) == 0) {
        int32_t v;
        EXPECT_EQ(AParcel_readInt32(out, &v), STATUS_OK) << row.name;
      }
      AParcel_delete(out);
    }
  }
  std::vector<int> codes;
  for (const auto& t : torvane::binder::TransactionLog(binder)) {
    if (t.code > 121) continue;  // version and hash
    codes.push_back(static_cast<int>(t.code));
    EXPECT_EQ(t.flags, 0u) << t.code;
  }
  std::vector<int> expected;
  for (int c = 1; c <= 121; ++c) expected.push_back(c);
  EXPECT_EQ(codes, expected);
}

// A row per method through the proxy from an application's domain: what the
// call leaves (answer, stored row, HAL text, what the settings read back).
SERVICE_TEST(KavriSoundMethods, RowsThroughTheProxy) {
  Set set(UsableDefaults(), FullConfig());
  hal::scriptReply("tvn_probe", "tvn_probe=abc");
  hal::scriptReply("aq_tuning_soc_drc_value", "aq_tuning_soc_drc_value=-20.5,30,40");
  Running svc;
  Domain app("app", 10057, 4242);
  auto s = Connect(app);
  ASSERT_NE(s, nullptr);
  ScopedDomain in(app);
  LogCapture log;
  auto i32 = [](const ndk::ScopedAStatus& st, int32_t v) {
    EXPECT_TRUE(st.isOk());
    return v;
  };
  int32_t r = 0;
  bool b = false;
  auto setInt = [&](auto call) {
    r = -99;
    EXPECT_TRUE(call(&r).isOk());
    return r;
  };
  auto getBool = [&](auto call) {
    b = !b;
    EXPECT_TRUE(call(&b).isOk());
    return b;
  };
  (void)i32;

  struct Row {
    const char* what;
    std::function<void()> check;
  };
  const std::vector<Row> rows = {
      {"87/88 balance",
       [&] {
         EXPECT_EQ(setInt([&](int32_t* o) { return s->AudioEffect_setBalance(30, o); }), 0);
         EXPECT_EQ(setInt([&](int32_t* o) { return s->AudioEffect_getBalance(o); }), 30);
         EXPECT_EQ(StoredInt(set, "QV_AUDIO_EFFECT", "db_key_qv_audio_effect_balance"), 30);
       }},
      {"89..92 treble and bass",
       [&] {
         EXPECT_EQ(setInt([&](int32_t* o) { return s->AudioEffect_setTreble(70, o); }), 0);
         EXPECT_EQ(setInt([&](int32_t* o) { return s->AudioEffect_setBass(20, o); }), 0);
         EXPECT_EQ(setInt([&](int32_t* o) { return s->AudioEffect_getTreble(o); }), 70);
         EXPECT_EQ(setInt([&](int32_t* o) { return s->AudioEffect_getBass(o); }), 20);
         EXPECT_EQ(StoredInt(set, "QV_AUDIO_EFFECT", "db_key_qv_audio_effect_treblebass_treble"), 70);
       }},
      {"103/104 virtual surround",
       [&] {
         EXPECT_EQ(setInt([&](int32_t* o) { return s->AudioEffect_setVirtualSurroundEnabled(false, o); }), 0);
         EXPECT_FALSE(getBool([&](bool* o) { return s->AudioEffect_isVirtualSurroundEnabled(o); }));
         EXPECT_EQ(StoredInt(set, "QV_AUDIO_EFFECT", "db_key_qv_audio_effect_virtualsurround_enable"), 0);
       }},
      {"95/96 DPE",
       [&] {
         EXPECT_EQ(setInt([&](int32_t* o) { return s->AudioEffect_setDpeParam(1200, 500, o); }), 0);
         EXPECT_EQ(setInt([&](int32_t* o) { return s->AudioEffect_getDpeParam(1200, o); }), 500);
       }},
      {"106..117 Virtual:X",
       [&] {
         EXPECT_EQ(setInt([&](int32_t* o) { return s->AudioEffect_setDtsVirtualXEnabled(true, o); }), 0);
         EXPECT_TRUE(getBool([&](bool* o) { return s->AudioEffect_isDtsVirtualXEnabled(o); }));
         EXPECT_EQ(setInt([&](int32_t* o) { return s->AudioEffect_setDtsTruVolumeHdEnabled(true, o); }), 0);
         EXPECT_TRUE(getBool([&](bool* o) { return s->AudioEffect_isDtsTruVolumeHdEnabled(o); }));
       }},
      {"97/98 sound mode",
       [&] {
         EXPECT_EQ(setInt([&](int32_t* o) { return s->AudioEffect_setSoundMode(2, o); }), 0);
         EXPECT_EQ(setInt([&](int32_t* o) { return s->AudioEffect_getSoundMode(o); }), 2);
       }},
      {"13/14 speaker",
       [&] {
         EXPECT_EQ(setInt([&](int32_t* o) { return s->AudioManager_setSpeakerEnabled(false, o); }), 0);
         EXPECT_FALSE(getBool([&](bool* o) { return s->AudioManager_isSpeakerEnabled(o); }));
         EXPECT_EQ(setInt([&](int32_t* o) { return s->AudioManager_setSpeakerEnabled(true, o); }), 0);
         EXPECT_TRUE(getBool([&](bool* o) { return s->AudioManager_isSpeakerEnabled(o); }));
       }},
      {"45/46 HAL texts",
       [&] {
         EXPECT_EQ(setInt([&](int32_t* o) { return s->AudioManager_setParameters("tvn_probe_set=7", o); }),
                   0);
         bool sent = false;
         for (const auto& e : hal::log()) sent |= (!e.get && e.text == "tvn_probe_set=7");
         EXPECT_TRUE(sent);
         std::string reply;
         EXPECT_TRUE(s->AudioManager_getParameters("tvn_probe", &reply).isOk());
         EXPECT_EQ(reply, "abc");
       }},
      {"44 configuration ids",
       [&] {
         EXPECT_EQ(setInt([&](int32_t* o) { return s->AudioManager_getKavriSoundConfig(0, o); }), 0);
         EXPECT_EQ(setInt([&](int32_t* o) { return s->AudioManager_getKavriSoundConfig(1, o); }), 1);
         log.Clear();
         EXPECT_EQ(setInt([&](int32_t* o) { return s->AudioManager_getKavriSoundConfig(7, o); }), 0);
         EXPECT_TRUE(log.Contains("unsupported config id!"));
         EXPECT_EQ(setInt([&](int32_t* o) { return s->AudioManager_getKavriSoundConfig(-1, o); }), 0);
       }},
      {"86 function configuration ids",
       [&] {
         for (int id : {0, 5, 6, 18})
           EXPECT_EQ(setInt([&](int32_t* o) { return s->AudioEffect_getEffectFunctionConfig(id, o); }),
                     KavriSoundEffectSetting::getInstance().getEffectFunctionConfig(id))
               << id;
         for (int id : {19, -1}) {
           log.Clear();
           EXPECT_EQ(setInt([&](int32_t* o) { return s->AudioEffect_getEffectFunctionConfig(id, o); }), 0);
           EXPECT_TRUE(log.Contains("is illegal, min:0, max:18")) << id;
         }
       }},
      {"47/48 patches",
       [&] {
         EXPECT_EQ(setInt([&](int32_t* o) { return s->AudioManager_createAudioPatch(0x7777, 0x2, o); }), -1);
         EXPECT_EQ(setInt([&](int32_t* o) { return s->AudioManager_releaseAudioPatch(4321, o); }),
                   android::BAD_VALUE);
       }},
      {"2 and 3 resets",
       [&] {
         log.Clear();
         EXPECT_EQ(setInt([&](int32_t* o) { return s->AudioManager_AudioMenuReset(o); }), 0);
         EXPECT_TRUE(log.Contains("AudioManager_AudioMenuReset"));
         EXPECT_EQ(setInt([&](int32_t* o) { return s->AudioEffect_setBalance(10, o); }), 0);
         EXPECT_EQ(setInt([&](int32_t* o) { return s->AudioManager_reset(o); }), 0);
         EXPECT_EQ(setInt([&](int32_t* o) { return s->AudioEffect_getBalance(o); }),
                   50);  // the INI's default
       }},
      {"81/82 basic effects and 105",
       [&] {
         EXPECT_EQ(getBool([&](bool* o) { return s->AudioEffect_isBasicEffectEnabled(o); }),
                   KavriSoundEffectSetting::getInstance().isBasicEffectEnabled());
         EXPECT_TRUE(getBool([&](bool* o) { return s->AudioEffect_isDtsVXValidEnabled(o); }));
       }},
      {"6, 72 and 76 read into their out-parameters",
       [&] {
         std::vector<int32_t> devices = {99};
         EXPECT_TRUE(s->AudioManager_getOutputDevices(&devices).isOk());
         std::vector<int> direct;
         KavriSoundManagerSetting::getInstance().getOutputDevices(&direct);
         EXPECT_EQ(devices, std::vector<int32_t>(direct.begin(), direct.end()));
         EXPECT_EQ(setInt([&](int32_t* o) { return s->AudioManager_setSocDrcInfo(-20.5f, 30, 40, o); }), 0);
         AidlDrcInfo drc;
         EXPECT_TRUE(s->AudioManager_getSocDrcInfo(&drc).isOk());
         EXPECT_FLOAT_EQ(drc.threshold, -20.5f);
         EXPECT_EQ(drc.attackTime, 30);
         EXPECT_EQ(drc.decayRate, 40);
         AidlPeqInfo peq;
         EXPECT_TRUE(s->AudioManager_getPeqData(1, &peq).isOk());
         ::TvnAudioPeqInfo directPeq;
         KavriSoundManagerSetting::getInstance().getPeqData(1, &directPeq);
         EXPECT_EQ(peq.band, directPeq.band);
         EXPECT_EQ(peq.freq, directPeq.freq);
       }},
      {"1 null client",
       [&] {
         EXPECT_EQ(setInt([&](int32_t* o) { return s->registerClient(nullptr, o); }), 0);
         EXPECT_EQ(svc.servant->clientCount(), 0u);
       }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    row.check();
  }
}

// Slots never created answer their failure value with one error line, and
// binder OK; code 9 ORs the sound bar's result with the DAP slot's.
SERVICE_TEST(KavriSoundMethods, EmptySlotAnswers) {
  Set set(UsableDefaults(), BasicConfig());
  Running svc;
  Domain app("app", 10057, 4242);
  auto s = Connect(app);
  ScopedDomain in(app);
  LogCapture log;
  struct IntRow {
    const char* op;
    const char* slot;
    std::function<ndk::ScopedAStatus(int32_t*)> call;
  };
  const std::vector<IntRow> ints = {
      {"setDapParam", "DAP", [&](int32_t* o) { return s->AudioEffect_setDapParam(1000, 3, o); }},
      {"getDapParam", "DAP", [&](int32_t* o) { return s->AudioEffect_getDapParam(1000, o); }},
      {"setDtsVirtualXEnabled", "VirtualX",
       [&](int32_t* o) { return s->AudioEffect_setDtsVirtualXEnabled(true, o); }},
      {"setDtsDialogClarityMode", "VirtualX",
       [&](int32_t* o) { return s->AudioEffect_setDtsDialogClarityMode(1, o); }},
      {"getDtsVirtualXMode", "VirtualX", [&](int32_t* o) { return s->AudioEffect_getDtsVirtualXMode(o); }},
  };
  for (const IntRow& row : ints) {
    log.Clear();
    int32_t out = 0;
    EXPECT_TRUE(row.call(&out).isOk()) << row.op;
    EXPECT_EQ(out, -1) << row.op;
    EXPECT_TRUE(log.Contains(std::string("[") + row.op + ":"));
    EXPECT_TRUE(
        log.Contains(std::string("effect is null pointer , ") + row.slot + " effect was not created!"))
        << row.op;
  }
  // The four boolean getters answer false, as 117 does (not the -1 read as true).
  const std::vector<std::pair<const char*, std::function<ndk::ScopedAStatus(bool*)>>> bools = {
      {"isDtsVirtualXEnabled", [&](bool* o) { return s->AudioEffect_isDtsVirtualXEnabled(o); }},
      {"isDtsVirtualSurroundEnabled", [&](bool* o) { return s->AudioEffect_isDtsVirtualSurroundEnabled(o); }},
      {"isDtsBassEnhancementEnabled", [&](bool* o) { return s->AudioEffect_isDtsBassEnhancementEnabled(o); }},
      {"isDtsTruVolumeHdEnabled", [&](bool* o) { return s->AudioEffect_isDtsTruVolumeHdEnabled(o); }},
  };
  for (const auto& [op, call] : bools) {
    bool out = true;
    EXPECT_TRUE(call(&out).isOk()) << op;
    EXPECT_FALSE(out) << op;
  }
  bool valid = true;
  EXPECT_TRUE(s->AudioEffect_isDtsVXValidEnabled(&valid).isOk());
  EXPECT_FALSE(valid);
  // Code 9: the sound bar answers 0, the DAP slot cannot be made (-1).
  int32_t bar = 0;
  EXPECT_TRUE(s->AudioManager_setSoundBarModeEnabled(true, &bar).isOk());
  EXPECT_EQ(bar, -1);
}

// The client map, one case a row, each on a fresh map.
SERVICE_TEST(KavriSoundClients, Table) {
  Set set;
  Running svc;
  KavriSound& k = *svc.servant;
  LogCapture log;
  auto events = [&](const std::shared_ptr<Client>& c) { return c->events().size(); };
  auto clearAll = [&] {
    // Leaves by death only: kill every domain used, then wait for the map.
    ASSERT_TRUE(WaitUntil([&] { return k.clientCount() == 0; }, 5s));
  };

  {  // Same binder twice: one entry, "client already existed".
    Domain app("app1", 10001, 5001);
    auto s = Connect(app);
    auto c = MakeClient(app);
    EXPECT_EQ(Register(app, s, c), 0);
    EXPECT_EQ(Register(app, s, c), 0);
    EXPECT_EQ(k.clientCount(), 1u);
    EXPECT_TRUE(log.Contains("uid:10001 pid:5001, client already existed, client cout:1"));
    app.Kill();
    clearAll();
  }
  {  // A new binder from the same caller replaces the entry; the old one's death removes nothing.
    Domain app("app2", 10002, 5002);
    Domain old("old-callback-owner", 10099, 5099);
    auto s = Connect(app);
    // The first callback lives in a domain of its own so that it can die alone.
    std::shared_ptr<Client> first = MakeClient(old);
    std::shared_ptr<Client> second = MakeClient(app);
    EXPECT_EQ(Register(app, s, first), 0);
    EXPECT_EQ(Register(app, s, second), 0);
    EXPECT_EQ(k.clientCount(), 1u);
    EXPECT_TRUE(log.Contains("client replaced"));
    EXPECT_EQ(k.doOnKavriSoundEvent(7, {1, 2}), 0);
    EXPECT_EQ(events(first), 0u);
    ASSERT_EQ(events(second), 1u);
    EXPECT_EQ(second->events()[0], std::make_pair(7, std::vector<int32_t>{1, 2}));
    EXPECT_TRUE(log.Contains("unlinked from death recipient"));  // the old link ended with its entry
    old.Kill();
    EXPECT_FALSE(WaitUntil([&] { return k.clientCount() != 1; }, 300ms));
    EXPECT_EQ(k.doOnKavriSoundEvent(8, {}), 0);
    EXPECT_EQ(events(second), 2u);
    app.Kill();
    clearAll();
  }
  {  // One pid, two uids: two entries; a killed domain leaves the map.
    Domain a("uidA", 10003, 5003);
    Domain b("uidB", 10004, 5003);
    auto sa = Connect(a);
    auto sb = Connect(b);
    auto ca = MakeClient(a);
    auto cb = MakeClient(b);
    EXPECT_EQ(Register(a, sa, ca), 0);
    EXPECT_EQ(Register(b, sb, cb), 0);
    EXPECT_EQ(k.clientCount(), 2u);
    a.Kill();
    ASSERT_TRUE(WaitUntil([&] { return k.clientCount() == 1; }, 5s));
    EXPECT_TRUE(log.Contains("pid:5003, uid:10003 death..."));
    EXPECT_TRUE(log.Contains("delete client pid:5003, uid:10003 "));
    b.Kill();
    clearAll();
  }
  {  // A callback failing during dump is gone from "client list:".
    Domain good("good", 10005, 5005);
    Domain bad("bad", 10006, 5006);
    auto sg = Connect(good);
    auto sbad = Connect(bad);
    auto cg = MakeClient(good);
    auto cbad = MakeClient(bad);
    cbad->fail = true;
    EXPECT_EQ(Register(good, sg, cg), 0);
    EXPECT_EQ(Register(bad, sbad, cbad), 0);
    std::string text = DumpText(k);
    EXPECT_NE(text.find("client list:\nclient: 5005, uid: 10005\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("client: 5006"), std::string::npos) << text;
    EXPECT_TRUE(log.Contains("client(pid:5006) error"));
    ASSERT_EQ(cg->events().size(), 1u);
    EXPECT_EQ(cg->events()[0], std::make_pair(55, std::vector<int32_t>{88}));
    EXPECT_EQ(k.clientCount(), 1u);
    good.Kill();
    bad.Kill();
    clearAll();
  }
  {  // A client calling registerClient from its callback: no deadlock.
    Domain app("reentrant", 10007, 5007);
    auto s = Connect(app);
    auto c = MakeClient(app);
    auto other = MakeClient(app);
    std::atomic<int> nested{-5};
    c->setHook([&] {
      ScopedDomain in(app);
      int32_t r = -3;
      s->registerClient(c, &r);
      nested = r;
    });
    EXPECT_EQ(Register(app, s, c), 0);
    torvane::testing::Watchdog watchdog(20s, "re-entrant registration");
    EXPECT_EQ(k.doOnKavriSoundEvent(9, {}), 0);
    EXPECT_EQ(nested.load(), 0);
    app.Kill();
    clearAll();
  }
}

// dump's text with one client, then a second init only warns.
SERVICE_TEST(KavriSoundClients, DumpAndSecondInit) {
  Set set;
  Running svc;
  LogCapture log;
  std::string empty = DumpText(*svc.servant);
  const std::string header =
      "------------------------------------------ KavriSound ----------------------------------------\n"
      "client list:\n";
  EXPECT_EQ(empty.rfind(header, 0), 0u) << empty;
  Domain app("app", 10010, 5010);
  auto s = Connect(app);
  auto c = MakeClient(app);
  EXPECT_EQ(Register(app, s, c), 0);
  ndk::SpAIBinder callback = c->asBinder();
  torvane::binder::EnableTransactionLog(callback.get());
  std::string text = DumpText(*svc.servant);
  // The event travels two-way (flags 0): its status decides whether the client stays.
  auto sent = torvane::binder::TransactionLog(callback.get());
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].code, static_cast<transaction_code_t>(FIRST_CALL_TRANSACTION));
  EXPECT_EQ(sent[0].flags, 0u);
  EXPECT_EQ(text.rfind(header + "client: 5010, uid: 10010\n", 0), 0u) << text;
  // The rest is the two settings' dumps, the same as with no client: the
  // manager's, then the effects'.
  EXPECT_EQ(text.substr(header.size() + std::string("client: 5010, uid: 10010\n").size()),
            empty.substr(header.size()));
  auto textOf = [](const std::function<void(int)>& write) {
    FILE* f = tmpfile();
    write(fileno(f));
    std::string out(static_cast<size_t>(ftell(f)), '\0');
    rewind(f);
    out.resize(fread(out.data(), 1, out.size(), f));
    fclose(f);
    return out;
  };
  const std::string manager =
      textOf([](int fd) { KavriSoundManagerSetting::getInstance().dump(fd, nullptr, 0); });
  const std::string effects =
      textOf([](int fd) { KavriSoundEffectSetting::getInstance().dump(fd, nullptr, 0); });
  EXPECT_FALSE(manager.empty());
  EXPECT_FALSE(effects.empty());
  EXPECT_EQ(empty, header + manager + effects);
  size_t before = hal::log().size();
  svc.servant->init();
  EXPECT_TRUE(log.Contains("It's already initialized"));
  EXPECT_EQ(hal::log().size(), before);
  app.Kill();
}

// Each restart of the audio server gives one reload at least 200 ms after
// it; two restarts 50 ms apart give two, one after the other.
SERVICE_TEST(KavriSoundRestart, ReloadAfterEachDeath) {
  Set set;
  Running svc;
  LogCapture log;
  auto setTexts = [](size_t from) {
    std::vector<std::string> texts;
    std::vector<hal::Entry> all = hal::log();
    for (size_t i = from; i < all.size(); ++i)
      if (!all[i].get) texts.push_back(all[i].text);
    return texts;
  };
  const std::vector<std::string> atInit = setTexts(0);
  const size_t before = hal::log().size();
  auto liveSessions = [] {
    std::set<int32_t> sessions;
    for (const auto& e : server::effects())
      if (e.alive) sessions.insert(e.session);
    return sessions;
  };
  const std::set<int32_t> oldSessions = liveSessions();
  ASSERT_EQ(oldSessions.size(), 1u);
  auto t0 = std::chrono::steady_clock::now();
  server::restart();
  ASSERT_TRUE(WaitUntil([&] { return svc.servant->reloads() == 1; }, 10s));
  EXPECT_GE(std::chrono::steady_clock::now() - t0, 200ms);
  // The reload sends the start-up's manager texts again, in their order.
  const std::vector<std::string> atReload = setTexts(before);
  ASSERT_FALSE(atReload.empty());
  size_t next = 0;
  for (const std::string& text : atReload)
    if (next < atInit.size() && text == atInit[next]) ++next;
  EXPECT_EQ(next, atInit.size()) << next << " of " << atInit.size();
  // Effects on the new session: every slot's effect made again, alive.
  size_t alive = 0;
  for (const auto& e : server::effects()) alive += e.alive ? 1 : 0;
  EXPECT_EQ(alive, 6u);
  // ... on one new session, that of the service's new live track.
  const std::set<int32_t> newSessions = liveSessions();
  ASSERT_EQ(newSessions.size(), 1u);
  EXPECT_NE(*newSessions.begin(), *oldSessions.begin());
  std::set<int32_t> trackSessions;
  for (const auto& t : server::tracks())
    if (t.alive) trackSessions.insert(t.session);
  EXPECT_EQ(trackSessions, newSessions);
  EXPECT_TRUE(log.Contains("audioserver died..."));
  // Slots rebuilt on the new session: the balance still answers its value.
  {
    Domain app("app", 10020, 5020);
    auto s = Connect(app);
    ScopedDomain in(app);
    int32_t r = -1;
    EXPECT_TRUE(s->AudioEffect_setBalance(40, &r).isOk());
    EXPECT_EQ(r, 0);
    EXPECT_TRUE(s->AudioEffect_getBalance(&r).isOk());
    EXPECT_EQ(r, 40);
    app.Kill();
  }
  log.Clear();
  server::restart();
  std::this_thread::sleep_for(50ms);
  server::restart();
  ASSERT_TRUE(WaitUntil([&] { return svc.servant->reloads() == 3; }, 20s));
  EXPECT_FALSE(WaitUntil([&] { return svc.servant->reloads() > 3; }, 500ms));
  // One after the other: each reload's manager part (M), effect part (E)
  // and its last step (e) before the next reload begins.
  std::string order;
  for (const auto& line : log.Lines()) {
    const std::string& m = line.message;
    if (line.tag == "KavriSoundManagerSetting" && m.rfind("[init:", 0) == 0 && m.size() >= 6 &&
        m.compare(m.size() - 6, 6, "] init") == 0)
      order += 'M';
    else if (m.find("audioserver died, start reinitialization...") != std::string::npos)
      order += 'E';
    else if (m.rfind("[initDualEffectMode:", 0) == 0)
      order += 'e';
  }
  EXPECT_EQ(order, "MEeMEe");
}

// The set's ports with the TV tuner at the address the patch manager takes
// ("119"), set before the servant starts; a DTV application's decoder
// commands. kDecoder: demux 0 opened with format 3 and pid 0x101.
struct TvTuner {
  static constexpr const char* kDecoder = "START_DECODE(id:0) format:3 pid:257 start:0 open:1 mute:1 vol:0\n";
  TvTuner() {
    std::vector<audio_port_v7> ports = server::ports();
    for (audio_port_v7& p : ports) {
      if (p.ext.device.type == AUDIO_DEVICE_IN_TV_TUNER) {
        p = server::devicePort(p.id, AUDIO_DEVICE_IN_TV_TUNER, p.name, "119");
        tuner = p;
      }
      if (p.ext.device.type == AUDIO_DEVICE_OUT_SPEAKER) speaker = p;
    }
    EXPECT_EQ(tuner.ext.device.type, AUDIO_DEVICE_IN_TV_TUNER);
    server::setPorts(ports);
  }
  void command(const Domain& app, const std::shared_ptr<IKavriSound>& s, int cmd, int p1, int p2, int p3) {
    ScopedDomain in(app);
    int32_t r = -1;
    EXPECT_TRUE(s->AudioManager_setAudioCmdParam(cmd, p1, p2, p3, &r).isOk());
    EXPECT_EQ(r, 0);
  }
  audio_port_v7 tuner{};
  audio_port_v7 speaker{};
};

// A TV decoder open through the decoder command: the new audio server holds
// no patch, and the reload makes the tuner patch again on it (a new handle,
// the source gain set again) while the decoder table stays; the decoder then
// closes as usual, releasing the new patch.
SERVICE_TEST(KavriSoundRestart, ReloadRecreatesTheTunerPatchOfAnOpenDecoder) {
  Set set;
  TvTuner tv;
  Running svc;
  LogCapture log;
  const audio_port_handle_t tuner = tv.tuner.id;
  auto expectTunerToSpeaker = [&](const audio_patch& p) {
    ASSERT_EQ(p.num_sources, 1u);
    ASSERT_EQ(p.num_sinks, 1u);
    EXPECT_EQ(p.sources[0].id, tuner);
    EXPECT_EQ(p.sources[0].ext.device.type, AUDIO_DEVICE_IN_TV_TUNER);
    EXPECT_EQ(p.sinks[0].id, tv.speaker.id);
    EXPECT_EQ(p.sinks[0].ext.device.type, AUDIO_DEVICE_OUT_SPEAKER);
  };
  Domain app("dtv", 10040, 5040);
  auto s = Connect(app);
  auto command = [&](int cmd, int p1, int p2, int p3) { tv.command(app, s, cmd, p1, p2, p3); };
  command(12, 3, 0x101, 0);  // open decoder on demux 0
  std::vector<audio_patch> patches = server::patches();
  ASSERT_EQ(patches.size(), 1u);
  expectTunerToSpeaker(patches[0]);
  const audio_patch_handle_t first = patches[0].id;
  EXPECT_NE(DumpText(*svc.servant).find(TvTuner::kDecoder), std::string::npos);
  const size_t gains = server::portConfigs().size();
  EXPECT_GE(gains, 1u);
  const size_t calls = server::patchCalls().size();

  server::restart();  // the new server holds no patch
  ASSERT_TRUE(WaitUntil([&] { return svc.servant->reloads() == 1; }, 10s));
  patches = server::patches();
  ASSERT_EQ(patches.size(), 1u);
  expectTunerToSpeaker(patches[0]);
  EXPECT_NE(patches[0].id, first);
  EXPECT_TRUE(log.Contains("createAudioPatch end, id:" + std::to_string(patches[0].id)));
  // The old handle's release (unknown to the new server), then the create,
  // both on the new server: by the reload, or by the port update its device
  // connections cause (route updates are handled at once in this mode).
  std::vector<server::PatchCall> after = server::patchCalls();
  after.erase(after.begin(), after.begin() + static_cast<std::ptrdiff_t>(calls));
  ASSERT_EQ(after.size(), 2u);
  EXPECT_EQ(after[0].what, server::PatchCall::kRelease);
  EXPECT_EQ(after[0].handle, first);
  EXPECT_EQ(after[1].what, server::PatchCall::kCreate);
  EXPECT_EQ(after[1].status, android::OK);
  EXPECT_EQ(after[1].handle, patches[0].id);
  // The source gain set on the new patch's source.
  std::vector<audio_port_config> configs = server::portConfigs();
  ASSERT_EQ(configs.size(), gains + 1);
  EXPECT_EQ(configs.back().id, tuner);
  EXPECT_EQ(configs.back().config_mask, static_cast<unsigned int>(AUDIO_PORT_CONFIG_GAIN));
  // The decoder table is kept.
  EXPECT_NE(DumpText(*svc.servant).find(TvTuner::kDecoder), std::string::npos);

  command(13, 0, 0, 0);  // close decoder: the last one, so the new patch goes
  EXPECT_TRUE(server::patches().empty());
  EXPECT_EQ(server::patchCalls().back().what, server::PatchCall::kRelease);
  EXPECT_EQ(server::patchCalls().back().handle, after[1].handle);
  EXPECT_EQ(DumpText(*svc.servant).find("START_DECODE"), std::string::npos);
  app.Kill();
}

// With the TV input framework owning the tuner patch, the reload only
// follows: the new server has no TIF patch, so the copy goes (the service
// makes and releases nothing) and the decoder table stays; the TIF's new
// patch is followed again after the debounce.
SERVICE_TEST(KavriSoundRestart, ReloadInTifModeOnlyFollowsThePatch) {
  Set set;
  TvTuner tv;
  Running svc;
  LogCapture log;
  Domain app("dtv", 10041, 5041);
  auto s = Connect(app);
  auto command = [&](int cmd, int p1, int p2, int p3) { tv.command(app, s, cmd, p1, p2, p3); };
  auto tifPatch = [&] {  // what the TV input framework makes
    audio_patch p{};
    p.num_sources = 1;
    p.sources[0] = tv.tuner.active_config;
    p.num_sinks = 1;
    p.sinks[0] = tv.speaker.active_config;
    audio_patch_handle_t handle = AUDIO_PATCH_HANDLE_NONE;
    EXPECT_EQ(android::AudioSystem::createAudioPatch(&p, &handle), android::OK);
    return handle;
  };
  command(26, 0, 0, -1);  // the TIF owns the patch
  tifPatch();
  command(12, 3, 0x101, 0);  // open decoder: follows the TIF's patch at once
  EXPECT_TRUE(log.Contains("find TIF audio patch, sink dev:0x2"));
  EXPECT_NE(DumpText(*svc.servant).find(TvTuner::kDecoder), std::string::npos);
  const size_t calls = server::patchCalls().size();

  log.Clear();
  server::restart();
  ASSERT_TRUE(WaitUntil([&] { return svc.servant->reloads() == 1; }, 10s));
  ASSERT_TRUE(WaitUntil([&] { return log.Contains("not find TIF tv_tuner->dev audio patch."); }, 10s));
  EXPECT_TRUE(server::patches().empty());
  EXPECT_EQ(server::patchCalls().size(), calls);  // the service made and released nothing
  EXPECT_NE(DumpText(*svc.servant).find(TvTuner::kDecoder), std::string::npos);

  const audio_patch_handle_t again = tifPatch();
  ASSERT_TRUE(WaitUntil([&] { return log.Contains("find TIF audio patch, sink dev:0x2"); }, 10s));
  ASSERT_EQ(server::patches().size(), 1u);
  EXPECT_EQ(server::patches()[0].id, again);
  EXPECT_EQ(server::patchCalls().size(), calls + 1);  // only the TIF's create
  app.Kill();
}

// tsan: binder threads of slot and manager methods while reloads run.
SERVICE_TEST(KavriSoundRestart, MethodsDuringReloads) {
  Set set(UsableDefaults(), FullConfig());
  Running svc;
  Domain app("app", 10030, 5030);
  auto s = Connect(app);
  std::atomic<bool> stop{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < 17; ++t) {
    threads.emplace_back([&, t] {
      ScopedDomain in(app);
      int32_t r;
      bool b;
      while (!stop.load()) {
        switch (t % 4) {
          case 0:
            s->AudioEffect_setBalance(t, &r);
            break;
          case 1:
            s->AudioEffect_getDapParam(1000, &r);
            break;
          case 2:
            s->AudioManager_isSpeakerEnabled(&b);
            break;
          default:
            s->AudioEffect_isDtsVirtualXEnabled(&b);
            break;
        }
      }
    });
  }
  for (int i = 0; i < 3; ++i) {
    server::restart();
    ASSERT_TRUE(WaitUntil([&] { return svc.servant->reloads() == i + 1; }, 20s));
  }
  stop = true;
  for (auto& t : threads) t.join();
  app.Kill();
}

// Start-up in the program's order with the audio services 300 ms and 600 ms
// late: the servant's tables exist (sqlite3 CLI) and no HAL text has gone
// out while they are awaited; each wait ends once its service is there;
// init then sends the settings, and once registered the service is found
// under its name by another process's domain.
SERVICE_TEST(KavriSoundStartup, AudioServicesLateByThreeAndSixHundredMs) {
  Set set;
  LogCapture log;
  Domain domain("kavrisound", 1041, 3001);
  std::shared_ptr<KavriSound> servant;
  {
    ScopedDomain in(domain);
    servant = ndk::SharedRefBase::make<KavriSound>();
  }
  static auto* kept = new std::vector<std::shared_ptr<KavriSound>>();
  kept->push_back(servant);
  auto [code, tables] =
      torvane::testing::RunHostTool(SQLITE3, {set.root().Map(KavriSoundDb::kDbPath), ".tables"});
  EXPECT_EQ(code, 0) << tables;
  EXPECT_NE(tables.find("QV_AUDIO_MANAGER"), std::string::npos) << tables;
  EXPECT_NE(tables.find("QV_AUDIO_EFFECT"), std::string::npos) << tables;

  const auto t0 = std::chrono::steady_clock::now();
  std::chrono::steady_clock::duration flingerElapsed{};
  server::startServices({300ms, 600ms});
  {
    ScopedDomain in(domain);
    waitAudioService("media.audio_flinger");
    flingerElapsed = std::chrono::steady_clock::now() - t0;
    EXPECT_GE(flingerElapsed, 300ms);
    EXPECT_TRUE(hal::log().empty());
    waitAudioService("media.audio_policy");
    EXPECT_GE(std::chrono::steady_clock::now() - t0, 600ms);
    EXPECT_TRUE(hal::log().empty());
    servant->init();
    EXPECT_FALSE(hal::log().empty());
    registerKavriSound(servant);
  }
  std::vector<std::string> waited;
  for (const auto& line : log.Lines())
    if (line.message.find("success, waited for ") != std::string::npos) waited.push_back(line.message);
  ASSERT_EQ(waited.size(), 2u);
  EXPECT_NE(waited[0].find(" ms for media.audio_flinger"), std::string::npos) << waited[0];
  EXPECT_NE(waited[1].find(" ms for media.audio_policy"), std::string::npos) << waited[1];
  const long long flingerMs = std::stoll(waited[0].substr(waited[0].find("waited for ") + 11));
  // Its own clock, from its first look-up: inside what this thread saw (the
  // line's whole seconds and truncated nanoseconds may round up by 1 ms).
  EXPECT_GT(flingerMs, 0) << waited[0];
  EXPECT_LE(flingerMs, std::chrono::duration_cast<std::chrono::milliseconds>(flingerElapsed).count() + 1)
      << waited[0];
  Domain app("app", 10050, 5050);
  auto s = Connect(app);
  ASSERT_NE(s, nullptr);
  ScopedDomain in(app);
  int32_t balance = -1;
  EXPECT_TRUE(s->AudioEffect_getBalance(&balance).isOk());
  EXPECT_EQ(balance, 50);
}

// A refused registration ends the process with the fatal text.
SERVICE_TEST(KavriSoundStartup, RefusedRegistrationIsFatal) {
  // Forked without exec (a re-executed child cannot start under qemu-user);
  // the servant and its singletons are made only in the child.
  torvane::testing::TempRoot root;
  torvane::MakeDirs(root.Map("/data/kavrisound"));
  root.WriteFile(KavriSoundDb::kVendorIniPath, "[QV_AUDIO_EFFECT]\n");
  GTEST_FLAG_SET(death_test_style, "fast");
  EXPECT_DEATH(
      {
        Domain gone("gone", 1041, 3002);
        std::shared_ptr<KavriSound> servant;
        ndk::SpAIBinder binder;  // made in the domain current at first use, kept
        {
          ScopedDomain in(gone);
          servant = ndk::SharedRefBase::make<KavriSound>();
          binder = servant->asBinder();
        }
        gone.Kill();  // a binder of a dead process cannot be registered
        registerKavriSound(servant);
      },
      "Check failed: status == STATUS_OK Failed to add KavriSound Factory, status=-");
}
