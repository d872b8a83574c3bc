#!/usr/bin/env python3
"""Decodes the audio server model's effect log (one event a line:
"create ID UUID session S io IO", "enable ID 0|1", "param ID HEX",
"release ID") into one line per parameter record:

    UUID SESSION IO total=N psize=P vsize=V at=OFFSET param=HEX value=HEX

A record is the platform's legacy layout: int32 status, uint32 parameter
size, uint32 value size, the parameter bytes padded to a multiple of 4,
then the value bytes (native order; both build targets are little-endian).
A record whose sizes disagree with its length prints "bad" instead.
"""
import struct
import sys


def records(path):
    """Yields (uuid, session, io, raw record bytes) for every "param" line."""
    effects = {}
    with open(path) as log:
        for line in log:
            words = line.split()
            if not words:
                continue
            if words[0] == "create":
                effects[words[1]] = (words[2], words[4], words[6])
            elif words[0] == "param":
                uuid, session, io = effects.get(words[1], ("?", "?", "?"))
                yield uuid, session, io, bytes.fromhex(words[2])


def split(raw):
    """(psize, vsize, value offset, parameter, value), or None when the sizes
    disagree with the length or the status is not 0."""
    status, psize, vsize = struct.unpack_from("<iII", raw, 0)
    at = 12 + (psize + 3) // 4 * 4
    if status != 0 or at + vsize != len(raw):
        return None
    return psize, vsize, at, raw[12:12 + psize], raw[at:at + vsize]


def main(path):
    for uuid, session, io, raw in records(path):
        parts = split(raw)
        if parts is None:
            print(f"{uuid} {session} {io} bad total={len(raw)}")
            continue
        psize, vsize, at, param, value = parts
        print(f"{uuid} {session} {io} total={len(raw)} psize={psize} vsize={vsize} at={at} "
              f"param={param.hex()} value={value.hex()}")


if __name__ == "__main__":
    main(sys.argv[1])
