// A snapshot device for merge tests: a base image that is also the source
// device (the same file, so that ordering faults show), a COW file from the
// test writer with ordered (copy, xor), replace and zero operations, the
// expected image from the image model, and a handler run on its own thread.
#pragma once

#include <android-base/file.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <torvane/testing/temp_root.h>
#include <torvane/testing/watchdog.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "handler/snapshot_handler.h"
#include "snapshot/testing/cow_writer.h"
#include "snapshot/testing/image_model.h"
#include "snapshot/testing/recording_block_server.h"

namespace torvane::snapshot::testing {

inline constexpr uint64_t kBs = 4096;

struct Scenario {
  uint16_t version = 3;
  CowCompression compression = kCowCompressNone;
  uint32_t buffer_size = 65536;  // 14 blocks per window
  int shift = 40;                // copies k <- k - 1, merged from the top down (at most 150)
  int moves = 20;                // copies 160 + i <- 170 + i, contiguous sources
  int xors = 6;                  // in place at 190 + i
  int replaces = 300;            // at 200 + i
  int zeros = 10;                // at 210 + replaces + i
  uint64_t blocks = 600;         // size of the base device
  uint16_t v2_header_size = 0;   // v1/v2: stored header size (0: 38 bytes)
};

// One entry of the merge order: its first block and block count.
struct MergeEntry {
  uint64_t block;
  uint64_t count;
  bool ordered;
  uint64_t source_block;  // ordered: the block its source lies in
};

class MergeDevice {
 public:
  explicit MergeDevice(const Scenario& s) : scenario_(s) {
    base_path_ = root_.path() + "/base";
    cow_path_ = root_.path() + "/cow";
    base_ = MakeBlocks(0, s.blocks, 11, false);
    CowWriterOptions o;
    o.version = s.version;
    o.compression = s.compression;
    o.buffer_size = s.buffer_size;
    o.v2_header_size = s.v2_header_size;
    if (s.version <= 2) o.cluster_ops = 16;
    if (s.version == 3) o.max_compression_factor = 2;
    writer_ = std::make_unique<CowWriter>(o);
    // v1/v2 files put ordered operations met before any sequence
    // operation into the merge order themselves: the sequence comes first.
    std::vector<uint32_t> sequence;
    for (int k = s.shift; k >= 1; k--) {
      sequence.push_back(k);
      order_.push_back({static_cast<uint64_t>(k), 1, true, static_cast<uint64_t>(k - 1)});
    }
    for (int i = 0; i < s.moves; i++) {
      sequence.push_back(160 + i);
      order_.push_back({static_cast<uint64_t>(160 + i), 1, true, static_cast<uint64_t>(170 + i)});
    }
    for (int i = 0; i < s.xors; i++) {
      sequence.push_back(190 + i);
      order_.push_back({static_cast<uint64_t>(190 + i), 1, true, static_cast<uint64_t>(190 + i)});
    }
    if (!sequence.empty()) writer_->AddSequence(sequence);
    for (int k = s.shift; k >= 1; k--) writer_->AddCopy(k, k - 1);
    for (int i = 0; i < s.moves; i++) writer_->AddCopy(160 + i, 170 + i);
    for (int i = 0; i < s.xors; i++) writer_->AddXor(190 + i, MakeBlocks(190 + i, 1, 5, false), 190 + i, 0);
    if (s.replaces > 0) writer_->AddReplace(200, MakeBlocks(200, s.replaces, 7, true));
    if (s.zeros > 0) writer_->AddZero(210 + s.replaces, s.zeros);
    image_ = writer_->Build();
    ImageModel model(base_);
    model.Apply(writer_->ops());
    expected_ = model.image();
    expected_.resize(base_.size(), '\0');
    // Replace and zero operations follow in ascending block order; the
    // writer may cut replace data into multi-block operations.
    CowReader reader(CowReader::kUserspaceMergeOrder, true);
    WriteFile(cow_path_, image_.bytes);
    android::base::unique_fd fd(open(cow_path_.c_str(), O_RDONLY | O_CLOEXEC));
    EXPECT_TRUE(reader.Parse(fd));
    size_t n = 0;
    for (auto it = reader.GetOpIter(false); !it->AtEnd(); it->Next(), n++) {
      if (n < order_.size()) continue;
      const CowOperationV3* op = it->Get();
      order_.push_back({op::NewBlock(*op), op::CoveredSize(*op, kBs) / kBs, false, 0});
    }
    header_size_ = reader.GetHeader().prefix.header_size;
    WriteFile(base_path_, base_);
  }

  ~MergeDevice() { Stop(); }

  static void WriteFile(const std::string& path, const std::string& bytes) {
    ASSERT_TRUE(android::base::WriteStringToFile(bytes, path));
  }
  static std::string ReadFile(const std::string& path) {
    std::string s;
    EXPECT_TRUE(android::base::ReadFileToString(path, &s));
    return s;
  }

  size_t NumOrdered() const {
    return static_cast<size_t>(
        std::count_if(order_.begin(), order_.end(), [](auto& e) { return e.ordered; }));
  }
  // The base device after the first n entries of the merge order were merged.
  std::string BaseAfter(size_t n) const {
    std::string b = base_;
    for (size_t i = 0; i < n && i < order_.size(); i++) {
      b.replace(order_[i].block * kBs, order_[i].count * kBs,
                expected_.substr(order_[i].block * kBs, order_[i].count * kBs));
    }
    return b;
  }
  // Blocks per read-ahead window of this scratch area.
  size_t Window() const {
    uint64_t b = scenario_.buffer_size == 0 ? 2097152 : scenario_.buffer_size;
    size_t data = (b - b / 256) / kBs;
    size_t records = (b / 256 - 1) / 16;
    return std::min(data, records == 0 ? 0 : records - 1);
  }
  uint64_t DataOffset() const {
    uint64_t b = scenario_.buffer_size == 0 ? 2097152 : scenario_.buffer_size;
    return header_size_ + b / 256;
  }

