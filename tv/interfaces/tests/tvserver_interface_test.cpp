// The TV server interfaces: every method through proxy and stub across two
// domains and on the local object (the calls written from the method table
// kept as test data), codes and names against that table, meta codes,
// fixed arrays, the size prefix and the callback.
#include <aidl/vendor/torvane/hardware/tvserver/BnTvServerCallback.h>
#include <aidl/vendor/torvane/hardware/tvserver/BpTvServer.h>
#include <gtest/gtest.h>
#include <torvane/binder_domain.h>
#include <torvane/testing/binder_proxy.h>
#include <torvane/testing/latch.h>
#include <torvane/testing/watchdog.h>

#include <fstream>
#include <sstream>

#include "harness.h"

namespace {

using namespace aidl::vendor::torvane::hardware::tvserver;
using ndk::ScopedAStatus;
using ndk::SpAIBinder;
using torvane::binder::Domain;
using torvane::binder::ScopedDomain;
using torvane::testing::Latch;
using torvane::testing::ProxyIn;
using torvane::testing::Scaled;
using namespace std::chrono_literals;

// Checks the generated binder code by sending calls from a client domain to a recording server in
// another domain and comparing what the two sides saw. The fixture builds the server, its proxy
// and a transaction log; a test then drives client_ or a hand-made parcel and compares the
// harness's expected and recorded calls, the log and the rows of the method table. The recorded
// calls are shared between tests, so SetUp clears them. Replies of a chosen content come from raw
// stubs, and the last test turns the roles round: the server's domain calls the client.
constexpr char kHash[] = "45f0dcb2c832f4b9fb8e495908008957a969b754";

struct Row {
  std::string interface;
  uint32_t code;
  std::string method, args, result;
  uint32_t flags;
};

// Reads the file again on each call. A file that cannot be opened gives no rows, which the row
// count in CodesAndNamesMatchTheTable catches.
std::vector<Row> MethodTable() {
  std::ifstream in(METHOD_TABLE);
  std::vector<Row> rows;
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream s(line);
    Row r;
    std::string flags;
    // Columns are found by position and split at white space, so a field may not contain a space
    // or be left out.
    s >> r.interface >> r.code >> r.method >> r.args >> r.result >> flags;
    // Base 0 lets the table write flags in hex with 0x or in decimal. A row too short to have
    // flags makes stoul throw.
    r.flags = static_cast<uint32_t>(std::stoul(flags, nullptr, 0));
    rows.push_back(r);
  }
  return rows;
}

class Callback : public BnTvServerCallback {
 public:
  ScopedAStatus notifyCallback(const TvHidlParcel& p) override {
    // The wait comes before the lock is taken. Waiting with mu held would block Got(), and the
    // test could not look at the list while delivery is held.
    if (hold) hold->Wait(10s);
    std::lock_guard<std::mutex> lock(mu);
    got.push_back(p);
    return ScopedAStatus::ok();
  }
  std::vector<TvHidlParcel> Got() {
    std::lock_guard<std::mutex> lock(mu);
    return got;
  }
  std::mutex mu;
  std::vector<TvHidlParcel> got;
  // Null means no waiting. It is read without the lock, so set it before a call can arrive.
  Latch* hold = nullptr;
};

class TvServerInterfaceTest : public testing::Test {
 protected:
  void SetUp() override {
    {
      ScopedDomain in(server_domain_);
      server_ = tvharness::NewRecordingServer();
      binder_ = server_->asBinder();
    }
    torvane::binder::EnableTransactionLog(binder_.get());
    SpAIBinder proxy = ProxyIn(client_domain_, binder_.get());
    ScopedDomain in(client_domain_);
    client_ = ITvServer::fromBinder(proxy);
    std::lock_guard<std::mutex> lock(tvharness::TheCalls().mu);
    tvharness::TheCalls().recorded.clear();
    tvharness::TheCalls().expected.clear();
  }
  // Binder's own requests, such as the descriptor query, have codes above LAST_CALL_TRANSACTION.
  // Dropping them keeps positions in the result in step with the interface calls.
  std::vector<torvane::binder::LoggedTransaction> Log(AIBinder* b) {
    std::vector<torvane::binder::LoggedTransaction> calls;
    for (auto& t : torvane::binder::TransactionLog(b)) {
      if (t.code <= LAST_CALL_TRANSACTION) calls.push_back(t);
    }
    return calls;
  }

