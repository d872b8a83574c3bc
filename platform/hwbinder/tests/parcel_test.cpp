/*
 * Pins down the parcel's byte layout and its cursor rules. Hand-written tables fix the bytes each
 * write produces and the status each failing read returns, while the other tests run sequences of
 * calls on one buffer. Reading and writing share one position, so a test moves it back before it
 * reads what it wrote. The tables hold lambdas so that one loop can run calls of different types;
 * for failing reads, one lambda fills a local and its partner checks that the local kept its
 * value.
 */
#include "hwbinder/Parcel.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

using android::String16;
using android::hardware::Parcel;

namespace {

std::vector<uint8_t> Bytes(const Parcel& p) {
  return std::vector<uint8_t>(p.data(), p.data() + p.dataSize());
}

struct WireCase {
  const char* what;
  std::function<android::status_t(Parcel&)> write;
  std::vector<uint8_t> expected;  // written out by hand from the layout
};

TEST(HardwareParcel, WritesTheLittleEndianLayout) {
  const uint8_t raw5[] = {1, 2, 3, 4, 5};
  // A string is a 32-bit count of UTF-16 units, the units, a zero unit, then zeros up to a
  // multiple of four. "ab" needs 4 + 4 + 2 = 10 bytes and is padded to 12, while "abc" needs
  // exactly 12. A null string is the count -1 alone, which keeps it distinct from the 8-byte empty
  // string.
  const WireCase cases[] = {
      {"int32", [](Parcel& p) { return p.writeInt32(-2); }, {0xfe, 0xff, 0xff, 0xff}},
      {"uint32", [](Parcel& p) { return p.writeUint32(0x80000001u); }, {0x01, 0, 0, 0x80}},
      {"int64",
       [](Parcel& p) { return p.writeInt64(0x0102030405060708); },
       {0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01}},
      {"bool true", [](Parcel& p) { return p.writeBool(true); }, {1, 0, 0, 0}},
      {"bool false", [](Parcel& p) { return p.writeBool(false); }, {0, 0, 0, 0}},
      {"string16 two units",
       [](Parcel& p) { return p.writeString16(String16("ab")); },
       {2, 0, 0, 0, 'a', 0, 'b', 0, 0, 0, 0, 0}},
      {"string16 three units",
       [](Parcel& p) { return p.writeString16(String16("abc")); },
       {3, 0, 0, 0, 'a', 0, 'b', 0, 'c', 0, 0, 0}},
      {"string16 empty", [](Parcel& p) { return p.writeString16(String16("")); }, {0, 0, 0, 0, 0, 0, 0, 0}},
      {"string16 non-ascii",
       [](Parcel& p) { return p.writeString16(String16("\xc3\xa9")); },
       {1, 0, 0, 0, 0xe9, 0, 0, 0}},
      {"string16 null", [](Parcel& p) { return p.writeString16(nullptr, 0); }, {0xff, 0xff, 0xff, 0xff}},
      {"raw padded", [&](Parcel& p) { return p.write(raw5, 5); }, {1, 2, 3, 4, 5, 0, 0, 0}},
      {"raw empty", [&](Parcel& p) { return p.write(raw5, 0); }, {}},
  };
  for (const WireCase& c : cases) {
    SCOPED_TRACE(c.what);
    Parcel p;
    ASSERT_EQ(c.write(p), android::OK);
    EXPECT_EQ(Bytes(p), c.expected);
    // The position must end after the padding, at 8 for the five raw bytes, so that the next item
    // starts on a word boundary.
    EXPECT_EQ(p.dataPosition(), c.expected.size());
  }
}

TEST(HardwareParcel, RoundTripsEveryType) {
  Parcel p;
  // Three bytes occupy four in the parcel, so the 64-bit value written after them comes back right
  // only if read() skips the padding too.
  const uint8_t raw[] = {9, 8, 7};
  ASSERT_EQ(p.writeInt32(INT32_MIN), android::OK);
  ASSERT_EQ(p.writeInt64(INT64_MAX), android::OK);
  ASSERT_EQ(p.writeBool(true), android::OK);
  ASSERT_EQ(p.writeString16(String16("key.name")), android::OK);
  ASSERT_EQ(p.write(raw, sizeof(raw)), android::OK);
  ASSERT_EQ(p.writeUint64(0xffffffff00000001ull), android::OK);

  p.setDataPosition(0);
  int32_t i32 = 0;
  int64_t i64 = 0;
  bool b = false;
  String16 s;
  uint8_t back[3] = {};
  uint64_t u64 = 0;
  EXPECT_EQ(p.readInt32(&i32), android::OK);
  EXPECT_EQ(p.readInt64(&i64), android::OK);
  EXPECT_EQ(p.readBool(&b), android::OK);
  EXPECT_EQ(p.readString16(&s), android::OK);
  EXPECT_EQ(p.read(back, sizeof(back)), android::OK);
  EXPECT_EQ(p.readUint64(&u64), android::OK);
  EXPECT_EQ(i32, INT32_MIN);
  EXPECT_EQ(i64, INT64_MAX);
  EXPECT_TRUE(b);
  EXPECT_EQ(s, String16("key.name"));
  EXPECT_EQ(std::vector<uint8_t>(back, back + 3), std::vector<uint8_t>(raw, raw + 3));
  EXPECT_EQ(u64, 0xffffffff00000001ull);
  EXPECT_EQ(p.dataAvail(), 0u);
}

struct ShortReadCase {
  const char* what;
  std::vector<uint8_t> data;
  android::status_t expected;
  std::function<android::status_t(const Parcel&)> read;  // reads into a sentinel-filled output
  std::function<bool()> untouched;
};

TEST(HardwareParcel, ShortOrBadReadsFailAndLeaveOutputAndPositionAlone) {
  int32_t i32 = 0x5a5a5a5a;
  int64_t i64 = 0x5a5a5a5a5a5a5a5a;
  bool b = true;
  String16 s("sentinel");
  uint8_t raw[5] = {0x5a, 0x5a, 0x5a, 0x5a, 0x5a};
  const auto rawUntouched = [&] {
    for (uint8_t v : raw) {
      if (v != 0x5a) return false;
    }
    return true;
  };
  // The string cases separate kinds of failure. Count 5 needs 4 + 10 + 2 = 16 bytes but 12 are
  // there, so data is missing; count 1 with 'b' where the zero unit belongs has enough bytes but
  // bad content. Count -1 is the null marker with its own status, while -2 is a bad value.
  const ShortReadCase cases[] = {
      {"int32 from 3 bytes",
       {1, 2, 3},
       android::NOT_ENOUGH_DATA,
       [&](const Parcel& p) { return p.readInt32(&i32); },
       [&] { return i32 == 0x5a5a5a5a; }},
      {"int64 from 4 bytes",
       {1, 0, 0, 0},
       android::NOT_ENOUGH_DATA,
       [&](const Parcel& p) { return p.readInt64(&i64); },
       [&] { return i64 == 0x5a5a5a5a5a5a5a5a; }},
      {"bool from nothing",
       {},
       android::NOT_ENOUGH_DATA,
       [&](const Parcel& p) { return p.readBool(&b); },
       [&] { return b; }},
      {"raw 5 from 4 bytes (padding counts)",
       {1, 2, 3, 4, 5},
       android::NOT_ENOUGH_DATA,
       [&](const Parcel& p) { return p.read(raw, 5); },
       rawUntouched},
      {"string16 count beyond data",
       {5, 0, 0, 0, 'a', 0, 'b', 0, 0, 0, 0, 0},
       android::NOT_ENOUGH_DATA,
       [&](const Parcel& p) { return p.readString16(&s); },
       [&] { return s == String16("sentinel"); }},
      {"string16 count word cut",
       {5, 0},
       android::NOT_ENOUGH_DATA,
       [&](const Parcel& p) { return p.readString16(&s); },
       [&] { return s == String16("sentinel"); }},
      {"string16 negative count",
       {0xfe, 0xff, 0xff, 0xff, 0, 0, 0, 0},
       android::BAD_VALUE,
       [&](const Parcel& p) { return p.readString16(&s); },
       [&] { return s == String16("sentinel"); }},
      {"string16 without terminator",
       {1, 0, 0, 0, 'a', 0, 'b', 0},
       android::BAD_VALUE,
       [&](const Parcel& p) { return p.readString16(&s); },
       [&] { return s == String16("sentinel"); }},
      {"string16 null",
       {0xff, 0xff, 0xff, 0xff},
       android::UNEXPECTED_NULL,
       [&](const Parcel& p) { return p.readString16(&s); },
       [&] { return s == String16("sentinel"); }},
  };
  // Fixes the number itself, Linux's ENODATA (61) negated; the table compares by name and would
  // not notice a change.
  EXPECT_EQ(android::NOT_ENOUGH_DATA, -61);
  for (const ShortReadCase& c : cases) {
    SCOPED_TRACE(c.what);
    Parcel p;
    // An empty vector's data() may be null, which memcpy must not be given even for zero bytes.
    if (!c.data.empty()) {
      // Bytes as they are, without padding.
      ASSERT_EQ(p.setDataSize(c.data.size()), android::OK);
      // Going through write() would round three bytes up to four and let the int32 read succeed.
      memcpy(const_cast<uint8_t*>(p.data()), c.data.data(), c.data.size());
    }
    p.setDataPosition(0);
    EXPECT_EQ(c.read(p), c.expected);
    EXPECT_TRUE(c.untouched());
    // A string read that fails after its count word must also leave the position at 0.
    EXPECT_EQ(p.dataPosition(), 0u);
  }
}

TEST(HardwareParcel, ValueReadersGiveZeroPastTheEnd) {
  Parcel p;
  p.writeInt32(7);
  p.setDataPosition(0);
  EXPECT_EQ(p.readInt32(), 7);
  // The parcel is exhausted from here on; these overloads return no status, so a caller cannot
  // tell this 0 from a stored one.
  EXPECT_EQ(p.readInt32(), 0);
  EXPECT_EQ(p.readInt64(), 0);
  EXPECT_FALSE(p.readBool());
  EXPECT_EQ(p.readString16(), String16());
  EXPECT_EQ(p.dataPosition(), 4u);
}

TEST(HardwareParcel, PositionSizeAndFree) {
  Parcel p;
  p.writeInt32(1);
  p.writeInt32(2);
  p.writeInt32(3);

  // Overwrite in place keeps the size.
  p.setDataPosition(4);
  p.writeInt32(20);
  EXPECT_EQ(p.dataSize(), 12u);
  const Parcel& cp = p;
  cp.setDataPosition(4);
  EXPECT_EQ(cp.readInt32(), 20);

  // Writing past the end leaves a zero gap and extends.
  p.setDataPosition(16);
  // Bytes 12 to 15 were skipped and must read as zero; the value takes 16 to 19, which makes the
  // size 20.
  p.writeInt32(5);
  EXPECT_EQ(p.dataSize(), 20u);
  p.setDataPosition(12);
  EXPECT_EQ(p.readInt32(), 0);
  EXPECT_EQ(p.readInt32(), 5);

  // Shrinking clamps the position; growing zero-fills.
  ASSERT_EQ(p.setDataSize(8), android::OK);
  EXPECT_EQ(p.dataSize(), 8u);
  EXPECT_EQ(p.dataPosition(), 8u);
  ASSERT_EQ(p.setDataSize(12), android::OK);
  p.setDataPosition(8);
  // This word held 3 before the parcel was cut to 8 bytes, so a 0 here shows that growing clears
  // old content.
  EXPECT_EQ(p.readInt32(), 0);

  p.freeData();
  EXPECT_EQ(p.dataSize(), 0u);
  EXPECT_EQ(p.dataPosition(), 0u);
  EXPECT_EQ(p.data(), nullptr);
  p.writeInt32(9);
  EXPECT_EQ(Bytes(p), (std::vector<uint8_t>{9, 0, 0, 0}));
}

TEST(HardwareParcel, StringAtAnOddPositionReadsBack) {
  Parcel p;
  p.writeInt32(0);
  p.setDataPosition(1);
  // The count starts at byte 1 and the units at byte 5, so neither is aligned for its type.
  p.writeString16(String16("xyz"));
  p.setDataPosition(1);
  String16 s;
  EXPECT_EQ(p.readString16(&s), android::OK);
  EXPECT_EQ(s, String16("xyz"));
}

TEST(HardwareParcel, AppendFromCopiesARange) {
  Parcel a, b;
  a.writeInt32(1);
  a.writeInt32(2);
  a.writeInt32(3);
  b.writeInt32(0);
  EXPECT_EQ(b.appendFrom(&a, 4, 8), android::OK);
  EXPECT_EQ(Bytes(b), (std::vector<uint8_t>{0, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0}));
  // 8 + 8 = 16 passes a's 12 bytes, so the range is refused and b keeps its size.
  EXPECT_EQ(b.appendFrom(&a, 8, 8), android::BAD_VALUE);
  EXPECT_EQ(b.dataSize(), 12u);
}

}  // namespace
