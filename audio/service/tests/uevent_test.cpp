// The AI sound listener: the field walk and label parse, the decision
// table through a uevent source the test writes, the listener's life
// cycle, and the receive rule against real netlink senders.
#include <cutils/uevent.h>
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/netlink.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <mutex>
#include <thread>

#include "KavriSoundClient.h"
#include "KavriSoundUEvent.h"
#include "TvnAudioEffect.h"
#include "effect_test_env.h"
#include "torvane/testing/log_capture.h"
#include "torvane/testing/uevent_sender.h"

using namespace effecttest;
using torvane::testing::LogCapture;
using torvane::testing::Scaled;
using torvane::testing::UeventSender;
using torvane::testing::WaitUntil;

namespace {

using Label = KavriSoundEffectSetting::AiRcLabel;

struct Collected {
  std::mutex mu;
  std::vector<std::string> messages;
};

int Collect(void* context, const std::string& message) {
  auto* c = static_cast<Collected*>(context);
  std::lock_guard<std::mutex> lock(c->mu);
  c->messages.push_back(message);
  return 0;
}

std::vector<std::string> Walk(const std::string& bytes) {
  std::vector<char> buffer(bytes.begin(), bytes.end());
  buffer.resize(bytes.size() + 2, 'x');  // the walk zeroes the two extra bytes
  Collected c;
  KavriSoundUEvent::dispatchFields(buffer.data(), bytes.size(), Collect, &c);
  return c.messages;
}

int ThreadCount() {
  int n = 0;
  if (DIR* d = opendir("/proc/self/task")) {
    while (dirent* e = readdir(d)) n += e->d_name[0] != '.';
    closedir(d);
  }
  return n;
}

// Sockets, epoll sets and eventfds open in the process (files an emulator
// opens for itself are left out).
int FdCount() {
  int n = 0;
  if (DIR* d = opendir("/proc/self/fd")) {
    while (dirent* e = readdir(d)) {
      char target[256] = {};
      std::string link = std::string("/proc/self/fd/") + e->d_name;
      if (readlink(link.c_str(), target, sizeof target - 1) <= 0) continue;
      n += strncmp(target, "socket:", 7) == 0 || strncmp(target, "anon_inode:", 11) == 0;
    }
    closedir(d);
  }
  return n;
}

std::string Uevent(const std::string& field) {
  return std::string("change@/devices/virtual/ai\0ACTION=change\0", 41) + field + '\0';
}

int LabelValue(int scene, double score) {
  return static_cast<int>(std::lround(score * 32765.0)) * 65536 + scene;
}

}  // namespace

