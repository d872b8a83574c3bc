// Keeps a record of the audio patch from the TV tuner to the music output and updates it when
// routing or volume changes. Change notices reach runSinkUpdate(), which acts at once or wakes a
// dispatcher thread, depending on a property read in init(). In the first mode the class creates
// and releases the patch itself and sets the tuner gain from the music volume; in the second it
// copies the tuner patch found in the system's list. mStateLock guards the patch and the TV
// source, and mDemuxLock is taken before it when both are needed.
#define LOG_TAG "KavriSoundPatchManager"

#include "KavriSoundPatchManager.h"

#include <HelvatrixClient.h>
#include <Volume.h>
#include <media/AudioSystem.h>
#include <stdio.h>

#include <chrono>
#include <climits>
#include <cmath>
#include <cstring>

#include "generation_list.h"
#include "kavrisound_log.h"

using android::AudioSystem;

namespace {

constexpr auto kDebounce = std::chrono::milliseconds(500);
constexpr const char* kTunerAddress = "119";

// A patch from the TV tuner: its first source is the tuner device and its
// first sink a device.
bool isTunerPatch(const audio_patch& patch) {
  return patch.num_sources > 0 && patch.num_sinks > 0 && patch.sources[0].type == AUDIO_PORT_TYPE_DEVICE &&
         patch.sources[0].ext.device.type == AUDIO_DEVICE_IN_TV_TUNER &&
         patch.sinks[0].type == AUDIO_PORT_TYPE_DEVICE;
}

// The result points into patches, so it is valid while that vector lives unchanged. Null means
// that no tuner patch is listed.
const audio_patch* firstTunerPatch(const std::vector<audio_patch>& patches) {
  for (const audio_patch& p : patches) {
    if (isTunerPatch(p)) return &p;
  }
  return nullptr;
}

audio_attributes_t mediaAttributes() {
  audio_attributes_t attributes{};
  attributes.usage = AUDIO_USAGE_MEDIA;
  return attributes;
}

// dB to millibels, truncated; a value beyond int (never from the policy)
// is held at the end of the range rather than left undefined.
int toMillibels(float db) {
  // The product is made in double so that it can be compared with the int limits before the cast:
  // -6.257 dB gives -625.7 and then -625. NaN would fail both range tests and reach the cast, so
  // it is caught first and gives 0.
  double mb = static_cast<double>(db) * 100.0;
  if (std::isnan(mb)) return 0;
  if (mb <= static_cast<double>(INT_MIN)) return INT_MIN;
  if (mb >= static_cast<double>(INT_MAX)) return INT_MAX;
  return static_cast<int>(mb);
}

}  // namespace

android::status_t listAudioPatches(std::vector<audio_patch>& patches) {
  // __func__ is taken outside the lambda, so the helper is given this function's name and not that
  // of the lambda's call operator.
  return kavrisound::listOfOneGeneration(
      patches,
      [](unsigned int* count, audio_patch* array, unsigned int* generation) {
        return AudioSystem::listAudioPatches(count, array, generation);
      },
      {LOG_TAG, __func__, "listAudioPatches", "numPatches", true});
}

android::status_t KavriSoundVolumeGroupCallback::onAudioVolumeGroupChanged(
    const android::media::AudioVolumeGroupChangeEvent& event) {
  // The lock stays held during handleVolumeChange(), so detach() waits for a running callback and
  // the manager cannot be destroyed under it. handleVolumeChange() takes mStateLock inside this
  // lock, so detach() must not be called with mStateLock held.
  std::lock_guard<std::mutex> lock(mLock);
  if (mManager != nullptr) mManager->handleVolumeChange(event.groupId);
  return android::OK;
}

void KavriSoundVolumeGroupCallback::detach() {
  std::lock_guard<std::mutex> lock(mLock);
  mManager = nullptr;
}

KavriSoundPatchManager::KavriSoundPatchManager() = default;

