// Translates single integer settings into the packed records the effect expects and keeps the raw
// integers in the owner's store. Changing one field of a band or of the limiter reads its
// neighbours from the store, puts the new value in place, sends the whole record and then saves
// the field, so the store must already hold sensible neighbours. Start-up pushes the stored values
// back through the same setters, beginning with the main switch and stopping there when it is off.
#define LOG_TAG "KavriSoundEffectSetting"

#include "TvnAudioEffectDpe.h"

#include <tvneffect/vocabulary.h>

#include <cstring>
#include <unordered_map>

#include "KavriSoundEffectKeys.h"
#include "KavriSoundEffectSetting.h"
#include "kavrisound_log.h"

namespace {

// Ids of the blocks and their first fields.
constexpr int kEnable = 48;
constexpr int kInputGain = 32;
constexpr int kPreEq = 64;
constexpr int kMbc = 80;
constexpr int kPostEq = 96;
constexpr int kLimiter = 112;
// Ids 13001 to 13005 must stay consecutive: setLimiter subtracts 13001 to index its five fields,
// which puts the threshold, 13004, at index 3.
constexpr int kLimiterAttack = 13001;
constexpr int kLimiterThreshold = 13004;
constexpr int kLimiterPostGain = 13005;
constexpr int kLimiterOffThreshold = 13006;
// Parameters of the band records.
constexpr int kPreEqBandParam = 69;
constexpr int kMbcBandParam = 85;
constexpr int kPostEqBandParam = 101;
constexpr int kMbcFields = 10;

// 4-byte ints and floats in native order, one after another.
class Pack {
 public:
  Pack& i(int v) { return put(&v); }
  Pack& f(float v) { return put(&v); }
  // The reference is valid only while the Pack lives. A temporary Pack used inside a call argument
  // lasts until that call has returned.
  const std::vector<uint8_t>& bytes() const { return mBytes; }

 private:
  template <typename T>
  Pack& put(const T* v) {
    const auto* p = reinterpret_cast<const uint8_t*>(v);
    mBytes.insert(mBytes.end(), p, p + sizeof(T));
    return *this;
  }
  std::vector<uint8_t> mBytes;
};

// A band field: which block and band an id belongs to, and which field.
struct BandField {
  int block;  // kPreEq, kMbc or kPostEq
  int band;
  int field;  // 0 band on, then the settings in record order
};

// Band switches are 100 apart: pre-EQ band 1 is 100100, MBC band 2 is 110200 and post-EQ band 0 is
// 120000.
int bandOnId(int block, int band) {
  return (block == kPreEq ? 100000 : block == kMbc ? 110000 : 120000) + 100 * band;
}
int fieldCount(int block) { return block == kMbc ? kMbcFields : 2; }
// The id of field f (1 is the cutoff, then in record order) of a band.
int fieldId(int block, int band, int f) {
  // Post-EQ cutoffs are 1200, 12010 and 12020 for bands 0 to 2, and the second fields are 12001,
  // 12011 and 12021.
  if (block == kPostEq) return f == 1 ? (band == 0 ? 1200 : 12000 + 10 * band) : 12001 + 10 * band;
  // Ten MBC fields exactly fill the step of ten between bands: band 1 runs from 11010 to 11019. An
  // eleventh field would collide with the next band.
  return (block == kPreEq ? 10000 : 11000) + 10 * band + f - 1;
}

// Searches by generating every valid id with the functions above, so the numbering is defined in
// one place. When nothing matches, out is left untouched.
bool findBandField(int id, BandField* out) {
  for (int block : {kPreEq, kMbc, kPostEq}) {
    for (int band = 0; band < 3; ++band) {
      if (id == bandOnId(block, band)) {
        *out = {block, band, 0};
        return true;
      }
      for (int f = 1; f <= fieldCount(block); ++f) {
        if (id == fieldId(block, band, f)) {
          *out = {block, band, f};
          return true;
        }
      }
    }
  }
  return false;
}

}  // namespace

const char* TvnAudioEffectDpe::keyOf(int id) {
  // Built once on the first call and kept for the life of the process. If an id occurs twice in
  // the table, emplace keeps the first key.
  static const auto* const keys = [] {
    auto* m = new std::unordered_map<int, const char*>();
    for (const auto& e : kavrisound::kDpeKeys) m->emplace(e.id, e.key);
    return m;
  }();
  auto it = keys->find(id);
  return it == keys->end() ? nullptr : it->second;
}

