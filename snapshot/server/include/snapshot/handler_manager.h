// What the control server needs of the table of snapshot devices.
//
// The control server (UserSnapshotServer) owns exactly one handler manager
// and one block-server factory and reaches them only through these
// interfaces; the manager itself lives in the handler library.
#pragma once

#include <stdint.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <utility>

#include "snapshot/block_server.h"

namespace torvane {
namespace snapshot {

// Per-device options, given by value to every handler and kept by it.
struct HandlerOptions {
  int32_t num_worker_threads = 0;
  bool use_iouring = false;
  bool o_direct = false;
  bool skip_verification = false;
  uint32_t cow_op_merge_size = 0;
  uint32_t verify_block_size = 0;
  uint32_t num_verify_threads = 0;
};

// One device's handler; defined by the handler library.
class SnapshotHandler;

// One device's entry in the manager's table, shared by the table, the merge
// queue and the thread that runs the handler.
class HandlerThread {
 public:
  HandlerThread(std::shared_ptr<SnapshotHandler> handler, std::string device_name)
      : handler_(std::move(handler)), device_name_(std::move(device_name)) {}

  std::thread& thread() { return thread_; }
  const std::shared_ptr<SnapshotHandler>& handler() const { return handler_; }
  // Drops the entry's reference to its handler (once its thread has ended).
  void ResetHandler() { handler_.reset(); }
  const std::string& device_name() const { return device_name_; }
  bool ThreadTerminated() const { return thread_terminated_.load(); }
  void SetThreadTerminated() { thread_terminated_.store(true); }

 private:
  std::thread thread_;
  std::shared_ptr<SnapshotHandler> handler_;
  const std::string device_name_;
  std::atomic<bool> thread_terminated_{false};
};

// The table of snapshot devices. Every operation that takes a device name
// finds the device by exact, case-sensitive name.
class ISnapshotHandlerManager {
 public:
  virtual ~ISnapshotHandlerManager() = default;

  // Creates and initialises the device's handler and adds it to the table,
  // not yet started. Nothing when the COW data cannot be read, the workers
  // cannot be made or the name is already in the table.
  virtual std::shared_ptr<HandlerThread> AddHandler(const std::string& device_name,
                                                    const std::string& cow_device_path,
                                                    const std::string& backing_device,
                                                    const std::string& base_path_merge,
                                                    std::shared_ptr<IBlockServerOpener> opener,
                                                    HandlerOptions options) = 0;

  // True when the device's handler thread was started; false for a name not
  // in the table or a handler already started.
  virtual bool StartHandler(const std::string& device_name) = 0;

  // Always true (a name not in the table counts as deleted); returns after
  // the device's thread has ended.
  virtual bool DeleteHandler(const std::string& device_name) = 0;

  // True when the merge was queued; false for a name not in the table or a
  // device whose handler was never started.
  virtual bool InitiateMerge(const std::string& device_name) = 0;

  // The size of the entry's base device in 512-byte sectors; 0 when the
  // device cannot be opened or measured, or the entry has no handler.
  virtual uint64_t GetNumSectors(const HandlerThread& entry) = 0;

  // The device's merge state as text; empty for a name not in the table.
  virtual std::string GetMergeStatus(const std::string& device_name) = 0;

  // Returns after every handler thread (and the merge monitor, if any) has
  // ended; the table is empty afterwards. May be called again: a later call
  // finds nothing left to join and returns at once.
  virtual void JoinAllThreads() = 0;

  // Tells every live handler to stop its I/O and merge.
  virtual void TerminateMergeThreads() = 0;

  // Merge progress over all devices, 0.0 to 100.0.
  virtual double GetMergePercentage() = 0;

  // True when every device has passed update verification (also when there
  // is no device).
  virtual bool GetVerificationStatus() = 0;

  virtual void DisableVerification() = 0;

  // Pauses or resumes every live handler's merge.
  virtual void PauseMerge() = 0;
  virtual void ResumeMerge() = 0;
};

}  // namespace snapshot
}  // namespace torvane
