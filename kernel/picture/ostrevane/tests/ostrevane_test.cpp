// ostrevane over the kernel shim, the fake TCON driver side and its register
// file: load checks, the delayed install, unload, the command hook and LUT
// control, the debug node (write then read), the vertical-sync list, the
// compression statistics and the test operations.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "torvane/kmedia.h"
#include "torvane/kshim.h"

extern "C" {
#include "ostrevane.h"
}

namespace {

namespace kshim = torvane::kshim;
using torvane::kmedia::FakeTconDriver;
using torvane::kmedia::TconRegisters;
using torvane::kmedia::VsyncPump;
using Access = TconRegisters::Access;

// Each test gets a block that loads and installs as it stands; a test then spoils the one thing it
// is about. TearDown applies the common rules to every test: nothing queued, nothing allocated, no
// faults recorded.
class OstrevaneTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Work still queued after the reset is run off first, so it can neither fire inside this test
    // nor shift the allocation baseline taken next.
    kshim::Reset();
    while (kshim::QueuedWorkCount() > 0) kshim::RunNextWork();
    baseline_allocs_ = kshim::LiveAllocations();
    config_.config_size = sizeof(tcon_config);
    config_.chip_type = 5;
    config_.if_type = 2;
    // 0x317 sets bits 0, 1, 2, 4, 8 and 9, which match the six demo lines that LutControlTypes
    // expects.
    config_.lut_valid = 0x317;
    config_.lut_mask2 = 0x00ff00;
    axi_[0] = {0x3c000000, 0x800000};
    axi_[1] = {0x3d000000, 0x100000};
    config_.axi_cnt = 2;
    config_.axi = axi_;
    // The values are positional and InfoBlock prints them back by name, so a change here must be
    // made there too. They agree with one another where it is easy to check: 4400 * 2250 * 60 is
    // the 594000000 pixel clock, and 3920 - 80 is the width of 3840.
    timing_ = {1, 3840, 2160, 4400, 2250, 60, 594000000, 1188000000, 80, 3920, 40, 2200, 70, 30,
               44, 148, 88, 5, 36, 4};
    // Version and both structure sizes must match what the module was built with, or the load is
    // refused; LoadRefusesMismatchedLayoutsWithTheirLine breaks them one by one.
    block_.para_ver = 3;
    block_.para_size = sizeof(tcon_plugin_block);
    block_.valid = 1;
    // With this flag at 0 the unload does not log its "ostrevane_exit ok" line.
    block_.installed_flag = 1;
    block_.tcon_state = 1;
    // Both buffers are needed for an install: without data_buf1 the work ends without setting
    // fw_ready.
    block_.data_buf0 = buf0_;
    block_.data_buf1 = buf1_;
    block_.config = &config_;
    block_.base_timing = &timing_;
  }
  // The unload comes first because the counts below are only meaningful once the module has
  // released its memory. The streamed front() calls are safe on empty lists, since googletest
  // evaluates the message only when the expectation fails.
  void TearDown() override {
    if (loaded_) Unload();
    EXPECT_EQ(kshim::QueuedWorkCount(), 0);
    EXPECT_EQ(kshim::LiveAllocations(), baseline_allocs_) << "allocations left after unload";
    EXPECT_TRUE(kshim::AtomicFaults().empty()) << kshim::AtomicFaults().front();
    EXPECT_TRUE(driver_.Faults().empty()) << driver_.Faults().front();
  }

  int Load() {
    int rc = kshim::ModuleInit("ostrevane");
    // Records only a successful load, so TearDown does not run the module's exit after a refused
    // one.
    loaded_ = rc == 0;
    return rc;
  }
  // Load and run the install work (valid already set).
  void Install() {
    // A failed ASSERT here returns from Install only, not from the calling test, which then
    // carries on without an installed module.
    ASSERT_EQ(Load(), 0);
    kshim::RunDueWork();
    ASSERT_EQ(block_.fw_ready, 1);
  }
  void Unload() {
    kshim::ModuleExit("ostrevane");
    // Cleared so that TearDown does not unload a second time after a test has done so itself.
    loaded_ = false;
    driver_.CheckUnloaded();
  }
  // Writes a command to the debug node and returns what a following read gives. The write must
  // report the full length as consumed even for a rejected command; the outcome is visible only in
  // the answer and the log.
  std::string Run(const std::string& cmd) {
    EXPECT_EQ(driver_.Store(cmd), static_cast<int>(cmd.size()));
    return driver_.Show();
  }

  tcon_axi_mem axi_[2]{};
  tcon_config config_{};
  tcon_base_timing timing_{};
  char buf0_[16]{}, buf1_[16]{};
  tcon_plugin_block block_{};
  // Declared after block_ because both helpers take its address in their initializers. Members are
  // destroyed in reverse order, so the helpers also go before the block they point to.
  FakeTconDriver driver_{&block_};
  TconRegisters regs_{&block_};
  int64_t baseline_allocs_ = 0;
  bool loaded_ = false;
};

// --- load -------------------------------------------------------------------

TEST_F(OstrevaneTest, LoadRefusesMismatchedLayoutsWithTheirLine) {
  // Stops before the module's own size, which depends on the structure layout; LogContains needs
  // only this leading part.
  const char* size_line = "ostrevane: error: ostrevane_init: (20250714.00): para_size not match: (driver: 139, fw: ";
  // Each row spoils exactly one of the three values and leaves the other two correct, so the line
  // that appears can only come from that check.
  struct Case {
    uint32_t para_ver, para_size, config_size;
    std::string line;
  } cases[] = {
      {2, sizeof(tcon_plugin_block), sizeof(tcon_config),
       "ostrevane: error: ostrevane_init: (20250714.00): para_ver not match: (driver: 2, fw: 3), exit\n"},
      {3, 139, sizeof(tcon_config), size_line},
      {3, sizeof(tcon_plugin_block), 35,
       "ostrevane: error: ostrevane_init: (20250714.00): config_size not match: (driver: 35, fw: " +
           std::to_string(sizeof(tcon_config)) + "), exit\n"},
  };
  for (const auto& c : cases) {
    kshim::ClearLog();
    block_.para_ver = c.para_ver;
    block_.para_size = c.para_size;
    config_.config_size = c.config_size;
    EXPECT_EQ(Load(), -1) << c.line;
    EXPECT_TRUE(kshim::LogContains(c.line)) << kshim::LogText();
    // Level 3 is the kernel's error level. Looking at the front entry also proves that nothing was
    // logged before the refusal.
    EXPECT_EQ(kshim::Log().front().level, 3);
    // A refused load must not leave the install work queued, because no unload will follow to
    // cancel it.
    EXPECT_EQ(kshim::QueuedWorkCount(), 0);
  }
}

TEST_F(OstrevaneTest, LoadWithoutConfigurationFailsSilently) {
  // Unlike a size mismatch, a missing configuration gives the same -1 without any log line. The
  // module description stays readable, as it does not depend on a successful load.
  block_.config = nullptr;
  EXPECT_EQ(Load(), -1);
  EXPECT_TRUE(kshim::Log().empty());
  EXPECT_EQ(kshim::QueuedWorkCount(), 0);
  EXPECT_EQ(kshim::ModuleInfo("ostrevane", "description"), "TCON FW for LCD tcon debug");
}

