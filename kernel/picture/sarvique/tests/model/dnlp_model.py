"""Integer model of the sarvique plug-in: the DNLP frame step with its refresh
hook, scene-change check, final curve and level adjustment, the
local-contrast node patch and curve filter, and the frequency-meter score.

Written from the algorithm descriptions alone, as an oracle for the C. Every
value is a Python integer brought back to the module's widths by s32()/u32()
where the C keeps 32 bits; divisions truncate toward zero and a zero divisor
gives 0. The mended faults are followed: 64-bit averages and spreads, the
black-bar bin kept inside 0..62, clamped 8-bit final output, the peak index
of the node patch kept in 0..15, 64-bit meter sums, grids above 96 blocks
passed through, and shift counts from driver words kept in range.
"""

M32 = 0xFFFFFFFF


def s32(v):
    v &= M32
    return v - (1 << 32) if v & 0x80000000 else v


def u32(v):
    return v & M32


def tdiv(a, b):
    """Truncating division; 0 for a zero divisor."""
    if b == 0:
        return 0
    q = abs(a) // abs(b)
    return q if (a >= 0) == (b >= 0) else -q


def sdiv(a, b):
    """Signed 32-bit division of 32-bit operands."""
    return s32(tdiv(s32(a), s32(b)))


def udiv(a, b):
    a, b = u32(a), u32(b)
    return a // b if b else 0


def clamp(v, lo, hi):
    return lo if v < lo else hi if v > hi else v


def shift_count(s, hi=31):
    return clamp(s, 0, hi)


def asr(v, n):
    """Arithmetic shift of a signed 32-bit value."""
    return s32(v) >> n


IDENT16 = [16 * k for k in range(65)]
IDENT8 = [min(4 * k, 255) for k in range(65)]

# Word indices of param_for_dnlp.
W = dict(dnlp_en=0, chg_chk_en=1, param_chg=3, smhist_ck=4, mvreflsh=5, pavg_btsft=6,
         dbg_i2r=7, cuvbld_min=8, cuvbld_max=9, schg_sft=10, bbd_ratio_low=11,
         bbd_ratio_hig=12, rgn_lim_en=13, blk_cctr=15, brgt_ctrl=16, brgt_range=17,
         brght_add=18, brght_max=19, dbg_adjavg=20, auto_rng=21, lowrange=22, hghrange=23,
         sbgnbnd=27, sendbnd=28, clashbgn=29, clashend=30, mtdbld_rate=35, adpmtd_lbnd=36,
         adpmtd_hbnd=37, blkext_ofst=38, whtext_ofst=39, blkext_rate=40, whtext_rate=41,
         bwext_div4x_min=42, rgn_bgn=43, rgn_end=44, dbg_map=45, final_gain=46, scurv_th=51,
         adpmtd_en=56, clahe_method=57, ble_en=58, norm=59, scn_chg_th=60, step_th=61,
         iir_step_mux=62, single_bin_bw=63, single_bin_method=64, max_slop_1st=65,
         max_slop_mid=66, max_slop_fin=67, min_slop_1st=68, min_slop_mid=69, min_slop_fin=70,
         wht_expand_mode=71, blk_expand_mode=72, ve_hist_cur_gain=73,
         ve_hist_cur_gain_precise=74, mono_binrang_st=75, mono_binrang_ed=76,
         c_hist_gain_base=77, s_hist_gain_base=78, mvreflsh_offset=79, luma_avg_th=80)

PARAM_INIT = [0, 0, 2, 0, 0, 5, 5, 255, 5, 32, 1, 16, 128, 1, 0, 8, 48, 16, 32, 0,
              0, 0, 18, 18, 30, 40, 0, 4, 4, 4, 59, 16, 120, 24, 32, 40, 19, 20, 2, 1,
              32, 16, 16, 4, 59, 0, 8, 36, 19, 10, 20, 32, 48, 112, 176, 240, 0, 1, 1, 10,
              48, 1, 1, 2, 1, 614, 400, 614, 77, 144, 77, 2, 2, 8, 8, 7, 26, 128, 128, 0,
              50]
assert len(PARAM_INIT) == 81
BLE_INIT = [0, 300, 128, 0, 800, 128]

WATCHED_WORDS = (list(range(4, 13)) + list(range(15, 31)) + [32, 33] + list(range(35, 43)) +
                 list(range(45, 51)) + list(range(65, 81)))
WATCHED_PARAMS = ["ve_dnlp_lgst_ratio", "ve_dnlp_lgst_dst", "ve_dnlp_almst_wht",
                  "ve_dnlp_slow_end", "ve_dnlp_adpalpha_lrate", "ve_dnlp_adpalpha_hrate",
                  "clahe_method", "BLE_en", "NORM", "scn_chg_th", "step_Th", "IIR_step_mux",
                  "single_bin_bw", "single_bin_method"]

MODPARAM_INIT = dict(
    single_bin_bw=2, single_bin_method=1, menu_chg_en=0, BLE_en=1, IIR_step_mux=1, step_Th=1,
    scn_chg_th=48, NORM=10, ve_hist_cur_gain=8, ve_hist_cur_gain_precise=8, FBASE=32,
    dnlp_final_mvreflsh=5, clahe_method=1, force_sarvique_en=0, ve_dnlp_slow_end=2,
    ve_dnlp_almst_wht=63, ve_dnlp_adpalpha_lrate=32, ve_dnlp_adpalpha_hrate=32,
    ve_dnlp_lgst_ratio=100, ve_dnlp_lgst_dst=30, ve_dnlp_no_cross_start_bin=1, ve_dnlp_ponce=1,
    dnlp_printk=0, c_hist_gain_base=128, s_hist_gain_base=128)


# Tables at their initial values.
SCURV_LOW = [0, 14, 26, 37, 48, 60, 74, 91, 112, 138, 166, 196, 224, 249, 271, 292, 312, 332,
             352, 372, 392, 412, 433, 453, 472, 491, 509, 527, 544, 561, 578, 594, 608, 621,
             633, 644, 656, 669, 683, 697, 712, 727, 741, 755, 768, 781, 793, 805, 816, 827,
             839, 851, 864, 878, 892, 906, 920, 933, 945, 956, 968, 980, 993, 1008, 1024]
SCURV_MID1 = [0, 12, 22, 31, 40, 49, 58, 68, 80, 94, 110, 127, 144, 162, 180, 198, 216, 235,
              254, 274, 296, 319, 343, 368, 392, 416, 440, 464, 488, 513, 537, 561, 584, 605,
              624, 642, 660, 677, 695, 712, 728, 744, 760, 776, 792, 809, 825, 841, 856, 869,
              881, 893, 904, 916, 928, 940, 952, 963, 973, 983, 992, 1001, 1009, 1016, 1024]
