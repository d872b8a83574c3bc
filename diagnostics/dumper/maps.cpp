// The memory map: parsing "/proc/<pid>/maps" and finding the ELF file behind
// a map (the file itself, a library inside a larger file, or the process's
// own mapped bytes).

#include "maps.h"

#include <errno.h>
#include <fcntl.h>
#include <inttypes.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

// Turns the text of a process's maps into a doubly linked list and, on request, attaches an ELF
// object to an entry. Parsing fills addresses, offset, flags and name; the ELF is opened later, by
// the first map_get_elf call, which tries the named file, then the preceding map of that file,
// then the process's own bytes. That search also sets elf_offset and elf_start_offset, which
// map_rel_pc needs to turn a pc into an ELF-relative one. The list owns its names and holders, and
// maps_release frees them.
int maps_parse(FILE* stream, dumper_map** list) {
  dumper_map* last = *list;
  while (last != nullptr && last->next != nullptr) last = last->next;
  char line[512];
  while (fgets(line, sizeof line, stream) != nullptr) {
    size_t length = strlen(line);
    if (length > 0 && line[length - 1] != '\n') {
      // The rest of an overlong line is not a line of its own.
      int c;
      while ((c = fgetc(stream)) != EOF && c != '\n') {
      }
    }
    uintptr_t start, end, offset;
    char perms[5];
    int used = 0;
    // %n is not counted in the return value, so a full match gives 4. If the device or inode field
    // fails to match, the count is still 4 but used stays 0, which is why both are tested.
    if (sscanf(line, "%" SCNxPTR "-%" SCNxPTR " %4s %" SCNxPTR " %*x:%*x %*d%n", &start, &end, perms, &offset,
               &used) != 4 ||
        used == 0)
      continue;
    char* name = trim_whitespace(line + used);
    auto* map = static_cast<dumper_map*>(calloc(1, sizeof(dumper_map)));
    // Anonymous maps have no text after the inode, so their name stays null and later code has to
    // test for that.
    if (map != nullptr && name[0] != '\0') {
      map->name = strdup(name);
      if (map->name == nullptr) {
        free(map);
        map = nullptr;
      }
    }
    if (map == nullptr) {
      DUMPER_LOG(ANDROID_LOG_ERROR, "PROCESS: create maps failed, errno=%d", DUMPER_ERR_NOMEM);
      return DUMPER_ERR_NOMEM;
    }
    map->start = start;
    map->end = end;
    map->offset = offset;
    if (perms[0] == 'r') map->flags |= MAP_FLAG_READ;
    // The earlier characters are tested first because %4s may store fewer than three, and the
    // bytes after the terminator are not set.
    if (perms[0] != '\0' && perms[1] == 'w') map->flags |= MAP_FLAG_WRITE;
    if (perms[0] != '\0' && perms[1] != '\0' && perms[2] == 'x') map->flags |= MAP_FLAG_EXEC;
    // "/dev/binder" gets the device flag, "/dev/ashmem/x" does not. map_get_elf never opens or
    // reads a flagged map.
    if (strncmp(name, "/dev/", 5) == 0 && strncmp(name + 5, "ashmem/", 7) != 0) map->flags |= MAP_FLAG_DEVICE;
    map->previous = last;
    (last != nullptr ? last->next : *list) = map;
    last = map;
  }
  return 0;
}

int load_maps(dumper_process* process) {
  if (process->memory == nullptr) process->memory = process_memory_create(process->pid);
  char path[64];
  snprintf(path, sizeof path, "/proc/%d/maps", process->pid);
  FILE* stream = fopen(path, "re");
  if (stream == nullptr) {
    int r = dumper_errno();
    DUMPER_LOG(ANDROID_LOG_ERROR, "PROCESS: create maps failed, errno=%d", r);
    return r;
  }
  int r = maps_parse(stream, &process->maps);
  fclose(stream);
  return r;
}