KavriSoundPatchManager::~KavriSoundPatchManager() {
  // The callback is null when init() never ran. Otherwise it is detached as well as removed,
  // because the callback object is reference counted and may outlive the manager.
  if (mVolumeGroupCallback != nullptr) {
    AudioSystem::removeAudioVolumeGroupCallback(mVolumeGroupCallback);
    mVolumeGroupCallback->detach();
  }
  {
    // The flag is set under the mutex so that the dispatcher cannot miss it between testing its
    // condition and going to sleep. The block ends before the join because the thread needs this
    // mutex to wake up and leave.
    std::lock_guard<std::mutex> lock(mDispatchLock);
    mExit = true;
    mDispatchCond.notify_all();
  }
  if (mDispatchThread.joinable()) mDispatchThread.join();
}

void KavriSoundPatchManager::lookUpMusicVolumeGroup() {
  android::volume_group_t group = 0;
  android::status_t status = AudioSystem::getVolumeGroupFromAudioAttributes(mediaAttributes(), group, true);
  // On failure the id from an earlier lookup stays in use.
  if (status != android::OK) {
    KS_LOGW("getVolumeGroupFromAudioAttributes failed: %d", status);
    return;
  }
  mMusicVolumeGroupId = static_cast<int>(group);
}

int KavriSoundPatchManager::init() {
  // exchange() sets the flag and returns its old value in one step, so of several callers just one
  // goes on to register the callback and start the thread. Assigning to a std::thread that is
  // still joinable would end the process.
  if (mInitialized.exchange(true)) {
    KS_LOGI("It's already initialized");
    return 0;
  }
  mNotImptTvHardwareInputService = !getPropertyBoolean("ro.vendor.platform.build.livetv", false);
  mForceManagePatch = getPropertyBoolean("vendor.media.dtv.force.manage.patch", false);
  mHelvatrix = HelvatrixClient::getInstance();
  lookUpMusicVolumeGroup();
  mVolumeGroupCallback = new KavriSoundVolumeGroupCallback(this);
  // A failure here is not fatal: start-up goes on, and routing updates do not depend on this
  // callback.
  if (AudioSystem::addAudioVolumeGroupCallback(mVolumeGroupCallback) != android::OK) {
    KS_LOGW("addAudioVolumeGroupCallback failed");
  }
  // The thread starts in both modes, after the mode flag has been set. When updates run directly,
  // nothing sets mNotified and the thread sleeps until the destructor wakes it.
  mDispatchThread = std::thread([this] { handleDispatchAudioRoutesChanged(); });
  return 0;
}

void KavriSoundPatchManager::reloadAudio() {
  // The group id is looked up before the update so that later volume events are compared with the
  // current one.
  lookUpMusicVolumeGroup();
  runSinkUpdate();
}

void KavriSoundPatchManager::audioPortOrPatchUpdate() { runSinkUpdate(); }

void KavriSoundPatchManager::runSinkUpdate() {
  // In this mode the update runs on the caller's thread and takes the demux and state locks, so
  // the caller must hold neither.
  if (mNotImptTvHardwareInputService) {
    handleAudioSinkUpdatedRunnable();
    return;
  }
  std::lock_guard<std::mutex> lock(mDispatchLock);
  mNotified = true;
  mDispatchCond.notify_all();
}

// Joins a burst of notices into one update, made once kDebounce has passed without a new one. With
// notices at 0, 300 and 700 ms, the wait is started again at 300 and at 700, and the update runs
// at about 1200 ms. The flag processed tells whether to sleep for a first notice or to go on with
// a wait already begun.
void KavriSoundPatchManager::handleDispatchAudioRoutesChanged() {
  KS_LOGI("start+++");
  std::unique_lock<std::mutex> lock(mDispatchLock);
  bool processed = true;
  while (!mExit) {
    if (processed) {
      mDispatchCond.wait(lock, [this] { return mNotified || mExit; });
      if (mExit) break;
    }
    // Cleared before the timed wait, so that a true result there means a new notice or the exit
    // flag. On exit the loop condition ends the thread without a last update.
    mNotified = false;
    if (mDispatchCond.wait_for(lock, kDebounce, [this] { return mNotified || mExit; })) {
      processed = false;  // another notification: wait the full time again
      continue;
    }
    // Processed with the dispatcher mutex held: notifiers hold no other
    // lock, so they only wait.
    handleAudioSinkUpdatedRunnable();
    KS_LOGD("timeout:%d ms process finished.", static_cast<int>(kDebounce.count()));
    processed = true;
  }
  KS_LOGI("exit---");
}