SCURV_MID2 = [0, 6, 11, 17, 24, 32, 41, 51, 64, 79, 95, 112, 128, 143, 157, 171, 184, 198, 213,
              229, 248, 269, 293, 318, 344, 370, 396, 422, 448, 475, 501, 527, 552, 576, 598,
              620, 640, 660, 678, 696, 712, 727, 740, 754, 768, 783, 800, 816, 832, 847, 861,
              874, 888, 902, 916, 930, 944, 957, 970, 981, 992, 1002, 1010, 1018, 1024]
SCURV_HGH1 = [0, 11, 23, 35, 48, 61, 75, 89, 104, 120, 136, 152, 168, 184, 200, 216, 232, 248,
              265, 281, 296, 310, 323, 337, 352, 368, 386, 403, 420, 436, 451, 465, 480, 495,
              511, 528, 544, 560, 576, 592, 608, 624, 640, 656, 672, 688, 704, 720, 736, 752,
              768, 784, 800, 816, 831, 847, 864, 882, 900, 920, 940, 961, 982, 1003, 1024]
SCURV_HGH2 = [0, 4, 10, 20, 32, 46, 61, 76, 92, 108, 123, 138, 152, 166, 179, 193, 208, 224,
              240, 256, 272, 286, 300, 314, 328, 343, 359, 376, 392, 408, 424, 440, 456, 472,
              488, 504, 520, 536, 552, 568, 584, 600, 616, 632, 648, 665, 681, 697, 712, 726,
              739, 753, 768, 784, 802, 821, 840, 859, 879, 899, 920, 943, 967, 994, 1024]
GAIN_VAR_LUT49 = ([16, 64, 128, 192, 256, 320, 384] + [384] * 18 +
                  [368, 352, 352, 336, 320, 304, 288, 272, 256, 240, 224, 208, 192, 176, 160,
                   144, 128, 112] + [96] * 6)
WEXT_GAIN = [256] * 8 + [248 - 8 * i for i in range(16)] + [124 - 4 * i for i in range(24)]
ADP_THRD = [13, 13, 13, 13, 13, 13, 13, 14, 14, 14, 14, 14, 15, 15, 15, 15, 15, 14, 14, 14, 14,
            14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 4]
BLK_BOOST = [0, 8, 24, 40, 48, 28, 12, 8, 5, 3, 2, 0, 0]
ADP_OFSET = [0, 0, 1, 2, 3, 3, 4, 5, 6, 7, 8, 8, 7, 6, 5, 4, 3, 2, 1, 0]
MONO_PROTECT = [307, 332, 358, 371, 460, 560]
WHT_EXPAND = [0, 2, 4, 6, 5, 4, 3, 2, 0]
assert len(GAIN_VAR_LUT49) == 49 and len(WEXT_GAIN) == 48 and WEXT_GAIN[23] == 128
assert WEXT_GAIN[47] == 32


