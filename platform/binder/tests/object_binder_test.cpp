// The object binder subset: BBinder tokens and services, and
// defaultServiceManager over the same registry as the NDK.
#include <android/binder_libbinder.h>
#include <android/binder_manager.h>
#include <binder/Binder.h>
#include <binder/IServiceManager.h>
#include <gtest/gtest.h>
#include <torvane/binder_domain.h>

#include "echo_interface.h"

namespace {

using android::BBinder;
using android::defaultServiceManager;
using android::IBinder;
using android::sp;
using android::String16;
using torvane::binder::Domain;
using torvane::binder::ScopedDomain;

// Differs from a plain BBinder only in its descriptor. A plain one has an empty descriptor, so a
// client that reads this name through a proxy must have got it from the service.
class NamedService : public BBinder {
 public:
  const String16& getInterfaceDescriptor() const override { return descriptor_; }

 private:
  // A member rather than a temporary, because the getter returns a reference to it.
  String16 descriptor_{"torvane.test.INamed"};
};

class ObjectBinderTest : public testing::Test {
 protected:
  // The registry outlives a single test, so it is reset on both sides: names such as "named" and
  // "echo" neither leak in from an earlier test nor stay for a later one.
  void SetUp() override { torvane::binder::ResetServiceManager(); }
  void TearDown() override { torvane::binder::ResetServiceManager(); }
};

TEST_F(ObjectBinderTest, TokenIsALocalObject) {
  sp<IBinder> token = new BBinder;
  // A local object answers localBinder with itself and remoteBinder with null. A proxy does the
  // reverse, as the next test checks.
  EXPECT_EQ(token->localBinder(), token.get());
  EXPECT_EQ(nullptr, token->remoteBinder());
  EXPECT_TRUE(token->isBinderAlive());
  EXPECT_EQ(android::NO_ERROR, token->pingBinder());
  EXPECT_EQ(0u, token->getInterfaceDescriptor().size());
}

TEST_F(ObjectBinderTest, ServicesAcrossDomains) {
  Domain server("object-server");
  Domain client("object-client");
  sp<IBinder> service = new NamedService;
  {
    // Until the closing brace the code runs as the server, so the service is registered as
    // belonging to that domain and Kill can later take it down.
    ScopedDomain in(server);
    ASSERT_EQ(android::OK, defaultServiceManager()->addService(String16("named"), service));
    EXPECT_EQ(service, defaultServiceManager()->checkService(String16("named")));  // the object itself
  }
  ScopedDomain in(client);
  EXPECT_EQ(nullptr, defaultServiceManager()->checkService(String16("missing")));
  // The same name as above, but looked up from the client's domain, so it gives a proxy instead of
  // the object.
  sp<IBinder> remote = defaultServiceManager()->checkService(String16("named"));
  ASSERT_NE(nullptr, remote);
  EXPECT_NE(nullptr, remote->remoteBinder());
  EXPECT_EQ(nullptr, remote->localBinder());
  EXPECT_EQ(String16("torvane.test.INamed"), remote->getInterfaceDescriptor());
  EXPECT_TRUE(remote->isBinderAlive());
  EXPECT_EQ(android::NO_ERROR, remote->pingBinder());
  // The NDK sees the same registration.
  ndk::SpAIBinder ndk_binder(AServiceManager_checkService("named"));
  EXPECT_TRUE(AIBinder_isRemote(ndk_binder.get()));

  // The proxy was fetched while the server lived. It must now report the death itself, and a new
  // lookup must no longer find the name.
  server.Kill();
  EXPECT_FALSE(remote->isBinderAlive());
  EXPECT_EQ(android::DEAD_OBJECT, remote->pingBinder());
  EXPECT_EQ(nullptr, defaultServiceManager()->checkService(String16("named")));
}

TEST_F(ObjectBinderTest, NdkServiceThroughTheObjectApi) {
  Domain server("ndk-server");
  std::shared_ptr<aidl::torvane::test::IEcho> echo;
  {
    ScopedDomain in(server);
    // Only echo does any work, since it is the one method called below; the rest just report
    // success.
    class Echo : public aidl::torvane::test::BnEcho {
      ndk::ScopedAStatus echo(const std::string& s, std::string* out) override {
        *out = s;
        return ndk::ScopedAStatus::ok();
      }
      ndk::ScopedAStatus reverse(const std::vector<int32_t>&, std::vector<int32_t>*) override {
        return ndk::ScopedAStatus::ok();
      }
      ndk::ScopedAStatus post(int32_t) override { return ndk::ScopedAStatus::ok(); }
      ndk::ScopedAStatus posted(std::vector<int32_t>*) override { return ndk::ScopedAStatus::ok(); }
      ndk::ScopedAStatus setCallback(const std::shared_ptr<aidl::torvane::test::IEchoCallback>&) override {
        return ndk::ScopedAStatus::ok();
      }
      ndk::ScopedAStatus whoCalls(aidl::torvane::test::Caller*) override { return ndk::ScopedAStatus::ok(); }
      ndk::ScopedAStatus fail(int32_t, const std::string&) override { return ndk::ScopedAStatus::ok(); }
      ndk::ScopedAStatus readFd(const ndk::ScopedFileDescriptor&, std::string*) override {
        return ndk::ScopedAStatus::ok();
      }
    };
    auto service = ndk::SharedRefBase::make<Echo>();
    // The local shared_ptr ends with this block, so the lookup below relies on the reference that
    // the registration holds.
    ASSERT_EQ(EX_NONE, AServiceManager_addService(service->asBinder().get(), "echo"));
  }
  sp<IBinder> binder = defaultServiceManager()->checkService(String16("echo"));
  ASSERT_NE(nullptr, binder);
  EXPECT_EQ(String16("torvane.test.IEcho"), binder->getInterfaceDescriptor());
  // Back to the NDK, and through the generated interface.
  ndk::SpAIBinder again(AIBinder_fromPlatformBinder(binder));
  echo = aidl::torvane::test::IEcho::fromBinder(again);
  ASSERT_NE(nullptr, echo);
  std::string out;
  // A whole call from outside the server's domain: the text has to travel there and back.
  ASSERT_TRUE(echo->echo("object", &out).isOk());
  EXPECT_EQ("object", out);
}

}  // namespace
