// DWARF call-frame unwinding: every row of every FDE of the fixtures against
// readelf's interpreted listing, and hand-made byte tables for what a
// compiler never emits.

#include "dwarf.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "dumper_test_util.h"
#include "elf_object.h"

namespace {

using quibra_test::FileElf;
using quibra_test::Fixture;
using quibra_test::Lines;
using quibra_test::ReadFile;

// Checks the DWARF unwinder on two kinds of input. For the fixture files, readelf's listing is
// parsed into rows, and for each row the matching FDE is looked up, its program run to the row's
// location and the resulting rules turned into readelf's notation for comparison. For the other
// cases small byte strings are assembled by hand and given to a reader backed by a made-up stack,
// so the expected registers, values and error codes can be worked out on paper. Readers borrow
// their memory objects, so they are released first.
struct Tables {
  // calloc makes both tables start all zero. The struct owns them, and the listing test makes a
  // new one for each lookup so that no rule is left from the row before.
  Tables()
      : initial(static_cast<dwarf_rule_table*>(calloc(1, sizeof(dwarf_rule_table)))),
        table(static_cast<dwarf_rule_table*>(calloc(1, sizeof(dwarf_rule_table)))) {}
  ~Tables() {
    free(initial);
    free(table);
  }
  dwarf_rule_table* initial;
  dwarf_rule_table* table;
};

// ---- readelf's interpreted listing ----------------------------------------

struct Row {
  std::string section;
  uint32_t location;
  // Kept as printed, for example "r13+8" or "exp"; CfaText() has to produce the same spelling.
  std::string cfa;
  std::vector<std::pair<std::string, std::string>> columns;  // name, rule
};

// Walks the listing line by line with three pieces of state: the current section, the column names
// of the latest header line, and whether the lines belong to an FDE. A row is recorded only inside
// an FDE, because a CIE's rows cover no code address that could be looked up.
std::vector<Row> InterpretedRows(const std::string& path) {
  auto [rc, out] = quibra_test::RunHostTool(QUIBRA_ARM_READELF, {"--debug-dump=frames-interp", path});
  EXPECT_EQ(rc, 0) << out;
  std::vector<Row> rows;
  std::string section;
  std::vector<std::string> names;
  bool in_fde = false;
  for (const std::string& line : Lines(out)) {
    std::smatch m;
    if (std::regex_search(line, m, std::regex(R"(Contents of the (\S+) section)"))) {
      section = m[1];
      in_fde = false;
    } else if (line.find(" FDE ") != std::string::npos) {
      in_fde = true;
    } else if (line.find(" CIE ") != std::string::npos || line.empty()) {
      in_fde = false;  // a CIE's rows, or the end of an FDE's
    } else if (std::regex_search(line, std::regex(R"(^\s+LOC\s+CFA)"))) {
      std::istringstream ss(line);
      std::string word;
      // Column sets differ from one entry to the next, so the old names must go before the new
      // ones are read.
      names.clear();
      // Drops the words LOC and CFA; what remains on the line names registers.
      ss >> word >> word;
      while (ss >> word) names.push_back(word);
    } else if (in_fde && std::regex_search(line, m, std::regex(R"(^([0-9a-f]{8}) (\S+))"))) {
      // The location is printed in hexadecimal without a prefix, so the base is given explicitly.
      Row row{section, static_cast<uint32_t>(std::stoul(m[1], nullptr, 16)), m[2], {}};
      std::istringstream ss(line);
      std::string word;
      // Steps over the location and the CFA, already taken from the match, so the next word lines
      // up with the first column name.
      ss >> word >> word;
      for (const std::string& name : names)
        if (ss >> word) row.columns.emplace_back(name, word);
      rows.push_back(row);
    }
  }
  return rows;
}

std::string CfaText(const dwarf_rule& r) {
  // A CFA given by an expression is the expression's value, hence the "value" rule type. Register
  // 13 with b = 8 gives "r13+8". Any other type becomes "?", which makes the comparison fail
  // visibly.
  if (r.type == DWARF_RULE_VAL_EXPRESSION) return "exp";
  if (r.type != DWARF_RULE_REGISTER) return "?";
  return "r" + std::to_string(r.a) + "+" + std::to_string(static_cast<int32_t>(r.b));
}

// The rule as readelf prints it; "u" covers both an unset and an undefined
// register.
std::string RuleText(const dwarf_rule& r) {
  char text[32];
  switch (r.type) {
    case DWARF_RULE_UNCHANGED:
    case DWARF_RULE_UNDEFINED:
      return "u";
    case DWARF_RULE_OFFSET:
      // The offset is held unsigned, so it is cast back before printing, and %+d writes the sign
      // in both directions: -4 becomes "c-4" and 4 becomes "c+4".
      snprintf(text, sizeof text, "c%+d", static_cast<int32_t>(r.a));
      return text;
    case DWARF_RULE_VAL_OFFSET:
      snprintf(text, sizeof text, "v%+d", static_cast<int32_t>(r.a));
      return text;
    case DWARF_RULE_REGISTER:
      return "r" + std::to_string(r.a);
    case DWARF_RULE_EXPRESSION:
      return "exp";
    case DWARF_RULE_VAL_EXPRESSION:
      return "vexp";
    default:
      return "?";
  }
}

class FrameListing : public testing::TestWithParam<const char*> {};

TEST_P(FrameListing, EveryRowMatchesReadelfsInterpretation) {
  const std::string path = Fixture(GetParam());
  FileElf f(path);
  ASSERT_NE(f.elf, nullptr);
  // ".eh_frame" through both its search paths: the frame header's binary
  // search and a scan of the section.
  dwarf_reader* scan = f.elf->eh_frame.size == 0
                           ? nullptr
                           : dwarf_reader_create(DWARF_EH_FRAME, f.memory, nullptr, f.elf->eh_frame.offset,
                                                 f.elf->eh_frame.size, f.elf->eh_frame.bias, 0);
  std::vector<Row> rows = InterpretedRows(path);
  // Guards against a listing that was not understood: with no rows the loop would check nothing
  // and the test would pass.
  ASSERT_GT(rows.size(), 10u);
  for (const Row& row : rows) {
    std::vector<dwarf_reader*> readers;
    if (row.section == ".debug_frame") readers = {f.elf->debug_frame_reader};
    // Both readers must give the same answer for a row, which checks the binary search against the
    // plain scan as well as against readelf.
    if (row.section == ".eh_frame") readers = {f.elf->primary, scan};
    for (dwarf_reader* reader : readers) {
      ASSERT_NE(reader, nullptr) << row.section;
      SCOPED_TRACE(row.section + " kind " + std::to_string(reader->kind) + " at " +
                   std::to_string(row.location));
      dwarf_fde fde;
      ASSERT_EQ(dwarf_find_fde(reader, row.location, &fde), 0);
      Tables t;
      // The program is run only up to the row's own location, so the tables hold the rules in
      // force there and not those at the end of the function.
      ASSERT_EQ(dwarf_run_program(reader, &fde, row.location, t.initial, t.table), 0);
      EXPECT_EQ(CfaText(t.table->cfa), row.cfa);
      std::vector<bool> listed(16, false);
      for (const auto& [name, rule] : row.columns) {
        // "ra" is readelf's name for the return address column, and its register number comes from
        // the CIE. It has to be tested before the 'r' case, where std::stoi("a") would throw.
        // Names of other registers give -1 and are skipped.
        int reg = name == "ra" ? fde.cie->return_register : name[0] == 'r' ? std::stoi(name.substr(1)) : -1;
        if (reg < 0 || reg > 15) continue;
        listed[reg] = true;
        std::string ours = RuleText(t.table->regs[reg]);
        // RuleText() folds unchanged and undefined into "u", so a column marked "s", same value,
        // is checked on the rule type itself.
        if (rule == "s") {
          EXPECT_EQ(t.table->regs[reg].type, DWARF_RULE_UNCHANGED) << name;
        } else {
          EXPECT_EQ(ours, rule) << name;
        }
      }
      // A register without a column has no rule in readelf's view, so ours must not have gained
      // one either.
      for (int reg = 0; reg < 16; ++reg)
        if (!listed[reg]) {
          EXPECT_EQ(t.table->regs[reg].type, DWARF_RULE_UNCHANGED) << "r" << reg;
        }
    }
  }
  // Released by hand because FileElf does not know this reader; f is still alive here, and with it
  // the memory the reader uses. Null when the file has no .eh_frame.
  dwarf_reader_release(scan);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, FrameListing,
                         testing::Values("libfix_debug.so", "libfix_eh.so", "fix_pie"),
                         quibra_test::FileParamName);

TEST(FrameHeader, AZeroCountOrABadVersionFallsBackToTheSectionScan) {
  std::string bytes = ReadFile(Fixture("libfix_eh.so"));
  FileElf f(Fixture("libfix_eh.so"));
  ASSERT_NE(f.elf, nullptr);
  ASSERT_NE(f.elf->primary, nullptr);
  // Shows that the untouched fixture does use the header, so the fallback seen below is caused by
  // the patches.
  EXPECT_EQ(f.elf->primary->kind, DWARF_EH_FRAME_HDR);
  const uint32_t hdr = f.elf->eh_frame_hdr.offset;
  // The patches rely on the header's layout: version at +0, count encoding at +2, table encoding
  // at +3, and the count at +8 after a four-byte section pointer. Clearing four bytes there is
  // right only for a udata4 count.
  ASSERT_EQ(bytes[hdr + 2], 0x03) << "the fixture's count is udata4";
  // Each patch spoils one thing: an unknown version, a count of zero, or a table encoding whose
  // form 5 is not a valid one.
  for (auto patch : {std::function<void(std::string&)>([&](std::string& b) { b[hdr] = 2; }),
                     std::function<void(std::string&)>([&](std::string& b) { memset(&b[hdr + 8], 0, 4); }),
                     std::function<void(std::string&)>([&](std::string& b) { b[hdr + 3] = 0x05; })}) {
    std::string copy = bytes;
    patch(copy);
    dumper_memory* m = quibra_test::BufferOf(copy);
    dumper_elf* elf = nullptr;
    ASSERT_EQ(elf_find_sections(m, nullptr, &elf), 0);
    ASSERT_NE(elf->primary, nullptr);
    EXPECT_EQ(elf->primary->kind, DWARF_EH_FRAME);
    // The ELF object goes before the memory it was read from.
    elf_release(elf);
    memory_release(m);
  }
}

// ---- hand-made bytes ----------------------------------------------------------

std::string U32(uint32_t v) { return std::string(reinterpret_cast<const char*>(&v), 4); }
std::string Uleb(uint64_t v) {
  std::string out;
  do {
    uint8_t b = v & 0x7f;
    // Shifted before the byte is written, so the high bit can say whether more follows: 300 gives
    // 0xac 0x02. The do-while makes 0 a single zero byte and not an empty string.
    v >>= 7;
    out += static_cast<char>(b | (v != 0 ? 0x80 : 0));
  } while (v != 0);
  return out;
}
std::string Bytes(std::initializer_list<int> list) {
  std::string out;
  for (int b : list) out += static_cast<char>(b);
  return out;
}
std::string Repeat(const std::string& s, int n) {
  std::string out;
  while (n-- > 0) out += s;
  return out;
}

// ".debug_frame": a CIE at 0 (code alignment 2, data alignment -4, return
// address r14) and one FDE for [0x1000, 0x1100).
std::string DebugFrame(int version, const std::string& cie_program, const std::string& fde_program) {
  // 0xffffffff marks a CIE in .debug_frame. The single zero byte is an empty augmentation string,
  // and version 4 adds an address size of 4 and a segment size of 0. 0x7c is -4 in signed LEB128.
  // The return register is a plain byte in version 1 and a LEB128 number later.
  std::string cie = U32(0xffffffff) + static_cast<char>(version) + std::string(1, '\0') +
                    (version >= 4 ? Bytes({4, 0}) : "") + Uleb(2) + "\x7c" +
                    (version == 1 ? std::string(1, 14) : Uleb(14)) + cie_program;
  // The first word is the CIE's offset in the section, 0; then come the start address and the
  // length of the range, not its end.
  std::string fde = U32(0) + U32(0x1000) + U32(0x100) + fde_program;
  // A length field counts the bytes after itself, so the four bytes of the field are left out.
  return U32(static_cast<uint32_t>(cie.size())) + cie + U32(static_cast<uint32_t>(fde.size())) + fde;
}

struct HandReader {
  explicit HandReader(const std::string& bytes, dwarf_reader_kind kind = DWARF_DEBUG_FRAME, uint64_t bias = 0)
      : memory(quibra_test::BufferOf(bytes)),
        reader(dwarf_reader_create(kind, memory, process.memory(), 0, bytes.size(), bias, 0)) {
    // The stack at 0x8000: words 0x11, 0x22, 0x33, 0x44, ...
    std::vector<uint32_t> words;
    // The word at 0x8000 + 4n is 0x11 * (n + 1), so a loaded value tells its address: 0x33 came
    // from 0x8008. The sixteen words end at 0x8040, and reads from there on fail.
    for (uint32_t i = 1; i <= 16; ++i) words.push_back(i * 0x11);
    process.AddWords(0x8000, words);
  }
  ~HandReader() {
    dwarf_reader_release(reader);
    memory_release(memory);
  }
  // Must stay the first member: members are initialized in declaration order, and the reader's
  // initializer uses both process and memory.
  quibra_test::SnapshotMemory process;
  dumper_memory* memory;
  dwarf_reader* reader;
};

const std::string kCfaSp = Bytes({0x0c, 13, 0});  // def_cfa sp + 0

TEST(DwarfStep, HandMadeProgramsGiveTheCallersRegistersOrTheirCodes) {
  // The first row, traced: 0x41 advances by 1 * 2 to 0x1002, and the CFA offset becomes 8, so the
  // CFA is 0x8008. r4 is saved at 2 * -4 from it, 0x8000, which holds 0x11; lr at 0x8004 holds
  // 0x22. The caller's sp is the CFA and its pc the restored lr. At pc 0x1000 the advance is past
  // the pc, so only the CIE's rule counts and pc becomes the untouched lr, 0xabc.
  struct Case {
    const char* what;
    int version;
    std::string cie, fde;
    uint32_t pc;
    int want;
    // Empty for the error rows, and for rows where reaching the limit without an error is the
    // whole point, as with 64 remembered states.
    std::vector<std::pair<int, uint32_t>> regs;  // expected after the step
  } cases[] = {
      {"push {r4, lr}",
       1,
       kCfaSp,
       Bytes({0x41, 0x0e, 8, 0x84, 2, 0x8e, 1}),
       0x1002,
       0,
       {{4, 0x11}, {14, 0x22}, {13, 0x8008}, {15, 0x22}}},
      {"before the push",
       1,
       kCfaSp,
       Bytes({0x41, 0x0e, 8, 0x84, 2, 0x8e, 1}),
       0x1000,
       0,
       {{4, 4}, {13, 0x8000}, {15, 0xabc}}},
      {"offset_extended is factored", 3, kCfaSp, Bytes({0x0e, 8, 0x05, 4, 1}), 0x1000, 0, {{4, 0x22}}},
      {"GNU_negative_offset_extended is factored and negated",
       3,
       kCfaSp,
       Bytes({0x0e, 8, 0x2f, 4, 1}),
       0x1000,
       0,
       {{4, 0x44}}},
      {"offset_extended_sf", 4, kCfaSp, Bytes({0x0e, 8, 0x11, 4, 0x7e}), 0x1000, 0, {{4, 0x55}}},
      {"val_offset", 1, kCfaSp, Bytes({0x0e, 8, 0x14, 5, 1}), 0x1000, 0, {{5, 0x8004}}},
      {"register", 1, kCfaSp, Bytes({0x09, 14, 3}), 0x1000, 0, {{15, 3}}},
      {"def_cfa_sf and def_cfa_offset_sf",
       1,
       Bytes({0x12, 13, 0x7e}),
       Bytes({0x13, 0x7c, 0x8e, 1}),
       0x1000,
       0,
       {{13, 0x8010}, {15, 0x44}}},
      {"lr undefined ends the walk", 1, kCfaSp, Bytes({0x07, 14}), 0x1000, 0, {{15, 0}}},
      {"advancing past pc stops", 1, kCfaSp, Bytes({0x0e, 4, 0x42, 0x0e, 8}), 0x1003, 0, {{13, 0x8004}}},
      {"at the advanced location", 1, kCfaSp, Bytes({0x0e, 4, 0x42, 0x0e, 8}), 0x1004, 0, {{13, 0x8008}}},
      {"set_loc backwards is taken",
       1,
       kCfaSp,
       Bytes({0x01, 0x00, 0x0f, 0, 0, 0x0e, 8, 0x01, 0x00, 0x10, 0, 0}),
       0x1000,
       0,
       {{13, 0x8008}}},
      {"restore from the initial table",
       1,
       Bytes({0x0c, 13, 8, 0x84, 1}),
       Bytes({0x84, 2, 0xc4}),
       0x1000,
       0,
       {{4, 0x22}}},
      {"remember and restore",
       1,
       kCfaSp,
       Bytes({0x0a, 0x0e, 16, 0x85, 1, 0x0b}),
       0x1000,
       0,
       {{13, 0x8000}, {5, 5}}},
      {"remember without restore",
       1,
       kCfaSp,
       Bytes({0x0a, 0x0e, 8, 0x0a, 0x0a, 0x84, 1}),
       0x1000,
       0,
       {{13, 0x8008}, {4, 0x22}}},
      {"restore without remember warns", 1, kCfaSp, Bytes({0x0b, 0x0e, 4}), 0x1000, 0, {{13, 0x8004}}},
      {"CFA by expression: sp + 12", 1, Bytes({0x0f, 2, 0x7d, 12}), "", 0x1000, 0, {{13, 0x800c}}},
      {"saved at an expression", 1, kCfaSp, Bytes({0x10, 4, 2, 0x7d, 8}), 0x1000, 0, {{4, 0x33}}},
      {"value of an expression", 1, kCfaSp, Bytes({0x16, 4, 3, 0x7d, 4, 0x06}), 0x1000, 0, {{4, 0x22}}},
      {"args_size and nop", 1, kCfaSp, Bytes({0x2e, 16, 0x00}), 0x1000, 0, {{13, 0x8000}}},
      {"version 2 is never used", 2, kCfaSp, "", 0x1000, DUMPER_ERR_NOT_FOUND, {}},
      {"no FDE covers the pc", 1, kCfaSp, "", 0x1100, DUMPER_ERR_NOT_FOUND, {}},
      {"65 remembered states", 1, kCfaSp, Repeat(Bytes({0x0a}), 65), 0x1000, DUMPER_ERR_LIMIT, {}},
      {"64 remembered states", 1, kCfaSp, Repeat(Bytes({0x0a}), 64), 0x1000, 0, {}},
      {"CFA register above 15", 1, Bytes({0x0c, 16, 0}), "", 0x1000, DUMPER_ERR_BOUNDS, {}},
      {"register rule above 15", 1, kCfaSp, Bytes({0x09, 4, 20}), 0x1000, DUMPER_ERR_BOUNDS, {}},
      {"register number 65535", 1, kCfaSp, Bytes({0x07, 0xff, 0xff, 0x03}), 0x1000, DUMPER_ERR_NOT_FOUND, {}},
      {"register number 65534 is a slot", 1, kCfaSp, Bytes({0x07, 0xfe, 0xff, 0x03}), 0x1000, 0, {}},
      {"an unknown opcode", 1, kCfaSp, Bytes({0x3f}), 0x1000, DUMPER_ERR_NOT_FOUND, {}},
      {"a cut operand", 1, kCfaSp, Bytes({0x0e}), 0x1000, DUMPER_ERR_NOT_FOUND, {}},
      {"no CFA rule", 1, "", "", 0x1000, DUMPER_ERR_DWARF_OP, {}},
      {"a saved word that cannot be read",
       1,
       Bytes({0x0c, 13, 0x80, 0x01}),
       Bytes({0x84, 0}),
       0x1000,
       DUMPER_ERR_SHORT,
       {}},
  };
  // Offsets above the CFA come from two negatives: offset_extended_sf with 0x7e is -2 * -4 = 8, so
  // r4 is read at 0x8010 and gets 0x55. The last row puts the CFA at 0x8000 + 128 = 0x8080,
  // outside the recorded stack, so its load comes up short.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    HandReader h(DebugFrame(c.version, c.cie, c.fde));
    ASSERT_NE(h.reader, nullptr);
    uint32_t regs[16];
    // Registers start out holding their own number, so one the program leaves alone is
    // recognizable, such as r5 = 5 after remember and restore.
    for (uint32_t i = 0; i < 16; ++i) regs[i] = i;
    regs[13] = 0x8000;
    regs[14] = 0xabc;
    regs[15] = c.pc;
    bool finished = false;
    EXPECT_EQ(dwarf_unwind_step(h.reader, regs, c.pc, &finished), c.want);
    for (const auto& [reg, value] : c.regs) {
      EXPECT_EQ(regs[reg], value) << "r" << reg;
    }
    if (c.want == 0) {
      // The walk ends exactly when the caller's pc comes out as 0, as it does when lr is
      // undefined.
      EXPECT_EQ(finished, regs[15] == 0);
    }
  }
}

