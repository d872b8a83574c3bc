// The caption data interfaces: every method through proxy and stub across
// two domains and on the local object, checked against the method table
// kept as test data; meta codes, default implementations, unreadable
// parcels, callbacks and queues.
#include <aidl/vendor/torvane/hardware/ccdataserver/BnCCDataCallback.h>
#include <aidl/vendor/torvane/hardware/ccdataserver/BnCCDataServer.h>
#include <aidl/vendor/torvane/hardware/ccdataserver/BpCCDataServer.h>
#include <aidl/vendor/torvane/hardware/ccdataserver/ICCDataCallback.h>
#include <aidl/vendor/torvane/hardware/ccdataserver/ICCDataServer.h>
#include <android/binder_manager.h>
#include <fmq/AidlMessageQueue.h>
#include <gtest/gtest.h>
#include <torvane/binder_domain.h>
#include <torvane/testing/binder_proxy.h>
#include <torvane/testing/latch.h>
#include <torvane/testing/watchdog.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <sstream>
#include <thread>

namespace {

using aidl::vendor::torvane::hardware::ccdataserver::BnCCDataCallback;
using aidl::vendor::torvane::hardware::ccdataserver::BnCCDataServer;
using aidl::vendor::torvane::hardware::ccdataserver::ICCDataCallback;
using aidl::vendor::torvane::hardware::ccdataserver::ICCDataServer;
using ndk::ScopedAStatus;
using ndk::SharedRefBase;
using ndk::SpAIBinder;
using torvane::binder::Domain;
using torvane::binder::ScopedDomain;
using torvane::testing::Latch;
using torvane::testing::ProxyIn;
using torvane::testing::Scaled;
using torvane::testing::WaitUntil;
using namespace std::chrono_literals;
using Desc = aidl::android::hardware::common::fmq::MQDescriptor<int8_t, android::SynchronizedReadWrite>;
using Queue = android::AidlMessageQueue<int8_t, android::SynchronizedReadWrite>;

// Both interfaces carry this one value; it is compared with the generated constants and with what
// getInterfaceHash returns.
constexpr char kHash[] = "b331971d4e5e72ad6982a75adf6c5b196d8d577e";

// One line of the method table. The columns are split at white space in the order of these fields,
// so no column may be empty or contain a space.
struct Row {
  std::string interface;
  uint32_t code;
  std::string method, args, result;
  uint32_t flags;
};

// Reads the file that the METHOD_TABLE macro names, skipping blank lines and those starting with
// '#'. A file that cannot be opened gives no rows, which the size check in the first test turns
// into a failure.
std::vector<Row> MethodTable() {
  std::ifstream in(METHOD_TABLE);
  std::vector<Row> rows;
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream s(line);
    Row r;
    s >> r.interface >> r.code >> r.method >> r.args >> r.result >> r.flags;
    rows.push_back(r);
  }
  return rows;
}

