// The merge of a snapshot device into its base: ordered windows through the
// scratch area, replace and zero batches, progress commits, reads during the
// merge, built crash states and their resumption, pause and termination.
// Every case runs with synchronous I/O and with io_uring.
#include <gtest/gtest.h>
#include <torvane/testing/log_capture.h>
#include <torvane/testing/watchdog.h>

#include <atomic>
#include <thread>

#include "merge/io_ring.h"
#include "merge_test_util.h"
#include "snapshot/testing/io_uring_probe.h"

namespace torvane::snapshot {
namespace {

using namespace std::chrono_literals;
using testing::MergeDevice;
using testing::Scenario;
using torvane::testing::LogCapture;
using torvane::testing::Scaled;
using torvane::testing::WaitUntil;
using torvane::testing::Watchdog;

class MergeTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    if (GetParam() && !testing::IoUringMissingReason().empty())
      GTEST_SKIP() << testing::IoUringMissingReason();
  }
  HandlerOptions Options(uint32_t merge_size = 0) {
    HandlerOptions o;
    o.use_iouring = GetParam();
    o.cow_op_merge_size = merge_size;
    return o;
  }
  // Starts the device, merges it to the end and checks the base.
  void MergeToEnd(MergeDevice& dev, HandlerOptions o) {
    ASSERT_TRUE(dev.Start(o));
    dev.handler()->InitiateMerge();
    ASSERT_TRUE(dev.WaitStatus("snapshot-merge-complete")) << dev.handler()->GetMergeStatus();
    EXPECT_DOUBLE_EQ(dev.handler()->GetMergePercentage(), 100.0);
    dev.Stop();
    EXPECT_TRUE(dev.base_file() == dev.expected()) << "base differs from the expected image";
    EXPECT_EQ(dev.MergeOpsOnDisk(), dev.order().size());
  }

  Watchdog dog_{Scaled(240s), "merge test"};
};

