#!/usr/bin/env python3
"""Expected number texts of the manager settings, written apart from the C++.

Each line: a kind, its arguments and the HAL text expected, tab-separated.
  prescale  s0 s1 s2 s3 s4   stored prescales of sources 0..4 (tenths); the
                             text lists atv, dtv, hdmi, av, media with "%f"
  postgain  g0 g1 g2         stored post gains (tenths); one decimal each
  peq       band type freq gain q   floats in up to six significant digits
  drc       threshold attack decay
  curve     use10 index gain  the attenuation, then "%f" of it / 100
The floats are single precision, as the service holds them.
"""

import random
import struct
import sys


def f32(x):
    return struct.unpack("f", struct.pack("f", x))[0]


def sig6(x):
    text = "%g" % f32(x)
    return text


def tenths(v):
    return f32(f32(float(v)) / f32(10.0))


def prescale(values):
    order = (0, 1, 3, 2, 4)
    return "SOURCE_GAIN=" + " ".join("%f" % tenths(values[i]) for i in order)


def postgain(values):
    return "POST_GAIN=" + " ".join("%.1f" % tenths(v) for v in values)


def trunc_div(a, b):
    q = abs(a) // abs(b)
    return q if (a >= 0) == (b > 0) else -q


def attenuation(use10, gain):
    if use10:
        return trunc_div(gain * 10000 - 2560000, 256)
    return trunc_div(gain * 10000 - 10240000, 1024)


def main():
    rnd = random.Random(20261226)
    out = []
    cases = [[0, 0, 0, 0, 0], [0, -25, 0, 0, 0], [1, 2, 3, 4, 5], [-1000, 999, 7, -3, 120]]
    cases += [[rnd.randint(-1200, 1200) for _ in range(5)] for _ in range(20)]
    for c in cases:
        out.append("prescale\t" + " ".join(map(str, c)) + "\t" + prescale(c))
    cases = [[0, 0, 15], [-35, 0, 0], [5, -5, 125], [-1, 1, 0]]
    cases += [[rnd.randint(-300, 300) for _ in range(3)] for _ in range(20)]
    for c in cases:
        out.append("postgain\t" + " ".join(map(str, c)) + "\t" + postgain(c))
    peqs = [(1, 2, 1000, 3.5, 0.7), (19, 4, 200000, -12.0, 12.0), (7, 0, 20, 0.0, 0.707),
            (3, 1, 440, -0.123456789, 1.0 / 3.0)]
    for _ in range(30):
        peqs.append((rnd.randint(1, 19), rnd.randint(0, 4), rnd.randint(20, 200000),
                     round(rnd.uniform(-12, 12), rnd.randint(0, 7)), round(rnd.uniform(0, 12), rnd.randint(0, 7))))
    for b, t, fr, g, q in peqs:
        text = "aq_tuning=peq -b %d -t %d -f %d -G %s -Q %s" % (b, t, fr, sig6(g), sig6(q))
        out.append("peq\t%d %d %d %r %r\t%s" % (b, t, fr, f32(g), f32(q), text))
    drcs = [(-60.0, 250, 250), (0.0, 0, 0), (-20.5, 10, 100), (-33.333333, 7, 8)]
    for _ in range(20):
        drcs.append((round(rnd.uniform(-60, 0), rnd.randint(0, 7)), rnd.randint(0, 250), rnd.randint(0, 250)))
    for th, a, d in drcs:
        out.append("drc\t%r %d %d\taq_tuning=soc_drc -t %s -a %d -d %d" % (f32(th), a, d, sig6(th), a, d))
    curves = [(1, 20, 128), (0, 50, 100), (1, 100, 256), (0, 1, 0), (1, 10, 3)]
    for _ in range(20):
        curves.append((rnd.randint(0, 1), rnd.choice([1, 10, 20, 30, 40, 50, 60, 70, 80, 90, 100]),
                       rnd.randint(0, 1024)))
    for use10, index, gain in curves:
        att = attenuation(use10, gain)
        text = "aq_tuning=volume_curve %f" % f32(f32(float(att)) / f32(100.0))
        out.append("curve\t%d %d %d\t%d %s" % (use10, index, gain, att, text))
    sys.stdout.write("\n".join(out) + "\n")


if __name__ == "__main__":
    main()
