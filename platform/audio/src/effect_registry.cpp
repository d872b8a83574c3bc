// Picks the engine that serves a requested effect. A table maps type and implementation UUIDs to
// library paths, and createEffectEngine searches it first, then the libraries named by the server
// script; a hit in either loads that library. A request found in neither goes to the scripted
// effects of the server model. Before the search, the call has to pass the server model's
// "createEffect" gate.
#define LOG_TAG "EffectRegistry"

#include <log/log.h>
#include <torvane/audio/effect_registry.h>
#include <torvane/audio/effect_uuid.h>
#include <torvane/audio/library_effect_engine.h>
#include <torvane/audio/server_model.h>

#include <cstring>
#include <mutex>
#include <vector>

namespace torvane::audio {

namespace {

struct Entry {
  effect_uuid_t type;
  effect_uuid_t impl;
  std::string path;
};

std::mutex& RegistryLock() {
  static std::mutex mu;
  return mu;
}
// Callers hold RegistryLock() for as long as they use the returned reference.
std::vector<Entry>& Registry() {
  static std::vector<Entry> entries;
  return entries;
}

}  // namespace

void registerEffectLibrary(const effect_uuid_t& typeUuid, const effect_uuid_t& implUuid,
                           const std::string& libraryPath) {
  std::lock_guard<std::mutex> lock(RegistryLock());
  for (Entry& e : Registry()) {
    // The implementation UUID is the key: registering it again replaces type and path in place, so
    // the entry keeps its position in the search order.
    if (sameEffectUuid(e.impl, implUuid)) {
      e = {typeUuid, implUuid, libraryPath};
      return;
    }
  }
  Registry().push_back({typeUuid, implUuid, libraryPath});
}

void clearEffectLibraries() {
  std::lock_guard<std::mutex> lock(RegistryLock());
  Registry().clear();
}

std::unique_ptr<EffectEngine> createEffectEngine(
    const effect_uuid_t* type, const effect_uuid_t* uuid, int32_t session, int32_t ioHandle,
    android::status_t* status, bool notifyFramesProcessed,
    const android::wp<android::AudioEffect::IAudioEffectCallback>& callback) {
  if (android::status_t st = server::enter("createEffect"); st != android::OK) {
    ALOGE("createEffect refused: %d", st);
    *status = st;
    return nullptr;
  }
  std::optional<Entry> found;
  {
    std::lock_guard<std::mutex> lock(RegistryLock());
    for (const Entry& e : Registry()) {
      // A given implementation UUID decides alone and the type is then ignored; with only a type,
      // the earliest registered match wins.
      if ((uuid != nullptr && sameEffectUuid(e.impl, *uuid)) ||
          (uuid == nullptr && type != nullptr && sameEffectUuid(e.type, *type))) {
        // Copied, because the library is loaded after the lock is released.
        found = e;
        break;
      }
    }
  }
  if (!found) {
    if (std::optional<server::ScriptedLibrary> l = server::scriptedLibrary(type, uuid)) {
      found = Entry{l->type, l->impl, l->path};
    }
  }
  if (!found) {
    return server::createScriptedEffect(type, uuid, session, ioHandle, notifyFramesProcessed, callback,
                                        status);
  }
  return LibraryEffectEngine::create(found->path, toAidlUuid(found->impl), session, ioHandle, status);
}

}  // namespace torvane::audio
