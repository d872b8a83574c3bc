// Init's control sockets and local sockets, on the mapped "/dev/socket/".
//
// init creates a service's sockets, binds them at /dev/socket/<name> and
// passes each to the service in the environment variable
// ANDROID_SOCKET_<name>. These definitions take precedence over the host
// libcutils' ones, which know nothing of the path root.

#include <cutils/sockets.h>
#include <errno.h>
#include <stddef.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <string>

#include "torvane/paths.h"

namespace {

// Fills addr for name in namespace ns; false when it does not fit.
bool MakeAddress(const char* name, int ns, sockaddr_un* addr, socklen_t* len) {
  memset(addr, 0, sizeof *addr);
  addr->sun_family = AF_LOCAL;
  std::string path;
  size_t offset = 0;
  switch (ns) {
    case ANDROID_SOCKET_NAMESPACE_ABSTRACT:
      offset = 1;  // leading NUL: the abstract namespace
      path = name;
      break;
    case ANDROID_SOCKET_NAMESPACE_RESERVED:
      path = torvane::MapPath(std::string("/dev/socket/") + name);
      break;
    case ANDROID_SOCKET_NAMESPACE_FILESYSTEM:
      path = name[0] == '/' ? torvane::MapPath(name) : std::string(name);
      break;
    default:
      return false;
  }
  if (offset + path.size() >= sizeof addr->sun_path) return false;
  memcpy(addr->sun_path + offset, path.data(), path.size());
  *len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + offset + path.size() + (offset ? 0 : 1));
  return true;
}

}  // namespace

extern "C" {

int android_get_control_socket(const char* name) {
  std::string key = std::string(ANDROID_SOCKET_ENV_PREFIX) + name;
  for (char& c : key) {
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) c = '_';
  }
  const char* value = getenv(key.c_str());
  if (value == nullptr || *value == '\0') return -1;
  char* end = nullptr;
  errno = 0;
  long fd = strtol(value, &end, 10);
  if (errno != 0 || *end != '\0' || fd < 0 || fd > 1 << 20) return -1;
  struct stat st;
  if (fstat(static_cast<int>(fd), &st) != 0 || !S_ISSOCK(st.st_mode)) return -1;
  // A socket bound at a path must be the one init made for this name.
  sockaddr_un bound;
  socklen_t bound_len = sizeof bound;
  if (getsockname(static_cast<int>(fd), reinterpret_cast<sockaddr*>(&bound), &bound_len) == 0 &&
      bound.sun_family == AF_LOCAL && bound_len > offsetof(sockaddr_un, sun_path) &&
      bound.sun_path[0] != '\0') {
    std::string expected = torvane::MapPath(std::string("/dev/socket/") + name);
    if (expected != bound.sun_path) return -1;
  }
  return static_cast<int>(fd);
}

int socket_local_server_bind(int s, const char* name, int namespaceId) {
  sockaddr_un addr;
  socklen_t len;
  if (!MakeAddress(name, namespaceId, &addr, &len)) return -1;
  if (addr.sun_path[0] != '\0') unlink(addr.sun_path);
  int on = 1;
  setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  if (bind(s, reinterpret_cast<sockaddr*>(&addr), len) < 0) return -1;
  return s;
}

int socket_local_server(const char* name, int namespaceId, int type) {
  int s = socket(AF_LOCAL, type | SOCK_CLOEXEC, 0);
  if (s < 0) return -1;
  if (socket_local_server_bind(s, name, namespaceId) < 0) {
    close(s);
    return -1;
  }
  if ((type & 0xf) == SOCK_STREAM || (type & 0xf) == SOCK_SEQPACKET) {
    if (listen(s, 4) < 0) {
      close(s);
      return -1;
    }
  }
  return s;
}

int socket_local_client_connect(int fd, const char* name, int namespaceId, int /*type*/) {
  sockaddr_un addr;
  socklen_t len;
  if (!MakeAddress(name, namespaceId, &addr, &len)) return -1;
  int rc;
  do {
    rc = connect(fd, reinterpret_cast<sockaddr*>(&addr), len);
  } while (rc < 0 && errno == EINTR);
  return rc < 0 ? -1 : fd;
}

int socket_local_client(const char* name, int namespaceId, int type) {
  int s = socket(AF_LOCAL, type | SOCK_CLOEXEC, 0);
  if (s < 0) return -1;
  if (socket_local_client_connect(s, name, namespaceId, type) < 0) {
    close(s);
    return -1;
  }
  return s;
}

}  // extern "C"
