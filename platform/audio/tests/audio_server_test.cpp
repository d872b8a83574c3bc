// The audio client library over the audio server model: HAL texts, effects
// of the scripted engine, tracks, the port list and its callbacks, restarts
// and scripts.
#include <Volume.h>
#include <binder/IServiceManager.h>
#include <cutils/properties.h>
#include <gtest/gtest.h>
#include <media/AidlConversion.h>
#include <media/AudioEffect.h>
#include <media/AudioParameter.h>
#include <media/AudioSystem.h>
#include <media/AudioTrack.h>
#include <torvane/audio/hal_model.h>
#include <torvane/audio/server_model.h>
#include <torvane/audio/testing/audio_server.h>
#include <torvane/testing/temp_root.h>
#include <torvane/testing/watchdog.h>

#include <atomic>
#include <cstddef>
#include <cstring>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using android::AudioEffect;
using android::AudioSystem;
using android::AudioTrack;
using android::sp;
using android::String8;
using torvane::testing::Scaled;
using torvane::testing::WaitUntil;
using torvane::testing::Watchdog;
namespace server = torvane::audio::server;
namespace hal = torvane::audio::hal;

// One path root for the whole program: the binder endpoint and the services
// are made once per process.
class RootEnvironment : public ::testing::Environment {
 public:
  // The root is made here rather than in a constructor, so it exists from just before the first
  // test until after the last one.
  void SetUp() override { root_ = std::make_unique<torvane::testing::TempRoot>(); }
  void TearDown() override { root_.reset(); }

 private:
  std::unique_ptr<torvane::testing::TempRoot> root_;
};
// The variable exists for its initializer: it registers the environment during static
// initialization, before the tests run. GoogleTest takes ownership of the object.
const auto* const kRoot = ::testing::AddGlobalTestEnvironment(new RootEnvironment);

// In script text these are 12345678-1234-11ee-8000-0242ac120002 and
// 87654321-4321-11ee-8000-0242ac120003; the script tests below rely on the two forms matching.
constexpr effect_uuid_t kAllowed = {0x12345678, 0x1234, 0x11ee, 0x8000, {0x02, 0x42, 0xac, 0x12, 0x00, 0x02}};
constexpr effect_uuid_t kOther = {0x87654321, 0x4321, 0x11ee, 0x8000, {0x02, 0x42, 0xac, 0x12, 0x00, 0x03}};

android::content::AttributionSourceState Source() {
  android::content::AttributionSourceState s;
  s.packageName = "audio_server_test";
  return s;
}

// A record: header, parameter padded to 4, value; `vroom` value bytes of room.
std::vector<uint8_t> Record(const std::vector<uint8_t>& param, const std::vector<uint8_t>& value,
                            size_t vroom = 0) {
  // psize keeps the unpadded size while the value starts at the padded offset. A 5-byte parameter
  // with a 3-byte value gives psize 5, the value at 12 + 8 = 20 and 23 bytes in total. Padding and
  // unused room stay zero.
  size_t vsize = std::max(value.size(), vroom);
  std::vector<uint8_t> r(sizeof(effect_param_t) + effect_param_pad4(param.size()) + vsize, 0);
  auto* p = reinterpret_cast<effect_param_t*>(r.data());
  p->psize = static_cast<uint32_t>(param.size());
  p->vsize = static_cast<uint32_t>(vsize);
  std::copy(param.begin(), param.end(), r.begin() + sizeof(effect_param_t));
  std::copy(value.begin(), value.end(), r.begin() + sizeof(effect_param_t) + effect_param_pad4(param.size()));
  return r;
}

// The pointer looks into r's own storage, so it holds only while r is neither resized nor
// destroyed.
effect_param_t* AsParam(std::vector<uint8_t>& r) { return reinterpret_cast<effect_param_t*>(r.data()); }

// Takes the length from the header, not from the vector: after a get has lowered vsize from 8 to
// 3, just the three answered bytes come back.
std::vector<uint8_t> ValueOf(std::vector<uint8_t>& r) {
  effect_param_t* p = AsParam(r);
  const uint8_t* v = r.data() + sizeof(effect_param_t) + effect_param_pad4(p->psize);
  return {v, v + p->vsize};
}

class AudioServerTest : public ::testing::Test {
 protected:
  // Both models keep their state for the whole process, so effects, scripted failures and log
  // entries of an earlier test would otherwise show up in this one.
  void SetUp() override {
    server::reset();
    hal::reset();
  }
  // Callbacks still queued must finish before the next test resets the models, or they would be
  // counted there or touch objects that are gone.
  void TearDown() override { EXPECT_TRUE(server::waitCallbacksIdle(Scaled(5000ms))); }
  Watchdog watchdog_{Scaled(60000ms), "audio server test"};
};

// Records what each callback saw and on which thread.
class PortCallback : public AudioSystem::AudioPortCallback {
 public:
  // Runs on the callback thread and is read without a lock, so set it before the callback is
  // registered.
  std::function<void()> onPorts;
  std::atomic<int> ports{0}, patches{0}, died{0};
  std::atomic<bool> onCallerThread{false};
  // Taken when the object is constructed, so the callback must be created on the thread that later
  // makes the calls.
  std::thread::id caller = std::this_thread::get_id();

  void onAudioPortListUpdate() override {
    note();
    ++ports;
    if (onPorts) onPorts();
  }
  void onAudioPatchListUpdate() override {
    note();
    ++patches;
  }
  void onServiceDied() override {
    note();
    ++died;
  }

 private:
  void note() {
    // The flag is only ever raised, so one callback on the calling thread is enough to fail a
    // later check.
    if (std::this_thread::get_id() == caller) onCallerThread = true;
  }
};

TEST(AudioLayout, PlatformSizes) {
  // Three 4-byte words, status, psize and vsize; the literal offsets in hand-built records depend
  // on this.
  EXPECT_EQ(sizeof(effect_param_t), 12u);
  EXPECT_EQ(sizeof(effect_uuid_t), 16u);
  // Two uuids (32), two 4-byte words (8), two 2-byte fields (4) and two 64-byte names (128) make
  // 172.
  EXPECT_EQ(sizeof(effect_descriptor_t), 172u);
  EXPECT_EQ(sizeof(effect_config_t), 2 * sizeof(buffer_config_t));
  // The size follows the pointer width. With 4-byte pointers it is 8 + 4 + 4 + 12 + 4 = 32; with
  // 8-byte pointers 16 + 4 + 4 + 24 + 4 = 52, which alignment rounds up to 56.
  EXPECT_EQ(sizeof(buffer_config_t), sizeof(void*) == 4 ? 32u : 56u);
  EXPECT_EQ(offsetof(buffer_config_t, samplingRate), sizeof(audio_buffer_t));
  audio_patch patch;
  EXPECT_EQ(sizeof patch.sources / sizeof patch.sources[0], 16u);
  EXPECT_EQ(sizeof patch.sinks / sizeof patch.sinks[0], 16u);
  // Command numbers travel as plain integers between a client and an effect library, so they are
  // pinned by value and not just by name.
  EXPECT_EQ(EFFECT_CMD_INIT, 0);
  EXPECT_EQ(EFFECT_CMD_SET_CONFIG, 1);
  EXPECT_EQ(EFFECT_CMD_ENABLE, 3);
  EXPECT_EQ(EFFECT_CMD_DISABLE, 4);
  EXPECT_EQ(EFFECT_CMD_SET_PARAM, 5);
  EXPECT_EQ(EFFECT_CMD_GET_PARAM, 8);
}

