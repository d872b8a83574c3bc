// Merge throughput of a 256 MiB snapshot device (ordered copy windows and
// replace operations, per compression), interleaved pass by pass with its
// baselines: the same bytes overwritten in place with one fsync, and the
// protocol floor (the merge's own writes and flushes, recorded from a merge,
// replayed with no decoding). Also ordered merges with and without a
// scratch area, and the time from a SIGKILL in the middle of a merge to the
// resumed merge's completion.
#include <android-base/file.h>
#include <android-base/unique_fd.h>
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <torvane/testing/child_process.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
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

// The merge's own writes and flushes, recorded from a merge: this program
// defines pwrite64, fsync and msync (each passes the call on to the
// C library's), and while a recording is on, the writes and fsyncs on the
// base or the COW file and the msyncs of the handler's mapping are kept in
// the order they happened. With each msync go the values a merge stores
// through the mapping before it (the commit counter, the scratch state).
struct IoStep {
  enum Kind { kWrite, kFsync, kMsync } kind;
  bool cow;  // on the COW file, else the base
  uint64_t offset = 0, size = 0;
  uint64_t merged = 0;  // msync: the counter and state byte in the mapping
  uint8_t state = 0;
};

class IoRecorder {
 public:
  static IoRecorder& Get() {
    static IoRecorder r;
    return r;
  }
  void Start(const std::string& base, const std::string& cow, SnapshotHandler* h) {
    std::lock_guard<std::mutex> lock(mu_);
    struct stat b, c;
    if (stat(base.c_str(), &b) != 0 || stat(cow.c_str(), &c) != 0) abort();
    base_ = {b.st_dev, b.st_ino};
    cow_ = {c.st_dev, c.st_ino};
    map_ = h->GetMappedAddr();
    map_size_ = h->GetBufferMetadataOffset() - 1 + kScratchMapSize;
    state_offset_ = static_cast<size_t>(h->GetBufferState() - map_);
    steps_.clear();
    on_ = true;
  }
  std::vector<IoStep> Stop() {
    std::lock_guard<std::mutex> lock(mu_);
    on_ = false;
    return std::move(steps_);
  }
  size_t state_offset() const { return state_offset_; }

  void Write(int fd, uint64_t offset, uint64_t size) { Add(fd, IoStep::kWrite, offset, size); }
  void Fsync(int fd) { Add(fd, IoStep::kFsync, 0, 0); }
  void Msync(const void* addr, size_t len) {
    if (!on_) return;
    std::lock_guard<std::mutex> lock(mu_);
    const uint8_t* p = static_cast<const uint8_t*>(addr);
    if (!on_ || p < map_ || p >= map_ + map_size_) return;
    IoStep s{IoStep::kMsync, true, static_cast<uint64_t>(p - map_), len};
    memcpy(&s.merged, map_ + kNumMergeOpsOffset, sizeof s.merged);
    s.state = map_[state_offset_];
    steps_.push_back(s);
  }

 private:
  using FileId = std::pair<dev_t, ino_t>;
  void Add(int fd, IoStep::Kind kind, uint64_t offset, uint64_t size) {
    if (!on_) return;
    struct stat st;
    if (fstat(fd, &st) != 0) return;
    const FileId id{st.st_dev, st.st_ino};
    std::lock_guard<std::mutex> lock(mu_);
    if (on_ && (id == base_ || id == cow_)) steps_.push_back({kind, id == cow_, offset, size});
  }
  std::mutex mu_;
  std::atomic<bool> on_{false};
  FileId base_, cow_;
  const uint8_t* map_ = nullptr;
  size_t map_size_ = 0, state_offset_ = 0;
  std::vector<IoStep> steps_;
};

bool MergeOnce(const Fixture& f, const std::string& cow, bool uring, std::vector<IoStep>* trace = nullptr) {
  HandlerOptions options;
  options.use_iouring = uring;
  auto opener = std::make_shared<testing::RecordingOpener>();
  auto h = std::make_shared<SnapshotHandler>(cow, f.base, "system_b", f.base, opener, options);
  if (!h->InitCowDevice() || !h->InitializeWorkers()) return false;
  if (trace) IoRecorder::Get().Start(f.base, cow, h.get());
  std::thread t([h] { h->Start(); });
  h->InitiateMerge();
  while (h->GetMergeStatus() == "snapshot-merge") std::this_thread::sleep_for(std::chrono::milliseconds(1));
  const bool ok = h->GetMergeStatus() == "snapshot-merge-complete";
  if (trace) *trace = IoRecorder::Get().Stop();
  opener->Remove();
  t.join();
  h->UnmapBufferRegion();
  return ok;
}