TvnAudioEffectDpe::TvnAudioEffectDpe(KavriSoundEffectSetting* owner)
    : TvnAudioEffect(owner, KavriSoundEffectSetting::kSlotDpe,
                     tvneffect::kServiceEffectSlots[KavriSoundEffectSetting::kSlotDpe].name,
                     tvneffect::kServiceEffectSlots[KavriSoundEffectSetting::kSlotDpe].typeUuid,
                     tvneffect::kServiceEffectSlots[KavriSoundEffectSetting::kSlotDpe].implUuid) {}

// ---- storage --------------------------------------------------------------------

int TvnAudioEffectDpe::getDpeParamForFakeAvl(int id) {
  // Reads exactly the id asked for, without the threshold substitution of getDpeParam; setLimiter
  // needs this to reach both thresholds. An unknown id reads as 0.
  const char* key = keyOf(id);
  if (key == nullptr) {
    KS_LOGE("invalid id:%d", id);
    return 0;
  }
  int value = mOwner->getIntFromDb(key);
  KS_LOGD("%d(%s) = %d", id, key, value);
  return value;
}

int TvnAudioEffectDpe::getDpeParam(int id) {
  // With fake AVL active and the limiter stored as off, the threshold in force is the one under
  // 13006, so that one is returned.
  if (id == kLimiterThreshold && getDpeParamForFakeAvl(kLimiter) == 0 && mOwner->isFakeAvl()) {
    KS_LOGD(
        "VXO_EN_FAKE_AVL enable, avc status is off, get avl thr from "
        "db_key_qv_audio_effect_dpe_limiter_off_threshold");
    id = kLimiterOffThreshold;
  }
  return getDpeParamForFakeAvl(id);
}

int TvnAudioEffectDpe::setDpeToDb(int id, int value) {
  const char* key = keyOf(id);
  if (key == nullptr) {
    KS_LOGE("invalid id:%d", id);
    return -1;
  }
  KS_LOGD("%d(%s) = %d", id, key, value);
  return mOwner->putToDb(key, value);
}

// ---- records --------------------------------------------------------------------

void TvnAudioEffectDpe::sendTwice(int block, const std::vector<int>& extra,
                                  const std::vector<uint8_t>& value) {
  // The same value goes out under two parameter keys that differ in the flag. MBC band 2 uses {85,
  // 0, 2} and then {85, 1, 2}.
  for (int flag : {0, 1}) {
    Pack param;
    param.i(block).i(flag);
    for (int v : extra) param.i(v);
    setParameter(param.bytes(), value);
  }
}

int TvnAudioEffectDpe::setBand(int id, int value) {
  BandField where{};
  // The result is not checked because setDpeParam calls this method only for ids that
  // findBandField has recognized.
  findBandField(id, &where);
  Pack pack;
  int on = where.field == 0 ? value : getDpeParam(bandOnId(where.block, where.band));
  pack.i(on);
  for (int f = 1; f <= fieldCount(where.block); ++f) {
    // Id 11012 is MBC band 1, field 3: that field takes the new value and the other nine come from
    // the store. When the band switch itself changes, its field number is 0, so every setting is
    // read from the store.
    int v = f == where.field ? value : getDpeParam(fieldId(where.block, where.band, f));
    pack.f(static_cast<float>(v));
  }
  int param = where.block == kPreEq ? kPreEqBandParam
              : where.block == kMbc ? kMbcBandParam
                                    : kPostEqBandParam;
  sendTwice(param, {where.band}, pack.bytes());
  setDpeToDb(id, value);
  return 0;
}

