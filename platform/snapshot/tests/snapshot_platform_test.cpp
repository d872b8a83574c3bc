// The snapshot daemon's platform stand-ins: device-mapper table, file
// waiting, task profiles, block device sizes, dm-user control files.

#include <errno.h>
#include <ext4_utils/ext4_utils.h>
#include <fcntl.h>
#include <fs_mgr/file_wait.h>
#include <gtest/gtest.h>
#include <libdm/dm.h>
#include <processgroup/processgroup.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include "torvane/dm_table.h"
#include "torvane/dm_user.h"
#include "torvane/task_profiles.h"
#include "torvane/testing/fake_dm_user.h"
#include "torvane/testing/temp_root.h"
#include "torvane/testing/watchdog.h"

using namespace std::chrono_literals;
using android::dm::DeviceMapper;
using android::dm::DmDeviceState;
using torvane::testing::FakeDmUser;
using torvane::testing::TempRoot;
using torvane::testing::Watchdog;

namespace {

// Checks lookups by name for active, suspended, unparsable and missing devices, then the listing
// and removal.
TEST(DeviceMapperTable, StatesPathsAndPartitions) {
  Watchdog dog(30s, "device-mapper table");
  TempRoot root;
  DeviceMapper& dm = DeviceMapper::Instance();
  ASSERT_TRUE(torvane::AddDmDevice("system_b", "/dev/block/dm-1"));
  ASSERT_TRUE(torvane::AddDmDevice("vendor_b", "/dev/block/dm-2", DmDeviceState::SUSPENDED));
  // Written by hand, past AddDmDevice(), to get an entry whose first word is not a state. It has
  // to read as INVALID and stay out of the partition list.
  root.WriteFile("/dev/__dm__/garbled", "BROKEN /dev/block/dm-9\n");

  // A null path means that the path lookup must fail. The name with "../" would reach the entry of
  // system_b if it were joined to the folder unchecked, so it must be refused, not resolved.
  struct Case {
    const char* name;
    DmDeviceState state;
    const char* path;
  } cases[] = {
      {"system_b", DmDeviceState::ACTIVE, "/dev/block/dm-1"},
      {"vendor_b", DmDeviceState::SUSPENDED, "/dev/block/dm-2"},
      {"garbled", DmDeviceState::INVALID, nullptr},
      {"absent", DmDeviceState::INVALID, nullptr},
      {"../__dm__/system_b", DmDeviceState::INVALID, nullptr},
      {"", DmDeviceState::INVALID, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(dm.GetState(c.name), c.state);
    // The marker shows that a failed lookup leaves the caller's string alone.
    std::string path = "untouched";
    EXPECT_EQ(dm.GetDmDevicePathByName(c.name, &path), c.path != nullptr);
    EXPECT_EQ(path, c.path ? c.path : "untouched");
  }
  // A suspended device is still listed; only the garbled entry is left out.
  auto parts = dm.FindDmPartitions();
  EXPECT_EQ(parts, (std::map<std::string, std::string>{{"system_b", "/dev/block/dm-1"},
                                                       {"vendor_b", "/dev/block/dm-2"}}));
  ASSERT_TRUE(torvane::RemoveDmDevice("system_b"));
  EXPECT_EQ(dm.GetState("system_b"), DmDeviceState::INVALID);
  EXPECT_FALSE(torvane::AddDmDevice("a/b", "/x"));
}

TEST(WaitForFile, SeesALateFileAndKeepsItsBound) {
  TempRoot root;
  Watchdog dog(30s, "WaitForFile");
  // WaitForFile() is given the host path, so the device path is mapped here first.
  std::string path = root.Map("/late");
  auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(android::fs_mgr::WaitForFile(path, 50ms));
  // The steady clock is used on both sides, so a clock adjustment cannot fake or hide an early
  // return.
  EXPECT_GE(std::chrono::steady_clock::now() - start, 50ms);

  std::thread writer([&] {
    std::this_thread::sleep_for(30ms);
    root.WriteFile("/late", "x");
  });
  // Adding milliseconds::max() to the current time would overflow, so the wait has to treat it as
  // unbounded. The watchdog limits the test if the file is never seen.
  EXPECT_TRUE(android::fs_mgr::WaitForFile(path, std::chrono::milliseconds::max()));
  writer.join();
  // With a zero timeout the state still has to be checked once: a file that never existed already
  // counts as deleted.
  EXPECT_TRUE(android::fs_mgr::WaitForFileDeleted(root.Map("/never"), 0ms));
}

TEST(SetTaskProfiles, RecordsTheCallAndReturnsTheSetResult) {
  Watchdog dog(10s, "task profiles");
  // The call record outlives a single test, so start from an empty one or the count of 2 below
  // would depend on what ran before.
  torvane::ClearTaskProfileCalls();
  gid_t gid = getgid();
  EXPECT_TRUE(SetTaskProfiles(0, {"CPUSET_SP_BACKGROUND"}));
  torvane::SetTaskProfilesResult(false);
  EXPECT_FALSE(SetTaskProfiles(42, {"A", "B"}, true));
  // The result set above stays in force until it is changed, so put it back for later tests.
  torvane::SetTaskProfilesResult(true);
  auto calls = torvane::TaskProfileCalls();
  // Must be an ASSERT, since the lines below index both entries.
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].tid, 0);
  EXPECT_EQ(calls[0].profiles, std::vector<std::string>{"CPUSET_SP_BACKGROUND"});
  EXPECT_FALSE(calls[0].use_fd_cache);
  EXPECT_EQ(calls[1].tid, 42);
  EXPECT_TRUE(calls[1].use_fd_cache);
  // The recorded calls must not have changed the group of the test process.
  EXPECT_EQ(getgid(), gid);
}

