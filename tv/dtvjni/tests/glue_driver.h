// Drives the test glue class through JNI as the DTV application would: loads
// the bridge, calls the natives, reads what the callbacks recorded. Shared by
// the JVM cases, the demonstration and the benchmark.
#pragma once

#include <jni.h>

#include <chrono>
#include <string>
#include <vector>

namespace torvane::dtvjni::testing {

// One callback as the test class recorded it.
struct Record {
  std::string name;
  std::string args;
  std::string thread;
};

class GlueDriver {
 public:
  virtual ~GlueDriver() = default;

  // The load result: "" or the Java exception thrown.
  std::string Load(const std::string& library);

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

  jmethodID Static(const char* name, const char* signature);
  // Reports and clears a pending Java exception.
  void Check(const char* what);

  JNIEnv* env = nullptr;
  jclass glue_class = nullptr;

 protected:
  virtual void OnJavaError(const char* what);
};

}  // namespace torvane::dtvjni::testing
