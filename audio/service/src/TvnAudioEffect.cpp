// Wraps Android audio effects so that their settings are sent to the effect and kept in a
// database. Each setter packs a parameter and its value into a record for the base class and
// stores the value through the owner. Getters of saved settings answer from the database and read
// the effect just to log a difference. Each init() prepares its effect at start-up, in most
// classes by sending the stored values again. The equaliser also keeps its current mode in memory,
// which selects the row of band keys to use.
#define LOG_TAG "KavriSoundEffectSetting"

#include "TvnAudioEffect.h"

#include <KavriSoundClient.h>
#include <tvneffect/vocabulary.h>

#include <array>
#include <cstring>

#include "KavriSoundDb.h"
#include "KavriSoundEffectKeys.h"
#include "KavriSoundEffectSetting.h"
#include "kavrisound_log.h"

using android::OK;
using android::status_t;

namespace {

// One legacy parameter record in 4-byte aligned storage, laid out by the
// vocabulary: header, parameter padded to 4, value.
class Record {
 public:
  Record(size_t psize, size_t vsize)
      : mWords((tvneffect::EffectParamSize(static_cast<uint32_t>(psize), static_cast<uint32_t>(vsize)) + 3) /
               4) {
    // psize has to be set before value() is called, because the value's offset is worked out from
    // it. The size was rounded up to whole words: 25 bytes take (25 + 3) / 4 = 7 words.
    header()->status = 0;
    header()->psize = static_cast<uint32_t>(psize);
    header()->vsize = static_cast<uint32_t>(vsize);
  }
  // A record of param and value.
  Record(const std::vector<uint8_t>& param, const std::vector<uint8_t>& value)
      : Record(param.size(), value.size()) {
    memcpy(this->param(), param.data(), param.size());
    memcpy(this->value(), value.data(), value.size());
  }
  effect_param_t* header() { return reinterpret_cast<effect_param_t*>(mWords.data()); }
  uint8_t* param() { return reinterpret_cast<uint8_t*>(mWords.data()) + tvneffect::kEffectParamHeaderSize; }
  uint8_t* value() {
    return reinterpret_cast<uint8_t*>(mWords.data()) + tvneffect::EffectParamValueOffset(header()->psize);
  }

 private:
  // Words instead of bytes, so that the storage is aligned for the header's 32-bit fields.
  std::vector<uint32_t> mWords;
};

// The function name and line are passed in so that the log can name the caller; LOG_ILLEGAL fills
// them in at the place of use.
void logIllegal(const char* func, int line, const char* what, int value, int min, int max) {
  __android_log_print(ANDROID_LOG_ERROR, LOG_TAG, "[%s:%d] %s:%d is illegal, min:%d, max:%d ", func, line,
                      what, value, min, max);
}
#define LOG_ILLEGAL(what, value, min, max) logIllegal(__func__, __LINE__, what, value, min, max)

// The index is not checked, so it must lie within the table. The constructors pass fixed numbers.
const tvneffect::ServiceEffectSlot& slotIdentity(int slot) { return tvneffect::kServiceEffectSlots[slot]; }

const char* hpeqModeName(int mode) {
  static constexpr const char* kNames[] = {"STANDARD", "MUSIC", "NEWS", "MOVIE", "GAME", "CUSTOM"};
  // Takes any number, since the mode read back from the effect may lie outside the known range.
  return mode >= 0 && mode < TvnAudioEffectHpeq::kModeCount ? kNames[mode] : "INVALID_ENUM";
}

// The 54 band keys, made once; the module's key list points into them.
const std::array<std::string, TvnAudioEffectHpeq::kModeCount * TvnAudioEffectHpeq::kMaxBands>& hpeqKeys() {
  // A static local is built once even with several threads, and it lasts until the process ends,
  // so pointers from c_str() stay good in lists that keep them.
  static const auto keys = [] {
    std::array<std::string, TvnAudioEffectHpeq::kModeCount * TvnAudioEffectHpeq::kMaxBands> k;
    for (int m = 0; m < TvnAudioEffectHpeq::kModeCount; ++m)
      for (int b = 0; b < TvnAudioEffectHpeq::kMaxBands; ++b)
        k[static_cast<size_t>(m * TvnAudioEffectHpeq::kMaxBands + b)] =
            TvnAudioEffectHpeq::eqModeBandNumberToDbId(m, b);
    return k;
  }();
  return keys;
}

// Keys are stored mode by mode: with nine bands to a mode, mode 2 band 3 is entry 2 * 9 + 3 = 21.
// Both numbers must already be in range.
const char* hpeqKey(int mode, int band) {
  return hpeqKeys()[static_cast<size_t>(mode * TvnAudioEffectHpeq::kMaxBands + band)].c_str();
}

}  // namespace

