// User-space kernel shim: printk capture, module registry and parameters,
// mutexes with a wait-for graph, the virtual clock, kthreads, user copies and
// allocations with fault injection.
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cctype>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <sched.h>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "torvane/kshim.h"

// The shim is no module of its own; the name only satisfies linux/module.h.
#define KBUILD_MODNAME "torvane_kshim"
extern "C" {
#include <linux/delay.h>
#include <linux/kernel.h>
#include <linux/kthread.h>
#include <linux/ktime.h>
#include <linux/module.h>
#include <linux/mutex.h>
#include <linux/rcupdate.h>
#include <linux/sched/task.h>
#include <linux/slab.h>
#include <linux/spinlock.h>
#include <linux/uaccess.h>
#include <linux/workqueue.h>
}

namespace torvane::kshim {
namespace {

// Lets kernel-style C code run on ordinary threads of one process, records what it did and lets
// the controlling code steer it. The C entry points act on the globals below, and the
// torvane::kshim functions script, query or reset the same globals. Time is a counter that sleeps,
// delays and the controller move, not the wall clock. Mutex waits and thread joins form a graph
// that is searched for a cycle before a thread blocks on a mutex. Delayed work has no worker
// thread: it runs on whichever thread calls RunDueWork or RunNextWork.
std::mutex g_state;  // guards everything below except the mutex graph
std::vector<LogLine> g_log;
std::vector<Delay> g_delays;
std::vector<std::string> g_deadlocks;
int g_warnings = 0;
int g_fail_copy_at = 0;
int g_fail_alloc_at = 0;
int g_fail_kthread_at = 0;
std::atomic<int64_t> g_now_ns{0};
std::atomic<int64_t> g_live_allocs{0};
std::vector<std::string> g_atomic_faults;
thread_local int t_atomic = 0;  // spinlock (irqsave) and hard-IRQ nesting

// Something that may sleep was called; in atomic context that is a fault.
void MightSleep(const char* what) {
  // The fault is recorded and the caller carries on. This takes g_state, so it must be called
  // without that lock, as kmalloc does by checking before it locks.
  if (t_atomic <= 0) return;
  std::string report = std::string("BUG: sleeping function called from invalid context: ") + what;
  std::fprintf(stderr, "kshim: %s\n", report.c_str());
  std::lock_guard<std::mutex> lock(g_state);
  g_atomic_faults.push_back(report);
  g_log.push_back({3, report + "\n"});
}

// The system workqueue: queued items with their due time (virtual ms).
struct QueuedWork {
  struct delayed_work* work;
  int64_t due_ms;
  // Breaks ties: items due in the same millisecond run in the order they were queued.
  uint64_t seq;
};
std::mutex g_wq;  // guards the queue and the running item
std::condition_variable g_wq_cv;
std::vector<QueuedWork> g_queue;
// Set while a work function runs, when the item is no longer in g_queue. Together with
// g_running_thread it lets a cancel wait for a run on another thread, yet not for itself when the
// work function cancels its own item.
struct delayed_work* g_running = nullptr;
std::thread::id g_running_thread;
uint64_t g_wq_seq = 0;
DeadlockMode g_deadlock_mode = DeadlockMode::kAbort;

struct Param {
  std::string type;  // element type for arrays
  void* addr;
  unsigned perm;
  // Zero marks a scalar; SetParam and GetParam choose between the scalar and the list form by it.
  unsigned max = 0;    // arrays: element capacity
  int* num = nullptr;  // arrays: element count (may be null)
};
struct Module {
  int (*init)(void) = nullptr;
  void (*exit)(void) = nullptr;
  std::map<std::string, std::string> info;
  std::map<std::string, Param> params;
  std::map<std::string, std::string> descs;  // MODULE_PARM_DESC, by parameter
  // Created by the first tvn_shim_this_module call, so it can be null for a registered module;
  // ModuleRefs then reports 0.
  std::unique_ptr<struct module> self;  // THIS_MODULE
};
// The map is built on first use and not destroyed, so registrations made before this file's
// globals are constructed, or calls during process exit, still find it.
std::map<std::string, Module>& Modules() {
  static auto* modules = new std::map<std::string, Module>;
  return *modules;
}

// Counts down to one failure: set to 3, two calls pass, the third returns true and the counter
// rests at 0, which is off. Callers hold g_state, so concurrent calls are counted one by one.
bool ConsumeFault(int& counter) {
  if (counter <= 0) return false;
  return --counter == 0;
}

// Ordered clock: the shim threads (the thread that chose the mode and every
// running kthread) and which of them wait (sleep, mutex, join). A sleeper
// wakes when it has the earliest deadline and every shim thread waits.
std::mutex g_clock;  // taken after g_graph, never before
std::condition_variable g_clock_cv;
bool g_ordered = false;
int g_live = 0;             // shim threads counted
// Compared by size with g_live: when the two are equal, no counted thread can run and the earliest
// sleeper may move the clock.
std::set<int> g_idle;       // thread numbers that wait
std::set<std::pair<int64_t, uint64_t>> g_sleepers;  // (deadline ns, order)
uint64_t g_sleep_seq = 0;
int ThreadNo();

// Marks `thread` waiting or runnable (ordered mode only).
void SetIdle(int thread, bool idle) {
  // Callers in the mutex code hold g_graph here, which is why g_clock has to be the inner lock of
  // the two.
  std::lock_guard<std::mutex> lock(g_clock);
  if (!g_ordered) return;
  if (idle)
    g_idle.insert(thread);
  else
    g_idle.erase(thread);
  g_clock_cv.notify_all();
}

// Per-call mode adds the time at once, so two threads sleeping 10 ms each move the clock by 20 ms.
// Ordered mode waits for a turn instead: sleeps of 10 and 30 ms begun at 0 end at 10 and 30. Only
// the minimum counts as time; the maximum is just recorded.
void Delayed(int64_t min_us, int64_t max_us) {
  {
    std::lock_guard<std::mutex> lock(g_state);
    g_delays.push_back({g_now_ns.load(), min_us, max_us});
  }
  std::unique_lock<std::mutex> lock(g_clock);
  if (!g_ordered) {
    lock.unlock();
    g_now_ns.fetch_add(min_us * 1000);
    sched_yield();
    return;
  }
  int self = ThreadNo();
  // The sequence number makes the pair unique, so a sleeper can recognise its own entry, and equal
  // deadlines wake in call order.
  auto me = std::make_pair(g_now_ns.load() + min_us * 1000, ++g_sleep_seq);
  g_sleepers.insert(me);
  g_idle.insert(self);
  g_clock_cv.notify_all();
  // Bounded: a thread outside the shim's view (a test polling) cannot hold
  // the clock for ever; after the bound the sleeper wakes in order anyway.
  auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  // The test of g_ordered lets sleepers out when the mode is switched off while they wait. The set
  // cannot be empty here, because this thread's entry stays in it until after the loop.
  while (g_ordered && !(*g_sleepers.begin() == me && static_cast<int>(g_idle.size()) >= g_live)) {
    if (g_clock_cv.wait_until(lock, give_up) == std::cv_status::timeout && *g_sleepers.begin() == me) break;
  }
  g_sleepers.erase(me);
  // Marked runnable before g_clock is released; otherwise the next sleeper could see all threads
  // waiting and move the clock before this one has run.
  g_idle.erase(self);
  // AdvanceNs may already have moved the clock past this deadline, and it must not go back.
  if (me.first > g_now_ns.load()) g_now_ns.store(me.first);
  g_clock_cv.notify_all();
}

// --- Mutexes ------------------------------------------------------------
// A mutex that hands over to its longest waiter at unlock, as the kernel's
// hand-off does for a starving waiter: a thread that unlocks and locks again
// at once does not starve the others.
struct MutexImpl {
  std::string name;
  bool locked = false;
  int owner = 0;  // shim thread number of the holder
  std::deque<int> queue;  // waiters, first come first
  // While set, the mutex counts as locked although its new owner still sleeps, so another thread
  // cannot slip in between.
  bool handed = false;    // unlocked to owner, which has not woken yet
  std::condition_variable cv;
};
std::mutex g_graph;
// Owns the state of each mutex used and does not free it, so pointers in g_waiting and in struct
// mutex stay valid. LockMutex also scans the list to find what a thread holds.
std::vector<std::unique_ptr<MutexImpl>>& AllMutexes() {
  static auto* all = new std::vector<std::unique_ptr<MutexImpl>>;
  return *all;
}
std::map<int, MutexImpl*> g_waiting;  // thread number -> mutex it waits for
// Keyed by name, so different mutexes with one name share their entries.
std::set<std::pair<std::string, std::string>> g_lock_orders;  // (held, then taken) by name
std::atomic<int> g_thread_counter{0};
int ThreadNo() {
  // Numbers start at 1 and are given when a thread first asks, which leaves 0 free to mean "none"
  // in owner, thread_no and joiner.
  thread_local int no = ++g_thread_counter;
  return no;
}

// The caller must hold g_graph. State is made on first use, so a mutex whose impl is still null
// works without a registration step.
MutexImpl* ImplLocked(struct mutex* m) {
  if (!m->impl) {
    auto impl = std::make_unique<MutexImpl>();
    impl->name = m->name ? m->name : "?";
    m->impl = impl.get();
    AllMutexes().push_back(std::move(impl));
  }
  return static_cast<MutexImpl*>(m->impl);
}

std::map<int, int> g_joining;  // thread number -> kernel thread it joins (kthread_stop)

// Follows from `thread`: the mutex it waits for to that mutex's holder, or the
// kernel thread it joins, and so on; true when the walk reaches `self`, with
// the chain appended to *text.
bool FollowFrom(int thread, int self, std::string* text) {
  // A thread waits for one thing at a time, so a walk longer than the number of waits must be
  // circling in a cycle without self. The bound ends that walk, and it returns false.
  for (size_t steps = 0; steps <= g_waiting.size() + g_joining.size() + 1; ++steps) {
    if (thread == self) return true;
    if (auto it = g_waiting.find(thread); it != g_waiting.end()) {
      MutexImpl* cur = it->second;
      if (!cur->locked) return false;
      *text += ", which waits for '" + cur->name + "' held by thread " + std::to_string(cur->owner);
      thread = cur->owner;
    } else if (auto jt = g_joining.find(thread); jt != g_joining.end()) {
      *text += ", which joins thread " + std::to_string(jt->second);
      thread = jt->second;
    } else {
      return false;
    }
  }
  return false;
}

// Follows holder -> what it waits for (a mutex or a thread it joins) ... from
// `m`; returns the chain text when it leads back to `self`.
bool FindCycle(MutexImpl* m, int self, std::string* chain) {
  if (!m->locked) return false;
  std::string text = "thread " + std::to_string(self) + " waits for '" + m->name + "' held by thread " +
                     std::to_string(m->owner);
  if (!FollowFrom(m->owner, self, &text)) return false;
  *chain = text;
  return true;
}

// Callers release g_graph first. The report goes to stderr and to the log before a possible abort,
// so the chain is visible either way.
void ReportDeadlock(const std::string& chain, DeadlockMode mode) {
  std::string report = "deadlock: " + chain;
  std::fprintf(stderr, "kshim: %s\n", report.c_str());
  {
    std::lock_guard<std::mutex> lock(g_state);
    g_deadlocks.push_back(report);
    g_log.push_back({0, report + "\n"});
  }
  if (mode == DeadlockMode::kAbort) std::abort();
}

// --- kthreads -----------------------------------------------------------
}  // namespace
}  // namespace torvane::kshim

