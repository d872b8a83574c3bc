// quibra_dumper: the records, error codes, program-wide state and output
// primitives shared by every part of the crash dumper.
//
// The dumper is started by an in-process crash catcher with a request on
// standard input. It attaches to the crashed process's threads, writes the
// tombstone header into F1 and hands the rest to the tombstone record. Every
// internal operation returns 0, an errno value, or one of the codes below.
#pragma once

#include <android/log.h>
#include <signal.h>
#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>
#include <time.h>
#include <ucontext.h>

enum dumper_error : int {
  DUMPER_ERR_ERRNO0 = 1001,     // a call failed with errno 0, or end of input where data was required
  DUMPER_ERR_ARG = 1002,        // negative descriptor, null pointer, zero length, not a number
  DUMPER_ERR_NOMEM = 1003,      // allocation failed
  DUMPER_ERR_LIMIT = 1004,      // a fixed buffer, stack or text limit was reached
  DUMPER_ERR_BOUNDS = 1005,     // a value outside the supported range
  DUMPER_ERR_NOT_FOUND = 1006,  // nothing covers the address or name, or end of data
  DUMPER_ERR_SHORT = 1007,      // short read or empty result
  DUMPER_ERR_NOT_ELF = 1008,    // no usable ELF data
  DUMPER_ERR_INVALID = 1011,    // an invalid value (ELF of another class or machine, ...)
  DUMPER_ERR_DWARF_OP = 1012,   // an invalid DWARF expression operation or CFA rule
  DUMPER_ERR_ENCODING = 1013,   // an unsupported pointer base
  DUMPER_ERR_THREAD = 1014,     // the thread cannot be unwound
};

inline constexpr const char kDumperTag[] = "quibra_dumper";
inline constexpr const char kUnwindTag[] = "quibra_unwind";
inline constexpr const char kLibbacktraceTag[] = "quibra_unwind_libbacktrace";

#define DUMPER_LOG(priority, ...) __android_log_print(priority, kDumperTag, __VA_ARGS__)

// errno of the last failed call, or DUMPER_ERR_ERRNO0 when errno is 0.
int dumper_errno();

// ---- The request on standard input ----------------------------------------

inline constexpr int kRequestStrings = 16;
inline constexpr int kOptionCount = 9;
inline constexpr int kOutputFiles = 6;
// Longest request string accepted: the catcher's strings are paths and short
// device texts; a larger length is a broken request, not a string to allocate.
inline constexpr uint32_t kMaxRequestString = 64 * 1024;

// The 1008-byte block, little-endian. The kernel records are the crashed
// system's own (32-bit ARM on the set): siginfo_t and the first 744 bytes of
// ucontext_t.
struct dumper_request {
  int32_t crashed_tid;
  unsigned char siginfo[128];
  unsigned char padding[4];
  unsigned char ucontext[744];
  int64_t crash_time_us;
  int32_t api_level;
  int32_t pid;
  int64_t start_time_us;
  int32_t utc_offset;  // seconds east of UTC
  int32_t options[kOptionCount];
  uint32_t string_lengths[kRequestStrings];
};
static_assert(sizeof(dumper_request) == 1008);
static_assert(offsetof(dumper_request, ucontext) == 136);
static_assert(offsetof(dumper_request, crash_time_us) == 880);
static_assert(offsetof(dumper_request, options) == 908);
static_assert(offsetof(dumper_request, string_lengths) == 944);

// Request strings, in request order. 1-6 are the output files F1 to F6.
enum request_string {
  STR_F1 = 0,
  STR_OS_VERSION = 6,
  STR_KERNEL_VERSION = 7,
  STR_ABI_LIST = 8,
  STR_MANUFACTURER = 9,
  STR_BRAND = 10,
  STR_MODEL = 11,
  STR_FINGERPRINT = 12,
  STR_APP_ID = 13,
  STR_APP_VERSION = 14,
  STR_RESERVED = 15,
};

// Options o0 to o8.
enum request_option {
  OPT_SYSTEM_LOG_LINES = 0,
  OPT_EVENTS_LOG_LINES = 1,
  OPT_MAIN_LOG_LINES = 2,
  OPT_DUMP_MD5 = 3,
  OPT_DUMP_MEMORY_MAP = 4,
  OPT_DUMP_OPEN_FILES = 5,
  OPT_DUMP_NETWORK = 6,
  OPT_DUMP_OTHER_THREADS = 7,
  OPT_MAX_OTHER_THREADS = 8,
};