void KavriSoundPatchManager::handleAudioSinkUpdatedRunnable() {
  // A re-created patch may clear the demux table: the demux lock first.
  std::lock_guard<std::mutex> demuxLock(mDemuxLock);
  std::lock_guard<std::mutex> stateLock(mStateLock);
  if (mNotImptTvHardwareInputService) {
    if (mpAudioPatch == nullptr) {
      KS_LOGD("not find dtv audio patch");
      return;
    }
    recreateAudioPatch();
  } else {
    updateAudioPatch();
  }
  // A source of 0 is the analogue tuner, as in openTvAudio(). The parameter is sent again after
  // each update that leaves a patch in place, even if the patch did not change.
  if (mpAudioPatch != nullptr && mTvSource == 0) {
    KS_LOGI("ATV source, start playing");
    setParameters("hal_param_tuner_in=atv");
  }
}

void KavriSoundPatchManager::findAudioSinkFromAudioPolicy(std::vector<audio_port_v7>& sinks) {
  findSinks(nullptr, sinks);
}

// Collects the sink device ports that match the devices now chosen for music. A null listed makes
// it fetch the ports itself; a caller that already has a list passes it, so that its other lookups
// see the same ports. The result is empty when no device or no port is found.
void KavriSoundPatchManager::findSinks(const std::vector<audio_port_v7>* listed,
                                       std::vector<audio_port_v7>& sinks) {
  sinks.clear();
  android::AudioDeviceTypeAddrVector devices;
  AudioSystem::getDevicesForAttributes(AudioSystem::streamTypeToAttributes(AUDIO_STREAM_MUSIC), &devices,
                                       false);
  if (devices.empty()) {
    KS_LOGW("not find cur sink device");
    return;
  }
  std::vector<audio_port_v7> own;
  if (listed == nullptr) {
    listAudioPorts(own);
    listed = &own;
  }
  for (const audio_port_v7& port : *listed) {
    if (port.role != AUDIO_PORT_ROLE_SINK || port.type != AUDIO_PORT_TYPE_DEVICE) continue;
    for (const android::AudioDeviceTypeAddr& device : devices) {
      // A port is added once for each device it matches, so the size of sinks counts matches.
      if ((device.mType & port.ext.device.type) != 0) sinks.push_back(port);
    }
  }
  if (sinks.empty()) KS_LOGW("not find avail sink device");
}

int KavriSoundPatchManager::findAudioDevicePort(audio_devices_t device, audio_port_v7& port) {
  std::vector<audio_port_v7> ports;
  listAudioPorts(ports);
  return findDevicePort(ports, device, port);
}

int KavriSoundPatchManager::findDevicePort(const std::vector<audio_port_v7>& ports, audio_devices_t device,
                                           audio_port_v7& port) {
  for (const audio_port_v7& p : ports) {
    // The length limit is the size of the address field, so the whole address has to be equal:
    // "1190" does not match "119".
    if (p.type == AUDIO_PORT_TYPE_DEVICE && p.ext.device.type == device &&
        std::strncmp(p.ext.device.address, kTunerAddress, sizeof(p.ext.device.address)) == 0) {
      port = p;
      return 0;
    }
  }
  KS_LOGW("not find source device:%#x", device);
  // The id is set to -1 explicitly because a zeroed port has id 0, and recreateAudioPatch() tests
  // the id instead of the return value.
  port.id = -1;
  return -1;
}

