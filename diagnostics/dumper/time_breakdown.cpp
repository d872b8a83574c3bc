// Calendar breakdown without a time-zone database: safe in a signal handler.

#include "dumper.h"

namespace {

// C++ division rounds toward zero, which would put times before 1970 on the wrong day. For -1
// second, -1 / 86400 is 0 but this gives -1, leaving 86399 seconds: 23:59:59 of the day before.
int64_t FloorDiv(int64_t a, int64_t b) { return a / b - (a % b != 0 && (a < 0) != (b < 0) ? 1 : 0); }

bool IsLeap(int64_t year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

}  // namespace

void time_breakdown(int64_t seconds, int32_t utc_offset, struct tm* tm) {
  int64_t local = seconds + utc_offset;
  int64_t days = FloorDiv(local, 86400);
  int64_t rest = local - days * 86400;
  tm->tm_hour = static_cast<int>(rest / 3600);
  tm->tm_min = static_cast<int>(rest % 3600 / 60);
  tm->tm_sec = static_cast<int>(rest % 60);
  tm->tm_wday = static_cast<int>(FloorDiv(days + 4, 7) * -7 + days + 4);  // 1970-01-01 was a Thursday

  // Days since 0000-03-01 in 400-year eras of 146097 days (the Gregorian cycle).
  int64_t z = days + 719468;
  // Day 0 gives z = 719468, era 4, doe 135080, yoe 369 and doy 306. Then mp is 10, so the day is
  // 1, the month 1 and the year 369 + 1600 + 1 = 1970. Counting years from March puts the leap day
  // last, where it shifts no other month.
  int64_t era = FloorDiv(z, 146097);
  int64_t doe = z - era * 146097;                                       // [0, 146096]
  int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;  // [0, 399]
  int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);                // from March 1st, [0, 365]
  int64_t mp = (5 * doy + 2) / 153;                                     // March = 0
  int64_t day = doy - (153 * mp + 2) / 5 + 1;
  int64_t month = mp < 10 ? mp + 3 : mp - 9;  // 1..12
  int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);

  static const int kDaysBefore[12] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
  // For 2024-03-01 this is 59 + 1 - 1 = 59, and the leap day makes it 60.
  int yday = kDaysBefore[month - 1] + static_cast<int>(day) - 1;
  if (month > 2 && IsLeap(year)) ++yday;

  tm->tm_mday = static_cast<int>(day);
  tm->tm_mon = static_cast<int>(month - 1);
  tm->tm_year = static_cast<int>(year - 1900);
  tm->tm_yday = yday;
  tm->tm_isdst = 0;
  tm->tm_gmtoff = utc_offset;
  tm->tm_zone = nullptr;
}
