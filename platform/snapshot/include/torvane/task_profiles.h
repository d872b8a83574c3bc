// What SetTaskProfiles (processgroup/processgroup.h) was asked, for tests.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace torvane {

struct TaskProfileCall {
  pid_t tid;
  std::vector<std::string> profiles;
  bool use_fd_cache;
};

// Every call so far, in order.
std::vector<TaskProfileCall> TaskProfileCalls();
void ClearTaskProfileCalls();

// The result later calls return (true at start).
void SetTaskProfilesResult(bool result);

}  // namespace torvane
