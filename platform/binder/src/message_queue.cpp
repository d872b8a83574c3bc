// The shared ring behind AidlMessageQueue. Layout of the memfd, each part
// on its own cache line, so that the reader's and the writer's stores do not
// pull one line back and forth between them (often between processes):
//   0    read counter (uint64, elements read so far)
//   64   write counter (uint64, elements written so far)
//   128  event-flag word (uint32), when configured
//   192  data: count * quantum bytes
#define LOG_TAG "fmq"

#include <log/log.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <time.h>
#include <torvane/fmq_queue.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace torvane::fmq {

using aidl::android::hardware::common::NativeHandle;
using aidl::android::hardware::common::fmq::GrantorDescriptor;
using android::hardware::EventFlag;

namespace {

// Moves fixed-size elements through a ring in shared memory, using one counter advanced by the
// reader and one by the writer. Create lays out new memory, while Attach checks and maps memory
// described by a peer; both fill the grantor list and then call Map, which turns it into pointers.
// Describe passes that list on with a duplicate descriptor. Write and Read copy elements first and
// publish their counter afterwards, so the counters alone say which slots are filled. The blocking
// calls retry those two around waits on an event flag.
static_assert(std::atomic<uint64_t>::is_always_lock_free, "counters are shared between mappings");

constexpr size_t kReadPos = 0, kWritePos = 1, kDataPos = 2, kEvFlagPos = 3;
constexpr int64_t kDataOffset = 192;

int64_t NowNs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

}  // namespace

QueueCore::~QueueCore() {
  // The flag goes first, as it was created over a word inside the mapping.
  if (own_flag_ != nullptr) EventFlag::deleteEventFlag(&own_flag_);
  if (base_ != nullptr) munmap(base_, size_);
}

bool QueueCore::Map(size_t size) {
  void* base = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd_.get(), 0);
  if (base == MAP_FAILED) {
    ALOGE("cannot map the queue's memory: %s", strerror(errno));
    return false;
  }
  // Stored only now, since MAP_FAILED is not null and the destructor unmaps whatever non-null
  // base_ it finds.
  base_ = base;
  size_ = size;
  auto at = [&](size_t i) { return static_cast<uint8_t*>(base_) + grantors_[i].offset; };
  read_ = reinterpret_cast<std::atomic<uint64_t>*>(at(kReadPos));
  write_ = reinterpret_cast<std::atomic<uint64_t>*>(at(kWritePos));
  if (grantors_.size() > kEvFlagPos) {
    evflag_ = reinterpret_cast<std::atomic<uint32_t>*>(at(kEvFlagPos));
    EventFlag::createEventFlag(evflag_, &own_flag_);
  }
  data_ = at(kDataPos);
  return true;
}

bool QueueCore::Create(size_t quantum, size_t count, bool event_flag_word) {
  // Dividing keeps the test itself from overflowing and bounds the data at 2^31 bytes: 16-byte
  // elements allow at most 134217728 of them, and a quantum above 2^31 allows none.
  if (quantum == 0 || count == 0 || count > (size_t{1} << 31) / quantum) {
    ALOGE("refusing a queue of %zu elements of %zu bytes", count, quantum);
    return false;
  }
  fd_.reset(static_cast<int>(syscall(SYS_memfd_create, "fmq", MFD_CLOEXEC)));
  if (fd_.get() < 0) {
    ALOGE("memfd_create: %s", strerror(errno));
    return false;
  }
  size_t size = static_cast<size_t>(kDataOffset) + quantum * count;
  if (ftruncate(fd_.get(), static_cast<off_t>(size)) != 0) {
    ALOGE("cannot size the queue's memory: %s", strerror(errno));
    return false;
  }
  quantum_ = quantum;
  count_ = count;
  grantors_ = {
      {0, 0, 8}, {0, 64, 8}, {0, static_cast<int32_t>(kDataOffset), static_cast<int64_t>(quantum * count)}};
  if (event_flag_word) grantors_.push_back({0, 128, 4});
  return Map(size);  // memfd memory starts zeroed: empty ring, no bits
}

