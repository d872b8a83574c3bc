// EventFlag over a futex. The futex is a shared one (no FUTEX_PRIVATE_FLAG),
// so that waiters and wakers may reach the word through different mappings.
#define LOG_TAG "fmq"

#include <fmq/EventFlag.h>
#include <linux/futex.h>
#include <log/log.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

namespace android::hardware {

namespace {

// Event bits live in one 32-bit word, and a thread enters the kernel only to sleep until its bits
// come or to wake others. wake sets bits and rouses the sleepers whose masks overlap them; wait
// clears the bits it returns, so a set bit goes to one waiter. The word has to be lock-free
// because the kernel compares its raw value, and other processes could not see a lock kept beside
// it.
static_assert(std::atomic<uint32_t>::is_always_lock_free);

long Futex(std::atomic<uint32_t>* word, int op, uint32_t value, const timespec* deadline, uint32_t mask) {
  return syscall(SYS_futex, reinterpret_cast<uint32_t*>(word), op, value, deadline, nullptr, mask);
}

}  // namespace

status_t EventFlag::createEventFlag(int fd, off_t offset, EventFlag** eventFlag) {
  if (eventFlag == nullptr || fd < 0 || offset < 0 || offset % 4 != 0) return BAD_VALUE;
  long page = sysconf(_SC_PAGESIZE);
  // mmap takes only page-aligned offsets, so the mapping starts at the page: with 4096-byte pages,
  // offset 4100 gives base 4096 and size 8.
  off_t base = offset - offset % page;
  size_t size = static_cast<size_t>(offset - base) + sizeof(uint32_t);
  void* mapping = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, base);
  if (mapping == MAP_FAILED) {
    ALOGE("createEventFlag: cannot map fd %d at %lld: %s", fd, static_cast<long long>(offset),
          strerror(errno));
    return -errno;
  }
  auto* word = reinterpret_cast<std::atomic<uint32_t>*>(static_cast<char*>(mapping) + (offset - base));
  *eventFlag = new EventFlag(word, mapping, size);
  return NO_ERROR;
}

status_t EventFlag::createEventFlag(std::atomic<uint32_t>* fwAddr, EventFlag** eventFlag) {
  if (eventFlag == nullptr || fwAddr == nullptr) return BAD_VALUE;
  *eventFlag = new EventFlag(fwAddr, nullptr, 0);
  return NO_ERROR;
}

status_t EventFlag::deleteEventFlag(EventFlag** evFlag) {
  if (evFlag == nullptr || *evFlag == nullptr) return BAD_VALUE;
  delete *evFlag;
  *evFlag = nullptr;
  return NO_ERROR;
}

EventFlag::~EventFlag() {
  if (mapping_ != nullptr) munmap(mapping_, mapping_size_);
}

status_t EventFlag::wake(uint32_t bitmask) {
  if (bitmask == 0) return BAD_VALUE;
  uint32_t old = word_->fetch_or(bitmask, std::memory_order_seq_cst);
  // The call is skipped when all the bits were already set, as whoever set them does the waking.
  // With old 1 and bitmask 3, bit 2 is new, so sleepers are woken.
  if ((~old & bitmask) != 0 && Futex(word_, FUTEX_WAKE_BITSET, INT_MAX, nullptr, bitmask) < 0) {
    ALOGE("EventFlag wake: %s", strerror(errno));
    return -errno;
  }
  return NO_ERROR;
}

status_t EventFlag::wait(uint32_t bitmask, uint32_t* efState, int64_t timeOutNanoSeconds, bool retry) {
  if (bitmask == 0 || efState == nullptr || timeOutNanoSeconds < 0) return BAD_VALUE;
  timespec deadline{};
  // The bitset wait takes an absolute monotonic time, so going round the loop does not extend the
  // timeout; 0 waits without limit. From tv_nsec 800000000, a timeout of 2500000000 adds 3 seconds
  // and leaves tv_nsec 300000000.
  if (timeOutNanoSeconds > 0) {
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    int64_t ns = deadline.tv_nsec + timeOutNanoSeconds % 1000000000;
    deadline.tv_sec += static_cast<time_t>(timeOutNanoSeconds / 1000000000 + ns / 1000000000);
    deadline.tv_nsec = static_cast<long>(ns % 1000000000);
  }
  while (true) {
    uint32_t old = word_->load(std::memory_order_seq_cst);
    if ((old & bitmask) != 0) {
      if (word_->compare_exchange_weak(old, old & ~bitmask, std::memory_order_seq_cst)) {
        *efState = old & bitmask;
        return NO_ERROR;
      }
      continue;
    }
    long r = Futex(word_, FUTEX_WAIT_BITSET, old, timeOutNanoSeconds > 0 ? &deadline : nullptr, bitmask);
    if (r < 0 && errno == ETIMEDOUT) return TIMED_OUT;
    if (r < 0 && errno == EAGAIN) continue;  // the word changed before we slept
    if (r < 0 && errno != EINTR) {
      ALOGE("EventFlag wait: %s", strerror(errno));
      return -errno;
    }
    // Woken (or interrupted): take the bits if they came.
    old = word_->load(std::memory_order_seq_cst);
    // Another waiter may have taken the bits first. Without retry that is NO_ERROR with *efState
    // 0, so callers have to look at both.
    if ((old & bitmask) == 0 && !retry) {
      *efState = 0;
      return NO_ERROR;
    }
  }
}

}  // namespace android::hardware