// Records what arrived, answers distinct values.
class RecordingServer : public BnCCDataServer {
 public:
  ScopedAStatus connect(int64_t* tvn_return) override {
    // The id returned here needs more than 32 bits, so a narrowing anywhere on the way back would
    // show.
    Record("connect");
    *tvn_return = 0x123456789abcll;
    return ScopedAStatus::ok();
  }
  ScopedAStatus disconnect(int64_t id, int32_t* tvn_return) override {
    Record("disconnect " + std::to_string(id));
    // Id 3 is the one that fails. The out value is left alone, so the caller can check that an
    // error does not overwrite its variable.
    if (id == 3) return ScopedAStatus::fromServiceSpecificErrorWithMessage(-3, "Bad connection");
    *tvn_return = 17;
    return ScopedAStatus::ok();
  }
  ScopedAStatus prepareForReading(int64_t id, int32_t size, Desc* desc, int32_t* tvn_return) override {
    // The answers 21 and 22 differ so that a mix-up of the two prepare methods, which share a
    // signature, is noticed.
    return Prepare("prepareForReading", id, size, desc, tvn_return, 21);
  }
  ScopedAStatus prepareForWriting(int64_t id, int32_t size, Desc* desc, int32_t* tvn_return) override {
    return Prepare("prepareForWriting", id, size, desc, tvn_return, 22);
  }
  ScopedAStatus setCallback(int64_t id, const std::shared_ptr<ICCDataCallback>& cb) override {
    // The text tells how the callback arrived: "remote" for a proxy, "local" for the object
    // itself, "null" for none.
    Record("setCallback " + std::to_string(id) + (cb ? (cb->isRemote() ? " remote" : " local") : " null"));
    {
      // The lock ends with this block, before the wait below, so a test can still use Calls() and
      // Callback() while this method is held.
      std::lock_guard<std::mutex> lock(mu_);
      callback_ = cb;
    }
    // The wait is bounded, so a latch that is never opened delays the call by 10 seconds instead
    // of blocking it for good.
    if (hold_set_callback) hold_set_callback->Wait(10s);
    return ScopedAStatus::ok();
  }
  binder_status_t dump(int fd, const char** args, uint32_t n) override {
    // args[0] exists only when n is above 0; with the single argument "-a" the text is "dumped 1
    // -a".
    std::string text = "dumped " + std::to_string(n) + (n > 0 ? std::string(" ") + args[0] : "");
    return write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) ? STATUS_OK
                                                                                    : STATUS_BAD_VALUE;
  }

  std::vector<std::string> Calls() {
    std::lock_guard<std::mutex> lock(mu_);
    return calls_;
  }
  std::shared_ptr<ICCDataCallback> Callback() {
    std::lock_guard<std::mutex> lock(mu_);
    return callback_;
  }
  // Null means that setCallback does not wait. The latch belongs to the test and must outlive
  // every call that may wait on it.
  Latch* hold_set_callback = nullptr;
  // Holds the queue of the latest prepare call; the next one replaces it, while a client's queue
  // lives on through its own descriptors.
  std::unique_ptr<Queue> queue;

 private:
  void Record(const std::string& call) {
    std::lock_guard<std::mutex> lock(mu_);
    calls_.push_back(call);
  }
  ScopedAStatus Prepare(const std::string& name, int64_t id, int32_t size, Desc* desc, int32_t* result,
                        int32_t value) {
    Record(name + " " + std::to_string(id) + " " + std::to_string(size));
    // The queue must hold at least the three bytes written below; the tests ask for 512 and 1024.
    queue = std::make_unique<Queue>(static_cast<size_t>(size), true);
    // The last byte repeats the method's result, so a reader can tell from the contents which
    // method made the queue.
    int8_t bytes[3] = {7, 8, static_cast<int8_t>(value)};
    queue->write(bytes, 3);
    *desc = queue->dupeDesc();
    *result = value;
    return ScopedAStatus::ok();
  }
  std::mutex mu_;
  std::vector<std::string> calls_;
  std::shared_ptr<ICCDataCallback> callback_;
};

class CountingCallback : public BnCCDataCallback {
 public:
  ScopedAStatus onDataReady() override {
    // Waiting comes before counting, so calls stays unchanged for as long as the latch is closed.
    if (hold) hold->Wait(10s);
    ++calls;
    return ScopedAStatus::ok();
  }
  // Atomic because calls may arrive on a binder thread while the test thread polls the value.
  std::atomic<int> calls{0};
  Latch* hold = nullptr;
};

// Two domains play two processes inside this one: the server object is made in server_domain_, and
// Client() gives a proxy to it for client_domain_.
class CCDataInterfaceTest : public testing::Test {
 protected:
  void SetUp() override {
    ScopedDomain in(server_domain_);
    server_ = SharedRefBase::make<RecordingServer>();
    binder_ = server_->asBinder();
    // The tests count entries of this log to tell calls that went through a transaction from those
    // that did not.
    torvane::binder::EnableTransactionLog(binder_.get());
  }
  // The domain is left again on return, so a test whose calls must come from the client enters
  // client_domain_ itself.
  std::shared_ptr<ICCDataServer> Client() {
    SpAIBinder proxy = ProxyIn(client_domain_, binder_.get());
    ScopedDomain in(client_domain_);
    return ICCDataServer::fromBinder(proxy);
  }

  // Members are destroyed in reverse order: declared first, the watchdog also covers the teardown
  // of the others, and the domains outlive the server and its binder.
  torvane::testing::Watchdog watchdog_{60s, "caption interface test"};
  Domain server_domain_{"ccdataserver", 1000, 600};
  Domain client_domain_{"ccdclient", 10050, 700};
  std::shared_ptr<RecordingServer> server_;
  SpAIBinder binder_;
};

