#!/usr/bin/env python3
"""Integer model of the HDR10 tone-mapping hook (model 0 and the frame flow).

Written from the plug-in's description, independently of the C: the driver
test compares the C's 214 output words and debug lines with this model frame
by frame. Integers only; s32()/u32() wrap where the arithmetic is 32-bit,
tdiv() is C's truncating division (0 for a zero divisor).
"""

POINT_X = [0, 128, 256, 384, 512, 576, 640, 704, 768, 832, 896, 960, 1024]


def s32(v):
    v &= 0xFFFFFFFF
    return v - (1 << 32) if v & 0x80000000 else v


def s64(v):
    v &= (1 << 64) - 1
    return v - (1 << 64) if v >> 63 else v


def u32(v):
    return v & 0xFFFFFFFF


def tdiv(a, b):
    if b == 0:
        return 0
    q = abs(a) // abs(b)
    return q if (a < 0) == (b < 0) else -q


def grid():
    """The 149 nodes, 2^32 = 10000 cd/m2."""
    x = [0] + [1 << e for e in range(4, 11)]
    for e in range(11, 20):
        x += [(1 << e) + j * (1 << (e - 2)) for j in range(4)]
    for e in range(20, 31):
        x += [(1 << e) + j * (1 << (e - 3)) for j in range(8)]
    x += [(1 << 31) + j * (1 << 27) for j in range(16)]
    x.append(1 << 32)
    assert len(x) == 149
    return x


GRID = grid()


class Block:
    """The words of the HDR10 block the model reads, by name (default 0)."""

    def __init__(self, **words):
        self.__dict__.update(words)

    def __getattr__(self, name):
        if name.startswith("_"):
            raise AttributeError(name)
        return 0


class Log:
    def __init__(self):
        self.lines = []

    def __call__(self, text):
        self.lines.append(text)


def fmt_row(vals, sep_end):
    return ", ".join("%d" % s32(v) for v in vals) + sep_end


# ---------------------------------------------------------------- model 0 --

def eotf(lut, c256):
    """EOTF lookup of a code with 8 fraction bits (clamped to 0..1024)."""
    c256 = min(max(c256, 0), 262144)
    c = c256 >> 8
    if c256 < 4096:
        e = lut[c]
        d = lut[c + 1] - e
        return e + ((((d * (c256 & 255)) >> 2) + 32) >> 6)
    j = min(c >> 3, 127)
    e = lut[j + 14]
    d = lut[j + 15] - e
    f = c256 - j * 2048
    return e + ((((d * f) >> 5) + 32) >> 6)


def smooth(y, f, w0, w1, w2, w3):
    def blend(k, w):
        y[k] = (y[k + 1] * w + y[k] * (128 - w)) >> 7

    if f < 5:
        return
    if f == 5:
        blend(5, w0)
    elif f == 6:
        blend(6, w1); blend(5, w0)
    elif f == 7:
        blend(7, w2); blend(6, w1); blend(5, w0)
    elif f in (8, 9):
        blend(8, w3); blend(7, w2); blend(6, w1); blend(5, w0)
    else:
        blend(10, w3)
        blend(9, w2)
        y[7] = (y[9] * w1 + y[7] * (128 - w1)) >> 7
        y[8] = (y[8] + y[7]) >> 1
        y[5] = (y[7] * w0 + y[5] * (128 - w0)) >> 7
        y[6] = (y[5] + y[7]) >> 1


def reference_curve(b, y):
    D, R, a, s = b.reg_display_e, b.reg_lum_ref, b.reg_middle_a, b.reg_low_s
    y[4] = (y[4] * a + tdiv(y[4] * D * (128 - a), R)) >> 7
    y[2] = (y[4] * s + tdiv(y[2] * D * (128 - s), R)) >> 7
    y[12] = tdiv(D * 262144, R)
    y[1] = y[2] >> 1
    y[3] = (y[2] + y[4]) >> 1
    for k in range(5, 13):
        y[k] = y[4] + tdiv((y[12] - y[4]) * (POINT_X[k] - 512), 512)
    f = 11
    for k in range(4, 12):
        if POINT_X[k] <= R <= POINT_X[k + 1]:
            f = k
    smooth(y, f, b.reg_knee_w0, b.reg_knee_w1, b.reg_knee_w2, b.reg_knee_w3)


def build_a(b, y, h, M, D):
    px = POINT_X
    o = 0
    j = 12
    t = 1024
    for k in range(1, 13):
        if px[k - 1] <= h <= px[k]:
            o = k - 1
        if px[k - 1] <= M <= px[k]:
            j = k
            t = px[k]
            break
    top = tdiv(D * t * 256, M)
    y[j] = top
    y[o + 1] = (top * b.reg_knee_ratio) >> 10
    for k in range(1, 13):
        if k == o + 1 or k == j:
            continue
        if k <= o:
            y[k] = tdiv(px[k] * y[o + 1], h)
        elif o + 1 < k < j:
            y[k] = y[o + 1] + tdiv((top - y[o + 1]) * (px[k] - px[o + 1]), M - h)
        elif k > j:
            y[k] = top


