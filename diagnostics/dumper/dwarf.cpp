// DWARF call-frame information: section readers, encoded pointers, FDE and
// CIE parsing, the call-frame program and the expression evaluator. All
// values are 32-bit ARM, little-endian; every byte is untrusted.

#include "dwarf.h"

#include <stdlib.h>
#include <string.h>

#include <new>

namespace {

// Marks a value that is not there: the pointer reader answers 0 and leaves the cursor where it is.
constexpr uint8_t kOmit = 0xff;
// Compared as a whole byte before the encoding is split, since its upper bits name no base that
// the split accepts.
constexpr uint8_t kAligned = 0x50;
// The forms a CIE starts with for its FDEs' addresses, kept unless an 'R' in the augmentation
// names another: four signed bytes in 32-bit entries, eight in 64-bit ones.
constexpr uint8_t kSdata4 = 0x0b;
constexpr uint8_t kSdata8 = 0x0c;

// Value size of a frame-header table encoding (its low four bits), 0 when
// the form is not allowed there.
uint8_t TableValueSize(uint8_t encoding) {
  switch (encoding & 0x0f) {
    case 0:
    case 3:
    case 11:
      return 4;
    case 2:
    case 10:
      return 2;
    case 4:
    case 12:
      return 8;
    case 13:
    case 14:
      return 1;
    default:
      return 0;
  }
}

// The bytes land directly in the object, so T must be a plain integer of exactly the stored width,
// and the host must share the section's byte order.
template <typename T>
int ReadValue(dwarf_reader* r, T* out) {
  return dwarf_cursor_read(r, out, sizeof *out);
}

}  // namespace

// The reader borrows both memories and does not release them: section bytes come from memory,
// while process serves the loads made by rules and expressions. Returns null on a failed
// allocation or an unusable frame header. On success the caller owns the reader and gives it back
// through dwarf_reader_release.
dwarf_reader* dwarf_reader_create(dwarf_reader_kind kind, dumper_memory* memory, dumper_memory* process,
                                  uint64_t offset, uint64_t size, uint64_t bias_a, uint64_t bias_b) {
  auto* r = static_cast<dwarf_reader*>(calloc(1, sizeof(dwarf_reader)));
  if (r == nullptr) return nullptr;
  r->kind = kind;
  r->memory = memory;
  r->process = process;
  r->bias_a = bias_a;
  r->bias_b = kind == DWARF_EH_FRAME_HDR ? bias_b : 0;
  // -1 means that no base is set, so a pc-relative pointer fails instead of using a leftover one.
  // Code that needs a base sets it just before the read and puts -1 back afterwards.
  r->pc_base = -1;
  r->data_base = static_cast<int64_t>(offset);
  r->section_start = offset;
  r->entries_start = offset;
  r->section_end = offset + size;
  r->cursor = offset;
  if (kind == DWARF_EH_FRAME_HDR) {
    uint8_t preamble[4];
    uint64_t eh_frame = 0, count = 0;
    // The version byte must be 1. The next three bytes are the encodings of the frame pointer, of
    // the entry count and of the search table.
    bool ok = dwarf_cursor_read(r, preamble, sizeof preamble) == 0 && preamble[0] == 1;
    ok = ok && (r->table_value_size = TableValueSize(preamble[3])) != 0;
    if (ok) {
      r->table_encoding = preamble[3];
      r->pc_base = static_cast<int64_t>(r->cursor);
      ok = dwarf_read_encoded_pointer(r, &eh_frame, preamble[1]) == 0;
    }
    if (ok) {
      // A pc-relative value counts from its own position, so the base is taken again after the
      // cursor has moved past the frame pointer.
      r->pc_base = static_cast<int64_t>(r->cursor);
      ok = dwarf_read_encoded_pointer(r, &count, preamble[2]) == 0 && count != 0;
    }
    // Reads are limited by the memory, not by the section, so the end is checked here. This also
    // keeps the subtraction for the table's room from wrapping.
    if (!ok || r->cursor > r->section_end) {
      free(r);
      return nullptr;
    }
    r->pc_base = -1;
    r->entries_start = r->cursor;
    // Entries past the header's end cannot be read; keep the search inside.
    uint64_t room = (r->section_end - r->entries_start) / (2u * r->table_value_size);
    // With 4-byte values an entry takes 8 bytes, so 100 bytes of room hold 12 entries and a stated
    // count of 20 becomes 12.
    r->table_count = count < room ? count : room;
  }
  r->cies = new (std::nothrow) std::map<uint64_t, dwarf_cie>();
  if (r->cies == nullptr) {
    free(r);
    return nullptr;
  }
  return r;
}

// The reader comes from calloc and its map from new, so each is returned its own way, the map
// first because its pointer lies inside the reader. CIE pointers held in a dwarf_fde end with it.
// Null is accepted.
void dwarf_reader_release(dwarf_reader* reader) {
  if (reader == nullptr) return;
  delete reader->cies;
  free(reader);
}

// The cursor moves only after a full read, so a failure leaves it at the value that could not be
// read.
int dwarf_cursor_read(dwarf_reader* reader, void* destination, size_t n) {
  if (memory_read(reader->memory, reader->cursor, destination, n) != n) return DUMPER_ERR_SHORT;
  reader->cursor += n;
  return 0;
}

namespace {

// The 7-bit groups of a LEB128 number (bits past 64 dropped); *shift is the
// count of bits read and *last the last byte.
int ReadLeb(dwarf_reader* reader, uint64_t* value, unsigned* shift, uint8_t* last) {
  *value = 0;
  *shift = 0;
  do {
    if (dwarf_cursor_read(reader, last, 1) != 0) return DUMPER_ERR_SHORT;
    // Groups arrive lowest first: bytes 0x80 0x01 give 0 | 1 << 7 = 128, with shift ending at 14.
    // The test avoids shifting by 64 or more, which C++ leaves undefined, while longer numbers are
    // still consumed to their last byte.
    if (*shift < 64) *value |= uint64_t{*last & 0x7fu} << *shift;
    *shift += 7;
  } while ((*last & 0x80) != 0);
  return 0;
}

}  // namespace

int dwarf_read_uleb128(dwarf_reader* reader, uint64_t* out) {
  unsigned shift;
  uint8_t last;
  return ReadLeb(reader, out, &shift, &last);
}

