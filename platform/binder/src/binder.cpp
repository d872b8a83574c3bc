// The binder core: classes, local binders and proxies, domains with their
// binder threads, transactions, death notifications and the service manager.
//
// One mutex (Driver::mu) guards all shared driver state, as the kernel
// driver's lock does; user code (onTransact, onDestroy, death callbacks)
// always runs without it. Strong counts are atomics, so that references can
// be taken and dropped anywhere; a count that reached zero is never revived
// (TryIncStrong), which is what makes the proxy cache and weak references
// safe.
#define LOG_TAG "binder"

#include <android/binder_interface_utils.h>
#include <android/binder_manager.h>
#include <android/binder_process.h>
#include <android/binder_stability.h>
#include <log/log.h>
#include <pthread.h>
#include <torvane/binder_domain.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <set>
#include <thread>

#include "driver.h"
#include "transport.h"

namespace {

// Carries calls between binders that live in one process but act as if in several, and hands calls
// for another process to the transport. A call on a proxy becomes a Work item in the owning
// domain's queue; a thread in ServeLoop takes it, Dispatch runs it, and RunWork answers the Reply
// the caller sleeps on. A call on a local binder goes straight to Dispatch. Proxies, queued work
// and registered services each hold a strong reference on the object, and the last one dropped
// leads to Destroy, which locks the driver mutex; references are therefore released after that
// mutex is let go.
constexpr uint32_t Pack(char a, char b, char c, char d) {
  return (static_cast<uint32_t>(a) << 24) | (static_cast<uint32_t>(b) << 16) |
         (static_cast<uint32_t>(c) << 8) | static_cast<uint32_t>(d);
}
// Four letters packed big-endian, so '_PNG' is 0x5f504e47. That lies above the range IsUserCode
// accepts, which keeps these codes from colliding with an interface's own methods.
constexpr transaction_code_t kPingTransaction = Pack('_', 'P', 'N', 'G');
constexpr transaction_code_t kDumpTransaction = Pack('_', 'D', 'M', 'P');
constexpr transaction_code_t kShellCommandTransaction = Pack('_', 'C', 'M', 'D');
constexpr transaction_code_t kInterfaceTransaction = Pack('_', 'N', 'T', 'F');
constexpr int32_t kTokenHeader = static_cast<int32_t>(Pack('S', 'Y', 'S', 'T'));

}  // namespace

