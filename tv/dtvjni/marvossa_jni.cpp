// libmarvossa's entry: JNI_OnLoad, the natives of the glue class, the JNI
// environment helpers and the glue state that every callback path shares.
#define LOG_TAG "marvossa"

#include <jni.h>
#include <log/log.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <iterator>
#include <mutex>

#include "bridge.h"
#include "text_convert.h"

// True from the end of a connect until the next disconnect begins. notify reads it without the
// glue lock as a quick test; TakeGlue's test under that lock is the one that counts.
std::atomic<bool> gJNIReady{false};
std::atomic<bool> gPidListenerEnabled{false};

namespace torvane::dtvjni {

CallbackIds gCallbacks;

namespace {

const char kClassPath[] = "org/zentavolic/dtvkit/DtvkitGlueClient";

JavaVM* gVm = nullptr;

// The glue object and the Java buffer. Disconnect clears gJNIReady first,
// then under this lock deletes the reference and forgets the buffer; every
// callback path takes its local reference (and the listener copies its
// packet) under it and calls Java outside it.
struct Glue {
  std::mutex mu;
  jobject object = nullptr;  // global reference
  // Address of the direct buffer passed at connect, null when there was none or it is not direct.
  // No reference to the buffer is kept, so the Java side must hold it until disconnect.
  uint8_t* buffer = nullptr;
  int32_t capacity = 0;
};
Glue& glue() {
  static Glue* g = new Glue;  // never freed: callbacks may run while the process exits
  return *g;
}

std::mutex gClientMu;
// On the heap and not deleted, so no static destructor drops the client while other threads still
// run at exit. gClientMu guards the pointer inside.
android::sp<DTVKitClientJni>* gClient = new android::sp<DTVKitClientJni>;  // mpDtvkitJni
pthread_once_t once = PTHREAD_ONCE_INIT;
pthread_t pid_thread;
// Doubles as the claim to start the thread: the caller whose exchange finds false creates it, and
// setting it back to false after a failed start allows another try.
std::atomic<bool> gListenerRunning{false};

}  // namespace

jobject TakeGlue(JNIEnv* env, const uint8_t* packet) {
  Glue& g = glue();
  std::lock_guard<std::mutex> lock(g.mu);
  if (!gJNIReady || g.object == nullptr) return nullptr;
  if (packet != nullptr) {
    constexpr int kPacket = QvPesFilter::kTsPacketSize;
    if (g.buffer == nullptr || g.capacity < kPacket) {
      ALOGE("Callback overflow len %d", kPacket);
    } else {
      // Clearing to the full capacity leaves zeros behind the packet: with 256 bytes of capacity
      // and a 188-byte packet, the last 68.
      memset(g.buffer, 0, static_cast<size_t>(g.capacity));
      memcpy(g.buffer, packet, kPacket);
    }
  }
  // Made under the lock, the local reference keeps the object alive even if a disconnect deletes
  // the global one before the caller's Java call. The caller deletes it.
  return env->NewLocalRef(g.object);
}

void CheckCallback(JNIEnv* env, const char* callback) {
  if (env->ExceptionCheck()) {
    ALOGE("%s: Java exception cleared", callback);
    env->ExceptionClear();
  }
}

// NewStringUTF would expect modified UTF-8 ended by a NUL; going through UTF-16 takes ordinary
// UTF-8 of a given length. The size is capped because jsize is a signed 32-bit count.
jstring NewJavaString(JNIEnv* env, const char* text, size_t length) {
  std::u16string utf16 = Utf8ToUtf16(text, length);
  if (utf16.size() > INT32_MAX) utf16.resize(INT32_MAX);
  return env->NewString(reinterpret_cast<const jchar*>(utf16.data()), static_cast<jsize>(utf16.size()));
}

android::sp<DTVKitClientJni> Client() {
  std::lock_guard<std::mutex> lock(gClientMu);
  return *gClient;
}

android::sp<DTVKitClientJni> MakeClient() {
  // pthread_once makes concurrent first callers wait until mInstance is set. The listener starts
  // only after that, so its thread finds the singleton in place.
  pthread_once(&once, DTVKitClientJni::once_run);
  StartListener();
  std::lock_guard<std::mutex> lock(gClientMu);
  *gClient = DTVKitClientJni::mInstance;
  return *gClient;
}

void StartListener() {
  if (gListenerRunning.exchange(true)) return;  // at most one listener
  int err = pthread_create(&pid_thread, nullptr, DTVKitClientJni::pid_run, nullptr);
  if (err != 0) {
    ALOGE("listener thread not started: %s", strerror(err));
    gListenerRunning = false;
    return;
  }
  pthread_detach(pid_thread);
}

// The listener calls this when it ends at set-up, so that a later connect
// may start it again.
void ListenerEnded() { gListenerRunning = false; }

namespace {

// GetStringUTFChars would give modified UTF-8, with a NUL as two bytes and characters beyond
// U+FFFF as two three-byte groups; copying the UTF-16 units and converting them here avoids that
// form. text must not be null.
std::string JavaToUtf8(JNIEnv* env, jstring text) {
  const jsize length = env->GetStringLength(text);
  std::u16string utf16(static_cast<size_t>(length), u'\0');
  env->GetStringRegion(text, 0, length, reinterpret_cast<jchar*>(utf16.data()));
  return Utf16ToUtf8(utf16.data(), utf16.size());
}

void connectDtvkit(JNIEnv* env, jclass, jobject client, jobject buffer) {
  ALOGI("ref dtvkit");
  // Runs before the null check, so the singleton is made and the listener started even by a
  // connect that is refused for lack of a glue object.
  MakeClient();
  if (client == nullptr) {
    ALOGE("connect without a glue object: not ready");
    return;
  }
  uint8_t* address = nullptr;
  jlong capacity = 0;
  if (buffer != nullptr) {
    address = static_cast<uint8_t*>(env->GetDirectBufferAddress(buffer));
    capacity = address != nullptr ? env->GetDirectBufferCapacity(buffer) : 0;
  }
  const int32_t stored = static_cast<int32_t>(capacity < 0 ? 0 : std::min<jlong>(capacity, INT32_MAX));
  {
    Glue& g = glue();
    std::lock_guard<std::mutex> lock(g.mu);
    if (g.object != nullptr) env->DeleteGlobalRef(g.object);  // a repeated connect
    g.object = env->NewGlobalRef(client);
    g.buffer = address;
    g.capacity = stored;
  }
  ALOGE("native buffer info %p,length %d\n", address, stored);
  // Set last, so that a first connect is announced only with object, buffer and capacity in place.
  gJNIReady = true;
}

void disConnectDtvkit(JNIEnv* env, jclass) {
  ALOGI("disconnect dtvkit");
  // Once the lock is obtained, no packet copy is in progress, and later ones find the flag false,
  // so TakeGlue stops writing to the Java buffer until another connect. A callback that already
  // has its local reference may still arrive.
  gJNIReady = false;
  Glue& g = glue();
  std::lock_guard<std::mutex> lock(g.mu);
  if (g.object != nullptr) env->DeleteGlobalRef(g.object);
  g.object = nullptr;
  g.buffer = nullptr;
  g.capacity = 0;
}

jstring request(JNIEnv* env, jclass, jstring command, jstring argument) {
  // Checked first because GetStringLength may not be given null. The exception is raised when the
  // native returns to Java, so the null result is not seen there.
  if (command == nullptr || argument == nullptr) {
    jclass npe = env->FindClass("java/lang/NullPointerException");
    if (npe != nullptr)
      env->ThrowNew(npe, command == nullptr ? "nativeRequest: null command" : "nativeRequest: null argument");
    return nullptr;
  }
  const std::string cmd = JavaToUtf8(env, command);
  const std::string arg = JavaToUtf8(env, argument);
  android::sp<DTVKitClientJni> client = Client();
  if (client == nullptr) {
    ALOGE("dtvkitJni is null");
    client = MakeClient();
  }
  return NewJavaString(env, client->request(cmd, arg));
}

void attachSubtitleCtl(JNIEnv*, jclass, jint) {}
void detachSubtitleCtl(JNIEnv*, jclass) {}
void destroySubtitleCtl(JNIEnv*, jclass) {}
jboolean getIsdbtSupport(JNIEnv*, jclass) { return JNI_TRUE; }
void openUserData(JNIEnv*, jclass) {}
void closeUserData(JNIEnv*, jclass) {}
void resetForSeek(JNIEnv*, jclass) {}

void setRegionId(JNIEnv*, jclass, jint region) {
  android::sp<DTVKitClientJni> client = Client();
  if (client == nullptr) return;
  char text[16];
  // The longest text, [-2147483648], takes 13 characters and the NUL, which fits in 16. Unlike
  // request, this native does nothing when there is no client yet.
  snprintf(text, sizeof(text), "[%d]", region);
  client->request("Dvb.setTeletextRegionId", text);
}

void enablePidListener(JNIEnv*, jclass, jboolean enable) {
  const int tid = static_cast<int>(gettid());
  ALOGI("enablePidListener tid (%d), enable (%d)", tid, enable);
  if (gPidListenerEnabled) return;  // once enabled, it stays enabled
  gPidListenerEnabled = enable != JNI_FALSE;
  ALOGI("enablePidListener tid (%d), gPidListenerEnabled (%d)", tid, gPidListenerEnabled.load() ? 1 : 0);
}

// The natives in registration order (JNINativeMethod's fields are not const
// in every jni.h, so the table is converted at registration).
struct NativeEntry {
  const char* name;
  const char* signature;
  void* function;
};
// RegisterNatives fails if the class lacks a native of one of these names and signatures, and with
// it the library load; a change here must go with the Java declarations. (I)Z, for example, takes
// an int and returns a boolean.
const NativeEntry kNatives[] = {
    {"nativeConnectDtvkit", "(Lorg/zentavolic/dtvkit/DtvkitGlueClient;Ljava/nio/ByteBuffer;)V",
     reinterpret_cast<void*>(connectDtvkit)},
    {"nativeDisconnectDtvkit", "()V", reinterpret_cast<void*>(disConnectDtvkit)},
    {"nativeRequest", "(Ljava/lang/String;Ljava/lang/String;)Ljava/lang/String;",
     reinterpret_cast<void*>(request)},
    {"native_attachSubtitleCtl", "(I)V", reinterpret_cast<void*>(attachSubtitleCtl)},
    {"native_detachSubtitleCtl", "()V", reinterpret_cast<void*>(detachSubtitleCtl)},
    {"native_destroySubtitleCtl", "()V", reinterpret_cast<void*>(destroySubtitleCtl)},
    {"nativeIsdbtSupport", "()Z", reinterpret_cast<void*>(getIsdbtSupport)},
    {"native_openUserData", "()V", reinterpret_cast<void*>(openUserData)},
    {"native_closeUserData", "()V", reinterpret_cast<void*>(closeUserData)},
    {"native_nativeSubtitleSeekReset", "()V", reinterpret_cast<void*>(resetForSeek)},
    {"native_setRegionId", "(I)V", reinterpret_cast<void*>(setRegionId)},
    {"native_enablePidListener", "(Z)V", reinterpret_cast<void*>(enablePidListener)},
    {"native_createPesFilter", "(I)I", reinterpret_cast<void*>(createPesFilter)},
    {"native_destroyPesFilter", "(I)Z", reinterpret_cast<void*>(destroyPesFilter)},
};

struct CallbackEntry {
  const char* name;
  const char* signature;
  // Names the field of CallbackIds that receives the ID, so one loop fills the struct. A new field
  // needs a row in kCallbacks, or it stays uninitialised.
  jmethodID CallbackIds::*id;
};
const CallbackEntry kCallbacks[] = {
    {"notifyDvbCallback", "(Ljava/lang/String;Ljava/lang/String;I)V", &CallbackIds::notifyDvbCallback},
    {"notifySubtitleCallback", "(IIIIII[I)V", &CallbackIds::notifySubtitleCallback},
    {"notifySubtitleCallbackEx", "(IIIIIII[I)V", &CallbackIds::notifySubtitleCallbackEx},
    {"notifyPidFilterData", "()V", &CallbackIds::notifyPidFilterData},
    {"notifySubtitleCbCtlEx", "(I)V", &CallbackIds::notifySubtitleCbCtlEx},
    {"notifyCCSubtitleCallbackEx", "(ZLjava/lang/String;I)V", &CallbackIds::notifyCCSubtitleCallbackEx},
    {"notifyMixVideoEventCallback", "(I)V", &CallbackIds::notifyMixVideoEventCallback},
    {"notifyServerStateCallback", "(I)V", &CallbackIds::notifyServerStateCallback},
    {"notifySectionFilterData", "(II[B)V", &CallbackIds::notifySectionFilterData},
    {"notifyPesFilterData", "(II[B)V", &CallbackIds::notifyPesFilterData},
};

}  // namespace
}  // namespace torvane::dtvjni

