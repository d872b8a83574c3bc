/*
 * Compares the name of a reached point with the entries of an environment list and, on a match,
 * runs the crash kind written after the colon; a point without an entry, or a kind not listed
 * here, just returns.
 */
#include "fault_point.h"

#if defined(QUIBRA_FAULT_POINTS)

#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

void dumper_fault_point(const char* point) {
  const char* fault = getenv("QUIBRA_FAULT");
  size_t n = strlen(point);
  const char* kind = nullptr;
  for (const char* entry = fault; entry != nullptr && kind == nullptr;) {
    // The colon must follow at once, so a point does not match a longer name beginning with it.
    if (strncmp(entry, point, n) == 0 && entry[n] == ':') kind = entry + n + 1;
    entry = strchr(entry, ',');
    if (entry != nullptr) ++entry;
  }
  if (kind == nullptr) return;
  size_t kind_length = strcspn(kind, ",");
  auto is = [&](const char* name) {
    return strlen(name) == kind_length && strncmp(kind, name, kind_length) == 0;
  };
  if (is("segv")) {
    void* page = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    *static_cast<volatile int*>(page) = 1;
  } else if (is("abort")) {
    abort();
  } else if (is("kill-abrt")) {
    kill(getpid(), SIGABRT);
  } else if (is("nested")) {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGSEGV);
    sigprocmask(SIG_UNBLOCK, &set, nullptr);
    raise(SIGSEGV);
  }
}

#endif
