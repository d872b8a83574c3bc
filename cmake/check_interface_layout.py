#!/usr/bin/env python3
"""Checks the virtual slots of generated interface classes (proxy, default,
stub) in GCC's class-layout dump against a method table kept as test data
(lines: interface, code, method, ...): destructor (two slots), asBinder,
isRemote, dump, handleShellCommand, the methods in code order,
getInterfaceVersion, getInterfaceHash; the stub adds createBinder.

    check_interface_layout.py DUMP_DIR METHOD_TABLE NAMESPACE
"""
import glob
import re
import sys

def vtables(text):
    out = {}
    for block in re.split(r"\n(?=Vtable for )", text):
        m = re.match(r"Vtable for (\S+)\n[^\n]*\n((?:\d+ +.*\n?)*)", block)
        if m:
            out[m.group(1)] = [re.sub(r"^\d+ +", "", line).strip() for line in m.group(2).splitlines()]
    return out


def slot_name(entry):
    if entry == "0":
        return "?"  # a destructor defined in another unit
    if "__cxa_pure_virtual" in entry:
        return "pure"
    return entry.rsplit("::", 1)[-1]


def main(dump_dir, table, ns):
    ns += "::"
    methods = {}
    for line in open(table, encoding="utf-8"):
        if line.strip() and not line.startswith("#"):
            interface, code, name = line.split()[:3]
            methods.setdefault(interface, []).append((int(code), name))
    dumps = glob.glob(dump_dir + "/*.class")
    if not dumps:
        print("no class-layout dump in " + dump_dir)
        return 1
    tables = vtables(open(dumps[0], encoding="utf-8").read())
    failures = 0
    for interface, rows in methods.items():
        names = [n for _, n in sorted(rows)]
        base = interface[1:]
        head = ["asBinder", "isRemote", "dump", "handleShellCommand"]
        tail = ["getInterfaceVersion", "getInterfaceHash"]
        expect = {
            "Bp" + base: head + names + tail,
            interface + "Default": head + names + tail,
            "Bn" + base: head + ["pure"] * len(names) + tail + ["createBinder"],
        }
        for cls, slots in expect.items():
            entries = tables.get(ns + cls)
            if entries is None:
                print("%s: no vtable in the dump" % cls)
                failures += 1
                continue
            got = [slot_name(e) for e in entries[2:]]  # past offset-to-top and typeinfo
            want = ["~" + cls, "~" + cls] + slots
            # A destructor defined in another unit shows as "?".
            ok = all(g in ("?", w) for g, w in zip(got[:2], want[:2])) and got[2:] == want[2:]
            print("%s %s: %s" % ("ok  " if ok else "FAIL", cls, " ".join(got)))
            failures += not ok
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1], sys.argv[2], sys.argv[3]))
