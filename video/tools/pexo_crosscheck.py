#!/usr/bin/env python3
"""Writes a small stream-form frame from the format with its own bit writer
(raw 8-bit blocks and coded blocks in the flat, raw and fill modes), decodes
it with libpexo_soft_decoder's decode_frame through ctypes and compares the
sample planes with the picture it started from. Standard library only.

usage: pexo_crosscheck.py LIBRARY [PGM]   (PGM: also write the decoded luma)
"""
import ctypes
import random
import sys

W, H, DEPTH = 64, 8, 8
MBW, MBH = W // 32, H // 4
# Sub-blocks in coding order: (component, x, y) inside the block buffer.
ORDER = [(0, x, 0) for x in range(0, 32, 4)] + [(1, 0, 0), (1, 4, 0), (2, 0, 0), (2, 4, 0)]


class Bits:
    def __init__(self):
        self.value, self.n = 0, 0

    def put(self, v, n):
        self.value |= (v & ((1 << n) - 1)) << self.n
        self.n += n

    def data(self):
        return self.value.to_bytes((self.n + 7) // 8, "little")


def fold(r, c):
    """Folded position (row, column) of chroma sample (r, c) in its 8 x 4 area."""
    if c < 4:
        return r, c
    if c < 8:
        return r + 2, 7 - c
    if c < 12:
        return r, c - 4
    return r + 2, 19 - c


def block_areas(y, u, v, mbx, mby):
    areas = [[[0] * 32 for _ in range(4)] for _ in range(3)]
    for r in range(4):
        for c in range(32):
            areas[0][r][c] = y[mby * 4 + r][mbx * 32 + c]
    for r in range(2):
        for c in range(16):
            fr, fc = fold(r, c)
            areas[1][fr][fc] = u[mby * 2 + r][mbx * 16 + c]
            areas[2][fr][fc] = v[mby * 2 + r][mbx * 16 + c]
    return areas


def raw_block(y, u, v, mbx, mby):
    b = Bits()
    for g in range(4):
        for half in range(2):
            for r in range(4):
                for c in range(4):
                    b.put(y[mby * 4 + r][mbx * 32 + 8 * g + 4 * half + c], 8)
        for r in range(2):
            for c in range(4):
                b.put(u[mby * 2 + r][mbx * 16 + 4 * g + c], 8)
                b.put(v[mby * 2 + r][mbx * 16 + 4 * g + c], 8)
    return b.data()


def coded_block(y, u, v, mbx, mby):
    areas = block_areas(y, u, v, mbx, mby)
    fill = [(1 << DEPTH) - 1, 1 << (DEPTH - 1), 1 << (DEPTH - 1)]
    subs = []
    for comp, x, yy in ORDER:
        s = [areas[comp][yy + r][x + c] for r in range(4) for c in range(4)]
        if all(p == fill[comp] for p in s):
            subs.append((6, s, 0, 0))
            continue
        base = min(s)
        depth = max(p - base for p in s).bit_length()
        if depth <= 3:
            subs.append((4, s, base, depth))  # flat: sixteen residuals, no zero index
        else:
            subs.append((7, s, 0, 0))
    b = Bits()
    for mode, _, _, _ in subs:
        b.put(mode, 3)
    for mode, _, _, depth in subs:
        if mode == 4:
            b.put(depth, 4)
    for mode, s, base, depth in subs:
        if mode == 4:
            b.put(base, DEPTH)
            for p in s:
                b.put(p - base, depth)
        elif mode == 7:
            for p in s:
                b.put(p, DEPTH)
    return b.data()


def index(mbx, mby):
    mbw2 = (MBW + 1) & ~1
    return (mby & ~15) * mbw2 + ((mbx * 16) & ~31) + ((mby * 2) & 30) + (mbx & 1)


def main():
    if len(sys.argv) < 2:
        print(__doc__)
        return 2
    rng = random.Random(5)
    y = [[(x * 3 + r * 9) % 256 if x < 32 else rng.randrange(120, 124) for x in range(W)] for r in range(H)]
    u = [[128 if x < 16 else rng.randrange(256) for x in range(W // 2)] for r in range(H // 2)]
    v = [[(x + r) % 8 + 60 for x in range(W // 2)] for r in range(H // 2)]

    body, table = bytearray(), [0] * 64
    kinds = []
    for mby in range(MBH):
        for mbx in range(MBW):
            raw = (mbx + mby) % 2 == 0
            data = raw_block(y, u, v, mbx, mby) if raw else coded_block(y, u, v, mbx, mby)
            body += bytes((-len(body)) % 32)
            table[index(mbx, mby)] = (len(body) // 32) << 3 | (0 if raw else 1)
            body += data
            kinds.append("raw" if raw else "coded")
    header = bytearray(64)
    header[0] = 64
    header[1:5] = b"QVV2"
    header[5:9] = len(body).to_bytes(4, "little")
    header[9], header[10], header[11], header[12] = 32, 4, 3, 1
    for off, val in ((13, MBW), (15, MBH), (17, W), (19, H)):
        header[off:off + 2] = val.to_bytes(2, "little")
    header[22:25] = bytes([DEPTH] * 3)
    stream = bytes(header) + bytes(body)

    lib = ctypes.CDLL(sys.argv[1])
    lib.decode_frame.restype = ctypes.c_int
    lib.decode_frame.argtypes = [ctypes.POINTER(ctypes.POINTER(ctypes.c_uint16)), ctypes.c_char_p,
                                 ctypes.POINTER(ctypes.c_uint32)]
    py = (ctypes.c_uint16 * (W * H))()
    pu = (ctypes.c_uint16 * (W * H // 4))()
    pv = (ctypes.c_uint16 * (W * H // 4))()
    planes = (ctypes.POINTER(ctypes.c_uint16) * 4)(
        ctypes.cast(py, ctypes.POINTER(ctypes.c_uint16)), ctypes.cast(pu, ctypes.POINTER(ctypes.c_uint16)),
        ctypes.cast(pv, ctypes.POINTER(ctypes.c_uint16)), None)
    ctable = (ctypes.c_uint32 * len(table))(*table)
    rc = lib.decode_frame(planes, stream, ctable)
    sys.stdout.flush()
    if rc != 0:
        print("decode_frame returned %d" % rc)
        return 1
    bad = 0
    for name, plane, ref, w in (("Y", py, y, W), ("U", pu, u, W // 2), ("V", pv, v, W // 2)):
        for r, row in enumerate(ref):
            for c, want in enumerate(row):
                if plane[r * w + c] != want:
                    bad += 1
                    if bad <= 5:
                        print("%s(%d,%d): decoded %d, written %d" % (name, r, c, plane[r * w + c], want))
    print("%dx%d frame, blocks %s, %d stream bytes: %s" %
          (W, H, ",".join(kinds), len(stream), "planes match" if bad == 0 else "%d samples differ" % bad))
    if len(sys.argv) > 2:
        with open(sys.argv[2], "wb") as f:
            f.write(b"P5\n%d %d\n255\n" % (W, H) + bytes(py[i] for i in range(W * H)))
    return 0 if bad == 0 else 1


if __name__ == "__main__":
    sys.exit(main())
