#!/usr/bin/env python3
"""The HDR10 plug-in's C (played by hdr10_driver over the kernel shim) against
the integer model (hdr10_model.py), frame by frame: the 214 words, the block's
ogain_shift and every log line. Then a table of edge cases on the C's output.

    model_test.py [EMULATOR] HDR10_DRIVER
"""
import decimal
import math
import os
import random
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import fixtures as fx  # noqa: E402
import hdr10_model as hm  # noqa: E402

DRIVER = []
PQ = fx.pq_eotf_lut()
BASES = {"identity": fx.BASE_IDENTITY, "s": fx.BASE_S, "none": None}


def base_curve(v):
    return BASES[v] if v in BASES else [int(x) for x in v.split(",")]
SIZES = [(960, 540), (1920, 1080), (3840, 2160)]


class Seq:
    """A frame script for the driver and the same steps for the model."""

    def __init__(self):
        self.steps = []

    def set(self, **words):
        self.steps.append(("set", words))
        return self

    def debug(self, n):
        self.steps.append(("debug", n))
        return self

    def soft_clip(self, n):
        self.steps.append(("soft_clip_en", n))
        return self

    def frame(self, hist, vpp=None):
        self.steps.append(("frame", hist, vpp if vpp is not None or hist is None else [0] * 64))
        return self

    def null_block(self):
        self.steps.append(("null_block",))
        return self

    def script(self):
        lines = []
        for s in self.steps:
            if s[0] == "set":
                lines.append("set " + " ".join("%s=%s" % kv for kv in s[1].items()))
            elif s[0] == "debug":
                lines.append("debug %d" % s[1])
            elif s[0] == "soft_clip_en":
                lines.append("soft_clip_en %d" % s[1])
            elif s[0] == "frame":
                h = "-" if s[1] is None else " ".join(map(str, s[1]))
                v = "-" if s[2] is None else " ".join(map(str, s[2]))
                lines.append("frame %s %s" % (h, v))
            else:
                lines.append("frame_null_block")
        return "\n".join(lines) + "\n"

    def model(self):
        """[(out, shift, log lines)] per frame."""
        plugin = hm.Plugin()
        block = hm.Block(eotf_lut=None, base_curve=None, force_top_node=None, force_top_scale=None,
                         force_clip_table=None)
        frames = []
        for s in self.steps:
            if s[0] == "set":
                for k, v in s[1].items():
                    if k == "eotf":
                        block.eotf_lut = PQ if v == "pq" else None
                    elif k == "base":
                        block.base_curve = base_curve(v)
                    elif k == "force":
                        on = v == "standin"
                        block.force_top_node = fx.FORCE_TOP_NODE if on else None
                        block.force_top_scale = fx.FORCE_TOP_SCALE if on else None
                        block.force_clip_table = fx.FORCE_CLIP_TABLE if on else None
                    elif k == "top_node":
                        block.force_top_node = [int(n) for n in v.split(",")]
                    else:
                        setattr(block, k, int(v))
            elif s[0] == "debug":
                plugin.debug = s[1]
            elif s[0] == "soft_clip_en":
                plugin.soft_clip_en = s[1]
            else:
                out = [-7] * 214
                log = hm.Log()
                if s[0] == "frame":
                    plugin.frame(out, block, s[1], s[2], log)
                else:
                    plugin.frame(out, None, None, None, log)
                frames.append((out, block.ogain_shift, log.lines))
        return frames


def run_c(seq):
    p = subprocess.run(DRIVER, input=seq.script(), capture_output=True, text=True, timeout=300)
    if p.returncode != 0:
        raise AssertionError("driver failed (%d): %s" % (p.returncode, p.stderr))
    frames = []
    for line in p.stdout.splitlines(keepends=True):
        if line.startswith("out "):
            frames.append([list(map(int, line.split()[1:])), None, []])
        elif line.startswith("shift "):
            frames[-1][1] = int(line.split()[1])
        elif line.startswith("log "):
            frames[-1][2].append(line[4:])
    return frames


def tuned(**over):
    t = dict(fx.TUNING)
    t.update(eotf="pq", base="identity", hist_hsize=1920, hist_vsize=1080)
    t.update(over)
    return t


def tuned13(**over):
    t = tuned(force="standin")
    t.update(fx.TUNING13)
    t.update(over)
    return t


