// The dumper's guard against its own crash: an alternate stack, a handler
// that writes an error block and a backtrace of the dumper into F1, puts the
// previous signal actions back and lets the signal take its course; and the
// choice, at start, of the library that makes that backtrace.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <unwind.h>

#include "dumper.h"

// Binds the unwinding library for the system's API level: libcorkscrew
// (16-20), libunwind (21-23), nothing (24-28: the platform unwinder), else
// libbacktrace from the dumper's own memory map when the model allows it.
void select_backtrace_library(int api_level);
// A 128 KiB alternate stack and the handler for ABRT, BUS, FPE, ILL, SEGV,
// TRAP, SYS and STKFLT. False when the stack could not be set up or a
// sigaction failed (installation stops there).
bool install_crash_handler();
void dumper_crash_handler(int signal, siginfo_t* info, void* ucontext);

// False for the device models on which libbacktrace is not used.
bool libbacktrace_allowed();

// A library of the dumper's own process, mapped read-only from its file,
// with its symbol tables.
struct mapped_symbol_table {
  size_t entries_start, entries_end, entry_size;
  size_t strings_start, strings_end;
};
struct mapped_library {
  uintptr_t load_address;
  int fd;
  const unsigned char* data;
  size_t length;
  uintptr_t segment_address;  // of the first executable PT_LOAD at file offset 0
  mapped_symbol_table tables[8];
  size_t table_count;
};
mapped_library* find_symbol_in_mapped_library(const char* path);
// The run-time address of a defined symbol, or 0.
uintptr_t mapped_library_symbol(const mapped_library* library, const char* name);
void release_mapped_library(mapped_library* library);

// A backtrace being written into a text buffer.
struct frame_state {
  char* buffer;
  size_t size;
  size_t used;
  size_t lines;
  uintptr_t crash_pc;
  uintptr_t crash_lr;
  bool crash_frame_seen;
  bool have_previous;
  uintptr_t previous_pc;
  uintptr_t previous_sp;
};
// Appends one formatted line; 1004 when fewer than 20 bytes remain or the
// line had to be cut (the buffer then ends with "\n").
int append_frame_text(frame_state* state, const char* format, ...) __attribute__((format(printf, 2, 3)));
// Appends the line of pc through dladdr; 1004 when the buffer is full, 1005
// after the 64th line.
int write_frame_line(frame_state* state, uintptr_t pc);
_Unwind_Reason_Code ndk_unwind_callback(_Unwind_Context* context, void* state);
