// The patch manager and the decoder commands on the audio server and HAL
// models: the server's patch table, patch calls and port-config log are
// what is asserted, never the manager's internals.
#include <gtest/gtest.h>
#include <media/AudioSystem.h>
#include <stdio.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "KavriSoundPatchManager.h"
#include "hal_texts.h"
#include "torvane/audio/hal_model.h"
#include "torvane/audio/testing/audio_server.h"
#include "torvane/testing/child_process.h"
#include "torvane/testing/log_capture.h"
#include "torvane/testing/temp_root.h"
#include "torvane/testing/watchdog.h"

namespace {

using namespace std::chrono_literals;
using android::AudioDeviceTypeAddr;
using android::AudioSystem;
namespace hal = torvane::audio::hal;
namespace server = torvane::audio::server;
using torvane::testing::LogCapture;
using torvane::testing::Scaled;
using torvane::testing::WaitUntil;
using Clock = std::chrono::steady_clock;

// Non-owning pointer to the temp root that RootEnvironment holds. It is null outside the
// environment's SetUp and TearDown, so nothing that runs during static initialization may use it;
// the tests seed system properties through it.
torvane::testing::TempRoot* gRoot = nullptr;

// Keeps one TempRoot alive for the whole test run. gtest calls SetUp before the first test and
// TearDown after the last, so all tests share the same root, and a property seeded by one test
// stays until another seed replaces it.
class RootEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    root_ = std::make_unique<torvane::testing::TempRoot>();
    gRoot = root_.get();
  }
  void TearDown() override {
    // Cleared before the root is destroyed, so that the global does not dangle.
    gRoot = nullptr;
    root_.reset();
  }

 private:
  std::unique_ptr<torvane::testing::TempRoot> root_;
};
// The variable exists only so that its initializer registers the environment during static
// initialization, before the tests run. gtest takes ownership of the object and deletes it, so it
// must not be freed here.
const auto* const kRoot = ::testing::AddGlobalTestEnvironment(new RootEnvironment);

// Ids of the fixture ports that tests refer to by name. They must agree with FixturePorts(), where
// ids 2 and 6 are plain literals because no test needs them.
constexpr audio_port_handle_t kSpeaker = 1, kArc = 3, kSpdif = 4, kTuner = 5, kHeadphone = 7, kHdmiIn = 8;

// The port list each test starts from. Ids run from 1 in list order, so a port's index is its id
// minus one, and MissingTunerOrSinkPortsAndRefusals erases by that index. Two tuner ports differ
// in address, "119" and "0", so a lookup by type alone would be ambiguous.
std::vector<audio_port_v7> FixturePorts() {
  return {server::devicePort(kSpeaker, AUDIO_DEVICE_OUT_SPEAKER, "Speaker", "119"),
          server::devicePort(2, AUDIO_DEVICE_OUT_FM, "FM output"),
          server::devicePort(kArc, AUDIO_DEVICE_OUT_HDMI_ARC, "HDMI ARC"),
          server::devicePort(kSpdif, AUDIO_DEVICE_OUT_SPDIF, "SPDIF"),
          server::devicePort(kTuner, AUDIO_DEVICE_IN_TV_TUNER, "TV tuner", "119"),
          server::devicePort(6, AUDIO_DEVICE_IN_TV_TUNER, "TV tuner 2", "0"),
          server::devicePort(kHeadphone, AUDIO_DEVICE_OUT_WIRED_HEADPHONE, "Headphone"),
          server::devicePort(kHdmiIn, AUDIO_DEVICE_IN_HDMI, "HDMI in", "119")};
}

// Sets the devices the policy reports for media, each with an empty address. An empty list means
// music has no sink, and two devices give the unsupported two-sink case.
void RouteMusicTo(std::vector<audio_devices_t> devices) {
  android::AudioDeviceTypeAddrVector v;
  for (audio_devices_t d : devices) v.emplace_back(d, "");
  server::setRouting(AUDIO_USAGE_MEDIA, v);
}

// Counts whole-string matches, so a longer text that merely contains the wanted one is not
// counted.
size_t Count(const std::vector<std::string>& texts, const std::string& text) {
  return static_cast<size_t>(std::count(texts.begin(), texts.end(), text));
}

// Plays the service's port callback: every port or patch list change is a
// route update.
class PortCallback : public AudioSystem::AudioPortCallback {
 public:
  // The manager is borrowed, not owned. detach() has to run before the manager is destroyed,
  // because the audio server may still hold a reference to this callback after the test lets go of
  // it.
  explicit PortCallback(KavriSoundPatchManager* m) : manager_(m) {}
  void onAudioPortListUpdate() override { update(); }
  void onAudioPatchListUpdate() override { update(); }
  void onServiceDied() override {}
  // Takes the same mutex as update(). Once this returns, no update is still inside the manager,
  // and a later notification finds null and does nothing.
  void detach() {
    std::lock_guard<std::mutex> lock(mu_);
    manager_ = nullptr;
  }

 private:
  // The lock is held across the call into the manager, not just while the pointer is read.
  // Otherwise detach() could return while an update was still using the manager.
  void update() {
    std::lock_guard<std::mutex> lock(mu_);
    if (manager_ != nullptr) manager_->audioPortOrPatchUpdate();
  }
  std::mutex mu_;
  KavriSoundPatchManager* manager_;
};

