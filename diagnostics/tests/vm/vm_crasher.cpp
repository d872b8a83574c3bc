// The crasher of the dumper's run on the ARM test VM (built by the armhf
// preset, never shipped). It links the test crash catcher, writes the facts
// the checker compares the tombstone with into $QUIBRA_TEST_OUT, then
// crashes the way its argument says:
//   segv     ten named threads, a listening loopback TCP port, then a write
//            to a PROT_NONE page three calls deep (ARM, Thumb, ARM)
//   handler  a SIGUSR1 handler (installed with SA_SIGINFO, so it returns
//            through the C library's rt_sigreturn trampoline) that faults
//            while the main thread spins in an ARM function
//   abort    an abort message through "/system/lib/libc.so"'s
//            __abort_message_ptr, then the C library's abort()
//   sigill   an undefined instruction (udf) in an ARM function
// Facts: "threads" (one tid per line, the crashed thread's first), "maps"
// (its /proc/self/maps), "fds" (descriptor and target per line), "fault"
// (the PROT_NONE page), "port", and for the handler "interrupted" (the pc
// the signal interrupted).
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <ucontext.h>
#include <unistd.h>

#include <atomic>

#include "crash_catcher.h"
#include "crasher_facts.h"

extern "C" {
// vm_frames.c: the ARM and Thumb functions of the backtraces.
extern volatile int* quibra_vm_fault_page;
int quibra_vm_arm_1(int depth);
void quibra_vm_undefined(void);
void quibra_vm_fault_in_handler(void);
void quibra_vm_spin(void);
}

namespace {

const char* g_out = ".";

void OutPath(char* path, size_t size, const char* name) { snprintf(path, size, "%s/%s", g_out, name); }

// The threads as the task directory lists them, the crashed (main) one first.
void WriteThreads() {
  char path[512];
  OutPath(path, sizeof path, "threads");
  FILE* out = fopen(path, "w");
  if (out == nullptr) return;
  fprintf(out, "%ld\n", static_cast<long>(syscall(SYS_gettid)));
  if (DIR* dir = opendir("/proc/self/task")) {
    while (dirent* e = readdir(dir))
      if (e->d_name[0] != '.' && atol(e->d_name) != syscall(SYS_gettid)) fprintf(out, "%s\n", e->d_name);
    closedir(dir);
  }
  fclose(out);
}

void CopyMaps() {
  char path[512];
  OutPath(path, sizeof path, "maps");
  int in = open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
  int out = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  char buffer[4096];
  ssize_t n;
  while (in >= 0 && out >= 0 && (n = read(in, buffer, sizeof buffer)) > 0)
    if (write(out, buffer, static_cast<size_t>(n)) != n) break;
  if (in >= 0) close(in);
  if (out >= 0) close(out);
}

// The descriptors left open at the crash (the list's own and the directory's
// are closed again before it).
void WriteFds() {
  char path[512];
  OutPath(path, sizeof path, "fds");
  FILE* out = fopen(path, "we");
  DIR* dir = opendir("/proc/self/fd");
  if (out == nullptr || dir == nullptr) return;
  while (dirent* e = readdir(dir)) {
    int fd = atoi(e->d_name);
    if (e->d_name[0] == '.' || fd == fileno(out) || fd == dirfd(dir)) continue;
    char link[256], target[512];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    ssize_t n = readlink(link, target, sizeof target - 1);
    target[n > 0 ? n : 0] = '\0';
    fprintf(out, "%d %s\n", fd, target);
  }
  closedir(dir);
  fclose(out);
}

// The maps last: nothing maps or allocates after them before the crash.
void WriteFacts() {
  WriteThreads();
  WriteFds();
  char path[512];
  OutPath(path, sizeof path, "fault");
  if (FILE* f = fopen(path, "w")) {
    fprintf(f, "%08lx\n", reinterpret_cast<unsigned long>(quibra_vm_fault_page));
    fclose(f);
  }
  CopyMaps();
}

}  // namespace

extern "C" {
__attribute__((noinline)) void quibra_vm_handler(int, siginfo_t*, void* context) {
  // The interrupted pc, written with plain system calls.
  char text[32];
  int n = snprintf(text, sizeof text, "%08lx\n", static_cast<ucontext_t*>(context)->uc_mcontext.arm_pc);
  char path[512];
  OutPath(path, sizeof path, "interrupted");
  int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd >= 0 && write(fd, text, static_cast<size_t>(n)) == n) close(fd);
  quibra_vm_fault_in_handler();
}
}

namespace {

std::atomic<bool> g_spinning{false};

// Signals the main thread once it is about to spin (not while it writes
// its facts).
void* SendUsr1(void* main_thread) {
  while (!g_spinning.load()) usleep(1000);
  usleep(10000);
  pthread_kill(*static_cast<pthread_t*>(main_thread), SIGUSR1);
  for (;;) pause();  // stays, so that the crash has one other thread
  return nullptr;
}

// The abort message record the C library would keep: a 32-bit size that
// counts itself, the text and its terminator, then the text.
void SetAbortMessage(const char* text) {
  void* libc = dlopen("/system/lib/libc.so", RTLD_NOW);
  if (libc == nullptr) return;
  auto** pointer = static_cast<void**>(dlsym(libc, "__abort_message_ptr"));
  size_t length = strlen(text);
  auto* record = static_cast<char*>(malloc(4 + length + 1));
  uint32_t size = static_cast<uint32_t>(4 + length + 1);
  memcpy(record, &size, 4);
  memcpy(record + 4, text, length + 1);
  static void* message;
  message = record;
  if (pointer != nullptr) *pointer = &message;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  if (const char* out = getenv("QUIBRA_TEST_OUT")) g_out = out;
  quibra_vm_fault_page =
      static_cast<volatile int*>(mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
  quibra_install_test_catcher();
  const char* scenario = argv[1];
  if (strcmp(scenario, "segv") == 0) {
    quibra_start_workers();
    quibra_listen_loopback();
    WriteFacts();
    quibra_vm_arm_1(1);
  } else if (strcmp(scenario, "handler") == 0) {
    struct sigaction action {};
    action.sa_sigaction = quibra_vm_handler;
    action.sa_flags = SA_SIGINFO;
    sigaction(SIGUSR1, &action, nullptr);
    static pthread_t self = pthread_self();
    pthread_t sender;
    pthread_create(&sender, nullptr, SendUsr1, &self);
    pthread_detach(sender);
    WriteFacts();
    g_spinning.store(true);
    quibra_vm_spin();
  } else if (strcmp(scenario, "abort") == 0) {
    SetAbortMessage("quibra vm:\tan abort\nmessage");
    WriteFacts();
    abort();
  } else if (strcmp(scenario, "sigill") == 0) {
    WriteFacts();
    quibra_vm_undefined();
  }
  return 2;
}
