// ELF objects: headers, sections, symbols, the library name and the inner
// ELF of ".gnu_debugdata". Every byte is untrusted: offsets are checked
// against what the memory object delivers, never assumed.

#include "elf_object.h"

#include <elf.h>
#include <lzma.h>
#include <stdlib.h>
#include <string.h>

namespace {

// Grows the array by one element on each call. realloc moves elements as raw bytes, so T has to be
// trivially copyable. On failure *list and *count keep their old values and the caller still owns
// the old block.
template <typename T>
bool Append(T** list, size_t* count, const T& item) {
  T* grown = static_cast<T*>(realloc(*list, (*count + 1) * sizeof(T)));
  if (grown == nullptr) return false;
  grown[(*count)++] = item;
  *list = grown;
  return true;
}

// Each symbol table owns its functions array, so those go before the array of tables. Pointers and
// counts are reset because elf_release calls this again on an object whose lists ReadSections may
// already have dropped; the second pass then frees only nulls.
void DropLists(dumper_elf* elf) {
  for (size_t t = 0; t < elf->symbol_table_count; ++t) free(elf->symbol_tables[t].functions);
  free(elf->symbol_tables);
  free(elf->string_sections);
  elf->symbol_tables = nullptr;
  elf->symbol_table_count = 0;
  elf->string_sections = nullptr;
  elf->string_section_count = 0;
}

// The section's name from the name table into text (at most 128 bytes): 1;
// 0 (text empty) when the name lies outside the table; -1 when it cannot be
// read.
int ReadName(dumper_memory* memory, const Elf32_Shdr& names, uint32_t name, char (&text)[128]) {
  text[0] = '\0';
  // Also covers a missing name table: with names all zero, sh_size is 0 and every lookup returns 0
  // with empty text.
  if (name >= names.sh_size) return 0;
  if (memory_read_string(memory, uint64_t{names.sh_offset} + name, text, sizeof text, sizeof text) != 0) {
    text[0] = '\0';
    return -1;
  }
  return 1;
}

// Program headers: PT_ARM_EXIDX, PT_DYNAMIC, PT_GNU_EH_FRAME and the load
// bias of the first executable PT_LOAD.
int ReadProgramHeaders(dumper_elf* elf, const Elf32_Ehdr& header) {
  bool bias_set = false;
  for (uint32_t i = 0; i < header.e_phnum; ++i) {
    // Entries are stepped by the file's own e_phentsize, and the sum is done in 64 bits so a large
    // e_phoff cannot wrap to a low offset. One unreadable entry fails the whole object, unlike a
    // section header.
    Elf32_Phdr ph;
    if (memory_read_exact(elf->memory, uint64_t{header.e_phoff} + uint64_t{i} * header.e_phentsize, &ph,
                          sizeof ph) != 0)
      return DUMPER_ERR_NOT_ELF;
    switch (ph.p_type) {
      case PT_ARM_EXIDX:
        elf->arm_exidx = {ph.p_offset, ph.p_memsz, 0};
        break;
      case PT_DYNAMIC:
        elf->dynamic = {ph.p_offset, ph.p_memsz, 0};
        break;
      case PT_GNU_EH_FRAME:
        elf->eh_frame_hdr = {ph.p_offset, ph.p_memsz, ph.p_vaddr - ph.p_offset};
        break;
      case PT_LOAD:
        // Later executable segments are ignored even when the first one leaves the bias at 0.
        // Offset 0x1000 with address 0x2000 gives 0x1000; an offset equal to or above the address
        // keeps the 0 from calloc.
        if (!bias_set && (ph.p_flags & PF_X) != 0) {
          bias_set = true;
          if (ph.p_offset < ph.p_vaddr) elf->load_bias = ph.p_vaddr - ph.p_offset;
        }
        break;
      default:
        break;
    }
  }
  return 0;
}

// Section headers. A header or name that cannot be read, or an allocation
// failure, ends the scan and drops the symbol and string lists.
void ReadSections(dumper_elf* elf, const Elf32_Ehdr& header) {
  Elf32_Shdr names = {};
  auto section = [&](uint32_t index, Elf32_Shdr* out) {
    return memory_read_exact(elf->memory, uint64_t{header.e_shoff} + uint64_t{index} * header.e_shentsize,
                             out, sizeof *out) == 0;
  };
  // An index outside the table is tolerated: names stays zero, so no section is recognised by
  // name, while symbol and string tables are still collected by type.
  if (header.e_shstrndx < header.e_shnum && !section(header.e_shstrndx, &names)) return;
  // Section 0 is the reserved null entry, so the scan starts at 1.
  for (uint32_t i = 1; i < header.e_shnum; ++i) {
    Elf32_Shdr sh;
    // Ranges recorded so far, such as eh_frame, stay in place; only the lists are dropped, so
    // unwinding can still work without symbols.
    if (!section(i, &sh)) return DropLists(elf);
    char name[128];
    switch (sh.sh_type) {
      case SHT_PROGBITS:
        if (ReadName(elf->memory, names, sh.sh_name, name) < 0) return DropLists(elf);
        if (strcmp(name, ".debug_frame") == 0) {
          elf->debug_frame = {sh.sh_offset, sh.sh_size, 0};
        } else if (strcmp(name, ".eh_frame") == 0) {
          elf->eh_frame = {sh.sh_offset, sh.sh_size, sh.sh_addr - sh.sh_offset};
        } else if (strcmp(name, ".eh_frame_hdr") == 0) {
          // The program header's range wins when there is one; the section only fills the gap.
          // This relies on ReadProgramHeaders having run first.
          if (elf->eh_frame_hdr.size == 0)
            elf->eh_frame_hdr = {sh.sh_offset, sh.sh_size, sh.sh_addr - sh.sh_offset};
        } else if (strcmp(name, ".gnu_debugdata") == 0) {
          elf->gnu_debugdata = {sh.sh_offset, sh.sh_size, 0};
        }
        break;
      case SHT_NOTE:
        // An unreadable name here just leaves build_id unset and the scan goes on, whereas for
        // SHT_PROGBITS it ends the scan.
        if (ReadName(elf->memory, names, sh.sh_name, name) > 0 && strcmp(name, ".note.gnu.build-id") == 0)
          elf->build_id = {sh.sh_offset, sh.sh_size, 0};
        break;
      case SHT_STRTAB:
        if (!Append(&elf->string_sections, &elf->string_section_count,
                    elf_string_section{sh.sh_addr, sh.sh_offset}))
          return DropLists(elf);
        break;
      case SHT_SYMTAB:
      case SHT_DYNSYM: {
        Elf32_Shdr strings;
        // sh_link names the string table that holds this table's symbol names. Without a usable
        // one the symbols could not be named, so only this table is skipped.
        if (sh.sh_link >= header.e_shnum || !section(sh.sh_link, &strings) || strings.sh_type != SHT_STRTAB)
          break;
        elf_symbol_table table = {sh.sh_offset,
                                  sh.sh_offset + sh.sh_size,
                                  sh.sh_entsize,
                                  strings.sh_offset,
                                  strings.sh_offset + strings.sh_size,
                                  nullptr,
                                  0,
                                  false};
        // The 32-bit sum of offset and size can wrap: 0xFFFFFF00 + 0x200 gives 0x100, below the
        // start. The end is then set to the highest offset, and reads stop where the memory object
        // has no more bytes.
        if (table.end < table.start) table.end = UINT32_MAX;
        if (table.strings_end < table.strings_start) table.strings_end = UINT32_MAX;
        if (!Append(&elf->symbol_tables, &elf->symbol_table_count, table)) return DropLists(elf);
        break;
      }
      default:
        break;
    }
  }
}

// Runs after both header passes, since it needs their ranges and the load bias. Either reader may
// end up null; the object is still valid, and elf_dwarf_step tests for that.
void MakeReaders(dumper_elf* elf) {
  // Without the ".eh_frame" section header the frames lie in the frame
  // header's segment.
  if (elf->eh_frame_hdr.size != 0)
    elf->primary = dwarf_reader_create(
        DWARF_EH_FRAME_HDR, elf->memory, elf->process, elf->eh_frame_hdr.offset, elf->eh_frame_hdr.size,
        elf->eh_frame.size != 0 ? elf->eh_frame.bias : elf->eh_frame_hdr.bias, elf->eh_frame_hdr.bias);
  // Reached also when a frame header exists but dwarf_reader_create refused it, so the section can
  // still be scanned without the search table.
  if (elf->primary == nullptr && elf->eh_frame.size != 0)
    elf->primary = dwarf_reader_create(DWARF_EH_FRAME, elf->memory, elf->process, elf->eh_frame.offset,
                                       elf->eh_frame.size, elf->eh_frame.bias, 0);
  if (elf->debug_frame.size != 0)
    elf->debug_frame_reader =
        dwarf_reader_create(DWARF_DEBUG_FRAME, elf->memory, elf->process, elf->debug_frame.offset,
                            elf->debug_frame.size, elf->load_bias, 0);
}

}  // namespace

