// The four decompressors over an in-memory stream: whole and partial output,
// skipped bytes, and every refusal.
#include <gtest/gtest.h>

#include "snapshot/cow/cow_decompress.h"
#include "snapshot/testing/cow_writer.h"
#include "snapshot/testing/image_model.h"
#include "torvane/testing/log_capture.h"

namespace torvane::snapshot::testing {
namespace {

using torvane::testing::LogCapture;

// Hands out the string once from front to back and returns 0 when it is used up, which is how a
// decompressor notices a truncated payload. There is no rewind, so each decode needs a new stream.
class StringStream : public IByteStream {
 public:
  explicit StringStream(std::string data) : data_(std::move(data)) {}
  ssize_t Read(void* buffer, size_t length) override {
    // Clamping to the remaining bytes keeps the copy inside data_; at the end n becomes 0.
    const size_t n = std::min(length, data_.size() - pos_);
    memcpy(buffer, data_.data() + pos_, n);
    pos_ += n;
    return static_cast<ssize_t>(n);
  }
  size_t Size() const override { return data_.size(); }

 private:
  std::string data_;
  size_t pos_ = 0;
};

// The default branch serves zstd, and also any value without a case of its own.
std::unique_ptr<IDecompressor> Make(CowCompression kind) {
  switch (kind) {
    case kCowCompressGz:
      return IDecompressor::Gz();
    case kCowCompressBrotli:
      return IDecompressor::Brotli();
    case kCowCompressLz4:
      return IDecompressor::Lz4();
    default:
      return IDecompressor::Zstd();
  }
}

struct Result {
  ssize_t n;
  std::string out;
};

// Runs one decode with a new stream and a new decompressor. buffer_size is passed apart from
// decompressed_size so that tests can offer a buffer too small for the operation; ignore is the
// number of leading output bytes to drop.
Result Decode(CowCompression kind, const std::string& stored, size_t buffer_size, size_t decompressed_size,
              size_t ignore = 0) {
  StringStream stream(stored);
  // Declared after the stream, so it is destroyed first and its stream pointer stays valid for its
  // whole life.
  auto d = Make(kind);
  d->set_stream(&stream);
  std::string buf(buffer_size, '\0');
  const ssize_t n = d->Decompress(buf.data(), buf.size(), decompressed_size, ignore);
  // After a failure n is -1 and the buffer keeps its full size, so out has meaning just when n is
  // not negative.
  if (n >= 0) buf.resize(static_cast<size_t>(n));
  return {n, buf};
}

// Built on the first call and shared by the tests, which cut shorter payloads from its front.
const std::string& Plain() {
  static const std::string plain = MakeBlocks(0, 4, 11, true);
  return plain;
}

TEST(CowDecompressors, WholePartialAndSkippedOutput) {
  const std::string& plain = Plain();  // 16384 bytes
  for (CowCompression kind : {kCowCompressGz, kCowCompressBrotli, kCowCompressLz4, kCowCompressZstd}) {
    SCOPED_TRACE(int(kind));
    const std::string stored = CompressBuffer(kind, plain);
    Result whole = Decode(kind, stored, plain.size(), plain.size());
    EXPECT_EQ(whole.n, static_cast<ssize_t>(plain.size()));
    EXPECT_EQ(whole.out, plain);
    // Skipped leading bytes with an exact buffer.
    for (size_t ignore : {size_t{100}, size_t{5000}}) {
      // The buffer has no room to spare: skipping 5000 of 16384 bytes leaves exactly 11384. 5000
      // also ends inside the second 4096-byte block, so a skip is not tied to block borders.
      Result skipped = Decode(kind, stored, plain.size() - ignore, plain.size(), ignore);
      EXPECT_EQ(skipped.out, plain.substr(ignore)) << ignore;
    }
    // zstd refuses a buffer that cannot hold the rest of the data, which the refusal tests below
    // cover, so the partial reads do not apply to it.
    if (kind == kCowCompressZstd) continue;
    // A buffer smaller than the data: its size, without complaint.
    LogCapture logs;
    Result first = Decode(kind, stored, 4096, plain.size());
    EXPECT_EQ(first.out, plain.substr(0, 4096));
    // Skip and short buffer together: the result must be bytes 5000 to 9095 of the plain text.
    Result middle = Decode(kind, stored, 4096, plain.size(), 5000);
    EXPECT_EQ(middle.out, plain.substr(5000, 4096));
    EXPECT_TRUE(logs.Lines().empty());
  }
}

// Each case must return -1 and also log its own message, so a refusal for a different reason does
// not pass.
TEST(CowDecompressors, RefusalsWithTheirMessages) {
  const std::string& plain = Plain();
  // This stream holds 4096 plain bytes. With noise appended it ends while input is left over, cut
  // in half it runs out of input, and with a skip of 6000 it ends before the skip does.
  const std::string gz = CompressBuffer(kCowCompressGz, plain.substr(0, 4096));
  const std::string noise = MakeBlocks(0, 2, 3, false);
  struct Case {
    const char* name;
    CowCompression kind;
    std::string stored;
    size_t buffer_size;
    size_t decompressed_size;
    size_t ignore;
    std::string message;
  };
  // The sizes are chosen to reach one check at a time. For "lz4 short block" the payload is intact
  // but holds 4000 bytes where 4096 are wanted. For "zstd buffer too small" the payload is intact
  // as well, and the 4096-byte buffer is what cannot take 8192 bytes. The -3 of the corrupt gz
  // case is zlib's Z_DATA_ERROR.
  const std::vector<Case> cases = {
      {"gz ends while stored bytes remain", kCowCompressGz, gz + noise, 8192, 8192, 0,
       "Decompressor terminated early"},
      {"gz truncated", kCowCompressGz, gz.substr(0, gz.size() / 2), 4096, 4096, 0,
       "Decompressor expected more bytes"},
      {"gz shorter than the operation", kCowCompressGz, CompressBuffer(kCowCompressGz, plain.substr(0, 2048)),
       4096, 4096, 0, "Decompressed data too short: got 2048 bytes, expected 4096"},
      {"gz skipping past the end", kCowCompressGz, gz, 4096, 8192, 6000,
       "Decompressed data too short: got 4096 bytes, expected 8192"},
      {"gz corrupt", kCowCompressGz, "\x78\x9c\xff\xff\xff\xff", 4096, 4096, 0,
       "inflate returned error code -3"},
      {"brotli shorter than the operation", kCowCompressBrotli,
       CompressBuffer(kCowCompressBrotli, plain.substr(0, 1000)), 4096, 4096, 0,
       "Decompressed data too short: got 1000 bytes, expected 4096"},
      {"brotli truncated", kCowCompressBrotli, CompressBuffer(kCowCompressBrotli, noise).substr(0, 3000),
       8192, 8192, 0, "Decompressor expected more bytes"},
      {"brotli corrupt", kCowCompressBrotli, std::string(64, '\xff'), 4096, 4096, 0, "brotli decode failed"},
      {"lz4 short block", kCowCompressLz4, CompressBuffer(kCowCompressLz4, plain.substr(0, 4000)), 4096, 4096,
       0, "Failed to decompress LZ4 block, expected output size: 4096, actual: 4000"},
      {"lz4 corrupt", kCowCompressLz4, std::string("\xf0\xff\xff\xff", 4), 4096, 4096, 0,
       "Failed to decompress LZ4 block, code: "},
      {"lz4 skipping too much", kCowCompressLz4, CompressBuffer(kCowCompressLz4, plain.substr(0, 4096)), 4096,
       4096, 5000, "Ignoring more bytes than exist in stream (ignoring 5000, got 4096)"},
      {"zstd buffer too small", kCowCompressZstd, CompressBuffer(kCowCompressZstd, plain.substr(0, 8192)),
       4096, 8192, 0,
       "buffer size 4096 is not large enough to hold decompressed data. Decompressed size 8192, ignore_bytes "
       "0"},
      {"zstd skipping too much", kCowCompressZstd, CompressBuffer(kCowCompressZstd, plain.substr(0, 4096)),
       4096, 4096, 5000, "Ignoring more bytes than exist in stream (ignoring 5000, got 4096)"},
      {"zstd short frame", kCowCompressZstd, CompressBuffer(kCowCompressZstd, plain.substr(0, 4000)), 4096,
       4096, 0, "Failed to decompress ZSTD block, expected output size: 4096, actual: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LogCapture logs;
    EXPECT_EQ(Decode(c.kind, c.stored, c.buffer_size, c.decompressed_size, c.ignore).n, -1);
    // Contains needs just a part of the line, so messages whose last number varies are listed up
    // to that number.
    EXPECT_TRUE(logs.Contains(c.message)) << c.message;
  }
}

// One decompressor serves operation after operation (a reader keeps one per
// kind): after a corrupt or short stream, the next operation decodes right.
TEST(CowDecompressors, AReusedDecoderDecodesTheNextOperationAfterAFailure) {
  const std::string a = Plain().substr(0, 8192), b = MakeBlocks(7, 2, 5, true);
  for (CowCompression kind : {kCowCompressGz, kCowCompressBrotli, kCowCompressLz4, kCowCompressZstd}) {
    SCOPED_TRACE(int(kind));
    auto d = Make(kind);
    // Uses the shared decompressor d with a stream that lives for one call. The pointer in d is
    // stale once the lambda returns, so set_stream must come before each Decompress. The buffer
    // has size - ignore bytes, which makes it an exact fit for zstd too.
    auto decode = [&](const std::string& stored, size_t size, size_t ignore = 0) {
      StringStream stream(stored);
      d->set_stream(&stream);
      std::string buf(size - ignore, '\0');
      const ssize_t n = d->Decompress(buf.data(), buf.size(), size, ignore);
      return n < 0 ? std::string("<failed>") : buf.substr(0, static_cast<size_t>(n));
    };
    const std::string stored_a = CompressBuffer(kind, a), stored_b = CompressBuffer(kind, b);
    EXPECT_EQ(decode(stored_a, a.size()), a);
    LogCapture logs;
    // Two different failures in a row come before the next good payload, so state left by either
    // one would spoil the decodes that follow.
    EXPECT_EQ(decode(std::string(64, '\xff'), a.size()), "<failed>") << "corrupt";
    EXPECT_EQ(decode(stored_a.substr(0, stored_a.size() / 2), a.size()), "<failed>") << "truncated";
    EXPECT_EQ(decode(stored_b, b.size()), b);
    // A decode with a skip sits between two without one; a skip count that carried over would show
    // in the last line.
    EXPECT_EQ(decode(stored_a, a.size(), 100), a.substr(100));
    EXPECT_EQ(decode(stored_b, b.size()), b);
  }
}

// The buffer could hold all 4096 bytes, yet 4096 - 100 = 3996 must be reported, with the kept
// bytes starting at index 0 and not at 100.
TEST(CowDecompressors, Lz4SkippedBytesMoveToTheBufferStart) {
  const std::string plain = Plain().substr(0, 4096);
  Result r = Decode(kCowCompressLz4, CompressBuffer(kCowCompressLz4, plain), 4096, 4096, 100);
  EXPECT_EQ(r.n, 3996);
  EXPECT_EQ(r.out, plain.substr(100));
}

TEST(CowDecompressors, ZstdRefusalIsAtInformationLevel) {
  LogCapture logs;
  EXPECT_EQ(Decode(kCowCompressZstd, CompressBuffer(kCowCompressZstd, Plain().substr(0, 8192)), 4096, 8192).n,
            -1);
  // ASSERT, because the next line indexes the first entry. Exactly one line also means that the
  // refusal is not reported a second time at a higher level.
  ASSERT_EQ(logs.Lines().size(), 1u);
  EXPECT_EQ(logs.Lines()[0].priority, ANDROID_LOG_INFO);
}

}  // namespace
}  // namespace torvane::snapshot::testing