  // Declared first and so destroyed last: the time limit also covers the teardown of the domains
  // and binders below.
  torvane::testing::Watchdog watchdog_{Scaled(60s), "TV server interface test"};
  Domain server_domain_{"tvserver"};
  Domain client_domain_{"tvclient"};
  std::shared_ptr<BnTvServer> server_;
  SpAIBinder binder_;
  std::shared_ptr<ITvServer> client_;
};

TEST_F(TvServerInterfaceTest, CodesAndNamesMatchTheTable) {
  SpAIBinder callback = ndk::SharedRefBase::make<Callback>()->asBinder();
  std::vector<Row> rows = MethodTable();
  // 113 server methods and the callback's single one.
  ASSERT_EQ(114u, rows.size());
  for (const Row& r : rows) {
    AIBinder* b = r.interface == "ITvServer" ? binder_.get() : callback.get();
    EXPECT_EQ(r.method, torvane::binder::FunctionName(b, r.code)) << r.interface << " " << r.code;
  }
  EXPECT_EQ(77u, ITvServer::TRANSACTION_setQvAudioPreMute);  // table order, not sorted
  EXPECT_EQ(78u, ITvServer::TRANSACTION_setAudioOutmode);
  EXPECT_EQ(113u, ITvServer::TRANSACTION_FactoryShippingReset);
  EXPECT_STREQ("vendor.torvane.hardware.tvserver.ITvServer", ITvServer::descriptor);
  EXPECT_STREQ("vendor.torvane.hardware.tvserver.ITvServerCallback", ITvServerCallback::descriptor);
  EXPECT_STREQ("vendor.torvane.hardware.tvserver.FreqList", FreqList::descriptor);
  EXPECT_STREQ("vendor.torvane.hardware.tvserver.TvHidlParcel", TvHidlParcel::descriptor);
  EXPECT_EQ(kHash, ITvServer::hash);
  EXPECT_EQ(kHash, ITvServerCallback::hash);
  EXPECT_EQ("vintf", torvane::binder::StabilityOf(binder_.get()));
  EXPECT_EQ("vintf", torvane::binder::StabilityOf(callback.get()));
}

TEST_F(TvServerInterfaceTest, EveryMethodRoundTripsThroughProxyAndLocally) {
  for (bool remote : {true, false}) {
    SCOPED_TRACE(remote ? "proxy" : "local object");
    {
      // The proxy pass leaves its calls behind; without this the local pass would be compared with
      // both.
      std::lock_guard<std::mutex> lock(tvharness::TheCalls().mu);
      tvharness::TheCalls().recorded.clear();
      tvharness::TheCalls().expected.clear();
    }
    // Baseline for this pass, since the log keeps growing over the life of the fixture.
    size_t logged = Log(binder_.get()).size();
    std::vector<std::string> problems;
    {
      ScopedDomain in(remote ? client_domain_ : server_domain_);
      // Unwrapping the server's own binder inside its own domain gives the object itself, as the
      // isRemote check confirms.
      std::shared_ptr<ITvServer> client = remote ? client_ : ITvServer::fromBinder(binder_);
      ASSERT_EQ(remote, client->isRemote());
      tvharness::CallEveryMethod(client.get(), &problems);
    }
    // gtest evaluates the streamed part just when the check fails, so front() is not called on an
    // empty list.
    EXPECT_TRUE(problems.empty()) << problems.size() << " problems, first: " << problems.front();
    EXPECT_EQ(tvharness::TheCalls().expected, tvharness::TheCalls().recorded);
    std::vector<torvane::binder::LoggedTransaction> log = Log(binder_.get());
    // Local calls are plain virtual calls and must leave the log as it was.
    if (!remote) {
      EXPECT_EQ(logged, log.size());
      continue;
    }
    // An ASSERT, because the loop below indexes the log by code and relies on all 113 entries
    // being there.
    ASSERT_EQ(logged + 113, log.size());
    for (const Row& r : MethodTable()) {
      if (r.interface != "ITvServer") continue;
      // Codes start at 1 and the harness has to call in code order: code 77 is expected at logged
      // + 76.
      EXPECT_EQ(r.code, log[logged + r.code - 1].code) << r.method;
      EXPECT_EQ(r.flags, log[logged + r.code - 1].flags) << r.method;
    }
  }
}

