/*
 * Runs one crash dump as a straight line of steps that share file-scope globals: it takes a
 * fixed-size request and its strings from standard input, opens the output files those strings
 * name, captures the crashed process, then writes the header and the record. A fatal failure is
 * logged and ends the process with its step's exit status, so later steps can rely on what the
 * earlier ones produced. An incomplete map load is only logged, and the dump goes on.
 */
#include "dumper_main.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "crash_handler.h"
#include "dumper.h"
#include "header.h"
#include "maps.h"
#include "process.h"
#include "tombstone.h"

namespace {

enum ExitStatus {
  kRequestFailed = 1,
  kOpenFailed = 2,
  kCaptureFailed = 3,
  kHeaderFailed = 5,
  kRecordFailed = 6
};

// The request and its kernel records, as the build's own types.
dumper_request g_request;
siginfo_t g_siginfo;
ucontext_t g_ucontext;
// Kept for the life of the process, as everything the dumper allocates.
dumper_process* volatile g_process;

[[noreturn]] void Exit(int status) { exit(status); }

void ReadRequest() {
  int r = read_exact_stdin(&g_request, sizeof g_request);
  if (r != 0) {
    DUMPER_LOG(ANDROID_LOG_ERROR, "REQUEST: read failed, error=%d", r);
    Exit(kRequestFailed);
  }
  for (int i = 0; i < kRequestStrings; ++i) {
    uint32_t length = g_request.string_lengths[i];
    // Breaking out here leaves this string, and any that follow it, unread.
    if (i == STR_RESERVED && length == 0) break;
    r = read_request_string(&dumper_strings[i], length);
    if (r != 0) {
      DUMPER_LOG(ANDROID_LOG_ERROR, "REQUEST: string %d unreadable, error=%d", i + 1, r);
      Exit(kRequestFailed);
    }
  }
  memcpy(&g_siginfo, g_request.siginfo, sizeof g_siginfo);
  // The copy below is sized by the request's field, so clearing first gives zeros to whatever part
  // of ucontext_t it does not cover.
  memset(&g_ucontext, 0, sizeof g_ucontext);
  memcpy(&g_ucontext, g_request.ucontext, sizeof g_request.ucontext);
}

void OpenOutputFiles() {
  for (int i = 0; i < kOutputFiles; ++i) {
    int fd;
    do {
      errno = 0;
      // There is no O_CREAT, so the file must already exist. Only an open interrupted by a signal
      // is tried again.
      fd = open(dumper_strings[STR_F1 + i], O_WRONLY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    dumper_output_fds[i] = fd;
    if (fd < 0) {
      DUMPER_LOG(ANDROID_LOG_ERROR, "OUTPUT: open F%d failed, errno=%d", i + 1, dumper_errno());
      Exit(kOpenFailed);
    }
  }
}

}  // namespace

int dumper_main() {
  alarm(30);  // no handler: a dumper that takes longer is ended by the signal
  ReadRequest();
  OpenOutputFiles();

  // -1 stands for a level not yet known; it is settled here because the library choice below
  // depends on it.
  if (dumper_system_api_level == -1) dumper_system_api_level = read_api_level();
  select_backtrace_library(dumper_system_api_level);
  install_crash_handler();

  dumper_process* process = static_cast<dumper_process*>(calloc(1, sizeof(dumper_process)));
  g_process = process;
  if (process == nullptr) {
    DUMPER_LOG(ANDROID_LOG_ERROR, "PROCESS: allocation failed, errno=%d", DUMPER_ERR_NOMEM);
    Exit(kCaptureFailed);
  }
  process->pid = g_request.pid;
  process->crashed_tid = g_request.crashed_tid;
  process->ucontext = &g_ucontext;
  process->siginfo = &g_siginfo;
  if (load_threads(process) != 0) Exit(kCaptureFailed);
  if (find_thread(process, process->crashed_tid) == nullptr) {
    DUMPER_LOG(ANDROID_LOG_ERROR, "PROCESS: 没有发现崩溃线程");
    Exit(kCaptureFailed);
  }
  attach_threads(process);
  read_names_and_registers(process);
  if (int r = load_maps(process); r != 0)
    DUMPER_LOG(ANDROID_LOG_ERROR, "PROCESS: maps incomplete, error=%d", r);

  // File 0 goes to the header writer and files 1 to 5 to the record writer, so the order of the
  // path strings decides which file gets what.
  if (int r = write_tombstone_header(dumper_output_fds[0], &g_request); r != 0) {
    DUMPER_LOG(ANDROID_LOG_ERROR, "HEADER: write failed, error=%d", r);
    Exit(kHeaderFailed);
  }
  const int32_t* o = g_request.options;
  if (int r = write_tombstone_record(process, dumper_output_fds[1], dumper_output_fds[2],
                                     dumper_output_fds[3], dumper_output_fds[4], dumper_output_fds[5], o[0],
                                     o[1], o[2], o[3], o[4], o[5], o[6], o[7], o[8], g_request.api_level);
      r != 0) {
    DUMPER_LOG(ANDROID_LOG_ERROR, "TOMBSTONE: record failed, error=%d", r);
    Exit(kRecordFailed);
  }
  detach_threads(process);
  return 0;
}