namespace torvane::binder {

// Never destroyed: binder threads of the default domain outlive main().
Driver& D() {
  // A function-local static is initialised once even when several threads arrive together. The
  // default domain is also put in the domain list, which is what KillDomain walks to find who
  // linked to a dead binder.
  static Driver* driver = [] {
    auto* d = new Driver;
    d->default_domain = std::make_shared<DomainState>();
    d->default_domain->name = "default";
    d->default_domain->uid = getuid();
    d->default_domain->pid = getpid();
    d->domains.push_back(d->default_domain);
    return d;
  }();
  return *driver;
}

// Null means the default domain, so threads that never entered a ScopedDomain need no setup.
thread_local std::shared_ptr<DomainState> tl_domain;
// Points at the sender's identity while RunWork dispatches a transaction on this thread, and is
// null outside one.
thread_local const CallContext* tl_call = nullptr;
// While set, EnqueueLocked collects the domains to wake here instead of notifying them at once.
thread_local std::vector<std::shared_ptr<DomainState>>* tl_wakeups = nullptr;

DomainState* Current() { return tl_domain ? tl_domain.get() : D().default_domain.get(); }
std::shared_ptr<DomainState> CurrentShared() { return tl_domain ? tl_domain : D().default_domain; }

// Work dropped before it ran still answers a caller in another process; RunWork clears reply_to
// after replying, so there is no second answer. Releasing the node can end in Destroy, which locks
// mu, so a Work must not be destroyed with mu held.
Work::~Work() {
  if (reply_to) SendReply(reply_to, seq, STATUS_DEAD_OBJECT, nullptr);
  if (node != nullptr) AIBinder_decStrong(node);
}

// A failed exchange reloads c, so the loop either adds one to a positive count or sees zero and
// gives up. The caller must keep the memory valid meanwhile, which holding mu does, as Destroy
// takes mu before it deletes.
bool TryIncStrong(AIBinder* b) {
  int32_t c = b->strong.load();
  while (c > 0) {
    if (b->strong.compare_exchange_weak(c, c + 1)) return true;
  }
  return false;
}

LocalBinder* AsLocal(AIBinder* b) { return b->is_remote ? nullptr : static_cast<LocalBinder*>(b); }
ProxyBinder* AsProxy(AIBinder* b) { return b->is_remote ? static_cast<ProxyBinder*>(b) : nullptr; }
// Reduces either kind of handle to the one object behind it. State kept there, such as the log,
// stability and home domain, is thereby shared by the proxies of different domains.
LocalBinder* NodeOf(AIBinder* b) {
  return b->is_remote ? static_cast<ProxyBinder*>(b)->node : static_cast<LocalBinder*>(b);
}

AIBinder* AcquireNode(AIBinder* binder) {
  LocalBinder* node = NodeOf(binder);
  AIBinder_incStrong(node);
  return node;
}

// REQUIRES: mu held.
AIBinder* ViewInLocked(LocalBinder* node, const std::shared_ptr<DomainState>& domain) {
  // The object's own domain gets the object itself; other domains get a proxy. Both ways the
  // caller receives one strong reference to drop.
  if (node->home == domain) {
    AIBinder_incStrong(node);
    return node;
  }
  // One live proxy per object and domain keeps handle comparison meaningful. A cached proxy whose
  // count has reached zero is about to be destroyed, so the lookup falls through and a new proxy
  // takes over its slot.
  auto it = domain->proxies.find(node);
  if (it != domain->proxies.end() && TryIncStrong(it->second)) return it->second;
  auto* proxy = new ProxyBinder;
  AIBinder_incStrong(node);
  proxy->node = node;
  proxy->owner = domain;
  domain->proxies[node] = proxy;
  return proxy;
}

AIBinder* ViewInCurrentDomain(AIBinder* node) {
  std::lock_guard<std::mutex> lock(D().mu);
  return ViewInLocked(static_cast<LocalBinder*>(node), CurrentShared());
}

// Runs once the strong count is zero. The binder is first unhooked from the shared tables under
// mu, so no lookup can reach it; then callbacks and further releases run without mu, and the
// memory goes last.
void Destroy(AIBinder* b) {
  Driver& d = D();
  std::vector<Link> links;
  std::shared_ptr<DomainState> import_home;  // for an object of another process
  {
    std::lock_guard<std::mutex> lock(d.mu);
    if (b->weak) b->weak->target = nullptr;
    if (ProxyBinder* p = AsProxy(b)) {
      auto it = p->owner->proxies.find(p->node);
      // Between the count reaching zero and this lock, ViewInLocked may have put a fresh proxy in
      // the slot. The comparison keeps that newer entry.
      if (it != p->owner->proxies.end() && it->second == p) p->owner->proxies.erase(it);
      links.swap(p->links);
      // A recipient holds one entry per link, so a single entry is erased for each; a proxy linked
      // twice gives up two.
      for (const Link& l : links) l.recipient->linked.erase(l.recipient->linked.find(p));
    } else {
      auto* l = static_cast<LocalBinder*>(b);
      l->home->nodes.erase(l);
      if (l->home->peer) {
        import_home = l->home;
        auto& imports = l->home->peer->imports;
        auto it = imports.find(l->remote_id);
        if (it != imports.end() && it->second == l) imports.erase(it);
      }
    }
  }
  if (ProxyBinder* p = AsProxy(b)) {
    for (const Link& l : links) l.recipient->Unlinked(l.cookie);
    // The proxy's reference on its node goes after the unlink callbacks, and may in turn destroy
    // the node.
    AIBinder_decStrong(p->node);
  } else if (import_home) {
    auto* l = static_cast<LocalBinder*>(b);
    ReleaseImport(import_home, l->remote_id, l->received);
  } else {
    auto* l = static_cast<LocalBinder*>(b);
    if (l->clazz->on_destroy != nullptr) l->clazz->on_destroy(l->user_data);
  }
  delete b;
}

// ---- binder threads ----

void RunWork(std::unique_ptr<Work> work);

// Serves the domain's queue until it is killed.
void ServeLoop(const std::shared_ptr<DomainState>& domain) {
  Driver& d = D();
  std::unique_lock<std::mutex> lock(d.mu);
  while (true) {
    // The wait is in a loop because a wake-up may be spurious or another thread may have taken the
    // item. idle counts just the threads inside the wait, which EnqueueLocked compares with the
    // queue length.
    while (domain->alive && domain->queue.empty()) {
      ++domain->idle;
      domain->work_cv.wait(lock);
      --domain->idle;
    }
    // Items still queued at this point are left alone: KillDomain takes the queue and fails them.
    if (!domain->alive) return;
    std::unique_ptr<Work> work = std::move(domain->queue.front());
    domain->queue.pop_front();
    lock.unlock();
    RunWork(std::move(work));
    lock.lock();
  }
}

// Requires mu held. A thread is added on demand when queued items outnumber waiting threads and
// the limit allows it. With one idle thread, a first item starts nothing (1 > 1 is false), while a
// second arriving before the first is taken does (2 > 1). With a limit of 0, work waits for a
// thread that joins the pool.
void EnqueueLocked(DomainState* domain, const std::shared_ptr<DomainState>& shared,
                   std::unique_ptr<Work> work) {
  domain->queue.push_back(std::move(work));
  if (domain->queue.size() > domain->idle && domain->spawned < domain->max_threads) {
    uint32_t n = ++domain->spawned;
    // The thread captures the shared pointer, so the domain state outlives it even if the Domain
    // object goes first. It then blocks on mu until the enqueuing caller lets go.
    domain->threads.emplace_back([shared, n] {
      // Linux caps a thread name at 15 characters, hence the cut to six: the default domain's
      // first thread is "binder:defaul_1", exactly 15.
      std::string name = "binder:" + shared->name.substr(0, 6) + "_" + std::to_string(n);
      pthread_setname_np(pthread_self(), name.c_str());
      tl_domain = shared;
      ServeLoop(shared);
      tl_domain.reset();
    });
  }
  if (tl_wakeups != nullptr) {
    tl_wakeups->push_back(shared);
  } else {
    domain->work_cv.notify_one();
  }
}

// Postpones wake-ups until the end of a scope. Declared before a lock on mu, it is destroyed after
// the lock, so woken threads do not run straight into a held mutex. Scopes nest through saved_. A
// late notify loses nothing, as ServeLoop checks the queue under mu before it sleeps.
DeferredWakeups::DeferredWakeups() : saved_(tl_wakeups) { tl_wakeups = &domains_; }
DeferredWakeups::~DeferredWakeups() {
  tl_wakeups = saved_;
  for (const auto& domain : domains_) domain->work_cv.notify_one();
}

bool IsUserCode(transaction_code_t code) {
  return code >= FIRST_CALL_TRANSACTION && code <= LAST_CALL_TRANSACTION;
}

// Runs a transaction on its object: answers the meta codes, checks the
// interface token of user codes, then hands them to the class.
binder_status_t Dispatch(LocalBinder* node, transaction_code_t code, const AParcel* in, AParcel* out,
                         binder_flags_t flags) {
  {
    std::lock_guard<std::mutex> lock(D().mu);
    // The bytes are copied before the handler runs, and meta codes such as ping are recorded too.
    if (node->logging) node->log.push_back({code, flags, in->data});
  }
  // The writer left the position at the end of the data; reading starts from the front.
  in->pos = 0;
  const AIBinder_Class* clazz = node->clazz;
  switch (code) {
    case kPingTransaction:
      return STATUS_OK;
    case kInterfaceTransaction:
      return WriteString(out, clazz->descriptor);
    case kDumpTransaction: {
      int fd = -1;
      binder_status_t st = AParcel_readParcelFileDescriptor(in, &fd);
      if (st != STATUS_OK) return st;
      // The descriptor read from the parcel belongs to this call, so it is closed on the early
      // returns as well as after the dump.
      android::base::unique_fd owned(fd);
      std::vector<std::string> args;
      int32_t n = 0;
      if ((st = AParcel_readInt32(in, &n)) != STATUS_OK) return st;
      for (int32_t i = 0; i < n; ++i) {
        std::optional<std::string> s;
        if ((st = ReadString(in, &s)) != STATUS_OK) return st;
        args.push_back(s.value_or(""));
      }
      // The pointers are taken only once args is complete. Growing the vector moves its strings,
      // and a short string's characters move with it, so pointers taken earlier could dangle.
      std::vector<const char*> argv;
      for (auto& a : args) argv.push_back(a.c_str());
      return clazz->on_dump ? clazz->on_dump(node, owned.get(), argv.data(), argv.size()) : STATUS_OK;
    }
    case kShellCommandTransaction: {
      int fds[3] = {-1, -1, -1};
      // Each descriptor is owned as soon as it is read, so a failure on the third still closes the
      // first two.
      android::base::unique_fd owned[3];
      binder_status_t st = STATUS_OK;
      for (int i = 0; i < 3; ++i) {
        if ((st = AParcel_readParcelFileDescriptor(in, &fds[i])) != STATUS_OK) return st;
        owned[i].reset(fds[i]);
      }
      int32_t n = 0;
      if ((st = AParcel_readInt32(in, &n)) != STATUS_OK) return st;
      std::vector<std::string> args;
      for (int32_t i = 0; i < n; ++i) {
        std::optional<std::string> s;
        if ((st = ReadString(in, &s)) != STATUS_OK) return st;
        args.push_back(s.value_or(""));
      }
      std::vector<const char*> argv;
      for (auto& a : args) argv.push_back(a.c_str());
      if (clazz->on_shell == nullptr) return STATUS_INVALID_OPERATION;
      return clazz->on_shell(node, fds[0], fds[1], fds[2], argv.data(), static_cast<uint32_t>(argv.size()));
    }
    default:
      break;
  }
  if (!IsUserCode(code)) return STATUS_UNKNOWN_TRANSACTION;
  int32_t policy, work_source, header;
  std::optional<std::string> descriptor;
  // The reads follow the order in which AIBinder_prepareTransaction writes. Policy and work source
  // are consumed but not compared; a null descriptor counts as a mismatch. On success the position
  // stands at the first argument, where the class's handler begins to read.
  if (AParcel_readInt32(in, &policy) != STATUS_OK || AParcel_readInt32(in, &work_source) != STATUS_OK ||
      AParcel_readInt32(in, &header) != STATUS_OK || header != kTokenHeader ||
      ReadString(in, &descriptor) != STATUS_OK || descriptor != clazz->descriptor) {
    ALOGE("%s: refusing code %u with interface token '%s'", clazz->descriptor.c_str(), code,
          descriptor.value_or("").c_str());
    return STATUS_BAD_TYPE;
  }
  return clazz->on_transact(node, code, in, out);
}

// Runs one queued item and settles what its end entails: the reply to a caller in this or another
// process, or the next one-way call for the same object. The status is computed once and delivered
// late, after the item itself is gone.
void RunWork(std::unique_ptr<Work> work) {
  // Plain callbacks, such as death notifications, have no node and nobody waiting for an answer.
  if (work->fn) {
    work->fn();
    return;
  }
  auto reply = std::make_unique<AParcel>();
  const CallContext* saved = tl_call;
  // The identity lives inside the work item, so the old pointer must be back in place before the
  // item is freed below.
  tl_call = &work->caller;
  binder_status_t st = Dispatch(work->node, work->code, work->data.get(), reply.get(), work->flags);
  tl_call = saved;

  if (work->reply_to && !(work->flags & FLAG_ONEWAY)) {
    SendReply(work->reply_to, work->seq, st, reply.get());
  }
  // Clearing this tells the destructor that the remote caller needs no dead-object answer.
  work->reply_to.reset();
  Driver& d = D();
  std::unique_ptr<Work> next;
  std::shared_ptr<Reply> answer;
  std::shared_ptr<DomainState> home;
  {
    std::lock_guard<std::mutex> lock(d.mu);
    LocalBinder* node = work->node;
    if (work->flags & FLAG_ONEWAY) {
      // One-way: start the next one queued for this object, if any.
      if (!node->async_todo.empty() && node->home->alive) {
        // The next call goes to the back of the domain's queue instead of running here, so one
        // busy object does not monopolise the thread. async_running stays true across the
        // handover, which keeps newly arriving calls behind it.
        next = std::move(node->async_todo.front());
        node->async_todo.pop_front();
        EnqueueLocked(node->home.get(), node->home, std::move(next));
      } else {
        node->async_running = false;
      }
    } else if (work->reply != nullptr && !work->reply->done) {
      answer = work->reply;
      home = node->home;
    }
  }
  // The work and its node reference go, without the lock, before a caller in
  // this process is answered: a caller that drops its last reference after
  // the call then finds the object destroyed, not still held by this thread.
  work.reset();
  if (answer != nullptr) {
    // The lock was released in between, so done is tested again. On a normal answer the parcel is
    // rewound for the caller and the entry leaves pending, so a later kill does not touch it.
    std::lock_guard<std::mutex> lock(d.mu);
    if (!answer->done) {  // a dying domain may have answered it meanwhile
      answer->done = true;
      answer->status = st;
      reply->pos = 0;
      answer->parcel = std::move(reply);
      home->pending.erase(answer);
      answer->cv.notify_all();
    }
  }
  // Any unsent reply is dropped here, without the lock.
}

// Sends a call to the object behind `binder`: directly for a local binder,
// through the owning domain's queue for a proxy.
binder_status_t Transact(AIBinder* binder, transaction_code_t code, std::unique_ptr<AParcel> data,
                         std::unique_ptr<AParcel>* out, binder_flags_t flags) {
  // A local call runs on this thread, outside the queue, even when it is one-way; the reply is
  // then emptied so the caller sees none. The calling identity is not changed, so the object sees
  // whatever identity the thread already had.
  if (LocalBinder* local = AsLocal(binder)) {
    if (!local->home->alive) return STATUS_DEAD_OBJECT;
    auto reply = std::make_unique<AParcel>();
    binder_status_t st = Dispatch(local, code, data.get(), reply.get(), flags);
    if (st != STATUS_OK) return st;
    if (flags & FLAG_ONEWAY) reply->Clear();
    reply->pos = 0;
    *out = std::move(reply);
    return STATUS_OK;
  }
  ProxyBinder* proxy = AsProxy(binder);
  LocalBinder* node = proxy->node;
  const std::shared_ptr<DomainState>& target = node->home;
  if (target->peer) return RemoteTransact(node, code, std::move(data), out, flags);
  DomainState* self = Current();
  auto work = std::make_unique<Work>();
  // The item holds its own reference, released by its destructor, so the object survives even if
  // the caller drops the proxy while a one-way call is still queued.
  AIBinder_incStrong(node);
  work->node = node;
  work->code = code;
  work->flags = flags;
  work->data = std::move(data);
  // As the kernel does, one-way calls carry no sender pid.
  work->caller = {self->uid, (flags & FLAG_ONEWAY) ? 0 : self->pid};

  Driver& d = D();
  std::unique_lock<std::mutex> lock(d.mu);
  if (!target->alive) {
    // mu has to be free when the work item is destroyed on return.
    lock.unlock();
    return STATUS_DEAD_OBJECT;
  }
  if (flags & FLAG_ONEWAY) {
    SubmitLocked(node, std::move(work));
    lock.unlock();
    *out = std::make_unique<AParcel>();
    return STATUS_OK;
  }
  // The reply is shared by the sleeping caller and the serving thread, and listed in pending so
  // KillDomain can fail it. The liveness check, the listing and the submission happen under one
  // hold of mu, so a kill cannot slip between them and leave the caller waiting.
  auto reply = std::make_shared<Reply>();
  work->reply = reply;
  target->pending.insert(reply);
  SubmitLocked(node, std::move(work));
  reply->cv.wait(lock, [&] { return reply->done; });
  binder_status_t st = reply->status;
  // The parcel is moved out under the lock. After a kill it is null, but the status is then an
  // error and the caller's pointer stays untouched.
  std::unique_ptr<AParcel> parcel = std::move(reply->parcel);
  lock.unlock();
  if (st != STATUS_OK) return st;
  *out = std::move(parcel);
  return STATUS_OK;
}

// Requires mu held. One-way calls to one object run one at a time in the order sent: of A, B and
// C, A is queued while B and C park in async_todo, and RunWork queues B when A ends. Two-way calls
// skip this line and may overlap with a one-way call on the same object.
void SubmitLocked(LocalBinder* node, std::unique_ptr<Work> work) {
  const std::shared_ptr<DomainState>& target = node->home;
  if (!(work->flags & FLAG_ONEWAY)) {
    EnqueueLocked(target.get(), target, std::move(work));
  } else if (node->async_running) {
    node->async_todo.push_back(std::move(work));
  } else {
    node->async_running = true;
    EnqueueLocked(target.get(), target, std::move(work));
  }
}

// Under mu the domain is marked dead and its callers, queue, services and links are detached. What
// may run user code or lock mu again, that is joining threads and dropping work and references,
// waits until mu is released. A second call returns at the alive check, so killing a domain
// explicitly and then destroying it is fine.
void KillDomain(const std::shared_ptr<DomainState>& domain) {
  Driver& d = D();
  std::vector<std::thread> threads;
  std::deque<std::unique_ptr<Work>> dropped;
  std::vector<AIBinder*> released;
  {
    std::lock_guard<std::mutex> lock(d.mu);
    if (!domain->alive) return;
    domain->alive = false;
    // Callers blocked on a two-way call are answered here, including those whose transaction is
    // still running; RunWork sees done and discards its late result.
    for (const auto& r : domain->pending) {
      r->done = true;
      r->status = STATUS_DEAD_OBJECT;
      r->cv.notify_all();
    }
    domain->pending.clear();
    dropped.swap(domain->queue);
    for (LocalBinder* node : domain->nodes) {
      // One-way calls parked behind a running one are not in the domain's queue, so they are
      // collected from each node.
      for (auto& w : node->async_todo) dropped.push_back(std::move(w));
      node->async_todo.clear();
      node->async_running = false;
    }
    for (auto it = d.services.begin(); it != d.services.end();) {
      if (it->second->home == domain) {
        // The registry's reference is kept for release after the lock, since dropping the last one
        // would lock mu again.
        released.push_back(it->second);
        it = d.services.erase(it);
      } else {
        ++it;
      }
    }
    // Death notifications, on the binder threads of the domains that linked.
    for (auto& weak : d.domains) {
      std::shared_ptr<DomainState> other = weak.lock();
      if (!other || other == domain || !other->alive) continue;
      for (auto& [target, proxy] : other->proxies) {
        if (proxy->node->home != domain || proxy->links.empty()) continue;
        for (Link& link : proxy->links) {
          // The recipient's side of the link goes now, so deleting the recipient later will not
          // report this cookie a second time.
          link.recipient->linked.erase(link.recipient->linked.find(proxy));
          auto work = std::make_unique<Work>();
          // The callback holds the recipient's core, so it can still run after the recipient
          // itself was deleted. on_unlinked follows on_died, as the cookie may be released there.
          work->fn = [recipient = link.recipient, cookie = link.cookie] {
            recipient->on_died(cookie);
            recipient->Unlinked(cookie);
          };
          EnqueueLocked(other.get(), other, std::move(work));
        }
        // With the links gone, destroying the proxy later does not call on_unlinked again.
        proxy->links.clear();
      }
    }
    domain->work_cv.notify_all();
    // The threads are moved out so they can be joined without mu, which they need in order to
    // leave ServeLoop.
    threads.swap(domain->threads);
  }
  for (std::thread& t : threads) {
    // A thread joining itself would deadlock, so it is detached and ends when its loop next sees
    // the domain dead.
    if (t.get_id() == std::this_thread::get_id()) {
      t.detach();
    } else {
      t.join();
    }
  }
  // Destroying the unserved items sends dead-object answers to remote callers and releases the
  // nodes.
  dropped.clear();
  for (AIBinder* b : released) AIBinder_decStrong(b);
}

// Requires mu held. A link is recorded on both sides: the proxy keeps the recipient's core alive,
// while the recipient holds a bare pointer to the proxy. Code that removes one side must remove
// the other under the same lock, or that pointer would dangle once the proxy is deleted.
void Link_(ProxyBinder* proxy, const std::shared_ptr<RecipientCore>& r, void* cookie) {
  proxy->links.push_back({r, cookie});
  r->linked.insert(proxy);
}

// ---- test hooks ----

Domain::Domain(std::string name, uid_t uid, pid_t pid) {
  state_ = std::make_shared<DomainState>();
  state_->name = std::move(name);
  state_->uid = uid;
  state_->pid = pid != 0 ? pid : D().next_pid++;
  std::lock_guard<std::mutex> lock(D().mu);
  auto& v = D().domains;
  // The list holds weak references, so entries of vanished domains are swept out whenever a new
  // one is added.
  v.erase(std::remove_if(v.begin(), v.end(), [](auto& w) { return w.expired(); }), v.end());
  v.push_back(state_);
}
Domain::~Domain() { Kill(); }
void Domain::Kill() { KillDomain(state_); }
bool Domain::alive() const { return state_->alive; }
const std::string& Domain::name() const { return state_->name; }
uid_t Domain::uid() const { return state_->uid; }
pid_t Domain::pid() const { return state_->pid; }

// The earlier value is restored on exit, so scopes nest. The object must end on the thread that
// created it, in reverse order, because the setting is thread-local.
ScopedDomain::ScopedDomain(const Domain& domain) : previous_(tl_domain) { tl_domain = domain.state(); }
ScopedDomain::~ScopedDomain() { tl_domain = previous_; }

std::string CurrentDomainName() { return Current()->name; }

void SetDeclaredInstances(std::vector<std::string> instances) {
  std::set<std::string> set(instances.begin(), instances.end());
  if (TransportEnabled()) WriteDeclared(set);
  std::lock_guard<std::mutex> lock(D().mu);
  D().declared = std::move(set);
}

void ResetServiceManager() {
  // The map is swapped out under the lock and its references dropped at the end, because the last
  // release of a service runs Destroy.
  std::map<std::string, LocalBinder*> old;
  {
    std::lock_guard<std::mutex> lock(D().mu);
    old.swap(D().services);
    D().declared.clear();
  }
  if (TransportEnabled()) {
    UnpublishServices();
    WriteDeclared({});
  }
  for (auto& [name, node] : old) AIBinder_decStrong(node);
}

void EnableTransactionLog(AIBinder* binder) {
  std::lock_guard<std::mutex> lock(D().mu);
  NodeOf(binder)->logging = true;
}
std::vector<LoggedTransaction> TransactionLog(AIBinder* binder) {
  std::lock_guard<std::mutex> lock(D().mu);
  return NodeOf(binder)->log;
}
std::string StabilityOf(AIBinder* binder) {
  std::lock_guard<std::mutex> lock(D().mu);
  return NodeOf(binder)->stability;
}
bool InheritsRt(AIBinder* binder) {
  std::lock_guard<std::mutex> lock(D().mu);
  return NodeOf(binder)->inherit_rt;
}
std::string FunctionName(AIBinder* binder, transaction_code_t code) {
  const AIBinder_Class* clazz = AIBinder_getClass(binder);
  // The range check comes before the subtraction, which would otherwise wrap for code 0. The first
  // user code maps to index 0 of the table.
  if (clazz == nullptr || !IsUserCode(code) || code - FIRST_CALL_TRANSACTION >= clazz->function_count)
    return "";
  const char* name = clazz->function_names[code - FIRST_CALL_TRANSACTION];
  return name != nullptr ? name : "";
}

// For a proxy this is a blocking transaction, so it must not be called with mu held.
std::string DescriptorOf(AIBinder* binder) {
  if (binder == nullptr) return "";
  if (!binder->is_remote) return static_cast<LocalBinder*>(binder)->clazz->descriptor;
  std::unique_ptr<AParcel> reply;
  std::optional<std::string> descriptor;
  if (Transact(binder, kInterfaceTransaction, std::make_unique<AParcel>(), &reply, 0) != STATUS_OK ||
      ReadString(reply.get(), &descriptor) != STATUS_OK) {
    return "";
  }
  return descriptor.value_or("");
}

namespace {
binder_status_t RawTransact(AIBinder* binder, transaction_code_t code, const AParcel* in, AParcel* out) {
  return static_cast<LocalBinder*>(binder)->raw(code, in, out);
}
// These classes keep no user data; the handler sits in the binder itself, where RawTransact finds
// it.
void* RawCreate(void* args) { return args; }
void RawDestroy(void*) {}
}  // namespace

AIBinder* NewRawStub(const char* descriptor, RawHandler handler) {
  // One class per descriptor, kept for the process as classes are.
  static std::mutex mu;
  static auto* classes = new std::map<std::string, AIBinder_Class*>;
  AIBinder_Class* clazz;
  {
    std::lock_guard<std::mutex> lock(mu);
    AIBinder_Class*& c = (*classes)[descriptor];
    if (c == nullptr) c = AIBinder_Class_define(descriptor, RawCreate, RawDestroy, RawTransact);
    clazz = c;
  }
  AIBinder* b = AIBinder_new(clazz, nullptr);
  // The handler is installed before the binder is handed out, so no transaction can arrive without
  // it.
  static_cast<LocalBinder*>(b)->raw = std::move(handler);
  return b;
}

}  // namespace torvane::binder

