// The audio server model (server_model.h, testing/audio_server.h).
#define LOG_TAG "AudioServerModel"

#include <binder/Binder.h>
#include <binder/IServiceManager.h>
#include <errno.h>
#include <log/log.h>
#include <torvane/audio/effect_uuid.h>
#include <torvane/audio/hal_model.h>
#include <torvane/audio/server_model.h>
#include <torvane/audio/testing/audio_server.h>
#include <torvane/binder_domain.h>
#include <torvane/make_dirs.h>
#include <torvane/paths.h>
#include <utils/String16.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <thread>
#include <tuple>
#include <vector>

namespace torvane::audio::server {

namespace {

using android::sp;
using android::status_t;
using android::wp;
using Callback = android::AudioSystem::AudioPortCallback;
using VolumeCallback = android::media::INativeAudioVolumeGroupCallback;
using android::volume_group_t;
using EffectCallback = android::AudioEffect::IAudioEffectCallback;
using Descriptor = ::aidl::android::hardware::audio::effect::Descriptor;

constexpr uid_t kAudioServerUid = 1041;
constexpr const char* kFlinger = "media.audio_flinger";
constexpr const char* kPolicy = "media.audio_policy";

// Unique ids as the audio server hands them out: a counter in the upper
// bits, the kind of id in the lower three.
enum IdUse { kUseSession = 1, kUseOutput = 2, kUsePatch = 4 };

struct Failure {
  // What the call answers instead of running; EnterLocked hands it out and counts times down.
  status_t status;
  int times;  // -1: always
};

// The model's side of a scripted effect. After a restart the record stays, with alive false, until
// its engine is destroyed or reset() clears it, so effects() can still show it.
struct EffectRecord {
  EffectState state;
  // The incarnation that made the effect; find() gives the record out only while it is the current
  // one.
  uint64_t epoch;
  bool notifyFrames;
  // Weak, so the model does not keep a client's callback alive; setEnabled promotes it when it has
  // frames to report.
  wp<EffectCallback> callback;
  // Last value set per parameter bytes.
  std::map<std::vector<uint8_t>, std::vector<uint8_t>> values;
};

struct TrackRecord {
  TrackState state;
  uint64_t epoch;
};

struct ScriptedParam {
  // May name a type or an implementation: getParameter compares it with both.
  effect_uuid_t uuid;
  std::vector<uint8_t> param;
  std::vector<uint8_t> value;
};

// Runs posted work in order on one thread of its own, without any lock of
// the model held.
class CallbackThread {
 public:
  // May be called with Model::mu held: it takes only mu_, and tasks run with mu_ released. The
  // thread is started by the first post.
  void post(std::function<void()> task) {
    std::lock_guard<std::mutex> lock(mu_);
    if (!thread_.joinable()) thread_ = std::thread([this] { run(); });
    queue_.push_back(std::move(task));
    ++posted_;
    cv_.notify_all();
  }
  // Waits for the tasks posted before the call, not for later ones: with posted_ at 5 it returns
  // once done_ reaches 5, even if a sixth has come in. Returns false on timeout. Called from
  // within a task it can only time out, since that task is counted after it returns.
  bool waitIdle(std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(mu_);
    uint64_t target = posted_;
    return cv_.wait_for(lock, timeout, [&] { return done_ >= target; });
  }

 private:
  void run() {
    std::unique_lock<std::mutex> lock(mu_);
    for (;;) {
      cv_.wait(lock, [&] { return !queue_.empty(); });
      std::function<void()> task = std::move(queue_.front());
      queue_.pop_front();
      // Unlocked, so that a task may post further work or enter the model.
      lock.unlock();
      task();
      task = nullptr;  // drops the references the task held, also unlocked
      lock.lock();
      // Counted after the task and its references are gone, so a caller of waitIdle() finds them
      // released.
      ++done_;
      cv_.notify_all();
    }
  }

  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> queue_;
  uint64_t posted_ = 0;
  uint64_t done_ = 0;
  std::thread thread_;  // runs for the life of the process
};

// All state of the audio server in one place. Functions ending in Locked expect mu to be held,
// apart from the first setup in M(), when no other thread can see the model yet. While mu is held,
// the HAL model's mutex and the callback thread's mutex may be taken; the reverse order would risk
// a deadlock.
struct Model {
  std::mutex restartMu;  // one restart at a time; taken before mu
  std::mutex mu;
  std::condition_variable cv;  // wakes a delayed registration on restart
  // Number of the current server incarnation. Tracks, effects and delayed registrations remember
  // the number they started under and count as dead once it has moved on.
  uint64_t epoch = 1;
  int restarts = 0;
  bool down = false;  // between a restart and the audio flinger's return
  // Set by the first startServices() and kept from then on, so a restart knows whether to register
  // the services again.
  bool servicesWanted = false;
  ServiceDelays delays;
  std::unique_ptr<binder::Domain> domain;
  // restart() waits for this to turn false before it takes the domain away.
  bool registering = false;  // a delayed registration runs (on a detached thread)

  int32_t nextUnique = 1;
  std::vector<audio_port_v7> ports;
  // Raised with each change of the port or patch list, so clients can tell that an earlier listing
  // is stale.
  unsigned int generation = 1;
  // How many list queries still move the generation on; see AnswerGenerationLocked.
  int generationQueries = 0;
  std::vector<sp<Callback>> callbacks;
  std::map<std::string, Failure> failures;
  std::vector<effect_uuid_t> allowedEffects;
  // Searched to the end by getParameter, so a later entry for the same effect and parameter
  // overrides an earlier one.
  std::vector<ScriptedParam> scriptedParams;
  std::vector<ScriptedLibrary> libraries;  // from the script's "library" lines
  int32_t framesProcessed = 0;
  int32_t nextEffectId = 1;
  std::map<int32_t, EffectRecord> effects;
  int32_t nextTrackId = 1;
  std::map<int32_t, TrackRecord> tracks;
  std::map<audio_port_handle_t, audio_io_handle_t> outputs;  // per selected device (0: the mixer)

  std::vector<audio_patch> patches;
  std::vector<PatchCall> patchCalls;
  std::vector<audio_port_config> portConfigs;
  // The policy.
  std::map<audio_usage_t, volume_group_t> volumeGroups;
  std::vector<sp<VolumeCallback>> volumeCallbacks;
  std::map<audio_usage_t, android::AudioDeviceTypeAddrVector> routing;
  std::map<std::pair<audio_stream_type_t, audio_devices_t>, int> volumeIndexes;
  std::map<std::tuple<audio_stream_type_t, int, audio_devices_t>, float> volumeDbs;
  std::map<audio_policy_force_use_t, audio_policy_forced_cfg_t> forceUse;
  std::map<audio_stream_type_t, std::vector<int>> volumeCurves;
  std::vector<SystemCall> systemCalls;

