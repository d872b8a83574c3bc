// Client-side helpers of the daemon: the daemon-alive indicator that the
// first-stage daemon writes before it waits for the socket hand-off.
#pragma once

#include <string>

namespace android {
namespace snapshot {

class TarnoverdClient {
 public:
  TarnoverdClient() = default;
  ~TarnoverdClient();
  TarnoverdClient(const TarnoverdClient&) = delete;
  TarnoverdClient& operator=(const TarnoverdClient&) = delete;

  // "daemon-alive-indicator" in "/mnt/scratch_ota_metadata_super/ota/" when
  // that device-mapper device exists, else in "/metadata/ota/" (a device path).
  static std::string GetDaemonAliveIndicatorPath();

  // Writes "1" to the indicator (created or truncated, symbolic links not
  // followed). A failure is logged; the caller goes on either way.
  void NotifyTransitionDaemonIsReady();

 private:
  int sockfd_ = -1;
};

}  // namespace snapshot
}  // namespace android