// Uses no fixture because the driver here has no block at all, so the reset and the allocation
// baseline are done by hand. The exit is called although the init failed, and it must neither log
// nor free anything it does not own.
TEST(OstrevaneNoBlock, LoadFailsSilentlyAndUnloadIsHarmless) {
  kshim::Reset();
  int64_t live = kshim::LiveAllocations();
  FakeTconDriver driver(nullptr);
  EXPECT_EQ(kshim::ModuleInit("ostrevane"), -1);
  EXPECT_TRUE(kshim::Log().empty());
  EXPECT_EQ(kshim::QueuedWorkCount(), 0);
  kshim::ModuleExit("ostrevane");
  EXPECT_TRUE(kshim::Log().empty());
  EXPECT_EQ(kshim::LiveAllocations(), live);
}

// --- install ----------------------------------------------------------------

TEST_F(OstrevaneTest, InstallWritesTheVersionAndTheHooks) {
  // Seeded with a nonzero value so that the install's clearing of the flag can be seen.
  timing_.update_flag = 7;
  Install();
  EXPECT_STREQ(block_.fw_ver, "20250714.00");
  EXPECT_EQ(timing_.update_flag, 0u);
  EXPECT_NE(block_.vsync_hook, nullptr);
  EXPECT_NE(block_.alg_hook, nullptr);
  EXPECT_NE(block_.debug_show_hook, nullptr);
  EXPECT_NE(block_.debug_store_hook, nullptr);
  EXPECT_NE(block_.cmd_hook, nullptr);
  EXPECT_TRUE(kshim::LogContains("ostrevane: load fw ok, version: 20250714.00\n"));
  // Called directly through the block, which shows that the installed hook can run and reports
  // success with nothing prepared.
  EXPECT_EQ(block_.alg_hook(&block_), 0);
}

TEST_F(OstrevaneTest, NeverValidIsPolled12001TimesThreeJiffiesApart) {
  // The give-up line is a debug message: it must appear at level 1 and stay absent at level 0,
  // which the comparison with dbg == 1 checks in both rounds.
  for (uint32_t dbg : {0u, 1u}) {
    kshim::ClearLog();
    block_.valid = 0;
    block_.dbg_level = dbg;
    ASSERT_EQ(Load(), 0);
    int runs = 0;
    int64_t last = -1;
    // Collects the spacing result over the whole loop, so wrong timing is reported once instead of
    // thousands of times.
    bool spaced = true;
    while (kshim::QueuedWorkCount() > 0) {
      int64_t due = kshim::NextWorkDueNs();
      // The first run has no predecessor, hence the test for last >= 0.
      if (last >= 0 && due - last != 3000000) spaced = false;
      last = due;
      ASSERT_TRUE(kshim::RunNextWork());
      ++runs;
    }
    EXPECT_EQ(runs, 12002);  // the first run and 12,001 re-queues
    EXPECT_TRUE(spaced);
    EXPECT_EQ(kshim::LogContains("ostrevane: fw_valid = 0, load exit\n"), dbg == 1);
    EXPECT_EQ(block_.vsync_hook, nullptr);
    // Giving up leaves the module loaded, so it must be unloaded before the next round can load it
    // again.
    Unload();
  }
}

TEST_F(OstrevaneTest, InstallsOnceValidAfterPolling) {
  block_.valid = 0;
  driver_.SetValidAfterPolls(40);
  ASSERT_EQ(Load(), 0);
  // The bound of 100 ends the loop if the module never sees the block become valid; normally the
  // queue empties as soon as the install has run.
  for (int i = 0; i < 100 && kshim::QueuedWorkCount() > 0; ++i) kshim::RunNextWork();
  EXPECT_EQ(block_.fw_ready, 1);
  EXPECT_EQ(driver_.Polls(), 40);  // the load's getter call, then 39 runs
}

// The load returns 0 in every row, since these checks happen later in the queued work. There are
// three outcomes: a chip type refused with a line, an install, and a missing buffer that stops the
// install silently.
TEST_F(OstrevaneTest, ChipTypesAndIncompleteBlocks) {
  struct Case {
    uint32_t chip;
    bool buffers;
    bool installs;
    const char* line;
  } cases[] = {
      {1, true, false, "ostrevane: not support chip_type: 1\n"},
      {255, true, false, "ostrevane: not support chip_type: 255\n"},
      {2, true, true, nullptr},
      {10, true, true, nullptr},
      {5, false, false, nullptr},
  };
  for (const auto& c : cases) {
    kshim::ClearLog();
    config_.chip_type = c.chip;
    // Only the second buffer is taken away, which is enough to stop the install.
    block_.data_buf1 = c.buffers ? buf1_ : nullptr;
    ASSERT_EQ(Load(), 0);
    kshim::RunDueWork();
    EXPECT_EQ(block_.fw_ready, c.installs ? 1 : 0) << c.chip;
    EXPECT_EQ(block_.cmd_hook != nullptr, c.installs);
    if (c.line) {
      EXPECT_TRUE(kshim::LogContains(c.line));
    }
    // Reached by the missing-buffer row alone, which must leave no trace in the log.
    if (!c.installs && !c.line) {
      EXPECT_TRUE(kshim::Log().empty());
    }
    // Unloading must also work when the install was refused and no hook was ever set.
    Unload();
  }
}

// --- unload -----------------------------------------------------------------

TEST_F(OstrevaneTest, UnloadClearsEveryHookAndFreesEverything) {
  Install();
  // These two commands give the unload something to clean up: the gamma memory and a running
  // pattern callback. TearDown's allocation count then shows whether both were released.
  Run("gamma init");
  Run("od pattern 2 10 20 30 40 50 60");
  Unload();
  EXPECT_EQ(block_.fw_ready, 0);
  EXPECT_EQ(block_.installed_flag, 0u);
  EXPECT_STREQ(block_.fw_ver, "not installed");
  EXPECT_TRUE(kshim::LogContains("ostrevane: ostrevane_exit ok\n"));
  // With the hook cleared, a vertical sync finds nothing to call.
  EXPECT_FALSE(driver_.Vsync());
}

TEST_F(OstrevaneTest, UnloadWhileTheInstallStillPollsCancelsIt) {
  block_.valid = 0;
  block_.installed_flag = 0;
  ASSERT_EQ(Load(), 0);
  // After each run the work has queued itself again, so exactly one item is pending when the
  // unload starts and has to be cancelled by it.
  for (int i = 0; i < 5; ++i) kshim::RunNextWork();
  EXPECT_EQ(kshim::QueuedWorkCount(), 1);
  Unload();
  EXPECT_EQ(kshim::QueuedWorkCount(), 0);
  EXPECT_FALSE(kshim::LogContains("ostrevane_exit ok"));  // installed_flag 0: no line
}

// --- command hook -----------------------------------------------------------

