// AParcel and AStatus: the wire layout, a round trip of every type, and
// reads that must fail rather than misread.
#include <android/binder_parcel_utils.h>
#include <gtest/gtest.h>
#include <torvane/binder_domain.h>
#include <unistd.h>

#include <cmath>
#include <cstring>

#include "echo_interface.h"

namespace {

using aidl::torvane::test::Caller;
using ndk::ScopedAParcel;
using ndk::ScopedAStatus;

// A vector lets one EXPECT_EQ compare the whole parcel and print both sides when they differ.
std::vector<uint8_t> Bytes(const AParcel* p) { return torvane::binder::ParcelBytes(p); }

TEST(ParcelTest, WireLayoutMatchesAnIndependentEncoding) {
  // Made with Python's struct and str.encode("utf-16-le") from the layout:
  // int32 -2, "hé🙂", null string, int64, bool true, byte[] {1,2,3}.
  const std::vector<uint8_t> want = {0xfe, 0xff, 0xff, 0xff, 0x04, 0x00, 0x00, 0x00, 0x68, 0x00, 0xe9,
                                     0x00, 0x3d, 0xd8, 0x42, 0xde, 0x00, 0x00, 0x00, 0x00, 0xff, 0xff,
                                     0xff, 0xff, 0x88, 0x77, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11, 0x01,
                                     0x00, 0x00, 0x00, 0x03, 0x00, 0x00, 0x00, 0x01, 0x02, 0x03, 0x00};
  ScopedAParcel p(AParcel_create());
  ASSERT_EQ(STATUS_OK, AParcel_writeInt32(p.get(), -2));
  // The length passed in counts UTF-8 bytes, here 1 + 2 + 4 = 7. The length in the parcel counts
  // UTF-16 units, here 1 + 1 + 2 = 4, as the last character needs a surrogate pair.
  ASSERT_EQ(STATUS_OK, AParcel_writeString(p.get(), "hé🙂", static_cast<int32_t>(strlen("hé🙂"))));
  // A null pointer with length -1 writes a null string, which is distinct from an empty one.
  ASSERT_EQ(STATUS_OK, AParcel_writeString(p.get(), nullptr, -1));
  ASSERT_EQ(STATUS_OK, AParcel_writeInt64(p.get(), 0x1122334455667788));
  ASSERT_EQ(STATUS_OK, AParcel_writeBool(p.get(), true));
  const int8_t bytes[] = {1, 2, 3};
  ASSERT_EQ(STATUS_OK, AParcel_writeByteArray(p.get(), bytes, 3));
  EXPECT_EQ(want, Bytes(p.get()));
  // 4 for the int32, 16 for the string (a count, then four units and a terminator padded from 10
  // bytes to 12), 4 for the null, 8 for the int64, 4 for the bool, and 8 for the array with one
  // byte of padding.
  EXPECT_EQ(44, AParcel_getDataSize(p.get()));
  EXPECT_EQ(44, AParcel_getDataPosition(p.get()));
}

// Sample values for the typed reads and writes, chosen near the edges: extremes of the integer
// types, empty and absent strings, text outside ASCII. A new field also has to go into Each and
// operator==, or it is never sent or never compared.
struct Everything {
  int32_t i32 = -7;
  uint32_t u32 = 0xfeedbeef;
  // Needs more than 32 bits, so a value cut to an int32 on the way would show.
  int64_t i64 = -(int64_t{1} << 40);
  bool flag = true;
  float fl = 2.5f;
  double d = -1e100;
  char16_t ch = u'é';
  int8_t byte = -3;
  std::string text = "Grüße 🙂";
  // Absent here and empty in the next field: the two must not turn into each other on the way.
  std::optional<std::string> no_text;
  std::optional<std::string> some_text = std::string("");
  std::vector<int8_t> signed_bytes = {-1, 0, 1, 127, -128};
  std::vector<uint8_t> unsigned_bytes = {0, 255, 7};
  std::vector<int32_t> ints = {1, -1, INT32_MAX, INT32_MIN};
  std::vector<int64_t> longs = {INT64_MIN, 0, INT64_MAX};
  std::vector<float> floats = {0.5f, -0.0f, 1e30f};
  std::vector<bool> bools = {true, false, true};
  std::vector<std::string> strings = {"a", "", "ü"};
  std::vector<std::optional<std::string>> nullable_strings = {std::nullopt, "x"};
  std::optional<std::vector<int32_t>> no_ints;
  std::vector<uint32_t> uints = {0, 0xffffffff};
  Caller caller{1000, 42, "system"};
  std::optional<Caller> no_caller;
  std::vector<Caller> callers = {{1, 2, "a"}, {3, 4, "b"}};

