// The display service through its binder interface: a client in another
// domain talks to it through BpPalvoDisplay.
#include <PalvoDisplayService.h>
#include <aidl/vendor/torvane/hardware/palvodisplay2/BpPalvoDisplay.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <palvo/ComposerHelpers.h>
#include <sys/mman.h>
#include <torvane/binder_domain.h>
#include <torvane/testing/binder_proxy.h>
#include <torvane/testing/log_capture.h>
#include <unistd.h>

#include "mock_adapter.h"

namespace {

using aidl::android::hardware::common::NativeHandle;
using aidl::vendor::torvane::hardware::palvodisplay2::IPalvoDisplay;
using aidl::vendor::torvane::hardware::palvodisplay2::PalvoDisplayService;
using palvo::testing::MockAdapter;
using ::testing::_;
using ::testing::DoAll;
using ::testing::Return;
using ::testing::SetArgReferee;
using ::testing::StrictMock;
using torvane::binder::Domain;
using torvane::binder::ScopedDomain;

// The service lives in this process and is called through a proxy made for a chosen domain. The
// numbers of a Domain are its user id and its process id, which the callingPid test depends on.
class ServiceBinderTest : public ::testing::Test {
 protected:
  // The service as `domain` sees it.
  std::shared_ptr<IPalvoDisplay> ClientIn(const Domain& domain,
                                          const std::shared_ptr<PalvoDisplayService>& service) {
    // The proxy is made first, then the interface is looked up from inside the domain, as the
    // client itself would do it. The domain is left again on return, so a test must enter it anew
    // before it makes calls.
    ndk::SpAIBinder proxy = torvane::testing::ProxyIn(domain, service->asBinder().get());
    ScopedDomain in(domain);
    return IPalvoDisplay::fromBinder(proxy);
  }

