/*
 * Calls one Java class through JNI and turns the results into C++ values. The caller sets env and
 * glue_class first and stays on the thread that env belongs to. Methods are looked up by name at
 * each call, and Check follows, so that a pending exception is cleared and passed to OnJavaError
 * before more JNI work. Callbacks travel the other way: the Java class records them as text, and
 * TakeRecords polls for them and splits each into a Record.
 */
#include "glue_driver.h"

#include <torvane/testing/watchdog.h>

#include <cstdio>

namespace torvane::dtvjni::testing {

std::string GlueDriver::Load(const std::string& library) {
  jmethodID load = Static("load", "(Ljava/lang/String;)Ljava/lang/String;");
  jstring path = env->NewStringUTF(library.c_str());
  auto result = static_cast<jstring>(env->CallStaticObjectMethod(glue_class, load, path));
  Check("load");
  const char* chars = env->GetStringUTFChars(result, nullptr);
  // Copied before the release, after which the characters may no longer be read.
  std::string out = chars;
  env->ReleaseStringUTFChars(result, chars);
  env->DeleteLocalRef(result);
  env->DeleteLocalRef(path);
  return out;
}

// The signature must match the Java declaration exactly; otherwise the lookup raises
// NoSuchMethodError, which Check reports under this name.
jmethodID GlueDriver::Static(const char* name, const char* signature) {
  jmethodID id = env->GetStaticMethodID(glue_class, name, signature);
  Check(name);
  return id;
}

// Call it straight after a JNI call, because few JNI functions may run with an exception pending.
// The exception is already cleared when OnJavaError runs, so an override may use JNI.
void GlueDriver::Check(const char* what) {
  if (env->ExceptionCheck()) {
    env->ExceptionDescribe();  // prints and clears
    OnJavaError(what);
  }
}

// Only prints; a subclass that must fail its run has to record the error itself.
void GlueDriver::OnJavaError(const char* what) { fprintf(stderr, "Java exception in %s\n", what); }

// Returns a local reference that the caller owns. With a negative capacity the buffer stays null
// and the native receives null in its place.
jobject GlueDriver::Connect(int capacity) {
  jmethodID ctor = env->GetMethodID(glue_class, "<init>", "(I)V");
  jobject glue = env->NewObject(glue_class, ctor, capacity);
  Check("new glue");
  jobject buffer = nullptr;
  if (capacity >= 0) {
    buffer = env->CallObjectMethod(glue, env->GetMethodID(glue_class, "buffer", "()Ljava/nio/ByteBuffer;"));
    Check("buffer");
    // Filled before the native call, so the pattern cannot overwrite what the bridge puts there on
    // connecting.
    env->CallVoidMethod(glue, env->GetMethodID(glue_class, "fill", "(I)V"), 0xEE);
    Check("fill");
  }
  env->CallStaticVoidMethod(
      glue_class,
      Static("nativeConnectDtvkit", "(Lorg/zentavolic/dtvkit/DtvkitGlueClient;Ljava/nio/ByteBuffer;)V"), glue,
      buffer);
  Check("nativeConnectDtvkit");
  if (buffer != nullptr) env->DeleteLocalRef(buffer);
  return glue;
}

void GlueDriver::Disconnect() {
  env->CallStaticVoidMethod(glue_class, Static("nativeDisconnectDtvkit", "()V"));
  Check("nativeDisconnectDtvkit");
}

// Null text gives a null Java string, which lets Request pass null arguments to the native. The
// text ends at its first NUL character.
jstring GlueDriver::NewString(const char16_t* text) {
  if (text == nullptr) return nullptr;
  std::u16string s(text);
  jstring out = env->NewString(reinterpret_cast<const jchar*>(s.data()), static_cast<jsize>(s.size()));
  Check("NewString");
  return out;
}

std::string GlueDriver::Request(const char16_t* command, const char16_t* argument, bool* threw) {
  jstring c = NewString(command);
  jstring a = NewString(argument);
  auto answer = static_cast<jstring>(env->CallStaticObjectMethod(
      glue_class, Static("nativeRequest", "(Ljava/lang/String;Ljava/lang/String;)Ljava/lang/String;"), c, a));
  // A caller that passes threw expects a possible exception: it is noted and cleared without
  // OnJavaError. Otherwise it counts as an error through Check.
  if (threw != nullptr) {
    *threw = env->ExceptionCheck();
    env->ExceptionClear();
  } else {
    Check("nativeRequest");
  }
  // Keeps a null answer apart from an empty one.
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

void GlueDriver::SetRegion(int region) {
  env->CallStaticVoidMethod(glue_class, Static("native_setRegionId", "(I)V"), region);
  Check("native_setRegionId");
}

void GlueDriver::EnableListener(bool enable) {
  env->CallStaticVoidMethod(glue_class, Static("native_enablePidListener", "(Z)V"),
                            static_cast<jboolean>(enable));
  Check("native_enablePidListener");
}

int GlueDriver::CreateFilter(int pid) {
  jint r = env->CallStaticIntMethod(glue_class, Static("native_createPesFilter", "(I)I"), pid);
  Check("native_createPesFilter");
  return r;
}

bool GlueDriver::DestroyFilter(int pid) {
  jboolean r = env->CallStaticBooleanMethod(glue_class, Static("native_destroyPesFilter", "(I)Z"), pid);
  Check("native_destroyPesFilter");
  return r != JNI_FALSE;
}

bool GlueDriver::IsdbtSupport() {
  jboolean r = env->CallStaticBooleanMethod(glue_class, Static("nativeIsdbtSupport", "()Z"));
  Check("nativeIsdbtSupport");
  return r != JNI_FALSE;
}

// A string literal selects this overload rather than the bool one, since turning a pointer into
// bool is the weaker conversion.
void GlueDriver::SetStatic(const char* field, const char* value) {
  jfieldID id = env->GetStaticFieldID(glue_class, field, "Ljava/lang/String;");
  jstring v = env->NewStringUTF(value);
  env->SetStaticObjectField(glue_class, id, v);
  env->DeleteLocalRef(v);
  Check(field);
}

void GlueDriver::SetStatic(const char* field, bool value) {
  jfieldID id = env->GetStaticFieldID(glue_class, field, "Z");
  env->SetStaticBooleanField(glue_class, id, static_cast<jboolean>(value));
  Check(field);
}

// The outcome of the wait is ignored: after the time limit it takes whatever is there, so callers
// must check the size. With n = 0 the first poll succeeds at once.
std::vector<Record> GlueDriver::TakeRecords(size_t n, std::chrono::milliseconds bound) {
  jmethodID count = Static("recordCount", "()I");
  torvane::testing::WaitUntil(
      [&] {
        jint c = env->CallStaticIntMethod(glue_class, count);
        Check("recordCount");
        return static_cast<size_t>(c) >= n;
      },
      torvane::testing::Scaled(bound));
  auto array = static_cast<jobjectArray>(
      env->CallStaticObjectMethod(glue_class, Static("takeRecords", "()[Ljava/lang/String;")));
  Check("takeRecords");
  std::vector<Record> out;
  for (jsize i = 0; i < env->GetArrayLength(array); ++i) {
    auto s = static_cast<jstring>(env->GetObjectArrayElement(array, i));
    const char* chars = env->GetStringUTFChars(s, nullptr);
    std::string text = chars;
    env->ReleaseStringUTFChars(s, chars);
    // Freed in each round, so that a long array does not pile up local references.
    env->DeleteLocalRef(s);
    Record r;
    // The form is name(args)@thread. Searching for the first "(" and the last ")@" lets the
    // arguments hold brackets: "f(a(b))@main" has them at 1 and 6, giving "f", "a(b)" and "main".
    size_t open = text.find('('), at = text.rfind(")@");
    r.name = text.substr(0, open);
    r.args = text.substr(open + 1, at - open - 1);
    r.thread = text.substr(at + 2);
    out.push_back(r);
  }
  env->DeleteLocalRef(array);
  return out;
}

}  // namespace torvane::dtvjni::testing
