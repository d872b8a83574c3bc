// The console front end: golden outputs of the screens, the error lines and
// the writes, and the confirmation code setting.
#include <cutils/properties.h>

#include "store_fixture.h"

namespace brenquil_test {
namespace {

// These borders are shared by the expected screens below. Each ends in a carriage return because
// the console ends its screen lines with \r\n; Lines() adds the \n.
const char kHelpRule[] = " ==================================================================== \r";
const char kDash[] = "|--------------------------------------------------------------------|\r";
const char kHexRule[] = " ================================================= ================== \r";
const char kHexHead[] = "| 0  1  2  3  4  5  6  7  8  9  a  b  c  d  e  f  |   show as char   |\r";
const char kArrayRule[] = "===================================================================== \r";

// Adds only the newline, so an entry must bring its own \r. An entry without one would give a line
// that differs from the console's by a single invisible byte.
std::string Lines(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& l : lines) out += l + "\n";
  return out;
}

const std::vector<std::string> kHelp = {
    "CMD HELP: \r",
    kHelpRule,
    "| cmd |                            tips                              |\r",
    kDash,
    "| -h  | show cmd tips.                                               |\r",
    "|     |                                                              |\r",
    kDash,
    "| -l  | show field list                                              |\r",
    "|     |                                                              |\r",
    kDash,
    "| -r  | show field data buff (just data buff)                        |\r",
    "|     | -r [idx]                                                     |\r",
    kDash,
    "| -rf | show field whole buff                                        |\r",
    "|     | -rf [idx]                                                    |\r",
    kDash,
    "| -ri | show field as integer or array                               |\r",
    "|     | -ri [idx] (column size)                                      |\r",
    kDash,
    "| -a  | show brenquil by hex map                                     |\r",
    "|     |                                                              |\r",
    kDash,
    "| -ea | reset field                                                  |\r",
    "|     | -ea [idx]                                                    |\r",
    kDash,
    "| -eu | reset all ACCESS_USER field                                  |\r",
    "|     | -eu [password]                                               |\r",
    kDash,
    "| -ef | reset all ACCESS_FACTORY field                               |\r",
    "|     | -ef [password]                                               |\r",
    kDash,
    "| -e  | erase factorydata partition. it's a very dangerous operation |\r",
    "|     | -e [password]                                                |\r",
    kDash,
    "| -wi | write field by integer array                                 |\r",
    "|     | -wi [idx] \"1,0,58...\" (start offset)                         |\r",
    kDash,
    "| -ws | write field by string                                        |\r",
    "|     | -ws [idx] \"your string\"                                      |\r",
    kDash,
    "| -w  | write field by hex buff                                      |\r",
    "|     | -w [idx] \"01 00 f2...\" (start offset)                        |\r",
    kHelpRule,
    "\r",
};

using ConsoleTest = StoreTest;

// No argument, "help" and "-h" must give the same screen, byte for byte.
TEST_F(ConsoleTest, HelpScreen) {
  // The first element names its type so that the bare brace lists after it are converted to string
  // vectors too.
  for (auto args : {std::vector<std::string>{}, {"help"}, {"-h"}}) {
    EXPECT_EQ(RunCmd(args), Lines(kHelp));
  }
  EXPECT_EQ(atDbgLevel, 1);
}

TEST_F(ConsoleTest, FieldList) {
  ASSERT_EQ(brenquil_set_string(IDX_ETH_MAC, "abcdef"), 1);
  ASSERT_EQ(brenquil_set_integer(IDX_TEST_USB, 3), 1);
  const std::string out = RunCmd({"-l"});
  const std::string head =
      Lines({"item list:\r", kHexRule,
             "| idx |                   name                    |      status      |\r", kDash});
  ASSERT_EQ(out.substr(0, head.size()), head);
  const std::string tail = Lines({kHexRule, "\r"});
  // Checked first because the subtraction on the next line would wrap around if the output were
  // shorter than the expected end.
  ASSERT_GE(out.size(), tail.size());
  EXPECT_EQ(out.substr(out.size() - tail.size()), tail);
  // Four heading lines, one row for each of the 100 fields, and two closing lines. Adding a field
  // to the table changes this number.
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 4 + 100 + 2);
  const char* kRows[] = {
      "|   0 | IDX_BRENQUIL_CHECK                        |       \33[0;37;41m NG \33[0m       |\r\n",
      "|   4 | IDX_ETH_MAC                               |       \33[0;37;42m OK \33[0m       |\r\n",
      "|  90 | IDX_TEST_USB                              |       \33[0;37;42m OK \33[0m       |\r\n",
      "|  89 | IDX_TEST_KEYPAD                           |       \33[0;37;41m NG \33[0m       |\r\n",
      // Raw fields read back whatever their slot holds.
      "|  99 | IDX_WIDEVINE_KEY_CKD                      |       \33[0;37;42m OK \33[0m       |\r\n",
  };
  // Rows are searched for one by one, so their order in kRows does not matter. OK means the field
  // can be read, NG that it cannot.
  for (const char* row : kRows) EXPECT_NE(out.find(row), std::string::npos) << row;
}