// Brings the tuner patch in line with the current music sink. It returns 0 only when it has
// created a patch; -1 covers failures and also the cases where an existing patch is kept or
// adopted. The caller holds mDemuxLock and mStateLock, since both the table and the patch may
// change.
int KavriSoundPatchManager::recreateAudioPatch() {
  // One port list for the tuner and the sinks; without one nothing is
  // known, and the patch and the table stay as they are.
  std::vector<audio_port_v7> ports;
  if (listAudioPorts(ports) != android::OK) return -1;
  audio_port_v7 tuner{};
  findDevicePort(ports, AUDIO_DEVICE_IN_TV_TUNER, tuner);
  std::vector<audio_port_v7> sinks;
  findSinks(&ports, sinks);
  // With an end missing the patch cannot work, so it is released and the demux table is emptied
  // with it.
  if (tuner.id == -1 || sinks.empty()) {
    KS_LOGW("audioSource id:%d, sinks empty:%zu", tuner.id, sinks.size());
    if (mpAudioPatch != nullptr) {
      AudioSystem::releaseAudioPatch(mpAudioPatch->id);
      mpAudioPatch.reset();
      mDemuxMap.clear();
    }
    return -1;
  }
  if (sinks.size() > 1) {
    KS_LOGW("do not support num_sinks:%zu", sinks.size());
    return -1;
  }
  const audio_devices_t sinkType = sinks[0].ext.device.type;

  std::vector<audio_patch> patches;
  if (listAudioPatches(patches) != android::OK) return -1;  // nothing known: skip this update
  if (patches.empty()) {
    KS_LOGI("create new dev->dev audio patch");
  } else {
    bool sinkChanged = false;
    for (const audio_patch& patch : patches) {
      if (!isTunerPatch(patch)) continue;
      const audio_devices_t listed = patch.sinks[0].ext.device.type;
      if (listed != sinkType) {
        KS_LOGI("sink changed. recreate, pre:%#x -> cur:%#x", listed, sinkType);
        sinkChanged = true;
        // The search goes on after a patch with another sink, because a later entry may already
        // lead to the current one and then no new patch is needed.
        continue;
      }
      if (mpAudioPatch != nullptr && mpAudioPatch->sinks[0].ext.device.type == sinkType) {
        KS_LOGI("no sink changed, sink:%#x", sinkType);
        return -1;
      }
      if (mpAudioPatch != nullptr) {
        KS_LOGI("update audio patch from pre dev:%#x -> cur dev:%#x", mpAudioPatch->sinks[0].ext.device.type,
                sinkType);
      } else {
        KS_LOGI("update null -> new audio patch, sink:%#x", sinkType);
      }
      // The listed patch already reaches the right sink, so it is copied with its id instead of
      // creating a second one.
      mpAudioPatch = std::make_unique<audio_patch>(patch);
      return -1;
    }
    if (!sinkChanged) KS_LOGI("create new dev->dev audio patch");
  }

  KS_LOGI("mpAudioPatch is empty:%d", mpAudioPatch == nullptr ? 1 : 0);
  // The old patch is released before the new one is made. Its demux entries are kept across the
  // change; the table is cleared when no patch was held.
  if (mpAudioPatch != nullptr) {
    AudioSystem::releaseAudioPatch(mpAudioPatch->id);
    mpAudioPatch.reset();
  } else {
    mDemuxMap.clear();
  }
  auto patch = std::make_unique<audio_patch>();
  patch->num_sources = 1;
  patch->sources[0] = tuner.active_config;
  patch->num_sinks = 1;
  patch->sinks[0] = sinks[0].active_config;
  audio_patch_handle_t handle = AUDIO_PATCH_HANDLE_NONE;
  android::status_t status = AudioSystem::createAudioPatch(patch.get(), &handle);
  if (status != android::OK) {
    KS_LOGE("createAudioPatch fail, ret:%d", status);
    // mpAudioPatch is null at this point, so the next update starts without a patch.
    return -1;
  }
  // The handle is stored in the patch because later releases use mpAudioPatch->id.
  patch->id = handle;
  mpAudioPatch = std::move(patch);
  // Called after the move because it reads the source and sink from mpAudioPatch.
  setAudioPortSourceGain();
  KS_LOGI("createAudioPatch end, id:%d", handle);
  return 0;
}

