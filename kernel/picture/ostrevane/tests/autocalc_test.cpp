// ostrevane's auto-calculation over the kernel shim, the fake TCON driver's
// register file and its stored panel modes: the descriptor parser, the
// descriptor builder and matching, the timing generator, the data path
// setters, the control words, the cell map, the header CRC and one panel
// end to end from the Python builder's descriptor.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "torvane/kmedia.h"
#include "torvane/kshim.h"

extern "C" {
#include <linux/slab.h>

#include "tcon_autocalc.h"
}

namespace {

namespace kshim = torvane::kshim;
using torvane::kmedia::TconPanelStore;
using torvane::kmedia::TconRegisters;
using Bytes = std::vector<uint8_t>;

// --- a descriptor assembler (header, blocks, checksum) ------------------------

struct Block {
  uint8_t id;
  Bytes payload;
  int len = -1;  // the length byte, when it lies about the payload
};

// Each block becomes id, 0x10, length and payload behind a 12-byte header. The last byte makes the
// sum of all bytes zero modulo 256, or one when checksum_ok is false. Trailing bytes follow the
// checksum and count in neither the length nor the sum.
Bytes Descriptor(const std::vector<Block>& blocks, bool checksum_ok = true, const Bytes& trailing = {}) {
  Bytes body;
  for (const auto& b : blocks) {
    body.push_back(b.id);
    body.push_back(0x10);
    // The length is a single byte, so a payload has to stay below 256 bytes. Three GOA timings
    // take 105.
    body.push_back(static_cast<uint8_t>(b.len >= 0 ? b.len : b.payload.size()));
    body.insert(body.end(), b.payload.begin(), b.payload.end());
  }
  // The stored length counts every byte after the header, checksum included. A 16-byte payload
  // gives 3 + 16 + 1 = 20, and 32 bytes in total.
  uint16_t left = static_cast<uint16_t>(body.size() + 1);
  Bytes d = {0x0d, 0x0c, 0x0c, 0x0d, 0x21, 0x03, 0x10, 0, 0, 0, static_cast<uint8_t>(left),
             static_cast<uint8_t>(left >> 8)};
  d.insert(d.end(), body.begin(), body.end());
  uint8_t sum = 0;
  for (uint8_t c : d) sum += c;
  d.push_back(static_cast<uint8_t>(-sum + (checksum_ok ? 0 : 1)));
  d.insert(d.end(), trailing.begin(), trailing.end());
  return d;
}

// Multi-byte fields are little-endian. The buffer must already reach off + 1, since nothing is
// appended.
void Put16(Bytes& b, size_t off, uint16_t v) {
  b[off] = v & 0xff;
  b[off + 1] = v >> 8;
}

// Only fields the tests look at are filled, the rest stay zero. The top bit of hsync is the
// polarity, so 0x8000 | 44 reads back as width 44 and polarity 1. Each of the two low flag bits
// adds one more mode to the panel.
Block PanelBasic(uint16_t hact, uint16_t vact, uint8_t flags = 0, uint16_t hsync = 44) {
  Bytes p(22);
  Put16(p, 0, hact);
  Put16(p, 2, 560);
  Put16(p, 6, hsync);
  Put16(p, 8, vact);
  p[16] = 0x40;  // pclk 64 kHz
  p[20] = 0x12;  // colorspace 1, 8 bits
  p[21] = flags;
  return {0x80, p};
}

// Most fields are packed in pairs. Protocol 3 with pol 4 gives 0x43, gate 2 with source 1 gives
// 0x21, and pix 17 with lh 1 gives 17 << 3 | 1 << 2 = 0x8c.
Block OcAttr(uint8_t protocol, uint8_t gate, uint8_t source = 0, uint8_t pix = 0, uint8_t lh = 0,
             uint8_t pol = 0, uint8_t ver = 0x30) {
  return {0x89, {static_cast<uint8_t>(pol << 4 | protocol), ver, static_cast<uint8_t>(gate << 4 | source),
                 static_cast<uint8_t>(pix << 3 | lh << 2)}};
}

// The CK count sits in the low five bits of the first byte, so 0xe4 still means 4 CKs.
Block LevelShift(uint8_t ck_num, uint8_t byte4 = 0) { return {0x87, {ck_num, byte4}}; }

// One COF block: the tables, 1-based selectors per COF, dummy entries.
Block Cof(const std::vector<Bytes>& tables, const std::vector<int>& cmd_sel,
          const std::vector<std::pair<int, int>>& dmy = {}, const std::vector<int>& dmy_sel = {}) {
  // The table length is taken from the first table, so all tables of a block must have the same
  // size.
  size_t n = cmd_sel.size();
  uint8_t len = tables.empty() ? 0 : static_cast<uint8_t>(tables[0].size());
  Bytes p = {static_cast<uint8_t>(n), static_cast<uint8_t>(tables.size() | dmy.size() << 4), len};
  for (const auto& t : tables) p.insert(p.end(), t.begin(), t.end());
  // Command selectors take four bits per COF and dummy selectors two, both rounded up to whole
  // bytes. The selectors {2, 1, 2, 2} become 0x12 0x22, with the earlier COF in the low bits. A
  // selector of 0 means no entry.
  Bytes sel((n + 1) / 2), ds((n + 3) / 4);
  for (size_t i = 0; i < n; ++i) sel[i / 2] |= static_cast<uint8_t>(cmd_sel[i] << 4 * (i & 1));
  for (size_t i = 0; i < dmy_sel.size(); ++i) ds[i / 4] |= static_cast<uint8_t>(dmy_sel[i] << 2 * (i & 3));
  p.insert(p.end(), sel.begin(), sel.end());
  for (auto [s, e] : dmy) {
    p.push_back(static_cast<uint8_t>(s));
    p.push_back(static_cast<uint8_t>(e));
  }
  p.insert(p.end(), ds.begin(), ds.end());
  return {0x88, p};
}

// A GOA timing: tp_period, tp_h_time, ck period/high/shift, ck1_r_2_stv_r, stv_h_time.
Bytes GoaTiming(uint16_t marker) {
  // Each field gets a value of its own, so a parser reading the wrong offset shows up. The marker
  // goes into the STV high time and tells the timings of one block apart.
  Bytes t(35);
  Put16(t, 0, 741);                      // tp_period
  Put16(t, 2, 60);                       // tp_h_time
  t[4] = 0x80 | 5;                       // data_out_mode 1, ck1_f_2_tp low bits 5
  t[5] = 1;                              // ck1_f_2_tp = 5 + 128
  Put16(t, 6, 1482);                     // ck_period
  Put16(t, 8, 500);                      // ck_h_time
  Put16(t, 10, 741);                     // ck_shift_time
  Put16(t, 12, 300);                     // ck1_r_2_stv_r
  Put16(t, 14, marker);                  // stv_h_time
  t[16] = 2;                             // lc_fr_cycle
  Put16(t, 17, 1);                       // ck_each_num
  t[19] = 5;                             // stv_r_2_lc
  t[20] = 3;                             // predmy_line
  t[25] = 0x80 | 9;                      // stv2_en, stv2_p1_h_time 9
  Put16(t, 33, 77);                      // stv3_h_time
  return t;
}

// Timing i carries marker 100 + i, which lets a test see which timing reached which mode.
Block Goa(int timings) {
  Bytes p;
  for (int i = 0; i < timings; ++i) {
    Bytes t = GoaTiming(static_cast<uint16_t>(100 + i));
    p.insert(p.end(), t.begin(), t.end());
  }
  return {0x8a, p};
}

// The name length is byte 16, straight after the fixed part, and the name follows it.
Block Product(const std::string& name) {
  Bytes p = {'P', 'E', 'L', 'Q', 'S', 'T', 1, 0, 0, 0, 2, 0, 0, 0, 30, 35, static_cast<uint8_t>(name.size())};
  p.insert(p.end(), name.begin(), name.end());
  return {0x01, p};
}

// A product block whose name length claims more than the block holds.
Block LongName() {
  Block b = Product("abcdef");
  // The name has 6 bytes but claims 10, so reading it would run past the end of the block.
  b.payload[16] = 10;
  return b;
}

// A CSPI command of 20 bytes whose byte 2 selects 720 channels.
Bytes Cmd(uint8_t b1 = 0x0f) {
  // b1 is the byte the tests vary: 0x0f and 0x0b differ by 0x04, which is the override value
  // expected in the control word tests.
  Bytes c(20);
  c[0] = 0x5a;
  c[1] = b1;
  c[2] = 0x11;
  for (size_t i = 3; i < c.size(); ++i) c[i] = static_cast<uint8_t>(0x10 + i);
  return c;
}

// The standard panel of these tests: CSPI, gate mode 0, four COFs of 720.
std::vector<Block> Panel(uint8_t flags = 0, uint8_t gate = 0, uint8_t protocol = 1) {
  // The number of GOA timings follows the flags, one for the base mode and one for each flag bit.
  // COF 1 uses the first command table, the other three use the second.
  return {PanelBasic(3840, 2160, flags), OcAttr(protocol, gate), LevelShift(2),
          Cof({Cmd(), Cmd(0x0b)}, {2, 1, 2, 2}), Goa(1 + (flags & 1) + (flags >> 1 & 1))};
}

// --- fixture -------------------------------------------------------------------

class AutocalcTest : public ::testing::Test {
 protected:
  // The code under test keeps its state in globals, so ready, two_mode and the quick-set flag are
  // put back to known values before each test.
  void SetUp() override {
    kshim::Reset();
    // Taken before the code under test runs, so whatever it allocates and does not free shows up
    // as a difference in TearDown.
    baseline_ = kshim::LiveAllocations();
    config_.config_size = sizeof(tcon_config);
    config_.chip_type = 5;
    timing_.hsize = 3840;
    timing_.vsize = 2160;
    timing_.frame_rate = 60;
    block_.valid = 1;
    block_.config = &config_;
    block_.base_timing = &timing_;
    store_ = std::make_unique<TconPanelStore>(&block_, &config_);
    tcon_info.ready = 0;
    tcon_info.two_mode = 0;
    tcon_update_quick_set_reg(1);
  }
  void TearDown() override {
    // Removal comes before the checks so that anything still counted is a real leak. The store
    // goes last because the descriptors point into its modes until they are freed.
    tcon_autocalc_remove(&block_);
    EXPECT_EQ(dccd_info, nullptr);
    EXPECT_TRUE(list_empty(&tcon_info.desc_list));
    EXPECT_EQ(kshim::LiveAllocations(), baseline_) << "allocations left";
    store_.reset();
  }

  // Runs the parser alone and leaves its record in dccd_info for inspection. A test that parses
  // again calls tcon_dccd_remove first.
  int Parse(const Bytes& d) {
    store_->SetDescriptor(d);
    return tcon_dccd_init(&block_);
  }
  // The full hook's work, the descriptors kept for inspection.
  void Run(const Bytes& d) {
    // The fatal assertion leaves only this helper when it fails; the calling test goes on.
    store_->SetDescriptor(d);
    ASSERT_EQ(tcon_autocalc_init(&block_), 0);
  }
  // The pointers belong to the global list and dangle after tcon_autocalc_remove.
  std::vector<tcon_desc*> Descs() {
    std::vector<tcon_desc*> out;
    tcon_desc* d;
    list_for_each_entry(d, &tcon_info.desc_list, list) out.push_back(d);
    return out;
  }
  // A bare descriptor (freed with the run) matched to a fresh 0x500-word mode.
  tcon_desc* NewDesc(uint8_t quick_set = 1) {
    tcon_desc* d = tcon_alloc_desc();
    // Linking it at once means that TearDown frees it even if the test stops early.
    list_add_tail(&d->list, &tcon_info.desc_list);
    d->blk = &block_;
    d->match = &store_->AddMode(3840, 2160, 0x500).entry;
    d->quick_set = quick_set;
    return d;
  }
  // Counts the masked read-modify-write operations in the access log, leaving out plain accesses.
  int Updates() {
    int n = 0;
    for (const auto& a : regs_.Log()) n += a.op == 'u';
    return n;
  }

