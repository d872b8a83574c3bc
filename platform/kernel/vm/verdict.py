#!/usr/bin/env python3
"""The host's verdict on a test VM's console (the guest side is init).

A run passes when the console, after "VMTEST BEGIN", has no FAIL line, no
kernel marker of a fault (oops, warning, hung task, soft lockup, panic...) and
ends with "VMTEST END <p> passed, 0 failed" matching the PASS lines. Markers
before BEGIN belong to the boot and are not the modules' doing.

    verdict.py CONSOLE_LOG    prints the verdict; exit status 0 when it passes
"""
import re
import sys

# Kernel reports of a fault; any of them after BEGIN fails the run.
MARKERS = (
    "BUG:",
    "Oops",
    "WARNING:",
    "Call Trace",
    "blocked for more than",
    "scheduling while atomic",
    "soft lockup",
    "Kernel panic",
)

# A protocol line, optionally after the kernel's "[    1.234567] " stamp.
_PROTO = re.compile(r"^(?:\[\s*\d+\.\d+\]\s*)?VMTEST (BEGIN|PASS|FAIL|END)\b ?(.*)$")
# Terminal control sequences (the firmware clears the screen before the kernel).
_ESCAPE = re.compile(r"\x1b(?:\[[0-9;?]*[A-Za-z]|.)")
_END = re.compile(r"^(\d+) passed, (\d+) failed$")


def verdict(console):
    """Returns (passed, reason): reason is a one-line summary either way."""
    lines = _ESCAPE.sub("", console).replace("\r", "").split("\n")
    begun = False
    passes = 0
    fails = []
    end = None
    for line in lines:
        m = _PROTO.match(line.strip())
        if m:
            kind, rest = m.group(1), m.group(2).strip()
            if kind == "BEGIN":
                begun = True
            elif not begun:
                continue
            elif kind == "PASS":
                passes += 1
            elif kind == "FAIL":
                fails.append(rest)
            elif kind == "END":
                end = rest
            continue
        if begun:
            for marker in MARKERS:
                if marker in line:
                    return False, "kernel reported '%s': %s" % (marker, line.strip())
    if not begun:
        return False, "no VMTEST BEGIN: the VM did not reach its init"
    if fails:
        return False, "%d scenario(s) failed: %s" % (len(fails), "; ".join(fails))
    if end is None:
        return False, "no VMTEST END: the VM stopped before its last scenario ended"
    m = _END.match(end)
    if not m:
        return False, "malformed VMTEST END line: %s" % end
    passed, failed = int(m.group(1)), int(m.group(2))
    if failed:
        return False, "VMTEST END reports %d failed" % failed
    if passed != passes:
        return False, "VMTEST END counts %d passed, the console shows %d" % (passed, passes)
    return True, "VMTEST END %d passed, 0 failed" % passed


def main(argv):
    if len(argv) != 2:
        print(__doc__.strip().splitlines()[-1].strip(), file=sys.stderr)
        return 2
    with open(argv[1], encoding="utf-8", errors="replace") as f:
        ok, reason = verdict(f.read())
    print(("pass: " if ok else "FAIL: ") + reason)
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv))
