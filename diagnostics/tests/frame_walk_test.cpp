// The ARM exception-table step against readelf -u, its opcode table by hand,
// and the frame walk over recorded crashes against gdb's backtrace.

#include "frame_walk.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "dumper_test_util.h"

namespace {

using quibra_test::Fixture;
using quibra_test::Lines;
using quibra_test::ReadFile;

// A process memory where the word at address a is a ^ 0x5a5a0000: what a
// pop reads is known from its address alone.
struct PatternMemory {
  // Fills 0x8000 bytes from kBase. kSp lies 0x1000 above the start, so a test can move the stack
  // pointer a little down or pop upwards and still read the pattern; the word at kSp, for one, is
  // 0x5a4a1000.
  PatternMemory() {
    std::vector<uint32_t> words;
    for (uint32_t a = kBase; a < kBase + 0x8000; a += 4) words.push_back(a ^ 0x5a5a0000u);
    memory.AddWords(kBase, words);
  }
  static constexpr uint32_t kBase = 0x100000;
  static constexpr uint32_t kSp = 0x101000;
  quibra_test::SnapshotMemory memory;
};

// Gives each register a value that tells which one it is; an untouched lr is 0x100e, the pc the
// tests expect when no pc was popped. r7 and r11 point into the pattern because an instruction may
// load vsp from a frame pointer and pop from there.
void InitialRegs(uint32_t regs[16]) {
  for (uint32_t i = 0; i < 16; ++i) regs[i] = 0x1000 + i;
  regs[13] = PatternMemory::kSp;
  regs[11] = PatternMemory::kSp + 0x100;
  regs[7] = PatternMemory::kSp + 0x80;
}

// One function's entry as readelf prints it, with its unwind instructions in the order they run.
// An entry marked cantunwind is judged by that flag and not by its ops.
struct Listing {
  std::string name;
  uint32_t address;
  bool cantunwind = false;
  std::vector<std::pair<std::vector<uint8_t>, std::string>> ops;  // bytes, text
};

// Reads the listing by line shape: a line that starts with an address and a name opens an entry,
// and an indented line of hex bytes followed by text adds an instruction to the latest one. Lines
// of neither shape are passed over. An instruction line with 0x84 0x00 and pop {r14} becomes two
// bytes and that text.
std::vector<Listing> ReadelfUnwind(const std::string& path) {
  auto [rc, out] = quibra_test::RunHostTool(QUIBRA_ARM_READELF, {"-u", path});
  EXPECT_EQ(rc, 0) << out;
  std::vector<Listing> entries;
  std::regex head(R"(^0x([0-9a-f]+) <([^>+]+)>: (.*)$)");
  std::regex op(R"(^  ((?:0x[0-9a-f]{2} ?)+)\s+(.*)$)");
  for (const std::string& line : Lines(out)) {
    std::smatch m;
    if (std::regex_match(line, m, head)) {
      entries.push_back({m[2], static_cast<uint32_t>(std::stoul(m[1], nullptr, 16)), false, {}});
      entries.back().cantunwind = m[3].str().find("[cantunwind]") != std::string::npos;
    } else if (!entries.empty() && std::regex_match(line, m, op)) {
      // The bytes are kept beside the text because Simulate needs them where the text alone does
      // not give the size of a pop.
      std::vector<uint8_t> bytes;
      std::istringstream ss(m[1]);
      for (std::string b; ss >> b;) bytes.push_back(static_cast<uint8_t>(std::stoul(b, nullptr, 16)));
      entries.back().ops.emplace_back(bytes, m[2]);
    }
  }
  return entries;
}

// What readelf's text says the entry does, applied to regs: false when it
// stops without unwinding.
bool Simulate(const Listing& entry, uint32_t regs[16], bool* finished) {
  // The virtual stack pointer is kept apart from regs[13] until the end, so an entry that is given
  // up or refused leaves regs[13] unchanged.
  uint32_t vsp = regs[13];
  bool pc_set = false;
  *finished = false;
  std::smatch m;
  for (const auto& [bytes, text] : entry.ops) {
    if (std::regex_match(text, m, std::regex(R"(vsp = vsp ([+-]) (\d+))"))) {
      uint32_t n = static_cast<uint32_t>(std::stoul(m[2]));
      vsp = m[1] == "+" ? vsp + n : vsp - n;
    } else if (std::regex_match(text, m, std::regex(R"(vsp = r(\d+))"))) {
      vsp = regs[std::stoi(m[1])];
    } else if (std::regex_match(text, m, std::regex(R"(pop \{D(\d+)(?:-D(\d+))?\})"))) {
      // The D form has to be tried before the general pop pattern below, which would match it too
      // and then look for an r in the name. A single register has no second group, so D8 alone
      // counts as one and D8-D10 as three, or 24 bytes.
      int first = std::stoi(m[1]), last = m[2].matched ? std::stoi(m[2]) : first;
      vsp += 8 * static_cast<uint32_t>(last - first + 1);
      // These encodings carry one extra word after the doubles, and the text reads the same as for
      // those without it, so the opcode byte decides. Under 0xb8, pop {D8} moves vsp by 8 + 4 =
      // 12.
      if (bytes[0] == 0xb3 || (bytes[0] >= 0xb8 && bytes[0] <= 0xbf)) vsp += 4;  // FSTMFDX
    } else if (std::regex_match(text, m, std::regex(R"(pop \{(.*)\})"))) {
      std::istringstream ss(m[1].str());
      for (std::string reg; std::getline(ss, reg, ',');) {
        // After a comma the name may start with a space, so the number is taken from behind the
        // letter r.
        int n = std::stoi(reg.substr(reg.find('r') + 1));
        // The value follows from the address in the same way as in PatternMemory, so no memory has
        // to be read here.
        regs[n] = vsp ^ 0x5a5a0000u;
        vsp += 4;
        if (n == 15) pc_set = true;
      }
    } else if (text == "finish") {
      break;
    } else if (text.find("refuse to unwind") != std::string::npos) {
      *finished = true;
      // Refusing to unwind is a successful end of the walk, not an error. It returns before lr is
      // copied to the pc and before vsp is stored.
      return true;
    } else {
      // Text that none of the patterns knows; the caller then expects exidx_step to fail on the
      // entry as well.
      return false;
    }
  }
  // An entry that never pops the pc returns through lr. A popped pc must not be overwritten, even
  // when lr was popped with it.
  if (!pc_set) regs[15] = regs[14];
  regs[13] = vsp;
  *finished = regs[15] == 0;
  return true;
}

// The entries and their addresses come from library and the decoded instructions from listing,
// joined by function name. Where both name the same file, the library's own listing serves for
// both.
struct LibraryCase {
  const char* library;
  const char* listing;  // the file readelf -u decodes (an object names the personality routines)
};

class ExceptionTable : public testing::TestWithParam<LibraryCase> {};

TEST_P(ExceptionTable, EveryEntryDoesWhatReadelfDecodes) {
  const LibraryCase c = GetParam();
  PatternMemory process;
  quibra_test::FileElf file(Fixture(c.library));
  ASSERT_EQ(file.result, 0);
  // The registers that exidx_step pops are read through this memory, so they must follow the
  // pattern that Simulate computes.
  file.elf->process = process.memory.memory();
  std::map<std::string, Listing> decoded;
  for (const Listing& l : ReadelfUnwind(Fixture(c.listing))) decoded[l.name] = l;
  int checked = 0;
  for (const Listing& entry : ReadelfUnwind(Fixture(c.library))) {
    SCOPED_TRACE(entry.name);
    // A function the listing does not name falls back to the library's own decoding.
    const Listing& want = decoded.count(entry.name) != 0 ? decoded[entry.name] : entry;
    if (!entry.cantunwind && want.ops.empty()) continue;  // a personality readelf cannot name
    uint32_t ours[16], theirs[16];
    // Both register sets start out equal, so a difference at the end comes from the unwinding
    // alone.
    InitialRegs(ours);
    InitialRegs(theirs);
    bool finished = false, want_finished = false;
    // readelf prints virtual addresses, while exidx_step takes them without the load bias.
    int r = exidx_step(file.elf, entry.address - file.elf->load_bias, ours, &finished);
    if (entry.cantunwind) {
      // A function that cannot be unwound is an answer and not a failure: the step returns 0 and
      // reports the end through finished.
      EXPECT_EQ(r, 0);
      EXPECT_TRUE(finished);
    } else if (entry.name == "exidx_long") {
      EXPECT_EQ(r, DUMPER_ERR_LIMIT) << "more than 5 extra words";
    } else if (!Simulate(want, theirs, &want_finished)) {
      // Which error comes back is left open; it only must not be success.
      EXPECT_NE(r, 0);
    } else {
      ASSERT_EQ(r, 0);
      EXPECT_EQ(finished, want_finished);
      // Comparing the whole set also catches a register that was changed though no instruction
      // names it.
      for (int i = 0; i < 16; ++i) EXPECT_EQ(ours[i], theirs[i]) << "r" << i;
    }
    ++checked;
  }
  // Without this floor, a readelf output that no longer fits the patterns would leave the loop
  // with nothing to check, and the test would pass.
  EXPECT_GE(checked, 3);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, ExceptionTable,
                         testing::Values(LibraryCase{"libfix_debug.so", "libfix_debug.so"},
                                         LibraryCase{"fix_pie", "fix_pie"},
                                         LibraryCase{"libfix_exidx.so", "exidx_cases.o"},
                                         LibraryCase{"libfix_cxx_arm.so", "fixture_cxx_arm.o"},
                                         LibraryCase{"libfix_cxx_thumb.so", "fixture_cxx_thumb.o"}),
                         [](const testing::TestParamInfo<LibraryCase>& info) {
                           std::string n = info.param.library;
                           // A gtest parameter name may hold only letters, digits and underscores,
                           // so libfix_debug.so becomes libfix_debug_so. The cast is needed
                           // because isalnum is undefined for negative char values.
                           for (char& ch : n)
                             if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           return n;
                         });

// Feeds instruction bytes straight to exidx_interpret, which reaches encodings that need not occur
// in the fixture libraries. Malformed or reserved forms must give an error and leave finished
// false.
TEST(ExceptionTableOpcodes, SpareReservedAndStoppingInstructions) {
  struct Case {
    std::vector<uint8_t> bytes;
    int want;  // 0, a code, or -1 for "stops without success"
    bool finished;
  } cases[] = {
      {{0x80, 0x00}, 0, true},  // refuse to unwind
      {{0xb1, 0x00}, DUMPER_ERR_INVALID, false},
      {{0xb1, 0x10}, DUMPER_ERR_INVALID, false},
      {{0xb1, 0x1f}, DUMPER_ERR_INVALID, false},
      {{0xc7, 0x00}, DUMPER_ERR_INVALID, false},
      {{0xc7, 0x21}, DUMPER_ERR_INVALID, false},
      {{0xca}, DUMPER_ERR_INVALID, false},
      {{0xcb}, DUMPER_ERR_INVALID, false},
      {{0xcf}, DUMPER_ERR_INVALID, false},
      {{0x9d}, -1, false},
      {{0x9f}, -1, false},
      {{0xb4}, -1, false},
      {{0xb7}, -1, false},
      {{0xd8}, -1, false},
      {{0xff}, -1, false},
      {{0x84}, DUMPER_ERR_NOT_FOUND, false},  // its second byte is missing
      {{0xb0}, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.bytes));
    PatternMemory process;
    uint32_t regs[16];
    InitialRegs(regs);
    bool finished = false;
    // The length is exactly that of the case, so 0x84 on its own runs out of bytes where its
    // second one is due.
    int r = exidx_interpret(c.bytes.data(), c.bytes.size(), process.memory.memory(), regs, &finished);
    if (c.want == -1) {
      EXPECT_NE(r, 0);
    } else {
      EXPECT_EQ(r, c.want);
    }
    EXPECT_EQ(finished, c.finished);
  }
}