  tcon_config config_{};
  tcon_base_timing timing_{};
  tcon_plugin_block block_{};
  // Declared after block_ because members are built in declaration order and this one takes its
  // address.
  TconRegisters regs_{&block_};
  // Held by pointer so that a test can discard the stored modes and start with an empty set.
  std::unique_ptr<TconPanelStore> store_;
  int64_t baseline_ = 0;
};

// Both bounds are inclusive. The mask is built in 64 bits so that a full 32-bit field does not
// shift out of range.
uint32_t Field(uint32_t word, unsigned hi, unsigned lo) {
  return (word >> lo) & static_cast<uint32_t>((1ull << (hi - lo + 1)) - 1);
}

// --- parser ---------------------------------------------------------------------

TEST_F(AutocalcTest, HeaderAndLengthFailuresLeaveNothing) {
  Bytes good = Descriptor({Block{0x83, Bytes(16)}});  // left len 20: 32 bytes
  ASSERT_EQ(good.size(), 32u);
  Bytes bad_magic = good;
  // Byte 3 is the last byte of the magic, so this also shows that all four bytes are compared.
  bad_magic[3] = 0x0e;
  struct Case {
    const char* name;
    Bytes data;
    int32_t size;  // -1: the data's
    const char* line;
  } cases[] = {
      {"bad magic", bad_magic, -1, "ostrevane: error: It's not dccd buffer\n"},
      {"31 bytes for left len 20", good, 31, "ostrevane: error: dccd len not match\n"},
      {"shorter than the header", Bytes(good.begin(), good.begin() + 8), -1,
       "ostrevane: error: dccd len not match\n"},
      {"three bytes", Bytes(good.begin(), good.begin() + 3), -1, "ostrevane: error: It's not dccd buffer\n"},
      {"no data", {}, -1, "ostrevane: error: Invalid param\n"},
      {"size 0", good, 0, "ostrevane: error: Invalid param\n"},
  };
  for (const auto& c : cases) {
    kshim::ClearLog();
    store_->SetDescriptor(c.data);
    // Overrides the size after the data is stored. In the 31-byte case the buffer itself is whole
    // and only the reported size falls short.
    if (c.size >= 0) store_->SetDataSize(c.size);
    EXPECT_EQ(tcon_dccd_init(&block_), -1) << c.name;
    // Eight bytes hold the magic but not the header and count as a length mismatch. Three bytes
    // cannot even hold the magic and are reported as no descriptor at all.
    EXPECT_TRUE(kshim::LogContains(c.line)) << c.name << "\n" << kshim::LogText();
    EXPECT_EQ(dccd_info, nullptr);
    // Checked per case, so that a leak is reported with the input that caused it.
    EXPECT_EQ(kshim::LiveAllocations(), baseline_) << c.name;
    EXPECT_EQ(tcon_dccd_get_crc(), -1);
    EXPECT_EQ(tcon_dccd_is_valid(), 0);
  }
  EXPECT_EQ(Parse(good), 0);
  EXPECT_TRUE(kshim::LogContains("ostrevane: dccd crc/checksum matched\n"));
  // The good record has to go first, or the next calls would start with one already present.
  tcon_dccd_remove();
  block_.dccd_data = nullptr;
  kshim::ClearLog();
  EXPECT_EQ(tcon_dccd_init(&block_), -1);
  EXPECT_TRUE(kshim::LogContains("ostrevane: error: Invalid param\n"));
  EXPECT_EQ(tcon_dccd_init(nullptr), -1);
  EXPECT_TRUE(kshim::LogContains("ostrevane: error: Invalid tcon fw\n"));
}

TEST_F(AutocalcTest, WrongChecksumIsToleratedAndReported) {
  Bytes d = Descriptor({PanelBasic(1920, 1080)}, false);
  ASSERT_EQ(Parse(d), 0);
  EXPECT_TRUE(kshim::LogContains("ostrevane: error: dccd crc/checksum miss-matched\n"));
  // The byte handed out is the one stored in the descriptor, even when it does not match the data.
  EXPECT_EQ(tcon_dccd_get_crc(), d.back());
  EXPECT_EQ(tcon_dccd_is_valid(), 1);
  ASSERT_NE(dccd_info->basic, nullptr);
  EXPECT_EQ(dccd_info->basic->hactive, 1920);
  unsigned sum = 0;
  // The sum covers every byte, stored checksum included, and the log shows its low 16 bits.
  for (uint8_t c : d) sum += c;
  char line[80];
  snprintf(line, sizeof(line), "ostrevane: dccd raw crc=%#x, calc crc=%#x\n", d.back(), sum & 0xffff);
  EXPECT_TRUE(kshim::LogContains(line)) << kshim::LogText();
}

TEST_F(AutocalcTest, BlocksAndTheirFields) {
  // The unknown block 0x83 comes first, which shows that skipping moves on by exactly its length.
  // The panel basic block has to precede the GOA block, whose timing count and sizes depend on it.
  Bytes d = Descriptor({Block{0x83, {1, 2, 3}}, PanelBasic(3840, 2160, 3, 0x8000 | 44), LevelShift(0xe4, 0xff),
                        Cof({{1, 2, 3, 4}, {5, 6, 7, 8}}, {1, 2, 1}, {{10, 11}}, {1, 1, 1}), Goa(3),
                        Product("0123456789abcdefghijkl"), OcAttr(3, 2, 1, 17, 1, 4, 0x31)});
  ASSERT_EQ(Parse(d), 0);
  EXPECT_TRUE(kshim::LogContains("ostrevane: id=0x83 skip\n"));
  const struct dccd_info* info = dccd_info;
  ASSERT_TRUE(info->basic && info->ls && info->cof && info->goa && info->product && info->oc);
  EXPECT_EQ(info->basic->hsync_width, 44);
  EXPECT_EQ(info->basic->hsync_pol, 1);
  EXPECT_EQ(info->basic->hsr_flag, 1);
  EXPECT_EQ(info->basic->dlg_flag, 1);
  EXPECT_EQ(info->basic->colorspace, 1);
  EXPECT_EQ(info->basic->databits, 2);
  EXPECT_EQ(info->ls->ck_num, 4);   // bits 4..0 of 0xe4
  EXPECT_EQ(info->ls->rst_func, 31);
  EXPECT_EQ(info->ls->rst_en, 0);
  // 3 COFs, 2 tables of 4 bytes, 1 dummy: 6 + 8 + 2 + 2 + 1 = 19 bytes.
  EXPECT_EQ(d[12 + 6 + 25 + 5], 0x88);
  // The offset adds the header (12), block 0x83 (3 + 3), the panel basic block (3 + 22) and the
  // level shifter (3 + 2). The length byte leaves out the three bytes in front of the payload.
  EXPECT_EQ(d[12 + 6 + 25 + 5 + 2], 19 - 3);
  EXPECT_EQ(info->cof->cof_num, 3);
  EXPECT_EQ(info->cof->cmd_dif_num, 2);
  EXPECT_EQ(info->cof->cmd_byte_len, 4);
  EXPECT_EQ(info->cof->cmd_tbl[1][3], 8);
  // The parsed record keeps the selectors 1-based; the builder converts them to indexes later.
  EXPECT_EQ(info->cof->cmd_sel[1], 2);
  EXPECT_EQ(info->cof->dmy[0][1], 11);
  EXPECT_EQ(info->cof->dmy_sel[2], 1);
  // Three timings for hsr and dlg, the later two at half height.
  std::vector<std::pair<int, int>> sizes;
  std::vector<int> stv;
  dccd_goa_timing* t;
  list_for_each_entry(t, &info->goa->timings, list) {
    sizes.emplace_back(t->hactive, t->vactive);
    stv.push_back(t->stv_h_time);
    // 133 joins two bytes: 5 from the low seven bits of the first and 1 << 7 from the second. The
    // top bit of the first is data_out_mode.
    EXPECT_EQ(t->ck1_f_2_tp, 133);
    EXPECT_EQ(t->data_out_mode, 1);
    EXPECT_EQ(t->stv2_en, 1);
    EXPECT_EQ(t->stv2_p1_h_time, 9);
    EXPECT_EQ(t->stv3_h_time, 77);
  }
  // List order is descriptor order: the full-height timing first, then one for each of the two
  // flags.
  EXPECT_EQ(sizes, (std::vector<std::pair<int, int>>{{3840, 2160}, {3840, 1080}, {3840, 1080}}));
  EXPECT_EQ(stv, (std::vector<int>{100, 101, 102}));
  EXPECT_STREQ(info->product->name, "0123456789abcdefgh");  // cut to 18
  EXPECT_EQ(info->product->year, 35);
  EXPECT_EQ(info->oc->protocol, 3);
  EXPECT_EQ(info->oc->pol, 4);
  EXPECT_EQ(info->oc->gate_mode, 2);
  EXPECT_EQ(info->oc->source_mode, 1);
  EXPECT_EQ(info->oc->pix_mode, 17);
  EXPECT_EQ(info->oc->lh_scan_dir, 1);
  EXPECT_EQ(info->oc->prot_minor_ver, 1);
}

TEST_F(AutocalcTest, MalformedBlocksAreRefusedAndTheRestStands) {
  Bytes cof25 = Cof({Cmd()}, std::vector<int>(25, 1)).payload;
  // Two COFs and six one-byte tables with all their selectors present, so the table count is what
  // gets the block refused.
  Bytes cof6tbl = {2, 6, 1, 1, 1, 1, 1, 1, 1, 0x11, 0};
  // One COF with one table of 57 bytes, a byte longer than a 56-byte command slot.
  Bytes cmd57 = {1, 1, 57};
  cmd57.resize(3 + 57 + 1);
  struct Case {
    const char* name;
    std::vector<Block> blocks;
    Bytes trailing;
    const char* line;
    bool basic;  // the panel basic record stands
  } cases[] = {
      {"short panel basic", {LevelShift(2), Block{0x80, Bytes(21)}}, {}, "id=0x80 error", false},
      {"short output control", {PanelBasic(8, 8), Block{0x89, {1, 2, 3}}}, {}, "id=0x89 error", true},
      {"short level shifter", {PanelBasic(8, 8), Block{0x87, {1}}}, {}, "id=0x87 error", true},
      {"short interface", {PanelBasic(8, 8), Block{0x81, Bytes(7)}}, {}, "id=0x81 error", true},
      {"name beyond its block", {PanelBasic(8, 8), LongName()}, {}, "id=0x1 error", true},
      {"GOA timing short", {PanelBasic(8, 8), Block{0x8a, Bytes(34)}}, {}, "id=0x8a error", true},
      {"25 COFs", {PanelBasic(8, 8), Block{0x88, cof25}}, {}, "id=0x88 error", true},
      {"6 command tables", {PanelBasic(8, 8), Block{0x88, cof6tbl}}, {}, "id=0x88 error", true},
      {"57-byte commands", {PanelBasic(8, 8), Block{0x88, cmd57}}, {}, "id=0x88 error", true},
      {"COF selectors cut off", {PanelBasic(8, 8), Block{0x88, {4, 1, 2, 0x5a, 0x0f, 0x11}}}, {},
       "id=0x88 error", true},
      {"length past the checksum", {PanelBasic(8, 8), Block{0x87, {2, 0}, 9}}, {}, "id=0x87 error", true},
  };
  for (const auto& c : cases) {
    kshim::ClearLog();
    ASSERT_EQ(Parse(Descriptor(c.blocks, true, c.trailing)), 0) << c.name;
    EXPECT_TRUE(kshim::LogContains(std::string("ostrevane: error: DCCD parse ") + c.line + ", skip\n"))
        << c.name << "\n" << kshim::LogText();
    // One refused block gives exactly one message, so the parser neither repeats it nor trips over
    // the blocks around it.
    EXPECT_EQ(kshim::LogCount("DCCD parse"), 1) << c.name;
    EXPECT_EQ(dccd_info->basic != nullptr, c.basic) << c.name;
    EXPECT_EQ(dccd_info->oc, nullptr) << c.name;
    // That case places a good level shifter before the bad block, and it must survive. In the
    // other cases the level shifter is absent or is itself the bad block.
    EXPECT_EQ(dccd_info->ls != nullptr, std::string(c.name) == "short panel basic") << c.name;
    EXPECT_EQ(dccd_info->cof, nullptr) << c.name;
    // The descriptor as a whole stays valid although one of its blocks was refused.
    EXPECT_EQ(dccd_info->valid, 1);
    tcon_dccd_remove();
  }
  // Bytes after the checksum and the checksum itself are never blocks.
  kshim::ClearLog();
  ASSERT_EQ(Parse(Descriptor({LevelShift(2)}, true, {0x80, 0x10, 0x02, 0x00, 0x0f})), 0);
  EXPECT_EQ(dccd_info->basic, nullptr);
  // The trailing bytes look like a panel basic block of length 2. Had they been parsed, the short
  // block would have logged its skip line.
  EXPECT_EQ(kshim::LogCount("skip"), 0) << kshim::LogText();
  tcon_dccd_remove();
  // A GOA block before the panel basic block: one timing of size 0 x 0.
  ASSERT_EQ(Parse(Descriptor({Goa(3), PanelBasic(3840, 2160, 3)})), 0);
  ASSERT_NE(dccd_info->goa, nullptr);
  EXPECT_EQ(dccd_info->goa->timing_num, 1);
  dccd_goa_timing* t = list_first_entry(&dccd_info->goa->timings, dccd_goa_timing, list);
  EXPECT_EQ(t->hactive, 0);
  EXPECT_EQ(t->vactive, 0);
  // A later block of a kind replaces the earlier record.
  tcon_dccd_remove();
  ASSERT_EQ(Parse(Descriptor({PanelBasic(100, 50), PanelBasic(200, 60)})), 0);
  EXPECT_EQ(dccd_info->basic->hactive, 200);
}

// Allocations are counted in order: the record, its base info, then one or more per block as the
// blocks appear in the descriptor. Only the first two stop the parser; a failure inside a block
// costs that block's data.
TEST_F(AutocalcTest, AllocationFailuresLogTheirLines) {
  Bytes d = Descriptor({Product("p"), PanelBasic(3840, 2160), OcAttr(1, 0), Goa(1), Cof({Cmd()}, {1})});
  struct Case {
    int n;
    int result;
    const char* line;
  } cases[] = {
      {1, -1, "ostrevane: error: dccd alloc fail!\n"},
      {2, -1, "ostrevane: error: dccd base info alloc fail!\n"},
      {3, 0, "ostrevane: error: product info alloc fail!\n"},
      {4, 0, "ostrevane: error: panel basic alloc fail!\n"},
      {5, 0, "ostrevane: error: oc attr alloc fail!\n"},
      {6, 0, "ostrevane: error: goa info alloc fail!\n"},
      {7, 0, "ostrevane: error: timing[0] alloc fail!\n"},
      {8, 0, "ostrevane: error: cof info alloc fail!\n"},
  };
  store_->SetDescriptor(d);
  for (const auto& c : cases) {
    kshim::ClearLog();
    // Arms a single failure, counted from this call, so each case has to set it again.
    kshim::FailAllocAt(c.n);
    EXPECT_EQ(tcon_dccd_init(&block_), c.result) << c.n;
    EXPECT_TRUE(kshim::LogContains(c.line)) << c.n << "\n" << kshim::LogText();
    // Must cope with a record that is only partly built, or with none at all.
    tcon_dccd_remove();
    EXPECT_EQ(kshim::LiveAllocations(), baseline_) << c.n;
  }
  // The command table (allocation 9) is left NULL; the record stands.
  kshim::FailAllocAt(9);
  ASSERT_EQ(tcon_dccd_init(&block_), 0);
  ASSERT_NE(dccd_info->cof, nullptr);
  EXPECT_EQ(dccd_info->cof->cmd_tbl[0], nullptr);
  // The builder's COF entries: a failed one is left out with its line.
  tcon_dccd_remove();
  kshim::ClearLog();
  store_->SetDescriptor(Descriptor(Panel()));
  kshim::FailAllocAt(13);  // info, base, 4 records, COF record and 2 tables, GOA and 1 timing, desc, its table: COF 0
  ASSERT_EQ(tcon_autocalc_init(&block_), 0);
  EXPECT_TRUE(kshim::LogContains("ostrevane: error: dccd alloc cof0 desc fail\n")) << kshim::LogText();
  ASSERT_EQ(Descs().size(), 1u);
  int cofs = 0;
  tcon_cof_entry* c;
  list_for_each_entry(c, &Descs()[0]->cof_list, list) ++cofs;
  // The other three COFs are still built after the first one failed.
  EXPECT_EQ(cofs, 3);
}

// --- builder and matching --------------------------------------------------------

TEST_F(AutocalcTest, ModesMatchingAndHeaders) {
  // The stored modes are set up to tell the matching rules apart. Two of them fit 3840x2160 at 60
  // Hz, one fits the half-height mode, and the last has the right size but the wrong rates.
  auto& m60 = store_->AddMode(3840, 2160, 0x600);
  auto& m120 = store_->AddMode(3840, 1080, 0x600, 100, 130);
  auto& later60 = store_->AddMode(3840, 2160, 0x600, 50, 60);
  auto& not60 = store_->AddMode(3840, 2160, 0x600, 100, 120);  // 60 Hz outside its range
  Run(Descriptor(Panel(1)));
  auto descs = Descs();
  ASSERT_EQ(descs.size(), 2u);
  EXPECT_EQ(descs[0]->cond.hact, 3840u);
  EXPECT_EQ(descs[0]->cond.vact, 2160u);
  EXPECT_EQ(descs[0]->cond.fr, 60u);
  EXPECT_EQ(descs[1]->cond.vact, 1080u);
  // The flag adds a second mode of half the height at twice the rate: 1080 lines at 120 Hz.
  EXPECT_EQ(descs[1]->cond.fr, 120u);
  // hw_vsize keeps the panel's own height, which the CK line count divides by later.
  EXPECT_EQ(descs[1]->hw_vsize, 2160u);
  // Its range ends at exactly 60, so the upper bound is inclusive.
  EXPECT_EQ(descs[0]->match, &later60.entry);  // the later fitting entry wins
  EXPECT_EQ(descs[1]->match, &m120.entry);
  EXPECT_EQ(descs[0]->quick_set, 1);
  EXPECT_EQ(descs[1]->quick_set, 0);  // the driver's timing is the 60 Hz mode
  EXPECT_EQ(tcon_info.ready, 1);
  EXPECT_EQ(tcon_info.two_mode, 1);
  for (auto* m : {&later60, &m120}) {
    EXPECT_EQ(m->header()->block_ctrl, 0xd0);
    EXPECT_EQ(m->header()->dccd_flag, 1);
    // The checksum byte of the descriptor is copied to the header, tying the stored table to the
    // descriptor it was computed from.
    EXPECT_EQ(m->header()->dccd_crc, Descriptor(Panel(1)).back());
    // The CRC starts after the first four bytes of the block, so both the pointer and the length
    // are moved by 4.
    EXPECT_EQ(m->header()->crc32,
              crc32(0, reinterpret_cast<const Bytef*>(m->data.data()) + 4, m->header()->block_size - 4));
  }
  // Modes without a matching descriptor keep their headers untouched, including the one that
  // fitted but lost to a later entry.
  for (auto* m : {&m60, &not60}) {
    EXPECT_EQ(m->header()->block_ctrl, 0);
    EXPECT_EQ(m->header()->crc32, 0u);
  }
}

// Quick set means that the values also go to the hardware. It needs the flag, the driver's exact
// size and, where the mode has a range, a rate inside it: 61 Hz fails against 50 to 60.
TEST_F(AutocalcTest, QuickSetFollowsTheDriversTiming) {
  struct Case {
    uint32_t h, v, fr;
    int first, second;
    uint8_t flag;
    uint8_t expect;
  } cases[] = {
      {3840, 2160, 60, -1, -1, 1, 1}, {3840, 2160, 60, -1, -1, 0, 0}, {1920, 2160, 60, -1, -1, 1, 0},
      {3840, 1080, 60, -1, -1, 1, 0}, {3840, 2160, 60, 50, 60, 1, 1},  {3840, 2160, 61, 50, 60, 1, 0},
  };
  for (const auto& c : cases) {
    // The old store is destroyed before the new one is built over the same block, so the two never
    // overlap.
    store_.reset();
    store_ = std::make_unique<TconPanelStore>(&block_, &config_);
    store_->AddMode(3840, 2160, 16, c.first, c.second);
    timing_.hsize = c.h;
    timing_.vsize = c.v;
    timing_.frame_rate = c.fr;
    tcon_update_quick_set_reg(c.flag);
    Run(Descriptor(Panel()));
    ASSERT_EQ(Descs().size(), 1u);
    EXPECT_EQ(Descs()[0]->quick_set, c.expect) << c.h << "x" << c.v << "@" << c.fr;
    // Each descriptor points into the store, so the descriptors go before the next round discards
    // it.
    tcon_autocalc_remove(&block_);
  }
  // Without a base timing nothing is copied.
  block_.base_timing = nullptr;
  Run(Descriptor(Panel()));
  EXPECT_EQ(Descs()[0]->quick_set, 0);
}

TEST_F(AutocalcTest, DescriptorFieldsPerModeAndSource) {
  // Each row is one of the six orders of a group of three, repeated for four groups. Row 3 starts
  // 1, 2, 0 and goes on with 4, 5, 3.
  static const uint8_t kMapping[6][12] = {
      {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}, {0, 2, 1, 3, 5, 4, 6, 8, 7, 9, 11, 10},
      {1, 0, 2, 4, 3, 5, 7, 6, 8, 10, 9, 11}, {1, 2, 0, 4, 5, 3, 7, 8, 6, 10, 11, 9},
      {2, 0, 1, 5, 3, 4, 8, 6, 7, 11, 9, 10}, {2, 1, 0, 5, 4, 3, 8, 7, 6, 11, 10, 9},
  };
  for (uint8_t pix = 0; pix < 8; ++pix) {
    for (uint8_t gate = 0; gate < 4; ++gate) {
      Run(Descriptor({PanelBasic(3840, 2160), OcAttr(1, gate, 1, pix),
                      Cof({Cmd(), Cmd(0x0b)}, {2, 1, 0}, {{1, 2}}, {1, 0, 1})}));
      ASSERT_EQ(Descs().size(), 1u);
      const tcon_desc* d = Descs()[0];
      uint8_t zero[12] = {};
      // Other gate modes and the pixel modes 6 and 7 leave the mapping at zero.
      const uint8_t* want = gate == 0 && pix < 6 ? kMapping[pix] : zero;
      EXPECT_EQ(memcmp(d->mapping[0], want, 12), 0) << int(pix) << " " << int(gate);
      // Gate mode g gives g + 1 pairs of 0 and 1. Gate mode 3 is outside the handled range and
      // leaves everything zero, as it does for pair and port below.
      static const uint8_t kGline[4][6] = {{0, 1}, {0, 1, 0, 1}, {0, 1, 0, 1, 0, 1}, {}};
      EXPECT_EQ(memcmp(d->flip_gline, kGline[gate], 6), 0) << int(gate);
      EXPECT_EQ(d->pair, gate < 3 ? gate + 1 : 0);
      // The port count is 12 divided by the pair count: 12, 6 and 4.
      static const uint8_t kPort[4] = {12, 6, 4, 0};
      EXPECT_EQ(d->port, kPort[gate]);
      EXPECT_EQ(d->h_pol, 6u);
      EXPECT_EQ(d->cmd_len, 20u);
      EXPECT_EQ(d->cmd_tbl_len, 2u);
      EXPECT_EQ(d->dmy_tbl_len, 1u);
      std::vector<std::pair<uint32_t, uint32_t>> sel;
      tcon_cof_entry* c;
      list_for_each_entry(c, &d->cof_list, list) sel.emplace_back(c->cmd_sel, c->dmy_sel);
      // The 1-based selectors 2, 1, 0 become the indexes 1, 0 and all ones, which stands for no
      // table. The dummy selectors 1, 0, 1 are converted in the same way.
      EXPECT_EQ(sel, (std::vector<std::pair<uint32_t, uint32_t>>{{1, 0}, {0, ~0u}, {~0u, 0}}));
      tcon_autocalc_remove(&block_);
    }
  }
  // Command length by protocol.
  for (auto [prot, len] : std::vector<std::pair<uint8_t, uint32_t>>{{0, 0}, {1, 20}, {2, 2}, {3, 20}, {4, 0}, {5, 2}, {6, 0}, {7, 0}}) {
    Run(Descriptor({PanelBasic(3840, 2160), OcAttr(prot, 0), Cof({Cmd()}, {1})}));
    // Every run supplies the same 20-byte table, so differences in length come from the protocol:
    // 1 and 3 give 20, 2 and 5 give 2, and the others 0.
    EXPECT_EQ(Descs()[0]->cmd_len, len) << int(prot);
    tcon_autocalc_remove(&block_);
  }
}

TEST_F(AutocalcTest, SignalsGpiosAndTheHeaderFailure) {
  // Both modes of this panel are checked in one pass. They share the GPIO layout, while their
  // signals come from separate GOA timings.
  Run(Descriptor(Panel(1)));
  auto descs = Descs();
  ASSERT_EQ(descs.size(), 2u);
  for (const tcon_desc* d : descs) {
    std::vector<std::vector<uint32_t>> gpios, sigs;
    tcon_gpio_entry* g;
    tcon_signal* s;
    list_for_each_entry(g, &d->gpio_list, list) gpios.push_back({g->gpio, g->type, g->num});
    list_for_each_entry(s, &d->signal_list, list)
        sigs.push_back({s->type, s->num, s->cycle_time, s->high_time, s->shift_time});
    // Each row is GPIO, signal type and number: STV on GPIO 1, two CK lines on 2 and 3, and LC on
    // 4.
    EXPECT_EQ(gpios, (std::vector<std::vector<uint32_t>>{{1, 0, 0}, {2, 1, 0}, {3, 1, 1}, {4, 2, 0}}));
    uint32_t stv = 100 + d->index;  // each mode its own timing
    // Each row is type, number, cycle, high and shift time. The CK row carries the period 1482,
    // the high time 500 and the shift 741 of the GOA timing.
    EXPECT_EQ(sigs, (std::vector<std::vector<uint32_t>>{
                        {0, 1, 1, stv, 0}, {1, 2, 1482, 500, 741}, {2, 1, 2, 0, 1}, {5, 1, 741, 60, 0}}));
    EXPECT_EQ(d->cpv_num, 2u);
    EXPECT_EQ(d->ck_num, 2u);
    EXPECT_EQ(d->ck1_f_2_tp_f, 133u);
    EXPECT_EQ(d->ck1_r_2_stv_r, 300u);
    EXPECT_EQ(d->stv_r_2_lc1_r, 5u);
    EXPECT_EQ(d->predmy_line, 3u);
    EXPECT_EQ(d->ck_r_sample_gpio, 0u);  // CK num equals cpv num
    // No stored mode: the header refresh fails for each descriptor.
    EXPECT_TRUE(kshim::LogContains("ostrevane: error: TCON Desc[" + std::to_string(d->index) +
                                   "] update header info fail\n"));
  }
  tcon_autocalc_remove(&block_);
  // Four CKs on two CK lines: sampling on the CK outputs' GPIOs.
  Run(Descriptor({PanelBasic(3840, 2160), OcAttr(1, 0), LevelShift(4), Goa(1)}));
  // With four CKs on two lines the counts no longer agree, and the two sampling GPIOs are those of
  // the CK entries.
  EXPECT_EQ(Descs()[0]->ck_r_sample_gpio, 2u);
  EXPECT_EQ(Descs()[0]->ck_f_sample_gpio, 3u);
  tcon_autocalc_remove(&block_);
  // A timing for another size: no signals.
  Run(Descriptor({PanelBasic(3840, 2160), LevelShift(2), Goa(1), PanelBasic(1920, 1080)}));
  // The GOA block was read while the panel was 3840x2160, and a later block changed it to
  // 1920x1080. No timing has that size, but the GPIO list below does not depend on one.
  EXPECT_TRUE(list_empty(&Descs()[0]->signal_list));
  EXPECT_FALSE(list_empty(&Descs()[0]->gpio_list));
}

TEST_F(AutocalcTest, ParseFailureProgramsNothing) {
  store_->AddMode(3840, 2160, 0x600);
  Bytes d = Descriptor(Panel());
  // Destroys the magic after the checksum was computed, so the parser stops at its first check.
  d[0] = 0;
  Run(d);
  EXPECT_TRUE(Descs().empty());
  // The run counts as finished even when the descriptor was refused.
  EXPECT_EQ(tcon_info.ready, 1);
  EXPECT_EQ(regs_.Accesses(), 0);
  EXPECT_EQ(store_->mode(0).header()->crc32, 0u);
  EXPECT_TRUE(kshim::LogContains("ostrevane: error: It's not dccd buffer\n"));
  // Through the hook, with the verbose and register logs on.
  block_.dbg_level = TCON_DBG_VERBOSE | TCON_DBG_REG;
  store_->SetDescriptor(Descriptor(Panel(1)));
  kshim::ClearLog();
  // Taken with the earlier state still in place; the hook has to return to this same count.
  int64_t live = kshim::LiveAllocations();
  block_.valid = 0;
  EXPECT_EQ(ostrevane_alg(&block_), 0);  // not filled by the driver yet: nothing runs
  EXPECT_TRUE(kshim::Log().empty());
  EXPECT_EQ(ostrevane_alg(nullptr), 0);
  block_.valid = 1;
  EXPECT_EQ(ostrevane_alg(&block_), 0);
  // The hook frees what it builds, unlike Run, which keeps the descriptors for inspection.
  EXPECT_EQ(kshim::LiveAllocations(), live);
  EXPECT_TRUE(kshim::LogContains("ostrevane: Tcon Desc[1] -->\n"));
  // The panel has two modes but only the full-height one is stored, so the second descriptor has
  // no match.
  EXPECT_TRUE(kshim::LogContains("ostrevane:   match info =NULL\n"));
  EXPECT_TRUE(kshim::LogContains("ostrevane:   match info =3840x2160@(0~0)hz\n"));
  EXPECT_TRUE(kshim::LogContains("ostrevane: << Tcon Desc[0] end >>\n"));
  EXPECT_TRUE(kshim::LogContains("ostrevane: -------goa info------\n"));
  EXPECT_TRUE(kshim::LogContains("ostrevane: Timing[1]  -->\n"));
  EXPECT_TRUE(kshim::LogContains("ostrevane: id=0x80, ver=1.0, len=22, data list:\n"));
  EXPECT_TRUE(kshim::LogContains("ostrevane: error: Invalid core reg table\n"));
}

TEST_F(AutocalcTest, HeaderCrcAgainstZlibAndTheLog) {
  // The fixed seed keeps the data the same from run to run.
  std::mt19937 rng(41);
  // The sizes cover every remainder modulo 4, both sides of 64 and a length beyond 4096, where
  // block-wise CRC code would go wrong.
  for (uint32_t size : {1u, 2u, 3u, 4u, 5u, 6u, 7u, 63u, 64u, 65u, 1000u, 4099u}) {
    Bytes data(size);
    for (auto& b : data) b = static_cast<uint8_t>(rng());
    EXPECT_EQ(CalCRC32(0, data.data(), size), crc32(0, data.data(), size)) << size;
  }
  // 200 is the whole table of 50 words. Sizes up to 4 leave nothing after the skipped first word,
  // and 5 leaves a single byte.
  for (uint32_t block_size : {0u, 4u, 5u, 71u, 200u}) {
    store_.reset();
    store_ = std::make_unique<TconPanelStore>(&block_, &config_);
    auto& m = store_->AddMode(3840, 2160, 50);
    for (size_t i = 0; i < m.data.size(); ++i) m.data[i] = static_cast<uint32_t>(rng());
    // The header lies inside the random data, so its size fields are set after the fill; otherwise
    // the mode would not match the panel.
    m.header()->hact = 3840;
    m.header()->vact = 2160;
    m.header()->block_size = block_size;
    block_.dbg_level = TCON_DBG_REG;
    kshim::ClearLog();
    Run(Descriptor(Panel()));
    uint32_t want = block_size <= 4 ? 0 : crc32(0, reinterpret_cast<const Bytef*>(m.data.data()) + 4, block_size - 4);
    EXPECT_EQ(m.header()->crc32, want) << block_size;
    EXPECT_TRUE(kshim::LogContains("ostrevane: pelquist header:\n"));
    EXPECT_TRUE(kshim::LogContains("ostrevane: core reg table size=200\n"));
    EXPECT_TRUE(kshim::LogContains("ostrevane: core reg table:\n"));
    // Offset 0xc0 is 192, the row with the last eight of the 200 bytes, so the dump runs to the
    // end of the table.
    EXPECT_TRUE(kshim::LogContains("ostrevane:  00c0:"));
    tcon_autocalc_remove(&block_);
  }
}

// --- timing generator ---------------------------------------------------------

class TimingTest : public AutocalcTest {
 protected:
  void SetUp() override {
    AutocalcTest::SetUp();
    info_.valid = 1;
    // The timing code only asks whether a valid descriptor exists, so a fixture member takes the
    // place of a parsed record.
    dccd_info = &info_;
  }
  void TearDown() override {
    // Cleared before the base class cleans up, because info_ is not a heap allocation and must not
    // reach the code that frees dccd_info.
    dccd_info = nullptr;
    AutocalcTest::TearDown();
  }
  // Frees the descriptors of the test, keeping the stand-in descriptor record.
  void FreeDescs() {
    // The pointer is taken away during removal for the same reason as in TearDown, and put back so
    // that the next case can run.
    dccd_info = nullptr;
    tcon_autocalc_remove(&block_);
    dccd_info = &info_;
  }
  static void AddSignal(tcon_desc* d, uint32_t type, uint32_t num, uint32_t cycle, uint32_t high, uint32_t shift) {
    // Allocated with kzalloc because tcon_autocalc_remove frees it along with the descriptor.
    auto* s = static_cast<tcon_signal*>(kzalloc(sizeof(tcon_signal), GFP_KERNEL));
    *s = {{}, type, num, cycle, high, shift};
    list_add_tail(&s->list, &d->signal_list);
  }
  static void AddGpio(tcon_desc* d, uint32_t gpio, uint32_t type, uint32_t num) {
    auto* g = static_cast<tcon_gpio_entry*>(kzalloc(sizeof(tcon_gpio_entry), GFP_KERNEL));
    *g = {{}, gpio, type, num};
    list_add_tail(&g->list, &d->gpio_list);
  }
  // A CSPI panel of gate mode 0 with every signal; t9 = ck1_f_2_tp_f.
  tcon_desc* Cspi(uint32_t t9, uint32_t ck_high, uint8_t quick_set = 1) {
    // The STV high time of 741 is exactly one line, so its pulse ends one line below its start at
    // the same horizontal position. There is no RST signal, which the timing code accepts.
    tcon_desc* d = NewDesc(quick_set);
    d->protocol = 1;
    d->cond = {3840, 2160, 60};
    d->hw_hsize = 3840;
    d->hw_vsize = 2160;
    d->ck_num = 2;
    d->cpv_num = 2;
    d->ck_each_num = 1;
    d->ck1_f_2_tp_f = t9;
    d->ck1_r_2_stv_r = 300;
    AddSignal(d, TCON_SIG_STV, 1, 1, 741, 0);
    AddSignal(d, TCON_SIG_CK, 2, 1482, ck_high, 741);
    AddSignal(d, TCON_SIG_LC, 1, 2, 0, 1);
    AddSignal(d, TCON_SIG_TP, 1, 741, 60, 0);
    AddGpio(d, 1, TCON_SIG_STV, 0);
    AddGpio(d, 2, TCON_SIG_CK, 0);
    AddGpio(d, 3, TCON_SIG_CK, 1);
    AddGpio(d, 4, TCON_SIG_LC, 0);
    return d;
  }
  struct dccd_info info_{};
};

// 740 is the last unit of a line and 741 the first of the next. The negative case shows truncation
// toward zero, where rounding down would give line -1.
TEST(TimeSplit, LinesAndClocks) {
  struct Case {
    int t, lines, h;
  } cases[] = {{0, 0, 0}, {740, 0, 4995}, {741, 1, 0}, {1481, 1, 4995}, {6661, 8, 4947}, {-100, 0, -675}};
  for (const auto& c : cases) {
    // The preset -1 shows that both outputs are written, also when the result is 0.
    int lines = -1, h = -1;
    tcon_time_split(c.t, &lines, &h);
    EXPECT_EQ(lines, c.lines) << c.t;
    EXPECT_EQ(h, c.h) << c.t;
  }
}

TEST_F(TimingTest, UnitsRoutingPolarityAndLineCounter) {
  tcon_desc* d = Cspi(0, 5328);  // X = 6661, D = 1333: the first CK falls at 1481
  block_.dbg_level = TCON_DBG_REG;
  ASSERT_EQ(tcon_timing_init(d), 0);
  for (const char* line : {"ostrevane: gpio(2) as signal(CK) use std_0:\n", "ostrevane: gpio(3) as signal(CK) use std_1:\n",
                           "ostrevane: gpio(1) as signal(STV) use std_2:\n", "ostrevane: signal(POL) use std_5:\n",
                           "ostrevane: signal(POL) use std_7:\n", "ostrevane: pol_0_sel use std_7\n",
                           "ostrevane: pol_3_sel use std_7\n", "ostrevane: gpio(4) as signal(LC) use std_3:\n"})
    EXPECT_TRUE(kshim::LogContains(line)) << line << kshim::LogText();
  // GPIO n's std selector: 0x300 bits 4n+3..4n; none is a CK unit.
  uint32_t mux = regs_.Get(0x300);
  // GPIOs 1 to 4 get units 2, 0, 1 and 3 because units are handed out in programming order: both
  // CKs, then STV, then LC.
  EXPECT_EQ(Field(mux, 7, 4), 2u);
  EXPECT_EQ(Field(mux, 11, 8), 0u);
  EXPECT_EQ(Field(mux, 15, 12), 1u);
  EXPECT_EQ(Field(mux, 19, 16), 3u);
  EXPECT_EQ(regs_.Get(0x304), 0u);
  EXPECT_EQ(regs_.Get(0x30e), 0xafu);  // units 0..3, 5, 7
  // Unit 0, the first CK: rise 1333 (1 line, 3996), fall 1481 (4995 -> 4967), vend 1 + 2.
  EXPECT_EQ(Field(regs_.Get(0x331), 14, 0), 1u);
  EXPECT_EQ(Field(regs_.Get(0x331), 29, 15), 3u);
  EXPECT_EQ(Field(regs_.Get(0x332), 14, 0), 3996u);
  EXPECT_EQ(Field(regs_.Get(0x332), 29, 15), 4967u);
  // The rise pattern is the low half and the fall pattern the high half, both 1.
  EXPECT_EQ(regs_.Get(0x334), 0x10001u);
  // Unit 1, the second CK rises at X = 6661: 8 lines, 4947.
  EXPECT_EQ(Field(regs_.Get(0x336), 14, 0), 8u);
  EXPECT_EQ(Field(regs_.Get(0x337), 14, 0), 4947u);
  // Unit 2, STV: Y = 6661 - 5328 - 300 = 1033, Z = 1774.
  EXPECT_EQ(Field(regs_.Get(0x33a), 14, 0), 1u);
  EXPECT_EQ(Field(regs_.Get(0x33a), 29, 15), 2u);
  EXPECT_EQ(Field(regs_.Get(0x33b), 14, 0), 1971u);  // (292 * 675) / 100
  EXPECT_EQ(Field(regs_.Get(0x33b), 29, 15), 1971u);  // 1774 - 1482 = 292
  EXPECT_EQ(regs_.Get(0x33d), 0x20001u);              // fall pattern 1 << 1
  EXPECT_EQ(Field(regs_.Get(0x33e), 7, 4), 1u);       // pattern cycle
  // Unit 5 (mode 5, fixed values) and unit 7 (mode 11).
  EXPECT_EQ(Field(regs_.Get(0x347), 11, 8), 5u);
  EXPECT_EQ(Field(regs_.Get(0x347), 15, 12), 3u);
  // The start line of STV, 1, plus the fixed 2200.
  EXPECT_EQ(Field(regs_.Get(0x348), 29, 15), 2201u);
  EXPECT_EQ(regs_.Get(0x349), 100u | 100u << 15);
  EXPECT_EQ(regs_.Get(0x34b), 0x40001u);
  EXPECT_EQ(Field(regs_.Get(0x350), 11, 8), 11u);
  EXPECT_EQ(Field(regs_.Get(0x352), 14, 0), 1971u);
  // Unit 3, LC: mode 9; selectors 7; the line counter on with lc_cnt 2.
  EXPECT_EQ(Field(regs_.Get(0x33e), 11, 8), 9u);
  // Three selectors of four bits each, all pointing at unit 7, since v_pol is 0. The fourth is in
  // 0x312.
  EXPECT_EQ(Field(regs_.Get(0x30d), 25, 14), 0x777u);
  EXPECT_EQ(Field(regs_.Get(0x312), 3, 0), 7u);
  EXPECT_EQ(Field(regs_.Get(0x312), 25, 25), 1u);
  EXPECT_EQ(Field(regs_.Get(0x312), 21, 11), 2u);
  // The stored table took the same words.
  for (uint32_t reg : {0x300u, 0x30eu, 0x331u, 0x332u, 0x336u, 0x33eu, 0x347u, 0x312u})
    EXPECT_EQ(d->match->table[reg], regs_.Get(reg)) << std::hex << reg;
}

TEST_F(TimingTest, OffsetsPolaritiesAndGateModes) {
  struct Case {
    uint8_t isp3, isp5;
    uint32_t gate;
    uint32_t v_pol;
    uint32_t lines, h;  // of the second CK's rise (X)
    uint32_t pol_sel;   // each selector's unit, 0 when none is written
  } cases[] = {
      {20, 0, 0, 0, 8, 4947, 7},     // 6661
      {50, 30, 0, 2, 9, 121, 7},     // 6661 + 20 + 6 = 6687
      {21, 9, 0, 4, 8, 4947, 5},     // (68 * 21 - 1360) / 100 = 0
      {50, 30, 1, 1, 0, 0, 0},       // gate mode 1: no offset, all split values 0
  };
  for (const auto& c : cases) {
    // With t9 = 0 the second CK rises at exactly the offset, so the expected line and clock show
    // the offset directly: 6687 is 9 lines and 18 units, or 121 clocks.
    tcon_desc* d = Cspi(0, 500);
    d->gate_mode = c.gate;
    d->v_pol = c.v_pol;
    // Allocated from the kernel shim because it is freed with the descriptor.
    d->cmd_tbl = static_cast<uint8_t*>(kzalloc(TCON_CMD_SLOT, GFP_KERNEL));
    d->cmd_tbl_len = 1;
    d->cmd_tbl[3] = c.isp3;
    d->cmd_tbl[5] = c.isp5;
    // The register file keeps its values between cases, so a selector that is not written would
    // otherwise show the previous case's unit.
    for (uint32_t r = 0x300; r < 0x360; ++r) regs_.Set(r, 0);
    ASSERT_EQ(tcon_timing_init(d), 0);
    EXPECT_EQ(Field(regs_.Get(0x336), 14, 0), c.lines) << int(c.isp3);
    EXPECT_EQ(Field(regs_.Get(0x337), 14, 0), c.h) << int(c.isp3);
    // Checks the first and the last selector, which sit in different registers.
    EXPECT_EQ(Field(regs_.Get(0x30d), 17, 14), c.pol_sel) << c.v_pol;
    EXPECT_EQ(Field(regs_.Get(0x312), 3, 0), c.pol_sel) << c.v_pol;
    FreeDescs();
  }
}

TEST_F(TimingTest, CkEndLinesScaleByModeHeight) {
  struct Case {
    uint32_t ck_num, ck_cnt, vact, hw_vsize, vend;
  } cases[] = {{2, 1, 2160, 2160, 3}, {2, 1, 1080, 2160, 2}, {8, 3, 1080, 2160, 13}, {2, 1, 0, 0, 1}, {2, 5, 2160, 0, 1}};
  for (const auto& c : cases) {
    tcon_desc* d = Cspi(0, 5328);  // first CK rises on line 1
    // cpv_num stays at 2, so 8 CKs do not switch to another CK mode and the outputs are still
    // written. The expected vend is 1 + 8 x 3 x 1080 / 2160 = 13.
    d->ck_num = c.ck_num;
    d->ck_each_num = c.ck_cnt;
    d->cond.vact = c.vact;
    d->hw_vsize = c.hw_vsize;  // 0 for a panel of vactive 0: the quotient is 0
    ASSERT_EQ(tcon_timing_init(d), 0);
    EXPECT_EQ(Field(regs_.Get(0x331), 29, 15), c.vend) << c.vact << "/" << c.hw_vsize;
    FreeDescs();
  }
}

TEST_F(TimingTest, ProtocolsQuickSetAndMissingSignals) {
  // MLVDS: no unit, chg_mod 65535.
  tcon_desc* d = Cspi(0, 500);
  // Protocol 0 is neither CSPI nor ISP. The parameters are still collected and logged, but no unit
  // is built.
  d->protocol = 0;
  block_.dbg_level = TCON_DBG_VERBOSE;
  ASSERT_EQ(tcon_timing_init(d), 0);
  EXPECT_EQ(regs_.Accesses(), 0);
  EXPECT_TRUE(kshim::LogContains("ostrevane:   chg_mod   =65535\n"));
  EXPECT_TRUE(kshim::LogContains("ostrevane: Timing load dccd config\n"));
  EXPECT_TRUE(kshim::LogContains("ostrevane:   t9        =0\n"));
  FreeDescs();
  // quick_set 0: the stored table only.
  d = Cspi(0, 500, 0);
  ASSERT_EQ(tcon_timing_init(d), 0);
  EXPECT_EQ(regs_.Accesses(), 0);
  // The same units are enabled as with quick set on, only in the stored table.
  EXPECT_EQ(d->match->table[0x30e], 0xafu);
  FreeDescs();
  // Each missing signal.
  for (uint32_t type : {TCON_SIG_LC, TCON_SIG_STV, TCON_SIG_CK, TCON_SIG_TP}) {
    kshim::ClearLog();
    d = Cspi(0, 500);
    tcon_signal *s, *n;
    // The safe iterator is needed because the matching signal is freed inside the loop.
    list_for_each_entry_safe(s, n, &d->signal_list, list) if (s->type == type) {
      list_del(&s->list);
      kfree(s);
    }
    // The parameter step fails before any unit exists, and both the specific message and the
    // general one are expected.
    EXPECT_EQ(tcon_timing_init(d), -1);
    const char* name = type == TCON_SIG_LC ? "lc" : type == TCON_SIG_STV ? "stv" : type == TCON_SIG_CK ? "ck" : "tp";
    EXPECT_TRUE(kshim::LogContains(std::string("ostrevane: error: no ") + name + " msg\n")) << kshim::LogText();
    EXPECT_TRUE(kshim::LogContains("ostrevane: error: Update dtmg message fail, pls check...\n"));
    FreeDescs();
  }
  d = Cspi(0, 500);
  // The first gate mode beyond the accepted range of 0 to 2.
  d->gate_mode = 3;
  EXPECT_EQ(tcon_timing_init(d), -1);
  // Without a valid descriptor nothing is programmed.
  info_.valid = 0;
  regs_.ClearLog();
  // Back to a gate mode that would pass, so the early return below can only come from the invalid
  // descriptor.
  d->gate_mode = 0;
  EXPECT_EQ(tcon_timing_init(d), 0);
  EXPECT_EQ(regs_.Accesses(), 0);
  EXPECT_TRUE(kshim::LogContains("ostrevane: Timing load auto calc config\n"));
  EXPECT_EQ(tcon_timing_init(nullptr), -1);
}

TEST_F(TimingTest, StdUnitGpioMuxAndSelectorRows) {
  tcon_desc* d = NewDesc();
  // Seeds the half of the shared register that belongs to the even unit. Writing unit 1 may change
  // only the high byte, giving 0xca over the kept 0x50.
  regs_.Set(0x335, 0x50);  // unit 0's pattern cycle
  tcon_std_unit u1 = {};
  u1.unit = 1;
  u1.enable = 1;
  u1.mode = 0xa;
  u1.pattern_cycle = 0xc;
  EXPECT_EQ(tcon_set_std_unit(d, &u1), 0);
  EXPECT_EQ(regs_.Get(0x335), 0xca50u);
  // Units run from 0 to 9, so 10 is the first one refused.
  u1.unit = 10;
  EXPECT_EQ(tcon_set_std_unit(d, &u1), -1);
  EXPECT_EQ(tcon_set_std_unit(d, nullptr), -1);
  tcon_std_unit u9 = {};
  // The last unit: pair 4 has its mode register at 0x335 + 36 = 0x359, with the vertical and
  // pattern registers at 0x35a and 0x35d.
  u9.unit = 9;
  u9.vstart = 5;
  u9.rise_pattern = 7;
  u9.mode = 3;
  EXPECT_EQ(tcon_set_std_unit(d, &u9), 0);
  EXPECT_EQ(regs_.Get(0x35a), 5u);
  EXPECT_EQ(regs_.Get(0x35d), 7u);
  EXPECT_EQ(Field(regs_.Get(0x359), 11, 8), 3u);
  // GPIO 12 on CK unit 5. The route bit is bit 12, and the selector is entry 12 - 8 = 4 of the
  // second register, bits 19 to 16.
  tcon_gpiomux ck = {12, 1, 0, 5};
  EXPECT_EQ(tcon_set_gpiomux(d, &ck), 0);
  EXPECT_EQ(regs_.Get(0x304), 1u << 12);
  EXPECT_EQ(Field(regs_.Get(0x303), 19, 16), 5u);
  tcon_gpiomux bad = {16, 0, 0, 0};
  EXPECT_EQ(tcon_set_gpiomux(d, &bad), -1);
  EXPECT_EQ(tcon_set_gpiomux(d, nullptr), -1);
  // There are four selectors, so index 4 is just past the last.
  tcon_pol_sel p = {4, 1};
  EXPECT_EQ(tcon_set_pol_unit(d, &p), -1);
  EXPECT_EQ(tcon_set_lc(d, nullptr), -1);
}

// --- data path setters ---------------------------------------------------------

TEST_F(AutocalcTest, SettersWriteMaskedFieldsOnly) {
  tcon_desc* d = NewDesc();
  // The bits above the mapping fields are set beforehand and must survive. The low bits are filled
  // too, to show that the fields themselves are replaced and not merged.
  for (uint32_t reg : {0x107u, 0x10au, 0x12eu, 0x134u}) regs_.Set(reg, 0xc0000000u | 0x3f);
  d->match->table[0x107] = 0xc0000000u;
  tcon_mapping_rec map = {};
  map.enable = 1;
  // Distinct values from 1 to 36 reveal any entry that lands in the wrong place. Five six-bit
  // entries fit in a word, so the first register holds 1 to 5.
  for (int i = 0; i < 36; ++i) map.a_p[i] = static_cast<uint8_t>(i + 1);
  ASSERT_EQ(tcon_set_mapping(d, &map), 0);
  EXPECT_EQ(regs_.Get(0x107), 0xc0000000u | 1 | 2 << 6 | 3 << 12 | 4 << 18 | 5u << 24);
  EXPECT_EQ(d->match->table[0x107], regs_.Get(0x107));
  EXPECT_EQ(Field(regs_.Get(0x130), 29, 24), 35u);
  EXPECT_EQ(regs_.Get(0x134), 0xc0000000u | 36);
  EXPECT_EQ(Field(regs_.Get(0x106), 31, 31), 1u);
  // Every row is one masked update; the four P2P rows without register make no call.
  regs_.ClearLog();
  tcon_p2p_rec p2p = {};
  // Every field gets more bits than it can take, so the registers show the width of each mask:
  // 0x451 keeps seven bits and 0x4ca twenty-eight.
  memset(&p2p, 0xff, sizeof(p2p));
  ASSERT_EQ(tcon_set_p2p(d, &p2p), 0);
  EXPECT_EQ(Updates(), 30);
  for (const auto& a : regs_.Log()) EXPECT_NE(a.reg, 0u);
  EXPECT_EQ(regs_.Get(0x451), 0x7fu);
  EXPECT_EQ(regs_.Get(0x4ca), 0xfffffffu);
  // Insert: entry i in 0x100 + i / 2; line buffer addresses.
  tcon_insert_rec ins = {};
  // Entry 3 is the upper half of 0x101, with num in bits 31 to 30 and pos in bits 29 to 16. Its
  // mode is kept apart, in bits 7 to 6 of 0x106.
  ins.p[3] = {3, 2, 0x1234};
  ASSERT_EQ(tcon_set_insert(d, &ins), 0);
  EXPECT_EQ(regs_.Get(0x101), 2u << 30 | 0x1234u << 16);
  EXPECT_EQ(Field(regs_.Get(0x106), 7, 6), 3u);
  tcon_lbuf_rec lb = {};
  // The largest values that fit, placed in the last write address (bits 31 to 21) and the last
  // read address (bits 29 to 20), so a mask that is too narrow or shifted shows up.
  lb.w_addr[2] = 0x7ff;
  lb.r_addr[11] = 0x3ff;
  lb.w_postdmy_num = 3;
  ASSERT_EQ(tcon_set_lbuf(d, &lb), 0);
  EXPECT_EQ(regs_.Get(0x112), 0x7ffu << 21);
  EXPECT_EQ(regs_.Get(0x116), 0x3ffu << 20);
  EXPECT_EQ(Field(regs_.Get(0x119), 27, 24), 3u);
  tcon_flip_rec fl = {};
  fl.mode = 2;
  // The three values of one entry lie in separate parts of the same register, at bits 18, 27 and
  // 8.
  fl.b[2] = {5, 6, 9};
  ASSERT_EQ(tcon_set_flip(d, &fl), 0);
  EXPECT_EQ(regs_.Get(0x111), 5u << 18 | 6u << 27 | 9u << 8);
  EXPECT_EQ(Field(regs_.Get(0x10f), 31, 30), 2u);
  // NULL record: -1; NULL descriptor: 0 and no write.
  EXPECT_EQ(tcon_set_p2p(d, nullptr), -1);
  EXPECT_EQ(tcon_set_lbuf(d, nullptr), -1);
  EXPECT_EQ(tcon_set_insert(d, nullptr), -1);
  EXPECT_EQ(tcon_set_mapping(d, nullptr), -1);
  EXPECT_EQ(tcon_set_flip(d, nullptr), -1);
  regs_.ClearLog();
  // A valid record without a descriptor is not an error: there is simply nothing to write to.
  EXPECT_EQ(tcon_set_p2p(nullptr, &p2p), 0);
  EXPECT_EQ(tcon_set_mapping(nullptr, &map), 0);
  EXPECT_EQ(regs_.Accesses(), 0);
  // A register beyond the stored table goes to the hardware only.
  d->match->table_size = 0x107 * 4;
  d->match->table[0x107] = 0;
  ASSERT_EQ(tcon_set_mapping(d, &map), 0);
  EXPECT_EQ(d->match->table[0x106] >> 31, 1u);
  EXPECT_EQ(d->match->table[0x107], 0u);
  // Without a match nothing is written.
  d->match = nullptr;
  regs_.ClearLog();
  EXPECT_EQ(tcon_set_mapping(d, &map), 0);
  EXPECT_EQ(regs_.Accesses(), 0);
}

// --- control words --------------------------------------------------------------

TEST(ControlWordStart, Positions) {
  for (int n = 0; n <= 14; ++n) {
    // Command bytes are numbered from 1 and packed three to a word at bits 0, 11 and 22. 0 and
    // everything above 12 have no position.
    static const int cspi[] = {-1, 0, 11, 22, 0, 11, 22, 0, 11, 22, 0, 11, 22, -1, -1};
    EXPECT_EQ(tcon_cspi_isp_cmd_get_spos(n), cspi[n]) << n;
  }
  struct Case {
    int n, ceds, cmpi;
  } cases[] = {{0, -1, 0},  {1, -1, 1},  {2, 2, 2},   {7, 7, 7},   {8, 8, 11},  {9, 9, 12}, {10, 11, 13},
               {15, 16, 18}, {16, 17, 22}, {17, 18, 23}, {18, 22, 24}, {23, 27, 29}, {24, 28, -1}, {25, 29, -1}, {26, -1, -1}};
  for (const auto& c : cases) {
    // The other two layouts each have gaps and limits of their own: the CEDS one accepts 1 to 25,
    // while the CMPI one starts at 0 and ends at 23.
    EXPECT_EQ(tcon_ceds_epi_cmd_get_spos(c.n), c.ceds) << c.n;
    EXPECT_EQ(tcon_cmpi_cmd_get_spos(c.n), c.cmpi) << c.n;
  }
}

class CtrlWordTest : public AutocalcTest {
 protected:
  // A CSPI descriptor with the given tables (56-byte slots) and COF selectors (0-based).
  tcon_desc* Desc(const std::vector<Bytes>& tables, const std::vector<uint32_t>& sel, uint8_t pair = 1,
                  uint32_t h_scan = 0) {
    // Fills only the fields the control word code reads and leaves the channel counts at zero for
    // the code to set.
    tcon_desc* d = NewDesc();
    d->protocol = 1;
    d->pair = pair;
    d->h_scan = h_scan;
    d->cmd_tbl = static_cast<uint8_t*>(kcalloc(tables.size(), TCON_CMD_SLOT, GFP_KERNEL));
    d->cmd_tbl_len = static_cast<uint32_t>(tables.size());
    d->cmd_len = tables.empty() ? 0 : static_cast<uint32_t>(tables[0].size());
    // Each table starts at its own slot, so table 1 begins at byte 56 however short the commands
    // are.
    for (size_t i = 0; i < tables.size(); ++i) memcpy(d->cmd_tbl + i * TCON_CMD_SLOT, tables[i].data(), tables[i].size());
    d->cof_num = static_cast<uint8_t>(sel.size());
    for (size_t i = 0; i < sel.size(); ++i) {
      auto* c = static_cast<tcon_cof_entry*>(kzalloc(sizeof(tcon_cof_entry), GFP_KERNEL));
      c->index = static_cast<uint32_t>(i);
      c->cmd_sel = sel[i];
      list_add_tail(&c->list, &d->cof_list);
    }
    return d;
  }
  // Reads the channel counts in list order, which is also COF order.
  std::vector<uint32_t> ChnNums(tcon_desc* d) {
    std::vector<uint32_t> out;
    tcon_cof_entry* c;
    list_for_each_entry(c, &d->cof_list, list) out.push_back(c->chn_num);
    return out;
  }
};

TEST_F(CtrlWordTest, ChannelCountsPerVersion) {
  struct Case {
    uint8_t major, minor, b2, b7;
    uint32_t chn;
  } cases[] = {{3, 1, 0x10, 0x20, 864}, {3, 1, 0x00, 0x20, 576}, {3, 1, 0x30, 0x00, 966}, {3, 1, 0x20, 0x28, 0},
               {3, 0, 0x60, 0x20, 966}, {2, 1, 0x20, 0x00, 726}, {3, 0, 0x9f, 0x00, 720}};
  for (const auto& c : cases) {
    // Eight bytes are enough to reach bytes 2 and 7, the two from which the channel count is read.
    Bytes cmd(8);
    cmd[2] = c.b2;
    cmd[7] = c.b7;
    tcon_desc* d = Desc({cmd}, {0, 0});
    d->ver_major = c.major;
    d->ver_minor = c.minor;
    // A combination without a known channel count, the fourth case, yields 0 channels and still
    // passes.
    EXPECT_EQ(tcon_ctrlword_check_desc(d), 0);
    EXPECT_EQ(ChnNums(d), (std::vector<uint32_t>{c.chn, c.chn})) << std::hex << int(c.b2) << " " << int(c.b7);
    tcon_autocalc_remove(&block_);
  }
  // A selector beyond the tables stops the walk.
  Bytes cmd(8);
  tcon_desc* d = Desc({cmd}, {0, 1, 0});
  tcon_ctrlword_check_desc(d);
  // The third COF has a good selector but comes after the bad one, so it keeps 0.
  EXPECT_EQ(ChnNums(d), (std::vector<uint32_t>{720, 0, 0}));
  // CMPI passes the check and fails the control words; an unknown protocol fails both.
  d->protocol = 2;
  EXPECT_EQ(tcon_ctrlword_check_desc(d), 0);
  EXPECT_EQ(tcon_ctrlword_init(d), -1);
  EXPECT_TRUE(kshim::LogContains("ostrevane: error: un-complete ctrl word handler...\n"));
  d->protocol = 8;
  EXPECT_EQ(tcon_ctrlword_check_desc(d), -1);
  EXPECT_EQ(tcon_ctrlword_init(d), -1);
  // One line from each of the two calls with protocol 8. The CMPI failure has a message of its
  // own.
  EXPECT_EQ(kshim::LogCount("ostrevane: error: Invalid control word cmd data\n"), 2);
  EXPECT_EQ(tcon_ctrlword_check_desc(nullptr), -1);
  EXPECT_EQ(tcon_ctrlword_init(nullptr), -1);
  EXPECT_EQ(tcon_set_cmd_cspi_isp(d, nullptr), -1);
}

TEST_F(CtrlWordTest, CommonBytesOverridesAndExtension) {
  // 0x5a 0x0f 0x31 and 0x5a 0x0b 0x31: common 0x5a 0x0b 0x31; the first table's COF differs in byte 1.
  tcon_desc* d = Desc({{0x5a, 0x0f, 0x31}, {0x5a, 0x0b, 0x31}}, {1, 0, 1});
  block_.dbg_level = TCON_DBG_REG;
  ASSERT_EQ(tcon_ctrlword_init(d), 0);
  // The three bytes sit at bits 0, 11 and 22, the positions given by tcon_cspi_isp_cmd_get_spos
  // for bytes 1 to 3.
  EXPECT_EQ(regs_.Get(0x477), 0x5au | 0x0bu << 11 | 0x31u << 22);
  EXPECT_EQ(Field(regs_.Get(0x4d0), 12, 12), 1u);  // byte_123_ofs1_en
  EXPECT_EQ(Field(regs_.Get(0x4d2), 23, 12), 11u);  // ofs1_shift: byte 2
  // The override is the difference of the two bytes, 0x0f against 0x0b. Only COF 1 uses the first
  // table, so channel 0 stays empty.
  EXPECT_EQ(regs_.Get(0x4df), 0x04u);               // ofs1 ch1 (bits 11..0); ch0 none
  EXPECT_EQ(regs_.Get(0x4e0), 0u);
  EXPECT_EQ(Field(regs_.Get(0x4d0), 11, 8), 0u);
  EXPECT_TRUE(kshim::LogContains("ostrevane:   byte[02] = 0xb\n"));
  EXPECT_TRUE(kshim::LogContains("ostrevane:   ofs1_ch1_override = 0x4\n"));
  tcon_autocalc_remove(&block_);
  // Pair 2, right to left, two differing bytes (1 and 4): slot 1 then slot 2.
  for (uint32_t r = 0x470; r < 0x4f0; ++r) regs_.Set(r, 0);
  d = Desc({{0x5a, 0x0f, 0x31, 0, 0xf0, 0}, {0x5a, 0x0b, 0x31, 0, 0x30, 0}}, {1, 0, 1}, 2, 1);
  ASSERT_EQ(tcon_ctrlword_init(d), 0);
  // COF 1 is channel 1 from the right: overrides 2 and 3.
  EXPECT_EQ(regs_.Get(0x4e0), 0x04u << 12 | 0x04u);
  EXPECT_EQ(Field(regs_.Get(0x4d0), 12, 12), 1u);
  EXPECT_EQ(Field(regs_.Get(0x4d0), 8, 8), 1u);  // byte_456_ofs2_en
  EXPECT_EQ(Field(regs_.Get(0x4d2), 11, 0), 11u);  // byte 5's start
  // The difference of 0xf0 and 0x30 is 0xc0, written twice because pair 2 gives each COF two
  // override entries.
  EXPECT_EQ(regs_.Get(0x4e6), 0xc0u << 12 | 0xc0u);  // byte 4's difference in slot 2
  tcon_autocalc_remove(&block_);
  // Extension bytes by command length.
  for (auto [len, ext_len] : std::vector<std::pair<size_t, uint32_t>>{{13, 0}, {14, 1}, {20, 3}, {40, 8}, {56, 8}}) {
    Bytes cmd(len);
    // Each byte holds its own number counted from 1, so a register value tells which command byte
    // it came from.
    for (size_t i = 0; i < len; ++i) cmd[i] = static_cast<uint8_t>(i + 1);
    regs_.Set(0x45c, 0);
    regs_.Set(0x482, 0);
    d = Desc({cmd}, {0});
    ASSERT_EQ(tcon_ctrlword_init(d), 0);
    // The length grows with the command and stops at 8, which both the 40-byte and the 56-byte
    // command reach.
    EXPECT_EQ(Field(regs_.Get(0x45c), 16, 13), ext_len) << len;
    EXPECT_EQ(Field(regs_.Get(0x476), 29, 22), 12u) << len;  // byte[12] = common[11]
    if (len == 20) {
      EXPECT_EQ(Field(regs_.Get(0x47d), 15, 8), 20u);  // ext[7] = common[19]
    }
    if (len == 40) {
      EXPECT_EQ(Field(regs_.Get(0x482), 23, 16), 36u);  // ext[23] = common[35]
    }
    tcon_autocalc_remove(&block_);
  }
}

TEST_F(CtrlWordTest, OverridesBeyondTheirSlotAndBadSelectors) {
  // Fourteen COFs are two more than pair 1 has override entries for. COFs 0, 11 and 12 differ from
  // the common bytes. COF 13 is out of range too but needs no override.
  std::vector<uint32_t> sel(14, 1);  // the common table
  sel[0] = sel[11] = 0;
  sel[12] = 0;  // channel 12: beyond pair 1's slot
  sel[5] = 7;   // no such table
  tcon_desc* d = Desc({{0x5a, 0x0f}, {0x5a, 0x0b}}, sel);
  ASSERT_EQ(tcon_ctrlword_init(d), 0);
  // Only the channel that needs an override is reported, so COF 13 causes no second line.
  EXPECT_EQ(kshim::LogCount("override channel 12 beyond the slot"), 1) << kshim::LogText();
  EXPECT_TRUE(kshim::LogContains("ostrevane: error: cof[5] cmd_sel(7) >= cmd_tbl_len(2)\n"));
  // The first table's COFs differ (0x0f vs common 0x0b) except those beyond or broken.
  EXPECT_EQ(Field(regs_.Get(0x4df), 23, 12), 4u);  // ch0
  EXPECT_EQ(Field(regs_.Get(0x4e0), 11, 0), 0u);   // ch3 uses the common table
  EXPECT_EQ(Field(regs_.Get(0x4e1), 11, 0), 0u);   // ch5 skipped
  EXPECT_EQ(Field(regs_.Get(0x4e4), 11, 0), 4u);   // ch11
  EXPECT_EQ(Field(regs_.Get(0x477), 18, 11), 0x0bu);
  tcon_autocalc_remove(&block_);
  // All seven COFs use the first table and still need the override, so the common bytes do not
  // follow from the COF selectors. With two entries each, COF 6 would need 12 and 13, past the
  // last one.
  d = Desc({{0x5a, 0x0f}, {0x5a, 0x0b}}, {0, 0, 0, 0, 0, 0, 0}, 2);
  ASSERT_EQ(tcon_ctrlword_init(d), 0);
  EXPECT_EQ(kshim::LogCount("override channel 6 beyond the slot"), 1);
  EXPECT_EQ(regs_.Get(0x4e4), 4u << 12 | 4u);  // channel 5: overrides 10 and 11
}

// --- cell map -------------------------------------------------------------------

class CellMapTest : public AutocalcTest {
 protected:
  // pair and port follow from the gate mode as the builder would set them. A dmy_sel of all ones
  // means that the COF has no dummy entry.
  tcon_desc* Desc(const std::vector<uint32_t>& chn, uint32_t gate = 0, uint32_t h_scan = 0) {
    tcon_desc* d = NewDesc();
    d->protocol = 1;
    d->gate_mode = gate;
    d->pair = static_cast<uint8_t>(gate + 1);
    d->port = static_cast<uint8_t>(gate == 0 ? 12 : gate == 1 ? 6 : 4);
    d->h_scan = h_scan;
    d->cof_num = static_cast<uint8_t>(chn.size());
    for (size_t i = 0; i < chn.size(); ++i) {
      auto* c = static_cast<tcon_cof_entry*>(kzalloc(sizeof(tcon_cof_entry), GFP_KERNEL));
      c->index = static_cast<uint32_t>(i);
      c->chn_num = chn[i];
      c->dmy_sel = ~0u;
      list_add_tail(&c->list, &d->cof_list);
    }
    return d;
  }
  std::vector<uint32_t> RAddr() {
    std::vector<uint32_t> out;
    // Three ten-bit addresses share a register, so entry 4 is bits 19 to 10 of 0x114.
    for (int i = 0; i < 12; ++i) out.push_back(Field(regs_.Get(0x113 + i / 3), 10 * (i % 3) + 9, 10 * (i % 3)));
    return out;
  }
};

TEST_F(CellMapTest, GroupsAddressesAndInsertion) {
  struct Case {
    const char* name;
    std::vector<uint32_t> chn;
    uint32_t gate, h_scan;
    // 720 channels make 60 groups of 12, so read addresses from left to right step by 60. From
    // right to left each COF starts at the top of its stretch: 179 is 3 x 60 - 1.
    std::vector<uint32_t> r_addr;  // first entries
    // In the short mask bit n stands for COF n. With 726 and 717 channels only COF 1 is the
    // shorter one, giving 2.
    uint32_t groups, padding, short_mask, w_addr1, w_addr2;
    std::vector<uint32_t> ins;  // (mode, num, pos) of COF 0 and 1
  } cases[] = {
      {"4 x 720 left to right", {720, 720, 720, 720}, 1, 0, {0, 60, 120, 180}, 61, 12, 0, 240, 0, {0, 0, 0, 0, 0, 0}},
      {"3 x 720 right to left", {720, 720, 720}, 0, 1, {179, 119, 59}, 61, 12, 0, 0, 0, {0, 0, 0, 0, 0, 0}},
      {"726 and 717", {726, 717}, 2, 0, {0, 61}, 62, 6, 2, 121, 242, {3, 2, 242, 3, 1, 487}},
      {"726 and 717 right to left", {726, 717}, 0, 1, {120, 60}, 62, 6, 2, 0, 0, {3, 2, 0, 3, 1, 248}},
      {"725 stops the computation", {720, 725, 720}, 1, 0, {0, 0, 0}, 0, 0, 0, 0, 0, {0, 0, 0, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    // The case with 725 channels expects zeros, which only means something if no value is left
    // from the case before.
    for (uint32_t r = 0x100; r < 0x4d0; ++r) regs_.Set(r, 0);
    tcon_desc* d = Desc(c.chn, c.gate, c.h_scan);
    // An unsupported channel count ends the address computation, but the call still succeeds.
    ASSERT_EQ(tcon_p2p_cellmap_init(d), 0) << c.name;
    auto r = RAddr();
    // Only the entries listed in the case are compared; the later ones belong to no COF of the
    // panel.
    EXPECT_EQ(std::vector<uint32_t>(r.begin(), r.begin() + c.r_addr.size()), c.r_addr) << c.name;
    EXPECT_EQ(Field(regs_.Get(0x45c), 9, 0), c.groups) << c.name;
    EXPECT_EQ(Field(regs_.Get(0x461), 23, 20), c.padding) << c.name;
    EXPECT_EQ(Field(regs_.Get(0x4b3), 11, 0), c.short_mask) << c.name;
    EXPECT_EQ(Field(regs_.Get(0x112), 9, 0), 0u) << c.name;
    EXPECT_EQ(Field(regs_.Get(0x112), 20, 10), c.w_addr1) << c.name;
    EXPECT_EQ(Field(regs_.Get(0x112), 31, 21), c.w_addr2) << c.name;
    std::vector<uint32_t> ins = {Field(regs_.Get(0x106), 1, 0),  Field(regs_.Get(0x100), 15, 14),
                                 Field(regs_.Get(0x100), 13, 0), Field(regs_.Get(0x106), 3, 2),
                                 Field(regs_.Get(0x100), 31, 30), Field(regs_.Get(0x100), 29, 16)};
    EXPECT_EQ(ins, c.ins) << c.name;
    // Header fields, channel order and the reverse masks.
    EXPECT_EQ(Field(regs_.Get(0x117), 7, 5), c.gate + 1) << c.name;
    EXPECT_EQ(Field(regs_.Get(0x118), 29, 28), c.gate == 2 ? 2u : c.gate == 1 ? 1u : 0u) << c.name;
    // One bit per COF when scanning from right to left, so three COFs give 7.
    uint32_t rev = c.h_scan ? (1u << c.chn.size()) - 1 : 0;
    EXPECT_EQ(Field(regs_.Get(0x117), 19, 8), rev) << c.name;
    EXPECT_EQ(Field(regs_.Get(0x118), 11, 0), rev) << c.name;
    EXPECT_EQ(regs_.Get(0x4ca), 0x0123456u) << c.name;  // channel order 6 down to 0
    EXPECT_EQ(Field(regs_.Get(0x4c9), 31, 12), 0x789abu) << c.name;  // 11 down to 7
    EXPECT_EQ(Field(regs_.Get(0x106), 31, 31), 1u) << c.name;  // mapping enabled
    tcon_autocalc_remove(&block_);
  }
}

TEST_F(CellMapTest, FlipDummiesProtocolsAndTooManyCofs) {
  // FLIP, gate mode 0, no dummies, flip_gline 0,1: a0 shift 0, b0 shift 1.
  tcon_desc* d = Desc({720, 720});
  // Flip with gate mode 0 and no dummies, so the shifts come from flip_gline alone.
  d->source_mode = TCON_SRC_FLIP;
  d->flip_gline[1] = 1;
  ASSERT_EQ(tcon_p2p_cellmap_init(d), 0);
  EXPECT_EQ(regs_.Get(0x10f), 1u << 30 | 0xaaau);
  EXPECT_EQ(Field(regs_.Get(0x110), 3, 0), 0u);
  EXPECT_EQ(Field(regs_.Get(0x111), 3, 0), 1u);
  tcon_autocalc_remove(&block_);
  // Dummies: pre 15 and post 25 (left to right): w_option, 1 and 2 groups, shift 3 -> map(3).
  for (uint32_t r = 0x100; r < 0x120; ++r) regs_.Set(r, 0);
  d = Desc({720, 720, 720});
  // Two entries of two bytes, pre and post. Entry 0 has a pre count of 15 and entry 1 a post count
  // of 25.
  d->dmy_tbl = static_cast<uint8_t*>(kzalloc(4, GFP_KERNEL));
  d->dmy_tbl_len = 2;
  d->dmy_tbl[0] = 15;
  d->dmy_tbl[3] = 25;
  tcon_cof_entry* c;
  int k = 0;
  // The first two COFs use entry 0 and the last uses entry 1, so the pre dummies apply at the left
  // edge and the post dummies at the right.
  list_for_each_entry(c, &d->cof_list, list) c->dmy_sel = k++ == 2 ? 1 : 0;
  block_.dbg_level = TCON_DBG_REG;
  ASSERT_EQ(tcon_p2p_cellmap_init(d), 0);
  EXPECT_EQ(Field(regs_.Get(0x118), 31, 31), 1u);
  // 15 is one group of 12 with 3 left over, and 25 is two full groups. The 3 left over is the
  // shift checked below.
  EXPECT_EQ(Field(regs_.Get(0x118), 27, 24), 1u);
  EXPECT_EQ(Field(regs_.Get(0x119), 27, 24), 2u);
  EXPECT_EQ(Field(regs_.Get(0x10f), 31, 30), 1u);
  EXPECT_EQ(Field(regs_.Get(0x110), 11, 0), 0x333u);  // a0..a2 = map(3) = 3
  EXPECT_TRUE(kshim::LogContains("ostrevane:   flip=1\n"));
  EXPECT_TRUE(kshim::LogContains("ostrevane:   a0: fdmy_sel=0, ldmy_sel=0, shift=3\n"));
  EXPECT_TRUE(kshim::LogContains("ostrevane:   r_addr[2] = 120 (0x78)\n"));
  tcon_autocalc_remove(&block_);
  // Protocol select bits of 0x451.
  struct Prot {
    uint32_t protocol, bits;
  } prots[] = {{0, 0x01}, {1, 0x40}, {2, 0x08}, {3, 0x40}, {4, 0x20}, {5, 0x10}, {6, 0x40}, {7, 0x04}};
  for (const auto& p : prots) {
    d = Desc({720});
    d->protocol = p.protocol;
    ASSERT_EQ(tcon_p2p_cellmap_init(d), 0);
    // Exactly one bit may be set. Protocols 1, 3 and 6 share bit 6.
    EXPECT_EQ(regs_.Get(0x451), p.bits) << p.protocol;
    tcon_autocalc_remove(&block_);
  }
  // More than 12 COFs: refused, nothing written.
  d = Desc(std::vector<uint32_t>(13, 720));
  regs_.ClearLog();
  kshim::ClearLog();
  EXPECT_EQ(tcon_p2p_cellmap_init(d), -1);
  EXPECT_EQ(regs_.Accesses(), 0);
  // Exactly one message, at the kernel's error level.
  EXPECT_EQ(kshim::Log().size(), 1u);
  EXPECT_EQ(kshim::Log()[0].level, 3);
  EXPECT_EQ(tcon_p2p_cellmap_init(nullptr), -1);
}

// --- one panel end to end ------------------------------------------------------

TEST_F(AutocalcTest, EndToEndPanelFromTheBuilder) {
  std::ifstream f(OSTREVANE_E2E_DCCD, std::ios::binary);
  // Stops the test when the generated file cannot be read; otherwise an empty descriptor would
  // produce a long list of misleading failures.
  ASSERT_TRUE(f) << OSTREVANE_E2E_DCCD;
  Bytes d((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  // The panel runs in two modes, so there is a stored table for each, and both have to be filled
  // by the one hook call.
  auto& m60 = store_->AddMode(3840, 2160, 0x500);
  auto& m120 = store_->AddMode(3840, 1080, 0x500, 100, 120);
  store_->SetDescriptor(d);
  uint32_t on = 1;
  // Switched off first, so that the register contents checked later can only come from the command
  // handler switching it on.
  tcon_update_quick_set_reg(0);
  EXPECT_EQ(ostrevane_cmd_handler(&block_, 1, &on), 0);  // algorithm command 1: quick set
  int64_t live = kshim::LiveAllocations();
  EXPECT_EQ(ostrevane_alg(&block_), 0);
  EXPECT_EQ(kshim::LiveAllocations(), live);
  // Starts at 0, so the 1 has to come from command 2.
  uint32_t ready = 0;
  EXPECT_EQ(ostrevane_cmd_handler(&block_, 2, &ready), 0);
  EXPECT_EQ(ready, 1u);
  // Read addresses, groups, padding and the second gate's write address (both tables, hardware).
  for (const uint32_t* words : {m60.table(), m120.table()}) {
    // Four COFs of 60 groups each, as in the first cell map case; the fourth address starts the
    // next register.
    EXPECT_EQ(words[0x113], 0u | 60u << 10 | 120u << 20);
    EXPECT_EQ(Field(words[0x114], 9, 0), 180u);
    EXPECT_EQ(Field(words[0x45c], 9, 0), 61u);
    EXPECT_EQ(Field(words[0x461], 23, 20), 12u);
    // The second gate line's data begins after the whole first line, 4 x 60 groups.
    EXPECT_EQ(Field(words[0x112], 20, 10), 240u);
    EXPECT_EQ(Field(words[0x117], 7, 5), 2u);  // pair 2
    EXPECT_EQ(Field(words[0x117], 4, 0), 6u);  // port 6
    EXPECT_EQ(Field(words[0x118], 28, 28), 1u);
    EXPECT_EQ(Field(words[0x451], 6, 6), 1u);  // CSPI
    // Common command bytes 5a 0b 11 14 00 09 80 00 21 32 43 54, ext_len 3.
    EXPECT_EQ(words[0x477], 0x5au | 0x0bu << 11 | 0x11u << 22);
    EXPECT_EQ(words[0x478], 0x14u | 0x00u << 11 | 0x09u << 22);
    EXPECT_EQ(words[0x475], 0x80u | 0x00u << 11 | 0x21u << 22);
    EXPECT_EQ(words[0x476], 0x32u | 0x43u << 11 | 0x54u << 22);
    EXPECT_EQ(words[0x47b], 0x65u | 0x76u << 8 | 0x87u << 16);
    // A 20-byte command has eight bytes beyond the twelve common ones, which gives an extension
    // length of 3.
    EXPECT_EQ(Field(words[0x45c], 16, 13), 3u);
    // COF 1 uses the table that differs in byte 1: pair 2 overrides 2 and 3 in slot 1.
    EXPECT_EQ(Field(words[0x4d0], 12, 12), 1u);
    EXPECT_EQ(Field(words[0x4d2], 23, 12), 11u);
    EXPECT_EQ(words[0x4e0], 0x04u << 12 | 0x04u);
    // Std units 0 to 3 on, then 5 and 7; selectors on unit 7.
    EXPECT_EQ(words[0x30e] & 0x3ff, 0xafu);
    EXPECT_EQ(Field(words[0x30d], 25, 14), 0x777u);
    EXPECT_EQ(Field(words[0x312], 21, 11), 2u);  // lc_fr_cycle
  }
  // CK vend: ck num 2 x ck_cnt 1 x cond.vact / 2160 (gate mode 1: all edges 0).
  EXPECT_EQ(Field(m60.table()[0x331], 29, 15), 2u);
  // The half-height mode has half as many CK lines: 2 x 1 x 1080 / 2160 = 1.
  EXPECT_EQ(Field(m120.table()[0x331], 29, 15), 1u);
  // The hardware got the 60 Hz mode only (the driver's timing), each row a masked update.
  for (uint32_t reg : {0x113u, 0x45cu, 0x112u, 0x477u, 0x4e0u, 0x30eu, 0x331u})
    EXPECT_EQ(regs_.Get(reg), m60.table()[reg]) << std::hex << reg;
  // Any plain write would show another operation code here and could destroy neighbouring fields
  // of a shared register.
  for (const auto& a : regs_.Log()) EXPECT_EQ(a.op, 'u');
  // Headers: two-mode block_ctrl, the DCCD flag and checksum byte, zlib's CRC.
  for (auto* m : {&m60, &m120}) {
    // The header refresh has to come after all table writes, or the CRC compared below would cover
    // older contents.
    EXPECT_EQ(m->header()->block_ctrl, 0xd0);
    EXPECT_EQ(m->header()->dccd_flag, 1);
    EXPECT_EQ(m->header()->dccd_crc, d.back());
    EXPECT_EQ(m->header()->crc32,
              crc32(0, reinterpret_cast<const Bytef*>(m->data.data()) + 4, m->header()->block_size - 4));
  }
}

}  // namespace
