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
  g_case_ran = true;
  __android_log_set_minimum_priority(ANDROID_LOG_DEBUG);  // the bridge's debug lines too
  std::string error;
  ASSERT_TRUE(Jvm::Create(Jar(), &error)) << error;
  env = Jvm::env();
  ASSERT_EQ(env->PushLocalFrame(512), 0);
  glue_class = env->FindClass("org/zentavolic/dtvkit/DtvkitGlueClient");
  ExpectNoException("FindClass");
  ASSERT_NE(glue_class, nullptr);
  if (LoadBridge()) {
    ASSERT_EQ(Load(), "");
  }
}

void BridgeTest::TearDown() {
  if (env == nullptr) return;
  // Quiet before the process exits: callbacks end, queued notifications
  // are dropped.
  if (LoadBridge() && !HasFatalFailure()) Disconnect();
  EXPECT_TRUE(torvane::dtvkit::WaitIdle(torvane::testing::Scaled(std::chrono::seconds(10))));
  env->PopLocalFrame(nullptr);
  std::vector<std::string> complaints = Jvm::CheckedJniLines();
  EXPECT_TRUE(complaints.empty()) << complaints.front();
}

std::string BridgeTest::Load() {
  jmethodID load = Static("load", "(Ljava/lang/String;)Ljava/lang/String;");
  jstring path = env->NewStringUTF(DTVJNI_BRIDGE_LIBRARY);
  auto result = static_cast<jstring>(env->CallStaticObjectMethod(glue_class, load, path));
  ExpectNoException("load");
  const char* chars = env->GetStringUTFChars(result, nullptr);
  std::string out = chars;
  env->ReleaseStringUTFChars(result, chars);
  env->DeleteLocalRef(result);
  env->DeleteLocalRef(path);
  return out;
}

jmethodID BridgeTest::Static(const char* name, const char* signature) {
  jmethodID id = env->GetStaticMethodID(glue_class, name, signature);
  ExpectNoException(name);
  return id;
}

void BridgeTest::ExpectNoException(const char* what) {
  if (env->ExceptionCheck()) {
    env->ExceptionDescribe();
    ADD_FAILURE() << "Java exception in " << what;
  }
}

jobject BridgeTest::Connect(int capacity) {
  jmethodID ctor = env->GetMethodID(glue_class, "<init>", "(I)V");
  jobject glue = env->NewObject(glue_class, ctor, capacity);
  ExpectNoException("new glue");
  jobject buffer = nullptr;
  if (capacity >= 0) {
    buffer = env->CallObjectMethod(glue, env->GetMethodID(glue_class, "buffer", "()Ljava/nio/ByteBuffer;"));
    ExpectNoException("buffer");
    env->CallVoidMethod(glue, env->GetMethodID(glue_class, "fill", "(I)V"), 0xEE);
    ExpectNoException("fill");
  }
  env->CallStaticVoidMethod(
      glue_class,
      Static("nativeConnectDtvkit", "(Lorg/zentavolic/dtvkit/DtvkitGlueClient;Ljava/nio/ByteBuffer;)V"), glue,
      buffer);
  ExpectNoException("nativeConnectDtvkit");
  if (buffer != nullptr) env->DeleteLocalRef(buffer);
  return glue;
}

void BridgeTest::Disconnect() {
  env->CallStaticVoidMethod(glue_class, Static("nativeDisconnectDtvkit", "()V"));
  ExpectNoException("nativeDisconnectDtvkit");
}

jstring BridgeTest::NewString(const char16_t* text) {
  if (text == nullptr) return nullptr;
  std::u16string s(text);
  jstring out = env->NewString(reinterpret_cast<const jchar*>(s.data()), static_cast<jsize>(s.size()));
  ExpectNoException("NewString");
  return out;
}

