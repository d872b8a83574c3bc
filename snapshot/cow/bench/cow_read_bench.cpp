// Reading every replace operation of a 256 MiB (version 3) COW file through
// the reader, per compression kind and operation size, next to the raw library decoding the same stored
// blocks from memory in the same run. Counters: reader and raw MB/s of
// output, and their ratio.
#include <benchmark/benchmark.h>
#include <brotli/decode.h>
#include <fcntl.h>
#include <lz4.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>
#include <zlib.h>
#include <zstd.h>

#include <chrono>
#include <string>
#include <vector>

#include "snapshot/cow/cow_reader.h"
#include "snapshot/testing/cow_writer.h"
#include "snapshot/testing/image_model.h"

namespace {

using namespace torvane::snapshot;
using namespace torvane::snapshot::testing;

constexpr uint64_t kImageBytes = 256ULL << 20;
// With 4 KiB blocks this is 65,536 blocks.
constexpr uint64_t kBlocks = kImageBytes / kBlockSize;

// What a run needs, built before any timing. The ops pointers come from the reader's iterator and
// the reader reads through fd, so the three are kept together.
struct Prepared {
  std::string path;
  android::base::unique_fd fd;
  std::unique_ptr<CowReader> reader;
  std::vector<const CowOperationV3*> ops;
  std::vector<std::string> stored;  // each operation's stored bytes, in memory
  uint64_t file_bytes = 0;
};

// A mix like a system image: three text-like blocks to one of noise.
Prepared Prepare(CowCompression kind, uint8_t factor) {
  CowWriterOptions o;
  o.version = 3;
  o.compression = kind;
  o.max_compression_factor = factor;
  o.compression_level = kind == kCowCompressBrotli ? 5 : kind == kCowCompressGz ? 6 : -1;
  Prepared p;
  const char* tmp = getenv("TMPDIR");
  p.path = std::string(tmp && *tmp ? tmp : "/tmp") + "/cow_bench.XXXXXX";
  // mkstemp fills in the X's inside p.path itself, so the path names the real file when
  // BM_ReadData unlinks it.
  const int fd = mkstemp(p.path.data());
  {
    // The writer, the source data and the built image live in this scope only, so their memory is
    // released before measuring starts.
    CowWriter w(o);
    std::string data;
    data.reserve(kImageBytes);
    // The last argument is false for blocks 0, 4, 8 and so on, which are the noise, and true for
    // the three after each.
    for (uint64_t b = 0; b < kBlocks; b++) data += MakeBlocks(b, 1, 7, b % 4 != 0);
    w.AddReplace(0, data);
    const CowImage img = w.Build();
    p.file_bytes = img.bytes.size();
    // write may take less than it is given, so the loop goes on from where it stopped. A setup
    // error aborts, since figures from a partial file would mean nothing.
    size_t done = 0;
    while (done < img.bytes.size()) {
      const ssize_t n = write(fd, img.bytes.data() + done, img.bytes.size() - done);
      if (n <= 0) abort();
      done += static_cast<size_t>(n);
    }
  }
  p.fd.reset(fd);
  p.reader = std::make_unique<CowReader>();
  if (!p.reader->Parse(p.fd.get())) abort();
  for (auto it = p.reader->GetOpIter(); !it->AtEnd(); it->Next()) {
    const CowOperationV3* op = it->Get();
    // Copying the stored bytes now keeps file reads out of the raw pass.
    p.ops.push_back(op);
    std::string s(op->data_length, '\0');
    if (pread(fd, s.data(), s.size(), static_cast<off_t>(op->source())) != static_cast<ssize_t>(s.size()))
      abort();
    p.stored.push_back(std::move(s));
  }
  // The reader sits behind a pointer, so it keeps its address if p is moved.
  return p;
}

// What the library alone does with one stored block (raw when its length
// equals the block, as the file says).
bool RawDecode(CowCompression kind, const std::string& in, char* out, size_t unit) {
  if (in.size() == unit || kind == kCowCompressNone) {
    memcpy(out, in.data(), unit);
    return true;
  }
  switch (kind) {
    case kCowCompressGz: {
      // len goes in as the room in out and comes back as the bytes written, so a short result is a
      // failure too.
      uLongf len = unit;
      return uncompress(reinterpret_cast<Bytef*>(out), &len, reinterpret_cast<const Bytef*>(in.data()),
                        in.size()) == Z_OK &&
             len == unit;
    }
    case kCowCompressBrotli: {
      size_t len = unit;
      return BrotliDecoderDecompress(in.size(), reinterpret_cast<const uint8_t*>(in.data()), &len,
                                     reinterpret_cast<uint8_t*>(out)) == BROTLI_DECODER_RESULT_SUCCESS &&
             len == unit;
    }
    case kCowCompressLz4:
      // Errors are negative, so the one comparison catches them and short output alike.
      return LZ4_decompress_safe(in.data(), out, static_cast<int>(in.size()), static_cast<int>(unit)) ==
             static_cast<int>(unit);
    case kCowCompressZstd:
      // Error codes are size_t values close to the maximum, so they cannot equal unit.
      return ZSTD_decompress(out, unit, in.data(), in.size()) == unit;
    default:
      return false;
  }
}

void BM_ReadData(benchmark::State& state) {
  const auto kind = static_cast<CowCompression>(state.range(0));
  const auto factor = static_cast<uint8_t>(state.range(1));
  Prepared p = Prepare(kind, factor);
  // Factor 3 gives 4096 << 3 = 32,768 bytes per operation.
  const size_t unit = kBlockSize << factor;
  std::vector<char> buf(unit);
  double raw_seconds = 0, reader_seconds = 0;
  // Both passes run in each iteration, so they meet similar machine conditions. The benchmark's
  // own time covers the two together, which is why each is clocked separately.
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    for (const std::string& s : p.stored) {
      if (!RawDecode(kind, s, buf.data(), unit)) abort();
      // Keeps the compiler from dropping a decode whose output is never read.
      benchmark::DoNotOptimize(buf.data());
    }
    auto t1 = std::chrono::steady_clock::now();
    for (const CowOperationV3* op : p.ops) {
      if (p.reader->ReadData(op, buf.data(), buf.size()) != static_cast<ssize_t>(unit)) abort();
      benchmark::DoNotOptimize(buf.data());
    }
    auto t2 = std::chrono::steady_clock::now();
    raw_seconds += std::chrono::duration<double>(t1 - t0).count();
    reader_seconds += std::chrono::duration<double>(t2 - t1).count();
  }
  // Output bytes over all iterations in units of 10^6: three iterations give about 805 MB.
  // file_MiB below divides by 2^20 instead.
  const double mb = static_cast<double>(kImageBytes) * state.iterations() / 1e6;
  state.counters["reader_MB/s"] = mb / reader_seconds;
  state.counters["raw_MB/s"] = mb / raw_seconds;
  // Raw time over reader time equals reader speed over raw speed: 1 means the reader adds no cost,
  // 0.5 that it takes twice as long.
  state.counters["ratio"] = raw_seconds / reader_seconds;
  state.counters["file_MiB"] = static_cast<double>(p.file_bytes) / (1 << 20);
  unlink(p.path.c_str());
}

// kind: CowCompression; factor: operations of 2^factor blocks (0: 4 KiB, 3: 32 KiB).
BENCHMARK(BM_ReadData)
    ->ArgNames({"kind", "factor"})
    ->ArgsProduct({{kCowCompressNone, kCowCompressGz, kCowCompressBrotli, kCowCompressLz4, kCowCompressZstd},
                   {0, 3}})
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
