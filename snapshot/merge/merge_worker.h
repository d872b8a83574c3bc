// The merge worker of a snapshot device: writes the snapshot's operations
// into the base device in merge order and commits its progress into the COW
// header, so that an interrupted merge resumes where it stopped.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "handler/read_worker.h"
#include "merge/io_ring.h"

namespace torvane {
namespace snapshot {

class MergeWorker : public Worker {
 public:
  MergeWorker(const std::string& cow_device, const std::string& misc_name, const std::string& base_path_merge,
              SnapshotHandler* handler, uint32_t cow_op_merge_size);
  bool Run();

  // Replace and zero operations per batch and per commit.
  static constexpr int kReplaceZeroBatch = 256;
  static constexpr size_t kBatchBufferSize = 1024 * 1024;

 private:
  bool Merge();
  bool AsyncMerge();
  bool SyncMerge();
  bool MergeOrderedOps();
  bool MergeOrderedOpsAsync();
  bool MergeReplaceZeroOps();
  // One run of replace and zero operations over consecutive blocks, read
  // and decompressed into a buffer; ops 0 at the end of the merge order.
  struct ReplaceRun {
    uint64_t first_block = 0;
    size_t io_size = 0;
    int ops = 0;
    bool failed = false;
  };
  ReplaceRun DecodeRun(std::vector<uint8_t>* buffer);
  bool InitializeIouring();
  // Takes operations from the iterator that cover consecutive base blocks
  // from *new_block: their block count (0 when none).
  int PrepareMerge(uint64_t* new_block, int* pending_ops,
                   std::vector<const CowOperationV3*>* replace_zero_vec = nullptr);
  void RewindGroup();
  // Without a scratch area a window lives in memory only, and a crash in
  // it redoes its operations from their sources: the window is merged in
  // batches whose redo is idempotent (no block a batch writes is a source
  // of one of its operations), each committed on its own. The operations of
  // the next batch, at most pending; the whole window with a scratch area.
  int NextBatch(int pending);
  // Flushes the base device and commits ops merged operations.
  bool CommitBatch(int ops);

  std::vector<uint8_t> bufsink_, bufsink_next_;
  std::unique_ptr<ICowOpIter> cowop_iter_;
  std::unique_ptr<IoRing> ring_;
  size_t ra_block_index_ = 0;
  uint64_t blocks_merged_in_group_ = 0;
  bool merge_async_ = false;
  static constexpr int kQueueDepth = 8;
  uint32_t cow_op_merge_size_ = 0;
};

}  // namespace snapshot
}  // namespace torvane