def sequences():
    rng = random.Random(20260)
    seqs = {}
    for w, h in SIZES:
        n = w * h
        s = Seq().set(**tuned(hist_hsize=w, hist_vsize=h))
        for hist in (fx.hist_flat(n), fx.hist_band(n, 0, 20), fx.hist_band(n, 90, 127),
                     fx.hist_single(n, 60), fx.hist_single(n, 0), fx.hist_single(n, 127),
                     fx.hist_two(n, 10, 100), fx.hist_ramp(n), fx.hist_ramp(n, False),
                     fx.hist_random(rng, n), fx.hist_band(n, 0, 111)):
            s.frame(hist)
        seqs["shapes %dx%d" % (w, h)] = s
    n = 1920 * 1080
    # scene cuts: bright, dark, bright again; tmo_en changes; the reference curve
    s = Seq().set(**tuned())
    for hist in [fx.hist_band(n, 80, 127)] * 3 + [fx.hist_band(n, 0, 30)] * 3 + [fx.hist_flat(n)] * 2:
        s.frame(hist)
    for en in (2, 2, 0, 0, 1, 3, 1):
        s.set(tmo_en=en).frame(fx.hist_ramp(n))
    seqs["cuts and tmo_en"] = s
    s = Seq().set(**tuned(tmo_en=2))
    for lum_ref, disp in ((692, 692), (500, 692), (900, 593), (1024, 770), (300, 1024)):
        s.set(reg_lum_ref=lum_ref, reg_display_e=disp).frame(fx.hist_random(rng, n))
    seqs["reference curve"] = s
    s = Seq().set(**tuned(base="s")).debug(3)
    for hist in (fx.hist_band(n, 0, 111), fx.hist_flat(n), fx.hist_single(n, 5), fx.hist_ramp(n)):
        s.frame(hist, [rng.randint(0, 65535) for _ in range(64)])
    seqs["debug dump"] = s
    s = Seq().set(**tuned(hist_hsize=0, hist_vsize=1080)).frame(fx.hist_flat(n)) \
        .set(hist_hsize=1920, hist_vsize=0).frame(fx.hist_ramp(n)).frame([3] * 4 + [0] * 124) \
        .frame([0] * 128).frame(None, None).null_block().set(eotf="none").frame(fx.hist_flat(n)) \
        .set(eotf="pq", base="none").frame(fx.hist_flat(n))
    seqs["degenerate inputs"] = s
    # A tiny display peak and a huge sparse count: build B's sparse walk runs
    # down to segment 0 (and step 4 reads its first point).
    s = Seq().set(**tuned(reg_display_e=8, reg_sparse_cnt=10 ** 9, reg_hl_build_th=0, reg_maxl_margin=0,
                          reg_hl_margin=0))
    for hist in (fx.hist_band(n, 60, 127), fx.hist_flat(n), fx.hist_single(n, 120)):
        s.frame(hist)
    seqs["sparse walk to segment 0"] = s
    # models 1 to 3 over every switch: tmo_en, soft clip, 16-bit gains, histogram source
    shapes = [("flat", fx.hist_flat(n)), ("dark pattern", fx.hist_single(n, 0)),
              ("bright pattern", fx.hist_two(n, 100, 101)), ("band", fx.hist_band(n, 40, 110)),
              ("cut", fx.hist_band(n, 0, 30)), ("ramp", fx.hist_ramp(n))]
    for model in (1, 2, 3):
        for en in (1, 2):
            for scl in (0, 1):
                for g16 in (0, 1):
                    for sel in (0, 1):
                        s = Seq().set(**tuned13(tmo_model=model, tmo_en=en, reg_ogain_16bit=g16,
                                               hdr_hist_sel=sel)).soft_clip(scl)
                        if model == 2 and g16 and sel:
                            s.debug(3)
                        for _, hist in shapes:
                            s.frame(hist, [rng.randint(0, 2000) for _ in range(64)])
                        s.set(tmo_en=3 - en).frame(fx.hist_ramp(n)).set(tmo_en=en).frame(fx.hist_random(rng, n))
                        s.frame(fx.hist_single(n, 0)).frame(fx.hist_single(n, 64))
                        seqs["model %d tmo_en %d soft clip %d 16-bit %d sel %d" % (model, en, scl, g16, sel)] = s
    for seed in range(12):
        r = random.Random(1000 + seed)
        t = fx.random_tuning13(r)
        w, h = r.choice(SIZES)
        s = Seq().set(eotf="pq", base=r.choice(["identity", "s"]), force="standin", hist_hsize=w,
                      hist_vsize=h, **t).soft_clip(r.randrange(2))
        if seed % 4 == 0:
            s.debug(2)
        for _ in range(16):
            if r.random() < 0.2:
                s.set(tmo_en=r.choice([0, 1, 1, 2]))
            if r.random() < 0.1:
                s.soft_clip(r.randrange(2))
            kind = r.randrange(4)
            nn = w * h
            hist = (fx.hist_random(r, nn) if kind == 0 else fx.hist_band(nn, r.randrange(64), r.randrange(64, 128))
                    if kind == 1 else fx.hist_single(nn, r.randrange(128)) if kind == 2
                    else fx.hist_two(nn, r.randrange(64), r.randrange(64, 128)))
            s.frame(hist, [r.randint(0, 65535) for _ in range(64)])
        seqs["models 1-3 random tuning %d" % seed] = s
    for seed in range(12):
        r = random.Random(seed)
        t = fx.random_tuning(r)
        w, h = r.choice(SIZES)
        s = Seq().set(eotf="pq", base=r.choice(["identity", "s"]), hist_hsize=w, hist_vsize=h, **t)
        if seed % 4 == 0:
            s.debug(2)
        for _ in range(20):
            if r.random() < 0.2:
                s.set(tmo_en=r.choice([0, 1, 1, 2]))
            kind = r.randrange(4)
            n = w * h
            hist = (fx.hist_random(r, n) if kind == 0 else fx.hist_band(n, r.randrange(64), r.randrange(64, 128))
                    if kind == 1 else fx.hist_single(n, r.randrange(128)) if kind == 2
                    else fx.hist_two(n, r.randrange(64), r.randrange(64, 128)))
            s.frame(hist)
        seqs["random tuning %d" % seed] = s
    return seqs


