// 3840 x 2160 10-bit frame (made by the test encoder, a mix of raw and coded
// blocks over flat, gradient, textured and noisy areas) decoded to NV12 bytes
// and to 16-bit words on 1, 2, 4 and 8 walk threads (0: the library's own
// choice), next to memcpy of the same output size. x_memcpy is the output
// rate as a share of memcpy's, both measured in the same run.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "encoder.h"
#include "pexo/pexo_soft_decoder.h"

namespace {

constexpr int kW = 3840, kH = 2160;

pexo_test::Picture MakePicture() {
  pexo_test::Picture p(kW, kH);
  std::mt19937 rng(42);
  auto sample = [&](int x, int y, int plane) -> uint16_t {
    int tile = (x / 96 + 3 * (y / 48) + plane) % 8;
    double v;
    switch (tile) {
      case 0:
      case 1:
        v = 300 + plane * 50;
        break;  // flat
      case 2:
      case 3:
        v = 100 + (x + 2 * y) % 800;
        break;  // gradient
      case 4:
      case 5:
        v = 512 + 200 * std::sin(x * 0.21) * std::cos(y * 0.17);
        break;  // texture
      case 6:
        v = 480 + static_cast<int>(rng() % 17);
        break;  // sensor noise
      default:
        v = static_cast<int>(rng() % 1024);
        break;  // detail beyond coding
    }
    return static_cast<uint16_t>(std::clamp(static_cast<int>(v), 0, 1023));
  };
  for (int y = 0; y < kH; y++)
    for (int x = 0; x < kW; x++) p.y[y * kW + x] = sample(x, y, 0);
  for (int y = 0; y < kH / 2; y++)
    for (int x = 0; x < kW / 2; x++) {
      p.u[y * (kW / 2) + x] = sample(2 * x, 2 * y, 1);
      p.v[y * (kW / 2) + x] = sample(2 * x, 2 * y, 2);
    }
  return p;
}

// Blocks over the full-range noise tiles are stored raw, the rest coded.
struct BenchPlan : pexo_test::FramePlan {
  bool Raw(int mbx, int mby) const override { return ((mbx * 32) / 96 + 3 * ((mby * 4) / 48)) % 8 == 7; }
};

struct Pager {
  const pexo_test::PagedFrame* f;
};

long Map(void* ctx, uint64_t* uaddr, const uint64_t* pfn, uint32_t count, uint32_t) {
  auto* p = static_cast<Pager*>(ctx);
  for (uint32_t k = 0; k < count; k++)
    uaddr[k] = reinterpret_cast<uintptr_t>(p->f->pages.data() +
                                           (pfn[k] - pexo_test::PagedFrame::kFirstPfn) * TLQX_PAGE_SIZE);
  return 0;
}
void Release(void*, const uint64_t*, uint32_t, int) {}
void Unmap(void*, uintptr_t, long) {}

const pexo_test::PagedFrame& Frame() {
  static const pexo_test::PagedFrame f = [] {
    pexo_test::Picture p = MakePicture();
    BenchPlan plan;
    return pexo_test::BuildPaged(p, plan);
  }();
  return f;
}

// Built before the timings start.
const pexo_test::PagedFrame& g_frame = Frame();

void SetAddr(pexo_frame_desc& d, const void* p) {
  uint64_t a = reinterpret_cast<uintptr_t>(p);
  d.w[4] = static_cast<uint32_t>(a);
  d.w[5] = static_cast<uint32_t>(a >> 32);
}

size_t OutSize(int out_depth) { return size_t(kW) * kH * 3 / 2 * (out_depth == 8 ? 1 : 2); }

tlqx_page_ops PagerOps() {
  tlqx_page_ops ops{};
  ops.map_pages = Map;
  ops.release_pages = Release;
  ops.unmap_pages = Unmap;
  return ops;
}

// Runs `once` for every iteration, each followed by a memcpy of `out_bytes`
// (into `out`, from a buffer of its own), so that both meet the same machine;
// reports frames, bytes, and the output rate against memcpy's.
template <typename F>
void Timed(benchmark::State& state, void* out, size_t out_bytes, F once) {
  using Clock = std::chrono::steady_clock;
  const int threads = static_cast<int>(state.range(0));
  tlqx_set_decode_threads(threads);
  std::vector<uint8_t> src(out_bytes, 1);
  double decode = 0, copy = 0;
  for (auto _ : state) {
    auto start = Clock::now();
    if (!once()) state.SkipWithError("decode failed");
    auto mid = Clock::now();
    state.PauseTiming();
    std::memcpy(out, src.data(), out_bytes);
    benchmark::ClobberMemory();
    auto end = Clock::now();
    state.ResumeTiming();
    decode += std::chrono::duration<double>(mid - start).count();
    copy += std::chrono::duration<double>(end - mid).count();
  }
  tlqx_set_decode_threads(0);
  double n = static_cast<double>(state.iterations());
  state.SetItemsProcessed(state.iterations());  // frames
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(out_bytes));
  state.counters["memcpy_ms"] = copy / n * 1e3;
  state.counters["x_memcpy"] = copy / decode;
}

