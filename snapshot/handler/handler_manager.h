// The table of served snapshot devices, one handler thread each, and the
// merge monitor that starts queued merges up to a configured number at once.
#pragma once

#include <android-base/unique_fd.h>

#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "handler/snapshot_handler.h"
#include "snapshot/handler_manager.h"

namespace torvane {
namespace snapshot {

class SnapshotHandlerManager final : public ISnapshotHandlerManager {
 public:
  SnapshotHandlerManager();
  ~SnapshotHandlerManager() override;

  std::shared_ptr<HandlerThread> AddHandler(const std::string& misc_name, const std::string& cow_device_path,
                                            const std::string& backing_device,
                                            const std::string& base_path_merge,
                                            std::shared_ptr<IBlockServerOpener> opener,
                                            HandlerOptions options) override;
  bool StartHandler(const std::string& misc_name) override;
  bool DeleteHandler(const std::string& misc_name) override;
  bool InitiateMerge(const std::string& misc_name) override;
  uint64_t GetNumSectors(const HandlerThread& entry) override;
  std::string GetMergeStatus(const std::string& misc_name) override;
  void JoinAllThreads() override;
  void TerminateMergeThreads() override;
  double GetMergePercentage() override;
  bool GetVerificationStatus() override;
  void DisableVerification() override { perform_verification_ = false; }
  void PauseMerge() override;
  void ResumeMerge() override;

  // Active merges right now (for tests and logs).
  int ActiveMergeCount();

 private:
  using HandlerList = std::vector<std::shared_ptr<HandlerThread>>;

  bool StartHandler(const std::shared_ptr<HandlerThread>& entry) REQUIRES(lock_);
  bool StartMerge(const std::shared_ptr<HandlerThread>& entry) REQUIRES(lock_);
  void RunThread(std::shared_ptr<HandlerThread> entry);
  void MonitorMerge();
  void WakeupMonitorMergeThread();
  bool RemoveAndJoinHandler(const std::string& misc_name);
  HandlerList::iterator FindHandler(const std::string& misc_name) REQUIRES(lock_);

  // Guards the table, the merge queue and the merge counts.
  Mutex lock_;
  HandlerList dm_users_ GUARDED_BY(lock_);
  bool stop_monitor_merge_thread_ GUARDED_BY(lock_) = false;
  int active_merge_threads_ GUARDED_BY(lock_) = 0;
  std::thread merge_monitor_;
  int num_partitions_merge_complete_ GUARDED_BY(lock_) = 0;
  // Merges whose handler ended before the merge was complete (failed or
  // interrupted): they count with the progress they had, never as done.
  int num_partitions_merge_ended_incomplete_ GUARDED_BY(lock_) = 0;
  double merge_ended_incomplete_percent_sum_ GUARDED_BY(lock_) = 0.0;
  std::deque<std::shared_ptr<HandlerThread>> merge_handlers_ GUARDED_BY(lock_);
  android::base::unique_fd monitor_merge_event_fd_;
  bool perform_verification_ = true;
};

}  // namespace snapshot
}  // namespace torvane
