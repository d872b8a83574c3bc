// Device readers against the device models, and the mended races between
// readers, commands and the connection's end.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#include "ccdataserver/ds_connection.h"
#include "ccdataserver/ds_reader.h"
#include "device_models.h"
#include "test_transport.h"
#include "torvane/testing/log_capture.h"
#include "torvane/testing/temp_root.h"
#include "torvane/testing/watchdog.h"

namespace {

using ccdata::testing::Installed;
using ccdata::testing::MediaproxyModel;
using ccdata::testing::SocketpairConnection;
using ccdata::testing::UserdataModel;
using ccdata::testing::VbiModel;
using ccdata::testing::WireMessage;
using torvane::testing::LogCapture;
using torvane::testing::Scaled;
using torvane::testing::WaitUntil;
using namespace std::chrono_literals;

// A connection record fed directly by readers (no transport).
struct Sink {
  Sink() { conn = ds_connection_create(); }
  ~Sink() {
    // Clean-up goes first: it detaches the reader named in conn->dev while the record is still
    // whole.
    ds_connection_cleanup(conn);
    ds_connection_stop(conn);
  }
  // Names the device as "src_set" does, so the clean-up detaches.
  int Attach(const char* path, const char* params = "") {
    // Only the latest path is kept. A test that attaches one Sink to a second device has to detach
    // the first by hand.
    snprintf(conn->dev, sizeof(conn->dev), "%s", path);
    return ds_reader_start(path, params, &ds_data_fn, conn);
  }
  // Path, callback and connection must match those given to Attach. conn->dev keeps its text, so
  // the destructor's clean-up can name a device that was already left.
  int Detach(const char* path) { return ds_reader_stop(path, &ds_data_fn, conn); }
  // Takes the queued sizes out and leaves the bytes in the ring for Bytes(). A second call returns
  // only what was queued since.
  std::vector<int32_t> Blocks() {
    std::vector<int32_t> out;
    int32_t size;
    while (ds_rb_dequeue_block(&conn->rb, &size) == 0) out.push_back(size);
    return out;
  }
  // The blocks once there are at least n: a reader writes a block's bytes
  // into the ring before it queues the block's size.
  std::vector<int32_t> WaitBlocks(size_t n) {
    std::vector<int32_t> out;
    // The result is ignored on purpose: after a timeout the caller gets the short list, and its
    // comparison shows what is missing.
    WaitUntil(
        [&] {
          // Blocks() empties the queue, so sizes from earlier polls have to be collected here.
          for (int32_t size : Blocks()) out.push_back(size);
          return out.size() >= n;
        },
        5s);
    return out;
  }
  std::vector<uint8_t> Bytes(int n) {
    std::vector<uint8_t> b(n);
    // Shrinks to the count really read, so a test can ask for more than it expects and catch
    // surplus bytes: 200 asked, 104 returned.
    b.resize(ds_rb_read(&conn->rb, b.data(), n));
    return b;
  }
  ds_connection_s* conn;
};

// The real "/dev/random" under the test's path root.
bool LinkRealRandom(const torvane::testing::TempRoot& root) {
  // symlink() does not create the parent directory.
  torvane::testing::MakeDirs(root.path() + "/dev");
  return symlink("/dev/random", root.Map("/dev/random").c_str()) == 0;
}

// Byte i is i * 31 + seed, cut to 8 bits: seed 1 gives 1, 32, 63. As 31 is odd, the values repeat
// only after 256 bytes, so a shifted or misplaced piece shows up in a comparison.
std::vector<uint8_t> Pattern(size_t n, int seed) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(i * 31 + seed);
  return v;
}

std::vector<unsigned long> Numbers(const std::vector<ccdata::testing::Request>& reqs) {
  std::vector<unsigned long> out;
  for (const auto& r : reqs) out.push_back(r.number);
  return out;
}

// Reads the request's argument as an int. At most four bytes are copied, so a shorter argument
// leaves the rest of v zero and nothing is read past its end.
int32_t IntArg(const ccdata::testing::Request& r) {
  int32_t v = 0;
  memcpy(&v, r.arg.data(), std::min<size_t>(4, r.arg.size()));
  return v;
}

