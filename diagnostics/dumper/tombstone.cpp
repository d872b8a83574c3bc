// The tombstone record: the crashed thread, log extracts, memory, the memory
// map, open files, network and the other threads, in F2 to F6.

#include "tombstone.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <inttypes.h>
#include <stdlib.h>
#include <string.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "fault_point.h"
#include "frame_walk.h"
#include "maps.h"
#include "process.h"
#include "smaps.h"

namespace {

// Ends the record at the first write error.
#define TRY(expression)                            \
  do {                                             \
    if (int r_ = (expression); r_ != 0) return r_; \
  } while (0)

// These are the Linux numbers on ARM and x86; some other architectures number a few of these
// signals differently.
const char* SignalName(int signal) {
  switch (signal) {
    case 4:
      return "SIGILL";
    case 5:
      return "SIGTRAP";
    case 6:
      return "SIGABRT";
    case 7:
      return "SIGBUS";
    case 8:
      return "SIGFPE";
    case 11:
      return "SIGSEGV";
    case 16:
      return "SIGSTKFLT";
    case 31:
      return "SIGSYS";
    default:
      return "?";
  }
}

// In this list and the ones below, the position is the meaning: entry 0 belongs to si_code 1, so
// entries can't be reordered or left out.
const char* const kIllCodes[] = {"An invalid opcode", "An invalid operand",  "Invalid addressing mode",
                                 "Illegal trap",      "Privileged opcode",   "Privileged register",
                                 "Coprocessor error", "Internal stack error"};
const char* const kFpeCodes[] = {"Integer divide by zero",           "Integer overflow",
                                 "Floating-point divide by zero",    "Floating-point overflow",
                                 "Floating-point underflow",         "Floating-point inexact result",
                                 "Invalid floating-point operation", "Subscript out of range"};
const char* const kBusCodes[] = {"address cannot be aligned", "wrong physical address",
                                 "A hardware error for a specific object", "BUS_MCEERR_AR", "BUS_MCEERR_AO"};
const char* const kSegvCodes[] = {"Address not mapped to object", "Invalid permissions for mapped object",
                                  "SEGV_BNDERR", "SEGV_PKUERR"};
const char* const kTrapCodes[] = {"TRAP_BRKPT", "TRAP_TRACE", "TRAP_BRANCH", "TRAP_HWBKPT"};
const char* const kSysCodes[] = {"SYS_SECCOMP"};

// N comes from the array, so a list can grow without a change here. Code 5 in kIllCodes gives
// entry 4, "Privileged opcode"; 0, negative codes and codes past the end give null, which sends
// the caller on to the general names.
template <size_t N>
const char* FromList(const char* const (&list)[N], int code) {
  return code >= 1 && static_cast<size_t>(code) <= N ? list[code - 1] : nullptr;
}

const char* PtraceEvent(int event) {
  switch (event) {
    case 1:
      return "PTRACE_EVENT_FORK";
    case 2:
      return "PTRACE_EVENT_VFORK";
    case 3:
      return "PTRACE_EVENT_CLONE";
    case 4:
      return "PTRACE_EVENT_EXEC";
    case 5:
      return "PTRACE_EVENT_VFORK_DONE";
    case 6:
      return "PTRACE_EVENT_EXIT";
    case 7:
      return "PTRACE_EVENT_SECCOMP";
    case 0x80:
      return "PTRACE_EVENT_STOP";
    default:
      return nullptr;
  }
}

}  // namespace

