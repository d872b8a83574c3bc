#!/usr/bin/env python3
"""Decodes the audio HAL model's mirrored log with nothing but base64 and
struct, written apart from the code under test.

Each line of the log is "<io>\\t<set|get>\\t<text>". For every set line whose
text is "<key>=<base64>" the record is unpacked (int32 status, uint32 psize,
uint32 vsize, the parameter padded to 4 bytes, the value) and printed as

    <key> <status> <psize> <vsize> <parameter hex> <value hex>

Lines "<key>_setup=on|off" print as "<key> setup <on|off>". A record whose
sizes do not match its bytes prints "<key> malformed".
"""
import base64
import struct
import sys


def main(path):
    with open(path, encoding="ascii") as log:
        for line in log:
            io, kind, text = line.rstrip("\n").split("\t", 2)
            if kind != "set" or "=" not in text:
                continue
            key, value = text.split("=", 1)
            if key.endswith("_setup"):
                print(key[: -len("_setup")], "setup", value)
                continue
            raw = base64.b64decode(value, validate=True)
            if len(raw) < 12:
                print(key, "malformed")
                continue
            status, psize, vsize = struct.unpack_from("<iII", raw, 0)
            padded = (psize + 3) // 4 * 4
            if 12 + padded + vsize != len(raw):
                print(key, "malformed")
                continue
            param = raw[12 : 12 + psize]
            val = raw[12 + padded : 12 + padded + vsize]
            print(key, status, psize, vsize, param.hex() or "-", val.hex() or "-")


if __name__ == "__main__":
    main(sys.argv[1])
