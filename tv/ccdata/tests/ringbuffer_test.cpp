// The ring buffer: capacity, wrapping, flags and the block FIFO.

#include <gtest/gtest.h>

#include <chrono>
#include <numeric>
#include <vector>

#include "ccdataserver/ds_message.h"

namespace {

// A ring set up without storage; a test calls ds_rb_init for that. The destructor may follow a
// test's own ds_rb_deinit, since a second one does no harm.
struct Ring {
  Ring() { _ds_rb_init(&rb); }
  ~Ring() { ds_rb_deinit(&rb); }
  ds_rb_s rb{};
};

TEST(RingBuffer, HoldsOneByteLessThanItsSize) {
  Ring r;
  ASSERT_EQ(ds_rb_init(&r.rb, 4096), 0);
  // One byte stays unused, so that equal read and write positions can only mean empty.
  EXPECT_EQ(ds_rb_free(&r.rb), 4095);
  EXPECT_EQ(ds_rb_avail(&r.rb), 0);
  EXPECT_EQ(ds_rb_empty(&r.rb), 1);
  std::vector<uint8_t> big(4096, 1);
  // Never more than is free, never more than is stored.
  EXPECT_EQ(ds_rb_write(&r.rb, big.data(), 4096), 4095);
  EXPECT_EQ(ds_rb_free(&r.rb), 0);
  EXPECT_EQ(ds_rb_avail(&r.rb), 4095);
  std::vector<uint8_t> out(5000);
  EXPECT_EQ(ds_rb_read(&r.rb, out.data(), 5000), 4095);
  EXPECT_EQ(ds_rb_empty(&r.rb), 1);
}

TEST(RingBuffer, WrapsAndReadsBackInOrder) {
  Ring r;
  ASSERT_EQ(ds_rb_init(&r.rb, 16), 0);
  std::vector<uint8_t> a(10), out(16);
  std::iota(a.begin(), a.end(), 0);
  ASSERT_EQ(ds_rb_write(&r.rb, a.data(), 10), 10);
  ASSERT_EQ(ds_rb_read(&r.rb, out.data(), 10), 10);
  std::vector<uint8_t> b(12);
  std::iota(b.begin(), b.end(), 100);
  // Both positions stand at 10. The 12 bytes fill 10 to 15 and then 0 to 5, so the write position
  // ends at 6, below the read position, and 16 - 1 - 12 = 3 bytes stay free.
  ASSERT_EQ(ds_rb_write(&r.rb, b.data(), 12), 12);  // crosses the end
  EXPECT_LT(r.rb.wr, r.rb.rd);
  EXPECT_EQ(ds_rb_avail(&r.rb), 12);
  EXPECT_EQ(ds_rb_free(&r.rb), 3);
  ASSERT_EQ(ds_rb_read(&r.rb, out.data(), 12), 12);
  EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + 12), b);
}

TEST(RingBuffer, NoStorageMovesNothing) {
  Ring r;
  uint8_t byte = 7;
  EXPECT_EQ(ds_rb_write(&r.rb, &byte, 1), 0);
  EXPECT_EQ(ds_rb_read(&r.rb, &byte, 1), 0);
  EXPECT_EQ(ds_rb_avail(&r.rb), 0);
  EXPECT_EQ(ds_rb_free(&r.rb), 0);
  ds_rb_set_flag(&r.rb, DS_RB_FLAG_STOP);
  EXPECT_EQ(ds_rb_deinit(&r.rb), 0);  // without storage: flags untouched
  EXPECT_EQ(ds_rb_get_flag_timeout(&r.rb, 0), DS_RB_FLAG_STOP);
}

