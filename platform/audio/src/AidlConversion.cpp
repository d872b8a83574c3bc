// Converts audio values between their legacy C and AIDL forms and gives status codes a readable
// text. Device types go both ways through one constant table, searched from the top for an exact
// match. The port conversion uses the legacy-to-AIDL half of that lookup for device ports and
// fails when it fails. A value with no counterpart comes back as a BAD_VALUE result, never as a
// substitute, and no call depends on an earlier one.
#define LOG_TAG "AidlConversion"

#include <log/log.h>
#include <media/AidlConversion.h>

#include <cstring>
#include <limits>

namespace android {

namespace {

using media::audio::common::AudioDeviceDescription;
using media::audio::common::AudioDeviceType;

struct DeviceRow {
  audio_devices_t legacy;
  AudioDeviceType type;
  // Refers to the string without copying it, so that string must live as long as the static table.
  const std::string& connection;
};

const std::string kNone;

const DeviceRow* Rows(size_t* count) {
  // Both searches return the first match, so a new row needs a legacy value and a type and
  // connection pair that no other row has; otherwise a device would not survive the round trip.
  static const DeviceRow rows[] = {
      {AUDIO_DEVICE_OUT_SPEAKER, AudioDeviceType::OUT_SPEAKER, kNone},
      {AUDIO_DEVICE_OUT_WIRED_HEADSET, AudioDeviceType::OUT_HEADSET,
       AudioDeviceDescription::CONNECTION_ANALOG},
      {AUDIO_DEVICE_OUT_WIRED_HEADPHONE, AudioDeviceType::OUT_HEADPHONE,
       AudioDeviceDescription::CONNECTION_ANALOG},
      {AUDIO_DEVICE_OUT_BLUETOOTH_A2DP, AudioDeviceType::OUT_DEVICE,
       AudioDeviceDescription::CONNECTION_BT_A2DP},
      {AUDIO_DEVICE_OUT_HDMI, AudioDeviceType::OUT_DEVICE, AudioDeviceDescription::CONNECTION_HDMI},
      {AUDIO_DEVICE_OUT_USB_DEVICE, AudioDeviceType::OUT_DEVICE, AudioDeviceDescription::CONNECTION_USB},
      {AUDIO_DEVICE_OUT_LINE, AudioDeviceType::OUT_DEVICE, AudioDeviceDescription::CONNECTION_ANALOG},
      {AUDIO_DEVICE_OUT_HDMI_ARC, AudioDeviceType::OUT_DEVICE, AudioDeviceDescription::CONNECTION_HDMI_ARC},
      {AUDIO_DEVICE_OUT_HDMI_EARC, AudioDeviceType::OUT_DEVICE, AudioDeviceDescription::CONNECTION_HDMI_EARC},
      {AUDIO_DEVICE_OUT_SPDIF, AudioDeviceType::OUT_DEVICE, AudioDeviceDescription::CONNECTION_SPDIF},
      {AUDIO_DEVICE_OUT_FM, AudioDeviceType::OUT_FM, kNone},
      {AUDIO_DEVICE_OUT_DEFAULT, AudioDeviceType::OUT_DEFAULT, kNone},
      {AUDIO_DEVICE_IN_BUILTIN_MIC, AudioDeviceType::IN_MICROPHONE, kNone},
      {AUDIO_DEVICE_IN_HDMI, AudioDeviceType::IN_DEVICE, AudioDeviceDescription::CONNECTION_HDMI},
      {AUDIO_DEVICE_IN_USB_DEVICE, AudioDeviceType::IN_DEVICE, AudioDeviceDescription::CONNECTION_USB},
      {AUDIO_DEVICE_IN_TV_TUNER, AudioDeviceType::IN_TV_TUNER, kNone},
      {AUDIO_DEVICE_IN_LINE, AudioDeviceType::IN_DEVICE, AudioDeviceDescription::CONNECTION_ANALOG},
      {AUDIO_DEVICE_IN_SPDIF, AudioDeviceType::IN_DEVICE, AudioDeviceDescription::CONNECTION_SPDIF},
      {AUDIO_DEVICE_IN_HDMI_ARC, AudioDeviceType::IN_DEVICE, AudioDeviceDescription::CONNECTION_HDMI_ARC},
      {AUDIO_DEVICE_IN_DEFAULT, AudioDeviceType::IN_DEFAULT, kNone},
  };
  *count = sizeof rows / sizeof rows[0];
  return rows;
}

// Looks no further than room bytes, so an array filled to its last byte without a terminator is
// detected without reading past it.
bool Terminated(const char* text, size_t room) { return std::memchr(text, '\0', room) != nullptr; }

}  // namespace

std::string conversionStatusText(status_t status) {
  switch (status) {
    case OK:
      return "OK";
    case UNKNOWN_ERROR:
      return "UNKNOWN_ERROR";
    case NO_MEMORY:
      return "NO_MEMORY";
    case INVALID_OPERATION:
      return "INVALID_OPERATION";
    case BAD_VALUE:
      return "BAD_VALUE";
    case BAD_TYPE:
      return "BAD_TYPE";
    case NAME_NOT_FOUND:
      return "NAME_NOT_FOUND";
    case PERMISSION_DENIED:
      return "PERMISSION_DENIED";
    case NO_INIT:
      return "NO_INIT";
    case ALREADY_EXISTS:
      return "ALREADY_EXISTS";
    case DEAD_OBJECT:
      return "DEAD_OBJECT";
    default:
      // Other statuses are taken as negated errno values, so -110 reads "-110 (Connection timed
      // out)". UNKNOWN_ERROR, the lowest int32, has its own case above and is never negated here.
      return std::to_string(status) + " (" + std::strerror(-status) + ")";
  }
}

ConversionResult<int32_t> legacy2aidl_uid_t_int32_t(uid_t legacy) {
  // Above 2147483647 the cast below would give a negative id, so 2147483648 is already refused.
  if (legacy > static_cast<uid_t>(std::numeric_limits<int32_t>::max())) {
    return ConversionResult<int32_t>::failure(BAD_VALUE);
  }
  return static_cast<int32_t>(legacy);
}

ConversionResult<AudioDeviceDescription> legacy2aidl_audio_devices_t_AudioDeviceDescription(
    audio_devices_t legacy) {
  size_t n;
  const DeviceRow* rows = Rows(&n);
  for (size_t i = 0; i < n; ++i) {
    // Compares the whole value, so several device bits combined match no row.
    if (rows[i].legacy == legacy) return AudioDeviceDescription{rows[i].type, rows[i].connection};
  }
  return ConversionResult<AudioDeviceDescription>::failure(BAD_VALUE);
}

ConversionResult<audio_devices_t> aidl2legacy_AudioDeviceDescription_audio_devices_t(
    const AudioDeviceDescription& aidl) {
  size_t n;
  const DeviceRow* rows = Rows(&n);
  for (size_t i = 0; i < n; ++i) {
    // The type alone is ambiguous: seven rows share OUT_DEVICE, and only the connection tells HDMI
    // from USB.
    if (rows[i].type == aidl.type && rows[i].connection == aidl.connection) return rows[i].legacy;
  }
  return ConversionResult<audio_devices_t>::failure(BAD_VALUE);
}

// Carries over the id, name, direction and the part specific to the port type. The caller supplies
// the direction, which is checked only for device ports.
ConversionResult<media::audio::common::AudioPort> legacy2aidl_audio_port_v7_AudioPort(
    const audio_port_v7& legacy, bool isInput) {
  using Result = ConversionResult<media::audio::common::AudioPort>;
  using Tag = media::audio::common::AudioPortExt::Tag;
  // Must come before the name is assigned below, since building a string from it reads up to the
  // terminator.
  if (!Terminated(legacy.name, sizeof legacy.name)) return Result::failure(BAD_VALUE);
  media::audio::common::AudioPort port;
  port.id = legacy.id;
  port.name = legacy.name;
  port.isInput = isInput;
  switch (legacy.type) {
    case AUDIO_PORT_TYPE_NONE:
      break;
    case AUDIO_PORT_TYPE_DEVICE: {
      if (!Terminated(legacy.ext.device.address, sizeof legacy.ext.device.address)) {
        return Result::failure(BAD_VALUE);
      }
      // A device of the other direction is refused, as the platform does.
      if (isInput != audio_is_input_device(legacy.ext.device.type) &&
          legacy.ext.device.type != AUDIO_DEVICE_NONE) {
        return Result::failure(BAD_VALUE);
      }
      // AUDIO_DEVICE_NONE passes the direction check but has no row in the table, so it is logged
      // and refused here.
      ConversionResult<AudioDeviceDescription> type =
          legacy2aidl_audio_devices_t_AudioDeviceDescription(legacy.ext.device.type);
      if (!type.ok()) {
        ALOGE("no AIDL form of device type %#x", legacy.ext.device.type);
        return Result::failure(BAD_VALUE);
      }
      // The tag says which member of ext counts, so each case sets it together with that member.
      port.ext.tag = Tag::device;
      port.ext.device.device.type = *type;
      port.ext.device.device.address = legacy.ext.device.address;
      break;
    }
    case AUDIO_PORT_TYPE_MIX:
      port.ext.tag = Tag::mix;
      port.ext.mix.handle = legacy.ext.mix.handle;
      break;
    case AUDIO_PORT_TYPE_SESSION:
      port.ext.tag = Tag::session;
      port.ext.session = legacy.ext.session.session;
      break;
    default:
      return Result::failure(BAD_VALUE);
  }
  return port;
}

}  // namespace android
