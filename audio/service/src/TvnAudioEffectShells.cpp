// The DAP, DPE and Virtual:X proxies as the coordinator meets them: their
// identities and the calls it makes. Their parameter sets are not served
// yet; each such call says so and fails.
#define LOG_TAG "KavriSoundEffectSetting"

#include <tvneffect/vocabulary.h>

#include "KavriSoundEffectSetting.h"
#include "TvnAudioEffectDap.h"
#include "TvnAudioEffectDpe.h"
#include "TvnAudioEffectVirtualX.h"
#include "kavrisound_log.h"

namespace {
const tvneffect::ServiceEffectSlot& dapIdentity(int version) {
  return version != 0 ? tvneffect::kServiceEffectSlots[KavriSoundEffectSetting::kSlotDap]
                      : tvneffect::kServiceDap132Slot;
}
// The index is used without a range check, so callers must pass an existing slot.
const tvneffect::ServiceEffectSlot& identity(int slot) { return tvneffect::kServiceEffectSlots[slot]; }
}  // namespace

TvnAudioEffectDap::TvnAudioEffectDap(KavriSoundEffectSetting* owner, int version)
    : TvnAudioEffect(owner, KavriSoundEffectSetting::kSlotDap, dapIdentity(version).name,
                     dapIdentity(version).typeUuid, ""),
      mVersion(version) {}

int TvnAudioEffectDap::init() {
  // Succeeds without sending a parameter, so a caller sees a normal start.
  KS_LOGI("dap version:%d", mVersion);
  return 0;
}

int TvnAudioEffectDap::setDapParam(int id, int value) {
  // Fails for every id and leaves both the effect and the store unchanged.
  KS_LOGW("DAP parameters not served, id:%d, value:%d", id, value);
  return -1;
}

// The literal 4 selects the identity while kSlotDpe selects the slot; the two have to be kept in
// step.
TvnAudioEffectDpe::TvnAudioEffectDpe(KavriSoundEffectSetting* owner)
    : TvnAudioEffect(owner, KavriSoundEffectSetting::kSlotDpe, identity(4).name, identity(4).typeUuid,
                     identity(4).implUuid) {}

int TvnAudioEffectDpe::init() {
  // Only logs the two record fields and still returns 0.
  KS_LOGI("DPE parameters not served, enable record %d/%.1f not sent", mEnableCount,
          static_cast<double>(mEnableGain));
  return 0;
}

TvnAudioEffectVirtualX::TvnAudioEffectVirtualX(KavriSoundEffectSetting* owner)
    : TvnAudioEffect(owner, KavriSoundEffectSetting::kSlotVirtualX, identity(7).name, identity(7).typeUuid,
                     identity(7).implUuid) {
  // Read once at construction. Members are initialized before the constructor body runs, so the
  // key is ready to use here.
  mVersion = owner->getIntFromIni(mVersionKey.c_str());
}

int TvnAudioEffectVirtualX::init() {
  KS_LOGI("Virtual:X version:%d", mVersion);
  return 0;
}

int TvnAudioEffectVirtualX::setDtsVirtualXEnabled(bool on) {
  // Nothing is stored either, which fits the getter below always reading false.
  KS_LOGW("Virtual:X parameters not served, enable:%d", on);
  return -1;
}

bool TvnAudioEffectVirtualX::isDtsVirtualXEnabled() {
  // The answer is fixed, so false does not tell whether the effect is on.
  KS_LOGW("Virtual:X parameters not served, enable reads false");
  return false;
}
