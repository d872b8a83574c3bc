// libmarvossa in a real JVM under -Xcheck:jni: registration, natives,
// notifications of the DTV client library and the transport-stream listener.
// Each case runs in a process of its own.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <thread>

#include "bridge_fixture.h"
#include "ts_builder.h"

namespace torvane::dtvjni::testing {
namespace {

namespace server = torvane::dtvkit;
using ::testing::HasSubstr;
using torvane::testing::Scaled;
using torvane::testing::WaitUntil;

// Packs the flags word that DecideSubtitle takes apart. Nothing is masked, so value must stay
// below 2^20 and kind below 64 or they spill into the neighbouring bits. Flags(0x12345, 10, true,
// true) is 0x0CA12345.
int32_t Flags(int value, int kind, bool payload, bool extended) {
  return static_cast<int32_t>(static_cast<uint32_t>(value) | (static_cast<uint32_t>(kind) << 20) |
                              (payload ? 1u << 26 : 0) | (extended ? 1u << 27 : 0));
}

// A subtitle message; `region` is copied into shared memory of `mem_size`
// bytes (-1: the region's own size; 0 or less: no memory at all).
parcel_s Subtitle(std::vector<int32_t> ints, const std::string& region = "", int64_t mem_size = -1) {
  parcel_s p;
  p.msgType = 1;
  p.bodyInt = std::move(ints);
  p.mem_size = mem_size == -1 ? static_cast<int64_t>(region.size()) : mem_size;
  // The shared memory has the region's real size even when mem_size claims more; the row with 4096
  // bytes relies on that difference.
  if (!region.empty()) p.mem_fd = server::MakeSharedMemory(region.data(), region.size(), region.size());
  return p;
}

// Four bytes per pixel in host byte order, so 0x11223344 comes back as the same int in the Java
// record.
std::string Pixels(std::initializer_list<uint32_t> pixels) {
  std::string out;
  for (uint32_t p : pixels) out.append(reinterpret_cast<const char*>(&p), 4);
  return out;
}

parcel_s DvbEvent(std::vector<std::string> strings, std::vector<int32_t> ints) {
  parcel_s p;
  p.msgType = 0;
  p.bodyString = std::move(strings);
  p.bodyInt = std::move(ints);
  return p;
}

// Two lowercase digits per byte, the form in which byte arrays appear in the records: 0xEE becomes
// "ee".
std::string Hex(const Bytes& b) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (uint8_t x : b) out += {digits[x >> 4], digits[x & 15]};
  return out;
}

class Bridge : public BridgeTest {};

// Each row sends one message and checks both the Java call and the log. The rows cover the
// branches of DecideSubtitle, plus messages the bridge turns down for their memory size or their
// number of integers. All rows share one connection, so they also show that a dropped message does
// not disturb the next.
TEST_F(Bridge, SubtitleTable) {
  Connect(256);
  // 74565 in decimal, which is how the expected records show it.
  const int v = 0x12345;
  struct Case {
    const char* what;
    parcel_s message;
    const char* record;  // "name(args)", or "" for none
    const char* line;    // a log line expected, or ""
  } cases[] = {
      {"bitmap", Subtitle({2, 1, 7, 8, 9, Flags(v, 0, false, false)}, Pixels({0x11223344, 0x55667788})),
       "notifySubtitleCallback(2,1,7,8,9,74565,[11223344 55667788])", "SUBB 2  size :8"},
      {"width 0: no region", Subtitle({0, 5, 7, 8, 9, Flags(v, 0, false, false)}),
       "notifySubtitleCallback(0,5,7,8,9,74565,null)", ""},
      {"region of size 0", Subtitle({2, 2, 7, 8, 9, Flags(v, 0, false, false)}, "", 0), "",
       "Invalid memory size: 0, required:16"},
      {"region too small", Subtitle({4, 4, 7, 8, 9, Flags(v, 0, false, false)}, Pixels({1, 2})), "",
       "bitmap larger than its region"},
      {"negative width", Subtitle({-1, 2, 7, 8, 9, Flags(v, 0, false, false)}, Pixels({1, 2})), "",
       "negative bitmap size"},
      {"region shorter than its size",
       Subtitle({2, 1, 7, 8, 9, Flags(v, 0, false, false)}, Pixels({5, 6}), 4096),
       "notifySubtitleCallback(2,1,7,8,9,74565,[5 6])", "holds only 8: cut"},
      {"caption kind 10", Subtitle({1, 1, 0, 0, 0, Flags(v, 10, true, true)}, std::string("hello\0junk", 10)),
       "notifyCCSubtitleCallbackEx(true,\"hello\",10)", ""},
      {"caption kind 12 without payload", Subtitle({1, 1, 0, 0, 0, Flags(v, 12, false, true)}, "text"),
       "notifyCCSubtitleCallbackEx(false,null,12)", ""},
      {"caption without NUL", Subtitle({1, 1, 0, 0, 0, Flags(v, 10, true, true)}, "abc"),
       "notifyCCSubtitleCallbackEx(true,\"abc\",10)", "without NUL"},
      {"caption not UTF-8",
       Subtitle({1, 1, 0, 0, 0, Flags(v, 10, true, true)}, std::string("\xff\xc3ok\xf0\x9f\x98\x80\0", 9)),
       "notifyCCSubtitleCallbackEx(true,\"\\ufffd\\ufffdok\\ud83d\\ude00\",10)", ""},
      {"extended bitmap", Subtitle({1, 1, 7, 8, 9, Flags(v, 5, true, true)}, Pixels({0xCAFE})),
       "notifySubtitleCallbackEx(5,1,1,7,8,9,74565,[cafe])", ""},
      {"kind 5, width 3, height 0", Subtitle({3, 0, 7, 8, 9, Flags(v, 5, false, true)}),
       "notifySubtitleCallbackEx(5,0,0,0,0,9999,74565,null)", ""},
      {"kind 0, width 0, height 7", Subtitle({0, 7, 7, 8, 9, Flags(v, 0, false, true)}),
       "notifyMixVideoEventCallback(7)", ""},
      {"five integers", Subtitle({1, 1, 0, 0, 0}), "", "5 integers (6 needed)"},
  };
  // Not const, because each message is moved out of its row.
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Without this, a line logged by an earlier row could satisfy the check of a later one.
    log.Clear();
    server::Notify(std::move(c.message));
    std::vector<Record> got = Deliver();
    // An empty record means the message must be dropped. The failure text may use got[0], since it
    // is built only when a record did arrive.
    if (*c.record == '\0') {
      EXPECT_TRUE(got.empty()) << got[0].name << "(" << got[0].args << ")";
    } else {
      ASSERT_EQ(got.size(), 1u);
      EXPECT_EQ(got[0].name + "(" + got[0].args + ")", c.record);
    }
    if (*c.line != '\0') {
      EXPECT_TRUE(log.Contains(c.line)) << c.line;
    }
  }
}

