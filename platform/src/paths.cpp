/*
 * Places absolute device paths under a root folder named by an environment variable, and creates
 * folder chains. The variable is read afresh for each absolute path, so a new root does not affect
 * strings mapped earlier. MakeDirs() does no mapping itself and expects a path that is already
 * mapped.
 */
#include "torvane/paths.h"

#include <android-base/logging.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>

#include "torvane/make_dirs.h"

namespace torvane {

std::string PathRoot() {
  const char* root = std::getenv(kRootEnv);
  if (root == nullptr) return {};
  std::string r(root);
  while (r.size() > 1 && r.back() == '/') r.pop_back();
  // Without this, "/dev/x" would become "//dev/x".
  if (r == "/") return {};
  return r;
}

std::string MapPath(std::string_view device_path) {
  if (device_path.empty() || device_path.front() != '/') return std::string(device_path);
  return PathRoot() + std::string(device_path);
}

bool MakeDirs(const std::string& path, mode_t mode) {
  if (path.empty()) {
    LOG(ERROR) << "MakeDirs: empty path";
    return false;
  }
  // Each prefix that ends before a '/', then the whole path.
  for (size_t end = path.find('/', 1);; end = path.find('/', end + 1)) {
    std::string part = path.substr(0, end);
    if (!part.empty() && part.back() != '/' && mkdir(part.c_str(), mode) != 0 && errno != EEXIST) {
      PLOG(ERROR) << "Failed to create folder " << part;
      return false;
    }
    if (end == std::string::npos) break;
  }
  struct stat st;
  // EEXIST is also what mkdir() reports for a plain file, so check that the result is a folder.
  if (stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    LOG(ERROR) << "Failed to create folder " << path << ": not a folder";
    return false;
  }
  return true;
}

}  // namespace torvane
