#!/usr/bin/env python3
"""Independent model of the chip layer's fixed-point log10 (tenths of a dB,
32-bit arithmetic), used to produce the pinned table of log10_test.cpp.
Prints C++ table rows: {x, dBx10, dB}."""
import math

BOUNDS = [105, 110, 115, 121, 126, 132, 139, 145, 152, 159, 167, 174, 183, 191, 200, 209]


def parts(x):
    n = 32 if x >= 1 << 31 else x.bit_length() - 1
    m = 0 if n == 32 else ((x * 100) & 0xFFFFFFFF) >> n
    if m <= 100:
        t = 0
    else:
        t = next((2 * (k + 1) for k, b in enumerate(BOUNDS) if m < b), 32)
    return n, t


def db_x10(x):
    if x == 0:
        return 0
    n, t = parts(x)
    return t + 10 * ((n * 1578143) >> 19)


def db(x):
    if x == 0:
        return 0
    n, t = parts(x)
    return t // 10 + ((n * 1578143) >> 19)


XS = [0, 1, 2, 3, 5, 7, 10, 11, 15, 99, 100, 101, 127, 128, 1000, 1023, 1024, 1500, 4095,
      65535, 65536, 100000, 1000000, 10000000, 42949672, 42949673, 100000000, 1 << 30,
      (1 << 31) - 1, 1 << 31, 0xFFFFFFFF]
if __name__ == "__main__":
    for x in XS:
        print("    {%uu, %u, %u}," % (x, db_x10(x), db(x)))
    worst = max(abs(db_x10(x) - 100 * math.log10(x)) for x in range(1, 200000))
    print("// worst |error| for 1..199999: %.2f" % worst)
