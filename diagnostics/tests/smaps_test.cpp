// The memory tables from smaps against a Python script written from the
// format apart from the code, byte for byte.
#include "smaps.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "dumper_test_util.h"
#include "torvane/testing/temp_root.h"

using quibra_test::ReadFile;
using quibra_test::WriteFile;

namespace {

struct Counters {
  unsigned pss, shared_clean, shared_dirty, private_clean, private_dirty, swap;
  int swap_pss;  // -1: no "SwapPss:" line
};

// One mapping of an smaps file, with the kernel's usual extra lines.
std::string Mapping(unsigned long start, unsigned long end, const std::string& name, const Counters& c) {
  char head[160];
  snprintf(head, sizeof head, "%08lx-%08lx r-xp 00000000 fd:01 1234", start, end);
  // An unnamed mapping ends its header line right after the inode, with no trailing spaces.
  std::string text = std::string(head) + (name.empty() ? "" : "                       " + name) + "\n";
  auto line = [&](const char* key, unsigned v) {
    text += std::string(key) + " " + std::to_string(v) + " kB\n";
  };
  // Size follows from the address range: 0x4000 bytes give 16 kB. The padding is part of the key
  // strings, which are equally long, so the values start in one column.
  line("Size:          ", static_cast<unsigned>((end - start) / 1024));
  line("Rss:           ", c.pss + c.private_clean);
  line("Pss:           ", c.pss);
  line("Shared_Clean:  ", c.shared_clean);
  line("Shared_Dirty:  ", c.shared_dirty);
  line("Private_Clean: ", c.private_clean);
  line("Private_Dirty: ", c.private_dirty);
  line("Referenced:    ", 4);
  line("Anonymous:     ", 0);
  line("Swap:          ", c.swap);
  // A SwapPss of 0 still writes the line. Only a negative value leaves it out, so "zero" and "not
  // reported" are distinct inputs.
  if (c.swap_pss >= 0) line("SwapPss:       ", static_cast<unsigned>(c.swap_pss));
  text += "VmFlags: rd ex mr mw me\n";
  return text;
}

// A mapping per classification rule (and per named sub-rule), with
// counters that differ per row.
std::string EveryRule(bool swap_pss) {
  // The last three names are barely longer than their extension, or are nothing but the extension,
  // so a suffix match is tried at its shortest lengths.
  const char* const names[] = {
      "[heap]",
      "[anon:libc_malloc]",
      "[stack]",
      "[stack:1234]",
      "/system/lib/libc.so",
      "/system/framework/core.jar",
      "/data/app/base.apk",
      "/system/fonts/Roboto.ttf",
      "/data/dalvik-cache/classes.dex",
      "/data/app/oat/base.odex",
      "/system/framework/boot.vdex",
      "/data/app/oat/base.vdex",
      "/system/framework/arm/boot.oat",
      "/system/framework/arm/boot-framework.art",
      "/data/dalvik-cache/app.art",
      "/data/misc/apexdata@boot.art",
      "/dev/kgsl-3d0",
      "/dev/ashmem/dalvik-LinearAlloc",
      "/dev/ashmem/dalvik-alloc space",
      "/dev/ashmem/dalvik-main space (region space)",
      "/dev/ashmem/dalvik-large object space",
      "/dev/ashmem/dalvik-free list large object space",
      "/dev/ashmem/dalvik-non moving space",
      "/dev/ashmem/dalvik-zygote space",
      "/dev/ashmem/dalvik-indirect ref table",
      "/dev/ashmem/dalvik-jit-code-cache",
      "/dev/ashmem/dalvik-data-code-cache",
      "/dev/ashmem/dalvik-CompilerMetadata",
      "/dev/ashmem/dalvik-card table",
      "/dev/ashmem/CursorWindow: /data/db",
      "/dev/ashmem/libc malloc",
      "/dev/ashmem/shared",
      "/dev/binder",
      "[anon:scudo:primary]",
      "/vendor/etc/config.bin",
      "[vdso]",
      "",
      "a.so",
      "x.jar",
      ".dex",
  };
  std::string text;
  unsigned long at = 0x10000000;
  unsigned i = 1;
  for (const char* name : names) {
    // Row 1 gets Pss 20, shared 3 and 1, private 2 and 5; row 2 gets twice that, so a mapping put
    // in the wrong category changes the sums. Swap and SwapPss cycle with different periods: row 3
    // has 0 and 3, row 4 has 1 and 0, which shows up a reader that takes one for the other.
    text += Mapping(at, at + 0x4000, name,
                    {20 * i, 3 * i, i, 2 * i, 5 * i, i % 3, swap_pss ? static_cast<int>(i % 4) : -1});
    at += 0x10000;  // gaps: an unnamed mapping here is not a library's tail
    ++i;
  }
  return text;
}

// A failing script is reported with its output but does not stop the test; the comparison that
// follows then runs on whatever was printed.
std::string Oracle(const std::string& path) {
  auto [rc, out] = quibra_test::RunHostTool(QUIBRA_PYTHON, {QUIBRA_TESTS_DIR "/smaps_oracle.py", path});
  EXPECT_EQ(rc, 0) << out;
  return out;
}

// Runs the reader and the table writer in turn and returns the written bytes, so both are under
// test in one comparison.
std::string Ours(const std::string& path, const std::string& dir) {
  smaps_stats stats;
  EXPECT_EQ(read_smaps_file(path.c_str(), &stats), 0);
  std::string out = dir + "/tables";
  // Cases in one test share this file name, so O_TRUNC is needed: without it a shorter table would
  // keep the tail of a longer one before it.
  int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  EXPECT_EQ(write_smaps_tables(fd, &stats), 0);
  close(fd);
  return ReadFile(out);
}

// Addresses carry meaning in the unnamed case: 0x3000 starts exactly where libm.so ends, 0x5000
// comes after a gap, and 0x7000 touches a mapping that is not a library. The low-Pss case has 5 kB
// against 8 + 4 private, where an unsigned subtraction would wrap.
TEST(Smaps, TablesEqualThePythonOracle) {
  torvane::testing::TempRoot root;
  // Private pages come to 12 kB and shared ones to 32, so the Pss of 40 leaves 28 to share out,
  // less than one whole share. SwapPss is 0 here, so its line is present.
  const Counters library{40, 30, 2, 8, 4, 0, 0};
  const struct {
    const char* what;
    std::string smaps;
  } cases[] = {
      {"every rule, SwapPss", EveryRule(true)},
      {"every rule, no SwapPss lines", EveryRule(false)},
      {"empty file", ""},
      {"deleted library keeps its class",
       Mapping(0x1000, 0x3000, "/data/app/lib/libgame.so (deleted)", library) +
           Mapping(0x8000, 0x9000, "/data/old.odex (deleted)", library)},
      {"unnamed right after a library, and elsewhere",
       Mapping(0x1000, 0x3000, "/system/lib/libm.so", library) + Mapping(0x3000, 0x4000, "", library) +
           Mapping(0x5000, 0x6000, "", library) + Mapping(0x6000, 0x7000, "[anon:x]", library) +
           Mapping(0x7000, 0x8000, "", library)},
      {"Pss below the private pages", Mapping(0x1000, 0x3000, "/system/lib/libz.so", {5, 30, 2, 8, 4, 0, 0}) +
                                          Mapping(0x4000, 0x5000, "[heap]", {1, 0, 0, 6, 9, 0, 0})},
      {"large counters", Mapping(0x1000, 0x3000, "/system/lib/libbig.so", {4000000, 3999999, 1, 1, 0, 7, 3})},
  };
  for (const auto& c : cases) {
    std::string path = root.path() + "/smaps";
    WriteFile(path, c.smaps);
    EXPECT_EQ(Ours(path, root.path()), Oracle(path)) << c.what;
  }
}

// The live data is copied to a file first. /proc/self means whichever process opens it, so the
// script would otherwise read its own mappings, and this process's counters could change between
// two reads.
TEST(Smaps, ALiveSmapsEqualsThePythonOracle) {
  torvane::testing::TempRoot root;
  std::string path = root.path() + "/smaps";
  WriteFile(path, ReadFile("/proc/self/smaps"));
  // Two empty inputs would compare equal and prove nothing, so an unreadable or empty smaps stops
  // the test here.
  ASSERT_FALSE(ReadFile(path).empty());
  EXPECT_EQ(Ours(path, root.path()), Oracle(path));
}

TEST(Smaps, EmptyFileGivesZeroRowsForTheThreeFixedCategories) {
  torvane::testing::TempRoot root;
  std::string path = root.path() + "/smaps";
  WriteFile(path, "");
  std::string tables = Ours(path, root.path());
  auto lines = quibra_test::Lines(tables);
  // Four heading lines come before the rows, so the rows sit at indexes 4 to 7. The assertion must
  // stop the test, since the lines below index without a check.
  ASSERT_GE(lines.size(), 8u);
  EXPECT_EQ(lines[1].substr(lines[1].size() - 4), "Swap");
  // The label is right-aligned in 13 columns and seven values follow in 9 columns each; spaces
  // count in these comparisons.
  EXPECT_EQ(lines[4], "  Native Heap        0        0        0        0        0        0        0");
  EXPECT_EQ(lines[5], "  Dalvik Heap        0        0        0        0        0        0        0");
  EXPECT_EQ(lines[6], "      Unknown        0        0        0        0        0        0        0");
  EXPECT_EQ(lines[7], "        TOTAL        0        0        0        0        0        0        0");
}

// The expected value is private clean plus a whole-number share times shared clean, the share
// being (Pss - private) / shared. In the second row that is 8 + 2 * 30 = 68. A fractional share
// would turn the first row into 8 + 0.875 * 30, about 34 instead of 8. With nothing shared the
// divisor is 0, and the result must be just private clean.
TEST(Smaps, SwappablePss) {
  const struct {
    size_t pss, private_clean, private_dirty, shared_clean, shared_dirty, swappable;
  } cases[] = {
      {40, 8, 4, 30, 2, 8},            // proportion (40 - 12) / 32 = 0: private clean only
      {100, 8, 4, 30, 2, 8 + 2 * 30},  // (100 - 12) / 32 = 2
      {12, 8, 4, 30, 2, 8},
      {5, 8, 4, 30, 2, 8},               // Pss below the private pages: no sharing, no wrap
      {50, 0, 0, 0, 0, 0},               // nothing shared
      {SIZE_MAX, 0, 0, 1, 0, SIZE_MAX},  // the product saturates at the counter's range
  };
  for (const auto& c : cases) {
    EXPECT_EQ(smaps_swappable_pss(c.pss, c.private_clean, c.private_dirty, c.shared_clean, c.shared_dirty),
              c.swappable)
        << c.pss;
  }
  // Failure comes back as the positive errno value itself, not as -1 with errno set.
  smaps_stats stats;
  EXPECT_EQ(read_smaps_file("/nonexistent/smaps", &stats), ENOENT);
}

}  // namespace
