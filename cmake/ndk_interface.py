#!/usr/bin/env python3
"""Generates NDK-backend binder interface code from a method table.

A table names one package and its interfaces; each method line gives the
result type, the name, the arguments and, first, "oneway" for one-way calls:

    package vendor.torvane.hardware.example
    version 1
    hash 0123456789abcdef0123456789abcdef01234567

    enum Kind int
    parcelable Range
      int low
      int high
      String name
    interface IExample flags 0x10000000
      long open(int size, @nullable IExampleCallback callback)
      int fill(long id, out MQDescriptor<byte> queue)
      Range[] ranges(Kind kind, int[6] key)
    interface IExampleCallback
      oneway void onReady()

Codes follow the table's order from FIRST_CALL_TRANSACTION, never sorted;
"flags" adds transaction flags to every call of an interface. Parcelables
are structured: an int32 size, then the fields in order (a reader skips
fields past the size and leaves missing ones at their defaults). An enum is
carried as its backing integer. Fixed arrays (int[6]) refuse another count.

For each interface I (base name B: I without its leading "I") it writes
aidl/<package path>/I.h, BnB.h, BpB.h and I.cpp under the output folder; for
each parcelable P, P.h and P.cpp; for each enum E, E.h.

    ndk_interface.py TABLE OUTDIR        write the files
    ndk_interface.py --list TABLE        print the files' paths relative to OUTDIR
"""

import os
import re
import sys

SCALARS = {
    "boolean": "bool",
    "byte": "int8_t",
    "char": "char16_t",
    "int": "int32_t",
    "long": "int64_t",
    "float": "float",
    "double": "double",
}
MQ = "::aidl::android::hardware::common::fmq::MQDescriptor<int8_t, ::aidl::android::hardware::common::fmq::SynchronizedReadWrite>"


class TableError(Exception):
    pass


class Arg:
    def __init__(self, type_, name, out, nullable):
        self.type, self.name, self.out, self.nullable = type_, name, out, nullable


class Method:
    def __init__(self, result, name, args, oneway, line):
        self.result, self.name, self.args, self.oneway, self.line = result, name, args, oneway, line


class Interface:
    def __init__(self, name, flags=0):
        self.name = name
        self.base = name[1:] if name.startswith("I") else name
        self.methods = []
        self.flags = flags


class Parcelable:
    def __init__(self, name):
        self.name = name
        self.fields = []  # (type, name)


class Enum:
    def __init__(self, name, backing):
        self.name, self.backing = name, backing


class Table:
    def __init__(self):
        self.package = None
        self.version = None
        self.hash = None
        self.interfaces = []
        self.parcelables = []
        self.enums = []


FIELD = re.compile(r"^(\S+)\s+(\w+)$")
METHOD = re.compile(r"^(oneway\s+)?(\S+)\s+(\w+)\s*\((.*)\)\s*$")
ARG = re.compile(r"^(out\s+)?(@nullable\s+)?(\S+)\s+(\w+)$")


def parse(path):
    table = Table()
    current = None
    with open(path, encoding="utf-8") as f:
        for number, raw in enumerate(f, 1):
            line = raw.split("#", 1)[0].strip()
            if not line:
                continue
            where = "%s:%d" % (path, number)
            word, _, rest = line.partition(" ")
            if word == "package":
                table.package = rest.strip()
            elif word == "version":
                table.version = int(rest)
            elif word == "hash":
                table.hash = rest.strip()
            elif word == "interface":
                parts = rest.split()
                flags = int(parts[2], 0) if len(parts) == 3 and parts[1] == "flags" else 0
                if len(parts) not in (1, 3):
                    raise TableError("%s: interface NAME [flags N]" % where)
                current = Interface(parts[0], flags)
                table.interfaces.append(current)
            elif word == "parcelable":
                current = Parcelable(rest.strip())
                table.parcelables.append(current)
            elif word == "enum":
                parts = rest.split()
                if len(parts) != 2 or parts[1] not in ("byte", "int", "long"):
                    raise TableError("%s: enum NAME byte|int|long" % where)
                table.enums.append(Enum(parts[0], parts[1]))
                current = None
            elif isinstance(current, Parcelable):
                f = FIELD.match(line)
                if not f:
                    raise TableError("%s: not a field: %s" % (where, line))
                current.fields.append((f.group(1), f.group(2)))
            else:
                m = METHOD.match(line)
                if not m or not isinstance(current, Interface):
                    raise TableError("%s: not a method line: %s" % (where, line))
                args = []
                for text in filter(None, (a.strip() for a in m.group(4).split(","))):
                    a = ARG.match(text)
                    if not a:
                        raise TableError("%s: not an argument: %s" % (where, text))
                    args.append(Arg(a.group(3), a.group(4), bool(a.group(1)), bool(a.group(2))))
                if m.group(1) and (m.group(2) != "void" or any(a.out for a in args)):
                    raise TableError("%s: a oneway method returns nothing" % where)
                current.methods.append(Method(m.group(2), m.group(3), args, bool(m.group(1)), where))
    if not table.package or table.version is None or not table.hash or not table.interfaces:
        raise TableError("%s: needs package, version, hash and an interface" % path)
    return table


