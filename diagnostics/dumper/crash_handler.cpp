/*
 * Turns a crash of the dumper itself into a text backtrace in F1. At start,
 * select_backtrace_library binds an unwinder and install_crash_handler sets the stack and the
 * signal actions; both leave their results in file-level globals that the handler later reads. The
 * handler picks a route by API level, the route appends lines to a frame_state over g_trace, and
 * the text goes out in one write_all. The ELF reader at the end serves the libbacktrace route: it
 * finds the library in the process's own map and looks up a symbol in its file, without dlopen.
 */
#include "crash_handler.h"

#include <dlfcn.h>
#include <elf.h>
#include <errno.h>
#include <fcntl.h>
#include <inttypes.h>
#include <link.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <new>

#include "arch.h"
#include "fault_point.h"
#include "torvane/paths.h"
#include "unwind_libraries.h"

#define UNWIND_LOG(priority, ...) __android_log_print(priority, kUnwindTag, __VA_ARGS__)
#define LIBBACKTRACE_LOG(priority, ...) __android_log_print(priority, kLibbacktraceTag, __VA_ARGS__)

namespace {

constexpr int kHandledSignals[] = {SIGABRT, SIGBUS, SIGFPE, SIGILL, SIGSEGV, SIGTRAP, SIGSYS, SIGSTKFLT};
constexpr size_t kSignalCount = sizeof kHandledSignals / sizeof kHandledSignals[0];
constexpr size_t kAltStackSize = 128 * 1024;
constexpr size_t kMaxFrames = 64;
constexpr unsigned char kNativeClass = __ELF_NATIVE_CLASS == 64 ? ELFCLASS64 : ELFCLASS32;
// The mangled form of Backtrace::Create(int, int, BacktraceMap*). mapped_library_symbol compares
// bytes, so it has to match exactly.
constexpr const char kBacktraceCreateSymbol[] = "_ZN9Backtrace6CreateEiiP12BacktraceMap";

struct saved_action {
  int signal;
  struct sigaction previous;
};
saved_action g_saved[kSignalCount];
// Number of g_saved entries whose sigaction succeeded; the handler restores just these.
size_t g_installed = 0;
void* g_alt_stack = nullptr;
// Set on the first entry to the handler and never cleared.
volatile sig_atomic_t g_in_handler = 0;

// handle is set only after the required functions were found, so a route needs to test nothing
// else. release_maps and free_symbols are optional and are tested at their calls.
struct {
  void* handle;
  corkscrew_unwind_fn unwind;
  corkscrew_acquire_maps_fn acquire_maps;
  corkscrew_release_maps_fn release_maps;
  corkscrew_get_symbols_fn get_symbols;
  corkscrew_free_symbols_fn free_symbols;
} g_corkscrew;

struct {
  void* handle;
  unwind_init_local_fn init_local;
  unwind_get_reg_fn get_reg;
  unwind_step_fn step;
} g_unwind;

// create points into the library as the loader mapped it, not into view, which is a separate
// mapping of the file used for the symbol lookup.
struct {
  mapped_library* view;
  backtrace_create_fn create;
} g_libbacktrace;

// Everything the handler writes into, reserved up front.
char g_trace[2048];
unsigned char g_unwind_cursor[kUnwindCursorSize];
corkscrew_frame g_corkscrew_frames[kMaxFrames];
corkscrew_symbol g_corkscrew_symbols[kMaxFrames];

void BindCorkscrew() {
  void* h = dlopen("libcorkscrew.so", RTLD_LAZY);  // flags 0 on the device; glibc needs a binding mode
  if (h == nullptr) return;
  g_corkscrew.unwind = reinterpret_cast<corkscrew_unwind_fn>(dlsym(h, "unwind_backtrace_signal_arch"));
  g_corkscrew.acquire_maps =
      reinterpret_cast<corkscrew_acquire_maps_fn>(dlsym(h, "acquire_my_map_info_list"));
  g_corkscrew.release_maps =
      reinterpret_cast<corkscrew_release_maps_fn>(dlsym(h, "release_my_map_info_list"));
  g_corkscrew.get_symbols = reinterpret_cast<corkscrew_get_symbols_fn>(dlsym(h, "get_backtrace_symbols"));
  g_corkscrew.free_symbols = reinterpret_cast<corkscrew_free_symbols_fn>(dlsym(h, "free_backtrace_symbols"));
  // The two release functions are left out of this test: without them the route still works and
  // just skips the release.
  if (g_corkscrew.unwind == nullptr || g_corkscrew.acquire_maps == nullptr ||
      g_corkscrew.get_symbols == nullptr) {
    dlclose(h);
    g_corkscrew = {};
    return;
  }
  g_corkscrew.handle = h;
}

void BindUnwind() {
  void* h = dlopen("libunwind.so", RTLD_LAZY);
  if (h == nullptr) return;
  g_unwind.init_local = reinterpret_cast<unwind_init_local_fn>(dlsym(h, "_Uarm_init_local"));
  g_unwind.get_reg = reinterpret_cast<unwind_get_reg_fn>(dlsym(h, "_Uarm_get_reg"));
  g_unwind.step = reinterpret_cast<unwind_step_fn>(dlsym(h, "_Uarm_step"));
  if (g_unwind.init_local == nullptr || g_unwind.get_reg == nullptr || g_unwind.step == nullptr) {
    dlclose(h);
    g_unwind = {};
    return;
  }
  g_unwind.handle = h;
}

void BindLibbacktrace() {
  LIBBACKTRACE_LOG(ANDROID_LOG_INFO, "libbacktrace start to init");
  mapped_library* view =
      find_symbol_in_mapped_library(torvane::MapPath("/system/lib/libbacktrace.so").c_str());
  if (view == nullptr) {
    view = find_symbol_in_mapped_library(torvane::MapPath("/system/lib/vndk-sp-28/libbacktrace.so").c_str());
  }
  // Both failures, no library in the map and no such symbol, end up as address 0 and share the
  // branch below; release_mapped_library accepts null.
  uintptr_t address = view != nullptr ? mapped_library_symbol(view, kBacktraceCreateSymbol) : 0;
  if (address == 0) {
    LIBBACKTRACE_LOG(ANDROID_LOG_WARN, "libbacktrace init failed");
    release_mapped_library(view);
    return;
  }
  LIBBACKTRACE_LOG(ANDROID_LOG_INFO, "libbacktrace init success");
  g_libbacktrace.view = view;
  g_libbacktrace.create = reinterpret_cast<backtrace_create_fn>(address);
}

// True when pc lies within 4 bytes of target: for 0x1000, from 0xffc to 0x1004. A target below 4
// matches nothing, so the link register value 0 on x86_64 cannot select a frame.
bool Near(uintptr_t pc, uintptr_t target) { return target >= 4 && pc + 4 >= target && pc <= target + 4; }

void CorkscrewRoute(frame_state* s, siginfo_t* info, void* ucontext) {
  UNWIND_LOG(ANDROID_LOG_INFO, "use libcorkscrew.so to unwind");
  append_frame_text(s, "catch by libcorkscrew:\n");
  if (g_corkscrew.handle != nullptr) {
    corkscrew_map_list* maps = g_corkscrew.acquire_maps();
    if (maps != nullptr) {
      ssize_t count = g_corkscrew.unwind(info, ucontext, maps, g_corkscrew_frames, 0, kMaxFrames);
      // A negative or zero count becomes 0 frames, which leaves just the heading in the text.
      size_t n = count > 0 ? static_cast<size_t>(count) : 0;
      if (n > kMaxFrames) n = kMaxFrames;
      // Cleared so that an entry get_symbols leaves untouched has a null map_name and prints as
      // <unknown>.
      memset(g_corkscrew_symbols, 0, sizeof g_corkscrew_symbols);
      if (n > 0) g_corkscrew.get_symbols(g_corkscrew_frames, n, g_corkscrew_symbols);
      for (size_t j = 0; j < n; ++j) {
        const corkscrew_symbol& sym = g_corkscrew_symbols[j];
        int r;
        if (sym.map_name == nullptr) {
          r = append_frame_text(s, "    #%02zu pc %08" PRIxPTR "  <unknown>\n", j,
                                g_corkscrew_frames[j].absolute_pc);
        } else if (sym.symbol_name == nullptr) {
          r = append_frame_text(s, "    #%02zu pc %08" PRIxPTR "  %s\n", j, sym.relative_pc, sym.map_name);
        } else if (sym.relative_symbol_addr == 0) {
          r = append_frame_text(s, "    #%02zu pc %08" PRIxPTR "  %s (%s)\n", j, sym.relative_pc,
                                sym.map_name, sym.symbol_name);
        } else {
          r = append_frame_text(s, "    #%02zu pc %08" PRIxPTR "  %s (%s+%" PRIuPTR ")\n", j, sym.relative_pc,
                                sym.map_name, sym.symbol_name, sym.relative_symbol_addr);
        }
        // Leaves only the loop when the text is full; the map list and symbols must still be
        // released below.
        if (r != 0) break;
      }
      if (g_corkscrew.release_maps != nullptr) g_corkscrew.release_maps(maps);
      if (g_corkscrew.free_symbols != nullptr && n > 0) g_corkscrew.free_symbols(g_corkscrew_symbols, n);
    }
  }
  UNWIND_LOG(ANDROID_LOG_INFO, "use libcorkscrew.so to unwind finish");
}

void UnwindRoute(frame_state* s, void* ucontext) {
  UNWIND_LOG(ANDROID_LOG_INFO, "use libubwind.so to unwind");
  append_frame_text(s, "catch by libunwind:\n");
  if (g_unwind.handle == nullptr) return;
  memset(g_unwind_cursor, 0, sizeof g_unwind_cursor);
  uintptr_t regs[kRegisterCount];
  registers_from_ucontext(static_cast<const ucontext_t*>(ucontext), regs);
  g_unwind.init_local(g_unwind_cursor, regs);  // r0 to r15
  uintptr_t value;
  // Prints register 14 of the cursor, then steps. The walk ends when the register cannot be read,
  // when the text or line limit is reached, or when step returns 0 or a negative value.
  while (g_unwind.get_reg(g_unwind_cursor, 14, &value) == 0) {
    if (write_frame_line(s, value) != 0) break;
    if (g_unwind.step(g_unwind_cursor) < 1) break;
  }
}

void LibbacktraceRoute(frame_state* s, void* ucontext) {
  UNWIND_LOG(ANDROID_LOG_INFO, "use libbacktrace.so to unwind");
  append_frame_text(s, "catch by libbacktrace:\n");
  // Called without a null test: the handler enters this route only when create was bound.
  Backtrace* backtrace = g_libbacktrace.create(-1, getpid(), nullptr);
  LIBBACKTRACE_LOG(ANDROID_LOG_INFO, "create backtrace map success");
  if (backtrace != nullptr && backtrace->Unwind(0, ucontext)) {
    // The frame count is the byte size divided by 64, at most 32: 640 bytes give 10 frames, 4096
    // would give 64 and are cut to 32.
    size_t count = backtrace->FrameBytes() / 64;
    if (count > 32) count = 32;
    LIBBACKTRACE_LOG(ANDROID_LOG_INFO, "total frame size : %zu", count);
    for (size_t i = 0; i < count; ++i) {
      if (append_frame_text(s, "%s\n", backtrace->FormatFrameData(i).c_str()) != 0) break;
    }
    LIBBACKTRACE_LOG(ANDROID_LOG_INFO, "finish unwind");
  } else {
    LIBBACKTRACE_LOG(ANDROID_LOG_WARN, "libbacktrace unwind failed.");
  }
  // Deleting null does nothing, so a failed create and a failed unwind share this cleanup.
  delete backtrace;
  release_mapped_library(g_libbacktrace.view);
  g_libbacktrace.view = nullptr;
  UNWIND_LOG(ANDROID_LOG_INFO, "use libbacktrace.so to unwind finish");
}

void NdkRoute(frame_state* s, void* ucontext) {
  UNWIND_LOG(ANDROID_LOG_INFO, "use ndk unwind to unwind");
  append_frame_text(s, "catch by ndk unwind:\n");
  // Both must be set before the walk: it starts inside the handler, and the callback drops frames
  // until one is near either value.
  s->crash_pc = ucontext_pc(static_cast<const ucontext_t*>(ucontext));
  s->crash_lr = ucontext_lr(static_cast<const ucontext_t*>(ucontext));
  _Unwind_Backtrace(ndk_unwind_callback, s);
  // When the walk wrote no line, for instance because no frame matched, the crash pc still gets
  // one.
  if (s->lines == 0) write_frame_line(s, s->crash_pc);
  UNWIND_LOG(ANDROID_LOG_INFO, "use ndk unwind to unwind finish");
}

}  // namespace

