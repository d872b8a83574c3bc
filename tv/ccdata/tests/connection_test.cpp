// Message intake and output of the connection core, through the scripted
// transport; connection life and reaping.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "ccdataserver/ds_connection.h"
#include "ccdataserver/ds_reader.h"
#include "test_transport.h"
#include "torvane/testing/log_capture.h"
#include "torvane/testing/watchdog.h"

namespace {

using ccdata::testing::Control;
using ccdata::testing::Header;
using ccdata::testing::ScriptedTransport;
using torvane::testing::LogCapture;
using torvane::testing::Scaled;
using namespace std::chrono_literals;

// Steps the connection core by hand: bytes pushed into the transport are taken in by In, bytes put
// into the ring by Feed leave through Out, and what the core sends is read back with Written or
// Messages. A step returns 0 when done, DS_ERR_SOFT when there was nothing to do and DS_ERR_CLOSED
// when the connection has to end. Extra threads appear where a call must wait for more input or
// where connections and servers are really started. The Life tests count releases and look at the
// server's list to see who frees a connection, and when.
std::vector<uint8_t> Bytes(std::initializer_list<int> v) { return std::vector<uint8_t>(v.begin(), v.end()); }

// A connection on the scripted transport, active, without threads.
struct Scripted {
  // Leaves start null, so the tests themselves play the session's input and output threads. active
  // must be 1, because the intake waits for the rest of a split header only while it is set.
  Scripted() {
    conn = ds_connection_create();
    t.Attach(conn);
    conn->start = nullptr;
    __atomic_store_n(&conn->active, 1, __ATOMIC_RELEASE);
  }
  // Cleanup frees the buffers but keeps the record usable; stop comes last, and the record is not
  // touched after it. The transport is still alive here, since members are destroyed after this
  // body.
  ~Scripted() {
    ds_connection_cleanup(conn);
    ds_connection_stop(conn);
  }
  // Takes in one message per call, so a test calls it once for each message pushed.
  int In() { return ds_connection_manage_data_in(conn); }
  int Out() { return ds_connection_manage_data_out(conn); }
  ScriptedTransport t;
  ds_connection_s* conn;
};

TEST(Intake, SimpleAnswerIsByteExact) {
  Scripted s;
  s.t.Push(Control("src_unset"));
  ASSERT_EQ(s.In(), 0);
  // Magic "rsad", type 2, length 3, both in little-endian order, then "ok" with its NUL: 12 + 3 =
  // 15 bytes.
  EXPECT_EQ(s.t.Written(), Bytes({0x72, 0x73, 0x61, 0x64, 0x02, 0, 0, 0, 0x03, 0, 0, 0, 0x6f, 0x6b, 0x00}));
}

TEST(Intake, LengthsAndTypes) {
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    int result;
    std::vector<std::string> answers;  // response texts (NUL included)
    const char* log;
  };
  std::vector<uint8_t> long_ok = Control(std::string(1010, 'x'));  // 1011 payload bytes: read
  std::vector<uint8_t> long_ko = Control(std::string(1011, 'x'));  // 1012: read and dropped
  // The header announces 65536 bytes and resize appends exactly that many after it, so the intake
  // has a complete message to drain.
  std::vector<uint8_t> huge = Header(1, 65536);
  huge.resize(12 + 65536, 'h');
  std::vector<uint8_t> type7 = Header(7, 3);
  type7.insert(type7.end(), {'a', 'b', 0});
  // 1011 payload bytes are still processed. 1012 and 65536 are read, dropped and answered "ko",
  // and the connection goes on. -1 and 0x7fffffff end it without an answer.
  Case cases[] = {
      {"len 0", Header(1, 0), 0, {std::string("ko", 3)}, "failed to process control msg"},
      {"1011 bytes", long_ok, 0, {std::string("ko", 3)}, "failed to process control msg"},
      {"1012 bytes", long_ko, 0, {std::string("ko", 3)}, "msg too long[1012]"},
      {"65536 bytes", huge, 0, {std::string("ko", 3)}, "msg too long[65536]"},
      {"len -1", Header(1, -1), DS_ERR_CLOSED, {}, "invalid msg length[-1]"},
      {"len 0x7fffffff", Header(1, 0x7fffffff), DS_ERR_CLOSED, {}, "invalid msg length[2147483647]"},
      {"type 7", type7, 0, {}, "unknown msg type[7]"},
      {"response ignored", Header(2, 0), 0, {}, "recv(12)"},
      {"wrong magic accepted",
       [] {
         auto m = Control("help");
         m[0] = 'X';
         return m;
       }(),
       0,
       {},
       "cmd["},
      {"no NUL", Control("stat", false), 0, {}, "cmd["},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh capture per case keeps the log text of one case from satisfying the next.
    LogCapture log;
    Scripted s;
    s.t.Push(c.bytes);
    EXPECT_EQ(s.In(), c.result);
    auto msgs = s.t.Messages();
    // An empty list means that the answers are not examined, not that none was sent: "help" and
    // "stat" do get one.
    if (!c.answers.empty()) {
      ASSERT_EQ(msgs.size(), c.answers.size());
      EXPECT_EQ(msgs[0].type, 2);
      EXPECT_EQ(msgs[0].text(), c.answers[0]);
    }
    EXPECT_TRUE(log.Contains(c.log));
    EXPECT_TRUE(s.t.queue_empty());  // the whole message was consumed
  }
}

