// Capture of the crashed process: its threads from the task directory,
// attached with ptrace, with their names and registers.
#pragma once

#include "dumper.h"

// Appends a record (state THREAD_OK) for every numeric entry of
// "/proc/<pid>/task". 0; 1003 when a record cannot be allocated; errno (or
// 1001) when the directory cannot be read. Logs its failure.
int load_threads(dumper_process* process);
dumper_thread* find_thread(const dumper_process* process, pid_t tid);
// PTRACE_ATTACH and the wait for the stop, per thread; failures set the state.
void attach_threads(dumper_process* process);
// The process name ("unknown" when unreadable), every thread's name and
// registers (the crashed thread's from the request's context).
void read_names_and_registers(dumper_process* process);
void detach_threads(const dumper_process* process);
// Frees the thread records and names (the dumper itself leaves that to its
// exit).
void release_threads(dumper_process* process);