// Gives each test freshly reset server and HAL models and, through Start(), a manager. The manager
// is not created in SetUp, so a test can first seed the properties that decide its mode at
// startup.
class PatchManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server::reset();
    hal::reset();
    server::setPorts(FixturePorts());
    gRoot->SeedProperty("ro.vendor.platform.build.livetv", "");
    gRoot->SeedProperty("vendor.media.dtv.force.manage.patch", "");
    gRoot->SeedProperty("vendor.media.kavrisound.debug", "");
    // The resets and the new port list may have queued callbacks; they are drained here so that
    // none lands in the middle of the test.
    ASSERT_TRUE(server::waitCallbacksIdle(Scaled(5000ms)));
  }
  // The order matters: unregister the callback, detach it from the manager, wait for the callback
  // thread to go idle, and only then destroy the manager.
  void TearDown() override {
    if (callback_ != nullptr) {
      AudioSystem::removeAudioPortCallback(callback_);
      callback_->detach();
    }
    // The callback thread drops its references to the callbacks before the
    // manager goes (libutils' counts are not seen by tsan).
    EXPECT_TRUE(server::waitCallbacksIdle(Scaled(10000ms)));
    manager_.reset();
  }
  // Creates and initializes the manager; properties must be seeded before this call. A test that
  // starts a second one resets manager_ first, since make_unique would otherwise construct the new
  // manager while the old one is still registered.
  KavriSoundPatchManager& Start() {
    manager_ = std::make_unique<KavriSoundPatchManager>();
    manager_->init();
    return *manager_;
  }
  // Needs Start() first, because the callback stores the raw manager pointer. Only tests that want
  // server notifications to drive route updates call this; the others call
  // audioPortOrPatchUpdate() themselves.
  void FollowPortCallbacks() {
    callback_ = new PortCallback(manager_.get());
    ASSERT_EQ(AudioSystem::addAudioPortCallback(callback_), android::OK);
  }
  // Returns the manager's dump as a string by way of a temporary file, since dump() takes a file
  // descriptor.
  std::string Dump() {
    FILE* f = tmpfile();
    manager_->dump(fileno(f), nullptr, 0);
    // dump() writes through the descriptor and leaves the stream's own buffer empty, so ftell
    // reports the descriptor's offset, which is the length of the text. The file must be rewound
    // before reading because both share that offset.
    std::string text(static_cast<size_t>(ftell(f)), '\0');
    rewind(f);
    size_t n = fread(text.data(), 1, text.size(), f);
    fclose(f);
    text.resize(n);
    return text;
  }
  // The patch the TIF makes: tuner to the port given.
  audio_patch_handle_t TifPatch(audio_port_handle_t sink, audio_devices_t type,
                                audio_patch_handle_t handle = AUDIO_PATCH_HANDLE_NONE) {
    // Passing an existing handle changes that patch in place instead of adding one; with the
    // default handle the server makes a new patch. The parameter is a local copy that the server
    // fills in, so the caller must use the returned value.
    audio_patch p{};
    p.num_sources = 1;
    p.sources[0] = server::devicePort(kTuner, AUDIO_DEVICE_IN_TV_TUNER, "TV tuner", "119").active_config;
    p.num_sinks = 1;
    p.sinks[0] = server::devicePort(sink, type, "").active_config;
    EXPECT_EQ(AudioSystem::createAudioPatch(&p, &handle), android::OK);
    return handle;
  }

  // Declared first, so it is destroyed last and also covers the destruction of the callback and
  // the manager. A deadlock there is caught as well as one in the test body.
  torvane::testing::Watchdog watchdog_{Scaled(120000ms), "patch manager test"};
  std::unique_ptr<KavriSoundPatchManager> manager_;
  android::sp<PortCallback> callback_;
};

// Checks that a patch has exactly one source, the tuner port with address "119", and one sink of
// the given id and type. A failed ASSERT here leaves only this helper, not the calling test.
void ExpectTunerTo(const audio_patch& p, audio_port_handle_t sink, audio_devices_t type) {
  ASSERT_EQ(p.num_sources, 1u);
  ASSERT_EQ(p.num_sinks, 1u);
  EXPECT_EQ(p.sources[0].id, kTuner);
  EXPECT_EQ(p.sources[0].role, AUDIO_PORT_ROLE_SOURCE);
  EXPECT_EQ(p.sources[0].type, AUDIO_PORT_TYPE_DEVICE);
  EXPECT_EQ(p.sources[0].ext.device.type, AUDIO_DEVICE_IN_TV_TUNER);
  EXPECT_STREQ(p.sources[0].ext.device.address, "119");
  EXPECT_EQ(p.sinks[0].id, sink);
  EXPECT_EQ(p.sinks[0].role, AUDIO_PORT_ROLE_SINK);
  EXPECT_EQ(p.sinks[0].ext.device.type, type);
}