  CallbackThread callbackThread;
};

Model& M();

// With the counter at 1, a patch gets (1 << 3) | 4 = 12, and a session asked for next gets (2 <<
// 3) | 1 = 17. One counter serves all kinds, so two ids differ even without their lower bits.
int32_t NewUniqueLocked(Model& m, IdUse use) { return (m.nextUnique++ << 3) | use; }

std::vector<audio_port_v7> DefaultPorts() {
  return {devicePort(1, AUDIO_DEVICE_OUT_SPEAKER, "Speaker"),
          devicePort(2, AUDIO_DEVICE_OUT_FM, "FM output"),
          devicePort(3, AUDIO_DEVICE_OUT_HDMI_ARC, "HDMI ARC"),
          devicePort(4, AUDIO_DEVICE_OUT_SPDIF, "SPDIF"),
          devicePort(5, AUDIO_DEVICE_IN_TV_TUNER, "TV tuner"),
          devicePort(6, AUDIO_DEVICE_IN_HDMI, "HDMI in", "0")};
}

// Posts one call on each port callback (the list as it is now).
void PostToCallbacksLocked(Model& m, void (Callback::*method)()) {
  // The task holds its own reference, so a callback removed in the meantime stays alive and still
  // gets a call that was posted earlier.
  for (const sp<Callback>& cb : m.callbacks) {
    m.callbackThread.post([cb, method] { (cb.get()->*method)(); });
  }
}

void PortListChangedLocked(Model& m) {
  // Raised under the same lock as the post, so a client that lists the ports from within the
  // callback finds the new generation.
  ++m.generation;
  PostToCallbacksLocked(m, &Callback::onAudioPortListUpdate);
}

void PatchListChangedLocked(Model& m) {
  ++m.generation;
  PostToCallbacksLocked(m, &Callback::onAudioPatchListUpdate);
}

// Media alone starts with a volume group and a route. Other usages take the fallback paths of
// volumeGroupOf and devicesFor until a test sets them.
void ResetPolicyLocked(Model& m) {
  m.volumeGroups = {{AUDIO_USAGE_MEDIA, 3}};
  m.volumeCallbacks.clear();
  m.routing = {{AUDIO_USAGE_MEDIA, {android::AudioDeviceTypeAddr(AUDIO_DEVICE_OUT_SPEAKER, "")}}};
  m.volumeIndexes.clear();
  m.volumeDbs.clear();
  m.forceUse.clear();
  m.volumeCurves.clear();
}

void RecordCallLocked(Model& m, std::string text) {
  // The length of the HAL log places this call among the HAL entries: a stored 4 means that
  // entries 0 to 3 came before it. This takes the HAL model's lock while mu is held.
  m.systemCalls.push_back({std::move(text), hal::log().size(), std::chrono::steady_clock::now()});
}

// The curve of a stream, made on first use: (index - 100) x 60 mB.
std::vector<int>& CurveLocked(Model& m, audio_stream_type_t stream) {
  std::vector<int>& curve = m.volumeCurves[stream];
  // Index 0 gets -6000, index 50 gets -3000 and index 100 gets 0. A filled curve has 101 points,
  // so an empty one means first use.
  if (curve.empty()) {
    for (int i = 0; i <= 100; ++i) curve.push_back((i - 100) * 60);
  }
  return curve;
}

// A list query answers the generation and, when scripted, moves it on as
// if the list changed right after.
void AnswerGenerationLocked(Model& m, unsigned int* generation) {
  *generation = m.generation;
  // With generation 7 and two queries scripted, successive answers are 7, 8 and 9, and then it
  // stays at 9. A client that compares the generations of two queries thus sees a change between
  // them.
  if (m.generationQueries > 0) {
    --m.generationQueries;
    ++m.generation;
  }
}

bool HasPortLocked(const Model& m, audio_port_handle_t id) {
  return std::any_of(m.ports.begin(), m.ports.end(), [id](const audio_port_v7& p) { return p.id == id; });
}

// Each end of a patch: a device end must name a port of the list.
bool PatchEndsKnownLocked(const Model& m, const audio_patch& patch) {
  auto known = [&m](const audio_port_config& c) {
    return c.type != AUDIO_PORT_TYPE_DEVICE || HasPortLocked(m, c.id);
  };
  return std::all_of(patch.sources, patch.sources + patch.num_sources, known) &&
         std::all_of(patch.sinks, patch.sinks + patch.num_sinks, known);
}

status_t RegisterIn(binder::Domain& domain, const char* name) {
  // The service is registered from within the given domain, which is why killing that domain in
  // restart() takes the service away again.
  binder::ScopedDomain in(domain);
  status_t st = android::defaultServiceManager()->addService(android::String16(name),
                                                             sp<android::BBinder>(new android::BBinder));
  if (st != android::OK) ALOGE("cannot register %s: %d", name, st);
  return st;
}

// Registers the two services of incarnation `epoch` after their delays; a
// restart meanwhile abandons it.
void RegisterServices(uint64_t epoch) {
  // When the script starts this thread during the first M(), the call waits here until the script
  // has been read, and the delays count from then.
  Model& m = M();
  struct Step {
    std::chrono::milliseconds at;
    const char* name;
  };
  std::unique_lock<std::mutex> lock(m.mu);
  // Declared after the lock, so on each return it is destroyed first, with mu still held:
  // registering turns false under the lock and restart() is woken.
  struct Done {
    Model& m;
    ~Done() {
      m.registering = false;
      m.cv.notify_all();
    }
  } done{m};
  auto start = std::chrono::steady_clock::now();
  // Both delays count from the same start. With 300 ms for the flinger and 100 ms for the policy,
  // the policy is registered at 100 ms and the flinger 200 ms later.
  std::vector<Step> steps{{m.delays.flinger, kFlinger}, {m.delays.policy, kPolicy}};
  std::sort(steps.begin(), steps.end(), [](const Step& a, const Step& b) { return a.at < b.at; });
  for (const Step& s : steps) {
    // The predicate is true when restart() has raised the epoch, and this incarnation gives up.
    // False means the time has come to register the service.
    if (m.cv.wait_until(lock, start + s.at, [&] { return m.epoch != epoch; })) return;
    binder::Domain* domain = m.domain.get();
    lock.unlock();
    RegisterIn(*domain, s.name);  // the domain lives until the next restart, which waits for this thread
    lock.lock();
    // A restart may have come while the lock was released; then down belongs to the new
    // incarnation and must not be cleared here.
    if (m.epoch != epoch) return;
    if (std::strcmp(s.name, kFlinger) == 0) m.down = false;
  }
}

// Starts the registration of the current incarnation. REQUIRES: lock held,
// no registration running.
void StartRegistrationLocked(Model& m) {
  m.domain = std::make_unique<binder::Domain>("audioserver", kAudioServerUid);
  // Without delays both services are registered on the calling thread, so they are there when
  // startServices() or restart() returns. One nonzero delay sends both through the thread.
  if (m.delays.flinger.count() == 0 && m.delays.policy.count() == 0) {
    RegisterIn(*m.domain, kFlinger);
    RegisterIn(*m.domain, kPolicy);
    m.down = false;
    return;
  }
  // From here until the flinger is registered EnterLocked answers DEAD_OBJECT; the return of the
  // policy alone does not end that.
  m.down = true;
  m.registering = true;
  std::thread(RegisterServices, m.epoch).detach();
}

// "0a1f" gives the bytes 10 and 31. Empty text gives an empty vector, not nullopt.
std::optional<std::vector<uint8_t>> Hex(const std::string& text) {
  if (text.size() % 2 != 0) return std::nullopt;
  std::vector<uint8_t> out;
  for (size_t i = 0; i < text.size(); i += 2) {
    char* end = nullptr;
    std::string pair = text.substr(i, 2);
    long v = std::strtol(pair.c_str(), &end, 16);
    // strtol stops at the first character that is no hex digit, so "4g" ends one short and is
    // refused.
    if (end != pair.c_str() + 2) return std::nullopt;
    out.push_back(static_cast<uint8_t>(v));
  }
  return out;
}

std::string ProgramName() {
  std::ifstream in("/proc/self/cmdline");
  std::string argv0;
  // Arguments are separated by NUL, so this reads just the program's path; "/data/bin/tool"
  // becomes "tool" below. If the file cannot be read, the name is empty.
  std::getline(in, argv0, '\0');
  // Under qemu-user /proc/self/cmdline is the program's own command line.
  size_t slash = argv0.rfind('/');
  return slash == std::string::npos ? argv0 : argv0.substr(slash + 1);
}

void RestartAfter(uint64_t epoch, std::chrono::milliseconds after) {
  std::thread([epoch, after] {
    std::this_thread::sleep_for(after);
    // Dropped when another restart has come first: the delay was meant for the incarnation in
    // which it was scheduled.
    if (alive(epoch)) restart();
  }).detach();
}

// Returns the one model, and on the first call in the process also applies the script. Call it
// before locking mu, as the functions here do: the script's lines lock mu themselves, so a first
// call made under the lock would wait for itself.
Model& M() {
  static Model* model = [] {
    auto* m = new Model;  // outlives every caller, also at exit
    m->ports = DefaultPorts();
    ResetPolicyLocked(*m);
    return m;
  }();
  // The script is read once, by the first caller; the calls it makes come
  // back here on the same thread and must not wait for themselves.
  static std::once_flag scriptRead;
  // Per thread, so the reading thread goes straight to the model while other threads wait in
  // call_once until the script has been applied.
  static thread_local bool readingScript = false;
  if (!readingScript) {
    std::call_once(scriptRead, [] {
      readingScript = true;
      std::ifstream in(MapPath(kScriptPath));
      if (in) {
        std::stringstream text;
        text << in.rdbuf();
        if (!applyScript(text.str())) ALOGE("script %s: not applied whole", kScriptPath);
      }
      readingScript = false;
    });
  }
  return *model;
}

std::string UuidText(const effect_uuid_t& u) {
  // The text has 36 characters and a NUL, which fits.
  char text[40];
  std::snprintf(text, sizeof(text), "%08x-%04x-%04x-%04x-%02x%02x%02x%02x%02x%02x", u.timeLow, u.timeMid,
                u.timeHiAndVersion, u.clockSeq, u.node[0], u.node[1], u.node[2], u.node[3], u.node[4],
                u.node[5]);
  return text;
}

// Appends one event of a scripted effect to the mirrored effect log.
void LogEffectEvent(const std::string& line) {
  std::string path = MapPath(kEffectLogPath);
  std::ofstream out(path, std::ios::app);
  if (!out && torvane::MakeDirs(path.substr(0, path.rfind('/')))) out.open(path, std::ios::app);
  if (out) out << line << '\n';
}

// The gate that client calls pass before they do their work. While the server is down it answers
// DEAD_OBJECT and leaves scripted failures unused.
status_t EnterLocked(Model& m, const char* call) {
  if (m.down) return android::DEAD_OBJECT;
  auto it = m.failures.find(call);
  if (it == m.failures.end()) return android::OK;
  status_t st = it->second.status;
  // With times at 2, two calls fail and the third passes; -1 is not counted down. The status was
  // copied above because the erase destroys it.
  if (it->second.times > 0 && --it->second.times == 0) m.failures.erase(it);
  return st;
}

// The scripted engine: an effect of the model that keeps what it is told.
class ScriptedEffectEngine : public EffectEngine {
 public:
  ScriptedEffectEngine(int32_t id, uint64_t epoch, const Descriptor& descriptor)
      : id_(id), epoch_(epoch), descriptor_(descriptor) {}
  ~ScriptedEffectEngine() override {
    Model& m = M();
    std::lock_guard<std::mutex> lock(m.mu);
    // Finds nothing after reset(), and the release is logged all the same. Ids are not handed out
    // twice, so this cannot hit a newer effect.
    m.effects.erase(id_);
    LogEffectEvent("release " + std::to_string(id_));
  }
  const Descriptor& descriptor() const override { return descriptor_; }

