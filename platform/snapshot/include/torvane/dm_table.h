// The stand-in device-mapper table (libdm/dm.h) under the path root.
#pragma once

#include <libdm/dm.h>

#include <string>

namespace torvane {

// The table's folder for the current path root.
std::string DmTableDir();

// Maps a device: name -> device path, in state ACTIVE or SUSPENDED.
// REQUIRES: name is a single path component.
bool AddDmDevice(const std::string& name, const std::string& device_path,
                 android::dm::DmDeviceState state = android::dm::DmDeviceState::ACTIVE);

bool RemoveDmDevice(const std::string& name);

}  // namespace torvane
