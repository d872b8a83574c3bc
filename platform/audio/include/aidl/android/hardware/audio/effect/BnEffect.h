// The local side of IEffect: effect implementations derive from it.
#pragma once

#include <aidl/android/hardware/audio/effect/IEffect.h>
#include <android/binder_interface_utils.h>

namespace aidl::android::hardware::audio::effect {

class BnEffect : public ::ndk::BnCInterface<IEffect> {
 public:
  // The version this implementation was built against. Overridable here (not
  // in generated code) so that a test effect can stand for one built against
  // an older frozen version.
  ::ndk::ScopedAStatus getInterfaceVersion(int32_t* version) override;
  ::ndk::ScopedAStatus getInterfaceHash(std::string* hash) final;

 protected:
  // A binder of IEffect's class standing for this object. It takes no
  // transactions: effects are called in the process that loaded them.
  ::ndk::SpAIBinder createBinder() override;
};

}  // namespace aidl::android::hardware::audio::effect