// Walks one manager through the life of a patch it owns: none, created, unchanged, moved, dropped.
// Each block starts from the state the previous one left, so the blocks cannot be reordered. The
// properties are empty, which leaves the service owning the patch.
TEST_F(PatchManagerTest, ServiceOwnedRouteScenarios) {
  KavriSoundPatchManager& m = Start();
  server::setStreamVolumeIndex(AUDIO_STREAM_MUSIC, AUDIO_DEVICE_OUT_SPEAKER, 37);
  // Index and dB value are set before the decoder opens, because the gain is applied as part of
  // creating the patch. -12.349 dB is -1234.9 millibels, which truncates toward zero to -1234;
  // rounding would give -1235.
  server::setStreamVolumeDb(AUDIO_STREAM_MUSIC, 37, AUDIO_DEVICE_OUT_SPEAKER, -12.349f);

  // No copy: a route update alone makes nothing.
  m.audioPortOrPatchUpdate();
  EXPECT_TRUE(server::patches().empty());

  // The first decoder: a patch from the active configs, the source gain set.
  m.setAudioCmdParam(12, 3, 0x101, 0);
  auto patches = server::patches();
  ASSERT_EQ(patches.size(), 1u);
  ExpectTunerTo(patches[0], kSpeaker, AUDIO_DEVICE_OUT_SPEAKER);
  const audio_patch_handle_t first = patches[0].id;
  auto configs = server::portConfigs();
  ASSERT_EQ(configs.size(), 1u);
  EXPECT_EQ(configs[0].id, kTuner);
  // Only the gain bit is set in the mask, so the config changes the tuner's gain and leaves its
  // rate, channels and format alone.
  EXPECT_EQ(configs[0].config_mask, 0x8u);
  EXPECT_EQ(configs[0].gain.mode, 1u);
  EXPECT_EQ(configs[0].gain.values[0], -1234);  // millibels, truncated

  {  // The same sink: nothing.
    LogCapture logs;
    m.audioPortOrPatchUpdate();
    EXPECT_TRUE(logs.Contains("no sink changed, sink:0x2"));
    EXPECT_EQ(server::patches().size(), 1u);
    EXPECT_EQ(server::patches()[0].id, first);
    // Still one config: an update that finds the same sink does not set the gain again either.
    EXPECT_EQ(server::portConfigs().size(), 1u);
  }

  {  // Two sinks: not supported, the patch stays.
    LogCapture logs;
    RouteMusicTo({AUDIO_DEVICE_OUT_SPEAKER, AUDIO_DEVICE_OUT_HDMI_ARC});
    m.audioPortOrPatchUpdate();
    EXPECT_TRUE(logs.Contains("do not support num_sinks:2"));
    ASSERT_EQ(server::patches().size(), 1u);
    EXPECT_EQ(server::patches()[0].id, first);
  }

  // A sink change: the old patch released, a new one to the headphone; the
  // decoders stay.
  RouteMusicTo({AUDIO_DEVICE_OUT_WIRED_HEADPHONE});
  m.audioPortOrPatchUpdate();
  patches = server::patches();
  ASSERT_EQ(patches.size(), 1u);
  ExpectTunerTo(patches[0], kHeadphone, AUDIO_DEVICE_OUT_WIRED_HEADPHONE);
  EXPECT_NE(patches[0].id, first);
  auto calls = server::patchCalls();
  // The calls are the first create, then a release, then a second create. The old patch goes
  // before the new one is made, so the tuner is not connected to two sinks in between.
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[1].what, server::PatchCall::kRelease);
  EXPECT_EQ(calls[1].handle, first);
  EXPECT_EQ(calls[1].status, android::OK);
  EXPECT_EQ(calls[2].what, server::PatchCall::kCreate);
  // The second config is the gain for the new patch, since each patch the service creates gets the
  // gain set again.
  EXPECT_EQ(server::portConfigs().size(), 2u);
  // The pid is printed in decimal: 0x101 from the open command appears as 257.
  EXPECT_NE(Dump().find("START_DECODE(id:0) format:3 pid:257"), std::string::npos);

  // No sink: released, copy dropped, table cleared.
  RouteMusicTo({});
  m.audioPortOrPatchUpdate();
  EXPECT_TRUE(server::patches().empty());
  EXPECT_EQ(Dump().find("START_DECODE"), std::string::npos);
  // With no copy, the sink's return makes nothing.
  RouteMusicTo({AUDIO_DEVICE_OUT_SPEAKER});
  m.audioPortOrPatchUpdate();
  EXPECT_TRUE(server::patches().empty());
}

// Drives the manager through each way of failing to get a patch or keep it current, and checks
// what survives. The failures differ: a refused gain or a failed port listing keeps the patch,
// while a missing tuner port releases it.
TEST_F(PatchManagerTest, MissingTunerOrSinkPortsAndRefusals) {
  KavriSoundPatchManager& m = Start();
  {  // Two music sinks before any patch: nothing is created.
    RouteMusicTo({AUDIO_DEVICE_OUT_SPEAKER, AUDIO_DEVICE_OUT_SPDIF});
    LogCapture logs;
    m.setAudioCmdParam(12, 1, 2, 0);
    EXPECT_TRUE(logs.Contains("do not support num_sinks:2"));
    EXPECT_TRUE(server::patches().empty());
    // No call reached the server at all, so the sinks are counted before a patch is attempted.
    EXPECT_TRUE(server::patchCalls().empty());
  }
  RouteMusicTo({AUDIO_DEVICE_OUT_SPEAKER});
  {  // The server refuses the patch: no copy kept, the next decoder tries again.
    // The last argument limits the failure to one call, so the retry below succeeds.
    // INVALID_OPERATION is -38 in the log text.
    server::failCall("createAudioPatch", android::INVALID_OPERATION, 1);
    LogCapture logs;
    m.setAudioCmdParam(12, 1, 2, 1);
    EXPECT_TRUE(logs.Contains("createAudioPatch fail, ret:-38"));
    EXPECT_TRUE(server::patches().empty());
    m.audioPortOrPatchUpdate();  // no copy: nothing
    EXPECT_TRUE(server::patches().empty());
    m.setAudioCmdParam(12, 1, 2, 1);
    ASSERT_EQ(server::patches().size(), 1u);
  }
  {  // The gain refused: logged, the patch stays.
    server::failCall("setAudioPortConfig", android::BAD_VALUE, 1);
    gRoot->SeedProperty("vendor.media.kavrisound.debug", "1");
    LogCapture logs;
    // Group 3 is the music group in a freshly reset model. The notification is handled on another
    // thread, which is why the log is waited for rather than checked at once.
    server::notifyVolumeGroupChanged(3);
    ASSERT_TRUE(logs.WaitFor("setAudioPortConfig fail. status:-22", Scaled(5000ms)));
    EXPECT_EQ(server::patches().size(), 1u);
  }
  {  // A failed port list changes nothing.
    // The routing is emptied at the same time. With a good port list that would release the patch
    // and clear the table, so their survival shows that a failed listing is not treated as a
    // missing sink.
    server::failCall("listAudioPorts", android::DEAD_OBJECT, 1);
    RouteMusicTo({});
    m.audioPortOrPatchUpdate();
    EXPECT_EQ(server::patches().size(), 1u);
    EXPECT_NE(Dump().find("START_DECODE(id:1)"), std::string::npos);
  }
  {  // The tuner port gone: released, table cleared.
    auto ports = FixturePorts();
    // Index 4 is port id 5, the tuner with address "119". The second tuner, with address "0",
    // stays in the list and must not be taken in its place.
    ports.erase(ports.begin() + 4);
    server::setPorts(ports);
    // The speaker is routed again, so the missing tuner port is the only reason left for the
    // release. The log still reports the sinks as empty.
    RouteMusicTo({AUDIO_DEVICE_OUT_SPEAKER});
    LogCapture logs;
    m.audioPortOrPatchUpdate();
    EXPECT_TRUE(logs.Contains("audioSource id:-1, sinks empty:1"));
    EXPECT_TRUE(server::patches().empty());
    EXPECT_EQ(Dump().find("START_DECODE"), std::string::npos);
  }
}