// A looser test than elf_find_sections: byte order, type and machine are not looked at. With
// e_shoff 0x5000 and 30 headers of 40 bytes, *file_size is 0x54B0.
bool elf_has_header(dumper_memory* memory, uint64_t* file_size) {
  Elf32_Ehdr h;
  if (memory_read_exact(memory, 0, &h, sizeof h) != 0) return false;
  if (memcmp(h.e_ident, ELFMAG, SELFMAG) != 0 || h.e_ident[EI_CLASS] != ELFCLASS32) return false;
  *file_size = uint64_t{h.e_shoff} + uint64_t{h.e_shnum} * h.e_shentsize;
  return true;
}

// On any error the memory object stays with the caller, which has to release it, as
// elf_load_interfaces does. Unreadable program headers are fatal, but a damaged section table is
// not, because ReadSections reports nothing.
int elf_find_sections(dumper_memory* memory, dumper_memory* process, dumper_elf** out) {
  *out = nullptr;
  Elf32_Ehdr h;
  if (memory_read_exact(memory, 0, &h, sizeof h) != 0) return DUMPER_ERR_NOT_ELF;
  // Headers are read straight into the Elf32 structures without byte swapping, so only
  // little-endian 32-bit files can be interpreted.
  if (memcmp(h.e_ident, ELFMAG, SELFMAG) != 0 || h.e_ident[EI_CLASS] != ELFCLASS32 ||
      h.e_ident[EI_DATA] != ELFDATA2LSB || h.e_ident[EI_VERSION] != EV_CURRENT ||
      (h.e_type != ET_EXEC && h.e_type != ET_DYN) || h.e_machine != EM_ARM || h.e_version != EV_CURRENT)
    return DUMPER_ERR_INVALID;
  // Zeroed memory matters: null readers and lists, size 0 for "not present" and a load bias of 0
  // are all taken as given later.
  auto* elf = static_cast<dumper_elf*>(calloc(1, sizeof(dumper_elf)));
  if (elf == nullptr) return DUMPER_ERR_NOMEM;
  elf->memory = memory;
  elf->process = process;
  if (int r = ReadProgramHeaders(elf, h); r != 0) {
    // A plain free is enough, as no list or reader exists yet.
    free(elf);
    return r;
  }
  ReadSections(elf, h);
  MakeReaders(elf);
  *out = elf;
  return 0;
}