int dwarf_read_sleb128(dwarf_reader* reader, int64_t* out) {
  uint64_t value;
  unsigned shift;
  uint8_t last;
  if (int r = ReadLeb(reader, &value, &shift, &last); r != 0) return r;
  // Bit 0x40 of the last byte is the sign. The single byte 0x7e gives 126 with shift 7; filling
  // the bits from 7 upwards turns it into -2. At 64 bits or more there is nothing left to fill.
  if (shift < 64 && (last & 0x40) != 0) value |= ~uint64_t{0} << shift;
  *out = static_cast<int64_t>(value);
  return 0;
}

// The low four bits of the encoding choose the stored form and the next three the base to add; the
// top bit is masked off. The result is stored at the very end, so a failure leaves 0 in *out.
// Callers with a pc-relative value must set pc_base first.
int dwarf_read_encoded_pointer(dwarf_reader* reader, uint64_t* out, uint8_t encoding) {
  *out = 0;
  if (encoding == kOmit) return 0;
  if (encoding == kAligned) {
    // Rounding up adds 3, which must not wrap. A cursor of 0x1001 then moves to 0x1004, and 0x1004
    // stays.
    if (reader->cursor > UINT64_MAX - 3) return DUMPER_ERR_BOUNDS;
    reader->cursor = (reader->cursor + 3) & ~uint64_t{3};
    uint32_t v;
    if (int r = ReadValue(reader, &v); r != 0) return r;
    *out = v;
    return 0;
  }
  uint64_t value = 0;
  int r = 0;
  switch (encoding & 0x0f) {
    case 0:
    case 3: {
      uint32_t v;
      r = ReadValue(reader, &v);
      value = v;
      break;
    }
    case 1:
      r = dwarf_read_uleb128(reader, &value);
      break;
    case 2: {
      uint16_t v;
      r = ReadValue(reader, &v);
      value = v;
      break;
    }
    case 4:
    case 12:
      r = ReadValue(reader, &value);
      break;
    case 9: {
      int64_t v;
      r = dwarf_read_sleb128(reader, &v);
      value = static_cast<uint64_t>(v);
      break;
    }
    case 10: {
      int16_t v;
      r = ReadValue(reader, &v);
      value = static_cast<uint64_t>(int64_t{v});
      break;
    }
    case 11: {
      int32_t v;
      r = ReadValue(reader, &v);
      // Sign extension lets the 64-bit addition below move backwards: stored 0xfffffff0 becomes
      // -16, and with a base of 0x2000 the result is 0x1ff0.
      value = static_cast<uint64_t>(int64_t{v});
      break;
    }
    case 13: {
      uint8_t v;
      r = ReadValue(reader, &v);
      value = v;
      break;
    }
    case 14: {
      int8_t v;
      r = ReadValue(reader, &v);
      value = static_cast<uint64_t>(int64_t{v});
      break;
    }
    default:
      return DUMPER_ERR_INVALID;
  }
  if (r != 0) return r;
  switch ((encoding >> 4) & 7) {
    case 0:
      break;
    case 1:
      if (reader->pc_base == -1) return DUMPER_ERR_ENCODING;
      value += static_cast<uint64_t>(reader->pc_base);
      break;
    case 3:
      if (reader->data_base == -1) return DUMPER_ERR_ENCODING;
      value += static_cast<uint64_t>(reader->data_base);
      break;
    // Text- and function-relative values need bases that the reader does not keep.
    case 2:
    case 4:
      return DUMPER_ERR_ENCODING;
    default:
      return DUMPER_ERR_INVALID;
  }
  *out = value;
  return 0;
}

