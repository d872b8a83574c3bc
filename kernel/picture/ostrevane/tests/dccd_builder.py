#!/usr/bin/env python3
"""Builds DCCD panel descriptors byte by byte from the descriptor layout.

A descriptor is the 12-byte header (magic 0D 0C 0C 0D, version, port,
device, three capability bytes, left len), the tagged data blocks (id,
version, payload length, payload) and a checksum byte that makes all bytes
add up to 0 modulo 256. Each block function takes the record's fields and
returns (id, payload); `descriptor` assembles them, with a right or wrong
checksum and optional bytes after it.

  dccd_builder.py e2e OUT      the end-to-end panel of the tests
  dccd_builder.py seeds DIR    fuzz seeds (valid and malformed descriptors)
"""
import os
import struct
import sys

MAGIC = bytes([0x0D, 0x0C, 0x0C, 0x0D])

GOA_FIELDS = [
    # (name, offset, kind): kind "u16", "u8"
    ("tp_period", 0, "u16"), ("tp_h_time", 2, "u16"), ("ck_period", 6, "u16"),
    ("ck_h_time", 8, "u16"), ("ck_shift_time", 10, "u16"), ("ck1_r_2_stv_r", 12, "u16"),
    ("stv_h_time", 14, "u16"), ("lc_fr_cycle", 16, "u8"), ("ck_each_num", 17, "u16"),
    ("stv_r_2_lc", 19, "u8"), ("predmy_line", 20, "u8"), ("rst_2_ck4", 21, "u16"),
    ("rst_h_time", 23, "u16"), ("stv2_p2_h_time", 27, "u16"),
    ("stv2_p1_r_2_vblank", 29, "u16"), ("stv_r_2_stv2_p2_r", 31, "u16"),
    ("stv3_h_time", 33, "u16"),
]


def block(block_id, payload, major=1, minor=0):
    return (block_id, (major << 4) | minor, bytes(payload))


def product_block(manufacturer, serial_num, product_ver, week, year, name):
    m = manufacturer.encode()[:6].ljust(6, b"\0")
    n = name.encode()
    return block(0x01, m + struct.pack("<IIBBB", serial_num, product_ver, week, year, len(n)) + n)


def panel_basic_block(hactive, vactive, hblank=0, hfp=0, hsync_width=0, hsync_pol=0,
                      vblank=0, vfp=0, vsync_width=0, vsync_pol=0, pclk=0, colorspace=0,
                      databits=0, hsr_flag=0, dlg_flag=0):
    p = struct.pack("<HHHHHHHHI", hactive, hblank, hfp, hsync_width | (hsync_pol << 15),
                    vactive, vblank, vfp, vsync_width | (vsync_pol << 15), pclk)
    p += bytes([(colorspace << 4) | databits, (hsr_flag << 1) | dlg_flag])
    return block(0x80, p)


def panel_intf_block(width, height, interface, ss_freq_max=0, ss_adj_pos=0, ss_adj_neg=0,
                     gam_conv=0):
    return block(0x81, bytes([width, height, 0, interface, ss_freq_max, ss_adj_pos,
                              ss_adj_neg, gam_conv]))


def ls_block(ck_num, rst_func=0, rst_bits=0):
    return block(0x87, bytes([ck_num & 0x1F, ((rst_func & 0x1F) << 2) | rst_bits]))


