// The legacy effect loader and the parameter converter against a test
// legacy effect library loaded by the real dynamic loader. The library's
// own log (one line per load, command, release, unload) is the oracle.
#include <gtest/gtest.h>
#include <torvane/testing/log_capture.h>
#include <torvane/testing/temp_root.h>
#include <tvneffect/legacy_effect.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "effect_records.h"

namespace torvane::effect::testing {
namespace {

// Path of a built library variant outside the temporary root; TEST_LEGACY_EFFECT_DIR has to be
// defined by the build.
std::string Variant(const char* name) { return std::string(TEST_LEGACY_EFFECT_DIR) + "/" + name + ".so"; }

// Writes lower-case digits, high nibble first and without separators, exactly as the test library
// logs its payloads, so that expected events can be compared as plain strings.
std::string Hex(const void* bytes, size_t n) {
  static const char kHex[] = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    uint8_t b = static_cast<const uint8_t*>(bytes)[i];
    s += kHex[b >> 4];
    s += kHex[b & 15];
  }
  return s;
}

// Gives each test a fresh root and event log. The library reads both environment variables anew on
// every call, so a test can change the script between two calls without reloading anything. The
// variables belong to the whole process, which is why they are set and cleared around each test.
class LegacyEffect : public ::testing::Test {
 protected:
  void SetUp() override {
    logPath_ = root_.path() + "/legacy.log";
    // Must precede the first load: the library writes its "load" line from a constructor that runs
    // inside the dynamic loader, and without this variable the line is lost.
    setenv("TEST_LEGACY_EFFECT_LOG", logPath_.c_str(), 1);
    unsetenv("TEST_LEGACY_EFFECT_SCRIPT");
    // Type 0 (balance) is the good library where the device keeps it.
    root_.WriteFile("/vendor/lib/soundfx/libvornel.so", Slurp(Variant("test_legacy_effect_good")));
  }
  // Runs before the fixture's members are destroyed. An effect held by a derived fixture is
  // therefore released with logging off and without a scripted failure.
  void TearDown() override {
    unsetenv("TEST_LEGACY_EFFECT_LOG");
    unsetenv("TEST_LEGACY_EFFECT_SCRIPT");
  }
  static std::string Slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // The library's log lines so far; cleared after reading.
  std::vector<std::string> Events() {
    std::vector<std::string> lines;
    std::ifstream in(logPath_);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    std::remove(logPath_.c_str());
    return lines;
  }
  // An effect created in the balance library.
  std::unique_ptr<TvnLegacyEffect> Created() {
    auto effect = std::make_unique<TvnLegacyEffect>();
    EXPECT_EQ(effect->init(tvneffect::TVN_EFFECT_BALANCE), 0);
    EXPECT_EQ(effect->createEffect(tvneffect::ToEffectUuid(tvneffect::tvnEffectUUids[0]), 7, 9, 11), 0);
    Events();
    return effect;
  }

