// What the dumper uses of the three unwinding libraries that the platform may
// provide, for its own crash backtrace: the entry points it binds and the
// fields of their records that it reads. The libraries' own record layouts
// beyond these fields are theirs.
#pragma once

#include <signal.h>
#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>

#include <string>
#include <vector>

// ---- libcorkscrew ("libcorkscrew.so", API levels 16 to 20) ----------------

struct corkscrew_frame {
  uintptr_t absolute_pc;
  uintptr_t stack_top;
  size_t stack_size;
};

struct corkscrew_symbol {
  uintptr_t relative_pc;
  uintptr_t relative_symbol_addr;
  char* map_name;     // null when the pc lies in no map
  char* symbol_name;  // null when no symbol covers it
  char* demangled_name;
};

struct corkscrew_map_list;

using corkscrew_unwind_fn = ssize_t (*)(siginfo_t* siginfo, void* ucontext, const corkscrew_map_list* maps,
                                        corkscrew_frame* frames, size_t ignore_depth, size_t max_depth);
using corkscrew_acquire_maps_fn = corkscrew_map_list* (*)();
using corkscrew_release_maps_fn = void (*)(corkscrew_map_list* maps);
using corkscrew_get_symbols_fn = void (*)(const corkscrew_frame* frames, size_t count,
                                          corkscrew_symbol* symbols);
using corkscrew_free_symbols_fn = void (*)(corkscrew_symbol* symbols, size_t count);

// ---- libunwind ("libunwind.so", API levels 21 to 23) ----------------------

// init_local(cursor, registers r0..r15); get_reg(cursor, register, value)
// gives 0 on success; step(cursor) gives more than 0 while frames remain.
using unwind_init_local_fn = int (*)(void* cursor, void* registers);
using unwind_get_reg_fn = int (*)(void* cursor, int reg, uintptr_t* value);
using unwind_step_fn = int (*)(void* cursor);
inline constexpr size_t kUnwindCursorSize = 16 * 1024;

// ---- libbacktrace (found in the dumper's own memory map) -------------------

class BacktraceMap;

// One unwound frame: 64 bytes, as the frame count is the vector's byte size
// divided by 64.
struct BacktraceFrame {
  uintptr_t pc;
  uintptr_t sp;
  unsigned char rest[64 - 2 * sizeof(uintptr_t)];
};
static_assert(sizeof(BacktraceFrame) == 64);

class Backtrace {
 public:
  // Bound by address: "_ZN9Backtrace6CreateEiiP12BacktraceMap".
  static Backtrace* Create(pid_t pid, pid_t tid, BacktraceMap* map);
  virtual ~Backtrace() = default;
  virtual bool Unwind(size_t num_ignore_frames, void* ucontext) = 0;
  virtual std::string FormatFrameData(size_t frame_num) = 0;
  size_t FrameBytes() const { return frames_.size() * sizeof(BacktraceFrame); }

 protected:
  std::vector<BacktraceFrame> frames_;
};
using backtrace_create_fn = Backtrace* (*)(pid_t pid, pid_t tid, BacktraceMap* map);
