// The handler core: merge groups, scratch geometry, device size, merge
// commits on disk, start-up refusals and the coordination state.
#include "handler/snapshot_handler.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <torvane/testing/temp_root.h>
#include <torvane/testing/watchdog.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>

#include "handler/read_worker.h"
#include "snapshot/testing/cow_writer.h"
#include "snapshot/testing/image_model.h"
#include "snapshot/testing/recording_block_server.h"

namespace torvane::snapshot {
namespace {

using testing::CowWriter;
using testing::CowWriterOptions;
using testing::ImageModel;
using testing::RandomBytes;
using testing::ReadFileBytes;
using testing::RecordingOpener;
using testing::WriteFileBytes;

// Works on a SnapshotHandler directly, without handler or worker threads, so the tests make the
// state changes themselves. A CowWriter describes the operations; Open() writes them to the COW
// file, builds the handler on it and runs InitCowDevice, which has to succeed before groups,
// geometry or progress are asked for. Merge commits are checked on both sides, in the handler's
// answers and in the bytes of the file.
class HandlerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = root_.path();
    cow_ = dir_ + "/cow";
    base_ = dir_ + "/base";
    src_ = dir_ + "/src";
    ASSERT_TRUE(WriteFileBytes(base_, RandomBytes(64 * 4096, 1)));
    ASSERT_TRUE(WriteFileBytes(src_, RandomBytes(64 * 4096, 2)));
  }
  void TearDown() override { handler_.reset(); }

  // False means that the file could not be written or that InitCowDevice refused it. In the second
  // case handler_ is set all the same, so callers reset it before opening another file.
  bool Open(const CowWriter& b) {
    if (!WriteFileBytes(cow_, b.Build().bytes)) return false;
    handler_ = std::make_shared<SnapshotHandler>(cow_, src_, "dev", base_,
                                                 std::make_shared<RecordingOpener>(), HandlerOptions{});
    return handler_->InitCowDevice();
  }

  torvane::testing::TempRoot root_;
  std::string dir_, cow_, base_, src_;
  std::shared_ptr<SnapshotHandler> handler_;
};

