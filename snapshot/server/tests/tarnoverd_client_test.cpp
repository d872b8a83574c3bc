/*
 * Checks which directory the daemon-alive indicator goes to and how the file is written. A
 * temporary root stands in for the device's file system: the client works with device paths such
 * as /metadata/ota, and root.Map gives the real location to prepare and read back. The path is
 * asked for or prepared first, then NotifyTransitionDaemonIsReady writes the file, whose content
 * must be "1".
 */
#include "snapshot/tarnoverd_client.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "torvane/dm_table.h"
#include "torvane/testing/log_capture.h"
#include "torvane/testing/temp_root.h"
#include "torvane/testing/watchdog.h"

using torvane::testing::LogCapture;
using namespace std::chrono_literals;
using torvane::testing::TempRoot;
using torvane::testing::Watchdog;

namespace torvane {
namespace snapshot {
namespace {

// A file that cannot be opened reads as "", so a missing indicator fails the comparison with "1".
std::string Slurp(const std::string& path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

TEST(DaemonAliveIndicator, MetadataOrScratchDirectory) {
  Watchdog dog(10s, "alive indicator");
  TempRoot root;
  EXPECT_EQ(TarnoverdClient::GetDaemonAliveIndicatorPath(), "/metadata/ota/daemon-alive-indicator");
  torvane::testing::MakeDirs(root.Map("/metadata/ota"));
  TarnoverdClient().NotifyTransitionDaemonIsReady();
  EXPECT_EQ(Slurp(root.Map("/metadata/ota/daemon-alive-indicator")), "1");

  // A suspended scratch device exists too; an unmapped one does not.
  ASSERT_TRUE(torvane::AddDmDevice("scratch_ota_metadata_super", "/dev/block/dm-7",
                                   android::dm::DmDeviceState::SUSPENDED));
  // The same static call gave the /metadata path a moment ago, so the device must be looked up on
  // each call and not remembered.
  EXPECT_EQ(TarnoverdClient::GetDaemonAliveIndicatorPath(),
            "/mnt/scratch_ota_metadata_super/ota/daemon-alive-indicator");
  torvane::testing::MakeDirs(root.Map("/mnt/scratch_ota_metadata_super/ota"));
  TarnoverdClient().NotifyTransitionDaemonIsReady();
  EXPECT_EQ(Slurp(root.Map("/mnt/scratch_ota_metadata_super/ota/daemon-alive-indicator")), "1");
}

TEST(DaemonAliveIndicator, RewritesButNeverFollowsALink) {
  Watchdog dog(10s, "alive indicator");
  TempRoot root;
  LogCapture logs;
  root.WriteFile("/metadata/ota/daemon-alive-indicator", "stale content");
  TarnoverdClient().NotifyTransitionDaemonIsReady();
  EXPECT_EQ(Slurp(root.Map("/metadata/ota/daemon-alive-indicator")), "1");

  root.WriteFile("/elsewhere", "keep");
  std::string link = root.Map("/metadata/ota/daemon-alive-indicator");
  // symlink fails with EEXIST while the name is taken, so the regular file has to go first.
  ASSERT_EQ(unlink(link.c_str()), 0);
  ASSERT_EQ(symlink(root.Map("/elsewhere").c_str(), link.c_str()), 0);
  TarnoverdClient().NotifyTransitionDaemonIsReady();
  EXPECT_EQ(Slurp(root.Map("/elsewhere")), "keep");
  EXPECT_TRUE(
      logs.Contains("Unable to write daemon alive indicator path: /metadata/ota/daemon-alive-indicator"));
}

}  // namespace
}  // namespace snapshot
}  // namespace torvane
