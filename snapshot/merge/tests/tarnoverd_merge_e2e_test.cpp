// The real tarnoverd merging a snapshot device under the test's init, path
// root and fake dm-user kernel: "initiate_merge", "merge_percent" up to
// "100.000000", "getstatus", reads of the device during the merge, a
// SIGKILL in the middle of a merge and its resumption by a fresh daemon, and
// the first-stage flow with "update-verify" reading a real image file.
#include <android-base/file.h>
#include <cutils/sockets.h>
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <torvane/dm_table.h>
#include <torvane/testing/child_process.h>
#include <torvane/testing/fake_dm_user.h>
#include <torvane/testing/watchdog.h>
#include <unistd.h>

#include <cstdlib>
#include <map>

#include "merge_test_util.h"
#include "snapshot/testing/control_client.h"
#include "snapshot/testing/io_uring_probe.h"

namespace torvane::snapshot {
namespace {

using namespace std::chrono_literals;
using testing::MergeDevice;
using testing::Scenario;
using torvane::testing::ChildProcess;
using torvane::testing::FakeDmUser;
using torvane::testing::FakeInit;
using torvane::testing::Scaled;
using torvane::testing::WaitUntil;

// TARNOVERD in the environment takes precedence over the path compiled in. It is read at each
// call, and a variable set to an empty string is used as it stands.
const char* Program() { return getenv("TARNOVERD") ? getenv("TARNOVERD") : TARNOVERD_PATH; }

// One tarnoverd process with the fake init that supplies its sockets and the client that talks to
// it. Members are destroyed in reverse order: the client first, then the process, then init.
class Daemon {
 public:
  // Starts tarnoverd on init's control socket.
  // With proxy, also init's hand-off socket, and no connection yet.
  bool Start(std::vector<std::string> args = {"--user_snapshot"}, bool proxy = false,
             const char* program = Program(), std::map<std::string, std::string> env = {}) {
    init_ = std::make_unique<FakeInit>();
    if (init_->CreateSocket("tarnoverd", SOCK_STREAM) < 0) return false;
    if (proxy && init_->CreateSocket("tarnoverd_proxy", SOCK_SEQPACKET) < 0) return false;
    // insert() keeps keys that are already present, so an entry passed in by the caller wins over
    // init's value for the same variable.
    env.insert(init_->env().begin(), init_->env().end());
    if (!child_.Start(program, args, env, init_->fds())) return false;
    torvane::testing::Watchdog::KillOnExpiry(child_.pid());
    // The child has been started with these descriptors by now, so the test gives up its own
    // copies. Closing them before Start() would leave nothing to pass on.
    init_->CloseSockets();
    // With proxy, true means only that the process was started: the caller waits for it to exit
    // and then calls Connect() itself.
    return proxy || Connect();
  }
  bool Connect() { return client_.Connect(20s); }
  std::string Command(const std::string& msg, bool reply = true) { return client_.Command(msg, reply); }
  // atof() yields 0 for text that is not a number, so an error reply counts as no progress instead
  // of failing by itself.
  double Percent() { return atof(Command("merge_percent").c_str()); }
  ChildProcess& child() { return child_; }

