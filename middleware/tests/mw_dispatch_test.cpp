/*
 * Checks the class registry and the dispatch table. Three small module classes register beside the
 * library's own, and the builder tests walk the resulting list and chain. The table tests mostly
 * fill a local MwDispatch with marker handlers, send parcels through it and compare the replies
 * word by word. Captured log lines tell the failure paths apart, since they all return -1.
 */
#include <gtest/gtest.h>
#include <hwbinder/Parcel.h>

#include <string>
#include <vector>

#include "MwDispatch.h"
#include "MwObject.h"
#include "torvane/testing/log_capture.h"

using android::hardware::Parcel;

// Test module classes: two top-level ones and one derived from the first.
class Alpha : public MwObject {
  MW_DECLARE_MODULE(Alpha)
 public:
  int instantiate(IMwDispatch*) override { return 0; }
  int deinstantiate() override { return 0; }
};
class AlphaPlus : public Alpha {
  // The macro's getRunTime must override the one from Alpha; if inherited, it would report Alpha's
  // record and the chain walks would start from the wrong class.
  MW_DECLARE_MODULE(AlphaPlus)
};
class Beta : public MwObject {
  MW_DECLARE_MODULE(Beta)
 public:
  int instantiate(IMwDispatch*) override { return 0; }
  int deinstantiate() override { return 0; }
};
// Records within one file are constructed in this order, which puts Alpha before Beta in the list.
// AlphaPlus is linked from Alpha's record instead.
MW_IMPLEMENT_MODULE(Alpha, MwObject);
MW_IMPLEMENT_MODULE(AlphaPlus, Alpha);
MW_IMPLEMENT_MODULE(Beta, MwObject);
MwObject* Alpha::createObject() {
  // A static object has the same address on each call, which the pointer comparisons below rely
  // on.
  static Alpha a;
  return &a;
}
MwObject* AlphaPlus::createObject() {
  static AlphaPlus a;
  return &a;
}
MwObject* Beta::createObject() {
  static Beta b;
  return &b;
}