TEST_F(OstrevaneTest, CommandWordsPickTheirGroup) {
  Install();
  // Starts as 1 so that the 0 written back by the command can be told apart from an untouched
  // word.
  uint32_t word = 1;
  tcon_ctrl_param p{0xffffffff, TCON_CTRL_VALID, 0};
  // Results are negative Linux error numbers where a command is unknown to its group: -22 is
  // EINVAL and -14 is EFAULT. A null argument to 0x200 gives a plain -1 instead.
  struct Case {
    unsigned cmd;
    void* arg;
    int result;
  } cases[] = {
      {0x101, nullptr, -22}, {0x1, &word, 0}, {0x2, &word, 0}, {0x3, nullptr, -22},
      {0x200, &p, 0},        {0x200, nullptr, -1}, {0x4000, nullptr, 0}, {0x10000, nullptr, -14},
  };
  for (const auto& c : cases) EXPECT_EQ(driver_.Command(c.cmd, c.arg), c.result) << std::hex << c.cmd;
  EXPECT_EQ(tcon_info.quick_set, 1);
  EXPECT_EQ(word, 0u);  // the ready flag
  // The request mask has all bits set, so the answer is simply lut_valid from the fixture.
  EXPECT_EQ(p.ctrl_val, 0x317u);
  EXPECT_TRUE(kshim::LogContains("ostrevane: check multi_lut...todo\n"));
  block_.valid = 0;
  EXPECT_EQ(driver_.Command(0x200, &p), -1);
  // Calls the hook itself with a null block, which must be refused just as an invalid block is.
  EXPECT_EQ(block_.cmd_hook(nullptr, 0x200, &p), -1);
}

TEST_F(OstrevaneTest, LutControlTypes) {
  Install();
  tcon_ctrl_param p{};
  // Type 10: the second mask; type 1 with every bit: lut_valid's 24 bits.
  config_.lut_valid = 0xff000101;
  // The top byte of 0xff000101 must not reach the answer even though the mask asks for all 32
  // bits, which leaves 0x000101.
  p = {0xffffffff, TCON_CTRL_VALID, 0};
  driver_.Command(0x200, &p);
  EXPECT_EQ(p.ctrl_val, 0x000101u);
  p = {0xffffffff, TCON_CTRL_MASK2, 0};
  driver_.Command(0x200, &p);
  EXPECT_EQ(p.ctrl_val, 0x00ff00u);
  // Type 3, mask 0x3ff, lut_valid 0x101: only the VAC and OD bits are read.
  regs_.Set(0x2a1, 1u << 23);
  // Bit 23 of 0x2a1 is set and bit 1 of 0x240 is clear, so VAC reads as 1 and OD as 0.
  regs_.Set(0x240, 0);
  regs_.ClearLog();
  p = {0x3ff, TCON_CTRL_DEMO_GET, 0xf0f0f0f0};
  driver_.Command(0x200, &p);
  // Bits of ctrl_val that are not addressed keep the caller's value: only bits 0 and 8 are
  // replaced, so 0xf0f0f0f0 becomes 0xf0f0f0f1.
  EXPECT_EQ(p.ctrl_val, (0xf0f0f0f0u & ~0x101u) | 0x1u);
  // An access lists the operation, register, value, first bit and width. Exactly two reads show
  // that a table missing from lut_valid is not touched, although the mask 0x3ff covers it.
  EXPECT_EQ(regs_.Log(), (std::vector<Access>{{'g', 0x2a1, 1, 23, 1}, {'g', 0x240, 0, 1, 1}}));
  // Type 2 writes each addressed bit and logs the asked value.
  config_.lut_valid = 0x317;
  // 0x215 sets bits 0, 2, 4 and 9 and leaves bits 1 and 8 clear, so of the six addressed tables
  // four are switched on and two, demura and OD, off.
  p = {0x317, TCON_CTRL_DEMO_SET, 0x215};
  driver_.Command(0x200, &p);
  EXPECT_EQ(regs_.Bits(0x2a1, 23, 1), 1u);
  EXPECT_EQ(regs_.Bits(0x190, 30, 1), 0u);
  EXPECT_EQ(regs_.Bits(0x222, 15, 1), 1u);
  EXPECT_EQ(regs_.Bits(0x222, 14, 1), 1u);
  EXPECT_EQ(regs_.Bits(0x240, 1, 1), 0u);
  EXPECT_EQ(regs_.Bits(0x150, 1, 1), 1u);
  for (const char* line : {"vac demo: 1\n", "demura demo: 0\n", "dither demo: 1\n", "acc demo: 1\n",
                           "od demo: 0\n", "lod demo: 1\n"})
    EXPECT_TRUE(kshim::LogContains(std::string("ostrevane: ") + line)) << line;
  // Chip 10: VAC at 0x1511, inverted both ways.
  config_.chip_type = 10;
  // Asking for 1 clears the register bit, and the read below turns that 0 back into 1. The two
  // directions have to stay inverted together, or a caller would not get back what it set.
  p = {0x1, TCON_CTRL_DEMO_SET, 0x1};
  driver_.Command(0x200, &p);
  EXPECT_EQ(regs_.Bits(0x1511, 23, 1), 0u);
  p = {0x1, TCON_CTRL_DEMO_GET, 0};
  driver_.Command(0x200, &p);
  EXPECT_EQ(p.ctrl_val, 1u);
  // A missing reg_get_bits reads 0; a missing reg_set_bits still logs.
  regs_.Remove(TconRegisters::kGetBits);
  regs_.Remove(TconRegisters::kSetBits);
  // ctrl_val starts as 1 to show that it is overwritten. The chip is still type 10, so the 0 of a
  // missing getter must not go through that chip's inversion.
  p = {0x1, TCON_CTRL_DEMO_GET, 1};
  driver_.Command(0x200, &p);
  EXPECT_EQ(p.ctrl_val, 0u);
  kshim::ClearLog();
  p = {0x1, TCON_CTRL_DEMO_SET, 1};
  driver_.Command(0x200, &p);
  EXPECT_TRUE(kshim::LogContains("ostrevane: vac demo: 1\n"));
  // TCON disabled, an unknown type, the verbose lines.
  block_.tcon_state = 0;
  block_.dbg_level = 1;
  kshim::ClearLog();
  // A disabled TCON is reported in the log; the verbose lines before and after the operation show
  // the request with ctrl_val unchanged.
  p = {0x1, TCON_CTRL_DEMO_SET, 1};
  driver_.Command(0x200, &p);
  EXPECT_TRUE(kshim::LogContains("ostrevane: ostrevane_ctrl_cmd_handler: tcon disabled, lut demo operate failed\n"));
  EXPECT_TRUE(kshim::LogContains(
      "ostrevane: ostrevane_ctrl_cmd_handler: ctrl_mask=0x1, ctrl_type=0x2, ctrl_val=0x1, lut_valid=0x317\n"));
  EXPECT_TRUE(kshim::LogContains(
      "ostrevane: ostrevane_ctrl_cmd_handler: done: ctrl_mask=0x1, ctrl_type=0x2, ctrl_val=0x1, lut_valid=0x317\n"));
  p = {0x1, 7, 0};
  driver_.Command(0x200, &p);
  EXPECT_TRUE(kshim::LogContains("ostrevane: error: ostrevane_ctrl_cmd_handler: invalid ctrl_type\n"));
}

