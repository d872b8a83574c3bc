// Merge throughput of a 256 MiB snapshot device (ordered copy windows and
// replace operations, per compression), next to a plain copy of the same
// bytes with fsync in the same run; and the time from a SIGKILL in the
// middle of a merge to the resumed merge's completion.
#include <android-base/file.h>
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <torvane/testing/child_process.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <thread>

#include "handler/snapshot_handler.h"
#include "snapshot/testing/bench_rates.h"
#include "snapshot/testing/cow_writer.h"
#include "snapshot/testing/image_model.h"
#include "snapshot/testing/recording_block_server.h"

namespace torvane::snapshot {
namespace {

using testing::CowWriter;
using testing::CowWriterOptions;
using testing::MakeBlocks;

// 256 MiB, or BENCH_DEVICE_MIB.
uint64_t DeviceBlocks() {
  const char* e = getenv("BENCH_DEVICE_MIB");
  return (e ? strtoull(e, nullptr, 10) : 256) << 8;
}
const char* const kNames[] = {"none", "gz", "brotli", "lz4", "zstd"};

// A folder on a real disk (BENCH_DIR, else /var/tmp: fsync must reach a
// medium), removed at exit.
std::string Dir() {
  struct Folder {
    std::string path;
    Folder() {
      std::string t =
          std::string(getenv("BENCH_DIR") ? getenv("BENCH_DIR") : "/var/tmp") + "/merge_bench.XXXXXX";
      if (!mkdtemp(t.data())) abort();
      path = t;
    }
    ~Folder() {
      std::error_code ec;
      std::filesystem::remove_all(path, ec);
    }
  };
  static Folder folder;
  return folder.path;
}

// Per compression: a base device of random bytes and a COW file whose first
// eighth is copies (moving blocks down by one, in windows), the rest replace
// operations of compressible data.
struct Fixture {
  std::string cow, base, base_bytes, expected;
};

const Fixture& GetFixture(CowCompression c) {
  static std::map<int, Fixture> cache;
  auto it = cache.find(c);
  if (it != cache.end()) return it->second;
  const uint64_t blocks = DeviceBlocks();
  Fixture f;
  f.base_bytes = MakeBlocks(0, blocks, 1, false);
  CowWriterOptions o;
  o.version = 3;
  o.compression = c;
  o.compression_level = 1;
  o.max_compression_factor = 2;
  o.buffer_size = 2 * 1024 * 1024;
  CowWriter w(o);
  const uint64_t copies = blocks / 8;
  std::vector<uint32_t> seq;
  for (uint64_t k = copies; k >= 1; k--) seq.push_back(static_cast<uint32_t>(k));
  w.AddSequence(seq);
  for (uint64_t k = copies; k >= 1; k--) w.AddCopy(k, k - 1);
  w.AddReplace(copies + 1, MakeBlocks(copies + 1, blocks - copies - 1, 2, true));
  testing::ImageModel model(f.base_bytes);
  model.Apply(w.ops());
  f.expected = model.image();
  f.cow = Dir() + "/cow-" + kNames[c];
  f.base = Dir() + "/base";
  if (!w.WriteToFile(f.cow)) abort();
  return cache.emplace(c, std::move(f)).first->second;
}

void Reset(const Fixture& f, const std::string& cow_copy) {
  std::string cow;
  android::base::ReadFileToString(f.cow, &cow);
  android::base::WriteStringToFile(cow, cow_copy);
  android::base::WriteStringToFile(f.base_bytes, f.base);
  sync();
}

bool MergeOnce(const Fixture& f, const std::string& cow, bool uring) {
  HandlerOptions options;
  options.use_iouring = uring;
  auto opener = std::make_shared<testing::RecordingOpener>();
  auto h = std::make_shared<SnapshotHandler>(cow, f.base, "system_b", f.base, opener, options);
  if (!h->InitCowDevice() || !h->InitializeWorkers()) return false;
  std::thread t([h] { h->Start(); });
  h->InitiateMerge();
  while (h->GetMergeStatus() == "snapshot-merge") std::this_thread::sleep_for(std::chrono::milliseconds(1));
  const bool ok = h->GetMergeStatus() == "snapshot-merge-complete";
  opener->Remove();
  t.join();
  h->UnmapBufferRegion();
  return ok;
}

void BM_Merge(benchmark::State& state) {
  const auto c = static_cast<CowCompression>(state.range(0));
  const bool uring = state.range(1) != 0;
  const Fixture& f = GetFixture(c);
  const std::string cow = Dir() + "/cow-run";
  for (auto _ : state) {
    state.PauseTiming();
    Reset(f, cow);
    state.ResumeTiming();
    if (!MergeOnce(f, cow, uring)) state.SkipWithError("merge failed");
  }
  std::string base;
  android::base::ReadFileToString(f.base, &base);
  if (base != f.expected) state.SkipWithError("base differs from the expected image");
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.expected.size()));
  state.SetLabel(std::string(kNames[c]) + (uring ? " io_uring" : " sync"));
}

