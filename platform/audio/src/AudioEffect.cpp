// Controls one audio effect through an engine that set() creates and the object holds until it is
// destroyed. Each later call that uses the engine takes mLock and first checks that the engine
// exists; the enable and parameter calls also ask whether the server epoch stored by set() is
// still alive. Parameter records pass a size check before the engine sees them. streamBuffer()
// runs samples through the same engine under the same lock, so processing and control calls
// exclude each other.
#define LOG_TAG "AudioEffect"

#include <log/log.h>
#include <media/AudioEffect.h>
#include <torvane/audio/effect_engine.h>
#include <torvane/audio/effect_registry.h>
#include <torvane/audio/effect_uuid.h>
#include <torvane/audio/server_model.h>

#include <optional>

namespace android {

namespace {

// The value starts at the next 4-byte boundary after the parameter, so psize is padded and vsize
// is not: psize 5 and vsize 2 give the header plus 8 plus 2 bytes. It reads the header, so
// CheckRecord() has to pass first.
size_t RecordSize(const effect_param_t* p) {
  return sizeof(effect_param_t) + effect_param_pad4(p->psize) + p->vsize;
}

// The largest parameter and value the audio server takes in one record.
constexpr uint32_t kMaxRecordBytes = 64 * 1024;

// BAD_VALUE, with one log line, for a null record or one whose sizes pass
// the bound; OK otherwise.
status_t CheckRecord(const char* what, const effect_param_t* p) {
  if (p == nullptr) {
    ALOGE("%s: null record", what);
    return BAD_VALUE;
  }
  // The last test subtracts because adding two uint32_t sizes could wrap; the subtraction cannot,
  // as psize is already known to be within the bound. With psize 4 the value may take up to 65532
  // bytes. An empty parameter is refused, an empty value is not.
  if (p->psize == 0 || p->psize > kMaxRecordBytes || p->vsize > kMaxRecordBytes - p->psize) {
    ALOGE("%s: parameter size %u and value size %u out of bounds", what, p->psize, p->vsize);
    return BAD_VALUE;
  }
  return OK;
}

}  // namespace

AudioEffect::AudioEffect(const content::AttributionSourceState& attributionSource)
    : mAttributionSource(attributionSource) {}

// The last strong reference releases the effect in the audio server.
AudioEffect::~AudioEffect() {
  std::lock_guard<std::mutex> lock(mLock);
  mEngine.reset();
}

// Works once: after a success, another call returns INVALID_OPERATION and leaves mStatus alone. A
// failed attempt leaves mEngine null, so a new attempt is allowed.
status_t AudioEffect::set(const effect_uuid_t* type, const effect_uuid_t* uuid, int32_t /*priority*/,
                          const wp<IAudioEffectCallback>& callback, audio_session_t sessionId,
                          audio_io_handle_t io, const AudioDeviceTypeAddr& /*device*/, bool /*probe*/,
                          bool notifyFramesProcessed) {
  std::lock_guard<std::mutex> lock(mLock);
  if (mEngine) {
    ALOGE("set: effect already created");
    return INVALID_OPERATION;
  }
  if (type == nullptr && uuid == nullptr) {
    ALOGE("set: no type and no implementation UUID");
    mStatus = BAD_VALUE;
    return mStatus;
  }
  // Stands as the result if creation gives no engine and sets no status of its own.
  status_t st = NO_INIT;
  // Taken before the engine is made, so that a server change during creation is not hidden behind
  // a newer epoch.
  mEpoch = torvane::audio::server::epoch();
  mEngine =
      torvane::audio::createEffectEngine(type, uuid, sessionId, io, &st, notifyFramesProcessed, callback);
  mStatus = mEngine ? OK : st;
  if (mEngine) mCallback = callback;
  return mStatus;
}

// A null or empty string counts as not given and becomes a null pointer, while other text that
// does not parse ends the call before the lock is taken. The optionals own the parsed UUIDs while
// the inner set() uses pointers to them.
status_t AudioEffect::set(const char* typeStr, const char* uuidStr, int32_t priority,
                          const wp<IAudioEffectCallback>& callback, audio_session_t sessionId,
                          audio_io_handle_t io, const AudioDeviceTypeAddr& device, bool probe,
                          bool notifyFramesProcessed) {
  std::optional<effect_uuid_t> type, uuid;
  if (typeStr != nullptr && *typeStr != '\0' && !(type = torvane::audio::parseEffectUuid(typeStr)))
    return BAD_VALUE;
  if (uuidStr != nullptr && *uuidStr != '\0' && !(uuid = torvane::audio::parseEffectUuid(uuidStr)))
    return BAD_VALUE;
  return set(type ? &*type : nullptr, uuid ? &*uuid : nullptr, priority, callback, sessionId, io, device,
             probe, notifyFramesProcessed);
}

status_t AudioEffect::initCheck() const {
  std::lock_guard<std::mutex> lock(mLock);
  return mStatus;
}

// False can mean switched off, no engine, or an epoch that is no longer alive.
bool AudioEffect::getEnabled() const {
  std::lock_guard<std::mutex> lock(mLock);
  return mEngine && torvane::audio::server::alive(mEpoch) && mEngine->enabled();
}

status_t AudioEffect::setEnabled(bool enabled) {
  sp<IAudioEffectCallback> cb;
  status_t st;
  {
    std::lock_guard<std::mutex> lock(mLock);
    if (!mEngine) return mStatus;
    if (!torvane::audio::server::alive(mEpoch)) return DEAD_OBJECT;
    bool was = mEngine->enabled();
    st = mEngine->setEnabled(enabled);
    // Only a real change is reported. The callback is promoted under the lock but called after its
    // release, because mLock is not recursive and a callback that calls back into this effect
    // would otherwise deadlock. If the callback object is gone, promote() gives null and the call
    // is skipped.
    if (st == OK && was != enabled) cb = mCallback.promote();
  }
  if (cb != nullptr) cb->onEnableStatusChanged(enabled);
  return st;
}

status_t AudioEffect::setParameter(effect_param_t* param) {
  std::lock_guard<std::mutex> lock(mLock);
  if (!mEngine) return mStatus;
  if (!torvane::audio::server::alive(mEpoch)) return DEAD_OBJECT;
  if (status_t st = CheckRecord("setParameter", param); st != OK) return st;
  // The engine's result goes both to the caller and into the record; the earlier returns leave the
  // record's status field untouched.
  return param->status = mEngine->setParameter(param, RecordSize(param));
}

// Applies the record at once, so nothing is queued and setParameterCommit() has nothing left to
// do.
status_t AudioEffect::setParameterDeferred(effect_param_t* param) { return setParameter(param); }

status_t AudioEffect::setParameterCommit() { return OK; }

status_t AudioEffect::getParameter(effect_param_t* param) {
  std::lock_guard<std::mutex> lock(mLock);
  if (!mEngine) return mStatus;
  if (!torvane::audio::server::alive(mEpoch)) return DEAD_OBJECT;
  if (status_t st = CheckRecord("getParameter", param); st != OK) return st;
  status_t st = mEngine->getParameter(param, RecordSize(param));
  // Only a failure is copied into the record here; on success its status field is left as the
  // engine call left it.
  if (st != OK) param->status = st;
  return st;
}

status_t AudioEffect::command(uint32_t, uint32_t, void*, uint32_t*, void*) { return INVALID_OPERATION; }
status_t AudioEffect::getConfigs(void*, void*) { return INVALID_OPERATION; }
void AudioEffect::controlStatusChanged(bool) {}
void AudioEffect::enableStatusChanged(bool) {}
void AudioEffect::commandExecuted(int32_t, const std::vector<uint8_t>&, const std::vector<uint8_t>&) {}
void AudioEffect::framesProcessed(int32_t) {}

}  // namespace android

namespace torvane::audio {

// Holds the effect's lock for the whole process() call, so a parameter change waits until the
// buffer is done. Without an engine the result is NO_INIT, whatever error set() recorded.
android::status_t streamBuffer(android::AudioEffect& effect, const float* in, float* out, size_t floats) {
  std::lock_guard<std::mutex> lock(effect.mLock);
  return effect.mEngine ? effect.mEngine->process(in, out, floats) : android::NO_INIT;
}

}  // namespace torvane::audio