using namespace torvane::binder;

// ---- classes and binders ----

AIBinder_Class* AIBinder_Class_define(const char* interfaceDescriptor, AIBinder_Class_onCreate onCreate,
                                      AIBinder_Class_onDestroy onDestroy,
                                      AIBinder_Class_onTransact onTransact) {
  // Binders store this pointer without counting it, so a class has to outlive the binders made
  // from it.
  return new AIBinder_Class{interfaceDescriptor, onCreate, onDestroy, onTransact};
}
void AIBinder_Class_setOnDump(AIBinder_Class* clazz, AIBinder_onDump onDump) { clazz->on_dump = onDump; }
void AIBinder_Class_setHandleShellCommand(AIBinder_Class* clazz, AIBinder_handleShellCommand handler) {
  clazz->on_shell = handler;
}
void AIBinder_Class_setTransactionCodeToFunctionNameMap(AIBinder_Class* clazz, const char** names,
                                                        size_t length) {
  // The table is kept by pointer, not copied; the caller's array must stay valid as long as the
  // class is in use.
  clazz->function_names = names;
  clazz->function_count = length;
}
const char* AIBinder_Class_getDescriptor(const AIBinder_Class* clazz) { return clazz->descriptor.c_str(); }

AIBinder* AIBinder_new(const AIBinder_Class* clazz, void* args) {
  if (clazz == nullptr) {
    ALOGE("AIBinder_new: null class");
    return nullptr;
  }
  auto* b = new LocalBinder;
  b->clazz = clazz;
  // on_create is user code and runs before the lock is taken.
  b->user_data = clazz->on_create != nullptr ? clazz->on_create(args) : args;
  b->home = CurrentShared();
  std::lock_guard<std::mutex> lock(D().mu);
  // Membership in the home domain's node set lets KillDomain find one-way calls parked on this
  // object. Destroy removes it.
  b->home->nodes.insert(b);
  return b;
}

