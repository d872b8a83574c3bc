// State and helpers the bridge's parts share: the VM, the glue object and
// Java buffer under the glue lock, the callback method IDs, the flags.
#pragma once

#include <jni.h>
#include <utils/StrongPointer.h>

#include <atomic>
#include <cstdint>
#include <string>

#include "dtvkit_client_jni.h"
#include "pes_filter_table.h"

extern std::atomic<bool> gJNIReady;
extern std::atomic<bool> gPidListenerEnabled;

// The calling thread's JNI environment, attaching it when needed (*attached
// set true then); null when that fails.
JNIEnv* getJniEnv(bool* attached);
void DetachJniEnv();

namespace torvane::dtvjni {

// The callbacks' method IDs, looked up once at registration.
struct CallbackIds {
  jmethodID notifyDvbCallback;
  jmethodID notifySubtitleCallback;
  jmethodID notifySubtitleCallbackEx;
  jmethodID notifyPidFilterData;
  jmethodID notifySubtitleCbCtlEx;
  jmethodID notifyCCSubtitleCallbackEx;
  jmethodID notifyMixVideoEventCallback;
  jmethodID notifyServerStateCallback;
  jmethodID notifySectionFilterData;
  jmethodID notifyPesFilterData;
};
extern CallbackIds gCallbacks;

// One callback path's JNI environment: attached on construction when the
// thread is not, detached on destruction exactly then.
class ScopedJniEnv {
 public:
  ScopedJniEnv() : env_(getJniEnv(&attached_)) {}
  ~ScopedJniEnv() {
    if (attached_) DetachJniEnv();
  }
  ScopedJniEnv(const ScopedJniEnv&) = delete;
  ScopedJniEnv& operator=(const ScopedJniEnv&) = delete;
  JNIEnv* get() const { return env_; }

 private:
  bool attached_ = false;
  JNIEnv* env_;
};

// Under the glue lock: a local reference to the glue object, or null when
// the bridge is not ready. With a packet, it is also copied into the Java
// buffer (zeroed to its capacity first) under the same lock.
jobject TakeGlue(JNIEnv* env, const uint8_t* packet = nullptr);
// After a callback: a pending Java exception is logged with the callback's
// name and cleared.
void CheckCallback(JNIEnv* env, const char* callback);
// A Java string of server text; invalid UTF-8 is replaced.
jstring NewJavaString(JNIEnv* env, const char* text, size_t length);
inline jstring NewJavaString(JNIEnv* env, const std::string& text) {
  return NewJavaString(env, text.data(), text.size());
}

// The singleton as the natives use it; null until the first connect or request.
android::sp<DTVKitClientJni> Client();
// Makes the singleton, starts the listener and sets the natives' reference.
android::sp<DTVKitClientJni> MakeClient();
// Starts the listener thread unless one runs.
void StartListener();
// Called by a listener that ends at set-up: a later start may run again.
void ListenerEnded();

PesFilterTable& FilterTable();

// The PES filter natives ("native_createPesFilter", "native_destroyPesFilter").
jint createPesFilter(JNIEnv* env, jclass clazz, jint pid);
jboolean destroyPesFilter(JNIEnv* env, jclass clazz, jint pid);

}  // namespace torvane::dtvjni
