// The frame walk of one thread: signal frames, DWARF, the ".gnu_debugdata"
// ELF's DWARF and the ARM exception table, with the link-register fallback.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "dumper.h"
#include "maps.h"

struct dumper_frame {
  dumper_map* map;  // null when the pc lies in no map
  size_t number;
  uintptr_t pc;     // after the pc adjustment
  uint64_t rel_pc;  // likewise
  uintptr_t sp;
  char* function;  // null when unknown
  uint64_t function_offset;
  dumper_frame* next;
};

struct dumper_frame_list {
  pid_t pid;
  uintptr_t regs[kRegisterCount];
  dumper_map* maps;
  dumper_frame* frames;
  size_t count;
};

inline constexpr size_t kMaxThreadFrames = 256;

// Builds thread->frames from the thread's registers. 0; 1014 when the
// thread's state is not THREAD_OK; 1003 when the list cannot be allocated.
int unwind_thread(dumper_thread* thread, dumper_map* maps, dumper_memory* process);
void release_frames(dumper_frame_list* list);

// The exception-table step at key (relative pc - load bias): 0 with regs
// updated and *finished; 1006 when no entry covers key or the table's bytes
// end early, 1008 for a register that cannot be read, 1011 for spare
// opcodes; another non-zero code when the entry does not unwind.
int exidx_step(dumper_elf* elf, uint64_t key, uint32_t regs[16], bool* finished);
// Interprets unwinding instructions (at most 32 bytes) from regs[13].
int exidx_interpret(const uint8_t* bytes, size_t count, dumper_memory* process, uint32_t regs[16],
                    bool* finished);
