#!/usr/bin/env python3
"""Reads the audio HAL model's mirrored log with nothing but base64 and
struct, written apart from the code under test.

Each log line is "<io>\\t<set|get>\\t<text>". A set of "<key>=<text>" whose
key is given on the command line is a base64 record (int32 status, uint32
psize, uint32 vsize, the parameter padded to 4 bytes, the value) and prints

    <io> record <key> <status> <psize> <vsize> <parameter hex> <value hex>

("malformed" in place of the fields when the sizes do not match the bytes).
Every other line prints as "<io> <set|get> <text>".

usage: hal_log.py LOG KEY...
"""
import base64
import struct
import sys


def main(path, keys):
    with open(path, encoding="ascii") as log:
        for line in log:
            io, kind, text = line.rstrip("\n").split("\t", 2)
            key, _, value = text.partition("=")
            if kind != "set" or key not in keys:
                print(io, kind, text)
                continue
            raw = base64.b64decode(value, validate=True)
            fields = "malformed"
            if len(raw) >= 12:
                status, psize, vsize = struct.unpack_from("<iII", raw, 0)
                padded = (psize + 3) // 4 * 4
                if 12 + padded + vsize == len(raw):
                    param = raw[12 : 12 + psize].hex() or "-"
                    val = raw[12 + padded :].hex() or "-"
                    fields = f"{status} {psize} {vsize} {param} {val}"
            print(io, "record", key, fields)


if __name__ == "__main__":
    main(sys.argv[1], set(sys.argv[2:]))