  // Strict: an adapter call that no test expects is a failure, which is how the tests show that a
  // refused request never reached the adapter.
  std::shared_ptr<StrictMock<MockAdapter>> adapter_ = std::make_shared<StrictMock<MockAdapter>>();
  std::shared_ptr<PalvoDisplayService> service_ = ndk::SharedRefBase::make<PalvoDisplayService>(
      std::static_pointer_cast<palvo::DisplayAdapter>(adapter_));
  Domain app_{"display-app", 10050, 700};       // an ordinary application
  Domain system_{"display-system", 1000, 800};  // a system process
  Domain root_{"display-root", 0, 900};
};

TEST_F(ServiceBinderTest, RequestAndReply) {
  auto client = ClientIn(app_, service_);
  ASSERT_NE(nullptr, client);
  ScopedDomain in(app_);
  // Proves that the calls below pass through the proxy and are not plain calls on the local
  // object.
  EXPECT_TRUE(client->isRemote());
  EXPECT_CALL(*adapter_, getDisplayMode(_, 0u)).WillOnce(SetArgReferee<0>(std::string("2160p60hz")));
  std::string reply;
  ASSERT_TRUE(client->sendMessageWaitReply(R"({"cmd":"getDisplayMode","p_displayType":0})", &reply).isOk());
  Json::Value v;
  ASSERT_TRUE(palvo::String2JsonValue(reply, v));
  EXPECT_EQ("2160p60hz", v["ret"]["mode"].asString());

  EXPECT_CALL(*adapter_, setReverseMode(3u));
  EXPECT_TRUE(client->sendMessage(R"({"cmd":"setReverseMode","value":3})").isOk());

  // Text that cannot be parsed fails the call itself with a service-specific error. It does so for
  // sendMessage too, though that method has no reply to carry an error.
  ndk::ScopedAStatus bad = client->sendMessageWaitReply("{", &reply);
  EXPECT_EQ(EX_SERVICE_SPECIFIC, bad.getExceptionCode());
  EXPECT_EQ(-22, bad.getServiceSpecificError());
  EXPECT_EQ(-22, client->sendMessage("not json").getServiceSpecificError());

  int32_t version = 0;
  ASSERT_TRUE(client->getInterfaceVersion(&version).isOk());
  EXPECT_EQ(1, version);
  std::string hash;
  ASSERT_TRUE(client->getInterfaceHash(&hash).isOk());
  EXPECT_EQ(40u, hash.size());
  EXPECT_EQ("vendor.torvane.hardware.palvodisplay2.IPalvoDisplay", std::string(IPalvoDisplay::descriptor));
}

TEST_F(ServiceBinderTest, InheritsRealTimeScheduling) {
  EXPECT_TRUE(torvane::binder::InheritsRt(service_->asBinder().get()));
}

TEST_F(ServiceBinderTest, BuffersAcross) {
  auto client = ClientIn(app_, service_);
  native_handle* capture = gralloc_alloc_dma_buf(16, 16, 1, false, false, 0, false);
  void* at = nullptr;
  ASSERT_EQ(0, gralloc_lock_dma_buf(capture, &at));
  // 16 by 16 pixels of four bytes each make 1024 bytes, the same length the client maps below.
  memset(at, 0x77, 16 * 16 * 4);
  gralloc_unlock_dma_buf(capture);
  // The service takes over the captured buffer and frees it after copying the handle, so this test
  // must not free it.
  EXPECT_CALL(*adapter_, captureDisplayScreen(_)).WillOnce(DoAll(SetArgReferee<0>(capture), Return(true)));
  EXPECT_CALL(*adapter_, getWhiteBoardHanle(_)).WillOnce(Return(false));

  ScopedDomain in(app_);
  NativeHandle handle;
  ASSERT_TRUE(client->captureDisplayScreen(0, 0, &handle).isOk());
  ASSERT_EQ(1u, handle.fds.size());
  void* mapped = mmap(nullptr, 16 * 16 * 4, PROT_READ, MAP_SHARED, handle.fds[0].get(), 0);
  ASSERT_NE(MAP_FAILED, mapped);
  // The client maps the descriptor it was handed. Finding the fill at byte 100 shows that it
  // reaches the same memory, not merely a valid descriptor.
  EXPECT_EQ(0x77, static_cast<uint8_t*>(mapped)[100]);
  munmap(mapped, 16 * 16 * 4);
  EXPECT_EQ(-22, client->getWhiteBoardHanle(0, 0, &handle).getServiceSpecificError());
}

TEST(ServiceBinderNoAdapterTest, Refused) {
  auto service = ndk::SharedRefBase::make<PalvoDisplayService>();
  Domain app("display-app", 10050, 710);
  ndk::SpAIBinder proxy = torvane::testing::ProxyIn(app, service->asBinder().get());
  ScopedDomain in(app);
  auto client = IPalvoDisplay::fromBinder(proxy);
  NativeHandle handle;
  EXPECT_EQ(-22, client->captureDisplayScreen(0, 0, &handle).getServiceSpecificError());
  EXPECT_EQ(-22, client->getWhiteBoardHanle(0, 0, &handle).getServiceSpecificError());
  std::string reply;
  // Without an adapter the buffer methods return an error, but a message still succeeds and
  // answers with a bare null.
  ASSERT_TRUE(client->sendMessageWaitReply(R"({"cmd":"getQmsVrrCap"})", &reply).isOk());
  EXPECT_EQ("null", reply);
}

// "callingPid" names the process the white-board mode is set for: a caller
// of another process may only name itself unless it is root or system.
TEST_F(ServiceBinderTest, CallingPidChecked) {
  struct Row {
    const char* what;
    Domain* domain;
    uint32_t callingPid;
    bool allowed;
  };
  // The application runs as process 700, so 701 names somebody else and is refused. User ids 1000
  // and 0 may name any process, here 701 and 5.
  const Row rows[] = {
      {"application naming itself", &app_, 700, true},
      {"application naming another", &app_, 701, false},
      {"system relaying", &system_, 701, true},
      {"root relaying", &root_, 5, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    auto client = ClientIn(*row.domain, service_);
    // A refused row sets no expectation, so the strict mock fails the test if the mode is set all
    // the same.
    if (row.allowed) EXPECT_CALL(*adapter_, setWhiteBoardMode(true, row.callingPid)).WillOnce(Return(true));
    torvane::testing::LogCapture log;
    std::string reply;
    {
      // Only the call runs as the client. The reply is parsed and the log checked after the domain
      // has been left.
      ScopedDomain in(*row.domain);
      ASSERT_TRUE(client
                      ->sendMessageWaitReply(R"({"cmd":"setWhiteBoardMode","value":"true","callingPid":)" +
                                                 std::to_string(row.callingPid) + "}",
                                             &reply)
                      .isOk());
    }
    Json::Value v;
    ASSERT_TRUE(palvo::String2JsonValue(reply, v));
    // The refusal travels inside the reply: the binder call itself succeeds, and value is -22 in
    // place of 0.
    EXPECT_EQ(row.allowed ? 0 : -22, v["ret"]["value"].asInt());
    size_t warnings = 0;
    // Each comparison adds 0 or 1, so only lines under the service's own tag are counted.
    for (const auto& l : log.Lines()) warnings += l.tag == "PalvoDisplayService";
    EXPECT_EQ(row.allowed ? 0u : 1u, warnings);
    ::testing::Mock::VerifyAndClearExpectations(adapter_.get());
  }
  // A call in the service's own process names whom it likes.
  EXPECT_CALL(*adapter_, setWhiteBoardMode(false, 4242u)).WillOnce(Return(true));
  std::string reply;
  // Called on the service object directly, with no domain entered, so the caller is the service's
  // own process and 4242 is accepted. The value "no" is not "true" and therefore reads as false.
  ASSERT_TRUE(
      service_->sendMessageWaitReply(R"({"cmd":"setWhiteBoardMode","value":"no","callingPid":4242})", &reply)
          .isOk());
}

}  // namespace