// Copies the system's tuner patch without creating or releasing one. It returns 0 when the copy
// was made or replaced, and -1 when nothing changed, no tuner patch exists or the list failed. The
// caller holds mStateLock.
int KavriSoundPatchManager::updateAudioPatch() {
  std::vector<audio_patch> patches;
  if (listAudioPatches(patches) != android::OK) return -1;  // nothing known: skip this update
  const audio_patch* tif = firstTunerPatch(patches);
  if (tif == nullptr) {
    KS_LOGW("not find TIF tv_tuner->dev audio patch.");
    mpAudioPatch.reset();
    return -1;
  }
  const audio_port_config& sink = tif->sinks[0];
  if (mpAudioPatch == nullptr) {
    mpAudioPatch = std::make_unique<audio_patch>(*tif);
    KS_LOGI("find TIF audio patch, sink dev:%#x", sink.ext.device.type);
    return 0;
  }
  // Type and id are both compared, so a move to another port of the same device type counts as a
  // change.
  if (mpAudioPatch->sinks[0].ext.device.type == sink.ext.device.type &&
      mpAudioPatch->sinks[0].id == sink.id) {
    KS_LOGI("no sink changed, sink:type %#x id %d", sink.ext.device.type, sink.id);
    return -1;
  }
  KS_LOGI("update audio patch, sink dev:%#x id %d", sink.ext.device.type, sink.id);
  *mpAudioPatch = *tif;
  return 0;
}

void KavriSoundPatchManager::handleVolumeChange(int groupId) {
  KS_LOGD("group:%d, mNotImptTvHardwareInputService:%d", groupId, mNotImptTvHardwareInputService ? 1 : 0);
  // Volume events matter only where this class sets the gain, and only for the group that music
  // belongs to.
  if (!mNotImptTvHardwareInputService || groupId != mMusicVolumeGroupId) return;
  std::lock_guard<std::mutex> lock(mStateLock);
  if (mpAudioPatch == nullptr) {
    KS_LOGD("not find dtv audio patch");
    return;
  }
  setAudioPortSourceGain();
}

// Reads the music volume for the patch's sinks as decibels and applies it as gain on the tuner
// source. The caller holds mStateLock and has checked that mpAudioPatch is not null.
void KavriSoundPatchManager::setAudioPortSourceGain() {
  android::DeviceTypeSet devices;
  for (unsigned int i = 0; i < mpAudioPatch->num_sinks && i < AUDIO_PATCH_PORTS_MAX; ++i) {
    devices.insert(mpAudioPatch->sinks[i].ext.device.type);
  }
  const audio_devices_t device = android::Volume::getDeviceForVolume(devices);
  int index = 0;
  AudioSystem::getStreamVolumeIndex(AUDIO_STREAM_MUSIC, &index, device);
  const float db = AudioSystem::getStreamVolumeDB(AUDIO_STREAM_MUSIC, index, device);

  audio_port_config config = mpAudioPatch->sources[0];
  // The mask limits the request to the gain, so the rate, format and channel fields copied from
  // the source are not applied. Joint mode uses one value for the channels together, hence
  // values[0] alone.
  config.config_mask = AUDIO_PORT_CONFIG_GAIN;
  config.gain.mode = AUDIO_GAIN_MODE_JOINT;
  config.gain.values[0] = toMillibels(db);
  android::status_t status = AudioSystem::setAudioPortConfig(&config);
  KS_LOGD("group:%d, index:%d, gain:%d address:%s", mMusicVolumeGroupId.load(), index, config.gain.values[0],
          config.ext.device.address);
  if (status != android::OK) KS_LOGE("setAudioPortConfig fail. status:%d", status);
}

