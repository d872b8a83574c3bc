// The ELF object behind a map: a 32-bit little-endian ARM executable or
// shared object, read through a memory object (a file window, the process's
// own mapped bytes, or the decompressed ".gnu_debugdata").
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "dwarf.h"
#include "memory_object.h"

// A defined function of a symbol table, as the pc lookup scans them.
struct elf_function {
  uint32_t start;  // even: bit 0 of an ARM function's value marks Thumb code
  uint32_t size;
  uint32_t name;  // offset in the table's strings
};

struct elf_symbol_table {
  uint32_t start;  // entries
  uint32_t end;
  uint32_t entry_size;
  uint32_t strings_start;
  uint32_t strings_end;
  // The table's functions in table order, read on the first pc lookup (one
  // read per 256 entries instead of one per entry and frame).
  elf_function* functions;
  size_t function_count;
  bool functions_read;
};

struct elf_string_section {
  uint32_t address;
  uint32_t offset;
};

struct elf_range {
  uint32_t offset;
  uint32_t size;  // 0: not present
  uint32_t bias;  // address - offset, where recorded
};

struct dumper_elf {
  dumper_memory* process;
  dumper_memory* memory;
  char* soname;  // cached; empty when there is none
  bool soname_read;
  uint32_t load_bias;
  elf_range build_id;
  elf_symbol_table* symbol_tables;
  size_t symbol_table_count;
  elf_string_section* string_sections;
  size_t string_section_count;
  elf_range eh_frame;
  elf_range eh_frame_hdr;
  dwarf_reader* primary;  // kind 2 from the frame header, else kind 1
  elf_range debug_frame;
  dwarf_reader* debug_frame_reader;
  elf_range arm_exidx;
  elf_range dynamic;
  elf_range gnu_debugdata;
};

// The per-map ELF cache.
struct dumper_elf_holder {
  dumper_memory* process;
  dumper_memory* memory;
  uint32_t load_bias;
  dumper_elf* elf;
  dumper_elf* inner;  // of ".gnu_debugdata"
  bool inner_tried;
};

// Reads the header, program and section headers and makes the unwind
// readers. 0 and the object (taking memory); 1008 for a short header,
// 1011 for another class, order, type or machine, 1003.
int elf_find_sections(dumper_memory* memory, dumper_memory* process, dumper_elf** out);
void elf_release(dumper_elf* elf);

// ELF magic and class 1 at the start of memory; *file_size is the section
// header end (e_shoff + e_shnum * e_shentsize).
bool elf_has_header(dumper_memory* memory, uint64_t* file_size);

// The FUNC symbol covering pc: 0, a new name and the offset; 1006.
int elf_find_symbol(dumper_elf* elf, uint64_t pc, char** name, uint64_t* offset);
// The value of the first symbol named name with a section index. 0; 1006.
int elf_find_symbol_value(dumper_elf* elf, const char* name, uint32_t* value);
// elf_find_symbol on the holder's object, then on its ".gnu_debugdata" ELF.
int elf_lookup_symbol(dumper_elf_holder* holder, uint64_t pc, char** name, uint64_t* offset);
// The library name of the dynamic section (cached), or "".
const char* elf_read_soname(dumper_elf* elf);
// The holder's ".gnu_debugdata" ELF, made on first use; null when there is
// none or it cannot be made (logged once).
dumper_elf* elf_load_interfaces(dumper_elf_holder* holder);
// Decoded ".gnu_debugdata" larger than this is refused.
inline constexpr size_t kMaxDebugDataSize = 64u << 20;

// One DWARF step at pc (relative): ".debug_frame", then the primary reader.
// 0 when one succeeded, else 1007.
int elf_dwarf_step(dumper_elf* elf, uint64_t pc, uint32_t regs[16], bool* finished);
