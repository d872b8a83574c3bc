// The user-space kernel shim: log capture, module entry points and
// parameters, the virtual clock, the mutex wait-for graph, kthreads and
// fault injection.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "torvane/kshim.h"
#include "torvane/testing/watchdog.h"

extern "C" {
#include <linux/delay.h>
#include <linux/err.h>
#include <linux/kernel.h>
#include <linux/kthread.h>
#include <linux/math64.h>
#include <linux/mutex.h>
#include <linux/slab.h>
#include <linux/spinlock.h>
#include <linux/uaccess.h>
#include <linux/workqueue.h>

#include "kshim_module.h"
}

namespace {

namespace kshim = torvane::kshim;

// Checks the user-space kernel shim by calling kernel functions directly and through the sample
// module's helpers. A typical test sets a mode or schedules a failure, runs kernel-style code,
// then reads back what the shim recorded. Modes and records are shared by the process, so the
// fixture resets them before a test body runs, and the suites without it call Reset themselves
// where they read such state. The ordered-clock, lock-inversion and kernel-thread tests start a
// watchdog first, because a broken shim would hang there.
class KshimTest : public ::testing::Test {
 protected:
  void SetUp() override { kshim::Reset(); }
};

TEST_F(KshimTest, ModuleEntryPointsAndCapturedLogLevels) {
  EXPECT_EQ(kshim::ModuleInit("kshim_sample"), 0);
  EXPECT_EQ(sample_inits, 1);
  EXPECT_EQ(kshim::ModuleInit("no_such_module"), -ENOENT);
  auto log = kshim::Log();
  // Four print calls give three entries, since pr_cont joins the text of the printk before it.
  // That printk names no level and is logged at the default, 4.
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[0].level, 6);
  EXPECT_EQ(log[0].text, "sample: init level 3\n");
  EXPECT_EQ(log[1].level, 4);
  EXPECT_EQ(log[1].text, "sample: no level continued\n");
  EXPECT_EQ(log[2].level, 3);
  kshim::ModuleExit("kshim_sample");
  EXPECT_TRUE(kshim::LogContains("sample: exit"));
  EXPECT_EQ(kshim::ModuleInfo("kshim_sample", "license"), "GPL");
}

