// Text forms and helpers of the COW format.
#include <android-base/logging.h>
#include <gtest/gtest.h>

#include <sstream>

#include "snapshot/cow/cow_format.h"
#include "torvane/testing/log_capture.h"

namespace torvane::snapshot {
namespace {

// Goes through operator<<, the same text form that the parsers use in their log messages.
template <typename T>
std::string Text(const T& v) {
  std::ostringstream os;
  os << v;
  return os.str();
}

// Starts from a zeroed operation, since type, source and factor are packed into one field and each
// setter changes its own bits of it.
CowOperationV3 Op(uint8_t type, uint32_t new_block, uint64_t source, uint32_t data_length = 0,
                  uint8_t factor = 0) {
  CowOperationV3 op{};
  op.set_type(type);
  op.new_block = new_block;
  op.set_source(source);
  op.data_length = data_length;
  op.set_compression_factor(factor);
  return op;
}

TEST(CowFormatText, OperationsAndResumePoints) {
  struct Case {
    CowOperationV3 op;
    const char* text;
  };
  // The printed fields depend on the type: a copy shows no data_length and a zero shows no source.
  // An unknown type prints its number followed by "unknown". The last case is the largest source
  // that fits in 48 bits, 2^48 - 1.
  const Case cases[] = {
      {Op(kCowCopyOp, 3, 7), "CowOperation(kCowCopyOp, new_block:3, source:7)"},
      {Op(kCowReplaceOp, 4, 1000, 77),
       "CowOperation(kCowReplaceOp, data_length:77, new_block:4, source:1000)"},
      {Op(kCowZeroOp, 5, 0), "CowOperation(kZeroOp, new_block:5)"},
      {Op(kCowLabelOp, 0, 12), "CowOperation(kCowLabelOp)"},
      {Op(kCowClusterOp, 0, 8192), "CowOperation(kCowClusterOp, cluster_data:8192)"},
      {Op(kCowXorOp, 6, 4196, 4096), "CowOperation(kCowXorOp, data_length:4096, new_block:6, source:4196)"},
      {Op(kCowSequenceOp, 0, 500, 8), "CowOperation(kCowSequenceOp, data_length:8)"},
      {Op(9, 2, 1), "CowOperation(9unknown, new_block:2)"},
      {Op(kCowCopyOp, 1, (uint64_t{1} << 48) - 1),
       "CowOperation(kCowCopyOp, new_block:1, source:281474976710655)"},
  };
  for (const Case& c : cases) EXPECT_EQ(Text(c.op), c.text);

  // The initializers run type, compression, data_length, new_block, source. The footer text leaves
  // compression out, so the 7 given there does not appear.
  EXPECT_EQ(Text(CowOperationV2{kCowCopyOp, 0, 0, 3, 7}),
            "CowOperationV2(kCowCopyOp, uncompressed, data_length:0, new_block:3, source:7)");
  EXPECT_EQ(Text(CowOperationV2{kCowReplaceOp, 4, 90, 1, 40}),
            "CowOperationV2(kCowReplaceOp, zstd, data_length:90, new_block:1, source:40)");
  EXPECT_EQ(Text(CowOperationV2{kCowFooterOp, 7, 0, 0, 0}),
            "CowOperationV2(kCowFooterOp, data_length:0, new_block:0, source:0)");
  EXPECT_EQ(Text(ResumePoint{4, 6}), "ResumePoint(4 , 6)");

  // The array index is the compression number, so the order of the names matters.
  const char* names[] = {"uncompressed, ", "gz, ", "brotli, ", "lz4, ", "zstd, "};
  for (uint8_t c = 0; c < 5; c++) {
    EXPECT_NE(Text(CowOperationV2{kCowZeroOp, c, 0, 0, 0}).find(names[c]), std::string::npos);
  }
}

TEST(CowFormatHelpers, ClassesSizesAndStreamSteps) {
  EXPECT_TRUE(IsMetadataOp(Op(kCowLabelOp, 0, 0)));
  EXPECT_TRUE(IsMetadataOp(Op(kCowClusterOp, 0, 0)));
  EXPECT_TRUE(IsMetadataOp(Op(kCowSequenceOp, 0, 0)));
  EXPECT_FALSE(IsMetadataOp(Op(kCowReplaceOp, 0, 0)));
  EXPECT_TRUE(IsOrderedOp(Op(kCowCopyOp, 0, 0)));
  EXPECT_TRUE(IsOrderedOp(Op(kCowXorOp, 0, 0)));
  EXPECT_FALSE(IsOrderedOp(Op(kCowZeroOp, 0, 0)));

  CowOperationV3 op = Op(kCowReplaceOp, 100, 0, 0, 3);
  // 4096 << 3 = 32768: factor 3 stands for eight blocks.
  EXPECT_EQ(CowOpCompressionSize(&op, 4096), 32768u);
  // The fields of source_info do not disturb each other.
  EXPECT_EQ(op.type(), kCowReplaceOp);
  EXPECT_EQ(op.compression_factor(), 3);
  // All 64 bits are offered and the low 48 kept; type and factor above them must come through
  // unchanged.
  op.set_source(UINT64_MAX);
  EXPECT_EQ(op.source(), (uint64_t{1} << 48) - 1);
  EXPECT_EQ(op.type(), kCowReplaceOp);
  EXPECT_EQ(op.compression_factor(), 3);
  // The nine bits from 48 to 56 lie between source and the other fields and must stay zero.
  EXPECT_EQ(op.source_info_ >> 48 & 0x1ff, 0u);

  const CowOperationV2 cluster{kCowClusterOp, 0, 0, 0, 8192};
  const CowOperationV2 replace{kCowReplaceOp, 0, 300, 0, 0};
  const CowOperationV2 copy{kCowCopyOp, 0, 0, 0, 0};
  // The second argument is the cluster size, 0 meaning unclustered. A cluster op skips the data of
  // its cluster, here 8192 bytes. An unclustered replace skips its own 300 bytes, but inside a
  // cluster the next operation follows directly.
  EXPECT_EQ(GetNextOpOffset(cluster, 4), 8192u);
  EXPECT_EQ(GetNextOpOffset(replace, 0), 300u);
  EXPECT_EQ(GetNextOpOffset(replace, 4), 0u);
  EXPECT_EQ(GetNextOpOffset(copy, 0), 0u);
  // The data position makes the opposite jump: past the 4 * 20 = 80 bytes of the next cluster's
  // operations, or past a single 20-byte operation when unclustered.
  EXPECT_EQ(GetNextDataOffset(cluster, 4), 80u);
  EXPECT_EQ(GetNextDataOffset(copy, 0), 20u);
  EXPECT_EQ(GetNextDataOffset(replace, 4), 0u);
}

TEST(CowFormatHelpers, BlockOffsetInsideMultiBlockReplace) {
  // Lowered so that messages below INFO reach the capture, and set back at the end because the
  // setting holds for the whole process.
  android::base::SetMinimumLogSeverity(android::base::VERBOSE);
  const CowOperationV3 op = Op(kCowReplaceOp, 100, 0, 0, 2);
  struct Case {
    uint64_t block;
    bool ok;
    uint64_t offset;
    bool message;
  };
  // Factor 2 covers blocks 100 to 103, so block 102 lies 2 * 4096 = 8192 bytes in. Block 104 is
  // one past the end. A block below new_block is the one refusal here that logs; 1 << 33 does not
  // fit a 32-bit block number and is refused without a message.
  const Case cases[] = {{100, true, 0, false},     {102, true, 8192, false},
                        {103, true, 12288, false}, {104, false, 0, false},
                        {99, false, 0, true},      {uint64_t{1} << 33, false, 0, false}};
  for (const Case& c : cases) {
    torvane::testing::LogCapture logs;
    uint64_t offset = 0;
    EXPECT_EQ(GetBlockOffset(&op, c.block, 4096, &offset), c.ok) << c.block;
    if (c.ok) {
      EXPECT_EQ(offset, c.offset);
    }
    EXPECT_EQ(logs.Contains("Invalid IO request for block: " + std::to_string(c.block) +
                            " CowOperation: new_block: 100"),
              c.message)
        << c.block;
  }
  // A copy is refused even for its own block, as the offset exists for replace data.
  const CowOperationV3 copy = Op(kCowCopyOp, 100, 0);
  uint64_t offset;
  EXPECT_FALSE(GetBlockOffset(&copy, 100, 4096, &offset));
  android::base::SetMinimumLogSeverity(android::base::INFO);
}

}  // namespace
}  // namespace torvane::snapshot
