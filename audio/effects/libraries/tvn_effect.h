// The effect class of the three effect libraries. None processes audio:
// samples pass through untouched and every specific parameter goes to the
// audio HAL through TvnEffectParamToHal. One template serves the three; an
// AidlEffectIdentity (tvneffect/vocabulary.h) tells them apart.
#pragma once

#include <aidl/android/hardware/audio/effect/IEffect.h>
#include <android/log.h>
#include <tvneffect/effect_impl.h>
#include <tvneffect/effect_param_to_hal.h>
#include <tvneffect/vocabulary.h>

#include <cstdio>
#include <memory>
#include <mutex>
#include <string>

namespace torvane::effect {

using ::aidl::android::media::audio::common::AudioUuid;

// Reads "8-4-4-4-12" text; the all-zero UUID (empty node) for null or
// malformed text.
inline AudioUuid stringToUuid(const char* text) {
  AudioUuid uuid;
  if (text == nullptr) return uuid;
  unsigned int timeLow = 0, timeMid = 0, timeHi = 0, clockSeq = 0, n[6] = {};
  int fields = std::sscanf(text, "%08x-%04x-%04x-%04x-%02x%02x%02x%02x%02x%02x", &timeLow, &timeMid, &timeHi,
                           &clockSeq, &n[0], &n[1], &n[2], &n[3], &n[4], &n[5]);
  // Nothing is stored until all ten fields have been read, so text that breaks off halfway gives
  // the default UUID and not a partly filled one.
  if (fields < 10) return uuid;
  uuid.timeLow = static_cast<int32_t>(timeLow);
  uuid.timeMid = static_cast<int32_t>(timeMid);
  uuid.timeHiAndVersion = static_cast<int32_t>(timeHi);
  uuid.clockSeq = static_cast<int32_t>(clockSeq);
  // node starts empty, so the six appends leave exactly six bytes. UUID comparison depends on that
  // length as well as on the bytes.
  for (unsigned int b : n) uuid.node.push_back(static_cast<uint8_t>(b));
  return uuid;
}

// The template parameter is a reference to an identity object, so each identity gets its own set
// of function-local statics. The object must have static storage duration to be usable as an
// argument.
template <const tvneffect::AidlEffectIdentity& kId>
struct TvnEffectStatics {
  // Parsed once, on first use, thread-safe.
  static const AudioUuid& typeUuid() {
    static const AudioUuid uuid = stringToUuid(kId.typeUuid);
    return uuid;
  }
  static const AudioUuid& implUuid() {
    static const AudioUuid uuid = stringToUuid(kId.implUuid);
    return uuid;
  }
  static const Descriptor& descriptor() {
    // The lambda runs once, when the static is first needed. It calls typeUuid() and implUuid(),
    // so those statics are ready before the descriptor is, whatever the order of the callers.
    static const Descriptor desc = [] {
      Descriptor d;
      d.common.id.type = typeUuid();
      d.common.id.uuid = implUuid();
      d.common.flags.type = Descriptor::Flags::Type::POST_PROC;
      d.common.flags.insert = Descriptor::Flags::Insert::NONE;
      d.common.flags.volume = Descriptor::Flags::Volume::CTRL;
      d.common.flags.hwAcceleratorMode = Descriptor::Flags::HardwareAccelerator::NONE;
      d.common.flags.offloadIndication = true;
      d.common.flags.bypass = true;
      d.common.cpuLoad = 0;
      d.common.memoryUsage = 0;
      d.common.name = kId.name;
      d.common.implementor = kId.implementor;
      // The capability is an empty vendor extension: it selects the union member and carries no
      // parameter ranges.
      d.capability = Descriptor::Capability::make<Descriptor::Capability::vendorExtension>();
      return d;
    }();
    return desc;
  }
};

// The macro reads kId from the place where it is used, so it works only inside templates that have
// a parameter of that name. prio is pasted onto ANDROID_LOG_, so it must be a bare word such as
// DEBUG or ERROR.
#define TVN_EFFECT_LOG(prio, ...) __android_log_print(ANDROID_LOG_##prio, kId.logTag, __VA_ARGS__)

template <const tvneffect::AidlEffectIdentity& kId>
class TvnEffectContext : public EffectContext {
 public:
  // The context adds nothing to EffectContext but a log line under the identity's tag.
  TvnEffectContext(size_t statusDepth, const Parameter::Common& common) : EffectContext(statusDepth, common) {
    TVN_EFFECT_LOG(DEBUG, "%s", kId.contextClass);
  }
};

template <const tvneffect::AidlEffectIdentity& kId>
class TvnEffect : public EffectImpl {
 public:
  using Statics = TvnEffectStatics<kId>;
  using Context = TvnEffectContext<kId>;

