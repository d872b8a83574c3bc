// Test peer: one process serving both the TV server (the harness's recording
// server) and the caption data server, each at its descriptor followed by
// "/default". The TV server's setCallback calls notifyCallback at once; the caption server's
// prepareForWriting fills its queue with 0..size-1 and setCallback calls
// onDataReady. Prints "ready" once registered.
#include <aidl/vendor/torvane/hardware/ccdataserver/BnCCDataServer.h>
#include <aidl/vendor/torvane/hardware/ccdataserver/ICCDataCallback.h>
#include <aidl/vendor/torvane/hardware/tvserver/ITvServerCallback.h>
#include <android/binder_manager.h>
#include <android/binder_process.h>
#include <fmq/AidlMessageQueue.h>
#include <unistd.h>

#include <cstdio>
#include <mutex>

#include "harness.h"

namespace {

namespace cc = aidl::vendor::torvane::hardware::ccdataserver;
namespace tv = aidl::vendor::torvane::hardware::tvserver;
using ndk::ScopedAStatus;
using Desc = aidl::android::hardware::common::fmq::MQDescriptor<int8_t, android::SynchronizedReadWrite>;
using Queue = android::AidlMessageQueue<int8_t, android::SynchronizedReadWrite>;

// Stands in for a caption data server with a single queue. The session id passed back by clients
// is ignored by each method, so there is no state per client.
class CaptionServer : public cc::BnCCDataServer {
 public:
  // The process id serves as session id, which lets the client check that the answer came from the
  // child it started.
  ScopedAStatus connect(int64_t* id) override {
    *id = getpid();
    return ScopedAStatus::ok();
  }
  ScopedAStatus disconnect(int64_t, int32_t* result) override {
    *result = 0;
    return ScopedAStatus::ok();
  }
  // Fails by design, with service-specific code -1 and a message; the outputs stay untouched.
  ScopedAStatus prepareForReading(int64_t, int32_t, Desc*, int32_t*) override {
    return ScopedAStatus::fromServiceSpecificErrorWithMessage(-1, "Operation failed");
  }
  ScopedAStatus prepareForWriting(int64_t, int32_t size, Desc* desc, int32_t* result) override {
    // Calls can arrive on several binder threads, and each one replaces queue_.
    std::lock_guard<std::mutex> lock(mu_);
    // The second argument asks for an event flag word in the queue's shared memory.
    queue_ = std::make_unique<Queue>(static_cast<size_t>(size), true);
    std::vector<int8_t> bytes(static_cast<size_t>(size));
    // The cast wraps after 127: element 128 is -128.
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<int8_t>(i);
    // Filled before the descriptor goes out, so the client finds the data waiting. The block is
    // exactly the queue's capacity and fits because the queue is new.
    queue_->write(bytes.data(), bytes.size());
    *desc = queue_->dupeDesc();
    *result = 0;
    return ScopedAStatus::ok();
  }
  ScopedAStatus setCallback(int64_t, const std::shared_ptr<cc::ICCDataCallback>& cb) override {
    if (!cb) return ScopedAStatus::fromExceptionCode(EX_NULL_POINTER);
    // Called before setCallback returns, and a failure of the callback becomes the result of
    // setCallback.
    return cb->onDataReady();
  }

 private:
  std::mutex mu_;
  // Kept after prepareForWriting returns, until the next call replaces it.
  std::unique_ptr<Queue> queue_;
};

}  // namespace

int main() {
  std::shared_ptr<tv::BnTvServer> tv_server = tvharness::NewRecordingServer();
  auto caption = ndk::SharedRefBase::make<CaptionServer>();
  std::string tv_instance = std::string(tv::ITvServer::descriptor) + "/default";
  std::string cc_instance = std::string(cc::ICCDataServer::descriptor) + "/default";
  // Both must register; otherwise the process exits with 1 without printing "ready".
  if (AServiceManager_addService(caption->asBinder().get(), cc_instance.c_str()) != EX_NONE ||
      AServiceManager_addService(tv_server->asBinder().get(), tv_instance.c_str()) != EX_NONE) {
    return 1;
  }
  printf("ready\n");
  // Stdout is fully buffered when it is a pipe, so without the flush the parent would not see the
  // line while the process serves.
  fflush(stdout);
  // The main thread serves calls from here on, so the process runs until it is killed.
  ABinderProcess_joinThreadPool();
  return 0;
}
