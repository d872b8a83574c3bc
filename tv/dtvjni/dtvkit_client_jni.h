// The bridge's client of the DTV server: one process-wide singleton, made
// once, that connects through the DTV client library, forwards requests and
// turns the server's notifications into Java callbacks.
#pragma once

#include <DTVKitAidlClient.h>
#include <utils/RefBase.h>
#include <utils/StrongPointer.h>

#include <cstdint>
#include <mutex>
#include <string>

class DTVKitClientJni : public virtual android::RefBase {
 public:
  using QueueDescriptor = DTVKitAidlClient::QueueDescriptor;

  virtual ~DTVKitClientJni() {}
  virtual std::string request(const std::string& command, const std::string& argument) = 0;
  virtual void setAfd(int afd, int mode) = 0;
  virtual void setSubtitleFlag(int flag) = 0;
  virtual int getQueue(QueueDescriptor* desc) = 0;

  // Makes the singleton (once), starts the listener thread, returns it.
  static DTVKitClientJni* GetInstance();
  static void once_run();
  // Body of the listener thread "pid_run".
  static void* pid_run(void* unused);

  static DTVKitClientJni* mInstance;
};

class DTVKitServerClientJni : public DTVKitClientJni, public DTVKitListener {
 public:
  DTVKitServerClientJni();
  ~DTVKitServerClientJni() override;
  std::string request(const std::string& command, const std::string& argument) override;
  void setAfd(int, int) override {}
  void setSubtitleFlag(int) override {}
  int getQueue(QueueDescriptor* desc) override;
  void notify(const parcel_s& parcel) override;
  void notifyServerState(int state) override;

 private:
  void postSubtitleData(const int32_t ints[6], const uint8_t* region, size_t region_size);
  void postMixVideoEvent(int event);

  std::mutex mLock;  // one notification at a time
  android::sp<DTVKitAidlClient> mClient;
};
