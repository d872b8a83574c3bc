// The read path: every kind of block, aligned and unaligned requests, reply
// parts of at most 1 MiB, and failed requests that leave the worker serving.
#include "handler/read_worker.h"

#include <gtest/gtest.h>
#include <torvane/testing/temp_root.h>
#include <torvane/testing/watchdog.h>
#include <unistd.h>

#include <cstdlib>
#include <future>
#include <string>

#include "snapshot/testing/cow_writer.h"
#include "snapshot/testing/image_model.h"
#include "snapshot/testing/recording_block_server.h"

namespace torvane::snapshot {
namespace {

using testing::CowWriter;
using testing::CowWriterOptions;
using testing::ImageModel;
using testing::RandomBytes;
using testing::RecordingBlockServer;
using testing::RecordingOpener;
using testing::WriteFileBytes;

constexpr size_t kDeviceBlocks = 320;  // 1.25 MiB

class ReadWorkerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = root_.path();
    cow_ = dir_ + "/cow";
    base_ = dir_ + "/base";
    src_ = dir_ + "/src";
    base_img_ = RandomBytes(kDeviceBlocks * 4096, 11);
    src_img_ = RandomBytes(kDeviceBlocks * 4096, 12);
    ASSERT_TRUE(WriteFileBytes(base_, base_img_));
    ASSERT_TRUE(WriteFileBytes(src_, src_img_));

    // Copy, xor (aligned and unaligned source), zero and replace blocks,
    // next to runs of blocks without an operation.
    CowWriterOptions o;
    o.buffer_size = 65536;
    builder_ = CowWriter(o);
    builder_.AddCopy(1, 200);
    builder_.AddCopy(2, 201);
    builder_.AddXor(3, RandomBytes(4096, 13), 150, 0);
    builder_.AddXor(4, RandomBytes(4096, 14), 151, 100);
    for (uint64_t b = 40; b < 48; b++) builder_.AddCopy(b, b + 100);
    builder_.AddZero(5);
    builder_.AddZero(6);
    builder_.AddReplace(7, RandomBytes(4096, 15));
    builder_.AddReplace(9, RandomBytes(4096, 16));
    for (uint64_t b = 250; b < 300; b++) builder_.AddReplace(b, RandomBytes(4096, static_cast<uint32_t>(b)));
    builder_.AddZero(kDeviceBlocks - 1);
    ImageModel model(base_img_, src_img_);
    model.Apply(builder_.ops());
    expected_ = model.image();
  }
  void TearDown() override {
    worker_.reset();
    handler_.reset();
  }

  void StartWorker(bool o_direct = false) {
    ASSERT_TRUE(WriteFileBytes(cow_, builder_.Build().bytes));
    opener_ = std::make_shared<RecordingOpener>();
    handler_ = std::make_shared<SnapshotHandler>(cow_, src_, "dev", base_, opener_, HandlerOptions{});
    ASSERT_TRUE(handler_->InitCowDevice());
    worker_ = std::make_unique<ReadWorker>(cow_, src_, "dev", base_, handler_.get(), opener_, o_direct);
    ASSERT_TRUE(worker_->Init());
    server_ = opener_->servers().back();
  }

  std::vector<uint8_t> Expected(uint64_t sector, uint64_t size) const {
    return std::vector<uint8_t>(expected_.begin() + static_cast<ptrdiff_t>(sector * 512),
                                expected_.begin() + static_cast<ptrdiff_t>(sector * 512 + size));
  }

  torvane::testing::TempRoot root_;
  std::string dir_, cow_, base_, src_;
  std::string base_img_, src_img_, expected_;
  CowWriter builder_{CowWriterOptions{}};
  std::shared_ptr<RecordingOpener> opener_;
  std::shared_ptr<SnapshotHandler> handler_;
  std::unique_ptr<ReadWorker> worker_;
  RecordingBlockServer* server_ = nullptr;
};

