// Kernel uevent sockets, libcutils' interface (Debian's libcutils declares
// these but does not export them). A receive drops every message that is not
// the kernel's: sender port 0 and, with credentials, uid 0.

#include <cutils/uevent.h>
#include <errno.h>
#include <linux/netlink.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>

#include "torvane/uevent_source.h"

namespace {

std::atomic<int> gTestSource{-1};

bool IsTestSource(int socket) {
  int domain = 0;
  socklen_t len = sizeof domain;
  return getsockopt(socket, SOL_SOCKET, SO_DOMAIN, &domain, &len) == 0 && domain == AF_UNIX;
}

}  // namespace

namespace torvane {

void InstallUeventTestSource(int fd) {
  int old = gTestSource.exchange(fd);
  if (old >= 0) close(old);
}

}  // namespace torvane

extern "C" {

int uevent_open_socket(int buf_sz, bool passcred) {
  int test = gTestSource.exchange(-1);
  if (test >= 0) return test;

  int s = socket(PF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_KOBJECT_UEVENT);
  if (s < 0) return -1;
  // SO_RCVBUFFORCE needs CAP_NET_ADMIN; SO_RCVBUF is the fall-back.
  if (setsockopt(s, SOL_SOCKET, SO_RCVBUFFORCE, &buf_sz, sizeof buf_sz) != 0)
    setsockopt(s, SOL_SOCKET, SO_RCVBUF, &buf_sz, sizeof buf_sz);
  int on = passcred ? 1 : 0;
  setsockopt(s, SOL_SOCKET, SO_PASSCRED, &on, sizeof on);

  sockaddr_nl addr = {};
  addr.nl_family = AF_NETLINK;
  addr.nl_pid = 0;  // the kernel assigns the port
  addr.nl_groups = 0xffffffff;
  if (bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) < 0) {
    int saved = errno;
    close(s);
    errno = saved;
    return -1;
  }
  return s;
}

ssize_t uevent_kernel_recv(int socket, void* buffer, size_t length, bool require_group, uid_t* uid) {
  *uid = static_cast<uid_t>(-1);
  iovec iov = {buffer, length};
  sockaddr_nl addr = {};
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(ucred))];
  msghdr hdr = {};
  hdr.msg_name = &addr;
  hdr.msg_namelen = sizeof addr;
  hdr.msg_iov = &iov;
  hdr.msg_iovlen = 1;
  hdr.msg_control = control;
  hdr.msg_controllen = sizeof control;

  ssize_t n = recvmsg(socket, &hdr, 0);
  if (n <= 0) return n;
  if (IsTestSource(socket)) {
    *uid = 0;
    return n;
  }

  cmsghdr* cmsg = CMSG_FIRSTHDR(&hdr);
  if (cmsg == nullptr || cmsg->cmsg_level != SOL_SOCKET || cmsg->cmsg_type != SCM_CREDENTIALS) {
    // Credentials are required to tell the kernel from a user process.
    memset(buffer, 0, length);
    errno = EIO;
    return -1;
  }
  ucred cred;
  memcpy(&cred, CMSG_DATA(cmsg), sizeof cred);
  *uid = cred.uid;
  if (hdr.msg_namelen != sizeof addr || addr.nl_family != AF_NETLINK || addr.nl_pid != 0 || cred.uid != 0 ||
      (require_group && addr.nl_groups == 0)) {
    // Not from the kernel: ignore it.
    memset(buffer, 0, length);
    errno = EIO;
    return -1;
  }
  return n;
}

ssize_t uevent_kernel_multicast_uid_recv(int socket, void* buffer, size_t length, uid_t* uid) {
  return uevent_kernel_recv(socket, buffer, length, true, uid);
}

ssize_t uevent_kernel_multicast_recv(int socket, void* buffer, size_t length) {
  uid_t uid = static_cast<uid_t>(-1);
  return uevent_kernel_multicast_uid_recv(socket, buffer, length, &uid);
}

}  // extern "C"