  TvnEffect() {
    mState = State::INIT;
    mDataMqNotEmptyEf = IEffect::EVENT_FLAG_DATA_MQ_NOT_EMPTY;
    TVN_EFFECT_LOG(DEBUG, "%s", kId.effectClass);
  }
  // Stop and close run here and not in a base destructor, because virtual calls still reach this
  // class's overrides while this body runs. releaseContext needs mBridge to send its "off" text,
  // so the members are reset only afterwards.
  ~TvnEffect() override {
    command(CommandId::STOP);
    close();
    TVN_EFFECT_LOG(DEBUG, "~%s", kId.effectClass);
    mBridge.reset();
    mContext.reset();
  }

  ::ndk::ScopedAStatus getDescriptor(Descriptor* desc) override {
    TVN_EFFECT_LOG(DEBUG, "getDescriptor %s", Statics::descriptor().toString().c_str());
    *desc = Statics::descriptor();
    return ::ndk::ScopedAStatus::ok();
  }

  ::ndk::ScopedAStatus setParameterSpecific(const Parameter::Specific& specific) override {
    // Without a context there is no bridge: the instance was never opened.
    if (!mContext || !mBridge) {
      TVN_EFFECT_LOG(ERROR, "setParameterSpecific: nullContext");
      return ::ndk::ScopedAStatus::fromExceptionCodeWithMessage(EX_NULL_POINTER, "nullContext");
    }
    TVN_EFFECT_LOG(DEBUG, "+%s() Tag:%d", "setParameterSpecific", static_cast<int>(specific.getTag()));
    // The bridge takes a whole Parameter, so the specific part is wrapped again before it is sent.
    // The effect keeps no copy of the value.
    int ret = mBridge->setParametersToLegacyEffect(kId.type, Parameter::make<Parameter::specific>(specific));
    TVN_EFFECT_LOG(DEBUG, "-%s() ret:%d", "setParameterSpecific", ret);
    if (ret != 0) {
      // A record the conversion refused or the encoder dropped was not set.
      TVN_EFFECT_LOG(ERROR, "setParameterSpecific: record not sent, ret %d", ret);
      return ::ndk::ScopedAStatus::fromExceptionCodeWithMessage(EX_ILLEGAL_ARGUMENT, "setParamFailed");
    }
    return ::ndk::ScopedAStatus::ok();
  }

  ::ndk::ScopedAStatus getParameterSpecific(const Parameter::Id& id, Parameter::Specific* specific) override {
    if (!mContext || !mBridge) {
      TVN_EFFECT_LOG(ERROR, "getParameterSpecific: nullContext");
      return ::ndk::ScopedAStatus::fromExceptionCodeWithMessage(EX_NULL_POINTER, "nullContext");
    }
    // Other ids are refused before the bridge is asked, since createParameterFromId would turn
    // them into a default Parameter that holds no request.
    if (id.getTag() != Parameter::Id::vendorEffectTag) {
      TVN_EFFECT_LOG(DEBUG, "%s() Parameter::Id not contain vendorEffectTag", "getParameterSpecific");
      return ::ndk::ScopedAStatus::fromExceptionCodeWithMessage(EX_ILLEGAL_ARGUMENT, "Unsupport");
    }
    Parameter request = mBridge->createParameterFromId(id);
    Parameter answer;
    // The tag is checked as well as the result, because reading the specific member of a union
    // that holds another one is an error. *specific is written only when both checks pass, so a
    // refused read leaves the caller's value alone.
    if (mBridge->getParametersFromLegacyEffect(kId.type, request, &answer) != 0 ||
        answer.getTag() != Parameter::specific) {
      TVN_EFFECT_LOG(DEBUG, "%s() Unsupport Parameter: %s", "getParameterSpecific",
                     request.toString().c_str());
      return ::ndk::ScopedAStatus::fromExceptionCodeWithMessage(EX_ILLEGAL_ARGUMENT, "Unsupport");
    }
    *specific = answer.get<Parameter::specific>();
    return ::ndk::ScopedAStatus::ok();
  }

  std::string getEffectName() override { return kId.name; }

