// DWARF steps over recorded ARM crashes against gdb-multiarch: from the
// fault, each step must give the caller pc and CFA that gdb gave.

#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>

#include <sstream>
#include <string>
#include <vector>

#include "dumper_test_util.h"
#include "maps.h"

namespace {

using quibra_test::Fixture;
using quibra_test::Lines;
using quibra_test::ReadFile;

// A frame without a caller ends the backtrace; its caller_pc and cfa stay 0 and are not compared.
struct GdbFrame {
  uint32_t pc;
  bool has_caller;
  uint32_t caller_pc, cfa;
  std::string name;
};

// One recorded crash: its maps, registers, stack and gdb's backtrace.
struct Snapshot {
  // The name selects four fixture files: .maps, .regs, .stack and .bt. The stream reads straight
  // from the local string, so it is closed before that string goes away. The parsed list is kept
  // in the member and released by the destructor.
  explicit Snapshot(const std::string& name) {
    const std::string prefix = Fixture("snapshots/" + name);
    std::string maps = ReadFile(prefix + ".maps");
    FILE* f = fmemopen(maps.data(), maps.size(), "r");
    EXPECT_EQ(maps_parse(f, &this->maps), 0);
    fclose(f);
    for (const std::string& line : Lines(ReadFile(prefix + ".regs")))
      regs.push_back(static_cast<uint32_t>(std::stoul(line, nullptr, 16)));
    // One value more than the sixteen registers that the steps use.
    EXPECT_EQ(regs.size(), 17u);
    std::string stack = ReadFile(prefix + ".stack");
    // The stack file starts with its own 4-byte base address, in host byte order; the bytes after
    // it are the memory from that address upwards.
    uint32_t sp;
    memcpy(&sp, stack.data(), 4);
    memory.Add(sp, stack.substr(4));
    for (const std::string& line : Lines(ReadFile(prefix + ".bt"))) {
      std::istringstream ss(line);
      std::string pc, caller, cfa, function;
      ss >> pc >> caller >> cfa >> function;
      GdbFrame frame{static_cast<uint32_t>(std::stoul(pc, nullptr, 16)), caller != "-", 0, 0, function};
      // The outermost frame has "-" as its caller, which stoul would reject with an exception, so
      // the numbers are parsed only for the others.
      if (frame.has_caller) {
        frame.caller_pc = static_cast<uint32_t>(std::stoul(caller, nullptr, 16));
        frame.cfa = static_cast<uint32_t>(std::stoul(cfa, nullptr, 16));
      }
      frames.push_back(frame);
    }
  }
  ~Snapshot() { maps_release(maps); }
  dumper_map* maps = nullptr;
  std::vector<uint32_t> regs;
  std::vector<GdbFrame> frames;
  quibra_test::SnapshotMemory memory;
};

class RecordedCrash : public testing::TestWithParam<const char*> {};

// One register array runs through the whole walk: a step replaces the frame's registers with its
// caller's, so a wrong value also upsets the steps after it.
TEST_P(RecordedCrash, DwarfStepsGiveGdbsCallerPcAndCfa) {
  Snapshot s(GetParam());
  ASSERT_GE(s.frames.size(), 5u) << "crash_here, the two library levels, program_level, main";
  uint32_t regs[16];
  for (int i = 0; i < 16; ++i) regs[i] = s.regs[i];
  EXPECT_EQ(regs[15], s.frames[0].pc);
  for (size_t i = 0; i < s.frames.size() && s.frames[i].has_caller; ++i) {
    SCOPED_TRACE("frame " + std::to_string(i) + " " + s.frames[i].name);
    // Bit 0 of a code address marks Thumb state and is not part of the address.
    const uint32_t pc = regs[15] & ~1u;
    EXPECT_EQ(pc, s.frames[i].pc);
    dumper_map* map = maps_find(s.maps, pc);
    ASSERT_NE(map, nullptr);
    dumper_elf_holder* holder = map_get_elf(map, s.memory.memory());
    ASSERT_NE(holder, nullptr) << map->name;
    // A return address points past its call: look up the call itself.
    if (strstr(map->name, "/ehonly/") != nullptr) {
      EXPECT_EQ(holder->elf->debug_frame_reader, nullptr) << "only the frame header's search";
    }
    // The first pc is the faulting instruction itself. Later ones are return addresses, which can
    // already lie in another function or unwind row. Going back 2 bytes lands inside the call for
    // both instruction sets: 0x1008 becomes 0x1006, within a 4-byte call at 0x1004.
    uint64_t rel = map_rel_pc(map, i == 0 ? pc : pc - 2, s.memory.memory());
    bool finished = false;
    ASSERT_EQ(elf_dwarf_step(holder->elf, rel, regs, &finished), 0);
    EXPECT_FALSE(finished);
    EXPECT_EQ(regs[15] & ~1u, s.frames[i].caller_pc);
    // On ARM the caller's stack pointer is the CFA, so register 13 after the step is compared with
    // it.
    EXPECT_EQ(regs[13], s.frames[i].cfa);
  }
}

INSTANTIATE_TEST_SUITE_P(Snapshots, RecordedCrash, testing::Values("crash_eh", "crash_ehonly"),
                         quibra_test::FileParamName);

}  // namespace
