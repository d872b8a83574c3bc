// ELF objects, maps and their lines over the ARM fixtures, against
// arm-linux-gnueabihf-readelf, md5sum and RFC 1321.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/stat.h>
#include <torvane/testing/log_capture.h>
#include <unistd.h>

#include <regex>
#include <string>
#include <vector>

#include "dumper_test_util.h"
#include "elf_object.h"
#include "maps.h"
#include "md5.h"

namespace {

using quibra_test::FileElf;
using quibra_test::Fixture;
using quibra_test::Lines;
using quibra_test::ReadFile;
using quibra_test::RunHostTool;

// The -W switch stops readelf from folding rows or cutting long symbol names, and the row patterns
// in these tests rely on that. A failing run is recorded but does not stop the caller, which still
// parses whatever text came back.
std::string Readelf(const std::vector<std::string>& args) {
  std::vector<std::string> all = {"-W"};
  all.insert(all.end(), args.begin(), args.end());
  auto [rc, out] = RunHostTool(QUIBRA_ARM_READELF, all);
  EXPECT_EQ(rc, 0) << out;
  return out;
}

// Accepts digits with or without "0x". std::stoul throws when it finds no digits, so pass only
// text that a pattern has already matched as hexadecimal.
uint32_t Hex(const std::string& s) { return static_cast<uint32_t>(std::stoul(s, nullptr, 16)); }

struct Symbol {
  uint32_t value, size;
  std::string name;
};

// FUNC symbols of a table listing, in table order, defined ones only.
std::vector<Symbol> FuncSymbols(const std::string& listing) {
  std::vector<Symbol> out;
  // Groups are value, size, section index and name. The value column is hexadecimal and the size
  // column decimal, which is why only the first goes through Hex. Rows of other symbol types and
  // the heading do not match and drop out.
  std::regex row(R"(^\s*\d+:\s+([0-9a-f]+)\s+(\d+)\s+FUNC\s+\S+\s+\S+\s+(\S+)\s+(\S+))");
  for (const std::string& line : Lines(listing)) {
    std::smatch m;
    if (!std::regex_search(line, m, row) || m[3] == "UND") continue;
    std::string name = m[4];
    // readelf appends a symbol version after '@', while the lookup is compared by bare name, so
    // the suffix has to go.
    if (size_t at = name.find('@'); at != std::string::npos) name.resize(at);
    out.push_back({Hex(m[1]), static_cast<uint32_t>(std::stoul(m[2])), name});
  }
  return out;
}

// What a lookup must give at pc: the first FUNC symbol in table order that
// covers it, a Thumb function (value bit 0 set) from its even address.
std::string ExpectedAt(const std::vector<Symbol>& symbols, uint64_t pc, uint64_t* offset) {
  for (const Symbol& s : symbols) {
    // With value 0x1235 and size 6, the function covers 0x1234 up to and including 0x1239. A
    // symbol of size 0 gives an empty range and covers nothing.
    const uint64_t start = s.value & ~1u;
    if (start <= pc && pc < start + s.size) {
      *offset = pc - start;
      return s.name;
    }
  }
  // An empty name stands for "no function here"; *offset is then left as the caller set it.
  return "";
}

class ElfFixture : public testing::TestWithParam<const char*> {};

// Reads the section table first, then the program headers, and compares each range the parser
// recorded with the row readelf prints for it.
TEST_P(ElfFixture, SectionsProgramHeadersAndLoadBiasMatchReadelf) {
  const std::string path = Fixture(GetParam());
  FileElf f(path);
  ASSERT_EQ(f.result, 0);
  struct Expect {
    const char* section;
    const elf_range* range;
    // Set where the section's bias, its address minus its file offset, is checked too.
    bool with_bias;
  };
  const Expect sections[] = {{".debug_frame", &f.elf->debug_frame, false},
                             {".eh_frame", &f.elf->eh_frame, true},
                             {".gnu_debugdata", &f.elf->gnu_debugdata, false},
                             {".note.gnu.build-id", &f.elf->build_id, false}};
  const std::string headers = Readelf({"-S", path});
  for (const Expect& e : sections) {
    std::smatch m;
    // The dots of the section name are escaped so that they match only dots. The leading "]" ties
    // the name to the end of the index column, and the blank after it keeps ".eh_frame" from
    // matching ".eh_frame_hdr". The groups are address, file offset and size.
    std::string pattern = R"(\]\s+)" + std::regex_replace(e.section, std::regex(R"(\.)"), R"(\.)") +
                          R"(\s+\S+\s+([0-9a-f]+)\s+([0-9a-f]+)\s+([0-9a-f]+))";
    if (!std::regex_search(headers, m, std::regex(pattern))) {
      // A section the file lacks must show up as a range of size 0, the same test the later checks
      // use for "absent".
      EXPECT_EQ(e.range->size, 0u) << e.section;
      continue;
    }
    EXPECT_EQ(e.range->offset, Hex(m[2])) << e.section;
    EXPECT_EQ(e.range->size, Hex(m[3])) << e.section;
    if (e.with_bias) {
      EXPECT_EQ(e.range->bias, Hex(m[1]) - Hex(m[2])) << e.section;
    }
  }
  const std::string program = Readelf({"-l", path});
  uint32_t bias = 0;
  bool first_exec = true;
  // Groups are type, offset, virtual address, memory size and flags. The physical address and file
  // size are matched but not kept. Flags may contain blanks, as in "R E", so that group runs
  // lazily up to the "0x" of the alignment.
  std::regex row(
      R"(^\s*(\w+)\s+0x([0-9a-f]+)\s+0x([0-9a-f]+)\s+0x[0-9a-f]+\s+0x[0-9a-f]+\s+0x([0-9a-f]+)\s+(.*?)\s+0x)");
  for (const std::string& line : Lines(program)) {
    std::smatch m;
    if (!std::regex_search(line, m, row)) continue;
    uint32_t offset = Hex(m[2]), address = Hex(m[3]), memsz = Hex(m[4]);
    if (m[1] == "EXIDX") {
      EXPECT_EQ(f.elf->arm_exidx.offset, offset);
      EXPECT_EQ(f.elf->arm_exidx.size, memsz);
    } else if (m[1] == "DYNAMIC") {
      EXPECT_EQ(f.elf->dynamic.offset, offset);
      EXPECT_EQ(f.elf->dynamic.size, memsz);
    } else if (m[1] == "GNU_EH_FRAME") {
      EXPECT_EQ(f.elf->eh_frame_hdr.offset, offset);
      EXPECT_EQ(f.elf->eh_frame_hdr.size, memsz);
      EXPECT_EQ(f.elf->eh_frame_hdr.bias, address - offset);
    } else if (m[1] == "LOAD" && first_exec && m[5].str().find('E') != std::string::npos) {
      // Cleared even when this segment yields no bias, so a later executable segment cannot supply
      // one. For example, offset 0x1000 at address 0x2000 gives a bias of 0x1000, while an offset
      // equal to or above the address leaves it at 0.
      first_exec = false;
      if (offset < address) bias = address - offset;
    }
  }
  EXPECT_EQ(f.elf->load_bias, bias);
  // Either form of .eh_frame data is enough for the primary reader to exist, and without both it
  // must be null.
  EXPECT_EQ(f.elf->primary != nullptr, f.elf->eh_frame_hdr.size != 0 || f.elf->eh_frame.size != 0);
  EXPECT_EQ(f.elf->debug_frame_reader != nullptr, f.elf->debug_frame.size != 0);
}

// The wanted answer for each pc is worked out from the whole table, not taken from the symbol
// being probed, because a neighbour or an overlapping symbol may be the first to cover that pc.
TEST_P(ElfFixture, SymbolsAtStartEndAndPastEveryFunctionMatchReadelf) {
  const std::string path = Fixture(GetParam());
  FileElf f(path);
  ASSERT_EQ(f.result, 0);
  std::vector<Symbol> symbols = FuncSymbols(Readelf({"-s", path}));
  ASSERT_FALSE(symbols.empty());
  for (const Symbol& s : symbols) {
    // Widened to 64 bits before adding, so a symbol near the top of the address space cannot wrap.
    // The Thumb bit stays in: value 0x1235 with size 6 probes 0x1235, 0x123a and 0x123b.
    for (uint64_t pc : {uint64_t{s.value}, uint64_t{s.value} + s.size - 1, uint64_t{s.value} + s.size}) {
      // For an empty symbol, value + size - 1 would lie before its start, so only probes equal to
      // the value are kept.
      if (s.size == 0 && pc != s.value) continue;
      uint64_t want_offset = 0;
      std::string want = ExpectedAt(symbols, pc, &want_offset);
      // Starts as null so that a failed lookup can still be compared and freed below.
      char* name = nullptr;
      uint64_t offset = 0;
      int r = elf_find_symbol(f.elf, pc, &name, &offset);
      if (want.empty()) {
        EXPECT_EQ(r, DUMPER_ERR_NOT_FOUND) << s.name << " at " << pc;
      } else {
        EXPECT_EQ(r, 0) << s.name << " at " << pc;
        EXPECT_EQ(name != nullptr ? name : "", want) << pc;
        EXPECT_EQ(offset, want_offset) << pc;
      }
      // The caller owns the returned name, so it is released after each probe; free accepts the
      // null left by a miss.
      free(name);
    }
  }
}

// Goes through a one-line maps text rather than opening the ELF directly, so the map, its holder
// and the printed line are tested together.
TEST_P(ElfFixture, BuildIdAndSonameMatchReadelf) {
  const std::string path = Fixture(GetParam());
  std::smatch m;
  const std::string notes = Readelf({"-n", path});
  // "unknown" is also the word the printed line uses when there is no build ID, so one comparison
  // serves both cases.
  std::string want_id =
      std::regex_search(notes, m, std::regex("Build ID: ([0-9a-f]+)")) ? m[1].str() : "unknown";
  const std::string dynamic = Readelf({"-d", path});
  std::string want_soname =
      std::regex_search(dynamic, m, std::regex(R"(Library soname: \[(.*)\])")) ? m[1].str() : "";

  // With a null buffer, fmemopen allocates its own 4096 bytes and fclose frees them. The line,
  // path included, must fit in that. The rewind is needed between writing and reading the same
  // stream.
  FILE* maps = fmemopen(nullptr, 4096, "w+");
  fprintf(maps, "10000000-10008000 r-xp 00000000 08:01 1 %s\n", path.c_str());
  rewind(maps);
  dumper_map* list = nullptr;
  ASSERT_EQ(maps_parse(maps, &list), 0);
  fclose(maps);
  // No process memory is passed, so the ELF has to come from the file named in the map.
  dumper_elf_holder* holder = map_get_elf(list, nullptr);
  ASSERT_NE(holder, nullptr);
  EXPECT_EQ(std::string(elf_read_soname(holder->elf)), want_soname);

  std::string out = quibra_test::TempPath("build_id_line");
  int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  ASSERT_EQ(write_build_id_line(nullptr, path.c_str(), list, fd, true), 0);
  close(fd);
  const std::string line = ReadFile(out);
  auto [rc, md5sum] = RunHostTool("/usr/bin/md5sum", {path});
  ASSERT_EQ(rc, 0);
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  // Groups are build ID, file size, the whole optional MD5 part, and the digest inside it. The
  // time is checked for shape only, since its value depends on when the fixture was written.
  std::regex shape("^    " + path +
                   R"( \(BuildId: ([0-9a-f]+|unknown)\. FileSize: (\d+)\. LastModified: )"
                   R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}[+-]\d{4}(\. MD5: ([0-9a-f]{32}))?\)\n$)");
  ASSERT_TRUE(std::regex_match(line, m, shape)) << line;
  EXPECT_EQ(m[1], want_id);
  EXPECT_EQ(std::stol(m[2]), st.st_size);
  // MD5 only for ".so" files and programs under /system/bin/.
  if (path.size() > 3 && path.compare(path.size() - 3, 3, ".so") == 0) {
    // md5sum prints the 32 hex digits first and the file name after them.
    EXPECT_EQ(m[4], md5sum.substr(0, 32));
  } else {
    EXPECT_FALSE(m[3].matched);
  }
  maps_release(list);
}

