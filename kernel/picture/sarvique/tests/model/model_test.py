#!/usr/bin/env python3
"""sarvique's C (played by sarvique_driver over the kernel shim) against the
integer model (dnlp_model.py), call by call: the outputs, the debug values
and every state carried between calls must be equal.

    model_test.py [EMULATOR] SARVIQUE_DRIVER
"""
import concurrent.futures
import os
import random
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import dnlp_model as dm  # noqa: E402

DRIVER = []
HD = 1920 * 1080
UHD = 3840 * 2160


# -- histograms ---------------------------------------------------------------
def spread(total, weights):
    """65 words: `total` pixels shared by the 64 weights (word 64 is 0)."""
    ws = sum(weights) or 1
    h = [total * w // ws for w in weights]
    h[max(range(64), key=lambda i: weights[i])] += total - sum(h)
    return h + [0]


def luma_sum(h, rng=None):
    """An 8-bit luma sum consistent with the bins (bin i holds 4i..4i+3)."""
    off = rng.randint(0, 3) if rng else 2
    return dm.u32(sum(h[i] * (4 * i + off) for i in range(64)))


def flat(total):
    return spread(total, [1] * 64)


def hump(total, centre, width):
    return spread(total, [1 + 4000 // (1 + ((i - centre) * 8 // max(width, 1)) ** 2)
                          for i in range(64)])


def bimodal(total, a, b):
    return spread(total, [1 + 3000 // (1 + (i - a) ** 2) + 2000 // (1 + (i - b) ** 2)
                          for i in range(64)])


def black_bars(total, bar_bin=4, share=30):
    h = hump(total * (100 - share) // 100, 30, 10)
    h[bar_bin] += total * share // 100
    h[bar_bin] += total - sum(h)
    return h


def single_bin(total, b):
    h = [0] * 65
    h[b] = total
    return h


def two_bins(total, b, share=90):
    h = spread(total * (100 - share) // 100, [1] * 64)
    h[b] += total * share // 200
    h[b + 1] += total - sum(h)
    return h


def fade(total, step, steps):
    return hump(total, 2 + 50 * step // max(steps, 1), 6)


def random_hist(rng, total):
    return spread(total, [rng.randint(0, 100) ** 2 for _ in range(64)])


def sparse(total):
    """Fewer than 56 pixels in every bin of the region."""
    h = [0] * 65
    for i in range(64):
        h[i] = min(total // 64, 40)
    return h


# -- parameters --------------------------------------------------------------
def random_params(rng):
    p = {
        0: 1, 1: rng.randint(0, 1), 5: rng.randint(3, 6), 7: rng.randint(0, 255),
        8: rng.randint(0, 10), 9: rng.randint(16, 40), 10: rng.randint(0, 3),
        11: rng.randint(0, 64), 12: rng.randint(64, 255), 13: rng.randint(0, 1),
        15: rng.randint(0, 16), 16: rng.randint(20, 60), 17: rng.randint(0, 32),
        18: rng.randint(16, 48), 19: rng.randint(0, 64), 21: rng.choice([0, 0, 4, 8, 12]),
        22: rng.randint(0, 40), 23: rng.randint(0, 40), 43: rng.randint(0, 8),
        45: rng.randint(0, 12), 46: rng.randint(0, 16), 59: rng.randint(6, 12),
        60: rng.randint(0, 100), 63: rng.randint(0, 4), 64: rng.randint(0, 1),
        79: rng.randint(0, 2), 80: rng.randint(0, 80),
    }
    ble = [rng.randint(0, 1), rng.randint(100, 400), rng.choice([0, 64, 128, 200]),
           rng.randint(0, 1), rng.randint(600, 900), rng.choice([0, 64, 128, 200])]
    if rng.random() < 0.2:  # overlapping or inverted ends, negative slopes
        ble = [1, rng.randint(-50, 1100), rng.choice([-64, 0, 32, 300]),
               1, rng.randint(-50, 1100), rng.choice([-64, 0, 32, 300])]
    return p, ble


def random_builder_params(rng):
    th = sorted(rng.sample(range(0, 256), 5))
    mn = [rng.randint(32, 200) for _ in range(3)]
    p = {
        27: rng.randint(0, 8), 28: rng.randint(0, 8), 29: rng.choice([0, 2, 4, 16, 20]),
        30: rng.choice([40, 49, 59, 64, 70]), 35: rng.randint(0, 64), 36: rng.randint(0, 30),
        37: rng.randint(0, 30), 38: rng.randint(0, 4), 39: rng.randint(0, 4),
        40: rng.choice([0, 16, 32, 64]), 41: rng.choice([0, 8, 16, 64]), 42: rng.randint(0, 32),
        51: th[0], 52: th[1], 53: th[2], 54: th[3], 55: th[4], 56: rng.randint(0, 1),
        58: rng.choice([0, 1, 1]), 65: mn[0] + rng.randint(0, 600), 66: mn[1] + rng.randint(0, 400),
        67: mn[2] + rng.randint(0, 600), 68: mn[0], 69: mn[1], 70: mn[2],
        71: rng.randint(0, 2), 72: rng.randint(0, 2), 73: rng.randint(0, 16),
        74: rng.choice([0, 4, 8, 16]), 75: rng.randint(0, 12), 76: rng.randint(12, 31),
        77: rng.choice([0, 64, 128, 256]), 78: rng.choice([0, 64, 128, 256]),
    }
    return p


class Seq:
    """A script for the driver and the same calls on the model."""

    def __init__(self):
        self.steps = []

    def p(self, **words):
        self.steps.append(("p", {int(k[1:]): v for k, v in words.items()}))
        return self

    def pw(self, words):
        self.steps.append(("p", dict(words)))
        return self

    def ble(self, v):
        self.steps.append(("ble", list(v)))
        return self

    def mod(self, **params):
        self.steps.append(("mod", params))
        return self

    def table(self, index, values):
        self.steps.append(("table", index, list(values)))
        return self

    def rbase(self, n):
        self.steps.append(("rbase", n))
        return self

    def menu(self, n):
        self.steps.append(("menu", n))
        return self

    def frame(self, h, total=None, luma=None, refresh=True):
        total = sum(h[:64]) if total is None else total
        luma = luma_sum(h) if luma is None else luma
        self.steps.append(("frame", dm.u32(total), luma, list(h), refresh))
        return self

    def lcset(self, **ints):
        self.steps.append(("lcset", ints))
        return self

    def lcnodes(self, pos1, pos2, tune, nodes, hist):
        self.steps.append(("lcnodes", pos1, pos2, list(tune), list(nodes), list(hist)))
        return self

    def lciir(self, rows, cols, mode, nodes, hist):
        self.steps.append(("lciir", rows, cols, mode, list(nodes), list(hist)))
        return self

    def fm(self, w, h, c0, c1):
        self.steps.append(("fm", w, h, list(c0), list(c1)))
        return self

    def script(self):
        j = lambda v: ",".join(str(x) for x in v)  # noqa: E731
        out = []
        for s in self.steps:
            k = s[0]
            if k == "p":
                out.append("p " + " ".join("%d=%d" % kv for kv in s[1].items()))
            elif k == "ble":
                out.append("ble " + j(s[1]))
            elif k in ("mod", "lcset"):
                out.append(k + " " + " ".join("%s=%s" % kv for kv in s[1].items()))
            elif k in ("rbase", "menu"):
                out.append("%s %d" % (k, s[1]))
            elif k == "table":
                out.append("table %d %s" % (s[1], j(s[2])))
            elif k == "frame":
                out.append("frame %d %d %s%s" % (s[1], s[2], j(s[3]), " refresh" if s[4] else ""))
            elif k == "lcnodes":
                out.append("lcnodes %d %d %s %s %s" % (s[1], s[2], j(s[3]), j(s[4]), j(s[5])))
            elif k == "lciir":
                out.append("lciir %d %d %d %s %s" % (s[1], s[2], s[3], j(s[4]), j(s[5]) or "0"))
            elif k == "fm":
                out.append("fm %d %d %s %s" % (s[1], s[2], j(s[3]), j(s[4])))
        return "\n".join(out) + "\n"

    def model(self):
        d = dm.Dnlp()
        lc = dm.Lc()
        ints = {n: 0 for n in LC_INTS}
        curve, pre = [0] * 580, [0] * 580
        acc = [0] * 576
        tune = [0] * 7
        out = []
        for s in self.steps:
            k = s[0]
            if k == "p":
                for i, v in s[1].items():
                    d.param[i] = dm.s32(v)
            elif k == "ble":
                d.ble[:len(s[1])] = s[1]
            elif k == "mod":
                for n, v in s[1].items():
                    if n in ("c_hist_gain", "s_hist_gain"):
                        vals = [int(x) for x in str(v).split(",")]
                        getattr(d, n)[:len(vals)] = vals
                    else:
                        d.set_modparam(n, int(v))
            elif k == "rbase":
                d.rbase = s[1]
            elif k == "table":
                if s[1] >= 12:
                    t = d.c_hist_gain if s[1] == 12 else d.s_hist_gain
                else:
                    t = d.tables[TABLES[s[1]]]
                t[:len(s[2])] = s[2]
            elif k == "menu":
                d.mp["menu_chg_en"] = 1 if s[1] else 0
            elif k == "frame":
                d.hist = list(s[3])
                d.luma_sum = s[2]
                if s[4]:
                    d.refresh()
                d.frame(s[1])
                out.append(dnlp_fields(d))
            elif k == "lcset":
                ints.update(s[1])
            elif k == "lcnodes":
                tune = s[3]
                n = list(s[4])
                lc.nodes_patch(n, s[5], tune)
                out.append({"nodes": None, "n": n})
            elif k == "lciir":
                n = (list(s[4]) + [0] * 580)[:580]
                h = list(s[5]) + [0] * (96 * 17 + 17 - len(s[5]))
                lc.curve_iir(ints, curve, pre, acc, h, n, s[1], s[2], s[3])
                out.append({"lc": None, "out": n, "curve": list(curve), "pre": list(pre),
                            "acc": list(acc),
                            "osd_flag": lc.osd_flag[0] + lc.osd_flag[1],
                            "frm_cnt": list(lc.frm_cnt), "scene": [lc.cur_scene_change_flag],
                            "scene_dif": list(lc.scene_dif), "frm_dif": list(lc.frm_dif),
                            "valid_blk_num": list(lc.valid_blk_num),
                            "osd_hist_cnt": [lc.osd_hist_cnt],
                            "dbg_flag": [ints["lc_dbg_flag"]]})
            elif k == "fm":
                out.append({"fm": None, "s": list(dm.fmeter(s[1], s[2], s[3], s[4]))})
        return out


TABLES = ["scurv_low", "scurv_mid1", "scurv_mid2", "scurv_hgh1", "scurv_hgh2", "gain_var_lut49",
          "wext_gain", "adp_thrd", "reg_blk_boost_12", "reg_adp_ofset_20", "reg_mono_protect",
          "reg_trend_wht_expand_lut8"]
LC_INTS = ["iir_shift", "osd_below_st", "osd_below_ed", "osd_above_st", "osd_above_ed",
           "osd_cnt_th", "osd_hold_en", "osd_hold_sec", "scene_change_th", "alpha_norm",
           "alpha_osd", "osd_bin_th", "lc_dbg_level", "lc_dbg_flag", "lc_dbg_pos_en",
           "lc_dbg_pos2", "lc_dbg_pos1", "reserved", "curve_iir_en"]


def dnlp_fields(d):
    mp = d.mp
    f = {"dnlp": None, "tgt": list(d.tgt), "tgt10": list(d.tgt10), "hist": list(d.hist),
         "ro": [d.ro[k] for k in ("luma_avg4", "var_d8", "scurv_gain", "blk_wht_ext0",
                                  "blk_wht_ext1", "dnlp_brightness")],
         "scn_chg": [d.scn_chg], "bld_lvl": [d.bld_lvl], "param_chg": [d.param[3]],
         "menu_chg_en": [mp["menu_chg_en"]], "printk": [mp["dnlp_printk"]],
         "mirrors": [mp[k] for k in ("NORM", "scn_chg_th", "single_bin_bw", "single_bin_method",
                                     "clahe_method", "BLE_en", "step_Th", "IIR_step_mux",
                                     "ve_hist_cur_gain", "ve_hist_cur_gain_precise",
                                     "c_hist_gain_base", "s_hist_gain_base", "FBASE",
                                     "dnlp_final_mvreflsh")],
         "gmscurve": list(d.gmscurve), "clash_curve": list(d.clash_curve),
         "clsh_scvbld": list(d.clsh_scvbld), "blkwht_ebld": list(d.blkwht_ebld),
         "pst": list(d.pst), "pst10": list(d.pst10), "adj64": list(d.adj_curve_64),
         "tmp_sum": list(d.tmp_sum), "hist_state": list(d.hist_state),
         "pre_brightness": [d.pre_brightness], "pre_luma_avg4": [d.pre_luma_avg4],
         "tLumAvg": list(d.tLumAvg), "tAvgDif": list(d.tAvgDif), "HstDif": list(d.HstDif),
         "ScnDif": list(d.ScnDif), "tmaxbin": list(d.tmaxbin),
         "tmaxbin_index": list(d.tmaxbin_index), "pre_ihst_norm": list(d.pre_ihst_norm)}
    f.update(d.builder_fields())
    return f


def parse(line):
    words = line.split()
    f = {words[0]: None}
    for w in words[1:]:
        k, v = w.split("=", 1)
        f[k] = [int(x) for x in v.split(",")]
    return f


def run_c(seq):
    p = subprocess.run(DRIVER, input=seq.script(), capture_output=True, text=True, timeout=300)
    if p.returncode != 0 or "runtime error" in p.stderr or "Sanitizer" in p.stderr:
        raise AssertionError("driver failed (%d): %s" % (p.returncode, p.stderr[-2000:]))
    return [parse(l) for l in p.stdout.splitlines() if l.strip()]


def mismatch(name, seq):
    """The first difference between the C and the model on `seq`, or None."""
    got = run_c(seq)
    want = seq.model()
    if len(got) != len(want):
        return "%s: %d calls printed, %d expected" % (name, len(got), len(want))
    for i, (g, w) in enumerate(zip(got, want)):
        for k in w:
            if g.get(k) != w[k]:
                gv, wv = g.get(k), w[k]
                at = next((j for j in range(min(len(gv or []), len(wv or [])))
                           if gv[j] != wv[j]), None)
                return "%s: call %d, %s differs at %s: C %s, model %s" % (
                    name, i, k, at, gv if at is None else gv[max(at - 2, 0):at + 3],
                    wv if at is None else wv[max(at - 2, 0):at + 3])
    return None


def compare(test, name, seq):
    msg = mismatch(name, seq)
    if msg:
        test.fail(msg)


def run_sets(jobs):
    """mismatch() of (name, sequence builder, args) jobs in worker processes."""
    with concurrent.futures.ProcessPoolExecutor(max_workers=min(8, os.cpu_count() or 1)) as ex:
        return [m for m in ex.map(_run_job, [(DRIVER,) + j for j in jobs]) if m]


def _run_job(job):
    global DRIVER
    DRIVER = job[0]
    return mismatch(job[1], job[2](*job[3]))


# -- sequences ---------------------------------------------------------------
def scenes(total, rng):
    """A sequence of pictures with cuts, fades and held frames."""
    pics = [flat(total), hump(total, 8, 4), hump(total, 56, 4), bimodal(total, 10, 50),
            black_bars(total), single_bin(total, 30), two_bins(total, 20),
            random_hist(rng, total)]
    frames = []
    for pic in pics:
        frames += [pic] * 3
        frames += [fade(total, s, 6) for s in range(6)]
    frames += [random_hist(rng, total) for _ in range(10)]
    return frames


def default_seq(total, seed):
    rng = random.Random(seed)
    s = Seq().p(w0=1)
    for i, h in enumerate(scenes(total, rng)):
        if i % 17 == 5:
            s.menu(1)
        s.frame(h, luma=luma_sum(h, rng), refresh=i % 3 != 2)
    return s


def random_seq(seed, frames=80):
    rng = random.Random(seed)
    total = rng.choice([HD, UHD, 640 * 480])
    s = Seq()
    p, ble = random_params(rng)
    s.pw(p).ble(ble).pw(random_builder_params(rng))
    gains = lambda: ",".join(str(rng.randint(64, 192)) for _ in range(65))  # noqa: E731
    s.mod(c_hist_gain=gains(), s_hist_gain=gains(), ve_dnlp_no_cross_start_bin=rng.randint(0, 5))
    if rng.random() < 0.3:
        s.rbase(rng.choice([16, 64]))
    pics = scenes(total, rng)
    for i in range(frames):
        if rng.random() < 0.08:
            p, ble = random_params(rng)
            s.pw(p).ble(ble).pw(random_builder_params(rng))
        if rng.random() < 0.05:
            s.menu(1)
        if rng.random() < 0.05:
            s.mod(force_sarvique_en=rng.randint(0, 1))
        h = pics[i % len(pics)] if rng.random() < 0.7 else random_hist(rng, total)
        s.frame(h, luma=luma_sum(h, rng), refresh=rng.random() < 0.7)
    return s


def lc_grid(rng, rows, cols, osd_rows=(), black=9000):
    hist, nodes = [], []
    for b in range(rows * cols):
        h = [rng.randint(0, 400) for _ in range(16)] + [0]
        if b // cols in osd_rows:
            h[0] = black
        hist += h
        nodes += [rng.randint(0, 200), rng.randint(0, 200), rng.randint(100, 900),
                  rng.randint(700, 1023), rng.randint(600, 1023), rng.randint(200, 800)]
    return hist, nodes


def lc_seq(seed):
    rng = random.Random(seed)
    s = Seq()
    rows, cols = rng.choice([(8, 12), (6, 16), (4, 4), (1, 1), (12, 8)])
    s.lcset(iir_shift=rng.randint(2, 6), osd_below_st=rows - 2, osd_below_ed=rows - 1,
            osd_above_st=0, osd_above_ed=rng.randint(0, 1), osd_cnt_th=rng.randint(0, 4),
            osd_hold_en=rng.randint(0, 1), osd_hold_sec=rng.randint(0, 2),
            scene_change_th=rng.randint(10, 200), alpha_norm=rng.randint(1, 16),
            alpha_osd=rng.randint(0, 8), osd_bin_th=rng.randint(200, 900),
            curve_iir_en=1)
    tune = [rng.randint(0, 300), rng.randint(300, 1024), rng.randint(0, 600), 0,
            rng.randint(0, 200), rng.randint(0, 400), rng.randint(0, 3)]
    for f in range(40):
        osd = (rows - 2, rows - 1) if (f // 7) % 2 else ()
        if f % 13 == 0:
            osd = (0,) + osd
        hist, nodes = lc_grid(rng, rows, cols, osd)
        for b in range(0, rows * cols, 5):
            s.lcnodes(b // cols, b % cols, tune, nodes[b * 6:b * 6 + 6],
                      hist[b * 17:b * 17 + 16])
        mode = 6 if f % 11 == 10 else 0
        if f == 30:
            s.lcset(curve_iir_en=0)
        if f == 31:
            s.lcset(curve_iir_en=1)
        s.lciir(rows, cols, mode, nodes, hist)
    # A grid beyond 96 blocks and an empty one pass the nodes through.
    hist, nodes = lc_grid(rng, 10, 10)
    s.lciir(10, 10, 0, nodes[:580], hist)
    s.lciir(0, 5, 0, nodes[:580], hist)
    return s


def nodes_seq(seed):
    rng = random.Random(seed)
    s = Seq()
    for _ in range(300):
        tune = [rng.randint(0, 400), rng.randint(0, 1100), rng.randint(0, 800), 0,
                rng.randint(0, 300), rng.randint(0, 600), rng.randint(0, 50)]
        kind = rng.random()
        if kind < 0.1:
            hist = [0] * 16
        elif kind < 0.3:
            hist = [0] * 16
            hist[rng.randint(0, 15)] = rng.randint(1, 5000)
            hist[rng.randint(0, 15)] = rng.randint(1, 5000)
        else:
            hist = [rng.randint(0, 3000) for _ in range(16)]
        nodes = [rng.randint(0, 300), rng.randint(0, 300), rng.randint(-100, 1100),
                 rng.randint(500, 1023), rng.randint(400, 1023), rng.randint(100, 900)]
        s.lcnodes(rng.randint(0, 8), rng.randint(0, 12), tune, nodes, hist)
    return s


def fm_seq(seed):
    rng = random.Random(seed)
    s = Seq()
    sizes = [(1920, 1080), (3840, 2160), (1921, 1080), (1920, 1081), (720, 576)]
    for _ in range(200):
        big = rng.random() < 0.4
        c = lambda: rng.randint(0, 0xFFFFFFFF if big else 3000000)  # noqa: E731
        s.fm(*rng.choice(sizes), [c(), c(), c(), c()], [c(), c(), c(), c()])
    s.fm(1920, 1080, [0, 0, 0, 0], [0, 0, 0, 0])
    return s


def rare_hists(total):
    """Histograms that reach the cross curve's rare paths."""
    out = []
    floor = [total // 256] * 64
    # Nine and more crossing candidates: a comb of peaks every six bins.
    out.append(spread(total, [40 if i % 6 == 3 else 1 for i in range(64)]))
    out.append(spread(total, [60 if i % 4 == 1 else 2 for i in range(64)]))
    # A tall isolated peak inside the mono-protect range, at several heights.
    for b, hgt in ((20, 30), (30, 4), (40, 2), (44, 12), (26, 6)):
        out.append(spread(total, [hgt * 64 if i == b else 1 for i in range(64)]))
    # The first crossing at nodes 2..11 with the peak at each position around it.
    for n in range(2, 12):
        for d in (-1, 0, 1, 2):
            w = [2] * 64
            w[2 * n + d] = 120
            w[2 * n + d + 1] = 40
            w[50] = 60
            out.append(spread(total, w))
    # A dark shelf: nodes below their threshold, then a small step falling at
    # node n + 1, the mass above bin 40: the first crossing at n unmarked (code -3).
    for n in range(2, 12):
        h = [0] * 65
        s = total // 64 * 3 // 2
        h[2 * n + 1] = h[2 * n + 2] = s // 5
        h[2 * n + 3] = h[2 * n + 4] = s
        for i in range(40, 64):
            h[i] = (total - sum(h[:40])) // 24
        h[40] += total - sum(h)
        out.append(h)
    # A last crossing at nodes 23..29 followed by a populated run (white expansion).
    for n in range(23, 30):
        w = [1] * 64
        w[2 * n] = 80
        for i in range(2 * n + 1, 64):
            w[i] = 6
        out.append(spread(total, w))
    out.append(list(floor) + [0])
    return out


def set_seq(name, words, frames, seed, mods=None):
    """A long seeded sequence for one parameter set: pictures, cuts, fades,
    rare histograms, menu pulses."""
    rng = random.Random(seed)
    total = UHD if seed % 2 else HD
    s = Seq().p(w0=1).pw(words)
    if mods:
        s.mod(**mods)
    pics = scenes(total, rng) + rare_hists(total)
    i = 0
    while i < frames:
        r = rng.random()
        if r < 0.3:
            pic = rng.choice(pics)
            for _ in range(rng.randint(1, 5)):
                s.frame(pic, luma=luma_sum(pic, rng), refresh=rng.random() < 0.5)
                i += 1
        elif r < 0.5:
            a, b = rng.randint(0, 63), rng.randint(0, 63)
            n = rng.randint(3, 10)
            for k in range(n):
                h = hump(total, a + (b - a) * k // n, rng.randint(2, 12))
                s.frame(h, luma=luma_sum(h, rng))
                i += 1
        elif r < 0.52:
            s.menu(1)
        else:
            h = random_hist(rng, total)
            s.frame(h, luma=luma_sum(h, rng))
            i += 1
    return s


PARAMETER_SETS = [
    ("defaults", {}, None),
    ("limited clash range", {29: 8, 30: 52}, None),
    ("full clash range", {29: 0, 30: 64}, None),
    ("expansion modes 0", {71: 0, 72: 0}, None),
    ("expansion modes 1", {71: 1, 72: 1}, None),
    ("expansion modes 2/0", {71: 2, 72: 0}, None),
    ("adaptive blend", {56: 1}, None),
    ("extension rates 0", {40: 0, 41: 0}, None),
    ("dnlp_ble_en 0", {58: 0}, None),
    ("no cross start bin 0", {}, {"ve_dnlp_no_cross_start_bin": 0}),
]


class ModelAgreement(unittest.TestCase):
    def test_parameter_sets_over_long_sequences(self):
        frames = int(os.environ.get("SARVIQUE_MODEL_FRAMES", "2000"))
        jobs = [(name, set_seq, (name, words, frames, i, mods))
                for i, (name, words, mods) in enumerate(PARAMETER_SETS)]
        jobs += [("random long %d" % seed, random_seq, (seed, frames // 2))
                 for seed in range(100, 102)]
        self.assertEqual(run_sets(jobs), [])

    def test_rare_paths_are_reached(self):
        seen = set()
        for name, words, mods in PARAMETER_SETS:
            s = set_seq(name, words, 200, 1, mods)
            d = dm.Dnlp()
            d.param[3] = 1  # every frame a scene change: the histograms arrive unfiltered
            s.steps = [st for st in s.steps if st[0] != "frame"] + \
                [("frame", UHD, 1, h, False) for h in rare_hists(UHD)]
            for st in s.steps:
                if st[0] == "p":
                    for k, v in st[1].items():
                        d.param[k] = v
                elif st[0] == "mod":
                    for k, v in st[1].items():
                        d.set_modparam(k, int(v))
                elif st[0] == "frame":
                    d.hist, d.luma_sum = list(st[3]), luma_sum(st[3])
                    d.frame(st[1])
            seen |= d.paths
        want = {"ninth candidate", "mono limit", "white expansion", "crossing at node 0"}
        want |= {"first crossing code %d" % c for c in (-3, -2, -1, 0, 1)}
        self.assertEqual(want - seen, set())

    def test_defaults_hd_and_uhd(self):
        compare(self, "defaults hd", default_seq(HD, 1))
        compare(self, "defaults uhd", default_seq(UHD, 2))

    def test_random_parameter_sets(self):
        self.assertEqual(run_sets([("random %d" % seed, random_seq, (seed,))
                                   for seed in range(12)]), [])

    def test_edge_frames(self):
        s = Seq().p(w0=1)
        s.frame(flat(HD), luma=0)                       # luma sum 0: nothing moves
        s.frame(sparse(HD), total=HD)                   # maxBin < 56
        s.p(w1=1).frame(sparse(HD), total=HD)           # kept valid by a changed parameter
        s.p(w43=63).frame(black_bars(HD, 4))            # black-bar bin out of range
        s.p(w43=-1).frame(black_bars(HD, 4))
        s.p(w43=62).frame(black_bars(HD, 62))
        h = [0] * 65
        h[63] = 0x400000 // 63 + 5
        s.p(w43=4, w13=0).frame(h)                      # lumSum just above 0x400000
        h = [0] * 65
        h[0], h[63] = UHD // 2, UHD // 2
        s.frame(h)                                      # spread split between the ends
        for t in (1, 15, 16, 0x3f, 0x40, 0x100, 0x400, 0x1000, 0x4000, 0x10000, 0x40000,
                  0x100000, 0x400000, 0x1000000):
            s.frame(flat(max(t, 64) * 1), total=t)      # every normaliser band
        s.p(w45=8, w46=8).frame(two_bins(HD, 30, 99))
        s.p(w46=16, w45=4).frame(bimodal(HD, 5, 60)).frame(bimodal(HD, 6, 60))
        s.p(w46=0).frame(bimodal(HD, 5, 60))
        s.ble([1, 300, 128, 1, 800, 128]).frame(hump(HD, 30, 20))
        s.ble([1, 2000, 0, 1, 0, 0]).frame(hump(HD, 30, 20))
        s.ble([1, 100, 64, 0, 700, 64]).mod(ve_dnlp_ponce=1, dnlp_printk=4).frame(flat(HD))
        s.p(w0=0).frame(flat(HD))                       # algorithm off: refine alone
        s.mod(force_sarvique_en=1).frame(flat(HD))
        s.p(w4=2).frame(flat(HD)).frame(flat(HD))       # smhist_ck 2 changes every call
        compare(self, "edge frames", s)

    def test_dominant_bins_and_single_bin(self):
        s = Seq().p(w0=1)
        for i in range(6):
            s.frame(two_bins(UHD, 40 + (i % 2), 95))
        s.p(w64=0)
        for i in range(3):
            s.frame(single_bin(HD, 12))
        s.p(w64=1)
        for b in (0, 12, 63):
            s.frame(single_bin(HD, b))
        compare(self, "dominant", s)

    def test_local_contrast(self):
        for seed in range(6):
            compare(self, "lc %d" % seed, lc_seq(seed))
        compare(self, "node patch", nodes_seq(7))

    def test_meter(self):
        compare(self, "meter", fm_seq(3))


if __name__ == "__main__":
    DRIVER = sys.argv[1:]
    unittest.main(argv=sys.argv[:1], verbosity=2)
