// android::AudioSystem: the audio client library's calls to the audio server
// and the audio policy (here the audio server model of this process,
// torvane/audio/server_model.h): HAL parameters, the port list, device
// connections and the port callbacks; the patch list and port configs; the
// policy's routing, stream volumes and volume groups.
#pragma once

#include <android/media/INativeAudioVolumeGroupCallback.h>
#include <android/media/audio/common/AudioPort.h>
#include <media/AudioCommonTypes.h>
#include <media/AudioDeviceTypeAddr.h>
#include <system/audio.h>
#include <system/audio_policy.h>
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

  // The audio patches, as listAudioPorts: *num_patches is the room on entry
  // and the count on return; the generation is the one of the port list.
  static status_t listAudioPatches(unsigned int* num_patches, struct audio_patch* patches,
                                   unsigned int* generation);
  // Creates a patch (*handle NONE) or replaces the patch *handle names; on
  // success *handle holds its handle. BAD_VALUE for no source or sink, more
  // than 16, or a device end naming no port of the list.
  static status_t createAudioPatch(const struct audio_patch* patch, audio_patch_handle_t* handle);
  // BAD_VALUE for a handle the server does not hold.
  static status_t releaseAudioPatch(audio_patch_handle_t handle);
  // Applies a port configuration (gain, format...) to a port of the list.
  static status_t setAudioPortConfig(const struct audio_port_config* config);

  static status_t getVolumeGroupFromAudioAttributes(const audio_attributes_t& attributes,
                                                    volume_group_t& group, bool fallbackOnDefault = true);
  // Told on the audio client's callback thread when a group's volume changes.
  static status_t addAudioVolumeGroupCallback(const sp<media::INativeAudioVolumeGroupCallback>& callback);
  static status_t removeAudioVolumeGroupCallback(const sp<media::INativeAudioVolumeGroupCallback>& callback);

  static audio_attributes_t streamTypeToAttributes(audio_stream_type_t stream);
  // The output devices the policy routes these attributes to now.
  static status_t getDevicesForAttributes(const audio_attributes_t& attributes,
                                          AudioDeviceTypeAddrVector* devices, bool forVolume);
  static status_t getStreamVolumeIndex(audio_stream_type_t stream, int* index, audio_devices_t device);
  // The attenuation in dB of a stream's volume index on a device.
  static float getStreamVolumeDB(audio_stream_type_t stream, int index, audio_devices_t device);

  static status_t setForceUse(audio_policy_force_use_t usage, audio_policy_forced_cfg_t config);
  static audio_policy_forced_cfg_t getForceUse(audio_policy_force_use_t usage);
  static status_t setMasterMute(bool mute);
  // AVAILABLE when a device port of this type and address is listed.
  static audio_policy_dev_state_t getDeviceConnectionState(audio_devices_t device, const char* deviceAddress);
  static status_t getInputBufferSize(uint32_t sampleRate, audio_format_t format,
                                     audio_channel_mask_t channelMask, size_t* buffSize);
  // The set's volume curve extension: one attenuation (millibel) per volume
  // index 0..100 of a stream; BAD_VALUE for another index.
  static status_t getVolumeCurvePointAttenuationInMb(audio_stream_type_t stream, int* attenuationMb,
                                                     int index);
  static status_t setVolumeCurvePointAttenuationInMb(audio_stream_type_t stream, int index,
                                                     int attenuationMb);
};

}  // namespace android
