#!/usr/bin/env python3
"""Round trip of the descriptor builder through ostrevane's parser.

Random descriptors (fixed seed) with every record kind and skipped blocks in
between: the parsed records must equal the fields the builder was given.
Malformed variants (truncated blocks, bytes after the checksum, short
payloads, oversized counts, a wrong checksum) must give the parser's lines
and keep the records that are whole.

  dccd_roundtrip_test.py [EMULATOR...] DUMP_TOOL
"""
import os
import random
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import dccd_builder as b  # noqa: E402

TOOL = sys.argv[1:]
FAILURES = []


def run(data):
    with tempfile.NamedTemporaryFile(delete=False) as f:
        f.write(data)
        path = f.name
    try:
        out = subprocess.run(TOOL + [path], stdout=subprocess.PIPE, timeout=60, check=False)
    finally:
        os.unlink(path)
    records, logs = {}, []
    for line in out.stdout.decode().splitlines():
        if line.startswith("log "):
            logs.append(line[4:])
            continue
        kind, _, rest = line.partition(" ")
        if kind.startswith("result="):
            rest, kind = line, "result"
        fields = dict(kv.split("=", 1) for kv in rest.split())
        if kind == "timing":
            records.setdefault("timings", []).append(fields)
        else:
            records[kind] = fields
    if out.returncode != 0:
        FAILURES.append("tool exit %d (leak?)" % out.returncode)
    return records, logs


def check(name, cond, detail=""):
    if not cond:
        FAILURES.append("%s: %s" % (name, detail))


def hexs(bs):
    return bytes(bs).hex() or "-"


