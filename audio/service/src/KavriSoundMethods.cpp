// The IKavriSound methods, in code order. Each forwards to one operation of
// the manager settings (M), the effect settings (E) or one effect slot,
// whose result is the method's answer; the binder status is always OK.
#define LOG_TAG "KavriSound"

#include <android/log.h>

#include <mutex>
#include <vector>

#include "KavriSound.h"
#include "KavriSoundEffectSetting.h"
#include "KavriSoundManagerSetting.h"
#include "TvnAudioEffect.h"
#include "TvnAudioEffectDap.h"
#include "TvnAudioEffectDpe.h"
#include "TvnAudioEffectVirtualX.h"
#include "kavrisound_log.h"

namespace {

using Slot = KavriSoundEffectSetting::Slot;
using TvnAudioPeqInfo_ = ::TvnAudioPeqInfo;
using TvnAudioDrcInfo_ = ::TvnAudioDrcInfo;

// Every AudioManager_ method that needs state fetches the settings object through this accessor at
// the moment of the call, so the binder methods in these definitions keep no pointer to it and no
// copy of its values.
KavriSoundManagerSetting& M() { return KavriSoundManagerSetting::getInstance(); }
// Counterpart of M() for effects. Methods reach an effect either through this object's own
// operations or through onSlot, which borrows the slot's lock and pointer from it.
KavriSoundEffectSetting& E() { return KavriSoundEffectSetting::getInstance(); }
::ndk::ScopedAStatus ok() { return ::ndk::ScopedAStatus::ok(); }

// Both bounds are inclusive, so 19 ids (0 to 18) pass the check in
// AudioEffect_getEffectFunctionConfig. Keep them in step with the table that
// E().getEffectFunctionConfig reads.
constexpr int kFunctionConfigMin = 0;
constexpr int kFunctionConfigMax = 18;

// Binder hands byte arrays over as int8_t, while the effect settings take uint8_t. The copy
// converts element by element and keeps the bit pattern: -1 becomes 255, -56 becomes 200, 127
// stays 127. An empty input gives an empty vector.
std::vector<uint8_t> bytes(const std::vector<int8_t>& v) { return std::vector<uint8_t>(v.begin(), v.end()); }

// Runs `call` on the effect of `slot` under the slot's lock; an empty slot
// answers `failure` with one error line naming the operation.
template <typename Effect, typename R, typename F>
R onSlot(Slot slot, const char* op, int line, R failure, F&& call) {
  // R is deduced from `failure` and not from the lambda: passing -1 makes the answer an int,
  // passing false makes it a bool, and the result of `call` is converted to that type. Effect
  // cannot be deduced from the arguments, so each caller names it.
  KavriSoundEffectSetting& effects = E();
  // Taken before the slot is read and held until `call` has finished, so the null check and the
  // use of the effect fall in one critical section. std::mutex is not recursive: a `call` that
  // came back to the same slot's lock on this thread would deadlock.
  std::lock_guard<std::mutex> lock(effects.slotLock(slot));
  // The strong reference keeps the effect alive for the whole call. Being declared after the lock,
  // it is released before the lock is, so if it happens to be the last reference the effect is
  // destroyed with the slot still locked.
  android::sp<TvnAudioEffect> effect = effects.slot(slot);
  if (effect == nullptr) {
    // `op` and `line` come from the caller, so the message points at the binder method that failed
    // and not at this shared helper. The first %s after the bracket is filled by the literal
    // "effect", the last one by the slot's name.
    __android_log_print(ANDROID_LOG_ERROR, LOG_TAG, "[%s:%d] %s is null pointer , %s effect was not created!",
                        op, line, "effect", KavriSoundEffectSetting::slotName(slot));
    // `call` is not run at all here. Since the binder status stays OK, this value is the client's
    // only sign of the empty slot: -1 from the int operations, false from the bool ones.
    return failure;
  }
  // static_cast makes no run-time check, so the Effect type named by the caller must be the class
  // that really sits in that slot; a mismatched pair compiles and is undefined behaviour. The raw
  // pointer is valid only while `effect` lives, so `call` must not store it.
  return call(static_cast<Effect*>(effect.get()));
}

}  // namespace

// 1: registerClient is in KavriSound.cpp.

// 2
::ndk::ScopedAStatus KavriSound::AudioManager_reset(int32_t* tvn_return) {
  // Manager settings go first, effect settings second, each through its own object. No lock in
  // this method spans the two, so another binder thread can get a call in between them.
  M().reset();
  // Neither reset feeds the answer: the client gets 0 once both calls have returned.
  E().reset();
  *tvn_return = 0;
  // The status covers only the delivery of the call. In this and the following methods a client
  // learns the outcome of the operation from tvn_return, so a new failure case has to be put
  // there.
  return ok();
}

// 3: only logged; answers 0.
::ndk::ScopedAStatus KavriSound::AudioManager_AudioMenuReset(int32_t* tvn_return) {
  KS_LOGI("AudioManager_AudioMenuReset \r\n");
  *tvn_return = 0;
  return ok();
}

// 4
::ndk::ScopedAStatus KavriSound::AudioManager_setAudioCmdParam(int32_t in_cmd, int32_t in_param1,
                                                               int32_t in_param2, int32_t in_param3,
                                                               int32_t* tvn_return) {
  *tvn_return = M().setAudioCmdParam(in_cmd, in_param1, in_param2, in_param3);
  // The command and its three parameters are passed on as plain integers without any check here;
  // what a command accepts is decided in the manager settings.
  return ok();
}

// 5
::ndk::ScopedAStatus KavriSound::AudioManager_setOutputDevices(const std::vector<int32_t>& in_devices,
                                                               int32_t* tvn_return) {
  *tvn_return = M().setOutputDevices(in_devices);
  return ok();
}

