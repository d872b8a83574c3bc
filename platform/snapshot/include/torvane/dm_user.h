// Control files of dm-user devices ("/dev/dm-user/<name>").
//
// This machine has no dm-user driver. A test's fake dm-user kernel listens
// on a unix sequenced-packet socket at the device's mapped control path;
// opening the control file then connects to it, and each connection is one
// channel on which the fake kernel sends requests and reads responses, one
// message per write. On the device the path is a character device and is
// opened as a file.
#pragma once

#include <string>

namespace torvane {

// Send buffer of a channel: room for one 1 MiB response and its header, and
// the next response behind it.
inline constexpr int kDmUserChannelBuffer = 4 << 20;

// Opens the control file at path (a host path, already mapped) read-write,
// close-on-exec: connects when path is a socket, else open(2). The
// descriptor, or -1 with errno set.
int OpenDmUserControl(const std::string& path);

// Sizes a channel's buffers for whole 1 MiB responses. False with errno set.
bool SizeDmUserChannel(int fd);

}  // namespace torvane