TEST_F(PatchManagerTest, AfterARestartTheReloadCreatesTheLostPatch) {
  KavriSoundPatchManager& m = Start();
  m.setAudioCmdParam(12, 1, 2, 0);
  ASSERT_EQ(server::patches().size(), 1u);
  // The restart drops the server's patches while the manager still holds its copy of the lost one.
  // reloadAudio() has to get past that stale copy and create a patch without a new decoder
  // command.
  server::restart();
  EXPECT_TRUE(server::patches().empty());
  m.reloadAudio();
  auto patches = server::patches();
  ASSERT_EQ(patches.size(), 1u);
  ExpectTunerTo(patches[0], kSpeaker, AUDIO_DEVICE_OUT_SPEAKER);
  EXPECT_NE(Dump().find("START_DECODE(id:0)"), std::string::npos);  // the decoders stay
}

// With the live TV property set, the manager only keeps a copy of the tuner patch it finds on the
// server. The count of patch calls is the proof: each call in the log must be one this test made
// in the TIF's place.
TEST_F(PatchManagerTest, TifPatchIsFollowedNeverCreatedOrReleased) {
  gRoot->SeedProperty("ro.vendor.platform.build.livetv", "true");
  KavriSoundPatchManager& m = Start();
  // Checked before any command is sent, which shows that the mode comes from the property when the
  // manager starts.
  EXPECT_NE(Dump().find("tif:                                            1 |"), std::string::npos);
  const audio_patch_handle_t tif = TifPatch(kSpeaker, AUDIO_DEVICE_OUT_SPEAKER);
  LogCapture logs;
  m.setAudioCmdParam(12, 1, 2, 0);  // follows at once under the command
  EXPECT_TRUE(logs.Contains("find TIF audio patch, sink dev:0x2"));
  m.setAudioCmdParam(12, 1, 2, 1);
  EXPECT_TRUE(logs.Contains("no sink changed, sink:type 0x2 id 1"));
  // The TIF moves its patch: followed.
  TifPatch(kHeadphone, AUDIO_DEVICE_OUT_WIRED_HEADPHONE, tif);
  // The sink moved while the manager holds a copy, so it logs an update with the new sink's type
  // and port id, not another find.
  m.setAudioCmdParam(12, 1, 2, 1);
  EXPECT_TRUE(logs.Contains("update audio patch, sink dev:0x8 id 7"));
  m.setAudioCmdParam(13, 0, 0, 0);
  m.setAudioCmdParam(13, 0, 0, 1);  // the last decoder: only the copy goes
  m.setAudioCmdParam(13, 0, 0, -1);
  EXPECT_TRUE(logs.Contains("CLOSE_DECODER (-1) maybe already closed"));
  auto calls = server::patchCalls();
  // One call is the TIF's create and the other its move to the headphone. Two opens and the closes
  // added nothing.
  ASSERT_EQ(calls.size(), 2u);  // the TIF's two
  ASSERT_EQ(server::patches().size(), 1u);
  EXPECT_EQ(server::patches()[0].id, tif);
  // The copy is gone: an update finds the patch again.
  logs.Clear();
  m.setAudioCmdParam(12, 1, 2, 0);
  EXPECT_TRUE(logs.Contains("find TIF audio patch, sink dev:0x8"));
  // The TIF drops its patch: the copy goes.
  ASSERT_EQ(AudioSystem::releaseAudioPatch(tif), android::OK);
  m.setAudioCmdParam(12, 1, 2, 0);
  EXPECT_TRUE(logs.Contains("not find TIF tv_tuner->dev audio patch."));
  // The third call is the release made just above by the test itself.
  EXPECT_EQ(server::patchCalls().size(), 3u);
}

// In TIF mode a burst of notifications is merged into one update after 500 ms of quiet; in
// service-owned mode each notification is handled before the call returns.
TEST_F(PatchManagerTest, DebounceInTifModeImmediateInServiceOwnedMode) {
  gRoot->SeedProperty("ro.vendor.platform.build.livetv", "1");
  KavriSoundPatchManager& m = Start();
  TifPatch(kSpeaker, AUDIO_DEVICE_OUT_SPEAKER);
  // With source 0 open, each handled route update sends the atv text once, so counting that text
  // counts handled updates. The log position is taken afterwards, so the text openTvAudio sends
  // itself is left out.
  m.openTvAudio(0);
  size_t from = hal::log().size();
  // Captures the log position by reference, so assigning it again later restarts the count.
  auto atvStarts = [&] { return Count(HalTexts(from), "hal_param_tuner_in=atv"); };

  Clock::time_point last;
  // Notifications come at about 0, 200 and 400 ms. A timer that did not restart would fire at 500
  // ms, only about 100 ms after the last one, and fail the lower bound below.
  for (int i = 0; i < 3; ++i) {
    if (i > 0) std::this_thread::sleep_for(200ms);
    m.audioPortOrPatchUpdate();
    last = Clock::now();
    EXPECT_EQ(atvStarts(), 0u) << "handled before the quiet time, at notification " << i;
  }
  ASSERT_TRUE(WaitUntil([&] { return atvStarts() >= 1; }, Scaled(5000ms)));
  const auto after = Clock::now() - last;
  // The lower bound is the plain quiet time; only the upper bound goes through Scaled(), since a
  // slow run may be late but must not be early.
  EXPECT_GE(after, 500ms);
  EXPECT_LE(after, Scaled(500ms + 1000ms));
  // Exactly one update: nothing more within another full quiet time.
  std::this_thread::sleep_for(700ms);
  EXPECT_EQ(atvStarts(), 1u);

  // Service-owned: each update at once, on the calling thread.
  m.setAudioCmdParam(26, 0, 1, -1);
  m.setAudioCmdParam(12, 1, 2, 0);  // a patch of its own now
  from = hal::log().size();
  for (size_t i = 1; i <= 3; ++i) {
    m.audioPortOrPatchUpdate();
    // There is no wait between the update and the check, so this passes only if the update ran on
    // the calling thread.
    EXPECT_EQ(atvStarts(), i);
  }
}