// 6
::ndk::ScopedAStatus KavriSound::AudioManager_getOutputDevices(std::vector<int32_t>* tvn_return) {
  // Emptied first so that entries already in the caller's vector cannot mix with the result,
  // whether the manager appends or assigns. If it adds nothing, the client receives an empty list.
  tvn_return->clear();
  M().getOutputDevices(tvn_return);
  return ok();
}

// 7
::ndk::ScopedAStatus KavriSound::AudioManager_setCoexistSpdifOtherEnabled(bool in_enable,
                                                                          int32_t* tvn_return) {
  *tvn_return = M().setCoexistSpdifOtherEnabled(in_enable);
  return ok();
}

// 8
::ndk::ScopedAStatus KavriSound::AudioManager_isCoexistSpdifOtherEnabled(bool* tvn_return) {
  *tvn_return = M().isCoexistSpdifOtherEnabled();
  return ok();
}

// 9: the sound bar, then the DAP slot with the same flag; both results ORed.
::ndk::ScopedAStatus KavriSound::AudioManager_setSoundBarModeEnabled(bool in_enable, int32_t* tvn_return) {
  // Both results are taken into locals on purpose of order: inside a single `a | b` expression C++
  // does not fix which call runs first. It also makes plain that the DAP call is made even when
  // the sound bar call fails.
  int manager = M().setSoundBarModeEnabled(in_enable);
  // The same operation that AudioEffect_setAudioEffectEnabled offers to clients, here with the
  // slot fixed to DAP. A later call of that method on the DAP slot can therefore change what was
  // set here.
  int dap = E().setAudioEffectEnabled(Slot::kSlotDap, in_enable);
  *tvn_return = manager | dap;
  // The OR is 0 only when both calls gave 0: 0 | -1 is -1, and -1 | 0 is -1. Two different
  // negative codes merge into a third, for example -22 | -38 is -6, so read the answer as zero or
  // non-zero and not as a particular code.
  return ok();
}

// 10
::ndk::ScopedAStatus KavriSound::AudioManager_isSoundBarModeEnabled(bool* tvn_return) {
  *tvn_return = M().isSoundBarModeEnabled();
  // Reads the manager's side only. The DAP slot, which the setter switches as well, is not
  // consulted, so this does not tell whether that half succeeded.
  return ok();
}

// 11
::ndk::ScopedAStatus KavriSound::AudioManager_setSoundSpdifEnabled(bool in_enable, int32_t* tvn_return) {
  *tvn_return = M().setSoundSpdifEnabled(in_enable);
  return ok();
}

// 12
::ndk::ScopedAStatus KavriSound::AudioManager_isSoundSpdifEnabled(bool* tvn_return) {
  *tvn_return = M().isSoundSpdifEnabled();
  return ok();
}

// 13
::ndk::ScopedAStatus KavriSound::AudioManager_setSpeakerEnabled(bool in_enable, int32_t* tvn_return) {
  *tvn_return = M().setSpeakerEnabled(in_enable);
  return ok();
}

// 14
::ndk::ScopedAStatus KavriSound::AudioManager_isSpeakerEnabled(bool* tvn_return) {
  *tvn_return = M().isSpeakerEnabled();
  return ok();
}

// 15
::ndk::ScopedAStatus KavriSound::AudioManager_setOutputDeviceDelay(int32_t in_source, int32_t in_device,
                                                                   int32_t in_delayMs, int32_t* tvn_return) {
  *tvn_return = M().setOutputDeviceDelay(in_source, in_device, in_delayMs);
  // The delay is addressed by source and device together, and the getter below needs the same pair
  // to find it. All three arguments are int32_t, so a swapped order would compile without a
  // warning; keep source, device, delay.
  return ok();
}

// 16
::ndk::ScopedAStatus KavriSound::AudioManager_getOutputDeviceDelay(int32_t in_source, int32_t in_device,
                                                                   int32_t* tvn_return) {
  *tvn_return = M().getOutputDeviceDelay(in_source, in_device);
  return ok();
}

// 17
::ndk::ScopedAStatus KavriSound::AudioManager_setAudioOutputAllDelay(int32_t in_delayMs,
                                                                     int32_t* tvn_return) {
  *tvn_return = M().setAudioOutputAllDelay(in_delayMs);
  // Unlike setOutputDeviceDelay this takes neither source nor device. The two delays travel
  // through separate manager calls, and nothing is added up at this level.
  return ok();
}

// 18
::ndk::ScopedAStatus KavriSound::AudioManager_getAudioOutputAllDelay(int32_t* tvn_return) {
  *tvn_return = M().getAudioOutputAllDelay();
  return ok();
}

// 19
::ndk::ScopedAStatus KavriSound::AudioManager_setTvSourceType(int32_t in_source, int32_t* tvn_return) {
  *tvn_return = M().setTvSourceType(in_source);
  return ok();
}

// 20
::ndk::ScopedAStatus KavriSound::AudioManager_getTvSourceType(int32_t* tvn_return) {
  *tvn_return = M().getTvSourceType();
  return ok();
}

// 21
::ndk::ScopedAStatus KavriSound::AudioManager_setAudioApplyToAll(int32_t* tvn_return) {
  *tvn_return = M().setAudioApplyToAll();
  // An action rather than a value: it takes no argument, and the int it answers is the result of
  // the action, not a setting to be read back.
  return ok();
}

// 22
::ndk::ScopedAStatus KavriSound::AudioManager_setDigitalAudioMode(int32_t in_mode,
                                                                  const std::string& in_formats,
                                                                  int32_t* tvn_return) {
  *tvn_return = M().setDigitalAudioMode(in_mode, in_formats);
  // The format string is handed on unparsed, so its syntax is a matter for the manager settings.
  // getDigitalAudioMode answers the mode alone; the formats are not part of its result.
  return ok();
}

// 23
::ndk::ScopedAStatus KavriSound::AudioManager_getDigitalAudioMode(int32_t* tvn_return) {
  *tvn_return = M().getDigitalAudioMode();
  return ok();
}

