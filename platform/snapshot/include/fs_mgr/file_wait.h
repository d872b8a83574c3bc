// Waiting for a file to appear.
#pragma once

#include <chrono>
#include <string>

namespace android {
namespace fs_mgr {

// Waits until path exists (a stat that succeeds), checking every 10 ms, for at
// most relative_timeout; milliseconds::max() waits without limit. True when
// the file exists. The path is used as given.
bool WaitForFile(const std::string& path, const std::chrono::milliseconds relative_timeout);

// Waits until path no longer exists.
bool WaitForFileDeleted(const std::string& path, const std::chrono::milliseconds relative_timeout);

}  // namespace fs_mgr
}  // namespace android