bool libbacktrace_allowed() {
  static const char* const kModels[] = {"QL04", "RT42PX-KD5719B-N", "RT58PX-KD6204B-N"};
  char* model = read_product_model();
  bool allowed = true;
  for (const char* m : kModels) {
    if (strcmp(model, m) == 0) allowed = false;
  }
  // dumper_no_model is a static array handed out when allocation fails, so it must not be freed.
  if (model != dumper_no_model) free(model);
  return allowed;
}

// Has to run before a crash can use its result. The level ranges must agree with those in
// dumper_crash_handler, which reads dumper_system_api_level and not this argument; where they
// differ, a route can find its library unbound.
void select_backtrace_library(int api_level) {
  if (api_level >= 16 && api_level <= 20) {
    BindCorkscrew();
  } else if (api_level >= 21 && api_level <= 23) {
    BindUnwind();
  } else if (api_level >= 24 && api_level <= 28) {
    // the platform unwinder
  } else if (libbacktrace_allowed()) {
    // Reached for levels above 28 and also below 16, including the -1 of a level not yet read. If
    // nothing is bound here, the handler falls back to NdkRoute.
    BindLibbacktrace();
  }
}

bool install_crash_handler() {
  // Stays allocated once sigaltstack accepts it, since the kernel may switch to it at any later
  // signal. It lets the handler run even when the normal stack is exhausted.
  g_alt_stack = malloc(kAltStackSize);
  if (g_alt_stack == nullptr) return false;
  stack_t ss{};
  ss.ss_sp = g_alt_stack;
  ss.ss_size = kAltStackSize;
  if (sigaltstack(&ss, nullptr) != 0) {
    free(g_alt_stack);
    g_alt_stack = nullptr;
    return false;
  }
  struct sigaction action {};
  action.sa_sigaction = dumper_crash_handler;
  action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_RESTART;
  // Holds back every blockable signal while the handler runs, including the one it queues again at
  // its end.
  sigfillset(&action.sa_mask);
  for (int signal : kHandledSignals) {
    g_saved[g_installed].signal = signal;
    if (sigaction(signal, &action, &g_saved[g_installed].previous) != 0) return false;
    // Counted only after success. If a later sigaction fails, the actions already installed stay
    // in place and the handler can still restore them.
    ++g_installed;
  }
  return true;
}

