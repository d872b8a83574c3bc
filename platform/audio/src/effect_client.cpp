// Exchanges audio with an effect instance through an input queue, an output queue and a status
// queue whose event flag serves for waking the other side. process() is one full round: reopen the
// data queues if the instance asked for it, write the input and wake the instance, wait for one
// status, then read as many samples as that status reports. A failed step ends the round without a
// status.
#define LOG_TAG "EffectClient"

#include <log/log.h>
#include <torvane/audio/effect_client.h>

#include <algorithm>

namespace torvane::audio {

using ::android::hardware::EventFlag;

// The bit that announces new input differs for instances below version 2, so it is chosen once
// here and used by wake().
EffectClient::EffectClient(const IEffect::OpenEffectReturn& ret, int32_t version)
    : mDataBit(version < 2 ? IEffect::EVENT_FLAG_DATA_MQ_NOT_EMPTY_V1
                           : IEffect::EVENT_FLAG_DATA_MQ_NOT_EMPTY) {
  // The instance created the queues empty: keep its read and write counters.
  mStatus = std::make_unique<StatusQueue>(ret.statusMQ, false);
  mInput = std::make_unique<DataQueue>(ret.inputDataMQ, false);
  mOutput = std::make_unique<DataQueue>(ret.outputDataMQ, false);
  // The event flag lives in a word of the status queue. Without it the instance cannot be woken,
  // so a null mFlag marks the client as unusable and valid() returns false.
  if (!mStatus->isValid() || mStatus->getEventFlagWord() == nullptr ||
      EventFlag::createEventFlag(mStatus->getEventFlagWord(), &mFlag) != ::android::OK) {
    ALOGE("status queue unusable: no event flag");
    mFlag = nullptr;
  }
}

EffectClient::~EffectClient() {
  if (mFlag != nullptr) EventFlag::deleteEventFlag(&mFlag);
}

bool EffectClient::valid() const { return mFlag != nullptr && mInput->isValid() && mOutput->isValid(); }

bool EffectClient::write(const float* data, size_t n) {
  if (!valid()) return false;
  // The queue takes all n samples or none, and a refused write sends no wake. With n of 0 the wake
  // still goes out, so a round without input also works.
  if (n > 0 && !mInput->write(data, n)) return false;
  return wake();
}

bool EffectClient::wake(uint32_t bits) {
  if (mFlag == nullptr) return false;
  return mFlag->wake(bits != 0 ? bits : mDataBit) == ::android::OK;
}

std::optional<EffectClient::IEffect::Status> EffectClient::readStatus(int64_t timeoutNs) {
  IEffect::Status status;
  // Zero is refused along with negative values because the queue treats a zero timeout as waiting
  // without limit.
  if (!mStatus->isValid() || timeoutNs <= 0 || !mStatus->readBlocking(&status, 1, timeoutNs))
    return std::nullopt;
  return status;
}

bool EffectClient::read(float* data, size_t n) {
  return mOutput->isValid() && (n == 0 || mOutput->read(data, n));
}

bool EffectClient::takeDataMqUpdate() {
  std::atomic<uint32_t>* word = mStatus->getEventFlagWord();
  if (mFlag == nullptr || word == nullptr) return false;
  // Cheap look first: the flag's wait is a system call.
  if ((word->load(std::memory_order_acquire) & IEffect::EVENT_FLAG_DATA_MQ_UPDATE) == 0) return false;
  uint32_t state = 0;
  // wait() also clears the bit, so one update leads to one reopen. The timeout of one nanosecond
  // keeps it from blocking if the bit has vanished since the load.
  return mFlag->wait(IEffect::EVENT_FLAG_DATA_MQ_UPDATE, &state, 1) == ::android::OK &&
         (state & IEffect::EVENT_FLAG_DATA_MQ_UPDATE) != 0;
}

bool EffectClient::reopen(IEffect& effect) {
  IEffect::OpenEffectReturn ret;
  ::ndk::ScopedAStatus st = effect.reopen(&ret);
  if (!st.isOk()) {
    ALOGE("reopen: %s", st.getDescription().c_str());
    return false;
  }
  auto input = std::make_unique<DataQueue>(ret.inputDataMQ, false);
  auto output = std::make_unique<DataQueue>(ret.outputDataMQ, false);
  // Both new queues are tested before either old one is replaced, so a failed reopen leaves the
  // old pair in place. The status queue and its flag are kept throughout.
  if (!input->isValid() || !output->isValid()) {
    ALOGE("reopen: the instance gave unusable data queues");
    return false;
  }
  mInput = std::move(input);
  mOutput = std::move(output);
  return true;
}

std::optional<EffectClient::IEffect::Status> EffectClient::process(IEffect& effect, const float* in, size_t n,
                                                                   float* out, size_t outCapacity,
                                                                   int64_t timeoutNs) {
  // Has to come before write(), or the samples would go into a queue that the instance has already
  // replaced.
  if (takeDataMqUpdate() && !reopen(effect)) return std::nullopt;
  if (!write(in, n)) return std::nullopt;
  std::optional<IEffect::Status> status = readStatus(timeoutNs);
  if (!status) return std::nullopt;
  size_t produced = static_cast<size_t>(std::max(status->fmqProduced, 0));
  // A count beyond the caller's room is refused, not cut: with room for 256, a report of 300
  // returns no status and out is not written. A negative count was turned into zero above.
  if (produced > outCapacity || !read(out, produced)) return std::nullopt;
  return status;
}

}  // namespace torvane::audio