TEST(Readers, OneDeviceForTwoConnections) {
  LogCapture log;
  Installed<VbiModel> vbi("/dev/vbi");
  Sink a, b;
  ASSERT_EQ(a.Attach("/dev/vbi", "src_para_vbi_type 7"), 0);
  ASSERT_EQ(b.Attach("/dev/vbi", "src_para_vbi_type 9"), 0);
  EXPECT_TRUE(log.Contains("reader[/dev/vbi] not found, new started"));
  EXPECT_TRUE(log.Contains("reader[/dev/vbi] found, data callback (added)"));
  // The same callback and connection again: the reader finds the existing entry, so each block
  // still reaches this ring once, as the 104 bytes below confirm.
  ASSERT_EQ(a.Attach("/dev/vbi"), 0);
  EXPECT_TRUE(log.Contains("reader[/dev/vbi] found, data callback (found)"));
  EXPECT_EQ(vbi->opens(), 1);
  // 130 bytes are two records of 52 and a remainder of 26.
  std::vector<uint8_t> bytes = Pattern(130, 1);
  vbi->Push(bytes);
  for (Sink* s : {&a, &b}) {
    ASSERT_TRUE(WaitUntil([&] { return ds_rb_avail(&s->conn->rb) == 104; }, 5s));
  }
  // Leaves time for a wrong delivery of the remainder or a doubled one to arrive before the
  // contents are compared.
  std::this_thread::sleep_for(50ms);
  for (Sink* s : {&a, &b}) {
    EXPECT_EQ(s->WaitBlocks(2), (std::vector<int32_t>{52, 52}));
    EXPECT_EQ(s->Bytes(200),
              std::vector<uint8_t>(bytes.begin(), bytes.begin() + 104));  // the last 26 dropped
  }
  // START once; the first connection's parameter set the type.
  auto reqs = vbi->Requests();
  // The type is set before the start, and the second connection's type 9 causes no request at all.
  ASSERT_EQ(Numbers(reqs), (std::vector<unsigned long>{VBI_IOC_SET_TYPE, VBI_IOC_START}));
  EXPECT_EQ(IntArg(reqs[0]), 7);
  a.Detach("/dev/vbi");
  // The second connection still uses the reader, so the device stays open until it detaches too.
  EXPECT_EQ(vbi->open_handles(), 1);
  b.Detach("/dev/vbi");
  EXPECT_EQ(vbi->open_handles(), 0);
  EXPECT_TRUE(log.Contains("reader[/dev/vbi] stopped, due to no callback"));
}

TEST(Readers, StopEndsWithinOnePass) {
  torvane::testing::TempRoot root;
  ASSERT_TRUE(LinkRealRandom(root));
  struct Case {
    const char* path;
    std::chrono::milliseconds bound;
  } cases[] = {{"/dev/vbi", 500ms},
               {"/dev/qvstream_userdata", 500ms},
               {"/dev/mediaproxy", 500ms},
               {"/dev/random", 700ms}};
  Installed<VbiModel> vbi("/dev/vbi");
  Installed<UserdataModel> ud("/dev/qvstream_userdata");
  Installed<MediaproxyModel> mp("/dev/mediaproxy");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    Sink a;
    ASSERT_EQ(a.Attach(c.path), 0);  // all four types are found in the library
    // Lets the reader thread get into its loop, so the detach is timed against a running pass and
    // not against the start.
    std::this_thread::sleep_for(150ms);
    auto t0 = std::chrono::steady_clock::now();
    a.Detach(c.path);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, Scaled(c.bound));
  }
  // Stopping closes the handle as well. The random device is a link to the real one and has no
  // model to ask.
  EXPECT_EQ(vbi->open_handles() + ud->open_handles() + mp->open_handles(), 0);
}

TEST(Readers, ClientTextOpensOnlyKnownDevices) {
  LogCapture log;
  torvane::testing::TempRoot root;
  torvane::testing::MakeDirs(root.path() + "/dev");
  // FIFOs block a plain read-only open until a writer comes.
  for (const char* p : {"/dev/vbi", "/dev/null", "/dev/other"})
    ASSERT_EQ(mkfifo(root.Map(p).c_str(), 0600), 0);
  // An open that blocks on a FIFO would hang the test; the watchdog limits that.
  torvane::testing::Watchdog dog(20s, "FIFO devices");
  struct Case {
    const char* command;
    std::string answer;
  } cases[] = {
      {"src_set /dev/null:c", std::string("ko", 3)},
      {"src_set /dev/other:c", std::string("ko", 3)},
      {"src_set ../../etc/passwd:c", std::string("ko", 3)},
      {"src_set /dev/vbi:c", std::string("ok", 3)},
  };
  for (const Case& c : cases) {
    Sink a;
    char answer[1024];
    // The length includes the command's NUL, and the expected answers are three bytes for the same
    // reason.
    int n = process_control_msg(a.conn, c.command, static_cast<int>(strlen(c.command) + 1), answer,
                                sizeof(answer));
    // A negative result would turn into a huge string length, so it is compared as an empty
    // answer.
    EXPECT_EQ(std::string(answer, std::max(n, 0)), c.answer) << c.command;
  }
  EXPECT_TRUE(log.Contains("device[/dev/null] is not supported yet"));
  // "/dev/vbi" is a FIFO without a writer here, yet its open neither blocks nor fails.
  EXPECT_FALSE(log.Contains("can not open"));
}

