// TvnLegacyEffect drives one of the maker's legacy effect libraries through
// the legacy effect library interface: it loads the library from
// "/vendor/lib/soundfx", creates one effect in it and passes commands and
// buffers to it. TvnEffectParamConverter sends AIDL vendor-extension
// parameters to such an effect as EFFECT_CMD_SET_PARAM and
// EFFECT_CMD_GET_PARAM. Nothing in the system calls them: they are part of
// each effect library's exported interface, so they keep default
// visibility (each library binds its own calls to its own copy).
#pragma once

#include <aidl/android/hardware/audio/effect/Parameter.h>
#include <hardware/audio_effect.h>
#include <tvneffect/vocabulary.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#define TVN_LEGACY_EXPORT __attribute__((visibility("default")))

namespace torvane::effect {

// The configuration sent once, before the first ENABLE: 960 frames at
// 48 kHz, 5.1 float in (read), stereo float out (write).
TVN_LEGACY_EXPORT extern const effect_config_t gDefaultConfig;

// Results are 0 or a negative errno value (-22 for invalid use).
// The mutex serialises loading, creation, descriptor reads, enable,
// command and process. releaseEffect and unloadLibrary do not take it: the
// caller must not run them alongside the other calls.
class TVN_LEGACY_EXPORT TvnLegacyEffect {
 public:
  enum State : int32_t {
    STATE_NEW = -1,
    STATE_LOADED = 0,
    STATE_CREATED = 1,
    STATE_CONFIGURED = 2,
    STATE_ENABLED = 3,
    STATE_DISABLED = 4,
    STATE_RELEASED = 5,
  };

  TvnLegacyEffect();
  ~TvnLegacyEffect();
  TvnLegacyEffect(const TvnLegacyEffect&) = delete;
  TvnLegacyEffect& operator=(const TvnLegacyEffect&) = delete;

  // Loads "/vendor/lib/soundfx/<library of type>" (under the path root).
  int init(tvneffect::tvn_effect_type_e type);
  int loadLibrary(const char* path);
  void unloadLibrary();
  bool checkLibrary();
  int createEffect(const effect_uuid_t& uuid, int32_t sessionId, int32_t ioId, int32_t value);
  int getDescriptor(effect_descriptor_t* descriptor);
  int enable(bool on);
  int command(uint32_t code, uint32_t size, void* data, uint32_t* replySize, void* reply);
  int process(audio_buffer_t* in, audio_buffer_t* out);
  int releaseEffect();
  // "8-4-4-4-12" hex text into *uuid: 0, or -22 for fewer than ten fields.
  static int stringToUuid(const char* text, effect_uuid_t* uuid);

  int32_t state() const { return mState; }
  const std::string& libraryPath() const { return mLibraryPath; }
  int32_t sessionId() const { return mSessionId; }
  int32_t ioId() const { return mIoId; }
  int32_t value() const { return mValue; }

 private:
  int releaseEffectLocked();

  void* mLibHandle = nullptr;
  audio_effect_library_t* mLibrary = nullptr;
  effect_handle_t mHandle = nullptr;
  std::string mLibraryPath;
  bool mInitialised = false;
  int32_t mState = STATE_NEW;
  int32_t mSessionId = -1;
  int32_t mIoId = -1;
  int32_t mValue = -1;
  effect_config_t mConfig;
  std::mutex mMutex;
};

class TVN_LEGACY_EXPORT TvnEffectParamConverter {
 public:
  using Parameter = ::aidl::android::hardware::audio::effect::Parameter;

  explicit TvnEffectParamConverter(std::shared_ptr<TvnLegacyEffect> effect) : mEffect(std::move(effect)) {}

  // The record in param's vendor extension as EFFECT_CMD_SET_PARAM: 0, -12
  // no memory, -22 no effect or a refused record, else the command's
  // result or the effect's reply status.
  int setParametersToLegacyEffect(const Parameter& param);
  // The request as EFFECT_CMD_GET_PARAM, the reply record into *out: 0,
  // -12, -22 (no effect, refused request, failed command, a reply beyond
  // its bytes).
  int getParametersFromLegacyEffect(const Parameter& request, Parameter* out);
  // The request a vendor-effect id carries; a default Parameter otherwise.
  Parameter createParameterFromId(const Parameter::Id& id);
  void dumpEffectParam(const effect_param_t* param, const char* label);

 private:
  std::shared_ptr<TvnLegacyEffect> mEffect;
};

}  // namespace torvane::effect