TEST_F(Bridge, DvbEventsAndServerStatesReachJavaOnDetachedForeignThreads) {
  Connect(256);
  server::Notify(DvbEvent({"Dvb.event", "caf\xc3\xa9\xff"}, {42}));
  server::Notify(DvbEvent({"only one string"}, {1}));
  server::NotifyServerState(3);
  parcel_s other;
  other.msgType = 2;
  server::Notify(other);
  std::vector<Record> got = Deliver();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].name + "(" + got[0].args + ")",
            "notifyDvbCallback(\"Dvb.event\",\"caf\\u00e9\\ufffd\",42)");
  EXPECT_EQ(got[1].name + "(" + got[1].args + ")", "notifyServerStateCallback(3)");
  EXPECT_TRUE(log.Contains("1 strings and 1 integers"));
  EXPECT_TRUE(log.Contains("notify msgType = 2  this:"));
  // Each callback attached the library's thread for itself alone.
  EXPECT_NE(got[0].thread, got[1].thread);
  // Starts as JNI_OK, so the final check fails if the task never runs.
  std::atomic<jint> state{JNI_OK};
  // GetEnv has to run on the library's own thread, since it reports on the calling thread.
  // JNI_EDETACHED there shows that the earlier callbacks did not leave the thread attached.
  server::RunOnNotifyThread([&] {
    JNIEnv* e = nullptr;
    state = Jvm::vm()->GetEnv(reinterpret_cast<void**>(&e), JNI_VERSION_1_4);
  });
  // The task writes to a local variable by reference, so it has to finish before the value is
  // read.
  ASSERT_TRUE(server::WaitIdle(Scaled(std::chrono::seconds(10))));
  EXPECT_EQ(state.load(), JNI_EDETACHED);
}

