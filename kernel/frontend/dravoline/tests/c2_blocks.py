#!/usr/bin/env python3
"""DVB-C2 L1-part2 signalling blocks, written with a bit writer from the field
list of EN 302 769, with what a parser must read from them, as C++ rows for
c2_test.cpp (kL1Blocks). Absent fields are -1. The data slices' PLP counts are
given as signalled; the parser lowers them by the slice's common PLPs.
Usage: c2_blocks.py OUTPUT"""
import sys


class Bits:
    def __init__(self):
        self.bits = []

    def put(self, value, n):
        if value < 0:
            value += 1 << n
        assert 0 <= value < 1 << n, (value, n)
        self.bits += [(value >> (n - 1 - i)) & 1 for i in range(n)]

    def data(self):
        bits = self.bits + [0] * (-len(self.bits) % 8)
        return [int("".join(map(str, bits[i:i + 8])), 2) for i in range(0, len(bits), 8)]


def plp(pid, ptype, psi=1, bundled=0, payload=0, group=0, start=0, fec=0, mod=0, cod=0, tsid=0, onid=0, res=0):
    return dict(id=pid, bundled=bundled, type=ptype, payload=payload, group=group, start=start, fec=fec,
                mod=mod, cod=cod, psi=psi, tsid=tsid, onid=onid, res=res)


def slice_(sid, pos, left, right, plps, dtype=0, ti=0, fec_header=0, const=1, left_notch=0, res=0):
    return dict(id=sid, pos=pos, left=left, right=right, ti=ti, type=dtype, fec_header=fec_header,
                const=const, left_notch=left_notch, plps=plps, res=res)


def encode(b):
    w = Bits()
    wide = b["gi"] != 0
    w.put(b["network_id"], 16)
    w.put(b["system_id"], 16)
    w.put(b["start_freq"], 24)
    w.put(b["bw"], 16)
    w.put(b["gi"], 2)
    w.put(b["frame_len"], 10)
    w.put(b["counter"], 8)
    w.put(len(b["slices"]), 8)
    w.put(len(b["notches"]), 4)
    for s in b["slices"]:
        w.put(s["id"], 8)
        w.put(s["pos"], 14 if wide else 13)
        w.put(s["left"], 9 if wide else 8)
        w.put(s["right"], 9 if wide else 8)
        w.put(s["ti"], 2)
        w.put(s["type"], 1)
        if s["type"] == 1:
            w.put(s["fec_header"], 1)
        w.put(s["const"], 1)
        w.put(s["left_notch"], 1)
        w.put(len(s["plps"]), 8)
        for p in s["plps"]:
            w.put(p["id"], 8)
            w.put(p["bundled"], 1)
            w.put(p["type"], 2)
            w.put(p["payload"], 5)
            if p["type"] in (0, 1):
                w.put(p["group"], 8)
            if s["type"] == 0:
                w.put(p["start"], 14)
                w.put(p["fec"], 1)
                w.put(p["mod"], 3)
                w.put(p["cod"], 3)
            w.put(p["psi"], 1)
            if p["psi"] == 0:
                w.put(p["tsid"], 16)
                w.put(p["onid"], 16)
            w.put(p["res"], 8)
        w.put(s["res"], 8)
    for start, width in b["notches"]:
        w.put(start, 14 if wide else 13)
        w.put(width, 9 if wide else 8)
        w.put(0xA5, 8)
    w.put(b["reserved_tone"], 1)
    w.put(b["reserved4"], 16)
    return w.data()


