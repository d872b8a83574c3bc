#!/usr/bin/env python3
"""Writes the golden COW files of the reader tests, straight from the byte
layout of the format, with the standard library only (struct, zlib).

For each case NAME it writes NAME.cow and NAME.ops. NAME.ops lists the
operations a reader must find, in file order, in the reader's text form (with
the CRC-32 of the uncompressed data of replace and xor operations), then the
merge order of a userspace-order reader as new-block numbers.

    python3 make_golden.py [output folder]   (default: this script's folder)
"""
import os
import struct
import sys
import zlib

MAGIC = 0x436F77634F572121
BLOCK = 4096
COPY, REPLACE, ZERO, LABEL, CLUSTER, XOR, SEQUENCE, FOOTER = 1, 2, 3, 4, 5, 6, 7, 255
NONE, GZ = 0, 1
NAMES = {COPY: "kCowCopyOp", REPLACE: "kCowReplaceOp", ZERO: "kZeroOp", LABEL: "kCowLabelOp",
         CLUSTER: "kCowClusterOp", XOR: "kCowXorOp", SEQUENCE: "kCowSequenceOp"}


def text_block(block):
    line = ("golden block %d: the quick brown fox jumps over the lazy dog\n" % block).encode()
    return (line * (BLOCK // len(line) + 1))[:BLOCK]


def noise_block(seed):
    x = seed & 0x7FFFFFFF
    out = bytearray()
    for _ in range(BLOCK):
        x = (x * 1103515245 + 12345) & 0x7FFFFFFF
        out.append((x >> 16) & 0xFF)
    return bytes(out)


def op_text(op):
    """The reader's text form of an operation in its common 16-byte form."""
    t = op["type"]
    s = "CowOperation(" + NAMES[t]
    if t in (REPLACE, XOR, SEQUENCE):
        s += ", data_length:%d" % op["data_length"]
    if t not in (LABEL, CLUSTER, SEQUENCE):
        s += ", new_block:%d" % op["new_block"]
    if t in (COPY, REPLACE, XOR):
        s += ", source:%d" % (op["source"] & ((1 << 48) - 1))
    elif t == CLUSTER:
        s += ", cluster_data:%d" % op["source"]
    s += ")"
    if "plain" in op:
        s += " crc32=%08x" % zlib.crc32(op["plain"])
    return s


def merge_order(ops, sequence):
    """Merge order of a userspace-order reader: the listed (or, without a
    list, the ordered) operations first, then the rest by ascending block."""
    data_ops = [o for o in ops if o["type"] not in (LABEL, CLUSTER, SEQUENCE)]
    listed = list(sequence) if sequence else [o["new_block"] for o in data_ops if o["type"] in (COPY, XOR)]
    rest = sorted(o["new_block"] for o in data_ops if o["new_block"] not in listed)
    return listed + rest


def header_v2(major, cluster_ops, buffer_size):
    return struct.pack("<QHHHHHIIQI", MAGIC, major, 0, 38, 84, 20, BLOCK, cluster_ops, 0, buffer_size)


def op_v2(op):
    return struct.pack("<BBHQQ", op["type"], op.get("compression", 0), op.get("data_length", 0),
                       op.get("new_block", 0), op.get("source", 0))


def data_op(kind, block, plain, compression, source=0):
    stored = zlib.compress(plain, 9) if compression == GZ else plain
    return {"type": kind, "new_block": block, "source": source, "plain": plain, "stored": stored,
            "compression": compression, "data_length": len(stored)}


def footer(count):
    return struct.pack("<BBHQQ", FOOTER, 0, 0, count * 20, count) + bytes(64)


def v2_plain():
    """Version 2, unclustered, uncompressed, no scratch area."""
    ops = [
        data_op(REPLACE, 0, text_block(0), NONE),
        {"type": COPY, "new_block": 1, "source": 5},
        {"type": ZERO, "new_block": 2},
        data_op(XOR, 3, noise_block(3), NONE, source=6 * BLOCK + 100),
        {"type": LABEL, "source": 1},
        data_op(REPLACE, 4, noise_block(4), NONE),
        {"type": LABEL, "source": 2},
    ]
    out = bytearray(header_v2(2, 0, 0))
    for op in ops:
        pos = len(out) + 20
        if op["type"] == REPLACE:
            op["source"] = pos
        out += op_v2(op)
        if op["type"] in (REPLACE, XOR):
            out += op["stored"]
    out += footer(len(ops))
    return bytes(out), ops, merge_order(ops, [])


def v2_cluster_gz():
    """Version 2, clusters of 4 slots, gz, a 4096-byte scratch area."""
    n = 4
    seq = [3, 1]
    seq_bytes = struct.pack("<%dI" % len(seq), *seq)
    body = [
        {"type": SEQUENCE, "data_length": len(seq_bytes), "stored": seq_bytes},
        {"type": COPY, "new_block": 1, "source": 7},
        data_op(REPLACE, 0, text_block(10), GZ),
        {"type": ZERO, "new_block": 2},
        data_op(XOR, 3, text_block(33), GZ, source=2 * BLOCK + 17),
        data_op(REPLACE, 4, noise_block(44), GZ),
    ]
    out = bytearray(header_v2(2, n, 4096)) + bytes(4096)
    ops = []
    for start in range(0, len(body), n - 1):
        group = body[start:start + n - 1]
        data_pos = len(out) + n * 20
        data = bytearray()
        for op in group:
            if op["type"] in (REPLACE, SEQUENCE):
                op["source"] = data_pos + len(data)
            if op["type"] in (REPLACE, XOR, SEQUENCE):
                data += op["stored"]
        cluster = {"type": CLUSTER, "source": len(data)}
        for op in group + [cluster]:
            out += op_v2(op)
        out += data
        ops += group + [cluster]
    label = {"type": LABEL, "source": 9}
    out += op_v2(label)
    ops.append(label)
    out += footer(len(ops))
    return bytes(out), ops, merge_order(ops, seq)


def v3_gz():
    """Version 3, gz, operations of up to four blocks, spare op and resume slots."""
    seq = [5, 6]
    plain4 = b"".join(text_block(b) for b in range(4))
    ops = [
        {"type": COPY, "new_block": 5, "source": 0},
        data_op(XOR, 6, text_block(66), GZ, source=1 * BLOCK + 17),
        data_op(REPLACE, 0, plain4, GZ),
        data_op(REPLACE, 4, noise_block(77), GZ),
        {"type": ZERO, "new_block": 7},
    ]
    ops[2]["factor"] = 2
    for op in ops:
        if op.get("plain") is not None and len(op["stored"]) >= len(op["plain"]):
            op["stored"] = op["plain"]  # does not shrink: stored raw
            op["data_length"] = len(op["plain"])
    resume = [(1, 2), (2, 5)]
    op_count_max = len(ops) + 3
    resume_max = 4
    header = struct.pack("<QHHHHHIIQI", MAGIC, 3, 0, 78, 0, 16, BLOCK, 0, 0, 0)
    header += struct.pack("<QIIQQII", len(seq), len(resume), resume_max, len(ops), op_count_max, GZ, 4 * BLOCK)
    out = bytearray(header)
    out += struct.pack("<%dI" % len(seq), *seq)
    for label, index in resume:
        out += struct.pack("<QQ", label, index)
    out += bytes(16 * (resume_max - len(resume)))
    data_pos = len(out) + 16 * op_count_max
    data = bytearray()
    table = bytearray()
    for op in ops:
        if op["type"] == REPLACE:
            op["source"] = data_pos + len(data)
        info = (op.get("source", 0) & ((1 << 48) - 1)) | (op.get("factor", 0) << 57) | (op["type"] << 60)
        table += struct.pack("<IIQ", op.get("data_length", 0), op["new_block"], info)
        if "stored" in op:
            data += op["stored"]
    table += bytes(16 * (op_count_max - len(ops)))
    out += table + data
    return bytes(out), ops, merge_order(ops, seq)


def main():
    folder = sys.argv[1] if len(sys.argv) > 1 else os.path.dirname(os.path.abspath(__file__))
    for name, make in (("v2_plain", v2_plain), ("v2_cluster_gz", v2_cluster_gz), ("v3_gz", v3_gz)):
        data, ops, order = make()
        with open(os.path.join(folder, name + ".cow"), "wb") as f:
            f.write(data)
        with open(os.path.join(folder, name + ".ops"), "w") as f:
            for op in ops:
                f.write(op_text(op) + "\n")
            f.write("merge_order: " + " ".join(str(b) for b in order) + "\n")


if __name__ == "__main__":
    main()