TEST_F(ReadWorkerTest, RequestsAnswerTheExpectedImage) {
  struct Case {
    const char* what;
    uint64_t sector;
    uint64_t size;
    std::vector<size_t> parts;  // byte count of every reply part
  } cases[] = {
      {"whole device", 0, kDeviceBlocks * 4096, {1048576, kDeviceBlocks * 4096 - 1048576}},
      {"exactly 1 MiB", 8, 1048576, {1048576}},
      {"6 KiB aligned: the second block gives 2048 bytes", 8, 6144, {6144}},
      {"one copy block", 8, 4096, {4096}},
      {"one xor block, unaligned source", 32, 4096, {4096}},
      {"zero block", 40, 4096, {4096}},
      {"replace block", 56, 4096, {4096}},
      {"block without an operation", 64, 4096, {4096}},
      {"sector 7, 1024 bytes: unmapped block then the copy block", 7, 1024, {512, 512}},
      {"3584 bytes into a mapped block, 1024 bytes", 8 + 7, 1024, {512, 512}},
      {"unaligned, ending at the block boundary of an unmapped block", 80 + 3, 2560, {2560, 0}},
      {"unaligned inside a replace block", 56 + 2, 8192, {3072, 5120}},
      {"unaligned into zero and replace blocks", 41, 20000, {3584, 16416}},
      {"last block of the device", (kDeviceBlocks - 1) * 8, 4096, {4096}},
      {"empty read", 16, 0, {0}},
  };
  StartWorker();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    server_->ClearSends();
    ASSERT_TRUE(server_->Serve(c.sector, c.size));
    auto sends = server_->Sends();
    std::vector<size_t> parts;
    std::vector<uint8_t> got;
    for (auto& s : sends) {
      parts.push_back(s.size());
      got.insert(got.end(), s.begin(), s.end());
    }
    EXPECT_EQ(parts, c.parts);
    ASSERT_EQ(got.size(), c.size);
    EXPECT_TRUE(got == Expected(c.sector, c.size));
  }
}

TEST_F(ReadWorkerTest, DirectReadsOfTheSourceDevice) {
  StartWorker(/*o_direct=*/true);
  // Block-aligned sources go through the O_DIRECT descriptor (or the plain
  // one where the file system refuses O_DIRECT), the others through the
  // plain one; either way the bytes are the expected ones.
  for (uint64_t block : {1, 2, 3, 4, 40, 47}) {
    server_->ClearSends();
    ASSERT_TRUE(server_->Serve(block * 8, 4096));
    auto sends = server_->Sends();
    ASSERT_EQ(sends.size(), 1u);
    EXPECT_TRUE(sends[0] == Expected(block * 8, 4096)) << block;
  }
}

// A source read of a pending group counts as in flight only while it runs,
// also when it fails.
TEST_F(ReadWorkerTest, InFlightCountReturnsAfterFailedSourceRead) {
  StartWorker();
  const int64_t group = handler_->GetMergeGroupIndex(1);
  ASSERT_GE(group, 0);
  ASSERT_TRUE(server_->Serve(8, 4096));
  EXPECT_EQ(handler_->NumIosInProgress(static_cast<size_t>(group)), 0u);
  ASSERT_EQ(truncate(src_.c_str(), 4096), 0);
  EXPECT_FALSE(server_->Serve(8, 4096));
  EXPECT_EQ(handler_->NumIosInProgress(static_cast<size_t>(group)), 0u);
}

