// Test API of the audio server model (torvane/audio/server_model.h): what
// the server allows, answers and does, and what it holds. The same can be
// scripted for another program by a file (kScriptPath, below).
#pragma once

#include <media/AudioCommonTypes.h>
#include <media/AudioDeviceTypeAddr.h>
#include <system/audio.h>
#include <system/audio_effect.h>
#include <system/audio_policy.h>
#include <utils/Errors.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace torvane::audio::server {

// Registers "media.audio_flinger" and "media.audio_policy" from a domain of
// its own, each after its delay (0: before start returns). Once per process
// and path root: the services are visible to every process of the root.
struct ServiceDelays {
  std::chrono::milliseconds flinger{0};
  std::chrono::milliseconds policy{0};
};
void startServices(ServiceDelays delays = {});
// Kills the server's domain: the services leave the service manager, old
// tracks and effects answer DEAD_OBJECT, every port callback is told
// onServiceDied (and kept), new sessions and handles get new numbers, the
// services are registered again after their delays (while the audio flinger
// is absent, calls answer DEAD_OBJECT).
void restart();
int restarts();

// Forgets tracks, effects, patches, port configs, scripted behaviour and
// callbacks, and restores the default port list and policy. The services
// stay as they are.
void reset();

// Effects the scripted engine creates, by type or implementation UUID.
void allowEffect(const effect_uuid_t& uuid);
// The answer a get of `param` gives on effects of `uuid` (else the last
// value set for that parameter, else an error).
void scriptParameter(const effect_uuid_t& uuid, const std::vector<uint8_t>& param,
                     const std::vector<uint8_t>& value);
// `call` answers `status` the next `times` calls (-1: always; 0 clears).
// Names: "setParameters", "getParameters", "listAudioPorts",
// "setDeviceConnectionState", "addAudioPortCallback", "createTrack",
// "startTrack", "write", "createEffect", "setEnabled", "setParameter",
// "getParameter", "listAudioPatches", "createAudioPatch",
// "releaseAudioPatch", "setAudioPortConfig",
// "getVolumeGroupFromAudioAttributes", "addAudioVolumeGroupCallback",
// "getDevicesForAttributes", "getStreamVolumeIndex".
void failCall(const std::string& call, android::status_t status, int times = -1);
// Frames-processed callbacks: after each enable, effects created with the
// notification flag are told `frames` (0, the default: never).
void setFramesProcessed(int32_t frames);

// The port list; a change bumps the generation and tells the callbacks.
std::vector<audio_port_v7> ports();
void setPorts(const std::vector<audio_port_v7>& ports);
// A device port as the model lists it.
audio_port_v7 devicePort(audio_port_handle_t id, audio_devices_t type, const std::string& name,
                         const std::string& address = "");
// The generation moves on after each of the next `queries` list queries,
// as if the list changed between them.
void changeGenerationOnQueries(int queries);
unsigned int generation();
void notifyPatchListUpdate();

// The patches the server holds, in creation order (a replaced patch keeps
// its place). A restart drops them all, as a new audio server has none.
std::vector<audio_patch> patches();
// Every create and release asked for, in order, with its answer and the
// number of HAL texts received before it (so a test can tell the order of
// patch work and HAL texts).
struct PatchCall {
  enum What { kCreate, kRelease } what;
  audio_patch_handle_t handle;  // the new one for a create that succeeded, else the one asked for
  android::status_t status;
  size_t halTextsBefore;
};
std::vector<PatchCall> patchCalls();
// Every port configuration applied by setAudioPortConfig, in order.
std::vector<audio_port_config> portConfigs();

// The policy. Volume groups by usage (default: media 3; any other usage
// falls back to group 0, or NAME_NOT_FOUND without the fall-back).
void setVolumeGroup(audio_usage_t usage, android::volume_group_t group);
// Tells every volume-group callback, on the callback thread.
void notifyVolumeGroupChanged(android::volume_group_t group, int32_t flags = 0);
size_t volumeGroupCallbackCount();
// The devices attributes of `usage` are routed to (default: media to the
// speaker; other usages to nothing).
void setRouting(audio_usage_t usage, const android::AudioDeviceTypeAddrVector& devices);
// A stream's volume index on a device (default 0), and the attenuation in
// dB of an index on a device (default (index - 100) / 2).
void setStreamVolumeIndex(audio_stream_type_t stream, audio_devices_t device, int index);
void setStreamVolumeDb(audio_stream_type_t stream, int index, audio_devices_t device, float db);

// The audio system calls the model keeps a record of, in order, each with
// the number of HAL texts received before it: "setForceUse U C",
// "setMasterMute 0|1", "getInputBufferSize RATE FORMAT MASK",
// "setVolumeCurvePoint S I MB", "setDeviceConnectionState STATE TYPE ADDRESS",
// "releaseTrack stream S started 0|1 bytes N".
struct SystemCall {
  std::string text;
  size_t halTextsBefore;
  std::chrono::steady_clock::time_point at;
};
std::vector<SystemCall> systemCalls();
// The music stream's volume curve as the policy holds it now (index 0..100;
// default: (index - 100) x 60 mB).
std::vector<int> volumeCurve(audio_stream_type_t stream);

struct EffectState {
  int32_t id;
  effect_uuid_t type;
  effect_uuid_t uuid;
  int32_t session;
  int32_t io;
  bool enabled;
  bool alive;
  std::vector<std::vector<uint8_t>> records;  // every record set, whole, in order
};
std::vector<EffectState> effects();

struct TrackState {
  int32_t id;
  audio_session_t session;
  audio_io_handle_t output;
  audio_port_handle_t selectedDevice;
  audio_stream_type_t stream;
  bool started;
  uint64_t bytesWritten;
  bool alive;
};
std::vector<TrackState> tracks();

// The port callbacks registered.
size_t portCallbackCount();
// Waits until the callback thread has run everything posted so far.
bool waitCallbacksIdle(std::chrono::milliseconds timeout);

// The script file the model reads when it starts in a process (device
// path under the path root). One directive a line, '#' starts a comment:
//   program NAME|*             following lines apply to that program only
//   effect UUID                the scripted engine creates this effect
//   param UUID PHEX VHEX       its answer to a get of parameter PHEX
//   fail CALL STATUS [TIMES]   failCall
//   reply KEY TEXT             the HAL's answer to a read of KEY
//   reply@IO KEY TEXT          the same on I/O handle IO only
//   frames N                   setFramesProcessed
//   services MS MS             startServices with these delays
//   restart MS                 one restart MS after the model starts
inline constexpr const char* kScriptPath = "/data/vendor/audioserver/model.script";
// What the scripted engine was told, one line an event, appended to a file
// under the path root so that another process (a test of a program, a
// demonstration) can read it:
//   create ID UUID session S io IO
//   enable ID 0|1
//   param ID HEX               the whole record as set
//   release ID
inline constexpr const char* kEffectLogPath = "/data/vendor/audioserver/effects.log";
// Applies a script text now (the file's form); false with a log line for a
// line it does not understand (the lines before it stay applied).
bool applyScript(const std::string& text);

}  // namespace torvane::audio::server