// Merge groups cover one read-ahead window of ordered operations each, in
// merge order; replace and zero operations join no group.
TEST_F(HandlerTest, MergeGroupsFollowTheScratchWindow) {
  // The window is the buffer less its metadata: 2097152 - 8192 = 2088960 bytes, or 510 blocks, so
  // 1021 copies make groups of 510, 510 and 1. With 65536 bytes the record space is the tighter
  // limit.
  struct Case {
    uint32_t buffer_size;
    int ordered;
    std::vector<size_t> group_sizes;
  } cases[] = {
      {0, 1021, {510, 510, 1}},  // default 2 MiB window: 510 blocks
      {0, 510, {510}},
      // 15 data blocks, but 255 metadata bytes hold only 15 records: 14
      // blocks and the terminator.
      {65536, 31, {14, 14, 3}},
      {65536, 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("buffer_size " + std::to_string(c.buffer_size) + " ordered " + std::to_string(c.ordered));
    CowWriterOptions b_options;
    b_options.buffer_size = c.buffer_size;
    CowWriter b(b_options);
    // Sources wrap at the 64 blocks of the source file. Targets from 2000 up lie past the base
    // file, which does not matter because no block is read or merged here.
    for (int i = 0; i < c.ordered; i++) b.AddCopy(2000 + i, i % 64);
    b.AddZero(10);
    b.AddReplace(11, RandomBytes(4096, 3));
    ASSERT_TRUE(Open(b));
    EXPECT_EQ(handler_->HasOrderedOps(), c.ordered > 0);
    ASSERT_EQ(handler_->NumMergeGroups(), c.group_sizes.size());
    std::vector<size_t> sizes(c.group_sizes.size(), 0);
    for (int i = 0; i < c.ordered; i++) {
      int64_t g = handler_->GetMergeGroupIndex(2000 + i);
      ASSERT_GE(g, 0);
      sizes[static_cast<size_t>(g)]++;
    }
    EXPECT_EQ(sizes, c.group_sizes);
    EXPECT_EQ(handler_->GetMergeGroupIndex(10), -1);
    EXPECT_EQ(handler_->GetMergeGroupIndex(11), -1);
    // The sector table holds every operation, sorted by sector.
    const auto& chunks = handler_->GetChunkVec();
    ASSERT_EQ(chunks.size(), static_cast<size_t>(c.ordered) + 2);
    for (size_t i = 1; i < chunks.size(); i++) EXPECT_LT(chunks[i - 1].first, chunks[i].first);
    EXPECT_EQ(chunks.front().first, 10u * 8);
    // Open writes the file before it replaces handler_, so the old handler has to let go of it
    // here.
    handler_.reset();
  }
}

TEST_F(HandlerTest, ScratchGeometry) {
  // The buffer begins at byte 38 with one state byte, so metadata starts at 39. The metadata part
  // is 1/256 of the buffer: for 65536 bytes it is 256, so data starts at 294 and fills 65280
  // bytes. Without a scratch area the same sums use 2 MiB.
  struct Case {
    uint16_t major;
    uint32_t buffer_size;
    bool scratch;
    uint64_t meta_size, data_offset, data_size;
  } cases[] = {
      {2, 0, false, 8192, 38 + 8192, 2097152 - 8192},
      {2, 65536, true, 256, 38 + 256, 65536 - 256},
      {1, 65536, false, 8192, 38 + 8192, 2097152 - 8192},  // version 1 has no scratch area
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.major) + "/" + std::to_string(c.buffer_size));
    CowWriterOptions b_options;
    b_options.version = c.major;
    b_options.buffer_size = c.buffer_size;
    CowWriter b(b_options);
    b.AddCopy(5, 1);
    ASSERT_TRUE(Open(b));
    EXPECT_EQ(handler_->IsScratchInUse(), c.scratch);
    EXPECT_EQ(handler_->GetBufferMetadataOffset(), 39u);
    EXPECT_EQ(handler_->GetBufferMetadataSize(), c.meta_size);
    EXPECT_EQ(handler_->GetBufferDataOffset(), c.data_offset);
    EXPECT_EQ(handler_->GetBufferDataSize(), c.data_size);
    handler_.reset();
  }
}

TEST_F(HandlerTest, NumSectorsOfTheBaseDevice) {
  CowWriter b{CowWriterOptions{}};
  b.AddZero(1);
  ASSERT_TRUE(Open(b));
  EXPECT_EQ(handler_->GetNumSectors(), 64u * 8);
  // Resizing the file under an open handler shows that the size is read at each call: 1 GiB / 512
  // = 2097152 sectors. With the file gone the answer is 0.
  ASSERT_EQ(truncate(base_.c_str(), 1LL << 30), 0);
  EXPECT_EQ(handler_->GetNumSectors(), 2097152u);
  ASSERT_EQ(unlink(base_.c_str()), 0);
  EXPECT_EQ(handler_->GetNumSectors(), 0u);
}

TEST_F(HandlerTest, RefusesBadFiles) {
  CowWriterOptions b_options;
  b_options.block_size = 8192;
  CowWriter b(b_options);
  b.AddZero(1);
  EXPECT_FALSE(Open(b));
  handler_.reset();

  CowWriterOptions big_options;
  big_options.buffer_size = 4 * 1024 * 1024;  // beyond the 2 MiB mapping
  CowWriter big(big_options);
  big.AddZero(1);
  EXPECT_FALSE(Open(big));
  handler_.reset();

  // Built by hand because Open would create its file. The constructor takes a missing path; the
  // refusal comes from InitCowDevice.
  handler_ = std::make_shared<SnapshotHandler>(dir_ + "/missing", src_, "dev", base_,
                                               std::make_shared<RecordingOpener>(), HandlerOptions{});
  EXPECT_FALSE(handler_->InitCowDevice());
}

uint64_t NumMergeOpsOnDisk(const std::string& f) {
  uint64_t n;
  // memcpy because the field need not be aligned in the string; f has to hold all eight bytes at
  // the offset.
  memcpy(&n, &f[kNumMergeOpsOffset], sizeof(n));
  return n;
}

