// Output primitives, parsing primitives and proc-file copies of the dumper.
// write_all, write_string and write_format_safe may run inside the crash
// handler: they take no locks and allocate nothing.

#include <cutils/properties.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "dumper.h"

// Writes the dumper's text to descriptors, reads its request from standard input and parses small
// values from files and system properties. Most functions return 0 or an error code, and
// dumper_errno supplies a non-zero code when a system call fails without setting errno. The
// formatting functions fill a stack buffer and end in write_all, which finishes partial writes.
// Descriptors start at -1, which the write functions refuse, so an output that was not opened
// gives an error code.
int dumper_output_fds[kOutputFiles] = {-1, -1, -1, -1, -1, -1};
int dumper_system_api_level = -1;
char* dumper_strings[kRequestStrings];

int dumper_errno() { return errno != 0 ? errno : DUMPER_ERR_ERRNO0; }

int write_all(int fd, const void* data, size_t length) {
  if (fd < 0) return DUMPER_ERR_ARG;
  const char* p = static_cast<const char*>(data);
  while (length > 0) {
    // Cleared so that a write returning 0 is not reported with an errno left by an earlier call.
    errno = 0;
    ssize_t n = write(fd, p, length);
    if (n < 0 && errno == EINTR) continue;
    // A result of 0 ends the loop too; trying again could go on forever without progress.
    if (n <= 0) return dumper_errno();
    p += n;
    length -= static_cast<size_t>(n);
  }
  return 0;
}

int write_string(int fd, const char* text) {
  if (fd < 0) return DUMPER_ERR_ARG;
  if (text == nullptr || text[0] == '\0') return 0;
  return write_all(fd, text, strlen(text));
}

namespace {

// Writes the formatted text of n bytes (n as the formatter returned it),
// at most the buffer's size - 1.
int WriteFormatted(int fd, const char* buffer, size_t size, int n) {
  if (n < 0) return dumper_errno();
  if (n == 0) return 0;
  // The formatter returns the length the full text would have had. For 1500 characters and a
  // 1024-byte buffer, 1023 are written and the rest is dropped.
  return write_all(fd, buffer, static_cast<size_t>(n) < size ? static_cast<size_t>(n) : size - 1);
}

}  // namespace

int write_format(int fd, const char* format, ...) {
  if (fd < 0) return DUMPER_ERR_ARG;
  char buffer[1024];
  va_list args;
  va_start(args, format);
  int n = vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  return WriteFormatted(fd, buffer, sizeof buffer, n);
}

int write_format_safe(int fd, const char* format, ...) {
  if (fd < 0) return DUMPER_ERR_ARG;
  char buffer[1024];
  va_list args;
  va_start(args, format);
  int n = safe_vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  return WriteFormatted(fd, buffer, sizeof buffer, n);
}

int read_exact_stdin(void* buffer, size_t length) {
  char* p = static_cast<char*>(buffer);
  while (length > 0) {
    errno = 0;
    ssize_t n = read(0, p, length);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return dumper_errno();
    // Input that ends early is an error, since the caller asked for exactly length bytes.
    if (n == 0) return DUMPER_ERR_ERRNO0;  // end of input
    p += n;
    length -= static_cast<size_t>(n);
  }
  return 0;
}

int read_request_string(char** slot, uint32_t length) {
  if (slot == nullptr || length == 0) return DUMPER_ERR_ARG;
  // The length comes from the catcher's request: a huge one would wrap
  // length + 1 on 32-bit targets and is refused before any allocation.
  if (length > kMaxRequestString) {
    DUMPER_LOG(ANDROID_LOG_ERROR, "REQUEST: string of %u bytes exceeds the limit of %u", length,
               kMaxRequestString);
    return DUMPER_ERR_LIMIT;
  }
  // The extra zeroed byte terminates the string, whatever the input contains.
  char* text = static_cast<char*>(calloc(static_cast<size_t>(length) + 1, 1));
  if (text == nullptr) return DUMPER_ERR_NOMEM;
  *slot = text;
  // The slot already holds the buffer, so after a failed read the caller still has a terminated,
  // possibly partial string to free.
  return read_exact_stdin(text, length);
}

int parse_decimal_int(const char* text, int* out) {
  if (text == nullptr || out == nullptr) return DUMPER_ERR_ARG;
  const char* p = text;
  bool negative = *p == '-';
  if (negative) ++p;
  // Refuses both an empty text and a lone minus sign.
  if (*p == '\0') return DUMPER_ERR_ARG;
  int64_t value = 0;
  for (; *p != '\0'; ++p) {
    if (*p < '0' || *p > '9') return DUMPER_ERR_ARG;
    value = value * 10 + (*p - '0');
    // One more than INT32_MAX is let through so that "-2147483648" parses; the range test after
    // the sign is applied refuses the positive form. Stopping here also keeps a long run of digits
    // from overflowing value.
    if (value > static_cast<int64_t>(INT32_MAX) + 1) return DUMPER_ERR_ARG;
  }
  if (negative) value = -value;
  if (value < INT32_MIN || value > INT32_MAX) return DUMPER_ERR_ARG;
  *out = static_cast<int>(value);
  return 0;
}

