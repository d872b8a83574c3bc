// Fast message queues over memfd: two mappings of one ring, blocking and
// non-blocking transfer between threads, time-outs, event bits, and
// descriptors that travel in parcels.
#include <aidl/android/hardware/common/fmq/MQDescriptor.h>
#include <aidlcommonsupport/NativeHandle.h>
#include <fmq/AidlMessageQueue.h>
#include <fmq/EventFlag.h>
#include <gtest/gtest.h>
#include <torvane/testing/watchdog.h>
#include <unistd.h>

#include <chrono>
#include <numeric>
#include <thread>

namespace {

using aidl::android::hardware::common::fmq::GrantorDescriptor;
using aidl::android::hardware::common::fmq::MQDescriptor;
using aidl::android::hardware::common::fmq::SynchronizedReadWrite;
using android::AidlMessageQueue;
using android::hardware::EventFlag;
using torvane::testing::Scaled;
using namespace std::chrono_literals;

using ByteQueue = AidlMessageQueue<int8_t, SynchronizedReadWrite>;
using IntQueue = AidlMessageQueue<int32_t, SynchronizedReadWrite>;

// Gives the nanosecond count that the blocking queue calls and EventFlag::wait take as a time-out:
// Ns(30ms) is 30,000,000. Going from milliseconds to nanoseconds only multiplies, so nothing is
// rounded away.
int64_t Ns(std::chrono::milliseconds ms) { return std::chrono::nanoseconds(ms).count(); }

TEST(FmqTest, TwoMappingsShareTheRing) {
  IntQueue writer(8, true);
  ASSERT_TRUE(writer.isValid());
  // The reader is built from a duplicated descriptor alone, so the counts and elements it sees
  // below can only have come through the shared memory.
  IntQueue reader(writer.dupeDesc());
  ASSERT_TRUE(reader.isValid());
  EXPECT_EQ(8u, reader.getQuantumCount());
  EXPECT_EQ(4u, reader.getQuantumSize());
  EXPECT_NE(writer.getEventFlagWord(), reader.getEventFlagWord());  // two mappings

  int32_t five[] = {1, 2, 3, 4, 5};
  ASSERT_TRUE(writer.write(five, 5));
  EXPECT_EQ(5u, reader.availableToRead());
  EXPECT_EQ(3u, reader.availableToWrite());
  // Three slots are free and four are asked for. The refused write must leave nothing behind, or
  // the 1 at its head would turn up between 5 and 6 in the last big read.
  EXPECT_FALSE(writer.write(five, 4));  // all or nothing
  int32_t got[8] = {};
  ASSERT_TRUE(reader.read(got, 3));
  EXPECT_EQ((std::vector<int32_t>{1, 2, 3}), std::vector<int32_t>(got, got + 3));
  // 4 and 5 are still unread, so six slots are free. The write position is 5: 6, 7 and 8 go into
  // slots 5 to 7, and 9, 10 and 11 into slots 0 to 2.
  int32_t six[] = {6, 7, 8, 9, 10, 11};  // wraps round the end of the ring
  ASSERT_TRUE(writer.write(six, 6));
  EXPECT_EQ(0u, writer.availableToWrite());
  // One more than the eight held. The failed read must consume nothing, as the next one still
  // starts at 4.
  EXPECT_FALSE(reader.read(got, 9));
  ASSERT_TRUE(reader.read(got, 8));
  EXPECT_EQ((std::vector<int32_t>{4, 5, 6, 7, 8, 9, 10, 11}), std::vector<int32_t>(got, got + 8));
  int32_t one = 0;
  EXPECT_FALSE(reader.read(&one));
  ASSERT_TRUE(writer.write(&five[0]));
  ASSERT_TRUE(reader.read(&one));
  EXPECT_EQ(1, one);
}

// The caption server's pattern: 188-byte packets, the writer signals bit 1
// after writing, the reader bit 2 after reading.
TEST(FmqTest, BlockingTransferBetweenThreadsAndMappings) {
  torvane::testing::Watchdog watchdog(Scaled(60s), "fmq blocking transfer");
  constexpr uint32_t kWritten = 1, kRead = 2;
  constexpr size_t kPacket = 188, kPackets = 200;
  // Room for three packets (564 bytes) against 200 sent, so the ring wraps many times and the
  // writer has to wait whenever it gets three packets ahead.
  ByteQueue server(kPacket * 3, true);
  ByteQueue client(server.dupeDesc());
  ASSERT_TRUE(client.isValid());
  EventFlag* flag = nullptr;
  // This flag lies over the client's mapping of the word, while the server signals through its
  // own. The wakes therefore have to work across two addresses of the same memory.
  ASSERT_EQ(android::NO_ERROR, EventFlag::createEventFlag(client.getEventFlagWord(), &flag));

  std::thread writer([&] {
    std::vector<int8_t> packet(kPacket);
    for (size_t i = 0; i < kPackets; ++i) {
      // All bytes of packet i carry i cut to int8_t, so 130 is sent as -126. The 200 values are
      // distinct, which lets the reader's comparison catch a lost, repeated or torn packet.
      std::fill(packet.begin(), packet.end(), static_cast<int8_t>(i));
      // The writer waits for kRead when the ring is full and raises kWritten after writing;
      // readBlocking takes the two bits in the same order. The time-out covers one call, not the
      // whole transfer.
      ASSERT_TRUE(server.writeBlocking(packet.data(), kPacket, kRead, kWritten, Ns(Scaled(10s))));
    }
  });
  std::vector<int8_t> packet(kPacket);
  for (size_t i = 0; i < kPackets; ++i) {
    ASSERT_TRUE(client.readBlocking(packet.data(), kPacket, kRead, kWritten, Ns(Scaled(10s)), flag));
    ASSERT_EQ(std::vector<int8_t>(kPacket, static_cast<int8_t>(i)), packet) << "packet " << i;
  }
  // The thread uses locals by reference, so it has to end before they go, and before the ring is
  // checked for leftovers.
  writer.join();
  EXPECT_EQ(0u, client.availableToRead());
  EventFlag::deleteEventFlag(&flag);
  EXPECT_EQ(nullptr, flag);
}

TEST(FmqTest, DefaultBitsAndForeverWait) {
  torvane::testing::Watchdog watchdog(Scaled(30s), "fmq default bits");
  // Four slots for 100 values, so both sides have to wait on each other with the bits and flags
  // the queues choose by default.
  IntQueue a(4, true);
  IntQueue b(a.dupeDesc());
  std::thread reader([&] {
    std::vector<int32_t> got(100);
    for (int32_t& v : got) ASSERT_TRUE(b.readBlocking(&v, 1));  // 0: no time-out
    std::vector<int32_t> want(100);
    std::iota(want.begin(), want.end(), 0);
    EXPECT_EQ(want, got);
  });
  for (int32_t i = 0; i < 100; ++i) ASSERT_TRUE(a.writeBlocking(&i, 1));
  reader.join();
}

TEST(FmqTest, BlockingCallsTimeOutAndNeedAFlag) {
  IntQueue q(2, true);
  int32_t v[3] = {1, 2, 3};
  auto start = std::chrono::steady_clock::now();
  // Nothing has been written and nobody will signal, so the call has to last the full 30 ms. That
  // is checked only as a lower bound, which a slow machine can't break, hence no Scaled.
  EXPECT_FALSE(q.readBlocking(v, 1, 2, 1, Ns(30ms)));
  EXPECT_GE(std::chrono::steady_clock::now() - start, 30ms);
  // Fills both slots, so that now the writer is the side that has to wait.
  ASSERT_TRUE(q.write(v, 2));
  start = std::chrono::steady_clock::now();
  EXPECT_FALSE(q.writeBlocking(v, 1, 2, 1, Ns(30ms)));
  EXPECT_GE(std::chrono::steady_clock::now() - start, 30ms);
  EXPECT_FALSE(q.writeBlocking(v, 3, 2, 1, Ns(30ms)));  // more than the ring holds

  IntQueue no_flag(2, false);
  EXPECT_EQ(nullptr, no_flag.getEventFlagWord());
  EXPECT_FALSE(no_flag.readBlocking(v, 1, 2, 1, Ns(30ms)));
  EXPECT_TRUE(no_flag.write(v, 1));
  // One of the two slots is free, so it is the missing flag that makes this fail, not lack of
  // room.
  EXPECT_FALSE(no_flag.writeBlocking(v, 1, 2, 1, 0));  // fails at once rather than waiting forever
}

TEST(EventFlagTest, BitsWakeAndTimeOut) {
  torvane::testing::Watchdog watchdog(Scaled(30s), "event flag");
  std::atomic<uint32_t> word{0};
  EventFlag* flag = nullptr;
  ASSERT_EQ(android::NO_ERROR, EventFlag::createEventFlag(&word, &flag));
  uint32_t state = 0;
  // With no bits there is nothing to signal or to wait for. Both calls refuse a zero mask, and the
  // wait does so at once although it has no time-out.
  EXPECT_EQ(android::BAD_VALUE, flag->wake(0));
  EXPECT_EQ(android::BAD_VALUE, flag->wait(0, &state));

  ASSERT_EQ(android::NO_ERROR, flag->wake(0x4 | 0x1));
  // The word holds 0x5 and the mask is 0x6, so 0x4 is returned and cleared. The same wait then
  // times out, as the remaining 0x1 is outside the mask.
  ASSERT_EQ(android::NO_ERROR, flag->wait(0x6, &state));
  EXPECT_EQ(0x4u, state);
  EXPECT_EQ(0x1u, word.load());  // the bit not waited for stays
  EXPECT_EQ(android::TIMED_OUT, flag->wait(0x6, &state, Ns(20ms)));

  std::thread waker([&] {
    std::this_thread::sleep_for(20ms);
    flag->wake(0x2);
  });
  // The final true makes the wait go on after a spurious wake. If the waker runs first, its bit
  // stays in the word and the wait finds it there.
  ASSERT_EQ(android::NO_ERROR, flag->wait(0x2, &state, Ns(Scaled(10s)), true));
  EXPECT_EQ(0x2u, state);
  waker.join();
  EventFlag::deleteEventFlag(&flag);
}

TEST(EventFlagTest, FlagFromTheQueuesMemory) {
  torvane::testing::Watchdog watchdog(Scaled(30s), "event flag over fd");
  IntQueue q(4, true);
  MQDescriptor<int32_t, SynchronizedReadWrite> desc = q.dupeDesc();
  // Region 3 places the event flag word, after the two counters and the data. The count is
  // asserted first because the next call indexes that region.
  ASSERT_EQ(4u, desc.grantors.size());
  EventFlag* mapped = nullptr;
  // Maps the word afresh from the descriptor, apart from the queue's own mapping, which the second
  // flag uses. The wake goes in through one and must come out through the other.
  ASSERT_EQ(android::NO_ERROR,
            EventFlag::createEventFlag(desc.handle.fds[0].get(), desc.grantors[3].offset, &mapped));
  EventFlag* local = nullptr;
  ASSERT_EQ(android::NO_ERROR, EventFlag::createEventFlag(q.getEventFlagWord(), &local));
  std::thread waker([&] {
    std::this_thread::sleep_for(10ms);
    mapped->wake(0x10);
  });
  uint32_t state = 0;
  ASSERT_EQ(android::NO_ERROR, local->wait(0x10, &state, Ns(Scaled(10s)), true));
  EXPECT_EQ(0x10u, state);
  waker.join();
  EventFlag::deleteEventFlag(&mapped);
  EventFlag::deleteEventFlag(&local);
}

TEST(FmqTest, DescriptorTravelsInAParcel) {
  IntQueue q(16, true);
  ndk::ScopedAParcel parcel(AParcel_create());
  {
    MQDescriptor<int32_t, SynchronizedReadWrite> desc = q.dupeDesc();
    ASSERT_EQ(STATUS_OK, ndk::AParcel_writeData(parcel.get(), desc));
  }  // the parcel holds its own descriptors
  AParcel_setDataPosition(parcel.get(), 0);
  MQDescriptor<int32_t, SynchronizedReadWrite> back;
  ASSERT_EQ(STATUS_OK, ndk::AParcel_readData(parcel.get(), &back));
  // The quantum is the size of an int32_t, and 1 is the synchronized flavour; the test of bad
  // descriptors sets 2 to get a mismatch.
  EXPECT_EQ(4, back.quantum);
  EXPECT_EQ(1, back.flags);
  IntQueue other(back);
  ASSERT_TRUE(other.isValid());
  int32_t v = 42;
  // Written through the original and read through the queue from the parcel: the memory is shared,
  // not copied.
  ASSERT_TRUE(q.write(&v));
  int32_t got = 0;
  ASSERT_TRUE(other.read(&got));
  EXPECT_EQ(42, got);
}

TEST(FmqTest, BadDescriptorsGiveInvalidQueues) {
  IntQueue q(16, true);
  // Each case spoils one thing in a good descriptor of 16 four-byte elements, so only that can be
  // the cause of the refusal. An extent of 6, for example, is one and a half elements, and an
  // offset of 4 breaks the alignment of an eight-byte counter.
  struct Case {
    const char* what;
    std::function<void(MQDescriptor<int32_t, SynchronizedReadWrite>*)> spoil;
  } cases[] = {
      {"element size", [](auto* d) { d->quantum = 8; }},
      {"flavour", [](auto* d) { d->flags = 2; }},
      {"region past the memory", [](auto* d) { d->grantors[2].extent = 1 << 20; }},
      {"data not whole elements", [](auto* d) { d->grantors[2].extent = 6; }},
      {"fd index", [](auto* d) { d->grantors[0].fdIndex = 1; }},
      {"too few regions", [](auto* d) { d->grantors.resize(2); }},
      {"no descriptor", [](auto* d) { d->handle.fds.clear(); }},
      {"misaligned counter", [](auto* d) { d->grantors[1].offset = 4; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MQDescriptor<int32_t, SynchronizedReadWrite> desc = q.dupeDesc();
    c.spoil(&desc);
    // false keeps the constructor from resetting the counters in the shared memory.
    IntQueue bad(desc, false);
    EXPECT_FALSE(bad.isValid());
    // An invalid queue must still be usable without harm: writes fail, nothing is readable, and
    // its descriptor is empty.
    int32_t v = 0;
    EXPECT_FALSE(bad.write(&v));
    EXPECT_EQ(0u, bad.availableToRead());
    EXPECT_TRUE(bad.dupeDesc().grantors.empty());
  }
  EXPECT_FALSE(IntQueue(0).isValid());
}

// The effect HAL's status queue carries a struct.
struct Status {
  int32_t status;
  int32_t fmqConsumed;
  int32_t fmqProduced;
};

TEST(FmqTest, StructElements) {
  AidlMessageQueue<Status, SynchronizedReadWrite> q(3, true);
  AidlMessageQueue<Status, SynchronizedReadWrite> other(q.dupeDesc());
  Status s{0, 128, 64};
  ASSERT_TRUE(q.write(&s));
  Status got{};
  // The plain write raised no bit, so the read has to look at the ring before it waits. A zero
  // first mask means nobody is told about the freed slot.
  ASSERT_TRUE(other.readBlocking(&got, 1, 0, 1, Ns(Scaled(1s))));
  EXPECT_EQ(128, got.fmqConsumed);
  EXPECT_EQ(64, got.fmqProduced);
}

}  // namespace

namespace {

TEST(NativeHandleTest, ConversionsDuplicateOrMove) {
  int fds[2];
  ASSERT_EQ(0, pipe(fds));
  // A native handle keeps its descriptors first and its ints after them, so here data[0] and
  // data[1] are descriptors and data[2] to data[4] are ints.
  native_handle_t* h = native_handle_create(2, 3);
  ASSERT_NE(nullptr, h);
  h->data[0] = fds[0];
  h->data[1] = fds[1];
  h->data[2] = 7, h->data[3] = 8, h->data[4] = 9;

  aidl::android::hardware::common::NativeHandle dup = android::dupToAidl(h);
  ASSERT_EQ(2u, dup.fds.size());
  EXPECT_NE(fds[0], dup.fds[0].get());
  EXPECT_EQ((std::vector<int32_t>{7, 8, 9}), dup.ints);

  aidl::android::hardware::common::NativeHandle moved = android::makeToAidl(h);  // frees h
  // The same number as before: the descriptor was handed over, not duplicated. From here moved
  // owns both pipe ends.
  EXPECT_EQ(fds[1], moved.fds[1].get());
  native_handle_t* back = android::dupFromAidl(moved);
  ASSERT_NE(nullptr, back);
  EXPECT_EQ(2, back->numFds);
  EXPECT_EQ(9, back->data[4]);
  ASSERT_EQ(1, write(back->data[1], "x", 1));  // a working duplicate of the write end
  char c = 0;
  ASSERT_EQ(1, read(dup.fds[0].get(), &c, 1));
  EXPECT_EQ('x', c);
  // Closing releases the descriptors and deleting frees the struct; neither does the other's work.
  native_handle_close(back);
  native_handle_delete(back);

  // Takes the descriptors out of moved, which must end up empty, or its destructor would close
  // numbers that taken now owns.
  native_handle_t* taken = android::makeFromAidl(&moved);
  ASSERT_NE(nullptr, taken);
  EXPECT_TRUE(moved.fds.empty());
  EXPECT_EQ(fds[0], taken->data[0]);
  native_handle_close(taken);
  native_handle_delete(taken);
}

}  // namespace
