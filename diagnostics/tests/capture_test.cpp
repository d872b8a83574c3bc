// Live capture on this machine: ptrace, /proc and real crashing children.
// qemu-user has no ptrace, so these run on x86_64 builds only.
#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <regex>
#include <set>
#include <string>

#include "dumper_test_util.h"
#include "process.h"

using quibra_test::ReadFile;
using torvane::testing::ChildProcess;
using torvane::testing::TempRoot;
using torvane::testing::WaitUntil;
using namespace std::chrono_literals;

namespace {

#define SKIP_UNDER_EMULATOR()                                                                        \
  if (quibra_test::UnderEmulator()) {                                                                \
    GTEST_SKIP()                                                                                     \
        << "qemu-user has no ptrace or process_vm_readv (ENOSYS); live capture is proven on x86_64"; \
  }

std::string Comm(pid_t pid, pid_t tid) {
  std::string name = ReadFile("/proc/" + std::to_string(pid) + "/task/" + std::to_string(tid) + "/comm");
  if (!name.empty() && name.back() == '\n') name.pop_back();
  return name;
}

// A crasher waiting with its named threads.
class LiveCrasher : public ::testing::Test {
 protected:
  void SetUp() override {
    SKIP_UNDER_EMULATOR();
    ASSERT_TRUE(crasher_.Start(QUIBRA_CRASHER, {"threads-wait"}));
    ASSERT_TRUE(WaitUntil([&] { return crasher_.Output().find("ready") != std::string::npos; }, 10s));
    process_.pid = crasher_.pid();
    process_.crashed_tid = crasher_.pid();
    process_.ucontext = &context_;
  }
  void TearDown() override {
    detach_threads(&process_);
    release_threads(&process_);
  }
  std::set<std::string> Names() const {
    std::set<std::string> names;
    for (dumper_thread* t = process_.threads; t != nullptr; t = t->next) names.insert(t->name);
    return names;
  }