TEST(Intake, NextMessageAfterDroppedOnesIsAnswered) {
  Scripted s;
  // An unknown type gets no answer, the overlong message gets "ko" and the last one "ok", hence
  // two answers for three messages. If any dropped payload byte were left behind, the next header
  // would be read out of step.
  std::vector<uint8_t> type7 = Header(7, 2);
  type7.insert(type7.end(), {'z', 0});
  s.t.Push(type7);
  std::vector<uint8_t> too_long = Control(std::string(2000, 'y'));
  s.t.Push(too_long);
  s.t.Push(Control("src_unset"));
  for (int i = 0; i < 3; ++i) ASSERT_EQ(s.In(), 0);
  auto msgs = s.t.Messages();
  ASSERT_EQ(msgs.size(), 2u);
  EXPECT_EQ(msgs[0].text(), std::string("ko", 3));
  EXPECT_EQ(msgs[1].text(), std::string("ok", 3));
}

TEST(Intake, SplitHeaderIsContinuedWhileActive) {
  LogCapture log;
  Scripted s;
  std::vector<uint8_t> m = Control("src_unset");
  // 5 of the 12 header bytes: the magic and one byte of the type.
  s.t.Push(std::vector<uint8_t>(m.begin(), m.begin() + 5));
  // 99 marks a call that has not returned; it is none of the results expected from the intake.
  std::atomic<int> result{99};
  // The call blocks until the rest arrives, so it runs on its own thread while this one pushes the
  // pieces.
  std::thread in([&] { result = s.In(); });
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(result.load(), 99);  // still waiting for the rest; the connection stays
  EXPECT_FALSE(log.Contains("invalid msg"));
  s.t.Push(std::vector<uint8_t>(m.begin() + 5, m.begin() + 12));
  std::this_thread::sleep_for(20ms);
  s.t.Push(std::vector<uint8_t>(m.begin() + 12, m.end()));
  // Bounds the join, which would hang if the intake missed the end of the message.
  torvane::testing::Watchdog dog(10s, "split header");
  in.join();
  EXPECT_EQ(result.load(), 0);
  auto msgs = s.t.Messages();
  ASSERT_EQ(msgs.size(), 1u);
  EXPECT_EQ(msgs[0].text(), std::string("ok", 3));
}

TEST(Intake, PartialHeaderThenCloseIsLoggedOnce) {
  LogCapture log;
  Scripted s;
  s.t.Push(Bytes({'r', 's', 'a', 'd', 1}));
  s.t.Close();
  // The stream ends inside a header, so the 5 bytes are given up and the connection closes; the
  // log carries their number.
  EXPECT_EQ(s.In(), DS_ERR_CLOSED);
  EXPECT_TRUE(log.Contains("invalid msg, ignore. n[5]"));
}