// gtest allows only letters, digits and underscores in test names, and these file names contain
// dots, so a name generator is supplied.
INSTANTIATE_TEST_SUITE_P(Fixtures, ElfFixture,
                         testing::Values("libfix_debug.so", "libfix_eh.so", "fix_pie", "libfix_sep.so",
                                         "libfix_mini.so", "mini.elf"),
                         quibra_test::FileParamName);

// Each case changes a single header byte of a good library, so the refusal can only come from that
// field. The type and machine fields are two bytes wide, but in a little-endian file changing the
// low byte is enough.
TEST(Elf, RefusesWhatIsNotA32BitLittleEndianArmObject) {
  std::string arm = ReadFile(Fixture("libfix_debug.so"));
  struct Case {
    const char* what;
    size_t at;
    char value;
    int want;
  } cases[] = {
      {"magic", 1, 'X', DUMPER_ERR_INVALID},      {"64-bit class", 4, 2, DUMPER_ERR_INVALID},
      {"big-endian", 5, 2, DUMPER_ERR_INVALID},   {"version", 6, 0, DUMPER_ERR_INVALID},
      {"relocatable", 16, 1, DUMPER_ERR_INVALID}, {"x86", 18, 3, DUMPER_ERR_INVALID},
  };
  for (const Case& c : cases) {
    // A fresh copy per case keeps the earlier changes from piling up.
    std::string bytes = arm;
    bytes[c.at] = c.value;
    dumper_memory* m = quibra_test::BufferOf(bytes);
    dumper_elf* elf = nullptr;
    EXPECT_EQ(elf_find_sections(m, nullptr, &elf), c.want) << c.what;
    // A refused object must leave the output pointer null, so there is only the memory to release.
    EXPECT_EQ(elf, nullptr);
    memory_release(m);
  }
  // A 32-bit ELF header is 52 bytes long, so this is one byte short. It must give a different code
  // from a complete header with wrong contents.
  dumper_memory* m = quibra_test::BufferOf(arm.substr(0, 51));
  dumper_elf* elf = nullptr;
  EXPECT_EQ(elf_find_sections(m, nullptr, &elf), DUMPER_ERR_NOT_ELF) << "short header";
  memory_release(m);
#if defined(__x86_64__)
  // This machine's own programs are refused as well.
  FileElf host("/proc/self/exe");
  // An x86-64 test program is normally a 64-bit ELF, so it should fail with the same code as the
  // altered class byte above.
  EXPECT_EQ(host.result, DUMPER_ERR_INVALID);
#endif
}