// The cases run in order and build on each other: a refused value must leave the one set before
// it, so "256" for the byte still reads back as 255. Bools read back as 0 or 1, whatever spelling
// set them.
TEST_F(KshimTest, ParametersByNameWithTheirTypesRanges) {
  struct Case {
    const char* name;
    const char* value;
    bool ok;
    const char* after;
  } cases[] = {
      {"sample_level", "-12", true, "-12"}, {"sample_level", "x", false, "-12"},
      {"sample_flag", "0", true, "0"},      {"sample_flag", "Y", true, "1"},
      {"sample_flag", "2", false, "1"},     {"sample_byte", "255", true, "255"},
      {"sample_byte", "256", false, "255"}, {"sample_byte", "-1", false, "255"},
      {"sample_ushort", "65535", true, "65535"}, {"sample_ushort", "70000", false, "65535"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(kshim::SetParam("kshim_sample", c.name, c.value), c.ok) << c.name << "=" << c.value;
    EXPECT_EQ(kshim::GetParam("kshim_sample", c.name), c.after) << c.name;
  }
  EXPECT_EQ(sample_level, -12);
  EXPECT_EQ(sample_byte, 255);
  // The mode is reported but does not bind SetParam, which changed this read-only parameter in the
  // cases above.
  EXPECT_EQ(kshim::ParamPerm("kshim_sample", "sample_flag"), 0444u);
  EXPECT_FALSE(kshim::SetParam("kshim_sample", "missing", "1"));
  EXPECT_EQ(kshim::ParamNames("kshim_sample").size(), 4u);
}

TEST_F(KshimTest, DelaysRunOnTheVirtualClock) {
  auto real_start = std::chrono::steady_clock::now();
  int64_t start = kshim::NowNs();
  msleep(60000);
  usleep_range(1000, 2000);
  // usleep_range advances the clock by its minimum: 60 s plus 1 ms, not 2 ms.
  EXPECT_EQ(kshim::NowNs() - start, 60001000000);
  EXPECT_LT(std::chrono::steady_clock::now() - real_start, std::chrono::seconds(10));
  auto delays = kshim::Delays();
  ASSERT_EQ(delays.size(), 2u);
  EXPECT_EQ(delays[0].min_us, 60000000);
  // at_ns is the time at which a delay begins, so the second one stands at the end of the first.
  EXPECT_EQ(delays[1].at_ns, start + 60000000000);
  EXPECT_EQ(delays[1].max_us, 2000);
}

// On the ordered clock two sleeping threads do not add up: each wakes at its
// own deadline, in deadline order, and a thread waiting for a mutex or a join
// lets the clock go on.
int SleepAndRecord(void* data) {
  auto* woke = static_cast<std::vector<int64_t>*>(data);
  msleep(30);
  woke->push_back(kshim::NowNs());
  msleep(10);
  woke->push_back(kshim::NowNs());
  return 0;
}
TEST_F(KshimTest, OrderedClockWakesSleepersInDeadlineOrder) {
  torvane::testing::Watchdog watchdog(std::chrono::seconds(30), "ordered clock");
  kshim::SetClockMode(kshim::ClockMode::kOrdered);
  const int64_t start = kshim::NowNs();
  std::vector<int64_t> woke;
  struct task_struct* t = kthread_run(SleepAndRecord, &woke, "sleeper");
  ASSERT_FALSE(IS_ERR(t));
  msleep(35);  // wakes between the thread's two deadlines
  EXPECT_EQ(kshim::NowNs() - start, 35000000);
  // The clock stands at 35 ms while this thread runs, so the sleeper, due at 40 ms, has recorded
  // just its first wake-up.
  ASSERT_EQ(woke.size(), 1u);
  EXPECT_EQ(woke[0] - start, 30000000);
  EXPECT_EQ(kthread_stop(t), 0);  // the join lets the thread's last sleep end
  ASSERT_EQ(woke.size(), 2u);
  EXPECT_EQ(woke[1] - start, 40000000);
  kshim::SetClockMode(kshim::ClockMode::kPerCall);
  msleep(5);
  // The join left the clock at 40 ms, and changing the mode keeps that time, so 5 ms more makes
  // 45.
  EXPECT_EQ(kshim::NowNs() - start, 45000000);
}

std::atomic<int> g_holders{0};
// Called with one mutex held. Neither thread goes on to its second mutex until both own their
// first, which makes the cycle certain rather than a matter of timing. g_holders must be 0
// beforehand, or the threads pass without waiting.
void HoldThenWaitForTheOther() {
  g_holders.fetch_add(1);
  while (g_holders.load() < 2) std::this_thread::yield();
}

// Two threads take the same two mutexes in opposite orders: the shim reports
// the cycle instead of hanging, within the watchdog's bound.
TEST_F(KshimTest, LockOrderInversionIsReportedAsDeadlock) {
  torvane::testing::Watchdog watchdog(std::chrono::seconds(30), "shim test");
  // Recording lets the blocked lock call return after the report, so both threads can finish and
  // be joined; the default mode would end the process.
  kshim::SetDeadlockMode(kshim::DeadlockMode::kRecord);
  g_holders = 0;
  std::thread t1([] { sample_take_ab(HoldThenWaitForTheOther); });
  std::thread t2([] { sample_take_ba(HoldThenWaitForTheOther); });
  t1.join();
  t2.join();
  auto reports = kshim::Deadlocks();
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_NE(reports[0].find("deadlock: thread"), std::string::npos) << reports[0];
  EXPECT_NE(reports[0].find("'lock_a'"), std::string::npos) << reports[0];
  EXPECT_NE(reports[0].find("'lock_b'"), std::string::npos) << reports[0];
  // The thread that did not get its lock then unlocked it: a misuse warning.
  EXPECT_EQ(kshim::Warnings(), 1);
  EXPECT_FALSE(mutex_is_locked(sample_lock_a()));
}

TEST_F(KshimTest, DefaultDeadlockModeEndsTheProcessWithTheReport) {
  // The statement runs in a child process, whose error output must match the pattern, so the test
  // run itself survives the abort.
  EXPECT_DEATH(
      {
        g_holders = 0;
        std::thread t1([] { sample_take_ab(HoldThenWaitForTheOther); });
        std::thread t2([] { sample_take_ba(HoldThenWaitForTheOther); });
        t1.join();
        t2.join();
      },
      "kshim: deadlock: thread");
}

TEST_F(KshimTest, LockOrdersAreRecordedByName) {
  sample_take_ab([] {});
  // Each pair is the mutex already held, then the one taken under it. One uncontended pass is
  // enough to record it.
  EXPECT_EQ(kshim::LockOrders(), (std::vector<std::pair<std::string, std::string>>{{"lock_a", "lock_b"}}));
  kshim::Reset();
  EXPECT_TRUE(kshim::LockOrders().empty());
}

TEST_F(KshimTest, ModuleReferencesRefuseTheUnload) {
  ASSERT_EQ(kshim::ModuleInit("kshim_sample"), 0);
  sample_pin();
  sample_pin();
  EXPECT_EQ(kshim::ModuleRefs("kshim_sample"), 2);
  EXPECT_EQ(kshim::ModuleUnload("kshim_sample"), -EBUSY);
  // A refused unload must not have run the module's exit function.
  EXPECT_FALSE(kshim::LogContains("sample: exit"));
  sample_unpin();
  sample_unpin();
  sample_unpin();  // never below zero
  EXPECT_EQ(kshim::ModuleRefs("kshim_sample"), 0);
  EXPECT_EQ(kshim::ModuleUnload("kshim_sample"), 0);
  EXPECT_TRUE(kshim::LogContains("sample: exit"));
}

TEST_F(KshimTest, ScnprintfReturnsWhatItWrote) {
  char buf[8];
  EXPECT_EQ(scnprintf(buf, sizeof buf, "%s", "abc"), 3);
  // The result counts the characters stored without the terminator, so an 8-byte buffer gives 7
  // and not the 10 that snprintf would return.
  EXPECT_EQ(scnprintf(buf, sizeof buf, "%s", "abcdefghij"), 7);
  EXPECT_STREQ(buf, "abcdefg");
  EXPECT_EQ(scnprintf(buf, 0, "%s", "abc"), 0);
}

TEST_F(KshimTest, HoldsItAnswersPerThread) {
  struct mutex* a = sample_lock_a();
  EXPECT_FALSE(kshim::HeldByMe(a));
  mutex_lock(a);
  EXPECT_TRUE(kshim::HeldByMe(a));
  // Starts as true so that the check below fails unless the other thread really got false.
  bool other = true;
  std::thread([&] { other = kshim::HeldByMe(a); }).join();
  EXPECT_FALSE(other);
  // A trylock by the owner simply fails; unlike mutex_lock it is no deadlock, and it adds no
  // warning.
  EXPECT_EQ(mutex_trylock(a), 0);
  mutex_unlock(a);
  EXPECT_FALSE(kshim::HeldByMe(a));
  EXPECT_EQ(kshim::Warnings(), 0);
}

TEST_F(KshimTest, RecursiveLockIsADeadlockToo) {
  kshim::SetDeadlockMode(kshim::DeadlockMode::kRecord);
  struct mutex* a = sample_lock_a();
  mutex_lock(a);
  mutex_lock(a);
  EXPECT_EQ(kshim::Deadlocks().size(), 1u);
  mutex_unlock(a);
}

TEST_F(KshimTest, KernelThreadRunsUntilStopped) {
  torvane::testing::Watchdog watchdog(std::chrono::seconds(30), "shim test");
  // The thread may go round again before it sees the stop request, so the total is at least 5, not
  // exactly 5.
  EXPECT_GE(sample_thread_run(5), 5);
}

TEST_F(KshimTest, UserCopiesAndAllocationsFailWhenAsked) {
  char src[4] = {1, 2, 3, 4}, dst[4] = {};
  EXPECT_EQ(copy_to_user(dst, src, 4), 0u);
  EXPECT_EQ(dst[3], 4);
  // Copies in both directions share one count: the copy_from_user passes, the next copy_to_user
  // fails with all 4 bytes left uncopied, and the one after works again.
  kshim::FailUserCopyAt(2);
  EXPECT_EQ(copy_from_user(dst, src, 4), 0u);
  EXPECT_EQ(copy_to_user(dst, src, 4), 4u);
  EXPECT_EQ(copy_to_user(dst, src, 4), 0u);
  EXPECT_EQ(copy_to_user(nullptr, src, 4), 4u);
  kshim::FailAllocAt(1);
  EXPECT_EQ(kmalloc(16, GFP_KERNEL), nullptr);
  void* p = kzalloc(16, GFP_KERNEL);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(static_cast<char*>(p)[15], 0);
  kfree(p);
}

TEST_F(KshimTest, SixtyFourBitDivision) {
  uint32_t rem = 0;
  EXPECT_EQ(sample_do_div(8388608000ull, 102000, &rem), 82241u);
  EXPECT_EQ(rem, 8388608000ull % 102000);
  EXPECT_EQ(div_u64(~0ull, 3), ~0ull / 3);
  EXPECT_EQ(div_s64(-9000000000ll, 7), -9000000000ll / 7);
  // The divisor 2^33 does not fit in 32 bits, which is why this needs div64_u64 and not div_u64.
  EXPECT_EQ(div64_u64(1ull << 63, 1ull << 33), 1ull << 30);
}

}  // namespace