TEST(Intake, PartialHeaderEndsWhenConnectionStops) {
  Scripted s;
  s.t.Push(Bytes({'r', 's', 'a', 'd', 1}));
  std::atomic<int> result{99};
  std::thread in([&] { result = s.In(); });
  std::this_thread::sleep_for(20ms);
  // Nothing more is pushed and the transport stays open, so clearing active is what has to end the
  // wait.
  __atomic_store_n(&s.conn->active, 0, __ATOMIC_RELEASE);
  torvane::testing::Watchdog dog(10s, "stop during header");
  in.join();
  EXPECT_EQ(result.load(), DS_ERR_CLOSED);
}

TEST(Intake, IdleReadIsSoft) {
  Scripted s;
  // No byte at all is an ordinary idle read, unlike a started header, which is waited for. After
  // Close the same empty read means the end.
  EXPECT_EQ(s.In(), DS_ERR_SOFT);
  s.t.Close();
  EXPECT_EQ(s.In(), DS_ERR_CLOSED);
}

TEST(Intake, FailedAnswerWriteEndsConnection) {
  Scripted s;
  s.t.FailWrites(true);
  s.t.Push(Control("help"));
  // The command itself was fine; an answer that cannot be sent is enough to close the connection.
  EXPECT_EQ(s.In(), DS_ERR_CLOSED);
}

// Output: fills the ring the way a device reader does.
void Feed(ds_connection_s* conn, const std::vector<uint8_t>& bytes, bool block) {
  // The bytes go to the ring first and are then announced with their size; the flag says whether
  // they must leave as one block or may be cut as a stream.
  ds_data_callback(bytes.data(), bytes.size(), conn);
  ds_data_ready(block ? 1 : 0, bytes.size(), conn);
}

TEST(Output, StreamLeavesInMessagesOfAtMost5248) {
  Scripted s;
  // The default ring has no room even for 4096 bytes (see OverflowEventsRepeatUntilRbEn), so it is
  // enlarged before 10000 are fed.
  s.t.Push(Control("rb_en 20000"));
  ASSERT_EQ(s.In(), 0);
  std::vector<uint8_t> data(10000);
  // The pattern repeats after 256 bytes, and 5248 = 20 * 256 + 128, so the second message starts
  // half a period off and swapped messages would not compare equal.
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7);
  Feed(s.conn, data, false);
  ASSERT_EQ(s.Out(), 0);
  ASSERT_EQ(s.Out(), 0);
  auto msgs = s.t.Messages();
  ASSERT_EQ(msgs.size(), 3u);  // the answer, then two data messages
  EXPECT_EQ(msgs[1].type, 0);
  EXPECT_EQ(msgs[1].payload.size(), 5248u);
  // 10000 - 5248 = 4752, the rest.
  EXPECT_EQ(msgs[2].payload.size(), 4752u);
  std::vector<uint8_t> joined = msgs[1].payload;
  joined.insert(joined.end(), msgs[2].payload.begin(), msgs[2].payload.end());
  EXPECT_EQ(joined, data);
  // Counts payload alone: neither the two 12-byte headers nor the answer to rb_en is included.
  EXPECT_EQ(__atomic_load_n(&s.conn->bytes_out, __ATOMIC_ACQUIRE), 10000u);
  EXPECT_EQ(s.Out(), 0);  // nothing left: no empty data message
  EXPECT_EQ(s.t.Messages().size(), 3u);
}

TEST(Output, NothingWrittenYetIsSoft) {
  Scripted s;
  EXPECT_EQ(s.Out(), DS_ERR_SOFT);
  // With the stop flag set, an empty ring is no longer "try again" but a finished step, still with
  // nothing sent.
  ds_rb_set_flag(&s.conn->rb, DS_RB_FLAG_STOP);
  EXPECT_EQ(s.Out(), 0);
  EXPECT_TRUE(s.t.Written().empty());
}

TEST(Output, OverflowEventsRepeatUntilRbEn) {
  Scripted s;
  // The very first unit does not fit the default ring: the event still goes out.
  Feed(s.conn, std::vector<uint8_t>(4096, 1), false);
  // One event leaves per call, and sending it does not clear the overflow.
  for (int i = 0; i < 3; ++i) ASSERT_EQ(s.Out(), 0);
  auto msgs = s.t.Messages();
  ASSERT_EQ(msgs.size(), 3u);
  for (const auto& m : msgs) {
    EXPECT_EQ(m.type, 3);
    EXPECT_EQ(m.text(), std::string("rb_overflow", 12));
  }
  // A new ring size ends the overflow state. The list then holds 3 events, the "ok" and the data
  // message, 5 in all.
  s.t.Push(Control("rb_en 8192"));
  ASSERT_EQ(s.In(), 0);
  Feed(s.conn, std::vector<uint8_t>(100, 2), false);
  ASSERT_EQ(s.Out(), 0);
  msgs = s.t.Messages();
  ASSERT_EQ(msgs.size(), 5u);
  EXPECT_EQ(msgs[3].text(), std::string("ok", 3));
  EXPECT_EQ(msgs[4].type, 0);
  EXPECT_EQ(msgs[4].payload, std::vector<uint8_t>(100, 2));
}

