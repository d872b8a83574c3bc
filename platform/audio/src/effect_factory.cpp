// Loads one effect library and passes create, query and destroy calls to its entry points. load()
// has to succeed first; until then those calls return EX_ILLEGAL_STATE.
#define LOG_TAG "EffectFactory"

#include <dlfcn.h>
#include <log/log.h>
#include <torvane/audio/effect_factory.h>
#include <torvane/paths.h>

namespace torvane::audio {

EffectFactory::~EffectFactory() {
  // Closing can unmap the library's code, so instances it created have to be gone before the
  // factory is.
  if (mHandle != nullptr) dlclose(mHandle);
}

bool EffectFactory::load(const std::string& devicePath) {
  if (mHandle != nullptr) {
    ALOGE("%s: a library is already loaded", devicePath.c_str());
    return false;
  }
  std::string path = torvane::MapPath(devicePath);
  // RTLD_NOW makes an unresolved symbol fail here and not in the middle of a later call.
  // RTLD_LOCAL keeps the symbols private, since effect libraries export the same names.
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    ALOGE("cannot load %s: %s", path.c_str(), dlerror());
    return false;
  }
  auto create = reinterpret_cast<CreateFn>(dlsym(handle, "createEffect"));
  auto query = reinterpret_cast<QueryFn>(dlsym(handle, "queryEffect"));
  auto destroy = reinterpret_cast<DestroyFn>(dlsym(handle, "destroyEffect"));
  if (create == nullptr || query == nullptr || destroy == nullptr) {
    ALOGE("%s lacks an effect entry point", path.c_str());
    dlclose(handle);
    return false;
  }
  // Members change only once all three symbols are found, so a failed load() leaves the factory
  // empty and can be tried again.
  mHandle = handle;
  mCreate = create;
  mQuery = query;
  mDestroy = destroy;
  return true;
}

binder_exception_t EffectFactory::createEffect(const AudioUuid& implUuid,
                                               std::shared_ptr<IEffect>* instance) {
  return mCreate != nullptr ? mCreate(&implUuid, instance) : EX_ILLEGAL_STATE;
}

binder_exception_t EffectFactory::queryEffect(const AudioUuid& implUuid, Descriptor* desc) {
  return mQuery != nullptr ? mQuery(&implUuid, desc) : EX_ILLEGAL_STATE;
}

binder_exception_t EffectFactory::destroyEffect(const std::shared_ptr<IEffect>& instance) {
  return mDestroy != nullptr ? mDestroy(instance) : EX_ILLEGAL_STATE;
}

}  // namespace torvane::audio
