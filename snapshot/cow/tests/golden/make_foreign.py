#!/usr/bin/env python3
"""Writes payloads made by encoders other than the tests' own, for the
reader's foreign-payload checks (standard library and Debian's CLIs):

    plain.bin   16384 bytes of text
    plain.zlib  Python zlib (RFC 1950), must decode as gz
    plain.gz    Python gzip (RFC 1952), must be refused as gz
    plain.zst   zstd CLI frame, must decode as zstd
    plain.br    brotli CLI stream, must decode as brotli
    plain.lz4   lz4 CLI frame format, must be refused as lz4 (block format expected)

    python3 make_foreign.py OUTPUT_FOLDER
"""
import gzip
import os
import subprocess
import sys
import zlib


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    line = b"foreign payload line: pack my box with five dozen liquor jugs\n"
    plain = (line * (16384 // len(line) + 1))[:16384]
    path = lambda name: os.path.join(out, name)
    with open(path("plain.bin"), "wb") as f:
        f.write(plain)
    with open(path("plain.zlib"), "wb") as f:
        f.write(zlib.compress(plain, 6))
    with open(path("plain.gz"), "wb") as f:
        f.write(gzip.compress(plain, mtime=0))
    subprocess.run(["zstd", "-q", "-f", "-19", path("plain.bin"), "-o", path("plain.zst")], check=True)
    subprocess.run(["brotli", "-f", "-o", path("plain.br"), path("plain.bin")], check=True)
    subprocess.run(["lz4", "-q", "-f", path("plain.bin"), path("plain.lz4")], check=True)


if __name__ == "__main__":
    main()