// --- debug node ---------------------------------------------------------------

TEST_F(OstrevaneTest, WriteThenRead) {
  Install();
  // The commands do not share one number base. "dbg 1000000" is read as hex and answered in
  // decimal as 16777216, and OD colours are hex as well, while "gamma pattern 10 255 0 0" is
  // decimal (0xff) and rejects "0x10". Some rows depend on their order: the first "od pattern
  // stop" finds nothing running, and the last one stops the pattern started just before it.
  struct Case {
    std::string write;
    uint32_t tcon_state;
    std::string answer;
    const char* line;  // expected log line, or nullptr
  } cases[] = {
      {"foo", 1, "for_tool: none\n", "ostrevane: error: invalid parameters\n"},
      {"dbg 1000000\n", 1, "for_tool: dbg_level: 16777216: done\n", "ostrevane: dbg_level: 0x1000000\n"},
      {"dbg", 1, "for_tool: dbg_level: 0: done\n", nullptr},
      {"dbg zz", 1, "for_tool: none\n", "ostrevane: error: invalid parameters\n"},
      {"gamma init", 0, "for_tool: none\n", "ostrevane: error: tcon is dsiabled\n"},
      {"gamma init", 1, "for_tool: gamma mem init: done\n", "ostrevane: tcon_gamma_lut_mem_init: ok\n"},
      {"gamma check", 1, "for_tool: gamma lut check: done\n", nullptr},
      {"gamma import", 1, "for_tool: invalid\n", nullptr},
      {"gamma", 1, "for_tool: none\n", "ostrevane: error: invalid parameters\n"},
      {"gamma bogus", 1, "for_tool: none\n", nullptr},
      {"gamma lut r r0", 1, "for_tool: gamma lut: done\n", nullptr},
      {"gamma lut w", 1, "for_tool: gamma lut: error\n", nullptr},
      {"gamma lut w x9 2 1 2", 1, "for_tool: gamma lut: error\n", "ostrevane: error: tcon: invalid acc lut size 2\n"},
      {"gamma lut w r0 3 1 2", 1, "for_tool: gamma lut: error\n", nullptr},
      {"gamma lut w r0 0", 1, "for_tool: gamma lut: error\n", nullptr},
      {"gamma lut w end", 1, "for_tool: gamma lut: done\n", nullptr},
      {"gamma set 0 3 1 2 3", 1, "for_tool: gamma set: done\n", nullptr},
      {"gamma set 0 3 1 2", 1, "for_tool: gamma set: error\n", nullptr},
      {"gamma test 4 5 6", 1, "for_tool: gamma test: done\n", nullptr},
      {"gamma pattern 10 255 0 0", 1, "for_tool: gamma pattern: done\n",
       "ostrevane: tcon_gamma_pattern_set: 10bits: 0xff 0x0 0x0 (0xff 0x0 0x0)\n"},
      {"gamma pattern 12 1 2 3", 1, "for_tool: gamma pattern: error\n", "ostrevane: error: gamma_set: invalid bit_width 12\n"},
      {"gamma pattern 10 0x10 0 0", 1, "for_tool: gamma pattern: error\n", nullptr},
      {"od mem", 1, "for_tool: od memory test: done\n", "ostrevane: todo\n"},
      {"od pattern stop", 1, "for_tool: od pattern disable: done\n",
       "ostrevane: od test pattern is not start, no need stop, return\n"},
      {"od pattern 2 1 2 3", 1, "for_tool: od pattern enable: error\n", nullptr},
      {"od pattern 2 a b c d e f", 1, "for_tool: od pattern enable: done\n", "ostrevane: od set pattern: start\n"},
      {"od pattern stop\n", 1, "for_tool: od pattern disable: done\n", "ostrevane: od set pattern: stop\n"},
      {"od", 0, "for_tool: none\n", "ostrevane: error: tcon is dsiabled\n"},
      {"vac", 0, "for_tool: none\n", nullptr},
      {"help\n", 1, "", nullptr},
  };
  for (const auto& c : cases) {
    // Brings the debug level and the stored answer back to a known state before each row, which is
    // also why the bare "dbg" row reads 0. The log is cleared afterwards because "foo" itself logs
    // the "invalid parameters" error that some rows look for.
    Run("dbg 0");
    Run("foo");  // the code back to 0
    kshim::ClearLog();
    block_.tcon_state = c.tcon_state;
    std::string got = Run(c.write);
    if (c.write == "help\n") {
      // rfind with position 0 matches only at the start, so this compares the beginning of the
      // help text. Together with the tail below it pins both ends and one line between, not the
      // whole text.
      EXPECT_EQ(got.rfind("Usage:\necho info >/sys/class/tvn_tcon/tcon/ostrevane\n"
                          "echo dbg_level <level> >/sys/class/tvn_tcon/tcon/ostrevane\n",
                          0),
                0u);
      EXPECT_NE(got.find("  <r/g/b>: HEX value\n"), std::string::npos);
      const std::string tail = "  test od mem\n"
                               "echo od pattern <period> <r_pre> <g_pre> <b_pre> <r_cur> <g_cur> <b_cur> "
                               ">/sys/class/tvn_tcon/tcon/ostrevane\n"
                               "echo od pattern stop > /sys/class/tvn_tcon/tcon/ostrevane\n\n";
      // Guards the unsigned subtraction on the next line, which would wrap around if the answer
      // were shorter than the tail.
      ASSERT_GE(got.size(), tail.size());
      EXPECT_EQ(got.substr(got.size() - tail.size()), tail);
      continue;
    }
    EXPECT_EQ(got, c.answer) << c.write;
    if (c.line) {
      EXPECT_TRUE(kshim::LogContains(c.line)) << c.write << "\n" << kshim::LogText();
    }
  }
  // A disabled TCON after a done command: the store's reset code stays 0.
  block_.tcon_state = 1;
  // Leaves a "done" answer behind, so the next read shows whether a command refused by a disabled
  // TCON still reports the older success.
  Run("gamma init");
  block_.tcon_state = 0;
  EXPECT_EQ(Run("gamma check"), "for_tool: none\n");
  // Not valid: the store does nothing, the show says invalid.
  block_.valid = 0;
  EXPECT_EQ(Run("info"), "for_tool: invalid\n");
  block_.valid = 1;
  // A null buffer is reported as fully consumed, returning the count of 3, and the error appears
  // only in the log and the next read.
  EXPECT_EQ(block_.debug_store_hook(&block_, nullptr, 3), 3);
  EXPECT_TRUE(kshim::LogContains("ostrevane: error: fw or buf is NULL\n"));
  EXPECT_EQ(driver_.Show(), "for_tool: error\n");
}

