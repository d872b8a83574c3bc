// The interface generator's own cases on a sample table: structured
// parcelables and their size prefix, fixed and parcelable arrays, an enum,
// interface flags and a one-way call, through proxy and stub.
#include <aidl/torvane/test/sample/BnSample.h>
#include <aidl/torvane/test/sample/ISample.h>
#include <gtest/gtest.h>
#include <torvane/binder_domain.h>
#include <torvane/testing/binder_proxy.h>
#include <torvane/testing/watchdog.h>

#include <atomic>

namespace {

using aidl::torvane::test::sample::BnSample;
using aidl::torvane::test::sample::ISample;
using aidl::torvane::test::sample::Mode;
using aidl::torvane::test::sample::Pair;
using aidl::torvane::test::sample::Record;
using ndk::ScopedAStatus;
using ndk::SpAIBinder;
using torvane::binder::Domain;
using torvane::binder::ScopedDomain;
using torvane::testing::ProxyIn;
using torvane::testing::Scaled;
using namespace std::chrono_literals;

// The flag table of the round-trip test expects this bit on each call, so the hand-made
// transaction further down passes it too.
constexpr uint32_t kVendorFlag = 0x10000000;

// The server side of the tests. Each method raises calls first, so a count of 0 proves that the
// stub refused a transaction before it got here. Both counters are atomic because the binder may
// run a one-way call on another thread while the test polls.
class Sample : public BnSample {
 public:
  ScopedAStatus swap(const Pair& in, Pair* out) override {
    ++calls;
    out->value1 = in.value2;
    out->value2 = in.value1;
    return ScopedAStatus::ok();
  }
  ScopedAStatus records(int32_t count, const std::string& text, std::vector<Record>* out) override {
    ++calls;
    for (int32_t i = 0; i < count; ++i) {
      Record r;
      r.text = text;
      // Every field depends on i, so mixed-up elements would show: i = 1 gives {1, -1}, "n1" and
      // Mode 41, while i = 0 gives {0, 0}, "n0" and 40.
      r.values = {i, -i};
      r.names = {"n" + std::to_string(i)};
      r.mode = static_cast<Mode>(i + 40);
      out->push_back(r);
    }
    return ScopedAStatus::ok();
  }
  ScopedAStatus shift(const std::array<int32_t, 6>& key, std::array<int32_t, 6>* out) override {
    ++calls;
    // Rotates left by one. At i = 5 the index wraps to key[0], so {1, 2, 3, 4, 5, 6} becomes {2,
    // 3, 4, 5, 6, 1}. A plain copy would not show whether the result or the argument came back.
    for (size_t i = 0; i < 6; ++i) (*out)[i] = key[(i + 1) % 6];
    return ScopedAStatus::ok();
  }
  ScopedAStatus ping() override {
    ++calls;
    return ScopedAStatus::ok();
  }
  ScopedAStatus post(int32_t seq) override {
    ++calls;
    // The caller of a one-way method gets its ok without waiting for this line, so this value is
    // how a test learns that the call has run.
    posted = seq;
    return ScopedAStatus::ok();
  }
  std::atomic<int> calls{0};
  std::atomic<int32_t> posted{0};
};

// Puts a service and its client in two domains of one process. SetUp makes the object with the
// server domain current, then builds client_ from a proxy with the client domain current. A test
// enters client_domain_ itself before it calls, and reads the arriving transactions back through
// Log().
class SampleInterfaceTest : public testing::Test {
 protected:
  void SetUp() override {
    ScopedDomain in(server_domain_);
    service_ = ndk::SharedRefBase::make<Sample>();
    binder_ = service_->asBinder();
    // Logging starts before the proxy exists, so the log covers whatever client_ sends from its
    // first transaction on.
    torvane::binder::EnableTransactionLog(binder_.get());
    SpAIBinder proxy = ProxyIn(client_domain_, binder_.get());
    ScopedDomain client(client_domain_);
    client_ = ISample::fromBinder(proxy);
  }
  // The calls of the interface that reached the object (not the meta
  // transactions of the binder itself).
  std::vector<torvane::binder::LoggedTransaction> Log() {
    std::vector<torvane::binder::LoggedTransaction> calls;
    for (auto& t : torvane::binder::TransactionLog(binder_.get())) {
      // Interface methods have codes from 1 up to LAST_CALL_TRANSACTION. The binder's own
      // requests, such as the ping and the descriptor query, have codes above it.
      if (t.code <= LAST_CALL_TRANSACTION) calls.push_back(t);
    }
    return calls;
  }