TEST(AudioParameterTest, AddRemoveFormat) {
  android::AudioParameter p;
  EXPECT_EQ(p.add(String8("vx_mode"), String8("3")), android::OK);
  EXPECT_EQ(p.add(String8("a_key"), String8("x")), android::OK);
  // Adding a key that exists is refused and does not overwrite: vx_mode is still 3 in the text
  // below. The text lists keys in sorted order, not in the order they were added.
  EXPECT_EQ(p.add(String8("vx_mode"), String8("4")), android::ALREADY_EXISTS);
  EXPECT_STREQ(p.toStringImpl(true).c_str(), "a_key=x;vx_mode=3");
  // With false the values are left out and just the keys are written.
  EXPECT_STREQ(p.toStringImpl(false).c_str(), "a_key;vx_mode");
  EXPECT_EQ(p.remove(String8("a_key")), android::OK);
  EXPECT_EQ(p.remove(String8("a_key")), android::BAD_VALUE);
  EXPECT_STREQ(p.toStringImpl(true).c_str(), "vx_mode=3");
  EXPECT_EQ(p.remove(String8("vx_mode")), android::OK);
  EXPECT_STREQ(p.toStringImpl(true).c_str(), "");

  // The text is split at ";" and each piece at its first "=". So "c=x=y" keeps "x=y" as its value,
  // "flag" gets an empty value, and the pieces without a key ("=bad" and the empty one) are
  // dropped.
  android::AudioParameter parsed(String8("b=2;a=1;flag;=bad;;c=x=y"));
  EXPECT_STREQ(parsed.toStringImpl(true).c_str(), "a=1;b=2;c=x=y;flag=");
  int v = 0;
  EXPECT_EQ(parsed.getInt(String8("b"), v), android::OK);
  EXPECT_EQ(v, 2);
}

TEST(AidlConversionTest, UidAndPorts) {
  EXPECT_EQ(*android::legacy2aidl_uid_t_int32_t(1000), 1000);
  // 0x80000000 is one more than an int32_t can hold, so the conversion reports an error instead of
  // turning negative.
  EXPECT_FALSE(android::legacy2aidl_uid_t_int32_t(0x80000000u).ok());
  EXPECT_EQ(android::legacy2aidl_uid_t_int32_t(0x80000000u).error(), android::BAD_VALUE);

  struct Case {
    audio_devices_t type;
    // The direction the caller claims; it must agree with the device type, as the fifth row shows
    // by asking for SPDIF, an output, as an input.
    bool isInput;
    bool ok;
  } cases[] = {
      {AUDIO_DEVICE_OUT_SPDIF, false, true},
      {AUDIO_DEVICE_OUT_FM, false, true},
      {AUDIO_DEVICE_IN_TV_TUNER, true, true},
      {AUDIO_DEVICE_OUT_HDMI_ARC, false, true},
      {AUDIO_DEVICE_OUT_SPDIF, true, false},  // direction mismatch
      {0x20000000u, false, false},            // no AIDL form
  };
  for (const Case& c : cases) {
    audio_port_v7 legacy = server::devicePort(9, c.type, "port", "addr");
    auto port = android::legacy2aidl_audio_port_v7_AudioPort(legacy, c.isInput);
    ASSERT_EQ(port.ok(), c.ok) << std::hex << c.type;
    // A failed result holds no value, so the dereferences below must not be reached for it.
    if (!c.ok) continue;
    EXPECT_EQ(port->id, 9);
    EXPECT_EQ(port->name, "port");
    EXPECT_EQ(port->ext.device.device.address, "addr");
    // Converts the description back to the legacy type, so two types that shared one description
    // would be noticed.
    EXPECT_EQ(*android::aidl2legacy_AudioDeviceDescription_audio_devices_t(port->ext.device.device.type),
              c.type);
  }
  audio_port_v7 unterminated = server::devicePort(1, AUDIO_DEVICE_OUT_SPEAKER, "x");
  // Fills the whole array so that no terminating NUL is left; the conversion must refuse such a
  // name rather than read on past it.
  std::memset(unterminated.name, 'a', sizeof unterminated.name);
  EXPECT_FALSE(android::legacy2aidl_audio_port_v7_AudioPort(unterminated, false).ok());
}

TEST(AidlConversionDeathTest, ValueOrFatalNamesFunctionAndLine) {
  // 0xFFFFFFFE does not fit an int32_t, so the macro aborts. The death test runs this in a process
  // of its own, and the abort does not end the other tests.
  auto convert = [] { return VALUE_OR_FATAL(android::legacy2aidl_uid_t_int32_t(0xFFFFFFFEu)); };
  EXPECT_DEATH(convert(), "Function: .* Line: [0-9]+ Failed result \\(BAD_VALUE\\)");
}

TEST_F(AudioServerTest, HalTextsInOrderWithHandleAndScriptedReplies) {
  EXPECT_EQ(AudioSystem::setParameters(String8("hal_param_tv_mute=1")), android::OK);
  EXPECT_EQ(AudioSystem::setParameters(42, String8("picture_mode=PQ_MODE_GAME")), android::OK);
  // The first reply is bound to handle 42, the second to no handle. The one-time reply goes before
  // the standing one and is used up by the first read, so the read on handle 7 gets "=0" again.
  hal::scriptReply("tvn_effect_dap", "tvn_effect_dap=1", 42);
  hal::scriptReply("dolby_ms12_enable", "dolby_ms12_enable=0");
  hal::scriptNextReply("dolby_ms12_enable", "dolby_ms12_enable=1");
  EXPECT_STREQ(AudioSystem::getParameters(42, String8("tvn_effect_dap")).c_str(), "tvn_effect_dap=1");
  EXPECT_STREQ(AudioSystem::getParameters(String8("tvn_effect_dap")).c_str(), "");  // only on handle 42
  EXPECT_STREQ(AudioSystem::getParameters(String8("dolby_ms12_enable")).c_str(), "dolby_ms12_enable=1");
  EXPECT_STREQ(AudioSystem::getParameters(7, String8("dolby_ms12_enable")).c_str(), "dolby_ms12_enable=0");

  // A count of 1 fails a single call. The failed text does not reach the HAL, which is why
  // "lost=1" is missing from the expected log while "kept=1" is there.
  server::failCall("setParameters", android::PERMISSION_DENIED, 1);
  EXPECT_EQ(AudioSystem::setParameters(String8("lost=1")), android::PERMISSION_DENIED);
  EXPECT_EQ(AudioSystem::setParameters(String8("kept=1")), android::OK);

  std::vector<hal::Entry> log = hal::log();
  // Tuples let the whole log be compared at once, order included. Reads are logged too, even the
  // one on handle 0 that got an empty answer.
  std::vector<std::tuple<int, bool, std::string>> got;
  for (const hal::Entry& e : log) got.emplace_back(e.io, e.get, e.text);
  std::vector<std::tuple<int, bool, std::string>> want = {
      {0, false, "hal_param_tv_mute=1"},
      {42, false, "picture_mode=PQ_MODE_GAME"},
      {42, true, "tvn_effect_dap"},
      {0, true, "tvn_effect_dap"},
      {0, true, "dolby_ms12_enable"},
      {7, true, "dolby_ms12_enable"},
      {0, false, "kept=1"},
  };
  EXPECT_EQ(got, want);
}