// The description block that the read commands print before the data of field 4. The slot size of
// 12 is the 6 data bytes plus a 6-byte header, and the offset 0xc6 is where the tests below look
// for the record.
const std::vector<std::string> kEthMacInfo = {
    "field idx: 4\r",
    "s_name = IDX_ETH_MAC\r",
    "field_type = 1   (1:CFG_CHAR_8BIT 4:CFG_INT_32BIT)\r",
    "u32_count = 6\r",
    "pt_def_value = (don have def val)\r",
    "u8_access_mask = 2   (0:ACCESS_USER 1:ACCESS_FACTORY 2:ACCESS_FOREVER)\r",
    "u8_check_count = true\r",
    "u32_eep_off = 0x000000c6\r",
    "u32_eep_data_len = 6   (byte)\r",
    "u32_eep_reserve = 0   (byte)\r",
    "u32_eep_field_size = 12   (byte) (include CRC and others)\r",
};

// The first list is taken by value, so the shared constants passed in stay unchanged while the
// copy grows.
std::vector<std::string> Concat(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Follows one write through the stored record and both hex screens. The bytes are chosen for the
// character column: 0x7e is the last printable one and appears as ~, while 0x20 and 0x7f both show
// as a blank.
TEST_F(ConsoleTest, WriteHexThenShow) {
  EXPECT_EQ(RunCmd({"-w", "4", "41 42 43 7e 20 7f"}), "\33[0;37;42mWrite Success\33[0m\n");
  const Bytes mac = {0x41, 0x42, 0x43, 0x7e, 0x20, 0x7f};
  // The record is a 2-byte checksum over the data alone, a 4-byte length and then the data, 12
  // bytes in all. Looking at the image directly keeps a matching mistake in writer and reader from
  // passing.
  EXPECT_EQ(At(0xC6, 12), Record(_checkCrc(mac.data(), 6), 6, mac));

  EXPECT_EQ(RunCmd({"-r", "IDX_ETH_MAC"}),
            Lines(Concat(kEthMacInfo,
                         {
                             "field data buff: (field data len is 6 and it's active len is 6)\r",
                             kHexRule,
                             kHexHead,
                             kDash,
                             "| 41 42 43 7e 20 7f                               | ABC~             |\r",
                             kHexRule,
                             "\r",
                             "\r",
                         })));
  char crc[8];
  // The checksum lies in the store low byte first, so the low half is printed first here. The text
  // is five characters and a terminator, which fits the buffer of eight.
  snprintf(crc, sizeof crc, "%02x %02x", _checkCrc(mac.data(), 6) & 0xFF, _checkCrc(mac.data(), 6) >> 8);
  // The header now takes the first six columns, which moves ABC~ six places to the right. The
  // expected row shows all header bytes as blanks, so other test data whose checksum has printable
  // bytes would need another character column.
  EXPECT_EQ(
      RunCmd({"-rf", "4"}),
      Lines(Concat(kEthMacInfo, {
                                    "field whole buff:\r",
                                    kHexRule,
                                    kHexHead,
                                    kDash,
                                    "| " + std::string(crc) +
                                        " 06 00 00 00 41 42 43 7e 20 7f             |       ABC~       |\r",
                                    kHexRule,
                                    "\r",
                                    "\r",
                                })));
}

// The description comes from the field table and is printed even when there is no record. The two
// commands then report the missing data in different words, and -ri puts its message between the
// array borders.
TEST_F(ConsoleTest, ReadUnwrittenField) {
  const std::string out = RunCmd({"-r", "4"});
  EXPECT_EQ(out, Lines(Concat(kEthMacInfo,
                              {"field data buff: \r",
                               "\33[0;37;41m(data read failed. maybe not write.)\33[0m\r", "\r", "\r"})));
  EXPECT_EQ(RunCmd({"-ri", "4"}),
            Lines(Concat(kEthMacInfo,
                         {kArrayRule, "\33[0;37;41mERROR: can not read data\33[0m\r", kArrayRule, "\r"})));
}

// A field is given by decimal index or by exact name. Leading zeros are dropped, an empty argument
// means field 0, and names are case-sensitive. 4294967297 is 2^32 + 1, which would become 1 if it
// were cut to 32 bits.
TEST_F(ConsoleTest, FieldArgument) {
  const struct {
    const char* arg;
    const char* first_line;
  } kCases[] = {
      {"007", "field idx: 7\r\n"},
      {"IDX_TEST_USB", "field idx: 90\r\n"},
      {"0", "field idx: 0\r\n"},
      {"", "field idx: 0\r\n"},
      {"99", "field idx: 99\r\n"},
      {"100", "\33[0;37;41mERROR: please input field's index or name\33[0m\r\n"},
      {"idx_test_usb", "\33[0;37;41mERROR: please input field's index or name\33[0m\r\n"},
      {"-1", "\33[0;37;41mERROR: please input field's index or name\33[0m\r\n"},
      // Must not wrap around to field 1.
      {"4294967297", "\33[0;37;41mERROR: please input field's index or name\33[0m\r\n"},
      {"99999999999999999999999", "\33[0;37;41mERROR: please input field's index or name\33[0m\r\n"},
  };
  for (const auto& c : kCases) {
    const std::string out = RunCmd({"-r", c.arg});
    // Only the text up to and including the first newline is compared, because what follows
    // depends on the data of each field.
    EXPECT_EQ(out.substr(0, out.find('\n') + 1), c.first_line) << c.arg;
  }
  EXPECT_EQ(RunCmd({"-r"}), "\33[0;37;41mERROR: please input field's index or name\33[0m\r\n");
}

struct ErrorCase {
  std::vector<std::string> args;
  std::string out;
};

// Each error is one line, and nothing is written.
TEST_F(ConsoleTest, ErrorLinesChangeNothing) {
  const std::string kField = "\33[0;37;41mERROR: please input field's index or name\33[0m\r\n";
  const std::string kPassword = "\33[0;37;41mPassword Error\33[0m\n";
  const std::string kBadHex = "\33[0;37;41mERROR: some value invalid.(maybe >255 or not hex data)\33[0m\r\n";
  const std::string kBadInt = "\33[0;37;41mERROR: some value invalid.(maybe not integer data)\33[0m\r\n";
  const std::string kStart = "\33[0;37;41mERROR: input start offset wrong\33[0m\r\n";
  const ErrorCase kCases[] = {
      {{"-x"}, "\33[0;37;41mNot support this parameter.\33[0m\n"},
      {{"-R", "4"}, "\33[0;37;41mNot support this parameter.\33[0m\n"},
      {{"-rf"}, kField},
      {{"-ri", "100"}, kField},
      {{"-ea", "nope"}, kField},
      {{"-w"}, kField},
      {{"-eu"}, kPassword},
      {{"-eu", "1234"}, kPassword},
      {{"-ef", "059"}, kPassword},
      {{"-e", "05921"}, kPassword},
      {{"-e", ""}, kPassword},
      {{"-w", "4"}, "\33[0;37;41mWrite Failed\33[0m\n"},
      {{"-wi", "30"}, "\33[0;37;41mWrite Failed\33[0m\n"},
      {{"-w", "4", "aa", "x1"}, kStart},
      {{"-wi", "30", "5", "-1"}, kStart},
      {{"-ws", "4", "abcdef", "q"}, kStart},
      {{"-w", "0", "1ff"}, kBadHex},
      {{"-w", "0", "zz"}, kBadHex},
      {{"-w", "0", "100000000"}, kBadHex},  // must not wrap around to 0
      {{"-w", "4", "aa bb cc dd ee ff 11"},
       "\33[0;37;41mERROR: out of field size. u32_eep_data_len=6\33[0m\r\n"},
      {{"-w", "0", "01 02", "99"}, "\33[0;37;41mERROR: out of field size. u32_eep_data_len=100\33[0m\r\n"},
      {{"-w", "0", "01", "100"}, "\33[0;37;41mERROR: out of field size. u32_eep_data_len=100\33[0m\r\n"},
      {{"-wi", "30", "abc"}, kBadInt},
      {{"-wi", "30", "0x10"}, kBadInt},
      {{"-wi", "30", "1-2"}, kBadInt},
      {{"-wi", "30", "-"}, kBadInt},
      {{"-wi", "30", "4294967296"}, kBadInt},
      {{"-wi", "30", "1,2"}, "\33[0;37;41mERROR: out of field size. u32_count=1\33[0m\r\n"},
      {{"-wi", "30", "5", "1"}, "\33[0;37;41mERROR: out of field size. u32_count=1\33[0m\r\n"},
      {{"-wi", "34", "1,2", "2047"}, "\33[0;37;41mERROR: out of field size. u32_count=2048\33[0m\r\n"},
      {{"-wi", "34", "1", "99999999999999999999"},
       "\33[0;37;41mERROR: out of field size. u32_count=2048\33[0m\r\n"},
      {{"-ws", "30", "x"},
       "\33[0;37;41mERROR: is not CFG_CHAR_8BIT field. not support set by string\33[0m\r\n"},
      {{"-ws", "4", "abcdefg"}, "\33[0;37;41mERROR: out of field size. u32_eep_data_len=6\33[0m\r\n"},
  };
  // The filled image with two valid records gives a stray write something to change, whether it
  // lands in a record or between records.
  CreateImage(kImageSize, 0x5A);
  ASSERT_EQ(brenquil_set_string(IDX_ETH_MAC, "abcdef"), 1);
  ASSERT_EQ(brenquil_set_integer(IDX_AT_BOARD_AGING_TIME, 9), 1);
  // All rows run against the same image and it is compared once at the end. A difference there
  // tells that some row wrote, but not which one.
  const Bytes before = Image();
  for (const auto& c : kCases) {
    std::string name;
    for (const auto& a : c.args) name += "'" + a + "' ";
    SCOPED_TRACE(name);
    EXPECT_EQ(RunCmd(c.args), c.out);
  }
  EXPECT_TRUE(Image() == before);
}

// The 0x prefix is optional and may be in either case, and a trailing newline is ignored. _htoi
// itself does not limit the value to a byte: "1ff" gives 511, and the write command has to refuse
// it. A token with too many digits stops at 0x7fffffff instead of wrapping to a small value that
// would look valid.
TEST_F(ConsoleTest, HexTokens) {
  EXPECT_EQ(_htoi("0x1F"), 31);
  EXPECT_EQ(_htoi("1f"), 31);
  EXPECT_EQ(_htoi("0X1f"), 31);
  EXPECT_EQ(_htoi("ff\n"), 255);
  EXPECT_EQ(_htoi("1ff"), 511);
  EXPECT_EQ(_htoi("g"), -1);
  EXPECT_EQ(_htoi("fffffffffffff"), 0x7fffffff);
  EXPECT_EQ(RunCmd({"-w", "4", "0x1F 1f 0XfF 00 0 7"}), "\33[0;37;42mWrite Success\33[0m\n");
  // Six bytes past the slot's offset is the first data byte, behind the checksum and length.
  EXPECT_EQ(At(0xC6 + 6, 6), (Bytes{31, 31, 255, 0, 0, 7}));
}

// A hex write replaces only the bytes it names. "abc" with 58 59 from offset 1 becomes "aXY", and
// the rest up to 100 bytes is zero.
TEST_F(ConsoleTest, WriteHexMergesIntoStoredBytes) {
  ASSERT_EQ(brenquil_set_string(IDX_CUS_SN, "abc"), 1);
  EXPECT_EQ(RunCmd({"-w", "IDX_CUS_SN", "58 59", "1"}), "\33[0;37;42mWrite Success\33[0m\n");
  // The stored length becomes the capacity.
  uint32_t size = 0;
  uint8_t* data = brenquil_get_data_buff(IDX_CUS_SN, &size);
  ASSERT_NE(data, nullptr);
  Bytes want(100, 0);
  want[0] = 'a';
  want[1] = 'X';
  want[2] = 'Y';
  EXPECT_EQ(Bytes(data, data + size), want);
  free(data);
  // Start offset 99 takes one token.
  EXPECT_EQ(RunCmd({"-w", "0", "ee", "99"}), "\33[0;37;42mWrite Success\33[0m\n");
  // Field 0 starts at the beginning of the image, so its data byte 99 is at 6 + 99 = 105. The
  // field held no record before, which shows that a start offset also works on an empty field.
  EXPECT_EQ(At(6 + 99, 1), Bytes{0xee});
}

TEST_F(ConsoleTest, WriteIntegers) {
  // One token on a one-word field, whether or not it held a value.
  EXPECT_EQ(RunCmd({"-wi", "30", "5"}), "\33[0;37;42mWrite Success\33[0m\n");
  // The second run takes the other path: now there is a stored value to merge into, and the result
  // must be the same.
  EXPECT_EQ(RunCmd({"-wi", "30", "5"}), "\33[0;37;42mWrite Success\33[0m\n");
  int32_t v = 0;
  ASSERT_EQ(brenquil_get_integer(30, &v), 1);
  EXPECT_EQ(v, 5);
  // Leading zeros never make an octal number, signed or not.
  const struct {
    const char* token;
    int32_t value;
  } kTokens[] = {{"-010", -10},
                 {"010", 10},
                 {"+010", 10},
                 {"000", 0},
                 {"-2147483648", INT32_MIN},
                 {"2147483647", INT32_MAX}};
  for (const auto& t : kTokens) {
    EXPECT_EQ(RunCmd({"-wi", "30", t.token}), "\33[0;37;42mWrite Success\33[0m\n") << t.token;
    ASSERT_EQ(brenquil_get_integer(30, &v), 1);
    EXPECT_EQ(v, t.value) << t.token;
  }
  // Merged into the stored values from the start offset on.
  std::vector<int32_t> table(30);
  // The table holds 1 to 30, so every position has its own value and a shift by one would show.
  // Two tokens from offset 28 replace exactly the last two entries.
  for (int i = 0; i < 30; ++i) table[i] = i + 1;
  ASSERT_EQ(brenquil_set_integer_array(IDX_ADC_VGA, 30, table.data()), 1);
  EXPECT_EQ(RunCmd({"-wi", "IDX_ADC_VGA", "-7,70", "28"}), "\33[0;37;42mWrite Success\33[0m\n");
  table[28] = -7;
  table[29] = 70;
  uint32_t n = 0;
  int32_t* got = brenquil_get_integer_array(IDX_ADC_VGA, &n);
  ASSERT_NE(got, nullptr);
  EXPECT_EQ(std::vector<int32_t>(got, got + n), table);
  free(got);
  // A counted 2048-value table written one value at a time.
  EXPECT_EQ(RunCmd({"-wi", "34", "1,2", "2046"}), "\33[0;37;42mWrite Success\33[0m\n");
  // The field held nothing before, so the positions not named count as zero and the full 2048
  // values are stored, as a counted field demands. Offset 2046 plus two values just reaches the
  // end.
  got = brenquil_get_integer_array(34, &n);
  ASSERT_NE(got, nullptr);
  ASSERT_EQ(n, 2048u);
  EXPECT_EQ(got[2046], 1);
  EXPECT_EQ(got[2047], 2);
  EXPECT_EQ(got[0], 0);
  free(got);
}

// Bytes of 0x80 and more read back as 128..255; rewriting the field keeps
// them as they are.
TEST_F(ConsoleTest, WriteIntegersKeepsHighBytes) {
  EXPECT_EQ(RunCmd({"-w", "0", "ff 80 7f 01"}), "\33[0;37;42mWrite Success\33[0m\n");
  // Only position 3 changes, from 1 to 9. The bytes ff and 80 are read as 255 and 128, above the
  // 127 that brenquil_set_integer_array accepts for 8-bit fields, so passing them back unconverted
  // would make the whole write fail.
  EXPECT_EQ(RunCmd({"-wi", "0", "9", "3"}), "\33[0;37;42mWrite Success\33[0m\n");
  Bytes want(100, 0);
  want[0] = 0xff;
  want[1] = 0x80;
  want[2] = 0x7f;
  want[3] = 9;
  uint32_t size = 0;
  uint8_t* data = brenquil_get_data_buff(0, &size);
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(Bytes(data, data + size), want);
  free(data);
}

TEST_F(ConsoleTest, WriteString) {
  // The trailing 7 has no effect: a string is always written from the first byte. It must still be
  // a number, since the error table expects a start offset of "q" to be refused.
  EXPECT_EQ(RunCmd({"-ws", "IDX_BOARD_SN", "SN 0042", "7"}), "\33[0;37;42mWrite Success\33[0m\n");
  char* s = brenquil_get_string(IDX_BOARD_SN);
  ASSERT_NE(s, nullptr);
  EXPECT_STREQ(s, "SN 0042");
  free(s);
  EXPECT_EQ(RunCmd({"-ws", "4", "abc"}), "\33[0;37;41mWrite Failed\33[0m\n");  // counted: 6 bytes
}

// Values are padded to two characters, and each but the last is followed by a comma and a blank. A
// wider value such as -300 is printed in full and pushes the line out.
TEST_F(ConsoleTest, ShowIntegers) {
  ASSERT_EQ(brenquil_set_integer(30, 5), 1);
  const std::vector<std::string> info = {
      "field idx: 30\r",
      "s_name = IDX_AT_BOARD_AGING_TIME\r",
      "field_type = 4   (1:CFG_CHAR_8BIT 4:CFG_INT_32BIT)\r",
      "u32_count = 1\r",
      "pt_def_value = (don have def val)\r",
      "u8_access_mask = 2   (0:ACCESS_USER 1:ACCESS_FACTORY 2:ACCESS_FOREVER)\r",
      "u8_check_count = false\r",
      "u32_eep_off = 0x00014c7c\r",
      "u32_eep_data_len = 4   (byte)\r",
      "u32_eep_reserve = 0   (byte)\r",
      "u32_eep_field_size = 10   (byte) (include CRC and others)\r",
  };
  // A column count larger than the number of values changes nothing: the single value stands on
  // one line.
  EXPECT_EQ(RunCmd({"-ri", "30", "3"}), Lines(Concat(info, {kArrayRule, " 5\r", kArrayRule, "\r"})));

  std::vector<int32_t> table(30);
  for (int i = 0; i < 30; ++i) table[i] = i + 1;
  table[29] = -300;
  ASSERT_EQ(brenquil_set_integer_array(IDX_ADC_VGA, 30, table.data()), 1);
  const std::vector<std::string> rows = {
      " 1,  2,  3,  4,  5,  6, \r", " 7,  8,  9, 10, 11, 12, \r", "13, 14, 15, 16, 17, 18, \r",
      "19, 20, 21, 22, 23, 24, \r", "25, 26, 27, 28, 29, -300\r",
  };
  // No column count, 0 columns and a non-number all give six per line.
  for (auto args :
       {std::vector<std::string>{"-ri", "63"}, {"-ri", "63", "0"}, {"-ri", "63", "00"}, {"-ri", "63", "x"}}) {
    std::string out = RunCmd(args);
    // Only the end of the output is compared, from the first array border on, which leaves out the
    // description block of field 63.
    const std::string body = Lines(Concat(Concat({kArrayRule}, rows), {kArrayRule, "\r"}));
    ASSERT_GE(out.size(), body.size());
    EXPECT_EQ(out.substr(out.size() - body.size()), body) << args.back();
  }
  std::string out = RunCmd({"-ri", "63", "16"});
  // With 16 columns the break comes after the sixteenth value and 17 opens the next line.
  EXPECT_NE(out.find(" 1,  2,  3,  4,  5,  6,  7,  8,  9, 10, 11, 12, 13, 14, 15, 16, \r\n17, "),
            std::string::npos);
}

TEST_F(ConsoleTest, ResetField) {
  ASSERT_EQ(brenquil_set_string(IDX_CUS_SN, "abc"), 1);
  EXPECT_EQ(RunCmd({"-ea", "IDX_CUS_SN"}), "\33[0;37;42mReset Success\33[0m\n");
  EXPECT_EQ(brenquil_is_available(IDX_CUS_SN), 0);
  ASSERT_EQ(unlink(path_.c_str()), 0);
  std::string out = RunCmd({"-ea", "69"});
  // The message is searched for and not compared with the whole output, because the failed open
  // can print lines of its own.
  EXPECT_NE(out.find("\33[0;37;41mReset Failed\33[0m\n"), std::string::npos);
}

TEST_F(ConsoleTest, ConfirmationCodeDefaultAndSetting) {
  const uint8_t one = 1;
  // Puts a one-byte record into field 31, which the public reset clears, and field 70, which the
  // factory reset clears. It runs again before later resets so that there is something to erase.
  // An ASSERT in the lambda leaves only the lambda, not the test.
  auto fill = [&] {
    for (uint32_t i : {31u, 70u}) ASSERT_EQ(_brenquil_write_data(i, 1, &one), 1);
  };
  fill();
  EXPECT_EQ(RunCmd({"-eu", "0592"}), "\33[0;37;42mErase Success\33[0m\n");
  EXPECT_EQ(brenquil_is_available(31), 0);
  // The right code for one access class must leave the other class alone.
  EXPECT_EQ(brenquil_is_available(70), 1);
  EXPECT_EQ(RunCmd({"-ef", "0592"}), "\33[0;37;42mErase Success\33[0m\n");
  EXPECT_EQ(brenquil_is_available(70), 0);

  // A configured code replaces the default.
  ASSERT_EQ(property_set(BRENQUIL_CONFIRM_PROPERTY, "4321"), 0);
  fill();
  EXPECT_EQ(RunCmd({"-eu", "0592"}), "\33[0;37;41mPassword Error\33[0m\n");
  // The refused reset must also have left the data in place, not just printed the error.
  EXPECT_EQ(brenquil_is_available(31), 1);
  EXPECT_EQ(RunCmd({"-eu", "4321"}), "\33[0;37;42mErase Success\33[0m\n");
  EXPECT_EQ(brenquil_is_available(31), 0);

  // A setting that is not four digits leaves the default in force.
  for (const char* bad : {"12", "abcd", "12345"}) {
    ASSERT_EQ(property_set(BRENQUIL_CONFIRM_PROPERTY, bad), 0);
    fill();
    EXPECT_EQ(RunCmd({"-eu", bad}), "\33[0;37;41mPassword Error\33[0m\n") << bad;
    EXPECT_EQ(RunCmd({"-eu", "0592"}), "\33[0;37;42mErase Success\33[0m\n") << bad;
  }
}

TEST_F(ConsoleTest, EraseWithCode) {
  CreateImage(kImageSize, 0x5A);
  EXPECT_EQ(RunCmd({"-e", "0592"}), "\33[0;37;42mErase Success\33[0m\n");
  EXPECT_EQ(Image(), Bytes(0xA00000, 0));
  // The code is right this time, so the failure comes from the missing image and must be reported
  // as such, not as a password error.
  ASSERT_EQ(unlink(path_.c_str()), 0);
  const std::string out = RunCmd({"-e", "0592"});
  EXPECT_NE(out.find("\33[0;37;41mErase Failed\33[0m\n"), std::string::npos);
}

// The dump covers 7347103 bytes, the part of the partition that the fields use, and not all
// 0xA00000 bytes of it. Comparing the start, the line count and the end avoids building the whole
// expected text.
TEST_F(ConsoleTest, WholeDump) {
  ASSERT_EQ(brenquil_set_string(IDX_BRENQUIL_CHECK, "Hello"), 1);
  const std::string out = RunCmd({"-a"});
  const std::string head = Lines({"whole effective buff: 7347103 byte\r", kHexRule, kHexHead, kDash});
  ASSERT_EQ(out.substr(0, head.size()), head);
  char crc[8];
  const uint16_t c = _checkCrc(reinterpret_cast<const uint8_t*>("Hello"), 5);
  snprintf(crc, sizeof crc, "%02x %02x", c & 0xFF, c >> 8);
  EXPECT_EQ(
      out.substr(head.size(), 72),
      "| " + std::string(crc) + " 05 00 00 00 48 65 6c 6c 6f 00 00 00 00 00 | " + "      Hello      |\r\n");
  // 7347103 bytes: 459193 full rows and one of 15 bytes.
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 4 + 459194 + 3);
  std::string last_row = "| ";
  for (int i = 0; i < 15; ++i) last_row += "00 ";
  // The three blanks stand for the missing sixteenth byte and keep the border in its column. Zero
  // bytes show as blanks, so the character part is 16 blanks.
  last_row += "   | " + std::string(16, ' ') + " |\r\n";
  const std::string tail = last_row + Lines({kHexRule, "\r", "\r"});
  EXPECT_EQ(out.substr(out.size() - tail.size()), tail);
}

