// The worker thread as the kernel sees it, a client that stops reading
// statuses, and a client in another process.
#include <dirent.h>
#include <torvane/testing/child_process.h>
#include <torvane/testing/log_capture.h>
#include <tvneffect/effect_impl.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "effect_harness.h"

namespace torvane::effect::testing {
namespace {

// Thread ids of this process whose name is `comm`.
std::vector<std::string> TasksNamed(const std::string& comm) {
  // An unreadable task directory gives an empty list, the same answer as no match, so an empty
  // result alone does not prove that the directory was read.
  std::vector<std::string> tids;
  DIR* dir = opendir("/proc/self/task");
  if (dir == nullptr) return tids;
  while (dirent* e = readdir(dir)) {
    if (e->d_name[0] == '.') continue;
    std::ifstream f(std::string("/proc/self/task/") + e->d_name + "/comm");
    std::string name;
    // A thread may exit between readdir and this open; its comm then yields no line and the entry
    // is skipped instead of being counted with an empty name.
    if (std::getline(f, name) && name == comm) tids.push_back(e->d_name);
  }
  closedir(dir);
  return tids;
}

// Field 19 of a thread's stat: its nice value.
int NiceOf(const std::string& tid) {
  std::ifstream f("/proc/self/task/" + tid + "/stat");
  std::string line;
  std::getline(f, line);
  // The thread name in field 2 stands in parentheses and may itself hold spaces or a closing
  // parenthesis, so counting starts after the last one; the 2 skips that parenthesis and the space
  // behind it.
  std::istringstream rest(line.substr(line.rfind(')') + 2));  // fields 3 onwards
  std::string field;
  // Sixteen reads consume fields 3 to 18, which leaves the stream in front of field 19.
  for (int i = 3; i < 19 && rest >> field; ++i) {
  }
  int nice = 0;
  rest >> nice;
  return nice;
}

// CapEff is a hexadecimal mask in which bit 23 is CAP_SYS_NICE: 0000000000800000 shifted right by
// 23 leaves 1. A status file without that line counts as lacking the capability.
bool HasCapSysNice() {
  std::ifstream f("/proc/self/status");
  std::string line;
  while (std::getline(f, line)) {
    if (line.rfind("CapEff:", 0) == 0) return (std::stoull(line.substr(7), nullptr, 16) >> 23) & 1;
  }
  return false;
}

TEST(EffectWorker, NamedAndNicedOnlyWhileOpen) {
  torvane::testing::Watchdog dog(torvane::testing::Scaled(30s), "worker thread");
  auto effect = ::ndk::SharedRefBase::make<TestEffect>();
  EXPECT_TRUE(TasksNamed("Virtualsurroun").empty());
  IEffect::OpenEffectReturn ret;
  ASSERT_TRUE(effect->open(StereoFloat(), std::nullopt, &ret).isOk());
  std::vector<std::string> tids;
  // The worker names itself on its own schedule, so the name is polled for. The predicate also
  // leaves the matching id in tids, which the nice check below indexes; the size check makes
  // tids[0] valid.
  ASSERT_TRUE(torvane::testing::WaitUntil(
      [&] {
        tids = TasksNamed("Virtualsurroun");
        return tids.size() == 1;
      },
      torvane::testing::Scaled(5s)))
      << "one worker named by the first 14 characters of VirtualsurroundV3";
  if (HasCapSysNice()) {
    // Polled separately, because a thread that already shows its name need not have its new nice
    // value yet.
    ASSERT_TRUE(
        torvane::testing::WaitUntil([&] { return NiceOf(tids[0]) == -19; }, torvane::testing::Scaled(5s)))
        << "nice " << NiceOf(tids[0]);
  } else {
    std::cout << "[ SKIPPED  ] nice value: this process lacks CAP_SYS_NICE\n";
  }
  ASSERT_TRUE(effect->close().isOk());
  // There is no polling here on purpose: the thread must already be gone when close returns, not
  // some time later.
  EXPECT_TRUE(TasksNamed("Virtualsurroun").empty()) << "the worker ends with close";
}

TEST(EffectWorker, ClientThatStopsReadingStatusesCannotHangTheInstance) {
  torvane::testing::Watchdog dog(torvane::testing::Scaled(30s), "status queue full");
  torvane::testing::LogCapture log;
  Opened o;
  o.start();
  std::vector<float> block = RandomFloats(1920, 12);
  // The first status fills the depth-1 queue; the second cannot be written.
  ASSERT_TRUE(o.client->write(block.data(), 960));
  // Waiting on the output instead of the status proves that the first block was processed while
  // its status stays unread. It also keeps the two writes in separate steps, so each produces a
  // status of its own.
  ASSERT_TRUE(torvane::testing::WaitUntil([&] { return o.client->outputAvailable() == 960; },
                                          torvane::testing::Scaled(5s)));
  ASSERT_TRUE(o.client->write(block.data() + 960, 960));
  // No output was read, so 960 + 960 = 1920 shows that the second step has produced its samples
  // and has only its status left to deliver, into a queue that is still full.
  ASSERT_TRUE(torvane::testing::WaitUntil([&] { return o.client->outputAvailable() == 1920; },
                                          torvane::testing::Scaled(5s)));

  // The timeout is converted from nanoseconds to milliseconds and given 2 s of slack. All three
  // calls below share this one bound, so they may wait out a single blocked status write between
  // them, not one each.
  auto bound =
      torvane::testing::Scaled(std::chrono::milliseconds(EffectImpl::kStatusWriteTimeoutNs / 1000000) + 2s);
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_TRUE(
      o.effect->setParameter(Parameter::make<Parameter::volumeStereo>(Parameter::VolumeStereo{1, 1})).isOk());
  EXPECT_TRUE(o.effect->command(CommandId::STOP).isOk());
  EXPECT_TRUE(o.effect->close().isOk());
  EXPECT_LT(std::chrono::steady_clock::now() - t0, bound);
  EXPECT_TRUE(log.WaitFor("dropped", torvane::testing::Scaled(5s))) << "one line for the dropped status";

  // The first status is still there, unchanged.
  auto status = o.client->readStatus(StatusBoundNs());
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(*status, (IEffect::Status{0, 960, 960}));
}

// Flattens a queue descriptor into one command line argument, fd:quantum:flags:offset/extent,...
// For example fd 7, quantum 4, flags 1 and two grantors give "7:4:1:0/8,8/8". The fd is only a
// number here, so the caller must also pass the descriptor itself to the child.
template <typename Desc>
std::string DescribeQueue(const Desc& d) {
  std::string s = std::to_string(d.handle.fds[0].get()) + ":" + std::to_string(d.quantum) + ":" +
                  std::to_string(d.flags) + ":";
  for (size_t i = 0; i < d.grantors.size(); ++i) {
    s += (i ? "," : "") + std::to_string(d.grantors[i].offset) + "/" + std::to_string(d.grantors[i].extent);
  }
  return s;
}

TEST(EffectWorker, ClientInAnotherProcess) {
  torvane::testing::Watchdog dog(torvane::testing::Scaled(60s), "client process");
  auto effect = ::ndk::SharedRefBase::make<TestEffect>();
  IEffect::OpenEffectReturn ret;
  ASSERT_TRUE(effect->open(StereoFloat(), std::nullopt, &ret).isOk());
  // Started from this side, because the child holds queues only and has no way to send commands to
  // the effect.
  ASSERT_TRUE(effect->command(CommandId::START).isOk());

  // A program of its own, holding only the duplicated descriptors: the
  // shared rings and the futex word.
  torvane::testing::ChildProcess child;
  ASSERT_TRUE(child.Start(EFFECT_CLIENT_CHILD,
                          {"3", "20", DescribeQueue(ret.statusMQ), DescribeQueue(ret.inputDataMQ),
                           DescribeQueue(ret.outputDataMQ)},
                          {},
                          {ret.statusMQ.handle.fds[0].get(), ret.inputDataMQ.handle.fds[0].get(),
                           ret.outputDataMQ.handle.fds[0].get()}));
  torvane::testing::Watchdog::KillOnExpiry(child.pid());
  // The 40 s wait is shorter than the 60 s watchdog, so a hung child normally fails the assertion
  // below with a message. The watchdog is told to forget the pid once the wait is over, since the
  // system may give the number of an ended process to another one.
  std::optional<int> code = child.WaitExit(torvane::testing::Scaled(40s));
  torvane::testing::Watchdog::ForgetPid(child.pid());
  ASSERT_TRUE(code.has_value()) << "the client process hung";
  EXPECT_EQ(*code, 0) << "2 no queues, 3 write, 4 status, 5 output differs\n" << child.Output();
  ASSERT_TRUE(effect->command(CommandId::STOP).isOk());
  ASSERT_TRUE(effect->close().isOk());
}

}  // namespace
}  // namespace torvane::effect::testing
