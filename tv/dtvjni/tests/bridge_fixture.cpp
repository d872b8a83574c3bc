/*
 * Brackets one test case with a JVM. SetUp starts it, finds the glue class and loads the bridge
 * unless the case does so itself; TearDown disconnects, waits for the client library to go idle
 * and turns checked-JNI complaints into failures. TearDown returns at once when env is null.
 */
#include "bridge_fixture.h"

#include <android/log.h>
#include <torvane/testing/watchdog.h>

namespace torvane::dtvjni::testing {
namespace {

bool g_case_ran = false;

}  // namespace

void BridgeTest::SetUp() {
  if (const char* reason = JvmMissingReason()) GTEST_SKIP() << reason;
  ASSERT_FALSE(g_case_ran) << "one JVM case per process: ctest runs each as its own; use --gtest_filter";
  // Set before the JVM is created, so a failed start also uses up the process.
  g_case_ran = true;
  __android_log_set_minimum_priority(ANDROID_LOG_DEBUG);  // the bridge's debug lines too
  std::string error;
  ASSERT_TRUE(Jvm::Create(Jar(), &error)) << error;
  env = Jvm::env();
  // Local references made by the case live in this frame until TearDown pops it.
  ASSERT_EQ(env->PushLocalFrame(512), 0);
  glue_class = env->FindClass("org/zentavolic/dtvkit/DtvkitGlueClient");
  Check("FindClass");
  ASSERT_NE(glue_class, nullptr);
  if (LoadBridge()) {
    ASSERT_EQ(Load(DTVJNI_BRIDGE_LIBRARY), "");
  }
}

void BridgeTest::OnJavaError(const char* what) { ADD_FAILURE() << "Java exception in " << what; }

void BridgeTest::TearDown() {
  if (env == nullptr) return;
  // Quiet before the process exits: callbacks end, queued notifications
  // are dropped.
  if (LoadBridge() && !HasFatalFailure()) Disconnect();
  EXPECT_TRUE(torvane::dtvkit::WaitIdle(torvane::testing::Scaled(std::chrono::seconds(10))));
  env->PopLocalFrame(nullptr);
  // Read after the idle wait, so complaints from late callbacks count too.
  std::vector<std::string> complaints = Jvm::CheckedJniLines();
  EXPECT_TRUE(complaints.empty()) << complaints.front();
}

std::vector<Record> BridgeTest::Deliver() {
  EXPECT_TRUE(torvane::dtvkit::WaitIdle(torvane::testing::Scaled(std::chrono::seconds(10))));
  return TakeRecords();
}

}  // namespace torvane::dtvjni::testing
