"""Fixtures of the HDR10 driver test: the driver's tables, tunings and frame
sequences (see README lines in the test's CMakeLists)."""
import random

M1, M2 = 2610 / 16384, 2523 / 32
C1, C2, C3 = 3424 / 4096, 2413 / 128, 2392 / 128


def pq_eotf(v):
    """SMPTE ST 2084 EOTF: signal 0..1 to luminance as a share of 10000 cd/m2."""
    p = v ** (1 / M2)
    return (max(p - C1, 0.0) / (C2 - C3 * p)) ** (1 / M1)


def pq_eotf_lut():
    """143 entries: codes 0..16, then 16, 24 .. 1024 at entries 16..142;
    code c stands for c/1024, 2^28 for 10000 cd/m2."""
    codes = list(range(17)) + list(range(24, 1025, 8))
    return [round(pq_eotf(c / 1024) * (1 << 28)) for c in codes]


BASE_IDENTITY = [0, 128, 256, 384, 512, 576, 640, 704, 768, 832, 896, 960, 1024]
# A gentle S: darker shadows, lifted mid-highlights, the ends kept.
BASE_S = [0, 112, 240, 376, 512, 584, 652, 718, 782, 844, 904, 962, 1024]

# One documented tuning (each value with its reason).
TUNING = dict(
    reg_display_e=692,        # a 500 cd/m2 panel, the set's common class
    reg_maxl_margin=16,       # bend only when the content's peak is 2 bins above the panel's
    reg_hl_build_th=64,       # highlights more than 64 codes (8 bins) above the panel take build B
    reg_hl_margin=8,          # and only when the highlight level, too, is a bin above the panel
    reg_lum_ref=164,          # about 1 % of the pixels bound the top-down scans
    reg_knee_ratio=880,       # the knee sits at 86 % of the top output
    reg_skip_bin_idx=120,     # bins above 120 ...
    reg_skip_bin_cnt=64,      # ... holding over 64 K pixels (OSD, logos) are left out of the scan
    reg_hl_gap_th0=96,        # a peak within 12 bins of the highlight needs no knee
    reg_hl_gap_th1=32,        # within 4 bins the average is mixed into the highlight level
    reg_hl_disp_ratio=150,    # "bright" highlights: above 1.17 x the panel's code
    reg_avg_margin=-300,      # dark average: 300 codes below the panel peak
    reg_hl_avg_mix=64,        # a quarter of the average in the highlight level
    reg_knee_w0=40,           # knee slopes, growing with the branch's contrast ...
    reg_knee_w1=56,
    reg_knee_w2=72,
    reg_knee_w3=88,           # ... the steepest for bright highlights on a dark picture
    reg_sparse_cnt=2000,      # a segment under 2000 pixels (0.1 % of 1080p) lowers the highlight
    reg_hl_gap_th2=200,       # dark picture, a peak 25 bins above the highlight: knee towards the peak
    reg_hl_margin1=40,        # dark picture: highlights 5 bins above the panel keep their level ...
    reg_hl_margin2=120,       # ... at once when 15 bins above,
    reg_hl_gap_th3=80,        # ... or when the peak is 10 bins further up
    reg_middle_a_th=400,      # a peak 400 codes above the average adapts the middle weight
    reg_middle_a=96,          # three quarters of the base curve at the middle point
    reg_middle_a_adj=3000,    # adapted weight about D·(M − avg)·3000 / 2^20 (128 near full scale)
    reg_middle_s_up=48,       # the middle point moves up more gently than down
    reg_middle_s=64,
    reg_low_s=32,             # shadows move least
    reg_high_s_mode=1,        # upper points move towards the fuller neighbour
    reg_top_s=96,             # the highlight point's move: a bit over a third of its step
    reg_high_s=64,            # upper points: a quarter of the count imbalance
    reg_top_dn_div=4,         # scale of the highlight point's move down ...
    reg_top_up_num=2,         # ... and up
    tmo_alpha=224,            # 7/8 of the previous gains: a slow blend
    tmo_en=1,                 # tone mapping on, with blending
    tmo_model=0,              # the dynamic model
    ogain_shift=8,            # gains with 8 fraction bits (unity 256)
)