TEST_F(CCDataInterfaceTest, GeneratedCodesNamesAndConstantsMatchTheTable) {
  const std::map<std::string, uint32_t> constants = {
      {"ICCDataServer.connect", ICCDataServer::TRANSACTION_connect},
      {"ICCDataServer.disconnect", ICCDataServer::TRANSACTION_disconnect},
      {"ICCDataServer.prepareForReading", ICCDataServer::TRANSACTION_prepareForReading},
      {"ICCDataServer.prepareForWriting", ICCDataServer::TRANSACTION_prepareForWriting},
      {"ICCDataServer.setCallback", ICCDataServer::TRANSACTION_setCallback},
      {"ICCDataCallback.onDataReady", ICCDataCallback::TRANSACTION_onDataReady},
  };
  // The temporary shared pointer ends with this statement; the binder reference keeps the callback
  // object alive.
  SpAIBinder callback = SharedRefBase::make<CountingCallback>()->asBinder();
  std::vector<Row> rows = MethodTable();
  // Together with the lookups below, equal sizes mean that neither side has a method the other
  // lacks, provided the table has no duplicate rows.
  ASSERT_EQ(constants.size(), rows.size());
  for (const Row& r : rows) {
    SCOPED_TRACE(r.interface + "." + r.method);
    // at() throws for a method the map does not know, so an unexpected row fails the test instead
    // of adding an entry.
    EXPECT_EQ(r.code, constants.at(r.interface + "." + r.method));
    AIBinder* b = r.interface == "ICCDataServer" ? binder_.get() : callback.get();
    // The reverse direction of the check above: from the code back to the name, as the binder
    // object reports it.
    EXPECT_EQ(r.method, torvane::binder::FunctionName(b, r.code));
  }
  EXPECT_STREQ("vendor.torvane.hardware.ccdataserver.ICCDataServer", ICCDataServer::descriptor);
  EXPECT_STREQ("vendor.torvane.hardware.ccdataserver.ICCDataCallback", ICCDataCallback::descriptor);
  EXPECT_EQ(kHash, ICCDataServer::hash);
  EXPECT_EQ(kHash, ICCDataCallback::hash);
  EXPECT_EQ(1, ICCDataServer::version);
  EXPECT_EQ("vintf", torvane::binder::StabilityOf(binder_.get()));
  EXPECT_EQ("vintf", torvane::binder::StabilityOf(callback.get()));
  EXPECT_EQ(nullptr, ICCDataServer::fromBinder(SpAIBinder()));
}