static bool IsSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

char* trim_whitespace(char* text) {
  // The text is changed in place and the result may point past its start, so a heap buffer must be
  // freed through the original pointer.
  if (text == nullptr || text[0] == '\0') return text;
  while (IsSpace(*text)) ++text;
  char* end = text + strlen(text);
  while (end > text && IsSpace(end[-1])) --end;
  *end = '\0';
  return text;
}

int read_first_line(const char* path, char* buffer, size_t size) {
  if (path == nullptr || buffer == nullptr || size == 0) return DUMPER_ERR_ARG;
  int fd;
  do {
    errno = 0;
    fd = open(path, O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return dumper_errno();
  char line[256];
  size_t used = 0;
  int result = 0;
  while (used < sizeof line - 1) {
    errno = 0;
    // Reading single bytes stops exactly at the newline. A line without one in the first 255 bytes
    // is cut there.
    ssize_t n = read(fd, line + used, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      result = dumper_errno();
      break;
    }
    if (n == 0) break;
    if (line[used++] == '\n') break;
  }
  close(fd);
  if (result != 0) return result;
  if (used == 0) return DUMPER_ERR_ERRNO0;
  line[used] = '\0';  // a NUL inside ends the text: the first field of a command line
  char* text = trim_whitespace(line);
  // A blank first line gives a different code from an empty file, which was handled above.
  if (text[0] == '\0') return DUMPER_ERR_SHORT;
  size_t n = strnlen(text, size - 1);
  memcpy(buffer, text, n);
  buffer[n] = '\0';
  return 0;
}

int dump_proc_file(int fd, const char* path, const char* title, size_t max_records) {
  int file = open(path, O_RDONLY | O_CLOEXEC);
  if (file < 0) return 0;  // a missing source is left out
  FILE* in = fdopen(file, "r");
  if (in == nullptr) {
    // fdopen takes over the descriptor only when it succeeds; after that, fclose closes it.
    close(file);
    return 0;
  }
  int result = write_string(fd, title);
  size_t count = 0;
  char chunk[512];
  while (fgets(chunk, sizeof chunk, in) != nullptr) {
    char* record = trim_whitespace(chunk);
    if (record[0] == '\0') continue;
    ++count;
    // Reading goes on past the limit, and after a write error, with nothing more printed, so that
    // count covers the whole source. With a limit of 3 and 5 records, three are printed, then the
    // dots and the number 5.
    if (result == 0 && (max_records == 0 || count <= max_records)) {
      result = write_format_safe(fd, "  %s\n", record);
    }
  }
  if (result == 0 && max_records != 0 && count > max_records) {
    result = write_string(fd, "  ......\n");
    if (result == 0) result = write_format_safe(fd, "  (number of records: %zu)\n", count);
  }
  if (result == 0) result = write_string(fd, "-\n");
  fclose(in);
  return result;
}

bool signal_has_fault_address(const siginfo_t* info) {
  // These codes mark signals sent by a process or thread. siginfo_t then holds the sender's data
  // where a fault would have its address.
  if (info->si_code == SI_USER || info->si_code == SI_QUEUE || info->si_code == SI_TKILL) return false;
  switch (info->si_signo) {
    case SIGILL:
    case SIGTRAP:
    case SIGBUS:
    case SIGFPE:
    case SIGSEGV:
      return true;
    default:
      return false;
  }
}

int read_api_level() {
  char value[PROPERTY_VALUE_MAX];
  property_get("ro.build.version.sdk", value, "");
  int level = 0;
  // A value that is not a plain number is reported as level 0.
  if (parse_decimal_int(trim_whitespace(value), &level) != 0) return 0;
  return level;
}

char dumper_no_model[1];
char dumper_unknown_name[8] = "unknown";

char* read_product_model() {
  char* model = static_cast<char*>(calloc(128, 1));
  // The fallback is a static array, so the caller must compare the result with dumper_no_model
  // before freeing it.
  if (model == nullptr) return dumper_no_model;
  char value[PROPERTY_VALUE_MAX];
  property_get("ro.product.model", value, "");
  // At most 127 bytes go into the 128 zeroed ones, so the copy stays terminated even when it is
  // cut.
  strncpy(model, value, 127);
  return model;
}
