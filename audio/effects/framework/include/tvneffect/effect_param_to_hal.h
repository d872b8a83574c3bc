// TvnEffectParamToHal: the road of an effect's specific parameters to the
// audio HAL and back. A set takes the legacy record out of the parameter's
// vendor extension, encodes it in standard base64 and sends "key=<text>"; a
// get sends the request the same way and converts the HAL's base64 answer
// back; on and off are "key_setup=on|off". Stateless; each call uses its own
// buffers.
#pragma once

#include <aidl/android/hardware/audio/effect/Parameter.h>
#include <system/audio_effect.h>
#include <tvneffect/vocabulary.h>

#include <cstddef>
#include <cstdint>

namespace torvane::effect {

class TvnEffectParamToHal {
 public:
  using Parameter = ::aidl::android::hardware::audio::effect::Parameter;

  // 0; -12 no memory; -22 the conversion refused the record; -1 the encoder
  // failed (nothing sent).
  int setParametersToLegacyEffect(tvneffect::tvn_effect_type_e type, const Parameter& param);
  // 0 with the answer in *out; -1 encoder failure; -12; -22 for a refused
  // request or a reply that is empty, not base64 or not a whole record.
  int getParametersFromLegacyEffect(tvneffect::tvn_effect_type_e type, const Parameter& request,
                                    Parameter* out);
  // Sends "key_setup=on" or "=off"; 0.
  int setParametersToDevice(tvneffect::tvn_effect_type_e type, bool on);
  // The request a vendor-effect id carries, as a parameter; a default
  // Parameter for any other id.
  Parameter createParameterFromId(const Parameter::Id& id);
  void dumpEffectParam(const effect_param_t* /*param*/, const char* /*text*/) {}
};

// The request a vendor-effect id carries, as a parameter; a default
// Parameter (and one line under logTag) for any other id.
::aidl::android::hardware::audio::effect::Parameter ParameterFromVendorId(
    const ::aidl::android::hardware::audio::effect::Parameter::Id& id, const char* logTag);

// Standard base64 (RFC 4648, "=" padding, no line breaks) of length bytes
// into a malloc'ed, NUL-terminated *text (the caller frees it); *textLength
// counts the NUL. 0, or -1 for a missing argument, length 0 or no memory.
int base64_encode(const uint8_t* bytes, size_t length, char** text, size_t* textLength);
// The strict decoder of HAL replies: length a multiple of 4, alphabet only
// ("=" counts as 0; the last two "=" shorten the result), a non-empty
// result. 0 with a malloc'ed *out (the caller frees it), or -1.
int base64_decode(const char* text, size_t length, uint8_t** out, size_t* outLength);

}  // namespace torvane::effect