  status_t setEnabled(bool enabled) override {
    Model& m = M();
    std::lock_guard<std::mutex> lock(m.mu);
    EffectRecord* e = find(m);
    if (e == nullptr) return android::DEAD_OBJECT;
    // Asked after the lookup, so a dead effect does not use up a scripted failure.
    if (status_t st = EnterLocked(m, "setEnabled"); st != android::OK) return st;
    e->state.enabled = enabled;
    LogEffectEvent("enable " + std::to_string(id_) + (enabled ? " 1" : " 0"));
    // Stands in for playback: enabling an effect that asked for it reports the scripted frame
    // count at once. It is posted because mu is held here and the callback may enter the model.
    if (enabled && e->notifyFrames && m.framesProcessed > 0) {
      sp<EffectCallback> cb = e->callback.promote();
      int32_t frames = m.framesProcessed;
      if (cb != nullptr) m.callbackThread.post([cb, frames] { cb->onFramesProcessed(frames); });
    }
    return android::OK;
  }
  // False for an effect whose record is gone or belongs to an earlier incarnation, whatever it was
  // last set to.
  bool enabled() const override {
    Model& m = M();
    std::lock_guard<std::mutex> lock(m.mu);
    const EffectRecord* e = const_cast<ScriptedEffectEngine*>(this)->find(m);
    return e != nullptr && e->state.enabled;
  }

  status_t setParameter(const effect_param_t* record, size_t size) override {
    Model& m = M();
    std::lock_guard<std::mutex> lock(m.mu);
    EffectRecord* e = find(m);
    if (e == nullptr) return android::DEAD_OBJECT;
    if (status_t st = EnterLocked(m, "setParameter"); st != android::OK) return st;
    const auto* bytes = reinterpret_cast<const uint8_t*>(record);
    // The whole record is kept as it came, header included, in the order of the calls; values
    // below holds just the latest value of each parameter.
    e->state.records.emplace_back(bytes, bytes + size);
    std::string hex;
    for (size_t i = 0; i < size; ++i) {
      char b[3];
      std::snprintf(b, sizeof(b), "%02x", bytes[i]);
      hex += b;
    }
    LogEffectEvent("param " + std::to_string(id_) + " " + hex);
    const uint8_t* param = bytes + sizeof(effect_param_t);
    // The value starts after the parameter padded to a multiple of 4: with a psize of 6 it is at
    // 12 + 8 = 20 bytes from the start of the record.
    const uint8_t* value = param + effect_param_pad4(record->psize);
    e->values[std::vector<uint8_t>(param, param + record->psize)] =
        std::vector<uint8_t>(value, value + record->vsize);
    return android::OK;
  }

  status_t getParameter(effect_param_t* record, size_t size) override {
    Model& m = M();
    std::lock_guard<std::mutex> lock(m.mu);
    EffectRecord* e = find(m);
    if (e == nullptr) return android::DEAD_OBJECT;
    if (status_t st = EnterLocked(m, "getParameter"); st != android::OK) return st;
    auto* bytes = reinterpret_cast<uint8_t*>(record);
    std::vector<uint8_t> param(bytes + sizeof(effect_param_t),
                               bytes + sizeof(effect_param_t) + record->psize);
    const std::vector<uint8_t>* answer = nullptr;
    // Scripted answers go before values that were set. The loop does not stop at a match, so the
    // last fitting entry wins.
    for (const ScriptedParam& p : m.scriptedParams) {
      if ((sameEffectUuid(p.uuid, e->state.uuid) || sameEffectUuid(p.uuid, e->state.type)) &&
          p.param == param) {
        answer = &p.value;
      }
    }
    if (answer == nullptr) {
      auto it = e->values.find(param);
      if (it != e->values.end()) answer = &it->second;
    }
    if (answer == nullptr) {
      // The call itself succeeds; that the parameter is unknown is told in the status field of the
      // record, which callers have to check as well.
      record->status = android::BAD_VALUE;
      return android::OK;
    }
    size_t room = size - sizeof(effect_param_t) - effect_param_pad4(record->psize);
    if (answer->size() > room) {
      ALOGE("getParameter: %zu value bytes do not fit in %zu", answer->size(), room);
      record->status = android::NO_MEMORY;
      return android::OK;
    }
    // Written where setParameter reads it, behind the padded parameter. vsize then tells the
    // caller the real length, which may be less than the room offered.
    std::copy(answer->begin(), answer->end(),
              bytes + sizeof(effect_param_t) + effect_param_pad4(record->psize));
    record->vsize = static_cast<uint32_t>(answer->size());
    record->status = android::OK;
    return android::OK;
  }