bool QueueCore::Attach(const std::vector<GrantorDescriptor>& grantors, const NativeHandle& handle,
                       int32_t quantum, int32_t flags, size_t expected_quantum, bool reset_pointers) {
  if (flags != kSynchronizedReadWrite || quantum <= 0 || static_cast<size_t>(quantum) != expected_quantum) {
    ALOGE("queue descriptor: flavour %d / element size %d not a synchronized queue of %zu-byte elements",
          flags, quantum, expected_quantum);
    return false;
  }
  if (grantors.size() < 3 || grantors.size() > 4 || handle.fds.size() != 1 || handle.fds[0].get() < 0) {
    ALOGE("queue descriptor: %zu grantors, %zu fds", grantors.size(), handle.fds.size());
    return false;
  }
  struct stat st;
  if (fstat(handle.fds[0].get(), &st) != 0 || st.st_size <= 0) {
    ALOGE("queue descriptor: cannot size its memory");
    return false;
  }
  static constexpr int64_t kMinExtent[] = {8, 8, 1, 4};
  for (size_t i = 0; i < grantors.size(); ++i) {
    const GrantorDescriptor& g = grantors[i];
    // The counters and the event word are used in place as atomics, which need their natural
    // alignment.
    bool aligned = g.offset % (i == kDataPos ? 4 : (i == kEvFlagPos ? 4 : 8)) == 0;
    if (g.fdIndex != 0 || g.offset < 0 || g.extent < kMinExtent[i] || !aligned ||
        g.offset + g.extent > st.st_size) {
      ALOGE("queue descriptor: region %zu (%d+%lld) is outside its memory", i, g.offset,
            static_cast<long long>(g.extent));
      return false;
    }
  }
  // With the extent at least 1, this also makes count_ at least 1, which the modulo in Write and
  // Read depends on; 4096 bytes of 16-byte elements give 256.
  if (grantors[kDataPos].extent % quantum != 0) {
    ALOGE("queue descriptor: data region is not whole elements");
    return false;
  }
  fd_.reset(fcntl(handle.fds[0].get(), F_DUPFD_CLOEXEC, 0));
  if (fd_.get() < 0) return false;
  quantum_ = static_cast<size_t>(quantum);
  count_ = static_cast<size_t>(grantors[kDataPos].extent / quantum);
  grantors_ = grantors;
  if (!Map(static_cast<size_t>(st.st_size))) return false;
  if (reset_pointers) {
    read_->store(0, std::memory_order_release);
    write_->store(0, std::memory_order_release);
  }
  return true;
}

bool QueueCore::Describe(std::vector<GrantorDescriptor>* grantors, NativeHandle* handle) const {
  if (!valid()) return false;
  *grantors = grantors_;
  handle->fds.clear();
  handle->ints.clear();
  handle->fds.emplace_back(fcntl(fd_.get(), F_DUPFD_CLOEXEC, 0));
  return handle->fds[0].get() >= 0;
}

size_t QueueCore::AvailableToRead() const {
  if (!valid()) return 0;
  // Acquire pairs with the release store in Write, so elements counted here are visible to Read.
  // The counters run on instead of wrapping at count_: w 18 and r 14 mean four elements waiting.
  uint64_t w = write_->load(std::memory_order_acquire);
  uint64_t r = read_->load(std::memory_order_acquire);
  uint64_t n = w - r;
  return n > count_ ? 0 : static_cast<size_t>(n);  // a corrupt ring reads as empty
}

size_t QueueCore::AvailableToWrite() const {
  if (!valid()) return 0;
  uint64_t w = write_->load(std::memory_order_acquire);
  uint64_t r = read_->load(std::memory_order_acquire);
  uint64_t n = w - r;
  return n > count_ ? 0 : count_ - static_cast<size_t>(n);
}

