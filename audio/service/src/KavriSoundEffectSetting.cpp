// Manages the audio effects of the service, held as one proxy per slot, and keeps them in step
// with the configuration reported by the HAL and the settings in the database. Start-up reads the
// configuration, starts a track whose session and output the effects attach to, fills the slots
// the configuration asks for and then applies the stored modes. Sound modes chosen by a caller and
// those derived from AI uevents both pass through setSoundMode, which spreads them over the slots.
// The life cycle lock is taken first, then a slot's lock, then the track lock, and code called
// with a slot lock held must not take that lock again.
#define LOG_TAG "KavriSoundEffectSetting"

#include "KavriSoundEffectSetting.h"

#include <HelvatrixClient.h>
#include <KavriSoundClient.h>
#include <binder/Binder.h>
#include <media/AidlConversion.h>
#include <media/AidlConversionUtil.h>
#include <tvneffect/vocabulary.h>
#include <unistd.h>

#include <charconv>
#include <chrono>
#include <cstring>
#include <thread>

#include "KavriSoundCommon.h"
#include "KavriSoundEffectKeys.h"
#include "TvnAudioEffectDap.h"
#include "TvnAudioEffectDpe.h"
#include "TvnAudioEffectVirtualX.h"
#include "kavrisound_log.h"

using android::sp;

namespace {

constexpr const char* kModuleId = "QV_AUDIO_EFFECT";
constexpr const char* kDapVersionKey = "ini_key_qv_audio_effect_dap_version";
// Indexed by slot number. The names are more than log text: waitAudioEffectAddtoHal builds its HAL
// query from them, so slot 6 is asked for as "tvn_effect_DAP".
constexpr const char* kSlotNames[KavriSoundEffectSetting::kSlotCount] = {
    "Hpeq", "Balance", "TrebleBass", "VirtualSurround", "DPE", "TvnPeq", "DAP", "VirtualX"};

// How each configuration reply becomes a value.
enum class Rule { kEq, kOne, kMs12, kOttMs12, kNumber };
struct ConfigKey {
  const char* key;
  Rule rule;
  const char* field;  // as the dump shows it
};
// The position in this table is the configuration id. slotShouldExist, dapRuleHolds and dump use
// those ids as plain numbers, for instance 5 and 17 for the two MS12 entries, so a new key belongs
// at the end and the existing ones must keep their places.
constexpr ConfigKey kConfigKeys[KavriSoundEffectSetting::kConfigCount] = {
    {"Effect_EQ_Audio_Config", Rule::kEq, "mEffectEQAudioConfig"},
    {"Effect_Balance_Audio_Config", Rule::kOne, "mEffectBalanceAudioConfig"},
    {"Effect_TrebleBass_Audio_Config", Rule::kOne, "mEffectTrebleBassAudioConfig"},
    {"Effect_VirtualSurround_Audio_Config", Rule::kOne, "mEffectVirtualSurroundAudioConfig"},
    {"Effect_DPE_Audio_Config", Rule::kOne, "mEffectDPEAudioConfig"},
    {"Dolby_MS12_Audio_Config", Rule::kMs12, "mDolbyMS12AudioConfig"},
    {"Dts_Virtualx_Audio_Config", Rule::kOne, "mDtsVirtualxAudioConfig"},
    {"Tvn_Peq_Audio_Config", Rule::kOne, nullptr},
    {"Dolby_DRC_Audio_Config", Rule::kOne, "mEffectDolbyDRCAudioConfig"},
    {"Dts_DRC_Audio_Config", Rule::kOne, "mEffectDtsDRCAudioConfig"},
    {"Engineer_Mode_Audio_Config", Rule::kOne, "mEffectEngineerModeConfig"},
    {"Audio_Latency_Config", Rule::kOne, "mAudioLatencyConfig"},
    {"Force_DDP_Config", Rule::kOne, "mForceDDPConfig"},
    {"Passthrough_Audio_Config", Rule::kOne, "mPassthroughConfig"},
    {"Effect_Ai_De_Config", Rule::kOne, "mAiDeConfig"},
    {"Effect_Ai_Aq_Config", Rule::kOne, "mAiAQConfig"},
    {"Effect_Volume_Eq_Config", Rule::kOne, "mAiVolumeEqConfig"},
    {"OTT_Dolby_MS12_Audio_Config", Rule::kOttMs12, "mOttMs12Config"},
    {"Global_Mic_Device_Type_Config", Rule::kNumber, "mGlobalMicDeviceTypeConfig"},
};
// Holds each id from 0 to 18 once. An id left out would keep its old value after a reload, because
// the reading loop walks this list and not the key table.
constexpr int kQueryOrder[KavriSoundEffectSetting::kConfigCount] = {0, 1, 2,  4,  3,  8,  9,  10, 11, 12,
                                                                    6, 7, 13, 14, 15, 16, 18, 5,  17};

// A reply outside the expected set turns into 0, except that the two MS12 rules give -1 for an
// empty reply or "N". That difference matters, as dapRuleHolds demands exactly -1 from the OTT
// entry. "Z" gives 2 under the first MS12 rule but 0 under the OTT one.
int configValue(Rule rule, const std::string& reply) {
  switch (rule) {
    case Rule::kEq:
      if (reply == "1" || reply == "5") return 5;
      if (reply == "7") return 7;
      if (reply == "9") return 9;
      return 0;
    case Rule::kOne:
      return reply == "1" ? 1 : 0;
    case Rule::kMs12:
      if (reply.empty() || reply == "N") return -1;
      if (reply == "Z") return 2;
      return reply == "X" ? 1 : 0;
    case Rule::kOttMs12:
      if (reply.empty() || reply == "N") return -1;
      return reply == "X" ? 1 : 0;
    case Rule::kNumber: {
      int value = 0;
      // from_chars takes the leading digits and the end position is ignored, so "3abc" gives 3.
      // Empty text, a leading space or a number too large for int gives 0.
      auto [ptr, ec] = std::from_chars(reply.data(), reply.data() + reply.size(), value);
      (void)ptr;
      return ec == std::errc() ? value : 0;
    }
  }
  return 0;
}

void logIllegal(const char* func, int line, const char* what, int value, int min, int max) {
  __android_log_print(ANDROID_LOG_ERROR, LOG_TAG, "[%s:%d] %s:%d is illegal, min:%d, max:%d ", func, line,
                      what, value, min, max);
}
// A macro, so that __func__ and __LINE__ name the method that rejected the value and not
// logIllegal.
#define LOG_ILLEGAL(what, value, min, max) logIllegal(__func__, __LINE__, what, value, min, max)

bool validSlot(int slot) { return slot >= 0 && slot < KavriSoundEffectSetting::kSlotCount; }

// Sound mode -> HPEQ mode and DAP profile.
constexpr int kHpeqModes[KavriSoundEffectSetting::kSoundModeCount] = {0, 0, 1, 2, 3, 4, 0, 5};
// Both tables are indexed by the sound mode and must stay kSoundModeCount long. Mode 5, for
// example, gives HPEQ mode 4 and DAP profile 2.
constexpr int kDapProfiles[KavriSoundEffectSetting::kSoundModeCount] = {6, 6, 1, 4, 0, 2, 3, 5};

}  // namespace

