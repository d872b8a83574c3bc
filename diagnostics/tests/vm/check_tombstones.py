#!/usr/bin/env python3
"""Judges the tombstones that the dumper wrote in the ARM test VM.

Written from the tombstone's format, apart from the dumper: every section is
compared with facts the dumper does not provide. The crasher's own records
(threads, maps, descriptors, the PROT_NONE page, the port, the interrupted
pc), the files behind its maps (readelf -n, nm -S, sizes, md5sum) and the
options and API level of each case.

    check_tombstones.py CONSOLE DATA

CONSOLE is the guest's console log; DATA the scenario's data folder, whose
root/ holds the files the guest ran. Prints the figures of the run, and one
line per fault; exits 1 when there is one.
"""

import hashlib
import os
import re
import subprocess
import sys

READELF = "arm-linux-gnueabihf-readelf"
NM = "arm-linux-gnueabihf-nm"
CRASHER = "/system/bin/quibra_vm_crasher"
DEVICE = [
    "OS version: '11'",
    "Kernel version: 'Linux version 6.12.0 (builder@torvane)'",
    "ABI list: 'armeabi-v7a,armeabi'",
    "Manufacturer: 'Torvane'",
    "Brand: 'Torvane'",
    "Model: 'TV-4K-55'",
    "Build fingerprint: 'torvane/tv4k/tv4k:11/RTV1.201/42:user/release-keys'",
]
# case: scenario, API level, options o0-o8, signal.
CASES = {
    "segv28": ("segv", 28, [5, 5, 5, 1, 1, 1, 1, 1, 3], 11),
    "segv30": ("segv", 30, [5, 5, 5, 1, 1, 1, 1, 1, 3], 11),
    "nomd5": ("segv", 30, [5, 5, 5, 0, 1, 1, 1, 1, 3], 11),
    "nolog": ("segv", 30, [0, 0, 0, 0, 1, 1, 1, 1, 3], 11),
    "handler": ("handler", 30, [0, 0, 0, 0, 1, 1, 0, 1, 0], 11),
    "abort": ("abort", 28, [0, 0, 0, 0, 1, 0, 0, 0, 0], 6),
    "sigill": ("sigill", 30, [0, 0, 0, 0, 0, 0, 0, 0, 0], 4),
}
# Expected backtrace heads: (function or None for any, in the crasher?).
HEADS = {
    "segv": ["quibra_vm_arm_3", "quibra_vm_thumb_2", "quibra_vm_arm_1", "main"],
    "handler": ["quibra_vm_fault_in_handler", "quibra_vm_handler", None, "quibra_vm_spin", "main"],
    "abort": [None, None, "raise|gsignal", "abort"],
    "sigill": ["quibra_vm_undefined", "main"],
}
REGS = ["r0", "r1", "r2", "r3", "r4", "r5", "r6", "r7", "r8", "r9", "r10", "r11", "ip", "sp", "lr", "pc"]
TIME = r"'\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}\+0000'"
HEX = re.compile(r"^[0-9a-f]{8}$")


class Faults:
    def __init__(self):
        self.lines = []
        self.where = ""

    def check(self, ok, text):
        if not ok:
            self.lines.append("%s: %s" % (self.where, text))
        return ok


def parse_console(path):
    files, times, current = {}, {}, None
    with open(path, "rb") as f:
        for raw in f.read().decode("utf-8", "replace").split("\n"):
            line = raw.rstrip("\r")
            m = re.match(r"^QUIBRA-VM TIME (\S+) (\d+) ms$", line)
            if m:
                times[m.group(1)] = int(m.group(2))
                continue
            m = re.match(r"^QUIBRA-VM FILE (\S+) (\S+)$", line)
            if m:
                current = files.setdefault(m.group(1), {}).setdefault(m.group(2), [])
                continue
            if line == "QUIBRA-VM END":
                current = None
            elif current is not None and line.startswith("|"):
                current.append(line[2:])
    return files, times


def tool(*args):
    return subprocess.run(args, check=True, capture_output=True, text=True).stdout


