// The JVM of a bridge test: one per process (each ctest case is a process of
// its own), created with -Xcheck:jni and an output hook; any line of checked
// JNI ("WARNING in native method", "FATAL ERROR") fails the case.
#pragma once

#include <jni.h>

#include <string>
#include <vector>

namespace torvane::dtvjni::testing {

// Why this build runs no JVM (tsan, armhf), or null.
const char* JvmMissingReason();

class Jvm {
 public:
  // Creates the process's JVM with this class path; refuses a second one.
  // Without checked_jni only for measurements.
  static bool Create(const std::string& class_path, std::string* error, bool checked_jni = true);
  static JavaVM* vm();
  // The creating thread's environment.
  static JNIEnv* env();
  // Everything the JVM printed.
  static std::string Output();
  // Lines of the output that report misuse of JNI.
  static std::vector<std::string> CheckedJniLines();
};

}  // namespace torvane::dtvjni::testing