// Describes the calling process itself by its own uid and pid, with a fresh binder token for each
// call. VALUE_OR_FATAL aborts the process if the uid can't be converted.
android::content::AttributionSourceState createAttributionSource() {
  android::content::AttributionSourceState source;
  source.uid = VALUE_OR_FATAL(android::legacy2aidl_uid_t_int32_t(getuid()));
  source.pid = static_cast<int32_t>(getpid());
  source.packageName = std::string("audioserver");
  source.token = sp<android::BBinder>(new android::BBinder());
  return source;
}

// ---- construction ----------------------------------------------------------

std::vector<const char*> KavriSoundEffectSetting::createEffectGlobalDbVector() {
  // Runs while the base class is being constructed, before the members of this class exist, so it
  // must not touch them.
  std::vector<const char*> keys;
  keys.push_back(kavrisound::kKeySoundMode);
  keys.push_back(kavrisound::kKeyBalance);
  keys.push_back(kavrisound::kKeyBass);
  keys.push_back(kavrisound::kKeyTreble);
  keys.push_back(kavrisound::kKeyVirtualSurroundEnable);
  for (const auto& e : kavrisound::kDpeKeys) keys.push_back(e.key);
  for (const auto& e : kavrisound::kDap132Keys) keys.push_back(e.key);
  for (const auto& e : kavrisound::kDap24Keys) keys.push_back(e.key);
  keys.push_back(kavrisound::kKeyVirtualXMode);
  keys.push_back(kavrisound::kKeyVirtualXTruVolumeHd);
  keys.push_back(kavrisound::kKeyVirtualXDialogClarity);
  keys.push_back(kavrisound::kKeyVirtualXVirtualSurround);
  keys.push_back(kavrisound::kKeyDualEffectMode);
  keys.push_back(kavrisound::kKeyBasicEffectMode);
  keys.push_back(kavrisound::kKeyAiSoundEnable);
  // Taken before the HPEQ class adds its own keys, so that the log shows the fixed part and the
  // total apart.
  size_t fixed = keys.size();
  TvnAudioEffectHpeq::addEQDbKeyToDbVector(keys);
  KS_LOGI("fixedDbKeyLen:%d dbKeyLen:%d", static_cast<int>(fixed), static_cast<int>(keys.size()));
  return keys;
}

KavriSoundEffectSetting& KavriSoundEffectSetting::getInstance() {
  // Never destroyed: its effects must not be released after the audio
  // client library has gone at exit.
  static KavriSoundEffectSetting* const instance = new KavriSoundEffectSetting();
  return *instance;
}

KavriSoundEffectSetting::KavriSoundEffectSetting()
    : KavriSoundDbDescriptor(kModuleId, createEffectGlobalDbVector()) {
  // With zeros in place slotShouldExist refuses each slot, so no effect is wanted until
  // readAudioConfigFromHal has run.
  for (auto& c : mConfig) c.store(0);
  KS_LOGI("");
}

// The listener was given a raw pointer to this object and has to be closed before the object goes.
KavriSoundEffectSetting::~KavriSoundEffectSetting() { mUEvent.close(); }

// The default is the ini integer copied as raw bytes in the machine's own byte order, sizeof(int)
// of them. A reader has to take it back as an int, not as text.
std::vector<uint8_t> KavriSoundEffectSetting::getDefaultValue(const char* key) {
  int value = getIntFromIni(key);
  std::vector<uint8_t> bytes(sizeof value);
  memcpy(bytes.data(), &value, sizeof value);
  return bytes;
}

const char* KavriSoundEffectSetting::slotName(int slot) { return validSlot(slot) ? kSlotNames[slot] : "?"; }

int KavriSoundEffectSetting::effectSession() {
  std::lock_guard<std::mutex> lock(mTrackLock);
  return mEffectSession;
}

int KavriSoundEffectSetting::effectIoHandle() {
  std::lock_guard<std::mutex> lock(mTrackLock);
  return mEffectIoHandle;
}

// ---- configuration ---------------------------------------------------------

int KavriSoundEffectSetting::readAudioConfigFromHal() {
  // Entry 0 reads as 0 while its query is under way; the other entries hold their earlier value
  // until their own reply arrives. Readers on other threads can therefore see a mix of old and new
  // entries during a reload.
  mConfig[0].store(0);
  for (int id : kQueryOrder) {
    std::string reply = getParameters(kConfigKeys[id].key);
    int value = configValue(kConfigKeys[id].rule, reply);
    mConfig[static_cast<size_t>(id)].store(value);
    KS_LOGD("%s:%s -> %d", kConfigKeys[id].key, reply.c_str(), value);
  }
  return 0;
}

// An id out of range yields 0, which can't be told apart from a feature that is switched off.
int KavriSoundEffectSetting::getEffectFunctionConfig(int id) const {
  if (id < 0 || id >= kConfigCount) return 0;
  return mConfig[static_cast<size_t>(id)].load();
}

// The stored value is already the band count, because the EQ rule maps replies to 0, 5, 7 or 9. A
// reply of "1" counts as five bands.
int KavriSoundEffectSetting::getHpeqBandNum() const {
  int bands = mConfig[0].load();
  KS_LOGD("mEffectEQAudioConfig:%d", bands);
  return bands;
}

