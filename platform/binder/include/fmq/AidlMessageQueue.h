// AidlMessageQueue<T, SynchronizedReadWrite>: a fast message queue of
// trivially copyable T in shared memory, one writer and one reader, whose
// descriptor travels in binder calls (dupeDesc, then the other side builds
// its own queue from it).
#pragma once

#include <aidl/android/hardware/common/fmq/MQDescriptor.h>
#include <aidl/android/hardware/common/fmq/SynchronizedReadWrite.h>
#include <android-base/unique_fd.h>
#include <fmq/EventFlag.h>
#include <torvane/fmq_queue.h>

#include <type_traits>

namespace android {

using aidl::android::hardware::common::fmq::MQDescriptor;
using aidl::android::hardware::common::fmq::SynchronizedReadWrite;
using android::hardware::EventFlag;

template <typename T, typename U>
class AidlMessageQueue {
  static_assert(std::is_same_v<U, SynchronizedReadWrite>, "only SynchronizedReadWrite queues are supported");
  static_assert(std::is_trivially_copyable_v<T>, "queue elements are copied as bytes");

 public:
  // Maps the queue another party described. `resetPointers` empties it.
  explicit AidlMessageQueue(const MQDescriptor<T, U>& desc, bool resetPointers = true) {
    core_.Attach(desc.grantors, desc.handle, desc.quantum, desc.flags, sizeof(T), resetPointers);
  }
  // A new queue of `numElementsInQueue` elements, with an event-flag word
  // when asked. REQUIRES: no bufferFd (caller-supplied buffers are not
  // supported; the queue is then invalid).
  explicit AidlMessageQueue(size_t numElementsInQueue, bool configureEventFlagWord = false,
                            android::base::unique_fd bufferFd = android::base::unique_fd(),
                            size_t bufferSize = 0) {
    if (bufferFd.get() >= 0 || bufferSize != 0) return;
    core_.Create(sizeof(T), numElementsInQueue, configureEventFlagWord);
  }
  AidlMessageQueue(const AidlMessageQueue&) = delete;
  AidlMessageQueue& operator=(const AidlMessageQueue&) = delete;

  // A descriptor holding duplicates of the queue's file descriptors; empty
  // (no grantors) for an invalid queue.
  MQDescriptor<T, U> dupeDesc() const {
    MQDescriptor<T, U> desc;
    if (core_.Describe(&desc.grantors, &desc.handle)) {
      desc.quantum = static_cast<int32_t>(sizeof(T));
      desc.flags = torvane::fmq::kSynchronizedReadWrite;
    }
    return desc;
  }

  bool isValid() const { return core_.valid(); }
  size_t getQuantumSize() const { return sizeof(T); }
  size_t getQuantumCount() const { return core_.count(); }
  size_t availableToWrite() const { return core_.AvailableToWrite(); }
  size_t availableToRead() const { return core_.AvailableToRead(); }

  bool write(const T* data) { return core_.Write(data, 1); }
  bool read(T* data) { return core_.Read(data, 1); }
  // All `count` elements or none; false when they do not fit / are not there.
  bool write(const T* data, size_t count) { return core_.Write(data, count); }
  bool read(T* data, size_t count) { return core_.Read(data, count); }

  // Tries; on failure waits for `readNotification` bits (set by the reader)
  // and tries again, until `timeOutNanos` (0: forever). On success wakes
  // `writeNotification`. Uses the queue's own event flag when evFlag is null.
  bool writeBlocking(const T* data, size_t count, uint32_t readNotification, uint32_t writeNotification,
                     int64_t timeOutNanos = 0, EventFlag* evFlag = nullptr) {
    return core_.WriteBlocking(data, count, readNotification, writeNotification, timeOutNanos, evFlag);
  }
  // The reader's side of writeBlocking.
  bool readBlocking(T* data, size_t count, uint32_t readNotification, uint32_t writeNotification,
                    int64_t timeOutNanos = 0, EventFlag* evFlag = nullptr) {
    return core_.ReadBlocking(data, count, readNotification, writeNotification, timeOutNanos, evFlag);
  }
  // With the queue's own event flag and its default bits.
  bool writeBlocking(const T* data, size_t count, int64_t timeOutNanos = 0) {
    return writeBlocking(data, count, torvane::fmq::kFmqNotFull, torvane::fmq::kFmqNotEmpty, timeOutNanos);
  }
  bool readBlocking(T* data, size_t count, int64_t timeOutNanos = 0) {
    return readBlocking(data, count, torvane::fmq::kFmqNotFull, torvane::fmq::kFmqNotEmpty, timeOutNanos);
  }

  // The shared event-flag word, or null when the queue has none.
  std::atomic<uint32_t>* getEventFlagWord() const { return core_.event_flag_word(); }

 private:
  torvane::fmq::QueueCore core_;
};

}  // namespace android
