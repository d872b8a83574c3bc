// The dumper program through its standard input: exit statuses, the header,
// and its own crash through the test-only fault points.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "dumper_test_util.h"
#include "torvane/make_dirs.h"

using quibra_test::DefaultRequest;
using quibra_test::OutputPath;
using quibra_test::ReadFile;
using quibra_test::RequestSpec;
using quibra_test::RunDumper;
using quibra_test::Sleeper;
using torvane::testing::TempRoot;

namespace {

#if defined(__arm__)
// Runs the dumper executable against a sleeping child process and compares what comes back with
// tables of expectations. A test builds a default request from a temporary root and the child's
// pid, alters a few fields, serializes it and feeds it to the program's standard input. It then
// looks at the exit status, the captured log text and the output files read back from that root.
// Root and child must outlive the run, because the request names both. The self-crash cases start
// the program built with fault points and steer it through environment variables and seeded
// properties.
constexpr const char kAbi[] = "arm";
#else
constexpr const char kAbi[] = "x86_64";
#endif

off_t SizeOf(const std::string& path) {
  struct stat st;
  // A failed stat gives -1, so a comparison with 0 passes only for a file that exists and is
  // empty, not for one that was never created.
  return stat(path.c_str(), &st) == 0 ? st.st_size : -1;
}

// Sanitizer options for a dumper that must die by its own signal: the
// runtime's own fault handlers stand aside, as the device has none. The
// handler logs as it is specified to, and this machine's liblog allocates
// for that, which ThreadSanitizer would report as a signal-unsafe call.
std::map<std::string, std::string> SanitizerEnv(const std::string& extra = "") {
  std::map<std::string, std::string> env;
  for (const char* name : {"ASAN_OPTIONS", "TSAN_OPTIONS"}) {
    const char* v = getenv(name);
    // The caller's own options stay in front and the additions follow, since the sanitizer
    // runtimes let a later setting of the same flag win. An unset variable simply yields a string
    // that begins with the separator.
    env[name] = std::string(v != nullptr ? v : "") + ":handle_segv=0:handle_abort=0" + extra;
  }
  env["TSAN_OPTIONS"] += ":report_signal_unsafe=0";
  return env;
}

// Threads of a process (entries of its task directory).
size_t TaskCount(pid_t pid) {
  size_t n = 0;
  // If the process is gone the directory cannot be opened and the count is 0, which the caller's
  // comparison with 1 treats as "not single-threaded".
  if (DIR* d = opendir(("/proc/" + std::to_string(pid) + "/task").c_str())) {
    while (dirent* e = readdir(d))
      if (e->d_name[0] != '.') ++n;
    closedir(d);
  }
  return n;
}

TEST(DumperExit, StatusesOfBrokenRequestsAndOutputs) {
  TempRoot root;
  Sleeper target;
  struct Case {
    const char* what;
    // Applied to a fresh default request, so a row states only its difference and cannot influence
    // the rows after it.
    std::function<void(RequestSpec&)> change;
    int status;
    const char* log;  // a line the dumper must have logged, or nullptr
  };
  // Log texts count strings from 1 while the array counts from 0: strings[6] is "string 7" and
  // strings[15] is "string 16". The two cuts separate the read stages: 700 bytes must fail in the
  // block itself, 1018 bytes must get past it and fail in the strings.
  const Case cases[] = {
      {"complete without string 16", [](RequestSpec&) {}, 0, nullptr},
      {"string 16 read when present", [](RequestSpec& s) { s.strings[15] = "reserved"; }, 0, nullptr},
      {"string 7 empty", [](RequestSpec& s) { s.strings[6] = ""; }, 1, "REQUEST: string 7"},
      {"block cut short", [](RequestSpec& s) { s.cut_at = 700; }, 1, "REQUEST: read failed"},
      {"strings cut short", [](RequestSpec& s) { s.cut_at = 1008 + 10; }, 1, "REQUEST: string"},
      {"length 0xFFFFFFFF",
       [](RequestSpec& s) {
         // Announces lengths separately from the real strings. The true sizes are copied in first,
         // so that index 7 is the one false entry and the error can come from nothing else.
         s.lengths.emplace();
         for (int i = 0; i < kRequestStrings; ++i)
           (*s.lengths)[i] = static_cast<uint32_t>(s.strings[i].size());
         (*s.lengths)[7] = 0xFFFFFFFFu;
       },
       1, "exceeds the limit"},
      {"length just over the cap",
       [](RequestSpec& s) {
         // Same construction with the smallest length above the cap, which pins the boundary
         // itself, where the row before tests the largest 32-bit value.
         s.lengths.emplace();
         for (int i = 0; i < kRequestStrings; ++i)
           (*s.lengths)[i] = static_cast<uint32_t>(s.strings[i].size());
         (*s.lengths)[9] = kMaxRequestString + 1;
       },
       1, "exceeds the limit"},
      {"missing output folder", [&](RequestSpec& s) { s.strings[2] = root.path() + "/no/such/f3"; }, 2,
       "OUTPUT: open F3 failed"},
      {"crashed tid not a thread", [](RequestSpec& s) { s.crashed_tid = 1; }, 3, "PROCESS: 没有发现崩溃线程"},
      {"no such process", [](RequestSpec& s) { s.pid = 0x7ffffff0; }, 3, "PROCESS: load threads failed"},
      {"F1 is full", [](RequestSpec& s) { s.strings[0] = "/dev/full"; }, 5, "HEADER: write failed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RequestSpec spec = DefaultRequest(root.path(), target.pid());
    c.change(spec);
    // Sampled before and after the run, because a runtime may start a thread in the target at any
    // moment. Only when both samples are 1 is the summary file required to be empty.
    const size_t threads_before = TaskCount(target.pid());
    auto run = RunDumper(QUIBRA_DUMPER, quibra_test::BuildRequest(spec), root.path());
    const size_t threads_after = TaskCount(target.pid());
    EXPECT_EQ(run.status, c.status) << run.output;
    if (c.log != nullptr) {
      EXPECT_NE(run.output.find(c.log), std::string::npos) << run.output;
    }
    // Rows share one root, and the first row left a full header in F1. Size 0 here therefore also
    // means that the older text was emptied, not just that nothing new was added.
    if (c.status == 2 || c.status == 3) {
      // Files opened before the failure stay unwritten.
      EXPECT_EQ(SizeOf(OutputPath(root.path(), 0)), 0);
      EXPECT_EQ(SizeOf(OutputPath(root.path(), 1)), 0);
    }
    if (c.status == 0) {
      EXPECT_EQ(quibra_test::Lines(ReadFile(OutputPath(root.path(), 0))).size(), 17u);
      // The record: F2 from its maker line; no network or open files (off);
      // no thread summary for a target that had one thread all along (a
      // sanitizer's or the emulator's runtime may start threads in it).
      EXPECT_EQ(ReadFile(OutputPath(root.path(), 1)).rfind("Native Crash catch by Quibra. \n", 0), 0u);
      EXPECT_EQ(SizeOf(OutputPath(root.path(), 3)), 0);
      EXPECT_EQ(SizeOf(OutputPath(root.path(), 4)), 0);
      if (threads_before == 1 && threads_after == 1) {
        EXPECT_EQ(SizeOf(OutputPath(root.path(), 5)), 0);
      }
    }
  }
}

TEST(DumperHeader, SeventeenLinesWithLocalTimesAndTheRootedCheck) {
  TempRoot root;
  Sleeper target;
  const struct {
    // Seconds east of UTC. -12600 is 3 h 30 min west, so 22:13:20 UTC becomes 18:43:20 with
    // "-0330". INT32_MIN is 596523 h 14 min 8 s: the suffix shows hours and minutes, "-59652314",
    // while the odd 8 seconds still count in the clock time, which ends in :12 instead of :20.
    int32_t offset;
    const char* start;
    const char* crash;
  } cases[] = {
      {-12600, "2023-11-14T18:43:10.000-0330", "2023-11-14T18:43:20.123-0330"},
      {INT32_MIN, "1955-10-27T18:59:02.000-59652314", "1955-10-27T18:59:12.123-59652314"},  // an odd offset
      {0, "2023-11-14T22:13:10.000+0000", "2023-11-14T22:13:20.123+0000"},
      {19800, "2023-11-15T03:43:10.000+0530", "2023-11-15T03:43:20.123+0530"},
  };
  // The order matters: the su file is written into the shared root and stays there, so the rows
  // expecting "No" have to run first.
  for (bool rooted : {false, true}) {
    if (rooted) root.WriteFile("/system/xbin/su", "");
    for (const auto& c : cases) {
      RequestSpec spec = DefaultRequest(root.path(), target.pid());
      spec.utc_offset = c.offset;
      spec.api_level = 28;
      auto run = RunDumper(QUIBRA_DUMPER, quibra_test::BuildRequest(spec), root.path());
      ASSERT_EQ(run.status, 0) << run.output;
      // The empty std::string makes the chain a string concatenation; a literal plus a const char*
      // would not compile. Comparing the whole file, and not single lines, also catches an extra,
      // missing or reordered line.
      std::string expected = std::string() +
                             "*** *** *** *** *** *** *** *** *** *** *** *** *** *** *** ***\n"
                             "Tombstone maker: 'qUibra'\n"
                             "Crash type: 'native'\n"
                             "Start time: '" +
                             c.start +
                             "'\n"
                             "Crash time: '" +
                             c.crash +
                             "'\n"
                             "App ID: 'org.torvane.launcher'\n"
                             "App version: '3.2.1'\n"
                             "Rooted: '" +
                             (rooted ? "Yes" : "No") +
                             "'\n"
                             "API level: '28'\n"
                             "OS version: '11'\n"
                             "Kernel version: 'Linux version 6.12.0 (builder@torvane)'\n"
                             "ABI list: 'armeabi-v7a,armeabi'\n"
                             "Manufacturer: 'Torvane'\n"
                             "Brand: 'Torvane'\n"
                             "Model: 'TV-4K-55'\n"
                             "Build fingerprint: 'torvane/tv4k/tv4k:11/RTV1.201/42:user/release-keys'\n"
                             "ABI: '" +
                             kAbi + "'\n";
      EXPECT_EQ(ReadFile(OutputPath(root.path(), 0)), expected) << c.offset;
    }
  }
}

TEST(DumperHeader, LongDeviceStringsKeepEveryLine) {
  TempRoot root;
  Sleeper target;
  RequestSpec spec = DefaultRequest(root.path(), target.pid());
  spec.strings[STR_FINGERPRINT] = std::string(3000, 'f');
  spec.strings[STR_MODEL] = "100% %s %n";  // device text is never a format
  auto run = RunDumper(QUIBRA_DUMPER, quibra_test::BuildRequest(spec), root.path());
  ASSERT_EQ(run.status, 0) << run.output;
  auto lines = quibra_test::Lines(ReadFile(OutputPath(root.path(), 0)));
  // An assertion, not an expectation, because the indexes 14 to 16 below need all 17 lines to
  // exist.
  ASSERT_EQ(lines.size(), 17u);
  EXPECT_EQ(lines[14], "Model: '100% %s %n'");
  EXPECT_EQ(lines[15], "Build fingerprint: '" + std::string(3000, 'f') + "'");
  EXPECT_EQ(lines[16], std::string("ABI: '") + kAbi + "'");
}

// The dumper's own crash, by route. Each row: the system's API level and
// model, whether the route's stand-in library is there, and what F1's error
// block holds after the header.
TEST(DumperSelfCrash, RoutesByApiLevelAndModel) {
  struct Case {
    const char* what;
    // Text, since it is seeded as a system property. This, and not the request's API level, is
    // what the rows vary to choose a route.
    const char* sdk;
    const char* model;
    bool stand_in;
    const char* fault;
    // Negative for death by a signal, as RunDumper reports it; the nested fault instead ends in an
    // ordinary exit with 200.
    int status;
    // Null means that the row makes no promise about F1, and the file checks are skipped.
    const char* catch_line;
    std::vector<std::string> frames;  // beginnings of the frame lines; empty: header alone
    std::vector<std::string> logs;
    std::vector<std::string> absent_logs;
  };
  // The rows pair each route with its library present and absent. Without libcorkscrew or
  // libunwind the route's catch line still appears, with no frames under it. Without libbacktrace,
  // API level 30 changes over to the platform unwinder, which does give frames. Log texts are
  // matched as the program prints them, including "libubwind", so a spelling change there must be
  // made here too.
  const Case cases[] = {
      {"26: the platform unwinder",
       "26",
       "TV-4K-55",
       false,
       "tombstone:segv",
       -SIGSEGV,
       "catch by ndk unwind:",
       {"    #00 pc "},
       {"use ndk unwind to unwind", "use ndk unwind to unwind finish"},
       {"libbacktrace start"}},
      {"16 with libcorkscrew",
       "16",
       "TV-4K-55",
       true,
       "tombstone:segv",
       -SIGSEGV,
       "catch by libcorkscrew:",
       {"    #00 pc 00001234  /system/lib/libquibra_stand_in.so (stand_in_crash+16)",
        "    #01 pc 00001000  <unknown>"},
       {"use libcorkscrew.so to unwind", "use libcorkscrew.so to unwind finish"},
       {}},
      {"16 without libcorkscrew",
       "16",
       "TV-4K-55",
       false,
       "tombstone:segv",
       -SIGSEGV,
       "catch by libcorkscrew:",
       {},
       {"use libcorkscrew.so to unwind"},
       {}},
      {"22 with libunwind",
       "22",
       "TV-4K-55",
       true,
       "tombstone:segv",
       -SIGSEGV,
       "catch by libunwind:",
       {"    #00 pc ", "    #01 pc 00002000  <unknown>", "    #02 pc 00004000  <unknown>"},
       {"use libubwind.so to unwind"},
       {}},
      {"22 without libunwind",
       "22",
       "TV-4K-55",
       false,
       "tombstone:segv",
       -SIGSEGV,
       "catch by libunwind:",
       {},
       {"use libubwind.so to unwind"},
       {}},
      {"30 with libbacktrace",
       "30",
       "TV-4K-55",
       true,
       "tombstone:segv",
       -SIGSEGV,
       "catch by libbacktrace:",
       {"    #00 pc ", "    #01 pc ", "    #02 pc "},
       {"libbacktrace start to init", "libbacktrace init success", "use libbacktrace.so to unwind",
        "total frame size : 3", "finish unwind", "use libbacktrace.so to unwind finish"},
       {}},
      {"30 without libbacktrace",
       "30",
       "TV-4K-55",
       false,
       "tombstone:segv",
       -SIGSEGV,
       "catch by ndk unwind:",
       {"    #00 pc "},
       {"libbacktrace start to init", "libbacktrace init failed", "use ndk unwind to unwind"},
       {}},
      {"30 on a listed model",
       "30",
       "RT42PX-KD5719B-N",
       true,
       "tombstone:segv",
       -SIGSEGV,
       "catch by ndk unwind:",
       {"    #00 pc "},
       {"use ndk unwind to unwind"},
       {"libbacktrace start", "use libbacktrace"}},
      {"abort",
       "26",
       "TV-4K-55",
       false,
       "tombstone:abort",
       -SIGABRT,
       "catch by ndk unwind:",
       {"    #00 pc "},
       {},
       {}},
      {"SIGABRT sent by software is queued again",
       "26",
       "TV-4K-55",
       false,
       "tombstone:kill-abrt",
       -SIGABRT,
       "catch by ndk unwind:",
       {"    #00 pc "},
       {},
       {}},
      {"a fault inside the handler",
       "26",
       "TV-4K-55",
       false,
       "tombstone:segv,handler:nested",
       200,
       nullptr,
       {},
       {},
       {}},
  };
  Sleeper target;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new root per row keeps properties, the planted library and F1 from carrying over, unlike
    // the sleeper, which is only named in requests and can be shared.
    TempRoot root;
    root.SeedProperty("ro.build.version.sdk", c.sdk);
    root.SeedProperty("ro.product.model", c.model);
    const bool preload = c.stand_in && std::string(c.sdk) == "30";
    // A preloaded library comes before the address sanitizer's runtime.
    std::map<std::string, std::string> env = SanitizerEnv(preload ? ":verify_asan_link_order=0" : "");
    env["QUIBRA_FAULT"] = c.fault;
    if (c.stand_in) env["LD_LIBRARY_PATH"] = QUIBRA_ROUTES_DIR;
    if (preload) {
      // libbacktrace is found in the dumper's own map under its device path.
      root.WriteFile("/system/lib/libbacktrace.so", ReadFile(QUIBRA_ROUTES_DIR "/libbacktrace.so"));
      std::string lib = root.Map("/system/lib/libbacktrace.so");
      // Under qemu-user a plain LD_PRELOAD would act on the emulator itself. QEMU_SET_ENV hands
      // the assignment to the emulated program, hence the "LD_PRELOAD=" prefix inside the value.
      env[quibra_test::UnderEmulator() ? "QEMU_SET_ENV" : "LD_PRELOAD"] =
          quibra_test::UnderEmulator() ? "LD_PRELOAD=" + lib : lib;
    }
    RequestSpec spec = DefaultRequest(root.path(), target.pid());
    auto run = RunDumper(QUIBRA_DUMPER_FAULTS, quibra_test::BuildRequest(spec), root.path(), env);
    ASSERT_EQ(run.status, c.status) << run.output;
    for (const std::string& log : c.logs)
      EXPECT_NE(run.output.find(log), std::string::npos) << log << "\n" << run.output;
    for (const std::string& log : c.absent_logs) EXPECT_EQ(run.output.find(log), std::string::npos) << log;
    if (c.catch_line == nullptr) continue;

    auto lines = quibra_test::Lines(ReadFile(OutputPath(root.path(), 0)));
    // The 17 header lines plus two blanks, the title, the signal line and the catch line: indexes
    // up to 21 are read below.
    ASSERT_GE(lines.size(), 17u + 5);
    EXPECT_EQ(lines[17], "");
    EXPECT_EQ(lines[18], "");
    EXPECT_EQ(lines[19], "quibra error debug:");
    int signal = -c.status;
    // Only the beginning is compared, which leaves the signal code open; it differs between a real
    // fault and a signal sent by software.
    EXPECT_EQ(lines[20].rfind("dumper has crashed (signal: " + std::to_string(signal) + ", code: ", 0), 0u)
        << lines[20];
    EXPECT_EQ(lines[21], c.catch_line);
    // Counts the unbroken run of frame lines from index 22. The bound is tested before the line is
    // read, as a block without frames may end early.
    size_t frames = 0;
    while (22 + frames < lines.size() && lines[22 + frames].rfind("    #", 0) == 0) ++frames;
    if (c.frames.empty()) {
      EXPECT_EQ(frames, 0u);
    } else {
      // Real unwinding may go deeper than the row lists, so more frames are accepted, but fewer
      // would make the loop read past them.
      ASSERT_GE(frames, c.frames.size());
      for (size_t i = 0; i < c.frames.size(); ++i)
        EXPECT_EQ(lines[22 + i].rfind(c.frames[i], 0), 0u) << lines[22 + i];
    }
    // Nothing but a blank line after the frames.
    std::string f1 = ReadFile(OutputPath(root.path(), 0));
    // Checked on the raw text because Lines() cannot tell whether the last line ended in a
    // newline. Three newlines are the end of the last text line and two empty lines, hence the + 2
    // below: one frame gives 22 + 1 + 2 = 25 lines.
    EXPECT_EQ(f1.substr(f1.size() - 3), "\n\n\n");
    EXPECT_EQ(lines.size(), 22 + frames + 2) << f1;
  }
}

}  // namespace
