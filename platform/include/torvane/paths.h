// Host path root.
//
// The deliverables use the device's fixed absolute paths ("/dev/socket/...",
// "/data/...", "/dev/block/by-name/..."). On this machine they live under a
// root folder named by the environment variable TORVANE_ROOT, so that tests
// and demonstrations point them at temporary folders. Unset (or empty), the
// mapping is the identity, as on the device.
#pragma once

#include <string>
#include <string_view>

namespace torvane {

inline constexpr const char kRootEnv[] = "TORVANE_ROOT";

// Returns the root folder, without a trailing slash; empty when unset.
std::string PathRoot();

// Maps a device path under the root. REQUIRES: device_path is absolute.
// A relative path is returned unchanged.
std::string MapPath(std::string_view device_path);

}  // namespace torvane
