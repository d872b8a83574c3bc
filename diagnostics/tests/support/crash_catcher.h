// A test crash catcher, linked into crasher programs (never shipped). On a
// fatal signal it creates the six output files, allows the dumper to trace
// the process, starts the dumper with the request on its standard input,
// waits for it with a bound, records its status and re-raises the signal.
//
// Environment, read when installed:
//   QUIBRA_TEST_DUMPER     the dumper program
//   QUIBRA_TEST_OUT        folder of F1..F6 ("f1".."f6") and "status"
//   QUIBRA_TEST_API_LEVEL  the request's API level (default 30)
//   QUIBRA_TEST_UTC_OFFSET the request's UTC offset in seconds (default 0)
//   TORVANE_EMULATOR       prefix for the dumper (qemu-user)
//   TORVANE_TIME_SCALE     scales the 40 s bound of the wait
//   QUIBRA_TEST_TIMING     "1": also writes "timing" (below)
// "status" receives "exit N", "signal N" or "timeout". "timing" holds the
// dumper's wall time from the fork to its end and the mean time of one read
// of the process's own /proc/self/maps taken just before, in nanoseconds.
#pragma once

void quibra_install_test_catcher();
