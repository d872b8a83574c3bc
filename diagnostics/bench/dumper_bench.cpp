// What the dumper costs while the crashed app is frozen: one whole tombstone
// against reads of the crashed process's own maps, the MD5 of a mapped
// library against a plain read of the same file, remote reads of a child's
// memory (vector and word reader) against memcpy, and the frame walk against
// the zero-fill of its rule tables.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/ptrace.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "dwarf.h"
#include "frame_walk.h"
#include "maps.h"
#include "md5.h"
#include "memory_object.h"

namespace {

// A library of this machine, some MiB large: the C library.
const char* LibraryPath() {
  static const char* path = [] {
    for (const char* p :
         {"/lib/x86_64-linux-gnu/libc.so.6", "/lib/arm-linux-gnueabihf/libc.so.6", "/proc/self/exe"})
      if (access(p, R_OK) == 0) return p;
    return "/proc/self/exe";
  }();
  return path;
}

void Md5OfMappedFile(benchmark::State& state) {
  int fd = open(LibraryPath(), O_RDONLY | O_CLOEXEC);
  struct stat st;
  fstat(fd, &st);
  size_t size = static_cast<size_t>(st.st_size);
  for (auto _ : state) {
    void* data = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    unsigned char digest[16];
    md5_digest(data, size, digest);
    benchmark::DoNotOptimize(digest);
    munmap(data, size);
  }
  close(fd);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
  state.SetLabel(LibraryPath());
}
BENCHMARK(Md5OfMappedFile);

void PlainReadOfFile(benchmark::State& state) {
  int fd = open(LibraryPath(), O_RDONLY | O_CLOEXEC);
  struct stat st;
  fstat(fd, &st);
  std::vector<char> buffer(1 << 16);
  size_t size = static_cast<size_t>(st.st_size);
  for (auto _ : state) {
    size_t total = 0;
    for (ssize_t n; (n = pread(fd, buffer.data(), buffer.size(), static_cast<off_t>(total))) > 0;)
      total += static_cast<size_t>(n);
    benchmark::DoNotOptimize(buffer.data());
  }
  close(fd);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
}
BENCHMARK(PlainReadOfFile);

// A stopped, traced child holding 4 MiB of data.
struct Child {
  static constexpr size_t kSize = 4 << 20;
  Child() {
    data =
        static_cast<char*>(mmap(nullptr, kSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    memset(data, 0x5a, kSize);
    pid = fork();
    if (pid == 0) {
      for (;;) pause();
    }
    ptrace(PTRACE_ATTACH, pid, nullptr, nullptr);
    waitpid(pid, nullptr, __WALL);
  }
  ~Child() {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    munmap(data, kSize);
  }
  char* data;
  pid_t pid;
};

void RemoteRead(benchmark::State& state, remote_reader reader) {
  Child child;
  const size_t length = static_cast<size_t>(state.range(0));
  std::vector<char> out(length);
  set_remote_reader_choice(reader);
  for (auto _ : state) {
    size_t n = read_remote_memory(child.pid, reinterpret_cast<uintptr_t>(child.data), out.data(), length);
    if (n != length) state.SkipWithError("short remote read");
    benchmark::DoNotOptimize(out.data());
  }
  set_remote_reader_choice(REMOTE_READER_NONE);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * length));
}
void RemoteVectorRead(benchmark::State& state) { RemoteRead(state, REMOTE_READER_VECTOR); }
void RemoteWordRead(benchmark::State& state) { RemoteRead(state, REMOTE_READER_WORD); }
BENCHMARK(RemoteVectorRead)->Arg(4096)->Arg(256 << 10)->Arg(4 << 20);
BENCHMARK(RemoteWordRead)->Arg(4096)->Arg(256 << 10);

void LocalMemcpy(benchmark::State& state) {
  const size_t length = static_cast<size_t>(state.range(0));
  std::vector<char> in(length, 0x5a), out(length);
  for (auto _ : state) {
    memcpy(out.data(), in.data(), length);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * length));
}
BENCHMARK(LocalMemcpy)->Arg(4096)->Arg(256 << 10)->Arg(4 << 20);

std::string ReadAll(const std::string& path) {
  std::string data;
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  char buffer[65536];
  for (ssize_t n; fd >= 0 && (n = read(fd, buffer, sizeof buffer)) > 0;)
    data.append(buffer, static_cast<size_t>(n));
  if (fd >= 0) close(fd);
  return data;
}