TEST_F(ConsoleTest, TruncatedImage) {
  ASSERT_EQ(brenquil_set_string(IDX_ETH_MAC, "abcdef"), 1);
  // The cut at 256 bytes falls behind field 4, whose slot ends at 198 + 12 = 210. That field must
  // stay readable, while the whole dump and fields further on have to report an error.
  ASSERT_EQ(truncate(path_.c_str(), 0x100), 0);
  const std::string kCannot = "\33[0;37;41mERROR: can not read data\33[0m\r\n";
  EXPECT_NE(RunCmd({"-a"}).find(kCannot), std::string::npos);
  std::string out = RunCmd({"-rf", "7"});
  EXPECT_NE(out.find(kCannot), std::string::npos);
  out = RunCmd({"-r", "4"});
  EXPECT_NE(out.find("(field data len is 6 and it's active len is 6)"), std::string::npos);
  out = RunCmd({"-r", "7"});
  EXPECT_NE(out.find("(data read failed. maybe not write.)"), std::string::npos);
  out = RunCmd({"-l"});
  EXPECT_NE(out.find("|   4 | IDX_ETH_MAC                               |       \33[0;37;42m OK \33[0m"),
            std::string::npos);
  // A raw field has no record to be checked, so it is listed as OK on a complete image. Here its
  // area is past the end of the file and the read fails.
  EXPECT_NE(out.find("|  99 | IDX_WIDEVINE_KEY_CKD                      |       \33[0;37;41m NG \33[0m"),
            std::string::npos);
}