using namespace torvane::dtvjni;

extern "C" JNIEXPORT int register_org_zentavolic_dtvkit_DtvkitGlueClient(JNIEnv* env) {
  // Called from JNI_OnLoad, where FindClass uses the class loader of the class loading the
  // library; in a thread attached from native code it would search only the system loader.
  jclass clazz = env->FindClass(kClassPath);
  if (clazz == nullptr) {
    ALOGE("Native registration unable to find class '%s'\n", kClassPath);
    return -1;
  }
  JNINativeMethod methods[std::size(kNatives)];
  for (size_t i = 0; i < std::size(kNatives); ++i) {
    methods[i] = {const_cast<char*>(kNatives[i].name), const_cast<char*>(kNatives[i].signature),
                  kNatives[i].function};
  }
  const int result = env->RegisterNatives(clazz, methods, static_cast<jint>(std::size(methods)));
  if (result < 0) {
    env->DeleteLocalRef(clazz);
    ALOGE("RegisterNatives failed for '%s' %d\n", kClassPath, result);
    return -1;
  }
  CallbackIds ids;
  for (const CallbackEntry& c : kCallbacks) {
    jmethodID id = env->GetMethodID(clazz, c.name, c.signature);
    if (id == nullptr) {
      // The library is unloaded after a failed load: no native may stay
      // bound to it. Java sees the NoSuchMethodError naming the callback.
      ALOGE("callback %s %s missing in '%s'", c.name, c.signature, kClassPath);
      jthrowable error = env->ExceptionOccurred();
      // UnregisterNatives may not run with an exception pending, so the error is kept aside and
      // thrown again afterwards.
      env->ExceptionClear();
      env->UnregisterNatives(clazz);
      if (error != nullptr) {
        env->Throw(error);
        env->DeleteLocalRef(error);
      }
      env->DeleteLocalRef(clazz);
      return -1;
    }
    ids.*(c.id) = id;
  }
  gCallbacks = ids;
  env->DeleteLocalRef(clazz);
  return result;
}

