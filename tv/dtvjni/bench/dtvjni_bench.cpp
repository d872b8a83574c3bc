// Figures of the DTV JNI bridge, each against a baseline of the same run:
//  1. PES reassembly of a 64 MiB stream of one PID (mixed PES sizes, uneven
//     feeds) in MB/s, against memcpy of the same bytes;
//  2. packets per second into Java: the listener's path (a queue read, the
//     buffer zeroed and filled, an attach and a detach per packet), the same
//     callback with an attach and detach per packet from a bench thread, and
//     with the thread kept attached.
#include <android/log.h>
#include <torvane/dtvkit_server.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "glue_driver.h"
#include "jvm_harness.h"
#include "pes_filter_table.h"
#include "ts_builder.h"

namespace {

using namespace torvane::dtvjni::testing;
using Clock = std::chrono::steady_clock;

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// Runs f the given number of times and keeps the shortest time, since other load on the machine
// can only lengthen a run. runs must be at least 1, or the start value 1e30 comes back; f has to
// reset what it accumulates, as it runs again each time.
template <typename F>
double Best(int runs, F f) {
  double best = 1e30;
  for (int i = 0; i < runs; ++i) {
    auto start = Clock::now();
    f();
    best = std::min(best, Seconds(Clock::now() - start));
  }
  return best;
}

// Total delivered by the table in the current run. It is a global because Count is a plain
// function pointer; each timed run sets it to 0 first, so after Best it holds the last run's
// total.
long long g_pes_bytes = 0;
void Count(void*, int, const uint8_t*, int length) { g_pes_bytes += length; }

void Reassembly() {
  constexpr size_t kStream = 64u << 20;
  const int sizes[] = {170, 1400, 4000, 9000, 30000, 65000, 600, 12000};
  Bytes stream;
  // The loop stops only after passing kStream, so the last PES can overshoot: 65000 bytes need
  // about 354 packets of 188 bytes, some 66552. The extra 70000 covers that without a
  // reallocation.
  stream.reserve(kStream + 70000);
  int cc = 0;
  long long expected = 0;
  for (size_t i = 0; stream.size() < kStream; ++i) {
    Bytes pes = MakePes(sizes[i % std::size(sizes)], -1, static_cast<uint8_t>(i));
    expected += static_cast<long long>(pes.size());
    Append(&stream, Packetize(0x100, pes, &cc));
  }
  // Feeds of 7 and 61 bytes end inside a packet and 65536 spans hundreds, so the table has to join
  // packets across calls. One round of the eight takes 78904 bytes.
  const size_t feeds[] = {188, 7, 4096, 1000, 188 * 32, 61, 65536, 2000};
  std::vector<uint8_t> copy(stream.size());
  double filter_s = Best(5, [&] {
    g_pes_bytes = 0;
    torvane::dtvjni::PesFilterTable table(&Count, nullptr);
    table.Create(0x100);
    size_t pos = 0;
    for (size_t i = 0; pos < stream.size(); ++i) {
      size_t n = std::min(feeds[i % std::size(feeds)], stream.size() - pos);
      table.Feed(0x100, stream.data() + pos, n);
      pos += n;
    }
  });
  if (g_pes_bytes != expected) {
    fprintf(stderr, "reassembly delivered %lld bytes, %lld expected\n", g_pes_bytes, expected);
    exit(1);
  }
  double memcpy_s = Best(5, [&] {
    memcpy(copy.data(), stream.data(), stream.size());
    // The empty asm claims to read the copy, which stops the compiler from dropping a memcpy whose
    // result is not used.
    __asm__ __volatile__("" : : "r"(copy.data()) : "memory");
  });
  const double mb = static_cast<double>(stream.size()) / 1e6;
  printf("PES reassembly, %.1f MB of TS, one PID, PES of 170..65000 bytes, feeds of 7..65536 bytes:\n", mb);
  printf("  filter table  %8.0f MB/s\n", mb / filter_s);
  printf("  memcpy        %8.0f MB/s\n", mb / memcpy_s);
  // Both times cover the same bytes, so memcpy_s / filter_s is the filter's speed as a share of
  // memcpy's: 0.01 s against 0.05 s prints 0.200.
  printf("  ratio         %8.3f of memcpy\n", memcpy_s / filter_s);
}

class Driver : public GlueDriver {
 protected:
  void OnJavaError(const char* what) override {
    fprintf(stderr, "Java exception in %s\n", what);
    exit(1);
  }
};

long long Counted(Driver& d) {
  jlong n = d.env->CallStaticLongMethod(d.glue_class, d.Static("counted", "()J"));
  d.Check("counted");
  return n;
}

// One packet into Java the way the listener does it, from a thread of the
// bench; `attach_each` attaches and detaches around every packet.
double DirectRate(jobject glue, jmethodID callback, uint8_t* buffer, size_t capacity, int packets,
                  bool attach_each) {
  JavaVM* vm = Jvm::vm();
  double seconds = 0;
  // The thread that created the VM is already attached, so the cost of attaching only shows on a
  // new native thread.
  std::thread t([&] {
    uint8_t packet[188] = {0x47};
    JNIEnv* env = nullptr;
    if (!attach_each) vm->AttachCurrentThread(reinterpret_cast<void**>(&env), nullptr);
    // With one attach for the whole run, the clock starts after it and stops before the detach, so
    // neither counts.
    auto start = Clock::now();
    for (int i = 0; i < packets; ++i) {
      if (attach_each) vm->AttachCurrentThread(reinterpret_cast<void**>(&env), nullptr);
      memset(buffer, 0, capacity);
      memcpy(buffer, packet, sizeof(packet));
      env->CallVoidMethod(glue, callback);
      if (env->ExceptionCheck()) env->ExceptionClear();
      if (attach_each) vm->DetachCurrentThread();
    }
    seconds = Seconds(Clock::now() - start);
    if (!attach_each) vm->DetachCurrentThread();
  });
  t.join();
  return packets / seconds;
}

int IntoJava(const char* library) {
  std::string error;
  // Without -Xcheck:jni, as the application runs.
  if (!Jvm::Create(DTVJNI_GLUE_JAR, &error, false)) {
    fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  Driver d;
  d.env = Jvm::env();
  d.env->PushLocalFrame(64);
  d.glue_class = d.env->FindClass("org/zentavolic/dtvkit/DtvkitGlueClient");
  if (d.glue_class == nullptr || !d.Load(library).empty()) {
    fprintf(stderr, "cannot load %s\n", library);
    return 1;
  }
  d.SetStatic("countOnly", true);
  constexpr int kPackets = 20000;
  constexpr size_t kCapacity = 256;
  torvane::dtvkit::CreateQueue(188 * 4096);
  jobject glue = d.Connect(kCapacity);
  d.EnableListener(true);
  // The listener wakes within a second once ready and enabled.
  Bytes one = MakePacket(TsPacket{});
  torvane::dtvkit::WritePackets(one.data(), one.size(), std::chrono::seconds(10));
  // The first packet shows that the listener is up, with up to 3 s (300 waits of 10 ms) for it, so
  // start-up time stays out of the measurement.
  for (int i = 0; i < 300 && Counted(d) < 1; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  Bytes stream;
  for (int i = 0; i < kPackets; ++i) Append(&stream, one);
  const long long before = Counted(d);
  auto start = Clock::now();
  // The queue is sized for 4096 packets and the run sends 20000, so the writer depends on the
  // listener draining it; it gets its own thread while this one polls the count.
  std::thread writer(
      [&] { torvane::dtvkit::WritePackets(stream.data(), stream.size(), std::chrono::seconds(30)); });
  // The 60 s limit ends the run if packets go missing; got may then be below kPackets, and the
  // rate uses what arrived.
  while (Counted(d) < before + kPackets && Clock::now() - start < std::chrono::seconds(60)) {
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  const double listener_s = Seconds(Clock::now() - start);
  writer.join();
  const long long got = Counted(d) - before;

  jobject buffer =
      d.env->CallObjectMethod(glue, d.env->GetMethodID(d.glue_class, "buffer", "()Ljava/nio/ByteBuffer;"));
  d.Check("buffer");
  auto* address = static_cast<uint8_t*>(d.env->GetDirectBufferAddress(buffer));
  jmethodID callback = d.env->GetMethodID(d.glue_class, "notifyPidFilterData", "()V");
  // A local reference is valid only in its own thread; DirectRate calls from another, so it gets a
  // global one.
  jobject global = d.env->NewGlobalRef(glue);
  const double attach_each = DirectRate(global, callback, address, kCapacity, kPackets, true);
  const double kept = DirectRate(global, callback, address, kCapacity, kPackets, false);
  d.Disconnect();
  printf("packets into Java (notifyPidFilterData, %zu-byte buffer, %d packets):\n", kCapacity, kPackets);
  printf("  listener thread, queue read + attach/detach per packet  %9.0f packets/s (%lld delivered)\n",
         got / listener_s, got);
  printf("  bench thread, attach/detach per packet                 %9.0f packets/s\n", attach_each);
  printf("  bench thread kept attached                             %9.0f packets/s\n", kept);
  // 1e6 / rate is microseconds per packet: 20000 packets/s against 100000 gives 50 - 10 = 40 us
  // for attach and detach.
  printf("  attach/detach per packet costs %.1f us; the listener reaches %.3f of the kept-attached rate\n",
         (1e6 / attach_each) - (1e6 / kept), (got / listener_s) / kept);
  d.env->DeleteGlobalRef(global);
  d.env->PopLocalFrame(nullptr);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  __android_log_set_minimum_priority(ANDROID_LOG_INFO);
  Reassembly();
  if (argc < 2) {
    printf("(no libmarvossa.so given: packets into Java not measured)\n");
    return 0;
  }
  return IntoJava(argv[1]);
}