class ModelAgreement(unittest.TestCase):
    def test_every_frame_agrees(self):
        frames = 0
        for name, seq in sequences().items():
            with self.subTest(name):
                c, m = run_c(seq), seq.model()
                self.assertEqual(len(c), len(m))
                frames += len(c)
                for i, (cf, mf) in enumerate(zip(c, m)):
                    self.assertEqual(cf[0], mf[0], "%s frame %d: words" % (name, i))
                    self.assertEqual(cf[1], mf[1], "%s frame %d: ogain_shift" % (name, i))
                    self.assertEqual(cf[2], mf[2], "%s frame %d: log" % (name, i))
        self.assertGreater(frames, 0)


def one(seq):
    return run_c(seq)


def fnv(out):
    h = 2166136261
    for word in out:
        for byte in (word & 0xFFFFFFFF).to_bytes(4, "little"):
            h = ((h ^ byte) * 16777619) & 0xFFFFFFFF
    return "%08x" % h


# The stand-in's model-2 frame (tvn_media_hdr10.h): the model-0 frame's words and these.
MODEL2_FRAME = dict(tmo_model=2, reg_ogain_16bit=1, reg_fit_maxl_th=600, reg_fit_avg_ratio=512, soft_clip_mode=2,
                    soft_clip_knee=900, soft_clip_gamma_lo=272, soft_clip_gamma_hi=240, cgain_slope=512,
                    force_hl_ratio=20, force_gain_scale=256, force_clip_en=1, force_clip_idx0=20,
                    force_clip_idx1=40, force_clip_idx2=60, force_top_en=1, avg_lum_th0=100, avg_lum_th1=300,
                    avg_lum_th2=600, avg_lum_alpha0=64, avg_lum_alpha1=128, avg_lum_alpha2=192,
                    avg_lum_alpha3=256, tmo_sc_alpha=128, tmo_sc_hist_th=1500, tmo_sc_maxl_th=16, tmo_sp_th=50,
                    sp_dark_lum_th=40, sc_lum_th_lo=200, sc_lum_th_hi=700, hdr_hist_sel=1)


class StandInFrame(unittest.TestCase):
    def test_fixed_frame_checksums(self):
        # The stand-in driver's fixed frames (tvn_media_hdr10.h: this tuning, the
        # PQ table, an identity base, 1920x1080 pixels over bins 0..111 growing
        # upwards; then model 2 with soft_clip_en 1) through the model give the
        # C's checksums, which the test VM compares with the real kernel's.
        n = 1920 * 1080
        step = n // sum(range(1, 113))
        hist = [step * (i + 1) if i < 112 else 0 for i in range(128)]
        hist[111] += n - sum(hist)
        vpp = [i * 37 for i in range(64)]
        b = hm.Block(**fx.TUNING)
        b.eotf_lut, b.base_curve, b.hist_hsize, b.hist_vsize = PQ, fx.BASE_IDENTITY, 1920, 1080
        b.force_top_node, b.force_top_scale = fx.FORCE_TOP_NODE, fx.FORCE_TOP_SCALE
        b.force_clip_table = fx.FORCE_CLIP_TABLE
        plugin = hm.Plugin()
        out = [0] * 214
        plugin.frame(out, b, hist, vpp, hm.Log())
        c = subprocess.run(DRIVER + ["--checksum"], capture_output=True, text=True, timeout=120)
        self.assertEqual(c.stdout.strip(), fnv(out))
        for k, v in MODEL2_FRAME.items():
            setattr(b, k, v)
        plugin.soft_clip_en = 1
        out = [0] * 214
        plugin.frame(out, b, hist, vpp, hm.Log())
        c = subprocess.run(DRIVER + ["--checksum", "2"], capture_output=True, text=True, timeout=120)
        self.assertEqual(c.stdout.strip(), fnv(out))
        self.assertNotEqual(out[:149], hm.FST_1000)


