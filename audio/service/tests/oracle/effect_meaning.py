#!/usr/bin/env python3
"""Reads the audio server model's effect log and prints what each record
sent to the DPE, DAP and Virtual:X effects means, one line a record, in the
order sent:

    dpe P flag=F [band=B] V...   DPE: parameter ints, then the value fields
    dap P V...                   DAP: effect parameter, then the value
    vx P V                       Virtual:X: parameter and int value

Written from the record tables of the effects (not from the service code).
A record is: int32 status, uint32 psize, uint32 vsize, the parameter bytes
padded to 4, the value bytes; native order, little-endian on both targets.
Floats print with %g. A record whose sizes or layout do not fit prints
"bad ..." so that a test sees it.
"""
import os
import struct
import sys

sys.dont_write_bytecode = True  # no cache files in the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import effect_records  # noqa: E402

DPE = "f70bcbf4-7457-11ec-b4f0-020017000b7b"
DAP = ("34033483-c5e9-4ff6-8b6b-0002a5d5c51b", "3337b21d-c8e6-4bbd-8f24-698ade8491b9")
VX = "61821587-ce3c-4aac-9122-86d874ea1fb1"

# DPE value layouts by block parameter: i = int32, f = float.
DPE_VALUES = {48: "ifiiiiiii", 32: "f", 64: "iii", 80: "iii", 96: "iii",
              69: "iff", 101: "iff", 85: "i" + "f" * 10, 112: "iiifffff"}


def fmt(v):
    return "%g" % v if isinstance(v, float) else str(v)


def dpe(param, value):
    if len(param) % 4:
        return "bad dpe psize %d" % len(param)
    p = struct.unpack("<%di" % (len(param) // 4), param)
    layout = DPE_VALUES.get(p[0])
    if layout is None or len(value) != 4 * len(layout):
        return "bad dpe %s vsize %d" % (p, len(value))
    words = struct.unpack("<" + layout, value)
    head = "dpe %d" % p[0]
    if p[0] == 48:
        if len(p) != 1:
            return "bad dpe enable param %s" % (p,)
    elif p[0] in (69, 85, 101):
        if len(p) != 3:
            return "bad dpe band param %s" % (p,)
        head += " flag=%d band=%d" % (p[1], p[2])
    else:
        if len(p) != 2:
            return "bad dpe param %s" % (p,)
        head += " flag=%d" % p[1]
    return head + " " + " ".join(fmt(w) for w in words)


def dap(param, value):
    if len(param) != 4:
        return "bad dap psize %d" % len(param)
    (p,) = struct.unpack("<i", param)
    if p == 8:
        if len(value) != 6:
            return "bad dap 8 vsize %d" % len(value)
        enable, boost, cutoff, width = struct.unpack("<BHHB", value)
        return "dap 8 enable=%d boost=%d cutoff=%d width=%d" % (enable, boost, cutoff, width)
    if p in (2, 4, 15) or (p == 7 and len(value) == 2):
        return "dap %d bytes %s" % (p, " ".join(str(b) for b in value))
    if len(value) != 4:
        return "bad dap %d vsize %d" % (p, len(value))
    return "dap %d %d" % (p, struct.unpack("<i", value)[0])


def vx(param, value):
    if len(param) != 4 or len(value) != 4:
        return "bad vx sizes %d %d" % (len(param), len(value))
    return "vx %d %d" % (struct.unpack("<i", param)[0], struct.unpack("<i", value)[0])


def main(path):
    for uuid, _, _, raw in effect_records.records(path):
        parts = effect_records.split(raw)
        if parts is None:
            print("bad record sizes", len(raw))
            continue
        _, _, _, param, value = parts
        if uuid == DPE:
            print(dpe(param, value))
        elif uuid in DAP:
            print(dap(param, value))
        elif uuid == VX:
            print(vx(param, value))


if __name__ == "__main__":
    main(sys.argv[1])
