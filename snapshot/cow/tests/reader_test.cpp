// The reader: data of every kind and version read back against the image
// model, merge order and its checks, iterators, clones and raw reads.
#include <gtest/gtest.h>
#include <zlib.h>

#include <sstream>

#include "cow_test_util.h"
#include "snapshot/testing/image_model.h"
#include "torvane/testing/log_capture.h"

namespace torvane::snapshot::testing {
namespace {

using torvane::testing::LogCapture;

// The read matrix runs this list through version 2 and four factors of version 3, so a kind added
// here brings five more cases, and the present five kinds make 25.
const CowCompression kAllKinds[] = {kCowCompressNone, kCowCompressGz, kCowCompressBrotli, kCowCompressLz4,
                                    kCowCompressZstd};

// Returns as many bytes as the reader reports, so a short read gives a shorter string and an error
// gives the marker "<failed>". The buffer starts out filled with 0xee, so bytes that ReadData
// counts but doesn't write show up as a mismatch instead of passing for zeros.
std::string Read(CowReader& reader, const CowOperationV3* op, size_t size, size_t ignore = 0) {
  std::string buf(size, '\xee');
  const ssize_t n = reader.ReadData(op, buf.data(), buf.size(), ignore);
  if (n < 0) return "<failed>";
  buf.resize(static_cast<size_t>(n));
  return buf;
}

// Collects the operations in the order of the default iterator, which is merge order for a reader
// built in merge mode. The pointers outlive the iterator and go back to the same reader's
// ReadData. After a refused Parse the list is expected to be empty.
std::vector<const CowOperationV3*> FileOps(CowReader& reader) {
  std::vector<const CowOperationV3*> ops;
  for (auto it = reader.GetOpIter(); !it->AtEnd(); it->Next()) ops.push_back(it->Get());
  return ops;
}

// Rebuilds the new image from the reader alone, as a merge would.
std::string Rebuild(CowReader& reader, const std::string& base, size_t image_size) {
  // Copy and xor take their source from this model of the base, not from the image being built. A
  // source block that an earlier operation has already replaced in the image therefore still
  // yields its old bytes.
  ImageModel source(base);
  std::string image = base;
  // The base is cut or padded with zeros to the final size first, because std::string::replace
  // throws when a block starts beyond the end of the string.
  image.resize(image_size, '\0');
  const uint32_t bs = reader.GetHeader().block_size;
  for (const CowOperationV3* op : FileOps(reader)) {
    const uint64_t at = static_cast<uint64_t>(op->new_block) * bs;
    // Size of the operation's data once decompressed. A version 3 replace made of four blocks has
    // a unit of 16384 bytes and fills them in one step, while the other operations below work on a
    // single block.
    const uint32_t unit = CowOpCompressionSize(op, bs);
    uint64_t src;
    switch (op->type()) {
      case kCowReplaceOp:
        // A failed read puts the eight characters of "<failed>" in place of the whole unit. The
        // image then shrinks and the caller's comparison fails, so no separate check is needed
        // here.
        image.replace(at, unit, Read(reader, op, unit));
        break;
      case kCowZeroOp:
        image.replace(at, bs, std::string(bs, '\0'));
        break;
      case kCowCopyOp:
        EXPECT_TRUE(reader.GetSourceOffset(op, &src));
        image.replace(at, bs, source.BaseBytes(src, bs));
        break;
      case kCowXorOp: {
        // The source is a byte offset and need not be aligned. Block 5 with offset 300 starts at 5
        // * 4096 + 300 = 20780 and ends at 24875, so the bytes come from blocks 5 and 6.
        EXPECT_TRUE(reader.GetSourceOffset(op, &src));
        std::string bytes = source.BaseBytes(src, bs);
        const std::string x = Read(reader, op, bs);
        EXPECT_EQ(x.size(), bs);
        // The loop is bounded by both sizes because the EXPECT above reports a short read but
        // carries on. ASSERT can't be used in this function, as it returns a value.
        for (size_t i = 0; i < bs && i < x.size(); i++) bytes[i] = static_cast<char>(bytes[i] ^ x[i]);
        image.replace(at, bs, bytes);
        break;
      }
      default:
        break;
    }
  }
  return image;
}

// One run of the read matrix. The factor is the base-2 logarithm of the number of blocks
// compressed together; version 2 is paired with factor 0 alone, version 3 with 0 to 3.
struct MatrixCase {
  uint16_t version;
  CowCompression kind;
  uint8_t factor;
};

TEST(CowReaderReadData, EveryVersionKindAndFactorReturnsTheOriginalBytes) {
  std::vector<MatrixCase> cases;
  for (CowCompression kind : kAllKinds) {
    cases.push_back({2, kind, 0});
    for (uint8_t f = 0; f <= 3; f++) cases.push_back({3, kind, f});
  }
  // The 24 blocks cover the sources of the copy and the xor and leave blocks that no operation
  // touches, such as 20 to 23. Those must come through the rebuild unchanged.
  const std::string base = MakeBlocks(0, 24, 99, false);
  for (const MatrixCase& c : cases) {
    SCOPED_TRACE(::testing::Message()
                 << "v" << c.version << " kind " << int(c.kind) << " factor " << int(c.factor));
    CowWriterOptions o;
    o.version = c.version;
    o.compression = c.kind;
    o.cluster_ops = c.version == 2 ? 5 : 0;
    o.max_compression_factor = c.factor;
    CowWriter w(o);
    // Factor 3 gives eight blocks, 0 to 7, so the other operations start at block 16 to stay clear
    // of the largest replace.
    const uint64_t blocks = 1ULL << c.factor;
    const std::string text = MakeBlocks(0, blocks, 1, true);
    const std::string noise = MakeBlocks(16, 1, 2, false);
    const std::string xdata = MakeBlocks(20, 1, 3, true);
    // The copy and the xor are added ahead of the replaces. Version 3 without sequence data keeps
    // file order, and a reader in userspace merge order refuses a copy that follows a replace.
    w.AddCopy(17, 3);
    w.AddXor(18, xdata, 5, 300);
    w.AddReplace(0, text);
    w.AddReplace(16, noise);
    w.AddZero(19);
    ImageModel model(base);
    model.Apply(w.ops());
    CowFile file(w.Build().bytes);
    CowReader reader;
    ASSERT_TRUE(reader.Parse(file.fd()));

    std::vector<const CowOperationV3*> replaces;
    const CowOperationV3* xor_op = nullptr;
    for (const CowOperationV3* op : FileOps(reader)) {
      if (op->type() == kCowReplaceOp) replaces.push_back(op);
      if (op->type() == kCowXorOp) xor_op = op;
    }
    // Version 3 stores the run of 1 << factor blocks as a single replace, so the count stays at
    // two with the noise block added. Version 2 is counted as one replace per block.
    ASSERT_EQ(replaces.size(), c.version == 2 ? blocks + 1 : 2u);
    const CowOperationV3* big = replaces.front();
    const uint32_t unit = CowOpCompressionSize(big, kBlockSize);
    EXPECT_EQ(unit, (c.version == 2 ? 1 : blocks) * kBlockSize);
    EXPECT_EQ(Read(reader, big, unit), text.substr(0, unit));
    // Offsets into the operation's data: ignored leading bytes.
    for (size_t ignore : {size_t{512}, size_t{kBlockSize}}) {
      // Ignoring a full block leaves nothing to read when the unit is one block, so that step
      // needs factor 1 or more. With 512 ignored, a one-block unit still returns its last 3584
      // bytes.
      if (ignore >= unit) continue;
      EXPECT_EQ(Read(reader, big, unit - ignore, ignore), text.substr(ignore, unit - ignore))
          << "ignore " << ignore;
    }
    // The block served through GetBlockOffset of the last block.
    uint64_t offset;
    // The offset points into the decompressed unit. At factor 2 the last block is 0 + 4 - 1 = 3,
    // its offset is 12288, and the 4096 bytes from there must equal block 3 of the model.
    ASSERT_TRUE(GetBlockOffset(big, big->new_block + unit / kBlockSize - 1, kBlockSize, &offset));
    EXPECT_EQ(Read(reader, big, unit).substr(offset, kBlockSize),
              model.Block(big->new_block + offset / kBlockSize));
    // Incompressible data and xor data.
    EXPECT_EQ(Read(reader, replaces.back(), kBlockSize), noise);
    ASSERT_NE(xor_op, nullptr);
    EXPECT_EQ(Read(reader, xor_op, kBlockSize), xdata);
    // And the whole image.
    EXPECT_EQ(Rebuild(reader, base, model.image().size()), model.image());
  }
}

// A buffer smaller than the unit is accepted for these three kinds: one block is asked of a
// 16384-byte unit and the first 4096 bytes come back. Zstd and uncompressed data are left out of
// this promise.
TEST(CowReaderReadData, StreamKindsStopAtAShortBuffer) {
  for (CowCompression kind : {kCowCompressGz, kCowCompressBrotli, kCowCompressLz4}) {
    SCOPED_TRACE(int(kind));
    CowWriterOptions o;
    o.version = 3;
    o.compression = kind;
    o.max_compression_factor = 2;
    CowWriter w(o);
    const std::string text = MakeBlocks(0, 4, 1, true);
    w.AddReplace(0, text);
    CowFile file(w.Build().bytes);
    CowReader reader;
    ASSERT_TRUE(reader.Parse(file.fd()));
    EXPECT_EQ(Read(reader, FileOps(reader)[0], kBlockSize), text.substr(0, kBlockSize));
  }
}

TEST(CowReaderReadData, RawAndCompressedPathsByVersion) {
  // Version 2 gz: an operation whose stored size equals the unit is still inflated.
  std::string plain, stored;
  // Looks for input whose gz form is exactly 4096 bytes. More noise and less padding make the
  // output grow, and a block of pure noise ends up larger than 4096, so the size is crossed on the
  // way. The growth could step over the exact value, which is why the result is asserted after the
  // loop.
  for (size_t k = 3000; k <= kBlockSize && stored.size() != kBlockSize; k++) {
    plain = MakeBlocks(0, 1, 7, false).substr(0, k) + std::string(kBlockSize - k, 'a');
    stored = CompressBuffer(kCowCompressGz, plain);
  }
  ASSERT_EQ(stored.size(), kBlockSize);
  {
    CowWriterOptions o;
    o.compression = kCowCompressGz;
    CowWriter w(o);
    // The bytes are stored as given. A reader that took a stored size of 4096 to mean uncompressed
    // data would return the gz stream here instead of the plain text.
    w.AddStoredReplace(0, stored);
    CowFile file(w.Build().bytes);
    CowReader reader;
    ASSERT_TRUE(reader.Parse(file.fd()));
    EXPECT_EQ(Read(reader, FileOps(reader)[0], kBlockSize), plain);
  }
  // Lz4: stored size equal to the unit is read raw.
  {
    CowWriterOptions o;
    o.compression = kCowCompressLz4;
    CowWriter w(o);
    w.AddStoredReplace(0, stored);
    w.AddReplace(1, MakeBlocks(1, 1, 1, true));  // one compressed operation sets the file's kind
    CowFile file(w.Build().bytes);
    CowReader reader;
    ASSERT_TRUE(reader.Parse(file.fd()));
    EXPECT_EQ(reader.GetHeader().compression_algorithm, kCowCompressLz4);
    // The same bytes serve as plain content under lz4. They come back unchanged, so here the equal
    // size does decide that nothing is decompressed.
    EXPECT_EQ(Read(reader, FileOps(reader)[0], kBlockSize), stored);
  }
  // Ignored bytes on an uncompressed operation.
  {
    CowWriter w({});
    const std::string data = MakeBlocks(0, 1, 1, false);
    w.AddReplace(0, data);
    CowFile file(w.Build().bytes);
    CowReader reader;
    ASSERT_TRUE(reader.Parse(file.fd()));
    // The buffer holds 4096 bytes but 3584 remain after the ignored ones. The shorter count is a
    // success, not an error.
    EXPECT_EQ(Read(reader, FileOps(reader)[0], kBlockSize, 512), data.substr(512));
    LogCapture logs;
    EXPECT_EQ(Read(reader, FileOps(reader)[0], kBlockSize, kBlockSize + 1), "<failed>");
    // Uncompressed data doesn't accept a buffer shorter than the unit, unlike the stream kinds
    // tested above. The log is captured across this read and the one before it, so either may
    // supply the message.
    EXPECT_EQ(Read(reader, FileOps(reader)[0], 100), "<failed>");
    EXPECT_TRUE(logs.Contains("Stream ended prematurely"));
  }
}

TEST(CowReaderReadData, RefusesDamagedData) {
  // The damage is applied to the finished image before it is written to the file. The message may
  // be just the start of the logged text, since error codes and offsets vary.
  struct Case {
    const char* name;
    CowCompression kind;
    std::function<void(CowImage*)> damage;
    const char* message;
  };
  const std::string text = MakeBlocks(0, 1, 1, true);
  const std::vector<Case> cases = {
      {"unknown kind", kCowCompressGz,
       [](CowImage* img) { Patch(&img->bytes, offsetof(CowHeaderV3, compression_algorithm), uint32_t{9}); },
       "Unknown compression type: 9"},
      {"unknown kind above a byte", kCowCompressGz,
       [](CowImage* img) {
         // The value is 257, which would turn into 1 if it were cut to its low byte. The message
         // shows that the full 32-bit field is examined.
         Patch(&img->bytes, offsetof(CowHeaderV3, compression_algorithm), uint32_t{0x101});
       },
       "Unknown compression type: 257"},
      {"truncated file", kCowCompressNone, [](CowImage* img) { img->bytes.resize(img->bytes.size() - 1); },
       "invalid data offset: "},
      {"corrupt gz", kCowCompressGz, [](CowImage* img) { img->bytes[img->data_offset + 2] ^= 0x55; },
       "inflate returned error code "},
      {"corrupt zstd", kCowCompressZstd, [](CowImage* img) { img->bytes[img->data_offset + 1] ^= 0x55; },
       "Failed to decompress ZSTD block, expected output size: 4096, actual: "},
      {"corrupt brotli", kCowCompressBrotli, [](CowImage* img) { img->bytes.back() ^= 0x5a; }, "brotli"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CowWriterOptions o;
    o.version = 3;
    o.compression = c.kind;
    CowWriter w(o);
    w.AddReplace(0, text);
    CowImage img = w.Build();
    c.damage(&img);
    CowFile file(img.bytes);
    CowReader reader;
    // Parse has to accept the damaged image, even one with an unknown compression type, because
    // the error is due when data is read. Capturing the log after this line ties the message to
    // ReadData.
    ASSERT_TRUE(reader.Parse(file.fd()));
    LogCapture logs;
    EXPECT_EQ(Read(reader, FileOps(reader)[0], kBlockSize), "<failed>");
    EXPECT_TRUE(logs.Contains(c.message)) << c.message;
  }
}

TEST(CowReaderReadData, AnyReadOrderReturnsTheSameData) {
  for (uint16_t version : {2, 3}) {
    SCOPED_TRACE(version);
    CowWriterOptions o;
    o.version = version;
    o.buffer_size = 8192;
    o.cluster_ops = version == 2 ? 7 : 0;
    o.compression = kCowCompressLz4;
    CowWriter w(o);
    // Blocks whose number divides by three hold noise and the rest compress, so reads keep
    // switching between the two sorts of data.
    for (uint32_t b = 0; b < 80; b++) w.AddReplace(b, MakeBlocks(b, 1, 5, b % 3 != 0));
    w.AddLabel(1);
    ImageModel model("");
    model.Apply(w.ops());
    CowFile file(w.Build().bytes);
    CowReader reader;
    ASSERT_TRUE(reader.Parse(file.fd()));
    std::vector<const CowOperationV3*> ops;
    for (const CowOperationV3* op : FileOps(reader)) {
      if (op->type() == kCowReplaceOp) ops.push_back(op);
    }
    ASSERT_EQ(ops.size(), 80u);
    // Reads forwards, then backwards, then in steps of seven: 80 + 80 + 12 = 172 reads. Each
    // operation is met at least twice with different neighbours, so a result that depends on the
    // previous read would show.
    std::vector<size_t> order;
    for (size_t i = 0; i < ops.size(); i++) order.push_back(i);
    for (size_t i = ops.size(); i-- > 0;) order.push_back(i);
    for (size_t i = 0; i < ops.size(); i += 7) order.push_back(i);
    for (size_t i : order) {
      ASSERT_EQ(Read(reader, ops[i], kBlockSize), model.Block(ops[i]->new_block)) << "op " << i;
    }
    // The scratch area changes while served: its bytes are always read fresh.
    const uint64_t scratch = reader.GetHeader().prefix.header_size;
    char got[4];
    size_t n;
    // This first read matters although its bytes aren't compared: it gives the reader a chance to
    // keep a copy. The write then goes straight to the file, and the second read must return the
    // new bytes.
    ASSERT_TRUE(reader.GetRawBytes(scratch, got, sizeof(got), &n));
    ASSERT_EQ(pwrite(file.fd(), "\x02xyz", 4, static_cast<off_t>(scratch)), 4);
    ASSERT_TRUE(reader.GetRawBytes(scratch, got, sizeof(got), &n));
    EXPECT_EQ(std::string(got, 4), std::string("\x02xyz", 4));
  }
}

TEST(CowReaderRawBytes, BoundsAreChecked) {
  CowWriter w({});
  const std::string xor_data = MakeBlocks(2, 1, 1, false);
  w.AddReplace(0, MakeBlocks(0, 1, 1, false));
  w.AddCopy(1, 0);
  w.AddXor(2, xor_data, 1, 0);
  CowImage img = w.Build();
  CowFile file(img.bytes);
  CowReader reader;
  ASSERT_TRUE(reader.Parse(file.fd()));
  const uint64_t size = img.bytes.size();
  char buf[8];
  size_t read = 0;
  struct Case {
    uint64_t offset;
    size_t length;
    bool ok;
  };
  // The last two bytes are readable, but a range that passes the end by one is not, and reading
  // starts at offset 38. In the final case UINT64_MAX - 1 + 4 wraps round to 2, so comparing the
  // sum with the file size would wrongly accept it.
  const Case cases[] = {{size - 2, 2, true}, {size - 1, 2, false}, {size, 1, false},
                        {37, 1, false},      {38, 1, true},        {UINT64_MAX - 1, 4, false}};
  for (const Case& c : cases) {
    LogCapture logs;
    EXPECT_EQ(reader.GetRawBytes(c.offset, buf, c.length, &read), c.ok) << c.offset << "+" << c.length;
    if (!c.ok) {
      EXPECT_TRUE(logs.Contains("invalid data offset: " + std::to_string(c.offset) + ", " +
                                std::to_string(c.length) + " bytes"));
    }
  }
  std::string whole(size, '\0');
  // Offset and length are each acceptable alone, but together they end 38 bytes past the file.
  EXPECT_FALSE(reader.GetRawBytes(0 + 38, whole.data(), size, &read));
  LogCapture logs;
  // Raw bytes of an xor operation are its stored data, not its source.
  EXPECT_TRUE(reader.GetRawBytes(FileOps(reader)[2], buf, sizeof(buf), &read));
  EXPECT_EQ(std::string(buf, sizeof(buf)), xor_data.substr(0, sizeof(buf)));
  EXPECT_FALSE(reader.GetRawBytes(FileOps(reader)[1], buf, 1, &read));
  EXPECT_TRUE(
      logs.Contains("Cannot get raw bytes of non-data op: CowOperation(kCowCopyOp, new_block:1, source:0)"));
}

// Lists the target blocks from the very start in either mode. The two flags have opposite senses:
// true tells GetMergeOpIter to disregard merge progress, while true tells GetOpIter to begin after
// it. Hence one call passes false and the other true.
std::vector<uint32_t> MergeOrder(CowReader& reader, bool merge_mode) {
  std::vector<uint32_t> blocks;
  auto it = merge_mode ? reader.GetOpIter(false) : reader.GetMergeOpIter(true);
  for (; !it->AtEnd(); it->Next()) blocks.push_back(it->Get()->new_block);
  return blocks;
}

TEST(CowReaderMergeOrder, OrderOfEveryLayout) {
  // Both expected orders agree on the operations placed first. When the rest is sorted, userspace
  // order has it by ascending block and the default order by descending block.
  struct Case {
    const char* name;
    std::function<CowWriter()> make;
    std::vector<uint32_t> userspace;
    std::vector<uint32_t> fallback;  // kDefaultOrder
    uint64_t ordered_to_merge;
  };
  const std::string d = MakeBlocks(0, 1, 1, true);
  const std::vector<Case> cases = {
      {"v3 without sequence data: file order",
       [&] {
         // File order stands for both orders here, and the ordered count is three although a
         // single operation is a copy.
         CowWriterOptions o;
         o.version = 3;
         CowWriter w(o);
         w.AddCopy(9, 1);
         w.AddReplace(4, d);
         w.AddZero(2);
         return w;
       },
       {9, 4, 2},
       {9, 4, 2},
       3},
      {"v3 with sequence data",
       [&] {
         CowWriterOptions o;
         o.version = 3;
         CowWriter w(o);
         w.AddSequence({6, 5});
         w.AddCopy(5, 1);
         w.AddXor(6, d, 0, 7);
         w.AddReplace(1, d);
         w.AddZero(3);
         return w;
       },
       {6, 5, 1, 3},
       {6, 5, 3, 1},
       2},
      {"v2 ordered ops before the sequence",
       [&] {
         // Blocks 5 and 6 precede the sequence and keep stream order. The sequence then puts 8
         // before 7, though 7 was added first, and the replace and the zero are sorted last.
         CowWriterOptions o;
         o.cluster_ops = 4;
         CowWriter w(o);
         w.AddCopy(5, 20);
         w.AddXor(6, d, 21, 0);
         w.AddSequence({8, 7});
         w.AddCopy(7, 22);
         w.AddCopy(8, 23);
         w.AddReplace(1, d);
         w.AddZero(0);
         w.AddLabel(1);
         return w;
       },
       {5, 6, 8, 7, 0, 1},
       {5, 6, 8, 7, 1, 0},
       4},
      {"v2 without sequence: ordered ops in stream order first",
       [&] {
         CowWriter w({});
         w.AddReplace(3, d);
         w.AddCopy(9, 1);
         w.AddZero(1);
         w.AddCopy(4, 2);
         return w;
       },
       {9, 4, 1, 3},
       {9, 4, 3, 1},
       2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CowFile file(c.make().Build().bytes);
    for (bool merge_mode : {false, true}) {
      CowReader user(CowReader::kUserspaceMergeOrder, merge_mode);
      ASSERT_TRUE(user.Parse(file.fd()));
      EXPECT_EQ(MergeOrder(user, merge_mode), c.userspace) << "merge mode " << merge_mode;
      EXPECT_EQ(user.get_num_ordered_ops_to_merge(), c.ordered_to_merge);
      // The sizes match because labels and sequence entries aren't counted as data operations.
      EXPECT_EQ(user.get_num_total_data_ops(), c.userspace.size());
      EXPECT_TRUE(user.VerifyMergeOps());
      CowReader fallback(CowReader::kDefaultOrder, merge_mode);
      ASSERT_TRUE(fallback.Parse(file.fd()));
      EXPECT_EQ(MergeOrder(fallback, merge_mode), c.fallback);
    }
  }
}

// Copies and xors have to come before replaces and zeros in userspace merge order, and a sequence
// may name just those blocks that have an operation. Parse refuses a breach in both modes.
TEST(CowReaderMergeOrder, RefusesOrdersThatCannotBeMerged) {
  struct Case {
    const char* name;
    std::function<CowWriter()> make;
    const char* message;
  };
  const std::string d = MakeBlocks(0, 1, 1, true);
  const char* kMixed =
      "Invalid sequence - non-ordered and ordered ops cannot be mixed during sequence generation";
  const std::vector<Case> cases = {
      {"v3 copy after replace in file order",
       [&] {
         CowWriterOptions o;
         o.version = 3;
         CowWriter w(o);
         w.AddReplace(1, d);
         w.AddCopy(2, 7);
         return w;
       },
       kMixed},
      {"v3 sequence lists a replace before a copy",
       [&] {
         CowWriterOptions o;
         o.version = 3;
         CowWriter w(o);
         w.AddSequence({1, 2});
         w.AddReplace(1, d);
         w.AddCopy(2, 7);
         return w;
       },
       kMixed},
      {"v2 copy behind the sequence sorts after a zero",
       [&] {
         // Block 9 isn't in the sequence and is added after it, so it is sorted with the zero by
         // block number. The order becomes 5, 1, 9, which puts a copy behind a zero.
         CowWriterOptions o;
         o.cluster_ops = 3;
         CowWriter w(o);
         w.AddSequence({5});
         w.AddCopy(5, 1);
         w.AddZero(1);
         w.AddCopy(9, 2);
         w.AddLabel(0);
         return w;
       },
       kMixed},
      {"sequence names a missing block",
       [&] {
         CowWriterOptions o;
         o.version = 3;
         CowWriter w(o);
         w.AddSequence({99});
         w.AddCopy(2, 7);
         return w;
       },
       "Invalid Sequence Ops. Could not find Cow Op for new block 99"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CowFile file(c.make().Build().bytes);
    for (bool merge_mode : {false, true}) {
      LogCapture logs;
      CowReader reader(CowReader::kUserspaceMergeOrder, merge_mode);
      EXPECT_FALSE(reader.Parse(file.fd()));
      EXPECT_TRUE(logs.Contains(c.message));
      EXPECT_TRUE(FileOps(reader).empty());
    }
  }
}

// Parse accepts these files, and VerifyMergeOps is what finds the conflict. It must be called
// separately by anyone who relies on sources still being intact.
TEST(CowReaderMergeOrder, VerifyFindsSourcesOverwrittenEarlierInBothModes) {
  const std::string d = MakeBlocks(0, 1, 1, true);
  struct Case {
    const char* name;
    std::function<void(CowWriter&)> add;
    bool ok;
  };
  const std::vector<Case> cases = {
      {"copy reads a block merged before it",
       [](CowWriter& w) {
         w.AddSequence({1, 2});
         w.AddCopy(1, 5);
         w.AddCopy(2, 1);
       },
       false},
      {"misaligned xor reads into the next block",
       [&](CowWriter& w) {
         // The xor reads from 4096 + 100 = 4196 to 8291. Block 2 begins at 8192, so its first 100
         // bytes are needed after the copy to block 2 has overwritten them.
         w.AddSequence({2, 3});
         w.AddCopy(2, 7);
         w.AddXor(3, d, 1, 100);
       },
       false},
      {"copies in a safe order",
       [](CowWriter& w) {
         // These are the copies of the first case in reverse order: block 1 is read for block 2
         // before it is overwritten.
         w.AddSequence({2, 1});
         w.AddCopy(1, 5);
         w.AddCopy(2, 1);
       },
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CowWriterOptions o;
    o.version = 3;
    CowWriter w(o);
    c.add(w);
    CowFile file(w.Build().bytes);
    for (bool merge_mode : {false, true}) {
      CowReader reader(CowReader::kUserspaceMergeOrder, merge_mode);
      ASSERT_TRUE(reader.Parse(file.fd()));
      LogCapture logs;
      EXPECT_EQ(reader.VerifyMergeOps(), c.ok) << "merge mode " << merge_mode;
      if (!c.ok) {
        EXPECT_TRUE(logs.Contains("Invalid Sequence! Block needed for op:"));
      }
    }
  }
}

// Blocks 10 to 14 are copied from 0 to 4, and the header records how many of these merges are
// done. With a count of 2, block 12 is the next to merge.
CowImage FiveCopies(uint64_t num_merge_ops) {
  CowWriterOptions o;
  o.num_merge_ops = num_merge_ops;
  CowWriter w(o);
  for (uint32_t b = 0; b < 5; b++) w.AddCopy(10 + b, b);
  return w.Build();
}

TEST(CowReaderIterators, WalkFromTheMergeStart) {
  CowFile file(FiveCopies(2).bytes);
  CowReader reader;
  ASSERT_TRUE(reader.Parse(file.fd()));
  EXPECT_EQ(reader.merge_op_start(), 2u);
  std::vector<uint32_t> rev;
  // Going backwards, false stops before the merged blocks 11 and 10, while true in the next loop
  // walks through them too.
  for (auto it = reader.GetRevMergeOpIter(false); !it->AtEnd(); it->Next())
    rev.push_back(it->Get()->new_block);
  EXPECT_EQ(rev, (std::vector<uint32_t>{14, 13, 12}));
  rev.clear();
  for (auto it = reader.GetRevMergeOpIter(true); !it->AtEnd(); it->Next())
    rev.push_back(it->Get()->new_block);
  EXPECT_EQ(rev.size(), 5u);
  auto fwd = reader.GetMergeOpIter(false);
  EXPECT_EQ(fwd->Get()->new_block, 12u);
  // The iterator starts at the merge position, not at the beginning, so two steps back reach block
  // 10 among the operations already merged.
  EXPECT_FALSE(fwd->AtBegin());
  fwd->Prev();
  fwd->Prev();
  EXPECT_TRUE(fwd->AtBegin());
  EXPECT_EQ(fwd->Get()->new_block, 10u);
  auto all = reader.GetOpIter(true);
  EXPECT_EQ(all->Get()->new_block, 12u);

  CowReader merge(CowReader::kUserspaceMergeOrder, true);
  ASSERT_TRUE(merge.Parse(file.fd()));
  std::vector<uint32_t> left;
  for (auto it = merge.GetOpIter(true); !it->AtEnd(); it->Next()) left.push_back(it->Get()->new_block);
  EXPECT_EQ(left, (std::vector<uint32_t>{12, 13, 14}));
}

TEST(CowReaderIterators, MergeProgressBeyondTheOrderIsAtTheEnd) {
  CowWriterOptions o;
  o.num_merge_ops = 5;
  CowWriter w(o);
  for (uint32_t b = 0; b < 3; b++) w.AddCopy(10 + b, b);
  CowFile file(w.Build().bytes);
  CowReader reader;
  ASSERT_TRUE(reader.Parse(file.fd()));
  // Five merges are recorded for three operations. The remaining count must be 0 and not 3 - 5
  // wrapped to a huge unsigned number, while the start position keeps the recorded 5.
  EXPECT_EQ(reader.get_num_ordered_ops_to_merge(), 0u);
  EXPECT_EQ(reader.merge_op_start(), 5u);
  EXPECT_TRUE(reader.GetMergeOpIter(false)->AtEnd());
  EXPECT_TRUE(reader.GetRevMergeOpIter(false)->AtEnd());
  EXPECT_TRUE(reader.GetOpIter(true)->AtEnd());
}

TEST(CowReaderIteratorsDeathTest, StepsPastTheEndsStopTheProcess) {
  CowFile file(FiveCopies(0).bytes);
  CowReader reader;
  ASSERT_TRUE(reader.Parse(file.fd()));
  auto it = reader.GetMergeOpIter(true);
  // The statement runs in a child process, so the iterator here stays at the first operation and
  // five steps bring it to the end.
  EXPECT_DEATH(it->Prev(), "Check failed: !AtBegin\\(\\)");
  for (int i = 0; i < 5; i++) it->Next();
  EXPECT_DEATH(it->Get(), "Check failed: !AtEnd\\(\\)");
  EXPECT_DEATH(it->Next(), "Check failed: !AtEnd\\(\\)");
}

TEST(CowReaderClone, SharesTablesAndReadsThroughItsOwnDescriptor) {
  CowWriterOptions o;
  o.version = 3;
  o.compression = kCowCompressZstd;
  CowWriter w(o);
  const std::string d = MakeBlocks(0, 2, 4, true);
  w.AddSequence({3, 1});
  w.AddCopy(3, 0);
  w.AddReplace(0, d.substr(0, kBlockSize));
  w.AddXor(1, d.substr(kBlockSize), 2, 9);
  CowFile file(w.Build().bytes);

  std::unique_ptr<CowReader> clone;
  {
    // The reader is destroyed at the end of this block, so the clone can't depend on it for the
    // operations it uses later.
    CowReader reader(CowReader::kUserspaceMergeOrder, true);
    ASSERT_TRUE(reader.Parse(file.fd()));
    clone = reader.CloneCowReader();
  }
  // A merge commit on disk, then the clone opens its descriptor.
  CowHeaderV3 on_disk;
  ASSERT_TRUE(ReadCowHeader(file.fd(), &on_disk));
  on_disk.num_merge_ops = 2;
  // The progress is written after the clone was made. Seeing 2 below means that InitForMerge read
  // the header again through the new descriptor.
  ASSERT_EQ(pwrite(file.fd(), &on_disk, on_disk.prefix.header_size, 0), on_disk.prefix.header_size);
  ASSERT_TRUE(clone->InitForMerge(file.Reopen()));
  EXPECT_EQ(clone->GetHeader().num_merge_ops, 2u);
  EXPECT_EQ(clone->GetHeader().compression_algorithm, kCowCompressZstd);
  EXPECT_EQ(clone->get_num_total_data_ops(), 3u);
  std::vector<const CowOperationV3*> ops = FileOps(*clone);
  ASSERT_EQ(ops.size(), 3u);
  EXPECT_EQ(ops[0]->new_block, 3u);
  // The sequence gives 3, 1 and then the replace of block 0, so position 1 is the xor with the
  // second block of data. The two merges recorded don't shorten the list, since the default
  // iterator starts at the beginning.
  EXPECT_EQ(Read(*clone, ops[1], kBlockSize), d.substr(kBlockSize));
  EXPECT_EQ(Read(*clone, ops[2], kBlockSize), d.substr(0, kBlockSize));
}

TEST(CowReaderClone, VersionOneCloneKeepsNoScratchArea) {
  CowWriterOptions o;
  o.version = 1;
  o.buffer_size = 4096;
  CowWriter w(o);
  w.AddCopy(1, 0);
  CowFile file(w.Build().bytes);
  CowReader reader;
  ASSERT_TRUE(reader.Parse(file.fd()));
  auto clone = reader.CloneCowReader();
  ASSERT_TRUE(clone->InitForMerge(file.Reopen()));
  // The writer was asked for 4096 bytes of buffer, yet a version 1 header must report none once
  // the clone has been opened.
  EXPECT_EQ(clone->GetHeader().buffer_size, 0u);
  EXPECT_EQ(clone->GetMaxCompressionSize(), kBlockSize);
}

}  // namespace
}  // namespace torvane::snapshot::testing
