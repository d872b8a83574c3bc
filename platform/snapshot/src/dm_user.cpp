/*
 * Opens a dm-user control path as a connected socket when a socket lives there, and as an ordinary
 * file otherwise, so callers use one descriptor either way.
 */
#include "torvane/dm_user.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace torvane {

bool SizeDmUserChannel(int fd) {
  int size = kDmUserChannelBuffer;
  // Forced when permitted, so that a 1 MiB response fits whatever
  // net.core.wmem_max says; plain otherwise.
  if (setsockopt(fd, SOL_SOCKET, SO_SNDBUFFORCE, &size, sizeof size) == 0) return true;
  return setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof size) == 0;
}

int OpenDmUserControl(const std::string& path) {
  struct stat st;
  // A failed stat also goes to open, which then sets the errno the caller sees.
  if (stat(path.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode)) return open(path.c_str(), O_RDWR | O_CLOEXEC);
  sockaddr_un addr;
  memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  // Equality is refused as well, to keep a byte for the terminating zero.
  if (path.size() >= sizeof addr.sun_path) {
    errno = ENAMETOOLONG;
    return -1;
  }
  memcpy(addr.sun_path, path.data(), path.size());
  int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (!SizeDmUserChannel(fd)) {
    // close may change errno, so the cause of the failure is kept across it.
    int saved = errno;
    close(fd);
    errno = saved;
    return -1;
  }
  int rc;
  do {
    rc = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    int saved = errno;
    close(fd);
    errno = saved;
    return -1;
  }
  return fd;
}

}  // namespace torvane