  std::shared_ptr<EffectContext> createContext(const Parameter::Common& common) override {
    // An existing context is kept and the new common is then ignored. The bridge is replaced and
    // the "on" text is sent in either case.
    if (mContext) {
      TVN_EFFECT_LOG(DEBUG, "%s context already exist", "createContext");
    } else {
      // The first argument is the status depth handed to EffectContext, here a single entry.
      mContext = std::make_shared<Context>(1, common);
    }
    mBridge = std::make_shared<TvnEffectParamToHal>();
    mBridge->setParametersToDevice(kId.type, true);
    TVN_EFFECT_LOG(DEBUG, "%s%s", "createContext", kId.contextCreatedText);
    return mContext;
  }

  RetCode releaseContext() override {
    // Only the context is dropped. The bridge stays for the "off" text, and later parameter calls
    // are refused because they need both. With no bridge, nothing is sent and the result is still
    // SUCCESS.
    if (mContext) mContext.reset();
    if (mBridge) mBridge->setParametersToDevice(kId.type, false);
    return RetCode::SUCCESS;
  }

  // Pass-through: process() hands the same work buffer as in and out.
  IEffect::Status effectProcessImpl(float* /*in*/, float* /*out*/, int samples) override {
    // The three values are the status, the samples consumed and the samples produced. With 960
    // samples the result is {0, 960, 960}, so the whole input counts as used and as output.
    return {0, samples, samples};
  }

 private:
  // Null until createContext and again after releaseContext, which makes it the test for an open
  // instance.
  std::shared_ptr<Context> mContext;
  // Made by createContext and kept past releaseContext, until the next createContext or the
  // destructor.
  std::shared_ptr<TvnEffectParamToHal> mBridge;
};

// The factory's entry points of a library, for its one effect.
template <const tvneffect::AidlEffectIdentity& kId>
binder_exception_t CreateEffect(const AudioUuid* uuid, std::shared_ptr<IEffect>* instance) {
  // The null test comes first, so the comparison never dereferences a null uuid. The identity's
  // type UUID is not accepted here, only its implementation UUID.
  if (uuid == nullptr || *uuid != TvnEffectStatics<kId>::implUuid()) {
    TVN_EFFECT_LOG(ERROR, "%s %s", "createEffect", "uuid not supported");
    return EX_ILLEGAL_ARGUMENT;
  }
  // Both arguments are checked before an effect is made, so a refused call leaves *instance as it
  // was.
  if (instance == nullptr) {
    TVN_EFFECT_LOG(ERROR, "%s %s", "createEffect", " invalid input parameter!");
    return EX_ILLEGAL_ARGUMENT;
  }
  *instance = ::ndk::SharedRefBase::make<TvnEffect<kId>>();
  TVN_EFFECT_LOG(DEBUG, "%s instance %p created", "createEffect", instance->get());
  return EX_NONE;
}

template <const tvneffect::AidlEffectIdentity& kId>
binder_exception_t QueryEffect(const AudioUuid* uuid, Descriptor* desc) {
  // The same implementation UUID is required as in CreateEffect. No effect is created to answer:
  // the shared static descriptor is copied out.
  if (uuid == nullptr || desc == nullptr || *uuid != TvnEffectStatics<kId>::implUuid()) {
    TVN_EFFECT_LOG(ERROR, "%s %s", "queryEffect", "uuid not supported");
    return EX_ILLEGAL_ARGUMENT;
  }
  *desc = TvnEffectStatics<kId>::descriptor();
  return EX_NONE;
}

}  // namespace torvane::effect

// Each library defines its three entry points with C linkage from these.
#define TVN_EFFECT_LIBRARY(identity)                                                     \
  extern "C" __attribute__((visibility("default"))) binder_exception_t createEffect(     \
      const ::aidl::android::media::audio::common::AudioUuid* in_impl_uuid,              \
      std::shared_ptr<::aidl::android::hardware::audio::effect::IEffect>* instanceSpp) { \
    return ::torvane::effect::CreateEffect<identity>(in_impl_uuid, instanceSpp);         \
  }                                                                                      \
  extern "C" __attribute__((visibility("default"))) binder_exception_t queryEffect(      \
      const ::aidl::android::media::audio::common::AudioUuid* in_impl_uuid,              \
      ::aidl::android::hardware::audio::effect::Descriptor* tvn_return) {                \
    return ::torvane::effect::QueryEffect<identity>(in_impl_uuid, tvn_return);           \
  }