std::string BridgeTest::Request(const char16_t* command, const char16_t* argument, bool* threw) {
  jstring c = NewString(command);
  jstring a = NewString(argument);
  auto answer = static_cast<jstring>(env->CallStaticObjectMethod(
      glue_class, Static("nativeRequest", "(Ljava/lang/String;Ljava/lang/String;)Ljava/lang/String;"), c, a));
  if (threw != nullptr) {
    *threw = env->ExceptionCheck();
    env->ExceptionClear();
  } else {
    ExpectNoException("nativeRequest");
  }
  std::string out = "<null>";
  if (answer != nullptr) {
    const char* chars = env->GetStringUTFChars(answer, nullptr);
    out = chars;
    env->ReleaseStringUTFChars(answer, chars);
    env->DeleteLocalRef(answer);
  }
  if (c) env->DeleteLocalRef(c);
  if (a) env->DeleteLocalRef(a);
  return out;
}

void BridgeTest::SetRegion(int region) {
  env->CallStaticVoidMethod(glue_class, Static("native_setRegionId", "(I)V"), region);
  ExpectNoException("native_setRegionId");
}

void BridgeTest::EnableListener(bool enable) {
  env->CallStaticVoidMethod(glue_class, Static("native_enablePidListener", "(Z)V"),
                            static_cast<jboolean>(enable));
  ExpectNoException("native_enablePidListener");
}

int BridgeTest::CreateFilter(int pid) {
  jint r = env->CallStaticIntMethod(glue_class, Static("native_createPesFilter", "(I)I"), pid);
  ExpectNoException("native_createPesFilter");
  return r;
}

bool BridgeTest::DestroyFilter(int pid) {
  jboolean r = env->CallStaticBooleanMethod(glue_class, Static("native_destroyPesFilter", "(I)Z"), pid);
  ExpectNoException("native_destroyPesFilter");
  return r != JNI_FALSE;
}

bool BridgeTest::IsdbtSupport() {
  jboolean r = env->CallStaticBooleanMethod(glue_class, Static("nativeIsdbtSupport", "()Z"));
  ExpectNoException("nativeIsdbtSupport");
  return r != JNI_FALSE;
}

void BridgeTest::SetStatic(const char* field, const char* value) {
  jfieldID id = env->GetStaticFieldID(glue_class, field, "Ljava/lang/String;");
  jstring v = env->NewStringUTF(value);
  env->SetStaticObjectField(glue_class, id, v);
  env->DeleteLocalRef(v);
  ExpectNoException(field);
}

void BridgeTest::SetStatic(const char* field, bool value) {
  jfieldID id = env->GetStaticFieldID(glue_class, field, "Z");
  env->SetStaticBooleanField(glue_class, id, static_cast<jboolean>(value));
  ExpectNoException(field);
}

std::vector<Record> BridgeTest::TakeRecords(size_t n, std::chrono::milliseconds bound) {
  jmethodID count = Static("recordCount", "()I");
  torvane::testing::WaitUntil(
      [&] {
        jint c = env->CallStaticIntMethod(glue_class, count);
        ExpectNoException("recordCount");
        return static_cast<size_t>(c) >= n;
      },
      torvane::testing::Scaled(bound));
  auto array = static_cast<jobjectArray>(
      env->CallStaticObjectMethod(glue_class, Static("takeRecords", "()[Ljava/lang/String;")));
  ExpectNoException("takeRecords");
  std::vector<Record> out;
  for (jsize i = 0; i < env->GetArrayLength(array); ++i) {
    auto s = static_cast<jstring>(env->GetObjectArrayElement(array, i));
    const char* chars = env->GetStringUTFChars(s, nullptr);
    std::string text = chars;
    env->ReleaseStringUTFChars(s, chars);
    env->DeleteLocalRef(s);
    Record r;
    size_t open = text.find('('), at = text.rfind(")@");
    r.name = text.substr(0, open);
    r.args = text.substr(open + 1, at - open - 1);
    r.thread = text.substr(at + 2);
    out.push_back(r);
  }
  env->DeleteLocalRef(array);
  return out;
}

std::vector<Record> BridgeTest::Deliver() {
  EXPECT_TRUE(torvane::dtvkit::WaitIdle(torvane::testing::Scaled(std::chrono::seconds(10))));
  return TakeRecords();
}

}  // namespace torvane::dtvjni::testing
