// The named functions of the VM crasher's backtraces, in ARM and Thumb (C,
// so that the symbols are plain). Each uses its callee's result, so that no
// call becomes a tail call.
volatile int* quibra_vm_fault_page;
volatile int quibra_vm_sink;

__attribute__((noinline, target("arm"))) int quibra_vm_arm_3(int depth) {
  *quibra_vm_fault_page = depth;
  return quibra_vm_sink;
}

__attribute__((noinline, target("thumb"))) int quibra_vm_thumb_2(int depth) {
  int r = quibra_vm_arm_3(depth + 1);
  quibra_vm_sink = r;
  return r + 1;
}

__attribute__((noinline, target("arm"))) int quibra_vm_arm_1(int depth) {
  int r = quibra_vm_thumb_2(depth + 1);
  quibra_vm_sink = r;
  return r + 1;
}

__attribute__((noinline, target("arm"))) void quibra_vm_undefined(void) {
  __asm__ volatile(".inst 0xe7f000f0");  // udf #0 in the ARM encoding
  quibra_vm_sink = 1;
}

__attribute__((noinline, target("arm"))) void quibra_vm_fault_in_handler(void) {
  *quibra_vm_fault_page = 2;
  quibra_vm_sink = 2;
}

// Spins until a signal arrives; its loop is where a handler's frame returns.
__attribute__((noinline, target("arm"))) void quibra_vm_spin(void) {
  for (;;) __asm__ volatile("" ::: "memory");
}
