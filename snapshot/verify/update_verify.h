// Update verification: every block of the updated partition is read once
// through its device-mapper block device (O_DIRECT, io_uring, with plain
// reads where the kernel has no io_uring), and the result is kept for the
// "update-verify" command.
#pragma once

#include <stdint.h>
#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

namespace torvane {
namespace snapshot {

class UpdateVerify {
 public:
  enum State : int { kNotDone = 0, kFailed = 1, kSucceeded = 2 };

  // How one reading thread walks the device.
  struct ThreadPlan {
    uint64_t start;        // first byte read
    uint64_t stride;       // chunks advanced after each read (thread count)
    uint64_t read_size;    // bytes per read
    uint32_t queue_depth;  // reads in flight
  };

  UpdateVerify(const std::string& misc_name, uint64_t verify_block_size, uint32_t num_verification_threads);

  // Runs the verification of the partition behind the device name.
  void VerifyUpdatePartition();
  // Waits (at most the verification time-out) for a result; true only when
  // the partition was read through without error.
  bool CheckPartitionVerification();

  bool VerifyPartition(const std::string& partition_name, const std::string& dm_block_device);
  bool VerifyBlocks(const std::string& partition_name, const std::string& dm_block_device,
                    const ThreadPlan& plan, uint64_t dev_sz);

  // The mapped partition that serves a device name: the part before the
  // first '-', without its slot suffix ("_a" or "_b").
  static std::string PartitionNameOf(const std::string& misc_name);
  // The reading threads for a device of dev_sz bytes.
  std::vector<ThreadPlan> PlanThreads(uint64_t dev_sz) const;

  int state();
  // The partition is not read through this run (a resumed merge): the
  // result is a failure at once, not after the time-out.
  void SetNotVerified() { SetState(kFailed); }
  void set_timeout(std::chrono::milliseconds timeout) { timeout_ = timeout; }
  // Reads with plain pread even where io_uring works (tests of the fallback).
  void set_force_sync(bool force) { force_sync_ = force; }

  static constexpr uint64_t kDefaultReadSize = 1048576;
  static constexpr uint64_t kThresholdSize = 2147483648ULL;
  static constexpr int kMaxThreads = 3;
  static constexpr int kQueueDepth = 4;

 private:
  void SetState(int state);
  bool ReadBlocksIoUring(int fd, const std::string& dm_block_device, const ThreadPlan& plan, uint64_t dev_sz,
                         uint64_t* total, bool* unsupported);
  bool ReadBlocksSync(int fd, const std::string& dm_block_device, const ThreadPlan& plan, uint64_t dev_sz,
                      uint64_t* total);
  std::string Prefix() const { return misc_name_ + ": "; }

  std::string misc_name_;
  int state_ = kNotDone;
  std::mutex m_lock_;
  std::condition_variable m_cv_;
  uint64_t read_size_;
  uint32_t num_verification_threads_;
  std::chrono::milliseconds timeout_{10000};
  bool force_sync_ = false;
};

}  // namespace snapshot
}  // namespace torvane
