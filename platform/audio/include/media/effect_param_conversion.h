// Legacy effect parameter records in and out of the AIDL vendor extension:
// EffectParamWriter fills a prepared record buffer, EffectParamReader reads
// a record within its bytes, and the two conversions carry a whole record
// as the DefaultExtension bytes of a Parameter's vendor-effect part.
#pragma once

#include <aidl/android/hardware/audio/effect/Parameter.h>
#include <system/audio_effect.h>
#include <utils/Errors.h>

#include <cstddef>
#include <cstdint>

namespace android::effect {

// Writes into a record buffer prepared with psize and vsize: those are the
// room; what is written may declare less, never more.
class EffectParamWriter {
 public:
  explicit EffectParamWriter(effect_param_t& param)
      : mParam(param), mParamRoom(param.psize), mValueRoom(param.vsize) {}
  uint32_t paramRoom() const { return mParamRoom; }
  uint32_t valueRoom() const { return mValueRoom; }
  // Replaces the record with status, parameter and value bytes (zeros for
  // a null value). BAD_VALUE (nothing written) when they exceed the room.
  status_t write(int32_t status, const void* param, uint32_t psize, const void* value, uint32_t vsize);
  const effect_param_t& param() const { return mParam; }

 private:
  effect_param_t& mParam;
  const uint32_t mParamRoom;
  const uint32_t mValueRoom;
};

// Reads a record held in `size` bytes; never reads past them.
class EffectParamReader {
 public:
  EffectParamReader(const effect_param_t& param, size_t size) : mParam(param), mSize(size) {}
  // The header and the bytes it declares fit the buffer.
  bool valid() const;
  // Bytes of the whole record (12 + pad4(psize) + vsize). REQUIRES: valid().
  size_t recordSize() const;
  const effect_param_t& param() const { return mParam; }

 private:
  const effect_param_t& mParam;
  const size_t mSize;
};

// The record carried in `aidl`'s vendor extension into `legacy`: a whole
// record, or a read request (header and parameter, value bytes absent and
// written as zeros). BAD_VALUE when `aidl` carries no record, a truncated
// one, or one beyond the room.
status_t aidl2legacy_Parameter_EffectParameterWriter(
    const ::aidl::android::hardware::audio::effect::Parameter& aidl, EffectParamWriter& legacy);
// The record `legacy` reads, as a Parameter whose specific part is a vendor
// extension holding its bytes. BAD_VALUE for a record beyond its bytes.
status_t legacy2aidl_EffectParameterReader_Parameter(
    const EffectParamReader& legacy, ::aidl::android::hardware::audio::effect::Parameter* aidl);

}  // namespace android::effect