// A change of the music volume group sets the tuner gain from the current index and dB value;
// other groups and TIF mode leave it alone.
TEST_F(PatchManagerTest, VolumeChangeSetsTheSourceGain) {
  KavriSoundPatchManager& m = Start();
  ASSERT_EQ(server::volumeGroupCallbackCount(), 1u);
  m.setAudioCmdParam(12, 1, 2, 0);
  ASSERT_EQ(server::portConfigs().size(), 1u);
  struct Case {
    int index;
    float db;
    int millibels;
  } cases[] = {{10, -45.678f, -4567}, {100, 0.0f, 0}, {3, -0.009f, 0}, {55, 6.5f, 650}};
  size_t seen = server::portConfigs().size();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.index);
    server::setStreamVolumeIndex(AUDIO_STREAM_MUSIC, AUDIO_DEVICE_OUT_SPEAKER, c.index);
    server::setStreamVolumeDb(AUDIO_STREAM_MUSIC, c.index, AUDIO_DEVICE_OUT_SPEAKER, c.db);
    server::notifyVolumeGroupChanged(3);
    // The notification is handled on another thread, so the test waits for the config log to grow
    // past the count from the previous round.
    ASSERT_TRUE(WaitUntil([&] { return server::portConfigs().size() > seen; }, Scaled(5000ms)));
    auto configs = server::portConfigs();
    seen = configs.size();
    EXPECT_EQ(configs.back().id, kTuner);
    EXPECT_EQ(configs.back().config_mask, 0x8u);
    EXPECT_EQ(configs.back().gain.mode, AUDIO_GAIN_MODE_JOINT);
    EXPECT_EQ(configs.back().gain.values[0], c.millibels);
  }
  // Another group, or TIF mode: nothing.
  server::notifyVolumeGroupChanged(4);
  // To show that nothing happened, the test waits until the callbacks have run; checking the count
  // at once could pass simply because they had not started.
  ASSERT_TRUE(server::waitCallbacksIdle(Scaled(5000ms)));
  EXPECT_EQ(server::portConfigs().size(), seen);
  m.setAudioCmdParam(26, 0, 0, -1);
  server::notifyVolumeGroupChanged(3);
  ASSERT_TRUE(server::waitCallbacksIdle(Scaled(5000ms)));
  EXPECT_EQ(server::portConfigs().size(), seen);
  // The music group as the policy names it.
  m.setAudioCmdParam(26, 0, 1, -1);
  // The manager is already running with group 3, so the new group id takes effect through
  // reloadAudio(). After that only one more config may appear for the two notifications.
  server::setVolumeGroup(AUDIO_USAGE_MEDIA, 9);
  m.reloadAudio();
  server::notifyVolumeGroupChanged(3);
  server::notifyVolumeGroupChanged(9);
  ASSERT_TRUE(server::waitCallbacksIdle(Scaled(5000ms)));
  EXPECT_EQ(server::portConfigs().size(), seen + 1);
}

// Checks the text sent when a source opens, and whether later route updates send the atv text
// again. Only source 0 does so, and it does even though the sink has not changed.
TEST_F(PatchManagerTest, OpenTvAudioSourcesAndTheAtvStart) {
  KavriSoundPatchManager& m = Start();
  m.setAudioCmdParam(12, 1, 2, 0);
  struct Case {
    int source;
    const char* text;  // null: nothing sent
    bool atvStart;
  } cases[] = {
      {0, "hal_param_tuner_in=atv", true}, {1, "hal_param_tuner_in=dtv", false}, {5, nullptr, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source);
    size_t from = hal::log().size();
    LogCapture logs;
    // The return value is 0 for the unsupported source too; the log line is the only sign of the
    // refusal.
    EXPECT_EQ(m.openTvAudio(c.source), 0);
    auto sent = HalTexts(from);
    if (c.text != nullptr) {
      EXPECT_EQ(sent, std::vector<std::string>{c.text});
    } else {
      EXPECT_TRUE(sent.empty());
      EXPECT_TRUE(logs.Contains("openTvAudio unsupported source type:5"));
    }
    // The position is moved on so that the text openTvAudio just sent is not counted as one from
    // the route update.
    from = hal::log().size();
    m.audioPortOrPatchUpdate();
    EXPECT_EQ(Count(HalTexts(from), "hal_param_tuner_in=atv"), c.atvStart ? 1u : 0u);
  }
}

// The generic calls make a patch between any two device types, apart from the tuner handling. A
// positive result is the handle; a negative one is -1 for a port not found, or the server's own
// status.
TEST_F(PatchManagerTest, GenericCreateAndRelease) {
  KavriSoundPatchManager& m = Start();
  int handle = m.createAudioPatch(AUDIO_DEVICE_IN_HDMI, AUDIO_DEVICE_OUT_SPEAKER);
  ASSERT_GT(handle, 0);
  auto patches = server::patches();
  ASSERT_EQ(patches.size(), 1u);
  EXPECT_EQ(patches[0].id, handle);
  // Holds a reference into the local patches vector, so that vector must not be changed while the
  // ends are being checked.
  struct End {
    const audio_port_config& c;
    audio_port_handle_t id;
    audio_port_role_t role;
    audio_devices_t type;
  } ends[] = {{patches[0].sources[0], kHdmiIn, AUDIO_PORT_ROLE_SOURCE, AUDIO_DEVICE_IN_HDMI},
              {patches[0].sinks[0], kSpeaker, AUDIO_PORT_ROLE_SINK, AUDIO_DEVICE_OUT_SPEAKER}};
  for (const End& e : ends) {
    EXPECT_EQ(e.c.id, e.id);
    EXPECT_EQ(e.c.role, e.role);
    EXPECT_EQ(e.c.type, AUDIO_PORT_TYPE_DEVICE);
    // Both ends carry the same fixed settings: all five mask bits, 48 kHz, one channel mask and
    // 16-bit PCM. The address is left empty although these two ports were built with "119".
    EXPECT_EQ(e.c.config_mask, 0x1Fu);
    EXPECT_EQ(e.c.sample_rate, 48000u);
    EXPECT_EQ(e.c.channel_mask, 0xCu);
    EXPECT_EQ(e.c.format, AUDIO_FORMAT_PCM_16_BIT);
    EXPECT_EQ(e.c.ext.device.type, e.type);
    EXPECT_STREQ(e.c.ext.device.address, "");
  }
  EXPECT_EQ(server::patchCalls()[0].handle, handle);

  // The line input is not in the fixture at all. SPDIF is there but has an empty address, so the
  // second case shows that a matching type is not enough.
  struct Missing {
    audio_devices_t source, sink;
    const char* warning;
  } missing[] = {
      {AUDIO_DEVICE_IN_LINE, AUDIO_DEVICE_OUT_SPEAKER, "ret:-1 not found source device:0x80008000"},
      {AUDIO_DEVICE_IN_HDMI, AUDIO_DEVICE_OUT_SPDIF, "ret:-1 not found sink device:0x80000"},  // address ""
  };
  for (const Missing& c : missing) {
    LogCapture logs;
    EXPECT_EQ(m.createAudioPatch(c.source, c.sink), -1);
    EXPECT_TRUE(logs.Contains(c.warning)) << c.warning;
  }
  // The server's status comes back unchanged, not turned into -1, and the patch made earlier is
  // not touched.
  server::failCall("createAudioPatch", android::PERMISSION_DENIED, 1);
  EXPECT_EQ(m.createAudioPatch(AUDIO_DEVICE_IN_HDMI, AUDIO_DEVICE_OUT_SPEAKER), android::PERMISSION_DENIED);
  EXPECT_EQ(server::patches().size(), 1u);

  EXPECT_EQ(m.releaseAudioPatch(handle), android::OK);
  EXPECT_TRUE(server::patches().empty());
  LogCapture logs;
  // The first release removed the handle, so the server rejects the second one and its status is
  // passed back.
  EXPECT_EQ(m.releaseAudioPatch(handle), android::BAD_VALUE);
  EXPECT_TRUE(logs.Contains("ret:-22 "));
}

