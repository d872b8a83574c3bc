// Header validation and both operation-table parsers: every refusal with its
// message, labels, footers, clusters and resume points.
#include <gtest/gtest.h>

#include <functional>
#include <sstream>

#include "cow_test_util.h"
#include "snapshot/cow/parser_v2.h"
#include "snapshot/cow/parser_v3.h"
#include "snapshot/testing/image_model.h"
#include "torvane/testing/log_capture.h"

namespace torvane::snapshot::testing {
namespace {

using torvane::testing::LogCapture;

template <typename T>
std::string Text(const T& v) {
  std::ostringstream os;
  os << v;
  return os.str();
}

// Compares the complete message, unlike LogCapture::Contains, so changed wording or extra text
// fails.
bool HasLine(const LogCapture& logs, const std::string& text) {
  for (const auto& line : logs.Lines()) {
    if (line.message == text) return true;
  }
  return false;
}

// Puts each message in brackets, so stray spaces show when a mismatch is printed.
std::string AllLines(const LogCapture& logs) {
  std::string all;
  for (const auto& line : logs.Lines()) all += "  [" + line.message + "]\n";
  return all;
}

// replace 0, copy 1, zero 2, xor 3, label 3, replace 4, label 5
CowWriter BaseV2(CowWriterOptions o = {}) {
  // Labels take up a record, so replace 4 is op_offsets[5] and there are seven operations. With a
  // footer written, op_offsets.back() is the footer; the footer cases below rely on that.
  CowWriter w(o);
  w.AddReplace(0, MakeBlocks(0, 1, 1, true));
  w.AddCopy(1, 5);
  w.AddZero(2);
  w.AddXor(3, MakeBlocks(3, 1, 1, true), 6, 100);
  w.AddLabel(3);
  w.AddReplace(4, MakeBlocks(4, 1, 1, false));
  w.AddLabel(5);
  return w;
}

// copy 5, xor 6, [resume 4 at 2], replace 0-3 (factor 2), replace 4, zero 7, [resume 9 at 5]
CowWriter BaseV3(CowWriterOptions o = {}) {
  // Version and factor are forced, while the two maxima keep a value the caller has set and
  // otherwise become 8 and 3.
  o.version = 3;
  o.max_compression_factor = 2;
  o.op_count_max = o.op_count_max ? o.op_count_max : 8;
  o.resume_point_max = o.resume_point_max ? o.resume_point_max : 3;
  CowWriter w(o);
  // The two entries take 2 * 4 bytes in front of the resume points; offsets in the tests below
  // include them.
  w.AddSequence({5, 6});
  w.AddCopy(5, 0);
  w.AddXor(6, MakeBlocks(6, 1, 2, true), 1, 17);
  w.AddLabel(4);
  w.AddReplace(0, MakeBlocks(0, 4, 2, true));
  w.AddReplace(4, MakeBlocks(4, 1, 2, false));
  w.AddZero(7);
  w.AddLabel(9);
  return w;
}

// One damaged file and the message it must cause. A null mutate leaves the built image as it is,
// and an empty label parses without one. expect_fn is for messages that contain sizes or positions
// known only once the image is built.
struct RefusalCase {
  const char* name;
  std::function<CowImage()> build;
  std::function<void(CowImage*)> mutate;
  std::optional<uint64_t> label;
  // Exact message; empty when computed by expect_fn.
  std::string message;
  std::function<std::string(const CowImage&)> expect_fn = nullptr;
};

void RunRefusals(const std::vector<RefusalCase>& cases) {
  for (const RefusalCase& c : cases) {
    SCOPED_TRACE(c.name);
    CowImage img = c.build();
    // The change is made before the file is written, and expect_fn later sees the changed image as
    // well.
    if (c.mutate) c.mutate(&img);
    CowFile file(img.bytes);
    LogCapture logs;
    CowReader reader;
    EXPECT_FALSE(reader.Parse(file.fd(), c.label));
    const std::string expected = c.expect_fn ? c.expect_fn(img) : c.message;
    EXPECT_TRUE(HasLine(logs, expected)) << "expected [" << expected << "]\ngot:\n" << AllLines(logs);
  }
}

TEST(CowHeaderAndParserV2, RefusesInvalidFilesWithTheirMessages) {
  auto v2 = [] { return BaseV2().Build(); };
  // Returns a mutation that overwrites one header field. The type of value decides the width, so
  // callers spell it out: uint16_t{79} writes two bytes and leaves the next field alone. Both
  // values are captured by copy because the lambda runs after this call has ended.
  auto field = [](uint64_t offset, auto value) {
    return [=](CowImage* img) { Patch(&img->bytes, offset, value); };
  };
  const uint64_t kNewBlock = offsetof(CowOperationV2, new_block);
  const uint64_t kSource = offsetof(CowOperationV2, source);
  // Each case damages one thing in an otherwise valid file, so the checks that come before the
  // intended one still pass. The literal offsets are header positions: version at 8 and 10, header
  // size at 12, footer size at 14, operation size at 16, block size at 18 and cluster_ops at 22.
  std::vector<RefusalCase> cases = {
      {"magic",
       v2,
       field(0, uint64_t{1}),
       {},
       "Header Magic corrupted. Magic: 1Expected: 4859233791372632353"},
      {"header size",
       v2,
       field(12, uint16_t{79}),
       {},
       "Unknown CowHeader size (got 79 bytes, expected at most 78 bytes)"},
      {"version", v2, field(8, uint16_t{4}), {}, "Unknown version: 4"},
      {"footer size", v2, field(14, uint16_t{80}), {}, "Footer size unknown, read 80, expected 84"},
      {"op size", v2, field(16, uint16_t{16}), {}, "Operation size unknown, read 16, expected 20"},
      {"cluster ops 1",
       v2,
       field(22, uint32_t{1}),
       {},
       "Clusters must contain at least two operations to function."},
      {"minor version",
       v2,
       field(10, uint16_t{1}),
       {},
       "Header version mismatch, major version: 2, expected: 2, minor version: 1, expected: 0"},
      {"block size 0", v2, field(18, uint32_t{0}), {}, "Invalid block size in COW header: 0"},
      {"footer num_ops",
       v2,
       [](CowImage* img) {
         // Raises the stored count from 7 to 8 while the file still has 7 operations, hence
         // "expected 8, found 7".
         const uint64_t at = img->op_offsets.back() + offsetof(CowFooterOperation, num_ops);
         Patch(&img->bytes, at, PeekAt<uint64_t>(img->bytes, at) + 1);
       },
       {},
       "num ops does not match, expected 8, found 7"},
      {"footer ops_size",
       v2,
       [](CowImage* img) {
         // Seven operations of 20 bytes make 140; the footer now claims 141.
         Patch(&img->bytes, img->op_offsets.back() + offsetof(CowFooterOperation, ops_size),
               uint64_t{7 * 20 + 1});
       },
       {},
       "ops size does not match "},
      {"no footer",
       [] {
         // Without a label the footer is what marks a complete file, so leaving it out must fail.
         // A parse up to a label works without one, as a later test shows.
         CowWriterOptions o;
         o.write_footer = false;
         return BaseV2(o).Build();
       },
       nullptr,
       {},
       "No COW footer found"},
      {"label not found", v2, nullptr, 7, "Did not find label 7, last label=5"},
      {"no labels",
       [] {
         // No label was ever written, which has a message of its own with no last label to name.
         CowWriter w({});
         w.AddZero(1);
         return w.Build();
       },
       nullptr, 7, "Did not find label 7 while reading COW (no labels found)"},
      {"new block out of range",
       v2,
       [=](CowImage* img) { Patch(&img->bytes, img->op_offsets[2] + kNewBlock, uint64_t{1} << 32); },
       {},
       "Out-of-range new block in COW op: CowOperationV2(kZeroOp, uncompressed, data_length:0, "
       "new_block:4294967296, source:0)"},
      {"source out of range",
       v2,
       [=](CowImage* img) { Patch(&img->bytes, img->op_offsets[1] + kSource, uint64_t{1} << 48); },
       {},
       "Out-of-range source value in COW op: CowOperationV2(kCowCopyOp, uncompressed, data_length:0, "
       "new_block:1, source:281474976710656)"},
      {"mixed compression",
       [] {
         // The image is written with gz, number 1. The mutation then sets the second byte of
         // replace 4, its compression, to lz4, number 3, so an earlier operation has already fixed
         // the type when the odd one is met.
         CowWriterOptions o;
         o.compression = kCowCompressGz;
         return BaseV2(o).Build();
       },
       [](CowImage* img) { img->bytes[img->op_offsets[5] + 1] = kCowCompressLz4; },
       {},
       "",
       [](const CowImage& img) {
         // The operation is read back from the image, since its stored length and source depend on
         // how well the data was compressed.
         return "COW has mixed compression types which is not supported; previously saw 1, got 3, op: " +
                Text(PeekAt<CowOperationV2>(img.bytes, img.op_offsets[5]));
       }},
  };
  RunRefusals(cases);
}

// Stored records in the order given, after a version-2 header.
std::string RawV2(uint32_t cluster_ops, const std::vector<std::pair<CowOperationV2, std::string>>& records) {
  // Writes each record directly followed by its data and adds no footer or cluster op. Callers
  // append those themselves, which lets them build layouts where the data is not where the parser
  // would count it.
  CowHeader h{};
  h.prefix = {kCowMagicNumber, 2, 0, sizeof(CowHeader)};
  h.footer_size = sizeof(CowFooter);
  h.op_size = sizeof(CowOperationV2);
  h.block_size = kBlockSize;
  h.cluster_ops = cluster_ops;
  std::string out(reinterpret_cast<const char*>(&h), sizeof(h));
  for (const auto& [op, data] : records) {
    out.append(reinterpret_cast<const char*>(&op), sizeof(op));
    out += data;
  }
  return out;
}

TEST(CowParserV2, RefusesXorDataItCannotLocate) {
  const std::string block = MakeBlocks(0, 1, 3, false);
  CowFooter footer{};
  footer.op.type = kCowFooterOp;
  // A footer for n operations of 20 bytes each, so that the counts are right and the xor check is
  // what refuses the file.
  auto footer_of = [&](uint64_t n) {
    CowFooter f = footer;
    f.op.num_ops = n;
    f.op.ops_size = n * 20;
    return std::string(reinterpret_cast<const char*>(&f), sizeof(f));
  };
  const uint32_t seq[] = {1};
  {
    // Unclustered: the sequence data lies elsewhere (behind the footer), so
    // the running data position disagrees with the stream.
    std::string bytes = RawV2(0, {{{kCowSequenceOp, 0, 4, 0, 0}, ""}, {{kCowXorOp, 0, 4096, 1, 0}, block}});
    // The sequence op claims 4 data bytes, but none are stored behind it; the xor op comes at
    // once.
    bytes += footer_of(2);
    CowFile file(bytes);
    LogCapture logs;
    CowReader reader;
    EXPECT_FALSE(reader.Parse(file.fd()));
    EXPECT_TRUE(logs.Contains("Cannot locate xor data behind a sequence op in an unclustered COW file: "))
        << AllLines(logs);
  }
  {
    // A final cluster without its cluster operation is shorter than N slots.
    std::string bytes = RawV2(4, {{{kCowXorOp, 0, 4096, 1, 0}, ""}});
    // A full cluster would have 4 * 20 = 80 bytes of operations before its data. Here one 20-byte
    // operation is followed by the footer, so counting four slots would miss the block.
    bytes += footer_of(1) + block;
    CowFile file(bytes);
    LogCapture logs;
    CowReader reader;
    EXPECT_FALSE(reader.Parse(file.fd()));
    EXPECT_TRUE(logs.Contains("Cannot locate xor data in a final cluster without cluster op: "))
        << AllLines(logs);
  }
  {
    // Sequence data behind the footer is fine when no xor follows it.
    const uint64_t seq_at = sizeof(CowHeader) + 2 * 20 + sizeof(CowFooter);
    std::string bytes = RawV2(0, {{{kCowSequenceOp, 0, 4, 0, seq_at}, ""}, {{kCowCopyOp, 0, 0, 1, 3}, ""}});
    bytes += footer_of(2);
    bytes.append(reinterpret_cast<const char*>(seq), sizeof(seq));
    CowFile file(bytes);
    CowReader reader;
    ASSERT_TRUE(reader.Parse(file.fd()));
    // The copy counts, the sequence op does not.
    EXPECT_EQ(reader.get_num_total_data_ops(), 1u);
  }
}

TEST(CowParserV2, VersionOneIgnoresBufferSizeAndClustersSkipTheirData) {
  CowWriterOptions o;
  o.version = 1;
  o.buffer_size = 8192;
  CowImage v1 = BaseV2(o).Build();
  CowFile f1(v1.bytes);
  CowReader r1;
  ASSERT_TRUE(r1.Parse(f1.fd()));
  // A version-1 header has no buffer, so the 8192 asked for above is dropped, and the first
  // operation follows the header directly.
  EXPECT_EQ(r1.GetHeader().buffer_size, 0u);
  EXPECT_EQ(v1.op_offsets[0], sizeof(CowHeader));

  // Clusters of 3: [replace, xor, cluster(8192 + ...)] [replace, xor, cluster] ...
  CowWriterOptions c;
  // Three slots per cluster, the last one for the cluster op, leave room for two data operations.
  c.cluster_ops = 3;
  c.buffer_size = 4096;
  CowWriter w(c);
  const std::string a = MakeBlocks(0, 2, 5, false), b = MakeBlocks(2, 2, 6, false);
  w.AddReplace(0, a.substr(0, 4096));
  w.AddReplace(1, a.substr(4096));
  w.AddReplace(2, b.substr(0, 4096));
  w.AddXor(3, b.substr(4096), 9, 0);
  w.AddLabel(1);
  CowImage img = w.Build();
  // The parser is driven without CowReader because the test looks at its own operation list and
  // xor map. The header must be read first, as Parse takes it as an argument.
  CowParserV2 parser;
  CowFile file(img.bytes);
  CowHeaderV3 header;
  ASSERT_TRUE(ReadCowHeader(file.fd(), &header));
  ASSERT_TRUE(parser.Parse(file.fd(), header));
  // The first cluster's operation holds 8192 data bytes; the next cluster
  // starts that far behind it.
  EXPECT_EQ((*parser.ops())[2].type, kCowClusterOp);
  EXPECT_EQ((*parser.ops())[2].source, 8192u);
  // The next cluster starts behind the 20 bytes of the cluster op itself and the 8192 data bytes.
  EXPECT_EQ(img.op_offsets[3], img.op_offsets[2] + 20 + 8192);
  // The xor of the second cluster: counted over the first cluster's data.
  const uint64_t second_cluster = img.op_offsets[3];
  // The map is keyed by new_block, here 3. From the start of the cluster come three slots of 20
  // bytes, then the 4096 bytes of replace 2, then the xor data.
  EXPECT_EQ(parser.xor_data_loc()->at(3), second_cluster + 3 * 20 + 4096);
  // Compares the bytes at that place too, so an error shared by the sum and the parser would show.
  EXPECT_EQ(img.bytes.substr(second_cluster + 3 * 20 + 4096, 4096), b.substr(4096));
  EXPECT_EQ(*parser.last_label(), 1u);
}

TEST(CowParserV2, LabelsStopTheParseAndKeepTheirFullValue) {
  CowWriterOptions o;
  // There is no footer, so the labels alone decide where a parse ends.
  o.write_footer = false;
  CowWriter w(o);
  w.AddZero(1);
  w.AddLabel(3);
  w.AddZero(2);
  w.AddLabel(uint64_t{1} << 50);
  w.AddZero(3);
  CowFile file(w.Build().bytes);
  CowReader at3;
  ASSERT_TRUE(at3.Parse(file.fd(), 3));
  uint64_t label;
  ASSERT_TRUE(at3.GetLastLabel(&label));
  EXPECT_EQ(label, 3u);
  size_t n = 0;
  for (auto it = at3.GetOpIter(); !it->AtEnd(); it->Next()) n++;
  // The zero and the label itself: the operation carrying the label is part of the result.
  EXPECT_EQ(n, 2u);

  CowReader big;
  // A label above 48 bits must match in full and be reported in full, though the operation can no
  // longer hold it.
  ASSERT_TRUE(big.Parse(file.fd(), uint64_t{1} << 50));
  ASSERT_TRUE(big.GetLastLabel(&label));
  EXPECT_EQ(label, uint64_t{1} << 50);
  auto it = big.GetOpIter();
  // Three steps lead from the first zero past label 3 and the second zero to the fourth record.
  it->Next();
  it->Next();
  it->Next();
  EXPECT_EQ(it->Get()->type(), kCowLabelOp);
  EXPECT_EQ(it->Get()->source(), 0u);  // only the low 48 bits in the common form
}

TEST(CowHeaderAndParserV3, RefusesInvalidFilesWithTheirMessages) {
  auto v3 = [] { return BaseV3().Build(); };
  // The same helper as in the version-2 test: the type of value sets the number of bytes written.
  auto field = [](uint64_t offset, auto value) {
    return [=](CowImage* img) { Patch(&img->bytes, offset, value); };
  };
  // Most cases change one header field. An op_count_max of 1 << 31 still fits in 32 bits, so it
  // passes the range check and fails against the file size, whereas 1 << 32 stops at the range
  // check. The bad resume point needs label 4, as resume points are read just when a label is
  // given; its offset skips the 78-byte header, two sequence entries and the 8-byte label of the
  // first point.
  std::vector<RefusalCase> cases = {
      {"footer size", v3, field(14, uint16_t{84}), {}, "Footer size isn't 0, read 84"},
      {"op size", v3, field(16, uint16_t{20}), {}, "Operation size unknown, read 20, expected 16"},
      {"cluster ops", v3, field(22, uint32_t{2}), {}, "Cluster ops not supported in v3"},
      {"minor version",
       v3,
       field(10, uint16_t{1}),
       {},
       "Header version mismatch, major version: 3, expected: 3, minor version: 1, expected: 0"},
      {"block size 0", v3, field(18, uint32_t{0}), {}, "Invalid block size in COW header: 0"},
      {"op count above max",
       v3,
       field(offsetof(CowHeaderV3, op_count), uint64_t{9}),
       {},
       "Op count 9 exceeds op count max 8"},
      {"resume count above max",
       v3,
       field(offsetof(CowHeaderV3, resume_point_count), uint32_t{4}),
       {},
       "Resume point count 4 exceeds resume point max 3"},
      {"op table past the file",
       v3,
       field(offsetof(CowHeaderV3, op_count_max), uint64_t{1} << 31),
       {},
       "",
       [](const CowImage& img) {
         // Header, two sequence entries, three reserved resume points and 1 << 31 slots of 16
         // bytes. The last operand is 64 bits wide, so the product does not wrap.
         return "COW file of " + std::to_string(img.bytes.size()) +
                " bytes too small for its op table ending at " +
                std::to_string(78 + 2 * 4 + 3 * 16 + (uint64_t{1} << 31) * 16);
       }},
      {"op count max out of range",
       v3,
       field(offsetof(CowHeaderV3, op_count_max), uint64_t{1} << 32),
       {},
       "Op count max out of range: 4294967296"},
      {"sequence count out of range",
       v3,
       field(offsetof(CowHeaderV3, sequence_data_count), uint64_t{1} << 33),
       {},
       "Sequence data count out of range: 8589934592"},
      {"resume point past the ops", v3, field(78 + 2 * 4 + 8, uint64_t{99}), 4,
       "Resume point past the op table: ResumePoint(4 , 99), op_count: 5"},
      {"max compression size below a unit",
       v3,
       field(offsetof(CowHeaderV3, max_compression_size), uint32_t{8192}),
       {},
       "",
       [](const CowImage& img) {
         // Entry 2 is the four-block replace: 4096 << 2 = 16384 bytes against a limit of 8192.
         return "Operation " + Text(PeekAt<CowOperationV3>(img.bytes, img.op_offsets[2])) +
                " covers 16384 bytes, more than max_compression_size 8192";
       }},
      {"replace data location",
       v3,
       [](CowImage* img) {
         // Entry 3 is replace 4. Its source moves one byte on while the lengths before it stay the
         // same, so the counted position is one less than the stored one.
         auto op = PeekAt<CowOperationV3>(img->bytes, img->op_offsets[3]);
         op.set_source(op.source() + 1);
         Patch(&img->bytes, img->op_offsets[3], op);
       },
       {},
       "",
       [](const CowImage& img) {
         // The image already holds the changed source, so subtracting 1 gives the position the
         // parser expects.
         const auto op = PeekAt<CowOperationV3>(img.bytes, img.op_offsets[3]);
         return "Invalid data location for operation " + Text(op) +
                ", expected: " + std::to_string(op.source() - 1);
       }},
      {"label not found", v3, nullptr, 7, "failed to get op index from given label: 7"},
  };
  RunRefusals(cases);
}

TEST(CowParserV3, ResumePointsChooseTheOperationCount) {
  CowImage img = BaseV3().Build();
  CowFile file(img.bytes);
  {
    CowReader reader;
    ASSERT_TRUE(reader.Parse(file.fd(), 4));
    size_t n = 0;
    for (auto it = reader.GetOpIter(); !it->AtEnd(); it->Next()) n++;
    // Resume point 4 stands at index 2, which keeps the copy and the xor. Labels are not
    // operations in version 3, so none is counted, unlike in the version-2 test.
    EXPECT_EQ(n, 2u);
  }
  {
    LogCapture logs;
    CowReader reader;
    EXPECT_FALSE(reader.Parse(file.fd(), 5));
    // The number and "from" run together in the logged text, and the comparison is exact, so the
    // string here must do the same.
    EXPECT_TRUE(HasLine(logs, "failed to find label: 5from following labels"));
    EXPECT_TRUE(HasLine(logs, "ResumePoint(4 , 2) ResumePoint(9 , 5)")) << AllLines(logs);
  }
  {
    CowReader reader;
    ASSERT_TRUE(reader.Parse(file.fd()));
    // One block of 4096 bytes times the largest factor, 1 << 2.
    EXPECT_EQ(reader.GetMaxCompressionSize(), 16384u);
    uint64_t label;
    // A parse without a label succeeds and still has no last label to give, and version 3 has no
    // footer to return.
    EXPECT_FALSE(reader.GetLastLabel(&label));
    CowFooter footer;
    EXPECT_FALSE(reader.GetFooter(&footer));
  }
}

TEST(CowParserV3, HeaderOffsetsFollowTheLayout) {
  CowWriterOptions o;
  o.buffer_size = 4096;
  CowImage img = BaseV3(o).Build();
  CowFile file(img.bytes);
  CowHeaderV3 header;
  ASSERT_TRUE(ReadCowHeader(file.fd(), &header));
  // The regions in order: header, buffer, two sequence entries and three reserved resume points of
  // 16 bytes.
  EXPECT_EQ(GetOpOffset(0, header), 78u + 4096 + 2 * 4 + 3 * 16);
  EXPECT_EQ(GetOpOffset(0, header), img.op_offsets[0]);
  // 8 is op_count_max, so this is the end of the reserved table, where the writer puts the data,
  // although five slots are in use.
  EXPECT_EQ(GetOpOffset(8, header), img.data_offset);
}

TEST(CowHeader, ShortVersionTwoHeaderReadsTheRestAsZero) {
  CowImage img = BaseV2().Build();
  // Put non-zero bytes right behind the 38-byte header: they are the first
  // operation, not header fields.
  CowFile file(img.bytes);
  // The fields checked below lie past byte 38 of the 78-byte struct. Reading the full struct from
  // the file would fill them with bytes of the first operation, so the read has to respect
  // header_size.
  CowHeaderV3 header;
  ASSERT_TRUE(ReadCowHeader(file.fd(), &header));
  EXPECT_EQ(header.prefix.header_size, 38u);
  EXPECT_EQ(header.sequence_data_count, 0u);
  EXPECT_EQ(header.resume_point_count, 0u);
  EXPECT_EQ(header.resume_point_max, 0u);
  EXPECT_EQ(header.op_count, 0u);
  EXPECT_EQ(header.op_count_max, 0u);
  EXPECT_EQ(header.compression_algorithm, 0u);
  EXPECT_EQ(header.max_compression_size, 0u);
}

}  // namespace
}  // namespace torvane::snapshot::testing
