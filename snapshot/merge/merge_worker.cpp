/*
 * Merges a snapshot into its base device in two phases: ordered operations, whose data the
 * read-ahead side supplies window by window in a shared buffer, then replace and zero operations,
 * decoded here from the COW. Run prepares the thread and Merge drives the phases, using io_uring
 * for the first when it can and plain writes otherwise. The paths share cowop_iter_, whose
 * position marks what has been taken so far. Data is written, then flushed, then counted by
 * CommitMerge; that order keeps the header from claiming blocks a crash could lose.
 */
#include "merge/merge_worker.h"

#include <android-base/file.h>
#include <android-base/logging.h>
#include <android-base/properties.h>
#include <processgroup/processgroup.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <future>
#include <unordered_set>
#include <utility>

#include "merge/fault_point.h"

namespace torvane {
namespace snapshot {

MergeWorker::MergeWorker(const std::string& cow_device, const std::string& misc_name,
                         const std::string& base_path_merge, SnapshotHandler* handler,
                         uint32_t cow_op_merge_size)
    : Worker(cow_device, misc_name, base_path_merge, handler), cow_op_merge_size_(cow_op_merge_size) {}

// Works in two modes: without replace_zero_vec it takes ordered operations, with it the others,
// and it stops at the first operation of the other kind. It leaves *pending_ops alone, so callers
// subtract the result themselves. When it returns 0 the iterator has not moved. For example,
// ordered operations for blocks 10, 11, 12 and 20 with 8 pending and no size limit give 3 with
// *new_block 10, and the iterator stays on block 20.
int MergeWorker::PrepareMerge(uint64_t* new_block, int* pending_ops,
                              std::vector<const CowOperationV3*>* replace_zero_vec) {
  int num_ops = *pending_ops;
  // A cow_op_merge_size_ of 0 means no extra limit; any other value caps the length of one run.
  if (cow_op_merge_size_ != 0) num_ops = std::min(static_cast<int>(cow_op_merge_size_), *pending_ops);
  if (cowop_iter_->AtEnd() || num_ops <= 0) return 0;

  int nr_consecutive = 0;
  const CowOperationV3* cow_op = cowop_iter_->Get();
  if (!replace_zero_vec) {
    if (!op::IsOrdered(*cow_op)) return 0;
    *new_block = op::NewBlock(*cow_op);
    cowop_iter_->Next();
    num_ops -= 1;
    nr_consecutive = 1;
    while (!cowop_iter_->AtEnd() && num_ops > 0) {
      const CowOperationV3* next = cowop_iter_->Get();
      if (!op::IsOrdered(*next) ||
          op::NewBlock(*next) != *new_block + static_cast<uint64_t>(nr_consecutive)) {
        break;
      }
      nr_consecutive += 1;
      num_ops -= 1;
      cowop_iter_->Next();
    }
    return nr_consecutive;
  }

  // The limit counts blocks, not operations: a replace operation that covers 16 blocks uses up 16
  // of it, while a zero operation uses 1.
  auto blocks_of = [](const CowOperationV3* o) -> int {
    return op::Type(*o) == op::kReplace ? static_cast<int>(op::CoveredSize(*o, kBlockSize) / kBlockSize) : 1;
  };
  if (op::IsOrdered(*cow_op)) return 0;
  // The first operation is taken whole even when it covers more blocks than
  // the batch limit: an operation is never split.
  *new_block = op::NewBlock(*cow_op);
  replace_zero_vec->push_back(cow_op);
  nr_consecutive = blocks_of(cow_op);
  num_ops -= nr_consecutive;
  cowop_iter_->Next();
  while (!cowop_iter_->AtEnd() && num_ops > 0) {
    const CowOperationV3* next = cowop_iter_->Get();
    if (op::IsOrdered(*next) || op::NewBlock(*next) != *new_block + static_cast<uint64_t>(nr_consecutive))
      break;
    const int count = blocks_of(next);
    // An operation that does not fit waits for the next run: with 250 of 256 blocks taken, one of
    // 16 blocks ends the run at 250.
    if (count > num_ops) break;
    // The batch buffer holds at most 256 blocks.
    if (static_cast<size_t>(nr_consecutive + count) * kBlockSize > kBatchBufferSize) break;
    replace_zero_vec->push_back(next);
    nr_consecutive += count;
    num_ops -= count;
    cowop_iter_->Next();
  }
  return nr_consecutive;
}

// Advances cowop_iter_ and reads through reader_, so no two calls may overlap and nothing else may
// use either meanwhile. A result with ops 0 and failed unset means that the merge order is
// finished.
MergeWorker::ReplaceRun MergeWorker::DecodeRun(std::vector<uint8_t>* buffer) {
  ReplaceRun run;
  int num_ops = kReplaceZeroBatch;
  std::vector<const CowOperationV3*> replace_zero_vec;
  const int linear_blocks = PrepareMerge(&run.first_block, &num_ops, &replace_zero_vec);
  if (linear_blocks == 0) {
    // Ordered operations after replace and zero operations cannot happen in
    // merge order; anything else left means the iterator is stuck.
    if (!cowop_iter_->AtEnd()) {
      LOG(ERROR) << Prefix() << "MergeReplaceZeroOps: unexpected operation in merge order";
      run.failed = true;
    }
    return run;
  }
  run.io_size = static_cast<size_t>(linear_blocks) * kBlockSize;
  // Needed only when the first operation alone covers more than the batch buffer, since
  // PrepareMerge lets no later one grow the run past it.
  if (buffer->size() < run.io_size) buffer->resize(run.io_size);
  size_t used = 0;
  for (const CowOperationV3* cow_op : replace_zero_vec) {
    const size_t size = op::Type(*cow_op) == op::kReplace ? op::CoveredSize(*cow_op, kBlockSize) : kBlockSize;
    if (used + size > buffer->size()) {
      LOG(ERROR) << Prefix() << "AcquireBuffer failed in MergeReplaceOps";
      run.failed = true;
      return run;
    }
    uint8_t* out = buffer->data() + used;
    if (op::Type(*cow_op) == op::kReplace) {
      ssize_t n = reader_->ReadData(cow_op, out, size);
      // A replace operation must give its whole covered size.
      if (n <= 0 || static_cast<size_t>(n) != size) {
        LOG(ERROR) << Prefix() << "Failed to read COW in merge";
        run.failed = true;
        return run;
      }
    } else {
      memset(out, 0, size);
    }
    used += size;
  }
  // Progress is committed in operations, not blocks: a single replace over 16 blocks has an
  // io_size of 16 blocks but counts as 1 here.
  run.ops = static_cast<int>(replace_zero_vec.size());
  return run;
}

// Writes run after run and commits once at least kReplaceZeroBatch operations have gathered. Runs
// of 100, 100 and 80 operations, for example, are committed together as 280 after the third. A
// failure or termination before the commit leaves those operations uncounted in the header.
bool MergeWorker::MergeReplaceZeroOps() {
  LOG(INFO) << Prefix() << "MergeReplaceZeroOps started....";
  int num_ops_merged = 0;
  // Two buffers: while one run's batch is flushed and committed, the next
  // run is read and decompressed into the other (and written only after
  // the commit is durable).
  std::vector<uint8_t>* buffer = &bufsink_;
  std::vector<uint8_t>* spare = &bufsink_next_;
  ReplaceRun run = DecodeRun(buffer);
  while (!run.failed && run.ops > 0) {
    const off64_t offset = static_cast<off64_t>(run.first_block * kBlockSize);
    if (!WriteAllAt(base_path_merge_fd_.get(), buffer->data(), run.io_size, offset)) {
      PLOG(ERROR) << Prefix() << "Merge: ReplaceZeroOps: Failed to write to backing device while merging "
                  << " at offset: " << offset << " io_size: " << run.io_size;
      return false;
    }
    TORVANE_FAULT_POINT("replace-written");
    num_ops_merged += run.ops;
    ReplaceRun next;
    if (num_ops_merged >= kReplaceZeroBatch) {
      std::future<ReplaceRun> decoding =
          std::async(std::launch::async, [this, spare] { return DecodeRun(spare); });
      bool committed = fsync(base_path_merge_fd_.get()) == 0;
      if (!committed) {
        PLOG(ERROR) << Prefix() << "Merge: ReplaceZeroOps: Failed to fsync merged data";
      } else {
        TORVANE_FAULT_POINT("replace-synced");
        committed = handler_->CommitMerge(num_ops_merged);
        if (!committed) LOG(ERROR) << Prefix() << " Failed to commit the merged block in the header";
      }
      // The task is joined before the commit's outcome is looked at, so an early return leaves no
      // decode running on this object's members.
      next = decoding.get();
      if (!committed) return false;
      TORVANE_FAULT_POINT("replace-committed");
      num_ops_merged = 0;
    } else {
      next = DecodeRun(spare);
    }
    run = next;
    // The run just decoded lies in the spare buffer, which now becomes the one to write; the old
    // one is free for the next decode.
    std::swap(buffer, spare);
    if (handler_->IsIOTerminated()) {
      LOG(ERROR) << Prefix() << "MergeReplaceZeroOps: MergeWorker threads terminated - shutting down merge";
      return false;
    }
    handler_->PauseMergeIfRequired();
    // Checked again because termination may arrive while the merge is paused.
    if (handler_->IsIOTerminated()) {
      LOG(ERROR) << Prefix() << "MergeReplaceZeroOps: MergeWorker threads terminated - shutting down merge";
      return false;
    }
  }
  if (run.failed) return false;
  // Commits the last operations, too few to have reached the batch limit in the loop.
  if (num_ops_merged > 0) {
    if (fsync(base_path_merge_fd_.get()) < 0) {
      PLOG(ERROR) << Prefix() << "Merge: ReplaceZeroOps: Failed to fsync merged data";
      return false;
    }
    if (!handler_->CommitMerge(num_ops_merged)) {
      LOG(ERROR) << Prefix() << " Failed to commit the merged block in the header";
      return false;
    }
  }
  return true;
}

// Takes one window per outer pass: wait for the read-ahead, write the window through the ring in
// rounds of at most kQueueDepth entries, flush, commit, and hand the buffer back. Unlike
// MergeOrderedOps it does not call SetMergeFailed on an error, since Merge may still run the
// synchronous path afterwards.
bool MergeWorker::MergeOrderedOpsAsync() {
  const uint8_t* read_ahead_buffer = handler_->GetMappedAddr() + handler_->GetBufferDataOffset();
  LOG(INFO) << Prefix() << "MergeOrderedOpsAsync started....";
  while (!cowop_iter_->AtEnd() && op::IsOrdered(*cowop_iter_->Get())) {
    LOG(DEBUG) << Prefix() << "Waiting for merge begin...";
    if (!handler_->WaitForMergeBegin()) {
      LOG(ERROR) << Prefix() << "Failed waiting for merge to begin";
      return false;
    }
    // Held until the window is committed; the early returns below release it through the
    // destructor.
    std::unique_lock<std::mutex> scratch(handler_->GetScratchLock());
    handler_->SetMergeInProgress(ra_block_index_);
    TORVANE_FAULT_POINT("window-begin");
    blocks_merged_in_group_ = 0;
    int total_ops = handler_->GetTotalBlocksToMerge();
    const int window = total_ops;
    LOG(DEBUG) << Prefix() << "Merging copy-ops of size: " << total_ops;
    // The window's data lies in merge order from the start of the buffer, so offset must advance
    // by exactly what PrepareMerge takes.
    size_t offset = 0;
    bool flush_required = false;
    int committed = 0;   // operations of this window committed batch by batch
    int batch_left = 0;  // operations left in the current batch
    while (total_ops > 0) {
      int free_slots = kQueueDepth;
      int queued = 0;
      std::vector<uint32_t> lengths;
      // A batch with more runs than the queue has slots spans several rounds, so the next one is
      // sized only when this one is used up.
      if (batch_left == 0) batch_left = NextBatch(total_ops);
      while (free_slots > 0 && batch_left > 0) {
        uint64_t new_block = 0;
        int n = PrepareMerge(&new_block, &batch_left);
        if (n == 0) break;
        const size_t size = static_cast<size_t>(n) * kBlockSize;
        // The tag is the entry's index in lengths, which is how a completion finds its expected
        // size. Linked entries run in order, and a failed or short write cancels the rest of the
        // chain.
        if (!ring_->PrepWrite(base_path_merge_fd_.get(), read_ahead_buffer + offset,
                              static_cast<unsigned>(size), new_block * kBlockSize, lengths.size(),
                              IoRing::kLink | IoRing::kAsync)) {
          PLOG(ERROR) << Prefix() << "io_uring_get_sqe failed during merge-ordered ops";
          return false;
        }
        lengths.push_back(static_cast<uint32_t>(size));
        offset += size;
        blocks_merged_in_group_ += static_cast<uint64_t>(n);
        // The window holds exactly total_ops operations: count them off.
        total_ops -= n;
        batch_left -= n;
        free_slots -= 1;
        queued += 1;
      }
      if (queued == 0) break;
      const bool end_of_window = total_ops == 0;
      if (end_of_window) {
        // The drain flag holds the fsync back until the writes before it are done. When the window
        // ends on the eighth write of a round no slot is left for it, and a plain fsync after the
        // loop does the work.
        if (free_slots > 0 && ring_->PrepFsync(base_path_merge_fd_.get(), lengths.size(),
                                               IoRing::kDrain | IoRing::kLink | IoRing::kAsync)) {
          // A successful fsync completes with result 0, so a length of 0 lets it pass the same
          // check as the writes.
          lengths.push_back(0);
          queued += 1;
        } else {
          flush_required = true;
        }
      }
      int ret = ring_->Submit();
      // A partial submission counts as a failure too, because Reap below waits for exactly queued
      // completions.
      if (ret != queued) {
        errno = ret < 0 ? -ret : EIO;
        PLOG(ERROR) << Prefix() << "io_uring_submit failed for read-ahead: "
                    << " io submit: " << ret << " expected: " << queued;
        return false;
      }
      std::vector<IoRing::Completion> cqes;
      ret = ring_->Reap(static_cast<unsigned>(queued), &cqes);
      if (ret < 0) {
        LOG(ERROR) << Prefix() << "Merge: io_uring_wait_cqe failed: " << strerror(-ret);
        return false;
      }
      for (const IoRing::Completion& c : cqes) {
        if (c.res < 0) {
          LOG(ERROR) << Prefix() << "Merge: io_uring_wait_cqe failed with res: " << c.res;
          return false;
        }
        // A write that stops early left blocks unwritten.
        if (c.tag >= lengths.size() || static_cast<uint32_t>(c.res) != lengths[c.tag]) {
          LOG(ERROR) << Prefix() << "Merge: short write: res: " << c.res;
          return false;
        }
      }
      // A batch short of the window's end is committed on its own.
      if (batch_left == 0 && total_ops > 0 && !handler_->IsScratchInUse()) {
        // Only operations not yet committed are counted. In a window of 100 with batches of 30, 20
        // and 50, this commits 30, then 100 - 50 - 30 = 20, and the commit after the loop takes
        // the remaining 100 - 50 = 50.
        if (!CommitBatch(window - total_ops - committed)) return false;
        committed = window - total_ops;
      }
    }
    // Operations are left over when the iterator ran out of ordered ones, or no batch could be
    // formed, before the count given by the handler was used up.
    if (total_ops != 0) {
      LOG(ERROR) << Prefix() << "Merge: window does not match the merge order: " << total_ops << " left";
      return false;
    }
    if (flush_required && fsync(base_path_merge_fd_.get()) < 0) {
      PLOG(ERROR) << Prefix() << " Failed to fsync merged data";
      return false;
    }
    TORVANE_FAULT_POINT("window-written");
    if (!handler_->CommitMerge(window - committed)) {
      LOG(ERROR) << Prefix() << " Failed to commit the merged block in the header";
      return false;
    }
    TORVANE_FAULT_POINT("window-committed");
    LOG(DEBUG) << Prefix() << "Block commit of size: " << window;
    handler_->SetMergeCompleted(ra_block_index_);
    scratch.unlock();
    // The next window starts at the same buffer address, so nothing may read this window's data
    // after the read-ahead is told to go on.
    handler_->NotifyRAForMergeReady();
    ra_block_index_ += 1;
    blocks_merged_in_group_ = 0;
  }
  return true;
}

// Follows the same window protocol as the ring version, but writes each run with a blocking call
// and marks the window failed on every error path. It serves when no ring could be set up and as
// the second try after AsyncMerge fails.
bool MergeWorker::MergeOrderedOps() {
  const uint8_t* read_ahead_buffer = handler_->GetMappedAddr() + handler_->GetBufferDataOffset();
  LOG(INFO) << Prefix() << "MergeOrderedOps started....";
  while (!cowop_iter_->AtEnd() && op::IsOrdered(*cowop_iter_->Get())) {
    LOG(DEBUG) << Prefix() << "Waiting for merge begin...";
    if (!handler_->WaitForMergeBegin()) {
      handler_->SetMergeFailed(ra_block_index_);
      return false;
    }
    std::unique_lock<std::mutex> scratch(handler_->GetScratchLock());
    handler_->SetMergeInProgress(ra_block_index_);
    TORVANE_FAULT_POINT("window-begin");
    int total_ops = handler_->GetTotalBlocksToMerge();
    const int window = total_ops;
    LOG(DEBUG) << Prefix() << "Merging copy-ops of size: " << total_ops;
    size_t offset = 0;
    int committed = 0;   // operations of this window committed batch by batch
    int batch_left = 0;  // operations left in the current batch
    while (total_ops > 0) {
      if (batch_left == 0) batch_left = NextBatch(total_ops);
      uint64_t new_block = 0;
      // NextBatch gives 0 when no ordered operation is left or a source offset cannot be read;
      // both end as a mismatch instead of looping forever.
      int n = batch_left == 0 ? 0 : PrepareMerge(&new_block, &batch_left);
      if (n == 0) {
        LOG(ERROR) << Prefix() << "Merge: window does not match the merge order: " << total_ops << " left";
        handler_->SetMergeFailed(ra_block_index_);
        return false;
      }
      const size_t size = static_cast<size_t>(n) * kBlockSize;
      if (!WriteAllAt(base_path_merge_fd_.get(), read_ahead_buffer + offset, size,
                      static_cast<off64_t>(new_block * kBlockSize))) {
        PLOG(ERROR) << Prefix() << "Failed to write to backing device while merging "
                    << " at offset: " << new_block * kBlockSize << " io_size: " << size;
        handler_->SetMergeFailed(ra_block_index_);
        return false;
      }
      TORVANE_FAULT_POINT("window-run-written");
      offset += size;
      total_ops -= n;
      batch_left -= n;
      // A batch short of the window's end is committed on its own.
      if (batch_left == 0 && total_ops > 0 && !handler_->IsScratchInUse()) {
        if (!CommitBatch(window - total_ops - committed)) {
          handler_->SetMergeFailed(ra_block_index_);
          return false;
        }
        committed = window - total_ops;
      }
    }
    // One flush covers all runs since the last batch commit, and it must succeed before they are
    // counted.
    if (fsync(base_path_merge_fd_.get()) < 0) {
      PLOG(ERROR) << Prefix() << " Failed to fsync merged data";
      handler_->SetMergeFailed(ra_block_index_);
      return false;
    }
    TORVANE_FAULT_POINT("window-written");
    if (!handler_->CommitMerge(window - committed)) {
      LOG(ERROR) << Prefix() << " Failed to commit the merged block in the header";
      handler_->SetMergeFailed(ra_block_index_);
      return false;
    }
    TORVANE_FAULT_POINT("window-committed");
    LOG(DEBUG) << Prefix() << "Block commit of size: " << window;
    handler_->SetMergeCompleted(ra_block_index_);
    scratch.unlock();
    handler_->NotifyRAForMergeReady();
    ra_block_index_ += 1;
  }
  return true;
}

// Looks ahead with the iterator and then puts it back, so PrepareMerge can take the same
// operations. If block 5 is copied from 6 and block 6 from 7, the batch ends after the first: once
// 6 is overwritten, a redo of 5 would read the wrong data. Copies to 5, 6 and 7 from 105, 106 and
// 107 form one batch of 3.
int MergeWorker::NextBatch(int pending) {
  if (handler_->IsScratchInUse()) return pending;
  std::unordered_set<uint64_t> written, sources;
  int n = 0;
  while (n < pending && !cowop_iter_->AtEnd() && op::IsOrdered(*cowop_iter_->Get())) {
    const CowOperationV3* o = cowop_iter_->Get();
    uint64_t offset = 0;
    if (!reader_->GetSourceOffset(o, &offset)) break;
    // An unaligned xor source spans two blocks.
    const uint64_t first = offset / kBlockSize, last = (offset + kBlockSize - 1) / kBlockSize;
    const uint64_t block = op::NewBlock(*o);
    const bool own_source = block == first || block == last;
    const bool conflict = own_source || sources.count(block) || written.count(first) || written.count(last);
    // The first operation is taken even on a conflict, which can then only be its own source, so
    // that the merge moves forward.
    if (conflict && n > 0) break;
    written.insert(block);
    sources.insert(first);
    sources.insert(last);
    cowop_iter_->Next();
    n++;
    // An operation whose source is its own block cannot be redone: it goes
    // alone, committed at once.
    if (own_source) break;
  }
  // Each Next above went with one n++, so n steps back return to the starting operation.
  for (int i = 0; i < n; i++) cowop_iter_->Prev();
  return n;
}

bool MergeWorker::CommitBatch(int ops) {
  if (fsync(base_path_merge_fd_.get()) < 0) {
    PLOG(ERROR) << Prefix() << " Failed to fsync merged data";
    return false;
  }
  TORVANE_FAULT_POINT("batch-written");
  if (!handler_->CommitMerge(ops)) {
    LOG(ERROR) << Prefix() << " Failed to commit the merged block in the header";
    return false;
  }
  return true;
}

void MergeWorker::RewindGroup() {
  // Blocks can stand for iterator steps here because PrepareMerge moves one operation per block on
  // the ordered path.
  for (uint64_t i = 0; i < blocks_merged_in_group_ && !cowop_iter_->AtBegin(); i++) cowop_iter_->Prev();
  blocks_merged_in_group_ = 0;
}

bool MergeWorker::AsyncMerge() {
  if (!MergeOrderedOpsAsync()) {
    LOG(ERROR) << Prefix() << "MergeOrderedOpsAsync failed - Falling back to synchronous I/O";
    RewindGroup();
    return false;
  }
  LOG(INFO) << Prefix() << "MergeOrderedOpsAsync completed";
  return true;
}

bool MergeWorker::SyncMerge() {
  if (!MergeOrderedOps()) {
    LOG(ERROR) << Prefix() << "Merge failed for ordered ops";
    return false;
  }
  LOG(INFO) << Prefix() << "MergeOrderedOps completed";
  return true;
}

// Runs the ordered phase to its end before the replace and zero phase, and reports the outcome to
// the handler. The phase functions return false without calling MergeFailed; each failing path
// here calls it once.
bool MergeWorker::Merge() {
  cowop_iter_ = reader_->GetOpIter(true);
  bool ordered_done = false;
  if (merge_async_) {
    if (AsyncMerge()) {
      ordered_done = true;
    } else {
      // The synchronous path does not use the ring, so it is dropped before the second try.
      ring_.reset();
      merge_async_ = false;
      // A window given up because the device is going away is not merged
      // again.
      MERGE_IO_TRANSITION state = handler_->GetIoState();
      if (state == MERGE_IO_TRANSITION::IO_TERMINATED || state == MERGE_IO_TRANSITION::READ_AHEAD_FAILURE) {
        handler_->MergeFailed();
        return false;
      }
    }
  }
  if (!ordered_done && !SyncMerge()) {
    LOG(ERROR) << Prefix() << "Merge failed for ordered ops";
    handler_->MergeFailed();
    return false;
  }
  if (!MergeReplaceZeroOps()) {
    LOG(ERROR) << Prefix() << "Merge failed for replace/zero ops";
    handler_->MergeFailed();
    return false;
  }
  handler_->MergeCompleted();
  return true;
}

// Run ignores the result: without a ring merge_async_ stays false and Merge goes straight to the
// synchronous path.
bool MergeWorker::InitializeIouring() {
  if (!handler_->IsIouringSupported()) return false;
  int err = 0;
  ring_ = IoRing::Create(kQueueDepth, 0, &err);
  if (!ring_) {
    LOG(ERROR) << Prefix() << "Merge: io_uring_queue_init failed with ret: " << err;
    return false;
  }
  merge_async_ = true;
  LOG(INFO) << Prefix() << "Merge: io_uring initialized with queue depth: " << kQueueDepth;
  return true;
}

// Returns true both after a complete merge and when the wait ends with no merge to do. The setup
// comes after the first wait, so an idle worker opens no ring and does not hold the two batch
// buffers of 1 MiB each.
bool MergeWorker::Run() {
  LOG(DEBUG) << Prefix() << "Waiting for merge begin...";
  pthread_setname_np(pthread_self(), "MergeWorker");
  if (!handler_->WaitForMergeBegin()) {
    // A read-ahead that failed after the merge was asked for fails the merge;
    // otherwise the device is going away with nothing to merge.
    if (handler_->IsMergeInitiated() && handler_->GetIoState() == MERGE_IO_TRANSITION::READ_AHEAD_FAILURE) {
      LOG(ERROR) << Prefix() << "Merge failed: read-ahead failed";
      handler_->MergeFailed();
      return false;
    }
    return true;
  }
  const uint32_t priority =
      android::base::GetUintProperty<uint32_t>("ro.virtual_ab.merge_thread_priority", 10);
  // Priority and task profile affect only scheduling, so a failure to set either is logged and the
  // merge goes on.
  if (!SetThreadPriority(static_cast<int>(priority))) {
    PLOG(ERROR) << Prefix() << "Failed to set thread priority";
  }
  if (!SetTaskProfiles(static_cast<pid_t>(syscall(SYS_gettid)), {"CPUSET_SP_BACKGROUND"})) {
    PLOG(ERROR) << Prefix() << "Failed to assign task profile to Mergeworker thread";
  }
  LOG(INFO) << Prefix() << "Merge starting..";
  bufsink_.assign(kBatchBufferSize, 0);
  bufsink_next_.assign(kBatchBufferSize, 0);
  if (!Init()) {
    LOG(ERROR) << Prefix() << "Merge thread initialization failed...";
    handler_->MergeFailed();
    return false;
  }
  InitializeIouring();
  // Merge has already told the handler about the failure, so it is not reported a second time
  // here.
  if (!Merge()) return false;
  ring_.reset();
  CloseFds();
  reader_.reset();
  LOG(INFO) << Prefix() << "Snapshot-Merge completed";
  return true;
}

}  // namespace snapshot
}  // namespace torvane
