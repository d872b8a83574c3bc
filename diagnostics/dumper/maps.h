// The crashed process's memory map and the ELF object behind each map.
#pragma once

#include <stdio.h>

#include "dumper.h"
#include "elf_object.h"
#include "memory_object.h"

// Reads "/proc/<pid>/maps" into process->maps, in file order, and makes the
// process memory object. Maps read before a failure are kept. 0 or the
// failure (logged).
int load_maps(dumper_process* process);
// Parses maps lines from stream, appending to *list. 0, 1003.
int maps_parse(FILE* stream, dumper_map** list);
void maps_release(dumper_map* list);

// The first map with start <= address < end, or null.
dumper_map* maps_find(dumper_map* list, uintptr_t address);
// The map's ELF holder, made once (a failure is not retried); null when the
// map has no usable ELF.
dumper_elf_holder* map_get_elf(dumper_map* map, dumper_memory* process);
// pc - start + ELF offset + the holder's load bias (0 without an ELF).
uint64_t map_rel_pc(dumper_map* map, uint64_t pc, dumper_memory* process);

// What the stack and build-id lines need of the process.
struct dumper_stack_context {
  dumper_memory* memory;
  dumper_map* maps;
};

// "    <path> (BuildId: ...)" with size, time and, when asked, the MD5. 0 or
// the write error.
int write_build_id_line(dumper_memory* process, const char* path, dumper_map* map, int fd, bool with_md5);
// count 32-bit stack words at *address, one line each, with the map, the
// library name and the function a word points into; *address advances by 4
// per word. 0 or the write error.
int write_stack_words(const dumper_stack_context* context, int fd, uintptr_t* address, size_t count,
                      int frame_index);
