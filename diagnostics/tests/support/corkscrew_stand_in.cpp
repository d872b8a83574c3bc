// "libcorkscrew.so" for the dumper's self-crash route tests: the entry points
// the dumper binds, giving two frames (the crash pc in a named library, and
// one outside every map).
#include <string.h>
#include <ucontext.h>

#include "arch.h"
#include "unwind_libraries.h"

namespace {
struct corkscrew_map_list_impl {
  int unused;
} g_maps;
char g_map_name[] = "/system/lib/libquibra_stand_in.so";
char g_symbol_name[] = "stand_in_crash";
}  // namespace

extern "C" {

ssize_t unwind_backtrace_signal_arch(siginfo_t*, void* ucontext, const corkscrew_map_list*,
                                     corkscrew_frame* frames, size_t, size_t max_depth) {
  if (max_depth < 2) return 0;
  frames[0] = {ucontext_pc(static_cast<const ucontext_t*>(ucontext)), 0, 0};
  frames[1] = {0x1000, 0, 0};
  return 2;
}

corkscrew_map_list* acquire_my_map_info_list() { return reinterpret_cast<corkscrew_map_list*>(&g_maps); }
void release_my_map_info_list(corkscrew_map_list*) {}

void get_backtrace_symbols(const corkscrew_frame*, size_t count, corkscrew_symbol* symbols) {
  memset(symbols, 0, count * sizeof *symbols);
  symbols[0] = {0x1234, 0x10, g_map_name, g_symbol_name, nullptr};
}

void free_backtrace_symbols(corkscrew_symbol*, size_t) {}
}
