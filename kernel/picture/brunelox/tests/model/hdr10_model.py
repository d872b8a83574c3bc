#!/usr/bin/env python3
"""Integer model of the HDR10 tone-mapping hook (model 0 and the frame flow).

Written from the plug-in's description, independently of the C: the driver
test compares the C's 214 output words and debug lines with this model frame
by frame. Integers only; s32()/u32() wrap where the arithmetic is 32-bit,
tdiv() is C's truncating division (0 for a zero divisor).
"""
import math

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
    return reference_curve_words(y, b.reg_display_e, b.reg_lum_ref, b.reg_middle_a, b.reg_low_s,
                                 (b.reg_knee_w0, b.reg_knee_w1, b.reg_knee_w2, b.reg_knee_w3))


def reference_curve_words(y, D, R, a, s, w):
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
    smooth(y, f, *w)
    return f


def build_a(b, y, h, M, D):
    return build_a_knee(b, y, h, M, D, M, h, M - h, None)


def build_a_knee(b, y, h, M, D, top_div, line_x, slope_div, limit):
    """The straight knee: o is h's segment, j M's; top = D·t·256 / top_div; the
    points below the knee on the line through (line_x, y[o+1]), those between
    the knee and j divided by slope_div; limit caps top and the knee point."""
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
    top = tdiv(D * t * 256, top_div)
    knee = (top * b.reg_knee_ratio) >> 10
    if limit is not None:
        top, knee = min(top, limit), min(knee, limit)
    y[j] = top
    y[o + 1] = knee
    for k in range(1, 13):
        if k == o + 1 or k == j:
            continue
        if k <= o:
            y[k] = tdiv(px[k] * y[o + 1], line_x)
        elif o + 1 < k < j:
            y[k] = y[o + 1] + tdiv((top - y[o + 1]) * (px[k] - px[o + 1]), slope_div)
        elif k > j:
            y[k] = top
    return o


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
    return o


def highlight_tree(b, M, L, A, g, D):
    """The highlight level h between L and M by the frame's branch."""
    def slope(s):
        return s32(tdiv(s32(g * s * 128), L + M))

    def knee_up(v):
        return s32(M * v + (8192 - v) * L) >> 13

    if A - D <= b.reg_avg_margin:
        if g > b.reg_hl_gap_th2:
            return knee_up(slope(b.reg_knee_w1))
        if L - D >= b.reg_hl_margin1 and (L - D >= b.reg_hl_margin2 or g >= b.reg_hl_gap_th3):
            return L
        if L >= s32(b.reg_hl_disp_ratio * D) >> 7:
            return knee_up(slope(b.reg_knee_w3))
        v = slope(b.reg_knee_w2)
        return s32(L * v + (8192 - v) * M) >> 13
    if g <= b.reg_hl_gap_th0:
        if g < b.reg_hl_gap_th1:
            return s32(b.reg_hl_avg_mix * A + (256 - b.reg_hl_avg_mix) * L) >> 8
        return L
    return knee_up(slope(b.reg_knee_w0))


