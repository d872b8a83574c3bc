/*
 * Picks the kernel logger on Android builds and standard error elsewhere.
 */
#include "torvane/device_logger.h"

namespace torvane {

android::base::LogFunction DeviceLogger() {
#if defined(__ANDROID__)
  return android::base::KernelLogger;
#else
  return android::base::StderrLogger;
#endif
}

}  // namespace torvane
