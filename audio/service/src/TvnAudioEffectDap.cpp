// Bridges setting ids and the sound effect: a write sends the value to the effect and then saves
// it in the owner's store, while a read answers from the store or from the effect, depending on
// version and mode. Small ids match effect parameters one to one; ids from 1000 up are mapped, and
// several of them share one packed record that is rebuilt whole for a single change. Starting up
// replays the store into the effect, or on first boot fills the store from the effect.
#define LOG_TAG "KavriSoundEffectSetting"

#include "TvnAudioEffectDap.h"

#include <KavriSoundClient.h>
#include <tvneffect/vocabulary.h>

#include "KavriSoundDb.h"
#include "KavriSoundEffectKeys.h"
#include "KavriSoundEffectSetting.h"
#include "kavrisound_log.h"

namespace {

const tvneffect::ServiceEffectSlot& dapIdentity(int version) {
  return version != 0 ? tvneffect::kServiceEffectSlots[KavriSoundEffectSetting::kSlotDap]
                      : tvneffect::kServiceDap132Slot;
}

// Effect parameters.
enum : int {
  kParamProfile = 0,
  kParamMode = 1,
  kParamGeqBands = 2,
  kParamVirtualizer = 4,
  kParamDialogue = 7,
  kParamBass = 8,
  kParamSteering = 12,
  kParamSurroundDecoder = 13,
  kParamLeveler = 15,
};
// Band ids 256 to 260 stand for bytes 0 to 4 of the single band array parameter, so id 258 is byte
// 2.
constexpr int kBand1 = 256;
constexpr int kBandCount = 5;

bool isBand(int id) { return id >= kBand1 && id < kBand1 + kBandCount; }
// Decides what saveDapParam may store by plain id. Ids 0 and 11 are accepted by setDapParam but
// fall outside this set, so they reach the effect without being saved.
bool is132Setting(int id) { return id == 1 || (id >= 3 && id <= 10); }

// The 1.3.2 table is searched first, so an id present in both tables resolves to its 1.3.2 key.
// The result is null when neither table has the id.
const char* keyOf(int id) {
  if (const char* k = kavrisound::KeyOf(kavrisound::kDap132Keys, id)) return k;
  return kavrisound::KeyOf(kavrisound::kDap24Keys, id);
}

// Keeps the low eight bits only: 300 becomes 44 and -1 becomes 255.
uint8_t u8(int v) { return static_cast<uint8_t>(v); }

}  // namespace

TvnAudioEffectDap::TvnAudioEffectDap(KavriSoundEffectSetting* owner, int version)
    : TvnAudioEffect(owner, KavriSoundEffectSetting::kSlotDap, dapIdentity(version).name,
                     dapIdentity(version).typeUuid, ""),
      mVersion(version) {}

// An id without a key reads as 0 here, whereas getDbDap24Param reports -1 for it.
int TvnAudioEffectDap::stored(int id) {
  const char* key = keyOf(id);
  return key ? mOwner->getIntFromDb(key) : 0;
}

// Always six bytes. For enable 1, boost 200, cutoff 350 and width 10 they are 1, 200, 0, 94, 1,
// 10, since 350 is 1 * 256 + 94.
std::vector<uint8_t> TvnAudioEffectDap::bassRecord(int enable, int boost, int cutoff, int width) {
  // u16 fields little-endian at unaligned offsets 1 and 3.
  return {u8(enable), u8(boost), u8(boost >> 8), u8(cutoff), u8(cutoff >> 8), u8(width)};
}

// ---- storage -----------------------------------------------------------------

void TvnAudioEffectDap::saveDbDap24Param(int id, int value) {
  KS_LOGD("id:%d, value:%d", id, value);
  if (const char* key = kavrisound::KeyOf(kavrisound::kDap24Keys, id)) mOwner->putToDb(key, value);
}

int TvnAudioEffectDap::getDbDap24Param(int id) {
  const char* key = kavrisound::KeyOf(kavrisound::kDap24Keys, id);
  int value = key ? mOwner->getIntFromDb(key) : -1;
  // Id 2003 is stored in hundreds and returned in full units: a stored 1 reads as 100. Callers
  // must not scale it again.
  if (key && id == 2003) value *= 100;
  KS_LOGD("id:%d, value:%d", id, value);
  return value;
}

void TvnAudioEffectDap::saveDapParam(int id, int value) {
  KS_LOGD("id:%d, value:%d", id, value);
  // The mode comes from the effect, not from the store. Outside user mode only id 1 is saved,
  // which keeps the values of other modes from overwriting the user's own.
  int mode = getDapParamInternal(kParamMode);
  if (id != 1 && mode != kUserMode) return;
  if (is132Setting(id)) {
    mOwner->putToDb(keyOf(id), value);
  } else if (isBand(id) && stored(3) == kUserGeq) {
    mOwner->putToDb(keyOf(id), value);
  }
}