// ---- base ------------------------------------------------------------------

TvnAudioEffect::TvnAudioEffect(KavriSoundEffectSetting* owner, int id, std::string name, std::string type,
                               std::string uuid)
    : android::AudioEffect(createAttributionSource()),
      mOwner(owner),
      mId(id),
      mName(std::move(name)),
      mType(std::move(type)),
      mUuid(std::move(uuid)) {}

TvnAudioEffect::~TvnAudioEffect() = default;

// The other setters end here. An empty parameter or value is refused with -1 before a record is
// built; otherwise the base class's status is returned.
int TvnAudioEffect::setParameter(const std::vector<uint8_t>& param, const std::vector<uint8_t>& value) {
  if (param.empty() || value.empty()) {
    KS_LOGE("invalid param, param.size:%zu, value.size:%zu", param.size(), value.size());
    return -1;
  }
  Record r(param, value);
  status_t ret = android::AudioEffect::setParameter(r.header());
  if (ret != OK) KS_LOGE("ret:%d ", ret);
  return ret;
}

int TvnAudioEffect::setParameter(int param, int value) {
  return setParameter(valueToByteArray(param), valueToByteArray(value));
}

int TvnAudioEffect::setParameter(int param, const std::vector<uint8_t>& value) {
  return setParameter(valueToByteArray(param), value);
}

// The size of value on entry is the room offered for the answer, so it must not be empty. Its
// contents go into the record and are copied back even after a failure.
int TvnAudioEffect::getParameter(const std::vector<uint8_t>& param, std::vector<uint8_t>& value) {
  if (param.empty() || value.empty()) {
    KS_LOGE("invalid param, param.size:%zu, value.size:%zu", param.size(), value.size());
    return -1;
  }
  Record r(param, value);
  status_t ret = android::AudioEffect::getParameter(r.header());
  // The call can succeed while the effect rejects the parameter, so the status inside the record
  // is checked as well.
  if (ret == OK) ret = r.header()->status;
  memcpy(value.data(), r.value(), value.size());
  if (ret != OK) KS_LOGE("ret:%d ", ret);
  return ret;
}

// Like getParameter(), but value is cut to the length the effect reports, and it stays empty on
// failure.
int TvnAudioEffect::getParameterReported(const std::vector<uint8_t>& param, size_t room,
                                         std::vector<uint8_t>& value) {
  value.clear();
  if (param.empty() || room == 0) {
    KS_LOGE("invalid param, param.size:%zu, value.size:%zu", param.size(), room);
    return -1;
  }
  Record r(param.size(), room);
  memcpy(r.param(), param.data(), param.size());
  status_t ret = android::AudioEffect::getParameter(r.header());
  if (ret == OK) ret = r.header()->status;
  if (ret != OK) {
    KS_LOGE("ret:%d ", ret);
    return ret;
  }
  // The record holds no more than room bytes, so a larger reported size is cut: with room for 64,
  // a report of 10 gives 10 bytes and a report of 100 gives 64.
  size_t reported = std::min<size_t>(r.header()->vsize, room);
  value.assign(r.value(), r.value() + reported);
  return OK;
}

// Returns the database value even when the effect disagrees; a difference is only logged. With
// asSwitch both count as on or off, so 5 and 1 agree, while as plain numbers they differ.
int TvnAudioEffect::storedChecked(int param, const char* key, bool asSwitch, const char* func,
                                  const char* label) {
  int got = getParameter(param);
  int saved = mOwner->getIntFromDb(key);
  if (asSwitch ? (got != 0) != (saved != 0) : got != saved) {
    __android_log_print(ANDROID_LOG_WARN, LOG_TAG, "[%s:%d] erro get:%d, saved:%d", func, __LINE__,
                        asSwitch ? got != 0 : got, saved);
  }
  if (__android_log_is_loggable(ANDROID_LOG_DEBUG, LOG_TAG, ANDROID_LOG_INFO) && isAudioDebug())
    __android_log_print(ANDROID_LOG_DEBUG, LOG_TAG, "[%s:%d] %s: %d", func, __LINE__, label, saved);
  return saved;
}

int TvnAudioEffect::getParameter(int param) {
  // Filled with zeros, so a failed read gives 0 unless the call changed the record.
  std::vector<uint8_t> value(4, 0);
  getParameter(valueToByteArray(param), value);
  return byteArrayToInt(value);
}

// ---- HPEQ ------------------------------------------------------------------

