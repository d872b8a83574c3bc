// Update verification: the partition name a device maps to, how the reading
// threads walk a device, reads through a real image file (io_uring and the
// synchronous fallback), and the refusals.
#include "verify/update_verify.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <torvane/dm_table.h>
#include <torvane/testing/log_capture.h>
#include <torvane/testing/temp_root.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "merge/io_ring.h"
#include "snapshot/testing/io_uring_probe.h"

namespace torvane::snapshot {
namespace {

using torvane::testing::LogCapture;
using torvane::testing::TempRoot;

constexpr uint64_t kMiB = 1024 * 1024;
constexpr uint64_t kGiB = 1024 * kMiB;

TEST(UpdateVerifyTest, PartitionNames) {
  struct Case {
    const char* device;
    const char* partition;
  } cases[] = {
      {"system_b-init", "system"},
      {"product_a-init", "product"},
      {"vbmeta_b-init", "vbmeta"},
      {"vbmeta", "vbmeta"},
      {"vbmeta_a", "vbmeta"},
      {"system_ext_b-init", "system_ext"},
      {"odm", "odm"},
      {"data_", "data_"},
      {"_b", "_b"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(UpdateVerify::PartitionNameOf(c.device), c.partition) << c.device;
  }
}

TEST(UpdateVerifyTest, ThreadPlans) {
  struct Case {
    uint64_t size;
    uint64_t read_size;
    uint32_t threads;
    std::vector<UpdateVerify::ThreadPlan> plans;
  } cases[] = {
      // Below 2 GiB: one thread, quarter-size reads, two in flight.
      {1 * kGiB, kMiB, 0, {{0, 1, 256 * 1024, 2}}},
      // Exactly 2 GiB: one thread, full-size reads, four in flight.
      {2 * kGiB, kMiB, 0, {{0, 1, kMiB, 4}}},
      // Above: three interleaved threads.
      {4 * kGiB, kMiB, 0, {{0, 3, kMiB, 4}, {kMiB, 3, kMiB, 4}, {2 * kMiB, 3, kMiB, 4}}},
      {4 * kGiB,
       kMiB,
       8,
       {{0, 8, kMiB, 4},
        {kMiB, 8, kMiB, 4},
        {2 * kMiB, 8, kMiB, 4},
        {3 * kMiB, 8, kMiB, 4},
        {4 * kMiB, 8, kMiB, 4},
        {5 * kMiB, 8, kMiB, 4},
        {6 * kMiB, 8, kMiB, 4},
        {7 * kMiB, 8, kMiB, 4}}},
      // A read size of 0 (handlers made through the socket) reads with the
      // default size instead of reading nothing.
      {1 * kGiB, 0, 0, {{0, 1, 256 * 1024, 2}}},
      // Quarter of a small read size is raised to one block.
      {8 * 4096, 4096, 0, {{0, 1, 4096, 2}}},
  };
  for (const Case& c : cases) {
    UpdateVerify v("dev", c.read_size, c.threads);
    auto plans = v.PlanThreads(c.size);
    ASSERT_EQ(plans.size(), c.plans.size()) << c.size << " " << c.threads;
    for (size_t i = 0; i < plans.size(); i++) {
      EXPECT_EQ(plans[i].start, c.plans[i].start) << i;
      EXPECT_EQ(plans[i].stride, c.plans[i].stride) << i;
      EXPECT_EQ(plans[i].read_size, c.plans[i].read_size) << i;
      EXPECT_EQ(plans[i].queue_depth, c.plans[i].queue_depth) << i;
    }
  }
}

class UpdateVerifyFileTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    sync_ = GetParam();
    if (!sync_ && !testing::IoUringMissingReason().empty()) GTEST_SKIP() << testing::IoUringMissingReason();
  }

  // An image file of size bytes, mapped as partition name.
  std::string MakePartition(const std::string& name, uint64_t size) {
    std::string path = root_.path() + "/" + name + ".img";
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    EXPECT_GE(fd, 0);
    std::string chunk(64 * 1024, '\0');
    for (size_t i = 0; i < chunk.size(); i++) chunk[i] = static_cast<char>(i * 7 + 3);
    for (uint64_t done = 0; done < size;) {
      size_t n = static_cast<size_t>(std::min<uint64_t>(chunk.size(), size - done));
      EXPECT_EQ(write(fd, chunk.data(), n), static_cast<ssize_t>(n));
      done += n;
    }
    close(fd);
    EXPECT_TRUE(torvane::AddDmDevice(name, path));
    return path;
  }

