// The partition's host path, through the platform's path root.
#include <cstring>
#include <string>

#include "brenquil_internal.h"
#include "torvane/paths.h"

extern "C" int brenquil_partition_path(char* buf, size_t size) {
  const std::string path = torvane::MapPath("/dev/block/by-name/factorydata");
  if (buf == nullptr || path.size() >= size) return 0;
  std::memcpy(buf, path.c_str(), path.size() + 1);
  return 1;
}