// 24
::ndk::ScopedAStatus KavriSound::AudioManager_setForceDDPEnabled(bool in_enable, int32_t* tvn_return) {
  *tvn_return = M().setForceDDPEnabled(in_enable);
  return ok();
}

// 25
::ndk::ScopedAStatus KavriSound::AudioManager_isForceDDPEnabled(bool* tvn_return) {
  *tvn_return = M().isForceDDPEnabled();
  return ok();
}

// 26
::ndk::ScopedAStatus KavriSound::AudioManager_setDolbyDrcMode(int32_t in_mode, int32_t* tvn_return) {
  *tvn_return = M().setDolbyDrcMode(in_mode);
  return ok();
}

// 27
::ndk::ScopedAStatus KavriSound::AudioManager_getDolbyDrcMode(int32_t* tvn_return) {
  *tvn_return = M().getDolbyDrcMode();
  return ok();
}

// 28
::ndk::ScopedAStatus KavriSound::AudioManager_setDolbyDrcLineLevel(int32_t in_level, int32_t* tvn_return) {
  *tvn_return = M().setDolbyDrcLineLevel(in_level);
  return ok();
}

// 29
::ndk::ScopedAStatus KavriSound::AudioManager_getDolbyDrcLineLevel(int32_t* tvn_return) {
  *tvn_return = M().getDolbyDrcLineLevel();
  return ok();
}

// 30
::ndk::ScopedAStatus KavriSound::AudioManager_isDtsXEnabled(bool* tvn_return) {
  *tvn_return = M().isDtsXEnabled();
  return ok();
}

// 31
::ndk::ScopedAStatus KavriSound::AudioManager_setDtsXDrcEnabled(bool in_enable, int32_t* tvn_return) {
  *tvn_return = M().setDtsXDrcEnabled(in_enable);
  // Switches DRC for DTS:X only. isDtsXEnabled above is a separate query on the manager and is not
  // touched by this method.
  return ok();
}

// 32
::ndk::ScopedAStatus KavriSound::AudioManager_isDtsXDrcEnabled(bool* tvn_return) {
  *tvn_return = M().isDtsXDrcEnabled();
  return ok();
}

// 33
::ndk::ScopedAStatus KavriSound::AudioManager_setDialogEnhancerLevel(int32_t in_level, int32_t* tvn_return) {
  *tvn_return = M().setDialogEnhancerLevel(in_level);
  return ok();
}

// 34
::ndk::ScopedAStatus KavriSound::AudioManager_getDialogEnhancerLevel(int32_t* tvn_return) {
  *tvn_return = M().getDialogEnhancerLevel();
  return ok();
}

// 35
::ndk::ScopedAStatus KavriSound::AudioManager_setSoundDmxMode(int32_t in_mode, int32_t* tvn_return) {
  *tvn_return = M().setSoundDmxMode(in_mode);
  return ok();
}

// 36
::ndk::ScopedAStatus KavriSound::AudioManager_getSoundDmxMode(int32_t* tvn_return) {
  *tvn_return = M().getSoundDmxMode();
  return ok();
}

// 37
::ndk::ScopedAStatus KavriSound::AudioManager_setSoundLevelerMode(int32_t in_mode, int32_t* tvn_return) {
  *tvn_return = M().setSoundLevelerMode(in_mode);
  return ok();
}

// 38
::ndk::ScopedAStatus KavriSound::AudioManager_getSoundLevelerMode(int32_t* tvn_return) {
  *tvn_return = M().getSoundLevelerMode();
  return ok();
}

// 39
::ndk::ScopedAStatus KavriSound::AudioManager_setSoundLevelerAmount(int32_t in_amount, int32_t* tvn_return) {
  *tvn_return = M().setSoundLevelerAmount(in_amount);
  // Mode and amount are set by separate binder calls. A client that changes both makes two calls,
  // and a reader can see the new mode with the old amount in between.
  return ok();
}

// 40
::ndk::ScopedAStatus KavriSound::AudioManager_getSoundLevelerAmount(int32_t* tvn_return) {
  *tvn_return = M().getSoundLevelerAmount();
  return ok();
}

// 41
::ndk::ScopedAStatus KavriSound::AudioManager_setVadEnabled(bool in_enable, int32_t* tvn_return) {
  *tvn_return = M().setVadEnabled(in_enable);
  return ok();
}

// 42
::ndk::ScopedAStatus KavriSound::AudioManager_isVadEnabled(bool* tvn_return) {
  *tvn_return = M().isVadEnabled();
  return ok();
}

// 43
::ndk::ScopedAStatus KavriSound::AudioManager_openTvAudio(int32_t in_source, int32_t* tvn_return) {
  *tvn_return = M().openTvAudio(in_source);
  return ok();
}

// 44
::ndk::ScopedAStatus KavriSound::AudioManager_getKavriSoundConfig(int32_t in_id, int32_t* tvn_return) {
  *tvn_return = M().getKavriSoundConfig(in_id);
  // The id is not range-checked here, in contrast to AudioEffect_getEffectFunctionConfig, which
  // rejects illegal ids before asking the effect settings. An unknown id is answered by the
  // manager.
  return ok();
}

// 45
::ndk::ScopedAStatus KavriSound::AudioManager_setParameters(const std::string& in_keyValuePairs,
                                                            int32_t* tvn_return) {
  *tvn_return = M().setParameters(in_keyValuePairs);
  return ok();
}

// 46
::ndk::ScopedAStatus KavriSound::AudioManager_getParameters(const std::string& in_key,
                                                            std::string* tvn_return) {
  *tvn_return = M().getParameters(in_key);
  // The answer is the string itself, so there is no room for an error code beside it;
  // setParameters above does answer an int.
  return ok();
}

// 47
::ndk::ScopedAStatus KavriSound::AudioManager_createAudioPatch(int32_t in_sourceDevice, int32_t in_sinkDevice,
                                                               int32_t* tvn_return) {
  *tvn_return = M().createAudioPatch(in_sourceDevice, in_sinkDevice);
  // No record of the patch is kept at this level. releaseAudioPatch works purely from the handle
  // the client supplies.
  return ok();
}