// The same bytes written to a file in 1 MiB writes, then fsync.
void BM_PlainCopyFsync(benchmark::State& state) {
  const Fixture& f = GetFixture(kCowCompressNone);
  const std::string out = Dir() + "/copy";
  for (auto _ : state) {
    state.PauseTiming();
    unlink(out.c_str());
    int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    state.ResumeTiming();
    for (size_t off = 0; off < f.expected.size(); off += 1 << 20) {
      const size_t n = std::min<size_t>(1 << 20, f.expected.size() - off);
      if (pwrite(fd, f.expected.data() + off, n, static_cast<off_t>(off)) != static_cast<ssize_t>(n)) abort();
    }
    fsync(fd);
    close(fd);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.expected.size()));
}

// The same bytes written in place over the base (as a merge writes), in
// 1 MiB writes, then one fsync: the baseline of the merge.
void BM_InPlaceOverwrite(benchmark::State& state) {
  const Fixture& f = GetFixture(kCowCompressNone);
  for (auto _ : state) {
    state.PauseTiming();
    android::base::WriteStringToFile(f.base_bytes, f.base);
    sync();
    int fd = open(f.base.c_str(), O_WRONLY | O_CLOEXEC);
    state.ResumeTiming();
    for (size_t off = 0; off < f.expected.size(); off += 1 << 20) {
      const size_t n = std::min<size_t>(1 << 20, f.expected.size() - off);
      if (pwrite(fd, f.expected.data() + off, n, static_cast<off_t>(off)) != static_cast<ssize_t>(n)) abort();
    }
    fsync(fd);
    close(fd);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.expected.size()));
}

// The merge protocol's own I/O with no decoding: 1 MiB writes in place and,
// per commit (256 operations of this fixture's 4-block replace operations:
// 4 MiB), fsync of the base, the 8-byte commit into the mapped header and its
// msync - what a merge of this device cannot go below.
void BM_ProtocolFloor(benchmark::State& state) {
  const Fixture& f = GetFixture(kCowCompressNone);
  const std::string cow = Dir() + "/cow-run";
  for (auto _ : state) {
    state.PauseTiming();
    Reset(f, cow);
    int fd = open(f.base.c_str(), O_WRONLY | O_CLOEXEC);
    int cow_fd = open(cow.c_str(), O_RDWR | O_CLOEXEC);
    void* header = mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED, cow_fd, 0);
    if (fd < 0 || cow_fd < 0 || header == MAP_FAILED) abort();
    state.ResumeTiming();
    uint64_t merged = 0;
    for (size_t off = 0; off < f.expected.size(); off += 1 << 20) {
      const size_t n = std::min<size_t>(1 << 20, f.expected.size() - off);
      if (pwrite(fd, f.expected.data() + off, n, static_cast<off_t>(off)) != static_cast<ssize_t>(n)) abort();
      merged += n / kBlockSize;
      if (merged % 1024 == 0 || off + n == f.expected.size()) {
        fsync(fd);
        memcpy(static_cast<uint8_t*>(header) + kNumMergeOpsOffset, &merged, sizeof merged);
        msync(header, 4096, MS_SYNC);
      }
    }
    state.PauseTiming();
    munmap(header, 4096);
    close(cow_fd);
    close(fd);
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.expected.size()));
}

// Ordered operations only, 4096 of them over a 64 MiB device: a shift chain
// (k <- k - 1, merged from the top down: every block is the next one's
// source) or random copies (random targets, each source a block no earlier
// operation wrote). With a scratch area each 2 MiB window is one commit;
// without one, a window is cut into batches a crash can redo, each
// committed (fsync of the base and the COW file) on its own.
struct OrderedFixture {
  std::string cow, base_bytes, expected;
};

