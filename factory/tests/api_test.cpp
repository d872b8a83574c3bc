// The typed interface: integers, arrays, buffers, strings, availability,
// resets and erase.
#include <random>

#include "store_fixture.h"

namespace brenquil_test {
namespace {

using ApiTest = StoreTest;

// The stored data bytes of a field, or "invalid".
std::string Stored(uint32_t idx) {
  uint32_t len;
  uint8_t* data;
  uint8_t saved = atDbgLevel;
  atDbgLevel = 1;
  int ok = _brenquil_read_data(idx, &len, &data);
  atDbgLevel = saved;
  if (!ok) return "invalid";
  std::string hex = ToHex(Bytes(data, data + len));
  free(data);
  return hex;
}

struct SetIntegerCase {
  uint32_t idx;
  int32_t value;
  int result;
  // Hex text as Stored() gives it, lowest byte first: -5 in a 32-bit field is "fbffffff".
  const char* stored;  // after the call
  int32_t read_back;
};

// An 8-bit field takes -128 to 127 but reads back without sign, so -128 is stored as "80" and
// returns as 128. A counted field takes an integer only when its count is one.
TEST_F(ApiTest, SetInteger) {
  const SetIntegerCase kCases[] = {
      {IDX_SYS_PROJECT_ID, -5, 1, "fbffffff", -5},
      {IDX_SYS_PROJECT_ID, 0x12345678, 1, "78563412", 0x12345678},
      {IDX_ETH_MAC, 1, 0, "invalid", 0},  // 6 elements, counted
      {IDX_WB_ATV, 1, 0, "invalid", 0},   // 2048 elements, counted
      {IDX_AT_TEST_STATE, 127, 1, "7f", 127},
      {IDX_AT_TEST_STATE, -128, 1, "80", 128},
      {IDX_AT_TEST_STATE, -1, 1, "ff", 255},  // read back zero-extended
      {IDX_AT_APP_AGING_MODE, 128, 0, "invalid", 0},
      {IDX_AT_EMMC_AGING_MODE, -129, 0, "invalid", 0},
      {IDX_WB_CUS_UPGRADE_FLAG, 1, 1, "01", 1},  // one element, counted
      {IDX_BRENQUIL_CHECK, 7, 1, "07", 7},       // one element of 100
      {IDX_CUS_PROJECT_ID, -2, 1, "feffffff", -2},
      {100, 1, 0, "invalid", 0},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::to_string(c.idx) + " <- " + std::to_string(c.value));
    if (c.idx < 100) {
      // Starting from an erased slot makes a refused set visible: Stored() then gives "invalid"
      // and not a value left by an earlier row. Index 100 has no slot, so erasing and reading are
      // skipped for it.
      ASSERT_EQ(_brenquil_erase_field(c.idx), 1);
    }
    EXPECT_EQ(brenquil_set_integer(c.idx, c.value), c.result);
    if (c.idx < 100) {
      EXPECT_EQ(Stored(c.idx), c.stored);
    }
    // The odd start value shows that a failing get leaves the output variable untouched.
    int32_t v = 0x7777;
    atDbgLevel = 1;
    EXPECT_EQ(brenquil_get_integer(c.idx, &v), c.result);
    EXPECT_EQ(v, c.result ? c.read_back : 0x7777);
    // A null output pointer is allowed and gives the same result, so the call can serve as a plain
    // check.
    EXPECT_EQ(brenquil_get_integer(c.idx, nullptr), c.result);
  }
}

TEST_F(ApiTest, GetIntegerNeedsAWholeWord) {
  // A 32-bit field holding fewer than four bytes has no integer.
  const uint8_t two[2] = {1, 2};
  // The low-level write accepts two bytes where the typed setter would store four. The record
  // itself is valid, so the refusal below can only come from the length check in
  // brenquil_get_integer.
  ASSERT_EQ(_brenquil_write_data(IDX_SYS_PROJECT_ID, 2, two), 1);
  int32_t v = 0;
  EXPECT_EQ(brenquil_get_integer(IDX_SYS_PROJECT_ID, &v), 0);
}

struct ArrayCase {
  const char* what;
  uint32_t idx;
  uint32_t n;
  int32_t first;  // values are first, first + 1, ...
  int result;
};

// A counted field needs exactly its full number of values, while an uncounted one takes any number
// from one up to its capacity. One value outside the 8-bit range refuses the whole array: 100
// values from 100 on reach 128 at position 28.
TEST_F(ApiTest, IntegerArrays) {
  const ArrayCase kCases[] = {
      {"white balance, 2048 values", IDX_WB_ATV, 2048, -1000, 1},
      {"white balance, 2047 values", IDX_WB_DVBT, 2047, 0, 0},
      {"white balance, 2049 values", IDX_WB_DVBC, 2049, 0, 0},
      {"ADC table", IDX_ADC_VGA, 30, 1 << 20, 1},
      {"uncounted 32-bit, fewer", IDX_CUS_PROJECT_ID, 3, 5, 1},
      {"uncounted 32-bit, too many", IDX_CUS_PROJECT_ID, 101, 5, 0},
      {"8-bit, in range", IDX_BRENQUIL_CHECK, 100, -50, 1},
      {"8-bit, 128 in it", IDX_CUS_SN, 100, 100, 0},
      {"8-bit, -129 in it", IDX_CUS_VERSION, 1, -129, 0},
      {"no values", IDX_ADC_VGA, 0, 0, 0},
      {"index out of range", 100, 1, 0, 0},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    std::vector<int32_t> values(c.n);
    for (uint32_t i = 0; i < c.n; ++i) values[i] = c.first + static_cast<int32_t>(i);
    if (c.idx < 100) {
      ASSERT_EQ(_brenquil_erase_field(c.idx), 1);
    }
    EXPECT_EQ(brenquil_set_integer_array(c.idx, c.n, values.data()), c.result);
    uint32_t count = 12345;
    atDbgLevel = 1;
    int32_t* got = brenquil_get_integer_array(c.idx, &count);
    // The slot was erased beforehand, so after a refused set there must be nothing to read, not
    // even a partly written array.
    if (!c.result) {
      EXPECT_EQ(got, nullptr);
      continue;
    }
    ASSERT_NE(got, nullptr);
    ASSERT_EQ(count, c.n);
    const bool bytes = D(c.idx).field_type == CFG_CHAR_8BIT;
    for (uint32_t i = 0; i < c.n; ++i) {
      // 8-bit values come back zero-extended, so -50 is expected as 206; 32-bit values keep their
      // sign.
      const int32_t want = bytes ? static_cast<uint8_t>(values[i]) : values[i];
      ASSERT_EQ(got[i], want) << i;
    }
    free(got);
  }
  // The count of 30 is right for this field, so only the null pointer can cause the refusal.
  EXPECT_EQ(brenquil_set_integer_array(IDX_ADC_VGA, 30, nullptr), 0);
}

TEST_F(ApiTest, NegativeWordIsStoredLittleEndian) {
  std::vector<int32_t> values(30, 0);
  values[0] = -5;
  ASSERT_EQ(brenquil_set_integer_array(IDX_ADC_YPBPR, 30, values.data()), 1);
  // Eight hex digits are the first word: -5 is 0xfffffffb, which lies in the store as fb ff ff ff.
  EXPECT_EQ(Stored(IDX_ADC_YPBPR).substr(0, 8), "fbffffff");
}

struct BufferCase {
  const char* what;
  uint32_t idx;
  uint32_t size;
  int result;
};

TEST_F(ApiTest, DataBuffers) {
  const BufferCase kCases[] = {
      {"MAC, 6 bytes", IDX_ETH_MAC, 6, 1},
      {"MAC, 5 bytes", IDX_ETH_MAC, 5, 0},
      {"key, full", IDX_HDCP_14_KEY, 10000, 1},
      {"key, one byte", IDX_WIDEVINE_KEY, 1, 1},
      {"key, too long", IDX_MIRACAST_KEY, 10001, 0},
      {"32-bit field", IDX_SYS_PROJECT_ID, 4, 0},
      {"no bytes", IDX_BOARD_SN, 0, 0},
      {"raw field", IDX_HDCP_22_KEY_CKD, 1044, 1},
      {"index out of range", 100, 1, 0},
  };
  // The fixed seed gives the same bytes in every run, so a failure can be repeated.
  std::mt19937 rng(3);
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    // The extra byte keeps data() non-null when the size is 0, so that row tests the length and
    // not the pointer.
    Bytes data(c.size + 1);
    for (auto& b : data) b = static_cast<uint8_t>(rng());
    EXPECT_EQ(brenquil_set_data_buff(c.idx, c.size, data.data()), c.result);
    uint32_t size = 0;
    atDbgLevel = 1;
    uint8_t* got = brenquil_get_data_buff(c.idx, &size);
    // Slots are not erased between rows, so a refused write may leave an earlier record readable,
    // as with the two MAC rows. The result is therefore not judged, only freed.
    if (!c.result) {
      free(got);
      continue;
    }
    ASSERT_NE(got, nullptr);
    // Raw fields give their whole area back.
    const uint32_t want_size = c.idx >= BRENQUIL_FIRST_CKD ? D(c.idx).u32_eep_data_len : c.size;
    ASSERT_EQ(size, want_size);
    EXPECT_EQ(Bytes(got, got + c.size), Bytes(data.begin(), data.begin() + c.size));
    // The buffer holds one zero byte past the reported size, so text can be used as a C string
    // without copying.
    EXPECT_EQ(got[size], 0);
    free(got);
  }
  EXPECT_EQ(brenquil_set_data_buff(IDX_ETH_MAC, 6, nullptr), 0);
}