// Looks for a name that belongs to the signal first, and then for the general codes that any
// signal can carry. A number such as 1 means something different for each signal, so the signal
// has to be considered first.
const char* tombstone_code_name(int signal, int code) {
  const char* name = nullptr;
  switch (signal) {
    case SIGILL:
      name = FromList(kIllCodes, code);
      break;
    case SIGFPE:
      name = FromList(kFpeCodes, code);
      break;
    case SIGBUS:
      name = FromList(kBusCodes, code);
      break;
    case SIGSEGV:
      name = FromList(kSegvCodes, code);
      // SIGSEGV doesn't fall through to the general names: a code outside its list, 0 included,
      // ends here.
      if (name == nullptr) return "Segmentation violation";
      break;
    case SIGTRAP:
      name = FromList(kTrapCodes, code);
      // A ptrace event stop packs the event above the signal number. Code 0x305 has SIGTRAP (5) in
      // its low byte and event 3 above it, so it becomes PTRACE_EVENT_CLONE.
      if (name == nullptr && (code & 0xff) == SIGTRAP) name = PtraceEvent((code >> 8) & 0xff);
      break;
    case SIGSYS:
      name = FromList(kSysCodes, code);
      break;
    default:
      break;
  }
  if (name != nullptr) return name;
  switch (code) {
    case -7:
      return "SI_DETHREAD";
    case -6:
      return "SI_TKILL";
    case -5:
      return "SI_SIGIO";
    case -4:
      return "SI_ASYNCIO";
    case -3:
      return "SI_MESGQ";
    case -2:
      return "SI_TIMER";
    case -1:
      return "SI_QUEUE";
    case 0:
      return "SI_USER";
    case 0x80:
      return "SI_KERNEL";
    default:
      return "?";
  }
}

// process may be null; the instruction word of a SIGILL is then shown as 0.
int write_signal_line(int fd, const siginfo_t* info, pid_t crashed_pid, dumper_memory* process) {
  const int signal = info->si_signo, code = info->si_code;
  char sender[64] = "";
  // Codes of 0 or below mark a signal sent by a process. For a fault raised by the kernel the same
  // bytes of siginfo hold other data, so si_pid is looked at only here. A signal the process sent
  // itself, as abort does, names no sender.
  if (code <= 0 && info->si_pid != 0 && info->si_pid != crashed_pid)
    safe_snprintf(sender, sizeof sender, " from pid %d, uid %d", static_cast<int>(info->si_pid),
                  static_cast<int>(info->si_uid));
  char fault[64];
  if (signal_has_fault_address(info)) {
    if (signal == SIGILL) {
      uint32_t word = 0;
      if (process == nullptr ||
          memory_read_u32(process, reinterpret_cast<uintptr_t>(info->si_addr), &word) != 0)
        word = 0;
      // The width of 8 includes the "0x": 0x1234 prints as 0x001234, while a full word such as
      // 0xe7f000f0 takes ten characters. A zero word gets no prefix and prints as 00000000.
      safe_snprintf(fault, sizeof fault, "%p (*pc=%#08x)", info->si_addr, word);
    } else {
      safe_snprintf(fault, sizeof fault, "%p", info->si_addr);
    }
  } else {
    safe_snprintf(fault, sizeof fault, "--------");
  }
  return write_format_safe(fd, "signal %d (%s), code %d (%s%s), fault addr %s\n", signal, SignalName(signal),
                           code, tombstone_code_name(signal, code), sender, fault);
}