  // Built crash state: window w staged and flushed in the scratch area, k
  // of its operations already written to the base, num_merge_ops at the
  // window's start. Source blocks of the window that the merge overwrites
  // anyway are garbled, so that reading them instead of the scratch copy
  // shows.
  void StageWindow(size_t w, size_t k, bool swap_records = false) {
    const size_t W = Window();
    const size_t first = w * W;
    const size_t last = std::min(first + W, NumOrdered());
    std::string cow = image_.bytes;
    SetMergeOps(&cow, first);
    cow[header_size_] = 2;
    for (size_t i = first; i < last; i++) {
      size_t slot = i - first;
      size_t rec = slot;
      if (swap_records && slot < 2) rec = 1 - slot;
      uint64_t r[2] = {order_[i].block, DataOffset() + slot * kBs};
      memcpy(&cow[header_size_ + 1 + rec * 16], r, 16);
      cow.replace(DataOffset() + slot * kBs, kBs, expected_.substr(order_[i].block * kBs, kBs));
    }
    std::string base = BaseAfter(first + k);
    for (size_t i = first; i < last; i++) {
      const uint64_t src = order_[i].source_block;
      bool rewritten = false;
      for (size_t j = first; j < order_.size(); j++) {
        if (src >= order_[j].block && src < order_[j].block + order_[j].count) rewritten = true;
      }
      if (rewritten) base.replace(src * kBs, kBs, std::string(kBs, '\xa5'));
    }
    WriteFile(cow_path_, cow);
    WriteFile(base_path_, base);
  }
  // Built crash state after a commit: n entries merged and committed, the
  // base holding them and part of the next batch (partial more entries).
  void StageCommitted(size_t n, size_t partial) {
    std::string cow = image_.bytes;
    SetMergeOps(&cow, n);
    if (scenario_.buffer_size != 0) cow[header_size_] = 1;
    WriteFile(cow_path_, cow);
    WriteFile(base_path_, BaseAfter(n + partial));
  }
  static void SetMergeOps(std::string* cow, uint64_t n) { memcpy(&(*cow)[26], &n, sizeof(n)); }

  bool Start(HandlerOptions options = {}) {
    opener_ = std::make_shared<RecordingOpener>();
    handler_ = std::make_shared<SnapshotHandler>(cow_path_, base_path_, "system_b-init", base_path_, opener_,
                                                 options);
    if (!handler_->InitCowDevice() || !handler_->InitializeWorkers()) return false;
    thread_ = std::thread([h = handler_] { h->Start(); });
    return torvane::testing::WaitUntil([&] { return opener_->servers().size() == 4; },
                                       torvane::testing::Scaled(std::chrono::seconds(10)));
  }
  void Stop() {
    if (opener_) opener_->Remove();
    if (thread_.joinable()) thread_.join();
    handler_.reset();
    opener_.reset();
  }
  bool WaitStatus(const std::string& status) {
    return torvane::testing::WaitUntil([&] { return handler_->GetMergeStatus() == status; },
                                       torvane::testing::Scaled(std::chrono::seconds(60)));
  }
  // Reads [block, block + count) through read worker server i.
  std::string Read(size_t server, uint64_t block, uint64_t count) {
    RecordingBlockServer* s = opener_->servers().at(server);
    s->ClearSends();
    size_t before = s->Results().size();
    s->Push(block * 8, count * kBs);
    if (!s->WaitResults(before + 1) || !s->Results().back()) return "read failed";
    std::string out;
    for (auto& part : s->Sends()) out.append(part.begin(), part.end());
    return out;
  }

  const std::string& expected() const { return expected_; }
  const torvane::testing::TempRoot& root() const { return root_; }
  std::string base_file() const { return ReadFile(base_path_); }
  const std::string& base_path() const { return base_path_; }
  const std::string& cow_path() const { return cow_path_; }
  const std::vector<MergeEntry>& order() const { return order_; }
  SnapshotHandler* handler() { return handler_.get(); }
  uint64_t MergeOpsOnDisk() const {
    android::base::unique_fd fd(open(cow_path_.c_str(), O_RDONLY | O_CLOEXEC));
    uint64_t n = 0;
    EXPECT_TRUE(fd.ok() && android::base::ReadFullyAtOffset(fd.get(), &n, sizeof(n), 26));
    return n;
  }
  uint8_t BufferStateOnDisk() const { return static_cast<uint8_t>(ReadFile(cow_path_)[header_size_]); }

 private:
  torvane::testing::TempRoot root_;
  Scenario scenario_;
  std::string base_path_, cow_path_;
  std::string base_, expected_;
  std::unique_ptr<CowWriter> writer_;
  CowImage image_;
  std::vector<MergeEntry> order_;
  size_t header_size_ = 0;
  std::shared_ptr<RecordingOpener> opener_;
  std::shared_ptr<SnapshotHandler> handler_;
  std::thread thread_;
};

}  // namespace torvane::snapshot::testing
