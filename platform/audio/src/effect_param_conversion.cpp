// Carries effect parameter records between the legacy memory layout and an AIDL Parameter, which
// holds the same bytes in a vendor extension. A record is a header, the parameter padded to four
// bytes, then the value. The writer refuses what exceeds its room, and the reader compares the
// declared sizes with the bytes it really has before a record is copied out.
#define LOG_TAG "EffectParamConversion"

#include <aidl/android/hardware/audio/effect/DefaultExtension.h>
#include <log/log.h>
#include <media/effect_param_conversion.h>

#include <cstring>
#include <optional>
#include <vector>

namespace android::effect {

using ::aidl::android::hardware::audio::effect::DefaultExtension;
using ::aidl::android::hardware::audio::effect::Parameter;
using ::aidl::android::hardware::audio::effect::VendorExtension;

namespace {
constexpr size_t kHeader = sizeof(effect_param_t);
}

status_t EffectParamWriter::write(int32_t status, const void* param, uint32_t psize, const void* value,
                                  uint32_t vsize) {
  // A null parameter is accepted only with psize 0. A null value is accepted with any vsize that
  // fits, and comes out as zeros.
  if (psize > mParamRoom || vsize > mValueRoom || (psize > 0 && param == nullptr)) {
    ALOGE("record of %u+%u bytes does not fit %u+%u", psize, vsize, mParamRoom, mValueRoom);
    return BAD_VALUE;
  }
  uint32_t padded = effect_param_pad4(psize);
  mParam.status = status;
  mParam.psize = psize;
  mParam.vsize = vsize;
  // Clearing the padded length first leaves no stale bytes in the gap: with psize 5, bytes 5 to 7
  // are zero and the value starts at data + 8.
  std::memset(mParam.data, 0, padded);
  if (psize > 0) std::memcpy(mParam.data, param, psize);
  if (vsize > 0 && value != nullptr) {
    std::memcpy(mParam.data + padded, value, vsize);
  } else {
    std::memset(mParam.data + padded, 0, vsize);
  }
  return OK;
}

bool EffectParamReader::valid() const {
  if (mSize < kHeader) return false;
  // Summed in 64 bits so that a large vsize cannot wrap the total. With a 12-byte header, psize 4
  // and vsize 2 need 18 bytes, so a reader over 16 bytes is not valid. The header test comes first
  // because the sizes are read from it.
  uint64_t need = kHeader + uint64_t{effect_param_pad4(mParam.psize)} + mParam.vsize;
  // pad4 of a psize near 2^32 wraps: compare against the unpadded size too.
  return mParam.psize <= UINT32_MAX - 3 && need <= mSize;
}

// Trusts the sizes in the header, so call it only after valid() has returned true.
size_t EffectParamReader::recordSize() const {
  return kHeader + effect_param_pad4(mParam.psize) + mParam.vsize;
}

status_t aidl2legacy_Parameter_EffectParameterWriter(const Parameter& aidl, EffectParamWriter& legacy) {
  if (aidl.getTag() != Parameter::specific ||
      aidl.get<Parameter::specific>().getTag() != Parameter::Specific::vendorEffect) {
    ALOGE("aidl2legacy: %s carries no vendor extension", toString(aidl.getTag()).c_str());
    return BAD_VALUE;
  }
  std::optional<DefaultExtension> ext;
  const VendorExtension& vendor = aidl.get<Parameter::specific>().get<Parameter::Specific::vendorEffect>();
  // An empty extension can report STATUS_OK and still give no object, so both the status and ext
  // are tested.
  if (vendor.extension.getParcelable(&ext) != STATUS_OK || !ext) {
    ALOGE("aidl2legacy: the vendor extension holds no record");
    return BAD_VALUE;
  }
  const std::vector<uint8_t>& bytes = ext->bytes;
  if (bytes.size() < kHeader) {
    ALOGE("aidl2legacy: %zu bytes hold no record header", bytes.size());
    return BAD_VALUE;
  }
  effect_param_t header;
  // Copied out so the fields can be read without relying on the alignment of a plain byte buffer.
  std::memcpy(&header, bytes.data(), kHeader);
  // A whole record, or a read request: header and parameter, no value.
  size_t valueAt = kHeader + effect_param_pad4(header.psize);
  // With a 12-byte header, psize 4 and vsize 2, the value starts at 16: 18 bytes hold a whole
  // record, 16 hold a read request, and 17 are refused because one value byte is less than the two
  // declared.
  size_t valueHeld = bytes.size() > valueAt ? bytes.size() - valueAt : 0;
  if (header.psize > UINT32_MAX - 3 || bytes.size() < kHeader + header.psize ||
      (valueHeld != 0 && valueHeld < header.vsize)) {
    ALOGE("aidl2legacy: record declares %u+%u bytes, holds %zu", header.psize, header.vsize, bytes.size());
    return BAD_VALUE;
  }
  const uint8_t* param = bytes.data() + kHeader;
  const uint8_t* value = valueHeld != 0 ? bytes.data() + valueAt : nullptr;
  // For a read request value is null, so write() keeps the declared vsize and zeroes that space.
  // It also checks both sizes against the room of the target record.
  return legacy.write(header.status, param, header.psize, value, header.vsize);
}

status_t legacy2aidl_EffectParameterReader_Parameter(const EffectParamReader& legacy, Parameter* aidl) {
  if (aidl == nullptr || !legacy.valid()) {
    ALOGE("legacy2aidl: record beyond its bytes");
    return BAD_VALUE;
  }
  const auto* begin = reinterpret_cast<const uint8_t*>(&legacy.param());
  // The copy starts at the header, so the status and the padding travel too and the opposite
  // conversion can parse the bytes as they are.
  DefaultExtension ext{std::vector<uint8_t>(begin, begin + legacy.recordSize())};
  VendorExtension vendor;
  if (vendor.extension.setParcelable(ext) != STATUS_OK) return BAD_VALUE;
  aidl->set<Parameter::specific>(
      Parameter::Specific::make<Parameter::Specific::vendorEffect>(std::move(vendor)));
  return OK;
}

}  // namespace android::effect