TvnAudioEffectHpeq::TvnAudioEffectHpeq(KavriSoundEffectSetting* owner)
    : TvnAudioEffect(owner, KavriSoundEffectSetting::kSlotHpeq, slotIdentity(0).name,
                     slotIdentity(0).typeUuid, slotIdentity(0).implUuid) {}

// These names identify saved settings, for example "db_key_qv_audio_effect_hpeq_mode2_band3". With
// another format, values saved earlier would no longer be found.
std::string TvnAudioEffectHpeq::eqModeBandNumberToDbId(int mode, int band) {
  return "db_key_qv_audio_effect_hpeq_mode" + std::to_string(mode) + "_band" + std::to_string(band);
}

void TvnAudioEffectHpeq::addEQDbKeyToDbVector(std::vector<const char*>& keys) {
  for (const std::string& key : hpeqKeys()) {
    bool listed = false;
    // Compares the text and not the pointers, so a second call adds no duplicates.
    for (const char* k : keys) listed = listed || key == k;
    if (!listed) keys.push_back(key.c_str());
  }
}

// Turns the equaliser on and sets its band count at each start. On a first boot or an effect
// update it also replaces the stored bands with the effect's default table; otherwise it returns
// early and leaves the user's values alone.
int TvnAudioEffectHpeq::init() {
  setParameter(tvneffect::HPEQ_PARAM_ENABLE, 1);
  int bands = mOwner->getEffectFunctionConfig(0);
  KS_LOGD("num:%d", bands);
  setParameter(tvneffect::HPEQ_PARAM_BAND_COUNT, bands);
  mBandNum = bands;
  mModeNum = kModeCount;
  bool firstBoot = KavriSoundDb::getInstance().isFirstBoot();
  bool update = mOwner->isNeedUpdateEffect();
  KS_LOGI("effect: %s bandSum:%d fistBoot:%d  isNeedUpdateEffect:%d", name().c_str(), bands, firstBoot,
          update);
  if (!firstBoot && !update) return 0;

  setParameter(tvneffect::HPEQ_PARAM_LOAD_DEFAULTS, 1);
  // Limits the count to 0..kMaxBands, so that it can serve as a table size and the band index
  // stays within the keys.
  int usable = std::max(0, std::min(bands, kMaxBands));
  std::vector<uint8_t> table(static_cast<size_t>(kModeCount * usable), 0);
  if (!table.empty()) getParameter(valueToByteArray(tvneffect::HPEQ_PARAM_DEFAULT_TABLE), table);
  for (int mode = 0; mode < kModeCount; ++mode) {
    for (int band = 0; band < kMaxBands; ++band) {
      // The table is packed by usable bands, unlike the keys: with 5 bands, mode 2 band 3 is byte
      // 2 * 5 + 3 = 13. Bytes are signed, so 0xFD is stored as -3, and bands beyond the usable
      // ones are stored as 0.
      int value = band < usable ? static_cast<int8_t>(table[static_cast<size_t>(mode * usable + band)]) : 0;
      KS_LOGD("mode: %d, DB: %s, value:%d", mode, hpeqKey(mode, band), value);
      mOwner->putToDb(hpeqKey(mode, band), value);
    }
  }
  // Run after the loop because it sends the band values from the database, which now holds the
  // defaults.
  setSoundMode(getSoundMode());
  KS_LOGI("effect: %s bandSum:%d fistBoot:%d", name().c_str(), bands, firstBoot);
  return 0;
}

int TvnAudioEffectHpeq::setHpeqBandNum(int bands) {
  KS_LOGD("num:%d", bands);
  setParameter(tvneffect::HPEQ_PARAM_BAND_COUNT, bands);
  mBandNum = bands;
  return 0;
}

// Answers with the mode last set here; what the effect reports is used only for the warning.
int TvnAudioEffectHpeq::getSoundMode() {
  int current = getParameter(tvneffect::HPEQ_PARAM_MODE);
  if (current != mHpeqMode) {
    KS_LOGW("erro current: %d(%s), last: %d(%s)", current, hpeqModeName(current), mHpeqMode,
            hpeqModeName(mHpeqMode));
  }
  KS_LOGD("HPEQ mode: %d(%s)", mHpeqMode, hpeqModeName(mHpeqMode));
  return mHpeqMode;
}