// Two different limits: 513 tokens exceed what the command splitter accepts, while 512 tokens pass
// it and the request then fails because it asks for 600 values.
TEST_F(OstrevaneTest, TooManyTokensOrValuesBeyondTheTableAreInvalid) {
  Install();
  std::string many = "gamma set";
  for (int i = 0; i < 511; ++i) many += " 1";
  EXPECT_EQ(Run(many), "for_tool: none\n");  // 513 tokens: nothing runs
  EXPECT_TRUE(kshim::LogContains("ostrevane: error: invalid parameters\n"));
  std::string lut = "gamma lut w r0 600";
  for (int i = 0; i < 507; ++i) lut += " 1";  // 512 tokens, 600 values asked
  // Arms the third allocation, after the command copy and the token array.
  kshim::FailAllocAt(3);  // the values array would be the third allocation
  EXPECT_EQ(Run(lut), "for_tool: gamma lut: error\n");
  // Disarms the injected failure, so that one the command never reached cannot hit a later
  // allocation.
  kshim::FailAllocAt(0);
  // A failed copy of the command: code 252.
  kshim::FailAllocAt(1);
  EXPECT_EQ(Run("info"), "for_tool: error\n");
}

TEST_F(OstrevaneTest, InfoBlock) {
  Install();
  // The level is nonzero so that its line in the block shows a real value, printed in hex.
  block_.dbg_level = 0x10;
  std::string want =
      "para_ver:    3\npara_size:   " + std::to_string(sizeof(tcon_plugin_block)) +
      "\nvalid:       1\ntcon_state:  0x00000001\n"
      "fw_ver:      20250714.00\nfw_ready:    1\ndbg_level:   0x10\n"
      "\nconfig:\nconfig_size:   " +
      std::to_string(sizeof(tcon_config)) +
      "\nchip_type:     5\nif_type:       2\naxi_cnt:       2\n"
      "axi[0] mem_paddr:  0x3c000000\naxi[0] mem_size:   0x800000\n"
      "axi[1] mem_paddr:  0x3d000000\naxi[1] mem_size:   0x100000\n"
      "\nbase_timing: (update_flag: 0)\nhsize:       3840\nvsize:       2160\nhtotal:      4400\n"
      "vtotal:      2250\nframe_rate:  60Hz\npclk:        594000000Hz\nbit_rate:    1188000000Hz\n"
      "\nde_hstart:   80\nde_hend:     3920\nde_vstart:   40\nde_vend:     2200\npre_de_h:    70\n"
      "pre_de_v:    30\n\nhsw:  44\nhbp:  148\nhfp:  88\nvsw:  5\nvbp:  36\nvfp:  4\n";
  // The update flag is expected as 0 although SetUp stores 1, because the install clears it.
  EXPECT_EQ(Run("info"), want);
  // 255 regions: cut at the page.
  std::vector<tcon_axi_mem> many(255, tcon_axi_mem{0xffffffff, 0xffffffff});
  // The configuration now points into a local vector, so it must be set back to axi_ before this
  // test returns: TearDown still unloads the module with this configuration.
  config_.axi = many.data();
  config_.axi_cnt = 255;
  std::string cut = Run("info");
  // One page of 4096 bytes less the terminator. The 255 regions would need far more, so the text
  // must be cut and not run past the page.
  EXPECT_EQ(cut.size(), 4095u);
  config_.axi = axi_;
  config_.axi_cnt = 2;
}

// --- vertical-sync list -------------------------------------------------------

std::vector<std::string> g_calls;
// The list stores plain function pointers, so the callbacks record their calls in a global instead
// of capturing one.
int CallA(tcon_plugin_block*) {
  g_calls.push_back("a");
  return 0;
}
int CallB(tcon_plugin_block*) {
  g_calls.push_back("b");
  return 0;
}

TEST_F(OstrevaneTest, VerticalSyncListRunsNewestFirst) {
  Install();
  // The record is global and outlives a test, so calls from an earlier repetition have to be
  // dropped.
  g_calls.clear();
  ASSERT_EQ(tcon_vs_list_add(nullptr, CallA, "a"), 0);
  ASSERT_EQ(tcon_vs_list_add(nullptr, CallB, "a name longer than thirty-one characters"), 0);
  // The add that runs out of memory must leave the list as it was; the count of 3 below proves
  // this, being the two callbacks here plus cmpr_collect.
  kshim::FailAllocAt(1);
  EXPECT_EQ(tcon_vs_list_add(nullptr, CallA, "never"), -1);
  block_.dbg_level = TCON_DBG_VS_COUNT;
  driver_.Vsync();
  EXPECT_EQ(g_calls, (std::vector<std::string>{"b", "a"}));
  EXPECT_TRUE(kshim::LogContains("ostrevane: ostrevane_vs_isr: run func cnt: 3\n"));  // and cmpr_collect
  // This level makes the interrupt skip the list entirely, so the record keeps its two entries.
  block_.dbg_level = TCON_DBG_VS_OFF;
  driver_.Vsync();
  EXPECT_EQ(g_calls.size(), 2u);
  // The name given here has 30 characters and the stored one 31, so this shows that deletion
  // compares whole names and not prefixes.
  EXPECT_EQ(tcon_vs_list_del(nullptr, "a name longer than thirty-one "), -1);
  EXPECT_EQ(tcon_vs_list_del(nullptr, "a name longer than thirty-one c"), 0);  // 31 kept
  EXPECT_EQ(tcon_vs_list_del(nullptr, "never"), -1);
  EXPECT_EQ(tcon_vs_list_del(nullptr, "a"), 0);
  // Takes off the callback that the install had registered, so the last sync runs an empty list
  // and counts 0.
  EXPECT_EQ(tcon_cmpr_collect_unregister(), 0);
  block_.dbg_level = TCON_DBG_VS_COUNT;
  driver_.Vsync();
  EXPECT_TRUE(kshim::LogContains("ostrevane: ostrevane_vs_isr: run func cnt: 0\n"));
}

TEST_F(OstrevaneTest, CompressionStatisticsAndClear) {
  Install();
  EXPECT_EQ(Run("cmpr"), "cmpr en        = 0\nframe max bytes= 0 (0 KB)\nframe cur bytes= 0 (0 KB)\nnum_p1         = 0\n\n");
  // Bit 31 of 0x263 enables collection, and it is shown as "cmpr en".
  regs_.Set(0x263, 1u << 31);
  // Only the low 24 bits count: the 0xff on top is dropped and 1000 remains, which is reported as
  // 1000 * 16 = 16000 bytes.
  regs_.Set(0x267, 0xff000000 | 1000);
  driver_.Vsync();
  // A smaller second frame separates the two figures: the maximum stays at 16000 while the current
  // value falls to 400 * 16 = 6400.
  regs_.Set(0x267, 400);
  driver_.Vsync();
  // 0x45 has three bits set (0, 2 and 6), which gives the three error names in the answer.
  regs_.Set(0x266, 0x45);
  EXPECT_EQ(Run("cmpr"),
            "cmpr en        = 1\nframe max bytes= 16000 (16 KB)\nframe cur bytes= 6400 (6 KB)\nnum_p1         = 400\n\n"
            "ddrif_err occurred:\nrd_addr_ff_cnt_err\naxi_towrite_cnt_err\nunpk2dec_err\n\n");
  regs_.ClearLog();
  int64_t t0 = kshim::NowNs();
  Run("cmpr clr");
  // The clear is a pulse: bit 27 of 0x262 goes to 1 and then back to 0. The order matters, as
  // leaving it at 1 would not end the clear.
  EXPECT_EQ(regs_.Log()[0], (Access{'s', 0x262, 1, 27, 1}));
  EXPECT_EQ(regs_.Log()[1], (Access{'s', 0x262, 0, 27, 1}));
  // The delays of the whole command add up to 30 ms on the shim's clock, so no real time passes.
  EXPECT_EQ(kshim::NowNs() - t0, 30000000);
  EXPECT_TRUE(kshim::LogContains("ostrevane: cmpr clr ddrif_err done\n"));
  // Register 0x263 bit 31 off: nothing collected.
  regs_.Set(0x263, 0);
  // A new count of 5 is offered while collection is off; the answer must still show the earlier
  // 400.
  regs_.Set(0x267, 5);
  driver_.Vsync();
  EXPECT_NE(Run("cmpr").find("num_p1         = 400\n"), std::string::npos);
}

