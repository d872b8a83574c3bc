/*
 * Fills the 18-word register record by one of two paths, each built for 32-bit ARM or x86_64: from
 * the machine context that came with a signal, or from a stopped thread through ptrace. Both paths
 * of an architecture must use the same slot order, because readers of the record are not told
 * which path filled it.
 */
#include "arch.h"

#include <elf.h>
#include <errno.h>
#include <string.h>
#include <sys/ptrace.h>
#include <sys/uio.h>
#include <sys/user.h>

#if defined(__arm__)

void registers_from_ucontext(const ucontext_t* context, uintptr_t regs[kRegisterCount]) {
  const unsigned long* r = &context->uc_mcontext.arm_r0;  // r0 to r15, consecutive
  for (int i = 0; i < 16; ++i) regs[i] = r[i];
  regs[DUMPER_REG_CPSR] = context->uc_mcontext.arm_cpsr;
  // The signal path leaves this slot at 0; the ptrace path fills it.
  regs[DUMPER_REG_ORIG_R0] = 0;
}

int read_thread_registers(pid_t tid, uintptr_t regs[kRegisterCount]) {
  // PTRACE_GETREGS fills 18 words: r0-r15, cpsr, orig_r0.
  struct user_regs block;
  static_assert(sizeof block == 72);
  errno = 0;
  if (ptrace(PTRACE_GETREGS, tid, nullptr, &block) != 0) return dumper_errno();
  for (int i = 0; i < kRegisterCount; ++i) regs[i] = block.uregs[i];
  return 0;
}

#elif defined(__x86_64__)

void registers_from_ucontext(const ucontext_t* context, uintptr_t regs[kRegisterCount]) {
  const greg_t* g = context->uc_mcontext.gregs;
  const int order[] = {REG_RDI, REG_RSI, REG_RDX, REG_RCX, REG_R8,  REG_R9, REG_RAX,
                       REG_RBX, REG_R10, REG_R11, REG_R12, REG_RBP, REG_R13};
  // Slots 0 to 12 come from the table: order[7] is REG_RBX, so rbx lands in regs[7]. Keep it in
  // step with the table in read_thread_registers.
  for (int i = 0; i < 13; ++i) regs[i] = static_cast<uintptr_t>(g[order[i]]);
  regs[DUMPER_REG_SP] = static_cast<uintptr_t>(g[REG_RSP]);
  regs[DUMPER_REG_LR] = 0;
  regs[DUMPER_REG_PC] = static_cast<uintptr_t>(g[REG_RIP]);
  regs[DUMPER_REG_CPSR] = static_cast<uintptr_t>(g[REG_EFL]);
  regs[DUMPER_REG_ORIG_R0] = 0;
}

int read_thread_registers(pid_t tid, uintptr_t regs[kRegisterCount]) {
  user_regs_struct r;
  iovec io{&r, sizeof r};
  // Cleared first so that dumper_errno() cannot pick up a value from an earlier call.
  errno = 0;
  if (ptrace(PTRACE_GETREGSET, tid, reinterpret_cast<void*>(NT_PRSTATUS), &io) != 0) return dumper_errno();
  const unsigned long long order[] = {r.rdi, r.rsi, r.rdx, r.rcx, r.r8,  r.r9, r.rax,
                                      r.rbx, r.r10, r.r11, r.r12, r.rbp, r.r13};
  for (int i = 0; i < 13; ++i) regs[i] = order[i];
  regs[DUMPER_REG_SP] = r.rsp;
  regs[DUMPER_REG_LR] = 0;
  regs[DUMPER_REG_PC] = r.rip;
  regs[DUMPER_REG_CPSR] = r.eflags;
  regs[DUMPER_REG_ORIG_R0] = r.orig_rax;
  return 0;
}

#endif
