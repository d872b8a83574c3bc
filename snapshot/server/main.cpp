#include <android-base/logging.h>
#include <unistd.h>

#include <cstdio>

#include "daemon.h"
#include "torvane/device_logger.h"

int main(int argc, char** argv) {
  android::base::InitLogging(argv, torvane::DeviceLogger(), android::base::DefaultAborter);
  torvane::snapshot::Daemon& daemon = torvane::snapshot::Daemon::Instance();
  if (!daemon.StartDaemon(argc, argv)) {
    LOG(ERROR) << "Tarnoverd daemon failed to start";
    // Handlers started by earlier init messages may still run: end the
    // process without destroying what their threads use.
    fflush(stdout);
    fflush(stderr);
    _exit(1);
  }
  return 0;
}