TEST_F(PatchManagerTest, DumpText) {
  KavriSoundPatchManager& m = Start();
  m.setAudioCmdParam(12, 3, 0x55, 0);
  // From here on a demux id above 0 is packed into the values at bit 25. For id 1, format 2
  // becomes 2 + 33554432 = 33554434, and pid 0x66 = 102 becomes 33554534. Id 0 adds nothing, so
  // its values print as given.
  m.setAudioCmdParam(12, 2, 0x66, 1);
  EXPECT_EQ(
      Dump(),
      "tif:                                            0 | mForceManagePatch:                         0\n"
      "mMusicVolumeGroupId:                            3 |\n"
      "START_DECODE(id:0) format:3 pid:85 start:0 open:1 mute:1 vol:0\n"
      "START_DECODE(id:1) format:33554434 pid:33554534 start:0 open:1 mute:1 vol:0\n");
}

// Every command number with three kinds of decoder path, against the texts
// the Python oracle computes.
TEST_F(PatchManagerTest, EveryCommandSendsItsTexts) {
  // One manager serves all rows, so the state left by earlier commands carries over into later
  // ones.
  KavriSoundPatchManager& m = Start();
  auto [rc, table] = torvane::testing::RunHostTool(PYTHON3, {ORACLE_DIR "/decoder_cmds.py"}, Scaled(60000ms));
  ASSERT_EQ(rc, 0) << table;
  std::istringstream lines(table);
  std::string line;
  int cases = 0;
  // Each line holds four numbers separated by spaces, then the expected HAL texts separated by
  // tabs. A line without texts gives an empty list, which means the command must send nothing.
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::string head;
    std::getline(fields, head, '\t');
    std::vector<std::string> want;
    for (std::string t; std::getline(fields, t, '\t');) want.push_back(t);
    int cmd, p1, p2, p3;
    std::istringstream(head) >> cmd >> p1 >> p2 >> p3;
    SCOPED_TRACE(head);
    size_t from = hal::log().size();
    LogCapture logs;
    EXPECT_EQ(m.setAudioCmdParam(cmd, p1, p2, p3), 0);
    EXPECT_EQ(HalTexts(from), want);
    // Command numbers 1 to 33 are known except 11, 23 and 24. An unknown one still returns 0 and
    // is only logged, and a known one must not log that warning.
    const bool unknown = cmd < 1 || cmd > 33 || cmd == 11 || cmd == 23 || cmd == 24;
    EXPECT_EQ(logs.Contains("unknown cmd:" + std::to_string(cmd)), unknown);
    ++cases;
  }
  // Guards against a short or empty table, with which the loop above would pass without testing
  // anything. The product is 420 rows.
  EXPECT_EQ(cases, 4 * 3 * 35);
}

// Follows decoder table entries through open, reopen and close, together with the texts sent and
// the one patch the decoders share.
TEST_F(PatchManagerTest, OpenAndCloseDecoders) {
  KavriSoundPatchManager& m = Start();
  // Open: the patch first, then the three texts; a new entry.
  size_t before = hal::log().size();
  m.setAudioCmdParam(12, 3, 0x101, 0);
  auto calls = server::patchCalls();
  ASSERT_EQ(calls.size(), 1u);
  // The server records how many HAL texts existed when the patch call came. A count equal to the
  // one before the command means that none of the three texts had been sent yet.
  EXPECT_EQ(calls[0].halTextsBefore, before);
  EXPECT_EQ(HalTexts(before),
            (std::vector<std::string>{"hal_param_dtv_audio_fmt=3", "hal_param_dtv_audio_id=257",
                                      "hal_param_dtv_patch_cmd=12"}));
  EXPECT_NE(Dump().find("START_DECODE(id:0) format:3 pid:257 start:0 open:1 mute:1 vol:0"),
            std::string::npos);
  // Open again: format, pid and open rewritten.
  m.setAudioCmdParam(12, 4, 0x102, 0);
  EXPECT_NE(Dump().find("START_DECODE(id:0) format:4 pid:258 start:0 open:1"), std::string::npos);
  {  // A negative id: texts sent, table unchanged.
    LogCapture logs;
    before = hal::log().size();
    m.setAudioCmdParam(12, 1, 1, -3);
    EXPECT_TRUE(logs.Contains("OPEN_DECODER invalid demux id:-3"));
    EXPECT_EQ(HalTexts(before).size(), 3u);
    EXPECT_EQ(Dump().find("START_DECODE(id:-3"), std::string::npos);
  }
  m.setAudioCmdParam(12, 5, 0x103, 1);
  {  // Unknown demux: warning, text still sent, nothing released.
    LogCapture logs;
    before = hal::log().size();
    m.setAudioCmdParam(13, 0, 0, 7);
    EXPECT_TRUE(logs.Contains("CLOSE_DECODER (7) maybe already closed"));
    // The demux id is packed into the command at bit 25: 13 + 7 * 33554432 = 234881037.
    EXPECT_EQ(HalTexts(before),
              std::vector<std::string>{"hal_param_dtv_patch_cmd=" + std::to_string(13 + (7 << 25))});
  }
  m.setAudioCmdParam(13, 0, 0, 0);
  // Decoder 1 is still open, so closing decoder 0 leaves the patch in place.
  EXPECT_EQ(server::patches().size(), 1u);
  {  // The last one: released in service-owned mode.
    LogCapture logs;
    m.setAudioCmdParam(13, 0, 0, 1);
    // The id is that of the patch made by the first open; the later opens used it again.
    EXPECT_TRUE(logs.Contains("ADEC_CLOSE_DECODER releaseAudioPatch id:" + std::to_string(calls[0].handle)));
    EXPECT_TRUE(server::patches().empty());
  }
}