// Runs through three phases: listening but not connected, connected, and disconnected again. Only
// the state sent in the middle phase may reach Java.
TEST_F(Bridge, NotificationsBeforeConnectAndAfterDisconnectAreDropped) {
  Request(u"Dvb.start", u"[]");  // the client exists and listens; Java is not connected
  server::Notify(DvbEvent({"a", "b"}, {1}));
  server::NotifyServerState(1);
  EXPECT_TRUE(Deliver().empty());
  EXPECT_TRUE(log.Contains("notify gJNIReady false"));
  Connect(256);
  server::NotifyServerState(2);
  EXPECT_EQ(Deliver().size(), 1u);
  Disconnect();
  // The first phase logged the same line, so the last check would pass without a new one.
  log.Clear();
  server::Notify(DvbEvent({"a", "b"}, {1}));
  server::NotifyServerState(3);
  EXPECT_TRUE(Deliver().empty());
  EXPECT_TRUE(log.Contains("notify gJNIReady false"));
}

// SetRegion(3) is called twice: before the first request it sends nothing, afterwards it reaches
// the server. Together with Dvb.getChannel that makes the two requests expected at the end.
TEST_F(Bridge, RequestsRegionAndIsdbt) {
  EXPECT_TRUE(IsdbtSupport());
  SetRegion(3);  // no client yet: nothing is sent
  EXPECT_TRUE(server::Requests().empty());
  server::SetAnswer("Dvb.getChannel", "{\"name\":\"caf\xc3\xa9\"}");
  // U+1F600 is the surrogate pair d83d de00 in a Java string. JNI's modified UTF-8 would encode it
  // as two three-byte sequences, whereas the server must get the four bytes f0 9f 98 80.
  EXPECT_EQ(Request(u"Dvb.getChannel", u"[\"\U0001F600\"]"), "{\"name\":\"caf\xc3\xa9\"}");
  EXPECT_TRUE(log.Contains("dtvkitJni is null"));
  SetRegion(3);
  bool threw = false;
  EXPECT_EQ(Request(nullptr, u"[]", &threw), "<null>");
  EXPECT_TRUE(threw);
  EXPECT_EQ(Request(u"Dvb.x", nullptr, &threw), "<null>");
  EXPECT_TRUE(threw);
  auto requests = server::Requests();
  ASSERT_EQ(requests.size(), 2u);  // the null ones never reach the client
  // A supplementary character reaches the server as standard UTF-8.
  EXPECT_EQ(requests[0],
            std::make_pair(std::string("Dvb.getChannel"), std::string("[\"\xf0\x9f\x98\x80\"]")));
  EXPECT_EQ(requests[1], std::make_pair(std::string("Dvb.setTeletextRegionId"), std::string("[3]")));
}

TEST_F(Bridge, SingletonOutlivesTheLibrarysListenerReference) {
  Connect(256);
  server::ForgetListeners();  // the client library drops its shared pointer
  server::SetAnswer("Dvb.ping", "pong");
  EXPECT_EQ(Request(u"Dvb.ping", u"[]"), "pong");  // the singleton is still whole
}

// A request without a client answers with an empty string, not null. Connect still starts the
// listener thread, which finds no usable event flag and ends.
TEST_F(Bridge, WithoutServerRequestsAnswerEmpty) {
  server::SetReachable(false);
  EXPECT_EQ(Request(u"Dvb.getChannel", u"[]"), "");
  EXPECT_TRUE(log.Contains("request Dvb.getChannel: no DTV server client"));
  Connect(256);
  // The listener thread writes this line in its own time, so the test waits for it instead of
  // looking once.
  EXPECT_TRUE(log.WaitFor("get fwAddr null", Scaled(std::chrono::seconds(10))));
  EXPECT_TRUE(server::Requests().empty());
}

