// A crasher for the dumper's live tests. Scenario by argument, or by
// QUIBRA_CRASHER_SCENARIO when started without arguments:
//   threads-segv  three named threads, then a fault in the main thread,
//                 caught by the test crash catcher
//   threads-wait  the same threads and one ("quibra-exiting") that ends on
//                 SIGUSR1; prints "ready" and waits to be killed
//   wait          prints "ready" and waits to be killed
//   workers-segv  ten named threads ("quibra-w0".."quibra-w9"), then a
//                 fault like threads-segv
//   record        ten named threads, 1100 descriptors, a listening loopback
//                 TCP port (written to $QUIBRA_TEST_OUT/port), r0 8 bytes
//                 before a PROT_NONE page, then a fault like threads-segv
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>

#include "crash_catcher.h"
#include "crasher_facts.h"

namespace {

std::atomic<int> g_started{0};
std::atomic<bool> g_exit_requested{false};  // lock-free: safe to set in a handler

void* Worker(void* name) {
  pthread_setname_np(pthread_self(), static_cast<const char*>(name));
  g_started.fetch_add(1);
  for (;;) pause();
  return nullptr;
}

void* Exiting(void*) {
  pthread_setname_np(pthread_self(), "quibra-exiting");
  g_started.fetch_add(1);
  while (!g_exit_requested.load()) usleep(1000);
  return nullptr;
}

void StartThreads(bool with_exiting) {
  static const char* const kNames[] = {"quibra-one", "quibra-two", "quibra-three"};
  int want = 0;
  for (const char* name : kNames) {
    pthread_t t;
    pthread_create(&t, nullptr, Worker, const_cast<char*>(name));
    ++want;
  }
  if (with_exiting) {
    pthread_t t;
    pthread_create(&t, nullptr, Exiting, nullptr);
    ++want;
  }
  while (g_started.load() < want) usleep(1000);
}

// The record scenario's facts, then the fault.
[[noreturn]] void CrashWithFacts() {
  quibra_start_workers();
  for (int i = 0; i < 1100; ++i) open("/dev/null", O_RDONLY);
  quibra_listen_loopback();
  char* pages =
      static_cast<char*>(mmap(nullptr, 2 * 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
  memset(pages, 'q', 4096);
  mprotect(pages + 4096, 4096, PROT_NONE);
  volatile int* fault =
      static_cast<volatile int*>(mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
#if defined(__x86_64__)
  // r0 is rdi in the dumper's x86_64 register record.
  asm volatile("movq %0, %%rdi\n\tmovl $1, (%1)" : : "r"(pages + 4096 - 8), "r"(fault) : "rdi", "memory");
#endif
  *fault = 1;
  abort();
}

void Ready() {
  printf("ready\n");
  fflush(stdout);
  for (;;) pause();
}

}  // namespace

int main(int argc, char** argv) {
  const char* scenario = argc > 1 ? argv[1] : getenv("QUIBRA_CRASHER_SCENARIO");
  if (scenario == nullptr) return 2;
  signal(SIGUSR1, [](int) { g_exit_requested.store(true); });
  if (strcmp(scenario, "threads-segv") == 0) {
    quibra_install_test_catcher();
    StartThreads(false);
    void* page = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    *static_cast<volatile int*>(page) = 1;
    return 3;  // not reached
  }
  if (strcmp(scenario, "workers-segv") == 0) {
    quibra_install_test_catcher();
    quibra_start_workers();
    void* page = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    *static_cast<volatile int*>(page) = 1;
    return 3;  // not reached
  }
  if (strcmp(scenario, "threads-wait") == 0) {
    StartThreads(true);
    Ready();
  }
  if (strcmp(scenario, "wait") == 0) Ready();
  if (strcmp(scenario, "record") == 0) {
    quibra_install_test_catcher();
    CrashWithFacts();
  }
  return 2;
}