bool AIBinder_isRemote(const AIBinder* binder) { return binder != nullptr && binder->is_remote; }
// Liveness is that of the owning domain, so a proxy turns dead as soon as its object's home is
// killed, though the object's memory remains.
bool AIBinder_isAlive(const AIBinder* binder) {
  return binder != nullptr && NodeOf(const_cast<AIBinder*>(binder))->home->alive;
}

// For a proxy the ping passes through the owner's queue, so success also shows that some thread
// there is serving calls.
binder_status_t AIBinder_ping(AIBinder* binder) {
  if (binder == nullptr) return STATUS_UNEXPECTED_NULL;
  std::unique_ptr<AParcel> reply;
  return Transact(binder, kPingTransaction, std::make_unique<AParcel>(), &reply, 0);
}

binder_status_t AIBinder_dump(AIBinder* binder, int fd, const char** args, uint32_t numArgs) {
  if (binder == nullptr) return STATUS_UNEXPECTED_NULL;
  // A local dump passes the caller's descriptor and arguments straight on. The proxy path below
  // writes descriptor, count and strings in the order Dispatch reads them.
  if (LocalBinder* local = AsLocal(binder)) {
    return local->clazz->on_dump ? local->clazz->on_dump(local, fd, args, numArgs) : STATUS_OK;
  }
  auto data = std::make_unique<AParcel>();
  binder_status_t st = AParcel_writeParcelFileDescriptor(data.get(), fd);
  if (st != STATUS_OK) return st;
  AParcel_writeInt32(data.get(), static_cast<int32_t>(numArgs));
  for (uint32_t i = 0; i < numArgs; ++i) {
    if ((st = WriteString(data.get(), std::string_view(args[i]))) != STATUS_OK) return st;
  }
  std::unique_ptr<AParcel> reply;
  return Transact(binder, kDumpTransaction, std::move(data), &reply, 0);
}

