/*
 * Drives MwModuleManage from outside, as a client would: requests go in as parcels holding a
 * command code and its arguments, and replies come back as a result followed by any value. The
 * property commands are compared byte for byte with a parcel built by the same writer. Further
 * tests cover the dispatch table that managers share, and the path of a message from postMsg
 * through the hub to a listener. Properties live in a store outside the manager, so what one row
 * sets is still there for the next.
 */
#include <android-base/properties.h>
#include <gtest/gtest.h>
#include <hwbinder/Parcel.h>
#include <utils/String16.h>
#include <utils/String8.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include "MwModuleManage.h"
#include "propertiesctrl.h"
#include "torvane/testing/log_capture.h"
#include "torvane/testing/temp_root.h"
#include "torvane/testing/watchdog.h"

using android::String16;
using android::String8;
using android::hardware::Parcel;
using torvane::testing::Scaled;

namespace {

class ManageTest : public ::testing::Test {
 protected:
  torvane::testing::TempRoot root_;
  torvane::testing::Watchdog dog_{Scaled(std::chrono::seconds(30)), "manager test"};
};

// What a request writes after its code, and what its reply holds after the result.
struct Arg {
  // Selects the parcel writer. Strings use s, and the other three kinds share i, where a bool is
  // stored as 0 or 1.
  enum Kind { kString, kInt32, kInt64, kBool } kind;
  std::string s;
  int64_t i = 0;
};
Arg Str(std::string s) { return {Arg::kString, std::move(s), 0}; }
Arg I32(int32_t v) { return {Arg::kInt32, "", v}; }
Arg I64(int64_t v) { return {Arg::kInt64, "", v}; }
Arg Bool(bool v) { return {Arg::kBool, "", v}; }

// Writes the arguments in order with no count or type marks, so the reader must know the layout
// from the command code. It builds both requests and expected replies, which keeps string encoding
// and padding the same on both sides.
void WriteArgs(Parcel* p, const std::vector<Arg>& args) {
  for (const Arg& a : args) {
    switch (a.kind) {
      case Arg::kString:
        p->writeString16(String16(a.s.c_str()));
        break;
      case Arg::kInt32:
        p->writeInt32(static_cast<int32_t>(a.i));
        break;
      case Arg::kInt64:
        p->writeInt64(a.i);
        break;
      case Arg::kBool:
        p->writeBool(a.i != 0);
        break;
    }
  }
}

struct CommandCase {
  const char* what;
  const char* seedKey;  // set before the request (null: none)
  const char* seedValue;
  int32_t code;
  std::vector<Arg> args;
  // The meaning depends on the code. Codes 2 and 3 return the string's length in UTF-8 bytes: the
  // accented row has 4 characters but gives 6. Code 4 returns the number itself. Codes 5 and 6
  // return 0 when the value differs from the default and -1 when it equals it, so a stored 9 with
  // default 9 gives -1 although the property is set.
  int32_t expectedResult;
  std::vector<Arg> expectedReply;  // the parcel written the same way after the result
};

TEST_F(ManageTest, PropertiesCommandsThroughRequestParcels) {
  const CommandCase cases[] = {
      {"set", nullptr, nullptr, 1, {Str("vendor.mw.set"), Str("hello")}, 0, {}},
      {"set with a bad key", nullptr, nullptr, 1, {Str("bad key!"), Str("x")}, -1, {}},
      {"get unset", nullptr, nullptr, 2, {Str("vendor.mw.none")}, 0, {Str("")}},
      {"get set", "vendor.mw.g", "value1", 2, {Str("vendor.mw.g")}, 6, {Str("value1")}},
      {"get utf-8",
       "vendor.mw.u",
       "d\xc3\xa9j\xc3\xa0",
       2,
       {Str("vendor.mw.u")},
       6,
       {Str("d\xc3\xa9j\xc3\xa0")}},
      {"get with default, unset", nullptr, nullptr, 3, {Str("vendor.mw.none"), Str("abc")}, 3, {Str("abc")}},
      {"get with default, set", "vendor.mw.d", "xy", 3, {Str("vendor.mw.d"), Str("abc")}, 2, {Str("xy")}},
      {"get with empty default, unset", nullptr, nullptr, 3, {Str("vendor.mw.none"), Str("")}, 0, {Str("")}},
      {"int", "vendor.mw.i", "42", 4, {Str("vendor.mw.i"), I32(7)}, 42, {}},
      {"int negative hex", "vendor.mw.i", "-0x10", 4, {Str("vendor.mw.i"), I32(7)}, -16, {}},
      {"int not a number", "vendor.mw.i", "forty", 4, {Str("vendor.mw.i"), I32(7)}, 7, {}},
      {"int unset", nullptr, nullptr, 4, {Str("vendor.mw.none"), I32(-3)}, -3, {}},
      {"long unset keeps 64 bits",
       nullptr,
       nullptr,
       5,
       {Str("vendor.mw.none"), I64(4294967296)},
       -1,
       {I64(4294967296)}},
      {"long set", "vendor.mw.l", "5000000000", 5, {Str("vendor.mw.l"), I64(1)}, 0, {I64(5000000000)}},
      {"long equal to default", "vendor.mw.l", "9", 5, {Str("vendor.mw.l"), I64(9)}, -1, {I64(9)}},
      {"bool true, default false",
       "vendor.mw.b",
       "true",
       6,
       {Str("vendor.mw.b"), Bool(false)},
       0,
       {Bool(true)}},
      {"bool true, default true",
       "vendor.mw.b",
       "true",
       6,
       {Str("vendor.mw.b"), Bool(true)},
       -1,
       {Bool(true)}},
      {"bool off", "vendor.mw.b", "off", 6, {Str("vendor.mw.b"), Bool(true)}, 0, {Bool(false)}},
      {"bool unset", nullptr, nullptr, 6, {Str("vendor.mw.none"), Bool(true)}, -1, {Bool(true)}},
      {"missing value", nullptr, nullptr, 1, {Str("vendor.mw.half")}, android::BAD_VALUE, {}},
      {"missing default", nullptr, nullptr, 5, {Str("vendor.mw.none"), I32(1)}, android::BAD_VALUE, {}},
      {"missing key", nullptr, nullptr, 2, {}, android::BAD_VALUE, {}},
  };
  // One manager serves all rows and properties persist between them, so the key used for the unset
  // cases must never be seeded by any row.
  MwModuleManage manager;
  for (const CommandCase& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.seedKey) {
      ASSERT_TRUE(android::base::SetProperty(c.seedKey, c.seedValue));
    }
    Parcel data, reply;
    data.writeInt32(c.code);
    WriteArgs(&data, c.args);
    // True means that the code was found and a reply was written. Even a request with missing
    // arguments returns true and carries BAD_VALUE as its result, with nothing after it.
    ASSERT_TRUE(manager.dispatch(data, &reply));
    Parcel expected;
    expected.writeInt32(c.expectedResult);
    WriteArgs(&expected, c.expectedReply);
    // This must stop the test on a mismatch, because the memcmp below uses the reply's size and
    // would read past the end of a shorter expected parcel.
    ASSERT_EQ(reply.dataSize(), expected.dataSize());
    EXPECT_EQ(memcmp(reply.data(), expected.data(), reply.dataSize()), 0);
  }
  // What code 1 set is in the shared store; the refused ones set nothing.
  EXPECT_EQ(android::base::GetProperty("vendor.mw.set", ""), "hello");
  EXPECT_EQ(android::base::GetProperty("vendor.mw.half", "unset"), "unset");
}