namespace {

// The frame-header kind counts as ".eh_frame" too, because its table leads to entries in that
// format.
bool IsEhFrame(const dwarf_reader* r) { return r->kind != DWARF_DEBUG_FRAME; }

// The length and id fields of the entry at cursor: the next entry's start,
// the id and the id field's offset; the cursor after the id.
struct EntryHead {
  uint64_t next;
  uint64_t id;
  // In ".eh_frame" the id is a distance back from this position to the CIE.
  uint64_t id_offset;
  bool is64;
};

// A 32-bit length of all ones announces a 64-bit length after it. The length counts from the id
// field: an entry at 0x100 with length 0x14 has its id at 0x104 and the next entry at 0x118.
int ReadEntryHead(dwarf_reader* r, uint64_t cursor, EntryHead* head) {
  r->cursor = cursor;
  uint32_t length32;
  if (int e = ReadValue(r, &length32); e != 0) return e;
  uint64_t length = length32;
  head->is64 = length32 == 0xffffffffu;
  if (head->is64 && ReadValue(r, &length) != 0) return DUMPER_ERR_SHORT;
  head->id_offset = r->cursor;
  // Without this test a huge length could wrap and place the next entry before this one.
  if (length > UINT64_MAX - r->cursor) return DUMPER_ERR_BOUNDS;
  head->next = r->cursor + length;
  if (head->is64) return ReadValue(r, &head->id);
  uint32_t id32;
  if (int e = ReadValue(r, &id32); e != 0) return e;
  head->id = id32;
  return 0;
}

// ".debug_frame" marks a CIE with all ones in the id's own width. In ".eh_frame" the mark is zero,
// a distance that no FDE can have to its CIE.
bool IsCieId(const dwarf_reader* r, const EntryHead& head) {
  if (IsEhFrame(r)) return head.id == 0;
  return head.is64 ? head.id == UINT64_MAX : head.id == 0xffffffffu;
}

// Fields are read strictly in order, because several vary in length and each decides where the
// next begins. The reader's cursor is moved in the process, so a caller in the middle of another
// entry must keep its own position.
int ParseCie(dwarf_reader* r, uint64_t offset, dwarf_cie* cie) {
  EntryHead head;
  if (int e = ReadEntryHead(r, offset, &head); e != 0) return e;
  if (!IsCieId(r, head)) return DUMPER_ERR_INVALID;
  memset(cie, 0, sizeof *cie);
  cie->offset = offset;
  cie->fde_encoding = head.is64 ? kSdata8 : kSdata4;
  uint8_t version;
  if (int e = ReadValue(r, &version); e != 0) return e;
  if (version != 1 && version != 3 && version != 4 && version != 5) return DUMPER_ERR_INVALID;
  size_t n = 0;
  for (;; ++n) {
    // The string must fit the array together with its terminator, since later loops run until they
    // find the zero.
    if (n == sizeof cie->augmentation) return DUMPER_ERR_LIMIT;
    if (int e = ReadValue(r, &cie->augmentation[n]); e != 0) return e;
    if (cie->augmentation[n] == '\0') break;
  }
  if (version >= 4) {
    uint8_t address_size;
    // The address size is read just to step past it; the segment size is kept because each FDE
    // places a selector of that many bytes before its pc begin.
    if (ReadValue(r, &address_size) != 0 || ReadValue(r, &cie->segment_size) != 0) return DUMPER_ERR_SHORT;
  }
  if (dwarf_read_uleb128(r, &cie->code_alignment) != 0 || dwarf_read_sleb128(r, &cie->data_alignment) != 0)
    return DUMPER_ERR_SHORT;
  uint64_t return_register;
  // Version 1 stores the return register as one plain byte, later versions as a ULEB128 number.
  if (version == 1) {
    uint8_t b;
    if (ReadValue(r, &b) != 0) return DUMPER_ERR_SHORT;
    return_register = b;
  } else if (dwarf_read_uleb128(r, &return_register) != 0) {
    return DUMPER_ERR_SHORT;
  }
  // This number later indexes the 16 registers in ApplyRules, so the limit is enforced before it
  // is stored.
  if (return_register > 15) return DUMPER_ERR_BOUNDS;
  cie->return_register = static_cast<uint8_t>(return_register);
  cie->instructions_start = r->cursor;
  if (cie->augmentation[0] == 'z') {
    uint64_t length;
    if (dwarf_read_uleb128(r, &length) != 0) return DUMPER_ERR_SHORT;
    if (length > UINT64_MAX - r->cursor) return DUMPER_ERR_BOUNDS;
    // The start of the instructions comes from the stated length and not from where the letters
    // below stop reading, so augmentation data with an unknown letter can be passed over.
    cie->instructions_start = r->cursor + length;
    for (const char* p = cie->augmentation + 1; *p != '\0'; ++p) {
      uint8_t encoding;
      if (*p == 'R') {
        if (ReadValue(r, &cie->fde_encoding) != 0) return DUMPER_ERR_SHORT;
      } else if (*p == 'P') {
        if (ReadValue(r, &encoding) != 0) return DUMPER_ERR_SHORT;
        // The personality's value is dropped, but it has to be decoded: its size depends on its
        // encoding, and an 'R' byte may follow it, as in "zPLR".
        r->pc_base = static_cast<int64_t>(r->bias_a + r->cursor);
        uint64_t personality;
        int e = dwarf_read_encoded_pointer(r, &personality, encoding);
        r->pc_base = -1;
        if (e != 0) return e;
      } else if (*p == 'L') {
        if (ReadValue(r, &encoding) != 0) return DUMPER_ERR_SHORT;
      }
    }
  }
  cie->instructions_end = head.next;
  if (cie->instructions_end < cie->instructions_start) return DUMPER_ERR_BOUNDS;
  return 0;
}

// Many FDEs share a CIE, so a parsed one is kept under its offset. Map nodes do not move on
// insertion, so the returned pointer holds until the reader is released. A CIE that fails to parse
// is not stored and gives null.
const dwarf_cie* FindCie(dwarf_reader* r, uint64_t offset) {
  auto it = r->cies->find(offset);
  if (it != r->cies->end()) return &it->second;
  dwarf_cie cie;
  if (ParseCie(r, offset, &cie) != 0) return nullptr;
  return &r->cies->emplace(offset, cie).first->second;
}

// The next entry's start is handed out as soon as the head is read, so a scan can step over CIEs,
// entries that do not parse and functions that do not hold pc. The fde may be partly filled when
// an error is returned.
int ParseFde(dwarf_reader* r, uint64_t cursor, uint64_t pc, dwarf_fde* fde, uint64_t* next) {
  EntryHead head;
  if (int e = ReadEntryHead(r, cursor, &head); e != 0) return e;
  *next = head.next;
  if (IsCieId(r, head)) return DUMPER_ERR_NOT_FOUND;
  uint64_t cie_offset;
  if (IsEhFrame(r)) {
    if (head.id > head.id_offset) return DUMPER_ERR_BOUNDS;
    // For an id field at 0x204 holding 0x1f4, the CIE lies at 0x10. The test above keeps the
    // subtraction from going below zero.
    cie_offset = head.id_offset - head.id;
  } else {
    cie_offset = r->section_start + head.id;
  }
  // Looking up the CIE may parse it and move the cursor, so the place inside this FDE is saved
  // first.
  uint64_t after_id = r->cursor;
  const dwarf_cie* cie = FindCie(r, cie_offset);
  if (cie == nullptr) return DUMPER_ERR_NOT_FOUND;
  r->cursor = after_id + cie->segment_size;
  // In ".eh_frame" a pc-relative pc begin counts from the field's own
  // address; absolute encodings are taken as they stand.
  r->pc_base = static_cast<int64_t>(IsEhFrame(r) ? r->bias_a + r->cursor : r->bias_a);
  uint64_t begin, range;
  int e = dwarf_read_encoded_pointer(r, &begin, cie->fde_encoding);
  r->pc_base = -1;
  if (e != 0) return e;
  // The range is a size and not an address, so only the stored form is kept: encoding 0x1b is read
  // here as 0x0b, with no base added.
  if (int e2 = dwarf_read_encoded_pointer(r, &range, cie->fde_encoding & 0x0f); e2 != 0) return e2;
  if (cie->augmentation[0] == 'z') {
    uint64_t length;
    if (dwarf_read_uleb128(r, &length) != 0) return DUMPER_ERR_SHORT;
    if (length > UINT64_MAX - r->cursor) return DUMPER_ERR_BOUNDS;
    r->cursor += length;
  }
  fde->instructions_start = r->cursor;
  fde->instructions_end = head.next;
  // Cutting to 32 bits makes sums with a base wrap as 32-bit addresses do.
  fde->pc_start = static_cast<uint32_t>(begin);
  fde->pc_end = fde->pc_start + static_cast<uint32_t>(range);
  fde->cie = cie;
  if (fde->instructions_end < fde->instructions_start) return DUMPER_ERR_NOT_FOUND;
  // The end is exclusive: a function at 0x1000 with range 0x20 holds 0x101f but not 0x1020.
  if (pc < fde->pc_start || pc >= fde->pc_end) return DUMPER_ERR_NOT_FOUND;
  return 0;
}

}  // namespace