void dumper_crash_handler(int signal, siginfo_t* info, void* ucontext) {
  // A second entry ends the process at once with status 200, so a crash inside the handler cannot
  // loop.
  if (g_in_handler) _exit(200);
  g_in_handler = 1;
  DUMPER_FAULT_POINT("handler");
  // Done before any unwinding, so that a further fault in the risky part below no longer comes
  // back to this handler.
  for (size_t i = 0; i < g_installed; ++i) {
    if (sigaction(g_saved[i].signal, &g_saved[i].previous, nullptr) != 0) _exit(10);
  }
  int f1 = dumper_output_fds[0];
  // With F1 not open there is no report, but the signal is still passed on below.
  if (f1 >= 0) {
    if (write_format_safe(f1, "\n\nquibra error debug:\ndumper has crashed (signal: %d, code: %d)\n", signal,
                          info->si_code) == 0) {
      frame_state state{};
      state.buffer = g_trace;
      state.size = sizeof g_trace;
      int level = dumper_system_api_level;
      if (level >= 16 && level <= 20) {
        CorkscrewRoute(&state, info, ucontext);
      } else if (level >= 21 && level <= 23) {
        // UnwindRoute and CorkscrewRoute have no fallback: with their library unbound they leave
        // only a heading.
        UnwindRoute(&state, ucontext);
      } else if (!(level >= 24 && level <= 28) && g_libbacktrace.create != nullptr) {
        LibbacktraceRoute(&state, ucontext);
      } else {
        NdkRoute(&state, ucontext);
      }
      write_all(f1, state.buffer, state.used);
    }
    write_all(f1, "\n\n", 2);
  }
  // A signal sent by software does not come back by itself: queue it again
  // for the restored action. A hardware fault repeats when the handler returns.
  if (signal == SIGABRT || info->si_code <= 0) {
    syscall(SYS_rt_tgsigqueueinfo, getpid(), static_cast<pid_t>(syscall(SYS_gettid)), signal, info);
  }
}