void AIBinder_incStrong(AIBinder* binder) {
  // Taking a reference needs no ordering, as the caller already holds one. The release uses
  // acquire and release so that whoever drops the last one sees the other threads' writes before
  // it destroys the object.
  if (binder != nullptr) binder->strong.fetch_add(1, std::memory_order_relaxed);
}
void AIBinder_decStrong(AIBinder* binder) {
  if (binder != nullptr && binder->strong.fetch_sub(1, std::memory_order_acq_rel) == 1) Destroy(binder);
}
int32_t AIBinder_debugGetRefCount(AIBinder* binder) { return binder == nullptr ? -1 : binder->strong.load(); }

const AIBinder_Class* AIBinder_getClass(AIBinder* binder) {
  if (binder == nullptr) return nullptr;
  if (LocalBinder* local = AsLocal(binder)) return local->clazz;
  // A proxy's class can be set later by AIBinder_associateClass, hence the lock; a local binder's
  // is fixed when it is created.
  std::lock_guard<std::mutex> lock(D().mu);
  return AsProxy(binder)->clazz;
}

// A local binder must have this very class. A proxy also accepts another class with the same
// descriptor, and the first time it asks the object itself, with mu released because Transact
// takes it.
bool AIBinder_associateClass(AIBinder* binder, const AIBinder_Class* clazz) {
  if (binder == nullptr || clazz == nullptr) return false;
  if (LocalBinder* local = AsLocal(binder)) return local->clazz == clazz;
  ProxyBinder* proxy = AsProxy(binder);
  {
    std::lock_guard<std::mutex> lock(D().mu);
    if (proxy->clazz != nullptr)
      return proxy->clazz == clazz || proxy->clazz->descriptor == clazz->descriptor;
  }
  std::unique_ptr<AParcel> reply;
  if (Transact(binder, kInterfaceTransaction, std::make_unique<AParcel>(), &reply, 0) != STATUS_OK) {
    ALOGE("associateClass: cannot ask the remote object for its descriptor");
    return false;
  }
  std::optional<std::string> descriptor;
  if (ReadString(reply.get(), &descriptor) != STATUS_OK || descriptor != clazz->descriptor) {
    ALOGE("associateClass: remote object is '%s', not '%s'", descriptor.value_or("").c_str(),
          clazz->descriptor.c_str());
    return false;
  }
  std::lock_guard<std::mutex> lock(D().mu);
  // Two threads may both have asked. The first class stays, and the second caller still gets true
  // because its descriptor matched as well.
  if (proxy->clazz == nullptr) proxy->clazz = clazz;
  return true;
}

