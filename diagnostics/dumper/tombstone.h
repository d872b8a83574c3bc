// The tombstone record: everything after the header, in F2 to F6.
#pragma once

#include "dumper.h"
#include "memory_object.h"

// Writes the crashed thread, log extracts, memory, maps, open files, network
// and the other threads; unwinds the threads it writes. 0 or the first write
// error.
int write_tombstone_record(dumper_process* process, int f2, int f3, int f4, int f5, int f6, int o0, int o1,
                           int o2, int o3, int o4, int o5, int o6, int o7, int o8, int api_level);

// The name of a signal's code, as the signal line prints it.
const char* tombstone_code_name(int signal, int code);
// "signal %d (%s), code %d (%s%s), fault addr %s\n".
int write_signal_line(int fd, const siginfo_t* info, pid_t crashed_pid, dumper_memory* process);
// "Abort message: '%s'\n" when one is found: through "[anon:abort message]"
// from API level 29, through libc's "__abort_message_ptr" below.
int write_abort_message(int fd, dumper_map* maps, dumper_memory* process, int api_level);

int write_thread_header(pid_t pid, pid_t tid, const char* thread_name, int fd, const char* process_name);
int write_thread_regs(const dumper_thread* thread, int fd);
// Both need the thread's frames (unwind_thread); nothing for a thread that
// was not captured.
int write_thread_backtrace(const dumper_thread* thread, int fd);
int write_thread_stack(const dumper_thread* thread, int fd, dumper_memory* process, dumper_map* maps);
