// Listens for kernel uevents on its own thread and passes fields that contain a fixed key to a
// callback. open() sets up the socket, an epoll set and a wake descriptor before it starts the
// thread; close() wakes the thread, joins it and then closes them. mLock covers opening and
// closing, while the thread itself reads the descriptors and callback without it. The callback
// runs on that thread, so it must not call open(), close() or isOpen(): close() holds the lock
// while it waits for the thread.
#define LOG_TAG "KavriSoundUEvent"

#include "KavriSoundUEvent.h"

#include <cutils/uevent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "kavrisound_log.h"

namespace {
constexpr int kReceiveBuffer = 64 * 1024;
constexpr const char kMatch[] = "AI_SOUND_MODE";
}  // namespace

KavriSoundUEvent::KavriSoundUEvent() = default;

KavriSoundUEvent::~KavriSoundUEvent() { close(); }

// Empty on purpose: with a handler installed, SIGUSR1 interrupts epoll_wait() instead of ending
// the process.
void KavriSoundUEvent::signalHandler(int /*signal*/) {}

bool KavriSoundUEvent::isOpen() {
  std::lock_guard<std::mutex> lock(mLock);
  return mThreadRunning;
}

void KavriSoundUEvent::closeDescriptors() {
  if (mUeventFd >= 0) ::close(mUeventFd);
  if (mEpollFd >= 0) ::close(mEpollFd);
  if (mWakeFd >= 0) ::close(mWakeFd);
  // Set to -1 so that a second call, such as close() followed by the destructor, does not close a
  // number that has since been reused.
  mUeventFd = mEpollFd = mWakeFd = -1;
}

bool KavriSoundUEvent::open(void* context, Callback callback) {
  std::lock_guard<std::mutex> lock(mLock);
  // A second open() reports success but keeps the first callback and context.
  if (mThreadRunning) {
    KS_LOGW("listener already running, kept");
    return true;
  }
  struct sigaction action = {};
  action.sa_handler = signalHandler;
  sigemptyset(&action.sa_mask);
  sigaction(SIGUSR1, &action, nullptr);

  mUeventFd = uevent_open_socket(kReceiveBuffer, true);
  if (mUeventFd < 0) {
    KS_LOGE("uevent_open_socket failed. error:%s", strerror(errno));
    closeDescriptors();
    return false;
  }
  int flags = fcntl(mUeventFd, F_GETFL);
  // Non-blocking, so a receive with nothing queued returns at once and cannot hold up close().
  if (flags < 0 || fcntl(mUeventFd, F_SETFL, flags | O_NONBLOCK) < 0) {
    KS_LOGE("fcntl ueventFd_ failed.");
    closeDescriptors();
    return false;
  }
  mEpollFd = epoll_create1(EPOLL_CLOEXEC);
  if (mEpollFd < 0) {
    KS_LOGE("epoll_create failed.");
    closeDescriptors();
    return false;
  }
  // A signal that lands between the thread's exit test and epoll_wait() would be lost. A write to
  // this descriptor stays readable, so the wait still returns.
  mWakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  epoll_event ev = {};
  ev.events = EPOLLIN;
  ev.data.fd = mUeventFd;
  epoll_event wake = {};
  wake.events = EPOLLIN;
  wake.data.fd = mWakeFd;
  if (mWakeFd < 0 || epoll_ctl(mEpollFd, EPOLL_CTL_ADD, mUeventFd, &ev) != 0 ||
      epoll_ctl(mEpollFd, EPOLL_CTL_ADD, mWakeFd, &wake) != 0) {
    KS_LOGE("epoll_ctl failed.");
    closeDescriptors();
    return false;
  }
  // Set before the thread is created, because the thread uses these fields without the lock.
  mCallback = callback;
  mContext = context;
  mExit.store(false);
  if (pthread_create(&mThread, nullptr, threadEntry, this) != 0) {
    KS_LOGE("create thread failed");
    closeDescriptors();
    return false;
  }
  mThreadRunning = true;
  return true;
}

void KavriSoundUEvent::close() {
  std::lock_guard<std::mutex> lock(mLock);
  if (mThreadRunning) {
    mExit.store(true);
    uint64_t one = 1;
    if (write(mWakeFd, &one, sizeof one) != sizeof one) KS_LOGW("wake write failed: %s", strerror(errno));
    pthread_kill(mThread, SIGUSR1);
    pthread_join(mThread, nullptr);
    mThread = pthread_t{};
    mThreadRunning = false;
  }
  // Closed after the join, so the thread cannot use a descriptor that is gone.
  closeDescriptors();
}

void* KavriSoundUEvent::threadEntry(void* self) {
  static_cast<KavriSoundUEvent*>(self)->threadLoop();
  return nullptr;
}

void KavriSoundUEvent::threadLoop() {
  KS_LOGI("enter KavriSoundUEvent thread");
  while (!mExit.load()) {
    int n = epoll_wait(mEpollFd, mEvents, static_cast<int>(sizeof mEvents / sizeof mEvents[0]), -1);
    // An interrupted wait returns -1 and leads back to the exit test.
    if (n <= 0) {
      if (!mExit.load()) KS_LOGE("epoll_wait fails.");
      continue;
    }
    for (int i = 0; i < n && !mExit.load(); ++i) {
      if ((mEvents[i].events & EPOLLIN) && mEvents[i].data.fd == mUeventFd) processUEvent();
    }
  }
  KS_LOGI("exit KavriSoundUEvent thread");
}

void KavriSoundUEvent::processUEvent() {
  // Two bytes beyond the largest message leave room for the terminators that dispatchFields()
  // writes.
  char buffer[kMaxMessage + 2] = {};
  ssize_t n = uevent_kernel_multicast_recv(mUeventFd, buffer, kMaxMessage);
  // A message that fills the buffer may have been cut short, so it is dropped.
  if (n <= 0 || static_cast<size_t>(n) >= kMaxMessage) return;
  dispatchFields(buffer, static_cast<size_t>(n), mCallback, mContext);
}

// Walks fields separated by zero bytes; the buffer must have two writable bytes after length. For
// "change@/x", then "AI_SOUND_MODE=2", the first field is skipped and the second is passed on.
// Text before the key is left out, and an empty field ends the walk.
void KavriSoundUEvent::dispatchFields(char* buffer, size_t length, Callback callback, void* context) {
  buffer[length] = '\0';
  buffer[length + 1] = '\0';
  const char* field = buffer;
  const char* end = buffer + length + 1;
  while (field < end && *field != '\0') {
    size_t len = strlen(field);
    if (const char* match = strstr(field, kMatch)) {
      std::string message(match, field + len);
      if (callback != nullptr) callback(context, message);
    }
    field += len + 1;
  }
}
