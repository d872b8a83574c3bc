/*
 * Tries to create a two-entry ring once and turns the outcome into a skip reason for the suites.
 * The kernel check comes first, so a ring is attempted only where it passes.
 */
#include "snapshot/testing/io_uring_probe.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include "handler/snapshot_handler.h"
#include "merge/io_ring.h"

namespace torvane::snapshot::testing {

const std::string& IoUringMissingReason() {
  static const std::string reason = [] {
    if (!KernelSupportsIoUring()) return std::string("the kernel is older than 5.6");
    int err = 0;
    if (IoRing::Create(2, 0, &err) != nullptr) return std::string();
    const char* emulator = getenv("TORVANE_EMULATOR");
    // With this variable set, any error code counts as missing, not just the two tested below.
    if (emulator != nullptr && *emulator != '\0') {
      return std::string("the emulator does not run io_uring (") + strerror(-err) + ")";
    }
    if (err == -ENOSYS) return std::string("the kernel has no io_uring");
    if (err == -EPERM) return std::string("io_uring is switched off (kernel.io_uring_disabled)");
    return std::string();  // present but failing: the cases run and show it
  }();
  return reason;
}

}  // namespace torvane::snapshot::testing