void Decode(benchmark::State& state, int out_depth) {
  const pexo_test::PagedFrame& f = g_frame;
  std::vector<uint8_t> dst(OutSize(out_depth));
  pexo_frame_desc in{}, out{}, rect{};
  in.w[1] = 10;
  SetAddr(in, f.table.data());
  in.w[16] = kW;
  in.w[17] = kH;
  out.w[0] = 0x3231564E;
  out.w[1] = out_depth;
  SetAddr(out, dst.data());
  out.w[10] = static_cast<uint32_t>(dst.size());
  out.w[16] = kW;
  out.w[17] = kH;
  rect.w[16] = kW;
  rect.w[17] = kH;
  Pager pager{&f};
  tlqx_page_ops ops = PagerOps();
  Timed(state, dst.data(), dst.size(), [&] {
    int rc = tvn_pexo_decode(&in, &out, &rect, &ops, &pager);
    benchmark::DoNotOptimize(dst.data());
    return rc == 0;
  });
  state.counters["compressed_MB"] = double(f.pages.size()) / 1e6;
}

// The block walk alone, into the 16-bit sample planes (one buffer, so that
// the baseline copies all of them).
void Walk(benchmark::State& state) {
  const pexo_test::PagedFrame& f = g_frame;
  const size_t luma = size_t(kW) * kH;
  std::vector<uint16_t> samples(luma * 3 / 2);
  uint16_t* planes[4] = {samples.data(), samples.data() + luma, samples.data() + luma * 5 / 4, nullptr};
  Pager pager{&f};
  tlqx_page_ops ops = PagerOps();
  Timed(state, samples.data(), samples.size() * sizeof(uint16_t), [&] {
    int rc = torvne_fbc_decode_vframe(planes, f.table.data(), kW, kH, 3, 1, 10, 1, &ops, &pager);
    benchmark::DoNotOptimize(samples.data());
    return rc == 0;
  });
}

void Memcpy(benchmark::State& state, int out_depth) {
  std::vector<uint8_t> src(OutSize(out_depth), 1), dst(OutSize(out_depth));
  for (auto _ : state) {
    std::memcpy(dst.data(), src.data(), src.size());
    benchmark::DoNotOptimize(dst.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(dst.size()));
}

// With --benchmark_repetitions, the fastest repetition is the figure least
// disturbed by whatever else runs on the machine.
double Fastest(const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }

void Threads(benchmark::internal::Benchmark* b) {
  b->ArgName("threads")->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
  b->ComputeStatistics("min", Fastest);
}

BENCHMARK_CAPTURE(Decode, nv12_8bit, 8)->Apply(Threads);
BENCHMARK_CAPTURE(Memcpy, nv12_8bit_size, 8)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->ComputeStatistics("min", Fastest);
BENCHMARK_CAPTURE(Decode, nv12_16bit, 10)->Apply(Threads);
BENCHMARK_CAPTURE(Memcpy, nv12_16bit_size, 10)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->ComputeStatistics("min", Fastest);
BENCHMARK(Walk)->Apply(Threads);

}  // namespace

BENCHMARK_MAIN();