// A late attach waits for the next delivery, and keeps the reader alive
// while it waits.
TEST(Readers, LateAttachWaitsForNextDelivery) {
  Installed<VbiModel> vbi("/dev/vbi");
  Sink a, b;
  ASSERT_EQ(a.Attach("/dev/vbi"), 0);
  vbi->Push(Pattern(52, 1));
  ASSERT_TRUE(WaitUntil([&] { return ds_rb_avail(&a.conn->rb) == 52; }, 5s));
  // The first record was delivered before this attach, so it must not turn up in the second ring.
  ASSERT_EQ(b.Attach("/dev/vbi"), 0);
  // The reader loses its first user while the second has received nothing yet.
  a.Detach("/dev/vbi");
  EXPECT_EQ(vbi->open_handles(), 1);
  vbi->Push(Pattern(52, 2));
  ASSERT_TRUE(WaitUntil([&] { return ds_rb_avail(&b.conn->rb) == 52; }, 5s));
  EXPECT_EQ(b.Bytes(52), Pattern(52, 2));
  b.Detach("/dev/vbi");
  EXPECT_EQ(vbi->open_handles(), 0);
}

TEST(Readers, UserdataFollowsItsDecoder) {
  LogCapture log;
  Installed<UserdataModel> ud("/dev/qvstream_userdata");
  // The driver reports decoder 3 while the reader is told to follow decoder 5.
  ud->SetVdecs(3);
  Sink a;
  // The two blocks expected below take 112 and 5196 bytes, 5308 together, and this ring holds both
  // unread.
  ASSERT_EQ(ds_rb_init(&a.conn->rb, 20000), 0);
  ASSERT_EQ(a.Attach("/dev/qvstream_userdata", "src_para_userdata_vid 5"), 0);
  EXPECT_TRUE(log.Contains("userdata vid set:5"));
  ud->PushRecord(Pattern(40, 1));
  // Three requests show that the reader has been making passes, so the empty ring below is a
  // decision and not a slow start.
  ASSERT_TRUE(WaitUntil([&] { return Numbers(ud->Requests()).size() >= 3; }, 5s));
  EXPECT_EQ(ds_rb_avail(&a.conn->rb), 0);  // another decoder's pass: nothing read
  ud->SetVdecs(5);
  // The payload is larger than the reader's buffer of 5124 bytes, so only its first 5124 bytes are
  // expected in the block.
  ud->PushRecord(Pattern(9000, 2), 9000);
  ASSERT_TRUE(WaitUntil([&] { return ds_rb_avail(&a.conn->rb) >= 72 + 40 + 72 + 5124; }, 5s));
  // Each block is a 72-byte descriptor followed by its payload. The record pushed while decoder 3
  // was active comes first.
  EXPECT_EQ(a.WaitBlocks(2), (std::vector<int32_t>{72 + 40, 72 + 5124}));
  std::vector<uint8_t> first = a.Bytes(72 + 40);
  ds_userdata_desc_s desc;
  memcpy(&desc, first.data(), 72);
  EXPECT_EQ(desc.word, 0x55u);  // the driver's descriptor, passed through
  EXPECT_EQ(desc.payload_len, 40u);
  EXPECT_EQ(std::vector<uint8_t>(first.begin() + 72, first.end()), Pattern(40, 1));
  std::vector<uint8_t> second = a.Bytes(72 + 5124);
  EXPECT_EQ(std::vector<uint8_t>(second.begin() + 72, second.end()), Pattern(5124, 2));
  EXPECT_TRUE(log.WaitFor("userdata: 72+5124", Scaled(5s)));  // logged after the block is queued
  a.Detach("/dev/qvstream_userdata");

  int flushes = 0;
  bool read_before_flush = false;
  // Walks the requests in order: one flush for decoder 5 has to precede the first read.
  for (const auto& r : ud->Requests()) {
    if (r.number == USERDATA_IOC_FLUSH_USERDATA) {
      ++flushes;
      EXPECT_EQ(IntArg(r), 5);
    }
    if (r.number == USERDATA_IOC_READ && flushes == 0) read_before_flush = true;
    if (r.number == USERDATA_IOC_READ) {
      ds_userdata_desc_s d;
      memcpy(&d, r.arg.data(), 72);
      // A read names the decoder and the buffer's address and size, and goes out with a payload
      // length of zero.
      EXPECT_EQ(d.vid, 5u);
      EXPECT_EQ(d.buf_size, 5124u);
      EXPECT_EQ(d.payload_len, 0u);
      EXPECT_NE(d.buf_addr, 0u);
    }
  }
  EXPECT_EQ(flushes, 1);
  EXPECT_FALSE(read_before_flush);
}