  ChildProcess crasher_;
  ucontext_t context_{};
  dumper_process process_{};
};

TEST_F(LiveCrasher, ThreadsAttachedWithTheirNamesAndRegisters) {
  ASSERT_EQ(load_threads(&process_), 0);
  EXPECT_GE(process_.thread_count, 5u);  // a sanitizer may add a thread of its own
  ASSERT_NE(find_thread(&process_, process_.crashed_tid), nullptr);
  attach_threads(&process_);
  read_names_and_registers(&process_);
  EXPECT_STREQ(process_.name, QUIBRA_CRASHER);
  for (const char* name : {"quibra_crasher", "quibra-one", "quibra-two", "quibra-three", "quibra-exiting"}) {
    EXPECT_EQ(Names().count(name), 1u) << name;
  }
  for (dumper_thread* t = process_.threads; t != nullptr; t = t->next) {
    EXPECT_EQ(t->state, THREAD_OK) << t->name;
    EXPECT_EQ(t->pid, crasher_.pid());
    if (t->tid == process_.crashed_tid) continue;  // its registers come from the request
    EXPECT_NE(t->regs[DUMPER_REG_SP], 0u) << t->name;
    EXPECT_NE(t->regs[DUMPER_REG_PC], 0u) << t->name;
  }
}

TEST_F(LiveCrasher, AThreadThatExitedBeforeTheAttachIsSkipped) {
  ASSERT_EQ(load_threads(&process_), 0);
  pid_t exiting = 0;
  for (dumper_thread* t = process_.threads; t != nullptr; t = t->next) {
    if (Comm(crasher_.pid(), t->tid) == "quibra-exiting") exiting = t->tid;
  }
  ASSERT_NE(exiting, 0);
  crasher_.Signal(SIGUSR1);
  std::string task = "/proc/" + std::to_string(crasher_.pid()) + "/task/" + std::to_string(exiting);
  ASSERT_TRUE(WaitUntil([&] { return access(task.c_str(), F_OK) != 0; }, 10s));

  attach_threads(&process_);
  read_names_and_registers(&process_);
  for (dumper_thread* t = process_.threads; t != nullptr; t = t->next) {
    EXPECT_EQ(t->state, t->tid == exiting ? THREAD_ATTACH_FAILED : THREAD_OK) << t->tid;
    if (t->tid == exiting) {
      EXPECT_STREQ(t->name, "unknown");
    }
  }
}

TEST(LiveCapture, AnEmptyCommandLineGivesUnknown) {
  SKIP_UNDER_EMULATOR();
  pid_t child = fork();
  if (child == 0) {
    char* argv[] = {nullptr};
    char scenario[] = "QUIBRA_CRASHER_SCENARIO=wait";
    char* envp[] = {scenario, nullptr};
    execve(QUIBRA_CRASHER, argv, envp);
    _exit(127);
  }
  torvane::testing::Watchdog::KillOnExpiry(child);
  ASSERT_TRUE(WaitUntil([&] { return Comm(child, child) == "quibra_crasher"; }, 10s));
  dumper_process process{};
  process.pid = child;
  read_names_and_registers(&process);
  EXPECT_STREQ(process.name, "unknown");
  release_threads(&process);
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  torvane::testing::Watchdog::ForgetPid(child);
}

// The environment of a crasher whose catcher starts the real dumper into
// out, plus extra; its SIGSEGV belongs to the catcher, not to a sanitizer.
std::map<std::string, std::string> CrasherEnv(const std::string& out,
                                              std::map<std::string, std::string> extra) {
  const char* asan = getenv("ASAN_OPTIONS");
  const char* tsan = getenv("TSAN_OPTIONS");
  extra["QUIBRA_TEST_DUMPER"] = QUIBRA_DUMPER;
  extra["QUIBRA_TEST_OUT"] = out;
  extra["ASAN_OPTIONS"] = std::string(asan != nullptr ? asan : "") + ":handle_segv=0";
  extra["TSAN_OPTIONS"] = std::string(tsan != nullptr ? tsan : "") + ":handle_segv=0";
  return extra;
}

// The whole program: a crasher with three named threads dies by SIGSEGV
// after its catcher's dumper exited 0 and wrote the header.
TEST(LiveCrash, CrasherDiesBySigsegvAfterTheDumperWroteTheHeader) {
  SKIP_UNDER_EMULATOR();
  for (bool rooted : {false, true}) {
    TempRoot root;
    if (rooted) root.WriteFile("/su/bin/su", "");
    std::string out = root.path();
    std::map<std::string, std::string> env = CrasherEnv(out, {
                                                                 {"QUIBRA_TEST_API_LEVEL", "29"},
                                                                 {"QUIBRA_TEST_UTC_OFFSET", "19800"},
                                                             });
    ChildProcess crasher;
    ASSERT_TRUE(crasher.Start(QUIBRA_CRASHER, {"threads-segv"}, env));
    EXPECT_EQ(crasher.WaitExit(60s), -SIGSEGV) << crasher.Output();
    EXPECT_EQ(ReadFile(out + "/status"), "exit 0") << crasher.Output();
    auto lines = quibra_test::Lines(ReadFile(out + "/f1"));
    ASSERT_EQ(lines.size(), 17u) << crasher.Output();
    EXPECT_EQ(lines[0], "*** *** *** *** *** *** *** *** *** *** *** *** *** *** *** ***");
    EXPECT_EQ(lines[1], "Tombstone maker: 'qUibra'");
    EXPECT_EQ(lines[4].substr(lines[4].size() - 6), "+0530'") << lines[4];
    EXPECT_EQ(lines[5], "App ID: 'org.torvane.crasher'");
    EXPECT_EQ(lines[7], rooted ? "Rooted: 'Yes'" : "Rooted: 'No'");
    EXPECT_EQ(lines[8], "API level: '29'");
    EXPECT_EQ(lines[16], "ABI: 'x86_64'");
    // The record: the crashed thread in F2, memory in F3, the summary of
    // the three other threads in F6; network and open files are off.
    auto f2 = quibra_test::Lines(ReadFile(out + "/f2"));
    ASSERT_GE(f2.size(), 4u);
    EXPECT_EQ(f2[0], "Native Crash catch by Quibra. ");
    EXPECT_TRUE(std::regex_match(
        f2[1], std::regex(R"(pid: (\d+), tid: \1, name: quibra_crasher  >>> .*quibra_crasher <<<)")))
        << f2[1];
    EXPECT_EQ(f2[2].rfind("signal 11 (SIGSEGV), code ", 0), 0u) << f2[2];
    const std::string record = ReadFile(out + "/f2");
    // No symbols on this machine (host ELFs are refused): the first-frame
    // notice, then frame 0 alone.
    EXPECT_NE(record.find(
                  "\nbacktrace:\nfirst frame parse error, go to check fallback.log file for more stable info "
                  "\n    #00 pc "),
              std::string::npos)
        << record;
    EXPECT_EQ(record.find("    #01 pc "), std::string::npos);
    EXPECT_NE(record.find("\nstack:\n"), std::string::npos);
    EXPECT_EQ(f2.back(), "dumped threads: 0");
    const std::string f3 = ReadFile(out + "/f3");
    EXPECT_NE(f3.find("memory near sp:\n"), std::string::npos);
    EXPECT_NE(f3.find("memory info:\n System Summary (From: /proc/meminfo)\n"), std::string::npos);
    EXPECT_EQ(ReadFile(out + "/f4"), "");
    EXPECT_EQ(ReadFile(out + "/f5"), "");
    const std::string dashes = "--- --- --- --- --- --- --- --- --- --- --- --- --- --- --- ---\n";
    // Three named threads, and any the sanitizer's runtime adds.
    std::smatch m;
    const std::string f6 = ReadFile(out + "/f6");
    ASSERT_TRUE(
        std::regex_match(f6, m,
                         std::regex(dashes + R"(total threads \(exclude the crashed thread\): (\d+)\n)" +
                                    dashes + R"((\+\+\+ ){15}\+\+\+\n)")))
        << f6;
    EXPECT_GE(std::stoi(m[1]), 3);
  }
}

// The record of a real crash: a crasher that recorded its own facts (ten
// more threads, 1100 descriptors, a listening port, r0 just before a
// PROT_NONE page), at API levels 28 and 30, with o3 off, o4-o7 on, o8 = 3.
TEST(LiveRecord, SectionsAgreeWithTheCrashersOwnFacts) {
  SKIP_UNDER_EMULATOR();
  for (int api : {28, 30}) {
    SCOPED_TRACE("API level " + std::to_string(api));
    TempRoot root;
    std::string out = root.path();
    std::map<std::string, std::string> env =
        CrasherEnv(out, {
                            {"QUIBRA_TEST_API_LEVEL", std::to_string(api)},
                            {"QUIBRA_TEST_OPTIONS", "0,0,0,0,1,1,1,1,3"},
                        });
    ChildProcess crasher;
    ASSERT_TRUE(crasher.Start(QUIBRA_CRASHER, {"record"}, env));
    EXPECT_EQ(crasher.WaitExit(60s), -SIGSEGV) << crasher.Output();
    ASSERT_EQ(ReadFile(out + "/status"), "exit 0") << crasher.Output();

    // Open files: 1024 lines, the ellipsis, the count.
    auto f5 = quibra_test::Lines(ReadFile(out + "/f5"));
    ASSERT_GE(f5.size(), 1028u);
    EXPECT_EQ(f5[0], "open files:");
    for (size_t i = 1; i <= 1024; ++i) EXPECT_EQ(f5[i].rfind("    fd ", 0), 0u) << f5[i];
    EXPECT_EQ(f5[1025], "    ......");
    std::smatch m;
    ASSERT_TRUE(std::regex_match(f5[1026], m, std::regex(R"(    \(number of FDs: (\d+)\))")));
    EXPECT_GE(std::stoi(m[1]), 1100);

    // Network: the listening port's line at 28, one line from 29 on.
    const std::string f4 = ReadFile(out + "/f4");
    if (api >= 29) {
      EXPECT_EQ(f4, "network info:\nNot supported on Android 10 (API level 29) and later.\n\n");
    } else {
      char port[16];
      snprintf(port, sizeof port, ":%04X 00000000:0000 0A", std::stoi(ReadFile(out + "/port")));
      EXPECT_EQ(f4.rfind("network info:\n TCP over IPv4 (From: /proc/PID/net/tcp)\n", 0), 0u) << f4;
      EXPECT_NE(f4.find(std::string("0100007F") + port), std::string::npos) << port << "\n" << f4;
    }

    // Memory near r0: 40 bytes before the PROT_NONE page are read, the rest
    // is dashes.
    const std::string f3 = ReadFile(out + "/f3");
    size_t near = f3.find("memory near r0:\n");
    ASSERT_NE(near, std::string::npos);
    auto block = quibra_test::Lines(f3.substr(near, 18 * 80));
    EXPECT_TRUE(std::regex_search(
        block[1], std::regex(R"(^    [0-9a-f]+ 71717171 71717171 71717171 71717171  q{16}$)")))
        << block[1];
    EXPECT_TRUE(
        std::regex_search(block[3], std::regex(R"( 71717171 71717171 -------- --------  qqqqqqqq\.{8}$)")))
        << block[3];
    EXPECT_TRUE(std::regex_search(block[16], std::regex(R"( -------- -------- -------- --------  \.{16}$)")));
    // The memory map: the crasher's consecutive maps show ">".
    EXPECT_NE(f3.find("memory map:\n"), std::string::npos);
    EXPECT_TRUE(std::regex_search(
        f3, std::regex(R"(quibra_crasher\n    [0-9a-f]+-[0-9a-f]+ [-r][-w][-x] +[0-9a-f]+ +[0-9a-f]+ >\n)")));
    EXPECT_NE(f3.find("    TOTAL SIZE: 0x"), std::string::npos);

    // Other threads: three dumped, the rest counted as ignored.
    const std::string f2 = ReadFile(out + "/f2");
    EXPECT_NE(
        f2.find(
            "--------------------- ! dump other thread backtrace and stack now !  ---------------------\n\n"),
        std::string::npos);
    EXPECT_EQ(quibra_test::Lines(f2).back(), "dumped threads: 3");
    size_t headers = 0;
    for (size_t at = f2.find("\npid: "); at != std::string::npos; at = f2.find("\npid: ", at + 1)) ++headers;
    EXPECT_EQ(headers, 4u) << "the crashed thread and three others";
    const std::string f6 = ReadFile(out + "/f6");
    ASSERT_TRUE(
        std::regex_search(f6, m, std::regex(R"(total threads \(exclude the crashed thread\): (\d+)\n)")));
    const int others = std::stoi(m[1]);
    EXPECT_GE(others, 10);
    EXPECT_NE(f6.find("threads ignored by max count limit: " + std::to_string(others - 3) + "\n"),
              std::string::npos)
        << f6;
  }
}

// A record that cannot be written ends the dumper with status 6.
TEST(LiveRecord, AnUnwritableF2EndsWithStatus6) {
  SKIP_UNDER_EMULATOR();
  TempRoot root;
  std::string out = root.path();
  ChildProcess crasher;
  ASSERT_TRUE(
      crasher.Start(QUIBRA_CRASHER, {"threads-segv"}, CrasherEnv(out, {{"QUIBRA_TEST_F2", "/dev/full"}})));
  EXPECT_EQ(crasher.WaitExit(60s), -SIGSEGV) << crasher.Output();
  EXPECT_EQ(ReadFile(out + "/status"), "exit 6") << crasher.Output();
}

}  // namespace