JNIEXPORT jint JNI_OnLoad(JavaVM* vm, void* /*reserved*/) {
  JNIEnv* env = nullptr;
  if (vm->GetEnv(reinterpret_cast<void**>(&env), JNI_VERSION_1_4) != JNI_OK) {
    ALOGI("ERROR: GetEnv failed\n");
    return -1;
  }
  gVm = vm;
  if (register_org_zentavolic_dtvkit_DtvkitGlueClient(env) < 0) {
    ALOGE("Can't register DtvkitGlueClient");
    return -1;
  }
  return JNI_VERSION_1_4;
}

// *attached is written only when this call attached the thread, so it must start as false. A
// thread that was attached before is thereby left attached by ScopedJniEnv.
JNIEnv* getJniEnv(bool* attached) {
  JNIEnv* env = nullptr;
  if (gVm == nullptr) return nullptr;
  jint result = gVm->GetEnv(reinterpret_cast<void**>(&env), JNI_VERSION_1_4);
  if (result == JNI_OK) return env;
  result = gVm->AttachCurrentThread(reinterpret_cast<void**>(&env), nullptr);
  if (result != JNI_OK) {
    ALOGE("Can't attach thread ret = %d", result);
    return nullptr;
  }
  *attached = true;
  return env;
}

void DetachJniEnv() {
  const jint result = gVm->DetachCurrentThread();
  if (result != JNI_OK) ALOGE("thread detach failed: %#x", result);
}

DTVKitClientJni* DTVKitClientJni::mInstance = nullptr;

void DTVKitClientJni::once_run() {
  if (mInstance != nullptr) return;
  ALOGD("Support dtvkit server");
  mInstance = new DTVKitServerClientJni;
}

DTVKitClientJni* DTVKitClientJni::GetInstance() {
  // Shares once with MakeClient, so whichever comes first builds the one instance. The raw pointer
  // returned carries no reference of its own.
  pthread_once(&once, once_run);
  StartListener();
  return mInstance;
}
