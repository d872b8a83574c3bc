#!/usr/bin/env python3
"""Prints the dumper's three memory tables for an smaps file, written from the
format apart from the dumper's code (standard library only).

usage: smaps_oracle.py SMAPS_FILE
"""
import re
import struct
import sys

NAMES = ["Native Heap", "Dalvik Heap", "Dalvik Other", "Stack", "Cursor", "Ashmem", "Gfx dev",
         "Other dev", ".so mmap", ".jar mmap", ".apk mmap", ".ttf mmap", ".dex mmap", ".oat mmap",
         ".art mmap", "Other mmap", "Unknown", ".Heap", ".LOS", ".Zygote", ".NonMoving",
         ".LinearAlloc", ".GC", ".JITCache", ".CompilerMetadata", ".IndirectRef", ".Boot vdex",
         ".App dex", ".App vdex", ".App art", ".Boot art"]
FIELDS = ["pss", "swappable", "private_dirty", "shared_dirty", "private_clean", "shared_clean",
          "swap", "swap_pss"]
HEADER = re.compile(r"^([0-9a-fA-F]+)-([0-9a-fA-F]+) \S+ [0-9a-fA-F]+ [0-9a-fA-F]+:[0-9a-fA-F]+ \d+")

DALVIK = [("/dev/ashmem/dalvik-LinearAlloc", 2, 21),
          ("/dev/ashmem/dalvik-alloc space", 1, 17), ("/dev/ashmem/dalvik-main space", 1, 17),
          ("/dev/ashmem/dalvik-large object space", 1, 18),
          ("/dev/ashmem/dalvik-free list large object space", 1, 18),
          ("/dev/ashmem/dalvik-non moving space", 1, 20), ("/dev/ashmem/dalvik-zygote space", 1, 19),
          ("/dev/ashmem/dalvik-indirect ref", 2, 25), ("/dev/ashmem/dalvik-jit-code-cache", 2, 23),
          ("/dev/ashmem/dalvik-data-code-cache", 2, 23),
          ("/dev/ashmem/dalvik-CompilerMetadata", 2, 24)]


def f32(x):
    return struct.unpack("f", struct.pack("f", x))[0]


def boot(name):
    return "@boot" in name or "/boot" in name


def classify(name, follows_so):
    """(main, detail or None, swappable) by the first rule that matches."""
    n = len(name)
    if name.startswith("[heap]") or name.startswith("[anon:libc_malloc]"):
        return 0, None, False
    if name.startswith("[stack"):
        return 3, None, False
    if n > 3 and name.endswith(".so"):
        return 8, None, True
    for suffix, cat in ((".jar", 9), (".apk", 10), (".ttf", 11)):
        if n > 4 and name.endswith(suffix):
            return cat, None, True
    if (n > 4 and ".dex" in name) or (n > 5 and name.endswith(".odex")):
        return 12, 27, True
    if n > 5 and name.endswith(".vdex"):
        return 12, 26 if boot(name) else 28, True
    if n > 4 and name.endswith(".oat"):
        return 13, None, True
    if n > 4 and name.endswith(".art"):
        return 14, 30 if boot(name) else 29, True
    if name.startswith("/dev/"):
        if name.startswith("/dev/kgsl-3d0"):
            return 6, None, False
        if name.startswith("/dev/ashmem/dalvik-"):
            for prefix, main, detail in DALVIK:
                if name.startswith(prefix):
                    return main, detail, False
            return 2, 22, False
        if name.startswith("/dev/ashmem/CursorWindow"):
            return 4, None, False
        if name.startswith("/dev/ashmem/libc malloc"):
            return 0, None, False
        if name.startswith("/dev/ashmem"):
            return 5, None, False
        return 7, None, False
    if name.startswith("[anon:"):
        return 16, None, False
    if name:
        return 15, None, False
    return (8 if follows_so else 16), None, False


def swappable_pss(v):
    # Unsigned integer proportion (0 when Pss is below the private pages),
    # single-precision product, truncated.
    shared = v["shared_clean"] + v["shared_dirty"]
    private = v["private_clean"] + v["private_dirty"]
    proportion = (v["pss"] - private) // shared if shared > 0 and v["pss"] >= private else 0
    product = f32(f32(float(proportion)) * f32(float(v["shared_clean"])))
    return int(f32(product + f32(float(v["private_clean"]))))


