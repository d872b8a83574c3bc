// android.hardware.audio.effect.Parameter: one parameter of an effect
// instance, as a union of the common parameters every effect takes and the
// effect-specific part. Parameter::Id names a parameter to read back.
//
// The effect-specific part models the vendor extension (what the effects of
// this tree use) and one platform effect, the virtualizer, reduced to its
// strength in per mille.
#pragma once

#include <aidl/android/hardware/audio/common/SinkMetadata.h>
#include <aidl/android/hardware/audio/common/SourceMetadata.h>
#include <aidl/android/hardware/audio/effect/VendorExtension.h>
#include <aidl/android/media/audio/common/AudioConfig.h>
#include <aidl/android/media/audio/common/AudioDeviceDescription.h>
#include <aidl/android/media/audio/common/AudioMode.h>
#include <aidl/android/media/audio/common/AudioSource.h>
#include <torvane/audio/aidl_support.h>

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

namespace aidl::android::hardware::audio::effect {

namespace detail {
// Defines the tagged unions that carry an effect parameter, the key that selects one to read, and
// the records inside them. Each union pairs a tag enum, a table of names and a variant, and the
// three must keep the same order, since a tag's value is also the position of its name and of its
// alternative. The tags and nested types are defined here in detail because the base clause of a
// union needs its tag beforehand and ParameterId stores a ParameterTag; Parameter then republishes
// them through aliases.
enum class ParameterTag : int32_t {
  common = 0,
  deviceDescription = 1,
  mode = 2,
  source = 3,
  offload = 4,
  volumeStereo = 5,
  specific = 6,
  sinkMetadata = 7,
  sourceMetadata = 8,
};
// Ordered by tag value: volumeStereo is 5 and its name is entry 5. A tag inserted in the middle
// without moving the names would make the later ones print wrongly.
inline constexpr const char* kParameterTagNames[] = {"common",   "deviceDescription", "mode",
                                                     "source",   "offload",           "volumeStereo",
                                                     "specific", "sinkMetadata",      "sourceMetadata"};
inline std::string toString(ParameterTag t) { return torvane::generated::TagName(kParameterTagNames, t); }

// The first two values run parallel to ParameterSpecificTag, vendor effect 0 and virtualizer 1;
// commonTag exists only on this side, so the two enums are not interchangeable.
enum class ParameterIdTag : int32_t { vendorEffectTag = 0, virtualizerTag = 1, commonTag = 2 };
inline constexpr const char* kParameterIdTagNames[] = {"vendorEffectTag", "virtualizerTag", "commonTag"};
inline std::string toString(ParameterIdTag t) { return torvane::generated::TagName(kParameterIdTagNames, t); }

enum class ParameterSpecificTag : int32_t { vendorEffect = 0, virtualizer = 1 };
inline constexpr const char* kParameterSpecificTagNames[] = {"vendorEffect", "virtualizer"};
inline std::string toString(ParameterSpecificTag t) {
  return torvane::generated::TagName(kParameterSpecificTagNames, t);
}
// Parameter's nested types (named Parameter::Common and so on there).
// Session, I/O handle and the input and output stream configurations.
struct ParameterCommon {
  int32_t session = 0;
  int32_t ioHandle = 0;
  ::aidl::android::media::audio::common::AudioConfig input;
  ::aidl::android::media::audio::common::AudioConfig output;

  // Covers both stream configurations too, so two records with equal session and ioHandle still
  // differ when an input or output configuration does.
  bool operator==(const ParameterCommon&) const = default;
  std::string toString() const {
    using torvane::generated::ToString;
    return torvane::generated::StructToString("Common", {{"session", ToString(session)},
                                                         {"ioHandle", ToString(ioHandle)},
                                                         {"input", input.toString()},
                                                         {"output", output.toString()}});
  }
};

struct ParameterVolumeStereo {
  // Both sides start at 0, so filling in one channel leaves the other at 0.
  float left = 0;
  float right = 0;