// Checks the amounts by hand. 0x3f adds 63 * 4 + 4 = 256; 0xb2 0x01 adds 0x204 + (1 << 2) = 0x208;
// 0xb3 0x03 pops four doubles and one extra word, 36 bytes. For 0x8f 0xff twelve registers from r4
// are popped, so sp is the word at offset 9 * 4 = 36 and pc the one at 44.
TEST(ExceptionTableOpcodes, VspArithmeticAndPops) {
  struct Case {
    std::vector<uint8_t> bytes;
    // Expected values after the run. 0x100e is the starting lr, which becomes the pc unless the
    // instructions pop one.
    uint32_t sp, pc;
  } cases[] = {
      {{0x3f, 0xb0}, PatternMemory::kSp + 256, 0x100e},
      {{0x40, 0xb0}, PatternMemory::kSp - 4, 0x100e},
      {{0xb2, 0x01, 0xb0}, PatternMemory::kSp + 0x204 + 4, 0x100e},
      {{0xb3, 0x03, 0xb0}, PatternMemory::kSp + 3 * 8 + 12, 0x100e},
      {{0xb9, 0xb0}, PatternMemory::kSp + 8 + 12, 0x100e},
      {{0xc1, 0xb0}, PatternMemory::kSp + 8 + 8, 0x100e},
      {{0xc7, 0x05, 0xb0}, PatternMemory::kSp + 8, 0x100e},
      {{0xd2, 0xb0}, PatternMemory::kSp + 16 + 8, 0x100e},
      // pop {r4-r15}: pc from the stack, sp popped too.
      {{0x8f, 0xff, 0xb0}, (PatternMemory::kSp + 36) ^ 0x5a5a0000u, (PatternMemory::kSp + 44) ^ 0x5a5a0000u},
      {{0x97, 0xb0}, PatternMemory::kSp + 0x80, 0x100e},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.bytes));
    PatternMemory process;
    uint32_t regs[16];
    InitialRegs(regs);
    // Starts true, unlike in the test above, so that the interpreter has to clear it itself.
    bool finished = true;
    ASSERT_EQ(exidx_interpret(c.bytes.data(), c.bytes.size(), process.memory.memory(), regs, &finished), 0);
    EXPECT_EQ(regs[13], c.sp);
    EXPECT_EQ(regs[15], c.pc);
    EXPECT_FALSE(finished);
  }
}