TEST(Readers, BusyUserdataDriverDoesNotHoldUpDetach) {
  Installed<UserdataModel> ud("/dev/qvstream_userdata");
  ud->SetBusy(true);  // always reports more records pending
  Sink a;
  ASSERT_EQ(a.Attach("/dev/qvstream_userdata"), 0);
  // More than ten requests show that the reader is inside the busy stretch when the detach comes.
  ASSERT_TRUE(WaitUntil([&] { return Numbers(ud->Requests()).size() > 10; }, 5s));
  torvane::testing::Watchdog dog(10s, "detach from a busy driver");
  auto t0 = std::chrono::steady_clock::now();
  a.Detach("/dev/qvstream_userdata");
  // The driver never runs out of records, so the reader has to notice the stop between reads and
  // not after the last one.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, Scaled(1s));
}

TEST(Readers, MediaproxyRequestsAndBlocks) {
  LogCapture log;
  Installed<MediaproxyModel> mp("/dev/mediaproxy");
  Sink a;
  ASSERT_EQ(ds_rb_init(&a.conn->rb, 20000), 0);
  ASSERT_EQ(a.Attach("/dev/mediaproxy", "src_para_userdata_vid 4"), 0);
  mp->Push({0x11, 0x22, 0x300, Pattern(10, 1)});  // another message type: ignored
  mp->Push({0x11, 0x22, 0, {}});                  // no payload: ignored
  // Of the 6000 payload bytes only the first 5608 are passed on, while the descriptor below still
  // says 6000.
  mp->Push({0x11, 0x22, 0, Pattern(6000, 2)});
  ASSERT_TRUE(WaitUntil([&] { return ds_rb_avail(&a.conn->rb) >= 72 + 5608; }, 5s));
  EXPECT_EQ(a.WaitBlocks(1), (std::vector<int32_t>{72 + 5608}));
  std::vector<uint8_t> block = a.Bytes(72 + 5608);
  std::vector<uint8_t> desc(72, 0);
  // The expected descriptor: the message's three words and its full length, then zeros in bytes 16
  // to 23, then bytes 24 to 71 each holding its own index.
  uint32_t w[4] = {0x11, 0x22, 0, 6000};
  memcpy(desc.data(), w, sizeof(w));
  for (int i = 24; i < 72; ++i) desc[i] = static_cast<uint8_t>(i);
  EXPECT_EQ(std::vector<uint8_t>(block.begin(), block.begin() + 72), desc);
  EXPECT_EQ(std::vector<uint8_t>(block.begin() + 72, block.end()), Pattern(5608, 2));
  EXPECT_TRUE(log.WaitFor("userdata: 72+5608", Scaled(5s)));
  a.Detach("/dev/mediaproxy");

  auto reqs = mp->Requests();
  std::vector<unsigned long> numbers = Numbers(reqs);
  // Four set-up requests, at least one read for each of the three messages, and the disconnect
  // make eight.
  ASSERT_GE(numbers.size(), 8u);
  EXPECT_EQ(std::vector<unsigned long>(numbers.begin(), numbers.begin() + 4),
            (std::vector<unsigned long>{MEDIAPROXY_IOC_SET_FIFO_LEN, MEDIAPROXY_IOC_SUBSCRIBE,
                                        MEDIAPROXY_IOC_CONNECT, MEDIAPROXY_IOC_SET_VID}));
  EXPECT_EQ(IntArg(reqs[0]), 64);
  EXPECT_EQ(IntArg(reqs[1]), 0x200);
  EXPECT_EQ(IntArg(reqs[2]), 2);
  EXPECT_EQ(IntArg(reqs[3]), 4);
  // The disconnect is the last request and carries the same value, 2, as the connect.
  EXPECT_EQ(numbers.back(), MEDIAPROXY_IOC_DISCONNECT);
  EXPECT_EQ(IntArg(reqs.back()), 2);
  // Everything between the set-up and the final disconnect has to be a read.
  for (size_t i = 4; i + 1 < reqs.size(); ++i) {
    ASSERT_EQ(reqs[i].number, MEDIAPROXY_IOC_READ);
    uint32_t words[6];
    // The first 24 bytes of the argument are six words; the first repeats the subscribed type
    // 0x200.
    memcpy(words, reqs[i].arg.data(), 24);
    EXPECT_EQ(words[0], 0x200u);
    EXPECT_EQ(words[1], 0u);
    EXPECT_EQ(words[2], 6144u);
    EXPECT_EQ(words[3], 0u);
    EXPECT_NE(words[4], 0u);
    EXPECT_EQ(words[5], 0u);
  }
}

