// Forwards the platform's static audio calls to the functions in torvane::audio::server and keeps
// no state of its own. The work done here is adaptation: strings change type, an AIDL device
// description becomes a legacy device type, a null address becomes an empty one, and arguments are
// reordered where the two sides differ. Status codes from the server functions are returned
// unchanged. streamTypeToAttributes() is the exception, as it answers from a fixed table without
// asking the server.
#define LOG_TAG "AudioSystem"

#include <log/log.h>
#include <media/AidlConversion.h>
#include <media/AudioSystem.h>
#include <torvane/audio/server_model.h>

namespace android {

namespace model = torvane::audio::server;

status_t AudioSystem::setParameters(audio_io_handle_t ioHandle, const String8& keyValuePairs) {
  return model::setParameters(ioHandle, keyValuePairs.c_str());
}

status_t AudioSystem::setParameters(const String8& keyValuePairs) {
  // AUDIO_IO_HANDLE_NONE names no particular input or output, so the pairs are not tied to one
  // stream.
  return setParameters(AUDIO_IO_HANDLE_NONE, keyValuePairs);
}

String8 AudioSystem::getParameters(audio_io_handle_t ioHandle, const String8& keys) {
  // A temporary returned by the server call lives until the end of this expression, which is long
  // enough for String8 to copy its characters.
  return String8(model::getParameters(ioHandle, keys.c_str()).c_str());
}

String8 AudioSystem::getParameters(const String8& keys) { return getParameters(AUDIO_IO_HANDLE_NONE, keys); }

status_t AudioSystem::addAudioPortCallback(const sp<AudioPortCallback>& callback) {
  return model::addPortCallback(callback);
}

status_t AudioSystem::removeAudioPortCallback(const sp<AudioPortCallback>& callback) {
  return model::removePortCallback(callback);
}

// The pointers go through as given, with no null check here, so the server function decides what a
// null array, count or generation means. The same holds for listAudioPatches().
status_t AudioSystem::listAudioPorts(audio_port_role_t role, audio_port_type_t type, unsigned int* num_ports,
                                     struct audio_port_v7* ports, unsigned int* generation) {
  return model::listPorts(role, type, num_ports, ports, generation);
}

// Turns an AIDL port into the type, address and name that the server function takes. The encoded
// format and the device switch flag have no effect on the result.
status_t AudioSystem::setDeviceConnectionState(audio_policy_dev_state_t state,
                                               const media::audio::common::AudioPort& port,
                                               audio_format_t /*encodedFormat*/, bool /*deviceSwitch*/) {
  // The type and address below are read from ext.device, which describes the port only when the
  // tag says device, so the tag has to be tested first.
  if (port.ext.tag != media::audio::common::AudioPortExt::Tag::device) {
    ALOGE("setDeviceConnectionState: port %d is not a device port", port.id);
    return BAD_VALUE;
  }
  ConversionResult<audio_devices_t> type =
      aidl2legacy_AudioDeviceDescription_audio_devices_t(port.ext.device.device.type);
  // The conversion fails for a description with no legacy counterpart, and *type may be read only
  // after ok() holds. Such a device is refused here, so the server never hears of it.
  if (!type.ok()) {
    ALOGE("setDeviceConnectionState: device of port %d has no legacy type", port.id);
    return BAD_VALUE;
  }
  return model::setDeviceConnection(state, *type, port.ext.device.device.address, port.name);
}

status_t AudioSystem::listAudioPatches(unsigned int* num_patches, struct audio_patch* patches,
                                       unsigned int* generation) {
  return model::listPatches(num_patches, patches, generation);
}

// The handle filled in here is the one that releaseAudioPatch() takes to end the patch.
status_t AudioSystem::createAudioPatch(const struct audio_patch* patch, audio_patch_handle_t* handle) {
  return model::createPatch(patch, handle);
}

status_t AudioSystem::releaseAudioPatch(audio_patch_handle_t handle) { return model::releasePatch(handle); }

status_t AudioSystem::setAudioPortConfig(const struct audio_port_config* config) {
  return model::setPortConfig(config);
}

// The fallback flag goes along unchanged, so the choice of a default group for attributes without
// a match is made by the server function.
status_t AudioSystem::getVolumeGroupFromAudioAttributes(const audio_attributes_t& attributes,
                                                        volume_group_t& group, bool fallbackOnDefault) {
  return model::volumeGroupOf(attributes, &group, fallbackOnDefault);
}

status_t AudioSystem::addAudioVolumeGroupCallback(
    const sp<media::INativeAudioVolumeGroupCallback>& callback) {
  return model::addVolumeGroupCallback(callback);
}

status_t AudioSystem::removeAudioVolumeGroupCallback(
    const sp<media::INativeAudioVolumeGroupCallback>& callback) {
  return model::removeVolumeGroupCallback(callback);
}

// Only four stream types have an entry. Another one, such as AUDIO_STREAM_RING, gets the zeroed
// struct, which means unknown usage and unknown content type; AUDIO_STREAM_ALARM gets alarm usage
// with sonification content. Flags, source and tags stay zero in every case.
audio_attributes_t AudioSystem::streamTypeToAttributes(audio_stream_type_t stream) {
  audio_attributes_t attributes{};
  switch (stream) {
    case AUDIO_STREAM_MUSIC:
      attributes.usage = AUDIO_USAGE_MEDIA;
      attributes.content_type = AUDIO_CONTENT_TYPE_MUSIC;
      break;
    case AUDIO_STREAM_VOICE_CALL:
      attributes.usage = AUDIO_USAGE_VOICE_COMMUNICATION;
      attributes.content_type = AUDIO_CONTENT_TYPE_SPEECH;
      break;
    case AUDIO_STREAM_ALARM:
      attributes.usage = AUDIO_USAGE_ALARM;
      attributes.content_type = AUDIO_CONTENT_TYPE_SONIFICATION;
      break;
    case AUDIO_STREAM_NOTIFICATION:
      attributes.usage = AUDIO_USAGE_NOTIFICATION;
      attributes.content_type = AUDIO_CONTENT_TYPE_SONIFICATION;
      break;
    default:
      break;
  }
  return attributes;
}

// The volume flag is not used, so a caller asking for volume gets the same devices as one asking
// for routing.
status_t AudioSystem::getDevicesForAttributes(const audio_attributes_t& attributes,
                                              AudioDeviceTypeAddrVector* devices, bool /*forVolume*/) {
  return model::devicesFor(attributes, devices);
}

status_t AudioSystem::getStreamVolumeIndex(audio_stream_type_t stream, int* index, audio_devices_t device) {
  // The server function takes the device before the output pointer, the reverse of the order in
  // this signature.
  return model::streamVolumeIndex(stream, device, index);
}

float AudioSystem::getStreamVolumeDB(audio_stream_type_t stream, int index, audio_devices_t device) {
  return model::streamVolumeDb(stream, index, device);
}

status_t AudioSystem::setForceUse(audio_policy_force_use_t usage, audio_policy_forced_cfg_t config) {
  return model::setForceUse(usage, config);
}

audio_policy_forced_cfg_t AudioSystem::getForceUse(audio_policy_force_use_t usage) {
  return model::forceUse(usage);
}

status_t AudioSystem::setMasterMute(bool mute) { return model::setMasterMute(mute); }

audio_policy_dev_state_t AudioSystem::getDeviceConnectionState(audio_devices_t device,
                                                               const char* deviceAddress) {
  // A null address and an empty one ask the same question, and the server function is always
  // handed a real string.
  return model::deviceConnectionState(device, deviceAddress == nullptr ? "" : deviceAddress);
}

status_t AudioSystem::getInputBufferSize(uint32_t sampleRate, audio_format_t format,
                                         audio_channel_mask_t channelMask, size_t* buffSize) {
  return model::inputBufferSize(sampleRate, format, channelMask, buffSize);
}

status_t AudioSystem::getVolumeCurvePointAttenuationInMb(audio_stream_type_t stream, int* attenuationMb,
                                                         int index) {
  // The index moves ahead of the output pointer here, unlike in this method's own signature.
  return model::volumeCurvePoint(stream, index, attenuationMb);
}

status_t AudioSystem::setVolumeCurvePointAttenuationInMb(audio_stream_type_t stream, int index,
                                                         int attenuationMb) {
  // Both numbers are plain int, so swapping them would still compile; the index comes first on
  // both sides.
  return model::setVolumeCurvePoint(stream, index, attenuationMb);
}

}  // namespace android