namespace {

// Null becomes text, so that missing classes fit the same string comparison as found ones.
const char* NameOf(MwObject* o) { return o ? o->getRunTime()->m_className : "(null)"; }

TEST(MwBuilder, FindsClassesByPrefixAndWalksTheChains) {
  const struct {
    const char* prefix;
    const char* expected;
  } cases[] = {
      {"prop", "propertiesctrl"},     // the library's own module, registered first
      {"", "propertiesctrl"},         // an empty prefix matches the first top-level class
      {"propertiesctrlX", "(null)"},  // longer than every name
      {"Alpha", "Alpha"},             // the top-level class before its derived one
      {"AlphaP", "AlphaPlus"},        // only through Alpha's chain
      {"Beta", "Beta"},
      {"Gamma", "(null)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.prefix);
    EXPECT_STREQ(NameOf(MwBuilder::grepObject(c.prefix)), c.expected);
  }
  EXPECT_EQ(MwBuilder::grepObject(nullptr), nullptr);
}

TEST(MwBuilder, TopLevelOrderAndBaseAndDerivedLinks) {
  std::vector<std::string> tops;
  for (MwObject* o = MwBuilder::findNextTopObject(nullptr); o; o = MwBuilder::findNextTopObject(o)) {
    tops.push_back(NameOf(o));
  }
  // Rests on the library's record being constructed before those of this file. AlphaPlus is absent
  // because it is not top-level.
  EXPECT_EQ(tops, (std::vector<std::string>{"propertiesctrl", "Alpha", "Beta"}));
  MwObject* alpha = Alpha::createObject();
  MwObject* plus = AlphaPlus::createObject();
  EXPECT_EQ(MwBuilder::findNextTopObject(plus), nullptr);  // not top-level
  EXPECT_EQ(AlphaPlus::mClassAlphaPlus.m_pBase, &Alpha::mClassAlpha);
  EXPECT_EQ(Alpha::mClassAlpha.m_pDerived, &AlphaPlus::mClassAlphaPlus);
  EXPECT_EQ(Alpha::mClassAlpha.m_pBase, &MwObject::mClassMwObject);
  EXPECT_EQ(MwBuilder::prevObject(plus), alpha);
  EXPECT_EQ(MwBuilder::nextObject(alpha), plus);
  EXPECT_EQ(MwBuilder::prevObject(alpha), nullptr);  // the root record creates nothing
  EXPECT_EQ(MwBuilder::nextObject(plus), nullptr);
  EXPECT_EQ(MwBuilder::nextObject(nullptr), nullptr);
  EXPECT_EQ(MwBuilder::prevObject(nullptr), nullptr);
}

// Handlers: each writes a marker so that the reply shows which one ran.
int WriteNothing(const Parcel&, Parcel*) { return 11; }
int EchoArg(const Parcel& data, Parcel* reply) {
  int32_t v = 0;
  if (data.readInt32(&v) != android::OK) return -99;  // the data parcel sits after the code
  reply->writeInt32(v * 2);
  // Read back as words, this value shows its low half first on a little-endian machine.
  reply->writeInt64(0x1122334455667788);
  return 22;
}
int First(const Parcel&, Parcel* reply) {
  reply->writeInt32(1);
  return 1;
}
int Second(const Parcel&, Parcel* reply) {
  reply->writeInt32(2);
  return 2;
}

Parcel* Request(Parcel* p, int32_t code, std::vector<int32_t> args = {}) {
  p->writeInt32(code);
  for (int32_t a : args) p->writeInt32(a);
  return p;
}

// Views the whole parcel as 32-bit words, whatever its read position; a tail shorter than four
// bytes would be dropped.
std::vector<int32_t> Words(const Parcel& p) {
  std::vector<int32_t> w(p.dataSize() / 4);
  memcpy(w.data(), p.data(), w.size() * 4);
  return w;
}

struct DispatchCase {
  const char* what;
  int32_t code;
  std::vector<int32_t> args;
  int expectedResult;
  std::vector<int32_t> expectedReply;  // words; unused on failure
  const char* expectedLog;             // on failure
};

TEST(MwDispatch, DispatchesByCodeAndBuildsTheReply) {
  torvane::testing::LogCapture logs;
  MwDispatch table;
  table.insertInterface(0x1001, EchoArg);
  table.insertInterface(0x1FFF, WriteNothing);
  // A null handler is stored like any other; it is dispatch that rejects it.
  table.insertInterface(0x1005, nullptr);
  table.insertInterface(5, First);
  table.insertInterface(5, Second);  // the first one stays
  // The log shows numbers in decimal: 0x2001 masked with 0xF000 is 0x2000, or 8192, while 0x1002
  // is 4098 and 0x1005 is 4101. For 0x1001 with argument 21, the reply holds the result 22, then
  // 21 * 2 = 42, then the two halves of the 64-bit value.
  const DispatchCase cases[] = {
      {"handler that writes nothing", 0x1FFF, {}, 0, {11}, nullptr},
      {"handler reply appended after the result", 0x1001, {21}, 0, {22, 42, 0x55667788, 0x11223344}, nullptr},
      {"first of two inserts kept", 5, {}, 0, {1, 1}, nullptr},
      {"missing group", 0x2001, {}, -1, {}, "flag:8192 not found!"},
      {"missing code in a group", 0x1002, {}, -1, {}, "id:4098 not found!"},
      {"null handler", 0x1005, {}, -1, {}, "local pfn is null:4101"},
  };
  for (const DispatchCase& c : cases) {
    SCOPED_TRACE(c.what);
    logs.Clear();
    // Five filler words outnumber the longest expected reply of four, so a leftover from the old
    // reply would show.
    Parcel data, reply;
    reply.writeInt32(0x7777);  // a reused parcel: cleared on success, kept on failure
    reply.writeInt32(0x7777);
    reply.writeInt32(0x7777);
    reply.writeInt32(0x7777);
    reply.writeInt32(0x7777);
    EXPECT_EQ(table.dispatch(*Request(&data, c.code, c.args), &reply), c.expectedResult);
    if (c.expectedResult == 0) {
      EXPECT_EQ(Words(reply), c.expectedReply);
    } else {
      EXPECT_EQ(Words(reply), (std::vector<int32_t>(5, 0x7777)));
      auto lines = logs.Lines();
      ASSERT_EQ(lines.size(), 1u);
      EXPECT_EQ(lines[0].tag, "MwDispatch");
      // The function name that dispatch passes as __func__ is expected in the message too.
      EXPECT_NE(lines[0].message.find(std::string("[dispatch:")), std::string::npos);
      EXPECT_NE(lines[0].message.find(c.expectedLog), std::string::npos) << lines[0].message;
    }
  }
}

TEST(MwDispatch, NullReplyAndEmptyRequestAreRefused) {
  torvane::testing::LogCapture logs;
  MwDispatch table;
  table.insertInterface(5, First);
  Parcel data;
  // The code is read before the reply pointer is checked, so it takes a request with a code to
  // reach this message.
  EXPECT_EQ(table.dispatch(*Request(&data, 5), nullptr), -1);
  EXPECT_TRUE(logs.Contains("erorr:reply is null ptr!"));
  Parcel empty, reply;
  EXPECT_EQ(table.dispatch(empty, &reply), -1);
  EXPECT_EQ(reply.dataSize(), 0u);
  EXPECT_TRUE(logs.Contains("request without a code"));
}

TEST(MwDispatch, ReplaceAndDelete) {
  torvane::testing::LogCapture logs;
  MwDispatch table;
  table.insertInterface(5, First);
  table.replaceInterface(5, Second);
  Parcel data, reply;
  EXPECT_EQ(table.dispatch(*Request(&data, 5), &reply), 0);
  // Second's result, then its marker; had First been kept, this would be {1, 1}.
  EXPECT_EQ(Words(reply), (std::vector<int32_t>{2, 2}));
  table.deleteInterface(5);
  table.deleteInterface(5);       // missing: ignored
  table.deleteInterface(0x3000);  // missing group: ignored
  // The parcel was already read by the dispatch above and works again because dispatch rewinds it.
  EXPECT_EQ(table.dispatch(data, &reply), -1);
  EXPECT_TRUE(logs.Contains("id:5 not found!"));  // the emptied group stays
}

TEST(MwDispatch, CreatorGivesOneTable) {
  // This table is never deleted, so handlers inserted here would stay for later tests in the same
  // process.
  MwDispatch* a = MwDispatchCreator::create();
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(MwDispatchCreator::create(), a);
}

}  // namespace
