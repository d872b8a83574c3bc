// The effect half of the audio service: the eight effect slots on the
// session of a silent track of its own, the configuration the audio HAL
// gives for them, the sound mode mapped onto HPEQ, DAP and Virtual:X, the
// dual (DAP, Virtual:X) and basic effect modes and the AI sound mode. It is
// the settings module "QV_AUDIO_EFFECT". Log tag "KavriSoundEffectSetting".
//
// Locks: one mutex per slot, held for every use of the slot (also by the
// binder methods, through slotLock/slot); operations over several slots take
// one at a time. The track, session and output fields have a small lock of
// their own, never held while a slot lock is awaited. init, deinit, reset
// and reloadAudio run one at a time.
#pragma once

#include <android/content/AttributionSourceState.h>
#include <media/AudioTrack.h>
#include <utils/StrongPointer.h>

#include <array>
#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "KavriSoundDb.h"
#include "KavriSoundUEvent.h"
#include "TvnAudioEffect.h"

class TvnAudioEffectHpeq;
class TvnAudioEffectDap;
class TvnAudioEffectVirtualX;

// The current TV source (0..4), kept by the manager settings, which define
// this function.
int getTvSourceType();

// The attribution the service's effects and its track run under: this
// process's uid and pid, package "audioserver", a new token.
android::content::AttributionSourceState createAttributionSource();

class KavriSoundEffectSetting : public KavriSoundDbDescriptor {
 public:
  enum Slot : int {
    kSlotHpeq = 0,
    kSlotBalance = 1,
    kSlotTrebleBass = 2,
    kSlotVirtualSurround = 3,
    kSlotDpe = 4,
    kSlotTvnPeq = 5,
    kSlotDap = 6,
    kSlotVirtualX = 7,
    kSlotCount = 8,
  };
  static constexpr int kConfigCount = 19;
  static constexpr int kFixedKeyCount = 102;
  static constexpr int kSoundModeCount = 8;
  static constexpr int kAiSupportConfig = 15;

  static KavriSoundEffectSetting& getInstance();
  ~KavriSoundEffectSetting() override;

  // The INI default of an int key, as 4 native bytes.
  std::vector<uint8_t> getDefaultValue(const char* key) override;

  int init();
  int reloadAudio();
  int deinit();
  int reset();
  int dump(int fd, const char** args, unsigned int count);

  int getEffectFunctionConfig(int id) const;
  int getHpeqBandNum() const;
  int readAudioConfigFromHal();
  int applyAudioEffectByPlayEmptyTrack();
  int waitAudioEffectAddtoHal(int slot);
  void pushTrackWithMutePCM();
  // True when the slot should hold an effect by the configuration.
  bool slotShouldExist(int slot) const;

  bool isAudioEffectEnabled(int slot);
  int setAudioEffectEnabled(int slot, bool enable);
  android::sp<TvnAudioEffect> createAudioEffect(int slot);
  int destroyAudioEffect(int slot);

  int setParameter(int slot, const std::vector<uint8_t>& param, const std::vector<uint8_t>& value);
  // Hands back the bytes the effect reports (at most kGenericValueRoom).
  int getParameter(int slot, const std::vector<uint8_t>& param, std::vector<uint8_t>* value);
  static constexpr size_t kGenericValueRoom = 256;

  static int toHpeqSoundMode(int mode);
  static int toDapProfileID(int mode);
  int setSoundMode(int mode);
  int getSoundMode();
  int updateSoundMode();

  int initDualEffectMode();
  int getDualEffectMode();
  int setDualEffectMode(int mode);

  int initBasicEffectMode();
  int getOnBasicEffectCount();
  int setBasicEffectEnabled(bool on);
  bool isBasicEffectEnabled() const { return mBasicEffectEnabled.load(); }
  bool isDtsVXValidEnabled() const { return mDtsVirtualXValid.load(); }

  bool isAISoundModeEnabled();
  int setAISoundModeEnable(bool enable);
  static int nativeUeventHandle(void* context, const std::string& message);
  int localUeventProcess(const std::string& message);

  // Scene labels of the AI classifier.
  class AiRcLabel {
   public:
    // The label value after "AI_SOUND_MODE=", 0 when there is none.
    static int ueventMsgToAiLabel(const std::string& message);
    static std::string toString(int scene);
    // The sound mode a scene selects.
    static int toSoundMode(int scene);
  };

  // Slot access for the binder methods: hold slotLock(slot) while using slot(slot).
  std::mutex& slotLock(int slot) { return mSlotLocks[static_cast<size_t>(slot)]; }
  android::sp<TvnAudioEffect> slot(int slot) const { return mSlots[static_cast<size_t>(slot)]; }
  static const char* slotName(int slot);

  bool isNeedUpdateEffect() const { return mNeedUpdateEffect.load(std::memory_order_acquire); }
  bool isSaveSoundModeBySource() const { return mSaveSoundModeBySource.load(); }
  bool isFakeAvl() const { return mFakeAvl.load(); }
  bool isInitialized() const { return mInitialized.load(); }
  int effectSession();
  int effectIoHandle();

 private:
  KavriSoundEffectSetting();
  static std::vector<const char*> createEffectGlobalDbVector();

  int initLocked();
  int deinitLocked();
  // With the slot lock held: the slot's effect, made when empty (*created).
  android::sp<TvnAudioEffect> createAudioEffectLocked(int slot, bool* created);
  android::sp<TvnAudioEffect> makeProxy(int slot);
  // With the slot lock held: the effect's init, logged.
  void initSlotLocked(int slot, TvnAudioEffect* effect);
  bool dapRuleHolds() const;
  // The key the sound mode is stored under (per source when the flag is set).
  std::string soundModeKey();
  int getDapEnable(TvnAudioEffect* dap);
  int setDapEnable(TvnAudioEffect* dap, bool on);

  std::atomic<bool> mNeedUpdateEffect{false};
  KavriSoundUEvent mUEvent;
  int mLastAiLabel = 2;
  float mLastAiScore = 0.0f;
  std::atomic<bool> mAISoundModeEnabled{false};
  std::array<android::sp<TvnAudioEffect>, kSlotCount> mSlots;
  std::array<std::mutex, kSlotCount> mSlotLocks;
  std::atomic<bool> mDtsVirtualXValid{false};
  std::atomic<bool> mInitialized{false};
  std::atomic<bool> mBasicEffectEnabled{false};
  std::atomic<int> mDualEffectMode{0};
  std::array<std::atomic<int>, kConfigCount> mConfig{};

  std::mutex mTrackLock;  // the four fields below
  android::sp<android::AudioTrack> mEffectAudioTrack;
  int mEffectDevicePortId = 0;
  int mEffectSession = 0;
  int mEffectIoHandle = 0;

  std::mutex mLifecycleLock;  // init, deinit, reset, reloadAudio
  bool mFlagsRead = false;
  std::atomic<bool> mSaveSoundModeBySource{false};
  std::atomic<bool> mFakeAvl{false};
};
