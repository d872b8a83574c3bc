// A small effect for the framework's tests, named "Virtualsurround": it
// passes audio through (the framework's default processing), keeps one
// vendor-extension parameter, and can pose as an instance of an older
// interface version or one whose descriptor read fails.
#pragma once

#include <tvneffect/effect_impl.h>

#include <atomic>
#include <string>

namespace torvane::effect::testing {

using ::aidl::android::media::audio::common::AudioChannelLayout;
using ::aidl::android::media::audio::common::AudioFormatDescription;
using ::aidl::android::media::audio::common::AudioFormatType;
using ::aidl::android::media::audio::common::PcmType;

// A controllable effect for driving the framework, with StereoFloat building the settings to open
// it with. The reported version is fixed at construction, while failDescriptor can be flipped at
// any time and decides how the next getDescriptor call ends. The two parameter methods share
// mSpecific and refuse to work until mImplContext is set. A read returns whatever vendor value was
// stored last, and nothing here interprets that value or applies it to audio.
class TestEffect : public EffectImpl {
 public:
  explicit TestEffect(int32_t version = 3) : mTestVersion(version) {}
  ~TestEffect() override {
    // Stopping and closing happen here and not in the base destructor, because virtual calls made
    // there would no longer reach this class's overrides.
    command(CommandId::STOP);
    close();
  }

  ::ndk::ScopedAStatus getInterfaceVersion(int32_t* version) override {
    *version = mTestVersion;
    return ::ndk::ScopedAStatus::ok();
  }
  ::ndk::ScopedAStatus getDescriptor(Descriptor* desc) override {
    if (failDescriptor) return ::ndk::ScopedAStatus::fromExceptionCodeWithMessage(EX_ILLEGAL_STATE, "broken");
    desc->common.name = "Virtualsurround";
    desc->common.implementor = "Torvane";
    return ::ndk::ScopedAStatus::ok();
  }
  ::ndk::ScopedAStatus setParameterSpecific(const Parameter::Specific& specific) override {
    // Checked before the tag, so without a context even a wrong tag gives EX_NULL_POINTER, not
    // EX_ILLEGAL_ARGUMENT.
    if (!mImplContext)
      return ::ndk::ScopedAStatus::fromExceptionCodeWithMessage(EX_NULL_POINTER, "nullContext");
    if (specific.getTag() != Parameter::Specific::vendorEffect) {
      return ::ndk::ScopedAStatus::fromExceptionCodeWithMessage(EX_ILLEGAL_ARGUMENT, "Unsupport");
    }
    mSpecific = specific;
    return ::ndk::ScopedAStatus::ok();
  }
  ::ndk::ScopedAStatus getParameterSpecific(const Parameter::Id& id, Parameter::Specific* specific) override {
    if (!mImplContext)
      return ::ndk::ScopedAStatus::fromExceptionCodeWithMessage(EX_NULL_POINTER, "nullContext");
    // Only the id's tag counts; its contents are ignored. A read before any set returns the
    // default-constructed mSpecific.
    if (id.getTag() != Parameter::Id::vendorEffectTag) {
      return ::ndk::ScopedAStatus::fromExceptionCodeWithMessage(EX_ILLEGAL_ARGUMENT, "Unsupport");
    }
    *specific = mSpecific;
    return ::ndk::ScopedAStatus::ok();
  }
  std::string getEffectName() override { return "Virtualsurround"; }

  std::atomic<bool> failDescriptor = false;

 private:
  const int32_t mTestVersion;
  Parameter::Specific mSpecific;
};

inline AudioFormatDescription FloatPcm() {
  return AudioFormatDescription{AudioFormatType::PCM, PcmType::FLOAT_32_BIT, ""};
}

// 48 kHz stereo 32-bit float, `frames` frames each way, as the audio server
// opens an effect.
inline Parameter::Common StereoFloat(int64_t frames = 960, int64_t outFrames = -1) {
  Parameter::Common c;
  c.session = 7;
  c.ioHandle = 13;
  auto stereoFloat = [](::aidl::android::media::audio::common::AudioConfig& config) {
    config.base.sampleRate = 48000;
    config.base.channelMask =
        AudioChannelLayout::make<AudioChannelLayout::layoutMask>(AudioChannelLayout::LAYOUT_STEREO);
    config.base.format = FloatPcm();
  };
  stereoFloat(c.input);
  stereoFloat(c.output);
  c.input.frameCount = frames;
  // A negative outFrames copies the input count: StereoFloat(480) gives 480 both ways,
  // StereoFloat(960, 480) gives 960 in and 480 out, and an explicit 0 stays 0.
  c.output.frameCount = outFrames < 0 ? frames : outFrames;
  return c;
}

}  // namespace torvane::effect::testing