  torvane::testing::TempRoot root_;
  std::string logPath_;
};

TEST_F(LegacyEffect, InitLoadsTheTypesLibraryUnderTheRoot) {
  torvane::testing::LogCapture logs;
  // One value above the known types and one below zero; both must be turned down before any
  // library is opened, leaving the state as it was.
  for (int type : {7, -1}) {
    TvnLegacyEffect effect;
    EXPECT_EQ(effect.init(static_cast<tvneffect::tvn_effect_type_e>(type)), -22);
    EXPECT_TRUE(logs.Contains("init: Invalid type:" + std::to_string(type)));
    EXPECT_EQ(effect.state(), TvnLegacyEffect::STATE_NEW);
  }
  EXPECT_TRUE(Events().empty());  // nothing loaded

  // Type 1's library is not installed.
  TvnLegacyEffect missing;
  EXPECT_EQ(missing.init(tvneffect::TVN_EFFECT_HPEQ), -22);
  EXPECT_TRUE(logs.Contains("init: failed to load library /vendor/lib/soundfx/libquessan.so"));
  EXPECT_FALSE(missing.checkLibrary());

  {
    // The inner scope ends the object's life before the last check, so the "unload" line can be
    // tied to the destructor.
    TvnLegacyEffect effect;
    EXPECT_EQ(effect.state(), -1);
    EXPECT_EQ(effect.init(tvneffect::TVN_EFFECT_BALANCE), 0);
    EXPECT_EQ(effect.state(), TvnLegacyEffect::STATE_LOADED);
    // The reported path is the device path without the temporary root, although the file was
    // opened beneath that root.
    EXPECT_EQ(effect.libraryPath(), "/vendor/lib/soundfx/libvornel.so");
    EXPECT_TRUE(effect.checkLibrary());
    EXPECT_EQ(Events(), std::vector<std::string>{"load"});
  }
  EXPECT_EQ(Events(), std::vector<std::string>{"unload"});  // the destructor closes it
}

TEST_F(LegacyEffect, RefusedLibrariesAreClosedAgain) {
  struct Case {
    const char* variant;
    const char* message;
    std::vector<std::string> events;
  };
  // The events column tells the two kinds of failure apart: a file that never opened leaves no
  // line, while one that opened and was then refused must show "unload" as well, or its handle has
  // leaked. The major version sits in the upper 16 bits, so 00020000 is 2.0 and 00040000 is 4.0;
  // an older and a newer major are both refused.
  const Case cases[] = {
      {"no_such_library", "loadLibrary() failed to open", {}},
      {"test_legacy_effect_nosym", "loadLibrary() could not find symbol AELI", {"load", "unload"}},
      {"test_legacy_effect_badtag", "getLibrary() bad tag 41454c55 in lib info struct", {"load", "unload"}},
      {"test_legacy_effect_v2", "loadLibrary() bad lib version 00020000", {"load", "unload"}},
      {"test_legacy_effect_v4", "loadLibrary() bad lib version 00040000", {"load", "unload"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.variant);
    torvane::testing::LogCapture logs;
    TvnLegacyEffect effect;
    // Takes a path directly, bypassing the type lookup in init, which is how variants outside the
    // root can be tried.
    EXPECT_EQ(effect.loadLibrary(Variant(c.variant).c_str()), -22);
    EXPECT_TRUE(logs.Contains(c.message));
    EXPECT_EQ(Events(), c.events);
    EXPECT_FALSE(effect.checkLibrary());
  }
  TvnLegacyEffect effect;
  EXPECT_EQ(effect.loadLibrary(Variant("test_legacy_effect_good").c_str()), 0);
  // Unloads explicitly, so both lines are present while the object is still alive.
  effect.unloadLibrary();
  EXPECT_EQ(Events(), (std::vector<std::string>{"load", "unload"}));
}

TEST_F(LegacyEffect, CallsWithoutLibraryOrEffectAreRefused) {
  torvane::testing::LogCapture logs;
  TvnLegacyEffect effect;
  effect_descriptor_t descriptor;
  // First stage: no library at all. After init below, the same kind of calls are refused for the
  // second reason, a library without a created effect.
  EXPECT_EQ(effect.createEffect(effect_uuid_t{}, 0, 0, 0), -22);
  EXPECT_TRUE(logs.Contains("checkLibrary: Effect library not initialized"));
  EXPECT_EQ(effect.getDescriptor(&descriptor), -22);

  ASSERT_EQ(effect.init(tvneffect::TVN_EFFECT_BALANCE), 0);
  uint32_t replySize = 4;
  int32_t reply = 0;
  EXPECT_EQ(effect.getDescriptor(&descriptor), -22);
  EXPECT_EQ(effect.enable(true), -22);
  EXPECT_TRUE(logs.Contains("enable() Error! mHandle is NULL, return!"));
  EXPECT_EQ(effect.command(EFFECT_CMD_RESET, 0, nullptr, &replySize, &reply), -22);
  EXPECT_TRUE(logs.Contains("command() Error! mHandle is NULL, return!"));
  EXPECT_EQ(effect.process(nullptr, nullptr), -22);
  EXPECT_EQ(effect.releaseEffect(), -22);
  // Create, command, process and release each log a line in the library, so "load" alone proves
  // that none of them got through. The library's descriptor call logs nothing, so for
  // getDescriptor the return value is the only evidence.
  EXPECT_EQ(Events(), std::vector<std::string>{"load"});  // nothing reached the library
}

TEST_F(LegacyEffect, CreateKeepsIdsAndLogsTheUuid) {
  torvane::testing::LogCapture logs;
  TvnLegacyEffect effect;
  ASSERT_EQ(effect.init(tvneffect::TVN_EFFECT_BALANCE), 0);
  EXPECT_EQ(effect.sessionId(), -1);
  EXPECT_EQ(effect.createEffect(tvneffect::ToEffectUuid(tvneffect::tvnEffectUUids[0]), 7, 9, 11), 0);
  EXPECT_TRUE(logs.Contains("EffectCreate() UUID: 6F33B3A0-578E-11E5-892F-0002A5D5C51B"));
  EXPECT_EQ(effect.state(), TvnLegacyEffect::STATE_CREATED);
  EXPECT_EQ(effect.sessionId(), 7);
  EXPECT_EQ(effect.ioId(), 9);
  // The third number is merely kept by the wrapper: the library's create function receives a
  // session and an io, and has no parameter for it.
  EXPECT_EQ(effect.value(), 11);
  effect_descriptor_t descriptor;
  EXPECT_EQ(effect.getDescriptor(&descriptor), 0);
  EXPECT_STREQ(descriptor.name, "Test legacy effect");

  // The script is consulted at the moment of creation, so the effect created above is unaffected.
  setenv("TEST_LEGACY_EFFECT_SCRIPT", "create=-19", 1);
  TvnLegacyEffect failing;
  ASSERT_EQ(failing.init(tvneffect::TVN_EFFECT_BALANCE), 0);
  EXPECT_EQ(failing.createEffect(effect_uuid_t{}, 1, 2, 3), -19);
  EXPECT_TRUE(logs.Contains("EffectCreate() could not create fx"));
  // A failed create leaves the library loaded and stores no ids: the session stays at -1 instead
  // of becoming 1, so creation could be tried again on the same object.
  EXPECT_EQ(failing.state(), TvnLegacyEffect::STATE_LOADED);
  EXPECT_EQ(failing.sessionId(), -1);
}

TEST_F(LegacyEffect, EnableConfiguresOnceThenSwitches) {
  // The configuration field by field.
  EXPECT_EQ(gDefaultConfig.inputCfg.buffer.frameCount, 960u);
  EXPECT_EQ(gDefaultConfig.inputCfg.buffer.raw, nullptr);
  EXPECT_EQ(gDefaultConfig.inputCfg.samplingRate, 48000u);
  // The input and output channel values differ, 0xC here and 0x3 below, so neither side can be
  // copied from the other.
  EXPECT_EQ(gDefaultConfig.inputCfg.channels, 0xCu);
  EXPECT_EQ(gDefaultConfig.inputCfg.format, 5);
  EXPECT_EQ(gDefaultConfig.inputCfg.accessMode, 1);  // read
  EXPECT_EQ(gDefaultConfig.inputCfg.mask, 0x1F);
  EXPECT_EQ(gDefaultConfig.inputCfg.bufferProvider.getBuffer, nullptr);
  EXPECT_EQ(gDefaultConfig.inputCfg.bufferProvider.cookie, nullptr);
  EXPECT_EQ(gDefaultConfig.outputCfg.buffer.frameCount, 960u);
  EXPECT_EQ(gDefaultConfig.outputCfg.samplingRate, 48000u);
  EXPECT_EQ(gDefaultConfig.outputCfg.channels, 0x3u);
  EXPECT_EQ(gDefaultConfig.outputCfg.format, 5);
  EXPECT_EQ(gDefaultConfig.outputCfg.accessMode, 0);  // write
  EXPECT_EQ(gDefaultConfig.outputCfg.mask, 0x1F);
  // The struct holds pointers, so its size depends on the pointer width. With 4-byte pointers each
  // side takes 8 for the buffer, 8 for rate and channels, 12 for the provider and 4 for format,
  // access mode and mask: 32 bytes, twice.
  if (sizeof(void*) == 4) {
    EXPECT_EQ(sizeof(effect_config_t), 64u);
  }

  auto effect = Created();
  EXPECT_EQ(effect->enable(true), 0);
  // The raw bytes of the whole struct, pointers and any padding included, so the configuration
  // must reach the library byte for byte.
  const std::string config = Hex(&gDefaultConfig, sizeof(gDefaultConfig));
  // The order matters: 0 initialises, 1 sets the configuration and only then does 3 enable. The
  // later enable(true) sends 3 alone, since the first two belong to the first enable.
  EXPECT_EQ(Events(),
            (std::vector<std::string>{"command 0 0",
                                      "command 1 " + std::to_string(sizeof(effect_config_t)) + " " + config,
                                      "command 3 0"}));
  EXPECT_EQ(effect->state(), TvnLegacyEffect::STATE_ENABLED);
  EXPECT_EQ(effect->enable(true), 0);
  EXPECT_EQ(Events(), std::vector<std::string>{"command 3 0"});
  EXPECT_EQ(effect->enable(false), 0);
  EXPECT_EQ(Events(), std::vector<std::string>{"command 4 0"});
  EXPECT_EQ(effect->state(), TvnLegacyEffect::STATE_DISABLED);

  // The command's own result first, else the reply status.
  setenv("TEST_LEGACY_EFFECT_SCRIPT", "status3=-5", 1);
  // The command itself returns 0 here, so the -5 can only come from the 4-byte reply. With both
  // scripted, the -7 of the command wins.
  EXPECT_EQ(effect->enable(true), -5);
  setenv("TEST_LEGACY_EFFECT_SCRIPT", "status3=-5,ret3=-7", 1);
  EXPECT_EQ(effect->enable(true), -7);
  // The state was DISABLED before these two calls and both returned an error, so the state follows
  // what was requested and not what the effect answered.
  EXPECT_EQ(effect->state(), TvnLegacyEffect::STATE_ENABLED);
}

TEST_F(LegacyEffect, CommandAndProcessReachTheEffect) {
  auto effect = Created();
  int32_t data = 0x01020304;
  int32_t reply = 0;
  uint32_t replySize = sizeof(reply);
  setenv("TEST_LEGACY_EFFECT_SCRIPT", "status2=-3", 1);
  // Unlike enable, command does not fold the reply status into its result: it returns the
  // library's 0 and leaves the -3 for the caller to find in reply.
  EXPECT_EQ(effect->command(EFFECT_CMD_RESET, sizeof(data), &data, &replySize, &reply), 0);
  EXPECT_EQ(reply, -3);
  std::vector<float> samples(960 * 2);
  audio_buffer_t in{960, {samples.data()}};
  audio_buffer_t out{960, {samples.data()}};
  EXPECT_EQ(effect->process(&in, &out), 0);
  // The payload is the integer as it lies in memory, so 0x01020304 appears as 04030201 on a
  // little-endian machine.
  EXPECT_EQ(Events(), (std::vector<std::string>{"command 2 4 04030201", "process 960"}));
}

TEST_F(LegacyEffect, ReleaseAndDestruction) {
  auto effect = Created();
  EXPECT_EQ(effect->releaseEffect(), 0);
  EXPECT_EQ(effect->state(), TvnLegacyEffect::STATE_RELEASED);
  EXPECT_EQ(effect->sessionId(), -1);
  // The handle is gone after the first release, so the second is refused inside the wrapper; the
  // log below holds a single "release".
  EXPECT_EQ(effect->releaseEffect(), -22);
  EXPECT_EQ(Events(), std::vector<std::string>{"release"});

  // A failed release keeps the handle but the state is released all the same.
  auto kept = Created();
  setenv("TEST_LEGACY_EFFECT_SCRIPT", "release=-16", 1);
  EXPECT_EQ(kept->releaseEffect(), -16);
  EXPECT_EQ(kept->state(), TvnLegacyEffect::STATE_RELEASED);
  // The session id is still 7 because the handle was kept. The test library frees the effect only
  // when it answers 0, so that handle remains valid for another attempt.
  EXPECT_EQ(kept->sessionId(), 7);
  // Without this the release made by the destructor would fail too, and the test library would
  // never free the effect.
  unsetenv("TEST_LEGACY_EFFECT_SCRIPT");

  // Destruction releases what is left, then closes the library (the last
  // reference unloads it).
  effect.reset();
  kept.reset();
  // The first "release" is the failed attempt, logged before the library answers, and the second
  // comes from destroying kept. The first effect was released earlier and adds no line, nor does
  // closing its library, since kept still holds a reference.
  EXPECT_EQ(Events(), (std::vector<std::string>{"release", "release", "unload"}));
}

TEST(LegacyEffectUuid, StringToUuid) {
  effect_uuid_t uuid{};
  EXPECT_EQ(TvnLegacyEffect::stringToUuid("6f33b3a0-578e-11e5-892f-0002a5d5c51b", &uuid), 0);
  // The other conversion serves as the reference. The bytes are compared because the C struct has
  // no equality operator; its fields fill 16 bytes without padding.
  effect_uuid_t expected = tvneffect::ToEffectUuid("6f33b3a0-578e-11e5-892f-0002a5d5c51b");
  EXPECT_EQ(std::memcmp(&uuid, &expected, sizeof(uuid)), 0);
  // Partly valid strings must fail as well: the third has all five groups but only 10 of the 12
  // digits in the last one, and the fourth stops after the second group.
  for (const char* bad : {"", "nonsense", "6f33b3a0-578e-11e5-892f-0002a5d5c5", "6f33b3a0-578e"}) {
    EXPECT_EQ(TvnLegacyEffect::stringToUuid(bad, &uuid), -22) << bad;
  }
  EXPECT_EQ(TvnLegacyEffect::stringToUuid(nullptr, &uuid), -22);
}

// Adds a created balance effect to the fixture, held by shared_ptr because the converter is
// constructed from one.
class ParamConverter : public LegacyEffect {
 protected:
  void SetUp() override {
    // The base has to run first: it installs the library and sets the log path that Created()
    // depends on.
    LegacyEffect::SetUp();
    effect_ = Created();
  }
  std::shared_ptr<TvnLegacyEffect> effect_;
};

TEST_F(ParamConverter, SetSendsTheRecordAsSetParam) {
  TvnEffectParamConverter converter(effect_);
  const std::vector<uint8_t> record = Record(Int32(0), Int32(25));  // balance level 25: 20 bytes
  // A 12-byte header, a 4-byte parameter and a 4-byte value; the parameter is already a multiple
  // of 4, so no padding is added.
  ASSERT_EQ(record.size(), 20u);
  EXPECT_EQ(converter.setParametersToLegacyEffect(VendorParameter(record)), 0);
  EXPECT_EQ(Events(), std::vector<std::string>{"command 5 20 " + Hex(record.data(), record.size())});

  struct Case {
    const char* script;
    int expected;
  };
  // Both the reply status and the command's own result must come back unchanged. The converter
  // also uses -22 for its own refusals, so -38 and -5 are the cases that prove the number came
  // from the library.
  for (const Case& c : {Case{"status5=-22", -22}, Case{"status5=-38", -38}, Case{"ret5=-5", -5}}) {
    setenv("TEST_LEGACY_EFFECT_SCRIPT", c.script, 1);
    EXPECT_EQ(converter.setParametersToLegacyEffect(VendorParameter(record)), c.expected) << c.script;
  }
  // Drops the three commands just sent, so that the empty log checked further down means the
  // refused records never reached the library.
  Events();

  // Refused before anything is sent: no vendor extension, a record beyond
  // the room, no effect at all.
  torvane::testing::LogCapture logs;
  EXPECT_EQ(converter.setParametersToLegacyEffect(Parameter()), -22);
  EXPECT_TRUE(logs.Contains("Failed to convert AIDL parameter to legacy format"));
  // 12 + 4 + 1025 = 1041 bytes.
  EXPECT_EQ(
      converter.setParametersToLegacyEffect(VendorParameter(Record(Int32(0), std::vector<uint8_t>(1025)))),
      -22);
  EXPECT_TRUE(Events().empty());
  TvnEffectParamConverter none(nullptr);
  EXPECT_EQ(none.setParametersToLegacyEffect(VendorParameter(record)), -22);
  EXPECT_TRUE(logs.Contains("Invalid legacy effect handle"));
}

TEST_F(ParamConverter, GetAsksAndConvertsTheReply) {
  TvnEffectParamConverter converter(effect_);
  // Declares 4 value bytes but carries none, so the vector is 16 bytes long while its header
  // describes 20.
  const std::vector<uint8_t> request = Record(Int32(2), {}, 0, 4, 4);  // id 2, 4 value bytes wanted
  Parameter out;
  torvane::testing::LogCapture logs;
  // Debug lines would otherwise be filtered out before the capture sees them. The setting is
  // process-wide, so the previous level is kept and put back after the log checks.
  const int32_t priority = __android_log_set_minimum_priority(ANDROID_LOG_DEBUG);  // the dump lines
  ASSERT_EQ(converter.getParametersFromLegacyEffect(VendorParameter(request), &out), 0);
  // Size 12 + psize; the request's value bytes are not sent.
  std::vector<std::string> events = Events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0], "command 8 16 " + Hex(request.data(), 16));
  ASSERT_EQ(out.getTag(), Parameter::specific);
  // The test library fills the value with 0x40, 0x41 and so on, and the converter must return that
  // record with status 0.
  EXPECT_EQ(RecordOf(out.get<Parameter::specific>()), Record(Int32(2), {0x40, 0x41, 0x42, 0x43}));
  EXPECT_TRUE(logs.Contains("GetParam Input: status:0, psize:4 (padded:4), vsize:4, total:20"));
  EXPECT_TRUE(logs.Contains("GetParam Output: Param_p0:2"));
  // The same four bytes read as one little-endian integer: 0x43424140 is 1128415552.
  EXPECT_TRUE(logs.Contains("GetParam Output: Param_v0:1128415552"));
  __android_log_set_minimum_priority(priority);