TEST_F(AudioServerTest, EffectsOfTheScriptedEngine) {
  server::allowEffect(kAllowed);
  // An effect can be asked for by type or by implementation uuid. A scripted failure wins over an
  // allowed effect, and with neither uuid the request is refused as BAD_VALUE.
  struct Case {
    const effect_uuid_t* type;
    const effect_uuid_t* uuid;
    const char* failure;  // a scripted "createEffect" failure, or null
    android::status_t want;
  } cases[] = {
      {nullptr, &kAllowed, nullptr, android::OK},
      {&kAllowed, nullptr, nullptr, android::OK},
      {nullptr, &kOther, nullptr, android::NAME_NOT_FOUND},
      {nullptr, &kAllowed, "createEffect", android::NO_INIT},
      {nullptr, nullptr, nullptr, android::BAD_VALUE},
  };
  for (const Case& c : cases) {
    // Armed for one call, which the set() below uses up, so it does not leak into the next row.
    if (c.failure) server::failCall(c.failure, android::NO_INIT, 1);
    // The object lives for one row. Its release at the end of the loop body is what lets the next
    // row expect a count of exactly 0 or 1.
    sp<AudioEffect> fx = new AudioEffect(Source());
    // Session 25 and handle 13 are unlike the defaults, so finding them in the server's state
    // shows that the arguments were passed on.
    EXPECT_EQ(fx->set(c.type, c.uuid, 0, nullptr, static_cast<audio_session_t>(25), 13), c.want);
    EXPECT_EQ(fx->initCheck(), c.want);
    EXPECT_EQ(server::effects().size(), c.want == android::OK ? 1u : 0u);
    if (c.want == android::OK) {
      EXPECT_EQ(server::effects()[0].session, 25);
      EXPECT_EQ(server::effects()[0].io, 13);
    }
  }
  EXPECT_TRUE(server::effects().empty());  // each released with its last reference
}

TEST_F(AudioServerTest, RecordsKeptInOrderAndAnswered) {
  server::allowEffect(kAllowed);
  // Parameter and value are raw bytes in memory order: {9, 0, 0, 0} is the little-endian integer 9
  // and {0x2a, 0, 0, 0} is 42.
  server::scriptParameter(kAllowed, {9, 0, 0, 0}, {0x2a, 0, 0, 0});
  sp<AudioEffect> fx = new AudioEffect(Source());
  ASSERT_EQ(fx->set(nullptr, &kAllowed), android::OK);
  EXPECT_FALSE(fx->getEnabled());
  EXPECT_EQ(fx->setEnabled(true), android::OK);
  EXPECT_TRUE(fx->getEnabled());

  std::vector<std::vector<uint8_t>> sent = {
      Record({1, 0, 0, 0}, {5, 0, 0, 0}), Record({2, 0, 0, 0, 7}, {1, 2, 3}),  // padded parameter, odd value
      Record({1, 0, 0, 0}, {6, 0, 0, 0}),  // a second value of parameter 1
  };
  // The loop copies each record because setParameter takes a pointer to non-const, while sent must
  // stay as it was for the comparison below.
  for (auto r : sent) EXPECT_EQ(fx->setParameter(AsParam(r)), android::OK);
  std::vector<server::EffectState> fxs = server::effects();
  ASSERT_EQ(fxs.size(), 1u);
  // Compares whole records byte for byte, padding included. Both values of parameter 1 are
  // expected: the server keeps a history and does not merge by parameter.
  EXPECT_EQ(fxs[0].records, sent);
  EXPECT_TRUE(fxs[0].enabled);

  struct Get {
    std::vector<uint8_t> param;
    // Goes out as vsize, the room for the answer. Parameter 1 holds 4 bytes, so a room of 2 gives
    // NO_MEMORY, while a room of 8 for a 3-byte value is accepted.
    size_t room;
    int32_t status;
    std::vector<uint8_t> value;
  } gets[] = {
      {{1, 0, 0, 0}, 4, 0, {6, 0, 0, 0}},         // the last value set
      {{2, 0, 0, 0, 7}, 8, 0, {1, 2, 3}},         // vsize becomes the value's size
      {{9, 0, 0, 0}, 4, 0, {0x2a, 0, 0, 0}},      // scripted
      {{3, 0, 0, 0}, 4, android::BAD_VALUE, {}},  // never set
      {{1, 0, 0, 0}, 2, android::NO_MEMORY, {}},  // no room for the value
  };
  for (const Get& g : gets) {
    std::vector<uint8_t> r = Record(g.param, {}, g.room);
    // Two results are apart here: the call returns OK when the request got through, and the
    // header's status says whether the parameter had an answer.
    EXPECT_EQ(fx->getParameter(AsParam(r)), android::OK);
    EXPECT_EQ(AsParam(r)->status, g.status);
    // With a failed status there is no value to compare, so ValueOf is skipped.
    if (g.status == 0) {
      EXPECT_EQ(ValueOf(r), g.value);
    }
  }
  EXPECT_EQ(fx->setParameter(nullptr), android::BAD_VALUE);
  EXPECT_EQ(fx->getParameter(nullptr), android::BAD_VALUE);
  // No parameter at all, a parameter one byte over 64 KiB, and a value size at which 12 + 4 +
  // 0xFFFFFFF0 wraps to 0 in 32 bits, so that a limit on such a sum alone would let it pass.
  for (auto [psize, vsize] :
       std::vector<std::pair<uint32_t, uint32_t>>{{0, 4}, {0x10001, 0}, {4, 0xFFFFFFF0u}}) {
    effect_param_t header{0, psize, vsize};  // sizes past any buffer: refused before a byte is read
    EXPECT_EQ(fx->setParameter(&header), android::BAD_VALUE);
    EXPECT_EQ(fx->getParameter(&header), android::BAD_VALUE);
  }
  // Still the three records sent above; the refused ones left nothing behind.
  EXPECT_EQ(server::effects()[0].records.size(), sent.size());
}

TEST_F(AudioServerTest, FramesProcessedOnlyWhenAskedAndScripted) {
  class Frames : public AudioEffect::IAudioEffectCallback {
   public:
    // Atomic because the reports are waited for with waitCallbacksIdle and may be written on
    // another thread.
    std::atomic<int> calls{0}, frames{0};
    void onFramesProcessed(int32_t n) override {
      ++calls;
      frames = n;
    }
  };
  server::allowEffect(kAllowed);
  sp<Frames> cb = new Frames;
  // Of the four combinations just one, 480 frames with notify set, may report. The shared callback
  // must therefore end with one call in total.
  for (int32_t scripted : {0, 480}) {
    server::setFramesProcessed(scripted);
    for (bool notify : {false, true}) {
      sp<AudioEffect> fx = new AudioEffect(Source());
      ASSERT_EQ(fx->set(nullptr, &kAllowed, 0, cb, AUDIO_SESSION_OUTPUT_MIX, 0, {}, false, notify),
                android::OK);
      ASSERT_EQ(fx->setEnabled(true), android::OK);
      // Waits while fx is still alive and before the next round changes the scripted number, so a
      // late report cannot be credited to the wrong round.
      ASSERT_TRUE(server::waitCallbacksIdle(Scaled(5000ms)));
    }
  }
  EXPECT_EQ(cb->calls, 1);
  EXPECT_EQ(cb->frames, 480);
}

