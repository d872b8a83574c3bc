// The logger of the platform's daemons.
#pragma once

#include <android-base/logging.h>

namespace torvane {

// The kernel logger on the device. On this machine, standard error: a host
// build must never write to this machine's /dev/kmsg.
android::base::LogFunction DeviceLogger();

}  // namespace torvane
