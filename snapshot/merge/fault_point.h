// Named points of the merge protocol where crash tests stop the process.
// They exist only in builds made for those tests (TORVANE_FAULT_POINTS);
// everywhere else they compile to nothing.
#pragma once

#ifdef TORVANE_FAULT_POINTS
namespace torvane {
namespace snapshot {
// Kills the process with SIGKILL when the environment variable
// TORVANE_FAULT_POINT names this point (and its hit count, "name:N", is
// reached); with ":hold" at the end ("name:N:hold") it holds the calling
// thread there instead, after the line "fault point <name>: holding".
void FaultPoint(const char* name);
}  // namespace snapshot
}  // namespace torvane
#define TORVANE_FAULT_POINT(name) ::torvane::snapshot::FaultPoint(name)
#else
#define TORVANE_FAULT_POINT(name) \
  do {                            \
  } while (0)
#endif