  // Members are destroyed in reverse order: the client and the binder go before the domains they
  // were made in, and the watchdog goes last, so it also covers a hang during teardown.
  torvane::testing::Watchdog watchdog_{Scaled(60s), "sample interface test"};
  Domain server_domain_{"sample-server"};
  Domain client_domain_{"sample-client"};
  std::shared_ptr<Sample> service_;
  SpAIBinder binder_;
  std::shared_ptr<ISample> client_;
};

TEST_F(SampleInterfaceTest, EveryMethodRoundTripsWithItsFlags) {
  ScopedDomain in(client_domain_);
  // Within one process fromBinder can hand back the local object itself. The calls below would
  // then skip the parcels, and the test would prove nothing about proxy and stub.
  ASSERT_TRUE(client_->isRemote());
  Pair pair, swapped;
  pair.value1 = 7;
  pair.value2 = -9;
  ASSERT_TRUE(client_->swap(pair, &swapped).isOk());
  EXPECT_EQ(-9, swapped.value1);
  EXPECT_EQ(7, swapped.value2);
  std::vector<Record> records;
  ASSERT_TRUE(client_->records(2, "fréquence ✓", &records).isOk());
  ASSERT_EQ(2u, records.size());
  EXPECT_EQ("fréquence ✓", records[1].text);
  EXPECT_EQ((std::vector<int32_t>{1, -1}), records[1].values);
  EXPECT_EQ(std::vector<std::string>{"n1"}, records[1].names);
  EXPECT_EQ(static_cast<Mode>(41), records[1].mode);
  records.clear();
  // With a count of 0 the service adds nothing, so this checks that an empty array is a valid
  // result and not an error.
  ASSERT_TRUE(client_->records(0, "", &records).isOk());
  EXPECT_TRUE(records.empty());
  std::array<int32_t, 6> key = {1, 2, 3, 4, 5, 6}, shifted{};
  ASSERT_TRUE(client_->shift(key, &shifted).isOk());
  EXPECT_EQ((std::array<int32_t, 6>{2, 3, 4, 5, 6, 1}), shifted);
  ASSERT_TRUE(client_->ping().isOk());
  ASSERT_TRUE(client_->post(55).isOk());
  // The log is read below. Without this wait the one-way post might not have arrived yet, and the
  // last expected entry would be missing.
  ASSERT_TRUE(torvane::testing::WaitUntil([&] { return service_->posted.load() == 55; }, Scaled(5s)));

  // Codes follow the order of the calls above: swap is 1, records is 2 and was called twice, shift
  // is 3, ping is 4 and post is 5. Only post carries FLAG_ONEWAY.
  struct {
    uint32_t code;
    uint32_t flags;
  } expected[] = {{1, kVendorFlag}, {2, kVendorFlag}, {2, kVendorFlag},
                  {3, kVendorFlag}, {4, kVendorFlag}, {5, kVendorFlag | FLAG_ONEWAY}};
  std::vector<torvane::binder::LoggedTransaction> log = Log();
  std::string codes;
  for (auto& t : log) codes += std::to_string(t.code) + "/" + std::to_string(t.flags) + " ";
  // The loop below indexes expected by the log's length, so a different length has to end the test
  // here. The text in codes then shows what did arrive.
  ASSERT_EQ(std::size(expected), log.size()) << codes;
  for (size_t i = 0; i < log.size(); ++i) {
    EXPECT_EQ(expected[i].code, log[i].code) << i;
    EXPECT_EQ(expected[i].flags, log[i].flags) << i;
  }
}

TEST_F(SampleInterfaceTest, BadArgumentsNeverReachTheMethod) {
  SpAIBinder proxy = ProxyIn(client_domain_, binder_.get());
  ScopedDomain in(client_domain_);
  // Called for its side effect as well: it associates the interface class with the proxy, which
  // AIBinder_prepareTransaction needs on a remote binder to write the interface token.
  ASSERT_NE(nullptr, ISample::fromBinder(proxy));
  // A fixed array of 5 where 6 are due.
  ndk::ScopedAParcel request, reply;
  ASSERT_EQ(STATUS_OK, AIBinder_prepareTransaction(proxy.get(), request.getR()));
  // A vector is written as its length and then its elements, so the stub reads the length 5 where
  // its array type requires 6. The generated proxy cannot send this, because its parameter is a
  // std::array of 6.
  ndk::AParcel_writeData(request.get(), std::vector<int32_t>{1, 2, 3, 4, 5});
  EXPECT_EQ(STATUS_BAD_VALUE, AIBinder_transact(proxy.get(), ISample::TRANSACTION_shift, request.getR(),
                                                reply.getR(), kVendorFlag));
  EXPECT_EQ(0, service_->calls.load());

  // Text that is not UTF-8 fails at the proxy: nothing is sent.
  std::vector<Record> records;
  // The bytes 0xff and 0xfe occur nowhere in UTF-8. Writing the string into the request fails, and
  // the proxy returns that status before it transacts.
  EXPECT_EQ(STATUS_BAD_VALUE, client_->records(1, std::string("\xff\xfe", 2), &records).getStatus());
  EXPECT_EQ(1u, Log().size());  // only the refused shift arrived
}

// The size prefix: trailing fields are skipped, missing ones stay at their
// defaults, impossible sizes are refused.
TEST(SampleParcelableTest, SizePrefix) {
  struct Case {
    const char* name;
    // The size is in bytes and counts its own word: 12 is the size word plus two fields of 4
    // bytes, 20 adds two unknown words, and 8 leaves only value1. A size of 3 cannot even cover
    // the size word.
    std::vector<int32_t> words;  // size, fields..., then a marker read afterwards
    binder_status_t status;
    int32_t value1, value2;
  } cases[] = {
      {"exact", {12, 5, 6, 99}, STATUS_OK, 5, 6},
      {"two extra words skipped", {20, 5, 6, -1, -2, 99}, STATUS_OK, 5, 6},
      {"only value1", {8, 5, 99}, STATUS_OK, 5, 0},
      {"size 3", {3, 5, 6, 99}, STATUS_BAD_VALUE, 0, 0},
      {"size past the parcel", {0x7fffffff, 5, 6, 99}, STATUS_BAD_VALUE, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ndk::ScopedAParcel parcel(AParcel_create());
    for (int32_t w : c.words) AParcel_writeInt32(parcel.get(), w);
    // Writing left the position at the end of the data, so it goes back to 0 for the reader to
    // find the size word first.
    AParcel_setDataPosition(parcel.get(), 0);
    Pair pair;
    ASSERT_EQ(c.status, pair.readFromParcel(parcel.get()));
    // After a refused size neither the fields nor the read position are checked.
    if (c.status != STATUS_OK) continue;
    EXPECT_EQ(c.value1, pair.value1);
    EXPECT_EQ(c.value2, pair.value2);
    int32_t marker = 0;
    // With size 20 the marker lies at byte 20, and a reader that stopped after value2 would get
    // -1. With size 8 it lies at byte 8, where a reader that ignored the size would take 99 for
    // value2.
    ASSERT_EQ(STATUS_OK, AParcel_readInt32(parcel.get(), &marker));
    EXPECT_EQ(99, marker);  // reading goes on after the parcelable
  }
}

TEST_F(SampleInterfaceTest, MissingPresenceMarkerOnAResult) {
  // A hand-written stub answers every code with a good status and then a 0 where the marker of a
  // present parcelable is due.
  SpAIBinder raw(torvane::binder::NewRawStub(
      ISample::descriptor, [](transaction_code_t, const AParcel*, AParcel* out) -> binder_status_t {
        AParcel_writeInt32(out, 0);         // status OK
        return AParcel_writeInt32(out, 0);  // no Pair
      }));
  SpAIBinder proxy = ProxyIn(client_domain_, raw.get());
  ScopedDomain in(client_domain_);
  std::shared_ptr<ISample> client = ISample::fromBinder(proxy);
  ASSERT_NE(nullptr, client);
  Pair out;
  // A value other than the default 0, so the last check can tell an untouched output from one that
  // was reset.
  out.value1 = 123;
  EXPECT_EQ(STATUS_UNEXPECTED_NULL, client->swap(Pair(), &out).getStatus());
  EXPECT_EQ(123, out.value1);
}

}  // namespace
