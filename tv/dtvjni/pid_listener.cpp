// The transport-stream listener thread "pid_run" and the PES filter natives:
// packets of a PID with a filter go to it, the others to the Java buffer.
#define LOG_TAG "marvossa"

#include <fmq/AidlMessageQueue.h>
#include <fmq/EventFlag.h>
#include <jni.h>
#include <log/log.h>
#include <pthread.h>
#include <unistd.h>

#include "bridge.h"

namespace torvane::dtvjni {
namespace {

using Queue = android::AidlMessageQueue<int8_t, aidl::android::hardware::common::fmq::SynchronizedReadWrite>;
constexpr int kPacket = QvPesFilter::kTsPacketSize;
constexpr uint32_t kReadNotification = 2;   // this reader's bit, after a read
constexpr uint32_t kWriteNotification = 1;  // the server's bit, after a write
constexpr int64_t kReadTimeoutNs = 5000000000LL;

// The filter callback, on the listener thread inside a feed.
void postPesFilterData(void* /*user_data*/, int pid, const uint8_t* data, int length) {
  ScopedJniEnv scoped;
  JNIEnv* env = scoped.get();
  if (env == nullptr) return;
  ALOGD("postPesFilterDat pid %d, len %d", pid, length);
  jbyteArray array = env->NewByteArray(length);
  if (array == nullptr) {
    CheckCallback(env, "NewByteArray");
    ALOGE("%s: create read buffer error", "postPesFilterData");
    return;
  }
  env->SetByteArrayRegion(array, 0, length, reinterpret_cast<const jbyte*>(data));
  jobject glue = TakeGlue(env);
  if (glue != nullptr) {
    env->CallVoidMethod(glue, gCallbacks.notifyPesFilterData, pid, length, array);
    CheckCallback(env, "notifyPesFilterData");
    env->DeleteLocalRef(glue);
  }
  env->DeleteLocalRef(array);
}

}  // namespace

PesFilterTable& FilterTable() {
  static PesFilterTable* table = new PesFilterTable(&postPesFilterData, nullptr);  // lives until unload
  return *table;
}

jint createPesFilter(JNIEnv*, jclass, jint pid) { return FilterTable().Create(pid); }

jboolean destroyPesFilter(JNIEnv*, jclass, jint pid) {
  if (!FilterTable().Destroy(pid)) {
    ALOGE("PES Filter PID: %d, not create", pid);
    return JNI_FALSE;
  }
  return JNI_TRUE;
}

}  // namespace torvane::dtvjni

using namespace torvane::dtvjni;

void* DTVKitClientJni::pid_run(void*) {
  ALOGD("Enter pid_run");
  pthread_setname_np(pthread_self(), "pid_run");
  // Ended before the line, so that whoever reads it may start another.
  if (mInstance == nullptr) {
    ListenerEnded();
    ALOGE("mInstance null");
    return nullptr;
  }
  QueueDescriptor desc;
  mInstance->getQueue(&desc);
  // The queue and its event flag live as long as the thread, which runs
  // until the process ends.
  auto* queue = new Queue(desc, false);
  std::atomic<uint32_t>* word = queue->isValid() ? queue->getEventFlagWord() : nullptr;
  android::hardware::EventFlag* flag = nullptr;
  if (word == nullptr || android::hardware::EventFlag::createEventFlag(word, &flag) != android::OK) {
    delete queue;
    ListenerEnded();
    ALOGE("get fwAddr null");
    return nullptr;
  }
  ALOGD("fmq %p, fwAddr %p, efGroup %p\n", queue, word, flag);

  static uint8_t packet[kPacket];  // the listener's packet buffer
  for (;;) {
    if (!gJNIReady) {
      ALOGE("gJNIReady not ready!");
      sleep(1);
      continue;
    }
    if (!gPidListenerEnabled) {
      sleep(1);
      continue;
    }
    if (queue->availableToRead() == 0) {
      usleep(100 * 1000);
      continue;
    }
    if (!queue->readBlocking(reinterpret_cast<int8_t*>(packet), kPacket, kReadNotification,
                             kWriteNotification, kReadTimeoutNs, flag)) {
      ALOGE("fmq read failed!");
      continue;
    }
    const int pid = ((packet[1] & 0x1F) << 8) | packet[2];
    if (FilterTable().Feed(pid, packet, kPacket)) continue;
    ScopedJniEnv scoped;
    JNIEnv* env = scoped.get();
    if (env == nullptr) continue;
    jobject glue = TakeGlue(env, packet);
    if (glue == nullptr) continue;
    env->CallVoidMethod(glue, gCallbacks.notifyPidFilterData);
    CheckCallback(env, "notifyPidFilterData");
    env->DeleteLocalRef(glue);
  }
}