void* AIBinder_getUserData(AIBinder* binder) {
  LocalBinder* local = binder != nullptr ? AsLocal(binder) : nullptr;
  return local != nullptr ? local->user_data : nullptr;
}

binder_status_t AIBinder_prepareTransaction(AIBinder* binder, AParcel** in) {
  if (binder == nullptr || in == nullptr) return STATUS_UNEXPECTED_NULL;
  const AIBinder_Class* clazz = AIBinder_getClass(binder);
  if (clazz == nullptr) {
    ALOGE("prepareTransaction: binder has no class");
    return STATUS_INVALID_OPERATION;
  }
  auto parcel = std::make_unique<AParcel>();
  // AIBinder_transact compares this with its binder, so a parcel carrying one interface's token is
  // not sent to another handle.
  parcel->target = binder;
  AParcel_writeInt32(parcel.get(), 0);   // strict mode policy
  AParcel_writeInt32(parcel.get(), -1);  // work source: none
  AParcel_writeInt32(parcel.get(), kTokenHeader);
  WriteString(parcel.get(), clazz->descriptor);
  *in = parcel.release();
  return STATUS_OK;
}

binder_status_t AIBinder_transact(AIBinder* binder, transaction_code_t code, AParcel** in, AParcel** out,
                                  binder_flags_t flags) {
  if (in == nullptr || *in == nullptr || out == nullptr) return STATUS_UNEXPECTED_NULL;
  // From here the request parcel is consumed whatever the outcome, and the caller's pointer is
  // cleared so it cannot be freed twice. *out is set only on success.
  std::unique_ptr<AParcel> data(*in);
  *in = nullptr;
  if (binder == nullptr) return STATUS_UNEXPECTED_NULL;
  if (data->target != binder) {
    ALOGE("transact: parcel was not prepared for this binder");
    return STATUS_BAD_VALUE;
  }
  std::unique_ptr<AParcel> reply;
  binder_status_t st = Transact(binder, code, std::move(data), &reply, flags);
  if (st == STATUS_OK) *out = reply.release();
  return st;
}