// Who owns the patch after command 26. In these rows the force property gives the service
// ownership whatever the parameters. Without it, parameter 0 hands the patch to the TIF and 1 to
// the service, while 2 gives it to the TIF only with live TV set and a first parameter of 0.
TEST_F(PatchManagerTest, PatchOwnerTruthTable) {
  struct Case {
    bool liveTv, force;
    int param1, param2;
    bool tif;  // the TIF owns the patch afterwards
  } cases[] = {
      {true, false, 0, 2, true},   {true, false, 1, 2, false}, {false, false, 0, 2, false},
      {false, false, 1, 2, false}, {true, false, 0, 1, false}, {true, false, 5, 0, true},
      {false, false, 0, 0, true},  {true, true, 0, 0, false},  {true, true, 0, 2, false},
      {false, true, 0, 0, false},  {true, false, 0, -1, true}, {true, false, 0, 7, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "liveTv " << c.liveTv << " force " << c.force << " param1 "
                                      << c.param1 << " param2 " << c.param2);
    gRoot->SeedProperty("ro.vendor.platform.build.livetv", c.liveTv ? "true" : "false");
    gRoot->SeedProperty("vendor.media.dtv.force.manage.patch", c.force ? "1" : "0");
    // Callbacks are drained before the previous manager is destroyed. A new manager is needed for
    // each row because the properties have to be in place before it starts.
    ASSERT_TRUE(server::waitCallbacksIdle(Scaled(10000ms)));
    manager_.reset();
    KavriSoundPatchManager& m = Start();
    EXPECT_EQ(m.setAudioCmdParam(26, c.param1, c.param2, 5), 0);  // the encoding does not apply
    char want[64];
    // Only the start of the dump is compared, because the force flag printed after it differs
    // between rows. The %10d ends the value at the column the dump uses.
    snprintf(want, sizeof want, "tif:                                   %10d |", c.tif ? 1 : 0);
    EXPECT_EQ(Dump().substr(0, std::strlen(want)), want);
  }
}

// Two tuner patches (the service's and another), in each mode.
TEST_F(PatchManagerTest, ReleaseCommandReleasesEachTunerPatchOnce) {
  for (bool serviceOwned : {true, false}) {
    SCOPED_TRACE(serviceOwned ? "service-owned" : "TIF");
    // SetUp runs once per test, not once per loop pass, so the models are reset here and the old
    // manager is dropped before the next one starts.
    server::reset();
    hal::reset();
    server::setPorts(FixturePorts());
    ASSERT_TRUE(server::waitCallbacksIdle(Scaled(10000ms)));
    manager_.reset();
    KavriSoundPatchManager& m = Start();
    audio_patch_handle_t tif = AUDIO_PATCH_HANDLE_NONE;
    if (serviceOwned) {
      m.setAudioCmdParam(12, 1, 2, 0);
      TifPatch(kHeadphone, AUDIO_DEVICE_OUT_WIRED_HEADPHONE);  // a second tuner patch
    } else {
      m.setAudioCmdParam(26, 0, 0, -1);
      // The TIF's patches are made before the decoder opens, so that the open finds one to follow.
      tif = TifPatch(kSpeaker, AUDIO_DEVICE_OUT_SPEAKER);
      TifPatch(kHeadphone, AUDIO_DEVICE_OUT_WIRED_HEADPHONE);
      m.setAudioCmdParam(12, 1, 2, 0);
    }
    m.setAudioCmdParam(12, 1, 2, 1);
    // An HDMI patch that the release command must leave alone in both modes.
    const int generic = m.createAudioPatch(AUDIO_DEVICE_IN_HDMI, AUDIO_DEVICE_OUT_SPEAKER);
    ASSERT_GT(generic, 0);
    const size_t callsBefore = server::patchCalls().size();
    size_t from = hal::log().size();
    LogCapture logs;
    m.setAudioCmdParam(28, 0, 0, -1);
    EXPECT_TRUE(logs.Contains("releaseAudioPatch finished"));
    // One close text goes out for each open decoder. For demux 1 it is 13 + 33554432 = 33554445.
    // The release command itself sends no text of its own.
    EXPECT_EQ(HalTexts(from),
              (std::vector<std::string>{"hal_param_dtv_patch_cmd=13",
                                        "hal_param_dtv_patch_cmd=" + std::to_string(13 + (1 << 25))}));
    auto calls = server::patchCalls();
    auto patches = server::patches();
    if (serviceOwned) {
      // Two releases for two tuner patches. The service's own patch is both the manager's copy and
      // an entry in the server's list, so releasing it from each would show up as a third call or
      // a failed status.
      ASSERT_EQ(calls.size(), callsBefore + 2);
      for (size_t i = callsBefore; i < calls.size(); ++i) {
        EXPECT_EQ(calls[i].what, server::PatchCall::kRelease);
        EXPECT_EQ(calls[i].status, android::OK);
      }
      EXPECT_NE(calls[callsBefore].handle, calls[callsBefore + 1].handle);
      ASSERT_EQ(patches.size(), 1u);  // the generic patch is not the tuner's
      EXPECT_EQ(patches[0].id, generic);
    } else {
      // In TIF mode only the decoder table is cleared; both tuner patches and the generic one
      // remain on the server.
      EXPECT_EQ(calls.size(), callsBefore);
      EXPECT_EQ(patches.size(), 3u);
      EXPECT_EQ(patches[0].id, tif);
    }
    EXPECT_EQ(Dump().find("START_DECODE"), std::string::npos);
    // Nothing left to release: a second command does nothing.
    from = hal::log().size();
    m.setAudioCmdParam(28, 0, 0, -1);
    EXPECT_TRUE(HalTexts(from).empty());
    EXPECT_EQ(server::patchCalls().size(), calls.size());
  }
}