TEST_F(AudioServerTest, TracksGetSessionsOutputsAndCountBytes) {
  sp<AudioTrack> unset = new AudioTrack(Source());
  uint8_t buf[768] = {};
  // A track that was constructed but not set reports NO_INIT, and its write is refused with the
  // same status.
  EXPECT_EQ(unset->initCheck(), android::NO_INIT);
  EXPECT_EQ(unset->write(buf, sizeof buf), android::NO_INIT);

  sp<AudioTrack> a = new AudioTrack();
  // The last argument selects device 2. The server's track state is checked for it below, and the
  // track gets another output than b, which selects none.
  ASSERT_EQ(a->set(AUDIO_STREAM_MUSIC, 48000, AUDIO_FORMAT_PCM_16_BIT, AUDIO_CHANNEL_OUT_STEREO, 0,
                   AUDIO_OUTPUT_FLAG_NONE, nullptr, 0, nullptr, false, AUDIO_SESSION_ALLOCATE,
                   AudioTrack::TRANSFER_DEFAULT, nullptr, Source(), nullptr, false, 1.0f, 2),
            android::OK);
  sp<AudioTrack> b = new AudioTrack();
  ASSERT_EQ(b->set(AUDIO_STREAM_DEFAULT, 48000, AUDIO_FORMAT_PCM_16_BIT, AUDIO_CHANNEL_OUT_STEREO, 1024,
                   AUDIO_OUTPUT_FLAG_NONE, nullptr, nullptr),
            android::OK);
  EXPECT_EQ(a->initCheck(), android::OK);
  EXPECT_NE(a->getSessionId(), AUDIO_SESSION_NONE);
  EXPECT_NE(a->getSessionId(), b->getSessionId());
  EXPECT_NE(a->getOutput(), AUDIO_IO_HANDLE_NONE);
  EXPECT_NE(a->getOutput(), b->getOutput());  // the selected device has an output of its own
  // A second set() on a working track is refused, so the session and output read above cannot
  // change under the caller.
  EXPECT_EQ(a->set(AUDIO_STREAM_MUSIC, 48000, AUDIO_FORMAT_PCM_16_BIT, AUDIO_CHANNEL_OUT_STEREO),
            android::INVALID_OPERATION);

  EXPECT_EQ(a->start(), android::OK);
  // Five writes of 768 bytes make the 3840 that the server must have counted; the null write after
  // them adds nothing.
  for (int i = 0; i < 5; ++i) EXPECT_EQ(a->write(buf, sizeof buf, true), 768);
  EXPECT_EQ(a->write(nullptr, 4), android::BAD_VALUE);
  std::vector<server::TrackState> t = server::tracks();
  // Just a and b are known to the server, in the order they were set; the track without a set() is
  // not listed.
  ASSERT_EQ(t.size(), 2u);
  EXPECT_EQ(t[0].bytesWritten, 3840u);
  EXPECT_TRUE(t[0].started);
  EXPECT_EQ(t[0].selectedDevice, 2);
  EXPECT_EQ(t[1].stream, AUDIO_STREAM_MUSIC);  // the default stream

  // An unknown format and an empty channel mask. initCheck keeps the BAD_VALUE of the failed set,
  // unlike the NO_INIT of a track that was not set.
  struct Bad {
    audio_format_t format;
    audio_channel_mask_t mask;
  } bads[] = {{static_cast<audio_format_t>(0x1000000u), AUDIO_CHANNEL_OUT_STEREO},
              {AUDIO_FORMAT_PCM_16_BIT, AUDIO_CHANNEL_NONE}};
  for (const Bad& bad : bads) {
    sp<AudioTrack> t2 = new AudioTrack();
    EXPECT_EQ(t2->set(AUDIO_STREAM_MUSIC, 48000, bad.format, bad.mask), android::BAD_VALUE);
    EXPECT_EQ(t2->initCheck(), android::BAD_VALUE);
  }
  // Drops the last reference to a. The one track left is b, which also shows that the two refused
  // tracks left nothing on the server.
  a.clear();
  EXPECT_EQ(server::tracks().size(), 1u);  // released with its last reference
}

// The retry of a client that lists the ports: count, then the array, up to
// six attempts, accepted when both answers carry the same generation.
android::status_t ListStable(std::vector<audio_port_v7>* ports, int* attempts) {
  // The attempt number is returned through the pointer. After six failed tries the loop has
  // counted on to 7, which is the value the "never" row expects along with -110.
  for (*attempts = 1; *attempts <= 6; ++*attempts) {
    // Zero room and a null array ask for the count alone.
    unsigned int num = 0, gen1 = 0, gen2 = 0;
    android::status_t st =
        AudioSystem::listAudioPorts(AUDIO_PORT_ROLE_NONE, AUDIO_PORT_TYPE_NONE, &num, nullptr, &gen1);
    if (st != android::OK) return st;
    ports->resize(num);
    // num is now the room offered, as given by the first call. If the list changed between the two
    // calls the array may not match it, so the result is accepted only on equal generations.
    st = AudioSystem::listAudioPorts(AUDIO_PORT_ROLE_NONE, AUDIO_PORT_TYPE_NONE, &num, ports->data(), &gen2);
    if (st != android::OK) return st;
    if (gen1 == gen2) return android::OK;
  }
  return -110;
}

TEST_F(AudioServerTest, PortListGenerationRetries) {
  struct Case {
    // How many of the coming queries change the generation. An attempt makes two queries, so 10
    // spoil five attempts and the sixth succeeds, while 12 spoil all six.
    int changingQueries;
    android::status_t failure;
    android::status_t want;
    int attempts;
  } cases[] = {
      {0, 0, android::OK, 1},
      {10, 0, android::OK, 6},  // stable at the sixth attempt
      {12, 0, -110, 7},         // never
      {0, android::DEAD_OBJECT, android::DEAD_OBJECT, 1},
  };
  for (const Case& c : cases) {
    server::changeGenerationOnQueries(c.changingQueries);
    // Fails the counting call of the first attempt. Such an error is returned at once instead of
    // being retried, hence one attempt.
    if (c.failure != 0) server::failCall("listAudioPorts", c.failure, 1);
    std::vector<audio_port_v7> ports;
    int attempts = 0;
    EXPECT_EQ(ListStable(&ports, &attempts), c.want) << c.changingQueries;
    EXPECT_EQ(attempts, c.attempts);
    if (c.want == android::OK) {
      ASSERT_EQ(ports.size(), server::ports().size());
      EXPECT_EQ(ports[1].ext.device.type, AUDIO_DEVICE_OUT_FM);
    }
    // Ends the scripted changes, so the next row and the direct queries after the loop see a
    // steady list.
    server::changeGenerationOnQueries(0);
  }
  unsigned int num = 1, gen = 0;
  EXPECT_EQ(AudioSystem::listAudioPorts(AUDIO_PORT_ROLE_NONE, AUDIO_PORT_TYPE_NONE, &num, nullptr, &gen),
            android::BAD_VALUE);  // room without an array
  audio_port_v7 one[1];
  // num is room on the way in and the full count on the way out, so it must be set again before
  // each call. Here room for 1 comes back as 2, and a caller must not read num entries from the
  // array.
  num = 1;
  EXPECT_EQ(AudioSystem::listAudioPorts(AUDIO_PORT_ROLE_SOURCE, AUDIO_PORT_TYPE_DEVICE, &num, one, &gen),
            android::OK);
  EXPECT_EQ(num, 2u);  // the count of all, the array holds the first
  EXPECT_EQ(one[0].ext.device.type, AUDIO_DEVICE_IN_TV_TUNER);
}

