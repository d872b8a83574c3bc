/*
 * Checks that libbase, cutils, a child process and a dlopened plugin read and write one property
 * store, and that bad writes are refused and logged. Each test starts with its own TempRoot, so it
 * begins with an empty store and leaves nothing to the next. Tests that wait on threads or
 * children add a Watchdog, so that a lost update ends the run instead of hanging it.
 */
#include <android-base/properties.h>
#include <cutils/properties.h>
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <string>

#include "torvane/property_store.h"
#include "torvane/testing/child_process.h"
#include "torvane/testing/log_capture.h"
#include "torvane/testing/temp_root.h"
#include "torvane/testing/watchdog.h"

using namespace std::chrono_literals;
using torvane::testing::ChildProcess;
using torvane::testing::TempRoot;
using torvane::testing::Watchdog;

namespace {

TEST(Properties, LibbaseAndCutilsReadOneStore) {
  TempRoot root;
  ASSERT_TRUE(android::base::SetProperty("vendor.test.a", "hello"));
  char buf[PROPERTY_VALUE_MAX];
  // property_get returns the length of the text it stored: 5 for "hello", and 4 below for the
  // default "dflt".
  EXPECT_EQ(property_get("vendor.test.a", buf, "dflt"), 5);
  EXPECT_STREQ(buf, "hello");

  ASSERT_EQ(property_set("vendor.test.b", "42"), 0);
  EXPECT_EQ(android::base::GetProperty("vendor.test.b", ""), "42");
  EXPECT_EQ(android::base::GetIntProperty<int>("vendor.test.b", -1), 42);
  EXPECT_EQ(property_get_int32("vendor.test.b", -1), 42);

  EXPECT_EQ(property_get("vendor.test.unset", buf, "dflt"), 4);
  EXPECT_STREQ(buf, "dflt");
  EXPECT_EQ(android::base::GetProperty("vendor.test.unset", "d"), "d");
}

// Each row is one stored text and what each typed reader makes of it. "010" is 10 for libbase but
// 8 for cutils, which reads it as octal. "101" is over the unsigned maximum of 100 and "-5" is
// negative, so both give the default 9. "12x" has trailing text and gives the defaults, while the
// leading space of " 3" is accepted.
TEST(Properties, TypedReads) {
  TempRoot root;
  struct Case {
    const char* value;
    bool as_bool;       // default false
    int64_t as_int;     // libbase: decimal or 0x hex; default -7
    int64_t as_cutils;  // cutils: strtoll base 0, so 0 prefix is octal
    uint32_t as_uint;   // default 9, max 100
  } cases[] = {
      {"1", true, 1, 1, 1},     {"true", true, -7, -7, 9},   {"on", true, -7, -7, 9},
      {"0", false, 0, 0, 0},    {"0x10", false, 16, 16, 16}, {"010", false, 10, 8, 10},
      {"-5", false, -5, -5, 9}, {"101", false, 101, 101, 9}, {"junk", false, -7, -7, 9},
      {" 3", false, 3, 3, 3},   {"12x", false, -7, -7, 9},
  };
  for (const Case& c : cases) {
    // The name has no "ro." prefix, so each row can overwrite the one before.
    ASSERT_TRUE(android::base::SetProperty("vendor.test.v", c.value));
    EXPECT_EQ(android::base::GetBoolProperty("vendor.test.v", false), c.as_bool) << c.value;
    EXPECT_EQ(android::base::GetIntProperty<int64_t>("vendor.test.v", -7), c.as_int) << c.value;
    EXPECT_EQ(property_get_int64("vendor.test.v", -7), c.as_cutils) << c.value;
    EXPECT_EQ(android::base::GetUintProperty<uint32_t>("vendor.test.v", 9, 100), c.as_uint) << c.value;
    EXPECT_EQ(property_get_bool("vendor.test.v", 0), c.as_bool ? 1 : 0) << c.value;
  }
}

TEST(Properties, RefusesBadNamesLongValuesAndSecondReadOnlyWrites) {
  TempRoot root;
  EXPECT_FALSE(android::base::SetProperty("", "x"));
  EXPECT_FALSE(android::base::SetProperty("../escape", "x"));
  EXPECT_FALSE(android::base::SetProperty("a/b", "x"));
  // PROP_VALUE_MAX counts the closing NUL, so the longest accepted text is one character shorter,
  // as the next line shows.
  EXPECT_FALSE(android::base::SetProperty("vendor.long", std::string(PROP_VALUE_MAX, 'x')));
  EXPECT_TRUE(android::base::SetProperty("vendor.long", std::string(PROP_VALUE_MAX - 1, 'x')));

  EXPECT_TRUE(android::base::SetProperty("ro.test.once", "first"));
  // The refused write must also leave the first value in place.
  EXPECT_FALSE(android::base::SetProperty("ro.test.once", "second"));
  EXPECT_EQ(android::base::GetProperty("ro.test.once", ""), "first");

  // property_get truncates to the platform's value limit.
  root.SeedProperty("ro.test.long", std::string(200, 'y'));
  char buf[PROPERTY_VALUE_MAX];
  // The seeded 200 characters are cut so that the text and its NUL fill buf exactly.
  EXPECT_EQ(property_get("ro.test.long", buf, ""), PROPERTY_VALUE_MAX - 1);
}

// Every refused or failed write says why, once.
TEST(Properties, EachFailedWriteLogsOneLine) {
  TempRoot root;
  ASSERT_TRUE(android::base::SetProperty("ro.test.set", "v"));
  // log is a piece of the expected message, not the whole line. The NUL row gives its length, 3,
  // because building the string from the literal alone would stop at "a".
  struct Case {
    const char* what;
    std::string name, value, log;
  } cases[] = {
      {"invalid name", "a/b", "x", "invalid name"},
      {"long value", "vendor.long", std::string(PROP_VALUE_MAX, 'x'), "too long"},
      {"NUL byte", "vendor.nul", std::string("a\0b", 3), "NUL"},
      {"second read-only write", "ro.test.set", "w", "already set"},
  };
  for (const Case& c : cases) {
    // Made anew for each row, after the setup write, so only this row's write is counted.
    torvane::testing::LogCapture logs;
    EXPECT_FALSE(torvane::WriteProperty(c.name, c.value)) << c.what;
    auto lines = logs.Lines();
    // ASSERT, because lines[0] below needs at least one line.
    ASSERT_EQ(lines.size(), 1u) << c.what;
    EXPECT_NE(lines[0].message.find(c.log), std::string::npos) << lines[0].message;
  }
}

TEST(Properties, WriteFailsLoudlyWhenTheStoreFolderCannotBeMade) {
  TempRoot root;
  // A regular file takes the store folder's path, so the folder cannot be created and every write
  // has to fail.
  root.WriteFile("/dev/__properties__", "a file where the folder belongs");
  torvane::testing::LogCapture logs;
  EXPECT_FALSE(android::base::SetProperty("vendor.test.x", "1"));
  EXPECT_EQ(property_set("vendor.test.x", "1"), -1);
  auto lines = logs.Lines();
  // One line from the libbase write and one from the cutils write.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].message.find("__properties__"), std::string::npos) << lines[0].message;
  // Waiting still ends at its bound, by polling.
  EXPECT_FALSE(android::base::WaitForPropertyCreation("vendor.test.x", 50ms));
}

TEST(Properties, WaitTimesOutAndSeesLaterWrites) {
  TempRoot root;
  Watchdog dog(10s, "property waits");
  auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(android::base::WaitForProperty("vendor.test.w", "1", 50ms));
  // Only the lower bound is checked; a loaded machine may take longer than 50 ms to return.
  EXPECT_GE(std::chrono::steady_clock::now() - start, 50ms);

  // The delay lets the wait below normally begin before the value exists, so it has to notice a
  // later write.
  std::thread setter([] {
    std::this_thread::sleep_for(20ms);
    android::base::SetProperty("vendor.test.w", "1");
  });
  // EXPECT rather than ASSERT: an early return would destroy setter while still joinable, which
  // ends the process.
  EXPECT_TRUE(android::base::WaitForProperty("vendor.test.w", "1", 5s));
  // The property exists by now, so this covers waiting for something already there.
  EXPECT_TRUE(android::base::WaitForPropertyCreation("vendor.test.w", 1s));
  setter.join();
}

TEST(Properties, SetInOneProcessIsSeenInAnother) {
  // Declared before the children, so it is destroyed after them: a child still running is killed
  // before its store is removed.
  TempRoot root;
  Watchdog dog(60s, "cross-process properties");

  // Child waits, parent sets.
  ChildProcess waiter;
  // Start copies this process's environment, TempRoot's setting included, which is how the child
  // finds the same store. The child gives up after 20 s, before the 30 s allowed below, so a
  // missed update shows as exit code 1 rather than as a time-out.
  ASSERT_TRUE(waiter.Start(CHILD_PROGRAM, {"wait-property", "tarnoverd.ready", "true", "20000"}));
  // Gives the child time to start waiting. If it is slower, it finds the value already set and the
  // result is the same.
  std::this_thread::sleep_for(50ms);
  ASSERT_TRUE(android::base::SetProperty("tarnoverd.ready", "true"));
  // A time-out gives nullopt, which does not equal 0, so it fails here as well.
  EXPECT_EQ(waiter.WaitExit(30s), 0) << waiter.Output();

  // Child sets, parent waits.
  ChildProcess setter;
  ASSERT_TRUE(setter.Start(CHILD_PROGRAM, {"set-property", "tarnoverd.proxy_ready", "true"}));
  // The value may be visible before the child has exited, so its exit code is waited for
  // separately.
  EXPECT_TRUE(android::base::WaitForProperty("tarnoverd.proxy_ready", "true", 20s));
  EXPECT_EQ(setter.WaitExit(20s), 0) << setter.Output();
}

TEST(Properties, DlopenedLibraryReadsTheSharedStore) {
  TempRoot root;
  ASSERT_TRUE(android::base::SetProperty("vendor.test.plugin", "shared"));
  // RTLD_NOW resolves the plugin's functions at load, so a missing one fails here with a dlerror
  // text. RTLD_LOCAL keeps its symbols from serving libraries loaded later.
  void* handle = dlopen(PROPERTY_PLUGIN, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(handle, nullptr) << dlerror();
  using Fn = bool (*)(const char*, char*, unsigned);
  // The plain name works because the plugin exports the function as extern "C"; the cast must
  // match its signature by hand.
  auto get = reinterpret_cast<Fn>(dlsym(handle, "plugin_get_property"));
  ASSERT_NE(get, nullptr);
  char buf[PROPERTY_VALUE_MAX];
  // The function needs room for the text and its NUL, 7 bytes for "shared", and returns false when
  // size is smaller.
  ASSERT_TRUE(get("vendor.test.plugin", buf, sizeof buf));
  EXPECT_STREQ(buf, "shared");
  // get points into the library and must not be called after this.
  dlclose(handle);
}

}  // namespace