int TvnAudioEffectHpeq::setSoundMode(int hpeqMode) {
  if (hpeqMode < 0 || hpeqMode >= kModeCount) {
    LOG_ILLEGAL("mode", hpeqMode, 0, kModeCount - 1);
    return -1;
  }
  int ret = setParameter(tvneffect::HPEQ_PARAM_MODE, hpeqMode);
  // Must come before the next call, which finds its keys through getSoundMode() and would
  // otherwise send the old mode's bands.
  mHpeqMode = hpeqMode;
  // Passing band 0 with its own stored value sends the whole row of the new mode, and save is
  // false because nothing in it has changed.
  setDifferentBandEffects(0, mOwner->getIntFromDb(hpeqKey(hpeqMode, 0)), false);
  KS_LOGD("HPEQ mode: %d(%s), isFixBandfollowed: %s", hpeqMode, hpeqModeName(hpeqMode), "N");
  if (ret != 0) {
    KS_LOGE("ret:%d ", ret);
    return ret;
  }
  return 0;
}

// The effect takes the bands as one block, so a change to one band sends them all: the given value
// for band and the stored values of the current mode for the others. With save set, the new value
// is stored whatever the effect answered.
int TvnAudioEffectHpeq::setDifferentBandEffects(int band, int value, bool save) {
  if (band < 0 || band >= kMaxBands) {
    LOG_ILLEGAL("bandNumber", band, 0, kMaxBands - 1);
    return -1;
  }
  KS_LOGD("NO.%d: %d", band, value);
  int mode = getSoundMode();
  std::vector<uint8_t> bytes(tvneffect::kHpeqBandValuesSize);
  for (int b = 0; b < kMaxBands; ++b) {
    int v = b == band ? value : mOwner->getIntFromDb(hpeqKey(mode, b));
    // Keeps the low eight bits, so -3 is sent as 0xFD. A value has to lie within -128..127 to
    // arrive unchanged.
    bytes[static_cast<size_t>(b)] = static_cast<uint8_t>(static_cast<int8_t>(v));
  }
  int ret = setParameter(tvneffect::HPEQ_PARAM_BAND_VALUES, bytes);
  if (save) {
    mOwner->putToDb(hpeqKey(mode, band), value);
    KS_LOGD("for mode: %s, DB: %s, value:%d", hpeqModeName(mode), hpeqKey(mode, band), value);
  }
  return ret;
}

int TvnAudioEffectHpeq::setUserSoundModeParam(int band, int value, int bandCount) {
  if (band < 0 || band >= kMaxBands) {
    LOG_ILLEGAL("bandNumber", band, 0, kMaxBands - 1);
    return -1;
  }
  // The count is only checked here; setDifferentBandEffects() works on kMaxBands entries in each
  // case.
  if (bandCount != 5 && bandCount != 7 && bandCount != 9) {
    KS_LOGE("the EQ band number:%d is invalid!", bandCount);
    return -1;
  }
  KS_LOGD("setUserSoundModeParam bandNumber:%d, value:%d", band, value);
  setDifferentBandEffects(band, value, true);
  return 0;
}

int TvnAudioEffectHpeq::getUserSoundModeParam(int band) {
  if (band < 0 || band >= kMaxBands) {
    LOG_ILLEGAL("bandNumber", band, 0, kMaxBands - 1);
    // A caller cannot tell this 0 from a band whose stored value is 0.
    return 0;
  }
  int value = mOwner->getIntFromDb(hpeqKey(getSoundMode(), band));
  KS_LOGD("band number:%d, value:%d", band, value);
  return value;
}

// ---- the simple effects ------------------------------------------------------

namespace {

// Balance, bass and treble: 0..100, stored before they are sent.
int setStep(TvnAudioEffect& effect, KavriSoundEffectSetting& owner, const char* key, int param, int step,
            const char* func) {
  // Refused before the store, so a bad step changes neither the database nor the effect.
  if (step < 0 || step > 100) {
    logIllegal(func, __LINE__, "step", step, 0, 100);
    return -1;
  }
  if (__android_log_is_loggable(ANDROID_LOG_DEBUG, LOG_TAG, ANDROID_LOG_INFO) && isAudioDebug())
    __android_log_print(ANDROID_LOG_DEBUG, LOG_TAG, "[%s:%d] step:%d", func, __LINE__, step);
  // Stored whether or not the effect then accepts it, so the next init() sends the step again.
  owner.putToDb(key, step);
  int ret = effect.setParameter(param, step);
  if (ret != 0) {
    __android_log_print(ANDROID_LOG_ERROR, LOG_TAG, "[%s:%d] ret:%d ", func, __LINE__, ret);
    return ret;
  }
  return 0;
}

}  // namespace

TvnAudioEffectBalance::TvnAudioEffectBalance(KavriSoundEffectSetting* owner)
    : TvnAudioEffect(owner, KavriSoundEffectSetting::kSlotBalance, slotIdentity(1).name,
                     slotIdentity(1).typeUuid, slotIdentity(1).implUuid) {}

