// Real process death during the merge: the merge runs in a child that is
// killed with SIGKILL at named points of the protocol, or after random
// delays; a fresh process must finish the merge with the right image.
#include <gtest/gtest.h>
#include <signal.h>
#include <torvane/testing/child_process.h>
#include <torvane/testing/watchdog.h>

#include <functional>
#include <random>

#include "merge/io_ring.h"
#include "merge_test_util.h"
#include "snapshot/testing/io_uring_probe.h"

namespace torvane::snapshot {
namespace {

using namespace std::chrono_literals;
using testing::MergeDevice;
using testing::Scenario;
using torvane::testing::ChildProcess;
using torvane::testing::Scaled;
using torvane::testing::Watchdog;

std::string ChildPath() { return std::string(MERGE_CHILD_PATH); }

class MergeCrashTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    if (GetParam() && !testing::IoUringMissingReason().empty())
      GTEST_SKIP() << testing::IoUringMissingReason();
  }
  // Runs the child; its exit code, or -signal. With kill_after, the child is
  // killed that long after it started, or after kill_when first held.
  int RunChild(MergeDevice& dev, const std::string& fault = "", std::chrono::milliseconds kill_after = {},
               const std::function<bool()>& kill_when = {}) {
    ChildProcess child;
    std::map<std::string, std::string> env;
    if (!fault.empty()) env["TORVANE_FAULT_POINT"] = fault;
    if (!child.Start(ChildPath(), {dev.cow_path(), dev.base_path(), GetParam() ? "uring" : "sync"}, env))
      return 99;
    if (kill_after.count() > 0) {
      if (kill_when)
        torvane::testing::WaitUntil([&] { return kill_when() || !child.Running(); }, Scaled(60s));
      std::this_thread::sleep_for(kill_after);
      child.Signal(SIGKILL);
    }
    auto rc = child.WaitExit(Scaled(120s));
    if (!rc) return 98;
    if (*rc != 0 && *rc != -SIGKILL) ADD_FAILURE() << child.Output();
    return *rc;
  }
  Watchdog dog_{Scaled(280s), "merge crash test"};
};

TEST_P(MergeCrashTest, KilledAtProtocolPoints) {
  const char* points[] = {
      "window-begin:1", "window-begin:3", "window-written:2",  "window-committed:1", "window-committed:5",
      "ra-publish:2",   "ra-flushed:3",   "replace-written:2", "replace-synced:1",   "replace-committed:1",
  };
  for (const char* point : points) {
    SCOPED_TRACE(point);
    Scenario s;
    s.replaces = 320;
    s.version = 2;  // single-block replace operations: several batches
    MergeDevice dev(s);
    EXPECT_EQ(RunChild(dev, point), -SIGKILL) << "the fault point was not reached";
    EXPECT_LT(dev.MergeOpsOnDisk(), dev.order().size());
    EXPECT_EQ(RunChild(dev), 0);
    EXPECT_TRUE(dev.base_file() == dev.expected()) << "base differs after resuming";
    EXPECT_EQ(dev.MergeOpsOnDisk(), dev.order().size());
  }
  // The run-by-run write point exists only in the synchronous window merge.
  if (!GetParam()) {
    MergeDevice dev(Scenario{});
    EXPECT_EQ(RunChild(dev, "window-run-written:20"), -SIGKILL);
    EXPECT_EQ(RunChild(dev), 0);
    EXPECT_TRUE(dev.base_file() == dev.expected());
  }
}

// Without a scratch area (version 1, or buffer_size 0) a read-ahead window
// lives in memory only: killed anywhere in a window, the merge resumes from
// the sources to the right image. (In-place xor operations, whose source is
// their own block, cannot be redone from it and are left out.)
TEST_P(MergeCrashTest, KilledWithoutAScratchArea) {
  struct Case {
    const char* name;
    uint16_t version;
    const char* point;
    bool sync_only;
  } cases[] = {
      {"v3, a batch of the shift chain", 3, "batch-written:5", false},
      {"v3, late in the shift chain", 3, "batch-written:30", false},
      {"v3, a window's last batch", 3, "window-written:1", false},
      {"v3, inside the shift chain", 3, "window-run-written:5", true},
      {"v3, the moves after the shift chain", 3, "window-run-written:41", true},
      {"v1, inside the shift chain", 1, "window-run-written:12", true},
      {"v1, a batch", 1, "batch-written:20", false},
  };
  for (const Case& c : cases) {
    if (c.sync_only && GetParam()) continue;
    SCOPED_TRACE(std::string(c.name) + " at " + c.point);
    Scenario s;
    s.version = c.version;
    s.buffer_size = 0;
    s.xors = 0;
    s.replaces = 64;
    MergeDevice dev(s);
    EXPECT_EQ(RunChild(dev, c.point), -SIGKILL) << "the fault point was not reached";
    EXPECT_LT(dev.MergeOpsOnDisk(), dev.order().size());
    EXPECT_EQ(RunChild(dev), 0);
    EXPECT_TRUE(dev.base_file() == dev.expected()) << "base differs after resuming";
    EXPECT_EQ(dev.MergeOpsOnDisk(), dev.order().size());
  }
}

TEST_P(MergeCrashTest, KilledAfterRandomDelays) {
  std::mt19937 rng(GetParam() ? 7 : 3);
  Scenario s;
  s.shift = 150;
  s.version = 2;
  s.replaces = 2500;
  s.blocks = 2800;
  MergeDevice dev(s);
  int killed = 0, mid_merge = 0;
  for (int i = 0; i < 8; i++) {
    // A random delay after the run's first commit, so that the kill lands
    // inside the merge however fast this machine is.
    const auto delay = std::chrono::milliseconds(1 + rng() % 30);
    const uint64_t before = dev.MergeOpsOnDisk();
    int rc = RunChild(dev, "", delay, [&] { return dev.MergeOpsOnDisk() > before; });
    if (rc == 0) break;
    EXPECT_EQ(rc, -SIGKILL);
    killed++;
    const uint64_t after = dev.MergeOpsOnDisk();
    if (after > before && after < dev.order().size()) mid_merge++;
  }
  RecordProperty("kills", killed);
  RecordProperty("kills_mid_merge", mid_merge);
  // Kills that never land inside a merge would test nothing.
  EXPECT_GT(killed, 0);
  EXPECT_GT(mid_merge, 0) << "no kill landed between two commits of a merge";
  EXPECT_EQ(RunChild(dev), 0);
  EXPECT_TRUE(dev.base_file() == dev.expected()) << "after " << killed << " kills";
}

INSTANTIATE_TEST_SUITE_P(Modes, MergeCrashTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? std::string("IoUring") : std::string("Sync");
                         });

}  // namespace
}  // namespace torvane::snapshot