// The callback that throws still leaves its record, hence two records. The state callback after it
// shows that delivery goes on once the exception is cleared.
TEST_F(Bridge, ExceptionsOfCallbacksAreClearedAndLogged) {
  Connect(256);
  SetStatic("throwIn", "notifyDvbCallback");
  server::Notify(DvbEvent({"a", "b"}, {1}));
  server::NotifyServerState(5);
  std::vector<Record> got = Deliver();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[1].name, "notifyServerStateCallback");
  EXPECT_TRUE(log.Contains("notifyDvbCallback: Java exception cleared"));
}

// Java disconnects while the bridge is still inside the callback. If the bridge held a lock across
// the call that disconnecting also needs, this case could hang. The later Connect shows that the
// bridge can be used again.
TEST_F(Bridge, ACallbackMayDisconnect) {
  Connect(256);
  SetStatic("disconnectIn", "notifyServerStateCallback");
  server::NotifyServerState(1);
  server::NotifyServerState(2);  // after the disconnect: dropped
  std::vector<Record> got = Deliver();
  ASSERT_EQ(got.size(), 1u);
  Connect(256);
  server::NotifyServerState(3);
  EXPECT_EQ(Deliver().size(), 1u);
}

// A request to switch off is logged with its 0, yet the switch still reads 1. The two calls
// together write just one line with gPidListenerEnabled.
TEST_F(Bridge, ListenerSwitchStaysOn) {
  EnableListener(true);
  EnableListener(false);
  // A native runs on the Java thread that calls it, here the test's own, so the log must show this
  // kernel thread id.
  const std::string tid = std::to_string(syscall(SYS_gettid));
  EXPECT_TRUE(log.Contains("enablePidListener tid (" + tid + "), enable (0)"));
  EXPECT_TRUE(log.Contains("enablePidListener tid (" + tid + "), gPidListenerEnabled (1)"));
  int enabled_lines = 0;
  for (const auto& l : log.Lines())
    enabled_lines += l.message.find("gPidListenerEnabled") != std::string::npos;
  EXPECT_EQ(enabled_lines, 1);
}

// Loading with a glue class that lacks a native or a callback.
class BrokenGlue : public BridgeTest {
 protected:
  // SetUp then stops after finding the class, and TearDown skips Disconnect, whose native may not
  // be bound.
  bool LoadBridge() const override { return false; }
};

class MissingNative : public BrokenGlue {
  const char* Jar() const override { return DTVJNI_MISSING_NATIVE_JAR; }
};
// Load returns the error text, and an empty string would mean success. RegisterNatives raises
// NoSuchMethodError when the class does not declare a method it is given.
TEST_F(MissingNative, LoadFailsCleanly) {
  EXPECT_THAT(Load(DTVJNI_BRIDGE_LIBRARY), HasSubstr("NoSuchMethodError"));
  EXPECT_TRUE(log.Contains("RegisterNatives failed for 'org/zentavolic/dtvkit/DtvkitGlueClient'"));
  EXPECT_TRUE(log.Contains("Can't register DtvkitGlueClient"));
}

class MissingCallback : public BrokenGlue {
  const char* Jar() const override { return DTVJNI_MISSING_CALLBACK_JAR; }
};
TEST_F(MissingCallback, LoadFailsCleanlyAndLeavesNoNativeBound) {
  EXPECT_THAT(Load(DTVJNI_BRIDGE_LIBRARY), HasSubstr("NoSuchMethodError"));
  EXPECT_TRUE(log.Contains("callback notifyPesFilterData (II[B)V missing"));
  auto probe =
      static_cast<jstring>(env->CallStaticObjectMethod(glue_class, Static("probe", "()Ljava/lang/String;")));
  Check("probe");
  const char* chars = env->GetStringUTFChars(probe, nullptr);
  // Java throws this error when a native method without a binding is called. A failed callback
  // lookup must therefore leave the natives unregistered, even though the class declares them all.
  EXPECT_STREQ(chars, "java.lang.UnsatisfiedLinkError");
  env->ReleaseStringUTFChars(probe, chars);
}

