// Tombstone sections without a process: signal lines from siginfo records
// and the abort message on recorded memory by both routes.

#include "tombstone.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "dumper_test_util.h"
#include "maps.h"

namespace {

using quibra_test::Fixture;
using quibra_test::ReadFile;

// Builds a siginfo record by the sign of the code. Codes of zero and below carry a sender, so
// address is ignored; positive codes carry a fault address, so sender and uid are ignored. The two
// sets share storage in siginfo_t, and filling both would let one overwrite the other.
siginfo_t Info(int signal, int code, uintptr_t address, pid_t sender = 0, uid_t uid = 0) {
  siginfo_t info;
  memset(&info, 0, sizeof info);
  info.si_signo = signal;
  info.si_code = code;
  if (code <= 0) {
    info.si_pid = sender;
    info.si_uid = uid;
  } else {
    info.si_addr = reinterpret_cast<void*>(address);
  }
  return info;
}

TEST(SignalLine, NamesCodesSendersAndFaultAddresses) {
  quibra_test::SnapshotMemory process;
  // The only memory in this snapshot. The SIGILL case at 0x8000 prints this word as *pc, while the
  // one at 0x9000 finds nothing there and expects zeros.
  process.AddWords(0x8000, {0xe7f000f0});
  // The sender is named only when it is neither 0 nor 77, the pid passed to write_signal_line
  // below. Code 9 has no text of its own and falls back to the signal's. The ptrace codes hold the
  // event above the signal number: 5 + (3 << 8) = 773, and 5 + (0x80 << 8) = 32773.
  struct Case {
    siginfo_t info;
    const char* want;
  } cases[] = {
      {Info(SIGSEGV, 0, 0, 4242, 1000),
       "signal 11 (SIGSEGV), code 0 (Segmentation violation from pid 4242, uid 1000), fault addr --------\n"},
      {Info(SIGSEGV, 0, 0, 77, 0),
       "signal 11 (SIGSEGV), code 0 (Segmentation violation), fault addr --------\n"},
      {Info(SIGSEGV, 1, 0x10),
       "signal 11 (SIGSEGV), code 1 (Address not mapped to object), fault addr 0x10\n"},
      {Info(SIGSEGV, 9, 0x10), "signal 11 (SIGSEGV), code 9 (Segmentation violation), fault addr 0x10\n"},
      {Info(SIGABRT, -6, 0, 77, 0), "signal 6 (SIGABRT), code -6 (SI_TKILL), fault addr --------\n"},
      {Info(SIGABRT, -6, 0, 4242, 2000),
       "signal 6 (SIGABRT), code -6 (SI_TKILL from pid 4242, uid 2000), fault addr --------\n"},
      {Info(SIGBUS, 1, 0x1001), "signal 7 (SIGBUS), code 1 (address cannot be aligned), fault addr 0x1001\n"},
      {Info(SIGFPE, 1, 0x4000), "signal 8 (SIGFPE), code 1 (Integer divide by zero), fault addr 0x4000\n"},
      {Info(SIGTRAP, 1, 0x4000), "signal 5 (SIGTRAP), code 1 (TRAP_BRKPT), fault addr 0x4000\n"},
      {Info(SIGTRAP, SIGTRAP | (3 << 8), 0x4000),
       "signal 5 (SIGTRAP), code 773 (PTRACE_EVENT_CLONE), fault addr 0x4000\n"},
      {Info(SIGTRAP, SIGTRAP | (0x80 << 8), 0x4000),
       "signal 5 (SIGTRAP), code 32773 (PTRACE_EVENT_STOP), fault addr 0x4000\n"},
      {Info(SIGTRAP, 0x80, 0), "signal 5 (SIGTRAP), code 128 (SI_KERNEL), fault addr 0x0\n"},
      {Info(SIGSYS, 1, 0x10), "signal 31 (SIGSYS), code 1 (SYS_SECCOMP), fault addr --------\n"},
      {Info(SIGILL, 1, 0x8000),
       "signal 4 (SIGILL), code 1 (An invalid opcode), fault addr 0x8000 (*pc=0xe7f000f0)\n"},
      {Info(SIGILL, 2, 0x9000),
       "signal 4 (SIGILL), code 2 (An invalid operand), fault addr 0x9000 (*pc=00000000)\n"},
      {Info(SIGUSR1, -1, 0, 0, 0), "signal 10 (?), code -1 (SI_QUEUE), fault addr --------\n"},
      {Info(SIGSEGV, -42, 0, 0, 0),
       "signal 11 (SIGSEGV), code -42 (Segmentation violation), fault addr 0x0\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(
        quibra_test::WrittenBy([&](int fd) { return write_signal_line(fd, &c.info, 77, process.memory()); }),
        c.want);
  }
}

// Owns a map list parsed from text for the length of a test case. The text is taken by value
// because fmemopen wants a writable buffer, and the stream is closed before that copy goes away.
struct Maps {
  explicit Maps(std::string text) {
    FILE* f = fmemopen(text.data(), text.size(), "r");
    EXPECT_EQ(maps_parse(f, &list), 0);
    fclose(f);
  }
  ~Maps() { maps_release(list); }
  dumper_map* list = nullptr;
};

// Lays out a record as two 8-byte magics, a 4-byte size and the text, so the text starts at byte
// 20. The size is written as given and need not match the text, and no terminator is added.
std::string AbortRecord(uint64_t magic0, uint64_t magic1, uint32_t size, const std::string& text) {
  std::string r(reinterpret_cast<const char*>(&magic0), 8);
  r.append(reinterpret_cast<const char*>(&magic1), 8);
  r.append(reinterpret_cast<const char*>(&size), 4);
  return r + text;
}

TEST(AbortMessage, FromTheNamedMappingFromApiLevel29) {
  const uint64_t m0 = 0xb18e40886ac388f0ull, m1 = 0xc6dfba755a1de0b5ull;
  const std::string text = "assertion \"x\" failed\n\tin main";
  // The size counts the 20 header bytes and a terminator: 29 characters give 50, and 21 means an
  // empty message. The records of size 40 would claim 19 characters, so only the swapped magics,
  // the missing write permission or the other mapping name keeps them silent. Newline and tab each
  // become one space. A null want marks the case checked against the length limit.
  struct Case {
    const char* maps;
    std::string record;
    const char* want;
  } cases[] = {
      {"50000000-50001000 rw-p 00000000 00:00 0 [anon:abort message]\n",
       AbortRecord(m0, m1, static_cast<uint32_t>(text.size() + 21), text),
       "Abort message: 'assertion \"x\" failed  in main'\n"},
      {"50000000-50001000 rw-p 00000000 00:00 0 [anon:abort message]\n", AbortRecord(m0, m1, 21, "x"), ""},
      {"50000000-50001000 rw-p 00000000 00:00 0 [anon:abort message]\n", AbortRecord(m1, m0, 40, text), ""},
      {"50000000-50001000 r--p 00000000 00:00 0 [anon:abort message]\n", AbortRecord(m0, m1, 40, text), ""},
      {"50000000-50001000 rw-p 00000000 00:00 0 [anon:other]\n", AbortRecord(m0, m1, 40, text), ""},
      {"50000000-50001000 rw-p 00000000 00:00 0 [anon:abort message]\n",
       AbortRecord(m0, m1, 1000, std::string(600, 'a')), nullptr},
  };
  for (const Case& c : cases) {
    quibra_test::SnapshotMemory process;
    // The record has to stand at the very start of the mapping listed in the case's maps line.
    process.Add(0x50000000, c.record);
    Maps maps(c.maps);
    std::string out = quibra_test::WrittenBy(
        [&](int fd) { return write_abort_message(fd, maps.list, process.memory(), 29); });
    if (c.want != nullptr) {
      EXPECT_EQ(out, c.want) << c.maps;
    } else {
      // The record claims 979 characters and holds 600, so the cut at 256 comes from the writer,
      // not from the data running out.
      EXPECT_EQ(out, "Abort message: '" + std::string(256, 'a') + "'\n") << "at most 256 characters";
    }
    // These maps list no C library either, so the older route has nothing to find and the output
    // stays empty.
    EXPECT_EQ(quibra_test::WrittenBy(
                  [&](int fd) { return write_abort_message(fd, maps.list, process.memory(), 28); }),
              "")
        << "below 29 the mapping is not used";
  }
}

// Follows the chain base + value -> slot -> target -> record, where each arrow is one pointer read
// from the snapshot. The symbol's value comes from the fixture's own ELF data, so the test holds
// no fixed offset.
TEST(AbortMessage, ThroughTheCLibrarysPointerBelowApiLevel29) {
  // The ARM fixture stands at "/system/lib/libc.so", mapped from the
  // process's own bytes (the path does not exist here).
  const std::string lib = ReadFile(Fixture("libfix_abort.so"));
  quibra_test::FileElf file(Fixture("libfix_abort.so"));
  ASSERT_EQ(file.result, 0);
  uint32_t value = 0;
  ASSERT_EQ(elf_find_symbol_value(file.elf, "__abort_message_ptr", &value), 0);
  const uintptr_t base = 0x40000000, pointer = 0x60000000, record = 0x60001000;
  char buf[160];
  snprintf(buf, sizeof buf, "%08lx-%08lx r--p 00000000 08:01 9 /system/lib/libc.so\n",
           static_cast<unsigned long>(base), static_cast<unsigned long>(base + 0x10000));
  const std::string text = "abort()\ncalled";
  // Here the size counts its own 4 bytes and the terminator: 14 characters give 19, 5 means no
  // text, and 6 gives just the first character. A zero in slot or target breaks the chain, and no
  // message is written.
  struct Case {
    uintptr_t slot;    // stored in __abort_message_ptr
    uintptr_t target;  // stored at slot
    uint32_t size;
    const char* want;
  } cases[] = {
      {pointer, record, static_cast<uint32_t>(text.size() + 5), "Abort message: 'abort() called'\n"},
      {0, record, 20, ""},
      {pointer, 0, 20, ""},
      {pointer, record, 5, ""},
      {pointer, record, 6, "Abort message: 'a'\n"},
  };
  for (const Case& c : cases) {
    quibra_test::SnapshotMemory process;
    // Pads the library with zeros to the 0x10000 bytes its map line covers. The fixture must not
    // be larger than that, or the subtraction wraps around.
    std::string image = lib + std::string(0x10000 - lib.size(), '\0');
    // Patches a fresh copy for each case, so one case's pointer never reaches the next. The value
    // serves as an index into the image because the mapping starts at file offset 0.
    memcpy(&image[value], &c.slot, sizeof c.slot);
    process.Add(base, image);
    process.Add(pointer, std::string(reinterpret_cast<const char*>(&c.target), sizeof c.target));
    process.Add(record, std::string(reinterpret_cast<const char*>(&c.size), 4) + text);
    Maps maps(buf);
    EXPECT_EQ(quibra_test::WrittenBy(
                  [&](int fd) { return write_abort_message(fd, maps.list, process.memory(), 28); }),
              c.want)
        << c.size;
  }
}

}  // namespace
