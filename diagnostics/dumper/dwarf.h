// DWARF call-frame unwinding over ".debug_frame", ".eh_frame" and
// ".eh_frame_hdr" of a 32-bit ARM ELF object: one step from a frame's
// registers to its caller's.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <map>

#include "memory_object.h"

enum dwarf_reader_kind : int { DWARF_DEBUG_FRAME = 0, DWARF_EH_FRAME = 1, DWARF_EH_FRAME_HDR = 2 };

struct dwarf_cie {
  uint64_t offset;
  uint8_t fde_encoding;
  uint8_t segment_size;
  char augmentation[8];
  uint64_t instructions_start;
  uint64_t instructions_end;
  uint64_t code_alignment;
  int64_t data_alignment;
  uint8_t return_register;
};

struct dwarf_fde {
  uint64_t instructions_start;
  uint64_t instructions_end;
  uint64_t pc_start;
  uint64_t pc_end;
  const dwarf_cie* cie;
};

// One unwind section of an ELF object. Offsets are byte offsets into the
// object's memory.
struct dwarf_reader {
  dwarf_reader_kind kind;
  dumper_memory* memory;   // the ELF object's memory (not owned)
  dumper_memory* process;  // the crashed process (not owned)
  uint64_t bias_a;         // ".eh_frame" address - offset (kinds 1, 2); the load bias (kind 0)
  uint64_t bias_b;         // kind 2: the frame header's address - offset
  uint64_t cursor;
  int64_t pc_base;    // -1 when none
  int64_t data_base;  // the section offset
  uint64_t section_start;
  uint64_t entries_start;  // kind 2: the search table
  uint64_t section_end;
  uint64_t table_count;
  uint8_t table_encoding;
  uint8_t table_value_size;
  std::map<uint64_t, dwarf_cie>* cies;
};

// kind 0 and 1: the section [offset, offset + size); kind 2 the frame header.
// bias_a / bias_b as in dwarf_reader. Null when the frame header is unusable
// (version, encodings, no entries) or memory runs out.
dwarf_reader* dwarf_reader_create(dwarf_reader_kind kind, dumper_memory* memory, dumper_memory* process,
                                  uint64_t offset, uint64_t size, uint64_t bias_a, uint64_t bias_b);
void dwarf_reader_release(dwarf_reader* reader);

int dwarf_cursor_read(dwarf_reader* reader, void* destination, size_t n);
int dwarf_read_uleb128(dwarf_reader* reader, uint64_t* out);
int dwarf_read_sleb128(dwarf_reader* reader, int64_t* out);
int dwarf_read_encoded_pointer(dwarf_reader* reader, uint64_t* out, uint8_t encoding);

// Parses the entry at cursor and leaves the cursor at the next entry. 0 and
// *fde when it is an FDE covering pc; 1006 when it is a CIE or does not cover
// pc; another code when it cannot be read.
int dwarf_parse_fde(dwarf_reader* reader, uint64_t cursor, uint64_t pc, dwarf_fde* fde);
// The FDE covering pc: binary search over the frame header's table, or a
// scan of the section. 1006 when none does.
int dwarf_find_fde(dwarf_reader* reader, uint64_t pc, dwarf_fde* fde);

// A rule: register rules 0 unchanged, 1 undefined, 2 saved at CFA + a,
// 3 value CFA + a, 4 register a, 5 saved at expression, 6 value of
// expression; CFA rules 4 register a + b, 6 expression. Expression rules
// hold the length (a) and the end offset (b).
struct dwarf_rule {
  uint8_t type;
  uint64_t a;
  uint64_t b;
};
enum dwarf_rule_type : uint8_t {
  DWARF_RULE_UNCHANGED = 0,
  DWARF_RULE_UNDEFINED = 1,
  DWARF_RULE_OFFSET = 2,
  DWARF_RULE_VAL_OFFSET = 3,
  DWARF_RULE_REGISTER = 4,
  DWARF_RULE_EXPRESSION = 5,
  DWARF_RULE_VAL_EXPRESSION = 6,
};
inline constexpr uint32_t kDwarfRegisterSlots = 65535;
// The CFA rule and one rule per register number, flat.
struct dwarf_rule_table {
  dwarf_rule cfa;
  dwarf_rule regs[kDwarfRegisterSlots];
  uint32_t used;  // 1 + the highest register number given a rule
};
// Most states remembered at once; one more gives 1004.
inline constexpr int kDwarfRememberDepth = 64;

// Runs the CIE's and the FDE's instructions up to pc into table (zeroed by
// the caller). 0 or 1004, 1006.
int dwarf_run_program(dwarf_reader* reader, const dwarf_fde* fde, uint64_t pc, dwarf_rule_table* initial,
                      dwarf_rule_table* table);

// One call-frame step: regs r0 to r15 in, the caller's out. *finished when
// the caller's pc is 0.
int dwarf_unwind_step(dwarf_reader* reader, uint32_t regs[16], uint64_t pc, bool* finished);
// Evaluates the expression in [start, end) with regs (before the step).
int dwarf_eval_expression(dwarf_reader* reader, const uint32_t regs[16], uint64_t start, uint64_t end,
                          uint32_t* result);
