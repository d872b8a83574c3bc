#!/usr/bin/env python3
"""Prints the rows a settings table must hold after a first boot, as the
sqlite3 CLI prints "select db_key, hex(db_value), length(db_value)": one
"key|HEX|len" line per key, sorted by key. Defaults come from the INI
section (read here with configparser-free plain parsing of "key=value"
lines); keys with "_d_" are doubles (8 native bytes), others ints (4)."""
import struct
import sys


def section_values(path, name):
    values, current = {}, None
    for line in open(path, encoding="utf-8"):
        line = line.rstrip("\n")
        if line.startswith("["):
            current = line[1:line.index("]")]
            continue
        if current == name and "=" in line and not line.startswith(("#", ";")):
            k, v = line.split("=", 1)
            values.setdefault(k.strip(), v.strip())
    return values


def main():
    ini, section, keys = sys.argv[1], sys.argv[2], sys.argv[3:]
    values = section_values(ini, section)
    for key in sorted(keys):
        text = values.get(key)
        if "_d_" in key:
            blob = struct.pack("=d", float(text) if text is not None else 0.0)
        else:
            blob = struct.pack("=i", int(text) if text is not None else 0)
        print("%s|%s|%d" % (key, blob.hex().upper(), len(blob)))


if __name__ == "__main__":
    main()