  // The floats are compared exactly, without tolerance, and a NaN on either side makes the record
  // unequal even to itself.
  bool operator==(const ParameterVolumeStereo&) const = default;
  std::string toString() const {
    using torvane::generated::ToString;
    return torvane::generated::StructToString("VolumeStereo",
                                              {{"left", ToString(left)}, {"right", ToString(right)}});
  }
};

// The effect-specific part.
class ParameterSpecific : public torvane::generated::Union<ParameterSpecific, ParameterSpecificTag> {
 public:
  using Tag = ParameterSpecificTag;
  static constexpr Tag vendorEffect = Tag::vendorEffect;
  static constexpr Tag virtualizer = Tag::virtualizer;
  static constexpr const char* kName = "Specific";
  // A reference to the table above rather than a copy, so the union and the free toString share
  // one list of names.
  static constexpr const auto& kTagNames = kParameterSpecificTagNames;
  // A default Specific holds an empty-constructed VendorExtension under the vendorEffect tag; the
  // virtualizer has to be chosen explicitly.
  ParameterSpecific() : _value(std::in_place_index<0>) {}

  std::variant<VendorExtension, int32_t> _value;
};

// Which parameter getParameter reads: a common one (commonTag, naming the
// Parameter tag) or an effect-specific one.
class ParameterId : public torvane::generated::Union<ParameterId, ParameterIdTag> {
 public:
  using Tag = ParameterIdTag;
  static constexpr Tag vendorEffectTag = Tag::vendorEffectTag;
  static constexpr Tag virtualizerTag = Tag::virtualizerTag;
  static constexpr Tag commonTag = Tag::commonTag;
  static constexpr const char* kName = "Id";
  static constexpr const auto& kTagNames = kParameterIdTagNames;
  ParameterId() : _value(std::in_place_index<0>) {}

  // Index 2 stores a ParameterTag as its value, which gives two levels of choice: to name the
  // stereo volume, the tag is commonTag and the value held is ParameterTag::volumeStereo.
  std::variant<VendorExtension, int32_t, ParameterTag> _value;
};

}  // namespace detail

class Parameter : public torvane::generated::Union<Parameter, detail::ParameterTag> {
 public:
  using Tag = detail::ParameterTag;
  // These constants let callers write Parameter::common instead of Parameter::Tag::common. They
  // are values, while the capitalised aliases below, such as Common, are types.
  static constexpr Tag common = Tag::common;
  static constexpr Tag deviceDescription = Tag::deviceDescription;
  static constexpr Tag mode = Tag::mode;
  static constexpr Tag source = Tag::source;
  static constexpr Tag offload = Tag::offload;
  static constexpr Tag volumeStereo = Tag::volumeStereo;
  static constexpr Tag specific = Tag::specific;
  static constexpr Tag sinkMetadata = Tag::sinkMetadata;
  static constexpr Tag sourceMetadata = Tag::sourceMetadata;
  static constexpr const char* kName = "Parameter";
  static constexpr const auto& kTagNames = detail::kParameterTagNames;
  // A default Parameter is a common one with session and ioHandle 0, so it cannot be told from a
  // deliberately set default Common.
  Parameter() : _value(std::in_place_index<0>) {}

  using Common = detail::ParameterCommon;
  using VolumeStereo = detail::ParameterVolumeStereo;
  using Specific = detail::ParameterSpecific;
  using Id = detail::ParameterId;

  // The alternatives follow the tag values: index 1 is the device list, index 4 the bool for
  // offload, index 6 the specific part and index 8 the source metadata. Append new ones at the end
  // together with a tag and a name; reordering the types would attach the tags to the wrong data.
  std::variant<Common, std::vector<::aidl::android::media::audio::common::AudioDeviceDescription>,
               ::aidl::android::media::audio::common::AudioMode,
               ::aidl::android::media::audio::common::AudioSource, bool, VolumeStereo, Specific,
               ::aidl::android::hardware::audio::common::SinkMetadata,
               ::aidl::android::hardware::audio::common::SourceMetadata>
      _value;
};

}  // namespace aidl::android::hardware::audio::effect