def build_b(b, y, hist, h, M, D, a, log, debug):
    px = POINT_X
    pn = [0] * 13
    for k in range(12):
        bins = range(16 * k, 16 * k + 16) if k < 4 else range(8 * (k + 4), 8 * (k + 4) + 8)
        pn[k + 1] = sum(hist[i] for i in bins)
    o = 11
    for k in range(12):
        if px[k] <= h <= px[k + 1]:
            o = k
    if debug:
        for k in range(12):
            log("point_num[%d] = %d, \n" % (k + 1, pn[k + 1]))
    if pn[o] < b.reg_sparse_cnt:
        while h > D and o > 0:
            v = pn[o - 1]
            h -= 64
            o -= 1
            if v >= b.reg_sparse_cnt:
                break
    # middle point
    y[4] = (y[4] * a + tdiv((px[4] * D * (128 - a)) * 256, h)) >> 7
    S = pn[4] + pn[5] + pn[6]
    delta = (pn[5] + pn[6]) - pn[4]
    if S != 0:
        if delta >= 0:
            y[4] -= tdiv((y[4] - y[3]) * abs(delta) * 64 * b.reg_middle_s, S) >> 13
        else:
            y[4] += tdiv((y[5] - y[4]) * abs(delta) * 64 * b.reg_middle_s_up, S) >> 13
    if debug:
        log("point_y[4] = %d, middle_a = %d, point_y[3] = %d, point_y[5] = %d, point_num[6] = %d, "
            "reg_middle_s= %d\n" % (y[4], s32(a), y[3], y[5], pn[6], b.reg_middle_s))
    # top and lower part
    y12 = tdiv(D * 1024 * 256, h)
    base4 = s32(b.base_curve[4] * 256)
    r = tdiv(y[4] * 1024, base4)
    lo = max(o - 1, 0)
    for k in range(1, 13):
        if px[k] < 512:
            if base4 != 0:
                y[k] = (y[k] * r) >> 10
        elif 512 < px[k] < h:
            y[k] = y[4] + tdiv((D * 256 - y[4]) * (px[k] - 512), h - 512)
        elif px[k] > h:
            y[k] = y[lo] + tdiv((y12 - y[lo]) * (px[k] - px[lo]), 1024 - px[lo])
    # low points
    for k in (3, 1, 2):
        S = pn[k] + pn[k + 1]
        delta = pn[k + 1] - pn[k]
        if S == 0:
            continue
        below = y[k - 1] if k > 1 else 0
        if delta >= 0:
            y[k] -= tdiv((y[k] - below) * abs(delta) * 64 * b.reg_low_s, S) >> 13
        else:
            y[k] += tdiv((y[k + 1] - y[k]) * abs(delta) * 64 * b.reg_low_s, S) >> 13
    # points between the middle and the highlight, then the highlight point
    if o >= 5:
        for k in range(5, o):
            tot = pn[k] + pn[k + 1]
            if tot == 0:
                continue
            O = tdiv(abs(pn[k] - pn[k + 1]) * 256, tot)
            mode = b.reg_high_s_mode
            if mode == 2 or (mode == 1 and pn[k] >= pn[k + 1]):
                y[k] += (O * b.reg_high_s * (y[k + 1] - y[k])) >> 15
            elif mode == 1:
                y[k] -= (O * b.reg_high_s * (y[k] - y[k - 1])) >> 15
        dy = abs(y[o] - 256 * D)
        if pn[o] < pn[o + 1]:
            div = b.reg_top_dn_div * D
            z = (tdiv(h * 64 * dy, div) >> 6) if div != 0 else 256
        else:
            div = h * 64 * dy
            z = tdiv(b.reg_top_up_num * D * 65536, div) if div != 0 else 256
        z = min(z, 256)
        y[o] -= (z * b.reg_top_s * (y[o] - y[o - 1])) >> 15


