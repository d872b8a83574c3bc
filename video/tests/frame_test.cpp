// Frame geometry, the stream header, the stream walk and the paged walk.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "encoder.h"
#include "pexo/pexo_soft_decoder.h"

using pexo_test::FakePager;
using pexo_test::FramePlan;
using pexo_test::PagedFrame;
using pexo_test::Picture;

namespace {

// Zeroes the description, then presets the grid to 77 x 55 before the library call, so a test can
// tell a grid the call computed from one it left alone. The fourth component gets depth 0, and the
// sample layout arguments stay fixed at 3 and 1.
tlqx_frame_info Init(int bw, int bh, int width, int height, int depth) {
  tlqx_frame_info info;
  std::memset(&info, 0, sizeof info);
  info.block_width = bw;
  info.block_height = bh;
  info.mbw = 77;
  info.mbh = 55;
  int32_t bits[4] = {depth, depth, depth, 0};
  tlqx_init_frame_info(&info, width, height, 3, 1, bits);
  return info;
}

// The index runs through bands of 16 block rows. Within a band, each pair of columns takes 32
// consecutive entries, two per row, and an odd column count is rounded up to even. For (119, 539)
// in 120 columns that is 33 full bands (528 x 120), 59 pairs (59 x 32), row 11 of the band (11 x
// 2) and 1 for the odd column, 65271 in all.
TEST(Geometry, HeaderTableIndex) {
  struct Case {
    int mbx, mby, mbw;
    int64_t index;
  };
  const Case cases[] = {
      {3, 17, 5, 131},  // 16 x 6 + 32 + 2 + 1
      {0, 0, 5, 0},
      {1, 0, 5, 1},
      {0, 1, 5, 2},
      {2, 0, 5, 32},
      {0, 16, 5, 96},  // second band after 16 rows of 6 (rounded-up) columns
      {119, 539, 120, 528 * 120 + 59 * 32 + 11 * 2 + 1},
  };
  for (const auto& c : cases)
    EXPECT_EQ(tlqx_header_index(c.mbx, c.mby, c.mbw), c.index) << c.mbx << "," << c.mby;
}

TEST(Geometry, BlockGridAndSizes) {
  tlqx_frame_info hd = Init(32, 4, 1920, 1080, 8);
  EXPECT_EQ(hd.mbw, 60);
  EXPECT_EQ(hd.mbh, 270);
  EXPECT_EQ(hd.subblock_count, 12);
  EXPECT_EQ(hd.component_count, 3);
  EXPECT_EQ(hd.subblock_bytes[0], 16);
  // Each block costs 16 bytes plus its sub-blocks. A 32 x 4 block holds 128 luma and 64 chroma
  // samples, so its 12 sub-blocks have 16 samples each: 16 bytes at 8 bits, giving 16 + 12 x 16 =
  // 208, and 20 bytes at 10 bits.
  EXPECT_EQ(tlqx_get_max_frame_size(&hd), 208LL * 60 * 270);
  tlqx_get_max_frame_size_v1(&hd);
  EXPECT_EQ(hd.v1_block_units, 6);          // (12 x 128 / 8 + 31) / 32
  // The v1 sizes round the 270 block rows up to 272, a multiple of 16. The header is then (8160 +
  // 31) / 32 = 255 units of 256 bytes, and the same 255 is added to the block units in the frame
  // size.
  EXPECT_EQ(hd.v1_header_size, 255 * 256);  // (60 x 272 / 2 + 31) / 32 units
  EXPECT_EQ(hd.v1_frame_size, (60LL * 272 * 6 + 255) * 256);

  tlqx_frame_info ten = Init(32, 4, 1920, 1080, 10);
  EXPECT_EQ(tlqx_get_max_frame_size(&ten), (16 + 12 * 20) * 60LL * 270);
  tlqx_get_max_frame_size_v1(&ten);
  EXPECT_EQ(ten.v1_block_units, 8);
  EXPECT_EQ(ten.v1_frame_size, (60LL * 272 * 8 + 255) * 256);
  // Luma fills with the largest sample value and chroma with the middle one, which for 10 bits are
  // 1023 and 512.
  EXPECT_EQ(ten.fill_value[0], 1023);
  EXPECT_EQ(ten.fill_value[1], 512);
  EXPECT_EQ(ten.fill_value[3], 0);  // depth 0

  tlqx_frame_info odd = Init(24, 32, 1920, 1080, 8);
  EXPECT_EQ(odd.mbw, 77);  // unsupported block sizes leave the grid as set
  EXPECT_EQ(odd.mbh, 55);
  EXPECT_EQ(odd.subblock_count, 0);  // and set up no layout
  // With no sub-blocks set up, only the 16 bytes per block remain, multiplied by the preset grid.
  EXPECT_EQ(tlqx_get_max_frame_size(&odd), 16LL * 77 * 55);
}

TEST(StreamHeader, ParsesFieldsAndModeGlobals) {
  pexo_test::Interleave il;
  il.yflag = true;
  il.y_yride = 2;
  il.c_xride = 1;
  std::vector<uint8_t> h = pexo_test::StreamHeader(12345, 100, 20, 10, il);
  h[26] = 4;  // crop x
  h[27] = 2;  // crop y
  h[29] = 9;  // aux
  // The builder's own value for 100 samples would be 4 columns of 32, so reading back 9 proves
  // that the parser takes the stored field.
  h[13] = 9;  // mbw as stored, not as computed
  h[37] = 1;
  tlqx_frame_info info{};
  uint32_t size = 0;
  testing::internal::CaptureStdout();
  ASSERT_EQ(tlqx_parse_fileheader(h.data(), &info, &size), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "framesize=12345 ncomponents=3 subsampling=1 inputbits=10,10,10,0 mbw/h=9,5 "
            "width/height=100/20, crop=4/2\n");
  EXPECT_EQ(size, 12345u);
  EXPECT_EQ(info.framesize, 12345);
  EXPECT_EQ(info.mbw, 9);
  EXPECT_EQ(info.mbh, 5);
  EXPECT_EQ(info.crop_x, 4);
  EXPECT_EQ(info.crop_y, 2);
  EXPECT_EQ(info.header_aux, 9);
  EXPECT_EQ(info.depth[2], 10);
  EXPECT_EQ(reg_adpt_interleave_ymode, 1);
  EXPECT_EQ(reg_adpt_interleave_cmode, 0);
  EXPECT_EQ(reg_adpt_yinterleave_luma_ride, 2);
  EXPECT_EQ(reg_adpt_xinterleave_chrm_ride, 1);
  EXPECT_EQ(reg_uncompress_split_mode, 1);
}

TEST(StreamHeader, RefusesBadHeadersWithoutWriting) {
  struct Case {
    const char* name;
    int offset;
    uint8_t value;
  };
  const Case cases[] = {
      {"magic", 3, 'X'},          {"length 63", 0, 63},         {"five components", 11, 5},
      {"17-bit samples", 23, 17}, {"255-bit samples", 22, 255},
  };
  for (const auto& c : cases) {
    std::vector<uint8_t> h = pexo_test::StreamHeader(100, 64, 8, 8, {});
    h[c.offset] = c.value;
    tlqx_frame_info info{};
    // 777 and the zeroed info are markers: a refused header must leave both outputs as the caller
    // had them, so a parser that stores fields before it has checked them all fails here.
    uint32_t size = 777;
    testing::internal::CaptureStdout();
    EXPECT_EQ(tlqx_parse_fileheader(h.data(), &info, &size), -1) << c.name;
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(size, 777u) << c.name;
    EXPECT_EQ(info.width, 0) << c.name;
  }
}

// A picture with smooth areas, edges and noise, so the encoder picks every mode.
Picture TestPicture(int w, int h, int depth, uint32_t seed) {
  Picture p(w, h);
  std::mt19937 rng(seed);
  int max = (1 << depth) - 1;
  // Picks the content by 32 x 4 luma block, so a block has one kind of content per plane. The kind
  // argument shifts the choice between planes: block (0, 0) is flat in luma, a ramp in u and noise
  // in v. The fixed seed repeats the picture on every run, but only while the calls keep their
  // order, because the noise draws from one shared generator.
  auto px = [&](int x, int y, int kind) {
    int v;
    switch ((x / 32 + y / 4 + kind) % 4) {
      case 0:
        v = max / 3;
        break;  // flat
      case 1:
        v = (x * 7 + y * 3) % (max + 1);
        break;  // ramp
      case 2:
        v = static_cast<int>(rng() % (max + 1));
        break;  // noise
      default:
        v = max / 2 + static_cast<int>(rng() % 9) - 4;  // small noise
    }
    return static_cast<uint16_t>(std::min(std::max(v, 0), max));
  };
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++) p.y[y * w + x] = px(x, y, 0);
  for (int y = 0; y < h / 2; y++)
    for (int x = 0; x < w / 2; x++) {
      // Chroma samples are placed by their luma position (2x, 2y), so the pattern changes at the
      // same block borders in all three planes.
      p.u[y * (w / 2) + x] = px(2 * x, 2 * y, 1);
      p.v[y * (w / 2) + x] = px(2 * x, 2 * y, 2);
    }
  return p;
}

