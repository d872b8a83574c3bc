// The memory summary of the crashed process from its smaps file: every
// mapping sorted into 17 main categories (and managed-runtime mappings into
// 14 detail categories), printed as three tables.
#pragma once

#include "dumper.h"

inline constexpr int kSmapsCategories = 31;
inline constexpr int kSmapsMainCategories = 17;

// Counters in kB.
struct smaps_counters {
  size_t pss;
  size_t swappable_pss;
  size_t private_dirty;
  size_t shared_dirty;
  size_t private_clean;
  size_t shared_clean;
  size_t swap;
  size_t swap_pss;
};

struct smaps_stats {
  smaps_counters categories[kSmapsCategories];
  bool has_swap_pss;  // some mapping reported "SwapPss:"
};

// Reads "/proc/<pid>/smaps". 0, or errno (1001) when it cannot be opened.
int read_smaps(pid_t pid, smaps_stats* stats);
int read_smaps_file(const char* path, smaps_stats* stats);
// The three tables into fd with write_format. 0 or the first write error.
int write_smaps_tables(int fd, const smaps_stats* stats);

// The swappable part of a mapping's Pss, in kB.
size_t smaps_swappable_pss(size_t pss, size_t private_clean, size_t private_dirty, size_t shared_clean,
                           size_t shared_dirty);