struct StringCase {
  uint32_t idx;
  std::string text;
  int result;
  // Kept apart from result because the two can differ: setting an empty string succeeds, yet the
  // field is not available afterwards.
  bool available_after;
};

TEST_F(ApiTest, Strings) {
  const StringCase kCases[] = {
      {IDX_BOARD_SN, "SN-0042", 1, true},
      {IDX_BOARD_SN, std::string(50, 'x'), 1, true},
      {IDX_BOARD_SN, std::string(51, 'x'), 0, false},
      {IDX_ETH_MAC, "abcdef", 1, true},  // counted: exactly 6
      {IDX_ETH_MAC, "abc", 0, false},
      {IDX_SYS_PROJECT_ID, "1234", 0, false},  // not an 8-bit field
      {IDX_CUS_UUID, "", 1, false},            // a zero-length record is not available
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::to_string(c.idx) + " '" + c.text + "'");
    ASSERT_EQ(_brenquil_erase_field(c.idx), 1);
    EXPECT_EQ(brenquil_set_string(c.idx, c.text.c_str()), c.result);
    atDbgLevel = 1;
    EXPECT_EQ(brenquil_is_available(c.idx), c.available_after ? 1 : 0);
    char* got = brenquil_get_string(c.idx);
    if (c.available_after) {
      ASSERT_NE(got, nullptr);
      EXPECT_EQ(std::string(got), c.text);
      EXPECT_EQ(Stored(c.idx), ToHex(Bytes(c.text.begin(), c.text.end())));  // no NUL stored
    } else {
      EXPECT_EQ(got, nullptr);
    }
    free(got);
  }
  EXPECT_EQ(brenquil_set_string(IDX_BOARD_SN, nullptr), 0);
  // The field now holds a valid value, so the null string below comes from its 32-bit type and not
  // from missing data.
  ASSERT_EQ(brenquil_set_integer(IDX_SYS_PROJECT_ID, 1), 1);
  EXPECT_EQ(brenquil_get_string(IDX_SYS_PROJECT_ID), nullptr);
}

