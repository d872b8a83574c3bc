// Sends effect parameters to the audio HAL as text and reads its answers back. A parameter becomes
// a legacy work record, the record's bytes become base64, and VendorRecordText joins that to the
// effect type; a get decodes the reply and converts it to AIDL again. The work-record and
// vendor-id helpers defined here are free functions that serve the direct legacy-effect converter
// too. No state is kept between calls, and malloc'ed buffers pass into Malloced owners as soon as
// the base64 functions return them.
#define LOG_TAG "TvnEffectParamToHal"

#include <aidl/android/hardware/audio/effect/DefaultExtension.h>
#include <log/log.h>
#include <media/effect_param_conversion.h>
#include <tvneffect/effect_param_to_hal.h>

#include <cstdlib>
#include <cstring>
#include <memory>

#include "vendor_parameters.h"
#include "work_records.h"

namespace torvane::effect {

namespace {

using ::aidl::android::hardware::audio::effect::Parameter;
using ::android::effect::EffectParamReader;
using ::android::effect::EffectParamWriter;

// A character's position is its six-bit value, in both directions, so the order must not change.
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// NUL is excluded first because strchr also finds the string's terminator, which would give 64,
// outside the six-bit range.
int Sextet(char c) {
  const char* at = c == '\0' ? nullptr : std::strchr(kAlphabet, c);
  return at == nullptr ? -1 : static_cast<int>(at - kAlphabet);
}

}  // namespace

// *text and *textLength are written only on success, so after -1 there is nothing for the caller
// to free.
int base64_encode(const uint8_t* bytes, size_t length, char** text, size_t* textLength) {
  if (bytes == nullptr || length == 0 || text == nullptr || textLength == nullptr) {
    ALOGE("%s parameters invalid", "base64_encode");
    return -1;
  }
  // Rounds up to whole groups of three bytes, four characters each: 4 bytes give (4 + 2) / 3 * 4 =
  // 8 characters. The allocation needs at least one byte more for the NUL.
  size_t n = (length + 2) / 3 * 4;
  char* out = static_cast<char*>(std::malloc(n + 33));
  if (out == nullptr) {
    ALOGE("%s malloc failed", "base64_encode");
    return -1;
  }
  size_t o = 0;
  for (size_t i = 0; i < length; i += 3) {
    uint32_t b0 = bytes[i];
    uint32_t b1 = i + 1 < length ? bytes[i + 1] : 0;
    uint32_t b2 = i + 2 < length ? bytes[i + 2] : 0;
    // Missing bytes count as zero and their characters become "=". The single byte 0x4D gives
    // 0x4D0000, whose first two sextets are 19 and 16, so the text is "TQ==".
    uint32_t triple = b0 << 16 | b1 << 8 | b2;
    out[o++] = kAlphabet[triple >> 18 & 63];
    out[o++] = kAlphabet[triple >> 12 & 63];
    out[o++] = i + 1 < length ? kAlphabet[triple >> 6 & 63] : '=';
    out[o++] = i + 2 < length ? kAlphabet[triple & 63] : '=';
  }
  out[o] = '\0';
  *text = out;
  *textLength = n + 1;  // counts the NUL
  return 0;
}

int base64_decode(const char* text, size_t length, uint8_t** out, size_t* outLength) {
  if (text == nullptr || out == nullptr || outLength == nullptr || length == 0) {
    ALOGE("base64_decode failed");
    return -1;
  }
  if (length % 4 != 0) {
    ALOGE("%s input length not a multiple of 4", "base64_decode");
    ALOGE("base64_decode failed");
    return -1;
  }
  // The checks above leave a length of at least 4, so both indexes are in range. Eight characters
  // ending in one "=" give 6 - 1 = 5 bytes.
  size_t decoded = length / 4 * 3 - (text[length - 1] == '=') - (text[length - 2] == '=');
  auto* buffer = static_cast<uint8_t*>(std::malloc(decoded + 32));
  if (buffer == nullptr) {
    ALOGE("%s malloc failed", "base64_decode");
    ALOGE("base64_decode failed");
    return -1;
  }
  ALOGI("%s input_length = %d, output_len = %d output:%p", "base64_decode", static_cast<int>(length),
        static_cast<int>(decoded), buffer);
  size_t o = 0;
  for (size_t i = 0; i < length; i += 4) {
    uint32_t triple = 0;
    for (size_t k = 0; k < 4; ++k) {
      char c = text[i + k];
      int v = c == '=' ? 0 : Sextet(c);
      if (v < 0) {
        // The buffer is still a raw pointer here and *out has not been set, so it must be freed by
        // hand.
        std::free(buffer);
        ALOGE("base64_decode failed");
        return -1;
      }
      triple = triple << 6 | static_cast<uint32_t>(v);
    }
    // Writes the high byte first and stops at decoded, which drops the zero bytes that padding
    // stands for: "TQ==" gives 0x4D0000 but stores just 0x4D.
    for (int k = 2; k >= 0; --k) {
      if (o < decoded) buffer[o++] = static_cast<uint8_t>(triple >> (8 * k));
    }
  }
  if (decoded == 0) {
    std::free(buffer);
    ALOGE("base64_decode failed");
    return -1;
  }
  *out = buffer;
  *outLength = decoded;
  return 0;
}

// A result of 0 means the text was handed to SendVendorParameters; unlike the direct converter, no
// status from the effect is read back.
int TvnEffectParamToHal::setParametersToLegacyEffect(tvneffect::tvn_effect_type_e type,
                                                     const Parameter& param) {
  int status = 0;
  Malloced<void> buffer = ConvertToWorkRecord(param, kSetBufferSize, kSetValueRoom, LOG_TAG,
                                              "Failed to allocate effect parameter",
                                              "Failed to convert AIDL parameter to legacy format", &status);
  if (!buffer) return status;
  const auto* record = static_cast<const effect_param_t*>(buffer.get());
  size_t length = tvneffect::EffectParamSize(record->psize, record->vsize);
  char* text = nullptr;
  size_t textLength = 0;
  if (base64_encode(static_cast<const uint8_t*>(buffer.get()), length, &text, &textLength) != 0) {
    return -1;  // nothing sent: the caller must not report the record as set
  }
  // Takes over the encoder's malloc'ed text so that it is freed on return; the string_view below
  // borrows it and must not outlive it.
  Malloced<char> owned(text);
  // textLength counts the NUL: the vendor text is the key, "=" and the
  // textLength - 1 characters.
  SendVendorParameters(tvneffect::VendorRecordText(type, std::string_view(text, textLength - 1)));
  return 0;
}

int TvnEffectParamToHal::getParametersFromLegacyEffect(tvneffect::tvn_effect_type_e type,
                                                       const Parameter& request, Parameter* out) {
  int status = 0;
  Malloced<void> buffer = ConvertToWorkRecord(request, kGetBufferSize, kGetValueRoom, LOG_TAG,
                                              "Failed to allocate input parameter",
                                              "Failed to convert input AIDL parameter", &status);
  if (!buffer) return status;
  const auto* record = static_cast<const effect_param_t*>(buffer.get());
  char* text = nullptr;
  size_t textLength = 0;
  // A request is encoded up to the end of its key, without the value bytes that a set includes.
  if (base64_encode(static_cast<const uint8_t*>(buffer.get()),
                    tvneffect::kEffectParamHeaderSize + record->psize, &text, &textLength) != 0) {
    return -1;
  }
  Malloced<char> owned(text);
  std::string reply =
      QueryVendorParameters(tvneffect::VendorRecordText(type, std::string_view(text, textLength - 1)));
  if (reply.empty()) {
    ALOGE("%s: no answer from the HAL", tvneffect::tvnEffectKeys[type]);
    return -22;
  }
  uint8_t* decoded = nullptr;
  size_t decodedLength = 0;
  if (base64_decode(reply.data(), reply.size(), &decoded, &decodedLength) != 0) return -22;
  // Owns the decoded bytes from here on. The reader refers to them, so answer has to live until
  // the conversion is done.
  Malloced<uint8_t> answer(decoded);
  // The reply comes from outside: it must hold the header and every byte it
  // declares before it is read as a record.
  EffectParamReader reader(*reinterpret_cast<const effect_param_t*>(answer.get()), decodedLength);
  Parameter converted;
  // valid() comes first, so the converter never sees a record that failed it. *out is assigned
  // after both succeed.
  if (!reader.valid() ||
      ::android::effect::legacy2aidl_EffectParameterReader_Parameter(reader, &converted) != ::android::OK) {
    ALOGE("Failed to convert output parameter to AIDL");
    return -22;
  }
  *out = std::move(converted);
  return 0;
}

int TvnEffectParamToHal::setParametersToDevice(tvneffect::tvn_effect_type_e type, bool on) {
  SendVendorParameters(tvneffect::VendorSetupText(type, on));
  return 0;
}

// Returns the filled record, or null with *status set to -12 for no memory or -22 for a refused
// conversion. Success leaves *status alone, so callers start it at 0 and test the buffer. The
// messages and tag are parameters so that the log names the calling side.
Malloced<void> ConvertToWorkRecord(const Parameter& param, size_t size, uint32_t valueRoom,
                                   const char* logTag, const char* noMemory, const char* refused,
                                   int* status) {
  Malloced<void> buffer(std::malloc(size));
  if (!buffer) {
    __android_log_print(ANDROID_LOG_ERROR, logTag, "%s", noMemory);
    *status = -12;
    return nullptr;
  }
  // The writer works directly on the record inside buffer, so returning buffer returns the
  // converted parameter.
  EffectParamWriter writer(*Prepare(buffer.get(), size, valueRoom));
  if (::android::effect::aidl2legacy_Parameter_EffectParameterWriter(param, writer) != ::android::OK) {
    __android_log_print(ANDROID_LOG_ERROR, logTag, "%s", refused);
    *status = -22;
    return nullptr;
  }
  return buffer;
}

// Wraps the id's vendor extension as specific, then vendorEffect. Failure has no error code: other
// tags yield a default Parameter.
Parameter ParameterFromVendorId(const Parameter::Id& id, const char* logTag) {
  // The tag is tested first because get on an AIDL union aborts when another member is active.
  if (id.getTag() != Parameter::Id::vendorEffectTag) {
    __android_log_print(ANDROID_LOG_INFO, logTag, "Not support id convert, id::tag = %s",
                        toString(id.getTag()).c_str());
    return Parameter();
  }
  return Parameter::make<Parameter::specific>(
      Parameter::Specific::make<Parameter::Specific::vendorEffect>(id.get<Parameter::Id::vendorEffectTag>()));
}

Parameter TvnEffectParamToHal::createParameterFromId(const Parameter::Id& id) {
  return ParameterFromVendorId(id, LOG_TAG);
}

}  // namespace torvane::effect
