// Sequential reads of a snapshot device through the fake dm-user channel
// with four read workers, per compression, and its baselines: the codec
// alone with a reused context, the channel alone answering with a memcpy,
// reading the expected image from a plain file (each also interleaved pass
// by pass with the device in one run, whose figures make the table), and
// the project's COW reader alone.
#include <android-base/file.h>
#include <benchmark/benchmark.h>
#include <brotli/decode.h>
#include <fcntl.h>
#include <lz4.h>
#include <torvane/testing/temp_root.h>
#include <unistd.h>
#include <zlib.h>
#include <zstd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "handler/read_worker.h"
#include "handler/snapshot_handler.h"
#include "snapshot/dm_user_block_server.h"
#include "snapshot/testing/bench_rates.h"
#include "snapshot/testing/cow_writer.h"
#include "snapshot/testing/image_model.h"
#include "torvane/testing/fake_dm_user.h"

namespace torvane::snapshot {
namespace {

using testing::CowWriter;
using testing::CowWriterOptions;
using testing::MakeBlocks;

// 256 MiB, or BENCH_DEVICE_MIB.
uint64_t DeviceBytes() {
  const char* e = getenv("BENCH_DEVICE_MIB");
  return (e ? strtoull(e, nullptr, 10) : 256) << 20;
}
// Brotli's encoder at its default quality (11) is too slow to build 256 MiB
// in a bench run; the fixture is encoded at quality 5 (the decoder and the
// stored bytes are what is measured). The others at their default levels.
int EncoderLevel(CowCompression c) { return c == kCowCompressBrotli ? 5 : -1; }
// Requests of 1 MiB, or BENCH_REQUEST_KIB. The fake kernel's channels are
// socketpairs: each reply is one message, which the host kernel allocates
// in one piece; on a host whose memory is fragmented, 1 MiB replies can fail
// (ENOBUFS), and smaller requests still measure.
const uint64_t kChunk = [] {
  const char* e = getenv("BENCH_REQUEST_KIB");
  return (e ? strtoull(e, nullptr, 10) : 1024) << 10;
}();

const char* const kNames[] = {"none", "gz", "brotli", "lz4", "zstd"};

std::string Dir() {
  static torvane::testing::TempRoot root;  // removed at exit
  return root.path();
}

// One COW file per compression: every block a replace operation, of
// compressible text (8x to 26x) or of mixed data (every other block random:
// about 2x), over a base device of random bytes.
struct Fixture {
  uint64_t bytes;
  std::string cow, base, expected;
};

// factor: replace operations of up to 2^factor blocks (version 3).
const Fixture& GetFixture(CowCompression c, uint8_t factor = 0, bool mixed = false) {
  static std::map<int, Fixture> cache;
  const int key = c * 16 + factor + (mixed ? 1000 : 0);
  auto it = cache.find(key);
  if (it != cache.end()) return it->second;
  Fixture f;
  f.bytes = DeviceBytes();
  const uint64_t blocks = f.bytes / kBlockSize;
  f.base = Dir() + "/base-" + std::to_string(f.bytes);
  if (access(f.base.c_str(), F_OK) != 0) {
    std::string base = MakeBlocks(0, blocks, 1, false);
    int fd = open(f.base.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (write(fd, base.data(), base.size()) != static_cast<ssize_t>(base.size())) abort();
    close(fd);
  }
  CowWriterOptions o;
  o.version = 3;
  o.compression = c;
  o.compression_level = EncoderLevel(c);
  o.max_compression_factor = factor;
  CowWriter w(o);
  std::string data = MakeBlocks(0, blocks, 2, true);
  if (mixed) {
    for (uint64_t b = 1; b < blocks; b += 2)
      data.replace(b * kBlockSize, kBlockSize, MakeBlocks(b, 1, 3, false));
  }
  w.AddReplace(0, data);
  const std::string kind = std::string(kNames[c]) + (mixed ? "-mixed" : "");
  f.cow = Dir() + "/cow-" + kind + "-f" + std::to_string(factor);
  if (!w.WriteToFile(f.cow)) abort();
  f.expected = Dir() + "/expected-" + kind;
  int fd = open(f.expected.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (write(fd, data.data(), data.size()) != static_cast<ssize_t>(data.size())) abort();
  close(fd);
  return cache.emplace(key, f).first->second;
}

// Opens block servers on socketpair channels of the fake dm-user kernel.
class FakeChannelOpener : public IBlockServerOpener {
 public:
  explicit FakeChannelOpener(torvane::testing::FakeDmUser* kernel) : kernel_(kernel) {}
  std::unique_ptr<IBlockServer> Open(IBlockServer::Delegate* delegate, uint32_t buffer_size) override {
    if (removed_) return nullptr;
    android::base::unique_fd fd = kernel_->Socketpair();
    if (!fd.ok()) return nullptr;
    return std::make_unique<DmUserBlockServer>("bench", fd.release(), delegate, buffer_size);
  }
  std::atomic<bool> removed_{false};

 private:
  torvane::testing::FakeDmUser* kernel_;
};

void SetBytes(benchmark::State& state, const Fixture& f) {
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.bytes));
}

// Reads the whole device through the fake kernel in kChunk requests, with
// in_flight readers taking the next chunk as they finish.
void ReadWholeDevice(torvane::testing::FakeDmUser& kernel, uint64_t bytes, int in_flight) {
  std::atomic<uint64_t> next{0};
  std::vector<std::thread> readers;
  for (int t = 0; t < in_flight; t++) {
    readers.emplace_back([&] {
      for (uint64_t off; (off = next.fetch_add(kChunk)) < bytes;) {
        auto r = kernel.Read(off / 512, kChunk, std::chrono::seconds(60));
        if (!r || r->size() != kChunk) abort();
      }
    });
  }
  for (auto& t : readers) t.join();
}

// The expected image read from a plain file in kChunk reads.
void PlainRead(const Fixture& f, std::vector<uint8_t>* buf) {
  android::base::unique_fd fd(open(f.expected.c_str(), O_RDONLY | O_CLOEXEC));
  for (uint64_t off = 0; off < f.bytes; off += kChunk) {
    if (pread(fd.get(), buf->data(), kChunk, static_cast<off_t>(off)) != static_cast<ssize_t>(kChunk))
      abort();
  }
  benchmark::DoNotOptimize(buf->data());
}

void BM_PlainFile(benchmark::State& state) {
  const Fixture& f = GetFixture(static_cast<CowCompression>(state.range(0)));
  std::vector<uint8_t> buf(kChunk);
  for (auto _ : state) PlainRead(f, &buf);
  SetBytes(state, f);
}

void BM_DecompressOnly(benchmark::State& state) {
  const uint8_t factor = static_cast<uint8_t>(state.range(1));
  const Fixture& f = GetFixture(static_cast<CowCompression>(state.range(0)), factor);
  android::base::unique_fd fd(open(f.cow.c_str(), O_RDONLY));
  CowReader reader;
  if (!reader.Parse(fd)) abort();
  std::vector<uint8_t> buf(kBlockSize << factor);
  for (auto _ : state) {
    for (auto it = reader.GetOpIter(); !it->AtEnd(); it->Next()) {
      const size_t unit = CowOpCompressionSize(it->Get(), kBlockSize);
      if (reader.ReadData(it->Get(), buf.data(), unit) != static_cast<ssize_t>(unit)) abort();
    }
    benchmark::DoNotOptimize(buf.data());
  }
  SetBytes(state, f);
}

// The codec alone, the baseline of the decompressing workers: Debian's
// decoder with one context reused for every operation (zstd's DCtx, one
// inflate stream reset each time, brotli's one-shot call, lz4's block call),
// decoding the same stored bytes as the device into a rolling 64 MiB buffer
// (larger than the caches), as a worker writes into reply buffers; units
// stored whole are copied, as the daemon does.
class CodecPass {
 public:
  CodecPass(CowCompression c, const Fixture& f) : c_(c), out_(kRolling) {
    if (!android::base::ReadFileToString(f.cow, &cow_)) abort();
    android::base::unique_fd fd(open(f.cow.c_str(), O_RDONLY));
    CowReader reader;
    if (!reader.Parse(fd)) abort();
    for (auto it = reader.GetOpIter(); !it->AtEnd(); it->Next()) {
      const CowOperationV3* op = it->Get();
      if (op->type() != kCowReplaceOp) continue;
      units_.emplace_back(reinterpret_cast<const uint8_t*>(cow_.data()) + op->source(), op->data_length);
    }
    zstd_ = ZSTD_createDCtx();
    inflateInit(&z_);
  }
  ~CodecPass() {
    inflateEnd(&z_);
    ZSTD_freeDCtx(zstd_);
  }
  // Decodes every unit once.
  void Run() {
    size_t pos = 0;
    for (auto [in, len] : units_) {
      uint8_t* dst = out_.data() + pos;
      pos = (pos + kBlockSize) % kRolling;
      if (len == kBlockSize) {  // stored whole: raw in a version-3 file
        memcpy(dst, in, kBlockSize);
        continue;
      }
      size_t produced = 0;
      switch (c_) {
        case kCowCompressNone:
          memcpy(dst, in, len);
          produced = len;
          break;
        case kCowCompressGz:
          inflateReset(&z_);
          z_.next_in = const_cast<uint8_t*>(in);
          z_.avail_in = static_cast<uInt>(len);
          z_.next_out = dst;
          z_.avail_out = kBlockSize;
          inflate(&z_, Z_FINISH);
          produced = kBlockSize - z_.avail_out;
          break;
        case kCowCompressBrotli: {
          size_t n = kBlockSize;
          BrotliDecoderDecompress(len, in, &n, dst);
          produced = n;
          break;
        }
        case kCowCompressLz4:
          produced = static_cast<size_t>(LZ4_decompress_safe(reinterpret_cast<const char*>(in),
                                                             reinterpret_cast<char*>(dst),
                                                             static_cast<int>(len), kBlockSize));
          break;
        case kCowCompressZstd:
          produced = ZSTD_decompressDCtx(zstd_, dst, kBlockSize, in, len);
          break;
      }
      if (produced != kBlockSize) abort();
    }
    benchmark::DoNotOptimize(out_.data());
  }

