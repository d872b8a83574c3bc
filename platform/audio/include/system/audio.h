// The legacy audio types of the platform: sessions, I/O handles, streams,
// formats, channel masks, devices, ports, patches and attributes. Values are
// the platform's; only the ones this tree names are listed.
#pragma once

#include <stdint.h>

// In C++ the enums take every value of their 32-bit type (sessions, formats
// and the like are numbers handed out at run time).
#ifdef __cplusplus
#define AUDIO_ENUM_INT32 : int32_t
// In C this expands to nothing and the compiler picks the enum's width, so structs holding these
// enums match across C and C++ only where it picks 32 bits.
#define AUDIO_ENUM_UINT32 : uint32_t
#else
#define AUDIO_ENUM_INT32
#define AUDIO_ENUM_UINT32
#endif

#ifdef __cplusplus
extern "C" {
#endif

typedef enum AUDIO_ENUM_INT32 {
  // The three names below share the value 0, so only the call gives it a meaning: AudioTrack::set
  // takes 0 as a request for a new session, while AudioEffect::set defaults to it as the output
  // mix.
  AUDIO_SESSION_OUTPUT_STAGE = -1,
  AUDIO_SESSION_OUTPUT_MIX = 0,
  AUDIO_SESSION_ALLOCATE = 0,
  AUDIO_SESSION_NONE = 0,
} audio_session_t;

typedef int audio_io_handle_t;
#define AUDIO_IO_HANDLE_NONE 0

typedef int audio_unique_id_t;
typedef int audio_port_handle_t;
typedef int audio_patch_handle_t;
typedef int audio_module_handle_t;
// Zero stands for no port or patch; createAudioPatch makes a new patch when it is handed 0 and
// replaces an existing one otherwise.
#define AUDIO_PORT_HANDLE_NONE 0
#define AUDIO_PATCH_HANDLE_NONE 0
#define AUDIO_MODULE_HANDLE_NONE 0

typedef enum AUDIO_ENUM_INT32 {
  // Negative, so a stream must be checked before it indexes a table.
  AUDIO_STREAM_DEFAULT = -1,
  AUDIO_STREAM_VOICE_CALL = 0,
  AUDIO_STREAM_SYSTEM = 1,
  AUDIO_STREAM_RING = 2,
  AUDIO_STREAM_MUSIC = 3,
  AUDIO_STREAM_ALARM = 4,
  AUDIO_STREAM_NOTIFICATION = 5,
} audio_stream_type_t;

typedef enum AUDIO_ENUM_UINT32 {
  AUDIO_FORMAT_DEFAULT = 0,
  // The PCM values are plain numbers, not flags: 0x3 is 32-bit PCM, not 16-bit and 8-bit together.
  // Compare them for equality.
  AUDIO_FORMAT_PCM_16_BIT = 0x1u,
  AUDIO_FORMAT_PCM_8_BIT = 0x2u,
  AUDIO_FORMAT_PCM_32_BIT = 0x3u,
  AUDIO_FORMAT_PCM_8_24_BIT = 0x4u,
  AUDIO_FORMAT_PCM_FLOAT = 0x5u,
  AUDIO_FORMAT_PCM_24_BIT_PACKED = 0x6u,
} audio_format_t;

typedef uint32_t audio_channel_mask_t;
#define AUDIO_CHANNEL_NONE 0x0u
// Each set bit is one channel, so stereo, 0x3, counts two. Input masks use the same bit positions
// with other meanings, so a mask can be read only when the direction is known.
#define AUDIO_CHANNEL_OUT_MONO 0x1u
#define AUDIO_CHANNEL_OUT_STEREO 0x3u
#define AUDIO_CHANNEL_IN_MONO 0x10u
#define AUDIO_CHANNEL_IN_STEREO 0xCu

typedef uint32_t audio_devices_t;
#define AUDIO_DEVICE_NONE 0x0u
// Marks the direction and must stay in the value: the built-in mic without it is 0x4, the wired
// headset output.
#define AUDIO_DEVICE_BIT_IN 0x80000000u
#define AUDIO_DEVICE_OUT_SPEAKER 0x2u
#define AUDIO_DEVICE_OUT_WIRED_HEADSET 0x4u
#define AUDIO_DEVICE_OUT_WIRED_HEADPHONE 0x8u
#define AUDIO_DEVICE_OUT_BLUETOOTH_A2DP 0x80u
#define AUDIO_DEVICE_OUT_AUX_DIGITAL 0x400u
// The same value as AUX_DIGITAL, so a switch can't have a case for both.
#define AUDIO_DEVICE_OUT_HDMI AUDIO_DEVICE_OUT_AUX_DIGITAL
#define AUDIO_DEVICE_OUT_USB_DEVICE 0x4000u
#define AUDIO_DEVICE_OUT_LINE 0x20000u
#define AUDIO_DEVICE_OUT_HDMI_ARC 0x40000u
// Shares a bit with HDMI_ARC (0x40001 against 0x40000), so device types must be compared whole,
// not tested with a bitwise and.
#define AUDIO_DEVICE_OUT_HDMI_EARC 0x40001u
#define AUDIO_DEVICE_OUT_SPDIF 0x80000u
#define AUDIO_DEVICE_OUT_FM 0x100000u
#define AUDIO_DEVICE_OUT_DEFAULT 0x40000000u
#define AUDIO_DEVICE_IN_BUILTIN_MIC 0x80000004u
#define AUDIO_DEVICE_IN_HDMI 0x80000020u
#define AUDIO_DEVICE_IN_USB_DEVICE 0x80001000u
#define AUDIO_DEVICE_IN_TV_TUNER 0x80004000u
#define AUDIO_DEVICE_IN_LINE 0x80008000u
#define AUDIO_DEVICE_IN_SPDIF 0x80010000u
#define AUDIO_DEVICE_IN_HDMI_ARC 0x88000000u
#define AUDIO_DEVICE_IN_DEFAULT 0xC0000000u

typedef uint32_t audio_output_flags_t;
#define AUDIO_OUTPUT_FLAG_NONE 0x0u
typedef uint32_t audio_input_flags_t;
#define AUDIO_INPUT_FLAG_NONE 0x0u

typedef enum AUDIO_ENUM_INT32 {
  AUDIO_CONTENT_TYPE_UNKNOWN = 0,
  AUDIO_CONTENT_TYPE_SPEECH = 1,
  AUDIO_CONTENT_TYPE_MUSIC = 2,
  AUDIO_CONTENT_TYPE_MOVIE = 3,
  AUDIO_CONTENT_TYPE_SONIFICATION = 4,
} audio_content_type_t;

typedef enum AUDIO_ENUM_INT32 {
  AUDIO_USAGE_UNKNOWN = 0,
  AUDIO_USAGE_MEDIA = 1,
  AUDIO_USAGE_VOICE_COMMUNICATION = 2,
  AUDIO_USAGE_ALARM = 4,
  AUDIO_USAGE_NOTIFICATION = 5,
  AUDIO_USAGE_GAME = 14,
} audio_usage_t;

typedef enum AUDIO_ENUM_INT32 {
  AUDIO_SOURCE_DEFAULT = 0,
  AUDIO_SOURCE_MIC = 1,
} audio_source_t;

typedef uint32_t audio_flags_mask_t;
#define AUDIO_FLAG_NONE 0x0u

#define AUDIO_ATTRIBUTES_TAGS_MAX_SIZE 256
// Zero-filled attributes are a valid neutral start: unknown content and usage, default source, no
// flags and empty tags.
typedef struct {
  audio_content_type_t content_type;
  audio_usage_t usage;
  audio_source_t source;
  audio_flags_mask_t flags;
  char tags[AUDIO_ATTRIBUTES_TAGS_MAX_SIZE];
} audio_attributes_t;

typedef enum AUDIO_ENUM_INT32 {
  AUDIO_POLICY_DEVICE_STATE_UNAVAILABLE = 0,
  AUDIO_POLICY_DEVICE_STATE_AVAILABLE = 1,
} audio_policy_dev_state_t;

typedef enum AUDIO_ENUM_INT32 {
  AUDIO_PORT_ROLE_NONE = 0,
  AUDIO_PORT_ROLE_SOURCE = 1,
  AUDIO_PORT_ROLE_SINK = 2,
} audio_port_role_t;

typedef enum AUDIO_ENUM_INT32 {
  // The type selects which member of a port's or port config's ext union is in use; NONE selects
  // none of them.
  AUDIO_PORT_TYPE_NONE = 0,
  AUDIO_PORT_TYPE_DEVICE = 1,
  AUDIO_PORT_TYPE_MIX = 2,
  AUDIO_PORT_TYPE_SESSION = 3,
} audio_port_type_t;

#define AUDIO_PORT_MAX_NAME_LEN 128
// Counts the terminating zero, so an address has at most 31 characters; the AIDL conversion
// refuses an unterminated one.
#define AUDIO_DEVICE_MAX_ADDRESS_LEN 32
#define AUDIO_PORT_MAX_SAMPLING_RATES 32
#define AUDIO_PORT_MAX_CHANNEL_MASKS 32
#define AUDIO_PORT_MAX_FORMATS 32
#define AUDIO_PORT_MAX_AUDIO_PROFILES 32
#define AUDIO_PORT_MAX_GAINS 16
#define AUDIO_PATCH_PORTS_MAX 16

typedef uint32_t audio_gain_mode_t;
// Modes are bits and can be combined: JOINT with RAMP is 0x5.
#define AUDIO_GAIN_MODE_JOINT 0x1u
#define AUDIO_GAIN_MODE_CHANNELS 0x2u
#define AUDIO_GAIN_MODE_RAMP 0x4u

struct audio_gain {
  audio_gain_mode_t mode;
  audio_channel_mask_t channel_mask;
  // A millibel is a hundredth of a decibel, so -600 means -6 dB.
  int min_value;  // millibel
  int max_value;
  int default_value;
  unsigned int step_value;
  unsigned int min_ramp_ms;
  unsigned int max_ramp_ms;
};

struct audio_gain_config {
  int index;
  audio_gain_mode_t mode;
  audio_channel_mask_t channel_mask;
  int values[32];  // millibel, one per channel
  unsigned int ramp_duration_ms;
};

// These bits go into config_mask to tell which fields of an audio_port_config are meant; sample
// rate and gain together make 0x9.
#define AUDIO_PORT_CONFIG_SAMPLE_RATE 0x1u
#define AUDIO_PORT_CONFIG_CHANNEL_MASK 0x2u
#define AUDIO_PORT_CONFIG_FORMAT 0x4u
#define AUDIO_PORT_CONFIG_GAIN 0x8u
#define AUDIO_PORT_CONFIG_FLAGS 0x10u

struct audio_port_config_device_ext {
  audio_module_handle_t hw_module;
  audio_devices_t type;
  char address[AUDIO_DEVICE_MAX_ADDRESS_LEN];
};

struct audio_port_config_mix_ext {
  audio_module_handle_t hw_module;
  audio_io_handle_t handle;
  // Both members share the same storage: a playback mix has a stream, a capture mix a source.
  union {
    audio_stream_type_t stream;
    audio_source_t source;
  } usecase;
};

struct audio_port_config_session_ext {
  audio_session_t session;
};

typedef union {
  audio_output_flags_t output;
  audio_input_flags_t input;
} audio_io_flags;

struct audio_port_config {
  audio_port_handle_t id;
  audio_port_role_t role;
  audio_port_type_t type;
  unsigned int config_mask;
  unsigned int sample_rate;
  audio_channel_mask_t channel_mask;
  audio_format_t format;
  struct audio_gain_config gain;
  audio_io_flags flags;
  union {
    struct audio_port_config_device_ext device;
    struct audio_port_config_mix_ext mix;
    struct audio_port_config_session_ext session;
  } ext;
};

struct audio_profile {
  audio_format_t format;
  // Just the first num_sample_rates entries of the array count, and the number must not exceed the
  // array's 32; the channel masks below work the same way.
  unsigned int num_sample_rates;
  unsigned int sample_rates[AUDIO_PORT_MAX_SAMPLING_RATES];
  unsigned int num_channel_masks;
  audio_channel_mask_t channel_masks[AUDIO_PORT_MAX_CHANNEL_MASKS];
};

struct audio_port_device_ext {
  audio_module_handle_t hw_module;
  audio_devices_t type;
  char address[AUDIO_DEVICE_MAX_ADDRESS_LEN];
};

struct audio_port_mix_ext {
  audio_module_handle_t hw_module;
  audio_io_handle_t handle;
};

struct audio_port_session_ext {
  audio_session_t session;
};

// With 32 profiles held inline, one port takes 9492 bytes where int and the enums are 32 bits
// wide, so a list of ports belongs on the heap.
struct audio_port_v7 {
  audio_port_handle_t id;
  audio_port_role_t role;
  audio_port_type_t type;
  char name[AUDIO_PORT_MAX_NAME_LEN];
  unsigned int num_audio_profiles;
  struct audio_profile audio_profiles[AUDIO_PORT_MAX_AUDIO_PROFILES];
  unsigned int num_gains;
  struct audio_gain gains[AUDIO_PORT_MAX_GAINS];
  struct audio_port_config active_config;
  // Read the member that type names; the others overlay the same bytes.
  union {
    struct audio_port_device_ext device;
    struct audio_port_mix_ext mix;
    struct audio_port_session_ext session;
  } ext;
};

struct audio_patch {
  audio_patch_handle_t id;
  // createAudioPatch wants from 1 to 16 ends on each side and answers BAD_VALUE otherwise.
  unsigned int num_sources;
  struct audio_port_config sources[AUDIO_PATCH_PORTS_MAX];
  unsigned int num_sinks;
  struct audio_port_config sinks[AUDIO_PATCH_PORTS_MAX];
};

#ifdef __cplusplus
}

// Tests the direction bit alone, so AUDIO_DEVICE_NONE passes too.
inline bool audio_is_output_device(audio_devices_t device) { return (device & AUDIO_DEVICE_BIT_IN) == 0; }
inline bool audio_is_input_device(audio_devices_t device) {
  // The bare direction bit names no device and is refused, while 0x80000004, the built-in mic,
  // passes.
  return (device & AUDIO_DEVICE_BIT_IN) != 0 && device != AUDIO_DEVICE_BIT_IN;
}
#endif

#ifdef __cplusplus
extern "C" {
#endif

// Compressed offload description (not modelled: no offloaded track is made).
typedef struct {
  uint16_t version;
  uint16_t size;
  uint32_t sample_rate;
  audio_channel_mask_t channel_mask;
  audio_format_t format;
  audio_stream_type_t stream_type;
  uint32_t bit_rate;
  // Microseconds need 64 bits here: a signed 32-bit count would overflow after about 35 minutes.
  int64_t duration_us;
} audio_offload_info_t;

#ifdef __cplusplus
}
#endif
