// The demonstration of libmarvossa for scripts/run: a JVM under -Xcheck:jni
// loads the bridge through the test glue class, connects, receives a
// subtitle bitmap, a caption and a PES packet, and shows what Java got.
#include <android/log.h>
#include <torvane/dtvkit_server.h>
#include <torvane/testing/log_capture.h>
#include <torvane/testing/watchdog.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "glue_driver.h"
#include "jvm_harness.h"
#include "ts_builder.h"

namespace {

using namespace torvane::dtvjni::testing;
namespace server = torvane::dtvkit;

// Remembers that a Java exception was reported, since GlueDriver::Check clears it and lets the
// calls go on. main reads the flag at the end, so an exception in a call that returns nothing
// still fails the run.
class Demo : public GlueDriver {
 public:
  bool failed = false;

 protected:
  void OnJavaError(const char* what) override {
    fprintf(stderr, "FAILED: Java exception in %s\n", what);
    failed = true;
  }
};

// Cuts long arguments for the console only; the record keeps the full text for the checks in main.
void Show(const Record& r, size_t max_args = 120) {
  std::string args = r.args.size() > max_args ? r.args.substr(0, max_args) + "..." : r.args;
  printf("  Java: %s(%s) on thread %s\n", r.name.c_str(), args.c_str(), r.thread.c_str());
}

// Prints the first captured line that contains the text and stops there. When none matches it
// prints nothing, so a missing log line does not fail the demonstration.
void ShowLog(const torvane::testing::LogCapture& log, const char* text) {
  for (const auto& line : log.Lines()) {
    if (line.message.find(text) != std::string::npos) {
      std::string message = line.message;
      while (!message.empty() && message.back() == '\n') message.pop_back();
      printf("  log %s: %s\n", line.tag.c_str(), message.c_str());
      return;
    }
  }
}

// Hands the condition back so that calls can be chained. Written as "ok && Expect(...)" a step is
// skipped after a failure; as "Expect(...) && ok" it still runs and reports, and the earlier
// failure is kept.
bool Expect(bool ok, const char* what) {
  if (!ok) fprintf(stderr, "FAILED: %s\n", what);
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: %s <libmarvossa.so>\n", argv[0]);
    return 2;
  }
  torvane::testing::Watchdog watchdog(std::chrono::seconds(60), "dtvjni demonstration");
  __android_log_set_minimum_priority(ANDROID_LOG_DEBUG);
  torvane::testing::LogCapture log;
  std::string error;
  if (!Jvm::Create(DTVJNI_GLUE_JAR, &error)) {
    fprintf(stderr, "FAILED: %s\n", error.c_str());
    return 1;
  }
  Demo demo;
  demo.env = Jvm::env();
  // This thread never returns to Java, so nothing frees its local references by itself. The frame
  // holds those the driver leaves behind, such as the glue object from Connect, until
  // PopLocalFrame.
  demo.env->PushLocalFrame(256);
  demo.glue_class = demo.env->FindClass("org/zentavolic/dtvkit/DtvkitGlueClient");
  bool ok = Expect(demo.glue_class != nullptr, "glue class");
  char library[PATH_MAX];
  // System.load accepts only an absolute path, while the argument may be relative.
  ok = ok && Expect(realpath(argv[1], library) != nullptr, "the bridge's path");
  ok = ok && Expect(demo.Load(library).empty(), "System.load of libmarvossa");
  // Everything below calls natives of the class, so there is no point in going on without it or
  // the library.
  if (!ok) return 1;
  printf(
      "JVM (-Xcheck:jni) loaded libmarvossa: the natives of org/zentavolic/dtvkit/DtvkitGlueClient are "
      "registered\n");

  printf("connect: nativeConnectDtvkit(glue, 256-byte direct buffer)\n");
  server::CreateQueue(188 * 64);
  server::SetAnswer("Dvb.getVersion", "{\"server\":\"stand-in\",\"version\":1}");
  demo.Connect(256);
  ShowLog(log, "ref dtvkit");
  ShowLog(log, "native buffer info");
  std::string answer = demo.Request(u"Dvb.getVersion", u"[]");
  printf("  nativeRequest(\"Dvb.getVersion\", \"[]\") answered %s\n", answer.c_str());

