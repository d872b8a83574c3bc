#!/usr/bin/env python3
"""Writes the round-trip harness of the TV server tests from the method table
kept as test data (not from the generator's table): a recording server that
answers every method with values made from its code (and calls back a
callback it is given), and one call of every
method with arguments made from its code, checking what comes back.

    make_harness.py METHOD_TABLE OUT.cpp
"""
import sys

CPP = {"int": "int32_t", "String": "std::string", "boolean": "bool", "int[6]": "std::array<int32_t, 6>",
       "int[512]": "std::array<int32_t, 512>", "ITvServerCallback": "std::shared_ptr<ITvServerCallback>",
       "ConnectType": "ConnectType", "FreqList[]": "std::vector<FreqList>"}


def cpp(t):
    return CPP.get(t, t)


def param(t, i):
    c = cpp(t)
    return ("%s a%d" if t in ("int", "boolean") else "const %s& a%d") % (c, i)


def main(table, out):
    rows = []
    for line in open(table, encoding="utf-8"):
        if line.strip() and not line.startswith("#"):
            iface, code, name, args, result, flags = line.split()
            if iface == "ITvServer":
                rows.append((int(code), name, [] if args == "-" else args.split(","), result))
    L = ["// Written by make_harness.py from the test's method table.", '#include "harness.h"', "",
         "namespace tvharness {", "",
         "class RecordingTvServer : public BnTvServer {", " public:"]
    for code, name, args, result in rows:
        ps = [param(t, i + 1) for i, t in enumerate(args)]
        if result != "void":
            ps.append("%s* tvn_return" % cpp(result))
        L.append("  ::ndk::ScopedAStatus %s(%s) override {" % (name, ", ".join(ps)))
        L.append('    Record(Call("%s"%s));' % (name, "".join(", Describe(a%d)" % (i + 1) for i in range(len(args)))))
        L += ["    CallBack(a%d);" % (i + 1) for i, t in enumerate(args) if t == "ITvServerCallback"]
        if result != "void":
            L.append("    MakeResult(%d, tvn_return);" % code)
        L += ["    return ::ndk::ScopedAStatus::ok();", "  }"]
    L += ["};", "", "std::shared_ptr<BnTvServer> NewRecordingServer() {",
          "  return ::ndk::SharedRefBase::make<RecordingTvServer>();", "}", "",
          "void CallEveryMethod(ITvServer* server, std::vector<std::string>* problems) {"]
    for code, name, args, result in rows:
        L.append("  {")
        vals = []
        for i, t in enumerate(args):
            L.append("    %s a%d{};" % (cpp(t), i + 1))
            L.append("    MakeArg(%d, %d, &a%d);" % (code, i + 1, i + 1))
            vals.append("a%d" % (i + 1))
        if result != "void":
            L.append("    %s r{}, want{};" % cpp(result))
            L.append("    MakeResult(%d, &want);" % code)
            vals.append("&r")
        L.append("    ::ndk::ScopedAStatus st = server->%s(%s);" % (name, ", ".join(vals)))
        L.append('    if (!st.isOk()) problems->push_back("%s: " + st.getDescription());' % name)
        if result != "void":
            L.append('    else if (!(r == want)) problems->push_back("%s: result differs");' % name)
        L.append('    Expect(Call("%s"%s), problems);' % (name, "".join(", Describe(a%d)" % (i + 1) for i in range(len(args)))))
        L.append("  }")
    L += ["}", "", "}  // namespace tvharness", ""]
    with open(out, "w", encoding="utf-8") as f:
        f.write("\n".join(L))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1], sys.argv[2]))