namespace {

constexpr size_t kAbortMessageMax = 256;

// Reads count text bytes at address into out (at most kAbortMessageMax),
// every white-space character a blank.
bool ReadAbortText(dumper_memory* process, uintptr_t address, size_t count, char* out) {
  // count comes from a size field in the crashed process's memory, so it is cut to what out can
  // hold. out needs one more byte for the terminator.
  if (count > kAbortMessageMax) count = kAbortMessageMax;
  if (memory_read_exact(process, address, out, count) != 0) return false;
  out[count] = '\0';
  for (size_t i = 0; i < count; ++i)
    if (out[i] == '\n' || out[i] == '\t' || out[i] == '\r' || out[i] == '\v' || out[i] == '\f') out[i] = ' ';
  return true;
}

// The mapping starts with two 64-bit marker words, then a 32-bit size at offset 16 and the text at
// offset 20. The size covers the header, the text and its terminator, 21 bytes more than the text:
// a size of 26 means 5 characters. An empty message, wrong markers or a failed read count as no
// message, and later mappings aren't tried.
bool AbortFromMapping(dumper_map* maps, dumper_memory* process, char* out) {
  for (dumper_map* m = maps; m != nullptr; m = m->next) {
    if (m->name == nullptr || strcmp(m->name, "[anon:abort message]") != 0 ||
        m->flags != (MAP_FLAG_READ | MAP_FLAG_WRITE))
      continue;
    uint64_t magic[2];
    uint32_t size;
    if (memory_read_exact(process, m->start, magic, sizeof magic) != 0 || magic[0] != 0xb18e40886ac388f0ull ||
        magic[1] != 0xc6dfba755a1de0b5ull || memory_read_u32(process, m->start + 16, &size) != 0 ||
        size <= 21)
      return false;
    return ReadAbortText(process, m->start + 20, size - 21, out);
  }
  return false;
}

// Reads the message through libc's own variable. The symbol gives the address of a pointer, that
// leads to a second pointer, and this one to the record: a 32-bit size followed by the text. The
// size covers itself, the text and the terminator, so 10 means 5 characters. A null pointer on the
// way means no message was set.
bool AbortFromLibc(dumper_map* maps, dumper_memory* process, char* out) {
  for (dumper_map* m = maps; m != nullptr; m = m->next) {
    if (m->name == nullptr || strcmp(m->name, "/system/lib/libc.so") != 0) continue;
    dumper_elf_holder* holder = map_get_elf(m, process);
    uint32_t value;
    if (holder == nullptr || elf_find_symbol_value(holder->elf, "__abort_message_ptr", &value) != 0)
      return false;
    // Moves the symbol from the library's own addresses to where it is mapped. With load bias 0,
    // ELF offset 0 and a mapping at 0xb6f00000, symbol value 0x5000 becomes 0xb6f05000.
    uintptr_t at = value - holder->load_bias + m->start - m->elf_offset;
    uintptr_t pointer = 0, record = 0;
    uint32_t size;
    if (memory_read_exact(process, at, &pointer, sizeof pointer) != 0 || pointer == 0 ||
        memory_read_exact(process, pointer, &record, sizeof record) != 0 || record == 0 ||
        memory_read_u32(process, record, &size) != 0 || size < 6)
      return false;
    return ReadAbortText(process, record + 4, size - 5, out);
  }
  return false;
}

}  // namespace

// A missing message is normal for crashes other than aborts, so it writes nothing and returns 0; a
// non-zero result is always a write error.
int write_abort_message(int fd, dumper_map* maps, dumper_memory* process, int api_level) {
  char text[kAbortMessageMax + 1];
  bool found = api_level >= 29 ? AbortFromMapping(maps, process, text) : AbortFromLibc(maps, process, text);
  return found ? write_format_safe(fd, "Abort message: '%s'\n", text) : 0;
}

int write_thread_header(pid_t pid, pid_t tid, const char* thread_name, int fd, const char* process_name) {
  return write_format_safe(fd, "pid: %d, tid: %d, name: %s  >>> %s <<<\n", pid, tid, thread_name,
                           process_name);
}

int write_thread_regs(const dumper_thread* thread, int fd) {
  // Any other state means that the thread wasn't stopped or its registers couldn't be read, so
  // there would be nothing true to print.
  if (thread->state != THREAD_OK) return 0;
  const uintptr_t* r = thread->regs;
#define R "%08" PRIxPTR
  return write_format_safe(
      fd,
      "    r0  " R "  r1  " R "  r2  " R "  r3  " R "\n    r4  " R "  r5  " R "  r6  " R "  r7  " R
      "\n    r8  " R "  r9  " R "  r10 " R "  r11 " R "\n    ip  " R "  sp  " R "  lr  " R "  pc  " R "\n\n",
      r[0], r[1], r[2], r[3], r[4], r[5], r[6], r[7], r[8], r[9], r[10], r[11], r[12], r[13], r[14], r[15]);
#undef R
}

