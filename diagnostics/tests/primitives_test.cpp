// Parsing and output primitives, proc-file copies and log extracts.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <optional>
#include <string>

#include "dumper.h"
#include "dumper_test_util.h"
#include "torvane/make_dirs.h"
#include "torvane/testing/temp_root.h"

using quibra_test::ReadFile;
using quibra_test::WriteFile;
using torvane::testing::TempRoot;

namespace {

// The whole text must be one number with at most a minus sign before it: blanks, a plus sign or
// trailing characters are errors. Both ends of the int range parse, and one step beyond either is
// refused.
TEST(Primitives, ParseDecimalInt) {
  const struct {
    const char* text;
    int result;
    int value;
  } cases[] = {
      {"0", 0, 0},
      {"1234", 0, 1234},
      {"-17", 0, -17},
      {"2147483647", 0, INT32_MAX},
      {"-2147483648", 0, INT32_MIN},
      {"2147483648", DUMPER_ERR_ARG, 0},
      {"-2147483649", DUMPER_ERR_ARG, 0},
      {"99999999999999999999", DUMPER_ERR_ARG, 0},
      {"", DUMPER_ERR_ARG, 0},
      {"-", DUMPER_ERR_ARG, 0},
      {"12a", DUMPER_ERR_ARG, 0},
      {" 12", DUMPER_ERR_ARG, 0},
      {"+12", DUMPER_ERR_ARG, 0},
      {"1.5", DUMPER_ERR_ARG, 0},
  };
  for (const auto& c : cases) {
    int value = 0;
    EXPECT_EQ(parse_decimal_int(c.text, &value), c.result) << c.text;
    // The value is compared only after success, so nothing is said about the output after an
    // error.
    if (c.result == 0) {
      EXPECT_EQ(value, c.value) << c.text;
    }
  }
  int value;
  EXPECT_EQ(parse_decimal_int(nullptr, &value), DUMPER_ERR_ARG);
}

TEST(Primitives, TrimWhitespace) {
  const struct {
    const char* text;
    const char* trimmed;
  } cases[] = {{"", ""}, {"   ", ""}, {" \t a b \n", "a b"}, {"abc", "abc"}, {"\nx", "x"}};
  for (const auto& c : cases) {
    // The trimming works on the buffer it is given, so each case hands it a writable copy.
    std::string copy = c.text;
    EXPECT_STREQ(trim_whitespace(copy.data()), c.trimmed) << '"' << c.text << '"';
  }
}

// Tells the ways of having no text apart: an empty file gives DUMPER_ERR_ERRNO0, and a line with
// nothing left after trimming gives DUMPER_ERR_SHORT. A zero byte ends the line too, which leaves
// the first field of a command line.
TEST(Primitives, ReadFirstLine) {
  TempRoot root;
  const struct {
    const char* what;
    std::string content;
    // Size passed to the reader, terminator included: 4 leaves room for abc.
    size_t size;
    int result;
    const char* text;
  } cases[] = {
      {"first line trimmed", "  quibra-one \nsecond\n", 64, 0, "quibra-one"},
      {"command line: first field", std::string("/system/bin/app\0--flag\0", 23), 256, 0, "/system/bin/app"},
      {"cut to the buffer", "abcdefgh\n", 4, 0, "abc"},
      {"empty file", "", 64, DUMPER_ERR_ERRNO0, ""},
      {"only blanks", "   \n", 64, DUMPER_ERR_SHORT, ""},
      {"empty command line", std::string("\0", 1), 256, DUMPER_ERR_SHORT, ""},
      {"line past 255 bytes", std::string(300, 'z'), 512, 0, nullptr},
  };
  for (const auto& c : cases) {
    std::string path = root.path() + "/file";
    WriteFile(path, c.content);
    // The preset text would show up if the reader reported success without storing a line.
    char buffer[512] = "untouched";
    EXPECT_EQ(read_first_line(path.c_str(), buffer, c.size), c.result) << c.what;
    if (c.result == 0 && c.text != nullptr) {
      EXPECT_STREQ(buffer, c.text) << c.what;
    }
    // A null text marks the long line: 300 letters come back as 255 although the buffer has room
    // for 512, so that limit does not come from the buffer.
    if (c.text == nullptr) {
      EXPECT_EQ(std::string(buffer), std::string(255, 'z')) << c.what;
    }
  }
  char buffer[8];
  EXPECT_EQ(read_first_line((root.path() + "/missing").c_str(), buffer, sizeof buffer), ENOENT);
}

// A negative descriptor is refused as an argument error, while a failed write returns the errno
// value itself. On Linux /dev/full opens normally and fails each write with ENOSPC.
TEST(Primitives, WritesReportTheirFailures) {
  EXPECT_EQ(write_all(-1, "x", 1), DUMPER_ERR_ARG);
  EXPECT_EQ(write_string(-1, "x"), DUMPER_ERR_ARG);
  EXPECT_EQ(write_format(-1, "x"), DUMPER_ERR_ARG);
  EXPECT_EQ(write_format_safe(-1, "x"), DUMPER_ERR_ARG);
  int full = open("/dev/full", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(full, 0);
  EXPECT_EQ(write_string(full, "text"), ENOSPC);
  EXPECT_EQ(write_string(full, ""), 0);  // nothing to write
  EXPECT_EQ(write_format(full, "%d", 5), ENOSPC);
  close(full);

  TempRoot root;
  std::string path = root.path() + "/out";
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  std::string long_text(3000, 'q');
  // A text too long for the formatting buffer is cut and still counts as success.
  EXPECT_EQ(write_format(fd, "%s", long_text.c_str()), 0);
  EXPECT_EQ(write_format_safe(fd, "|%s", long_text.c_str()), 0);
  close(fd);
  EXPECT_EQ(ReadFile(path),
            std::string(1023, 'q') + "|" + std::string(1022, 'q'));  // at most 1023 bytes each
}

// Records are trimmed, indented by two spaces and framed by the title and a closing dash. Beyond
// the limit only the count goes on, so 25 records with a limit of 20 end in dots and the total.
TEST(Primitives, DumpProcFile) {
  TempRoot root;
  std::string lines25;
  // Adds an empty line and a blank one after each fifth record; they must be neither copied nor
  // counted, or the total would not be 25.
  for (int i = 1; i <= 25; ++i)
    lines25 += "  record " + std::to_string(i) + "  \n" + (i % 5 == 0 ? "\n   \n" : "");
  std::string first20;
  for (int i = 1; i <= 20; ++i) first20 += "  record " + std::to_string(i) + "\n";
  const struct {
    const char* what;
    std::optional<std::string> content;  // nullopt: no file
    // 0 means no limit.
    size_t limit;
    std::string expected;
  } cases[] = {
      {"limit 20 on 25 records", lines25, 20, "T\n" + first20 + "  ......\n  (number of records: 25)\n-\n"},
      {"no limit", std::string("a\n\n b \n"), 0, "T\n  a\n  b\n-\n"},
      {"limit not reached", std::string("a\nb\n"), 2, "T\n  a\n  b\n-\n"},
      {"empty file", std::string(""), 20, "T\n-\n"},
      {"missing file", std::nullopt, 20, ""},
      {"percent signs copied", std::string("100% %s %n\n"), 0, "T\n  100% %s %n\n-\n"},
  };
  for (const auto& c : cases) {
    std::string source = root.path() + "/source";
    // Removes the file of the case before, so that the missing-file case really has none. It must
    // write nothing, not even the title, and still return 0.
    unlink(source.c_str());
    if (c.content) WriteFile(source, *c.content);
    std::string out = root.path() + "/out";
    int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    EXPECT_EQ(dump_proc_file(fd, source.c_str(), "T\n", c.limit), 0) << c.what;
    close(fd);
    EXPECT_EQ(ReadFile(out), c.expected) << c.what;
  }
  int full = open("/dev/full", O_WRONLY | O_CLOEXEC);
  WriteFile(root.path() + "/source", "a\n");
  EXPECT_EQ(dump_proc_file(full, (root.path() + "/source").c_str(), "T\n", 0), ENOSPC);
  close(full);
}

// Needs both a fitting signal and a code above 0. A code of 0 or below means that a process sent
// the signal, so SIGSEGV with -6 has no address, while 0x80, set by the kernel, counts. SIGABRT
// and SIGSYS do not count even with code 1.
TEST(Primitives, SignalHasFaultAddress) {
  const struct {
    int signal, code;
    bool fault;
  } cases[] = {
      {SIGSEGV, 1, true},   {SIGBUS, 2, true},   {SIGILL, 1, true},    {SIGFPE, 1, true},
      {SIGTRAP, 1, true},   {SIGSEGV, 0, false}, {SIGSEGV, -1, false}, {SIGSEGV, -6, false},
      {SIGABRT, -6, false}, {SIGABRT, 1, false}, {SIGSYS, 1, false},   {SIGSEGV, 0x80, true},
  };
  for (const auto& c : cases) {
    siginfo_t info{};
    info.si_signo = c.signal;
    info.si_code = c.code;
    EXPECT_EQ(signal_has_fault_address(&info), c.fault) << c.signal << " " << c.code;
  }
}

TEST(Primitives, ApiLevelAndModelFromTheProperties) {
  TempRoot root;
  auto model = [] {
    char* m = read_product_model();
    std::string text = m;
    // The result is either allocated for the caller or the shared dumper_no_model, which must not
    // be freed.
    if (m != dumper_no_model) free(m);
    return text;
  };
  // Before any property is seeded, the answers are 0 and an empty text.
  EXPECT_EQ(read_api_level(), 0);
  EXPECT_EQ(model(), "");
  root.SeedProperty("ro.build.version.sdk", "23");
  root.SeedProperty("ro.product.model", "RT42PX-KD5719B-N");
  EXPECT_EQ(read_api_level(), 23);
  EXPECT_EQ(model(), "RT42PX-KD5719B-N");
  // A long "ro." value: the property read gives its first 91 bytes.
  root.SeedProperty("ro.product.model", std::string(200, 'm'));
  EXPECT_EQ(model(), std::string(91, 'm'));
}

// The fake logcat records its arguments; its three lines carry pids 4242,
// 4243 and 14242.
class Logcat : public ::testing::Test {
 protected:
  // Puts the fake at the path where the code under test looks for logcat inside the temporary
  // root.
  void SetUp() override {
    std::string bin = root_.Map("/system/bin");
    ASSERT_TRUE(torvane::MakeDirs(bin));
    auto [rc, out] =
        quibra_test::RunHostTool("/bin/cp", {QUIBRA_TESTS_DIR "/support/fake_logcat.sh", bin + "/logcat"});
    ASSERT_EQ(rc, 0) << out;
    out_ = root_.path() + "/out";
  }
  // Passes a freshly truncated file to write, requires it to return 0 and gives back what was
  // written.
  std::string Run(const std::function<int(int)>& write) {
    int fd = open(out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    EXPECT_EQ(write(fd), 0);
    close(fd);
    return ReadFile(out_);
  }
  // One line for each start of the fake, in order. It is empty if the fake never ran, which the
  // test with zero counts relies on.
  std::string Args() { return ReadFile(root_.Map("/system/bin/logcat.args")); }
  std::string Logcat_() { return root_.Map("/system/bin/logcat"); }

  TempRoot root_;
  std::string out_;
};

// Without the pid option the lines are filtered afterwards, so more are requested: 100 + 50 = 150.
// The pid must match as a whole, since 14242 contains 4242 and its line is still dropped.
TEST_F(Logcat, BelowApi24AsksForHalfAsManyAgainAndKeepsThePidsLines) {
  std::string text = Run([](int fd) { return write_logcat_of_pid(fd, 4242, 23, 0, 0, 100); });
  EXPECT_EQ(Args(), "-b main -d -v threadtime -t 150 *:D\n");
  std::string command = Logcat_() + " -b main -d -v threadtime -t 150 *:D";
  EXPECT_EQ(text, "\nlogcat of crash pid :\n\n--------- tail end of log main (" + command +
                      ")\n12-26 10:00:00.000  4242  4242 D quibra: a line of the crashed pid\n\n");
}

TEST_F(Logcat, FromApi24ThePidFilterAndEveryLine) {
  // The counts are passed in the order system, events, main, while the buffers are written as
  // main, system, events; 5, 6, 7 therefore show up as 7, 5, 6.
  std::string text = Run([](int fd) { return write_logcat_of_pid(fd, 4242, 24, 5, 6, 7); });
  EXPECT_EQ(Args(),
            "-b main -d -v threadtime -t 7 --pid 4242 *:D\n"
            "-b system -d -v threadtime -t 5 --pid 4242 *:W\n"
            "-b events -d -v threadtime -t 6 --pid 4242 *:I\n");
  size_t kept = 0;
  for (size_t at = 0; (at = text.find("a line of the crashed pid", at)) != std::string::npos; ++at) ++kept;
  // One matching line from each of the three runs.
  EXPECT_EQ(kept, 3u);
  EXPECT_NE(text.find("14242"), std::string::npos);  // no grep: every line
}

TEST_F(Logcat, NothingWhenEveryCountIsZero) {
  // A count of 0 skips a buffer, and with none left the heading is dropped as well.
  EXPECT_EQ(Run([](int fd) { return write_logcat_of_pid(fd, 4242, 30, 0, 0, 0); }), "");
  EXPECT_EQ(Run([](int fd) { return write_logcat_of_all(fd, 0, 0, 0); }), "");
  EXPECT_EQ(Args(), "");
}

TEST_F(Logcat, AllProcessesInMainSystemEventsOrder) {
  std::string text = Run([](int fd) { return write_logcat_of_all(fd, 1, 2, 3); });
  EXPECT_EQ(Args(),
            "-b main -d -v threadtime -t 3 *:D\n"
            "-b system -d -v threadtime -t 1 *:W\n"
            "-b events -d -v threadtime -t 2 *:I\n");
  // Searching backwards from position 0 can match only at the start, so this checks the prefix.
  EXPECT_EQ(text.rfind("logcat of all pid:\n\n\n--------- tail end of log main (" + Logcat_(), 0), 0u)
      << text;
}

TEST_F(Logcat, AMissingLogcatWritesOnlyTheTitles) {
  // Run still requires a result of 0, so a logcat that cannot be started is not an error: the
  // title with the command stays and no lines follow.
  unlink(Logcat_().c_str());
  std::string text = Run([](int fd) { return write_logcat_buffer(fd, "main", 'D', 4242, 30, 10); });
  EXPECT_EQ(text, "\n--------- tail end of log main (" + Logcat_() +
                      " -b main -d -v threadtime -t 10 --pid 4242 *:D)\n");
}

}  // namespace