TEST_P(MergeTest, MergesEveryLayout) {
  struct Case {
    const char* name;
    Scenario s;
    uint32_t merge_size;
  } cases[] = {
      {"v3 none, 14-block windows", {}, 0},
      {"v3 gz", {.compression = kCowCompressGz}, 0},
      {"v3 brotli", {.compression = kCowCompressBrotli}, 0},
      {"v3 lz4", {.compression = kCowCompressLz4}, 0},
      {"v3 zstd, merge size 4", {.compression = kCowCompressZstd}, 4},
      {"v2 clustered gz", {.version = 2, .compression = kCowCompressGz}, 0},
      {"v1 lz4, no scratch area", {.version = 1, .compression = kCowCompressLz4}, 0},
      {"v3 default 2 MiB window", {.buffer_size = 0}, 0},
      {"v3 1 MiB area", {.buffer_size = 1048576}, 2},
      {"replace and zero only", {.shift = 0, .moves = 0, .xors = 0}, 0},
      {"ordered only", {.replaces = 0, .zeros = 0}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MergeDevice dev(c.s);
    MergeToEnd(dev, Options(c.merge_size));
  }
}

// A version-2 header stored in the 78-byte form holds 0 where version 3
// keeps the compression: the compression found in the operations stays, for
// the read workers, the read-ahead and the merge alike.
TEST_P(MergeTest, ServesAndMergesBothVersion2HeaderSizes) {
  for (uint16_t header_size : {uint16_t{sizeof(CowHeader)}, uint16_t{sizeof(CowHeaderV3)}}) {
    for (CowCompression compression : {kCowCompressGz, kCowCompressLz4}) {
      SCOPED_TRACE(std::to_string(header_size) + "-byte header, compression " + std::to_string(compression));
      Scenario s;
      s.version = 2;
      s.compression = compression;
      s.v2_header_size = header_size;
      MergeDevice dev(s);
      ASSERT_TRUE(dev.Start(Options()));
      for (uint64_t b = 0; b < s.blocks; b += 128) {
        const uint64_t n = std::min<uint64_t>(128, s.blocks - b);
        ASSERT_TRUE(dev.Read(0, b, n) == dev.expected().substr(b * 4096, n * 4096)) << "block " << b;
      }
      dev.handler()->InitiateMerge();
      ASSERT_TRUE(dev.WaitStatus("snapshot-merge-complete")) << dev.handler()->GetMergeStatus();
      dev.Stop();
      EXPECT_TRUE(dev.base_file() == dev.expected()) << "base differs from the expected image";
    }
  }
}

TEST_P(MergeTest, ReadersSeeTheExpectedImageDuringTheMerge) {
  Scenario s;
  s.shift = 120;
  s.blocks = 600;
  MergeDevice dev(s);
  ASSERT_TRUE(dev.Start(Options()));
  std::atomic<bool> stop{false};
  std::atomic<int> bad{0};
  std::atomic<int> rounds{0};
  std::vector<std::thread> readers;
  for (size_t r = 0; r < 4; r++) {
    readers.emplace_back([&, r] {
      while (!stop.load()) {
        for (uint64_t b = 0; b < s.blocks; b += 128) {
          uint64_t n = std::min<uint64_t>(128, s.blocks - b);
          if (dev.Read(r, b, n) != dev.expected().substr(b * 4096, n * 4096)) bad++;
        }
        rounds++;
      }
    });
  }
  ASSERT_TRUE(WaitUntil([&] { return rounds.load() >= 4; }, Scaled(60s)));
  dev.handler()->InitiateMerge();
  EXPECT_TRUE(dev.WaitStatus("snapshot-merge-complete"));
  const int at_end = rounds.load();
  WaitUntil([&] { return rounds.load() >= at_end + 4; }, Scaled(60s));
  stop = true;
  for (auto& t : readers) t.join();
  EXPECT_EQ(bad.load(), 0);
  dev.Stop();
  EXPECT_TRUE(dev.base_file() == dev.expected());
}

// Crash states made from the files, no process killed: a fresh handler must
// serve the right data at once and finish the merge with the right image.
TEST_P(MergeTest, ResumesBuiltCrashStates) {
  struct Case {
    const char* name;
    size_t window;  // staged window, or SIZE_MAX for a committed state
    size_t applied;
    size_t committed;
  } cases[] = {
      {"window 2 flushed, 5 blocks applied", 2, 5, 0},
      {"window 0 flushed, 9 blocks applied (no commit yet)", 0, 9, 0},
      {"window 0 flushed, nothing applied", 0, 0, 0},
      {"last window flushed, all applied", 4, 10, 0},
      {"window 1 merged at the boundary", SIZE_MAX, 0, 28},
      {"mid replace batch", SIZE_MAX, 40, 66 + 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Scenario s;
    MergeDevice dev(s);
    ASSERT_EQ(dev.NumOrdered(), 66u);
    ASSERT_EQ(dev.Window(), 14u);
    if (c.window != SIZE_MAX) {
      dev.StageWindow(c.window, c.applied);
    } else {
      dev.StageCommitted(c.committed, c.applied);
    }
    ASSERT_TRUE(dev.Start(Options()));
    // Before the merge goes on, every block reads as the new image, the
    // staged window included.
    for (uint64_t b = 0; b < s.blocks; b += 100) {
      uint64_t n = std::min<uint64_t>(100, s.blocks - b);
      ASSERT_TRUE(dev.Read(b % 4, b, n) == dev.expected().substr(b * 4096, n * 4096)) << "block " << b;
    }
    dev.handler()->InitiateMerge();
    ASSERT_TRUE(dev.WaitStatus("snapshot-merge-complete")) << dev.handler()->GetMergeStatus();
    dev.Stop();
    EXPECT_TRUE(dev.base_file() == dev.expected());
    EXPECT_EQ(dev.MergeOpsOnDisk(), dev.order().size());
  }
}

TEST_P(MergeTest, RecordsOutOfMergeOrderFailTheMerge) {
  LogCapture log;
  MergeDevice dev(Scenario{});
  dev.StageWindow(1, 0, /*swap_records=*/true);
  ASSERT_TRUE(dev.Start(Options()));
  dev.handler()->InitiateMerge();
  EXPECT_TRUE(dev.WaitStatus("snapshot-merge-failed"));
  EXPECT_TRUE(log.Contains("ReconstructDataFromCow failed. Not all ops recoverd"));
  EXPECT_EQ(dev.MergeOpsOnDisk(), 14u) << "nothing merged past the staged window";
}

TEST_P(MergeTest, PauseResumeAndTerminate) {
  LogCapture log;
  {
    MergeDevice dev(Scenario{});
    ASSERT_TRUE(dev.Start(Options()));
    dev.handler()->PauseMergeThreads();
    dev.handler()->InitiateMerge();
    ASSERT_TRUE(log.WaitFor("Merge thread paused", Scaled(20s)));
    const uint64_t paused_at = dev.MergeOpsOnDisk();
    EXPECT_LT(paused_at, dev.order().size());
    dev.handler()->ResumeMergeThreads();
    EXPECT_TRUE(log.WaitFor("Merge thread resumed", Scaled(20s)));
    EXPECT_TRUE(dev.WaitStatus("snapshot-merge-complete"));
    dev.Stop();
    EXPECT_TRUE(dev.base_file() == dev.expected());
  }
  // Paused, then deleted: the device goes away without hanging, and a later
  // start finishes the merge.
  for (bool ordered : {true, false}) {
    SCOPED_TRACE(ordered ? "ordered" : "replace and zero");
    log.Clear();
    Scenario s;
    if (!ordered) s.shift = s.moves = s.xors = 0;
    s.replaces = 600 - 200 - 80;
    MergeDevice dev(s);
    ASSERT_TRUE(dev.Start(Options()));
    dev.handler()->PauseMergeThreads();
    dev.handler()->InitiateMerge();
    ASSERT_TRUE(log.WaitFor("Merge thread paused", Scaled(20s)));
    dev.Stop();
    ASSERT_TRUE(dev.Start(Options()));
    dev.handler()->InitiateMerge();
    EXPECT_TRUE(dev.WaitStatus("snapshot-merge-complete"));
    dev.Stop();
    EXPECT_TRUE(dev.base_file() == dev.expected());
  }
}

TEST_P(MergeTest, ScratchAreaTooSmallRefusesTheMerge) {
  LogCapture log;
  Scenario s;
  s.buffer_size = 4096;  // no room for one record and its terminator
  MergeDevice dev(s);
  ASSERT_TRUE(dev.Start(Options()));
  // Reads are still served.
  EXPECT_TRUE(dev.Read(0, 0, 64) == dev.expected().substr(0, 64 * 4096));
  dev.handler()->InitiateMerge();
  EXPECT_TRUE(dev.WaitStatus("snapshot-merge-failed"));
  EXPECT_TRUE(log.Contains("Scratch area too small"));
  dev.Stop();
  EXPECT_EQ(dev.MergeOpsOnDisk(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Modes, MergeTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? std::string("IoUring") : std::string("Sync");
                         });

}  // namespace
}  // namespace torvane::snapshot