// Frees what the object allocated: readers, lists and the cached name. The memory and process
// objects are not released here.
void elf_release(dumper_elf* elf) {
  if (elf == nullptr) return;
  dwarf_reader_release(elf->primary);
  dwarf_reader_release(elf->debug_frame_reader);
  DropLists(elf);
  free(elf->soname);
  free(elf);
}

namespace {

// The defined functions of a table, in table order, up to its end or its
// first unreadable entry. A failed allocation leaves the list empty.
void ReadFunctions(dumper_memory* memory, elf_symbol_table* table) {
  // Set before reading, so a table that fails partway is not read again for every frame; later
  // lookups use whatever was collected.
  table->functions_read = true;
  constexpr size_t kChunk = 256;
  Elf32_Sym chunk[kChunk];
  for (uint64_t at = table->start; at + sizeof(Elf32_Sym) <= table->end;) {
    // At most 256 entries per read, and fewer for the tail: a table of 600 entries is read as 256,
    // 256 and 88.
    const size_t want = static_cast<size_t>(
        (table->end - at) / sizeof(Elf32_Sym) < kChunk ? (table->end - at) / sizeof(Elf32_Sym) : kChunk);
    // The division drops a trailing partial entry, so only whole symbols are looked at.
    const size_t got = memory_read(memory, at, chunk, want * sizeof(Elf32_Sym)) / sizeof(Elf32_Sym);
    for (size_t i = 0; i < got; ++i) {
      const Elf32_Sym& sym = chunk[i];
      if (sym.st_shndx == SHN_UNDEF || ELF32_ST_TYPE(sym.st_info) != STT_FUNC) continue;
      // Clearing bit 0 turns a Thumb function's value into its real start: 0x1235 is stored as
      // 0x1234, which the pc range test needs.
      if (!Append(&table->functions, &table->function_count,
                  elf_function{sym.st_value & ~1u, sym.st_size, sym.st_name})) {
        // Append left the old list intact, so it has to be freed here. Keeping a partial list
        // would make the result depend on where memory ran out.
        free(table->functions);
        table->functions = nullptr;
        table->function_count = 0;
        return;
      }
    }
    if (got < want) return;
    at += got * sizeof(Elf32_Sym);
  }
}

}  // namespace

