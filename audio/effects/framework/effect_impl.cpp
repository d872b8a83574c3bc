// Runs one effect instance: binder calls move it between INIT, IDLE and PROCESSING while a worker
// thread passes audio from the input queue through effectProcessImpl to the output queue.
// mEffectMutex guards the context and the state changes; the worker waits for input without it and
// takes it for each block. Because that wait has no time-out, a state change is stored first and
// the event flag woken afterwards. open builds context, flag and worker in that order, and close
// takes them down in reverse. destroyEffect is the library's exported way to end an instance.
#define LOG_TAG "AHAL_EffectImpl"
#define ATRACE_TAG ATRACE_TAG_AUDIO

#include <cutils/trace.h>
#include <log/log.h>
#include <tvneffect/effect_impl.h>

#include <algorithm>
#include <cstring>

// Most lines begin with the effect's versioned name.
#define EFFECT_LOG(level, fmt, ...) \
  ALOG(level, LOG_TAG, "%s " fmt, getEffectNameWithVersion().c_str(), ##__VA_ARGS__)

using ::ndk::ScopedAStatus;

namespace torvane::effect {

namespace {

using ::aidl::android::media::audio::common::PcmType;

ScopedAStatus Refuse(binder_exception_t code, const char* message) {
  return ScopedAStatus::fromExceptionCodeWithMessage(code, message);
}

}  // namespace

EffectImpl::~EffectImpl() {
  // The effect class normally stopped and closed the instance; a worker
  // still alive is woken and joined before the members it uses go.
  mState = State::INIT;
  if (mStatusEventFlag != nullptr) notifyEventFlag(mDataMqNotEmptyEf);
  destroyThread();
  // After the join, because process uses the context, and the context owns the event flag the
  // worker waits on.
  mImplContext.reset();
}

// A name "Foo" at version 3 gives "FooV3". mVersion is filled in by open.
std::string EffectImpl::getEffectNameWithVersion() {
  return getEffectName() + "V" + std::to_string(mVersion);
}

// Undoes a partly done open, with mEffectMutex held by the caller. The flag pointer is cleared
// because the flag goes with its context, and INIT lets the client try open again.
void EffectImpl::abandonOpen() {
  releaseContext();
  mImplContext.reset();
  mStatusEventFlag = nullptr;
  mState = State::INIT;
}

ScopedAStatus EffectImpl::open(const Parameter::Common& common,
                               const std::optional<Parameter::Specific>& specific, OpenEffectReturn* ret) {
  // Needs no member, so it runs before the lock; a wrong format is refused even when the instance
  // is already open. The context checks the format type, channels and frame counts later.
  if (common.input.base.format.pcm != PcmType::FLOAT_32_BIT ||
      common.output.base.format.pcm != PcmType::FLOAT_32_BIT) {
    EFFECT_LOG(LOG_ERROR, "open: dataMustBe32BitsFloat, input %s output %s",
               common.input.base.format.toString().c_str(), common.output.base.format.toString().c_str());
    return Refuse(EX_ILLEGAL_ARGUMENT, "dataMustBe32BitsFloat");
  }
  std::lock_guard<std::mutex> lock(mEffectMutex);
  // A repeated open succeeds without touching the running instance, and ret is not filled in.
  if (mState != State::INIT) {
    EFFECT_LOG(LOG_INFO, "open: already open in state %s", toString(mState.load()).c_str());
    return ScopedAStatus::ok();
  }
  mImplContext = createContext(common);
  // createContext can return an object whose constructor gave up, so a non-null pointer is not
  // enough.
  if (!mImplContext || !mImplContext->isValid()) {
    EFFECT_LOG(LOG_ERROR, "open: nullContext");
    abandonOpen();
    return Refuse(EX_NULL_POINTER, "nullContext");
  }
  if (!getInterfaceVersion(&mVersion).isOk()) {
    EFFECT_LOG(LOG_ERROR, "open: FailedToGetInterfaceVersion");
    abandonOpen();
    return Refuse(EX_UNSUPPORTED_OPERATION, "FailedToGetInterfaceVersion");
  }
  mImplContext->setVersion(mVersion);
  mStatusEventFlag = mImplContext->getStatusEventFlag();
  // The bit for new input differs between interface versions. The worker waits on this one and the
  // wakes in command, close and the destructor use it too, so it must be settled before the worker
  // starts.
  mDataMqNotEmptyEf =
      mVersion < 2 ? IEffect::EVENT_FLAG_DATA_MQ_NOT_EMPTY_V1 : IEffect::EVENT_FLAG_DATA_MQ_NOT_EMPTY;
  if (specific.has_value()) {
    // Comes after the context is in place and before the worker exists, so the first block already
    // runs with these settings. On failure the exception code is passed on and the message
    // replaced.
    ScopedAStatus st = setParameterSpecific(*specific);
    if (!st.isOk()) {
      EFFECT_LOG(LOG_ERROR, "open: setSpecParamErr %s", st.getDescription().c_str());
      abandonOpen();
      return Refuse(st.getExceptionCode(), "setSpecParamErr");
    }
  }
  mState = State::IDLE;
  mImplContext->dupeFmq(ret);
  // Set before the worker is created, because process reads it without the mutex. Keeping it also
  // spares process from building the name for every block.
  mTraceName = getEffectNameWithVersion();
  if (createThread(mTraceName, -19) != RetCode::SUCCESS) {
    EFFECT_LOG(LOG_ERROR, "open: FailedToCreateWorker");
    abandonOpen();
    return Refuse(EX_UNSUPPORTED_OPERATION, "FailedToCreateWorker");
  }
  EFFECT_LOG(LOG_INFO, "open");
  return ScopedAStatus::ok();
}

// Stops the worker before freeing what it uses. A processing instance is refused and has to be
// stopped first; closing twice succeeds.
ScopedAStatus EffectImpl::close() {
  std::unique_lock<std::mutex> lock(mEffectMutex);
  if (mState == State::PROCESSING) {
    EFFECT_LOG(LOG_ERROR, "close: closeAtProcessing");
    return Refuse(EX_ILLEGAL_STATE, "closeAtProcessing");
  }
  if (mState == State::INIT) {
    EFFECT_LOG(LOG_INFO, "close: already closed");
    return ScopedAStatus::ok();
  }
  // Stored while the mutex is still held: during the unlocked stretch below, command and reopen
  // then refuse the instance and a second close returns early.
  mState = State::INIT;
  // The worker may be waiting for input or for the mutex: wake it without
  // holding the mutex so that it sees INIT and returns, then join it.
  lock.unlock();
  if (notifyEventFlag(mDataMqNotEmptyEf) != RetCode::SUCCESS) {
    EFFECT_LOG(LOG_ERROR, "close: notifyEventFlagNotEmptyFailed");
    return Refuse(EX_ILLEGAL_STATE, "notifyEventFlagNotEmptyFailed");
  }
  if (destroyThread() != RetCode::SUCCESS) {
    EFFECT_LOG(LOG_ERROR, "close: FailedToDestroyWorker");
    return Refuse(EX_UNSUPPORTED_OPERATION, "FailedToDestroyWorker");
  }
  // The worker has been joined, but parameter calls may still be using the context, so it is
  // released under the mutex.
  lock.lock();
  releaseContext();
  mImplContext.reset();
  mStatusEventFlag = nullptr;
  lock.unlock();
  EFFECT_LOG(LOG_INFO, "close");
  return ScopedAStatus::ok();
}

// Answers the update signal raised by EffectContext::setCommon. It works in IDLE and while
// processing; process holds the same mutex for its block, so it cannot meet a half-replaced pair
// of queues.
ScopedAStatus EffectImpl::reopen(OpenEffectReturn* ret) {
  std::lock_guard<std::mutex> lock(mEffectMutex);
  if (mState == State::INIT) {
    EFFECT_LOG(LOG_ERROR, "reopen: alreadyClosed");
    return Refuse(EX_ILLEGAL_STATE, "alreadyClosed");
  }
  if (!mImplContext) {
    EFFECT_LOG(LOG_ERROR, "reopen: nullContext");
    return Refuse(EX_NULL_POINTER, "nullContext");
  }
  mImplContext->dupeFmqWithReopen(ret);
  return ScopedAStatus::ok();
}

// Reads the atomic state without the mutex, so the call does not wait for a block in progress.
ScopedAStatus EffectImpl::getState(State* state) {
  *state = mState.load();
  return ScopedAStatus::ok();
}

// Holds the mutex throughout, so a change lands between two blocks and not inside one. The caller
// may wait while process finishes its block, including its bounded wait for status space.
ScopedAStatus EffectImpl::setParameter(const Parameter& param) {
  std::lock_guard<std::mutex> lock(mEffectMutex);
  ALOGV("%s setParameter %s", getEffectNameWithVersion().c_str(), param.toString().c_str());
  switch (param.getTag()) {
    case Parameter::common:
    case Parameter::deviceDescription:
    case Parameter::mode:
    case Parameter::source:
    case Parameter::volumeStereo:
      return setParameterCommon(param);
    case Parameter::specific:
      return setParameterSpecific(param.get<Parameter::specific>());
    default:
      EFFECT_LOG(LOG_ERROR, "setParameter: unsupportedParameterTag %s", toString(param.getTag()).c_str());
      return Refuse(EX_ILLEGAL_ARGUMENT, "ParameterNotSupported");
  }
}

// Expects mEffectMutex to be held. The context is null before open and after close, which is how a
// closed instance is refused here.
ScopedAStatus EffectImpl::setParameterCommon(const Parameter& param) {
  if (!mImplContext) {
    EFFECT_LOG(LOG_ERROR, "setParameterCommon: nullContext");
    return Refuse(EX_NULL_POINTER, "nullContext");
  }
  RetCode rc;
  // Each case pairs its RetCode with a message, so the failure path after the switch is shared.
  const char* failure;
  switch (param.getTag()) {
    case Parameter::common:
      rc = mImplContext->setCommon(param.get<Parameter::common>());
      failure = "setCommFailed";
      break;
    case Parameter::deviceDescription:
      rc = mImplContext->setOutputDevice(param.get<Parameter::deviceDescription>());
      failure = "setDeviceFailed";
      break;
    case Parameter::mode:
      rc = mImplContext->setAudioMode(param.get<Parameter::mode>());
      failure = "setModeFailed";
      break;
    case Parameter::source:
      rc = mImplContext->setAudioSource(param.get<Parameter::source>());
      failure = "setSourceFailed";
      break;
    case Parameter::volumeStereo:
      rc = mImplContext->setVolumeStereo(param.get<Parameter::volumeStereo>());
      failure = "setVolumeStereoFailed";
      break;
    default:
      EFFECT_LOG(LOG_ERROR, "setParameterCommon: unsupportedParameterTag %s",
                 toString(param.getTag()).c_str());
      return Refuse(EX_ILLEGAL_ARGUMENT, "commonParamNotSupported");
  }
  if (rc != RetCode::SUCCESS) {
    EFFECT_LOG(LOG_ERROR, "setParameterCommon: %s %s", failure, toString(rc).c_str());
    // Whatever the RetCode, the client sees EX_ILLEGAL_ARGUMENT; the cause itself goes to the log.
    return Refuse(EX_ILLEGAL_ARGUMENT, failure);
  }
  return ScopedAStatus::ok();
}

ScopedAStatus EffectImpl::getParameter(const Parameter::Id& id, Parameter* param) {
  std::lock_guard<std::mutex> lock(mEffectMutex);
  // The work sits in a separate method so that its several returns meet here and the outcome is
  // logged once. param is printed only on success, when it has been filled.
  ScopedAStatus st = getParameterLocked(id, param);
  ALOGV("%s getParameter %s: %s", getEffectNameWithVersion().c_str(), id.toString().c_str(),
        st.isOk() ? param->toString().c_str() : st.getDescription().c_str());
  return st;
}

// Expects mEffectMutex to be held. Ids with commonTag are answered from the context, the others by
// getParameterSpecific. On failure the inner exception code is kept but the message is replaced.
ScopedAStatus EffectImpl::getParameterLocked(const Parameter::Id& id, Parameter* param) {
  if (id.getTag() == Parameter::Id::commonTag) {
    ScopedAStatus st = getParameterCommon(id.get<Parameter::Id::commonTag>(), param);
    if (!st.isOk()) {
      EFFECT_LOG(LOG_ERROR, "getParameter: CommonParamNotSupported %s", st.getDescription().c_str());
      return Refuse(st.getExceptionCode(), "CommonParamNotSupported");
    }
    return st;
  }
  // Filled separately and moved into param on success, so a failed query leaves the caller's param
  // as it was.
  Parameter::Specific specific;
  ScopedAStatus st = getParameterSpecific(id, &specific);
  if (!st.isOk()) {
    EFFECT_LOG(LOG_ERROR, "getParameter: SpecParamNotSupported %s", st.getDescription().c_str());
    return Refuse(st.getExceptionCode(), "SpecParamNotSupported");
  }
  param->set<Parameter::specific>(std::move(specific));
  return ScopedAStatus::ok();
}

ScopedAStatus EffectImpl::getParameterCommon(const Parameter::Tag& tag, Parameter* param) {
  if (!mImplContext) {
    EFFECT_LOG(LOG_ERROR, "getParameterCommon: nullContext");
    return Refuse(EX_NULL_POINTER, "nullContext");
  }
  switch (tag) {
    case Parameter::common:
      param->set<Parameter::common>(mImplContext->getCommon());
      break;
    case Parameter::deviceDescription:
      param->set<Parameter::deviceDescription>(mImplContext->getOutputDevice());
      break;
    case Parameter::mode:
      param->set<Parameter::mode>(mImplContext->getAudioMode());
      break;
    case Parameter::source:
      param->set<Parameter::source>(mImplContext->getAudioSource());
      break;
    case Parameter::volumeStereo:
      param->set<Parameter::volumeStereo>(mImplContext->getVolumeStereo());
      break;
    default:
      EFFECT_LOG(LOG_DEBUG, "getParameterCommon: unsupported tag %s", toString(tag).c_str());
      return Refuse(EX_ILLEGAL_ARGUMENT, "tagNotSupported");
  }
  return ScopedAStatus::ok();
}

// Drives the state machine under the mutex. START from IDLE enables and then processes; STOP and
// RESET go to IDLE first and then act on the context. A command that would change nothing returns
// ok, so clients may repeat START or STOP.
ScopedAStatus EffectImpl::command(CommandId id) {
  std::lock_guard<std::mutex> lock(mEffectMutex);
  State state = mState;
  if (state == State::INIT) {
    EFFECT_LOG(LOG_ERROR, "command %s: instanceNotOpen", toString(id).c_str());
    return Refuse(EX_ILLEGAL_STATE, "instanceNotOpen");
  }
  if (id != CommandId::START && id != CommandId::STOP && id != CommandId::RESET) {
    EFFECT_LOG(LOG_ERROR, "command %s: CommandIdNotSupported", toString(id).c_str());
    return Refuse(EX_ILLEGAL_ARGUMENT, "CommandIdNotSupported");
  }
  // Everything open but not IDLE counts as running: in DRAINING, START is a no-op while STOP takes
  // effect. RESET passes this test in either case, so it also clears an idle instance.
  bool idle = state == State::IDLE;
  if ((id == CommandId::START && !idle) || (id == CommandId::STOP && idle)) {
    EFFECT_LOG(LOG_INFO, "command %s: already %s", toString(id).c_str(), toString(state).c_str());
    return ScopedAStatus::ok();
  }
  if (id == CommandId::START) {
    // Before the state changes, so that a refused START leaves the instance IDLE.
    ScopedAStatus st = commandImpl(id);
    if (!st.isOk()) {
      EFFECT_LOG(LOG_ERROR, "command START: commandImplFailed %s", st.getDescription().c_str());
      return Refuse(st.getExceptionCode(), "commandImplFailed");
    }
    // Set before the wake, since process skips its block in other states and would use up the wake
    // for nothing. The wake also lets input queued before START be handled.
    mState = State::PROCESSING;
    if (notifyEventFlag(mDataMqNotEmptyEf) != RetCode::SUCCESS) {
      EFFECT_LOG(LOG_ERROR, "command START: notifyEventFlagNotEmptyFailed");
      return Refuse(EX_ILLEGAL_STATE, "notifyEventFlagNotEmptyFailed");
    }
    startThread();
  } else {  // STOP from PROCESSING, RESET from either
    // Set before the wake so that a worker blocked in its wait comes round, finds IDLE once it
    // gets the mutex, and skips the block.
    mState = State::IDLE;
    if (notifyEventFlag(mDataMqNotEmptyEf) != RetCode::SUCCESS) {
      EFFECT_LOG(LOG_ERROR, "command %s: notifyEventFlagNotEmptyFailed", toString(id).c_str());
      return Refuse(EX_ILLEGAL_STATE, "notifyEventFlagNotEmptyFailed");
    }
    stopThread();
    // Runs with processing already off and the mutex held, so disable and reset cannot overlap a
    // block.
    ScopedAStatus st = commandImpl(id);
    if (!st.isOk()) {
      EFFECT_LOG(LOG_ERROR, "command %s: commandImplFailed %s", toString(id).c_str(),
                 st.getDescription().c_str());
      return Refuse(st.getExceptionCode(), "commandImplFailed");
    }
  }
  ALOGV("%s transfer to state: %s", getEffectNameWithVersion().c_str(), toString(mState.load()).c_str());
  return ScopedAStatus::ok();
}

// Maps a command to the context's hooks. RESET also discards unread input, so audio queued before
// it is not heard after the next START.
ScopedAStatus EffectImpl::commandImpl(CommandId id) {
  if (!mImplContext) {
    EFFECT_LOG(LOG_ERROR, "commandImpl: nullContext");
    return Refuse(EX_NULL_POINTER, "nullContext");
  }
  switch (id) {
    case CommandId::START:
      mImplContext->enable();
      break;
    case CommandId::STOP:
      mImplContext->disable();
      break;
    case CommandId::RESET:
      mImplContext->disable();
      mImplContext->reset();
      mImplContext->resetBuffer();
      break;
    default:
      EFFECT_LOG(LOG_ERROR, "commandId %s not supported", toString(id).c_str());
      return Refuse(EX_ILLEGAL_ARGUMENT, "commandIdNotSupported");
  }
  return ScopedAStatus::ok();
}

std::shared_ptr<EffectContext> EffectImpl::createContext(const Parameter::Common& common) {
  // A status depth of 1 means the client has to read one block's status before the next can be
  // written; process waits a bounded time for that.
  return std::make_shared<EffectContext>(1, common);
}

RetCode EffectImpl::releaseContext() {
  mImplContext.reset();
  return RetCode::SUCCESS;
}

// Passes the audio through unchanged. process calls it with in equal to out, so nothing is copied;
// memmove also copes with partly overlapping buffers. samples counts floats, not frames, so 480
// stereo frames arrive as 960, and all are reported consumed and produced.
IEffect::Status EffectImpl::effectProcessImpl(float* in, float* out, int samples) {
  if (in != out) std::memmove(out, in, static_cast<size_t>(samples) * sizeof(float));
  return {0, samples, samples};
}

// The flag pointer is null before open and after close, and such a wake is reported as an error.
RetCode EffectImpl::notifyEventFlag(uint32_t flag) {
  if (mStatusEventFlag == nullptr) {
    EFFECT_LOG(LOG_ERROR, ": StatusEventFlag invalid");
    return RetCode::ERROR_EVENT_FLAG;
  }
  ::android::status_t st = mStatusEventFlag->wake(flag);
  if (st != ::android::OK) {
    EFFECT_LOG(LOG_ERROR, ": wake failure with ret %d", st);
    return RetCode::ERROR_EVENT_FLAG;
  }
  return RetCode::SUCCESS;
}

// Handles at most one block per call: wait, lock, check the state, read, process, write, send the
// status. An early return leaves the next attempt to a later call.
void EffectImpl::process() {
  const bool tracing = ATRACE_ENABLED();
  if (tracing) ATRACE_BEGIN(mTraceName.c_str());
  // Ends the trace section on every return path. The enabled state is sampled once, so begin and
  // end stay paired even if tracing is switched on or off in between.
  struct TraceEnd {
    bool on;
    ~TraceEnd() {
      if (on) ATRACE_END();
    }
  } traceEnd{tracing};

  // Wait for input without the mutex: binder calls go on meanwhile.
  uint32_t efState = 0;
  if (mStatusEventFlag == nullptr ||
      mStatusEventFlag->wait(mDataMqNotEmptyEf, &efState, 0 /* no time-out */, true /* retry */) !=
          ::android::OK ||
      (efState & mDataMqNotEmptyEf) == 0) {
    ALOGE("%s process: StatusEventFlag - %p efState - %#x", mTraceName.c_str(), mStatusEventFlag, efState);
    return;
  }

  std::lock_guard<std::mutex> lock(mEffectMutex);
  State state = mState;
  // Checked after the lock because the state may have changed since the wake, and because STOP,
  // RESET and close send the same bit as new input.
  if (state != State::PROCESSING && state != State::DRAINING) {
    ALOGD("%s skip process in state: %s", mTraceName.c_str(), toString(state).c_str());
    return;
  }
  if (!mImplContext) {
    ALOGE("%s process: nullContext", mTraceName.c_str());
    return;
  }
  const auto& statusMQ = mImplContext->getStatusFmq();
  const auto& inputMQ = mImplContext->getInputDataFmq();
  const auto& outputMQ = mImplContext->getOutputDataFmq();
  float* buffer = mImplContext->getWorkBuffer();
  if (!inputMQ || !outputMQ) return;  // dropped by a frame change until reopen

  // The smallest of the three, so the output write has room for what is read. With 960 floats
  // waiting, room for 480 and a work buffer of 960, n is 480 and the other 480 stay queued.
  size_t n =
      std::min({inputMQ->availableToRead(), outputMQ->availableToWrite(), mImplContext->getWorkBufferSize()});
  if (n == 0) return;
  if (!inputMQ->read(buffer, n)) {
    ALOGE("%s process: input read of %zu floats failed", mTraceName.c_str(), n);
    return;
  }
  IEffect::Status status = effectProcessImpl(buffer, buffer, static_cast<int>(n));
  // Keeps the effect's own figure within the buffer: -5 becomes 0, and 1200 with n at 960 becomes
  // 960.
  size_t produced = std::min(static_cast<size_t>(std::max(status.fmqProduced, 0)), n);
  // Written before the status, so a client that has read the status finds the floats already in
  // the output queue.
  if (!outputMQ->write(buffer, produced)) {
    ALOGE("%s process: output write of %zu floats failed", mTraceName.c_str(), produced);
  }
  // Bounded: a client that stopped reading statuses must not hold this
  // mutex (and with it STOP, setParameter and close) for ever.
  if (!statusMQ->writeBlocking(&status, 1, kStatusWriteTimeoutNs)) {
    ALOGW("%s process: status queue full for %lld ms, status %s dropped", mTraceName.c_str(),
          static_cast<long long>(kStatusWriteTimeoutNs / 1000000), status.toString().c_str());
  }
}

}  // namespace torvane::effect

using ::aidl::android::hardware::audio::effect::Descriptor;
using ::aidl::android::hardware::audio::effect::IEffect;
using ::aidl::android::hardware::audio::effect::State;

// Ends an instance through its interface alone, so it relies on nothing private to EffectImpl. It
// frees nothing itself; the object goes with the last shared_ptr.
extern "C" binder_exception_t destroyEffect(const std::shared_ptr<IEffect>& instanceSp) {
  if (!instanceSp) {
    ALOGE("destroyEffect: nullptr");
    return EX_ILLEGAL_ARGUMENT;
  }
  const void* instance = instanceSp.get();
  Descriptor desc;
  ScopedAStatus st = instanceSp->getDescriptor(&desc);
  if (!st.isOk()) {
    ALOGE("destroyEffect: instance %p failed to get descriptor, status: %s", instance,
          st.getDescription().c_str());
    return EX_ILLEGAL_STATE;
  }
  // Points into desc, which therefore has to live until the last log line.
  const char* name = desc.common.name.c_str();
  State state = State::INIT;
  st = instanceSp->getState(&state);
  if (!st.isOk()) {
    ALOGE("%s destroyEffect: instance %p in state %s failed to get state, status: %s", name, instance,
          ::aidl::android::hardware::audio::effect::toString(state).c_str(), st.getDescription().c_str());
    return EX_ILLEGAL_STATE;
  }
  int32_t version = 0;
  if (!instanceSp->getInterfaceVersion(&version).isOk()) {
    ALOGW("%s destroyEffect: failed to get interface version", name);
    // An unknown version is treated as an old one, so the instance must already be closed.
    version = 0;
  }
  // From version 3 the instance is closed here on the caller's behalf. RESET comes first because
  // close refuses a processing instance. If it was already closed, RESET is refused and close
  // returns ok, so neither result is tested. Older versions must arrive in INIT.
  if (version >= 3) {
    instanceSp->command(::aidl::android::hardware::audio::effect::CommandId::RESET);
    instanceSp->close();
  } else if (state != State::INIT) {
    ALOGE("%s destroyEffect: can not destroy instance %p in state: %s", name, instance,
          ::aidl::android::hardware::audio::effect::toString(state).c_str());
    return EX_ILLEGAL_STATE;
  }
  ALOGD("%s destroyEffect: instance %p destroyed", name, instance);
  return EX_NONE;
}
