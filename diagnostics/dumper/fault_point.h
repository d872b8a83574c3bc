// Test-only fault points. In builds made for the self-crash tests
// (QUIBRA_FAULT_POINTS) a point named by the environment variable
// QUIBRA_FAULT ("<point>:<kind>", several separated by commas) crashes the
// dumper there; everywhere else the points compile to nothing.
//
// Kinds: "segv" (a write to an inaccessible page), "abort" (abort()),
// "kill-abrt" (SIGABRT sent to itself, then carrying on), "nested" (SIGSEGV
// unblocked and raised again, as a fault in the handler that reaches it).
#pragma once

#if defined(QUIBRA_FAULT_POINTS)
void dumper_fault_point(const char* point);
#define DUMPER_FAULT_POINT(point) dumper_fault_point(point)
#else
#define DUMPER_FAULT_POINT(point) \
  do {                            \
  } while (0)
#endif
