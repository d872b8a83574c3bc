// The audio service's binder servant: the IKavriSound methods over the
// manager settings, the effect settings and the effect slots, the clients'
// callbacks with their death notifications, the dump, and the reload after
// the audio server restarted.
#pragma once

#include <aidl/vendor/torvane/hardware/kavrisound/BnKavriSound.h>
#include <aidl/vendor/torvane/hardware/kavrisound/IKavriSoundClient.h>
#include <android/binder_auto_utils.h>
#include <media/AudioSystem.h>
#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// Answers binder calls on the audio settings and keeps the process's link to its clients and to
// the audio server. Each AIDL method returns the transport status, while its own result goes out
// through tvn_return. Clients sit in one map keyed by uid and pid, and leave it through death
// callbacks that carry only a cookie. The port callback below points back weakly and turns an
// audio server death into a delayed reload. The object must be owned by a shared pointer, and is
// built first, then initialised once the audio server is up, and only then registered.
class KavriSound : public aidl::vendor::torvane::hardware::kavrisound::BnKavriSound {
 public:
  using IKavriSoundClient = aidl::vendor::torvane::hardware::kavrisound::IKavriSoundClient;
  using TvnAudioPeqInfo = aidl::vendor::torvane::hardware::kavrisound::TvnAudioPeqInfo;
  using TvnAudioDrcInfo = aidl::vendor::torvane::hardware::kavrisound::TvnAudioDrcInfo;

  // The event `dump` sends every client before it prints.
  static constexpr int32_t kDumpEvent = 55;
  // A plain int32_t, while onKavriSoundEvent takes its data as a vector, so the value has to be
  // wrapped in one to go with an event.
  static constexpr int32_t kDumpEventData = 88;
  // Between the audio server's death and the reload.
  static constexpr int kReloadDelayMs = 200;

  // One registered client: its caller identity and callback object, linked
  // to death through a cookie of its own (freed when the link ends).
  class NotificationClient {
   public:
    // A constructor has no status to return, which is why linking to death is a separate call
    // whose result the caller can check. uid and pid have the same type, so swapping them compiles
    // and yields a different client key.
    NotificationClient(int32_t uid, int32_t pid, std::shared_ptr<IKavriSoundClient> client);
    // Destroying the object also deletes mDeathRecipient, and the NDK then drops the links that
    // recipient still has. The cookie has a lifetime of its own, so a callback already on its way
    // does not depend on this object's memory.
    virtual ~NotificationClient();
    // 0, or -1 when the client's call failed (it then counts as gone).
    int onKavriSoundEvent(int32_t event, const std::vector<int32_t>& data);
    // Links the recipient to the client's binder; the link's status.
    binder_status_t linkToDeath();

    // Const together with pid, so the key computed from them cannot drift from the one the object
    // is stored under in mClients.
    const int32_t uid;
    // Tells apart several processes of one uid. The system reuses pids, so the same pair can later
    // belong to another process; identity therefore also needs the object's address, as in
    // unregisterClient's `expected`.
    const int32_t pid;
    // Atomic because event delivery and death notices can run on different binder threads, so one
    // may write the flag while another reads it.
    std::atomic<bool> died{false};
    // A strong reference: a death notice arrives only while the process still holds the remote
    // binder, so dropping this early would lose it. The pointer is const, but calls through it are
    // not restricted.
    const std::shared_ptr<IKavriSoundClient> client;

   private:
    ::ndk::ScopedAIBinder_DeathRecipient mDeathRecipient;
  };

  // The key of a client: uid in the high 32 bits, pid in the low ones.
  static int64_t clientKey(int32_t uid, int32_t pid) {
    // Both halves go through uint32_t first, so that a negative pid is not sign-extended over the
    // uid bits: pid -1 fills just the low 32 bits. The shift is done unsigned to avoid overflowing
    // a signed value. Uid 10057 (0x2749) and pid 4242 (0x1092) give 0x0000274900001092.
    return static_cast<int64_t>((static_cast<uint64_t>(static_cast<uint32_t>(uid)) << 32) |
                                static_cast<uint32_t>(pid));
  }

  // The program builds the servant before it waits for the audio server, so work that needs that
  // server belongs in init. Create it with ndk::SharedRefBase::make, as the registration and the
  // port callback's weak pointer both rely on shared ownership.
  KavriSound();
  // A reload thread holds a reference to the servant, so the last one may be released there and
  // this destructor may run on that thread. Joining the reload thread from here would then make it
  // wait for itself.
  ~KavriSound() override;
  // The servant the process built (null before); the death callbacks reach
  // it through this.
  static KavriSound* instance();