// Inside a transaction this is the sender; elsewhere it is the domain the thread acts in.
uid_t AIBinder_getCallingUid() { return tl_call != nullptr ? tl_call->uid : Current()->uid; }
pid_t AIBinder_getCallingPid() { return tl_call != nullptr ? tl_call->pid : Current()->pid; }

void AIBinder_setInheritRt(AIBinder* binder, bool inheritRt) {
  std::lock_guard<std::mutex> lock(D().mu);
  NodeOf(binder)->inherit_rt = inheritRt;
}

AIBinder_Weak* AIBinder_Weak_new(AIBinder* binder) {
  if (binder == nullptr) return nullptr;
  std::lock_guard<std::mutex> lock(D().mu);
  // Weak references to one binder share a control block, which Destroy clears. A weak reference to
  // a proxy follows the proxy, not the object behind it.
  if (!binder->weak) binder->weak = std::make_shared<WeakCtl>(WeakCtl{binder});
  return new AIBinder_Weak{binder->weak};
}
void AIBinder_Weak_delete(AIBinder_Weak* weak) { delete weak; }
AIBinder* AIBinder_Weak_promote(AIBinder_Weak* weak) {
  if (weak == nullptr) return nullptr;
  std::lock_guard<std::mutex> lock(D().mu);
  AIBinder* b = weak->ctl->target;
  // mu keeps the target from being deleted during the attempt. If its count is already zero but
  // Destroy has not yet cleared the pointer, the increment fails and the result is null.
  return b != nullptr && TryIncStrong(b) ? b : nullptr;
}
// std::less gives a total order over unrelated pointers, which the plain operator does not
// promise. It orders handles: an object and a proxy for it compare as different.
bool AIBinder_lt(const AIBinder* lhs, const AIBinder* rhs) { return std::less<const AIBinder*>()(lhs, rhs); }

// ---- stability ----

namespace {
// Only records the label for StabilityOf; a later mark replaces an earlier one.
void MarkStability(AIBinder* binder, const char* level) {
  if (binder == nullptr || binder->is_remote) {
    ALOGE("stability can only be set on a local binder");
    return;
  }
  std::lock_guard<std::mutex> lock(D().mu);
  static_cast<LocalBinder*>(binder)->stability = level;
}
}  // namespace
void AIBinder_markCompilationUnitStability(AIBinder* b) { MarkStability(b, "local"); }
void AIBinder_markVendorStability(AIBinder* b) { MarkStability(b, "vendor"); }
void AIBinder_markSystemStability(AIBinder* b) { MarkStability(b, "system"); }
void AIBinder_markVintfStability(AIBinder* b) { MarkStability(b, "vintf"); }

// ---- death recipients ----

AIBinder_DeathRecipient* AIBinder_DeathRecipient_new(AIBinder_DeathRecipient_onBinderDied onBinderDied) {
  if (onBinderDied == nullptr) return nullptr;
  // The state sits in a shared core apart from the handle, so links and queued notifications can
  // outlast the handle.
  auto core = std::make_shared<RecipientCore>();
  core->on_died = onBinderDied;
  return new AIBinder_DeathRecipient{core};
}

void AIBinder_DeathRecipient_setOnUnlinked(AIBinder_DeathRecipient* recipient,
                                           AIBinder_DeathRecipient_onBinderUnlinked onUnlinked) {
  recipient->core->on_unlinked = onUnlinked;
}

void AIBinder_DeathRecipient_delete(AIBinder_DeathRecipient* recipient) {
  if (recipient == nullptr) return;
  std::vector<void*> cookies;
  {
    std::lock_guard<std::mutex> lock(D().mu);
    // linked has one entry per link, so copying it into a set visits each proxy once; the inner
    // loop then removes all of this recipient's links there. Cookies are gathered under the lock
    // and reported after it.
    for (ProxyBinder* proxy :
         std::set<ProxyBinder*>(recipient->core->linked.begin(), recipient->core->linked.end())) {
      auto& links = proxy->links;
      for (auto it = links.begin(); it != links.end();) {
        if (it->recipient == recipient->core) {
          cookies.push_back(it->cookie);
          it = links.erase(it);
        } else {
          ++it;
        }
      }
    }
    recipient->core->linked.clear();
  }
  for (void* cookie : cookies) recipient->core->Unlinked(cookie);
  delete recipient;
}

binder_status_t AIBinder_linkToDeath(AIBinder* binder, AIBinder_DeathRecipient* recipient, void* cookie) {
  if (binder == nullptr || recipient == nullptr) return STATUS_UNEXPECTED_NULL;
  ProxyBinder* proxy = AsProxy(binder);
  if (proxy == nullptr) {
    ALOGE("linkToDeath: cannot link to a local binder");
    return STATUS_INVALID_OPERATION;
  }
  std::lock_guard<std::mutex> lock(D().mu);
  // The check and the link share one hold of mu, so a kill comes either before, giving an error,
  // or after, giving a notification. The same recipient and cookie may be linked twice and then
  // fire twice.
  if (!proxy->node->home->alive) return STATUS_DEAD_OBJECT;
  Link_(proxy, recipient->core, cookie);
  return STATUS_OK;
}

// Removes one matching link per call. Once the owner is dead the links have already been turned
// into notifications, so the result is a dead-object status and on_unlinked is left to those.
binder_status_t AIBinder_unlinkToDeath(AIBinder* binder, AIBinder_DeathRecipient* recipient, void* cookie) {
  if (binder == nullptr || recipient == nullptr) return STATUS_UNEXPECTED_NULL;
  ProxyBinder* proxy = AsProxy(binder);
  if (proxy == nullptr) return STATUS_INVALID_OPERATION;
  {
    std::lock_guard<std::mutex> lock(D().mu);
    if (!proxy->node->home->alive) return STATUS_DEAD_OBJECT;
    auto& links = proxy->links;
    auto it = std::find_if(links.begin(), links.end(), [&](const Link& l) {
      return l.recipient == recipient->core && l.cookie == cookie;
    });
    if (it == links.end()) return STATUS_NAME_NOT_FOUND;
    links.erase(it);
    recipient->core->linked.erase(recipient->core->linked.find(proxy));
  }
  recipient->core->Unlinked(cookie);
  return STATUS_OK;
}

// ---- thread pool ----