// Merge progress reaches the file: through the mapped header page with a
// scratch area, by rewriting the header without one.
TEST_F(HandlerTest, CommitMergeWritesTheHeader) {
  struct Case {
    uint16_t major;
    uint32_t buffer_size;
    bool ordered;
    // Byte 38 after the commit, compared only for files with a scratch area: 1 if there are
    // ordered operations, 0 if not.
    uint8_t buffer_state_after;
  } cases[] = {
      {2, 65536, true, 1}, {2, 65536, false, 0}, {2, 0, true, 0},
      {1, 0, true, 0},     {1, 65536, true, 0},  // a stored version-1 buffer_size is kept
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.major) + "/" + std::to_string(c.buffer_size) + "/" +
                 std::to_string(c.ordered));
    CowWriterOptions b_options;
    b_options.version = c.major;
    b_options.buffer_size = c.buffer_size;
    CowWriter b(b_options);
    if (c.ordered) b.AddCopy(3, 1);
    b.AddZero(1);
    b.AddZero(2);
    b.AddReplace(4, RandomBytes(4096, 9));
    std::string before = b.Build().bytes;
    ASSERT_TRUE(Open(b));
    // Two zeros and a replace, plus the copy if ordered, so a commit of 2 gives 2 / 4 = 50 or 2 /
    // 3 = 66.7 percent.
    const uint64_t total = c.ordered ? 4 : 3;
    EXPECT_DOUBLE_EQ(handler_->GetMergePercentage(), 0.0);

    // CommitMerge records progress without merging a block, and adds its argument to the stored
    // count: 2 now, then the remaining 2 or 1.
    ASSERT_TRUE(handler_->CommitMerge(2));
    std::string after = ReadFileBytes(cow_);
    ASSERT_EQ(after.size(), before.size());
    EXPECT_EQ(NumMergeOpsOnDisk(after), 2u);
    EXPECT_DOUBLE_EQ(handler_->GetMergePercentage(), 200.0 / total);
    if (c.buffer_size != 0 && c.major >= 2) {
      EXPECT_EQ(after[38], c.buffer_state_after);
    }
    // Nothing but num_merge_ops (and the scratch state byte) changed.
    for (size_t i = 0; i < before.size(); i++) {
      if (i >= kNumMergeOpsOffset && i < kNumMergeOpsOffset + 8) continue;
      if (i == 38 && c.buffer_size != 0) continue;
      ASSERT_EQ(before[i], after[i]) << "byte " << i;
    }
    EXPECT_FALSE(handler_->IsMergeComplete());
    ASSERT_TRUE(handler_->CommitMerge(static_cast<int>(total - 2)));
    EXPECT_EQ(NumMergeOpsOnDisk(ReadFileBytes(cow_)), total);
    EXPECT_DOUBLE_EQ(handler_->GetMergePercentage(), 100.0);
    EXPECT_TRUE(handler_->IsMergeComplete());
    handler_.reset();
  }
}

// A file with merged operations resumes: only the rest is in the sector
// table, and the percentage starts where the merge stopped.
TEST_F(HandlerTest, ResumedMerge) {
  CowWriterOptions b_options;
  // Two of four operations are merged, so two stay in the table and progress starts at 50 percent.
  b_options.num_merge_ops = 2;
  CowWriter b(b_options);
  b.AddCopy(7, 1);
  b.AddCopy(8, 2);
  b.AddCopy(9, 3);
  b.AddZero(20);
  ASSERT_TRUE(Open(b));
  EXPECT_TRUE(handler_->IsMergeResumed());
  EXPECT_EQ(handler_->GetChunkVec().size(), 2u);
  EXPECT_DOUBLE_EQ(handler_->GetMergePercentage(), 50.0);
  EXPECT_EQ(handler_->GetNumMergeOps(), 2u);
}

