/*
 * Feeds datagrams to a uevent listener over a socket pair: Reinstall hands one end to
 * InstallUeventTestSource and keeps the other for Send.
 */
#include "torvane/testing/uevent_sender.h"

#include <sys/socket.h>
#include <unistd.h>

#include "torvane/uevent_source.h"

namespace torvane::testing {

UeventSender::UeventSender() { Reinstall(); }

UeventSender::~UeventSender() {
  InstallUeventTestSource(-1);
  if (send_fd_ >= 0) close(send_fd_);
}

void UeventSender::Reinstall() {
  if (send_fd_ >= 0) close(send_fd_);
  // Stays -1 if socketpair fails, which makes Send return false.
  send_fd_ = -1;
  int fds[2];
  if (socketpair(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0, fds) != 0) return;
  // A datagram of up to 4 KiB must fit whole.
  int size = 1 << 16;
  // Unix datagrams waiting to be read count against the sender's buffer, so the sending end is
  // enlarged.
  setsockopt(fds[1], SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
  InstallUeventTestSource(fds[0]);
  send_fd_ = fds[1];
}

bool UeventSender::Send(std::string_view datagram) {
  if (send_fd_ < 0) return false;
  // MSG_DONTWAIT turns a full queue into false instead of blocking the test.
  return send(send_fd_, datagram.data(), datagram.size(), MSG_DONTWAIT | MSG_NOSIGNAL) ==
         static_cast<ssize_t>(datagram.size());
}

}  // namespace torvane::testing
