// Records on the partition: the CRC, the slot layout (checked by a separate
// Python decoder), corrupted and truncated images, device failures.
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <fstream>
#include <random>

#include "store_fixture.h"

namespace brenquil_test {
namespace {

// Checks the checksum on its own, then runs the store against a scratch image file, comparing
// return values, stored bytes and printed lines. A record is a 2-byte CRC and a 4-byte length,
// both low byte first, followed by the data. Tests write through the library and look at the
// bytes, or plant bytes with Put and Record and read through the library. Two tests pass their
// data to Python scripts that must agree. The record tests share the fixture's image and the
// global atDbgLevel, which SetUp returns to 0 before each one.
const std::string kLogPrefix = "\33[0;35m<VEXO-BRENQUIL-I> \33[0m";

// 0x29B1 is the well-known check value of CRC-16 with polynomial 0x1021 and start value 0xFFFF.
// With no bytes the start value comes back unchanged, and the null pointer must not be read.
TEST(Crc, CheckValue) {
  const char* check = "123456789";
  EXPECT_EQ(_checkCrc(reinterpret_cast<const uint8_t*>(check), 9), 0x29B1);
  EXPECT_EQ(_checkCrc(nullptr, 0), 0xFFFF);
}

TEST(Crc, AgreesWithPythonOnRandomData) {
  std::mt19937 rng(20261221);
  torvane::testing::TempRoot root;
  const std::string list = root.path() + "/crcs.txt";
  std::ofstream out(list);
  for (int i = 0; i < 300; ++i) {
    // Lengths run from 0 to 599, so the empty input can occur. It is written as "-" below, to keep
    // two columns on each line for the script.
    Bytes data(rng() % 600);
    for (auto& b : data) b = static_cast<uint8_t>(rng());
    char crc[8];
    snprintf(crc, sizeof crc, "%04x", _checkCrc(data.data(), static_cast<uint32_t>(data.size())));
    out << (data.empty() ? "-" : ToHex(data)) << " " << crc << "\n";
  }
  // Closing flushes the list; without it the script could read a file that lacks its last lines.
  out.close();
  auto [rc, output] = RunHostTool(BRENQUIL_PYTHON, {BRENQUIL_TESTS_DIR "/crc_oracle.py", list});
  EXPECT_EQ(rc, 0) << output;
  EXPECT_EQ(output, "ok 300\n");
}

using RecordTest = StoreTest;

TEST_F(RecordTest, EthMacRecordLayout) {
  const Bytes mac = {0x00, 0x11, 0x22, 0xaa, 0xbb, 0xcc};
  ASSERT_EQ(_brenquil_write_data(IDX_ETH_MAC, 6, mac.data()), 1);
  // The 12 bytes are the CRC low byte and high byte, 06 00 00 00 for the length, then the six
  // address bytes.
  EXPECT_EQ(At(0xC6, 12), Record(_checkCrc(mac.data(), 6), 6, mac));
  uint32_t len = 0;
  uint8_t* data = nullptr;
  ASSERT_EQ(_brenquil_read_data(IDX_ETH_MAC, &len, &data), 1);
  EXPECT_EQ(Bytes(data, data + len), mac);
  free(data);
}

// Every field written once, some with fewer bytes than their capacity, on an
// image whose other bytes hold a pattern; a decoder written apart from the
// library checks each record and that nothing else changed.
TEST_F(RecordTest, ImageDecodedApart) {
  CreateImage(kImageSize, 0x5A);
  std::mt19937 rng(7);
  std::string manifest;
  for (uint32_t i = 0; i < BRENQUIL_FIELD_COUNT; ++i) {
    const uint32_t cap = D(i).u32_eep_data_len;
    // Each third field is filled to capacity and the others get 1 to cap bytes. A one-byte field
    // gives 1 + 0 = 1, so no length here is zero or too long.
    const uint32_t len = i % 3 == 0 ? cap : 1 + static_cast<uint32_t>(rng() % cap);
    Bytes data(len);
    for (auto& b : data) b = static_cast<uint8_t>(rng());
    ASSERT_EQ(_brenquil_write_data(i, len, data.data()), 1) << i;
    manifest += std::to_string(i) + " " + ToHex(data) + "\n";
  }
  const std::string list = root_.path() + "/manifest.txt";
  // The temporary stream closes at the end of this statement, so the manifest is complete before
  // the decoder opens it.
  std::ofstream(list) << manifest;
  auto [rc, output] =
      RunHostTool(BRENQUIL_PYTHON, {BRENQUIL_TESTS_DIR "/decode_image.py", path_, list, "5a"});
  EXPECT_EQ(rc, 0) << output;
  EXPECT_EQ(output, "ok 100 records\n");
}

TEST_F(RecordTest, WriteRefusesBadIndexAndLength) {
  // Eleven bytes, so that even the refused length of 7 stays inside this buffer.
  const Bytes data(11, 1);
  const Bytes before = Image();
  // Fields run from 0 to 99, so 100 is the first bad index, and 0xFFFFFFFF is -1 if taken as
  // signed. Below, 7 is one more than the six-byte capacity.
  EXPECT_EQ(_brenquil_write_data(100, 1, data.data()), 0);
  EXPECT_EQ(_brenquil_write_data(0xFFFFFFFFu, 1, data.data()), 0);
  EXPECT_EQ(_brenquil_write_data(IDX_ETH_MAC, 7, data.data()), 0);
  EXPECT_EQ(_brenquil_write_data(IDX_ETH_MAC, 6, nullptr), 0);
  EXPECT_EQ(Image(), before);
}

// One way to damage a stored record. The function gets the good slot and returns the bytes to put
// in its place; an empty line means the exact text is not compared, only that it names field 4.
struct Corruption {
  const char* what;
  std::function<Bytes(const Bytes& good)> slot;  // the 12-byte slot of IDX_ETH_MAC
  std::string line;                              // printed when atDbgLevel is 0
};

TEST_F(RecordTest, CorruptedRecordsFailWithTheirLine) {
  const Bytes mac = {1, 2, 3, 4, 5, 6};
  const uint16_t crc = _checkCrc(mac.data(), 6);
  // The same CRC stored high byte first, as 0x1234 would become 0x3412. A reader using the wrong
  // byte order would accept it.
  const uint16_t swapped = static_cast<uint16_t>((crc >> 8) | (crc << 8));
  char crc_line[160];
  snprintf(crc_line, sizeof crc_line,
           "IDX:4  CRC not match. read failed!   cnt_crc=%04x   read_crc=%04x \r\n", crc, swapped);
  const Corruption kCases[] = {
      {"erased slot", [](const Bytes&) { return Bytes(12, 0); }, "IDX:4  read length not matching\r\n"},
      {"length above capacity", [&](const Bytes&) { return Record(crc, 7, mac); },
       "IDX:4  read length not matching\r\n"},
      {"length all ones", [&](const Bytes&) { return Record(crc, 0xFFFFFFFFu, mac); },
       "IDX:4  read length not matching\r\n"},
      {"CRC bytes swapped", [&](const Bytes&) { return Record(swapped, 6, mac); }, crc_line},
      {"data byte flipped",
       [&](const Bytes& good) {
         Bytes b = good;
         // Offset 8 is the third data byte, after the 6-byte header: 3 becomes 0x43. Length and
         // stored CRC stay as they were, so only the checksum can reveal the change.
         b[8] ^= 0x40;
         return b;
       },
       ""},
  };
  for (const Corruption& c : kCases) {
    SCOPED_TRACE(c.what);
    // Puts a good record back first, since the previous case left the slot damaged.
    ASSERT_EQ(_brenquil_write_data(IDX_ETH_MAC, 6, mac.data()), 1);
    Put(0xC6, c.slot(At(0xC6, 12)));
    uint32_t len = 99;
    // Starts as a non-null pointer, and len as 99, so the checks below prove that a failed read
    // sets them to null and 0 rather than leaving them alone.
    uint8_t* data = reinterpret_cast<uint8_t*>(&len);
    atDbgLevel = 0;
    std::string out = CaptureStdout([&] { EXPECT_EQ(_brenquil_read_data(IDX_ETH_MAC, &len, &data), 0); });
    EXPECT_EQ(data, nullptr);
    EXPECT_EQ(len, 0u);
    if (!c.line.empty()) {
      EXPECT_EQ(out, kLogPrefix + c.line);
    }
    EXPECT_NE(out.find("IDX:4  "), std::string::npos) << out;
    // At level 1 the same damaged record must still be reported as unavailable, but with nothing
    // printed.
    atDbgLevel = 1;
    out = CaptureStdout([&] { EXPECT_EQ(brenquil_is_available(IDX_ETH_MAC), 0); });
    EXPECT_EQ(out, "");
  }
}

TEST_F(RecordTest, MissingPartition) {
  ASSERT_EQ(unlink(path_.c_str()), 0);
  const Bytes mac(6, 7);
  uint32_t len;
  uint8_t* data;
  std::string out = CaptureStdout([&] {
    EXPECT_EQ(_brenquil_read_data(IDX_ETH_MAC, &len, &data), 0);
    EXPECT_EQ(_brenquil_write_data(IDX_ETH_MAC, 6, mac.data()), 0);
    EXPECT_EQ(_brenquil_device_erase(), 0);
  });
  // One line per call, in call order: read, write, erase. A call that printed twice or kept quiet
  // would break the comparison.
  EXPECT_EQ(out, kLogPrefix + "<Data> open failed\r\n" + kLogPrefix + "<Data> open failed\r\n" + kLogPrefix +
                     "<Data> open failed\r\n");
  // A write does not create the partition.
  struct stat st;
  EXPECT_NE(stat(path_.c_str(), &st), 0);
}

TEST_F(RecordTest, TruncatedImageFailsShortReads) {
  const Bytes mac(6, 7);
  ASSERT_EQ(_brenquil_write_data(IDX_ETH_MAC, 6, mac.data()), 1);
  // Cut inside the slot's data, then inside the header, then to nothing.
  for (off_t size : {off_t{0xC6 + 9}, off_t{0xC6 + 3}, off_t{0}}) {
    SCOPED_TRACE(size);
    // The sizes only shrink: first the header and 3 of 6 data bytes, then the CRC and one length
    // byte, then nothing. Growing the file again would fill it with zeros instead of cutting a
    // record short.
    ASSERT_EQ(truncate(path_.c_str(), size), 0);
    uint32_t len = 5;
    uint8_t* data = reinterpret_cast<uint8_t*>(&len);
    std::string out = CaptureStdout([&] { EXPECT_EQ(_brenquil_read_data(IDX_ETH_MAC, &len, &data), 0); });
    EXPECT_EQ(out, kLogPrefix + "<Data> read failed!\r\n");
    EXPECT_EQ(data, nullptr);
    Bytes buf(12, 0xEE);
    CaptureStdout([&] { EXPECT_EQ(_brenquil_device_read(0xC6, 12, buf.data()), 0); });
    // This slot starts at 0x700000, past the end of the image at all three sizes, so the raw read
    // has to fail too.
    CaptureStdout([&] { EXPECT_EQ(_brenquil_read_data_ckd(IDX_ETH_MAC_CKD, &len, &data), 0); });
    EXPECT_EQ(data, nullptr);
  }
}

TEST_F(RecordTest, PartitionThatCannotBeReadFails) {
  ASSERT_EQ(unlink(path_.c_str()), 0);
  // A directory takes the file's place. Linux lets it be opened for reading but refuses to read
  // bytes from it. The check below only looks for "failed", so it accepts an open or a read
  // message.
  ASSERT_EQ(mkdir(path_.c_str(), 0755), 0);
  Bytes buf(12);
  std::string out = CaptureStdout([&] {
    EXPECT_EQ(_brenquil_device_read(0, 12, buf.data()), 0);
    EXPECT_EQ(brenquil_is_available(IDX_ETH_MAC), 0);
  });
  EXPECT_NE(out.find("failed"), std::string::npos);
  rmdir(path_.c_str());
}

// A file size limit below the slot makes the write stop part way: the call
// must fail rather than report success.
TEST_F(RecordTest, ShortWriteFails) {
  struct rlimit saved;
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  struct sigaction ignore = {}, old_action;
  // Going over the limit raises SIGXFSZ, which ends the process by default. Ignored, it lets the
  // write return to the library, which can then report the failure.
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGXFSZ, &ignore, &old_action);
  struct rlimit limit = saved;
  const uint32_t last = BRENQUIL_FIELD_COUNT - 1;
  ASSERT_EQ(truncate(path_.c_str(), D(last).u32_eep_off + 2), 0);
  // The record needs 6 + 100 = 106 bytes but only 8 fit under the limit: the header and two data
  // bytes. Only the soft limit is lowered, so it can be raised again without privileges.
  limit.rlim_cur = D(last).u32_eep_off + 8;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
  const Bytes data(D(last).u32_eep_data_len, 0x33);
  std::string out = CaptureStdout([&] { EXPECT_EQ(_brenquil_write_data(last, 100, data.data()), 0); });
  // The limit and the signal action belong to the whole process, so both go back before the result
  // is checked and later tests write their images.
  setrlimit(RLIMIT_FSIZE, &saved);
  sigaction(SIGXFSZ, &old_action, nullptr);
  EXPECT_EQ(out, kLogPrefix + "<Data> write failed!\r\n");
}

TEST_F(RecordTest, RawFieldsIgnoreTheHeader) {
  // After a slot erase the raw read still gives the 11 data bytes (zeros).
  ASSERT_EQ(_brenquil_erase_field(IDX_ETH_MAC_CKD), 1);
  uint32_t len = 0;
  uint8_t* data = nullptr;
  // The erased header holds length 0, which makes field 4 fail. Here the length comes from the
  // table, so len is 11.
  ASSERT_EQ(_brenquil_read_data(IDX_ETH_MAC_CKD, &len, &data), 1);
  EXPECT_EQ(Bytes(data, data + len), Bytes(11, 0));
  free(data);
  // Written as a record, read back as the whole data area.
  const Bytes text = {'A', 'B', 'C'};
  ASSERT_EQ(_brenquil_write_data(IDX_ETH_MAC_CKD, 3, text.data()), 1);
  EXPECT_EQ(At(0x700000, 9), Record(_checkCrc(text.data(), 3), 3, text));
  ASSERT_EQ(_brenquil_read_data_ckd(IDX_ETH_MAC_CKD, &len, &data), 1);
  // The stored length of 3 is ignored: the three letters come back with the eight zeros that
  // follow them in the slot.
  EXPECT_EQ(Bytes(data, data + len), (Bytes{'A', 'B', 'C', 0, 0, 0, 0, 0, 0, 0, 0}));
  free(data);
  // A broken header does not matter to them.
  Put(0x700000, Bytes(6, 0xFF));
  ASSERT_EQ(_brenquil_read_data(IDX_ETH_MAC_CKD, &len, &data), 1);
  EXPECT_EQ(len, 11u);
  free(data);
  // Only fields 91..99 are read raw.
  EXPECT_EQ(_brenquil_read_data_ckd(IDX_ETH_MAC, &len, &data), 0);
}

TEST_F(RecordTest, SlotEraseZeroesExactlyTheSlot) {
  CreateImage(kImageSize, 0x5A);
  const uint32_t idx = IDX_SYS_RUNTIME;  // 2000 spare bytes, ends at 0x5281A
  Bytes before = Image();
  ASSERT_EQ(_brenquil_erase_field(idx), 1);
  Bytes after = Image();
  for (uint32_t i = 0; i < after.size(); ++i) {
    // The slot is 6 header, 10000 data and 2000 spare bytes, 12006 in all: 0x4F934 + 0x2EE6 =
    // 0x5281A. The bytes on both sides must keep their 0x5A.
    const bool in_slot = i >= 0x4F934 && i < 0x5281A;
    ASSERT_EQ(after[i], in_slot ? 0 : before[i]) << std::hex << i;
  }
  atDbgLevel = 1;
  EXPECT_EQ(brenquil_is_available(idx), 0);
}

TEST_F(RecordTest, DeviceEraseZeroesTenMiB) {
  // The extra 4096 bytes show that the erase stops at 10 MiB and neither cuts nor extends the
  // file.
  CreateImage(0xA00000 + 4096, 0x5A);
  ASSERT_EQ(_brenquil_device_erase(), 1);
  Bytes after = Image();
  ASSERT_EQ(after.size(), 0xA00000u + 4096);
  EXPECT_EQ(Bytes(after.begin(), after.begin() + 0xA00000), Bytes(0xA00000, 0));
  EXPECT_EQ(Bytes(after.begin() + 0xA00000, after.end()), Bytes(4096, 0x5A));
}

// Random headers over every slot: a read succeeds exactly when the length
// is in range and the CRC matches, and then returns the stored bytes.
TEST_F(RecordTest, RandomHeadersNeverMisread) {
  std::mt19937 rng(99);
  atDbgLevel = 1;
  for (int round = 0; round < 4; ++round) {
    std::vector<int> expect_ok(BRENQUIL_FIELD_COUNT);
    std::vector<Bytes> expect_data(BRENQUIL_FIELD_COUNT);
    for (uint32_t i = 0; i < BRENQUIL_FIRST_CKD; ++i) {
      const uint32_t cap = D(i).u32_eep_data_len;
      // Covers both edges of the valid range, 1 and cap, the values just outside it, 0 and cap +
      // 1, any 32-bit value, and a random valid length.
      const uint32_t choices[] = {
          0, 1, cap, cap + 1, static_cast<uint32_t>(rng()), 1 + static_cast<uint32_t>(rng() % cap)};
      const uint32_t len = choices[rng() % 6];
      Bytes data(cap);
      for (auto& b : data) b = static_cast<uint8_t>(rng());
      const bool good_crc = rng() % 2 == 0;
      // An out-of-range length must not drive the checksum past the cap bytes in data, so such
      // records get the CRC of no bytes. The read has to refuse them by length.
      const uint32_t crc_len = len >= 1 && len <= cap ? len : 0;
      uint16_t crc = _checkCrc(data.data(), crc_len);
      // The XOR value lies between 1 and 0xFFFF, never 0, so the CRC is sure to differ.
      if (!good_crc) crc = static_cast<uint16_t>(crc ^ (1 + rng() % 0xFFFF));
      Put(D(i).u32_eep_off, Record(crc, len, data));
      expect_ok[i] = len >= 1 && len <= cap && good_crc;
      if (expect_ok[i]) expect_data[i] = Bytes(data.begin(), data.begin() + len);
    }
    // Reading starts only after all the slots are planted, so a record that ran into its neighbour
    // would show up here.
    for (uint32_t i = 0; i < BRENQUIL_FIRST_CKD; ++i) {
      uint32_t len;
      uint8_t* data;
      const int ok = _brenquil_read_data(i, &len, &data);
      ASSERT_EQ(ok, expect_ok[i]) << "round " << round << " field " << i;
      if (ok) {
        EXPECT_EQ(Bytes(data, data + len), expect_data[i]);
        free(data);
      }
      uint32_t count = 0;
      // The getters also run on damaged records, to show that they survive them. Their contents
      // are not compared, and free accepts a null result.
      free(brenquil_get_integer_array(i, &count));
      free(brenquil_get_string(i));
      free(brenquil_get_data_buff(i, &count));
      // Fields that are not 8-bit need at least 4 stored bytes to give an integer. A valid 1-byte
      // record in such a field reads well above but must return 0 here.
      const bool integer_ok = ok && (D(i).field_type == CFG_CHAR_8BIT || expect_data[i].size() >= 4);
      EXPECT_EQ(brenquil_get_integer(i, nullptr), integer_ok ? 1 : 0) << i;
    }
  }
}

}  // namespace
}  // namespace brenquil_test
