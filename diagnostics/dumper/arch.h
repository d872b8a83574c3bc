// The dumper's one architecture seam: the register record of a thread, the
// request's kernel records and the ABI name, for 32-bit ARM (the set) and
// x86_64 (this machine's live tests).
//
// The register record is 18 words: r0 to r15, cpsr, orig_r0. On x86_64 the
// mapping is r0-r5 = rdi rsi rdx rcx r8 r9 (the argument registers),
// r6 = rax, r7 = rbx, r8 = r10, r9 = r11, r10 = r12, r11 = rbp (the frame
// pointer, as r11 on ARM), r12 = r13, sp = rsp, lr = 0 (no link register),
// pc = rip, cpsr = eflags, orig_r0 = orig_rax; r14 and r15 are not kept.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>
#include <ucontext.h>

#include "dumper.h"

#if defined(__arm__)
inline constexpr const char kAbiName[] = "arm";
// The request's ucontext_t is the build's own: on ARM the whole record, with
// r0 to r15 at 32 bytes in.
static_assert(sizeof(ucontext_t) == 744);
static_assert(offsetof(ucontext_t, uc_mcontext.arm_r0) == 32);
#elif defined(__x86_64__)
inline constexpr const char kAbiName[] = "x86_64";
static_assert(sizeof(ucontext_t) >= 744);
#else
#error "the dumper knows 32-bit ARM and x86_64"
#endif
static_assert(sizeof(siginfo_t) == 128);

// The 18-word record from a signal's machine context.
void registers_from_ucontext(const ucontext_t* context, uintptr_t regs[kRegisterCount]);
inline uintptr_t ucontext_pc(const ucontext_t* context) {
#if defined(__arm__)
  return context->uc_mcontext.arm_pc;
#else
  return static_cast<uintptr_t>(context->uc_mcontext.gregs[REG_RIP]);
#endif
}
// The link register; 0 where there is none.
inline uintptr_t ucontext_lr(const ucontext_t* context) {
#if defined(__arm__)
  return context->uc_mcontext.arm_lr;
#else
  (void)context;
  return 0;
#endif
}

// The registers of a stopped, traced thread. 0 or errno.
int read_thread_registers(pid_t tid, uintptr_t regs[kRegisterCount]);