// Mixes raw and coded blocks by position, so the expected layout needs no stored list. In a 2 x 2
// grid only block (0, 0) is raw, as the others give 1, 2 and 3 modulo 5. The mode options cycle
// through 0 to 3, and are set only when the plan's interleave flag for that component is on.
struct MixedPlan : FramePlan {
  bool Raw(int mbx, int mby) const override { return (mbx + 2 * mby) % 5 == 0; }
  void Options(int mbx, int mby, pexo_test::CodedOptions* o) const override {
    if (il.yflag) o->ymode = (mbx + mby) % 4;
    if (il.cflag) o->cmode = (mbx + 3 * mby) % 4;
  }
};

// Output planes prefilled with 0xEEEE, far above the 10-bit maximum of 1023, so a sample that the
// decoder never wrote shows up in a comparison.
struct Planes {
  explicit Planes(int w, int h)
      : y(w * h, 0xEEEE), u((w / 2) * (h / 2), 0xEEEE), v((w / 2) * (h / 2), 0xEEEE) {}
  std::vector<uint16_t> y, u, v;
  uint16_t* p[4] = {y.data(), u.data(), v.data(), nullptr};
  // Takes the pointers afresh on each call, because a default copy of this struct would still
  // carry the pointers of its source.
  uint16_t** get() {
    p[0] = y.data();
    p[1] = u.data();
    p[2] = v.data();
    return p;
  }
};

