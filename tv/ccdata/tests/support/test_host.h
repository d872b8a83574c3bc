// The test host (tests/ccdata_test_host) in a child process under a path
// root; the test target defines CCDATA_TEST_HOST as its path.
#pragma once

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "torvane/testing/child_process.h"
#include "torvane/testing/temp_root.h"
#include "torvane/testing/watchdog.h"

namespace ccdata::testing {

struct TestHost {
  // Starts it with "--port 0" and extra, and waits for "ready port=N".
  bool Start(const torvane::testing::TempRoot& root, const std::vector<std::string>& extra = {}) {
    torvane::testing::MakeDirs(root.path() + "/run");
    std::vector<std::string> args = {"--port", "0"};
    args.insert(args.end(), extra.begin(), extra.end());
    if (!child.Start(CCDATA_TEST_HOST, args, {{"TORVANE_ROOT", root.path()}})) return false;
    torvane::testing::Watchdog::KillOnExpiry(child.pid());
    return torvane::testing::WaitUntil(
        [&] {
          std::string out = child.Output();
          size_t at = out.find("ready port=");
          if (at == std::string::npos) return false;
          port = atoi(out.c_str() + at + strlen("ready port="));
          return true;
        },
        std::chrono::seconds(20));
  }
  ~TestHost() {
    if (child.pid() > 0) torvane::testing::Watchdog::ForgetPid(child.pid());
  }
  torvane::testing::ChildProcess child;
  int port = -1;
};

}  // namespace ccdata::testing
