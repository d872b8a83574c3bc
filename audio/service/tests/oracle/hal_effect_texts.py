#!/usr/bin/env python3
"""Decodes the vendor effect texts the audio HAL received.

Reads the HAL model's mirror file (one "IO<TAB>set|get<TAB>text" line a
text) and prints, for every set text of the keys named on the command line,
"key: i0 i1 ..." with the record's bytes read as little-endian int32 words
(a trailing part shorter than four bytes is printed as "+hex").

    hal_effect_texts.py MIRROR KEY...
"""

import base64
import struct
import sys


def main(argv):
    mirror, keys = argv[1], set(argv[2:])
    with open(mirror, encoding="utf-8", errors="replace") as f:
        for line in f:
            parts = line.rstrip("\n").split("\t", 2)
            if len(parts) != 3 or parts[1] != "set":
                continue
            key, sep, value = parts[2].partition("=")
            if not sep or key not in keys:
                continue
            try:
                record = base64.b64decode(value, validate=True)
            except ValueError:
                continue  # a switch ("on"/"off") or another plain text
            n = len(record) // 4
            words = struct.unpack("<%di" % n, record[: n * 4])
            text = " ".join(str(w) for w in words)
            rest = record[n * 4 :]
            if rest:
                text += " +" + rest.hex()
            print("%s: %s" % (key, text))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