const OrderedFixture& GetOrderedFixture(bool random, bool scratch) {
  static std::map<int, OrderedFixture> cache;
  const int key = (random ? 2 : 0) + (scratch ? 1 : 0);
  auto it = cache.find(key);
  if (it != cache.end()) return it->second;
  constexpr uint64_t kBlocks = 16384, kOps = 4096;
  OrderedFixture f;
  f.base_bytes = MakeBlocks(0, kBlocks, 3, false);
  CowWriterOptions o;
  o.version = 3;
  o.buffer_size = scratch ? 2 * 1024 * 1024 : 0;
  CowWriter w(o);
  std::vector<std::pair<uint32_t, uint32_t>> ops;  // (target, source) in merge order
  if (!random) {
    for (uint32_t k = kOps; k >= 1; k--) ops.emplace_back(k, k - 1);
  } else {
    std::mt19937 rng(5);
    std::vector<bool> written(kBlocks);
    while (ops.size() < kOps) {
      const uint32_t t = rng() % kBlocks, src = rng() % kBlocks;
      if (written[t] || written[src] || t == src) continue;
      written[t] = true;
      ops.emplace_back(t, src);
    }
  }
  std::vector<uint32_t> seq;
  for (auto& [t, src] : ops) seq.push_back(t);
  w.AddSequence(seq);
  for (auto& [t, src] : ops) w.AddCopy(t, src);
  testing::ImageModel model(f.base_bytes);
  model.Apply(w.ops());
  f.expected = model.image();
  f.cow = Dir() + "/cow-ordered-" + std::to_string(key);
  if (!w.WriteToFile(f.cow)) abort();
  return cache.emplace(key, std::move(f)).first->second;
}

void BM_OrderedMerge(benchmark::State& state) {
  const bool random = state.range(0) != 0, scratch = state.range(1) != 0;
  const OrderedFixture& of = GetOrderedFixture(random, scratch);
  Fixture f;
  f.cow = of.cow;
  f.base = Dir() + "/base-ordered";
  f.base_bytes = of.base_bytes;
  const std::string cow = Dir() + "/cow-run";
  for (auto _ : state) {
    state.PauseTiming();
    Reset(f, cow);
    state.ResumeTiming();
    if (!MergeOnce(f, cow, false)) state.SkipWithError("merge failed");
  }
  std::string base;
  android::base::ReadFileToString(f.base, &base);
  if (base != of.expected) state.SkipWithError("base differs from the expected image");
  state.SetLabel(std::string(random ? "random copies" : "shift chain") +
                 (scratch ? ", scratch area" : ", no scratch area (batches)"));
}

// A merge killed half-way (by time) and finished by a fresh process: the
// time of the resumed run, from its start to completion.
void BM_ResumeAfterSigkill(benchmark::State& state) {
  const Fixture& f = GetFixture(kCowCompressLz4);
  const std::string cow = Dir() + "/cow-run";
  auto run = [&](std::chrono::milliseconds kill_after) {
    torvane::testing::ChildProcess child;
    if (!child.Start(MERGE_CHILD_PATH, {cow, f.base, "sync"})) abort();
    if (kill_after.count() > 0) {
      std::this_thread::sleep_for(kill_after);
      child.Signal(SIGKILL);
    }
    return child.WaitExit(std::chrono::minutes(5)).value_or(99);
  };
  Reset(f, cow);
  auto start = std::chrono::steady_clock::now();
  if (run({}) != 0) abort();
  const auto whole =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  for (auto _ : state) {
    state.PauseTiming();
    Reset(f, cow);
    run(whole / 2);
    state.ResumeTiming();
    if (run({}) != 0) state.SkipWithError("resumed merge failed");
  }
  state.counters["whole_merge_ms"] = static_cast<double>(whole.count());
}

BENCHMARK(BM_PlainCopyFsync)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_InPlaceOverwrite)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_ProtocolFloor)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_Merge)
    ->ArgsProduct({{kCowCompressNone, kCowCompressGz, kCowCompressBrotli, kCowCompressLz4, kCowCompressZstd},
                   {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(2);
BENCHMARK(BM_OrderedMerge)
    ->ArgsProduct({{0, 1}, {1, 0}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);
BENCHMARK(BM_ResumeAfterSigkill)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

// The table: each merge against the in-place overwrite of the same bytes and
// against the protocol floor.
void PrintTable(const testing::RateReporter& r) {
  testing::PrintRatioHeader();
  for (int u : {0, 1}) {
    for (int c = 0; c <= 4; c++) {
      const std::string merge =
          "BM_Merge/" + std::to_string(c) + "/" + std::to_string(u) + "/iterations:2/real_time";
      const std::string figure = std::string("merge ") + kNames[c] + (u ? " io_uring" : " sync");
      testing::PrintRatioRow(figure, r.Rate(merge), r.Rate("BM_InPlaceOverwrite/iterations:3/real_time"),
                             "in-place overwrite, one fsync");
      testing::PrintRatioRow(figure, r.Rate(merge), r.Rate("BM_ProtocolFloor/iterations:3/real_time"),
                             "protocol floor");
    }
  }
}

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