// Whatever the result, the cursor ends at the following entry. If the head itself cannot be read
// it ends at the section's end, which stops a linear scan.
int dwarf_parse_fde(dwarf_reader* reader, uint64_t cursor, uint64_t pc, dwarf_fde* fde) {
  uint64_t next = reader->section_end;
  int r = ParseFde(reader, cursor, pc, fde, &next);
  reader->cursor = next;
  return r;
}

// Without a search table the entries are tried one after another; with one, a binary search picks
// a single candidate. On success fde->cie points into the reader's CIE cache.
int dwarf_find_fde(dwarf_reader* reader, uint64_t pc, dwarf_fde* fde) {
  if (reader->kind != DWARF_EH_FRAME_HDR) {
    uint64_t cursor = reader->entries_start;
    while (cursor < reader->section_end) {
      int r = dwarf_parse_fde(reader, cursor, pc, fde);
      if (r == 0) return 0;
      // The cursor always moves on: an entry is at least its length field.
      if (reader->cursor <= cursor) break;
      cursor = reader->cursor;
    }
    return DUMPER_ERR_NOT_FOUND;
  }
  // An entry is a pair of equal-sized values: the function's start, then the place of its FDE.
  const uint64_t entry_size = 2u * reader->table_value_size;
  const bool based = ((reader->table_encoding >> 4) & 7) != 0;
  auto location = [&](uint64_t index, uint64_t* out) {
    reader->cursor = reader->entries_start + index * entry_size;
    reader->pc_base = static_cast<int64_t>(reader->cursor);
    int r = dwarf_read_encoded_pointer(reader, out, reader->table_encoding);
    reader->pc_base = -1;
    // Absolute table values take no bias. The sum is cut to 32 bits so that it compares directly
    // with pc.
    if (r == 0) *out = static_cast<uint32_t>(*out + (based ? reader->bias_b : 0));
    return r;
  };
  // Entries before low start below pc, and entries from high on start above it. With starts 0x100,
  // 0x200, 0x300 and pc 0x250, low goes to 2, then high to 2, and the entry before low, number 1,
  // is the candidate. This relies on the table being sorted.
  uint64_t low = 0, high = reader->table_count;
  bool exact = false;
  while (low < high) {
    uint64_t mid = low + (high - low) / 2;
    uint64_t at;
    if (int r = location(mid, &at); r != 0) return r;
    if (at == pc) {
      low = mid;
      exact = true;
      break;
    }
    if (at < pc) {
      low = mid + 1;
    } else {
      high = mid;
    }
  }
  uint64_t index = low;
  if (!exact) {
    // The pc lies before the first function in the table.
    if (low == 0) return DUMPER_ERR_NOT_FOUND;
    index = low - 1;
  }
  reader->cursor = reader->entries_start + index * entry_size + reader->table_value_size;
  reader->pc_base = static_cast<int64_t>(reader->cursor);
  uint64_t fde_offset;
  int r = dwarf_read_encoded_pointer(reader, &fde_offset, reader->table_encoding);
  reader->pc_base = -1;
  if (r != 0) return r;
  // The table gives starts but no ends, so the FDE's own range decides; a pc in a gap between two
  // functions is not found.
  return dwarf_parse_fde(reader, fde_offset, pc, fde);
}

// ---- The call-frame program -------------------------------------------------

