// One instance of a real AIDL effect library, driven as the platform's
// audio server drives it: created through the effect factory, opened at
// 48 kHz stereo float with 960 frames, START and STOP for enabled, audio
// through the queues with the effect client, legacy parameter records
// wrapped whole in the vendor extension, and closed and destroyed with the
// engine. Binder refusals come back as negative statuses.
#pragma once

#include <aidl/android/hardware/audio/effect/IEffect.h>
#include <system/audio_effect.h>
#include <torvane/audio/effect_client.h>
#include <torvane/audio/effect_engine.h>
#include <torvane/audio/effect_factory.h>
#include <utils/Errors.h>

#include <cstddef>
#include <memory>
#include <string>

namespace torvane::audio {

class LibraryEffectEngine : public EffectEngine {
 public:
  using AudioUuid = EffectFactory::AudioUuid;
  using Descriptor = EffectFactory::Descriptor;
  using IEffect = EffectFactory::IEffect;

  static constexpr int32_t kSampleRate = 48000;
  static constexpr int64_t kFrames = 960;

  // Loads the library at `libraryPath` (a device path) and opens an
  // instance of `implUuid` on `session` and `ioHandle`; null with *status
  // (NO_INIT, or the refusal) when that fails.
  static std::unique_ptr<LibraryEffectEngine> create(const std::string& libraryPath,
                                                     const AudioUuid& implUuid, int32_t session,
                                                     int32_t ioHandle, android::status_t* status);
  ~LibraryEffectEngine() override;
  LibraryEffectEngine(const LibraryEffectEngine&) = delete;
  LibraryEffectEngine& operator=(const LibraryEffectEngine&) = delete;

  const Descriptor& descriptor() const override { return mDescriptor; }
  android::status_t setEnabled(bool enabled) override;
  bool enabled() const override { return mEnabled; }
  // The record (`size` bytes) as one vendor-extension parameter.
  android::status_t setParameter(const effect_param_t* record, size_t size) override;
  // Asks with the record's header and parameter; the answer's status, value
  // size and value go into the record, whose psize and vsize are the room.
  android::status_t getParameter(effect_param_t* record, size_t size) override;
  // One buffer through the instance (at most one queue of floats).
  android::status_t process(const float* in, float* out, size_t floats) override;

 private:
  LibraryEffectEngine() = default;

  EffectFactory mFactory;
  std::shared_ptr<IEffect> mEffect;
  std::unique_ptr<EffectClient> mClient;
  Descriptor mDescriptor;
  bool mEnabled = false;
};

// The status a binder refusal stands for (OK for an ok status).
android::status_t StatusFromBinder(const ::ndk::ScopedAStatus& status);

}  // namespace torvane::audio
