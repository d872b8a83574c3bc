// Device-mapper over a table of files under the path root.

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <libdm/dm.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "torvane/dm_table.h"
#include "torvane/make_dirs.h"
#include "torvane/paths.h"

namespace torvane {
namespace {

// Refusing a slash keeps every entry directly inside the table's folder. Refusing a leading dot
// also keeps the temporary files of AddDmDevice() from being taken for devices.
bool ValidName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
         name[0] != '.';
}

struct Entry {
  android::dm::DmDeviceState state = android::dm::DmDeviceState::INVALID;
  std::string path;
};

// Parses one table file. "ACTIVE /dev/block/dm-3" splits at the first space into the state and the
// path, so a path may itself contain spaces. A bad name, an unreadable or empty file, a missing
// space or an unknown state all leave the entry INVALID, which callers treat as not mapped.
Entry ReadEntry(const std::string& name) {
  Entry e;
  if (!ValidName(name)) return e;
  std::string file = DmTableDir() + "/" + name;
  int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return e;
  char buf[4096];
  ssize_t n;
  do {
    n = read(fd, buf, sizeof buf - 1);
  } while (n < 0 && errno == EINTR);
  close(fd);
  if (n <= 0) return e;
  std::string text(buf, static_cast<size_t>(n));
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  size_t space = text.find(' ');
  if (space == std::string::npos) return e;
  std::string state = text.substr(0, space);
  if (state == "ACTIVE") {
    e.state = android::dm::DmDeviceState::ACTIVE;
  } else if (state == "SUSPENDED") {
    e.state = android::dm::DmDeviceState::SUSPENDED;
  } else {
    return e;
  }
  e.path = text.substr(space + 1);
  return e;
}

}  // namespace

std::string DmTableDir() { return MapPath("/dev/__dm__"); }

bool AddDmDevice(const std::string& name, const std::string& device_path, android::dm::DmDeviceState state) {
  if (!ValidName(name) || state == android::dm::DmDeviceState::INVALID) return false;
  std::string dir = DmTableDir();
  if (!MakeDirs(dir)) return false;
  std::string text =
      (state == android::dm::DmDeviceState::ACTIVE ? "ACTIVE " : "SUSPENDED ") + device_path + "\n";
  // The text is written beside its target and renamed over it, so a reader finds either the old
  // entry or the complete new one, and mapping an existing name replaces it.
  std::string tmp = dir + "/." + name + ".tmp";
  FILE* f = fopen(tmp.c_str(), "we");
  if (f == nullptr) return false;
  bool ok = fwrite(text.data(), 1, text.size(), f) == text.size();
  // Buffered data may fail to reach the file only at close, so that result counts too. fclose
  // comes first in the condition so that the file is closed even after a failed write.
  ok = fclose(f) == 0 && ok;
  ok = ok && rename(tmp.c_str(), (dir + "/" + name).c_str()) == 0;
  if (!ok) unlink(tmp.c_str());
  return ok;
}

bool RemoveDmDevice(const std::string& name) {
  if (!ValidName(name)) return false;
  return unlink((DmTableDir() + "/" + name).c_str()) == 0;
}

}  // namespace torvane

namespace android {
namespace dm {

DeviceMapper& DeviceMapper::Instance() {
  static DeviceMapper instance;
  return instance;
}

DmDeviceState DeviceMapper::GetState(const std::string& name) const { return torvane::ReadEntry(name).state; }

bool DeviceMapper::GetDmDevicePathByName(const std::string& name, std::string* path) {
  torvane::Entry e = torvane::ReadEntry(name);
  if (e.state == DmDeviceState::INVALID) return false;
  *path = e.path;
  return true;
}

// A missing folder gives an empty map, the same as a table without devices.
std::map<std::string, std::string> DeviceMapper::FindDmPartitions() {
  std::map<std::string, std::string> out;
  DIR* dir = opendir(torvane::DmTableDir().c_str());
  if (dir == nullptr) return out;
  while (dirent* d = readdir(dir)) {
    std::string name = d->d_name;
    // This also filters the listing: "." and "..", temporary files and entries removed since
    // readdir come back INVALID.
    torvane::Entry e = torvane::ReadEntry(name);
    if (e.state != DmDeviceState::INVALID) out[name] = e.path;
  }
  closedir(dir);
  return out;
}

}  // namespace dm
}  // namespace android