namespace {

// A remembered state: the table's used prefix.
struct Remembered {
  uint32_t used;
  dwarf_rule cfa;
  // Declared with one element but allocated by Remember with room for the whole used prefix.
  dwarf_rule regs[1];
};

struct Program {
  dwarf_reader* r;
  const dwarf_cie* cie;
  uint64_t pc;
  uint64_t location;
  dwarf_rule_table* table;
  // The rules left by the CIE's instructions, from which the restore operations copy. While those
  // instructions themselves run, this is the same table as the one being written.
  const dwarf_rule_table* initial;
  // The saved states are owned here: Restore frees the one it takes, and dwarf_run_program frees
  // those still left at the end.
  Remembered* stack[kDwarfRememberDepth];
  int depth;
  bool stopped;  // the location passed pc
};

// The number is checked against the table's slots, so callers may index regs with it directly.
int ReadRegister(Program* p, uint64_t* reg) {
  if (dwarf_read_uleb128(p->r, reg) != 0) return DUMPER_ERR_NOT_FOUND;
  return *reg < kDwarfRegisterSlots ? 0 : DUMPER_ERR_NOT_FOUND;
}

// The used count marks the end of the written prefix, and saving, copying and clearing stop there.
// Setting register 14 in an empty table raises it to 15. A write to regs that skips this count
// would be lost or left behind for the next step.
void SetRule(Program* p, uint64_t reg, uint8_t type, uint64_t a, uint64_t b = 0) {
  p->table->regs[reg] = {type, a, b};
  if (reg + 1 > p->table->used) p->table->used = static_cast<uint32_t>(reg + 1);
}

void Advance(Program* p, uint64_t delta) {
  uint64_t step;
  if (__builtin_mul_overflow(delta, p->cie->code_alignment, &step) ||
      __builtin_add_overflow(p->location, step, &p->location))
    p->location = UINT64_MAX;
  // Rules set at a location apply from that address on, so reaching pc exactly does not stop the
  // program. With a code alignment of 2, a delta of 3 from 0x1000 leads to 0x1006: that stops for
  // pc 0x1004 but not for 0x1006. An overflowing advance is pinned to the largest location.
  if (p->location > p->pc) p->stopped = true;
}

// A block operand: its length, the cursor moved past it.
int ReadBlock(Program* p, uint64_t end, uint64_t* length, uint64_t* block_end) {
  if (dwarf_read_uleb128(p->r, length) != 0) return DUMPER_ERR_NOT_FOUND;
  if (*length > end - p->r->cursor) return DUMPER_ERR_NOT_FOUND;
  p->r->cursor += *length;
  *block_end = p->r->cursor;
  return 0;
}

int Remember(Program* p) {
  // The depth limit bounds what a program made of nothing but remember operations can allocate.
  if (p->depth == kDwarfRememberDepth) return DUMPER_ERR_LIMIT;
  uint32_t used = p->table->used;
  auto* saved = static_cast<Remembered*>(malloc(sizeof(Remembered) + used * sizeof(dwarf_rule)));
  if (saved == nullptr) return DUMPER_ERR_NOMEM;
  saved->used = used;
  saved->cfa = p->table->cfa;
  memcpy(saved->regs, p->table->regs, used * sizeof(dwarf_rule));
  p->stack[p->depth++] = saved;
  return 0;
}

void Restore(Program* p) {
  if (p->depth == 0) {
    __android_log_print(ANDROID_LOG_WARN, kDumperTag, "DWARF: attempt to restore without remember");
    return;
  }
  Remembered* saved = p->stack[--p->depth];
  dwarf_rule_table* t = p->table;
  memcpy(t->regs, saved->regs, saved->used * sizeof(dwarf_rule));
  // Slots beyond the saved prefix are cleared, because everything past the used count must stay
  // zero. Going from 15 used slots back to 5 clears slots 5 to 14.
  if (t->used > saved->used) memset(t->regs + saved->used, 0, (t->used - saved->used) * sizeof(dwarf_rule));
  t->used = saved->used;
  t->cfa = saved->cfa;
  free(saved);
}

// Runs until the block ends or the location passes pc, so the table then holds the rules in force
// at pc. An operation that cannot be decoded ends the run with an error, since the length of its
// operands is unknown.
int Execute(Program* p, uint64_t start, uint64_t end) {
  dwarf_reader* r = p->r;
  const int64_t daf = p->cie->data_alignment;
  // The product is unsigned, so a negative factor wraps instead of overflowing: operand 2 with a
  // data alignment of -4 gives the bit pattern of -8, which still acts as -8 once cut to 32 bits
  // and added to the CFA.
  auto factored = [daf](uint64_t v) { return v * static_cast<uint64_t>(daf); };
  r->cursor = start;
  while (r->cursor < end && !p->stopped) {
    uint8_t op;
    if (ReadValue(r, &op) != 0) return DUMPER_ERR_NOT_FOUND;
    uint64_t reg, u, length, block_end;
    int64_t s;
    // Three operations live in the top two bits and carry an operand in the low six. Their
    // continue goes back to the loop and skips the second switch.
    switch (op & 0xc0) {
      case 0x40:
        Advance(p, op & 0x3f);
        continue;
      case 0x80:
        if (dwarf_read_uleb128(r, &u) != 0) return DUMPER_ERR_NOT_FOUND;
        SetRule(p, op & 0x3f, DWARF_RULE_OFFSET, factored(u));
        continue;
      case 0xc0:
        // SetRule comes first to extend the used prefix over this slot; the initial rule is then
        // copied over the blank one.
        SetRule(p, op & 0x3f, 0, 0);
        p->table->regs[op & 0x3f] = p->initial->regs[op & 0x3f];
        continue;
      default:
        break;
    }
    switch (op) {
      case 0x00:  // nop
        break;
      case 0x01: {  // set_loc
        uint32_t location;
        if (ReadValue(r, &location) != 0) return DUMPER_ERR_NOT_FOUND;
        if (location < p->location)
          __android_log_print(ANDROID_LOG_WARN, kDumperTag, "DWARF: PC is moving backwards");
        // The operand is an absolute address, so it replaces the location and is not scaled by the
        // code alignment.
        p->location = location;
        if (p->location > p->pc) p->stopped = true;
        break;
      }
      case 0x02: {
        uint8_t d;
        if (ReadValue(r, &d) != 0) return DUMPER_ERR_NOT_FOUND;
        Advance(p, d);
        break;
      }
      case 0x03: {
        uint16_t d;
        if (ReadValue(r, &d) != 0) return DUMPER_ERR_NOT_FOUND;
        Advance(p, d);
        break;
      }
      case 0x04: {
        uint32_t d;
        if (ReadValue(r, &d) != 0) return DUMPER_ERR_NOT_FOUND;
        Advance(p, d);
        break;
      }
      case 0x05:  // offset_extended, factored as DWARF says
      case 0x2f:  // GNU_negative_offset_extended
        if (ReadRegister(p, &reg) != 0 || dwarf_read_uleb128(r, &u) != 0) return DUMPER_ERR_NOT_FOUND;
        SetRule(p, reg, DWARF_RULE_OFFSET, op == 0x05 ? factored(u) : 0 - factored(u));
        break;
      case 0x06:  // restore_extended
        if (ReadRegister(p, &reg) != 0) return DUMPER_ERR_NOT_FOUND;
        SetRule(p, reg, 0, 0);
        p->table->regs[reg] = p->initial->regs[reg];
        break;
      case 0x07:
      case 0x08:
        if (ReadRegister(p, &reg) != 0) return DUMPER_ERR_NOT_FOUND;
        SetRule(p, reg, op == 0x07 ? DWARF_RULE_UNDEFINED : DWARF_RULE_UNCHANGED, 0);
        break;
      case 0x09:
        if (ReadRegister(p, &reg) != 0 || dwarf_read_uleb128(r, &u) != 0) return DUMPER_ERR_NOT_FOUND;
        SetRule(p, reg, DWARF_RULE_REGISTER, u);
        break;
      case 0x0a:
        if (int e = Remember(p); e != 0) return e;
        break;
      case 0x0b:
        Restore(p);
        break;
      case 0x0c:
        if (dwarf_read_uleb128(r, &reg) != 0 || dwarf_read_uleb128(r, &u) != 0) return DUMPER_ERR_NOT_FOUND;
        // The register number is not limited here; ApplyRules checks it when the rule is used.
        p->table->cfa = {DWARF_RULE_REGISTER, reg, u};
        break;
      case 0x0d:
        if (dwarf_read_uleb128(r, &reg) != 0) return DUMPER_ERR_NOT_FOUND;
        // Only the register changes and the offset is kept. An expression rule is left as it is,
        // and a CFA without a rule starts with offset 0.
        if (p->table->cfa.type != DWARF_RULE_VAL_EXPRESSION) {
          if (p->table->cfa.type != DWARF_RULE_REGISTER) p->table->cfa = {DWARF_RULE_REGISTER, 0, 0};
          p->table->cfa.a = reg;
        }
        break;
      case 0x0e:
        if (dwarf_read_uleb128(r, &u) != 0) return DUMPER_ERR_NOT_FOUND;
        // The offset is taken in bytes here, while the signed form 0x13 scales it by the data
        // alignment. Neither touches a CFA given by an expression.
        if (p->table->cfa.type == DWARF_RULE_REGISTER) p->table->cfa.b = u;
        break;
      case 0x0f:
        if (ReadBlock(p, end, &length, &block_end) != 0) return DUMPER_ERR_NOT_FOUND;
        // An expression is kept as its length and end, so its start is b - a. The bytes stay in
        // the section and are read again when the rule is applied.
        p->table->cfa = {DWARF_RULE_VAL_EXPRESSION, length, block_end};
        break;
      case 0x10:
      case 0x16:
        if (ReadRegister(p, &reg) != 0 || ReadBlock(p, end, &length, &block_end) != 0)
          return DUMPER_ERR_NOT_FOUND;
        // 0x10 computes the address where the register was saved, 0x16 the register's value
        // itself.
        SetRule(p, reg, op == 0x10 ? DWARF_RULE_EXPRESSION : DWARF_RULE_VAL_EXPRESSION, length, block_end);
        break;
      case 0x11:
      case 0x15:
        if (ReadRegister(p, &reg) != 0 || dwarf_read_sleb128(r, &s) != 0) return DUMPER_ERR_NOT_FOUND;
        SetRule(p, reg, op == 0x11 ? DWARF_RULE_OFFSET : DWARF_RULE_VAL_OFFSET,
                factored(static_cast<uint64_t>(s)));
        break;
      case 0x12:
        if (dwarf_read_uleb128(r, &reg) != 0 || dwarf_read_sleb128(r, &s) != 0) return DUMPER_ERR_NOT_FOUND;
        p->table->cfa = {DWARF_RULE_REGISTER, reg, factored(static_cast<uint64_t>(s))};
        break;
      case 0x13:
        if (dwarf_read_sleb128(r, &s) != 0) return DUMPER_ERR_NOT_FOUND;
        if (p->table->cfa.type == DWARF_RULE_REGISTER) p->table->cfa.b = factored(static_cast<uint64_t>(s));
        break;
      case 0x14:
        if (ReadRegister(p, &reg) != 0 || dwarf_read_uleb128(r, &u) != 0) return DUMPER_ERR_NOT_FOUND;
        SetRule(p, reg, DWARF_RULE_VAL_OFFSET, factored(u));
        break;
      case 0x2e:  // GNU_args_size
        // The operand is consumed just to reach the next operation.
        if (dwarf_read_uleb128(r, &u) != 0) return DUMPER_ERR_NOT_FOUND;
        break;
      default:
        return DUMPER_ERR_NOT_FOUND;
    }
  }
  return 0;
}

}  // namespace