class Elf:
    """What readelf, nm and the file itself say of one ELF file."""

    def __init__(self, path):
        self.path = path
        self.size = os.path.getsize(path)
        with open(path, "rb") as f:
            self.md5 = hashlib.md5(f.read()).hexdigest()
        m = re.search(r"Build ID: ([0-9a-f]+)", tool(READELF, "-n", path))
        self.build_id = m.group(1) if m else "unknown"
        self.symbols = {}
        for args in ((NM, "-S", path), (NM, "-S", "-D", path)):
            for line in tool(*args).splitlines():
                p = line.split()
                if len(p) == 4 and p[2] in "TtWw":
                    self.symbols.setdefault(p[3].split("@")[0], (int(p[0], 16) & ~1, int(p[1], 16)))

    def covers(self, name, rel):
        if name not in self.symbols:
            return False
        start, size = self.symbols[name]
        return start <= rel < start + size


def parse_maps(lines):
    maps = []
    for line in lines:
        p = line.split(None, 5)
        start, end = (int(x, 16) for x in p[0].split("-"))
        maps.append((start, end, p[1], int(p[2], 16), p[5] if len(p) > 5 else ""))
    return maps


def map_of(maps, address):
    for m in maps:
        if m[0] <= address < m[1]:
            return m
    return None