TEST(RingBuffer, DeinitClearsEverythingOnce) {
  Ring r;
  ASSERT_EQ(ds_rb_init(&r.rb, 64), 0);
  uint8_t bytes[20] = {};
  ds_rb_write(&r.rb, bytes, 20);
  ds_rb_queue_block(&r.rb, 20);
  ds_rb_set_flag(&r.rb, DS_RB_FLAG_DATA | DS_RB_FLAG_BLOCK | DS_RB_FLAG_OVERFLOW);
  EXPECT_EQ(ds_rb_deinit(&r.rb), 0);
  EXPECT_EQ(ds_rb_get_flag_timeout(&r.rb, 0), 0u);
  EXPECT_EQ(ds_rb_avail(&r.rb), 0);
  int32_t size = -1;
  EXPECT_EQ(ds_rb_dequeue_block(&r.rb, &size), -1);
  // A failed dequeue sets the size to zero, so the -1 from above does not survive.
  EXPECT_EQ(size, 0);
  EXPECT_EQ(ds_rb_deinit(&r.rb), 0);
  EXPECT_EQ(r.rb.buf, nullptr);
}

TEST(RingBuffer, BlocksLeaveInArrivalOrder) {
  Ring r;
  ASSERT_EQ(ds_rb_init(&r.rb, 64), 0);
  // Only sizes are queued, no bytes. They add up to 185, more than the ring's 64, because the
  // block queue does not check them against the storage.
  for (int32_t s : {52, 72 + 9, 52}) ASSERT_EQ(ds_rb_queue_block(&r.rb, s), 0);
  for (int32_t want : {52, 72 + 9, 52}) {
    int32_t size = 0;
    ASSERT_EQ(ds_rb_dequeue_block(&r.rb, &size), 0);
    EXPECT_EQ(size, want);
  }
  int32_t size = 1;
  EXPECT_EQ(ds_rb_dequeue_block(&r.rb, &size), -1);
  EXPECT_EQ(size, 0);
}

TEST(RingBuffer, FlagWaitIsBounded) {
  Ring r;
  using clock = std::chrono::steady_clock;
  // Waits without a signal. The long wait of 12345 has the same limits as 10, so a caller cannot
  // be held for the time it asked for.
  struct Case {
    int32_t wait;
    bool signalled;
    std::chrono::milliseconds min, max;
  } cases[] = {
      {0, false, std::chrono::milliseconds(0), std::chrono::milliseconds(5)},
      {10, false, std::chrono::milliseconds(8), std::chrono::milliseconds(500)},
      {12345, false, std::chrono::milliseconds(8), std::chrono::milliseconds(500)},
  };
  for (const Case& c : cases) {
    auto t0 = clock::now();
    ds_rb_get_flag_timeout(&r.rb, c.wait);
    auto took = clock::now() - t0;
    EXPECT_GE(took, c.min) << c.wait;
    EXPECT_LE(took, c.max) << c.wait;
  }
  // The flag is set before the wait and must still be seen: it is state, not just a wake-up.
  ds_rb_set_flag(&r.rb, DS_RB_FLAG_DATA);
  EXPECT_EQ(ds_rb_get_flag_timeout(&r.rb, 10) & DS_RB_FLAG_DATA, DS_RB_FLAG_DATA);
}

TEST(RingBuffer, TimespecIsNormalised) {
  for (int32_t ms : {0, 10, 999, 1000, 1999, 123456}) {
    timespec before, t;
    clock_gettime(CLOCK_MONOTONIC, &before);
    ds_get_timespec_timeout(ms, &t);
    EXPECT_LT(t.tv_nsec, 1000000000L);
    EXPECT_GE(t.tv_nsec, 0);
    // The nanosecond part may be negative after a carry. From 0.9 s, 999 ms lead to 1.899 s: 1000
    // - 1 = 999.
    int64_t diff_ms = (t.tv_sec - before.tv_sec) * 1000 + (t.tv_nsec - before.tv_nsec) / 1000000;
    EXPECT_GE(diff_ms, ms);
    // The clock is read again inside the call, so the result may lie a little later than asked.
    EXPECT_LE(diff_ms, ms + 100);
  }
}

}  // namespace