// Needs the frames that unwind_thread leaves in the thread; without them it writes nothing, not
// even the heading.
int write_thread_backtrace(const dumper_thread* thread, int fd) {
  if (thread->state != THREAD_OK || thread->frames == nullptr) return 0;
  if (int r = write_string(fd, "backtrace:\n"); r != 0) {
    __android_log_print(ANDROID_LOG_WARN, kDumperTag, "写入失败");
    return r;
  }
  for (const dumper_frame* f = thread->frames->frames; f != nullptr; f = f->next) {
    char name[1024], offset[32] = "", function[600] = "";
    const dumper_map* m = f->map;
    if (m == nullptr) {
      safe_snprintf(name, sizeof name, "<unknown>");
    } else if (m->name == nullptr || m->name[0] == '\0') {
      safe_snprintf(name, sizeof name, "<匿名:%8" PRIxPTR ">", m->start);
    } else {
      // A library stored inside another file, such as an APK, starts at a non-zero offset there.
      // The file's name alone wouldn't say which library it is, so the soname is added:
      // "base.apk!libfoo.so (offset 0x1000)".
      const char* soname = m->elf != nullptr ? elf_read_soname(m->elf->elf) : "";
      if (m->elf_start_offset != 0 && soname[0] != '\0') {
        safe_snprintf(name, sizeof name, "%s!%s", m->name, soname);
      } else {
        safe_snprintf(name, sizeof name, "%s", m->name);
      }
    }
    if (m != nullptr && m->elf_start_offset != 0)
      safe_snprintf(offset, sizeof offset, " (offset 0x%x)", m->elf_start_offset);
    if (f->function != nullptr) {
      // The distance into the function is decimal: " (foo+24)", or just " (foo)" at its first
      // instruction.
      if (f->function_offset != 0) {
        safe_snprintf(function, sizeof function, " (%s+%zu)", f->function,
                      static_cast<size_t>(f->function_offset));
      } else {
        safe_snprintf(function, sizeof function, " (%s)", f->function);
      }
    }
    // The top frame matters most for finding the crash, so a missing function name there gets its
    // own line ahead of the frame. Lower frames go without a name silently.
    if (f->number == 0 && function[0] == '\0') {
      __android_log_print(ANDROID_LOG_WARN, kDumperTag, "backtrace first function name parse failed. ");
      if (int r = write_string(
              fd, "first frame parse error, go to check fallback.log file for more stable info \n");
          r != 0)
        return r;
    }
    if (int r = write_format_safe(fd, "    #%02zu pc %08" PRIxPTR "  %s%s%s\n", f->number,
                                  static_cast<uintptr_t>(f->rel_pc), name, offset, function);
        r != 0) {
      __android_log_print(ANDROID_LOG_WARN, kDumperTag, "write log to tombstone failed.");
      return r;
    }
  }
  return write_string(fd, "\n");
}

// Prints the 16 words below the first known stack pointer, then up to 16 words for each frame.
// next_word carries the address from one call to the next and shows whether the output is still
// continuous.
int write_thread_stack(const dumper_thread* thread, int fd, dumper_memory* process, dumper_map* maps) {
  if (thread->state != THREAD_OK || thread->frames == nullptr) return 0;
  TRY(write_string(fd, "stack:\n"));
  dumper_stack_context context = {process, maps};
  bool started = false;
  uintptr_t next_word = 0;
  for (const dumper_frame* f = thread->frames->frames; f != nullptr; f = f->next) {
    // Frames without a stack pointer are skipped until the first that has one; after that, such a
    // frame ends the dump.
    if (f->sp == 0) {
      if (started) break;
      continue;
    }
    if (!started) {
      started = true;
      // 16 words of 4 bytes are 64 bytes, so this block ends exactly where the first frame's own
      // words begin.
      next_word = f->sp - 64;
      TRY(write_stack_words(&context, fd, &next_word, 16, -1));
    }
    // The words printed so far don't lead up to this frame, so the gap is marked and printing
    // starts again at its stack pointer.
    if (next_word != f->sp) {
      TRY(write_string(fd, "         ........  ........\n"));
      next_word = f->sp;
    }
    size_t count = 16;
    const dumper_frame* n = f->next;
    // A frame stops where the next one begins, so no word is printed twice: 24 bytes apart gives 6
    // words. Up to 67 bytes still divides down to 16, the limit. Equal stack pointers give one
    // word, and a next frame that is lower, unknown or further away leaves the full 16.
    if (n != nullptr && n->sp != 0 && n->sp >= f->sp && n->sp - f->sp <= 67) {
      count = (n->sp - f->sp) / 4;
      if (count == 0) count = 1;
    }
    TRY(write_stack_words(&context, fd, &next_word, count, static_cast<int>(f->number)));
  }
  return write_string(fd, "\n");
}