 private:
  std::unique_ptr<FakeInit> init_;
  ChildProcess child_;
  testing::ControlClient client_;
};

// The four fields are name, COW file, source device and merge target, in the order the daemon
// splits them on commas. The last two are the same file here, so the merge overwrites the very
// blocks that its copies read. A comma in the name or a path would give a fifth field and be
// refused.
std::string InitMessage(const MergeDevice& dev, const std::string& name) {
  return name + "," + dev.cow_path() + "," + dev.base_path() + "," + dev.base_path();
}

// Compares the device with the expected image in steps of 1 MiB and stops at the first failed or
// differing read. Offsets go to the kernel in 512-byte sectors. For 600 blocks (2457600 bytes) the
// reads start at sectors 0, 2048 and 4096, and the last one is cut to 360448 bytes.
bool ReadWhole(FakeDmUser& kernel, const MergeDevice& dev) {
  const uint64_t size = dev.expected().size();
  for (uint64_t off = 0; off < size; off += 1 << 20) {
    const uint64_t len = std::min<uint64_t>(1 << 20, size - off);
    auto got = kernel.Read(off / 512, len, Scaled(30s));
    if (!got || std::string(got->begin(), got->end()) != dev.expected().substr(off, len)) return false;
  }
  return true;
}

class TarnoverdMergeTest : public ::testing::Test {
 protected:
  // One limit for the whole test body, so all cases of a looping test share it. It has to stay
  // above the longest single wait, which is 120 s before scaling.
  torvane::testing::Watchdog dog_{Scaled(280s), "tarnoverd merge end-to-end"};
};

// The ordered part is 150 + 20 + 6 = 176 operations. At 14 per window that is 13 windows, the last
// with 8, so the reads below can meet the merge in many different states. The zeros end at block
// 210 + 1000 + 10 = 1220, inside the 1300 blocks of the base.
TEST_F(TarnoverdMergeTest, MergesToTheExpectedImage) {
  Scenario s;
  s.compression = kCowCompressZstd;
  s.shift = 150;
  s.replaces = 1000;
  s.blocks = 1300;
  MergeDevice dev(s);
  torvane::testing::MakeDirs(dev.root().Map("/dev/socket"));
  const std::string name = "system_b";
  FakeDmUser kernel(name);
  ASSERT_TRUE(kernel.listening());
  Daemon d;
  ASSERT_TRUE(d.Start());
  // The reply carries the device size in sectors: 1300 blocks of 4096 bytes are 10400 sectors.
  EXPECT_EQ(d.Command("init," + InitMessage(dev, name)), "success," + std::to_string(s.blocks * 8));
  EXPECT_EQ(d.Command("start," + name), "success");
  ASSERT_TRUE(kernel.WaitForChannels(4, Scaled(20s)));
  EXPECT_EQ(d.Command("getstatus," + name), "snapshot");
  EXPECT_EQ(d.Command("initiate_merge," + name), "success");
  // The device reads as the new image all through the merge.
  bool reads_ok = true;
  ASSERT_TRUE(WaitUntil(
      [&] {
        // A failed read sticks and stops further reading, but polling goes on. The merge still
        // runs to its end, and the failure is reported by the check on reads_ok rather than as a
        // time-out.
        reads_ok = reads_ok && ReadWhole(kernel, dev);
        return d.Command("merge_percent") == "100.000000";
      },
      Scaled(120s)));
  EXPECT_TRUE(reads_ok);
  EXPECT_EQ(d.Command("getstatus," + name), "snapshot-merge-complete");
  EXPECT_TRUE(ReadWhole(kernel, dev));
  // The device goes away before its handler is deleted, the same order as in MergeDevice::Stop().
  kernel.Remove();
  EXPECT_EQ(d.Command("delete," + name), "success");
  d.Command("stop", false);
  EXPECT_EQ(d.child().WaitExit(Scaled(30s)), 0) << d.child().Output();
  // Read only after the daemon has exited, so nothing is still writing to the file. EXPECT_TRUE on
  // the comparison keeps a mismatch from printing two images of 5 MB each.
  EXPECT_TRUE(dev.base_file() == dev.expected());
}

// Merge percentage and status agree whenever a client asks: with the daemon
// held just before the merge completes, and while a client polls the
// percentage up to 100 and then asks the status.
TEST_F(TarnoverdMergeTest, HundredPercentIsNeverAheadOfTheStatus) {
  Scenario s;
  MergeDevice dev(s);
  torvane::testing::MakeDirs(dev.root().Map("/dev/socket"));
  const std::string name = "system_b";
  FakeDmUser kernel(name);
  Daemon d;
  // This program has fault points built in, and the variable makes it hold at merge-completing.
  // Its control socket must still answer there, as the two questions below are asked during the
  // hold.
  ASSERT_TRUE(d.Start({"--user_snapshot"}, false, TARNOVERD_FAULTS_PATH,
                      {{"TORVANE_FAULT_POINT", "merge-completing:1:hold"}}));
  ASSERT_EQ(d.Command("init," + InitMessage(dev, name)), "success," + std::to_string(s.blocks * 8));
  ASSERT_EQ(d.Command("start," + name), "success");
  ASSERT_TRUE(kernel.WaitForChannels(4, Scaled(20s)));
  ASSERT_EQ(d.Command("initiate_merge," + name), "success");
  ASSERT_TRUE(WaitUntil(
      [&] { return d.child().Output().find("fault point merge-completing: holding") != std::string::npos; },
      Scaled(60s)));
  // The percentage has to be asked first. In the other order the merge could complete between the
  // two questions, and an old status followed by 100 would look like a disagreement where there is
  // none.
  const std::string percent = d.Command("merge_percent");
  const std::string status = d.Command("getstatus," + name);
  // A percentage below 100 passes with whatever status; only 100 with a status other than complete
  // fails.
  EXPECT_FALSE(percent == "100.000000" && status != "snapshot-merge-complete")
      << "merge_percent " << percent << " with status " << status;
  d.child().Signal(SIGKILL);
  EXPECT_EQ(d.child().WaitExit(Scaled(30s)), -SIGKILL);

  // The real daemon resumes the merge; the first 100 comes with "complete".
  FakeDmUser again(name + "2");
  // The first FakeDmUser is still in scope, so the second device gets a name of its own.
  // InitMessage() passes the same COW and base files, which is how this daemon finds the progress
  // of the killed one.
  Daemon e;
  ASSERT_TRUE(e.Start());
  ASSERT_EQ(e.Command("init," + InitMessage(dev, name + "2")), "success," + std::to_string(s.blocks * 8));
  ASSERT_EQ(e.Command("start," + name + "2"), "success");
  ASSERT_TRUE(again.WaitForChannels(4, Scaled(20s)));
  ASSERT_EQ(e.Command("initiate_merge," + name + "2"), "success");
  ASSERT_TRUE(WaitUntil([&] { return e.Command("merge_percent") == "100.000000"; }, Scaled(60s)));
  EXPECT_EQ(e.Command("getstatus," + name + "2"), "snapshot-merge-complete");
  again.Remove();
  EXPECT_EQ(e.Command("delete," + name + "2"), "success");
  e.Command("stop", false);
  EXPECT_EQ(e.child().WaitExit(Scaled(30s)), 0) << e.child().Output();
}

// Kills a merge that has begun and checks that a second daemon continues from what the files hold.
// The 3000 replaced blocks leave plenty of work after the first window, which makes it unlikely
// that the merge ends before the signal arrives.
TEST_F(TarnoverdMergeTest, ResumesAfterSigkill) {
  Scenario s;
  s.compression = kCowCompressGz;
  s.shift = 150;
  s.replaces = 3000;
  s.blocks = 3300;
  MergeDevice dev(s);
  torvane::testing::MakeDirs(dev.root().Map("/dev/socket"));
  const std::string name = "product_a";
  double killed_at = 0;
  {
    // The inner scope ends the first device and daemon before the second pair is created, so the
    // name can be used again.
    FakeDmUser kernel(name);
    Daemon d;
    ASSERT_TRUE(d.Start());
    ASSERT_EQ(d.Command("init," + InitMessage(dev, name)), "success," + std::to_string(s.blocks * 8));
    ASSERT_EQ(d.Command("start," + name), "success");
    ASSERT_TRUE(kernel.WaitForChannels(4, Scaled(20s)));
    // Paused at its first window boundary, then killed once it goes on.
    EXPECT_EQ(d.Command("pause_merge"), "success");
    ASSERT_EQ(d.Command("initiate_merge," + name), "success");
    ASSERT_TRUE(WaitUntil([&] { return d.child().Output().find("Merge thread paused") != std::string::npos; },
                          Scaled(30s)));
    // Taken while the merge thread is paused, so the figure is steady and serves as the lower
    // bound for the resumed daemon.
    killed_at = d.Percent();
    EXPECT_LT(killed_at, 100.0);
    EXPECT_EQ(d.Command("resume_merge"), "success");
    // SIGKILL cannot be caught, so no shutdown code runs. What survives is what had already been
    // written to the COW and base files.
    d.child().Signal(SIGKILL);
    EXPECT_EQ(d.child().WaitExit(Scaled(30s)), -SIGKILL);
  }
  // The count comes from the COW header and is compared with all entries of the merge order. Were
  // they equal, the rest of the test would resume nothing.
  const uint64_t merged = dev.MergeOpsOnDisk();
  EXPECT_LT(merged, dev.order().size()) << "the merge ended before the kill";
  FakeDmUser kernel(name);
  Daemon d;
  ASSERT_TRUE(d.Start());
  ASSERT_EQ(d.Command("init," + InitMessage(dev, name)), "success," + std::to_string(s.blocks * 8));
  ASSERT_EQ(d.Command("start," + name), "success");
  ASSERT_TRUE(kernel.WaitForChannels(4, Scaled(20s)));
  // Read before the merge is started again. Merging 149 <- 148 overwrites the source of 150 <-
  // 149, so if the kill fell inside a window, block 150 comes out right only from the staged copy
  // in the scratch area.
  EXPECT_TRUE(ReadWhole(kernel, dev)) << "reads of a half-merged device";
  EXPECT_GE(d.Percent(), killed_at);
  ASSERT_EQ(d.Command("initiate_merge," + name), "success");
  ASSERT_TRUE(WaitUntil([&] { return d.Command("merge_percent") == "100.000000"; }, Scaled(120s)));
  EXPECT_EQ(d.Command("getstatus," + name), "snapshot-merge-complete");
  kernel.Remove();
  EXPECT_EQ(d.Command("delete," + name), "success");
  d.Command("stop", false);
  EXPECT_EQ(d.child().WaitExit(Scaled(30s)), 0) << d.child().Output();
  EXPECT_TRUE(dev.base_file() == dev.expected());
}

// Descriptors of the process open on path with O_DIRECT (host processes
// only: under an emulator the flags are the host's).
int DirectDescriptors(int pid, const std::string& path) {
  // Counts descriptors, not files, so several on the same path add up. The source and the merge
  // target share one path here, and the O_DIRECT flag is what tells their descriptors apart. If
  // the directory cannot be opened the result is -1, which matches no expected count.
  int n = 0;
  const std::string dir = "/proc/" + std::to_string(pid) + "/fd";
  std::unique_ptr<DIR, int (*)(DIR*)> d(opendir(dir.c_str()), closedir);
  if (!d) return -1;
  while (dirent* e = readdir(d.get())) {
    std::string target;
    // The link target is the resolved path, so the caller's path must contain no symbolic links.
    // The entries "." and ".." drop out here as well, because they are not links.
    if (!android::base::Readlink(dir + "/" + e->d_name, &target) || target != path) continue;
    std::string info;
    if (!android::base::ReadFileToString("/proc/" + std::to_string(pid) + "/fdinfo/" + e->d_name, &info))
      continue;
    const size_t at = info.find("flags:");
    // fdinfo prints the flags in octal, hence base 8; the 6 skips "flags:", and strtoul() skips
    // the blank after it. On x86, 0140000 contains O_DIRECT (040000).
    if (at != std::string::npos && (strtoul(info.c_str() + at + 6, nullptr, 8) & O_DIRECT) != 0) n++;
  }
  return n;
}

// What the command-line options change in the running daemon, for the
// devices of the command line: io_uring merges through the ring, o_direct
// reads the source device with O_DIRECT; the worker count is carried but
// four read workers serve every device.
TEST_F(TarnoverdMergeTest, CommandLineOptionsReachTheHandlers) {
  const bool emulated = getenv("TORVANE_EMULATOR") != nullptr && *getenv("TORVANE_EMULATOR") != '\0';
  struct Case {
    std::vector<std::string> flags;
    const char* merge_line;  // the merge worker's line for the ordered operations
    int direct;              // descriptors on the source with O_DIRECT
    bool needs_uring;
  } cases[] = {
      {{}, "MergeOrderedOps started", 0, false},
      {{"--io_uring"}, "MergeOrderedOpsAsync started", 0, true},
      {{"--o_direct"}, "MergeOrderedOps started", 4, false},
      {{"--worker_count=2"}, "MergeOrderedOps started", 0, false},
  };
  for (const Case& c : cases) {
    const std::string flags = c.flags.empty() ? "no flags" : c.flags[0];
    SCOPED_TRACE(flags);
    // Skips this case alone; a skip of the whole test would lose the cases after it.
    if (c.needs_uring && !testing::IoUringMissingReason().empty()) continue;
    Scenario s;
    // A new device for each case, since a merge rewrites both the base and the COW file.
    MergeDevice dev(s);
    const auto& root = dev.root();
    torvane::testing::MakeDirs(root.Map("/dev/socket"));
    torvane::testing::MakeDirs(root.Map("/metadata/ota"));
    const std::string name = "system_b";
    FakeDmUser kernel(name);
    ASSERT_TRUE(kernel.listening());
    std::vector<std::string> args = {"--no_socket", "--user_snapshot", "--skip_verification"};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    args.push_back(InitMessage(dev, name));
    ChildProcess first;
    // Started without a fake init: this process has no control socket until the hand-off further
    // down, yet it must already serve reads.
    ASSERT_TRUE(first.Start(Program(), args));
    torvane::testing::Watchdog::KillOnExpiry(first.pid());
    ASSERT_TRUE(kernel.WaitForChannels(4, Scaled(20s))) << first.Output();
    EXPECT_EQ(kernel.Channels(), 4u);
    EXPECT_TRUE(ReadWhole(kernel, dev));
    if (!emulated) {
      EXPECT_EQ(DirectDescriptors(first.pid(), dev.base_path()), c.direct);
    }
    // The second process receives init's sockets, hands them to the first one and exits with 0.
    // Only then does the client connect, and from there on its commands are answered by the first
    // process, whose output and exit code are checked below.
    Daemon proxy;
    ASSERT_TRUE(proxy.Start({"--socket_handoff", "--user_snapshot"}, /*proxy=*/true));
    EXPECT_EQ(proxy.child().WaitExit(Scaled(60s)), 0) << proxy.child().Output();
    ASSERT_TRUE(proxy.Connect());
    ASSERT_EQ(proxy.Command("initiate_merge," + name), "success");
    ASSERT_TRUE(WaitUntil([&] { return proxy.Command("merge_percent") == "100.000000"; }, Scaled(120s)));
    // "MergeOrderedOps started" is not contained in "MergeOrderedOpsAsync started", so neither
    // path can pass for the other.
    EXPECT_NE(first.Output().find(c.merge_line), std::string::npos) << first.Output();
    kernel.Remove();
    EXPECT_EQ(proxy.Command("delete," + name), "success");
    proxy.Command("stop", false);
    EXPECT_EQ(first.WaitExit(Scaled(30s)), 0) << first.Output();
    EXPECT_TRUE(dev.base_file() == dev.expected());
  }
}

TEST_F(TarnoverdMergeTest, FirstStageFlowVerifiesTheUpdatedPartition) {
  Scenario s;
  MergeDevice dev(s);
  const auto& root = dev.root();
  torvane::testing::MakeDirs(root.Map("/dev/socket"));
  torvane::testing::MakeDirs(root.Map("/metadata/ota"));
  // The partition the device presents: a real image file read with O_DIRECT.
  const std::string image = root.path() + "/system.img";
  MergeDevice::WriteFile(image, dev.expected());
  ASSERT_TRUE(torvane::AddDmDevice("system", image));
  const std::string name = "system_b";
  FakeDmUser kernel(name);
  ASSERT_TRUE(kernel.listening());

  ChildProcess first;
  // Without --skip_verification, unlike in the options test, so that "update-verify" has a result
  // to report.
  ASSERT_TRUE(first.Start(Program(), {"--no_socket", "--user_snapshot", InitMessage(dev, name)}));
  torvane::testing::Watchdog::KillOnExpiry(first.pid());
  ASSERT_TRUE(WaitUntil(
      [&] {
        // The content is checked, not just that the file exists: one that is created but still
        // empty does not count as ready.
        std::string s;
        return android::base::ReadFileToString(root.Map("/metadata/ota/daemon-alive-indicator"), &s) &&
               s == "1";
      },
      Scaled(60s)))
      << first.Output();
  ASSERT_TRUE(kernel.WaitForChannels(4, Scaled(20s)));
  Daemon proxy;
  ASSERT_TRUE(proxy.Start({"--socket_handoff", "--user_snapshot"}, /*proxy=*/true));
  EXPECT_EQ(proxy.child().WaitExit(Scaled(60s)), 0) << proxy.child().Output();
  ASSERT_TRUE(proxy.Connect());
  EXPECT_EQ(proxy.Command("query"), "active");
  EXPECT_EQ(proxy.Command("update-verify"), "success") << first.Output();
  // No merge runs in this test, so the image is put together from the untouched base and the COW
  // file, and the base is not compared at the end.
  EXPECT_TRUE(ReadWhole(kernel, dev));
  kernel.Remove();
  EXPECT_EQ(proxy.Command("delete," + name), "success");
  proxy.Command("stop", false);
  EXPECT_EQ(first.WaitExit(Scaled(30s)), 0) << first.Output();
}

}  // namespace
}  // namespace torvane::snapshot