TEST_F(AudioServerTest, CallbacksOnTheirOwnThreadMayCallBack) {
  sp<PortCallback> cb = new PortCallback;
  std::atomic<int> reentered{0};
  // Calls back into the library from inside a callback. Were a lock needed by these calls held
  // during delivery, this would hang until the watchdog ends it. reentered rises only if both
  // calls succeed.
  cb->onPorts = [&] {
    unsigned int num = 0, gen = 0;
    if (AudioSystem::listAudioPorts(AUDIO_PORT_ROLE_NONE, AUDIO_PORT_TYPE_NONE, &num, nullptr, &gen) ==
            android::OK &&
        AudioSystem::setParameters(String8("from_callback=1")) == android::OK) {
      ++reentered;
    }
  };
  ASSERT_EQ(AudioSystem::addAudioPortCallback(cb), android::OK);
  // A callback is registered once at most, so a change is not reported twice to the same object.
  EXPECT_EQ(AudioSystem::addAudioPortCallback(cb), android::INVALID_OPERATION);
  EXPECT_EQ(AudioSystem::addAudioPortCallback(nullptr), android::BAD_VALUE);

  // The generation is compared with this start value because its absolute number is of no
  // interest.
  unsigned int gen0 = server::generation();
  auto port = android::legacy2aidl_audio_port_v7_AudioPort(
      server::devicePort(0, AUDIO_DEVICE_OUT_LINE, "Line"), false);
  ASSERT_TRUE(port.ok());
  EXPECT_EQ(AudioSystem::setDeviceConnectionState(AUDIO_POLICY_DEVICE_STATE_AVAILABLE, *port,
                                                  AUDIO_FORMAT_DEFAULT, false),
            android::OK);
  // Connecting a connected device is refused and changes nothing. That is why the totals below are
  // two generations and two port callbacks for three calls.
  EXPECT_EQ(AudioSystem::setDeviceConnectionState(AUDIO_POLICY_DEVICE_STATE_AVAILABLE, *port,
                                                  AUDIO_FORMAT_DEFAULT, false),
            android::INVALID_OPERATION);
  // A newly connected device is appended at the end of the port list.
  EXPECT_EQ(server::ports().back().ext.device.type, AUDIO_DEVICE_OUT_LINE);
  EXPECT_EQ(AudioSystem::setDeviceConnectionState(AUDIO_POLICY_DEVICE_STATE_UNAVAILABLE, *port,
                                                  AUDIO_FORMAT_DEFAULT, false),
            android::OK);
  // Reports a patch update alone: it reaches the patch counter, and the generation still ends at
  // gen0 + 2.
  server::notifyPatchListUpdate();
  // Delivery is asynchronous, so the counters below mean something only after the queue has
  // drained.
  ASSERT_TRUE(server::waitCallbacksIdle(Scaled(5000ms)));
  EXPECT_EQ(server::generation(), gen0 + 2);
  EXPECT_EQ(cb->ports, 2);
  EXPECT_EQ(cb->patches, 1);
  EXPECT_EQ(reentered, 2);
  EXPECT_FALSE(cb->onCallerThread);
  // Taken off before the test ends, because onPorts refers to the local variable reentered.
  EXPECT_EQ(AudioSystem::removeAudioPortCallback(cb), android::OK);
  EXPECT_EQ(AudioSystem::removeAudioPortCallback(cb), android::INVALID_OPERATION);
}