// Every method through proxy and stub, and on the local object; the log
// shows each table code and its flags.
TEST_F(CCDataInterfaceTest, EveryMethodRoundTripsThroughProxyAndLocally) {
  // Both passes use the same server, so its recorded calls and the log keep growing; the checks
  // below look only at what the current pass added.
  for (bool remote : {true, false}) {
    SCOPED_TRACE(remote ? "proxy" : "local object");
    SpAIBinder binder = remote ? ProxyIn(client_domain_, binder_.get()) : binder_;
    ScopedDomain in(remote ? client_domain_ : server_domain_);
    std::shared_ptr<ICCDataServer> client = ICCDataServer::fromBinder(binder);
    ASSERT_NE(nullptr, client);
    EXPECT_EQ(remote, client->isRemote());
    // For a local binder, fromBinder gives back the very object, not a wrapper around it.
    EXPECT_EQ(!remote, client.get() == server_.get());
    size_t logged = torvane::binder::TransactionLog(binder_.get()).size();

    int64_t id = 0;
    int32_t result = 0;
    ASSERT_TRUE(client->connect(&id).isOk());
    EXPECT_EQ(0x123456789abcll, id);
    // Negative and too large for 32 bits, so both the sign and the full width must survive.
    ASSERT_TRUE(client->disconnect(-5000000000ll, &result).isOk());
    EXPECT_EQ(17, result);
    Desc desc;
    ASSERT_TRUE(client->prepareForReading(41, 512, &desc, &result).isOk());
    EXPECT_EQ(21, result);
    // The false keeps the queue's read and write positions. Resetting them would discard the three
    // bytes the server has already written.
    Queue reading(desc, false);
    ASSERT_TRUE(reading.isValid());
    EXPECT_EQ(512u, reading.getQuantumCount());
    int8_t bytes[3] = {};
    ASSERT_TRUE(reading.read(bytes, 3));  // the server's bytes, through new descriptors
    EXPECT_EQ(21, bytes[2]);
    ASSERT_TRUE(client->prepareForWriting(42, 1024, &desc, &result).isOk());
    EXPECT_EQ(22, result);
    ASSERT_TRUE(client->setCallback(43, nullptr).isOk());

    std::vector<std::string> expected = {"connect", "disconnect -5000000000", "prepareForReading 41 512",
                                         "prepareForWriting 42 1024", "setCallback 43 null"};
    std::vector<std::string> calls = server_->Calls();
    // Keeps the iterator arithmetic below in range. The second pass finds ten calls, of which the
    // last five are its own.
    ASSERT_GE(calls.size(), expected.size());
    EXPECT_EQ(expected, std::vector<std::string>(calls.end() - static_cast<std::ptrdiff_t>(expected.size()),
                                                 calls.end()));
    std::vector<torvane::binder::LoggedTransaction> log = torvane::binder::TransactionLog(binder_.get());
    if (remote) {
      // One transaction for each of the five calls, with nothing extra such as a version query.
      ASSERT_EQ(logged + 5, log.size());
      for (const Row& r : MethodTable()) {
        if (r.interface != "ICCDataServer") continue;
        // This works because the methods were called above in the order of their codes, which
        // start at 1: code 5, setCallback, is found at logged + 4. A reordered call above would
        // break the lookup.
        EXPECT_EQ(r.code, log[logged + r.code - 1].code) << r.method;
        EXPECT_EQ(r.flags, log[logged + r.code - 1].flags) << r.method;
      }
    } else {
      EXPECT_EQ(logged, log.size());  // the local object is called directly
    }
  }
}

TEST_F(CCDataInterfaceTest, ServiceErrorsArriveWithCodeAndMessage) {
  std::shared_ptr<ICCDataServer> client = Client();
  // 99 is a marker: it must still be there after the failed call.
  int32_t result = 99;
  ScopedAStatus status = client->disconnect(3, &result);
  EXPECT_EQ(EX_SERVICE_SPECIFIC, status.getExceptionCode());
  EXPECT_EQ(-3, status.getServiceSpecificError());
  EXPECT_STREQ("Bad connection", status.getMessage());
  EXPECT_EQ(99, result);
}

TEST_F(CCDataInterfaceTest, MetaCodesAndUnknownCodes) {
  std::shared_ptr<ICCDataServer> client = Client();
  // The cast gives both list elements the same type, which the initializer list needs. The same
  // checks then run on the local object and on the proxy.
  for (const std::shared_ptr<ICCDataServer>& i : {std::static_pointer_cast<ICCDataServer>(server_), client}) {
    int32_t version = 0;
    std::string hash;
    ASSERT_TRUE(i->getInterfaceVersion(&version).isOk());
    ASSERT_TRUE(i->getInterfaceHash(&hash).isOk());
    EXPECT_EQ(1, version);
    EXPECT_EQ(kHash, hash);
  }
  // The proxy keeps what it fetched.
  size_t logged = torvane::binder::TransactionLog(binder_.get()).size();
  int32_t version = 0;
  std::string hash;
  ASSERT_TRUE(client->getInterfaceVersion(&version).isOk());
  ASSERT_TRUE(client->getInterfaceHash(&hash).isOk());
  // An unchanged count shows that the second pair of calls sent no transaction.
  EXPECT_EQ(logged, torvane::binder::TransactionLog(binder_.get()).size());

  // Codes past the table answer STATUS_UNKNOWN_TRANSACTION.
  auto callback = SharedRefBase::make<CountingCallback>();
  SpAIBinder callback_binder = callback->asBinder();
  // Each entry uses the first code after the interface's last method: the server has codes 1 to 5,
  // the callback only 1.
  struct {
    AIBinder* binder;
    transaction_code_t code;
  } unknown[] = {{binder_.get(), 6}, {callback_binder.get(), 2}};
  for (const auto& u : unknown) {
    SpAIBinder proxy = ProxyIn(client_domain_, u.binder);
    ASSERT_TRUE(AIBinder_isRemote(proxy.get()));
    ScopedDomain in(client_domain_);
    ndk::ScopedAParcel request, reply;
    // The generated proxy has no method for these codes, so the request is built by hand. This
    // step writes the interface token, which the stub needs before it looks at the code.
    ASSERT_EQ(STATUS_OK, AIBinder_prepareTransaction(proxy.get(), request.getR()));
    EXPECT_EQ(STATUS_UNKNOWN_TRANSACTION,
              AIBinder_transact(proxy.get(), u.code, request.getR(), reply.getR(), 0));
  }
}