// ---- the walk -----------------------------------------------------------------

struct Walk {
  // Parses the maps from a private copy, because fmemopen takes a writable buffer, and that copy
  // must outlive the stream. The checks are EXPECT because a fatal gtest assertion cannot be used
  // in a constructor.
  explicit Walk(const std::string& maps_text) {
    std::string text = maps_text;
    FILE* f = fmemopen(text.data(), text.size(), "r");
    EXPECT_EQ(maps_parse(f, &maps), 0);
    fclose(f);
    // unwind_thread returns an error for a thread marked as not attached, so the walk starts from
    // a captured state.
    thread.state = THREAD_OK;
  }
  // Frames point at entries of the map list, so they are released before it.
  ~Walk() {
    release_frames(thread.frames);
    maps_release(maps);
  }
  // Flattens the linked list so tests can index it; no list gives an empty vector. The pointers
  // still belong to the thread and end with the next release_frames.
  std::vector<const dumper_frame*> Frames() const {
    std::vector<const dumper_frame*> out;
    for (const dumper_frame* f = thread.frames != nullptr ? thread.frames->frames : nullptr; f != nullptr;
         f = f->next)
      out.push_back(f);
    return out;
  }
  dumper_map* maps = nullptr;
  dumper_thread thread = {};
  quibra_test::SnapshotMemory memory;
};