// Tables are searched in section order and the first function with a readable name wins. pc is
// compared with symbol values directly, so it must be relative to the object, not a process
// address. On success the caller owns *name and frees it with free.
int elf_find_symbol(dumper_elf* elf, uint64_t pc, char** name, uint64_t* offset) {
  *name = nullptr;
  *offset = 0;
  if (elf->symbol_table_count == 0)
    __android_log_print(ANDROID_LOG_INFO, kDumperTag, ".dynsym section get failed !");
  for (size_t t = 0; t < elf->symbol_table_count; ++t) {
    elf_symbol_table& table = elf->symbol_tables[t];
    if (!table.functions_read) ReadFunctions(elf->memory, &table);
    for (size_t f = 0; f < table.function_count; ++f) {
      const elf_function& function = table.functions[f];
      const uint32_t start = function.start;
      // The end is exclusive and computed in 64 bits. Start 0x1000 with size 0x20 covers 0x1000 to
      // 0x101F; a symbol of size 0 covers nothing.
      if (pc < start || pc >= uint64_t{start} + function.size) continue;
      uint64_t text = uint64_t{table.strings_start} + function.name;
      // A bad name does not end the search, since another symbol, perhaps in a later table, may
      // cover the same pc.
      if (text >= table.strings_end) continue;
      char buffer[512];
      size_t room = static_cast<size_t>(table.strings_end - text);
      if (memory_read_string(elf->memory, text, buffer, sizeof buffer, room) != 0) continue;
      *name = strdup(buffer);
      if (*name == nullptr) return DUMPER_ERR_NOMEM;
      *offset = pc - start;
      return 0;
    }
  }
  return DUMPER_ERR_NOT_FOUND;
}

// Reads entries one by one without the functions cache, because data symbols count too. The value
// is returned as stored, including bit 0 of a Thumb function.
int elf_find_symbol_value(dumper_elf* elf, const char* name, uint32_t* value) {
  const size_t length = strlen(name);
  for (size_t t = 0; t < elf->symbol_table_count; ++t) {
    const elf_symbol_table& table = elf->symbol_tables[t];
    for (uint64_t at = table.start; at + sizeof(Elf32_Sym) <= table.end; at += sizeof(Elf32_Sym)) {
      Elf32_Sym sym;
      // Gives up on this table only; the next one is still searched.
      if (memory_read_exact(elf->memory, at, &sym, sizeof sym) != 0) break;
      uint64_t text = uint64_t{table.strings_start} + sym.st_name;
      // The name and its terminator must both fit. With strings_end 0x200 and length 4, a name at
      // 0x1FB passes and one at 0x1FC does not.
      if (sym.st_shndx == SHN_UNDEF || text + length >= table.strings_end) continue;
      char buffer[64];
      // Names longer than 63 characters are never found, as buffer also has to hold the
      // terminator.
      if (length + 1 > sizeof buffer || memory_read_exact(elf->memory, text, buffer, length + 1) != 0)
        continue;
      // Comparing the terminator as well keeps "foo" from matching "foobar".
      if (memcmp(buffer, name, length + 1) == 0) {
        *value = sym.st_value;
        return 0;
      }
    }
  }
  return DUMPER_ERR_NOT_FOUND;
}

