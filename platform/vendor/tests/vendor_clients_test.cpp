// The maker's clients: the system-control client's properties, sysfs
// writes and boot environment (also across processes), and the audio
// service client helpers.
#include <HelvatrixClient.h>
#include <KavriSoundClient.h>
#include <gtest/gtest.h>
#include <torvane/property_store.h>
#include <torvane/testing/child_process.h>
#include <torvane/testing/temp_root.h>
#include <torvane/testing/watchdog.h>

#include <cstring>
#include <fstream>
#include <set>
#include <sstream>

namespace {

using namespace std::chrono_literals;
using torvane::testing::ChildProcess;
using torvane::testing::Scaled;

// A file that cannot be opened reads as "", so a missing node shows up as a failed comparison.
std::string Read(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Returns the child's output and puts its exit code in rc. When no exit code arrives in time, rc
// becomes -1000, which no exit status can equal. When the child does not start, rc is untouched
// and the text says so.
std::string RunChild(const std::vector<std::string>& args, int* rc) {
  ChildProcess child;
  if (!child.Start(HELVATRIX_CHILD, args)) return "not started";
  std::optional<int> code = child.WaitExit(Scaled(30000ms));
  *rc = code.value_or(-1000);
  return child.Output();
}

// Each test gets its own root_, while client_ is the same object in all of them. That works
// because the client holds no state and maps its paths anew on each call.
class HelvatrixTest : public ::testing::Test {
 protected:
  torvane::testing::TempRoot root_;
  HelvatrixClient* client_ = HelvatrixClient::getInstance();
};

TEST_F(HelvatrixTest, SysfsWritesKeepTheirOrder) {
  const char* drc = "/sys/class/audiodsp/ac3_drc_control";
  const char* soundbar = "/sys/class/qvhdmitx/qvhdmitx0/soundbar_en";
  EXPECT_TRUE(client_->writeSysfs(drc, "drchighcutscale 50"));
  EXPECT_TRUE(client_->writeSysfs(soundbar, "1"));
  EXPECT_TRUE(client_->writeSysfs(drc, "drclowboostscale 60"));
  int rc = 0;
  // The tab in the last value would be taken for part of the log's layout if it were not escaped,
  // so it checks the way through Escape and Unescape as well.
  RunChild({"sysfs", drc, "drcmode 2", "drcmode\t3"}, &rc);  // another process, same log
  EXPECT_EQ(rc, 0);
  EXPECT_FALSE(client_->writeSysfs(nullptr, "1"));
  EXPECT_FALSE(client_->writeSysfs("relative/node", "1"));
  EXPECT_FALSE(client_->writeSysfs(drc, nullptr));

  // SysfsWrite has no operator==, so the entries are copied into pairs that can be compared. The
  // exact list also shows that the three refused writes above were not logged.
  std::vector<std::pair<std::string, std::string>> got;
  for (const helvatrix::SysfsWrite& w : helvatrix::sysfsWrites()) got.emplace_back(w.path, w.value);
  std::vector<std::pair<std::string, std::string>> want = {{drc, "drchighcutscale 50"},
                                                           {soundbar, "1"},
                                                           {drc, "drclowboostscale 60"},
                                                           {drc, "drcmode 2"},
                                                           {drc, "drcmode\t3"}};
  EXPECT_EQ(got, want);
  // Each write truncates the node's file, so nothing of the earlier commands is left.
  EXPECT_EQ(Read(root_.Map(drc)), "drcmode\t3");  // the node holds the last command
  std::string value;
  EXPECT_TRUE(client_->readSysfs(soundbar, value));
  EXPECT_EQ(value, "1");
}

TEST_F(HelvatrixTest, BootEnvironmentOutlivesTheProcess) {
  EXPECT_EQ(client_->getBootEnv("ubootenv.var.ffv_wake", "none"), "none");
  EXPECT_TRUE(client_->setBootEnv("ubootenv.var.ffv_wake", "on"));
  // '=' is refused in names only; the value is split off at the first one and keeps its own.
  EXPECT_TRUE(client_->setBootEnv("ubootenv.var.other", "x=y"));
  int rc = 0;
  EXPECT_EQ(RunChild({"get", "ubootenv.var.ffv_wake"}, &rc), "on\n");
  EXPECT_EQ(rc, 0);
  // The child rewrites the whole file, so the check of the other variable below shows that a set
  // keeps the entries it does not touch.
  RunChild({"set", "ubootenv.var.ffv_wake", "off"}, &rc);
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(client_->getBootEnv("ubootenv.var.ffv_wake"), "off");
  EXPECT_EQ(client_->getBootEnv("ubootenv.var.other"), "x=y");
  // One broken rule per row: an empty name, '=' or a newline in the name, a newline in the value,
  // a null name, a null value.
  for (auto [key, value] : std::vector<std::pair<const char*, const char*>>{{"", "1"},
                                                                            {"a=b", "1"},
                                                                            {"a\nb", "1"},
                                                                            {"ubootenv.var.x", "1\n2"},
                                                                            {nullptr, "1"},
                                                                            {"k", nullptr}}) {
    EXPECT_FALSE(client_->setBootEnv(key, value)) << (key ? key : "(null)");
  }
  // The refused calls must leave the stored value alone.
  EXPECT_EQ(client_->getBootEnv("ubootenv.var.ffv_wake"), "off");
}

TEST_F(HelvatrixTest, PropertiesOnTheSharedStore) {
  EXPECT_TRUE(client_->setProperty("persist.vendor.vadwake", "on"));
  EXPECT_EQ(torvane::ReadProperty("persist.vendor.vadwake"), "on");
  int rc = 0;
  // The child prints the bool with %d, so "on" comes back as 1.
  EXPECT_EQ(RunChild({"bool", "persist.vendor.vadwake"}, &rc), "1\n");
  // For a recognised word the default is the opposite of the wanted result, so a pass cannot come
  // from the default. "Y", "2" and "" are not recognised and must give the default; "Y" is tried
  // with both defaults to show that case matters.
  struct Case {
    const char* value;
    bool defaultValue;
    bool want;
  } bools[] = {{"1", false, true},    {"y", false, true}, {"yes", false, true}, {"on", false, true},
               {"true", false, true}, {"0", true, false}, {"n", true, false},   {"off", true, false},
               {"Y", false, false},   {"Y", true, true},  {"2", true, true},    {"", true, true}};
  for (const Case& c : bools) {
    // Asserted, since after a failed write the getter would be judged on the previous row's value.
    ASSERT_TRUE(torvane::WriteProperty("vendor.test.flag", c.value));
    EXPECT_EQ(client_->getPropertyBoolean("vendor.test.flag", c.defaultValue), c.want)
        << '"' << c.value << '"';
  }
  // The default is 7, which none of the valid rows yields. "12x" fails on its trailing letter, and
  // 99999999999 fits 64 bits but not an int32_t.
  struct IntCase {
    const char* value;
    int32_t want;
  } ints[] = {{"12", 12}, {"-3", -3}, {"0x10", 16}, {"abc", 7}, {"12x", 7}, {"99999999999", 7}, {"", 7}};
  for (const IntCase& c : ints) {
    ASSERT_TRUE(torvane::WriteProperty("persist.vendor.media.audio.forceuse", c.value));
    EXPECT_EQ(client_->getPropertyInt("persist.vendor.media.audio.forceuse", 7), c.want) << c.value;
  }
  EXPECT_EQ(client_->getPropertyInt("vendor.never.set", 5), 5);
  EXPECT_FALSE(client_->setProperty(nullptr, "1"));
}

TEST(KavriSoundClientTest, FourNativeBytes) {
  int32_t i = -123456;
  float f = 1.5f;
  // The expected bytes are copied on the same host, so these comparisons hold for either byte
  // order.
  std::vector<uint8_t> bi(4), bf(4);
  std::memcpy(bi.data(), &i, 4);
  std::memcpy(bf.data(), &f, 4);
  EXPECT_EQ(valueToByteArray(i), bi);
  EXPECT_EQ(valueToByteArray(f), bf);
  EXPECT_EQ(KavriSoundEffect::valueToByteArray(i), bi);
  EXPECT_EQ(byteArrayToInt(bi), i);
  // Three bytes are too few and give 0. In the next line the fifth byte is ignored, and the 1
  // assumes a little-endian host.
  EXPECT_EQ(byteArrayToInt({1, 2, 3}), 0);
  EXPECT_EQ(byteArrayToInt({1, 0, 0, 0, 9}), 1);
}

// Goes through each table over its named range and one step past each end.
TEST(KavriSoundClientTest, NamesForLogs) {
  struct Table {
    std::string (*name)(int32_t);
    int32_t first, last;
    // Numbers inside the range that have no name.
    std::vector<int32_t> unnamed;
  } tables[] = {
      {KavriSoundEffect::soundMode2Str, 0, 7, {}},
      {KavriSoundEffect::dualEffectMode2Str, 0, 3, {}},
      {KavriSoundManager::audioCmd2Str, 1, 33, {11, 23, 24}},
      {KavriSoundManager::tvSource2Str, 0, 4, {}},
      {KavriSoundManager::audioDelayDev2Str, 0, 2, {}},
      {KavriSoundManager::audioDigitalMode2Str, 0, 3, {}},
  };
  for (const Table& t : tables) {
    std::set<std::string> seen;
    for (int32_t v = t.first; v <= t.last; ++v) {
      std::string n = t.name(v);
      bool unnamed = std::find(t.unnamed.begin(), t.unnamed.end(), v) != t.unnamed.end();
      // Tests both directions: a listed number must give the UNKNOWN text, and an unlisted one
      // must not.
      EXPECT_EQ(n == "UNKNOWN(" + std::to_string(v) + ")", unnamed) << v;
      if (!unnamed) {
        // The insert fails if an earlier number of the same table had this name, which would make
        // two numbers look alike in a log.
        EXPECT_TRUE(seen.insert(n).second) << n;
      }
    }
    EXPECT_EQ(t.name(t.last + 1), "UNKNOWN(" + std::to_string(t.last + 1) + ")");
    EXPECT_EQ(t.name(-1), "UNKNOWN(-1)");
  }
}

}  // namespace
