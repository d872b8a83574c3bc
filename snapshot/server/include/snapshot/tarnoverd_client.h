// Client-side helpers of the daemon: the daemon-alive indicator that the
// first-stage daemon writes before it waits for the socket hand-off.
#pragma once

#include <string>

namespace torvane {
namespace snapshot {

class TarnoverdClient {
 public:
  // "daemon-alive-indicator" in "/mnt/scratch_ota_metadata_super/ota/" when
  // that device-mapper device exists, else in "/metadata/ota/" (a device path).
  static std::string GetDaemonAliveIndicatorPath();

  // Writes "1" to the indicator (created or truncated, symbolic links not
  // followed). A failure is logged; the caller goes on either way.
  void NotifyTransitionDaemonIsReady();
};

}  // namespace snapshot
}  // namespace torvane