// The result belongs to the object, or is the shared static empty string, so callers must not free
// it. It is valid only until elf_release.
const char* elf_read_soname(dumper_elf* elf) {
  static char empty[1] = "";
  if (elf->soname_read) return elf->soname != nullptr ? elf->soname : empty;
  // Set before the work so that a failure is remembered too and gives "" from then on.
  elf->soname_read = true;
  uint64_t strtab = 0, strsz = 0, soname = 0;
  bool have_strtab = false, have_soname = false;
  for (uint64_t at = elf->dynamic.offset;
       at + sizeof(Elf32_Dyn) <= uint64_t{elf->dynamic.offset} + elf->dynamic.size; at += sizeof(Elf32_Dyn)) {
    Elf32_Dyn d;
    if (memory_read_exact(elf->memory, at, &d, sizeof d) != 0 || d.d_tag == DT_NULL) break;
    if (d.d_tag == DT_STRTAB) {
      strtab = d.d_un.d_val;
      have_strtab = true;
    } else if (d.d_tag == DT_STRSZ) {
      strsz = d.d_un.d_val;
    } else if (d.d_tag == DT_SONAME) {
      soname = d.d_un.d_val;
      have_soname = true;
    }
  }
  // A missing DT_STRSZ leaves strsz at 0 and is rejected here as well.
  if (!have_strtab || !have_soname || soname >= strsz) return empty;
  for (size_t i = 0; i < elf->string_section_count; ++i) {
    // DT_STRTAB holds an address, but memory is read by offset; the section with the same address
    // supplies the translation. Address 0x1200 at offset 0x200 with soname 0x10 reads at 0x210. If
    // ReadSections dropped its lists, the name stays empty.
    if (elf->string_sections[i].address != strtab) continue;
    char buffer[256];
    if (memory_read_string(elf->memory, elf->string_sections[i].offset + soname, buffer, sizeof buffer,
                           static_cast<size_t>(strsz - soname)) == 0)
      elf->soname = strdup(buffer);
    break;
  }
  return elf->soname != nullptr ? elf->soname : empty;
}

namespace {

// One xz stream with its checks into a buffer of four times the input,
// doubled as needed up to kMaxDebugDataSize. The decoded bytes, or null.
unsigned char* DecodeXz(const unsigned char* input, size_t size, size_t* decoded) {
  lzma_stream stream = LZMA_STREAM_INIT;
  // Here the constant limits the decoder's own working memory; the output size is limited
  // separately in the loop.
  if (lzma_stream_decoder(&stream, kMaxDebugDataSize, 0) != LZMA_OK) return nullptr;
  // Comparing with a quarter of the limit first keeps size * 4 from overflowing. 100 KiB of input
  // starts with 400 KiB; anything above 16 MiB starts at the full 64 MiB.
  size_t capacity = size <= kMaxDebugDataSize / 4 ? size * 4 : kMaxDebugDataSize;
  if (capacity == 0) capacity = 64;
  unsigned char* out = static_cast<unsigned char*>(malloc(capacity));
  stream.next_in = input;
  stream.avail_in = size;
  lzma_ret r = LZMA_OK;
  while (out != nullptr) {
    // Recomputed on every pass because realloc may have moved the buffer; total_out says how much
    // is already filled.
    stream.next_out = out + stream.total_out;
    stream.avail_out = capacity - static_cast<size_t>(stream.total_out);
    // LZMA_FINISH fits because the whole input is supplied up front.
    r = lzma_code(&stream, LZMA_FINISH);
    // Only LZMA_OK with a full buffer means more room is needed. LZMA_OK with room left means the
    // input ended early, and the test after the loop rejects it.
    if (r != LZMA_OK || stream.avail_out != 0) break;
    if (capacity >= kMaxDebugDataSize) {
      r = LZMA_MEMLIMIT_ERROR;
      break;
    }
    capacity = capacity <= kMaxDebugDataSize / 2 ? capacity * 2 : kMaxDebugDataSize;
    auto* grown = static_cast<unsigned char*>(realloc(out, capacity));
    // A failed realloc keeps the old block alive, so it is freed here; the null in out then ends
    // the loop.
    if (grown == nullptr) free(out);
    out = grown;
  }
  *decoded = static_cast<size_t>(stream.total_out);
  lzma_end(&stream);
  // Truncated, corrupt, oversized and empty results all end here; partial output is never
  // returned.
  if (r != LZMA_STREAM_END || out == nullptr || *decoded == 0) {
    free(out);
    return nullptr;
  }
  // Gives back the unused tail. If shrinking fails the larger block is still valid and is returned
  // instead.
  auto* cut = static_cast<unsigned char*>(realloc(out, *decoded));
  return cut != nullptr ? cut : out;
}

}  // namespace