// ---- maps and map_get_elf ---------------------------------------------------

struct Maps {
  // The stream is opened for reading only, so the buffer behind the const_cast is not written.
  // Parsing ends and the stream closes before the constructor returns, so a temporary string is
  // fine as the argument.
  explicit Maps(const std::string& text) {
    FILE* f = fmemopen(const_cast<char*>(text.data()), text.size(), "r");
    EXPECT_EQ(maps_parse(f, &list), 0);
    fclose(f);
  }
  // Pointers obtained from at() belong to this list and must not be used after the object is gone.
  ~Maps() { maps_release(list); }
  // Counts parsed maps, not lines of text, so a rejected line takes no index. Returns null past
  // the end.
  dumper_map* at(int i) const {
    dumper_map* m = list;
    while (i-- > 0 && m != nullptr) m = m->next;
    return m;
  }
  dumper_map* list = nullptr;
};

// Follows the full path from an absolute pc: find the map's ELF, turn the pc into one relative to
// that ELF, then look up the name. "<no elf>" and "" keep a missing ELF apart from a missing
// symbol.
std::string Symbolise(dumper_map* map, uint64_t pc, dumper_memory* process, uint64_t* offset) {
  dumper_elf_holder* holder = map_get_elf(map, process);
  if (holder == nullptr) return "<no elf>";
  char* name = nullptr;
  // The lookup runs in the condition, so name is set before it is read, and it is copied into the
  // string before being freed.
  std::string out = elf_lookup_symbol(holder, map_rel_pc(map, pc, process), &name, offset) == 0 ? name : "";
  free(name);
  return out;
}

