// The binder core's shared state, for the parts of our libbinder_ndk: the
// in-process driver (binder.cpp) and the transport between processes
// (transport.cpp).
#pragma once

#include <sys/types.h>
#include <torvane/binder_domain.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "binder_internal.h"

namespace torvane::binder {
constexpr uint32_t kDefaultMaxThreads = 15;
}  // namespace torvane::binder

struct AIBinder_Class {
  std::string descriptor;
  AIBinder_Class_onCreate on_create;
  AIBinder_Class_onDestroy on_destroy;
  AIBinder_Class_onTransact on_transact;
  AIBinder_onDump on_dump = nullptr;
  AIBinder_handleShellCommand on_shell = nullptr;
  const char** function_names = nullptr;
  size_t function_count = 0;
};

namespace torvane::binder {

struct Work;
struct Reply;
struct LocalBinder;
struct ProxyBinder;
struct RecipientCore;

struct WeakCtl {
  AIBinder* target;  // cleared (under mu) when the binder goes
};

}  // namespace torvane::binder

struct AIBinder {
  explicit AIBinder(bool remote) : is_remote(remote) {}
  virtual ~AIBinder() = default;
  std::atomic<int32_t> strong{1};
  const bool is_remote;
  std::shared_ptr<torvane::binder::WeakCtl> weak;  // created on first AIBinder_Weak_new
};

struct AIBinder_Weak {
  std::shared_ptr<torvane::binder::WeakCtl> ctl;
};

struct AIBinder_DeathRecipient {
  std::shared_ptr<torvane::binder::RecipientCore> core;
};

namespace torvane::binder {

struct Peer;
struct Connection;

struct DomainState {
  std::string name;
  uid_t uid;
  pid_t pid;
  std::atomic<bool> alive{true};

  // Guarded by Driver::mu.
  std::deque<std::unique_ptr<Work>> queue;
  std::condition_variable work_cv;
  uint32_t max_threads = kDefaultMaxThreads;
  uint32_t spawned = 0;
  uint32_t idle = 0;
  bool pool_started = false;
  std::vector<std::thread> threads;
  std::set<std::shared_ptr<Reply>> pending;         // two-way calls to this domain
  std::map<const AIBinder*, ProxyBinder*> proxies;  // by target, this domain's proxies
  std::set<LocalBinder*> nodes;                     // local binders living here
  // Set when the domain stands for another process (see transport.h).
  std::shared_ptr<Peer> peer;
};

struct Reply {
  bool done = false;
  binder_status_t status = STATUS_OK;
  std::unique_ptr<AParcel> parcel;
  std::condition_variable cv;
};

struct CallContext {
  uid_t uid;
  pid_t pid;
};

struct Work {
  ~Work();
  // A transaction, or else a function (death notification).
  LocalBinder* node = nullptr;  // owns a strong reference
  transaction_code_t code = 0;
  binder_flags_t flags = 0;
  std::unique_ptr<AParcel> data;
  CallContext caller{};
  std::shared_ptr<Reply> reply;  // a two-way call from this process
  // A two-way call from another process: where its reply goes. A call
  // dropped unanswered is answered STATUS_DEAD_OBJECT.
  std::shared_ptr<Connection> reply_to;
  uint64_t seq = 0;
  std::function<void()> fn;
};

struct LocalBinder : AIBinder {
  LocalBinder() : AIBinder(false) {}
  const AIBinder_Class* clazz = nullptr;
  void* user_data = nullptr;
  std::shared_ptr<DomainState> home;
  RawHandler raw;  // for NewRawStub
  // Guarded by Driver::mu.
  bool async_running = false;
  std::deque<std::unique_ptr<Work>> async_todo;
  bool logging = false;
  std::vector<LoggedTransaction> log;
  std::string stability;
  bool inherit_rt = false;
  // An object of another process (home->peer set; no class): its id there
  // and how many references to it have arrived, returned when it goes.
  uint64_t remote_id = 0;
  uint32_t received = 0;
  // Our id for this object once another process was given it.
  uint64_t export_id = 0;
};

struct Link {
  std::shared_ptr<RecipientCore> recipient;
  void* cookie;
};

struct ProxyBinder : AIBinder {
  ProxyBinder() : AIBinder(true) {}
  LocalBinder* node = nullptr;  // owns a strong reference
  std::shared_ptr<DomainState> owner;
  // Guarded by Driver::mu.
  const AIBinder_Class* clazz = nullptr;
  std::vector<Link> links;
};

// Another process, as this one sees it.
struct Peer {
  pid_t pid = 0;
  uid_t uid = 0;
  // Guarded by Driver::mu. Frames to the process go out on the first.
  std::vector<std::shared_ptr<Connection>> conns;
  std::map<uint64_t, LocalBinder*> imports;          // its objects we have nodes for
  std::map<uint64_t, std::shared_ptr<Reply>> calls;  // our requests awaiting its reply
};

struct RecipientCore {
  AIBinder_DeathRecipient_onBinderDied on_died;
  std::atomic<AIBinder_DeathRecipient_onBinderUnlinked> on_unlinked{nullptr};
  std::multiset<ProxyBinder*> linked;  // guarded by Driver::mu
  void Unlinked(void* cookie) const {
    if (auto f = on_unlinked.load()) f(cookie);
  }
};

struct Driver {
  std::mutex mu;
  std::shared_ptr<DomainState> default_domain;
  std::vector<std::weak_ptr<DomainState>> domains;
  std::map<std::string, LocalBinder*> services;  // each owns a strong reference
  std::condition_variable services_cv;
  std::set<std::string> declared;
  std::atomic<pid_t> next_pid{20000};
  // Other processes, by pid, while alive; and our objects they hold.
  std::map<pid_t, std::shared_ptr<DomainState>> peers;
  struct Export {
    LocalBinder* node;               // owns a strong reference while held
    std::map<pid_t, uint32_t> held;  // references given to each process
  };
  std::map<uint64_t, Export> exports;
  uint64_t next_export = 1;
};

// One mutex (Driver::mu) guards all shared driver state. Never destroyed.
Driver& D();
DomainState* Current();
std::shared_ptr<DomainState> CurrentShared();

bool TryIncStrong(AIBinder* b);
// REQUIRES: mu held.
AIBinder* ViewInLocked(LocalBinder* node, const std::shared_ptr<DomainState>& domain);
// REQUIRES: mu held; the node's home is alive. Queues a call from another
// domain or process, keeping one-way calls to one object in order.
void SubmitLocked(LocalBinder* node, std::unique_ptr<Work> work);
// REQUIRES: mu held. Queues work on the domain, adding a thread if none is free.
void EnqueueLocked(DomainState* domain, const std::shared_ptr<DomainState>& shared,
                   std::unique_ptr<Work> work);
// While alive, EnqueueLocked on this thread leaves waking the binder
// threads to the destructor: declared before a lock, it wakes them once the
// lock is released, so that they do not wake only to wait for it.
class DeferredWakeups {
 public:
  DeferredWakeups();
  ~DeferredWakeups();
  DeferredWakeups(const DeferredWakeups&) = delete;
  DeferredWakeups& operator=(const DeferredWakeups&) = delete;

 private:
  std::vector<std::shared_ptr<DomainState>> domains_;
  std::vector<std::shared_ptr<DomainState>>* saved_;
};

// Marks the domain's binders dead, fails calls to it and fires death
// notifications. REQUIRES: mu not held.
void KillDomain(const std::shared_ptr<DomainState>& domain);

}  // namespace torvane::binder