dumper_elf* elf_load_interfaces(dumper_elf_holder* holder) {
  if (holder->inner_tried) return holder->inner;
  // Set first, so a missing or broken section costs one attempt per holder and later calls return
  // null at once.
  holder->inner_tried = true;
  const elf_range& section = holder->elf->gnu_debugdata;
  if (section.size == 0) return nullptr;
  // The size comes from the file: a stream larger than what it may decode to
  // is refused before anything is allocated for it.
  unsigned char* packed =
      section.size <= kMaxDebugDataSize ? static_cast<unsigned char*>(malloc(section.size)) : nullptr;
  size_t size = 0;
  unsigned char* decoded = nullptr;
  if (packed != nullptr && memory_read_exact(holder->elf->memory, section.offset, packed, section.size) == 0)
    decoded = DecodeXz(packed, section.size, &size);
  free(packed);
  dumper_memory* memory = decoded != nullptr ? buffer_memory_create(decoded, size) : nullptr;
  // Once a memory object exists the buffer goes with it; only without one is it freed here.
  if (memory == nullptr) free(decoded);
  dumper_elf* inner = nullptr;
  if (memory != nullptr && elf_find_sections(memory, holder->process, &inner) != 0) {
    memory_release(memory);
    inner = nullptr;
  }
  if (inner == nullptr) {
    __android_log_print(ANDROID_LOG_WARN, kDumperTag, "ELF: create GNU interface FAILED");
    return nullptr;
  }
  // The inner object describes the same library, so it takes the outer object's load bias in place
  // of the one from its own headers.
  inner->load_bias = holder->elf->load_bias;
  holder->inner = inner;
  return inner;
}

// Decompression is put off until a pc is missing from the outer symbols. Only "not found" leads
// there; a failed allocation is returned as it is.
int elf_lookup_symbol(dumper_elf_holder* holder, uint64_t pc, char** name, uint64_t* offset) {
  int r = elf_find_symbol(holder->elf, pc, name, offset);
  if (r != DUMPER_ERR_NOT_FOUND) return r;
  dumper_elf* inner = elf_load_interfaces(holder);
  return inner != nullptr ? elf_find_symbol(inner, pc, name, offset) : r;
}

// A failure of the first reader, whatever its code, leads to the second with the same regs array,
// so this depends on a failed step leaving the registers unchanged. The readers' own codes are not
// passed on.
int elf_dwarf_step(dumper_elf* elf, uint64_t pc, uint32_t regs[16], bool* finished) {
  if (elf->debug_frame_reader != nullptr &&
      dwarf_unwind_step(elf->debug_frame_reader, regs, pc, finished) == 0)
    return 0;
  if (elf->primary != nullptr && dwarf_unwind_step(elf->primary, regs, pc, finished) == 0) return 0;
  return DUMPER_ERR_SHORT;
}
