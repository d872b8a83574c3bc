/*
 * Keeps the list of snapshot device handlers, gives each started one its own thread, and limits
 * how many merge at once. A device is added, then started, and only then accepts a merge request;
 * the request goes into a queue that a single monitor thread drains as slots come free. A
 * handler's thread records its merge result, frees its slot and wakes the monitor when it ends.
 * The list, queue and counters are shared under lock_, and whoever takes an entry off the list
 * settles whether its thread is joined or detached.
 */
#include "handler/handler_manager.h"

#include <android-base/logging.h>
#include <android-base/properties.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace torvane {
namespace snapshot {

SnapshotHandlerManager::SnapshotHandlerManager() {
  // The eventfd is a counter: writes add to it and one read returns the sum and clears it. Several
  // wake-ups may therefore arrive as one, and a wake-up sent before the monitor blocks is not
  // lost.
  monitor_merge_event_fd_.reset(eventfd(0, EFD_CLOEXEC));
  if (monitor_merge_event_fd_ < 0) {
    PLOG(FATAL) << "monitor_merge_event_fd_: failed to create eventfd";
  }
}

SnapshotHandlerManager::~SnapshotHandlerManager() {
  // The monitor only waits for wake-ups: stop it before its eventfd closes.
  if (merge_monitor_.joinable()) {
    {
      MutexLock lock(lock_);
      stop_monitor_merge_thread_ = true;
    }
    WakeupMonitorMergeThread();
    merge_monitor_.join();
  }
  // Handler threads still running at the end of the process (a start-up
  // failure without JoinAllThreads) are left to the process exit.
  MutexLock lock(lock_);
  // Destroying a std::thread that is still joinable ends the process through std::terminate, hence
  // the detach.
  for (auto& h : dm_users_) {
    if (h->thread().joinable()) {
      h->thread().detach();
    } else if (!h->ThreadTerminated()) {
      h->ResetHandler();
    }
  }
}

// Call with lock_ held and keep it while using the iterator, since handler threads erase their own
// entries. An unknown name gives end().
SnapshotHandlerManager::HandlerList::iterator SnapshotHandlerManager::FindHandler(
    const std::string& misc_name) {
  return std::find_if(dm_users_.begin(), dm_users_.end(),
                      [&](const std::shared_ptr<HandlerThread>& h) { return h->device_name() == misc_name; });
}

std::shared_ptr<HandlerThread> SnapshotHandlerManager::AddHandler(
    const std::string& misc_name, const std::string& cow_device_path, const std::string& backing_device,
    const std::string& base_path_merge, std::shared_ptr<IBlockServerOpener> opener, HandlerOptions options) {
  // The handler is built and initialized before lock_ is taken, so slow set-up does not hold up
  // the other devices. The price is that a duplicate name is noticed only afterwards, and the new
  // handler is then dropped while the existing one stays untouched.
  auto handler = std::make_shared<SnapshotHandler>(cow_device_path, backing_device, misc_name,
                                                   base_path_merge, std::move(opener), options);
  if (!handler->InitCowDevice()) {
    LOG(ERROR) << "Failed to initialize Tarnoverd";
    return nullptr;
  }
  if (!handler->InitializeWorkers()) {
    LOG(ERROR) << "Failed to initialize workers";
    return nullptr;
  }
  auto entry = std::make_shared<HandlerThread>(std::move(handler), misc_name);
  MutexLock lock(lock_);
  if (FindHandler(misc_name) != dm_users_.end()) {
    LOG(ERROR) << "Handler already exists: " << misc_name;
    entry->ResetHandler();
    return nullptr;
  }
  dm_users_.push_back(entry);
  return entry;
}

bool SnapshotHandlerManager::StartHandler(const std::string& misc_name) {
  MutexLock lock(lock_);
  auto iter = FindHandler(misc_name);
  if (iter == dm_users_.end()) {
    LOG(ERROR) << "Could not find handler: " << misc_name;
    return false;
  }
  if (!(*iter)->handler() || (*iter)->handler()->IsAttached()) {
    LOG(ERROR) << "Tried to re-attach control device: " << misc_name;
    return false;
  }
  return StartHandler(*iter);
}

// The overload taking a name calls this with lock_ held. That matters for the assignment to
// thread(): the new thread may finish at once, but it needs lock_ before it touches its own thread
// object, which by then has been assigned.
bool SnapshotHandlerManager::StartHandler(const std::shared_ptr<HandlerThread>& entry) {
  if (entry->handler()->IsAttached()) {
    LOG(ERROR) << "Handler already attached";
    return false;
  }
  entry->handler()->SetAttached();
  entry->thread() = std::thread(&SnapshotHandlerManager::RunThread, this, entry);
  return true;
}

// An unknown name counts as success, so deleting twice is harmless. The lock is released before
// RemoveAndJoinHandler, which takes it itself; if the handler thread removes its own entry in
// between, that call finds nothing and also returns true.
bool SnapshotHandlerManager::DeleteHandler(const std::string& misc_name) {
  {
    MutexLock lock(lock_);
    auto iter = FindHandler(misc_name);
    if (iter == dm_users_.end()) {
      LOG(DEBUG) << "Could not find handler: " << misc_name;
      return true;
    }
    if (!(*iter)->ThreadTerminated() && (*iter)->handler()) {
      (*iter)->handler()->NotifyIOTerminated();
    }
  }
  return RemoveAndJoinHandler(misc_name);
}

bool SnapshotHandlerManager::RemoveAndJoinHandler(const std::string& misc_name) {
  std::shared_ptr<HandlerThread> entry;
  {
    MutexLock lock(lock_);
    auto iter = FindHandler(misc_name);
    if (iter == dm_users_.end()) return true;
    // The entry leaves the list before the join for two reasons. RunThread needs lock_ to finish,
    // so joining under the lock would deadlock, and a missing entry is how RunThread learns that
    // it must stay joinable.
    entry = std::move(*iter);
    dm_users_.erase(iter);
  }
  if (entry->thread().joinable()) {
    entry->thread().join();
  } else {
    entry->ResetHandler();  // never started
  }
  return true;
}

// The entry is passed by value so that it outlives its removal from the list, whichever side
// removes it.
void SnapshotHandlerManager::RunThread(std::shared_ptr<HandlerThread> entry) {
  LOG(INFO) << "Entering thread for handler: " << entry->device_name();
  pthread_setname_np(pthread_self(), "Handler");

  std::shared_ptr<SnapshotHandler> handler = entry->handler();
  if (!handler->Start()) {
    LOG(ERROR) << " Failed to launch all worker threads";
  }
  handler->CloseFds();
  const bool merge_started = handler->CheckMergeCompletionStatus();
  const bool merge_complete = handler->IsMergeComplete();
  const double merge_percent = handler->GetMergePercentage();
  handler->UnmapBufferRegion();
  LOG(INFO) << "Handler thread about to exit: " << entry->device_name();

  // Counters and list change in one locked section, so GetMergePercentage cannot count a device
  // both as running and as finished.
  MutexLock lock(lock_);
  if (merge_started) {
    if (merge_complete) {
      num_partitions_merge_complete_ += 1;
    } else {
      num_partitions_merge_ended_incomplete_ += 1;
      // The cap keeps an unfinished merge from reading as done: a lone device that ended
      // incomplete at 100 is reported as 99.99.
      merge_ended_incomplete_percent_sum_ += std::min(merge_percent, 99.99);
    }
    // Gives back the slot taken in MonitorMerge. The monitor may wake right away but waits for
    // lock_ until this function is done.
    active_merge_threads_ -= 1;
    WakeupMonitorMergeThread();
  }
  entry->SetThreadTerminated();
  auto iter = std::find(dm_users_.begin(), dm_users_.end(), entry);
  if (iter == dm_users_.end()) {
    // Someone took the entry out and waits to join this thread.
    entry->ResetHandler();
    LOG(INFO) << "Exiting handler thread to allow for join: " << entry->device_name();
    return;
  }
  LOG(INFO) << "Exiting handler thread and freeing resources: " << entry->device_name();
  // Nobody else holds this entry to join it, so the thread detaches itself before the last
  // reference goes.
  if (handler->IsAttached()) entry->thread().detach();
  entry->ResetHandler();
  dm_users_.erase(iter);
}

bool SnapshotHandlerManager::InitiateMerge(const std::string& misc_name) {
  MutexLock lock(lock_);
  auto iter = FindHandler(misc_name);
  if (iter == dm_users_.end()) {
    LOG(ERROR) << "Could not find handler: " << misc_name;
    return false;
  }
  return StartMerge(*iter);
}

bool SnapshotHandlerManager::StartMerge(const std::shared_ptr<HandlerThread>& entry) {
  const std::shared_ptr<SnapshotHandler>& handler = entry->handler();
  if (!handler || !handler->IsAttached()) {
    LOG(ERROR) << "Handler not attached to dm-user - Merge thread cannot be started";
    return false;
  }
  // A second request for the same device is a no-op: queueing it again
  // would count two active merges for one handler.
  if (handler->IsMergeMonitored()) {
    LOG(INFO) << "Merge already requested for: " << entry->device_name();
    return true;
  }
  handler->MonitorMerge();
  // The monitor is created on the first merge request; lock_, held by InitiateMerge, prevents a
  // second one.
  if (!merge_monitor_.joinable()) {
    merge_monitor_ = std::thread(&SnapshotHandlerManager::MonitorMerge, this);
  }
  merge_handlers_.push_back(entry);
  WakeupMonitorMergeThread();
  return true;
}

void SnapshotHandlerManager::WakeupMonitorMergeThread() {
  uint64_t notify = 1;
  ssize_t rc = TEMP_FAILURE_RETRY(write(monitor_merge_event_fd_.get(), &notify, sizeof(notify)));
  if (rc < 0) {
    PLOG(FATAL) << "failed to notify monitor merge thread";
  }
}

void SnapshotHandlerManager::MonitorMerge() {
  pthread_setname_np(pthread_self(), "Merge Monitor");
  while (true) {
    {
      MutexLock lock(lock_);
      if (stop_monitor_merge_thread_) break;
    }
    uint64_t testVal;
    ssize_t ret = TEMP_FAILURE_RETRY(read(monitor_merge_event_fd_.get(), &testVal, sizeof(testVal)));
    if (ret == -1) {
      PLOG(FATAL) << "Failed to read from eventfd";
    } else if (ret == 0) {
      LOG(FATAL) << "Hit EOF on eventfd";
    }
    MutexLock lock(lock_);
    LOG(INFO) << "MonitorMerge: active-merge-threads: " << active_merge_threads_;
    const uint32_t limit = android::base::GetUintProperty<uint32_t>("ro.virtual_ab.num_merge_threads", 2);
    // One wake-up may stand for several, so this starts as many merges as fit. With a limit of 2,
    // one active and three queued, one starts and two wait for the next wake-up.
    while (static_cast<uint32_t>(active_merge_threads_) < limit && !merge_handlers_.empty()) {
      auto entry = merge_handlers_.front();
      merge_handlers_.pop_front();
      // A skipped entry takes no slot, so the next in the queue can have it.
      if (!entry->handler()) {
        LOG(INFO) << "MonitorMerge: skipping deleted handler: " << entry->device_name();
        continue;
      }
      LOG(INFO) << "Starting merge for partition: " << entry->handler()->GetMiscName();
      entry->handler()->InitiateMerge();
      active_merge_threads_ += 1;
    }
  }
  MutexLock lock(lock_);
  LOG(INFO) << "Exiting MonitorMerge: size: " << merge_handlers_.size();
}

uint64_t SnapshotHandlerManager::GetNumSectors(const HandlerThread& entry) {
  return entry.handler() ? entry.handler()->GetNumSectors() : 0;
}

std::string SnapshotHandlerManager::GetMergeStatus(const std::string& misc_name) {
  MutexLock lock(lock_);
  auto iter = FindHandler(misc_name);
  if (iter == dm_users_.end()) {
    LOG(ERROR) << "Could not find handler: " << misc_name;
    return {};
  }
  return (*iter)->handler()->GetMergeStatus();
}

void SnapshotHandlerManager::JoinAllThreads() {
  HandlerList handlers;
  {
    MutexLock lock(lock_);
    handlers = std::move(dm_users_);
    dm_users_.clear();
  }
  // Handlers are joined while the monitor still runs, so a slot freed by one can still start a
  // queued merge in another.
  for (auto& h : handlers) {
    if (h->thread().joinable()) {
      h->thread().join();
    } else if (!h->ThreadTerminated()) {
      h->ResetHandler();  // added, never started
    }
  }
  if (merge_monitor_.joinable()) {
    {
      MutexLock lock(lock_);
      stop_monitor_merge_thread_ = true;
    }
    WakeupMonitorMergeThread();
    merge_monitor_.join();
  }
}

// Only notifies the handlers; joining and removal are left to other calls.
void SnapshotHandlerManager::TerminateMergeThreads() {
  MutexLock lock(lock_);
  for (auto& h : dm_users_) {
    if (!h->ThreadTerminated() && h->handler()) h->handler()->NotifyIOTerminated();
  }
}

double SnapshotHandlerManager::GetMergePercentage() {
  MutexLock lock(lock_);
  double sum = 0.0;
  int n = 0;
  for (auto& h : dm_users_) {
    if (h->handler() && h->handler()->IsAttached()) {
      sum += h->handler()->GetMergePercentage();
      n++;
    }
  }
  const int finished = num_partitions_merge_complete_ + num_partitions_merge_ended_incomplete_;
  const int total = n + finished;
  double percentage = 0.0;
  if (total != 0) {
    // Finished devices stay in the average after leaving the list. One running at 50, one complete
    // and one ended at 30 give (50 + 100 + 30) / 3 = 60. With no devices the result is 0.
    percentage = (sum + 100.0 * num_partitions_merge_complete_ + merge_ended_incomplete_percent_sum_) / total;
  }
  LOG(DEBUG) << "Merge %: " << percentage
             << " num_partitions_merge_complete_: " << num_partitions_merge_complete_
             << " total_partitions: " << total << " n: " << n;
  return percentage;
}

// One handler that is missing, unattached or unverified makes the whole answer false; an empty
// list gives true.
bool SnapshotHandlerManager::GetVerificationStatus() {
  MutexLock lock(lock_);
  for (auto& h : dm_users_) {
    if (!h->handler() || !h->handler()->IsAttached()) return false;
    if (!h->handler()->CheckPartitionVerification()) return false;
  }
  return true;
}

void SnapshotHandlerManager::PauseMerge() {
  MutexLock lock(lock_);
  for (auto& h : dm_users_) {
    if (!h->ThreadTerminated() && h->handler()) h->handler()->PauseMergeThreads();
  }
}

void SnapshotHandlerManager::ResumeMerge() {
  MutexLock lock(lock_);
  for (auto& h : dm_users_) {
    if (!h->ThreadTerminated() && h->handler()) h->handler()->ResumeMergeThreads();
  }
}

int SnapshotHandlerManager::ActiveMergeCount() {
  MutexLock lock(lock_);
  return active_merge_threads_;
}

}  // namespace snapshot
}  // namespace torvane