int KavriSoundPatchManager::openTvAudio(int source) {
  KS_LOGI("source: %d", source);
  if (source == 1) {
    setParameters("hal_param_tuner_in=dtv");
  } else if (source == 0) {
    setParameters("hal_param_tuner_in=atv");
  } else {
    KS_LOGW("openTvAudio unsupported source type:%d", source);
  }
  std::lock_guard<std::mutex> lock(mStateLock);
  // The source is stored even when it is unsupported. handleAudioSinkUpdatedRunnable() then sends
  // nothing for it, since it acts on 0 alone.
  mTvSource = source;
  return 0;
}

// Makes a patch on request, separate from mpAudioPatch. The caller gets the handle, or an error
// code if a port is missing or the creation fails, and gives the handle to releaseAudioPatch()
// when done.
int KavriSoundPatchManager::createAudioPatch(audio_devices_t sourceDevice, audio_devices_t sinkDevice) {
  audio_port_v7 source{};
  audio_port_v7 sink{};
  int ret = findAudioDevicePort(sourceDevice, source);
  if (ret != 0) {
    KS_LOGE("ret:%d not found source device:%#x", ret, sourceDevice);
    return -1;
  }
  ret = findAudioDevicePort(sinkDevice, sink);
  if (ret != 0) {
    KS_LOGE("ret:%d not found sink device:%#x", ret, sinkDevice);
    return -1;
  }
  auto end = [](const audio_port_v7& port, audio_devices_t device) {
    audio_port_config config{};
    config.id = port.id;
    config.role = port.role;
    config.type = port.type;
    config.config_mask = AUDIO_PORT_CONFIG_SAMPLE_RATE | AUDIO_PORT_CONFIG_CHANNEL_MASK |
                         AUDIO_PORT_CONFIG_FORMAT | AUDIO_PORT_CONFIG_GAIN | AUDIO_PORT_CONFIG_FLAGS;
    config.sample_rate = 48000;
    config.channel_mask = AUDIO_CHANNEL_IN_STEREO;
    config.format = AUDIO_FORMAT_PCM_16_BIT;
    config.ext.device.type = device;
    return config;
  };
  audio_patch patch{};
  patch.num_sources = 1;
  patch.sources[0] = end(source, sourceDevice);
  patch.num_sinks = 1;
  patch.sinks[0] = end(sink, sinkDevice);
  audio_patch_handle_t handle = AUDIO_PATCH_HANDLE_NONE;
  android::status_t status = AudioSystem::createAudioPatch(&patch, &handle);
  if (status != android::OK) {
    KS_LOGE("ret:%d ", status);
    return status;
  }
  return handle;
}

android::status_t KavriSoundPatchManager::releaseAudioPatch(int handle) {
  android::status_t status = AudioSystem::releaseAudioPatch(handle);
  if (status != android::OK) KS_LOGE("ret:%d ", status);
  return status;
}

int KavriSoundPatchManager::dump(int fd, const char** /*args*/, int /*argCount*/) {
  dprintf(fd, "tif:                                   %10d | mForceManagePatch:                %10d\n",
          mNotImptTvHardwareInputService ? 0 : 1, mForceManagePatch ? 1 : 0);
  dprintf(fd, "mMusicVolumeGroupId:                   %10d |\n", mMusicVolumeGroupId.load());
  // The demux lock keeps the table from changing during the walk. The volume group id above is
  // atomic and needs no lock.
  std::lock_guard<std::mutex> lock(mDemuxLock);
  for (const auto& [id, d] : mDemuxMap) {
    dprintf(fd, "START_DECODE(id:%d) format:%d pid:%d start:%d open:%d mute:%d vol:%d\n", id, d.format, d.pid,
            d.start, d.open, d.mute, d.volume);
  }
  return 0;
}
