// Block readers and copy_block against vectors derived by hand from the
// format, then encoder/decoder round trips.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bitreader.h"
#include "encoder.h"
#include "pexo/pexo_soft_decoder.h"

using pexo_test::BitWriter;
using pexo_test::Block;

namespace {

// Frame information for 32x4 4:2:0; keeps the mode globals the test has set.
tlqx_frame_info Info420(int depth, int width = 32, int height = 4) {
  int32_t saved[6] = {reg_adpt_interleave_ymode,      reg_adpt_interleave_cmode,
                      reg_adpt_yinterleave_luma_ride, reg_adpt_yinterleave_chrm_ride,
                      reg_adpt_xinterleave_luma_ride, reg_adpt_xinterleave_chrm_ride};
  tlqx_frame_info info;
  std::memset(&info, 0, sizeof info);
  info.block_width = 32;
  info.block_height = 4;
  int32_t bits[4] = {depth, depth, depth, 0};
  tlqx_init_frame_info(&info, width, height, 3, 1, bits);
  reg_adpt_interleave_ymode = saved[0];
  reg_adpt_interleave_cmode = saved[1];
  reg_adpt_yinterleave_luma_ride = saved[2];
  reg_adpt_yinterleave_chrm_ride = saved[3];
  reg_adpt_xinterleave_luma_ride = saved[4];
  reg_adpt_xinterleave_chrm_ride = saved[5];
  return info;
}

struct Buffer {
  std::vector<uint16_t> s = std::vector<uint16_t>(4 * 16 * 32, 0xABCD);
  uint16_t at(int area, int row, int col) const { return s[area * 512 + row * 32 + col]; }
};

// Eleven further sub-blocks coded as mode 6 (fill): no fields but their mode.
void PutFillModes(BitWriter& w) {
  for (int i = 0; i < 11; i++) w.Put(6, 3);
}

class BlockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    int32_t bits[4] = {8, 8, 8, 0};
    tlqx_frame_info tmp{};
    tlqx_init_frame_info(&tmp, 32, 4, 3, 1, bits);  // resets the mode globals
  }
};

TEST_F(BlockTest, RawEightBitFromTheFormatsExample) {
  std::vector<uint8_t> data(192);
  for (int i = 0; i < 192; i++) data[i] = static_cast<uint8_t>(i);
  tlqx_frame_info info = Info420(8);
  Buffer b;
  EXPECT_EQ(read_uncompressed_block_v1(&info, 0, data.data(), 192, b.s.data()), 1536);
  const int luma[] = {0, 1, 2, 3, 16, 17, 18, 19, 48, 49};
  for (int c = 0; c < 10; c++) EXPECT_EQ(b.at(0, 0, c), luma[c]) << c;
  const int u0[] = {32, 34, 36, 38, 128, 130};
  for (int c = 0; c < 6; c++) EXPECT_EQ(b.at(1, 0, c), u0[c]) << c;
  const int u2[] = {86, 84, 82, 80};
  for (int c = 0; c < 4; c++) EXPECT_EQ(b.at(1, 2, c), u2[c]) << c;
  EXPECT_EQ(b.at(2, 0, 0), 33);  // V follows U in each pair
  EXPECT_EQ(b.at(0, 1, 0), 4);   // luma rows of a 4x4 run row by row
}

