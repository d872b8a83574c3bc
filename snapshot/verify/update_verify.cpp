/*
 * Checks an updated partition by reading its whole device and dropping the data: what counts is
 * that each read returns its full length. VerifyUpdatePartition maps the handler's name to a
 * device, VerifyPartition checks the sizes and starts one task per plan from PlanThreads, and each
 * task reads its share through io_uring or, where that is missing, with synchronous reads. The
 * verdict is kept in state_ under m_lock_, and CheckPartitionVerification waits on it from another
 * thread for a limited time.
 */
#include "verify/update_verify.h"

#include <android-base/logging.h>
#include <android-base/unique_fd.h>
#include <ext4_utils/ext4_utils.h>
#include <fcntl.h>
#include <libdm/dm.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <future>

#include "handler/snapshot_handler.h"
#include "merge/io_ring.h"

namespace torvane {
namespace snapshot {

using android::base::unique_fd;

namespace {
constexpr uint64_t kAlign = 4096;

// Frees what posix_memalign returned; free(nullptr) is harmless if the allocation never happened.
// A copy would free the same memory twice, so vectors of it are built at their final size.
struct AlignedBuffer {
  void* p = nullptr;
  ~AlignedBuffer() { free(p); }
};
}  // namespace

UpdateVerify::UpdateVerify(const std::string& misc_name, uint64_t verify_block_size,
                           uint32_t num_verification_threads)
    : misc_name_(misc_name), num_verification_threads_(num_verification_threads) {
  // Handlers made through the control socket carry a read size of 0: they
  // are read with the default size rather than counted as verified unread.
  read_size_ = verify_block_size == 0 ? kDefaultReadSize : verify_block_size;
}

std::string UpdateVerify::PartitionNameOf(const std::string& misc_name) {
  // Without a '-', find returns npos and substr keeps the whole name.
  std::string name = misc_name.substr(0, misc_name.find('-'));
  // Only a slot suffix is removed: trimming every trailing 'a', 'b' and '_'
  // would turn "vbmeta" into "vbmet".
  if (name.size() > 2 && name[name.size() - 2] == '_' && (name.back() == 'a' || name.back() == 'b')) {
    // "system_b-init" is cut to "system_b" above and to "system" here. The size test leaves a bare
    // "_b" as it is, since removing the suffix would leave an empty name.
    name.resize(name.size() - 2);
  }
  return name;
}

int UpdateVerify::state() {
  std::lock_guard<std::mutex> lock(m_lock_);
  return state_;
}

void UpdateVerify::SetState(int state) {
  {
    std::lock_guard<std::mutex> lock(m_lock_);
    state_ = state;
  }
  // Notifying after the lock is released lets a woken waiter take it at once.
  m_cv_.notify_all();
}

bool UpdateVerify::CheckPartitionVerification() {
  std::unique_lock<std::mutex> lock(m_lock_);
  // The predicate covers a verdict set before the wait began as well as spurious wake-ups. On
  // time-out the state is still kNotDone, which the return below reports as false.
  m_cv_.wait_for(lock, timeout_, [this] { return state_ != kNotDone; });
  return state_ == kSucceeded;
}

void UpdateVerify::VerifyUpdatePartition() {
  auto partitions = android::dm::DeviceMapper::Instance().FindDmPartitions();
  if (partitions.empty()) {
    LOG(ERROR) << Prefix() << "No dm-enabled block device is found.";
    SetState(kFailed);
    return;
  }
  const std::string name = PartitionNameOf(misc_name_);
  auto it = partitions.find(name);
  if (it == partitions.end()) {
    LOG(ERROR) << Prefix() << "Failed to find dm block device for " << name;
    SetState(kFailed);
    return;
  }
  // No SetState is needed on this path, because VerifyPartition sets kFailed itself before it
  // returns false.
  if (!VerifyPartition(name, it->second)) {
    LOG(ERROR) << Prefix() << "Partition: " << name << " Block-device: " << it->second
               << " verification failed";
  }
}

// Splits the device into interleaved shares. With 4 GiB, 1 MiB reads and three threads, the starts
// are 0, 1 and 2 MiB and the stride is 3, so the first thread reads at 0, 3 and 6 MiB. The shares
// cover everything only while the read size of a multi-thread plan equals the spacing of the
// starts, which is why reads are made smaller only when there is one thread.
std::vector<UpdateVerify::ThreadPlan> UpdateVerify::PlanThreads(uint64_t dev_sz) const {
  uint64_t n = num_verification_threads_ == 0 ? kMaxThreads : num_verification_threads_;
  if (dev_sz <= kThresholdSize) n = 1;
  uint64_t r = read_size_;
  uint32_t q = kQueueDepth;
  if (dev_sz < kThresholdSize) {
    r /= 4;
    q = 2;
  }
  // Rounds up to whole blocks and at least one: a read size of 4096 quartered to 1024 becomes 4096
  // again.
  r = std::max<uint64_t>(kAlign, (r + kAlign - 1) / kAlign * kAlign);
  std::vector<ThreadPlan> plans;
  // Stops early when a start would lie past the end of the device. The stride stays n, since the
  // shares left out would hold no data.
  for (uint64_t i = 0; i * read_size_ < dev_sz && i < n; i++) {
    plans.push_back({i * read_size_, n, r, q});
  }
  return plans;
}

bool UpdateVerify::VerifyPartition(const std::string& partition_name, const std::string& dm_block_device) {
  const auto start = std::chrono::steady_clock::now();
  LOG(INFO) << Prefix() << "VerifyPartition: " << partition_name << " Block-device: " << dm_block_device;
  // Each early exit goes through this, so a waiter in CheckPartitionVerification is woken at once
  // instead of sitting out its time-out.
  auto fail = [this] {
    SetState(kFailed);
    return false;
  };
  // O_DIRECT bypasses the page cache, so the reads go to the device instead of being answered from
  // memory.
  unique_fd fd(TEMP_FAILURE_RETRY(open(dm_block_device.c_str(), O_RDONLY | O_DIRECT | O_CLOEXEC)));
  if (fd < 0) {
    PLOG(ERROR) << Prefix() << "open failed: " << dm_block_device;
    return fail();
  }
  const uint64_t dev_sz = get_block_device_size(fd.get());
  if (dev_sz == 0) {
    PLOG(ERROR) << Prefix() << "Could not determine block device size: " << dm_block_device;
    return fail();
  }
  if (dev_sz % kAlign != 0) {
    LOG(ERROR) << Prefix() << "dev_sz: " << dev_sz << " is not block aligned";
    return fail();
  }
  // Every read size must be a whole number of blocks for O_DIRECT, and fit
  // one io_uring read.
  if (read_size_ % kAlign != 0 || read_size_ >= (1ULL << 31)) {
    LOG(ERROR) << Prefix() << "verify_block_size: " << read_size_
               << " is not a multiple of 4096 below 2147483648";
    return fail();
  }
  if (!KernelSupportsIoUring()) {
    LOG(INFO) << Prefix() << "Kernel does not support io_uring. Verifying with synchronous reads.";
  }
  std::vector<std::future<bool>> threads;
  for (const ThreadPlan& plan : PlanThreads(dev_sz)) {
    // The plan is captured by value because the loop variable is gone before the task ends. The
    // names can be captured by reference, as the futures are waited for before this method
    // returns.
    threads.emplace_back(
        std::async(std::launch::async, [this, &partition_name, &dm_block_device, plan, dev_sz] {
          return VerifyBlocks(partition_name, dm_block_device, plan, dev_sz);
        }));
  }
  bool ok = true;
  // get() stands first so that it runs for every task; with ok first, a failure would skip the
  // remaining waits here.
  for (auto& t : threads) ok = t.get() && ok;
  if (!ok) return fail();
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
  SetState(kSucceeded);
  LOG(INFO) << Prefix() << "Partition verification success: " << partition_name
            << " Block-device: " << dm_block_device << " Size: " << dev_sz << " Duration : " << ms << " ms";
  return true;
}

bool UpdateVerify::VerifyBlocks(const std::string& partition_name, const std::string& dm_block_device,
                                const ThreadPlan& plan, uint64_t dev_sz) {
  unique_fd fd(TEMP_FAILURE_RETRY(open(dm_block_device.c_str(), O_RDONLY | O_DIRECT | O_CLOEXEC)));
  if (fd < 0) {
    PLOG(ERROR) << Prefix() << "open failed: " << dm_block_device;
    return false;
  }
  LOG(DEBUG) << Prefix() << "VerifyBlocks: queue_depth: " << plan.queue_depth
             << " verify_block_size: " << plan.read_size << " dev_sz: " << dev_sz
             << " file_offset: " << plan.start << " skip_blocks: " << plan.stride;
  uint64_t total = 0;
  // Also serves as the out-parameter below, where it separates a missing io_uring, which leads to
  // the synchronous path, from a failed read, which is final.
  bool unsupported = force_sync_ || !KernelSupportsIoUring();
  if (!unsupported) {
    if (ReadBlocksIoUring(fd.get(), dm_block_device, plan, dev_sz, &total, &unsupported)) {
      LOG(DEBUG) << Prefix() << "Verification success with io_uring: " << dm_block_device
                 << " dev_sz: " << dev_sz << " partition_name: " << partition_name
                 << " total_read: " << total;
      return true;
    }
    if (!unsupported) return false;
  }
  total = 0;
  if (!ReadBlocksSync(fd.get(), dm_block_device, plan, dev_sz, &total)) return false;
  LOG(DEBUG) << Prefix() << "Verification success with synchronous reads: " << dm_block_device
             << " dev_sz: " << dev_sz << " partition_name: " << partition_name << " total_read: " << total;
  return true;
}

bool UpdateVerify::ReadBlocksIoUring(int fd, const std::string& dm_block_device, const ThreadPlan& plan,
                                     uint64_t dev_sz, uint64_t* total, bool* unsupported) {
  (void)dm_block_device;
  const uint32_t q = plan.queue_depth;
  int err = 0;
  auto ring = IoRing::Create(q, 0, &err);
  if (!ring) {
    // No io_uring at all (an emulator, or a kernel or filter without it):
    // the synchronous reads do the same work.
    if (err == -ENOSYS || err == -EPERM) {
      LOG(INFO) << Prefix() << "io_uring is not available: " << strerror(-err) << "; reading synchronously";
      *unsupported = true;
      return false;
    }
    // PLOG prints errno, while the ring reports its error as a negative code.
    errno = -err;
    PLOG(ERROR) << Prefix() << "Verify: io_uring_queue_init failed for queue_depth: " << q;
    return false;
  }
  std::vector<AlignedBuffer> buffers(q);
  std::vector<struct iovec> iovecs(q);
  for (uint32_t j = 0; j < q; j++) {
    if (posix_memalign(&buffers[j].p, kAlign, plan.read_size) != 0) {
      LOG(ERROR) << Prefix() << "posix_memalign failed";
      return false;
    }
    iovecs[j] = {buffers[j].p, static_cast<size_t>(plan.read_size)};
  }
  // Fixed reads refer to buffers registered beforehand, so this must come before the first
  // PrepReadFixed.
  int ret = ring->RegisterBuffers(iovecs);
  if (ret != 0) {
    LOG(ERROR) << Prefix() << "io_uring_register_buffers failed: " << ret;
    return false;
  }
  std::vector<uint32_t> lengths(q);
  std::vector<IoRing::Completion> cqes;
  uint64_t offset = plan.start;
  // Works in batches of up to q reads. Each batch is submitted and reaped before the next one
  // reuses the buffers.
  while (offset < dev_sz) {
    uint32_t queued = 0;
    for (uint32_t j = 0; j < q && offset < dev_sz; j++) {
      const uint64_t len = std::min<uint64_t>(plan.read_size, dev_sz - offset);
      // j picks the buffer and is also the tag by which a completion finds its expected length,
      // since completions may arrive in a different order.
      if (!ring->PrepReadFixed(fd, buffers[j].p, static_cast<unsigned>(len), offset, static_cast<int>(j),
                               j)) {
        PLOG(ERROR) << Prefix() << "PrepReadFixed failed";
        return false;
      }
      lengths[j] = static_cast<uint32_t>(len);
      // Skips the shares of the other threads. Only a read cut off by the end of the device is
      // shorter than read_size, and then even one len reaches dev_sz, so the loop ends.
      offset += len * plan.stride;
      *total += len;
      queued++;
    }
    ret = ring->SubmitAndWait(queued);
    if (ret < 0 || static_cast<uint32_t>(ret) != queued) {
      LOG(ERROR) << Prefix() << "SubmitAndWait failed: " << (ret < 0 ? strerror(-ret) : "short submission")
                 << " for: " << queued << " entries.";
      return false;
    }
    cqes.clear();
    ret = ring->Reap(queued, &cqes);
    if (ret < 0) {
      LOG(ERROR) << Prefix() << "PopCqe failed for: " << queued << " error: " << strerror(-ret);
      return false;
    }
    for (const IoRing::Completion& c : cqes) {
      if (c.res < 0) {
        LOG(ERROR) << Prefix() << "I/O failed: cqe->res: " << c.res;
        return false;
      }
      // A read that ends early did not cover its blocks.
      if (c.tag >= q || static_cast<uint32_t>(c.res) != lengths[c.tag]) {
        LOG(ERROR) << Prefix() << "I/O failed: short read: cqe->res: " << c.res
                   << " expected: " << (c.tag < q ? lengths[c.tag] : 0);
        return false;
      }
    }
  }
  return true;
}

bool UpdateVerify::ReadBlocksSync(int fd, const std::string& dm_block_device, const ThreadPlan& plan,
                                  uint64_t dev_sz, uint64_t* total) {
  AlignedBuffer buffer;
  if (posix_memalign(&buffer.p, kAlign, plan.read_size) != 0) {
    LOG(ERROR) << Prefix() << "posix_memalign failed";
    return false;
  }
  // Walks the same offsets as the io_uring path with one buffer and one read at a time; the queue
  // depth of the plan plays no part.
  for (uint64_t offset = plan.start; offset < dev_sz;) {
    const uint64_t len = std::min<uint64_t>(plan.read_size, dev_sz - offset);
    ssize_t n = TEMP_FAILURE_RETRY(pread(fd, buffer.p, len, static_cast<off_t>(offset)));
    if (n < 0) {
      PLOG(ERROR) << Prefix() << "read failed: " << dm_block_device << " at offset: " << offset;
      return false;
    }
    // len is never 0 here, so a pread that returns 0 at the end of the file also fails instead of
    // looping.
    if (static_cast<uint64_t>(n) != len) {
      LOG(ERROR) << Prefix() << "I/O failed: short read: " << n << " expected: " << len
                 << " at offset: " << offset;
      return false;
    }
    offset += len * plan.stride;
    *total += len;
  }
  return true;
}

}  // namespace snapshot
}  // namespace torvane
