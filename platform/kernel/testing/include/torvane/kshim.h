// Test-side control of the user-space kernel shim: the captured kernel log,
// module entry points and parameters, the virtual clock and its delay log,
// deadlock reports of the mutex wait-for graph, and fault injection for user
// copies and allocations.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

struct mutex;

namespace torvane::kshim {

struct LogLine {
  int level;  // 0 emergency .. 7 debug; 4 when the line names no level
  std::string text;
};
std::vector<LogLine> Log();
void ClearLog();
// Number of captured lines that contain `part`.
int LogCount(std::string_view part);
bool LogContains(std::string_view part);
std::string LogText();  // every line, in order, as one text

// Module entry points registered by module_init/module_exit.
int ModuleInit(const std::string& module);  // -ENOENT when none is registered
void ModuleExit(const std::string& module);  // calls the exit function, as the test asks
// rmmod: -EBUSY while the module holds references (THIS_MODULE), else runs its exit.
int ModuleUnload(const std::string& module);
int ModuleRefs(const std::string& module);
std::string ModuleInfo(const std::string& module, const std::string& key);

// Module parameters by name, as text (bool: "0"/"1"; byte, int, ...: decimal).
bool SetParam(const std::string& module, const std::string& name, const std::string& value);
std::string GetParam(const std::string& module, const std::string& name);
std::vector<std::string> ParamNames(const std::string& module);
unsigned ParamPerm(const std::string& module, const std::string& name);
// The MODULE_PARM_DESC text of a parameter ("" when none).
std::string ParamDesc(const std::string& module, const std::string& name);

// Virtual clock in nanoseconds; delays advance it and are logged.
int64_t NowNs();
void AdvanceNs(int64_t ns);
struct Delay {
  int64_t at_ns;   // clock when the delay began
  int64_t min_us;  // shortest wait asked for
  int64_t max_us;  // longest wait allowed
};
std::vector<Delay> Delays();
void ClearDelays();
// kPerCall (default): each delay advances the clock when called, so two
// sleeping threads add up. kOrdered: sleepers wake in deadline order and the
// clock advances only when every shim thread (the caller of SetClockMode and
// every running kthread) sleeps, waits for a mutex or joins; a sleeper held
// longer than 5 s of real time wakes anyway. Reset returns to kPerCall.
enum class ClockMode { kPerCall, kOrdered };
void SetClockMode(ClockMode mode);

// Deadlocks: kAbort (default) prints the report and aborts the process, so a
// deadlock fails a test instead of hanging it; kRecord keeps the report and
// returns from the lock call without the lock.
enum class DeadlockMode { kAbort, kRecord };
void SetDeadlockMode(DeadlockMode mode);
std::vector<std::string> Deadlocks();
bool HeldByMe(struct mutex* m);
int MutexWaiters(struct mutex* m);  // threads blocked in mutex_lock(m)
// Every (held, then taken) pair of mutex names seen since the last Reset.
std::vector<std::pair<std::string, std::string>> LockOrders();

// Fault injection: the n-th following call fails (1 = the next); 0 = never.
void FailUserCopyAt(int n);
void FailAllocAt(int n);
void FailKthreadCreateAt(int n);  // kthread_create and kthread_run: ERR_PTR(-ENOMEM)

// Allocations (kmalloc, kzalloc, kcalloc, kstrdup, kmemdup) not yet freed.
int64_t LiveAllocations();

// Sleeping calls (msleep, GFP_KERNEL allocations, mutexes, synchronize_rcu,
// cancel_delayed_work_sync) made in atomic context: under spin_lock_irqsave
// or between tvn_shim_atomic_enter/exit (a pump's hard IRQ). One line each.
std::vector<std::string> AtomicFaults();

// The system workqueue on the virtual clock. RunDueWork runs every item due
// now (also those queued meanwhile with no delay) and returns how many ran;
// RunNextWork advances the clock to the earliest queued item and runs it
// (false when none is queued).
int RunDueWork();
bool RunNextWork();
int QueuedWorkCount();
int64_t NextWorkDueNs();  // -1 when nothing is queued

int Warnings();  // WARN_ON hits and misuses (e.g. unlock of a mutex not held)

// Clears the log, delays, deadlock reports, atomic faults, warnings, fault
// injection, lock orders and module references (not the workqueue).
void Reset();

}  // namespace torvane::kshim
