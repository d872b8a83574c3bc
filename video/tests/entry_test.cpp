// tvn_pexo_decode end to end: a paged frame through fake page operations to
// NV12 / NV21 bytes and 16-bit words, and the requests it refuses.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "encoder.h"
#include "pexo/pexo_soft_decoder.h"

using pexo_test::FakePager;
using pexo_test::FramePlan;
using pexo_test::Noise;
using pexo_test::PagedFrame;
using pexo_test::Picture;

namespace {

constexpr uint32_t kNV12 = 0x3231564E;  // "NV12"

void SetAddr(pexo_frame_desc& d, const void* p) {
  uint64_t a = reinterpret_cast<uintptr_t>(p);
  d.w[4] = static_cast<uint32_t>(a);
  d.w[5] = static_cast<uint32_t>(a >> 32);
}

struct Request {
  pexo_frame_desc in{}, out{}, rect{};
  std::vector<uint8_t> dst;
  Request(const PagedFrame& f, int width, int height, uint32_t in_depth, uint32_t out_depth,
          uint32_t fourcc) {
    in.w[1] = in_depth;
    SetAddr(in, f.table.data());
    in.w[16] = width;
    in.w[17] = height;
    out.w[0] = fourcc;
    out.w[1] = out_depth;
    out.w[16] = width;   // stride
    out.w[17] = height;  // chroma plane right after the luma
    rect.w[16] = width;
    rect.w[17] = height;
    Resize(static_cast<size_t>(width) * height * 3 / 2 * (out_depth == 8 ? 1 : 2));
  }
  void Resize(size_t n) {
    dst.assign(n, 0xEE);
    SetAddr(out, dst.data());
    out.w[10] = static_cast<uint32_t>(n);
  }
  int Run(FakePager& pager, std::string* log = nullptr) {
    tlqx_page_ops ops = pager.ops();
    testing::internal::CaptureStdout();
    int rc = tvn_pexo_decode(&in, &out, &rect, &ops, &pager);
    std::string l = testing::internal::GetCapturedStdout();
    if (log) *log = l;
    return rc;
  }
};

struct Plan : FramePlan {
  bool Raw(int mbx, int mby) const override { return (mbx + mby) % 3 == 1; }
};

TEST(Entry, SmallFrameToEveryOutputForm) {
  struct Case {
    const char* name;
    int in_depth, out_depth;
    bool nv21;
  };
  const Case cases[] = {
      {"8-bit NV12", 8, 8, false},
      {"8-bit NV21", 8, 8, true},
      {"10-bit to 8-bit NV12", 10, 8, false},
      {"10-bit to 8-bit NV21", 10, 8, true},
      {"10-bit to 16-bit NV12", 10, 10, false},
      {"10-bit to 16-bit NV21", 10, 10, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Picture pic = Noise(80, 10, c.in_depth, 1);
    Plan plan;
    plan.depth = c.in_depth;
    PagedFrame f = pexo_test::BuildPaged(pic, plan);
    FakePager pager;
    pager.frame = &f;
    Request r(f, 80, 10, c.in_depth, c.out_depth, c.nv21 ? PEXO_FOURCC_NV21 : kNV12);
    std::string log;
    ASSERT_EQ(r.Run(pager, &log), 0) << log;
    EXPECT_EQ(r.dst, pexo_test::ExpectedNv(pic, c.in_depth, c.nv21, c.out_depth != 8));
    EXPECT_EQ(pager.calls, (std::vector<std::string>{"map 9 0", "release 9 5", "unmap 7"}));
  }
}

// Solid picture: luma 1023, U 512, V 4; bytes written out by hand.
TEST(Entry, HandCheckedSamples) {
  Picture pic(32, 4);
  std::fill(pic.y.begin(), pic.y.end(), 1023);
  std::fill(pic.u.begin(), pic.u.end(), 512);
  std::fill(pic.v.begin(), pic.v.end(), 4);
  FramePlan plan;
  PagedFrame f = pexo_test::BuildPaged(pic, plan);
  struct Case {
    uint32_t out_depth, fourcc;
    std::vector<uint8_t> luma, chroma;
  };
  const Case cases[] = {
      {8, kNV12, {0xFF, 0xFF}, {0x80, 0x01, 0x80, 0x01}},
      {8, PEXO_FOURCC_NV21, {0xFF, 0xFF}, {0x01, 0x80, 0x01, 0x80}},
      // 16-bit words, little-endian: 0xFFC0; U 0x8000 then V 0x0100 whatever the code.
      {10, kNV12, {0xC0, 0xFF, 0xC0, 0xFF}, {0x00, 0x80, 0x00, 0x01}},
      {10, PEXO_FOURCC_NV21, {0xC0, 0xFF}, {0x00, 0x80, 0x00, 0x01, 0x00, 0x80}},
  };
  for (const auto& c : cases) {
    FakePager pager;
    pager.frame = &f;
    Request r(f, 32, 4, 10, c.out_depth, c.fourcc);
    ASSERT_EQ(r.Run(pager), 0);
    size_t chroma = 32 * 4 * (c.out_depth == 8 ? 1 : 2);
    EXPECT_TRUE(std::equal(c.luma.begin(), c.luma.end(), r.dst.begin()));
    EXPECT_TRUE(std::equal(c.chroma.begin(), c.chroma.end(), r.dst.begin() + chroma));
    EXPECT_EQ(r.dst.size(), chroma * 3 / 2);
  }
}

struct RepeatFirst : FramePlan {
  void Options(int mbx, int mby, pexo_test::CodedOptions* o) const override {
    if (mbx == 0 && mby == 0) o->modes[0] = 5;  // no earlier base: all 0xFFFF
  }
};

TEST(Entry, RepeatWithoutBaseBecomesFullScale) {
  Picture pic = Noise(32, 4, 10, 2);
  RepeatFirst plan;
  PagedFrame f = pexo_test::BuildPaged(pic, plan);
  for (uint32_t depth : {8u, 10u}) {
    FakePager pager;
    pager.frame = &f;
    Request r(f, 32, 4, 10, depth, kNV12);
    ASSERT_EQ(r.Run(pager), 0);
    for (int row = 0; row < 4; row++)
      for (int col = 0; col < 4; col++) {
        if (depth == 8) {
          EXPECT_EQ(r.dst[row * 32 + col], 0xFF);
        } else {
          uint16_t w;
          std::memcpy(&w, &r.dst[(row * 32 + col) * 2], 2);
          EXPECT_EQ(w, 0xFFC0);
        }
      }
  }
}

TEST(Entry, UpwardDepthConversionIsRefused) {
  PagedFrame f;
  FakePager pager;
  Request r(f, 32, 4, 8, 10, kNV12);
  std::string log;
  EXPECT_EQ(r.Run(pager, &log), -1);
  EXPECT_EQ(log, "Unsupports 8bit convert to 10bit.\n");
  EXPECT_TRUE(pager.calls.empty());
}

TEST(Entry, MinimumDestinationSize) {
  // A full-HD frame whose mapping fails: a request that passes the size check reaches map_pages.
  PagedFrame f;
  std::fill(f.table.begin(), f.table.end(), (PagedFrame::kFirstPfn << 10) | 1);
  for (uint32_t depth : {8u, 10u}) {
    uint32_t min = 1920 * 1080 * 3 / (depth == 8 ? 2 : 1);
    for (uint32_t size : {min, min - 1}) {
      SCOPED_TRACE(size);
      FakePager pager;
      pager.frame = &f;
      pager.map_result = -1;
      Request r(f, 1920, 1080, 10, depth, kNV12);
      r.Resize(size);
      std::string log;
      EXPECT_EQ(r.Run(pager, &log), -1);
      if (size == min) {
        EXPECT_EQ(pager.calls.size(), 1u) << log;
      } else {
        EXPECT_EQ(log, "The dst-size:" + std::to_string(size) +
                           " is less than the min-size:" + std::to_string(min) + ".\n");
        EXPECT_TRUE(pager.calls.empty());
      }
    }
  }
}

TEST(Entry, UnsafeRequestsAreRefusedBeforeDecoding) {
  Picture pic = Noise(80, 10, 10, 3);
  Plan plan;
  PagedFrame f = pexo_test::BuildPaged(pic, plan);
  struct Case {
    const char* name;
    std::function<void(Request&)> change;
    std::string line;
  };
  const Case cases[] = {
      // 65536 x 65536 x 3 wraps to 0 in 32 bits.
      {"minimum size overflows 32 bits",
       [](Request& r) {
         r.rect.w[16] = 65536 - 80;
         r.out.w[14] = 80;
         r.rect.w[17] = 0;
         r.out.w[15] = 65536;
       },
       "The dst-size:1200 is less than the min-size:6442450944.\n"},
      {"stride past the destination", [](Request& r) { r.out.w[16] = 200; }, "reaches past the dst-size"},
      {"chroma plane past the destination", [](Request& r) { r.out.w[17] = 2000; },
       "reaches past the dst-size"},
      {"chroma plane over the luma rows", [](Request& r) { r.out.w[17] = 5; }, "overlaps the luma rows"},
      {"rectangle wider than the frame",
       [](Request& r) {
         r.rect.w[16] = 81;
         r.Resize(3000);
       },
       "outside the 80x10 frame"},
      {"rectangle right of the frame",
       [](Request& r) {
         r.rect.w[14] = 2;
         r.Resize(3000);
       },
       "outside the 80x10 frame"},
      {"rectangle taller than the frame",
       [](Request& r) {
         r.rect.w[17] = 11;
         r.Resize(3000);
       },
       "outside the 80x10 frame"},
      // The walk's first pass meets a zero entry of this small frame's table first.
      {"frame beyond the header table",
       [](Request& r) {
         r.in.w[16] = 32 * 4800;
         r.in.w[17] = 64;
       },
       "mmu data error at [3] =0"},
      {"no header table", [](Request& r) { r.in.w[4] = r.in.w[5] = 0; }, "missing header table"},
      {"17-bit input", [](Request& r) { r.in.w[1] = 17; }, "17 bits"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakePager pager;
    pager.frame = &f;
    Request r(f, 80, 10, 10, 8, kNV12);
    c.change(r);
    std::vector<uint8_t> before = r.dst;
    std::string log;
    EXPECT_EQ(r.Run(pager, &log), -1);
    EXPECT_NE(log.find(c.line), std::string::npos) << log;
    EXPECT_TRUE(pager.calls.empty());
    EXPECT_EQ(r.dst, before);
  }
}

TEST(Entry, OddRectangleHeightWritesWholeChromaRowsOnly) {
  Picture pic = Noise(80, 10, 10, 4);
  Plan plan;
  PagedFrame f = pexo_test::BuildPaged(pic, plan);
  FakePager pager;
  pager.frame = &f;
  Request r(f, 80, 10, 10, 8, kNV12);
  r.rect.w[17] = 5;
  ASSERT_EQ(r.Run(pager), 0);
  std::vector<uint8_t> full = pexo_test::ExpectedNv(pic, 10, false, false);
  const size_t chroma = 80 * 10;
  EXPECT_TRUE(std::equal(full.begin(), full.begin() + 80 * 5, r.dst.begin()));  // luma rows 0-4
  EXPECT_EQ(r.dst[80 * 5], 0xEE);                                               // row 5 untouched
  EXPECT_TRUE(std::equal(full.begin() + chroma, full.begin() + chroma + 160,
                         r.dst.begin() + chroma));  // chroma rows 0, 1
  EXPECT_TRUE(std::all_of(r.dst.begin() + chroma + 160, r.dst.end(), [](uint8_t b) { return b == 0xEE; }));
}

TEST(Entry, OffsetsPlaceThePictureInsideALargerDestination) {
  Picture pic = Noise(64, 8, 10, 5);
  Plan plan;
  PagedFrame f = pexo_test::BuildPaged(pic, plan);
  FakePager pager;
  pager.frame = &f;
  Request r(f, 64, 8, 10, 8, kNV12);
  const int stride = 100, ox = 10, oy = 2, crow = 12;
  r.out.w[16] = stride;
  r.out.w[14] = ox;
  r.out.w[15] = oy;
  r.out.w[17] = crow;
  r.Resize(stride * (crow + 1 + 4));
  ASSERT_EQ(r.Run(pager), 0);
  for (int y = 0; y < 8; y++)
    for (int x = 0; x < 64; x++)
      ASSERT_EQ(r.dst[(oy + y) * stride + ox + x], pic.y[y * 64 + x] >> 2) << x << "," << y;
  for (int y = 0; y < 4; y++)
    for (int i = 0; i < 32; i++) {
      ASSERT_EQ(r.dst[(crow + oy / 2 + y) * stride + ox + 2 * i], pic.u[y * 32 + i] >> 2);
      ASSERT_EQ(r.dst[(crow + oy / 2 + y) * stride + ox + 2 * i + 1], pic.v[y * 32 + i] >> 2);
    }
  EXPECT_EQ(r.dst[oy * stride + ox - 1], 0xEE);
  EXPECT_EQ(r.dst[oy * stride + ox + 64], 0xEE);
}

// Rows and offsets count 16-bit units whenever the output depth is not 8,
// but only a 10-bit input gives 16-bit words: any other input writes one
// byte per sample, and the size check counts those bytes.
TEST(Entry, ByteSamplesOnWordRowsAreCountedAsWritten) {
  Picture pic = Noise(64, 8, 8, 6);
  Plan plan;
  plan.depth = 8;
  PagedFrame f = pexo_test::BuildPaged(pic, plan);
  // Luma rows 128 bytes apart, chroma from word row 8: the last byte written
  // ends chroma row 3, at (8 + 3) x 128 + 64; that is less than the two
  // bytes per sample (1536) the check used to count.
  const size_t end = (8 + 3) * 128 + 64;
  for (uint32_t out_depth : {0u, 7u}) {
    for (size_t size : {end, end - 1}) {
      SCOPED_TRACE(std::to_string(out_depth) + " bits, " + std::to_string(size) + " bytes");
      FakePager pager;
      pager.frame = &f;
      Request r(f, 64, 8, 8, out_depth, kNV12);
      r.Resize(size);
      std::string log;
      int rc = r.Run(pager, &log);
      if (size < end) {
        EXPECT_EQ(rc, -1);
        EXPECT_NE(log.find("reaches past the dst-size:" + std::to_string(size)), std::string::npos) << log;
        EXPECT_TRUE(pager.calls.empty());
        continue;
      }
      ASSERT_EQ(rc, 0) << log;
      for (int y = 0; y < 8; y++) {
        for (int x = 0; x < 64; x++) ASSERT_EQ(r.dst[y * 128 + x], pic.y[y * 64 + x]) << x << "," << y;
        if (y < 7) {
          EXPECT_EQ(r.dst[y * 128 + 64], 0xEE);  // the row's second half is not written
        }
      }
      for (int y = 0; y < 4; y++)
        for (int i = 0; i < 32; i++) {
          ASSERT_EQ(r.dst[(8 + y) * 128 + 2 * i], pic.u[y * 32 + i]);
          ASSERT_EQ(r.dst[(8 + y) * 128 + 2 * i + 1], pic.v[y * 32 + i]);
        }
    }
  }
}

TEST(Entry, FrameBeyondTheHeaderTableGetsTheWalksResult) {
  // 4800 x 16 blocks, more than the table's 73728, every entry valid.
  PagedFrame f;
  std::fill(f.table.begin(), f.table.end(), (PagedFrame::kFirstPfn << 10) | 1);
  FakePager pager;
  pager.frame = &f;
  Request r(f, 32 * 4800, 64, 10, 8, kNV12);
  r.rect.w[16] = 32;
  r.rect.w[17] = 4;
  r.Resize(1 << 16);
  std::string log;
  EXPECT_EQ(r.Run(pager, &log), -3);
  EXPECT_EQ(log, "v2_head_buf_pos out of range: pos: 73728, mbx: 4608, mby: 0, v2_mbw: 4800\n");
  EXPECT_TRUE(pager.calls.empty());
  EXPECT_TRUE(std::all_of(r.dst.begin(), r.dst.end(), [](uint8_t b) { return b == 0xEE; }));
}

// An odd-height frame has one chroma row fewer than a rectangle at an odd y
// asks for: its last row is written again there.
TEST(Entry, OddHeightAndOddRectangleYRepeatTheLastChromaRow) {
  Picture pic = Noise(64, 9, 10, 8);
  Plan plan;
  PagedFrame f = pexo_test::BuildPaged(pic, plan);
  FakePager pager;
  pager.frame = &f;
  Request r(f, 64, 9, 10, 8, kNV12);
  r.rect.w[15] = 1;        // rows 1 / 2 = 0 to 10 / 2 - 1 = 4: five chroma rows, the plane has four
  r.Resize(64 * (9 + 5));  // the chroma plane starts at row 9
  std::string log;
  ASSERT_EQ(r.Run(pager, &log), 0) << log;
  for (int y = 0; y < 9; y++)
    for (int x = 0; x < 64; x++) ASSERT_EQ(r.dst[y * 64 + x], pic.y[y * 64 + x] >> 2);
  for (int y = 0; y < 5; y++)
    for (int i = 0; i < 32; i++) {
      int src = y < 4 ? y : 3;
      ASSERT_EQ(r.dst[(9 + y) * 64 + 2 * i], pic.u[src * 32 + i] >> 2) << y;
      ASSERT_EQ(r.dst[(9 + y) * 64 + 2 * i + 1], pic.v[src * 32 + i] >> 2) << y;
    }

  // A one-row frame has no chroma row at all to stand in: refused.
  PagedFrame one;
  std::fill(one.table.begin(), one.table.end(), (PagedFrame::kFirstPfn << 10) | 1);
  FakePager pager1;
  pager1.frame = &one;
  Request r1(one, 32, 1, 10, 8, kNV12);
  r1.rect.w[15] = 1;
  r1.Resize(4096);
  EXPECT_EQ(r1.Run(pager1, &log), -1);
  EXPECT_NE(log.find("needs a chroma row the 1-row frame lacks"), std::string::npos) << log;
  EXPECT_TRUE(pager1.calls.empty());
}

// Resource failures, made real in a forked child whose address space is
// capped (RLIMIT_AS): the decoder must report them instead of success.
// ASan's and TSan's allocators, and qemu-user's own mappings, live in that
// same address space, so those runs cannot cap it.
bool AddressSpaceCapUsable(std::string* why) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  *why = "the sanitizer's allocator reserves the address space a cap would limit";
  return false;
#else
  if (const char* emu = getenv("TORVANE_EMULATOR"); emu != nullptr && *emu != '\0') {
    *why = "under qemu-user the emulator's own mappings share the cap";
    return false;
  }
  return true;
#endif
}

// Where the heap-filling allocations go, so the compiler keeps them.
void* volatile g_sink;

size_t MappedBytes() {
  unsigned long pages = 0;
  if (FILE* f = fopen("/proc/self/statm", "r")) {
    if (fscanf(f, "%lu", &pages) != 1) pages = 0;
    fclose(f);
  }
  return pages * static_cast<size_t>(sysconf(_SC_PAGESIZE));
}

void CapAddressSpace(size_t headroom) {
  rlimit r{};
  r.rlim_cur = r.rlim_max = MappedBytes() + headroom;
  setrlimit(RLIMIT_AS, &r);
}

// Runs body in a forked child and returns its exit code (-1 on time-out or
// a signal). The child writes nothing through gtest.
int InChild(int (*body)(void*), void* arg) {
  fflush(stdout);
  fflush(stderr);
  pid_t pid = fork();
  if (pid == 0) {
    int devnull = open("/dev/null", O_WRONLY);
    if (devnull >= 0) dup2(devnull, 1);
    _exit(body(arg));
  }
  if (pid < 0) return -1;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  int status = 0;
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(Entry, FailedBlockBufferAllocationIsAFailure) {
  std::string why;
  if (!AddressSpaceCapUsable(&why)) GTEST_SKIP() << why;
  Picture pic = Noise(64, 8, 8, 3);
  Plan plan;
  plan.depth = 8;
  static pexo_test::StreamFrame f = pexo_test::BuildStream(pic, plan);
  static std::vector<uint16_t> storage(4 * 64 * 8);
  static uint16_t* planes[4];
  for (int i = 0; i < 4; i++) planes[i] = storage.data() + i * 64 * 8;
  ASSERT_EQ(InChild([](void*) { return decode_frame(planes, f.stream.data(), f.table.data()) == 0 ? 0 : 1; },
                    nullptr),
            0)
      << "the frame must decode without a cap";
  int rc = InChild(
      [](void*) {
        CapAddressSpace(1 << 20);
        // Use up the heap, in big and then small pieces, so that the
        // decoder's own block buffer cannot be had.
        for (size_t size : {size_t{4096}, size_t{32}}) {
          for (int i = 0; i < (1 << 20); i++) {
            void* p = malloc(size);
            if (p == nullptr) break;
            g_sink = p;
          }
        }
        return decode_frame(planes, f.stream.data(), f.table.data()) == -1 ? 0 : 1;
      },
      nullptr);
  EXPECT_EQ(rc, 0) << "decode_frame must return -1 when its block buffer cannot be allocated";
}

TEST(Entry, FailedThreadStartDecodesOnTheCallingThread) {
  std::string why;
  if (!AddressSpaceCapUsable(&why)) GTEST_SKIP() << why;
  Picture pic = Noise(80, 40, 8, 4);
  Plan plan;
  plan.depth = 8;
  static PagedFrame f = pexo_test::BuildPaged(pic, plan);
  static Request* r = new Request(f, 80, 40, 8, 8, kNV12);
  static std::vector<uint8_t> expected = pexo_test::ExpectedNv(pic, 8, false, false);
  ASSERT_EQ(InChild(
                [](void*) {
                  FakePager pager;
                  pager.frame = &f;
                  tlqx_set_decode_threads(8);
                  return r->Run(pager) == 0 && r->dst == expected ? 0 : 1;
                },
                nullptr),
            0)
      << "the frame must decode without a cap";
  int rc = InChild(
      [](void*) {
        // A stack bigger than any glibc keeps cached from earlier threads,
        // so each thread start needs a new mapping, which the cap refuses.
        pthread_attr_t attr;
        pthread_attr_init(&attr);
        pthread_attr_setstacksize(&attr, 256u << 20);
        pthread_setattr_default_np(&attr);
        CapAddressSpace(16u << 20);
        pthread_t t;
        if (pthread_create(
                &t, nullptr, [](void*) -> void* { return nullptr; }, nullptr) == 0)
          return 2;
        FakePager pager;
        pager.frame = &f;
        tlqx_set_decode_threads(8);
        return r->Run(pager) == 0 && r->dst == expected ? 0 : 1;
      },
      nullptr);
  EXPECT_NE(rc, 2) << "the cap must keep threads from starting";
  EXPECT_EQ(rc, 0) << "tvn_pexo_decode must decode on the calling thread when no thread can start";
}

}  // namespace
