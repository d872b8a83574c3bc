// The thread frame walk and the ARM exception-table step.

#include "frame_walk.h"

#include <stdlib.h>
#include <string.h>

namespace {

constexpr uint32_t kCantUnwind = 1;
// Bound on the instructions gathered from one entry; the buffer holds one byte more for an
// appended finish opcode.
constexpr size_t kMaxOpcodeBytes = 32;
constexpr uint32_t kMaxExtraWords = 5;
// The interpretation stopped on an instruction it does not unwind.
constexpr int kNoUnwind = DUMPER_ERR_NOT_FOUND;

// Sign-extends the low 31 bits: the left shift drops bit 31 and brings bit 30 to the sign place,
// so 0x7ffffffc gives -4.
int32_t Prel31(uint32_t word) { return static_cast<int32_t>(word << 1) >> 1; }

struct Opcodes {
  const uint8_t* bytes;
  size_t count;
  size_t at;
  // Running past the last byte is an error, not an end: a sequence has to stop by itself with the
  // finish opcode 0xb0.
  int Next(uint8_t* out) {
    if (at >= count) return DUMPER_ERR_NOT_FOUND;
    *out = bytes[at++];
    return 0;
  }
};

// Moves vsp on only after a successful read.
int Pop(dumper_memory* process, uint32_t* vsp, uint32_t* value) {
  if (memory_read_u32(process, *vsp, value) != 0) return DUMPER_ERR_NOT_ELF;
  *vsp += 4;
  return 0;
}

// Pops the registers of mask (bit 0 = first) from first upward.
int PopMask(dumper_memory* process, uint32_t mask, int first, uint32_t regs[16], uint32_t* vsp, bool* pc_set,
            bool* sp_set) {
  for (int i = 0; mask != 0; ++i, mask >>= 1) {
    if ((mask & 1) == 0) continue;
    uint32_t value;
    if (int r = Pop(process, vsp, &value); r != 0) return r;
    regs[first + i] = value;
    if (first + i == 15) *pc_set = true;
    if (first + i == 13) *sp_set = true;
  }
  return 0;
}

}  // namespace

