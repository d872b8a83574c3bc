// DVB-C2 services and the cable blind scan on the demodulator model: the
// L1-part2 reader against blocks of c2_blocks.py, slice positions, the lock
// check's polls, readbacks, and the scan manager's list, range and time slices.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <utility>
#include <vector>

#include "chip_fixture.h"

namespace dravoline_test {
namespace {

#include "c2_blocks.inc"

using torvane::kshim::LogCount;
using torvane::kshim::NowNs;

// NowNs() counts nanoseconds, so a difference divided by this gives whole milliseconds; any
// remainder is dropped.
constexpr int64_t kMs = 1000000;

// Starts every test with the decoder ready and the queue empty, so a test plants only the block or
// status flag it is about. A -1 from the parser then comes from what the test changed.
class C2Test : public ChipTest {
 protected:
  void SetUp() override {
    ChipTest::SetUp();
    Feed({});                   // the model's L1-part2 byte queue, empty
    demod_.Set(0x13, 0x10, 1);  // L1 decoded
    demod_.Set(0x13, 0x11, 0);  // no decode error
  }
  // The next block the L1-part2 reader takes; the decoder's status stays as set.
  void Feed(std::vector<uint8_t> bytes) {
    // The fixture keeps its own copy of the bytes because the parse test later compares their
    // count with what the reader took from the model.
    block_ = std::move(bytes);
    demod_.PlantL1(block_);
  }
  std::vector<uint8_t> block_;
};

// A negative expected value marks a field that the block does not carry, and the comparison is
// skipped. A real expected value is therefore zero or more.
void ExpectField(int expected, long long got, const char* what, const char* block) {
  if (expected >= 0) {
    EXPECT_EQ(got, expected) << what << " of " << block;
  }
}

TEST_F(C2Test, SignallingBlocksParseAsWritten) {
  for (const auto& b : kL1Blocks) {
    Feed(b.bytes);
    // The parser writes into a global, so it is zeroed before each block. Otherwise a field the
    // parser skipped could still match through a value left by the block before.
    std::memset(&L1SigPart2Data, 0, sizeof L1SigPart2Data);
    // The log keeps growing over the loop, so the refusal is checked as one line more than before
    // and not as an absolute count.
    int before_lines = LogCount("PLP records refused");
    // The expected result is compared exactly, and a mismatch ends the test, since the field
    // checks below mean nothing after a parse that went the wrong way.
    ASSERT_EQ(ATBM78xDVBC2L1DataParse(), b.result) << b.name;
    if (b.result < 0) {
      EXPECT_EQ(LogCount("PLP records refused"), before_lines + 1) << b.name;
      continue;
    }
    const auto& d = L1SigPart2Data;
    EXPECT_EQ(d.NETWORK_ID, b.network_id) << b.name;
    EXPECT_EQ(d.C2_SYSTEM_ID, b.system_id) << b.name;
    EXPECT_EQ(d.START_FREQUENCY, b.start_freq) << b.name;
    EXPECT_EQ(d.C2_BANDWIDTH, b.bw) << b.name;
    EXPECT_EQ(d.GUARD_INTERVAL, b.gi) << b.name;
    EXPECT_EQ(d.C2_FRAME_LENGTH, b.frame_len) << b.name;
    EXPECT_EQ(d.L1_PART2_CHANGE_COUNTER, b.counter) << b.name;
    ASSERT_EQ(d.NUM_DSLICE, b.num_dslice) << b.name;
    EXPECT_EQ(d.NUM_NOTCH, b.num_notch) << b.name;
    EXPECT_EQ(d.RESERVED_TONE, static_cast<BOOL>(b.reserved_tone)) << b.name;
    EXPECT_EQ(d.RESERVED_4, b.reserved4) << b.name;
    for (size_t i = 0; i < b.slices.size(); ++i) {
      const auto& e = b.slices[i];
      const auto& s = d.DsliceList[i];
      int commons = 0;
      // Counts the type 0 PLPs that belong to this slice; each true comparison adds 1. A slice
      // written with 3 PLPs, one of them type 0, must therefore show DSLICE_NUM_PLP as 2.
      for (const auto& p : b.plps) commons += p.dslice == e.id && p.type == 0;
      EXPECT_EQ(s.DSLICE_ID, e.id);
      EXPECT_EQ(s.DSLICE_TUNE_POS, e.pos);
      EXPECT_EQ(s.DSLICE_OFFSET_LEFT, e.left);
      EXPECT_EQ(s.DSLICE_OFFSET_RIGHT, e.right);
      EXPECT_EQ(s.DSLICE_TI_DEPTH, e.ti);
      EXPECT_EQ(s.DSLICE_TYPE, static_cast<BOOL>(e.type));
      ExpectField(e.fec_header, s.FEC_HEADER_TYPE, "FEC header", b.name);
      EXPECT_EQ(s.DSLICE_CONST_CONF, static_cast<BOOL>(e.const_conf));
      EXPECT_EQ(s.DSLICE_LEFT_NOTCH, static_cast<BOOL>(e.left_notch));
      EXPECT_EQ(s.DSLICE_NUM_PLP, e.num_plp - commons) << "common PLPs do not count, " << b.name;
    }
    // The PLPs of all slices sit in one flat list in block order, each carrying its slice id. The
    // count must match before the loop indexes the list, hence the assert. Unlike DSLICE_NUM_PLP,
    // this count includes the type 0 records.
    ASSERT_EQ(u32DsliceNumPLPCount, b.plps.size());
    for (size_t i = 0; i < b.plps.size(); ++i) {
      const auto& e = b.plps[i];
      const auto& p = DsliceNumPLPList[i];
      EXPECT_EQ(p.DSLICE_ID, e.dslice);
      EXPECT_EQ(p.PLP_ID, e.id);
      EXPECT_EQ(p.PLP_BUNDLED, static_cast<BOOL>(e.bundled));
      EXPECT_EQ(p.PLP_TYPE, e.type);
      EXPECT_EQ(p.PLP_PAYLOAD_TYPE, e.payload);
      // The fields checked through the helper are optional in a record; the others are compared in
      // every record.
      ExpectField(e.group, p.PLP_GROUP_ID, "group", b.name);
      ExpectField(e.start, p.PLP_START, "start", b.name);
      ExpectField(e.fec, p.PLP_FEC_TYPE, "FEC type", b.name);
      ExpectField(e.mod, p.PLP_MOD, "modulation", b.name);
      ExpectField(e.cod, p.PLP_COD, "code rate", b.name);
      EXPECT_EQ(p.PSI_SI_REPROCESSING, static_cast<BOOL>(e.psi));
      ExpectField(e.tsid, p.transport_stream_id, "transport stream", b.name);
      ExpectField(e.onid, p.original_network_id, "original network", b.name);
    }
    for (size_t i = 0; i < b.notches.size(); ++i) {
      EXPECT_EQ(d.NumNotchList[i].NOTCH_START, b.notches[i].first);
      EXPECT_EQ(d.NumNotchList[i].NOTCH_WIDTH, b.notches[i].second);
    }
    // Every field was read: the block's bytes are used up to its padding.
    EXPECT_GE(demod_.L1BytesTaken() + 1, block_.size()) << b.name;
  }
}

TEST_F(C2Test, RefusedOrUnreadyBlocksKeepTheLastParse) {
  Feed(kL1Blocks[0].bytes);
  // A good parse comes first so that there is a result to preserve; the refused calls below must
  // leave exactly this content in the global.
  ASSERT_GT(ATBM78xDVBC2L1DataParse(), 0);
  const L1SigPart2Data_t good = L1SigPart2Data;
  struct Case {
    const char* name;
    uint8_t done, error;
    std::vector<uint8_t> bytes;
  } cases[] = {
      {"256 PLP records", 1, 0, kL1Blocks[2].bytes},
      {"decoder not done", 0, 0, kL1Blocks[1].bytes},
      {"decode error", 1, 1, kL1Blocks[1].bytes},
  };
  // The first case leaves both status flags good, so its refusal has to come from the block's
  // content. The other two each set one flag wrong. After every refusal the whole structure is
  // compared, not just a few fields.
  for (const auto& c : cases) {
    demod_.Set(0x13, 0x10, c.done);
    demod_.Set(0x13, 0x11, c.error);
    Feed(c.bytes);
    EXPECT_EQ(ATBM78xDVBC2L1DataParse(), -1) << c.name;
    EXPECT_EQ(std::memcmp(&L1SigPart2Data, &good, sizeof good), 0) << c.name;
  }
  // A failed register access mid-block is refused as well.
  demod_.Set(0x13, 0x10, 1);
  // Both flags go back to good, so the register fault planted next is the only reason left for a
  // refusal.
  demod_.Set(0x13, 0x11, 0);
  Feed(kL1Blocks[1].bytes);
  // The fault key joins bank and offset: 0x130a is bank 0x13, offset 0x0a. The parse must work on
  // something other than the global until it is complete, or this failure would leave a
  // half-written result.
  demod_.faults().FailRegister(0x130a, 1);
  EXPECT_EQ(ATBM78xDVBC2L1DataParse(), -1);
  EXPECT_EQ(std::memcmp(&L1SigPart2Data, &good, sizeof good), 0);
}

// Walks one byte queue with reads of different widths, most significant bit first. The reads
// depend on each other: a width changed in one line shifts every value after it.
TEST_F(C2Test, BitQueue) {
  Feed({0xa5, 0x0f, 0xf0, 0x12, 0x34, 0x56, 0x78, 0x9a});
  ASSERT_EQ(ATBM78xDVBC2L1ReadInit(), 0);
  EXPECT_EQ(ATBM78xDVBC2L1ReadBits(3), 0x5u);      // 101
  EXPECT_EQ(ATBM78xDVBC2L1ReadBits(13), 0x050fu);  // 0 0101 0000 1111
  // The first two reads used 3 + 13 = 16 bits, so this one starts on a byte boundary and returns
  // the bytes 0xf0, 0x12 and 0x34 unchanged.
  EXPECT_EQ(ATBM78xDVBC2L1ReadBits(24), 0xf01234u);
  EXPECT_EQ(ATBM78xDVBC2L1ReadBits(1), 0u);
  // The single bit before was the leading 0 of 0x56, so the seven bits left still read as 0x56.
  EXPECT_EQ(ATBM78xDVBC2L1ReadBits(7), 0x56u);
  // A width of 0 gives the error value and takes nothing from the queue: the next read still
  // starts at the top of 0x78, whose first seven bits, 0111100, are 0x3c.
  EXPECT_EQ(ATBM78xDVBC2L1ReadBits(0), 0xffffffffu);
  // 32 bits with 1 held would need more than 24 held first: -1.
  EXPECT_EQ(ATBM78xDVBC2L1ReadBits(7), 0x3cu);
  EXPECT_EQ(ATBM78xDVBC2L1ReadBits(32), 0xffffffffu);
}

TEST_F(C2Test, DataSlicePositions) {
  struct Case {
    uint32_t start;
    int32_t pos;
    uint8_t gi;
    int32_t tune_pos, tune_offset;
  } cases[] = {
      // 1000 x 125/56 = 2232.1; 10 x 24 x 125/56 = 535.7; 10 x 12 x 125/56 = 267.9.
      {1000, 10, 0, 2232 + 535, 2232 + 535}, {1000, 10, 1, 2232 + 267, 2232 + 267},
      {1000, -10, 0, 2232 - 535, 2232 - 535}, {1000, 10, 2, 2232, 0},
      {0xffffff, 16383, 1, 37449140 + 438830, 37449140 + 438830},
  };
  for (const auto& c : cases) {
    // Starts at a value that no case expects, so a call that returns 0 without writing its output
    // is noticed.
    int32_t khz = -1;
    EXPECT_EQ(ATBM78xDVBC2GetDataSliceTunePosKHz(c.start, c.pos, c.gi, &khz), 0);
    EXPECT_EQ(khz, c.tune_pos) << c.start << " " << c.pos << " gi " << int(c.gi);
    EXPECT_EQ(ATBM78xDVBC2GetDataSliceTuneOffset(c.start, c.pos, c.gi, &khz), 0);
    EXPECT_EQ(khz, c.tune_offset) << c.start << " " << c.pos << " gi " << int(c.gi);
  }
}

// The waits lie between the polls, so giving up at poll 8 costs 7 waits of 37 ms, 259 ms in all.
// Each stage has its own limit, and a later stage is reached only if the one before it was seen:
// sync, then L1, then FEC together with TS.
TEST_F(C2Test, LockCheckPolls) {
  struct Case {
    const char* name;
    uint8_t sync, l1, fec, ts;
    uint8_t lock;
    int64_t ms;
  } cases[] = {
      {"no sync: gives up at poll 8", 0, 0, 0, 0, 0, 7 * 37},
      {"no L1: gives up at poll 21", 1, 0, 0, 0, 0, 20 * 37},
      {"FEC without TS: all 40 polls", 1, 1, 1, 0, 0, 39 * 37},
      {"locked at once", 1, 1, 1, 1, 1, 0},
  };
  for (const auto& c : cases) {
    demod_.Set(0x88, 0x20, c.sync);
    demod_.Set(0x13, 0x10, c.l1);
    demod_.Set(0x18, 0x2a, c.fec);
    demod_.Set(0x17, 0xec, c.ts);
    // 9 is neither locked nor unlocked, so the check has to write the flag itself.
    uint8_t lock = 9;
    int64_t t0 = NowNs();
    EXPECT_EQ(ATBM78xDVBC2ChannelLockCheck(&lock), 0) << c.name;
    EXPECT_EQ(lock, c.lock) << c.name;
    // An exact comparison works because the shim's clock moves with the driver's sleeps; one poll
    // more or less changes the result by 37 ms.
    EXPECT_EQ((NowNs() - t0) / kMs, c.ms) << c.name;
  }
  // When the sync register cannot be read, the error goes to the caller and the flag is still set
  // to 0, so a caller that looks only at the flag sees no lock.
  demod_.faults().FailRegister(0x8820, 1);
  uint8_t lock = 9;
  EXPECT_NE(ATBM78xDVBC2ChannelLockCheck(&lock), 0);
  EXPECT_EQ(lock, 0);
}

TEST_F(C2Test, ModeSelectionAndReadbacks) {
  // Drops the writes made so far, because the list below is compared whole and in order.
  demod_.ClearWrites();
  ASSERT_EQ(ATBM78xDVBC2SetPLPID(7), 0);
  // The PLP id goes to 0x1315 between two pulses of 0x0005, each written as 1 and then 0. The
  // equality also fails on an extra write or a changed order.
  std::vector<RegWrite> expected = {W(0x13, 0x90, 0), W(0x13, 0x91, 0), W(0x00, 0x05, 1), W(0x00, 0x05, 0),
                                    W(0x13, 0x15, 7), W(0x00, 0x05, 1), W(0x00, 0x05, 0)};
  EXPECT_EQ(demod_.Writes(), expected);
  demod_.Set(0x13, 0x26, 4);
  // The bandwidth is split over two registers, low byte first: 0x34 at 0x1d and 0x12 at 0x1e give
  // 0x1234.
  demod_.Set(0x13, 0x1d, 0x34);
  demod_.Set(0x13, 0x1e, 0x12);
  EXPECT_EQ(ATBM78xDVBC2GetDsliceId(), 4);
  EXPECT_EQ(ATBM78xDVBC2GetBandWidth(), 0x1234);

  // Pre-BCH BER: 3/4 normal FEC, block 51840: 5184 errors in a window of 1000.
  demod_.Set(0x17, 0x75, 3);
  demod_.Set(0x13, 0x3a, 1);
  demod_.Set(0x18, 0x16, 0xe8);
  demod_.Set(0x18, 0x17, 0x03);
  demod_.Set(0x18, 0x1f, 0x40);
  demod_.Set(0x18, 0x20, 0x14);
  uint32_t ber = 0;
  EXPECT_EQ(ATBM78xDVBC2GetPreBCHBER(&ber), 0);
  // The rate is in units of 10^-9: 5184 / (1000 x 51840) is 10^-4, reported as 100000. The window
  // is 0x03e8 and the error count 0x1440, both stored low byte first.
  EXPECT_EQ(ber, 100000u);
  demod_.Set(0x18, 0x16, 0);
  demod_.Set(0x18, 0x17, 0);
  // The variable still holds 100000 from the call before, so the 0 below proves that the output is
  // written for an empty window too.
  EXPECT_EQ(ATBM78xDVBC2GetPreBCHBER(&ber), 0);
  EXPECT_EQ(ber, 0u);  // zero window

  // SNR: 4 x 400 / 100 = 16, 12.0 dB.
  demod_.Set(0x11, 0x5a, 0x90);
  demod_.Set(0x11, 0x5b, 0x01);
  demod_.Set(0x11, 0x60, 100);
  uint32_t snr = 0;
  EXPECT_EQ(ATBM78xDVBC2GetSNR(&snr), 0);
  // The SNR is in tenths of a dB: 10 x log10(16) is 12.04 dB, so 120. The tolerance of 1 leaves
  // room for rounding in the logarithm.
  EXPECT_NEAR(snr, 120, 1);

  // Starts at a nonzero value to show that the refused call still clears its output.
  int32_t cfo = 5;
  EXPECT_EQ(ATBM78xDVBC2GetCarrierOffset(&cfo), ATBM78x_FAILED);
  EXPECT_EQ(cfo, 0);
  EXPECT_TRUE(torvane::kshim::LogContains("C2 carrier offset not supported"));
}

TEST_F(C2Test, ModeDetected) {
  uint8_t mode = 0;
  EXPECT_EQ(ATBM78xDVBCxModeDetected(&mode), 0);
  EXPECT_EQ(mode, ATBM78x_DVB_TYPE_CABLE_C2);  // 0xa8 with the L1 decoded
  // With the L1 flag gone and no cable lock, neither standard is recognised and the mode reads
  // 255, although the call itself succeeds.
  demod_.Set(0x13, 0x10, 0);
  EXPECT_EQ(ATBM78xDVBCxModeDetected(&mode), 0);
  EXPECT_EQ(mode, 255);
  demod_.SetCableWord(0x0008, 1u << 5);
  EXPECT_EQ(ATBM78xDVBCxModeDetected(&mode), 0);
  EXPECT_EQ(mode, ATBM78x_DVB_TYPE_CABLE);
}

// --- Cable blind scan -----------------------------------------------------------

// Planted cable channels: the tuner callback tells where the tuner is; the
// cable core reports FEC lock there.
struct CableSky {
  std::set<uint32_t> channels;
  std::vector<uint32_t> tunes;
  // Not owned: the fixture points it at its own model before any callback can run.
  torvane::ksim::DemodModel* demod = nullptr;
};
// The tuner callbacks are plain function pointers without a context argument, so they reach the
// planted channels through this global. It is valid only between the fixture's SetUp and TearDown.
CableSky* g_cable = nullptr;

// Notes every tune in order and then rewrites the status word, so a lock at one frequency does not
// carry over to the next.
ATBM78x_STATUS SkyTune(u32 khz, u32) {
  g_cable->tunes.push_back(khz);
  g_cable->demod->SetCableWord(0x0008, g_cable->channels.count(khz) ? 1u << 5 : 0);
  return 0;
}
// The tuner itself locks everywhere; whether a channel is found depends only on the FEC bit that
// the tune callback set.
ATBM78x_STATUS SkyLock(u8* lock) {
  *lock = 1;
  return 0;
}

class CableScanTest : public ChipTest {
 protected:
  void SetUp() override {
    ChipTest::SetUp();
    sky_.demod = &demod_;
    g_cable = &sky_;
    demod_.Set(0x00, 0x13, 1);  // the cable core runs
    chip_.gstATBM78xDvbConfig.ui8ConfigDVBType = ATBM78x_DVB_TYPE_CABLE;
    chip_.gstATBM78xDvbConfig.DvbCTunerInput.u32SymbolRateK = 6875;
    // The scan manager is a global that outlives a test, so its state and progress are cleared
    // here.
    std::memset(&BlindScanMgr, 0, sizeof BlindScanMgr);
    req_ = {};
    req_.BandWidthKHz = 8000;
    req_.pFuncTunerSetFrequency = SkyTune;
    req_.pFuncTunerLockStatus = SkyLock;
  }
  void TearDown() override {
    g_cable = nullptr;
    ChipTest::TearDown();
  }
  // Only fills the request; a scan takes up the range at the next init call.
  void Range(uint32_t start, uint32_t end, uint32_t step) {
    req_.ScanMode = ATBM78x_BLINDSCAN_MODE_2;
    req_.param.Mode2 = {start, end, step};
  }
  std::vector<uint32_t> Scan(uint32_t capacity = 64) {
    std::vector<ATBM78xDVBCxBlindScanResult_t> res(capacity);
    // Goes in as the room in the array and comes back as the number of results, which bounds the
    // copy below.
    uint32_t n = capacity;
    EXPECT_EQ(ATBM78xDVBCxBlindScan(res.data(), &n), 0);
    std::vector<uint32_t> out;
    for (uint32_t i = 0; i < n; ++i) out.push_back(res[i].FrequencyKHz);
    return out;
  }
  CableSky sky_;
  ATBM78xDVBCxBlindScan_t req_;
};

TEST_F(CableScanTest, DefaultListWalksTheNinetyNineFrequencies) {
  std::vector<uint32_t> rule = {52500, 60500, 68500, 80000, 88000};
  for (uint32_t f = 115000; f <= 459000; f += 8000) rule.push_back(f);
  for (uint32_t f = 474000; f <= 866000; f += 8000) rule.push_back(f);
  // 5 single frequencies, 44 from 115000 to 459000 and 50 from 474000 to 866000 make 99. The
  // assert guards the test's own rule before the driver is measured against it.
  ASSERT_EQ(rule.size(), 99u);
  sky_.channels = {60500, 474000, 866000};
  req_.ScanMode = ATBM78x_BLINDSCAN_MODE_1;
  // A count of 0 asks for the driver's built-in list.
  req_.param.Mode1.Num = 0;
  // With 1 as the second argument one scan call runs to the end; with 0, as in the time-slice
  // test, it returns early and has to be called again.
  ASSERT_EQ(ATBM78xDVBCxBlindScanInit(&req_, 1), 0);
  EXPECT_EQ(Scan(), (std::vector<uint32_t>{60500, 474000, 866000}));
  EXPECT_EQ(sky_.tunes, rule);
  EXPECT_EQ(ATBM78xDVBCxBlindScanStateGet(), ATBM78x_BLINDSCAN_STATE_IDLE);
  EXPECT_EQ(ATBM78xDVBCxBlindScanProgressGet(), 100u);
}

// In the first case 474000 locks with an offset of -1000, so the scan retunes to 473000, needs a
// second lock there and reports that frequency. The next step counts from it: 481000. In the
// second case -5000 is more than half of the 8000 step, so the hit is dropped without a retune and
// the grid goes on at 482000.
TEST_F(CableScanTest, RangeRuleOffsetWithinHalfAStepLockedTwice) {
  // The carrier offset from the AFC word: -1000 kHz (within 4000), then -5000.
  struct Case {
    uint32_t afc;
    int32_t offset;
    std::vector<uint32_t> found;
    std::vector<uint32_t> tunes;
  } cases[] = {
      {78148000, -1000, {473000}, {466000, 474000, 473000, 481000}},
      {390740000, -5000, {}, {466000, 474000, 482000}},
  };
  for (const auto& c : cases) {
    sky_.tunes.clear();
    // 469000 is planted although it must not be found: a scan that followed the -5000 offset would
    // lock there and report it.
    sky_.channels = {474000, 473000, 469000};
    demod_.SetCableWord(0x03c0, c.afc);  // AFC; carrier and IF words 0
    demod_.SetCableWord(0x011c, 0);
    demod_.SetCableWord(0x0118, 0);
    int32_t offset = 0;
    // Checks first that the planted words really read back as the intended offset, so a wrong scan
    // result cannot be blamed on the setup.
    ASSERT_EQ(ATBM78xGetDVBCCarrierOffset(&offset), 0);
    ASSERT_EQ(offset, c.offset);
    Range(466000, 482000, 8000);
    ASSERT_EQ(ATBM78xDVBCxBlindScanInit(&req_, 1), 0);
    EXPECT_EQ(Scan(), c.found) << c.afc;
    EXPECT_EQ(sky_.tunes, c.tunes) << c.afc;
  }
  // A full result array ends the scan.
  sky_.channels = {466000, 474000, 482000};
  demod_.SetCableWord(0x03c0, 0);
  ASSERT_EQ(ATBM78xDVBCxBlindScanInit(&req_, 1), 0);
  // Room for 2 results: the third planted channel, 482000, is left out instead of being written
  // past the array.
  EXPECT_EQ(Scan(2), (std::vector<uint32_t>{466000, 474000}));
}

TEST_F(CableScanTest, TimeSlicedScanYieldsResumesAndStops) {
  struct Case {
    const char* name;
    ATBM78x_BlindScan_Mode_e mode;
    int64_t slice_ms;
  } cases[] = {{"list", ATBM78x_BLINDSCAN_MODE_1, 700}, {"range", ATBM78x_BLINDSCAN_MODE_2, 600}};
  for (const auto& c : cases) {
    sky_.tunes.clear();
    req_.ScanMode = c.mode;
    if (c.mode == ATBM78x_BLINDSCAN_MODE_1)
      req_.param.Mode1.Num = 0;
    else
      req_.param.Mode2 = {474000, 858000, 8000};
    ASSERT_EQ(ATBM78xDVBCxBlindScanInit(&req_, 0), 0);
    int64_t t0 = NowNs();
    // No channels are planted here, so every frequency runs into its lock timeout and the slice is
    // used up long before the list or range ends.
    Scan();
    int64_t took = (NowNs() - t0) / kMs;
    EXPECT_GE(took, c.slice_ms) << c.name;
    EXPECT_LT(took, c.slice_ms + 200) << c.name;  // gives back control within one tune
    EXPECT_EQ(ATBM78xDVBCxBlindScanStateGet(), ATBM78x_BLINDSCAN_STATE_SCANNING) << c.name;
    size_t first = sky_.tunes.size();
    uint32_t progress = ATBM78xDVBCxBlindScanProgressGet();
    EXPECT_GT(progress, 0u) << c.name;
    EXPECT_LT(progress, 100u) << c.name;
    Scan();  // resumes where it stopped
    ASSERT_GT(sky_.tunes.size(), first) << c.name;
    // Both the list and the range ascend, so a higher frequency than the last one of the first
    // slice means the scan went on. A restart would begin again at 52500 or 474000.
    EXPECT_GT(sky_.tunes[first], sky_.tunes[first - 1]) << c.name;
    // Between calls nobody else ends it: stop sets it idle at once.
    t0 = NowNs();
    EXPECT_EQ(ATBM78xDVBCxBlindScanStop(), 0) << c.name;
    EXPECT_EQ((NowNs() - t0) / kMs, 0) << c.name;
    EXPECT_EQ(ATBM78xDVBCxBlindScanStateGet(), ATBM78x_BLINDSCAN_STATE_IDLE) << c.name;
  }
}

TEST_F(CableScanTest, RefusalsProgressAndFrequencyDetect) {
  std::vector<ATBM78xDVBCxBlindScanResult_t> res(4);
  uint32_t n = 0;
  Range(474000, 474000, 8000);
  ASSERT_EQ(ATBM78xDVBCxBlindScanInit(&req_, 1), 0);
  // A range without width has no share to compute, so the progress is 0 instead of a division by
  // zero.
  EXPECT_EQ(ATBM78xDVBCxBlindScanProgressGet(), 0u);  // end = start
  EXPECT_EQ(ATBM78xDVBCxBlindScan(res.data(), &n), ATBM78x_FAILED);  // count 0
  // Room is given again so that the null array is the only reason for the next refusal.
  n = 4;
  EXPECT_EQ(ATBM78xDVBCxBlindScan(nullptr, &n), ATBM78x_FAILED);
  Range(474000, 858000, 0);
  // Init accepts the range; it is the scan call that refuses it. The list of 257 entries and the
  // satellite type below behave the same way, while a null callback is refused by init.
  ASSERT_EQ(ATBM78xDVBCxBlindScanInit(&req_, 1), 0);
  EXPECT_EQ(ATBM78xDVBCxBlindScan(res.data(), &n), ATBM78x_FAILED);  // a step of 0 never ends
  req_.ScanMode = ATBM78x_BLINDSCAN_MODE_1;
  req_.param.Mode1.Num = 257;
  ASSERT_EQ(ATBM78xDVBCxBlindScanInit(&req_, 1), 0);
  EXPECT_EQ(ATBM78xDVBCxBlindScan(res.data(), &n), ATBM78x_FAILED);
  // A copy, so that the request itself keeps its callbacks for the init calls that follow.
  ATBM78xDVBCxBlindScan_t no_cb = req_;
  no_cb.pFuncTunerLockStatus = nullptr;
  EXPECT_EQ(ATBM78xDVBCxBlindScanInit(&no_cb, 1), ATBM78x_FAILED);
  chip_.gstATBM78xDvbConfig.ui8ConfigDVBType = ATBM78x_DVB_TYPE_SATELLITE;
  Range(474000, 482000, 8000);
  ASSERT_EQ(ATBM78xDVBCxBlindScanInit(&req_, 1), 0);
  EXPECT_EQ(ATBM78xDVBCxBlindScan(res.data(), &n), ATBM78x_FAILED);

  uint32_t real = 0;
  EXPECT_EQ(ATBM78xDVBCFreqDetect(474000, &real), ATBM78x_FAILED);
  // Even when detection fails, the output holds the frequency that was asked for and not the 0 it
  // started with.
  EXPECT_EQ(real, 474000u);
  EXPECT_EQ(ATBM78xDVBCFreqDetect(474000, nullptr), ATBM78x_FAILED);
  // The detect call replaced the scan's callbacks with the driver's own tuner function, so SkyTune
  // is no longer the one in the manager.
  EXPECT_EQ(BlindScanMgr.StartParam.pFuncTunerSetFrequency, SetDVBCTunerTuneFrequency);
}

}  // namespace
}  // namespace dravoline_test