def adaptive_curve(b, y, hsize, vsize, hist, log, debug, models13=False):
    """tmo_en 1; models13: the scan and the fitting frame of models 1 to 3.
    Returns the knee index (the segment of the build that ran, else 11)."""
    D, R = b.reg_display_e, b.reg_lum_ref
    pixels = hsize * vsize
    T = (pixels * R) >> 14
    acc, num, max_lum, w = 0, 1020, 1023, 0
    for i in range(127, -1, -1):
        c = hist[i]
        skip_ok = c <= b.reg_skip_bin_cnt * 1024 or i <= b.reg_skip_bin_idx
        if acc < T:
            if models13 or skip_ok:
                acc += c
            num -= 8
        elif models13 and not skip_ok:
            num -= 8
        if acc == 0:
            max_lum = 8 * i
        w += c * (8 * i + 4)
    avg = (tdiv(w << 6, pixels) >> 6) if pixels != 0 else 0
    M = max(max_lum, 8)
    L = max(num, 8)
    if debug:
        log("max_lum = %d, high_light_num = %d, %s = %d, avg_lum = %d, reg_middle_a = %d, "
            "reg_middle_a_adj = %d, reg_display_e = %d \n"
            % (M, L, "sum_light" if models13 else "sumlight", w, s32(avg), b.reg_middle_a,
               b.reg_middle_a_adj, D))
    if M - D <= b.reg_maxl_margin or L - D <= b.reg_hl_margin:
        if not models13:
            if max_lum >= 154:
                build_a(b, y, L, M, D)
            return 11
        if max_lum <= b.reg_fit_maxl_th:
            return 11
        # virtual statistics of a frame that fits the display
        Mv = D + b.reg_maxl_margin
        Lv = D + b.reg_hl_margin
        Av = (b.reg_fit_avg_ratio * Mv) >> 10
        h = highlight_tree(b, Mv, Lv, Av, b.reg_maxl_margin - b.reg_hl_margin, D)
        if h > Mv:
            h = s32(819 * L + 205 * Mv) >> 10
        if debug:
            log("high_light_num = %d\n" % h)
        top_div = max(max_lum, 500)
        return build_a_knee(b, y, h, Mv, D, top_div, L, top_div - L, 262144)
    a = b.reg_middle_a
    if M - avg > b.reg_middle_a_th:
        a = min(s32(D * (M - avg) * b.reg_middle_a_adj) >> 20, 128)
    h = highlight_tree(b, M, L, avg, M - L, D)
    if h > M:
        h = s32(205 * M + 819 * L) >> 10
    if debug:
        log("high_light_num = %d\n" % h)
    if h - D <= b.reg_hl_build_th:
        return build_a(b, y, h, M, D)
    return build_b(b, y, hist, h, M, D, a, log, debug)


def oo_gain(px, py, X, s):
    """Gain y/X on the linear curve (px, py) of 13 or 49 points."""
    if X < px[0]:
        return 0
    y = py[-1]
    if X < px[-1]:
        for k in range(len(px) - 1):
            if px[k] <= X < px[k + 1]:
                slope = tdiv((py[k + 1] - py[k]) << 8, px[k + 1] - px[k])
                y = py[k] + ((slope * (X - px[k])) >> 8)
                break
    return s32((tdiv(s64(y << (s + 8)), X) + 128) >> 8)


def unity_without_tables(out, b):
    """Unity gains when the driver's tables are missing (True)."""
    if b.eotf_lut is None or b.base_curve is None:
        for n in range(149):
            out[n] = 1 << min(max(b.ogain_shift, 0), 16)
        return True
    return False


def dynamic_tmo(out, b, hsize, vsize, hist, log, debug):
    shift = min(max(b.ogain_shift, 0), 16)
    if unity_without_tables(out, b):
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


# ------------------------------------------------------ fixed-point helpers --

def pq_oetf(y):
    """SMPTE ST 2084 inverse EOTF: luminance share of 10000 cd/m2 to signal 0..1."""
    m1, m2 = 2610 / 16384, 2523 / 32
    c1, c2, c3 = 3424 / 4096, 2413 / 128, 2392 / 128
    p = y ** m1
    return ((c1 + c2 * p) / (1 + c3 * p)) ** m2


POW_LUT = [int(65536 * 2 ** (i / 32)) for i in range(33)]
OX_E = [round(pq_oetf(x / 2 ** 32) * 2 ** 32) for x in GRID]
SOFT_CURVE = [int(4096 * math.sin(math.pi * i / 200)) for i in range(101)]


def log2_squaring(x, n):
    """floor(log2 x), n fraction bits by squaring, and the 16-bit remainder."""
    L, v = 0, x
    for step, lim in ((16, 0xFFFF), (8, 0xFF), (4, 0xF), (2, 3)):
        if v > lim:
            v >>= step
            L += step
    if v > 1:
        L += 1
    lo = x & 0xFFFFFFFF
    m = u32(lo >> (L - 15)) if L >= 16 else u32(lo << (15 - L))
    frac = 0
    for _ in range(n):
        p = u32(m * m)
        bit = p >> 31
        frac = (frac << 1) | bit
        m = p >> 16 if bit else p >> 15
    return L, frac, m


def fixed_log2(x, n, b):
    if x == 0:
        return 0
    L, frac, m = log2_squaring(x, n)
    v = (((L << n) + frac) << b) | ((m & 0x7FFF) >> (15 - b))
    return (v + (1 << (n - 1))) >> n