// Three conditions must meet: an MS12 reply of "X" or "Z", an OTT reply that is empty or "N", and
// isSupportMs12(). An OTT reply of "X" gives 1 and rules DAP out, and so does the 0 an entry has
// before its first read.
bool KavriSoundEffectSetting::dapRuleHolds() const {
  int ms12 = mConfig[5].load();
  return (ms12 == 1 || ms12 == 2) && mConfig[17].load() == -1 && isSupportMs12();
}

// Slot numbers and configuration ids part ways after slot 4: TvnPeq looks at id 7, VirtualX at id
// 6, and DAP at ids 5 and 17. HPEQ accepts a nonzero band count where the others want exactly 1.
bool KavriSoundEffectSetting::slotShouldExist(int slot) const {
  switch (slot) {
    case kSlotHpeq:
      return mConfig[0].load() != 0;
    case kSlotBalance:
      return mConfig[1].load() == 1;
    case kSlotTrebleBass:
      return mConfig[2].load() == 1;
    case kSlotVirtualSurround:
      return mConfig[3].load() == 1;
    case kSlotDpe:
      return mConfig[4].load() == 1;
    case kSlotTvnPeq:
      return mConfig[7].load() == 1;
    case kSlotDap:
      return dapRuleHolds();
    case kSlotVirtualX:
      return mConfig[6].load() == 1;
    default:
      return false;
  }
}

// ---- the effect track --------------------------------------------------------

int KavriSoundEffectSetting::applyAudioEffectByPlayEmptyTrack() {
  // Builds and starts a track routed to the FM output port if there is one. Its session and output
  // handle become the place where createAudioEffectLocked attaches effects, so it has to run
  // before slots are filled.
  KS_LOGI("start");
  int portId;
  {
    std::lock_guard<std::mutex> lock(mTrackLock);
    portId = mEffectDevicePortId;
  }
  std::vector<audio_port_v7> ports;
  android::status_t status = listAudioPorts(ports);
  if (status != android::OK || ports.empty()) {
    // Without a usable list, or without an FM port in it, the port id found by an earlier call is
    // used again.
    KS_LOGE("listAudioPorts failed, status:%d numPorts:%d", status, static_cast<int>(ports.size()));
  } else {
    for (const audio_port_v7& port : ports) {
      if (port.type == AUDIO_PORT_TYPE_DEVICE && port.ext.device.type == AUDIO_DEVICE_OUT_FM) {
        portId = port.id;
        KS_LOGD("find effect special portId:%d", portId);
        break;
      }
    }
  }
  KS_LOGD("get mEffectDevicePortId:%d", portId);

  // The new track is built outside the lock; the fields change at once.
  sp<android::AudioTrack> track =
      sp<android::AudioTrack>(new android::AudioTrack(android::content::AttributionSourceState()));
  audio_attributes_t attributes = {};
  attributes.content_type = AUDIO_CONTENT_TYPE_MUSIC;
  attributes.usage = AUDIO_USAGE_MEDIA;
  // Asks for 48 kHz stereo in 16-bit samples and a newly allocated session. The last argument is
  // the wanted output port.
  android::status_t ret = track->set(
      AUDIO_STREAM_MUSIC, 48000, AUDIO_FORMAT_PCM_16_BIT, AUDIO_CHANNEL_OUT_STEREO, 0, AUDIO_OUTPUT_FLAG_NONE,
      nullptr, 0, nullptr, false, AUDIO_SESSION_ALLOCATE, android::AudioTrack::TRANSFER_DEFAULT, nullptr,
      createAttributionSource(), &attributes, false, 1.0f, static_cast<audio_port_handle_t>(portId));
  int session = 0;
  int io = 0;
  bool ready = false;
  if (ret != android::OK) {
    KS_LOGE("ret:%d set failed.", ret);
  } else if ((ret = track->initCheck()) != android::OK) {
    KS_LOGE("ret:%d initCheck failed.", ret);
  } else {
    session = track->getSessionId();
    io = track->getOutput();
    ready = true;
  }
  sp<android::AudioTrack> old;
  {
    std::lock_guard<std::mutex> lock(mTrackLock);
    mEffectDevicePortId = portId;
    old = mEffectAudioTrack;
    mEffectAudioTrack = track;
    // The ids are taken only from a track that passed initCheck; after a failure the earlier ones
    // stay in place.
    if (ready) {
      mEffectSession = session;
      mEffectIoHandle = io;
    }
  }
  old.clear();  // released outside the lock
  if (!ready) return -1;
  KS_LOGD("Allocated new mEffectSession Id:%d", session);
  KS_LOGD("effectIoHandle :%d", io);
  if ((ret = track->start()) != android::OK) {
    KS_LOGE("ret:%d start failed.", ret);
    return -1;
  }
  KS_LOGI("end");
  return 0;
}

void KavriSoundEffectSetting::pushTrackWithMutePCM() {
  sp<android::AudioTrack> track;
  {
    std::lock_guard<std::mutex> lock(mTrackLock);
    // The local strong reference keeps the track alive during the writes even if
    // applyAudioEffectByPlayEmptyTrack swaps the member meanwhile. It also lets the blocking
    // writes run without the lock.
    track = mEffectAudioTrack;
  }
  if (track == nullptr) {
    KS_LOGW("%s() Warning, mEffectAudioTrack is null!", "pushTrackWithMutePCM");
    return;
  }
  static const uint8_t kSilence[768] = {};
  // One buffer of 768 bytes is 192 stereo frames of 4 bytes, which is 4 ms at 48 kHz, so the five
  // writes make 20 ms of silence.
  for (int i = 0; i < 5; ++i) track->write(kSilence, sizeof kSilence, true);
  KS_LOGD("done!");
}

