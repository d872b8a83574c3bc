/*
 * Produces the fixed text block that opens a tombstone, from the request's times and API level,
 * the shared string table and a check for su files. Both times are first broken down in the
 * request's UTC offset. The text is then formatted twice with the same arguments, once to measure
 * it and once into a buffer of that size, and written in one call. The string table has to be
 * filled beforehand, since missing entries print as empty text.
 */
#include "header.h"

#include <stdlib.h>
#include <unistd.h>

#include "arch.h"
#include "torvane/paths.h"

namespace {

// The offset is kept as a sign and magnitudes, because -1800 seconds has 0 hours and would lose
// its minus. An offset of -12600 becomes '-', 3 and 30, printed as -0330.
struct LocalTime {
  struct tm tm;
  long millis;
  char sign;
  long offset_hours;
  long offset_minutes;
};

LocalTime Breakdown(int64_t micros, int32_t utc_offset) {
  LocalTime t{};
  int64_t seconds = micros / 1000000;
  int64_t rest = micros % 1000000;
  if (rest < 0) {  // floor, so that times before 1970 keep positive milliseconds
    // For -1 microsecond the division gives 0 and -1; this turns them into second -1 and 999
    // milliseconds.
    rest += 1000000;
    --seconds;
  }
  time_breakdown(seconds, utc_offset, &t.tm);
  t.millis = static_cast<long>(rest / 1000);
  t.sign = utc_offset >= 0 ? '+' : '-';
  // Widened before negating, as the lowest 32-bit value has no positive counterpart.
  int64_t offset = utc_offset < 0 ? -static_cast<int64_t>(utc_offset) : utc_offset;
  t.offset_hours = static_cast<long>(offset / 3600);
  t.offset_minutes = static_cast<long>(offset % 3600 / 60);
  return t;
}

// A null entry must not reach a %s conversion.
const char* String(int index) { return dumper_strings[index] != nullptr ? dumper_strings[index] : ""; }

// The header into buffer; the length of the whole text.
int FormatHeader(char* buffer, size_t size, const dumper_request* request, const LocalTime& start,
                 const LocalTime& crash) {
  return safe_snprintf(
      buffer, size,
      "*** *** *** *** *** *** *** *** *** *** *** *** *** *** *** ***\n"
      "Tombstone maker: 'qUibra'\n"
      "Crash type: '%s'\n"
      "Start time: '%04d-%02d-%02dT%02d:%02d:%02d.%03ld%c%02ld%02ld'\n"
      "Crash time: '%04d-%02d-%02dT%02d:%02d:%02d.%03ld%c%02ld%02ld'\n"
      "App ID: '%s'\n"
      "App version: '%s'\n"
      "Rooted: '%s'\n"
      "API level: '%d'\n"
      "OS version: '%s'\n"
      "Kernel version: '%s'\n"
      "ABI list: '%s'\n"
      "Manufacturer: '%s'\n"
      "Brand: '%s'\n"
      "Model: '%s'\n"
      "Build fingerprint: '%s'\n"
      "ABI: '%s'\n",
      "native", start.tm.tm_year + 1900, start.tm.tm_mon + 1, start.tm.tm_mday, start.tm.tm_hour,
      start.tm.tm_min, start.tm.tm_sec, start.millis, start.sign, start.offset_hours, start.offset_minutes,
      crash.tm.tm_year + 1900, crash.tm.tm_mon + 1, crash.tm.tm_mday, crash.tm.tm_hour, crash.tm.tm_min,
      crash.tm.tm_sec, crash.millis, crash.sign, crash.offset_hours, crash.offset_minutes, String(STR_APP_ID),
      String(STR_APP_VERSION), dumper_is_rooted() ? "Yes" : "No", request->api_level, String(STR_OS_VERSION),
      String(STR_KERNEL_VERSION), String(STR_ABI_LIST), String(STR_MANUFACTURER), String(STR_BRAND),
      String(STR_MODEL), String(STR_FINGERPRINT), kAbiName);
}

}  // namespace

bool dumper_is_rooted() {
  static int rooted = -1;
  // -1 means not yet checked; later calls reuse the stored answer.
  if (rooted < 0) {
    static const char* const kSuPaths[] = {
        "/data/local/su",
        "/data/local/bin/su",
        "/data/local/xbin/su",
        "/system/xbin/su",
        "/system/bin/su",
        "/system/bin/.ext/su",
        "/system/bin/failsafe/su",
        "/system/sd/xbin/su",
        "/system/usr/we-need-root/su",
        "/sbin/su",
        "/su/bin/su",
    };
    rooted = 0;
    for (const char* path : kSuPaths) {
      // F_OK asks for existence only, so a su file that cannot be run counts too.
      if (access(torvane::MapPath(path).c_str(), F_OK) == 0) {
        rooted = 1;
        break;
      }
    }
  }
  return rooted == 1;
}

int write_tombstone_header(int fd, const dumper_request* request) {
  LocalTime start = Breakdown(request->start_time_us, request->utc_offset);
  LocalTime crash = Breakdown(request->crash_time_us, request->utc_offset);
  // Long device strings must not cut the last lines: measure, then format.
  int length = FormatHeader(nullptr, 0, request, start, crash);
  // The measured length leaves out the terminating zero.
  size_t size = static_cast<size_t>(length) + 1;
  char* header = static_cast<char*>(malloc(size));
  if (header == nullptr) return DUMPER_ERR_NOMEM;
  FormatHeader(header, size, request, start, crash);
  int result = write_string(fd, header);
  free(header);
  return result;
}
