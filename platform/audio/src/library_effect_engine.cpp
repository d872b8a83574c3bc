// Runs an effect from a loaded library behind the EffectEngine interface. create loads the
// library, makes the effect, opens it for stereo float audio and builds a client from what open
// returned; an engine is handed out only when all of that worked. Parameters are converted between
// effect_param_t records and AIDL parameters, control calls go straight to the effect, and audio
// goes through the client.
#define LOG_TAG "LibraryEffectEngine"

#include <aidl/android/hardware/audio/effect/DefaultExtension.h>
#include <log/log.h>
#include <media/effect_param_conversion.h>
#include <torvane/audio/library_effect_engine.h>

#include <cstring>
#include <vector>

namespace torvane::audio {

using ::aidl::android::hardware::audio::effect::CommandId;
using ::aidl::android::hardware::audio::effect::DefaultExtension;
using ::aidl::android::hardware::audio::effect::Parameter;
using ::aidl::android::hardware::audio::effect::VendorExtension;
using ::aidl::android::media::audio::common::AudioChannelLayout;
using ::aidl::android::media::audio::common::AudioFormatDescription;
using ::aidl::android::media::audio::common::AudioFormatType;
using ::aidl::android::media::audio::common::PcmType;
using android::status_t;

// A failed transaction keeps its own status code; exceptions without a case here become
// UNKNOWN_ERROR.
status_t StatusFromBinder(const ::ndk::ScopedAStatus& status) {
  if (status.isOk()) return android::OK;
  switch (status.getExceptionCode()) {
    case EX_ILLEGAL_ARGUMENT:
    case EX_NULL_POINTER:
      return android::BAD_VALUE;
    case EX_ILLEGAL_STATE:
    case EX_UNSUPPORTED_OPERATION:
      return android::INVALID_OPERATION;
    case EX_TRANSACTION_FAILED:
      return status.getStatus();
    default:
      return android::UNKNOWN_ERROR;
  }
}

std::unique_ptr<LibraryEffectEngine> LibraryEffectEngine::create(const std::string& libraryPath,
                                                                 const AudioUuid& implUuid, int32_t session,
                                                                 int32_t ioHandle, status_t* status) {
  // The engine owns what has been made so far, so an early return below cleans up through its
  // destructor. The status is preset to NO_INIT, which then stands for a library that does not
  // load, a missing effect and an invalid client; a refused open reports its own code.
  std::unique_ptr<LibraryEffectEngine> engine(new LibraryEffectEngine);
  *status = android::NO_INIT;
  if (!engine->mFactory.load(libraryPath)) return nullptr;
  if (engine->mFactory.createEffect(implUuid, &engine->mEffect) != EX_NONE || !engine->mEffect) {
    ALOGE("%s: no effect %s", libraryPath.c_str(), implUuid.toString().c_str());
    return nullptr;
  }
  engine->mEffect->getDescriptor(&engine->mDescriptor);
  Parameter::Common common;
  common.session = session;
  common.ioHandle = ioHandle;
  // Input and output get the same configuration, so process can pass one sample count for both
  // directions.
  for (auto* config : {&common.input, &common.output}) {
    config->base.sampleRate = kSampleRate;
    config->base.channelMask =
        AudioChannelLayout::make<AudioChannelLayout::layoutMask>(AudioChannelLayout::LAYOUT_STEREO);
    config->base.format = AudioFormatDescription{AudioFormatType::PCM, PcmType::FLOAT_32_BIT, ""};
    config->frameCount = kFrames;
  }
  IEffect::OpenEffectReturn ret;
  ::ndk::ScopedAStatus st = engine->mEffect->open(common, std::nullopt, &ret);
  if (!st.isOk()) {
    ALOGE("%s: open refused: %s", libraryPath.c_str(), st.getDescription().c_str());
    *status = StatusFromBinder(st);
    return nullptr;
  }
  int32_t version = 0;
  engine->mEffect->getInterfaceVersion(&version);
  engine->mClient = std::make_unique<EffectClient>(ret, version);
  if (!engine->mClient->valid()) return nullptr;
  *status = android::OK;
  return engine;
}

LibraryEffectEngine::~LibraryEffectEngine() {
  // Null when create failed before the effect existed; there is nothing to stop or close then.
  if (!mEffect) return;
  mEffect->command(CommandId::STOP);
  mEffect->close();
  mFactory.destroyEffect(mEffect);
  mClient.reset();
  mEffect.reset();  // the last reference, before the library may go
}

status_t LibraryEffectEngine::setEnabled(bool enabled) {
  status_t st = StatusFromBinder(mEffect->command(enabled ? CommandId::START : CommandId::STOP));
  // A refused START or STOP leaves the remembered state as it was.
  if (st == android::OK) mEnabled = enabled;
  return st;
}

status_t LibraryEffectEngine::setParameter(const effect_param_t* record, size_t size) {
  if (record == nullptr) return android::BAD_VALUE;
  android::effect::EffectParamReader reader(*record, size);
  Parameter param;
  // A record that cannot be converted is refused here and does not reach the effect.
  if (android::effect::legacy2aidl_EffectParameterReader_Parameter(reader, &param) != android::OK) {
    return android::BAD_VALUE;
  }
  return StatusFromBinder(mEffect->setParameter(param));
}

status_t LibraryEffectEngine::getParameter(effect_param_t* record, size_t size) {
  if (record == nullptr) return android::BAD_VALUE;
  android::effect::EffectParamReader room(*record, size);
  // Has to pass before psize is used below to size the copy.
  if (!room.valid()) return android::BAD_VALUE;
  // The request: header and parameter, no value.
  const auto* bytes = reinterpret_cast<const uint8_t*>(record);
  // For a psize of 4 this copies 12 + 4 = 16 bytes. The header goes along unchanged, so the effect
  // sees the vsize the caller asked for.
  std::vector<uint8_t> request(bytes, bytes + sizeof(effect_param_t) + record->psize);
  VendorExtension ext;
  if (ext.extension.setParcelable(DefaultExtension{std::move(request)}) != STATUS_OK)
    return android::NO_MEMORY;
  Parameter answer;
  ::ndk::ScopedAStatus st =
      mEffect->getParameter(Parameter::Id::make<Parameter::Id::vendorEffectTag>(std::move(ext)), &answer);
  if (!st.isOk()) return StatusFromBinder(st);
  // The caller's record is first written here, after the effect has answered; a refusal above
  // leaves it untouched.
  android::effect::EffectParamWriter writer(*record);
  return android::effect::aidl2legacy_Parameter_EffectParameterWriter(answer, writer);
}

status_t LibraryEffectEngine::process(const float* in, float* out, size_t floats) {
  // The count is in samples, not frames. No status from the client becomes TIMED_OUT, while a
  // nonzero status of the effect is passed on unchanged.
  std::optional<IEffect::Status> status =
      mClient->process(*mEffect, in, floats, out, floats, 2'000'000'000 /* 2 s */);
  if (!status) return android::TIMED_OUT;
  return status->status == 0 ? android::OK : status->status;
}

}  // namespace torvane::audio