  std::unique_ptr<UpdateVerify> Verifier(const std::string& device, uint64_t read_size = kMiB,
                                         uint32_t threads = 0) {
    auto v = std::make_unique<UpdateVerify>(device, read_size, threads);
    v->set_force_sync(sync_);
    v->set_timeout(std::chrono::milliseconds(200));
    return v;
  }

  TempRoot root_;
  bool sync_ = false;
};

TEST_P(UpdateVerifyFileTest, ReadsThePartitionThrough) {
  struct Case {
    const char* device;
    const char* partition;
    uint64_t size;
    uint64_t read_size;
  } cases[] = {
      {"system_b-init", "system", 3 * kMiB + 4096, kMiB},
      {"vbmeta_b-init", "vbmeta", 64 * 1024, kMiB},
      {"product_a-init", "product", 5 * 4096, 4096},
      // Made through the socket: read size 0.
      {"odm_a-init", "odm", 2 * kMiB, 0},
  };
  for (const Case& c : cases) {
    MakePartition(c.partition, c.size);
    LogCapture log;
    auto v = Verifier(c.device, c.read_size);
    v->VerifyUpdatePartition();
    EXPECT_EQ(v->state(), UpdateVerify::kSucceeded) << c.device;
    EXPECT_TRUE(v->CheckPartitionVerification()) << c.device;
    EXPECT_TRUE(log.Contains(std::string("Partition verification success: ") + c.partition)) << c.device;
  }
}

TEST_P(UpdateVerifyFileTest, Refusals) {
  MakePartition("system", 64 * 1024);
  struct Case {
    const char* device;
    const char* message;
  } cases[] = {
      {"vendor_b-init", "Failed to find dm block device for vendor"},
      // "vbmeta" must not be looked up as "vbmet" nor verify another partition.
      {"vbmet_b-init", "Failed to find dm block device for vbmet"},
  };
  for (const Case& c : cases) {
    LogCapture log;
    auto v = Verifier(c.device);
    v->VerifyUpdatePartition();
    EXPECT_EQ(v->state(), UpdateVerify::kFailed) << c.device;
    EXPECT_FALSE(v->CheckPartitionVerification());
    EXPECT_TRUE(log.Contains(c.message)) << c.device;
  }
}

TEST_P(UpdateVerifyFileTest, UnalignedSizeFailsWithoutReading) {
  std::string path = MakePartition("system", 64 * 1024 + 512);
  LogCapture log;
  auto v = Verifier("system_a-init");
  v->VerifyUpdatePartition();
  EXPECT_EQ(v->state(), UpdateVerify::kFailed);
  EXPECT_TRUE(log.Contains("is not block aligned"));
  EXPECT_TRUE(log.Contains("verification failed"));
}

TEST_P(UpdateVerifyFileTest, ShortReadIsAFailure) {
  // The reads are planned for a device larger than the file: the last ones
  // come back short (or empty), which must not count as read.
  std::string path = MakePartition("system", 6 * 4096);
  LogCapture log;
  auto v = Verifier("system_a-init", 4096);
  UpdateVerify::ThreadPlan plan{0, 1, 4096, 2};
  EXPECT_FALSE(v->VerifyBlocks("system", path, plan, 8 * 4096));
  EXPECT_TRUE(log.Contains("short read"));
  EXPECT_TRUE(v->VerifyBlocks("system", path, plan, 6 * 4096));
}

TEST_P(UpdateVerifyFileTest, NoMappedDeviceAndNoResult) {
  LogCapture log;
  auto v = Verifier("system_a-init");
  // Never run: the check gives up after its time-out.
  EXPECT_FALSE(v->CheckPartitionVerification());
  v->VerifyUpdatePartition();
  EXPECT_EQ(v->state(), UpdateVerify::kFailed);
  EXPECT_TRUE(log.Contains("No dm-enabled block device is found."));
}

INSTANTIATE_TEST_SUITE_P(Modes, UpdateVerifyFileTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? std::string("Sync") : std::string("IoUring");
                         });

}  // namespace
}  // namespace torvane::snapshot