// A kernel thread: created stopped by kthread_create, started by
// wake_up_process (kthread_run does both). One reference is the thread's own,
// dropped by kthread_stop; get_task_struct/put_task_struct add and drop more.
struct task_struct {
  std::thread thread;
  std::atomic<bool> stop{false};
  std::atomic<bool> started{false};
  std::atomic<int> refs{1};
  int (*fn)(void* data) = nullptr;
  void* data = nullptr;
  // Stays 0 until the thread itself starts running; kthread_stop then leaves the thread out of the
  // deadlock graph.
  std::atomic<int> thread_no{0};  // the shim's number of the running thread
  int result = 0;
  std::string name;
  // Ordered clock bookkeeping, guarded by g_clock.
  bool counted = false;  // counted among the shim threads
  bool ended = false;
  int joiner = 0;  // thread waiting in kthread_stop
};

namespace torvane::kshim {
namespace {
thread_local task_struct* t_current = nullptr;

// Runs on the waking thread before the new one exists. Counting from inside the new thread would
// leave a gap in which the clock could advance without it.
void CountThread(task_struct* t) {
  std::lock_guard<std::mutex> lock(g_clock);
  if (!g_ordered) return;
  // Remembered so that ThreadEnds takes off only threads that were added, even if the mode changed
  // in between.
  t->counted = true;
  ++g_live;
}
// The thread's function returned: its joiner runs again, it no longer counts.
void ThreadEnds(task_struct* t) {
  std::lock_guard<std::mutex> lock(g_clock);
  t->ended = true;
  // The joiner becomes runnable under the same lock that lowers g_live, so no sleeper can see a
  // moment in which all remaining threads seem to wait.
  if (t->joiner) g_idle.erase(t->joiner);
  if (t->counted && g_ordered) --g_live;
  g_clock_cv.notify_all();
}
void SetJoiner(task_struct* t, int self) {
  std::lock_guard<std::mutex> lock(g_clock);
  // If the thread has already ended, ThreadEnds will not run again to clear the idle mark, and the
  // joiner would count as waiting while it runs.
  if (t->ended || !g_ordered) return;
  t->joiner = self;
  g_idle.insert(self);
  g_clock_cv.notify_all();
}
}  // namespace

void SetClockMode(ClockMode mode) {
  std::lock_guard<std::mutex> lock(g_clock);
  g_ordered = mode == ClockMode::kOrdered;
  // Kernel threads started earlier are not in this count, so the mode should be chosen before any
  // are woken.
  g_live = 1;  // the calling thread
  g_idle.clear();
  g_clock_cv.notify_all();
}

std::vector<LogLine> Log() {
  std::lock_guard<std::mutex> lock(g_state);
  return g_log;
}
void ClearLog() {
  std::lock_guard<std::mutex> lock(g_state);
  g_log.clear();
}
int LogCount(std::string_view part) {
  std::lock_guard<std::mutex> lock(g_state);
  int n = 0;
  // Counts log entries, not occurrences: an entry that holds the text twice adds 1.
  for (const auto& l : g_log) n += l.text.find(part) != std::string::npos;
  return n;
}
bool LogContains(std::string_view part) { return LogCount(part) > 0; }
std::string LogText() {
  std::lock_guard<std::mutex> lock(g_state);
  std::string all;
  for (const auto& l : g_log) all += l.text;
  return all;
}

int ModuleInit(const std::string& module) {
  auto it = Modules().find(module);
  if (it == Modules().end() || !it->second.init) return -ENOENT;
  return it->second.init();
}
void ModuleExit(const std::string& module) {
  auto it = Modules().find(module);
  if (it != Modules().end() && it->second.exit) it->second.exit();
}
int ModuleUnload(const std::string& module) {
  // Refuses while references are held, without calling the exit function. An unknown module has no
  // references and returns 0.
  if (ModuleRefs(module) > 0) return -EBUSY;
  ModuleExit(module);
  return 0;
}
int ModuleRefs(const std::string& module) {
  std::lock_guard<std::mutex> lock(g_state);
  auto it = Modules().find(module);
  return it == Modules().end() || !it->second.self ? 0 : it->second.self->refs;
}
std::string ModuleInfo(const std::string& module, const std::string& key) {
  auto it = Modules().find(module);
  if (it == Modules().end()) return "";
  auto kv = it->second.info.find(key);
  return kv == it->second.info.end() ? "" : kv->second;
}

namespace {
// The pointer goes into a map node, so it stays valid when other parameters are registered later.
Param* FindParam(const std::string& module, const std::string& name) {
  auto it = Modules().find(module);
  if (it == Modules().end()) return nullptr;
  auto p = it->second.params.find(name);
  return p == it->second.params.end() ? nullptr : &p->second;
}
}  // namespace

namespace {
// Gives the stride between array elements and the scratch size in SetParam. An unknown type also
// yields 4, but SetScalar rejects it.
size_t ElementSize(const std::string& type) {
  if (type == "bool" || type == "byte") return 1;
  if (type == "short" || type == "ushort") return 2;
  return 4;
}

// Base 0 accepts "16", "0x10" and "020" for the same value. Each range is checked before the
// store, so a rejected text leaves the variable as it was. A number too big for long long
// saturates in strtoll and then fails the range check.
bool SetScalar(const Param* p, const std::string& value) {
  char* end = nullptr;
  long long v = std::strtoll(value.c_str(), &end, 0);
  if (p->type == "bool") {
    // A null end marks the text as already understood, which skips the check for trailing
    // characters.
    if (value == "Y" || value == "y") v = 1, end = nullptr;
    if (value == "N" || value == "n") v = 0, end = nullptr;
  }
  if (end && (end == value.c_str() || *end != '\0')) return false;
  if (p->type == "bool") {
    if (v != 0 && v != 1) return false;
    *static_cast<bool*>(p->addr) = v != 0;
  } else if (p->type == "byte") {
    if (v < 0 || v > 255) return false;
    *static_cast<unsigned char*>(p->addr) = static_cast<unsigned char>(v);
  } else if (p->type == "short") {
    if (v < -32768 || v > 32767) return false;
    *static_cast<short*>(p->addr) = static_cast<short>(v);
  } else if (p->type == "ushort") {
    if (v < 0 || v > 65535) return false;
    *static_cast<unsigned short*>(p->addr) = static_cast<unsigned short>(v);
  } else if (p->type == "int") {
    if (v < INT32_MIN || v > INT32_MAX) return false;
    *static_cast<int*>(p->addr) = static_cast<int>(v);
  } else if (p->type == "uint") {
    if (v < 0 || v > static_cast<long long>(UINT32_MAX)) return false;
    *static_cast<unsigned*>(p->addr) = static_cast<unsigned>(v);
  } else {
    return false;
  }
  return true;
}

std::string GetScalar(const Param* p) {
  if (p->type == "bool") return *static_cast<bool*>(p->addr) ? "1" : "0";
  if (p->type == "byte") return std::to_string(*static_cast<unsigned char*>(p->addr));
  if (p->type == "short") return std::to_string(*static_cast<short*>(p->addr));
  if (p->type == "ushort") return std::to_string(*static_cast<unsigned short*>(p->addr));
  if (p->type == "int") return std::to_string(*static_cast<int*>(p->addr));
  if (p->type == "uint") return std::to_string(*static_cast<unsigned*>(p->addr));
  return "";
}
}  // namespace

bool SetParam(const std::string& module, const std::string& name, const std::string& value) {
  Param* p = FindParam(module, name);
  if (!p) return false;
  if (!p->max) return SetScalar(p, value);
  // Arrays take a comma list of at most max elements, checked before any is stored.
  std::vector<std::string> items;
  size_t start = 0;
  for (;;) {
    size_t comma = value.find(',', start);
    items.push_back(value.substr(start, comma - start));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  if (items.size() > p->max) return false;
  // A dry run: each item is parsed into scratch memory first, so "1,x" fails without changing
  // element 0.
  std::vector<char> scratch(ElementSize(p->type));
  for (const auto& item : items) {
    Param probe{p->type, scratch.data(), p->perm};
    if (!SetScalar(&probe, item)) return false;
  }
  // Elements past the end of the list keep their old values; only the count stored through num
  // shows how many are current.
  for (size_t i = 0; i < items.size(); i++) {
    Param elem{p->type, static_cast<char*>(p->addr) + i * ElementSize(p->type), p->perm};
    SetScalar(&elem, items[i]);
  }
  if (p->num) *p->num = static_cast<int>(items.size());
  return true;
}

std::string GetParam(const std::string& module, const std::string& name) {
  Param* p = FindParam(module, name);
  if (!p) return "";
  if (!p->max) return GetScalar(p);
  unsigned n = p->num ? static_cast<unsigned>(*p->num) : p->max;
  // The count lives in the module's own variable and may hold anything; a negative one becomes
  // huge as unsigned and is cut to max here.
  if (n > p->max) n = p->max;
  std::string out;
  for (unsigned i = 0; i < n; i++) {
    Param elem{p->type, static_cast<char*>(p->addr) + i * ElementSize(p->type), p->perm};
    if (i) out += ',';
    out += GetScalar(&elem);
  }
  return out;
}

std::string ParamDesc(const std::string& module, const std::string& name) {
  auto it = Modules().find(module);
  if (it == Modules().end()) return "";
  auto d = it->second.descs.find(name);
  return d == it->second.descs.end() ? "" : d->second;
}

std::vector<std::string> ParamNames(const std::string& module) {
  std::vector<std::string> names;
  auto it = Modules().find(module);
  if (it != Modules().end())
    for (const auto& [name, p] : it->second.params) names.push_back(name);
  return names;
}

unsigned ParamPerm(const std::string& module, const std::string& name) {
  Param* p = FindParam(module, name);
  return p ? p->perm : 0;
}

int64_t NowNs() { return g_now_ns.load(); }
// Wakes no sleeper and runs no work; items that became due wait for RunDueWork.
void AdvanceNs(int64_t ns) { g_now_ns.fetch_add(ns); }
std::vector<Delay> Delays() {
  std::lock_guard<std::mutex> lock(g_state);
  return g_delays;
}
void ClearDelays() {
  std::lock_guard<std::mutex> lock(g_state);
  g_delays.clear();
}

void SetDeadlockMode(DeadlockMode mode) {
  std::lock_guard<std::mutex> lock(g_graph);
  g_deadlock_mode = mode;
}
std::vector<std::string> Deadlocks() {
  std::lock_guard<std::mutex> lock(g_state);
  return g_deadlocks;
}
std::vector<std::pair<std::string, std::string>> LockOrders() {
  std::lock_guard<std::mutex> lock(g_graph);
  // Distinct pairs in sorted order. Finding both (a, b) and (b, a) means the two names were taken
  // in opposite orders, even if no deadlock occurred.
  return {g_lock_orders.begin(), g_lock_orders.end()};
}
bool HeldByMe(struct mutex* m) { return tvn_shim_mutex_held_by_me(m) != 0; }
int MutexWaiters(struct mutex* m) {
  std::lock_guard<std::mutex> lock(g_graph);
  MutexImpl* impl = ImplLocked(m);
  int n = 0;
  // A waiter that was handed the mutex still counts until it wakes and removes its entry.
  for (const auto& [thread, waited] : g_waiting) n += waited == impl;
  return n;
}

void FailUserCopyAt(int n) {
  std::lock_guard<std::mutex> lock(g_state);
  // Counts from 1 over copies in both directions together; 0 switches it off.
  g_fail_copy_at = n;
}
void FailAllocAt(int n) {
  std::lock_guard<std::mutex> lock(g_state);
  // kzalloc, kmemdup and kstrdup allocate through kmalloc, so each of their allocations counts
  // once.
  g_fail_alloc_at = n;
}
void FailKthreadCreateAt(int n) {
  std::lock_guard<std::mutex> lock(g_state);
  g_fail_kthread_at = n;
}
int64_t LiveAllocations() { return g_live_allocs.load(); }

std::vector<std::string> AtomicFaults() {
  std::lock_guard<std::mutex> lock(g_state);
  return g_atomic_faults;
}

int QueuedWorkCount() {
  std::lock_guard<std::mutex> lock(g_wq);
  // A running item is not included, because RunOneDue takes it off the queue before calling it.
  return static_cast<int>(g_queue.size());
}

int64_t NextWorkDueNs() {
  std::lock_guard<std::mutex> lock(g_wq);
  int64_t due = -1;
  for (const auto& q : g_queue)
    if (due < 0 || q.due_ms < due) due = q.due_ms;
  return due < 0 ? -1 : due * 1000000;
}

namespace {
// Takes the earliest due item (at or before now_ms) off the queue and runs it.
bool RunOneDue(int64_t now_ms) {
  std::unique_lock<std::mutex> lock(g_wq);
  auto best = g_queue.end();
  for (auto it = g_queue.begin(); it != g_queue.end(); ++it)
    if (it->due_ms <= now_ms &&
        (best == g_queue.end() || it->due_ms < best->due_ms ||
         (it->due_ms == best->due_ms && it->seq < best->seq)))
      best = it;
  if (best == g_queue.end()) return false;
  struct delayed_work* work = best->work;
  // Removed before the call, so that the work function can queue its own item again;
  // queue_delayed_work refuses an item that is still listed.
  g_queue.erase(best);
  g_running = work;
  g_running_thread = std::this_thread::get_id();
  // The function may queue or cancel work, and both lock g_wq. After the call the item is not
  // dereferenced again.
  lock.unlock();
  work->work.func(&work->work);
  lock.lock();
  g_running = nullptr;
  g_wq_cv.notify_all();
  return true;
}
}  // namespace

// The clock is read afresh for each item, so work that sleeps can make later items due within the
// same call. An item that requeues itself with no delay keeps this loop going.
int RunDueWork() {
  int ran = 0;
  while (RunOneDue(g_now_ns.load() / 1000000)) ++ran;
  return ran;
}

bool RunNextWork() {
  int64_t due = NextWorkDueNs();
  if (due < 0) return false;
  // The clock jumps forward to the due time; an overdue item runs without moving it back.
  if (due > g_now_ns.load()) g_now_ns.store(due);
  return RunOneDue(g_now_ns.load() / 1000000);
}

int Warnings() {
  std::lock_guard<std::mutex> lock(g_state);
  return g_warnings;
}

// Leaves the virtual clock, queued work, the live allocation count and module registrations as
// they are.
void Reset() {
  {
    std::lock_guard<std::mutex> lock(g_state);
    g_log.clear();
    g_delays.clear();
    g_deadlocks.clear();
    g_warnings = 0;
    g_fail_copy_at = 0;
    g_fail_alloc_at = 0;
    g_fail_kthread_at = 0;
    g_atomic_faults.clear();
    for (auto& [name, module] : Modules())
      if (module.self) module.self->refs = 0;
  }
  {
    std::lock_guard<std::mutex> lock(g_graph);
    g_lock_orders.clear();
  }
  // Called after the block above has released g_graph, since this function takes the same
  // non-recursive lock.
  SetDeadlockMode(DeadlockMode::kAbort);
  SetClockMode(ClockMode::kPerCall);
}

}  // namespace torvane::kshim

namespace torvane::kshim {
namespace {
void LockMutex(struct mutex* m);
}  // namespace
}  // namespace torvane::kshim

using namespace torvane::kshim;

extern "C" {

int printk(const char* fmt, ...) {
  int level = 4;
  bool cont = false;
  // Kernel level prefixes are the byte 1 followed by a digit, or by 'c' for a continuation. Both
  // characters are skipped; a message without a prefix gets level 4.
  if (fmt[0] == '\001' && fmt[1] != '\0') {
    if (fmt[1] >= '0' && fmt[1] <= '7') level = fmt[1] - '0';
    if (fmt[1] == 'c') cont = true;
    fmt += 2;
  }
  // The logged text is cut to 1023 characters, while the return value is the full formatted
  // length.
  char buf[1024];
  va_list ap;
  va_start(ap, fmt);
  int n = std::vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  if (std::getenv("TORVANE_KLOG")) std::fprintf(stderr, "<%d>%s", level, buf);
  std::lock_guard<std::mutex> lock(g_state);
  // A continuation joins the newest entry, whichever thread wrote it, and keeps that entry's
  // level.
  if (cont && !g_log.empty())
    g_log.back().text += buf;
  else
    g_log.push_back({level, buf});
  return n;
}

int tvn_shim_warn_on(int cond, const char* text, const char* file, int line) {
  if (cond) {
    // Logged before g_state is taken, because printk locks it too.
    printk(KERN_WARNING "WARNING: %s at %s:%d\n", text, file, line);
    std::lock_guard<std::mutex> lock(g_state);
    ++g_warnings;
  }
  return cond;
}

void tvn_shim_bug_on(int cond, const char* text, const char* file, int line) {
  if (cond) {
    std::fprintf(stderr, "kshim: BUG: %s at %s:%d\n", text, file, line);
    std::abort();
  }
}

struct module* tvn_shim_this_module(const char* name) {
  std::lock_guard<std::mutex> lock(g_state);
  Module& m = Modules()[name];
  // The object sits behind a unique_ptr, so callers can keep the pointer for as long as the
  // registry exists.
  if (!m.self) m.self = std::make_unique<struct module>(module{name, 0});
  return m.self.get();
}
void __module_get(struct module* m) {
  std::lock_guard<std::mutex> lock(g_state);
  if (m) ++m->refs;
}
bool try_module_get(struct module* m) {
  __module_get(m);
  return true;
}
void module_put(struct module* m) {
  std::lock_guard<std::mutex> lock(g_state);
  if (m && m->refs > 0) --m->refs;
}

int scnprintf(char* buf, size_t size, const char* fmt, ...) {
  if (size == 0) return 0;
  va_list ap;
  va_start(ap, fmt);
  int n = std::vsnprintf(buf, size, fmt, ap);
  va_end(ap);
  if (n < 0) return 0;
  // Returns what was stored, not what was wanted: "abcdef" into 4 bytes gives 3, where vsnprintf
  // returns 6.
  return static_cast<size_t>(n) < size ? n : static_cast<int>(size - 1);
}

// The kernel's string to integer rules: an optional '+', the base prefix
// ("0x" for bases 0 and 16, "0" for base 0: octal), digits, at most one
// newline; nothing else. -EINVAL for bad text, -ERANGE for overflow.
static int ParseULL(const char* s, unsigned int base, unsigned long long max, unsigned long long* res) {
  if (*s == '+') ++s;
  // The prefix is taken only when a hex digit follows. A bare "0x" is read in base 0 as octal 0
  // followed by a stray x, which is -EINVAL.
  if ((base == 0 || base == 16) && s[0] == '0' && (s[1] == 'x' || s[1] == 'X') && std::isxdigit(static_cast<unsigned char>(s[2]))) {
    s += 2;
    base = 16;
  } else if (base == 0) {
    base = s[0] == '0' ? 8 : 10;
  }
  unsigned long long v = 0;
  bool overflow = false;
  const char* p = s;
  for (;; ++p) {
    unsigned d;
    unsigned char c = static_cast<unsigned char>(*p);
    if (c >= '0' && c <= '9') d = c - '0';
    else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
    else break;
    if (d >= base) break;
    // Tests v * base + d > max without computing it. For max 4294967295 and v = 429496729, digit 5
    // passes and digit 6 overflows. Scanning goes on afterwards, so trailing rubbish gives -EINVAL
    // rather than -ERANGE.
    if (v > (max - d) / base) overflow = true;
    else v = v * base + d;
  }
  if (p == s) return -EINVAL;
  if (*p == '\n') ++p;
  if (*p != '\0') return -EINVAL;
  if (overflow) return -ERANGE;
  *res = v;
  return 0;
}

int kstrtouint(const char* s, unsigned int base, unsigned int* res) {
  unsigned long long v;
  int rc = ParseULL(s, base, UINT32_MAX, &v);
  if (rc == 0) *res = static_cast<unsigned int>(v);
  return rc;
}

int kstrtoint(const char* s, unsigned int base, int* res) {
  bool neg = *s == '-';
  unsigned long long v;
  // The sign is stripped here and the limit is one higher for negatives, so "-2147483648" is
  // accepted and "2147483648" is not.
  int rc = ParseULL(neg ? s + 1 : s, base, neg ? 0x80000000ull : 0x7fffffffull, &v);
  // Negated as long long, because 2147483648 does not fit in an int before the sign is applied.
  if (rc == 0) *res = neg ? static_cast<int>(-static_cast<long long>(v)) : static_cast<int>(v);
  return rc;
}

void tvn_shim_register_module_init(const char* module, int (*fn)(void)) { Modules()[module].init = fn; }
void tvn_shim_register_module_exit(const char* module, void (*fn)(void)) { Modules()[module].exit = fn; }
void tvn_shim_register_module_info(const char* module, const char* key, const char* value) {
  // The index operator creates the module on first mention, so the registration calls can come in
  // any order.
  Modules()[module].info[key] = value;
}
void tvn_shim_register_param(const char* module, const char* name, const char* type, void* addr,
                             unsigned int perm) {
  Modules()[module].params[name] = Param{type, addr, perm};
}
void tvn_shim_register_param_array(const char* module, const char* name, const char* type,
                                   void* addr, unsigned int max, int* num, unsigned int perm) {
  Param p{type, addr, perm};
  p.max = max;
  p.num = num;
  Modules()[module].params[name] = p;
}
void tvn_shim_register_param_desc(const char* module, const char* name, const char* text) {
  Modules()[module].descs[name] = text;
}

// Mutexes.
void tvn_shim_mutex_init(struct mutex* m, const char* name) {
  std::lock_guard<std::mutex> lock(g_graph);
  m->name = name;
  // Dropping the pointer makes the next use start with a fresh, unlocked state, even if the memory
  // held a mutex before.
  m->impl = nullptr;
}

void mutex_lock(struct mutex* m) {
  MightSleep("mutex_lock");
  LockMutex(m);
}

}  // extern "C"

namespace torvane::kshim {
namespace {
void LockMutex(struct mutex* m) {
  std::unique_lock<std::mutex> lock(g_graph);
  MutexImpl* impl = ImplLocked(m);
  int self = ThreadNo();
  auto leave_queue = [&] {
    auto it = std::find(impl->queue.begin(), impl->queue.end(), self);
    if (it != impl->queue.end()) impl->queue.erase(it);
  };
  // A locked mutex lets this thread through only when unlock has already named it the new owner.
  while (impl->locked && !(impl->handed && impl->owner == self)) {
    std::string chain;
    // Checked again after each wake, since the mutex may by then belong to another thread and
    // close a different cycle.
    if (FindCycle(impl, self, &chain)) {
      // A thread that gives up must not stay queued, or a later unlock would hand the mutex to a
      // thread that is no longer waiting.
      leave_queue();
      DeadlockMode mode = g_deadlock_mode;
      lock.unlock();
      ReportDeadlock(chain, mode);
      return;  // kRecord: the caller goes on without the lock
    }
    // Queued once only, so a wake-up that was meant for another waiter does not cost this thread
    // its place.
    if (std::find(impl->queue.begin(), impl->queue.end(), self) == impl->queue.end())
      impl->queue.push_back(self);
    g_waiting[self] = impl;
    // In ordered mode a blocked thread must count as idle, or the holder's sleep would wait for it
    // until the real-time bound runs out.
    SetIdle(self, true);
    impl->cv.wait(lock);
    SetIdle(self, false);
    g_waiting.erase(self);
  }
  leave_queue();
  // If it stayed set, a second lock by the same owner would pass the loop instead of being
  // reported as a deadlock.
  impl->handed = false;
  impl->locked = true;
  impl->owner = self;
  // Holding A and C while taking B records (A, B) and (C, B).
  for (const auto& other : AllMutexes())
    if (other.get() != impl && other->locked && other->owner == self) g_lock_orders.insert({other->name, impl->name});
}
}  // namespace
}  // namespace torvane::kshim

extern "C" {

int mutex_lock_interruptible(struct mutex* m) {
  // Signals are not modelled, so the wait cannot be interrupted and the result is 0.
  mutex_lock(m);
  return 0;
}

int mutex_trylock(struct mutex* m) {
  std::lock_guard<std::mutex> lock(g_graph);
  MutexImpl* impl = ImplLocked(m);
  // A mutex being handed over still reads as locked, so a try cannot overtake the waiter it was
  // given to. A successful try adds nothing to the lock orders.
  if (impl->locked) return 0;
  impl->locked = true;
  impl->owner = ThreadNo();
  return 1;
}

void mutex_unlock(struct mutex* m) {
  std::unique_lock<std::mutex> lock(g_graph);
  MutexImpl* impl = ImplLocked(m);
  // A wrong unlock leaves the mutex untouched. A caller that went on without the lock after a
  // recorded deadlock ends here when another thread holds it.
  if (!impl->locked || impl->owner != ThreadNo()) {
    std::string name = impl->name;
    lock.unlock();
    tvn_shim_warn_on(1, ("mutex_unlock of '" + name + "' not held by this thread").c_str(), __FILE__,
                     __LINE__);
    return;
  }
  if (impl->queue.empty()) {
    impl->locked = false;
    impl->owner = 0;
  } else {
    impl->owner = impl->queue.front();  // handed over: stays locked
    impl->handed = true;
    SetIdle(impl->owner, false);  // runnable from now on, before it wakes
  }
  // All waiters share one condition variable, so all are woken; those that are not the new owner
  // go back to waiting. Waking just one could pick the wrong thread.
  impl->cv.notify_all();
}

int mutex_is_locked(struct mutex* m) {
  std::lock_guard<std::mutex> lock(g_graph);
  return ImplLocked(m)->locked;
}

void mutex_destroy(struct mutex*) {}

int tvn_shim_mutex_held_by_me(struct mutex* m) {
  std::lock_guard<std::mutex> lock(g_graph);
  MutexImpl* impl = ImplLocked(m);
  return impl->locked && impl->owner == ThreadNo();
}

// Virtual clock.
void msleep(unsigned int ms) {
  MightSleep("msleep");
  Delayed(int64_t{ms} * 1000, int64_t{ms} * 1000);
}
unsigned long msleep_interruptible(unsigned int ms) {
  msleep(ms);
  return 0;
}
void usleep_range(unsigned long min_us, unsigned long max_us) {
  Delayed(static_cast<int64_t>(min_us), static_cast<int64_t>(max_us));
}
// Busy delays take the same path as sleeps: they are recorded and, in ordered mode, wait for their
// turn.
void udelay(unsigned long us) { Delayed(static_cast<int64_t>(us), static_cast<int64_t>(us)); }
void mdelay(unsigned long ms) { Delayed(static_cast<int64_t>(ms) * 1000, static_cast<int64_t>(ms) * 1000); }
// Moves the clock only; it is not recorded and does not take part in the ordering.
void ndelay(unsigned long ns) { g_now_ns.fetch_add(static_cast<int64_t>(ns)); }
// Reading the clock does not advance it, so a loop that polls for a timeout has to sleep or delay,
// or another thread must move time.
ktime_t ktime_get(void) { return g_now_ns.load(); }
void ktime_get_ts64(struct timespec64* ts) {
  int64_t now = g_now_ns.load();
  ts->tv_sec = now / 1000000000;
  ts->tv_nsec = static_cast<long>(now % 1000000000);
}

// Threads.
void schedule(void) { sched_yield(); }
int signal_pending(struct task_struct*) { return 0; }
struct task_struct* tvn_shim_current(void) { return t_current; }

namespace {
struct task_struct* CreateThread(int (*fn)(void* data), void* data, const char* namefmt, va_list ap) {
  {
    std::lock_guard<std::mutex> lock(torvane::kshim::g_state);
    // A failure is returned as an error pointer, so callers must test with IS_ERR, not for null.
    if (torvane::kshim::ConsumeFault(torvane::kshim::g_fail_kthread_at))
      return static_cast<struct task_struct*>(ERR_PTR(-ENOMEM));
  }
  // No system thread starts here; that happens in wake_up_process.
  auto* task = new task_struct;
  char name[64];
  std::vsnprintf(name, sizeof name, namefmt, ap);
  task->name = name;
  task->fn = fn;
  task->data = data;
  return task;
}
void PutTask(struct task_struct* t) {
  // fetch_sub returns the old value, so 1 means this was the last reference. A started thread must
  // have been joined by then, because destroying a joinable std::thread terminates the process.
  if (t->refs.fetch_sub(1) == 1) delete t;
}
}  // namespace

struct task_struct* kthread_create(int (*fn)(void* data), void* data, const char* namefmt, ...) {
  va_list ap;
  va_start(ap, namefmt);
  struct task_struct* task = CreateThread(fn, data, namefmt, ap);
  va_end(ap);
  return task;
}

int wake_up_process(struct task_struct* t) {
  // The exchange lets only one caller start the thread; later calls return 0.
  if (t->started.exchange(true)) return 0;
  torvane::kshim::CountThread(t);
  t->thread = std::thread([t] {
    // Set before the function runs, so that kthread_should_stop finds this task.
    t_current = t;
    t->thread_no = torvane::kshim::ThreadNo();
    t->result = t->fn(t->data);
    torvane::kshim::ThreadEnds(t);
  });
  return 1;
}

struct task_struct* kthread_run(int (*fn)(void* data), void* data, const char* namefmt, ...) {
  va_list ap;
  va_start(ap, namefmt);
  struct task_struct* task = CreateThread(fn, data, namefmt, ap);
  va_end(ap);
  if (!IS_ERR(task)) wake_up_process(task);
  return task;
}

// Joins the thread (a thread that was never woken does not run: -EINTR) and
// drops the thread's own reference.
// Joining is a wait in the deadlock graph: a join of a thread that waits for
// a mutex this thread holds is reported (kRecord: -EDEADLK, nothing joined).
int kthread_stop(struct task_struct* t) {
  using namespace torvane::kshim;
  int self = ThreadNo(), target = t->thread_no.load();
  if (target) {
    std::unique_lock<std::mutex> lock(g_graph);
    std::string text = "thread " + std::to_string(self) + " joins thread " + std::to_string(target);
    if (FollowFrom(target, self, &text)) {
      DeadlockMode mode = g_deadlock_mode;
      lock.unlock();
      ReportDeadlock(text, mode);
      // Nothing has been changed yet: the stop flag is clear and the reference is kept, so the
      // caller may release its mutex and stop the thread again.
      return -EDEADLK;
    }
    // Recorded before blocking, so if the target later asks for a mutex this thread holds,
    // LockMutex finds the cycle.
    g_joining[self] = target;
  }
  t->stop = true;
  int result = -EINTR;
  // For a thread that was not woken, the exchange also claims the start, so a later
  // wake_up_process returns 0 and the function does not run.
  if (t->started.exchange(true)) {
    SetJoiner(t, self);
    if (t->thread.joinable()) t->thread.join();
    result = t->result;
  }
  if (target) {
    std::lock_guard<std::mutex> lock(g_graph);
    g_joining.erase(self);
  }
  // Comes after the result has been read, as it may delete the task. Only a caller with its own
  // get_task_struct reference may use the pointer afterwards.
  PutTask(t);
  return result;
}

struct task_struct* get_task_struct(struct task_struct* t) {
  t->refs.fetch_add(1);
  return t;
}
void put_task_struct(struct task_struct* t) { PutTask(t); }

// False on threads that kthread_create did not make, as t_current is null there.
bool kthread_should_stop(void) { return t_current && t_current->stop.load(); }

// User copies and allocations.
unsigned long copy_to_user(void __user* to, const void* from, unsigned long n) {
  {
    std::lock_guard<std::mutex> lock(g_state);
    // Returns the number of bytes not copied, so n means that nothing was. The injected failure is
    // counted before the null check.
    if (ConsumeFault(g_fail_copy_at)) return n;
  }
  if (!to) return n;
  std::memcpy(to, from, n);
  return 0;
}

unsigned long copy_from_user(void* to, const void __user* from, unsigned long n) {
  {
    std::lock_guard<std::mutex> lock(g_state);
    if (ConsumeFault(g_fail_copy_at)) return n;
  }
  if (!from) return n;
  std::memcpy(to, from, n);
  return 0;
}

void* kmalloc(size_t size, gfp_t flags) {
  // Only exactly GFP_KERNEL is treated as able to sleep; other flag values skip the check.
  if (flags == GFP_KERNEL) MightSleep("kmalloc(GFP_KERNEL)");
  {
    std::lock_guard<std::mutex> lock(g_state);
    if (ConsumeFault(g_fail_alloc_at)) return nullptr;
  }
  // A zero size still gets one byte, so null means failure alone.
  void* p = std::malloc(size ? size : 1);
  if (p) g_live_allocs.fetch_add(1);
  return p;
}
void* kzalloc(size_t size, gfp_t flags) {
  void* p = kmalloc(size, flags);
  if (p) std::memset(p, 0, size);
  return p;
}
void kfree(const void* p) {
  // The count drops for any non-null pointer, so only memory from this allocator family may come
  // here, or LiveAllocations goes wrong.
  if (p) g_live_allocs.fetch_sub(1);
  std::free(const_cast<void*>(p));
}
char* kstrdup(const char* s, gfp_t flags) {
  if (!s) return nullptr;
  return static_cast<char*>(kmemdup(s, std::strlen(s) + 1, flags));
}
void* kmemdup(const void* src, size_t len, gfp_t flags) {
  void* p = kmalloc(len, flags);
  if (p) std::memcpy(p, src, len);
  return p;
}

// Spinlocks: the mutex underneath, without the sleep check of mutex_lock.
void tvn_shim_spin_lock(spinlock_t* l, int irqsave) {
  LockMutex(&l->m);
  // Raised per thread, so msleep or a GFP_KERNEL allocation under this lock is reported for the
  // holder and not for other threads.
  if (irqsave) ++t_atomic;
}
void tvn_shim_spin_unlock(spinlock_t* l, int irqsave) {
  // irqsave must match the value given at lock time, or the nesting count drifts for the rest of
  // the thread's life.
  if (irqsave) --t_atomic;
  mutex_unlock(&l->m);
}
void tvn_shim_atomic_enter(void) { ++t_atomic; }
void tvn_shim_atomic_exit(void) { --t_atomic; }
int tvn_shim_in_atomic(void) { return t_atomic > 0; }

// The shim's readers of RCU-protected hooks hold a spinlock or run as a
// hard IRQ of a pump; waiting for them is the callers' (pumps') business.
void synchronize_rcu(void) { MightSleep("synchronize_rcu"); }

// Workqueue.
static struct workqueue_struct* const kSystemWq = reinterpret_cast<struct workqueue_struct*>(1);
struct workqueue_struct* system_wq = kSystemWq;

bool queue_delayed_work(struct workqueue_struct*, struct delayed_work* dwork, unsigned long delay) {
  std::lock_guard<std::mutex> lock(g_wq);
  // An item already queued keeps its first due time, and the new delay is dropped.
  for (const auto& q : g_queue)
    if (q.work == dwork) return false;
  // The delay is added as milliseconds: queued at 250 ms with delay 100, the item is due at 350.
  g_queue.push_back({dwork, g_now_ns.load() / 1000000 + static_cast<int64_t>(delay), ++g_wq_seq});
  return true;
}

bool cancel_delayed_work_sync(struct delayed_work* dwork) {
  MightSleep("cancel_delayed_work_sync");
  std::unique_lock<std::mutex> lock(g_wq);
  bool was = false;
  for (auto it = g_queue.begin(); it != g_queue.end(); ++it)
    if (it->work == dwork) {
      g_queue.erase(it);
      was = true;
      break;
    }
  // A run in progress on another thread finishes first (the item may requeue
  // itself meanwhile: dequeue again).
  while (g_running == dwork && g_running_thread != std::this_thread::get_id()) g_wq_cv.wait(lock);
  for (auto it = g_queue.begin(); it != g_queue.end(); ++it)
    if (it->work == dwork) {
      g_queue.erase(it);
      break;
    }
  // Tells whether the item was pending at the start; one that requeued itself during the wait is
  // removed but not reported.
  return was;
}

bool delayed_work_pending(struct delayed_work* dwork) {
  std::lock_guard<std::mutex> lock(g_wq);
  for (const auto& q : g_queue)
    if (q.work == dwork) return true;
  // An item whose function is running counts as not pending unless it was queued again.
  return false;
}

}  // extern "C"