int append_frame_text(frame_state* s, const char* format, ...) {
  size_t left = s->size - s->used;
  // Refuses to start a line with under 20 bytes left: with the 2048-byte g_trace, once used
  // exceeds 2028.
  if (left < 20) return DUMPER_ERR_LIMIT;
  va_list args;
  va_start(args, format);
  int n = safe_vsnprintf(s->buffer + s->used, left, format, args);
  va_end(args);
  // A formatting error counts as an empty line, not as a reason to stop the backtrace.
  if (n < 0) n = 0;
  if (static_cast<size_t>(n) >= left) {  // cut: the buffer ends the line
    s->buffer[s->size - 2] = '\n';
    s->buffer[s->size - 1] = '\0';
    // Leaves one byte free, so each later call fails the 20-byte test at once and the final
    // newline stays last. For g_trace the newline is at 2046, the terminator at 2047 and used is
    // 2047.
    s->used = s->size - 1;
    return DUMPER_ERR_LIMIT;
  }
  s->used += static_cast<size_t>(n);
  return 0;
}

int write_frame_line(frame_state* s, uintptr_t pc) {
  if (s->size - s->used < 20) return DUMPER_ERR_LIMIT;
  Dl_info info{};
  size_t line = s->lines;
  int r;
  // A pc below the reported base would wrap in the subtractions below, so it is treated as
  // unknown.
  if (dladdr(reinterpret_cast<void*>(pc), &info) == 0 || pc < reinterpret_cast<uintptr_t>(info.dli_fbase)) {
    r = append_frame_text(s, "    #%02zu pc %08" PRIxPTR "  <unknown>\n", line, pc);
  } else {
    uintptr_t base = reinterpret_cast<uintptr_t>(info.dli_fbase);
    uintptr_t symbol = reinterpret_cast<uintptr_t>(info.dli_saddr);
    if (info.dli_fname == nullptr || info.dli_fname[0] == '\0') {
      r = append_frame_text(s, "    #%02zu pc %08" PRIxPTR "  <anonymous:%8" PRIxPTR ">\n", line, pc - base,
                            base);
    } else if (info.dli_sname == nullptr || info.dli_sname[0] == '\0') {
      r = append_frame_text(s, "    #%02zu pc %08" PRIxPTR "  %s\n", line, pc - base, info.dli_fname);
    } else if (pc >= symbol) {
      // The pc is printed in hex relative to the library, the symbol offset in decimal: base
      // 0x40000000, symbol 0x40001200 and pc 0x40001234 give "pc 00001234" and "+52".
      r = append_frame_text(s, "    #%02zu pc %08" PRIxPTR "  %s (%s+%" PRIuPTR ")\n", line, pc - base,
                            info.dli_fname, info.dli_sname, pc - symbol);
    } else {
      r = append_frame_text(s, "    #%02zu pc %08" PRIxPTR "  %s (%s)\n", line, pc - base, info.dli_fname,
                            info.dli_sname);
    }
  }
  if (r != 0) return r;
  // The line is already in the buffer here, so the 64th is kept and the code only tells the caller
  // to stop. A line that was cut is not counted.
  if (++s->lines >= kMaxFrames) return DUMPER_ERR_BOUNDS;
  return 0;
}