// Parsing a stream header sets the library's global interleave modes, which would leak into later
// tests. Setting up a plain 8-bit frame after each test, even a failed one, puts them back.
class StreamWalk : public ::testing::Test {
 protected:
  void TearDown() override {
    int32_t bits[4] = {8, 8, 8, 0};
    tlqx_frame_info tmp{};
    tlqx_init_frame_info(&tmp, 0, 0, 3, 1, bits);
  }
};

TEST_F(StreamWalk, DecodesSmallFramesOfEveryKind) {
  struct Case {
    const char* name;
    int w, h, depth;
    bool yil, cil;
  };
  // The 40 x 6 case still needs a 2 x 2 grid, but its last column is 8 samples wide and its last
  // row 2 high, so the decoder must clip what it writes.
  const Case cases[] = {
      {"8-bit", 64, 8, 8, false, false},
      {"10-bit", 64, 8, 10, false, false},
      {"10-bit partial blocks", 40, 6, 10, false, false},
      {"10-bit interleaved", 64, 8, 10, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Picture pic = TestPicture(c.w, c.h, c.depth, 7);
    MixedPlan plan;
    plan.depth = c.depth;
    plan.il.yflag = c.yil;
    plan.il.cflag = c.cil;
    pexo_test::StreamFrame f = pexo_test::BuildStream(pic, plan);
    Planes out(c.w, c.h);
    testing::internal::CaptureStdout();
    int rc = tlqx_decode_stream(out.get(), c.w, c.h, f.stream.data(), f.stream.size(), f.table.data(),
                                f.table.size());
    std::string log = testing::internal::GetCapturedStdout();
    ASSERT_EQ(rc, 0) << log;
    // The log is not empty even on success, since the header line is printed, so only the text of
    // a block read error is searched for.
    EXPECT_EQ(log.find("mismatch"), std::string::npos) << log;
    EXPECT_EQ(out.y, pic.y);
    EXPECT_EQ(out.u, pic.u);
    EXPECT_EQ(out.v, pic.v);
    // decode_frame, without sizes, gives the same picture.
    Planes again(c.w, c.h);
    testing::internal::CaptureStdout();
    EXPECT_EQ(decode_frame(again.get(), f.stream.data(), f.table.data()), 0);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(again.y, pic.y);
  }
}

TEST_F(StreamWalk, ShortHeaderLengthPrintsTheFirstBytes) {
  std::vector<uint8_t> s = pexo_test::StreamHeader(0, 64, 8, 8, {});
  s[0] = 63;
  std::vector<uint32_t> table(16, 0);
  Planes out(64, 8);
  testing::internal::CaptureStdout();
  EXPECT_EQ(decode_frame(out.get(), s.data(), table.data()), -1);
  // The dump shows the changed length byte first and then the start of the magic, 81 being Q and
  // 86 being V.
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "buf[0]  = 63 \nbuf[1]  = 81 \nbuf[2]  = 86 \nbuf[3]  = 86 \n");
}