// A stub that answers -74 to everything: the proxy gives the default
// implementation's answer once one is set.
TEST_F(CCDataInterfaceTest, DefaultImplementationAnswersUnknownTransactions) {
  SpAIBinder raw(torvane::binder::NewRawStub(
      ICCDataServer::descriptor, [](transaction_code_t, const AParcel*, AParcel*) -> binder_status_t {
        return STATUS_UNKNOWN_TRANSACTION;
      }));
  SpAIBinder proxy = ProxyIn(client_domain_, raw.get());
  ScopedDomain in(client_domain_);
  std::shared_ptr<ICCDataServer> client = ICCDataServer::fromBinder(proxy);
  ASSERT_NE(nullptr, client);
  int64_t id = 0;
  // With no default set, the stub's status reaches the caller as it is.
  EXPECT_EQ(STATUS_UNKNOWN_TRANSACTION, client->connect(&id).getStatus());

  // Null is refused and so is a second setting, even of the same object. The default is shared by
  // all proxies of the interface in this process, so it stays in force after this test.
  EXPECT_FALSE(ICCDataServer::setDefaultImpl(nullptr));
  auto fallback = SharedRefBase::make<RecordingServer>();
  EXPECT_TRUE(ICCDataServer::setDefaultImpl(fallback));
  EXPECT_FALSE(ICCDataServer::setDefaultImpl(fallback));
  ASSERT_TRUE(client->connect(&id).isOk());
  EXPECT_EQ(0x123456789abcll, id);
  // Exactly one entry: the connect made before the default was set did not reach the fallback.
  EXPECT_EQ(std::vector<std::string>{"connect"}, fallback->Calls());

  // The default class answers as a default implementation does.
  ICCDataServer::DefaultType empty;
  // Start values that differ from the expected 0 and empty string prove that both calls write
  // their results.
  int32_t version = -1;
  std::string hash = "x";
  EXPECT_EQ(STATUS_UNKNOWN_TRANSACTION, empty.connect(&id).getStatus());
  ASSERT_TRUE(empty.getInterfaceVersion(&version).isOk());
  ASSERT_TRUE(empty.getInterfaceHash(&hash).isOk());
  EXPECT_EQ(0, version);
  EXPECT_EQ("", hash);
  EXPECT_EQ(nullptr, empty.asBinder().get());
  EXPECT_FALSE(empty.isRemote());
}

// Parcels that cannot be read fail the call; the method is never called and
// a result is not used.
TEST_F(CCDataInterfaceTest, UnreadableParcelsFailTheCall) {
  {
    SpAIBinder proxy = ProxyIn(client_domain_, binder_.get());
    ScopedDomain in(client_domain_);
    ndk::ScopedAParcel request, reply;
    ASSERT_EQ(STATUS_OK, AIBinder_prepareTransaction(proxy.get(), request.getR()));
    // Only the 8 bytes of the id are sent, so the stub runs out of data when it reads the size and
    // returns before it calls the method.
    AParcel_writeInt64(request.get(), 1);  // prepareForReading without its size
    EXPECT_EQ(STATUS_NOT_ENOUGH_DATA,
              AIBinder_transact(proxy.get(), ICCDataServer::TRANSACTION_prepareForReading, request.getR(),
                                reply.getR(), 0));
  }
  EXPECT_TRUE(server_->Calls().empty());

  // A reply with no presence marker for the descriptor.
  SpAIBinder raw(torvane::binder::NewRawStub(
      ICCDataServer::descriptor, [](transaction_code_t, const AParcel*, AParcel* out) -> binder_status_t {
        AParcel_writeInt32(out, 0);         // status OK
        AParcel_writeInt32(out, 5);         // result
        return AParcel_writeInt32(out, 0);  // no descriptor
      }));
  SpAIBinder proxy = ProxyIn(client_domain_, raw.get());
  ScopedDomain in(client_domain_);
  std::shared_ptr<ICCDataServer> client = ICCDataServer::fromBinder(proxy);
  ASSERT_NE(nullptr, client);
  Desc desc;
  // A marker value: the failed call must leave the caller's descriptor untouched.
  desc.quantum = 77;
  int32_t result = 0;
  EXPECT_EQ(STATUS_UNEXPECTED_NULL, client->prepareForWriting(1, 64, &desc, &result).getStatus());
  EXPECT_EQ(77, desc.quantum);
}

