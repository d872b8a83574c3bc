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

#include "glue_driver.h"
#include "jvm_harness.h"

namespace torvane::dtvjni::testing {

class BridgeTest : public ::testing::Test, public GlueDriver {
 protected:
  // The jar of the glue class this case loads.
  virtual const char* Jar() const { return DTVJNI_GLUE_JAR; }
  // Whether SetUp loads the bridge (cases about loading do it themselves).
  virtual bool LoadBridge() const { return true; }

  void SetUp() override;
  void TearDown() override;

  // Delivers queued notifications and takes what they recorded.
  std::vector<Record> Deliver();

  void OnJavaError(const char* what) override;

  torvane::testing::LogCapture log{false};
  torvane::testing::Watchdog watchdog{torvane::testing::Scaled(std::chrono::seconds(120)), "bridge case"};
};

}  // namespace torvane::dtvjni::testing