TEST_F(ReadWorkerTest, FailedBlocksFailTheRequest) {
  StartWorker();
  // The xor of block 3 cannot read its source block.
  ASSERT_EQ(truncate(src_.c_str(), 4096 * 150 + 100), 0);
  EXPECT_FALSE(server_->Serve(3 * 8, 4096));
  // The replace data of block 250 is cut off.
  ASSERT_EQ(truncate(cow_.c_str(), 65536 + 38 + 200), 0);
  EXPECT_FALSE(server_->Serve(250 * 8, 4096));
  EXPECT_FALSE(server_->Serve(250 * 8 + 1, 1024));
  // A merged group is read from the base device, which ends too early.
  handler_->SetMergeInProgress(0);
  handler_->SetMergeCompleted(0);
  ASSERT_EQ(truncate(base_.c_str(), 4096), 0);
  EXPECT_FALSE(server_->Serve(1 * 8, 4096));
  // A request size that does not fit in 32 bits.
  EXPECT_FALSE(server_->Serve(0, uint64_t{1} << 32));
}

// Xor data shorter than a block cannot be applied: the request fails.
TEST_F(ReadWorkerTest, ShortXorDataFailsTheRequest) {
  builder_ = CowWriter(CowWriterOptions{});
  builder_.AddStoredXor(3, RandomBytes(2048, 13), 150, 0);
  builder_.AddZero(4);
  StartWorker();
  EXPECT_FALSE(server_->Serve(3 * 8, 4096));
  ASSERT_TRUE(server_->Serve(4 * 8, 4096));
  EXPECT_EQ(server_->Sends().back(), std::vector<uint8_t>(4096, 0));
}

// A request that fails or is refused is answered as such and the worker goes
// on with the next; only a channel that has gone ends it.
TEST_F(ReadWorkerTest, FailedRequestsDoNotEndTheWorker) {
  torvane::testing::Watchdog dog(torvane::testing::Scaled(std::chrono::seconds(60)), "worker loop");
  StartWorker();
  auto run = std::async(std::launch::async, [this] { return worker_->Run(); });
  ASSERT_EQ(truncate(cow_.c_str(), 65536 + 38 + 200), 0);
  for (int i = 0; i < 5; i++) server_->Push(250 * 8, 4096);  // replace data cut off: fails
  server_->Push(0, 8192);
  ASSERT_TRUE(server_->WaitResults(6));
  EXPECT_EQ(server_->Results(), (std::vector<bool>{false, false, false, false, false, true}));
  EXPECT_EQ(opener_->Opened(), 1u);

  // Refused writes: each is answered as failed, and the worker serves on.
  for (int i = 0; i < 8; i++) server_->Push(0, 4096, /*write=*/true);
  server_->Push(0, 4096);
  ASSERT_TRUE(server_->WaitResults(15));
  EXPECT_EQ(server_->Results().back(), true);
  EXPECT_EQ(opener_->Opened(), 1u);
  EXPECT_EQ(run.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);

  opener_->Remove();
  EXPECT_TRUE(run.get());
}

// A request that fails in its second reply part: the first part went out,
// so no error can be reported and the channel is out of step with the
// kernel; the worker serves on on a fresh channel.
TEST_F(ReadWorkerTest, FailureAfterAPartReopensTheChannel) {
  torvane::testing::Watchdog dog(torvane::testing::Scaled(std::chrono::seconds(60)), "worker loop");
  StartWorker();
  auto run = std::async(std::launch::async, [this] { return worker_->Run(); });
  ASSERT_EQ(truncate(base_.c_str(), 256 * 4096), 0);
  server_->Push(0, kDeviceBlocks * 4096);
  ASSERT_TRUE(server_->WaitResults(1));
  EXPECT_EQ(server_->Results(), std::vector<bool>{false});
  EXPECT_EQ(server_->Sends().size(), 1u);
  ASSERT_TRUE(torvane::testing::WaitUntil([&] { return opener_->Opened() == 2; },
                                          torvane::testing::Scaled(std::chrono::seconds(20))));
  RecordingBlockServer* fresh = opener_->servers().back();
  fresh->Push(0, 4096);
  ASSERT_TRUE(fresh->WaitResults(1));
  EXPECT_EQ(fresh->Results(), std::vector<bool>{true});
  opener_->Remove();
  EXPECT_TRUE(run.get());
}

}  // namespace
}  // namespace torvane::snapshot