def fixed_exp2_16(x, n, c):
    i, f = x >> n, x & ((1 << n) - 1)
    if n <= 5:
        v = POW_LUT[f << (5 - n)]
    else:
        s = n - 5
        j, r = f >> s, f & ((1 << s) - 1)
        v = (POW_LUT[j] * (1 << s) + (POW_LUT[j + 1] - POW_LUT[j]) * r + (1 << (s - 1))) >> s
    e = 16 - i - c
    return v >> e if e >= 0 else v << -e


def pqoetf(x):
    if x < 16:
        return (x * OX_E[1]) >> 24
    if x >= GRID[148]:
        return OX_E[148] >> 20
    i = 1
    while GRID[i + 1] <= x:
        i += 1
    return (OX_E[i] + tdiv((x - GRID[i]) * (OX_E[i + 1] - OX_E[i]), GRID[i + 1] - GRID[i])) >> 20


# ------------------------------------------------------------- preset curves --

def expand(text):
    """'v xn' run-length text (as the tables are written down) to a list."""
    out = []
    for item in text.split(","):
        item = item.strip()
        if "x" in item:
            v, n = item.split("x")
            out += [int(v)] * int(n)
        else:
            out.append(int(item))
    return out


LUT4 = expand("1929 x2, 1948, 1950, 1955, 1959 x3, 1960 x28, 1986, 2149, 2262, 2339, 2399, 2481, 2536, "
              "2576, 2609, 2628, 2651, 2664, 2674, 2687, 2698, 2705, 2711, 2700, 2678, 2656, 2641, 2630, "
              "2616, 2604, 2595, 2583, 2571, 2560, 2550, 2544, 2539, 2535, 2531, 2524, 2517, 2515, 2509 x2, "
              "2506, 2507, 2502, 2503, 2498, 2500, 2497, 2494, 2495, 2497, 2494, 2491, 2418, 2299, 2204, "
              "2120, 2046, 1987, 1935, 1840, 1758, 1687, 1633, 1585, 1543, 1505, 1468, 1360, 1275, 1202, "
              "1142, 1093, 1049, 1018, 991, 951, 914, 888, 865, 827, 779, 733, 697, 631, 583, 537, 517, "
              "502, 491, 478, 466, 449, 432, 423, 413, 407, 404, 396, 388, 386, 382, 371, 362, 354, 347, "
              "341, 336, 331, 327, 323, 319, 316, 313, 310, 307")
FST = expand("1130, 1117, 1128, 1130, 1133, 1135 x31, 1150, 1244, 1310, 1355, 1390, 1437, 1469, 1492, "
             "1511, 1522, 1535, 1543, 1549, 1556, 1563, 1567, 1570, 1564, 1551, 1538, 1529, 1523, 1515, "
             "1508, 1503, 1496, 1489, 1483, 1477, 1474, 1471, 1468, 1466, 1462, 1458, 1457, 1453 x2, "
             "1451, 1452, 1449, 1450, 1447, 1448, 1446, 1444, 1445, 1446, 1444, 1443, 1401, 1331, 1276, "
             "1228, 1185, 1150, 1121, 1065, 1018, 976, 946, 918, 893, 872, 860, 797, 747, 704, 700 x45")
FST_1000 = expand("1130 x2, 1141, 1143, 1146, 1148 x31, 1164, 1259, 1325, 1371, 1406, 1454, 1486, 1509, "
                  "1529, 1540, 1553, 1561, 1567, 1574, 1581, 1585, 1588, 1582, 1569, 1556, 1547, 1541, "
                  "1533, 1526, 1521, 1513, 1506, 1500, 1494, 1491, 1488, 1485, 1483, 1479, 1475, 1474, "
                  "1470 x2, 1468, 1469, 1466, 1467, 1464, 1465, 1463, 1461, 1462, 1463, 1461, 1460, 1417, "
                  "1347, 1291, 1242, 1199, 1164, 1134, 1078, 1030, 988, 957, 929, 904, 882, 860, 797, 747, "
                  "704, 669, 650 x44")
SP2 = FST_1000[:95] + [1000] * 54
WHT80 = FST_1000[:105] + expand("641, 616, 597, 582, 558, 537, 521, 508, 486, 457, 430, 409, 371, 343, "
                                "316, 304, 301 x28")