TEST_F(AudioServerTest, PatchesPortConfigsAndThePolicy) {
  sp<PortCallback> cb = new PortCallback;
  ASSERT_EQ(AudioSystem::addAudioPortCallback(cb), android::OK);
  // A patch end is described by a port configuration, so the active_config of a made-up device
  // port serves as one.
  auto end = [](audio_port_handle_t id, audio_devices_t type) {
    return server::devicePort(id, type, "").active_config;
  };
  audio_patch p{};
  p.num_sources = 1;
  p.sources[0] = end(5, AUDIO_DEVICE_IN_TV_TUNER);
  p.num_sinks = 1;
  p.sinks[0] = end(1, AUDIO_DEVICE_OUT_SPEAKER);
  // NONE on the way in asks for a new patch, and the new handle comes back through the same
  // variable.
  audio_patch_handle_t h = AUDIO_PATCH_HANDLE_NONE;
  ASSERT_EQ(AudioSystem::createAudioPatch(&p, &h), android::OK);
  EXPECT_NE(h, AUDIO_PATCH_HANDLE_NONE);
  // The same handle replaces the patch in place.
  p.sinks[0] = end(3, AUDIO_DEVICE_OUT_HDMI_ARC);
  audio_patch_handle_t same = h;
  ASSERT_EQ(AudioSystem::createAudioPatch(&p, &same), android::OK);
  EXPECT_EQ(same, h);
  // Refused: no sink, an unknown port, a scripted status.
  audio_patch bad = p;
  // A patch without a sink is malformed and is turned away on the client side, so the server's
  // call list does not contain it. The unknown port 99 below does reach the server.
  bad.num_sinks = 0;
  audio_patch_handle_t none = AUDIO_PATCH_HANDLE_NONE;
  EXPECT_EQ(AudioSystem::createAudioPatch(&bad, &none), android::BAD_VALUE);
  bad = p;
  bad.sinks[0].id = 99;
  EXPECT_EQ(AudioSystem::createAudioPatch(&bad, &none), android::BAD_VALUE);
  server::failCall("createAudioPatch", android::PERMISSION_DENIED, 1);
  EXPECT_EQ(AudioSystem::createAudioPatch(&p, &none), android::PERMISSION_DENIED);
  // None of the three refusals wrote to the handle, so a caller can still tell that it owns no
  // patch.
  EXPECT_EQ(none, AUDIO_PATCH_HANDLE_NONE);

  unsigned int num = 0, gen = 0, gen1 = 0;
  ASSERT_EQ(AudioSystem::listAudioPatches(&num, nullptr, &gen), android::OK);
  ASSERT_EQ(num, 1u);
  audio_patch listed[2] = {};
  num = 2;
  ASSERT_EQ(AudioSystem::listAudioPatches(&num, listed, &gen1), android::OK);
  // Nothing changed between the two listings, so both must carry the same generation.
  EXPECT_EQ(gen1, gen);
  EXPECT_EQ(listed[0].id, h);
  // The single patch listed now ends at port 3, so the second create replaced the first and did
  // not add another.
  EXPECT_EQ(listed[0].sinks[0].id, 3);

  audio_port_config gain = p.sources[0];
  gain.config_mask = AUDIO_PORT_CONFIG_GAIN;
  gain.gain.values[0] = -500;
  EXPECT_EQ(AudioSystem::setAudioPortConfig(&gain), android::OK);
  gain.id = 99;
  EXPECT_EQ(AudioSystem::setAudioPortConfig(&gain), android::BAD_VALUE);
  // The change for the unknown port 99 was refused and not stored.
  ASSERT_EQ(server::portConfigs().size(), 1u);
  EXPECT_EQ(server::portConfigs()[0].gain.values[0], -500);

  EXPECT_EQ(AudioSystem::releaseAudioPatch(h), android::OK);
  EXPECT_EQ(AudioSystem::releaseAudioPatch(h), android::BAD_VALUE);
  ASSERT_TRUE(server::waitCallbacksIdle(Scaled(5000ms)));
  EXPECT_EQ(cb->patches, 3);  // create, replace, release
  auto calls = server::patchCalls();
  // The six are create, replace, unknown port, scripted failure, release and the second release.
  // Failed calls are listed with their status, but just the three that succeeded were reported to
  // the callback.
  ASSERT_EQ(calls.size(), 6u);  // a malformed patch is refused before it reaches the server
  EXPECT_EQ(calls.back().what, server::PatchCall::kRelease);
  EXPECT_EQ(calls.back().status, android::BAD_VALUE);

  EXPECT_EQ(AudioSystem::removeAudioPortCallback(cb), android::OK);

  // The policy: routing, volume groups with their callback, volumes.
  audio_attributes_t music = AudioSystem::streamTypeToAttributes(AUDIO_STREAM_MUSIC);
  EXPECT_EQ(music.usage, AUDIO_USAGE_MEDIA);
  android::AudioDeviceTypeAddrVector devices;
  ASSERT_EQ(AudioSystem::getDevicesForAttributes(music, &devices, false), android::OK);
  ASSERT_EQ(devices.size(), 1u);
  EXPECT_EQ(devices[0].mType, AUDIO_DEVICE_OUT_SPEAKER);
  // An empty route must clear the caller's vector, which still holds the speaker from the call
  // before.
  server::setRouting(AUDIO_USAGE_MEDIA, {});
  ASSERT_EQ(AudioSystem::getDevicesForAttributes(music, &devices, false), android::OK);
  EXPECT_TRUE(devices.empty());
  android::volume_group_t group = 0;
  ASSERT_EQ(AudioSystem::getVolumeGroupFromAudioAttributes(music, group), android::OK);
  EXPECT_EQ(group, 3u);
  audio_attributes_t alarm = AudioSystem::streamTypeToAttributes(AUDIO_STREAM_ALARM);
  // No volume group is set up for the alarm attributes: with the fallback allowed the call answers
  // group 0, without it NAME_NOT_FOUND.
  ASSERT_EQ(AudioSystem::getVolumeGroupFromAudioAttributes(alarm, group, true), android::OK);
  EXPECT_EQ(group, 0u);
  EXPECT_EQ(AudioSystem::getVolumeGroupFromAudioAttributes(alarm, group, false), android::NAME_NOT_FOUND);
  struct GroupCallback : android::media::INativeAudioVolumeGroupCallback {
    // Starts at -1 so that the 7 checked below can have come only from the callback.
    std::atomic<int> group{-1};
    android::status_t onAudioVolumeGroupChanged(
        const android::media::AudioVolumeGroupChangeEvent& e) override {
      group = e.groupId;
      return android::OK;
    }
  };
  sp<GroupCallback> vcb = new GroupCallback;
  ASSERT_EQ(AudioSystem::addAudioVolumeGroupCallback(vcb), android::OK);
  EXPECT_EQ(AudioSystem::addAudioVolumeGroupCallback(vcb), android::INVALID_OPERATION);
  server::notifyVolumeGroupChanged(7);
  ASSERT_TRUE(server::waitCallbacksIdle(Scaled(5000ms)));
  EXPECT_EQ(vcb->group, 7);
  EXPECT_EQ(AudioSystem::removeAudioVolumeGroupCallback(vcb), android::OK);
  int index = -1;
  server::setStreamVolumeIndex(AUDIO_STREAM_MUSIC, AUDIO_DEVICE_OUT_SPEAKER, 42);
  ASSERT_EQ(AudioSystem::getStreamVolumeIndex(AUDIO_STREAM_MUSIC, &index, AUDIO_DEVICE_OUT_SPEAKER),
            android::OK);
  EXPECT_EQ(index, 42);
  // With no decibel value scripted the model supplies its own, -29 for index 42. Once
  // setStreamVolumeDb has named this stream, index and device, the scripted -3.25 takes its place.
  EXPECT_FLOAT_EQ(AudioSystem::getStreamVolumeDB(AUDIO_STREAM_MUSIC, 42, AUDIO_DEVICE_OUT_SPEAKER), -29.0f);
  server::setStreamVolumeDb(AUDIO_STREAM_MUSIC, 42, AUDIO_DEVICE_OUT_SPEAKER, -3.25f);
  EXPECT_FLOAT_EQ(AudioSystem::getStreamVolumeDB(AUDIO_STREAM_MUSIC, 42, AUDIO_DEVICE_OUT_SPEAKER), -3.25f);
}

TEST(VolumeTest, DeviceForVolumePriority) {
  // Read together the rows give an order: speaker before HDMI ARC before S/PDIF before wired
  // headphones, and USB before line. One device stands for itself and an empty set gives NONE.
  struct Case {
    android::DeviceTypeSet set;
    audio_devices_t want;
  } cases[] = {
      {{}, AUDIO_DEVICE_NONE},
      {{AUDIO_DEVICE_OUT_HDMI_ARC, AUDIO_DEVICE_OUT_SPEAKER}, AUDIO_DEVICE_OUT_SPEAKER},
      {{AUDIO_DEVICE_OUT_SPDIF, AUDIO_DEVICE_OUT_HDMI_ARC}, AUDIO_DEVICE_OUT_HDMI_ARC},
      {{AUDIO_DEVICE_OUT_WIRED_HEADPHONE, AUDIO_DEVICE_OUT_SPDIF}, AUDIO_DEVICE_OUT_SPDIF},
      {{AUDIO_DEVICE_OUT_LINE, AUDIO_DEVICE_OUT_USB_DEVICE}, AUDIO_DEVICE_OUT_USB_DEVICE},
      {{AUDIO_DEVICE_OUT_LINE}, AUDIO_DEVICE_OUT_LINE},
  };
  for (const Case& c : cases) EXPECT_EQ(android::Volume::getDeviceForVolume(c.set), c.want);
}

// checkService returns at once when the name is missing, which suits both the polling below and
// the check that a service is gone.
bool Registered(const char* name) {
  return android::defaultServiceManager()->checkService(android::String16(name)) != nullptr;
}