// The recorded crash's stack as the process memory.
struct StackMemory {
  dumper_memory base;
  uint32_t sp;
  std::string bytes;
  static size_t Read(dumper_memory* m, uint64_t offset, void* out, size_t length) {
    auto* self = reinterpret_cast<StackMemory*>(m);
    if (offset < self->sp || offset - self->sp >= self->bytes.size()) return 0;
    size_t at = static_cast<size_t>(offset - self->sp);
    size_t n = length < self->bytes.size() - at ? length : self->bytes.size() - at;
    memcpy(out, self->bytes.data() + at, n);
    return n;
  }
  static void Release(dumper_memory*) {}
};
const dumper_memory_ops kStackOps = {StackMemory::Read, StackMemory::Release};

// The recorded crash "crash_eh": its maps and its stack as the process memory.
struct RecordedCrash {
  const std::string prefix = std::string(QUIBRA_FIXTURES_DIR) + "/snapshots/crash_eh";
  dumper_map* maps = nullptr;
  StackMemory memory{{&kStackOps}, 0, ReadAll(prefix + ".stack")};
  RecordedCrash() {
    std::string maps_text = ReadAll(prefix + ".maps");
    FILE* f = fmemopen(maps_text.data(), maps_text.size(), "r");
    maps_parse(f, &maps);
    fclose(f);
    memcpy(&memory.sp, memory.bytes.data(), 4);
    memory.bytes.erase(0, 4);
  }
  ~RecordedCrash() { maps_release(maps); }
};

// The walk of a recorded ARM crash (DWARF frames, then the C library's
// exception table), the ELF files opened once as in the dumper.
void UnwindRecordedCrash(benchmark::State& state) {
  RecordedCrash crash;
  const std::string& prefix = crash.prefix;
  dumper_map* maps = crash.maps;
  StackMemory& memory = crash.memory;
  dumper_thread thread = {};
  std::string regs = ReadAll(prefix + ".regs");
  for (int i = 0; i < 16; ++i)
    thread.regs[i] = std::stoul(regs.substr(static_cast<size_t>(i) * 9, 8), nullptr, 16);
  size_t frames = 0;
  for (auto _ : state) {
    unwind_thread(&thread, maps, &memory.base);
    frames += thread.frames->count;
    release_frames(thread.frames);
    thread.frames = nullptr;
  }
  state.counters["frames/s"] = benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate);
}
BENCHMARK(UnwindRecordedCrash);

