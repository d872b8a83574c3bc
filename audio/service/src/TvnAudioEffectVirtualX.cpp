// Controls the Virtual:X features and remembers each choice in the owner's store. Most switches go
// through one helper that saves a value only after the effect has accepted it, while TruVolume HD
// is saved first. The version read from the configuration at construction decides how a mode is
// sent and which settings start-up replays, by passing each getter's result to its setter.
// Versions other than 1 and 4 are refused for both.
#define LOG_TAG "KavriSoundEffectSetting"

#include "TvnAudioEffectVirtualX.h"

#include <tvneffect/vocabulary.h>

#include "KavriSoundEffectKeys.h"
#include "KavriSoundEffectSetting.h"
#include "kavrisound_log.h"

namespace {

enum : int {
  kParamBassEnhancement = 81,
  kParamEnable = 82,
  kParamDialogClarity = 83,
  kParamVirtualSurround = 84,
  kParamTruVolumeHd = 67,
  // Version 1 mode flags.
  kParamV1Enable = 0,
  kParamV1Flag35 = 35,
  kParamV1Flag46 = 46,
};

const tvneffect::ServiceEffectSlot& identity() {
  return tvneffect::kServiceEffectSlots[KavriSoundEffectSetting::kSlotVirtualX];
}

}  // namespace

TvnAudioEffectVirtualX::TvnAudioEffectVirtualX(KavriSoundEffectSetting* owner)
    : TvnAudioEffect(owner, KavriSoundEffectSetting::kSlotVirtualX, identity().name, identity().typeUuid,
                     identity().implUuid) {
  mVersion = owner->getIntFromIni(mVersionKey.c_str());
}

int TvnAudioEffectVirtualX::setStoredOnSuccess(int param, const char* key, int value) {
  int ret = setParameter(param, value);
  // A refused value leaves the earlier stored one in place, so the store does not claim a state
  // the effect rejected. The effect's own code is returned.
  if (ret == 0) {
    mOwner->putToDb(key, value);
  } else {
    KS_LOGE("ret:%d ", ret);
  }
  return ret;
}

int TvnAudioEffectVirtualX::setDtsVirtualXEnabled(bool on) {
  KS_LOGD("enable: %d", on);
  return setStoredOnSuccess(kParamEnable, kavrisound::kKeyVirtualXEnabled, on ? 1 : 0);
}

bool TvnAudioEffectVirtualX::isDtsVirtualXEnabled() {
  // Any nonzero reading counts as on.
  return storedChecked(kParamEnable, kavrisound::kKeyVirtualXEnabled, true, __func__, "enable") != 0;
}

int TvnAudioEffectVirtualX::setDtsDialogClarityMode(int mode) {
  // Modes outside 0 to 3 are turned away before anything is sent or stored.
  if (mode < 0 || mode > 3) {
    KS_LOGE("%s:%d is illegal, min:%d, max:%d ", "mode", mode, 0, 3);
    return -1;
  }
  KS_LOGD("mode: %d", mode);
  return setStoredOnSuccess(kParamDialogClarity, kavrisound::kKeyVirtualXDialogClarity, mode);
}

int TvnAudioEffectVirtualX::getDtsDialogClarityMode() {
  return storedChecked(kParamDialogClarity, kavrisound::kKeyVirtualXDialogClarity, false, __func__, "value");
}

int TvnAudioEffectVirtualX::setDtsVirtualSurroundEnabled(bool on) {
  KS_LOGD("enable: %d", on);
  return setStoredOnSuccess(kParamVirtualSurround, kavrisound::kKeyVirtualXVirtualSurround, on ? 1 : 0);
}

bool TvnAudioEffectVirtualX::isDtsVirtualSurroundEnabled() {
  return storedChecked(kParamVirtualSurround, kavrisound::kKeyVirtualXVirtualSurround, true, __func__,
                       "enable") != 0;
}