// Drops the Thumb bit, so 0x1235 comes back as 0x1234 and can be added to a map's base as a real
// address. A missing name fails the test but returns 0, and the caller carries on.
uint32_t SymbolValue(const std::string& path, const std::string& name) {
  for (const Symbol& s : FuncSymbols(Readelf({"-s", path})))
    if (s.name == name) return s.value & ~1u;  // the function's address
  ADD_FAILURE() << name << " not in " << path;
  return 0;
}

TEST(Maps, ParsesFlagsNamesAndDeviceMaps) {
  Maps maps(
      "00008000-00009000 r-xp 00000000 08:01 12 /system/bin/app_process\n"
      "00009000-0000a000 rw-p 00001000 08:01 12    /system/bin/app_process  \n"
      "0000a000-0000b000 ---p 00000000 00:00 0\n"
      "not a maps line\n"
      "40000000-40001000 rw-s 00000000 00:05 7 /dev/ashmem/x\n"
      "40001000-40002000 rw-s 00000000 00:05 8 /dev/kgsl-3d0\n"
      "40002000-40003000 rw-s 00000000 00:05 9 /dev/ashmemx\n"
      "bef00000-bef21000 rw-p 00000000 00:00 0 [stack]\n");
  // Eight lines go in and seven maps must come out, because the malformed one is skipped. The
  // shared-memory names show that the exemption from the device flag needs the slash:
  // "/dev/ashmem/x" is ordinary, "/dev/ashmemx" is a device.
  struct Want {
    uintptr_t start, end, offset;
    uint16_t flags;
    const char* name;
  } want[] = {
      {0x8000, 0x9000, 0, MAP_FLAG_READ | MAP_FLAG_EXEC, "/system/bin/app_process"},
      {0x9000, 0xa000, 0x1000, MAP_FLAG_READ | MAP_FLAG_WRITE, "/system/bin/app_process"},
      {0xa000, 0xb000, 0, 0, nullptr},
      {0x40000000, 0x40001000, 0, MAP_FLAG_READ | MAP_FLAG_WRITE, "/dev/ashmem/x"},
      {0x40001000, 0x40002000, 0, MAP_FLAG_READ | MAP_FLAG_WRITE | MAP_FLAG_DEVICE, "/dev/kgsl-3d0"},
      {0x40002000, 0x40003000, 0, MAP_FLAG_READ | MAP_FLAG_WRITE | MAP_FLAG_DEVICE, "/dev/ashmemx"},
      {0xbef00000, 0xbef21000, 0, MAP_FLAG_READ | MAP_FLAG_WRITE, "[stack]"},
  };
  dumper_map* m = maps.list;
  for (const Want& w : want) {
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->start, w.start);
    EXPECT_EQ(m->end, w.end);
    EXPECT_EQ(m->offset, w.offset);
    EXPECT_EQ(m->flags, w.flags) << (w.name ? w.name : "(none)");
    // EXPECT_STREQ treats two null pointers as equal, so this also checks that an anonymous map
    // has no name at all, not an empty one.
    EXPECT_STREQ(m->name, w.name);
    m = m->next;
  }
  EXPECT_EQ(m, nullptr);
  // The end address is exclusive: 0x8fff belongs to the first map, 0x9000 already to the second,
  // and 0xb000 falls in a gap.
  EXPECT_EQ(maps_find(maps.list, 0x8fff), maps.at(0));
  EXPECT_EQ(maps_find(maps.list, 0x9000), maps.at(1));
  EXPECT_EQ(maps_find(maps.list, 0xb000), nullptr);
  EXPECT_EQ(map_get_elf(maps.at(4), nullptr), nullptr) << "a device map gets no ELF";
  // The attempt is recorded even when it yields nothing. This relies on the map_get_elf call just
  // above.
  EXPECT_TRUE(maps.at(4)->elf_tried);
}

