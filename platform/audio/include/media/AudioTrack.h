// android::AudioTrack: a playback track of the audio server (here the model
// of this process). No audio is mixed or played: a blocking write counts
// the bytes and returns at once.
#pragma once

#include <android/content/AttributionSourceState.h>
#include <binder/IMemory.h>
#include <sys/types.h>
#include <system/audio.h>
#include <utils/Errors.h>
#include <utils/RefBase.h>

#include <cstdint>
#include <mutex>

namespace android {

class AudioTrack : public virtual RefBase {
 public:
  enum transfer_type {
    TRANSFER_DEFAULT,
    TRANSFER_CALLBACK,
    TRANSFER_OBTAIN,
    TRANSFER_SYNC,
    TRANSFER_SHARED,
    TRANSFER_SYNC_NOTIF_CALLBACK,
  };

  // Told when the track wants data or reaches a marker (no track here asks).
  class IAudioTrackCallback : public virtual RefBase {
   public:
    virtual void onUnderrun() {}
    virtual void onMarker(uint32_t /*markerPosition*/) {}
    virtual void onNewPos(uint32_t /*newPos*/) {}
    virtual void onStreamEnd() {}
  };
  typedef void (*legacy_callback_t)(int event, void* user, void* info);

  AudioTrack();
  explicit AudioTrack(const content::AttributionSourceState& attributionSource);
  ~AudioTrack() override;

  // Creates the track in the audio server: a new session for
  // AUDIO_SESSION_ALLOCATE, an output for the stream (or the selected
  // device). BAD_VALUE for a format or channel mask the server takes no
  // PCM of, INVALID_OPERATION when set twice.
  status_t set(audio_stream_type_t streamType, uint32_t sampleRate, audio_format_t format,
               audio_channel_mask_t channelMask, size_t frameCount = 0,
               audio_output_flags_t flags = AUDIO_OUTPUT_FLAG_NONE,
               const wp<IAudioTrackCallback>& callback = nullptr, int32_t notificationFrames = 0,
               const sp<IMemory>& sharedBuffer = nullptr, bool threadCanCallJava = false,
               audio_session_t sessionId = AUDIO_SESSION_ALLOCATE,
               transfer_type transferType = TRANSFER_DEFAULT,
               const audio_offload_info_t* offloadInfo = nullptr,
               const content::AttributionSourceState& attributionSource = content::AttributionSourceState(),
               const audio_attributes_t* pAttributes = nullptr, bool doNotReconnect = false,
               float maxRequiredSpeed = 1.0f, audio_port_handle_t selectedDeviceId = AUDIO_PORT_HANDLE_NONE);
  // The form with a plain callback and its cookie.
  status_t set(audio_stream_type_t streamType, uint32_t sampleRate, audio_format_t format,
               uint32_t channelMask, size_t frameCount, audio_output_flags_t flags, legacy_callback_t cbf,
               void* user, int32_t notificationFrames = 0, const sp<IMemory>& sharedBuffer = nullptr,
               bool threadCanCallJava = false, audio_session_t sessionId = AUDIO_SESSION_ALLOCATE,
               transfer_type transferType = TRANSFER_DEFAULT,
               const audio_offload_info_t* offloadInfo = nullptr,
               const content::AttributionSourceState& attributionSource = content::AttributionSourceState(),
               const audio_attributes_t* pAttributes = nullptr, bool doNotReconnect = false,
               float maxRequiredSpeed = 1.0f, audio_port_handle_t selectedDeviceId = AUDIO_PORT_HANDLE_NONE);

  // NO_INIT until set succeeded, else set's status.
  status_t initCheck() const;
  // DEAD_OBJECT once the audio server restarted under the track.
  status_t start();
  void stop();
  bool stopped() const;
  // Bytes taken (all of them), or a negative status: NO_INIT before set,
  // BAD_VALUE for a null buffer, DEAD_OBJECT after a server restart.
  ssize_t write(const void* buffer, size_t size, bool blocking = true);

  audio_io_handle_t getOutput() const;
  audio_session_t getSessionId() const;
  audio_port_handle_t getSelectedDeviceId() const;

 private:
  content::AttributionSourceState mAttributionSource;
  mutable std::mutex mLock;
  status_t mStatus = NO_INIT;
  int32_t mTrackId = 0;  // in the audio server model, 0 before set
  uint64_t mEpoch = 0;   // the server incarnation the track lives in
  audio_session_t mSessionId = AUDIO_SESSION_NONE;
  audio_io_handle_t mOutput = AUDIO_IO_HANDLE_NONE;
  audio_port_handle_t mSelectedDevice = AUDIO_PORT_HANDLE_NONE;
  bool mStarted = false;
};

}  // namespace android
