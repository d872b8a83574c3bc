// Streams 480-frame (10 ms) stereo float blocks through an open effect in
// steady state, as the audio server does: write, wake, status, read. Same
// run, same queues and flag protocol: a bare echo thread; and a memcpy of
// one block. Reports blocks per second, median and p99 per-block time, that
// time as a share of the 10 ms period, and heap allocations per block.
//
//   effect_process_bench [blocks]
#include <fmq/AidlMessageQueue.h>
#include <sched.h>
#include <torvane/audio/effect_client.h>
#include <torvane/audio/effect_factory.h>
#include <tvneffect/vocabulary.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <thread>
#include <vector>

#include "test_effect.h"

namespace {

// Counts calls of the replaced operator new below, from whichever thread makes them, so a worker's
// allocations are charged to the block as well as the client's. Atomic because both sides may
// allocate at once.
std::atomic<long> gAllocations{0};

using Clock = std::chrono::steady_clock;
using torvane::audio::EffectClient;
using torvane::effect::testing::StereoFloat;
using torvane::effect::testing::TestEffect;
using IEffect = aidl::android::hardware::audio::effect::IEffect;

constexpr size_t kFrames = 480;
// Queue sizes and process() counts are in floats, not frames: 480 frames of 2 channels make 960.
constexpr size_t kBlock = kFrames * 2;
// 480 frames at 48 kHz last 10 ms, or 10000 us. Print divides the median by this, so a median of
// 50 us shows as 0.00500 of the period.
constexpr double kPeriodUs = 10000.0;

struct Figures {
  double blocksPerSecond;
  double medianUs;
  double p99Us;
  double allocationsPerBlock;
};

// Runs `blocks` blocks through `client` (after a warm-up) and times each.
Figures Stream(EffectClient& client, IEffect& effect, size_t blocks) {
  // Both buffers exist before any timing starts, so neither their allocation nor their first page
  // touches reach the figures.
  std::vector<float> in(kBlock), out(kBlock);
  for (size_t i = 0; i < kBlock; ++i) in[i] = static_cast<float>(i) * 0.001f;
  int64_t bound = 2'000'000'000;
  // These 200 blocks take the first-use costs out of the measurement. A failure ends the program,
  // since figures from a broken path would mean nothing.
  for (int i = 0; i < 200; ++i) {
    if (!client.process(effect, in.data(), kBlock, out.data(), kBlock, bound)) {
      std::fprintf(stderr, "warm-up block %d failed\n", i);
      std::exit(1);
    }
  }
  // Sized before allocBefore is read. Growing it inside the loop would add the benchmark's own
  // allocations to the count and its cost to the total time.
  std::vector<double> us(blocks);
  long allocBefore = gAllocations.load();
  Clock::time_point start = Clock::now();
  for (size_t i = 0; i < blocks; ++i) {
    Clock::time_point t0 = Clock::now();
    auto status = client.process(effect, in.data(), kBlock, out.data(), kBlock, bound);
    Clock::time_point t1 = Clock::now();
    // A short block counts as a failure too: anything but 960 floats produced would make the times
    // incomparable between runs.
    if (!status || status->fmqProduced != static_cast<int32_t>(kBlock)) {
      std::fprintf(stderr, "block %zu failed\n", i);
      std::exit(1);
    }
    us[i] = std::chrono::duration<double, std::micro>(t1 - t0).count();
  }
  // The total includes the clock reads and the status check, so blocks per second comes out
  // slightly below the inverse of the mean block time.
  double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  long allocations = gAllocations.load() - allocBefore;
  std::sort(us.begin(), us.end());
  // The indexes need sorted times and at least one block. With 20000 blocks they pick us[10000]
  // and us[19800]; with the minimum of 100 they pick us[50] and us[99], the slowest one.
  return {static_cast<double>(blocks) / seconds, us[blocks / 2], us[blocks * 99 / 100],
          static_cast<double>(allocations) / static_cast<double>(blocks)};
}

// The baseline: the same three queues and flag protocol served by a thread
// that only copies input to output and writes the status.
class EchoThread : public IEffect {
 public:
  // The status queue holds one entry and carries the event flag word (the true argument); each
  // data queue holds exactly one block. The thread starts last, once mFlag is set, because Loop
  // uses it at once.
  EchoThread() : mStatus(1, true), mInput(kBlock), mOutput(kBlock), mBuffer(kBlock) {
    android::hardware::EventFlag::createEventFlag(mStatus.getEventFlagWord(), &mFlag);
    mThread = std::thread([this] { Loop(); });
  }
  // The order matters: mExit is set before the wake so that the woken loop sees it, and the flag
  // is deleted after the join because the loop waits on it. Without the wake the join would hang,
  // as the wait has no time-out.
  ~EchoThread() override {
    mExit = true;
    mFlag->wake(IEffect::EVENT_FLAG_DATA_MQ_NOT_EMPTY);
    mThread.join();
    android::hardware::EventFlag::deleteEventFlag(&mFlag);
  }
  // Duplicated descriptors let the client map the same queue memory that Loop serves, just as open
  // does for a real effect.
  IEffect::OpenEffectReturn Describe() {
    IEffect::OpenEffectReturn ret;
    ret.statusMQ = mStatus.dupeDesc();
    ret.inputDataMQ = mInput.dupeDesc();
    ret.outputDataMQ = mOutput.dupeDesc();
    return ret;
  }