// One step of the recorded crash's frame "program_level", which both the
// DWARF call-frame information and the exception table describe: Arg 0 by
// DWARF (".debug_frame"), 1 by the exception table. Both must give gdb's
// caller.
void StepOneFrame(benchmark::State& state) {
  RecordedCrash crash;
  const std::string& prefix = crash.prefix;
  dumper_map* maps = crash.maps;
  StackMemory& memory = crash.memory;
  // gdb's frames: "pc caller-pc cfa name"; the frame's sp is its callee's CFA.
  uint32_t pc = 0, caller = 0, sp = 0, cfa = 0;
  std::string bt = ReadAll(prefix + ".bt");
  char name[64];
  for (size_t at = 0; at < bt.size();) {
    size_t end = bt.find('\n', at);
    std::string line = bt.substr(at, end - at);
    at = end == std::string::npos ? bt.size() : end + 1;
    uint32_t p, c, a;
    if (sscanf(line.c_str(), "%x %x %x %63s", &p, &c, &a, name) != 4) continue;
    if (strcmp(name, "program_level") == 0) {
      pc = p;
      caller = c;
      sp = cfa;
    }
    cfa = a;
  }
  dumper_map* map = maps_find(maps, pc);
  dumper_elf_holder* holder = map != nullptr ? map_get_elf(map, &memory.base) : nullptr;
  if (holder == nullptr || sp == 0) {
    state.SkipWithError("no program_level frame in the recording");
    return;
  }
  const uint64_t rel = map_rel_pc(map, pc, &memory.base);
  uint32_t regs[16];
  for (auto _ : state) {
    memset(regs, 0, sizeof regs);
    regs[13] = sp;
    regs[15] = pc;
    bool finished = false;
    int rc = state.range(0) == 0 ? elf_dwarf_step(holder->elf, rel, regs, &finished)
                                 : exidx_step(holder->elf, rel - holder->load_bias, regs, &finished);
    if (rc != 0 || (regs[15] & ~1u) != (caller & ~1u)) {
      state.SkipWithError("the step did not give gdb's caller");
      break;
    }
  }
  state.SetLabel(state.range(0) == 0 ? "DWARF" : "exception table");
  state.counters["frames/s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(StepOneFrame)->Arg(0)->Arg(1);

// What every DWARF step allocates: two zeroed rule tables.
void ZeroedRuleTables(benchmark::State& state) {
  for (auto _ : state) {
    auto* a = static_cast<dwarf_rule_table*>(calloc(1, sizeof(dwarf_rule_table)));
    auto* b = static_cast<dwarf_rule_table*>(calloc(1, sizeof(dwarf_rule_table)));
    a->regs[14].type = 2;
    b->regs[14].type = 2;
    benchmark::DoNotOptimize(a);
    benchmark::DoNotOptimize(b);
    free(a);
    free(b);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * 2 * sizeof(dwarf_rule_table)));
}
BENCHMARK(ZeroedRuleTables);

// One tombstone of the test crasher with ten more threads (o4 to o7 on, the
// fake logcat), timed by its catcher from the fork of the dumper to the
// dumper's end, the app frozen all the while. "maps_reads" is that time in
// whole reads of the same process's /proc/self/maps, taken by the catcher
// just before. Arg 0: o3 off and no log lines; 1: with the MD5 of the
// libraries (o3); 2: with 50 lines of each log buffer.
void TombstoneWallTime(benchmark::State& state) {
  static const char* const kOptions[] = {"0,0,0,0,1,1,1,1,0", "0,0,0,1,1,1,1,1,0", "50,50,50,0,1,1,1,1,0"};
  char root[] = "/tmp/quibra_bench.XXXXXX";
  if (mkdtemp(root) == nullptr) {
    state.SkipWithError("no temporary folder");
    return;
  }
  const std::string bin = std::string(root) + "/system/bin";
  const std::string logcat = ReadAll(QUIBRA_FAKE_LOGCAT);
  mkdir((std::string(root) + "/system").c_str(), 0755);
  mkdir(bin.c_str(), 0755);
  int fd = open((bin + "/logcat").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0755);
  if (fd < 0 || write(fd, logcat.data(), logcat.size()) != static_cast<ssize_t>(logcat.size())) {
    state.SkipWithError("fake logcat not installed");
    return;
  }
  close(fd);
  double dumper_ns = 0, maps_ns = 0;
  for (auto _ : state) {
    pid_t child = fork();
    if (child == 0) {
      setenv("QUIBRA_TEST_DUMPER", QUIBRA_DUMPER, 1);
      setenv("QUIBRA_TEST_OUT", root, 1);
      setenv("QUIBRA_TEST_OPTIONS", kOptions[state.range(0)], 1);
      setenv("QUIBRA_TEST_TIMING", "1", 1);
      setenv("TORVANE_ROOT", root, 1);
      execl(QUIBRA_CRASHER, QUIBRA_CRASHER, "workers-segv", static_cast<char*>(nullptr));
      _exit(127);
    }
    waitpid(child, nullptr, 0);
    long long dumper = 0, maps = 0;
    if (sscanf(ReadAll(std::string(root) + "/timing").c_str(), "%lld %lld", &dumper, &maps) != 2 ||
        ReadAll(std::string(root) + "/status") != "exit 0") {
      state.SkipWithError("the dumper did not write the tombstone");
      break;
    }
    state.SetIterationTime(static_cast<double>(dumper) / 1e9);
    dumper_ns += static_cast<double>(dumper);
    maps_ns += static_cast<double>(maps);
  }
  if (maps_ns > 0) {
    state.counters["maps_read_us"] = maps_ns / static_cast<double>(state.iterations()) / 1000;
    state.counters["maps_reads"] = dumper_ns / maps_ns;
  }
  std::string command = std::string("rm -rf ") + root;
  if (system(command.c_str()) != 0) state.SetLabel("temporary folder left");
}
BENCHMARK(TombstoneWallTime)
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->UseManualTime()
    ->Iterations(20)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