TEST(DwarfStep, EhFramePcBeginIsPcRelativeOnlyWhenEncodedSo) {
  // ".eh_frame" at address 0x20000 (offset 0): a "zR" CIE per encoding,
  // each with one FDE for [0x9000, 0x9010).
  for (uint8_t encoding : {uint8_t{0x03}, uint8_t{0x1b}, uint8_t{0x0b}}) {
    SCOPED_TRACE(static_cast<int>(encoding));
    std::string cie = U32(0) + "\x01zR" + std::string(1, '\0') + Uleb(2) + "\x7c\x0e" + Uleb(1) +
                      static_cast<char>(encoding) + kCfaSp;
    std::string bytes = U32(static_cast<uint32_t>(cie.size())) + cie;
    const uint32_t fde_at = static_cast<uint32_t>(bytes.size());
    const uint32_t field = fde_at + 8;  // after length and id
    // The bits 0x70 choose the base, and 0x10 means relative to the field's own address. The CIE
    // takes 20 bytes, so the field is at 20 + 8 = 0x1c and the stored value is 0x9000 - 0x2001c,
    // wrapped to 0xfffe8fe4. With the other encodings the address is stored as it is.
    uint32_t begin = (encoding & 0x70) == 0x10 ? 0x9000 - (0x20000 + field) : 0x9000;
    // In .eh_frame the id word is the distance from itself back to the CIE. It lies at fde_at + 4
    // and the CIE at 0, so the distance equals its position. The range length stays a plain size
    // in all three encodings, and Uleb(0) is the empty augmentation data that "z" calls for.
    std::string fde = U32(fde_at + 4) + U32(begin) + U32(0x10) + Uleb(0) + Bytes({0x0e, 8});
    // The closing zero length ends the section, so a scan that finds no match stops there.
    bytes += U32(static_cast<uint32_t>(fde.size())) + fde + U32(0);
    HandReader h(bytes, DWARF_EH_FRAME, 0x20000);
    dwarf_fde found;
    ASSERT_EQ(dwarf_find_fde(h.reader, 0x9004, &found), 0);
    EXPECT_EQ(found.pc_start, 0x9000u);
    EXPECT_EQ(found.pc_end, 0x9010u);
    // The end address is exclusive: 0x900f would be the last address covered.
    EXPECT_EQ(dwarf_find_fde(h.reader, 0x9010, &found), DUMPER_ERR_NOT_FOUND);
  }
}

