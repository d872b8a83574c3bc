// The tombstone header written into F1.
#pragma once

#include "dumper.h"

// "Yes" when any of the device's su paths exists (under the path root);
// computed once.
bool dumper_is_rooted();
// The 17 header lines, formatted with the bounded formatter into a buffer
// sized to them, written with write_string. 0, 1003 or the write's error.
int write_tombstone_header(int fd, const dumper_request* request);