_Unwind_Reason_Code ndk_unwind_callback(_Unwind_Context* context, void* arg) {
  frame_state* s = static_cast<frame_state*>(arg);
#if defined(__arm__)
  uintptr_t pc = _Unwind_GetGR(context, 15) & ~static_cast<uintptr_t>(1);  // Thumb bit cleared
  uintptr_t sp = _Unwind_GetGR(context, 13);
#else
  uintptr_t pc = _Unwind_GetIP(context);
  uintptr_t sp = _Unwind_GetCFA(context);
#endif
  // Frames of the handler and the signal delivery come first and are skipped. After one match
  // every later frame is taken, near or not.
  if (!s->crash_frame_seen) {
    if (!Near(pc, s->crash_pc) && !Near(pc, s->crash_lr)) return _URC_NO_REASON;
    s->crash_frame_seen = true;
  }
  // The same pc and sp twice in a row mean the walk no longer advances. Comparing sp as well lets
  // recursion through, where pc repeats but the stack moves.
  if (s->have_previous && pc == s->previous_pc && sp == s->previous_sp) return _URC_END_OF_STACK;
  s->have_previous = true;
  s->previous_pc = pc;
  s->previous_sp = sp;
  if (write_frame_line(s, pc) != 0) return _URC_END_OF_STACK;
  return _URC_NO_REASON;
}