int TvnAudioEffectDap::getDapParamInternal(int id) {
  int value;
  if (isBand(id)) {
    std::vector<uint8_t> bands(kBandCount, 0);
    getParameter(valueToByteArray(kParamGeqBands), bands);
    value = bands[static_cast<size_t>(id - kBand1)];
  } else if (id == kProfileParam) {
    value = getParameter(kParamProfile);
    // Only the upper end is checked: 7 and above fall back to 0, while a negative value is passed
    // on.
    if (value >= 7) {
      KS_LOGW("DAP 2.4 profile mode:%d invalid, set the default:%d. id:%d", value, 0, kProfileParam);
      value = 0;
    }
    KS_LOGD("DAP 2.4 profile mode:%d", value);
  } else if (id == 1012) {
    value = getParameter(kParamSteering);
  } else {
    value = getParameter(id);
  }
  KS_LOGD("value:%d", value);
  return value;
}

// ---- reads and writes ------------------------------------------------------------

int TvnAudioEffectDap::getDapParam(int id) {
  KS_LOGD("getDapParam id:%d", id);
  // Outside user mode the store holds values that are not in force, so the effect is asked
  // instead. Id 1 is exempt because it is the mode that decides this.
  if (!is24() && id != 1 && stored(1) != kUserMode) return getDapParamInternal(id);
  if (id == kProfileParam) {
    int profile = getDbDap24Param(kProfileParam);
    // A negative stored profile counts as not saved yet; the effect's current one is then adopted
    // and saved, so later calls find it in the store.
    if (profile >= 0) return profile;
    profile = getDapParamInternal(kProfileParam);
    saveDbDap24Param(kProfileParam, profile);
    return profile;
  }
  if (id == 1004 || id == 1007 || id == 1008 || id == 1012 || id == 1013 || id == 1015 ||
      (id >= 2000 && id <= 2006))
    return getDbDap24Param(id);
  if (is132Setting(id)) return stored(id);
  if (isBand(id)) return stored(3) == kUserGeq ? stored(id) : getDapParamInternal(id);
  KS_LOGW("DAP id:%d has no setting", id);
  return -1;
}

void TvnAudioEffectDap::sendStored24Settings(bool deAsPair) {
  setParameter(kParamVirtualizer, std::vector<uint8_t>{u8(stored(1004)), u8(stored(2000))});
  if (deAsPair) {
    // The dialogue amount (id 2001) has no stored setting: 0xFF.
    setParameter(kParamDialogue, std::vector<uint8_t>{u8(stored(1007)), 0xFF});
  } else {
    setParameter(kParamDialogue, stored(1007));
  }
  // stored() returns the raw hundreds of id 2003, hence the factor here: 1 and 50 give a cutoff of
  // 150.
  setParameter(kParamBass,
               bassRecord(stored(1008), stored(2002), stored(2003) * 100 + stored(2004), stored(2005)));
  setParameter(kParamSteering, stored(1012));
  setParameter(kParamSurroundDecoder, stored(1013));
  setParameter(kParamLeveler, std::vector<uint8_t>{u8(stored(1015)), u8(stored(2006))});
}