// Both tables must arrive cleared, because only the used prefix is copied between them. The CIE's
// instructions fill the initial table, and the FDE's then run on a copy of it, so restore
// operations can still find the initial rules.
int dwarf_run_program(dwarf_reader* reader, const dwarf_fde* fde, uint64_t pc, dwarf_rule_table* initial,
                      dwarf_rule_table* table) {
  Program p = {};
  p.r = reader;
  p.cie = fde->cie;
  p.pc = pc;
  p.location = fde->pc_start;
  p.table = initial;
  p.initial = initial;
  int r = Execute(&p, fde->cie->instructions_start, fde->cie->instructions_end);
  if (r == 0) {
    table->cfa = initial->cfa;
    table->used = initial->used;
    memcpy(table->regs, initial->regs, initial->used * sizeof(dwarf_rule));
    p.table = table;
    // The second run starts again at the function's first address, whatever the first one did to
    // the location.
    p.stopped = false;
    p.location = fde->pc_start;
    r = Execute(&p, fde->instructions_start, fde->instructions_end);
  }
  while (p.depth > 0) free(p.stack[--p.depth]);
  return r;
}

namespace {

int ReadProcessWord(dwarf_reader* r, uint32_t address, uint32_t* value) {
  return memory_read_u32(r->process, address, value) == 0 ? 0 : DUMPER_ERR_SHORT;
}

// Turns the rules into the caller's registers. The rules read the old values in regs while results
// gather in a copy, so their order does not matter and an error leaves regs as it was.
int ApplyRules(dwarf_reader* r, const dwarf_rule_table* t, uint8_t return_register, uint32_t regs[16],
               bool* finished) {
  uint32_t cfa;
  if (t->cfa.type == DWARF_RULE_REGISTER) {
    if (t->cfa.a > 15) return DUMPER_ERR_BOUNDS;
    // For a CFA of register 13 plus 8 and a stack pointer of 0x7000, the CFA is 0x7008; a register
    // saved at offset -4 is then loaded from 0x7004.
    cfa = regs[t->cfa.a] + static_cast<uint32_t>(t->cfa.b);
  } else if (t->cfa.type == DWARF_RULE_VAL_EXPRESSION) {
    if (int e = dwarf_eval_expression(r, regs, t->cfa.b - t->cfa.a, t->cfa.b, &cfa); e != 0) return e;
  } else {
    return DUMPER_ERR_DWARF_OP;
  }
  uint32_t out[16];
  memcpy(out, regs, sizeof out);
  bool return_undefined = false;
  for (int i = 0; i < 16; ++i) {
    const dwarf_rule& rule = t->regs[i];
    uint32_t value;
    switch (rule.type) {
      case DWARF_RULE_UNDEFINED:
        // An undefined return address marks the outermost frame; it becomes a pc of 0 below, which
        // reports the unwind as finished.
        if (i == return_register) return_undefined = true;
        break;
      case DWARF_RULE_OFFSET:
        if (ReadProcessWord(r, cfa + static_cast<uint32_t>(rule.a), &out[i]) != 0) return DUMPER_ERR_SHORT;
        break;
      case DWARF_RULE_VAL_OFFSET:
        out[i] = cfa + static_cast<uint32_t>(rule.a);
        break;
      case DWARF_RULE_REGISTER:
        if (rule.a > 15) return DUMPER_ERR_BOUNDS;
        out[i] = regs[rule.a];
        break;
      case DWARF_RULE_EXPRESSION:
        if (int e = dwarf_eval_expression(r, regs, rule.b - rule.a, rule.b, &value); e != 0) return e;
        if (ReadProcessWord(r, value, &out[i]) != 0) return DUMPER_ERR_SHORT;
        break;
      case DWARF_RULE_VAL_EXPRESSION:
        if (int e = dwarf_eval_expression(r, regs, rule.b - rule.a, rule.b, &out[i]); e != 0) return e;
        break;
      default:
        // Registers without a rule, or marked unchanged, keep the value copied before the loop.
        break;
    }
  }
  // The caller's stack pointer is the CFA itself, whatever rule register 13 had. This and the pc
  // are set after the loop, so the pc takes the return register's restored value.
  out[13] = cfa;
  out[15] = return_undefined ? 0 : out[return_register];
  memcpy(regs, out, sizeof out);
  *finished = regs[15] == 0;
  return 0;
}

}  // namespace

