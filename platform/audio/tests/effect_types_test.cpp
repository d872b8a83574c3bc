// The effect HAL types behave as generated NDK types do: unions, text
// forms, and the parcelable holder that carries vendor extensions.
#include <aidl/android/hardware/audio/effect/DefaultExtension.h>
#include <aidl/android/hardware/audio/effect/Descriptor.h>
#include <aidl/android/hardware/audio/effect/Parameter.h>
#include <aidl/android/hardware/common/fmq/GrantorDescriptor.h>
#include <android/binder_parcelable_utils.h>
#include <gtest/gtest.h>

namespace {

using aidl::android::hardware::audio::effect::DefaultExtension;
using aidl::android::hardware::audio::effect::Parameter;
using aidl::android::hardware::audio::effect::VendorExtension;
using aidl::android::media::audio::common::AudioChannelLayout;
using aidl::android::media::audio::common::AudioMode;

// A parcelable of local stability, which a VINTF holder must refuse.
struct LocalParcelable {
  // The name a holder records for the value it carries, so it has to differ between the types
  // these tests put in holders.
  static constexpr const char* descriptor = "torvane.test.LocalParcelable";
  // Lower than STABILITY_VINTF, which is what makes the VINTF holder refuse this type while a
  // local holder accepts it.
  static const ndk::parcelable_stability_t _aidl_stability = ndk::STABILITY_LOCAL;
  int32_t value = 0;
  binder_status_t readFromParcel(const AParcel* p) { return AParcel_readInt32(p, &value); }
  binder_status_t writeToParcel(AParcel* p) const { return AParcel_writeInt32(p, value); }
};

// Same layout as DefaultExtension, another type.
struct OtherExtension {
  static constexpr const char* descriptor = "torvane.test.OtherExtension";
  // Matches the VINTF holder's level, so when a read as this type is refused, stability cannot be
  // the reason.
  static const ndk::parcelable_stability_t _aidl_stability = ndk::STABILITY_VINTF;
  std::vector<uint8_t> bytes;
  binder_status_t readFromParcel(const AParcel* p) { return ndk::AParcel_readData(p, &bytes); }
  binder_status_t writeToParcel(AParcel* p) const { return ndk::AParcel_writeData(p, bytes); }
};

// One holder goes through its states in order: empty, still empty after a refusal, then filled.
// Each step depends on what the one before left behind, so they cannot be reordered freely.
TEST(ParcelableHolder, HoldsOneValueOfItsStabilityAndType) {
  ndk::AParcelableHolder holder(ndk::STABILITY_VINTF);
  std::optional<DefaultExtension> got;
  // Reading an empty holder is not an error: the status is OK and the optional stays unset, so
  // callers must check both.
  EXPECT_EQ(holder.getParcelable(&got), STATUS_OK);
  EXPECT_FALSE(got.has_value()) << "an empty holder gives nothing";

  EXPECT_EQ(holder.setParcelable(LocalParcelable{5}), STATUS_BAD_VALUE);
  EXPECT_TRUE(holder.empty()) << "a refused value leaves nothing held";

  ASSERT_EQ(holder.setParcelable(DefaultExtension{{1, 2, 3, 0xff}}), STATUS_OK);
  ASSERT_EQ(holder.getParcelable(&got), STATUS_OK);
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->bytes, (std::vector<uint8_t>{1, 2, 3, 0xff}));

  std::optional<OtherExtension> other;
  // The holder contains a DefaultExtension at this point. The refusal comes back as a status and
  // leaves the optional unset, rather than parsing the same-shaped bytes as the wrong type.
  EXPECT_EQ(holder.getParcelable(&other), STATUS_BAD_VALUE) << "the held type is checked";
  EXPECT_FALSE(other.has_value());

  ndk::AParcelableHolder local(ndk::STABILITY_LOCAL);
  EXPECT_EQ(local.setParcelable(LocalParcelable{5}), STATUS_OK);
  // A holder's stability is a minimum, not an exact match. This call also replaces the
  // LocalParcelable already held, so a holder can change type between sets.
  EXPECT_EQ(local.setParcelable(DefaultExtension{}), STATUS_OK) << "a more stable value fits a local holder";
}