 private:
  static constexpr size_t kRolling = 64 << 20;
  CowCompression c_;
  std::string cow_;
  std::vector<std::pair<const uint8_t*, size_t>> units_;
  std::vector<uint8_t> out_;
  ZSTD_DCtx* zstd_ = nullptr;
  z_stream z_{};
};

void BM_CodecAlone(benchmark::State& state) {
  const auto c = static_cast<CowCompression>(state.range(0));
  const Fixture& f = GetFixture(c, 0, state.range(1) != 0);
  CodecPass pass(c, f);
  for (auto _ : state) pass.Run();
  SetBytes(state, f);
}

// The channel alone: a delegate that answers every read with one copy from
// the expected image in memory, served by the same block server and fake
// kernel, four channels as the device's four workers. The snapshot device
// cannot be faster than this.
class MemoryDelegate : public IBlockServer::Delegate {
 public:
  explicit MemoryDelegate(const std::string* image) : image_(image) {}
  bool RequestSectors(uint64_t sector, uint64_t size) override {
    void* p = server->GetResponseBuffer(static_cast<uint32_t>(size), static_cast<uint32_t>(size));
    if (p == nullptr) return false;
    memcpy(p, image_->data() + sector * 512, size);
    return server->SendBufferedIo();
  }
  IBlockServer* server = nullptr;

