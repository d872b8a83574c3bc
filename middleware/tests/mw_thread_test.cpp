/*
 * Tests the life of an MwThread: starting with flags, pausing, resuming, restarting, joining and
 * being deleted. The task is a callback that counts its calls, or an overridden run, and the tests
 * judge the thread's state by whether that count moves or stands still. An exit sink counts how
 * often a loop reports its end. Counters and sinks are declared before the thread that uses them,
 * so they are destroyed after it, even where a test ends with the loop still running.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "MwThread.h"
#include "torvane/testing/watchdog.h"

using namespace std::chrono_literals;
using torvane::testing::Scaled;
using torvane::testing::WaitUntil;

namespace {

struct Counter {
  std::atomic<int> calls{0};
};

// The callback receives its data as a const pointer, hence the cast before counting. The 1 ms nap
// keeps a free-running loop from spinning, yet gives many calls within the 50 ms that StaysAt
// watches.
void CountAndNap(const void* p) {
  static_cast<Counter*>(const_cast<void*>(p))->calls++;
  std::this_thread::sleep_for(1ms);
}

struct ExitSink : IMwThreadEvt {
  std::atomic<int> exits{0};
  std::atomic<MwThread*> last{nullptr};
  void onMwThreadExit(MwThread* t) override {
    // Stored before the count goes up, so whoever sees the new count also sees the matching
    // thread.
    last = t;
    exits++;
  }
};

// Stays quiet for a while: the count must not move.
bool StaysAt(const Counter& c, int n) {
  std::this_thread::sleep_for(Scaled(50ms));
  return c.calls == n;
}

TEST(MwThread, AutoPauseRunsOnceAtStartAndOncePerResume) {
  torvane::testing::Watchdog dog(Scaled(10s), "auto-pause");
  Counter c;
  MwThread t(CountAndNap, &c);
  t.run(MwThread::kAutoPause);
  ASSERT_TRUE(WaitUntil([&] { return c.calls == 1; }, Scaled(2s)));
  EXPECT_TRUE(StaysAt(c, 1));
  t.resume();
  ASSERT_TRUE(WaitUntil([&] { return c.calls == 2; }, Scaled(2s)));
  t.resume();
  ASSERT_TRUE(WaitUntil([&] { return c.calls == 3; }, Scaled(2s)));
  EXPECT_TRUE(StaysAt(c, 3));
  t.exitAndJoin();
}

// The cases show how the bits combine: 1 pauses after each call and 4 holds the first call until
// resume, while 2 and 8 change neither. So 5, which is 4 and 1 together, waits for resume, runs
// once and pauses again.
struct FlagCase {
  unsigned flags;
  bool waitsForResume;
  bool freeRunning;  // after the first call
};

TEST(MwThread, StartFlags) {
  torvane::testing::Watchdog dog(Scaled(20s), "start flags");
  const FlagCase cases[] = {
      {0, false, true}, {2, false, true}, {1, false, false},
      {4, true, true},  {5, true, false}, {8 | 2, false, true},
  };
  for (const FlagCase& fc : cases) {
    SCOPED_TRACE(fc.flags);
    Counter c;
    MwThread t(CountAndNap, &c);
    t.run(fc.flags);
    if (fc.waitsForResume) {
      EXPECT_TRUE(StaysAt(c, 0));
      t.resume();
    }
    if (fc.freeRunning) {
      EXPECT_TRUE(WaitUntil([&] { return c.calls >= 5; }, Scaled(2s)));
    } else {
      ASSERT_TRUE(WaitUntil([&] { return c.calls == 1; }, Scaled(2s)));
      EXPECT_TRUE(StaysAt(c, 1));
    }
    t.exitAndJoin();
  }
}

TEST(MwThread, SuspendHoldsAFreeRunningLoopUntilResume) {
  torvane::testing::Watchdog dog(Scaled(10s), "suspend");
  Counter c;
  MwThread t(CountAndNap, &c);
  t.run(MwThread::kLoop);
  ASSERT_TRUE(WaitUntil([&] { return c.calls >= 3; }, Scaled(2s)));
  t.suspend();
  std::this_thread::sleep_for(Scaled(20ms));  // a call in progress finishes
  // Read only after the sleep: suspend does not cut off a call under way, which may still raise
  // the count by one.
  int held = c.calls;
  EXPECT_TRUE(StaysAt(c, held));
  t.resume();
  EXPECT_TRUE(WaitUntil([&] { return c.calls > held + 2; }, Scaled(2s)));
}

TEST(MwThread, StoppedObjectIgnoresControlsAndJoinsAtOnce) {
  torvane::testing::Watchdog dog(Scaled(5s), "stopped object");
  Counter c;
  ExitSink sink;
  MwThread t(CountAndNap, &c, &sink);
  // The thread was never run, so there is no loop to control or join, and no end to report to the
  // sink.
  t.suspend();
  t.resume();
  t.exit();
  t.exitAndJoin();
  EXPECT_EQ(c.calls, 0);
  EXPECT_EQ(sink.exits, 0);
}

TEST(MwThread, DeletingARunningThreadStopsAndTellsTheSinkFirst) {
  torvane::testing::Watchdog dog(Scaled(5s), "delete running");
  Counter c;
  ExitSink sink;
  auto* t = new MwThread(CountAndNap, &c, &sink);
  t->run(MwThread::kLoop);
  ASSERT_TRUE(WaitUntil([&] { return c.calls > 0; }, Scaled(2s)));
  delete t;
  // Checked without waiting, since the destructor must return only after the loop has ended and
  // reported it.
  EXPECT_EQ(sink.exits, 1);
  int after = c.calls;
  EXPECT_TRUE(StaysAt(c, after));
}

TEST(MwThread, RunOnARunningObjectEndsTheOldLoopAndStartsAFreshOne) {
  torvane::testing::Watchdog dog(Scaled(5s), "restart");
  Counter c;
  ExitSink sink;
  MwThread t(CountAndNap, &c, &sink);
  t.run(MwThread::kLoop);
  ASSERT_TRUE(WaitUntil([&] { return c.calls > 0; }, Scaled(2s)));
  t.run(MwThread::kLoop);
  // The second run must have ended the first loop before it returns, so one exit is already
  // counted here.
  EXPECT_EQ(sink.exits, 1);
  EXPECT_EQ(sink.last, &t);
  int at = c.calls;
  EXPECT_TRUE(WaitUntil([&] { return c.calls > at + 2; }, Scaled(2s)));
  t.exitAndJoin();
  EXPECT_EQ(sink.exits, 2);
}

// Uses the virtual run as the task in place of a callback. The using declaration keeps the
// overload that takes flags callable, as the override would hide it.
struct Derived : MwThread {
  Counter c;
  using MwThread::run;
  void run(const void* data) override {
    EXPECT_EQ(data, nullptr);
    c.calls++;
    std::this_thread::sleep_for(1ms);
  }
  // The loop must stop here, while c and the override still exist. In the base destructor it would
  // be too late: c would be gone and the virtual call would no longer reach this class.
  ~Derived() override { stopAndJoin(); }
};

TEST(MwThread, WithoutCallbackTheVirtualRunIsTheTask) {
  torvane::testing::Watchdog dog(Scaled(5s), "virtual run");
  Derived d;
  d.run(MwThread::kAutoPause);
  ASSERT_TRUE(WaitUntil([&] { return d.c.calls == 1; }, Scaled(2s)));
  d.resume();
  ASSERT_TRUE(WaitUntil([&] { return d.c.calls == 2; }, Scaled(2s)));
}

// Several threads join one loop while it is being destroyed: exactly one
// pthread_join, no use after free (asan, tsan).
TEST(MwThread, ConcurrentJoinsJoinOnce) {
  torvane::testing::Watchdog dog(Scaled(30s), "concurrent joins");
  for (int round = 0; round < 20; ++round) {
    Counter c;
    ExitSink sink;
    auto* t = new MwThread(CountAndNap, &c, &sink);
    t->run(MwThread::kLoop);
    std::vector<std::thread> joiners;
    for (int i = 0; i < 4; ++i) joiners.emplace_back([t] { t->exitAndJoin(); });
    for (auto& j : joiners) j.join();
    // All joiners have returned by now, so none still uses the object. The destructor finds the
    // loop already ended and must not report a second exit.
    delete t;
    EXPECT_EQ(sink.exits, 1);
  }
}

}  // namespace
