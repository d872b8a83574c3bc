// Fuzzes what the dumper reads from the files behind a crashed process's
// maps: the ELF header, sections, symbols, library name, build id, the
// ".gnu_debugdata" stream and the call-frame information with one step.
// The input is the file (byte 0 chooses whether it is read as an ELF file or
// as a bare unwind section) and doubles as the process's memory.

#include <fcntl.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "dwarf.h"
#include "elf_object.h"
#include "maps.h"

namespace {

dumper_memory* Copy(const uint8_t* data, size_t size) {
  void* bytes = malloc(size == 0 ? 1 : size);
  if (size != 0) memcpy(bytes, data, size);
  return buffer_memory_create(bytes, size);
}

void Step(dwarf_reader* reader, uint32_t pc) {
  if (reader == nullptr) return;
  uint32_t regs[16];
  for (uint32_t i = 0; i < 16; ++i) regs[i] = i * 0x100;
  bool finished = false;
  dwarf_unwind_step(reader, regs, pc, &finished);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static int null_fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (size < 8) return 0;
  const uint8_t mode = data[0];
  uint32_t pc;
  memcpy(&pc, data + 1, sizeof pc);
  dumper_memory* memory = Copy(data + 5, size - 5);
  dumper_memory* process = Copy(data + 5, size - 5);
  if (mode < 0xc0) {
    dumper_elf* elf = nullptr;
    if (elf_find_sections(memory, process, &elf) == 0) {
      dumper_elf_holder holder = {process, memory, elf->load_bias, elf, nullptr, false};
      char* name = nullptr;
      uint64_t offset = 0;
      elf_lookup_symbol(&holder, pc, &name, &offset);
      free(name);
      elf_read_soname(elf);
      dumper_map map = {};
      map.start = 0x1000;
      map.end = 0x2000;
      map.elf = &holder;
      map.elf_tried = true;
      write_build_id_line(process, "/dev/null", &map, null_fd, false);
      uint32_t regs[16] = {};
      regs[13] = pc ^ 0x5555;
      bool finished = false;
      elf_dwarf_step(elf, pc, regs, &finished);
      if (holder.inner != nullptr) {
        elf_dwarf_step(holder.inner, pc, regs, &finished);
        memory_release(holder.inner->memory);
        elf_release(holder.inner);
      }
      elf_release(elf);
    }
  } else {
    // A bare section: 0xc0-0xd5 ".debug_frame", 0xd6-0xea ".eh_frame",
    // the rest a frame header followed by its ".eh_frame".
    dwarf_reader_kind kind = mode < 0xd6   ? DWARF_DEBUG_FRAME
                             : mode < 0xeb ? DWARF_EH_FRAME
                                           : DWARF_EH_FRAME_HDR;
    dwarf_reader* reader = dwarf_reader_create(kind, memory, process, 0, size - 5, 0x100, 0x100);
    Step(reader, pc);
    Step(reader, pc + 2);  // the CIE cache at work
    dwarf_reader_release(reader);
  }
  memory_release(process);
  memory_release(memory);
  return 0;
}
