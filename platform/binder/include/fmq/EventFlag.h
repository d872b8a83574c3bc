// EventFlag: a 32-bit word of event bits in shared memory, waited on with a
// futex. wake sets bits and wakes the waiters for any of them; wait takes
// (clears) the bits it was waiting for that are set and reports them.
#pragma once

#include <sys/types.h>
#include <utils/Errors.h>

#include <atomic>
#include <cstdint>

namespace android::hardware {

class EventFlag {
 public:
  // Over the word at `offset` in the shared memory of `fd` (mapped here).
  static status_t createEventFlag(int fd, off_t offset, EventFlag** eventFlag);
  // Over a word the caller keeps mapped for the flag's life.
  static status_t createEventFlag(std::atomic<uint32_t>* fwAddr, EventFlag** eventFlag);
  // Frees the flag and sets *evFlag to null.
  static status_t deleteEventFlag(EventFlag** evFlag);

  // Waits until one of the bits in `bitmask` is set, takes the set ones and
  // stores them in *efState. `timeOutNanoSeconds` 0 waits forever. Without
  // `retry` a wake-up that brought none of the bits returns NO_ERROR with
  // *efState 0; with it the wait goes on. TIMED_OUT when the time ran out,
  // BAD_VALUE for an empty mask.
  status_t wait(uint32_t bitmask, uint32_t* efState, int64_t timeOutNanoSeconds = 0, bool retry = false);
  // Sets the bits and wakes their waiters. BAD_VALUE for an empty mask.
  status_t wake(uint32_t bitmask);

 private:
  EventFlag(std::atomic<uint32_t>* word, void* mapping, size_t mapping_size)
      : word_(word), mapping_(mapping), mapping_size_(mapping_size) {}
  ~EventFlag();

  std::atomic<uint32_t>* word_;
  void* mapping_;  // owned when created from an fd
  size_t mapping_size_;
};

}  // namespace android::hardware