int TvnAudioEffectDpe::setLimiter(int id, int value) {
  bool fakeAvl = mOwner->isFakeAvl();
  int on = getDpeParamForFakeAvl(kLimiter);
  float fields[5];
  for (int k = 0; k < 5; ++k) fields[k] = static_cast<float>(getDpeParamForFakeAvl(kLimiterAttack + k));
  // The threshold is stored in tenths, so -65 is sent as -6.5; the other four fields are sent
  // unscaled.
  fields[3] /= 10.0f;
  if (id >= kLimiterAttack && id <= kLimiterPostGain) {
    fields[id - kLimiterAttack] =
        id == kLimiterThreshold ? static_cast<float>(value) / 10.0f : static_cast<float>(value);
  } else if (!fakeAvl) {
    on = value;
  } else {
    // The limiter stays on; the switch picks the threshold.
    on = 1;
    if (value != 0) {
      KS_LOGD("VXO_EN_FAKE_AVL enable, set avc on, run fake avc");
      fields[3] = static_cast<float>(getDpeParamForFakeAvl(kLimiterThreshold)) / 10.0f;
    } else {
      KS_LOGD("VXO_EN_FAKE_AVL enable, set avc off, run fake avc");
      fields[3] = static_cast<float>(getDpeParamForFakeAvl(kLimiterOffThreshold)) / 10.0f;
    }
  }
  Pack pack;
  pack.i(on).i(on).i(1);
  for (float f : fields) pack.f(f);
  sendTwice(kLimiter, {}, pack.bytes());
  // While the limiter is stored as off, a new threshold is saved under 13006, the place
  // getDpeParam reads it from, and the normal threshold is preserved for when it is switched on
  // again.
  if (id == kLimiterThreshold && fakeAvl && getDpeParamForFakeAvl(kLimiter) == 0) {
    KS_LOGD(
        "VXO_EN_FAKE_AVL enable, avc status is off, set avl thr to "
        "db_key_qv_audio_effect_dpe_limiter_off_threshold");
    setDpeToDb(kLimiterOffThreshold, value);
  } else {
    // For the switch, the requested value is saved even where fake AVL sent 1 instead. The tests
    // for a stored 0 depend on that.
    setDpeToDb(id, value);
  }
  return 0;
}

int TvnAudioEffectDpe::setDpeParam(int id, int value) {
  KS_LOGD("id:%d, value:%d", id, value);
  BandField where{};
  if (id == kEnable) {
    Pack pack;
    // The first int is one below the switch: 0 for on, -1 for off. The full record has nine 4-byte
    // values, 36 bytes.
    pack.i(value - 1).f(mEnableGain);
    for (int k = 0; k < 3; ++k) pack.i(value).i(mEnableCount);
    pack.i(value);
    setParameter(kEnable, pack.bytes());
    setDpeToDb(id, value);
  } else if (id == kInputGain) {
    sendTwice(kInputGain, {}, Pack().f(static_cast<float>(value)).bytes());
    setDpeToDb(id, value);
  } else if (id == kPreEq || id == kMbc || id == kPostEq) {
    // Only exactly 1 turns a block on; any other value sends the off record.
    sendTwice(id, {}, value == 1 ? Pack().i(1).i(1).i(3).bytes() : Pack().i(0).i(0).i(3).bytes());
    setDpeToDb(id, value);
  } else if (findBandField(id, &where)) {
    return setBand(id, value);
  } else if (id == kLimiter || (id >= kLimiterAttack && id <= kLimiterPostGain)) {
    return setLimiter(id, value);
  } else {
    // 12000 is no id: the post-EQ band 0 cutoff is 1200; 13006 is read only.
    KS_LOGE("invalid id:%d", id);
    return -1;
  }
  return 0;
}

int TvnAudioEffectDpe::init() {
  int on = getDpeParam(kEnable);
  setDpeParam(kEnable, on);
  if (on == 0) {
    KS_LOGI("DPE is disabled, no extra settings needed!");
    return 0;
  }
  // The band switches are not listed, but setBand reads them from the store and includes them in
  // each band record.
  std::vector<int> ids = {kInputGain, kPreEq, kMbc, kPostEq, kLimiter, 10000, 10001, 10010, 10011,
                          10020,      10021,  1200, 12001,   12010,    12011, 12020, 12021};
  for (int id = 11000; id <= 11029; ++id) ids.push_back(id);
  for (int id = kLimiterAttack; id <= kLimiterPostGain; ++id) ids.push_back(id);
  // Reading through getDpeParam matters for 13004: with fake AVL and the limiter off, the off
  // threshold is both read and written back, so the normal one is not overwritten.
  for (int id : ids) setDpeParam(id, getDpeParam(id));
  return 0;
}