// Runs the opcodes on a virtual stack pointer that starts as regs[13]. Popped registers go
// straight into regs, so after an error regs can be partly changed and must not be used as a
// frame.
int exidx_interpret(const uint8_t* bytes, size_t count, dumper_memory* process, uint32_t regs[16],
                    bool* finished) {
  Opcodes ops = {bytes, count, 0};
  uint32_t vsp = regs[13];
  bool pc_set = false;
  *finished = false;
  for (;;) {
    uint8_t op, next;
    if (int r = ops.Next(&op); r != 0) return r;
    if ((op & 0xc0) == 0x00) {
      // The low six bits count words less one: 0x03 adds 12 + 4 = 16 bytes.
      vsp += ((op & 0x3fu) << 2) + 4;
    } else if ((op & 0xc0) == 0x40) {
      vsp -= ((op & 0x3fu) << 2) + 4;
    } else if ((op & 0xf0) == 0x80) {
      if (int r = ops.Next(&next); r != 0) return r;
      // Bits 0 to 11 stand for r4 to r15: the bytes 0x84 0x80 give mask 0x480, which pops r11 and
      // then r14.
      uint32_t mask = ((op & 0x0fu) << 8) | next;
      if (mask == 0) {  // refuse to unwind
        *finished = true;
        return 0;
      }
      bool sp_set = false;
      if (int r = PopMask(process, mask, 4, regs, &vsp, &pc_set, &sp_set); r != 0) return r;
      // A popped r13 replaces the running pointer, which the pops themselves had moved past the
      // saved words.
      if (sp_set) vsp = regs[13];
    } else if ((op & 0xf0) == 0x90) {
      int n = op & 0x0f;
      if (n == 13 || n == 15) return kNoUnwind;
      vsp = regs[n];
    } else if ((op & 0xf0) == 0xa0) {
      // Pops r4 upward, with r14 on request: 0xa9 gives mask 3 plus bit 10, that is r4, r5 and
      // r14.
      uint32_t mask = (1u << ((op & 0x07u) + 1)) - 1;
      if ((op & 0x08) != 0) mask |= 1u << 10;  // r14
      bool sp_set = false;
      if (int r = PopMask(process, mask, 4, regs, &vsp, &pc_set, &sp_set); r != 0) return r;
    } else if (op == 0xb0) {
      break;
    } else if (op == 0xb1) {
      if (int r = ops.Next(&next); r != 0) return r;
      if (next == 0 || (next & 0xf0) != 0) return DUMPER_ERR_INVALID;
      bool sp_set = false;
      if (int r = PopMask(process, next, 0, regs, &vsp, &pc_set, &sp_set); r != 0) return r;
    } else if (op == 0xb2) {
      uint64_t value = 0;
      unsigned shift = 0;
      do {
        if (int r = ops.Next(&next); r != 0) return r;
        // ULEB128, seven bits a byte with the lowest first. Bits beyond 64 are dropped, because a
        // shift that wide is undefined, but their bytes are still consumed.
        if (shift < 64) value |= uint64_t{next & 0x7fu} << shift;
        shift += 7;
      } while ((next & 0x80) != 0);
      // For the bytes 0x81 0x01 the value is 1 + 128 = 129, so vsp grows by 516 + 516 = 1032.
      vsp += 0x204 + static_cast<uint32_t>(value << 2);
    } else if (op == 0xb3) {
      if (int r = ops.Next(&next); r != 0) return r;
      // The low four bits are the number of doubles less one, and one extra word follows them: 1
      // means 2 * 8 + 4 = 20 bytes. The values are skipped, since regs holds core registers only.
      vsp += (next & 0x0fu) * 8 + 12;
    } else if (op >= 0xb4 && op <= 0xb7) {
      return kNoUnwind;
    } else if (op >= 0xb8 && op <= 0xbf) {
      vsp += (op & 0x07u) * 8 + 12;
    } else if (op >= 0xc0 && op <= 0xc5) {
      vsp += (op & 0x07u) * 8 + 8;
    } else if (op == 0xc6 || op == 0xc8 || op == 0xc9) {
      if (int r = ops.Next(&next); r != 0) return r;
      vsp += (next & 0x0fu) * 8 + 8;
    } else if (op == 0xc7) {
      if (int r = ops.Next(&next); r != 0) return r;
      if (next == 0 || (next & 0xf0) != 0) return DUMPER_ERR_INVALID;
      vsp += 4 * static_cast<uint32_t>(__builtin_popcount(next));
    } else if (op >= 0xca && op <= 0xcf) {
      return DUMPER_ERR_INVALID;
    } else if (op >= 0xd0 && op <= 0xd7) {
      vsp += (op & 0x07u) * 8 + 8;
    } else {
      return kNoUnwind;
    }
  }
  // Without a popped pc the caller resumes at the link register, which may itself have just been
  // popped. A resulting pc of 0 ends the walk.
  if (!pc_set) regs[15] = regs[14];
  regs[13] = vsp;
  *finished = regs[15] == 0;
  return 0;
}

