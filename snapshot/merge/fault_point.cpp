// Test builds only: stops the process at a named point of the merge
// protocol, as a power cut or a killed daemon would.
#include "merge/fault_point.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace torvane {
namespace snapshot {

void FaultPoint(const char* name) {
  static const std::string spec = [] {
    const char* v = getenv("TORVANE_FAULT_POINT");
    return std::string(v ? v : "");
  }();
  if (spec.empty()) return;
  static std::atomic<long> hits{0};
  const size_t colon = spec.find(':');
  const std::string point = spec.substr(0, colon);
  const long wanted = colon == std::string::npos ? 1 : strtol(spec.c_str() + colon + 1, nullptr, 10);
  const bool hold = spec.size() > 5 && spec.compare(spec.size() - 5, 5, ":hold") == 0;
  if (point != name) return;
  if (hits.fetch_add(1) + 1 < wanted) return;
  if (!hold) kill(getpid(), SIGKILL);
  // Holds this thread for good while the others go on; the test ends the
  // process.
  fprintf(stderr, "fault point %s: holding\n", name);
  for (;;) pause();
}

}  // namespace snapshot
}  // namespace torvane
