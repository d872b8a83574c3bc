// Device-mapper, the part the snapshot daemon uses.
//
// On this machine there is no device-mapper: the table of mapped devices is
// kept under the path root, one file per device in
// MapPath("/dev/__dm__"), holding "<STATE> <device path>" (STATE is ACTIVE
// or SUSPENDED). Tests and demonstrations fill it with torvane/dm_table.h.
#pragma once

#include <map>
#include <string>

namespace android {
namespace dm {

enum class DmDeviceState { INVALID, SUSPENDED, ACTIVE };

class DeviceMapper {
 public:
  // The process-wide instance.
  static DeviceMapper& Instance();

  // INVALID when no device of that name is mapped.
  DmDeviceState GetState(const std::string& name) const;

  // The device's block device path ("/dev/block/dm-N" on the device). False
  // when no device of that name is mapped.
  bool GetDmDevicePathByName(const std::string& name, std::string* path);

  // Every mapped device: name -> block device path.
  std::map<std::string, std::string> FindDmPartitions();

 private:
  DeviceMapper() = default;
};

}  // namespace dm
}  // namespace android