def blocks():
    wide = dict(name="1/64, two slices, a common PLP, 15 notches", network_id=0x1234, system_id=0xBEEF,
                start_freq=0xABCDEF, bw=0x0123, gi=1, frame_len=448, counter=7, reserved_tone=1,
                reserved4=0xC0DE, notches=[(100 + 7 * i, 20 + i) for i in range(15)],
                slices=[slice_(3, 12000, -200, 255, [plp(1, 0, psi=0, group=9, start=777, fec=1, mod=4, cod=2,
                                                        tsid=0x1111, onid=0x2222),
                                                    plp(2, 2, start=16383, mod=7, cod=7, res=0x5A),
                                                    plp(3, 1, psi=0, group=9, tsid=1, onid=2)], ti=2),
                        slice_(8, 5, 0, -256, [plp(4, 2, bundled=1, payload=31), plp(5, 0, group=200)],
                               dtype=1, fec_header=1, const=0, left_notch=1, res=0x33)])
    narrow = dict(name="1/128, one slice, no notch", network_id=1, system_id=2, start_freq=3, bw=4, gi=0,
                  frame_len=1023, counter=255, reserved_tone=0, reserved4=0, notches=[],
                  slices=[slice_(0, 8191, -128, 127, [plp(9, 2, psi=0, tsid=0xFFFF, onid=0)])])
    many = dict(name="256 PLP records", network_id=0, system_id=0, start_freq=0, bw=0, gi=0, frame_len=0,
                counter=0, reserved_tone=0, reserved4=0, notches=[],
                slices=[slice_(1, 0, 0, 0, [plp(i, 2) for i in range(200)]),
                        slice_(2, 0, 0, 0, [plp(i, 2) for i in range(56)])])
    return [wide, narrow, many]


def row(b):
    data = encode(b)
    plps = [p for s in b["slices"] for p in s["plps"]]
    refused = len(plps) > 255
    out = ['    {"%s", {%s}, %d, %d, %d, %d, %d, %d, %d, %d, %d, %d,' % (
        b["name"], ", ".join("0x%02x" % x for x in data), -1 if refused else len(plps), b["network_id"],
        b["system_id"], b["start_freq"], b["bw"], b["gi"], b["frame_len"], b["counter"], len(b["slices"]),
        len(b["notches"]))]
    slices = []
    for s in b["slices"]:
        slices.append("{%d, %d, %d, %d, %d, %d, %d, %d, %d, %d}" % (
            s["id"], s["pos"], s["left"], s["right"], s["ti"], s["type"],
            s["fec_header"] if s["type"] == 1 else -1, s["const"], s["left_notch"], len(s["plps"])))
    out.append("     {%s}," % ", ".join(slices))
    plp_rows = []
    for s in b["slices"]:
        for p in s["plps"]:
            t0 = s["type"] == 0
            plp_rows.append("{%d, %d, %d, %d, %d, %d, %d, %d, %d, %d, %d, %d, %d}" % (
                s["id"], p["id"], p["bundled"], p["type"], p["payload"], p["group"] if p["type"] in (0, 1) else -1,
                p["start"] if t0 else -1, p["fec"] if t0 else -1, p["mod"] if t0 else -1, p["cod"] if t0 else -1,
                p["psi"], p["tsid"] if p["psi"] == 0 else -1, p["onid"] if p["psi"] == 0 else -1))
    out.append("     {%s}," % ", ".join(plp_rows[:20]))
    out.append("     {%s}, %d, %d}," % (", ".join("{%d, %d}" % n for n in b["notches"]), b["reserved_tone"],
                                        b["reserved4"]))
    return "\n".join(out)


def main():
    text = ["// Generated by c2_blocks.py; do not edit.",
            "struct L1Slice { int id, pos, left, right, ti, type, fec_header, const_conf, left_notch, num_plp; };",
            "struct L1Plp { int dslice, id, bundled, type, payload, group, start, fec, mod, cod, psi, tsid, onid; };",
            "struct L1Block { const char* name; std::vector<uint8_t> bytes; int result; int network_id, system_id;",
            "  uint32_t start_freq; int bw, gi, frame_len, counter, num_dslice, num_notch;",
            "  std::vector<L1Slice> slices; std::vector<L1Plp> plps; std::vector<std::pair<int, int>> notches;",
            "  int reserved_tone, reserved4; };",
            "const L1Block kL1Blocks[] = {"]
    text += [row(b) for b in blocks()]
    text.append("};")
    with open(sys.argv[1], "w") as f:
        f.write("\n".join(text) + "\n")


if __name__ == "__main__":
    main()
