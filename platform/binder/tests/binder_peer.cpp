// Test peer: another process for the cross-process binder tests.
//
//   binder_peer serve <instance>   serves the echo interface at <instance>
//                                  and the control interface (peer_control.h)
//                                  at "<instance>/control"
//   binder_peer client <instance>  sets a callback on the echo service at
//                                  <instance>, then waits
//
// Prints "ready" once registered, then serves until killed.
#include <android/binder_manager.h>
#include <android/binder_parcel_utils.h>
#include <android/binder_process.h>
#include <fmq/AidlMessageQueue.h>
#include <sched.h>
#include <sys/mman.h>
#include <torvane/binder_domain.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "echo_test_support.h"
#include "peer_control.h"

namespace {

using namespace torvane::binder::echo_test;
using namespace torvane::binder::peer;
using Queue = android::AidlMessageQueue<int8_t, android::SynchronizedReadWrite>;

// Answers test requests from a process of its own, so that calls, descriptors, references and
// message queues really cross a process boundary. In serve mode main registers an echo service and
// a raw stub whose transactions go to Control, which picks a handler by code. The handlers share
// one held binder and one queue under g_mu, and a queue must be created before the transfer and
// wait codes can work. In client mode the process gives a Callback to an existing echo service
// instead.
class Callback : public BnEchoCallback {
 public:
  ScopedAStatus onEcho(const std::string&) override { return ScopedAStatus::ok(); }
};

// State of the control interface.
std::mutex g_mu;
// Strong reference taken by kHold and given back by kDrop, so a test decides how long this process
// keeps the object it was sent.
ndk::SpAIBinder g_held;
std::unique_ptr<Queue> g_queue;

Queue* TheQueue() {
  std::lock_guard<std::mutex> lock(g_mu);
  return g_queue.get();
}

// Reports the uid and pid that target's whoCalls sees, in that order. With an empty via this
// process makes the call itself. Otherwise it passes target to the peer named by via with an empty
// name, so the chain ends after one hop: asking A with via B makes B the caller.
binder_status_t WhoCallsVia(const AParcel* in, AParcel* out) {
  ndk::SpAIBinder target;
  std::string via;
  binder_status_t st = AParcel_readStrongBinder(in, target.getR());
  if (st == STATUS_OK) st = ndk::AParcel_readData(in, &via);
  if (st != STATUS_OK) return st;
  if (via.empty()) {
    std::shared_ptr<IEcho> echo = IEcho::fromBinder(target);
    if (!echo) return STATUS_BAD_TYPE;
    Caller caller;
    ScopedAStatus s = echo->whoCalls(&caller);
    if (!s.isOk()) return s.getStatus();
    AParcel_writeInt32(out, caller.uid);
    return AParcel_writeInt32(out, caller.pid);
  }
  ndk::SpAIBinder next(AServiceManager_checkService((via + "/control").c_str()));
  if (next.get() == nullptr) return STATUS_NAME_NOT_FOUND;
  // AIBinder_prepareTransaction needs an associated class for the interface token. The class is
  // static so that repeated requests reuse one definition; its handler serves no object here, as
  // requests run in the other peer's Control.
  static AIBinder_Class* clazz = AIBinder_Class_define(
      kControlDescriptor, [](void* a) { return a; }, [](void*) {},
      [](AIBinder*, transaction_code_t, const AParcel*, AParcel*) -> binder_status_t {
        return STATUS_UNKNOWN_TRANSACTION;
      });
  if (!AIBinder_associateClass(next.get(), clazz)) return STATUS_BAD_TYPE;
  ndk::ScopedAParcel request, reply;
  AIBinder_prepareTransaction(next.get(), request.getR());
  AParcel_writeStrongBinder(request.get(), target.get());
  ndk::AParcel_writeData(request.get(), std::string());
  st = AIBinder_transact(next.get(), kWhoCallsVia, request.getR(), reply.getR(), 0);
  if (st != STATUS_OK) return st;
  return AParcel_appendFrom(reply.get(), out, 0, AParcel_getDataSize(reply.get()));
}

// Moves bytes through the queue in chunks and replies with a success flag and a checksum.
// Arguments are read in the order bytes, seed, timeout, with a seed for writes only. A failed
// transfer is told by the flag in a successful reply, a missing queue by the status.
binder_status_t QueueTransfer(bool write, bool checksum, const AParcel* in, AParcel* out) {
  int64_t bytes = 0, seed = 0, timeout = 0;
  binder_status_t st = AParcel_readInt64(in, &bytes);
  if (st == STATUS_OK && write) st = AParcel_readInt64(in, &seed);
  if (st == STATUS_OK) st = AParcel_readInt64(in, &timeout);
  if (st != STATUS_OK) return st;
  Queue* queue = TheQueue();
  if (queue == nullptr) return STATUS_INVALID_OPERATION;
  Stream stream(static_cast<uint64_t>(seed));
  Checksum sum;
  // A chunk is at most half the queue and at most 64 KiB: with 4096 elements, 5000 bytes go as
  // 2048, 2048 and 904.
  std::vector<int8_t> buf(std::min<size_t>(queue->getQuantumCount() / 2, 64 * 1024));
  bool ok = true;
  for (int64_t done = 0; ok && done < bytes;) {
    size_t n = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(buf.size()), bytes - done));
    // A time-out of 0 asks for the non-blocking calls; a negative one for
    // them retried until -timeout ns have passed.
    if (write) stream.Fill(buf.data(), n);
    // The chunk is filled before this, so a retry sends the same bytes again.
    auto once = [&] { return write ? queue->write(buf.data(), n) : queue->read(buf.data(), n); };
    if (timeout == 0) {
      ok = once();
    } else if (timeout < 0) {
      // The deadline is made anew for each chunk: a timeout of -1000000 allows about 1 ms per
      // chunk, not for the whole transfer. At least one attempt is made before the clock counts.
      auto deadline = std::chrono::steady_clock::now() + std::chrono::nanoseconds(-timeout);
      for (int spins = 0; !(ok = once()) && std::chrono::steady_clock::now() < deadline;) {
        if (++spins % 64 == 0) sched_yield();
      }
    } else {
      ok = write ? queue->writeBlocking(buf.data(), n, timeout) : queue->readBlocking(buf.data(), n, timeout);
    }
    if (ok && checksum) sum.Add(buf.data(), n);
    done += static_cast<int64_t>(n);
  }
  AParcel_writeBool(out, ok);
  return AParcel_writeInt64(out, checksum ? sum.value() : 0);
}

