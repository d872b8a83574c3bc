#include "torvane/paths.h"

#include <cstdlib>

namespace torvane {

std::string PathRoot() {
  const char* root = std::getenv(kRootEnv);
  if (root == nullptr) return {};
  std::string r(root);
  while (r.size() > 1 && r.back() == '/') r.pop_back();
  if (r == "/") return {};
  return r;
}

std::string MapPath(std::string_view device_path) {
  if (device_path.empty() || device_path.front() != '/') return std::string(device_path);
  return PathRoot() + std::string(device_path);
}

}  // namespace torvane