  // Has to come after the audio services are up and before registration, so that no client reaches
  // the methods while settings are still being applied. It can block: on a set that is not a TV,
  // applying the sound bar mode holds the master mute for about a second. It returns nothing, so a
  // caller cannot learn of a failure from it.
  void init();
  // The descriptor stays the caller's and must not be closed here. The arguments are counted by
  // numArgs, so loops go by that count and not by a terminating null.
  binder_status_t dump(int fd, const char** args, uint32_t numArgs) override;
  // Reached through the platform's `cmd` tool; argv starts with the word after the service name.
  // The three descriptors are borrowed from the caller, as in dump.
  binder_status_t handleShellCommand(int in, int out, int err, const char** argv, uint32_t argc) override;

  // Removes the entry of (uid, pid) if it is `expected` (any entry when null).
  void unregisterClient(uint32_t uid, int32_t pid, const NotificationClient* expected = nullptr);
  // Static because the NDK takes a plain function pointer and hands back just the cookie; the
  // servant is found through instance(), which can be null. Passing the dead object as `expected`
  // matters when the same process has registered again: if client A dies but its key already holds
  // B, the comparison fails and B stays registered.
  static void clientDied(void* cookie);
  // The NDK calls this when a link ends, including after a death was delivered. It is the one
  // place to free the cookie: freeing it in clientDied as well would release it twice.
  static void clientUnlinked(void* cookie);
  // Has the signature of the client's own method but names no client, as it addresses the
  // registered ones. A failed call is reported per client by onKavriSoundEvent, which then counts
  // that client as gone.
  int doOnKavriSoundEvent(int32_t event, const std::vector<int32_t>& data);
  // A second death during a running reload is not dropped: it has a thread of its own and waits
  // its turn on mReloadLock, since the settings just applied may have gone to the server that
  // died.
  void audioserverDied();
  // Starts the reload thread of one audio server death; the thread holds
  // the servant until its reload has run.
  void scheduleReload();

  // Not const, because mClientLock is not mutable and a const method could not lock it. The number
  // is a snapshot: clients may register or die before the caller looks at it.
  size_t clientCount();
  // Reloads run so far (tests wait on it).
  int reloads() const { return mReloads.load(); }