for _t in (LUT4, FST, FST_1000, SP2, WHT80):
    assert len(_t) == 149


# --------------------------------------------------------------- soft clip --

PEAK = 1 << 28


def soft_clip(b, lut, y, x, knee, debug, log):
    """The 49-point curve (x2 linear, y2) from the 13 points y over the codes x;
    y itself is limited and smoothed when soft_clip_mode is nonzero."""
    mode = b.soft_clip_mode
    knee = min(max(knee, 0), 11)
    if mode != 0:
        for k in range(1, 13):
            y[k] = min(y[k], PEAK)
        B = 12 if mode == 1 else knee
        for k in range(1, B):
            y[k] = (y[k - 1] + 2 * y[k] + y[k + 1]) >> 2
    x25, y25 = [0] * 25, [0] * 25
    for k in range(12):
        x25[2 * k + 1] = (x[k] + x[k + 1]) >> 1
        x25[2 * k + 2] = x[k + 1]
        y25[2 * k + 2] = y[k + 1]
        y25[2 * k + 1] = (9 * y[k] + 6 * y[k + 1] + y[k + 2]) >> 4 if k <= 10 else (y[11] + y[12]) >> 1
    kn = knee + 1 if y[knee] < PEAK else knee
    for j in range(1, 25):
        if j >= 2 * kn:
            break
        P = pqoetf(min(y25[j], 0x0FFFFFFF) * 16)
        if P > 0:
            L, frac, m = log2_squaring(P, 9)
            G = ((L << 21) + (frac << 12) + (((m & 0x7FFF) >> 11) << 8) + 256) >> 9
        else:
            G = 0
        gam = s32((b.soft_clip_gamma_lo * (4096 - 4 * x25[j]) + b.soft_clip_gamma_hi * 4 * x25[j]) >> 8)
        C = s32(gam * (G - 0xC000))
        E = C >> 24
        f = (C >> 12) - (E << 12)
        if E >= 0 and f == 0:
            N = 4096
        else:
            p0, p1 = POW_LUT[f >> 7], POW_LUT[(f >> 7) + 1]
            N = ((p0 * 128 + 64 + (p1 - p0) * (f & 0x7F)) >> 7) >> 4
        R = ((N << (E + 12)) >> 6) & ~63 if E > -13 else 0
        y25[j] = eotf(lut, R)
    if mode != 0:
        n = 24 if mode == 1 else 2 * kn
        for j in range(1, n):
            y25[j] = (y25[j - 1] + 2 * y25[j] + y25[j + 1]) >> 2
    x2, y2 = [0] * 49, [0] * 49
    for k in range(24):
        x2[2 * k + 2] = x25[k + 1]
        x2[2 * k + 1] = (x25[k] + x25[k + 1]) >> 1
    for k in range(1, 25):
        y2[2 * k] = y25[k]
        if k <= 22:
            y2[2 * k - 1] = tdiv(125 * y25[k - 1] + 75 * y25[k] + 15 * y25[k + 1] + y25[k + 2], 216)
        else:
            y2[2 * k - 1] = (y25[k - 1] + y25[k]) >> 1
    for k in range(2, 2 * kn):
        y2[2 * k - 2] = (y2[2 * k - 3] + y2[2 * k - 1]) >> 1
    i = 0
    for l in range(48):
        if x2[l] <= b.soft_clip_knee <= x2[l + 1]:
            i = l
            break
    S = 4 * kn - 2
    start = max(S, 8)
    end = min(max(i, 4 * kn + 2), 47)
    if S <= 48:
        D = s32(y2[end] - y2[start])
        for l in range(start, 49):
            if l <= end:
                if end > start:
                    y2[l] = y2[start] + ((SOFT_CURVE[tdiv(100 * (l - start), end - start)] * D) >> 12)
            elif mode == 2:
                y2[l] = PEAK
    end2 = min(end, start + 2)
    for l in range(start - 2, end2):
        y2[l] = (y2[l - 1] + 2 * y2[l] + y2[l + 1]) >> 2
    for l in range(1, 49):
        x2[l] = eotf(lut, x2[l] * 256)
        if debug:
            log("point_x2[%d] = %d, point_y2[%d] = %d\n" % (l, x2[l], l, y2[l]))
    return x2, y2


# ----------------------------------------------------------- models 1 to 3 --