namespace {

const char* const kRegisterNames[16] = {"r0", "r1", "r2",  "r3",  "r4", "r5", "r6", "r7",
                                        "r8", "r9", "r10", "r11", "ip", "sp", "lr", "pc"};

// The highest start that memory near a register covers (the top page of the
// address space stays out).
constexpr uintptr_t kNearTop = UINTPTR_MAX - 0xff;

// Shows 256 bytes around a register's value if it could be an address. Bytes that can't be read
// appear as dashes, so the layout stays the same whatever is mapped there.
int WriteMemoryNear(int fd, const char* name, uintptr_t value, dumper_memory* process) {
  uintptr_t start = value & ~static_cast<uintptr_t>(3);
  // Starts 32 bytes early so that data before the address shows too: 0x12345677 is aligned to
  // 0x12345674 and then starts at 0x12345654. 4128 is 4096 + 32, so the step back can't fall below
  // 4096. Small values, such as a counter in a register, are dropped by the next line.
  if (start >= 4128) start -= 32;
  if (start < 4096 || start > kNearTop) return 0;
  TRY(write_format_safe(fd, "memory near %s:\n", name));
  unsigned char bytes[256] = {};
  size_t first = memory_read(process, start, bytes, sizeof bytes) & ~size_t{3};
  size_t valid_from = 0, valid_to = first;
  // A short read gets one more try. If some bytes came, it goes on from where they ended. If none
  // came, the start may lie in an unmapped page while the next one is mapped, so it tries from the
  // next page.
  if (first < sizeof bytes) {
    size_t from = first;
    if (first == 0) {
      const uintptr_t page_size = static_cast<uintptr_t>(getpagesize());
      const uintptr_t page = (start + page_size) & ~(page_size - 1);
      // With start 0x1ff0 and pages of 4096 bytes, the next page is 0x2000 and from is 16. When
      // that page lies beyond the 256 bytes, from becomes 256: nothing more is read and every word
      // prints as dashes.
      from = page - start < sizeof bytes ? page - start : sizeof bytes;
      valid_from = from;
    }
    size_t got =
        from < sizeof bytes ? memory_read(process, start + from, bytes + from, sizeof bytes - from) : 0;
    got &= ~size_t{3};
    if (first == 0) {
      valid_to = from + got;
    } else if (got > 0) {
      valid_to = from + got;
    }
  }
  for (size_t line = 0; line < 16; ++line) {
    char hex[256], text[17];
    size_t length = static_cast<size_t>(safe_snprintf(hex, sizeof hex, "    %08" PRIxPTR, start + line * 16));
    for (size_t w = 0; w < 4; ++w) {
      size_t at = line * 16 + w * 4;
      uint32_t word;
      // The word is printed as a number and the text byte by byte, so on a little-endian machine
      // the bytes 41 42 43 44 show as 44434241 beside "ABCD".
      memcpy(&word, bytes + at, 4);
      // bytes starts out zeroed, so a zero alone doesn't show whether it was read; only the valid
      // range does.
      if (at >= valid_from && at + 4 <= valid_to) {
        length += static_cast<size_t>(safe_snprintf(hex + length, sizeof hex - length, " %08x", word));
      } else {
        length += static_cast<size_t>(safe_snprintf(hex + length, sizeof hex - length, " --------"));
      }
    }
    for (size_t i = 0; i < 16; ++i) {
      unsigned char c = bytes[line * 16 + i];
      bool read = line * 16 + i >= valid_from && line * 16 + i < valid_to;
      text[i] = read && c >= 0x20 && c <= 0x7e ? static_cast<char>(c) : '.';
    }
    text[16] = '\0';
    TRY(write_format_safe(fd, "%s  %s\n", hex, text));
  }
  return write_string(fd, "\n");
}

// Gives the column width for a value: 0x1f000 needs 5 digits, and 0 still needs 1.
int HexDigits(uintptr_t value) {
  int n = 1;
  while (value >= 16) {
    value >>= 4;
    ++n;
  }
  return n;
}

// Goes through the list twice: the columns can be aligned only when the largest offset and size
// are known.
int WriteMemoryMap(int fd, dumper_map* maps, dumper_memory* process) {
  uintptr_t largest_offset = 0, largest_size = 0, total = 0;
  for (dumper_map* m = maps; m != nullptr; m = m->next) {
    if (m->offset > largest_offset) largest_offset = m->offset;
    if (m->end - m->start > largest_size) largest_size = m->end - m->start;
  }
  const int offset_width = HexDigits(largest_offset), size_width = HexDigits(largest_size);
  TRY(write_string(fd, "memory map:\n"));
  const char* previous = nullptr;
  for (dumper_map* m = maps; m != nullptr; m = m->next) {
    dumper_elf_holder* holder = map_get_elf(m, process);
    char bias[48] = "";
    if (holder != nullptr && holder->load_bias != 0)
      safe_snprintf(bias, sizeof bias, " (load bias 0x%x)", holder->load_bias);
    const char* name = "";
    if (m->name != nullptr)
      name = previous != nullptr && strcmp(previous, m->name) == 0 && bias[0] == '\0' ? ">" : m->name;
    const uintptr_t size = m->end - m->start;
    total += size;
    TRY(write_format_safe(fd, "    %08" PRIxPTR "-%08" PRIxPTR " %c%c%c %*" PRIxPTR " %*" PRIxPTR " %s%s\n",
                          m->start, m->end, (m->flags & MAP_FLAG_READ) ? 'r' : '-',
                          (m->flags & MAP_FLAG_WRITE) ? 'w' : '-', (m->flags & MAP_FLAG_EXEC) ? 'x' : '-',
                          offset_width, m->offset, size_width, size, name, bias));
    previous = m->name;
  }
  return write_format_safe(fd, "    TOTAL SIZE: 0x%" PRIxPTR "K (%" PRIuPTR "K)\n\n", total / 1024,
                           total / 1024);
}

// Laid over the bytes that getdents64 returns, so field order and sizes must match the kernel's
// record. name is the start of a longer, terminated string; reclen gives the distance to the next
// record.
struct LinuxDirent64 {
  uint64_t ino;
  int64_t off;
  unsigned short reclen;
  unsigned char type;
  char name[1];
};

// Reads the directory with the raw system call into a stack buffer, so listing needs no heap. If
// the directory can't be opened, the section still appears with a count of 0.
int WriteOpenFiles(int fd, pid_t pid) {
  TRY(write_string(fd, "open files:\n"));
  char path[64];
  safe_snprintf(path, sizeof path, "/proc/%d/fd", pid);
  int dir;
  do {
    dir = open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  } while (dir < 0 && errno == EINTR);
  size_t count = 0;
  while (dir >= 0) {
    // The records begin with 64-bit fields, so the buffer has to be aligned for them.
    alignas(8) char buffer[512];
    long n = syscall(SYS_getdents64, dir, buffer, sizeof buffer);
    if (n <= 0) break;
    for (long at = 0; at < n;) {
      const auto* e = reinterpret_cast<const LinuxDirent64*>(buffer + at);
      // A zero length would leave at where it is and loop forever.
      if (e->reclen == 0) break;
      at += e->reclen;
      int number;
      if (e->name[0] == '\0' || e->name[0] == '.' || parse_decimal_int(e->name, &number) != 0 || number < 0)
        continue;
      ++count;
      // Descriptors past 1024 are still counted, so the number at the end is the real one even
      // when the list is cut short.
      if (count > 1024) continue;
      char link[64], target[512];
      safe_snprintf(link, sizeof link, "/proc/%d/fd/%d", pid, number);
      ssize_t length = readlink(link, target, sizeof target - 1);
      if (length < 0) {
        safe_snprintf(target, sizeof target, "unknown");
      } else {
        // readlink doesn't terminate its result; the size passed above keeps one byte free for
        // this.
        target[length] = '\0';
      }
      // TRY would return with dir still open, so the error is handled by hand. After the loop dir
      // is closed first, and TRY can be used again.
      if (int r = write_format_safe(fd, "    fd %d: %s\n", number, target); r != 0) {
        close(dir);
        return r;
      }
    }
  }
  if (dir >= 0) close(dir);
  if (count > 1024) TRY(write_string(fd, "    ......\n"));
  return write_format_safe(fd, "    (number of FDs: %zu)\n\n", count);
}

int WriteNetwork(int fd, pid_t pid, int api_level) {
  TRY(write_string(fd, "network info:\n"));
  if (api_level >= 29) return write_string(fd, "Not supported on Android 10 (API level 29) and later.\n\n");
  struct Table {
    const char* file;
    const char* title;
    size_t limit;
  } tables[] = {
      {"tcp", " TCP over IPv4 (From: /proc/PID/net/tcp)\n", 1024},
      {"tcp6", " TCP over IPv6 (From: /proc/PID/net/tcp6)\n", 1024},
      {"udp", " UDP over IPv4 (From: /proc/PID/net/udp)\n", 1024},
      {"udp6", " UDP over IPv6 (From: /proc/PID/net/udp6)\n", 1024},
      {"icmp", " ICMP in IPv4 (From: /proc/PID/net/icmp)\n", 256},
      {"icmp6", " ICMP in IPv6 (From: /proc/PID/net/icmp6)\n", 256},
      {"unix", " UNIX domain (From: /proc/PID/net/unix)\n", 256},
  };
  for (const Table& t : tables) {
    char path[64];
    safe_snprintf(path, sizeof path, "/proc/%d/net/%s", pid, t.file);
    TRY(dump_proc_file(fd, path, t.title, t.limit));
  }
  return write_string(fd, "\n");
}

// smaps is read before anything is written, because without it the whole section is dropped and no
// heading may be left behind. The writes chain through r instead of using TRY so that stats is
// freed on every path.
int WriteMemoryInfo(int fd, pid_t pid) {
  auto* stats = static_cast<smaps_stats*>(calloc(1, sizeof(smaps_stats)));
  if (stats == nullptr) return 0;
  int r = read_smaps(pid, stats);
  if (r != 0) {
    free(stats);
    return 0;  // no smaps: the section is left out
  }
  char status[64], limits[64];
  safe_snprintf(status, sizeof status, "/proc/%d/status", pid);
  safe_snprintf(limits, sizeof limits, "/proc/%d/limits", pid);
  r = write_string(fd, "memory info:\n");
  if (r == 0) r = dump_proc_file(fd, "/proc/meminfo", " System Summary (From: /proc/meminfo)\n", 0);
  if (r == 0) r = dump_proc_file(fd, status, " Process Status (From: /proc/PID/status)\n", 0);
  if (r == 0) r = dump_proc_file(fd, limits, " Process Limits (From: /proc/PID/limits)\n", 0);
  if (r == 0) r = write_smaps_tables(fd, stats);
  free(stats);
  return r;
}

// The build ids of the fault's map and of every frame's file, once each.
int WriteBuildIds(int fd, dumper_process* process, const dumper_thread* crashed, bool md5) {
  TRY(write_string(fd, "build id:\n"));
  const char* fault_name = nullptr;
  if (signal_has_fault_address(process->siginfo)) {
    dumper_map* m = maps_find(process->maps, reinterpret_cast<uintptr_t>(process->siginfo->si_addr));
    if (m != nullptr && m->name != nullptr && m->name[0] != '\0') {
      fault_name = m->name;
      TRY(write_build_id_line(process->memory, m->name, m, fd, md5));
    }
  }
  for (const dumper_frame* f = crashed->frames->frames; f != nullptr; f = f->next) {
    dumper_map* m = f->map;
    if (m == nullptr || m->name == nullptr || m->name[0] != '/') continue;
    if (fault_name != nullptr && strcmp(fault_name, m->name) == 0) continue;
    bool written = false;
    // Looks for the same name in the frames before this one: with frames in libc, liba and libc
    // again, the third is skipped. The cost grows with the square of the frame count, but no extra
    // memory is needed.
    for (const dumper_frame* e = crashed->frames->frames; e != f; e = e->next)
      if (e->map != nullptr && e->map->name != nullptr && strcmp(e->map->name, m->name) == 0) written = true;
    if (!written) TRY(write_build_id_line(process->memory, m->name, m, fd, md5));
  }
  return write_string(fd, "\n");
}

}  // namespace