namespace {

// The step's two rule tables, made once: each step uses only a short prefix
// of the flat table, so only that prefix is cleared afterwards (zero-filling
// two whole tables per step cost more than the step itself). The dumper has
// one thread.
dwarf_rule_table* g_tables[2];

// Clearing the used prefix is enough, because SetRule raises the count past each slot it writes.
void Clear(dwarf_rule_table* t) {
  memset(t->regs, 0, t->used * sizeof(dwarf_rule));
  t->cfa = {};
  t->used = 0;
}

}  // namespace

// Moves regs one frame up in place. Once the program has run, both tables are cleared on success
// and failure alike, because the next step expects them empty. The finished flag is written only
// when the step succeeds.
int dwarf_unwind_step(dwarf_reader* reader, uint32_t regs[16], uint64_t pc, bool* finished) {
  dwarf_fde fde;
  if (dwarf_find_fde(reader, pc, &fde) != 0) return DUMPER_ERR_NOT_FOUND;
  for (dwarf_rule_table*& t : g_tables) {
    if (t == nullptr) t = static_cast<dwarf_rule_table*>(calloc(1, sizeof(dwarf_rule_table)));
    if (t == nullptr) return DUMPER_ERR_NOMEM;
  }
  int r = dwarf_run_program(reader, &fde, pc, g_tables[0], g_tables[1]);
  if (r == 0) r = ApplyRules(reader, g_tables[1], fde.cie->return_register, regs, finished);
  Clear(g_tables[0]);
  Clear(g_tables[1]);
  return r;
}

// ---- Expressions -------------------------------------------------------------

namespace {

constexpr int kStackSize = 64;
// Branches may go backwards, so a count of operations, and not the block's length, is what ends an
// expression that loops.
constexpr int kMaxOperations = 1001;

// Push checks for a full stack, but Pop and Top do not check for an empty one: the depth must be
// tested before they are called. Top(0) is the newest entry and Top(1) the one below it.
struct Stack {
  uint32_t v[kStackSize];
  int depth;
  int Push(uint32_t x) {
    if (depth == kStackSize) return DUMPER_ERR_LIMIT;
    v[depth++] = x;
    return 0;
  }
  uint32_t Pop() { return v[--depth]; }
  uint32_t& Top(int i = 0) { return v[depth - 1 - i]; }
};

// Minimum stack depth of an operation; -1 for an invalid one.
int MinimumDepth(uint8_t op) {
  // These need no entry beforehand. 0x15 is among them because the depth it needs depends on its
  // index byte, which is tested when it runs.
  if (op == 0x03 || (op >= 0x08 && op <= 0x11) || (op >= 0x30 && op <= 0x4f) || (op >= 0x70 && op <= 0x8f) ||
      op == 0x92 || op == 0x96 || op == 0x2f || op == 0x15)
    return 0;
  if (op == 0x06 || op == 0x94 || op == 0x12 || op == 0x13 || op == 0x19 || op == 0x1f || op == 0x20 ||
      op == 0x23 || op == 0x28)
    return 1;
  if (op == 0x14 || op == 0x16 || (op >= 0x1a && op <= 0x1e) || (op >= 0x21 && op <= 0x22) ||
      (op >= 0x24 && op <= 0x27) || (op >= 0x29 && op <= 0x2e))
    return 2;
  if (op == 0x17) return 3;
  return -1;
}

int Binary(uint8_t op, uint32_t a, uint32_t b, uint32_t* out) {
  // a is the second entry, b the top.
  const int32_t sa = static_cast<int32_t>(a), sb = static_cast<int32_t>(b);
  switch (op) {
    case 0x1a:
      *out = a & b;
      break;
    case 0x1b:
      // A zero divisor fails the expression. INT32_MIN / -1 does not fit in 32 bits and is
      // undefined in C++, so the dividend is given back.
      if (b == 0) return DUMPER_ERR_INVALID;
      *out = sa == INT32_MIN && sb == -1 ? a : static_cast<uint32_t>(sa / sb);
      break;
    case 0x1c:
      *out = a - b;
      break;
    case 0x1d:
      // The remainder is taken on unsigned values, unlike the signed division above.
      if (b == 0) return DUMPER_ERR_INVALID;
      *out = a % b;
      break;
    case 0x1e:
      *out = a * b;
      break;
    case 0x21:
      *out = a | b;
      break;
    case 0x22:
      *out = a + b;
      break;
    // Shifting by 32 or more is undefined in C++, so such counts give 0 here, or copies of the
    // sign bit in the arithmetic shift.
    case 0x24:
      *out = b < 32 ? a << b : 0;
      break;
    case 0x25:
      *out = b < 32 ? a >> b : 0;
      break;
    case 0x26:
      *out = static_cast<uint32_t>(b < 32 ? sa >> b : sa >> 31);
      break;
    case 0x27:
      *out = a ^ b;
      break;
    // The six comparisons treat both entries as signed and yield 1 or 0: 0xffffffff counts as -1
    // and is less than 0.
    case 0x29:
      *out = sa == sb;
      break;
    case 0x2a:
      *out = sa >= sb;
      break;
    case 0x2b:
      *out = sa > sb;
      break;
    case 0x2c:
      *out = sa <= sb;
      break;
    case 0x2d:
      *out = sa < sb;
      break;
    case 0x2e:
      *out = sa != sb;
      break;
    default:
      return DUMPER_ERR_DWARF_OP;
  }
  return 0;
}

}  // namespace

