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

// The whole program: a crasher with three named threads dies by SIGSEGV
// after its catcher's dumper exited 0 and wrote the header.
TEST(LiveCrash, CrasherDiesBySigsegvAfterTheDumperWroteTheHeader) {
  SKIP_UNDER_EMULATOR();
  for (bool rooted : {false, true}) {
    TempRoot root;
    if (rooted) root.WriteFile("/su/bin/su", "");
    std::string out = root.path();
    const char* asan = getenv("ASAN_OPTIONS");
    const char* tsan = getenv("TSAN_OPTIONS");
    std::map<std::string, std::string> env = {
        {"QUIBRA_TEST_DUMPER", QUIBRA_DUMPER},
        {"QUIBRA_TEST_OUT", out},
        {"QUIBRA_TEST_API_LEVEL", "29"},
        {"QUIBRA_TEST_UTC_OFFSET", "19800"},
        // The crasher's SIGSEGV belongs to its catcher, not to the sanitizer.
        {"ASAN_OPTIONS", std::string(asan != nullptr ? asan : "") + ":handle_segv=0"},
        {"TSAN_OPTIONS", std::string(tsan != nullptr ? tsan : "") + ":handle_segv=0"},
    };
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

}  // namespace
