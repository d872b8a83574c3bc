// The maker's system-control client (libhelvatrix): properties on the
// shared property store, sysfs writes, the boot environment. One instance
// per process.
//
// Here the system-control service behind it is modelled in the calling
// process: properties go to the platform's property store, a sysfs write
// writes the node's file under the path root and appends to an ordered
// write log (a node takes successive commands, so the log keeps them all),
// and the boot environment is one file under the path root, so a value
// outlives the process that set it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class HelvatrixClient {
 public:
  static HelvatrixClient* getInstance();

  // "1", "y", "yes", "true", "on" are true; "0", "n", "no", "false", "off"
  // false; anything else, or no value, the default.
  bool getPropertyBoolean(const char* key, bool defaultValue);
  // A decimal (or 0x hexadecimal) value, else the default.
  int32_t getPropertyInt(const char* key, int32_t defaultValue);
  std::string getPropertyString(const char* key, const char* defaultValue);
  bool setProperty(const char* key, const char* value);

  // Writes `value` to the node (false for a null or relative path or a node
  // that cannot be written) and logs the write.
  bool writeSysfs(const char* path, const char* value);
  bool readSysfs(const char* path, std::string& value);

  // Boot-environment variables ("ubootenv.var.<name>"). A name or value
  // holding a newline or '=' in the name is refused.
  bool setBootEnv(const char* key, const char* value);
  // The value, or the default when unset.
  std::string getBootEnv(const char* key, const char* defaultValue = "");

 private:
  HelvatrixClient() = default;
};

namespace helvatrix {

// Device paths of the model's files (under the path root).
inline constexpr const char* kSysfsWriteLog = "/data/vendor/helvatrix/sysfs_writes.log";
inline constexpr const char* kBootEnvFile = "/data/vendor/helvatrix/bootenv";

// Test hooks: the sysfs writes in order ("<node>\t<value>"), and forgetting
// them.
struct SysfsWrite {
  std::string path;
  std::string value;
};
std::vector<SysfsWrite> sysfsWrites();
void clearSysfsWrites();

}  // namespace helvatrix
