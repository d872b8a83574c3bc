#!/usr/bin/env python3
"""Seeds the ELF fuzzer's corpus with the ARM fixtures, each as an ELF input
(mode byte 0) at a pc inside its code, and its unwind sections bare."""
import os
import struct
import sys

fixtures, corpus = sys.argv[1:3]
os.makedirs(corpus, exist_ok=True)
for name in ("libfix_debug.so", "libfix_eh.so", "fix_pie", "libfix_mini.so", "libfix_badxz.so"):
    with open(os.path.join(fixtures, name), "rb") as f:
        data = f.read()
    for pc in (0x600, 0x6f4, 0x10640):
        with open(os.path.join(corpus, "seed-%s-%x" % (name, pc)), "wb") as g:
            g.write(b"\0" + struct.pack("<I", pc) + data)
