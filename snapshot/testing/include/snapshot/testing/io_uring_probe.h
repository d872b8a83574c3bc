// Whether the io_uring cases of a suite can run here. They skip only where
// io_uring is really missing (no such system call in the kernel or the
// emulator, or switched off); any other failure to make a ring is left to
// the case, which then fails.
#pragma once

#include <string>

namespace torvane::snapshot::testing {

// Why io_uring is missing here; "" when it is present (probed once per
// process).
const std::string& IoUringMissingReason();

}  // namespace torvane::snapshot::testing
