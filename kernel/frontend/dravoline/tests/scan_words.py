#!/usr/bin/env python3
"""Symbol-rate detector entries and single-cable commands, from the field
layouts (exact integers), as C++ table rows for scan_test.cpp:
  kScanEntries: {ADC clock kHz, IQ swap, single-cable, six entry bytes
                 0x15/0x8B..0x90, offset kHz, coarse rate kBd, rate kBd}
     The entries are encoded from planted (offset, rate) pairs; the decoded
     values must lie within one detector step of what was planted.
  kUnicableWords: {standard (1 EN 50494, 2 EN 50607, 3 EN 50494 with PIN),
                   user band, bank, centre MHz, user-band MHz, uncommitted,
                   committed, PIN, result, length, bytes}
Usage: scan_words.py OUTPUT"""
import sys


def tdiv(a, b):
    """Integer division truncating toward zero."""
    q = abs(a) // abs(b)
    return q if (a >= 0) == (b > 0) else -q


# --- Detector entries ---------------------------------------------------------
# Byte layout: b0, b1 and b2 bits 0..2 hold the 19-bit rate word; b2 bits 3..7,
# b3 and b4 bits 0..1 the 15-bit two's complement offset; b4 bits 2..7 and b5
# the 14-bit coarse rate word.

def decode_entry(b, m, iq_swap, unicable):
    raw = (b[4] & 3) << 13 | b[3] << 5 | b[2] >> 3
    if raw >= 1 << 14:
        raw -= 1 << 15
    if unicable:
        raw = abs(raw) if iq_swap else -abs(raw)
    cfo = tdiv(tdiv(tdiv(raw * 1875, 256) * m * 8, 15), 64)
    coarse = (((b[5] * 64 + (b[4] >> 2)) * 1875 + 128) // 256) * m * 8 // 15 // 64
    word = (b[2] & 7) << 16 | b[1] << 8 | b[0]
    rate = m * ((word * 1875 + 8192) // 16384) // 120
    return cfo, coarse, rate


def encode_entry(cfo_khz, rate_k, m):
    # Inverse of the scalings: offset kHz = raw * 1875/256 * m * 8/15 / 64,
    # rate kBd = m * word * 1875/16384 / 120, the coarse rate like the offset.
    raw = round(cfo_khz * 256 * 15 * 64 / (1875 * m * 8))
    word = round(rate_k * 120 * 16384 / (m * 1875))
    coarse = round(rate_k * 256 * 15 * 64 / (1875 * m * 8))
    raw &= 0x7FFF
    b = [word & 0xFF, word >> 8 & 0xFF, (word >> 16 & 7) | (raw & 0x1F) << 3,
         raw >> 5 & 0xFF, (raw >> 13 & 3) | (coarse & 0x3F) << 2, coarse >> 6 & 0xFF]
    return b


def scan_entries():
    rows = []
    planted = [(0, 27500), (3000, 27500), (-3000, 27500), (11999, 45000), (-11999, 2000),
               (250, 1000), (-7, 999), (5000, 30000), (-100, 7200), (8000, 22000),
               (-16000, 3333), (15000, 43000)]
    for m_khz in (102000, 120000, 96000):
        m = m_khz // 1000
        for cfo, rate in planted:
            b = encode_entry(cfo, rate, m)
            for iq, uni in ((1, 0), (0, 1), (1, 1)):
                d = decode_entry(b, m, iq, uni)
                if not uni:
                    assert abs(d[0] - cfo) <= 8 and abs(d[2] - rate) <= 2, (cfo, rate, d)
                assert abs(d[1] - rate) <= 8, (rate, d)
                rows.append((m_khz, iq, uni, b, d))
    return rows


# --- Single-cable commands ----------------------------------------------------


def en50494(ub, bank, centre, ub_mhz):
    t = ((centre + ub_mhz) & 0xFFFF) // 4 - 350 & 0xFFFF
    return [0xE0, 0x10, 0x5A, ((ub - 1) << 5 | (bank & 7) << 2 | (t >> 8 & 3)) & 0xFF, t & 0xFF]


def en50607(ub, centre, unc, com):
    t = centre if centre < 10 else centre - 100
    if not 1 <= ub <= 32 or unc > 15 or com > 15 or t >= 2048:
        return None
    return [0x70, ((ub - 1) << 3 | t >> 8) & 0xFF, t & 0xFF, unc << 4 | com]


def unicable_words():
    rows = []
    for ub, bank, centre, ubf in ((1, 0, 1200, 1210), (8, 7, 2150, 1420), (3, 5, 950, 1284),
                                  (2, 9, 1750, 1680), (5, 2, 1981, 2052)):
        b = en50494(ub, bank, centre, ubf)
        rows.append((1, ub, bank, centre, ubf, 0, 0, 0, 0, 5, b + [0]))
        rows.append((3, ub, bank, centre, ubf, 0, 0, 0x5A, 0, 6, b[:2] + [0x5C] + b[3:] + [0x5A]))
    for ub, centre, unc, com in ((1, 1100, 0, 0), (32, 2147, 15, 15), (12, 950, 3, 9),
                                 (1, 2148, 0, 0), (0, 1100, 0, 0), (33, 1100, 0, 0),
                                 (1, 1100, 16, 0), (1, 1100, 0, 16), (4, 5, 0, 1)):
        b = en50607(ub, centre, unc, com)
        if b is None:
            rows.append((2, ub, 0, centre, 0, unc, com, 0, 1, 0, [0] * 6))
        else:
            rows.append((2, ub, 0, centre, 0, unc, com, 0, 0, 4, b + [0, 0]))
    return rows


def hexes(b):
    return ", ".join("0x%02x" % x for x in b)


def main():
    out = ["constexpr struct { uint32_t adc_khz; uint8_t iq_swap, unicable, b[6]; int32_t cfo; "
           "uint32_t coarse, rate; } kScanEntries[] = {"]
    for m, iq, uni, b, d in scan_entries():
        out.append("    {%d, %d, %d, {%s}, %d, %d, %d}," % (m, iq, uni, hexes(b), d[0], d[1], d[2]))
    out.append("};")
    out.append("constexpr struct { int standard; uint8_t ub, bank; uint32_t centre, ub_mhz, "
               "uncommitted, committed; uint8_t pin, result, length, bytes[6]; } kUnicableWords[] = {")
    for r in unicable_words():
        out.append("    {%d, %d, %d, %d, %d, %d, %d, 0x%02x, %d, %d, {%s}}," % (r[:10] + (hexes(r[10]),)))
    out.append("};")
    with open(sys.argv[1], "w") as f:
        f.write("// Generated by scan_words.py; do not edit.\n" + "\n".join(out) + "\n")


if __name__ == "__main__":
    main()
