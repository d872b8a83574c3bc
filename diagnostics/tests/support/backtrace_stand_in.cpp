// "libbacktrace.so" for the dumper's self-crash route tests: Backtrace::Create
// gives an object whose Unwind records three frames from the signal context.
// Linked with its executable segment at file offset 0, as the dumper's
// lookup through its own memory map expects.
#include <stdio.h>
#include <ucontext.h>

#include "arch.h"
#include "unwind_libraries.h"

namespace {

class StandInBacktrace : public Backtrace {
 public:
  bool Unwind(size_t, void* ucontext) override {
    if (ucontext == nullptr) return false;
    uintptr_t pc = ucontext_pc(static_cast<const ucontext_t*>(ucontext));
    for (uintptr_t i = 0; i < 3; ++i) frames_.push_back({pc + i * 16, 0, {}});
    return true;
  }
  std::string FormatFrameData(size_t frame_num) override {
    char line[96];
    snprintf(line, sizeof line, "    #%02zu pc %08zx  stand-in libbacktrace", frame_num,
             static_cast<size_t>(frames_[frame_num].pc));
    return line;
  }
};

}  // namespace

Backtrace* Backtrace::Create(pid_t, pid_t, BacktraceMap*) { return new StandInBacktrace; }
