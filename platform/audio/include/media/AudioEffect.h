// android::AudioEffect: the platform's effect client class. One object
// stands for one effect instance in the audio server (here the model in
// this process); it is released with its last strong reference.
#pragma once

#include <android/content/AttributionSourceState.h>
#include <media/AudioDeviceTypeAddr.h>
#include <system/audio.h>
#include <system/audio_effect.h>
#include <utils/Errors.h>
#include <utils/RefBase.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace android {
class AudioEffect;
}
namespace torvane::audio {
class EffectEngine;
android::status_t streamBuffer(android::AudioEffect& effect, const float* in, float* out, size_t floats);
}  // namespace torvane::audio

namespace android {

class AudioEffect : public virtual RefBase {
 public:
  // Told of what happens to the effect. All default to doing nothing.
  class IAudioEffectCallback : public virtual RefBase {
   public:
    virtual void onControlStatusChanged(bool /*isGranted*/) {}
    virtual void onEnableStatusChanged(bool /*isEnabled*/) {}
    virtual void onParameterChanged(std::vector<uint8_t> /*param*/) {}
    virtual void onSubscribedLevelChanged(uint32_t /*level*/) {}
    virtual void onFramesProcessed(int32_t /*framesProcessed*/) {}
    virtual void onError(status_t /*errorCode*/) {}
  };

  explicit AudioEffect(const content::AttributionSourceState& attributionSource);
  ~AudioEffect() override;

  // Creates the effect by implementation UUID (or, without one, by type).
  // NAME_NOT_FOUND for an effect nobody serves; INVALID_OPERATION when set
  // twice.
  status_t set(const effect_uuid_t* type, const effect_uuid_t* uuid = nullptr, int32_t priority = 0,
               const wp<IAudioEffectCallback>& callback = nullptr,
               audio_session_t sessionId = AUDIO_SESSION_OUTPUT_MIX,
               audio_io_handle_t io = AUDIO_IO_HANDLE_NONE, const AudioDeviceTypeAddr& device = {},
               bool probe = false, bool notifyFramesProcessed = false);
  // The same with UUIDs as text (null or "" for none); BAD_VALUE for text
  // that is not a UUID.
  status_t set(const char* typeStr, const char* uuidStr = nullptr, int32_t priority = 0,
               const wp<IAudioEffectCallback>& callback = nullptr,
               audio_session_t sessionId = AUDIO_SESSION_OUTPUT_MIX,
               audio_io_handle_t io = AUDIO_IO_HANDLE_NONE, const AudioDeviceTypeAddr& device = {},
               bool probe = false, bool notifyFramesProcessed = false);
  // NO_INIT until set succeeded.
  status_t initCheck() const;
  bool getEnabled() const;

  virtual status_t setEnabled(bool enabled);
  // A record as the platform lays it out: 12 + pad4(psize) + vsize bytes.
  virtual status_t setParameter(effect_param_t* param);
  virtual status_t setParameterDeferred(effect_param_t* param);
  virtual status_t setParameterCommit();
  // Fills the value (vsize is the room) and the status.
  virtual status_t getParameter(effect_param_t* param);
  virtual status_t command(uint32_t cmdCode, uint32_t cmdSize, void* cmdData, uint32_t* replySize,
                           void* replyData);
  virtual status_t getConfigs(void* inputConfig, void* outputConfig);
  virtual void controlStatusChanged(bool controlGranted);
  virtual void enableStatusChanged(bool enabled);
  virtual void commandExecuted(int32_t cmdCode, const std::vector<uint8_t>& cmdData,
                               const std::vector<uint8_t>& replyData);
  virtual void framesProcessed(int32_t frames);

 private:
  friend status_t torvane::audio::streamBuffer(AudioEffect& effect, const float* in, float* out,
                                               size_t floats);

  content::AttributionSourceState mAttributionSource;
  mutable std::mutex mLock;
  status_t mStatus = NO_INIT;
  std::unique_ptr<torvane::audio::EffectEngine> mEngine;
  uint64_t mEpoch = 0;  // the audio server incarnation the effect lives in
  wp<IAudioEffectCallback> mCallback;
};

}  // namespace android