 private:
  const std::string* image_;
};

class MemoryChannel {
 public:
  explicit MemoryChannel(std::string image) : image_(std::move(image)) {
    for (int i = 0; i < 4; i++) {
      delegates_.push_back(std::make_unique<MemoryDelegate>(&image_));
      servers_.push_back(std::make_unique<DmUserBlockServer>(
          "bench", kernel_.Socketpair().release(), delegates_.back().get(), static_cast<uint32_t>(kChunk)));
      delegates_.back()->server = servers_.back().get();
      IBlockServer* s = servers_.back().get();
      threads_.emplace_back([s] {
        while (s->ProcessRequests()) {
        }
      });
    }
  }
  ~MemoryChannel() {
    kernel_.Remove();
    for (auto& t : threads_) t.join();
  }
  void ReadAll(int in_flight) { ReadWholeDevice(kernel_, image_.size(), in_flight); }

 private:
  std::string image_;
  torvane::testing::FakeDmUser kernel_;
  std::vector<std::unique_ptr<MemoryDelegate>> delegates_;
  std::vector<std::unique_ptr<IBlockServer>> servers_;
  std::vector<std::thread> threads_;
};

void BM_ChannelOnly(benchmark::State& state) {
  const Fixture& f = GetFixture(kCowCompressNone);
  MemoryChannel channel(MakeBlocks(0, f.bytes / kBlockSize, 2, true));
  for (auto _ : state) channel.ReadAll(static_cast<int>(state.range(0)));
  SetBytes(state, f);
}

// A snapshot device of a fixture, served by the daemon's handler through
// the fake kernel.
class Device {
 public:
  explicit Device(const Fixture& f)
      : f_(f),
        opener_(std::make_shared<FakeChannelOpener>(&kernel_)),
        handler_(
            std::make_shared<SnapshotHandler>(f.cow, f.base, "bench", f.base, opener_, HandlerOptions{})) {
    if (!handler_->InitCowDevice() || !handler_->InitializeWorkers()) abort();
    run_ = std::thread([this] { handler_->Start(); });
  }
  ~Device() {
    opener_->removed_ = true;
    kernel_.Remove();
    run_.join();
  }
  // range(1) requests in flight: 1 keeps one worker busy at a time, 4 lets
  // all four work.
  void ReadAll(int in_flight) { ReadWholeDevice(kernel_, f_.bytes, in_flight); }