class Case:
    def __init__(self, name, files, data, faults):
        self.name = name
        self.scenario, self.api, self.options, self.signal = CASES[name]
        self.f = files
        self.root = os.path.join(data, "root")
        self.faults = faults
        self.maps = parse_maps(files.get("maps", []))
        self.threads = [int(t) for t in files.get("threads", [])]
        self.tid = self.threads[0] if self.threads else -1
        self.fault = int(files["fault"][0], 16) if files.get("fault") else 0
        self.base = min((m[0] for m in self.maps if m[4] == CRASHER and m[3] == 0), default=0)
        self.crasher = Elf(self.root + CRASHER)
        self.elves = {CRASHER: self.crasher}

    def elf(self, path):
        if path not in self.elves:
            self.elves[path] = Elf(self.root + path) if os.path.isfile(self.root + path) else None
        return self.elves[path]

    def check(self, ok, text):
        return self.faults.check(ok, text)

    def run(self):
        self.faults.where = self.name
        self.check(self.f.get("exit") == [str(128 + self.signal)], "the crasher did not die by signal %d: %s"
                   % (self.signal, self.f.get("exit")))
        self.check(self.f.get("status") == ["exit 0"], "the dumper's status is %s" % self.f.get("status"))
        self.header()
        f2 = self.f.get("f2", [])
        self.check(f2[:1] == ["Native Crash catch by Quibra. "], "F2 does not begin with the maker line")
        self.check(f2[1:2] == ["pid: %d, tid: %d, name: quibra_vm_crash  >>> %s <<<" % (self.tid, self.tid, CRASHER)],
                   "thread header %s" % f2[1:2])
        self.signal_line(f2[2] if len(f2) > 2 else "")
        rest = f2[3:]
        if self.scenario == "abort":
            self.check(rest[:1] == ["Abort message: 'quibra vm: an abort message'"], "abort message %s" % rest[:1])
            rest = rest[1:]
        regs = self.registers(rest[:5])
        self.build_ids(section(f2, "build id:"))
        frames = self.backtrace(section(f2, "backtrace:"), regs)
        self.stack(section(f2, "stack:"), regs, frames)
        self.logcat(f2)
        self.other_threads(f2)
        self.memory_near(self.f.get("f3", []), regs)
        self.memory_map(self.f.get("f3", []))
        self.memory_info(self.f.get("f3", []))
        self.network(self.f.get("f4", []))
        self.open_files(self.f.get("f5", []))
        self.summary(self.f.get("f6", []), f2)

    def header(self):
        f1 = self.f.get("f1", [])
        want = ["*** " * 15 + "***", "Tombstone maker: 'qUibra'", "Crash type: 'native'", "Start time: " + TIME,
                "Crash time: " + TIME, "App ID: 'org.torvane.crasher'", "App version: '1.0'", "Rooted: 'No'",
                "API level: '%d'" % self.api] + DEVICE + ["ABI: 'arm'"]
        self.check(len(f1) == 17, "F1 has %d lines, not 17" % len(f1))
        for i, (got, pattern) in enumerate(zip(f1, want)):
            exact = re.escape(pattern) if "\\d" not in pattern else pattern
            self.check(re.fullmatch(exact, got) is not None, "F1 line %d is %r" % (i + 1, got))
        if len(f1) >= 5:
            self.check(f1[4][12:] >= f1[3][12:], "the crash time is before the start time")

    def signal_line(self, line):
        if self.scenario in ("segv", "handler"):
            want = "signal 11 (SIGSEGV), code 2 (Invalid permissions for mapped object), fault addr 0x%x" % self.fault
        elif self.scenario == "abort":
            want = "signal 6 (SIGABRT), code -6 (SI_TKILL), fault addr --------"
        else:
            want = "signal 4 (SIGILL), code 1 (An invalid opcode), fault addr 0x%x (*pc=0xe7f000f0)" % (
                self.base + self.crasher.symbols["quibra_vm_undefined"][0])
        self.check(line == want, "signal line %r, expected %r" % (line, want))

    def registers(self, block):
        regs = {}
        for i, line in enumerate(block[:4]):
            names = REGS[4 * i:4 * i + 4]
            m = re.fullmatch("    " + "  ".join("%-3s %s" % (n, "([0-9a-f]{8})") for n in names), line)
            if self.check(m is not None, "register line %r" % line):
                regs.update({n: int(v, 16) for n, v in zip(names, m.groups())})
        self.check(block[4:5] == [""], "no empty line after the registers")
        return regs

    def build_ids(self, lines):
        self.check(bool(lines), "no build id section")
        seen = set()
        for line in lines:
            m = re.fullmatch(r"    (\S+) \(BuildId: ([0-9a-f]+|unknown)\. FileSize: (\d+)\. LastModified: "
                             r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}[+-]\d{4}(?:\. MD5: ([0-9a-f]{32}))?\)", line)
            if not self.check(m is not None, "build id line %r" % line):
                continue
            path = m.group(1)
            self.check(path not in seen, "%s listed twice" % path)
            seen.add(path)
            elf = self.elf(path)
            if not self.check(elf is not None, "%s is not a file the guest had" % path):
                continue
            self.check(m.group(2) == elf.build_id, "%s: build id %s, readelf says %s" % (path, m.group(2), elf.build_id))
            self.check(int(m.group(3)) == elf.size, "%s: size %s, the file has %d" % (path, m.group(3), elf.size))
            wants_md5 = self.options[3] != 0 and (path.endswith(".so") or path.startswith("/system/bin/"))
            self.check((m.group(4) is not None) == wants_md5, "%s: MD5 shown: %s" % (path, m.group(4) is not None))
            if m.group(4):
                self.check(m.group(4) == elf.md5, "%s: MD5 %s, md5sum says %s" % (path, m.group(4), elf.md5))
        if self.scenario != "abort":
            self.check(CRASHER in seen, "the crasher has no build id line")

    def backtrace(self, lines, regs):
        frames = []
        body = [l for l in lines if not l.startswith("first frame parse error")]
        for line in body:
            m = re.fullmatch(r"    #(\d\d) pc ([0-9a-f]{8})  (\S+)(?: \(offset 0x[0-9a-f]+\))?(?: \((\S+?)(?:\+(\d+))?\))?",
                             line)
            if not self.check(m is not None, "backtrace line %r" % line):
                continue
            self.check(int(m.group(1)) == len(frames), "frame number %s out of order" % m.group(1))
            frames.append((int(m.group(2), 16), m.group(3), m.group(4), int(m.group(5) or 0)))
        self.check(("first frame parse error, go to check fallback.log file for more stable info "
                    in lines) == (bool(frames) and frames[0][2] is None), "first-frame notice")
        heads = HEADS[self.scenario]
        self.check(len(frames) >= len(heads), "%d frames, expected at least %d" % (len(frames), len(heads)))
        for i, (want, frame) in enumerate(zip(heads, frames)):
            rel, path, function, offset = frame
            if want is not None:
                self.check(function is not None and re.fullmatch(want, function) is not None,
                           "frame %d is %s, expected %s" % (i, function, want))
            elf = self.elf(path)
            if function is not None and elf is not None:
                self.check(elf.covers(function, rel), "frame %d: pc %08x is not inside nm's %s" % (i, rel, function))
                if function in elf.symbols:
                    self.check(elf.symbols[function][0] + offset == rel,
                               "frame %d: %s+%d is not %08x" % (i, function, offset, rel))
        if frames and self.scenario != "abort":
            self.check(frames[0][0] == regs.get("pc", 0) - self.base, "frame 0 is not at the pc")
        if self.scenario == "handler" and len(frames) > 3 and self.f.get("interrupted"):
            interrupted = int(self.f["interrupted"][0], 16) - self.base
            self.check(frames[3][0] == interrupted, "the interrupted frame's pc %08x is not %08x (unadjusted)"
                       % (frames[3][0], interrupted))
        if self.scenario == "segv":
            self.check(any(f[2] == "__libc_start_main" for f in frames), "the walk does not reach __libc_start_main")
        return frames

    def stack(self, lines, regs, frames):
        if not self.check(bool(lines), "no stack section"):
            return
        sp = regs.get("sp", 0)
        addresses, numbers = [], []
        for line in lines:
            m = re.fullmatch(r"    #(\d\d)  ([0-9a-f]{8})  ([0-9a-f]{8})(  .*)?|         ([0-9a-f]{8})  ([0-9a-f]{8})(  .*)?"
                             r"|         \.\.\.\.\.\.\.\.  \.\.\.\.\.\.\.\.", line)
            if not self.check(m is not None, "stack line %r" % line):
                return
            if m.group(1):
                numbers.append(int(m.group(1)))
                addresses.append(int(m.group(2), 16))
            elif m.group(5):
                addresses.append(int(m.group(5), 16))
            else:
                addresses.append(None)
        self.check(addresses[:16] == [sp - 64 + 4 * i for i in range(16)], "the stack does not begin 64 bytes below sp")
        self.check(numbers == sorted(numbers) and numbers[:1] == [0], "stack frame numbers %s" % numbers)
        self.check(numbers and numbers[-1] < len(frames), "the stack names frames the backtrace lacks")

    def logcat(self, f2):
        lines = self.options[:3]
        if not any(lines):
            self.check("logcat of crash pid :" not in f2, "log extracts without their options")
            return
        for name, letter, count in (("main", "D", lines[2]), ("system", "W", lines[0]), ("events", "I", lines[1])):
            want = "--------- tail end of log %s (/system/bin/logcat -b %s -d -v threadtime -t %d --pid %d *:%s)" % (
                name, name, count, self.tid, letter)
            self.check(want in f2, "missing %r" % want)
            want = "--------- tail end of log %s (/system/bin/logcat -b %s -d -v threadtime -t %d *:%s)" % (
                name, name, 2 * count, letter)
            self.check(want in f2, "missing %r" % want)

    def other_threads(self, f2):
        marker = "--------------------- ! dump other thread backtrace and stack now !  ---------------------"
        if not self.options[7]:
            self.check(marker not in f2, "other threads without o7")
            return
        if not self.check(marker in f2, "no other threads"):
            return
        tail = f2[f2.index(marker) + 1:]
        headers = [l for l in tail if l.startswith("pid: ")]
        others = len(self.threads) - 1
        if self.scenario == "segv":
            want = min(others, self.options[8])
            self.check(len(headers) == want, "%d other threads written, expected %d" % (len(headers), want))
            for h in headers:
                m = re.fullmatch(r"pid: (\d+), tid: (\d+), name: (quibra-w\d)  >>> %s <<<" % CRASHER, h)
                self.check(m is not None and int(m.group(2)) in self.threads[1:], "thread header %r" % h)
        if self.scenario == "handler":
            self.check(len(headers) == others, "%d other threads written, expected %d" % (len(headers), others))
        dumped = [l for l in f2 if l.startswith("dumped threads: ")]
        want = ["dumped threads: %d" % len(headers)] if others > 0 else []
        self.check(dumped == want, "%s, expected %s" % (dumped, want))

    def memory_near(self, f3, regs):
        blocks = {}
        i = 0
        while i < len(f3) and f3[i].startswith("memory near "):
            name = f3[i][len("memory near "):-1]
            blocks[name] = f3[i + 1:i + 17]
            self.check(f3[i + 17:i + 18] == [""], "no empty line after memory near %s" % name)
            i += 18
        want = []
        for name in REGS:
            start = regs.get(name, 0) & ~3
            if start >= 4128:
                start -= 32
            if 4096 <= start <= 0xffffff00:
                want.append((name, start))
        self.check([n for n, _ in want] == list(blocks), "memory near %s, expected %s" % (list(blocks), [n for n, _ in want]))
        for name, start in want:
            for k, line in enumerate(blocks.get(name, [])):
                m = re.fullmatch(r"    ([0-9a-f]{8})((?: (?:[0-9a-f]{8}|--------)){4})  (.{16})", line)
                if not self.check(m is not None, "memory near %s: line %r" % (name, line)):
                    break
                self.check(int(m.group(1), 16) == start + 16 * k, "memory near %s: line address %s" % (name, m.group(1)))
                for w, word in enumerate(m.group(2).split()):
                    address = start + 16 * k + 4 * w
                    if self.fault and self.fault <= address < self.fault + 4096:
                        self.check(word == "--------", "memory near %s: the PROT_NONE word at %08x is %s"
                                   % (name, address, word))
                    if self.scenario == "sigill" and name == "pc" and address == regs["pc"]:
                        self.check(word == "e7f000f0", "memory near pc: the udf word is %s" % word)
        if self.scenario in ("segv", "handler"):
            self.check(any(regs.get(n) == self.fault for n in REGS), "no register holds the fault page")

    def memory_map(self, f3):
        if not self.options[4]:
            self.check("memory map:" not in f3, "a memory map without o4")
            return
        if not self.check("memory map:" in f3, "no memory map"):
            return
        lines = f3[f3.index("memory map:") + 1:]
        width_offset = max(len("%x" % m[3]) for m in self.maps)
        width_size = max(len("%x" % (m[1] - m[0])) for m in self.maps)
        self.check(len(lines) > len(self.maps), "the memory map is short")
        previous = None
        for m, line in zip(self.maps, lines):
            start, end, perms, offset, name = m
            head = "    %08x-%08x %s %*x %*x " % (start, end, perms[:3], width_offset, offset, width_size, end - start)
            self.check(line.startswith(head), "map line %r, expected it to begin %r" % (line, head))
            shown = re.sub(r" \(load bias 0x[0-9a-f]+\)$", "", line[len(head):])
            bias = shown != line[len(head):]
            self.check(shown == name or (shown == ">" and name == previous and not bias),
                       "map line %r names %r" % (line, name))
            previous = name
        total = sum(m[1] - m[0] for m in self.maps) // 1024
        self.check(lines[len(self.maps):len(self.maps) + 2] == ["    TOTAL SIZE: 0x%xK (%dK)" % (total, total), ""],
                   "total line %s" % lines[len(self.maps):len(self.maps) + 1])

    def memory_info(self, f3):
        if not self.check("memory info:" in f3, "no memory info"):
            return
        tail = f3[f3.index("memory info:"):]
        for title in (" System Summary (From: /proc/meminfo)", " Process Status (From: /proc/PID/status)",
                      " Process Limits (From: /proc/PID/limits)", " Process Details (From: /proc/PID/smaps)",
                      " Process Dalvik Details (From: /proc/PID/smaps)", " Process Summary (From: /proc/PID/smaps)"):
            self.check(title in tail, "memory info lacks %r" % title)
        self.check("  Pid:\t%d" % self.tid in tail, "the status copy is not the crasher's")
        self.check(any(re.fullmatch(r" {8}TOTAL( +\d+){7}", l) for l in tail), "no TOTAL row")
        self.check(any(re.fullmatch(r" +TOTAL: +\d+ +TOTAL SWAP(?: PSS)?: +\d+", l) for l in tail), "no summary total")
        self.check(tail[-2:] == ["-", ""], "memory info does not end with '-' and an empty line")

    def network(self, f4):
        if not self.options[6]:
            self.check(f4 == [], "a network section without o6")
            return
        if self.api >= 29:
            self.check(f4 == ["network info:", "Not supported on Android 10 (API level 29) and later.", ""],
                       "network at API %d: %s" % (self.api, f4[:3]))
            return
        titles = [l for l in f4 if l.startswith(" ") and "(From: /proc/PID/net/" in l]
        self.check(len(titles) == 7, "%d network tables, not 7" % len(titles))
        port = int(self.f["port"][0]) if self.f.get("port") else None
        if self.check(port is not None, "the crasher had no port"):
            self.check(any(re.match(r"  +\d+: 0100007F:%04X 00000000:0000 0A " % port, l) for l in f4),
                       "the listening port %d is not in the TCP table" % port)

    def open_files(self, f5):
        if not self.options[5]:
            self.check(f5 == [], "open files without o5")
            return
        shown = {}
        for line in f5[1:-2]:
            m = re.fullmatch(r"    fd (\d+): (.*)", line)
            if self.check(m is not None, "open file line %r" % line):
                shown[int(m.group(1))] = m.group(2)
        self.check(f5[:1] == ["open files:"] and f5[-2:] == ["    (number of FDs: %d)" % len(shown), ""],
                   "open files framing %s %s" % (f5[:1], f5[-2:]))
        for line in self.f.get("fds", []):
            fd, target = line.split(" ", 1)
            self.check(shown.get(int(fd)) == target, "fd %s: %r, the crasher had %r" % (fd, shown.get(int(fd)), target))
        recorded = {int(l.split(" ", 1)[0]) for l in self.f.get("fds", [])}
        for fd, target in shown.items():
            self.check(fd in recorded or target.startswith("pipe:["), "fd %d (%s) is not the crasher's" % (fd, target))

    def summary(self, f6, f2):
        others = len(self.threads) - 1
        if others < 1:
            self.check(f6 == [], "a summary for a single thread")
            return
        dumped = min(others, self.options[8] or others) if self.options[7] else 0
        want = ["--- " * 15 + "---", "total threads (exclude the crashed thread): %d" % others]
        if dumped == 0:
            want.append("--- " * 15 + "---")
        if self.options[8]:
            want.append("threads ignored by max count limit: %d" % (others - dumped))
        want.append("+++ " * 15 + "+++")
        self.check(f6 == want, "F6 is %s, expected %s" % (f6, want))


def section(lines, title):
    """The lines after a title up to the next empty line."""
    if title not in lines:
        return []
    out = []
    for line in lines[lines.index(title) + 1:]:
        if line == "":
            break
        out.append(line)
    return out


def main():
    console, data = sys.argv[1], sys.argv[2]
    files, times = parse_console(console)
    faults = Faults()
    for name in CASES:
        faults.where = name
        if faults.check(name in files, "no files printed"):
            Case(name, files[name], data, faults).run()
    for name, ms in times.items():
        timing = files.get(name, {}).get("timing", ["0 0"])[0].split()
        dumper_ns, maps_ns = int(timing[0]), int(timing[1])
        print("tombstone %s: %d ms from the crasher's start to its death; the dumper %.1f ms = %.0f reads of the"
              " crasher's maps (%.0f us each)" % (name, ms, dumper_ns / 1e6, dumper_ns / max(maps_ns, 1),
                                                 maps_ns / 1e3))
    for line in faults.lines:
        print("FAULT " + line)
    print("%d cases, %d faults" % (len(CASES), len(faults.lines)))
    return 1 if faults.lines else 0


if __name__ == "__main__":
    sys.exit(main())