def read(path):
    stats = [dict.fromkeys(FIELDS, 0) for _ in NAMES]
    has_swap_pss = False
    mappings = []
    with open(path, "rb") as f:
        for raw in f:
            line = raw.decode("latin-1")
            m = HEADER.match(line)
            if m:
                name = line[m.end():].lstrip(" \t")[:-1]
                if name.endswith(" (deleted)"):
                    name = name[:-len(" (deleted)")]
                mappings.append((int(m.group(1), 16), int(m.group(2), 16), name, dict.fromkeys(FIELDS, 0)))
                continue
            if not mappings:
                continue
            c = re.match(r"^(Pss|Shared_Clean|Shared_Dirty|Private_Clean|Private_Dirty|Swap|SwapPss):\s*(\d+) kB",
                         line)
            if c:
                key = {"Pss": "pss", "Shared_Clean": "shared_clean", "Shared_Dirty": "shared_dirty",
                       "Private_Clean": "private_clean", "Private_Dirty": "private_dirty", "Swap": "swap",
                       "SwapPss": "swap_pss"}[c.group(1)]
                mappings[-1][3][key] = int(c.group(2))
                if key == "swap_pss":
                    has_swap_pss = True
    prev_end, prev_main = None, None
    for start, end, name, v in mappings:
        main, detail, swappable = classify(name, start == prev_end and prev_main == 8)
        v["swappable"] = swappable_pss(v) if swappable and v["pss"] > 0 else 0
        for k in FIELDS:
            stats[main][k] += v[k]
            if detail is not None and main in (1, 2, 12, 14):
                stats[detail][k] += v[k]
        prev_end, prev_main = end, main
    return stats, has_swap_pss


def main():
    stats, sp = read(sys.argv[1])
    last = "swap_pss" if sp else "swap"
    out = []

    def row(name, c):
        out.append("%13s %8d %8d %8d %8d %8d %8d %8d\n" % (name, c["pss"], c["swappable"], c["shared_dirty"],
                                                          c["private_dirty"], c["shared_clean"],
                                                          c["private_clean"], c[last]))

    def nonzero(c):
        return any(c[k] for k in ("pss", "swappable", "shared_dirty", "private_dirty", "shared_clean",
                                  "private_clean", last))

    total = {k: sum(stats[i][k] for i in range(17)) for k in FIELDS}
    total["pss"] += total["swap_pss"]
    out.append(" Process Details (From: /proc/PID/smaps)\n")
    hdr = "%13s %8s %8s %8s %8s %8s %8s %8s\n"
    out.append(hdr % ("", "Pss", "Pss", "Shared", "Private", "Shared", "Private", "SwapPss" if sp else "Swap"))
    out.append(hdr % ("", "Total", "Clean", "Dirty", "Dirty", "Clean", "Clean", "Dirty"))
    out.append(hdr % (("",) + ("------",) * 7))
    for i in range(17):
        if i in (0, 1, 16) or nonzero(stats[i]):
            row(NAMES[i], stats[i])
    row("TOTAL", total)
    out.append("-\n Process Dalvik Details (From: /proc/PID/smaps)\n")
    for i in range(17, 31):
        if nonzero(stats[i]):
            row(NAMES[i], stats[i])
    out.append("-\n Process Summary (From: /proc/PID/smaps)\n")
    out.append("%21s %8s\n" % ("", "Pss(KB)"))
    out.append("%21s %8s\n" % ("", "------"))
    s = stats
    pc = lambda i: s[i]["private_dirty"] + s[i]["private_clean"]
    system = total["pss"] - total["private_dirty"] - total["private_clean"]
    for name, value in (("Java Heap:", s[1]["private_dirty"] + pc(14)),
                        ("Native Heap:", s[0]["private_dirty"]),
                        ("Code:", sum(pc(i) for i in range(8, 14))),
                        ("Stack:", s[3]["private_dirty"]),
                        ("Private Other:", sum(pc(i) for i in (2, 4, 5, 6, 7, 15, 16))),
                        ("System:", max(system, 0))):
        out.append("%21s %8d\n" % (name, value))
    out.append("%21s %8d %21s %8d\n" % ("TOTAL:", total["pss"], "TOTAL SWAP PSS:" if sp else "TOTAL SWAP:",
                                        total["swap_pss"] if sp else total["swap"]))
    out.append("-\n\n")
    sys.stdout.write("".join(out))


if __name__ == "__main__":
    main()