TEST(Maps, ArchiveAndTwoMapCasesResolveSymbolsWithTheElfOffsets) {
  const std::string archive = Fixture("fix_archive.apk");
  const std::string library = Fixture("libfix_sep.so");
  const uint32_t arm = SymbolValue(library, "fixture_arm");
  const uint32_t thumb = SymbolValue(library, "fixture_thumb");
  // The library sits at 0x3000 in the archive: its header in the first,
  // read-only map, its code in the next one.
  Maps maps("20000000-20001000 r--p 00003000 08:01 5 " + archive + "\n" +
            "20001000-20002000 r-xp 00004000 08:01 5 " + archive + "\n" +
            "30000000-30001000 r--p 00000000 08:01 6 " + library + "\n" +
            "30001000-30002000 r-xp 00001000 08:01 6 " + library + "\n");
  uint64_t offset = 0;
  dumper_map* code = maps.at(1);
  // The ELF header is mapped at 0x20000000, so a symbol's address can be added to that base
  // directly, although the pc lies in the second map.
  EXPECT_EQ(Symbolise(code, 0x20000000 + arm + 4, nullptr, &offset), "fixture_arm");
  EXPECT_EQ(offset, 4u);
  // This map begins at archive offset 0x4000 and the ELF at 0x3000, so the map starts 0x1000 bytes
  // into the ELF. The pc 0x20001010 is 0x10 into the map and therefore 0x1010 relative to the ELF.
  EXPECT_EQ(code->elf_offset, 0x1000u);
  EXPECT_EQ(code->elf_start_offset, 0x3000u);
  EXPECT_EQ(map_rel_pc(code, 0x20001010, nullptr), 0x1010u);
  ASSERT_NE(map_get_elf(maps.at(0), nullptr), nullptr);
  EXPECT_EQ(maps.at(0)->elf_start_offset, 0x3000u) << "the header map itself";
  EXPECT_EQ(maps.at(0)->elf_offset, 0u);
  // The map carries the archive's name; only the soname tells which library inside it was found.
  EXPECT_STREQ(elf_read_soname(map_get_elf(code, nullptr)->elf), "libfix_sep.so");

  dumper_map* plain = maps.at(3);
  EXPECT_EQ(Symbolise(plain, 0x30000000 + thumb, nullptr, &offset), "fixture_thumb");
  EXPECT_EQ(offset, 0u);
  // In a plain file the ELF starts at offset 0, so the map's own file offset is used as it is:
  // 0x30001234 gives 0x234 + 0x1000 = 0x1234.
  EXPECT_EQ(plain->elf_offset, 0x1000u);
  EXPECT_EQ(plain->elf_start_offset, 0u);
  EXPECT_EQ(map_rel_pc(plain, 0x30001234, nullptr), 0x1234u);
}

