/*
 * Runs one snapshot device from opening its COW file to joining its last thread, and holds the
 * state that the read workers, the merge worker and read-ahead share. InitCowDevice parses and
 * maps the metadata and builds the sector table and merge groups; InitializeWorkers then creates
 * the workers, and Start runs them and blocks until they end. Handler-wide progress is io_state_
 * under lock_, signalled through cv_. Each merge group has its own lock, state and count of reads
 * in flight, so a merge can wait for those reads first. CommitMerge records finished operations in
 * the header.
 */
#include "handler/snapshot_handler.h"

#include <android-base/file.h>
#include <android-base/logging.h>
#include <android-base/properties.h>
#include <ext4_utils/ext4_utils.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <future>

#include "handler/read_worker.h"
#include "merge/fault_point.h"
#include "merge/merge_worker.h"
#include "merge/read_ahead.h"
#include "verify/update_verify.h"

namespace torvane {
namespace snapshot {

using android::base::unique_fd;

const char* MergeIoStateName(MERGE_IO_TRANSITION state) {
  // The switch has no default, so a compiler can warn when an enumerator is added without a name;
  // a value outside the enumeration falls through to "unknown".
  switch (state) {
    case MERGE_IO_TRANSITION::INVALID:
      return "INVALID";
    case MERGE_IO_TRANSITION::MERGE_READY:
      return "MERGE_READY";
    case MERGE_IO_TRANSITION::MERGE_BEGIN:
      return "MERGE_BEGIN";
    case MERGE_IO_TRANSITION::MERGE_FAILED:
      return "MERGE_FAILED";
    case MERGE_IO_TRANSITION::MERGE_COMPLETE:
      return "MERGE_COMPLETE";
    case MERGE_IO_TRANSITION::IO_TERMINATED:
      return "IO_TERMINATED";
    case MERGE_IO_TRANSITION::READ_AHEAD_FAILURE:
      return "READ_AHEAD_FAILURE";
  }
  return "unknown";
}

// Only stores its arguments. Nothing is opened or mapped until InitCowDevice, so the accessors
// that use reader_ or mapped_addr_ must wait for that call.
SnapshotHandler::SnapshotHandler(std::string cow_device, std::string backing_device, std::string misc_name,
                                 std::string base_path_merge, std::shared_ptr<IBlockServerOpener> opener,
                                 HandlerOptions options)
    : cow_device_(std::move(cow_device)),
      backing_store_device_(std::move(backing_device)),
      misc_name_(std::move(misc_name)),
      base_path_merge_(std::move(base_path_merge)),
      options_(options),
      block_server_opener_(std::move(opener)) {}

SnapshotHandler::~SnapshotHandler() {
  // The workers' threads ended in Start(); the workers go before the
  // mapping and descriptors they read.
  worker_threads_.clear();
  // Reset by hand because members are destroyed only after the destructor's body, which would be
  // after the unmapping below.
  read_ahead_thread_.reset();
  merge_thread_.reset();
  UnmapBufferRegion();
}

bool SnapshotHandler::InitCowDevice() {
  // Opened for writing as well as reading: the shared mapping is writable, and commits without a
  // scratch area write to this descriptor.
  cow_fd_.reset(open(cow_device_.c_str(), O_RDWR));
  if (cow_fd_.get() < 0) {
    PLOG(ERROR) << Prefix() << "Open Failed: " << cow_device_;
    return false;
  }
  return ReadMetadata();
}

// Size in bytes of the whole scratch area, state records included. A header that gives 0 gets the
// 2 MiB default, so the region arithmetic below also works for the anonymous mapping.
uint64_t SnapshotHandler::ScratchSize() const {
  uint32_t b = header_.buffer_size;
  return b == 0 ? kDefaultScratchSize : b;
}

// The state byte sits directly behind the header. ReadMetadata takes the value 2 as a window left
// to resume from, and CommitMerge sets it to 1.
uint8_t* SnapshotHandler::GetBufferState() {
  return static_cast<uint8_t*>(mapped_addr_) + header_.prefix.header_size;
}
uint64_t SnapshotHandler::GetBufferMetadataOffset() { return header_.prefix.header_size + 1; }
// Sixteen bytes of metadata for each block of scratch space. With 4096-byte blocks, 2 MiB gives
// 2097152 * 16 / 4096 = 8192 bytes, the same 1/256 share that the data offset and data size below
// leave out.
size_t SnapshotHandler::GetBufferMetadataSize() { return ScratchSize() * 16 / kBlockSize; }
size_t SnapshotHandler::GetBufferDataOffset() { return header_.prefix.header_size + ScratchSize() / 256; }
size_t SnapshotHandler::GetBufferDataSize() { return ScratchSize() - ScratchSize() / 256; }

uint64_t SnapshotHandler::GetTotalDataOps() const { return reader_->get_num_total_data_ops(); }

// The count is read from the mapping, which holds it with or without a scratch area, so
// MmapMetadata must have succeeded. Offset 26 is not aligned for a 64-bit integer, hence memcpy
// instead of a pointer cast.
uint64_t SnapshotHandler::GetNumMergeOps() const {
  uint64_t n;
  memcpy(&n, static_cast<const uint8_t*>(mapped_addr_) + kNumMergeOpsOffset, sizeof(n));
  return n;
}

// Builds everything that the threads later look up without a lock: the sector table, the
// block-to-group index and the list of groups. It therefore has to finish before Start.
bool SnapshotHandler::ReadMetadata() {
  reader_ = std::make_unique<CowReader>(CowReader::kUserspaceMergeOrder, true);
  LOG(DEBUG) << Prefix() << "ReadMetadata: Parsing cow file";
  if (!reader_->Parse(cow_fd_)) {
    LOG(ERROR) << Prefix() << "Failed to parse";
    return false;
  }
  header_ = reader_->GetHeader();
  const CowHeaderV3& header = header_;
  // Block numbers, sector numbers and group sizes are all computed with kBlockSize, so a file with
  // another block size cannot be handled.
  if (header.block_size != kBlockSize) {
    LOG(ERROR) << Prefix() << "Invalid header block size found: " << header.block_size;
    return false;
  }
  // The scratch area is served from a mapping of 2 MiB past the header; a
  // larger area would put read-ahead data beyond it.
  if (header.prefix.major_version >= 2 && header.buffer_size > kScratchMapSize) {
    LOG(ERROR) << Prefix() << "Scratch area larger than " << kScratchMapSize
               << " bytes: " << header.buffer_size;
    return false;
  }
  LOG(INFO) << Prefix() << "Merge-ops: " << header.num_merge_ops;
  // A nonzero count means an earlier run already committed part of the merge. Start then skips
  // verification, and ProcessMergingBlock looks for read-ahead copies even in pending groups.
  if (header.num_merge_ops != 0) {
    merge_resumed_ = true;
    LOG(INFO) << Prefix() << "Resume Snapshot-merge";
  }
  // Must come before the percentage update, which reads the merged count through the mapping.
  if (!MmapMetadata()) {
    LOG(ERROR) << Prefix() << "mmap failed";
    return false;
  }
  UpdateMergeCompletionPercentage();

  // A scratch area too small for one block puts every ordered operation in
  // group 0; read-ahead then refuses the merge.
  uint64_t window = GetReadAheadWindowBlocks();
  if (window == 0) window = UINT64_MAX;
  // Ordered operations are cut into groups of one window each, in iteration order. With a window
  // of 510, the first 510 ordered operations get group 0 and the next one opens group 1. Other
  // operations belong to no group and use up no room in the window.
  uint64_t ra_left = window;
  int group = 0;
  size_t copy_ops = 0, replace_ops = 0, zero_ops = 0, xor_ops = 0;
  chunk_vec_.clear();
  for (auto iter = reader_->GetOpIter(true); !iter->AtEnd(); iter->Next()) {
    const CowOperationV3* cow_op = iter->Get();
    switch (op::Type(*cow_op)) {
      case op::kCopy:
        copy_ops++;
        break;
      case op::kReplace:
        replace_ops++;
        break;
      case op::kZero:
        zero_ops++;
        break;
      case op::kXor:
        xor_ops++;
        break;
      default:
        break;
    }
    // The table is keyed by sector: with 4096-byte blocks and 512-byte sectors, block 100 is
    // stored as sector 800.
    chunk_vec_.emplace_back(op::NewBlock(*cow_op) * kSectorsPerBlock, cow_op);
    if (op::IsOrdered(*cow_op)) {
      has_ordered_ops_ = true;
      block_to_ra_index_[op::NewBlock(*cow_op)] = group;
      // A group's state is created when its first operation arrives, not when the previous group
      // fills up. If the ordered operations end exactly at a window boundary, no empty group is
      // left at the end.
      if (merge_blk_state_.size() == static_cast<size_t>(group)) {
        merge_blk_state_.push_back(std::make_unique<MergeGroupState>());
      }
      if (--ra_left == 0) {
        ra_left = window;
        group++;
      }
    }
  }
  chunk_vec_.shrink_to_fit();
  // Sorting comes after the grouping, because groups follow the iterator's order while lookups by
  // sector need ascending sectors.
  std::sort(chunk_vec_.begin(), chunk_vec_.end(), compare);

  // An anonymous mapping starts zero-filled, so the value 2 can only come from a scratch area
  // stored in the COW file. Both flags are set: one makes Start wait for the read-ahead thread,
  // the other lets reads of pending groups use the recovered copies.
  if (*GetBufferState() == 2) {
    populate_data_from_cow_ = true;
    scratch_window_at_start_ = true;
  }
  NotifyRAForMergeReady();

  LOG(INFO) << Prefix() << "Merged-ops: " << header.num_merge_ops << " Total-data-ops: " << GetTotalDataOps()
            << " Unmerged-ops: " << chunk_vec_.size() << " Copy-ops: " << copy_ops
            << " Zero-ops: " << zero_ops << " Replace-ops: " << replace_ops << " Xor-ops: " << xor_ops;
  return true;
}

// Maps the header plus 2 MiB in either mode, so offsets are the same for both. With a scratch area
// the mapping is shared with the COW file and changes can reach it through msync; otherwise it is
// private memory and CommitMerge writes the count to the file itself.
bool SnapshotHandler::MmapMetadata() {
  const CowHeaderV3& header = header_;
  total_mapped_addr_length_ = header.prefix.header_size + kScratchMapSize;
  scratch_space_ = header.prefix.major_version >= 2 && header.buffer_size != 0;
  void* addr;
  if (scratch_space_) {
    addr = mmap(nullptr, total_mapped_addr_length_, PROT_READ | PROT_WRITE, MAP_SHARED, cow_fd_.get(), 0);
  } else {
    addr =
        mmap(nullptr, total_mapped_addr_length_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  }
  if (addr == MAP_FAILED) {
    LOG(ERROR) << Prefix() << "mmap metadata failed";
    return false;
  }
  mapped_addr_ = addr;
  // The anonymous mapping starts as zeros, so the stored count is copied in; without this, a
  // resumed merge would report progress from 0.
  if (!scratch_space_) {
    uint64_t n = header.num_merge_ops;
    memcpy(static_cast<uint8_t*>(mapped_addr_) + kNumMergeOpsOffset, &n, sizeof(n));
  }
  return true;
}

// Derives progress from the mapped count, for example 250 of 1000 operations gives 25.0. The merge
// counts as complete only when both numbers are equal, not by comparing the rounded percentage.
void SnapshotHandler::UpdateMergeCompletionPercentage() {
  const uint64_t merged = GetNumMergeOps();
  const uint64_t total = GetTotalDataOps();
  // A file without data operations has nothing to merge: it counts as done.
  double pct = total == 0 ? 100.0 : (static_cast<double>(merged) * 100.0) / static_cast<double>(total);
  if (merged == total) {
    TORVANE_FAULT_POINT("merge-completing");
    // Complete and 100 together, under the lock the status is read with: a
    // client that reads 100 finds the merge complete, and one that finds it
    // complete reads 100.
    MutexLock lock(lock_);
    merge_complete_ = true;
    merge_completion_percentage_.store(pct);
  } else {
    merge_completion_percentage_.store(pct);
  }
  LOG(DEBUG) << Prefix() << "Merge-complete %: " << pct << " num_merge_ops: " << merged
             << " total-ops: " << total;
}

// Adds num_merge_ops newly merged operations to the persistent count and then refreshes the
// percentage; it takes an increment, not a new total. A count of 1000 and an argument of 64 store
// 1064. Progress is not refreshed when the write or the flush fails.
bool SnapshotHandler::CommitMerge(int num_merge_ops) {
  uint8_t* base = static_cast<uint8_t*>(mapped_addr_);
  uint64_t merged = GetNumMergeOps() + static_cast<uint64_t>(num_merge_ops);
  if (scratch_space_) {
    memcpy(base + kNumMergeOpsOffset, &merged, sizeof(merged));
    // The state byte changes together with the count, before the flush, so that the window just
    // merged is no longer marked as one to resume from.
    if (has_ordered_ops_) *GetBufferState() = 1;
    // Only the first block of the mapping is flushed, which is where the count lies; the scratch
    // data behind it is not forced out here.
    int ret = msync(mapped_addr_, kBlockSize, MS_SYNC);
    if (ret < 0) {
      PLOG(ERROR) << Prefix() << "msync header failed: " << ret;
      return false;
    }
  } else {
    // Only num_merge_ops is written back: the parsed header differs from the
    // stored one where the parser normalised it (a version-1 buffer_size
    // reads as 0), and those stored bytes stay as they are.
    uint64_t old;
    memcpy(&old, base + kNumMergeOpsOffset, sizeof(old));
    memcpy(base + kNumMergeOpsOffset, &merged, sizeof(merged));
    // The count lives in three places here: the mapping, the reader's header and header_. All
    // three move together, and a failed write puts all three back.
    CowHeaderV3& header = reader_->header_for_update();
    header.num_merge_ops += static_cast<uint64_t>(num_merge_ops);
    header_.num_merge_ops = header.num_merge_ops;
    if (TEMP_FAILURE_RETRY(
            pwrite(cow_fd_.get(), &header.num_merge_ops, sizeof(header.num_merge_ops), kNumMergeOpsOffset)) !=
        static_cast<ssize_t>(sizeof(header.num_merge_ops))) {
      PLOG(ERROR) << Prefix() << "Write to header failed";
      memcpy(base + kNumMergeOpsOffset, &old, sizeof(old));
      header.num_merge_ops -= static_cast<uint64_t>(num_merge_ops);
      header_.num_merge_ops = header.num_merge_ops;
      return false;
    }
    if (fsync(cow_fd_.get()) < 0) {
      PLOG(ERROR) << Prefix() << "fsync failed";
      return false;
    }
  }
  UpdateMergeCompletionPercentage();
  return true;
}

// Returns whether a merge was initiated, not whether it finished; the totals only go to the log.
// It takes lock_ through IsMergeInitiated, so the caller must not hold it.
bool SnapshotHandler::CheckMergeCompletionStatus() {
  bool initiated = IsMergeInitiated();
  if (initiated) {
    LOG(INFO) << Prefix() << "Merge-status: Total-Merged-ops: " << GetNumMergeOps()
              << " Total-data-ops: " << GetTotalDataOps();
  } else {
    LOG(INFO) << Prefix() << "Merge was not initiated. Total-data-ops: " << GetTotalDataOps();
  }
  return initiated;
}

// Size of the base device in 512-byte sectors, for example 1048576 bytes >> 9 = 2048. A result of
// 0 means that the device could not be opened or its size not read.
uint64_t SnapshotHandler::GetNumSectors() const {
  unique_fd fd(TEMP_FAILURE_RETRY(open(base_path_merge_.c_str(), O_RDONLY | O_CLOEXEC)));
  if (fd < 0) {
    LOG(ERROR) << Prefix() << "Cannot open base path: " << base_path_merge_;
    return 0;
  }
  const uint64_t size = get_block_device_size(fd.get());
  if (size == 0) {
    LOG(ERROR) << Prefix() << "Failed to find block device size: " << base_path_merge_;
    return 0;
  }
  return size >> kSectorShift;
}

// Can be called more than once: the pointer is cleared even if munmap fails, so the destructor
// does not unmap again. Afterwards the count and scratch accessors must not be used.
void SnapshotHandler::UnmapBufferRegion() {
  if (mapped_addr_ == nullptr) return;
  if (munmap(mapped_addr_, total_mapped_addr_length_) < 0) {
    PLOG(ERROR) << Prefix() << "munmap failed";
  }
  mapped_addr_ = nullptr;
}

std::unique_ptr<CowReader> SnapshotHandler::CloneReaderForWorker() { return reader_->CloneCowReader(); }

bool SnapshotHandler::CheckPartitionVerification() {
  // A handler whose partition was not read through (a resumed merge) is not
  // reported as verified.
  if (!update_verify_) return false;
  return update_verify_->CheckPartitionVerification();
}

// Creates the workers but starts no thread. They keep a plain pointer to this handler, so it has
// to outlive them. When a read worker fails to initialise, the merge and read-ahead workers are
// not created.
bool SnapshotHandler::InitializeWorkers() {
  for (int i = 0; i < num_worker_threads_; i++) {
    auto wt = std::make_unique<ReadWorker>(cow_device_, backing_store_device_, misc_name_, base_path_merge_,
                                           this, block_server_opener_, options_.o_direct);
    if (!wt->Init()) {
      LOG(ERROR) << Prefix() << "Thread initialization failed";
      return false;
    }
    worker_threads_.push_back(std::move(wt));
  }
  merge_thread_ = std::make_unique<MergeWorker>(cow_device_, misc_name_, base_path_merge_, this,
                                                options_.cow_op_merge_size);
  read_ahead_thread_ = std::make_unique<ReadAhead>(cow_device_, backing_store_device_, misc_name_, this,
                                                   options_.cow_op_merge_size);
  update_verify_ =
      std::make_unique<UpdateVerify>(misc_name_, options_.verify_block_size, options_.num_verify_threads);
  return true;
}

// Blocks for the whole life of the device and returns the combined result of the read workers
// only; the merge and read-ahead results are just logged.
bool SnapshotHandler::Start() {
  std::future<bool> ra_thread;
  bool ra_thread_started = false;
  // Read before the read-ahead thread starts, since FinishReconstructDataFromCow can clear the
  // flag once that thread is running.
  const bool rebuild_window = populate_data_from_cow_;
  if (has_ordered_ops_ && read_ahead_thread_) {
    ReadAhead* ra = read_ahead_thread_.get();
    ra_thread = std::async(std::launch::async, [ra] { return ra->RunThread(); });
    ra_thread_started = true;
    // With a window left from an earlier run, reads may need its copies, so the read workers are
    // launched only after read-ahead has reported its start.
    if (rebuild_window) WaitForRaThreadToStart();
  }
  std::vector<std::future<bool>> threads;
  threads.reserve(worker_threads_.size());
  for (auto& worker : worker_threads_) {
    ReadWorker* w = worker.get();
    threads.emplace_back(std::async(std::launch::async, [w] { return w->Run(); }));
  }
  std::future<bool> merge_thread;
  if (merge_thread_) {
    MergeWorker* mw = merge_thread_.get();
    merge_thread = std::async(std::launch::async, [mw] { return mw->Run(); });
  }
  if (update_verify_) {
    // Verification begins after the read workers have been launched. A resumed merge has already
    // changed the base device, so it is marked as not verified instead.
    if (perform_verification_ && !merge_resumed_) {
      update_verify_->VerifyUpdatePartition();
    } else {
      update_verify_->SetNotVerified();
    }
  }
  bool ret = true;
  // get() stands before && ret so that every worker is joined even after one has failed; the other
  // order would skip the remaining waits.
  for (auto& t : threads) ret = t.get() && ret;
  // Has to precede the two joins below: a merge worker waiting in WaitForMergeBegin or held by a
  // pause would otherwise never return.
  NotifyIOTerminated();
  LOG(INFO) << Prefix() << "Snapshot I/O terminated. Waiting for merge thread....";
  const bool merge_ret = merge_thread.valid() ? merge_thread.get() : false;
  const bool ra_ret = ra_thread_started ? ra_thread.get() : false;
  LOG(INFO) << Prefix() << "Worker threads terminated with ret: " << (ret ? 1 : 0)
            << " Merge-thread with ret: " << (merge_ret ? 1 : 0)
            << " RA-thread with ret: " << (ra_ret ? 1 : 0);
  return ret;
}

// --- Merge and read-ahead coordination -------------------------------------

void SnapshotHandler::InitiateMerge() {
  {
    MutexLock lock(lock_);
    merge_initiated_ = true;
    // Start runs no read-ahead thread without ordered operations, so nobody else would announce
    // the first window. With ordered operations, MERGE_BEGIN is left to the read-ahead hand-over.
    if (!has_ordered_ops_) io_state_ = MERGE_IO_TRANSITION::MERGE_BEGIN;
  }
  cv_.notify_all();
}

void SnapshotHandler::MonitorMerge() {
  MutexLock lock(lock_);
  merge_monitored_ = true;
}

bool SnapshotHandler::IsMergeMonitored() {
  MutexLock lock(lock_);
  return merge_monitored_;
}

bool SnapshotHandler::IsMergeInitiated() {
  MutexLock lock(lock_);
  return merge_initiated_;
}

// The two states that end waiting for good. MERGE_FAILED is not one of them.
bool SnapshotHandler::IoFailed() const {
  return io_state_ == MERGE_IO_TRANSITION::IO_TERMINATED ||
         io_state_ == MERGE_IO_TRANSITION::READ_AHEAD_FAILURE;
}

// Waits in two stages, first for InitiateMerge and then for MERGE_BEGIN, and returns false as soon
// as I/O has ended or read-ahead has failed.
bool SnapshotHandler::WaitForMergeBegin() {
  MutexLock lock(lock_);
  while (!merge_initiated_ && !IoFailed()) lock.Wait(cv_);
  // Ending before any merge was requested is an ordinary shutdown, so it is logged only as
  // verbose; the same outcome after initiation is an error.
  if (IoFailed()) {
    LOG(VERBOSE) << Prefix() << "WaitForMergeBegin failed with state: " << MergeIoStateName(io_state_);
    return false;
  }
  while (io_state_ != MERGE_IO_TRANSITION::MERGE_BEGIN && !IoFailed()) lock.Wait(cv_);
  if (IoFailed()) {
    LOG(ERROR) << Prefix() << "WaitForMergeBegin failed with state: " << MergeIoStateName(io_state_);
    return false;
  }
  return true;
}

// Asks for the next read-ahead window, then holds the caller here while a pause is in force. A
// terminated or failed state is kept, so a late request cannot revive the hand-over. The pause
// check runs after lock_ is released, leaving status queries and termination free to proceed.
void SnapshotHandler::NotifyRAForMergeReady() {
  {
    MutexLock lock(lock_);
    if (io_state_ != MERGE_IO_TRANSITION::IO_TERMINATED &&
        io_state_ != MERGE_IO_TRANSITION::READ_AHEAD_FAILURE) {
      io_state_ = MERGE_IO_TRANSITION::MERGE_READY;
    }
  }
  cv_.notify_all();
  PauseMergeIfRequired();
}

// Wakes both kinds of waiters. The two locks are taken one after the other and never nested, so no
// lock order arises between them.
void SnapshotHandler::NotifyIOTerminated() {
  {
    MutexLock lock(lock_);
    io_state_ = MERGE_IO_TRANSITION::IO_TERMINATED;
  }
  cv_.notify_all();
  // A paused merge must not keep a terminated device alive.
  {
    MutexLock lock(pause_merge_lock_);
    pause_abort_ = true;
  }
  pause_merge_cv_.notify_all();
}

bool SnapshotHandler::IsIOTerminated() {
  MutexLock lock(lock_);
  return io_state_ == MERGE_IO_TRANSITION::IO_TERMINATED;
}

MERGE_IO_TRANSITION SnapshotHandler::GetIoState() {
  MutexLock lock(lock_);
  return io_state_;
}

// Changes only the hand-over state. IsMergeComplete reads merge_complete_, which
// UpdateMergeCompletionPercentage sets once the committed count reaches the total.
void SnapshotHandler::MergeCompleted() {
  {
    MutexLock lock(lock_);
    io_state_ = MERGE_IO_TRANSITION::MERGE_COMPLETE;
  }
  cv_.notify_all();
}

void SnapshotHandler::MergeFailed() {
  {
    MutexLock lock(lock_);
    io_state_ = MERGE_IO_TRANSITION::MERGE_FAILED;
  }
  cv_.notify_all();
}

bool SnapshotHandler::IsMergeComplete() {
  MutexLock lock(lock_);
  return merge_complete_;
}

// Takes effect when the merge side next reaches PauseMergeIfRequired; it neither interrupts a
// running window nor waits for it to end.
void SnapshotHandler::PauseMergeThreads() {
  MutexLock lock(pause_merge_lock_);
  pause_merge_ = true;
}

void SnapshotHandler::ResumeMergeThreads() {
  {
    MutexLock lock(pause_merge_lock_);
    pause_merge_ = false;
  }
  pause_merge_cv_.notify_all();
}

void SnapshotHandler::PauseMergeIfRequired() {
  MutexLock lock(pause_merge_lock_);
  // Conditions are tested again after each wake-up, since a condition variable may wake without a
  // notification; "resumed" is logged only when the wait is really over.
  while (pause_merge_ && !pause_abort_) {
    LOG(INFO) << Prefix() << "Merge thread paused";
    lock.Wait(pause_merge_cv_);
    if (!pause_merge_ || pause_abort_) LOG(INFO) << Prefix() << "Merge thread resumed";
  }
}

std::string SnapshotHandler::GetMergeStatus() {
  bool complete, initiated, monitored;
  MERGE_IO_TRANSITION state;
  {
    // All four values are copied under one lock, so the answer cannot mix an old state with a new
    // completion flag.
    MutexLock lock(lock_);
    complete = merge_complete_;
    initiated = merge_initiated_;
    monitored = merge_monitored_;
    state = io_state_;
  }
  if (!initiated) {
    // Completion is tested even without initiation: a handler that loads a fully merged file
    // reports complete although no merge was started in this run.
    if (complete) return "snapshot-merge-complete";
    if (monitored) return "snapshot-merge";
    return "snapshot";
  }
  // A failed read-ahead ends the merge as surely as a failed merge worker.
  if (state == MERGE_IO_TRANSITION::MERGE_FAILED || state == MERGE_IO_TRANSITION::READ_AHEAD_FAILURE) {
    return "snapshot-merge-failed";
  }
  if (complete) return "snapshot-merge-complete";
  return "snapshot-merge";
}

int64_t SnapshotHandler::GetMergeGroupIndex(uint64_t new_block) const {
  auto it = block_to_ra_index_.find(new_block);
  return it == block_to_ra_index_.end() ? -1 : it->second;
}

// The index must be below NumMergeGroups(). The group may change state as soon as the lock is
// released, so the result suits reporting rather than decisions.
MERGE_GROUP_STATE SnapshotHandler::GetMergeGroupState(size_t group) {
  MergeGroupState* g = merge_blk_state_[group].get();
  MutexLock lock(g->m_lock);
  return g->merge_state_;
}

// Stores the pointer, not the bytes: data must point to a full block that stays valid while the
// entry can be looked up.
void SnapshotHandler::SetReadAheadBlock(uint64_t block, const void* data) {
  MutexLock map_lock(ra_map_lock_);
  read_ahead_buffer_map_[block] = data;
}

// The copy is made under the map lock, so the map cannot be rebuilt between finding an entry and
// reading through it.
bool SnapshotHandler::GetRABuffer(MergeGroupState*, uint64_t block, void* buffer) {
  MutexLock map_lock(ra_map_lock_);
  auto it = read_ahead_buffer_map_.find(block);
  if (it == read_ahead_buffer_map_.end()) return false;
  memcpy(buffer, it->second, kBlockSize);
  return true;
}

// Decides where a read of an ordered block gets its data. GROUP_MERGE_PENDING means the read was
// counted and the caller must call NotifyIOCompletion once it is done. DRAINING or IN_PROGRESS
// means buffer already holds the read-ahead copy and nothing was counted. For the other results
// buffer is not filled. The group lock is taken before the map lock.
MERGE_GROUP_STATE SnapshotHandler::ProcessMergingBlock(uint64_t new_block, void* buffer) {
  auto it = block_to_ra_index_.find(new_block);
  if (it == block_to_ra_index_.end()) return MERGE_GROUP_STATE::GROUP_LOOKUP_INVALID;
  MergeGroupState* g = merge_blk_state_[it->second].get();
  MutexLock lock(g->m_lock);
  switch (g->merge_state_) {
    // While a group drains, new reads are served from the copy instead of being counted, so the
    // count can only fall and SetMergeInProgress is not held up by fresh reads.
    case MERGE_GROUP_STATE::GROUP_MERGE_DRAINING:
    case MERGE_GROUP_STATE::GROUP_MERGE_IN_PROGRESS:
      if (!GetRABuffer(g, new_block, buffer)) return MERGE_GROUP_STATE::GROUP_LOOKUP_INVALID;
      return g->merge_state_;
    case MERGE_GROUP_STATE::GROUP_MERGE_DONE:
    case MERGE_GROUP_STATE::GROUP_MERGE_ERROR:
      return g->merge_state_;
    case MERGE_GROUP_STATE::GROUP_MERGE_PENDING:
      // After a restart, groups begin as pending although their blocks may already be partly
      // overwritten on the base device. A copy in the map is therefore preferred, and IN_PROGRESS
      // is returned without changing the group's own state.
      if ((merge_resumed_ || scratch_window_at_start_) && GetRABuffer(g, new_block, buffer))
        return MERGE_GROUP_STATE::GROUP_MERGE_IN_PROGRESS;
      g->num_ios_in_progress += 1;
      return MERGE_GROUP_STATE::GROUP_MERGE_PENDING;
    default:
      return MERGE_GROUP_STATE::GROUP_LOOKUP_INVALID;
  }
}

// Ends one read that ProcessMergingBlock counted by returning GROUP_MERGE_PENDING. A call without
// such a read aborts on the checks instead of letting the unsigned count wrap.
void SnapshotHandler::NotifyIOCompletion(uint64_t new_block) {
  auto it = block_to_ra_index_.find(new_block);
  CHECK(it != block_to_ra_index_.end()) << " invalid block: " << new_block;
  MergeGroupState* g = merge_blk_state_[it->second].get();
  bool wake;
  {
    MutexLock lock(g->m_lock);
    CHECK(g->num_ios_in_progress > 0);
    g->num_ios_in_progress -= 1;
    wake = g->num_ios_in_progress == 0;
  }
  if (wake) g->m_cv.notify_all();
}

// Moves a group from pending to in progress, blocking until its counted reads are done. With two
// reads in flight the group goes to DRAINING, the count falls 2, 1, 0 through NotifyIOCompletion,
// and only then is IN_PROGRESS set. Read-ahead copies must be in the map beforehand, as new
// readers depend on them from DRAINING on.
void SnapshotHandler::SetMergeInProgress(size_t group) {
  MergeGroupState* g = merge_blk_state_[group].get();
  MutexLock lock(g->m_lock);
  // A repeated call for a group already in progress does nothing.
  if (g->merge_state_ == MERGE_GROUP_STATE::GROUP_MERGE_IN_PROGRESS) return;
  CHECK(g->merge_state_ == MERGE_GROUP_STATE::GROUP_MERGE_PENDING);
  g->merge_state_ = MERGE_GROUP_STATE::GROUP_MERGE_DRAINING;
  while (g->num_ios_in_progress != 0) lock.Wait(g->m_cv);
  g->merge_state_ = MERGE_GROUP_STATE::GROUP_MERGE_IN_PROGRESS;
}

// Readers that arrive from here on get GROUP_MERGE_DONE and no data. The count must be 0, since
// reads are counted only while the group is pending.
void SnapshotHandler::SetMergeCompleted(size_t group) {
  MergeGroupState* g = merge_blk_state_[group].get();
  MutexLock lock(g->m_lock);
  CHECK(g->merge_state_ == MERGE_GROUP_STATE::GROUP_MERGE_IN_PROGRESS);
  CHECK(g->num_ios_in_progress == 0);
  g->merge_state_ = MERGE_GROUP_STATE::GROUP_MERGE_DONE;
}

// Accepted from whatever state the group is in; later readers get GROUP_MERGE_ERROR with no data.
void SnapshotHandler::SetMergeFailed(size_t group) {
  MergeGroupState* g = merge_blk_state_[group].get();
  MutexLock lock(g->m_lock);
  g->merge_state_ = MERGE_GROUP_STATE::GROUP_MERGE_ERROR;
}

// --- Process helpers --------------------------------------------------------

bool SetThreadPriority(int priority) {
  // On Linux, PRIO_PROCESS with a thread id changes only that thread, so the rest of the process
  // keeps its nice value. Lower values mean more CPU time.
  return setpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)), priority) == 0;
}

// Compares the parts as numbers, not text: "5.10.3" gives 5 and 10 and passes, "5.4" fails, and
// "6.1" passes on the major number alone. A text without two leading numbers counts as
// unsupported.
bool KernelReleaseSupportsIoUring(const char* release) {
  unsigned major, minor;
  if (sscanf(release, "%u.%u", &major, &minor) != 2) return false;
  return major > 5 || (major == 5 && minor > 5);
}

bool KernelSupportsIoUring() {
  struct utsname uts;
  if (uname(&uts) != 0) return false;
  return KernelReleaseSupportsIoUring(uts.release);
}

// The kernel check cannot be overridden. Past it, the handler's option enables io_uring by itself,
// and the system property, false when unset, is consulted only without that option.
bool SnapshotHandler::IsIouringSupported() {
  if (!KernelSupportsIoUring()) return false;
  if (options_.use_iouring) return true;
  return android::base::GetBoolProperty("ro.virtual_ab.io_uring.enabled", false);
}

uint32_t SnapshotHandler::NumIosInProgress(size_t group) {
  MergeGroupState* g = merge_blk_state_[group].get();
  MutexLock lock(g->m_lock);
  return g->num_ios_in_progress;
}

}  // namespace snapshot
}  // namespace torvane
