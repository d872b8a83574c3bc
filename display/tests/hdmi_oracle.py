#!/usr/bin/env python3
"""HDMI diagnosis record oracle, written from the record's published layout.

    hdmi_oracle.py OUTDIR

writes OUTDIR/record.bin (1084 bytes: every field a distinct value, the
header word and padding bytes set too, one text field filled to its whole
size), OUTDIR/record.json (the JSON form that record must give) and
OUTDIR/back.bin (the bytes that JSON must give when read over a record
pre-filled with 0xAA: header and padding untouched, texts zero-filled and
cut to leave a terminator)."""
import json
import os
import struct
import sys

SIZE = 1084
# (group, [(key, offset, kind)]) with kind "u8", "u16", "u32" or ("text", n).
GROUPS = [
    ("basic_info", [("hpd", 4, "u8"), ("rxsense", 5, "u8"), ("resolution", 6, ("text", 20)),
                    ("colorspace", 26, ("text", 10)), ("color_depth", 36, "u8"),
                    ("colorimetry", 37, ("text", 40)), ("audio_type", 77, ("text", 40)),
                    ("hdmi_mode", 117, "u8"), ("hdr_status", 118, ("text", 30)), ("vrr", 148, ("text", 10))]),
    ("video_info", [(k, 160 + 4 * i, "u32") for i, k in enumerate(
        ["active_h_resolution", "active_v_resolution", "total_h_resolution", "total_v_resolution",
         "pixel_clk", "vrr_frequency", "qms_vrr", "m_const", "next_tfr", "base_refresh_rate"])]),
    ("audio_info", [(k, 200 + 4 * i, "u32") for i, k in enumerate(
        ["n", "cts", "layout_value", "channel_status"])]),
    ("phy_info", [("status", 216, "u8"), ("tmds_clk", 220, "u32")]),
    ("hdcp14_info", [("enc_en", 224, "u8"), ("status", 225, "u8")]
     + [("an[%d]" % i, 226 + i, "u8") for i in range(8)]
     + [("aksv[%d]" % i, 234 + i, "u8") for i in range(5)]
     + [("bksv[%d]" % i, 239 + i, "u8") for i in range(5)]
     + [("ri", 244, "u16"), ("b_caps", 246, "u8"), ("b_status", 248, "u16")]),
    ("hdcp22_info", [("enc_en", 250, "u8"), ("status", 251, "u8")]),
    ("scdc_info", [("scrambling_enable", 252, "u8"), ("tmds_bit_clock_ratio", 256, "u32"),
                   ("scrambling_status", 260, ("text", 10)), ("clock_detecded", 272, "u32"),
                   ("ch0_lock", 276, "u32"), ("ch1_lock", 280, "u32"), ("ch2_lock", 284, "u32"),
                   ("lane3_lock", 288, "u32"), ("flt_ready", 292, "u32"), ("rs_correction_counter", 296, "u32"),
                   ("dsc_fail", 300, "u32"), ("error_count", 304, "u32"), ("ch0", 308, "u32"),
                   ("ch1", 312, "u32"), ("ch2", 316, "u32"), ("lane3", 320, "u32"), ("ltp_req", 324, "u32"),
                   ("ln0", 328, "u32"), ("ln1", 332, "u32"), ("frl_rate", 336, "u32"), ("ffe_Level", 340, "u32"),
                   ("frl_start", 344, "u32"), ("flt_update", 348, "u32")]),
    ("avi_infoframe_info", [("hdmi_colorspace", 352, ("text", 10)), ("scan_info", 362, ("text", 20)),
                            ("colorimetry", 382, ("text", 30)), ("picture_aspect", 412, ("text", 15)),
                            ("active_aspect", 427, ("text", 20)), ("itc", 447, "u8"),
                            ("extended_colorimetry", 448, ("text", 40)), ("quantization_range", 488, ("text", 10)),
                            ("scling", 498, ("text", 40)), ("vic", 538, "u8"),
                            ("ycc_quantization_range", 539, ("text", 10)), ("content_type", 549, ("text", 10)),
                            ("pixel_repeat", 559, "u8"), ("top_bar", 560, "u8"), ("bottom_bar", 561, "u8"),
                            ("left_bar", 562, "u8"), ("right_bar", 563, "u8")]),
    ("vsif_infoframe_info", [("h14b_vsif_ieeeoui", 564, "u32"), ("hdmi_vic", 568, "u8"),
                             ("hf_vsif_ieeeoui", 572, "u32"), ("allm", 576, "u8"), ("hdr10plus_ieeeoui", 580, "u32"),
                             ("cuva_ieeeoui", 584, "u32"), ("qvdv_ieeeoui", 588, "u32"), ("qvdv_signal", 592, "u8"),
                             ("qvdv_low_latency", 593, "u8")]),
    ("spd_infoframe_info", [("product_description", 596, ("text", 20)), ("vendor_name", 616, ("text", 20)),
                            ("source_info", 636, ("text", 20))]),
    ("drm_infoframe_info", [("eotf", 656, "u8")]),
    ("audio_infoframe_info", [("channels", 657, "u8"), ("coding_type", 658, ("text", 100)),
                              ("sample_size", 758, ("text", 20)), ("sample_frequency", 778, ("text", 20)),
                              ("coding_type_ext", 798, ("text", 40)), ("channel_allocation", 838, "u8"),
                              ("level_shift_value", 839, "u8"), ("downmix_inhibit", 840, "u8")]),
    ("gcp_packet_info", [("avmute", 841, "u8"), ("color_depth", 842, "u8")]),
    ("reserved_info", [("reserved%d" % i, 844 + 4 * i, "u32") for i in range(10)]
     + [("reserved%d" % (10 + i), 884 + 20 * i, ("text", 20)) for i in range(10)]),
]
FULL_TEXT = ("basic_info", "vrr")  # filled to its whole size, no terminator


def main():
    out = sys.argv[1]
    record = bytearray(b"\x5c" * SIZE)  # header word and padding: not in the JSON form
    back = bytearray(b"\xaa" * SIZE)
    groups = {}
    for n, (group, fields) in enumerate(GROUPS):
        obj = {}
        for m, (key, offset, kind) in enumerate(fields):
            seed = 1 + 37 * n + m
            if isinstance(kind, tuple):
                size = kind[1]
                if (group, key) == FULL_TEXT:
                    text = ("F%dx" % offset * size)[:size]
                else:
                    text = ("%s%d-" % (key[:6], seed) * 8)[:min(size - 1, 3 + seed % (size - 1))]
                raw = text.encode("ascii")
                record[offset:offset + size] = raw + b"\0" * (size - len(raw))
                kept = raw[:size - 1]
                back[offset:offset + size] = kept + b"\0" * (size - len(kept))
                obj[key] = text
                continue
            fmt, width = {"u8": ("<B", 8), "u16": ("<H", 16), "u32": ("<I", 32)}[kind]
            value = (seed * 2654435761 + offset) % (1 << width)
            packed = struct.pack(fmt, value)
            record[offset:offset + len(packed)] = packed
            back[offset:offset + len(packed)] = packed
            obj[key] = value
        groups[group] = obj
    assert len(record) == SIZE
    with open(os.path.join(out, "record.bin"), "wb") as f:
        f.write(record)
    with open(os.path.join(out, "back.bin"), "wb") as f:
        f.write(back)
    with open(os.path.join(out, "record.json"), "w") as f:
        json.dump(groups, f, indent=1)


main()