  // A failed command; a reply declaring more than it returned; a reply
  // size beyond the reply record.
  for (const char* script : {"ret8=-5", "getvsize=600", "getreplysize=1037", "getreplysize=8"}) {
    setenv("TEST_LEGACY_EFFECT_SCRIPT", script, 1);
    Parameter refused;
    EXPECT_EQ(converter.getParametersFromLegacyEffect(VendorParameter(request), &refused), -22) << script;
    // The output parameter must stay untouched on failure, so a caller never sees half a reply.
    EXPECT_EQ(refused, Parameter()) << script;
  }
  unsetenv("TEST_LEGACY_EFFECT_SCRIPT");

  TvnEffectParamConverter none(nullptr);
  EXPECT_EQ(none.getParametersFromLegacyEffect(VendorParameter(request), &out), -22);
  EXPECT_EQ(converter.getParametersFromLegacyEffect(Parameter(), &out), -22);
  EXPECT_TRUE(logs.Contains("Failed to convert input AIDL parameter"));
}

TEST_F(ParamConverter, CreateParameterFromId) {
  TvnEffectParamConverter converter(effect_);
  // As in a get request, 204 value bytes are declared and none follow. The 16 bytes must pass
  // through as they are, without being trimmed or filled up to the declared size.
  const std::vector<uint8_t> request = Record(Int32(3), {}, 0, 4, 204);
  Parameter p = converter.createParameterFromId(VendorId(request));
  ASSERT_EQ(p.getTag(), Parameter::specific);
  EXPECT_EQ(RecordOf(p.get<Parameter::specific>()), request);

  torvane::testing::LogCapture logs;
  // An id that carries no vendor extension has no record to wrap, so the result is a default
  // Parameter and the refusal is visible only in the log.
  EXPECT_EQ(converter.createParameterFromId(Parameter::Id::make<Parameter::Id::commonTag>(Parameter::common)),
            Parameter());
  bool tagged = false;
  // The log tag is part of what is checked, so the lines are walked one by one; comparing find
  // with 0 requires the message to begin with the text.
  for (const auto& line : logs.Lines())
    tagged |= line.tag == "TvnEffectParam" && line.message.find("Not support id convert") == 0;
  EXPECT_TRUE(tagged);
}

}  // namespace
}  // namespace torvane::effect::testing
