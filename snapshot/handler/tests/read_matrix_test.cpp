// The read path over every COW version and compression the writer makes:
// multi-block replace operations, copy and xor from the source device, zero
// blocks and blocks without an operation, read whole and unaligned, against
// the image model.
#include <android-base/file.h>
#include <gtest/gtest.h>
#include <torvane/testing/log_capture.h>
#include <torvane/testing/temp_root.h>
#include <unistd.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <string>

#include "handler/read_worker.h"
#include "snapshot/testing/cow_writer.h"
#include "snapshot/testing/image_model.h"
#include "snapshot/testing/recording_block_server.h"

namespace torvane::snapshot {
namespace {

using testing::CowWriter;
using testing::CowWriterOptions;
using testing::ImageModel;
using testing::MakeBlocks;
using testing::RecordingBlockServer;
using testing::RecordingOpener;

constexpr uint64_t kBlocks = 96;

struct Layout {
  uint16_t version;
  CowCompression compression;
  uint8_t max_factor;
};

std::string Name(const Layout& l) {
  static const char* const kNames[] = {"none", "gz", "brotli", "lz4", "zstd"};
  return "v" + std::to_string(l.version) + "_" + kNames[l.compression] + "_f" + std::to_string(l.max_factor);
}

class ReadMatrixTest : public ::testing::TestWithParam<Layout> {
 protected:
  void SetUp() override { dir_ = root_.path(); }
  void TearDown() override {
    worker_.reset();
    handler_.reset();
  }

  torvane::testing::TempRoot root_;
  std::string dir_;
  std::shared_ptr<SnapshotHandler> handler_;
  std::unique_ptr<ReadWorker> worker_;
};

TEST_P(ReadMatrixTest, ReadsEqualTheModel) {
  const Layout l = GetParam();
  CowWriterOptions o;
  o.version = l.version;
  o.compression = l.compression;
  o.max_compression_factor = l.max_factor;
  o.buffer_size = l.version >= 2 ? 65536 : 0;
  CowWriter w(o);
  // Version 3 lists the merge order of the ordered operations.
  if (l.version == 3) w.AddSequence({40, 41, 42, 43, 44, 50, 51, 52});
  // Ordered operations first: they merge before replace and zero.
  w.AddCopy(40, 80, 5);
  w.AddXor(50, MakeBlocks(50, 3, 7, false), 85, 100);
  w.AddReplace(10, MakeBlocks(10, 20, 8, true));
  w.AddReplace(31, MakeBlocks(31, 3, 9, false));  // does not shrink: stored raw
  w.AddZero(70, 4);
  w.AddReplace(kBlocks - 1, MakeBlocks(kBlocks - 1, 1, 10, true));

  const std::string base = MakeBlocks(0, kBlocks, 11, false);
  ImageModel model(base);
  model.Apply(w.ops());
  ASSERT_EQ(model.image().size(), base.size());

  const std::string cow = dir_ + "/cow", src = dir_ + "/src", dev = dir_ + "/base";
  ASSERT_TRUE(w.WriteToFile(cow));
  ASSERT_TRUE(testing::WriteFileBytes(src, base));
  ASSERT_TRUE(testing::WriteFileBytes(dev, base));
  auto opener = std::make_shared<RecordingOpener>();
  handler_ = std::make_shared<SnapshotHandler>(cow, src, "dev", dev, opener, HandlerOptions{});
  ASSERT_TRUE(handler_->InitCowDevice());
  worker_ = std::make_unique<ReadWorker>(cow, src, "dev", dev, handler_.get(), opener, false);
  ASSERT_TRUE(worker_->Init());
  RecordingBlockServer* server = opener->servers().back();

  struct Read {
    uint64_t sector, size;
  } reads[] = {
      {0, kBlocks * 4096},     // the whole device
      {7, 1024},               // sector 7, 1024 bytes
      {8, 6144},               // 6 KiB
      {11 * 8 + 3, 9000},      // inside a multi-block replace, unaligned
      {12 * 8, 3 * 4096},      // aligned, starting inside a multi-block replace
      {31 * 8 + 5, 4096},      // raw replace data, unaligned
      {41 * 8 + 1, 2048},      // copy, unaligned
      {50 * 8 + 7, 8192},      // xor, unaligned
      {69 * 8 + 4, 4096 * 2},  // unmapped into zero
      {(kBlocks - 1) * 8 + 2, 3072},
  };
  for (const Read& r : reads) {
    SCOPED_TRACE("sector " + std::to_string(r.sector) + " size " + std::to_string(r.size));
    server->ClearSends();
    ASSERT_TRUE(server->Serve(r.sector, r.size));
    std::string got;
    for (auto& s : server->Sends()) got.append(s.begin(), s.end());
    ASSERT_EQ(got.size(), r.size);
    EXPECT_TRUE(got == model.image().substr(r.sector * 512, r.size));
  }
}

// A version-3 file of an unknown compression kind: its data cannot be
// read, also where an operation's data_length equals the covered size
// (which in a known kind means stored raw); the request fails with the
// reader's message. Zero blocks still read.
TEST(ReadUnknownCompression, RawUnitsOfAnUnknownKindAreNotServed) {
  torvane::testing::TempRoot root;
  CowWriterOptions o;
  o.version = 3;
  CowWriter w(o);
  w.AddReplace(3, MakeBlocks(3, 1, 12, false));  // stored raw: data_length 4096
  w.AddZero(4);
  std::string bytes = w.Build().bytes;
  const uint32_t unknown = 9;
  memcpy(&bytes[offsetof(CowHeaderV3, compression_algorithm)], &unknown, sizeof unknown);
  const std::string base = MakeBlocks(0, 8, 13, false);
  const std::string cow = root.path() + "/cow", dev = root.path() + "/base";
  ASSERT_TRUE(android::base::WriteStringToFile(bytes, cow));
  ASSERT_TRUE(android::base::WriteStringToFile(base, dev));
  torvane::testing::LogCapture logs;
  auto opener = std::make_shared<RecordingOpener>();
  auto handler = std::make_shared<SnapshotHandler>(cow, dev, "dev", dev, opener, HandlerOptions{});
  ASSERT_TRUE(handler->InitCowDevice());
  auto worker = std::make_unique<ReadWorker>(cow, dev, "dev", dev, handler.get(), opener, false);
  ASSERT_TRUE(worker->Init());
  RecordingBlockServer* server = opener->servers().back();
  EXPECT_FALSE(server->Serve(3 * 8, 4096));
  EXPECT_TRUE(logs.Contains("Unknown compression type: 9"));
  server->ClearSends();
  ASSERT_TRUE(server->Serve(4 * 8, 4096));
  EXPECT_EQ(server->Sends().back(), std::vector<uint8_t>(4096, 0));
  worker.reset();
}

std::vector<Layout> Layouts() {
  std::vector<Layout> out;
  for (CowCompression c :
       {kCowCompressNone, kCowCompressGz, kCowCompressBrotli, kCowCompressLz4, kCowCompressZstd}) {
    out.push_back({2, c, 0});
    for (uint8_t f : {0, 2}) out.push_back({3, c, f});
  }
  out.push_back({1, kCowCompressNone, 0});
  out.push_back({1, kCowCompressGz, 0});
  return out;
}

INSTANTIATE_TEST_SUITE_P(Layouts, ReadMatrixTest, ::testing::ValuesIn(Layouts()),
                         [](const ::testing::TestParamInfo<Layout>& i) { return Name(i.param); });

}  // namespace
}  // namespace torvane::snapshot