  ::ndk::ScopedAStatus registerClient(const std::shared_ptr<IKavriSoundClient>& in_client,
                                      int32_t* tvn_return) override;
  ::ndk::ScopedAStatus AudioManager_reset(int32_t* tvn_return) override;
  ::ndk::ScopedAStatus AudioManager_AudioMenuReset(int32_t* tvn_return) override;
  ::ndk::ScopedAStatus AudioManager_setAudioCmdParam(int32_t in_cmd, int32_t in_param1, int32_t in_param2,
                                                     int32_t in_param3, int32_t* tvn_return) override;
  ::ndk::ScopedAStatus AudioManager_setOutputDevices(const std::vector<int32_t>& in_devices,
                                                     int32_t* tvn_return) override;
  ::ndk::ScopedAStatus AudioManager_getOutputDevices(std::vector<int32_t>* tvn_return) override;
  ::ndk::ScopedAStatus AudioManager_setCoexistSpdifOtherEnabled(bool in_enable, int32_t* tvn_return) override;
  ::ndk::ScopedAStatus AudioManager_isCoexistSpdifOtherEnabled(bool* tvn_return) override;
  ::ndk::ScopedAStatus AudioManager_setSoundBarModeEnabled(bool in_enable, int32_t* tvn_return) override;
  ::ndk::ScopedAStatus AudioManager_isSoundBarModeEnabled(bool* tvn_return) override;
  ::ndk::ScopedAStatus AudioManager_setSoundSpdifEnabled(bool in_enable, int32_t* tvn_return) override;
  ::ndk::ScopedAStatus AudioManager_isSoundSpdifEnabled(bool* tvn_return) override;
  ::ndk::ScopedAStatus AudioManager_setSpeakerEnabled(bool in_enable, int32_t* tvn_return) override;
  ::ndk::ScopedAStatus AudioManager_isSpeakerEnabled(bool* tvn_return) override;
  ::ndk::ScopedAStatus AudioManager_setOutputDeviceDelay(int32_t in_source, int32_t in_device,
                                                         int32_t in_delayMs, int32_t* tvn_return) override;
  ::ndk::ScopedAStatus AudioManager_getOutputDeviceDelay(int32_t in_source, int32_t in_device,
                                                         int32_t* tvn_return) override;
  ::ndk::ScopedAStatus AudioManager_setAudioOutputAllDelay(int32_t in_delayMs, int32_t* tvn_return) override;
  ::ndk::ScopedAStatus AudioManager_getAudioOutputAllDelay(int32_t* tvn_return) override;
  ::ndk::ScopedAStatus AudioManager_setTvSourceType(int32_t in_source, int32_t* tvn_return) override;
  ::ndk::ScopedAStatus AudioManager_getTvSourceType(int32_t* tvn_return) override;
  ::ndk::ScopedAStatus AudioManager_setAudioApplyToAll(int32_t* tvn_return) override;
  ::ndk::ScopedAStatus AudioManager_setDigitalAudioMode(int32_t in_mode, const std::string& in_formats,
                                                        int32_t* tvn_return) override;
  ::ndk::ScopedAStatus AudioManager_getDigitalAudioMode(int32_t* tvn_return) override;
  ::ndk::ScopedAStatus AudioManager_setForceDDPEnabled(bool in_enable, int32_t* tvn_return) override;
  ::ndk::ScopedAStatus AudioManager_isForceDDPEnabled(bool* tvn_return) override;
  ::ndk::ScopedAStatus AudioManager_setDolbyDrcMode(int32_t in_mode, int32_t* tvn_return) override;
  ::ndk::ScopedAStatus AudioManager_getDolbyDrcMode(int32_t* tvn_return) override;
  ::ndk::ScopedAStatus AudioManager_setDolbyDrcLineLevel(int32_t in_level, int32_t* tvn_return) override;
  ::ndk::ScopedAStatus AudioManager_getDolbyDrcLineLevel(int32_t* tvn_return) override;
  ::ndk::ScopedAStatus AudioManager_isDtsXEnabled(bool* tvn_return) override;
  ::ndk::ScopedAStatus AudioManager_setDtsXDrcEnabled(bool in_enable, int32_t* tvn_return) override;
  ::ndk::ScopedAStatus AudioManager_isDtsXDrcEnabled(bool* tvn_return) override;
  ::ndk::ScopedAStatus AudioManager_setDialogEnhancerLevel(int32_t in_level, int32_t* tvn_return) override;
  ::ndk::ScopedAStatus AudioManager_getDialogEnhancerLevel(int32_t* tvn_return) override;
  ::ndk::ScopedAStatus AudioManager_setSoundDmxMode(int32_t in_mode, int32_t* tvn_return) override;
  ::ndk::ScopedAStatus AudioManager_getSoundDmxMode(int32_t* tvn_return) override;
  ::ndk::ScopedAStatus AudioManager_setSoundLevelerMode(int32_t in_mode, int32_t* tvn_return) override;
  ::ndk::ScopedAStatus AudioManager_getSoundLevelerMode(int32_t* tvn_return) override;
  ::ndk::ScopedAStatus AudioManager_setSoundLevelerAmount(int32_t in_amount, int32_t* tvn_return) override;
  ::ndk::ScopedAStatus AudioManager_getSoundLevelerAmount(int32_t* tvn_return) override;
  ::ndk::ScopedAStatus AudioManager_setVadEnabled(bool in_enable, int32_t* tvn_return) override;
  ::ndk::ScopedAStatus AudioManager_isVadEnabled(bool* tvn_return) override;
  ::ndk::ScopedAStatus AudioManager_openTvAudio(int32_t in_source, int32_t* tvn_return) override;
  ::ndk::ScopedAStatus AudioManager_getKavriSoundConfig(int32_t in_id, int32_t* tvn_return) override;
  ::ndk::ScopedAStatus AudioManager_setParameters(const std::string& in_keyValuePairs,
                                                  int32_t* tvn_return) override;
  ::ndk::ScopedAStatus AudioManager_getParameters(const std::string& in_key,
                                                  std::string* tvn_return) override;
  ::ndk::ScopedAStatus AudioManager_createAudioPatch(int32_t in_sourceDevice, int32_t in_sinkDevice,
                                                     int32_t* tvn_return) override;
  ::ndk::ScopedAStatus AudioManager_releaseAudioPatch(int32_t in_patchHandle, int32_t* tvn_return) override;
  ::ndk::ScopedAStatus AudioManager_setAiDeEnabled(bool in_enable, int32_t* tvn_return) override;
  ::ndk::ScopedAStatus AudioManager_isAiDeEnabled(bool* tvn_return) override;
  ::ndk::ScopedAStatus AudioManager_setAiDeGain(int32_t in_gain, int32_t* tvn_return) override;
  ::ndk::ScopedAStatus AudioManager_getAiDeGain(int32_t* tvn_return) override;
  ::ndk::ScopedAStatus AudioManager_setGlobalMicEnable(int32_t in_source, bool in_enable,
                                                       int32_t* tvn_return) override;
  ::ndk::ScopedAStatus AudioManager_getGlobalMicStatus(int32_t in_source, bool* tvn_return) override;
  ::ndk::ScopedAStatus AudioManager_setMicSource(int32_t in_source, int32_t* tvn_return) override;
  ::ndk::ScopedAStatus AudioManager_getMicSource(int32_t* tvn_return) override;
  ::ndk::ScopedAStatus AudioManager_setMicMute(int32_t in_source, bool in_mute, int32_t* tvn_return) override;
  ::ndk::ScopedAStatus AudioManager_isMicMute(int32_t in_source, bool* tvn_return) override;
  ::ndk::ScopedAStatus AudioManager_setMicGain(int32_t in_source, int32_t in_gain,
                                               int32_t* tvn_return) override;
  ::ndk::ScopedAStatus AudioManager_getMicGain(int32_t in_source, int32_t* tvn_return) override;
  ::ndk::ScopedAStatus AudioManager_setMicReverb(int32_t in_source, bool in_enable,
                                                 int32_t* tvn_return) override;
  ::ndk::ScopedAStatus AudioManager_isEnableMicReverb(int32_t in_source, bool* tvn_return) override;
  ::ndk::ScopedAStatus AudioManager_setMicReverbLevel(int32_t in_source, int32_t in_level,
                                                      int32_t* tvn_return) override;
  ::ndk::ScopedAStatus AudioManager_getMicReverbLevel(int32_t in_source, int32_t* tvn_return) override;
  ::ndk::ScopedAStatus AudioManager_setAudioPrescale(int32_t in_source, int32_t in_value,
                                                     int32_t* tvn_return) override;
  ::ndk::ScopedAStatus AudioManager_getAudioPrescale(int32_t in_source, int32_t* tvn_return) override;
  ::ndk::ScopedAStatus AudioManager_setAudioVolumeCurve(int32_t in_index, int32_t in_gain,
                                                        int32_t* tvn_return) override;
  ::ndk::ScopedAStatus AudioManager_getAudioVolumeCurve(int32_t in_index, int32_t* tvn_return) override;
  ::ndk::ScopedAStatus AudioManager_isPeqEnabled(bool* tvn_return) override;
  ::ndk::ScopedAStatus AudioManager_setPeqEnable(bool in_enable, int32_t* tvn_return) override;
  ::ndk::ScopedAStatus AudioManager_setPeqData(int32_t in_band, int32_t in_type, int32_t in_freq,
                                               float in_gain, float in_q, int32_t* tvn_return) override;
  ::ndk::ScopedAStatus AudioManager_getPeqData(int32_t in_band, TvnAudioPeqInfo* tvn_return) override;
  ::ndk::ScopedAStatus AudioManager_isDrcEnabled(bool* tvn_return) override;
  ::ndk::ScopedAStatus AudioManager_setDrcEnable(bool in_enable, int32_t* tvn_return) override;
  ::ndk::ScopedAStatus AudioManager_setSocDrcInfo(float in_threshold, int32_t in_attackTime,
                                                  int32_t in_decayRate, int32_t* tvn_return) override;
  ::ndk::ScopedAStatus AudioManager_getSocDrcInfo(TvnAudioDrcInfo* tvn_return) override;
  ::ndk::ScopedAStatus AudioEffect_setAudioEffectEnabled(int32_t in_slot, bool in_enable,
                                                         int32_t* tvn_return) override;
  ::ndk::ScopedAStatus AudioEffect_isAudioEffectEnabled(int32_t in_slot, bool* tvn_return) override;
  ::ndk::ScopedAStatus AudioEffect_setParameter(int32_t in_slot, const std::vector<int8_t>& in_param,
                                                const std::vector<int8_t>& in_value,
                                                int32_t* tvn_return) override;
  ::ndk::ScopedAStatus AudioEffect_getParameter(int32_t in_slot, const std::vector<int8_t>& in_param,
                                                std::vector<int8_t>* tvn_return) override;
  ::ndk::ScopedAStatus AudioEffect_setBasicEffectEnabled(bool in_enable, int32_t* tvn_return) override;
  ::ndk::ScopedAStatus AudioEffect_isBasicEffectEnabled(bool* tvn_return) override;
  ::ndk::ScopedAStatus AudioEffect_initDualEffectMode(int32_t* tvn_return) override;
  ::ndk::ScopedAStatus AudioEffect_setDualEffectMode(int32_t in_mode, int32_t* tvn_return) override;
  ::ndk::ScopedAStatus AudioEffect_getDualEffectMode(int32_t* tvn_return) override;
  ::ndk::ScopedAStatus AudioEffect_getEffectFunctionConfig(int32_t in_id, int32_t* tvn_return) override;
  ::ndk::ScopedAStatus AudioEffect_setBalance(int32_t in_value, int32_t* tvn_return) override;
  ::ndk::ScopedAStatus AudioEffect_getBalance(int32_t* tvn_return) override;
  ::ndk::ScopedAStatus AudioEffect_setTreble(int32_t in_value, int32_t* tvn_return) override;
  ::ndk::ScopedAStatus AudioEffect_getTreble(int32_t* tvn_return) override;
  ::ndk::ScopedAStatus AudioEffect_setBass(int32_t in_value, int32_t* tvn_return) override;
  ::ndk::ScopedAStatus AudioEffect_getBass(int32_t* tvn_return) override;
  ::ndk::ScopedAStatus AudioEffect_setDapParam(int32_t in_id, int32_t in_value, int32_t* tvn_return) override;
  ::ndk::ScopedAStatus AudioEffect_getDapParam(int32_t in_id, int32_t* tvn_return) override;
  ::ndk::ScopedAStatus AudioEffect_setDpeParam(int32_t in_id, int32_t in_value, int32_t* tvn_return) override;
  ::ndk::ScopedAStatus AudioEffect_getDpeParam(int32_t in_id, int32_t* tvn_return) override;
  ::ndk::ScopedAStatus AudioEffect_setSoundMode(int32_t in_mode, int32_t* tvn_return) override;
  ::ndk::ScopedAStatus AudioEffect_getSoundMode(int32_t* tvn_return) override;
  ::ndk::ScopedAStatus AudioEffect_setUserSoundModeParam(int32_t in_band, int32_t in_value,
                                                         int32_t in_bandCount, int32_t* tvn_return) override;
  ::ndk::ScopedAStatus AudioEffect_getUserSoundModeParam(int32_t in_band, int32_t* tvn_return) override;
  ::ndk::ScopedAStatus AudioEffect_setHpeqBandNum(int32_t in_bandCount, int32_t* tvn_return) override;
  ::ndk::ScopedAStatus AudioEffect_getHpeqBandNum(int32_t* tvn_return) override;
  ::ndk::ScopedAStatus AudioEffect_setVirtualSurroundEnabled(bool in_enable, int32_t* tvn_return) override;
  ::ndk::ScopedAStatus AudioEffect_isVirtualSurroundEnabled(bool* tvn_return) override;
  ::ndk::ScopedAStatus AudioEffect_isDtsVXValidEnabled(bool* tvn_return) override;
  ::ndk::ScopedAStatus AudioEffect_setDtsVirtualXEnabled(bool in_enable, int32_t* tvn_return) override;
  ::ndk::ScopedAStatus AudioEffect_isDtsVirtualXEnabled(bool* tvn_return) override;
  ::ndk::ScopedAStatus AudioEffect_setDtsVirtualSurroundEnabled(bool in_enable, int32_t* tvn_return) override;
  ::ndk::ScopedAStatus AudioEffect_isDtsVirtualSurroundEnabled(bool* tvn_return) override;
  ::ndk::ScopedAStatus AudioEffect_setDtsBassEnhancementEnabled(bool in_enable, int32_t* tvn_return) override;
  ::ndk::ScopedAStatus AudioEffect_isDtsBassEnhancementEnabled(bool* tvn_return) override;
  ::ndk::ScopedAStatus AudioEffect_setDtsDialogClarityMode(int32_t in_mode, int32_t* tvn_return) override;
  ::ndk::ScopedAStatus AudioEffect_getDtsDialogClarityMode(int32_t* tvn_return) override;
  ::ndk::ScopedAStatus AudioEffect_setDtsVirtualXMode(int32_t in_mode, int32_t* tvn_return) override;
  ::ndk::ScopedAStatus AudioEffect_getDtsVirtualXMode(int32_t* tvn_return) override;
  ::ndk::ScopedAStatus AudioEffect_setDtsTruVolumeHdEnabled(bool in_enable, int32_t* tvn_return) override;
  ::ndk::ScopedAStatus AudioEffect_isDtsTruVolumeHdEnabled(bool* tvn_return) override;
  ::ndk::ScopedAStatus AudioEffect_setAISoundModeEnable(bool in_enable, int32_t* tvn_return) override;
  ::ndk::ScopedAStatus AudioEffect_isAISoundModeEnabled(bool* tvn_return) override;
  ::ndk::ScopedAStatus AudioManager_setAudioPostGain(int32_t in_outDevice, int32_t in_value,
                                                     int32_t* tvn_return) override;
  ::ndk::ScopedAStatus AudioManager_getAudioPostGain(int32_t in_outDevice, int32_t* tvn_return) override;

