// The caption data interfaces between two processes: the service in a
// child (ccdataserver_interface_peer.cpp), the client here.
#include <aidl/vendor/torvane/hardware/ccdataserver/BnCCDataCallback.h>
#include <aidl/vendor/torvane/hardware/ccdataserver/ICCDataServer.h>
#include <android/binder_manager.h>
#include <fmq/AidlMessageQueue.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <torvane/testing/child_process.h>
#include <torvane/testing/temp_root.h>
#include <torvane/testing/watchdog.h>
#include <unistd.h>

#include <atomic>

namespace {

using aidl::vendor::torvane::hardware::ccdataserver::BnCCDataCallback;
using aidl::vendor::torvane::hardware::ccdataserver::ICCDataServer;
using torvane::testing::Scaled;
using torvane::testing::WaitUntil;
using namespace std::chrono_literals;
using Desc = aidl::android::hardware::common::fmq::MQDescriptor<int8_t, android::SynchronizedReadWrite>;
using Queue = android::AidlMessageQueue<int8_t, android::SynchronizedReadWrite>;

// Only counts; the counter is atomic because the call comes in on a binder thread while the test
// polls.
class Callback : public BnCCDataCallback {
 public:
  ndk::ScopedAStatus onDataReady() override {
    ++calls;
    return ndk::ScopedAStatus::ok();
  }
  std::atomic<int> calls{0};
};

TEST(CCDataProcessTest, ServiceInAnotherProcess) {
  torvane::testing::Watchdog watchdog(60s, "caption interface between processes");
  // Declared before the child, so the root is removed only after the child object is gone.
  torvane::testing::TempRoot root;
  torvane::testing::ChildProcess child;
  ASSERT_TRUE(child.Start(CCDATA_PEER, {}));
  // Keeps a hanging test from leaving the service process behind.
  torvane::testing::Watchdog::KillOnExpiry(child.pid());
  std::string instance = std::string(ICCDataServer::descriptor) + "/default";
  std::shared_ptr<ICCDataServer> server;
  // Looks the service up repeatedly because checkService returns null, without waiting, until the
  // child has registered. After 20 seconds the child's output is added to the failure.
  ASSERT_TRUE(WaitUntil(
      [&] {
        server = ICCDataServer::fromBinder(ndk::SpAIBinder(AServiceManager_checkService(instance.c_str())));
        return server != nullptr;
      },
      20s))
      << child.Output();
  EXPECT_TRUE(server->isRemote());

  int64_t id = 0;
  ASSERT_TRUE(server->connect(&id).isOk());
  EXPECT_EQ(getpid(), id);  // the service saw this process's pid
  int32_t result = -1;
  ASSERT_TRUE(server->disconnect(12345, &result).isOk());
  // The service answers the id modulo 1000.
  EXPECT_EQ(345, result);
  std::string hash;
  ASSERT_TRUE(server->getInterfaceHash(&hash).isOk());
  EXPECT_EQ("b331971d4e5e72ad6982a75adf6c5b196d8d577e", hash);

  // The queue the service made, mapped here: its bytes through new descriptors.
  Desc desc;
  ASSERT_TRUE(server->prepareForWriting(id, 256, &desc, &result).isOk());
  // False keeps the positions in the shared memory; a reset would lose the 256 bytes already
  // written.
  Queue queue(desc, false);
  ASSERT_TRUE(queue.isValid());
  std::vector<int8_t> bytes(256);
  ASSERT_TRUE(queue.read(bytes.data(), bytes.size()));
  // Values from 128 on wrap to negative ones, on both sides alike: index 255 is -1.
  for (size_t i = 0; i < bytes.size(); ++i) ASSERT_EQ(static_cast<int8_t>(i), bytes[i]);
  ndk::ScopedAStatus failed = server->prepareForReading(id, 256, &desc, &result);
  EXPECT_EQ(-1, failed.getServiceSpecificError());
  EXPECT_STREQ("Operation failed", failed.getMessage());

  // onDataReady comes back into this process.
  auto callback = ndk::SharedRefBase::make<Callback>();
  ASSERT_TRUE(server->setCallback(id, callback).isOk());
  // The one-way call may arrive after setCallback has returned, so the count is polled.
  EXPECT_TRUE(WaitUntil([&] { return callback->calls.load() == 1; }, 10s));

  // SIGKILL ends the service with no chance to unregister or reply.
  child.Signal(SIGKILL);
  // The exit must be complete before the next call, which could otherwise still find the process
  // alive.
  ASSERT_TRUE(child.WaitExit(Scaled(10s)).has_value());
  // The proxy itself stays usable after the death; its calls report the dead object as a status.
  EXPECT_EQ(STATUS_DEAD_OBJECT, server->connect(&id).getStatus());
}

}  // namespace
