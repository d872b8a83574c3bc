// The control interface of the test peer program (binder_peer.cpp), a raw
// binder registered as "<instance>/control" beside the echo service, and the
// byte stream both sides of a queue test compute a checksum over.
//
//   1 whoCallsVia(IEcho target, String via) -> int uid, int pid
//       target.whoCalls() made by the peer, or, with `via`, by the peer
//       serving "<via>/control".
//   2 echoParcel(...) -> the same bytes and objects
//   3 makeFd(String text) -> ParcelFileDescriptor (a memfd holding text)
//   4 hold(IBinder b)     5 drop()
//   6 sleep(int ms)
//   7 isDeclared(String instance) -> boolean
//   8 queueCreate(int count) -> MQDescriptor<byte> (with an event flag)
//   9 queueWrite(long bytes, long seed, long timeoutNs) -> boolean, long checksum
//  10 queueRead(long bytes, long timeoutNs) -> boolean, long checksum
//       (a time-out of 0: the non-blocking write and read; negative: those
//       retried for up to -timeoutNs)
//  11 waitBits(int bits, long timeoutNs) -> int bits seen, or -1
//  12 queueDrain(long bytes, long timeoutNs) -> boolean, long 0
//       queueRead without the checksum, for benchmarks
#pragma once

#include <android/binder_ibinder.h>

#include <cstddef>
#include <cstdint>

namespace torvane::binder::peer {

inline constexpr char kControlDescriptor[] = "torvane.test.IPeerControl";

enum Code : transaction_code_t {
  kWhoCallsVia = FIRST_CALL_TRANSACTION,
  kEchoParcel,
  kMakeFd,
  kHold,
  kDrop,
  kSleep,
  kIsDeclared,
  kQueueCreate,
  kQueueWrite,
  kQueueRead,
  kWaitBits,
  kQueueDrain,
};

// The stream of a queue test: xorshift bytes from a seed.
class Stream {
 public:
  explicit Stream(uint64_t seed) : state_(seed | 1) {}
  void Fill(int8_t* out, size_t n) {
    for (size_t i = 0; i < n; ++i) {
      state_ ^= state_ << 13;
      state_ ^= state_ >> 7;
      state_ ^= state_ << 17;
      out[i] = static_cast<int8_t>(state_ >> 56);
    }
  }

 private:
  uint64_t state_;
};

// FNV-1a over a stream read in pieces.
class Checksum {
 public:
  void Add(const int8_t* p, size_t n) {
    for (size_t i = 0; i < n; ++i) value_ = (value_ ^ static_cast<uint8_t>(p[i])) * 0x100000001b3ull;
  }
  int64_t value() const { return static_cast<int64_t>(value_); }

 private:
  uint64_t value_ = 0xcbf29ce484222325ull;
};

}  // namespace torvane::binder::peer
