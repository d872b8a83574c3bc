// The build-id line of a mapped file and the stack-word lines.

#include <errno.h>
#include <fcntl.h>
#include <inttypes.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "maps.h"
#include "md5.h"

namespace {

// A text built in a fixed buffer; what does not fit is cut.
template <size_t N>
struct Line {
  char text[N];
  size_t length = 0;
  Line() { text[0] = '\0'; }
  void Add(const char* format, ...) __attribute__((format(printf, 2, 3))) {
    // length stays at most N - 1, the place of the terminating zero; once there, further additions
    // are ignored.
    if (length + 1 >= N) return;
    va_list args;
    va_start(args, format);
    int n = safe_vsnprintf(text + length, N - length, format, args);
    va_end(args);
    // The formatter returns the length the whole text would need, so the sum is clamped: with N =
    // 512, length 500 and n = 40 it becomes 511, not 540.
    if (n > 0) length = length + static_cast<size_t>(n) < N - 1 ? length + static_cast<size_t>(n) : N - 1;
  }
};

// Appends the build id in hex from the ELF note, or "unknown" when there is no ELF, the note is
// too short or a read fails.
void AddBuildId(Line<1024>* line, dumper_map* map) {
  dumper_elf* elf = map != nullptr && map->elf != nullptr ? map->elf->elf : nullptr;
  if (elf != nullptr && elf->build_id.size >= 12) {
    uint32_t note[3];  // name size, description size, type
    // The size comes from the file and must fit id.
    if (memory_read_exact(elf->memory, elf->build_id.offset, note, sizeof note) == 0 && note[1] >= 1 &&
        note[1] <= 64) {
      unsigned char id[64];
      // The description follows the 12-byte header and the name padded to four bytes: a name of 4
      // puts it at 16, a name of 5 at 20.
      uint64_t at = uint64_t{elf->build_id.offset} + 12 + ((uint64_t{note[0]} + 3) & ~uint64_t{3});
      if (memory_read_exact(elf->memory, at, id, note[1]) == 0) {
        for (uint32_t i = 0; i < note[1]; ++i) line->Add("%02hhx", id[i]);
        return;
      }
    }
  }
  line->Add("unknown");
}

bool EndsWith(const char* text, size_t length, const char* suffix) {
  size_t n = strlen(suffix);
  return length >= n && memcmp(text + length - n, suffix, n) == 0;
}

// Closes the parenthesis opened by write_build_id_line and ends the line, so nothing may be added
// afterwards.
void AddError(Line<1024>* line, const char* what, int error) {
  line->Add(". %s error: errno = %d, errmsg = %s)\n", what, error, strerror(error));
}

}  // namespace

int write_build_id_line(dumper_memory* process, const char* path, dumper_map* map, int fd, bool with_md5) {
  Line<1024> line;
  line.Add("    %s (BuildId: ", path);
  // Called for its effect: AddBuildId reads map->elf and does not load it.
  if (map != nullptr) map_get_elf(map, process);
  AddBuildId(&line, map);
  int file;
  do {
    file = open(path, O_RDONLY | O_CLOEXEC);
  } while (file < 0 && errno == EINTR);
  struct stat st;
  if (file < 0) {
    AddError(&line, "OPEN", errno);
    return write_string(fd, line.text);
  }
  if (fstat(file, &st) != 0) {
    // errno is taken before close, which could overwrite it.
    AddError(&line, "FSTAT", errno);
    close(file);
    return write_string(fd, line.text);
  }
  line.Add(". FileSize: %ld", static_cast<long>(st.st_size));
  struct tm tm;
  if (localtime_r(&st.st_mtim.tv_sec, &tm) != nullptr) {
    long offset = tm.tm_gmtoff;
    long magnitude = offset < 0 ? -offset : offset;
    line.Add(". LastModified: %04d-%02d-%02dT%02d:%02d:%02d.%03ld%c%02ld%02ld", tm.tm_year + 1900,
             tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
             static_cast<long>(st.st_mtim.tv_nsec / 1000000), offset >= 0 ? '+' : '-', magnitude / 3600,
             (magnitude % 3600) / 60);
  } else {
    line.Add(". LastModified: %s", "unknown");
  }
  const size_t length = strlen(path);
  // An empty file is left out because mmap refuses a length of 0. The 13 asks for at least one
  // character after the 12 of "/system/bin/".
  if (with_md5 && length >= 4 && st.st_size > 0 &&
      (EndsWith(path, length, ".so") || (length >= 13 && strncmp(path, "/system/bin/", 12) == 0))) {
    void* data = mmap(nullptr, static_cast<size_t>(st.st_size), PROT_READ, MAP_PRIVATE, file, 0);
    if (data == MAP_FAILED) {
      AddError(&line, "MMAP", errno);
      close(file);
      return write_string(fd, line.text);
    }
    unsigned char digest[16];
    md5_digest(data, static_cast<size_t>(st.st_size), digest);
    munmap(data, static_cast<size_t>(st.st_size));
    line.Add(". MD5: ");
    for (unsigned char b : digest) line.Add("%02hhx", b);
  }
  line.Add(")\n");
  close(file);
  return write_string(fd, line.text);
}

// Writes one line per stack word and moves *address past each word written, so that a following
// call can continue there. Memory that ends early is not an error: the lines so far stand and the
// result is 0.
int write_stack_words(const dumper_stack_context* context, int fd, uintptr_t* address, size_t count,
                      int frame_index) {
  if (count == 0) return 0;
  uint32_t words[64];
  size_t done = 0;
  while (done < count) {
    size_t n = count - done < 64 ? count - done : 64;
    // Whole words only; the division drops a partly read last one.
    size_t got = memory_read(context->memory, *address, words, n * sizeof(uint32_t)) / sizeof(uint32_t);
    for (size_t i = 0; i < got; ++i) {
      Line<512> line;
      // The frame number marks just the first word of the call; the rest, or a call with a
      // negative index, get blanks of similar width.
      if (frame_index >= 0 && done + i == 0) {
        line.Add("    #%02d  ", frame_index);
      } else {
        line.Add("         ");
      }
      line.Add("%08" PRIxPTR "  %08x", *address, words[i]);
      // Any word may be an address, so each is looked up, and one inside a named map gets the
      // map's name and, if found, its symbol.
      dumper_map* map = maps_find(context->maps, words[i]);
      if (map != nullptr && map->name != nullptr && map->name[0] != '\0') {
        line.Add("  %s", map->name);
        dumper_elf_holder* holder = map_get_elf(map, context->memory);
        if (holder != nullptr) {
          const char* soname = elf_read_soname(holder->elf);
          // An ELF that starts inside a larger file is told apart by its own soname after the
          // file's name.
          if (map->elf_start_offset != 0 && soname[0] != '\0') line.Add("!%s", soname);
          char* name = nullptr;
          uint64_t offset = 0;
          if (elf_lookup_symbol(holder, map_rel_pc(map, words[i], context->memory), &name, &offset) == 0) {
            if (offset != 0) {
              line.Add(" (%s+%zu)", name, static_cast<size_t>(offset));
            } else {
              line.Add(" (%s)", name);
            }
          }
          // Still null if the lookup left it alone, which free accepts.
          free(name);
        }
      }
      line.Add("\n");
      if (int r = write_string(fd, line.text); r != 0) return r;
      *address += 4;
    }
    // A short read means the following words cannot be read either.
    if (got < n) break;
    done += n;
  }
  return 0;
}