TEST(Readers, OverflowKeepsOldBlocksAndQueuesNoNew) {
  Installed<VbiModel> vbi("/dev/vbi");
  Sink a;
  // A ring of 120 bytes holds 119. Two records take 104 and leave 15, too few for the third.
  ASSERT_EQ(ds_rb_init(&a.conn->rb, 120), 0);  // room for two records
  ASSERT_EQ(a.Attach("/dev/vbi"), 0);
  vbi->Push(Pattern(52 * 3, 1));
  // Polls without waiting. The flag shows that the third record was tried and did not fit.
  ASSERT_TRUE(WaitUntil([&] { return ds_rb_get_flag_timeout(&a.conn->rb, 0) & DS_RB_FLAG_OVERFLOW; }, 5s));
  // Another record after the overflow must not be queued either, as nothing has been read to make
  // room.
  vbi->Push(Pattern(52, 2));
  std::this_thread::sleep_for(100ms);
  // A size queued without its bytes would make the writer send the wrong data, so just the two
  // stored records may be listed.
  EXPECT_EQ(a.Blocks(), (std::vector<int32_t>{52, 52}));
  a.Detach("/dev/vbi");
}

TEST(Readers, RealRandomStreamsSmallMessages) {
  torvane::testing::TempRoot root;
  ASSERT_TRUE(LinkRealRandom(root));
  torvane::testing::Watchdog dog(60s, "random stream");
  SocketpairConnection c;
  ASSERT_TRUE(c.Start(nullptr));
  ASSERT_EQ(c.Command("src_set /dev/random:demo"), std::string("ok", 3));
  auto msgs = c.ReadUntil(
      [](const std::vector<WireMessage>& m) {
        // The predicate gets every message so far, so it counts afresh on each call.
        int data = 0;
        for (const auto& x : m) data += x.type == 0;
        return data >= 3;
      },
      Scaled(10s));
  int data = 0;
  for (const auto& m : msgs) {
    if (m.type != 0) continue;
    ++data;
    EXPECT_GE(m.payload.size(), 1u);
    // The device never ends, so the reader has to cut the stream: each data message holds 1 to 512
    // bytes.
    EXPECT_LE(m.payload.size(), 512u);
  }
  EXPECT_GE(data, 3);
  EXPECT_EQ(c.Command("src_unset"), std::string("ok", 3));
}

// "rb_en" replaces the ring while a fast block device fills it and the
// writer drains it: every block that arrives is whole and in order.
TEST(Races, RbEnAgainstFastBlockDevice) {
  Installed<VbiModel> vbi("/dev/vbi");
  vbi->SetEndless(50);
  vbi->SetPace(false);
  torvane::testing::Watchdog dog(120s, "rb_en race");
  SocketpairConnection c;
  ASSERT_TRUE(c.Start(nullptr));
  ASSERT_EQ(c.Command("rb_en 4096"), std::string("ok", 3));
  ASSERT_EQ(c.Command("src_set /dev/vbi:fast"), std::string("ok", 3));
  // Sent from a second thread while this one reads, so neither side's
  // socket buffer stalls the other.
  const int kCommands = 2000;
  std::thread sender([&] {
    // The sizes alternate, 8192 then 4096, so each command asks for a different ring from the one
    // before it.
    for (int i = 0; i < kCommands; ++i) {
      if (!c.Send(ccdata::testing::Control(i % 2 ? "rb_en 4096" : "rb_en 8192"))) break;
    }
  });
  uint32_t last = 0;
  int blocks = 0, answers = 0;
  // Kept outside the predicate, which is called again with a growing list, so that each message is
  // checked and counted once.
  size_t seen = 0;
  c.ReadUntil(
      [&](const std::vector<WireMessage>& msgs) {
        for (; seen < msgs.size(); ++seen) {
          const WireMessage& m = msgs[seen];
          if (m.type != 0) {
            answers += m.type == 2;
            continue;
          }
          EXPECT_EQ(m.payload.size(), 52u);
          uint32_t seq = 0;
          memcpy(&seq, m.payload.data(), std::min<size_t>(4, m.payload.size()));
          // A record starts with its sequence number and ends with that number's low byte: 0x1234
          // ends in 0x34. A record joined from two pieces would break this.
          EXPECT_EQ(m.payload.back(), static_cast<uint8_t>(seq & 0xff));  // a whole record
          if (blocks > 0) {
            // Greater, not one more: blocks may be lost when the ring is replaced, but none may
            // repeat or go backwards.
            EXPECT_GT(seq, last);
          }
          last = seq;
          ++blocks;
        }
        return answers >= kCommands;
      },
      Scaled(60s));
  // Joined before the connection c goes out of scope, as the thread sends through it.
  sender.join();
  EXPECT_GT(blocks, 0);
}