TEST(DwarfExpression, OperationsLimitsAndErrors) {
  // One thousand nops and a lit1, 1001 operations that leave 1 on the stack; one more nop in front
  // goes over the limit.
  const std::string nops1001 = Repeat(Bytes({0x96}), 1000) + Bytes({0x31});
  struct Case {
    const char* what;
    std::string ops;
    int want;
    // The top of the stack at the end. In the taken branch, 9 and 1 are pushed, bra pops the 1 and
    // skips one byte, the lit5, so 9 stays on top. With 0 on the stack the branch falls through
    // and 5 ends up there.
    uint32_t value;
  } cases[] = {
      {"lit and minus", Bytes({0x35, 0x33, 0x1c}), 0, 2},
      {"bra on 0 goes on", Bytes({0x39, 0x30, 0x28, 1, 0, 0x35, 0x96}), 0, 5},
      {"bra on non-zero jumps", Bytes({0x39, 0x31, 0x28, 1, 0, 0x35, 0x96}), 0, 9},
      {"skip", Bytes({0x31, 0x2f, 1, 0, 0x35}), 0, 1},
      {"div by 0", Bytes({0x31, 0x30, 0x1b}), DUMPER_ERR_INVALID, 0},
      {"mod by 0", Bytes({0x31, 0x30, 0x1d}), DUMPER_ERR_INVALID, 0},
      {"signed div", Bytes({0x11, 0x79, 0x32, 0x1b}), 0, static_cast<uint32_t>(-3)},
      {"deref_size 5", Bytes({0x7d, 0, 0x94, 5}), DUMPER_ERR_INVALID, 0},
      {"deref_size 2", Bytes({0x7d, 4, 0x94, 2}), 0, 0x22},
      {"deref", Bytes({0x7d, 8, 0x06}), 0, 0x33},
      {"deref of an unreadable address", Bytes({0x30, 0x06}), DUMPER_ERR_SHORT, 0},
      {"64 pushes", Repeat(Bytes({0x31}), 64), 0, 1},
      {"the 65th push", Repeat(Bytes({0x31}), 65), DUMPER_ERR_LIMIT, 0},
      {"1001 operations", nops1001, 0, 1},
      {"1002 operations", Bytes({0x96}) + nops1001, DUMPER_ERR_BOUNDS, 0},
      {"pick inside", Bytes({0x37, 0x31, 0x15, 1}), 0, 7},
      {"pick outside", Bytes({0x31, 0x15, 1}), DUMPER_ERR_INVALID, 0},
      {"rot", Bytes({0x31, 0x32, 0x33, 0x17}), 0, 2},
      {"over and swap", Bytes({0x31, 0x32, 0x14, 0x16, 0x1c}), 0, static_cast<uint32_t>(-1)},
      {"an operand short", Bytes({0x1c}), DUMPER_ERR_SHORT, 0},
      {"an empty stack", Bytes({0x96}), DUMPER_ERR_INVALID, 0},
      {"breg13", Bytes({0x7d, 0x7c}), 0, 0x7ffc},
      {"bregx 4", Bytes({0x92, 4, 3}), 0, 7},
      {"bregx 16", Bytes({0x92, 16, 0}), DUMPER_ERR_INVALID, 0},
      {"breg16", Bytes({0x80, 0}), DUMPER_ERR_INVALID, 0},
      {"regx is not supported", Bytes({0x90, 1}), DUMPER_ERR_DWARF_OP, 0},
      {"fbreg is not supported", Bytes({0x91, 0}), DUMPER_ERR_DWARF_OP, 0},
      {"const4s and plus_uconst", Bytes({0x0d, 0xfe, 0xff, 0xff, 0xff, 0x23, 5}), 0, 3},
      {"shra and shl", Bytes({0x11, 0x70, 0x32, 0x26, 0x31, 0x24}), 0, static_cast<uint32_t>(-8)},
      {"comparisons are signed", Bytes({0x11, 0x7f, 0x30, 0x2d}), 0, 1},
      {"a jump out of the expression", Bytes({0x2f, 0x10, 0}), DUMPER_ERR_INVALID, 0},
  };
  // Signed division truncates toward zero, so -7 / 2 is -3. Two rows tell apart kinds of missing
  // value: minus without operands is a short read, whereas a program that finishes with nothing on
  // the stack is invalid.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    HandReader h(c.ops);
    uint32_t regs[16];
    // Here r14 also keeps its number. bregx 4 with offset 3 gives 4 + 3 = 7, and breg13 with 0x7c,
    // which is -4, gives 0x7ffc.
    for (uint32_t i = 0; i < 16; ++i) regs[i] = i;
    regs[13] = 0x8000;
    uint32_t value = 0;
    // The buffer holds nothing but the expression, so its range is 0 to the full size; jumps are
    // checked against that range.
    EXPECT_EQ(dwarf_eval_expression(h.reader, regs, 0, c.ops.size(), &value), c.want);
    if (c.want == 0) {
      EXPECT_EQ(value, c.value);
    }
  }
}