// 48
::ndk::ScopedAStatus KavriSound::AudioManager_releaseAudioPatch(int32_t in_patchHandle, int32_t* tvn_return) {
  *tvn_return = M().releaseAudioPatch(in_patchHandle);
  return ok();
}

// 49
::ndk::ScopedAStatus KavriSound::AudioManager_setAiDeEnabled(bool in_enable, int32_t* tvn_return) {
  *tvn_return = M().setAiDeEnabled(in_enable);
  return ok();
}

// 50
::ndk::ScopedAStatus KavriSound::AudioManager_isAiDeEnabled(bool* tvn_return) {
  *tvn_return = M().isAiDeEnabled();
  return ok();
}

// 51
::ndk::ScopedAStatus KavriSound::AudioManager_setAiDeGain(int32_t in_gain, int32_t* tvn_return) {
  *tvn_return = M().setAiDeGain(in_gain);
  return ok();
}

// 52
::ndk::ScopedAStatus KavriSound::AudioManager_getAiDeGain(int32_t* tvn_return) {
  *tvn_return = M().getAiDeGain();
  return ok();
}

// 53
::ndk::ScopedAStatus KavriSound::AudioManager_setGlobalMicEnable(int32_t in_source, bool in_enable,
                                                                 int32_t* tvn_return) {
  *tvn_return = M().setGlobalMicEnable(in_source, in_enable);
  // For enable, mute, gain and reverb the source is the key that selects which microphone state is
  // meant, and the matching getter has to be given the same source.
  return ok();
}

// 54
::ndk::ScopedAStatus KavriSound::AudioManager_getGlobalMicStatus(int32_t in_source, bool* tvn_return) {
  *tvn_return = M().getGlobalMicStatus(in_source);
  return ok();
}

// 55
::ndk::ScopedAStatus KavriSound::AudioManager_setMicSource(int32_t in_source, int32_t* tvn_return) {
  *tvn_return = M().setMicSource(in_source);
  // Here the source is the value being set, not a key, which is why getMicSource takes no argument
  // while the other microphone getters do.
  return ok();
}

// 56
::ndk::ScopedAStatus KavriSound::AudioManager_getMicSource(int32_t* tvn_return) {
  *tvn_return = M().getMicSource();
  return ok();
}

// 57
::ndk::ScopedAStatus KavriSound::AudioManager_setMicMute(int32_t in_source, bool in_mute,
                                                         int32_t* tvn_return) {
  *tvn_return = M().setMicMute(in_source, in_mute);
  // Source is an int and mute a bool, but C++ converts either into the other, so swapped arguments
  // would still compile. Keep source first, as in the other microphone setters.
  return ok();
}

// 58
::ndk::ScopedAStatus KavriSound::AudioManager_isMicMute(int32_t in_source, bool* tvn_return) {
  *tvn_return = M().isMicMute(in_source);
  return ok();
}

// 59
::ndk::ScopedAStatus KavriSound::AudioManager_setMicGain(int32_t in_source, int32_t in_gain,
                                                         int32_t* tvn_return) {
  *tvn_return = M().setMicGain(in_source, in_gain);
  return ok();
}

// 60
::ndk::ScopedAStatus KavriSound::AudioManager_getMicGain(int32_t in_source, int32_t* tvn_return) {
  *tvn_return = M().getMicGain(in_source);
  return ok();
}

// 61
::ndk::ScopedAStatus KavriSound::AudioManager_setMicReverb(int32_t in_source, bool in_enable,
                                                           int32_t* tvn_return) {
  *tvn_return = M().setMicReverb(in_source, in_enable);
  return ok();
}

// 62
::ndk::ScopedAStatus KavriSound::AudioManager_isEnableMicReverb(int32_t in_source, bool* tvn_return) {
  *tvn_return = M().isEnableMicReverb(in_source);
  return ok();
}

// 63
::ndk::ScopedAStatus KavriSound::AudioManager_setMicReverbLevel(int32_t in_source, int32_t in_level,
                                                                int32_t* tvn_return) {
  *tvn_return = M().setMicReverbLevel(in_source, in_level);
  // The level and the on/off state from setMicReverb go to the manager separately; this method
  // does not switch the reverb on.
  return ok();
}

// 64
::ndk::ScopedAStatus KavriSound::AudioManager_getMicReverbLevel(int32_t in_source, int32_t* tvn_return) {
  *tvn_return = M().getMicReverbLevel(in_source);
  return ok();
}

// 65
::ndk::ScopedAStatus KavriSound::AudioManager_setAudioPrescale(int32_t in_source, int32_t in_value,
                                                               int32_t* tvn_return) {
  *tvn_return = M().setAudioPrescale(in_source, in_value);
  return ok();
}

// 66
::ndk::ScopedAStatus KavriSound::AudioManager_getAudioPrescale(int32_t in_source, int32_t* tvn_return) {
  *tvn_return = M().getAudioPrescale(in_source);
  return ok();
}

// 67
::ndk::ScopedAStatus KavriSound::AudioManager_setAudioVolumeCurve(int32_t in_index, int32_t in_gain,
                                                                  int32_t* tvn_return) {
  *tvn_return = M().setAudioVolumeCurve(in_index, in_gain);
  // One call carries one index with its gain. A client that replaces a whole curve sends a call
  // per index, and getAudioVolumeCurve may run between two of them and meet a mix of old and new
  // values.
  return ok();
}

// 68
::ndk::ScopedAStatus KavriSound::AudioManager_getAudioVolumeCurve(int32_t in_index, int32_t* tvn_return) {
  *tvn_return = M().getAudioVolumeCurve(in_index);
  return ok();
}

// 69
::ndk::ScopedAStatus KavriSound::AudioManager_isPeqEnabled(bool* tvn_return) {
  *tvn_return = M().isPeqEnabled();
  return ok();
}

