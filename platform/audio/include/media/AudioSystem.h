// android::AudioSystem: the audio client library's calls to the audio server
// and the audio policy (here the audio server model of this process,
// torvane/audio/server_model.h): HAL parameters, the port list, device
// connections and the port callbacks.
#pragma once

#include <android/media/audio/common/AudioPort.h>
#include <system/audio.h>
#include <utils/Errors.h>
#include <utils/RefBase.h>
#include <utils/String8.h>

namespace android {

class AudioSystem {
 public:
  // key=value text to the audio HAL, on an I/O handle (0: global).
  static status_t setParameters(audio_io_handle_t ioHandle, const String8& keyValuePairs);
  static status_t setParameters(const String8& keyValuePairs);
  // The HAL's reply as key=value text ("" when the server is down).
  static String8 getParameters(audio_io_handle_t ioHandle, const String8& keys);
  static String8 getParameters(const String8& keys);

  // Told of port and patch changes and of the server's death. Called on a
  // thread of the audio client, never inside the call that caused them. A
  // callback stays registered across a server restart.
  class AudioPortCallback : public virtual RefBase {
   public:
    AudioPortCallback() = default;
    ~AudioPortCallback() override = default;
    virtual void onAudioPortListUpdate() = 0;
    virtual void onAudioPatchListUpdate() = 0;
    virtual void onServiceDied() = 0;
  };
  // INVALID_OPERATION when already registered, BAD_VALUE for null.
  static status_t addAudioPortCallback(const sp<AudioPortCallback>& callback);
  static status_t removeAudioPortCallback(const sp<AudioPortCallback>& callback);

  // The ports of a role and type (NONE: all). *num_ports is the array's room
  // on entry and the number of ports on return; ports may be null to ask
  // only for the count. *generation changes whenever the list does.
  static status_t listAudioPorts(audio_port_role_t role, audio_port_type_t type, unsigned int* num_ports,
                                 struct audio_port_v7* ports, unsigned int* generation);

  // Reports a device (from its AIDL port) connected or disconnected.
  static status_t setDeviceConnectionState(audio_policy_dev_state_t state,
                                           const media::audio::common::AudioPort& port,
                                           audio_format_t encodedFormat, bool deviceSwitch);
};

}  // namespace android
