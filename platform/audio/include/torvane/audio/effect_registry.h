// The effects the audio server model can create: implementation UUIDs
// mapped to the effect libraries that serve them (on the device, the audio
// server's effect configuration).
#pragma once

#include <media/AudioEffect.h>
#include <system/audio_effect.h>
#include <torvane/audio/effect_engine.h>
#include <utils/Errors.h>

#include <memory>
#include <string>

namespace torvane::audio {

// Serve `implUuid` of type `typeUuid` from the library at `libraryPath`
// (a device path, loaded through the path root when an effect is made).
void registerEffectLibrary(const effect_uuid_t& typeUuid, const effect_uuid_t& implUuid,
                           const std::string& libraryPath);
void clearEffectLibraries();

// A new engine for the implementation `uuid`, or, without one, for the first
// implementation registered for `type`; for an effect no library serves, the
// audio server model's scripted engine when its script allows the UUID.
// Null with *status NAME_NOT_FOUND for an unknown effect, the failure
// scripted for "createEffect", or the engine's refusal.
std::unique_ptr<EffectEngine> createEffectEngine(
    const effect_uuid_t* type, const effect_uuid_t* uuid, int32_t session, int32_t ioHandle,
    android::status_t* status, bool notifyFramesProcessed = false,
    const android::wp<android::AudioEffect::IAudioEffectCallback>& callback = nullptr);

// Test and script hook: one buffer through the effect behind `effect`, as
// the audio server streams it. NO_INIT when the effect was not created.
android::status_t streamBuffer(android::AudioEffect& effect, const float* in, float* out, size_t floats);

}  // namespace torvane::audio
