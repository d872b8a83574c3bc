/*
 * Runs a separate dumper program on the process at the moment it crashes. Installation does the
 * preparation ahead of time: it turns environment variables into paths, options and limits in one
 * static record, then registers the handler. The handler forks the dumper with a pipe as its
 * input, sends a fixed-size request followed by the string bytes, and polls for its end.
 * Afterwards it restores the default action so that the process still dies of its original signal.
 * Installation therefore has to come before the crash, and the record must not change after it.
 */
#include "crash_catcher.h"

#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "dumper.h"

extern char** environ;

namespace {

// Other signals keep the action they had.
constexpr int kCaught[] = {SIGSEGV, SIGABRT, SIGBUS, SIGFPE, SIGILL};

// Everything the handler needs, prepared at installation.
struct {
  char dumper[512];
  char emulator[512];
  char files[kOutputFiles][512];
  char status[512];
  // These point into files above and into string constants, so the handler needs no copying; a
  // path rewritten in place is seen through its pointer.
  const char* strings[kRequestStrings];
  int32_t api_level;
  int32_t utc_offset;
  int32_t options[kOptionCount];
  int64_t start_time_us;
  long wait_ms;
  bool timing;
  char timing_file[512];
} g;

// The order is the request's own: entry 0 goes into the slot right after the output paths. The
// number of entries must fill the slots up to the reserved last one.
const char* const kDeviceStrings[] = {"11",
                                      "Linux version 6.12.0 (builder@torvane)",
                                      "armeabi-v7a,armeabi",
                                      "Torvane",
                                      "Torvane",
                                      "TV-4K-55",
                                      "torvane/tv4k/tv4k:11/RTV1.201/42:user/release-keys",
                                      "org.torvane.crasher",
                                      "1.0"};

int64_t NowMicros() {
  timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

int64_t MonotonicNanos() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// The mean time of one whole read of this process's maps, in nanoseconds:
// the unit the dumper's wall time is compared with.
int64_t MapsReadNanos() {
  // A single read is short and noisy, so the mean of 20 is used. The file is opened anew for each
  // pass, which includes the opening cost and starts again from the beginning.
  constexpr int kReads = 20;
  char buffer[4096];
  const int64_t start = MonotonicNanos();
  for (int i = 0; i < kReads; ++i) {
    int fd = open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
    while (fd >= 0 && read(fd, buffer, sizeof buffer) > 0) {
    }
    if (fd >= 0) close(fd);
  }
  return (MonotonicNanos() - start) / kReads;
}

// A pipe may accept only part of the data, so the rest is sent in further writes. An error ends
// the loop silently, as when the dumper has already gone.
void WriteAll(int fd, const void* data, size_t n) {
  const char* p = static_cast<const char*>(data);
  while (n > 0) {
    ssize_t w = write(fd, p, n);
    if (w <= 0) return;
    p += w;
    n -= static_cast<size_t>(w);
  }
}

void RecordText(const char* path, const char* text) {
  int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return;
  WriteAll(fd, text, strlen(text));
  close(fd);
}

void Catch(int signal, siginfo_t* info, void* ucontext) {
  // The files exist, empty, before the dumper starts, and leftovers from an earlier run are cut
  // off.
  for (const char* f : g.files) close(open(f, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  // Measured before the clock for the dumper starts, so these reads do not count towards its time.
  const int64_t maps_ns = g.timing ? MapsReadNanos() : 0;
  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) return;
  const int64_t started_ns = MonotonicNanos();
  pid_t child = fork();
  if (child == 0) {
    dup2(pipe_fds[0], 0);
    close(pipe_fds[0]);
    // The child must drop its copy of the write end, or the dumper would hold its own input open
    // and not see the end of it.
    close(pipe_fds[1]);
    char* argv[3];
    int argc = 0;
    // With an emulator the arguments are emulator then dumper; without one the dumper itself is
    // argument 0 and the program to run.
    if (g.emulator[0] != '\0') argv[argc++] = g.emulator;
    argv[argc++] = g.dumper;
    argv[argc] = nullptr;
    execve(argv[0], argv, environ);
    // Reached only if execve fails; the status file then says "exit 127". _exit skips the exit
    // handlers and stdio buffers copied from the crashing process.
    _exit(127);
  }
  // With no reader left in this process, writing to a dead dumper fails instead of blocking on a
  // full pipe.
  close(pipe_fds[0]);
  if (child > 0) {
    // Where the kernel restricts tracing, a child may not attach to its parent without this
    // permission. It is given before the request is sent, so a dumper that has read the request
    // can already attach.
    prctl(PR_SET_PTRACER, child, 0, 0, 0);
    dumper_request request;
    memset(&request, 0, sizeof request);
    request.crashed_tid = static_cast<int32_t>(syscall(SYS_gettid));
    memcpy(request.siginfo, info, sizeof request.siginfo);
    memcpy(request.ucontext, ucontext, sizeof request.ucontext);
    request.crash_time_us = NowMicros();
    request.api_level = g.api_level;
    request.pid = getpid();
    request.start_time_us = g.start_time_us;
    request.utc_offset = g.utc_offset;
    memcpy(request.options, g.options, sizeof request.options);
    // Lengths leave out the terminating zero, and the bytes follow the request in the same order:
    // "11" is sent as length 2 and two bytes.
    for (int i = 0; i < kRequestStrings; ++i)
      request.string_lengths[i] = static_cast<uint32_t>(strlen(g.strings[i]));
    WriteAll(pipe_fds[1], &request, sizeof request);
    for (const char* s : g.strings) WriteAll(pipe_fds[1], s, strlen(s));
  }
  close(pipe_fds[1]);
  if (child > 0) {
    int status = 0;
    long waited = 0;
    pid_t r = 0;
    // waitpid gives 0 while the dumper runs. The bound counts 10 ms naps, not clock time, so 40000
    // ms means about 4000 polls, and the measured time is only as fine as one nap.
    while ((r = waitpid(child, &status, WNOHANG)) == 0 && waited < g.wait_ms) {
      timespec nap{0, 10 * 1000 * 1000};
      nanosleep(&nap, nullptr);
      waited += 10;
    }
    char text[32];
    // A killed dumper is waited for as well, so it is gone before the status is written.
    if (r != child) {
      kill(child, SIGKILL);
      waitpid(child, nullptr, 0);
      snprintf(text, sizeof text, "timeout");
    } else if (WIFEXITED(status)) {
      snprintf(text, sizeof text, "exit %d", WEXITSTATUS(status));
    } else {
      snprintf(text, sizeof text, "signal %d", WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    }
    RecordText(g.status, text);
    if (g.timing) {
      char timing[64];
      snprintf(timing, sizeof timing, "%lld %lld\n", static_cast<long long>(MonotonicNanos() - started_ns),
               static_cast<long long>(maps_ns));
      RecordText(g.timing_file, timing);
    }
  }
  // The default action ends the process: a fault repeats on return, a sent
  // signal is raised again.
  ::signal(signal, SIG_DFL);
  // All signals are blocked inside the handler, so the raised one stays pending and takes effect
  // on return. Codes above 0 come from the kernel, where the faulting instruction simply runs
  // again.
  if (info->si_code <= 0) raise(signal);
}

void CopyEnv(char* out, size_t size, const char* name) {
  const char* v = getenv(name);
  snprintf(out, size, "%s", v != nullptr ? v : "");
}

}  // namespace

void quibra_install_test_catcher() {
  CopyEnv(g.dumper, sizeof g.dumper, "QUIBRA_TEST_DUMPER");
  CopyEnv(g.emulator, sizeof g.emulator, "TORVANE_EMULATOR");
  // At most 399 characters of folder leave room for the file names in the 512-byte paths.
  char out[400];
  CopyEnv(out, sizeof out, "QUIBRA_TEST_OUT");
  for (int i = 0; i < kOutputFiles; ++i) snprintf(g.files[i], sizeof g.files[i], "%s/f%d", out, i + 1);
  snprintf(g.status, sizeof g.status, "%s/status", out);
  snprintf(g.timing_file, sizeof g.timing_file, "%s/timing", out);
  const char* timing = getenv("QUIBRA_TEST_TIMING");
  g.timing = timing != nullptr && *timing == '1';
  for (int i = 0; i < kOutputFiles; ++i) g.strings[i] = g.files[i];
  for (int i = kOutputFiles; i < kRequestStrings - 1; ++i) g.strings[i] = kDeviceStrings[i - kOutputFiles];
  g.strings[STR_RESERVED] = "";
  // QUIBRA_TEST_F2 puts F2 elsewhere (such as /dev/full); QUIBRA_TEST_OPTIONS
  // gives o0 to o8, comma-separated.
  const char* f2 = getenv("QUIBRA_TEST_F2");
  // The pointer to this buffer is already stored in the strings, so overwriting the buffer is
  // enough.
  if (f2 != nullptr && *f2 != '\0') snprintf(g.files[1], sizeof g.files[1], "%s", f2);
  if (const char* options = getenv("QUIBRA_TEST_OPTIONS"); options != nullptr) {
    char* end = nullptr;
    // "5,7" sets o0 and o1 and leaves the others at 0. An empty item stops the parsing: "1,,3"
    // sets only o0, because strtol finds no digits at the second comma.
    for (int i = 0; i < kOptionCount && *options != '\0'; ++i, options = *end == ',' ? end + 1 : end) {
      g.options[i] = static_cast<int32_t>(strtol(options, &end, 10));
      if (end == options) break;
    }
  }
  const char* level = getenv("QUIBRA_TEST_API_LEVEL");
  g.api_level = level != nullptr ? atoi(level) : 30;
  const char* offset = getenv("QUIBRA_TEST_UTC_OFFSET");
  g.utc_offset = offset != nullptr ? atoi(offset) : 0;
  g.start_time_us = NowMicros();
  const char* scale = getenv("TORVANE_TIME_SCALE");
  // A scale of 3 gives 120000 ms; an unset, zero or non-numeric scale counts as 1.
  g.wait_ms = 40000L * (scale != nullptr && atoi(scale) > 0 ? atoi(scale) : 1);

  signal(SIGPIPE, SIG_IGN);  // a dumper that ends early must not kill the writer
  struct sigaction action {};
  action.sa_sigaction = Catch;
  action.sa_flags = SA_SIGINFO;
  sigfillset(&action.sa_mask);
  for (int s : kCaught) sigaction(s, &action, nullptr);
}