TEST_F(ApiTest, InitPrintsOnceWhenNotSilenced) {
  // The table is already built: no second line.
  std::string out = CaptureStdout([] { EXPECT_EQ(brenquil_pre_init(), 1); });
  EXPECT_EQ(out, "");
}

// The resets clear exactly the slots of their access class.
struct ResetCase {
  const char* what;
  int (*reset)(void);
  // Indexes of the fields whose slots must be zero after the reset; every other byte of the image
  // must stay as it was.
  std::vector<uint32_t> cleared;
};

TEST_F(ApiTest, ResetsClearTheirClassOnly) {
  const ResetCase kCases[] = {
      {"public", brenquil_reset_public, {31, 32, 72, 73, 74}},
      {"factory", brenquil_reset_factory, {70, 71, 80}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    // A fresh image for each row keeps one reset from hiding the effect of the other. The 0x5A
    // filling makes bytes outside the records differ from the zeros a reset writes.
    CreateImage(kImageSize, 0x5A);
    const uint8_t one = 1;
    for (uint32_t i = 0; i < BRENQUIL_FIELD_COUNT; ++i) ASSERT_EQ(_brenquil_write_data(i, 1, &one), 1);
    const Bytes before = Image();
    ASSERT_EQ(c.reset(), 1);
    const Bytes after = Image();
    std::vector<bool> in_cleared(before.size(), false);
    for (uint32_t idx : c.cleared) {
      // The whole slot is marked, header included, because a reset must not leave the checksum or
      // length behind.
      for (uint32_t o = 0; o < D(idx).u32_eep_field_size; ++o) in_cleared[D(idx).u32_eep_off + o] = true;
    }
    for (size_t o = 0; o < after.size(); ++o)
      ASSERT_EQ(after[o], in_cleared[o] ? 0 : before[o]) << std::hex << o;
  }
}

TEST_F(ApiTest, ResetToDefaultErasesTheSlot) {
  ASSERT_EQ(brenquil_set_string(IDX_CUS_SN, "abc"), 1);
  EXPECT_EQ(brenquil_reset_to_def(IDX_CUS_SN), 1);
  // 106 is the 100 data bytes plus the 6 header bytes in front of them.
  EXPECT_EQ(At(D(IDX_CUS_SN).u32_eep_off, D(IDX_CUS_SN).u32_eep_field_size), Bytes(106, 0));
  EXPECT_EQ(brenquil_reset_to_def(100), 0);
}

TEST_F(ApiTest, ResetReportsFailureButWalksOn) {
  // With the image gone every open fails. Three messages, one each for fields 70, 71 and 80, prove
  // that the first failure does not end the walk.
  ASSERT_EQ(unlink(path_.c_str()), 0);
  std::string out = CaptureStdout([] { EXPECT_EQ(brenquil_reset_factory(), 0); });
  // One open attempt per factory field.
  size_t lines = 0;
  for (size_t p = out.find("<Data> open failed"); p != std::string::npos;
       p = out.find("<Data> open failed", p + 1))
    ++lines;
  EXPECT_EQ(lines, 3u);
}

TEST_F(ApiTest, EraseZeroesThePartition) {
  CreateImage(kImageSize, 0x5A);
  EXPECT_EQ(brenquil_erase(), 1);
  const Bytes after = Image();
  // Comparing whole vectors checks the length too: the partition must keep its 0xA00000 bytes and
  // not shrink.
  EXPECT_EQ(after, Bytes(0xA00000, 0));
}

TEST_F(ApiTest, IndexOutOfRangeFailsEverywhere) {
  // 100 is the first index past the table, and 0xFFFFFFFF would be -1 if an index were ever
  // compared as signed.
  for (uint32_t idx : {100u, 101u, 0xFFFFFFFFu}) {
    uint32_t n = 0;
    EXPECT_EQ(brenquil_get_integer(idx, nullptr), 0);
    EXPECT_EQ(brenquil_get_integer_array(idx, &n), nullptr);
    EXPECT_EQ(brenquil_get_data_buff(idx, &n), nullptr);
    EXPECT_EQ(brenquil_get_string(idx), nullptr);
    EXPECT_EQ(brenquil_is_available(idx), 0);
    EXPECT_EQ(brenquil_reset_to_def(idx), 0);
  }
}

}  // namespace
}  // namespace brenquil_test
