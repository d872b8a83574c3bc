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


def main(path):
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
                raw = bytes.fromhex(words[2])
                status, psize, vsize = struct.unpack_from("<iII", raw, 0)
                at = 12 + (psize + 3) // 4 * 4
                if status != 0 or at + vsize != len(raw):
                    print(f"{uuid} {session} {io} bad total={len(raw)}")
                    continue
                param = raw[12:12 + psize]
                value = raw[at:at + vsize]
                print(f"{uuid} {session} {io} total={len(raw)} psize={psize} vsize={vsize} at={at} "
                      f"param={param.hex()} value={value.hex()}")


if __name__ == "__main__":
    main(sys.argv[1])
