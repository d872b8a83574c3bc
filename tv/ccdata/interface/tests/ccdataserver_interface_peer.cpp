// Test peer: serves ICCDataServer from another process at its descriptor
// followed by "/default". prepareForWriting fills its queue with the bytes
// 0..size-1; setCallback calls the callback's onDataReady at once. Prints
// "ready" once registered.
#include <aidl/vendor/torvane/hardware/ccdataserver/BnCCDataServer.h>
#include <aidl/vendor/torvane/hardware/ccdataserver/ICCDataCallback.h>
#include <android/binder_manager.h>
#include <android/binder_process.h>
#include <fmq/AidlMessageQueue.h>

#include <cstdio>
#include <mutex>
#include <vector>

namespace {

using aidl::vendor::torvane::hardware::ccdataserver::BnCCDataServer;
using aidl::vendor::torvane::hardware::ccdataserver::ICCDataCallback;
using aidl::vendor::torvane::hardware::ccdataserver::ICCDataServer;
using ndk::ScopedAStatus;
using Desc = aidl::android::hardware::common::fmq::MQDescriptor<int8_t, android::SynchronizedReadWrite>;
using Queue = android::AidlMessageQueue<int8_t, android::SynchronizedReadWrite>;

// Ids are not checked and all clients share one queue and one callback, so a later
// prepareForWriting or setCallback replaces what an earlier one left.
class Server : public BnCCDataServer {
 public:
  // The caller's pid serves as the id, so the client can compare it with its own getpid().
  ScopedAStatus connect(int64_t* id) override {
    *id = AIBinder_getCallingPid();
    return ScopedAStatus::ok();
  }
  ScopedAStatus disconnect(int64_t id, int32_t* result) override {
    *result = static_cast<int32_t>(id % 1000);
    return ScopedAStatus::ok();
  }
  ScopedAStatus prepareForReading(int64_t, int32_t, Desc*, int32_t*) override {
    return ScopedAStatus::fromServiceSpecificErrorWithMessage(-1, "Operation failed");
  }
  ScopedAStatus prepareForWriting(int64_t, int32_t size, Desc* desc, int32_t* result) override {
    std::lock_guard<std::mutex> lock(mu_);
    // The second argument asks for an event flag word in the queue's shared memory.
    queue_ = std::make_unique<Queue>(static_cast<size_t>(size), true);
    std::vector<int8_t> bytes(static_cast<size_t>(size));
    // The cast wraps above 127: index 200 is stored as -56, and the reader must compare with the
    // same cast.
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<int8_t>(i);
    if (!queue_->write(bytes.data(), bytes.size())) return ScopedAStatus::fromServiceSpecificError(-1);
    *desc = queue_->dupeDesc();
    *result = 0;
    return ScopedAStatus::ok();
  }
  ScopedAStatus setCallback(int64_t, const std::shared_ptr<ICCDataCallback>& cb) override {
    if (!cb) return ScopedAStatus::fromExceptionCode(EX_NULL_POINTER);
    std::lock_guard<std::mutex> lock(mu_);
    callback_ = cb;
    // This runs with mu_ held, which is harmless to the client because onDataReady is one-way and
    // does not wait for it.
    return cb->onDataReady();
  }

 private:
  std::mutex mu_;
  std::unique_ptr<Queue> queue_;
  std::shared_ptr<ICCDataCallback> callback_;
};

}  // namespace

int main() {
  auto server = ndk::SharedRefBase::make<Server>();
  std::string instance = std::string(ICCDataServer::descriptor) + "/default";
  if (AServiceManager_addService(server->asBinder().get(), instance.c_str()) != EX_NONE) return 1;
  printf("ready\n");
  // Stdout is fully buffered when it is a pipe, and the next call keeps this thread, so without
  // the flush the line could stay unseen.
  fflush(stdout);
  ABinderProcess_joinThreadPool();
  return 0;
}