TEST(DwarfPointers, EncodingsFormsAndBases) {
  struct Case {
    // The low four bits give the form, 0x70 the base and 0x80 indirection; 0xff stands for an
    // omitted pointer, which consumes no bytes and yields 0.
    uint8_t encoding;
    std::string bytes;
    int want;
    // Sixty-four bits wide, so sign extension shows: 0xfffffff0 stays as it is under 0x03 but
    // becomes -16 under the signed form 0x0b.
    uint64_t value;
  } cases[] = {
      {0x00, U32(0x12345678), 0, 0x12345678},
      {0x03, U32(0xfffffff0), 0, 0xfffffff0},
      {0x0b, U32(0xfffffff0), 0, static_cast<uint64_t>(-16)},
      {0x02, Bytes({0x34, 0x12}), 0, 0x1234},
      {0x0a, Bytes({0xfe, 0xff}), 0, static_cast<uint64_t>(-2)},
      {0x01, Bytes({0xe5, 0x8e, 0x26}), 0, 624485},
      {0x09, Bytes({0x7f}), 0, static_cast<uint64_t>(-1)},
      {0x04, U32(1) + U32(2), 0, 0x200000001},
      {0x0d, Bytes({0xff}), 0, 0xff},
      {0x0e, Bytes({0xff}), 0, static_cast<uint64_t>(-1)},
      {0x83, U32(7), 0, 7},  // indirect is ignored
      {0xff, "", 0, 0},
      {0x13, U32(0x10), 0, 0x1010},  // pc-relative, base 0x1000
      {0x33, U32(0x10), 0, 0x10},    // data-relative, base the section offset (0)
      {0x23, U32(0), DUMPER_ERR_ENCODING, 0},
      {0x43, U32(0), DUMPER_ERR_ENCODING, 0},
      {0x63, U32(0), DUMPER_ERR_INVALID, 0},
      {0x73, U32(0), DUMPER_ERR_INVALID, 0},
      {0x05, U32(0), DUMPER_ERR_INVALID, 0},
      {0x06, U32(0), DUMPER_ERR_INVALID, 0},
      {0x07, U32(0), DUMPER_ERR_INVALID, 0},
      {0x08, U32(0), DUMPER_ERR_INVALID, 0},
      {0x0f, U32(0), DUMPER_ERR_INVALID, 0},
      {0x03, Bytes({1, 2}), DUMPER_ERR_SHORT, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.encoding));
    // The padding shows that a decoder takes just the bytes its form needs. The short row goes
    // without it, as two bytes plus four would satisfy a four-byte read.
    HandReader h(c.want == DUMPER_ERR_SHORT ? c.bytes : c.bytes + "pad!");
    // Added to the cursor position, here 0, for pc-relative values: 0x10 + 0 + 0x1000 = 0x1010.
    h.reader->pc_base = 0x1000;
    // A starting value that no row expects, so a decoder that reports success without storing a
    // result fails, even where the expected value is 0.
    uint64_t value = 99;
    EXPECT_EQ(dwarf_read_encoded_pointer(h.reader, &value, c.encoding), c.want);
    if (c.want == 0) {
      EXPECT_EQ(value, c.value);
    }
  }
  // Without a pc-relative base.
  HandReader h(U32(0));
  uint64_t value;
  // The same relative base is accepted in the table once pc_base is set; without it the encoding
  // must be refused instead of being resolved against nothing.
  EXPECT_EQ(dwarf_read_encoded_pointer(h.reader, &value, 0x1b), DUMPER_ERR_ENCODING);
  // Aligned: the cursor moves to a multiple of 4 first.
  HandReader aligned(Bytes({9, 0, 0, 0}) + U32(0xcafe));
  // From 1 the cursor has to go up to 4 and read 0xcafe; rounding down would return the 9, and no
  // rounding would mix both words.
  aligned.reader->cursor = 1;
  EXPECT_EQ(dwarf_read_encoded_pointer(aligned.reader, &value, 0x50), 0);
  EXPECT_EQ(value, 0xcafeu);
}

}  // namespace