namespace {

void ReleaseHolder(dumper_elf_holder* holder) {
  if (holder == nullptr) return;
  if (holder->inner != nullptr) {
    // The memory pointer is fetched before inner is released, since inner must not be touched
    // afterwards. Each ELF goes before the memory it reads from. holder->process is only borrowed
    // and is left alone.
    dumper_memory* inner_memory = holder->inner->memory;
    elf_release(holder->inner);
    memory_release(inner_memory);
  }
  elf_release(holder->elf);
  memory_release(holder->memory);
  free(holder);
}

// The file behind a map as a window holding its ELF: sets the map's ELF
// offsets. 0 and the window; 1008 when no ELF is found; another code.
int OpenWindow(dumper_map* map, int fd, uint64_t file_size, dumper_memory** window) {
  uint64_t elf_size = 0;
  const uint64_t size = map->end - map->start;
  // A map at file offset 0 needs no ELF offsets: its start is also the start of the file.
  if (map->offset == 0) {
    if (int r = file_window_create(fd, file_size, 0, kAllOfFile, window); r != 0) return r;
    return elf_has_header(*window, &elf_size) ? 0 : DUMPER_ERR_NOT_ELF;
  }
  if (int r = file_window_create(fd, file_size, map->offset, size, window); r != 0) return r;
  if (elf_has_header(*window, &elf_size)) {
    // A library inside a larger file, its header at the map's offset.
    map->elf_start_offset = static_cast<uint32_t>(map->offset);
    // The map may cover only the first part of the library, so the window is widened to the size
    // the header gives. If that fails, the smaller window stays in use.
    if (elf_size > size) {
      dumper_memory* larger = nullptr;
      if (file_window_create(fd, file_size, map->offset, elf_size, &larger) == 0) {
        memory_release(*window);
        *window = larger;
      }
    }
    return 0;
  }
  memory_release(*window);
  *window = nullptr;
  // No header at the map's offset: this may be a later segment of an ordinary ELF file. With a
  // header at file offset 0 and a map offset of 0x2000, the map starts 0x2000 into the ELF.
  if (int r = file_window_create(fd, file_size, 0, kAllOfFile, window); r != 0) return r;
  if (elf_has_header(*window, &elf_size)) {
    map->elf_offset = static_cast<uint32_t>(map->offset);
    return 0;
  }
  memory_release(*window);
  *window = nullptr;
  return DUMPER_ERR_NOT_ELF;
}

// The previous, read-only map of the same file holds the header of a library
// inside a larger file: the two-map case.
int OpenThroughPrevious(dumper_map* map, const dumper_map* previous, int fd, uint64_t file_size,
                        dumper_memory** window) {
  // The flags must equal read exactly, so a writable or executable predecessor does not qualify.
  // The name comparison relies on map->name being non-null, which map_get_elf has checked.
  if (previous == nullptr || previous->flags != MAP_FLAG_READ || previous->offset >= map->offset ||
      previous->name == nullptr || strcmp(previous->name, map->name) != 0)
    return DUMPER_ERR_NOT_ELF;
  const uint64_t size = previous->end - previous->start;
  if (int r = file_window_create(fd, file_size, previous->offset, size, window); r != 0) return r;
  uint64_t elf_size = 0;
  // The ELF has to reach beyond the previous map, otherwise this map cannot be a part of it.
  bool ok = elf_has_header(*window, &elf_size) && elf_size > size;
  memory_release(*window);
  *window = nullptr;
  if (!ok) return DUMPER_ERR_NOT_ELF;
  if (int r = file_window_create(fd, file_size, previous->offset, elf_size, window); r != 0) return r;
  // With the previous map at file offset 0x5000 and this one at 0x7000, the ELF starts at 0x5000
  // and this map lies 0x2000 into it.
  map->elf_offset = static_cast<uint32_t>(map->offset - previous->offset);
  map->elf_start_offset = static_cast<uint32_t>(previous->offset);
  return 0;
}

}  // namespace

void maps_release(dumper_map* list) {
  while (list != nullptr) {
    dumper_map* next = list->next;
    ReleaseHolder(list->elf);
    free(list->name);
    free(list);
    list = next;
  }
}

dumper_map* maps_find(dumper_map* list, uintptr_t address) {
  for (dumper_map* m = list; m != nullptr; m = m->next)
    if (m->start <= address && address < m->end) return m;
  return nullptr;
}

dumper_elf_holder* map_get_elf(dumper_map* map, dumper_memory* process) {
  if (map->elf != nullptr) return map->elf;
  if (map->elf_tried) return nullptr;
  // Set before any work, so that each failing return below is remembered and later calls do not
  // open the file again.
  map->elf_tried = true;
  if (map->start >= map->end || (map->flags & MAP_FLAG_DEVICE) != 0) return nullptr;

  dumper_memory* memory = nullptr;
  if (map->name != nullptr && map->name[0] != '\0') {
    int fd;
    do {
      fd = open(map->name, O_RDONLY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    struct stat st;
    if (fd >= 0 && fstat(fd, &st) == 0) {
      const uint64_t file_size = static_cast<uint64_t>(st.st_size);
      if (OpenWindow(map, fd, file_size, &memory) == DUMPER_ERR_NOT_ELF)
        OpenThroughPrevious(map, map->previous, fd, file_size, &memory);
    }
    // A window keeps its mapping without the descriptor.
    if (fd >= 0) close(fd);
  }
  if (memory == nullptr) {
    // The range read from the process begins at the map's own start, so both offsets have to be 0
    // to match it.
    map->elf_offset = 0;
    map->elf_start_offset = 0;
    if ((map->flags & MAP_FLAG_READ) == 0) return nullptr;
    memory = remote_range_create(process, map->start, map->end - map->start);
    if (memory == nullptr) return nullptr;
  }
  dumper_elf* elf = nullptr;
  auto* holder = static_cast<dumper_elf_holder*>(calloc(1, sizeof(dumper_elf_holder)));
  // elf_find_sections runs only if the holder was allocated. On either failure the window is given
  // back and the offsets are cleared, so map_rel_pc adds nothing from a rejected ELF.
  if (holder == nullptr || elf_find_sections(memory, process, &elf) != 0) {
    free(holder);
    memory_release(memory);
    map->elf_offset = 0;
    map->elf_start_offset = 0;
    return nullptr;
  }
  holder->process = process;
  holder->memory = memory;
  holder->elf = elf;
  holder->load_bias = elf->load_bias;
  map->elf = holder;
  return holder;
}

uint64_t map_rel_pc(dumper_map* map, uint64_t pc, dumper_memory* process) {
  // This call must come before elf_offset is read, because it is what sets it. With start 0x7000,
  // elf_offset 0x2000 and bias 0, pc 0x7123 becomes 0x2123.
  dumper_elf_holder* holder = map_get_elf(map, process);
  return pc - map->start + map->elf_offset + (holder != nullptr ? holder->load_bias : 0);
}