class EdgeCases(unittest.TestCase):
    n = 1920 * 1080

    def test_rows(self):
        n = self.n
        flat = fx.hist_flat(n)
        rows = [
            # (name, sequence, check(frames))
            ("null block writes nothing", Seq().set(**tuned()).null_block(),
             lambda f: f[0][0] == [-7] * 214 and f[0][2] == []),
            ("ogain_shift 0 becomes 6; tmo_en 0 gives 64", Seq().set(**tuned(ogain_shift=0, tmo_en=0)).frame(flat),
             lambda f: f[0][1] == 6 and f[0][0][:149] == [64] * 149),
            ("tmo_en 0: unity gains, cgain 1023", Seq().set(**tuned(tmo_en=0)).frame(flat).frame(flat),
             lambda f: all(fr[0] == [256] * 149 + [1023] * 65 for fr in f)),
            # models 1 to 3, first call: a preset by the display's peak
            ("first call, display 593", Seq().set(**tuned(tmo_model=2, reg_display_e=593)).frame(flat),
             lambda f: f[0][0] == hm.FST + [1023] * 65),
            ("first call, display 700", Seq().set(**tuned(tmo_model=1, reg_display_e=700)).frame(flat),
             lambda f: f[0][0] == hm.FST_1000 + [1023] * 65),
            ("first call, display 800", Seq().set(**tuned(tmo_model=3, reg_display_e=800)).frame(flat),
             lambda f: f[0][0] == [0] * 149 + [1023] * 65),
            ("tmo_en_chg line printed without debug", Seq().set(**tuned(tmo_en=2)).frame(flat),
             lambda f: "hdr10_tmo_gen tmo_en_chg = 2 \n" in f[0][2]),
            ("debug dump: 53 lines of rows and titles", Seq().set(**tuned()).debug(1).frame(flat).frame(flat),
             lambda f: sum(l.startswith("---") for l in f[0][2]) == 6 and f[1][2] == []),
        ]
        for name, seq, check in rows:
            with self.subTest(name):
                self.assertTrue(check(one(seq)), name)

    def test_tmo_en_2_is_model_gain_clamped(self):
        # alpha 0: the output is the model's gains, each above 4095 or negative
        # (a raised first base point with 12 fraction bits gives both) as 4095.
        base = [4000] + fx.BASE_IDENTITY[1:]
        words = tuned(tmo_en=2, ogain_shift=12, base=",".join(map(str, base)))
        out = one(Seq().set(**words).frame(fx.hist_ramp(self.n)))[0][0][:149]
        b = hm.Block(**{k: v for k, v in words.items() if k not in ("eotf", "base")})
        b.eotf_lut, b.base_curve = PQ, base
        model = [0] * 214
        hm.dynamic_tmo(model, b, 1920, 1080, fx.hist_ramp(self.n), hm.Log(), 0)
        self.assertTrue(any(g < 0 for g in model[:149]) and any(4095 < g for g in model[:149]))
        self.assertEqual(out, [4095 if hm.u32(g) > 4095 else g for g in model[:149]])

    @staticmethod
    def debug_value(lines, prefix, key):
        """The integer after `key=` (or `key = `) on the first line starting with prefix."""
        for line in lines:
            if line.startswith(prefix):
                rest = line.split(key, 1)[1].lstrip(" =")
                return int(rest.split(",")[0].split()[0])
        raise AssertionError("no line %r in %r" % (prefix, lines))

    def test_frm_maxl(self):
        # The C's maximum level shows in the first frame's scene-change line
        # (the previous level is 0, so maxl_diff is the level).
        n = self.n
        rows = [("only bin 127", fx.hist_single(n, 127), 164, 1023),
                ("only bin 0", fx.hist_single(n, 0), 164, 8),
                ("reg_lum_ref 0", fx.hist_flat(n), 0, 8),
                ("highest bin 50", fx.hist_band(n, 0, 50), 164, 408),
                ("top share reached in bin 100", fx.hist_band(n, 0, 100), 16384, 808)]
        for name, hist, ref, want in rows:
            with self.subTest(name):
                lines = one(Seq().set(**tuned(reg_lum_ref=ref)).debug(1).frame(hist))[0][2]
                self.assertEqual(self.debug_value(lines, "scene_change_detect:sum", "maxl_diff"), want)
                got, _ = hm.Plugin().frm_maxl_avg(hm.Block(reg_lum_ref=ref), hist, 1920, 1080)
                self.assertEqual(got, want)

    def test_scene_change(self):
        # (name, first frame, second frame, hist_diff, scene change) on the C
        rows = []
        for w, h in SIZES + [(256, 256)]:
            n = w * h
            rows.append(("identical %dx%d" % (w, h), fx.hist_band(n, 0, 40), fx.hist_band(n, 0, 40), 0, 0))
            rows.append(("disjoint %dx%d" % (w, h), fx.hist_single(n, 10), fx.hist_single(n, 11),
                         2048 if n == 65536 else 2047, 1))
        rows.append(("disjoint, level jump above 16", fx.hist_single(self.n, 10), fx.hist_single(self.n, 30),
                     2047, 0))
        rows.append(("level jump of exactly 16", fx.hist_single(self.n, 10), fx.hist_single(self.n, 12), 2047, 1))
        rows.append(("total below 16", [5] + [0] * 127, [0, 5] + [0] * 126, 0, 0))
        # half the pixels move: diff = n, ((n >> 4) * (2^30 // (n >> 4)) + 0x2000) >> 20 = 1024
        rows.append(("half the pixels move", fx.hist_two(self.n, 10, 11), fx.hist_two(self.n, 10, 12), 1024, 1))
        for name, first, second, want_diff, want in rows:
            with self.subTest(name):
                frames = one(Seq().set(**tuned()).debug(2).frame(first).frame(second))
                lines = frames[1][2]
                self.assertEqual(self.debug_value(lines, "scene_change_detect:sum", "hist_diff"), want_diff)
                self.assertEqual(self.debug_value(lines, "scene_change_detect:sum", "ret"), want)
                self.assertIn("sc_flag = %d, alpha = %d\n" % (want, 0 if want else 224), lines)

    def curve_points(self, **words):
        """The C's linearised curve (point_y[1..12]) of one frame."""
        hist = words.pop("hist", fx.hist_ramp(self.n))
        lines = one(Seq().set(**tuned(**words)).debug(1).frame(hist))[0][2]
        return [self.debug_value(lines, "point_x[%d]" % k, "point_y[%d]" % k) for k in range(1, 13)]

    def test_curve_edge_cases(self):
        n, d = self.n, 692
        ld = hm.eotf(PQ, d * 256) >> 16

        def lin(y):
            return (hm.eotf(PQ, y) << 12) // ld

        base = [lin(x * 256) for x in fx.BASE_IDENTITY[1:]]
        top = d * 1024 * 256 // 1000
        rows = [
            ("tmo_en 0: the base curve", dict(tmo_en=0), base),
            ("tmo_en 3: the base curve", dict(tmo_en=3), base),
            ("fitting frame, empty above bin 18: base", dict(tmo_en=1, hist=fx.hist_band(n, 0, 18)), base),
            # D = R, no smoothing weights: y4 stays, points 5..12 on the line to 1024.0
            ("tmo_en 2, D = R", dict(tmo_en=2, reg_lum_ref=d, reg_low_s=0, reg_knee_w0=0, reg_knee_w1=0,
                                     reg_knee_w2=0, reg_knee_w3=0), None),
            # build A with M = 1000 (highest bin 124, the gate takes h = L = 988, so the
            # knee point is point 12 too: a knee ratio of 1024 leaves it at the top)
            ("build A, M = 1000", dict(tmo_en=1, reg_maxl_margin=400, reg_lum_ref=16384 // 200, reg_knee_ratio=1024,
                                       hist=fx.hist_band(n, 0, 124)), "top"),
        ]
        for name, words, want in rows:
            with self.subTest(name):
                got = self.curve_points(**words)
                if want is None:
                    self.assertEqual(got[3:], base[3:])
                elif want == "top":
                    self.assertEqual(got[11], lin(top))
                else:
                    self.assertEqual(got, want)

    def test_highlight_above_max_level(self):
        # All pixels in bin 127 with a highlight mix of 2: h = 2·A − L = 1028 > M,
        # so h becomes (205·M + 819·L) >> 10.
        lines = one(Seq().set(**tuned(reg_hl_avg_mix=512, reg_hl_gap_th0=96, reg_hl_gap_th1=32, reg_lum_ref=16384,
                                  reg_skip_bin_idx=127))
                    .debug(1).frame(fx.hist_single(self.n, 127)))[0][2]
        m, l = 1023, 1012
        self.assertEqual(self.debug_value(lines, "max_lum", "high_light_num"), l)
        self.assertIn("high_light_num = %d\n" % ((205 * m + 819 * l) >> 10), lines)

    def test_debug_dump_layout_and_counter(self):
        frames = one(Seq().set(**tuned(tmo_en=0)).debug(3).frame(fx.hist_flat(self.n)).frame(fx.hist_flat(self.n))
                     .frame(fx.hist_flat(self.n)).frame(fx.hist_flat(self.n)))
        self.assertEqual([bool(f[2]) for f in frames], [True, True, True, False])
        lines = frames[0][2]
        titles = [l for l in lines if l.startswith("---")]
        self.assertEqual(titles, ["--------hdr hist[128]---------\n", "--------vpp hist[64]---------\n",
                                  "----------- ogain lut[149]----------\n",
                                  "-----------force ogain lut[149]----------\n",
                                  "-----------blend ogain lut[149]----------\n",
                                  "----------- cgain[65] -----------\n"])
        at = {t: lines.index(t) for t in titles}
        hist_rows = lines[at[titles[0]] + 1:at[titles[1]]]
        self.assertEqual(len(hist_rows), 8)
        self.assertTrue(all(r.count(",") == 16 and r.endswith(",\n") for r in hist_rows))
        vpp_rows = lines[at[titles[1]] + 1:at[titles[1]] + 9]
        self.assertTrue(all(r.count(",") == 7 and r.endswith("\n") for r in vpp_rows))
        for t in titles[2:5]:
            rows = lines[at[t] + 1:at[t] + 16]
            self.assertEqual([r.count(",") for r in rows], [10] * 14 + [8])
        self.assertEqual(lines[at[titles[5]] - 1], "\n")
        cg = lines[at[titles[5]] + 1:]
        self.assertEqual(cg, ["1023, " * 9 + "1023\n"] * 6 + ["1023, " * 4 + "1023\n"])
        self.assertEqual(lines[at[titles[2]] - 1], "tmo_en = 0, tmo_model = 0, special_pattern_status = 0\n")

    def test_eotf_lookup(self):
        prev = -1
        codes = list(range(17)) + list(range(24, 1025, 8))
        for c256 in range(262145):
            v = hm.eotf(PQ, c256)
            self.assertGreaterEqual(v, prev, c256)
            prev = v
        for entry, code in enumerate(codes):
            self.assertEqual(hm.eotf(PQ, code * 256), PQ[entry], code)
        self.assertEqual(PQ[142], 1 << 28)

    def test_oo_gain_identity(self):
        px = [hm.eotf(PQ, x * 256) for x in hm.POINT_X]
        for shift in (6, 8, 12):
            for n in range(1, 149):
                self.assertEqual(hm.oo_gain(px, px, hm.GRID[n] >> 4, shift), 1 << shift)