// Finds the entry covering key in the table of 8-byte entries sorted by function start, gathers
// its opcodes into one buffer and has exidx_interpret run them. The table is read from the ELF's
// memory, the saved registers from the process's.
int exidx_step(dumper_elf* elf, uint64_t key, uint32_t regs[16], bool* finished) {
  *finished = false;
  if (elf->arm_exidx.size < 8) return DUMPER_ERR_NOT_FOUND;
  dumper_memory* m = elf->memory;
  const uint64_t base = elf->arm_exidx.offset;
  uint64_t low = 0, high = elf->arm_exidx.size / 8;
  bool exact = false;
  while (low < high) {
    uint64_t mid = low + (high - low) / 2;
    uint32_t word;
    if (memory_read_u32(m, base + mid * 8, &word) != 0) return DUMPER_ERR_NOT_FOUND;
    // The first word is an offset from its own address: a word at 0x2000 holding -0x1000 names a
    // function at 0x1000. The mask below keeps the sum within 32 bits.
    uint64_t start = base + mid * 8 + static_cast<uint64_t>(int64_t{Prel31(word)});
    start &= 0xffffffffu;
    if (start == key) {
      low = mid;
      exact = true;
      break;
    }
    if (start < key) {
      low = mid + 1;
    } else {
      high = mid;
    }
  }
  // Without an exact hit, low is the first entry starting above key, so the one before it covers
  // key. At 0, key lies before the first function.
  if (!exact) {
    if (low == 0) return DUMPER_ERR_NOT_FOUND;
    --low;
  }
  const uint64_t entry = base + low * 8;
  uint32_t data;
  if (memory_read_u32(m, entry + 4, &data) != 0) return DUMPER_ERR_NOT_FOUND;
  if (data == kCantUnwind) {
    *finished = true;
    return 0;
  }
  uint8_t bytes[kMaxOpcodeBytes + 1];
  size_t count = 0;
  // Opcodes run from the most significant byte of a word down; from_byte skips the leading bytes
  // that hold the format and counts.
  auto take = [&](uint32_t word, int from_byte) {
    for (int b = from_byte; b >= 0; --b) bytes[count++] = static_cast<uint8_t>(word >> (8 * b));
  };
  uint32_t extra = 0;
  uint64_t at = 0;
  // With the top bit set the opcodes sit in the entry itself, three of them; otherwise the word is
  // an offset to a separate record.
  if ((data & 0x80000000u) != 0) {
    if (((data >> 24) & 0x0f) != 0) return DUMPER_ERR_INVALID;
    take(data, 2);
  } else {
    at = (entry + 4 + static_cast<uint64_t>(int64_t{Prel31(data)})) & 0xffffffffu;
    uint32_t first;
    if (memory_read_u32(m, at, &first) != 0) return DUMPER_ERR_NOT_FOUND;
    at += 4;
    if ((first & 0x80000000u) != 0) {
      uint32_t personality = (first >> 24) & 0x0f;
      if (personality == 0) {
        take(first, 2);
      } else if (personality == 1 || personality == 2) {
        // These two models give the count of further words in bits 16 to 23, which leaves two
        // opcodes in the first word.
        extra = (first >> 16) & 0xff;
        take(first, 1);
      } else {
        return DUMPER_ERR_INVALID;
      }
    } else {
      // Generic model: the personality routine, then the compact words.
      uint32_t word;
      if (memory_read_u32(m, at, &word) != 0) return DUMPER_ERR_NOT_FOUND;
      at += 4;
      extra = word >> 24;
      take(word, 2);
    }
  }
  // Checked before copying, as extra comes from the file and can reach 255. Five words give at
  // most 3 + 20 = 23 bytes, so the finish opcode below fits too.
  if (extra > kMaxExtraWords || count + 4 * extra > kMaxOpcodeBytes) return DUMPER_ERR_LIMIT;
  for (uint32_t i = 0; i < extra; ++i, at += 4) {
    uint32_t word;
    if (memory_read_u32(m, at, &word) != 0) return DUMPER_ERR_NOT_FOUND;
    take(word, 3);
  }
  if (count == 0 || bytes[count - 1] != 0xb0) bytes[count++] = 0xb0;
  return exidx_interpret(bytes, count, elf->process, regs, finished);
}