  // Only the queues are used; the binder methods are not.
  ndk::ScopedAStatus open(const aidl::android::hardware::audio::effect::Parameter::Common&,
                          const std::optional<aidl::android::hardware::audio::effect::Parameter::Specific>&,
                          OpenEffectReturn*) override {
    return ndk::ScopedAStatus::ok();
  }
  ndk::ScopedAStatus close() override { return ndk::ScopedAStatus::ok(); }
  ndk::ScopedAStatus getDescriptor(aidl::android::hardware::audio::effect::Descriptor*) override {
    return ndk::ScopedAStatus::ok();
  }
  ndk::ScopedAStatus command(aidl::android::hardware::audio::effect::CommandId) override {
    return ndk::ScopedAStatus::ok();
  }
  ndk::ScopedAStatus getState(aidl::android::hardware::audio::effect::State*) override {
    return ndk::ScopedAStatus::ok();
  }
  ndk::ScopedAStatus setParameter(const aidl::android::hardware::audio::effect::Parameter&) override {
    return ndk::ScopedAStatus::ok();
  }
  ndk::ScopedAStatus getParameter(const aidl::android::hardware::audio::effect::Parameter::Id&,
                                  aidl::android::hardware::audio::effect::Parameter*) override {
    return ndk::ScopedAStatus::ok();
  }
  ndk::ScopedAStatus reopen(OpenEffectReturn*) override { return ndk::ScopedAStatus::ok(); }
  // Matches the 3 that main passes to EffectClient for this baseline.
  ndk::ScopedAStatus getInterfaceVersion(int32_t* v) override {
    *v = 3;
    return ndk::ScopedAStatus::ok();
  }
  ndk::ScopedAStatus getInterfaceHash(std::string*) override { return ndk::ScopedAStatus::ok(); }
  ndk::SpAIBinder asBinder() override { return ndk::SpAIBinder(); }
  bool isRemote() override { return false; }

 private:
  void Loop() {
    while (!mExit) {
      uint32_t state = 0;
      // A time-out of 0 waits without limit, and true retries after spurious wakes. mExit is
      // tested again after the wait because the destructor's wake uses the same bit as new input.
      if (mFlag->wait(IEffect::EVENT_FLAG_DATA_MQ_NOT_EMPTY, &state, 0, true) != android::OK || mExit)
        continue;
      // Bounded by the free output space as well, so input that would not fit stays queued instead
      // of being read and lost.
      size_t n = std::min(mInput.availableToRead(), mOutput.availableToWrite());
      if (n == 0 || !mInput.read(mBuffer.data(), n)) continue;
      mOutput.write(mBuffer.data(), n);
      IEffect::Status status{0, static_cast<int32_t>(n), static_cast<int32_t>(n)};
      // The status goes last, so the output floats are already in place when the client sees it.
      // The wait is bounded to 200 ms so that a client that stopped reading cannot hold up the
      // destructor's join.
      mStatus.writeBlocking(&status, 1, 200'000'000);
    }
  }

  android::AidlMessageQueue<IEffect::Status, android::SynchronizedReadWrite> mStatus;
  android::AidlMessageQueue<float, android::SynchronizedReadWrite> mInput;
  android::AidlMessageQueue<float, android::SynchronizedReadWrite> mOutput;
  std::vector<float> mBuffer;
  // Bound to the event flag word inside mStatus, so it has to be deleted while that queue still
  // exists.
  android::hardware::EventFlag* mFlag = nullptr;
  std::atomic<bool> mExit{false};
  std::thread mThread;
};

void Print(const char* what, const Figures& f) {
  std::printf("%-28s %10.0f blocks/s  median %7.2f us  p99 %7.2f us  %.5f of 10 ms  %.3f allocations/block\n",
              what, f.blocksPerSecond, f.medianUs, f.p99Us, f.medianUs / kPeriodUs, f.allocationsPerBlock);
}

}  // namespace