def dump_rows(lines, title, rows=15):
    at = lines.index(title)
    return [int(v) for l in lines[at + 1:at + 1 + rows] for v in l.replace(",", " ").split()]


def points(lines, fmt, n):
    """Values of the debug lines "point_x%s[k] = a, point_y%s[k] = b" for k = 1..n."""
    xs, ys = [], []
    for k in range(1, n + 1):
        prefix = "point_x%s[%d] = " % (fmt, k)
        line = [l for l in lines if l.startswith(prefix)][-1]
        a, b = line.split(",")
        xs.append(int(a.split("=")[1]))
        ys.append(int(b.split("=")[1]))
    return xs, ys


class Models13(unittest.TestCase):
    """Edge cases of models 1 to 3 on the C's output (second frame: the model runs)."""
    n = 1920 * 1080
    FORCE = "-----------force ogain lut[149]----------\n"
    OGAIN = "----------- ogain lut[149]----------\n"

    def second(self, hist=None, scl=0, **words):
        hist = hist if hist is not None else fx.hist_ramp(self.n)
        seq = Seq().set(**tuned13(**words)).soft_clip(scl).frame(hist).debug(1).frame(hist)
        return one(seq)[1]

    def test_cgain_roll_off(self):
        for slope, top in ((0, 1024), (1024, 614), (512, 819)):
            with self.subTest(slope=slope):
                words = self.second(cgain_slope=slope)[0]
                self.assertEqual(words[149:188], [1023] * 39)
                self.assertEqual(words[213], top)
                self.assertEqual(words[188], max(0, 1024 - ((10 * slope) >> 10)))

    def test_single_bin_curve_needs_status_and_tmo_en_1(self):
        # (name, histogram, tmo_en, the single-bin words change the curve)
        two = fx.hist_two(self.n, 70, 71)
        rows = [("status 0", fx.hist_ramp(self.n), 1, False), ("status 1, tmo_en 2", two, 2, False),
                ("status 1, tmo_en 1", two, 1, True), ("status 2, tmo_en 1", fx.hist_two(self.n, 0, 90), 1, True)]
        for name, hist, en, differs in rows:
            with self.subTest(name):
                a = points(self.second(hist, tmo_en=en, soft_clip_mode=0)[2], "", 12)
                b = points(self.second(hist, tmo_en=en, soft_clip_mode=0, reg_sb_display_e=900,
                                       reg_sb_lum_ref=400)[2], "", 12)
                self.assertEqual(a != b, differs)

    def test_dipping_curve_is_sorted(self):
        base = [0, 128, 256, 384, 512, 700, 560, 704, 768, 832, 700, 960, 1024]
        _, ys = points(self.second(tmo_en=3, soft_clip_mode=0, base=",".join(map(str, base)))[2], "", 12)
        self.assertEqual(ys, sorted(ys))
        lin = [(hm.eotf(PQ, v * 256) << 12) // (hm.eotf(PQ, 692 * 256) >> 16) for v in base[1:]]
        self.assertEqual(ys, sorted(lin))

    def test_soft_clip_en_picks_the_sampled_curve(self):
        for scl in (0, 1):
            with self.subTest(soft_clip_en=scl):
                lines = self.second(scl=scl, tmo_model=3)[2]
                px, py = points(lines, "", 12)
                x2, y2 = points(lines, "2", 48)
                curve = ([0] + px, [hm.s32(fx.BASE_IDENTITY[0] * 256)] + py) if not scl else ([0] + x2, [0] + y2)
                want = [hm.oo_gain(curve[0], curve[1], hm.GRID[k] >> 4, 8) for k in range(1, 149)]
                self.assertEqual(dump_rows(lines, self.OGAIN)[1:], want)

    def test_static_gain_positions(self):
        # l = 127 (status 1, fullest bin 127): f = 12, next = 12, so point 12 is
        # pulled onto the single-bin curve's top; l = 0 (status 2, all pixels in
        # bin 0, second bin 0): B = 0 gives unity, the curve is the status-0 one.
        sb = dict(reg_sb_display_e=700, reg_sb_lum_ref=700, soft_clip_mode=0, tmo_model=3)
        top = hm.eotf(PQ, 262144) << 12
        sb_top = top // (hm.eotf(PQ, 700 * 256) >> 16)
        top_bin = [0] * 128
        top_bin[127], top_bin[60] = self.n * 3 // 5, self.n - self.n * 3 // 5
        _, ys = points(self.second(top_bin, **sb)[2], "", 12)
        self.assertLessEqual(abs(ys[11] - sb_top), sb_top >> 10)
        single0 = fx.hist_single(self.n, 0)
        with_sp = points(self.second(single0, **sb)[2], "", 12)
        without = points(self.second(single0, tmo_sp_th=101, **sb)[2], "", 12)
        self.assertEqual(with_sp, without)

    def test_soft_clip_modes_and_words(self):
        # identity base on a 1000-code panel, tmo_en 3: knee 11, y[11] below the peak
        common = dict(tmo_en=3, reg_display_e=1024, soft_clip_knee=0)
        peak = 1 << 28
        # knee' 12: S = 46, start 46, end 47; mode 2 sets the point above the clip
        # point (the top of a base ending below the peak) to the peak, mode 1 not
        low_top = ",".join(map(str, fx.BASE_IDENTITY[:11] + [950, 1000]))
        for mode, want in ((2, True), (1, False)):
            _, y2 = points(self.second(soft_clip_mode=mode, base=low_top, **common)[2], "2", 48)
            self.assertEqual(y2[47] == peak, want, mode)
            self.assertLess(y2[46], peak)
        _, y2_off = points(self.second(soft_clip_mode=0, soft_clip_gamma_lo=256, soft_clip_gamma_hi=256,
                                       **common)[2], "2", 48)
        _, y2_gamma0 = points(self.second(soft_clip_mode=0, soft_clip_gamma_lo=0, soft_clip_gamma_hi=0,
                                          **common)[2], "2", 48)
        # gamma words 0: every replaced point is the table's last entry (code 1024)
        # (from y2[3]: y2[1] and y2[2] average with the zero at y2[0])
        self.assertEqual(y2_gamma0[2:43], [PQ[142]] * 41)
        # gamma 1: the points keep their codes up to the round trip, so the 49-point
        # curve meets the 13 points at the top
        _, py = points(self.second(soft_clip_mode=0, **common)[2], "", 12)
        self.assertEqual(y2_off[47], py[11])
        # mode 0: the 13 points are neither limited nor smoothed
        over = points(self.second(soft_clip_mode=0, tmo_en=3, reg_display_e=600)[2], "", 12)[1]
        self.assertTrue(any(v > peak for v in over))
        self.assertEqual(over, [(hm.eotf(PQ, x * 256) << 12) // (hm.eotf(PQ, 600 * 256) >> 16)
                                for x in fx.BASE_IDENTITY[1:]])

    def test_gamma_256_rounds_low_by_at_most_a_code(self):
        # |R - 64·P| <= 64 over every 12-bit code, with the model's exact steps
        for p in range(1, 4097):
            L, frac, m = hm.log2_squaring(p, 9)
            g = ((L << 21) + (frac << 12) + (((m & 0x7FFF) >> 11) << 8) + 256) >> 9
            c = hm.s32(4096 * (g - 0xC000))
            e = c >> 24
            f = (c >> 12) - (e << 12)
            n = 4096 if e >= 0 and f == 0 else \
                ((hm.POW_LUT[f >> 7] * 128 + 64 + (hm.POW_LUT[(f >> 7) + 1] - hm.POW_LUT[f >> 7]) * (f & 0x7F))
                 >> 7) >> 4
            r = ((n << (e + 12)) >> 6) & ~63 if e > -13 else 0
            self.assertLessEqual(abs(r - 64 * p), 64, p)

    def force(self, **words):
        lines = self.second(tmo_model=1, **words)[2]
        return dump_rows(lines, self.FORCE)

    def test_force_curve(self):
        plain = dict(force_gain_scale=256, force_post_en=0, force_clip_en=0, force_clip_default=0, force_top_en=0)
        self.assertEqual(self.force(**plain), hm.LUT4)
        self.assertEqual(self.force(**dict(plain, force_clip_default=3000)), [3000] * 149)
        self.assertEqual(self.force(**dict(plain, force_gain_scale=128)),
                         [(g * 128 + 128) >> 8 for g in hm.LUT4])
        # empty histogram: min_pos_idx 0, average 0, the band's floor f0 (debug line)
        seq = Seq().set(**tuned13(tmo_model=1)).frame(fx.hist_ramp(self.n)).debug(1) \
            .frame(fx.hist_ramp(self.n), [0] * 64)
        lines = one(seq)[1][2]
        self.assertIn("avg_luma = 0, min_pos_idx = 0, highlight_lut_clip = 520\n", lines)

    def test_top_start_node(self):
        # the stretch starts above r: a top node at r leaves the curve, r + 1 stretches it
        for d, r in ((594, 95), (636, 99), (692, 105), (770, 113), (800, 113)):
            with self.subTest(reg_display_e=d):
                v = hm.display_band(d)
                nodes = [r + 1] * 10
                nodes[v] = r
                flat = dict(reg_display_e=d, force_clip_en=0, force_post_en=0)
                base = self.force(force_top_en=0, **flat)
                self.assertEqual(self.force(force_top_en=1, top_node=",".join(map(str, nodes)), **flat), base)
                nodes[v] = r + 1
                self.assertNotEqual(self.force(force_top_en=1, top_node=",".join(map(str, nodes)), **flat), base)
                nodes[v] = 149
                self.assertEqual(self.force(force_top_en=1, top_node=",".join(map(str, nodes)), **flat), base)

    def test_scene_window(self):
        # A cut, then ten frames with tmo_sc_alpha 0 (the gains follow the model
        # curve), then tmo_alpha 256 (the gains hold).
        n = self.n
        seq = Seq().set(**tuned13(tmo_model=3, tmo_sc_alpha=0, tmo_alpha=256, tmo_sc_hist_th=1000,
                                  tmo_sc_maxl_th=1023, soft_clip_mode=0))
        seq.frame(fx.hist_band(n, 0, 60)).frame(fx.hist_band(n, 0, 60)).frame(fx.hist_band(n, 61, 120))
        seq.debug(11)
        for i in range(11):
            seq.set(reg_low_s=32 + 8 * i).frame(fx.hist_band(n, 61, 120))
        frames = one(seq)[3:]
        for i, f in enumerate(frames):
            model = [min(4095, hm.u32(g)) for g in dump_rows(f[2], self.OGAIN)]
            if i < 10:
                self.assertEqual(f[0][:149], model, i)
            else:
                self.assertEqual(f[0][:149], frames[9][0][:149])
                self.assertNotEqual(f[0][:149], model)


def helpers(lines):
    p = subprocess.run(DRIVER + ["--helpers"], input="\n".join(lines) + "\n", capture_output=True, text=True,
                       timeout=300)
    if p.returncode != 0:
        raise AssertionError("driver failed (%d): %s" % (p.returncode, p.stderr))
    return p.stdout.splitlines()


class FixedPoint(unittest.TestCase):
    """The C's tables and helpers against the published formulas."""

    @classmethod
    def setUpClass(cls):
        cls.tables = {l.split()[0]: [int(v) for v in l.split()[1:]] for l in helpers(["tables"])}

    def test_tables(self):
        t = self.tables
        pq = [round(hm.pq_oetf(x / 2 ** 32) * 2 ** 32) for x in hm.GRID]
        self.assertEqual(t["ox_e"], pq)
        # the formula's code of 0 is c1^m2 (3139 / 2^32), not 0; pqoetf never reads it
        self.assertEqual(t["ox_e"][0], 3139)
        self.assertEqual(t["ox_e"][148], 1 << 32)
        # exact: v <= 65536 * 2^(i/32) < v + 1, i.e. v^32 <= 2^(512 + i) < (v + 1)^32
        for i, v in enumerate(t["pow_lut"]):
            self.assertTrue(v ** 32 <= 2 ** (512 + i) < (v + 1) ** 32, i)
        self.assertEqual(t["soft_curve"], [math.floor(4096 * math.sin(math.pi * i / 200)) for i in range(101)])
        # the presets as the model expands them from their run-length text
        for name, want in (("force_ootf_lut4", hm.LUT4), ("force_ootf_lut_fst_frame", hm.FST),
                           ("force_ootf_lut_fst_frame_1000nit", hm.FST_1000),
                           ("force_ootf_lut_special_pat_2", hm.SP2),
                           ("force_ootf_lut_fst_frame_wht_clp_80", hm.WHT80)):
            self.assertEqual(t[name], want, name)

    def test_ox_e_far_from_rounding_boundaries(self):
        # float64 serves for ox_e: at 50 digits no node lies near a .5 boundary
        decimal.getcontext().prec = 50
        D = decimal.Decimal
        m1, m2 = D(2610) / D(16384), D(2523) / D(32)
        c1, c2, c3 = D(3424) / D(4096), D(2413) / D(128), D(2392) / D(128)
        for i, x in enumerate(hm.GRID):
            y = D(x) / D(2 ** 32)
            p = (y.ln() * m1).exp() if x else D(0)
            v = (((c1 + c2 * p) / (1 + c3 * p)).ln() * m2).exp() * D(2 ** 32)
            self.assertEqual(int(v.to_integral_value(decimal.ROUND_HALF_EVEN)), self.tables["ox_e"][i], i)
            self.assertGreater(abs(v - v.to_integral_value(decimal.ROUND_FLOOR) - D("0.5")), D("1e-6"), i)

    def test_pqoetf(self):
        ox = self.tables["ox_e"]
        xs = list(hm.GRID[:148]) + [0, 2 ** 31, 5, 15, -3]
        # midpoints and quarter points between nodes: the straight line between their codes
        for i in range(1, 148):
            w = hm.GRID[i + 1] - hm.GRID[i]
            xs += [hm.GRID[i] + w // 4, hm.GRID[i] + w // 2, hm.GRID[i + 1] - 1]
        rng = random.Random(4096)
        dense = [int(2 ** rng.uniform(4, 32)) for _ in range(20000)]
        dense = [min(x, 2 ** 32 - 1) for x in dense]
        got = [int(v) for v in helpers(["pqoetf %d" % x for x in xs + dense])]
        want = {x: hm.pqoetf(x) for x in xs + dense}
        self.assertEqual(got, [want[x] for x in xs + dense])
        for i in range(148):
            self.assertEqual(got[i], ox[i] >> 20, i)
        self.assertEqual(got[148:150], [0, 3795])
        for i in range(1, 148):
            w = hm.GRID[i + 1] - hm.GRID[i]
            at = 153 + 3 * (i - 1)
            self.assertEqual(got[at + 1], (ox[i] + (w // 2) * (ox[i + 1] - ox[i]) // w) >> 20, i)
        worst = max(abs(g - 4096 * hm.pq_oetf(x / 2 ** 32)) for g, x in zip(got[-len(dense):], dense))
        self.assertLess(worst, 2.5)

    def test_fixed_log2(self):
        rng = random.Random(2)
        xs = [1, 2, 3, 255, 256, 65535, 65536, 2 ** 31, 2 ** 32 - 1] + \
            [int(2 ** rng.uniform(0, 32)) for _ in range(5000)]
        xs = [min(max(x, 1), 2 ** 32 - 1) for x in xs]
        got = [int(v) for v in helpers(["log2 %d 9 12" % x for x in xs] + ["log2 0 9 12"])]
        self.assertEqual(got[-1], 0)
        for x, g in zip(xs, got):
            self.assertLessEqual(abs(g - math.log2(x) * 4096), 2, x)
            self.assertEqual(g, hm.fixed_log2(x, 9, 12), x)

    def test_fixed_exp2_16(self):
        rows = [(0, 5, 0, 1), (32, 5, 0, 2), (16, 5, 10, 1448)]
        rng = random.Random(3)
        for _ in range(3000):
            n = rng.randint(0, 20)
            c = rng.randint(0, 16)
            x = rng.randrange(0, (16 - c + 1) << n)
            rows.append((x, n, c, None))
        got = [int(v) for v in helpers(["exp2 %d %d %d" % r[:3] for r in rows])]
        for (x, n, c, want), g in zip(rows, got):
            if want is not None:
                self.assertEqual(g, want, (x, n, c))
            true = 2 ** (x / 2 ** n + c)
            self.assertLessEqual(abs(g - true), true * 1e-4 + 1, (x, n, c))
            self.assertEqual(g, hm.fixed_exp2_16(x, n, c), (x, n, c))


if __name__ == "__main__":
    DRIVER = sys.argv[1:]
    if not DRIVER:
        sys.exit(__doc__)
    unittest.main(argv=sys.argv[:1])
