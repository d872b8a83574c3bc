// Golden files written by golden/make_golden.py (standard library only, from
// the byte layout): the writer reproduces them byte for byte, and the reader
// finds the operations, data and merge order the script lists.
#include <android-base/file.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include <sstream>

#include "cow_test_util.h"

namespace torvane::snapshot::testing {
namespace {

std::string GoldenPath(const std::string& name) { return std::string(GOLDEN_DIR) + "/" + name; }

// Block contents as the script makes them.
std::string TextBlock(uint64_t block) {
  // The line is repeated until it fills a block, then cut, so the last copy is usually incomplete.
  const std::string line =
      "golden block " + std::to_string(block) + ": the quick brown fox jumps over the lazy dog\n";
  std::string out;
  while (out.size() < kBlockSize) out += line;
  return out.substr(0, kBlockSize);
}

// A linear congruential generator kept to 31 bits; the wrap of the 32-bit product does no harm
// because the mask keeps low bits. Each byte comes from bits 16 to 23 of the state. The golden
// files hold these bytes, so a changed constant or shift breaks the comparison.
std::string NoiseBlock(uint32_t seed) {
  uint32_t x = seed & 0x7fffffff;
  std::string out;
  for (uint32_t i = 0; i < kBlockSize; i++) {
    x = (x * 1103515245u + 12345u) & 0x7fffffff;
    out.push_back(static_cast<char>((x >> 16) & 0xff));
  }
  return out;
}

// The order of the Add calls is the order of the records, here and in the two writers below, so it
// must match the script.
CowWriter V2Plain() {
  CowWriter w({});
  w.AddReplace(0, TextBlock(0));
  w.AddCopy(1, 5);
  w.AddZero(2);
  w.AddXor(3, NoiseBlock(3), 6, 100);
  w.AddLabel(1);
  w.AddReplace(4, NoiseBlock(4));
  w.AddLabel(2);
  return w;
}

// Adds what the plain file lacks: a sequence op, clusters of four, a buffer area and gz data.
CowWriter V2ClusterGz() {
  CowWriterOptions o;
  o.cluster_ops = 4;
  o.buffer_size = 4096;
  o.compression = kCowCompressGz;
  CowWriter w(o);
  w.AddSequence({3, 1});
  w.AddCopy(1, 7);
  w.AddReplace(0, TextBlock(10));
  w.AddZero(2);
  w.AddXor(3, TextBlock(33), 2, 17);
  w.AddReplace(4, NoiseBlock(44));
  w.AddLabel(9);
  return w;
}

// The labels become resume points, so five operations fill the eight reserved slots. The
// four-block replace is a single operation of factor 2, while the noise block is stored as an
// operation of its own.
CowWriter V3Gz() {
  CowWriterOptions o;
  o.version = 3;
  o.compression = kCowCompressGz;
  o.max_compression_factor = 2;
  o.op_count_max = 8;
  o.resume_point_max = 4;
  CowWriter w(o);
  w.AddSequence({5, 6});
  w.AddCopy(5, 0);
  w.AddXor(6, TextBlock(66), 1, 17);
  w.AddLabel(1);
  w.AddReplace(0, TextBlock(0) + TextBlock(1) + TextBlock(2) + TextBlock(3));
  w.AddReplace(4, NoiseBlock(77));
  w.AddZero(7);
  w.AddLabel(2);
  return w;
}

// Holds a function instead of a writer, so each test builds from a fresh one.
struct Golden {
  const char* name;
  CowWriter (*make)();
};

const Golden kGoldens[] = {{"v2_plain", V2Plain}, {"v2_cluster_gz", V2ClusterGz}, {"v3_gz", V3Gz}};

TEST(CowGolden, WriterReproducesTheScriptsFiles) {
  for (const Golden& g : kGoldens) {
    SCOPED_TRACE(g.name);
    std::string golden;
    ASSERT_TRUE(android::base::ReadFileToString(GoldenPath(std::string(g.name) + ".cow"), &golden));
    const std::string ours = g.make().Build().bytes;
    // Equal sizes are asserted first, which keeps the loop inside golden; the loop then names the
    // first differing byte, where a whole-string comparison would print binary data.
    ASSERT_EQ(ours.size(), golden.size());
    for (size_t i = 0; i < ours.size(); i++) {
      ASSERT_EQ(ours[i], golden[i]) << "first difference at byte " << i;
    }
  }
}

TEST(CowGolden, ReaderFindsTheListedOperationsDataAndMergeOrder) {
  for (const Golden& g : kGoldens) {
    SCOPED_TRACE(g.name);
    std::string cow, listing;
    ASSERT_TRUE(android::base::ReadFileToString(GoldenPath(std::string(g.name) + ".cow"), &cow));
    ASSERT_TRUE(android::base::ReadFileToString(GoldenPath(std::string(g.name) + ".ops"), &listing));
    CowFile file(cow);
    CowReader reader(CowReader::kUserspaceMergeOrder);
    ASSERT_TRUE(reader.Parse(file.fd()));
    EXPECT_TRUE(reader.VerifyMergeOps());

    std::ostringstream ours;
    for (auto it = reader.GetOpIter(); !it->AtEnd(); it->Next()) {
      const CowOperationV3* op = it->Get();
      ours << *op;
      if (op->type() == kCowReplaceOp || op->type() == kCowXorOp) {
        // The size of the whole operation, not of one block: the four-block replace gives one read
        // of 16384 bytes and one checksum.
        const uint32_t unit = CowOpCompressionSize(op, reader.GetHeader().block_size);
        std::string data(unit, '\0');
        ASSERT_EQ(reader.ReadData(op, data.data(), data.size()), static_cast<ssize_t>(unit));
        // Eight hex digits and the terminator fit, as a CRC-32 is no wider than 32 bits.
        char crc[16];
        snprintf(crc, sizeof(crc), "%08lx",
                 crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
        ours << " crc32=" << crc;
      }
      ours << "\n";
    }
    // The merge order is appended to the same text, so one comparison covers it and the
    // operations. ASSERTs above end the test at the first failed read.
    ours << "merge_order:";
    for (auto it = reader.GetMergeOpIter(true); !it->AtEnd(); it->Next()) ours << " " << it->Get()->new_block;
    ours << "\n";
    EXPECT_EQ(ours.str(), listing);
  }
}

}  // namespace
}  // namespace torvane::snapshot::testing