// Finds a function's value in readelf's symbol table and clears bit 0, which marks Thumb code and
// is not part of the address. The name goes into the pattern unescaped, so it must be free of
// regex characters. A missing symbol is recorded as a failure and gives 0, and the caller runs on.
uint32_t Symbol(const std::string& path, const std::string& name) {
  auto [rc, out] = quibra_test::RunHostTool(QUIBRA_ARM_READELF, {"-sW", path});
  std::smatch m;
  if (std::regex_search(out, m,
                        std::regex(R"(:\s+([0-9a-f]+)\s+\d+\s+FUNC\s+\S+\s+\S+\s+\S+\s+)" + name + "\n")))
    return static_cast<uint32_t>(std::stoul(m[1], nullptr, 16)) & ~1u;
  ADD_FAILURE() << name;
  return 0;
}

TEST(FrameWalk, ExceptionTableCasesEndTheWalkAsTheyShould) {
  const std::string lib = Fixture("libfix_exidx.so");
  const uint32_t base = 0x20000000;
  // The library is mapped from file offset 0 at base, so base plus a symbol's value is its address
  // in the walk.
  Walk w("20000000-20001000 r-xp 00000000 08:01 5 " + lib + "\n" +
         "bef00000-bef01000 rw-p 00000000 00:00 0 [stack]\n");
  // 0x200 zero words reach from the starting sp to the end of the stack mapping at 0xbef01000.
  w.memory.AddWords(0xbef00800, std::vector<uint32_t>(0x200, 0));
  // Starts a new walk from only pc, lr and a fixed sp. The frames it returns are freed by the next
  // call, so each result must be checked before run is used again.
  auto run = [&](uint32_t pc, uint32_t lr) {
    release_frames(w.thread.frames);
    // Clearing the pointer keeps the old list from being released a second time.
    w.thread.frames = nullptr;
    for (auto& r : w.thread.regs) r = 0;
    w.thread.regs[13] = 0xbef00800;
    w.thread.regs[14] = lr;
    w.thread.regs[15] = pc;
    EXPECT_EQ(unwind_thread(&w.thread, w.maps, w.memory.memory()), 0);
    return w.Frames();
  };
  const uint32_t leaf = base + Symbol(lib, "exidx_leaf");
  // A CANTUNWIND function: the list ends there.
  auto frames = run(base + Symbol(lib, "exidx_cantunwind"), leaf);
  ASSERT_EQ(frames.size(), 1u);
  ASSERT_NE(frames[0]->function, nullptr);
  EXPECT_STREQ(frames[0]->function, "exidx_cantunwind");
  // A leaf returning to itself: the same pc and sp end the walk, not 256 frames.
  frames = run(leaf, leaf);
  EXPECT_EQ(frames.size(), 1u);
  // More than 5 extra words: the table gives up, the link register goes on.
  frames = run(base + Symbol(lib, "exidx_long") + 4, leaf + 4);
  // Only the second frame matters here, so the walk may go on past it.
  ASSERT_GE(frames.size(), 2u);
  EXPECT_STREQ(frames[1]->function, "exidx_leaf");
  // A jump to 0: no map, so lr; the speculative frame stays with two frames.
  frames = run(0, leaf + 8);
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[0]->map, nullptr);
  EXPECT_EQ(frames[0]->pc, 0u);
  EXPECT_EQ(frames[1]->map, w.maps);
  // A thread that was not captured.
  release_frames(w.thread.frames);
  // The null set here must still be there after the refused walk, which the last check confirms.
  w.thread.frames = nullptr;
  w.thread.state = THREAD_ATTACH_FAILED;
  EXPECT_EQ(unwind_thread(&w.thread, w.maps, w.memory.memory()), DUMPER_ERR_THREAD);
  EXPECT_EQ(w.thread.frames, nullptr);
}

