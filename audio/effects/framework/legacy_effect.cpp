// Drives one legacy effect through function tables: the library's table creates and releases the
// effect, and the effect's own table takes commands and buffers. The usual order is init,
// createEffect, enable, then process or command, and last releaseEffect. Calls on the effect
// depend on mHandle, which createEffect sets and a successful release clears. mState decides
// whether enable must first initialise and configure the effect. Release needs the library still
// loaded, since its function comes from mLibrary.
#define LOG_TAG "TvnLegacyEffect"

#include <dlfcn.h>
#include <log/log.h>
#include <torvane/paths.h>
#include <tvneffect/legacy_effect.h>

#include <cstdio>

namespace torvane::effect {

namespace {

constexpr char kLegacyLibraryDir[] = "/vendor/lib/soundfx";
// The major number sits in the upper 16 bits, so this range accepts each minor version of major 3:
// 0x30001 passes, while 0x20000 and 0x40000 are refused.
constexpr uint32_t kLibraryVersionMin = 0x30000;  // major version 3
constexpr uint32_t kLibraryVersionMax = 0x3FFFF;

constexpr buffer_config_t MakeBufferConfig(uint32_t channels, uint8_t accessMode) {
  buffer_config_t c{};
  c.buffer.frameCount = 960;
  c.samplingRate = 48000;
  c.channels = channels;
  c.format = 5;  // PCM float
  c.accessMode = accessMode;
  c.mask = 0x1F;  // buffer, rate, channels, format, access mode
  return c;
}

}  // namespace

// Access modes: 1 read, 0 write.
const effect_config_t gDefaultConfig = {MakeBufferConfig(0xC, 1), MakeBufferConfig(0x3, 0)};

TvnLegacyEffect::TvnLegacyEffect() : mConfig(gDefaultConfig) {}

// The mutex is held over both steps, so neither helper may take it: std::mutex is not recursive.
// The effect goes first because releasing it runs code in the library, which dlclose may unmap.
TvnLegacyEffect::~TvnLegacyEffect() {
  std::lock_guard<std::mutex> lock(mMutex);
  if (mHandle != nullptr) releaseEffectLocked();
  unloadLibrary();  // also a library loaded by loadLibrary alone
}

int TvnLegacyEffect::init(tvneffect::tvn_effect_type_e type) {
  // The type is used as an index into tvnEffectLibNames, so it must be in range before the lookup
  // below.
  if (type < 0 || type >= tvneffect::TVN_EFFECT_TYPE_COUNT) {
    ALOGE("%s: Invalid type:%d", "init", static_cast<int>(type));
    return -22;
  }
  char path[256];
  std::snprintf(path, sizeof(path), "%s/%s", kLegacyLibraryDir, tvneffect::tvnEffectLibNames[type]);
  std::lock_guard<std::mutex> lock(mMutex);
  // loadLibrary takes no lock itself, which is why init can call it with the mutex held. A failed
  // load returns before the fields below change.
  int ret = loadLibrary(MapPath(path).c_str());
  if (ret != 0) {
    ALOGE("%s: failed to load library %s", "init", path);
    return ret;
  }
  mInitialised = true;
  // This is the path before MapPath, so libraryPath() reports the device path and not the mapped
  // one.
  mLibraryPath = path;
  mState = STATE_LOADED;
  return 0;
}

int TvnLegacyEffect::loadLibrary(const char* path) {
  // The device's loader flags 0 mean bind now, keep local; glibc wants them
  // spelled out.
  void* handle = path == nullptr ? nullptr : dlopen(path, RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    ALOGW("loadLibrary() failed to open %s", path == nullptr ? "(null)" : path);
    return -22;
  }
  auto* library = static_cast<audio_effect_library_t*>(dlsym(handle, AUDIO_EFFECT_LIBRARY_INFO_SYM_AS_STR));
  if (library == nullptr) {
    ALOGW("loadLibrary() could not find symbol %s", AUDIO_EFFECT_LIBRARY_INFO_SYM_AS_STR);
    dlclose(handle);
    return -22;
  }
  if (library->tag != AUDIO_EFFECT_LIBRARY_TAG) {
    ALOGW("getLibrary() bad tag %08x in lib info struct", library->tag);
    dlclose(handle);
    return -22;
  }
  // The tag and version are checked before the table's functions are used, and each refusal closes
  // the new handle so that it does not leak.
  if (library->version < kLibraryVersionMin || library->version > kLibraryVersionMax) {
    ALOGW("loadLibrary() bad lib version %08x", library->version);
    dlclose(handle);
    return -22;
  }
  // The old library is dropped only once the new one has passed its checks, so a failed load keeps
  // the old one in place.
  unloadLibrary();  // a library loaded before is replaced
  mLibHandle = handle;
  mLibrary = library;
  return 0;
}

void TvnLegacyEffect::unloadLibrary() {
  if (mLibHandle != nullptr) dlclose(mLibHandle);
  mLibHandle = nullptr;
  mLibrary = nullptr;
}

bool TvnLegacyEffect::checkLibrary() {
  // Only init sets mInitialised, so a library opened through loadLibrary alone does not pass and
  // createEffect refuses it.
  if (mInitialised && mLibHandle != nullptr && mLibrary != nullptr) return true;
  ALOGE("%s: Effect library not initialized", "checkLibrary");
  return false;
}

int TvnLegacyEffect::createEffect(const effect_uuid_t& uuid, int32_t sessionId, int32_t ioId, int32_t value) {
  if (!checkLibrary()) return -22;
  ALOGI("EffectCreate() UUID: %08X-%04X-%04X-%04X-%02X%02X%02X%02X%02X%02X\n", uuid.timeLow, uuid.timeMid,
        uuid.timeHiAndVersion, uuid.clockSeq, uuid.node[0], uuid.node[1], uuid.node[2], uuid.node[3],
        uuid.node[4], uuid.node[5]);
  std::lock_guard<std::mutex> lock(mMutex);
  if (mHandle != nullptr) {
    ALOGW("EffectCreate() an effect exists already");
    return -22;
  }
  ALOGI("EffectCreate() create_effect");
  effect_handle_t handle = nullptr;
  int ret = mLibrary->create_effect(&uuid, sessionId, ioId, &handle);
  // A zero result with a null handle also counts as failure and becomes -22. The members are
  // written only after this check.
  if (ret != 0 || handle == nullptr) {
    ALOGW("EffectCreate() could not create fx");
    return ret != 0 ? ret : -22;
  }
  mHandle = handle;
  mState = STATE_CREATED;
  mSessionId = sessionId;
  mIoId = ioId;
  mValue = value;
  return 0;
}

int TvnLegacyEffect::getDescriptor(effect_descriptor_t* descriptor) {
  if (!checkLibrary()) return -22;
  std::lock_guard<std::mutex> lock(mMutex);
  if (mHandle == nullptr || descriptor == nullptr) return -22;
  return (*mHandle)->get_descriptor(mHandle, descriptor);
}

int TvnLegacyEffect::enable(bool on) {
  if (mHandle == nullptr) {
    ALOGE("%s() Error! mHandle is NULL, return!", "enable");
    return -22;
  }
  std::lock_guard<std::mutex> lock(mMutex);
  int32_t reply = 0;
  uint32_t replySize = sizeof(reply);
  // INIT must come before SET_CONFIG, and both run only on the first enable after creation. After
  // a disable the state is 4, so the next enable sends ENABLE alone.
  if (on && mState == STATE_CREATED) {
    (*mHandle)->command(mHandle, EFFECT_CMD_INIT, 0, nullptr, &replySize, &reply);
    // The size is both input and output of a command, so it is set again before each one.
    replySize = sizeof(reply);
    (*mHandle)->command(mHandle, EFFECT_CMD_SET_CONFIG, sizeof(mConfig), &mConfig, &replySize, &reply);
    mState = STATE_CONFIGURED;
  }
  uint32_t code = on ? EFFECT_CMD_ENABLE : EFFECT_CMD_DISABLE;
  reply = 0;
  replySize = sizeof(reply);
  int status = (*mHandle)->command(mHandle, code, 0, nullptr, &replySize, &reply);
  // The command codes equal the state values: EFFECT_CMD_ENABLE is 3 like STATE_ENABLED, and
  // EFFECT_CMD_DISABLE is 4 like STATE_DISABLED.
  mState = static_cast<int32_t>(code);
  // A failed call wins over the reply. With status 0 and reply -22 the result is -22.
  int ret = status != 0 ? status : reply;
  ALOGD("%s() status:%d cmdStatus:%d", "enable", status, reply);
  return ret;
}

int TvnLegacyEffect::command(uint32_t code, uint32_t size, void* data, uint32_t* replySize, void* reply) {
  if (mHandle == nullptr) {
    ALOGE("%s() Error! mHandle is NULL, return!", "command");
    return -22;
  }
  std::lock_guard<std::mutex> lock(mMutex);
  return (*mHandle)->command(mHandle, code, size, data, replySize, reply);
}

int TvnLegacyEffect::process(audio_buffer_t* in, audio_buffer_t* out) {
  if (mHandle == nullptr) return -22;
  std::lock_guard<std::mutex> lock(mMutex);
  return (*mHandle)->process(mHandle, in, out);
}

int TvnLegacyEffect::releaseEffect() {
  if (mHandle == nullptr) return -22;
  return releaseEffectLocked();
}

// Also used by the destructor, which holds the mutex.
int TvnLegacyEffect::releaseEffectLocked() {
  int ret = mLibrary != nullptr ? mLibrary->release_effect(mHandle) : -22;
  // When the release fails the handle and ids are kept, so createEffect still sees an existing
  // effect and refuses a second one.
  if (ret == 0) {
    mHandle = nullptr;
    mSessionId = -1;
    mIoId = -1;
    mValue = -1;
  }
  mState = STATE_RELEASED;
  return ret;
}

int TvnLegacyEffect::stringToUuid(const char* text, effect_uuid_t* uuid) {
  if (text == nullptr || uuid == nullptr) return -22;
  // sscanf writes a whole unsigned int per field, wider than the 16-bit and 8-bit members, so the
  // values are read here first and then narrowed.
  unsigned int timeLow = 0, timeMid = 0, timeHi = 0, clockSeq = 0, n[6] = {};
  int fields = std::sscanf(text, "%08x-%04x-%04x-%04x-%02x%02x%02x%02x%02x%02x", &timeLow, &timeMid, &timeHi,
                           &clockSeq, &n[0], &n[1], &n[2], &n[3], &n[4], &n[5]);
  // *uuid is written only after all ten fields were read, so malformed text leaves it unchanged.
  if (fields < 10) return -22;
  uuid->timeLow = timeLow;
  uuid->timeMid = static_cast<uint16_t>(timeMid);
  uuid->timeHiAndVersion = static_cast<uint16_t>(timeHi);
  uuid->clockSeq = static_cast<uint16_t>(clockSeq);
  for (int i = 0; i < 6; ++i) uuid->node[i] = static_cast<uint8_t>(n[i]);
  return 0;
}

}  // namespace torvane::effect
