// The bounded formatter against the C library's snprintf, and the calendar
// breakdown against Python's datetime.
#include <gtest/gtest.h>
#include <stdio.h>

#include <cinttypes>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>

#include "dumper.h"
#include "dumper_test_util.h"

namespace {

// One call bound twice, once for each formatter, as callables that take only the buffer and its
// size, so the loop can replay a case at several sizes.
struct FormatCase {
  const char* what;
  std::function<int(char*, size_t)> ours;
  std::function<int(char*, size_t)> libc;
};

// Expands to two lambdas parted by a comma, which fill ours and then libc, so a case cannot give
// the two formatters different arguments. The lambdas capture nothing, so the arguments must be
// expressions that stand on their own.
#define BOTH(...)                                                     \
  [](char* b, size_t n) { return safe_snprintf(b, n, __VA_ARGS__); }, \
      [](char* b, size_t n) { return snprintf(b, n, __VA_ARGS__); }

TEST(SafeFormat, MatchesTheCLibraryOnTheSupportedSubset) {
  // Small integers arrive promoted to int, and the length letters must narrow them again: 200
  // under %hhd prints -56 and 40000 under %hd prints -25536. A negative star width means left
  // alignment, so %*d with -4 and 7 gives 7 and three spaces.
  const FormatCase cases[] = {
      {"plain text", BOTH("tombstone %% done")},
      {"widths", BOTH("[%5d][%-5s][%05x]", 42, "ab", 255)},
      {"signed sizes", BOTH("%hhd %hd %d %ld %lld", -1, -2, -3, -4L, -5LL)},
      {"sign-extended small ints", BOTH("%hhd %hd", 200, 40000)},
      {"unsigned sizes", BOTH("%hhu %hu %u %lu %llu", 255, 65535, 4294967295u, 7UL, 18446744073709551615ULL)},
      {"size and ptrdiff", BOTH("%zu %zx %td", static_cast<size_t>(1234), static_cast<size_t>(0xbeef),
                                static_cast<ptrdiff_t>(-99))},
      {"bases", BOTH("%o %x %X %i", 8, 0xabcdef, 0xabcdef, -17)},
      {"extremes", BOTH("%d %lld %llx", INT32_MIN, static_cast<long long>(INT64_MIN), UINT64_MAX)},
      {"zero pad negative", BOTH("[%06d][%-6d]", -42, -42)},
      {"character", BOTH("[%c][%3c][%-3c]", 'q', 'u', 'i')},
      {"pointer", BOTH("%p", reinterpret_cast<void*>(0x1234abcd))},
      {"addresses", BOTH("pc %08" PRIxPTR "  %s (%s+%" PRIuPTR ")", static_cast<uintptr_t>(0x1f00), "libc.so",
                         "abort", static_cast<uintptr_t>(12))},
      {"alternate hex", BOTH("[%#08x][%#x][%#X][%#o][%#x]", 0x1234, 0xff, 0xff, 8, 0)},
      {"star width", BOTH("[%*x][%*d][%-*s]", 6, 0xab, -4, 7, 5, "ab")},
      {"star width zero padded", BOTH("[%0*x]", 8, 0x1f)},
      {"cut text", BOTH("%s and more", "a twenty-char string")},
  };
  // 256 holds every text whole, 8 cuts each of them, 1 leaves room for the terminator alone and 0
  // for nothing. The return value is the uncut length at each size: the plain text returns 16 even
  // when only tombsto fits.
  for (size_t size :
       {static_cast<size_t>(256), static_cast<size_t>(8), static_cast<size_t>(1), static_cast<size_t>(0)}) {
    for (const FormatCase& c : cases) {
      char ours[256], libc[256];
      // The fill keeps leftover zeros from standing in for a terminator that was not written.
      memset(ours, 'x', sizeof ours);
      memset(libc, 'x', sizeof libc);
      // snprintf allows a null buffer at size 0, and then the return value is all there is to
      // compare.
      int a = c.ours(size == 0 ? nullptr : ours, size);
      int b = c.libc(size == 0 ? nullptr : libc, size);
      EXPECT_EQ(a, b) << c.what << " size " << size;
      if (size > 0) {
        EXPECT_STREQ(ours, libc) << c.what << " size " << size;
      }
    }
  }
}

// At a conversion it does not take, the formatter ends the text before the percent sign and
// returns the length so far: ab%.3sc gives ab and 2. A percent sign with nothing after it is
// copied.
TEST(SafeFormat, DeliberateDifferencesFromTheCLibrary) {
  struct Case {
    const char* what;
    std::function<int(char*, size_t)> format;
    const char* text;
    // The expected return value, which exceeds the length of text when the output was cut: seven
    // letters stored, 20 returned.
    int length;
  } cases[] = {
      {"precision stops before the conversion",
       [](char* b, size_t n) { return safe_snprintf(b, n, "ab%.3sc", "xyz"); }, "ab", 2},
      {"width then precision stops too", [](char* b, size_t n) { return safe_snprintf(b, n, "v=%5.2d", 7); },
       "v=", 2},
      {"plus flag stops", [](char* b, size_t n) { return safe_snprintf(b, n, "n=%+d!", 5); }, "n=", 2},
      {"space flag stops", [](char* b, size_t n) { return safe_snprintf(b, n, "n=% d!", 5); }, "n=", 2},
      {"null pointer is 0x0", [](char* b, size_t n) { return safe_snprintf(b, n, "%p", nullptr); }, "0x0", 3},
      {"null text",
       [](char* b, size_t n) { return safe_snprintf(b, n, "[%s]", static_cast<char*>(nullptr)); }, "[(null)]",
       8},
      {"unknown letter stops", [](char* b, size_t n) { return safe_snprintf(b, n, "x%ky", 1); }, "x", 1},
      {"float letter stops", [](char* b, size_t n) { return safe_snprintf(b, n, "x%fy", 1.5); }, "x", 1},
      {"percent at the end", [](char* b, size_t n) { return safe_snprintf(b, n, "100%"); }, "100%", 4},
      {"length of a cut text",
       [](char* b, size_t) { return safe_snprintf(b, 8, "%s", "abcdefghijklmnopqrst"); }, "abcdefg", 20},
  };
  for (const Case& c : cases) {
    char buffer[64];
    int n = c.format(buffer, sizeof buffer);
    EXPECT_STREQ(buffer, c.text) << c.what;
    EXPECT_EQ(n, c.length) << c.what;
  }
}

TEST(TimeBreakdown, AgreesWithPythonsCalendar) {
  // The offset is in seconds and is added before the split into fields. For -86401 and 19800 the
  // sum is -66601, which is 05:29:59 on 31 December 1969.
  const struct {
    int64_t seconds;
    int32_t offset;
  } cases[] = {
      {0, 0},
      {-1, 0},
      {951782400, 0},  // 2000-02-29, a leap day
      {4107542399, 0},
      {4107542400, 0},
      {4102444800, 0},  // 2100: no leap day
      {2147483647, 0},
      {2147483648, 3600},
      {32503680000, 0},  // 2038 and after, year 3000
      {-2208988800, 0},
      {-86401, 19800},
      {-12219292800, 0},  // before 1970, 1582
      {1700000000, -12600},
      {1700000000, 19800},
      {1709164800, 0},  // 2024-02-29
      {1709251199, 50400},
  };
  // Adding a timedelta to a plain 1970 date keeps the host's time zone out of the result. The
  // printed values follow struct tm: years from 1900, months and days of the year from 0, and
  // Sunday as 0, since Python's Sunday is 6 and (6+1)%7 is 0.
  std::string program =
      "import datetime,sys\n"
      "for a in sys.argv[1:]:\n"
      "  s,o=map(int,a.split(','))\n"
      "  t=datetime.datetime(1970,1,1)+datetime.timedelta(seconds=s+o)\n"
      "  print(t.year-1900,t.month-1,t.day,t.hour,t.minute,t.second,(t.weekday()+1)%7,"
      "t.timetuple().tm_yday-1)\n";
  std::vector<std::string> args = {"-c", program};
  // Python stops reading its own options after -c and the program, so an argument such as -1,0
  // reaches sys.argv as it is.
  for (const auto& c : cases) args.push_back(std::to_string(c.seconds) + "," + std::to_string(c.offset));
  auto [rc, out] = quibra_test::RunHostTool(QUIBRA_PYTHON, args);
  ASSERT_EQ(rc, 0) << out;
  std::vector<std::string> expected = quibra_test::Lines(out);
  // A missing line of output must end the test here, before expected is indexed by case.
  ASSERT_EQ(expected.size(), std::size(cases));
  for (size_t i = 0; i < std::size(cases); ++i) {
    struct tm tm {};
    time_breakdown(cases[i].seconds, cases[i].offset, &tm);
    char ours[128];
    snprintf(ours, sizeof ours, "%d %d %d %d %d %d %d %d", tm.tm_year, tm.tm_mon, tm.tm_mday, tm.tm_hour,
             tm.tm_min, tm.tm_sec, tm.tm_wday, tm.tm_yday);
    EXPECT_EQ(ours, expected[i]) << cases[i].seconds << " " << cases[i].offset;
    EXPECT_EQ(tm.tm_gmtoff, cases[i].offset);
  }
}

}  // namespace