RANGES = dict(
    reg_display_e=(400, 1024), reg_maxl_margin=(0, 64), reg_hl_build_th=(0, 256),
    reg_hl_margin=(0, 64), reg_lum_ref=(0, 2048), reg_knee_ratio=(512, 1024),
    reg_skip_bin_idx=(100, 127), reg_skip_bin_cnt=(1, 256), reg_hl_gap_th0=(0, 256),
    reg_hl_gap_th1=(0, 128), reg_hl_disp_ratio=(64, 256), reg_avg_margin=(-600, 100),
    reg_hl_avg_mix=(0, 256), reg_knee_w0=(0, 128), reg_knee_w1=(0, 128), reg_knee_w2=(0, 128),
    reg_knee_w3=(0, 128), reg_sparse_cnt=(0, 100000), reg_hl_gap_th2=(0, 512),
    reg_hl_margin1=(0, 256), reg_hl_margin2=(0, 256), reg_hl_gap_th3=(0, 256),
    reg_middle_a_th=(0, 1024), reg_middle_a=(0, 128), reg_middle_a_adj=(0, 8192),
    reg_middle_s_up=(0, 256), reg_middle_s=(0, 256), reg_low_s=(0, 256), reg_high_s_mode=(0, 3),
    reg_top_s=(0, 256), reg_high_s=(0, 256), reg_top_dn_div=(0, 16), reg_top_up_num=(0, 16),
    tmo_alpha=(0, 256), ogain_shift=(0, 12),
)


def random_tuning(rng):
    t = {k: rng.randint(lo, hi) for k, (lo, hi) in RANGES.items()}
    t["tmo_en"] = rng.choice([0, 1, 1, 1, 2, 3])
    t["tmo_model"] = 0
    return t