TEST(BlockDeviceSize, RegularFilesMeasureAsTheirSize) {
  Watchdog dog(10s, "block device size");
  TempRoot root;
  root.WriteFile("/dev/block/base", std::string(12288, 'b'));
  int fd = open(root.Map("/dev/block/base").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(get_block_device_size(fd), 12288u);
  close(fd);

  // A pipe has no size to measure. Clearing errno first makes sure that ENOTBLK comes from this
  // call and not from an earlier one.
  int p[2];
  ASSERT_EQ(pipe(p), 0);
  errno = 0;
  EXPECT_EQ(get_block_device_size(p[0]), 0u);
  EXPECT_EQ(errno, ENOTBLK);
  close(p[0]);
  close(p[1]);
  EXPECT_EQ(get_block_device_size(-1), 0u);
}

TEST(DmUserControl, OpensAFileOrConnectsToTheFakeKernel) {
  TempRoot root;
  Watchdog dog(30s, "dm-user control");
  // A plain file is opened read-write, as a character device would be.
  root.WriteFile("/dev/dm-user/plain", "");
  int fd = torvane::OpenDmUserControl(root.Map("/dev/dm-user/plain"));
  ASSERT_GE(fd, 0);
  // F_GETFL also returns status flags, so mask them off before comparing the access mode.
  EXPECT_EQ(fcntl(fd, F_GETFL) & O_ACCMODE, O_RDWR);
  EXPECT_NE(fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
  close(fd);

  errno = 0;
  EXPECT_EQ(torvane::OpenDmUserControl(root.Map("/dev/dm-user/missing")), -1);
  EXPECT_EQ(errno, ENOENT);

  // From here on the name "snap" is served by a listening socket instead of a plain file, and the
  // same open call has to connect to it.
  FakeDmUser kernel("snap");
  ASSERT_TRUE(kernel.listening()) << kernel.LastError();
  int a = torvane::OpenDmUserControl(root.Map("/dev/dm-user/snap"));
  int b = torvane::OpenDmUserControl(root.Map("/dev/dm-user/snap"));
  ASSERT_GE(a, 0);
  ASSERT_GE(b, 0);
  // A connect can succeed before the listener has accepted it, so wait for the count instead of
  // reading it at once.
  EXPECT_TRUE(kernel.WaitForChannels(2, 10s));
  int type = 0;
  socklen_t len = sizeof type;
  ASSERT_EQ(getsockopt(a, SOL_SOCKET, SO_TYPE, &type, &len), 0);
  // Seqpacket sockets keep message boundaries, so one write arrives as one record, as the write
  // sizes of a response require.
  EXPECT_EQ(type, SOCK_SEQPACKET);

  // Removing the device ends the channels: the daemon's side reads EOF.
  kernel.Remove();
  char buf[40];
  EXPECT_EQ(read(a, buf, sizeof buf), 0);
  close(a);
  close(b);
}

}  // namespace