// --- gamma LUT ----------------------------------------------------------------

std::string LutCommand(const char* channel, int base) {
  // Builds a write of 256 decimal values counting up from base. The channel argument carries the
  // segment, so "r1" addresses red levels 256 to 511. With its five leading words the command has
  // 261 tokens, well inside the limit of 512.
  std::string s = std::string("gamma lut w ") + channel + " 256";
  for (int i = 0; i < 256; ++i) s += " " + std::to_string(base + i);
  return s;
}

TEST_F(OstrevaneTest, LutSegmentsAndTheEndCommandsOrder) {
  Install();
  // Every level gets a value that names it: red holds the level, green 2000 plus the level and
  // blue 4000 plus the level. A misplaced entry can therefore be traced to its origin.
  for (int seg = 0; seg < 4; ++seg)
    for (const char* c : {"r", "g", "b"})
      EXPECT_EQ(Run(LutCommand((std::string(c) + std::to_string(seg)).c_str(), (c[0] == 'r' ? 0 : c[0] == 'g' ? 2000 : 4000) + seg * 256)),
                "for_tool: gamma lut: done\n");
  regs_.ClearLog();
  block_.dbg_level = 1;
  EXPECT_EQ(Run("gamma lut w end"), "for_tool: gamma lut: done\n");
  EXPECT_EQ(regs_.Writes(0x600), (std::vector<uint32_t>{1, 2, 0, 4, 8, 0, 16, 32, 0}));
  // Golden order: each half writes its 512 entries to 0x700.. in level order.
  std::vector<Access> log = regs_.Log();
  std::vector<Access> want;
  // Each colour is split into a table for even levels and one for odd levels, chosen by one select
  // bit: 1 and 2 for blue, 4 and 8 for green, 16 and 32 for red. Entry k holds level 2 * k + odd.
  struct Half {
    uint32_t sel, base, odd;
  } halves[] = {{1, 4000, 0}, {2, 4000, 1}, {4, 2000, 0}, {8, 2000, 1}, {16, 0, 0}, {32, 0, 1}};
  for (const auto& h : halves) {
    want.push_back({'w', 0x600, h.sel, 0, 32});
    for (uint32_t k = 0; k < 512; ++k) want.push_back({'w', 0x700 + k, h.base + 2 * k + h.odd, 0, 32});
    // The select goes back to 0 only after the odd half, so each colour is closed once and not
    // between its halves.
    if (h.odd) want.push_back({'w', 0x600, 0, 0, 32});
  }
  EXPECT_EQ(log, want);
  // Entry 5 of the even red table is level 10, whose value is 10.
  EXPECT_EQ(regs_.Lut(16, 5), 10u);
  EXPECT_TRUE(kshim::LogContains("ostrevane: tcon_gamma_lut_set: level 0~1023 done\n"));
  // The check finds the panel equal to the shadows; one changed entry fails.
  EXPECT_EQ(Run("gamma check"), "for_tool: gamma lut check: done\n");
  EXPECT_TRUE(kshim::LogContains("ostrevane: tcon_gamma_lut_check: ok(err_cnt:0)\n"));
  // Changes the panel behind the module's back. Select 8 is the odd green half, so entry 3 is
  // level 2 * 3 + 1 = 7, where the shadow holds 2007.
  regs_.Write(0x600, 8);
  regs_.Write(0x700 + 3, 77);
  kshim::ClearLog();
  // The answer says that the check was carried out, not that it passed; a mismatch shows only in
  // the log.
  EXPECT_EQ(Run("gamma check"), "for_tool: gamma lut check: done\n");
  EXPECT_TRUE(kshim::LogContains("ostrevane: lut_g[7]=2007, readback 0x703 = 77 (X)\n"));
  EXPECT_TRUE(kshim::LogContains("ostrevane: tcon_gamma_lut_check: fail(err_cnt:1)\n"));
  EXPECT_EQ(kshim::LogCount("ostrevane: write 0x600 = "), 5);  // each select after the first
}

TEST_F(OstrevaneTest, LutCountsMustAgreeAndFitThePanel) {
  Install();
  // Segment 1 then 0: the count is reset to 256.
  Run(LutCommand("r1", 0));
  Run(LutCommand("r0", 0));
  Run(LutCommand("g0", 0));
  // Blue has not been written yet, so its count is 0 against 256 for the others, and the write to
  // the panel is refused.
  EXPECT_EQ(Run("gamma lut w end"), "for_tool: gamma lut: error\n");
  EXPECT_TRUE(kshim::LogContains("ostrevane: error: tcon: invalid acc local_level_res (r:256, g:256, b:0)\n"));
  Run(LutCommand("b0", 0));
  // With all three counts equal to 256 the same command is accepted, even though the panel could
  // take 1024 levels.
  EXPECT_EQ(Run("gamma lut w end"), "for_tool: gamma lut: done\n");
  Unload();
  // A 256-level panel refuses 1024.
  config_.chip_type = 3;
  Install();
  // Fills all four segments, which brings every channel to 1024 levels; the counts agree, so only
  // the panel's limit can refuse them.
  for (int seg = 0; seg < 4; ++seg)
    for (const char* c : {"r", "g", "b"}) Run(LutCommand((std::string(c) + std::to_string(seg)).c_str(), 0));
  EXPECT_EQ(Run("gamma lut w end"), "for_tool: gamma lut: error\n");
  EXPECT_TRUE(kshim::LogContains("ostrevane: error: tcon: invalid acc local_level_res: 1024\n"));
  // Shadows that cannot be allocated.
  Unload();
  Install();
  kshim::FailAllocAt(3);  // copy, tokens, then the first shadow
  // The answer is "done" even though the shadows could not be allocated. The failure is visible in
  // the log and in the next check, which has no shadows to compare with.
  EXPECT_EQ(Run("gamma set 0 1 2 3 4"), "for_tool: gamma set: done\n");
  EXPECT_TRUE(kshim::LogContains("ostrevane: error: tcon_gamma_set: memory error\n"));
  EXPECT_EQ(Run("gamma check"), "for_tool: gamma lut check: error\n");
}

