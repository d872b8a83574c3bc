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
  return setParameters(AUDIO_IO_HANDLE_NONE, keyValuePairs);
}

String8 AudioSystem::getParameters(audio_io_handle_t ioHandle, const String8& keys) {
  return String8(model::getParameters(ioHandle, keys.c_str()).c_str());
}

String8 AudioSystem::getParameters(const String8& keys) { return getParameters(AUDIO_IO_HANDLE_NONE, keys); }

status_t AudioSystem::addAudioPortCallback(const sp<AudioPortCallback>& callback) {
  return model::addPortCallback(callback);
}

status_t AudioSystem::removeAudioPortCallback(const sp<AudioPortCallback>& callback) {
  return model::removePortCallback(callback);
}

status_t AudioSystem::listAudioPorts(audio_port_role_t role, audio_port_type_t type, unsigned int* num_ports,
                                     struct audio_port_v7* ports, unsigned int* generation) {
  return model::listPorts(role, type, num_ports, ports, generation);
}

status_t AudioSystem::setDeviceConnectionState(audio_policy_dev_state_t state,
                                               const media::audio::common::AudioPort& port,
                                               audio_format_t /*encodedFormat*/, bool /*deviceSwitch*/) {
  if (port.ext.tag != media::audio::common::AudioPortExt::Tag::device) {
    ALOGE("setDeviceConnectionState: port %d is not a device port", port.id);
    return BAD_VALUE;
  }
  ConversionResult<audio_devices_t> type =
      aidl2legacy_AudioDeviceDescription_audio_devices_t(port.ext.device.device.type);
  if (!type.ok()) {
    ALOGE("setDeviceConnectionState: device of port %d has no legacy type", port.id);
    return BAD_VALUE;
  }
  return model::setDeviceConnection(state, *type, port.ext.device.device.address, port.name);
}

}  // namespace android