def spread(total, weights):
    """Counts proportional to weights that add up to total exactly."""
    s = sum(weights)
    counts = [total * w // s for w in weights]
    counts[max(range(len(weights)), key=lambda i: weights[i])] += total - sum(counts)
    return counts


def hist_flat(total):
    return spread(total, [1] * 128)


def hist_band(total, lo, hi):
    return spread(total, [1 if lo <= i <= hi else 0 for i in range(128)])


def hist_single(total, i):
    return [total if j == i else 0 for j in range(128)]


def hist_two(total, i, j):
    return [total // 2 if k == i else total - total // 2 if k == j else 0 for k in range(128)]


def hist_ramp(total, up=True):
    return spread(total, [(i + 1) if up else (128 - i) for i in range(128)])


def hist_random(rng, total):
    return spread(total, [rng.randint(0, 100) ** 2 for _ in range(128)])


# The stand-in driver's force-curve tables per display band (tvn_media_hdr10.h):
# top nodes five above each band's start node, scales rising with the band,
# floors {f0..f3} falling with the highlight share and with the band.
FORCE_TOP_NODE = [100, 101, 103, 105, 107, 109, 110, 111, 112, 118]
FORCE_TOP_SCALE = [240 + 4 * v for v in range(10)]
FORCE_CLIP_TABLE = [(600 - 20 * v, 450 - 15 * v, 350 - 10 * v, 300 - 8 * v) for v in range(10)]

# Words of models 1 to 3 (on top of TUNING), each with its reason.
TUNING13 = dict(
    reg_sb_display_e=650,     # the single-bin curve aims a little below the panel peak
    reg_sb_lum_ref=700,       # and maps code 700 to it
    reg_sb_knee_w0=32, reg_sb_knee_w1=48, reg_sb_knee_w2=64, reg_sb_knee_w3=80,
    reg_sb_middle_a=80,       # the single-bin middle point leans towards the display
    reg_sb_low_s=64,          # and so does its point 2, by half
    reg_fit_maxl_th=600,      # a fitting frame with a peak above code 600 still gets a knee
    reg_fit_avg_ratio=512,    # its virtual average: half its virtual peak
    cgain_slope=512,          # chroma rolls off to 819 at the top
    soft_clip_mode=1,         # smooth the whole curve
    soft_clip_knee=900,       # roll off towards code 900
    soft_clip_gamma_lo=272,   # a slight gamma: darker shadows ...
    soft_clip_gamma_hi=240,   # ... brighter highlights
    force_hl_ratio=20,        # 2 % of the pixels from the top find min_pos_idx
    force_gain_scale=256,     # the preset at scale 1
    force_clip_en=1,          # floors from the band's row ...
    force_clip_idx0=20, force_clip_idx1=40, force_clip_idx2=60,  # ... between these breakpoints
    force_top_en=1,           # stretch below the top node
    avg_lum_th0=100, avg_lum_th1=300, avg_lum_th2=600,           # average bands of the mix
    avg_lum_alpha0=64, avg_lum_alpha1=128, avg_lum_alpha2=192, avg_lum_alpha3=256,
    tmo_sc_alpha=128,         # half the previous gains for 10 frames after a cut
    tmo_sc_hist_th=1000,      # a cut moves about half the pixels ...
    tmo_sc_maxl_th=400,       # ... whatever the peak does (up to 50 bins)
    tmo_sp_th=50,             # two bins holding half the pixels are a special pattern
    sp_dark_lum_th=40, sc_lum_th_lo=200, sc_lum_th_hi=700,       # reseed bands
    sp1_hold_lum_th=900, sp2_hold_lum_th=20,                     # hold only at the extremes
    hdr_hist_sel=0,
    tmo_model=1,
)

RANGES13 = dict(
    reg_sb_display_e=(400, 1024), reg_sb_lum_ref=(1, 1024), reg_sb_knee_w0=(0, 128),
    reg_sb_knee_w1=(0, 128), reg_sb_knee_w2=(0, 128), reg_sb_knee_w3=(0, 128), reg_sb_middle_a=(0, 128),
    reg_sb_low_s=(0, 128), reg_fit_maxl_th=(0, 1023), reg_fit_avg_ratio=(0, 1024), cgain_slope=(0, 1024),
    soft_clip_mode=(0, 3), soft_clip_knee=(0, 1024), soft_clip_gamma_lo=(0, 512),
    soft_clip_gamma_hi=(0, 512), force_hl_ratio=(0, 1024), force_gain_scale=(128, 384),
    force_clip_default=(0, 3000), force_post_en=(0, 1), force_post_scale=(128, 384),
    force_clip_idx0=(0, 30), force_clip_idx1=(30, 45), force_clip_idx2=(45, 63), force_clip_en=(0, 1),
    avg_lum_th0=(0, 200), avg_lum_th1=(200, 500), avg_lum_th2=(500, 900), avg_lum_alpha0=(0, 256),
    avg_lum_alpha1=(0, 256), avg_lum_alpha2=(0, 256), avg_lum_alpha3=(0, 256), force_top_en=(0, 1),
    tmo_sc_alpha=(0, 256), tmo_sc_hist_th=(200, 1500), tmo_sc_maxl_th=(0, 1023), tmo_sp_th=(10, 100),
    sp_dark_lum_th=(0, 300), sc_lum_th_lo=(0, 400), sc_lum_th_hi=(400, 1023), sp1_hold_lum_th=(0, 1023),
    sp2_hold_lum_th=(0, 300), hdr_hist_sel=(0, 1), reg_ogain_16bit=(0, 1),
)


def random_tuning13(rng):
    t = random_tuning(rng)
    t.update({k: rng.randint(lo, hi) for k, (lo, hi) in RANGES13.items()})
    t["tmo_model"] = rng.choice([1, 2, 3])
    t["tmo_en"] = rng.choice([1, 1, 2])
    return t