// Covers the help screen, refused codes, a missing code and the field list. Neither the configured
// code nor the default may appear in any of them, so a message that echoes the expected code fails
// here.
TEST_F(ConsoleTest, NeverShowsTheCode) {
  ASSERT_EQ(property_set(BRENQUIL_CONFIRM_PROPERTY, "7319"), 0);
  for (auto args : {std::vector<std::string>{}, {"-eu", "0000"}, {"-e", "1"}, {"-ef"}, {"-l"}}) {
    const std::string out = RunCmd(args);
    EXPECT_EQ(out.find("7319"), std::string::npos);
    EXPECT_EQ(out.find("0592"), std::string::npos);
  }
}

// The console program itself, as a person runs it.
TEST_F(ConsoleTest, ConsoleProgram) {
  torvane::testing::ChildProcess child;
  ASSERT_TRUE(child.Start(BRENQUIL_CONSOLE, {"-ws", "IDX_CUS_SN", "TV-0001"}));
  ASSERT_EQ(child.WaitExit(std::chrono::seconds(30)), 0);
  EXPECT_EQ(child.Output(), "\33[0;37;42mWrite Success\33[0m\n");
  // The child wrote the record and this process reads it, so the two must be working on the same
  // image.
  char* s = brenquil_get_string(IDX_CUS_SN);
  ASSERT_NE(s, nullptr);
  EXPECT_STREQ(s, "TV-0001");
  free(s);

  root_.SeedProperty(BRENQUIL_CONFIRM_PROPERTY, "2468");
  torvane::testing::ChildProcess wrong;
  ASSERT_TRUE(wrong.Start(BRENQUIL_CONSOLE, {"-e", "0592"}));
  // A refused code still ends with exit status 0. Scripts that call the program have to read its
  // output to learn whether a command worked.
  ASSERT_EQ(wrong.WaitExit(std::chrono::seconds(30)), 0);
  EXPECT_EQ(wrong.Output(), "\33[0;37;41mPassword Error\33[0m\n");
  // The string written by the first child must have survived the refused erase.
  EXPECT_EQ(brenquil_is_available(IDX_CUS_SN), 1);

  torvane::testing::ChildProcess help;
  ASSERT_TRUE(help.Start(BRENQUIL_CONSOLE, {}));
  ASSERT_EQ(help.WaitExit(std::chrono::seconds(30)), 0);
  EXPECT_EQ(help.Output(), Lines(kHelp));
}

}  // namespace
}  // namespace brenquil_test
