/*
 * Finds the path of the daemon-alive indicator and writes "1" to it; the path is chosen afresh on
 * each notification from the device-mapper state.
 */
#include "snapshot/tarnoverd_client.h"

#include <android-base/logging.h>
#include <errno.h>
#include <fcntl.h>
#include <libdm/dm.h>
#include <unistd.h>

#include "torvane/paths.h"

namespace torvane {
namespace snapshot {
namespace {

constexpr char kScratchMetadataDir[] = "/mnt/scratch_ota_metadata_super";
constexpr char kMetadataOtaDir[] = "/metadata/ota/";
constexpr char kDaemonAliveIndicator[] = "daemon-alive-indicator";

}  // namespace

std::string TarnoverdClient::GetDaemonAliveIndicatorPath() {
  std::string scratch = kScratchMetadataDir;
  // The device is named like the last part of the mount directory, here
  // scratch_ota_metadata_super.
  std::string device = scratch.substr(scratch.rfind('/') + 1);
  auto& dm = android::dm::DeviceMapper::Instance();
  std::string dm_path;
  bool scratch_exists = dm.GetState(device) != android::dm::DmDeviceState::INVALID &&
                        dm.GetDmDevicePathByName(device, &dm_path);
  std::string dir = scratch_exists ? scratch + "/" + "ota/" : std::string(kMetadataOtaDir);
  return dir + kDaemonAliveIndicator;
}

void TarnoverdClient::NotifyTransitionDaemonIsReady() {
  const std::string path = GetDaemonAliveIndicatorPath();
  int fd;
  // Opening is tried again only when a signal interrupted it.
  do {
    fd = open(torvane::MapPath(path).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
  } while (fd < 0 && errno == EINTR);
  bool ok = fd >= 0;
  if (ok) {
    ssize_t n;
    do {
      n = write(fd, "1", 1);
    } while (n < 0 && errno == EINTR);
    ok = n == 1;
    // close stands first in the test so that the descriptor is closed even after a failed write; a
    // failed close also counts as a failure.
    ok = close(fd) == 0 && ok;
  }
  if (!ok) LOG(ERROR) << "Unable to write daemon alive indicator path: " << path;
}

}  // namespace snapshot
}  // namespace torvane