TEST_F(OstrevaneTest, FlatLevels) {
  Install();
  regs_.ClearLog();
  Run("gamma set 9 4 1 2 3");  // lo > hi: only the selects
  // An empty range writes no entries but still steps through all six selects and ends at 0, which
  // makes the seven writes counted below.
  EXPECT_EQ(regs_.Writes(0x600), (std::vector<uint32_t>{1, 2, 4, 8, 16, 32, 0}));
  EXPECT_EQ(regs_.Log().size(), 7u);
  block_.dbg_level = 3;
  kshim::ClearLog();
  // The upper bound is cut to the last level, so only 1022 and 1023 are written. They are entry
  // 511 of the even and the odd half, since 2 * 511 = 1022.
  Run("gamma set 1022 2000 10 20 30");
  EXPECT_EQ(regs_.Lut(1, 511), 30u);
  EXPECT_EQ(regs_.Lut(2, 511), 30u);
  EXPECT_EQ(regs_.Lut(4, 511), 20u);
  EXPECT_EQ(regs_.Lut(32, 511), 10u);
  // Red level 1020, just below the range, must keep its 0.
  EXPECT_EQ(regs_.Lut(16, 510), 0u);
  // Entry 511 lies at 0x700 + 0x1ff = 0x8ff.
  EXPECT_TRUE(kshim::LogContains("ostrevane: level:1023, rh[511]=10, readback 0x8ff = 10\n"));
  EXPECT_TRUE(kshim::LogContains("ostrevane: write 0x600 = 0x4, readback 0x4\n"));
  EXPECT_TRUE(kshim::LogContains("ostrevane: tcon_gamma_set: level:1022~2000: r:10 g:20 b:30 done\n"));
  Run("gamma test 7 8 9");
  EXPECT_EQ(regs_.Lut(1, 0), 9u);
  EXPECT_EQ(regs_.Lut(2, 0), 9u);
  EXPECT_EQ(regs_.Lut(16, 0), 7u);
}

// --- test colour and OD pattern ---------------------------------------------

TEST_F(OstrevaneTest, TestColourByChipAndWidth) {
  // Chips 7 and 10 have 12-bit colour registers and chip 3 has 10-bit ones. Narrower input is
  // shifted up, so 8-bit 0xff becomes 0xff0 or 0x3fc, and input with too many bits is masked, so
  // 0x1fff becomes 0xfff. A width above the chip's own, or one such as 9, is refused.
  struct Case {
    uint32_t chip, width, value;
    int result;
    uint32_t scaled;
  } cases[] = {
      {10, 8, 0xff, 0, 0xff0}, {10, 10, 0x3ff, 0, 0xffc}, {10, 12, 0x1fff, 0, 0xfff},
      {7, 8, 0x1, 0, 0x10},    {3, 8, 0xff, 0, 0x3fc},     {3, 10, 0x7ff, 0, 0x3ff},
      {3, 12, 0xfff, -1, 0},   {10, 9, 1, -1, 0},
  };
  for (const auto& c : cases) {
    config_.chip_type = c.chip;
    Install();
    // Set beforehand so that the test can see the bit being cleared while the colour is shown and
    // put back when it is disabled.
    regs_.Set(0x231, 1u << 12);
    EXPECT_EQ(tcon_gamma_pattern_set(&block_, c.width, c.value, 0, c.value), c.result) << c.chip << " " << c.width;
    if (c.result == 0) {
      bool wide = c.chip == 7 || c.chip == 10;
      EXPECT_EQ(regs_.Bits(0x204, 0, wide ? 12 : 10), c.scaled);
      // The third colour has a register of its own on the wide chips; on the others all three
      // share 0x204 in 10-bit fields, the third starting at bit 20.
      EXPECT_EQ(wide ? regs_.Bits(0x231, 0, 12) : regs_.Bits(0x204, 20, 10), c.scaled);
      EXPECT_EQ(regs_.Bits(0x201, 31, 1), 1u);
      if (wide) {
        EXPECT_EQ(regs_.Bits(0x231, 12, 1), 0u);
      }
      // A width of 0 is the request to switch the test colour off, whatever the colour values are.
      EXPECT_EQ(tcon_gamma_pattern_set(&block_, 0, 0, 0, 0), 0);
      EXPECT_EQ(regs_.Bits(0x201, 31, 1), 0u);
      if (wide) {
        EXPECT_EQ(regs_.Bits(0x231, 12, 1), 1u);  // restored
      }
      EXPECT_TRUE(kshim::LogContains("ostrevane: tcon_gamma_pattern_set: disable\n"));
    }
    Unload();
  }
}

TEST_F(OstrevaneTest, OdPatternPeriods) {
  for (uint32_t period : {0u, 2u}) {
    Install();
    EXPECT_EQ(Run("od pattern " + std::to_string(period) + " 11 12 13 21 22 23"), "for_tool: od pattern enable: done\n");
    std::vector<uint32_t> shown;
    for (int i = 0; i < 9; ++i) {
      driver_.Vsync();
      // The low 10 bits of 0x204 hold the first colour value, which differs between the two
      // patterns (0x11 and 0x21) and so tells which one is on screen.
      shown.push_back(regs_.Bits(0x204, 0, 10));
    }
    // Each pattern stays for period + 1 syncs: period 0 alternates on every sync and period 2
    // changes after three.
    if (period == 0)
      EXPECT_EQ(shown, (std::vector<uint32_t>{0x11, 0x21, 0x11, 0x21, 0x11, 0x21, 0x11, 0x21, 0x11}));
    else
      EXPECT_EQ(shown, (std::vector<uint32_t>{0x11, 0x11, 0x11, 0x21, 0x21, 0x21, 0x11, 0x11, 0x11}));
    // A restart while running updates the one callback (period 0 now).
    Run("od pattern 0 31 32 33 41 42 43");
    driver_.Vsync();
    EXPECT_EQ(regs_.Bits(0x204, 0, 10), 0x31u);
    driver_.Vsync();
    EXPECT_EQ(regs_.Bits(0x204, 0, 10), 0x41u);
    // Deletes the callback from outside, which works exactly once if the restart above reused the
    // entry instead of adding another.
    EXPECT_EQ(tcon_vs_list_del(nullptr, "od_pattern"), 0);
    EXPECT_EQ(tcon_vs_list_del(nullptr, "od_pattern"), -1);  // only one was added
    // Puts the entry back by hand, so that the stop command has something to remove; the delete
    // after it must then find nothing.
    ASSERT_EQ(tcon_vs_list_add(nullptr, tcon_od_pattern_isr_handler, "od_pattern"), 0);
    Run("od pattern stop");
    EXPECT_EQ(regs_.Bits(0x201, 31, 1), 0u);
    EXPECT_EQ(tcon_vs_list_del(nullptr, "od_pattern"), -1);
    Unload();
  }
  Install();
  // The null pattern is rejected before anything is started, so no callback is left for TearDown
  // to trip over.
  EXPECT_EQ(tcon_od_set_pattern(&block_, nullptr, 0), -1);
  EXPECT_TRUE(kshim::LogContains("ostrevane: error: tcon_od_set_pattern: pattern data is null\n"));
}