TEST_F(AudioServerTest, RestartKillsOldObjectsAndKeepsCallbacks) {
  // The two delays let the names appear a little later, so the test must wait for both before it
  // goes on.
  server::startServices({Scaled(100ms), Scaled(200ms)});
  ASSERT_TRUE(WaitUntil([] { return Registered("media.audio_flinger") && Registered("media.audio_policy"); },
                        Scaled(10000ms)));
  server::allowEffect(kAllowed);
  sp<AudioEffect> fx = new AudioEffect(Source());
  ASSERT_EQ(fx->set(nullptr, &kAllowed), android::OK);
  sp<AudioTrack> track = new AudioTrack();
  ASSERT_EQ(track->set(AUDIO_STREAM_MUSIC, 48000, AUDIO_FORMAT_PCM_16_BIT, AUDIO_CHANNEL_OUT_STEREO),
            android::OK);
  ASSERT_EQ(track->start(), android::OK);
  sp<PortCallback> cb1 = new PortCallback, cb2 = new PortCallback;
  ASSERT_EQ(AudioSystem::addAudioPortCallback(cb1), android::OK);
  ASSERT_EQ(AudioSystem::addAudioPortCallback(cb2), android::OK);

  server::restart();
  // Checked straight after the restart, while neither name has come back yet.
  EXPECT_FALSE(Registered("media.audio_flinger"));
  EXPECT_FALSE(Registered("media.audio_policy"));
  uint8_t buf[64] = {};
  // Objects created before the restart stay dead for good: each call on them reports DEAD_OBJECT,
  // and a client has to create new ones.
  EXPECT_EQ(fx->setEnabled(true), android::DEAD_OBJECT);
  std::vector<uint8_t> r = Record({1, 0, 0, 0}, {1, 0, 0, 0});
  EXPECT_EQ(fx->setParameter(AsParam(r)), android::DEAD_OBJECT);
  EXPECT_EQ(fx->getParameter(AsParam(r)), android::DEAD_OBJECT);
  EXPECT_EQ(track->write(buf, sizeof buf), android::DEAD_OBJECT);
  EXPECT_EQ(track->start(), android::DEAD_OBJECT);

  ASSERT_TRUE(WaitUntil([] { return Registered("media.audio_flinger") && Registered("media.audio_policy"); },
                        Scaled(10000ms)));
  ASSERT_TRUE(server::waitCallbacksIdle(Scaled(5000ms)));
  // One report per registered callback for one restart, delivered off the calling thread.
  EXPECT_EQ(cb1->died, 1);
  EXPECT_EQ(cb2->died, 1);
  EXPECT_FALSE(cb1->onCallerThread);
  // The registrations outlive the restart, so clients need not add their callbacks again.
  EXPECT_EQ(server::portCallbackCount(), 2u);
  EXPECT_EQ(server::restarts(), 1);

  sp<AudioTrack> again = new AudioTrack();
  ASSERT_EQ(again->set(AUDIO_STREAM_MUSIC, 48000, AUDIO_FORMAT_PCM_16_BIT, AUDIO_CHANNEL_OUT_STEREO),
            android::OK);
  // Session and output numbers are not handed out again after a restart, so a stale number cannot
  // be mistaken for a new track's.
  EXPECT_NE(again->getSessionId(), track->getSessionId());
  EXPECT_NE(again->getOutput(), track->getOutput());
  EXPECT_EQ(again->write(buf, sizeof buf), 64);
  sp<AudioEffect> fx2 = new AudioEffect(Source());
  ASSERT_EQ(fx2->set(nullptr, &kAllowed), android::OK);
  EXPECT_EQ(fx2->setEnabled(true), android::OK);

  // The kept callbacks hear of later changes.
  server::setPorts(server::ports());
  ASSERT_TRUE(server::waitCallbacksIdle(Scaled(5000ms)));
  EXPECT_EQ(cb1->ports, 1);
  EXPECT_EQ(cb2->ports, 1);
}

TEST_F(AudioServerTest, ScriptLines) {
  // Lines after "program NAME" apply to that program alone, and "program *" opens them to every
  // program, so the first effect here stays unknown. "#" starts a comment even behind a line, and
  // a reply keeps the spaces inside it.
  EXPECT_TRUE(
      server::applyScript("# effects and answers\n"
                          "program some_other_program\n"
                          "effect 87654321-4321-11ee-8000-0242ac120003\n"
                          "program *\n"
                          "effect 12345678-1234-11ee-8000-0242ac120002  # the allowed one\n"
                          "param 12345678-1234-11ee-8000-0242ac120002 09000000 2a000000\n"
                          "fail getParameters -38 1\n"
                          "reply@5 tvn_effect_vx tvn_effect_vx=1 ready\n"
                          "\n"));
  sp<AudioEffect> fx = new AudioEffect(Source());
  EXPECT_EQ(fx->set(nullptr, &kAllowed), android::OK);
  sp<AudioEffect> other = new AudioEffect(Source());
  // The effect of the other program's section is not found here, although the script as a whole
  // was accepted.
  EXPECT_EQ(other->set(nullptr, &kOther), android::NAME_NOT_FOUND);
  std::vector<uint8_t> r = Record({9, 0, 0, 0}, {}, 4);
  EXPECT_EQ(fx->getParameter(AsParam(r)), android::OK);
  EXPECT_EQ(ValueOf(r), (std::vector<uint8_t>{0x2a, 0, 0, 0}));
  // getParameters has no status to return, so the scripted failure shows up as an empty string;
  // the count of 1 is then used up.
  EXPECT_STREQ(AudioSystem::getParameters(5, String8("tvn_effect_vx")).c_str(), "");  // the failed call
  EXPECT_STREQ(AudioSystem::getParameters(5, String8("tvn_effect_vx")).c_str(), "tvn_effect_vx=1 ready");

  // In turn: a malformed uuid, an odd number of hex digits, an unknown word, a missing status, a
  // handle that is not a number, and one delay where two are needed.
  for (const char* bad : {"effect not-a-uuid\n", "param 12345678-1234-11ee-8000-0242ac120002 0 00\n",
                          "frobnicate 1\n", "fail setParameters\n", "reply@x k v\n", "services 10\n"}) {
    EXPECT_FALSE(server::applyScript(bad)) << bad;
  }
}

// A "library" line maps an implementation (or, without one, its type) to an
// effect library; an effect the script does not name still goes to the
// scripted engine.
TEST_F(AudioServerTest, ScriptedEffectLibraries) {
  // The fields are type, implementation and path, in that order. The type is kOther and the
  // implementation kAllowed, so a mix-up of the two would show in the checks below.
  EXPECT_TRUE(
      server::applyScript("library 87654321-4321-11ee-8000-0242ac120003 12345678-1234-11ee-8000-0242ac120002 "
                          "/vendor/lib/soundfx/libabsent.so\n"));
  std::optional<server::ScriptedLibrary> byImpl = server::scriptedLibrary(nullptr, &kAllowed);
  ASSERT_TRUE(byImpl.has_value());
  EXPECT_EQ(byImpl->path, "/vendor/lib/soundfx/libabsent.so");
  EXPECT_EQ(std::memcmp(&byImpl->type, &kOther, sizeof(kOther)), 0);
  std::optional<server::ScriptedLibrary> byType = server::scriptedLibrary(&kOther, nullptr);
  ASSERT_TRUE(byType.has_value());
  EXPECT_EQ(std::memcmp(&byType->impl, &kAllowed, sizeof(kAllowed)), 0);
  // kOther is the type of the mapping, so asking for it as an implementation finds nothing.
  EXPECT_FALSE(server::scriptedLibrary(nullptr, &kOther).has_value());
  // The library is tried (and is absent): the scripted engine is not asked.
  server::allowEffect(kAllowed);
  sp<AudioEffect> fx = new AudioEffect(Source());
  // The engine would accept kAllowed, so a failure here means the mapping took precedence and
  // there was no falling back to the engine.
  EXPECT_NE(fx->set(nullptr, &kAllowed), android::OK);
  EXPECT_TRUE(server::effects().empty());
  server::reset();
  EXPECT_FALSE(server::scriptedLibrary(nullptr, &kAllowed).has_value());
  // One line lacks the path, the other has a malformed type; both make the script fail.
  for (const char* bad :
       {"library 87654321-4321-11ee-8000-0242ac120003 12345678-1234-11ee-8000-0242ac120002\n",
        "library x 12345678-1234-11ee-8000-0242ac120002 /lib.so\n"}) {
    EXPECT_FALSE(server::applyScript(bad)) << bad;
  }
}

