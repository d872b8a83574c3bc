// The PES filter and its table without a JVM: reassembly, the filter's loss
// of sync, cut feeds, and create/destroy from other threads and from the
// filter's own callback.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <torvane/testing/log_capture.h>
#include <torvane/testing/watchdog.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <thread>

#include "pes_filter_table.h"
#include "qv_pes_filter.h"
#include "ts_builder.h"

namespace torvane::dtvjni::testing {
namespace {

using torvane::testing::LogCapture;

// Copies the bytes out of the callback, so a test can compare them after the filter has moved on.
struct Recorder {
  std::vector<Bytes> pes;
  static void Deliver(void* user, int pid, const uint8_t* data, int length) {
    auto* r = static_cast<Recorder*>(user);
    EXPECT_EQ(pid, 0x100);
    r->pes.emplace_back(data, data + length);
  }
};

class FilterTest : public ::testing::Test {
 protected:
  ~FilterTest() override { filter.release(); }
  void Feed(const Bytes& b) { filter.extractPesDataFromTsPacket(0x100, b.data(), b.size()); }
  void Feed(const TsPacket& p) { Feed(MakePacket(p)); }

  LogCapture log;
  Recorder rec;
  // Declared last and so destroyed first, while the recorder it points to still exists.
  QvPesFilter filter{0x100, &Recorder::Deliver, &rec};
};

TsPacket Start(int cc, const Bytes& data) {
  TsPacket p;
  p.cc = cc;
  p.unit_start = true;
  p.data = data;
  return p;
}
// The default payload fills the whole 184 bytes of a packet.
TsPacket Next(int cc, const Bytes& data = Bytes(184, 0xAB)) {
  TsPacket p;
  p.cc = cc;
  p.data = data;
  return p;
}
// The end is clamped to the size, but from must lie within the data: Slice(pes, 184, 184) of 206
// bytes gives the last 22.
Bytes Slice(const Bytes& b, size_t from, size_t n) {
  return Bytes(b.begin() + static_cast<long>(from),
               b.begin() + static_cast<long>(std::min(b.size(), from + n)));
}

// 184 bytes are short of 206, so the PES waits; the second packet brings 368 and it goes out
// uncut, filler included. Delivery by length then ends sync until a unit start. The PES with
// length 0 that follow have no end of their own, so the one in packet 3 is delivered when packet 4
// starts another.
TEST_F(FilterTest, LengthTwoHundredSpanningTwoPacketsIsDeliveredWithEveryByteCollected) {
  Bytes pes = MakePes(200 - 3);  // PES_packet_length 200: 206 bytes in all
  ASSERT_EQ(pes.size(), 206u);
  Feed(Start(0, Slice(pes, 0, 184)));
  EXPECT_TRUE(rec.pes.empty());
  Feed(Next(1));  // a full packet: 368 bytes collected, delivered as they are
  ASSERT_EQ(rec.pes.size(), 1u);
  EXPECT_EQ(rec.pes[0].size(), 368u);
  EXPECT_EQ(Slice(rec.pes[0], 0, 184), Slice(pes, 0, 184));
  Feed(Next(2));  // out of sync after delivery by length: ignored
  Feed(Start(3, MakePes(0, 0)));
  Feed(Start(4, MakePes(0, 0)));
  ASSERT_EQ(rec.pes.size(), 2u);
  EXPECT_EQ(rec.pes[1].size(), 184u);  // only the unit start's own packet
}

TEST_F(FilterTest, PacketisedPesComesOutExactly) {
  int cc = 0;
  Bytes stream;
  std::vector<Bytes> sent;
  // With the 9-byte header, 175 fills one packet exactly, 176 spills a byte into the next, and
  // 65526 gives 65535 bytes in all. Each PES carries its length, so the last one needs no closing
  // unit start.
  for (int es : {0, 1, 175, 176, 177, 500, 65526}) {
    sent.push_back(MakePes(es, -1, static_cast<uint8_t>(es)));
    Append(&stream, Packetize(0x100, sent.back(), &cc));
  }
  Feed(stream);
  EXPECT_EQ(rec.pes, sent);
}

TEST_F(FilterTest, UnboundedPesIsDeliveredAtTheNextUnitStart) {
  // 309 bytes with length 0: 184 in the first packet and 125 in the second, whose payload is still
  // collected in full. Hence 368 bytes, of which only the first 309 are compared.
  Bytes pes = MakePes(300, 0);
  Feed(Start(0, Slice(pes, 0, 184)));
  Feed(Next(1, Slice(pes, 184, 184)));
  EXPECT_TRUE(rec.pes.empty());
  Feed(Start(2, MakePes(5, 0)));
  ASSERT_EQ(rec.pes.size(), 1u);
  EXPECT_EQ(rec.pes[0].size(), 368u);
  EXPECT_EQ(Slice(rec.pes[0], 0, pes.size()), pes);
}

TEST_F(FilterTest, CounterJumpDropsTheUnfinishedPesUntilTheNextUnitStart) {
  Bytes pes = MakePes(600, 0);
  Feed(Start(2, Slice(pes, 0, 184)));
  Feed(Next(3, Slice(pes, 184, 184)));
  Feed(Next(5, Slice(pes, 368, 184)));  // 4 is lost
  EXPECT_TRUE(log.Contains("CC discontinuity"));
  EXPECT_TRUE(log.Contains("368 bytes of an unfinished PES dropped"));
  Feed(Next(6));  // ignored: out of sync
  Bytes second = MakePes(10);
  // This PES of 19 bytes has a length and goes out with its own packet. Packet 8 merely opens
  // another, which stays unfinished, so the count remains one.
  Feed(Start(7, second));
  Feed(Start(8, MakePes(10, 0)));  // a unit start ends the second PES... which was bounded
  ASSERT_EQ(rec.pes.size(), 1u);   // the truncated first PES never goes out
  EXPECT_EQ(Slice(rec.pes[0], 0, second.size()), second);
}

TEST_F(FilterTest, CounterGapBeforeAUnitStartDropsTheCollectedBytes) {
  Feed(Start(0, MakePes(400, 0)));
  // The gap costs the collected bytes, but a unit start restores sync in the same packet, so the
  // PES it opens is kept.
  Feed(Start(2, MakePes(4, 0, 0x55)));  // 1 is lost: the first PES lacks a packet
  EXPECT_TRUE(log.Contains("CC discontinuity"));
  Feed(Start(3, MakePes(4, 0)));
  ASSERT_EQ(rec.pes.size(), 1u);
  // Index 9 is the first byte after the header, which tells the second PES from the first.
  EXPECT_EQ(rec.pes[0][9], 0x55);  // the second PES, of one packet
  EXPECT_EQ(rec.pes[0].size(), 184u);
}

TEST_F(FilterTest, AdaptationOnlyPacketsKeepTheCounter) {
  Bytes pes = MakePes(300, 0);
  Feed(Start(7, Slice(pes, 0, 184)));
  TsPacket adaptation_only;
  adaptation_only.cc = 7;  // not incremented: the packet has no payload
  adaptation_only.payload = false;
  adaptation_only.adaptation_length = 183;
  Feed(adaptation_only);
  // Fed twice, because a single repeat of counter 7 could also pass as a permitted duplicate.
  Feed(adaptation_only);
  Feed(Next(8, Slice(pes, 184, 184)));
  Feed(Start(9, MakePes(1, 0)));
  EXPECT_FALSE(log.Contains("CC discontinuity"));
  ASSERT_EQ(rec.pes.size(), 1u);
  EXPECT_EQ(Slice(rec.pes[0], 0, pes.size()), pes);
}

TEST_F(FilterTest, OneDuplicateIsIgnoredASecondBreaksSync) {
  Bytes pes = MakePes(300, 0);
  Feed(Start(0, Slice(pes, 0, 184)));
  // Were the duplicate collected, the PES would come out with 552 bytes instead of 368.
  Feed(Start(0, Slice(pes, 0, 184)));  // the same packet again
  Feed(Next(1, Slice(pes, 184, 184)));
  Feed(Start(2, MakePes(1, 0)));
  EXPECT_FALSE(log.Contains("CC discontinuity"));
  ASSERT_EQ(rec.pes.size(), 1u);
  EXPECT_EQ(rec.pes[0].size(), 368u);

  Feed(Next(3));
  Feed(Next(3));
  // After 3 the filter expects 4; seeing 3 again is a distance of -1, which is 15 modulo 16.
  Feed(Next(3));  // a second repeat is a gap of 15
  EXPECT_TRUE(log.Contains("CC discontinuity"));
}

TEST_F(FilterTest, TransportErrorsAndScramblingDropTheUnfinishedPes) {
  for (int fault = 0; fault < 2; ++fault) {
    SCOPED_TRACE(fault);
    rec.pes.clear();
    // The rounds use counters 0 to 4 and 8 to 12. The jump from 4 to 8 discards the PES left open
    // by the first round; with counters running on, it would be delivered in the second and make
    // the count two.
    int cc = fault * 8;
    Feed(Start(cc, MakePes(500, 0)));
    TsPacket bad = Next(cc + 1);
    bad.transport_error = fault == 0;
    bad.scrambling = fault == 1 ? 2 : 0;
    Feed(bad);
    Feed(Next(cc + 2));  // out of sync: ignored
    // The first unit start restores sync and the second delivers what the first one opened.
    Feed(Start(cc + 3, MakePes(1, 0)));
    Feed(Start(cc + 4, MakePes(1, 0)));
    ASSERT_EQ(rec.pes.size(), 1u);
    EXPECT_EQ(rec.pes[0].size(), 184u);
  }
  EXPECT_TRUE(log.Contains("(transport error)"));
  EXPECT_TRUE(log.Contains("(scrambled)"));
}

TEST_F(FilterTest, AdaptationFieldOfLength183CarriesNoPayload) {
  Feed(Start(0, MakePes(8, 0)));
  TsPacket p = Next(1, Bytes(184, 0x11));
  // The length byte and 183 more take up all 184 bytes, leaving nothing to collect. The packet
  // still counts for continuity: otherwise the start with counter 2 would look like a gap and the
  // PES would be dropped.
  p.adaptation_length = 183;  // with the payload bit set: too long
  Feed(p);
  Feed(Start(2, MakePes(1, 0)));
  ASSERT_EQ(rec.pes.size(), 1u);
  EXPECT_EQ(rec.pes[0].size(), 184u);
}

TEST_F(FilterTest, ShortAndUnmarkedPesAreDroppedWithTheirLines) {
  struct Case {
    Bytes payload;
    const char* line;
  } cases[] = {
      {{0x00, 0x00, 0x01, 0xC0, 0x00}, "PES is too short"},
      {{0x00, 0x00, 0x02, 0xC0, 0x00, 0x00, 0x80}, "PES is not start with 00 00 01"},
  };
  int cc = 0;
  for (const Case& c : cases) {
    TsPacket p = Start(cc++, c.payload);
    // The length byte, the adaptation field and the payload must add up to 184. For the 5-byte
    // case that is 1 + 178 + 5, so the filter sees only those 5 bytes and no filler.
    p.adaptation_length = static_cast<int>(183 - c.payload.size());
    Feed(p);
    Feed(Start(cc++, MakePes(1, 0)));  // ends it
    EXPECT_TRUE(log.Contains(c.line)) << c.line;
  }
  EXPECT_EQ(rec.pes.size(), 1u);  // the first case's closing PES; the second's is still open
}

TEST_F(FilterTest, FeedsCutAnywhereAndGarbageBetweenPacketsResync) {
  int cc = 0;
  // None of these bytes is 0x47, the sync byte, so no packet can seem to begin in the noise.
  Bytes stream = {0x00, 0x12, 0x33, 0x99};  // noise before the first sync byte
  std::vector<Bytes> sent;
  for (int es : {100, 400, 1000}) {
    sent.push_back(MakePes(es, -1, static_cast<uint8_t>(es)));
    Append(&stream, Packetize(0x100, sent.back(), &cc));
  }
  // The sizes cut inside, at and just past packet borders; 189 moves the cut by one byte each
  // time. Every round replays the stream from counter 0, which loses nothing, as it opens with a
  // unit start and no PES is pending.
  for (size_t chunk : {1u, 7u, 100u, 188u, 189u, 1000u}) {
    SCOPED_TRACE(chunk);
    rec.pes.clear();
    // Skip the leading noise in one feed of its own, then the rest in chunks.
    Feed(Slice(stream, 0, 4));
    for (size_t pos = 4; pos < stream.size(); pos += chunk) Feed(Slice(stream, pos, chunk));
    EXPECT_EQ(rec.pes, sent);
  }
}

TEST_F(FilterTest, HundredThenEightyEightBytesMakeOnePacket) {
  Bytes packet = MakePacket(Start(0, MakePes(20)));
  Feed(Slice(packet, 0, 100));
  EXPECT_TRUE(rec.pes.empty());
  // The first 100 bytes have to be kept between the calls, since neither feed holds a whole packet
  // of 188.
  Feed(Slice(packet, 100, 88));
  ASSERT_EQ(rec.pes.size(), 1u);  // bounded: delivered at once
  EXPECT_EQ(rec.pes[0].size(), 184u);
}

TEST_F(FilterTest, PacketsOfAnotherPidAreIgnored) {
  TsPacket other = Start(0, MakePes(20));
  // Feed still passes 0x100, so it is the PID in the packet's header that makes the filter skip
  // it.
  other.pid = 0x101;
  Feed(other);
  EXPECT_TRUE(rec.pes.empty());
}

TEST_F(FilterTest, ReleasedFilterDoesNothing) {
  filter.release();
  Feed(Start(0, MakePes(20)));
  // Releasing must be repeatable: with the fixture's destructor this filter is released three
  // times.
  filter.release();
  EXPECT_TRUE(rec.pes.empty());
}

// The filter's buffer cannot grow: that PES is dropped with a line and the
// filter goes on with the next one. A child process under an address-space
// cap, since nothing else makes realloc fail.
TEST(FilterGrowth, FailedGrowthDropsThatPesAndClearsSync) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "sanitizers reserve the address space that the cap would limit";
#else
  if (getenv("TORVANE_EMULATOR") != nullptr) GTEST_SKIP() << "qemu-user maps the guest beyond any cap";
  // The child's loop ends only when the expected line is logged, so the wait for it needs a limit.
  torvane::testing::Watchdog dog(torvane::testing::Scaled(std::chrono::seconds(60)), "growth child");
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    LogCapture log;
    Recorder rec;
    QvPesFilter filter(0x100, &Recorder::Deliver, &rec);
    // Set in the child alone, so the test process keeps its own limit.
    struct rlimit cap = {256u << 20, 256u << 20};
    setrlimit(RLIMIT_AS, &cap);
    // 184 bytes with length 0 fill the packet and never complete, so each further packet makes the
    // buffer grow by another 184.
    Bytes packet = MakePacket(Start(0, MakePes(175, 0)));
    filter.extractPesDataFromTsPacket(0x100, packet.data(), packet.size());
    Bytes next = MakePacket(Next(1));
    int cc = 1;
    while (!log.Contains("PES buffer cannot grow")) {
      // Byte 3 holds the payload flag and, in its low four bits, the counter. Renewing it makes
      // one packet serve as an endless run in sequence: 1 to 15, then 0 again.
      next[3] = static_cast<uint8_t>(0x10 | (cc++ & 0x0F));
      filter.extractPesDataFromTsPacket(0x100, next.data(), next.size());
    }
    next[3] = static_cast<uint8_t>(0x10 | (cc++ & 0x0F));
    filter.extractPesDataFromTsPacket(0x100, next.data(), next.size());  // out of sync: ignored
    Bytes small = MakePes(10);
    // The PES has a length, so it is delivered at once and proves that the filter recovered.
    packet = MakePacket(Start(cc & 0x0F, small));
    filter.extractPesDataFromTsPacket(0x100, packet.data(), packet.size());
    filter.release();
    // The result travels as the exit status, because a failed expectation in the child would not
    // reach the parent. _exit also skips the exit handlers inherited through fork.
    _exit(rec.pes.size() == 1 && rec.pes[0].size() == 184 ? 0 : 2);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << "child died with signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0);
#endif
}

// The hook runs inside the delivery, and so inside the table's Feed, which lets a test call the
// table again from there. The counter is atomic.
struct TableRecorder {
  std::atomic<int> delivered{0};
  std::function<void(int pid)> on_delivery;
  static void Deliver(void* user, int pid, const uint8_t*, int) {
    auto* r = static_cast<TableRecorder*>(user);
    r->delivered++;
    if (r->on_delivery) r->on_delivery(pid);
  }
};

TEST(FilterTable, CreateTwiceKeepsOneFilterAndDestroyNeedsOne) {
  TableRecorder rec;
  PesFilterTable table(&TableRecorder::Deliver, &rec);
  EXPECT_EQ(table.Create(100), 100);
  EXPECT_EQ(table.Create(100), PesFilterTable::kFilterExists);
  EXPECT_TRUE(table.Destroy(100));
  EXPECT_FALSE(table.Destroy(100));
  EXPECT_FALSE(table.Destroy(200));
  Bytes packet = MakePacket(Start(0, MakePes(20)));
  // The answer is false because the table no longer has a filter for this number.
  EXPECT_FALSE(table.Feed(100, packet.data(), packet.size()));
}

TEST(FilterTable, DestroyFromTheFilterCallbackEndsTheFeedSafely) {
  TableRecorder rec;
  PesFilterTable table(&TableRecorder::Deliver, &rec);
  int destroys = 0;
  // Runs for both PES of the stream, but only the first call finds a filter to remove: two
  // deliveries and one successful destroy.
  rec.on_delivery = [&](int pid) { destroys += table.Destroy(pid) ? 1 : 0; };
  ASSERT_EQ(table.Create(0x100), 0x100);
  int cc = 0;
  Bytes stream = Packetize(0x100, MakePes(20), &cc);
  Append(&stream, Packetize(0x100, MakePes(20), &cc));
  EXPECT_TRUE(table.Feed(0x100, stream.data(), stream.size()));
  // The feed went on with the filter it had; the table forgot it at once.
  EXPECT_FALSE(table.Contains(0x100));
  EXPECT_EQ(rec.delivered.load(), 2);
  EXPECT_EQ(destroys, 1);
  EXPECT_EQ(table.Create(0x100), 0x100);
}

TEST(FilterTable, CreateAndDestroyWhileFeeding) {
  torvane::testing::Watchdog dog(torvane::testing::Scaled(std::chrono::seconds(60)), "table stress");
  TableRecorder rec;
  PesFilterTable table(&TableRecorder::Deliver, &rec);
  std::atomic<bool> stop{false};
  std::thread changer([&] {
    for (int i = 0; i < 2000; ++i) {
      table.Create(0x100 + (i % 3));
      // Every second round also destroys, often another PID than the one just created: round 2
      // creates 0x102 and destroys 0x101. Filters thus vanish while the main thread feeds them.
      if (i % 2 == 0) table.Destroy(0x100 + ((i / 2) % 3));
    }
    stop = true;
  });
  Bytes streams[3];
  for (int i = 0; i < 3; ++i) {
    int cc = 0;
    streams[i] = Packetize(0x100 + i, MakePes(400), &cc);
  }
  while (!stop) {
    // The results are ignored, since a PID may have no filter at that moment. Each replay starts
    // at counter 0 with a unit start, so the filter can pick it up again. The test asks only that
    // the run ends without a crash or a hang.
    for (int i = 0; i < 3; ++i) table.Feed(0x100 + i, streams[i].data(), streams[i].size());
  }
  // The thread uses the table and the flag by reference, so it must end before they go out of
  // scope.
  changer.join();
  SUCCEED() << rec.delivered.load() << " PES delivered";
}

}  // namespace
}  // namespace torvane::dtvjni::testing