  // Calls f on the fields in turn and returns the first error, or STATUS_OK. Writing, clearing and
  // reading all go through here, so the order of the reads can't drift from that of the writes.
  template <typename F>
  binder_status_t Each(F&& f) {
    binder_status_t st = STATUS_OK;
    // After a failure the remaining steps do nothing. Later fields would otherwise be read from
    // the wrong place, and their errors would hide the first one.
    auto step = [&](auto& v) {
      if (st == STATUS_OK) st = f(v);
    };
    // The comma operator runs the steps from left to right, so this list is the order of the
    // fields in the parcel.
    step(i32), step(u32), step(i64), step(flag), step(fl), step(d), step(ch), step(byte), step(text);
    step(no_text), step(some_text), step(signed_bytes), step(unsigned_bytes), step(ints), step(longs);
    step(floats), step(bools), step(strings), step(nullable_strings), step(no_ints), step(uints);
    step(caller), step(no_caller), step(callers);
    return st;
  }
  // The object on the left must have at least two callers, because after the sizes match the first
  // two elements are indexed directly. The test puts the untouched defaults on the left.
  bool operator==(const Everything& o) const {
    auto same_caller = [](const Caller& a, const Caller& b) {
      return a.uid == b.uid && a.pid == b.pid && a.domain == b.domain;
    };
    return i32 == o.i32 && u32 == o.u32 && i64 == o.i64 && flag == o.flag && fl == o.fl && d == o.d &&
           ch == o.ch && byte == o.byte && text == o.text && no_text == o.no_text &&
           some_text == o.some_text && signed_bytes == o.signed_bytes && unsigned_bytes == o.unsigned_bytes &&
           ints == o.ints && longs == o.longs && floats == o.floats && bools == o.bools &&
           strings == o.strings && nullable_strings == o.nullable_strings && no_ints == o.no_ints &&
           uints == o.uints && same_caller(caller, o.caller) &&
           no_caller.has_value() == o.no_caller.has_value() && callers.size() == o.callers.size() &&
           same_caller(callers[0], o.callers[0]) && same_caller(callers[1], o.callers[1]);
  }
};

TEST(ParcelTest, EveryTypeRoundTrips) {
  ScopedAParcel p(AParcel_create());
  Everything in;
  ASSERT_EQ(STATUS_OK, in.Each([&](auto& v) { return ndk::AParcel_writeData(p.get(), v); }));
  // Binders and descriptors go last; read in this domain, a binder is the
  // same local object.
  AIBinder* stub = torvane::binder::NewRawStub(
      "torvane.test.IRoundTrip", [](transaction_code_t, const AParcel*, AParcel*) { return 0; });
  // Takes over the reference that came with the stub and drops it at the end of the test.
  ndk::SpAIBinder binder(stub);
  ASSERT_EQ(STATUS_OK, ndk::AParcel_writeData(p.get(), binder));
  // An empty optional goes out as a null binder, which null_out reads back below.
  ASSERT_EQ(STATUS_OK, ndk::AParcel_writeData(p.get(), std::optional<ndk::SpAIBinder>()));
  int pipe_fds[2];
  ASSERT_EQ(0, pipe(pipe_fds));
  ndk::ScopedFileDescriptor read_end(pipe_fds[0]), write_end(pipe_fds[1]);
  ASSERT_EQ(STATUS_OK, ndk::AParcel_writeData(p.get(), write_end));
  write_end.set(-1);  // the parcel holds its own duplicate

  ASSERT_EQ(STATUS_OK, AParcel_setDataPosition(p.get(), 0));
  Everything out;
  // A new Everything already equals the one that was written. Without clearing it first, the
  // comparison would pass even if the reads stored nothing.
  out.Each([](auto& v) {
    v = {};
    return STATUS_OK;
  });
  ASSERT_EQ(STATUS_OK, out.Each([&](auto& v) { return ndk::AParcel_readData(p.get(), &v); }));
  EXPECT_TRUE(in == out);
  ndk::SpAIBinder binder_out;
  // Starts out holding a binder, so the read has to clear it for the check to pass.
  std::optional<ndk::SpAIBinder> null_out = binder;
  ndk::ScopedFileDescriptor fd_out;
  ASSERT_EQ(STATUS_OK, ndk::AParcel_readData(p.get(), &binder_out));
  ASSERT_EQ(STATUS_OK, ndk::AParcel_readData(p.get(), &null_out));
  ASSERT_EQ(STATUS_OK, ndk::AParcel_readData(p.get(), &fd_out));
  EXPECT_EQ(binder.get(), binder_out.get());
  EXPECT_FALSE(null_out.has_value());
  ASSERT_GE(fd_out.get(), 0);
  // The test closed its own write end, so this byte can only get through the duplicate that
  // travelled in the parcel.
  ASSERT_EQ(1, write(fd_out.get(), "z", 1));
  char c = 0;
  ASSERT_EQ(1, read(read_end.get(), &c, 1));
  EXPECT_EQ('z', c);
  // The reads took exactly as many bytes as the writes put in, with nothing left over.
  EXPECT_EQ(AParcel_getDataSize(p.get()), AParcel_getDataPosition(p.get()));
}

// Writes one thing; the read of another must fail with `want`, leaving the
// output and the read position alone.
struct WrongRead {
  const char* what;
  // Fills an empty parcel. The loop then rewinds it, so read starts at the first byte written.
  std::function<void(AParcel*)> write;
  std::function<binder_status_t(const AParcel*)> read;
  binder_status_t want;
};

TEST(ParcelTest, WrongTypeReadsFailInsteadOfMisreading) {
  AIBinder* stub = torvane::binder::NewRawStub(
      "torvane.test.IWrong", [](transaction_code_t, const AParcel*, AParcel*) { return 0; });
  // Has to outlive the table, because one of the cases captures it by reference.
  ndk::SpAIBinder binder(stub);
  const WrongRead cases[] = {
      {"binder where an int was", [](AParcel* p) { AParcel_writeInt32(p, 5); },
       [](const AParcel* p) {
         ndk::SpAIBinder b;
         return AParcel_readStrongBinder(p, b.getR());
       },
       STATUS_BAD_TYPE},
      {"string from a short int", [](AParcel* p) { AParcel_writeInt32(p, 7); },
       [](const AParcel* p) {
         std::string s = "keep";
         // The 7 is taken as a count of UTF-16 units. Seven units and a terminator need 16 bytes,
         // and nothing follows.
         return ndk::AParcel_readString(p, &s);
       },
       STATUS_NOT_ENOUGH_DATA},
      {"fd where a string was", [](AParcel* p) { AParcel_writeString(p, "ab", 2); },
       [](const AParcel* p) {
         int fd = -7;
         return AParcel_readParcelFileDescriptor(p, &fd);
       },
       STATUS_BAD_TYPE},
      {"int64 from four bytes", [](AParcel* p) { AParcel_writeInt32(p, 1); },
       [](const AParcel* p) {
         int64_t v = 9;
         return AParcel_readInt64(p, &v);
       },
       STATUS_NOT_ENOUGH_DATA},
      {"array with a negative count", [](AParcel* p) { AParcel_writeInt32(p, -5); },
       [](const AParcel* p) {
         std::vector<int32_t> v{1};
         // Only -1 stands for a null array, so -5 is a malformed count and not a missing array.
         return ndk::AParcel_readVector(p, &v);
       },
       STATUS_BAD_VALUE},
      {"array longer than the data", [](AParcel* p) { AParcel_writeInt32(p, 1000); },
       [](const AParcel* p) {
         std::vector<int32_t> v{1};
         return ndk::AParcel_readVector(p, &v);
       },
       STATUS_NOT_ENOUGH_DATA},
      {"string of INT32_MAX units",
       [](AParcel* p) {
         // With the terminator this is 2^31 units, or 2^32 bytes, a size that wraps to 0 in 32-bit
         // arithmetic and would then seem to fit.
         AParcel_writeInt32(p, INT32_MAX);
         AParcel_writeInt32(p, 0);
       },
       [](const AParcel* p) {
         std::string s;
         return ndk::AParcel_readString(p, &s);
       },
       STATUS_NOT_ENOUGH_DATA},
      {"int64 array of INT32_MAX",
       [](AParcel* p) {
         // Eight bytes for each element makes 2^34 - 8 bytes, again more than 32 bits can hold.
         AParcel_writeInt32(p, INT32_MAX);
         AParcel_writeInt32(p, 0);
       },
       [](const AParcel* p) {
         std::vector<int64_t> v;
         return ndk::AParcel_readVector(p, &v);
       },
       STATUS_NOT_ENOUGH_DATA},
      {"string array of 2^30",
       [](AParcel* p) {
         AParcel_writeInt32(p, 1 << 30);
         AParcel_writeInt32(p, 0);
       },
       [](const AParcel* p) {
         // At a minimum of four bytes a string, 2^30 of them come to 2^32 bytes. The callbacks
         // accept the array but refuse each string, so the case needs no memory for the entries.
         return AParcel_readStringArray(
             p, nullptr, [](void*, int32_t) { return true; },
             [](void*, size_t, int32_t, char**) { return false; });
       },
       STATUS_NOT_ENOUGH_DATA},
      {"string vector longer than the data", [](AParcel* p) { AParcel_writeInt32(p, 1 << 28); },
       [](const AParcel* p) {
         // Even if they were all null, 2^28 strings would take 1 GiB of parcel, and here nothing
         // follows the count.
         std::vector<std::string> v;
         return ndk::AParcel_readVector(p, &v);
       },
       STATUS_NOT_ENOUGH_DATA},
      {"required parcelable, null marker", [](AParcel* p) { AParcel_writeInt32(p, 0); },
       [](const AParcel* p) {
         // A parcelable is preceded by a marker, and 0 means absent. A plain Caller can't express
         // that, whereas the std::optional<Caller> in Everything can.
         Caller c;
         return ndk::AParcel_readData(p, &c);
       },
       STATUS_UNEXPECTED_NULL},
      {"required string, null", [](AParcel* p) { AParcel_writeString(p, nullptr, -1); },
       [](const AParcel* p) {
         std::string s;
         return ndk::AParcel_readString(p, &s);
       },
       STATUS_UNEXPECTED_NULL},
      {"required binder, null", [](AParcel* p) { AParcel_writeStrongBinder(p, nullptr); },
       [](const AParcel* p) {
         ndk::SpAIBinder b;
         return ndk::AParcel_readRequiredStrongBinder(p, &b);
       },
       STATUS_UNEXPECTED_NULL},
      {"unpaired surrogate",
       [](AParcel* p) {
         // A count of one unit. The next int supplies the lone surrogate in its low half and the
         // zero terminator in its high half, so the framing is right and only the conversion to
         // UTF-8 can fail.
         AParcel_writeInt32(p, 1);
         AParcel_writeInt32(p, 0xD800);
       },
       [](const AParcel* p) {
         std::string s;
         return ndk::AParcel_readString(p, &s);
       },
       STATUS_BAD_VALUE},
      {"binder overwritten by an int",
       [&](AParcel* p) {
         AParcel_writeStrongBinder(p, binder.get());
         // Goes back into the middle of the binder just written and overwrites four of its bytes.
         // The parcel still has an object at that place, but its contents no longer match, and the
         // read must not hand out a binder made from them.
         AParcel_setDataPosition(p, 4);
         AParcel_writeInt32(p, 0);
       },
       [](const AParcel* p) {
         ndk::SpAIBinder b;
         return AParcel_readStrongBinder(p, b.getR());
       },
       STATUS_BAD_TYPE},
      {"status header of a transport error", [](AParcel* p) { AParcel_writeInt32(p, EX_TRANSACTION_FAILED); },
       [](const AParcel* p) {
         // A transport error is the result of the call itself and is never written as a header, as
         // StatusTest checks, so finding one in the data means that the data is bad.
         AStatus* s = nullptr;
         return AParcel_readStatusHeader(p, &s);
       },
       STATUS_BAD_VALUE},
  };
  for (const WrongRead& c : cases) {
    SCOPED_TRACE(c.what);
    ScopedAParcel p(AParcel_create());
    c.write(p.get());
    AParcel_setDataPosition(p.get(), 0);
    EXPECT_EQ(c.want, c.read(p.get()));
    // Some of these reads get past a count or a marker before they fail. The position must still
    // return to the start, so that a caller can try again from the same place.
    EXPECT_EQ(0, AParcel_getDataPosition(p.get()));
  }
}

TEST(ParcelTest, FailedReadLeavesOutputAlone) {
  ScopedAParcel p(AParcel_create());
  AParcel_writeInt32(p.get(), 3);
  AParcel_writeInt32(p.get(), 1);  // says 3 ints, holds 1
  AParcel_setDataPosition(p.get(), 0);
  std::vector<int32_t> v = {9, 9};
  EXPECT_EQ(STATUS_NOT_ENOUGH_DATA, ndk::AParcel_readVector(p.get(), &v));
  EXPECT_EQ((std::vector<int32_t>{9, 9}), v);
  std::string s = "kept";
  // Starts at the 3 again, now as a count of units: three and a terminator take 8 bytes, and only
  // 4 are left.
  EXPECT_EQ(STATUS_NOT_ENOUGH_DATA, ndk::AParcel_readString(p.get(), &s));
  EXPECT_EQ("kept", s);
  // The parcel holds 8 bytes, so 9 is past its end.
  EXPECT_EQ(STATUS_BAD_VALUE, AParcel_setDataPosition(p.get(), 9));
  EXPECT_EQ(STATUS_BAD_VALUE, AParcel_setDataPosition(p.get(), -1));
}

TEST(ParcelTest, AppendFromCarriesObjects) {
  AIBinder* stub = torvane::binder::NewRawStub(
      "torvane.test.IAppend", [](transaction_code_t, const AParcel*, AParcel*) { return 0; });
  ndk::SpAIBinder binder(stub);
  ScopedAParcel p(AParcel_create());
  AParcel_writeInt32(p.get(), 11);
  AParcel_writeStrongBinder(p.get(), binder.get());
  AParcel_writeParcelFileDescriptor(p.get(), STDERR_FILENO);
  int32_t size = AParcel_getDataSize(p.get());
  // Source and target are the same parcel, so its buffer may move while it is being copied. The
  // size was taken beforehand, which makes this exactly one more copy.
  ASSERT_EQ(STATUS_OK, AParcel_appendFrom(p.get(), p.get(), 0, size));  // onto itself
  // The parcel is now 2 * size long, so a range of that length starting at 4 ends four bytes too
  // far.
  EXPECT_EQ(STATUS_BAD_VALUE, AParcel_appendFrom(p.get(), p.get(), 4, 2 * size));
  uint8_t raw[4];
  // The four bytes asked for are a plain int, yet the call is refused: raw bytes can't carry a
  // binder or a descriptor, and the rule holds for the parcel as a whole.
  EXPECT_EQ(STATUS_INVALID_OPERATION, AParcel_marshal(p.get(), raw, 0, 4));  // holds objects
  AParcel_setDataPosition(p.get(), 0);
  // The second round reads what was appended. It fails if the bytes were copied without the
  // records of the objects in them, or if those records still point into the first copy.
  for (int copy = 0; copy < 2; ++copy) {
    SCOPED_TRACE(copy);
    int32_t v = 0;
    ndk::SpAIBinder b;
    ndk::ScopedFileDescriptor fd;
    ASSERT_EQ(STATUS_OK, AParcel_readInt32(p.get(), &v));
    ASSERT_EQ(STATUS_OK, ndk::AParcel_readRequiredStrongBinder(p.get(), &b));
    ASSERT_EQ(STATUS_OK, ndk::AParcel_readRequiredParcelFileDescriptor(p.get(), &fd));
    EXPECT_EQ(11, v);
    EXPECT_EQ(binder.get(), b.get());
    EXPECT_GE(fd.get(), 0);
  }
  ScopedAParcel plain(AParcel_create());
  const uint8_t bytes[] = {7, 0, 0, 0};
  // The position is left at the start, so the read below needs no rewind.
  ASSERT_EQ(STATUS_OK, AParcel_unmarshal(plain.get(), bytes, sizeof bytes));
  int32_t v = 0;
  ASSERT_EQ(STATUS_OK, AParcel_readInt32(plain.get(), &v));
  EXPECT_EQ(7, v);
  ASSERT_EQ(STATUS_OK, AParcel_marshal(plain.get(), raw, 0, 4));
  EXPECT_EQ(0, memcmp(raw, bytes, 4));
}

TEST(ParcelTest, InvalidUtf8IsRefused) {
  const char* cases[] = {"\xff", "\xc0\xaf", "\xed\xa0\x80", "\xe2\x82", "a\x80", "\xf4\x90\x80\x80"};
  for (const char* s : cases) {
    SCOPED_TRACE(testing::PrintToString(s));
    ScopedAParcel p(AParcel_create());
    // The text has to be checked in full before anything is stored. "a\x80" starts with a good
    // letter, and the parcel must still be empty afterwards.
    EXPECT_EQ(STATUS_BAD_VALUE, AParcel_writeString(p.get(), s, static_cast<int32_t>(strlen(s))));
    EXPECT_EQ(0, AParcel_getDataSize(p.get()));
  }
}

TEST(StatusTest, MakersGettersAndHeaders) {
  struct Case {
    const char* what;
    // Made when the table is built and owned by the loop's ScopedAStatus from then on, so each
    // entry can be used only once.
    AStatus* status;
    binder_exception_t exception;
    int32_t service_specific;
    // STATUS_OK for the ordinary exceptions, since there the call itself got through. An
    // EX_TRANSACTION_FAILED made without a status reports STATUS_UNKNOWN_ERROR.
    binder_status_t transport;
    const char* message;
  } cases[] = {
      {"ok", AStatus_newOk(), EX_NONE, 0, STATUS_OK, ""},
      {"from ok status", AStatus_fromStatus(STATUS_OK), EX_NONE, 0, STATUS_OK, ""},
      {"exception", AStatus_fromExceptionCode(EX_NULL_POINTER), EX_NULL_POINTER, 0, STATUS_OK, ""},
      {"exception message", AStatus_fromExceptionCodeWithMessage(EX_ILLEGAL_STATE, "FailedToDestroyWorker"),
       EX_ILLEGAL_STATE, 0, STATUS_OK, "FailedToDestroyWorker"},
      {"service specific", AStatus_fromServiceSpecificError(-1), EX_SERVICE_SPECIFIC, -1, STATUS_OK, ""},
      {"service specific message", AStatus_fromServiceSpecificErrorWithMessage(-3, "Bad connection"),
       EX_SERVICE_SPECIFIC, -3, STATUS_OK, "Bad connection"},
      {"service specific as exception", AStatus_fromExceptionCode(EX_SERVICE_SPECIFIC), EX_SERVICE_SPECIFIC,
       0, STATUS_OK, ""},
      {"transport", AStatus_fromStatus(STATUS_DEAD_OBJECT), EX_TRANSACTION_FAILED, 0, STATUS_DEAD_OBJECT, ""},
      {"transaction failed", AStatus_fromExceptionCode(EX_TRANSACTION_FAILED), EX_TRANSACTION_FAILED, 0,
       STATUS_UNKNOWN_ERROR, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScopedAStatus status(c.status);
    EXPECT_EQ(c.exception == EX_NONE, status.isOk());
    EXPECT_EQ(c.exception, status.getExceptionCode());
    EXPECT_EQ(c.service_specific, status.getServiceSpecificError());
    EXPECT_EQ(c.transport, status.getStatus());
    EXPECT_STREQ(c.message, status.getMessage());
    EXPECT_FALSE(status.getDescription().empty());

    ScopedAParcel p(AParcel_create());
    binder_status_t written = AParcel_writeStatusHeader(p.get(), status.get());
    if (c.exception == EX_TRANSACTION_FAILED) {
      EXPECT_EQ(c.transport, written);  // not written: the call's result instead
      EXPECT_EQ(0, AParcel_getDataSize(p.get()));
      continue;
    }
    ASSERT_EQ(STATUS_OK, written);
    // A marker behind the header. If reading the header took too few or too many bytes, for
    // instance around the message, the 0x5a5a would not come back.
    AParcel_writeInt32(p.get(), 0x5a5a);  // what follows the header stays in place
    AParcel_setDataPosition(p.get(), 0);
    ScopedAStatus back;
    ASSERT_EQ(STATUS_OK, AParcel_readStatusHeader(p.get(), back.getR()));
    EXPECT_EQ(c.exception, back.getExceptionCode());
    EXPECT_EQ(c.service_specific, back.getServiceSpecificError());
    EXPECT_STREQ(c.message, back.getMessage());
    int32_t tail = 0;
    ASSERT_EQ(STATUS_OK, AParcel_readInt32(p.get(), &tail));
    EXPECT_EQ(0x5a5a, tail);
  }
  // These numbers pass between separately built programs, so they are pinned to literal values.
  // -22, -32 and -74 are the negated Linux errno values EINVAL, EPIPE and EBADMSG.
  EXPECT_EQ(0, STATUS_OK);
  EXPECT_EQ(-22, STATUS_BAD_VALUE);
  EXPECT_EQ(-32, STATUS_DEAD_OBJECT);
  EXPECT_EQ(-74, STATUS_UNKNOWN_TRANSACTION);
  EXPECT_EQ(-129, EX_TRANSACTION_FAILED);
}

}  // namespace