TEST(UeventFields, WalkTable) {
  using V = std::vector<std::string>;
  struct Case {
    std::string bytes;
    V want;
  } cases[] = {
      {std::string("add@/x\0AI_SOUND_MODE=5\0SEQNUM=3\0", 31), V{"AI_SOUND_MODE=5"}},
      {std::string("xAI_SOUND_MODE=1", 16), V{"AI_SOUND_MODE=1"}},  // no closing NUL
      {std::string("AI_SOUND_MODE=1\0AI_SOUND_MODE=2\0", 32), V{"AI_SOUND_MODE=1", "AI_SOUND_MODE=2"}},
      {std::string("a\0\0AI_SOUND_MODE=1\0", 20), V{}},  // an empty field ends the walk
      {std::string("AI_SOUND_MOD=1\0", 15), V{}},
      {std::string("", 0), V{}},
      {std::string("AI_SOUND_MODE", 13), V{"AI_SOUND_MODE"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    EXPECT_EQ(Walk(c.bytes), c.want);
  }
}

TEST(UeventFields, LabelParse) {
  LogCapture logs;
  struct Case {
    const char* message;
    int want;
  } cases[] = {
      {"AI_SOUND_MODE=1048577", 16 * 65536 + 1},
      {"AI_SOUND_MODE=-65535", -65535},
      {"AI_SOUND_MODE=12abc", 0},
      {"AI_SOUND_MODE=", 0},
      {"AI_SOUND_MODE=+5", 0},
      {"AI_SOUND_MODE=99999999999", 0},
      {"AI_SOUND_MODE", 0},
      {"xx AI_SOUND_MODE=7", 7},
  };
  for (const Case& c : cases) EXPECT_EQ(Label::ueventMsgToAiLabel(c.message), c.want) << c.message;
  EXPECT_TRUE(logs.Contains("Invalid AI event message: AI_SOUND_MODE"));
  const char* names[] = {"sport",      "news",       "movies",     "music_classical", "music_pop",
                         "music_rock", "music_folk", "music_jazz", "music_hiphop",    "music_metal"};
  for (int scene = 0; scene < 10; ++scene) EXPECT_EQ(Label::toString(scene), names[scene]);
  EXPECT_EQ(Label::toString(10), "Unknown");
  EXPECT_EQ(Label::toString(-100), "Unknown");
  const int modes[] = {5, 3, 4, 2, 2, 2, 2, 2, 2, 2, 1, 1};
  for (int scene = 0; scene < 12; ++scene) EXPECT_EQ(Label::toSoundMode(scene), modes[scene]) << scene;
  EXPECT_EQ(Label::toSoundMode(255), 1);
}

// The decision table, through the AI mode of a running service: each
// uevent is either a switch (the HPEQ slot gets the mode) or ignored.
SERVICE_TEST(UeventAiMode, DecisionTable) {
  Set set(UsableDefaults(), {{"Effect_EQ_Audio_Config", "1"}, {"Effect_Ai_Aq_Config", "1"}});
  set.seedProperty("vendor.media.kavrisound.debug", "true");
  __android_log_set_minimum_priority(ANDROID_LOG_DEBUG);
  KavriSoundEffectSetting& s = set.service();
  ASSERT_EQ(s.init(), 0);  // the AI mode is supported but off: last scene -100
  UeventSender kernel;
  LogCapture logs;
  ASSERT_EQ(s.setAISoundModeEnable(true), 0);

  auto count = [&logs](const std::string& text) {
    int n = 0;
    for (const auto& l : logs.Lines()) n += l.message.find(text) != std::string::npos;
    return n;
  };
  struct Step {
    std::string field;
    std::string line;  // the log line it gives
    int hpeqMode;      // -1: no switch
  } steps[] = {
      {"AI_SOUND_MODE=" + std::to_string(16 * 65536 + 1),
       "--- Switch to new Sound Mode: " + KavriSoundEffect::soundMode2Str(3) +
           ", AiLabel: New[Label: news, Score: 0.00] Old[Label: Unknown, Score: 0.00]",
       2},
      {"AI_SOUND_MODE=" + std::to_string(LabelValue(1, 1.0)), "--- Ignore new Sound Mode", -1},  // same scene
      {"AI_SOUND_MODE=" + std::to_string(LabelValue(2, 0.3)), "--- Switch to new Sound Mode", 3},
      {"AI_SOUND_MODE=" + std::to_string(LabelValue(0, 0.2)), "--- Ignore new Sound Mode",
       -1},  // needs > 0.3
      {"AI_SOUND_MODE=" + std::to_string(LabelValue(0, 0.8)), "--- Switch to new Sound Mode", 4},
      {"AI_SOUND_MODE=" + std::to_string(LabelValue(3, 0.45)), "--- Ignore new Sound Mode",
       -1},  // needs > 0.5
      {"AI_SOUND_MODE=" + std::to_string(LabelValue(3, 0.55)), "--- Switch to new Sound Mode", 1},
      {"AI_SOUND_MODE=" + std::to_string(LabelValue(12, 0.9)),
       "AiLabel: New[Label: Unknown, Score: 0.90] Old[Label: music_classical, Score: 0.55]", 0},
      {"AI_SOUND_MODE=12abc", "Fail to parse AI Label Value, msg: AI_SOUND_MODE=12abc", -1},
      {"AI_SOUND_MODE", "Invalid AI event message: AI_SOUND_MODE", -1},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.field);
    set.clearRecords();
    int before = count(step.line);
    ASSERT_TRUE(kernel.Send(Uevent(step.field)));
    ASSERT_TRUE(WaitUntil([&] { return count(step.line) > before; }, Scaled(10s)));
    if (step.hpeqMode >= 0) {
      auto hpeq = set.recordsOf(0);
      ASSERT_FALSE(hpeq.empty());
      EXPECT_EQ(hpeq.front(), IntRecord(2, step.hpeqMode));
    } else {
      EXPECT_TRUE(set.recordsOf(0).empty());
    }
    EXPECT_EQ(s.getSoundMode(), 0);  // never stored while the AI mode is on
  }

  // 2048 bytes or more are dropped; 2047 are read.
  std::string big = Uevent("AI_SOUND_MODE=" + std::to_string(LabelValue(4, 0.99)));
  std::string exact = big + std::string(2048 - big.size() - 1, 'p') + '\0';
  ASSERT_EQ(exact.size(), 2048u);
  std::string under = exact.substr(0, 2047);
  under.back() = '\0';
  int switches = count("--- Switch");
  int ignores = count("--- Ignore");
  ASSERT_TRUE(kernel.Send(exact));
  ASSERT_TRUE(kernel.Send(under));
  ASSERT_TRUE(
      WaitUntil([&] { return count("--- Switch") + count("--- Ignore") > switches + ignores; }, Scaled(10s)));
  EXPECT_EQ(count("--- Switch") + count("--- Ignore"), switches + ignores + 1);

  ASSERT_EQ(s.setAISoundModeEnable(false), 0);
  EXPECT_FALSE(s.isAISoundModeEnabled());
}

// open twice leaves one thread; close on a closed listener does nothing.
TEST(UeventListener, OneThreadPerListener) {
  torvane::testing::Watchdog watchdog(Scaled(60s), "listener");
  KavriSoundUEvent listener;
  listener.close();
  UeventSender kernel;
  Collected c;
  // Counted after the watchdog's thread started. Under an emulator a thread
  // that ended may stay listed for a moment: the counts are awaited.
  int threads = ThreadCount();
  ASSERT_TRUE(listener.open(&c, Collect));
  EXPECT_TRUE(WaitUntil([&] { return ThreadCount() == threads + 1; }, Scaled(5s))) << ThreadCount();
  int fds = FdCount();
  EXPECT_TRUE(listener.open(&c, Collect));
  EXPECT_EQ(FdCount(), fds);
  EXPECT_TRUE(WaitUntil([&] { return ThreadCount() == threads + 1; }, Scaled(5s))) << ThreadCount();
  EXPECT_TRUE(listener.isOpen());
  ASSERT_TRUE(kernel.Send(Uevent("AI_SOUND_MODE=3")));
  ASSERT_TRUE(WaitUntil(
      [&] {
        std::lock_guard<std::mutex> lock(c.mu);
        return !c.messages.empty();
      },
      Scaled(10s)));
  listener.close();
  EXPECT_FALSE(listener.isOpen());
  // Under an emulator a thread that ended may stay listed for a moment.
  EXPECT_TRUE(WaitUntil([&] { return ThreadCount() <= threads; }, Scaled(5s)));
  std::lock_guard<std::mutex> lock(c.mu);
  EXPECT_EQ(c.messages, std::vector<std::string>{"AI_SOUND_MODE=3"});
}

// Quiet listeners on the real netlink socket: every close returns at once.
TEST(UeventListener, QuietOpenCloseRounds) {
  int probe = uevent_open_socket(65536, true);
  if (probe < 0) GTEST_SKIP() << "no netlink uevent socket here: " << strerror(errno);
  close(probe);
  torvane::testing::Watchdog watchdog(Scaled(120s), "open/close rounds");
  KavriSoundUEvent listener;
  Collected c;
  int threads = ThreadCount();  // the watchdog's thread runs already
  for (int round = 0; round < 500; ++round) {
    ASSERT_TRUE(listener.open(&c, Collect)) << round;
    auto start = std::chrono::steady_clock::now();
    listener.close();
    ASSERT_LT(std::chrono::steady_clock::now() - start, Scaled(2s)) << round;
  }
  // Under an emulator a thread that ended may stay listed for a moment.
  EXPECT_TRUE(WaitUntil([&] { return ThreadCount() <= threads; }, Scaled(5s)))
      << ThreadCount() << " " << threads;
}

// A netlink sender in user space is not the kernel: its message is dropped.
TEST(UeventReceive, UserSpaceSenderRefused) {
  int s = uevent_open_socket(65536, true);
  if (s < 0) GTEST_SKIP() << "no netlink uevent socket here: " << strerror(errno);
  sockaddr_nl self = {};
  socklen_t len = sizeof self;
  ASSERT_EQ(getsockname(s, reinterpret_cast<sockaddr*>(&self), &len), 0);
  int sender = socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_KOBJECT_UEVENT);
  ASSERT_GE(sender, 0);
  sockaddr_nl to = {};
  to.nl_family = AF_NETLINK;
  to.nl_pid = self.nl_pid;
  std::string message = Uevent("AI_SOUND_MODE=1");
  if (sendto(sender, message.data(), message.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to) < 0) {
    int err = errno;
    close(sender);
    close(s);
    GTEST_SKIP() << "a user-space netlink unicast cannot be sent here: " << strerror(err);
  }
  pollfd p = {s, POLLIN, 0};
  ASSERT_EQ(poll(&p, 1, static_cast<int>(Scaled(5000ms).count())), 1);
  char buffer[2050] = {};
  EXPECT_EQ(uevent_kernel_multicast_recv(s, buffer, 2048), -1);
  EXPECT_EQ(buffer[0], '\0');
  close(sender);
  close(s);
}