class Dnlp:
    """The module's DNLP globals and statics, and its two hooks."""

    def __init__(self):
        self.param = list(PARAM_INIT)
        self.ble = list(BLE_INIT)
        self.mp = dict(MODPARAM_INIT)
        self.c_hist_gain = [128] * 65
        self.s_hist_gain = [128] * 65
        self.tgt = list(IDENT8)
        self.tgt10 = list(IDENT16)
        self.hist = [0] * 65
        self.luma_sum = 0
        self.rbase = 32
        self.gmscurve = list(IDENT16)
        self.clash_curve = list(IDENT16)
        self.clsh_scvbld = list(IDENT16)
        self.blkwht_ebld = list(IDENT16)
        self.line121 = list(IDENT16)
        self.ro = dict(luma_avg4=0, var_d8=0, scurv_gain=0, blk_wht_ext0=0, blk_wht_ext1=0,
                       dnlp_brightness=0)
        self.scn_chg = 0
        self.bld_lvl = 0
        # Frame-to-frame states.
        self.tmp_sum = [0] * 7
        self.hist_state = list(IDENT16)
        self.pre_brightness = 0
        self.pre_luma_avg4 = 0
        self.prev_words = [0] * len(WATCHED_WORDS)
        self.prev_params = [0] * len(WATCHED_PARAMS)
        self.tLumAvg = [0] * 8
        self.tAvgDif = [0] * 8
        self.HstDif = [0] * 8
        self.ScnDif = [0] * 8
        self.tmaxbin = [0] * 8
        self.tmaxbin_index = [0] * 8
        self.pre_ihst_norm = [0] * 64
        self.pst = [64 * k for k in range(65)]
        self.pst10 = [256 * k for k in range(65)]
        self.adj_curve = [0] * 1025
        self.adj_curve_64 = [0] * 65
        self.init_builders()

    def init_builders(self):
        self.pre_scurve = list(IDENT16)
        self.clahe_state = list(IDENT16)
        self.pre_bwext = [0, 0]
        self.blend_state = list(IDENT16)
        self.bwext_curv = list(IDENT16)
        self.blk_wht_ext = [0, 0]
        self.paths = set()  # rare cross-curve paths met, for the fixtures' coverage
        self.tables = dict(
            scurv_low=list(SCURV_LOW), scurv_mid1=list(SCURV_MID1), scurv_mid2=list(SCURV_MID2),
            scurv_hgh1=list(SCURV_HGH1), scurv_hgh2=list(SCURV_HGH2),
            gain_var_lut49=list(GAIN_VAR_LUT49), wext_gain=list(WEXT_GAIN),
            adp_thrd=list(ADP_THRD), reg_blk_boost_12=list(BLK_BOOST),
            reg_adp_ofset_20=list(ADP_OFSET), reg_mono_protect=list(MONO_PROTECT),
            reg_trend_wht_expand_lut8=list(WHT_EXPAND))

    def builder_fields(self):
        return {"pre_scurve": list(self.pre_scurve), "clahe_state": list(self.clahe_state),
                "pre_bwext": list(self.pre_bwext), "blend_state": list(self.blend_state),
                "bwext_curv": list(self.bwext_curv)}

    # -- parameters --------------------------------------------------------
    def w(self, name):
        return self.param[W[name]]

    def set_modparam(self, name, value):
        if name in ("menu_chg_en", "BLE_en"):
            value = 1 if value else 0
        self.mp[name] = value

    # -- refresh hook ------------------------------------------------------
    def refresh(self):
        changed = False
        for i, word in enumerate(WATCHED_WORDS):
            v = self.param[word]
            if v != self.prev_words[i]:
                changed = True
            if word in (W["smhist_ck"], W["dbg_adjavg"]):
                v = 1 if v else 0
            self.prev_words[i] = v
        for i, name in enumerate(WATCHED_PARAMS):
            v = self.mp[name]
            if v != self.prev_params[i]:
                changed = True
            self.prev_params[i] = v
        if self.w("chg_chk_en"):
            self.param[W["param_chg"]] = 1 if changed else 0

    # -- temporal filters --------------------------------------------------
    def mvshift(self):
        return shift_count(self.w("mvreflsh"))

    def filt16(self, state, k, x, bit):
        """x16 form on state[k]; returns the output."""
        if self.scn_chg or (bit is not None and not self.w("dbg_i2r") & bit):
            state[k] = s32(16 * x)
            return x
        bld, base = self.bld_lvl, self.rbase
        state[k] = asr(bld * 16 * x + (base >> 1) + (base - bld) * state[k], self.mvshift())
        return asr(state[k] + 8, 4)

    def filt(self, x, prev):
        bld, base = self.bld_lvl, self.rbase
        return asr(bld * x + (base >> 1) + (base - bld) * prev, self.mvshift())

    # -- scene-change check ------------------------------------------------
    def scene_check(self, total, base):
        for t in (self.tLumAvg, self.tAvgDif, self.HstDif, self.ScnDif, self.tmaxbin,
                  self.tmaxbin_index):
            t[:7] = t[1:]
        self.mp["NORM"] = self.w("norm")
        self.mp["scn_chg_th"] = self.w("scn_chg_th")
        self.mp["single_bin_bw"] = self.w("single_bin_bw")
        self.mp["single_bin_method"] = self.w("single_bin_method")
        total = u32(total)
        lum = (udiv(self.luma_sum + total // 2, total) + 4) >> 3
        change = abs(self.tLumAvg[6] - lum)
        self.tLumAvg[7] = lum
        self.tAvgDif[7] = change
        c = u32(change << shift_count(self.w("schg_sft")))
        if c < change:
            c = change
        lo, hi = self.w("cuvbld_min"), self.w("cuvbld_max")
        if s32(c) > base:
            bld = lo
        elif s32(c) < lo:
            bld = lo
        elif s32(c) >= hi:
            bld = hi
        else:
            bld = s32(c)
        if total >= 0x1000000:
            sh = 8
        elif total > 0x3fffff:
            sh = 6
        elif total > 0xfffff:
            sh = 4
        elif total > 0x3ffff:
            sh = 2
        elif total >= 0x10000:
            sh = 0
        elif total >= 0x4000:
            sh = -2
        elif total >= 0x1000:
            sh = -4
        elif total >= 0x400:
            sh = -6
        elif total > 0xff:
            sh = -8
        elif total > 0x3f:
            sh = -10
        elif total > 0xf:
            sh = -12
        else:
            sh = None
        if sh is None:
            norm = 0
            sh = 0
        elif sh >= 0:
            norm = udiv(0x40000000, total >> sh)
        else:
            norm = udiv(1 << (30 + sh), total)
        h = self.hist
        diff = 0
        maxv, m, rec, pair = 0, 0, 0, 0
        for i in range(64):
            diff = u32(diff + abs(h[i] - self.pre_ihst_norm[i]))
            self.pre_ihst_norm[i] = h[i]
            if h[i] > maxv:
                maxv, m, rec = h[i], i, pair
            pair = max(pair, u32(h[i] + h[i + 1]))
        d = diff >> sh if sh >= 0 else u32(diff << -sh)
        hst = u32(u32(d * norm) + 0x2000) >> 14
        scn = abs(u32(self.HstDif[6]) - hst) >> shift_count(self.mp["NORM"])
        self.HstDif[7] = s32(hst)
        self.ScnDif[7] = s32(scn)
        single = 0
        if self.mp["single_bin_method"] == 1:
            sft = shift_count(self.mp["single_bin_bw"] + 4)
            single = sdiv(pair + (total >> sft), total + 1)
        self.scn_chg = 1 if (scn > u32(self.mp["scn_chg_th"]) or single == 1 or
                             self.w("param_chg") != 0) else 0
        self.tmaxbin[7] = s32(rec)
        self.tmaxbin_index[7] = m
        u = sdiv(8 * total, 10)
        dominant = 0
        if (self.tmaxbin[7] > u and self.tmaxbin[6] > u and
                abs(self.tmaxbin_index[7] - self.tmaxbin_index[6]) <= 1):
            dominant = 1
            self.scn_chg = 0
        return bld, single, dominant

    # -- frame step ---------------------------------------------------------
    def frame(self, total):
        total = u32(total)
        self.rgn = (self.w("rgn_bgn"), self.w("rgn_end"))
        self.clashbgn = clamp(self.w("clashbgn"), 0, 16)
        self.clashend = clamp(self.w("clashend"), 49, 64)
        self.mp["clahe_method"] = self.w("clahe_method")
        self.scn_chg = 0
        if self.w("dnlp_en") == 0 and self.mp["force_sarvique_en"] == 0:
            self.refine()
            self.finish()
            return
        if self.luma_sum == 0:
            return
        self.bld_lvl, single, dominant = self.scene_check(total, self.rbase)
        h = self.hist
        self.black_bar(total)
        for k in range(65):
            h[k] = u32(self.filt16(self.hist_state, k, s32(h[k]), 0x01))
        # Begin, end and region.
        t8, t9 = total >> 8, total >> 9
        hsum, bgn, end, found = 0, 0, 0, False
        for i in range(64):
            self.clash_curve[i] = 16 * i
            hsum = u32(hsum + h[i])
            if h[i] >= t8:
                end = i + 1
                if not found:
                    found = True
                    if h[0] <= t9:
                        bgn = i
        self.clash_curve[64] = 1024
        self.hst_bgn, self.hst_end, self.hist_sum = bgn, end, hsum
        rb, re = (4, 59) if self.w("rgn_lim_en") else (0, 64)
        self.irgn = (rb, re)
        rsum = lsum = maxb = low_sum = low_lum = 0
        for i in range(rb, re):
            rsum = u32(rsum + h[i])
            lsum = u32(lsum + i * h[i])
            maxb = max(maxb, h[i])
            if i == 31:
                low_sum, low_lum = rsum, lsum
        if maxb < 56 and self.w("param_chg") == 0:
            return
        if lsum <= 0x400000:
            la4 = ((lsum << 10) + rsum // 2) // (rsum + 1) >> 4
            low4 = ((low_lum << 10) + low_sum // 2) // (low_sum + 1) >> 4
        else:
            la4 = ((lsum << 6) + rsum // 2) // (rsum + 1)
            low4 = ((low_lum << 6) + low_sum // 2) // (low_sum + 1)
        la4, low4 = s32(la4), s32(low4)
        # Brightness.
        d = abs(la4 - 16 * self.w("brgt_ctrl"))
        r = max(s32(16 * self.w("brgt_range") - d), 0)
        dl = max(la4 - low4, 0)
        c = max(s32(16 * self.w("blk_cctr") - dl), 0)
        br = s32(4 * self.w("brght_add") + (u32(self.w("brght_max") * c * r + 8192) >> 13) - 128)
        if not self.scn_chg:
            br = self.filt(br, self.pre_brightness)
        self.pre_brightness = br
        self.brightness = br
        # Mean.
        if not self.scn_chg:
            la4 = self.filt(la4, self.pre_luma_avg4)
        self.pre_luma_avg4 = la4
        self.luma_avg4 = la4
        self.ro["luma_avg4"] = asr(la4, 4)
        luma_avg = asr(la4, 6)
        self.luma_avg = luma_avg
        # Spread.
        L = asr(la4, 4)
        dif = 0
        for i in range(rb, re):
            dif += ((abs(4 * i - L) ** 2) >> 4) * h[i]
        dif &= (1 << 64) - 1
        var = dif // (rsum // 8 + 1)
        self.var = min(var, 8192)
        # Band widths.
        ar = self.w("auto_rng")
        if ar:
            wd = ar
            if wd + luma_avg > 64:
                wd = 64 - luma_avg
            if ar > luma_avg:
                wd = luma_avg
            wd = clamp(wd, 2, 10)
            if wd + 2 >= luma_avg:
                lowr, hghr = 2, 31
            elif luma_avg >= 61 - wd:
                lowr, hghr = 31, 2
            else:
                lowr = clamp(luma_avg - wd, 2, 31)
                hghr = clamp(63 - luma_avg - wd, 2, 31)
        else:
            lowr = clamp(self.w("lowrange"), 2, 31)
            hghr = clamp(self.w("hghrange"), 2, 31)
        # Band means (10-bit scale).
        n = [0, 0, 0]
        s = [0, 0, 0]
        sm = 0
        for i in range(rb, re):
            band = 0 if i < lowr else 2 if i > 63 - hghr else 1
            n[band] = u32(n[band] + h[i])
            s[band] += i * h[i]
            if band == 0:
                sm += (64 - i) * h[i]
        self.lmh_avg = [s32(u32((16 * s[j] + n[j] // 2) // (n[j] + 1))) for j in range(3)]
        self.lmh_avg.append(s32(u32((16 * sm + n[0] // 2) // (n[0] + 1))))
        self.builders()
        self.ro["blk_wht_ext0"], self.ro["blk_wht_ext1"] = self.blk_wht_ext
        self.ro["dnlp_brightness"] = br
        self.blkwht()
        self.selection(single, dominant)
        self.refine()
        self.finish()

    def black_bar(self, total):
        b = self.w("rgn_bgn")
        if b < 0 or b > 62:
            return
        h = self.hist
        lo = max(u32(h[b + 1] + h[b + 2]), u32(total * self.w("bbd_ratio_low") + 128) >> 8)
        if h[b] <= lo:
            cut = 0
        else:
            cut = min(h[b] - lo, u32(total * self.w("bbd_ratio_hig") + 128) >> 8)
        if self.scn_chg:
            self.tmp_sum = [cut] * 7
            avg = cut
        else:
            avg = u32(cut + sum(self.tmp_sum) + 4) >> 3
            self.tmp_sum = self.tmp_sum[1:] + [avg]
        h[b] = 0 if h[b] < avg else h[b] - avg

    # -- curve builders ------------------------------------------------------
    def builders(self):
        self.scurve()
        self.cross_curve()
        for k in range(65):
            self.clash_curve[k] = self.filt16(self.clahe_state, k, self.clash_curve[k], 0x08)
        self.bwext_points()
        self.blend()

    def scurve(self):
        var, la4 = self.var, self.luma_avg4
        self.ro["var_d8"] = var >> 3
        mp = self.mp
        mp["s_hist_gain_base"] = self.w("s_hist_gain_base")
        mp["IIR_step_mux"] = self.w("iir_step_mux")
        mp["step_Th"] = s32(self.w("step_th") << 4)
        lut = self.tables["gain_var_lut49"]
        if var < 128:
            e, frac, idx = 3, var & 7, var >> 3
        elif var < 640:
            e, frac, idx = 5, var & 31, (var >> 5) + 12
        elif var < 2560:
            e, frac, idx = 7, var & 127, (var >> 7) + 27
        else:
            e, frac, idx = 7, 0, 47
        gain = asr(lut[idx] * ((1 << e) - frac) + lut[idx + 1] * frac + (1 << (e - 1)), e)
        self.ro["scurv_gain"] = gain
        o = (4080 if la4 >= 4096 else la4) >> 4
        th = self.param[51:56]
        t = self.tables
        names = ["scurv_low", "scurv_mid1", "scurv_mid2", "scurv_hgh1", "scurv_hgh2"]
        bgn, end = u32(self.w("sbgnbnd")), u32(64 - self.w("sendbnd"))
        base = mp["s_hist_gain_base"]
        for k in range(65):
            l = 16 * k
            if bgn < k < end:
                if o < th[0]:
                    l = t["scurv_low"][k]
                elif o >= th[4]:
                    l = t["scurv_hgh2"][k]
                else:
                    j = 0 if o < th[1] else 1 if o < th[2] else 2 if o < th[3] else 3
                    ta, tb = th[j], th[j + 1]
                    A, B = t[names[j]][k], t[names[j + 1]][k]
                    l = sdiv(A * (tb - o) + B * (o - ta) + tdiv(tb - ta, 2), tb - ta)
            d = sdiv((l - 16 * k) * self.s_hist_gain[k] + tdiv(base, 2), base)
            self.gmscurve[k] = clamp(s32(16 * k + sdiv(gain * d + 128, 256)), 0, 1023)
        for k in range(65):
            self.gmscurve[k] = self.filt16(self.pre_scurve, k, self.gmscurve[k], None)

    def bwext_points(self):
        if self.w("blkext_rate") == 0:
            blk = 0
        else:
            blk = clamp(s32(min(u32(16 * self.hst_bgn), u32(self.lmh_avg[0]))), 0, 256)
        if self.w("whtext_rate") == 0:
            wht = 1008
        else:
            wht = clamp(s32(max(u32(16 * self.hst_end), u32(self.lmh_avg[2]))), 768, 1008)
        if not self.scn_chg:
            blk = self.filt(blk, self.pre_bwext[0])
            wht = self.filt(wht, self.pre_bwext[1])
        self.pre_bwext = [blk, wht]
        self.blk_wht_ext = [blk, wht]

    def blend(self):
        m, a = self.w("mtdbld_rate"), self.luma_avg
        lb, hb = self.w("adpmtd_lbnd"), self.w("adpmtd_hbnd")
        if self.w("adpmtd_en") == 0:
            rate = m
        elif a < lb:
            np_ = max(s32(m - 4 * (lb - a)), 0)
            q = s32(udiv(a * m + tdiv(lb, 2), lb))
            rate = max(q, np_)
        elif hb == 0 or a <= 64 - hb:
            rate = m
        else:
            dd = a - (64 - hb)
            np_ = max(s32(m - 4 * dd), 0)
            q = s32(udiv((64 - a) * m + tdiv(hb, 2), hb))
            rate = max(q, np_)
        self.rate = rate
        for k in range(65):
            v = asr(self.clash_curve[k] * (64 - rate) + self.gmscurve[k] * rate + 32, 6)
            self.clsh_scvbld[k] = self.filt16(self.blend_state, k, v, 0x10)

    def blkwht(self):
        self.mp["BLE_en"] = 1 if self.w("ble_en") else 0
        blk, wht = self.blk_wht_ext
        M = asr(self.luma_avg4, 4)
        div = self.w("bwext_div4x_min")
        rb, re = self.irgn
        cl = self.clsh_scvbld
        ed = s32(min(u32(self.hst_end + self.w("whtext_ofst")), u32(re)))
        st = s32(self.hst_bgn - self.w("blkext_ofst"))
        if u32(st) <= u32(rb):
            st = rb
        wht4, blk4 = asr(wht, 2), asr(blk, 2)
        mid4 = M
        if mid4 > wht4:
            mid4 = wht4
        if mid4 < blk4:
            mid4 = blk4
        if wht4 - mid4 >= div:
            rgh4 = wht4
        else:
            rgh4 = s32(min(u32(mid4 + div), u32(4 * re)))
        ed2 = ed
        if s32(4 * ed - rgh4) < div:
            ed2 = s32(min(u32(rgh4 + div), u32(4 * re)) >> 2)
        if mid4 - blk4 >= div:
            lft4 = blk4
        else:
            lft4 = s32(mid4 - div)
            if u32(lft4) <= u32(4 * rb):
                lft4 = 4 * rb
        st2 = st
        if s32(lft4 - 4 * st) < div:
            v = s32(lft4 - div)
            if u32(v) <= u32(4 * rb):
                v = 4 * rb
            st2 = s32(u32(v) >> 2)
        d_head = max(s32(lft4 - 4 * st), div)
        d_left = max(s32(mid4 - blk4), div)
        d_right = max(s32(wht4 - mid4), div)
        d_tail = max(s32(4 * ed - rgh4), div)
        la = clamp(self.luma_avg, 0, 47)
        wg = s32(max(s32(16 * ed - cl[clamp(asr(wht, 4), 0, 64)]), 0) *
                 asr(self.w("whtext_rate") * self.tables["wext_gain"][la], 8))
        bg = s32(-(max(s32(cl[clamp(asr(blk, 4), 0, 64)] - 16 * st), 0) *
                   self.w("blkext_rate")))
        tmp = [0] * 65
        for k in range(64):
            x = 4 * k
            if x <= lft4:
                t, span, g = s32(4 * (k - st2)), d_head, bg
            elif x < mid4:
                t, span, g = mid4 - x, d_left, bg
            elif x < rgh4:
                t, span, g = x - mid4, d_right, wg
            else:
                t, span, g = s32(4 * ed2 - x), d_tail, wg
            delta = 0 if t < 1 else tdiv(sdiv(t * g, span), 64)
            if self.w("ble_en"):
                tmp[k] = clamp(s32(cl[k] + delta + self.brightness), 0, 1023)
            else:
                tmp[k] = clamp(cl[k], 0, 1023)
        tmp[64] = 1023
        tmp[0] = 0
        lo, hi = 16 * rb, 16 * re
        for k in range(65):
            if k <= rb or k > re:
                self.blkwht_ebld[k] = 16 * k
                continue
            v = clamp(tmp[k], lo, hi)
            if self.w("dbg_i2r") & 0x40 and not self.scn_chg:
                self.blkwht_ebld[k] = clamp(self.filt16(self.bwext_curv, k, v, 0x40), lo, hi)
            else:
                self.blkwht_ebld[k] = v
                self.bwext_curv[k] = 16 * v

    # -- histogram cross curve ----------------------------------------------
    def cross_curve(self):
        mp = self.mp
        mp["ve_hist_cur_gain"] = self.w("ve_hist_cur_gain")
        mp["ve_hist_cur_gain_precise"] = self.w("ve_hist_cur_gain_precise")
        mp["c_hist_gain_base"] = self.w("c_hist_gain_base")
        h = [s32(v) for v in self.hist[:64]]
        hc = lambda i: h[clamp(i, 0, 63)]  # noqa: E731
        t = self.tables
        cbgn, cend = self.clashbgn, self.clashend
        ref = [32 * j + 16 for j in range(32)] + [1032]
        if cbgn != 0 or cend != 64:
            ref[2], c, b = 68, 2, 30
        else:
            ref[0], c, b = 4, 0, 32
        node = list(ref)
        total = s32(self.hist_sum)
        F = asr(total, 6)
        T = asr(3 * total, 12)
        lpf = [0] * 33
        thr = [0] * 33
        trend = [0] * 32
        lpf[0] = asr(2 * h[0] + h[1] + h[2], 2)
        for j in range(32):
            thr[j] = asr(F * t["adp_thrd"][j], 6)
            lpf[j + 1] = asr(h[2 * j + 1] + h[min(2 * j, 61) + 2] + h[min(2 * j, 60) + 3] +
                             h[min(2 * j, 59) + 4], 2)
            H, Hn = lpf[j], lpf[j + 1]
            if H <= thr[j]:
                trend[j] = -1
            elif H < Hn - T:
                trend[j] = 2
            elif H > Hn + T:
                trend[j] = 1
            else:
                trend[j] = 0
        xidx, slop, ofst = [-1] * 9, [256] * 9, [0] * 9
        num, M, L, I, prot, valid, K = -1, 8, -1, -1, -3, 0, 0
        mono = t["reg_mono_protect"]
        for N in range(c, b):
            if N == 0:
                M = trend[0]
            elif trend[N - 1] != 0:
                M = trend[N - 1]
            H = lpf[N]
            if N >= 2 and ((trend[N] == 1 and M == 2) or
                           (trend[N] in (0, -1) and M == -1 and trend[min(N + 1, 31)] == 1)):
                if num + 1 >= 8:
                    self.paths.add("ninth candidate")
                if num + 1 < 8:
                    sl = num + 1
                    k = 2 * N
                    xidx[sl] = N
                    if sl == 0:
                        L = H
                    code, val = -3, max(hc(k - 1), 0)
                    if hc(k - 1) > 0:
                        code = -2
                    for cc, i in ((-1, k), (0, k + 1), (1, k + 2)):
                        if hc(i) > val:
                            code, val = cc, hc(i)
                    max3 = val
                    if num == 0 and N <= 3 and max3 > 3 * H + asr(H, 2):
                        prot = code
                        self.paths.add("protection %d" % code)
                    A = asr(H + asr(hc(2 * N - 3) + hc(2 * N - 2) + hc(min(2 * N + 3, 63)) +
                                    hc(min(2 * N + 4, 63)), 2), 2)
                    B = F if F < A else max(A, thr[N])
                    ofst[sl] = code if max3 > 2 * B and N < 29 else -3
                    slop[sl] = sdiv(s32(max(H, lpf[N + 1]) << 8), B + 1)
                    if self.w("mono_binrang_st") <= N <= self.w("mono_binrang_ed"):
                        m4 = max(4 * F, H)
                        if max3 > 3 * m4:
                            lim = mono[0]
                        elif max3 > 2 * m4 + asr(m4, 1):
                            lim = mono[1]
                        elif max3 > 2 * m4:
                            lim = mono[2]
                        elif max3 > 2 * m4 - asr(m4, 2):
                            lim = mono[3]
                        elif max3 > m4 + asr(m4, 1):
                            lim = mono[4]
                        elif max3 > m4 + asr(m4, 2):
                            lim = mono[5]
                        else:
                            lim = 1024
                        if lim < slop[sl]:
                            self.paths.add("mono limit")
                        slop[sl] = min(slop[sl], lim)
                    if sl > 0:
                        I = max(I, H)
                    num += 1
            if N == c:
                K = sdiv(s32(H << 8), thr[c] + 1)
            if H > thr[N]:
                valid = N
        if num == -1:
            xidx[0] = clamp(mp["ve_dnlp_no_cross_start_bin"], 0, 3)
            num = 0
        else:
            i = xidx[num]
            lut = t["reg_trend_wht_expand_lut8"]
            if 22 < i < b - 1 and trend[i] >= 0 and lut[i - 23] >= 0:
                n, j = lut[i - 23], 1
                while True:
                    trend[i] = 2
                    if trend[i + 1] < 0 or j > n or i + 1 >= b - 1:
                        break
                    i += 1
                    j += 1
                xidx[num] = i
                if j > 1:
                    ofst[num] = -2
                    self.paths.add("white expansion")
        if xidx[num] < b - 5:
            num = min(num + 1, 8)
            slop[num] = 128
            xidx[num] = b if valid >= 22 else valid + 10 if valid >= 14 else 23
        self.xross = (list(xidx), list(slop), list(ofst), num)
        p = self.param
        mn1, mnm, mnf = p[W["min_slop_1st"]], p[W["min_slop_mid"]], p[W["min_slop_fin"]]
        mx1, mxm, mxf = p[W["max_slop_1st"]], p[W["max_slop_mid"]], p[W["max_slop_fin"]]
        bmode, wmode = self.w("blk_expand_mode"), self.w("wht_expand_mode")
        boost, ofs20 = t["reg_blk_boost_12"], t["reg_adp_ofset_20"]
        lifts = [12, 8, 0, -8]
        for x in range(num + 1):
            xi = xidx[x]
            prev = xidx[x - 1] if x else (2 if cbgn != 0 else 0)
            if x != num:
                if bmode >= 1 and 3 <= xi <= 28:
                    if trend[xi - 1] <= 0:
                        trend[xi - 1] = 2
                    if bmode >= 2 and trend[xi - 2] <= 0:
                        trend[xi - 2] = 2
                if wmode >= 1 and xi <= 29:
                    if trend[xi + 1] <= 0:
                        trend[xi + 1] = 1
                    if wmode >= 2 and xi <= 28 and trend[xi + 2] <= 0:
                        trend[xi + 2] = 1
            if x == 0:
                sp, sc = clamp(K, mn1, mx1), clamp(slop[0], mn1, mx1)
            else:
                sp = clamp(slop[x - 1], mnm, mxm)
                sc = clamp(slop[x], mnm, mxm) if x < num - 1 else clamp(slop[x], mnf, mxf)
            if xi == 0:
                self.paths.add("crossing at node 0")
                continue
            v = 0
            if x == 0 and xi <= 11:
                o = ofst[0]
                self.paths.add("first crossing code %d" % o)
                if o == 1:
                    v = asr(boost[min(xi + 1, 11)] + boost[xi], 1)
                elif o == -2:
                    v = boost[xi - 1]
                elif o == -1:
                    v = asr(boost[xi - 1] + boost[xi], 1)
                else:
                    v = boost[xi]
                if L <= 2 * I:
                    if L > I + asr(I, 1):
                        v = v - asr(v, 2)
                    elif L > I:
                        v = asr(v, 1)
                    elif L > I - asr(I, 2):
                        v = asr(v, 2)
                    else:
                        v = asr(v, 3)
                if prot in (-2, -1, 0, 1):
                    v = lifts[prot + 2]
            node[xi] = ref[xi] + v
            # up and dn are the lowest matching m over the whole walked range.
            up, dn = xi, prev
            for m in range(xi - 1, prev - 1, -1):
                if m >= 2 and trend[m] == 2:
                    up = m
                if trend[m] == 2 or (trend[m] <= 0 and m > prev):
                    dn = m
            num2, num1 = xi - up, dn - prev
            Q = up - dn
            if Q > 0:
                Q += 1
            R = asr(sc, 3) - 32
            S = (R + tdiv(R, 2) + 32 * num2 - asr(R, min(num2, 31))) if num2 > 0 else tdiv(R, 2)
            U = asr(sp, 3) - 32
            V = 32 * num1 + 2 * U - asr(U, min(num1, 31))
            Wv = 0 if dn == prev else V
            step = node[xi] - (S + Wv) - node[prev]
            if x <= 2 and step < 0 and xi < 20:
                y = asr(step * ofs20[xi], 5)
                node[xi] -= y
                step -= y
            sub = asr(mnm * Q, 3) - step
            if sub < 1:
                r2 = r1 = 256
            else:
                if xi != up and S != 0:
                    d2 = sdiv(sub * S, S + Wv)
                    d1 = sub - d2
                    r2 = sdiv(s32((S - d2) << 8), S)
                else:
                    d1, r2 = sub, 256
                r1 = sdiv(s32((V - d1) << 8), V) if Wv != 0 else 256
            if up < xi:
                z = node[xi]
                for m in range(num2):
                    st = 32 + asr(R, max(m, 1))
                    z -= st if r2 == 256 else asr(st * r2, 8)
                    node[xi - 1 - m] = z
            if prev < dn - 1:
                z = node[prev]
                tt = 0
                while prev + tt <= dn - 1:
                    node[prev + tt] = z
                    st = 32 + asr(U, min(tt, 31))
                    z += st if r1 == 256 else asr(st * r1, 8)
                    if Q == 0 and prev + tt == dn - 1:
                        node[dn] = asr(z + node[dn] + 1, 1)
                    tt += 1
            if Q > 0:
                start = dn + 1 if dn < 1 else dn
                divisor = Q - 1 if dn < 1 and Q != 1 else Q
                base = node[dn - 1] if dn >= 1 else node[0]
                if start < up:
                    inc = sdiv(node[up] - base, divisor)
                    for i, m in enumerate(range(start, up)):
                        node[m] = base + (i + 1) * inc
        node[0] = ref[0] + asr(node[1] - ref[1] + 1, 1)
        self.nodes = list(node)
        gbase = mp["c_hist_gain_base"]
        gain, prec = mp["ve_hist_cur_gain"], mp["ve_hist_cur_gain_precise"]
        for k in range(65):
            if cbgn < k < cend:
                g = node[k >> 1] if k & 1 else asr(node[k // 2 - 1] + node[k // 2] + 1, 1)
            else:
                g = 16 * k
            o = sdiv((g - 16 * k) * self.c_hist_gain[k] + tdiv(gbase, 2), gbase)
            self.clash_curve[k] = s32(16 * k + sdiv(o * gain + tdiv(prec, 2), prec))

    # -- final selection ---------------------------------------------------
    def selection(self, single, dominant):
        m = self.w("dbg_map")
        if m in (1, 2, 3, 6, 7):
            src = self.line121
        elif m == 4:
            src = self.clash_curve
        elif m == 5:
            src = self.clsh_scvbld
        elif m == 8:
            src = IDENT16
        elif m == 10:
            src = self.gmscurve
        else:
            src = self.blkwht_ebld
        gain = self.w("final_gain")
        for k in range(65):
            l = src[k]
            if gain != 8:
                l = s32(16 * k + sdiv(gain * (l - 16 * k) + 4, 8))
            if single == 0:
                self.tgt10[k] = clamp(l, 0, 1023)
                self.tgt[k] = clamp(asr(l + 2, 2), 0, 255)
            else:
                self.tgt10[k] = min(16 * k, 1023)
                self.tgt[k] = min(4 * k, 255)
        sh = self.w("mvreflsh")
        if self.ro["luma_avg4"] <= self.w("luma_avg_th"):
            sh = s32(sh + self.w("mvreflsh_offset"))
        sh = clamp(sh, 0, 30)
        self.mp["dnlp_final_mvreflsh"] = sh
        fb = 1 << sh
        self.mp["FBASE"] = fb
        bld = self.bld_lvl
        if not self.scn_chg and not self.mp["menu_chg_en"] and self.w("dbg_i2r") & 0x10:
            for k in range(65):
                s8 = asr(bld * 16 * self.tgt[k] + fb // 2 + (fb - bld) * self.pst[k], sh)
                s10 = asr(bld * 16 * self.tgt10[k] + fb // 2 + (fb - bld) * self.pst10[k], sh)
                self.pst[k], self.pst10[k] = s8, s10
                if not dominant:
                    s8 = clamp(s8, 0, 4080)
                    s10 = clamp(s10, 0, 16368)
                self.tgt[k] = clamp(asr(s8 + 8, 4), 0, 255)
                self.tgt10[k] = clamp(asr(s10 + 8, 4), 0, 1023)
        elif self.scn_chg or self.mp["menu_chg_en"]:
            for k in range(65):
                self.pst[k] = 16 * self.tgt[k]
                self.pst10[k] = 16 * self.tgt10[k]
        if self.mp["menu_chg_en"]:
            self.mp["menu_chg_en"] = 0

    # -- level adjustment --------------------------------------------------
    def refine(self):
        if self.w("dnlp_en") == 0 and self.mp["force_sarvique_en"] == 0:
            self.tgt = list(IDENT8)
        blk_en, blk_end, blk_slp, brt_en, brt_start, brt_slp = self.ble
        a = s32(blk_end - sdiv(64 * blk_end, blk_slp))
        b = min(s32(brt_start + sdiv(65536 - 64 * brt_start, brt_slp)), 1024)
        tgt = self.tgt
        # One classification serves the internal curve and the adjustment.
        for i in range(1025):
            if blk_end < i < brt_start:
                f, region = i, "mid"
            elif a <= i <= blk_end:
                f, region = asr((i - max(a, 0)) * blk_slp, 6), "black"
            elif i < a:
                f, region = 0, "below"
            elif brt_start <= i <= b:
                f, region = s32(brt_start + asr((i - brt_start) * brt_slp, 6)), "bright"
            else:
                f, region = 1023, "above"
            if f >= 1024:
                f = 1023
            self.adj_curve[i] = f
            if i % 16:
                continue
            p, g = i // 16, max(i, 1)
            if region == "below" and blk_en:
                tgt[p] = 0
            elif region == "black" and blk_en:
                tgt[p] = min(sdiv(f * tgt[p], g), tgt[clamp(tdiv(blk_end, 16), 0, 64)])
            elif region == "above" and brt_en:
                tgt[p] = 255
            elif region == "bright" and brt_en:
                tgt[p] = min(sdiv(f * tgt[p], g), 255)
            tgt[p] = clamp(tgt[p], 0, 255)
            self.adj_curve_64[p] = f

    def finish(self):
        self.tgt[:64] = sorted(self.tgt[:64])
        self.tgt10[:64] = sorted(self.tgt10[:64])
        if self.mp["ve_dnlp_ponce"] == 1 and self.mp["dnlp_printk"]:
            self.mp["dnlp_printk"] = 0


# -- local contrast ---------------------------------------------------------
LC_WORDS = 580
LC_BLOCKS = 96


class Lc:
    """The local-contrast plug-in's statics and its two hooks over the driver's
    integers (a dict of the block's words) and arrays."""

    def __init__(self):
        self.osd_flag = [[0, 0], [0, 0]]  # [above, below][previous, current]
        self.frm_cnt = [0, 0]
        self.cur_scene_change_flag = 0
        self.scene_dif = [0] * 4
        self.frm_dif = [0] * 4
        self.valid_blk_num = [0] * 4
        self.osd_hist_cnt = 0

    @staticmethod
    def nodes_patch(nodes, hist, tune):
        yminV, minBV, pkBV, maxBV, ymaxV, ypkBV = nodes
        pk_lo, pk_hi, black_ratio, _, minbv_th, pkbv_th, black_count = tune
        H = s32(sum(hist))
        if hist[0] <= 0:
            idx, val = clamp(asr(pkBV + 32, 6), 0, 15), 0
        else:
            idx, val = 0, hist[0]
        for i in range(1, 16):
            if hist[i] > val:
                idx, val = i, hist[i]
        Q = val
        P = hist[idx]
        if 2 <= idx <= 13:
            P = s32(P + hist[idx - 1] + hist[idx + 1])
        R, S = 0, 0
        for i in range(16):
            if idx - 1 <= i <= idx + 1:
                continue
            if hist[i] > S:
                R, S = i, hist[i]
        V = hist[R]
        if 2 <= R <= 13:
            V = s32(V + hist[R - 1] + hist[R + 1])
        Wd = abs(idx - R)
        X = 0
        if S != 0 and V >= tdiv(P, 4) and Wd >= 3:
            X = min(8 * Wd, 64)
        new_ymax = s32(ymaxV + sdiv(X * (maxBV - ymaxV), 64))
        Z = asr(pk_lo * H, 10)
        wgt = 0
        if Z < Q:
            wgt = min(sdiv(s32((Q - Z) << 10), asr(pk_hi * H, 10) - Z), 1024)
        new_ymin = s32(yminV + sdiv((minBV - yminV) * wgt, 1024))
        new_ypk = s32(ypkBV + sdiv(wgt * (pkBV - ypkBV), 1024))
        if black_count >= asr(black_ratio * H, 10):
            if pkBV < pkbv_th:
                new_ypk = pkBV
            if minBV < minbv_th:
                new_ymin = minBV
        nodes[0], nodes[4], nodes[5] = new_ymin, new_ymax, new_ypk

    def osd(self, d, band, hist, n_pix, rows, cols):
        st, ed = (d["osd_above_st"], d["osd_above_ed"]) if band == 0 else \
            (d["osd_below_st"], d["osd_below_ed"])
        cnt = 0
        for r in range(max(st, 0), min(ed, rows - 1) + 1):
            for c in range(cols):
                if sdiv(hist[(r * cols + c) * 17] * 1023, n_pix + 1) > d["osd_bin_th"]:
                    cnt += 1
        self.osd_hist_cnt = cnt
        flag = 1 if cnt > s32((ed - st + 1) * cols - d["osd_cnt_th"]) else 0
        self.osd_flag[band][1] = flag
        if flag != self.osd_flag[band][0] and d["osd_hold_en"]:
            self.frm_cnt[band] = s32(d["osd_hold_sec"] * 60)
        if d["lc_dbg_flag"] == 10 or d["lc_dbg_level"] == 2:
            if self.frm_cnt[band] <= 0:
                d["lc_dbg_flag"] = 0

    def scene(self, d, nodes, pre, rows, cols):
        for t in (self.scene_dif, self.frm_dif, self.valid_blk_num):
            t[:3] = t[1:]
        self.scene_dif[3] = 0
        bands = [(d["osd_above_st"], d["osd_above_ed"]), (d["osd_below_st"], d["osd_below_ed"])]
        total = osd = osd_rows = 0
        for r in range(rows):
            for c in range(cols):
                blk = r * cols + c
                dd = abs(nodes[blk * 6 + 2] - pre[blk * 6 + 2])
                total = s32(total + dd)
                lower = self.osd_flag[1][1] and bands[1][0] <= r <= bands[1][1]
                upper = self.osd_flag[0][1] and bands[0][0] <= r <= bands[0][1]
                if lower:
                    osd = s32(osd + dd)
                if upper:
                    osd = s32(osd + dd)
                if upper:
                    osd_rows = bands[0][1] - bands[0][0] + 1
                elif lower:
                    osd_rows = bands[1][1] - bands[1][0] + 1
        self.frm_dif[3] = s32(total - osd)
        self.valid_blk_num[3] = s32(cols * (rows - osd_rows))
        self.scene_dif[3] = abs(sdiv(self.frm_dif[3], self.valid_blk_num[3] + 1) -
                                sdiv(self.frm_dif[2], self.valid_blk_num[2] + 1))
        return 1 if self.scene_dif[3] > d["scene_change_th"] else 0

    def curve_iir(self, d, lc_curve, lc_pre, acc, hist, nodes, rows, cols, mode):
        """d: the driver's integers by name; lc_curve, lc_pre: 580 words;
        acc: 576 64-bit words; nodes: in and out."""
        if not d["curve_iir_en"] or rows < 1 or cols < 1 or rows * cols > LC_BLOCKS:
            nodes[:LC_WORDS] = lc_curve[:LC_WORDS]
            return
        b = shift_count(d["iir_shift"], 28)
        base = 1 << b
        lc_curve[:LC_WORDS] = nodes[:LC_WORDS]
        for f in self.osd_flag:
            f[0] = f[1]
        if mode != 6:
            n_pix = s32(sum(hist[:16]))
            self.osd(d, 0, hist, n_pix, rows, cols)
            self.osd(d, 1, hist, n_pix, rows, cols)
        chg = self.scene(d, nodes, lc_pre, rows, cols)
        if chg:
            self.osd_flag = [[0, 0], [0, 0]]
            self.frm_cnt = [0, 0]
        self.cur_scene_change_flag = chg
        wt = [d["alpha_norm"]] * (rows * cols)
        if mode != 6:
            if chg:
                wt = [base] * (rows * cols)
            for band, st, ed in ((1, d["osd_below_st"], d["osd_below_ed"]),
                                 (0, d["osd_above_st"], d["osd_above_ed"])):
                if self.frm_cnt[band] > 0:
                    for r in range(max(st - 1, 0), min(ed + 1, rows - 1) + 1):
                        for c in range(cols):
                            wt[r * cols + c] = d["alpha_osd"]
        m64 = (1 << 64) - 1
        for blk in range(rows * cols):
            c = wt[blk]
            for j in range(6):
                k = blk * 6 + j
                a = acc[k] * (base - c)
                a = (a >> b) + 4 * c * lc_curve[k]
                a &= m64
                a = a - (1 << 64) if a >> 63 else a
                acc[k] = a
                y = s32((a + (1 << (b + 1))) >> (b + 2))
                lc_curve[k] = y
                lc_pre[k] = y
        nodes[:LC_WORDS] = lc_curve[:LC_WORDS]
        self.frm_cnt = [max(v - 1, 0) for v in self.frm_cnt]


# -- frequency meter --------------------------------------------------------
def meter_score(h0, h1, h2):
    tot = h0 + h1 + h2
    f = (h0 + h1) * 1000 // tot if tot else 0
    g = 100 if f > 302 else f // 3
    s = min(h0 * 1000 // tot if tot else 0, 100)
    return max(s, g)


def fmeter(width, height, cnt0, cnt1):
    """Returns (score0, score1, digit0, digit1, digit2, level)."""
    s0 = meter_score(*cnt0[:3])
    s1 = meter_score(*cnt1[:3])
    sc = s1 if width > 1920 or height > 1080 else s0
    level = 10 if sc > 109 else sc // 10
    return s0, s1, sc % 10, (sc % 100) // 10, sc // 100, level