TEST_F(CCDataInterfaceTest, CallbacksAcrossDomainsAndWaiting) {
  auto callback = SharedRefBase::make<CountingCallback>();
  std::shared_ptr<ICCDataServer> client = Client();
  {
    // Passing the callback from the client's domain is what makes it arrive at the server as a
    // proxy.
    ScopedDomain in(client_domain_);
    ASSERT_TRUE(client->setCallback(1, callback).isOk());
  }
  std::shared_ptr<ICCDataCallback> remote = server_->Callback();
  ASSERT_NE(nullptr, remote);
  EXPECT_TRUE(remote->isRemote());
  {
    // From the server's own domain, its callback is the local object.
    ScopedDomain in(server_domain_);
    auto local = SharedRefBase::make<CountingCallback>();
    ASSERT_TRUE(server_->setCallback(2, local).isOk());
    EXPECT_EQ(local.get(), server_->Callback().get());
  }
  EXPECT_EQ("setCallback 1 remote", server_->Calls()[0]);

  // onDataReady is one-way: it returns while the client's implementation
  // is held.
  Latch release_client;
  callback->hold = &release_client;
  {
    ScopedDomain in(server_domain_);
    ASSERT_TRUE(remote->onDataReady().isOk());
  }
  // If onDataReady were two-way, the call above would have waited out the 10 seconds of the latch
  // and returned with a count of 1.
  EXPECT_EQ(0, callback->calls.load());
  release_client.Open();
  // The count goes up on another thread some time after the latch opens, so it is polled.
  EXPECT_TRUE(WaitUntil([&] { return callback->calls.load() == 1; }, 10s));

  // setCallback is two-way: it returns once the server's method did.
  Latch release_server;
  // The pointer is plain, so it is set before the thread that leads to its use is started.
  server_->hold_set_callback = &release_server;
  std::atomic<bool> returned{false};
  std::thread caller([&] {
    ScopedDomain in(client_domain_);
    client->setCallback(3, callback);
    returned = true;
  });
  // This is the third setCallback of the test. The server records a call before it waits, so a
  // size of 3 means the method has been entered.
  EXPECT_TRUE(WaitUntil([&] { return server_->Calls().size() == 3; }, 10s));
  // Gives a call that wrongly returns early the time to set the flag; without the pause the next
  // check could pass by chance.
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(returned.load());
  release_server.Open();
  // After the join the flag has its final value, and the caller no longer depends on the latch,
  // which is a local of this test.
  caller.join();
  EXPECT_TRUE(returned.load());
}

TEST_F(CCDataInterfaceTest, DumpReachesTheObject) {
  std::shared_ptr<ICCDataServer> client = Client();
  int fds[2];
  ASSERT_EQ(0, pipe(fds));
  const char* args[] = {"-a"};
  {
    ScopedDomain in(client_domain_);
    ASSERT_EQ(STATUS_OK, AIBinder_dump(client->asBinder().get(), fds[1], args, 1));
  }
  // With this end closed, a dump that wrote nothing makes read return 0 and fail the assertion
  // instead of blocking the test.
  close(fds[1]);
  char buf[64] = {};
  // Leaves the last byte of the zeroed buffer alone, so the text is terminated for the comparison.
  ASSERT_GT(read(fds[0], buf, sizeof buf - 1), 0);
  close(fds[0]);
  EXPECT_STREQ("dumped 1 -a", buf);
}

}  // namespace