  status_t process(const float* in, float* out, size_t floats) override {
    // Checks the epoch alone and not the record, so after reset() an engine still passes audio
    // through; a restart ends that.
    if (!alive(epoch_)) return android::DEAD_OBJECT;
    // Audio passes unchanged. The buffers may overlap, hence memmove, and equal pointers need no
    // copy.
    if (in != out) std::memmove(out, in, floats * sizeof(float));
    return android::OK;
  }

 private:
  // REQUIRES: lock held, also while the returned pointer is in use, as another thread could erase
  // the record.
  EffectRecord* find(Model& m) {
    auto it = m.effects.find(id_);
    if (it == m.effects.end() || it->second.epoch != m.epoch) return nullptr;
    return &it->second;
  }

  int32_t id_;
  uint64_t epoch_;
  Descriptor descriptor_;
};

}  // namespace

// --- client side ---

uint64_t epoch() {
  Model& m = M();
  std::lock_guard<std::mutex> lock(m.mu);
  return m.epoch;
}

// Takes mu, so it must not be called with the lock held.
bool alive(uint64_t e) {
  Model& m = M();
  std::lock_guard<std::mutex> lock(m.mu);
  return m.epoch == e;
}

status_t enter(const char* call) {
  Model& m = M();
  std::lock_guard<std::mutex> lock(m.mu);
  return EnterLocked(m, call);
}

// A refused call leaves no entry in the HAL log. enter() has released mu by the time the HAL model
// takes its own lock.
status_t setParameters(int io, const std::string& text) {
  if (status_t st = enter("setParameters"); st != android::OK) return st;
  hal::setParameters(io, text);
  return android::OK;
}

std::string getParameters(int io, const std::string& keys) {
  // The return type has no room for a status, so a refusal looks like an empty reply.
  if (enter("getParameters") != android::OK) return "";
  return hal::getParameters(io, keys);
}

status_t listPorts(audio_port_role_t role, audio_port_type_t type, unsigned int* num, audio_port_v7* ports,
                   unsigned int* generation) {
  // A null array is accepted together with a count of zero, which is how a caller asks for the
  // size first.
  if (num == nullptr || generation == nullptr || (ports == nullptr && *num != 0)) {
    ALOGE("listAudioPorts: null count or generation, or room without an array");
    return android::BAD_VALUE;
  }
  Model& m = M();
  std::lock_guard<std::mutex> lock(m.mu);
  if (status_t st = EnterLocked(m, "listAudioPorts"); st != android::OK) return st;
  unsigned int room = *num, count = 0;
  for (const audio_port_v7& p : m.ports) {
    // A role or type of NONE matches any port.
    if ((role != AUDIO_PORT_ROLE_NONE && p.role != role) ||
        (type != AUDIO_PORT_TYPE_NONE && p.type != type)) {
      continue;
    }
    // Counting goes on past the room: with 6 matching ports and room for 4, four are copied and
    // *num becomes 6, which tells the caller to come back with a larger array.
    if (count < room) ports[count] = p;
    ++count;
  }
  *num = count;
  AnswerGenerationLocked(m, generation);
  return android::OK;
}

status_t listPatches(unsigned int* num, audio_patch* patches, unsigned int* generation) {
  if (num == nullptr || generation == nullptr || (patches == nullptr && *num != 0)) {
    ALOGE("listAudioPatches: null count or generation, or room without an array");
    return android::BAD_VALUE;
  }
  Model& m = M();
  std::lock_guard<std::mutex> lock(m.mu);
  if (status_t st = EnterLocked(m, "listAudioPatches"); st != android::OK) return st;
  // Copies no more than the caller has room for, while *num below reports the full number of
  // patches, as in listPorts.
  for (unsigned int i = 0; i < *num && i < m.patches.size(); ++i) patches[i] = m.patches[i];
  *num = static_cast<unsigned int>(m.patches.size());
  AnswerGenerationLocked(m, generation);
  return android::OK;
}

status_t createPatch(const audio_patch* patch, audio_patch_handle_t* handle) {
  // The counts are tested before anything reads the source and sink arrays.
  if (patch == nullptr || handle == nullptr || patch->num_sources == 0 ||
      patch->num_sources > AUDIO_PATCH_PORTS_MAX || patch->num_sinks == 0 ||
      patch->num_sinks > AUDIO_PATCH_PORTS_MAX) {
    ALOGE("createAudioPatch: no patch, no handle, or a source or sink count out of 1..16");
    return android::BAD_VALUE;
  }
  Model& m = M();
  std::lock_guard<std::mutex> lock(m.mu);
  // From here on the attempt is recorded for patchCalls(), refused or not, with the length of the
  // HAL log to place it in time. Calls turned away by the argument check above are not recorded.
  PatchCall call{PatchCall::kCreate, *handle, android::OK, hal::log().size()};
  call.status = EnterLocked(m, "createAudioPatch");
  if (call.status == android::OK && !PatchEndsKnownLocked(m, *patch)) {
    ALOGE("createAudioPatch: a device end names no port of the list");
    call.status = android::BAD_VALUE;
  }
  if (call.status != android::OK) {
    m.patchCalls.push_back(call);
    return call.status;
  }
  audio_patch kept = *patch;
  // A handle that names a current patch means replace it. NONE or an unknown handle makes a new
  // patch with a new id; that includes handles from before a restart, which cleared the list.
  auto same = std::find_if(m.patches.begin(), m.patches.end(), [&](const audio_patch& p) {
    return *handle != AUDIO_PATCH_HANDLE_NONE && p.id == *handle;
  });
  if (same != m.patches.end()) {
    kept.id = *handle;
    *same = kept;  // replaced in place, same handle
  } else {
    kept.id = NewUniqueLocked(m, kUsePatch);
    m.patches.push_back(kept);
  }
  *handle = kept.id;
  call.handle = kept.id;
  m.patchCalls.push_back(call);
  // A replaced patch counts as a change of the list too.
  PatchListChangedLocked(m);
  return android::OK;
}

status_t releasePatch(audio_patch_handle_t handle) {
  Model& m = M();
  std::lock_guard<std::mutex> lock(m.mu);
  PatchCall call{PatchCall::kRelease, handle, android::OK, hal::log().size()};
  call.status = EnterLocked(m, "releaseAudioPatch");
  auto it = std::find_if(m.patches.begin(), m.patches.end(),
                         [handle](const audio_patch& p) { return p.id == handle; });
  if (call.status == android::OK && it == m.patches.end()) {
    ALOGE("releaseAudioPatch: no patch %d", handle);
    call.status = android::BAD_VALUE;
  }
  // Recorded before the outcome is acted on, so failed releases show up in patchCalls() as well.
  m.patchCalls.push_back(call);
  if (call.status != android::OK) return call.status;
  m.patches.erase(it);
  PatchListChangedLocked(m);
  return android::OK;
}

status_t setPortConfig(const audio_port_config* config) {
  if (config == nullptr) return android::BAD_VALUE;
  Model& m = M();
  std::lock_guard<std::mutex> lock(m.mu);
  if (status_t st = EnterLocked(m, "setAudioPortConfig"); st != android::OK) return st;
  if (!HasPortLocked(m, config->id)) {
    ALOGE("setAudioPortConfig: no port %d", config->id);
    return android::BAD_VALUE;
  }
  // The configuration is kept for portConfigs() and is not applied: the active_config that
  // listPorts returns stays the same.
  m.portConfigs.push_back(*config);
  return android::OK;
}

status_t volumeGroupOf(const audio_attributes_t& attributes, volume_group_t* group, bool fallbackOnDefault) {
  Model& m = M();
  std::lock_guard<std::mutex> lock(m.mu);
  if (status_t st = EnterLocked(m, "getVolumeGroupFromAudioAttributes"); st != android::OK) return st;
  // The usage alone decides; other fields of the attributes are not looked at. With the fallback
  // allowed, an unknown usage gets group 0.
  auto it = m.volumeGroups.find(attributes.usage);
  if (it != m.volumeGroups.end()) {
    *group = it->second;
  } else if (fallbackOnDefault) {
    *group = 0;
  } else {
    return android::NAME_NOT_FOUND;
  }
  return android::OK;
}

status_t addVolumeGroupCallback(const sp<VolumeCallback>& callback) {
  if (callback == nullptr) return android::BAD_VALUE;
  Model& m = M();
  std::lock_guard<std::mutex> lock(m.mu);
  if (status_t st = EnterLocked(m, "addAudioVolumeGroupCallback"); st != android::OK) return st;
  // Registering the same object twice is refused, so one removal is enough to end its events.
  if (std::find(m.volumeCallbacks.begin(), m.volumeCallbacks.end(), callback) != m.volumeCallbacks.end()) {
    return android::INVALID_OPERATION;
  }
  m.volumeCallbacks.push_back(callback);
  return android::OK;
}

// Does not pass the gate, so a client can unregister while the server is down or a failure is
// scripted.
status_t removeVolumeGroupCallback(const sp<VolumeCallback>& callback) {
  Model& m = M();
  std::lock_guard<std::mutex> lock(m.mu);
  auto it = std::find(m.volumeCallbacks.begin(), m.volumeCallbacks.end(), callback);
  if (it == m.volumeCallbacks.end()) return android::INVALID_OPERATION;
  m.volumeCallbacks.erase(it);
  return android::OK;
}

status_t devicesFor(const audio_attributes_t& attributes, android::AudioDeviceTypeAddrVector* devices) {
  if (devices == nullptr) return android::BAD_VALUE;
  Model& m = M();
  std::lock_guard<std::mutex> lock(m.mu);
  if (status_t st = EnterLocked(m, "getDevicesForAttributes"); st != android::OK) return st;
  auto it = m.routing.find(attributes.usage);
  // A usage without a route succeeds with an empty list, so old contents of the vector do not
  // survive.
  devices->clear();
  if (it != m.routing.end()) *devices = it->second;
  return android::OK;
}

status_t streamVolumeIndex(audio_stream_type_t stream, audio_devices_t device, int* index) {
  if (index == nullptr) return android::BAD_VALUE;
  Model& m = M();
  std::lock_guard<std::mutex> lock(m.mu);
  if (status_t st = EnterLocked(m, "getStreamVolumeIndex"); st != android::OK) return st;
  // An index that was not set reads as 0 with status OK, so callers cannot tell it from a real 0.
  auto it = m.volumeIndexes.find({stream, device});
  *index = it == m.volumeIndexes.end() ? 0 : it->second;
  return android::OK;
}

status_t setForceUse(audio_policy_force_use_t usage, audio_policy_forced_cfg_t config) {
  Model& m = M();
  std::lock_guard<std::mutex> lock(m.mu);
  if (status_t st = EnterLocked(m, "setForceUse"); st != android::OK) return st;
  // Tested before the call is recorded, so an invalid usage leaves no entry in systemCalls().
  if (usage < 0 || usage >= AUDIO_POLICY_FORCE_USE_CNT) return android::BAD_VALUE;
  RecordCallLocked(m, "setForceUse " + std::to_string(usage) + " " + std::to_string(config));
  m.forceUse[usage] = config;
  return android::OK;
}

// Passes no gate and reports no error: a usage that was not set reads as AUDIO_POLICY_FORCE_NONE,
// also while the server is down.
audio_policy_forced_cfg_t forceUse(audio_policy_force_use_t usage) {
  Model& m = M();
  std::lock_guard<std::mutex> lock(m.mu);
  auto it = m.forceUse.find(usage);
  return it == m.forceUse.end() ? AUDIO_POLICY_FORCE_NONE : it->second;
}

status_t setMasterMute(bool mute) {
  Model& m = M();
  std::lock_guard<std::mutex> lock(m.mu);
  if (status_t st = EnterLocked(m, "setMasterMute"); st != android::OK) return st;
  // The record is the whole effect; the model keeps no mute state.
  RecordCallLocked(m, std::string("setMasterMute ") + (mute ? "1" : "0"));
  return android::OK;
}

audio_policy_dev_state_t deviceConnectionState(audio_devices_t device, const std::string& address) {
  Model& m = M();
  std::lock_guard<std::mutex> lock(m.mu);
  // Derived from the port list and not stored apart, so setPorts() and setDeviceConnection() both
  // change the answer. Type and address must both match.
  bool listed = std::any_of(m.ports.begin(), m.ports.end(), [&](const audio_port_v7& p) {
    return p.type == AUDIO_PORT_TYPE_DEVICE && p.ext.device.type == device && address == p.ext.device.address;
  });
  return listed ? AUDIO_POLICY_DEVICE_STATE_AVAILABLE : AUDIO_POLICY_DEVICE_STATE_UNAVAILABLE;
}

status_t inputBufferSize(uint32_t sampleRate, audio_format_t format, audio_channel_mask_t mask,
                         size_t* size) {
  if (size == nullptr) return android::BAD_VALUE;
  Model& m = M();
  std::lock_guard<std::mutex> lock(m.mu);
  if (status_t st = EnterLocked(m, "getInputBufferSize"); st != android::OK) return st;
  // Format and channel mask are recorded but do not change the size. 48000 Hz gives 48000 / 50 * 4
  // = 3840 bytes.
  RecordCallLocked(m, "getInputBufferSize " + std::to_string(sampleRate) + " " + std::to_string(format) +
                          " " + std::to_string(mask));
  *size = sampleRate / 50 * 4;  // 20 ms of 16-bit stereo
  return android::OK;
}

status_t volumeCurvePoint(audio_stream_type_t stream, int index, int* attenuationMb) {
  if (attenuationMb == nullptr || index < 0 || index > 100) return android::BAD_VALUE;
  Model& m = M();
  std::lock_guard<std::mutex> lock(m.mu);
  if (status_t st = EnterLocked(m, "getVolumeCurvePointAttenuationInMb"); st != android::OK) return st;
  *attenuationMb = CurveLocked(m, stream)[static_cast<size_t>(index)];
  return android::OK;
}

status_t setVolumeCurvePoint(audio_stream_type_t stream, int index, int attenuationMb) {
  Model& m = M();
  std::lock_guard<std::mutex> lock(m.mu);
  if (status_t st = EnterLocked(m, "setVolumeCurvePointAttenuationInMb"); st != android::OK) return st;
  // Recorded before the range test, so a refused index still shows up in systemCalls().
  RecordCallLocked(m, "setVolumeCurvePoint " + std::to_string(stream) + " " + std::to_string(index) + " " +
                          std::to_string(attenuationMb));
  if (index < 0 || index > 100) return android::BAD_VALUE;
  CurveLocked(m, stream)[static_cast<size_t>(index)] = attenuationMb;
  return android::OK;
}

float streamVolumeDb(audio_stream_type_t stream, int index, audio_devices_t device) {
  Model& m = M();
  std::lock_guard<std::mutex> lock(m.mu);
  auto it = m.volumeDbs.find({stream, index, device});
  // Unless a value was set, half a decibel per step below 100: index 50 gives -25 and index 100
  // gives 0. This is independent of the volume curve.
  return it == m.volumeDbs.end() ? static_cast<float>(index - 100) / 2.0f : it->second;
}

status_t setDeviceConnection(audio_policy_dev_state_t state, audio_devices_t type, const std::string& address,
                             const std::string& name) {
  Model& m = M();
  std::lock_guard<std::mutex> lock(m.mu);
  if (status_t st = EnterLocked(m, "setDeviceConnectionState"); st != android::OK) return st;
  auto it = std::find_if(m.ports.begin(), m.ports.end(), [&](const audio_port_v7& p) {
    return p.type == AUDIO_PORT_TYPE_DEVICE && p.ext.device.type == type && address == p.ext.device.address;
  });
  bool connected = it != m.ports.end();
  // Recorded whatever the outcome, so refused connections are visible to a test too.
  RecordCallLocked(
      m, "setDeviceConnectionState " + std::to_string(state) + " " + std::to_string(type) + " " + address);
  if (state == AUDIO_POLICY_DEVICE_STATE_AVAILABLE) {
    if (connected) return android::INVALID_OPERATION;  // as the policy answers a second connection
    // One above the highest id in the list: the default ports 1 to 6 make the new one 7. In an
    // empty list it is 1.
    audio_port_handle_t id = 1;
    for (const audio_port_v7& p : m.ports) id = std::max(id, p.id + 1);
    m.ports.push_back(devicePort(id, type, name, address));
  } else if (state == AUDIO_POLICY_DEVICE_STATE_UNAVAILABLE) {
    if (!connected) return android::INVALID_OPERATION;
    m.ports.erase(it);
  } else {
    return android::BAD_VALUE;
  }
  // Reached only when a port was added or removed; refused calls raise no generation and notify
  // nobody.
  PortListChangedLocked(m);
  return android::OK;
}

status_t addPortCallback(const sp<Callback>& callback) {
  if (callback == nullptr) return android::BAD_VALUE;
  Model& m = M();
  std::lock_guard<std::mutex> lock(m.mu);
  if (status_t st = EnterLocked(m, "addAudioPortCallback"); st != android::OK) return st;
  if (std::find(m.callbacks.begin(), m.callbacks.end(), callback) != m.callbacks.end()) {
    return android::INVALID_OPERATION;
  }
  m.callbacks.push_back(callback);
  return android::OK;
}

// Like removeVolumeGroupCallback it skips the gate. A call that was already posted still arrives
// after the removal.
status_t removePortCallback(const sp<Callback>& callback) {
  Model& m = M();
  std::lock_guard<std::mutex> lock(m.mu);
  auto it = std::find(m.callbacks.begin(), m.callbacks.end(), callback);
  if (it == m.callbacks.end()) return android::INVALID_OPERATION;
  m.callbacks.erase(it);
  return android::OK;
}

status_t createTrack(const TrackRequest& r, Track* track) {
  Model& m = M();
  std::lock_guard<std::mutex> lock(m.mu);
  if (status_t st = EnterLocked(m, "createTrack"); st != android::OK) return st;
  if (r.session != AUDIO_SESSION_ALLOCATE && r.session < 0) return android::BAD_VALUE;
  // A new map entry starts as 0, which is AUDIO_IO_HANDLE_NONE, so the first track for a device
  // allocates its output and later ones share it until restart() clears the map.
  audio_io_handle_t& output = m.outputs[r.selectedDevice];
  if (output == AUDIO_IO_HANDLE_NONE) output = NewUniqueLocked(m, kUseOutput);
  Track t;
  t.id = m.nextTrackId++;
  t.epoch = m.epoch;
  // A session the caller brings is kept as it is; otherwise a new one is allocated from the shared
  // counter.
  t.session = r.session == AUDIO_SESSION_ALLOCATE
                  ? static_cast<audio_session_t>(NewUniqueLocked(m, kUseSession))
                  : r.session;
  t.output = output;
  TrackState s{t.id, t.session, t.output, r.selectedDevice, r.stream, false, 0, true};
  // The epoch goes into the caller's Track as well, and startTrack and writeTrack compare that
  // one.
  m.tracks[t.id] = {s, m.epoch};
  *track = t;
  return android::OK;
}

status_t startTrack(const Track& t, bool start) {
  Model& m = M();
  std::lock_guard<std::mutex> lock(m.mu);
  auto it = m.tracks.find(t.id);
  // A track that was released, reset away or made before a restart is dead, and the client has to
  // create a new one.
  if (it == m.tracks.end() || t.epoch != m.epoch) return android::DEAD_OBJECT;
  // Stopping skips the gate, so a scripted "startTrack" failure hits starts alone.
  if (start) {
    if (status_t st = EnterLocked(m, "startTrack"); st != android::OK) return st;
  }
  it->second.state.started = start;
  return android::OK;
}

status_t writeTrack(const Track& t, size_t bytes) {
  Model& m = M();
  std::lock_guard<std::mutex> lock(m.mu);
  auto it = m.tracks.find(t.id);
  if (it == m.tracks.end() || t.epoch != m.epoch) return android::DEAD_OBJECT;
  if (status_t st = EnterLocked(m, "write"); st != android::OK) return st;
  // The audio itself is not kept, just the number of bytes, for tracks() and the release record.
  it->second.state.bytesWritten += bytes;
  return android::OK;
}

// Works for tracks from before a restart too, because only the id is looked up. The final state
// goes into the system calls, as the track is gone from tracks() afterwards.
void releaseTrack(const Track& t) {
  Model& m = M();
  std::lock_guard<std::mutex> lock(m.mu);
  auto it = m.tracks.find(t.id);
  if (it != m.tracks.end()) {
    const TrackState& s = it->second.state;
    RecordCallLocked(m, "releaseTrack stream " + std::to_string(s.stream) + " started " +
                            std::to_string(s.started ? 1 : 0) + " bytes " + std::to_string(s.bytesWritten));
  }
  m.tracks.erase(t.id);
}

// The "createEffect" gate has been passed in createEffectEngine, so it is not asked again here.
std::unique_ptr<EffectEngine> createScriptedEffect(const effect_uuid_t* type, const effect_uuid_t* uuid,
                                                   int32_t session, int32_t io, bool notifyFramesProcessed,
                                                   const wp<EffectCallback>& callback, status_t* status) {
  Model& m = M();
  std::lock_guard<std::mutex> lock(m.mu);
  // The implementation UUID goes before the type, as in the registry. With neither, the request is
  // refused.
  const effect_uuid_t* asked = uuid != nullptr ? uuid : type;
  bool allowed =
      asked != nullptr && std::any_of(m.allowedEffects.begin(), m.allowedEffects.end(),
                                      [&](const effect_uuid_t& u) { return sameEffectUuid(u, *asked); });
  if (!allowed) {
    ALOGE("createEffect: no effect of this UUID");
    *status = android::NAME_NOT_FOUND;
    return nullptr;
  }
  EffectRecord e{};
  e.state.id = m.nextEffectId++;
  e.state.type = type != nullptr ? *type : effect_uuid_t{};
  // Without an implementation UUID the type serves as one. type cannot be null here, because the
  // test of asked above would have failed.
  e.state.uuid = uuid != nullptr ? *uuid : *type;
  e.state.session = session;
  e.state.io = io;
  e.state.alive = true;
  e.epoch = m.epoch;
  e.notifyFrames = notifyFramesProcessed;
  e.callback = callback;
  Descriptor d;
  d.common.id.type = toAidlUuid(e.state.type);
  d.common.id.uuid = toAidlUuid(e.state.uuid);
  d.common.name = "Scripted effect";
  d.common.implementor = "audio server model";
  int32_t id = e.state.id;
  uint64_t ep = m.epoch;
  LogEffectEvent("create " + std::to_string(id) + " " + UuidText(e.state.uuid) + " session " +
                 std::to_string(session) + " io " + std::to_string(io));
  // The record has to exist before the engine is handed out, since the engine finds its state by
  // this id.
  m.effects.emplace(id, std::move(e));
  *status = android::OK;
  return std::make_unique<ScriptedEffectEngine>(id, ep, d);
}

// --- test API ---

void startServices(ServiceDelays delays) {
  Model& m = M();
  std::lock_guard<std::mutex> lock(m.mu);
  // The first call decides: later ones are ignored, even with other delays. reset() does not undo
  // it.
  if (m.servicesWanted) return;
  m.servicesWanted = true;
  m.delays = delays;
  StartRegistrationLocked(m);
}

// Replaces the server incarnation in three steps: mark the old one dead under mu, kill its domain
// without mu, then announce the death and register anew under mu. It blocks until a running
// registration has given up, so it must not be called with mu held.
void restart() {
  Model& m = M();
  std::lock_guard<std::mutex> serial(m.restartMu);
  std::unique_ptr<binder::Domain> old;
  {
    std::unique_lock<std::mutex> lock(m.mu);
    // Raised first, because a waiting registration and existing tracks and effects recognise the
    // restart by it.
    ++m.epoch;
    ++m.restarts;
    m.outputs.clear();
    m.patches.clear();  // a new audio server holds no patch
    ++m.generation;
    // Dead tracks and effects stay listed so that a test can see them; their owners remove them.
    for (auto& [id, t] : m.tracks) t.state.alive = false;
    for (auto& [id, e] : m.effects) e.state.alive = false;
    // A model whose services were not started does not go down, so its calls go on working after a
    // restart.
    m.down = m.servicesWanted;
    m.cv.notify_all();  // a delayed registration of the old incarnation gives up
    // The registration thread uses the domain without holding mu, so the domain may be moved away
    // only after that thread has finished with it.
    m.cv.wait(lock, [&] { return !m.registering; });
    old = std::move(m.domain);
  }
  // mu is free here, so calls into the model that this sets off do not block.
  if (old) old->Kill();  // the services leave the service manager
  old.reset();
  std::lock_guard<std::mutex> lock(m.mu);
  // Posted after the old services are gone. With services that have no delay, a callback that
  // enters the model waits for mu and then finds the new ones registered.
  PostToCallbacksLocked(m, &Callback::onServiceDied);
  if (m.servicesWanted) StartRegistrationLocked(m);
}

int restarts() {
  Model& m = M();
  std::lock_guard<std::mutex> lock(m.mu);
  return m.restarts;
}

// Clears what tests script and record, without acting as a restart: epoch, services, outputs and
// id counters go on. Since ids are not reused, handles from before do not match new objects. The
// HAL model has its own reset().
void reset() {
  Model& m = M();
  std::lock_guard<std::mutex> lock(m.mu);
  m.failures.clear();
  m.allowedEffects.clear();
  m.scriptedParams.clear();
  m.libraries.clear();
  m.framesProcessed = 0;
  m.effects.clear();
  m.tracks.clear();
  m.callbacks.clear();
  m.ports = DefaultPorts();
  m.patches.clear();
  m.patchCalls.clear();
  m.portConfigs.clear();
  m.systemCalls.clear();
  ResetPolicyLocked(m);
  m.generationQueries = 0;
  // Raised and not set back, so a client holding an old generation notices that the lists changed.
  // The registered callbacks were dropped above, so nobody is notified.
  ++m.generation;
}

void allowEffect(const effect_uuid_t& uuid) {
  Model& m = M();
  std::lock_guard<std::mutex> lock(m.mu);
  m.allowedEffects.push_back(uuid);
}

void scriptParameter(const effect_uuid_t& uuid, const std::vector<uint8_t>& param,
                     const std::vector<uint8_t>& value) {
  Model& m = M();
  std::lock_guard<std::mutex> lock(m.mu);
  m.scriptedParams.push_back({uuid, param, value});
}

std::optional<ScriptedLibrary> scriptedLibrary(const effect_uuid_t* type, const effect_uuid_t* uuid) {
  Model& m = M();
  std::lock_guard<std::mutex> lock(m.mu);
  for (const ScriptedLibrary& l : m.libraries) {
    // Same rule as in createEffectEngine: an implementation UUID decides alone, a type is used
    // only without one, and the first match wins.
    if ((uuid != nullptr && sameEffectUuid(l.impl, *uuid)) ||
        (uuid == nullptr && type != nullptr && sameEffectUuid(l.type, *type))) {
      return l;
    }
  }
  return std::nullopt;
}

void failCall(const std::string& call, status_t status, int times) {
  Model& m = M();
  std::lock_guard<std::mutex> lock(m.mu);
  // Zero takes the failure back; other counts replace what was set for this call before.
  if (times == 0) {
    m.failures.erase(call);
  } else {
    m.failures[call] = {status, times};
  }
}

void setFramesProcessed(int32_t frames) {
  Model& m = M();
  std::lock_guard<std::mutex> lock(m.mu);
  // Takes effect at the next setEnabled(true) of an effect that wants the report; 0 turns the
  // report off.
  m.framesProcessed = frames;
}

std::vector<audio_port_v7> ports() {
  Model& m = M();
  std::lock_guard<std::mutex> lock(m.mu);
  return m.ports;
}

void setPorts(const std::vector<audio_port_v7>& ports) {
  Model& m = M();
  std::lock_guard<std::mutex> lock(m.mu);
  m.ports = ports;
  // Clients are notified even if the new list equals the old one.
  PortListChangedLocked(m);
}

audio_port_v7 devicePort(audio_port_handle_t id, audio_devices_t type, const std::string& name,
                         const std::string& address) {
  audio_port_v7 p{};
  p.id = id;
  // Seen from a patch: an output device is where audio ends up, so it is a sink, and an input
  // device is a source.
  p.role = audio_is_output_device(type) ? AUDIO_PORT_ROLE_SINK : AUDIO_PORT_ROLE_SOURCE;
  p.type = AUDIO_PORT_TYPE_DEVICE;
  // snprintf cuts a name that is too long and still terminates it; the same goes for the addresses
  // below.
  std::snprintf(p.name, sizeof p.name, "%s", name.c_str());
  p.ext.device.type = type;
  std::snprintf(p.ext.device.address, sizeof p.ext.device.address, "%s", address.c_str());
  // The active configuration repeats id, role, type and address, because a client may take it as
  // the end of a patch, and createPatch then looks for that id in the list.
  p.active_config.id = id;
  p.active_config.role = p.role;
  p.active_config.type = p.type;
  p.active_config.ext.device.type = type;
  std::snprintf(p.active_config.ext.device.address, sizeof p.active_config.ext.device.address, "%s",
                address.c_str());
  return p;
}

void changeGenerationOnQueries(int queries) {
  Model& m = M();
  std::lock_guard<std::mutex> lock(m.mu);
  m.generationQueries = queries;
}

unsigned int generation() {
  Model& m = M();
  std::lock_guard<std::mutex> lock(m.mu);
  return m.generation;
}

void notifyPatchListUpdate() {
  Model& m = M();
  std::lock_guard<std::mutex> lock(m.mu);
  // Posts the call without raising the generation, unlike a real change of the list.
  PostToCallbacksLocked(m, &Callback::onAudioPatchListUpdate);
}

std::vector<audio_patch> patches() {
  Model& m = M();
  std::lock_guard<std::mutex> lock(m.mu);
  return m.patches;
}

std::vector<PatchCall> patchCalls() {
  Model& m = M();
  std::lock_guard<std::mutex> lock(m.mu);
  return m.patchCalls;
}

std::vector<SystemCall> systemCalls() {
  Model& m = M();
  std::lock_guard<std::mutex> lock(m.mu);
  return m.systemCalls;
}

std::vector<int> volumeCurve(audio_stream_type_t stream) {
  Model& m = M();
  std::lock_guard<std::mutex> lock(m.mu);
  // Asking makes the default curve for a stream not used before, so the result has 101 points.
  return CurveLocked(m, stream);
}

std::vector<audio_port_config> portConfigs() {
  Model& m = M();
  std::lock_guard<std::mutex> lock(m.mu);
  return m.portConfigs;
}

void setVolumeGroup(audio_usage_t usage, volume_group_t group) {
  Model& m = M();
  std::lock_guard<std::mutex> lock(m.mu);
  m.volumeGroups[usage] = group;
}

void notifyVolumeGroupChanged(volume_group_t group, int32_t flags) {
  Model& m = M();
  std::lock_guard<std::mutex> lock(m.mu);
  android::media::AudioVolumeGroupChangeEvent event{static_cast<int32_t>(group), flags};
  for (const sp<VolumeCallback>& cb : m.volumeCallbacks) {
    // Each task has its own copy of the event and a reference to the callback, as the list may
    // change before it runs.
    m.callbackThread.post([cb, event] { cb->onAudioVolumeGroupChanged(event); });
  }
}

size_t volumeGroupCallbackCount() {
  Model& m = M();
  std::lock_guard<std::mutex> lock(m.mu);
  return m.volumeCallbacks.size();
}

void setRouting(audio_usage_t usage, const android::AudioDeviceTypeAddrVector& devices) {
  Model& m = M();
  std::lock_guard<std::mutex> lock(m.mu);
  m.routing[usage] = devices;
}

void setStreamVolumeIndex(audio_stream_type_t stream, audio_devices_t device, int index) {
  Model& m = M();
  std::lock_guard<std::mutex> lock(m.mu);
  m.volumeIndexes[{stream, device}] = index;
}

void setStreamVolumeDb(audio_stream_type_t stream, int index, audio_devices_t device, float db) {
  Model& m = M();
  std::lock_guard<std::mutex> lock(m.mu);
  m.volumeDbs[{stream, index, device}] = db;
}

std::vector<EffectState> effects() {
  Model& m = M();
  std::lock_guard<std::mutex> lock(m.mu);
  std::vector<EffectState> out;
  // In the order of the ids, which is the order of creation; dead effects are included.
  for (const auto& [id, e] : m.effects) out.push_back(e.state);
  return out;
}

std::vector<TrackState> tracks() {
  Model& m = M();
  std::lock_guard<std::mutex> lock(m.mu);
  std::vector<TrackState> out;
  for (const auto& [id, t] : m.tracks) out.push_back(t.state);
  return out;
}

size_t portCallbackCount() {
  Model& m = M();
  std::lock_guard<std::mutex> lock(m.mu);
  return m.callbacks.size();
}

// Does not hold mu while it waits, so callbacks that enter the model can finish.
bool waitCallbacksIdle(std::chrono::milliseconds timeout) { return M().callbackThread.waitIdle(timeout); }

// Applies a script line by line and stops at the first line it does not understand; the lines
// before that stay in force. Most words go through the test API above, so M() must let this thread
// in while it reads the script.
bool applyScript(const std::string& text) {
  std::istringstream lines(text);
  std::string line;
  const std::string self = ProgramName();
  // Lines before the first "program" line apply to every program.
  bool mine = true;
  int number = 0;
  while (std::getline(lines, line)) {
    ++number;
    // Everything from '#' on is a comment; a line with nothing else left is skipped below.
    if (size_t hash = line.find('#'); hash != std::string::npos) line.resize(hash);
    std::istringstream in(line);
    std::string word;
    if (!(in >> word)) continue;
    bool ok = true;
    if (word == "program") {
      std::string name;
      ok = static_cast<bool>(in >> name);
      // Selects the lines up to the next "program" line: "*" takes any program, otherwise the name
      // must equal the file name this program was started under.
      mine = name == "*" || name == self;
      if (ok) continue;
    } else if (!mine) {
      // Lines for other programs are skipped unread, so a mistake in them is not reported.
      continue;
    } else if (word == "effect") {
      std::string u;
      std::optional<effect_uuid_t> uuid = (in >> u) ? parseEffectUuid(u.c_str()) : std::nullopt;
      if ((ok = uuid.has_value())) allowEffect(*uuid);
    } else if (word == "library") {
      std::string t, u, path;
      in >> t >> u >> path;
      std::optional<effect_uuid_t> type = parseEffectUuid(t.c_str()), impl = parseEffectUuid(u.c_str());
      if ((ok = type && impl && !path.empty())) {
        Model& m = M();
        // Locked just for this push: the other words reach the model through functions that lock
        // mu themselves.
        std::lock_guard<std::mutex> lock(m.mu);
        m.libraries.push_back({*type, *impl, path});
      }
    } else if (word == "param") {
      std::string u, p, v;
      in >> u >> p >> v;
      std::optional<effect_uuid_t> uuid = parseEffectUuid(u.c_str());
      std::optional<std::vector<uint8_t>> param = Hex(p), value = Hex(v);
      // The parameter must not be empty, but the value may be: a line without a third word scripts
      // an empty answer.
      if ((ok = uuid && param && value && !param->empty())) scriptParameter(*uuid, *param, *value);
    } else if (word == "fail") {
      std::string call;
      int status = 0, times = -1;
      ok = static_cast<bool>(in >> call >> status);
      // The count is optional. A failed read can leave 0 in times, which failCall would take as
      // removal, so -1 is put back.
      if (ok && !(in >> times)) times = -1;
      if (ok) failCall(call, status, times);
    } else if (word == "reply" || word.rfind("reply@", 0) == 0) {
      int io = -1;
      if (word != "reply") {
        char* end = nullptr;
        // "reply@" has six characters, so "reply@13" gives handle 13. Plain "reply" keeps -1,
        // which answers for all handles.
        io = static_cast<int>(std::strtol(word.c_str() + 6, &end, 10));
        ok = end != word.c_str() + 6 && *end == '\0';
      }
      std::string key, reply;
      ok = ok && static_cast<bool>(in >> key);
      // The reply is the rest of the line, inner spaces included; the spaces before it are
      // skipped.
      std::getline(in >> std::ws, reply);
      if (ok) hal::scriptReply(key, reply, io);
    } else if (word == "frames") {
      int32_t frames = 0;
      if ((ok = static_cast<bool>(in >> frames) && frames >= 0)) setFramesProcessed(frames);
    } else if (word == "services") {
      long flinger = 0, policy = 0;
      // Both delays are in milliseconds and required; "services 0 0" registers at once on this
      // thread.
      if ((ok = static_cast<bool>(in >> flinger >> policy) && flinger >= 0 && policy >= 0)) {
        startServices({std::chrono::milliseconds(flinger), std::chrono::milliseconds(policy)});
      }
    } else if (word == "restart") {
      long after = 0;
      // The epoch is taken now, so the delayed restart is dropped if another one comes before it.
      if ((ok = static_cast<bool>(in >> after) && after >= 0))
        RestartAfter(epoch(), std::chrono::milliseconds(after));
    } else {
      ok = false;
    }
    if (!ok) {
      ALOGE("script line %d not understood: %s", number, line.c_str());
      // The caller learns that something failed but not what was applied; the line number is in
      // the log.
      return false;
    }
  }
  return true;
}

}  // namespace torvane::audio::server