// The threads and their names must have been loaded before this call. f2 takes the main text, f3
// memory, f4 network, f5 open files and f6 the thread totals. The first write error in any of them
// ends the whole record, so later sections are missing from all five.
int write_tombstone_record(dumper_process* process, int f2, int f3, int f4, int f5, int f6, int o0, int o1,
                           int o2, int o3, int o4, int o5, int o6, int o7, int o8, int api_level) {
  DUMPER_FAULT_POINT("tombstone");
  // A reader created here is stored in process and not released by this function.
  if (process->memory == nullptr) process->memory = process_memory_create(process->pid);
  dumper_memory* memory = process->memory;
  if (memory == nullptr) return DUMPER_ERR_NOMEM;
  TRY(write_string(f2, "Native Crash catch by Quibra. \n"));
  dumper_thread* crashed = find_thread(process, process->crashed_tid);
  // Without a record for the crashed thread its sections are left out, but the other threads are
  // still written.
  if (crashed != nullptr) {
    TRY(write_thread_header(process->pid, crashed->tid, crashed->name, f2, process->name));
    TRY(write_signal_line(f2, process->siginfo, process->pid, memory));
    TRY(write_abort_message(f2, process->maps, memory, api_level));
    TRY(write_thread_regs(crashed, f2));
    // A failed unwind costs only the parts built on frames and the memory near registers; logs,
    // map, files and network still follow.
    const bool unwound = unwind_thread(crashed, process->maps, memory) == 0;
    if (unwound) {
      TRY(WriteBuildIds(f2, process, crashed, o3 != 0));
      TRY(write_thread_backtrace(crashed, f2));
      TRY(write_thread_stack(crashed, f2, memory, process->maps));
    }
    TRY(write_logcat_of_pid(f2, process->pid, api_level, o0, o1, o2));
    // The extract for all processes gets twice the limits of the one for this process alone.
    TRY(write_logcat_of_all(f2, 2 * o0, 2 * o1, 2 * o2));
    if (unwound && crashed->state == THREAD_OK)
      for (int i = 0; i < 16; ++i) TRY(WriteMemoryNear(f3, kRegisterNames[i], crashed->regs[i], memory));
    if (o4 != 0) TRY(WriteMemoryMap(f3, process->maps, memory));
    if (o5 != 0) TRY(WriteOpenFiles(f5, process->pid));
    if (o6 != 0) TRY(WriteNetwork(f4, process->pid, api_level));
    TRY(WriteMemoryInfo(f3, process->pid));
  }
  size_t dumped = 0;
  int ignored = 0;
  if (o7 != 0) {
    TRY(write_string(
        f2,
        "--------------------- ! dump other thread backtrace and stack now !  ---------------------\n\n"));
    for (dumper_thread* t = process->threads; t != nullptr; t = t->next) {
      if (t == crashed) continue;
      // o8 limits the threads dumped, and 0 means no limit. With o8 = 2 and five other threads,
      // two are dumped and three are counted as ignored.
      if (o8 != 0 && dumped >= static_cast<size_t>(o8)) {
        ++ignored;
        continue;
      }
      TRY(write_thread_header(process->pid, t->tid, t->name, f2, process->name));
      TRY(write_thread_regs(t, f2));
      if (unwind_thread(t, process->maps, memory) == 0) {
        TRY(write_thread_backtrace(t, f2));
        TRY(write_thread_stack(t, f2, memory, process->maps));
      }
      // Counts threads whose header was written, even if the unwind failed and no backtrace
      // followed.
      ++dumped;
    }
  }
  // thread_count includes the crashed thread, so at 2 there is at least one other to report. The
  // number dumped goes to f2, next to the dumps themselves, and the rest to f6.
  if (process->thread_count >= 2) {
    const char* dashes = "--- --- --- --- --- --- --- --- --- --- --- --- --- --- --- ---\n";
    TRY(write_string(f6, dashes));
    TRY(write_format_safe(f6, "total threads (exclude the crashed thread): %zu\n",
                          process->thread_count - 1));
    if (dumped == 0) TRY(write_string(f6, dashes));
    if (o8 != 0) TRY(write_format_safe(f6, "threads ignored by max count limit: %d\n", ignored));
    TRY(write_format_safe(f2, "dumped threads: %u\n", static_cast<unsigned>(dumped)));
    TRY(write_string(f6, "+++ +++ +++ +++ +++ +++ +++ +++ +++ +++ +++ +++ +++ +++ +++ +++\n"));
  }
  return 0;
}
