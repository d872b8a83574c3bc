#!/usr/bin/env python3
"""The host's verdict on recorded test-VM consoles, one row per kind of run."""
import os
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import verdict  # noqa: E402

BOOT = (
    "\x1bc\x1b[?7l\x1b[2J\x1b[0mSeaBIOS (version 1.16.2)\r\n"
    "Booting from ROM..\x1bc\x1b[?7l\x1b[2J\r\n"
)
CLEAN = (
    "VMTEST BEGIN\r\n"
    "[    2.69] torvane_dvb: loading out-of-tree module taints kernel.\r\n"
    "VMTEST PASS stubs\r\n"
    "[    2.90] ATBM78X: atbmfrontend_init demod driver version: V2.16\r\n"
    "VMTEST PASS dravoline\r\n"
    "VMTEST END 2 passed, 0 failed\r\n"
    "[    3.59] reboot: Power down\r\n"
)
OOPS = (
    "[    3.10] BUG: kernel NULL pointer dereference, address: 0000000000000000\r\n"
    "[    3.10] Oops: 0002 [#1] PREEMPT SMP NOPTI\r\n"
    "[    3.11] Call Trace:\r\n"
    "[    3.12] Kernel panic - not syncing: Fatal exception\r\n"
)

# (name, console, passes, words the reason must hold)
CASES = [
    ("clean run", BOOT + CLEAN, True, "2 passed, 0 failed"),
    ("clean run, kernel-stamped protocol lines", BOOT + CLEAN.replace("VMTEST", "[    1.00] VMTEST"),
     True, "2 passed"),
    ("a FAIL line", BOOT + CLEAN.replace("VMTEST PASS dravoline", "VMTEST FAIL dravoline: no kernel log line with 'x'")
     .replace("2 passed, 0 failed", "1 passed, 1 failed"), False, "dravoline: no kernel log line with 'x'"),
    ("oops after BEGIN", BOOT + "VMTEST BEGIN\r\nVMTEST PASS stubs\r\n" + OOPS, False, "'BUG:'"),
    ("warning after BEGIN, run otherwise clean",
     BOOT + CLEAN.replace("VMTEST END", "[    3.0] WARNING: CPU: 1 PID: 80 at mm/slab.c:1 f+0x1\r\nVMTEST END"),
     False, "'WARNING:'"),
    ("hung task after BEGIN", BOOT + "VMTEST BEGIN\r\n[   9.0] INFO: task insmod:77 blocked for more than 5 seconds.\r\n",
     False, "blocked for more than"),
    ("soft lockup after BEGIN", BOOT + CLEAN.replace("VMTEST END", "[  30.0] watchdog: BUG: soft lockup - CPU#0 stuck for 22s!\r\nVMTEST END"),
     False, "soft lockup"),
    ("markers before BEGIN only", BOOT + "[    0.5] WARNING: CPU: 0 at arch/x86/kernel/cpu.c:1\r\n"
     "[    0.6] Call Trace:\r\n" + CLEAN, True, "2 passed, 0 failed"),
    ("no END line", BOOT + CLEAN.split("VMTEST END")[0], False, "no VMTEST END"),
    ("END with failures, no FAIL line", BOOT + CLEAN.replace("2 passed, 0 failed", "2 passed, 1 failed"),
     False, "1 failed"),
    ("END counts more passes than shown", BOOT + CLEAN.replace("2 passed", "3 passed"), False, "console shows 2"),
    ("no BEGIN: the kernel stopped early", BOOT + "KVM internal error. Suberror: 1\r\n", False, "no VMTEST BEGIN"),
    ("empty console", "", False, "no VMTEST BEGIN"),
]


class VerdictTest(unittest.TestCase):
    def test_recorded_consoles(self):
        for name, console, passes, words in CASES:
            with self.subTest(name):
                ok, reason = verdict.verdict(console)
                self.assertEqual(ok, passes, reason)
                self.assertIn(words, reason)


if __name__ == "__main__":
    unittest.main()