def adaptive_curve(b, y, hsize, vsize, hist, log, debug):
    D, R = b.reg_display_e, b.reg_lum_ref
    pixels = hsize * vsize
    T = (pixels * R) >> 14
    acc, num, max_lum, w = 0, 1020, 1023, 0
    for i in range(127, -1, -1):
        c = hist[i]
        if acc < T:
            if c <= b.reg_skip_bin_cnt * 1024 or i <= b.reg_skip_bin_idx:
                acc += c
            num -= 8
        if acc == 0:
            max_lum = 8 * i
        w += c * (8 * i + 4)
    avg = (tdiv(w << 6, pixels) >> 6) if pixels != 0 else 0
    M = max(max_lum, 8)
    L = max(num, 8)
    if debug:
        log("max_lum = %d, high_light_num = %d, sumlight = %d, avg_lum = %d, reg_middle_a = %d, "
            "reg_middle_a_adj = %d, reg_display_e = %d \n"
            % (M, L, w, s32(avg), b.reg_middle_a, b.reg_middle_a_adj, D))
    if M - D <= b.reg_maxl_margin or L - D <= b.reg_hl_margin:
        if max_lum >= 154:
            build_a(b, y, L, M, D)
        return
    a = b.reg_middle_a
    if M - avg > b.reg_middle_a_th:
        a = min(s32(D * (M - avg) * b.reg_middle_a_adj) >> 20, 128)
    g = M - L
    A = avg

    def slope(s):
        return s32(tdiv(s32(g * s * 128), L + M))

    def knee_up(v):
        return s32(M * v + (8192 - v) * L) >> 13

    if A - D <= b.reg_avg_margin:
        if g > b.reg_hl_gap_th2:
            h = knee_up(slope(b.reg_knee_w1))
        elif L - D >= b.reg_hl_margin1 and (L - D >= b.reg_hl_margin2 or g >= b.reg_hl_gap_th3):
            h = L
        elif L >= s32(b.reg_hl_disp_ratio * D) >> 7:
            h = knee_up(slope(b.reg_knee_w3))
        else:
            v = slope(b.reg_knee_w2)
            h = s32(L * v + (8192 - v) * M) >> 13
    elif g <= b.reg_hl_gap_th0:
        h = L
        if g < b.reg_hl_gap_th1:
            h = s32(b.reg_hl_avg_mix * A + (256 - b.reg_hl_avg_mix) * L) >> 8
    else:
        h = knee_up(slope(b.reg_knee_w0))
    if h > M:
        h = s32(205 * M + 819 * L) >> 10
    if debug:
        log("high_light_num = %d\n" % h)
    if h - D <= b.reg_hl_build_th:
        build_a(b, y, h, M, D)
    else:
        build_b(b, y, hist, h, M, D, a, log, debug)


def oo_gain(px, py, X, s):
    if X < px[0]:
        return 0
    y = py[12]
    if X < px[12]:
        for k in range(12):
            if px[k] <= X < px[k + 1]:
                slope = tdiv((py[k + 1] - py[k]) << 8, px[k + 1] - px[k])
                y = py[k] + ((slope * (X - px[k])) >> 8)
                break
    return s32((tdiv(s64(y << (s + 8)), X) + 128) >> 8)


def dynamic_tmo(out, b, hsize, vsize, hist, log, debug):
    shift = min(max(b.ogain_shift, 0), 16)
    if b.eotf_lut is None or b.base_curve is None:
        for n in range(149):
            out[n] = 1 << shift
        return
    lut = b.eotf_lut
    px = list(POINT_X)
    y = [s32(v * 256) for v in b.base_curve]
    if b.tmo_en == 2:
        reference_curve(b, y)
    elif b.tmo_en == 1:
        adaptive_curve(b, y, hsize, vsize, hist, log, debug)
    D = min(max(b.reg_display_e, 0), 1024)
    Ld = max(eotf(lut, D * 256) >> 16, 1)
    for k in range(1, 13):
        px[k] = eotf(lut, px[k] * 256)
        y[k] = tdiv(eotf(lut, y[k]) << 12, Ld)
        if debug:
            log("point_x[%d] = %d, point_y[%d] = %d\n" % (k, px[k], k, y[k]))
    for n in range(1, 149):
        out[n] = oo_gain(px, y, GRID[n] >> 4, shift)
    out[0] = out[1]


# -------------------------------------------------------------- frame flow --