TEST_F(OstrevaneTest, OdPatternRunsInHardIrqWithoutSleeping) {
  Install();
  Run("od pattern 1 1 2 3 4 5 6");
  // Runs the callback many times in the simulated interrupt, where a sleeping call would be
  // recorded as an atomic fault.
  for (int i = 0; i < 1000; ++i) driver_.Vsync();
  EXPECT_TRUE(kshim::AtomicFaults().empty());
  Run("od pattern stop");
}

// A pump thread calls the hook while the store starts, restarts and stops
// OD patterns (tsan checks the shared words).
TEST_F(OstrevaneTest, PumpAgainstOdStartsAndStops) {
  Install();
  {
    // The inner scope ends the pump before the final check, so no sync can run while the list is
    // examined.
    VsyncPump pump(driver_);
    for (int i = 0; i < 200; ++i) {
      // Cycles through periods 0, 1 and 2. Odd rounds restart a running pattern and every third
      // round stops it, so starts meet both an idle and an active callback.
      Run("od pattern " + std::to_string(i % 3) + " 1 2 3 4 5 6");
      if (i % 2) Run("od pattern 0 7 8 9 a b c");
      if (i % 3 == 0) Run("od pattern stop");
      // The debug level changes at rounds 0, 50, 100 and 150, switching between 0 and 0x1000000
      // while the pump reads it.
      if (i % 50 == 0) Run("dbg " + std::string(i % 100 ? "1000000" : "0"));
    }
    Run("od pattern stop");
    pump.Stop();
  }
  EXPECT_EQ(tcon_vs_list_del(nullptr, "od_pattern"), -1);
}

// --- VAC sweep ----------------------------------------------------------------

TEST_F(OstrevaneTest, VacSweep) {
  Install();
  // The sweep reads 0x226 twice per level, high value first. For level 5 the script gives 0x1005,
  // which must be masked to 5, and then 4095 - 5 = 4090.
  std::vector<uint32_t> reads;
  for (uint32_t level = 0; level < 1024; ++level) {
    reads.push_back(0x1000 | level);     // high, masked to 12 bits
    reads.push_back(4095 - level);       // low
  }
  regs_.ScriptReads(0x226, reads);
  regs_.ClearLog();
  int64_t t0 = kshim::NowNs();
  EXPECT_EQ(Run("vac"), "for_tool: vac test: done\n");
  // 1024 levels at 30 ms each.
  EXPECT_EQ(kshim::NowNs() - t0, 30720LL * 1000000);
  std::vector<Access> log = regs_.Log();
  // The log is six setup accesses, then seven for each level, then the closing ones, and the
  // offsets below rely on this layout.
  std::vector<Access> head(log.begin(), log.begin() + 6);
  EXPECT_EQ(head, (std::vector<Access>{{'s', 0x190, 0, 31, 1},
                                       {'s', 0x205, 7, 28, 4},
                                       {'s', 0x206, 0, 0, 6},
                                       {'s', 0x206, 1, 10, 1},
                                       {'s', 0x201, 1, 31, 1},
                                       {'s', 0x201, 0, 26, 4}}));
  // Level 5 starts at index 6 + 5 * 7 = 41. The factor 0x100401 has bits 0, 10 and 20 set, so it
  // copies the level into three 10-bit fields. The two writes to 0x205 differ in bit 0 alone,
  // which switches from the high reading to the low one.
  std::vector<Access> level5(log.begin() + 6 + 5 * 7, log.begin() + 6 + 6 * 7);
  EXPECT_EQ(level5, (std::vector<Access>{{'s', 0x204, 5 * 0x100401, 0, 30},
                                         {'s', 0x205, 0x2800A, 0, 28},
                                         {'r', 0x226, 0x1005, 0, 32},
                                         {'r', 0x227, 0, 0, 32},
                                         {'s', 0x205, 0x2800B, 0, 28},
                                         {'r', 0x226, 4090, 0, 32},
                                         {'r', 0x227, 0, 0, 32}}));
  // The closing accesses undo the setup, and bit 31 of 0x190, which was cleared first, is set
  // again last.
  std::vector<Access> tail(log.end() - 4, log.end());
  EXPECT_EQ(tail, (std::vector<Access>{{'s', 0x201, 0, 31, 1},
                                       {'s', 0x205, 0, 28, 4},
                                       {'s', 0x206, 0, 10, 1},
                                       {'s', 0x190, 1, 31, 1}}));
  EXPECT_TRUE(kshim::LogContains(
      "ostrevane: tcon vac test data:\n[level]: RH  \tRL  \tGH  \tGL  \tBH  \tBL  :\n"));
  EXPECT_TRUE(kshim::LogContains("ostrevane: [   5]:     5\t4090\t   5\t4090\t   5\t4090\n"));
  EXPECT_TRUE(kshim::LogContains("ostrevane: tcon vac test level: 1023\n"));
  EXPECT_TRUE(kshim::LogContains("ostrevane: tcon vac test finish\n"));
  // No data buffer, or no memory: -1.
  block_.data_buf0 = nullptr;
  EXPECT_EQ(Run("vac"), "for_tool: vac test: error\n");
  block_.data_buf0 = buf0_;
  // Failing the fourth allocation leaves the three earlier ones to be released on the error path,
  // which TearDown's count verifies.
  kshim::FailAllocAt(4);  // copy, tokens, high table, low table
  EXPECT_EQ(Run("vac"), "for_tool: vac test: error\n");
}

// Missing register callbacks skip their accesses.
TEST_F(OstrevaneTest, MissingCallbacksSkip) {
  // The callbacks are taken away only after the install, so the commands themselves have to cope
  // with their absence.
  Install();
  regs_.Remove(TconRegisters::kSetBits);
  regs_.Remove(TconRegisters::kGetBits);
  regs_.Remove(TconRegisters::kRead);
  regs_.Remove(TconRegisters::kWrite);
  // Each command still answers "done": a missing callback drops the access without turning it into
  // an error.
  EXPECT_EQ(Run("gamma pattern 10 1 2 3"), "for_tool: gamma pattern: done\n");
  EXPECT_EQ(Run("gamma set 0 1023 1 2 3"), "for_tool: gamma set: done\n");
  EXPECT_EQ(Run("cmpr clr"), "cmpr en        = 0\nframe max bytes= 0 (0 KB)\nframe cur bytes= 0 (0 KB)\nnum_p1         = 0\n\n");
  EXPECT_EQ(Run("od pattern 0 1 2 3 4 5 6"), "for_tool: od pattern enable: done\n");
  driver_.Vsync();
  Run("od pattern stop");
  // Neither the commands nor the pattern callback run by the sync may have reached a register by
  // another way.
  EXPECT_EQ(regs_.Accesses(), 0);
}

}  // namespace