// One merge from a fresh COW file and base.
double TimedMerge(const Fixture& f, const std::string& cow, bool uring) {
  Reset(f, cow);
  bool ok = false;
  const double s = testing::Seconds([&] { ok = MergeOnce(f, cow, uring); });
  if (!ok) abort();
  return s;
}

// The same bytes written in place over the base (as a merge writes), in
// 1 MiB writes, then one fsync.
double TimedOverwrite(const Fixture& f) {
  android::base::WriteStringToFile(f.base_bytes, f.base);
  sync();
  android::base::unique_fd fd(open(f.base.c_str(), O_WRONLY | O_CLOEXEC));
  if (fd < 0) abort();
  return testing::Seconds([&] {
    for (size_t off = 0; off < f.expected.size(); off += 1 << 20) {
      const size_t n = std::min<size_t>(1 << 20, f.expected.size() - off);
      if (pwrite(fd.get(), f.expected.data() + off, n, static_cast<off_t>(off)) != static_cast<ssize_t>(n))
        abort();
    }
    fsync(fd.get());
  });
}

// The protocol floor: a merge's recorded writes and flushes replayed in
// their order, with no reading or decoding: the base's writes with the
// expected image's bytes at the same offsets, the scratch area's with bytes
// of the same size, each msync after the same stores into the mapping.
double TimedFloor(const Fixture& f, const std::string& cow, const std::vector<IoStep>& trace) {
  Reset(f, cow);
  android::base::unique_fd base(open(f.base.c_str(), O_WRONLY | O_CLOEXEC));
  android::base::unique_fd cow_fd(open(cow.c_str(), O_RDWR | O_CLOEXEC));
  const size_t state_offset = IoRecorder::Get().state_offset();
  size_t map_size = state_offset + 1;
  for (const IoStep& s : trace) {
    if (s.kind == IoStep::kMsync) map_size = std::max<size_t>(map_size, s.offset + s.size);
  }
  void* map = mmap(nullptr, map_size, PROT_READ | PROT_WRITE, MAP_SHARED, cow_fd.get(), 0);
  if (base < 0 || cow_fd < 0 || map == MAP_FAILED) abort();
  uint8_t* mapped = static_cast<uint8_t*>(map);
  static const std::string filler(kScratchMapSize, 'x');
  const double s = testing::Seconds([&] {
    for (const IoStep& step : trace) {
      const int fd = step.cow ? cow_fd.get() : base.get();
      switch (step.kind) {
        case IoStep::kWrite: {
          if (step.cow && step.size > filler.size()) abort();
          const char* data = step.cow ? filler.data() : f.expected.data() + step.offset;
          if (pwrite(fd, data, step.size, static_cast<off_t>(step.offset)) != static_cast<ssize_t>(step.size))
            abort();
          break;
        }
        case IoStep::kFsync:
          fsync(fd);
          break;
        case IoStep::kMsync:
          if (memcmp(mapped + kNumMergeOpsOffset, &step.merged, sizeof step.merged) != 0)
            memcpy(mapped + kNumMergeOpsOffset, &step.merged, sizeof step.merged);
          if (mapped[state_offset] != step.state) mapped[state_offset] = step.state;
          msync(mapped + step.offset, step.size, MS_SYNC);
          break;
      }
    }
  });
  munmap(map, map_size);
  return s;
}

// The merge worker and the read-ahead run at nice 10 (the worker's
// property default, the read-ahead's fixed value); on a loaded machine a
// baseline at nice 0 would measure the scheduler, so the baselines run on a
// thread at the same priority.
constexpr int kMergeNice = 10;
double AtMergePriority(const std::function<double()>& fn) {
  double s = 0;
  std::thread t([&] {
    if (!SetThreadPriority(kMergeNice)) abort();
    s = fn();
  });
  t.join();
  return s;
}