def linearise_out(lut, y, D, s):
    Ld = max(eotf(lut, min(max(D, 0), 1024) * 256) >> 16, 1)
    for k in range(1, 13):
        y[k] = tdiv(eotf(lut, y[k]) << s, Ld)


def single_bin_curve(b, y, s):
    reference_curve_words(y, b.reg_sb_display_e, b.reg_sb_lum_ref, b.reg_sb_middle_a, b.reg_sb_low_s,
                          (b.reg_sb_knee_w0, b.reg_sb_knee_w1, b.reg_sb_knee_w2, b.reg_sb_knee_w3))
    linearise_out(b.eotf_lut, y, b.reg_sb_display_e, s)


def single_bin_static_gain(single, adaptive, status, record):
    l = record[0] if status == 1 else record[1]
    f = (12 * l) // 127
    nxt = min(f, 11) + 1
    lo = l - (127 * f) // 12
    A = single[f] + tdiv((single[nxt] - single[f]) * lo, 12)
    for k in range(2, 13):
        adaptive[k] = max(adaptive[k], adaptive[k - 1])
    B = adaptive[f] + tdiv((adaptive[nxt] - adaptive[f]) * lo, 12)
    return tdiv(s64(A * 4096), B) if B != 0 else 4096


def dynamic_tmo_model(out, b, hsize, vsize, hist, status, record, soft_clip_en, log, debug):
    if b.tmo_en == 0:
        return
    shift = min(max(b.ogain_shift, 0), 16)
    if unity_without_tables(out, b):
        return
    lut = b.eotf_lut
    s = 16 if b.reg_ogain_16bit else 12
    px = list(POINT_X)
    y = [s32(v * 256) for v in b.base_curve]
    single = list(y)
    if status != 0:
        single_bin_curve(b, single, s)
    knee = 11
    if b.tmo_en == 2:
        knee = reference_curve(b, y)
    elif b.tmo_en == 1:
        knee = adaptive_curve(b, y, hsize, vsize, hist, log, debug, models13=True)
    linearise_out(lut, y, b.reg_display_e, s)
    for i in range(39, 65):
        out[149 + i] = max(0, 1024 - (s32((16 * i - 614) * b.cgain_slope) >> 10))
    if b.tmo_en == 1 and status in (1, 2):
        gain = single_bin_static_gain(single, y, status, record)
        for k in range(1, 13):
            y[k] = s64(y[k] * gain) >> 12
    for _ in range(12):
        swapped = False
        for k in range(12):
            if y[k] > y[k + 1]:
                y[k], y[k + 1] = y[k + 1], y[k]
                swapped = True
        if not swapped:
            break
    x2, y2 = soft_clip(b, lut, y, px, knee, debug, log)
    for k in range(1, 13):
        px[k] = eotf(lut, px[k] * 256)
        if debug:
            log("point_x[%d] = %d, point_y[%d] = %d\n" % (k, px[k], k, y[k]))
    for n in range(1, 149):
        X = GRID[n] >> 4
        if soft_clip_en:
            out[n] = oo_gain(x2, y2, X, shift)
        else:
            out[n] = oo_gain(px, y, X, shift)
    out[0] = out[1]


# ------------------------------------------------------- force gain curve --

def display_band(D):
    for v, top in enumerate((592, 635, 667, 691, 711, 728, 743, 757, 769)):
        if D <= top:
            return v
    return 9


def top_start_node(D):
    if D < 594:
        return 95
    if D <= 636:
        return 95 + ((4 * D - 68) % 256) * 191 // 8192
    if D <= 692:
        return 99 + ((((6 * D - 3816) % 65536) >> 3) * 9363) // 65536
    if D > 770:
        return 113
    return 105 + ((((8 * D - 5536) % 65536) >> 1) * 26887) // (1 << 20)