TEST(Maps, DebugDataGivesTheFullSymbolTableAndACorruptStreamGivesNothing) {
  // The address is read from the library with debug information and then used on the mini one, so
  // both fixtures must keep fixture_hidden at the same place.
  const uint32_t hidden = SymbolValue(Fixture("libfix_debug.so"), "fixture_hidden");
  Maps maps("10000000-10001000 r-xp 00000000 08:01 5 " + Fixture("libfix_mini.so") + "\n" +
            "20000000-20001000 r-xp 00000000 08:01 6 " + Fixture("libfix_badxz.so") + "\n" +
            "30000000-30001000 r-xp 00000000 08:01 7 " + Fixture("stripped.so") + "\n" +
            "40000000-40001000 r-xp 00000000 08:01 8 " + Fixture("libfix_bigxz.so") + "\n");
  uint64_t offset = 0;
  EXPECT_EQ(Symbolise(maps.at(0), 0x10000000 + hidden + 2, nullptr, &offset), "fixture_hidden");
  EXPECT_EQ(offset, 2u);
  dumper_elf_holder* mini = map_get_elf(maps.at(0), nullptr);
  ASSERT_NE(mini->inner, nullptr);
  // The embedded object must share the outer one's load bias, or the same relative pc would mean
  // different places in the two symbol tables.
  EXPECT_EQ(mini->inner->load_bias, mini->elf->load_bias);

  // 1: a corrupt stream; 2: no ".gnu_debugdata"; 3: a valid ELF that decodes
  // to more than kMaxDebugDataSize.
  for (int i : {1, 2, 3}) {
    // An empty result rather than "<no elf>" shows that the outer ELF still loads when its debug
    // data cannot be used.
    EXPECT_EQ(Symbolise(maps.at(i), maps.at(i)->start + hidden, nullptr, &offset), "");
    dumper_elf_holder* holder = map_get_elf(maps.at(i), nullptr);
    EXPECT_TRUE(holder->inner_tried);
    EXPECT_EQ(holder->inner, nullptr);
    // Tried once: a second lookup does not decode again.
    EXPECT_EQ(elf_load_interfaces(holder), nullptr);
  }
}