// 70
::ndk::ScopedAStatus KavriSound::AudioManager_setPeqEnable(bool in_enable, int32_t* tvn_return) {
  *tvn_return = M().setPeqEnable(in_enable);
  return ok();
}

// 71
::ndk::ScopedAStatus KavriSound::AudioManager_setPeqData(int32_t in_band, int32_t in_type, int32_t in_freq,
                                                         float in_gain, float in_q, int32_t* tvn_return) {
  *tvn_return = M().setPeqData(in_band, in_type, in_freq, in_gain, in_q);
  // Carries the parameters of a single band and leaves the enable state to setPeqEnable. Gain and
  // q are both float and stand side by side, so swapping them would compile; the order must match
  // the manager's.
  return ok();
}

// 72
::ndk::ScopedAStatus KavriSound::AudioManager_getPeqData(int32_t in_band, TvnAudioPeqInfo* tvn_return) {
  // The trailing-underscore alias is defined outside the class with a leading ::, so it names the
  // global struct whatever the plain name resolves to inside a KavriSound member. That is the type
  // the manager fills.
  TvnAudioPeqInfo_ band;
  // The filled struct is then rebuilt field by field into the binder result. The braces go by
  // position, so band, type, freq, gain, qValue must follow the order in which the result type
  // declares them; a reordered declaration could put a value in the wrong field.
  M().getPeqData(in_band, &band);
  *tvn_return = TvnAudioPeqInfo{band.band, band.type, band.freq, band.gain, band.qValue};
  return ok();
}

// 73
::ndk::ScopedAStatus KavriSound::AudioManager_isDrcEnabled(bool* tvn_return) {
  *tvn_return = M().isDrcEnabled();
  return ok();
}

// 74
::ndk::ScopedAStatus KavriSound::AudioManager_setDrcEnable(bool in_enable, int32_t* tvn_return) {
  *tvn_return = M().setDrcEnable(in_enable);
  return ok();
}

// 75
::ndk::ScopedAStatus KavriSound::AudioManager_setSocDrcInfo(float in_threshold, int32_t in_attackTime,
                                                            int32_t in_decayRate, int32_t* tvn_return) {
  *tvn_return = M().setSocDrcInfo(in_threshold, in_attackTime, in_decayRate);
  // Threshold, attack time and decay rate travel as loose values here, while getSocDrcInfo returns
  // them as one struct in the same order.
  return ok();
}

// 76
::ndk::ScopedAStatus KavriSound::AudioManager_getSocDrcInfo(TvnAudioDrcInfo* tvn_return) {
  // Same pattern as AudioManager_getPeqData: a local of the global struct type is filled by the
  // manager, then copied by position into the binder result.
  TvnAudioDrcInfo_ drc;
  M().getSocDrcInfo(&drc);
  *tvn_return = TvnAudioDrcInfo{drc.threshold, drc.attackTime, drc.decayRate};
  return ok();
}

// 77
::ndk::ScopedAStatus KavriSound::AudioEffect_setAudioEffectEnabled(int32_t in_slot, bool in_enable,
                                                                   int32_t* tvn_return) {
  *tvn_return = E().setAudioEffectEnabled(in_slot, in_enable);
  // The slot number comes from the client and is passed on without a range check here. This path
  // does not use onSlot, so an empty or unknown slot gets whatever answer the effect settings
  // choose, not necessarily -1.
  return ok();
}

// 78
::ndk::ScopedAStatus KavriSound::AudioEffect_isAudioEffectEnabled(int32_t in_slot, bool* tvn_return) {
  *tvn_return = E().isAudioEffectEnabled(in_slot);
  return ok();
}

// 79
::ndk::ScopedAStatus KavriSound::AudioEffect_setParameter(int32_t in_slot,
                                                          const std::vector<int8_t>& in_param,
                                                          const std::vector<int8_t>& in_value,
                                                          int32_t* tvn_return) {
  *tvn_return = E().setParameter(in_slot, bytes(in_param), bytes(in_value));
  // Both converted vectors are temporaries that live until the end of that statement. The effect
  // settings may read them during the call but would have to copy the bytes to keep them.
  return ok();
}

// 80
::ndk::ScopedAStatus KavriSound::AudioEffect_getParameter(int32_t in_slot,
                                                          const std::vector<int8_t>& in_param,
                                                          std::vector<int8_t>* tvn_return) {
  // A local is needed because the effect settings write uint8_t while the binder result holds
  // int8_t, and a pointer to one vector type cannot stand in for the other.
  std::vector<uint8_t> value;
  E().getParameter(in_slot, bytes(in_param), &value);
  // assign replaces anything the result held before and reverses the conversion made by bytes():
  // 200 becomes -56, 255 becomes -1. If `value` was left empty, the client gets an empty array,
  // with no separate error code.
  tvn_return->assign(value.begin(), value.end());
  return ok();
}

// 81
::ndk::ScopedAStatus KavriSound::AudioEffect_setBasicEffectEnabled(bool in_enable, int32_t* tvn_return) {
  *tvn_return = E().setBasicEffectEnabled(in_enable);
  return ok();
}

// 82: the basic-effect flag, no call.
::ndk::ScopedAStatus KavriSound::AudioEffect_isBasicEffectEnabled(bool* tvn_return) {
  *tvn_return = E().isBasicEffectEnabled();
  return ok();
}

// 83
::ndk::ScopedAStatus KavriSound::AudioEffect_initDualEffectMode(int32_t* tvn_return) {
  *tvn_return = E().initDualEffectMode();
  return ok();
}

// 84
::ndk::ScopedAStatus KavriSound::AudioEffect_setDualEffectMode(int32_t in_mode, int32_t* tvn_return) {
  *tvn_return = E().setDualEffectMode(in_mode);
  // Mode changes go straight to the effect settings. This method does not call initDualEffectMode,
  // so a client that needs the initialisation has to request it itself.
  return ok();
}

