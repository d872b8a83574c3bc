#!/usr/bin/env python3
"""Checks the audio HAL's mirrored parameter log after a Virtual:X test run
against the INI file it ran.

Usage: vx_hal_log.py HAL_LOG INI_FILE CASE MODULE

The log must show the Virtual:X effect switched on, then a read of
parameter 99 (the test INI the library loaded), then one "effect_virtualx="
record per setting line of the file for CASE, in file order: the common
section after the line holding "common" up to the first line holding "#",
then the first case block selected for CASE ("case_N", optionally "~ M")
up to its "#" line. Each record is status 0, psize 4, the parameter id,
and either an int32 (vsize 4) or 16 text bytes (vsize 16)."""
import base64
import re
import struct
import sys

# The options this check knows: name -> (parameter id, int32 value).
OPTIONS = {
    "--mbhl-en": (100, False),
    "--mbhl-volume": (103, False),
    "--mbhl-cp-en": (107, False),
    "--qv-ui-vx-mode": (96, True),
    "--qv-ui-vx-surd-mode": (84, True),
    "--geq-enable": (275, False),
}


def setting_lines(path, case):
    with open(path, encoding="utf-8") as f:
        lines = f.read().splitlines()
    i = 0
    while i < len(lines) and "common" not in lines[i]:
        i += 1
    i += 1
    out = []
    while i < len(lines) and "#" not in lines[i]:
        out.append(lines[i])
        i += 1
    i += 1
    while i < len(lines):
        m = re.search(r"case_\s*(-?\d+)", lines[i])
        i += 1
        if not m:
            continue
        first = int(m.group(1))
        t = re.search(r"~\s*(-?\d+)", lines[i - 1])
        if first == case or (t and first < case <= int(t.group(1))):
            while i < len(lines) and "#" not in lines[i]:
                out.append(lines[i])
                i += 1
            break
    return out


def expected_record(line):
    name, value = line.split("=")[:2]
    name = "".join(name.split())
    value = re.sub(r"\D+$", "", "".join(value.split()))
    pid, is_int = OPTIONS[name]
    if is_int:
        return struct.pack("<iIIii", 0, 4, 4, pid, int(value or "0"))
    return struct.pack("<iIIi", 0, 4, 16, pid) + value.encode()[:16].ljust(16, b"\0")


def main():
    log, ini, case, module = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
    entries = []
    with open(log, encoding="utf-8") as f:
        for line in f:
            io, kind, text = line.rstrip("\n").split("\t", 2)
            entries.append((kind, text))
    texts = [t for _, t in entries]
    if "effect_virtualx_setup=on" not in texts:
        sys.exit("the effect was never switched on: %r" % texts)
    on = texts.index("effect_virtualx_setup=on")
    reads = [i for i, (k, t) in enumerate(entries) if k == "get" and t.startswith("effect_virtualx=")]
    if not reads or reads[0] < on:
        sys.exit("no read of the test INI after the switch: %r" % texts)
    asked = base64.b64decode(entries[reads[0]][1].split("=", 1)[1])
    if struct.unpack_from("<i", asked, 12)[0] != 99:
        sys.exit("the first read is not parameter 99")
    sent = [base64.b64decode(t.split("=", 1)[1]) for k, t in entries[reads[0]:]
            if k == "set" and t.startswith("effect_virtualx=")]
    want = [expected_record(l) for l in setting_lines(ini, case)]
    if sent != want:
        sys.exit("records differ:\n sent %s\n want %s" % ([s.hex() for s in sent], [w.hex() for w in want]))
    print("module %d case %d: %d setting lines reached the HAL in file order" % (module, case, len(want)))


if __name__ == "__main__":
    main()