// The listener, fed through the stand-in server's queue.
class Listener : public BridgeTest {
 protected:
  void SetUp() override {
    BridgeTest::SetUp();
    // A skip or fatal failure in the base SetUp returns only from that function, so it has to be
    // checked again here.
    if (IsSkipped() || HasFatalFailure()) return;
    // Room for 32 packets, 6016 bytes. The queue must exist before Connect, because pid_run
    // fetches its descriptor once, when the thread starts.
    ASSERT_TRUE(server::CreateQueue(188 * 32));
  }
  void Write(const Bytes& packets) {
    ASSERT_TRUE(server::WritePackets(packets.data(), packets.size(), Scaled(std::chrono::seconds(10))));
  }
};

// One write carries a PES for the filter followed by a packet of another PID, so a single pass
// shows both routes and their order. PID 0x181 appears as 385 in the record. The PES is delivered
// without a following unit start because its declared length is reached.
TEST_F(Listener, PacketsRouteToFiltersOrTheJavaBuffer) {
  Connect(256);
  EnableListener(true);
  EXPECT_EQ(CreateFilter(0x181), 0x181);
  TsPacket unfiltered;
  unfiltered.pid = 0x100;
  unfiltered.data = {1, 2, 3};
  Bytes packet = MakePacket(unfiltered);
  int cc = 0;
  Bytes pes = MakePes(20);
  Bytes stream = Packetize(0x181, pes, &cc);
  Append(&stream, packet);
  Write(stream);
  std::vector<Record> got = TakeRecords(2);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].name + "(" + got[0].args + ")",
            "notifyPesFilterData(385," + std::to_string(pes.size()) + "," + Hex(pes) + ")");
  // The Java buffer: zeroed to its capacity, then the packet at its start.
  Bytes expected = packet;
  expected.resize(256, 0);
  EXPECT_EQ(got[1].name + "(" + got[1].args + ")", "notifyPidFilterData(" + Hex(expected) + ")");
  // The listener thread is attached for each callback alone.
  EXPECT_NE(got[0].thread, got[1].thread);
  EXPECT_TRUE(log.Contains("Enter pid_run"));
}

// A packet of 188 bytes does not fit into 100, and it must not be copied in part. The buffer's
// 0xEE fill has to survive, which also shows that it was not zeroed first.
TEST_F(Listener, SmallJavaBufferStaysAsItWasAndJavaIsStillCalled) {
  Connect(100);
  EnableListener(true);
  Write(MakePacket(TsPacket{}));
  std::vector<Record> got = TakeRecords(1);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].args, Hex(Bytes(100, 0xEE)));
  EXPECT_TRUE(log.Contains("Callback overflow len 188"));
}

TEST_F(Listener, NothingIsReadWhileDisabled) {
  Connect(256);
  Write(MakePacket(TsPacket{}));
  // A check that nothing happens has to spend its whole wait. At 2.5 seconds it outlasts two of
  // the listener's one-second sleeps, so a loop that ignored the switch would have emptied the
  // queue by then.
  EXPECT_FALSE(
      WaitUntil([] { return server::QueueAvailableToRead() == 0; }, std::chrono::milliseconds(2500)));
  EXPECT_EQ(TakeRecords().size(), 0u);
  EnableListener(true);
  // The packet stayed in the queue and is delivered once the listener is enabled.
  EXPECT_EQ(TakeRecords(1).size(), 1u);
}

// Needs no Connect: these natives work on the filter table alone, which is created on first use.
TEST_F(Listener, FilterTableNatives) {
  EXPECT_EQ(CreateFilter(100), 100);
  // 65535 is kFilterExists. A PID has 13 bits and ends at 8191, so the value cannot be mistaken
  // for one.
  EXPECT_EQ(CreateFilter(100), 65535);
  EXPECT_TRUE(DestroyFilter(100));
  EXPECT_FALSE(DestroyFilter(100));
  EXPECT_TRUE(log.Contains("PES Filter PID: 100, not create"));
}

// Destroy runs on the listener thread while Feed is still parsing for the same filter. It takes
// only the table's lock, which Feed has already released, and Feed's own reference keeps the entry
// alive until it returns. The next packet of that PID then finds no filter.
TEST_F(Listener, DestroyFromInsideTheFilterCallback) {
  Connect(256);
  EnableListener(true);
  SetStatic("destroyFilterInCallback", true);
  ASSERT_EQ(CreateFilter(0x181), 0x181);
  int cc = 0;
  Bytes stream = Packetize(0x181, MakePes(20), &cc);
  Append(&stream, Packetize(0x181, MakePes(30), &cc));  // after the destroy: to the Java buffer
  Write(stream);
  std::vector<Record> got = TakeRecords(2);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].name, "notifyPesFilterData");
  EXPECT_EQ(got[1].name, "notifyPidFilterData");
  EXPECT_EQ(CreateFilter(0x181), 0x181);  // the entry went at once
}

