// Task profiles, the part the snapshot daemon uses.
//
// On this machine no profile is applied: the call is recorded and answered
// with a result that tests set (torvane/task_profiles.h), so that a test
// process never changes its own scheduling or groups.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

bool SetTaskProfiles(pid_t tid, const std::vector<std::string>& profiles, bool use_fd_cache = false);