int TvnAudioEffectVirtualX::setDtsBassEnhancementEnabled(bool on) {
  KS_LOGD("enable: %d", on);
  return setStoredOnSuccess(kParamBassEnhancement, kavrisound::kKeyVirtualXBassEnhancement, on ? 1 : 0);
}

bool TvnAudioEffectVirtualX::isDtsBassEnhancementEnabled() {
  return storedChecked(kParamBassEnhancement, kavrisound::kKeyVirtualXBassEnhancement, true, __func__,
                       "enable") != 0;
}

int TvnAudioEffectVirtualX::setDtsTruVolumeHdEnabled(bool on) {
  KS_LOGD("enable:%d", on);
  // Saved before sending, the reverse of setStoredOnSuccess, so the choice is kept even if the
  // effect returns an error.
  mOwner->putToDb(kavrisound::kKeyVirtualXTruVolumeHd, on ? 1 : 0);
  int ret = setParameter(kParamTruVolumeHd, on ? 1 : 0);
  if (ret != 0) {
    KS_LOGE("ret:%d ", ret);
    return ret;
  }
  return 0;
}

bool TvnAudioEffectVirtualX::isDtsTruVolumeHdEnabled() {
  int saved = mOwner->getIntFromDb(kavrisound::kKeyVirtualXTruVolumeHd);
  // A value other than 0 or 1 reads as off. The getter leaves the store alone, but the version 1
  // start-up passes the result to the setter, which then writes 0.
  if (saved != 0 && saved != 1) {
    KS_LOGW("DTS True Volume HD db value invalid, db:%d, return db: %d", saved, 0);
    return false;
  }
  return saved == 1;
}

int TvnAudioEffectVirtualX::setDtsVirtualXMode(int mode) {
  KS_LOGD("version:%d, mode:%d", mVersion, mode);
  if (mVersion == 4) {
    // Version 4 takes the mode as a single parameter, with no range check here.
    setParameter(kModeParam, mode);
  } else if (mVersion == 1) {
    if (mode < 0 || mode > 2) {
      KS_LOGW("VirtualX effect mode invalid, mode:%d", mode);
      return -1;
    }
    // Version 1 has no single mode parameter here, so the mode is spread over three flags in this
    // order: mode 0 gives 0, 0, 0; mode 1 gives 1, 1, 0; mode 2 gives 1, 1, 1.
    setParameter(kParamV1Enable, mode >= 1 ? 1 : 0);
    setParameter(kParamV1Flag35, mode >= 1 ? 1 : 0);
    setParameter(kParamV1Flag46, mode == 2 ? 1 : 0);
  } else {
    KS_LOGW("VirtualX version:%d unknown, mode:%d not set", mVersion, mode);
    return -1;
  }
  // Rejected modes and unknown versions have returned by now, so they never replace the stored
  // mode.
  mOwner->putToDb(kavrisound::kKeyVirtualXMode, mode);
  return 0;
}

int TvnAudioEffectVirtualX::getDtsVirtualXMode() {
  // Returned as stored, without a range check; on version 1 the setter refuses an unsuitable value
  // when start-up replays it.
  int mode = mOwner->getIntFromDb(kavrisound::kKeyVirtualXMode);
  KS_LOGD("enable:%d", mode);
  return mode;
}

// The result tells whether the version is known, not whether each replayed setting was accepted.
int TvnAudioEffectVirtualX::init() {
  if (mVersion == 4) {
    setDtsVirtualXMode(getDtsVirtualXMode());
    setDtsDialogClarityMode(getDtsDialogClarityMode());
    setDtsVirtualSurroundEnabled(isDtsVirtualSurroundEnabled());
    setDtsBassEnhancementEnabled(isDtsBassEnhancementEnabled());
    KS_LOGI("init_effect Virtualx V4 success");
  } else if (mVersion == 1) {
    setDtsVirtualXMode(getDtsVirtualXMode());
    setDtsTruVolumeHdEnabled(isDtsTruVolumeHdEnabled());
  } else {
    KS_LOGW("VirtualX version:%d unknown, nothing sent", mVersion);
    return -1;
  }
  return 0;
}
