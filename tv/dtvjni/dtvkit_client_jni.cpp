// Connects to the DTV server through the client library, forwards requests, and turns what the
// server sends back into calls on the Java glue object. The constructor registers the object as
// the library's listener, after which messages arrive through notify and state changes through
// notifyServerState. Subtitle messages have their shared memory mapped, then pass to
// postSubtitleData, where DecideSubtitle picks the callback; DVB events go out directly. Each path
// into Java takes a scoped environment, then a local glue reference from TakeGlue, makes the call
// outside the glue lock and clears a pending exception.
#define LOG_TAG "marvossa"

#include "dtvkit_client_jni.h"

#include <log/log.h>
#include <sys/mman.h>
#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <memory>

#include "bridge.h"
#include "subtitle_dispatch.h"

using torvane::dtvjni::CheckCallback;
using torvane::dtvjni::gCallbacks;
using torvane::dtvjni::NewJavaString;
using torvane::dtvjni::ScopedJniEnv;
using torvane::dtvjni::SubtitleCall;
using torvane::dtvjni::TakeGlue;

DTVKitServerClientJni::DTVKitServerClientJni() {
  mClient = DTVKitAidlClient::connect(DTVKIT_CONNECT_DEFAULT);
  if (mClient == nullptr) {
    ALOGE("no DTV server client: requests answer \"\", no notifications or packets");
    return;
  }
  // The library keeps this shared pointer; its deleter holds a strong
  // reference, so RefBase stays the object's one owner.
  android::sp<DTVKitServerClientJni> self(this);
  // The deleter's copy of self outlives the constructor. Without it the strong count would fall
  // from 1 to 0 when the local self goes, and RefBase would delete the object while new is still
  // building it.
  std::shared_ptr<DTVKitListener> listener(static_cast<DTVKitListener*>(this),
                                           [self](DTVKitListener*) mutable { self.clear(); });
  mClient->setListener(listener);
}

DTVKitServerClientJni::~DTVKitServerClientJni() { mClient.clear(); }

std::string DTVKitServerClientJni::request(const std::string& command, const std::string& argument) {
  if (mClient == nullptr) {
    ALOGE("request %s: no DTV server client", command.c_str());
    return std::string();
  }
  return mClient->request(command, argument);
}

int DTVKitServerClientJni::getQueue(QueueDescriptor* desc) {
  ALOGD("Enter getQueue");
  if (mClient == nullptr) {
    ALOGE("getQueue: no DTV server client");
    return -1;
  }
  return mClient->getQueue(desc);
}

// mLock is held through the Java call, so messages reach Java one after another. The mutex is not
// recursive: a Java callback must not lead back into notify on the same thread.
void DTVKitServerClientJni::notify(const parcel_s& parcel) {
  std::lock_guard<std::mutex> lock(mLock);
  ALOGD("notify msgType = %d  this:%p", parcel.msgType, this);
  // An early way out that spares the mapping; TakeGlue tests the flag again under the glue lock,
  // because a disconnect can come in between.
  if (!gJNIReady) {
    ALOGE("notify gJNIReady false");
    return;
  }
  if (parcel.msgType == 1) {
    if (parcel.bodyInt.size() < 6) {
      ALOGE("subtitle message with %zu integers (6 needed) dropped", parcel.bodyInt.size());
      return;
    }
    const int32_t* ints = parcel.bodyInt.data();
    if (ints[0] == 0 || ints[1] == 0) {
      postSubtitleData(ints, nullptr, 0);
      return;
    }
    const int64_t required = torvane::dtvjni::BitmapBytes(ints[0], ints[1]);
    const int required_shown = static_cast<int>(required < 0 ? 0 : std::min<int64_t>(required, INT32_MAX));
    if (parcel.mem_size <= 0) {
      ALOGE("Invalid memory size: %lld, required:%d", static_cast<long long>(parcel.mem_size),
            required_shown);
      return;
    }
    // Where size_t has 32 bits, 5368709120 bytes would turn into 1073741824 in the cast; with 64
    // bits the test is never true.
    if (static_cast<uint64_t>(parcel.mem_size) > SIZE_MAX) {
      ALOGE("subtitle region of %lld bytes cannot be mapped here: dropped",
            static_cast<long long>(parcel.mem_size));
      return;
    }
    size_t size = static_cast<size_t>(parcel.mem_size);
    // Pages past the end of a file would fault when read: map what it holds.
    struct stat st;
    // A regular file of 4096 bytes behind a claimed 8192 is mapped as 4096. Other descriptors,
    // such as an ashmem device, do not give their size in st_size and keep the claimed one.
    if (fstat(parcel.mem_fd, &st) == 0 && S_ISREG(st.st_mode) && static_cast<uint64_t>(st.st_size) < size) {
      ALOGE("subtitle region of %lld bytes holds only %lld: cut", static_cast<long long>(parcel.mem_size),
            static_cast<long long>(st.st_size));
      size = static_cast<size_t>(st.st_size);
      if (size == 0) return;
    }
    ALOGD("SUBB 2  size :%lld    fd :%d ", static_cast<long long>(parcel.mem_size), parcel.mem_fd);
    void* region = mmap(nullptr, size, PROT_READ, MAP_SHARED, parcel.mem_fd, 0);
    if (region == MAP_FAILED) {
      ALOGE("mmap failed: %s", strerror(errno));
      return;
    }
    // The mapping must last until this returns; Java receives copies, so it can be removed right
    // after.
    postSubtitleData(ints, static_cast<const uint8_t*>(region), size);
    if (munmap(region, size) != 0) ALOGE("munmap failed: %s", strerror(errno));
    return;
  }
  if (parcel.msgType == 0) {
    if (parcel.bodyString.size() < 2 || parcel.bodyInt.empty()) {
      ALOGE("DVB event with %zu strings and %zu integers (2 and 1 needed) dropped", parcel.bodyString.size(),
            parcel.bodyInt.size());
      return;
    }
    ScopedJniEnv env;
    if (env.get() == nullptr) return;
    jobject glue = TakeGlue(env.get());
    if (glue == nullptr) return;
    jstring event = NewJavaString(env.get(), parcel.bodyString[0]);
    jstring data = NewJavaString(env.get(), parcel.bodyString[1]);
    // A null string means NewString left an exception pending, and Java must not be called with
    // one; the else branch clears it.
    if (event != nullptr && data != nullptr) {
      env.get()->CallVoidMethod(glue, gCallbacks.notifyDvbCallback, event, data, parcel.bodyInt[0]);
      CheckCallback(env.get(), "notifyDvbCallback");
    } else {
      CheckCallback(env.get(), "notifyDvbCallback strings");
    }
    env.get()->DeleteLocalRef(data);
    env.get()->DeleteLocalRef(event);
    env.get()->DeleteLocalRef(glue);
  }
}

