/*
 * Starts the JVM and keeps a copy of what it prints. Create registers OutputHook as the JVM's
 * vfprintf, which appends to g_output under g_mu; Output copies that text and CheckedJniLines
 * filters it. g_vm and g_env are written in Create and read without a lock, so Create must return
 * before other threads ask for them.
 */
#include "jvm_harness.h"

#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <sstream>

namespace torvane::dtvjni::testing {
namespace {

std::mutex g_mu;
std::string g_output;
JavaVM* g_vm = nullptr;
JNIEnv* g_env = nullptr;
bool g_created = false;

#if DTVJNI_HAVE_JVM
jint JNICALL OutputHook(FILE* stream, const char* format, va_list args) {
  char line[4096];
  va_list copy;
  // vsnprintf uses up the list it is given, so it works on a copy.
  va_copy(copy, args);
  // n is the full length even when the text is cut to 4095 characters.
  int n = vsnprintf(line, sizeof(line), format, copy);
  va_end(copy);
  {
    std::lock_guard<std::mutex> lock(g_mu);
    g_output.append(line);
  }
  fputs(line, stream == stdout ? stdout : stderr);
  return n;
}
#endif

}  // namespace

const char* JvmMissingReason() {
#if defined(__SANITIZE_THREAD__)
  return "the JVM is not built for ThreadSanitizer; the JVM-free suites cover the filter under tsan";
#elif !DTVJNI_HAVE_JVM
  return "no JRE for this architecture is installed (a JVM under qemu-user is too slow)";
#else
  return nullptr;
#endif
}

bool Jvm::Create(const std::string& class_path, std::string* error, bool checked_jni) {
  if (g_created) {
    *error = "a second JVM in one process is refused: run one JVM case per process";
    return false;
  }
  // Set before the attempt, so a failed creation also rules out another try.
  g_created = true;
#if DTVJNI_HAVE_JVM
  std::string cp = "-Djava.class.path=" + class_path;
  // The options only point into cp, which has to live until the JVM is created.
  JavaVMOption options[] = {
      {const_cast<char*>(cp.c_str()), nullptr},
      {const_cast<char*>(checked_jni ? "-Xcheck:jni" : "-Xss1m"), nullptr},
      {const_cast<char*>("vfprintf"), reinterpret_cast<void*>(&OutputHook)},
      {const_cast<char*>("-Xmx64m"), nullptr},
      {const_cast<char*>("-XX:+UseSerialGC"), nullptr},
      {const_cast<char*>("-XX:TieredStopAtLevel=1"), nullptr},
      {const_cast<char*>("-XX:-UsePerfData"), nullptr},
  };
  JavaVMInitArgs args;
  args.version = JNI_VERSION_1_8;
  args.nOptions = static_cast<jint>(sizeof(options) / sizeof(options[0]));
  args.options = options;
  // An option the JVM does not know makes creation fail.
  args.ignoreUnrecognized = JNI_FALSE;
  jint rc = JNI_CreateJavaVM(&g_vm, reinterpret_cast<void**>(&g_env), &args);
  if (rc != JNI_OK) {
    *error = "JNI_CreateJavaVM failed: " + std::to_string(rc);
    return false;
  }
  return true;
#else
  (void)class_path;
  (void)checked_jni;
  *error = JvmMissingReason();
  return false;
#endif
}

JavaVM* Jvm::vm() { return g_vm; }
JNIEnv* Jvm::env() { return g_env; }

std::string Jvm::Output() {
  std::lock_guard<std::mutex> lock(g_mu);
  return g_output;
}

// Splits the joined output, so a line printed in several pieces is still matched whole.
std::vector<std::string> Jvm::CheckedJniLines() {
  std::vector<std::string> out;
  std::istringstream lines(Output());
  for (std::string line; std::getline(lines, line);) {
    if (line.find("WARNING in native method") != std::string::npos ||
        line.find("FATAL ERROR") != std::string::npos || line.find("JNI local refs") != std::string::npos) {
      out.push_back(line);
    }
  }
  return out;
}

}  // namespace torvane::dtvjni::testing