// Answers (reader thread) and data (writer thread) share the socket: each
// message goes out whole.
TEST(Races, AnswersAndDataNeverInterleave) {
  Installed<VbiModel> vbi("/dev/vbi");
  vbi->SetEndless(4);
  torvane::testing::Watchdog dog(60s, "interleaving");
  SocketpairConnection c;
  ASSERT_TRUE(c.Start(nullptr));
  // Sent without waiting for the answers, so these two are counted with the others: 1000 + 2.
  ASSERT_TRUE(c.Send(ccdata::testing::Control("rb_en 65536")));
  ASSERT_TRUE(c.Send(ccdata::testing::Control("src_set /dev/vbi:x")));
  const int kCommands = 1000;
  // Sent from a second thread while this one reads, so neither side's
  // socket buffer stalls the other.
  std::thread sender([&] {
    for (int i = 0; i < kCommands; ++i) {
      if (!c.Send(ccdata::testing::Control("help"))) break;
    }
  });
  int answers = 0;
  c.ReadUntil(
      [&](const std::vector<WireMessage>& msgs) {
        // The whole list is passed in each time, so the count starts again from zero.
        answers = 0;
        for (const auto& m : msgs) {
          // If two messages were mixed on the socket, the next header would be read from the wrong
          // place and its magic would not match.
          EXPECT_EQ(m.magic, 0x64617372u);
          if (m.type == 2) {
            ++answers;
            EXPECT_EQ(m.text().substr(0, 3), std::string("ok", 3));
          } else if (m.type == 0) {
            EXPECT_EQ(m.payload.size(), 52u);
          } else {
            EXPECT_EQ(m.type, 3);
          }
        }
        return answers == kCommands + 2;
      },
      Scaled(20s));
  sender.join();
  EXPECT_EQ(answers, kCommands + 2);
}

// "src_set A" then "src_set B" then close: the connection leaves both
// readers (asan: no callback into a freed connection).
TEST(Races, SrcSetTwiceThenClose) {
  Installed<VbiModel> vbi("/dev/vbi");
  Installed<MediaproxyModel> mp("/dev/mediaproxy");
  vbi->SetEndless(4);
  torvane::testing::Watchdog dog(60s, "src_set twice");
  {
    // The inner scope ends the connection before the models, so the last check sees the handles
    // left after its destruction.
    SocketpairConnection c;
    ASSERT_TRUE(c.Start(nullptr));
    ASSERT_EQ(c.Command("src_set /dev/vbi:a"), std::string("ok", 3));
    ASSERT_EQ(c.Command("src_set /dev/mediaproxy:b"), std::string("ok", 3));
    // By the time the second "src_set" is answered, the first device has been left and closed.
    EXPECT_EQ(vbi->open_handles(), 0);
    close(c.peer);
    // Marks the descriptor as closed, so its number is not used again.
    c.peer = -1;
    ASSERT_TRUE(WaitUntil([&] { return __atomic_load_n(&c.conn->active, __ATOMIC_ACQUIRE) == 0; }, 5s));
    // Nobody sends "src_unset" here: the end of the connection alone has to release the second
    // device.
    ASSERT_TRUE(WaitUntil([&] { return mp->open_handles() == 0; }, 5s));
  }
  EXPECT_EQ(vbi->open_handles() + mp->open_handles(), 0);
}

}  // namespace
