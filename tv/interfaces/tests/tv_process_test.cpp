// Both interface libraries between two processes: a child serves the TV
// server and the caption data server; calls of each, notifyCallback and
// onDataReady back into this process, a queue both processes map.
#include <aidl/vendor/torvane/hardware/ccdataserver/BnCCDataCallback.h>
#include <aidl/vendor/torvane/hardware/ccdataserver/ICCDataServer.h>
#include <aidl/vendor/torvane/hardware/tvserver/BnTvServerCallback.h>
#include <android/binder_manager.h>
#include <fmq/AidlMessageQueue.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <torvane/testing/child_process.h>
#include <torvane/testing/temp_root.h>
#include <torvane/testing/watchdog.h>
#include <unistd.h>

#include <atomic>

#include "harness.h"

namespace {

namespace cc = aidl::vendor::torvane::hardware::ccdataserver;
namespace tv = aidl::vendor::torvane::hardware::tvserver;
using torvane::testing::Scaled;
using torvane::testing::WaitUntil;
using namespace std::chrono_literals;
using Desc = aidl::android::hardware::common::fmq::MQDescriptor<int8_t, android::SynchronizedReadWrite>;
using Queue = android::AidlMessageQueue<int8_t, android::SynchronizedReadWrite>;

// Keeps a copy of each parcel received. The mutex is needed because notifyCallback may run on a
// binder thread while the test polls Count.
class TvCallback : public tv::BnTvServerCallback {
 public:
  ndk::ScopedAStatus notifyCallback(const tv::TvHidlParcel& p) override {
    std::lock_guard<std::mutex> lock(mu);
    got.push_back(p);
    return ndk::ScopedAStatus::ok();
  }
  size_t Count() {
    std::lock_guard<std::mutex> lock(mu);
    return got.size();
  }
  std::mutex mu;
  std::vector<tv::TvHidlParcel> got;
};

class CaptionCallback : public cc::BnCCDataCallback {
 public:
  ndk::ScopedAStatus onDataReady() override {
    ++calls;
    return ndk::ScopedAStatus::ok();
  }
  // Atomic because the test polls it while onDataReady may run on another thread.
  std::atomic<int> calls{0};
};

// Polls until the service is registered, so neither the child's start-up time nor the order in
// which it registers matters. On a timeout it records a failure with the child's output and
// returns null, which the caller has to check.
template <typename I>
std::shared_ptr<I> WaitForService(torvane::testing::ChildProcess& child) {
  std::string instance = std::string(I::descriptor) + "/default";
  std::shared_ptr<I> service;
  EXPECT_TRUE(WaitUntil(
      [&] {
        // checkService answers at once, with null while the name is unknown, and so leaves the
        // waiting to WaitUntil's limit; fromBinder turns that null into a null interface.
        service = I::fromBinder(ndk::SpAIBinder(AServiceManager_checkService(instance.c_str())));
        return service != nullptr;
      },
      Scaled(20s)))
      << child.Output();
  return service;
}

TEST(TvProcessTest, BothInterfacesServedByAnotherProcess) {
  torvane::testing::Watchdog watchdog(Scaled(60s), "interfaces between processes");
  torvane::testing::TempRoot root;
  torvane::testing::ChildProcess child;
  ASSERT_TRUE(child.Start(TV_CCDATA_PEER, {}));
  // Ties the child to the watchdog, so that a hang does not leave it running.
  torvane::testing::Watchdog::KillOnExpiry(child.pid());
  std::shared_ptr<tv::ITvServer> tv_server = WaitForService<tv::ITvServer>(child);
  std::shared_ptr<cc::ICCDataServer> caption = WaitForService<cc::ICCDataServer>(child);
  // WaitForService only records its failure, so the test has to stop here before a null pointer is
  // used.
  ASSERT_NE(nullptr, tv_server);
  ASSERT_NE(nullptr, caption);

  // A few TV server methods: values made from their codes come back.
  int32_t status = 0;
  ASSERT_TRUE(tv_server->getTvRunStatus(&status).isOk());
  // The harness makes an integer result as code * 7 + 3; for code 57 that is 402.
  EXPECT_EQ(57 * 7 + 3, status);
  std::string cfg;
  ASSERT_TRUE(tv_server->getMiscCfg("clé", "défaut", &cfg).isOk());
  EXPECT_EQ("résultat 44", cfg);
  std::vector<tv::FreqList> freqs;
  ASSERT_TRUE(tv_server->dtvGetScanFreqListMode(3, &freqs).isOk());
  // Fatal, as the next line reads the second entry.
  ASSERT_EQ(2u, freqs.size());
  EXPECT_EQ("fréq 1", freqs[1].text);
  std::array<int32_t, 6> mac{};
  ASSERT_TRUE(tv_server->readMacAddress(&mac).isOk());
  // Array results step by 11 from the code, so the last of six elements for code 69 is 124.
  EXPECT_EQ(69 + 5 * 11, mac[5]);

  // notifyCallback comes back into this process.
  auto tv_callback = ndk::SharedRefBase::make<TvCallback>();
  ASSERT_TRUE(tv_server->setCallback(tv_callback, static_cast<tv::ConnectType>(2)).isOk());
  // Waits for the count instead of reading it once, so the test does not depend on which thread
  // delivers the callback or when.
  ASSERT_TRUE(WaitUntil([&] { return tv_callback->Count() == 1; }, Scaled(10s)));
  EXPECT_EQ(7, tv_callback->got[0].msgType);

  // The caption server: its queue mapped here, onDataReady back.
  int64_t id = 0;
  ASSERT_TRUE(caption->connect(&id).isOk());
  // The peer answers connect with its own process id, which shows that the call left this process.
  EXPECT_EQ(child.pid(), id);
  Desc desc;
  // Starts at a value other than the peer's 0.
  int32_t result = -1;
  ASSERT_TRUE(caption->prepareForWriting(id, 128, &desc, &result).isOk());
  // False keeps the read and write positions found in the shared memory; resetting them would drop
  // the 128 bytes the peer has already written.
  Queue queue(desc, false);
  ASSERT_TRUE(queue.isValid());
  std::vector<int8_t> bytes(128);
  // A read takes the full count or fails, so success means all 128 bytes were there.
  ASSERT_TRUE(queue.read(bytes.data(), bytes.size()));
  // The peer writes each element's index, and 127 is the largest an int8_t can hold, so with 128
  // elements no value wraps.
  EXPECT_EQ(127, bytes[127]);
  auto caption_callback = ndk::SharedRefBase::make<CaptionCallback>();
  ASSERT_TRUE(caption->setCallback(id, caption_callback).isOk());
  EXPECT_TRUE(WaitUntil([&] { return caption_callback->calls.load() == 1; }, Scaled(10s)));
}

}  // namespace