// The Virtual:X library's test INI: switched on, the HAL loads the INI the
// property names and answers parameter 99 with it from then on.
TEST_F(AudioServerTest, VirtualxTestIniAnswersParameter99) {
  // Five words in native byte order: status 0, psize 4, vsize 4, then the parameter and its value,
  // 20 bytes in all. It is the layout of an effect_param_t record.
  auto record = [](int32_t id, int32_t value) {
    const int32_t words[5] = {0, 4, 4, id, value};
    std::vector<uint8_t> r(sizeof(words));
    std::memcpy(r.data(), words, sizeof(words));
    return r;
  };
  // Plain Base64 written out here, so the expected texts do not depend on the encoder of the code
  // under test.
  auto encode = [](const std::vector<uint8_t>& bytes) {
    static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (size_t i = 0; i < bytes.size(); i += 3) {
      // Three bytes form a 24-bit number that is cut into four 6-bit indexes. Missing bytes count
      // as zero and their characters become "=": the 16-byte request ends in "==", a 20-byte
      // record in one "=".
      uint32_t n = static_cast<uint32_t>(bytes[i]) << 16;
      if (i + 1 < bytes.size()) n |= static_cast<uint32_t>(bytes[i + 1]) << 8;
      if (i + 2 < bytes.size()) n |= bytes[i + 2];
      out += kAlphabet[n >> 18 & 63];
      out += kAlphabet[n >> 12 & 63];
      out += i + 1 < bytes.size() ? kAlphabet[n >> 6 & 63] : '=';
      out += i + 2 < bytes.size() ? kAlphabet[n & 63] : '=';
    }
    return out;
  };
  // A read request: header and parameter 99, no value.
  const std::string ask = "effect_virtualx=" + encode({0, 0, 0, 0, 4, 0, 0, 0, 4, 0, 0, 0, 99, 0, 0, 0});
  // Setting the property does nothing by itself; it is read when the effect is switched on.
  ASSERT_EQ(property_set("vendor.media.audiohal.vxini", "3"), 0);
  EXPECT_EQ(hal::getParameters(0, ask), "");  // not switched on yet
  hal::setParameters(0, "effect_dap_setup=on");
  EXPECT_EQ(hal::getParameters(0, ask), "");  // another effect's switch
  hal::setParameters(0, "effect_virtualx_setup=on");
  EXPECT_EQ(hal::getParameters(0, ask), encode(record(99, 3)));
  ASSERT_EQ(property_set("vendor.media.audiohal.vxini", "5"), 0);
  // Switching off neither forgets the loaded INI nor reads the property again, so the answer is
  // still 3 although the property now says 5.
  hal::setParameters(0, "effect_virtualx_setup=off");
  EXPECT_EQ(hal::getParameters(0, ask), encode(record(99, 3)));  // loaded at the last switch-on
  hal::setParameters(0, "effect_virtualx_setup=on");
  EXPECT_EQ(hal::getParameters(0, ask), encode(record(99, 5)));
  // The same request under another effect's key gets no answer.
  EXPECT_EQ(hal::getParameters(0, "effect_dap=" + encode({0, 0, 0, 0, 4, 0, 0, 0, 4, 0, 0, 0, 99, 0, 0, 0})),
            "");
  ASSERT_EQ(property_set("vendor.media.audiohal.vxini", "not a number"), 0);
  hal::setParameters(0, "effect_virtualx_setup=on");
  EXPECT_EQ(hal::getParameters(0, ask), encode(record(99, 5)));  // nothing loaded: the last INI stays
  // A reset also forgets the loaded INI, so this test leaves no answer behind for later ones.
  hal::reset();
  EXPECT_EQ(hal::getParameters(0, ask), "");
}

// Calls, callbacks and restarts on several threads at once.
TEST_F(AudioServerTest, ConcurrentCallsCallbacksAndRestarts) {
  server::startServices();
  server::allowEffect(kAllowed);
  sp<PortCallback> cb = new PortCallback;
  // Captures nothing, because the callback stays registered when the test ends and must not refer
  // to its local variables.
  cb->onPorts = [] {
    unsigned int num = 0, gen = 0;
    AudioSystem::listAudioPorts(AUDIO_PORT_ROLE_NONE, AUDIO_PORT_TYPE_NONE, &num, nullptr, &gen);
  };
  ASSERT_EQ(AudioSystem::addAudioPortCallback(cb), android::OK);
  std::atomic<bool> stop{false};
  std::vector<std::thread> threads;
  threads.emplace_back([&] {
    while (!stop) {
      sp<AudioTrack> t = new AudioTrack();
      uint8_t buf[32] = {};
      // Results are deliberately not asserted in these threads: a restart can fall between two
      // calls, and then an error is a proper answer. What counts is that nothing hangs or crashes
      // and that the death reports add up.
      if (t->set(AUDIO_STREAM_MUSIC, 48000, AUDIO_FORMAT_PCM_16_BIT, AUDIO_CHANNEL_OUT_STEREO) ==
          android::OK) {
        t->start();
        t->write(buf, sizeof buf);
      }
    }
  });
  threads.emplace_back([&] {
    while (!stop) {
      sp<AudioEffect> fx = new AudioEffect(Source());
      if (fx->set(nullptr, &kAllowed) == android::OK) {
        std::vector<uint8_t> r = Record({1, 0, 0, 0}, {2, 0, 0, 0});
        fx->setEnabled(true);
        fx->setParameter(AsParam(r));
        fx->getParameter(AsParam(r));
      }
    }
  });
  threads.emplace_back([&] {
    while (!stop) {
      // Each pass triggers a port callback, which lists the ports from the callback thread while
      // the other threads call in.
      server::setPorts(server::ports());
      AudioSystem::setParameters(String8("k=1"));
      AudioSystem::getParameters(String8("k"));
    }
  });
  for (int i = 0; i < 20; ++i) {
    // The next restart comes after 2 ms without waiting for the services to return, so restarts
    // also overlap a start that is still under way.
    server::restart();
    std::this_thread::sleep_for(2ms);
  }
  // The threads must be joined before the wait: the third one keeps queuing callbacks, and all of
  // them refer to the local stop flag.
  stop = true;
  for (std::thread& t : threads) t.join();
  ASSERT_TRUE(server::waitCallbacksIdle(Scaled(10000ms)));
  // Twenty restarts give exactly twenty reports, so reports are neither lost nor merged when
  // restarts follow closely.
  EXPECT_EQ(cb->died, 20);
}

}  // namespace