namespace {

// Tests both the code's map and the stack's; unwind_thread ends the walk at such a frame instead
// of stepping through it.
bool InDeviceMap(dumper_map* maps, dumper_map* map, uintptr_t sp) {
  if (map != nullptr && (map->flags & MAP_FLAG_DEVICE) != 0) return true;
  dumper_map* stack = maps_find(maps, sp);
  return stack != nullptr && (stack->flags & MAP_FLAG_DEVICE) != 0;
}

// The pc adjustment of a return address (every frame but the first).
uint32_t Adjustment(dumper_elf_holder* holder, uint64_t rel) {
  if (holder == nullptr) return 2;
  // Below the load bias there is no code to inspect; the test keeps the later subtraction from
  // wrapping below 0.
  if (rel < holder->load_bias) return rel >= 2 ? 2 : 0;
  const uint64_t d = rel - holder->load_bias;
  if (d <= 1) return 0;
  if ((d & 1) != 0) {
    uint32_t word;
    // An odd address means Thumb. For d = 0x101 this reads 0xfc, the four bytes before the return
    // point 0x100: if they look like a 32-bit call the step back is 4, else 2 for a 16-bit one.
    if (d >= 5 && memory_read_u32(holder->memory, d - 5, &word) == 0 && (word & 0xe000f000u) == 0xe000f000u)
      return 4;
    return 2;
  }
  return d <= 4 ? 2 : 4;
}

// sigreturn and rt_sigreturn trampolines: the interrupted registers.
bool SignalStep(dumper_elf_holder* holder, uint64_t rel, dumper_memory* process, uint32_t regs[16]) {
  if (rel < holder->load_bias) return false;
  // A Thumb trampoline (the C library's on this set) is entered with bit 0
  // of the address set; its instructions start at the even address.
  uint32_t insn;
  if (memory_read_u32(holder->memory, (rel - holder->load_bias) & ~uint64_t{1}, &insn) != 0) return false;
  const uint32_t sp = regs[13];
  uint32_t at_sp;
  uint32_t saved;
  // ARM, OABI and 16-bit Thumb forms of "mov r7, #nr; svc", and the 32-bit
  // Thumb-2 "mov.w r7, #nr" that Debian's armhf C library uses.
  if (insn == 0xe3a07077 || insn == 0xef900077 || insn == 0xdf002777 || insn == 0x0777f04f) {
    if (memory_read_u32(process, sp, &at_sp) != 0) return false;
    // The word at sp tells the two frame layouts apart; three words precede the saved r0 in the
    // kernel's sigcontext, hence the 12.
    saved = at_sp == 0x5ac3c35a ? sp + 32 : sp + 12;
  } else if (insn == 0xe3a070ad || insn == 0xef9000ad || insn == 0xdf0027ad || insn == 0x07adf04f) {
    if (memory_read_u32(process, sp, &at_sp) != 0) return false;
    // A first word pointing to sp + 8 means that two words precede the frame, which moves the
    // registers 8 bytes further.
    saved = at_sp == sp + 8 ? sp + 168 : sp + 160;
  } else {
    return false;
  }
  // Read into a local array first, so that a failed read leaves regs intact for the other
  // unwinders.
  uint32_t values[16];
  if (memory_read_exact(process, saved, values, sizeof values) != 0) return false;
  memcpy(regs, values, sizeof values);
  return true;
}

}  // namespace

