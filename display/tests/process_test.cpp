// The display service in a composer process (test_composer_host.cpp) and
// its clients in others: buffers handed across stay readable after the
// composer freed its capture, and "callingPid" is held to the caller's
// real pid.
#include <aidl/vendor/torvane/hardware/palvodisplay2/IPalvoDisplay.h>
#include <android/binder_manager.h>
#include <ftw.h>
#include <gtest/gtest.h>
#include <palvo/DisplayRecords.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <torvane/testing/child_process.h>
#include <torvane/testing/temp_root.h>
#include <torvane/testing/watchdog.h>
#include <unistd.h>

namespace {

using aidl::android::hardware::common::NativeHandle;
using aidl::vendor::torvane::hardware::palvodisplay2::IPalvoDisplay;
using torvane::testing::ChildProcess;
using torvane::testing::Scaled;
using torvane::testing::WaitUntil;
using torvane::testing::Watchdog;
using namespace std::chrono_literals;

constexpr size_t kBufferBytes = 32 * 8 * 4;

Json::Value Reply(IPalvoDisplay& display, const std::string& request) {
  std::string text;
  Json::Value v;
  EXPECT_TRUE(display.sendMessageWaitReply(request, &text).isOk());
  EXPECT_TRUE(palvo::String2JsonValue(text, v)) << text;
  return v;
}

std::string Attribute(IPalvoDisplay& display, const std::string& name) {
  return Reply(display,
               R"({"cmd":"getDisplayAttribute","p_displayType":0,"name":")" + name + "\"}")["ret"]["value"]
      .asString();
}

// Every byte of the buffer behind the handle's descriptor equals `byte`.
bool Holds(const NativeHandle& handle, uint8_t byte) {
  if (handle.fds.size() != 1) return false;
  void* at = mmap(nullptr, kBufferBytes, PROT_READ, MAP_SHARED, handle.fds[0].get(), 0);
  if (at == MAP_FAILED) return false;
  bool all = true;
  for (size_t i = 0; i < kBufferBytes; ++i) all = all && static_cast<uint8_t*>(at)[i] == byte;
  munmap(at, kBufferBytes);
  return all;
}

class DisplayProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(host_.Start(COMPOSER_HOST, {}));
    Watchdog::KillOnExpiry(host_.pid());
    std::string instance = std::string(IPalvoDisplay::descriptor) + "/default";
    ASSERT_TRUE(WaitUntil(
        [&] {
          display_ =
              IPalvoDisplay::fromBinder(ndk::SpAIBinder(AServiceManager_checkService(instance.c_str())));
          return display_ != nullptr;
        },
        20s))
        << host_.Output();
  }

  Watchdog watchdog_{120s, "display service between processes"};
  torvane::testing::TempRoot root_;
  ChildProcess host_;
  std::shared_ptr<IPalvoDisplay> display_;
};

TEST_F(DisplayProcessTest, BuffersOutliveTheComposersCopy) {
  EXPECT_TRUE(display_->isRemote());
  EXPECT_EQ("host-mode",
            Reply(*display_, R"({"cmd":"getDisplayMode","p_displayType":0})")["ret"]["mode"].asString());

  NativeHandle first, second;
  ASSERT_TRUE(display_->captureDisplayScreen(0, 0, &first).isOk());
  ASSERT_TRUE(display_->captureDisplayScreen(0, 0, &second).isOk());
  EXPECT_EQ("2", Attribute(*display_, "freed-captures"));  // the service freed both
  EXPECT_TRUE(Holds(first, 0x5a));
  EXPECT_TRUE(Holds(second, 0x5a));

  NativeHandle board;
  ASSERT_TRUE(display_->getWhiteBoardHanle(0, 0, &board).isOk());
  EXPECT_TRUE(Holds(board, 0xa5));
  EXPECT_EQ("0", Attribute(*display_, "board-freed"));
  EXPECT_EQ(7u, board.ints.size());
}

// This process runs as root here and may relay; a client child that drops
// to an application's uid may only name itself.
TEST_F(DisplayProcessTest, CallingPidOfTheRealCaller) {
  const bool privileged = getuid() == 0 || getuid() == 1000;
  Json::Value relayed = Reply(*display_, R"({"cmd":"setWhiteBoardMode","value":"true","callingPid":4242})");
  EXPECT_EQ(privileged ? 0 : -22, relayed["ret"]["value"].asInt());
  if (privileged) {
    EXPECT_EQ("4242", Attribute(*display_, "last-pid"));
  }

  // The dropped client must reach the binder folders the root processes made.
  nftw(
      root_.path().c_str(),
      [](const char* path, const struct stat*, int, struct FTW*) { return chmod(path, 0777); }, 16, FTW_PHYS);
  ChildProcess client;
  ASSERT_TRUE(client.Start(DISPLAY_CLIENT, {}));
  const pid_t pid = client.pid();
  Watchdog::KillOnExpiry(pid);
  ASSERT_EQ(0, client.WaitExit(60s)) << client.Output();
  std::string out = client.Output();
  int uid = -1, own = 1, forged = 1;
  ASSERT_EQ(3, sscanf(out.c_str(), "uid %d\nown %d\nforged %d", &uid, &own, &forged)) << out;
  EXPECT_EQ(0, own);
  EXPECT_EQ(std::to_string(pid), Attribute(*display_, "last-pid"));
  EXPECT_EQ(uid == 0 || uid == 1000 ? 0 : -22, forged);
  if (getuid() == 0) {
    EXPECT_EQ(10050, uid);
  }
}

}  // namespace