TEST_F(StreamWalk, CorruptHeadersAreRefusedAndDecodeNothing) {
  Picture pic = TestPicture(64, 8, 10, 3);
  FramePlan plan;
  pexo_test::StreamFrame good = pexo_test::BuildStream(pic, plan);
  struct Case {
    const char* name;
    int offset;
    std::vector<uint8_t> bytes;
    int rc;
  };
  // Multi-byte fields are little-endian: 0x00, 0x20 is 8192 and 0x00, 0x10 is 4096, beyond both
  // sides of a 64 x 8 frame. A bad field or size gives -1, while a grid whose blocks would index
  // past the table gives -3.
  const Case cases[] = {
      {"wrong magic", 1, {'Q', 'V', 'V', '3'}, -1},
      {"six components", 11, {6}, -1},
      {"32-bit samples", 24, {32}, -1},
      {"huge grid", 13, {0xFF, 0xFF, 0xFF, 0xFF}, -3},
      {"wide grid", 13, {0x00, 0x20, 0x01, 0x00}, -3},  // 8192 x 1 blocks: index past the table
      {"frame larger than the planes", 17, {0x00, 0x10}, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> s = good.stream;
    std::copy(c.bytes.begin(), c.bytes.end(), s.begin() + c.offset);
    Planes out(64, 8);
    testing::internal::CaptureStdout();
    EXPECT_EQ(tlqx_decode_stream(out.get(), 64, 8, s.data(), s.size(), good.table.data(), good.table.size()),
              c.rc);
    testing::internal::GetCapturedStdout();
    // Refusal has to come before the first sample is stored, so the luma plane must still hold its
    // prefill.
    EXPECT_EQ(out.y, std::vector<uint16_t>(64 * 8, 0xEEEE));
  }
}

TEST_F(StreamWalk, HostileValuesStayInsideTheBuffers) {
  // Sizes exact to the byte, so any stray access is caught by the sanitizers.
  Picture pic = TestPicture(64, 8, 10, 5);
  MixedPlan plan;
  plan.il.yflag = plan.il.cflag = true;
  pexo_test::StreamFrame good = pexo_test::BuildStream(pic, plan);
  struct Case {
    const char* name;
    int offset;
    uint8_t value;
  };
  // Unlike the corrupt headers above, these values are accepted with result 0. The decoded samples
  // are not compared; what matters is that no access leaves the buffers.
  const Case cases[] = {
      {"luma y ride 255", 32, 255},    {"chroma x ride 40", 35, 40},
      {"luma x ride 31", 34, 31},      {"crop 255", 26, 255},
      {"block height 200", 10, 200},   {"block width 255", 9, 255},
      {"mbw beyond the width", 13, 3}, {"frame size past the stream", 8, 0xFF},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> s = good.stream;
    s[c.offset] = c.value;
    std::vector<uint16_t> y(64 * 8), u(32 * 4), v(32 * 4);
    uint16_t* p[4] = {y.data(), u.data(), v.data(), nullptr};
    // 64 entries cover two column pairs of 32. That is what the case with 3 columns needs, where
    // block (2, 1) sits at index 32 + 2 = 34.
    std::vector<uint32_t> table(good.table.begin(), good.table.begin() + 64);
    testing::internal::CaptureStdout();
    EXPECT_EQ(tlqx_decode_stream(p, 64, 8, s.data(), s.size(), table.data(), table.size()), 0);
    testing::internal::GetCapturedStdout();
  }
  // A table shorter than the grid needs is refused.
  std::vector<uint32_t> small(good.table.begin(), good.table.begin() + 3);
  // In the 2 x 2 grid block (1, 1) has index 1 x 2 + 1 = 3, one past the three entries kept.
  Planes out(64, 8);
  testing::internal::CaptureStdout();
  EXPECT_EQ(tlqx_decode_stream(out.get(), 64, 8, good.stream.data(), good.stream.size(), small.data(),
                               small.size()),
            -3);
  testing::internal::GetCapturedStdout();
}

// ---- paged walk ----

class PagedWalk : public ::testing::Test {
 protected:
  // An 80 x 12 picture gives a 3 x 3 grid, the 9 in the pager's call records. A test may call this
  // again to undo its damage; the pager is replaced as a whole, so old calls and injected failures
  // go too.
  void SetUp() override {
    pic = std::make_unique<Picture>(TestPicture(80, 12, 10, 11));
    MixedPlan plan;
    frame = pexo_test::BuildPaged(*pic, plan);
    pager = FakePager{};
    pager.frame = &frame;
  }
  int Decode(int keep, Planes* out, std::string* log = nullptr) {
    tlqx_page_ops ops = pager.ops();
    testing::internal::CaptureStdout();
    int rc = torvne_fbc_decode_vframe(out->get(), frame.table.data(), 80, 12, 3, 1, 10, keep, &ops, &pager);
    std::string l = testing::internal::GetCapturedStdout();
    if (log) *log = l;
    return rc;
  }

 public:
  // Public because the failure cases change these through a PagedWalk pointer, which a derived
  // test class may not do with protected members.
  std::unique_ptr<Picture> pic;
  PagedFrame frame;
  FakePager pager;
};

TEST_F(PagedWalk, DecodesAndCallsBackInOrder) {
  for (int keep : {0, 1}) {
    SCOPED_TRACE(keep);
    pager.calls.clear();
    Planes out(80, 12);
    ASSERT_EQ(Decode(keep, &out), 0);
    EXPECT_EQ(out.y, pic->y);
    EXPECT_EQ(out.u, pic->u);
    EXPECT_EQ(out.v, pic->v);
    std::vector<std::string> want = {"map 9 " + std::to_string(keep)};
    // With keep 0 the pages are released between mapping and unmapping; with keep 1 that call must
    // not happen at all.
    if (keep == 0) want.push_back("release 9 5");
    want.push_back("unmap 7");
    EXPECT_EQ(pager.calls, want);
    // The full address of block 0's page comes back, not a 32-bit truncation of it.
    EXPECT_EQ(pager.unmap_addr, reinterpret_cast<uintptr_t>(frame.pages.data()));
  }
}

TEST_F(PagedWalk, FailuresCallBackAsSpecified) {
  struct Case {
    const char* name;
    std::function<void(PagedWalk*)> corrupt;
    int rc;
    std::vector<std::string> calls;
    std::string line;
  };
  // The number in the messages is the block in row order, not the table index: block (1, 2) prints
  // 2 x 3 + 1 = 7 although its entry is at 5. Entries found bad at the start fail before any
  // callback, and a failed map is not unmapped. Once mapping has succeeded, every failure must
  // still unmap, but does not release. The mask 0xC00003FF clears bits 10 to 29, the page frame,
  // and keeps the rest of the entry.
  const Case cases[] = {
      {"zero entry",
       [](PagedWalk* t) { t->frame.table[tlqx_header_index(1, 2, 3)] = 0; },
       -1,
       {},
       "mmu data error at [7] =0\n"},
      {"zero page frame",
       [](PagedWalk* t) { t->frame.table[tlqx_header_index(2, 0, 3)] &= 0xC00003FF; },
       -1,
       {},
       "mmu data error at [2] phy_addr=0\n"},
      {"map fails",
       [](PagedWalk* t) { t->pager.map_result = -12; },
       -1,
       {"map 9 0"},
       "torvne_fbc_decode_vframe, sgtable mmap failed.\n"},
      {"unmapped page",
       [](PagedWalk* t) { t->pager.unmapped_block = 4; },
       -1,
       {"map 9 0", "unmap 7"},
       "torvne_fbc_decode_vframe, body address:"},
      {"entry cleared while mapped",
       [](PagedWalk* t) { t->pager.corrupt_entry = &t->frame.table[tlqx_header_index(0, 1, 3)]; },
       -1,
       {"map 9 0", "unmap 7"},
       "mmu data error at [3] =0\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Rebuilds frame and pager, since each case leaves its damage in the shared fixture.
    SetUp();
    c.corrupt(this);
    Planes out(80, 12);
    std::string log;
    EXPECT_EQ(Decode(0, &out, &log), c.rc);
    EXPECT_EQ(pager.calls, c.calls);
    EXPECT_NE(log.find(c.line), std::string::npos) << log;
  }
}

TEST_F(PagedWalk, UnmappedPagePrintsItsPhysicalAddress) {
  pager.unmapped_block = 0;
  Planes out(80, 12);
  std::string log;
  EXPECT_EQ(Decode(1, &out, &log), -1);
  // The address is printed in hexadecimal: page frame 0x100 times the 4096-byte page is 0x100000.
  // Block 0 fails first, so this is the whole log.
  EXPECT_EQ(log, "torvne_fbc_decode_vframe, body address:100000 mmap failed.\n");  // page frame 0x100
}

TEST_F(PagedWalk, IndexBeyondTheTableIsRefusedBeforeAnyCall) {
  // 4700 blocks per row: the index passes 0x11FFF at column 4608.
  std::vector<uint32_t> table(TLQX_HEADER_TABLE_ENTRIES, (0x100u << 10) | 1);
  tlqx_page_ops ops = pager.ops();
  std::vector<uint16_t> y(32 * 4700 * 4), u(y.size() / 4), v(y.size() / 4);
  uint16_t* p[4] = {y.data(), u.data(), v.data(), nullptr};
  testing::internal::CaptureStdout();
  // Every entry has a nonzero page frame, so the entry checks cannot fail first with -1. Column
  // 4608 starts pair 2304, and 2304 x 32 = 73728 is 0x12000, the first index out of range.
  EXPECT_EQ(torvne_fbc_decode_vframe(p, table.data(), 32 * 4700, 4, 3, 1, 10, 0, &ops, &pager), -3);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "v2_head_buf_pos out of range: pos: 73728, mbx: 4608, mby: 0, v2_mbw: 4700\n");
  EXPECT_TRUE(pager.calls.empty());
}

TEST_F(PagedWalk, BadArgumentsAreRefused) {
  tlqx_page_ops ops = pager.ops();
  Planes out(80, 12);
  struct Case {
    int w, h, bits;
  };
  // Covers a zero width, a negative height and depths above 16, which the 16-bit planes cannot
  // hold. The pager is shared by all four, so one check at the end shows that none reached a
  // callback.
  for (const Case& c : {Case{0, 12, 10}, Case{80, -4, 10}, Case{80, 12, 17}, Case{80, 12, 99}}) {
    testing::internal::CaptureStdout();
    EXPECT_EQ(
        torvne_fbc_decode_vframe(out.get(), frame.table.data(), c.w, c.h, 3, 1, c.bits, 0, &ops, &pager), -1);
    testing::internal::GetCapturedStdout();
  }
  EXPECT_TRUE(pager.calls.empty());
}

}  // namespace
