// Binder calls through proxy and stub across domains, and as the local
// object within one; one-way order, unknown codes, death, the service
// manager and the thread pool.
#include <android/binder_manager.h>
#include <android/binder_process.h>
#include <android/binder_stability.h>
#include <gtest/gtest.h>
#include <torvane/binder_domain.h>
#include <torvane/testing/watchdog.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <thread>

#include "echo_test_support.h"

namespace {

using namespace torvane::binder::echo_test;
using torvane::binder::Domain;
using torvane::binder::ScopedDomain;
using torvane::testing::Scaled;
using torvane::testing::WaitUntil;
using namespace std::chrono_literals;

// Runs servers and clients inside one test process by switching the calling thread between
// domains, which stand for processes. EchoTest registers an EchoService in server_, and Connect
// fetches it as client_ sees it. A test then enters client_ itself, since the domain in force on
// the thread decides who the caller is and whether a binder is a proxy or the local object. The
// service registry outlives a single test, so it is reset around them. Results that arrive on
// other threads are polled with a scaled limit, and a watchdog bounds each test.
constexpr char kInstance[] = "torvane.test.IEcho/default";

// A server domain hosting the echo service and a client domain using it.
class EchoTest : public testing::Test {
 protected:
  // The service is created and registered while the thread is in server_, which makes that domain
  // its home. Made outside the scope it would belong to another domain, and the proxy and domain
  // checks would fail.
  void SetUp() override {
    torvane::binder::ResetServiceManager();
    ScopedDomain in(server_);
    service_ = SharedRefBase::make<EchoService>();
    ASSERT_EQ(EX_NONE, AServiceManager_addService(service_->asBinder().get(), kInstance));
  }
  void TearDown() override { torvane::binder::ResetServiceManager(); }

  // The interface is looked up as client_, but the thread is back in its former domain on return,
  // so a test enters client_ again before it calls.
  std::shared_ptr<IEcho> Connect() {
    ScopedDomain in(client_);
    return IEcho::fromBinder(SpAIBinder(AServiceManager_checkService(kInstance)));
  }

