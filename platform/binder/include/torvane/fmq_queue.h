// The part of AidlMessageQueue that does not depend on the element type: the
// shared ring (read and write counters, data, event-flag word) in memfd
// memory, mapped from its own descriptors or from a queue descriptor.
//
// Grantors, in this order: read counter, write counter, data, and the
// event-flag word when there is one; every one in handle.fds[0].
#pragma once

#include <aidl/android/hardware/common/NativeHandle.h>
#include <aidl/android/hardware/common/fmq/GrantorDescriptor.h>
#include <android-base/unique_fd.h>
#include <fmq/EventFlag.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace torvane::fmq {

// Event bits of the blocking calls that name none.
constexpr uint32_t kFmqNotFull = 1u << 0;
constexpr uint32_t kFmqNotEmpty = 1u << 1;
// The flavour in a descriptor's flags.
constexpr int32_t kSynchronizedReadWrite = 0x01;

class QueueCore {
 public:
  QueueCore() = default;
  ~QueueCore();
  QueueCore(const QueueCore&) = delete;
  QueueCore& operator=(const QueueCore&) = delete;

  // A new ring of `count` elements of `quantum` bytes.
  bool Create(size_t quantum, size_t count, bool event_flag_word);
  // Maps the ring a descriptor describes, after checking that its regions
  // fit in the memory and the element size is `quantum`.
  bool Attach(const std::vector<aidl::android::hardware::common::fmq::GrantorDescriptor>& grantors,
              const aidl::android::hardware::common::NativeHandle& handle, int32_t quantum, int32_t flags,
              size_t expected_quantum, bool reset_pointers);
  // The grantors and a duplicate of the descriptor, for another party.
  bool Describe(std::vector<aidl::android::hardware::common::fmq::GrantorDescriptor>* grantors,
                aidl::android::hardware::common::NativeHandle* handle) const;

  bool valid() const { return data_ != nullptr; }
  size_t quantum() const { return quantum_; }
  size_t count() const { return count_; }
  size_t AvailableToRead() const;
  size_t AvailableToWrite() const;
  // All `n` elements or none.
  bool Write(const void* data, size_t n);
  bool Read(void* data, size_t n);
  // Try, then wait on the event flag for the other side's bits; timeout 0
  // is forever.
  bool WriteBlocking(const void* data, size_t n, uint32_t read_notification, uint32_t write_notification,
                     int64_t timeout_ns, android::hardware::EventFlag* flag);
  bool ReadBlocking(void* data, size_t n, uint32_t read_notification, uint32_t write_notification,
                    int64_t timeout_ns, android::hardware::EventFlag* flag);
  std::atomic<uint32_t>* event_flag_word() const { return evflag_; }

 private:
  bool Map(size_t size);
  template <typename Op>
  bool Blocking(Op op, uint32_t notify_bits, uint32_t wait_bits, int64_t timeout_ns,
                android::hardware::EventFlag* flag);

  android::base::unique_fd fd_;
  void* base_ = nullptr;
  size_t size_ = 0;
  size_t quantum_ = 0;
  size_t count_ = 0;
  std::atomic<uint64_t>* read_ = nullptr;
  std::atomic<uint64_t>* write_ = nullptr;
  uint8_t* data_ = nullptr;
  std::atomic<uint32_t>* evflag_ = nullptr;
  android::hardware::EventFlag* own_flag_ = nullptr;
  std::vector<aidl::android::hardware::common::fmq::GrantorDescriptor> grantors_;
};

}  // namespace torvane::fmq
