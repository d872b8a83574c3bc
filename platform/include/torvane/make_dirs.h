// Folder creation for the platform stand-ins and the test support.
#pragma once

#include <sys/types.h>

#include <string>

namespace torvane {

// Creates the folder path (a host path) and every missing parent. True when
// path is a folder afterwards; otherwise false, after one log line naming
// the part that could not be made.
bool MakeDirs(const std::string& path, mode_t mode = 0755);

}  // namespace torvane