  // Declared first and so destroyed last, it still guards against a hang while the service and
  // both domains are torn down.
  torvane::testing::Watchdog watchdog_{Scaled(60s), "binder test"};
  // The numbers are the uid and pid that whoCalls reports for calls made from that domain.
  Domain server_{"echo-server", 1041, 501};
  Domain client_{"echo-client", 10057, 777};
  std::shared_ptr<EchoService> service_;
};

TEST_F(EchoTest, CallsGoThroughProxyAndStubAcrossDomains) {
  std::shared_ptr<IEcho> echo = Connect();
  ASSERT_NE(echo, nullptr);
  EXPECT_TRUE(echo->isRemote());
  EXPECT_NE(echo.get(), static_cast<IEcho*>(service_.get()));
  ScopedDomain in(client_);

  std::string text;
  ASSERT_TRUE(echo->echo("grüße, 世界 🙂", &text).isOk());
  EXPECT_EQ("grüße, 世界 🙂", text);
  std::vector<int32_t> reversed;
  ASSERT_TRUE(echo->reverse({1, 2, 3, -4}, &reversed).isOk());
  EXPECT_EQ((std::vector<int32_t>{-4, 3, 2, 1}), reversed);

  Caller caller;
  ASSERT_TRUE(echo->whoCalls(&caller).isOk());
  EXPECT_EQ(10057, caller.uid);
  EXPECT_EQ(777, caller.pid);
  EXPECT_EQ("echo-server", caller.domain);  // ran on the server's binder thread

  int32_t version = 0;
  std::string hash;
  ASSERT_TRUE(echo->getInterfaceVersion(&version).isOk());
  ASSERT_TRUE(echo->getInterfaceHash(&hash).isOk());
  EXPECT_EQ(IEcho::version, version);
  EXPECT_EQ(IEcho::hash, hash);

  // The service's error code and message must both survive the trip through the reply parcel,
  // besides the kind of exception.
  ScopedAStatus failed = echo->fail(-3, "Bad connection");
  EXPECT_EQ(EX_SERVICE_SPECIFIC, failed.getExceptionCode());
  EXPECT_EQ(-3, failed.getServiceSpecificError());
  EXPECT_STREQ("Bad connection", failed.getMessage());
}

TEST_F(EchoTest, OneDomainGivesTheLocalObject) {
  ScopedDomain in(server_);
  SpAIBinder binder(AServiceManager_checkService(kInstance));
  EXPECT_FALSE(AIBinder_isRemote(binder.get()));
  std::shared_ptr<IEcho> echo = IEcho::fromBinder(binder);
  // Within the home domain fromBinder unwraps the binder to the very object that was registered,
  // so calls go to it directly.
  EXPECT_EQ(echo.get(), static_cast<IEcho*>(service_.get()));
  Caller caller;
  ASSERT_TRUE(echo->whoCalls(&caller).isOk());
  EXPECT_EQ(1041, caller.uid);  // a local call: the caller is this domain
  EXPECT_EQ(501, caller.pid);
  EXPECT_EQ(IEcho::fromBinder(SpAIBinder()), nullptr);
}

TEST_F(EchoTest, ParcelledBinderIsProxyElsewhereAndLocalAtHome) {
  std::shared_ptr<IEcho> echo = Connect();
  ScopedDomain in(client_);
  // Made inside client_, so the callback's home is that domain: the service receives a proxy of
  // it, and the recorded text ends in the domain that ran it, echo-client.
  auto callback = SharedRefBase::make<RecordingCallback>(true);
  ASSERT_TRUE(echo->setCallback(callback).isOk());
  EXPECT_TRUE(service_->callback_remote());
  std::string out;
  ASSERT_TRUE(echo->echo("ping", &out).isOk());
  ASSERT_TRUE(WaitUntil([&] { return !callback->Texts().empty(); }, Scaled(5s)));
  EXPECT_EQ("ping/echo-client", callback->Texts()[0]);

  // The same object read twice in a domain is the same proxy.
  SpAIBinder a(AServiceManager_checkService(kInstance));
  SpAIBinder b(AServiceManager_checkService(kInstance));
  EXPECT_EQ(a.get(), b.get());
}

TEST_F(EchoTest, OneWayCallsArriveInOrder) {
  std::shared_ptr<IEcho> echo = Connect();
  SpAIBinder binder = echo->asBinder();
  torvane::binder::EnableTransactionLog(binder.get());
  ScopedDomain in(client_);
  constexpr int kCalls = 200;
  for (int i = 0; i < kCalls; ++i) ASSERT_TRUE(echo->post(i).isOk());
  std::vector<int32_t> got;
  // One-way calls return before the service has handled them, so the two-way posted is repeated
  // until it lists 200 values. The limit turns a lost post into a failure.
  ASSERT_TRUE(WaitUntil([&] { return echo->posted(&got).isOk() && got.size() == kCalls; }, Scaled(10s)));
  for (int i = 0; i < kCalls; ++i) ASSERT_EQ(i, got[i]);
  EXPECT_EQ(std::make_pair(pid_t{0}, uid_t{10057}), service_->post_caller());  // one-way: no sender pid

  // The log holds the posts in order, one-way, each with its argument; the
  // two-way "posted" polls may be logged among them (another binder thread
  // can dispatch one before a queued post starts).
  std::vector<torvane::binder::LoggedTransaction> posts;
  for (const auto& t : torvane::binder::TransactionLog(binder.get()))
    if (t.code == IEcho::TRANSACTION_post) posts.push_back(t);
  ASSERT_EQ(posts.size(), static_cast<size_t>(kCalls));
  for (int i = 0; i < kCalls; ++i) {
    EXPECT_EQ(static_cast<binder_flags_t>(FLAG_ONEWAY), posts[i].flags) << i;
    // Token (3 ints, descriptor) then the argument.
    ASSERT_GE(posts[i].data.size(), 4u);
    // The argument is the last four bytes; for the sixth post they hold 5. The memcpy reads them
    // without relying on the buffer's alignment.
    int32_t last;
    std::memcpy(&last, posts[i].data.data() + posts[i].data.size() - 4, 4);
    EXPECT_EQ(i, last);
  }
  EXPECT_EQ("post", torvane::binder::FunctionName(binder.get(), IEcho::TRANSACTION_post));
}

TEST_F(EchoTest, FileDescriptorsAreDuplicated) {
  std::shared_ptr<IEcho> echo = Connect();
  ScopedDomain in(client_);
  char path[] = "/tmp/binder-fd-XXXXXX";
  ndk::ScopedFileDescriptor fd(mkstemp(path));
  ASSERT_GE(fd.get(), 0);
  // With the name gone the file lives on through open descriptors, so nothing is left in /tmp when
  // the test ends.
  unlink(path);
  ASSERT_EQ(5, write(fd.get(), "hello", 5));
  std::string out;
  ASSERT_TRUE(echo->readFd(fd, &out).isOk());
  ASSERT_EQ(0u, out.find("hello@"));
  // The reply is the text, an @ and the service's descriptor number, so hello@23 gives 23 from
  // offset 6. Both domains share one descriptor table and fd is still open, so a duplicate must
  // have another number.
  EXPECT_NE(std::to_string(fd.get()), out.substr(6));  // the service got its own descriptor
  ndk::ScopedFileDescriptor none;
  EXPECT_EQ(STATUS_UNEXPECTED_NULL, echo->readFd(none, &out).getStatus());
}

TEST_F(EchoTest, TransactionStatuses) {
  std::shared_ptr<IEcho> echo = Connect();
  ScopedDomain in(client_);
  SpAIBinder binder = echo->asBinder();
  struct Case {
    const char* what;
    transaction_code_t code;
    const char* token;  // null: the right one
    binder_status_t want;
  } cases[] = {
      {"unknown user code", 99, nullptr, STATUS_UNKNOWN_TRANSACTION},
      {"code past the user range", LAST_CALL_TRANSACTION + 1, nullptr, STATUS_UNKNOWN_TRANSACTION},
      {"wrong interface token", IEcho::TRANSACTION_echo, "torvane.test.IOther", STATUS_BAD_TYPE},
      {"missing argument", IEcho::TRANSACTION_echo, nullptr, STATUS_NOT_ENOUGH_DATA},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ndk::ScopedAParcel request;
    ndk::ScopedAParcel reply;
    ASSERT_EQ(STATUS_OK, AIBinder_prepareTransaction(binder.get(), request.getR()));
    if (c.token != nullptr) {
      // Offset 12 is past the three leading ints of the token, so the descriptor is what gets
      // replaced. No case writes an argument, which is why a right token with the echo code runs
      // out of data.
      AParcel_setDataPosition(request.get(), 12);
      AParcel_writeString(request.get(), c.token, static_cast<int32_t>(strlen(c.token)));
    }
    // Passing getR hands the request over: AIBinder_transact takes ownership of it and clears the
    // pointer whatever the status.
    EXPECT_EQ(c.want, AIBinder_transact(binder.get(), c.code, request.getR(), reply.getR(), 0));
  }
  // A parcel prepared for another binder is refused.
  ndk::ScopedAParcel request;
  ndk::ScopedAParcel reply;
  SpAIBinder other = SharedRefBase::make<RecordingCallback>()->asBinder();
  ASSERT_EQ(STATUS_OK, AIBinder_prepareTransaction(other.get(), request.getR()));
  EXPECT_EQ(STATUS_BAD_VALUE, AIBinder_transact(binder.get(), 1, request.getR(), reply.getR(), 0));
  EXPECT_EQ(STATUS_OK, AIBinder_ping(binder.get()));
}

TEST_F(EchoTest, RawStubAnswersAnyCodeWithAnyStatus) {
  AIBinder* raw;
  {
    ScopedDomain in(server_);
    // The handler's return value becomes the status the client sees, and its parcel the reply:
    // code 7 gives STATUS_PERMISSION_DENIED and code 3 writes 30.
    raw = torvane::binder::NewRawStub("torvane.test.IRaw",
                                      [](transaction_code_t code, const AParcel*, AParcel* out) {
                                        if (code == 7)
                                          return static_cast<binder_status_t>(STATUS_PERMISSION_DENIED);
                                        return AParcel_writeInt32(out, static_cast<int32_t>(code) * 10);
                                      });
    AServiceManager_addService(raw, "raw");
    AIBinder_decStrong(raw);
  }
  ScopedDomain in(client_);
  SpAIBinder proxy(AServiceManager_checkService("raw"));
  ASSERT_TRUE(AIBinder_isRemote(proxy.get()));
  // The proxy learns its class by asking; the echo class does not match.
  EXPECT_EQ(IEcho::fromBinder(proxy), nullptr);
  // Classes live for the process, as on the device.
  static AIBinder_Class* clazz = AIBinder_Class_define(
      "torvane.test.IRaw", [](void* a) { return a; }, [](void*) {},
      [](AIBinder*, transaction_code_t, const AParcel*, AParcel*) {
        // Not reached through the proxy, whose calls go to the stub. This answer would give
        // STATUS_OK for code 7 and no value for code 3, and the checks below would fail.
        return static_cast<binder_status_t>(STATUS_OK);
      });
  ASSERT_TRUE(AIBinder_associateClass(proxy.get(), clazz));
  for (transaction_code_t code : {3u, 7u}) {
    ndk::ScopedAParcel request;
    ndk::ScopedAParcel reply;
    ASSERT_EQ(STATUS_OK, AIBinder_prepareTransaction(proxy.get(), request.getR()));
    binder_status_t st = AIBinder_transact(proxy.get(), code, request.getR(), reply.getR(), 0);
    if (code == 7) {
      EXPECT_EQ(STATUS_PERMISSION_DENIED, st);
    } else {
      ASSERT_EQ(STATUS_OK, st);
      int32_t v = 0;
      ASSERT_EQ(STATUS_OK, AParcel_readInt32(reply.get(), &v));
      EXPECT_EQ(30, v);
    }
  }
}

// Collects what the death callbacks report. They may run on another thread while the test polls,
// so access goes through mu and Get returns a copy.
struct DeathEvents {
  std::mutex mu;
  std::vector<std::string> events;
  void Add(std::string e) {
    std::lock_guard<std::mutex> lock(mu);
    events.push_back(std::move(e));
  }
  std::vector<std::string> Get() {
    std::lock_guard<std::mutex> lock(mu);
    return events;
  }
};

// The domain name is recorded to show that the notice runs in the domain that linked, not in the
// one that died.
void OnDied(void* cookie) {
  static_cast<DeathEvents*>(cookie)->Add("died/" + torvane::binder::CurrentDomainName());
}
void OnUnlinked(void* cookie) { static_cast<DeathEvents*>(cookie)->Add("unlinked"); }

TEST_F(EchoTest, KillingTheServerFiresDeathAndFailsCalls) {
  std::shared_ptr<IEcho> echo = Connect();
  ScopedDomain in(client_);
  SpAIBinder binder = echo->asBinder();
  // Passed as the cookie, so it must outlive the link; declared before the recipient, it is
  // destroyed after it.
  DeathEvents events;
  ndk::ScopedAIBinder_DeathRecipient recipient(AIBinder_DeathRecipient_new(OnDied));
  AIBinder_DeathRecipient_setOnUnlinked(recipient.get(), OnUnlinked);
  ASSERT_EQ(STATUS_OK, AIBinder_linkToDeath(binder.get(), recipient.get(), &events));
  // Linking to a local binder is refused.
  SpAIBinder local = SharedRefBase::make<RecordingCallback>()->asBinder();
  EXPECT_EQ(STATUS_INVALID_OPERATION, AIBinder_linkToDeath(local.get(), recipient.get(), &events));

  EXPECT_TRUE(AIBinder_isAlive(binder.get()));
  server_.Kill();
  EXPECT_FALSE(AIBinder_isAlive(binder.get()));
  // Two events are awaited because a death also ends the link: first comes the death notice, then
  // the unlink callback.
  ASSERT_TRUE(WaitUntil([&] { return events.Get().size() == 2; }, Scaled(5s)));
  EXPECT_EQ((std::vector<std::string>{"died/echo-client", "unlinked"}), events.Get());

  std::string out;
  EXPECT_EQ(STATUS_DEAD_OBJECT, echo->echo("x", &out).getStatus());
  EXPECT_EQ(STATUS_DEAD_OBJECT, echo->post(1).getStatus());
  EXPECT_EQ(STATUS_DEAD_OBJECT, AIBinder_ping(binder.get()));
  EXPECT_EQ(STATUS_DEAD_OBJECT, AIBinder_linkToDeath(binder.get(), recipient.get(), &events));
  EXPECT_EQ(nullptr, AServiceManager_checkService(kInstance));
}

TEST_F(EchoTest, CallInFlightWhenTheServerDiesGetsDeadObject) {
  std::atomic<bool> started{false};
  {
    ScopedDomain in(server_);
    AIBinder* raw =
        torvane::binder::NewRawStub("torvane.test.ISlow", [&](transaction_code_t, const AParcel*, AParcel*) {
          // Tells the test that the call is being handled; a kill before this point would not
          // exercise a call in flight.
          started = true;
          // Keeps the handler busy long enough for Kill to begin meanwhile. It still returns
          // STATUS_OK, yet the client must get STATUS_DEAD_OBJECT.
          std::this_thread::sleep_for(100ms);
          return static_cast<binder_status_t>(STATUS_OK);
        });
    AServiceManager_addService(raw, "slow");
    AIBinder_decStrong(raw);
  }
  ScopedDomain in(client_);
  SpAIBinder proxy(AServiceManager_checkService("slow"));
  // Starts as STATUS_OK so that a transaction that never ran fails the final check.
  std::atomic<binder_status_t> result{STATUS_OK};
  std::thread caller([&] {
    // The domain is set per thread, so the one entered above does not apply here.
    ScopedDomain in(client_);
    AParcel* request = nullptr;
    AParcel* reply = nullptr;
    static AIBinder_Class* clazz = AIBinder_Class_define(
        "torvane.test.ISlow", [](void* a) { return a; }, [](void*) {},
        [](AIBinder*, transaction_code_t, const AParcel*, AParcel*) {
          return static_cast<binder_status_t>(STATUS_OK);
        });
    ASSERT_TRUE(AIBinder_associateClass(proxy.get(), clazz));
    ASSERT_EQ(STATUS_OK, AIBinder_prepareTransaction(proxy.get(), &request));
    result = AIBinder_transact(proxy.get(), 1, &request, &reply, 0);
    AParcel_delete(reply);
  });
  ASSERT_TRUE(WaitUntil([&] { return started.load(); }, Scaled(5s)));
  server_.Kill();  // returns once the slow handler is done
  caller.join();
  EXPECT_EQ(STATUS_DEAD_OBJECT, result.load());
}

TEST_F(EchoTest, UnlinkAndDeleteEndLinks) {
  std::shared_ptr<IEcho> echo = Connect();
  ScopedDomain in(client_);
  SpAIBinder binder = echo->asBinder();
  DeathEvents first, second;
  AIBinder_DeathRecipient* recipient = AIBinder_DeathRecipient_new(OnDied);
  AIBinder_DeathRecipient_setOnUnlinked(recipient, OnUnlinked);
  ASSERT_EQ(STATUS_OK, AIBinder_linkToDeath(binder.get(), recipient, &first));
  // Same recipient, another cookie: a link is identified by the pair, so unlinking with first
  // leaves second linked. Deleting the recipient then ends that one too and runs its unlink
  // callback.
  ASSERT_EQ(STATUS_OK, AIBinder_linkToDeath(binder.get(), recipient, &second));
  ASSERT_EQ(STATUS_OK, AIBinder_unlinkToDeath(binder.get(), recipient, &first));
  EXPECT_EQ(STATUS_NAME_NOT_FOUND, AIBinder_unlinkToDeath(binder.get(), recipient, &first));
  EXPECT_EQ((std::vector<std::string>{"unlinked"}), first.Get());
  AIBinder_DeathRecipient_delete(recipient);
  EXPECT_EQ((std::vector<std::string>{"unlinked"}), second.Get());
  server_.Kill();
  // Nothing is linked any more: no death notification follows.
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(1u, first.Get().size());
  EXPECT_EQ(1u, second.Get().size());
}

TEST(ServiceManagerTest, WaitForServiceAndDeclaredInstances) {
  torvane::testing::Watchdog watchdog(Scaled(30s), "service manager");
  torvane::binder::ResetServiceManager();
  torvane::binder::SetDeclaredInstances({"torvane.test.IEcho/default"});
  EXPECT_TRUE(AServiceManager_isDeclared("torvane.test.IEcho/default"));
  EXPECT_FALSE(AServiceManager_isDeclared("torvane.test.IEcho/other"));
  EXPECT_EQ(nullptr, AServiceManager_checkService("late"));

  Domain server("late-server");
  Domain client("late-client");
  std::atomic<AIBinder*> got{nullptr};
  std::thread waiter([&] {
    ScopedDomain in(client);
    got = AServiceManager_waitForService("late");
  });
  // Gives the waiter time to block. The check holds however the threads are scheduled, since
  // nothing is registered yet.
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(nullptr, got.load());
  {
    ScopedDomain in(server);
    // The local pointer goes at the end of the block; registration keeps the service alive for the
    // waiter.
    auto service = SharedRefBase::make<EchoService>();
    EXPECT_EQ(EX_ILLEGAL_ARGUMENT, AServiceManager_addService(nullptr, "late"));
    ASSERT_EQ(EX_NONE, AServiceManager_addService(service->asBinder().get(), "late"));
  }
  waiter.join();
  SpAIBinder binder(got.load());
  ASSERT_NE(nullptr, binder.get());
  EXPECT_TRUE(AIBinder_isRemote(binder.get()));
  torvane::binder::ResetServiceManager();
}

TEST(ThreadPoolTest, JoinedThreadServesADomainWithoutPool) {
  torvane::testing::Watchdog watchdog(Scaled(30s), "thread pool");
  Domain server("joined");
  std::shared_ptr<IEcho> echo;
  std::thread joined;
  {
    ScopedDomain in(server);
    // With no pool threads, the joined thread below is the one that can answer, so whoCalls
    // succeeding shows that joining serves calls.
    ASSERT_TRUE(ABinderProcess_setThreadPoolMaxThreadCount(0));
    auto service = SharedRefBase::make<EchoService>();
    SpAIBinder binder = service->asBinder();
    AIBinder_markVintfStability(binder.get());
    AIBinder_setInheritRt(binder.get(), true);
    EXPECT_EQ("vintf", torvane::binder::StabilityOf(binder.get()));
    EXPECT_TRUE(torvane::binder::InheritsRt(binder.get()));
    joined = std::thread([&server] {
      ScopedDomain serve(server);
      ABinderProcess_joinThreadPool();  // returns once the domain is killed
    });
    AServiceManager_addService(binder.get(), "joined");
  }
  SpAIBinder proxy(AServiceManager_checkService("joined"));
  ASSERT_TRUE(AIBinder_isRemote(proxy.get()));
  echo = IEcho::fromBinder(proxy);
  ASSERT_NE(echo, nullptr);
  Caller caller;
  ASSERT_TRUE(echo->whoCalls(&caller).isOk());
  EXPECT_EQ("joined", caller.domain);
  EXPECT_EQ(static_cast<int32_t>(getuid()), caller.uid);  // the default domain called
  // Must come before the join: the joined thread leaves the pool once its domain is killed, so the
  // other order would hang until the watchdog.
  server.Kill();
  joined.join();
  torvane::binder::ResetServiceManager();
}

}  // namespace