TEST(Output, BlocksKeepTheirSizes) {
  Scripted s;
  s.t.Push(Control("rb_en 20000"));
  ASSERT_EQ(s.In(), 0);
  // Neighbouring small blocks must not be merged, and 5680, the largest block allowed, must not be
  // cut although it exceeds the 5248 of a stream message.
  std::vector<size_t> sizes = {52, 72 + 9, 52, 5680};
  // Filled with the size's low byte: 52, 81, 52 and, for 5680, 48, so a block mixed with its
  // neighbour shows in the contents as well.
  for (size_t n : sizes) Feed(s.conn, std::vector<uint8_t>(n, static_cast<uint8_t>(n)), true);
  for (size_t i = 0; i < sizes.size(); ++i) ASSERT_EQ(s.Out(), 0);
  auto msgs = s.t.Messages();
  ASSERT_EQ(msgs.size(), 1 + sizes.size());
  for (size_t i = 0; i < sizes.size(); ++i) {
    EXPECT_EQ(msgs[1 + i].payload, std::vector<uint8_t>(sizes[i], static_cast<uint8_t>(sizes[i])));
  }
}

TEST(Output, OversizedBlockEndsConnection) {
  LogCapture log;
  Scripted s;
  s.t.Push(Control("rb_en 20000"));
  ASSERT_EQ(s.In(), 0);
  // 6000 bytes fit the ring of 20000, so the output buffer's limit is what fails; a block is never
  // split to get through.
  Feed(s.conn, std::vector<uint8_t>(6000, 3), true);
  EXPECT_EQ(s.Out(), DS_ERR_CLOSED);
  EXPECT_TRUE(log.Contains("DS_CONN_BUF_MAX_SIZE(5680) is not suitable for block mode, meet(6000)"));
}

TEST(Output, FailedWriteEndsConnection) {
  Scripted s;
  Feed(s.conn, std::vector<uint8_t>(10, 1), false);
  s.t.FailWrites(true);
  EXPECT_EQ(s.Out(), DS_ERR_CLOSED);
}

TEST(Life, StartFailureReleasesTheConnection) {
  LogCapture log;
  ds_server_s server;
  ccdata::testing::InitServer(&server);
  ScriptedTransport t;
  ds_connection_s* conn = ds_connection_create();
  t.Attach(conn);
  t.FailStart(11);
  conn->fd = 42;
  // The thread error comes back unchanged, and by then the connection is deinitialised and out of
  // the list. The record is gone too, so no ds_connection_stop follows.
  EXPECT_EQ(ds_connection_start(&server, conn, nullptr), 11);
  EXPECT_EQ(t.deinits(), 1);
  EXPECT_TRUE(log.Contains("connection fd[42], failed to start session due to thread failure, err(11)"));
  // The list is circular: it is empty when the head points to itself.
  EXPECT_TRUE(server.conns.next == &server.conns);
}

TEST(Life, InitFailureLeavesTheRecordToTheCaller) {
  ds_connection_s* conn = ds_connection_create();
  conn->init = [](ds_connection_s*, void*) { return -5; };
  // Whatever code init gives, here -5, the caller sees -1. The null server shows that a failed
  // init returns before the server is used.
  EXPECT_EQ(ds_connection_start(nullptr, conn, nullptr), -1);
  // Here the caller still owns the record and has to release it, unlike after a thread failure.
  ds_connection_stop(conn);
}

