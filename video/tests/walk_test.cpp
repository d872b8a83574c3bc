// The block walks on several threads give what the walk on the calling
// thread alone gives: planes, picture, lines in block order, result and the
// workspace sblk, for clean and hostile frames, with failing blocks early
// and late, at odd sizes. So do the block readers with every field checked.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "encoder.h"
#include "internal.h"
#include "pexo/pexo_soft_decoder.h"

using pexo_test::FakePager;
using pexo_test::FramePlan;
using pexo_test::Noise;
using pexo_test::PagedFrame;
using pexo_test::Picture;

namespace {

struct MixedPlan : FramePlan {
  bool Raw(int mbx, int mby) const override { return (mbx + 2 * mby) % 5 == 0; }
  void Options(int mbx, int mby, pexo_test::CodedOptions* o) const override {
    if (il.yflag) o->ymode = (mbx + mby) % 4;
    if (il.cflag) o->cmode = (mbx + 3 * mby) % 4;
  }
};

// Damage that makes the block readers print: blocks read as the other kind,
// started near the end of their page, or fed flipped bytes.
void Damage(std::vector<uint32_t>& table, int mbw, int mbh, std::vector<uint8_t>& data, uint32_t seed) {
  std::mt19937 rng(seed);
  for (int mby = 0; mby < mbh; mby++)
    for (int mbx = 0; mbx < mbw; mbx++) {
      uint32_t& e = table[tlqx_header_index(mbx, mby, mbw)];
      switch (rng() % 6) {
        case 0:
          e ^= 1;  // raw <-> coded
          break;
        case 1:
          e |= 127u << 3;  // starts 4064 bytes in
          break;
        default:
          break;
      }
    }
  for (int i = 0; i < 40; i++) data[rng() % data.size()] ^= static_cast<uint8_t>(1 + rng() % 255);
}

struct Outcome {
  int rc = 0;
  std::string log;
  std::vector<uint16_t> y, u, v;  // planes, or the picture's bytes in y
  std::vector<uint8_t> ws;        // sblk afterwards
  std::vector<std::string> calls;
  // The four plane pointers of a w x h frame, its samples set to a value
  // no block of the test frames decodes to.
  std::array<uint16_t*, 4> Planes(int w, int h) {
    y.assign(static_cast<size_t>(w) * h, 0xEEEE);
    u.assign(static_cast<size_t>(w / 2) * (h / 2), 0xEEEE);
    v = u;
    return {y.data(), u.data(), v.data(), nullptr};
  }
};

// A workspace with a recognisable start, so that what no block writes shows.
void PresetWorkspace() { std::memset(&sblk, 0x5A, sizeof sblk); }
std::vector<uint8_t> Workspace() {
  const uint8_t* p = reinterpret_cast<const uint8_t*>(&sblk);
  return std::vector<uint8_t>(p, p + sizeof sblk);
}

void ExpectSame(const Outcome& got, const Outcome& want) {
  EXPECT_EQ(got.rc, want.rc);
  EXPECT_EQ(got.log, want.log);
  EXPECT_TRUE(got.y == want.y);
  EXPECT_TRUE(got.u == want.u);
  EXPECT_TRUE(got.v == want.v);
  EXPECT_TRUE(got.ws == want.ws);
  EXPECT_EQ(got.calls, want.calls);
}

struct PagedCase {
  const char* name;
  int w, h, depth;
  bool damaged;
  int unmapped;  // block whose page stays unmapped (-1: none); -2: the second last
};

const PagedCase kPagedCases[] = {
    {"clean, odd size", 100, 70, 10, false, -1},   {"hostile data", 100, 70, 10, true, -1},
    {"failing block early", 100, 70, 10, true, 1}, {"failing block mid-row", 100, 70, 10, true, 4 * 9 + 2},
    {"failing block late", 100, 70, 10, true, -2}, {"8-bit, odd size", 72, 37, 8, true, -1},
};

struct PagedSetup {
  Picture pic;
  PagedFrame frame;
  int unmapped;
  explicit PagedSetup(const PagedCase& c) : pic(Noise(c.w, c.h, c.depth, 9)) {
    MixedPlan plan;
    plan.depth = c.depth;
    frame = pexo_test::BuildPaged(pic, plan);
    if (c.damaged) Damage(frame.table, frame.mbw, frame.mbh, frame.pages, 3);
    unmapped = c.unmapped == -2 ? frame.mbw * frame.mbh - 2 : c.unmapped;
  }
};

// One decode on `threads` threads, from a preset workspace.
struct Run {
  FakePager pager;
  tlqx_page_ops ops;
  Run(const PagedSetup& s, int threads) {
    tlqx_set_decode_threads(threads);
    PresetWorkspace();
    pager.frame = &s.frame;
    pager.unmapped_block = s.unmapped;
    ops = pager.ops();
  }
  ~Run() { tlqx_set_decode_threads(0); }
  void Finish(Outcome* o) {
    o->log = testing::internal::GetCapturedStdout();
    o->ws = Workspace();
    o->calls = pager.calls;
  }
};

Outcome Walk(const PagedCase& c, const PagedSetup& s, int threads) {
  Run run(s, threads);
  Outcome o;
  std::array<uint16_t*, 4> planes = o.Planes(c.w, c.h);
  testing::internal::CaptureStdout();
  o.rc = torvne_fbc_decode_vframe(planes.data(), s.frame.table.data(), c.w, c.h, 3, 1, c.depth, 0, &run.ops,
                                  &run.pager);
  run.Finish(&o);
  return o;
}

void SetAddr(pexo_frame_desc& d, const void* p) {
  uint64_t a = reinterpret_cast<uintptr_t>(p);
  d.w[4] = static_cast<uint32_t>(a);
  d.w[5] = static_cast<uint32_t>(a >> 32);
}

Outcome Entry(const PagedCase& c, const PagedSetup& s, int threads, uint32_t out_depth, uint32_t fourcc) {
  Run run(s, threads);
  pexo_frame_desc in{}, out{}, rect{};
  in.w[1] = c.depth;
  SetAddr(in, s.frame.table.data());
  in.w[16] = c.w;
  in.w[17] = c.h;
  // The picture at (3, 2) of a wider destination, a rectangle at an odd y.
  const uint32_t stride = c.w + 8, crow = c.h + 4;
  std::vector<uint8_t> dst(static_cast<size_t>(stride) * (crow + c.h / 2 + 3) * 2, 0xEE);
  out.w[0] = fourcc;
  out.w[1] = out_depth;
  SetAddr(out, dst.data());
  out.w[10] = static_cast<uint32_t>(dst.size());
  out.w[14] = 3;
  out.w[15] = 2;
  out.w[16] = stride;
  out.w[17] = crow;
  rect.w[14] = 2;
  rect.w[15] = 1;
  rect.w[16] = c.w - 5;
  rect.w[17] = c.h;
  Outcome o;
  testing::internal::CaptureStdout();
  o.rc = tvn_pexo_decode(&in, &out, &rect, &run.ops, &run.pager);
  run.Finish(&o);
  o.y.assign(dst.begin(), dst.end());
  return o;
}

TEST(ParallelWalk, PagedWalkMatchesTheCallingThreadAlone) {
  for (const PagedCase& c : kPagedCases) {
    SCOPED_TRACE(c.name);
    PagedSetup s(c);
    Outcome serial = Walk(c, s, 1);
    // Lines of the damaged blocks before a failing one, then its own line.
    if (c.damaged && (s.unmapped < 0 || s.unmapped > 20)) {
      EXPECT_NE(serial.log.find("ERROR: mintree_bitnum_mismatch"), std::string::npos) << serial.log;
    }
    if (s.unmapped >= 0) {
      EXPECT_EQ(serial.rc, -1);
      const std::string tail = "mmap failed.\n";
      ASSERT_GE(serial.log.size(), tail.size());
      EXPECT_EQ(serial.log.substr(serial.log.size() - tail.size()), tail);
    } else {
      EXPECT_EQ(serial.rc, 0) << serial.log;
    }
    if (!c.damaged) {
      EXPECT_EQ(serial.y, s.pic.y);
      EXPECT_EQ(serial.u, s.pic.u);
      EXPECT_EQ(serial.v, s.pic.v);
    }
    for (int threads : {2, 8}) {
      SCOPED_TRACE(threads);
      ExpectSame(Walk(c, s, threads), serial);
    }
    tlqx_checked_reads = 1;
    Outcome checked = Walk(c, s, 1);
    tlqx_checked_reads = 0;
    SCOPED_TRACE("every field checked");
    ExpectSame(checked, serial);
  }
}

TEST(ParallelWalk, EntryMatchesTheCallingThreadAlone) {
  struct Form {
    uint32_t out_depth, fourcc;
  };
  for (const PagedCase& c : kPagedCases) {
    SCOPED_TRACE(c.name);
    PagedSetup s(c);
    for (Form f : {Form{8, 0x3132564E}, Form{10, 0x3231564E}}) {
      if (f.out_depth > static_cast<uint32_t>(c.depth)) continue;
      SCOPED_TRACE(f.out_depth);
      Outcome serial = Entry(c, s, 1, f.out_depth, f.fourcc);
      EXPECT_EQ(serial.rc, s.unmapped >= 0 ? -1 : 0) << serial.log;
      for (int threads : {2, 8}) {
        SCOPED_TRACE(threads);
        ExpectSame(Entry(c, s, threads, f.out_depth, f.fourcc), serial);
      }
    }
  }
}

TEST(ParallelWalk, StreamWalkMatchesTheCallingThreadAlone) {
  struct Case {
    const char* name;
    int w, h, depth;
    bool interleave, damaged;
  };
  const Case cases[] = {
      // Stream-form blocks must start within 4064 bytes: small frames.
      {"clean, interleaved", 40, 30, 10, true, false},
      {"hostile, interleaved", 40, 30, 10, true, true},
      {"hostile 8-bit", 40, 33, 8, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Picture pic = Noise(c.w, c.h, c.depth, 5);
    MixedPlan plan;
    plan.depth = c.depth;
    plan.il.yflag = plan.il.cflag = c.interleave;
    pexo_test::StreamFrame f = pexo_test::BuildStream(pic, plan);
    if (c.damaged) {
      std::vector<uint8_t> body(f.stream.begin() + 64, f.stream.end());
      Damage(f.table, (c.w + 31) / 32, (c.h + 3) / 4, body, 4);
      std::copy(body.begin(), body.end(), f.stream.begin() + 64);
    }
    auto run = [&](int threads) {
      tlqx_set_decode_threads(threads);
      PresetWorkspace();
      Outcome o;
      std::array<uint16_t*, 4> planes = o.Planes(c.w, c.h);
      testing::internal::CaptureStdout();
      o.rc = tlqx_decode_stream(planes.data(), c.w, c.h, f.stream.data(), f.stream.size(), f.table.data(),
                                f.table.size());
      o.log = testing::internal::GetCapturedStdout();
      o.ws = Workspace();
      tlqx_set_decode_threads(0);
      return o;
    };
    Outcome serial = run(1);
    EXPECT_EQ(serial.rc, 0);
    if (!c.damaged) {
      EXPECT_EQ(serial.y, pic.y);
      EXPECT_EQ(serial.u, pic.u);
    }
    for (int threads : {2, 8}) {
      SCOPED_TRACE(threads);
      ExpectSame(run(threads), serial);
    }
  }
  // Leave the mode globals as a fresh library has them.
  int32_t bits[4] = {8, 8, 8, 0};
  tlqx_frame_info tmp{};
  tlqx_init_frame_info(&tmp, 0, 0, 3, 1, bits);
}

}  // namespace