// The trampolines in ARM and in Thumb (a Thumb one is reached with bit 0 of
// the address set, as the return address of a Thumb handler has it), and
// where each frame layout keeps the interrupted registers: the word at sp
// (relative to sp when `marker_from_sp`) chooses the layout.
struct Trampoline {
  const char* symbol;
  uint32_t thumb_bit;
  // The word expected at sp: a fixed value, or, with marker_from_sp, a distance to add to sp.
  uint32_t marker;
  bool marker_from_sp;
  // Byte offset from sp to the saved r0; r1 to r15 follow in the next words.
  uint32_t registers_at;
};

class SignalFrame : public testing::TestWithParam<Trampoline> {};

// Builds a signal frame by hand and lets the walk start inside the trampoline. The second frame
// must come from the saved registers, with the pc taken as it is, since it is the interrupted
// instruction and not a return address.
TEST_P(SignalFrame, GivesTheInterruptedRegistersAndItsUnadjustedPc) {
  const Trampoline& t = GetParam();
  const std::string lib = Fixture("libfix_exidx.so");
  const uint32_t base = 0x20000000, sp = 0xbef00800;
  Walk w("20000000-20001000 r-xp 00000000 08:01 5 " + lib + "\n" +
         "bef00000-bef01000 rw-p 00000000 00:00 0 [stack]\n");
  const uint32_t interrupted = base + Symbol(lib, "exidx_leaf");
  std::vector<uint32_t> stack(0x100, 0);
  // A marker of 8 counted from sp puts 0xbef00808 here, an address just above the word itself.
  stack[0] = t.marker_from_sp ? sp + t.marker : t.marker;
  // With registers_at 160, the block fills words 40 to 55, so the saved sp is word 53 and the
  // saved pc word 55.
  for (uint32_t i = 0; i < 16; ++i) stack[t.registers_at / 4 + i] = 0x100 + i;
  // Differs from the starting sp, so the check on the second frame's sp shows that it was read
  // from the frame.
  stack[t.registers_at / 4 + 13] = sp + 0x200;
  stack[t.registers_at / 4 + 14] = interrupted;
  stack[t.registers_at / 4 + 15] = interrupted;
  w.memory.AddWords(sp, stack);
  w.thread.regs[13] = sp;
  w.thread.regs[15] = base + Symbol(lib, t.symbol) + t.thumb_bit;
  // With lr at 0 the link register cannot supply the second frame.
  w.thread.regs[14] = 0;
  ASSERT_EQ(unwind_thread(&w.thread, w.maps, w.memory.memory()), 0);
  auto frames = w.Frames();
  ASSERT_GE(frames.size(), 2u);
  EXPECT_STREQ(frames[0]->function, t.symbol);
  EXPECT_EQ(frames[1]->pc, interrupted) << "no return-address adjustment after a signal frame";
  EXPECT_EQ(frames[1]->sp, sp + 0x200);
  EXPECT_STREQ(frames[1]->function, "exidx_leaf");
}