// Covers a repeated init and the two kinds of port search: by exact type and address for a single
// device, and by type bits for the routed sinks.
TEST_F(PatchManagerTest, InitOnceAndAddressRequired) {
  KavriSoundPatchManager& m = Start();
  LogCapture logs;
  EXPECT_EQ(m.init(), 0);
  EXPECT_TRUE(logs.Contains("It's already initialized"));
  // The second init must not register another volume callback, or each volume change would be
  // handled twice.
  EXPECT_EQ(server::volumeGroupCallbackCount(), 1u);
  // The tuner port must carry the address "119": the other tuner is not taken.
  audio_port_v7 port{};
  EXPECT_EQ(m.findAudioDevicePort(AUDIO_DEVICE_IN_TV_TUNER, port), 0);
  EXPECT_EQ(port.id, kTuner);
  EXPECT_EQ(m.findAudioDevicePort(AUDIO_DEVICE_OUT_HDMI_ARC, port), -1);
  // A failed search sets the id to -1, so the tuner found just before is not left in the output
  // port.
  EXPECT_EQ(port.id, -1);
  // Sinks match bitwise: HDMI ARC routed matches the ARC port, and the
  // eARC type (0x40001) shares its bit.
  auto ports = FixturePorts();
  // ARC is 0x40000 and eARC 0x40001, so their bitwise AND is not zero and routing ARC alone yields
  // both ports, in port list order.
  ports.push_back(server::devicePort(9, AUDIO_DEVICE_OUT_HDMI_EARC, "eARC"));
  server::setPorts(ports);
  RouteMusicTo({AUDIO_DEVICE_OUT_HDMI_ARC});
  std::vector<audio_port_v7> sinks;
  m.findAudioSinkFromAudioPolicy(sinks);
  ASSERT_EQ(sinks.size(), 2u);
  EXPECT_EQ(sinks[0].id, kArc);
  EXPECT_EQ(sinks[1].id, 9);
  RouteMusicTo({});
  // The vector still holds the two ports from the last search; the call has to empty it, not
  // append to it.
  m.findAudioSinkFromAudioPolicy(sinks);
  EXPECT_TRUE(sinks.empty());
  EXPECT_TRUE(logs.Contains("not find cur sink device"));
}

// Port callbacks on the model's thread, volume changes, and open and close
// on four threads: no race, no deadlock, table and copy consistent.
TEST_F(PatchManagerTest, ConcurrentUpdatesVolumesAndCommands) {
  KavriSoundPatchManager& m = Start();
  FollowPortCallbacks();
  std::atomic<bool> stop{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) {
        // Each thread cycles through demux ids 0 to 4 from a different start, so the threads keep
        // opening and closing the same table entries.
        const int demux = (t * 7 + i) % 5;
        m.setAudioCmdParam(12, t, i, demux);
        if (i % 3 == 0) m.setAudioCmdParam(13, 0, 0, demux);
        // Hits i = 0, 17, 34 and so on, which alternate between even and odd, so the owner flips
        // between the TIF and the service while decoders open and close.
        if (i % 17 == 0) m.setAudioCmdParam(26, 0, i % 2, -1);
      }
    });
  }
  threads.emplace_back([&] {
    for (int i = 0; !stop; ++i) {
      server::notifyVolumeGroupChanged(3);
      // Alternates the sink, and the new port list that follows triggers a port callback, so route
      // updates run while the commands do.
      RouteMusicTo({i % 2 ? AUDIO_DEVICE_OUT_SPEAKER : AUDIO_DEVICE_OUT_WIRED_HEADPHONE});
      server::setPorts(FixturePorts());
      std::this_thread::sleep_for(2ms);
    }
  });
  // Only the four command threads are joined here; the fifth loops until stop is set, which keeps
  // notifications coming for as long as commands run.
  for (int t = 0; t < 4; ++t) threads[t].join();
  stop = true;
  threads.back().join();
  ASSERT_TRUE(server::waitCallbacksIdle(Scaled(10000ms)));

  // Settle in service-owned mode: close every decoder, the copy's patch goes.
  m.setAudioCmdParam(26, 0, 1, -1);
  for (int d = 0; d < 5; ++d) m.setAudioCmdParam(13, 0, 0, d);
  ASSERT_TRUE(server::waitCallbacksIdle(Scaled(10000ms)));
  EXPECT_EQ(Dump().find("START_DECODE"), std::string::npos);
  // Patches left to the TIF while it owned them are the TIF's; gone, one
  // open makes exactly one tuner patch, and the last close releases it.
  for (const audio_patch& p : server::patches()) AudioSystem::releaseAudioPatch(p.id);
  // The notifying thread may have stopped on either sink, so the route is set to the speaker
  // before the final checks.
  RouteMusicTo({AUDIO_DEVICE_OUT_SPEAKER});
  m.setAudioCmdParam(12, 1, 2, 0);
  // Creating the patch can itself trigger a patch list callback and so another route update.
  // Waiting for it shows that the update recognizes the patch and does not make a second one.
  ASSERT_TRUE(server::waitCallbacksIdle(Scaled(10000ms)));
  auto patches = server::patches();
  ASSERT_EQ(patches.size(), 1u);
  ExpectTunerTo(patches[0], kSpeaker, AUDIO_DEVICE_OUT_SPEAKER);
  EXPECT_NE(Dump().find("START_DECODE(id:0)"), std::string::npos);
  m.setAudioCmdParam(13, 0, 0, 0);
  ASSERT_TRUE(server::waitCallbacksIdle(Scaled(10000ms)));
  EXPECT_TRUE(server::patches().empty());
}

}  // namespace