 private:
  // Atomic so that it can be read without taking mInitLock.
  std::atomic<bool> mInitialized{false};
  // Kept apart from the init and reload locks, so that a long reload does not by itself hold up
  // client registration or a death callback.
  std::mutex mClientLock;  // the client map
  // One entry per key, so two registrations from the same process cannot stand side by side. The
  // shared pointers let a thread go on using a client it has copied out while another thread
  // erases the entry.
  std::map<int64_t, std::shared_ptr<NotificationClient>> mClients;
  // The flag alone would not be enough: two callers could both read false and both initialise.
  // Checking and setting it under this lock lets the second caller see the first one's result.
  std::mutex mInitLock;    // init runs once
  // Two deaths 50 ms apart start two threads whose 200 ms delays end almost together. Without this
  // lock both would apply the settings at once and their writes could interleave.
  std::mutex mReloadLock;  // one reload after the other
  // Atomic because reloads() reads it from other threads without a lock. A waiter compares it with
  // the count it took before the death, as it does not start again from zero.
  std::atomic<int> mReloads{0};
  // A strong reference that forms no cycle, since the callback refers back weakly; the servant can
  // still be destroyed while it holds this.
  android::sp<android::AudioSystem::AudioPortCallback> mPortCallback;
};

// Port and patch list changes go to the patch manager; the audio server's
// death reloads every setting on a thread of its own.
class KavriSoundAudioPortCallback : public android::AudioSystem::AudioPortCallback {
 public:
  // A weak pointer can be had only once a shared pointer owns the servant, so this object cannot
  // be made inside KavriSound's constructor; init is early enough.
  explicit KavriSoundAudioPortCallback(std::weak_ptr<KavriSound> owner) : mOwner(std::move(owner)) {}
  // Reference-counted through android::sp, so instances must live on the heap; the last reference
  // deletes them.
  ~KavriSoundAudioPortCallback() override = default;
  // Carries no data, just the news that the list changed, so the receiver has to query the ports
  // again. Several changes may have happened by the time it does.
  void onAudioPortListUpdate() override;
  // Like the port update it names no patch. It may also follow a patch this service created
  // itself, so it does not prove that something outside changed the routing.
  void onAudioPatchListUpdate() override;
  // Runs on the thread that delivers the death notice, so the 200 ms delay and the reload cannot
  // take place here without holding that thread up; that is the reason for scheduleReload.
  void onServiceDied() override;

 private:
  // lock() gives either null or a shared pointer that keeps the servant alive for the length of
  // the callback. A raw pointer could dangle, and a shared one would keep the servant alive
  // through mPortCallback for ever.
  std::weak_ptr<KavriSound> mOwner;  // a callback after the servant went does nothing
};

// Blocks until the platform service `name` is registered, looking every
// 100 ms with no limit.
void waitAudioService(const char* name);
// Registers the servant under its descriptor and "/default"; a refusal ends
// the process with the fatal text.
void registerKavriSound(const std::shared_ptr<KavriSound>& service);
// The program: thread pool, servant, wait for the audio server, init,
// registration (fatal when refused), then serving on the main thread too.
int kavriSoundServiceMain();