INSTANTIATE_TEST_SUITE_P(FrameWalk, SignalFrame,
                         testing::Values(Trampoline{"exidx_restorer", 0, 0, false, 160},
                                         Trampoline{"exidx_restorer", 0, 8, true, 168},
                                         Trampoline{"exidx_restorer_thumb", 1, 0, false, 160},
                                         Trampoline{"exidx_restorer_thumb2", 1, 8, true, 168},
                                         Trampoline{"exidx_sigreturn", 0, 0x5ac3c35a, false, 32},
                                         Trampoline{"exidx_sigreturn", 0, 0, false, 12}),
                         [](const testing::TestParamInfo<Trampoline>& info) {
                           // Some trampolines stand in the list twice, with two layouts, so the
                           // offset is added to keep the names unique.
                           return std::string(info.param.symbol) + "_at_" +
                                  std::to_string(info.param.registers_at);
                         });

// pc and lr both lie in the executable mapping, so falling back on lr would have an address for a
// second frame; the walk must still end after the first.
TEST(FrameWalk, DeviceMapsStopTheWalk) {
  Walk w("20000000-20001000 r-xp 00000000 00:05 5 /dev/kgsl-3d0\n");
  w.thread.regs[15] = 0x20000010;
  w.thread.regs[14] = 0x20000020;
  ASSERT_EQ(unwind_thread(&w.thread, w.maps, w.memory.memory()), 0);
  EXPECT_EQ(w.Frames().size(), 1u);
}

class RecordedWalk : public testing::TestWithParam<const char*> {};

// Each snapshot is four files with one prefix: .maps, .stack, .regs and .bt, the last with one
// line for each frame gdb found.
TEST_P(RecordedWalk, FramesMatchGdbsBacktrace) {
  const std::string prefix = Fixture(std::string("snapshots/") + GetParam());
  Walk w(ReadFile(prefix + ".maps"));
  std::string stack = ReadFile(prefix + ".stack");
  uint32_t sp;
  // The stack file opens with its own start address as four raw bytes, and the rest is the memory
  // from there on.
  memcpy(&sp, stack.data(), 4);
  w.memory.Add(sp, stack.substr(4));
  std::vector<std::string> regs = Lines(ReadFile(prefix + ".regs"));
  // One hex value to a line: the sixteen core registers and one more after them.
  for (int i = 0; i < 17; ++i) w.thread.regs[i] = std::stoul(regs[i], nullptr, 16);
  ASSERT_EQ(unwind_thread(&w.thread, w.maps, w.memory.memory()), 0);
  std::vector<const dumper_frame*> frames = w.Frames();
  std::vector<std::string> gdb = Lines(ReadFile(prefix + ".bt"));
  // The walk may go further than gdb did, but it must reach each frame gdb lists.
  ASSERT_GE(frames.size(), gdb.size());
  for (size_t i = 0; i < gdb.size(); ++i) {
    std::istringstream ss(gdb[i]);
    std::string pc, caller, cfa, name;
    // caller and cfa are read only to get past their columns to the name.
    ss >> pc >> caller >> cfa >> name;
    SCOPED_TRACE("frame " + std::to_string(i) + " " + name);
    const uint32_t want = static_cast<uint32_t>(std::stoul(pc, nullptr, 16));
    // Return addresses are moved back into their call (2 or 4 bytes).
    const uint32_t ours = static_cast<uint32_t>(frames[i]->pc) & ~1u;
    // The two bounds accept our address from want - 4 up to want: with 0x1004 from gdb, 0x1000 and
    // 0x1002 pass as moved return addresses and 0x1004 as an unmoved first frame.
    EXPECT_LE(ours, want);
    EXPECT_GE(ours + 4, want);
    ASSERT_NE(frames[i]->function, nullptr);
    EXPECT_EQ(frames[i]->function, name);
    EXPECT_EQ(frames[i]->number, i);
  }
}

INSTANTIATE_TEST_SUITE_P(Snapshots, RecordedWalk, testing::Values("crash_eh", "crash_ehonly"),
                         quibra_test::FileParamName);

}  // namespace
