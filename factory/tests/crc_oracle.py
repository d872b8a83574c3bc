#!/usr/bin/env python3
"""Checks CRC values against binascii.crc_hqx (CRC-16/CCITT-FALSE with the
initial value 0xFFFF). usage: crc_oracle.py FILE, whose lines are
"<hex data> <crc in hex>" ("-" for empty data). Prints "ok <n>" or the
mismatches."""
import binascii
import sys


def main():
    bad = []
    n = 0
    for line in open(sys.argv[1]):
        parts = line.split()
        if not parts:
            continue
        data = b"" if parts[0] == "-" else bytes.fromhex(parts[0])
        want = binascii.crc_hqx(data, 0xFFFF)
        if int(parts[1], 16) != want:
            bad.append("%s: %s, expected %04x" % (parts[0][:32], parts[1], want))
        n += 1
    if bad:
        print("\n".join(bad[:20]))
        return 1
    print("ok %d" % n)
    return 0


if __name__ == "__main__":
    sys.exit(main())
