// The TV audio patches and the TV decoder commands.
//
// On the set the tuner's sound reaches the output through an audio patch in
// the audio server, from the TV tuner input device to the current output
// device; the audio HAL decodes the broadcast itself. The patch manager keeps
// that patch right in one of two modes:
//   - service-owned: it creates, moves and releases the patch itself; route
//     updates run at once on the calling thread and a change of the music
//     volume group sets the patch source's gain;
//   - TIF: the TV input framework owns the patch and the manager only follows
//     it; route updates go through the dispatcher's 500 ms debounce.
// It also keeps the table of open TV decoders, one entry per demux, filled
// and emptied by the decoder commands of the DTV application.
//
// Locks: the demux lock is always taken before the state lock; route
// updates and the decoder commands that touch the table take both, volume
// changes only the state lock; neither is taken twice. Audio server
// callbacks never arrive inside the call that caused them, so holding both
// while calling the server is safe.
#pragma once

#include <android/media/INativeAudioVolumeGroupCallback.h>
#include <system/audio.h>
#include <utils/Errors.h>
#include <utils/RefBase.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

class HelvatrixClient;
class KavriSoundPatchManager;

// One open TV decoder. Format and pid hold the values as sent to the HAL
// (with the demux id folded in).
struct KavriSoundDemux {
  int32_t format = 0;
  int32_t pid = 0;
  int32_t open = 0;
  int32_t start = 0;
  int32_t mute = 0;
  int32_t volume = 0;
};

// Passes volume-group changes to the patch manager. The manager detaches
// it before it goes away; a call in flight finishes first.
class KavriSoundVolumeGroupCallback : public android::media::INativeAudioVolumeGroupCallback {
 public:
  explicit KavriSoundVolumeGroupCallback(KavriSoundPatchManager* manager) : mManager(manager) {}
  android::status_t onAudioVolumeGroupChanged(
      const android::media::AudioVolumeGroupChangeEvent& event) override;
  void detach();

 private:
  std::mutex mLock;
  KavriSoundPatchManager* mManager;
};

// The audio server's patches, from two queries of one generation (up to
// six attempts; -110 when the list never holds still). Empty on failure.
android::status_t listAudioPatches(std::vector<audio_patch>& patches);

// The ad and dual-decoder commands 18 to 22 as HAL texts.
void setAdFunction(int cmd, int param1, int param2);

class KavriSoundPatchManager {
 public:
  KavriSoundPatchManager();
  // Stops the dispatcher and unregisters the volume-group callback.
  ~KavriSoundPatchManager();
  KavriSoundPatchManager(const KavriSoundPatchManager&) = delete;
  KavriSoundPatchManager& operator=(const KavriSoundPatchManager&) = delete;

  // Reads the mode properties, registers for volume-group changes and
  // starts the dispatcher; once.
  int init();
  // After an audio server restart: the music group again, then a route update.
  void reloadAudio();
  // The server's port or patch list changed.
  void audioPortOrPatchUpdate();

  // The dispatcher thread's body: a 500 ms debounce of route updates.
  void handleDispatchAudioRoutesChanged();
  void handleAudioSinkUpdatedRunnable();
  void handleVolumeChange(int groupId);

  // The TV input: 0 ATV, 1 DTV (any other value is stored, nothing sent).
  int openTvAudio(int source);
  // A device-to-device patch between the two ports of address "119": its
  // handle, or a negative status. It is not remembered.
  int createAudioPatch(audio_devices_t sourceDevice, audio_devices_t sinkDevice);
  android::status_t releaseAudioPatch(int handle);

  // The ports the music stream is routed to now (device types matched bitwise).
  void findAudioSinkFromAudioPolicy(std::vector<audio_port_v7>& sinks);
  // The device port of this type with address "119"; -1 (port id -1) if none.
  int findAudioDevicePort(audio_devices_t device, audio_port_v7& port);

  // A TV decoder command of the DTV application; always 0.
  int setAudioCmdParam(int cmd, int param1, int param2, int param3);
  // Releases every tuner patch and forgets the decoders.
  void releaseTvTunerAudioPatch();

  int dump(int fd, const char** args, int argCount);

 private:
  // REQUIRES: mStateLock (and mDemuxLock where the table is touched).
  int recreateAudioPatch();
  int updateAudioPatch();
  void setAudioPortSourceGain();
  void closeDecoderLocked(int demuxId);
  void runSinkUpdate();
  // `listed` null: list the ports here.
  void findSinks(const std::vector<audio_port_v7>* listed, std::vector<audio_port_v7>& sinks);
  static int findDevicePort(const std::vector<audio_port_v7>& ports, audio_devices_t device,
                            audio_port_v7& port);

  void openDecoder(int cmd, int param1, int param2, int demuxId);
  void closeDecoder(int cmd, int demuxId);
  void chooseTunerPatchOwner(int param1, int param2);
  void logDemuxTable(const char* what);

  void lookUpMusicVolumeGroup();

  std::map<int, KavriSoundDemux> mDemuxMap;  // guarded by mDemuxLock
  std::atomic<int> mMusicVolumeGroupId{0};
  std::atomic<bool> mNotImptTvHardwareInputService{false};
  std::atomic<bool> mInitialized{false};
  std::atomic<bool> mForceManagePatch{false};
  int mTvSource = -1;                         // guarded by mStateLock
  std::unique_ptr<audio_patch> mpAudioPatch;  // guarded by mStateLock
  bool mExit = false;                         // guarded by mDispatchLock
  bool mNotified = false;                     // guarded by mDispatchLock
  std::thread mDispatchThread;
  std::mutex mDispatchLock;
  std::condition_variable mDispatchCond;
  std::mutex mStateLock;
  std::mutex mDemuxLock;

  HelvatrixClient* mHelvatrix = nullptr;
  android::sp<KavriSoundVolumeGroupCallback> mVolumeGroupCallback;
};