TEST_F(ManageTest, UnknownCodeOrNullReplyIsAFailureAndLeavesTheReply) {
  torvane::testing::LogCapture logs;
  MwModuleManage manager;
  Parcel data, reply;
  // 7 is the first number after the codes 1 to 6 used in the table above.
  data.writeInt32(7);
  // Puts 4 bytes in the reply beforehand. A size of 4 after the failed call then rules out a reply
  // that was emptied or extended.
  reply.writeInt32(0x1234);
  EXPECT_FALSE(manager.dispatch(data, &reply));
  EXPECT_EQ(reply.dataSize(), 4u);
  EXPECT_TRUE(logs.Contains("id:7 not found!"));
  Parcel get;
  // A code that works elsewhere, so the null reply alone accounts for the failure.
  get.writeInt32(2);
  get.writeString16(String16("vendor.mw.none"));
  EXPECT_FALSE(manager.dispatch(get, nullptr));
}

TEST_F(ManageTest, ReusedReplyParcelHoldsOnlyTheNewReply) {
  ASSERT_TRUE(android::base::SetProperty("vendor.mw.long", "a rather long value"));
  MwModuleManage manager;
  Parcel get, getInt, reply;
  get.writeInt32(2);
  get.writeString16(String16("vendor.mw.long"));
  getInt.writeInt32(4);
  getInt.writeString16(String16("vendor.mw.long"));
  // The stored text is not a number, so code 4 falls back to this default of 5 and replies with a
  // bare 4-byte result. Any bytes left from the longer string reply would show up in the size.
  getInt.writeInt32(5);
  ASSERT_TRUE(manager.dispatch(get, &reply));
  EXPECT_GT(reply.dataSize(), 4u);
  ASSERT_TRUE(manager.dispatch(getInt, &reply));
  EXPECT_EQ(reply.dataSize(), 4u);
  reply.setDataPosition(0);
  EXPECT_EQ(reply.readInt32(), 5);
}