TEST_F(TvServerInterfaceTest, MetaCodesUnknownCodesAndDefaults) {
  ScopedDomain in(client_domain_);
  for (const std::shared_ptr<ITvServer>& i : {std::static_pointer_cast<ITvServer>(server_), client_}) {
    int32_t version = 0;
    std::string hash;
    ASSERT_TRUE(i->getInterfaceVersion(&version).isOk());
    ASSERT_TRUE(i->getInterfaceHash(&hash).isOk());
    EXPECT_EQ(1, version);
    EXPECT_EQ(kHash, hash);
  }
  // The whole log is counted here, not the filtered one. The loop above has already asked the
  // proxy for its version, so a second request must be answered from the proxy's cache without a
  // transaction.
  size_t logged = torvane::binder::TransactionLog(binder_.get()).size();
  int32_t version = 0;
  ASSERT_TRUE(client_->getInterfaceVersion(&version).isOk());
  EXPECT_EQ(logged, torvane::binder::TransactionLog(binder_.get()).size());

  auto callback = ndk::SharedRefBase::make<Callback>();
  SpAIBinder callback_binder = callback->asBinder();
  struct {
    AIBinder* binder;
    // The first code past the end of each interface: 113 + 1 for the server, 1 + 1 for the
    // callback.
    transaction_code_t code;
  } unknown[] = {{binder_.get(), 114}, {callback_binder.get(), 2}};
  for (const auto& u : unknown) {
    SpAIBinder proxy = ProxyIn(client_domain_, u.binder);
    // A proxy needs its class before prepareTransaction can write the interface header into the
    // request.
    ASSERT_TRUE(AIBinder_associateClass(proxy.get(), AIBinder_getClass(u.binder)));
    ndk::ScopedAParcel request, reply;
    ASSERT_EQ(STATUS_OK, AIBinder_prepareTransaction(proxy.get(), request.getR()));
    EXPECT_EQ(STATUS_UNKNOWN_TRANSACTION,
              AIBinder_transact(proxy.get(), u.code, request.getR(), reply.getR(), 0));
  }

  // Through a stub answering -74: the default implementation answers once set.
  SpAIBinder raw;
  {
    ScopedDomain server(server_domain_);
    raw.set(torvane::binder::NewRawStub(ITvServer::descriptor,
                                        [](transaction_code_t, const AParcel*, AParcel*) -> binder_status_t {
                                          return STATUS_UNKNOWN_TRANSACTION;
                                        }));
  }
  std::shared_ptr<ITvServer> stubbed = ITvServer::fromBinder(ProxyIn(client_domain_, raw.get()));
  ASSERT_NE(nullptr, stubbed);
  int32_t result = 0;
  EXPECT_EQ(STATUS_UNKNOWN_TRANSACTION, stubbed->getTvRunStatus(&result).getStatus());
  // Null is refused and installs nothing, so the next call can still set the default. That default
  // is static and stays set for tests that run later in the process.
  EXPECT_FALSE(ITvServer::setDefaultImpl(nullptr));
  ASSERT_TRUE(ITvServer::setDefaultImpl(tvharness::NewRecordingServer()));
  ASSERT_TRUE(stubbed->getTvRunStatus(&result).isOk());
  // 402, the recording server's answer. The stub writes no reply, so the value must have come from
  // the default implementation.
  EXPECT_EQ(57 * 7 + 3, result);
  ITvServer::DefaultType empty;
  EXPECT_EQ(STATUS_UNKNOWN_TRANSACTION, empty.startTv(&result).getStatus());
  EXPECT_EQ(nullptr, ITvServer::fromBinder(SpAIBinder()));
}

// Fixed arrays of another count are refused; the method is never called.
TEST_F(TvServerInterfaceTest, FixedArraysOfAnotherCountAreRefused) {
  SpAIBinder proxy = ProxyIn(client_domain_, binder_.get());
  ScopedDomain in(client_domain_);
  // fromBinder also attaches the class to the proxy, which the hand-made transactions below depend
  // on.
  ASSERT_NE(nullptr, ITvServer::fromBinder(proxy));
  struct {
    transaction_code_t code;
    int32_t leading;  // int32 arguments before the array
    size_t count;
  } cases[] = {{ITvServer::TRANSACTION_saveMacAddress, 0, 5},
               {ITvServer::TRANSACTION_SendSerialData, 2, 511}};
  for (const auto& c : cases) {
    ndk::ScopedAParcel request, reply;
    ASSERT_EQ(STATUS_OK, AIBinder_prepareTransaction(proxy.get(), request.getR()));
    // The stub reads arguments in order, so the array is reached after these: none for
    // saveMacAddress, the values 0 and 1 for SendSerialData.
    for (int32_t i = 0; i < c.leading; ++i) AParcel_writeInt32(request.get(), i);
    ndk::AParcel_writeData(request.get(), std::vector<int32_t>(c.count, 1));
    EXPECT_EQ(STATUS_BAD_VALUE,
              AIBinder_transact(proxy.get(), c.code, request.getR(), reply.getR(), 0x10000000));
  }
  EXPECT_TRUE(tvharness::TheCalls().recorded.empty());

  // Text that is not UTF-8 fails at the proxy: nothing is sent.
  size_t logged = torvane::binder::TransactionLog(binder_.get()).size();
  std::string out;
  // 0xC3 opens a two-byte UTF-8 sequence, but 0x28 is not a continuation byte.
  EXPECT_EQ(STATUS_BAD_VALUE, client_->getMiscCfg(std::string("\xc3\x28", 2), "x", &out).getStatus());
  EXPECT_EQ(logged, torvane::binder::TransactionLog(binder_.get()).size());
}