// 85
::ndk::ScopedAStatus KavriSound::AudioEffect_getDualEffectMode(int32_t* tvn_return) {
  *tvn_return = E().getDualEffectMode();
  return ok();
}

// 86: an id outside the configuration table answers 0 with the error.
::ndk::ScopedAStatus KavriSound::AudioEffect_getEffectFunctionConfig(int32_t in_id, int32_t* tvn_return) {
  // Tested before the effect settings are touched, so they never receive an illegal id from here.
  // 0 and 18 pass; -1 and 19 are refused.
  if (in_id < kFunctionConfigMin || in_id > kFunctionConfigMax) {
    KS_LOGE("%s:%d is illegal, min:%d, max:%d ", "id", in_id, kFunctionConfigMin, kFunctionConfigMax);
    *tvn_return = 0;
    // Refusal answers 0, not the -1 that an empty slot gives in the int operations below. A client
    // cannot tell it from a configuration value of 0; only the log shows the difference.
    return ok();
  }
  *tvn_return = E().getEffectFunctionConfig(in_id);
  return ok();
}

// 87
::ndk::ScopedAStatus KavriSound::AudioEffect_setBalance(int32_t in_value, int32_t* tvn_return) {
  *tvn_return =
      onSlot<TvnAudioEffectBalance>(Slot::kSlotBalance, "setBalance", __LINE__, -1,
                                    [&](TvnAudioEffectBalance* e) { return e->setBalance(in_value); });
  // The lambda can capture in_value by reference because onSlot runs it before returning and does
  // not keep it. __LINE__ is written out in each method, not in onSlot, so that the log carries
  // this method's position.
  return ok();
}

// 88
::ndk::ScopedAStatus KavriSound::AudioEffect_getBalance(int32_t* tvn_return) {
  *tvn_return = onSlot<TvnAudioEffectBalance>(Slot::kSlotBalance, "getBalance", __LINE__, -1,
                                              [&](TvnAudioEffectBalance* e) { return e->getBalance(); });
  // The getter takes the slot's lock like the setter, so it cannot read the balance halfway
  // through a setBalance made through this interface.
  return ok();
}

// 89
::ndk::ScopedAStatus KavriSound::AudioEffect_setTreble(int32_t in_value, int32_t* tvn_return) {
  *tvn_return =
      onSlot<TvnAudioEffectTrebleBass>(Slot::kSlotTrebleBass, "setTreble", __LINE__, -1,
                                       [&](TvnAudioEffectTrebleBass* e) { return e->setTreble(in_value); });
  // Treble and bass belong to one effect in one slot. Their four methods therefore wait for each
  // other on the same lock, and if the slot is empty all four answer -1.
  return ok();
}

// 90
::ndk::ScopedAStatus KavriSound::AudioEffect_getTreble(int32_t* tvn_return) {
  *tvn_return = onSlot<TvnAudioEffectTrebleBass>(Slot::kSlotTrebleBass, "getTreble", __LINE__, -1,
                                                 [&](TvnAudioEffectTrebleBass* e) { return e->getTreble(); });
  return ok();
}

// 91
::ndk::ScopedAStatus KavriSound::AudioEffect_setBass(int32_t in_value, int32_t* tvn_return) {
  *tvn_return =
      onSlot<TvnAudioEffectTrebleBass>(Slot::kSlotTrebleBass, "setBass", __LINE__, -1,
                                       [&](TvnAudioEffectTrebleBass* e) { return e->setBass(in_value); });
  return ok();
}

// 92
::ndk::ScopedAStatus KavriSound::AudioEffect_getBass(int32_t* tvn_return) {
  *tvn_return = onSlot<TvnAudioEffectTrebleBass>(Slot::kSlotTrebleBass, "getBass", __LINE__, -1,
                                                 [&](TvnAudioEffectTrebleBass* e) { return e->getBass(); });
  return ok();
}

// 93
::ndk::ScopedAStatus KavriSound::AudioEffect_setDapParam(int32_t in_id, int32_t in_value,
                                                         int32_t* tvn_return) {
  *tvn_return =
      onSlot<TvnAudioEffectDap>(Slot::kSlotDap, "setDapParam", __LINE__, -1,
                                [&](TvnAudioEffectDap* e) { return e->setDapParam(in_id, in_value); });
  // Parameter id and value are both int32_t and are not checked here; the effect judges them.
  // Switching the DAP effect on or off is done elsewhere, through setAudioEffectEnabled.
  return ok();
}

// 94
::ndk::ScopedAStatus KavriSound::AudioEffect_getDapParam(int32_t in_id, int32_t* tvn_return) {
  *tvn_return = onSlot<TvnAudioEffectDap>(Slot::kSlotDap, "getDapParam", __LINE__, -1,
                                          [&](TvnAudioEffectDap* e) { return e->getDapParam(in_id); });
  return ok();
}

// 95
::ndk::ScopedAStatus KavriSound::AudioEffect_setDpeParam(int32_t in_id, int32_t in_value,
                                                         int32_t* tvn_return) {
  *tvn_return =
      onSlot<TvnAudioEffectDpe>(Slot::kSlotDpe, "setDpeParam", __LINE__, -1,
                                [&](TvnAudioEffectDpe* e) { return e->setDpeParam(in_id, in_value); });
  // Built like setDapParam but on the DPE slot. Slot constant and effect class must be changed
  // together when such a method is copied, since the cast in onSlot does not verify them.
  return ok();
}

// 96
::ndk::ScopedAStatus KavriSound::AudioEffect_getDpeParam(int32_t in_id, int32_t* tvn_return) {
  *tvn_return = onSlot<TvnAudioEffectDpe>(Slot::kSlotDpe, "getDpeParam", __LINE__, -1,
                                          [&](TvnAudioEffectDpe* e) { return e->getDpeParam(in_id); });
  return ok();
}