TEST_F(ManageTest, SecondManagerSharesTheTableAndOutlivesNothing) {
  // This request is dispatched several times without being rewound, so dispatch itself has to
  // start reading at the beginning of the parcel.
  Parcel get;
  get.writeInt32(3);
  get.writeString16(String16("vendor.mw.none"));
  get.writeString16(String16("dflt"));
  // Held by pointer so that the test can end this manager at a chosen point, after the second one
  // has gone.
  auto first = std::make_unique<MwModuleManage>();
  IMwDispatch* table = MwModuleAdaptor::Instance()->GetDispatch();
  ASSERT_NE(table, nullptr);
  {
    MwModuleManage second;
    EXPECT_EQ(MwModuleAdaptor::Instance()->GetDispatch(), table);  // not replaced under the first
    Parcel reply;
    EXPECT_TRUE(second.dispatch(get, &reply));
  }
  Parcel reply;
  EXPECT_TRUE(first->dispatch(get, &reply));  // the second one's end left the first working
  reply.setDataPosition(0);
  EXPECT_EQ(reply.readInt32(), 4);  // the default's length
  EXPECT_EQ(reply.readString16(), String16("dflt"));
  first.reset();
  // With no manager left nothing answers; a new one brings the modules back.
  EXPECT_FALSE(MwModuleManage(std::unique_ptr<MwMsgHub>()).dispatch(get, &reply));
  // A manager built with its default hub registers the modules again, unlike the one given a null
  // hub just above.
  MwModuleManage again;
  EXPECT_TRUE(again.dispatch(get, &reply));
}

// Stands in for a hub that accepts nothing, so that the manager's -1 result and its log line can
// be checked. The using declaration keeps base overloads of postMsg visible, which the override
// would otherwise hide.
class RefusingHub : public MwMsgHub {
 public:
  using MwMsgHub::postMsg;
  bool postMsg(uint32_t, void*, uint32_t, bool) override { return false; }
};

class Counting : public IMwModuleMsgListener {
 public:
  bool onMsg(uint32_t id, void*, uint32_t length, bool flag) override {
    lastId = id;
    lastLength = length;
    lastFlag = flag;
    // Raised last: once the test sees calls at 1, the id, length and flag stored before it are
    // already in place.
    calls++;
    return true;
  }
  std::atomic<uint32_t> lastId{0}, lastLength{0};
  std::atomic<bool> lastFlag{false};
  std::atomic<int> calls{0};
};

TEST_F(ManageTest, MessagesGoThroughTheHubAndFailuresAreReported) {
  torvane::testing::LogCapture logs;
  {
    MwModuleManage manager;
    Counting listener;
    manager.registerHandler(&listener);
    // Seven characters and the terminating zero make the 8 bytes that the listener must report.
    char payload[8] = "1234567";
    EXPECT_EQ(manager.postMsg(42, payload, sizeof(payload), false), 0);
    // Delivery need not be finished when postMsg returns, so the test waits before it reads the
    // listener's fields.
    ASSERT_TRUE(
        torvane::testing::WaitUntil([&] { return listener.calls == 1; }, Scaled(std::chrono::seconds(2))));
    EXPECT_EQ(listener.lastId, 42u);
    EXPECT_EQ(listener.lastLength, 8u);
    EXPECT_FALSE(listener.lastFlag);
    // The listener is declared after the manager and is therefore destroyed first, so it has to be
    // unregistered before the block ends.
    manager.unregisterHandler(&listener);
    manager.registerHandler(nullptr);
    EXPECT_TRUE(logs.Contains("mMwMsgHub or pMwModuleMsgListener is null in registerHandler!"));
    manager.unregisterHandler(nullptr);
    EXPECT_TRUE(logs.Contains("mMwMsgHub or pMwModuleMsgListener is null in unregisterHandler!"));
  }
  {
    MwModuleManage refusing(std::make_unique<RefusingHub>());
    EXPECT_EQ(refusing.postMsg(1, nullptr, 0, true), -1);
    EXPECT_TRUE(logs.Contains("refused message 1"));
  }
  {
    MwModuleManage hubless{std::unique_ptr<MwMsgHub>()};
    EXPECT_TRUE(logs.Contains("Failed to create mMwMsgHub!"));
    EXPECT_EQ(hubless.postMsg(1, nullptr, 0, true), -1);
    EXPECT_TRUE(logs.Contains("mMwMsgHub is null in postMsg!"));
    Counting listener;
    // The listener is valid but there is no hub; the call only has to return without touching one.
    hubless.registerHandler(&listener);
  }
  // The capture was created outside the blocks, so this covers the lines of all three managers.
  for (const auto& l : logs.Lines()) {
    if (l.message.find("mMwMsgHub") != std::string::npos) {
      EXPECT_EQ(l.tag, "MwModuleManage");
    }
  }
}

}  // namespace
