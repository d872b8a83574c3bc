// One snapshot device: its COW metadata, the sorted (sector, operation)
// table, the merge groups, the mapped header and scratch area, the merge
// progress, the coordination state that reads need, and its read workers.
#pragma once

#include <android-base/unique_fd.h>
#include <sys/types.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "handler/cow_access.h"
#include "handler/mutex.h"

namespace torvane {
namespace snapshot {

class ReadWorker;
class MergeWorker;
class ReadAhead;
class UpdateVerify;

inline constexpr uint64_t kSectorShift = 9;
inline constexpr uint64_t kSectorsPerBlock = kBlockSize >> kSectorShift;
// The scratch area is mapped this far beyond the header.
inline constexpr uint64_t kScratchMapSize = 2 * 1024 * 1024;
inline constexpr uint64_t kDefaultScratchSize = 2 * 1024 * 1024;
// Offset of num_merge_ops in the COW header.
inline constexpr size_t kNumMergeOpsOffset = 26;

// Handler-wide state of the merge and read-ahead hand-over.
enum class MERGE_IO_TRANSITION : int {
  INVALID = 0,
  MERGE_READY = 1,
  MERGE_BEGIN = 2,
  MERGE_FAILED = 3,
  MERGE_COMPLETE = 4,
  IO_TERMINATED = 5,
  READ_AHEAD_FAILURE = 6,
};
const char* MergeIoStateName(MERGE_IO_TRANSITION state);

// State of one merge group (the ordered operations of one read-ahead window).
enum class MERGE_GROUP_STATE : int {
  GROUP_MERGE_PENDING = 0,
  GROUP_MERGE_DRAINING = 1,
  GROUP_MERGE_IN_PROGRESS = 2,
  GROUP_MERGE_DONE = 3,
  GROUP_MERGE_ERROR = 4,
  GROUP_LOOKUP_INVALID = 5,
};

struct MergeGroupState {
  Mutex m_lock;
  MERGE_GROUP_STATE merge_state_ GUARDED_BY(m_lock) = MERGE_GROUP_STATE::GROUP_MERGE_PENDING;
  uint32_t num_ios_in_progress GUARDED_BY(m_lock) = 0;
  std::condition_variable m_cv;
};

class SnapshotHandler {
 public:
  using SectorEntry = std::pair<uint64_t, const CowOperationV3*>;

  SnapshotHandler(std::string cow_device, std::string backing_device, std::string misc_name,
                  std::string base_path_merge, std::shared_ptr<IBlockServerOpener> opener,
                  HandlerOptions options);
  ~SnapshotHandler();

  bool InitCowDevice();
  bool ReadMetadata();
  bool MmapMetadata();
  bool InitializeWorkers();
  bool Start();

  bool CommitMerge(int num_merge_ops);
  void UpdateMergeCompletionPercentage();
  bool CheckMergeCompletionStatus();
  uint64_t GetNumSectors() const;

  uint8_t* GetBufferState();
  uint64_t GetBufferMetadataOffset();
  size_t GetBufferMetadataSize();
  size_t GetBufferDataOffset();
  size_t GetBufferDataSize();

  void UnmapBufferRegion();
  std::unique_ptr<CowReader> CloneReaderForWorker();
  bool CheckPartitionVerification();
  void CloseFds() { cow_fd_.reset(); }

  // Merge and read-ahead coordination.
  void InitiateMerge();
  void MonitorMerge();
  bool IsMergeMonitored();
  bool WaitForMergeBegin();
  void NotifyRAForMergeReady();
  void NotifyIOTerminated();
  bool IsIOTerminated();
  void MergeCompleted();
  void MergeFailed();
  bool IsMergeComplete();
  void PauseMergeThreads();
  void ResumeMergeThreads();
  void PauseMergeIfRequired();
  std::string GetMergeStatus();
  MERGE_IO_TRANSITION GetIoState();
  MERGE_GROUP_STATE ProcessMergingBlock(uint64_t new_block, void* buffer);
  void NotifyIOCompletion(uint64_t new_block);
  // The read-ahead copy of block, for a reader holding its group's lock.
  bool GetRABuffer(MergeGroupState* group, uint64_t block, void* buffer) REQUIRES(group->m_lock);
  void SetMergeInProgress(size_t group);
  void SetMergeCompleted(size_t group);
  void SetMergeFailed(size_t group);

  // Read-ahead hand-over (definitions beside the merge worker).
  bool WaitForMergeReady();
  bool ReadAheadIOCompleted(bool sync);
  void ReadAheadIOFailed();
  void RaThreadStarted();
  void WaitForRaThreadToStart();
  uint8_t* GetMappedAddr() { return static_cast<uint8_t*>(mapped_addr_); }
  // Blocks of one read-ahead window: what the data region holds, bounded so
  // that the records and their terminator end before the data region.
  size_t GetReadAheadWindowBlocks();
  int GetTotalBlocksToMerge() { return ra_window_size_; }
  void SetMergedBlockCount(int count) { ra_window_size_ = count; }
  // Replaces the read-ahead block map: block i at data region + offsets[i].
  void PublishReadAheadMap(const std::vector<uint64_t>& blocks, const std::vector<uint64_t>& offsets);
  void FinishReconstructDataFromCow() { populate_data_from_cow_ = false; }

  static bool compare(const SectorEntry& a, const SectorEntry& b) { return a.first < b.first; }