// ---- Process, thread and map records --------------------------------------

enum thread_state : int32_t {
  THREAD_OK = 0,             // attached and registers read
  THREAD_NO_REGS = 2,        // reading the registers failed
  THREAD_ATTACH_FAILED = 3,  // PTRACE_ATTACH failed
  THREAD_WAIT_FAILED = 4,    // the wait for the stop failed; detached again
};

// r0 to r15, cpsr, orig_r0 (other architectures: arch.h gives the mapping).
inline constexpr int kRegisterCount = 18;
enum register_index {
  DUMPER_REG_SP = 13,
  DUMPER_REG_LR = 14,
  DUMPER_REG_PC = 15,
  DUMPER_REG_CPSR = 16,
  DUMPER_REG_ORIG_R0 = 17
};

struct dumper_thread {
  int32_t state;
  pid_t pid;
  pid_t tid;
  char* name;
  uintptr_t regs[kRegisterCount];
  struct dumper_frame_list* frames;  // made by unwind_thread
  dumper_thread* next;
};

struct dumper_elf_holder;

inline constexpr uint16_t MAP_FLAG_READ = 1;
inline constexpr uint16_t MAP_FLAG_WRITE = 2;
inline constexpr uint16_t MAP_FLAG_EXEC = 4;
inline constexpr uint16_t MAP_FLAG_DEVICE = 0x8000;

// One line of the crashed process's maps file.
struct dumper_map {
  uintptr_t start;
  uintptr_t end;  // exclusive
  uintptr_t offset;
  uint16_t flags;
  char* name;  // null when the line has none
  dumper_elf_holder* elf;
  bool elf_tried;
  uint32_t elf_offset;
  uint32_t elf_start_offset;
  dumper_map* next;
  dumper_map* previous;  // the line before, for a library whose header lies in the previous map
};

struct dumper_process {
  pid_t pid;
  char* name;
  pid_t crashed_tid;
  const ucontext_t* ucontext;
  const siginfo_t* siginfo;
  dumper_thread* threads;  // in task-directory order
  size_t thread_count;
  dumper_map* maps;              // in maps-file order
  struct dumper_memory* memory;  // the process's memory, made with the map list
};

// ---- Program-wide state ----------------------------------------------------

// Descriptors of F1 to F6; -1 until opened.
extern int dumper_output_fds[kOutputFiles];
// The system's API level ("ro.build.version.sdk"); -1 until read.
extern int dumper_system_api_level;
// The request's strings, NUL-terminated copies.
extern char* dumper_strings[kRequestStrings];

// ---- Output primitives -----------------------------------------------------

int write_all(int fd, const void* data, size_t length);
int write_string(int fd, const char* text);
// C library formatting into 1024 bytes (at most 1023 written).
int write_format(int fd, const char* format, ...) __attribute__((format(printf, 2, 3)));
// The bounded formatter: for text that may come from the traced process or files.
int write_format_safe(int fd, const char* format, ...) __attribute__((format(printf, 2, 3)));

int safe_vsnprintf(char* buffer, size_t size, const char* format, va_list args);
int safe_snprintf(char* buffer, size_t size, const char* format, ...) __attribute__((format(printf, 3, 4)));

// ---- Parsing primitives ----------------------------------------------------

int read_exact_stdin(void* buffer, size_t length);
int read_request_string(char** slot, uint32_t length);
int parse_decimal_int(const char* text, int* out);
char* trim_whitespace(char* text);
int read_first_line(const char* path, char* buffer, size_t size);

// ---- Proc files, log extracts, times ---------------------------------------

int dump_proc_file(int fd, const char* path, const char* title, size_t max_records);
int write_logcat_of_pid(int fd, pid_t pid, int api_level, int system_lines, int events_lines, int main_lines);
int write_logcat_of_all(int fd, int system_lines, int events_lines, int main_lines);
int write_logcat_buffer(int fd, const char* buffer, char priority, pid_t pid, int api_level, int lines);
int write_logcat_buffer_all(int fd, const char* buffer, char priority, int lines);

// Gregorian breakdown of seconds + utc_offset, without a time-zone database
// (safe inside a signal handler).
void time_breakdown(int64_t seconds, int32_t utc_offset, struct tm* tm);
bool signal_has_fault_address(const siginfo_t* info);

int read_api_level();
// A new 128-byte text; dumper_no_model (empty) when allocation fails.
char* read_product_model();
extern char dumper_no_model[1];
// "unknown", for a name that cannot be read or allocated.
extern char dumper_unknown_name[8];
