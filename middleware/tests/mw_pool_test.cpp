#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "MwThreadPool.h"
#include "torvane/testing/watchdog.h"

using namespace std::chrono_literals;
using torvane::testing::Scaled;
using torvane::testing::WaitUntil;

namespace {

struct Slot {
  std::atomic<int> calls{0};
};

// A pool that runs its own member functions, as the hub does.
class Owner : public MwThreadPool<Owner> {
 public:
  Owner() : MwThreadPool<Owner>(nullptr) {}
  ~Owner() override { stopPool(); }
  void work(MwThread*, const void* data) {
    static_cast<Slot*>(const_cast<void*>(data))->calls++;
    std::this_thread::sleep_for(1ms);
  }
  void once(MwThread*, const void* data) { static_cast<Slot*>(const_cast<void*>(data))->calls++; }
  void stopForTest() { beginStop(); }
  // Holds an ending worker's thread after it reported its end, so that a
  // caller stays inside exitAndJoin across scheduler rounds.
  void onMwThreadExit(MwThread* w) override {
    MwThreadPool<Owner>::onMwThreadExit(w);
    if (slowExit) {
      inSlowExit = true;
      std::this_thread::sleep_for(Scaled(40ms));
      inSlowExit = false;
    }
  }
  std::atomic<bool> slowExit{false};
  std::atomic<bool> inSlowExit{false};
};

// A pool that runs member functions of a separate object.
struct Target {
  std::atomic<int> calls{0};
  void work(MwThread*, const void*) {
    calls++;
    std::this_thread::sleep_for(1ms);
  }
};

bool StaysAt(const Slot& s, int n) {
  std::this_thread::sleep_for(Scaled(50ms));
  return s.calls == n;
}

TEST(MwThreadPool, EleventhWorkerWaitsUntilOneEndsAndIsReaped) {
  torvane::testing::Watchdog dog(Scaled(20s), "eleventh worker");
  Owner pool;
  Slot slots[11];
  MwThread* workers[11];
  for (int i = 0; i < 10; ++i) {
    workers[i] = pool.createThread(&Owner::work, &slots[i], true);
    ASSERT_NE(workers[i], nullptr);
  }
  workers[10] = pool.createThread(&Owner::work, &slots[10], true);
  ASSERT_NE(workers[10], nullptr);
  EXPECT_EQ(pool.runningCount(), 10u);
  EXPECT_EQ(pool.pendingCount(), 1u);
  for (int i = 0; i < 10; ++i) EXPECT_TRUE(WaitUntil([&] { return slots[i].calls > 0; }, Scaled(2s)));
  EXPECT_TRUE(StaysAt(slots[10], 0));

  workers[3]->exitAndJoin();  // the pool reaps it; the caller never deletes
  auto started = std::chrono::steady_clock::now();
  ASSERT_TRUE(WaitUntil([&] { return slots[10].calls > 0; }, Scaled(2s)));
  // The scheduler wakes every 10 ms; allow generous slack for loaded runs.
  EXPECT_LT(std::chrono::steady_clock::now() - started, Scaled(500ms));
  EXPECT_EQ(pool.pendingCount(), 0u);
  EXPECT_EQ(pool.runningCount(), 10u);
}

TEST(MwThreadPool, EndedWorkersAreReapedAfterExitWithoutJoin) {
  torvane::testing::Watchdog dog(Scaled(10s), "reaping");
  Owner pool;
  Slot slots[4];
  std::vector<MwThread*> ws;
  for (Slot& s : slots) ws.push_back(pool.createThread(&Owner::work, &s, true));
  EXPECT_EQ(pool.runningCount(), 4u);
  for (MwThread* w : ws) w->exit();
  EXPECT_TRUE(WaitUntil([&] { return pool.runningCount() == 0; }, Scaled(2s)));
}

TEST(MwThreadPool, NonLoopingWorkerRunsOnceThenOncePerResume) {
  torvane::testing::Watchdog dog(Scaled(10s), "non-looping");
  Owner pool;
  Slot s;
  MwThread* w = pool.createThread(&Owner::once, &s, false);
  ASSERT_NE(w, nullptr);
  ASSERT_TRUE(WaitUntil([&] { return s.calls == 1; }, Scaled(2s)));
  EXPECT_TRUE(StaysAt(s, 1));
  w->resume();
  ASSERT_TRUE(WaitUntil([&] { return s.calls == 2; }, Scaled(2s)));
  EXPECT_TRUE(StaysAt(s, 2));
}

TEST(MwThreadPool, RunsOnAGivenOwner) {
  torvane::testing::Watchdog dog(Scaled(10s), "owner");
  Target target;
  {
    MwThreadPool<Target> pool(&target);
    ASSERT_NE(pool.createThread(&Target::work, nullptr, true), nullptr);
    EXPECT_TRUE(WaitUntil([&] { return target.calls > 3; }, Scaled(2s)));
  }
  int after = target.calls;
  std::this_thread::sleep_for(Scaled(30ms));
  EXPECT_EQ(target.calls, after);
}

TEST(MwThreadPool, StoppingPoolCreatesNothingAndDropsPendingWorkers) {
  torvane::testing::Watchdog dog(Scaled(10s), "stopping");
  Slot slots[12];
  {
    Owner pool;
    for (Slot& s : slots) ASSERT_NE(pool.createThread(&Owner::work, &s, true), nullptr);
    EXPECT_EQ(pool.pendingCount(), 2u);
    pool.stopForTest();
    EXPECT_EQ(pool.createThread(&Owner::work, &slots[0], true), nullptr);
  }  // pending ones are deleted unstarted (asan: no leak)
  EXPECT_EQ(slots[10].calls, 0);
  EXPECT_EQ(slots[11].calls, 0);
}

TEST(MwThreadPool, WorkerIsNotReapedWhileItsCallerJoinsIt) {
  torvane::testing::Watchdog dog(Scaled(10s), "join in progress");
  Owner pool;
  Slot s;
  MwThread* w = pool.createThread(&Owner::work, &s, true);
  ASSERT_TRUE(WaitUntil([&] { return s.calls > 0; }, Scaled(2s)));
  pool.slowExit = true;
  std::thread caller([w] { w->exitAndJoin(); });
  ASSERT_TRUE(WaitUntil([&] { return pool.inSlowExit.load(); }, Scaled(2s)));
  std::this_thread::sleep_for(Scaled(15ms));  // at least one scheduler round
  // The ended worker stays in the table, and the scheduler is not stuck
  // deleting it under the table's lock.
  EXPECT_EQ(pool.runningCount(), 1u);
  EXPECT_TRUE(pool.inSlowExit);
  caller.join();
  EXPECT_TRUE(WaitUntil([&] { return pool.runningCount() == 0; }, Scaled(2s)));
}

// Callers joining their workers while the scheduler reaps ended ones: each
// worker is joined once and deleted by the pool only after its caller left
// exitAndJoin (asan: no use after free; tsan: no race, no double join).
TEST(MwThreadPool, CallerJoinAndSchedulerReapNeverCollide) {
  torvane::testing::Watchdog dog(Scaled(60s), "join against reap");
  Owner pool;
  Slot s;
  std::vector<std::thread> callers;
  for (int c = 0; c < 3; ++c) {
    callers.emplace_back([&, c] {
      for (int i = 0; i < 100; ++i) {
        MwThread* w = pool.createThread(&Owner::once, &s, (i + c) % 2 == 0);
        if (w == nullptr) {
          ADD_FAILURE() << "no worker";
          return;
        }
        if (i % 3 == 0) std::this_thread::sleep_for(1ms);  // let it run a few times
        w->exitAndJoin();
        if (i % 25 == 0) std::this_thread::sleep_for(Scaled(11ms));  // a reap round mid-way
      }
    });
  }
  for (auto& t : callers) t.join();
  EXPECT_TRUE(WaitUntil([&] { return pool.runningCount() == 0 && pool.pendingCount() == 0; }, Scaled(5s)));
}

}  // namespace