void DTVKitServerClientJni::postSubtitleData(const int32_t ints[6], const uint8_t* region,
                                             size_t region_size) {
  torvane::dtvjni::SubtitleDecision d = torvane::dtvjni::DecideSubtitle(ints, region, region_size);
  if (d.call == SubtitleCall::kNone) {
    ALOGE("subtitle %dx%d (region %zu bytes) dropped: %s", ints[0], ints[1], region_size, d.reason);
    return;
  }
  if (d.call == SubtitleCall::kMixVideoEvent) {
    postMixVideoEvent(d.args[0]);
    return;
  }
  if (d.text_cut) ALOGE("caption text without NUL in its %zu-byte region: cut at its end", region_size);
  ScopedJniEnv scoped;
  JNIEnv* env = scoped.get();
  if (env == nullptr) return;
  jobject glue = TakeGlue(env);
  if (glue == nullptr) return;
  jobject array = nullptr;  // the int array or the caption string
  if (d.pixels != nullptr) {
    jintArray pixels = env->NewIntArray(d.pixel_count);
    if (pixels != nullptr) {
      env->SetIntArrayRegion(pixels, 0, d.pixel_count, reinterpret_cast<const jint*>(d.pixels));
    }
    array = pixels;
  } else if (d.text != nullptr) {
    array = NewJavaString(env, d.text, d.text_length);
  }
  // Null is also a valid array, when the decision has neither pixels nor text; only a wanted array
  // that could not be made drops the subtitle.
  if ((d.pixels != nullptr || d.text != nullptr) && array == nullptr) {
    CheckCallback(env, "subtitle array");
    ALOGE("subtitle dropped: no Java memory for its %s", d.pixels ? "pixels" : "text");
    env->DeleteLocalRef(glue);
    return;
  }
  const int32_t* a = d.args;
  // The arguments pass through C varargs, unchecked against the Java method: their number and
  // types must match the signatures in kCallbacks, six integers and an array for the plain form,
  // seven and an array for the Ex form.
  switch (d.call) {
    case SubtitleCall::kSubtitle:
      env->CallVoidMethod(glue, gCallbacks.notifySubtitleCallback, a[0], a[1], a[2], a[3], a[4], a[5], array);
      CheckCallback(env, "notifySubtitleCallback");
      break;
    case SubtitleCall::kSubtitleEx:
      env->CallVoidMethod(glue, gCallbacks.notifySubtitleCallbackEx, a[0], a[1], a[2], a[3], a[4], a[5], a[6],
                          array);
      CheckCallback(env, "notifySubtitleCallbackEx");
      break;
    case SubtitleCall::kCaption:
      env->CallVoidMethod(glue, gCallbacks.notifyCCSubtitleCallbackEx,
                          static_cast<jboolean>(array != nullptr), array, a[0]);
      CheckCallback(env, "notifyCCSubtitleCallbackEx");
      break;
    default:
      break;
  }
  // Needed on a thread that was attached before: no detach follows there to free local references.
  // array may be null, which DeleteLocalRef ignores.
  env->DeleteLocalRef(array);
  env->DeleteLocalRef(glue);
}

void DTVKitServerClientJni::postMixVideoEvent(int event) {
  ScopedJniEnv env;
  if (env.get() == nullptr) return;
  jobject glue = TakeGlue(env.get());
  if (glue == nullptr) return;
  env.get()->CallVoidMethod(glue, gCallbacks.notifyMixVideoEventCallback, event);
  CheckCallback(env.get(), "notifyMixVideoEventCallback");
  env.get()->DeleteLocalRef(glue);
}

// Does not take mLock, so it can run while notify is delivering a message.
void DTVKitServerClientJni::notifyServerState(int state) {
  ScopedJniEnv env;
  if (env.get() == nullptr) return;
  jobject glue = TakeGlue(env.get());
  if (glue == nullptr) return;
  env.get()->CallVoidMethod(glue, gCallbacks.notifyServerStateCallback, state);
  CheckCallback(env.get(), "notifyServerStateCallback");
  env.get()->DeleteLocalRef(glue);
}
