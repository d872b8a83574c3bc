// android.hardware.audio.effect.Descriptor: what an effect implementation
// is (identity, flags, name, implementor) and what it can do.
#pragma once

#include <aidl/android/hardware/audio/effect/VendorExtension.h>
#include <aidl/android/media/audio/common/AudioUuid.h>
#include <torvane/audio/aidl_support.h>

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

namespace aidl::android::hardware::audio::effect {

namespace detail {
// Builds the record that describes an effect from two halves: a common part (identity, flags, load
// figures, names) and a capability union. The records are plain values with defaulted equality,
// and each toString nests the text of the records it holds. The capability's tag enum stands ahead
// of Descriptor because the union's base class takes it as a template argument, and a base clause
// cannot name a type nested in the class being defined.
enum class CapabilityTag : int32_t { vendorExtension = 0 };
// The argument is ignored because there is one tag; a second enumerator would need a real lookup
// here.
inline std::string toString(CapabilityTag) { return "vendorExtension"; }
}  // namespace detail

struct Descriptor {
  using AudioUuid = ::aidl::android::media::audio::common::AudioUuid;

  struct Identity {
    AudioUuid type;
    AudioUuid uuid;
    // An absent proxy is a state of its own: under the defaulted comparison an empty optional
    // differs from one that holds a default AudioUuid.
    std::optional<AudioUuid> proxy;

    bool operator==(const Identity&) const = default;
    std::string toString() const {
      using torvane::generated::ToString;
      return torvane::generated::StructToString(
          "Identity", {{"type", ToString(type)}, {"uuid", ToString(uuid)}, {"proxy", ToString(proxy)}});
    }
  };

  struct Flags {
    enum class Type : int8_t { INSERT = 0, AUXILIARY = 1, REPLACE = 2, PRE_PROC = 3, POST_PROC = 4 };
    enum class Insert : int8_t { NONE = 0, FIRST = 1, LAST = 2, EXCLUSIVE = 3 };
    enum class Volume : int8_t { NONE = 0, CTRL = 1, IND = 2, MONITOR = 3 };
    enum class HardwareAccelerator : int8_t { NONE = 0, SIMPLE = 1, TUNNEL = 2 };

    // A default Flags describes an insert effect with no placement preference, no volume role, no
    // accelerator and every indication off, so an effect has to set just what differs.
    Type type = Type::INSERT;
    Insert insert = Insert::NONE;
    Volume volume = Volume::NONE;
    HardwareAccelerator hwAcceleratorMode = HardwareAccelerator::NONE;
    bool offloadIndication = false;
    bool deviceIndication = false;
    bool audioModeIndication = false;
    bool audioSourceIndication = false;
    bool bypass = false;
    bool sinkMetadataIndication = false;
    bool sourceMetadataIndication = false;

    // Compares member by member, so two flag sets that differ in a single indication are unequal.
    // A field added later joins the comparison by itself, but toString needs its own new entry.
    bool operator==(const Flags&) const = default;
    std::string toString() const {
      using torvane::generated::ToString;
      return torvane::generated::StructToString(
          "Flags", {{"type", ToString(type)},
                    {"insert", ToString(insert)},
                    {"volume", ToString(volume)},
                    {"hwAcceleratorMode", ToString(hwAcceleratorMode)},
                    {"offloadIndication", ToString(offloadIndication)},
                    {"deviceIndication", ToString(deviceIndication)},
                    {"audioModeIndication", ToString(audioModeIndication)},
                    {"audioSourceIndication", ToString(audioSourceIndication)},
                    {"bypass", ToString(bypass)},
                    {"sinkMetadataIndication", ToString(sinkMetadataIndication)},
                    {"sourceMetadataIndication", ToString(sourceMetadataIndication)}});
    }
  };

  struct Common {
    Identity id;
    Flags flags;
    int32_t cpuLoad = 0;
    int32_t memoryUsage = 0;
    std::string name;
    std::string implementor;

    bool operator==(const Common&) const = default;
    std::string toString() const {
      using torvane::generated::ToString;
      // The name and implementor are strings already and go in as they are; the other fields are
      // converted first.
      return torvane::generated::StructToString("Common", {{"id", ToString(id)},
                                                           {"flags", ToString(flags)},
                                                           {"cpuLoad", ToString(cpuLoad)},
                                                           {"memoryUsage", ToString(memoryUsage)},
                                                           {"name", name},
                                                           {"implementor", implementor}});
    }
  };

  // What the effect can do beyond its flags: for vendor effects, an extension.
  class Capability : public torvane::generated::Union<Capability, detail::CapabilityTag> {
   public:
    using Tag = detail::CapabilityTag;
    static constexpr Tag vendorExtension = Tag::vendorExtension;
    static constexpr const char* kName = "Capability";
    // Names stand in tag order: entry 0 belongs to the tag with value 0. A new capability needs an
    // enumerator, a name and a variant alternative at the same position.
    static constexpr const char* kTagNames[] = {"vendorExtension"};
    // Constructs alternative 0 in place, so a default Capability already holds a default
    // VendorExtension and is not an empty union.
    Capability() : _value(std::in_place_index<0>) {}

    std::variant<VendorExtension> _value;
  };

  Common common;
  Capability capability;

  bool operator==(const Descriptor&) const = default;
  std::string toString() const {
    return torvane::generated::StructToString(
        "Descriptor", {{"common", common.toString()}, {"capability", capability.toString()}});
  }
};

}  // namespace aidl::android::hardware::audio::effect
