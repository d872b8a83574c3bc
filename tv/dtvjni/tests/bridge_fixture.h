// A bridge test in a real JVM: the glue class loaded from a test jar, the
// bridge loaded by it, natives called and callback records read through JNI.
#pragma once

#include <gtest/gtest.h>
#include <jni.h>
#include <torvane/dtvkit_server.h>
#include <torvane/testing/log_capture.h>
#include <torvane/testing/watchdog.h>

#include <chrono>
#include <string>
#include <vector>

#include "jvm_harness.h"

namespace torvane::dtvjni::testing {

// One callback as the test class recorded it.
struct Record {
  std::string name;
  std::string args;
  std::string thread;
};

class BridgeTest : public ::testing::Test {
 protected:
  // The jar of the glue class this case loads.
  virtual const char* Jar() const { return DTVJNI_GLUE_JAR; }
  // Whether SetUp loads the bridge (cases about loading do it themselves).
  virtual bool LoadBridge() const { return true; }

  void SetUp() override;
  void TearDown() override;

  // The load result: "" or the Java exception thrown.
  std::string Load();

  // A glue object with a direct buffer of `capacity` bytes (-1: none),
  // filled with 0xEE; connects with it.
  jobject Connect(int capacity);
  void Disconnect();
  // The answer (modified UTF-8), or "<null>".
  std::string Request(const char16_t* command, const char16_t* argument, bool* threw = nullptr);
  jstring NewString(const char16_t* text);
  void SetRegion(int region);
  void EnableListener(bool enable);
  int CreateFilter(int pid);
  bool DestroyFilter(int pid);
  bool IsdbtSupport();
  void SetStatic(const char* field, const char* value);
  void SetStatic(const char* field, bool value);

  // Waits for at least n records (bounded), then takes all of them.
  std::vector<Record> TakeRecords(size_t n = 0, std::chrono::milliseconds bound = std::chrono::seconds(10));
  // Delivers queued notifications and takes what they recorded.
  std::vector<Record> Deliver();

  jmethodID Static(const char* name, const char* signature);
  void ExpectNoException(const char* what);

  torvane::testing::LogCapture log{false};
  JNIEnv* env = nullptr;
  jclass glue_class = nullptr;
  torvane::testing::Watchdog watchdog{torvane::testing::Scaled(std::chrono::seconds(120)), "bridge case"};
};

}  // namespace torvane::dtvjni::testing