class Gen:
    def __init__(self, table):
        self.t = table
        self.names = {i.name for i in table.interfaces}
        self.parcelable_names = {p.name for p in table.parcelables}
        self.enum_names = {e.name for e in table.enums}
        self.ns = "aidl::" + table.package.replace(".", "::")
        self.dir = "aidl/" + table.package.replace(".", "/")

    # ---- types ----
    def is_interface(self, t):
        return t in self.names

    def cpp(self, t, nullable=False):
        if t in SCALARS:
            return SCALARS[t]
        if t == "String":
            return "std::optional<std::string>" if nullable else "std::string"
        if t == "MQDescriptor<byte>":
            return "std::optional<%s>" % MQ if nullable else MQ
        if t == "ParcelFileDescriptor":
            return "::ndk::ScopedFileDescriptor"
        if t == "NativeHandle":
            return "::aidl::android::hardware::common::NativeHandle"
        if t == "IBinder":
            return "::ndk::SpAIBinder"
        if self.is_interface(t):
            return "std::shared_ptr<%s>" % t
        if t in self.parcelable_names:
            return "std::optional<%s>" % t if nullable else t
        if t in self.enum_names:
            return t
        m = re.match(r"^(\w+)\[(\d*)\]$", t)
        if m:
            elem = self.cpp(m.group(1))
            if m.group(2):
                return "std::array<%s, %s>" % (elem, m.group(2))
            return "std::optional<std::vector<%s>>" % elem if nullable else "std::vector<%s>" % elem
        raise TableError("unknown type %s" % t)

    def in_param(self, a):
        c = self.cpp(a.type, a.nullable)
        return "%s in_%s" % (c, a.name) if a.type in SCALARS else "const %s& in_%s" % (c, a.name)

    def params(self, m):
        ps = [self.in_param(a) for a in m.args if not a.out]
        ps += ["%s* out_%s" % (self.cpp(a.type, a.nullable), a.name) for a in m.args if a.out]
        if m.result != "void":
            ps.append("%s* tvn_return" % self.cpp(m.result))
        return ", ".join(ps)

    def call_args(self, m):
        cs = ["in_%s" % a.name for a in m.args if not a.out]
        cs += ["out_%s" % a.name for a in m.args if a.out]
        if m.result != "void":
            cs.append("tvn_return")
        return ", ".join(cs)

    @staticmethod
    def fixed(t):
        return re.match(r"^\w+\[\d+\]$", t) is not None

    def write(self, t, expr, parcel):
        if self.is_interface(t):
            return "%s::writeToParcel(%s, %s)" % (t, parcel, expr)
        if self.fixed(t):
            return "WriteFixedArray(%s, %s)" % (parcel, expr)
        return "::ndk::AParcel_writeData(%s, %s)" % (parcel, expr)

    def read(self, t, expr, parcel):
        if self.is_interface(t):
            return "%s::readFromParcel(%s, %s)" % (t, parcel, expr)
        if self.fixed(t):
            return "ReadFixedArray(%s, %s)" % (parcel, expr)
        return "::ndk::AParcel_readData(%s, %s)" % (parcel, expr)

    def type_includes(self, types):
        out = set()
        for t in types:
            bare = re.sub(r"\[\d*\]$", "", t)
            if bare in self.parcelable_names or bare in self.enum_names:
                out.add('"%s/%s.h"' % (self.dir, bare))
            if self.fixed(t):
                out.add('"%s/FixedArrays.h"' % self.dir)
        return out

    def includes(self, iface):
        out = set()
        for m in iface.methods:
            for t in [m.result] + [a.type for a in m.args]:
                if t.startswith("MQDescriptor"):
                    out.add("<aidl/android/hardware/common/fmq/MQDescriptor.h>")
                    out.add("<aidl/android/hardware/common/fmq/SynchronizedReadWrite.h>")
                if t == "NativeHandle":
                    out.add("<aidl/android/hardware/common/NativeHandle.h>")
        out |= self.type_includes([m.result for m in iface.methods] + [a.type for m in iface.methods for a in m.args])
        return sorted(out)

    @staticmethod
    def flags(i, m):
        parts = (["FLAG_ONEWAY"] if m.oneway else []) + (["0x%x" % i.flags] if i.flags else [])
        return " | ".join(parts) if parts else "0"

    # ---- parcelables and enums ----
    def fixed_arrays_header(self):
        return "\n".join([
            "// Generated from the %s method table. Do not edit." % self.t.package, "#pragma once", "",
            "#include <android/binder_parcel_utils.h>", "", "#include <array>", "#include <vector>", "",
            "namespace %s {" % self.ns, "",
            "// Fixed-size arrays travel as arrays; a reader refuses another count.",
            "template <typename T, size_t N>",
            "binder_status_t WriteFixedArray(AParcel* parcel, const std::array<T, N>& a) {",
            "  return ::ndk::AParcel_writeData(parcel, std::vector<T>(a.begin(), a.end()));", "}",
            "template <typename T, size_t N>",
            "binder_status_t ReadFixedArray(const AParcel* parcel, std::array<T, N>* a) {",
            "  int32_t start = AParcel_getDataPosition(parcel);", "  std::vector<T> v;",
            "  binder_status_t st = ::ndk::AParcel_readData(parcel, &v);", "  if (st != STATUS_OK) return st;",
            "  if (v.size() != N) {", "    AParcel_setDataPosition(parcel, start);", "    return STATUS_BAD_VALUE;", "  }",
            "  std::copy(v.begin(), v.end(), a->begin());", "  return STATUS_OK;", "}", "",
            "}  // namespace %s" % self.ns, ""])

    def enum_header(self, e):
        return "\n".join([
            "// Generated from the %s method table. Do not edit." % self.t.package, "#pragma once", "",
            "#include <cstdint>", "", "namespace %s {" % self.ns, "",
            "// Carried as its backing integer; the values are the peers'.",
            "enum class %s : %s {};" % (e.name, SCALARS[e.backing]), "", "}  // namespace %s" % self.ns, ""])

    def parcelable_header(self, p):
        L = ["// Generated from the %s method table. Do not edit." % self.t.package, "#pragma once", "",
             "#include <android/binder_interface_utils.h>", "#include <android/binder_parcel_utils.h>"]
        L += ["#include %s" % inc for inc in sorted(self.type_includes([t for t, _ in p.fields]))]
        L += ["", "#include <cstdint>", "#include <string>", "#include <vector>", "",
              "namespace %s {" % self.ns, "", "class %s {" % p.name, " public:",
              "  static const char* descriptor;",
              "  static const ::ndk::parcelable_stability_t _aidl_stability = ::ndk::STABILITY_VINTF;", ""]
        for t, n in p.fields:
            init = " = 0" if t in SCALARS else ("{}" if t in self.enum_names else "")
            L.append("  %s %s%s;" % (self.cpp(t), n, init))
        L += ["", "  // An int32 size, then the fields in order.",
              "  binder_status_t readFromParcel(const AParcel* parcel);",
              "  binder_status_t writeToParcel(AParcel* parcel) const;",
              "  bool operator==(const %s& o) const;" % p.name,
              "  bool operator!=(const %s& o) const { return !(*this == o); }" % p.name, "};", "",
              "}  // namespace %s" % self.ns, ""]
        return "\n".join(L)

    def parcelable_source(self, p):
        L = ["// Generated from the %s method table. Do not edit." % self.t.package,
             '#include "%s/%s.h"' % (self.dir, p.name), "", "namespace %s {" % self.ns, "",
             'const char* %s::descriptor = "%s.%s";' % (p.name, self.t.package, p.name), "",
             "binder_status_t %s::readFromParcel(const AParcel* parcel) {" % p.name,
             "  int32_t start = AParcel_getDataPosition(parcel);", "  int32_t size = 0;",
             "  binder_status_t st = AParcel_readInt32(parcel, &size);", "  if (st != STATUS_OK) return st;",
             "  if (size < 4 || start > INT32_MAX - size || start + size > AParcel_getDataSize(parcel)) {",
             "    return STATUS_BAD_VALUE;", "  }"]
        for t, n in p.fields:
            L += ["  if (AParcel_getDataPosition(parcel) - start >= size) return AParcel_setDataPosition(parcel, start + size);",
                  "  if ((st = %s) != STATUS_OK) return st;" % self.read(t, "&" + n, "parcel")]
        L += ["  return AParcel_setDataPosition(parcel, start + size);", "}", "",
              "binder_status_t %s::writeToParcel(AParcel* parcel) const {" % p.name,
              "  int32_t start = AParcel_getDataPosition(parcel);",
              "  binder_status_t st = AParcel_writeInt32(parcel, 0);", "  if (st != STATUS_OK) return st;"]
        for t, n in p.fields:
            L.append("  if ((st = %s) != STATUS_OK) return st;" % self.write(t, n, "parcel"))
        L += ["  int32_t end = AParcel_getDataPosition(parcel);", "  AParcel_setDataPosition(parcel, start);",
              "  AParcel_writeInt32(parcel, end - start);", "  return AParcel_setDataPosition(parcel, end);", "}", "",
              "bool %s::operator==(const %s& o) const {" % (p.name, p.name),
              "  return %s;" % (" && ".join("%s == o.%s" % (n, n) for _, n in p.fields) or "true"), "}", "",
              "}  // namespace %s" % self.ns, ""]
        return "\n".join(L)

    # ---- files ----
    def files(self):
        out = ["%s/FixedArrays.h" % self.dir]
        out += ["%s/%s.h" % (self.dir, e.name) for e in self.t.enums]
        for p in self.t.parcelables:
            out += ["%s/%s.h" % (self.dir, p.name), "%s/%s.cpp" % (self.dir, p.name)]
        for i in self.t.interfaces:
            out += ["%s/%s.h" % (self.dir, i.name), "%s/Bn%s.h" % (self.dir, i.base),
                    "%s/Bp%s.h" % (self.dir, i.base), "%s/%s.cpp" % (self.dir, i.name)]
        return out

    def header(self, i):
        L = ["// Generated from the %s method table. Do not edit." % self.t.package, "#pragma once", "",
             "#include <android/binder_interface_utils.h>", "#include <android/binder_parcel_utils.h>"]
        L += ["#include %s" % inc for inc in self.includes(i)]
        L += ["", "#include <cstdint>", "#include <memory>", "#include <optional>", "#include <string>",
              "#include <vector>", "", "namespace %s {" % self.ns, ""]
        L += ["class %s;" % o.name for o in self.t.interfaces if o is not i]
        L += ["class %sDefault;" % i.name, "",
              "class %s : public ::ndk::ICInterface {" % i.name, " public:",
              "  typedef %sDefault DefaultType;" % i.name,
              "  static const char* descriptor;",
              "  %s();" % i.name, "  virtual ~%s();" % i.name, "",
              "  static constexpr int32_t version = %d;" % self.t.version,
              "  static const std::string hash;"]
        for n, m in enumerate(i.methods):
            L.append("  static constexpr uint32_t TRANSACTION_%s = FIRST_CALL_TRANSACTION + %d;" % (m.name, n))
        L += ["  static constexpr uint32_t TRANSACTION_getInterfaceVersion = 16777215;",
              "  static constexpr uint32_t TRANSACTION_getInterfaceHash = 16777214;", "",
              "  static std::shared_ptr<{0}> fromBinder(const ::ndk::SpAIBinder& binder);".format(i.name),
              "  static binder_status_t writeToParcel(AParcel* parcel, const std::shared_ptr<{0}>& instance);".format(i.name),
              "  static binder_status_t readFromParcel(const AParcel* parcel, std::shared_ptr<{0}>* instance);".format(i.name),
              "  static bool setDefaultImpl(const std::shared_ptr<{0}>& impl);".format(i.name),
              "  static const std::shared_ptr<{0}>& getDefaultImpl();".format(i.name), ""]
        for m in i.methods:
            L.append("  virtual ::ndk::ScopedAStatus %s(%s) = 0;" % (m.name, self.params(m)))
        L += ["  virtual ::ndk::ScopedAStatus getInterfaceVersion(int32_t* tvn_return) = 0;",
              "  virtual ::ndk::ScopedAStatus getInterfaceHash(std::string* tvn_return) = 0;", "",
              " private:", "  static std::shared_ptr<%s> default_impl;" % i.name, "};", "",
              "// Answers every method with STATUS_UNKNOWN_TRANSACTION.",
              "class {0}Default : public {0} {{".format(i.name), " public:"]
        for m in i.methods:
            L.append("  ::ndk::ScopedAStatus %s(%s) override;" % (m.name, self.params(m)))
        L += ["  ::ndk::ScopedAStatus getInterfaceVersion(int32_t* tvn_return) override;",
              "  ::ndk::ScopedAStatus getInterfaceHash(std::string* tvn_return) override;",
              "  ::ndk::SpAIBinder asBinder() override;", "  bool isRemote() override;", "};", "",
              "}  // namespace %s" % self.ns, ""]
        return "\n".join(L)

    def bn_header(self, i):
        return "\n".join([
            "// Generated from the %s method table. Do not edit." % self.t.package, "#pragma once", "",
            '#include "%s/%s.h"' % (self.dir, i.name), "", "namespace %s {" % self.ns, "",
            "class Bn{0} : public ::ndk::BnCInterface<{1}> {{".format(i.base, i.name), " public:",
            "  Bn%s();" % i.base, "  virtual ~Bn%s();" % i.base,
            "  ::ndk::ScopedAStatus getInterfaceVersion(int32_t* tvn_return) final;",
            "  ::ndk::ScopedAStatus getInterfaceHash(std::string* tvn_return) final;", "",
            " protected:", "  ::ndk::SpAIBinder createBinder() override;", "};", "",
            "}  // namespace %s" % self.ns, ""])

    def bp_header(self, i):
        L = ["// Generated from the %s method table. Do not edit." % self.t.package, "#pragma once", "",
             '#include "%s/%s.h"' % (self.dir, i.name), "", "#include <atomic>", "#include <mutex>", "",
             "namespace %s {" % self.ns, "",
             "class Bp{0} : public ::ndk::BpCInterface<{1}> {{".format(i.base, i.name), " public:",
             "  explicit Bp%s(const ::ndk::SpAIBinder& binder);" % i.base, "  virtual ~Bp%s();" % i.base, ""]
        for m in i.methods:
            L.append("  ::ndk::ScopedAStatus %s(%s) override;" % (m.name, self.params(m)))
        L += ["  ::ndk::ScopedAStatus getInterfaceVersion(int32_t* tvn_return) override;",
              "  ::ndk::ScopedAStatus getInterfaceHash(std::string* tvn_return) override;", "",
              "  // What the object answered, kept for later calls; -1 and \"-1\" until then.",
              "  std::atomic<int32_t> tvn_cached_version = -1;",
              "  std::string tvn_cached_hash = \"-1\";",
              "  std::mutex tvn_cached_hash_mutex;", "};", "", "}  // namespace %s" % self.ns, ""]
        return "\n".join(L)

    def source(self, i):
        cls = "tvn_g_%s_clazz" % i.name
        L = ["// Generated from the %s method table. Do not edit." % self.t.package,
             '#include "%s/%s.h"' % (self.dir, i.name), "",
             '#include "%s/Bn%s.h"' % (self.dir, i.base), '#include "%s/Bp%s.h"' % (self.dir, i.base)]
        L += ['#include "%s/%s.h"' % (self.dir, o.name) for o in self.t.interfaces if o is not i]
        L += ["", "#include <android/binder_stability.h>", "", "namespace %s {" % self.ns, "",
              "static binder_status_t tvn_%s_onTransact(AIBinder* tvn_binder, transaction_code_t tvn_code,"
              % i.name,
              "                                           const AParcel* tvn_in, AParcel* tvn_out) {",
              "  (void)tvn_in;", "  (void)tvn_out;",
              "  binder_status_t tvn_ret_status = STATUS_UNKNOWN_TRANSACTION;",
              "  std::shared_ptr<Bn{0}> tvn_impl = std::static_pointer_cast<Bn{0}>(::ndk::ICInterface::asInterface(tvn_binder));".format(i.base),
              "  if (!tvn_impl) return STATUS_UNKNOWN_TRANSACTION;",
              "  switch (tvn_code) {"]
        for m in i.methods:
            L.append("    case (FIRST_CALL_TRANSACTION + %d): {  // %s" % (i.methods.index(m), m.name))
            for a in m.args:
                L.append("      %s %s_%s;" % (self.cpp(a.type, a.nullable), "out" if a.out else "in", a.name))
            if m.result != "void":
                L.append("      %s tvn_return;" % self.cpp(m.result))
            for a in m.args:
                if not a.out:
                    L.append("      tvn_ret_status = %s;" % self.read(a.type, "&in_" + a.name, "tvn_in"))
                    L.append("      if (tvn_ret_status != STATUS_OK) break;")
            args = ", ".join(["in_" + a.name for a in m.args if not a.out] + ["&out_" + a.name for a in m.args if a.out]
                             + (["&tvn_return"] if m.result != "void" else []))
            L.append("      ::ndk::ScopedAStatus tvn_status = tvn_impl->%s(%s);" % (m.name, args))
            if m.oneway:
                L += ["      tvn_ret_status = STATUS_OK;", "      break;", "    }"]
                continue
            L += ["      tvn_ret_status = AParcel_writeStatusHeader(tvn_out, tvn_status.get());",
                  "      if (tvn_ret_status != STATUS_OK || !AStatus_isOk(tvn_status.get())) break;"]
            if m.result != "void":
                L += ["      tvn_ret_status = %s;" % self.write(m.result, "tvn_return", "tvn_out"),
                      "      if (tvn_ret_status != STATUS_OK) break;"]
            for a in m.args:
                if a.out:
                    L += ["      tvn_ret_status = %s;" % self.write(a.type, "out_" + a.name, "tvn_out"),
                          "      if (tvn_ret_status != STATUS_OK) break;"]
            L += ["      break;", "    }"]
        for meta, t in (("getInterfaceVersion", "int32_t"), ("getInterfaceHash", "std::string")):
            L += ["    case %s::TRANSACTION_%s: {" % (i.name, meta), "      %s tvn_return;" % t,
                  "      ::ndk::ScopedAStatus tvn_status = tvn_impl->%s(&tvn_return);" % meta,
                  "      tvn_ret_status = AParcel_writeStatusHeader(tvn_out, tvn_status.get());",
                  "      if (tvn_ret_status != STATUS_OK || !AStatus_isOk(tvn_status.get())) break;",
                  "      tvn_ret_status = ::ndk::AParcel_writeData(tvn_out, tvn_return);", "      break;", "    }"]
        L += ["  }", "  return tvn_ret_status;", "}", ""]
        names = ", ".join('"%s"' % m.name for m in i.methods)
        L += ["static const char* tvn_g_%s_names[] = {%s};" % (i.name, names),
              "static AIBinder_Class* %s = [] {" % cls,
              "  AIBinder_Class* clazz = ::ndk::ICInterface::defineClass(%s::descriptor, tvn_%s_onTransact);"
              % (i.name, i.name),
              "  AIBinder_Class_setTransactionCodeToFunctionNameMap(clazz, tvn_g_%s_names, %d);"
              % (i.name, len(i.methods)),
              "  return clazz;", "}();", "",
              'const char* %s::descriptor = "%s.%s";' % (i.name, self.t.package, i.name),
              'const std::string %s::hash = "%s";' % (i.name, self.t.hash),
              "std::shared_ptr<%s> %s::default_impl = nullptr;" % (i.name, i.name), "",
              "%s::%s() = default;" % (i.name, i.name), "%s::~%s() = default;" % (i.name, i.name), "",
              "std::shared_ptr<{0}> {0}::fromBinder(const ::ndk::SpAIBinder& binder) {{".format(i.name),
              "  if (!AIBinder_associateClass(binder.get(), %s)) return nullptr;" % cls,
              "  std::shared_ptr<::ndk::ICInterface> interface = ::ndk::ICInterface::asInterface(binder.get());",
              "  if (interface) return std::static_pointer_cast<%s>(interface);" % i.name,
              "  return ::ndk::SharedRefBase::make<Bp%s>(binder);" % i.base, "}",
              "binder_status_t {0}::writeToParcel(AParcel* parcel, const std::shared_ptr<{0}>& instance) {{".format(i.name),
              "  return AParcel_writeStrongBinder(parcel, instance ? instance->asBinder().get() : nullptr);", "}",
              "binder_status_t {0}::readFromParcel(const AParcel* parcel, std::shared_ptr<{0}>* instance) {{".format(i.name),
              "  ::ndk::SpAIBinder binder;",
              "  binder_status_t status = AParcel_readStrongBinder(parcel, binder.getR());",
              "  if (status != STATUS_OK) return status;",
              "  *instance = %s::fromBinder(binder);" % i.name, "  return STATUS_OK;", "}",
              "bool {0}::setDefaultImpl(const std::shared_ptr<{0}>& impl) {{".format(i.name),
              "  if (!%s::default_impl && impl) {" % i.name, "    %s::default_impl = impl;" % i.name,
              "    return true;", "  }", "  return false;", "}",
              "const std::shared_ptr<{0}>& {0}::getDefaultImpl() {{ return {0}::default_impl; }}".format(i.name), ""]
        # Default
        for m in i.methods:
            L += ["::ndk::ScopedAStatus {0}Default::{1}({2}) {{".format(i.name, m.name, self.params(m))]
            L += ["  (void)%s;" % n for n in self.call_args(m).split(", ") if n]
            L += ["  return ::ndk::ScopedAStatus::fromStatus(STATUS_UNKNOWN_TRANSACTION);", "}"]
        L += ["::ndk::ScopedAStatus %sDefault::getInterfaceVersion(int32_t* tvn_return) {" % i.name,
              "  *tvn_return = 0;", "  return ::ndk::ScopedAStatus::ok();", "}",
              "::ndk::ScopedAStatus %sDefault::getInterfaceHash(std::string* tvn_return) {" % i.name,
              "  *tvn_return = \"\";", "  return ::ndk::ScopedAStatus::ok();", "}",
              "::ndk::SpAIBinder %sDefault::asBinder() { return ::ndk::SpAIBinder(); }" % i.name,
              "bool %sDefault::isRemote() { return false; }" % i.name, ""]
        # Bn
        L += ["Bn%s::Bn%s() = default;" % (i.base, i.base), "Bn%s::~Bn%s() = default;" % (i.base, i.base),
              "::ndk::SpAIBinder Bn%s::createBinder() {" % i.base,
              "  AIBinder* binder = AIBinder_new(%s, static_cast<void*>(this));" % cls,
              "  AIBinder_markVintfStability(binder);", "  return ::ndk::SpAIBinder(binder);", "}",
              "::ndk::ScopedAStatus Bn%s::getInterfaceVersion(int32_t* tvn_return) {" % i.base,
              "  *tvn_return = %s::version;" % i.name, "  return ::ndk::ScopedAStatus::ok();", "}",
              "::ndk::ScopedAStatus Bn%s::getInterfaceHash(std::string* tvn_return) {" % i.base,
              "  *tvn_return = %s::hash;" % i.name, "  return ::ndk::ScopedAStatus::ok();", "}", ""]
        # Bp
        L += ["Bp{0}::Bp{0}(const ::ndk::SpAIBinder& binder) : BpCInterface(binder) {{}}".format(i.base),
              "Bp%s::~Bp%s() = default;" % (i.base, i.base), ""]
        for n, m in enumerate(i.methods):
            L += ["::ndk::ScopedAStatus Bp{0}::{1}({2}) {{".format(i.base, m.name, self.params(m)),
                  "  ::ndk::ScopedAParcel tvn_in;", "  ::ndk::ScopedAParcel tvn_out;",
                  "  binder_status_t tvn_ret_status = AIBinder_prepareTransaction(asBinder().get(), tvn_in.getR());"]
            for a in m.args:
                if not a.out:
                    L += ["  if (tvn_ret_status == STATUS_OK) tvn_ret_status = %s;"
                          % self.write(a.type, "in_" + a.name, "tvn_in.get()")]
            L += ["  if (tvn_ret_status == STATUS_OK) {",
                  "    tvn_ret_status = AIBinder_transact(asBinder().get(), (FIRST_CALL_TRANSACTION + %d), tvn_in.getR(),"
                  % n,
                  "                                         tvn_out.getR(), %s);" % self.flags(i, m),
                  "    if (tvn_ret_status == STATUS_UNKNOWN_TRANSACTION && %s::getDefaultImpl()) {" % i.name,
                  "      return %s::getDefaultImpl()->%s(%s);" % (i.name, m.name, self.call_args(m)), "    }", "  }",
                  "  if (tvn_ret_status != STATUS_OK) return ::ndk::ScopedAStatus::fromStatus(tvn_ret_status);"]
            if m.oneway:
                L += ["  return ::ndk::ScopedAStatus::ok();", "}"]
                continue
            L += ["  ::ndk::ScopedAStatus tvn_status;",
                  "  tvn_ret_status = AParcel_readStatusHeader(tvn_out.get(), tvn_status.getR());",
                  "  if (tvn_ret_status != STATUS_OK) return ::ndk::ScopedAStatus::fromStatus(tvn_ret_status);",
                  "  if (!tvn_status.isOk()) return tvn_status;"]
            if m.result != "void":
                L += ["  tvn_ret_status = %s;" % self.read(m.result, "tvn_return", "tvn_out.get()"),
                      "  if (tvn_ret_status != STATUS_OK) return ::ndk::ScopedAStatus::fromStatus(tvn_ret_status);"]
            for a in m.args:
                if a.out:
                    L += ["  tvn_ret_status = %s;" % self.read(a.type, "out_" + a.name, "tvn_out.get()"),
                          "  if (tvn_ret_status != STATUS_OK) return ::ndk::ScopedAStatus::fromStatus(tvn_ret_status);"]
            L += ["  return tvn_status;", "}"]
        L += ["::ndk::ScopedAStatus Bp%s::getInterfaceVersion(int32_t* tvn_return) {" % i.base,
              "  if (tvn_cached_version != -1) {", "    *tvn_return = tvn_cached_version;",
              "    return ::ndk::ScopedAStatus::ok();", "  }",
              "  ::ndk::ScopedAStatus tvn_status = CallMeta(asBinder().get(), %s::TRANSACTION_getInterfaceVersion, tvn_return);" % i.name,
              "  if (tvn_status.isOk()) tvn_cached_version = *tvn_return;", "  return tvn_status;", "}",
              "::ndk::ScopedAStatus Bp%s::getInterfaceHash(std::string* tvn_return) {" % i.base,
              "  std::lock_guard<std::mutex> lock(tvn_cached_hash_mutex);",
              "  if (tvn_cached_hash != \"-1\") {", "    *tvn_return = tvn_cached_hash;",
              "    return ::ndk::ScopedAStatus::ok();", "  }",
              "  ::ndk::ScopedAStatus tvn_status = CallMeta(asBinder().get(), %s::TRANSACTION_getInterfaceHash, tvn_return);" % i.name,
              "  if (tvn_status.isOk()) tvn_cached_hash = *tvn_return;", "  return tvn_status;", "}", "",
              "}  // namespace %s" % self.ns, ""]
        # CallMeta helper placed before use: insert after namespace opening.
        helper = ["namespace {", "// A meta transaction: no arguments; a status and one value back.", "template <typename T>",
                  "::ndk::ScopedAStatus CallMeta(AIBinder* binder, transaction_code_t code, T* out) {",
                  "  ::ndk::ScopedAParcel in;", "  ::ndk::ScopedAParcel reply;",
                  "  binder_status_t st = AIBinder_prepareTransaction(binder, in.getR());",
                  "  if (st == STATUS_OK) st = AIBinder_transact(binder, code, in.getR(), reply.getR(), %s);"
                  % ("0x%x" % i.flags if i.flags else "0"),
                  "  if (st != STATUS_OK) return ::ndk::ScopedAStatus::fromStatus(st);",
                  "  ::ndk::ScopedAStatus status;",
                  "  if ((st = AParcel_readStatusHeader(reply.get(), status.getR())) != STATUS_OK) {",
                  "    return ::ndk::ScopedAStatus::fromStatus(st);", "  }",
                  "  if (!status.isOk()) return status;", "  T value;",
                  "  if ((st = ::ndk::AParcel_readData(reply.get(), &value)) != STATUS_OK) {",
                  "    return ::ndk::ScopedAStatus::fromStatus(st);", "  }",
                  "  *out = std::move(value);", "  return status;", "}", "}  // namespace", ""]
        at = L.index("namespace %s {" % self.ns) + 2
        L[at:at] = helper
        return "\n".join(L)