TEST_F(BlockTest, RawTenBitGroupLayout) {
  // Sample k of the stream carries the value k; 8 bits are skipped after each 128-bit run.
  BitWriter w;
  int k = 0;
  for (int g = 0; g < 4; g++)
    for (int run = 0; run < 4; run++) {
      for (int i = 0; i < 12; i++) w.Put(k++, 10);
      w.Skip(8);
    }
  tlqx_frame_info info = Info420(10);
  Buffer b;
  ASSERT_EQ(w.bits(), 2048u);
  EXPECT_EQ(read_uncompressed_block_v1(&info, 0, w.bytes().data(), 256, b.s.data()), 2048);
  // Run 1: luma column 3 rows 0-3, column 7 rows 0-3, chroma column 0 as U0 V0 U1 V1.
  EXPECT_EQ(b.at(0, 0, 3), 0);
  EXPECT_EQ(b.at(0, 3, 3), 3);
  EXPECT_EQ(b.at(0, 0, 7), 4);
  EXPECT_EQ(b.at(1, 0, 0), 8);
  EXPECT_EQ(b.at(2, 0, 0), 9);
  EXPECT_EQ(b.at(1, 1, 0), 10);
  EXPECT_EQ(b.at(2, 1, 0), 11);
  // Run 2: luma columns 0-2 row by row.
  EXPECT_EQ(b.at(0, 0, 0), 12);
  EXPECT_EQ(b.at(0, 0, 2), 14);
  EXPECT_EQ(b.at(0, 1, 0), 15);
  // Run 3: luma columns 4-6.
  EXPECT_EQ(b.at(0, 0, 4), 24);
  EXPECT_EQ(b.at(0, 3, 6), 35);
  // Run 4: chroma columns 1-3 of row 0 as U V pairs, then row 1.
  EXPECT_EQ(b.at(1, 0, 1), 36);
  EXPECT_EQ(b.at(2, 0, 1), 37);
  EXPECT_EQ(b.at(1, 1, 1), 42);
  EXPECT_EQ(b.at(2, 1, 3), 47);
  // Group 1: luma column 11 first; its chroma columns 4-7 fold into rows 2-3, mirrored.
  EXPECT_EQ(b.at(0, 0, 11), 48);
  EXPECT_EQ(b.at(1, 2, 3), 48 + 8);  // U row 0 column 4 -> buffer (2, 3)
}

TEST_F(BlockTest, RawReadEndsExactlyOnTheBound) {
  std::vector<uint8_t> data(192, 0x5A);
  tlqx_frame_info info = Info420(8);
  Buffer ok, cut;
  EXPECT_EQ(read_uncompressed_block_v1(&info, 0, data.data(), 192, ok.s.data()), 1536);
  EXPECT_EQ(read_uncompressed_block_v1(&info, 0, data.data(), 191, cut.s.data()), -1);
  // Fields before the failed one are kept, it and later ones read as 0; the block is written.
  EXPECT_EQ(cut.at(0, 0, 0), 0x5A);
  EXPECT_EQ(cut.at(2, 3, 4), 0);  // V of the last pair, the very last field
}

// The reader against the format's own definition: bit k of an n-bit field
// at position p is bit (p + k) % 8 of byte (p + k) / 8; a field that would
// end past the bound fails and every later one reads 0.
struct NaiveReader {
  const uint8_t* data;
  int64_t bound;
  int64_t pos;
  uint32_t Read(int n) {
    if (pos < 0 || n <= 0) return 0;
    if (n > 32 || pos + n > bound) {
      pos = -1;
      return 0;
    }
    uint32_t v = 0;
    for (int k = 0; k < n; k++) v |= static_cast<uint32_t>((data[(pos + k) / 8] >> ((pos + k) % 8)) & 1) << k;
    pos += n;
    return v;
  }
};