  printf("subtitle: the DTV server sends a 2x2 bitmap in shared memory\n");
  const uint32_t pixels[4] = {0xFF0000FF, 0xFF00FF00, 0xFFFF0000, 0x80FFFFFF};
  parcel_s bitmap;
  bitmap.msgType = 1;
  // The six numbers reach Java in this order; the last, 0x42, shows up as 66 in the expected
  // arguments.
  bitmap.bodyInt = {2, 2, 100, 200, 0, 0x00042};
  bitmap.mem_size = sizeof(pixels);
  bitmap.mem_fd = server::MakeSharedMemory(pixels, sizeof(pixels), sizeof(pixels));
  server::Notify(bitmap);
  printf("and a closed caption (kind 10) as text\n");
  const char caption[] = "Hello from the DTV server";
  parcel_s cc;
  cc.msgType = 1;
  // The 10 placed at bit 20 comes back as the last argument of the caption callback.
  cc.bodyInt = {1, 1, 0, 0, 0, static_cast<int32_t>((10u << 20) | (1u << 26) | (1u << 27))};
  // Counts the closing NUL as well: 25 characters make 26 bytes.
  cc.mem_size = sizeof(caption);
  cc.mem_fd = server::MakeSharedMemory(caption, sizeof(caption), sizeof(caption));
  server::Notify(cc);
  server::WaitIdle(std::chrono::seconds(10));
  std::vector<Record> got = demo.TakeRecords(2);
  for (const Record& r : got) Show(r);
  // The size is tested first, so a missing callback fails the check instead of indexing past the
  // end.
  ok = Expect(got.size() == 2 && got[0].name == "notifySubtitleCallback" &&
                  got[0].args == "2,2,100,200,0,66,[ff0000ff ff00ff00 ffff0000 80ffffff]",
              "subtitle bitmap") &&
       ok;
  ok = Expect(got.size() == 2 && got[1].args == "true,\"Hello from the DTV server\",10", "caption") && ok;

  printf("PES: a filter for PID 0x181, the listener enabled, a PES of 206 bytes written as two TS packets\n");
  printf("  native_createPesFilter(0x181) = %d\n", demo.CreateFilter(0x181));
  demo.EnableListener(true);
  int cc_counter = 0;
  // 197 data bytes after a 9-byte header make 206, which takes two packets: 184 bytes and 22.
  Bytes pes = MakePes(197, -1, 0x10);
  Bytes stream = Packetize(0x181, pes, &cc_counter);
  server::WritePackets(stream.data(), stream.size(), std::chrono::seconds(10));
  got = demo.TakeRecords(1);
  for (const Record& r : got) Show(r);
  // A prefix test: 385 is 0x181, 206 the whole size, and the hex ends in the length field 00c8,
  // which is 200, the bytes after the first six.
  ok = Expect(got.size() == 1 && got[0].name == "notifyPesFilterData" &&
                  got[0].args.rfind("385,206,000001c000c8", 0) == 0,
              "PES delivery") &&
       ok;
  ShowLog(log, "Enter pid_run");
  ShowLog(log, "postPesFilterDat");

  demo.Disconnect();
  server::WaitIdle(std::chrono::seconds(10));
  demo.env->PopLocalFrame(nullptr);
  std::vector<std::string> complaints = Jvm::CheckedJniLines();
  // Read last, so that complaints raised by the disconnect count too.
  ok = Expect(complaints.empty(), "checked JNI reported misuse") && ok && !demo.failed;
  if (ok) {
    printf(
        "ok: libmarvossa demonstration (connect, subtitle and caption callbacks, PES delivery; -Xcheck:jni "
        "clean)\n");
    return 0;
  }
  printf("FAILED: libmarvossa demonstration\n");
  return 1;
}