TEST(Maps, ADebugDataSectionLargerThanItsDecodedCapIsRefused) {
  Maps maps("10000000-10001000 r-xp 00000000 08:01 5 " + Fixture("libfix_mini.so") + "\n");
  dumper_elf_holder* holder = map_get_elf(maps.at(0), nullptr);
  ASSERT_NE(holder, nullptr);
  // The size must be altered before the first attempt; once inner_tried is set, the decoder is not
  // run again and the new size would go unnoticed.
  ASSERT_FALSE(holder->inner_tried);
  holder->elf->gnu_debugdata.size = 0xfffffff0u;  // as a corrupt section header gives it
  torvane::testing::LogCapture log;
  EXPECT_EQ(elf_load_interfaces(holder), nullptr);
  EXPECT_TRUE(holder->inner_tried);
  // A null result alone could also mean there was no section to decode, so the log line shows that
  // the attempt was made and failed.
  EXPECT_TRUE(log.Contains("ELF: create GNU interface FAILED"));
}

TEST(Maps, AnUnusableFileFallsBackToTheProcessMemoryWhenReadable) {
  quibra_test::SnapshotMemory process;
  // Only the first 0x1000 bytes are supplied, at the address of the first map below. The other two
  // maps have no bytes behind them.
  process.Add(0x40000000, ReadFile(Fixture("libfix_debug.so")).substr(0, 0x1000));
  Maps maps(
      "40000000-40001000 r-xp 00000000 08:01 5 /nonexistent/libgone.so\n"
      "50000000-50001000 --xp 00000000 08:01 5 /nonexistent/libgone.so\n"
      "60000000-60001000 r-xp 00000000 00:00 0\n");
  dumper_elf_holder* holder = map_get_elf(maps.at(0), process.memory());
  ASSERT_NE(holder, nullptr);
  // The process holds the mapped segments, not the section headers.
  FileElf file(Fixture("libfix_debug.so"));
  // These two ranges come from program headers, which the first page holds, so they must equal
  // those read from the file. Symbol tables are found through section headers, so none are
  // expected.
  EXPECT_EQ(holder->elf->arm_exidx.offset, file.elf->arm_exidx.offset);
  EXPECT_EQ(holder->elf->eh_frame_hdr.offset, file.elf->eh_frame_hdr.offset);
  EXPECT_EQ(holder->elf->symbol_table_count, 0u);
  EXPECT_EQ(map_get_elf(maps.at(1), process.memory()), nullptr) << "not readable";
  EXPECT_EQ(map_get_elf(maps.at(2), process.memory()), nullptr) << "no ELF in memory";
  // With no ELF to refer to, the pc is taken relative to the map's start: 0x60000010 - 0x60000000
  // = 0x10.
  EXPECT_EQ(map_rel_pc(maps.at(2), 0x60000010, process.memory()), 0x10u);
}

// ---- lines ------------------------------------------------------------------

TEST(BuildIdLine, ReportsOpenErrorsAndOversizedIds) {
  std::string missing = "/nonexistent/libmissing.so";
  EXPECT_EQ(
      quibra_test::WrittenBy(
          [&](int fd) { return write_build_id_line(nullptr, missing.c_str(), nullptr, fd, true); }),
      "    " + missing + " (BuildId: unknown. OPEN error: errno = 2, errmsg = No such file or directory)\n");

  // The same library with a 65-byte build-id description.
  std::string bytes = ReadFile(Fixture("libfix_debug.so"));
  FileElf f(Fixture("libfix_debug.so"));
  ASSERT_EQ(f.result, 0);
  uint32_t size = 65;
  // The second 32-bit word of an ELF note header is the description length. Only that field
  // changes, so the file keeps its size and remains a valid ELF otherwise.
  memcpy(&bytes[f.elf->build_id.offset + 4], &size, 4);
  std::string patched = quibra_test::TempPath("libid65.so");
  quibra_test::WriteFile(patched, bytes);
  Maps maps("10000000-10001000 r-xp 00000000 08:01 5 " + patched + "\n");
  std::string line = quibra_test::WrittenBy(
      [&](int fd) { return write_build_id_line(nullptr, patched.c_str(), maps.list, fd, false); });
  // rfind with position 0 tests for a prefix. The comparison stops before the modification time,
  // which differs on each run.
  EXPECT_EQ(line.rfind(
                "    " + patched + " (BuildId: unknown. FileSize: " + std::to_string(bytes.size()) + ". ", 0),
            0u)
      << line;
  // The last argument was false, which must suppress the digest even though the name ends in
  // ".so".
  EXPECT_EQ(line.find("MD5"), std::string::npos);
}