TEST(ParcelableHolder, CopiesAreIndependentAndTravelInParcels) {
  ndk::AParcelableHolder a(ndk::STABILITY_VINTF);
  ASSERT_EQ(a.setParcelable(DefaultExtension{{9, 8}}), STATUS_OK);
  ndk::AParcelableHolder b = a;
  EXPECT_TRUE(a == b);
  // Changing the source after the copy is what would expose shared storage: if b pointed at a's
  // value, it would now read {7} instead of {9, 8}.
  ASSERT_EQ(a.setParcelable(DefaultExtension{{7}}), STATUS_OK);
  EXPECT_FALSE(a == b);
  std::optional<DefaultExtension> got;
  ASSERT_EQ(b.getParcelable(&got), STATUS_OK);
  EXPECT_EQ(got->bytes, (std::vector<uint8_t>{9, 8})) << "the copy kept its own value";

  ndk::ScopedAParcel parcel(AParcel_create());
  // The integers 42 and 43 bracket the holder. Reading one byte group too few or too many in
  // between would make the second integer come out wrong.
  ASSERT_EQ(AParcel_writeInt32(parcel.get(), 42), STATUS_OK);
  ASSERT_EQ(b.writeToParcel(parcel.get()), STATUS_OK);
  ASSERT_EQ(AParcel_writeInt32(parcel.get(), 43), STATUS_OK);
  // Writing leaves the position at the end, so the parcel is rewound before it is read back.
  AParcel_setDataPosition(parcel.get(), 0);
  ndk::AParcelableHolder c(ndk::STABILITY_VINTF);
  int32_t before = 0, after = 0;
  ASSERT_EQ(AParcel_readInt32(parcel.get(), &before), STATUS_OK);
  ASSERT_EQ(c.readFromParcel(parcel.get()), STATUS_OK);
  ASSERT_EQ(AParcel_readInt32(parcel.get(), &after), STATUS_OK);
  EXPECT_EQ(before, 42);
  EXPECT_EQ(after, 43) << "the holder read exactly its own bytes";
  EXPECT_TRUE(c == b);

  // A length beyond the parcel is refused and the position kept.
  ndk::ScopedAParcel bad(AParcel_create());
  // These four bytes are the whole parcel, so a holder that claims 1000 more cannot be satisfied.
  ASSERT_EQ(AParcel_writeInt32(bad.get(), 1000), STATUS_OK);
  AParcel_setDataPosition(bad.get(), 0);
  EXPECT_EQ(c.readFromParcel(bad.get()), STATUS_BAD_VALUE);
  // Position 0, not 4: the length has to be read before it can be rejected, so the reader must
  // step back over it.
  EXPECT_EQ(AParcel_getDataPosition(bad.get()), 0);
  EXPECT_TRUE(c == b) << "a refused read changes nothing";
}

TEST(EffectUnion, TagsValuesAndText) {
  Parameter p;
  EXPECT_EQ(p.getTag(), Parameter::common) << "the first alternative by default";
  p = Parameter::make<Parameter::mode>(AudioMode::IN_CALL);
  EXPECT_EQ(p.getTag(), Parameter::mode);
  EXPECT_EQ(p.get<Parameter::mode>(), AudioMode::IN_CALL);
  EXPECT_EQ(p.toString(), "Parameter{mode: IN_CALL}");
  // Switches the active alternative in place, from mode to volumeStereo. Both floats are exact in
  // binary, so the equality check below needs no tolerance.
  p.set<Parameter::volumeStereo>(Parameter::VolumeStereo{0.5f, 1.0f});
  EXPECT_EQ(p.toString(), "Parameter{volumeStereo: VolumeStereo{left: 0.500000, right: 1.000000}}");
  EXPECT_TRUE(p == Parameter::make<Parameter::volumeStereo>(Parameter::VolumeStereo{0.5f, 1.0f}));
  // The tags match and only the right channel differs, so equality must compare the values as well
  // as the tags.
  EXPECT_FALSE(p == Parameter::make<Parameter::volumeStereo>(Parameter::VolumeStereo{0.5f, 0.5f}));

  // The value stored here is itself a Parameter tag, and the text shows its name, offload, rather
  // than its number.
  auto id = Parameter::Id::make<Parameter::Id::commonTag>(Parameter::offload);
  EXPECT_EQ(id.toString(), "Id{commonTag: offload}");
  EXPECT_EQ(toString(Parameter::sourceMetadata), "sourceMetadata");

  VendorExtension ext;
  ASSERT_EQ(ext.extension.setParcelable(DefaultExtension{{1}}), STATUS_OK);
  auto specific = Parameter::Specific::make<Parameter::Specific::vendorEffect>(ext);
  // Both unions are built from the same ext, so equality has to reach through the union and the
  // extension to the held parcelable.
  EXPECT_TRUE(specific == Parameter::Specific::make<Parameter::Specific::vendorEffect>(ext));
}

// Masks count their set bits, so 0x7, binary 111, gives 3 channels, while none and invalid give 0.
// The layout's text is printed on failure to identify the case.
TEST(EffectUnion, ChannelCountIsTheMaskBits) {
  struct Case {
    AudioChannelLayout layout;
    int channels;
  } cases[] = {
      {AudioChannelLayout::make<AudioChannelLayout::none>(0), 0},
      {AudioChannelLayout::make<AudioChannelLayout::invalid>(0), 0},
      {AudioChannelLayout::make<AudioChannelLayout::layoutMask>(AudioChannelLayout::LAYOUT_STEREO), 2},
      {AudioChannelLayout::make<AudioChannelLayout::layoutMask>(AudioChannelLayout::LAYOUT_5POINT1), 6},
      {AudioChannelLayout::make<AudioChannelLayout::indexMask>(0x7), 3},
      {AudioChannelLayout::make<AudioChannelLayout::voiceMask>(AudioChannelLayout::VOICE_UPLINK_MONO), 1},
  };
  for (const Case& c : cases) EXPECT_EQ(c.layout.channelCount(), c.channels) << c.layout.toString();
}

}  // namespace
