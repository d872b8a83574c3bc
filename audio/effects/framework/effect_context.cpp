// Keeps what one open effect instance shares with its client: the common configuration, a status
// queue, two float data queues and the event flag that lives in the status queue. The constructor
// checks the configuration, builds the queues and sets mValid last, so the owner must test isValid
// before use. A later setCommon that changes a frame layout drops the affected data queue and
// wakes the client, and dupeFmqWithReopen then builds the replacement. Nothing here takes a lock;
// EffectImpl makes these calls under its own mutex.
#define LOG_TAG "AHAL_EffectContext"

#include <log/log.h>
#include <tvneffect/effect_context.h>

#include <algorithm>

namespace torvane::effect {

using ::aidl::android::media::audio::common::AudioConfig;
using ::aidl::android::media::audio::common::AudioFormatDescription;
using ::aidl::android::media::audio::common::AudioFormatType;
using ::aidl::android::media::audio::common::PcmType;
using ::android::hardware::EventFlag;

namespace {

bool IsFloatPcm(const AudioFormatDescription& f) {
  return f.type == AudioFormatType::PCM && f.pcm == PcmType::FLOAT_32_BIT;
}

// Bytes in one frame across its channels: stereo float gives 4 * 2 = 8. A format that is not PCM
// gives 0.
size_t FrameSize(const AudioConfig& config) {
  const AudioFormatDescription& f = config.base.format;
  if (f.type != AudioFormatType::PCM) return 0;
  return ::aidl::android::media::audio::common::pcmSampleSize(f.pcm) *
         static_cast<size_t>(config.base.channelMask.channelCount());
}

// Floats of a queue holding the config's frames. REQUIRES: checkCommon passed.
size_t QueueFloats(const AudioConfig& config) {
  // For 480 stereo float frames: 480 * 8 / 4 = 960 floats.
  return static_cast<size_t>(config.frameCount) * FrameSize(config) / sizeof(float);
}

}  // namespace

// A constructor cannot return a RetCode, so each early return leaves mValid unset. This first
// setCommon finds no work buffer or queues yet, and therefore records the configuration without
// waking anyone.
EffectContext::EffectContext(size_t statusDepth, const Parameter::Common& common) {
  if (setCommon(common) != RetCode::SUCCESS) return;
  size_t inFloats = QueueFloats(common.input);
  size_t outFloats = QueueFloats(common.output);
  // Only this queue gets an event flag word; input, update and status signals all share it, so the
  // data queues are made without one.
  mStatusMQ = std::make_shared<StatusMQ>(statusDepth, true);
  mInputMQ = std::make_shared<DataMQ>(inFloats);
  mOutputMQ = std::make_shared<DataMQ>(outFloats);
  if (!mStatusMQ->isValid() || !mInputMQ->isValid() || !mOutputMQ->isValid()) {
    ALOGE("EffectContext created invalid FMQ, statusMQ: %d inputMQ: %d outputMQ: %d", mStatusMQ->isValid(),
          mInputMQ->isValid(), mOutputMQ->isValid());
    return;
  }
  if (EventFlag::createEventFlag(mStatusMQ->getEventFlagWord(), &mEfGroup) != ::android::OK) {
    ALOGE("EffectContext: cannot bind the status queue's event flag");
    mEfGroup = nullptr;
    return;
  }
  // Sized for the larger side because the same buffer takes the input and holds the output. Being
  // non-empty also tells updateIOFrameSize that construction got this far.
  mWorkBuffer.resize(std::max(inFloats, outFloats));
  mValid = true;
}

EffectContext::~EffectContext() {
  // Runs before the members are destroyed, while the status queue that holds the flag word is
  // still there.
  if (mEfGroup != nullptr) EventFlag::deleteEventFlag(&mEfGroup);
}

// With a null ret or a missing queue, ret is left untouched rather than half filled.
void EffectContext::dupeFmq(IEffect::OpenEffectReturn* ret) {
  if (ret == nullptr || !mStatusMQ || !mInputMQ || !mOutputMQ) return;
  ret->statusMQ = mStatusMQ->dupeDesc();
  ret->inputDataMQ = mInputMQ->dupeDesc();
  ret->outputDataMQ = mOutputMQ->dupeDesc();
}

// Builds just the queues that a frame change dropped, at the size mCommon now asks for; a queue
// that was kept is handed out again with its contents. The status queue stays, so the event flag
// remains bound.
void EffectContext::dupeFmqWithReopen(IEffect::OpenEffectReturn* ret) {
  size_t inFloats = QueueFloats(mCommon.input);
  size_t outFloats = QueueFloats(mCommon.output);
  if (!mInputMQ) mInputMQ = std::make_shared<DataMQ>(inFloats);
  if (!mOutputMQ) mOutputMQ = std::make_shared<DataMQ>(outFloats);
  mWorkBuffer.resize(std::max(inFloats, outFloats));
  dupeFmq(ret);
}

// This setter and those for mode, source and volume just store the value for their getters; the
// base class does not apply it to the audio.
RetCode EffectContext::setOutputDevice(const std::vector<AudioDeviceDescription>& devices) {
  mOutputDevice = devices;
  return RetCode::SUCCESS;
}
std::vector<EffectContext::AudioDeviceDescription> EffectContext::getOutputDevice() { return mOutputDevice; }

RetCode EffectContext::setAudioMode(const AudioMode& mode) {
  mMode = mode;
  return RetCode::SUCCESS;
}
EffectContext::AudioMode EffectContext::getAudioMode() { return mMode; }

RetCode EffectContext::setAudioSource(const AudioSource& source) {
  mSource = source;
  return RetCode::SUCCESS;
}
EffectContext::AudioSource EffectContext::getAudioSource() { return mSource; }

RetCode EffectContext::setVolumeStereo(const Parameter::VolumeStereo& volumeStereo) {
  mVolumeStereo = volumeStereo;
  return RetCode::SUCCESS;
}
Parameter::VolumeStereo EffectContext::getVolumeStereo() { return mVolumeStereo; }

RetCode EffectContext::checkCommon(const Parameter::Common& common) const {
  if (!IsFloatPcm(common.input.base.format) || !IsFloatPcm(common.output.base.format)) {
    ALOGE("setCommon illegal IO, input %s, output %s", common.input.base.format.toString().c_str(),
          common.output.base.format.toString().c_str());
    return RetCode::ERROR_ILLEGAL_PARAMETER;
  }
  int inChannels = common.input.base.channelMask.channelCount();
  int outChannels = common.output.base.channelMask.channelCount();
  if (inChannels == 0 || outChannels == 0) {
    ALOGE("setCommon illegal channel count input %d, output %d", inChannels, outChannels);
    return RetCode::ERROR_ILLEGAL_PARAMETER;
  }
  // Frame counts come from the peer as int64: a queue must hold at least
  // one frame and its size in bytes must fit 32 bits.
  auto fits = [](const AudioConfig& c, int channels) {
    // Dividing the limit avoids the overflow that multiplying a peer's int64 count could cause.
    // The division needs a non-zero channel count, checked above. With 2 channels the most frames
    // allowed is half of kMaxQueueFloats.
    return c.frameCount >= 1 && c.frameCount <= kMaxQueueFloats / channels;
  };
  if (!fits(common.input, inChannels) || !fits(common.output, outChannels)) {
    ALOGE("setCommon illegal frame count input %lld, output %lld",
          static_cast<long long>(common.input.frameCount), static_cast<long long>(common.output.frameCount));
    return RetCode::ERROR_ILLEGAL_PARAMETER;
  }
  return RetCode::SUCCESS;
}

RetCode EffectContext::setCommon(const Parameter::Common& common) {
  // Everything is checked before updateIOFrameSize may drop a queue and
  // wake the client: a refused setCommon changes nothing.
  RetCode ret = checkCommon(common);
  if (ret != RetCode::SUCCESS) return ret;
  if ((ret = updateIOFrameSize(common)) != RetCode::SUCCESS) return ret;
  mInputChannelCount = common.input.base.channelMask.channelCount();
  mOutputChannelCount = common.output.base.channelMask.channelCount();
  // Replaced after updateIOFrameSize, which compares the new frame counts with the old ones still
  // in mCommon.
  mCommon = common;
  return RetCode::SUCCESS;
}

Parameter::Common EffectContext::getCommon() { return mCommon; }

RetCode EffectContext::updateIOFrameSize(const Parameter::Common& common) {
  size_t oldIn = mInputFrameSize, oldOut = mOutputFrameSize;
  mInputFrameSize = FrameSize(common.input);
  mOutputFrameSize = FrameSize(common.output);
  // Also taken while a dropped queue awaits reopen, which will size the missing queue from the
  // mCommon of that time.
  if (mWorkBuffer.empty() || !mInputMQ || !mOutputMQ) return RetCode::SUCCESS;  // still constructing
  // Here the queues handed out by open stay in use.
  if (mVersion < 2) {
    ALOGW("updateIOFrameSize skipped for HAL version %d", mVersion);
    return RetCode::SUCCESS;
  }
  bool dropped = false;
  // Both tests are needed: going from 480 to 960 stereo frames leaves the frame size at 8 bytes,
  // while going from mono to stereo changes it from 4 to 8 with the same frame count. The output
  // is judged separately, so an unchanged side keeps its queue.
  if (oldIn != mInputFrameSize || mCommon.input.frameCount != common.input.frameCount) {
    mInputMQ.reset();
    dropped = true;
  }
  if (oldOut != mOutputFrameSize || mCommon.output.frameCount != common.output.frameCount) {
    mOutputMQ.reset();
    dropped = true;
  }
  return dropped ? notifyDataMqUpdate() : RetCode::SUCCESS;
}

// Tells the client through the shared event flag that its data queues are stale; it is expected to
// call reopen for new descriptors.
RetCode EffectContext::notifyDataMqUpdate() {
  if (mEfGroup == nullptr) {
    ALOGE("notifyDataMqUpdate: invalid EventFlag group");
    return RetCode::ERROR_EVENT_FLAG;
  }
  ::android::status_t st = mEfGroup->wake(IEffect::EVENT_FLAG_DATA_MQ_UPDATE);
  if (st != ::android::OK) {
    ALOGE("notifyDataMqUpdate: wake failure with ret %d", st);
    return RetCode::ERROR_EVENT_FLAG;
  }
  ALOGV("notifyDataMqUpdate : signal client for reopen");
  return RetCode::SUCCESS;
}

::android::hardware::EventFlag* EffectContext::getStatusEventFlag() { return mEfGroup; }

RetCode EffectContext::enable() { return RetCode::SUCCESS; }
RetCode EffectContext::disable() { return RetCode::SUCCESS; }
RetCode EffectContext::reset() { return RetCode::SUCCESS; }

// Only records the flag that isDraining returns; EffectImpl::process looks at State::DRAINING
// instead.
RetCode EffectContext::startDraining() {
  mDraining = true;
  return RetCode::SUCCESS;
}
RetCode EffectContext::finishDraining() {
  mDraining = false;
  return RetCode::SUCCESS;
}
bool EffectContext::isDraining() { return mDraining; }

// Discards unread input in pieces no larger than the work buffer; output already written is kept.
// This reads the same queue and buffer as EffectImpl::process, so the two must not run at once. A
// failed read ends the loop, which would otherwise spin on the same count.
void EffectContext::resetBuffer() {
  if (!mInputMQ || mWorkBuffer.empty()) return;  // dropped by a frame change until reopen
  size_t n;
  while ((n = std::min(mInputMQ->availableToRead(), mWorkBuffer.size())) > 0) {
    if (!mInputMQ->read(mWorkBuffer.data(), n)) break;
  }
}

std::string toString(RetCode code) {
  switch (code) {
    case RetCode::SUCCESS:
      return "SUCCESS";
    case RetCode::ERROR_ILLEGAL_PARAMETER:
      return "ERROR_ILLEGAL_PARAMETER";
    case RetCode::ERROR_THREAD:
      return "ERROR_THREAD";
    case RetCode::ERROR_NULL_POINTER:
      return "ERROR_NULL_POINTER";
    case RetCode::ERROR_ALIGNMENT:
      return "ERROR_ALIGNMENT";
    case RetCode::ERROR_BLOCK_SIZE:
      return "ERROR_BLOCK_SIZE";
    case RetCode::ERROR_EFFECT_LIB:
      return "ERROR_EFFECT_LIB";
    case RetCode::ERROR_EVENT_FLAG:
      return "ERROR_EVENT_FLAG";
  }
  // Reached for a value outside the enumerators; it prints as its number.
  return std::to_string(static_cast<int>(code));
}

}  // namespace torvane::effect
