// The platform's AIDL effect factory, reduced to what loading an effect
// library takes: open the library by its device path (through the path
// root), resolve its three entry points, and create, query and destroy its
// instances. One factory per loaded library; the library stays loaded for
// the factory's life.
#pragma once

#include <aidl/android/hardware/audio/effect/Descriptor.h>
#include <aidl/android/hardware/audio/effect/IEffect.h>
#include <aidl/android/media/audio/common/AudioUuid.h>
#include <android/binder_status.h>

#include <memory>
#include <string>

namespace torvane::audio {

class EffectFactory {
 public:
  using AudioUuid = ::aidl::android::media::audio::common::AudioUuid;
  using Descriptor = ::aidl::android::hardware::audio::effect::Descriptor;
  using IEffect = ::aidl::android::hardware::audio::effect::IEffect;

  EffectFactory() = default;
  ~EffectFactory();
  EffectFactory(const EffectFactory&) = delete;
  EffectFactory& operator=(const EffectFactory&) = delete;

  // False, with one log line, when the library cannot be loaded or lacks
  // an entry point.
  bool load(const std::string& devicePath);
  bool loaded() const { return mHandle != nullptr; }

  // The library's answers; EX_ILLEGAL_STATE when nothing is loaded.
  binder_exception_t createEffect(const AudioUuid& implUuid, std::shared_ptr<IEffect>* instance);
  binder_exception_t queryEffect(const AudioUuid& implUuid, Descriptor* desc);
  binder_exception_t destroyEffect(const std::shared_ptr<IEffect>& instance);

 private:
  using CreateFn = binder_exception_t (*)(const AudioUuid*, std::shared_ptr<IEffect>*);
  using QueryFn = binder_exception_t (*)(const AudioUuid*, Descriptor*);
  using DestroyFn = binder_exception_t (*)(const std::shared_ptr<IEffect>&);

  void* mHandle = nullptr;
  CreateFn mCreate = nullptr;
  QueryFn mQuery = nullptr;
  DestroyFn mDestroy = nullptr;
};

}  // namespace torvane::audio
