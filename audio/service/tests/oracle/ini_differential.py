#!/usr/bin/env python3
"""Generates INI files (comments, headers, repeated sections and keys, CR LF,
stray brackets and blanks), reads each with a reader written from the file
grammar and compares with what the C++ reader prints (ini_dump)."""
import os
import random
import subprocess
import sys
import tempfile

BLANKS = " \t\n\v\f\r"


def escape(b):
    return "".join(chr(c) if 0x21 <= c <= 0x7E and c != 0x5C else "\\x%02x" % c for c in b)


def read_ini(data):
    sections = {}  # name -> {key: value}, insertion order irrelevant (sorted later)

    def add(name, values):
        target = sections.setdefault(name, {})
        for k, v in values.items():
            target.setdefault(k, v)  # earlier wins

    cur_name, cur_vals = b"", {}
    lines = data.split(b"\n")
    if lines and lines[-1] == b"":
        lines.pop()  # the final newline ends the last line
    for line in lines:
        if not line or line[:1] in (b"#", b";"):
            continue
        if line[:1] == b"[":
            if cur_vals or cur_name:
                add(cur_name, cur_vals)
            close = line.find(b"]")
            if close < 0:
                continue
            cur_name, cur_vals = line[1:close], {}
        eq = line.find(b"=")
        if eq < 0:
            continue
        cur_vals[line[:eq].strip(BLANKS.encode())] = line[eq + 1:].strip(BLANKS.encode())
    if cur_vals:
        add(cur_name, cur_vals)
    return sections


def dump(sections):
    out = []
    for name in sorted(sections):
        out.append("S " + escape(name))
        for k in sorted(sections[name]):
            out.append("K %s\t%s" % (escape(k), escape(sections[name][k])))
    return out


def make_file(rng):
    names = [b"A", b"B", b"QV_AUDIO_MANAGER", b" sp ", b""]
    keys = [b"k", b"key_1", b" k ", b"a b", b"#x", b"", b"x=y"]
    vals = [b"1", b"-2", b" 3.5 ", b"", b"a=b", b"\tv\t", b"12abc"]
    out = []
    for _ in range(rng.randint(0, 25)):
        r = rng.random()
        if r < 0.15:
            out.append(b"[" + rng.choice(names) + b"]" + rng.choice([b"", b"x=1", b" junk"]))
        elif r < 0.2:
            out.append(b"[" + rng.choice(names))
        elif r < 0.3:
            out.append(rng.choice([b"#", b";", b"  #", b" ;"]) + rng.choice(keys) + b"=" + rng.choice(vals))
        elif r < 0.35:
            out.append(rng.choice([b"", b" ", b"\r", b"no equals"]))
        else:
            out.append(rng.choice([b"", b" ", b"\t"]) + rng.choice(keys) + rng.choice([b"=", b" = "]) + rng.choice(vals))
    eol = rng.choice([b"\n", b"\r\n"])
    text = eol.join(out)
    if rng.random() < 0.7:
        text += eol
    return text


def main():
    dumper = sys.argv[1:]  # the dump program, after its emulator when cross-built
    rng = random.Random(int(os.environ.get("SEED", "25")))
    with tempfile.TemporaryDirectory() as tmp:
        paths, expected = [], {}
        for i in range(300):
            data = make_file(rng)
            path = os.path.join(tmp, "f%03d.ini" % i)
            with open(path, "wb") as f:
                f.write(data)
            paths.append(path)
            expected[path] = dump(read_ini(data))
        cmd = dumper + paths
        got_text = subprocess.run(cmd, check=True, capture_output=True, timeout=120).stdout.decode()
        got, cur = {}, None
        for line in got_text.splitlines():
            if line.startswith("FILE "):
                cur = line[5:]
                got[cur] = []
            else:
                got[cur].append(line)
        bad = 0
        for path in paths:
            if got.get(path) != expected[path]:
                bad += 1
                if bad <= 3:
                    print("mismatch on", repr(open(path, "rb").read()))
                    print(" python:", expected[path])
                    print(" c++:   ", got.get(path))
        print("%d files, %d mismatches" % (len(paths), bad))
        return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
