// The audio server model: the audio server and audio policy as the audio
// client library of this process meets them. One model per process (the
// shared library audioserver_model); the client classes (AudioSystem,
// AudioTrack, AudioEffect) call it directly, there is no marshalling.
//
// The model keeps tracks (session, output, bytes written, selected device),
// effects made by the scripted engine (identity, session, I/O handle,
// enabled, every record set), the port list with its generation and the
// port callbacks, and sends HAL texts to the audio HAL model. Every object
// belongs to one incarnation of the server (its epoch); a restart starts a
// new one and the old objects answer DEAD_OBJECT. Callbacks run on the
// model's own thread, never inside the call that caused them and with no
// lock of the model held. Tests drive it through
// torvane/audio/testing/audio_server.h or a script file.
#pragma once

#include <media/AudioEffect.h>
#include <media/AudioSystem.h>
#include <system/audio.h>
#include <system/audio_effect.h>
#include <torvane/audio/effect_engine.h>
#include <utils/Errors.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace torvane::audio::server {

// The current incarnation. The first call of the process starts the model
// and reads the script file, if any.
uint64_t epoch();
// False once the server restarted after `epoch`.
bool alive(uint64_t epoch);

// OK, the failure scripted for `call` (a name such as "setParameters"), or
// DEAD_OBJECT while the server is down during a restart.
android::status_t enter(const char* call);

// HAL texts on an I/O handle (0: global).
android::status_t setParameters(int io, const std::string& text);
std::string getParameters(int io, const std::string& keys);

android::status_t listPorts(audio_port_role_t role, audio_port_type_t type, unsigned int* num,
                            audio_port_v7* ports, unsigned int* generation);
// A device reported connected (added to the port list) or disconnected.
android::status_t setDeviceConnection(audio_policy_dev_state_t state, audio_devices_t type,
                                      const std::string& address, const std::string& name);
android::status_t addPortCallback(const android::sp<android::AudioSystem::AudioPortCallback>& callback);
android::status_t removePortCallback(const android::sp<android::AudioSystem::AudioPortCallback>& callback);

// Patches: a change bumps the generation (shared with the port list) and
// tells the port callbacks onAudioPatchListUpdate.
android::status_t listPatches(unsigned int* num, audio_patch* patches, unsigned int* generation);
android::status_t createPatch(const audio_patch* patch, audio_patch_handle_t* handle);
android::status_t releasePatch(audio_patch_handle_t handle);
android::status_t setPortConfig(const audio_port_config* config);

// The policy: volume groups by usage, routing by usage, stream volumes.
android::status_t volumeGroupOf(const audio_attributes_t& attributes, android::volume_group_t* group,
                                bool fallbackOnDefault);
android::status_t addVolumeGroupCallback(
    const android::sp<android::media::INativeAudioVolumeGroupCallback>& callback);
android::status_t removeVolumeGroupCallback(
    const android::sp<android::media::INativeAudioVolumeGroupCallback>& callback);
android::status_t devicesFor(const audio_attributes_t& attributes,
                             android::AudioDeviceTypeAddrVector* devices);
android::status_t streamVolumeIndex(audio_stream_type_t stream, audio_devices_t device, int* index);
float streamVolumeDb(audio_stream_type_t stream, int index, audio_devices_t device);
android::status_t setForceUse(audio_policy_force_use_t usage, audio_policy_forced_cfg_t config);
audio_policy_forced_cfg_t forceUse(audio_policy_force_use_t usage);
android::status_t setMasterMute(bool mute);
audio_policy_dev_state_t deviceConnectionState(audio_devices_t device, const std::string& address);
android::status_t inputBufferSize(uint32_t sampleRate, audio_format_t format, audio_channel_mask_t mask,
                                  size_t* size);
android::status_t volumeCurvePoint(audio_stream_type_t stream, int index, int* attenuationMb);
android::status_t setVolumeCurvePoint(audio_stream_type_t stream, int index, int attenuationMb);

struct TrackRequest {
  audio_stream_type_t stream = AUDIO_STREAM_DEFAULT;
  uint32_t sampleRate = 0;
  audio_format_t format = AUDIO_FORMAT_DEFAULT;
  audio_channel_mask_t channelMask = AUDIO_CHANNEL_NONE;
  audio_session_t session = AUDIO_SESSION_ALLOCATE;
  audio_port_handle_t selectedDevice = AUDIO_PORT_HANDLE_NONE;
};
struct Track {
  int32_t id = 0;
  uint64_t epoch = 0;
  audio_session_t session = AUDIO_SESSION_NONE;
  audio_io_handle_t output = AUDIO_IO_HANDLE_NONE;
};
android::status_t createTrack(const TrackRequest& request, Track* track);
android::status_t startTrack(const Track& track, bool start);
android::status_t writeTrack(const Track& track, size_t bytes);
void releaseTrack(const Track& track);

// An effect library the script names for an implementation UUID (line
// "library TYPE IMPL PATH", PATH a device path): found by implementation
// UUID, or without one by type.
struct ScriptedLibrary {
  effect_uuid_t type;
  effect_uuid_t impl;
  std::string path;
};
std::optional<ScriptedLibrary> scriptedLibrary(const effect_uuid_t* type, const effect_uuid_t* uuid);

// An effect of the scripted engine for a UUID the script allows; null with
// *status NAME_NOT_FOUND otherwise. (The caller enters "createEffect".)
std::unique_ptr<EffectEngine> createScriptedEffect(
    const effect_uuid_t* type, const effect_uuid_t* uuid, int32_t session, int32_t io,
    bool notifyFramesProcessed, const android::wp<android::AudioEffect::IAudioEffectCallback>& callback,
    android::status_t* status);

}  // namespace torvane::audio::server