TEST(Life, CleanupTwiceReleasesOnce) {
  Scripted s;
  Feed(s.conn, std::vector<uint8_t>(10, 1), false);
  // Sending once makes the output buffer exist, so that there is something to release.
  ASSERT_EQ(s.Out(), 0);
  EXPECT_NE(s.conn->out_buf, nullptr);
  EXPECT_EQ(ds_connection_cleanup(s.conn), 0);
  EXPECT_EQ(s.conn->out_buf, nullptr);
  EXPECT_EQ(s.conn->rb.buf, nullptr);
  EXPECT_EQ(__atomic_load_n(&s.conn->active, __ATOMIC_ACQUIRE), 0);
  // The second call finds the pointers null and does nothing more; the destructor of Scripted adds
  // a third.
  EXPECT_EQ(ds_connection_cleanup(s.conn), 0);
}

TEST(Life, ReapingTakesOnlyEndedConnections) {
  ds_server_s server;
  ccdata::testing::InitServer(&server);
  ScriptedTransport t[3];
  ds_connection_s* conns[3];
  for (int i = 0; i < 3; ++i) {
    conns[i] = ds_connection_create();
    t[i].Attach(conns[i]);
    ASSERT_EQ(ds_connection_start(&server, conns[i], nullptr), 0);
    EXPECT_EQ(__atomic_load_n(&conns[i]->active, __ATOMIC_ACQUIRE), 1);
  }
  __atomic_store_n(&conns[1]->active, 0, __ATOMIC_RELEASE);
  // A stop joins threads that may be waiting for the list lock ("stat" on
  // another connection): reaping must not hold it while stopping.
  static ds_connection_s* other;
  // Static, because a lambda used as a plain function pointer cannot capture.
  other = conns[0];
  conns[1]->stop = [](ds_connection_s*) {
    char answer[1024];
    // The length 5 counts the NUL of "stat".
    process_control_msg(other, "stat", 5, answer, sizeof(answer));
  };
  torvane::testing::Watchdog dog(10s, "reaping");
  // With 0 just the connections no longer active are taken; with 1, further down, the active ones
  // go as well.
  EXPECT_EQ(ds_server_cleanup_connections(&server, 0), 0);
  EXPECT_EQ(t[1].deinits(), 1);
  EXPECT_EQ(t[0].deinits() + t[2].deinits(), 0);
  // The neighbours must be linked to each other again: conns[0] is followed by conns[2]. conns[1]
  // is released by now and must not be read.
  EXPECT_EQ(server.conns.next, &conns[0]->link);
  EXPECT_EQ(conns[0]->link.next, &conns[2]->link);
  EXPECT_EQ(ds_server_cleanup_connections(&server, 1), 0);
  EXPECT_EQ(t[0].deinits() + t[2].deinits(), 2);
  EXPECT_TRUE(server.conns.next == &server.conns);
}

TEST(Life, ServerStartAndStop) {
  LogCapture log;
  ds_server_s server = {};
  static std::atomic<int> inits{0}, stops{0}, deinits{0};
  // 7 and 8 are plain numbers that this init merely stores; the checks below see them arrive in
  // the right order.
  server.init = [](ds_server_s* s, int l, int w) {
    s->listen_fd = l;
    s->wake_fd = w;
    ++inits;
    return 0;
  };
  server.stop = [](ds_server_s*) { ++stops; };
  server.deinit = [](ds_server_s*) { ++deinits; };
  // Ends when running is cleared, so the stop call has to clear it before joining this thread;
  // otherwise the watchdog would expire.
  auto idle = [](void* arg) -> void* {
    auto* s = static_cast<ds_server_s*>(arg);
    while (__atomic_load_n(&s->running, __ATOMIC_ACQUIRE)) std::this_thread::sleep_for(1ms);
    return nullptr;
  };
  ASSERT_EQ(ds_server_start(&server, 7, 8, idle), 0);
  EXPECT_EQ(server.listen_fd, 7);
  EXPECT_EQ(server.wake_fd, 8);
  torvane::testing::Watchdog dog(10s, "server stop");
  EXPECT_EQ(ds_server_stop(&server), 0);
  // One run of each hook gives 1 + 1 + 1 = 3; a hook run twice would make it 4.
  EXPECT_EQ(inits.load() + stops.load() + deinits.load(), 3);
  EXPECT_TRUE(log.Contains("server stopping..."));
  EXPECT_TRUE(log.Contains("server stopped."));
}

}  // namespace