  // Accessors used by the workers and the manager.
  const std::vector<SectorEntry>& GetChunkVec() const { return chunk_vec_; }
  const std::string& GetMiscName() const { return misc_name_; }
  const std::string& GetBackingDevice() const { return backing_store_device_; }
  const std::string& GetCowDevice() const { return cow_device_; }
  const std::string& GetBaseDevice() const { return base_path_merge_; }
  const CowHeaderV3& GetHeader() const { return header_; }
  double GetMergePercentage() const { return merge_completion_percentage_.load(); }
  uint64_t GetTotalDataOps() const;
  uint64_t GetNumMergeOps() const;
  bool IsAttached() const { return attached_; }
  void SetAttached() { attached_ = true; }
  bool HasOrderedOps() const { return has_ordered_ops_; }
  bool IsMergeInitiated();
  bool IsScratchInUse() const { return scratch_space_; }
  bool IsMergeResumed() const { return merge_resumed_; }
  bool ShouldReconstructDataFromCow() const { return populate_data_from_cow_; }
  size_t NumMergeGroups() const { return merge_blk_state_.size(); }
  // Group index of an ordered operation's block; -1 for none.
  int64_t GetMergeGroupIndex(uint64_t new_block) const;
  MERGE_GROUP_STATE GetMergeGroupState(size_t group);
  uint32_t NumIosInProgress(size_t group);
  bool IsIouringSupported();
  const HandlerOptions& GetOptions() const { return options_; }
  // Read-ahead block map: filled by read-ahead under the scratch lock.
  void SetReadAheadBlock(uint64_t block, const void* data);
  // Held by read-ahead while it fills the scratch window and by the merge
  // worker while it writes the window out: the window's bytes are theirs.
  std::mutex& GetScratchLock() { return scratch_lock_; }
  size_t NumReadWorkers() const { return worker_threads_.size(); }
  // Whether this handler's partition was verified (no verifier runs here
  // yet, so it reports "not verified").
  bool VerificationRan() const { return verification_ran_; }

 private:
  std::string Prefix() const { return misc_name_ + ": "; }
  uint64_t ScratchSize() const;

  std::string cow_device_;
  std::string backing_store_device_;
  std::string misc_name_;
  std::string base_path_merge_;
  android::base::unique_fd cow_fd_;
  std::unique_ptr<CowReader> reader_;
  // The header as parsed; rewritten in place by commits without a scratch area.
  CowHeaderV3 header_{};
  std::vector<SectorEntry> chunk_vec_;

  bool IoFailed() const REQUIRES(lock_);

  // Guards the merge and read-ahead hand-over state below; cv_ signals its
  // changes.
  Mutex lock_;
  std::condition_variable cv_;
  std::mutex scratch_lock_;

  void* mapped_addr_ = nullptr;
  size_t total_mapped_addr_length_ = 0;

  std::vector<std::unique_ptr<ReadWorker>> worker_threads_;

  bool populate_data_from_cow_ = false;
  bool has_ordered_ops_ = false;
  bool ra_thread_started_ GUARDED_BY(lock_) = false;
  int ra_window_size_ = 0;
  MERGE_IO_TRANSITION io_state_ GUARDED_BY(lock_) = MERGE_IO_TRANSITION::INVALID;
  // Guards the read-ahead block map: readers look blocks up under their
  // group's mutex while read-ahead rebuilds it under the scratch lock.
  Mutex ra_map_lock_;
  std::unordered_map<uint64_t, const void*> read_ahead_buffer_map_ GUARDED_BY(ra_map_lock_);
  // The scratch area held a flushed window at start-up: the merge resumes
  // from it even when no commit was made yet (num_merge_ops 0).
  bool scratch_window_at_start_ = false;
  // Set once I/O is terminated, so that a paused merge wakes up and ends.
  bool pause_abort_ GUARDED_BY(pause_merge_lock_) = false;
  std::unique_ptr<MergeWorker> merge_thread_;
  std::unique_ptr<ReadAhead> read_ahead_thread_;
  std::unique_ptr<UpdateVerify> update_verify_;
  std::unordered_map<uint64_t, int> block_to_ra_index_;
  std::vector<std::unique_ptr<MergeGroupState>> merge_blk_state_;
  std::atomic<double> merge_completion_percentage_{0.0};

  bool merge_initiated_ GUARDED_BY(lock_) = false;
  bool merge_monitored_ GUARDED_BY(lock_) = false;
  std::atomic<bool> attached_{false};
  bool scratch_space_ = false;
  int num_worker_threads_ = 4;
  bool perform_verification_ = true;
  bool verification_ran_ = false;
  bool merge_resumed_ = false;
  bool merge_complete_ GUARDED_BY(lock_) = false;
  HandlerOptions options_;
  std::shared_ptr<IBlockServerOpener> block_server_opener_;

  // Guards the pause switch (and pause_abort_); pause_merge_cv_ signals it.
  Mutex pause_merge_lock_;
  bool pause_merge_ GUARDED_BY(pause_merge_lock_) = false;
  std::condition_variable pause_merge_cv_;
};

// Process helpers.
bool SetThreadPriority(int priority);
bool KernelSupportsIoUring();
// Kernel 5.6 or later, from a release text such as "6.12.4".
bool KernelReleaseSupportsIoUring(const char* release);

}  // namespace snapshot
}  // namespace torvane