bool QueueCore::Write(const void* data, size_t n) {
  // Zero elements succeed on a valid queue without touching the ring; asking for more than the
  // free room copies nothing, never a part.
  if (!valid() || n == 0 || n > AvailableToWrite()) return n == 0 && valid();
  // Relaxed is enough for a counter that this side alone advances; a second concurrent writer
  // would copy into the same slots.
  uint64_t w = write_->load(std::memory_order_relaxed);
  size_t at = static_cast<size_t>(w % count_);
  // Split where the ring ends: with count_ 8, w 14 and n 4, at is 6, so two elements go to slots 6
  // and 7 and two to slots 0 and 1.
  size_t first = std::min(n, count_ - at);
  std::memcpy(data_ + at * quantum_, data, first * quantum_);
  std::memcpy(data_, static_cast<const uint8_t*>(data) + first * quantum_, (n - first) * quantum_);
  // Release after both copies: a reader that sees the new counter also sees the elements.
  write_->store(w + n, std::memory_order_release);
  return true;
}

bool QueueCore::Read(void* data, size_t n) {
  if (!valid() || n == 0 || n > AvailableToRead()) return n == 0 && valid();
  uint64_t r = read_->load(std::memory_order_relaxed);
  size_t at = static_cast<size_t>(r % count_);
  size_t first = std::min(n, count_ - at);
  std::memcpy(data, data_ + at * quantum_, first * quantum_);
  std::memcpy(static_cast<uint8_t*>(data) + first * quantum_, data_, (n - first) * quantum_);
  // Comes after the copies, since this store lets the writer reuse the slots.
  read_->store(r + n, std::memory_order_release);
  return true;
}

// Tries op, then waits for wait_bits and tries again until it succeeds or time runs out, waking
// the peer with notify_bits after a success. A timeout of zero or less sets no limit.
template <typename Op>
bool QueueCore::Blocking(Op op, uint32_t notify_bits, uint32_t wait_bits, int64_t timeout_ns,
                         EventFlag* flag) {
  if (flag == nullptr) flag = own_flag_;
  if (flag == nullptr) {
    ALOGE("blocking queue call without an event flag");
    return false;
  }
  auto done = [&] {
    if (notify_bits != 0) flag->wake(notify_bits);
    return true;
  };
  if (op()) return done();
  if (wait_bits == 0) return false;
  // Fixed once, so wake-ups that do not help cannot extend the total wait.
  int64_t deadline = timeout_ns > 0 ? NowNs() + timeout_ns : 0;
  while (true) {
    int64_t left = 0;
    if (timeout_ns > 0) {
      left = deadline - NowNs();
      if (left <= 0) return false;
    }
    uint32_t state = 0;
    android::status_t st = flag->wait(wait_bits, &state, left, true);
    if (st == android::TIMED_OUT) return false;
    if (st != android::NO_ERROR) {
      ALOGE("queue wait failed: %d", st);
      return false;
    }
    // A wake-up is no promise of enough elements or room: the peer may have freed two slots when
    // eight are wanted, so op decides.
    if ((state & wait_bits) != 0 && op()) return done();
  }
}

bool QueueCore::WriteBlocking(const void* data, size_t n, uint32_t read_notification,
                              uint32_t write_notification, int64_t timeout_ns, EventFlag* flag) {
  // More elements than the ring holds could never fit, and waiting for that would not end.
  if (!valid() || n > count_) return false;
  // The bits cross over: a writer waits for the reader's bits and raises its own; ReadBlocking
  // passes them the other way round.
  return Blocking([&] { return Write(data, n); }, write_notification, read_notification, timeout_ns, flag);
}

bool QueueCore::ReadBlocking(void* data, size_t n, uint32_t read_notification, uint32_t write_notification,
                             int64_t timeout_ns, EventFlag* flag) {
  if (!valid() || n > count_) return false;
  return Blocking([&] { return Read(data, n); }, read_notification, write_notification, timeout_ns, flag);
}

}  // namespace torvane::fmq