// Each round records a frame for the current pc and sp, then tries the unwinders in turn. If they
// fail, the pc is set once to the link register; a second failure in a row ends the walk. The list
// is attached to the thread before the first frame, so a walk cut short keeps what it found and
// still returns 0.
int unwind_thread(dumper_thread* thread, dumper_map* maps, dumper_memory* process) {
  if (thread->state != THREAD_OK) return DUMPER_ERR_THREAD;
  auto* list = static_cast<dumper_frame_list*>(calloc(1, sizeof(dumper_frame_list)));
  if (list == nullptr) return DUMPER_ERR_NOMEM;
  list->pid = thread->pid;
  list->maps = maps;
  memcpy(list->regs, thread->regs, sizeof list->regs);
  thread->frames = list;
  // The walk's registers at full width: frame 0 is the thread's own, on any
  // build; a step computes the 32-bit ARM registers of the caller.
  uintptr_t wide[16];
  memcpy(wide, thread->regs, sizeof wide);
  dumper_frame** tail = &list->frames;
  dumper_frame* last = nullptr;
  bool return_attempt = false;
  bool after_signal = false;
  while (list->count < kMaxThreadFrames) {
    const uintptr_t pc = wide[15], sp = wide[13];
    dumper_map* map = maps_find(maps, pc);
    dumper_elf_holder* holder = nullptr;
    uint64_t rel = 0;
    uint32_t adjust = 0;
    if (map != nullptr) {
      rel = map_rel_pc(map, pc, process);
      holder = map_get_elf(map, process);
      // The first frame and the one behind a signal trampoline hold the exact interrupted pc, not
      // a return address, so they stay unadjusted.
      if (list->count > 0 && !after_signal) adjust = Adjustment(holder, rel);
    }
    auto* frame = static_cast<dumper_frame*>(calloc(1, sizeof(dumper_frame)));
    if (frame == nullptr) {
      __android_log_print(ANDROID_LOG_WARN, kDumperTag, "malloc frame failed.");
      break;
    }
    frame->map = map;
    frame->number = list->count;
    frame->pc = pc - adjust;
    frame->rel_pc = rel - adjust;
    frame->sp = sp;
    if (holder != nullptr) {
      char* name = nullptr;
      uint64_t offset = 0;
      if (elf_lookup_symbol(holder, rel - adjust, &name, &offset) == 0) {
        // The frame now owns the name; release_frames frees it.
        frame->function = name;
        frame->function_offset = offset;
      }
    }
    *tail = frame;
    tail = &frame->next;
    last = frame;
    ++list->count;

    const bool device = map != nullptr && InDeviceMap(maps, map, sp);
    bool ok = false, finished = false;
    after_signal = false;
    uint32_t regs[16];
    // The steps work on a copy, so a failed one leaves wide unchanged for the link-register
    // fallback.
    for (int i = 0; i < 16; ++i) regs[i] = static_cast<uint32_t>(wide[i]);
    if (holder != nullptr && !device) {
      // The unwinders look up the adjusted address, inside the call; SignalStep takes rel because
      // it compares the instruction exactly at the pc.
      const uint64_t key = rel - adjust;
      if (SignalStep(holder, rel, process, regs)) {
        ok = true;
        after_signal = true;
      } else if (elf_dwarf_step(holder->elf, key, regs, &finished) == 0) {
        ok = true;
      } else if (dumper_elf* inner = elf_load_interfaces(holder);
                 inner != nullptr && elf_dwarf_step(inner, key, regs, &finished) == 0) {
        ok = true;
      } else if (key >= holder->load_bias &&
                 exidx_step(holder->elf, key - holder->load_bias, regs, &finished) == 0) {
        ok = true;
      }
    }
    if (ok) {
      for (int i = 0; i < 16; ++i) wide[i] = regs[i];
      // A successful step makes the link-register fallback available again for a later frame.
      return_attempt = false;
      if (finished) break;
      // No progress: going on would repeat this frame up to the limit.
      if (wide[15] == pc && wide[13] == sp) {
        __android_log_print(ANDROID_LOG_INFO, kDumperTag, "pc equal with sp, it is over.");
        break;
      }
      continue;
    }
    if (return_attempt) {
      bool first_in_map = list->frames != nullptr && maps_find(maps, list->frames->pc) != nullptr;
      // The frame reached through the link register could not be unwound either, so it is dropped
      // as doubtful. It stays when it is the second of two and the first pc lies in no map, as
      // after a jump through a bad pointer, where it is the one hint of the caller.
      if (list->count > 2 || (list->count > 0 && first_in_map)) {
        dumper_frame** p = &list->frames;
        while (*p != last) p = &(*p)->next;
        *p = nullptr;
        free(last->function);
        free(last);
        --list->count;
      }
      break;
    }
    if (device || wide[14] == wide[15]) break;
    // Only the pc changes; sp stays, as in a leaf function that saved nothing on the stack.
    wide[15] = wide[14];
    return_attempt = true;
    if (wide[15] == pc && wide[13] == sp) {
      __android_log_print(ANDROID_LOG_INFO, kDumperTag, "pc equal with sp, it is over.");
      break;
    }
  }
  return 0;
}

// Frees the frames with their names and the list itself; the maps they point to belong to others.
void release_frames(dumper_frame_list* list) {
  if (list == nullptr) return;
  for (dumper_frame* f = list->frames; f != nullptr;) {
    dumper_frame* next = f->next;
    free(f->function);
    free(f);
    f = next;
  }
  free(list);
}