TEST_F(HandlerTest, MergeStatusAndIoState) {
  CowWriter b{CowWriterOptions{}};
  b.AddZero(1);
  ASSERT_TRUE(Open(b));
  EXPECT_EQ(handler_->GetIoState(), MERGE_IO_TRANSITION::MERGE_READY);
  EXPECT_EQ(handler_->GetMergeStatus(), "snapshot");
  // Status and I/O state move separately: this call changes the status a queued merge shows, and
  // InitiateMerge then lets the merge begin.
  handler_->MonitorMerge();
  EXPECT_EQ(handler_->GetMergeStatus(), "snapshot-merge");
  handler_->InitiateMerge();  // no ordered operations: the merge may begin at once
  EXPECT_EQ(handler_->GetIoState(), MERGE_IO_TRANSITION::MERGE_BEGIN);
  EXPECT_TRUE(handler_->WaitForMergeBegin());
  handler_->MergeFailed();
  EXPECT_EQ(handler_->GetMergeStatus(), "snapshot-merge-failed");
  // Termination overrides the earlier begin, so a waiter gets false instead of starting to merge.
  handler_->NotifyIOTerminated();
  EXPECT_FALSE(handler_->WaitForMergeBegin());
  EXPECT_STREQ(MergeIoStateName(static_cast<MERGE_IO_TRANSITION>(9)), "unknown");
}

// A read of a pending group's block counts as in flight until it is done;
// the group's merge waits for it and later reads come from read-ahead.
TEST_F(HandlerTest, PendingGroupReadsHoldOffTheMerge) {
  CowWriterOptions b_options;
  b_options.buffer_size = 65536;
  CowWriter b(b_options);
  b.AddCopy(7, 1);
  b.AddCopy(8, 2);
  ASSERT_TRUE(Open(b));
  std::vector<uint8_t> buf(4096);
  // PENDING also counts a read in flight on group 0, which holds both blocks; the caller owes one
  // NotifyIOCompletion for it.
  EXPECT_EQ(handler_->ProcessMergingBlock(7, buf.data()), MERGE_GROUP_STATE::GROUP_MERGE_PENDING);
  EXPECT_EQ(handler_->ProcessMergingBlock(99, buf.data()), MERGE_GROUP_STATE::GROUP_LOOKUP_INVALID);

  std::vector<uint8_t> ra(4096, 0x5a);
  // Stored before the merge starts, because reads of a draining group are answered from this data.
  handler_->SetReadAheadBlock(7, ra.data());
  std::atomic<bool> in_progress{false};
  // SetMergeInProgress blocks until the group has no read in flight, so it needs its own thread.
  std::thread merge([&] {
    handler_->SetMergeInProgress(0);
    in_progress = true;
  });
  // The next read has to find the group draining, where it is copied from read-ahead and not
  // counted. Still pending, it would be a second read in flight, and the single completion below
  // would leave the merge thread blocked.
  ASSERT_TRUE(torvane::testing::WaitUntil(
      [&] { return handler_->GetMergeGroupState(0) == MERGE_GROUP_STATE::GROUP_MERGE_DRAINING; },
      torvane::testing::Scaled(std::chrono::seconds(10))));
  EXPECT_FALSE(in_progress);
  EXPECT_EQ(handler_->ProcessMergingBlock(7, buf.data()), MERGE_GROUP_STATE::GROUP_MERGE_DRAINING);
  EXPECT_EQ(buf, ra);
  handler_->NotifyIOCompletion(7);
  merge.join();
  EXPECT_TRUE(in_progress);
  handler_->SetMergeCompleted(0);
  // Block 8 was not read before, but done is a state of the whole group.
  EXPECT_EQ(handler_->ProcessMergingBlock(8, buf.data()), MERGE_GROUP_STATE::GROUP_MERGE_DONE);
}

TEST(ProcessHelpers, IoUringNeedsKernel56) {
  // Major and minor are compared as numbers, major first: 4.19 fails on the 4 although 19 is above
  // 6, and 6.12 passes. A release without a readable minor number counts as unsupported.
  struct Case {
    const char* release;
    bool supported;
  } cases[] = {{"5.5.19", false}, {"5.6", true}, {"6.12.4-android", true}, {"4.19", false}, {"5", false},
               {"", false},       {"x.y", false}};
  for (const Case& c : cases) EXPECT_EQ(KernelReleaseSupportsIoUring(c.release), c.supported) << c.release;
}

}  // namespace
}  // namespace torvane::snapshot