// Runs a small stack machine over the block and returns the top entry. It starts with an empty
// stack, and *result is written only on success. The cursor and pc base are put back on every
// outcome, so the caller can go on reading where it was.
int dwarf_eval_expression(dwarf_reader* reader, const uint32_t regs[16], uint64_t start, uint64_t end,
                          uint32_t* result) {
  const uint64_t saved_cursor = reader->cursor;
  const int64_t saved_base = reader->pc_base;
  reader->cursor = start;
  reader->pc_base = -1;
  Stack st = {};
  int operations = 0;
  int r = 0;
  while (r == 0 && reader->cursor < end) {
    if (++operations > kMaxOperations) {
      r = DUMPER_ERR_BOUNDS;
      break;
    }
    uint8_t op;
    if ((r = dwarf_cursor_read(reader, &op, 1)) != 0) break;
    int minimum = MinimumDepth(op);
    if (minimum < 0) {
      r = DUMPER_ERR_DWARF_OP;
      break;
    }
    // This one test covers the unchecked Pop and Top calls in the cases below.
    if (st.depth < minimum) {
      r = DUMPER_ERR_SHORT;
      break;
    }
    uint64_t u = 0;
    int64_t s = 0;
    uint32_t x;
    switch (op) {
      case 0x03:
        r = dwarf_read_encoded_pointer(reader, &u, 0x03);
        if (r == 0) r = st.Push(static_cast<uint32_t>(u));
        break;
      case 0x08:
      case 0x09:
      case 0x0a:
      case 0x0b:
      case 0x0c:
      case 0x0d:
      case 0x0e:
      case 0x0f: {
        // Pointer forms in opcode order, unsigned then signed for 1, 2, 4 and 8 bytes: opcode 0x0b
        // takes index 3, form 10, a signed two-byte value.
        static const uint8_t kForms[] = {13, 14, 2, 10, 3, 11, 4, 12};
        r = dwarf_read_encoded_pointer(reader, &u, kForms[op - 0x08]);
        if (r == 0) r = st.Push(static_cast<uint32_t>(u));
        break;
      }
      case 0x10:
        r = dwarf_read_uleb128(reader, &u);
        if (r == 0) r = st.Push(static_cast<uint32_t>(u));
        break;
      case 0x11:
        r = dwarf_read_sleb128(reader, &s);
        if (r == 0) r = st.Push(static_cast<uint32_t>(s));
        break;
      case 0x06:
        r = ReadProcessWord(reader, st.Top(), &x);
        if (r == 0) st.Top() = x;
        break;
      case 0x94: {
        uint8_t size;
        r = dwarf_cursor_read(reader, &size, 1);
        if (r != 0) break;
        if (size < 1 || size > 4) {
          r = DUMPER_ERR_INVALID;
          break;
        }
        // A load of fewer than four bytes leaves the upper ones untouched, so they must be zero
        // beforehand.
        x = 0;
        r = memory_read_exact(reader->process, st.Top(), &x, size);
        if (r == 0) st.Top() = x;
        break;
      }
      case 0x12:
        r = st.Push(st.Top());
        break;
      case 0x13:
        st.Pop();
        break;
      case 0x14:
        r = st.Push(st.Top(1));
        break;
      case 0x15: {
        uint8_t index;
        r = dwarf_cursor_read(reader, &index, 1);
        if (r != 0) break;
        // The index counts down from the top, with 0 as the top itself, so it must be smaller than
        // the depth.
        if (index >= st.depth) {
          r = DUMPER_ERR_INVALID;
          break;
        }
        r = st.Push(st.Top(index));
        break;
      }
      case 0x16: {
        uint32_t t = st.Top();
        st.Top() = st.Top(1);
        st.Top(1) = t;
        break;
      }
      case 0x17: {  // the top moves to third place
        uint32_t t = st.Top();
        st.Top() = st.Top(1);
        st.Top(1) = st.Top(2);
        st.Top(2) = t;
        break;
      }
      case 0x19: {
        int32_t v = static_cast<int32_t>(st.Top());
        // Negating as unsigned avoids the signed overflow of INT32_MIN, which stays as it is.
        st.Top() = v < 0 ? 0u - static_cast<uint32_t>(v) : static_cast<uint32_t>(v);
        break;
      }
      case 0x1f:
        st.Top() = 0u - st.Top();
        break;
      case 0x20:
        st.Top() = ~st.Top();
        break;
      case 0x23:
        r = dwarf_read_uleb128(reader, &u);
        if (r == 0) st.Top() += static_cast<uint32_t>(u);
        break;
      case 0x28:
      case 0x2f: {
        int16_t delta;
        r = dwarf_cursor_read(reader, &delta, 2);
        if (r != 0) break;
        // The condition is popped whether or not the branch is taken; zero falls through to the
        // next operation.
        if (op == 0x28 && st.Pop() == 0) break;
        // The distance counts from after its own two bytes: a branch at 0x40 with delta 4 goes to
        // 0x47. A target equal to the end is allowed and finishes the expression.
        uint64_t to = reader->cursor + static_cast<uint64_t>(int64_t{delta});
        if (to < start || to > end) {
          r = DUMPER_ERR_INVALID;
          break;
        }
        reader->cursor = to;
        break;
      }
      case 0x92:
        r = dwarf_read_uleb128(reader, &u);
        // The number indexes the 16 registers passed in, so it is checked before the offset is
        // read and the register used.
        if (r == 0 && u > 15) r = DUMPER_ERR_INVALID;
        if (r == 0) r = dwarf_read_sleb128(reader, &s);
        if (r == 0) r = st.Push(regs[u] + static_cast<uint32_t>(s));
        break;
      case 0x96:
        break;
      default:
        if (op >= 0x30 && op <= 0x4f) {
          // The value is part of the opcode: 0x35 pushes 5.
          r = st.Push(op - 0x30u);
        } else if (op >= 0x70 && op <= 0x8f) {
          // The opcodes reach register 31, but regs holds 16, so the upper half is refused.
          if (op >= 0x80) {
            r = DUMPER_ERR_INVALID;
            break;
          }
          r = dwarf_read_sleb128(reader, &s);
          if (r == 0) r = st.Push(regs[op - 0x70] + static_cast<uint32_t>(s));
        } else {
          // The right operand is on top, so it is popped first; the two declarators are evaluated
          // from left to right.
          uint32_t b = st.Pop(), a = st.Pop();
          r = Binary(op, a, b, &x);
          if (r == 0) r = st.Push(x);
        }
        break;
    }
  }
  // A block that leaves nothing on the stack, including an empty one, has no result to give.
  if (r == 0 && st.depth == 0) r = DUMPER_ERR_INVALID;
  if (r == 0) *result = st.Top();
  reader->cursor = saved_cursor;
  reader->pc_base = saved_base;
  return r;
}