// 97
::ndk::ScopedAStatus KavriSound::AudioEffect_setSoundMode(int32_t in_mode, int32_t* tvn_return) {
  *tvn_return = E().setSoundMode(in_mode);
  // Handled by the effect settings as a whole, not by one slot, so no slot lock is taken here. The
  // per-band user values below go to the HPEQ slot instead.
  return ok();
}

// 98
::ndk::ScopedAStatus KavriSound::AudioEffect_getSoundMode(int32_t* tvn_return) {
  *tvn_return = E().getSoundMode();
  return ok();
}

// 99
::ndk::ScopedAStatus KavriSound::AudioEffect_setUserSoundModeParam(int32_t in_band, int32_t in_value,
                                                                   int32_t in_bandCount,
                                                                   int32_t* tvn_return) {
  *tvn_return = onSlot<TvnAudioEffectHpeq>(
      Slot::kSlotHpeq, "setUserSoundModeParam", __LINE__, -1,
      [&](TvnAudioEffectHpeq* e) { return e->setUserSoundModeParam(in_band, in_value, in_bandCount); });
  // The band count is sent along with every single band value, so the effect knows the layout the
  // client has in mind. The getter below sends the band alone.
  return ok();
}

// 100
::ndk::ScopedAStatus KavriSound::AudioEffect_getUserSoundModeParam(int32_t in_band, int32_t* tvn_return) {
  *tvn_return =
      onSlot<TvnAudioEffectHpeq>(Slot::kSlotHpeq, "getUserSoundModeParam", __LINE__, -1,
                                 [&](TvnAudioEffectHpeq* e) { return e->getUserSoundModeParam(in_band); });
  return ok();
}

// 101
::ndk::ScopedAStatus KavriSound::AudioEffect_setHpeqBandNum(int32_t in_bandCount, int32_t* tvn_return) {
  *tvn_return =
      onSlot<TvnAudioEffectHpeq>(Slot::kSlotHpeq, "setHpeqBandNum", __LINE__, -1,
                                 [&](TvnAudioEffectHpeq* e) { return e->setHpeqBandNum(in_bandCount); });
  return ok();
}

// 102
::ndk::ScopedAStatus KavriSound::AudioEffect_getHpeqBandNum(int32_t* tvn_return) {
  *tvn_return = E().getHpeqBandNum();
  // Asks the effect settings, whereas setHpeqBandNum goes through onSlot. With an empty HPEQ slot
  // the setter logs and answers -1, but this answer is decided by the settings object.
  return ok();
}

// 103
::ndk::ScopedAStatus KavriSound::AudioEffect_setVirtualSurroundEnabled(bool in_enable, int32_t* tvn_return) {
  *tvn_return = onSlot<TvnAudioEffectVirtualSurround>(
      Slot::kSlotVirtualSurround, "setVirtualSurroundEnabled", __LINE__, -1,
      [&](TvnAudioEffectVirtualSurround* e) { return e->setVirtualSurroundEnabled(in_enable); });
  return ok();
}

// 104
::ndk::ScopedAStatus KavriSound::AudioEffect_isVirtualSurroundEnabled(bool* tvn_return) {
  *tvn_return = onSlot<TvnAudioEffectVirtualSurround>(
      Slot::kSlotVirtualSurround, "isVirtualSurroundEnabled", __LINE__, false,
      [&](TvnAudioEffectVirtualSurround* e) { return e->isVirtualSurroundEnabled(); });
  // The failure value has to be false, not -1. With -1 the helper would answer an int, and storing
  // that in a bool turns it into true, so an empty slot would be reported as enabled.
  return ok();
}

// 105: the Virtual:X-valid flag, no call.
::ndk::ScopedAStatus KavriSound::AudioEffect_isDtsVXValidEnabled(bool* tvn_return) {
  *tvn_return = E().isDtsVXValidEnabled();
  return ok();
}

// 106
::ndk::ScopedAStatus KavriSound::AudioEffect_setDtsVirtualXEnabled(bool in_enable, int32_t* tvn_return) {
  *tvn_return = onSlot<TvnAudioEffectVirtualX>(
      Slot::kSlotVirtualX, "setDtsVirtualXEnabled", __LINE__, -1,
      [&](TvnAudioEffectVirtualX* e) { return e->setDtsVirtualXEnabled(in_enable); });
  // The Virtual:X operations from here to isDtsTruVolumeHdEnabled share one slot and so one lock.
  // A slow call on any of them holds up the others.
  return ok();
}

// 107
::ndk::ScopedAStatus KavriSound::AudioEffect_isDtsVirtualXEnabled(bool* tvn_return) {
  *tvn_return =
      onSlot<TvnAudioEffectVirtualX>(Slot::kSlotVirtualX, "isDtsVirtualXEnabled", __LINE__, false,
                                     [&](TvnAudioEffectVirtualX* e) { return e->isDtsVirtualXEnabled(); });
  // Asks the effect in the slot, in contrast to isDtsVXValidEnabled, which reads a flag of the
  // effect settings. The two can differ, for example when the flag is set but the slot is empty.
  return ok();
}

// 108
::ndk::ScopedAStatus KavriSound::AudioEffect_setDtsVirtualSurroundEnabled(bool in_enable,
                                                                          int32_t* tvn_return) {
  *tvn_return = onSlot<TvnAudioEffectVirtualX>(
      Slot::kSlotVirtualX, "setDtsVirtualSurroundEnabled", __LINE__, -1,
      [&](TvnAudioEffectVirtualX* e) { return e->setDtsVirtualSurroundEnabled(in_enable); });
  // Not to be confused with AudioEffect_setVirtualSurroundEnabled: that one drives the effect in
  // kSlotVirtualSurround, this one a feature of the effect in kSlotVirtualX. Neither method
  // changes the other's slot.
  return ok();
}