def force_ogain_model(b, force, hdr_hist, vpp_hist, log, debug):
    if b.tmo_en == 0:
        return
    if debug:
        log("hdr_hist_sel = %d\n" % b.hdr_hist_sel)
    V = display_band(b.reg_display_e)
    f0, f1, f2, f3 = b.force_clip_table[V] if b.force_clip_table is not None else (0, 0, 0, 0)
    if b.hdr_hist_sel:
        h64 = [u32(hdr_hist[2 * i] + hdr_hist[2 * i + 1]) for i in range(64)]
    else:
        h64 = list(vpp_hist)
    N = u32(sum(h64))
    S = sum(i * v for i, v in enumerate(h64))
    avg = S // N if N >= 2 else S
    T = u32(b.force_hl_ratio * N) >> 10
    min_pos, acc = 0, 0
    for i in range(63, -1, -1):
        acc += h64[i]
        if acc > 0 and acc >= T:
            min_pos = i
            break
    if not b.force_clip_en:
        l = b.force_clip_default
    else:
        m, i0, i1, i2 = min_pos, b.force_clip_idx0, b.force_clip_idx1, b.force_clip_idx2
        if m <= i0:
            l = f0
        elif m >= i2:
            l = f3
        elif m < i1:
            l = s32(f0 - tdiv((m - i0) * (f0 - f1), i1 - i0))
        else:
            l = s32(f1 - tdiv((m - i1) * (f1 - f2), i1 - i0))
    if debug:
        log("avg_luma = %d, min_pos_idx = %d, highlight_lut_clip = %d\n" % (avg, min_pos, l))
    m12 = b.tmo_model in (1, 2)
    for i in range(149):
        if m12:
            e = s32((LUT4[i] * b.force_gain_scale + 128) >> 8)
            force[i] = e
        else:
            e = force[i]
        if u32(e) < u32(l):
            force[i] = e = l
        if b.force_post_en:
            p = s32((e * b.force_post_scale + 128) >> 8)
            force[i] = l if u32(l) > u32(p) else p
    r = top_start_node(b.reg_display_e)
    if not (b.force_top_en and m12 and b.force_top_node is not None and b.force_top_scale is not None):
        return
    B = b.force_top_node[V]
    if not (r < B <= 148):
        return
    Z = tdiv(s64((GRID[B] * force[B]) << 10), max(s64(GRID[r] * force[r]), 1))
    H = b.force_top_scale[V]
    cap = s64((GRID[B] >> 4) * force[B])
    for j in range(1, max(1, B - 2) + 1):
        X = GRID[j] >> 4
        force[j] = s32(tdiv(min(s64(X * (s64(force[j] * Z * H) >> 18)), cap), max(X, 1)))


# -------------------------------------------------------------- frame flow --

