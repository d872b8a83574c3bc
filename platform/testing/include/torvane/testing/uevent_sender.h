// Plays the kernel for uevent listeners: the next uevent_open_socket of the
// process gets the receiving end of a datagram socket pair, and Send writes
// one uevent (fields separated by NUL bytes) to it.
#pragma once

#include <string_view>

namespace torvane::testing {

class UeventSender {
 public:
  UeventSender();  // installs the source for the next open
  ~UeventSender();
  UeventSender(const UeventSender&) = delete;
  UeventSender& operator=(const UeventSender&) = delete;

  // Installs a fresh source again (after the listener closed the last one).
  void Reinstall();
  // One datagram, as is. False when the receiving end is gone or full.
  bool Send(std::string_view datagram);

 private:
  int send_fd_ = -1;
};

}  // namespace torvane::testing