def main(argv):
    try:
        if len(argv) == 3 and argv[1] == "--list":
            print("\n".join(Gen(parse(argv[2])).files()))
            return 0
        if len(argv) != 3:
            print(__doc__, file=sys.stderr)
            return 2
        gen = Gen(parse(argv[1]))
        outdir = argv[2]
        outputs = [("FixedArrays.h", gen.fixed_arrays_header())]
        outputs += [("%s.h" % e.name, gen.enum_header(e)) for e in gen.t.enums]
        for p in gen.t.parcelables:
            outputs += [("%s.h" % p.name, gen.parcelable_header(p)), ("%s.cpp" % p.name, gen.parcelable_source(p))]
        for i in gen.t.interfaces:
            outputs += [("%s.h" % i.name, gen.header(i)), ("Bn%s.h" % i.base, gen.bn_header(i)),
                        ("Bp%s.h" % i.base, gen.bp_header(i)), ("%s.cpp" % i.name, gen.source(i))]
        for name, text in outputs:
            path = os.path.join(outdir, gen.dir, name)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            old = open(path, encoding="utf-8").read() if os.path.exists(path) else None
            if old != text:
                with open(path, "w", encoding="utf-8") as f:
                    f.write(text)
        return 0
    except TableError as e:
        print("ndk_interface.py: %s" % e, file=sys.stderr)
        return 1


if __name__ == "__main__":
    sys.exit(main(sys.argv))
