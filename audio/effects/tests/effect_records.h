// Legacy parameter records and their AIDL wrapping, for the tests.
#pragma once

#include <aidl/android/hardware/audio/effect/DefaultExtension.h>
#include <aidl/android/hardware/audio/effect/Parameter.h>
#include <torvane/audio/hal_model.h>

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace torvane::effect::testing {

using ::aidl::android::hardware::audio::effect::DefaultExtension;
using ::aidl::android::hardware::audio::effect::Parameter;
using ::aidl::android::hardware::audio::effect::VendorExtension;

inline void PutU32(std::vector<uint8_t>& b, uint32_t v) {
  size_t at = b.size();
  b.resize(at + 4);
  std::memcpy(b.data() + at, &v, 4);  // little-endian targets only
}

// status, psize, vsize, parameter padded to 4, value; psize and vsize as
// declared (which may lie about the bytes that follow).
inline std::vector<uint8_t> Record(const std::vector<uint8_t>& param, const std::vector<uint8_t>& value,
                                   int32_t status = 0, std::optional<uint32_t> psize = std::nullopt,
                                   std::optional<uint32_t> vsize = std::nullopt) {
  std::vector<uint8_t> r;
  PutU32(r, static_cast<uint32_t>(status));
  PutU32(r, psize.value_or(static_cast<uint32_t>(param.size())));
  PutU32(r, vsize.value_or(static_cast<uint32_t>(value.size())));
  r.insert(r.end(), param.begin(), param.end());
  r.resize(r.size() + (4 - param.size() % 4) % 4, 0);
  r.insert(r.end(), value.begin(), value.end());
  return r;
}

inline std::vector<uint8_t> Int32(int32_t v) {
  std::vector<uint8_t> b;
  PutU32(b, static_cast<uint32_t>(v));
  return b;
}

inline VendorExtension Extension(const std::vector<uint8_t>& bytes) {
  VendorExtension ext;
  ext.extension.setParcelable(DefaultExtension{bytes});
  return ext;
}
inline Parameter::Specific VendorSpecific(const std::vector<uint8_t>& bytes) {
  return Parameter::Specific::make<Parameter::Specific::vendorEffect>(Extension(bytes));
}
inline Parameter VendorParameter(const std::vector<uint8_t>& bytes) {
  return Parameter::make<Parameter::specific>(VendorSpecific(bytes));
}
inline Parameter::Id VendorId(const std::vector<uint8_t>& request) {
  return Parameter::Id::make<Parameter::Id::vendorEffectTag>(Extension(request));
}
// The record bytes a vendor-effect parameter carries (empty when none).
inline std::vector<uint8_t> RecordOf(const Parameter::Specific& specific) {
  if (specific.getTag() != Parameter::Specific::vendorEffect) return {};
  std::optional<DefaultExtension> ext;
  specific.get<Parameter::Specific::vendorEffect>().extension.getParcelable(&ext);
  return ext ? ext->bytes : std::vector<uint8_t>{};
}

// Every text the audio HAL model received, in order.
inline std::vector<std::string> HalTexts() {
  std::vector<std::string> texts;
  for (const torvane::audio::hal::Entry& e : torvane::audio::hal::log()) texts.push_back(e.text);
  return texts;
}

}  // namespace torvane::effect::testing
