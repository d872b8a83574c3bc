/*
 * Turns a process's smaps text into memory counters per category and prints them as tables.
 * read_smaps_file keeps one mapping open at a time: a header line finishes the previous mapping
 * and opens the next, and the counter lines that follow fill it in, so the last one is finished
 * after the loop. Finish picks the category from the mapping's name and adds the counters there,
 * and for some mappings to a detail category as well. write_smaps_tables therefore sums the main
 * categories alone, or those amounts would count twice.
 */
#include "smaps.h"

#include <errno.h>
#include <fcntl.h>
#include <inttypes.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <initializer_list>

namespace {

// Indexed by Category, so this list and the enum must change together.
const char* const kCategoryNames[kSmapsCategories] = {
    "Native Heap",  "Dalvik Heap",  "Dalvik Other", "Stack",     "Cursor",
    "Ashmem",       "Gfx dev",      "Other dev",    ".so mmap",  ".jar mmap",
    ".apk mmap",    ".ttf mmap",    ".dex mmap",    ".oat mmap", ".art mmap",
    "Other mmap",   "Unknown",      ".Heap",        ".LOS",      ".Zygote",
    ".NonMoving",   ".LinearAlloc", ".GC",          ".JITCache", ".CompilerMetadata",
    ".IndirectRef", ".Boot vdex",   ".App dex",     ".App vdex", ".App art",
    ".Boot art",
};

// Values 0 to 16 are main categories and 17 to 30 are details; the tables split at
// kSmapsMainCategories. kSo to kOat must also stay adjacent, because the summary adds them up as
// one range.
enum Category {
  kNativeHeap = 0,
  kDalvikHeap = 1,
  kDalvikOther = 2,
  kStack = 3,
  kCursor = 4,
  kAshmem = 5,
  kGfxDev = 6,
  kOtherDev = 7,
  kSo = 8,
  kJar = 9,
  kApk = 10,
  kTtf = 11,
  kDex = 12,
  kOat = 13,
  kArt = 14,
  kOtherMmap = 15,
  kUnknown = 16,
  kHeap = 17,
  kLos = 18,
  kZygote = 19,
  kNonMoving = 20,
  kLinearAlloc = 21,
  kGc = 22,
  kJitCache = 23,
  kCompilerMetadata = 24,
  kIndirectRef = 25,
  kBootVdex = 26,
  kAppDex = 27,
  kAppVdex = 28,
  kAppArt = 29,
  kBootArt = 30,
  kNone = -1,
};

// swappable decides whether Finish works out a swappable Pss for the mapping or leaves it at 0.
struct Classification {
  int main;
  int detail;  // kNone when there is none
  bool swappable;
};

bool StartsWith(const char* s, const char* prefix) { return strncmp(s, prefix, strlen(prefix)) == 0; }

// len must be the full length of s, as strcmp compares up to the terminator.
bool EndsWith(const char* s, size_t len, const char* suffix) {
  size_t n = strlen(suffix);
  return len >= n && strcmp(s + len - n, suffix) == 0;
}

bool IsBoot(const char* name) { return strstr(name, "@boot") != nullptr || strstr(name, "/boot") != nullptr; }

// Goes from specific prefixes to general ones: "/dev/ashmem" would also match the dalvik,
// CursorWindow and libc malloc names, so it has to be tested after them.
Classification ClassifyDevice(const char* name) {
  if (StartsWith(name, "/dev/kgsl-3d0")) return {kGfxDev, kNone, false};
  if (StartsWith(name, "/dev/ashmem/dalvik-")) {
    static const struct {
      const char* prefix;
      int main, detail;
    } kDalvik[] = {
        {"/dev/ashmem/dalvik-LinearAlloc", kDalvikOther, kLinearAlloc},
        {"/dev/ashmem/dalvik-alloc space", kDalvikHeap, kHeap},
        {"/dev/ashmem/dalvik-main space", kDalvikHeap, kHeap},
        {"/dev/ashmem/dalvik-large object space", kDalvikHeap, kLos},
        {"/dev/ashmem/dalvik-free list large object space", kDalvikHeap, kLos},
        {"/dev/ashmem/dalvik-non moving space", kDalvikHeap, kNonMoving},
        {"/dev/ashmem/dalvik-zygote space", kDalvikHeap, kZygote},
        {"/dev/ashmem/dalvik-indirect ref", kDalvikOther, kIndirectRef},
        {"/dev/ashmem/dalvik-jit-code-cache", kDalvikOther, kJitCache},
        {"/dev/ashmem/dalvik-data-code-cache", kDalvikOther, kJitCache},
        {"/dev/ashmem/dalvik-CompilerMetadata", kDalvikOther, kCompilerMetadata},
    };
    for (const auto& d : kDalvik) {
      if (StartsWith(name, d.prefix)) return {d.main, d.detail, false};
    }
    // A dalvik region that no table entry names is counted under kGc.
    return {kDalvikOther, kGc, false};
  }
  if (StartsWith(name, "/dev/ashmem/CursorWindow")) return {kCursor, kNone, false};
  if (StartsWith(name, "/dev/ashmem/libc malloc")) return {kNativeHeap, kNone, false};
  if (StartsWith(name, "/dev/ashmem")) return {kAshmem, kNone, false};
  return {kOtherDev, kNone, false};
}

// The first rule that matches; an unnamed mapping right after the end of a
// ".so" mapping is that library's zero-fill part.
Classification Classify(const char* name, bool follows_so) {
  size_t len = strlen(name);
  if (StartsWith(name, "[heap]") || StartsWith(name, "[anon:libc_malloc]"))
    return {kNativeHeap, kNone, false};
  if (StartsWith(name, "[stack")) return {kStack, kNone, false};
  // The length tests demand something before the suffix, so a mapping named just ".so" isn't taken
  // for a library.
  if (len > 3 && EndsWith(name, len, ".so")) return {kSo, kNone, true};
  if (len > 4 && EndsWith(name, len, ".jar")) return {kJar, kNone, true};
  if (len > 4 && EndsWith(name, len, ".apk")) return {kApk, kNone, true};
  if (len > 4 && EndsWith(name, len, ".ttf")) return {kTtf, kNone, true};
  // ".dex" may stand anywhere in the name, which also catches names with text after it. ".odex"
  // needs its own test because it doesn't contain ".dex".
  if ((len > 4 && strstr(name, ".dex") != nullptr) || (len > 5 && EndsWith(name, len, ".odex"))) {
    return {kDex, kAppDex, true};
  }
  if (len > 5 && EndsWith(name, len, ".vdex")) return {kDex, IsBoot(name) ? kBootVdex : kAppVdex, true};
  if (len > 4 && EndsWith(name, len, ".oat")) return {kOat, kNone, true};
  if (len > 4 && EndsWith(name, len, ".art")) return {kArt, IsBoot(name) ? kBootArt : kAppArt, true};
  // Tested after the suffixes, so a file under /dev/ that ends in ".jar" still counts as a jar.
  if (StartsWith(name, "/dev/")) return ClassifyDevice(name);
  if (StartsWith(name, "[anon:")) return {kUnknown, kNone, false};
  if (len > 0) return {kOtherMmap, kNone, false};
  return {follows_so ? kSo : kUnknown, kNone, false};
}

// One mapping while it is read.
struct Mapping {
  // False until the first header line has been read; start, end and name mean nothing before that.
  bool open = false;
  uintptr_t start = 0, end = 0;
  char name[1024];
  smaps_counters counters{};
};

void Add(smaps_counters& to, const smaps_counters& v) {
  to.pss += v.pss;
  to.swappable_pss += v.swappable_pss;
  to.private_dirty += v.private_dirty;
  to.shared_dirty += v.shared_dirty;
  to.private_clean += v.private_clean;
  to.shared_clean += v.shared_clean;
  to.swap += v.swap;
  to.swap_pss += v.swap_pss;
}

// Ends a mapping: classifies it and adds its counters. Updates the state
// that the next unnamed mapping needs.
void Finish(Mapping& m, smaps_stats* stats, uintptr_t* previous_end, int* previous_main) {
  if (!m.open) return;
  // A zero-fill part is itself recorded as kSo, so the rule chains: after a library ending at
  // 0x5000, unnamed mappings 0x5000-0x6000 and 0x6000-0x7000 both count as kSo. A gap between the
  // addresses breaks the chain.
  Classification c = Classify(m.name, m.start == *previous_end && *previous_main == kSo);
  smaps_counters& v = m.counters;
  // The arguments are all size_t and in a different order from the struct's fields, so the
  // compiler won't notice two of them swapped.
  v.swappable_pss = c.swappable && v.pss > 0 ? smaps_swappable_pss(v.pss, v.private_clean, v.private_dirty,
                                                                   v.shared_clean, v.shared_dirty)
                                             : 0;
  Add(stats->categories[c.main], v);
  if (c.detail != kNone &&
      (c.main == kDalvikHeap || c.main == kDalvikOther || c.main == kDex || c.main == kArt)) {
    Add(stats->categories[c.detail], v);
  }
  *previous_end = m.end;
  *previous_main = c.main;
  m.open = false;
}

// "Name:   N kB": sets *out and true when the line is that counter.
bool Counter(const char* line, const char* name, size_t* out) {
  // The name is compared from the start of the line and includes the colon, so "Pss:" doesn't
  // match a "SwapPss:" line and "Swap:" doesn't either.
  size_t n = strlen(name);
  if (strncmp(line, name, n) != 0) return false;
  return sscanf(line + n, " %zu kB", out) == 1;
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

}  // namespace

size_t smaps_swappable_pss(size_t pss, size_t private_clean, size_t private_dirty, size_t shared_clean,
                           size_t shared_dirty) {
  // The platform's usual memory report: an unsigned integer proportion and a
  // single-precision product. A Pss below the private pages shares nothing
  // (the subtraction would wrap).
  size_t shared = shared_clean + shared_dirty;
  // For example, Pss 100 with private clean 20, private dirty 30, shared clean 40 and shared dirty
  // 10 gives (100 - 50) / 50 = 1 and a result of 1 * 40 + 20 = 60. With Pss 90 the integer
  // division gives 0, and only the 20 private clean remain.
  size_t private_pages = private_clean + private_dirty;
  size_t proportion = shared > 0 && pss >= private_pages ? (pss - private_pages) / shared : 0;
  float swappable =
      static_cast<float>(proportion) * static_cast<float>(shared_clean) + static_cast<float>(private_clean);
  // The product stays within the counter's range.
  constexpr float kMax = static_cast<float>(SIZE_MAX);
  // SIZE_MAX as a float rounds up to a power of two that size_t can't hold, and converting a float
  // that large is undefined, so it is capped first.
  if (!(swappable < kMax)) return SIZE_MAX;
  return static_cast<size_t>(swappable);
}

int read_smaps_file(const char* path, smaps_stats* stats) {
  // Done before the file is opened, so the caller finds zeros even when an error is returned.
  memset(stats, 0, sizeof *stats);
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return dumper_errno();
  FILE* in = fdopen(fd, "r");
  if (in == nullptr) {
    int error = dumper_errno();
    // A failed fdopen leaves the descriptor open. Once it succeeds, fclose closes both.
    close(fd);
    return error;
  }
  Mapping m;
  uintptr_t previous_end = 0;
  int previous_main = kNone;
  char line[1024];
  while (fgets(line, sizeof line, in) != nullptr) {
    uintptr_t start, end;
    int consumed = 0;
    // %n and the starred fields don't add to sscanf's result, so 2 means only that both addresses
    // were read. consumed stays 0 unless the line matched through the inode, which is how counter
    // lines are told from headers; it then marks where the name begins.
    if (sscanf(line, "%" SCNxPTR "-%" SCNxPTR " %*s %*x %*x:%*x %*d%n", &start, &end, &consumed) == 2 &&
        consumed > 0) {
      Finish(m, stats, &previous_end, &previous_main);
      m.open = true;
      m.start = start;
      m.end = end;
      m.counters = {};
      const char* name = line + consumed;
      while (IsBlank(*name)) ++name;
      size_t len = strlen(name);
      if (len > 0) --len;  // the newline
      // name is as large as line, so the rest of a line fits with its terminator.
      memcpy(m.name, name, len);
      m.name[len] = '\0';
      // The kernel adds this to the name of a removed file. Cutting it off lets the suffix rules
      // see ".so" or ".apk" again.
      if (EndsWith(m.name, len, " (deleted)")) m.name[len - strlen(" (deleted)")] = '\0';
      continue;
    }
    // Counters before the first header belong to no mapping.
    if (!m.open) continue;
    smaps_counters& v = m.counters;
    if (Counter(line, "Pss:", &v.pss) || Counter(line, "Shared_Clean:", &v.shared_clean) ||
        Counter(line, "Shared_Dirty:", &v.shared_dirty) ||
        Counter(line, "Private_Clean:", &v.private_clean) ||
        Counter(line, "Private_Dirty:", &v.private_dirty) || Counter(line, "Swap:", &v.swap)) {
      continue;
    }
    // One such line is enough to switch the last column of all tables from Swap to SwapPss.
    if (Counter(line, "SwapPss:", &v.swap_pss)) stats->has_swap_pss = true;
  }
  Finish(m, stats, &previous_end, &previous_main);
  fclose(in);
  return 0;
}

int read_smaps(pid_t pid, smaps_stats* stats) {
  char path[64];
  snprintf(path, sizeof path, "/proc/%d/smaps", pid);
  return read_smaps_file(path, stats);
}

namespace {

bool AnyValue(const smaps_counters& c, bool swap_pss) {
  return c.pss != 0 || c.swappable_pss != 0 || c.shared_dirty != 0 || c.private_dirty != 0 ||
         c.shared_clean != 0 || c.private_clean != 0 || (swap_pss ? c.swap_pss : c.swap) != 0;
}

// The columns follow the printed headings, not the order of the struct's fields.
int Row(int fd, const char* name, const smaps_counters& c, bool swap_pss) {
  return write_format(fd, "%13s %8zu %8zu %8zu %8zu %8zu %8zu %8zu\n", name, c.pss, c.swappable_pss,
                      c.shared_dirty, c.private_dirty, c.shared_clean, c.private_clean,
                      swap_pss ? c.swap_pss : c.swap);
}

}  // namespace

int write_smaps_tables(int fd, const smaps_stats* stats) {
  const smaps_counters* c = stats->categories;
  const bool swap_pss = stats->has_swap_pss;
  // The TOTAL row's Pss includes the swapped share, while the rows above it show Pss alone.
  // Without "SwapPss:" lines that share is 0.
  smaps_counters total{};
  for (int i = 0; i < kSmapsMainCategories; ++i) Add(total, c[i]);
  total.pss += total.swap_pss;

  // r carries the first write error through the rest of the function: each later write is skipped
  // once it is non-zero, and it is returned at the end.
  int r = write_format(fd, " Process Details (From: /proc/PID/smaps)\n");
  if (r == 0) {
    r = write_format(fd, "%13s %8s %8s %8s %8s %8s %8s %8s\n", "", "Pss", "Pss", "Shared", "Private",
                     "Shared", "Private", swap_pss ? "SwapPss" : "Swap");
  }
  if (r == 0) {
    r = write_format(fd, "%13s %8s %8s %8s %8s %8s %8s %8s\n", "", "Total", "Clean", "Dirty", "Dirty",
                     "Clean", "Clean", "Dirty");
  }
  if (r == 0) {
    r = write_format(fd, "%13s %8s %8s %8s %8s %8s %8s %8s\n", "", "------", "------", "------", "------",
                     "------", "------", "------");
  }
  for (int i = 0; r == 0 && i < kSmapsMainCategories; ++i) {
    // These three rows are printed even when all zero; the others need at least one non-zero
    // value.
    if (i == kNativeHeap || i == kDalvikHeap || i == kUnknown || AnyValue(c[i], swap_pss)) {
      r = Row(fd, kCategoryNames[i], c[i], swap_pss);
    }
  }
  if (r == 0) r = Row(fd, "TOTAL", total, swap_pss);
  if (r == 0) r = write_format(fd, "-\n Process Dalvik Details (From: /proc/PID/smaps)\n");
  for (int i = kSmapsMainCategories; r == 0 && i < kSmapsCategories; ++i) {
    if (AnyValue(c[i], swap_pss)) r = Row(fd, kCategoryNames[i], c[i], swap_pss);
  }
  if (r == 0) r = write_format(fd, "-\n Process Summary (From: /proc/PID/smaps)\n");
  if (r == 0) r = write_format(fd, "%21s %8s\n", "", "Pss(KB)");
  if (r == 0) r = write_format(fd, "%21s %8s\n", "", "------");

  auto dirty_and_clean = [&](int i) { return c[i].private_dirty + c[i].private_clean; };
  size_t code = 0;
  // Covers .so, .jar, .apk, .ttf, .dex and .oat. The .art mappings are left out here because they
  // go into the Java Heap row.
  for (int i = kSo; i <= kOat; ++i) code += dirty_and_clean(i);
  size_t other = 0;
  for (int i : {kDalvikOther, kCursor, kAshmem, kGfxDev, kOtherDev, kOtherMmap, kUnknown})
    other += dirty_and_clean(i);
  const struct {
    const char* name;
    size_t value;
  } summary[] = {
      {"Java Heap:", c[kDalvikHeap].private_dirty + dirty_and_clean(kArt)},
      {"Native Heap:", c[kNativeHeap].private_dirty},
      {"Code:", code},
      {"Stack:", c[kStack].private_dirty},
      {"Private Other:", other},
      // Never below 0: odd counters (Pss below the private pages) would wrap.
      {"System:", total.pss >= total.private_dirty + total.private_clean
                      ? total.pss - total.private_dirty - total.private_clean
                      : 0},
  };
  for (const auto& row : summary) {
    if (r == 0) r = write_format(fd, "%21s %8zu\n", row.name, row.value);
  }
  if (r == 0) {
    r = write_format(fd, "%21s %8zu %21s %8zu\n", "TOTAL:", total.pss,
                     swap_pss ? "TOTAL SWAP PSS:" : "TOTAL SWAP:", swap_pss ? total.swap_pss : total.swap);
  }
  if (r == 0) r = write_format(fd, "-\n\n");
  return r;
}