TEST_F(Listener, RepeatedConnectRunsOneListenerAndUsesTheNewGlue) {
  Connect(256);
  Connect(300);
  EnableListener(true);
  Write(MakePacket(TsPacket{}));
  std::vector<Record> got = TakeRecords(1);
  ASSERT_EQ(got.size(), 1u);
  // 300 bytes at two hex digits each; the first buffer of 256 would give 512.
  EXPECT_EQ(got[0].args.size(), 600u);  // the second connect's buffer
  int listeners = 0;
  // pid_run logs this once on entry, so the count is the number of threads started.
  for (const auto& l : log.Lines()) listeners += l.message == "Enter pid_run";
  EXPECT_EQ(listeners, 1);
}

TEST_F(Listener, ListenerThatEndedAtSetUpStartsAgain) {
  server::BreakQueueDescriptor(true);
  Connect(256);
  // pid_run calls ListenerEnded before it logs this line. Once the line is seen, the second
  // Connect is free to start a new thread.
  ASSERT_TRUE(log.WaitFor("get fwAddr null", Scaled(std::chrono::seconds(10))));
  server::BreakQueueDescriptor(false);
  Connect(256);
  EnableListener(true);
  Write(MakePacket(TsPacket{}));
  EXPECT_EQ(TakeRecords(1).size(), 1u);
  // One descriptor is fetched per thread start: the broken one and the good one.
  EXPECT_EQ(server::GetQueueCalls(), 2);
}

// Notifications and packets flowing while a Java thread connects and
// disconnects and a callback disconnects too; bounded by counts.
TEST_F(Listener, StressWhileJavaConnectsAndDisconnects) {
  Connect(256);
  EnableListener(true);
  ASSERT_EQ(CreateFilter(0x181), 0x181);
  SetStatic("disconnectIn", "notifyMixVideoEventCallback");
  jobject churn =
      env->CallStaticObjectMethod(glue_class, Static("churn", "(II)Ljava/lang/Thread;"), 200, 256);
  Check("churn");
  std::atomic<bool> writing{true};
  std::thread writer([&] {
    int cc = 0;
    // Every pass sends the same bytes: a PES for the filter, then a packet for the Java buffer.
    // The counter jumps back at each repeat, which the filter takes as a gap, and the unit start
    // brings it back into sync.
    Bytes stream = Packetize(0x181, MakePes(300), &cc);
    Append(&stream, MakePacket(TsPacket{}));
    for (int i = 0; i < 200 && writing; ++i) {
      // Gives up when the queue stays full for the scaled two seconds, so the thread ends even if
      // nobody reads.
      if (!server::WritePackets(stream.data(), stream.size(), Scaled(std::chrono::seconds(2)))) break;
    }
  });
  for (int i = 0; i < 300; ++i) {
    server::Notify(DvbEvent({"e", "d"}, {i}));
    server::Notify(Subtitle({2, 1, 0, 0, 0, Flags(i, 0, false, false)}, Pixels({1, 2})));
    // Kind 0 and width 0 make this a kMixVideoEvent, the callback in which Java disconnects. With
    // i from 0 to 299 it is sent 6 times.
    if (i % 50 == 0) server::Notify(Subtitle({0, 7, 0, 0, 0, Flags(0, 0, false, true)}));
    server::NotifyServerState(i);
  }
  env->CallVoidMethod(churn, env->GetMethodID(env->GetObjectClass(churn), "join", "()V"));
  Check("join");
  ASSERT_TRUE(server::WaitIdle(Scaled(std::chrono::seconds(60))));
  writing = false;
  writer.join();
  // The number of records depends on timing and is not checked. The case passes when nothing
  // crashes or hangs and TearDown finds no checked-JNI complaint.
  TakeRecords();
  SUCCEED();
}

}  // namespace
}  // namespace torvane::dtvjni::testing