TEST(Md5, MatchesTheRfcVectorsAcrossBlockBoundaries) {
  const std::pair<std::string, const char*> vectors[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  for (const auto& [text, want] : vectors) {
    // Splitting feeds the same text in two updates, including empty first and empty second ones;
    // std::min keeps the split inside the empty text. The 80-byte vector halves into 40 and 40, so
    // its second update crosses the 64-byte block edge. The 62-byte one leaves no room for padding
    // and length in its block, so md5_final needs another.
    for (size_t split : {size_t{0}, std::min<size_t>(1, text.size()), text.size() / 2, text.size()}) {
      md5_context c;
      md5_init(&c);
      md5_update(&c, text.data(), split);
      md5_update(&c, text.data() + split, text.size() - split);
      unsigned char digest[16];
      md5_final(&c, digest);
      char hex[33];
      // Each call writes two digits and a terminator, which the next call overwrites. The last one
      // ends at index 32, filling the 33 bytes exactly.
      for (int i = 0; i < 16; ++i) snprintf(hex + 2 * i, 3, "%02x", digest[i]);
      EXPECT_EQ(std::string(hex), want) << text << " split " << split;
    }
  }
}

TEST(StackWords, ShowMapsLibraryNamesAndFunctions) {
  const std::string archive = Fixture("fix_archive.apk");
  const uint32_t thumb = SymbolValue(Fixture("libfix_sep.so"), "fixture_thumb");
  Maps maps("20000000-20001000 r--p 00003000 08:01 5 " + archive + "\n" +
            "20001000-20002000 r-xp 00004000 08:01 5 " + archive + "\n" +
            "30000000-30001000 rw-p 00000000 00:00 0\n"
            "bef00000-bef01000 rw-p 00000000 00:00 0 [stack]\n");
  quibra_test::SnapshotMemory process;
  const uint32_t in_thumb = 0x20000000 + thumb + 6;
  // One word for each kind of row: an address in an unnamed map, one inside a function, one
  // exactly at its start, and a value in no map. The four words end at 0xbef01000, where the stack
  // map ends too.
  process.AddWords(0xbef00ff0, {0x30000010, in_thumb, 0x20000000 + thumb, 7});
  dumper_stack_context context = {process.memory(), maps.list};
  uintptr_t address = 0xbef00ff0;
  // Asks for six words where four can be read. The label 3 appears as "#03" on the first row only.
  std::string text =
      quibra_test::WrittenBy([&](int fd) { return write_stack_words(&context, fd, &address, 6, 3); });
  char want[1024];
  snprintf(want, sizeof want,
           "    #03  bef00ff0  30000010\n"
           "         bef00ff4  %08x  %s!libfix_sep.so (fixture_thumb+6)\n"
           "         bef00ff8  %08x  %s!libfix_sep.so (fixture_thumb)\n"
           "         bef00ffc  00000007\n",
           in_thumb, archive.c_str(), 0x20000000 + thumb, archive.c_str());
  EXPECT_EQ(text, want);
  // The address is advanced by the words printed, not those requested: 0xbef00ff0 + 4 * 4 =
  // 0xbef01000.
  EXPECT_EQ(address, 0xbef01000u) << "only the words that arrived";
  address = 0xbef00ff8;
  // A negative label leaves the number out, so even the first row starts with blanks.
  text = quibra_test::WrittenBy([&](int fd) { return write_stack_words(&context, fd, &address, 1, -1); });
  EXPECT_EQ(text.rfind("         bef00ff8", 0), 0u) << text;
}

}  // namespace
