/*
 * Runs the thread that gathers the source data of ordered operations before the merge overwrites
 * it. RunThread opens the devices, sizes the buffers and starts the reader, then calls
 * ReadAheadIOStart window by window until the iterator leaves the ordered operations or a call
 * returns false. A window is read from the backing device into private buffers, xor data is folded
 * in, and once the merge side is ready the result goes to the scratch area and the handler. If a
 * staged window has to be taken up again, ReconstructDataFromCow does that instead. Data slot i,
 * record i and blocks_[i] belong together.
 */
#include "merge/read_ahead.h"

#include <android-base/file.h>
#include <android-base/logging.h>
#include <fcntl.h>
#include <processgroup/processgroup.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "handler/read_worker.h"
#include "merge/fault_point.h"

namespace torvane {
namespace snapshot {

namespace {
// Copied byte for byte into the metadata region and read back by ReconstructDataFromCow, possibly
// in a later process. Changing the size or order of the fields would make windows that are already
// staged unreadable.
struct ScratchRecord {
  uint64_t new_block;
  // Offset of the staged block from the start of the mapped area, not from the data region and not
  // a position on the base device.
  uint64_t source;
};
}  // namespace

ReadAhead::ReadAhead(const std::string& cow_device, const std::string& backing_device,
                     const std::string& misc_name, SnapshotHandler* handler, uint32_t cow_op_merge_size)
    : cow_device_(cow_device),
      backing_store_device_(backing_device),
      misc_name_(misc_name),
      handler_(handler),
      cow_op_merge_size_(cow_op_merge_size) {}

// Takes the longest run of ordered operations whose sources lie back to back, so that the caller
// can fetch it with one read. The blocks and xor operations are appended to the caller's lists,
// and the iterator is left on the first operation not taken. The return value is the run's length,
// 0 when nothing was taken; pending_ops is only read, so the caller subtracts the run itself.
int ReadAhead::PrepareNextReadAhead(uint64_t* source_offset, int* pending_ops, std::vector<uint64_t>& blocks,
                                    std::vector<const CowOperationV3*>& xor_op_vec) {
  int num_ops = *pending_ops;
  // The merge size caps one run, not the window, and 0 means no cap. With a size of 4 and 14
  // operations pending, an unbroken chain comes back as runs of 4, 4, 4 and 2.
  if (cow_op_merge_size_ != 0) num_ops = std::min(static_cast<int>(cow_op_merge_size_), *pending_ops);
  if (cowop_iter_->AtEnd() || num_ops <= 0 || !op::IsOrdered(*cowop_iter_->Get())) return 0;

  const CowOperationV3* cow_op = cowop_iter_->Get();
  if (!reader_->GetSourceOffset(cow_op, source_offset)) {
    LOG(ERROR) << Prefix() << "PrepareNextReadAhead operation has no source offset: " << *cow_op;
    return 0;
  }
  if (op::Type(*cow_op) == op::kXor) xor_op_vec.push_back(cow_op);
  cowop_iter_->Next();
  num_ops -= 1;
  blocks.push_back(op::NewBlock(*cow_op));
  int nr_consecutive = 1;
  while (!cowop_iter_->AtEnd() && num_ops > 0) {
    const CowOperationV3* next = cowop_iter_->Get();
    if (!op::IsOrdered(*next)) break;
    uint64_t next_offset;
    if (!reader_->GetSourceOffset(next, &next_offset)) {
      LOG(ERROR) << Prefix() << "PrepareNextReadAhead operation has no source offset: " << *next;
      break;
    }
    // Compared before the iterator moves, so the operation that breaks the run starts the next
    // one. With 4096-byte blocks, a first source at 40960 and two blocks taken, the next source
    // must be 49152.
    if (next_offset != *source_offset + static_cast<uint64_t>(nr_consecutive) * kBlockSize) break;
    if (op::Type(*next) == op::kXor) xor_op_vec.push_back(next);
    cowop_iter_->Next();
    num_ops -= 1;
    blocks.push_back(op::NewBlock(*next));
    nr_consecutive += 1;
  }
  return nr_consecutive;
}

void ReadAhead::BuildMetadata() {
  // One record per slot, then an all-zero one. The window size keeps the
  // list and its terminator inside the metadata region.
  memset(ra_temp_meta_buffer_.data(), 0, ra_temp_meta_buffer_.size());
  // Sources start at the data region's offset, so slot 2 with 4096-byte blocks is recorded as
  // data_offset + 8192. ReconstructDataFromCow subtracts the same offset again.
  const uint64_t data_offset = handler_->GetBufferDataOffset();
  for (size_t i = 0; i < blocks_.size(); i++) {
    ScratchRecord r{blocks_[i], data_offset + i * kBlockSize};
    memcpy(ra_temp_meta_buffer_.data() + i * sizeof(r), &r, sizeof(r));
  }
}

// Turns the source blocks of xor operations into final data, in place, so it must run after the
// window's reads have finished and only once per window. One forward pass is enough because
// PrepareNextReadAhead fills blocks_ and xor_op_vec in the same order. With blocks_ 9, 8, 7 and
// one xor operation for 8, slot 0 is skipped and slot 1 is changed.
bool ReadAhead::ApplyXorData(const std::vector<const CowOperationV3*>& xor_op_vec) {
  size_t xor_index = 0;
  uint8_t xor_block[kBlockSize];
  for (size_t i = 0; i < blocks_.size() && xor_index < xor_op_vec.size(); i++) {
    const CowOperationV3* xor_op = xor_op_vec[xor_index];
    if (blocks_[i] != op::NewBlock(*xor_op)) continue;
    ssize_t n = reader_->ReadData(xor_op, xor_block, kBlockSize);
    if (n != static_cast<ssize_t>(kBlockSize)) {
      LOG(ERROR) << Prefix() << " ReadAhead - XorOp Read failed for block: " << op::NewBlock(*xor_op)
                 << ", return value: " << n;
      return false;
    }
    uint8_t* slot = ra_temp_buffer_.data() + i * kBlockSize;
    for (size_t b = 0; b < kBlockSize; b++) slot[b] ^= xor_block[b];
    xor_index++;
  }
  // An operation that found no slot means its block would be staged as bare source data, so the
  // window is rejected.
  if (xor_index != xor_op_vec.size()) {
    LOG(ERROR) << Prefix() << "ReadAhead - xor operations left unapplied: " << xor_op_vec.size() - xor_index;
    return false;
  }
  return true;
}

// Fills the window run by run, packing the runs without gaps whatever their place on the device.
// With a 14-block window and runs of 10 and 4, the second run lands at buffer offset 10 *
// kBlockSize. It also returns true when no operation was left; the caller tells that case by
// total_blocks_merged_ being 0.
bool ReadAhead::ReadAheadSyncIO() {
  int num_ops = static_cast<int>(window_blocks_);
  total_blocks_merged_ = 0;
  blocks_.clear();
  std::vector<const CowOperationV3*> xor_op_vec;
  size_t buffer_offset = 0;
  while (num_ops > 0) {
    uint64_t source_offset;
    int linear_blocks = PrepareNextReadAhead(&source_offset, &num_ops, blocks_, xor_op_vec);
    if (linear_blocks == 0) {
      LOG(DEBUG) << Prefix() << " Read-ahead completed....";
      break;
    }
    const size_t io_size = static_cast<size_t>(linear_blocks) * kBlockSize;
    if (!android::base::ReadFullyAtOffset(backing_store_fd_.get(), ra_temp_buffer_.data() + buffer_offset,
                                          io_size, static_cast<off64_t>(source_offset))) {
      PLOG(ERROR) << Prefix() << "Ordered-op failed. Read from backing store: " << backing_store_device_
                  << "at block :" << source_offset / kBlockSize << " offset :" << source_offset % kBlockSize
                  << " buffer_offset : " << buffer_offset << " io_size : " << io_size
                  << " buf-addr : " << static_cast<void*>(read_ahead_buffer_);
      handler_->ReadAheadIOFailed();
      return false;
    }
    buffer_offset += io_size;
    total_blocks_merged_ += linear_blocks;
    num_ops -= linear_blocks;
  }
  if (total_blocks_merged_ == 0) return true;
  BuildMetadata();
  if (!ApplyXorData(xor_op_vec)) {
    handler_->ReadAheadIOFailed();
    return false;
  }
  return true;
}

// Fills the same layout as ReadAheadSyncIO, but queues up to kQueueDepth runs at a time and waits
// for each batch before preparing the next. Failures are only returned, not reported to the
// handler, because ReadAheadIOStart can still try synchronous reads.
bool ReadAhead::ReadAheadAsyncIO() {
  int num_ops = static_cast<int>(window_blocks_);
  total_blocks_merged_ = 0;
  blocks_.clear();
  std::vector<const CowOperationV3*> xor_op_vec;
  size_t buffer_offset = 0;
  bool more = true;
  while (more && num_ops > 0) {
    // Expected byte count of each read in this batch. The index doubles as the read's tag, so a
    // completion can be checked against its own request in whatever order it arrives.
    std::vector<uint32_t> lengths;
    while (lengths.size() < static_cast<size_t>(kQueueDepth) && num_ops > 0) {
      uint64_t source_offset;
      int linear_blocks = PrepareNextReadAhead(&source_offset, &num_ops, blocks_, xor_op_vec);
      if (linear_blocks == 0) {
        more = false;
        break;
      }
      const size_t io_size = static_cast<size_t>(linear_blocks) * kBlockSize;
      if (!ring_->PrepRead(backing_store_fd_.get(), ra_temp_buffer_.data() + buffer_offset,
                           static_cast<unsigned>(io_size), source_offset, lengths.size(), IoRing::kAsync)) {
        PLOG(ERROR) << Prefix() << "io_uring_get_sqe failed during read-ahead";
        return false;
      }
      lengths.push_back(static_cast<uint32_t>(io_size));
      buffer_offset += io_size;
      total_blocks_merged_ += linear_blocks;
      num_ops -= linear_blocks;
    }
    if (lengths.empty()) break;
    int ret = ring_->Submit();
    if (ret != static_cast<int>(lengths.size())) {
      // PLOG prints errno, so it is set from the result: a negative one carries the error code,
      // while a partial submit, such as 5 of 8, has none and is shown as EIO.
      errno = ret < 0 ? -ret : EIO;
      PLOG(ERROR) << Prefix() << "io_uring_submit failed for read-ahead: "
                  << " io submit: " << ret << " expected: " << lengths.size();
      return false;
    }
    std::vector<IoRing::Completion> cqes;
    ret = ring_->Reap(static_cast<unsigned>(lengths.size()), &cqes);
    if (ret < 0) {
      LOG(ERROR) << Prefix() << "Read-ahead - io_uring_wait_cqe failed: " << strerror(-ret);
      return false;
    }
    for (const IoRing::Completion& c : cqes) {
      if (c.res < 0) {
        LOG(ERROR) << Prefix() << "Read-ahead - io_uring_Wait_cqe failed with res: " << c.res;
        return false;
      }
      // A read that ends early left part of the window unread.
      if (c.tag >= lengths.size() || static_cast<uint32_t>(c.res) != lengths[c.tag]) {
        LOG(ERROR) << Prefix() << "Read-ahead - short read: res: " << c.res;
        return false;
      }
    }
  }
  if (total_blocks_merged_ == 0) return true;
  BuildMetadata();
  if (!ApplyXorData(xor_op_vec)) return false;
  return true;
}

void ReadAhead::RewindWindow() {
  for (int i = 0; i < total_blocks_merged_ && !cowop_iter_->AtBegin(); i++) cowop_iter_->Prev();
  total_blocks_merged_ = 0;
}

// Takes over a window that was staged but perhaps only partly applied. Some of its source blocks
// may already be overwritten on the base device, so the data has to come from the scratch area and
// is not read again.
bool ReadAhead::ReconstructDataFromCow() {
  std::vector<uint8_t> meta(handler_->GetBufferMetadataSize());
  const uint8_t* mapped = handler_->GetMappedAddr();
  memcpy(meta.data(), mapped + handler_->GetBufferMetadataOffset(), meta.size());
  const uint64_t data_offset = handler_->GetBufferDataOffset();
  const uint64_t data_size = handler_->GetBufferDataSize();
  std::vector<uint64_t> blocks;
  std::vector<uint64_t> offsets;
  for (size_t pos = 0; pos + sizeof(ScratchRecord) <= meta.size(); pos += sizeof(ScratchRecord)) {
    ScratchRecord r;
    memcpy(&r, meta.data() + pos, sizeof(r));
    if (r.new_block == 0 && r.source == 0) break;
    // Every record must name a whole block inside the data region.
    if (r.source < data_offset || r.source - data_offset > data_size - kBlockSize) {
      LOG(ERROR) << Prefix() << "ReconstructDataFromCow failed. Record outside the data region: " << r.source;
      handler_->ReadAheadIOFailed();
      return false;
    }
    blocks.push_back(r.new_block);
    offsets.push_back(r.source - data_offset);
  }
  handler_->PublishReadAheadMap(blocks, offsets);

  // The records must be exactly the next ordered operations in merge order.
  size_t num_ops = blocks.size();
  size_t index = 0;
  // Walks records and operations in step, which also leaves the iterator just past the staged
  // window for the next one. Records 9, 8, 7 against operations 9, 7 stop at index 1 with two
  // records pending, and the merge fails.
  while (!cowop_iter_->AtEnd() && op::IsOrdered(*cowop_iter_->Get()) && index < blocks.size()) {
    if (op::NewBlock(*cowop_iter_->Get()) != blocks[index]) break;
    num_ops -= 1;
    index += 1;
    cowop_iter_->Next();
  }
  if (num_ops != 0) {
    LOG(ERROR) << Prefix() << "ReconstructDataFromCow failed. Not all ops recoverd "
               << " Pending ops: " << num_ops;
    handler_->ReadAheadIOFailed();
    return false;
  }
  handler_->SetMergedBlockCount(static_cast<int>(blocks.size()));
  handler_->FinishReconstructDataFromCow();
  if (!handler_->ReadAheadIOCompleted(true)) {
    LOG(ERROR) << Prefix() << "ReadAheadIOCompleted failed...";
    handler_->ReadAheadIOFailed();
    return false;
  }
  handler_->RaThreadStarted();
  LOG(INFO) << Prefix() << "ReconstructDataFromCow success";
  return true;
}

// The whole metadata region is written each time, so the zeros after the last record also wipe
// what a longer earlier window left there. Of the data, only the blocks in use are written: 3
// blocks make 3 * kBlockSize bytes.
bool ReadAhead::PublishWindow() {
  const size_t meta_size = handler_->GetBufferMetadataSize();
  const size_t data_size = static_cast<size_t>(total_blocks_merged_) * kBlockSize;
  if (!handler_->IsScratchInUse()) {
    memcpy(metadata_buffer_, ra_temp_meta_buffer_.data(), meta_size);
    memcpy(read_ahead_buffer_, ra_temp_buffer_.data(), data_size);
    return true;
  }
  // The scratch area is the COW file's own bytes behind the shared mapping:
  // written with pwrite (no write-protect fault per page the last msync
  // cleaned), they read back the same through the mapping, and the msync
  // that follows flushes them as before.
  if (!WriteAllAt(scratch_fd_.get(), ra_temp_meta_buffer_.data(), meta_size,
                  static_cast<off64_t>(handler_->GetBufferMetadataOffset())) ||
      !WriteAllAt(scratch_fd_.get(), ra_temp_buffer_.data(), data_size,
                  static_cast<off64_t>(handler_->GetBufferDataOffset()))) {
    PLOG(ERROR) << Prefix() << "Read-ahead - writing the scratch window failed";
    return false;
  }
  return true;
}

// Handles one window. False ends the thread's loop and is not always an error: it is also the
// result when no operation was left to stage.
bool ReadAhead::ReadAheadIOStart() {
  if (handler_->ShouldReconstructDataFromCow()) return ReconstructDataFromCow();
  bool sync = !read_ahead_async_;
  if (read_ahead_async_ && !ReadAheadAsyncIO()) {
    LOG(ERROR) << Prefix() << "ReadAheadAsyncIO failed - Falling back synchronous I/O";
    ring_.reset();
    RewindWindow();
    // Stays off for the rest of the thread's life, so later windows go straight to synchronous
    // reads.
    read_ahead_async_ = false;
    sync = true;
  }
  if (sync && !ReadAheadSyncIO()) {
    LOG(ERROR) << Prefix() << "ReadAheadSyncIO failed";
    return false;
  }
  LOG(DEBUG) << Prefix() << "Read-ahead: total_ra_blocks_merged: " << total_ra_blocks_completed_;
  if (total_blocks_merged_ == 0) return false;  // nothing left to stage
  // Placed after the reads but before the scratch area is touched: reading ahead need not wait for
  // the merge side, while replacing the staged window must.
  if (!handler_->WaitForMergeReady()) {
    LOG(VERBOSE) << Prefix() << "ReadAhead failed to wait for merge ready";
    return false;
  }
  {
    // Held over the bytes, the map and the block count, so that a thread taking the same lock does
    // not see one window's data with another window's map.
    std::lock_guard<std::mutex> scratch(handler_->GetScratchLock());
    TORVANE_FAULT_POINT("ra-publish");
    if (!PublishWindow()) {
      handler_->ReadAheadIOFailed();
      return false;
    }
    // The map takes offsets relative to the data region, the same form ReconstructDataFromCow
    // passes.
    std::vector<uint64_t> offsets(blocks_.size());
    for (size_t i = 0; i < blocks_.size(); i++) offsets[i] = i * kBlockSize;
    handler_->PublishReadAheadMap(blocks_, offsets);
    total_ra_blocks_completed_ += static_cast<uint64_t>(total_blocks_merged_);
    handler_->SetMergedBlockCount(total_blocks_merged_);
  }
  if (!handler_->ReadAheadIOCompleted(true)) {
    LOG(ERROR) << Prefix() << "ReadAheadIOCompleted failed...";
    handler_->ReadAheadIOFailed();
    return false;
  }
  TORVANE_FAULT_POINT("ra-flushed");
  return true;
}

bool ReadAhead::InitializeFds() {
  backing_store_fd_.reset(open(backing_store_device_.c_str(), O_RDONLY | O_CLOEXEC));
  if (backing_store_fd_ < 0) {
    PLOG(ERROR) << Prefix() << "Open Failed: " << backing_store_device_;
    return false;
  }
  // Two descriptors for one device, because InitReader moves cow_fd_ into the reader and
  // PublishWindow needs one that stays here.
  cow_fd_.reset(open(cow_device_.c_str(), O_RDWR | O_CLOEXEC));
  scratch_fd_.reset(open(cow_device_.c_str(), O_RDWR | O_CLOEXEC));
  if (cow_fd_ < 0 || scratch_fd_ < 0) {
    PLOG(ERROR) << Prefix() << "Open Failed: " << cow_device_;
    return false;
  }
  return true;
}

// The two raw pointers lead into the handler's mapping, so they are usable only while it stays
// mapped. The private buffers match the regions in size, which lets a window be prepared without
// touching the mapping.
bool ReadAhead::InitializeBuffer() {
  uint8_t* mapped = handler_->GetMappedAddr();
  read_ahead_buffer_ = mapped + handler_->GetBufferDataOffset();
  metadata_buffer_ = mapped + handler_->GetBufferMetadataOffset();
  ra_temp_buffer_.assign(handler_->GetBufferDataSize(), 0);
  ra_temp_meta_buffer_.assign(handler_->GetBufferMetadataSize(), 0);
  window_blocks_ = handler_->GetReadAheadWindowBlocks();
  // A window of 0 blocks would read nothing, and ReadAheadIOStart would take that for the end of
  // the ordered operations, so it is refused here.
  if (window_blocks_ == 0) {
    LOG(ERROR) << Prefix()
               << "Scratch area too small for one read-ahead block: " << handler_->GetBufferDataSize()
               << " data bytes; merge refused";
    return false;
  }
  return true;
}

bool ReadAhead::InitReader() {
  reader_ = handler_->CloneReaderForWorker();
  return reader_->InitForMerge(std::move(cow_fd_));
}

// Optional set-up: on any failure read_ahead_async_ keeps its false default and windows are read
// synchronously.
void ReadAhead::InitializeIouring() {
  if (!handler_->IsIouringSupported()) return;
  int err = 0;
  ring_ = IoRing::Create(kQueueDepth, 0, &err);
  if (!ring_) {
    LOG(ERROR) << Prefix() << "io_uring_queue_init failed with ret: " << err;
    return;
  }
  read_ahead_async_ = true;
  LOG(INFO) << Prefix() << "Read-ahead: io_uring initialized with queue depth: " << kQueueDepth;
}

// Returns false only when set-up fails. Trouble in a later window ends the loop but still returns
// true; I/O failures there are reported through the handler.
bool ReadAhead::RunThread() {
  LOG(INFO) << Prefix() << "ReadAhead thread started.";
  pthread_setname_np(pthread_self(), "ReadAhead");
  if (!InitializeFds()) {
    handler_->ReadAheadIOFailed();
    return false;
  }
  if (!InitializeBuffer() || !InitReader()) {
    handler_->ReadAheadIOFailed();
    return false;
  }
  cowop_iter_ = reader_->GetOpIter(true);
  InitializeIouring();
  // Priority and task profile only affect scheduling, so a failure is logged and the merge goes
  // on.
  if (!SetThreadPriority(10)) PLOG(ERROR) << Prefix() << "Failed to set thread priority";
  if (!SetTaskProfiles(static_cast<pid_t>(syscall(SYS_gettid)), {"CPUSET_SP_BACKGROUND"})) {
    PLOG(ERROR) << Prefix() << "Failed to assign task profile to readahead thread";
  }
  LOG(INFO) << Prefix() << "ReadAhead processing.";
  // Stops at the first operation that is not ordered, so ordered operations behind it would not be
  // staged.
  while (!cowop_iter_->AtEnd() && op::IsOrdered(*cowop_iter_->Get())) {
    if (!ReadAheadIOStart()) break;
  }
  ring_.reset();
  backing_store_fd_.reset();
  reader_.reset();
  LOG(INFO) << Prefix() << " ReadAhead thread terminating.";
  return true;
}

}  // namespace snapshot
}  // namespace torvane