// malloc(0) may return null, which operator new must not, so a zero size asks for one byte.
// Relaxed order is enough for a plain count. The default operator new[] forwards here and is
// counted too.
void* operator new(size_t n) {
  gAllocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(n ? n : 1)) return p;
  std::abort();
}
// Replaced together with operator new, since memory from malloc has to go back through free.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }

int main(int argc, char** argv) {
  // Text that is not a number parses as 0 and is raised to 100 below, the smallest count for which
  // the p99 index differs from a plain guess at the top half.
  size_t blocks = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 20000;
  if (blocks < 100) blocks = 100;
  // One CPU for the client and every worker (threads inherit it): each
  // hand-off is a direct switch, not a wake-up on another, maybe idle, CPU,
  // so the figures compare the paths rather than the scheduler's mood.
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(sched_getcpu(), &one);
  // Failing to pin is not fatal; the report's first line says which case applied.
  bool pinned = sched_setaffinity(0, sizeof one, &one) == 0;

  Figures echo;
  {
    // The scope ends the client first and then joins the echo thread, so no baseline worker is
    // left on the shared CPU when the effect is measured.
    auto baseline = ndk::SharedRefBase::make<EchoThread>();
    IEffect::OpenEffectReturn ret = baseline->Describe();
    EffectClient client(ret, 3);
    echo = Stream(client, *baseline, blocks);
  }

  Figures effect;
  {
    auto instance = ndk::SharedRefBase::make<TestEffect>();
    IEffect::OpenEffectReturn ret;
    // open comes first because it fills ret, whose queue descriptors the client is built from.
    if (!instance->open(StereoFloat(kFrames), std::nullopt, &ret).isOk() ||
        !instance->command(aidl::android::hardware::audio::effect::CommandId::START).isOk()) {
      std::fprintf(stderr, "cannot open the effect\n");
      return 1;
    }
    EffectClient client(ret, 3);
    effect = Stream(client, *instance, blocks);
    instance->command(aidl::android::hardware::audio::effect::CommandId::STOP);
    instance->close();
  }

  // The same path through libsendavoraidl, loaded by the effect factory:
  // its own copy of the framework behind the library's entry points.
  Figures library{};
  bool haveLibrary = false;
  {
    // Optional: if loading, creating, opening or starting fails, haveLibrary stays false and its
    // two report lines are left out. The factory is declared before the instance, so it outlives
    // it.
    torvane::audio::EffectFactory factory;
    if (factory.load(std::string(EFFECT_LIBRARY_DIR) + "/libsendavoraidl.so")) {
      auto uuid = tvneffect::ToAudioUuid<aidl::android::media::audio::common::AudioUuid>(
          tvneffect::kVirtualSurroundAidl.implUuid);
      std::shared_ptr<IEffect> instance;
      IEffect::OpenEffectReturn ret;
      if (factory.createEffect(uuid, &instance) == EX_NONE &&
          instance->open(StereoFloat(kFrames), std::nullopt, &ret).isOk() &&
          instance->command(aidl::android::hardware::audio::effect::CommandId::START).isOk()) {
        EffectClient client(ret, 3);
        library = Stream(client, *instance, blocks);
        haveLibrary = true;
        factory.destroyEffect(instance);
      }
    }
  }

  std::vector<float> a(kBlock, 1.0f), b(kBlock);
  std::vector<double> copyUs(blocks);
  for (size_t i = 0; i < blocks; ++i) {
    Clock::time_point t0 = Clock::now();
    std::memcpy(b.data(), a.data(), kBlock * sizeof(float));
    // The empty asm claims to read b and all memory, so the compiler cannot drop a copy whose
    // result is otherwise unused.
    asm volatile("" : : "r"(b.data()) : "memory");
    copyUs[i] = std::chrono::duration<double, std::micro>(Clock::now() - t0).count();
  }
  std::sort(copyUs.begin(), copyUs.end());

  std::printf("%zu blocks of %zu stereo frames (10 ms at 48 kHz), %s\n", blocks, kFrames,
              pinned ? "client and worker on one CPU" : "not pinned");
  Print("effect instance", effect);
  Print("echo thread (baseline)", echo);
  if (haveLibrary) Print("libsendavoraidl (factory)", library);
  std::printf("%-28s median %7.3f us  p99 %7.3f us\n", "memcpy of one block", copyUs[blocks / 2],
              copyUs[blocks * 99 / 100]);
  std::printf("effect / echo throughput: %.3f (target at least 0.8)\n",
              effect.blocksPerSecond / echo.blocksPerSecond);
  if (haveLibrary) {
    std::printf("library / framework throughput: %.3f (aim at least 0.95)\n",
                library.blocksPerSecond / effect.blocksPerSecond);
  }
  return 0;
}
