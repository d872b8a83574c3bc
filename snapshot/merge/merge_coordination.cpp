// The read-ahead side of the handler's merge coordination: window hand-over
// between the read-ahead thread and the merge worker.
#include <android-base/logging.h>
#include <sys/mman.h>

#include <chrono>
#include <cstring>

#include "handler/snapshot_handler.h"

namespace torvane {
namespace snapshot {

namespace {
constexpr size_t kScratchRecordSize = 16;
}  // namespace

// The window is the smaller of two limits: the blocks that fit the data region and the blocks the
// metadata records can describe. For example, 8176 bytes of metadata hold 511 records, one of
// which is the terminator, so at most 510 blocks.
size_t SnapshotHandler::GetReadAheadWindowBlocks() {
  const size_t data_blocks = GetBufferDataSize() / kBlockSize;
  // Records live from the state byte + 1 up to the data region; the list
  // needs one more record for its terminator.
  const size_t meta_bytes = GetBufferDataOffset() - GetBufferMetadataOffset();
  const size_t records = meta_bytes / kScratchRecordSize;
  // With no room for a record the result is 0; subtracting one from an unsigned zero would wrap to
  // a huge window.
  const size_t record_blocks = records == 0 ? 0 : records - 1;
  return std::min(data_blocks, record_blocks);
}

// Replaces the whole map under its lock. Each offset counts from the start of the data region and
// belongs to the block at the same index, so offsets must be at least as long as blocks. The
// stored pointers lead into the shared buffer and are good only while it holds this window.
void SnapshotHandler::PublishReadAheadMap(const std::vector<uint64_t>& blocks,
                                          const std::vector<uint64_t>& offsets) {
  const uint8_t* data = static_cast<const uint8_t*>(mapped_addr_) + GetBufferDataOffset();
  MutexLock map_lock(ra_map_lock_);
  read_ahead_buffer_map_.clear();
  for (size_t i = 0; i < blocks.size(); i++) read_ahead_buffer_map_[blocks[i]] = data + offsets[i];
}

bool SnapshotHandler::WaitForMergeReady() {
  MERGE_IO_TRANSITION state;
  {
    MutexLock lock(lock_);
    while (io_state_ != MERGE_IO_TRANSITION::MERGE_READY && io_state_ != MERGE_IO_TRANSITION::MERGE_FAILED &&
           io_state_ != MERGE_IO_TRANSITION::MERGE_COMPLETE &&
           io_state_ != MERGE_IO_TRANSITION::IO_TERMINATED) {
      lock.Wait(cv_);
    }
    // Copied under the lock, so the decision below rests on the state that ended the wait.
    state = io_state_;
    if (state == MERGE_IO_TRANSITION::MERGE_FAILED) {
      LOG(ERROR) << Prefix() << "Wait for merge ready failed: " << MergeIoStateName(state);
    }
  }
  if (state != MERGE_IO_TRANSITION::MERGE_READY) return false;
  // The pause runs without lock_ held and may last; termination can come meanwhile, hence the
  // check after it.
  PauseMergeIfRequired();
  return !IsIOTerminated();
}

bool SnapshotHandler::ReadAheadIOCompleted(bool sync) {
  if (sync) {
    // The data must be durable before the state byte says so, which takes two flushes in this
    // order. If either fails, the function returns with io_state_ unchanged and no waiter woken.
    int ret = msync(mapped_addr_, total_mapped_addr_length_, MS_SYNC);
    if (ret < 0) {
      PLOG(ERROR) << Prefix() << "msync failed after ReadAheadIOCompleted: " << ret;
      return false;
    }
    *GetBufferState() = 2;
    ret = msync(mapped_addr_, kBlockSize, MS_SYNC);
    if (ret < 0) {
      PLOG(ERROR) << Prefix() << "msync failed to flush Readahead completion state...";
      return false;
    }
  }
  {
    MutexLock lock(lock_);
    // A failed or terminated state is kept, so a window that finishes late cannot restart the
    // merge.
    if (io_state_ != MERGE_IO_TRANSITION::MERGE_FAILED && io_state_ != MERGE_IO_TRANSITION::IO_TERMINATED) {
      io_state_ = MERGE_IO_TRANSITION::MERGE_BEGIN;
    }
  }
  cv_.notify_all();
  return true;
}

void SnapshotHandler::ReadAheadIOFailed() {
  {
    MutexLock lock(lock_);
    // This state also ends the wait in WaitForRaThreadToStart.
    io_state_ = MERGE_IO_TRANSITION::READ_AHEAD_FAILURE;
  }
  cv_.notify_all();
}

void SnapshotHandler::RaThreadStarted() {
  {
    MutexLock lock(lock_);
    ra_thread_started_ = true;
  }
  cv_.notify_all();
}

void SnapshotHandler::WaitForRaThreadToStart() {
  MutexLock lock(lock_);
  // A read-ahead that failed to rebuild its window will never start.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  while (!ra_thread_started_ && io_state_ != MERGE_IO_TRANSITION::READ_AHEAD_FAILURE &&
         std::chrono::steady_clock::now() < deadline) {
    lock.WaitFor(cv_, deadline - std::chrono::steady_clock::now());
  }
  if (!ra_thread_started_) LOG(ERROR) << Prefix() << "Read-ahead thread did not start";
}

}  // namespace snapshot
}  // namespace torvane