TEST(BitReader, EdgesOfTheBound) {
  const uint8_t bytes[3] = {0xA5, 0x3C, 0xF0};
  struct Case {
    const char* name;
    int64_t nbytes, start;
    std::vector<int> fields;
    std::vector<uint32_t> values;
    int64_t end;
  };
  const Case cases[] = {
      {"ends exactly on the bound", 3, 4, {12, 8}, {0x3CA, 0xF0}, 24},
      {"one bit past the bound fails", 3, 4, {12, 9, 1}, {0x3CA, 0, 0}, -1},
      {"a whole word at once", 3, 0, {24}, {0xF03CA5}, 24},
      {"zero-bit reads at the bound", 3, 24, {0, 0}, {0, 0}, 24},
      {"start beyond the bound reads nothing", 2, 20, {0, 1}, {0, 0}, -1},
      {"start beyond the bound, no reads", 2, 20, {0}, {0}, 20},
      {"a negative start is invalid", 3, -1, {1}, {0}, -1},
      {"more than 32 bits fail", 3, 0, {33}, {0}, -1},
      {"no bytes", 0, 0, {0, 1}, {0, 0}, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Exactly the bytes the reader may see, so that ASan catches any read past them.
    std::vector<uint8_t> data(bytes, bytes + c.nbytes);
    bitreader b;
    br_init(&b, data.empty() ? nullptr : data.data(), c.nbytes, c.start);
    for (size_t i = 0; i < c.fields.size(); i++) EXPECT_EQ(br_read(&b, c.fields[i]), c.values[i]) << i;
    EXPECT_EQ(br_pos(&b), c.end);
  }
}

TEST(BitReader, MatchesTheDefinitionForEveryLengthAndStart) {
  std::mt19937 rng(17);
  for (int trial = 0; trial < 3000; trial++) {
    size_t nbytes = rng() % 24;  // shorter and longer than the 8-byte refill
    std::unique_ptr<uint8_t[]> data(new uint8_t[nbytes]);
    for (size_t i = 0; i < nbytes; i++) data[i] = static_cast<uint8_t>(rng());
    int64_t start = static_cast<int64_t>(rng() % (nbytes * 8 + 12)) - 2;
    bitreader b;
    br_init(&b, data.get(), static_cast<int64_t>(nbytes), start);
    NaiveReader ref{data.get(), static_cast<int64_t>(nbytes) * 8, start < 0 ? -1 : start};
    for (int k = 0; k < 40; k++) {
      int n = static_cast<int>(rng() % 35);
      uint32_t got;
      if (rng() % 2 && n <= 32 && br_has(&b, n)) {
        got = br_get(&b, n);  // the unchecked read the hot loops use
      } else {
        got = br_read(&b, n);
      }
      ASSERT_EQ(got, ref.Read(n)) << "trial " << trial << " field " << k;
      ASSERT_EQ(br_pos(&b), ref.pos) << "trial " << trial << " field " << k;
    }
  }
}

// A coded block cut short at every byte: the buffer ends where the bound
// does (ASan sees any read past it), and the block decodes only when whole.
TEST_F(BlockTest, CodedBlockCutAtEveryByte) {
  Block src;
  for (int r = 0; r < 4; r++)
    for (int c = 0; c < 32; c++) src.y[r][c] = static_cast<uint16_t>((r * 37 + c * c) % 1024);
  for (int r = 0; r < 2; r++)
    for (int c = 0; c < 16; c++) {
      src.u[r][c] = static_cast<uint16_t>(512 + r + c);
      src.v[r][c] = static_cast<uint16_t>((r * 91 + c * 13) % 1024);
    }
  BitWriter w;
  pexo_test::CodedOptions opt;
  ASSERT_TRUE(pexo_test::EncodeCoded(w, src, opt));
  tlqx_frame_info info = Info420(10);
  const size_t whole = w.bytes().size();
  Buffer full;
  testing::internal::CaptureStdout();
  int end = read_compressed_block(&info, 0, w.bytes().data(), static_cast<int64_t>(whole), full.s.data());
  std::string log = testing::internal::GetCapturedStdout();
  ASSERT_EQ(end, static_cast<int>(w.bits())) << log;
  for (size_t n = 0; n <= whole; n++) {
    SCOPED_TRACE(n);
    std::unique_ptr<uint8_t[]> cut(new uint8_t[n]);
    std::memcpy(cut.get(), w.bytes().data(), n);
    Buffer b;
    testing::internal::CaptureStdout();
    int got = read_compressed_block(&info, 0, cut.get(), static_cast<int64_t>(n), b.s.data());
    testing::internal::GetCapturedStdout();
    if (n * 8 >= w.bits()) {
      EXPECT_EQ(got, end);
      EXPECT_EQ(b.s, full.s);
    } else {
      EXPECT_EQ(got, -1);
    }
  }
}

TEST_F(BlockTest, AllTwelveRawModeSubBlocks) {
  BitWriter w;
  w.Skip(4);
  for (int i = 0; i < 12; i++) w.Put(7, 3);
  for (int i = 0; i < 12; i++)
    for (int k = 0; k < 16; k++) w.Put((i * 16 + k) & 0xFF, 8);
  tlqx_frame_info info = Info420(8);
  Buffer b;
  ASSERT_EQ(w.bytes().size(), 197u);
  EXPECT_EQ(read_compressed_block(&info, 4, w.bytes().data(), 197, b.s.data()), 4 + 1572);
  EXPECT_EQ(b.at(0, 0, 0), 0);
  EXPECT_EQ(b.at(0, 0, 4), 16);    // sub-block 1 at luma x 4
  EXPECT_EQ(b.at(0, 3, 31), 127);  // sub-block 7, last sample
  EXPECT_EQ(b.at(1, 0, 0), 128);   // sub-block 8: U at (0, 0)
  EXPECT_EQ(b.at(1, 0, 4), 144);   // sub-block 9: U at x 4
  EXPECT_EQ(b.at(2, 3, 7), 191);   // sub-block 11: V at x 4, last sample
  EXPECT_EQ(sblk.est[0], 128);
  EXPECT_EQ(sblk.est_sum[11], 12 * 128);
  // One byte short: the last read fails, the result is -1.
  Buffer cut;
  testing::internal::CaptureStdout();
  EXPECT_EQ(read_compressed_block(&info, 4, w.bytes().data(), 196, cut.s.data()), -1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "ERROR: mintree_bitnum_mismatch:   est=128,  actual=-1  !!!!\n");
}

// Root 10; level-1 nodes 0 4 8 12 (4 bits, node 1 the zero child); leaves
// 0 1 2 3 in every node (2 bits: type 2 with delta -2, leaf 1 the zero child).
// Sample = 10 + node + leaf, placed by the mode.
struct TreeCase {
  int mode;
  int expect[4][4];
};

const TreeCase kTreeCases[] = {
    {0, {{10, 11, 14, 15}, {12, 13, 16, 17}, {18, 19, 22, 23}, {20, 21, 24, 25}}},  // quadrants
    {1, {{10, 11, 12, 13}, {14, 15, 16, 17}, {18, 19, 20, 21}, {22, 23, 24, 25}}},  // rows
    {2, {{10, 14, 18, 22}, {11, 15, 19, 23}, {12, 16, 20, 24}, {13, 17, 21, 25}}},  // columns
    {3, {{10, 14, 11, 15}, {16, 12, 17, 13}, {18, 22, 19, 23}, {24, 20, 25, 21}}},  // checkerboard
};

class TreeModeTest : public BlockTest, public ::testing::WithParamInterface<TreeCase> {};

TEST_P(TreeModeTest, PlacesNodesAndLeaves) {
  const TreeCase& tc = GetParam();
  BitWriter w;
  w.Put(tc.mode, 3);
  PutFillModes(w);
  w.Put(2, 2);                              // type 2: one delta for all four child depths
  w.Put(4, 4);                              // base depth 4
  w.PutSigned(-2, 2);                       // child depth 2
  for (int k = 0; k < 5; k++) w.Put(0, 2);  // zero child 0 for the root and the four nodes
  w.Put(10, 8);                             // root
  for (int v : {4, 8, 12}) w.Put(v, 4);     // nodes 2..4
  for (int node = 0; node < 4; node++)
    for (int v = 1; v <= 3; v++) w.Put(v, 2);  // leaves 2..4
  ASSERT_EQ(w.bits(), 98u);
  tlqx_frame_info info = Info420(8);
  Buffer b;
  testing::internal::CaptureStdout();
  EXPECT_EQ(read_compressed_block(&info, 0, w.bytes().data(), (int64_t)w.bytes().size(), b.s.data()), 98);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(sblk.est[0], 8 + 12 + 4 * 6);
  EXPECT_EQ(sblk.actual[0], sblk.est[0]);
  EXPECT_EQ(sblk.header_bits[0], 2);
  for (int r = 0; r < 4; r++)
    for (int c = 0; c < 4; c++) EXPECT_EQ(b.at(0, r, c), tc.expect[r][c]) << r << "," << c;
  EXPECT_EQ(b.at(0, 0, 4), 255);  // sub-block 1 is fill: 2^8 - 1
  EXPECT_EQ(b.at(1, 0, 0), 128);  // chroma fill: 2^7
}

INSTANTIATE_TEST_SUITE_P(Modes, TreeModeTest, ::testing::ValuesIn(kTreeCases),
                         [](const auto& i) { return "mode" + std::to_string(i.param.mode); });

TEST_F(BlockTest, FlatModeSkipsTheZeroResidual) {
  BitWriter w;
  w.Put(4, 3);
  PutFillModes(w);
  w.Put(5, 4);   // residual depth 5
  w.Put(7, 4);   // residual 7 is the zero one
  w.Put(20, 8);  // base
  for (int k = 0; k < 16; k++)
    if (k != 7) w.Put(k + 1, 5);
  tlqx_frame_info info = Info420(8);
  Buffer b;
  EXPECT_EQ(read_compressed_block(&info, 0, w.bytes().data(), (int64_t)w.bytes().size(), b.s.data()),
            36 + 4 + 4 + 8 + 75);
  EXPECT_EQ(sblk.est[0], 8 + 75);
  for (int k = 0; k < 16; k++) EXPECT_EQ(b.at(0, k / 4, k % 4), k == 7 ? 20 : 21 + k) << k;
}

TEST_F(BlockTest, FlatModeClampsToTheMask) {
  BitWriter w;
  w.Put(4, 3);
  PutFillModes(w);
  w.Put(3, 4);    // residual depth 3: sixteen fields, no zero index
  w.Put(250, 8);  // base
  for (int k = 0; k < 16; k++) w.Put(7, 3);
  tlqx_frame_info info = Info420(8);
  Buffer b;
  read_compressed_block(&info, 0, w.bytes().data(), (int64_t)w.bytes().size(), b.s.data());
  EXPECT_EQ(b.at(0, 0, 0), 255);  // 250 + 7 clamped to 2^8 - 1
}

TEST_F(BlockTest, NegativeChildDepthReadsNothingAndReportsTheMismatch) {
  BitWriter w;
  w.Put(0, 3);
  PutFillModes(w);
  w.Put(0, 2);  // type 0: four 2-bit deltas
  w.Put(1, 4);  // base depth 1
  w.PutSigned(0, 2);
  w.PutSigned(-2, 2);  // node 2's children: depth -1
  w.PutSigned(0, 2);
  w.PutSigned(0, 2);
  w.Put(100, 8);                               // root
  for (int bit : {1, 0, 1, 0}) w.Put(bit, 1);  // nodes
  for (int bit : {1, 0, 0, 1}) w.Put(bit, 1);  // node 1's leaves
  for (int n = 0; n < 2; n++)
    for (int bit : {0, 0, 0, 0}) w.Put(bit, 1);  // nodes 3, 4
  tlqx_frame_info info = Info420(8);
  Buffer b;
  testing::internal::CaptureStdout();
  read_compressed_block(&info, 0, w.bytes().data(), (int64_t)w.bytes().size(), b.s.data());
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(sblk.nbits[0][2], -1);
  EXPECT_EQ(sblk.est[0], 8 + 4 + 4 - 3 + 4 + 4);
  EXPECT_NE(out.find("ERROR: mintree_bitnum_mismatch:   est=21,  actual=24  !!!!\n"), std::string::npos)
      << out;
  // Top-right quadrant (node 2, value 0, leaves 0): the root alone.
  EXPECT_EQ(b.at(0, 0, 2), 100);
  EXPECT_EQ(b.at(0, 1, 3), 100);
  EXPECT_EQ(b.at(0, 0, 0), 102);  // root + node 1 (1) + leaf 1 (1)
}

TEST_F(BlockTest, RepeatAsTheFirstSubBlockGivesAllOnes) {
  BitWriter w;
  w.Put(5, 3);
  PutFillModes(w);
  tlqx_frame_info info = Info420(10);
  Buffer b;
  EXPECT_EQ(read_compressed_block(&info, 0, w.bytes().data(), (int64_t)w.bytes().size(), b.s.data()), 36);
  for (int r = 0; r < 4; r++)
    for (int c = 0; c < 4; c++) EXPECT_EQ(b.at(0, r, c), 0xFFFF);
  EXPECT_EQ(b.at(0, 0, 4), 1023);  // fill of a 10-bit luma
  EXPECT_EQ(b.at(2, 0, 4), 512);   // fill of a 10-bit chroma
}

TEST_F(BlockTest, InterleaveFieldsComeFirst) {
  reg_adpt_interleave_ymode = 1;
  reg_adpt_interleave_cmode = 1;
  BitWriter w;
  w.Put(2, 2);
  w.Put(3, 2);
  for (int i = 0; i < 12; i++) w.Put(6, 3);
  tlqx_frame_info info = Info420(8);
  Buffer b;
  EXPECT_EQ(read_compressed_block(&info, 0, w.bytes().data(), (int64_t)w.bytes().size(), b.s.data()), 40);
  EXPECT_EQ(sblk.luma_interleave_mode, 2);
  EXPECT_EQ(sblk.chroma_interleave_mode, 3);
  reg_adpt_interleave_ymode = reg_adpt_interleave_cmode = 0;
}

// copy_block's interleave on a single-block frame, against tables derived by hand.
struct InterleaveCase {
  const char* name;
  int mode, yride, xride;
  // Expected luma row r of the output: the source (row, column) of each position.
  std::vector<std::pair<int, int>> row0, row1;
};

std::vector<std::pair<int, int>> Runs(std::initializer_list<std::pair<int, int>> starts, int len,
                                      int step = 1) {
  std::vector<std::pair<int, int>> out;
  for (auto [r, c] : starts)
    for (int i = 0; i < len; i++) out.push_back({r, c + i * step});
  return out;
}

std::vector<std::pair<int, int>> Zip(const std::vector<std::pair<int, int>>& a,
                                     const std::vector<std::pair<int, int>>& b) {
  std::vector<std::pair<int, int>> out;
  for (size_t i = 0; i < a.size(); i++) {
    out.push_back(a[i]);
    out.push_back(b[i]);
  }
  return out;
}

std::vector<std::pair<int, int>> Cat(std::vector<std::pair<int, int>> a,
                                     const std::vector<std::pair<int, int>>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

class InterleaveTest : public BlockTest {
 protected:
  // Block buffer whose luma (r, c) holds r * 100 + c and chroma 1000 + r * 10 + c.
  std::vector<uint16_t> Numbered() {
    std::vector<uint16_t> bb(2048, 0);
    for (int r = 0; r < 4; r++)
      for (int c = 0; c < 32; c++) bb[r * 32 + c] = static_cast<uint16_t>(r * 100 + c);
    for (int a = 1; a <= 2; a++)
      for (int r = 0; r < 4; r++)
        for (int c = 0; c < 8; c++) bb[a * 512 + r * 32 + c] = static_cast<uint16_t>(1000 * a + r * 10 + c);
    return bb;
  }
  void Copy(std::vector<uint16_t>& bb) {
    tlqx_frame_info info = Info420(10);
    uint16_t* p[4] = {y.data(), u.data(), v.data(), nullptr};
    copy_block(&info, p, 0, 0, bb.data());
  }
  std::vector<uint16_t> y = std::vector<uint16_t>(32 * 4), u = std::vector<uint16_t>(16 * 2),
                        v = std::vector<uint16_t>(16 * 2);
};

TEST_F(InterleaveTest, LumaModes) {
  const InterleaveCase cases[] = {
      // Row pairs, y ride 1: chunks of 8 alternate between rows 0 and 1.
      {"rows", 1, 1, 1, Runs({{0, 0}, {1, 0}, {0, 16}, {1, 16}}, 8),
       Runs({{0, 8}, {1, 8}, {0, 24}, {1, 24}}, 8)},
      // Column halves, x ride 0: columns u and 16 + u side by side.
      {"columns", 2, 1, 0, Zip(Runs({{0, 0}}, 16), Runs({{0, 16}}, 16)),
       Zip(Runs({{1, 0}}, 16), Runs({{1, 16}}, 16))},
      // Quarters, x ride 0: row 0 from source rows 0 and 2, row 1 from their second quarters.
      {"quarters", 3, 1, 0,
       Cat(Zip(Runs({{0, 0}}, 8), Runs({{0, 16}}, 8)), Zip(Runs({{2, 0}}, 8), Runs({{2, 16}}, 8))),
       Cat(Zip(Runs({{0, 8}}, 8), Runs({{0, 24}}, 8)), Zip(Runs({{2, 8}}, 8), Runs({{2, 24}}, 8)))},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    reg_adpt_interleave_ymode = 1;
    reg_adpt_yinterleave_luma_ride = tc.yride;
    reg_adpt_xinterleave_luma_ride = tc.xride;
    sblk.luma_interleave_mode = tc.mode;
    std::vector<uint16_t> bb = Numbered();
    Copy(bb);
    for (int c = 0; c < 32; c++) {
      EXPECT_EQ(y[c], tc.row0[c].first * 100 + tc.row0[c].second) << "row 0 col " << c;
      EXPECT_EQ(y[32 + c], tc.row1[c].first * 100 + tc.row1[c].second) << "row 1 col " << c;
    }
  }
  reg_adpt_interleave_ymode = 0;
}

TEST_F(InterleaveTest, WideRideLeavesTheEndOfTheRow) {
  for (int mode : {2, 3}) {
    reg_adpt_interleave_ymode = 1;
    reg_adpt_xinterleave_luma_ride = 2;
    sblk.luma_interleave_mode = mode;
    std::vector<uint16_t> bb = Numbered();
    Copy(bb);
    for (int c = 24; c < 32; c++) EXPECT_EQ(y[c], c) << "mode " << mode;
    EXPECT_NE(y[1], 1) << "mode " << mode;
  }
  reg_adpt_interleave_ymode = 0;
}

TEST_F(InterleaveTest, FlagOffKeepsTheBlock) {
  sblk.luma_interleave_mode = 2;
  sblk.chroma_interleave_mode = 2;
  std::vector<uint16_t> bb = Numbered();
  Copy(bb);
  for (int c = 0; c < 32; c++) EXPECT_EQ(y[c], c);
  EXPECT_EQ(u[4], 1000 + 20 + 3);  // plain unfold: column 4 from buffer (2, 3)
}

TEST_F(InterleaveTest, ChromaColumnsOnTheFoldedArea) {
  reg_adpt_interleave_cmode = 1;
  reg_adpt_xinterleave_chrm_ride = 0;
  sblk.chroma_interleave_mode = 2;
  std::vector<uint16_t> bb = Numbered();
  Copy(bb);
  // Folded rows after interleave: D(0) = S00 S04 S01 S05 S02 S06 S03 S07, D(2) likewise; then unfold.
  const int expect[16] = {1000, 1004, 1001, 1005, 1025, 1021, 1024, 1020,
                          1002, 1006, 1003, 1007, 1027, 1023, 1026, 1022};
  for (int c = 0; c < 16; c++) {
    EXPECT_EQ(u[c], expect[c]) << c;
    EXPECT_EQ(v[c], expect[c] + 1000) << c;
  }
  reg_adpt_interleave_cmode = 0;
}

TEST_F(InterleaveTest, OutOfRangeRidesChangeNothing) {
  for (int ride : {-5, 31, 200}) {
    reg_adpt_interleave_ymode = 1;
    reg_adpt_yinterleave_luma_ride = ride;
    reg_adpt_xinterleave_luma_ride = ride;
    for (int mode = 1; mode <= 3; mode++) {
      sblk.luma_interleave_mode = mode;
      std::vector<uint16_t> bb = Numbered();
      Copy(bb);
      for (int c = 0; c < 32; c++) ASSERT_EQ(y[c], c) << "ride " << ride << " mode " << mode;
    }
  }
  reg_adpt_interleave_ymode = 0;
  reg_adpt_yinterleave_luma_ride = reg_adpt_xinterleave_luma_ride = 1;
}

TEST_F(BlockTest, CopyBlockSkipsWhatLiesOutsideThePlane) {
  // 40 x 6 frame: block (1, 1) covers columns 32..63 and rows 4..7; only 8 x 2 of it is inside.
  tlqx_frame_info info = Info420(10, 40, 6);
  std::vector<uint16_t> y(40 * 6, 7), u(20 * 3, 7), v(20 * 3, 7);
  uint16_t* p[4] = {y.data(), u.data(), v.data(), nullptr};
  std::vector<uint16_t> bb(2048, 99);
  copy_block(&info, p, 1, 1, bb.data());
  for (int r = 0; r < 6; r++)
    for (int c = 0; c < 40; c++) EXPECT_EQ(y[r * 40 + c], (r >= 4 && c >= 32) ? 99 : 7) << r << "," << c;
  EXPECT_EQ(u[2 * 20 + 16], 99);  // chroma row 2, columns 16..19
  EXPECT_EQ(u[2 * 20 + 15], 7);
}

// Round trips: random blocks through the test encoder and the decoder.
class RoundTrip : public BlockTest, public ::testing::WithParamInterface<int> {};

TEST_P(RoundTrip, EveryForcedModeDecodesToTheSource) {
  int depth = GetParam();
  std::mt19937 rng(depth);
  for (int mode = -1; mode <= 7; mode++) {
    for (int trial = 0; trial < 20; trial++) {
      Block b;
      int spread = 1 << (trial % depth + 1);
      int base = static_cast<int>(rng() % ((1 << depth) - spread + 1));
      auto sample = [&] { return static_cast<uint16_t>(base + rng() % spread); };
      for (auto& row : b.y)
        for (auto& s : row) s = sample();
      for (auto& row : b.u)
        for (auto& s : row) s = sample();
      for (auto& row : b.v)
        for (auto& s : row) s = sample();
      pexo_test::CodedOptions o;
      o.depth = depth;
      if (mode == 6 || mode == 5) {
        // Fill / repeat need matching data: make sub-block 1 equal to the fill
        // (6) or to sub-block 0's base (5) and force only that one.
        uint16_t value = mode == 6 ? static_cast<uint16_t>((1 << depth) - 1) : b.y[0][0];
        if (mode == 5)
          for (int r = 0; r < 4; r++)
            for (int c = 0; c < 4; c++) b.y[r][c] = value;
        for (int r = 0; r < 4; r++)
          for (int c = 4; c < 8; c++) b.y[r][c] = value;
        o.modes[0] = 7;
        o.modes[1] = mode;
      } else if (mode >= 0) {
        o.modes.fill(mode);
      }
      BitWriter w;
      std::string why;
      ASSERT_TRUE(pexo_test::EncodeCoded(w, b, o, &why)) << why;
      tlqx_frame_info info = Info420(depth);
      Buffer out;
      testing::internal::CaptureStdout();
      int end = read_compressed_block(&info, 0, w.bytes().data(), (int64_t)w.bytes().size(), out.s.data());
      EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
      EXPECT_EQ(end, (int)w.bits()) << "mode " << mode;
      std::vector<uint16_t> expect = pexo_test::FoldBlock(b);
      for (int a = 0; a < 3; a++)
        for (int r = 0; r < 4; r++)
          for (int c = 0; c < (a ? 8 : 32); c++)
            ASSERT_EQ(out.at(a, r, c), expect[a * 512 + r * 32 + c])
                << "mode " << mode << " trial " << trial << " area " << a << " (" << r << "," << c << ")";
    }
  }
}

TEST_P(RoundTrip, RawBlocks) {
  int depth = GetParam();
  std::mt19937 rng(depth + 100);
  Block b;
  for (auto& row : b.y)
    for (auto& s : row) s = rng() % (1 << depth);
  for (auto& row : b.u)
    for (auto& s : row) s = rng() % (1 << depth);
  for (auto& row : b.v)
    for (auto& s : row) s = rng() % (1 << depth);
  BitWriter w;
  pexo_test::EncodeRaw(w, b, depth == 8);
  tlqx_frame_info info = Info420(depth);
  Buffer out;
  EXPECT_EQ(read_uncompressed_block_v1(&info, 0, w.bytes().data(), (int64_t)w.bytes().size(), out.s.data()),
            depth == 8 ? 1536 : 2048);
  std::vector<uint16_t> expect = pexo_test::FoldBlock(b);
  for (int a = 0; a < 3; a++)
    for (int r = 0; r < 4; r++)
      for (int c = 0; c < (a ? 8 : 32); c++) ASSERT_EQ(out.at(a, r, c), expect[a * 512 + r * 32 + c]);
}

INSTANTIATE_TEST_SUITE_P(Depths, RoundTrip, ::testing::Values(8, 10),
                         [](const auto& i) { return "depth" + std::to_string(i.param); });

}  // namespace
