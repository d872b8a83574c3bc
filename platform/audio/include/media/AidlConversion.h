// The platform's legacy -> AIDL conversions the audio client library offers.
#pragma once

#include <android/media/audio/common/AudioPort.h>
#include <media/AidlConversionUtil.h>
#include <sys/types.h>
#include <system/audio.h>

#include <cstdint>

namespace android {

// BAD_VALUE for a uid beyond int32.
ConversionResult<int32_t> legacy2aidl_uid_t_int32_t(uid_t legacy);

// A legacy port and its direction (input or output) to the AIDL port.
// BAD_VALUE for a device type without an AIDL form, a device of the other
// direction, an unterminated name or address, or an unknown port type.
ConversionResult<media::audio::common::AudioPort> legacy2aidl_audio_port_v7_AudioPort(
    const audio_port_v7& legacy, bool isInput);

// The AIDL description of a legacy device type, and back (BAD_VALUE when
// there is none).
ConversionResult<media::audio::common::AudioDeviceDescription>
legacy2aidl_audio_devices_t_AudioDeviceDescription(audio_devices_t legacy);
ConversionResult<audio_devices_t> aidl2legacy_AudioDeviceDescription_audio_devices_t(
    const media::audio::common::AudioDeviceDescription& aidl);

}  // namespace android
