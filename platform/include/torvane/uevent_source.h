// Where uevent_open_socket (cutils/uevent.h) gets its socket from. On the
// device, and here by default, a real netlink uevent socket. A test plays the
// kernel instead by installing one end of a datagram socket pair: the next
// open hands out that end, and a receive on such a socket takes every
// datagram as the kernel's (the kernel refuses "_" in uevent keys, so a test
// cannot send those through it).
#pragma once

namespace torvane {

// The next uevent_open_socket returns fd (ownership passes with it) instead
// of opening a netlink socket. -1 withdraws a source not yet taken (and
// closes it).
void InstallUeventTestSource(int fd);

}  // namespace torvane
