// SetTaskProfiles records its calls instead of applying profiles.

#include <processgroup/processgroup.h>

#include <mutex>

#include "torvane/task_profiles.h"

namespace torvane {
namespace {

// The mutex guards both the calls and the result, since SetTaskProfiles may run on several
// threads.
struct Record {
  std::mutex mu;
  std::vector<TaskProfileCall> calls;
  bool result = true;
};

Record& TheRecord() {
  static Record* r = new Record;  // never destroyed: threads may call at exit
  return *r;
}

}  // namespace

// Returns a copy made under the lock, so later calls do not alter what a test holds.
std::vector<TaskProfileCall> TaskProfileCalls() {
  std::lock_guard<std::mutex> lock(TheRecord().mu);
  return TheRecord().calls;
}

// Forgets the calls but keeps the result that was set.
void ClearTaskProfileCalls() {
  std::lock_guard<std::mutex> lock(TheRecord().mu);
  TheRecord().calls.clear();
}

void SetTaskProfilesResult(bool result) {
  std::lock_guard<std::mutex> lock(TheRecord().mu);
  TheRecord().result = result;
}

}  // namespace torvane

bool SetTaskProfiles(pid_t tid, const std::vector<std::string>& profiles, bool use_fd_cache) {
  torvane::Record& r = torvane::TheRecord();
  std::lock_guard<std::mutex> lock(r.mu);
  // The call is recorded whatever result it is going to return.
  r.calls.push_back({tid, profiles, use_fd_cache});
  return r.result;
}