mapped_library* find_symbol_in_mapped_library(const char* path) {
  FILE* maps = fopen("/proc/self/maps", "re");
  if (maps == nullptr) return nullptr;
  uintptr_t load = 0;
  bool found = false;
  char line[1024];
  while (!found && fgets(line, sizeof line, maps) != nullptr) {
    uintptr_t start, offset;
    int consumed = 0;
    // %n does not count as a conversion, so a full match returns 2. In "40000000-40010000 r-xp
    // 00000000 b3:02 123  /system/lib/x.so", start is 0x40000000, offset is 0 and consumed stops
    // after 123, leaving the path.
    if (sscanf(line, "%" SCNxPTR "-%*x %*4s %" SCNxPTR " %*x:%*x %*d%n", &start, &offset, &consumed) < 2)
      continue;
    // Only the mapping of the file's beginning gives the load address. consumed is still 0 when
    // the line ended before the inode.
    if (offset != 0 || consumed == 0) continue;
    if (strcmp(trim_whitespace(line + consumed), path) == 0) {
      load = start;
      found = true;
    }
  }
  fclose(maps);
  if (!found) return nullptr;

  mapped_library* lib = static_cast<mapped_library*>(calloc(1, sizeof(mapped_library)));
  if (lib == nullptr) return nullptr;
  lib->load_address = load;
  do {
    lib->fd = open(path, O_RDONLY | O_CLOEXEC);
  } while (lib->fd < 0 && errno == EINTR);
  struct stat st;
  // An empty file is refused too, since mmap rejects length 0.
  if (lib->fd < 0 || fstat(lib->fd, &st) != 0 || st.st_size <= 0) {
    release_mapped_library(lib);
    return nullptr;
  }
  lib->length = static_cast<size_t>(st.st_size);
  void* data = mmap(nullptr, lib->length, PROT_READ, MAP_PRIVATE, lib->fd, 0);
  // MAP_FAILED is not null, so it is never stored in data; release_mapped_library then sees null
  // and skips munmap.
  if (data == MAP_FAILED) {
    lib->length = 0;
    release_mapped_library(lib);
    return nullptr;
  }
  lib->data = static_cast<const unsigned char*>(data);

  // The dumper's own libraries have the build's ELF class.
  using Ehdr = ElfW(Ehdr);
  using Phdr = ElfW(Phdr);
  using Shdr = ElfW(Shdr);
  const size_t size = lib->length;
  // Subtracts instead of adding so that huge values from the file cannot wrap. With size 1000,
  // offset 900 and length 200, 200 <= 100 fails.
  auto fits = [size](uint64_t offset, uint64_t length) { return offset <= size && length <= size - offset; };
  bool ok = size >= sizeof(Ehdr);
  const Ehdr* eh = reinterpret_cast<const Ehdr*>(lib->data);
  // The && order matters: the header is read only once the file is known to be long enough to hold
  // one.
  ok = ok && memcmp(eh->e_ident, ELFMAG, SELFMAG) == 0 && eh->e_ident[EI_CLASS] == kNativeClass;
  bool have_segment = false;
  for (size_t i = 0; ok && i < eh->e_phnum; ++i) {
    uint64_t at = eh->e_phoff + static_cast<uint64_t>(i) * eh->e_phentsize;
    if (eh->e_phentsize < sizeof(Phdr) || !fits(at, sizeof(Phdr))) break;
    Phdr ph;
    // Copied out because the offset comes from the file and need not be aligned for the structure.
    memcpy(&ph, lib->data + at, sizeof ph);
    // Offset 0 is required because load_address is also that of file offset 0; the two can then be
    // subtracted to relocate a symbol.
    if (ph.p_type == PT_LOAD && (ph.p_flags & PF_X) != 0 && ph.p_offset == 0) {
      lib->segment_address = ph.p_vaddr;
      have_segment = true;
      break;
    }
  }
  ok = ok && have_segment;
  // Section 0 is the reserved null entry. The limit of 8 is the size of tables.
  for (size_t i = 1; ok && i < eh->e_shnum && lib->table_count < 8; ++i) {
    uint64_t at = eh->e_shoff + static_cast<uint64_t>(i) * eh->e_shentsize;
    if (eh->e_shentsize < sizeof(Shdr) || !fits(at, sizeof(Shdr))) break;
    Shdr sh;
    memcpy(&sh, lib->data + at, sizeof sh);
    // For a symbol table, sh_link is the section index of its string table.
    if ((sh.sh_type != SHT_DYNSYM && sh.sh_type != SHT_SYMTAB) || sh.sh_link >= eh->e_shnum) continue;
    uint64_t link_at = eh->e_shoff + static_cast<uint64_t>(sh.sh_link) * eh->e_shentsize;
    if (!fits(link_at, sizeof(Shdr))) continue;
    Shdr strings;
    memcpy(&strings, lib->data + link_at, sizeof strings);
    // mapped_library_symbol relies on these checks and does not compare with the file length
    // again. The entry size test also rules out 0, which would keep its loop from advancing.
    if (strings.sh_type != SHT_STRTAB || !fits(sh.sh_offset, sh.sh_size) ||
        !fits(strings.sh_offset, strings.sh_size) || sh.sh_entsize < sizeof(ElfW(Sym))) {
      continue;
    }
    lib->tables[lib->table_count++] = {sh.sh_offset, sh.sh_offset + sh.sh_size, sh.sh_entsize,
                                       strings.sh_offset, strings.sh_offset + strings.sh_size};
  }
  if (!ok || lib->table_count == 0) {
    release_mapped_library(lib);
    return nullptr;
  }
  return lib;
}