void ABinderProcess_startThreadPool() {
  std::shared_ptr<DomainState> domain = CurrentShared();
  std::lock_guard<std::mutex> lock(D().mu);
  // Starts no thread by itself; EnqueueLocked creates them as work arrives.
  domain->pool_started = true;
}
bool ABinderProcess_isThreadPoolStarted() {
  std::lock_guard<std::mutex> lock(D().mu);
  return Current()->pool_started;
}
bool ABinderProcess_setThreadPoolMaxThreadCount(uint32_t numThreads) {
  std::lock_guard<std::mutex> lock(D().mu);
  // The limit is consulted when the next thread would be started; threads already running stay.
  Current()->max_threads = numThreads;
  return true;
}
// Lends the calling thread to its domain until that domain is killed. It is not counted against
// the thread limit.
void ABinderProcess_joinThreadPool() { ServeLoop(CurrentShared()); }

// ---- service manager ----

binder_exception_t AServiceManager_addService(AIBinder* binder, const char* instance) {
  if (binder == nullptr || instance == nullptr) {
    ALOGE("addService: null binder or name");
    return EX_ILLEGAL_ARGUMENT;
  }
  // The object is registered, not the caller's proxy, so each domain that looks it up gets its own
  // view.
  LocalBinder* node = NodeOf(binder);
  if (!node->home->alive) return EX_ILLEGAL_STATE;
  // This reference belongs to the registry and is taken before the entry becomes visible.
  AIBinder_incStrong(node);
  LocalBinder* old = nullptr;
  {
    std::lock_guard<std::mutex> lock(D().mu);
    LocalBinder*& slot = D().services[instance];
    old = slot;
    slot = node;
    // Waiters for different names share the condition variable, so all are woken and each checks
    // its own.
    D().services_cv.notify_all();
  }
  // The replaced entry's reference is dropped outside the lock; for a new name old is null, which
  // the call ignores.
  AIBinder_decStrong(old);
  // Other processes find it through its file; the registration in this
  // process stands even when that cannot be written.
  if (TransportEnabled()) PublishService(instance);
  return EX_NONE;
}

namespace {
// This process's registrations first, then another process's.
AIBinder* Lookup(const char* instance, std::chrono::milliseconds wait, bool forever) {
  // Without the transport one pass suffices, since the condition variable covers the whole wait.
  // With it, each round checks this process, then the others, then sleeps at most 50 ms: with 20
  // ms left it sleeps 20, and with a zero wait it returns after the first round.
  if (instance == nullptr) return nullptr;
  std::shared_ptr<DomainState> domain = CurrentShared();
  auto deadline = std::chrono::steady_clock::now() + wait;
  auto found = [&] { return D().services.count(instance) != 0; };
  while (true) {
    bool transport = TransportEnabled();
    {
      std::unique_lock<std::mutex> lock(D().mu);
      if (!transport) {
        if (forever) {
          D().services_cv.wait(lock, found);
        } else if (wait.count() > 0) {
          D().services_cv.wait_until(lock, deadline, found);
        }
      }
      auto it = D().services.find(instance);
      // The view takes its reference before mu is released, so a concurrent replacement cannot
      // destroy the service first.
      if (it != D().services.end()) return ViewInLocked(it->second, domain);
      if (!transport) return nullptr;
    }
    // Runs without mu, after the block above has closed.
    if (AIBinder* remote = FindRemoteService(instance)) return remote;
    auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (!forever && left.count() <= 0) return nullptr;
    // Local registrations are seen within this bound, files at once.
    WaitForServiceFiles(forever ? std::chrono::milliseconds(50)
                                : std::min(left, std::chrono::milliseconds(50)));
  }
}
}  // namespace

AIBinder* AServiceManager_checkService(const char* instance) {
  return Lookup(instance, std::chrono::milliseconds(0), false);
}
AIBinder* AServiceManager_getService(const char* instance) {
  return Lookup(instance, std::chrono::seconds(5), false);
}
AIBinder* AServiceManager_waitForService(const char* instance) {
  return Lookup(instance, std::chrono::milliseconds(0), true);
}
bool AServiceManager_isDeclared(const char* instance) {
  if (instance == nullptr) return false;
  if (TransportEnabled()) {
    // The shared list decides when it can be read; otherwise the answer comes from this process's
    // own set.
    if (std::optional<bool> declared = ReadDeclared(instance)) return *declared;
  }
  std::lock_guard<std::mutex> lock(D().mu);
  return D().declared.count(instance) != 0;
}

// ---- C++ interface helpers ----

namespace ndk {
namespace {
// The binder's user data: it holds a strong reference to the C++ object, which therefore lives at
// least as long as the binder.
struct ICInterfaceData {
  std::shared_ptr<ICInterface> interface;
};
void* OnCreate(void* args) {
  auto* interface = static_cast<ICInterface*>(args);
  return new ICInterfaceData{interface->ref<ICInterface>()};
}
void OnDestroy(void* data) { delete static_cast<ICInterfaceData*>(data); }
binder_status_t OnDump(AIBinder* binder, int fd, const char** args, uint32_t numArgs) {
  // The local shared pointer keeps the implementation alive for the length of the call.
  std::shared_ptr<ICInterface> i = ICInterface::asInterface(binder);
  return i ? i->dump(fd, args, numArgs) : STATUS_DEAD_OBJECT;
}
binder_status_t OnShell(AIBinder* binder, int in, int out, int err, const char** argv, uint32_t argc) {
  std::shared_ptr<ICInterface> i = ICInterface::asInterface(binder);
  return i ? i->handleShellCommand(in, out, err, argv, argc) : STATUS_DEAD_OBJECT;
}
}  // namespace

AIBinder_Class* ICInterface::defineClass(const char* interfaceDescriptor,
                                         AIBinder_Class_onTransact onTransact) {
  AIBinder_Class* clazz = AIBinder_Class_define(interfaceDescriptor, OnCreate, OnDestroy, onTransact);
  AIBinder_Class_setOnDump(clazz, OnDump);
  AIBinder_Class_setHandleShellCommand(clazz, OnShell);
  return clazz;
}

std::shared_ptr<ICInterface> ICInterface::asInterface(AIBinder* binder) {
  if (binder == nullptr || binder->is_remote) return nullptr;
  const AIBinder_Class* clazz = static_cast<LocalBinder*>(binder)->clazz;
  // The creation callback serves as a type tag. For classes not made by defineClass, such as raw
  // stubs, the user data is not an ICInterfaceData and must not be cast.
  if (clazz->on_create != OnCreate) return nullptr;
  auto* data = static_cast<ICInterfaceData*>(AIBinder_getUserData(binder));
  return data != nullptr ? data->interface : nullptr;
}

}  // namespace ndk
