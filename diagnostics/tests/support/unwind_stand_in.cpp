// "libunwind.so" for the dumper's self-crash route tests: a cursor over the
// registers it is given; each step moves lr to an earlier fixed address,
// three frames in all.
#include <stdint.h>
#include <string.h>

namespace {
struct Cursor {
  uintptr_t regs[16];
  int steps;
};
}  // namespace

extern "C" {

int _Uarm_init_local(void* cursor, void* registers) {
  Cursor* c = static_cast<Cursor*>(cursor);
  memcpy(c->regs, registers, sizeof c->regs);
  c->regs[14] = c->regs[15];  // the first frame: the crash pc
  c->steps = 0;
  return 0;
}

int _Uarm_get_reg(void* cursor, int reg, uintptr_t* value) {
  if (reg < 0 || reg > 15) return -1;
  *value = static_cast<Cursor*>(cursor)->regs[reg];
  return 0;
}

int _Uarm_step(void* cursor) {
  Cursor* c = static_cast<Cursor*>(cursor);
  if (++c->steps > 2) return 0;
  c->regs[14] = 0x2000 * static_cast<uintptr_t>(c->steps);
  return 1;
}
}
