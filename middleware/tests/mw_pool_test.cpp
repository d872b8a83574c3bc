#include "MwThreadPool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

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

// A caller joining a worker while the scheduler reaps ended ones: the
// worker is joined once and deleted by the pool only after the caller left
// (asan: no use after free; tsan: no race, no double join).
TEST(MwThreadPool, CallerJoinAndSchedulerReapNeverCollide) {
  torvane::testing::Watchdog dog(Scaled(60s), "join against reap");
  Owner pool;
  Slot s;
  for (int i = 0; i < 150; ++i) {
    MwThread* a = pool.createThread(&Owner::once, &s, true);
    MwThread* b = pool.createThread(&Owner::once, &s, true);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    // Two callers join the same worker; a third worker is joined alone.
    std::thread other([a] { a->exitAndJoin(); });
    a->exitAndJoin();
    b->exitAndJoin();
    other.join();
    if (i % 16 == 0) std::this_thread::sleep_for(Scaled(11ms));  // let the scheduler reap mid-way
  }
  EXPECT_TRUE(WaitUntil([&] { return pool.runningCount() == 0; }, Scaled(5s)));
}

}  // namespace