namespace {

// One trailing newline is accepted, but not two, nor a leading space. Base 0 takes the base from
// the prefix, so "010" is octal 8, while "0x10" is refused in base 10. Malformed text gives
// -EINVAL and a number too large for the type -ERANGE.
TEST(KshimStrtox, KernelRules) {
  struct Case {
    const char* text;
    unsigned base;
    int rc;
    unsigned value;
  } cases[] = {
      {"42", 10, 0, 42},          {"42\n", 10, 0, 42},         {"42\n\n", 10, -EINVAL, 0},
      {"", 10, -EINVAL, 0},       {"\n", 10, -EINVAL, 0},      {" 4", 10, -EINVAL, 0},
      {"-1", 10, -EINVAL, 0},     {"+7", 10, 0, 7},            {"4294967295", 10, 0, 4294967295u},
      {"4294967296", 10, -ERANGE, 0}, {"0x1f", 16, 0, 0x1f},   {"1f", 16, 0, 0x1f},
      {"0x", 16, -EINVAL, 0},     {"0x10", 10, -EINVAL, 0},    {"010", 0, 0, 8},
      {"0x10", 0, 0, 16},         {"1000000", 16, 0, 0x1000000}, {"ffffffff1", 16, -ERANGE, 0},
  };
  for (const auto& c : cases) {
    unsigned v = 0;
    EXPECT_EQ(kstrtouint(c.text, c.base, &v), c.rc) << c.text;
    if (c.rc == 0) {
      EXPECT_EQ(v, c.value) << c.text;
    }
  }
  int i = 0;
  EXPECT_EQ(kstrtoint("-2147483648", 10, &i), 0);
  EXPECT_EQ(i, INT32_MIN);
  EXPECT_EQ(kstrtoint("2147483648", 10, &i), -ERANGE);
}

int g_work_runs = 0;
struct delayed_work g_work;
// Queues itself again after its first and second runs, so a third run would be the last.
void CountingWork(struct work_struct*) {
  if (++g_work_runs < 3) queue_delayed_work(system_wq, &g_work, 5);
}

TEST(KshimWorkqueue, DelayedWorkRunsOnTheVirtualClockAndCancels) {
  kshim::Reset();
  g_work_runs = 0;
  INIT_DELAYED_WORK(&g_work, CountingWork);
  int64_t t0 = kshim::NowNs();
  EXPECT_TRUE(queue_delayed_work(system_wq, &g_work, 0));
  EXPECT_FALSE(queue_delayed_work(system_wq, &g_work, 0));  // already queued
  EXPECT_EQ(kshim::RunDueWork(), 1);
  EXPECT_EQ(kshim::RunDueWork(), 0);  // the requeue is 5 jiffies away
  EXPECT_TRUE(kshim::RunNextWork());
  // RunNextWork moves the clock on to the work's due time; 5 jiffies are 5 ms here.
  EXPECT_EQ(kshim::NowNs() - t0, 5000000);
  // The second run has queued the work again, so there is something to cancel; the third run never
  // happens and the count stays at 2.
  EXPECT_TRUE(cancel_delayed_work_sync(&g_work));
  EXPECT_FALSE(cancel_delayed_work_sync(&g_work));
  EXPECT_FALSE(kshim::RunNextWork());
  EXPECT_EQ(g_work_runs, 2);
}

TEST(KshimAtomic, SleepingUnderAnIrqsaveLockIsRecorded) {
  kshim::Reset();
  DEFINE_SPINLOCK(lock);
  unsigned long flags;
  // Later counts are compared with this starting value, so allocations still live from elsewhere
  // do not matter.
  int64_t live = kshim::LiveAllocations();
  spin_lock_irqsave(&lock, flags);
  void* ok = kmalloc(8, GFP_ATOMIC);
  EXPECT_TRUE(kshim::AtomicFaults().empty());
  msleep(1);
  void* bad = kmalloc(8, GFP_KERNEL);
  spin_unlock_irqrestore(&lock, flags);
  // The msleep and the GFP_KERNEL allocation are the two faults; GFP_ATOMIC is allowed under the
  // lock. A fault is recorded without refusing the call, so both allocations exist and must be
  // freed.
  EXPECT_EQ(kshim::AtomicFaults().size(), 2u);
  EXPECT_EQ(kshim::LiveAllocations(), live + 2);
  kfree(ok);
  kfree(bad);
  char* dup = kstrdup("abc", GFP_KERNEL);
  EXPECT_STREQ(dup, "abc");
  kfree(dup);
  EXPECT_EQ(kshim::LiveAllocations(), live);
  kshim::Reset();
  EXPECT_TRUE(kshim::AtomicFaults().empty());
}

}  // namespace
