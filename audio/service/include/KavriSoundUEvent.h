// The kernel uevent listener of the AI sound mode: a netlink uevent socket,
// an epoll set and one thread that hands every field holding
// "AI_SOUND_MODE" to a callback. Log tag "KavriSoundUEvent".
#pragma once

#include <pthread.h>
#include <sys/epoll.h>

#include <atomic>
#include <cstddef>
#include <mutex>
#include <string>

class KavriSoundUEvent {
 public:
  using Callback = int (*)(void* context, const std::string& message);
  static constexpr size_t kMaxMessage = 2048;  // a message this long or longer is dropped

  KavriSoundUEvent();
  ~KavriSoundUEvent();  // closes
  KavriSoundUEvent(const KavriSoundUEvent&) = delete;
  KavriSoundUEvent& operator=(const KavriSoundUEvent&) = delete;

  // True when the listener runs. While it runs a second open keeps it (no
  // second thread or socket) and answers true.
  bool open(void* context, Callback callback);
  // Stops the thread and closes the descriptors; nothing when closed.
  void close();
  bool isOpen();

  // The field walk of one message: buffer holds `length` received bytes and
  // two more, which it zeroes; every field up to the first empty one that
  // holds "AI_SOUND_MODE" goes to the callback, from the match on.
  static void dispatchFields(char* buffer, size_t length, Callback callback, void* context);

 private:
  static void* threadEntry(void* self);
  void threadLoop();
  void processUEvent();
  static void signalHandler(int signal);
  void closeDescriptors();

  int mEpollFd = -1;
  int mUeventFd = -1;
  pthread_t mThread{};
  bool mThreadRunning = false;
  std::atomic<bool> mExit{false};
  epoll_event mEvents[16]{};
  Callback mCallback = nullptr;
  void* mContext = nullptr;
  // Written by close: the wait ends at once whatever the thread was doing
  // when SIGUSR1 came.
  int mWakeFd = -1;
  std::mutex mLock;  // open and close
};
