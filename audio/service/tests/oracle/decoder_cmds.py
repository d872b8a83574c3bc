#!/usr/bin/env python3
"""Expected HAL texts of the TV decoder commands, written apart from the C++.

The key table is typed from the command table; the values are computed here:
with a demux id other than -1, command, param1 and param2 each get
id * 2**25 added in 32-bit arithmetic (wrapping to a signed 32-bit value).

Prints one case a line: "cmd param1 param2 param3" then a tab and the texts
the HAL receives, separated by tabs (nothing after the tab for none).
"""

import sys


def s32(v):
    v &= 0xFFFFFFFF
    return v - (1 << 32) if v & 0x80000000 else v


def enc(v, demux):
    return v if demux == -1 else s32(v + demux * (1 << 25))


def ad_texts(cmd, p1, p2):
    return {
        18: [f"ad_switch_enable={1 if p1 >= 1 else 0}"],
        19: [f"dual_decoder_advol_level={p1}"],
        20: [f"hal_param_dual_dec_support={1 if p1 >= 1 else 0}"],
        21: [f"hal_param_dual_dec_support={p1}", f"hal_param_ad_mix_enable={p1}"],
        22: [f"hal_param_dual_dec_mix_level={p2}"],
    }[cmd]


def texts(cmd, p1, p2, demux):
    c, a, b = enc(cmd, demux), enc(p1, demux), enc(p2, demux)
    table = {
        1: [f"hal_param_dtv_audio_fmt={a}", f"hal_param_dtv_audio_id={b}", f"hal_param_dtv_patch_cmd={c}"],
        2: [f"hal_param_dtv_patch_cmd={c}"],
        3: [f"hal_param_dtv_patch_cmd={c}"],
        4: [f"hal_param_dtv_patch_cmd={c}"],
        5: [f"hal_param_dtv_sub_audio_fmt={a}", f"hal_param_dtv_sub_audio_pid={b}",
            f"hal_param_dtv_patch_cmd={c}"],
        6: [f"hal_param_dtv_audio_volume={a}"],
        7: [f"hal_param_tv_mute={a}"],
        8: [f"hal_param_audio_output_mode={a}"],
        9: [f"hal_param_dtv_patch_cmd={c}"],
        10: [f"hal_param_dtv_patch_cmd={c}"],
        12: [f"hal_param_dtv_audio_fmt={a}", f"hal_param_dtv_audio_id={b}", f"hal_param_dtv_patch_cmd={c}"],
        13: [f"hal_param_dtv_patch_cmd={c}"],
        14: [f"hal_param_dtv_demux_id={b}"],
        15: [f"hal_param_security_mem_level={a}"],
        16: [f"hal_param_has_dtv_video={a}"],
        17: [f"hal_param_media_sync_id={a}"],
        25: [f"hal_param_dtv_media_presentation_id={a}"],
        26: [],
        27: [f"hal_param_dtv_spdif_protection_mode={a}"],
        28: [],
        29: [f"hal_param_dtv_media_first_lang={a}"],
        30: [f"hal_param_dtv_media_second_lang={a}"],
        31: ["picture_mode=PQ_MODE_GAME" if a == 1 else "picture_mode=PQ_MODE_STANDARD"],
        32: [f"hal_param_dtv_playback_mode={a}"],
        33: [f"hal_param_dtv_audio_patch_address={a}"],
    }
    if 18 <= cmd <= 22:
        return ad_texts(cmd, a, b)
    return table.get(cmd, [])  # 0, 11, 23, 24, 34: unknown, nothing sent


def main():
    out = []
    for demux in (-1, 2, 1000, -7):
        for p1, p2 in ((1, 7), (0, -5), (64, 0x7FFFFFFF)):
            for cmd in range(0, 35):
                out.append(f"{cmd} {p1} {p2} {demux}\t" + "\t".join(texts(cmd, p1, p2, demux)))
    sys.stdout.write("\n".join(out) + "\n")


if __name__ == "__main__":
    main()