uintptr_t mapped_library_symbol(const mapped_library* lib, const char* name) {
  // Includes the terminator, so a longer symbol that merely begins with name does not match.
  size_t name_size = strlen(name) + 1;
  for (size_t t = 0; t < lib->table_count; ++t) {
    const mapped_symbol_table& table = lib->tables[t];
    for (size_t at = table.entries_start; at + sizeof(ElfW(Sym)) <= table.entries_end;
         at += table.entry_size) {
      ElfW(Sym) sym;
      memcpy(&sym, lib->data + at, sizeof sym);
      // Undefined entries are imports and have no address in this library.
      if (sym.st_shndx == SHN_UNDEF || sym.st_name >= table.strings_end - table.strings_start) continue;
      // The name must end inside the string table.
      size_t start = table.strings_start + sym.st_name;
      if (table.strings_end - start < name_size) continue;
      if (memcmp(lib->data + start, name, name_size) == 0) {
        // Moves the link-time value to where the library is loaded: load address 0x40000000, value
        // 0x5234 and segment address 0x4000 give 0x40001234.
        return lib->load_address + sym.st_value - lib->segment_address;
      }
    }
  }
  return 0;
}

// Takes a partly built record: null data and a negative fd are skipped. fd must have been set by
// open() first, because calloc leaves it at 0, which is standard input.
void release_mapped_library(mapped_library* lib) {
  if (lib == nullptr) return;
  if (lib->data != nullptr) munmap(const_cast<unsigned char*>(lib->data), lib->length);
  if (lib->fd >= 0) close(lib->fd);
  free(lib);
}