int TvnAudioEffectBalance::setBalance(int step) {
  return setStep(*this, *mOwner, kavrisound::kKeyBalance, tvneffect::BALANCE_PARAM_LEVEL, step, __func__);
}

int TvnAudioEffectBalance::getBalance() {
  return storedChecked(tvneffect::BALANCE_PARAM_LEVEL, kavrisound::kKeyBalance, false, __func__, "value");
}

int TvnAudioEffectBalance::init() {
  // Read before the stored value is sent, so that the check inside getBalance() sees what the
  // effect held until now.
  int current = getBalance();
  int saved = mOwner->getIntFromDb(kavrisound::kKeyBalance);
  setBalance(saved);
  KS_LOGD("getValue: %d saveValue:%d", current, saved);
  return 0;
}

TvnAudioEffectTrebleBass::TvnAudioEffectTrebleBass(KavriSoundEffectSetting* owner)
    : TvnAudioEffect(owner, KavriSoundEffectSetting::kSlotTrebleBass, slotIdentity(2).name,
                     slotIdentity(2).typeUuid, slotIdentity(2).implUuid) {}

int TvnAudioEffectTrebleBass::setBass(int step) {
  return setStep(*this, *mOwner, kavrisound::kKeyBass, tvneffect::TREBLE_BASS_PARAM_BASS, step, __func__);
}

int TvnAudioEffectTrebleBass::setTreble(int step) {
  return setStep(*this, *mOwner, kavrisound::kKeyTreble, tvneffect::TREBLE_BASS_PARAM_TREBLE, step, __func__);
}

int TvnAudioEffectTrebleBass::getBass() {
  return storedChecked(tvneffect::TREBLE_BASS_PARAM_BASS, kavrisound::kKeyBass, false, __func__, "value");
}

int TvnAudioEffectTrebleBass::getTreble() {
  return storedChecked(tvneffect::TREBLE_BASS_PARAM_TREBLE, kavrisound::kKeyTreble, false, __func__, "value");
}

int TvnAudioEffectTrebleBass::init() {
  // Each setter also writes back the value just read, which leaves the database as it was. A
  // stored step outside 0..100 is refused, and the effect keeps its own setting.
  setBass(mOwner->getIntFromDb(kavrisound::kKeyBass));
  setTreble(mOwner->getIntFromDb(kavrisound::kKeyTreble));
  return 0;
}

TvnAudioEffectVirtualSurround::TvnAudioEffectVirtualSurround(KavriSoundEffectSetting* owner)
    : TvnAudioEffect(owner, KavriSoundEffectSetting::kSlotVirtualSurround, slotIdentity(3).name,
                     slotIdentity(3).typeUuid, slotIdentity(3).implUuid) {}

int TvnAudioEffectVirtualSurround::setVirtualSurroundEnabled(bool on) {
  KS_LOGD("enable:%d", on);
  int ret = setParameter(tvneffect::VIRTUAL_SURROUND_PARAM_ENABLE, on ? 1 : 0);
  // Stored even when the effect refused the change, so the choice is tried again at the next
  // init().
  mOwner->putToDb(kavrisound::kKeyVirtualSurroundEnable, on ? 1 : 0);
  if (ret != 0) {
    KS_LOGE("ret:%d ", ret);
    return ret;
  }
  return 0;
}

bool TvnAudioEffectVirtualSurround::isVirtualSurroundEnabled() {
  // The setter stores 0 or 1, so the number can be compared directly with the one read from the
  // effect.
  return storedChecked(tvneffect::VIRTUAL_SURROUND_PARAM_ENABLE, kavrisound::kKeyVirtualSurroundEnable, false,
                       __func__, "enable") != 0;
}

int TvnAudioEffectVirtualSurround::init() {
  // A stored value other than 0 counts as on and is written back as 1.
  int ret = setVirtualSurroundEnabled(mOwner->getIntFromDb(kavrisound::kKeyVirtualSurroundEnable) != 0);
  if (ret != 0) {
    KS_LOGE("ret:%d ", ret);
    return ret;
  }
  return 0;
}

TvnAudioEffectTvnPeq::TvnAudioEffectTvnPeq(KavriSoundEffectSetting* owner)
    : TvnAudioEffect(owner, KavriSoundEffectSetting::kSlotTvnPeq, slotIdentity(5).name,
                     slotIdentity(5).typeUuid, slotIdentity(5).implUuid) {}

// Sends nothing and reads no stored setting, so the effect keeps its own state.
int TvnAudioEffectTvnPeq::init() { return 0; }
