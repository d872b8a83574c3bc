// The caption data server's binder service. The hosting process creates one
// with ndk::SharedRefBase::make<CCDataServer>() (never otherwise: death
// notifications take references to it) and registers it under
// ICCDataServer::descriptor + "/default"; calls arrive on its binder threads.
//
// A client connects, prepares its two byte queues (the reading queue
// carries client-to-server bytes, the writing queue server-to-client bytes),
// registers a callback so that its death is noticed, and then exchanges the
// messages of ds_message.h through the queues. Connection ids are opaque,
// never reused, and known only to the process (pid and uid) that connected.
#pragma once

#include <aidl/vendor/torvane/hardware/ccdataserver/BnCCDataServer.h>
#include <aidl/vendor/torvane/hardware/ccdataserver/ICCDataCallback.h>
#include <android/binder_auto_utils.h>

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

#include "ccdataserver/ds_message.h"

namespace aidl::vendor::torvane::hardware::ccdataserver {

class CCDataService;

class DS_EXPORT CCDataServer : public BnCCDataServer {
 public:
  using MQDesc = ::aidl::android::hardware::common::fmq::MQDescriptor<
      int8_t, ::aidl::android::hardware::common::fmq::SynchronizedReadWrite>;

  CCDataServer();
  ~CCDataServer() override;

  ::ndk::ScopedAStatus connect(int64_t* id) override;
  ::ndk::ScopedAStatus disconnect(int64_t id, int32_t* result) override;
  ::ndk::ScopedAStatus prepareForReading(int64_t id, int32_t size, MQDesc* desc, int32_t* result) override;
  ::ndk::ScopedAStatus prepareForWriting(int64_t id, int32_t size, MQDesc* desc, int32_t* result) override;
  ::ndk::ScopedAStatus setCallback(int64_t id, const std::shared_ptr<ICCDataCallback>& callback) override;

  // Unlinks and drops the callback of a connection.
  void rmCallback(int64_t id);
  // Removes every connection whose callback's binder is dead.
  void handleClientDeath();
  // Death recipient callbacks; the cookie is the server.
  static void onBinderDied(void* cookie);
  static void onCallbackUnlinked(void* cookie);

 private:
  ::ndk::ScopedAStatus Prepare(const char* method, bool writing, int64_t id, int32_t size, MQDesc* desc,
                               int32_t* result);

  std::shared_ptr<CCDataService> mService;
  ::ndk::ScopedAIBinder_DeathRecipient mDeathRecipient;
  std::mutex mLock;  // mCallbacks; taken before the service's lock
  std::map<int64_t, std::shared_ptr<ICCDataCallback>> mCallbacks;
};

}  // namespace aidl::vendor::torvane::hardware::ccdataserver