 private:
  const Fixture& f_;
  torvane::testing::FakeDmUser kernel_;
  std::shared_ptr<FakeChannelOpener> opener_;
  std::shared_ptr<SnapshotHandler> handler_;
  std::thread run_;
};

void BM_SnapshotDevice(benchmark::State& state) {
  const Fixture& f = GetFixture(static_cast<CowCompression>(state.range(0)),
                                static_cast<uint8_t>(state.range(2)), state.range(3) != 0);
  Device device(f);
  for (auto _ : state) device.ReadAll(static_cast<int>(state.range(1)));
  SetBytes(state, f);
}

// The device and its baselines in the same run, interleaved pass by pass
// with the order rotated, so that all see the same machine: the codec alone
// in one thread, the channel alone with as many requests in flight, and a
// plain read of the expected image from a file.
void BM_DeviceAgainstBaselines(benchmark::State& state) {
  const auto c = static_cast<CowCompression>(state.range(0));
  const int in_flight = static_cast<int>(state.range(1));
  const Fixture& f = GetFixture(c, 0, state.range(2) != 0);
  CodecPass codec(c, f);
  std::string image;
  if (!android::base::ReadFileToString(f.expected, &image)) abort();
  MemoryChannel channel(std::move(image));
  Device device(f);
  std::vector<uint8_t> buf(kChunk);
  testing::RunInterleaved(state,
                          {{"device", [&] { return testing::Seconds([&] { device.ReadAll(in_flight); }); }},
                           {"codec", [&] { return testing::Seconds([&] { codec.Run(); }); }},
                           {"channel", [&] { return testing::Seconds([&] { channel.ReadAll(in_flight); }); }},
                           {"plain", [&] { return testing::Seconds([&] { PlainRead(f, &buf); }); }}},
                          static_cast<double>(f.bytes));
}

void Compressions(benchmark::internal::Benchmark* b) {
  for (int c = 0; c <= 4; c++) b->Arg(c);
  b->Unit(benchmark::kMillisecond)->UseRealTime();
}
// (compression, factor): every compression with single-block operations,
// and lz4 and zstd with operations of 16 blocks (64 KiB).
const std::vector<std::pair<int, int>> kLayouts = {{0, 0}, {1, 0}, {2, 0}, {3, 0}, {4, 0}, {3, 4}, {4, 4}};

void CompressionsFactor(benchmark::internal::Benchmark* b) {
  for (auto [c, f] : kLayouts) b->Args({c, f});
  b->Unit(benchmark::kMillisecond)->UseRealTime();
}
// (compression, in flight, factor, mixed): the layouts on text, and every
// compression's single-block operations on mixed data.
void CompressionsInFlight(benchmark::internal::Benchmark* b) {
  for (auto [c, f] : kLayouts) {
    for (int n : {1, 4}) b->Args({c, n, f, 0});
  }
  for (int c = 0; c <= 4; c++) {
    for (int n : {1, 4}) b->Args({c, n, 0, 1});
  }
  b->Unit(benchmark::kMillisecond)->UseRealTime();
}
void CompressionsMixed(benchmark::internal::Benchmark* b) {
  for (int m : {0, 1}) {
    for (int c = 0; c <= 4; c++) b->Args({c, m});
  }
  b->Unit(benchmark::kMillisecond)->UseRealTime();
}

// The table, from the interleaved runs: each device figure against its
// bound (the codec alone for gz, brotli and zstd; the channel alone for
// none and lz4), then against the other baselines.
void PrintTable(const testing::RateReporter& r) {
  testing::PrintRatioHeader();
  for (int m : {0, 1}) {
    for (int c = 0; c <= 4; c++) {
      for (int n : {1, 4}) {
        const bool codec = c == kCowCompressGz || c == kCowCompressBrotli || c == kCowCompressZstd;
        const std::string run = "BM_DeviceAgainstBaselines/" + std::to_string(c) + "/" + std::to_string(n) +
                                "/" + std::to_string(m) + "/iterations:4/manual_time";
        const std::string figure = std::string("read ") + kNames[c] + (m ? " mixed" : " text") + ", " +
                                   std::to_string(n) + " in flight";
        const std::string codec_what = "codec alone, one thread", channel_what = "channel alone (memcpy)";
        testing::PrintInterleavedRow(r, run, figure, "device", codec ? "codec" : "channel",
                                     codec ? codec_what : channel_what);
        testing::PrintInterleavedRow(r, run, figure, "device", codec ? "channel" : "codec",
                                     codec ? channel_what : codec_what);
        testing::PrintInterleavedRow(r, run, figure, "device", "plain", "plain read of a file");
      }
    }
  }
}

BENCHMARK(BM_PlainFile)->Apply(Compressions);
BENCHMARK(BM_DecompressOnly)->Apply(CompressionsFactor);
BENCHMARK(BM_CodecAlone)->Apply(CompressionsMixed);
BENCHMARK(BM_ChannelOnly)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SnapshotDevice)->Apply(CompressionsInFlight);
BENCHMARK(BM_DeviceAgainstBaselines)
    ->ArgsProduct({{kCowCompressNone, kCowCompressGz, kCowCompressBrotli, kCowCompressLz4, kCowCompressZstd},
                   {1, 4},
                   {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(4);

}  // namespace
}  // namespace torvane::snapshot

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  torvane::snapshot::testing::RateReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  torvane::snapshot::PrintTable(reporter);
  benchmark::Shutdown();
  return 0;
}