// Per compression and I/O mode: the merge, the in-place overwrite and the
// protocol floor interleaved pass by pass in the same run. The floor is
// recorded from a synchronous merge of the same device (an io_uring merge
// makes the same writes and flushes, its ordered ones through the ring).
void BM_Merge(benchmark::State& state) {
  const auto c = static_cast<CowCompression>(state.range(0));
  const bool uring = state.range(1) != 0;
  const Fixture& f = GetFixture(c);
  const std::string cow = Dir() + "/cow-run";
  std::vector<IoStep> trace;
  Reset(f, cow);
  if (!MergeOnce(f, cow, false, &trace)) {
    state.SkipWithError("merge failed");
    return;
  }
  testing::RunInterleaved(
      state,
      {{"merge", [&] { return TimedMerge(f, cow, uring); }},
       {"overwrite", [&] { return AtMergePriority([&] { return TimedOverwrite(f); }); }},
       {"floor", [&] { return AtMergePriority([&] { return TimedFloor(f, cow, trace); }); }}},
      static_cast<double>(f.expected.size()));
  Reset(f, cow);
  if (!MergeOnce(f, cow, uring)) state.SkipWithError("merge failed");
  std::string base;
  android::base::ReadFileToString(f.base, &base);
  if (base != f.expected) state.SkipWithError("base differs from the expected image");
  size_t writes = 0, flushes = 0;
  for (const IoStep& s : trace) (s.kind == IoStep::kWrite ? writes : flushes)++;
  state.counters["floor_writes"] = static_cast<double>(writes);
  state.counters["floor_flushes"] = static_cast<double>(flushes);
  state.SetLabel(std::string(kNames[c]) + (uring ? " io_uring" : " sync"));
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

BENCHMARK(BM_Merge)
    ->ArgsProduct({{kCowCompressNone, kCowCompressGz, kCowCompressBrotli, kCowCompressLz4, kCowCompressZstd},
                   {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(3);
BENCHMARK(BM_OrderedMerge)
    ->ArgsProduct({{0, 1}, {1, 0}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);
BENCHMARK(BM_ResumeAfterSigkill)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

// The table: each merge against the in-place overwrite of the same bytes and
// against the protocol floor, measured interleaved with it.
void PrintTable(const testing::RateReporter& r) {
  testing::PrintRatioHeader();
  for (int u : {0, 1}) {
    for (int c = 0; c <= 4; c++) {
      const std::string run =
          "BM_Merge/" + std::to_string(c) + "/" + std::to_string(u) + "/iterations:3/manual_time";
      const std::string figure = std::string("merge ") + kNames[c] + (u ? " io_uring" : " sync");
      testing::PrintInterleavedRow(r, run, figure, "merge", "overwrite", "in-place overwrite, one fsync");
      testing::PrintInterleavedRow(r, run, figure, "merge", "floor", "protocol floor");
      // What the protocol's flushes alone leave of the overwrite's speed.
      testing::PrintRatioRow(std::string("floor of ") + kNames[c] + (u ? " io_uring" : " sync"),
                             r.Counter(run, "floor"), r.Counter(run, "overwrite"),
                             "in-place overwrite, one fsync (floor against it)");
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

// The recording hooks of IoRecorder: the C library's calls, seen first
// (pwrite is pwrite64 here: the tree builds with 64-bit file offsets).
extern "C" {
ssize_t pwrite64(int fd, const void* buf, size_t n, off64_t offset) {
  static auto real =
      reinterpret_cast<ssize_t (*)(int, const void*, size_t, off64_t)>(dlsym(RTLD_NEXT, "pwrite64"));
  const ssize_t r = real(fd, buf, n, offset);
  if (r > 0)
    torvane::snapshot::IoRecorder::Get().Write(fd, static_cast<uint64_t>(offset), static_cast<uint64_t>(r));
  return r;
}
int fsync(int fd) {
  static auto real = reinterpret_cast<int (*)(int)>(dlsym(RTLD_NEXT, "fsync"));
  const int r = real(fd);
  if (r == 0) torvane::snapshot::IoRecorder::Get().Fsync(fd);
  return r;
}
int msync(void* addr, size_t len, int flags) {
  static auto real = reinterpret_cast<int (*)(void*, size_t, int)>(dlsym(RTLD_NEXT, "msync"));
  const int r = real(addr, len, flags);
  if (r == 0) torvane::snapshot::IoRecorder::Get().Msync(addr, len);
  return r;
}
}