int KavriSoundEffectSetting::waitAudioEffectAddtoHal(int slot) {
  if (!validSlot(slot)) {
    LOG_ILLEGAL("index", slot, 0, kSlotCount - 1);
    return -1;
  }
  KS_LOGD("wait TvnStream effect:%s add", kSlotNames[slot]);
  int io = effectIoHandle();
  std::string key = std::string("tvn_effect_") + kSlotNames[slot];
  std::string reply;
  // Up to 100 polls with 5 ms of sleep between them, about half a second plus the time of the
  // queries. Running out of tries is no error: the method still returns 0, and the last reply
  // shows up only in the log.
  for (int i = 0; i < 100; ++i) {
    reply = getParameters(io, key);
    if (reply == "1") break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  KS_LOGD("TvnStream effect:%s added, isEffectAddedToHal:%s", kSlotNames[slot], reply.c_str());
  return 0;
}

// ---- slots -------------------------------------------------------------------

sp<TvnAudioEffect> KavriSoundEffectSetting::makeProxy(int slot) {
  // The class made for a slot is fixed here. setSoundMode and the dual mode methods cast the
  // slot's content to that class without a check, so the two must be changed together.
  switch (slot) {
    case kSlotHpeq:
      return sp<TvnAudioEffectHpeq>(new TvnAudioEffectHpeq(this));
    case kSlotBalance:
      return sp<TvnAudioEffectBalance>(new TvnAudioEffectBalance(this));
    case kSlotTrebleBass:
      return sp<TvnAudioEffectTrebleBass>(new TvnAudioEffectTrebleBass(this));
    case kSlotVirtualSurround:
      return sp<TvnAudioEffectVirtualSurround>(new TvnAudioEffectVirtualSurround(this));
    case kSlotDpe:
      return sp<TvnAudioEffectDpe>(new TvnAudioEffectDpe(this));
    case kSlotTvnPeq:
      return sp<TvnAudioEffectTvnPeq>(new TvnAudioEffectTvnPeq(this));
    case kSlotDap:
      return sp<TvnAudioEffectDap>(new TvnAudioEffectDap(this, getIntFromIni(kDapVersionKey)));
    case kSlotVirtualX: {
      sp<TvnAudioEffect> vx = sp<TvnAudioEffectVirtualX>(new TvnAudioEffectVirtualX(this));
      mDtsVirtualXValid.store(true);
      return vx;
    }
    default:
      return nullptr;
  }
}

sp<TvnAudioEffect> KavriSoundEffectSetting::createAudioEffectLocked(int slot, bool* created) {
  *created = false;
  // One rule for the DAP slot wherever it is made.
  if (slot == kSlotDap && !dapRuleHolds()) return nullptr;
  // The caller holds the slot's lock, which keeps this reference into mSlots valid to use. An
  // effect already there is returned with created left false, so the caller knows not to load its
  // settings a second time.
  sp<TvnAudioEffect>& held = mSlots[static_cast<size_t>(slot)];
  if (held != nullptr) {
    KS_LOGW("AudioEffect(%s) has been created.", held->name().c_str());
    return held;
  }
  sp<TvnAudioEffect> effect = makeProxy(slot);
  KS_LOGI("new AudioEffect(%s) object success", kSlotNames[slot]);
  int session, io;
  {
    // Both ids are copied in one go, so that they come from the same track. The track lock nests
    // inside the slot lock here; code holding the track lock must not ask for a slot.
    std::lock_guard<std::mutex> lock(mTrackLock);
    session = mEffectSession;
    io = mEffectIoHandle;
  }
  android::status_t st = effect->set(
      effect->type().c_str(), effect->uuid().c_str(), 0, nullptr, static_cast<audio_session_t>(session),
      static_cast<audio_io_handle_t>(io), android::AudioDeviceTypeAddr(AUDIO_DEVICE_NONE, ""), false, true);
  if (st != android::OK) {
    KS_LOGE("set AudioEffect(%s) parameters failed", effect->name().c_str());
    return nullptr;
  }
  if (effect->initCheck() != android::OK) {
    KS_LOGE("init AudioEffect(%s) failed", effect->name().c_str());
    return nullptr;
  }
  // The slot is filled only after set() and initCheck() have passed, so a failed effect leaves it
  // empty and a later call can try again. A failure to enable is just logged, and the slot stays
  // filled.
  held = effect;
  *created = true;
  android::status_t ret = effect->setEnabled(true);
  if (ret != android::OK) KS_LOGE("enable AudioEffect(%s) fail, ret:%d", effect->name().c_str(), ret);
  KS_LOGD("create AudioEffect(%s) done, result: %d", effect->name().c_str(), ret);
  return effect;
}

void KavriSoundEffectSetting::initSlotLocked(int slot, TvnAudioEffect* effect) {
  // A failed init does not empty the slot; the effect remains and can still be given parameters.
  if (effect->init() == 0) {
    KS_LOGI("init effect:%s success", kSlotNames[slot]);
  } else {
    KS_LOGE("init effect:%s failed", kSlotNames[slot]);
  }
}

// Fills the slot without loading the stored settings. setAudioEffectEnabled is the call that does
// both.
sp<TvnAudioEffect> KavriSoundEffectSetting::createAudioEffect(int slot) {
  if (!validSlot(slot)) {
    LOG_ILLEGAL("index", slot, 0, kSlotCount - 1);
    return nullptr;
  }
  std::lock_guard<std::mutex> lock(slotLock(slot));
  bool created = false;
  return createAudioEffectLocked(slot, &created);
}

int KavriSoundEffectSetting::destroyAudioEffect(int slot) {
  if (!validSlot(slot)) {
    LOG_ILLEGAL("index", slot, 0, kSlotCount - 1);
    return -1;
  }
  // Declared outside the inner block so that the slot's reference is let go after the lock has
  // been released. The effect's destructor then can't hold up other users of the slot. Destroying
  // an empty slot counts as success.
  sp<TvnAudioEffect> dropped;
  {
    std::lock_guard<std::mutex> lock(slotLock(slot));
    sp<TvnAudioEffect>& held = mSlots[static_cast<size_t>(slot)];
    if (held == nullptr) {
      KS_LOGW("AudioEffect(%s) has been destroyed.", kSlotNames[slot]);
      return 0;
    }
    dropped = std::move(held);
    held.clear();
    KS_LOGD("destroy AudioEffect(%s) success.", kSlotNames[slot]);
  }
  return 0;
}

// Enabled means here that the slot holds an effect. The effect's own enable parameter, as used by
// setDapEnable, is a separate matter and may be off while the result is true.
bool KavriSoundEffectSetting::isAudioEffectEnabled(int slot) {
  if (!validSlot(slot)) {
    LOG_ILLEGAL("effectId", slot, 0, kSlotCount - 1);
    return false;
  }
  std::lock_guard<std::mutex> lock(slotLock(slot));
  bool on = mSlots[static_cast<size_t>(slot)] != nullptr;
  KS_LOGD("id:%s, enable:%d", kSlotNames[slot], on);
  return on;
}

int KavriSoundEffectSetting::setAudioEffectEnabled(int slot, bool enable) {
  if (!validSlot(slot)) {
    LOG_ILLEGAL("effectId", slot, 0, kSlotCount - 1);
    return -1;
  }
  // Switching off removes the effect instead of disabling it, so switching on again builds a new
  // one and loads its stored settings.
  if (!enable) return destroyAudioEffect(slot);
  std::lock_guard<std::mutex> lock(slotLock(slot));
  bool created = false;
  sp<TvnAudioEffect> effect = createAudioEffectLocked(slot, &created);
  if (effect == nullptr) return -1;
  // A slot made here gets its stored settings, as reset gives them.
  if (created) {
    initSlotLocked(slot, effect.get());
  }
  return 0;
}

int KavriSoundEffectSetting::setParameter(int slot, const std::vector<uint8_t>& param,
                                          const std::vector<uint8_t>& value) {
  if (!validSlot(slot)) {
    LOG_ILLEGAL("effectId", slot, 0, kSlotCount - 1);
    return -1;
  }
  // The lock is held through the call into the effect, so another thread can't empty the slot in
  // the middle of it.
  std::lock_guard<std::mutex> lock(slotLock(slot));
  const sp<TvnAudioEffect>& effect = mSlots[static_cast<size_t>(slot)];
  if (effect == nullptr) {
    KS_LOGE("%s is null pointer effect:%s was not created", "effect", kSlotNames[slot]);
    return -1;
  }
  return effect->setParameter(param, value);
}

int KavriSoundEffectSetting::getParameter(int slot, const std::vector<uint8_t>& param,
                                          std::vector<uint8_t>* value) {
  if (!validSlot(slot)) {
    LOG_ILLEGAL("effectId", slot, 0, kSlotCount - 1);
    return -1;
  }
  if (value == nullptr) {
    KS_LOGE("%s is null pointer effect:%s", "pValue", kSlotNames[slot]);
    return -1;
  }
  std::lock_guard<std::mutex> lock(slotLock(slot));
  const sp<TvnAudioEffect>& effect = mSlots[static_cast<size_t>(slot)];
  if (effect == nullptr) {
    KS_LOGE("%s is null pointer effect:%s was not created", "effect", kSlotNames[slot]);
    return -1;
  }
  return effect->getParameterReported(param, kGenericValueRoom, *value);
}

// ---- life cycle ----------------------------------------------------------------

int KavriSoundEffectSetting::init() {
  std::lock_guard<std::mutex> lock(mLifecycleLock);
  return initLocked();
}

// Needs mLifecycleLock. Slots are filled in a first pass and given their settings in a second,
// with silence pushed through the track in between. The dual mode, basic mode and sound mode steps
// follow because they act on the filled slots.
int KavriSoundEffectSetting::initLocked() {
  if (mInitialized.load()) {
    KS_LOGW("zentavolic effect is initialized.");
    return 0;
  }
  KS_LOGD("init");
  // Properties with the ro. prefix don't change once set, so a reload has no need to read them
  // again.
  if (!mFlagsRead) {
    mFlagsRead = true;
    if (HelvatrixClient* client = HelvatrixClient::getInstance()) {
      mSaveSoundModeBySource.store(client->getPropertyBoolean("ro.VXO_EN_SAVE_SMODE_BY_SOURCE", false));
      mFakeAvl.store(client->getPropertyBoolean("ro.VXO_EN_FAKE_AVL", false));
    }
  }
  // The order matters: slotShouldExist depends on the configuration, and new effects need the
  // session and output of the track.
  readAudioConfigFromHal();
  applyAudioEffectByPlayEmptyTrack();
  bool driverBase = isDriverBaseProject();
  for (int slot = 0; slot < kSlotCount; ++slot) {
    if (!slotShouldExist(slot)) continue;
    bool made;
    {
      // No reference outlives the lock: another thread may drop the slot.
      std::lock_guard<std::mutex> lock(slotLock(slot));
      bool created = false;
      made = createAudioEffectLocked(slot, &created) != nullptr;
    }
    // Waits after the slot's lock has been released, since the polling can take half a second and
    // would block other callers. Driver base projects skip the wait.
    if (made && !driverBase) waitAudioEffectAddtoHal(slot);
  }
  pushTrackWithMutePCM();
  for (int slot = 0; slot < kSlotCount; ++slot) {
    if (!slotShouldExist(slot)) continue;
    std::lock_guard<std::mutex> lock(slotLock(slot));
    const sp<TvnAudioEffect>& effect = mSlots[static_cast<size_t>(slot)];
    if (effect == nullptr) continue;
    initSlotLocked(slot, effect.get());
  }
  if (driverBase) {
    KS_LOGI("driver base project, do not init");
  } else {
    initDualEffectMode();
    initBasicEffectMode();
  }
  bool supported = mConfig[kAiSupportConfig].load() != 0;
  bool saved = isAISoundModeEnabled();
  // A saved setting on a product without support ends in a call with false, which also clears the
  // stored flag. With neither support nor a saved setting, nothing is sent.
  if (supported || saved) setAISoundModeEnable(supported && saved);
  setSoundMode(getSoundMode());
  mInitialized.store(true);
  KS_LOGD("dolbyMs12AudioConfig:%d,---- dtsVirtualxConfig:%d", mConfig[5].load(), mConfig[6].load());
  return 0;
}

int KavriSoundEffectSetting::deinit() {
  std::lock_guard<std::mutex> lock(mLifecycleLock);
  return deinitLocked();
}

int KavriSoundEffectSetting::deinitLocked() {
  if (!mInitialized.load()) {
    KS_LOGW("effect not create, return.");
    return 0;
  }
  // Empties the slots but leaves the track and the configuration as they are; the next initLocked
  // replaces both.
  for (int slot = 0; slot < kSlotCount; ++slot) destroyAudioEffect(slot);
  mInitialized.store(false);
  return 0;
}

int KavriSoundEffectSetting::reloadAudio() {
  // Held over both steps so that no other life cycle call gets in between. The teardown has to
  // come first, because initLocked returns at once while mInitialized is set.
  std::lock_guard<std::mutex> lock(mLifecycleLock);
  KS_LOGW("audioserver died, start reinitialization...");
  deinitLocked();
  return initLocked();
}

int KavriSoundEffectSetting::reset() {
  if (isDriverBaseProject()) {
    KS_LOGI("driver base project, do not reset");
    return 0;
  }
  std::lock_guard<std::mutex> lock(mLifecycleLock);
  KS_LOGI("reset start!");
  // Defaults must be restored before the slots are worked through, as initSlotLocked is what
  // brings the stored settings into the effects.
  readAudioConfigFromHal();
  resetDefaultValue();
  applyAudioEffectByPlayEmptyTrack();
  // Raised for the duration of the slot loop and lowered before the dual and basic modes are
  // applied.
  mNeedUpdateEffect.store(true, std::memory_order_release);
  for (int slot = 0; slot < kSlotCount; ++slot) {
    // The new configuration decides for each slot: a wanted effect is created if absent and given
    // its settings again in either case, while one no longer wanted is destroyed.
    if (slotShouldExist(slot)) {
      std::lock_guard<std::mutex> slotGuard(slotLock(slot));
      bool created = false;
      sp<TvnAudioEffect> effect = createAudioEffectLocked(slot, &created);
      if (effect != nullptr) {
        initSlotLocked(slot, effect.get());
      }
    } else if (isAudioEffectEnabled(slot)) {
      destroyAudioEffect(slot);
    }
  }
  mNeedUpdateEffect.store(false, std::memory_order_release);
  initDualEffectMode();
  initBasicEffectMode();
  // Read from the plain key, not through getSoundMode, because the key may be per source. The
  // value is then copied to the keys of sources 0 to 4 so that they all start from the same mode.
  int mode = getIntFromDb(kavrisound::kKeySoundMode);
  setSoundMode(mode);
  if (isSaveSoundModeBySource()) {
    for (int source = 0; source <= 4; ++source)
      putToDb((std::string(kavrisound::kKeySoundMode) + std::to_string(source)).c_str(), mode);
  }
  KS_LOGI("done!");
  return 0;
}

// ---- sound mode ------------------------------------------------------------------

int KavriSoundEffectSetting::toHpeqSoundMode(int mode) {
  // Modes 0 and 6 have no HPEQ mode of their own and use 0, with a warning. A mode out of range
  // also gives 0, so the table is never read past its end.
  if (mode == 0 || mode == 6) KS_LOGW("Not support SoundMode:%d", mode);
  return mode >= 0 && mode < kSoundModeCount ? kHpeqModes[mode] : 0;
}

int KavriSoundEffectSetting::toDapProfileID(int mode) {
  if (mode == 0) KS_LOGW("Not support SoundMode:%d", mode);
  // Out of range falls back to profile 6, the same one that modes 0 and 1 use.
  return mode >= 0 && mode < kSoundModeCount ? kDapProfiles[mode] : 6;
}

std::string KavriSoundEffectSetting::soundModeKey() {
  std::string key = kavrisound::kKeySoundMode;
  // With modes kept per source, source type 2 has its mode under the base key with "2" added. The
  // key has to be built anew for each access, since the source can change.
  if (isSaveSoundModeBySource()) key += std::to_string(getTvSourceType());
  return key;
}

int KavriSoundEffectSetting::getSoundMode() { return getIntFromDb(soundModeKey().c_str()); }

// The three slots are locked one after another and never together, so there is no order between
// slot locks to keep. Empty slots are passed over. HPEQ and DAP get translated numbers, while
// VirtualX receives the mode as it is.
int KavriSoundEffectSetting::setSoundMode(int mode) {
  bool ai = mAISoundModeEnabled.load();
  KS_LOGD("+soundmode: %s,  mAISoundModeEnabled: %d", KavriSoundEffect::soundMode2Str(mode).c_str(), ai);
  if (mode < 0 || mode >= kSoundModeCount) {
    LOG_ILLEGAL("mode", mode, 0, kSoundModeCount - 1);
    return -1;
  }
  {
    std::lock_guard<std::mutex> lock(slotLock(kSlotHpeq));
    if (auto& e = mSlots[kSlotHpeq]; e != nullptr)
      static_cast<TvnAudioEffectHpeq*>(e.get())->setSoundMode(toHpeqSoundMode(mode));
  }
  {
    std::lock_guard<std::mutex> lock(slotLock(kSlotDap));
    if (auto& e = mSlots[kSlotDap]; e != nullptr)
      static_cast<TvnAudioEffectDap*>(e.get())->setDapParam(TvnAudioEffectDap::kProfileParam,
                                                            toDapProfileID(mode));
  }
  {
    std::lock_guard<std::mutex> lock(slotLock(kSlotVirtualX));
    if (auto& e = mSlots[kSlotVirtualX]; e != nullptr)
      e->setParameter(TvnAudioEffectVirtualX::kModeParam, mode);
  }
  // While AI mode is on, the mode follows the detected scene and is not saved, so scene changes
  // don't pile up in the database as if they were chosen settings.
  if (!mAISoundModeEnabled.load()) {
    putToDb(soundModeKey().c_str(), mode);
    if (isSaveSoundModeBySource()) KS_LOGD("setSoundMode source=%d mode =%d", getTvSourceType(), mode);
  }
  KS_LOGD("-soundmode: %s,  mAISoundModeEnabled: %d", KavriSoundEffect::soundMode2Str(mode).c_str(),
          mAISoundModeEnabled.load());
  return 0;
}

int KavriSoundEffectSetting::updateSoundMode() {
  // Applies the stored mode again. With modes kept per source, this picks up the mode belonging to
  // the present source.
  int mode = getSoundMode();
  KS_LOGD("updateSoundMode:%d", mode);
  return setSoundMode(mode);
}

// ---- dual and basic effect modes ----------------------------------------------------

int KavriSoundEffectSetting::getDapEnable(TvnAudioEffect* dap) {
  int on = dap->getParameter(TvnAudioEffectDap::kEnableParam);
  KS_LOGD("enable:%d", on);
  return on;
}

int KavriSoundEffectSetting::setDapEnable(TvnAudioEffect* dap, bool on) {
  KS_LOGD("enable:%d", on);
  return dap->setParameter(TvnAudioEffectDap::kEnableParam, on ? 1 : 0);
}

// Derives the mode from the effects themselves: 0 for both on, 1 for VirtualX alone, 2 for DAP
// alone, 3 for neither. An empty slot counts as off. The cached mDualEffectMode is overwritten
// with the result, so this getter changes state.
int KavriSoundEffectSetting::getDualEffectMode() {
  bool dap = false;
  bool vx = false;
  {
    std::lock_guard<std::mutex> lock(slotLock(kSlotDap));
    if (auto& e = mSlots[kSlotDap]; e != nullptr) dap = getDapEnable(e.get()) != 0;
  }
  {
    std::lock_guard<std::mutex> lock(slotLock(kSlotVirtualX));
    if (auto& e = mSlots[kSlotVirtualX]; e != nullptr)
      vx = static_cast<TvnAudioEffectVirtualX*>(e.get())->isDtsVirtualXEnabled();
  }
  int mode = dap && vx ? 0 : dap ? 2 : vx ? 1 : 3;
  mDualEffectMode.store(mode);
  return mode;
}

int KavriSoundEffectSetting::setDualEffectMode(int mode) {
  // With both slots empty the mode is forced to 3 in the cache and the database, and the result is
  // -1 even if 3 was asked for. An invalid mode, by contrast, changes nothing.
  if (!isAudioEffectEnabled(kSlotDap) && !isAudioEffectEnabled(kSlotVirtualX)) {
    mDualEffectMode.store(3);
    putToDb(kavrisound::kKeyDualEffectMode, 3);
    KS_LOGW("mode:%d VX and DAP is NULL!", mode);
    return -1;
  }
  if (mode < 0 || mode > 3) {
    KS_LOGD("mode:%d is invalid!", mode);
    return -1;
  }
  bool dapOn = mode == 0 || mode == 2;
  bool vxOn = mode == 0 || mode == 1;
  {
    std::lock_guard<std::mutex> lock(slotLock(kSlotDap));
    if (auto& e = mSlots[kSlotDap]; e != nullptr) {
      setDapEnable(e.get(), dapOn);
      // Modes 1 and 2 are recorded only if the effect they turn on is present. What reaches the
      // database below is the recorded mode, which can differ from the one asked for.
      if (mode == 2) mDualEffectMode.store(2);
    }
  }
  {
    std::lock_guard<std::mutex> lock(slotLock(kSlotVirtualX));
    if (auto& e = mSlots[kSlotVirtualX]; e != nullptr) {
      static_cast<TvnAudioEffectVirtualX*>(e.get())->setDtsVirtualXEnabled(vxOn);
      if (mode == 1) mDualEffectMode.store(1);
    }
  }
  if (mode == 0 || mode == 3) mDualEffectMode.store(mode);
  putToDb(kavrisound::kKeyDualEffectMode, mDualEffectMode.load());
  return 0;
}

int KavriSoundEffectSetting::initDualEffectMode() {
  // Compares what the effects report with what was saved and acts only on a difference. If both
  // are on (0) and 2 was saved, VirtualX gets switched off.
  int current = getDualEffectMode();
  int saved = getIntFromDb(kavrisound::kKeyDualEffectMode);
  if (current != saved) setDualEffectMode(saved);
  KS_LOGI("curMode:%d, dbMode:%d", current, saved);
  return 0;
}

int KavriSoundEffectSetting::getOnBasicEffectCount() {
  int count = 0;
  // Relies on the basic effects having the lowest slot numbers, ending with TvnPeq; DAP and
  // VirtualX come after it. Each lock is dropped before the next, so the count can be out of date
  // by the time it is used.
  for (int slot = 0; slot <= kSlotTvnPeq; ++slot) {
    std::lock_guard<std::mutex> lock(slotLock(slot));
    if (mSlots[static_cast<size_t>(slot)] != nullptr) ++count;
  }
  return count;
}

int KavriSoundEffectSetting::initBasicEffectMode() {
  // Basic effects run only when neither DAP nor VirtualX is on. The check uses the cached mode, so
  // initDualEffectMode has to run first.
  bool on = mDualEffectMode.load() == 3 && getOnBasicEffectCount() > 0;
  putToDb(kavrisound::kKeyBasicEffectMode, on ? 1 : 0);
  return setBasicEffectEnabled(on);
}

// Switches just HPEQ and treble/bass; the other basic slots are not touched. An empty slot is
// skipped, and the mode is still saved and reported as 0.
int KavriSoundEffectSetting::setBasicEffectEnabled(bool on) {
  KS_LOGD("enable:%d", on);
  {
    std::lock_guard<std::mutex> lock(slotLock(kSlotHpeq));
    if (auto& e = mSlots[kSlotHpeq]; e != nullptr) e->setParameter(tvneffect::HPEQ_PARAM_ENABLE, on ? 1 : 0);
  }
  {
    std::lock_guard<std::mutex> lock(slotLock(kSlotTrebleBass));
    if (auto& e = mSlots[kSlotTrebleBass]; e != nullptr)
      e->setParameter(tvneffect::TREBLE_BASS_PARAM_ENABLE, on ? 1 : 0);
  }
  putToDb(kavrisound::kKeyBasicEffectMode, on ? 1 : 0);
  mBasicEffectEnabled.store(on);
  return 0;
}

// ---- AI sound mode -----------------------------------------------------------------

bool KavriSoundEffectSetting::isAISoundModeEnabled() {
  // Answers from the database, not from mAISoundModeEnabled. initLocked needs it that way, as the
  // member does not yet reflect the saved choice at start-up.
  return getIntFromDb(kavrisound::kKeyAiSoundEnable) == 1;
}

int KavriSoundEffectSetting::setAISoundModeEnable(bool enable) {
  KS_LOGI("+++%s() enable:%d", __func__, enable);
  setParameters("aq_tuning=aiaq -enable ", enable ? 1 : 0);
  if (enable) {
    mUEvent.open(this, nativeUeventHandle);
    mAISoundModeEnabled.store(true);
    putToDb(kavrisound::kKeySoundMode, 0);
  } else {
    mUEvent.close();
    mAISoundModeEnabled.store(false);
    // Scenes are 0 to 255, so -100 matches none of them. Together with a score of 0, it lets the
    // first event with a positive score through when AI mode is turned on again.
    mLastAiLabel = -100;
    mLastAiScore = 0.0f;
  }
  putToDb(kavrisound::kKeyAiSoundEnable, mAISoundModeEnabled.load() ? 1 : 0);
  KS_LOGI("---%s() enable:%d", __func__, enable);
  return 0;
}

int KavriSoundEffectSetting::nativeUeventHandle(void* context, const std::string& message) {
  // The context is the object pointer that setAISoundModeEnable handed to open().
  if (context == nullptr) return 0;
  static_cast<KavriSoundEffectSetting*>(context)->localUeventProcess(message);
  return 0;
}

int KavriSoundEffectSetting::AiRcLabel::ueventMsgToAiLabel(const std::string& message) {
  static constexpr const char kPrefix[] = "AI_SOUND_MODE=";
  size_t at = message.find(kPrefix);
  if (at == std::string::npos) {
    KS_LOGW("Invalid AI event message: %s", message.c_str());
    return 0;
  }
  // sizeof counts the terminating zero of the prefix, hence the minus one to land on the first
  // digit.
  const char* begin = message.data() + at + sizeof kPrefix - 1;
  const char* end = message.data() + message.size();
  int label = 0;
  auto [ptr, ec] = std::from_chars(begin, end, label);
  // The number must reach the end of the message: "AI_SOUND_MODE=2" gives 2, but a trailing
  // newline or another field makes it fail. Failure is reported as 0, so a label that really is 0
  // is treated in the same way.
  if (ec != std::errc() || ptr != end) {
    KS_LOGD("Fail to parse AI Label Value, msg: %s", message.c_str());
    return 0;
  }
  return label;
}

std::string KavriSoundEffectSetting::AiRcLabel::toString(int scene) {
  static constexpr const char* kNames[] = {"sport",        "news",       "movies",     "music_classical",
                                           "music_pop",    "music_rock", "music_folk", "music_jazz",
                                           "music_hiphop", "music_metal"};
  return scene >= 0 && scene < 10 ? kNames[scene] : "Unknown";
}

int KavriSoundEffectSetting::AiRcLabel::toSoundMode(int scene) {
  switch (scene) {
    case 0:
      return 5;
    case 1:
      return 3;
    case 2:
      return 4;
    default:
      // Scenes 3 to 9 are the music kinds and share mode 2. An unknown scene gets mode 1.
      return scene >= 3 && scene <= 9 ? 2 : 1;
  }
}

int KavriSoundEffectSetting::localUeventProcess(const std::string& message) {
  int label = AiRcLabel::ueventMsgToAiLabel(message);
  if (label == 0) return -1;
  // The low byte is the scene and the bits from 16 up are the score in steps of 1/32765. Label
  // 1610481665 is 24574 x 65536 + 1: scene 1, score about 0.75, sound mode 3.
  int scene = label & 0xFF;
  float score = static_cast<float>((label >> 16) / 32765.0);
  int mode = AiRcLabel::toSoundMode(scene);
  // A repeated scene is ignored whatever its score. A new one must beat the last accepted score,
  // but never needs more than just over 0.5: after 0.8 a score of 0.6 is enough, and after 0.3
  // anything above 0.3 will do.
  bool change = scene != mLastAiLabel && score > std::min(mLastAiScore, 0.5f);
  const char* verdict = change ? "Switch to" : "Ignore";
  if (change) setSoundMode(mode);
  KS_LOGI("--- %s new Sound Mode: %s, AiLabel: New[Label: %s, Score: %.2f] Old[Label: %s, Score: %.2f]",
          verdict, KavriSoundEffect::soundMode2Str(mode).c_str(), AiRcLabel::toString(scene).c_str(),
          static_cast<double>(score), AiRcLabel::toString(mLastAiLabel).c_str(),
          static_cast<double>(mLastAiScore));
  // Updated after the log line, which still prints the old scene and score. An ignored event
  // leaves both as they were, so later events are measured against the last accepted one.
  if (change) {
    mLastAiLabel = scene;
    mLastAiScore = score;
  }
  return 0;
}

// ---- dump ------------------------------------------------------------------------------

int KavriSoundEffectSetting::dump(int fd, const char** /*args*/, unsigned int /*count*/) {
  dprintf(fd, "------------------------ KavriSoundEffectSetting ------------------------\n");
  for (int slot = 0; slot < kSlotCount; ++slot)
    dprintf(fd, "%s: %d\n", kSlotNames[slot], isAudioEffectEnabled(slot));
  // Takes the ids of kConfigKeys, and each number must match the label printed beside it. Id 7,
  // the entry without a field name, is not printed. The slot lines above take each slot's lock, so
  // a dump waits for a slot that is in use.
  auto c = [this](int id) { return mConfig[static_cast<size_t>(id)].load(); };
  dprintf(fd, "mDolbyMS12AudioConfig:                 %10d | mDtsVirtualxAudioConfig:          %10d\n", c(5),
          c(6));
  dprintf(fd, "mEffectBalanceAudioConfig:             %10d | mEffectTrebleBassAudioConfig:     %10d\n", c(1),
          c(2));
  dprintf(fd, "mEffectVirtualSurroundAudioConfig:     %10d | mEffectDPEAudioConfig:            %10d\n", c(3),
          c(4));
  dprintf(fd, "mEffectEQAudioConfig:                  %10d | mEffectDolbyDRCAudioConfig:       %10d\n", c(0),
          c(8));
  dprintf(fd, "mEffectDtsDRCAudioConfig:              %10d | mAudioLatencyConfig:              %10d\n", c(9),
          c(11));
  dprintf(fd, "mForceDDPConfig:                       %10d | mEffectEngineerModeConfig:        %10d\n", c(12),
          c(10));
  dprintf(fd, "mPassthroughConfig:                    %10d | mAiDeConfig:                      %10d\n", c(13),
          c(14));
  dprintf(fd, "mAiAQConfig:                           %10d | mAiVolumeEqConfig:                %10d\n", c(15),
          c(16));
  dprintf(fd, "mOttMs12Config:                        %10d | mGlobalMicDeviceTypeConfig:       %10d\n", c(17),
          c(18));
  dprintf(fd, "mSoundMode:                            %s   | mAISoundModeEnabled:              %10d\n",
          KavriSoundEffect::soundMode2Str(getSoundMode()).c_str(), mAISoundModeEnabled.load() ? 1 : 0);
  return 0;
}