TEST_F(TvServerInterfaceTest, EmptyFreqListArrayIsACountOfZero) {
  SpAIBinder raw;
  {
    ScopedDomain server(server_domain_);
    raw.set(torvane::binder::NewRawStub(
        ITvServer::descriptor, [](transaction_code_t, const AParcel*, AParcel* out) -> binder_status_t {
          AParcel_writeInt32(out, 0);         // status OK
          return AParcel_writeInt32(out, 0);  // no elements
        }));
  }
  std::shared_ptr<ITvServer> stubbed = ITvServer::fromBinder(ProxyIn(client_domain_, raw.get()));
  ASSERT_NE(nullptr, stubbed);
  ScopedDomain in(client_domain_);
  // Starts with three elements, so the check fails if a count of zero leaves the vector untouched.
  std::vector<FreqList> freqs(3);
  ASSERT_TRUE(stubbed->dtvGetScanFreqListMode(1, &freqs).isOk());
  EXPECT_TRUE(freqs.empty());
}

TEST(TvParcelableTest, SizeCoveringOnlyTheFirstFieldLeavesTheRestAtDefaults) {
  ndk::ScopedAParcel parcel(AParcel_create());
  // The size word counts itself: 8 bytes are the size and one int32, here 41. The 7 lies behind
  // the parcelable and must not be taken for value2.
  for (int32_t w : {8, 41, 7}) AParcel_writeInt32(parcel.get(), w);
  AParcel_setDataPosition(parcel.get(), 0);
  FormatInfo info;
  ASSERT_EQ(STATUS_OK, info.readFromParcel(parcel.get()));
  EXPECT_EQ(41, info.value1);
  EXPECT_EQ(0, info.value2);
  int32_t next = 0;
  // Reading 7 here shows that the reader stopped at byte 8, where the stated size ends.
  ASSERT_EQ(STATUS_OK, AParcel_readInt32(parcel.get(), &next));
  EXPECT_EQ(7, next);
}

// notifyCallback is one-way with its flags: it returns while the client's
// implementation is held.
TEST_F(TvServerInterfaceTest, NotifyCallbackDoesNotWaitForTheClient) {
  auto callback = ndk::SharedRefBase::make<Callback>();
  Latch hold;
  // Set before a proxy exists, so the first delivery already finds the latch.
  callback->hold = &hold;
  SpAIBinder local = callback->asBinder();
  torvane::binder::EnableTransactionLog(local.get());
  std::shared_ptr<ITvServerCallback> remote =
      ITvServerCallback::fromBinder(ProxyIn(server_domain_, local.get()));
  ASSERT_TRUE(remote->isRemote());
  TvHidlParcel p;
  p.msgType = 9;
  p.intValues = {1, 2};
  p.stringValues = {"élan", ""};
  {
    ScopedDomain in(server_domain_);
    ASSERT_TRUE(remote->notifyCallback(p).isOk());
  }
  // Were the call synchronous, it would have returned after the latch's 10 seconds with one parcel
  // recorded, and this check would fail.
  EXPECT_TRUE(callback->Got().empty());
  hold.Open();
  // Delivery runs on a thread of its own after the latch opens, so the result is polled for.
  ASSERT_TRUE(torvane::testing::WaitUntil([&] { return callback->Got().size() == 1; }, Scaled(10s)));
  EXPECT_EQ(p, callback->Got()[0]);
  std::vector<torvane::binder::LoggedTransaction> log = Log(local.get());
  ASSERT_EQ(1u, log.size());
  EXPECT_EQ(1u, log[0].code);
  // The lowest bit is FLAG_ONEWAY; the rest is the flag value that the fixed-array test passes.
  EXPECT_EQ(0x10000001u, log[0].flags);
}

}  // namespace