// Returns 0 for every id it handles and -1 for an unknown one; it does not report the outcome of
// the send.
int TvnAudioEffectDap::setDapParam(int id, int value) {
  KS_LOGD("id:%d, value:%d", id, value);
  if (id == 0 || id == 1 || (id >= 3 && id <= 11)) {
    setParameter(id, value);
    saveDapParam(id, value);
  } else if (isBand(id)) {
    std::vector<uint8_t> bands(kBandCount);
    // The effect takes all five bands as one array, so the other four are read back first and only
    // the addressed byte is replaced.
    for (int b = 0; b < kBandCount; ++b) bands[static_cast<size_t>(b)] = u8(getDapParam(kBand1 + b));
    bands[static_cast<size_t>(id - kBand1)] = u8(value);
    setParameter(kParamGeqBands, bands);
    saveDapParam(id, value);
  } else if (id == kProfileParam) {
    setParameter(kParamProfile, value);
    KS_LOGI("PROFILE  value:%d", value);
    // Only a switch to the user profile replays the stored settings, and it does so after the
    // profile itself has been sent.
    if (value == kUserProfile) sendStored24Settings(true);
    saveDbDap24Param(kProfileParam, value);
  } else if (id == 1004 || id == 2000) {
    std::vector<uint8_t> pair = {u8(getDapParam(1004)), u8(getDapParam(2000))};
    pair[id == 1004 ? 0 : 1] = u8(value);
    setParameter(kParamVirtualizer, pair);
    // The surround decoder follows the first byte of the pair: 1 or 2 turns it on, anything else
    // turns it off. This derived value is not saved under id 1013.
    setParameter(kParamSurroundDecoder, pair[0] == 1 || pair[0] == 2 ? 1 : 0);
    saveDbDap24Param(id, value);
  } else if (id == 1007) {
    setParameter(kParamDialogue, value);
    saveDbDap24Param(id, value);
  } else if (id == 1008 || (id >= 2002 && id <= 2005)) {
    int enable = getDapParam(1008);
    int boost = getDapParam(2002);
    // getDapParam has already multiplied id 2003 by 100, so the two parts are simply added.
    int cutoff = getDapParam(2003) + getDapParam(2004);
    int width = getDapParam(2005);
    switch (id) {
      case 1008:
        enable = value;
        break;
      case 2002:
        boost = value;
        break;
      case 2003:
        // The incoming value is in hundreds, unlike what getDapParam returns: 2 with a stored 50
        // in id 2004 gives 250. The unscaled 2 is what gets saved below.
        cutoff = value * 100 + getDapParam(2004);
        break;
      case 2004:
        cutoff = getDapParam(2003) + value;
        break;
      default:
        width = value;
    }
    setParameter(kParamBass, bassRecord(enable, boost, cutoff, width));
    saveDbDap24Param(id, value);
  } else if (id == 1012 || id == 1013) {
    setParameter(id - 1000, value);
    saveDbDap24Param(id, value);
  } else if (id == 1015 || id == 2006) {
    std::vector<uint8_t> pair = {u8(getDapParam(1015)), u8(getDapParam(2006))};
    pair[id == 1015 ? 0 : 1] = u8(value);
    setParameter(kParamLeveler, pair);
    saveDbDap24Param(id, value);
  } else {
    KS_LOGW("DAP id:%d is not supported, value:%d ignored", id, value);
    return -1;
  }
  return 0;
}

// ---- start -------------------------------------------------------------------------

void TvnAudioEffectDap::initDap_1_3_2() {
  int mode = getDapParam(1);
  if (!KavriSoundDb::getInstance().isFirstBoot()) {
    // Stored mode 4 first, so that the reads below come from the store.
    saveDapParam(1, kUserMode);
    // One band id is enough, because setDapParam gathers all five bands for its array. Id 3 goes
    // ahead of it, as it decides where the bands are read from.
    for (int id : {5, 6, 7, 8, 10, 3, kBand1}) setDapParam(id, getDapParam(id));
    saveDapParam(1, mode);
  } else {
    KS_LOGI("first boot.");
    // The effect must be in user mode here, or saveDapParam would drop all the values read below.
    setDapParam(1, kUserMode);
    // Id 3 is saved in this loop before the bands, whose saving depends on its stored value.
    for (int id = 3; id <= 11; ++id) saveDapParam(id, getDapParamInternal(id));
    for (int id = kBand1; id < kBand1 + kBandCount; ++id) saveDapParam(id, getDapParamInternal(id));
  }
  setDapParam(1, mode);
  KS_LOGI("init_effect success");
}

void TvnAudioEffectDap::initDap_2_4() {
  if (!KavriSoundDb::getInstance().isFirstBoot()) {
    int profile = getDbDap24Param(kProfileParam);
    if (profile < 0) {
      profile = getDapParamInternal(kProfileParam);
      saveDbDap24Param(kProfileParam, profile);
    }
    KS_LOGI("PROFILE init value:%d", profile);
    setParameter(kParamProfile, profile);
    if (profile == kUserProfile) sendStored24Settings(false);
    return;
  }
  KS_LOGI("first boot.");
  int profile = getDapParamInternal(kProfileParam);
  KS_LOGI("PROFILE first boot init mode:%d", profile);
  saveDbDap24Param(kProfileParam, profile);
  // Steps the effect through profiles 0 to 5 and then returns to the one it started with, which
  // therefore has to be read before the loop.
  for (int p = 0; p <= 5; ++p) setParameter(kParamProfile, p);
  setParameter(kParamProfile, profile);
}

int TvnAudioEffectDap::init() {
  KS_LOGI("dap version:%d", mVersion);
  if (is24()) {
    initDap_2_4();
    KS_LOGI("init_effect DAP2.4 success");
  } else {
    initDap_1_3_2();
    KS_LOGI("init_effect DAP1.3.2 success");
  }
  return 0;
}
