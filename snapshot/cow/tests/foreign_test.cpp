// Payloads of other encoders (Python zlib and gzip, the zstd, brotli and lz4
// CLIs) stored as replace data: the formats the reader expects decode, the
// gzip file format and the lz4 frame format are refused.
#include <android-base/file.h>
#include <gtest/gtest.h>

#include "cow_test_util.h"
#include "torvane/testing/log_capture.h"

namespace torvane::snapshot::testing {
namespace {

std::string Payload(const char* name) {
  std::string bytes;
  EXPECT_TRUE(android::base::ReadFileToString(std::string(FOREIGN_DIR) + "/" + name, &bytes)) << name;
  return bytes;
}

TEST(CowForeignPayloads, DecodeOrAreRefused) {
  const std::string plain = Payload("plain.bin");
  ASSERT_EQ(plain.size(), 4 * kBlockSize);
  struct Case {
    const char* file;
    CowCompression kind;
    const char* refusal;  // nullptr: decodes
  };
  const Case cases[] = {
      {"plain.zlib", kCowCompressGz, nullptr},
      {"plain.zst", kCowCompressZstd, nullptr},
      {"plain.br", kCowCompressBrotli, nullptr},
      {"plain.gz", kCowCompressGz, "inflate returned error code -3"},
      {"plain.lz4", kCowCompressLz4, "Failed to decompress LZ4 block"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    CowWriterOptions o;
    o.version = 3;
    o.compression = c.kind;
    o.max_compression_factor = 2;
    CowWriter w(o);
    w.AddStoredReplace(0, Payload(c.file), 4, plain);
    CowFile file(w.Build().bytes);
    CowReader reader;
    ASSERT_TRUE(reader.Parse(file.fd()));
    auto it = reader.GetOpIter();
    std::string out(plain.size(), '\0');
    torvane::testing::LogCapture logs;
    const ssize_t n = reader.ReadData(it->Get(), out.data(), out.size());
    if (c.refusal) {
      EXPECT_EQ(n, -1);
      EXPECT_TRUE(logs.Contains(c.refusal));
    } else {
      ASSERT_EQ(n, static_cast<ssize_t>(plain.size()));
      EXPECT_EQ(out, plain);
    }
  }
}

}  // namespace
}  // namespace torvane::snapshot::testing