def cof_block(tables, cmd_sel, dummies=(), dmy_sel=None, cmd_byte_len=None):
    """tables: command tables (bytes); cmd_sel/dmy_sel: 1-based, one per COF."""
    cof_num = len(cmd_sel)
    dmy_sel = list(dmy_sel or [0] * cof_num)
    length = cmd_byte_len if cmd_byte_len is not None else (len(tables[0]) if tables else 0)
    p = bytes([cof_num, len(tables) | (len(dummies) << 4), length])
    for t in tables:
        p += bytes(t)
    sel = bytearray((cof_num + 1) // 2)
    for i, s in enumerate(cmd_sel):
        sel[i // 2] |= (s & 0xF) << (4 * (i & 1))
    p += bytes(sel)
    for s, e in dummies:
        p += bytes([s, e])
    dsel = bytearray((cof_num + 3) // 4)
    for i, s in enumerate(dmy_sel):
        dsel[i // 4] |= (s & 0x3) << (2 * (i & 3))
    return block(0x88, p + bytes(dsel))


def oc_block(protocol, pol=0, major=0, minor=0, gate_mode=0, source_mode=0, pix_mode=0,
             lh_scan_dir=0, rh_scan_dir=0, v_scan_dir=0):
    return block(0x89, bytes([
        (pol << 4) | protocol, (major << 4) | minor, (gate_mode << 4) | source_mode,
        (pix_mode << 3) | (lh_scan_dir << 2) | (rh_scan_dir << 1) | v_scan_dir]))


def goa_timing(**fields):
    t = bytearray(35)
    for name, off, kind in GOA_FIELDS:
        v = fields.get(name, 0)
        if kind == "u16":
            t[off:off + 2] = struct.pack("<H", v)
        else:
            t[off] = v
    ck1 = fields.get("ck1_f_2_tp", 0)
    t[4] = (ck1 & 0x7F) | (fields.get("data_out_mode", 0) << 7)
    t[5] = (ck1 >> 7) & 0xFF
    t[25] = (fields.get("stv2_en", 0) << 7) | (fields.get("stv2_p1_h_time", 0) & 0x7F)
    return bytes(t)


def goa_block(timings):
    return block(0x8A, b"".join(timings))


def raw_block(block_id, payload, length=None):
    """A block whose length byte may claim more or less than its payload."""
    return (block_id, 0x10, bytes(payload), length)


def descriptor(blocks, checksum_ok=True, trailing=b"", version=0x10, port=0, device=0,
               caps=(0, 0, 0)):
    body = b""
    for b in blocks:
        block_id, ver, payload = b[0], b[1], b[2]
        length = b[3] if len(b) > 3 and b[3] is not None else len(payload)
        body += bytes([block_id, ver, length]) + payload
    left = len(body) + 1
    head = MAGIC + bytes([version, port, device, caps[0], caps[1], caps[2]]) + struct.pack("<H", left)
    data = head + body
    checksum = (-sum(data)) & 0xFF
    if not checksum_ok:
        checksum = (checksum + 0x5A) & 0xFF
    return data + bytes([checksum]) + bytes(trailing)


# The end-to-end panel: 3840 x 2160 with a 120 Hz mode (dlg_flag), CSPI
# 3.0, gate mode 1 (DUAL), STRIP, four COFs of 720 channels (command byte 2
# bits 6..5 = 0), two command tables that differ in byte 1, GOA timings for
# both modes.
E2E_TABLES = [
    bytes([0x5A, 0x0F, 0x11, 0x14, 0x00, 0x09, 0x80, 0x00, 0x21, 0x32, 0x43, 0x54,
           0x65, 0x76, 0x87, 0x98, 0xA9, 0xBA, 0xCB, 0xDC]),
    bytes([0x5A, 0x0B, 0x11, 0x14, 0x00, 0x09, 0x80, 0x00, 0x21, 0x32, 0x43, 0x54,
           0x65, 0x76, 0x87, 0x98, 0xA9, 0xBA, 0xCB, 0xDC]),
]
E2E_TIMING = dict(tp_period=741, tp_h_time=60, ck1_f_2_tp=100, ck_period=1482,
                  ck_h_time=500, ck_shift_time=741, ck1_r_2_stv_r=300, stv_h_time=741,
                  lc_fr_cycle=2, ck_each_num=1, stv_r_2_lc=5, predmy_line=3)


def e2e_panel():
    return descriptor([
        product_block("PELQST", 1234, 7, 12, 35, "E2E-PANEL"),
        panel_basic_block(3840, 2160, hblank=560, hfp=176, hsync_width=88, vblank=90,
                          vfp=8, vsync_width=10, pclk=594000, databits=2, dlg_flag=1),
        panel_intf_block(120, 68, 2),
        ls_block(2, rst_func=3),
        cof_block(E2E_TABLES, [2, 1, 2, 2], dmy_sel=[0, 0, 0, 0]),
        oc_block(1, pol=0, major=3, minor=0, gate_mode=1, source_mode=0, pix_mode=0),
        goa_block([goa_timing(**E2E_TIMING), goa_timing(**E2E_TIMING)]),
    ])


def seeds():
    full = e2e_panel()
    out = {"e2e": full, "bad_checksum": descriptor([panel_basic_block(1920, 1080)], False)}
    out["truncated"] = full[:40]
    out["trailing"] = descriptor([ls_block(2)], trailing=b"\x80\x10\x40")
    out["short_payload"] = descriptor([raw_block(0x80, b"\x00" * 5)])
    out["oversized_cof"] = descriptor([raw_block(0x88, bytes([30, 0x05, 60]) + b"\x00" * 20)])
    out["goa_first"] = descriptor([goa_block([goa_timing()]), panel_basic_block(1, 1)])
    return out


def main(argv):
    if len(argv) == 3 and argv[1] == "e2e":
        with open(argv[2], "wb") as f:
            f.write(e2e_panel())
        return 0
    if len(argv) == 3 and argv[1] == "seeds":
        os.makedirs(argv[2], exist_ok=True)
        for name, data in seeds().items():
            with open(os.path.join(argv[2], name), "wb") as f:
                f.write(data)
        return 0
    sys.stderr.write(__doc__)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