def random_case(rng):
    """Blocks and the records they must parse into."""
    blocks, want = [], {}
    hsr, dlg = rng.randint(0, 1), rng.randint(0, 1)
    basic = dict(hactive=rng.randrange(1 << 16), vactive=rng.randrange(1 << 16),
                 hblank=rng.randrange(1 << 16), hfp=rng.randrange(1 << 16),
                 hsync_width=rng.randrange(1 << 15), hsync_pol=rng.randint(0, 1),
                 vblank=rng.randrange(1 << 16), vfp=rng.randrange(1 << 16),
                 vsync_width=rng.randrange(1 << 15), vsync_pol=rng.randint(0, 1),
                 pclk=rng.randrange(1 << 32), colorspace=rng.randrange(16),
                 databits=rng.randrange(16), hsr_flag=hsr, dlg_flag=dlg)
    blocks.append(b.panel_basic_block(**basic))
    want["basic"] = basic
    if rng.random() < 0.5:
        blocks.append(b.block(rng.choice([0x82, 0x83, 0x84, 0x85, 0x86, 0x02]),
                              bytes(rng.randrange(256) for _ in range(rng.randrange(30)))))
    name = "".join(rng.choice("ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-") for _ in range(rng.randrange(25)))
    product = dict(manufacturer="TVN%03d" % rng.randrange(1000), serial_num=rng.randrange(1 << 32),
                   product_ver=rng.randrange(1 << 32), week=rng.randrange(256),
                   year=rng.randrange(256), name=name)
    blocks.append(b.product_block(**product))
    want["product"] = dict(manufacturer=hexs(product["manufacturer"].encode()[:6]),
                           serial_num=product["serial_num"], product_ver=product["product_ver"],
                           week=product["week"], year=product["year"],
                           name=hexs(name.encode()[:18]))
    intf = dict(width=rng.randrange(256), height=rng.randrange(256), interface=rng.randrange(3),
                ss_freq_max=rng.randrange(256), ss_adj_pos=rng.randrange(256),
                ss_adj_neg=rng.randrange(256), gam_conv=rng.randrange(256))
    blocks.append(b.panel_intf_block(**intf))
    want["intf"] = intf
    ck, rst = rng.randrange(32), rng.randrange(32)
    blocks.append(b.ls_block(ck, rst, rst_bits=rng.randrange(4)))
    want["ls"] = dict(ck_num=ck, rst_func=rst, rst_en=0)
    cof_num, ntab, ndmy = rng.randint(0, 24), rng.randint(0, 5), rng.randint(0, 3)
    # The payload length is one byte: tables, selectors and dummies share 255 bytes.
    room = 255 - 3 - (cof_num + 1) // 2 - 2 * ndmy - (cof_num + 3) // 4
    length = rng.randint(1, min(56, room // max(ntab, 1)))
    tables = [bytes(rng.randrange(256) for _ in range(length)) for _ in range(ntab)]
    cmd_sel = [rng.randrange(16) for _ in range(cof_num)]
    dummies = [(rng.randrange(256), rng.randrange(256)) for _ in range(ndmy)]
    dmy_sel = [rng.randrange(4) for _ in range(cof_num)]
    blocks.append(b.cof_block(tables, cmd_sel, dummies, dmy_sel, cmd_byte_len=length))
    cof = dict(cof_num=cof_num, cmd_dif_num=ntab, dmy_num=ndmy, cmd_byte_len=length)
    for i, t in enumerate(tables):
        cof["cmd%d" % i] = t.hex()
    cof["cmd_sel"] = ",".join(map(str, cmd_sel)) or "-"
    cof["dmy"] = ",".join("%d:%d" % d for d in dummies) or "-"
    cof["dmy_sel"] = ",".join(map(str, dmy_sel)) or "-"
    want["cof"] = cof
    oc = dict(pol=rng.randrange(16), protocol=rng.randrange(16), major=rng.randrange(16),
              minor=rng.randrange(16), gate_mode=rng.randrange(16), source_mode=rng.randrange(16),
              pix_mode=rng.randrange(32), lh_scan_dir=rng.randint(0, 1),
              rh_scan_dir=rng.randint(0, 1), v_scan_dir=rng.randint(0, 1))
    blocks.append(b.oc_block(**oc))
    oc["prot_major_ver"] = oc.pop("major")
    oc["prot_minor_ver"] = oc.pop("minor")
    want["oc"] = oc
    n = 1 + hsr + dlg
    timings = []
    for i in range(n):
        t = {name: rng.randrange(1 << 16 if kind == "u16" else 1 << 8)
             for name, _, kind in b.GOA_FIELDS}
        t.update(ck1_f_2_tp=rng.randrange(1 << 15), data_out_mode=rng.randint(0, 1),
                 stv2_en=rng.randint(0, 1), stv2_p1_h_time=rng.randrange(128))
        timings.append(t)
    blocks.append(b.goa_block([b.goa_timing(**t) for t in timings]))
    want["timings"] = []
    for i, t in enumerate(timings):
        t = dict(t, hactive=basic["hactive"],
                 vactive=basic["vactive"] if i == 0 else basic["vactive"] >> 1)
        want["timings"].append(t)
    want["goa"] = dict(timing_num=n)
    return blocks, want


def same(name, got, want):
    for kind, fields in want.items():
        if kind == "timings":
            check(name, len(got.get("timings", [])) == len(fields), "timing count")
            for g, w in zip(got.get("timings", []), fields):
                for k, v in w.items():
                    check(name, g.get(k) == str(v), "timing %s: %s != %s" % (k, g.get(k), v))
            continue
        g = got.get(kind)
        if g is None:
            check(name, False, "no %s record" % kind)
            continue
        for k, v in fields.items():
            check(name, g.get(k) == str(v), "%s.%s: %s != %s" % (kind, k, g.get(k), v))


def main():
    rng = random.Random(41)
    for i in range(200):
        blocks, want = random_case(rng)
        ok = rng.random() < 0.8
        data = b.descriptor(blocks, checksum_ok=ok)
        got, logs = run(data)
        name = "random %d" % i
        check(name, got["result"] == {"result": "0", "valid": "1", "crc": str(data[-1])}, got["result"])
        check(name, ("ostrevane: dccd crc/checksum matched" in logs) == ok, "checksum line")
        check(name, not any("DCCD parse" in l for l in logs), "parse error")
        same(name, got, want)

    panel = b.panel_basic_block(1920, 1080)
    ls = b.ls_block(4)
    whole = b.descriptor([panel, ls])
    cases = [
        # (name, data, error id or None, records kept, records absent)
        ("truncated block", b.descriptor([panel, b.raw_block(0x87, b"\x04", 2)]), 0x87, ["basic"], ["ls"]),
        ("bytes after the checksum", b.descriptor([ls], trailing=b"\x80\x10\x16" + bytes(22)),
         None, ["ls"], ["basic"]),
        ("short panel basic", b.descriptor([b.raw_block(0x80, bytes(10)), ls]), 0x80, ["ls"], ["basic"]),
        ("short level shifter", b.descriptor([panel, b.raw_block(0x87, b"\x04")]), 0x87, ["basic"], ["ls"]),
        ("claims beyond the data", b.descriptor([panel, b.raw_block(0x87, b"\x04\x00", 200)]), 0x87,
         ["basic"], ["ls"]),
        ("25 COFs", b.descriptor([panel, b.cof_block([b"\x01"], [1] * 25)]), 0x88, ["basic"], ["cof"]),
        ("6 tables", b.descriptor([panel, b.raw_block(0x88, bytes([1, 6, 1]) + bytes(8))]), 0x88,
         ["basic"], ["cof"]),
        ("57-byte commands", b.descriptor([panel, b.raw_block(0x88, bytes([1, 1, 57]) + bytes(59))]),
         0x88, ["basic"], ["cof"]),
        ("GOA one timing short", b.descriptor([b.panel_basic_block(8, 8, dlg_flag=1),
                                               b.goa_block([b.goa_timing()])]), 0x8A, ["basic"], ["goa"]),
    ]
    for name, data, err, kept, absent in cases:
        got, logs = run(data)
        check(name, got["result"]["result"] == "0", got["result"])
        errs = [l for l in logs if "DCCD parse" in l]
        if err is None:
            check(name, not errs, errs)
        else:
            check(name, errs == ["ostrevane: error: DCCD parse id=%#x error, skip" % err], errs)
        for k in kept:
            check(name, k in got, "%s lost" % k)
        for k in absent:
            check(name, k not in got, "%s parsed" % k)
    bad = bytearray(whole)
    bad[0] = 0x0E
    got, logs = run(bytes(bad))
    check("bad magic", got["result"]["result"] == "-1" and "ostrevane: error: It's not dccd buffer" in logs,
          logs)
    got, logs = run(whole[:-1])
    check("no room for the checksum", "ostrevane: error: dccd len not match" in logs, logs)

    for f in FAILURES[:40]:
        print("FAIL", f)
    print("%d failures" % len(FAILURES))
    return 1 if FAILURES else 0


if __name__ == "__main__":
    sys.exit(main())