binder_status_t Control(transaction_code_t code, const AParcel* in, AParcel* out) {
  switch (code) {
    case kWhoCallsVia:
      return WhoCallsVia(in, out);
    case kEchoParcel: {
      // Copying starts at the read position, past the interface token, so the reply holds just the
      // arguments.
      int32_t at = AParcel_getDataPosition(in);
      return AParcel_appendFrom(in, out, at, AParcel_getDataSize(in) - at);
    }
    case kMakeFd: {
      std::string text;
      if (binder_status_t st = ndk::AParcel_readData(in, &text); st != STATUS_OK) return st;
      ndk::ScopedFileDescriptor fd(memfd_create("peer", MFD_CLOEXEC));
      if (fd.get() < 0 || write(fd.get(), text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
        return STATUS_NO_MEMORY;
      }
      return ndk::AParcel_writeData(out, fd);
    }
    case kHold: {
      ndk::SpAIBinder b;
      if (binder_status_t st = AParcel_readStrongBinder(in, b.getR()); st != STATUS_OK) return st;
      std::lock_guard<std::mutex> lock(g_mu);
      g_held = b;
      return STATUS_OK;
    }
    case kDrop: {
      // Declared before the lock and so destroyed after it, which gives the reference back with
      // g_mu already free.
      ndk::SpAIBinder dropped;
      std::lock_guard<std::mutex> lock(g_mu);
      std::swap(dropped, g_held);
      return STATUS_OK;
    }
    case kSleep: {
      int32_t ms = 0;
      AParcel_readInt32(in, &ms);
      std::this_thread::sleep_for(std::chrono::milliseconds(ms));
      return STATUS_OK;
    }
    case kIsDeclared: {
      std::string instance;
      if (binder_status_t st = ndk::AParcel_readData(in, &instance); st != STATUS_OK) return st;
      return AParcel_writeBool(out, AServiceManager_isDeclared(instance.c_str()));
    }
    case kQueueCreate: {
      int32_t count = 0;
      AParcel_readInt32(in, &count);
      auto queue = std::make_unique<Queue>(static_cast<size_t>(count), true);
      if (!queue->isValid()) return STATUS_BAD_VALUE;
      binder_status_t st = ndk::AParcel_writeData(out, queue->dupeDesc());
      std::lock_guard<std::mutex> lock(g_mu);
      g_queue = std::move(queue);
      return st;
    }
    case kQueueWrite:
      return QueueTransfer(true, true, in, out);
    case kQueueRead:
      return QueueTransfer(false, true, in, out);
    case kQueueDrain:
      return QueueTransfer(false, false, in, out);
    case kWaitBits: {
      int32_t bits = 0;
      int64_t timeout = 0;
      AParcel_readInt32(in, &bits);
      AParcel_readInt64(in, &timeout);
      Queue* queue = TheQueue();
      android::hardware::EventFlag* flag = nullptr;
      // The flag is built over the queue's own event word, so a wake from the process at the other
      // end reaches this wait.
      if (queue == nullptr || android::hardware::EventFlag::createEventFlag(queue->getEventFlagWord(),
                                                                            &flag) != android::NO_ERROR) {
        return STATUS_INVALID_OPERATION;
      }
      uint32_t seen = 0;
      android::status_t st = flag->wait(static_cast<uint32_t>(bits), &seen, timeout, true);
      android::hardware::EventFlag::deleteEventFlag(&flag);
      // A wait that times out or fails is sent as -1 in a successful reply.
      return AParcel_writeInt32(out, st == android::NO_ERROR ? static_cast<int32_t>(seen) : -1);
    }
    default:
      return STATUS_UNKNOWN_TRANSACTION;
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: %s serve|client <instance>\n", argv[0]);
    return 2;
  }
  std::string mode = argv[1], instance = argv[2];
  std::shared_ptr<EchoService> echo;
  std::shared_ptr<Callback> callback;
  if (mode == "serve") {
    echo = ndk::SharedRefBase::make<EchoService>();
    AIBinder* control = torvane::binder::NewRawStub(kControlDescriptor, Control);
    // The control binder last: tests wait for it.
    if (AServiceManager_addService(echo->asBinder().get(), instance.c_str()) != EX_NONE ||
        AServiceManager_addService(control, (instance + "/control").c_str()) != EX_NONE) {
      return 1;
    }
    // Registration holds its own reference, so the one NewRawStub returned is given back.
    AIBinder_decStrong(control);
  } else if (mode == "client") {
    std::shared_ptr<IEcho> service =
        IEcho::fromBinder(ndk::SpAIBinder(AServiceManager_waitForService(instance.c_str())));
    callback = ndk::SharedRefBase::make<Callback>();
    if (!service || !service->setCallback(callback).isOk()) return 1;
  } else {
    return 2;
  }
  printf("ready\n");
  // Output to a pipe is block-buffered and the next call stays in the pool, so without the flush a
  // waiting test would not see the line.
  fflush(stdout);
  ABinderProcess_joinThreadPool();
  return 0;
}