class Plugin:
    """Module state of one load; frame() is one hook call."""

    def __init__(self):
        self.first_frame = False
        self.blend_gain = [0] * 149
        self.tmo_en_chg = 1
        self.pre_hist = [0] * 128
        self.pre_frm_maxl = 0
        self.debug = 0  # hdr10_tmo_debug

    def frm_maxl_avg(self, b, hist, hsize, vsize):
        pixels = hsize * vsize
        T = (pixels * b.reg_lum_ref) >> 14
        acc, w, frm_maxl = 0, 0, 1023
        for i in range(127, -1, -1):
            if acc < T:
                acc += hist[i]
            if acc == 0:
                frm_maxl = 8 * i
            w += hist[i] * (8 * i + 4)
        avg = (tdiv(w << 6, pixels) >> 6) if pixels != 0 else 0
        return max(frm_maxl, 8), avg

    def scene_change(self, b, hist, frm_maxl, log):
        if b.tmo_model != 0:
            hist_th, maxl_th = u32(b.tmo_sc_hist_th), u32(b.tmo_sc_maxl_th)
        else:
            hist_th, maxl_th = 682, 16
        maxl_diff = abs(self.pre_frm_maxl - frm_maxl)
        self.pre_frm_maxl = frm_maxl
        if hist is None:
            if self.debug:
                log("scene_change_detect: hdr hist null.\n")
            return 0
        diff = 0
        total = 0
        for i in range(128):
            diff = u32(diff + abs(s32(self.pre_hist[i] - hist[i])))
            total = u32(total + hist[i])
            self.pre_hist[i] = hist[i]
        if total == 0:
            if self.debug:
                log("scene_change_detect: sum = 0, no hist\n")
            return 0
        if total < 16:
            hist_diff = 0
        elif total >= 0x10000:
            s = 8 if total >= 1 << 24 else 6 if total > 0x3FFFFF else 4 if total > 0xFFFFF \
                else 2 if total > 0x3FFFF else 0
            hist_diff = u32((diff >> s) * ((1 << 30) // (total >> s)) + 0x2000) >> 20
        else:
            k = 2 if total >= 1 << 14 else 4 if total >= 1 << 12 else 6 if total >= 1 << 10 \
                else 8 if total >= 256 else 10 if total >= 64 else 12
            hist_diff = u32(u32(diff << k) * ((1 << (30 - k)) // total) + 0x2000) >> 20
        ret = 1 if hist_diff > hist_th and maxl_diff <= maxl_th else 0
        if self.debug:
            log("scene_change_detect:sum=0x%x, hist_diff=%d, tmo_sc_hist_th=%d, maxl_diff=%d, ret=%d\n"
                % (total, s32(hist_diff), s32(hist_th), maxl_diff, ret))
        self.pre_hist = list(hist)
        self.pre_frm_maxl = frm_maxl
        return ret

    def frame(self, out, b, hist, vpp, log):
        """One hook call: out is the 214-word list, b the block (or None)."""
        if b is None:
            return
        if hist is None:
            stats_hist = [0] * 128
        else:
            stats_hist = hist
        vpp = vpp if vpp is not None else [0] * 64
        alpha = b.tmo_alpha
        hsize, vsize = b.hist_hsize, b.hist_vsize
        force = [0] * 149
        if self.debug:
            log("--------hdr hist[128]---------\n")
            for r in range(8):
                log(fmt_row(stats_hist[16 * r:16 * r + 16], ",\n"))
            log("--------vpp hist[64]---------\n")
            for r in range(8):
                log(fmt_row(vpp[8 * r:8 * r + 8], "\n"))
        for i in range(149, 214):
            out[i] = 1023
        if b.ogain_shift == 0:
            b.ogain_shift = 6
        unity = 1 << min(max(b.ogain_shift, 0), 16)
        if b.tmo_model != 0:
            self.blend_gain = [unity] * 149
        else:
            dynamic_tmo(out, b, hsize, vsize, stats_hist, log, self.debug)
            frm_maxl, _ = self.frm_maxl_avg(b, stats_hist, hsize, vsize)
            if not self.first_frame:
                self.blend_gain = out[0:149]
            if b.tmo_en != self.tmo_en_chg:
                self.blend_gain = out[0:149]
                self.tmo_en_chg = b.tmo_en
                log("hdr10_tmo_gen tmo_en_chg = %d \n" % b.tmo_en)
            alpha = 0 if b.tmo_en == 2 else alpha
            if self.debug:
                log("alpha = %d\n" % alpha)
            sc = self.scene_change(b, hist, frm_maxl, log)
            if sc:
                alpha = 0
            if self.debug:
                log("sc_flag = %d, alpha = %d\n" % (sc, alpha))
            if b.tmo_en == 0:
                self.blend_gain = [unity] * 149
            else:
                for i in range(149):
                    if u32(out[i]) > 4095:
                        out[i] = 4095
                    s = u32(out[i] * (256 - alpha) + self.blend_gain[i] * alpha)
                    self.blend_gain[i] = 4095 if s >= 1 << 20 else s >> 8
        if self.debug:
            log("tmo_en = %d, tmo_model = %d, special_pattern_status = %d\n" % (b.tmo_en, b.tmo_model, 0))
            for title, vals in (("----------- ogain lut[149]----------\n", out[0:149]),
                                ("-----------force ogain lut[149]----------\n", force),
                                ("-----------blend ogain lut[149]----------\n", self.blend_gain)):
                log(title)
                for r in range(14):
                    log(fmt_row(vals[10 * r:10 * r + 10], ",\n"))
                log(fmt_row(vals[140:149], "\n"))
            log("\n")
            log("----------- cgain[65] -----------\n")
            for r in range(6):
                log(fmt_row(out[149 + 10 * r:159 + 10 * r], "\n"))
            log(fmt_row(out[209:214], "\n"))
            self.debug -= 1
        out[0:149] = self.blend_gain
        self.first_frame = True