class Plugin:
    """Module state of one load; frame() is one hook call."""

    def __init__(self):
        self.first_frame = False
        self.blend_gain = [0] * 149
        self.tmo_en_chg = 1
        self.pre_hist = [0] * 128
        self.pre_frm_maxl = 0
        self.iir = [0] * 149  # blend_gain_iir_16x
        self.sc_flag_cnt = 0
        self.debug = 0  # hdr10_tmo_debug
        self.soft_clip_en = 0

    @staticmethod
    def special_pattern(b, hist):
        """(fullest bin index, second fullest index, status)."""
        total, v1, i1, v2, i2 = 0, 0, 0, 0, 0
        for i, c in enumerate(hist):
            total += c
            if c > v1:
                v2, i2 = v1, i1
                v1, i1 = c, i
            elif c > v2:
                v2, i2 = c, i
        if (v1 + v2) * 100 < total * b.tmo_sp_th:
            return [i1, i2, 0]
        return [i1, i2, 2 if i1 == 0 else 1]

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

    def models13(self, out, b, hist, stats_hist, vpp, force, unity, log):
        """Steps of models 1 to 3 up to the common end; returns the status."""
        limit = 65535 if b.reg_ogain_16bit else 4095
        record, status, frm_maxl, avg = [0, 0, 0], 0, 0, 0
        if self.first_frame:
            record = self.special_pattern(b, stats_hist)
            status = record[2]
            frm_maxl, avg = self.frm_maxl_avg(b, stats_hist, b.hist_hsize, b.hist_vsize)
            dynamic_tmo_model(out, b, b.hist_hsize, b.hist_vsize, stats_hist, status, record,
                              self.soft_clip_en, log, self.debug)
            if b.tmo_en != self.tmo_en_chg:
                self.blend_gain = list(LUT4)
                self.iir = [16 * g for g in LUT4]
                self.tmo_en_chg = b.tmo_en
                log("hdr10_tmo_gen tmo_en_chg = %d \n" % b.tmo_en)
        else:
            if b.reg_display_e <= 593:
                self.blend_gain = list(FST)
            elif u32(b.reg_display_e) <= 770:
                self.blend_gain = list(FST_1000)
            self.iir = [s32(16 * g) for g in self.blend_gain]
            out[0:149] = self.blend_gain
        alpha = 0 if b.tmo_en == 2 else b.tmo_alpha
        if self.debug:
            log("alpha = %d\n" % alpha)
        special = status in (1, 2)
        if b.tmo_model in (1, 2) and status == 0 and self.first_frame:
            force_ogain_model(b, force, stats_hist, vpp, log, self.debug)
        if special or b.tmo_model == 3:
            k = 256
        elif avg <= b.avg_lum_th0:
            k = b.avg_lum_alpha0
        elif avg >= b.avg_lum_th2:
            k = b.avg_lum_alpha3
        elif avg > b.avg_lum_th1:
            k = b.avg_lum_alpha2
        else:
            k = b.avg_lum_alpha1
        if self.debug:
            log("avg_lum = %d, avg_lum_alpha = %d\n" % (avg, k))
        sc = self.scene_change(b, hist, frm_maxl, log)
        if self.debug:
            log("sc_flag = %d, sc_flag_cnt = %d\n" % (sc, self.sc_flag_cnt))
        if b.tmo_en == 0:
            self.blend_gain = [unity] * 149
            return status
        case_a = special or b.tmo_model == 3
        if sc and self.first_frame:
            self.reseed(out, b, case_a, status, avg, force, limit)
            self.sc_flag_cnt = 10
            return status
        if not self.first_frame:
            return status
        if self.sc_flag_cnt >= 1:
            self.sc_flag_cnt -= 1
            alpha = b.tmo_sc_alpha
        iir = self.iir
        if case_a:
            hold = (status == 2 and avg < b.sp2_hold_lum_th) or (status == 1 and avg > b.sp1_hold_lum_th)
            for i in range(149):
                if hold:
                    if iir[i] == 0:
                        iir[i] = 16 * FST_1000[i]
                        out[i] = FST_1000[i]
                    alpha = 256
                    if status == 2 and avg < b.sp_dark_lum_th:
                        iir[i] = 16 * SP2[i]
                        out[i] = SP2[i]
                iir[i] = s32(u32((4096 - 16 * alpha) * out[i] + alpha * iir[i] + 128) >> 8)
        elif b.tmo_model == 1:
            for i in range(149):
                m = u32(u32(out[i] * k + force[i] * (256 - k) + 128) >> 8) * 16
                iir[i] = s32(u32(m * (256 - alpha) + alpha * iir[i] + 128) >> 8)
        elif b.tmo_model == 2:
            for i in range(149):
                if avg <= 9:
                    iir[i] = 16 * SP2[i]
                else:
                    iir[i] = s32(u32((4096 - 16 * alpha) * force[i] + alpha * iir[i] + 128) >> 8)
        for i in range(149):
            self.blend_gain[i] = s32(min(limit, u32(iir[i] + 8) >> 4))
        return status

    def reseed(self, out, b, case_a, status, avg, force, limit):
        lo, hi, dark = b.sc_lum_th_lo, b.sc_lum_th_hi, b.sp_dark_lum_th
        seed = None
        if case_a:
            if status == 1 and lo < avg < hi:
                seed = FST_1000
            elif status == 1 and avg >= hi:
                seed = WHT80
            elif status == 2 and avg < dark:
                seed = SP2
        elif avg < dark:
            seed = SP2
        elif lo < avg < hi:
            seed = FST_1000
        elif avg >= hi:
            seed = WHT80
        elif b.reg_display_e < 692:
            seed = force
        for i in range(149):
            if u32(out[i]) > limit:
                out[i] = limit
            if case_a:
                self.blend_gain[i] = out[i]
                self.iir[i] = s32(16 * out[i])
            if seed is not None:
                self.blend_gain[i] = seed[i]
                self.iir[i] = s32(16 * seed[i])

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
        status = 0
        if b.tmo_model != 0:
            status = self.models13(out, b, hist, stats_hist, vpp, force, unity, log)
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
            log("tmo_en = %d, tmo_model = %d, special_pattern_status = %d\n" % (b.tmo_en, b.tmo_model, status))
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