// A real uevent from the kernel (as root): read by the socket, ignored by
// the listener, which has no AI field in it.
TEST(UeventReceive, KernelUeventIsReadAndIgnored) {
  int s = uevent_open_socket(65536, true);
  if (s < 0) GTEST_SKIP() << "no netlink uevent socket here: " << strerror(errno);
  int trigger = open("/sys/class/net/lo/uevent", O_WRONLY | O_CLOEXEC);
  if (trigger < 0 || write(trigger, "change", 6) != 6) {
    int err = errno;
    if (trigger >= 0) close(trigger);
    close(s);
    GTEST_SKIP() << "cannot make the kernel send a uevent (/sys/class/net/lo/uevent): " << strerror(err);
  }
  close(trigger);
  char buffer[2050] = {};
  bool seen = false;
  auto deadline = std::chrono::steady_clock::now() + Scaled(5s);
  while (!seen && std::chrono::steady_clock::now() < deadline) {
    pollfd p = {s, POLLIN, 0};
    if (poll(&p, 1, 100) != 1) continue;
    memset(buffer, 0, sizeof buffer);
    ssize_t n = uevent_kernel_multicast_recv(s, buffer, 2048);
    if (n <= 0) continue;
    for (ssize_t at = 0; at < n; at += static_cast<ssize_t>(strlen(buffer + at)) + 1)
      seen = seen || (strcmp(buffer + at, "ACTION=change") == 0 && strstr(buffer, "/lo") != nullptr);
    EXPECT_TRUE(Walk(std::string(buffer, static_cast<size_t>(n))).empty());
  }
  close(s);
  EXPECT_TRUE(seen) << "the kernel's uevent for lo did not arrive";
}