// 109
::ndk::ScopedAStatus KavriSound::AudioEffect_isDtsVirtualSurroundEnabled(bool* tvn_return) {
  *tvn_return = onSlot<TvnAudioEffectVirtualX>(
      Slot::kSlotVirtualX, "isDtsVirtualSurroundEnabled", __LINE__, false,
      [&](TvnAudioEffectVirtualX* e) { return e->isDtsVirtualSurroundEnabled(); });
  return ok();
}

// 110
::ndk::ScopedAStatus KavriSound::AudioEffect_setDtsBassEnhancementEnabled(bool in_enable,
                                                                          int32_t* tvn_return) {
  *tvn_return = onSlot<TvnAudioEffectVirtualX>(
      Slot::kSlotVirtualX, "setDtsBassEnhancementEnabled", __LINE__, -1,
      [&](TvnAudioEffectVirtualX* e) { return e->setDtsBassEnhancementEnabled(in_enable); });
  // Forwards one feature switch of the Virtual:X effect. It does not call setDtsVirtualXEnabled,
  // so any dependence between the two is left to the effect.
  return ok();
}

// 111
::ndk::ScopedAStatus KavriSound::AudioEffect_isDtsBassEnhancementEnabled(bool* tvn_return) {
  *tvn_return = onSlot<TvnAudioEffectVirtualX>(
      Slot::kSlotVirtualX, "isDtsBassEnhancementEnabled", __LINE__, false,
      [&](TvnAudioEffectVirtualX* e) { return e->isDtsBassEnhancementEnabled(); });
  return ok();
}

// 112
::ndk::ScopedAStatus KavriSound::AudioEffect_setDtsDialogClarityMode(int32_t in_mode, int32_t* tvn_return) {
  *tvn_return = onSlot<TvnAudioEffectVirtualX>(
      Slot::kSlotVirtualX, "setDtsDialogClarityMode", __LINE__, -1,
      [&](TvnAudioEffectVirtualX* e) { return e->setDtsDialogClarityMode(in_mode); });
  return ok();
}

// 113
::ndk::ScopedAStatus KavriSound::AudioEffect_getDtsDialogClarityMode(int32_t* tvn_return) {
  *tvn_return =
      onSlot<TvnAudioEffectVirtualX>(Slot::kSlotVirtualX, "getDtsDialogClarityMode", __LINE__, -1,
                                     [&](TvnAudioEffectVirtualX* e) { return e->getDtsDialogClarityMode(); });
  // A mode getter answers int, so -1 can mark the empty slot here, unlike in the is...Enabled
  // getters around it, which have only false for that.
  return ok();
}

// 114
::ndk::ScopedAStatus KavriSound::AudioEffect_setDtsVirtualXMode(int32_t in_mode, int32_t* tvn_return) {
  *tvn_return = onSlot<TvnAudioEffectVirtualX>(
      Slot::kSlotVirtualX, "setDtsVirtualXMode", __LINE__, -1,
      [&](TvnAudioEffectVirtualX* e) { return e->setDtsVirtualXMode(in_mode); });
  // The mode is passed on unchecked and separately from the enabled state; a client that wants
  // both changed makes two calls, each locking the slot anew.
  return ok();
}

// 115
::ndk::ScopedAStatus KavriSound::AudioEffect_getDtsVirtualXMode(int32_t* tvn_return) {
  *tvn_return =
      onSlot<TvnAudioEffectVirtualX>(Slot::kSlotVirtualX, "getDtsVirtualXMode", __LINE__, -1,
                                     [&](TvnAudioEffectVirtualX* e) { return e->getDtsVirtualXMode(); });
  return ok();
}

// 116
::ndk::ScopedAStatus KavriSound::AudioEffect_setDtsTruVolumeHdEnabled(bool in_enable, int32_t* tvn_return) {
  *tvn_return = onSlot<TvnAudioEffectVirtualX>(
      Slot::kSlotVirtualX, "setDtsTruVolumeHdEnabled", __LINE__, -1,
      [&](TvnAudioEffectVirtualX* e) { return e->setDtsTruVolumeHdEnabled(in_enable); });
  return ok();
}

// 117
::ndk::ScopedAStatus KavriSound::AudioEffect_isDtsTruVolumeHdEnabled(bool* tvn_return) {
  *tvn_return =
      onSlot<TvnAudioEffectVirtualX>(Slot::kSlotVirtualX, "isDtsTruVolumeHdEnabled", __LINE__, false,
                                     [&](TvnAudioEffectVirtualX* e) { return e->isDtsTruVolumeHdEnabled(); });
  // As a bool getter it answers false both for a feature that is off and for an empty slot; only
  // the error line in the log separates the two cases.
  return ok();
}

// 118
::ndk::ScopedAStatus KavriSound::AudioEffect_setAISoundModeEnable(bool in_enable, int32_t* tvn_return) {
  *tvn_return = E().setAISoundModeEnable(in_enable);
  // Back to the effect settings as a whole: no slot is named, so onSlot with its lock and its -1
  // answer plays no part in this pair.
  return ok();
}

// 119
::ndk::ScopedAStatus KavriSound::AudioEffect_isAISoundModeEnabled(bool* tvn_return) {
  *tvn_return = E().isAISoundModeEnabled();
  return ok();
}

// 120
::ndk::ScopedAStatus KavriSound::AudioManager_setAudioPostGain(int32_t in_outDevice, int32_t in_value,
                                                               int32_t* tvn_return) {
  *tvn_return = M().setAudioPostGain(in_outDevice, in_value);
  // Served by the manager settings although it follows the effect methods, because the definitions
  // are kept in code order and not grouped by subject. The gain is addressed by output device.
  return ok();
}

// 121
::ndk::ScopedAStatus KavriSound::AudioManager_getAudioPostGain(int32_t in_outDevice, int32_t* tvn_return) {
  *tvn_return = M().getAudioPostGain(in_outDevice);
  // Needs the same device value that was given to setAudioPostGain; the device is not checked
  // here, so an unknown one is answered by the manager.
  return ok();
}
