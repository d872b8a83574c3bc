// The real program, vendor.torvane.kavrisound-service, under a path root:
// start-up with the audio services late or absent, clients in other
// processes (their real pid and uid, their death), a second process on the
// same root.
#include <aidl/vendor/torvane/hardware/kavrisound/BnKavriSoundClient.h>
#include <aidl/vendor/torvane/hardware/kavrisound/IKavriSound.h>
#include <android/binder_manager.h>
#include <android/binder_process.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <sstream>
#include <string>

#include "KavriSoundDb.h"
#include "effect_test_env.h"
#include "method_table.h"
#include "torvane/audio/hal_model.h"
#include "torvane/audio/testing/audio_server.h"
#include "torvane/testing/child_process.h"
#include "torvane/testing/temp_root.h"
#include "torvane/testing/watchdog.h"

namespace {

using namespace std::chrono_literals;
using aidl::vendor::torvane::hardware::kavrisound::BnKavriSoundClient;
using aidl::vendor::torvane::hardware::kavrisound::IKavriSound;
using torvane::testing::ChildProcess;
using torvane::testing::RunHostTool;
using torvane::testing::WaitUntil;

constexpr const char* kInstance = "vendor.torvane.hardware.kavrisound.IKavriSound/default";

// One path root for the whole program: a process makes its binder endpoint once.
torvane::testing::TempRoot& Root() {
  static torvane::testing::TempRoot* root = new torvane::testing::TempRoot();
  return *root;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The model's script lines of a set (by default every slot but DAP and Virtual:X):
// the effects allowed, the configuration and readiness replies.
std::string SetScript(const std::map<std::string, std::string>& config = effecttest::BasicConfig()) {
  std::string script;
  for (const auto& slot : effecttest::kSlots) {
    script +=
        std::string("effect ") + effecttest::AskedUuid(static_cast<int>(&slot - effecttest::kSlots)) + "\n";
    std::string key = std::string("tvn_effect_") + slot.name;
    script += "reply " + key + " " + key + "=1\n";
  }
  for (const auto& [k, v] : config) script += "reply " + k + " " + k + "=" + v + "\n";
  return script;
}

// A fresh device state: the INI, the database folder, the model's script.
void Prepare(const std::string& script, const std::string& effectIni = "") {
  const auto& root = Root();
  RunHostTool("/bin/rm", {"-rf", root.Map("/data/kavrisound"), root.Map("/data/vendor")});
  torvane::MakeDirs(root.Map("/data/kavrisound"));
  root.WriteFile(KavriSoundDb::kVendorIniPath, "[QV_AUDIO_EFFECT]\ndb_key_qv_audio_effect_balance=50\n" +
                                                   effectIni + "[QV_AUDIO_MANAGER]\n");
  root.WriteFile(torvane::audio::server::kScriptPath, script);
}

// The sqlite3 CLI on the program's database, as a reader beside it: it
// creates no file, and it waits out the program's write locks (each put is
// a transaction of its own) instead of answering "database is locked".
std::pair<int, std::string> Sql(const std::string& sql) {
  return RunHostTool(SQLITE3,
                     {"-readonly", "-cmd", ".timeout 10000", Root().Map(KavriSoundDb::kDbPath), sql});
}

std::string Tables() {
  auto [code, out] = Sql(".tables");
  return code == 0 ? out : "";
}

bool Registered() {
  struct stat st;
  return stat(Root()
                  .Map("/dev/socket/binder/services/vendor.torvane.hardware.kavrisound.IKavriSound%2fdefault")
                  .c_str(),
              &st) == 0;
}

std::shared_ptr<IKavriSound> Service() {
  ndk::SpAIBinder binder;
  WaitUntil(
      [&] {
        binder = ndk::SpAIBinder(AServiceManager_checkService(kInstance));
        return binder.get() != nullptr;
      },
      30s);
  return IKavriSound::fromBinder(binder);
}

std::string Dump(const std::shared_ptr<IKavriSound>& service) {
  std::string path = Root().Map("/data/dump.txt");
  FILE* f = fopen(path.c_str(), "w+");
  EXPECT_NE(f, nullptr);
  EXPECT_EQ(AIBinder_dump(service->asBinder().get(), fileno(f), nullptr, 0), STATUS_OK);
  fclose(f);
  return ReadFile(path);
}

// Every getter of the second method table (oracle/kavrisound_methods.txt)
// called by its code with each argument 0, 1 and 2 (and any extra values
// given for it), its whole reply as hex by call; the HAL text read (code
// 46) and the effect parameter read (code 80) are not settings.
std::map<std::string, std::string> Answers(const std::shared_ptr<IKavriSound>& service,
                                           const std::map<std::string, std::vector<int>>& extra) {
  std::map<std::string, std::string> answers;
  for (const servicetest::MethodRow& row : servicetest::Methods()) {
    const std::string& name = row.name;
    if (name.find("_get") == std::string::npos && name.find("_is") == std::string::npos) continue;
    if (std::any_of(row.argTypes.begin(), row.argTypes.end(),
                    [](const std::string& t) { return t != "int"; }))
      continue;
    std::vector<int> values = {0, 1, 2};
    if (auto it = extra.find(name); it != extra.end())
      values.insert(values.end(), it->second.begin(), it->second.end());
    std::vector<std::vector<int>> calls = {{}};
    for (size_t a = 0; a < row.argTypes.size(); ++a) {
      std::vector<std::vector<int>> longer;
      for (const auto& c : calls)
        for (int v : values) {
          longer.push_back(c);
          longer.back().push_back(v);
        }
      calls = longer;
    }
    for (const auto& args : calls) {
      AParcel* parcel = nullptr;
      AIBinder* binder = service->asBinder().get();
      EXPECT_EQ(AIBinder_prepareTransaction(binder, &parcel), STATUS_OK);
      std::string key = name + "(";
      for (int v : args) {
        AParcel_writeInt32(parcel, v);
        key += std::to_string(v) + ",";
      }
      key += ")";
      AParcel* reply = nullptr;
      EXPECT_EQ(AIBinder_transact(binder, static_cast<transaction_code_t>(row.code), &parcel, &reply, 0),
                STATUS_OK)
          << key;
      if (reply == nullptr) continue;
      std::vector<uint8_t> bytes(static_cast<size_t>(AParcel_getDataSize(reply)));
      EXPECT_EQ(AParcel_marshal(reply, bytes.data(), 0, bytes.size()), STATUS_OK) << key;
      AParcel_delete(reply);
      std::string hex;
      char b[3];
      for (uint8_t c : bytes) {
        snprintf(b, sizeof b, "%02x", c);
        hex += b;
      }
      answers[key] = hex;
    }
  }
  return answers;
}

// Both tables as the sqlite3 CLI reads them, a row a line.
std::string StoredRows() {
  auto [code, out] =
      Sql("select 'M', db_key, hex(db_value) from QV_AUDIO_MANAGER union all "
          "select 'E', db_key, hex(db_value) from QV_AUDIO_EFFECT order by 1, 2;");
  EXPECT_EQ(code, 0) << out;
  return out;
}

// Once the program answers calls (a stale registration of a killed one does not).
std::shared_ptr<IKavriSound> Answering() {
  std::shared_ptr<IKavriSound> service;
  WaitUntil(
      [&] {
        service = Service();
        bool on = false;
        return service != nullptr && service->AudioManager_isSpeakerEnabled(&on).isOk();
      },
      30s);
  return service;
}

class Recorder : public BnKavriSoundClient {
 public:
  ndk::ScopedAStatus onKavriSoundEvent(int32_t event, const std::vector<int32_t>& data) override {
    std::lock_guard<std::mutex> lock(mu);
    events.emplace_back(event, data);
    return ndk::ScopedAStatus::ok();
  }
  std::mutex mu;
  std::vector<std::pair<int32_t, std::vector<int32_t>>> events;
};

}  // namespace

// With no audio services the program makes its tables, sends no HAL text,
// registers nothing, and keeps waiting until it is ended.
TEST(KavriSoundProgram, WaitsForTheAudioServicesWithoutLimit) {
  torvane::testing::Watchdog watchdog(120s, "program wait");
  Prepare(SetScript());  // the set described, but no "services" line
  ChildProcess program;
  ASSERT_TRUE(program.Start(SERVICE_PROGRAM, {}));
  // The manager's table is made first, the effects' in a transaction of its own after it.
  ASSERT_TRUE(WaitUntil(
      [] {
        const std::string tables = Tables();
        return tables.find("QV_AUDIO_MANAGER") != std::string::npos &&
               tables.find("QV_AUDIO_EFFECT") != std::string::npos;
      },
      30s))
      << program.Output();
  // The tables exist once made; filling their rows (one synchronous put each) can take seconds more.
  ASSERT_TRUE(WaitUntil(
      [&] { return program.Output().find("start waiting for audioserver...") != std::string::npos; }, 60s))
      << program.Output();
  EXPECT_FALSE(WaitUntil([] { return Registered(); }, 1500ms));
  EXPECT_TRUE(program.Running());
  EXPECT_EQ(ReadFile(Root().Map(torvane::audio::hal::kMirrorPath)), "");
  EXPECT_EQ(program.Output().find("success, waited for"), std::string::npos);
  program.Signal(SIGKILL);
  EXPECT_EQ(program.WaitExit(10s), std::optional<int>(-SIGKILL));
}

// The audio services appear 300 ms and 600 ms late: the program registers
// after them; clients in other processes are seen with their own pid and
// uid, get events, and leave when killed; a second process on the same root
// keeps the values.
TEST(KavriSoundProgram, ServesOtherProcesses) {
  torvane::testing::Watchdog watchdog(200s, "program serving");
  Prepare(SetScript() + "services 300 600\n");
  ABinderProcess_startThreadPool();
  ChildProcess program;
  ASSERT_TRUE(program.Start(SERVICE_PROGRAM, {}));
  ASSERT_TRUE(WaitUntil([] { return Registered(); }, 30s)) << program.Output();
  std::string out = program.Output();
  size_t flinger = out.find("for media.audio_flinger");
  size_t policy = out.find("for media.audio_policy");
  ASSERT_NE(flinger, std::string::npos) << out;
  ASSERT_NE(policy, std::string::npos) << out;
  EXPECT_LT(flinger, policy);
  EXPECT_LT(out.find("start waiting for audioserver..."), flinger);
  EXPECT_NE(ReadFile(Root().Map(torvane::audio::hal::kMirrorPath)), "");

  auto service = Service();
  ASSERT_NE(service, nullptr);
  int32_t r = -1;
  ASSERT_TRUE(service->AudioEffect_setBalance(35, &r).isOk());
  EXPECT_EQ(r, 0);
  auto recorder = ndk::SharedRefBase::make<Recorder>();
  ASSERT_TRUE(service->registerClient(recorder, &r).isOk());
  EXPECT_EQ(r, 0);

  ChildProcess client;
  ASSERT_TRUE(client.Start(CLIENT_CHILD, {}));
  ASSERT_TRUE(WaitUntil([&] { return client.Output().find("registered") != std::string::npos; }, 30s))
      << client.Output();
  std::string text = Dump(service);
  const std::string me = "client: " + std::to_string(getpid()) + ", uid: " + std::to_string(getuid()) + "\n";
  const std::string child =
      "client: " + std::to_string(client.pid()) + ", uid: " + std::to_string(getuid()) + "\n";
  EXPECT_NE(text.find(me), std::string::npos) << text;
  EXPECT_NE(text.find(child), std::string::npos) << text;
  {
    std::lock_guard<std::mutex> lock(recorder->mu);
    ASSERT_EQ(recorder->events.size(), 1u);
    EXPECT_EQ(recorder->events[0], std::make_pair(55, std::vector<int32_t>{88}));
  }
  EXPECT_TRUE(WaitUntil([&] { return client.Output().find("event 55 size 1") != std::string::npos; }, 10s));
  client.Signal(SIGKILL);
  EXPECT_TRUE(WaitUntil([&] { return Dump(service).find(child) == std::string::npos; }, 20s));
  EXPECT_TRUE(WaitUntil([&] { return program.Output().find("death...") != std::string::npos; }, 10s));

  program.Signal(SIGKILL);
  EXPECT_EQ(program.WaitExit(10s), std::optional<int>(-SIGKILL));
  ChildProcess second;
  ASSERT_TRUE(second.Start(SERVICE_PROGRAM, {}));
  ASSERT_TRUE(WaitUntil(
      [&] {
        auto s = Service();
        return s != nullptr && s->AudioEffect_getBalance(&r).isOk();
      },
      30s))
      << second.Output();
  EXPECT_EQ(r, 35);
}

// The road of one setting: a client's call reaches the effect library
// through the effect factory, whose HAL text (decoded in Python) carries
// the record, and the value is stored (the sqlite3 CLI reads it).
TEST(KavriSoundProgram, RoadOfOneSetting) {
  torvane::testing::Watchdog watchdog(200s, "road");
  const auto& root = Root();
  std::string script = SetScript(effecttest::FullConfig());
  torvane::MakeDirs(root.Map("/vendor/lib/soundfx"));
  const std::pair<const char*, const char*> libraries[] = {{"libjorvandelaidl.so", LIB_DAP},
                                                           {"libtesmirelaidl.so", LIB_VIRTUALX},
                                                           {"libsendavoraidl.so", LIB_SURROUND}};
  for (const auto& [name, file] : libraries) {
    std::string link = root.Map(std::string("/vendor/lib/soundfx/") + name);
    unlink(link.c_str());
    ASSERT_EQ(symlink(file, link.c_str()), 0);
  }
  script +=
      "library 34033483-c5e9-4ff6-8b6b-0002a5d5c51b 86cafba6-3ff3-485d-b8df-0de96b34b272 "
      "/vendor/lib/soundfx/libjorvandelaidl.so\n";
  script +=
      "library 5112a99e-b8b9-4c5e-91fd-a804d29c36b2 61821587-ce3c-4aac-9122-86d874ea1fb1 "
      "/vendor/lib/soundfx/libtesmirelaidl.so\n";
  script +=
      "library c656ec6f-d6be-4e7f-854b-1218077f3915 c8459cd3-4400-4859-b76b-e12cc2aa67ce "
      "/vendor/lib/soundfx/libsendavoraidl.so\n";
  Prepare(script + "services 0 0\n",
          "ini_key_qv_audio_effect_dap_version=1\nini_key_qv_audio_effect_virtualx_version=4\n");
  ChildProcess program;
  ASSERT_TRUE(program.Start(SERVICE_PROGRAM, {}));
  ASSERT_TRUE(WaitUntil([] { return Registered(); }, 30s)) << program.Output();
  auto service = Service();
  ASSERT_NE(service, nullptr);
  auto texts = [&](const char* key) {
    auto [code, out] = RunHostTool(PYTHON3, {std::string(ORACLE_DIR) + "/hal_effect_texts.py",
                                             root.Map(torvane::audio::hal::kMirrorPath), key});
    EXPECT_EQ(code, 0) << out;
    std::vector<std::string> lines;
    std::stringstream ss(out);
    std::string line;
    while (std::getline(ss, line)) lines.push_back(line);
    return lines;
  };
  auto stored = [&](const std::string& key) {
    auto [code, out] = Sql("select hex(db_value) from QV_AUDIO_EFFECT where db_key='" + key + "';");
    EXPECT_EQ(code, 0) << out;
    return out;
  };
  int32_t r = -1;
  ASSERT_TRUE(service->AudioEffect_setDapParam(1000, 3, &r).isOk());
  EXPECT_EQ(r, 0);
  std::vector<std::string> dap = texts("effect_dap");
  ASSERT_FALSE(dap.empty()) << program.Output();
  EXPECT_EQ(dap.back(), "effect_dap: 0 4 4 0 3");
  ASSERT_TRUE(service->AudioEffect_setDtsVirtualXEnabled(true, &r).isOk());
  EXPECT_EQ(r, 0);
  std::vector<std::string> vx = texts("effect_virtualx");
  ASSERT_FALSE(vx.empty());
  EXPECT_EQ(vx.back(), "effect_virtualx: 0 4 4 82 1");
  ASSERT_TRUE(service->AudioEffect_setVirtualSurroundEnabled(false, &r).isOk());
  EXPECT_EQ(r, 0);
  std::vector<std::string> vs = texts("effect_virtual_surround");
  ASSERT_FALSE(vs.empty());
  EXPECT_EQ(vs.back(), "effect_virtual_surround: 0 4 4 0 0");
  EXPECT_EQ(stored("db_key_qv_audio_effect_virtualsurround_enable"), "00000000\n");
  EXPECT_EQ(stored("db_key_qv_audio_effect_virtualx_enabled").substr(0, 8), "01000000");
  program.Signal(SIGKILL);
}

// A second program process on the same root: every setting set through the
// first is kept. Each getter answers the same, byte for byte, and no stored
// row changed with the second start.
TEST(KavriSoundProgram, SecondProcessKeepsEveryValue) {
  torvane::testing::Watchdog watchdog(200s, "second process");
  Prepare(SetScript() + "services 0 0\n");
  ABinderProcess_startThreadPool();
  ChildProcess first;
  ASSERT_TRUE(first.Start(SERVICE_PROGRAM, {}));
  std::shared_ptr<IKavriSound> service = Answering();
  ASSERT_NE(service, nullptr) << first.Output();
  struct Setter {
    const char* what;
    std::function<ndk::ScopedAStatus(int32_t*)> call;
  };
  auto& s = service;
  const std::vector<Setter> setters = {
      {"balance", [&](int32_t* r) { return s->AudioEffect_setBalance(35, r); }},
      {"treble", [&](int32_t* r) { return s->AudioEffect_setTreble(70, r); }},
      {"bass", [&](int32_t* r) { return s->AudioEffect_setBass(20, r); }},
      {"sound mode", [&](int32_t* r) { return s->AudioEffect_setSoundMode(2, r); }},
      {"virtual surround", [&](int32_t* r) { return s->AudioEffect_setVirtualSurroundEnabled(false, r); }},
      {"DPE", [&](int32_t* r) { return s->AudioEffect_setDpeParam(1200, 500, r); }},
      {"speaker", [&](int32_t* r) { return s->AudioManager_setSpeakerEnabled(false, r); }},
      {"all delay", [&](int32_t* r) { return s->AudioManager_setAudioOutputAllDelay(40, r); }},
      {"device delay", [&](int32_t* r) { return s->AudioManager_setOutputDeviceDelay(1, 1, 25, r); }},
      {"force DDP", [&](int32_t* r) { return s->AudioManager_setForceDDPEnabled(true, r); }},
      {"dialog enhancer", [&](int32_t* r) { return s->AudioManager_setDialogEnhancerLevel(2, r); }},
      {"prescale", [&](int32_t* r) { return s->AudioManager_setAudioPrescale(1, 5, r); }},
      {"post gain", [&](int32_t* r) { return s->AudioManager_setAudioPostGain(1, 6, r); }},
      {"mic gain", [&](int32_t* r) { return s->AudioManager_setMicGain(1, 7, r); }},
      {"SoC DRC", [&](int32_t* r) { return s->AudioManager_setSocDrcInfo(-20.5f, 30, 40, r); }},
      {"PEQ band", [&](int32_t* r) { return s->AudioManager_setPeqData(1, 2, 1000, 3.5f, 0.75f, r); }},
  };
  for (const Setter& setter : setters) {
    int32_t r = -99;
    EXPECT_TRUE(setter.call(&r).isOk()) << setter.what;
    EXPECT_EQ(r, 0) << setter.what;
  }
  const std::map<std::string, std::vector<int>> extra = {{"AudioEffect_getDpeParam", {1200}}};
  const std::map<std::string, std::string> before = Answers(service, extra);
  EXPECT_GT(before.size(), 60u);
  const std::string rows = StoredRows();
  EXPECT_NE(rows.find("E|db_key_qv_audio_effect_balance|23000000"), std::string::npos) << rows;
  first.Signal(SIGKILL);
  EXPECT_EQ(first.WaitExit(10s), std::optional<int>(-SIGKILL));

  ChildProcess second;
  ASSERT_TRUE(second.Start(SERVICE_PROGRAM, {}));
  ASSERT_TRUE(
      WaitUntil([&] { return second.Output().find("success, waited for") != std::string::npos; }, 60s))
      << second.Output();
  service = Answering();
  ASSERT_NE(service, nullptr) << second.Output();
  const std::map<std::string, std::string> after = Answers(service, extra);
  for (const auto& [call, answer] : before) {
    auto it = after.find(call);
    ASSERT_NE(it, after.end()) << call;
    EXPECT_EQ(it->second, answer) << call;
  }
  EXPECT_EQ(after.size(), before.size());
  EXPECT_EQ(StoredRows(), rows);
  second.Signal(SIGKILL);
  EXPECT_EQ(second.WaitExit(10s), std::optional<int>(-SIGKILL));
}
