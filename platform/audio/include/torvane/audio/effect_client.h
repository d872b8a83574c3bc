// The audio server's side of one open effect instance: rebuilds the
// instance's three queues from the descriptors it handed out, writes input
// and wakes the instance, waits for the status and reads the output, and
// follows the instance's request to fetch new data queues (reopen).
//
// One client per instance, used from one thread (the queues are
// single-producer, single-consumer). Processing a block allocates nothing.
#pragma once

#include <aidl/android/hardware/audio/effect/IEffect.h>
#include <fmq/AidlMessageQueue.h>
#include <fmq/EventFlag.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

namespace torvane::audio {

class EffectClient {
 public:
  using IEffect = ::aidl::android::hardware::audio::effect::IEffect;
  using StatusQueue = ::android::AidlMessageQueue<IEffect::Status, ::android::SynchronizedReadWrite>;
  using DataQueue = ::android::AidlMessageQueue<float, ::android::SynchronizedReadWrite>;

  // Maps the queues `ret` describes (ret keeps its own descriptors). The
  // instance's interface version picks the bit that says input was written:
  // 2048, or 1 below version 2.
  EffectClient(const IEffect::OpenEffectReturn& ret, int32_t version);
  ~EffectClient();
  EffectClient(const EffectClient&) = delete;
  EffectClient& operator=(const EffectClient&) = delete;

  // All three queues mapped and the status queue's event flag bound.
  bool valid() const;
  uint32_t dataBit() const { return mDataBit; }
  size_t inputCapacity() const { return mInput ? mInput->getQuantumCount() : 0; }
  size_t outputCapacity() const { return mOutput ? mOutput->getQuantumCount() : 0; }
  size_t outputAvailable() const { return mOutput ? mOutput->availableToRead() : 0; }
  // Input floats the instance has not taken yet.
  size_t inputPending() const { return mInput ? mInput->getQuantumCount() - mInput->availableToWrite() : 0; }

  // Writes all n floats (none when they do not fit: false). n 0 writes
  // nothing and only wakes.
  bool write(const float* data, size_t n);
  // Sets event bits on the status queue's flag (the data bit by default).
  bool wake(uint32_t bits = 0);
  // Waits up to timeoutNs (> 0) for one status record.
  std::optional<IEffect::Status> readStatus(int64_t timeoutNs);
  // Reads n floats of output; false (nothing read) when fewer are there.
  bool read(float* data, size_t n);

  // True, and the bit taken, when the instance raised the data-queue update
  // bit (1024) since the last call.
  bool takeDataMqUpdate();
  // Asks the instance for its queues again and maps the data queues anew.
  // False, the old queues kept, when reopen fails or gives unusable queues.
  bool reopen(IEffect& effect);

  // One block: reopens first when the instance asked for it, then writes n
  // floats, wakes, waits up to timeoutNs for the status and reads the
  // floats it reports produced (at most outCapacity) into out. nullopt when
  // the write, the status or the output read fails.
  std::optional<IEffect::Status> process(IEffect& effect, const float* in, size_t n, float* out,
                                         size_t outCapacity, int64_t timeoutNs);

 private:
  std::unique_ptr<StatusQueue> mStatus;
  std::unique_ptr<DataQueue> mInput;
  std::unique_ptr<DataQueue> mOutput;
  ::android::hardware::EventFlag* mFlag = nullptr;
  uint32_t mDataBit;
};

}  // namespace torvane::audio
